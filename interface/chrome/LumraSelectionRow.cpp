#include "chrome/LumraSelectionRow.h"

#include "chrome/LumraPalette.h"

#include <QAbstractItemView>
#include <QPainter>

namespace lumra {

LumraSelectionRow::LumraSelectionRow(QObject* parent) : QStyledItemDelegate(parent) {}

QColor LumraSelectionRow::selectionFill(bool emphasised) {
    return emphasised ? LumraPalette::selected() : LumraPalette::withAlpha(LumraPalette::selected(), 0.24);
}

void LumraSelectionRow::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex&) const {
    painter->save();
    const QRectF row(option.rect);
    if (m_drawsSurface) {
        painter->fillRect(row, LumraPalette::raised());
        // The half-point line as a filled strip: the same coverage, but one
        // span a scan line where a stroked line is one a pixel (and Qt then
        // hands the fill to its thread pool, row after row).
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillRect(QRectF(row.left(), row.bottom() - 0.5, row.width(), 0.5),
                          LumraPalette::withAlpha(LumraPalette::edge(), 0.5));
    }
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const bool highlights = !view || view->selectionMode() != QAbstractItemView::NoSelection;
    if (highlights && option.state.testFlag(QStyle::State_Selected)) {
        const bool emphasised = view && view->hasFocus() && option.state.testFlag(QStyle::State_Active);
        painter->fillRect(row, selectionFill(emphasised));
    }
    painter->restore();
}

} // namespace lumra
