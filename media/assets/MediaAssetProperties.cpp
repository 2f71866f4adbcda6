/*
 * Picks the first video track marked decodable, in container order, returning a copy or nullopt.
 */
#include "assets/MediaAssetProperties.h"

namespace lumra {

std::optional<MediaVideoTrack> MediaAssetProperties::firstDecodableVideoTrack() const {
    for (const MediaVideoTrack& track : videoTracks) {
        if (track.isDecodable) {
            return track;
        }
    }
    return std::nullopt;
}

} // namespace lumra
