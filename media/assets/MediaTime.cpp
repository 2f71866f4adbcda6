/*
 * Converts seconds to whole ticks and compares times exactly by cross-multiplying in 128 bits,
 * where a 64-bit value times a 32-bit scale cannot overflow.
 */
#include "assets/MediaTime.h"

#include <cmath>
#include <stdexcept>

namespace lumra {

namespace {

__int128 scaleOf(const MediaTime& time) {
    return time.timescale > 0 ? time.timescale : 1;
}

} // namespace

MediaTime MediaTime::fromSeconds(double seconds, int32_t timescale) {
    if (timescale <= 0) {
        throw std::invalid_argument("a media time needs a positive timescale");
    }
    const double ticks = std::round(seconds * static_cast<double>(timescale));
    if (!std::isfinite(ticks) || std::fabs(ticks) >= 0x1p62) {
        throw std::invalid_argument("a media time must be finite and within range");
    }
    return MediaTime{static_cast<int64_t>(ticks), timescale};
}

double MediaTime::seconds() const {
    return static_cast<double>(value) / static_cast<double>(scaleOf(*this));
}

std::strong_ordering MediaTime::operator<=>(const MediaTime& other) const {
    // 1001/30000 against 20020/600000 gives 1001×600000 and 20020×30000, both 600600000, so the
    // two are equal.
    return static_cast<__int128>(value) * scaleOf(other) <=> static_cast<__int128>(other.value) * scaleOf(*this);
}

} // namespace lumra
