/*
 * Tests UsedRanges::covers against coveredByAny, a plain rule applied to one range after another.
 * A span from start to end counts as covered when it overlaps some range by more than 1e-8. A
 * missing, non-finite or non-increasing end makes the query a point instead, covered when it lies
 * in [lower - 1e-8, upperExclusive - 1e-8). The first test pins each edge of that rule with fixed
 * cases. The second draws random range sets and requires both answers to agree for every pair of
 * probe points.
 */
#include "documents/impl/UsedRanges.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <vector>

namespace lumra {
namespace {

// The rule, range by range.
bool coveredByAny(const std::vector<SecondsRange>& ranges, double start, std::optional<double> end) {
    // Returns at the first range that matches, so an empty vector gives false.
    for (const SecondsRange& range : ranges) {
        // Only a finite end strictly after start makes a span; an end equal to or before start,
        // infinity or NaN falls through to the point test below.
        if (end && std::isfinite(*end) && *end > start) {
            // The overlap is the smaller end minus the larger start: for range 12..15, span
            // 10..12+1e-7 overlaps by 1e-7 and is covered, while 10..12+0.5e-8 overlaps by 0.5e-8
            // and is not.
            if (std::min(range.upperExclusive, *end) - std::max(range.lower, start) > 1e-8) {
                return true;
            }
        } else if (range.lower - 1e-8 <= start && start < range.upperExclusive - 1e-8) {
            return true;
        }
    }
    return false;
}

TEST(UsedRanges, EdgesOfTheOverlapRule) {
    // One range, 12 to 15, against which every case below is measured.
    const UsedRanges used({{12, 15}});
    const struct {
        const char* name;
        double start;
        std::optional<double> end;
        bool covered;
    } cases[] = {
        {"a span touching the range's start", 10, 12, false},
        {"a span overlapping by half of 1e-8", 10, 12 + 0.5e-8, false},
        {"a span overlapping by 1e-7", 10, 12 + 1e-7, true},
        {"a span inside", 13, 14, true},
        {"a span touching the range's end", 15, 16, false},
        {"a span around the range", 0, 100, true},
        {"a point at the start", 12, std::nullopt, true},
        {"a point 1e-8 before the start", 12 - 1e-8, std::nullopt, true},
        {"a point 2e-8 before the start", 12 - 2e-8, std::nullopt, false},
        {"a point just within 1e-8 of the end", 15 - 0.5e-8, std::nullopt, false},
        {"a point 2e-8 before the end", 15 - 2e-8, std::nullopt, true},
        {"an end before the start is a point", 13, 11, true},
        {"an end equal to the start is a point", 15, 15, false},
        {"an infinite end is a point", 11, INFINITY, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(used.covers(c.start, c.end), c.covered);
    }
    // A set with no ranges covers nothing.
    EXPECT_FALSE(UsedRanges({}).covers(1, 2));
}

// Random sets of ranges, many nested, tiny, touching or overlapping, and
// hits placed on and around their edges: the indexed answer must equal the
// range-by-range one.
TEST(UsedRanges, AgreesWithTestingEveryRange) {
    // A fixed seed makes every round, and any failure, repeat exactly.
    std::mt19937_64 random(20240611);
    // The offsets straddle the 1e-8 tolerance on both sides, and 0.5 lands well clear of an edge.
    const double edgeOffsets[] = {0, 1e-9, -1e-9, 1e-8, -1e-8, 2e-8, -2e-8, 0.5};
    std::uniform_int_distribution<int> pick(0, 40);
    std::uniform_int_distribution<size_t> offsetIndex(0, std::size(edgeOffsets) - 1);
    for (int round = 0; round < 20; ++round) {
        std::vector<SecondsRange> ranges;
        // Zero to six ranges per round, so empty sets are tested too.
        const int count = pick(random) % 7;
        for (int i = 0; i < count; ++i) {
            const double lower = pick(random);
            double length = pick(random) % 5;
            if (pick(random) % 4 == 0) {
                // About one range in four takes a length from the offsets, giving zero, tiny or
                // inverted ranges.
                length = edgeOffsets[offsetIndex(random)];
            }
            ranges.push_back({lower, lower + length});
        }
        const UsedRanges used(ranges);
        std::vector<double> points;
        for (const SecondsRange& range : ranges) {
            for (const double offset : edgeOffsets) {
                points.push_back(range.lower + offset);
                points.push_back(range.upperExclusive + offset);
            }
        }
        // One random integer point that need not lie near any edge.
        points.push_back(pick(random));
        for (const double start : points) {
            // Every ordered pair is tried, so ends equal to or before the start exercise the point
            // branch as well.
            for (const double end : points) {
                SCOPED_TRACE(::testing::Message() << "round " << round << ": " << start << ".." << end);
                ASSERT_EQ(used.covers(start, end), coveredByAny(ranges, start, end));
            }
            ASSERT_EQ(used.covers(start, std::nullopt), coveredByAny(ranges, start, std::nullopt));
        }
    }
}

} // namespace
} // namespace lumra
