/*
 * Checks the viewer's permission window and how its command line is read. The first test presents
 * a PermissionWindow with counting callbacks and waits until it is exposed within the hang bound.
 * It then checks the window's fixed 440 by 230 size, its missing close and minimize hints, the
 * dark palette's colours, the fonts, the margins and the button order. Last, it drives both
 * callbacks by mouse and by keyboard. The second test checks that FinalCutViewerMain::documents
 * returns the given paths only when "--request" appears nowhere among them.
 */
#include "PermissionWindow.h"

#include "FinalCutViewerMain.h"
#include "chrome/LumraPalette.h"
#include "HangBound.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace lumra {
namespace {

TEST(ViewerPermissionWindow, AsksForTrustInTheDarkPalette) {
    PermissionWindow window;
    int settings = 0;
    int cancels = 0;
    // Counters let one test show that a click and a key reach the same callback, each adding
    // exactly one.
    window.onOpenSettings = [&] { ++settings; };
    window.onCancel = [&] { ++cancels; };
    window.present();
    // Geometry settles only once the window is exposed, so the checks below would read an unshown
    // window without this.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testing::kHangBoundMilliseconds));

    EXPECT_EQ(window.windowTitle(), "Show in Final Cut");
    EXPECT_EQ(window.size(), QSize(440, 230));
    // Equal minimum and maximum sizes keep the window from being resized.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_FALSE(window.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(window.palette().color(QPalette::Window), LumraPalette::background());

    auto* heading = window.findChild<QLabel*>("heading");
    auto* body = window.findChild<QLabel*>("body");
    ASSERT_TRUE(heading && body);
    EXPECT_EQ(heading->text(), "Show your range in Final Cut");
    EXPECT_EQ(heading->font().pointSizeF(), 19);
    EXPECT_EQ(heading->font().weight(), QFont::DemiBold);
    EXPECT_EQ(heading->palette().color(QPalette::WindowText), LumraPalette::foreground());
    EXPECT_TRUE(body->wordWrap());
    EXPECT_TRUE(body->text().startsWith("Allow Lumra Final Cut Viewer in Accessibility settings"));
    EXPECT_EQ(body->palette().color(QPalette::WindowText), LumraPalette::muted());
    // Everything inside the window, with its margins.
    EXPECT_EQ(heading->geometry().left(), 24);
    EXPECT_EQ(heading->geometry().top(), 24);
    EXPECT_LE(body->geometry().bottom(), 230 - 20);

    auto* cancel = window.findChild<QPushButton*>("cancel");
    auto* open = window.findChild<QPushButton*>("openSettings");
    ASSERT_TRUE(cancel && open);
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_EQ(open->text(), "Open Accessibility Settings");
    EXPECT_LT(cancel->geometry().right(), open->geometry().left());
    // QRect::right() is left + width - 1, so a button that ends at a 24 px right margin in a 440
    // px window has right() 415.
    EXPECT_EQ(open->geometry().right(), 440 - 24 - 1);
    EXPECT_EQ(open->palette().color(QPalette::Button), LumraPalette::action());
    // Being the default button is what lets Return below reach onOpenSettings, taking settings to
    // 2; Escape does the same for onCancel.
    EXPECT_TRUE(open->isDefault());

    QTest::mouseClick(open, Qt::LeftButton);
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(settings, 2);
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(cancels, 2);
}

TEST(ViewerCommandLine, OpensDocumentsOnlyWithoutTheRequestOption) {
    using Paths = std::vector<std::filesystem::path>;
    EXPECT_EQ(FinalCutViewerMain::documents({}), Paths{});
    EXPECT_EQ(FinalCutViewerMain::documents({"/r/a.lumraviewer"}), Paths{"/r/a.lumraviewer"});
    EXPECT_EQ(FinalCutViewerMain::documents({"/a", "/b"}), (Paths{"/a", "/b"}));
    EXPECT_EQ(FinalCutViewerMain::documents({"--request", "/a"}), Paths{});
    // "--request" at either end empties the list, so it is not merely skipped as one argument.
    EXPECT_EQ(FinalCutViewerMain::documents({"/a", "--request"}), Paths{});
}

} // namespace
} // namespace lumra
