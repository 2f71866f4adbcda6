/*
 * Tests TimelineFilmstrip's layout helpers and its thumbnail fetch. The first group checks pure
 * functions: the frame each slot shows, the time tolerance for fetching, slot rectangles and
 * empty-slot colours, and how an image is scaled to fill a slot. The fetch fixture makes a
 * generator for an indexed clip and spawns fetch on a TaskRuntime driven by a Qt main executor. It
 * records each delivery's slot and the frame index read from its image, so tests can check order,
 * accuracy and cancellation. Deliveries only arrive while timelineWait processes Qt events.
 */
#include "ranges/TimelineFilmstrip.h"

#include "TimelineTestSupport.h"
#include "assets/MediaAsset.h"
#include "assets/MediaImageGenerator.h"
#include "tasks/QtMainExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace lumra {
namespace {

using testing::indexedClip;
using testing::indexShownIn;
using testing::timelineWait;
using testing::timelineGrid;

// Slot i shows visible.start plus the whole part of (i + 0.5) × length / 8. For 0..2400 each share
// is 300, so slot 0 is 150. For 3 frames the values 0.1875, 0.5625, 0.9375, 1.3125 … give 0, 0, 0,
// 1, 1, 2, 2, 2.
TEST(TimelineFilmstripSlots, FrameInTheMiddleOfEachShare) {
    struct Case {
        const char* name;
        FrameRange visible;
        std::vector<int64_t> frames;
    };
    const Case cases[] = {
        // 880 + the whole part of 15.625, 46.875, 78.125, ...
        {"250 frames", {880, 1130}, {895, 926, 958, 989, 1020, 1051, 1083, 1114}},
        {"the whole 2400", {0, 2400}, {150, 450, 750, 1050, 1350, 1650, 1950, 2250}},
        {"fewer frames than slots", {0, 3}, {0, 0, 0, 1, 1, 2, 2, 2}},
        {"one frame", {41, 42}, {41, 41, 41, 41, 41, 41, 41, 41}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int64_t> frames;
        for (int slot = 0; slot < TimelineFilmstrip::kSlotCount; ++slot) {
            frames.push_back(TimelineFilmstrip::slotFrame(c.visible, slot));
        }
        EXPECT_EQ(frames, c.frames);
    }
}

// Tolerance is the window's duration divided by 16, capped at 0.5 s. 250 frames at 24 fps is about
// 10.4 s, so the cap applies. 192 frames is 8 s, and 8 / 16 reaches the cap exactly. 24 frames
// gives 1/16 s.
TEST(TimelineFilmstripSlots, ToleranceIsASixteenthOfTheWindowAtMostHalfASecond) {
    const SourceFrameGrid fps24 = timelineGrid("1/24s", "100s");
    const SourceFrameGrid ntsc = timelineGrid("1001/30000s", "60s");
    struct Case {
        const char* name;
        const SourceFrameGrid& grid;
        FrameRange visible;
        double tolerance;
    };
    const Case cases[] = {
        {"10.4 s window", fps24, {880, 1130}, 0.5},
        {"exactly 8 s", fps24, {0, 192}, 0.5},
        {"one second", fps24, {0, 24}, 1.0 / 16},
        {"one frame", fps24, {5, 6}, 1.0 / 24 / 16},
        {"29.97 fps, 30 frames", ntsc, {100, 130}, 30 * 1001.0 / 30000 / 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(TimelineFilmstrip::tolerance(c.grid, c.visible), c.tolerance, 1e-12);
    }
}

// Each slot is an eighth of the strip: 400 / 8 = 50 wide, so slot 3 starts at 17 + 150 = 167.
// Empty slots are white; slots 0 and 6 share an alpha of about 0.07, while slot 1 has about 0.04.
TEST(TimelineFilmstripSlots, SlotsShareTheStrip) {
    const QRectF strip(17, 30.5, 400, 56.5);
    EXPECT_EQ(TimelineFilmstrip::slotRect(strip, 0), QRectF(17, 30.5, 50, 56.5));
    EXPECT_EQ(TimelineFilmstrip::slotRect(strip, 3), QRectF(167, 30.5, 50, 56.5));
    EXPECT_EQ(TimelineFilmstrip::slotRect(strip, 7), QRectF(367, 30.5, 50, 56.5));
    EXPECT_EQ(TimelineFilmstrip::emptySlotColor(0).alphaF(), TimelineFilmstrip::emptySlotColor(6).alphaF());
    EXPECT_NEAR(TimelineFilmstrip::emptySlotColor(0).alphaF(), 0.07, 0.002);
    EXPECT_NEAR(TimelineFilmstrip::emptySlotColor(1).alphaF(), 0.04, 0.002);
    EXPECT_EQ(TimelineFilmstrip::emptySlotColor(1).rgb(), QColor(Qt::white).rgb());
}

// The image is scaled by the larger of the two width and height ratios and centred, so it covers
// the slot with its proportions kept. A 240×135 image is scaled by 56.5 / 135 and overhangs
// sideways. Small images grow, and a zero dimension gives an empty rect.
TEST(TimelineFilmstripSlots, ImagesFillTheirSlotKeepingProportions) {
    const QRectF slot(167, 30.5, 50, 56.5);
    struct Case {
        const char* name;
        QSizeF image;
        QSizeF drawn;
    };
    const Case cases[] = {
        {"landscape overhangs left and right", {240, 135}, {56.5 * 240 / 135, 56.5}},
        {"portrait overhangs above and below", {90, 160}, {50, 50.0 * 160 / 90}},
        {"exactly the slot's shape", {100, 113}, {50, 56.5}},
        {"tiny images grow", {5, 5}, {56.5, 56.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRectF target = TimelineFilmstrip::imageTarget(slot, c.image);
        EXPECT_NEAR(target.width(), c.drawn.width(), 1e-9);
        EXPECT_NEAR(target.height(), c.drawn.height(), 1e-9);
        EXPECT_NEAR(target.center().x(), slot.center().x(), 1e-9);
        EXPECT_NEAR(target.center().y(), slot.center().y(), 1e-9);
        EXPECT_TRUE(target.contains(slot.adjusted(0.001, 0.001, -0.001, -0.001)));
    }
    EXPECT_TRUE(TimelineFilmstrip::imageTarget(slot, QSizeF(0, 10)).isEmpty());
}

// Thumbnails of a real clip: 40 s at 5 frames per second, 200 frames.
class TimelineFilmstripFetch : public ::testing::Test {
protected:
    // The clip is made once for the whole suite; at 5 fps for 40 s it holds frames 0 to 199.
    static void SetUpTestSuite() { clip = indexedClip(5, 40); }

    struct Delivery {
        int slot;
        std::optional<int> shown;
    };

    // The generator's tolerance comes from the same grid and window as the fetch. The callback
    // stores the slot and the decoded index, which is nullopt when the image cannot be read
    // clearly.
    TaskHandle start(const SourceFrameGrid& grid, FrameRange visible) {
        auto generator = TimelineFilmstrip::makeGenerator(MediaAsset::create(clip.string()),
                                                          TimelineFilmstrip::tolerance(grid, visible));
        return runtime.spawn(TimelineFilmstrip::fetch(generator, grid, visible, TimelineFilmstrip::kSlotCount,
                                                      [this](int slot, QImage image) {
                                                          deliveries.push_back({slot, indexShownIn(image)});
                                                      }));
    }

    static inline std::filesystem::path clip;
    QtMainExecutor executor;
    SystemClock clock;
    // Declared after executor and clock, which it is given, so it is destroyed before them.
    TaskRuntime runtime{executor, clock};
    std::vector<Delivery> deliveries;
};

TEST_F(TimelineFilmstripFetch, EachSlotGetsAFrameWithinTheTolerance) {
    const SourceFrameGrid grid = timelineGrid("1/5s", "40s");
    // The window 75..125 is 50 frames, or 10 s, so the tolerance is capped at 0.5 s.
    const FrameRange visible{75, 125};
    const TaskHandle handle = start(grid, visible);
    ASSERT_TRUE(timelineWait([&] { return handle.isFinished(); }));
    ASSERT_EQ(deliveries.size(), 8u);
    // Half a second either side is 2.5 frames.
    for (size_t i = 0; i < deliveries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(deliveries[i].slot, static_cast<int>(i));
        ASSERT_TRUE(deliveries[i].shown.has_value());
        // Frame indices are whole, so within 2.5 frames means within 2.
        EXPECT_LE(std::abs(*deliveries[i].shown - TimelineFilmstrip::slotFrame(visible, static_cast<int>(i))), 2);
    }
}

TEST_F(TimelineFilmstripFetch, SlotsPastTheMediaStayEmptyAndTheRestArrive) {
    // The grid claims 80 s; the media ends at 40 s, so the last four slots
    // (45 s and later) cannot be made.
    const SourceFrameGrid grid = timelineGrid("1/5s", "80s");
    // wholeClip spans 400 frames at 5 fps, so each share is 10 s and slot i is centred at 5 + 10i
    // seconds.
    const TaskHandle handle = start(grid, grid.wholeClip());
    ASSERT_TRUE(timelineWait([&] { return handle.isFinished(); }));
    std::vector<int> arrived;
    for (const Delivery& delivery : deliveries) {
        arrived.push_back(delivery.slot);
    }
    EXPECT_EQ(arrived, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(TimelineFilmstripFetch, CancellationStopsDeliveries) {
    const SourceFrameGrid grid = timelineGrid("1/5s", "40s");
    const TaskHandle handle = start(grid, grid.wholeClip());
    // Waits only for the first delivery, then cancels. The count must not grow by the time the
    // task finishes, and fewer than all 8 slots may have arrived.
    ASSERT_TRUE(timelineWait([&] { return !deliveries.empty(); }));
    handle.cancel();
    const size_t delivered = deliveries.size();
    ASSERT_TRUE(timelineWait([&] { return handle.isFinished(); }));
    EXPECT_EQ(deliveries.size(), delivered);
    EXPECT_LT(deliveries.size(), 8u);
}

TEST_F(TimelineFilmstripFetch, ACancelledTaskDeliversNothing) {
    const SourceFrameGrid grid = timelineGrid("1/5s", "40s");
    const TaskHandle handle = start(grid, grid.wholeClip());
    // Cancels straight after spawning, before any events are processed, and expects no deliveries
    // at all.
    handle.cancel();
    ASSERT_TRUE(timelineWait([&] { return handle.isFinished(); }));
    EXPECT_TRUE(deliveries.empty());
}

} // namespace
} // namespace lumra
