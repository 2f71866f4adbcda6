#pragma once

#include <QLabel>

namespace lumra {

// A one-line label that may be narrower than its text: it draws the text cut
// with an ellipsis where `mode` says (at the tail, in the middle) and keeps
// the whole text as its text(), for tooltips and assistive technologies.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent = nullptr);

    Qt::TextElideMode elideMode() const { return m_mode; }
    // The text as drawn at the present width.
    QString displayedText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode m_mode;
};

} // namespace lumra
