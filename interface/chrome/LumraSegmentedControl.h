#pragma once

#include <QColor>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace lumra {

// A row of labelled segments of which the user selects exactly one, painted in
// the dark palette: the selected segment is filled with `selectedFill`.
class LumraSegmentedControl : public QWidget {
    Q_OBJECT

public:
    explicit LumraSegmentedControl(const QStringList& labels, QWidget* parent = nullptr);

    // The user picked a segment (a click or an arrow key), after the selection
    // changed; never for setSelectedSegment().
    std::function<void()> onPick;

    int segmentCount() const { return static_cast<int>(m_labels.size()); }
    const QStringList& labels() const { return m_labels; }
    // -1 while no segment is selected.
    int selectedSegment() const { return m_selected; }
    // An index outside the segments selects none.
    void setSelectedSegment(int index);
    const QColor& selectedFill() const { return m_selectedFill; }
    void setSelectedFill(const QColor& color);
    // The area of one segment, in widget coordinates.
    QRectF segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void pick(int index);

    QStringList m_labels;
    int m_selected = -1;
    QColor m_selectedFill;
};

} // namespace lumra
