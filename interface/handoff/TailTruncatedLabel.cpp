#include "handoff/TailTruncatedLabel.h"

#include <QFontMetrics>
#include <QPainter>

namespace lumra {

TailTruncatedLabel::TailTruncatedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Gives way to its neighbours: the width comes from the layout, never
    // from the text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QString TailTruncatedLabel::displayedText() const {
    // A newline would start a second line; the label has one.
    QString line = text();
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QFontMetrics(font()).elidedText(line, Qt::ElideRight, contentsRect().width());
}

QSize TailTruncatedLabel::minimumSizeHint() const {
    return QSize(0, QLabel::minimumSizeHint().height());
}

void TailTruncatedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, displayedText());
}

} // namespace lumra
