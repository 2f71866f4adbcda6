#pragma once

#include <cstdint>

namespace lumra {

// A half-open range of whole frames of one source: frame `start` is the first
// frame inside, `endExclusive` the boundary after the last one.
struct FrameRange {
    int64_t start = 0;
    int64_t endExclusive = 0;

    bool operator==(const FrameRange&) const = default;
};

} // namespace lumra
