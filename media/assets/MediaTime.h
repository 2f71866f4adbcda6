#pragma once

#include <compare>
#include <cstdint>

namespace lumra {

// A media time as a rational number of seconds, value / timescale, so that a
// frame start such as 1001/30000 s is kept exactly. Two times are equal when
// they name the same instant, whatever their timescales.
struct MediaTime {
    // Fine enough for every common frame rate: 24, 25, 30, 50, 60 and their
    // 1000/1001 variants all fall on whole ticks.
    static constexpr int32_t kPreferredTimescale = 600'000;

    int64_t value = 0;
    int32_t timescale = kPreferredTimescale;

    // The nearest tick on `timescale`, halves away from zero. Throws
    // std::invalid_argument for a non-finite time, a time beyond ±2^62 ticks
    // or a timescale that is not positive.
    static MediaTime fromSeconds(double seconds, int32_t timescale = kPreferredTimescale);

    double seconds() const;

    // Exact comparison across timescales (a timescale of 0 or less counts as 1).
    std::strong_ordering operator<=>(const MediaTime& other) const;
    bool operator==(const MediaTime& other) const { return (*this <=> other) == 0; }
};

} // namespace lumra
