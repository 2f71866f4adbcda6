#pragma once

#include "player/MediaPlayerObservation.h"
#include "ranges/SourceFrameGrid.h"
#include "service/LumraVideo.h"
#include "tasks/Task.h"
#include "tasks/TaskSlot.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumra {

class ClipPreviewView;
class ClipTimelineView;
class LumraDaemonClient;
class MediaAsset;
class MediaPlayer;
class TaskRuntime;

// The preview of the search window's selected source: loading it into the
// player view, the wait for its first frame, frame-exact seeks, playback
// limited to the range, the playhead that follows playback, and removing
// the player. The window owns it and keeps the state its other areas read
// too; the preview reads and sets that state through `Shared`, and reports
// what the window must redraw through its `on…` callbacks. Main thread only.
class SearchWindowPreview {
public:
    // The window's state that the preview shares, which outlives it.
    struct Shared {
        // The window's generation: a load applies nothing once it moved on.
        const int& revision;
        const std::optional<SourceFrameGrid>& grid;
        const bool& choosingFrame;
        // The frame the preview shows, or will once it is ready.
        int64_t& frame;
        bool& ready;
        // The line over the preview while it has no picture.
        std::optional<QString>& message;
        // Whether the original can go to Final Cut Pro unchanged, once known.
        std::optional<bool>& canTransferOriginal;
        // The asset the preview plays.
        std::shared_ptr<MediaAsset>& asset;
    };
    using MakePlayer = std::function<std::shared_ptr<MediaPlayer>(std::shared_ptr<MediaAsset>)>;

    // `makePlayer`, when set by the time a load needs a player, makes the
    // players instead of Qt Multimedia.
    SearchWindowPreview(TaskRuntime& runtime, const MakePlayer& makePlayer, ClipPreviewView& view,
                        ClipTimelineView& timeline, Shared shared);
    SearchWindowPreview(const SearchWindowPreview&) = delete;
    SearchWindowPreview& operator=(const SearchWindowPreview&) = delete;

    // The message or the picture changed.
    std::function<void()> onPresentationChange;
    // What the offered range allows may have changed.
    std::function<void()> onRangeStatusChange;
    // The source of `videoID` shows its first picture in the player.
    std::function<void(std::shared_ptr<MediaAsset> asset, const std::string& videoID)> onReady;
    // The playhead moved.
    std::function<void()> onPlayheadChange;

    // The load that runs, or ran to its end, for hosts and tests.
    const TaskSlot& work() const { return m_work; }
    // Whether a load runs, or ended without being emptied.
    bool isLoading() const { return m_work.handle().has_value(); }

    // Loads `video` in place of what plays, at the shared frame.
    void start(const LumraVideo& video, std::shared_ptr<const LumraDaemonClient> client);
    // Plays from the range's start when paused at its end; pauses while
    // playing. Nothing until the preview is ready and shows its picture.
    void togglePlayback();
    // Pauses the player, if there is one.
    void pause();
    // Shows `frame` on the timeline and, once ready, in the player.
    void seek(int64_t frame);
    // Cancels the load and forgets it.
    void stop() { m_work.cancel(); }
    // Removes the player and the asset.
    void clear();

private:
    Task<void> load(std::weak_ptr<void> life, LumraVideo video, std::shared_ptr<const LumraDaemonClient> client,
                    int rev);
    void timeChanged(const std::weak_ptr<MediaPlayer>& observed, double seconds);
    void playbackFailed(const std::weak_ptr<MediaPlayer>& observed);
    // Removes the player and the filmstrip, and puts the failure's sentence
    // over the preview.
    void showFailure(std::exception_ptr failure);
    void report(const std::function<void()>& callback) const;

    TaskRuntime& m_runtime;
    const MakePlayer& m_makePlayer;
    QPointer<ClipPreviewView> m_view;
    QPointer<ClipTimelineView> m_timeline;
    Shared m_shared;
    std::optional<MediaPlayerObservation> m_observer;
    MediaPlayerObservation m_statusObserver;
    // A seek is stopping the player: what the player reports meanwhile is of
    // the run it ends.
    bool m_aiming = false;
    // The load and the observer hold it weakly: expired means the preview is
    // gone. Declared before the slot, which cancels the load first.
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
    TaskSlot m_work;
};

} // namespace lumra
