#include "documents/impl/UsedRanges.h"

#include <algorithm>
#include <cmath>

namespace lumra {

namespace {

constexpr double kTolerance = 1e-8;

} // namespace

UsedRanges::UsedRanges(std::vector<SecondsRange> ranges) : m_ranges(std::move(ranges)) {
    std::sort(m_ranges.begin(), m_ranges.end(),
              [](const SecondsRange& a, const SecondsRange& b) { return a.lower < b.lower; });
    m_highestUpper.resize(m_ranges.size());
    for (size_t i = 0; i < m_ranges.size(); ++i) {
        m_highestUpper[i] =
            i == 0 ? m_ranges[i].upperExclusive : std::max(m_highestUpper[i - 1], m_ranges[i].upperExclusive);
    }
    m_nextLong.resize(m_ranges.size() + 1, m_ranges.size());
    for (size_t i = m_ranges.size(); i-- > 0;) {
        m_nextLong[i] = m_ranges[i].upperExclusive - m_ranges[i].lower > kTolerance ? i : m_nextLong[i + 1];
    }
}

bool UsedRanges::covers(double start, std::optional<double> end) const {
    if (end && std::isfinite(*end) && *end > start) {
        return coversSpan(start, *end);
    }
    return coversPoint(start);
}

// Overlap with range i is min(upper, end) - max(lower, start). For ranges
// starting at or before `start` it is min(upper, end) - start, largest for
// the highest upper bound among them. For ranges starting after `start` it
// is min(upper - lower, end - lower): some range must be longer than the
// tolerance while lying early enough that end - lower exceeds it, and the
// ranges early enough form a prefix of those after `start`.
bool UsedRanges::coversSpan(double start, double end) const {
    const auto after = std::upper_bound(m_ranges.begin(), m_ranges.end(), start,
                                        [](double value, const SecondsRange& range) { return value < range.lower; });
    const auto firstAfter = static_cast<size_t>(after - m_ranges.begin());
    if (firstAfter > 0 && std::min(m_highestUpper[firstAfter - 1], end) - start > kTolerance) {
        return true;
    }
    const size_t candidate = m_nextLong[firstAfter];
    return candidate < m_ranges.size() && end - m_ranges[candidate].lower > kTolerance;
}

// The ranges whose lower bound less the tolerance lies at or before the
// point form a prefix; one of them must reach past it by the tolerance.
bool UsedRanges::coversPoint(double start) const {
    const auto after =
        std::upper_bound(m_ranges.begin(), m_ranges.end(), start,
                         [](double value, const SecondsRange& range) { return value < range.lower - kTolerance; });
    const auto prefix = static_cast<size_t>(after - m_ranges.begin());
    return prefix > 0 && start < m_highestUpper[prefix - 1] - kTolerance;
}

} // namespace lumra
