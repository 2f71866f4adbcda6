/*
 * Checks LumraChromeButton through its public geometry, colour and text queries and through
 * rendered grabs of the widget. Each test builds a fresh button, applies one combination of
 * symbol, chevron, tab, current, active, pressed and enabled settings, and compares the result
 * with fixed pixel sizes or palette colours. The helpers at the top blend, compare and report
 * colours so that the grab-based tests can allow a small error per channel while the state-colour
 * test demands exact ARGB equality. The size and placement cases share one set of insets: leading
 * 12 or 6, and 23 for a symbol or a chevron.
 */
#include "chrome/LumraChromeButton.h"

#include "chrome/LumraPalette.h"

#include <QFontMetricsF>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <cmath>

namespace lumra {
namespace {

// `top` composited over an opaque `bottom`, as a grab shows it.
QColor over(const QColor& top, const QColor& bottom) {
    // Standard source-over blending per channel with the top colour's alpha. For example, red 0.8
    // at alpha 0.5 over red 0.2 gives 0.4 + 0.1 = 0.5. The result is opaque because fromRgbF gets
    // no alpha.
    const double a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + bottom.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + bottom.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// Compares channels in 0–255 units and ignores alpha, so blended or antialiased pixels from a grab
// can pass within the tolerance.
void expectNear(const QColor& actual, const QColor& expected, int tolerance = 2) {
    EXPECT_NEAR(actual.red(), expected.red(), tolerance);
    EXPECT_NEAR(actual.green(), expected.green(), tolerance);
    EXPECT_NEAR(actual.blue(), expected.blue(), tolerance);
}

// Compares the packed ARGB value, so alpha must match as well. On failure, both colours are
// printed as #AARRGGBB.
void expectSameColour(const QColor& actual, const QColor& expected) {
    EXPECT_EQ(actual.rgba(), expected.rgba()) << actual.name(QColor::HexArgb).toStdString() << " vs "
                                              << expected.name(QColor::HexArgb).toStdString();
}

// Fixes the defaults that the later tests rely on: 13-pixel type, no symbol or chevron, not a tab,
// and none of the current, active or checkable states.
TEST(LumraChromeButton, StartsAsAPlainButtonInThirteenPixelType) {
    LumraChromeButton button("Filters");
    EXPECT_EQ(button.font().pixelSize(), 13);
    EXPECT_FALSE(button.symbol().has_value());
    EXPECT_FALSE(button.showsChevron());
    EXPECT_FALSE(button.isTab());
    EXPECT_FALSE(button.isCurrent());
    EXPECT_FALSE(button.isActive());
    EXPECT_FALSE(button.isCheckable());
    EXPECT_EQ(button.focusPolicy(), Qt::StrongFocus);
}

TEST(LumraChromeButton, SizeHintIsTheMeasuredTitlePlusItsRooms) {
    const QString title = "Context";
    LumraChromeButton probe(title);
    // The title width is rounded up, so the expected hint is an integer that can never be narrower
    // than the measured text.
    const int titleWidth = static_cast<int>(std::ceil(QFontMetricsF(probe.font()).horizontalAdvance(title)));

    struct Case {
        const char* name;
        std::optional<QString> symbol;
        bool chevron;
        bool tab;
        QSize expected;
    };
    // The expected widths add fixed rooms to the title width: 24 for a plain button, 23 for a
    // symbol and 23 for a chevron. A tab uses 12 in place of 24 and is 30 high where other buttons
    // are 28.
    const Case cases[] = {
        {"plain", std::nullopt, false, false, {titleWidth + 24, 28}},
        {"symbol and chevron", QString("square.3.layers.3d"), true, false, {titleWidth + 23 + 23 + 24, 28}},
        // The room for a symbol is kept even when the set has no such symbol.
        {"unknown symbol", QString("no.such.symbol"), false, false, {titleWidth + 23 + 24, 28}},
        {"tab", std::nullopt, false, true, {titleWidth + 12, 30}},
        {"tab with chevron", std::nullopt, true, true, {titleWidth + 23 + 12, 30}},
    };
    // Each case uses a new button, so no setting carries over from the previous case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LumraChromeButton button(title);
        button.setSymbol(c.symbol);
        button.setShowsChevron(c.chevron);
        button.setTab(c.tab);
        EXPECT_EQ(button.sizeHint(), c.expected);
    }

    // An empty title leaves only the rooms: 23 + 23 + 24 and 12.
    LumraChromeButton empty;
    empty.setSymbol(QString("folder"));
    empty.setShowsChevron(true);
    // Zero title width plus 23 + 23 + 24 gives 70. The height stays at the non-tab 28.
    EXPECT_EQ(empty.sizeHint(), QSize(70, 28));
    LumraChromeButton emptyTab;
    emptyTab.setTab(true);
    // Zero title width plus the tab room of 12, at tab height 30.
    EXPECT_EQ(emptyTab.sizeHint(), QSize(12, 30));
}

TEST(LumraChromeButton, ColoursFollowTheState) {
    // The disabled colour is muted at half alpha. Because expectSameColour compares alpha as well,
    // a fully opaque muted would fail here.
    const QColor dimmed = LumraPalette::withAlpha(LumraPalette::muted(), 0.5);
    struct Case {
        const char* name;
        bool enabled, tab, current, active, pressed;
        QColor text, title;
        std::optional<QColor> fill;
    };
    // A tab never has a fill (nullopt), whatever its state. A plain button fills with raised, or
    // with selected while pressed. Disabling dims the text and the title, but an active disabled
    // button keeps the active title colour.
    const Case cases[] = {
        {"plain", true, false, false, false, false, LumraPalette::foreground(), LumraPalette::foreground(),
         LumraPalette::raised()},
        {"pressed", true, false, false, false, true, LumraPalette::foreground(), LumraPalette::foreground(),
         LumraPalette::selected()},
        // Active changes only the title; the symbol and chevron keep the text colour.
        {"active", true, false, false, true, false, LumraPalette::foreground(), LumraPalette::active(),
         LumraPalette::raised()},
        {"disabled", false, false, false, false, false, dimmed, dimmed, LumraPalette::raised()},
        {"disabled and active", false, false, false, true, false, dimmed, LumraPalette::active(),
         LumraPalette::raised()},
        {"tab not current", true, true, false, false, false, LumraPalette::muted(), LumraPalette::muted(),
         std::nullopt},
        {"current tab", true, true, true, false, false, LumraPalette::foreground(), LumraPalette::foreground(),
         std::nullopt},
        {"disabled current tab", false, true, true, false, false, dimmed, dimmed, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LumraChromeButton button("Search");
        button.setEnabled(c.enabled);
        button.setTab(c.tab);
        button.setCurrent(c.current);
        button.setActive(c.active);
        button.setDown(c.pressed);
        expectSameColour(button.textColor(), c.text);
        expectSameColour(button.titleColor(), c.title);
        // Whether a fill exists is checked before its colour, so a tab that unexpectedly returns a
        // fill stops this case.
        ASSERT_EQ(button.fillColor().has_value(), c.fill.has_value());
        if (c.fill) {
            expectSameColour(*button.fillColor(), *c.fill);
        }
    }
}

TEST(LumraChromeButton, TitleAndSymbolPlacement) {
    struct Case {
        const char* name;
        std::optional<QString> symbol;
        bool tab;
        bool chevron;
        qreal titleX;
        qreal trailing;
        bool drawsSymbol;
    };
    // titleX is the title's left edge and trailing is the gap from its right edge to the button's
    // right side. A symbol moves the title 23 past the leading inset: 12 + 23 = 35, or 6 + 23 = 29
    // for a tab. A chevron widens the trailing gap from 10 to 28.
    const Case cases[] = {
        {"plain", std::nullopt, false, false, 12, 10, false},
        {"symbol", QString("folder"), false, false, 35, 10, true},
        // An unknown symbol draws nothing and the title keeps the leading inset.
        {"unknown symbol", QString("no.such.symbol"), false, false, 12, 10, false},
        {"chevron", std::nullopt, false, true, 12, 28, false},
        {"tab", std::nullopt, true, false, 6, 6, false},
        {"tab with symbol and chevron", QString("tray"), true, true, 29, 28, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LumraChromeButton button("Selects");
        button.setSymbol(c.symbol);
        button.setTab(c.tab);
        button.setShowsChevron(c.chevron);
        // The height is 28 even for tabs, so the vertical-centre check below is the same in every
        // case.
        button.resize(200, 28);
        const QRectF title = button.titleRect();
        EXPECT_DOUBLE_EQ(title.left(), c.titleX);
        EXPECT_DOUBLE_EQ(title.right(), 200 - c.trailing);
        // Half of the 28-pixel height: the title is vertically centred whatever its insets.
        EXPECT_DOUBLE_EQ(title.center().y(), 14);
        ASSERT_EQ(button.symbolRect().has_value(), c.drawsSymbol);
        if (c.drawsSymbol) {
            // The 16×16 symbol sits at the leading inset. y 6 centres it in 28 pixels, since 6 + 8
            // = 14.
            EXPECT_EQ(*button.symbolRect(), QRectF(c.tab ? 6 : 12, 6, 16, 16));
        }
    }
}

TEST(LumraChromeButton, LongTitlesAreCutAtTheEndAndNeverGetNegativeRoom) {
    LumraChromeButton button("A rather long title for a compact toolbar button");
    // At 90 pixels the title area is 90 − 12 − 10 = 68 wide, far too narrow for this title, so it
    // must be elided.
    button.resize(90, 28);
    const QString shown = button.displayedTitle();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("A "));
    // The elided text must fit inside the title rectangle that titleRect reports.
    EXPECT_LE(QFontMetricsF(button.font()).horizontalAdvance(shown), button.titleRect().width());

    button.setShowsChevron(true);
    // With a chevron the fixed insets need 40 pixels. At 20 the title width is clamped at zero and
    // not negative, the left edge stays at the 12 inset, and nothing is displayed.
    button.resize(20, 28); // narrower than 12 + 28
    EXPECT_EQ(button.titleRect().width(), 0);
    EXPECT_EQ(button.titleRect().left(), 12);
    EXPECT_TRUE(button.displayedTitle().isEmpty());
}

TEST(LumraChromeButton, TheElideModeSaysWhereALongTitleIsCut) {
    const QString title = "Interview day 2, reel 14 - final cut v3";
    struct Case {
        Qt::TextElideMode mode;
        bool keepsStart;
        bool keepsEnd;
    };
    const Case cases[] = {
        {Qt::ElideRight, true, false},
        {Qt::ElideMiddle, true, true},
        {Qt::ElideLeft, false, true},
    };
    // The symbol and the chevron narrow the title area at 200 pixels, so this long title is cut in
    // every mode.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        LumraChromeButton button(title);
        button.setSymbol(QStringLiteral("film"));
        button.setShowsChevron(true);
        button.setElideMode(c.mode);
        EXPECT_EQ(button.elideMode(), c.mode);
        button.resize(200, 28);
        const QString shown = button.displayedTitle();
        // The ellipsis is checked with contains because ElideMiddle and ElideLeft put it away from
        // the end.
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_EQ(shown.startsWith("Interview"), c.keepsStart) << shown.toStdString();
        EXPECT_EQ(shown.endsWith("v3"), c.keepsEnd) << shown.toStdString();
        EXPECT_LE(QFontMetricsF(button.font()).horizontalAdvance(shown), button.titleRect().width());
        // Wide enough, nothing is cut in any mode.
        button.resize(button.sizeHint());
        EXPECT_EQ(button.displayedTitle(), title);
    }
    // A default-constructed button elides at the right.
    EXPECT_EQ(LumraChromeButton().elideMode(), Qt::ElideRight);
}

TEST(LumraChromeButton, OnlyTheCurrentTabHasABarAlongTheBottom) {
    LumraChromeButton button("Search");
    button.resize(80, 30);
    EXPECT_FALSE(button.currentBarRect().has_value());
    button.setCurrent(true); // not a tab: no bar
    EXPECT_FALSE(button.currentBarRect().has_value());
    button.setTab(true);
    // The bar spans the full width along the bottom, 1.5 high: 30 − 1.5 = 28.5. It exists only
    // when the button is both a tab and current.
    EXPECT_EQ(button.currentBarRect(), QRectF(0, 28.5, 80, 1.5));
    button.setCurrent(false);
    EXPECT_FALSE(button.currentBarRect().has_value());
}

TEST(LumraChromeButton, PaintsFillPressedFillAndTabBar) {
    const QColor backdrop = LumraPalette::background();
    LumraChromeButton button("Keep range");
    button.resize(120, 28);
    // Left of the title, inside the rounded fill.
    expectNear(button.grab().toImage().pixelColor(4, 14), LumraPalette::raised());
    button.setDown(true);
    // Selected is partly transparent, so the pressed fill is expected as selected blended over the
    // background, not as selected itself.
    expectNear(button.grab().toImage().pixelColor(4, 14), over(LumraPalette::selected(), backdrop));
    // The corner outside the rounded shape shows what lies behind.
    expectNear(button.grab().toImage().pixelColor(0, 0), backdrop, 12);

    LumraChromeButton tab("Search");
    tab.setTab(true);
    tab.resize(80, 30);
    QImage image = tab.grab().toImage();
    // A tab has no fill, so both the side and the bottom row show the background until the tab is
    // current.
    expectNear(image.pixelColor(2, 15), backdrop);
    expectNear(image.pixelColor(40, 29), backdrop);
    tab.setCurrent(true);
    image = tab.grab().toImage();
    // Row 29 lies inside the bar, which runs from 28.5 to 30.
    expectNear(image.pixelColor(40, 29), LumraPalette::active());
    // Row 27 is above the bar's top at 28.5, so it keeps the background.
    expectNear(image.pixelColor(40, 27), backdrop);
}

} // namespace
} // namespace lumra
