/*
 * Builds a one-column table whose rows are dragged and dropped between each other, while every
 * decision goes to the owner's hooks onDragRow, canDrop and onDrop. startDrag hands the selected
 * row to onDragRow instead of running Qt's own drag. The drag enter, move, leave and drop events
 * work out the landing row with dropRow and keep it in m_indicator, which paintEvent draws as a
 * line across the viewport. resizeEvent masks the widget to a rounded rectangle so the rows are
 * clipped at its corners.
 */
#include "selects/SelectsTable.h"

#include "chrome/LumraPalette.h"
#include "chrome/SlimScrollBar.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScrollBar>

namespace lumra {

namespace {

// Height of every row; the vertical header is set to Fixed, so rows never change size.
constexpr int kRowHeight = 62;
constexpr qreal kCornerRadius = 5.0;

} // namespace

SelectsTable::SelectsTable(QWidget* parent) : QTableWidget(parent) {
    setColumnCount(1);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    // Only one row is ever selected, and startDrag and the owner read just the first selected row.
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    SlimScrollBar::apply(*verticalScrollBar());
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFocusPolicy(Qt::StrongFocus);
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    // Qt's own indicator can also mark a drop onto a row; it stays hidden and paintEvent draws a
    // line only between rows.
    setDropIndicatorShown(false);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, LumraPalette::panel());
    colours.setColor(QPalette::Window, LumraPalette::panel());
    setPalette(colours);
}

int SelectsTable::dropRow(const QPoint& position) const {
    const QModelIndex index = indexAt(position);
    // A point outside every row, such as the empty room below the last one, lands after all rows.
    if (!index.isValid()) {
        return rowCount();
    }
    const QRect rect = visualRect(index);
    // Example: with 62-pixel rows, row 1 spans y 62 to 123 and its centre is y 92, so a drop at y
    // 80 gives 1 and one at y 100 gives 2.
    return position.y() < rect.center().y() ? index.row() : index.row() + 1;
}

void SelectsTable::setIndicator(std::optional<int> row) {
    // Repaints only when the row changes, since a drag move arrives for each mouse motion.
    if (row != m_indicator) {
        m_indicator = row;
        viewport()->update();
    }
}

// The view's own drag is replaced, and the supported actions are not used; with nothing selected
// the current row is taken.
void SelectsTable::startDrag(Qt::DropActions) {
    const QModelIndexList selected = selectionModel()->selectedRows();
    const int row = selected.isEmpty() ? currentRow() : selected.front().row();
    if (row >= 0 && onDragRow) {
        onDragRow(row);
    }
}

void SelectsTable::dragEnterEvent(QDragEnterEvent* event) {
    // Entering is judged like a move, so the line shows at once and the event is accepted or
    // ignored by the same rule.
    dragMoveEvent(event);
}

void SelectsTable::dragMoveEvent(QDragMoveEvent* event) {
    if (canDrop && canDrop(event->mimeData())) {
        setIndicator(dropRow(event->position().toPoint()));
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        setIndicator(std::nullopt);
        event->ignore();
    }
}

void SelectsTable::dragLeaveEvent(QDragLeaveEvent* event) {
    setIndicator(std::nullopt);
    event->accept();
}

void SelectsTable::dropEvent(QDropEvent* event) {
    // The line is cleared before onDrop runs, whether or not the drop is taken.
    setIndicator(std::nullopt);
    const int row = dropRow(event->position().toPoint());
    if (onDrop && onDrop(event->mimeData(), row)) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void SelectsTable::paintEvent(QPaintEvent* event) {
    QTableWidget::paintEvent(event);
    if (!m_indicator) {
        return;
    }
    // The line between two rows, or under the last one.
    const int rows = rowCount();
    int y = 0;
    if (rows > 0) {
        // An indicator past the row count is clamped to it and drawn under the last row; with no
        // rows the line sits at y 0.
        const int row = std::min(*m_indicator, rows);
        y = row < rows ? rowViewportPosition(row) : rowViewportPosition(rows - 1) + rowHeight(rows - 1);
    }
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(LumraPalette::action(), 2));
    painter.drawLine(QPointF(4, y), QPointF(viewport()->width() - 4, y));
}

void SelectsTable::resizeEvent(QResizeEvent* event) {
    QTableWidget::resizeEvent(event);
    // Rounded corners that clip the rows.
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    // The rounded outline is rebuilt from the new size on each resize.
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

} // namespace lumra
