#pragma once

namespace lumra {

// A half-open span of media-relative seconds: lower is inside, upperExclusive
// is not. Nothing keeps lower below upperExclusive; a reversed or empty range
// simply contains no time.
struct SecondsRange {
    double lower = 0;
    double upperExclusive = 0;

    bool contains(double seconds) const { return lower <= seconds && seconds < upperExclusive; }

    bool operator==(const SecondsRange&) const = default;
};

} // namespace lumra
