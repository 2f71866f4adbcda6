#pragma once

#include <QLabel>
#include <QString>

namespace lumra {

// A one-line label that a layout may make narrower than its text: it draws
// the text cut at the tail with an ellipsis, while text(), the accessible name
// and the owner's tooltip keep the whole of it.
class TailTruncatedLabel : public QLabel {
    Q_OBJECT

public:
    explicit TailTruncatedLabel(QWidget* parent = nullptr);

    // What a paint shows at the current width: the text, or its head and "…";
    // empty at a width too small for the ellipsis.
    QString displayedText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace lumra
