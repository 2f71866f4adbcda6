#pragma once

#include <QLabel>
#include <QStringList>

namespace lumra {

// A label of at most `maxLines` lines that never asks for more width than it
// is given. One line is cut in the middle, so that a long clip or project name
// keeps its start and its end; longer text wraps at words and its last line
// ends in an ellipsis. text() is always the whole text, and an empty text
// still takes one line.
class ClampedLabel : public QLabel {
public:
    ClampedLabel(int maxLines, QWidget* parent);

    int maxLines() const { return m_maxLines; }
    // The lines a paint at `width` draws, cut and elided as shown.
    QStringList shownLines(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_maxLines;
};

} // namespace lumra
