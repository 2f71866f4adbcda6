/*
 * Draws the bezels, disabled titles and disabled icons of buttons on top of Fusion. drawPrimitive
 * replaces a command button's panel with a flat rounded fill from bezelFill, drawn by paintBezel.
 * drawControl recolours a disabled title through bezelTitle, and generatedIconPixmap fades
 * disabled icons by the same fadedOpacity. The whole look derives from one colour, kept in the
 * palette's Active Button role, which setBezel writes together with both title colours. bezelTitle
 * calls bezelFill so that the title's contrast is judged against the fill actually drawn in that
 * state.
 */
#include "chrome/LumraStyle.h"

#include "chrome/LumraPalette.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

namespace lumra {

namespace {

// Shared by the fill and the focus ring, so the two outlines stay concentric.
constexpr qreal cornerRadius = 6;

// Disabled is tested first, so a pressed or checked disabled button still draws as disabled.
// Sunken and On both count as Down, so a checked toggle looks pressed.
LumraStyle::BezelState stateOf(const QStyleOption& option) {
    if (!(option.state & QStyle::State_Enabled)) {
        return LumraStyle::BezelState::Disabled;
    }
    if (option.state & (QStyle::State_Sunken | QStyle::State_On)) {
        return LumraStyle::BezelState::Down;
    }
    return LumraStyle::BezelState::Normal;
}

// One fade for disabled titles and disabled icons, so that both dim alike.
constexpr double fadedOpacity = 0.4;

} // namespace

// Fusion is created by name and becomes the proxied base style; QProxyStyle takes ownership of it.
LumraStyle::LumraStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

QColor LumraStyle::bezelFill(const QColor& bezel, BezelState state) {
    switch (state) {
    case BezelState::Normal:
        return bezel;
    case BezelState::Down:
        // darker(125) divides the colour's value by 1.25, so a value of 200 becomes 160.
        return bezel.darker(125);
    case BezelState::Disabled:
        break;
    }
    // Most of the way to the backdrop, so that an `action` button that cannot
    // be used no longer stands out as the screen's primary action.
    const QColor& backdrop = LumraPalette::background();
    // Per channel, 45% bezel and 55% backdrop: a red of 1.0 over a backdrop red of 0.0 gives 0.45.
    // fromRgbF leaves alpha at 1, so the result is opaque.
    const auto mix = [](float own, float under) { return own * 0.45f + under * 0.55f; };
    return QColor::fromRgbF(mix(bezel.redF(), backdrop.redF()), mix(bezel.greenF(), backdrop.greenF()),
                            mix(bezel.blueF(), backdrop.blueF()));
}

QColor LumraStyle::bezelTitle(const QColor& bezel, BezelState state) {
    if (state == BezelState::Disabled) {
        return LumraPalette::withAlpha(LumraPalette::foreground(), fadedOpacity);
    }
    const QColor& foreground = LumraPalette::foreground();
    // The contrast is taken against the fill of the given state, so a pressed, darker bezel can
    // switch to white where its normal state keeps `foreground`.
    return LumraPalette::contrast(foreground, bezelFill(bezel, state)) >= 4.5 ? foreground : QColor(Qt::white);
}

void LumraStyle::setBezel(QWidget& control, const QColor& bezel) {
    QPalette palette = control.palette();
    palette.setColor(QPalette::Button, bezel);
    palette.setColor(QPalette::ButtonText, bezelTitle(bezel, BezelState::Normal));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, bezelTitle(bezel, BezelState::Disabled));
    control.setPalette(palette);
}

void LumraStyle::paintBezel(QPainter& painter, const QRectF& bounds, const std::optional<QColor>& fill,
                            bool hasFocus) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Resets any opacity the caller left on the painter, so the fill is painted at full strength;
    // save and restore confine this to the call.
    painter.setOpacity(1.0);
    if (fill) {
        QPainterPath shape;
        // A half-pixel inset keeps the antialiased edge inside `bounds`.
        shape.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
        painter.fillPath(shape, *fill);
    }
    if (hasFocus) {
        QPainterPath ring;
        // Inset by 1 with a 2-wide pen, the stroke runs from the edge of `bounds` to 2 pixels
        // inside it, so clipping does not cut it.
        ring.addRoundedRect(bounds.adjusted(1, 1, -1, -1), cornerRadius, cornerRadius);
        painter.strokePath(ring, QPen(LumraPalette::withAlpha(LumraPalette::active(), 0.8), 2));
    }
    painter.restore();
}

void LumraStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
    if (element == PE_PanelButtonCommand && option) {
        // The colour the owner chose; the disabled look is derived from it here,
        // whatever the palette's disabled group holds.
        const QColor bezel = option->palette.color(QPalette::Active, QPalette::Button);
        // The ring shows once the keyboard moves focus, not for the first
        // control of a new window or after a click.
        const bool ring = (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange);
        // A QColor always converts to a filled optional, so this path always paints a fill.
        paintBezel(*painter, option->rect, bezelFill(bezel, stateOf(*option)), ring);
        return;
    }
    // Covers push and tool buttons; every other widget keeps Fusion's focus rectangle.
    if (element == PE_FrameFocusRect && qobject_cast<const QAbstractButton*>(widget)) {
        // The bezel draws its own ring.
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void LumraStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
    if (element == CE_PushButtonLabel && option && !(option->state & State_Enabled)) {
        // Every disabled title fades the same way, whatever its palette says.
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            // A copy, so the caller's option keeps its own palette.
            QStyleOptionButton faded = *button;
            faded.palette.setColor(QPalette::Disabled, QPalette::ButtonText,
                                   bezelTitle(faded.palette.color(QPalette::Active, QPalette::Button),
                                              BezelState::Disabled));
            QProxyStyle::drawControl(element, &faded, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

QPixmap LumraStyle::generatedIconPixmap(QIcon::Mode mode, const QPixmap& pixmap, const QStyleOption* option) const {
    // Other modes and null pixmaps get Fusion's treatment unchanged.
    if (mode != QIcon::Disabled || pixmap.isNull()) {
        return QProxyStyle::generatedIconPixmap(mode, pixmap, option);
    }
    // Same size and device pixel ratio as the source. The transparent start leaves empty pixels
    // clear, so painting at 0.4 opacity scales every pixel's alpha by 0.4.
    QPixmap faded(pixmap.size());
    faded.setDevicePixelRatio(pixmap.devicePixelRatio());
    faded.fill(Qt::transparent);
    QPainter painter(&faded);
    painter.setOpacity(fadedOpacity);
    painter.drawPixmap(QPointF(0, 0), pixmap);
    // Ends the painter before the pixmap is returned, so the painting is complete.
    painter.end();
    return faded;
}

} // namespace lumra
