/*
 * Paints only a row's background: an optional raised surface with a hairline at its foot, then a
 * selection fill. The fill is the full selected colour in a focused view of an active window, and
 * 24% of it otherwise. No item content is drawn here.
 */
#include "selects/LumraSelectionRow.h"

#include "chrome/LumraPalette.h"

#include <QAbstractItemView>
#include <QPainter>

namespace lumra {

LumraSelectionRow::LumraSelectionRow(QObject* parent) : QStyledItemDelegate(parent) {}

QColor LumraSelectionRow::selectionFill(bool emphasised) {
    return emphasised ? LumraPalette::selected() : LumraPalette::withAlpha(LumraPalette::selected(), 0.24);
}

void LumraSelectionRow::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex&) const {
    // Saved and restored so the antialiasing and pen set below do not leak into later painting
    // with this painter.
    painter->save();
    const QRectF row(option.rect);
    if (m_drawsSurface) {
        painter->fillRect(row, LumraPalette::raised());
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(LumraPalette::withAlpha(LumraPalette::edge(), 0.5), 0.5));
        // A 0.5-wide pen centred 0.25 above the bottom spans bottom−0.5 to bottom, so the
        // antialiased line stays inside the row's rectangle.
        const qreal y = row.bottom() - 0.25;
        painter->drawLine(QPointF(row.left(), y), QPointF(row.right(), y));
    }
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    // With no item view (the delegate used elsewhere) a selected row is still filled; a view in
    // NoSelection mode never shows the fill, whatever the state says.
    const bool highlights = !view || view->selectionMode() != QAbstractItemView::NoSelection;
    if (highlights && option.state.testFlag(QStyle::State_Selected)) {
        const bool emphasised = view && view->hasFocus() && option.state.testFlag(QStyle::State_Active);
        painter->fillRect(row, selectionFill(emphasised));
    }
    painter->restore();
}

} // namespace lumra
