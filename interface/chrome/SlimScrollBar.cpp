/*
 * Styles one vertical scroll bar with a Qt style sheet, tinting the thumb with the palette's muted
 * colour at 45% alpha.
 */
#include "chrome/SlimScrollBar.h"

#include "chrome/LumraPalette.h"

#include <QScrollBar>

namespace lumra {

void SlimScrollBar::apply(QScrollBar& bar) {
    const QColor thumb = LumraPalette::withAlpha(LumraPalette::muted(), 0.45);
    // The zero-height add-line and sub-line rules remove the arrow buttons. The margin insets the
    // bar 6 at top and bottom and 3 on the right.
    bar.setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 9px; margin: 6px 3px 6px 0; }"
                       "QScrollBar::handle:vertical { background: rgba(%1, %2, %3, %4); border-radius: 3px;"
                       " min-height: 24px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(thumb.red())
            .arg(thumb.green())
            .arg(thumb.blue())
            .arg(thumb.alphaF()));
}

} // namespace lumra
