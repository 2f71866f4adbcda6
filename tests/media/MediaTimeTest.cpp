/*
 * Checks that MediaTime rounds seconds to whole ticks, refuses inputs no tick count can hold, and
 * compares instants across timescales. It also checks that a video track's frame duration is the
 * inverse of its frame rate.
 */
#include "assets/MediaTime.h"

#include "assets/MediaVideoTrack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace lumra {
namespace {

TEST(MediaTime, FromSecondsRoundsHalvesAwayFromZero) {
    struct Case {
        double seconds;
        int32_t timescale;
        int64_t value;
    };
    // Halves go away from zero, so 0.25 s at timescale 2 gives 0.5, which rounds to 1, and -0.25 s
    // gives -1; 0.749 s gives 1.498, which rounds to 1.
    const Case cases[] = {
        {0.4, 600'000, 240'000},
        {1001.0 / 30000.0, 600'000, 20'020},
        {-0.25, 2, -1},
        {0.25, 2, 1},
        {0.749, 2, 1},
        {3600.0 + 1.0 / 24.0, 600'000, 2'160'025'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(MediaTime::fromSeconds(c.seconds, c.timescale).value, c.value);
    }
}

TEST(MediaTime, RefusesWhatNoTimeCanHold) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    EXPECT_THROW(MediaTime::fromSeconds(nan), std::invalid_argument);
    EXPECT_THROW(MediaTime::fromSeconds(infinity), std::invalid_argument);
    // 1e300 is finite, so it is refused for its size alone.
    EXPECT_THROW(MediaTime::fromSeconds(1e300), std::invalid_argument);
    EXPECT_THROW(MediaTime::fromSeconds(1.0, 0), std::invalid_argument);
}

TEST(MediaTime, ComparesTheInstantsAcrossTimescales) {
    // 600000 is 20 × 30000, so 1001 ticks match 20020.
    EXPECT_EQ((MediaTime{1001, 30000}), (MediaTime{20020, 600000}));
    EXPECT_LT((MediaTime{1001, 30000}), (MediaTime{20021, 600000}));
    EXPECT_GT((MediaTime{1, 25}), (MediaTime{1, 26}));
    EXPECT_LT((MediaTime{-1, 25}), (MediaTime{0, 1}));
    // Large values do not overflow the comparison.
    EXPECT_LT((MediaTime{(int64_t{1} << 62), 600000}), (MediaTime{(int64_t{1} << 62), 599999}));
}

TEST(MediaVideoTrack, FrameDurationIsTheInverseRate) {
    MediaVideoTrack track;
    EXPECT_FALSE(track.frameDuration().has_value());
    track.frameRate = MediaRational{30000, 1001};
    // A rate of 30000/1001 inverts to 1001/30000 s per frame.
    EXPECT_EQ(track.frameDuration(), (MediaTime{1001, 30000}));
    // A zero rate gives no duration rather than a division by zero.
    track.frameRate = MediaRational{0, 1};
    EXPECT_FALSE(track.frameDuration().has_value());
}

} // namespace
} // namespace lumra
