#pragma once

#include <QStyledItemDelegate>

namespace lumra {

// The look of a row of the panel's tables, drawn behind the row's own cell
// widget: the raised surface with a hairline along its bottom edge, and the
// selection fill over it (fainter while the table does not have the focus).
// It draws no content of its own.
class LumraSelectionRow : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit LumraSelectionRow(QObject* parent = nullptr);

    // True when made; false leaves the background to the table.
    bool drawsSurface() const { return m_drawsSurface; }
    void setDrawsSurface(bool drawsSurface) { m_drawsSurface = drawsSurface; }

    // The selection fill of a selected row: the palette's selection colour,
    // at alpha 0.24 unless the table is emphasised (has the focus in the
    // active window).
    static QColor selectionFill(bool emphasised);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    bool m_drawsSurface = true;
};

} // namespace lumra
