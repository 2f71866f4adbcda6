#pragma once

#include "assets/MediaTime.h"
#include "player/MediaPlayerObservation.h"

#include <QVideoFrame>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace lumra {

// Whether the player's media can play.
enum class MediaPlayerStatus { Unknown, ReadyToPlay, Failed };

// What the player does with its rate: paused, asked to play but waiting for
// data, or playing.
enum class MediaTimeControlStatus { Paused, WaitingToPlay, Playing };

// A player of one asset, driven from the main thread; every observer is
// called there. Times are media-relative (0 is the first frame) and exact
// rationals up to the implementation's last step.
class MediaPlayer {
public:
    MediaPlayer();
    virtual ~MediaPlayer();
    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;

    virtual MediaPlayerStatus status() const = 0;
    // A first frame has been delivered to the video sink.
    virtual bool isReadyForDisplay() const = 0;
    virtual MediaTimeControlStatus timeControlStatus() const = 0;
    // 1 while playing or waiting to play, 0 while paused.
    virtual double rate() const = 0;
    virtual MediaTime currentTime() const = 0;
    // nullopt until known.
    virtual std::optional<MediaTime> duration() const = 0;

    // Before the media is ready, play waits and starts once it is.
    virtual void play() = 0;
    virtual void pause() = 0;
    // Moves to `time`; the frame shown lies within the tolerances (zero: the
    // frame on screen at `time`). A seek before the media is ready is kept
    // and made once it is; a later seek replaces a pending one.
    virtual void seek(MediaTime time, MediaTime toleranceBefore, MediaTime toleranceAfter) = 0;
    virtual void cancelPendingSeeks() = 0;
    // Playback forward stops here (at the end of the media when nullopt).
    virtual void setForwardPlaybackEndTime(std::optional<MediaTime> time) = 0;
    virtual std::optional<MediaTime> forwardPlaybackEndTime() const = 0;
    // Where reverse playback would stop; kept for symmetry with the forward end.
    virtual void setReversePlaybackEndTime(std::optional<MediaTime> time) = 0;
    virtual std::optional<MediaTime> reversePlaybackEndTime() const = 0;

    // The picture the player shows now, for a view to draw: the frame of the
    // last seek, or of playback where it stands. Never a frame that starts
    // at or after the forward end, unless a seek asked for one there.
    // Invalid before the first picture and for media without pictures.
    virtual QVideoFrame videoFrame() const = 0;

    // Calls `observer` with the current time whenever playback crosses a
    // multiple of `interval`, whenever it shows another picture (a player
    // whose time moves picture by picture), and whenever time jumps or
    // playback starts or stops. An interval that is not positive is taken
    // as 1/20 s.
    MediaPlayerObservation addPeriodicTimeObserver(MediaTime interval, std::function<void(MediaTime)> observer);
    // Calls `observer` on every change of status(), not with the value at
    // the start: a player may fail long after it was ready.
    MediaPlayerObservation observeStatus(std::function<void(MediaPlayerStatus)> observer);
    // Calls `observer` on every change of timeControlStatus(), not with the
    // value at the start.
    MediaPlayerObservation observeTimeControlStatus(std::function<void(MediaTimeControlStatus)> observer);
    // Calls `observer` with each new videoFrame(), as it becomes the one shown.
    MediaPlayerObservation observeVideoFrames(std::function<void(const QVideoFrame&)> observer);

protected:
    enum class TimeReport {
        Tick,  // playback moved on: observers whose interval multiple was crossed
        Jump,  // a seek, a start, a stop or another picture: every observer
    };
    void reportTime(MediaTime time, TimeReport kind);
    void reportStatus(MediaPlayerStatus status);
    void reportTimeControlStatus(MediaTimeControlStatus status);
    void reportVideoFrame(const QVideoFrame& frame);
    // The shortest interval of the periodic observers; nullopt without any.
    std::optional<MediaTime> shortestObservedInterval() const;
    // Called after a periodic observer is added or removed.
    virtual void periodicObserversChanged() {}

private:
    struct Observers;
    const std::shared_ptr<Observers> m_observers;
};

} // namespace lumra
