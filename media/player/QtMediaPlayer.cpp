#include "player/QtMediaPlayer.h"

#include "assets/MediaAsset.h"
#include "player/impl/QtPlayerThread.h"

#include <QTimer>
#include <QUrl>
#include <QVideoFrame>

#include <algorithm>
#include <utility>

namespace lumra {

namespace {

constexpr int kDefaultTickMilliseconds = 50;
// How long a paused seek waits for the backend's picture before the player
// draws it itself: a paused seek's picture takes a few milliseconds on an
// idle machine. One that comes later does no harm, being the same picture.
constexpr int kStillWaitMilliseconds = 250;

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

// numerator / denominator rounded down; the denominator is positive.
__int128 flooredQuotient(__int128 numerator, __int128 denominator) {
    __int128 quotient = numerator / denominator;
    if (numerator % denominator != 0 && numerator < 0) {
        --quotient;
    }
    return quotient;
}

} // namespace

QtMediaPlayer::QtMediaPlayer(std::shared_ptr<MediaAsset> asset)
    : m_asset(std::move(asset)), m_ticker(std::make_unique<QTimer>()), m_stillWait(std::make_unique<QTimer>()) {
    m_ticker->setInterval(kDefaultTickMilliseconds);
    QObject::connect(m_ticker.get(), &QTimer::timeout, m_ticker.get(), [this] { tick(); });
    m_stillWait->setSingleShot(true);
    m_stillWait->setInterval(kStillWaitMilliseconds);
    QObject::connect(m_stillWait.get(), &QTimer::timeout, m_stillWait.get(), [this] { drawAwaitedPicture(); });
    learnFrameDuration();
    if (!m_asset) {
        m_status = MediaPlayerStatus::Failed;
        return;
    }
    QtPlayerThread::Reports reports;
    reports.loaded = [this](bool hasVideo, double frameRate) { loaded(hasVideo, frameRate); };
    reports.mediaStatusChanged = [this](QMediaPlayer::MediaStatus status, quint64 moves) {
        mediaStatusChanged(status, moves);
    };
    reports.playbackStateChanged = [this](QMediaPlayer::PlaybackState state) { playbackStateChanged(state); };
    reports.failed = [this] { failed(); };
    reports.durationChanged = [this](qint64 milliseconds) { m_durationMilliseconds = milliseconds; };
    reports.positionChanged = [this](qint64 milliseconds, quint64 picturesHanded) {
        m_reportedPosition = milliseconds;
        m_picturesHandedThen = picturesHanded;
    };
    reports.frameArrived = [this](const QVideoFrame& frame, quint64 seek) { frameArrived(frame, seek); };
    reports.seekTaken = [this] { seekTaken(); };
    reports.stillDrawn = [this](const QVideoFrame& frame, MediaTime time) { stillDrawn(frame, time); };
    reports.stillPrepared = [this](const QVideoFrame& frame, MediaTime time) { stillPrepared(frame, time); };
    m_backend = std::make_unique<QtPlayerThread>(sourceURL(m_asset->url()), m_asset, std::move(reports));
}

QtMediaPlayer::~QtMediaPlayer() {
    m_ticker->stop();
    m_stillWait->stop();
    m_backend.reset();
}

void QtMediaPlayer::startBackend() {
    QtPlayerThread::startBackend();
}

bool QtMediaPlayer::hasBackendStarted() {
    return QtPlayerThread::hasBackendStarted();
}

MediaTime QtMediaPlayer::currentTime() const {
    if (m_phase == Phase::Ready && m_wantsPlay && m_playedTime) {
        return *m_playedTime;
    }
    return m_heldTime.value_or(MediaTime{0, 1});
}

std::optional<MediaTime> QtMediaPlayer::duration() const {
    if (m_durationMilliseconds && *m_durationMilliseconds > 0) {
        return fromMilliseconds(*m_durationMilliseconds);
    }
    if (m_asset) {
        if (const auto properties = m_asset->loadedProperties(); properties && properties->duration) {
            return MediaTime::fromSeconds(*properties->duration);
        }
    }
    return std::nullopt;
}

void QtMediaPlayer::play() {
    if (!m_wantsPlay) {
        // A run that starts at or past the end stops on its first picture.
        m_runUnderWay = m_forwardEnd && currentTime() >= *m_forwardEnd;
        // Its pictures are those of the seek it starts from: the one to
        // come, or the last one made.
        if (m_queuedSeek || m_backendStopped) {
            m_picturesWaitForSeek = true;
        } else {
            m_staleBefore = m_seeksSent;
        }
        m_playedSinceSeek = true;
        m_runStepped = false;
    }
    m_wantsPlay = true;
    m_playedTime.reset();
    m_seekTarget.reset();
    sync();
    updateTimeControlStatus();
    reportTime(currentTime(), TimeReport::Jump);
}

void QtMediaPlayer::pause() {
    if (!m_wantsPlay) {
        return;
    }
    // It rests on the picture on screen, the run's last one, or where the
    // run was to start before its first: what is seen is where it stands.
    const MediaTime frame = m_playedTime.value_or(frameStart(currentTime()));
    const std::optional<MediaTime> last = lastFrameBeforeForwardEnd();
    if (last && frame >= *last) {
        // Its last frame is as good as the end: Play starts again from the start.
        restOn(*last, *m_forwardEnd);
    } else {
        restOn(frame, frame);
    }
}

void QtMediaPlayer::seek(MediaTime time, MediaTime, MediaTime) {
    // Every tolerance, zero included, holds: the backend seeks to the exact
    // picture, and the position aims at its middle.
    m_heldTime = time;
    m_holdsTime = true;
    m_seekTarget = time;
    m_playedTime.reset();
    if (m_phase == Phase::Ready && !m_wantsPlay && !m_backendStopped && m_backendPosition == positionFor(time)) {
        // Already there, or on its way.
        cancelPendingSeeks();
    } else {
        m_queuedSeek = time;
        // Pictures of playback that come late are not shown after it.
        m_picturesWaitForSeek = m_picturesWaitForSeek || m_playedSinceSeek;
        sync();
    }
    m_playedSinceSeek = false;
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

void QtMediaPlayer::loaded(bool hasVideo, double frameRate) {
    m_hasVideo = hasVideo;
    if (!m_frameDuration && frameRate > 0.0) {
        m_frameDuration = MediaTime::fromSeconds(1.0 / frameRate);
    }
}

void QtMediaPlayer::mediaStatusChanged(QMediaPlayer::MediaStatus status, quint64 moves) {
    m_mediaStatus = status;
    switch (status) {
    case QMediaPlayer::InvalidMedia:
        failed();
        return;
    case QMediaPlayer::LoadedMedia:
        if (m_phase == Phase::Loading) {
            learnFrameDuration();
            // Pausing makes the backend show its first picture, without a
            // sound; its timestamp places every later one.
            m_phase = Phase::Opening;
            m_backend->pause();
            if (!m_hasVideo) {
                opened(QVideoFrame());
            }
        }
        break;
    case QMediaPlayer::EndOfMedia:
        reachedEndOfMedia(moves);
        break;
    default:
        break;
    }
    updateTimeControlStatus();
}

void QtMediaPlayer::playbackStateChanged(QMediaPlayer::PlaybackState state) {
    m_playbackState = state;
    updateTimeControlStatus();
}

void QtMediaPlayer::failed() {
    if (m_status == MediaPlayerStatus::Failed) {
        return;
    }
    m_status = MediaPlayerStatus::Failed;
    m_wantsPlay = false;
    m_stillWait->stop();
    updateTimeControlStatus();
    reportStatus(m_status);
}

void QtMediaPlayer::cancelPendingSeeks() {
    m_queuedSeek.reset();
    if (m_phase == Phase::Ready) {
        stopWaitingForSeek();
    }
}

void QtMediaPlayer::stopWaitingForSeek() {
    if (m_picturesWaitForSeek) {
        // The seek waited for will not be sent: the last one sent counts,
        // unless it was the first step of a run that has ended since, which
        // no seek asked for.
        m_picturesWaitForSeek = false;
        m_staleBefore = m_seeksSent == m_stepSeek && !m_wantsPlay ? m_seeksSent + 1 : m_seeksSent;
    }
}

void QtMediaPlayer::frameArrived(const QVideoFrame& frame, quint64 seek) {
    ++m_picturesArrived;
    if (!frame.isValid() || m_status == MediaPlayerStatus::Failed) {
        return;
    }
    if (m_phase == Phase::Opening) {
        opened(frame);
        return;
    }
    if (m_phase != Phase::Ready || m_picturesWaitForSeek || seek < m_staleBefore || seek < m_shownSeek ||
        (!m_wantsPlay && seek <= m_overdueSeek && seek < m_seeksSent)) {
        // A picture of an earlier seek, or of playback before it; or one
        // that comes after a picture of a later seek, which a still drawn
        // while the backend's own was on its way can be: what shows never
        // goes back to an earlier seek. Nor, while paused, does an overdue
        // picture of a seek that a later one has replaced.
        return;
    }
    const std::optional<MediaTime> time = frameTime(frame);
    // The last seek's own picture may come before the backend reports the
    // seek taken.
    const bool awaited = time && time == m_awaitedPicture && seek == m_seeksSent && !m_queuedSeek;
    if (awaited) {
        m_awaitedPicture.reset();
        m_stillWait->stop();
    }
    take(frame, time, seek);
    if (awaited) {
        // Playback waited for this picture.
        sync();
        updateTimeControlStatus();
    }
}

void QtMediaPlayer::take(const QVideoFrame& frame, std::optional<MediaTime> time, quint64 seek) {
    const bool pastEnd = time && m_forwardEnd && *time >= *m_forwardEnd;
    if (m_wantsPlay && !pastEnd) {
        m_runUnderWay = true;
    }
    if (pastEnd) {
        // Playback reached the end: this picture and any that follow it
        // before the backend pauses stay unseen. Only a seek past the end
        // shows one there.
        const bool sought = !m_wantsPlay && m_seekTarget && *m_seekTarget >= *m_forwardEnd;
        if (!sought) {
            // Those that an earlier run reached before its stop took effect
            // come before any picture of this run, and do not stop it.
            if (m_wantsPlay && m_runUnderWay) {
                stopAtForwardEnd();
            }
            return;
        }
    }
    if (time && m_frame.isValid() && time == m_shownTime) {
        // The picture on screen again: the backend shows the paused picture
        // once more as playback starts, and a seek's picture may come after
        // playback already showed that frame.
        return;
    }
    show(frame, time, seek);
}

void QtMediaPlayer::opened(const QVideoFrame& first) {
    m_phase = Phase::Ready;
    m_status = MediaPlayerStatus::ReadyToPlay;
    const MediaTime target = m_queuedSeek.value_or(m_heldTime.value_or(MediaTime{0, 1}));
    m_queuedSeek.reset();
    m_heldTime = target;
    m_holdsTime = true;
    if (first.isValid()) {
        m_origin = first.startTime() >= 0 ? first.startTime() : 0;
        m_backendPosition = positionFor(MediaTime{0, 1});
        // The first picture is the one to show only when the target lies in it.
        if (positionFor(target) == *m_backendPosition) {
            show(first, MediaTime{0, 1}, m_seeksSent);
        } else {
            m_queuedSeek = target;
            // The backend may have asked for its first picture again, and
            // that one may still come: only the target's own shows.
            m_picturesWaitForSeek = true;
        }
    }
    if (!m_queuedSeek) {
        stopWaitingForSeek();
    }
    sync();
    updateTimeControlStatus();
    reportTime(target, TimeReport::Jump);
    reportStatus(m_status);
}

void QtMediaPlayer::show(const QVideoFrame& frame, std::optional<MediaTime> time, quint64 seek) {
    m_frame = frame;
    m_shownSeek = std::max(m_shownSeek, seek);
    m_shownTime = time;
    m_readyForDisplay = true;
    if (time && !m_wantsPlay && !m_holdsTime) {
        // A picture that playback delivered just before the pause took.
        m_heldTime = time;
    }
    reportVideoFrame(frame);
    if (time && m_wantsPlay) {
        // Playback's time is the picture's: observers follow what is seen,
        // every picture of it, so that a frame step goes on from the one
        // on screen whatever their interval.
        m_playedTime = time;
        reportTime(*time, TimeReport::Jump);
    }
}

void QtMediaPlayer::seekTaken() {
    m_seekInFlight = false;
    sync();
    updateTimeControlStatus();
    if (m_awaitedPicture && !m_seekInFlight && m_stillAsked != m_awaitedPicture) {
        m_stillWait->start();
    }
}

void QtMediaPlayer::drawAwaitedPicture() {
    if (m_awaitedPicture && !m_seekInFlight && !m_queuedSeek) {
        askForStill();
    }
}

void QtMediaPlayer::askForStill() {
    m_stillAsked = m_awaitedPicture;
    m_overdueSeek = m_seeksSent;
    m_backend->drawStill(*m_awaitedPicture);
}

void QtMediaPlayer::stillDrawn(const QVideoFrame& frame, MediaTime time) {
    // Only for the last seek sent, while its picture has not come; the seek
    // may still be with the backend.
    if (m_status == MediaPlayerStatus::Failed || m_awaitedPicture != time || m_queuedSeek) {
        return;
    }
    m_awaitedPicture.reset();
    m_stillAsked.reset();
    if (frame.isValid() && (!m_frame.isValid() || m_shownTime != time)) {
        show(frame, time, m_seeksSent);
    }
    sync();
    updateTimeControlStatus();
}

void QtMediaPlayer::stillPrepared(const QVideoFrame& frame, MediaTime time) {
    if (m_status == MediaPlayerStatus::Failed) {
        return;
    }
    if (m_preparing == time) {
        m_preparing.reset();
    }
    // The range's end and the clip's, between which seeks go back and forth.
    constexpr size_t kKept = 2;
    std::erase_if(m_preparedStills, [time](const PreparedStill& still) { return still.time == time; });
    m_preparedStills.push_back(PreparedStill{time, frame});
    if (m_preparedStills.size() > kKept) {
        m_preparedStills.erase(m_preparedStills.begin());
    }
    sync();
    updateTimeControlStatus();
}

std::optional<QVideoFrame> QtMediaPlayer::preparedStill(MediaTime time) const {
    for (const PreparedStill& still : m_preparedStills) {
        if (still.time == time) {
            return still.frame;
        }
    }
    return std::nullopt;
}

void QtMediaPlayer::prepareRunsRest() {
    const std::optional<MediaTime> end = runsEnd();
    if (!m_hasVideo || !end) {
        return;
    }
    const MediaTime rest = frameStart(MediaTime{end->value - 1, end->timescale});
    if (m_preparing == rest || preparedStill(rest)) {
        return;
    }
    m_preparing = rest;
    m_backend->prepareStill(rest);
}

void QtMediaPlayer::sync() {
    if (m_phase != Phase::Ready || m_status == MediaPlayerStatus::Failed || !m_backend) {
        return;
    }
    prepareRunsRest();
    if (!m_wantsPlay && m_backendPlays) {
        m_backend->pause();
        m_backendPlays = false;
    }
    if (m_seekInFlight) {
        return;
    }
    if (m_wantsPlay && !m_backendPlays && (m_backendStopped || !m_backendPosition) && !m_queuedSeek) {
        // Playback starts where a seek put the backend: stopped at the end
        // of the media, it must be moved before it plays anyway.
        m_queuedSeek = m_heldTime.value_or(MediaTime{0, 1});
    }
    stepIntoRun();
    if (m_queuedSeek) {
        const qint64 position = positionFor(*m_queuedSeek);
        if (m_hasVideo) {
            m_awaitedPicture = frameStart(*m_queuedSeek);
        }
        const bool step = m_wantsPlay && m_stepTarget == m_queuedSeek;
        m_stepTarget.reset();
        m_stillAsked.reset();
        m_queuedSeek.reset();
        ++m_seeksSent;
        ++m_movesSent;
        if (step) {
            m_stepSeek = m_seeksSent;
        }
        if (m_picturesWaitForSeek) {
            m_picturesWaitForSeek = false;
            m_staleBefore = m_seeksSent;
        }
        m_backend->seek(position, m_seeksSent);
        m_seekInFlight = true;
        m_backendPosition = position;
        m_backendStopped = false;
        return;
    }
    // Playing before the seek's picture has come may lose it: the backend
    // drops a frame near the end of a stream when playback starts before its
    // picture is shown. Nor does it start before the picture it will rest on
    // is at hand.
    if (m_wantsPlay && !m_backendPlays && !m_awaitedPicture && !m_preparing) {
        m_backend->play(*m_backendPosition);
        ++m_movesSent;
        m_backendPlays = true;
        m_backendPosition.reset();
        // Positions reported before this play belong to earlier playback.
        m_reportedPosition.reset();
        m_picturesHandedThen.reset();
    }
}

void QtMediaPlayer::stepIntoRun() {
    if (!m_wantsPlay || m_backendPlays || m_runStepped || m_queuedSeek || m_awaitedPicture) {
        return;
    }
    m_runStepped = true;
    if (!m_hasVideo || !m_frameDuration || !m_shownTime) {
        return;
    }
    const MediaTime shown = frameStart(*m_shownTime);
    const MediaTime next{shown.value + m_frameDuration->value, shown.timescale};
    const std::optional<MediaTime> end = runsEnd();
    if (end && next >= *end) {
        // The run ends on the picture it starts from: its first picture
        // from the backend stops it, even when the one it starts from, shown
        // again, does not come first.
        m_runUnderWay = true;
        return;
    }
    m_queuedSeek = next;
    m_stepTarget = next;
    // Only that seek's picture is the run's.
    m_picturesWaitForSeek = true;
}

void QtMediaPlayer::tick() {
    if (m_reported == MediaTimeControlStatus::Paused) {
        return;
    }
    // When the pictures at the end never arrive (the backend dropped them
    // late), the backend's own clock tells that playback passed it; but only
    // once every picture handed over by then has been taken, as the clock
    // runs ahead of pictures that a busy main thread has yet to take.
    if (m_wantsPlay && m_runUnderWay && m_backendPlays && m_forwardEnd && m_frameDuration && m_reportedPosition &&
        m_picturesHandedThen && m_picturesArrived >= *m_picturesHandedThen) {
        const double past = m_forwardEnd->seconds() + m_frameDuration->seconds();
        if (static_cast<double>(*m_reportedPosition) / 1000.0 >= past) {
            stopAtForwardEnd();
            return;
        }
    }
    reportTime(currentTime(), TimeReport::Tick);
}

void QtMediaPlayer::stopAtForwardEnd() {
    stopAt(*m_forwardEnd);
}

void QtMediaPlayer::stopAt(MediaTime end) {
    // Rest on the last picture before the end, whichever came last.
    const MediaTime rest = frameStart(MediaTime{end.value - 1, end.timescale});
    if (m_shownTime != rest) {
        if (const std::optional<QVideoFrame> still = preparedStill(rest); still && still->isValid()) {
            // On screen before the rate drops, as a picture of the run.
            show(*still, rest, m_seeksSent);
        }
    }
    restOn(rest, end);
    if (m_awaitedPicture && !m_queuedSeek && m_shownTime != m_awaitedPicture) {
        // The run stopped short of that frame, whose picture the backend
        // then often never hands over (the last frames of a stream): it is
        // drawn at once rather than after the wait for the seek's own.
        askForStill();
    }
}

void QtMediaPlayer::restOn(MediaTime frame, MediaTime held) {
    // Observers that follow playback see it end on the frame it rests on,
    // whether or not its picture came while playing.
    reportTime(frame, TimeReport::Jump);
    m_wantsPlay = false;
    m_heldTime = held;
    m_holdsTime = true;
    if (!m_backendPlays && !m_backendStopped && m_backendPosition == positionFor(frame)) {
        // The backend has not played since it was sent there.
        cancelPendingSeeks();
    } else {
        // Pictures of this run that come late are not shown after it.
        m_picturesWaitForSeek = true;
        m_queuedSeek = frame;
    }
    sync();
    updateTimeControlStatus();
    reportTime(held, TimeReport::Jump);
}

std::optional<MediaTime> QtMediaPlayer::runsEnd() const {
    const std::optional<MediaTime> end = duration();
    return m_forwardEnd && (!end || *m_forwardEnd < *end) ? m_forwardEnd : end;
}

std::optional<MediaTime> QtMediaPlayer::lastFrameBeforeForwardEnd() const {
    if (!m_forwardEnd) {
        return std::nullopt;
    }
    return frameStart(MediaTime{m_forwardEnd->value - 1, m_forwardEnd->timescale});
}

void QtMediaPlayer::reachedEndOfMedia(quint64 moves) {
    if (m_phase != Phase::Ready || moves != m_movesSent) {
        // A seek or a play sent since moves the backend away from the end
        // (a play there moves it first): the news is of an earlier run.
        return;
    }
    m_backendStopped = true;
    m_backendPlays = false;
    m_backendPosition.reset();
    if (!m_wantsPlay) {
        return;
    }
    // Playback may pass the forward end, even reach the media's end, while
    // the pictures there come late or are dropped: it stops as at the end.
    if (const std::optional<MediaTime> stop = runsEnd()) {
        stopAt(*stop);
        return;
    }
    m_wantsPlay = false;
    updateTimeControlStatus();
    reportTime(currentTime(), TimeReport::Jump);
}

void QtMediaPlayer::updateTimeControlStatus() {
    MediaTimeControlStatus status = MediaTimeControlStatus::Paused;
    if (m_wantsPlay && m_status != MediaPlayerStatus::Failed) {
        const bool flowing = m_mediaStatus == QMediaPlayer::BufferedMedia || m_mediaStatus == QMediaPlayer::LoadedMedia;
        status = m_phase == Phase::Ready && m_backendPlays && m_playbackState == QMediaPlayer::PlayingState && flowing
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
    if (m_frameDuration || !m_asset) {
        return;
    }
    if (const auto properties = m_asset->loadedProperties()) {
        if (const auto track = properties->firstDecodableVideoTrack()) {
            m_frameDuration = track->frameDuration();
        }
    }
}

MediaTime QtMediaPlayer::frameStart(MediaTime time) const {
    if (!m_frameDuration || m_frameDuration->value <= 0 || m_frameDuration->timescale <= 0 || time.timescale <= 0) {
        return time;
    }
    const MediaTime frame = *m_frameDuration;
    const __int128 index = flooredQuotient(static_cast<__int128>(time.value) * frame.timescale,
                                           static_cast<__int128>(frame.value) * time.timescale);
    return MediaTime{static_cast<int64_t>(index * frame.value), frame.timescale};
}

std::optional<MediaTime> QtMediaPlayer::frameTime(const QVideoFrame& frame) const {
    if (!m_origin || frame.startTime() < 0) {
        return std::nullopt;
    }
    const __int128 microseconds = static_cast<__int128>(frame.startTime()) - *m_origin;
    if (!m_frameDuration || m_frameDuration->value <= 0 || m_frameDuration->timescale <= 0) {
        return MediaTime{static_cast<int64_t>(microseconds), 1'000'000};
    }
    // The frame whose start lies at most a tenth of a frame after the
    // timestamp: timestamps are whole microseconds, and the backend gives
    // the picture of a seek the seek's own time, inside the frame.
    const MediaTime frameLength = *m_frameDuration;
    const __int128 scale = static_cast<__int128>(frameLength.value) * 1'000'000;
    const __int128 index = flooredQuotient(10 * microseconds * frameLength.timescale + scale, 10 * scale);
    return MediaTime{static_cast<int64_t>(index * frameLength.value), frameLength.timescale};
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
