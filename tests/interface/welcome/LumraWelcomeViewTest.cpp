/*
 * Tests the welcome view's two layouts, its texts, its geometry and its buttons through named
 * child widgets, plus the picture widgets it is built from. The fixture shows a real window and
 * settles posted events before it reads any geometry, because layout only happens once resizes are
 * delivered. Pixel checks render widgets with grab and compare colours within a small tolerance,
 * using a local source-over blend to predict translucent results. Widths, margins and font sizes
 * are checked as exact numbers for each layout, so a change to the view's spacing needs these
 * expectations updated.
 */
#include "welcome/LumraWelcomeView.h"

#include "chrome/LumraPalette.h"
#include "welcome/WelcomeFilmstrip.h"
#include "welcome/WelcomeStill.h"
#include "HangBound.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace lumra {
namespace {

using Layout = LumraWelcomeView::Layout;

// `top` composited over an opaque `bottom`, as a grab shows it.
QColor over(const QColor& top, const QColor& bottom) {
    // Each channel is weighted by the top colour's alpha; for example, red at 0.7 alpha over black
    // gives a red of 0.7. No alpha is passed, so the result is opaque, like a pixel read back from
    // a grab.
    const double a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + bottom.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + bottom.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// Two units per 8-bit channel absorb rounding between the float blend above and the integer pixels
// of a grabbed image.
void expectNear(const QColor& actual, const QColor& expected) {
    EXPECT_NEAR(actual.red(), expected.red(), 2);
    EXPECT_NEAR(actual.green(), expected.green(), 2);
    EXPECT_NEAR(actual.blue(), expected.blue(), 2);
}

// A shown view, so that Qt delivers resizes and layout requests.
class LumraWelcomeViewTest : public ::testing::Test {
protected:
    // The view has no parent and opens at the given size. The helper waits up to the hang bound
    // for the window to be exposed, then settles events before find looks up the children, so that
    // their geometry is already laid out.
    void open(QSize size) {
        view = std::make_unique<LumraWelcomeView>(nullptr, size);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), testing::kHangBoundMilliseconds));
        settle();
        find();
    }

    void resizeTo(QSize size) {
        view->resize(size);
        settle();
    }

    // Three rounds let a resize post a layout request, and that layout post its own follow-up
    // events, before the test reads any geometry; a single round can leave later posted events
    // pending.
    static void settle() {
        for (int pass = 0; pass < 3; ++pass) {
            QApplication::sendPostedEvents();
            QApplication::processEvents();
        }
    }

    // The view must give its children exactly these object names, so renaming one in the view
    // stops every fixture test at this assertion.
    void find() {
        title = view->findChild<QLabel*>("title");
        trial = view->findChild<QPushButton*>("trial");
        retry = view->findChild<QPushButton*>("retry");
        copy = view->findChild<QWidget*>("copy");
        preview = view->findChild<QWidget*>("preview");
        divider = view->findChild<QWidget*>("divider");
        ASSERT_TRUE(title && trial && retry && copy && preview && divider);
    }

    // Left margin, each side of the divider, right margin.
    std::array<int, 4> margins() const {
        // The divider is taken to be one pixel wide, hence the +1. At 800 × 400 in the regular
        // layout this yields 32 left, 26 on each side of the divider and 26 right.
        return {copy->x(), divider->x() - (copy->x() + copy->width()), preview->x() - (divider->x() + 1),
                view->width() - (preview->x() + preview->width())};
    }

    std::unique_ptr<LumraWelcomeView> view;
    QLabel* title = nullptr;
    QPushButton* trial = nullptr;
    QPushButton* retry = nullptr;
    QWidget* copy = nullptr;
    QWidget* preview = nullptr;
    QWidget* divider = nullptr;
};

TEST(LumraWelcomeViewLayout, CompactBelow700WideOr350High) {
    struct Case {
        QSize size;
        Layout layout;
    };
    // The layout is compact when the width is below 700 or the height is below 350. 699 × 500 and
    // 700 × 349 each fall one pixel short on a single axis, 700 × 350 is the first regular size,
    // and 0 × 0 covers the empty size.
    const Case cases[] = {
        {{699, 500}, Layout::Compact},
        {{700, 349}, Layout::Compact},
        {{700, 350}, Layout::Regular},
        {{800, 400}, Layout::Regular},
        {{0, 0}, Layout::Compact},
    };
    for (const Case& c : cases) {
        // Encodes the size as one number in the trace; for example, 700 × 349 becomes 7000349.
        SCOPED_TRACE(c.size.width() * 10000 + c.size.height());
        // The view is never shown here, so the layout has to be chosen from the size passed to the
        // constructor alone.
        LumraWelcomeView view(nullptr, c.size);
        EXPECT_EQ(view.appliedLayout(), c.layout);
        const auto* title = view.findChild<QLabel*>("title");
        // The regular layout breaks the title over two lines, while the compact layout keeps it on
        // one.
        EXPECT_EQ(title->text(), c.layout == Layout::Compact ? "Find the right moment in Final Cut"
                                                              : "Find the right moment\nin Final Cut");
    }
}

TEST_F(LumraWelcomeViewTest, ShowsItsTexts) {
    open({800, 400});
    EXPECT_EQ(view->findChild<QLabel*>("descriptionLabel")->text(),
              "Search your footage on your Mac.\nFind a shot, a line, or a scene and drag the right moment into "
              "your edit.");
    EXPECT_EQ(view->findChild<QLabel*>("requirement")->text(), "Lumra needs to be installed on this Mac.");
    EXPECT_EQ(view->findChild<QLabel*>("example")->text(), "Example");
    EXPECT_EQ(view->findChild<QLabel*>("quote")->text(), "We arrived before sunrise.");
    EXPECT_EQ(trial->text(), "Try Lumra for free");
    EXPECT_EQ(trial->accessibleName(), "Try Lumra for free");
    EXPECT_EQ(retry->text(), QString("I\u2019ve installed Lumra"));
    EXPECT_TRUE(retry->font().underline());
    // The focus chain must run from the trial button directly to the retry button, with no widget
    // in between.
    EXPECT_EQ(trial->nextInFocusChain(), retry);
    EXPECT_EQ(view->findChild<QLabel*>("requirement")->palette().color(QPalette::WindowText), LumraPalette::muted());
    EXPECT_EQ(title->palette().color(QPalette::WindowText), LumraPalette::foreground());
    EXPECT_EQ(view->palette().color(QPalette::Window), LumraPalette::background());
}

TEST_F(LumraWelcomeViewTest, ResizingAcrossTheThresholdSwitchesTypeMarginsAndTrialWidth) {
    open({800, 400});
    struct Fonts {
        int title, description, requirement, example, quote, trial, retry;
    };
    const auto fonts = [this] {
        return Fonts{title->font().pixelSize(),
                     view->findChild<QLabel*>("descriptionLabel")->font().pixelSize(),
                     view->findChild<QLabel*>("requirement")->font().pixelSize(),
                     view->findChild<QLabel*>("example")->font().pixelSize(),
                     view->findChild<QLabel*>("quote")->font().pixelSize(),
                     trial->font().pixelSize(),
                     retry->font().pixelSize()};
    };
    const auto expectFonts = [&](const Fonts& expected) {
        const Fonts actual = fonts();
        EXPECT_EQ(actual.title, expected.title);
        EXPECT_EQ(actual.description, expected.description);
        EXPECT_EQ(actual.requirement, expected.requirement);
        EXPECT_EQ(actual.example, expected.example);
        EXPECT_EQ(actual.quote, expected.quote);
        EXPECT_EQ(actual.trial, expected.trial);
        EXPECT_EQ(actual.retry, expected.retry);
    };

    EXPECT_EQ(margins(), (std::array<int, 4>{32, 26, 26, 26}));
    // In the regular layout the trial button is 86 % of the text column's width, rounded to the
    // nearest pixel; the compact layout gives it the full column width.
    EXPECT_EQ(trial->width(), std::lround(0.86 * copy->width()));
    // Values follow the order of Fonts: title 30, description 17, requirement 15, example 17,
    // quote 15, trial 17, retry 14.
    expectFonts({30, 17, 15, 17, 15, 17, 14});
    EXPECT_EQ(title->font().weight(), QFont::Bold);

    resizeTo({600, 400});
    EXPECT_EQ(view->appliedLayout(), Layout::Compact);
    EXPECT_EQ(title->text(), "Find the right moment in Final Cut");
    // Compact margins are 22 on the left, 16 on each side of the divider and 20 on the right.
    EXPECT_EQ(margins(), (std::array<int, 4>{22, 16, 16, 20}));
    EXPECT_EQ(trial->width(), copy->width());
    expectFonts({24, 14, 13, 14, 13, 13, 12});
    EXPECT_EQ(trial->height(), 40);

    resizeTo({800, 400});
    EXPECT_EQ(view->appliedLayout(), Layout::Regular);
    EXPECT_EQ(title->text(), "Find the right moment\nin Final Cut");
    EXPECT_EQ(margins(), (std::array<int, 4>{32, 26, 26, 26}));
    EXPECT_EQ(trial->width(), std::lround(0.86 * copy->width()));
    expectFonts({30, 17, 15, 17, 15, 17, 14});

    // Further passes at the same size move nothing.
    const QRect copyBefore = copy->geometry();
    const QRect previewBefore = preview->geometry();
    const QRect trialBefore = trial->geometry();
    resizeTo({800, 400});
    // updateGeometry asks for a fresh layout pass even though the size has not changed, and that
    // pass must put every widget back in the same place.
    view->updateGeometry();
    settle();
    EXPECT_EQ(copy->geometry(), copyBefore);
    EXPECT_EQ(preview->geometry(), previewBefore);
    EXPECT_EQ(trial->geometry(), trialBefore);
}

TEST_F(LumraWelcomeViewTest, ColumnsAreCentredAndTheDividerSpansTheHeight) {
    open({900, 500});
    // QRect::center rounds down whenever the true centre falls on a half pixel, so adding 0.5
    // restores it. The copy column sits 2 px above the window's middle of 250, and the preview 10
    // px above, each to within 1 px.
    EXPECT_NEAR(copy->geometry().center().y() + 0.5, 250 - 2, 1);
    EXPECT_NEAR(preview->geometry().center().y() + 0.5, 250 - 10, 1);
    // The divider is 1 px wide and keeps 26 px clear at the top and bottom, giving a height of 500
    // − 2 × 26 = 448.
    EXPECT_EQ(divider->geometry(), QRect(divider->x(), 26, 1, 500 - 52));
    // Every part of the text column fits inside it.
    for (const QWidget* part : copy->findChildren<QWidget*>()) {
        SCOPED_TRACE(part->objectName().toStdString());
        EXPECT_TRUE(copy->rect().contains(part->geometry()));
    }
    EXPECT_TRUE(view->rect().contains(copy->geometry()));
    EXPECT_TRUE(view->rect().contains(preview->geometry()));
}

TEST_F(LumraWelcomeViewTest, TheIllustrationTakesFortyPercentUpTo320AndGivesWayWhenNarrow) {
    open({760, 400});
    // 40 % of 760 is 304.
    EXPECT_EQ(preview->width(), 304);
    resizeTo({1000, 500});
    // 40 % of 1000 would be 400, so the 320 cap applies.
    EXPECT_EQ(preview->width(), 320);
    // Narrow: the margins hold, the text column keeps room for its button, the
    // illustration shrinks below 40 %.
    resizeTo({250, 400});
    // At 250 wide the compact margins are the same as at 600 wide; the space is taken from the
    // illustration instead.
    EXPECT_EQ(margins(), (std::array<int, 4>{22, 16, 16, 20}));
    EXPECT_GE(copy->width(), retry->sizeHint().width());
    EXPECT_LT(preview->width(), 100);
    const auto* still = view->findChild<WelcomeStill*>("still");
    EXPECT_EQ(still->width(), preview->width());
    // The still keeps a height of 0.526 of its width and the filmstrip a height of 0.2, each to
    // within a pixel, so both follow the shrunken preview.
    EXPECT_NEAR(still->height(), 0.526 * preview->width(), 1);
    const auto* filmstrip = view->findChild<WelcomeFilmstrip*>("filmstrip");
    EXPECT_NEAR(filmstrip->height(), 0.2 * preview->width(), 1);
}

TEST_F(LumraWelcomeViewTest, CheckingDisablesOnlyTheRetryButton) {
    open({800, 400});
    EXPECT_TRUE(retry->isEnabled());
    view->setChecking(true);
    EXPECT_FALSE(retry->isEnabled());
    EXPECT_TRUE(trial->isEnabled());
    view->setChecking(false);
    EXPECT_TRUE(retry->isEnabled());
}

TEST_F(LumraWelcomeViewTest, ButtonsCallBackOnlyOnceSet) {
    open({800, 400});
    // Before the owner sets the callbacks a press does nothing.
    QTest::mouseClick(trial, Qt::LeftButton);
    QTest::mouseClick(retry, Qt::LeftButton);

    int trials = 0;
    int retries = 0;
    view->onTrial = [&] { ++trials; };
    view->onRetry = [&] { ++retries; };
    QTest::mouseClick(trial, Qt::LeftButton);
    EXPECT_EQ(trials, 1);
    EXPECT_EQ(retries, 0);
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_EQ(retries, 1);
    view->setChecking(true);
    // While checking is on, the retry button is disabled, so this click reaches no callback and
    // the count stays at 1.
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_EQ(retries, 1);
}

TEST(LumraWelcomeViewPictures, TheThreePicturesLoadAndAnUnknownOneDoesNot) {
    for (const char* name : {"WelcomeExample", "WelcomeBefore", "WelcomeAfter"}) {
        SCOPED_TRACE(name);
        const QPixmap picture = LumraWelcomeView::sampleImage(name);
        ASSERT_FALSE(picture.isNull());
        // Every bundled sample is 640 × 336.
        EXPECT_EQ(picture.size(), QSize(640, 336));
    }
    // An unknown name yields a null pixmap rather than an error.
    EXPECT_TRUE(LumraWelcomeView::sampleImage("WelcomeMissing").isNull());

    LumraWelcomeView view(nullptr, QSize(800, 400));
    const auto* still = view.findChild<WelcomeStill*>("still");
    EXPECT_TRUE(still->hasPicture());
    // The main still rounds its corners by 8, while the filmstrip frames below keep square
    // corners.
    EXPECT_EQ(still->cornerRadius(), 8);
    const auto* filmstrip = view.findChild<WelcomeFilmstrip*>("filmstrip");
    ASSERT_EQ(filmstrip->frames().size(), 3);
    for (const WelcomeStill* frame : filmstrip->frames()) {
        EXPECT_TRUE(frame->hasPicture());
        EXPECT_EQ(frame->cornerRadius(), 0);
    }
}

TEST(WelcomeStill, WithoutAPictureShowsTheInsetSurfaceAndWithOneFillsItself) {
    WelcomeStill empty(QPixmap(), 8);
    empty.resize(100, 50);
    QImage image = empty.grab().toImage();
    // rgb() sets alpha to full, so only the colour channels are compared with the inset colour.
    EXPECT_EQ(image.pixelColor(50, 25).rgb(), LumraPalette::inset().rgb());

    // A picture twice as wide as the still: cropped left and right, never
    // letterboxed above or below.
    QPixmap picture(200, 50);
    // The picture is 200 × 50 red with a 50 px blue band at each end. Filled at its own aspect
    // into 100 × 50, its 200 px width stays and only the centred 100 px (x 50 to 150) show, all
    // red; blue at the corners would mean it had been scaled down instead of cropped.
    picture.fill(Qt::red);
    {
        QPainter painter(&picture);
        painter.fillRect(0, 0, 50, 50, Qt::blue);
        painter.fillRect(150, 0, 50, 50, Qt::blue);
    }
    WelcomeStill still(picture, 0);
    still.resize(100, 50);
    image = still.grab().toImage();
    // Points just inside two opposite corners, plus the centre.
    for (const QPoint point : {QPoint(1, 1), QPoint(98, 48), QPoint(50, 25)}) {
        SCOPED_TRACE(point.x());
        EXPECT_EQ(image.pixelColor(point).rgb(), QColor(Qt::red).rgb());
    }
}

TEST(WelcomeFilmstrip, PlacesThreeStillsAndMarksTheMiddleOne) {
    WelcomeFilmstrip strip({QPixmap(), QPixmap(), QPixmap()});
    strip.resize(316, 60);
    strip.show(); // delivers the resize
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip, testing::kHangBoundMilliseconds));
    // Strip: inset 8 and 5, so 300 × 50 in cells of 100.
    ASSERT_EQ(strip.frames().size(), 3);
    // 300 / 3 gives cells 100 px wide, offset by the 8 px left inset to x 8, 108 and 208; the y
    // inset of 5 leaves 60 − 2 × 5 = 50 px of height.
    EXPECT_EQ(strip.frames()[0]->geometry(), QRect(8, 5, 100, 50));
    EXPECT_EQ(strip.frames()[1]->geometry(), QRect(108, 5, 100, 50));
    EXPECT_EQ(strip.frames()[2]->geometry(), QRect(208, 5, 100, 50));
    // The outer frames are dimmed to 0.7 while the middle frame stays fully opaque.
    EXPECT_EQ(strip.frames()[0]->opacity(), 0.7);
    EXPECT_EQ(strip.frames()[1]->opacity(), 1.0);
    EXPECT_EQ(strip.frames()[2]->opacity(), 0.7);

    // The selection is 128 wide and centred on the middle cell's centre at 108 + 50 = 158, so it
    // starts at x 94; it runs from y 1 to 59.
    EXPECT_EQ(strip.selectionRect(), QRectF(158 - 64, 1, 128, 58));
    // Handle rectangles are local to the selection: each is 6 wide, one at each end, the second
    // starting at 128 − 6 = 122.
    EXPECT_EQ(strip.handleRects()[0], QRectF(0, 0, 6, 58));
    EXPECT_EQ(strip.handleRects()[1], QRectF(122, 0, 6, 58));
    // Each grip is local to its handle: x 2 inside the 6 px handle, and y 22 = (58 − 14) / 2,
    // which centres it vertically.
    EXPECT_EQ(strip.gripRects()[0], QRectF(2, 22, 2, 14));
    EXPECT_EQ(strip.gripRects()[1], QRectF(2, 22, 2, 14));

    // Without pictures the selection and its handles still show.
    const QImage image = strip.grab().toImage();
    // The selection starts at x 94, so x 95 falls in the left handle and x 97 inside its grip,
    // which spans x 96 to 98.
    expectNear(image.pixelColor(94 + 1, 30), LumraPalette::active()); // a handle
    expectNear(image.pixelColor(94 + 3, 30), Qt::white);              // its grip
    // The outer stills are dimmed over the strip's surface.
    expectNear(image.pixelColor(30, 30),
               over(LumraPalette::withAlpha(LumraPalette::inset(), 0.7), LumraPalette::panel()));
    // The middle still shows through the selection's translucent fill.
    expectNear(image.pixelColor(130, 30), over(LumraPalette::selected(), LumraPalette::inset()));
}

} // namespace
} // namespace lumra
