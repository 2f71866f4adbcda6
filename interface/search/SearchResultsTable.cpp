#include "search/SearchResultsTable.h"

#include "chrome/LumraStyle.h"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPainter>

namespace lumra {

SearchResultsTable::SearchResultsTable(QWidget* parent) : QTableView(parent) {}

void SearchResultsTable::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool down = key == Qt::Key_Down || key == Qt::Key_PageDown || key == Qt::Key_Home;
    const bool up = key == Qt::Key_Up || key == Qt::Key_PageUp || key == Qt::Key_End;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    if ((down || up) && modifiers == Qt::NoModifier && rows > 0 && selectionModel() &&
        !selectionModel()->hasSelection()) {
        // Qt moves from the current row, which focus gives without selecting
        // it: Down would skip the first row, and a key that names the
        // current row would select nothing.
        const QModelIndex target = model()->index(down ? 0 : rows - 1, 0, rootIndex());
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(target);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void SearchResultsTable::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    if (hasFocus()) {
        QPainter painter(viewport());
        LumraStyle::paintBezel(painter, QRectF(viewport()->rect()), std::nullopt, true);
    }
}

void SearchResultsTable::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    viewport()->update();
}

void SearchResultsTable::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    viewport()->update();
}

void SearchResultsTable::scrollContentsBy(int dx, int dy) {
    QTableView::scrollContentsBy(dx, dy);
    // Scrolling moves the pixels of the ring with the rows.
    if (hasFocus()) {
        viewport()->update();
    }
}

} // namespace lumra
