#pragma once

#include <QColor>
#include <QProxyStyle>
#include <QRectF>

#include <optional>

class QWidget;

namespace lumra {

// Qt's Fusion style with every bezel of a push button or pop-up drawn one
// way: a flat rounded fill in the palette's button colour, as given (Fusion
// would lighten a dark colour into a gradient, so that light text on the
// `action` blue became hard to read), darker while pressed and faded towards
// the backdrop, with a faded title, while disabled.
class LumraStyle : public QProxyStyle {
public:
    LumraStyle();

    enum class BezelState { Normal, Down, Disabled };

    // The fill of a bezel coloured `bezel` in `state`.
    static QColor bezelFill(const QColor& bezel, BezelState state);
    // The title's colour on a bezel coloured `bezel` in `state`: `foreground`,
    // or white where `foreground` would not stand out 4.5 to 1 from the fill;
    // faded `foreground` while disabled.
    static QColor bezelTitle(const QColor& bezel, BezelState state);
    // Gives `control` (a push button, tool button or pop-up) the bezel colour
    // and the title colours of both states.
    static void setBezel(QWidget& control, const QColor& bezel);
    // Draws a bezel over `bounds`: the rounded `fill` when there is one, and
    // the keyboard ring just inside the edge when `hasFocus` (Qt clips a
    // widget to its bounds). Also used by the buttons that paint themselves.
    static void paintBezel(QPainter& painter, const QRectF& bounds, const std::optional<QColor>& fill,
                           bool hasFocus);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    // A disabled symbol fades like a disabled title, instead of Qt's grey.
    QPixmap generatedIconPixmap(QIcon::Mode mode, const QPixmap& pixmap, const QStyleOption* option) const override;
};

} // namespace lumra
