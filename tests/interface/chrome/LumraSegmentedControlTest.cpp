/*
 * Checks LumraSegmentedControl selection by mouse and keyboard, the onPick callback, and how the
 * width is split among the segments.
 */
#include "chrome/LumraSegmentedControl.h"

#include <QTest>

#include <gtest/gtest.h>

namespace lumra {
namespace {

TEST(LumraSegmentedControl, ClicksAndArrowKeysPickOneSegment) {
    LumraSegmentedControl control({"All", "Visual", "Speech"});
    control.resize(210, 22);
    int picks = 0;
    control.onPick = [&] { ++picks; };
    // Nothing is selected at first, shown as −1.
    EXPECT_EQ(control.selectedSegment(), -1);

    QTest::mouseClick(&control, Qt::LeftButton, Qt::NoModifier, control.segmentRect(2).center().toPoint());
    EXPECT_EQ(control.selectedSegment(), 2);
    EXPECT_EQ(picks, 1);
    QTest::keyClick(&control, Qt::Key_Left);
    EXPECT_EQ(control.selectedSegment(), 1);
    QTest::keyClick(&control, Qt::Key_Right);
    QTest::keyClick(&control, Qt::Key_Right); // stays on the last
    EXPECT_EQ(control.selectedSegment(), 2);
    // Four picks: the click, Left, and both Right presses. The second Right stays on segment 2 yet
    // still calls onPick.
    EXPECT_EQ(picks, 4);

    // Setting it is not a pick, and an index outside selects none.
    control.setSelectedSegment(0);
    EXPECT_EQ(control.selectedSegment(), 0);
    control.setSelectedSegment(3);
    // Index 3 is past the last segment, so the selection is cleared to −1 rather than clamped.
    EXPECT_EQ(control.selectedSegment(), -1);
    EXPECT_EQ(picks, 4);

    control.setEnabled(false);
    QTest::mouseClick(&control, Qt::LeftButton, Qt::NoModifier, control.segmentRect(1).center().toPoint());
    // The disabled control ignores the click, so the selection stays −1 and no pick is counted.
    EXPECT_EQ(control.selectedSegment(), -1);
    EXPECT_EQ(picks, 4);
}

TEST(LumraSegmentedControl, SegmentsShareTheWidthEqually) {
    LumraSegmentedControl control({"All", "Visual", "Speech"});
    control.resize(300, 22);
    // 300 pixels across three segments gives 100 each, at the full height.
    EXPECT_EQ(control.segmentRect(0), QRectF(0, 0, 100, 22));
    EXPECT_EQ(control.segmentRect(2), QRectF(200, 0, 100, 22));
    // An index past the end gives a null rectangle.
    EXPECT_TRUE(control.segmentRect(3).isNull());
    EXPECT_EQ(control.sizeHint().height(), 22);
}

} // namespace
} // namespace lumra
