/*
 * Tests TimelineRuler::of, which lays ticks over a strip for a window of time. The tests check its
 * major step, a minor step of half that, the decimals used in labels and each tick's position, as
 * well as label text and how labels are kept inside the view. All ruler cases use a strip 400
 * points wide starting at x = 17.
 */
#include "ranges/TimelineRuler.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace lumra {
namespace {

using Tick = TimelineRuler::Tick;

// A strip 400 points wide from x = 17, as in a timeline 434 points wide.
constexpr double kStripX = 17;
constexpr double kStripWidth = 400;

// A tick's x is 17 + (seconds - start) / span × 400, as the frames 880..<1130 case spells out.
// That window starts at about 36.67 s, so its first tick is the minor one at 37.5 s. The
// three-frames case checks only the steps.
TEST(TimelineRuler, StepsTicksAndDecimals) {
    struct Case {
        const char* name;
        double start;
        double span;
        double major;
        int decimals;
        std::vector<Tick> ticks;
    };
    const double fps24 = 1.0 / 24;
    const Case cases[] = {
        {"10 s from 0: 2.125 s per 85 points",
         0,
         240 * fps24,
         5,
         0,
         {{17, 0, true}, {117, 2.5, false}, {217, 5, true}, {317, 7.5, false}, {417, 10, true}}},
        {"frames 880..<1130",
         880 * fps24,
         250 * fps24,
         5,
         0,
         {{17 + (37.5 - 880 * fps24) / (250 * fps24) * 400, 37.5, false},
          {17 + (40 - 880 * fps24) / (250 * fps24) * 400, 40, true},
          {17 + (42.5 - 880 * fps24) / (250 * fps24) * 400, 42.5, false},
          {17 + (45 - 880 * fps24) / (250 * fps24) * 400, 45, true}}},
        {"one second: one decimal",
         0,
         24 * fps24,
         0.5,
         1,
         {{17, 0, true}, {117, 0.25, false}, {217, 0.5, true}, {317, 0.75, false}, {417, 1, true}}},
        {"three frames: two decimals", 0, 3 * fps24, 0.05, 2, {}},
        {"100 s: a step of 50 s",
         0,
         100,
         50,
         0,
         {{17, 0, true}, {117, 25, false}, {217, 50, true}, {317, 75, false}, {417, 100, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TimelineRuler ruler = TimelineRuler::of(c.start, c.span, kStripX, kStripWidth);
        EXPECT_DOUBLE_EQ(ruler.majorStep, c.major);
        EXPECT_DOUBLE_EQ(ruler.minorStep, c.major / 2);
        EXPECT_EQ(ruler.decimals, c.decimals);
        if (c.ticks.empty()) {
            continue;
        }
        ASSERT_EQ(ruler.ticks.size(), c.ticks.size());
        for (size_t i = 0; i < c.ticks.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(ruler.ticks[i].x, c.ticks[i].x, 1e-9);
            EXPECT_NEAR(ruler.ticks[i].seconds, c.ticks[i].seconds, 1e-12);
            EXPECT_EQ(ruler.ticks[i].isMajor, c.ticks[i].isMajor);
        }
    }
}

TEST(TimelineRuler, ThreeFramesAtTwentyFourFramesPerSecond) {
    // 0.125 s: minor ticks every 0.025 s, labels on 0.00, 0.05 and 0.10.
    const TimelineRuler ruler = TimelineRuler::of(0, 3.0 / 24, kStripX, kStripWidth);
    std::vector<QString> labels;
    for (const Tick& tick : ruler.ticks) {
        if (tick.isMajor) {
            labels.push_back(ruler.label(tick.seconds));
        }
    }
    EXPECT_EQ(labels, (std::vector<QString>{"0.00 s", "0.05 s", "0.10 s"}));
}

// Decimals follow the span, not the value printed: with a span of 1, one second prints as "1.0 s",
// and with a span of 3600 no decimals are shown.
TEST(TimelineRuler, LabelsFollowTheStep) {
    struct Case {
        double span;
        double seconds;
        QString label;
    };
    const Case cases[] = {
        {10, 5, "5 s"},      {10, 45, "45 s"},      {1, 0.5, "0.5 s"},
        {1, 1, "1.0 s"},     {0.125, 0.05, "0.05 s"}, {3600, 1800, "1800 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        EXPECT_EQ(TimelineRuler::of(0, c.span, kStripX, kStripWidth).label(c.seconds), c.label);
    }
}

TEST(TimelineRuler, NarrowStripsAndBadSpans) {
    // Narrower than 85 points: one major step covers the whole span or more.
    const TimelineRuler narrow = TimelineRuler::of(0, 10, 17, 40);
    EXPECT_DOUBLE_EQ(narrow.majorStep, 10);
    ASSERT_EQ(narrow.ticks.size(), 3u);
    EXPECT_DOUBLE_EQ(narrow.ticks.back().x, 57);

    // A zero, negative, NaN or infinite span gives no ticks.
    for (const double span : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(span);
        EXPECT_TRUE(TimelineRuler::of(0, span, kStripX, kStripWidth).ticks.empty());
    }
}

// The results match centring at tickX - width / 2, raising that to 0, then lowering it to
// viewWidth - width, so the right edge wins when a label is wider than the view: 10 - 25 = -15,
// raised to 0, then lowered to 40 - 50 = -10.
TEST(TimelineRuler, LabelsStayInsideTheView) {
    struct Case {
        const char* name;
        double tickX;
        double labelWidth;
        double viewWidth;
        double left;
    };
    const Case cases[] = {
        {"centred", 217, 20, 434, 207},
        {"would begin left of 0", 17, 40, 434, 0},
        {"would end beyond the right edge", 417, 40, 434, 394},
        {"exactly fits at the right", 424, 20, 434, 414},
        {"wider than the view ends on its right edge", 10, 50, 40, -10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(TimelineRuler::labelLeft(c.tickX, c.labelWidth, c.viewWidth), c.left);
    }
}

} // namespace
} // namespace lumra
