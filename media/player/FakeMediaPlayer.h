#pragma once

#include "player/MediaPlayer.h"

#include <functional>
#include <optional>
#include <vector>

namespace lumra::testing {

// A player for tests of the code that drives one: it records what it is
// asked, and the test sets its state and moves its playback by hand.
class FakeMediaPlayer final : public MediaPlayer {
public:
    struct Seek {
        MediaTime time;
        MediaTime toleranceBefore;
        MediaTime toleranceAfter;
        bool operator==(const Seek&) const = default;
    };

    FakeMediaPlayer();

    MediaPlayerStatus status() const override;
    bool isReadyForDisplay() const override { return m_readyForDisplay; }
    MediaTimeControlStatus timeControlStatus() const override { return m_timeControlStatus; }
    double rate() const override;
    MediaTime currentTime() const override { return m_currentTime; }
    std::optional<MediaTime> duration() const override { return m_duration; }
    void play() override;
    void pause() override;
    // Recorded, and the current time moves there at once.
    void seek(MediaTime time, MediaTime toleranceBefore, MediaTime toleranceAfter) override;
    void cancelPendingSeeks() override { ++m_cancelledSeeks; }
    void setForwardPlaybackEndTime(std::optional<MediaTime> time) override { m_forwardEnd = time; }
    std::optional<MediaTime> forwardPlaybackEndTime() const override { return m_forwardEnd; }
    void setReversePlaybackEndTime(std::optional<MediaTime> time) override { m_reverseEnd = time; }
    std::optional<MediaTime> reversePlaybackEndTime() const override { return m_reverseEnd; }
    QVideoFrame videoFrame() const override { return m_frame; }

    // Scripting.
    // Reports the change to the observers when it is one.
    void setStatus(MediaPlayerStatus status);
    // When set, status() asks it on every read (a status that changes with a
    // clock, for instance).
    void setStatusSource(std::function<MediaPlayerStatus()> source) { m_statusSource = std::move(source); }
    void setReadyForDisplay(bool ready) { m_readyForDisplay = ready; }
    void setDuration(std::optional<MediaTime> duration) { m_duration = duration; }
    // Reports the change to the observers when it is one.
    void setTimeControlStatus(MediaTimeControlStatus status);
    // Makes `frame` the one shown, and reports it.
    void showFrame(const QVideoFrame& frame);
    // Plays on to `time` (not past the forward end, where it pauses), with
    // the periodic reports that playback would make on the way.
    void advance(MediaTime time);

    // Records.
    const std::vector<Seek>& seeks() const { return m_seeks; }
    int playCount() const { return m_plays; }
    int pauseCount() const { return m_pauses; }
    int cancelledSeekCount() const { return m_cancelledSeeks; }

private:
    MediaPlayerStatus m_status = MediaPlayerStatus::Unknown;
    std::function<MediaPlayerStatus()> m_statusSource;
    bool m_readyForDisplay = false;
    MediaTimeControlStatus m_timeControlStatus = MediaTimeControlStatus::Paused;
    MediaTime m_currentTime{0, MediaTime::kPreferredTimescale};
    std::optional<MediaTime> m_duration;
    std::optional<MediaTime> m_forwardEnd;
    std::optional<MediaTime> m_reverseEnd;
    QVideoFrame m_frame;
    std::vector<Seek> m_seeks;
    int m_plays = 0;
    int m_pauses = 0;
    int m_cancelledSeeks = 0;
};

} // namespace lumra::testing
