/*
 * Draws a row of equal-width segments from a label list and keeps one selected index, or -1 for
 * none. Clicks and arrow keys go through pick(), which sets the selection and then calls onPick;
 * setSelectedSegment on its own never calls it. segmentRect splits the present width evenly, and
 * painting, hit testing and divider placement all use it.
 */
#include "chrome/LumraSegmentedControl.h"

#include "chrome/LumraPalette.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace lumra {

namespace {

constexpr int controlHeight = 22;
constexpr qreal labelPadding = 20;
constexpr qreal cornerRadius = 5;

} // namespace

LumraSegmentedControl::LumraSegmentedControl(const QStringList& labels, QWidget* parent)
    : QWidget(parent), m_labels(labels), m_selectedFill(LumraPalette::selected()) {
    QFont labelFont = font();
    labelFont.setPixelSize(11);
    // Labels are a fixed 11 px, which sizeHint measures; the fixed vertical policy holds the
    // control at its 22 high hint.
    setFont(labelFont);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void LumraSegmentedControl::setSelectedSegment(int index) {
    // Any index out of range becomes -1, and a repaint follows only a real change.
    const int selected = (index >= 0 && index < segmentCount()) ? index : -1;
    if (selected != m_selected) {
        m_selected = selected;
        update();
    }
}

void LumraSegmentedControl::setSelectedFill(const QColor& color) {
    m_selectedFill = color;
    update();
}

QRectF LumraSegmentedControl::segmentRect(int index) const {
    if (index < 0 || index >= segmentCount()) {
        return QRectF();
    }
    // Widths stay fractional: 200 wide with 3 segments gives 66.67 each, segment 1 starting at
    // 66.67.
    const qreal segmentWidth = static_cast<qreal>(width()) / segmentCount();
    return QRectF(index * segmentWidth, 0, segmentWidth, height());
}

// A widest label of 40 with 3 segments hints (40 + 20) × 3 = 180 by 22; an empty list still hints
// 20 wide.
QSize LumraSegmentedControl::sizeHint() const {
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    for (const QString& label : m_labels) {
        widest = std::max(widest, metrics.horizontalAdvance(label));
    }
    // Equal segments, each as wide as the widest label needs.
    return QSize(static_cast<int>(std::ceil((widest + labelPadding) * std::max(1, segmentCount()))), controlHeight);
}

QSize LumraSegmentedControl::minimumSizeHint() const {
    // The minimum equals the hint, so a layout never squeezes the labels below their full width.
    return sizeHint();
}

void LumraSegmentedControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so the 1 px outline stroke falls on whole pixels.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(bounds, cornerRadius, cornerRadius);
    painter.fillPath(outline, LumraPalette::raised());

    const bool enabled = isEnabled();
    if (m_selected >= 0) {
        painter.save();
        // Clipping to the rounded outline keeps the fill of the end segments inside the corners.
        painter.setClipPath(outline);
        QColor fill = m_selectedFill;
        if (!enabled) {
            // Disabled halves the fill's own alpha: the default selected colour at 0.42 becomes
            // 0.21.
            fill.setAlphaF(fill.alphaF() * 0.5f);
        }
        painter.fillRect(segmentRect(m_selected), fill);
        painter.restore();
    }

    painter.setPen(QPen(LumraPalette::edge(), 1));
    for (int index = 1; index < segmentCount(); ++index) {
        // In the 200 wide example the first divider lies at round(66.67) + 0.5 = 67.5, the centre
        // of pixel column 67.
        const qreal x = std::round(segmentRect(index).left()) + 0.5;
        painter.drawLine(QPointF(x, bounds.top() + 4), QPointF(x, bounds.bottom() - 4));
    }
    painter.drawPath(outline);

    painter.setFont(font());
    for (int index = 0; index < segmentCount(); ++index) {
        QColor color = index == m_selected ? LumraPalette::foreground() : LumraPalette::muted();
        if (!enabled) {
            color = LumraPalette::withAlpha(LumraPalette::muted(), 0.5);
        }
        painter.setPen(color);
        const QRectF area = segmentRect(index);
        const QString label =
            QFontMetricsF(font()).elidedText(m_labels[index], Qt::ElideRight, std::max<qreal>(0, area.width() - 6));
        painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, label);
    }

    if (hasFocus()) {
        QPainterPath ring;
        ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), cornerRadius, cornerRadius);
        painter.strokePath(ring, QPen(LumraPalette::withAlpha(LumraPalette::active(), 0.8), 2));
    }
}

void LumraSegmentedControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A left press that hits no segment is taken without a pick.
    for (int index = 0; index < segmentCount(); ++index) {
        if (segmentRect(index).contains(event->position())) {
            pick(index);
            return;
        }
    }
}

void LumraSegmentedControl::keyPressEvent(QKeyEvent* event) {
    if (segmentCount() == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Left) {
        // With nothing selected both arrows pick 0; at either end the same index is picked again
        // and onPick still runs.
        pick(m_selected <= 0 ? 0 : m_selected - 1);
    } else if (event->key() == Qt::Key_Right) {
        pick(std::min(segmentCount() - 1, m_selected + 1));
    } else {
        QWidget::keyPressEvent(event);
    }
}

void LumraSegmentedControl::pick(int index) {
    // Picking the selected segment again still reports, as a click on a
    // select-one control does.
    setSelectedSegment(index);
    if (onPick) {
        onPick();
    }
}

} // namespace lumra
