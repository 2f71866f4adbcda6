/*
 * Implements the In or Out handle widget. It paints a rounded body and two white grips, and turns
 * a left-button press, the moves after it and its release into onDrag and onEnd calls; arrow keys
 * become onStep calls. A press stores the pointer's global x and the boundary line taken from the
 * exact frame. Each move reports the displacement from that stored x together with the stored
 * boundary, so the timeline places the handle from the press state rather than from the handle's
 * current position. Focus changes repaint both the handle and its parent, which draws the focus
 * ring.
 */
#include "ranges/TimelineHandle.h"

#include "ranges/TimelineAccessible.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <utility>

namespace lumra {

namespace {

// The grips are laid out from the bottom edge up; Qt counts from the top.
QRectF fromBottomUp(const QRectF& rect, double height) {
    // Mirrors y within a box `height` tall: a rect at y 8 and 14 tall in a 30-tall handle lands at
    // 30 − 8 − 14 = 8.
    return QRectF(rect.x(), height - rect.y() - rect.height(), rect.width(), rect.height());
}

} // namespace

TimelineHandle::TimelineHandle(Edge edge, QColor color, QWidget* parent)
    : QWidget(parent), m_edge(edge), m_color(std::move(color)) {
    TimelineAccessible::install();
    setObjectName(edge == Edge::In ? "inHandle" : "outHandle");
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::SizeHorCursor);
    setAttribute(Qt::WA_NoSystemBackground);
}

void TimelineHandle::setExactFrame(const QRectF& frame) {
    m_exactFrame = frame;
    // QRect's corner-point constructor is inclusive, hence the − 1 on the right and bottom: a
    // frame from x 10.4 to 18.6 rounds to 10 and 19, so the widget spans x 10…18, 9 pixels wide.
    const QRect covered(QPoint(static_cast<int>(std::lround(frame.left())), static_cast<int>(std::lround(frame.top()))),
                        QPoint(static_cast<int>(std::lround(frame.right())) - 1,
                               static_cast<int>(std::lround(frame.bottom())) - 1));
    setGeometry(covered);
}

double TimelineHandle::boundaryX() const {
    // The Out handle sits right of the range, so its left edge is the boundary; the In handle's
    // right edge is. Both come from the exact frame, not the rounded widget geometry.
    return isOut() ? m_exactFrame.left() : m_exactFrame.right();
}

void TimelineHandle::setAccessibilityValue(const QString& value) {
    // An unchanged value sends no accessibility event.
    if (value == m_accessibilityValue) {
        return;
    }
    m_accessibilityValue = value;
    QAccessibleValueChangeEvent event(this, value);
    QAccessible::updateAccessibility(&event);
}

void TimelineHandle::step(int step) {
    if (onStep) {
        onStep(step);
    }
}

QColor TimelineHandle::fillColor() const {
    if (!hasFocus()) {
        return m_color;
    }
    const QColor rgb = m_color.toRgb();
    // A colour that cannot be converted to RGB is painted as it is, focus or not.
    if (!rgb.isValid()) {
        return m_color;
    }
    // Moves each component a fraction kFocusLightening of the way to 1: 0.5 becomes 0.5 × 0.77 +
    // 0.23 = 0.615. Alpha is lightened too, so a translucent colour turns more opaque.
    const auto toward = [](float component) {
        return static_cast<float>(component * (1 - kFocusLightening) + kFocusLightening);
    };
    return QColor::fromRgbF(toward(rgb.redF()), toward(rgb.greenF()), toward(rgb.blueF()), toward(rgb.alphaF()));
}

std::array<QRectF, 2> TimelineHandle::gripRects(QSizeF size) {
    // For a 12 × 30 handle the centre is (6, 15), so the grips start at x 4 and 7 and cover y
    // 8…22.
    const double centreX = size.width() / 2;
    const double centreY = size.height() / 2;
    return {fromBottomUp(QRectF(centreX - 2, centreY - 7, 1, 14), size.height()),
            fromBottomUp(QRectF(centreX + 1, centreY - 7, 1, 14), size.height())};
}

void TimelineHandle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QPainterPath body;
    body.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(body, fillColor());
    // Only an exact ratio of 1 counts. On denser screens a half-point position already falls on a
    // whole pixel.
    const bool onePixelPerPoint = devicePixelRatioF() == 1.0;
    for (QRectF grip : gripRects(size())) {
        if (onePixelPerPoint) {
            // A grip one point wide between two pixels would show as two
            // faint ones.
            grip.moveTopLeft(QPointF(std::round(grip.left()), std::round(grip.top())));
        }
        QPainterPath path;
        path.addRoundedRect(grip, kGripCornerRadius, kGripCornerRadius);
        painter.fillPath(path, Qt::white);
    }
}

void TimelineHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // The boundary is captured at the press so that every later move measures from the same line.
    m_dragStart = DragStart{.pointerX = event->globalPosition().x(), .boundaryX = boundaryX()};
    event->accept();
}

void TimelineHandle::mouseMoveEvent(QMouseEvent* event) {
    // Moves without a recorded left press, or with no onDrag set, report nothing.
    if (!m_dragStart || !onDrag) {
        return;
    }
    onDrag(event->globalPosition().x() - m_dragStart->pointerX, m_dragStart->boundaryX);
}

void TimelineHandle::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing another button, or releasing without a recorded press, leaves the drag as it is. A
    // left release clears the press first and then calls onEnd.
    if (event->button() != Qt::LeftButton || !m_dragStart) {
        event->ignore();
        return;
    }
    m_dragStart.reset();
    if (onEnd) {
        onEnd();
    }
}

void TimelineHandle::keyPressEvent(QKeyEvent* event) {
    // The keypad flag is masked out, so the arrow keys of a numeric keypad count as plain. Arrows
    // with any other modifier, and all other keys, go to QWidget, which passes them on to the
    // parent.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
        step(event->key() == Qt::Key_Left ? -1 : +1);
        return;
    }
    QWidget::keyPressEvent(event);
}

void TimelineHandle::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The fill depends on focus, so the handle must repaint.
    update();
    // The timeline draws the ring around the handle.
    if (QWidget* timeline = parentWidget()) {
        timeline->update();
    }
}

void TimelineHandle::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
    if (QWidget* timeline = parentWidget()) {
        timeline->update();
    }
}

} // namespace lumra
