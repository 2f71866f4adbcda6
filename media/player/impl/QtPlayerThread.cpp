#include "player/impl/QtPlayerThread.h"

#include "assets/MediaAsset.h"
#include "assets/MediaError.h"
#include "assets/MediaImageGenerator.h"
#include "assets/MediaSourceIdentity.h"
#include "tasks/CancellationError.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QMediaDevices>
#include <QMediaMetaData>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumra {

namespace {

// How long a program on its way out waits for the backend's start and the
// threads of destroyed players, all together. They end on their own (freeing
// a player waits at most about half a second for the pictures' thread), but a
// machine loaded to several times its cores takes long for a first start: the
// bound only ends a hang.
constexpr int kExitWaitMilliseconds = 60000;

// How far before the media's end playback may stand when it reports the end,
// besides the last frame's length: there it stands at the end itself or at
// the start of the last frame, give or take rounding.
constexpr qint64 kEndSlackMilliseconds = 50;
// The last frame's length when the stream does not say.
constexpr qint64 kUnknownFrameMilliseconds = 100;

// How often the source's identity is read, at rest as during a run: a file
// replaced under the player fails it within about this long, plus a read.
constexpr int kSourceCheckMilliseconds = 500;

// How often, and how far apart, a still is drawn again while its media
// cannot be read, before the player fails for it: about as long as a service
// takes to restart.
constexpr int kStillAttempts = 10;
constexpr std::chrono::milliseconds kStillRetryPause{500};
constexpr unsigned long kCancelPollMilliseconds = 20;

// How many times in a row the backend may fail and be made anew where it
// stood before the player fails: a hiccup passes, media that fails wherever
// it opens, or at one place of its bytes every time, does not. A player made
// anew has recovered once it read the media (showed a picture or played on)
// and got past where the row's first failure came; a failure after that is a
// hiccup of its own.
constexpr int kReopenAttempts = 3;

// How far past where a row of failures began a player made anew must play
// to have got past it. The backend reads seconds ahead of playback, so bytes
// that cannot be read fail it well before it plays there, and each player
// made anew, standing where the last failed, plays on a little further
// before it meets them again: a few tenths of a second each time, which
// this outgrows. A run the owner stops once playback has passed that place
// also got past it, and so did a player the owner sent elsewhere: a hiccup
// there was met and left behind.
constexpr qint64 kPastFailureMilliseconds = 2000;

// How long a player, at its first opening or made anew, waits, paused, for
// its first picture before it asks for it again, and the longest of such
// waits, each twice the last: the backend drops a picture that the pictures'
// thread of a busy machine has not taken within 300 ms, and a paused player
// makes no other by itself. The waits grow so that a picture merely late,
// from a slow source, is not asked for over and over.
constexpr int kFirstPictureWaitMilliseconds = 500;
constexpr int kLongestFirstPictureWaitMilliseconds = 4000;

constexpr const char* kLibsoup2 = "libsoup-2.4.so.1";
constexpr const char* kLibsoup3 = "libsoup-3.0.so.0";

// The threads of destroyed players, until they end. The players themselves
// are gone, so the list is the process's own: it is what lets a program that
// ends wait for them. Used on the main thread only.
std::vector<QThread*>& retiredThreads() {
    static auto* const threads = new std::vector<QThread*>;
    return *threads;
}

// `image` as a picture in the sink's own terms, stamped at `time`: 32 bits a
// pixel in the order of Qt's own images. The frame generator's pixels are
// turned straight into the frame's memory; a picture of its own first would
// cost as much again, mostly in touching fresh memory.
QVideoFrame stillFrame(const QImage& image, MediaTime time) {
    const QImage pixels =
        image.format() == QImage::Format_RGB888 ? image : image.convertToFormat(QImage::Format_RGB888);
    QVideoFrame frame(
        QVideoFrameFormat(pixels.size(), QVideoFrameFormat::pixelFormatFromImageFormat(QImage::Format_RGB32)));
    if (pixels.isNull() || !frame.map(QVideoFrame::WriteOnly)) {
        return {};
    }
    for (int y = 0; y < pixels.height(); ++y) {
        const uchar* source = pixels.constScanLine(y);
        auto* const row = reinterpret_cast<QRgb*>(frame.bits(0) + y * frame.bytesPerLine(0));
        for (int x = 0; x < pixels.width(); ++x, source += 3) {
            row[x] = qRgb(source[0], source[1], source[2]);
        }
    }
    frame.unmap();
    frame.setStartTime(static_cast<qint64>(time.seconds() * 1e6));
    return frame;
}

void waitAtExitFromNowOn();

// Keeps `thread` in the list of retired threads until it ends, then deletes
// it. On the main thread.
void retire(QThread* thread) {
    waitAtExitFromNowOn();
    retiredThreads().push_back(thread);
    QObject::connect(thread, &QThread::finished, thread, [thread] {
        std::vector<QThread*>& threads = retiredThreads();
        threads.erase(std::remove(threads.begin(), threads.end(), thread), threads.end());
        thread->deleteLater();
    });
}

// Qt Multimedia's backend, which every player shares: started once per
// process, on a thread of its own.
struct BackendStart {
    std::once_flag once;
    std::promise<void> done;
    std::shared_future<void> finished = done.get_future().share();
    std::atomic<bool> hasFinished{false};
};

BackendStart& backendStart() {
    static auto* const start = new BackendStart;
    return *start;
}

// Waits for the threads of destroyed players and the backend's start, on
// the main thread, when the application object goes or the process ends: a
// thread still starting the backend or freeing its player then would outlive
// what it uses.
void waitAtExit() {
    if (retiredThreads().empty() || QCoreApplication::instance() == nullptr) {
        return;
    }
    const std::vector<QThread*> threads = std::exchange(retiredThreads(), {});
    const QDeadlineTimer deadline(kExitWaitMilliseconds);
    std::vector<QThread*> ended;
    for (QThread* thread : threads) {
        // One that did not end in time is left to the process's end: it may
        // still be finishing, under its own lock.
        if (thread->wait(deadline)) {
            ended.push_back(thread);
        }
    }
    for (QThread* thread : ended) {
        delete thread;
    }
}

// Runs the wait as the main thread ends when the process exits. Its
// thread-local objects go first, before any static object: the backend makes
// its own (a lock and the sound devices among them) as its start goes on,
// and a wait registered with atexit runs only after those made later than it
// are gone, one of them then destroyed while the start holds its lock.
struct ExitWait {
    ExitWait() = default;
    ~ExitWait() { waitAtExit(); }
    ExitWait(const ExitWait&) = delete;
    ExitWait& operator=(const ExitWait&) = delete;
};

// On the main thread.
void waitAtExitFromNowOn() {
    [[maybe_unused]] static thread_local const ExitWait wait;
}

} // namespace

// What the main thread and the player's threads share.
struct QtPlayerThread::Link : std::enable_shared_from_this<Link> {
    Reports reports;
    // False once the owner is gone; read and written on the main thread only.
    bool alive = true;
    QThread* thread = nullptr;
    // Where the video sink lives, and `passing`, which lives there as long
    // as the thread: commands wait for that thread through it, also while a
    // failed player's sink is gone and the next one's is not yet made.
    QThread* pictures = nullptr;
    QObject* passing = nullptr;
    // Where stills are drawn, one at a time, each request run by `drawing`,
    // which lives there.
    QThread* stills = nullptr;
    QObject* drawing = nullptr;
    std::shared_ptr<MediaImageGenerator> generator;
    // Where the source's identity is read, by `watching`, which lives there.
    QThread* watch = nullptr;
    QObject* watching = nullptr;
    // Lives on the player's thread; commands run there in its turn.
    Backend* backend = nullptr;
    // The number of the last seek the backend has made, which every picture
    // handed over carries; and how many pictures were handed over.
    std::atomic<quint64> seek{0};
    std::atomic<quint64> picturesHanded{0};
    // Every picture the backend made, handed over or dropped.
    std::atomic<quint64> picturesMade{0};
    // Pictures are dropped, not handed over, while set: from a failure of
    // the backend until a command or a run wants the new player's pictures.
    std::atomic<bool> quiet{false};
    // The number of the sink of the player now made, at the first opening as
    // when made anew, while it has yet to hand its first picture, which the
    // backend makes where the media starts whatever was asked before; 0
    // otherwise. Only a picture of that
    // sink counts: the failed player's sink can pass on its last one (an
    // empty picture as it stops) after the new player is made.
    std::atomic<quint64> awaitingFirstPictureOf{0};

    // Reads the source's identity, on the watch's thread only, and the
    // identity held to.
    std::unique_ptr<MediaSourceIdentityReader> reader;
    std::optional<MediaSourceIdentity> identity;
    // The source was found changed; the failure is reported once.
    std::atomic<bool> changed{false};
    // Cancelled when the owner goes: ends a read of the identity under way.
    CancellationToken closing;

    // Runs `call` with the owner's reports on the main thread, unless the
    // owner is gone by then.
    template <class F>
    void onMain(F call) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [link = shared_from_this(), call = std::move(call)] {
                if (link->alive) {
                    call(link->reports);
                }
            },
            Qt::QueuedConnection);
    }

    // What a read of the source's identity found.
    enum class Reading { Same, Changed, Unknown };

    // On the watch's thread: reads the source's identity once. Only a read
    // that succeeds and names other bytes is a change, which fails the
    // player. A read that fails (a server restarting or shedding load, an
    // error status, no answer in time, a file moved away for a moment) says
    // nothing of the bytes, and the next one asks again. The first read sets
    // the identity held to when the asset had none.
    Reading readSource() {
        std::optional<MediaSourceIdentity> now;
        try {
            now = reader->read(closing);
        } catch (const MediaError&) {
            return Reading::Unknown;
        } catch (const CancellationError&) {
            return Reading::Unknown;
        }
        if (!now) {
            return Reading::Unknown;
        }
        if (!identity) {
            identity = now;
        }
        if (*now == *identity) {
            return Reading::Same;
        }
        if (!changed.exchange(true)) {
            onMain([](const Reports& reports) { reports.failed(); });
        }
        return Reading::Changed;
    }

    // The half-second check.
    void checkSource() {
        if (!changed.load() && !closing.isCancelled()) {
            readSource();
        }
    }

    // After the backend failed: reads the source until a read succeeds, up
    // to kStillAttempts times half a second apart, and has the backend open
    // it again if it holds the bytes it held. Bytes that changed fail the
    // player by the read; a source out of reach for that long fails it here.
    void confirmSourceThenReopen();

    // Runs `call` on the player's thread, unless the backend is gone by then.
    void onBackend(std::function<void(Backend&)> call);

    // The backend while it lives; commands from other threads than the main
    // one reach it through this, under the lock.
    std::mutex backendLock;
    Backend* liveBackend = nullptr;
};

// The player and what it owns, on the player's thread.
struct QtPlayerThread::Backend : QObject {
    std::shared_ptr<Link> link;
    QMediaPlayer* player = nullptr;
    // Whether the backend plays, as far as anyone may tell it: set by play,
    // cleared by pause, by the real end of the media and by a failure. Only
    // this thread keeps it; a seek plays on only while it is set.
    bool playing = false;
    // How many commands have run: a correction queued behind one is stale.
    quint64 commandsRun = 0;
    // How many of them were seeks and plays, which move the backend.
    quint64 moves = 0;
    // commandsRun when the last correction of a stale end ran.
    std::optional<quint64> correctedAfter;
    qint64 frameMilliseconds = kUnknownFrameMilliseconds;
    // Belongs to the pictures' thread once made.
    QVideoSink* sink = nullptr;
    // How many sinks have been made, each player's own.
    quint64 sinksMade = 0;
    QUrl source;
    // Whether the media has loaded once: a failure from then on may be a
    // hiccup of the server or the volume rather than the media's own.
    bool hasLoaded = false;
    // From a failure of the backend until a player made again stands where
    // the editor left it. Commands meanwhile say where that is, whether it
    // plays, and whether a seek waits for its picture.
    bool reopening = false;
    bool movedWhileReopening = false;
    // Where the backend stands, as its last seek or report said.
    qint64 standAt = 0;
    // Failures with no recovery between them: media that fails wherever it
    // is opened, or at one place every time, fails the player. Where the
    // row's first failure came; whether the player made anew, since it
    // stood, played on past there, and whether it got past it.
    int failuresInARow = 0;
    qint64 rowFailedAt = 0;
    bool playedPastFailure = false;
    bool gotPastFailure = false;
    // How many pictures the backend had made, and where the player stood,
    // when the last one made anew stood again; and whether it has played on
    // from there since. A picture made after it stood is its own, shown or
    // (while the still of the seek shows) dropped: it read the media there.
    quint64 madeWhenStood = 0;
    qint64 stoodAt = 0;
    bool playedOnSinceStood = false;
    // What the player made anew has done of what it must before it moves.
    bool hasLoadedAgain = false;
    bool hasFirstPictureAgain = false;
    // Players given up after a failure, with their sinks, until freed.
    std::vector<std::pair<QMediaPlayer*, QVideoSink*>> givenUp;

    // Runs `call` with the owner's reports on the main thread, unless the
    // owner is gone by then.
    template <class F>
    void report(F call) const {
        link->onMain(std::move(call));
    }

    void create(const QUrl& url) {
        backendStart().finished.wait();
        source = url;
        open();
    }

    // Makes the player, with a sink of its own, and loads the source.
    void open() {
        player = new QMediaPlayer(this);
        // Without a device the backend fails the whole pipeline on an audio sink.
        if (!QMediaDevices::audioOutputs().isEmpty()) {
            player->setAudioOutput(new QAudioOutput(player));
        }
        // The sink moves before the player adopts it: the backend gives the
        // sink's pictures to the thread the sink lives on at that moment.
        sink = new QVideoSink;
        const quint64 sinkNumber = ++sinksMade;
        QObject::connect(sink, &QVideoSink::videoFrameChanged, sink, [link = link, sinkNumber](const QVideoFrame& frame) {
            // The backend waits for this call: it only passes the picture on.
            link->picturesMade.fetch_add(1);
            quint64 awaited = sinkNumber;
            const bool isFirst = frame.isValid() && link->awaitingFirstPictureOf.compare_exchange_strong(awaited, 0);
            if (link->quiet.load()) {
                if (isFirst) {
                    link->onBackend([](Backend& backend) { backend.firstPictureAgain(); });
                }
                return;
            }
            const quint64 seek = link->seek.load();
            link->picturesHanded.fetch_add(1);
            // Straight on: the source's check runs beside the pictures and
            // fails the player within a read of a change; a picture that
            // waited for the network would show late or be dropped.
            link->onMain([frame, seek](const Reports& reports) { reports.frameArrived(frame, seek); });
        });
        sink->moveToThread(link->pictures);
        player->setVideoSink(sink);

        // The news of a player given up after a failure is nobody's.
        QMediaPlayer* const self = player;
        QObject::connect(player, &QMediaPlayer::mediaStatusChanged, this, [this, self](QMediaPlayer::MediaStatus status) {
            if (self != player) {
                return;
            }
            if (reopening) {
                if (status == QMediaPlayer::LoadedMedia) {
                    loadedAgain();
                } else if (status == QMediaPlayer::InvalidMedia) {
                    failedHere();
                }
                return;
            }
            if (status == QMediaPlayer::InvalidMedia && hasLoaded) {
                failedHere();
                return;
            }
            if (status == QMediaPlayer::EndOfMedia && isStaleEnd()) {
                // Qt stops on the late news all the same (and would start
                // again from 0): back where it stands, as it was, once Qt
                // has finished with the news; commands from inside its own
                // signal would meet the backend mid-update.
                // A command that runs before the correction sets the state
                // itself; the correction then has nothing left to undo.
                // Once only: a correction near the end can meet the end
                // again, and the backend then stays there, where every
                // command copes (a pause does nothing, a seek or a play
                // moves it first).
                const qint64 position = player->position();
                const quint64 commands = commandsRun;
                QMetaObject::invokeMethod(
                    this,
                    [this, self, position, commands] {
                        if (self != player || reopening || commandsRun != commands || correctedAfter == commands) {
                            return;
                        }
                        correctedAfter = commands;
                        moveTo(position);
                        if (playing) {
                            player->play();
                        }
                    },
                    Qt::QueuedConnection);
                return;
            }
            if (status == QMediaPlayer::EndOfMedia) {
                // Playback ended here: a later seek leaves the backend
                // paused where it lands until it is told to play again.
                playing = false;
            }
            if (status == QMediaPlayer::LoadedMedia) {
                const bool isFirstLoad = !hasLoaded;
                hasLoaded = true;
                const bool hasVideo = player->hasVideo();
                if (isFirstLoad && hasVideo) {
                    // The owner pauses it for its first picture, which a
                    // busy machine can drop as it can a remade player's.
                    awaitFirstPicture(kFirstPictureWaitMilliseconds);
                } else if (!hasVideo) {
                    link->awaitingFirstPictureOf.store(0);
                }
                double rate = player->metaData().value(QMediaMetaData::VideoFrameRate).toDouble();
                if (!(rate > 0.0 && rate < 1000.0)) {
                    rate = 0.0;
                }
                frameMilliseconds = rate > 0.0 ? static_cast<qint64>(1000.0 / rate) + 1 : kUnknownFrameMilliseconds;
                report([hasVideo, rate](const Reports& reports) { reports.loaded(hasVideo, rate); });
            }
            report([status, moves = moves](const Reports& reports) { reports.mediaStatusChanged(status, moves); });
        });
        QObject::connect(player, &QMediaPlayer::playbackStateChanged, this, [this, self](QMediaPlayer::PlaybackState state) {
            if (self == player && !reopening) {
                report([state](const Reports& reports) { reports.playbackStateChanged(state); });
            }
        });
        QObject::connect(player, &QMediaPlayer::errorOccurred, this, [this, self](QMediaPlayer::Error error, const QString&) {
            if (self == player && error != QMediaPlayer::NoError) {
                failedHere();
            }
        });
        QObject::connect(player, &QMediaPlayer::durationChanged, this, [this, self](qint64 milliseconds) {
            if (self == player && !reopening) {
                report([milliseconds](const Reports& reports) { reports.durationChanged(milliseconds); });
            }
        });
        QObject::connect(player, &QMediaPlayer::positionChanged, this, [this, self](qint64 milliseconds) {
            if (self != player || reopening) {
                return;
            }
            standAt = milliseconds;
            if (playing && milliseconds > stoodAt) {
                playedOnSinceStood = true;
            }
            if (playing && failuresInARow > 0 && milliseconds > rowFailedAt) {
                playedPastFailure = true;
                gotPastFailure = gotPastFailure || milliseconds > rowFailedAt + kPastFailureMilliseconds;
            }
            const quint64 handed = link->picturesHanded.load();
            report([milliseconds, handed](const Reports& reports) { reports.positionChanged(milliseconds, handed); });
        });

        if (reopening) {
            hasLoadedAgain = false;
            hasFirstPictureAgain = false;
        }
        link->awaitingFirstPictureOf.store(sinkNumber);
        player->setSource(source);
    }

    // The backend failed. Before the media has loaded, or when media fails
    // again each time it is opened, that fails the player. Otherwise the
    // failure may be the server's or the volume's hiccup (a restart, an
    // answer shed, a read that came too late): once a read of the source
    // finds the bytes the player held, a player made anew stands where this
    // one stood and plays on if it played. Runs inside the backend's signal,
    // so the player goes a moment later.
    void failedHere() {
        if (!reopening && hasRecovered() && gotPastFailure) {
            failuresInARow = 0;
        }
        if (failuresInARow == 0) {
            rowFailedAt = standAt;
        }
        QMediaPlayer* const failing = std::exchange(player, nullptr);
        if (!hasLoaded || ++failuresInARow > kReopenAttempts) {
            playing = false;
            reopening = false;
            report([](const Reports& reports) { reports.failed(); });
        } else {
            if (!reopening) {
                movedWhileReopening = false;
            }
            reopening = true;
            // Nothing of the old player, nor the new one's first picture,
            // takes the place of the picture on screen.
            link->quiet.store(true);
        }
        givenUp.emplace_back(failing, std::exchange(sink, nullptr));
        QMetaObject::invokeMethod(
            this,
            [this] {
                freeGivenUp();
                if (reopening && link) {
                    link->confirmSourceThenReopen();
                }
            },
            Qt::QueuedConnection);
    }

    // Since the last player made anew stood again (or since the first
    // opened), the backend made a picture or played on: it read the media.
    bool hasRecovered() const {
        return link->picturesMade.load() > madeWhenStood || playedOnSinceStood;
    }

    void freeGivenUp() {
        for (const auto& [failing, failingSink] : std::exchange(givenUp, {})) {
            // Freeing the pipeline waits for the pictures' thread.
            failing->disconnect(this);
            delete failing;
            failingSink->deleteLater();
        }
    }

    // On the watch's verdict that the bytes are those held to.
    void reopen() {
        if (reopening && player == nullptr) {
            open();
        }
    }

    // The player made anew has loaded: paused, it makes its first picture,
    // which is dropped, and only then may it move; a seek before it would
    // have that picture follow the seek's.
    void loadedAgain() {
        hasLoadedAgain = true;
        if (!player->hasVideo()) {
            hasFirstPictureAgain = true;
        } else if (!hasFirstPictureAgain) {
            player->pause();
            awaitFirstPicture(kFirstPictureWaitMilliseconds);
        }
        if (hasFirstPictureAgain) {
            standAgain();
        }
    }

    // Unless the first picture of the player now made, at its first opening
    // as when made anew, has come within `milliseconds`, a paused seek where
    // it stands makes it again. Players are told apart by their sink's
    // number: an address freed and reused could pass for the one awaited.
    void awaitFirstPicture(int milliseconds) {
        QTimer::singleShot(milliseconds, this, [this, sinkNumber = sinksMade, milliseconds] {
            // A picture that came is on its way to its owner when no longer
            // awaited.
            if (player == nullptr || sinkNumber != sinksMade ||
                link->awaitingFirstPictureOf.load() != sinkNumber) {
                return;
            }
            // Only paused: the pause that asks for the picture has yet to
            // come from the owner otherwise, and a player made anew is
            // paused until it stands. Not where the editor left it, which
            // the player made anew stands at once the picture has come.
            if (player->playbackState() == QMediaPlayer::PausedState) {
                whilePicturesWait([this] { seekBackend(player->position()); });
            }
            awaitFirstPicture(std::min(2 * milliseconds, kLongestFirstPictureWaitMilliseconds));
        });
    }

    void firstPictureAgain() {
        if (!reopening || player == nullptr || hasFirstPictureAgain) {
            return;
        }
        hasFirstPictureAgain = true;
        if (hasLoadedAgain) {
            standAgain();
        }
    }

    // It stands where the editor left the last one, paused unless playing.
    void standAgain() {
        link->awaitingFirstPictureOf.store(0);
        whilePicturesWait([this] {
            if (movedWhileReopening || link->picturesHanded.load() == 0) {
                // A seek asked for while reopening waits for its picture, as
                // the opening of the preview waits for its first.
                link->quiet.store(false);
            }
            // Before the seek: its picture may come as soon as the pictures'
            // thread goes on.
            madeWhenStood = link->picturesMade.load();
            setPosition(standAt);
            stoodAt = standAt;
        });
        showWhereStopped();
        reopening = false;
        playedOnSinceStood = false;
        playedPastFailure = false;
        gotPastFailure = false;
        if (playing) {
            resume();
        }
    }

    // A command of the owner's: any, once playback passed where the row of
    // failures began, leaves that place behind, and so does a seek of the
    // player standing.
    void commandCame(bool seeks = false) {
        ++commandsRun;
        gotPastFailure = gotPastFailure || playedPastFailure || (seeks && !isAway());
    }

    // Runs `command` while the pictures' thread waits. Qt's sink marks a
    // picture as failed before it lets go of its lock to hand the picture
    // over, and only then marks it done: a pause or a seek that wakes the
    // backend in between (both do) fails the whole pipeline. While pictures
    // flow, such commands therefore run while no picture is being handed
    // over; the one the backend waits to hand is simply dropped. Never for
    // a command that waits for a picture.
    template <class F>
    void whilePicturesWait(F command) {
        const auto entered = std::make_shared<QSemaphore>();
        const auto released = std::make_shared<QSemaphore>();
        QMetaObject::invokeMethod(
            link->passing,
            [entered, released] {
                entered->release();
                released->acquire();
            },
            Qt::QueuedConnection);
        entered->acquire();
        command();
        released->release();
    }

    // No player stands where the editor left it: the backend failed and is
    // being made anew, or gave up.
    bool isAway() const {
        return reopening || player == nullptr;
    }

    void play(qint64 milliseconds) {
        commandCame();
        ++moves;
        if (isAway()) {
            standAt = milliseconds;
            playing = true;
            return;
        }
        if (player->mediaStatus() == QMediaPlayer::EndOfMedia) {
            // The end of an earlier run, which the main thread has yet to
            // hear of or which was taken for stale news and left alone.
            moveTo(milliseconds);
        }
        resume();
    }

    void pause() {
        commandCame();
        if (isAway()) {
            playing = false;
            return;
        }
        halt();
    }

    void resume() {
        playing = true;
        link->quiet.store(false);
        player->play();
    }

    void halt() {
        playing = false;
        if (player->mediaStatus() == QMediaPlayer::EndOfMedia) {
            // Playback ran to the end already, and pausing there would
            // rewind the backend to the start and show that picture.
            return;
        }
        if (player->playbackState() == QMediaPlayer::PlayingState) {
            whilePicturesWait([this] { player->pause(); });
        } else {
            player->pause();
        }
    }

    void seek(qint64 milliseconds, quint64 number) {
        commandCame(true);
        ++moves;
        if (isAway()) {
            // The player made anew stands there, and shows it. The number
            // changes while no picture is being handed over, as for any
            // seek: a picture of the failed player that the pictures' thread
            // was handing on as the backend failed would otherwise take it,
            // and show as this seek's.
            whilePicturesWait([this, number] { link->seek.store(number); });
            standAt = milliseconds;
            movedWhileReopening = true;
            report([](const Reports& reports) { reports.seekTaken(); });
            return;
        }
        // Paused first, so that the seek finds no picture on its way.
        const bool wasPlaying = playing;
        if (wasPlaying) {
            halt();
        }
        // Every picture handed over from here on belongs to this seek: the
        // seek drops the one the backend waits to hand, and none is being
        // handed meanwhile.
        whilePicturesWait([this, milliseconds, number] {
            link->seek.store(number);
            link->quiet.store(false);
            setPosition(milliseconds);
        });
        showWhereStopped();
        if (wasPlaying) {
            resume();
        }
        report([](const Reports& reports) { reports.seekTaken(); });
    }

    // The pipeline's news that it reached the end can come after a later
    // pause or seek took effect: it belongs to an earlier run when nothing
    // plays now, or when playback stands before the end.
    bool isStaleEnd() const {
        if (!playing) {
            return true;
        }
        const qint64 duration = player->duration();
        return duration > 0 && player->position() < duration - frameMilliseconds - kEndSlackMilliseconds;
    }

    // A paused seek: afterwards the backend is paused there.
    void moveTo(qint64 milliseconds) {
        setPosition(milliseconds);
        showWhereStopped();
    }

    void setPosition(qint64 milliseconds) {
        standAt = seekBackend(milliseconds);
    }

    // Returns where it sent the backend.
    qint64 seekBackend(qint64 milliseconds) {
        // Qt ignores a seek to the millisecond where it stands, yet only a
        // seek brings the picture; one millisecond off lies in the same frame.
        if (player->position() == milliseconds) {
            milliseconds += milliseconds > 0 ? -1 : 1;
        }
        player->setPosition(milliseconds);
        return milliseconds;
    }

    void showWhereStopped() {
        if (player->playbackState() == QMediaPlayer::StoppedState) {
            // Stopped at the end, the backend shows empty pictures; pausing
            // brings back the picture where it now stands.
            player->pause();
        }
    }

    void tearDown() {
        // Freeing the pipeline waits for the pictures' thread; the sink goes
        // afterwards, on that thread as it ends.
        {
            const std::lock_guard lock(link->backendLock);
            link->liveBackend = nullptr;
        }
        reopening = false;
        freeGivenUp();
        if (player != nullptr) {
            player->disconnect(this);
            delete player;
            player = nullptr;
        }
        if (sink != nullptr) {
            sink->deleteLater();
        }
        link->passing->deleteLater();
        link->pictures->quit();
        // Requests still waiting go with it.
        link->drawing->deleteLater();
        link->stills->quit();
        link->watching->deleteLater();
        link->watch->quit();
        link.reset();
        deleteLater();
        QThread::currentThread()->quit();
    }
};

void QtPlayerThread::Link::confirmSourceThenReopen() {
    QMetaObject::invokeMethod(
        watching,
        [link = shared_from_this()] {
            for (int attempt = 1;; ++attempt) {
                if (link->changed.load() || link->closing.isCancelled()) {
                    return;
                }
                const Reading reading = link->readSource();
                if (reading == Reading::Changed) {
                    return;
                }
                if (reading == Reading::Same) {
                    link->onBackend([](Backend& backend) { backend.reopen(); });
                    return;
                }
                if (attempt == kStillAttempts) {
                    link->onMain([](const Reports& reports) { reports.failed(); });
                    return;
                }
                const auto until = std::chrono::steady_clock::now() + kStillRetryPause;
                while (std::chrono::steady_clock::now() < until) {
                    if (link->closing.isCancelled()) {
                        return;
                    }
                    QThread::msleep(kCancelPollMilliseconds);
                }
            }
        },
        Qt::QueuedConnection);
}

void QtPlayerThread::Link::onBackend(std::function<void(Backend&)> call) {
    const std::lock_guard lock(backendLock);
    if (Backend* const backend = liveBackend) {
        QMetaObject::invokeMethod(
            backend, [backend, call = std::move(call)] { call(*backend); }, Qt::QueuedConnection);
    }
}

void QtPlayerThread::startBackend() {
    static std::once_flag postRoutine;
    std::call_once(postRoutine, [] { qAddPostRoutine(waitAtExit); });
    std::call_once(backendStart().once, [] {
        QThread* const thread = QThread::create([] {
            // GStreamer's HTTP source takes the libsoup that the process has
            // loaded, else libsoup 3, whose version here crashes in the
            // source's session thread as it closes a response, which seeks
            // do all the time. Without libsoup 2.4 it keeps to libsoup 3;
            // both in one process end it, so never once libsoup 3 is in.
            // Loaded here, off the main thread, before any player exists.
            if (dlopen(kLibsoup3, RTLD_NOW | RTLD_NOLOAD) == nullptr) {
                dlopen(kLibsoup2, RTLD_NOW | RTLD_GLOBAL);
            }
            {
                // The first player loads the backend and GStreamer's plugin
                // registry; the first look for audio outputs starts the device probe.
                QMediaPlayer player;
                QMediaDevices::audioOutputs();
            }
            backendStart().hasFinished = true;
            backendStart().done.set_value();
        });
        thread->setObjectName(QStringLiteral("player start-up"));
        retire(thread);
        thread->start();
    });
}

bool QtPlayerThread::hasBackendStarted() {
    return backendStart().hasFinished.load();
}

QtPlayerThread::QtPlayerThread(QUrl source, std::shared_ptr<MediaAsset> asset, Reports reports)
    : m_link(std::make_shared<Link>()) {
    startBackend();

    m_link->reports = std::move(reports);
    m_link->reader = std::make_unique<MediaSourceIdentityReader>(asset->url());
    if (const std::optional<MediaAssetProperties> properties = asset->loadedProperties()) {
        m_link->identity = properties->source;
    }
    m_link->thread = new QThread;
    m_link->thread->setObjectName(QStringLiteral("player"));
    m_link->pictures = new QThread;
    m_link->pictures->setObjectName(QStringLiteral("player pictures"));
    m_link->passing = new QObject;
    m_link->passing->moveToThread(m_link->pictures);
    m_link->stills = new QThread;
    m_link->stills->setObjectName(QStringLiteral("player stills"));
    m_link->generator = std::make_shared<MediaImageGenerator>(std::move(asset));
    m_link->generator->setTransform(MediaImageGenerator::Transform::Preferred);
    m_link->drawing = new QObject;
    m_link->drawing->moveToThread(m_link->stills);
    m_link->watch = new QThread;
    m_link->watch->setObjectName(QStringLiteral("player source"));
    m_link->watching = new QObject;
    m_link->watching->moveToThread(m_link->watch);
    m_link->backend = new Backend;
    m_link->backend->link = m_link;
    m_link->liveBackend = m_link->backend;
    m_link->backend->moveToThread(m_link->thread);
    m_link->pictures->start();
    m_link->stills->start();
    m_link->watch->start();
    m_link->thread->start();
    QMetaObject::invokeMethod(
        m_link->watching,
        [weak = std::weak_ptr<Link>(m_link)] {
            const std::shared_ptr<Link> link = weak.lock();
            if (!link) {
                return;
            }
            // At rest as during a run, and at most one read at a time: a
            // read that takes longer than the interval is followed at once by
            // the next, never by a queue of them.
            auto* const check = new QTimer(link->watching);
            QObject::connect(check, &QTimer::timeout, link->watching, [weak] {
                if (const std::shared_ptr<Link> held = weak.lock()) {
                    held->checkSource();
                }
            });
            check->start(kSourceCheckMilliseconds);
            link->checkSource();
        },
        Qt::QueuedConnection);
    post([source = std::move(source)](Backend& backend) { backend.create(source); });
}

QtPlayerThread::~QtPlayerThread() {
    m_link->alive = false;
    m_link->closing.cancel();
    m_still.cancel();
    m_prepared.cancel();
    // The player's thread ends first; the others after it.
    for (QThread* const thread : {m_link->thread, m_link->pictures, m_link->stills, m_link->watch}) {
        retire(thread);
    }
    post([](Backend& backend) { backend.tearDown(); });
}

void QtPlayerThread::pause() {
    post([](Backend& backend) { backend.pause(); });
}

void QtPlayerThread::play(qint64 milliseconds) {
    post([milliseconds](Backend& backend) { backend.play(milliseconds); });
}

void QtPlayerThread::seek(qint64 milliseconds, quint64 number) {
    post([milliseconds, number](Backend& backend) { backend.seek(milliseconds, number); });
}

void QtPlayerThread::drawStill(MediaTime time) {
    m_still.cancel();
    m_still = CancellationToken();
    draw(time, m_still, [time, token = m_still](const std::shared_ptr<Link>& link, std::optional<QVideoFrame> frame) {
        link->onMain([token, time, frame](const Reports& reports) {
            if (token.isCancelled()) {
                return;
            }
            if (frame) {
                reports.stillDrawn(*frame, time);
            } else {
                reports.failed();
            }
        });
    });
}

void QtPlayerThread::prepareStill(MediaTime time) {
    m_prepared.cancel();
    m_prepared = CancellationToken();
    const auto deliver = [time, token = m_prepared](const std::shared_ptr<Link>& link,
                                                    std::optional<QVideoFrame> frame) {
        link->onMain([token, time, frame](const Reports& reports) {
            if (!token.isCancelled()) {
                reports.stillPrepared(frame.value_or(QVideoFrame()), time);
            }
        });
    };
    draw(time, m_prepared, deliver);
}

void QtPlayerThread::draw(MediaTime time, const CancellationToken& token,
                          std::function<void(const std::shared_ptr<Link>&, std::optional<QVideoFrame>)> deliver) {
    QMetaObject::invokeMethod(
        m_link->drawing,
        [link = m_link, token, time, deliver = std::move(deliver)] {
            if (token.isCancelled()) {
                return;
            }
            // Nothing: the media cannot be read for it; an invalid picture:
            // no frame shows at that time.
            std::optional<QVideoFrame> frame;
            for (int attempt = 1;; ++attempt) {
                try {
                    frame = stillFrame(link->generator->imageNow(time, token).image, time);
                    break;
                } catch (const MediaError& error) {
                    if (error.kind() == MediaError::Kind::NoFrame) {
                        frame = QVideoFrame();
                        break;
                    }
                    if (error.kind() == MediaError::Kind::NoVideo) {
                        break;
                    }
                    if (error.kind() != MediaError::Kind::Unreadable) {
                        return;
                    }
                } catch (...) {
                    // Cancelled: nothing to report.
                    return;
                }
                // A source out of reach for a moment (its server restarting,
                // a volume that drops out) is asked again a while before the
                // player fails for it; a changed one fails by the check.
                if (attempt == kStillAttempts || link->changed.load()) {
                    break;
                }
                const auto until = std::chrono::steady_clock::now() + kStillRetryPause;
                while (std::chrono::steady_clock::now() < until) {
                    if (token.isCancelled() || link->closing.isCancelled()) {
                        return;
                    }
                    QThread::msleep(kCancelPollMilliseconds);
                }
            }
            // A still drawn from other bytes shows only until the check,
            // which runs beside it, fails the player.
            if (token.isCancelled()) {
                return;
            }
            deliver(link, std::move(frame));
        },
        Qt::QueuedConnection);
}

void QtPlayerThread::post(std::function<void(Backend&)> command) {
    Backend* const backend = m_link->backend;
    QMetaObject::invokeMethod(
        backend, [backend, command = std::move(command)] { command(*backend); }, Qt::QueuedConnection);
}

} // namespace lumra
