#pragma once

#include "assets/MediaTime.h"
#include "tasks/CancellationToken.h"

#include <QMediaPlayer>
#include <QUrl>
#include <QVideoFrame>

#include <functional>
#include <memory>
#include <optional>

namespace lumra {

class MediaAsset;

// Qt Multimedia's player on a thread of its own. Commands run there one
// after the other in the order given, and return at once here; what the
// player reports comes back on the main thread. The backend hands each
// picture to the thread its video sink belongs to and waits for it, so the
// sink has a second thread that only passes pictures on: on the commanding
// thread a picture would wait until dropped, and a thread with other work
// would answer late. A third thread draws, with the project's frame
// generator, a still picture that the backend does not hand over: streamed,
// the backend never shows the last frame of some media. A fourth holds the
// media to the bytes the player opened: beside playback, never in the way of
// a picture, it reads the source's identity twice a second, and a read that
// succeeds and names other bytes (renamed over, written again, cut short)
// fails the player; a read that fails is asked again at the next. Pictures
// of other bytes therefore show at most until that read. Once the media has
// loaded, a failure of the backend is taken for a hiccup of the server or
// the volume while the source still reads as the same bytes: the player is
// made anew where it stood, and plays on if it played. The threads of a
// destroyed player end by themselves; the process waits for them when it
// ends. Made, used and destroyed on the main thread.
class QtPlayerThread {
public:
    // Each is called on the main thread, and never once the object is gone.
    struct Reports {
        // With how many seeks and plays had been taken by then: the end of
        // the media is news of the run that the last of them started.
        std::function<void(QMediaPlayer::MediaStatus, quint64 moves)> mediaStatusChanged;
        std::function<void(QMediaPlayer::PlaybackState)> playbackStateChanged;
        // The backend failed before the media loaded, or again and again
        // wherever it was made anew; the media could not be read for a still,
        // or for the player to be made anew, for a few seconds; or the source
        // no longer holds the bytes the player opened.
        std::function<void()> failed;
        // Milliseconds.
        std::function<void(qint64)> durationChanged;
        // Milliseconds, and how many pictures the backend had handed over by
        // then (frameArrived follows for each).
        std::function<void(qint64, quint64 picturesHanded)> positionChanged;
        // Just before each report of the loaded status: whether the media
        // has pictures, and their nominal rate per second (0 when unknown).
        std::function<void(bool hasVideo, double frameRate)> loaded;
        // A picture taken from the backend, as it arrives, with the number of
        // the seek it belongs to: the last one made before it was handed
        // over (0 before any).
        std::function<void(const QVideoFrame&, quint64 seek)> frameArrived;
        // The backend has taken the last seek; its picture may still follow.
        std::function<void()> seekTaken;
        // The picture drawStill asked for, with the time it was asked for;
        // an invalid one when there is none.
        std::function<void(const QVideoFrame&, MediaTime)> stillDrawn;
        // The same for prepareStill; an invalid picture also when the media
        // could not be read for it.
        std::function<void(const QVideoFrame&, MediaTime)> stillPrepared;
    };

    // Starts Qt Multimedia's backend, which every player shares, on a thread
    // of its own unless it has started: loading GStreamer and its plugin
    // registry takes seconds on a loaded machine, once per process, and
    // players wait for it before their first command. Main thread only.
    static void startBackend();
    // Whether that start-up has finished; any thread.
    static bool hasBackendStarted();

    // Starts the threads and loads `source` there. Audio goes out only when
    // the system has an output device. Stills are drawn from `asset`, the
    // same media, whose identity when it was loaded is the one held to (the
    // first read's when the asset has not been loaded).
    QtPlayerThread(QUrl source, std::shared_ptr<MediaAsset> asset, Reports reports);
    // Stops and frees the player on its thread, which then ends by itself.
    ~QtPlayerThread();
    QtPlayerThread(const QtPlayerThread&) = delete;
    QtPlayerThread& operator=(const QtPlayerThread&) = delete;

    // Paused: the backend shows the picture where it stands. Nothing once
    // playback has reached the end of the media.
    void pause();
    // Plays on from `milliseconds`, where the last seek put the backend.
    // Standing at the end of the media, where Qt would start again from 0,
    // it moves there first.
    void play(qint64 milliseconds);
    // Seeks to `milliseconds`; from the stopped state the backend is paused
    // there. `number` names the seek to the pictures that follow it, and
    // rises from one seek to the next. seekTaken follows.
    void seek(qint64 milliseconds, quint64 number);
    // Draws the frame shown at `time` (media-relative) apart from the
    // backend; stillDrawn follows unless another still is asked for first,
    // with an invalid picture for a time without a frame. Media that cannot
    // be read for a few seconds (gone, or cut short) reports `failed` instead.
    void drawStill(MediaTime time);
    // Draws, ahead of need, the frame shown at `time`, on the same thread as
    // drawStill: stillPrepared follows unless another is prepared first.
    void prepareStill(MediaTime time);

private:
    struct Backend;
    struct Link;

    void post(std::function<void(Backend&)> command);

    // Asks the stills' thread for the frame shown at `time`; `deliver` runs
    // there with the picture, or with nothing when the media could not be
    // read for it, unless `token` was cancelled first.
    void draw(MediaTime time, const CancellationToken& token,
              std::function<void(const std::shared_ptr<Link>&, std::optional<QVideoFrame>)> deliver);

    std::shared_ptr<Link> m_link;
    // Cancel the still being drawn and the one being prepared.
    CancellationToken m_still;
    CancellationToken m_prepared;
};

} // namespace lumra
