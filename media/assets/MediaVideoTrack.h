#pragma once

#include "assets/MediaRational.h"
#include "assets/MediaTime.h"

#include <optional>
#include <string>

namespace lumra {

// One video track of an asset as its container and this machine's decoders
// see it.
struct MediaVideoTrack {
    // The track's position among all of the container's streams.
    int streamIndex = -1;
    // The decoder library's short codec name ("h264", "av1", "prores"); empty
    // when the codec is unknown here.
    std::string codecName;
    // A decoder for the codec exists here and accepts the track's parameters.
    bool isDecodable = false;
    bool isAV1 = false;
    // Stored picture size in pixels, before rotation and pixel aspect.
    int width = 0;
    int height = 0;
    // Pixel aspect ratio; 1/1 when the container does not say.
    MediaRational pixelAspect{1, 1};
    // Nominal frame rate; nullopt when the container gives none.
    std::optional<MediaRational> frameRate;
    // Clockwise quarter turns that stand the picture upright: 0, 90, 180 or 270.
    int rotation = 0;

    // 1 / frameRate when it is known and fits a MediaTime.
    std::optional<MediaTime> frameDuration() const;

    bool operator==(const MediaVideoTrack&) const = default;
};

} // namespace lumra
