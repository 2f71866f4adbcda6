#pragma once

#include "SearchWindowFixture.h"
#include "MediaFixtures.h"

#include "player/MediaPlayerObservation.h"
#include "service/FrameRange.h"

#include <QString>
#include <QVideoFrame>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lumra {
class ClipPreviewView;
class ClipTimelineView;
} // namespace lumra

namespace lumra::testing {

class FixtureMediaServer;

// What a player did after the file it streams changed.
enum class AfterAChange {
    Failed,
    // It asked for the source's identity again after two reads had been
    // answered since the change: it read the other bytes and played on.
    ReadOnAfterTwoAnswers,
    // Neither, for a minute.
    Neither,
};

// The preview of a library video whose original is an indexed fixture clip:
// every picture handed to the preview tells which frame it is.
class SearchWindowPreviewFixture : public SearchWindowFixture {
protected:
    static constexpr const char* kPlaybackPlan = "media.get_playback_plan";

    ClipPreviewView* preview();
    ClipTimelineView* timeline();

    // One line of dialogue from `start` to `end` seconds, in the clip's
    // own file or in `file`, of a video `duration` seconds long.
    void addIndexedVideo(FixtureClip clip, double start, double end, std::filesystem::path file = {},
                         double duration = 2.0);
    // Selects the line and waits until its preview shows video.
    void showThePreview();

    static int indexOf(const QVideoFrame& frame);
    // -1 without a player, or for a picture that tells no frame.
    int shownNow();

    // Logs the index of every picture handed to the preview from now on.
    // With `busy`, each picture keeps the main thread busy for 150 ms
    // afterwards, as a loaded machine does.
    void logPictures(bool busy = false);
    // Trims the selection to `range` as a handle drag does, and waits until
    // the range is prepared and the preview shows In.
    void trimTo(FrameRange range);
    // Presses Play and waits until the run has stopped and its last picture
    // has come. The log starts with the picture on screen when that is In:
    // playback from there does not hand it over again.
    void pressPlayToItsStop(FrameRange range);
    // In first, Out − 1 last, nothing outside the range, never backwards,
    // and the preview and the playhead resting on Out − 1.
    void expectPlayedThrough(FrameRange range);
    // A scrub to `frame` while paused: its picture shows and stays, nothing
    // more is handed over, and the player stays paused.
    void expectAPausedSeekStays(int64_t frame);
    // The failure covers the preview, with a button to try again.
    void expectRetryOffered(const QString& message = QStringLiteral("The video preview is unavailable."));
    // Presses the preview's "Retry preview".
    void pressRetry();
    // Clicks the preview's play/pause button, as the editor does.
    void pressPlayButton();
    // Clicks the timeline's strip on `frame`, which must lie in its window:
    // a quarter of a frame after the boundary where it starts.
    void clickTimeline(int64_t frame);

    // Runs `outage` (the service down a while) with the player's threads
    // that ask for the source again, its watch of the source and its stills,
    // held, and lets them go once it is over: the patience the player keeps
    // with a source out of reach, counted on those threads, then spends none
    // of itself however long a loaded machine makes the outage last, and the
    // backend alone meets it.
    void whileThePlayersPatienceWaits(const std::function<void()>& outage);

    // Pumps events until `failed` holds, or until the player streaming from
    // `media` at `path` asks for the source's identity once more after two
    // reads were answered from `answered` on (the server's count taken just
    // after the file changed). The first of those answers may have been made
    // from the file before the change; the second was asked once the first
    // was had, so the player must fail by the answer to it: the order of
    // events, not the clock, bounds how late the failure may come.
    AfterAChange awaitFailureAfterAChange(const FixtureMediaServer& media, const std::string& path, size_t answered,
                                          const std::function<bool()>& failed);

    // Runs the current test again, in a process of its own with `environment`
    // added, and expects it to pass; its output says why when it does not.
    void expectPassesInAProcessOfItsOwn(std::map<std::string, std::optional<std::string>> environment);

    // The log and the picture on screen, for a failure's message.
    std::string logged();

    MediaPlayerObservation logging;
    std::vector<int> log;
};

struct ClipCase {
    const char* name;
    FixtureClip clip;
    int64_t frames;
    // The main thread sleeps 150 ms after each picture.
    bool busy;
};

inline void PrintTo(const ClipCase& clip, std::ostream* out) {
    *out << clip.name;
}

// Both fixtures, idle and with a busy main thread.
inline const ClipCase kBothFixturesIdleAndBusy[] = {
    {"at25", FixtureClip::H264At25, 50, false},
    {"at2997", FixtureClip::H264At2997WithAudio, 60, false},
    {"at25WithABusyMainThread", FixtureClip::H264At25, 50, true},
    {"at2997WithABusyMainThread", FixtureClip::H264At2997WithAudio, 60, true},
};

inline std::string clipCaseName(const ::testing::TestParamInfo<ClipCase>& info) {
    return info.param.name;
}

} // namespace lumra::testing
