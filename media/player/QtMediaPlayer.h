#pragma once

#include "player/MediaPlayer.h"

#include <QMediaPlayer>

#include <memory>
#include <optional>

class QAudioOutput;
class QTimer;
class QVideoFrame;

namespace lumra {

class MediaAsset;

// The player on Qt Multimedia's default backend. That backend shows no
// picture and ignores seeks until playback has started once, so the player
// starts playing silently as soon as the media has loaded, pauses on the
// first frame and only then reports ready; seeks asked for before that are
// made afterwards. Positions stay exact rationals until the seek itself,
// which aims at the middle of the frame in milliseconds so that rounding
// cannot land on the frame before. Audio goes out only when the system has
// an output device. Lives and is used on the main thread.
class QtMediaPlayer final : public MediaPlayer {
public:
    // Starts loading the asset's stream at once. The frame duration comes
    // from the asset when it has been loaded, else from the stream's metadata.
    explicit QtMediaPlayer(std::shared_ptr<MediaAsset> asset);
    ~QtMediaPlayer() override;

    const std::shared_ptr<MediaAsset>& asset() const { return m_asset; }
    bool hasAudioOutput() const { return m_audio != nullptr; }

    MediaPlayerStatus status() const override { return m_status; }
    bool isReadyForDisplay() const override { return m_readyForDisplay; }
    MediaTimeControlStatus timeControlStatus() const override { return m_reported; }
    double rate() const override { return m_wantsPlay ? 1.0 : 0.0; }
    MediaTime currentTime() const override;
    std::optional<MediaTime> duration() const override;
    void play() override;
    void pause() override;
    void seek(MediaTime time, MediaTime toleranceBefore, MediaTime toleranceAfter) override;
    void cancelPendingSeeks() override { m_pendingSeek.reset(); }
    void setForwardPlaybackEndTime(std::optional<MediaTime> time) override { m_forwardEnd = time; }
    std::optional<MediaTime> forwardPlaybackEndTime() const override { return m_forwardEnd; }
    void setReversePlaybackEndTime(std::optional<MediaTime> time) override { m_reverseEnd = time; }
    std::optional<MediaTime> reversePlaybackEndTime() const override { return m_reverseEnd; }
    QVideoSink* videoSink() const override { return m_sink; }

protected:
    void periodicObserversChanged() override;

private:
    enum class Phase { Loading, Prerolling, Ready };

    void mediaStatusChanged(QMediaPlayer::MediaStatus status);
    void failed();
    void frameArrived(const QVideoFrame& frame);
    void startPreroll();
    void prerolled();
    void tick();
    // Pauses on the last frame before the forward end once playback gets there.
    void stopAtForwardEnd();
    void updateTimeControlStatus();
    void learnFrameDuration();
    // The backend's position for `time`: the middle of the frame that shows
    // at `time`, in whole milliseconds.
    qint64 positionFor(MediaTime time) const;

    std::shared_ptr<MediaAsset> m_asset;
    std::unique_ptr<QMediaPlayer> m_player;
    QVideoSink* m_sink = nullptr;
    QAudioOutput* m_audio = nullptr;
    QTimer* m_ticker = nullptr;

    Phase m_phase = Phase::Loading;
    bool m_prerollEnding = false;
    MediaPlayerStatus m_status = MediaPlayerStatus::Unknown;
    bool m_readyForDisplay = false;
    bool m_wantsPlay = false;
    MediaTimeControlStatus m_reported = MediaTimeControlStatus::Paused;
    std::optional<MediaTime> m_pendingSeek;
    // The exact time of the last seek or stop; currentTime() while paused.
    std::optional<MediaTime> m_heldTime;
    std::optional<MediaTime> m_frameDuration;
    std::optional<MediaTime> m_forwardEnd;
    std::optional<MediaTime> m_reverseEnd;
};

} // namespace lumra
