#pragma once

#include "player/MediaPlayer.h"

#include <QMediaPlayer>

#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace lumra {

class MediaAsset;
class QtPlayerThread;

// The player on Qt Multimedia's default backend, which runs on threads of
// its own.
//
// Why: Qt 6.4's video sink hands each picture to the thread the sink belongs
// to and holds the pipeline until that thread takes it (300 ms at most),
// while a pause or a flushing seek waits for the pipeline. With both on the
// main thread, every selection, scrub step and stop at Out blocked the
// window for up to 300 ms and lost its picture. So the backend is commanded
// on a thread of its own, by queued commands that return at once, and its
// sink lives on a second thread that only passes pictures on; the main
// thread takes them from there and never calls into the pipeline. Drawing
// still frames with the project's frame generator instead would not spare
// the window: a pause at Out is a command to the backend all the same.
//
// What the main thread sees: at most one seek is with the backend at a time,
// and a newer target replaces one that waits, so fast scrubbing never queues
// seeks and its last target always lands. Each picture is placed on the
// media's timeline by its timestamp, counted from the first picture's (the
// backend's timestamps keep the container's decoding delay). Playback stops
// on the first picture at or after the forward end, which is never shown,
// and rests on the picture before it; a pause rests on the picture on
// screen. Either way observers see that frame before the rate drops, no
// later picture of the run is shown, and the backend is sent back to it, so
// that playback goes on from there. Seeks aim at the middle of the frame in
// milliseconds so that rounding cannot land on the frame before. Playback
// after a seek starts once the seek's picture has come, and a run's first
// picture is the frame after the one it starts from, shown by a seek of its
// own; a seek whose picture the backend does not hand over (streamed, it
// never shows the last frame of some media) gets it drawn by the frame
// generator after a short wait; the frame that a run will rest on at its end
// is drawn that way before the run starts, and shown when the run stops
// without its picture. No picture of an earlier seek follows one of a later
// seek. The source is read beside playback: once it holds other bytes than
// the asset was loaded from, the player fails (within about a second), and
// shows no picture from then on. Lives and is used on the main thread.
class QtMediaPlayer final : public MediaPlayer {
public:
    // Starts loading the asset's stream at once. The frame duration comes
    // from the asset when it has been loaded, else from the stream's metadata.
    explicit QtMediaPlayer(std::shared_ptr<MediaAsset> asset);
    ~QtMediaPlayer() override;

    // Starts the backend that every player shares, on a thread of its own,
    // unless it has started: once per process, that takes seconds on a
    // loaded machine, which a player made before it has finished waits for.
    static void startBackend();
    static bool hasBackendStarted();

    const std::shared_ptr<MediaAsset>& asset() const { return m_asset; }

    MediaPlayerStatus status() const override { return m_status; }
    bool isReadyForDisplay() const override { return m_readyForDisplay; }
    MediaTimeControlStatus timeControlStatus() const override { return m_reported; }
    double rate() const override { return m_wantsPlay ? 1.0 : 0.0; }
    MediaTime currentTime() const override;
    std::optional<MediaTime> duration() const override;
    void play() override;
    void pause() override;
    void seek(MediaTime time, MediaTime toleranceBefore, MediaTime toleranceAfter) override;
    // Drops the seek that waits for the one with the backend.
    void cancelPendingSeeks() override;
    void setForwardPlaybackEndTime(std::optional<MediaTime> time) override { m_forwardEnd = time; }
    std::optional<MediaTime> forwardPlaybackEndTime() const override { return m_forwardEnd; }
    void setReversePlaybackEndTime(std::optional<MediaTime> time) override { m_reverseEnd = time; }
    std::optional<MediaTime> reversePlaybackEndTime() const override { return m_reverseEnd; }
    QVideoFrame videoFrame() const override { return m_frame; }

protected:
    void periodicObserversChanged() override;

private:
    enum class Phase {
        Loading,  // until the backend has read the media
        Opening,  // paused, until its first picture shows where the timeline starts
        Ready,
    };

    // Reports of the backend.
    void loaded(bool hasVideo, double frameRate);
    // `moves`: how many seeks and plays the backend had taken by then.
    void mediaStatusChanged(QMediaPlayer::MediaStatus status, quint64 moves);
    void playbackStateChanged(QMediaPlayer::PlaybackState state);
    void failed();
    void frameArrived(const QVideoFrame& frame, quint64 seek);
    void seekTaken();
    void stillDrawn(const QVideoFrame& frame, MediaTime time);
    void stillPrepared(const QVideoFrame& frame, MediaTime time);

    // Has the awaited picture drawn apart from the backend, which cannot
    // reach the last frames of some streams.
    void drawAwaitedPicture();
    void askForStill();

    // Shows a picture of playback or of a seek, or stops at the forward end.
    // `seek`: the number of the seek the picture belongs to.
    void take(const QVideoFrame& frame, std::optional<MediaTime> time, quint64 seek);
    void opened(const QVideoFrame& first);
    void stopWaitingForSeek();
    void show(const QVideoFrame& frame, std::optional<MediaTime> time, quint64 seek);
    // Sends the backend what it lacks of the wanted state: a pause at once,
    // then the waiting seek once no other is with it, then play.
    void sync();
    // A run's first picture is the one after the picture it starts from,
    // shown by a paused seek before the backend plays from there: as
    // playback starts, the backend drops the pictures that come late while
    // the one it shows again waits for a thread of a busy machine, and the
    // run would begin a few frames on.
    void stepIntoRun();
    void tick();
    // Pauses on the last picture before the forward end.
    void stopAtForwardEnd();
    // Pauses on the last picture before `end`, which becomes the time.
    void stopAt(MediaTime end);
    // Pauses on the frame that starts at `frame`, which observers see before
    // the rate drops, holding `held` as the time; the backend is sent back
    // there unless it has not played since it was.
    void restOn(MediaTime frame, MediaTime held);
    std::optional<MediaTime> lastFrameBeforeForwardEnd() const;
    // Where a run from here ends: the forward end, or the media's end when
    // that comes first or there is none; nullopt while neither is known.
    std::optional<MediaTime> runsEnd() const;
    // Has the picture that a run from here rests on drawn ahead, unless it
    // has been: at the end of some streams the backend never hands it over,
    // and drawn only once the run stops it would show late.
    void prepareRunsRest();
    // The prepared picture of the frame that starts at `time`, if any.
    std::optional<QVideoFrame> preparedStill(MediaTime time) const;
    void reachedEndOfMedia(quint64 moves);
    void updateTimeControlStatus();
    void learnFrameDuration();
    // The start of the frame that shows at `time`, when the frame duration
    // is known; else `time`.
    MediaTime frameStart(MediaTime time) const;
    // Where a picture starts on the media's timeline, on the frame grid when
    // the frame duration is known; nullopt for a picture without a timestamp.
    std::optional<MediaTime> frameTime(const QVideoFrame& frame) const;
    // The backend's position for `time`: the middle of the frame that shows
    // at `time`, in whole milliseconds.
    qint64 positionFor(MediaTime time) const;

    std::shared_ptr<MediaAsset> m_asset;
    std::unique_ptr<QTimer> m_ticker;
    // Runs from a paused seek's end until its picture should have come.
    std::unique_ptr<QTimer> m_stillWait;
    std::unique_ptr<QtPlayerThread> m_backend;

    Phase m_phase = Phase::Loading;
    MediaPlayerStatus m_status = MediaPlayerStatus::Unknown;
    bool m_hasVideo = true;
    bool m_readyForDisplay = false;
    bool m_wantsPlay = false;
    MediaTimeControlStatus m_reported = MediaTimeControlStatus::Paused;
    QVideoFrame m_frame;
    // Where m_frame starts on the media's timeline.
    std::optional<MediaTime> m_shownTime;
    // The first picture's timestamp, in microseconds: the timeline's start.
    std::optional<qint64> m_origin;

    // What the backend was last told and has reported.
    QMediaPlayer::MediaStatus m_mediaStatus = QMediaPlayer::NoMedia;
    QMediaPlayer::PlaybackState m_playbackState = QMediaPlayer::StoppedState;
    // Told to play and not told to pause since, nor reported at the end
    // after its last move. The player's thread decides whether the backend
    // plays; this only spares it commands that would change nothing.
    bool m_backendPlays = false;
    // It stopped at the end of the media and shows no pictures until moved.
    bool m_backendStopped = false;
    bool m_seekInFlight = false;
    // Where the last seek sent puts it, while nothing has moved it since.
    std::optional<qint64> m_backendPosition;
    std::optional<qint64> m_reportedPosition;
    // How many pictures the backend had handed over when it reported that
    // position, and how many have arrived here.
    std::optional<quint64> m_picturesHandedThen;
    quint64 m_picturesArrived = 0;

    // The number of the last seek sent; every picture carries the number of
    // its own.
    quint64 m_seeksSent = 0;
    // The number of the latest seek whose picture has been shown: stills are
    // of the last seek sent when they show.
    quint64 m_shownSeek = 0;
    // The number of the latest seek whose picture the player drew itself,
    // as the backend's had not come in time. Once a later seek is sent, that
    // seek's own picture, should it still come (a read held up, a busy
    // machine), is of no seek the editor waits for: it is not shown while
    // paused. A seek whose picture comes in time shows it even after the
    // next was sent, so that a drag shows frames on its way.
    quint64 m_overdueSeek = 0;
    // Seeks and plays sent: news of the end of the media that the backend
    // sent before taking the last of them is of an earlier run.
    quint64 m_movesSent = 0;
    // Pictures of seeks numbered lower are not shown: they came before the
    // seek that the current run, or the seek after a run, made.
    quint64 m_staleBefore = 0;
    // No picture is shown until the seek that waits is sent, which then
    // sets m_staleBefore: a run waits for the seek it starts from, and a
    // seek after a run for itself.
    bool m_picturesWaitForSeek = false;
    // Play was asked since the last seek.
    bool m_playedSinceSeek = false;
    // The run has taken its first step, or had none to take.
    bool m_runStepped = false;
    // The frame of the step that waits to be sent, and the number of the
    // last step sent: once its run has ended, its picture is of no seek asked.
    std::optional<MediaTime> m_stepTarget;
    std::optional<quint64> m_stepSeek;
    std::optional<qint64> m_durationMilliseconds;

    // The seek that waits for the one with the backend (or for opening).
    std::optional<MediaTime> m_queuedSeek;
    // The start of the frame that the last seek sent shows, until its
    // picture has come or been drawn.
    std::optional<MediaTime> m_awaitedPicture;
    // The awaited picture has been asked of the frame generator.
    std::optional<MediaTime> m_stillAsked;
    // Pictures of the frames that runs rest on, drawn ahead by the frame
    // generator: the last few asked for, an invalid picture where none
    // could be drawn. Playback starts once the one it will rest on is here.
    struct PreparedStill {
        MediaTime time;
        QVideoFrame frame;
    };
    std::vector<PreparedStill> m_preparedStills;
    std::optional<MediaTime> m_preparing;
    // The target of the last seek asked for, until playback moves away.
    std::optional<MediaTime> m_seekTarget;
    // currentTime() while paused.
    std::optional<MediaTime> m_heldTime;
    // The held time came from a seek or a stop, so pictures do not move it.
    bool m_holdsTime = false;
    // The start of the last picture shown since playback began.
    std::optional<MediaTime> m_playedTime;
    // A picture of this run of playback, before the end, has arrived.
    bool m_runUnderWay = false;

    std::optional<MediaTime> m_frameDuration;
    std::optional<MediaTime> m_forwardEnd;
    std::optional<MediaTime> m_reverseEnd;
};

} // namespace lumra
