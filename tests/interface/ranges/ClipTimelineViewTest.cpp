/*
 * Exercises ClipTimelineView, a source-clip timeline with a strip, In and Out handles, a playhead
 * and a ruler, through real Qt input, accessibility interfaces and rendered pixels. Each test
 * configures the view on one of the fixture's three frame grids. It then drives the view with
 * QTest mouse and key events or accessible actions. It checks the selection, the visible window,
 * the playhead and the callbacks fired, which the fixture records into two vectors and a counter.
 * Pixel checks grab the shown host window after flushing events and compare colours within a
 * tolerance, building expected colours by alpha compositing over palette colours.
 */
#include "ranges/ClipTimelineView.h"

#include "TimelineTestSupport.h"
#include "chrome/LumraPalette.h"
#include "ranges/TimelineAccessible.h"
#include "ranges/TimelineHandle.h"
#include "tasks/QtMainExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"
#include "HangBound.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QTest>

#include <gmock/gmock.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

namespace lumra {
namespace {

using testing::timelineGrid;

// Composites top over bottom with top's alpha, channel by channel, and returns an opaque colour;
// bottom's alpha is ignored. For example white at 0.07 over a channel of 0.2 gives 0.07 + 0.2 ×
// 0.93 = 0.256.
QColor over(const QColor& top, const QColor& bottom) {
    const double a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + bottom.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + bottom.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + bottom.blueF() * (1 - a)));
}

QColor withAlpha(Qt::GlobalColor color, double alpha) {
    QColor result(color);
    result.setAlphaF(static_cast<float>(alpha));
    return result;
}

// Compares only red, green and blue in 0–255 steps and ignores alpha, so a grabbed opaque pixel
// can match a colour built by over. The default of 3 absorbs compositing rounding; callers pass
// 10, 30 or 60 where antialiasing or a ring's partial cover blurs the value.
bool isNear(const QColor& actual, const QColor& expected, int tolerance = 3) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// Always writes both colour names to the listener, so a failing EXPECT_THAT shows actual and
// expected as hex names; the match itself is isNear at its default tolerance.
MATCHER_P(NearColor, expected, "") {
    *result_listener << "is " << arg.name().toStdString() << ", expected " << expected.name().toStdString();
    return isNear(arg, expected);
}

// One onTrim report: the selection after the move and the preview frame passed with it. Per the
// expectations below, that frame is the new start for an In move and the frame before the new end
// for an Out move. Defaulted equality lets whole vectors of reports be compared with EXPECT_EQ.
struct Trim {
    FrameRange selection;
    int64_t previewFrame;
    bool operator==(const Trim&) const = default;
};

// Found by gtest through argument-dependent lookup in this namespace, so a failing comparison of
// Trim vectors prints each as a half-open range with its preview frame.
void PrintTo(const Trim& trim, std::ostream* out) {
    *out << "[" << trim.selection.start << ", " << trim.selection.endExclusive << ") preview "
         << trim.previewFrame;
}

// A timeline 434 × 90 points filling a shown, active window: its strip is
// 400 × 56.5 from (17, 30.5).
class ClipTimelineViewTest : public ::testing::Test {
protected:
    // The view is parented to host, so Qt deletes it with host and the fixture keeps only a raw
    // pointer. The window must be active before any test presses keys or sets focus, hence the
    // wait. The wait is bounded so a stuck window fails instead of hanging, and ASSERT here ends
    // the test before its body runs.
    void SetUp() override {
        host = std::make_unique<QWidget>();
        host->setAutoFillBackground(true);
        host->resize(434, 90);
        view = new ClipTimelineView(runtime, host.get());
        view->setGeometry(0, 0, 434, 90);
        host->show();
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get(), testing::kHangBoundMilliseconds));
        // Each callback only appends to or counts into the fixture's records, which
        // forgetCallbacks empties between steps.
        view->onTrim = [this](FrameRange selection, int64_t preview) { trims.push_back({selection, preview}); };
        view->onTrimEnd = [this] { ++trimEnds; };
        view->onScrub = [this](int64_t frame) { scrubs.push_back(frame); };
    }

    // Clears all three records so a later expectation sees only what the steps after it caused, as
    // the case loops do after each configure.
    void forgetCallbacks() {
        trims.clear();
        trimEnds = 0;
        scrubs.clear();
    }

    // Presses on the handle's middle, moves the pointer by each displacement
    // from there in turn, and releases.
    void drag(TimelineHandle* handle, const std::vector<int>& displacements) {
        // Points are worked out in the view's coordinates and mapped into the handle for each
        // event, because QTest delivers the position in the target widget's own coordinates.
        const QPoint pressed = handle->geometry().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, handle->mapFrom(view, pressed));
        QPoint at = pressed;
        for (const int displacement : displacements) {
            // Each displacement is measured from the press point, not from the previous move, so
            // {-41, 0} goes out and comes back to where it started.
            at = pressed + QPoint(displacement, 0);
            QTest::mouseMove(handle, handle->mapFrom(view, at));
        }
        // Releases where the last move ended, or on the press point when the list is empty.
        QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->mapFrom(view, at));
    }

    // The window as shown; the timeline lies at its origin.
    QImage picture() {
        // Flushes pending update and layout events so the grab reflects the latest configure,
        // focus change or playhead.
        QApplication::processEvents();
        return host->grab().toImage();
    }

    // Qt's accessibility lookup can yield null, so callers assert on the result before using it.
    static QAccessibleInterface* accessible(QWidget* widget) { return QAccessible::queryAccessibleInterface(widget); }

    QtMainExecutor executor;
    SystemClock clock;
    // Declared after executor and clock, so both exist when the runtime is built from them;
    // members initialise in declaration order.
    TaskRuntime runtime{executor, clock};
    std::unique_ptr<QWidget> host;
    ClipTimelineView* view = nullptr;
    // Every onTrim report, in order of arrival.
    std::vector<Trim> trims;
    // Number of onTrimEnd calls; drags expect one per release, moved or not.
    int trimEnds = 0;
    // Every onScrub frame, in order, repeats included.
    std::vector<int64_t> scrubs;

    // 24 fps, 100 s: 2400 frames; around the match 1000 the zoom window is
    // 250 frames, 1.6 points each.
    const SourceFrameGrid hundredSeconds = timelineGrid("1/24s", "100s");
    // 24 fps, 10 s: the zoom window is always the whole clip.
    const SourceFrameGrid tenSeconds = timelineGrid("1/24s", "10s");
    // One frame a second, 20 frames: the zoom window is 10 frames, 40 points
    // each, so a drag of a few points stays on the same frame.
    const SourceFrameGrid coarse = timelineGrid("1s", "20s");
};

// Before any configure the view has no grid: handles are hidden, it refuses focus and zoom, and a
// press, drag or arrow key reports nothing.
TEST_F(ClipTimelineViewTest, EmptyTimelineTakesNoInput) {
    EXPECT_FALSE(view->grid());
    EXPECT_FALSE(view->inHandle()->isVisible());
    EXPECT_FALSE(view->outHandle()->isVisible());
    EXPECT_EQ(view->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(view->canZoom());
    view->toggleFitClip();
    EXPECT_FALSE(view->fitsClip());
    // A press and drag across the middle of the strip must neither take focus nor scrub.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(200, 60));
    QTest::mouseMove(view, QPoint(250, 60));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(250, 60));
    EXPECT_FALSE(view->hasFocus());
    EXPECT_FALSE(view->playhead());
    EXPECT_FALSE(view->stepPlayhead(1));
    QTest::keyClick(view, Qt::Key_Right);
    EXPECT_TRUE(scrubs.empty());
    EXPECT_FALSE(view->accessibilityValue());
}

TEST_F(ClipTimelineViewTest, GeometryOfStripBoundariesAndHandles) {
    // Around match frame 1000 the 250-frame window is 880–1130, so x(f) = 17 + (f − 880) × 1.6.
    // For 1005 that is 17 + 200 = 217, and 1180 lands 80 points past the strip's right edge.
    view->configure(hundredSeconds, 1000, {990, 1100});
    EXPECT_EQ(view->strip(), QRectF(17, 30.5, 400, 56.5));
    EXPECT_EQ(view->visibleFrames(), (FrameRange{880, 1130}));
    EXPECT_DOUBLE_EQ(view->x(880), 17);
    EXPECT_DOUBLE_EQ(view->x(1005), 217);
    EXPECT_DOUBLE_EQ(view->x(1130), 417);
    EXPECT_DOUBLE_EQ(view->x(1180), 497);  // not clamped

    struct Case {
        double x;
        int64_t boundary;
    };
    // boundary inverts x, rounds and clamps to the window: 20.9 is 3.9 / 1.6 = 2.44 frames in, so
    // 882; 17.7 is 0.44 in, so 880; −50 and 900 clamp to 880 and 1130.
    const Case cases[] = {
        {-50, 880},  {17, 880},   {17.7, 880}, {20.9, 882},
        {21, 883},  // 2.5 frames in: a half goes to the later boundary
        {217, 1005}, {417, 1130}, {900, 1130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(view->boundary(c.x), c.boundary);
    }

    // In sits left of its boundary, its right edge on x(990) = 193; Out starts at x(1100) = 369.
    // Both are 17 wide and reach two points above and below the 56.5-point strip, hence 28.5 and
    // 60.5.
    EXPECT_EQ(view->handleFrame(*view->inHandle()), QRectF(176, 28.5, 17, 60.5));
    EXPECT_EQ(view->handleFrame(*view->outHandle()), QRectF(369, 28.5, 17, 60.5));
    for (TimelineHandle* handle : {view->inHandle(), view->outHandle()}) {
        SCOPED_TRACE(handle->objectName().toStdString());
        EXPECT_TRUE(handle->isVisible());
        const QRectF exact = view->handleFrame(*handle);
        EXPECT_EQ(handle->exactFrame(), exact);
        const QRect covered = handle->geometry();
        // The widget's integer geometry may round the exact frame, but by no more than half a
        // point on each side.
        EXPECT_LE(std::abs(covered.left() - exact.left()), 0.5);
        EXPECT_LE(std::abs(covered.x() + covered.width() - exact.right()), 0.5);
        EXPECT_LE(std::abs(covered.top() - exact.top()), 0.5);
        EXPECT_LE(std::abs(covered.y() + covered.height() - exact.bottom()), 0.5);
    }

    // The geometry follows the view's size.
    view->resize(234, 60);
    // At width 234 the strip is 200 points, 0.8 a frame, so x(990) = 17 + 110 × 0.8 = 105 and the
    // In handle starts 17 before it; the 30 points of lost height come off the strip too.
    EXPECT_EQ(view->strip(), QRectF(17, 30.5, 200, 26.5));
    EXPECT_EQ(view->handleFrame(*view->inHandle()), QRectF(105 - 17, 28.5, 17, 30.5));
    EXPECT_EQ(view->inHandle()->exactFrame(), view->handleFrame(*view->inHandle()));
    view->resize(20, 20);
    // Too small a view still leaves a one-point strip rather than an empty or negative one.
    EXPECT_EQ(view->strip(), QRectF(17, 30.5, 1, 1));
}

TEST_F(ClipTimelineViewTest, ConfigurePlacesWindowAndPlayhead) {
    // Outside frame-picker mode the playhead starts on the selection's start; 990 / 24 = 41.25 s,
    // formatted with three decimals.
    view->configure(hundredSeconds, 1000, {990, 1100});
    EXPECT_EQ(view->playhead(), 990);
    EXPECT_EQ(view->accessibilityValue(), QString("41.250 s"));
    EXPECT_EQ(view->focusPolicy(), Qt::StrongFocus);
    EXPECT_TRUE(view->canZoom());

    // Frame picker: the window is the selection, the playhead its middle.
    view->configure(hundredSeconds, 1000, {100, 160}, ClipTimelineView::Mode::FramePicker);
    EXPECT_EQ(view->visibleFrames(), (FrameRange{100, 160}));
    // (100 + 160) / 2 = 130.
    EXPECT_EQ(view->playhead(), 130);
    EXPECT_FALSE(view->inHandle()->isVisible());
    EXPECT_FALSE(view->outHandle()->isVisible());
    EXPECT_FALSE(view->canZoom());
    view->toggleFitClip();
    EXPECT_FALSE(view->fitsClip());
    EXPECT_EQ(view->visibleFrames(), (FrameRange{100, 160}));

    // Every configure starts zoomed, with the playhead placed anew.
    view->configure(hundredSeconds, 1000, {990, 1100});
    view->toggleFitClip();
    view->showPlayhead(5);
    view->configure(hundredSeconds, 1000, {990, 1100});
    EXPECT_FALSE(view->fitsClip());
    EXPECT_EQ(view->visibleFrames(), (FrameRange{880, 1130}));
    EXPECT_EQ(view->playhead(), 990);
    EXPECT_TRUE(view->inHandle()->isVisible());
    EXPECT_TRUE(trims.empty());
    EXPECT_TRUE(scrubs.empty());

    // reset returns the view to the empty state of the first test.
    view->reset();
    EXPECT_FALSE(view->grid());
    EXPECT_FALSE(view->playhead());
    EXPECT_FALSE(view->accessibilityValue());
    EXPECT_FALSE(view->inHandle()->isVisible());
    EXPECT_EQ(view->focusPolicy(), Qt::NoFocus);
    // The selection and window wait for the next configure.
    EXPECT_EQ(view->selection(), (FrameRange{990, 1100}));
    EXPECT_EQ(view->visibleFrames(), (FrameRange{880, 1130}));
}

TEST_F(ClipTimelineViewTest, ZoomAndFit) {
    view->configure(hundredSeconds, 1000, {990, 1100});
    // Fit shows all 2400 frames.
    view->toggleFitClip();
    EXPECT_TRUE(view->fitsClip());
    EXPECT_EQ(view->visibleFrames(), (FrameRange{0, 2400}));
    // While the whole clip shows, a new selection never moves the window.
    view->setSelection({2000, 2100});
    EXPECT_EQ(view->visibleFrames(), (FrameRange{0, 2400}));
    // Leaving fit zooms again around the current selection, as the grid's zoomed(match, selection)
    // computes it.
    view->toggleFitClip();
    EXPECT_FALSE(view->fitsClip());
    EXPECT_EQ(view->visibleFrames(), hundredSeconds.zoomed(1000, {2000, 2100}));

    // Zoomed: the window follows a selection that leaves it, and only then.
    view->configure(hundredSeconds, 1000, {990, 1100});
    // 900–1120 still lies inside 880–1130, so the window stays; 1100–1200 reaches past 1130 and
    // the window is recomputed.
    view->setSelection({900, 1120});
    EXPECT_EQ(view->visibleFrames(), (FrameRange{880, 1130}));
    view->setSelection({1100, 1200});
    EXPECT_EQ(view->visibleFrames(), hundredSeconds.zoomed(1000, {1100, 1200}));
    EXPECT_EQ(view->selection(), (FrameRange{1100, 1200}));
    // The In handle moves with the new selection, its right edge on the new start, yet
    // setSelection reports no trim.
    EXPECT_DOUBLE_EQ(view->inHandle()->exactFrame().right(), view->x(1100));
    EXPECT_TRUE(trims.empty());

    // A clip of ten seconds always shows whole.
    view->configure(tenSeconds, 100, {90, 110});
    // Only 240 frames, so canZoom is false and toggleFitClip then leaves fit off.
    EXPECT_EQ(view->visibleFrames(), (FrameRange{0, 240}));
    EXPECT_FALSE(view->canZoom());
    view->toggleFitClip();
    EXPECT_FALSE(view->fitsClip());
}

TEST_F(ClipTimelineViewTest, DragReportsOnlyNewFrames) {
    // The coarse grid around match 10 gives window 5–15 at 40 points a frame.
    view->configure(coarse, 10, {8, 12});
    ASSERT_EQ(view->visibleFrames(), (FrameRange{5, 15}));
    // 40 points a frame: the boundary moves once the pointer passes 20.
    drag(view->inHandle(), {5, 19, 21, 45, 61, 61});
    EXPECT_EQ(trims, (std::vector<Trim>{{{9, 12}, 9}, {{10, 12}, 10}}));
    EXPECT_EQ(trimEnds, 1);
    EXPECT_EQ(view->selection(), (FrameRange{10, 12}));
    EXPECT_EQ(view->playhead(), 10);
    // Pressing a handle gives it focus; after release its drag start is cleared.
    EXPECT_TRUE(view->inHandle()->hasFocus());
    EXPECT_FALSE(view->inHandle()->dragStart());
    EXPECT_DOUBLE_EQ(view->inHandle()->exactFrame().right(), view->x(10));
    // A handle drag never scrubs.
    EXPECT_TRUE(scrubs.empty());

    // Back and forth over the press point: the handle follows the pointer,
    // not where it was pressed on the handle.
    forgetCallbacks();
    // −41 points is 1.025 frames, so Out moves from 12 to 11 with preview 10, its last included
    // frame; back at 0 it returns to 12 with preview 11.
    drag(view->outHandle(), {-41, 0});
    EXPECT_EQ(trims, (std::vector<Trim>{{{10, 11}, 10}, {{10, 12}, 11}}));
}

TEST_F(ClipTimelineViewTest, DragLimits) {
    struct Case {
        const char* name;
        FrameRange selection;
        TimelineHandle::Edge edge;
        int displacement;
        FrameRange result;
        bool trims;
    };
    using Edge = TimelineHandle::Edge;
    // Each case starts from a fresh configure on the coarse grid, window 5–15, where 300 or 600
    // points is far beyond the window. A drag clamped to the window's edge leaves the window in
    // place, unlike the key step past it further below.
    const Case cases[] = {
        {"In past Out stops one frame before it", {8, 12}, Edge::In, 300, {11, 12}, true},
        {"Out past In stops one frame after it", {8, 12}, Edge::Out, -300, {8, 9}, true},
        {"In beyond the strip stops on the window's start", {8, 12}, Edge::In, -600, {5, 12}, true},
        {"Out beyond the strip stops on the window's end", {8, 12}, Edge::Out, 600, {8, 15}, true},
        {"one frame: In cannot move right", {8, 9}, Edge::In, 100, {8, 9}, false},
        {"one frame: Out cannot move left", {8, 9}, Edge::Out, -100, {8, 9}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->configure(coarse, 10, c.selection);
        forgetCallbacks();
        TimelineHandle* handle = c.edge == Edge::In ? view->inHandle() : view->outHandle();
        drag(handle, {c.displacement});
        EXPECT_EQ(view->selection(), c.result);
        EXPECT_EQ(trims.size(), c.trims ? 1u : 0u);
        EXPECT_EQ(trimEnds, 1);  // every release, moved or not
        EXPECT_EQ(view->visibleFrames(), (FrameRange{5, 15}));
    }
}

TEST_F(ClipTimelineViewTest, ArrowKeysStepHandles) {
    struct Case {
        const char* name;
        FrameRange selection;
        TimelineHandle::Edge edge;
        Qt::Key key;
        FrameRange result;
        std::vector<Trim> trims;
        FrameRange window;
    };
    using Edge = TimelineHandle::Edge;
    // Out's preview is the frame before the new end, 11 − 1 = 10. At frame 0, at the clip's end 20
    // and on a one-frame selection the step is refused, so nothing fires. The window differs per
    // case because configure places it around the selection near the clip's ends.
    const Case cases[] = {
        {"In right", {8, 12}, Edge::In, Qt::Key_Right, {9, 12}, {{{9, 12}, 9}}, {5, 15}},
        {"Out left", {8, 12}, Edge::Out, Qt::Key_Left, {8, 11}, {{{8, 11}, 10}}, {5, 15}},
        {"In at frame 0", {0, 5}, Edge::In, Qt::Key_Left, {0, 5}, {}, {0, 10}},
        {"Out at the clip's end", {15, 20}, Edge::Out, Qt::Key_Right, {15, 20}, {}, {5, 20}},
        {"one frame: In right", {8, 9}, Edge::In, Qt::Key_Right, {8, 9}, {}, {5, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->configure(coarse, 10, c.selection);
        forgetCallbacks();
        TimelineHandle* handle = c.edge == Edge::In ? view->inHandle() : view->outHandle();
        handle->setFocus();
        QTest::keyClick(handle, c.key);
        EXPECT_EQ(view->selection(), c.result);
        EXPECT_EQ(trims, c.trims);
        // A key step that moves reports one trim and one trim end together; a refused step reports
        // neither, unlike a drag release.
        EXPECT_EQ(trimEnds, c.trims.empty() ? 0 : 1);
        EXPECT_EQ(view->visibleFrames(), c.window);
        EXPECT_TRUE(scrubs.empty());
    }

    // Out dragged to the window's end, then stepped past it: the window
    // follows with its margin.
    view->configure(coarse, 10, {8, 12});
    // 200 points overshoots, and the drag clamps Out on the window's end 15.
    drag(view->outHandle(), {200});
    ASSERT_EQ(view->selection(), (FrameRange{8, 15}));
    ASSERT_EQ(view->visibleFrames(), (FrameRange{5, 15}));
    forgetCallbacks();
    // A key step may leave the window: Out reaches 16, and the window's end becomes 17, one frame
    // beyond it.
    QTest::keyClick(view->outHandle(), Qt::Key_Right);
    EXPECT_EQ(view->selection(), (FrameRange{8, 16}));
    EXPECT_EQ(view->visibleFrames(), (FrameRange{5, 17}));
    EXPECT_EQ(trims, (std::vector<Trim>{{{8, 16}, 15}}));
    EXPECT_EQ(trimEnds, 1);

    // While the whole clip shows the window stays.
    view->configure(coarse, 10, {8, 15});
    // With fit on, the window already is all 20 frames.
    view->toggleFitClip();
    view->outHandle()->setFocus();
    QTest::keyClick(view->outHandle(), Qt::Key_Right);
    EXPECT_EQ(view->selection(), (FrameRange{8, 16}));
    EXPECT_EQ(view->visibleFrames(), (FrameRange{0, 20}));

    // Only plain arrows step; Tab moves on to the next handle.
    forgetCallbacks();
    view->inHandle()->setFocus();
    // Shift+Right and Up must not step.
    QTest::keyClick(view->inHandle(), Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(view->inHandle(), Qt::Key_Up);
    EXPECT_TRUE(trims.empty());
    QTest::keyClick(view->inHandle(), Qt::Key_Tab);
    EXPECT_TRUE(view->outHandle()->hasFocus());
    // Backtab is sent with Shift held, as a keyboard produces it.
    QTest::keyClick(view->outHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(view->inHandle()->hasFocus());
}

TEST_F(ClipTimelineViewTest, PressingAndDraggingOnTheStripScrubs) {
    view->configure(hundredSeconds, 1000, {990, 1100});
    // x 217 is frame 1005; the press also takes focus.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(217, 60));
    EXPECT_TRUE(view->hasFocus());
    // A move to the same point reports 1005 again: the expected scrubs include the repeat.
    QTest::mouseMove(view, QPoint(217, 60));
    // (57 − 17) / 1.6 = 25 frames in, so 905; y 10 is above the strip.
    QTest::mouseMove(view, QPoint(57, 10));  // the ruler counts too
    QTest::mouseMove(view, QPoint(430, 60));  // right of the strip: just past the window
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(430, 60));
    EXPECT_EQ(scrubs, (std::vector<int64_t>{1005, 1005, 905, 1130}));
    EXPECT_EQ(view->playhead(), 1130);
    EXPECT_TRUE(trims.empty());

    // Past the clip's end the last frame is reported.
    view->configure(tenSeconds, 100, {90, 110});
    forgetCallbacks();
    // x 433 maps past the window's 240 boundary; the scrub clamps to frame 239, the last that
    // exists.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(433, 60));
    EXPECT_EQ(scrubs, (std::vector<int64_t>{239}));

    // Picking a frame keeps the playhead inside the selection.
    view->configure(hundredSeconds, 1000, {100, 160}, ClipTimelineView::Mode::FramePicker);
    forgetCallbacks();
    // In frame-picker mode x 5 clamps to 100, x 430 to 159, the selection's last frame, and x 217
    // is halfway, 100 + 30 = 130; the selection itself is untouched.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(5, 60));
    QTest::mouseMove(view, QPoint(430, 60));
    QTest::mouseMove(view, QPoint(217, 60));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(217, 60));
    EXPECT_EQ(scrubs, (std::vector<int64_t>{100, 159, 130}));
    EXPECT_EQ(view->selection(), (FrameRange{100, 160}));
}

TEST_F(ClipTimelineViewTest, ArrowKeysStepThePlayheadInsideTheWindow) {
    view->configure(hundredSeconds, 1000, {990, 1100});
    view->setFocus();
    // From 990: Right, Left, Left.
    QTest::keyClick(view, Qt::Key_Right);
    QTest::keyClick(view, Qt::Key_Left);
    QTest::keyClick(view, Qt::Key_Left);
    EXPECT_EQ(scrubs, (std::vector<int64_t>{991, 990, 989}));

    struct Case {
        const char* name;
        int64_t playhead;
        int64_t step;
        std::optional<int64_t> reported;
    };
    // Steps stay inside the window 880–1129. At either end a step is refused and returns false,
    // while a playhead outside the window is brought to the window's nearest frame, whichever way
    // the step goes.
    const Case cases[] = {
        {"the window's last frame", 1129, +1, std::nullopt},
        {"the window's first frame", 880, -1, std::nullopt},
        {"far right of the window", 2000, -1, 1129},
        {"far left of the window", 10, +1, 880},
        {"just past the window, stepping on", 1130, +1, 1129},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->showPlayhead(c.playhead);
        forgetCallbacks();
        // stepPlayhead returns whether it reported a scrub; the playhead then is the reported
        // frame or stays where it was.
        EXPECT_EQ(view->stepPlayhead(c.step), c.reported.has_value());
        EXPECT_EQ(scrubs, c.reported ? std::vector<int64_t>{*c.reported} : std::vector<int64_t>{});
        EXPECT_EQ(view->playhead(), c.reported.value_or(c.playhead));
    }

    // showPlayhead never reports, and the same frame changes nothing.
    forgetCallbacks();
    view->showPlayhead(1000);
    const auto value = view->accessibilityValue();
    view->showPlayhead(1000);
    EXPECT_EQ(view->accessibilityValue(), value);
    // 1000 / 24 = 41.667 s.
    EXPECT_EQ(value, QString("41.667 s"));
    EXPECT_TRUE(scrubs.empty());
}

TEST_F(ClipTimelineViewTest, AccessibilityOfTheTimeline) {
    view->configure(hundredSeconds, 1000, {990, 1100});
    // The view's accessible interface is a Grouping with a name, a usage hint, and the playhead
    // time as its value.
    QAccessibleInterface* timeline = accessible(view);
    ASSERT_NE(timeline, nullptr);
    EXPECT_EQ(timeline->role(), QAccessible::Grouping);
    EXPECT_EQ(timeline->text(QAccessible::Name), "Source clip timeline");
    EXPECT_EQ(timeline->text(QAccessible::Description),
              "Use the left and right arrow keys to move the playhead one frame.");
    EXPECT_EQ(timeline->text(QAccessible::Value), "41.250 s");
    QAccessibleActionInterface* actions = timeline->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->actionNames(), (QStringList{"Previous source frame", "Next source frame"}));

    // Each action steps and scrubs like an arrow key, 990 → 991 → 992 → 991, and the value
    // follows: 991 / 24 = 41.292 s.
    actions->doAction("Next source frame");
    actions->doAction("Next source frame");
    actions->doAction("Previous source frame");
    EXPECT_EQ(scrubs, (std::vector<int64_t>{991, 992, 991}));
    EXPECT_EQ(timeline->text(QAccessible::Value), "41.292 s");

    // perform reports success, which QAccessibleActionInterface::doAction, returning void, cannot.
    auto* performer = dynamic_cast<TimelineAccessible*>(timeline);
    ASSERT_NE(performer, nullptr);
    view->showPlayhead(1129);
    // 1129 is the window's last frame, so Next fails and Previous succeeds; an unknown action name
    // fails.
    EXPECT_FALSE(performer->perform("Next source frame"));
    EXPECT_TRUE(performer->perform("Previous source frame"));
    EXPECT_FALSE(performer->perform("Jump"));

    // After reset the value is empty and the actions fail.
    view->reset();
    EXPECT_EQ(timeline->text(QAccessible::Value), "");
    EXPECT_FALSE(performer->perform("Next source frame"));
}

TEST_F(ClipTimelineViewTest, AccessibilityOfTheHandles) {
    view->configure(hundredSeconds, 1000, {990, 1100});
    // Handles are Sliders; Out is named exclusive because its frame is one past the last selected.
    // 1100 / 24 = 45.833.
    QAccessibleInterface* in = accessible(view->inHandle());
    QAccessibleInterface* out = accessible(view->outHandle());
    ASSERT_TRUE(in && out);
    EXPECT_EQ(in->role(), QAccessible::Slider);
    EXPECT_EQ(out->role(), QAccessible::Slider);
    EXPECT_EQ(in->text(QAccessible::Name), "In point");
    EXPECT_EQ(out->text(QAccessible::Name), "Out point, exclusive");
    EXPECT_EQ(in->text(QAccessible::Description), "Use the left and right arrow keys to adjust by one source frame.");
    EXPECT_EQ(in->text(QAccessible::Value), "41.250 seconds");
    EXPECT_EQ(out->text(QAccessible::Value), "45.833 seconds");
    ASSERT_TRUE(in->actionInterface());
    const QStringList steps{QAccessibleActionInterface::increaseAction(),
                            QAccessibleActionInterface::decreaseAction()};
    EXPECT_EQ(in->actionInterface()->actionNames(), steps);

    // Qt's standard increase and decrease actions step by one frame and behave like a key step, a
    // trim and a trim end each; Out 1100 → 1099 previews 1098.
    in->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    out->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(trims, (std::vector<Trim>{{{991, 1100}, 991}, {{991, 1099}, 1098}}));
    EXPECT_EQ(trimEnds, 2);
    EXPECT_EQ(in->text(QAccessible::Value), "41.292 seconds");
    EXPECT_EQ(out->text(QAccessible::Value), "45.792 seconds");

    // A step that changes nothing still reports success, but nothing fires.
    view->configure(hundredSeconds, 1000, {2300, 2400});
    forgetCallbacks();
    auto* performer = dynamic_cast<TimelineAccessible*>(out);
    ASSERT_NE(performer, nullptr);
    EXPECT_TRUE(performer->perform(QAccessibleActionInterface::increaseAction()));
    EXPECT_TRUE(trims.empty());
    EXPECT_EQ(trimEnds, 0);
}

TEST_F(ClipTimelineViewTest, Drawing) {
    // Expected colours come from the palette, so the checks follow palette changes.
    const QColor inset = LumraPalette::inset();
    const QColor background = view->palette().color(QPalette::Window);

    // Empty: the strip and its placeholder, no ruler.
    QImage image = picture();
    // (30, 40) is inside the strip and (100, 19) above it, where a configured view draws its
    // ruler.
    EXPECT_THAT(image.pixelColor(30, 40), NearColor(inset));
    EXPECT_THAT(image.pixelColor(100, 19), NearColor(background));
    bool sawText = false;
    // Some pixel on row 59 between x 150 and 290 must differ from the inset by more than 10, which
    // is taken as placeholder text.
    for (int x = 150; x < 290 && !sawText; ++x) {
        sawText = !isNear(image.pixelColor(x, 59), inset, 10);
    }
    EXPECT_TRUE(sawText);

    // A clip without thumbnails: ruler, alternating empty slots, shading
    // outside the selection, accent edges, the playhead.
    view->configure(hundredSeconds, 1000, {990, 1100});
    image = picture();
    // Empty slots alternate between white at 0.07 and 0.04 over the inset.
    const QColor evenSlot = over(withAlpha(Qt::white, 0.07), inset);
    const QColor oddSlot = over(withAlpha(Qt::white, 0.04), inset);
    EXPECT_THAT(image.pixelColor(100, 19), NearColor(over(LumraPalette::edge(), background)));
    // x 240 and 290 fall in neighbouring slots inside the selection 990–1100, which spans x 193 to
    // 369.
    EXPECT_THAT(image.pixelColor(240, 60), NearColor(evenSlot));  // slot 4, inside the selection
    EXPECT_THAT(image.pixelColor(290, 60), NearColor(oddSlot));   // slot 5
    // Left of the In boundary at 193 the slots are darkened by black at 0.57.
    EXPECT_THAT(image.pixelColor(40, 60), NearColor(over(withAlpha(Qt::black, 0.57), evenSlot)));
    EXPECT_THAT(image.pixelColor(100, 60), NearColor(over(withAlpha(Qt::black, 0.57), oddSlot)));
    // Accent lines run along the strip's top and bottom rows within the selection.
    EXPECT_THAT(image.pixelColor(300, 31), NearColor(LumraPalette::active()));
    EXPECT_THAT(image.pixelColor(300, 86), NearColor(LumraPalette::active()));
    // x(990) = 193; y 27 lies above the strip's top at 30.5.
    EXPECT_THAT(image.pixelColor(193, 60), NearColor(QColor(Qt::white)));  // the playhead at 990
    EXPECT_THAT(image.pixelColor(193, 27), NearColor(QColor(Qt::white)));  // its tip above the strip

    // The focus ring, two points wide just outside the strip.
    EXPECT_FALSE(isNear(image.pixelColor(16, 60), LumraPalette::active(), 60));
    view->setFocus();
    image = picture();
    EXPECT_TRUE(isNear(image.pixelColor(16, 60), LumraPalette::active(), 60));

    // With focus the ring also shows at the right edge 417 and above the strip at y 29.
    EXPECT_TRUE(isNear(image.pixelColor(417, 60), LumraPalette::active(), 60));
    EXPECT_TRUE(isNear(image.pixelColor(300, 29), LumraPalette::active(), 60));

    // The playhead is drawn on the window's last frame, not past it.
    view->clearFocus();
    // x(1129) = 17 + 249 × 1.6 = 415.4.
    view->showPlayhead(1129);
    image = picture();
    EXPECT_THAT(image.pixelColor(415, 60), NearColor(QColor(Qt::white)));
    EXPECT_THAT(image.pixelColor(415, 27), NearColor(QColor(Qt::white)));
    // 1130 is the window's end, so no playhead tip appears at x 417.
    view->showPlayhead(1130);
    EXPECT_FALSE(isNear(picture().pixelColor(417, 27), QColor(Qt::white), 30));
}

// A control laid over the top trailing corner (the search window's fit
// button, 26 × 22) hides no label: the ruler leaves out those it would cover
// and keeps the others where they were.
TEST_F(ClipTimelineViewTest, RulerLabelsStayClearOfAControlOverTheCorner) {
    // Only the labels' texts, for readable comparisons.
    const auto texts = [&] {
        std::vector<QString> shown;
        for (const ClipTimelineView::RulerLabel& label : view->rulerLabels()) {
            shown.push_back(label.text);
        }
        return shown;
    };
    // Without a grid there are no labels.
    EXPECT_TRUE(view->rulerLabels().empty());
    // 10 s on the 400-point strip: majors at 0, 5 and 10 s, at x 17, 217 and
    // 417; the last label, centred on 417, reaches under the corner.
    view->configure(tenSeconds, 0, {0, 24});
    const std::vector<ClipTimelineView::RulerLabel> uncovered = view->rulerLabels();
    ASSERT_EQ(texts(), (std::vector<QString>{"0 s", "5 s", "10 s"}));
    // The cover in view coordinates, since the view spans the whole 434-point host.
    const QRectF cover(434 - 26, 0, 26, 22);
    EXPECT_TRUE(uncovered.back().rect.intersects(cover));

    view->setTopTrailingCover(QSizeF(26, 22));
    EXPECT_EQ(texts(), (std::vector<QString>{"0 s", "5 s"}));
    for (const ClipTimelineView::RulerLabel& label : view->rulerLabels()) {
        EXPECT_FALSE(label.rect.intersects(cover)) << label.text.toStdString();
    }
    // The kept label is unchanged in text and rect, not moved out of the way.
    EXPECT_EQ(view->rulerLabels()[1], uncovered[1]);

    // The same at other widths and windows, the zoomed window of a long clip
    // included: only labels under the corner go.
    view->configure(hundredSeconds, 1000, {990, 1100});
    // Host and view are resized together so the corner stays at the view's right edge.
    for (const int width : {200, 434, 640, 1100}) {
        SCOPED_TRACE(width);
        host->resize(width, 90);
        view->setGeometry(0, 0, width, 90);
        const QRectF corner(width - 26, 0, 26, 22);
        // An empty size removes the cover, giving the full list to filter here.
        view->setTopTrailingCover(QSizeF());
        std::vector<ClipTimelineView::RulerLabel> clear;
        for (const ClipTimelineView::RulerLabel& label : view->rulerLabels()) {
            if (!label.rect.intersects(corner)) {
                clear.push_back(label);
            }
        }
        // Keeps the comparison from being between two empty lists.
        ASSERT_FALSE(clear.empty());
        view->setTopTrailingCover(QSizeF(26, 22));
        EXPECT_EQ(view->rulerLabels(), clear);
    }

    // Drawn as listed: nothing of the ruler's lettering is painted under the
    // corner once a label is left out.
    host->resize(434, 90);
    view->setGeometry(0, 0, 434, 90);
    view->configure(tenSeconds, 0, {0, 24});
    const QImage image = picture();
    const QColor background = view->palette().color(QPalette::Window);
    // The top 14 rows of the 26-point corner must show only background.
    for (int y = 0; y < 14; ++y) {
        for (int x = 434 - 26; x < 434; ++x) {
            ASSERT_THAT(image.pixelColor(x, y), NearColor(background)) << x << ", " << y;
        }
    }
}

TEST_F(ClipTimelineViewTest, HandlesDrawLighterWithFocus) {
    view->configure(hundredSeconds, 1000, {990, 1100});
    TimelineHandle* in = view->inHandle();
    // A point in the handle's body, three points from its left and ten above its bottom, clear of
    // the grips at 6.5 and beyond.
    const QPoint body(3, in->height() - 10);
    const auto fill = [&](TimelineHandle* handle) {
        QApplication::processEvents();
        return handle->grab().toImage().pixelColor(body);
    };
    EXPECT_THAT(fill(in), NearColor(LumraPalette::active()));
    in->setFocus();
    const QColor active = LumraPalette::active();
    // Lighter is the accent with white at 0.23 over it: each channel c × 0.77 + 0.23.
    const QColor lighter = QColor::fromRgbF(active.redF() * 0.77f + 0.23f, active.greenF() * 0.77f + 0.23f,
                                            active.blueF() * 0.77f + 0.23f);
    EXPECT_THAT(fill(in), NearColor(lighter));
    // Only the focused handle lightens.
    EXPECT_THAT(fill(view->outHandle()), NearColor(active));

    // The grips: white bars 14 points tall about the middle, on either side
    // of the centre line.
    const auto grips = TimelineHandle::gripRects(QSizeF(17, 60.5));
    EXPECT_EQ(grips[0], QRectF(6.5, 23.25, 1, 14));
    EXPECT_EQ(grips[1], QRectF(9.5, 23.25, 1, 14));
    const auto odd = TimelineHandle::gripRects(QSizeF(17, 41));
    EXPECT_EQ(odd[0], QRectF(6.5, 13.5, 1, 14));
}

// The strip and each handle show the focus as the other controls do: a ring
// of two points in the focus colour just outside them, and only while they
// have the focus.
TEST_F(ClipTimelineViewTest, TheFocusedStripOrHandleIsRingedLikeTheOtherControls) {
    view->configure(hundredSeconds, 1000, {990, 1100});
    const QRectF strip = view->strip();
    const QRectF in = view->handleFrame(*view->inHandle());
    // Two points outside the left edge, halfway down, and a point beyond the
    // ring, which stays the background.
    const QPoint besideStrip(static_cast<int>(strip.left()) - 2, static_cast<int>(strip.center().y()));
    // Truncation gives x 15 beside the strip's left edge 17, and y 26 above the In handle's top at
    // 28.5.
    const QPoint aboveHandle(static_cast<int>(in.center().x()), static_cast<int>(in.top()) - 2);
    const auto pixel = [&](QPoint at) {
        QApplication::processEvents();
        const QImage image = view->grab().toImage();
        // Grabbed images are in device pixels, so points are scaled by the image's ratio.
        return image.pixelColor(at * image.devicePixelRatio());
    };
    struct Case {
        const char* name;
        QWidget* focused;
        bool stripRinged;
        bool handleRinged;
    };
    const Case cases[] = {
        {"nothing", nullptr, false, false},
        {"the strip", view, true, false},
        {"the In handle", view->inHandle(), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case with no widget clears whatever holds focus instead.
        if (c.focused) {
            c.focused->setFocus();
        } else if (QWidget* focused = QApplication::focusWidget()) {
            focused->clearFocus();
        }
        const QColor strips = pixel(besideStrip);
        const QColor handles = pixel(aboveHandle);
        // A contrast ratio under 1.6 against the accent counts as ringed.
        EXPECT_EQ(LumraPalette::contrast(strips, LumraPalette::active()) < 1.6, c.stripRinged) << strips.name().toStdString();
        EXPECT_EQ(LumraPalette::contrast(handles, LumraPalette::active()) < 1.6, c.handleRinged) << handles.name().toStdString();
    }
}

} // namespace
} // namespace lumra
