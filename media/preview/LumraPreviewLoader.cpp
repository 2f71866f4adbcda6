/*
 * Decides which stream previews a library video and does the media work around it. load and
 * canTransferOriginal ask the service for a URL and run ProbeOperation on it: a race between
 * loading the asset's tracks on the worker pool and a timer on the runtime clock. load keeps the
 * original when it decodes in time and otherwise falls back to the compatible rendition, telling
 * the optional callbacks at each step. waitUntilReady polls a player's status against the clock.
 * referenceJPEG decodes the frame at a time, checks how far its start lies from that time, and
 * encodes it as JPEG.
 */
#include "preview/LumraPreviewLoader.h"

#include "assets/FinalCutMediaSupport.h"
#include "assets/MediaAsset.h"
#include "assets/MediaError.h"
#include "assets/MediaImageGenerator.h"
#include "assets/MediaJPEGEncoder.h"
#include "player/MediaPlayer.h"
#include "preview/LumraPreviewError.h"
#include "service/LumraDaemonClient.h"
#include "service/LumraError.h"
#include "tasks/CancellationError.h"
#include "tasks/TaskAwaiters.h"
#include "tasks/TaskRuntime.h"

#include <cmath>
#include <coroutine>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace lumra {

namespace {

using PreviewKind = LumraDaemonClient::PreviewKind;

// absent: no video track decodes; else whether Final Cut Pro imports the
// asset as it is.
std::optional<bool> decodableVideoNow(const MediaAsset& asset, const CancellationToken& token) {
    // Runs on a pool thread and blocks while the properties load; the race's decoding token is
    // passed in so that the timer or the parent task can stop it.
    const MediaAssetProperties properties = asset.loadNow(token);
    if (!properties.firstDecodableVideoTrack()) {
        return std::nullopt;
    }
    // Only reached when a track decodes, so the bool says only whether Final Cut Pro takes the
    // asset unchanged.
    return FinalCutMediaSupport::importsUnchanged(properties);
}

// The probe: the asset's tracks are loaded on the worker pool while a timer
// runs on the runtime's clock. Whichever ends first decides; the other is
// cancelled, and the probe resumes only once the loading has really stopped,
// so that nothing of a lost probe keeps reading the stream.
class ProbeOperation {
public:
    ProbeOperation(std::shared_ptr<MediaAsset> asset, double timeout) : m_asset(std::move(asset)), m_timeout(timeout) {}

    detail::PointingAwaiter<ProbeOperation> operator co_await() & noexcept { return {this}; }
    detail::PointingAwaiter<ProbeOperation> operator co_await() && noexcept { return {this}; }

    // Returns false to go on at once when the task is already cancelled; resume() then throws
    // before touching m_race. Otherwise it arms both racers and returns true, staying suspended
    // until the pool job posts the resumption.
    bool suspend(const TaskContext& context, std::coroutine_handle<> resume) {
        m_context = context;
        if (m_context.token.isCancelled()) {
            return false;
        }
        auto race = std::make_shared<Race>();
        m_race = race;
        // Parent cancellation stops both racers; the registration is kept in m_parent until
        // resume() resets it.
        m_parent = m_context.token.onCancel([race] {
            race->decoding.cancel();
            race->timer.cancel();
        });
        TaskRuntime* runtime = m_context.runtime;
        Clock& clock = runtime->clock();
        // The timer takes the win only when no result is recorded yet and it was not cancelled; it
        // then cancels the decoding, whose job still runs to its end and performs the resumption.
        clock.schedule(clock.now() + m_timeout, race->timer, [race] {
            bool expired = false;
            {
                std::lock_guard lock(race->mutex);
                if (race->winner == Winner::None && !race->timer.isCancelled()) {
                    race->winner = Winner::Timer;
                    expired = true;
                }
            }
            if (expired) {
                race->decoding.cancel();
            }
        });
        // The pool job resumes the coroutine whichever side won, so the probe goes on only after
        // the loading call has returned.
        runtime->pool().submit([race, asset = m_asset, runtime, resume] {
            std::optional<bool> value;
            std::exception_ptr error;
            try {
                value = decodableVideoNow(*asset, race->decoding);
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard lock(race->mutex);
                // The first side to take the lock decides; when the timer already won, this value
                // and error are dropped.
                if (race->winner == Winner::None) {
                    race->winner = Winner::Decoding;
                    race->value = value;
                    race->error = error;
                }
            }
            // Cancelled once decoding has ended, so a timer that fires afterwards finds it
            // cancelled and does nothing.
            race->timer.cancel();
            // The coroutine is resumed through the executor, not on the pool thread.
            runtime->executor().post([resume] { resume.resume(); });
        });
        return true;
    }

    // Resets the parent registration first; a cancelled task then throws before any outcome of the
    // race is looked at.
    std::optional<bool> resume() {
        m_parent.reset();
        m_context.token.throwIfCancelled();
        std::lock_guard lock(m_race->mutex);
        // A timer win becomes timeout() even if the cancelled decoding ended with an error.
        if (m_race->winner == Winner::Timer) {
            throw LumraPreviewError::timeout();
        }
        if (m_race->error) {
            std::rethrow_exception(m_race->error);
        }
        return m_race->value;
    }

private:
    enum class Winner { None, Decoding, Timer };
    struct Race {
        std::mutex mutex;
        Winner winner = Winner::None;
        std::optional<bool> value;
        std::exception_ptr error;
        // decoding is cancelled by the timer or the parent; timer is cancelled by the decoding job
        // or the parent.
        CancellationToken decoding;
        CancellationToken timer;
    };

    std::shared_ptr<MediaAsset> m_asset;
    double m_timeout;
    TaskContext m_context;
    std::shared_ptr<Race> m_race;
    CancellationToken::Registration m_parent;
};

// Only stores the asset and timeout; the race starts in suspend when the result is awaited.
ProbeOperation decodableVideo(std::shared_ptr<MediaAsset> asset, double timeout) {
    return ProbeOperation(std::move(asset), timeout);
}

// |a − b| < limit, exactly.
bool isCloserThan(MediaTime a, MediaTime b, MediaTime limit) {
    using Wide = __int128;
    // Brings both times to a common timescale in 128 bits: a.value/a.ts − b.value/b.ts has
    // numerator a.value·b.ts − b.value·a.ts over a.ts·b.ts.
    Wide difference = static_cast<Wide>(a.value) * b.timescale - static_cast<Wide>(b.value) * a.timescale;
    if (difference < 0) {
        difference = -difference;
    }
    // Compares |diff|/(a.ts·b.ts) < limit.value/limit.ts as |diff|·limit.ts <
    // limit.value·a.ts·b.ts. E.g. 1/2 s against 1/3 s with limit 1/5: diff 1·3−1·2=1, 1·5=5 <
    // 1·2·3=6, true, since 1/6 s < 1/5 s.
    return difference * limit.timescale < static_cast<Wide>(limit.value) * a.timescale * b.timescale;
}

} // namespace

Task<LumraPreviewLoader::Loaded> LumraPreviewLoader::load(std::string videoId,
                                                          std::shared_ptr<const LumraDaemonClient> client,
                                                          OriginalHandoff originalHandoff,
                                                          PreparingCompatible preparingCompatible) {
    // A URL the service cannot give throws its error before any probe.
    const std::string originalURL = co_await client->previewURL(videoId, PreviewKind::Direct);
    const std::shared_ptr<MediaAsset> original = MediaAsset::create(originalURL);

    // Stays empty when the probe finds no decodable track, times out or fails; each of these falls
    // back to the rendition.
    std::optional<bool> originalTransfers;
    try {
        originalTransfers = co_await decodableVideo(original, kOriginalProbeTimeout);
    } catch (const CancellationError&) {
        // Stops the original's loading before the cancellation propagates.
        original->cancelLoading();
        throw;
    } catch (...) {
        // A stream that does not load in time is previewed from the rendition.
    }
    // A decodable original is used even when Final Cut Pro would not import it; the handoff is
    // told which.
    if (originalTransfers) {
        if (originalHandoff) {
            co_await originalHandoff(*originalTransfers);
        }
        co_return Loaded{original, false};
    }

    // Stops whatever loading the failed or empty probe left on the original.
    original->cancelLoading();
    // A task cancelled by now throws here, before the handoff is told false.
    co_await checkCancellation();
    if (originalHandoff) {
        co_await originalHandoff(false);
    }
    if (preparingCompatible) {
        co_await preparingCompatible();
    }
    const std::string compatibleURL = co_await client->previewURL(videoId, PreviewKind::Compatible);
    const std::shared_ptr<MediaAsset> compatible = MediaAsset::create(compatibleURL);
    // Unlike the original's probe, a timeout or media error here reaches the caller.
    const std::optional<bool> compatibleDecodes = co_await decodableVideo(compatible, kCompatibleProbeTimeout);
    // Only a missing decodable track matters; whether Final Cut Pro imports the rendition is
    // ignored.
    if (!compatibleDecodes) {
        throw LumraPreviewError::noVideo();
    }
    co_return Loaded{compatible, true};
}

Task<bool> LumraPreviewLoader::canTransferOriginal(std::string videoID,
                                                   std::shared_ptr<const LumraDaemonClient> client) {
    const std::string url = co_await client->previewURL(videoID, PreviewKind::Direct);
    const std::shared_ptr<MediaAsset> original = MediaAsset::create(url);
    bool transferable = false;
    try {
        const std::optional<bool> transfers = co_await decodableVideo(original, kOriginalProbeTimeout);
        // An original with no decodable track counts as not transferable.
        transferable = transfers.value_or(false);
    } catch (const CancellationError&) {
        original->cancelLoading();
        throw;
    } catch (...) {
        transferable = false;
    }
    // Reached on every path but cancellation, a successful probe included.
    original->cancelLoading();
    co_return transferable;
}

Task<void> LumraPreviewLoader::waitUntilReady(const MediaPlayer& player, double timeout) {
    const TaskContext context = co_await currentContext();
    Clock& clock = context.runtime->clock();
    const double start = clock.now();
    for (;;) {
        // Status is checked before cancellation, so a player already ready returns even in a
        // cancelled task.
        const MediaPlayerStatus status = player.status();
        if (status == MediaPlayerStatus::ReadyToPlay) {
            co_return;
        }
        co_await checkCancellation();
        if (status == MediaPlayerStatus::Failed) {
            throw LumraPreviewError::noVideo();
        }
        // Written as not-less-than, so a NaN or zero timeout throws on the first poll that finds
        // the player not ready.
        if (!(clock.now() < start + timeout)) {
            throw LumraPreviewError::timeout();
        }
        co_await sleepFor(kReadyPollInterval);
    }
}

Task<std::vector<uint8_t>> LumraPreviewLoader::referenceJPEG(std::shared_ptr<MediaAsset> asset, double time,
                                                             double frameDuration) {
    // A time that no media time can hold cannot be reached either.
    std::optional<MediaTime> requested;
    std::optional<MediaTime> halfFrame;
    try {
        // Any invalid_argument from these conversions becomes seekFailed().
        requested = MediaTime::fromSeconds(time);
        // Also rejects NaN, since NaN > 0.0 is false.
        if (!(frameDuration > 0.0)) {
            throw LumraPreviewError::seekFailed();
        }
        // At 2^40 s or more, infinity included, half a frame is not converted and the distance
        // check is skipped, so any decoded frame is accepted.
        if (frameDuration * 0.5 < 0x1p40) {
            halfFrame = MediaTime::fromSeconds(frameDuration * 0.5);
        }
    } catch (const std::invalid_argument&) {
        throw LumraPreviewError::seekFailed();
    }
    MediaImageGenerator generator(std::move(asset));
    generator.setTransform(MediaImageGenerator::Transform::Preferred);
    generator.setMaximumSize(QSize(kReferenceImageSize, kReferenceImageSize));
    // Zero tolerance on both sides asks the generator for the frame at the time itself; where that
    // frame starts is still tested below.
    generator.setToleranceBefore(MediaTime{0, MediaTime::kPreferredTimescale});
    generator.setToleranceAfter(MediaTime{0, MediaTime::kPreferredTimescale});

    const MediaImageGenerator::Image frame = co_await generator.image(*requested);
    co_await checkCancellation();
    // E.g. frameDuration 0.04 (25 fps): a frame whose start lies 0.02 s or more from the requested
    // time fails.
    if (halfFrame && !isCloserThan(frame.actualTime, *requested, *halfFrame)) {
        throw LumraPreviewError::seekFailed();
    }
    // Encoding runs through runBlocking, and a media error there becomes the user-facing message.
    co_return co_await runBlocking([image = frame.image](const CancellationToken&) {
        try {
            return MediaJPEGEncoder(kReferenceJPEGQuality).encode(image);
        } catch (const MediaError&) {
            throw LumraError::message("Lumra could not prepare this reference image.");
        }
    });
}

} // namespace lumra
