#pragma once

#include "service/SecondsRange.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace lumra {

// The source ranges of one video that a project uses, answering whether a
// search hit lies in any of them in logarithmic time, so that a check of
// many hits against many uses costs their sum, not their product.
//
// A hit with a span [start, end) (end finite and after start) is covered by
// a range when their overlap exceeds 1e-8 s; a hit at a point in time is
// covered when lower - 1e-8 <= start < upper - 1e-8. The answer is the same
// as testing every range in turn, in floating point too.
class UsedRanges {
public:
    explicit UsedRanges(std::vector<SecondsRange> ranges);

    bool covers(double start, std::optional<double> end) const;
    bool isEmpty() const { return m_ranges.empty(); }

private:
    bool coversSpan(double start, double end) const;
    bool coversPoint(double start) const;

    std::vector<SecondsRange> m_ranges;  // by lower bound
    std::vector<double> m_highestUpper;  // highest upper bound of m_ranges[0...i]
    std::vector<size_t> m_nextLong;      // first index >= i of a range longer than 1e-8 s, or size()
};

} // namespace lumra
