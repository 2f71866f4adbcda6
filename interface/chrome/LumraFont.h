#pragma once

#include <QFont>

namespace lumra {

// The type of the views: the interface font at a size and weight, and the
// font of times and counts that line up as they change.
class LumraFont {
public:
    LumraFont() = delete;

    // `base` at `pixelSize` and `weight`.
    static QFont system(const QFont& base, int pixelSize, QFont::Weight weight = QFont::Normal);
    // Digits of one width. Qt cannot switch on a font's tabular-figures
    // feature, so this is system() where the interface font's own digits
    // already share one width, and the system's fixed-width font at the same
    // size and weight where they do not.
    static QFont tabularDigits(const QFont& base, int pixelSize, QFont::Weight weight = QFont::Normal);
    // Whether "0" to "9" all advance by the same width in `font`.
    static bool hasTabularDigits(const QFont& font);
};

} // namespace lumra
