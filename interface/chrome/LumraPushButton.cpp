#include "chrome/LumraPushButton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>

namespace lumra {

QSize LumraPushButton::minimumSizeHint() const {
    const int height = sizeHint().height();
    return QSize(std::max(height, chromeWidth()), height);
}

QString LumraPushButton::displayedTitle() const {
    const int room = std::max(0, width() - chromeWidth());
    if (fontMetrics().horizontalAdvance(text()) <= room) {
        return text();
    }
    return fontMetrics().elidedText(text(), Qt::ElideRight, room);
}

void LumraPushButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = displayedTitle();
    painter.drawControl(QStyle::CE_PushButton, option);
}

// The width of everything but the title: frame, margins and symbol. The
// style's least width for titled buttons is left out, so that a short title
// is never cut.
int LumraPushButton::chromeWidth() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    const int symbol = icon().isNull() ? 0 : iconSize().width() + 4;
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, QSize(symbol, fontMetrics().height()), this)
        .width();
}

} // namespace lumra
