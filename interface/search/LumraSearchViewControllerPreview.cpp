// Preview playback: loading the selected source into the preview, waiting
// for its first frame, frame-exact seeks, playback limited to the range, and
// the playhead that follows playback.

#include "search/LumraSearchViewController.h"

#include "assets/MediaAsset.h"
#include "assets/MediaTime.h"
#include "player/MediaPlayer.h"
#include "player/QtMediaPlayer.h"
#include "preview/LumraPreviewError.h"
#include "preview/LumraPreviewLoader.h"
#include "ranges/ClipPreviewView.h"
#include "ranges/ClipTimelineView.h"
#include "ranges/PreviewText.h"
#include "search/FailureSentence.h"
#include "search/LumraSearchEnvironment.h"
#include "service/LumraDaemonClient.h"
#include "tasks/CancellationError.h"
#include "tasks/TaskAwaiters.h"
#include "tasks/TaskRuntime.h"
#include "tasks/WhenAll.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace lumra {

namespace {

MediaTime frameTime(const SourceFrameGrid& grid, int64_t frame) {
    return MediaTime::fromSeconds(grid.seconds(frame));
}

// Stops `player` and moves it to `frame`, frame-exactly, with playback
// limited to the selection when the frame lies in it, else to the clip.
void aim(MediaPlayer& player, const SourceFrameGrid& grid, FrameRange selection, int64_t frame) {
    const FrameRange bounds = frame >= selection.start && frame < selection.endExclusive ? selection : grid.wholeClip();
    player.pause();
    player.cancelPendingSeeks();
    player.setForwardPlaybackEndTime(frameTime(grid, bounds.endExclusive));
    player.setReversePlaybackEndTime(frameTime(grid, bounds.start));
    player.seek(frameTime(grid, frame), MediaTime::fromSeconds(0), MediaTime::fromSeconds(0));
}

// What the two sides of a bounded probe share, in the frame that awaits both.
struct ProbeRace {
    std::optional<bool> answer;
};

struct ProbeLimitPassed {};

Task<void> probeOriginal(ProbeRace& race, std::string videoID, std::shared_ptr<const LumraDaemonClient> client) {
    try {
        race.answer = co_await LumraPreviewLoader::canTransferOriginal(std::move(videoID), std::move(client));
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        race.answer = false;
    }
}

// Ends once the probe has answered; throws ProbeLimitPassed when `limit`
// seconds pass first, which cancels the probe.
Task<void> limitProbe(const ProbeRace& race, double limit) {
    Clock& clock = (co_await currentContext()).runtime->clock();
    const double deadline = clock.now() + limit;
    while (!race.answer) {
        const double now = clock.now();
        if (now >= deadline) {
            throw ProbeLimitPassed{};
        }
        co_await sleepFor(std::min(LumraPreviewLoader::kReadyPollInterval, deadline - now));
    }
}

// Whether the original can go to Final Cut Pro unchanged, by its own probe
// within `limit` seconds, the service's answer with the stream's address
// included. A probe that fails or passes the limit counts as "not unchanged".
Task<bool> originalTransfersWithin(std::string videoID, std::shared_ptr<const LumraDaemonClient> client,
                                   double limit) {
    ProbeRace race;
    try {
        co_await whenAll(limitProbe(race, limit), probeOriginal(race, std::move(videoID), std::move(client)));
    } catch (const ProbeLimitPassed&) {
        co_return false;
    }
    co_return race.answer.value_or(false);
}

} // namespace

// 1. Starting a preview.
void LumraSearchViewController::startPreview(const LumraVideo& video, std::shared_ptr<const LumraDaemonClient> client) {
    m_previewMessage = previewText("Loading video preview…");
    spawn(m_previewWork, previewTask(m_life, video, std::move(client), m_revision));
    updatePreviewPresentation();
}

Task<void> LumraSearchViewController::previewTask(std::weak_ptr<void> life, LumraVideo video,
                                                  std::shared_ptr<const LumraDaemonClient> client, int rev) {
    const CancellationToken token = (co_await currentContext()).token;
    const auto current = [&] { return !life.expired() && !token.isCancelled() && m_revision == rev; };
    std::exception_ptr failure;
    std::shared_ptr<MediaPlayer> player;
    try {
        const LumraPreviewLoader::Loaded loaded = co_await LumraPreviewLoader::load(
            video.id, client,
            [this, life, rev, token](bool canTransfer) -> Task<void> {
                if (!life.expired() && m_revision == rev && !token.isCancelled()) {
                    m_canTransferOriginal = canTransfer;
                    refreshRangeStatus();
                }
                co_return;
            },
            [this, life, rev]() -> Task<void> {
                if (!life.expired() && m_revision == rev) {
                    m_previewMessage = previewText("Preparing compatible video preview…");
                    updatePreviewPresentation();
                }
                co_return;
            });
        if (!current()) {
            co_return;
        }
        player = m_environment.makePlayer ? m_environment.makePlayer(loaded.asset)
                                          : std::make_shared<QtMediaPlayer>(loaded.asset);
        m_previewAsset = loaded.asset;
        m_playerView->setPlayer(player);
        if (m_frameGrid) {
            // The player keeps the frame until it is ready, so the first
            // picture it shows is this one, not the clip's first.
            aim(*player, *m_frameGrid, m_timeline->selection(), m_previewFrame);
        }
        co_await LumraPreviewLoader::waitUntilReady(*player);
        if (!current()) {
            co_return;
        }
        m_previewReady = true;
        seekPreview(m_previewFrame);
        m_timeline->setAsset(loaded.asset);
        if (m_frameGrid) {
            // The result rows of this video get their frames from it.
            updateResultThumbnails(loaded.asset, video.id, *m_frameGrid);
        }
        updateRangeThumbnail();
        std::weak_ptr<MediaPlayer> observed = player;
        m_previewObserver = player->addPeriodicTimeObserver(
            MediaTime{1, 20}, weakly([observed](LumraSearchViewController& window, MediaTime time) {
                window.previewTimeChanged(observed, time.seconds());
            }));
        // The first displayed frame, within 15 s.
        const double started = m_environment.runtime.clock().now();
        while (true) {
            if (m_playerView->isReadyForDisplay()) {
                if (!current()) {
                    co_return;
                }
                m_previewMessage.reset();
                break;
            }
            if (token.isCancelled()) {
                co_return;
            }
            if (m_environment.runtime.clock().now() >= started + LumraPreviewLoader::kReadyTimeout) {
                throw LumraPreviewError::timeout();
            }
            co_await sleepFor(LumraPreviewLoader::kReadyPollInterval);
            if (life.expired()) {
                co_return;
            }
        }
    } catch (const CancellationError&) {
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!current()) {
        co_return;
    }
    if (failure && !m_canTransferOriginal) {
        // The load failed before its probe answered: the range must still be
        // usable, so the original's own probe decides, and a probe that
        // cannot run counts as "not unchanged" (the ProRes copy is offered).
        // The failure waits for it no longer than the load's probe could.
        bool canTransfer = false;
        try {
            canTransfer = co_await originalTransfersWithin(video.id, client, LumraPreviewLoader::kOriginalProbeTimeout);
        } catch (const CancellationError&) {
            co_return;
        }
        if (!current()) {
            co_return;
        }
        m_canTransferOriginal = canTransfer;
    }
    if (failure) {
        clearPlayer();
        m_timeline->setAsset(nullptr);
        m_previewMessage = failureSentence<LumraPreviewError>(
            failure, previewText("The video preview is unavailable."),
            [](const std::string& text) { return previewText(fromUtf8(text)); });
    }
    m_previewWork.clear();
    updatePreviewPresentation();
    refreshRangeStatus();
}

// 2. Play and pause.
void LumraSearchViewController::togglePreviewPlayback() {
    const std::shared_ptr<MediaPlayer> player = m_playerView->player();
    if (!m_connectionReady || !m_previewReady || m_previewMessage || !m_frameGrid || !player) {
        return;
    }
    if (player->timeControlStatus() == MediaTimeControlStatus::Paused) {
        const double now = player->currentTime().seconds();
        const std::optional<MediaTime> end = player->forwardPlaybackEndTime();
        const bool atEnd = end && now >= end->seconds() - m_frameGrid->frameDuration() / 4;
        if (!std::isfinite(now) || atEnd) {
            seekPreview(m_timeline->selection().start);
        }
        player->play();
    } else {
        player->pause();
    }
}

// 3. Seeking to a frame.
void LumraSearchViewController::seekPreview(int64_t frame) {
    m_previewFrame = frame;
    m_timeline->showPlayhead(frame);
    updateReferenceFrameControls();
    const std::shared_ptr<MediaPlayer> player = m_playerView->player();
    if (!m_previewReady || !m_frameGrid || !player) {
        return;
    }
    aim(*player, *m_frameGrid, m_timeline->selection(), frame);
}

// 4. The playhead observer.
void LumraSearchViewController::previewTimeChanged(const std::weak_ptr<MediaPlayer>& observed, double seconds) {
    const std::shared_ptr<MediaPlayer> player = observed.lock();
    if (!player || player != m_playerView->player() || player->rate() == 0 || !m_frameGrid || !std::isfinite(seconds)) {
        return;
    }
    const int64_t limit = m_choosingReferenceFrame ? m_timeline->selection().endExclusive : m_frameGrid->frameCount();
    m_timeline->showPlayhead(std::min(m_frameGrid->boundary(seconds), limit - 1));
    updateReferenceFrameControls();
}

// 5. Removing the player.
void LumraSearchViewController::clearPlayer() {
    m_previewObserver.reset();
    m_previewReady = false;
    if (const std::shared_ptr<MediaPlayer> player = m_playerView->player()) {
        player->pause();
        player->cancelPendingSeeks();
    }
    m_playerView->setPlayer(nullptr);
    m_previewAsset.reset();
}

} // namespace lumra
