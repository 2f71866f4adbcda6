/*
 * Lays out and paints a plain-text label clamped to a number of lines. shownLines alone decides
 * what is drawn: heightForWidth counts its lines at a width, sizeHint measures the widest hard
 * line, caps it at preferredWidthCap and asks heightForWidth for the height at that width, and
 * paintEvent draws the same lines one line spacing apart. Because all three go through shownLines,
 * the height the layout reserves and the lines painted agree.
 */
#include "documents/impl/ClampedLabel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumra {

namespace {

// The widest a label asks to be before it wraps, so that a long text does not
// widen the panel that holds it.
constexpr int preferredWidthCap = 420;

} // namespace

// The count is clamped to at least 1, so shownLines always has a last line to elide into; 0 or a
// negative count behaves as 1.
ClampedLabel::ClampedLabel(int maxLines, QWidget* parent) : QLabel(parent), m_maxLines(std::max(1, maxLines)) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QStringList ClampedLabel::shownLines(int width) const {
    const QFontMetricsF metrics(font());
    // A negative width, as when the margins are wider than the label, is measured as 0.
    width = std::max(0, width);
    // With one line, hard breaks become spaces and the middle is elided: "Interview A\nTake 3" is
    // measured as "Interview A Take 3".
    if (m_maxLines == 1) {
        QString flat = text();
        flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return {metrics.elidedText(flat, Qt::ElideMiddle, width)};
    }

    QString laidOut = text();
    // Hard breaks become Unicode line separators, which QTextLayout breaks at within one paragraph
    // while each character keeps its offset, so the starts recorded below index laidOut directly.
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laidOut, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    std::vector<int> starts;
    layout.beginLayout();
    // Every line gets the full width; its start offset is kept so the overflow can later be cut
    // from the text itself rather than from the joined lines.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        starts.push_back(line.textStart());
        lines.append(laidOut.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    // A line that ends at a forced break carries the separator character; it is removed so that
    // nothing is drawn for it.
    for (QString& line : lines) {
        line.remove(QChar::LineSeparator);
    }
    // With maxLines 3 and five laid-out lines, lines one and two stay, and the text from the start
    // of line three to the end, with its breaks turned into spaces, is elided at the right into
    // the third line.
    if (lines.size() > m_maxLines) {
        // What does not fit goes on the last line, which ends in an ellipsis.
        QString rest = laidOut.mid(starts[static_cast<size_t>(m_maxLines - 1)]);
        rest.replace(QChar::LineSeparator, QLatin1Char(' '));
        lines = lines.mid(0, m_maxLines - 1);
        lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
    }
    // If the layout produced no line, one empty line keeps the label one line tall.
    if (lines.isEmpty()) {
        lines.append(QString());
    }
    return lines;
}

int ClampedLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    // The lines are counted at the content width, margins removed, then multiplied by the line
    // spacing and rounded up.
    const int lines = static_cast<int>(shownLines(width - margins.left() - margins.right()).size());
    return static_cast<int>(std::ceil(QFontMetricsF(font()).lineSpacing() * lines)) + margins.top() +
           margins.bottom();
}

QSize ClampedLabel::sizeHint() const {
    const QFontMetricsF metrics(font());
    qreal natural = 0;
    // The natural width is that of the widest hard line, unwrapped: a 600-point line still asks
    // for only 420 and then wraps at that width.
    for (const QString& line : text().split(QLatin1Char('\n'))) {
        natural = std::max(natural, metrics.horizontalAdvance(line));
    }
    const int width = std::min(preferredWidthCap, static_cast<int>(std::ceil(natural)));
    return QSize(width, heightForWidth(width));
}

// Width 0 lets the label shrink to whatever its parent gives; the height is one line, which an
// empty text still takes.
QSize ClampedLabel::minimumSizeHint() const {
    return QSize(0, static_cast<int>(std::ceil(QFontMetricsF(font()).lineSpacing())));
}

void ClampedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    // The disabled colour group is used while the label is disabled, the active group otherwise.
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const QRect area = contentsRect();
    const qreal lineHeight = QFontMetricsF(font()).lineSpacing();
    const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
    qreal y = area.top();
    // Each line is drawn single-line in its own row of lineHeight from the top of the contents,
    // keeping the label's horizontal alignment; its vertical alignment is not used.
    for (const QString& line : shownLines(area.width())) {
        painter.drawText(QRectF(area.left(), y, area.width(), lineHeight),
                         static_cast<int>(horizontal | Qt::AlignVCenter | Qt::TextSingleLine), line);
        y += lineHeight;
    }
}

} // namespace lumra
