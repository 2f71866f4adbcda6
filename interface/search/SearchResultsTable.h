#pragma once

#include <QTableView>

namespace lumra {

// The results table. The keyboard always selects a row: with none selected,
// the keys that move down (Down, Page Down, Home) select the first row and
// those that move up (Up, Page Up, End) the last, also when that row is the
// current one already, as it is after Tab brings the focus in. While it has
// the focus it shows the ring that the other controls show.
class SearchResultsTable : public QTableView {
public:
    explicit SearchResultsTable(QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
};

} // namespace lumra
