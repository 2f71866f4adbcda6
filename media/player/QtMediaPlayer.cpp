#include "player/QtMediaPlayer.h"

#include "assets/MediaAsset.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaMetaData>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <utility>

namespace lumra {

namespace {

constexpr int kDefaultTickMilliseconds = 50;

QUrl sourceURL(const std::string& url) {
    if (!url.empty() && url.front() == '/') {
        return QUrl::fromLocalFile(QString::fromStdString(url));
    }
    return QUrl(QString::fromStdString(url));
}

MediaTime fromMilliseconds(qint64 milliseconds) {
    return MediaTime{milliseconds, 1000};
}

// Rounds numerator / denominator (both positive) to the nearest integer.
qint64 roundedQuotient(__int128 numerator, __int128 denominator) {
    return static_cast<qint64>((2 * numerator + denominator) / (2 * denominator));
}

} // namespace

QtMediaPlayer::QtMediaPlayer(std::shared_ptr<MediaAsset> asset)
    : m_asset(std::move(asset)), m_player(std::make_unique<QMediaPlayer>()) {
    m_sink = new QVideoSink(m_player.get());
    m_player->setVideoSink(m_sink);
    // Without a device the backend fails the whole pipeline on an audio sink.
    if (!QMediaDevices::audioOutputs().isEmpty()) {
        m_audio = new QAudioOutput(m_player.get());
        m_player->setAudioOutput(m_audio);
    }
    m_ticker = new QTimer(m_player.get());
    m_ticker->setInterval(kDefaultTickMilliseconds);

    QObject::connect(m_player.get(), &QMediaPlayer::mediaStatusChanged, m_player.get(),
                     [this](QMediaPlayer::MediaStatus status) { mediaStatusChanged(status); });
    QObject::connect(m_player.get(), &QMediaPlayer::errorOccurred, m_player.get(),
                     [this](QMediaPlayer::Error error, const QString&) {
                         if (error != QMediaPlayer::NoError) {
                             failed();
                         }
                     });
    QObject::connect(m_player.get(), &QMediaPlayer::playbackStateChanged, m_player.get(),
                     [this](QMediaPlayer::PlaybackState) { updateTimeControlStatus(); });
    QObject::connect(m_sink, &QVideoSink::videoFrameChanged, m_player.get(),
                     [this](const QVideoFrame& frame) { frameArrived(frame); });
    QObject::connect(m_ticker, &QTimer::timeout, m_player.get(), [this] { tick(); });

    learnFrameDuration();
    if (m_asset) {
        m_player->setSource(sourceURL(m_asset->url()));
    } else {
        m_status = MediaPlayerStatus::Failed;
    }
}

QtMediaPlayer::~QtMediaPlayer() {
    // Stopping the backend emits signals; nothing of this object may hear them.
    m_ticker->stop();
    m_sink->disconnect();
    m_player->disconnect();
    m_player->stop();
}

MediaTime QtMediaPlayer::currentTime() const {
    if (m_heldTime && (m_reported == MediaTimeControlStatus::Paused || m_phase != Phase::Ready)) {
        return *m_heldTime;
    }
    return fromMilliseconds(m_player->position());
}

std::optional<MediaTime> QtMediaPlayer::duration() const {
    if (m_player->duration() > 0) {
        return fromMilliseconds(m_player->duration());
    }
    if (m_asset) {
        if (const auto properties = m_asset->loadedProperties(); properties && properties->duration) {
            return MediaTime::fromSeconds(*properties->duration);
        }
    }
    return std::nullopt;
}

void QtMediaPlayer::play() {
    m_wantsPlay = true;
    if (m_phase == Phase::Ready) {
        if (m_player->playbackState() == QMediaPlayer::StoppedState) {
            // The backend stopped at the end of the media and must start again
            // before it honours a position.
            m_pendingSeek = m_heldTime;
            startPreroll();
        } else {
            m_heldTime.reset();
            m_player->play();
        }
    }
    updateTimeControlStatus();
    reportTime(currentTime(), TimeReport::Jump);
}

void QtMediaPlayer::pause() {
    const bool wasPlaying = m_wantsPlay;
    m_wantsPlay = false;
    if (m_phase == Phase::Ready && m_player->playbackState() == QMediaPlayer::PlayingState) {
        m_player->pause();
        m_heldTime = fromMilliseconds(m_player->position());
    }
    updateTimeControlStatus();
    if (wasPlaying) {
        reportTime(currentTime(), TimeReport::Jump);
    }
}

void QtMediaPlayer::seek(MediaTime time, MediaTime, MediaTime) {
    // The backend seeks accurately; aiming at the frame's middle makes every
    // tolerance, zero included, hold.
    m_heldTime = time;
    if (m_phase != Phase::Ready) {
        m_pendingSeek = time;
        return;
    }
    if (m_player->playbackState() == QMediaPlayer::StoppedState) {
        m_pendingSeek = time;
        startPreroll();
        return;
    }
    m_pendingSeek.reset();
    m_player->setPosition(positionFor(time));
    reportTime(time, TimeReport::Jump);
}

void QtMediaPlayer::periodicObserversChanged() {
    const std::optional<MediaTime> shortest = shortestObservedInterval();
    const int milliseconds =
        shortest ? static_cast<int>(std::clamp<qint64>(roundedQuotient(static_cast<__int128>(shortest->value) * 1000,
                                                                       shortest->timescale),
                                                       10, 1000))
                 : kDefaultTickMilliseconds;
    m_ticker->setInterval(milliseconds);
}

void QtMediaPlayer::mediaStatusChanged(QMediaPlayer::MediaStatus status) {
    switch (status) {
    case QMediaPlayer::InvalidMedia:
        failed();
        return;
    case QMediaPlayer::LoadedMedia:
        if (m_phase == Phase::Loading) {
            learnFrameDuration();
            startPreroll();
        }
        break;
    case QMediaPlayer::EndOfMedia:
        if (m_phase == Phase::Prerolling) {
            prerolled();  // media without pictures
        } else {
            m_wantsPlay = false;
            m_heldTime = duration();
            reportTime(currentTime(), TimeReport::Jump);
        }
        break;
    default:
        break;
    }
    updateTimeControlStatus();
}

void QtMediaPlayer::failed() {
    m_status = MediaPlayerStatus::Failed;
    m_wantsPlay = false;
    updateTimeControlStatus();
}

void QtMediaPlayer::frameArrived(const QVideoFrame& frame) {
    if (!frame.isValid()) {
        return;
    }
    m_readyForDisplay = true;
    if (m_phase == Phase::Prerolling && !m_prerollEnding) {
        // Pausing inside the frame's own signal breaks the backend's pipeline;
        // the next turn of the event loop is safe.
        m_prerollEnding = true;
        QTimer::singleShot(0, m_player.get(), [this] { prerolled(); });
        return;
    }
    stopAtForwardEnd();
}

void QtMediaPlayer::startPreroll() {
    m_phase = Phase::Prerolling;
    m_prerollEnding = false;
    if (m_audio) {
        m_audio->setMuted(true);
    }
    m_player->play();
}

void QtMediaPlayer::prerolled() {
    if (m_phase != Phase::Prerolling) {
        return;
    }
    m_phase = Phase::Ready;
    m_status = MediaPlayerStatus::ReadyToPlay;
    if (!m_wantsPlay) {
        m_player->pause();
    }
    if (m_audio) {
        m_audio->setMuted(false);
    }
    const MediaTime target = m_pendingSeek.value_or(m_heldTime.value_or(MediaTime{0, 1}));
    m_pendingSeek.reset();
    m_player->setPosition(positionFor(target));
    m_heldTime = target;
    updateTimeControlStatus();
    reportTime(target, TimeReport::Jump);
}

void QtMediaPlayer::tick() {
    if (m_reported == MediaTimeControlStatus::Paused) {
        return;
    }
    if (m_reported == MediaTimeControlStatus::Playing) {
        m_heldTime.reset();
    }
    stopAtForwardEnd();
    if (m_reported != MediaTimeControlStatus::Paused) {
        reportTime(currentTime(), TimeReport::Tick);
    }
}

void QtMediaPlayer::stopAtForwardEnd() {
    if (!m_forwardEnd || m_phase != Phase::Ready || m_player->playbackState() != QMediaPlayer::PlayingState) {
        return;
    }
    const MediaTime end = *m_forwardEnd;
    const qint64 endPosition = roundedQuotient(static_cast<__int128>(end.value) * 1000, end.timescale);
    const qint64 halfFrame =
        m_frameDuration ? roundedQuotient(static_cast<__int128>(m_frameDuration->value) * 1000,
                                          2 * static_cast<__int128>(m_frameDuration->timescale))
                        : 0;
    if (m_player->position() + halfFrame < endPosition) {
        return;
    }
    m_wantsPlay = false;
    m_player->pause();
    // Show the range's last frame, the one just before the end.
    m_player->setPosition(positionFor(MediaTime{end.value - 1, end.timescale}));
    m_heldTime = end;
    updateTimeControlStatus();
    reportTime(end, TimeReport::Jump);
}

void QtMediaPlayer::updateTimeControlStatus() {
    MediaTimeControlStatus status = MediaTimeControlStatus::Paused;
    if (m_wantsPlay && m_status != MediaPlayerStatus::Failed) {
        const QMediaPlayer::MediaStatus media = m_player->mediaStatus();
        const bool flowing = media == QMediaPlayer::BufferedMedia || media == QMediaPlayer::LoadedMedia;
        status = m_phase == Phase::Ready && m_player->playbackState() == QMediaPlayer::PlayingState && flowing
                     ? MediaTimeControlStatus::Playing
                     : MediaTimeControlStatus::WaitingToPlay;
    }
    if (status == m_reported) {
        return;
    }
    m_reported = status;
    if (status == MediaTimeControlStatus::Paused) {
        m_ticker->stop();
    } else if (!m_ticker->isActive()) {
        m_ticker->start();
    }
    reportTimeControlStatus(status);
}

void QtMediaPlayer::learnFrameDuration() {
    if (m_frameDuration) {
        return;
    }
    if (m_asset) {
        if (const auto properties = m_asset->loadedProperties()) {
            if (const auto track = properties->firstDecodableVideoTrack()) {
                m_frameDuration = track->frameDuration();
            }
        }
    }
    if (!m_frameDuration) {
        const double rate = m_player->metaData().value(QMediaMetaData::VideoFrameRate).toDouble();
        if (rate > 0.0 && rate < 1000.0) {
            m_frameDuration = MediaTime::fromSeconds(1.0 / rate);
        }
    }
}

qint64 QtMediaPlayer::positionFor(MediaTime time) const {
    if (time.timescale <= 0 || time.value <= 0) {
        time = MediaTime{0, 1};
    }
    if (!m_frameDuration || m_frameDuration->value <= 0) {
        return roundedQuotient(static_cast<__int128>(time.value) * 1000, time.timescale);
    }
    const MediaTime frame = *m_frameDuration;
    const __int128 index =
        static_cast<__int128>(time.value) * frame.timescale / (static_cast<__int128>(frame.value) * time.timescale);
    // (index + 1/2) frames, in milliseconds.
    return roundedQuotient((2 * index + 1) * frame.value * 1000, 2 * static_cast<__int128>(frame.timescale));
}

} // namespace lumra
