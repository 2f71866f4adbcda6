/*
 * Builds named one-colour symbols from a table of drawing functions keyed by name. named looks up
 * a builder, runs it on a fresh Drawing that collects an outlined path and a solid path, and wraps
 * the two paths in a SymbolImage. draw maps the 16-unit design square onto the largest square
 * centred in the target rectangle. It strokes the outline path with a round pen and then fills the
 * solid path; pixmap and icon both render through draw. The table is built once, on first use, and
 * std::map keeps its keys sorted, which gives names its order.
 */
#include "chrome/SymbolImage.h"

#include <QPainter>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>

namespace lumra {

namespace {

// One symbol under construction: strokes are outlined, fills painted solid.
struct Drawing {
    // Stroked later with a round pen 1.4 design units wide.
    QPainterPath strokes;
    // Filled later without an outline, so a fill ends exactly on its points, 0.7 units inside
    // where a stroke through the same points would reach.
    QPainterPath fills;

    // Each line is its own subpath, so consecutive lines are never joined.
    void line(qreal x1, qreal y1, qreal x2, qreal y2) {
        strokes.moveTo(x1, y1);
        strokes.lineTo(x2, y2);
    }
    // The first point starts a subpath and the rest extend it. An empty list adds nothing, and a
    // single point adds only a move, which draws nothing.
    void polyline(std::initializer_list<QPointF> points) {
        bool first = true;
        for (const QPointF& point : points) {
            if (first) {
                strokes.moveTo(point);
                first = false;
            } else {
                strokes.lineTo(point);
            }
        }
    }
    // closeSubpath draws the edge from the last point back to the first, so callers list each
    // corner once.
    void polygon(std::initializer_list<QPointF> points) {
        polyline(points);
        strokes.closeSubpath();
    }
    void filledPolygon(std::initializer_list<QPointF> points) {
        QPolygonF polygon(points);
        fills.addPolygon(polygon);
        fills.closeSubpath();
    }
    void roundedRect(qreal x, qreal y, qreal width, qreal height, qreal radius) {
        strokes.addRoundedRect(QRectF(x, y, width, height), radius, radius);
    }
    void filledRoundedRect(qreal x, qreal y, qreal width, qreal height, qreal radius) {
        fills.addRoundedRect(QRectF(x, y, width, height), radius, radius);
    }
    void circle(qreal cx, qreal cy, qreal radius) {
        strokes.addEllipse(QPointF(cx, cy), radius, radius);
    }
    void dot(qreal cx, qreal cy, qreal radius) {
        fills.addEllipse(QPointF(cx, cy), radius, radius);
    }
};

// The handle starts 0.72 × radius along each axis, about 1.02 radius out along the diagonal, just
// past the ring. It ends at (handleEnd, handleEnd). For "magnifyingglass" it runs from (9.74,
// 9.74) to (14, 14).
void magnifier(Drawing& d, qreal cx, qreal cy, qreal radius, qreal handleEnd) {
    d.circle(cx, cy, radius);
    const qreal offset = radius * 0.72;
    d.line(cx + offset, cy + offset, handleEnd, handleEnd);
}

void film(Drawing& d, qreal x, qreal y, qreal width, qreal height) {
    d.roundedRect(x, y, width, height, 1.5);
    const qreal left = x + width * 0.23;
    const qreal right = x + width * 0.77;
    d.line(left, y, left, y + height);
    d.line(right, y, right, y + height);
    for (const qreal fraction : {0.33, 0.67}) {
        const qreal rowY = y + height * fraction;
        d.line(x, rowY, left, rowY);
        d.line(right, rowY, x + width, rowY);
    }
}

// A page with its top-right corner cut, and a fold drawn from (9.5, 1.5) down and across to (12.5,
// 4.5).
void document(Drawing& d) {
    d.polygon({{3.5, 1.5}, {9.5, 1.5}, {12.5, 4.5}, {12.5, 14.5}, {3.5, 14.5}});
    d.polyline({{9.5, 1.5}, {9.5, 4.5}, {12.5, 4.5}});
}

// Takes the path itself, so the same outline can go into strokes, fills or both. The notch sits at
// (8, 11).
void bookmarkOutline(QPainterPath& path) {
    path.moveTo(4, 1.5);
    path.lineTo(12, 1.5);
    path.lineTo(12, 14.5);
    path.lineTo(8, 11);
    path.lineTo(4, 14.5);
    path.closeSubpath();
}

using Builder = std::function<void(Drawing&)>;

// A function-local static, built on the first call, with thread-safe initialisation, and shared by
// named and names.
const std::map<QString, Builder>& builders() {
    static const std::map<QString, Builder> table = {
        {"arrow.clockwise",
         [](Drawing& d) {
             // Qt measures angles counter-clockwise from 3 o'clock. The arc starts at 30° and
             // sweeps 300° clockwise, ending at 90°, the top point (8, 2.5). That leaves a 60°
             // gap, and the filled head at the top points right along the turn.
             const QRectF circle(2.5, 2.5, 11, 11);
             d.strokes.arcMoveTo(circle, 30);
             d.strokes.arcTo(circle, 30, -300);
             d.filledPolygon({{10.3, 2.5}, {7.2, 0.4}, {7.2, 4.6}});
         }},
        {"arrow.down", [](Drawing& d) {
             d.line(8, 2, 8, 14);
             d.polyline({{3.5, 9.5}, {8, 14}, {12.5, 9.5}});
         }},
        {"arrow.down.to.line", [](Drawing& d) {
             d.line(8, 1.5, 8, 10.5);
             d.polyline({{4.5, 7}, {8, 10.5}, {11.5, 7}});
             d.line(3, 14, 13, 14);
         }},
        {"arrow.up", [](Drawing& d) {
             d.line(8, 2, 8, 14);
             d.polyline({{3.5, 6.5}, {8, 2}, {12.5, 6.5}});
         }},
        {"arrow.up.forward.app", [](Drawing& d) {
             d.roundedRect(1.5, 1.5, 13, 13, 3.5);
             d.line(5.5, 10.5, 10.5, 5.5);
             d.polyline({{6.5, 5.5}, {10.5, 5.5}, {10.5, 9.5}});
         }},
        {"arrow.up.forward.square", [](Drawing& d) {
             d.roundedRect(1.5, 1.5, 13, 13, 2);
             d.line(5.5, 10.5, 10.5, 5.5);
             d.polyline({{6.5, 5.5}, {10.5, 5.5}, {10.5, 9.5}});
         }},
        {"bookmark", [](Drawing& d) { bookmarkOutline(d.strokes); }},
        {"bookmark.fill", [](Drawing& d) {
             bookmarkOutline(d.strokes);
             // Both paths: the fill colours the inside, and the stroke gives the same rounded,
             // wider edge as "bookmark".
             bookmarkOutline(d.fills);
         }},
        {"chevron.left", [](Drawing& d) { d.polyline({{10.5, 2.5}, {5, 8}, {10.5, 13.5}}); }},
        {"circle.fill", [](Drawing& d) { d.dot(8, 8, 6); }},
        {"doc", [](Drawing& d) { document(d); }},
        {"doc.richtext", [](Drawing& d) {
             document(d);
             d.line(5.5, 7.5, 10.5, 7.5);
             d.line(5.5, 10, 10.5, 10);
             d.line(5.5, 12.5, 8.5, 12.5);
         }},
        {"exclamationmark.circle", [](Drawing& d) {
             d.circle(8, 8, 6.5);
             d.line(8, 4.5, 8, 8.8);
             d.dot(8, 11.4, 0.95);
         }},
        {"externaldrive", [](Drawing& d) {
             d.roundedRect(1.5, 4.5, 13, 7.5, 1.8);
             d.line(1.5, 9, 14.5, 9);
             d.dot(12, 10.6, 0.7);
         }},
        {"film", [](Drawing& d) { film(d, 1.5, 2.5, 13, 11); }},
        {"film.stack", [](Drawing& d) {
             film(d, 1.5, 5, 11, 9.5);
             d.polyline({{4, 2.5}, {14.5, 2.5}, {14.5, 11.5}});
         }},
        {"folder", [](Drawing& d) {
             d.polygon({{1.5, 3}, {6, 3}, {7.5, 5}, {14.5, 5}, {14.5, 13.5}, {1.5, 13.5}});
             d.line(1.5, 7, 14.5, 7);
         }},
        {"line.3.horizontal", [](Drawing& d) {
             // Three rules at y 4, 8 and 12.
             for (const qreal y : {4.0, 8.0, 12.0}) {
                 d.line(2.5, y, 13.5, y);
             }
         }},
        {"line.3.horizontal.decrease", [](Drawing& d) {
             d.line(1.5, 4, 14.5, 4);
             d.line(4, 8, 12, 8);
             d.line(6.5, 12, 9.5, 12);
         }},
        {"line.3.horizontal.decrease.circle", [](Drawing& d) {
             d.circle(8, 8, 6.5);
             d.line(4.5, 6, 11.5, 6);
             d.line(6, 8.5, 10, 8.5);
             d.line(7.3, 11, 8.7, 11);
         }},
        {"list.bullet", [](Drawing& d) {
             for (const qreal y : {4.0, 8.0, 12.0}) {
                 d.dot(3, y, 1.1);
                 d.line(6, y, 14, y);
             }
         }},
        {"magnifyingglass", [](Drawing& d) { magnifier(d, 6.5, 6.5, 4.5, 14); }},
        {"pause.fill", [](Drawing& d) {
             d.filledRoundedRect(3.5, 2.5, 3.2, 11, 0.8);
             d.filledRoundedRect(9.3, 2.5, 3.2, 11, 0.8);
         }},
        {"photo.on.rectangle", [](Drawing& d) {
             d.polyline({{4.5, 1.5}, {14.5, 1.5}, {14.5, 9.5}});
             d.roundedRect(1.5, 4.5, 10.5, 9.5, 1.5);
             d.polyline({{3, 12.5}, {6, 9}, {8, 11}, {9, 10}, {10.5, 12.5}});
             d.dot(9.3, 7.3, 0.9);
         }},
        {"play.fill", [](Drawing& d) { d.filledPolygon({{4.5, 2.5}, {13, 8}, {4.5, 13.5}}); }},
        {"play.rectangle", [](Drawing& d) {
             d.roundedRect(1.5, 3, 13, 10, 2);
             d.filledPolygon({{6.5, 5.5}, {10.5, 8}, {6.5, 10.5}});
         }},
        {"plus", [](Drawing& d) {
             d.line(8, 2.5, 8, 13.5);
             d.line(2.5, 8, 13.5, 8);
         }},
        {"square.3.layers.3d", [](Drawing& d) {
             d.polygon({{8, 1.5}, {14.5, 5}, {8, 8.5}, {1.5, 5}});
             d.polyline({{1.5, 8}, {8, 11.5}, {14.5, 8}});
             d.polyline({{1.5, 11}, {8, 14.5}, {14.5, 11}});
         }},
        {"square.stack", [](Drawing& d) {
             d.roundedRect(2.5, 6, 11, 8.5, 1.5);
             d.line(4, 3.8, 12, 3.8);
             d.line(5.5, 1.6, 10.5, 1.6);
         }},
        {"text.magnifyingglass", [](Drawing& d) {
             d.line(1.5, 3, 10, 3);
             d.line(1.5, 6.5, 6, 6.5);
             d.line(1.5, 10, 4.5, 10);
             magnifier(d, 10, 10, 3.3, 14.5);
         }},
        {"timeline.selection", [](Drawing& d) {
             d.roundedRect(1.5, 5, 13, 6, 1);
             // The filled block spans x 5 to 11, the same as the two vertical markers drawn next.
             d.filledRoundedRect(5, 5, 6, 6, 0.5);
             d.polyline({{5, 2.5}, {5, 13.5}});
             d.polyline({{11, 2.5}, {11, 13.5}});
         }},
        {"trash", [](Drawing& d) {
             d.line(2, 4, 14, 4);
             d.polyline({{6, 4}, {6, 2}, {10, 2}, {10, 4}});
             d.polyline({{3.5, 4}, {4.5, 14.5}, {11.5, 14.5}, {12.5, 4}});
             d.line(6.6, 6.8, 6.8, 12);
             d.line(9.4, 6.8, 9.2, 12);
         }},
        {"tray", [](Drawing& d) {
             d.polygon({{3.5, 3}, {12.5, 3}, {14.5, 9}, {14.5, 14}, {1.5, 14}, {1.5, 9}});
             d.polyline({{1.5, 9}, {5, 9}, {6, 11}, {10, 11}, {11, 9}, {14.5, 9}});
         }},
        {"tray.and.arrow.down", [](Drawing& d) {
             d.polyline({{1.5, 10}, {1.5, 14.5}, {14.5, 14.5}, {14.5, 10}});
             d.polyline({{1.5, 10}, {4.5, 10}, {5.5, 12}, {10.5, 12}, {11.5, 10}, {14.5, 10}});
             d.line(8, 1.5, 8, 8);
             d.polyline({{5, 5}, {8, 8}, {11, 5}});
         }},
        {"viewfinder", [](Drawing& d) {
             d.polyline({{1.5, 5}, {1.5, 1.5}, {5, 1.5}});
             d.polyline({{11, 1.5}, {14.5, 1.5}, {14.5, 5}});
             d.polyline({{14.5, 11}, {14.5, 14.5}, {11, 14.5}});
             d.polyline({{5, 14.5}, {1.5, 14.5}, {1.5, 11}});
             d.circle(8, 8, 2.2);
         }},
        {"xmark", [](Drawing& d) {
             d.line(3.5, 3.5, 12.5, 12.5);
             d.line(12.5, 3.5, 3.5, 12.5);
         }},
        {"xmark.circle", [](Drawing& d) {
             d.circle(8, 8, 6.5);
             d.line(5.6, 5.6, 10.4, 10.4);
             d.line(10.4, 5.6, 5.6, 10.4);
         }},
    };
    return table;
}

} // namespace

SymbolImage::SymbolImage(QString name, QPainterPath strokes, QPainterPath fills)
    : m_name(std::move(name)), m_strokes(std::move(strokes)), m_fills(std::move(fills)) {}

// An unknown name gives nothing. The builder runs again on every call, so each SymbolImage gets
// paths of its own.
std::optional<SymbolImage> SymbolImage::named(const QString& name) {
    const auto& table = builders();
    const auto found = table.find(name);
    if (found == table.end()) {
        return std::nullopt;
    }
    Drawing drawing;
    found->second(drawing);
    return SymbolImage(name, drawing.strokes, drawing.fills);
}

// Sorted by QString's ordering, which compares code points and is case-sensitive.
QStringList SymbolImage::names() {
    QStringList result;
    for (const auto& [name, builder] : builders()) {
        result.append(name);
    }
    return result;
}

void SymbolImage::draw(QPainter& painter, const QRectF& rect, const QColor& color) const {
    // An empty rectangle draws nothing, which also keeps the scale below from reaching zero.
    if (rect.isEmpty()) {
        return;
    }
    // The largest square centred in `rect`. For a rect of (0, 0, 40, 20), side is 20, the
    // translation is (10, 0) and the scale is 1.25.
    const qreal side = std::min(rect.width(), rect.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
    painter.scale(side / designSide, side / designSide);
    // The pen width is in design units and scales with the painter, so at a side of 32 it strokes
    // 2.8 pixels wide.
    QPen pen(color, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // Strokes first, so that fills are painted over them where the two overlap.
    painter.strokePath(m_strokes, pen);
    painter.fillPath(m_fills, color);
    painter.restore();
}

QPixmap SymbolImage::pixmap(int side, const QColor& color, qreal devicePixelRatio) const {
    // Device pixels: a side of 16 at ratio 2 gives 32. The floor of 1 keeps the pixmap valid for a
    // side of zero; draw then paints nothing into it.
    const int pixels = std::max(1, qRound(side * devicePixelRatio));
    QPixmap result(pixels, pixels);
    result.fill(Qt::transparent);
    // With the ratio set, the painter works in logical units, so drawing into a rect of `side`
    // fills every device pixel.
    result.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&result);
    draw(painter, QRectF(0, 0, side, side), color);
    return result;
}

QIcon SymbolImage::icon(const QColor& color) const {
    QIcon result;
    // Two pixmaps at the same logical size of 16, so QIcon can pick the sharp one for the screen's
    // ratio.
    result.addPixmap(pixmap(16, color, 1.0));
    result.addPixmap(pixmap(16, color, 2.0));
    return result;
}

} // namespace lumra
