/*
 * Tests SourceFrameGrid, which is built from a verified FCPXML drag payload and turns a video's
 * frame duration, media duration and origin into a grid of whole frames. Each test writes a range
 * export through payloadOf, wraps it in a grid with gridOf, and then checks frame counts, boundary
 * rounding, selection clamping, reading of typed times, re-verification of a later payload against
 * the grid, and the zoom window around a match. Refusals are checked by their LumraError text
 * through errorOf, against the two messages the grid is expected to throw.
 */
#include "ranges/SourceFrameGrid.h"

#include "RangeExport.h"
#include "RevealablePayload.h"
#include "ranges/FCPXMLDragPayload.h"
#include "service/LumraError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <limits>
#include <string>

namespace lumra {
namespace {

using standin::kExportedMediaPath;
using standin::RangeExport;

// Text expected when a payload cannot form a grid, as for media under half a frame long or a count
// of 2^61 frames.
const std::string kInvalidGrid = "Lumra did not provide a valid source frame grid.";
// Text expected when a later payload does not match this grid or its range is not on whole frames;
// changed() must produce the same text.
const std::string kChanged = "The verified source range changed. Select the result again to refresh its frame grid.";
// Non-finite inputs for boundary, selection and typed times.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The export of a range of one video: its frame duration, media duration and
// origin, and the clip's start and duration as the service writes them.
struct Export {
    std::string frameDuration;
    std::string mediaDuration;
    std::string origin = "3600s";
    std::string clipStart = "";    // empty: the media's start
    std::string clipDuration = ""; // empty: one frame
};

// Empty clip fields fall back to the origin and to one frame, so a default Export describes the
// first frame of the media; the XML is then verified as a payload of video-7 at the exported media
// path.
FCPXMLDragPayload payloadOf(const Export& e) {
    RangeExport exported;
    exported.frameDuration = e.frameDuration;
    exported.assetDuration = e.mediaDuration;
    exported.assetStart = e.origin;
    exported.clipStart = e.clipStart.empty() ? e.origin : e.clipStart;
    exported.clipDuration = e.clipDuration.empty() ? e.frameDuration : e.clipDuration;
    return testing::verifiedPayload(exported.xml(), "video-7", kExportedMediaPath);
}

SourceFrameGrid gridOf(const Export& e) {
    return SourceFrameGrid(payloadOf(e));
}

// 23.976 fps, 10.01 s, from 3600 s: 240 frames.
const Export kGridA{.frameDuration = "1001/24000s", .mediaDuration = "10.01s"};
// 24 fps, 100 s, from 3600 s: 2400 frames.
const Export kGridB{.frameDuration = "1/24s", .mediaDuration = "100s"};

// Returns the description of the LumraError that make throws. When nothing is thrown it records a
// failure and yields an empty string, so a missing throw cannot match an expected message; other
// exception types propagate.
std::string errorOf(const std::function<void()>& make) {
    try {
        make();
    } catch (const LumraError& error) {
        return error.errorDescription();
    }
    ADD_FAILURE() << "no LumraError thrown";
    return {};
}

// Frame count is media duration over frame duration, rounded half up: 10.01 / (1001/24000) is
// exactly 240, 3600 / (1001/30000) is 107892.1 and gives 107892, 2.5 frames give 3 and 2.4 give 2.
// Where the media is shorter than the default one-frame clip, the clip duration is set to fit
// inside it.
TEST(SourceFrameGridInit, FromTheExportedMedia) {
    struct Case {
        const char* name;
        Export exported;
        int64_t frameCount;
    };
    // 2^60 one-second frames are still accepted; RefusesGridsWithoutWholeFrames shows 2^61
    // refused.
    const Case cases[] = {
        {"23.976 fps", kGridA, 240},
        {"24 fps", kGridB, 2400},
        {"29.97 fps, one hour", {.frameDuration = "1001/30000s", .mediaDuration = "3600s"}, 107892},
        {"25 fps from 0", {.frameDuration = "1/25s", .mediaDuration = "60s", .origin = "0s"}, 1500},
        {"half a frame rounds up", {.frameDuration = "1/24s", .mediaDuration = "1/48s", .clipDuration = "1/48s"}, 1},
        {"2.5 frames round up", {.frameDuration = "1/24s", .mediaDuration = "2.5/24s", .clipDuration = "2/24s"}, 3},
        {"2.4 frames round down", {.frameDuration = "1/24s", .mediaDuration = "2.4/24s", .clipDuration = "2/24s"}, 2},
        {"2^60 frames", {.frameDuration = "1s", .mediaDuration = "1152921504606846976s"}, int64_t{1} << 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SourceFrameGrid grid = gridOf(c.exported);
        EXPECT_EQ(grid.frameCount(), c.frameCount);
        EXPECT_EQ(grid.frameDuration(), FCPXMLDragPayload::seconds(c.exported.frameDuration));
        EXPECT_EQ(grid.origin(), FCPXMLDragPayload::seconds(c.exported.origin));
        // The whole clip spans every frame, 0 up to frameCount.
        EXPECT_EQ(grid.wholeClip(), (FrameRange{0, c.frameCount}));
    }
}

// 0.49 of a frame rounds to zero frames, and 2^61 frames is over the accepted count; both give the
// invalid-grid text instead of a grid.
TEST(SourceFrameGridInit, RefusesGridsWithoutWholeFrames) {
    const Export cases[] = {
        {.frameDuration = "1/24s", .mediaDuration = "0.49/24s", .clipDuration = "0.49/24s"},
        {.frameDuration = "1s", .mediaDuration = "2305843009213693952s"},
    };
    for (const Export& e : cases) {
        SCOPED_TRACE(e.frameDuration + " over " + e.mediaDuration);
        const FCPXMLDragPayload payload = payloadOf(e);
        // The temporary grid is built only to see it throw.
        EXPECT_EQ(errorOf([&] { SourceFrameGrid{payload}; }), kInvalidGrid);
    }
}

// Equality compares frame duration and origin as parsed doubles and the rounded frame count: 2/48s
// parses to the same double as 1/24s, 100.01 s is still 2400 frames, but 100.05 s is 2401.2 frames
// and rounds to 2401.
TEST(SourceFrameGridEquality, ExactOnAllThreeFields) {
    const SourceFrameGrid grid = gridOf(kGridB);
    EXPECT_EQ(grid, gridOf({.frameDuration = "2/48s", .mediaDuration = "100s"}));
    EXPECT_EQ(grid, gridOf({.frameDuration = "1/24s", .mediaDuration = "100.01s"})); // still 2400 frames
    EXPECT_NE(grid, gridOf({.frameDuration = "1001/24000s", .mediaDuration = "100s"}));
    EXPECT_NE(grid, gridOf({.frameDuration = "1/24s", .mediaDuration = "100.05s"}));
    EXPECT_NE(grid, gridOf({.frameDuration = "1/24s", .mediaDuration = "100s", .origin = "0s"}));
}

// seconds(n) is n frame durations measured from the media start, not from the origin: 240 ×
// 1001/24000 = 10.01.
TEST(SourceFrameGridTimes, SecondsAndTheirDisplay) {
    const SourceFrameGrid grid = gridOf(kGridA);
    EXPECT_DOUBLE_EQ(grid.seconds(240), 10.01);
    EXPECT_EQ(SourceFrameGrid::displayTime(grid.seconds(240)), "10.010 s");
    EXPECT_DOUBLE_EQ(grid.seconds(24), 1.001);
    EXPECT_EQ(SourceFrameGrid::displayTime(grid.seconds(24)), "1.001 s");
    // Media-relative and not clamped.
    EXPECT_EQ(grid.seconds(0), 0.0);
    EXPECT_DOUBLE_EQ(grid.seconds(-1), -1001.0 / 24000.0);
    EXPECT_DOUBLE_EQ(grid.seconds(480), 20.02);

    struct Case {
        double seconds;
        const char* text;
    };
    // displayTime rounds to three decimals and appends " s": 0.0416 shows as 0.042, 0.0004 as
    // 0.000, and negatives keep their sign.
    const Case cases[] = {
        {0, "0.000 s"}, {1.001, "1.001 s"}, {10.01, "10.010 s"}, {0.0004, "0.000 s"}, {0.0416, "0.042 s"},
        {-2.5, "-2.500 s"}, {1234567.25, "1234567.250 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SourceFrameGrid::displayTime(c.seconds), c.text);
    }
}

// Only the last boundary is pulled back, by 0.499 of a frame: 10.01 − 0.499 × 0.04170833 =
// 9.9891875 s, which still lies inside the last frame. Earlier boundaries, and frame 0, map to
// their plain seconds.
TEST(SourceFrameGridTimes, ExportEndPullsBackOnlyAtTheMediaEnd) {
    const SourceFrameGrid gridA = gridOf(kGridA);
    EXPECT_NEAR(gridA.exportEnd(240), 10.01 - 0.499 * (1001.0 / 24000.0), 1e-12);
    EXPECT_NEAR(gridA.exportEnd(240), 9.9891875, 1e-7);
    EXPECT_EQ(gridA.exportEnd(239), gridA.seconds(239));
    EXPECT_EQ(gridA.exportEnd(0), 0.0);

    // The pulled-back end still lies nearer the last boundary than the one
    // before it, at 29.97 fps too.
    const SourceFrameGrid ntsc = gridOf({.frameDuration = "1001/30000s", .mediaDuration = "60.06s"});
    ASSERT_EQ(ntsc.frameCount(), 1800);
    // boundary() takes the pulled-back time back to 1800, because 0.499 of a frame is less than
    // the half that would move it to 1799.
    EXPECT_EQ(ntsc.boundary(ntsc.exportEnd(1800)), 1800);
    EXPECT_EQ(ntsc.exportEnd(1799), ntsc.seconds(1799));
}

// boundary() rounds time over frame duration to the nearest frame, halves going up, and clamps the
// result to 0..frameCount. NaN and −∞ give 0; +∞ and 1e300 give the last boundary. At 24 fps,
// 0.0625 s is 1.5 frames and gives 2, while 0.0624 s is 1.4976 frames and gives 1. At 23.976 fps,
// 1.0 s is 23.976 frames and gives 24.
TEST(SourceFrameGridTimes, BoundaryOfATime) {
    struct Case {
        const Export* grid;
        double seconds;
        int64_t boundary;
    };
    const Case cases[] = {
        {&kGridA, -0.5, 0},
        {&kGridA, 0.02, 0},
        {&kGridA, 1.0, 24},
        {&kGridA, 10.01, 240},
        {&kGridA, 11.0, 240},
        {&kGridA, kInfinity, 240},
        {&kGridA, -kInfinity, 0},
        {&kGridA, kNaN, 0},
        {&kGridA, 1e300, 240},
        {&kGridB, 0.0625, 2},      // 1.5 frames go to the later boundary
        {&kGridB, 1.0 / 48.0, 1},  // half a frame too
        {&kGridB, 0.0624, 1},
        {&kGridB, -1.0 / 48.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(gridOf(*c.grid).boundary(c.seconds), c.boundary);
    }
}

// The start boundary is kept and the end is raised to at least one frame past it, so (2.0, 1.0)
// gives 48..<49 rather than a swapped range. A start at or past the last frame becomes the last
// frame: both 10.01 s and 50–60 s give 239..<240.
TEST(SourceFrameGridTimes, SelectionIsNeverEmptyAndInsideTheClip) {
    struct Case {
        const Export* grid;
        double start;
        double end;
        FrameRange expected;
    };
    const Case cases[] = {
        {&kGridA, 1.0, 2.0, {24, 48}},
        {&kGridA, 1.0, 1.0, {24, 25}},
        {&kGridA, 2.0, 1.0, {48, 49}},
        {&kGridA, 10.01, 10.01, {239, 240}},
        {&kGridA, 50.0, 60.0, {239, 240}},
        {&kGridA, 0.0, 0.0, {0, 1}},
        {&kGridA, kNaN, kNaN, {0, 1}},
        {&kGridA, -kInfinity, kInfinity, {0, 240}},
        {&kGridB, -5.0, 200.0, {0, 2400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " to " + std::to_string(c.end));
        EXPECT_EQ(gridOf(*c.grid).selection(c.start, c.end), c.expected);
    }
}

// Surrounding whitespace is trimmed, and then a number with an optional lowercase "s" or " s" is
// read in decimal, exponent or hexadecimal-float form; 1e-400 underflows to 0. When the trimmed
// text equals displayTime of the shown boundary, the exact boundary comes back instead of the
// rounded 0.042, so an untouched field keeps its frame. "0.042" without its unit, or with another
// shown frame, is read as typed. A comma, a capital S, a doubled or other unit, a unit on the next
// line, or no number gives nullopt.
TEST(SourceFrameGridTypedTime, ReadsWhatTheUserTyped) {
    const SourceFrameGrid grid = gridOf(kGridA);
    struct Case {
        const char* text;
        int64_t shown;
        std::optional<double> expected;
    };
    const Case cases[] = {
        // A field still showing its boundary gives the exact boundary.
        {" 1.001 s ", 24, grid.seconds(24)},
        {"\n0.042 s\t", 1, grid.seconds(1)},
        {"0.042", 1, 0.042},
        {"0.042 s", 2, 0.042},
        {"1.5s", 24, 1.5},
        {"1.5 s", 24, 1.5},
        {"1.5", 24, 1.5},
        {"\t1.5\xC2\xA0s\n", 24, 1.5},
        {"+1.5", 24, 1.5},
        {"-2", 24, -2.0},
        {"1e1", 24, 10.0},
        {"0x1.8p1", 24, 3.0},
        {"1e-400", 24, 0.0},
        {"1,5", 24, std::nullopt},
        {"1.5 S", 24, std::nullopt},
        {"1.5ss", 24, std::nullopt},
        {"1.5 s s", 24, std::nullopt},
        {"1.5\ns", 24, std::nullopt},
        {"1.5 ms", 24, std::nullopt},
        {"", 24, std::nullopt},
        {"s", 24, std::nullopt},
        {"   ", 24, std::nullopt},
        {"one", 24, std::nullopt},
        {"1.5.", 24, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(grid.seconds(c.text, c.shown), c.expected);
    }
}

// Infinities, overflow to infinity and NaN come back as values; refusing them is left to the
// caller.
TEST(SourceFrameGridTypedTime, NonFiniteWordsAreReadForTheCallerToRefuse) {
    const SourceFrameGrid grid = gridOf(kGridA);
    EXPECT_EQ(grid.seconds("inf", 0), kInfinity);
    EXPECT_EQ(grid.seconds("-infinity s", 0), -kInfinity);
    EXPECT_EQ(grid.seconds("1e400", 0), kInfinity);
    const std::optional<double> notANumber = grid.seconds("nan", 0);
    ASSERT_TRUE(notANumber.has_value());
    EXPECT_TRUE(std::isnan(*notANumber));
}

// A later payload must carry an equal grid. Its clip start minus the origin, and its duration,
// must then each lie within a small fraction of a whole frame: 0.00005 frame passes, 0.05 does
// not, and anything else throws the changed error. Example: 86424/24 s is 3601 s, one second past
// the 3600 s origin, so it starts at frame 24; 48/24 s adds 48 frames, giving 24..<72.
TEST(SourceFrameGridVerifiedSelection, WholeFramesOfThisGrid) {
    const SourceFrameGrid grid = gridOf(kGridB);
    struct Case {
        const char* name;
        std::string clipStart;
        std::string clipDuration;
        std::optional<FrameRange> expected; // nullopt: changed
    };
    const Case cases[] = {
        {"one second in, two seconds long", "86424/24s", "48/24s", FrameRange{24, 72}},
        {"start 0.00005 frame late", "86424.00005/24s", "48/24s", FrameRange{24, 72}},
        {"start 0.05 frame late", "86424.05/24s", "48/24s", std::nullopt},
        {"whole media", "3600s", "100s", FrameRange{0, 2400}},
        {"first frame", "3600s", "1/24s", FrameRange{0, 1}},
        {"last frame", "88799/24s", "1/24s", FrameRange{2399, 2400}},
        {"half a frame long", "86424/24s", "0.5/24s", std::nullopt},
        {"one and a half frames long", "86424/24s", "1.5/24s", std::nullopt},
        {"duration 0.00005 frame short", "86424/24s", "47.99995/24s", FrameRange{24, 72}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FCPXMLDragPayload payload = payloadOf(
            {.frameDuration = "1/24s", .mediaDuration = "100s", .clipStart = c.clipStart, .clipDuration = c.clipDuration});
        if (c.expected) {
            EXPECT_EQ(grid.verifiedSelection(payload), *c.expected);
        } else {
            EXPECT_EQ(errorOf([&] { grid.verifiedSelection(payload); }), kChanged);
        }
    }
}

// At 1000 fps a ten-thousandth of a frame is below the export's own 1e-6 s
// slack, so ranges just outside the media reach the grid's check.
TEST(SourceFrameGridVerifiedSelection, MediaEdgesWithinATenThousandthOfAFrame) {
    // At the finest frames a payload carries, a ten-thousandth of a frame is
    // still finer than the payload's own allowance of 1e-6 s.
    const Export media{.frameDuration = "1/240s", .mediaDuration = "10s"};
    const SourceFrameGrid grid = gridOf(media);
    ASSERT_EQ(grid.frameCount(), 2400);
    struct Case {
        const char* name;
        std::string clipStart;
        std::string clipDuration;
        std::optional<FrameRange> expected;
    };
    // 864000/240 s is the 3600 s origin, so 863999.99995/240 s starts 0.00005 frame before the
    // media and is still read as frame 0.
    const Case cases[] = {
        {"ends 0.00005 frame past the end", "3600s", "2400.00005/240s", FrameRange{0, 2400}},
        {"ends 0.0002 frame past the end", "3600s", "2400.0002/240s", std::nullopt},
        {"starts 0.00005 frame before the media", "863999.99995/240s", "1/240s", FrameRange{0, 1}},
        {"starts 0.0002 frame before the media", "863999.9998/240s", "1/240s", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Export e = media;
        e.clipStart = c.clipStart;
        e.clipDuration = c.clipDuration;
        const FCPXMLDragPayload payload = payloadOf(e);
        if (c.expected) {
            EXPECT_EQ(grid.verifiedSelection(payload), *c.expected);
        } else {
            EXPECT_EQ(errorOf([&] { grid.verifiedSelection(payload); }), kChanged);
        }
    }
}

// 108030030/30000 s is 3601.001 s, which is 30 frames of 1001/30000 s past 3600 s; 30030/30000 s
// adds 30 more frames, giving 30..<60. With PAL from 0, 2 s at 25 fps is frame 50, and 1 s adds 25
// frames.
TEST(SourceFrameGridVerifiedSelection, OtherFrameRatesAndOrigins) {
    const SourceFrameGrid ntsc = gridOf({.frameDuration = "1001/30000s", .mediaDuration = "60.06s"});
    EXPECT_EQ(ntsc.verifiedSelection(payloadOf({.frameDuration = "1001/30000s",
                                                .mediaDuration = "60.06s",
                                                .clipStart = "108030030/30000s",
                                                .clipDuration = "30030/30000s"})),
              (FrameRange{30, 60}));

    const Export pal{.frameDuration = "1/25s", .mediaDuration = "10s", .origin = "0s"};
    const SourceFrameGrid palGrid = gridOf(pal);
    Export range = pal;
    range.clipStart = "2s";
    range.clipDuration = "1s";
    EXPECT_EQ(palGrid.verifiedSelection(payloadOf(range)), (FrameRange{50, 75}));
}

// Each of these payloads covers only the first frame, which would fit, yet a grid that differs in
// frame count, frame duration or origin still throws the changed error.
TEST(SourceFrameGridVerifiedSelection, AnotherGridIsAChange) {
    const SourceFrameGrid grid = gridOf(kGridB);
    const Export others[] = {
        {.frameDuration = "1/24s", .mediaDuration = "100.05s"},      // 2401 frames
        {.frameDuration = "1001/24000s", .mediaDuration = "100s"},   // another frame duration
        {.frameDuration = "1/24s", .mediaDuration = "100s", .origin = "0s"},
    };
    for (const Export& other : others) {
        SCOPED_TRACE(other.frameDuration + " " + other.mediaDuration + " " + other.origin);
        const FCPXMLDragPayload payload = payloadOf(other);
        EXPECT_EQ(errorOf([&] { grid.verifiedSelection(payload); }), kChanged);
    }
    // The same double written differently is the same grid.
    EXPECT_EQ(grid.verifiedSelection(payloadOf({.frameDuration = "2/48s", .mediaDuration = "100s"})),
              (FrameRange{0, 1}));
}

// A payload whose own media cannot form a grid reports the invalid-grid text, not the changed
// text.
TEST(SourceFrameGridVerifiedSelection, TheGridsOwnErrorsPassThrough) {
    const SourceFrameGrid grid = gridOf(kGridB);
    const FCPXMLDragPayload tooShort =
        payloadOf({.frameDuration = "1/24s", .mediaDuration = "0.4/24s", .clipDuration = "0.4/24s"});
    EXPECT_EQ(errorOf([&] { grid.verifiedSelection(tooShort); }), kInvalidGrid);
}

// The expected windows join a 240-frame window centred on the match, shifted to stay inside the
// media, with the selection widened by 30 frames on each side and cut to the media. For example,
// match 1000 gives 880..1120 and selection 990..1100 gives 960..1130, together 880..1130. Media
// shorter than 240 frames gives the whole media.
TEST(SourceFrameGridZoom, WindowAroundTheMatch) {
    struct Case {
        const Export* grid;
        int64_t match;
        FrameRange selection;
        FrameRange expected;
    };
    const Export fiveSeconds{.frameDuration = "1/24s", .mediaDuration = "5s"};
    const Export oneFrame{.frameDuration = "1/24s", .mediaDuration = "1/24s"};
    const Case cases[] = {
        {&kGridB, 1000, {990, 1100}, {880, 1130}},
        {&kGridB, 10, {5, 20}, {0, 240}},
        {&kGridB, 2395, {2390, 2400}, {2160, 2400}},
        {&kGridB, 1000, {500, 1500}, {470, 1530}},
        {&kGridB, 0, {0, 1}, {0, 240}},
        {&kGridB, 2399, {2399, 2400}, {2160, 2400}},
        {&fiveSeconds, 60, {10, 20}, {0, 120}},
        {&oneFrame, 0, {0, 1}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.match);
        EXPECT_EQ(gridOf(*c.grid).zoomed(c.match, c.selection), c.expected);
    }
}

// The factory's error must both describe itself with kChanged and match it through isMessage.
TEST(SourceFrameGridChanged, TellsTheUserToSelectAgain) {
    EXPECT_EQ(SourceFrameGrid::changed().errorDescription(), kChanged);
    EXPECT_TRUE(SourceFrameGrid::changed().isMessage(kChanged));
}

} // namespace
} // namespace lumra
