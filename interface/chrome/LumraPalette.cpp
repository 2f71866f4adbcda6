/*
 * Holds the fixed dark colours as statics built on first use and derives from them translucent
 * variants, a contrast ratio and a whole QPalette. Each accessor returns a reference to its own
 * QColor, so a view may keep it; withAlpha and qtPalette build a new value on every call.
 * setTextColor changes one widget's own palette, not the application's.
 */
#include "chrome/LumraPalette.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace lumra {

namespace {

QColor srgb(double red, double green, double blue, double alpha = 1.0) {
    // In Qt 6 fromRgbF takes float channels, so each double is narrowed before the call.
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
                            static_cast<float>(alpha));
}

} // namespace

// Function-local statics: made on first read, once, also when two threads
// read at the same time.
const QColor& LumraPalette::background() {
    static const QColor color = srgb(0.046607, 0.064381, 0.07999);
    return color;
}
const QColor& LumraPalette::panel() {
    static const QColor color = srgb(0.101135, 0.118394, 0.133702);
    return color;
}
const QColor& LumraPalette::raised() {
    static const QColor color = srgb(0.126808, 0.144528, 0.16028);
    return color;
}
const QColor& LumraPalette::inset() {
    static const QColor color = srgb(0.064146, 0.080637, 0.095201);
    return color;
}
const QColor& LumraPalette::media() {
    static const QColor color = srgb(0, 0, 0);
    return color;
}
const QColor& LumraPalette::edge() {
    static const QColor color = srgb(0.219768, 0.242767, 0.263255, 0.86);
    return color;
}
const QColor& LumraPalette::foreground() {
    static const QColor color = srgb(0.900504, 0.910128, 0.918811);
    return color;
}
const QColor& LumraPalette::muted() {
    static const QColor color = srgb(0.613722, 0.636281, 0.656545);
    return color;
}
const QColor& LumraPalette::action() {
    static const QColor color = srgb(0.127659, 0.441864, 0.799555);
    return color;
}
const QColor& LumraPalette::active() {
    static const QColor color = srgb(0.286888, 0.589176, 0.959802);
    return color;
}
const QColor& LumraPalette::selected() {
    static const QColor color = srgb(0.246751, 0.417444, 0.632707, 0.42);
    return color;
}
const QColor& LumraPalette::ready() {
    static const QColor color = srgb(0.405774, 0.822768, 0.512227);
    return color;
}
const QColor& LumraPalette::warning() {
    static const QColor color = srgb(0.955329, 0.644127, 0.217158);
    return color;
}

QColor LumraPalette::withAlpha(const QColor& color, double alpha) {
    QColor result = color;
    // Replaces rather than scales the alpha: withAlpha(edge(), 0.5) gives alpha 0.5, not 0.86 ×
    // 0.5.
    result.setAlphaF(static_cast<float>(alpha));
    return result;
}

double LumraPalette::contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& color) {
        const auto linear = [](double channel) {
            // sRGB decoding: channels up to 0.04045 are divided by 12.92, brighter ones follow the
            // 2.4 power curve, so 0.5 decodes to about 0.214.
            return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
    };
    const double first = luminance(a);
    const double second = luminance(b);
    // Black and white have luminances 0 and 1, giving (1 + 0.05) / (0 + 0.05) = 21; equal colours
    // give 1, and the order of the arguments does not matter.
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QPalette LumraPalette::qtPalette() {
    QPalette palette;
    // Roles set without a group apply to the active, inactive and disabled groups alike; the three
    // disabled overrides below then replace only the disabled text roles.
    palette.setColor(QPalette::Window, background());
    palette.setColor(QPalette::WindowText, foreground());
    palette.setColor(QPalette::Base, inset());
    palette.setColor(QPalette::AlternateBase, panel());
    palette.setColor(QPalette::Text, foreground());
    palette.setColor(QPalette::PlaceholderText, muted());
    palette.setColor(QPalette::Button, raised());
    palette.setColor(QPalette::ButtonText, foreground());
    // Highlight is translucent (alpha 0.42), so a selected item still shows what lies beneath it.
    palette.setColor(QPalette::Highlight, selected());
    palette.setColor(QPalette::HighlightedText, foreground());
    palette.setColor(QPalette::ToolTipBase, panel());
    palette.setColor(QPalette::ToolTipText, foreground());
    palette.setColor(QPalette::Link, active());
    palette.setColor(QPalette::Mid, edge());
    // Disabled text is muted at half alpha, the same colour the chrome button and the segmented
    // control use while disabled.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, withAlpha(muted(), 0.5));
    palette.setColor(QPalette::Disabled, QPalette::Text, withAlpha(muted(), 0.5));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, withAlpha(muted(), 0.5));
    return palette;
}

void LumraPalette::setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    // setColor without a group sets window text in every colour group, so the widget's disabled
    // text takes `color` too.
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

} // namespace lumra
