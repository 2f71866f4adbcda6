/*
 * Derives one frame's duration by inverting the nominal frame rate, so 30000/1001 fps becomes
 * value 1001 on timescale 30000.
 */
#include "assets/MediaVideoTrack.h"

#include <limits>

namespace lumra {

std::optional<MediaTime> MediaVideoTrack::frameDuration() const {
    if (!frameRate || frameRate->numerator <= 0 || frameRate->denominator <= 0 ||
        frameRate->numerator > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return MediaTime{frameRate->denominator, static_cast<int32_t>(frameRate->numerator)};
}

} // namespace lumra
