#pragma once

#include <QColor>
#include <QIcon>
#include <QPainterPath>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>

class QPainter;

namespace lumra {

// The interface's own set of named symbols, drawn as vector paths in one
// colour, so that a view asks for "folder" or "arrow.clockwise" by name. A
// name the set lacks gives no symbol, and callers then draw no image.
class SymbolImage {
public:
    // Nothing for a name the set lacks (also for the empty name).
    static std::optional<SymbolImage> named(const QString& name);
    // Every name of the set, sorted.
    static QStringList names();

    const QString& name() const { return m_name; }

    // Fills `rect` with the symbol in `color`, keeping its square proportions
    // centred in a rectangle that is not square. Honours the painter's opacity.
    void draw(QPainter& painter, const QRectF& rect, const QColor& color) const;
    // A transparent square picture of `side` logical pixels.
    QPixmap pixmap(int side, const QColor& color, qreal devicePixelRatio = 1.0) const;
    // An icon for menus and buttons, sharp at 1x and 2x.
    QIcon icon(const QColor& color) const;

    // Symbols are drawn in a 16 × 16 design square.
    static constexpr qreal designSide = 16.0;

private:
    SymbolImage(QString name, QPainterPath strokes, QPainterPath fills);

    QString m_name;
    QPainterPath m_strokes; // outlined with a round pen
    QPainterPath m_fills;   // filled solid
};

} // namespace lumra
