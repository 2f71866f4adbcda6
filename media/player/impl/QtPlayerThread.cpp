#include "player/impl/QtPlayerThread.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMediaDevices>
#include <QMediaMetaData>
#include <QThread>
#include <QVideoSink>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace lumra {

namespace {

// How long a program on its way out waits for one player's thread: freeing a
// player waits at most about half a second for the pictures' thread.
constexpr int kRetiredThreadWaitMilliseconds = 5000;

// The threads of destroyed players, until they end. The players themselves
// are gone, so the list is the process's own: it is what lets a program that
// ends wait for them. Used on the main thread only.
std::vector<QThread*>& retiredThreads() {
    static auto* const threads = new std::vector<QThread*>;
    return *threads;
}

void waitAtExit() {
    if (!retiredThreads().empty() && QCoreApplication::instance() != nullptr) {
        QtPlayerThread::waitForRetiredThreads();
    }
}

} // namespace

// What the main thread and the player's thread share.
struct QtPlayerThread::Link {
    Reports reports;
    // False once the owner is gone; read and written on the main thread only.
    bool alive = true;
    QThread* thread = nullptr;
    // Lives on the player's thread; commands run there in its turn.
    Backend* backend = nullptr;
};

// The player and what it owns, on the player's thread.
struct QtPlayerThread::Backend : QObject {
    std::shared_ptr<Link> link;
    QMediaPlayer* player = nullptr;
    QAudioOutput* audio = nullptr;
    // Belongs to the main thread once made.
    QVideoSink* sink = nullptr;

    // Runs `call` with the owner's reports on the main thread, unless the
    // owner is gone by then.
    template <class F>
    void report(F call) const {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [link = link, call = std::move(call)] {
                if (link->alive) {
                    call(link->reports);
                }
            },
            Qt::QueuedConnection);
    }

    void create(const QUrl& source) {
        player = new QMediaPlayer(this);
        // Without a device the backend fails the whole pipeline on an audio sink.
        if (!QMediaDevices::audioOutputs().isEmpty()) {
            audio = new QAudioOutput(player);
            player->setAudioOutput(audio);
        }
        // The sink moves before the player adopts it: the backend gives the
        // sink's pictures to the thread the sink lives on at that moment.
        sink = new QVideoSink;
        sink->moveToThread(QCoreApplication::instance()->thread());
        player->setVideoSink(sink);

        QObject::connect(player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::LoadedMedia) {
                const bool hasVideo = player->hasVideo();
                double rate = player->metaData().value(QMediaMetaData::VideoFrameRate).toDouble();
                if (!(rate > 0.0 && rate < 1000.0)) {
                    rate = 0.0;
                }
                report([hasVideo, rate](const Reports& reports) { reports.loaded(hasVideo, rate); });
            }
            report([status](const Reports& reports) { reports.mediaStatusChanged(status); });
        });
        QObject::connect(player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
            report([state](const Reports& reports) { reports.playbackStateChanged(state); });
        });
        QObject::connect(player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString&) {
            if (error != QMediaPlayer::NoError) {
                report([](const Reports& reports) { reports.failed(); });
            }
        });
        QObject::connect(player, &QMediaPlayer::durationChanged, this, [this](qint64 milliseconds) {
            report([milliseconds](const Reports& reports) { reports.durationChanged(milliseconds); });
        });
        QObject::connect(player, &QMediaPlayer::positionChanged, this, [this](qint64 milliseconds) {
            report([milliseconds](const Reports& reports) { reports.positionChanged(milliseconds); });
        });

        // Listening starts on the main thread, before any picture can come:
        // the first one follows the first pause, which the owner sends only
        // after it has heard that the media loaded, posted after this.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [link = link, sink = sink] {
                QObject::connect(sink, &QVideoSink::videoFrameChanged, sink, [link](const QVideoFrame& frame) {
                    if (link->alive) {
                        link->reports.frameArrived(frame);
                    }
                });
            },
            Qt::QueuedConnection);

        // From here on the exit path waits for this thread, and it must run
        // before the backend's own process-wide objects, made just now, go.
        static std::once_flag exitHook;
        std::call_once(exitHook, [] { std::atexit(waitAtExit); });

        player->setSource(source);
    }

    void seek(qint64 milliseconds) {
        // Qt ignores a seek to the millisecond where it stands, yet only a
        // seek brings the picture; one millisecond off lies in the same frame.
        if (player->position() == milliseconds) {
            milliseconds += milliseconds > 0 ? -1 : 1;
        }
        player->setPosition(milliseconds);
        if (player->playbackState() == QMediaPlayer::StoppedState) {
            // Stopped at the end, the backend shows empty pictures; pausing
            // brings back the picture where it now stands.
            player->pause();
        }
        report([](const Reports& reports) { reports.seekTaken(); });
    }

    void tearDown() {
        // Freeing the pipeline waits for the pictures' thread, so it happens
        // here; the sink goes afterwards, on its own thread.
        player->disconnect(this);
        delete player;
        player = nullptr;
        if (sink) {
            sink->deleteLater();
        }
        link.reset();
        deleteLater();
        QThread::currentThread()->quit();
    }
};

QtPlayerThread::QtPlayerThread(QUrl source, Reports reports) : m_link(std::make_shared<Link>()) {
    static std::once_flag postRoutine;
    std::call_once(postRoutine, [] { qAddPostRoutine(waitAtExit); });

    m_link->reports = std::move(reports);
    m_link->thread = new QThread;
    m_link->thread->setObjectName(QStringLiteral("player"));
    m_link->backend = new Backend;
    m_link->backend->link = m_link;
    m_link->backend->moveToThread(m_link->thread);
    m_link->thread->start();
    post([source = std::move(source)](Backend& backend) { backend.create(source); });
}

QtPlayerThread::~QtPlayerThread() {
    m_link->alive = false;
    QThread* const thread = m_link->thread;
    retiredThreads().push_back(thread);
    QObject::connect(thread, &QThread::finished, thread, [thread] {
        std::vector<QThread*>& threads = retiredThreads();
        threads.erase(std::remove(threads.begin(), threads.end(), thread), threads.end());
        thread->deleteLater();
    });
    post([](Backend& backend) { backend.tearDown(); });
}

void QtPlayerThread::pause() {
    post([](Backend& backend) { backend.player->pause(); });
}

void QtPlayerThread::play() {
    post([](Backend& backend) { backend.player->play(); });
}

void QtPlayerThread::seek(qint64 milliseconds) {
    post([milliseconds](Backend& backend) { backend.seek(milliseconds); });
}

void QtPlayerThread::post(std::function<void(Backend&)> command) {
    Backend* const backend = m_link->backend;
    QMetaObject::invokeMethod(
        backend, [backend, command = std::move(command)] { command(*backend); }, Qt::QueuedConnection);
}

void QtPlayerThread::waitForRetiredThreads() {
    const std::vector<QThread*> threads = std::exchange(retiredThreads(), {});
    for (QThread* thread : threads) {
        thread->wait(QDeadlineTimer(kRetiredThreadWaitMilliseconds));
    }
    // The sinks that the ended players gave back to this thread.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QThread* thread : threads) {
        // A thread that did not end is left to the process's end.
        if (thread->isFinished()) {
            delete thread;
        }
    }
}

} // namespace lumra
