#include "search/SearchWindowPreview.h"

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
#include "service/LumraDaemonClient.h"
#include "tasks/CancellationError.h"
#include "tasks/TaskAwaiters.h"
#include "tasks/TaskRuntime.h"
#include "tasks/WhenAll.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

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

SearchWindowPreview::SearchWindowPreview(TaskRuntime& runtime, const MakePlayer& makePlayer, ClipPreviewView& view,
                                         ClipTimelineView& timeline, Shared shared)
    : m_runtime(runtime), m_makePlayer(makePlayer), m_view(&view), m_timeline(&timeline), m_shared(shared) {}

void SearchWindowPreview::report(const std::function<void()>& callback) const {
    if (callback) {
        callback();
    }
}

// 1. Starting a preview.
void SearchWindowPreview::start(const LumraVideo& video, std::shared_ptr<const LumraDaemonClient> client) {
    m_shared.message = previewText("Loading video preview…");
    m_work.set(m_runtime.spawn(load(m_life, video, std::move(client), m_shared.revision)));
    report(onPresentationChange);
}

Task<void> SearchWindowPreview::load(std::weak_ptr<void> life, LumraVideo video,
                                     std::shared_ptr<const LumraDaemonClient> client, int rev) {
    const CancellationToken token = (co_await currentContext()).token;
    const auto current = [&] { return !life.expired() && !token.isCancelled() && m_shared.revision == rev; };
    // The task starts on the event loop, by when the window may be gone.
    if (!current()) {
        co_return;
    }
    std::exception_ptr failure;
    std::shared_ptr<MediaPlayer> player;
    const bool ownPlayer = !m_makePlayer;
    if (ownPlayer) {
        // Meanwhile the loader asks for the stream and probes it.
        QtMediaPlayer::startBackend();
    }
    try {
        const LumraPreviewLoader::Loaded loaded = co_await LumraPreviewLoader::load(
            video.id, client,
            [this, life, rev, token](bool canTransfer) -> Task<void> {
                if (!life.expired() && m_shared.revision == rev && !token.isCancelled()) {
                    m_shared.canTransferOriginal = canTransfer;
                    report(onRangeStatusChange);
                }
                co_return;
            },
            [this, life, rev]() -> Task<void> {
                if (!life.expired() && m_shared.revision == rev) {
                    m_shared.message = previewText("Preparing compatible video preview…");
                    report(onPresentationChange);
                }
                co_return;
            });
        if (!current()) {
            co_return;
        }
        // The backend's start-up, once per process, is no part of the time
        // the media is given to become ready, and has as long of its own: one
        // that hangs (a sound server that never answers) goes on by itself,
        // and a retry once it has finished plays at once.
        const double startUpLimit = m_runtime.clock().now() + LumraPreviewLoader::kReadyTimeout;
        while (ownPlayer && !QtMediaPlayer::hasBackendStarted()) {
            if (m_runtime.clock().now() >= startUpLimit) {
                throw LumraPreviewError::timeout();
            }
            co_await sleepFor(LumraPreviewLoader::kReadyPollInterval);
            if (!current()) {
                co_return;
            }
        }
        player = ownPlayer ? std::make_shared<QtMediaPlayer>(loaded.asset) : m_makePlayer(loaded.asset);
        m_shared.asset = loaded.asset;
        m_view->setPlayer(player);
        if (m_shared.grid) {
            // The player keeps the frame until it is ready, so the first
            // picture it shows is this one, not the clip's first.
            aim(*player, *m_shared.grid, m_timeline->selection(), m_shared.frame);
        }
        co_await LumraPreviewLoader::waitUntilReady(*player);
        if (!current()) {
            co_return;
        }
        m_shared.ready = true;
        seek(m_shared.frame);
        m_timeline->setAsset(loaded.asset);
        if (onReady) {
            // The result rows of this video get their frames from it.
            onReady(loaded.asset, video.id);
        }
        std::weak_ptr<MediaPlayer> observed = player;
        m_observer = player->addPeriodicTimeObserver(
            MediaTime{1, 20}, [this, alive = std::weak_ptr<void>(m_life), observed](MediaTime time) {
                if (!alive.expired()) {
                    timeChanged(observed, time.seconds());
                }
            });
        m_statusObserver = player->observeStatus([this, alive = std::weak_ptr<void>(m_life), observed](
                                                     MediaPlayerStatus status) {
            if (status == MediaPlayerStatus::Failed) {
                // Not from inside the player's own report: removing the
                // player there would end it mid-call.
                QTimer::singleShot(0, m_view.data(), [this, alive, observed] {
                    if (!alive.expired()) {
                        playbackFailed(observed);
                    }
                });
            }
        });
        // The first displayed frame, within 15 s.
        const double started = m_runtime.clock().now();
        while (true) {
            if (player->status() == MediaPlayerStatus::Failed) {
                throw LumraPreviewError::noVideo();
            }
            if (m_view->isReadyForDisplay()) {
                if (!current()) {
                    co_return;
                }
                m_shared.message.reset();
                break;
            }
            if (token.isCancelled()) {
                co_return;
            }
            if (m_runtime.clock().now() >= started + LumraPreviewLoader::kReadyTimeout) {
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
    if (failure && !m_shared.canTransferOriginal) {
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
        m_shared.canTransferOriginal = canTransfer;
    }
    if (failure) {
        showFailure(failure);
    }
    m_work.clear();
    report(onPresentationChange);
    report(onRangeStatusChange);
}

void SearchWindowPreview::showFailure(std::exception_ptr failure) {
    clear();
    m_timeline->setAsset(nullptr);
    m_shared.message =
        failureSentence<LumraPreviewError>(failure, previewText("The video preview is unavailable."),
                                           [](const std::string& text) { return previewText(fromUtf8(text)); });
}

// A player that fails once the preview shows (its media gone or unreadable)
// is removed like one that fails while loading, with the same sentence, and
// the preview can be tried again.
void SearchWindowPreview::playbackFailed(const std::weak_ptr<MediaPlayer>& observed) {
    const std::shared_ptr<MediaPlayer> player = observed.lock();
    if (!player || player != m_view->player() || isLoading()) {
        // A load that runs sees the failure itself.
        return;
    }
    showFailure(std::make_exception_ptr(LumraPreviewError::noVideo()));
    report(onPresentationChange);
    report(onRangeStatusChange);
}

// 2. Play and pause.
void SearchWindowPreview::togglePlayback() {
    const std::shared_ptr<MediaPlayer> player = m_view->player();
    if (!m_shared.ready || m_shared.message || !m_shared.grid || !player) {
        return;
    }
    if (player->timeControlStatus() == MediaTimeControlStatus::Paused) {
        const double now = player->currentTime().seconds();
        const std::optional<MediaTime> end = player->forwardPlaybackEndTime();
        const bool atEnd = end && now >= end->seconds() - m_shared.grid->frameDuration() / 4;
        if (!std::isfinite(now) || atEnd) {
            seek(m_timeline->selection().start);
        }
        player->play();
    } else {
        player->pause();
    }
}

void SearchWindowPreview::pause() {
    if (const std::shared_ptr<MediaPlayer> player = m_view ? m_view->player() : nullptr) {
        player->pause();
    }
}

// 3. Seeking to a frame.
void SearchWindowPreview::seek(int64_t frame) {
    m_shared.frame = frame;
    m_timeline->showPlayhead(frame);
    report(onPlayheadChange);
    const std::shared_ptr<MediaPlayer> player = m_view->player();
    if (!m_shared.ready || !m_shared.grid || !player) {
        return;
    }
    // A run that the seek stops reports the frame it reached while its rate
    // is still 1; the frame asked for is the playhead's all the same.
    m_aiming = true;
    aim(*player, *m_shared.grid, m_timeline->selection(), frame);
    m_aiming = false;
}

// 4. The playhead observer.
void SearchWindowPreview::timeChanged(const std::weak_ptr<MediaPlayer>& observed, double seconds) {
    const std::shared_ptr<MediaPlayer> player = observed.lock();
    if (m_aiming || !player || player != m_view->player() || player->rate() == 0 || !m_shared.grid ||
        !std::isfinite(seconds)) {
        return;
    }
    const int64_t limit = m_shared.choosingFrame ? m_timeline->selection().endExclusive : m_shared.grid->frameCount();
    m_timeline->showPlayhead(std::min(m_shared.grid->boundary(seconds), limit - 1));
    report(onPlayheadChange);
}

// 5. Removing the player.
void SearchWindowPreview::clear() {
    m_observer.reset();
    m_statusObserver.reset();
    m_shared.ready = false;
    if (const std::shared_ptr<MediaPlayer> player = m_view->player()) {
        player->pause();
        player->cancelPendingSeeks();
    }
    m_view->setPlayer(nullptr);
    m_shared.asset.reset();
}

} // namespace lumra
