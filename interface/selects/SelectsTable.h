#pragma once

#include <QTableWidget>

#include <functional>
#include <optional>

class QMimeData;

namespace lumra {

// The table of saved moments: one column of cell widgets, rows dragged and
// dropped only between rows. It leaves every decision to its owner through
// the hooks below and draws the line where a drop would land.
class SelectsTable : public QTableWidget {
    Q_OBJECT

public:
    explicit SelectsTable(QWidget* parent = nullptr);

    // A drag of `row` begins; the owner runs it to its end.
    std::function<void(int row)> onDragRow;
    // Whether a drop of `data` would be taken at all.
    std::function<bool(const QMimeData* data)> canDrop;
    // A drop of `data` above row `row` (the row count: after the last row);
    // true when it was taken.
    std::function<bool(const QMimeData* data, int row)> onDrop;

    // The row a drop at `position` (viewport coordinates) lands above: the
    // upper half of a row gives that row, the lower half the next one, and the
    // empty room after the last row the row count.
    int dropRow(const QPoint& position) const;
    // Where the drop line shows; nothing outside a drag.
    std::optional<int> dropIndicatorRow() const { return m_indicator; }

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setIndicator(std::optional<int> row);

    std::optional<int> m_indicator;
};

} // namespace lumra
