/*
 * Builds fonts from a base at a pixel size and weight, and picks a font whose digits share one
 * width by measuring the base's digits and falling back to the system fixed-width font when they
 * differ.
 */
#include "chrome/LumraFont.h"

#include <QFontDatabase>
#include <QFontMetricsF>

namespace lumra {

QFont LumraFont::system(const QFont& base, int pixelSize, QFont::Weight weight) {
    QFont font = base;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont LumraFont::tabularDigits(const QFont& base, int pixelSize, QFont::Weight weight) {
    const QFont font = system(base, pixelSize, weight);
    if (hasTabularDigits(font)) {
        return font;
    }
    // The fallback keeps the size and weight but takes the fixed font's family and other
    // attributes in place of those of `base`.
    return system(QFontDatabase::systemFont(QFontDatabase::FixedFont), pixelSize, weight);
}

bool LumraFont::hasTabularDigits(const QFont& font) {
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit) {
        // Advances are whole or fractional pixels; anything closer is the same width.
        if (qAbs(metrics.horizontalAdvance(QLatin1Char(digit)) - zero) > 0.01) {
            return false;
        }
    }
    return true;
}

} // namespace lumra
