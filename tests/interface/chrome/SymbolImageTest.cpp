/*
 * Checks the SymbolImage set: every name used by the views resolves and paints, lookups fail for
 * inexact names, drawing keeps a square centred in its rectangle in a single colour, and pixmaps
 * take the device pixel ratio into account. named returns an optional, so callers must check for a
 * missing symbol.
 */
#include "chrome/SymbolImage.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace lumra {
namespace {

TEST(SymbolImage, EveryNameTheViewsUseIsInTheSet) {
    const char* const used[] = {
        "arrow.clockwise", "arrow.down", "arrow.down.to.line", "arrow.up", "arrow.up.forward.app",
        "arrow.up.forward.square", "bookmark", "bookmark.fill", "chevron.left", "circle.fill", "doc",
        "doc.richtext", "exclamationmark.circle", "externaldrive", "film", "film.stack", "folder",
        "line.3.horizontal", "line.3.horizontal.decrease", "line.3.horizontal.decrease.circle", "list.bullet",
        "magnifyingglass", "pause.fill", "photo.on.rectangle", "play.fill", "play.rectangle", "plus",
        "square.3.layers.3d", "square.stack", "text.magnifyingglass", "timeline.selection", "trash", "tray", "tray.and.arrow.down",
        "viewfinder", "xmark", "xmark.circle",
    };
    for (const char* name : used) {
        SCOPED_TRACE(name);
        // Each name must resolve, return the same name, and appear in names().
        const auto symbol = SymbolImage::named(name);
        ASSERT_TRUE(symbol.has_value());
        EXPECT_EQ(symbol->name(), name);
        EXPECT_TRUE(SymbolImage::names().contains(name));
        // Each draws something visible.
        const QImage image = symbol->pixmap(16, Qt::red).toImage();
        // Counts pixels with any alpha. More than 10 of 256 in a 16-pixel image means the symbol
        // actually drew strokes.
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                painted += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
            }
        }
        EXPECT_GT(painted, 10);
    }
}

TEST(SymbolImage, UnknownNamesGiveNoSymbol) {
    // Matching is exact: case, trailing spaces and extra suffixes all fail, and so does the empty
    // name.
    for (const char* name : {"", "no.such.symbol", "Folder", "folder ", "folder.fill.badge"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(SymbolImage::named(name).has_value());
    }
}

TEST(SymbolImage, DrawsInOneColourCentredInItsRectangle) {
    // A wide rectangle: the symbol keeps its square proportions in the middle.
    QImage canvas(60, 20, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        // The rectangle is 60×20, so the square symbol fills x 20 to 40 and leaves 20 transparent
        // columns on each side.
        SymbolImage::named("film")->draw(painter, QRectF(0, 0, 60, 20), QColor(0, 0, 255));
    }
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            const QColor pixel = canvas.pixelColor(x, y);
            if (x < 20 || x >= 40) {
                EXPECT_EQ(pixel.alpha(), 0) << x << "," << y;
            } else if (pixel.alpha() > 0) {
                // Only blue was drawn, so any painted pixel has zero red and green.
                EXPECT_EQ(pixel.red(), 0);
                EXPECT_EQ(pixel.green(), 0);
            }
        }
    }
    EXPECT_GT(qAlpha(canvas.pixel(30, 10 - 7)), 0); // the film's top edge
}

TEST(SymbolImage, PixmapHonoursTheDevicePixelRatio) {
    const QPixmap sharp = SymbolImage::named("plus")->pixmap(16, Qt::white, 2.0);
    // At ratio 2, a 16-pixel symbol has 32×32 device pixels but reports 16×16 as its size.
    EXPECT_EQ(sharp.size(), QSize(32, 32));
    EXPECT_EQ(sharp.deviceIndependentSize(), QSizeF(16, 16));
    EXPECT_FALSE(SymbolImage::named("plus")->icon(Qt::white).isNull());
}

} // namespace
} // namespace lumra
