#pragma once

#include "assets/MediaVideoTrack.h"

#include <optional>
#include <vector>

namespace lumra {

// What loading an asset learns about it.
struct MediaAssetProperties {
    // Seconds; nullopt when the container does not say (a live stream).
    std::optional<double> duration;
    // Every video track in container order, attached cover pictures left out.
    std::vector<MediaVideoTrack> videoTracks;
    bool hasAudio = false;

    // The first track that decodes here; nullopt when none does.
    std::optional<MediaVideoTrack> firstDecodableVideoTrack() const;

    bool operator==(const MediaAssetProperties&) const = default;
};

} // namespace lumra
