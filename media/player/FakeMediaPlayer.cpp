/*
 * Holds a test player's state in plain members; the scripting methods change it and call the base
 * class's report methods, so observers registered on MediaPlayer hear the same notifications a
 * real player would send.
 */
#include "player/FakeMediaPlayer.h"

#include <algorithm>

namespace lumra::testing {

FakeMediaPlayer::FakeMediaPlayer() = default;

MediaPlayerStatus FakeMediaPlayer::status() const {
    // A status source overrides m_status for reads, while setStatus still compares against
    // m_status.
    return m_statusSource ? m_statusSource() : m_status;
}

void FakeMediaPlayer::setStatus(MediaPlayerStatus status) {
    if (status == m_status) {
        return;
    }
    m_status = status;
    reportStatus(status);
}

double FakeMediaPlayer::rate() const {
    return m_timeControlStatus == MediaTimeControlStatus::Paused ? 0.0 : 1.0;
}

void FakeMediaPlayer::play() {
    ++m_plays;
    setTimeControlStatus(MediaTimeControlStatus::Playing);
    // Reported as a jump even when already playing, so each periodic observer hears the current
    // time.
    reportTime(m_currentTime, TimeReport::Jump);
}

void FakeMediaPlayer::pause() {
    ++m_pauses;
    const bool wasPlaying = m_timeControlStatus != MediaTimeControlStatus::Paused;
    setTimeControlStatus(MediaTimeControlStatus::Paused);
    if (wasPlaying) {
        reportTime(m_currentTime, TimeReport::Jump);
    }
}

void FakeMediaPlayer::seek(MediaTime time, MediaTime toleranceBefore, MediaTime toleranceAfter) {
    m_seeks.push_back(Seek{time, toleranceBefore, toleranceAfter});
    m_currentTime = time;
    reportTime(time, TimeReport::Jump);
}

void FakeMediaPlayer::setTimeControlStatus(MediaTimeControlStatus status) {
    if (status == m_timeControlStatus) {
        return;
    }
    m_timeControlStatus = status;
    reportTimeControlStatus(status);
}

void FakeMediaPlayer::showFrame(const QVideoFrame& frame) {
    m_frame = frame;
    reportVideoFrame(frame);
}

void FakeMediaPlayer::advance(MediaTime time) {
    if (m_timeControlStatus != MediaTimeControlStatus::Playing) {
        return;
    }
    // The forward end wins over the duration; with neither, playback never stops on its own.
    const std::optional<MediaTime> end = m_forwardEnd ? m_forwardEnd : m_duration;
    const bool reachesEnd = end && time >= *end;
    const MediaTime target = reachesEnd ? *end : time;
    // Steps of the shortest observed interval, so that every observer sees
    // each multiple it would see in real playback.
    if (const std::optional<MediaTime> step = shortestObservedInterval()) {
        MediaTime next = m_currentTime;
        for (;;) {
            const double seconds = next.seconds() + step->seconds();
            // Each step goes through seconds on the larger timescale: from 0 with a 1/20 s step
            // toward 0.12 s, 0.05 and 0.1 are reported, 0.15 ends the loop, and 0.12 itself is
            // then reported.
            next = MediaTime::fromSeconds(seconds, std::max(step->timescale, target.timescale));
            if (next >= target) {
                break;
            }
            m_currentTime = next;
            reportTime(next, TimeReport::Tick);
        }
    }
    m_currentTime = target;
    reportTime(target, TimeReport::Tick);
    if (reachesEnd) {
        setTimeControlStatus(MediaTimeControlStatus::Paused);
        // A jump reaches every periodic observer, even one that just saw this slot as a tick.
        reportTime(target, TimeReport::Jump);
    }
}

} // namespace lumra::testing
