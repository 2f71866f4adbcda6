#pragma once

#include <cstdint>

namespace lumra {

// An exact ratio such as a frame rate of 30000/1001, kept as the container
// states it (not reduced).
struct MediaRational {
    int64_t numerator = 0;
    int64_t denominator = 1;

    // NaN when the denominator is 0.
    double value() const;

    bool operator==(const MediaRational&) const = default;
};

} // namespace lumra
