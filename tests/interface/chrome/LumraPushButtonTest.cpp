/*
 * Checks that LumraPushButton elides only the title it displays, keeping text() whole. The button
 * has a 14-pixel symbol, and the tests compare its natural and minimum widths against widths in
 * between.
 */
#include "chrome/LumraPushButton.h"

#include "chrome/SymbolImage.h"

#include <QFontMetrics>

#include <gtest/gtest.h>

namespace lumra {
namespace {

TEST(LumraPushButton, ANarrowButtonCutsItsTitleDownToTheSymbol) {
    LumraPushButton button("Preparing assembly…");
    button.setIcon(SymbolImage::named("film.stack")->icon(Qt::white));
    button.setIconSize(QSize(14, 14));
    // The natural width fits the whole title. The minimum width must be smaller than it, or the
    // narrower cases would test nothing.
    const QSize natural = button.sizeHint();
    const int least = button.minimumSizeHint().width();
    ASSERT_LT(least, natural.width());

    struct Case {
        int width;
        bool whole;
    };
    const Case cases[] = {{natural.width(), true}, {natural.width() - 30, false}, {least, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        button.resize(c.width, natural.height());
        const QString shown = button.displayedTitle();
        if (c.whole) {
            EXPECT_EQ(shown, button.text());
        } else {
            EXPECT_NE(shown, button.text());
            // Once cut, the title either ends with an ellipsis or is removed entirely.
            EXPECT_TRUE(shown.isEmpty() || shown.endsWith(QChar(0x2026))) << shown.toStdString();
        }
        EXPECT_EQ(button.text(), "Preparing assembly…");
    }
    // At its least width only the symbol and the frame remain.
    button.resize(least, natural.height());
    // At the minimum width, what is left of the title is no wider than one line height.
    EXPECT_LE(button.fontMetrics().horizontalAdvance(button.displayedTitle()), button.fontMetrics().height());
}

TEST(LumraPushButton, AShortTitleIsNeverCut) {
    LumraPushButton button("OK");
    button.resize(button.sizeHint());
    EXPECT_EQ(button.displayedTitle(), "OK");
}

} // namespace
} // namespace lumra
