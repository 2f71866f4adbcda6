#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

namespace lumra {

// The In or Out handle of the source timeline: a rounded bar in the accent
// colour with two white grips. It only reports; the timeline decides what a
// drag or a step does to the range and places the handle again.
class TimelineHandle : public QWidget {
    Q_OBJECT

public:
    enum class Edge { In, Out };

    // Where a press began: the pointer's x on the screen (only displacements
    // count, and the window does not move during a drag) and the boundary
    // line the handle stood for, in the timeline's coordinates.
    struct DragStart {
        double pointerX = 0;
        double boundaryX = 0;
    };

    TimelineHandle(Edge edge, QColor color, QWidget* parent);

    Edge edge() const { return m_edge; }
    bool isOut() const { return m_edge == Edge::Out; }
    const QColor& color() const { return m_color; }
    const std::optional<DragStart>& dragStart() const { return m_dragStart; }

    // The pointer's displacement since the press and the boundary line at the
    // press, for every move with the button held.
    std::function<void(double displacement, double boundaryX)> onDrag;
    // -1 or +1: an arrow key or an accessibility decrement or increment.
    std::function<void(int step)> onStep;
    // The mouse was released after a press on the handle.
    std::function<void()> onEnd;

    // The handle's frame in the timeline's coordinates, which may lie between
    // pixels; the widget covers it rounded to whole pixels, and a drag measures
    // from the exact inner edge so that the handle never creeps.
    void setExactFrame(const QRectF& frame);
    const QRectF& exactFrame() const { return m_exactFrame; }
    // The line of the boundary the handle stands for: its inner edge.
    double boundaryX() const;

    // The accessibility value, "%.3f seconds" of its boundary; empty while the
    // timeline holds no clip.
    const QString& accessibilityValue() const { return m_accessibilityValue; }
    void setAccessibilityValue(const QString& value);
    // The accessibility increment (+1) and decrement (-1).
    void step(int step);

    // The fill: the colour, lighter while the handle has the keyboard focus.
    QColor fillColor() const;
    // The two grips, in the handle's own (top-left) coordinates for a handle
    // of `size`: 1 × 14 points, vertically centred, left edges at the centre
    // − 2 and + 1.
    static std::array<QRectF, 2> gripRects(QSizeF size);

    static constexpr double kCornerRadius = 4;
    static constexpr double kGripCornerRadius = 0.5;
    static constexpr double kFocusLightening = 0.23;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    Edge m_edge;
    QColor m_color;
    QRectF m_exactFrame;
    std::optional<DragStart> m_dragStart;
    QString m_accessibilityValue;
};

} // namespace lumra
