#pragma once

#include "tasks/Task.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumra {

class LumraDaemonClient;
class MediaAsset;
class MediaPlayer;

// The media work behind the preview of a library video: whether the
// original's stream decodes here, and whether Final Cut Pro imports it
// unchanged (FinalCutMediaSupport),
// the fallback to the service's compatible rendition, the wait for a player
// that can play, and the exact frame at a time as a small JPEG. Stateless;
// every operation is a task that may run alongside others. Time-outs run on
// the task runtime's clock.
class LumraPreviewLoader {
public:
    LumraPreviewLoader() = delete;

    static constexpr double kOriginalProbeTimeout = 12.0;
    static constexpr double kCompatibleProbeTimeout = 60.0;
    static constexpr double kReadyTimeout = 15.0;
    static constexpr double kReadyPollInterval = 0.05;
    static constexpr int kReferenceImageSize = 512;
    static constexpr double kReferenceJPEGQuality = 0.88;

    struct Loaded {
        std::shared_ptr<MediaAsset> asset;
        // The asset is the service's compatible rendition, not the original.
        bool compatible = false;
    };

    // Told whether the original can go to Final Cut Pro unchanged.
    using OriginalHandoff = std::function<Task<void>(bool canTransferOriginal)>;
    // Told just before the compatible rendition is asked for.
    using PreparingCompatible = std::function<Task<void>()>;

    // The original's stream when a video track of it decodes within 12 s
    // (AV1 included), else the compatible rendition. `originalHandoff` runs
    // exactly once once the original's URL is known, unless the task is
    // cancelled; `preparingCompatible` only before the rendition is asked
    // for. Empty callbacks are skipped. Throws the service's error for a URL
    // it cannot give, LumraPreviewError::noVideo() when the rendition has no
    // decodable video, LumraPreviewError::timeout() when its probe passes 60 s,
    // and the media layer's error when it cannot be read.
    static Task<Loaded> load(std::string videoId, std::shared_ptr<const LumraDaemonClient> client,
                             OriginalHandoff originalHandoff = {}, PreparingCompatible preparingCompatible = {});

    // True only when the original's first decodable video track is found
    // within 12 s and Final Cut Pro imports its container and codec as they
    // are; any failure of the probe gives false. Throws the service's error
    // when it cannot give the stream.
    static Task<bool> canTransferOriginal(std::string videoID, std::shared_ptr<const LumraDaemonClient> client);

    // Polls the player every 50 ms until it is ready to play. Throws
    // LumraPreviewError::noVideo() when it fails and
    // LumraPreviewError::timeout() when `timeout` seconds pass first. The
    // player must outlive the wait or its cancellation.
    static Task<void> waitUntilReady(const MediaPlayer& player, double timeout = kReadyTimeout);

    // The frame shown at `time` (media-relative seconds), upright, at most
    // 512 × 512, as a JPEG of quality 0.88. Throws
    // LumraPreviewError::seekFailed() when the frame decoded starts half a
    // `frameDuration` or more away from `time` (a time that is not a number
    // included), the media layer's error when no frame can be decoded there,
    // and "Lumra could not prepare this reference image." when encoding fails.
    static Task<std::vector<uint8_t>> referenceJPEG(std::shared_ptr<MediaAsset> asset, double time,
                                                    double frameDuration);
};

} // namespace lumra
