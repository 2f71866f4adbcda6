#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace lumra {

// The one source of colour of every view the system draws: dark, fixed sRGB
// values that do not follow the system's appearance.
class LumraPalette {
public:
    LumraPalette() = delete;

    static const QColor& background();
    static const QColor& panel();
    static const QColor& raised();
    static const QColor& inset();
    static const QColor& media();
    static const QColor& edge();
    static const QColor& foreground();
    static const QColor& muted();
    static const QColor& action();
    static const QColor& active();
    static const QColor& selected();
    static const QColor& ready();
    static const QColor& warning();

    // `color` with its alpha replaced, for the translucent variants views derive.
    static QColor withAlpha(const QColor& color, double alpha);
    // How far apart two opaque colours read, from 1 (the same light) to 21
    // (black on white): the ratio of their relative luminances, each plus
    // 0.05, the larger over the smaller. Alpha is ignored.
    static double contrast(const QColor& a, const QColor& b);
    // A Qt palette in these colours, for the Fusion style of the dark interface.
    static QPalette qtPalette();
    // Gives a label (or any widget that draws its text in the window-text
    // role) `color` for its text; its other colours stay.
    static void setTextColor(QWidget* widget, const QColor& color);
};

} // namespace lumra
