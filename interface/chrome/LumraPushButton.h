#pragma once

#include <QPushButton>

namespace lumra {

// A push button that a narrow panel may squeeze: below its natural width the
// title ends in an ellipsis, down to the symbol alone. Its size policy says
// whether a layout squeezes it at all.
class LumraPushButton : public QPushButton {
public:
    using QPushButton::QPushButton;

    QSize minimumSizeHint() const override;
    // The title as a paint at the present width draws it.
    QString displayedTitle() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int chromeWidth() const;
};

} // namespace lumra
