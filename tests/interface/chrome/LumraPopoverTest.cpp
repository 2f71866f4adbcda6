/*
 * Drives LumraPopover from a real shown window, with a chrome button as its anchor and content
 * built from fixed-height rows. The popover takes the content into its own window when
 * constructed, and each toggle either shows it next to the button or closes it. The tests cover
 * sizing from the content, placement above or below the button, closing by toggle, by close() and
 * by outside clicks, and deleting the window when the popover has no owner.
 */
#include "chrome/LumraPopover.h"

#include "chrome/LumraChromeButton.h"
#include "chrome/LumraPalette.h"
#include "HangBound.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace lumra {
namespace {

// A window with a chrome button, and content of fixed-height rows.
class LumraPopoverTest : public ::testing::Test {
protected:
    // The button sits 200 pixels down a window placed 200 below the top of the available area, so
    // there is room above it. The window must be exposed before any popup can be placed against
    // it.
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(400, 300);
        button = new LumraChromeButton("Filters", window.get());
        button->setGeometry(150, 200, 100, 28);
        content = new QWidget();
        contentLayout = new QVBoxLayout(content);
        contentLayout->setContentsMargins(0, 0, 0, 0);
        contentLayout->setSpacing(0);
        addRow(40);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        window->move(screen.left() + 100, screen.top() + 200);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testing::kHangBoundMilliseconds));
    }

    // Each row has a fixed height and the layout has no margins or spacing, so the content height
    // is exactly the sum of the rows.
    void addRow(int height) {
        auto* row = new QLabel("row", content);
        row->setFixedHeight(height);
        contentLayout->addWidget(row);
    }

    std::unique_ptr<QWidget> window;
    LumraChromeButton* button = nullptr;
    QWidget* content = nullptr;
    QVBoxLayout* contentLayout = nullptr;
};

TEST_F(LumraPopoverTest, ShowsAtItsWidthAndTheContentsHeightAboveTheButton) {
    // Constructing the popover reparents the content into its window but does not show it.
    LumraPopover popover(content, 340, window.get());
    EXPECT_FALSE(popover.isShown());
    EXPECT_EQ(content->parentWidget(), popover.window());
    EXPECT_EQ(popover.window()->palette().color(QPalette::Window), LumraPalette::background());

    popover.toggle(*button);
    ASSERT_TRUE(popover.isShown());
    // The width is the one passed in. The height is the 40-pixel content plus 14 above and 14
    // below.
    EXPECT_EQ(popover.window()->size(), QSize(340, 40 + 28));
    // Content inset 16 at the sides and 14 above and below.
    EXPECT_EQ(content->geometry(), QRect(16, 14, 340 - 32, 40));
    const QRect anchor(button->mapToGlobal(QPoint(0, 0)), button->size());
    const QRect shown = popover.window()->frameGeometry();
    EXPECT_LT(shown.bottom(), anchor.top());
    // Centred on the button within one pixel, allowing for rounding when the widths differ by an
    // odd amount.
    EXPECT_NEAR(shown.center().x(), anchor.center().x(), 1);
}

TEST_F(LumraPopoverTest, ToggleClosesAndMeasuresTheContentAgainOnTheNextOpen) {
    LumraPopover popover(content, 260, window.get());
    popover.toggle(*button);
    ASSERT_TRUE(popover.isShown());
    popover.toggle(*button);
    EXPECT_FALSE(popover.isShown());

    // Added while the popover is closed. The next open must give 40 + 30 = 70, so the height is
    // measured again on each open.
    addRow(30);
    popover.toggle(*button);
    ASSERT_TRUE(popover.isShown());
    EXPECT_EQ(popover.window()->size(), QSize(260, 70 + 28));
}

TEST_F(LumraPopoverTest, CloseOnlyActsWhenShown) {
    LumraPopover popover(content, 260, window.get());
    // Closing a popover that was never shown leaves it hidden and does nothing else.
    popover.close();
    EXPECT_FALSE(popover.isShown());
    EXPECT_FALSE(popover.window()->isVisible());
    popover.toggle(*button);
    popover.close();
    EXPECT_FALSE(popover.isShown());
    // Closing is not destroying: it opens again.
    popover.toggle(*button);
    EXPECT_TRUE(popover.isShown());
}

TEST_F(LumraPopoverTest, OpensBelowAButtonWithNoRoomAbove) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    window->move(screen.left() + 100, screen.top());
    button->move(150, 0);
    // Applies the moves before the popover reads the button's global position. The button then
    // touches the top of the available area.
    QApplication::processEvents();
    LumraPopover popover(content, 260, window.get());
    popover.toggle(*button);
    ASSERT_TRUE(popover.isShown());
    const QRect anchor(button->mapToGlobal(QPoint(0, 0)), button->size());
    // With no room above, the popover opens below the button.
    EXPECT_GT(popover.window()->frameGeometry().top(), anchor.bottom());
}

TEST_F(LumraPopoverTest, AClickOutsideClosesIt) {
    LumraPopover popover(content, 260, window.get());
    popover.toggle(*button);
    ASSERT_TRUE(popover.isShown());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover.window(), testing::kHangBoundMilliseconds));
    // Through the window system, where Qt routes clicks while a popup is open.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    // The click lands on the main window, outside the popup, and closes it.
    EXPECT_FALSE(popover.isShown());
}

TEST_F(LumraPopoverTest, AClickOnItsOwnButtonClosesItWithoutOpeningItAgain) {
    LumraPopover popover(content, 260, window.get());
    int clicks = 0;
    // Counts clicks and toggles the popover on each one, the way a toolbar button would.
    QObject::connect(button, &QPushButton::clicked, [&] {
        ++clicks;
        popover.toggle(*button);
    });
    // Through the window system, where Qt routes clicks while a popup is open.
    const auto clickButton = [&] {
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, button->geometry().center());
    };
    clickButton();
    ASSERT_EQ(clicks, 1);
    ASSERT_TRUE(popover.isShown());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover.window(), testing::kHangBoundMilliseconds));
    clickButton();
    EXPECT_FALSE(popover.isShown());
    // The second click closes the popup without producing a clicked signal. The count stays at 1,
    // so the handler's toggle never runs and cannot reopen the popover.
    EXPECT_EQ(clicks, 1);
    // The next click opens it again.
    clickButton();
    EXPECT_EQ(clicks, 2);
    EXPECT_TRUE(popover.isShown());
    popover.close();
}

TEST_F(LumraPopoverTest, AnOwnerlessPopoverTakesItsWindowAlong) {
    QPointer<QWidget> popupWindow;
    {
        // With no owner, destroying the popover must delete its window as well. The QPointer
        // becomes null when that happens.
        LumraPopover popover(content, 260, nullptr);
        popupWindow = popover.window();
        popover.toggle(*button);
        EXPECT_TRUE(popover.isShown());
    }
    EXPECT_TRUE(popupWindow.isNull());
}

} // namespace
} // namespace lumra
