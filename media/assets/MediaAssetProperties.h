#pragma once

#include "assets/MediaSourceIdentity.h"
#include "assets/MediaVideoTrack.h"

#include <optional>
#include <string>
#include <vector>

namespace lumra {

// What loading an asset learns about it.
struct MediaAssetProperties {
    // The container as the decoder library names it, its short names joined
    // by commas ("mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "mxf").
    std::string containerName;
    // Seconds; nullopt when the container does not say (a live stream).
    std::optional<double> duration;
    // Every video track in container order, attached cover pictures left out.
    std::vector<MediaVideoTrack> videoTracks;
    bool hasAudio = false;
    // The bytes that were read, as they were just before: a player of the
    // asset shows pictures of these only. nullopt when the stream's server
    // did not say in time.
    std::optional<MediaSourceIdentity> source;

    // The first track that decodes here; nullopt when none does.
    std::optional<MediaVideoTrack> firstDecodableVideoTrack() const;

    bool operator==(const MediaAssetProperties&) const = default;
};

} // namespace lumra
