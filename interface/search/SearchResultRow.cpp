#include "search/SearchResultRow.h"

#include "chrome/LumraFont.h"
#include "chrome/LumraPalette.h"
#include "chrome/SymbolImage.h"
#include "ranges/RangeDragView.h"
#include "search/SearchResultsModel.h"

#include <QAbstractItemView>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace lumra {

namespace {

constexpr qreal kSymbolSide = 18;
constexpr qreal kCornerRadius = 3;
const QString kEllipsis = QStringLiteral("…");

using Fonts = SearchResultRow::Fonts;

// `line` laid out on one line of unbounded width, its match in `medium`.
class OneLine {
public:
    OneLine(const SearchResultRow::TitleLine& line, const Fonts& fonts) : m_layout(line.text, fonts.title) {
        if (line.mediumLength > 0) {
            QTextLayout::FormatRange range;
            range.start = line.mediumStart;
            range.length = line.mediumLength;
            range.format.setFont(fonts.titleMatch);
            m_layout.setFormats({range});
        }
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        m_layout.setTextOption(option);
        m_layout.beginLayout();
        m_line = m_layout.createLine();
        m_line.setLineWidth(std::numeric_limits<int>::max() / 4);
        m_layout.endLayout();
    }
    OneLine(const OneLine&) = delete;
    OneLine& operator=(const OneLine&) = delete;

    qreal width() const { return m_line.naturalTextWidth(); }
    QTextLayout& layout() { return m_layout; }
    QTextLine& line() { return m_line; }

private:
    QTextLayout m_layout;
    QTextLine m_line;
};

bool isLineEnd(QChar c) {
    switch (c.unicode()) {
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case 0x0085:  // next line
    case QChar::LineSeparator:
    case QChar::ParagraphSeparator:
        return true;
    default:
        return false;
    }
}

// The title as the layout takes it: QTextLayout breaks only at a line
// separator and draws a line feed as nothing, gluing the words on either
// side, so every line end (a carriage return and line feed together count as
// one) becomes a line separator. `at` maps each UTF-16 offset of the title,
// its end included, to the same place in `text`.
struct LineBrokenTitle {
    QString text;
    std::vector<int> at;

    explicit LineBrokenTitle(const QString& title) {
        text.reserve(title.size());
        at.reserve(static_cast<size_t>(title.size()) + 1);
        for (qsizetype i = 0; i < title.size(); ++i) {
            at.push_back(static_cast<int>(text.size()));
            const QChar c = title.at(i);
            if (c == u'\r' && i + 1 < title.size() && title.at(i + 1) == u'\n') {
                continue;  // the line feed that follows stands for both
            }
            text.append(isLineEnd(c) ? QChar(QChar::LineSeparator) : c);
        }
        at.push_back(static_cast<int>(text.size()));
    }

    int mapped(int offset) const {
        return at[static_cast<size_t>(std::clamp(offset, 0, static_cast<int>(at.size()) - 1))];
    }
};

// The part of the match [start, start + length) that falls in [from, from + count).
SearchResultRow::TitleLine titleLine(const QString& title, int from, int count, int start, int length) {
    SearchResultRow::TitleLine line{.text = title.mid(from, count)};
    const int first = std::max(start, from);
    const int end = std::min(start + length, from + count);
    if (length > 0 && end > first) {
        line.mediumStart = first - from;
        line.mediumLength = end - first;
    }
    return line;
}

// Keeps the match within the line's text, which was shortened to `size`.
void clampMedium(SearchResultRow::TitleLine& line, int size) {
    line.mediumLength = std::clamp(std::min(line.mediumStart + line.mediumLength, size) - line.mediumStart, 0,
                                   line.mediumLength);
    if (line.mediumLength == 0) {
        line.mediumStart = 0;
    }
}

// The last line shown of a title that goes on: cut at its first line break,
// and at the tail so that it fits `width`, and ended with an ellipsis.
SearchResultRow::TitleLine tailElided(SearchResultRow::TitleLine line, const Fonts& fonts, qreal width) {
    bool cutShort = false;
    if (const qsizetype lineBreak = line.text.indexOf(QChar(QChar::LineSeparator)); lineBreak >= 0) {
        line.text.truncate(lineBreak);
        cutShort = true;
    }
    OneLine whole(line, fonts);
    if (!cutShort && whole.width() <= width) {
        return line;
    }
    const qreal room = width - QFontMetricsF(fonts.title).horizontalAdvance(kEllipsis);
    int cut = static_cast<int>(line.text.size());
    if (whole.width() > room) {
        // Cursor positions never split a character, so the cut never does.
        cut = whole.line().xToCursor(std::max<qreal>(0, room), QTextLine::CursorBetweenCharacters);
        while (cut > 0 && whole.line().cursorToX(cut) > room) {
            cut = whole.layout().previousCursorPosition(cut);
        }
    }
    while (cut > 0 && line.text.at(cut - 1).isSpace()) {
        --cut;
    }
    line.text = line.text.left(cut) + kEllipsis;
    clampMedium(line, cut);
    return line;
}

// The title wrapped at its line breaks and at word boundaries (anywhere in a
// word longer than the line) onto at most kTitleLines lines.
std::vector<SearchResultRow::TitleLine> titleLines(const QString& title, int start, int length, const Fonts& fonts,
                                                   qreal width) {
    const LineBrokenTitle broken(title);
    const QString& text = broken.text;
    if (length > 0) {
        const int end = broken.mapped(start + length);
        start = broken.mapped(start);
        length = end - start;
    }
    QTextLayout layout(text, fonts.title);
    if (length > 0) {
        QTextLayout::FormatRange range;
        range.start = start;
        range.length = length;
        range.format.setFont(fonts.titleMatch);
        layout.setFormats({range});
    }
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    std::vector<std::pair<int, int>> spans;
    bool goesOn = false;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        if (static_cast<int>(spans.size()) == SearchResultRow::kTitleLines) {
            goesOn = true;
            break;
        }
        line.setLineWidth(std::max<qreal>(1, width));
        spans.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();

    std::vector<SearchResultRow::TitleLine> lines;
    for (size_t i = 0; i < spans.size(); ++i) {
        const bool last = i + 1 == spans.size();
        // The last line shown takes the rest of the title, cut to fit.
        const int count = last && goesOn ? static_cast<int>(text.size()) - spans[i].first : spans[i].second;
        SearchResultRow::TitleLine line = titleLine(text, spans[i].first, count, start, length);
        if (last && goesOn) {
            line = tailElided(std::move(line), fonts, width);
        } else {
            // Neither the break nor the space it took counts.
            while (!line.text.isEmpty() && (line.text.back().isSpace() || isLineEnd(line.text.back()))) {
                line.text.chop(1);
            }
            clampMedium(line, static_cast<int>(line.text.size()));
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// The inset with the picture filling `picture` (both in the view's
// coordinates), with the inset's rounded corners. Composed in an image
// of its own: drawing through a rounded clip in the view rasterises the clip
// anew and hands the blend to Qt's thread pool for every row.
QImage insetWithPicture(const QImage& source, const QRectF& inset, const QRectF& picture, qreal ratio) {
    QImage composed((inset.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    composed.setDevicePixelRatio(ratio);
    composed.fill(Qt::transparent);
    QPainter painter(&composed);
    const QRectF area(QPointF(), inset.size());
    painter.fillRect(area, LumraPalette::inset());
    // Without antialiasing: with it Qt draws a scaled image as a textured
    // path, twenty times slower, for edges that the inset hides anyway.
    drawFilling(painter, source, picture.translated(-inset.topLeft()));
    // Then the corners outside the rounded rectangle are taken away again.
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath corners;
    corners.setFillRule(Qt::OddEvenFill);
    corners.addRect(area);
    corners.addRoundedRect(area, kCornerRadius, kCornerRadius);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter.fillPath(corners, Qt::black);
    return composed;
}

} // namespace

struct SearchResultRow::Title {
    std::vector<TitleLine> lines;
    std::vector<std::unique_ptr<OneLine>> shaped;
};

SearchResultRow::SearchResultRow(QObject* parent) : LumraSelectionRow(parent) {}

SearchResultRow::~SearchResultRow() = default;

std::shared_ptr<const SearchResultRow::Title> SearchResultRow::title(const QString& text, int matchStart,
                                                                     int matchLength, const Fonts& fonts,
                                                                     qreal width) const {
    const QString key = m_fontsKey + QChar(u'\x1f') + QString::number(width, 'f', 3) + QChar(u'\x1f') +
                        QString::number(matchStart) + QChar(u'\x1f') + QString::number(matchLength) +
                        QChar(u'\x1f') + text;
    if (const std::shared_ptr<const Title>* kept = m_titles.object(key)) {
        return *kept;
    }
    auto made = std::make_shared<Title>();
    made->lines = titleLines(text, matchStart, matchLength, fonts, width);
    for (const TitleLine& line : made->lines) {
        made->shaped.push_back(std::make_unique<OneLine>(line, fonts));
    }
    std::shared_ptr<const Title> shared = std::move(made);
    m_titles.insert(key, new std::shared_ptr<const Title>(shared));
    return shared;
}

const SearchResultRow::Fonts& SearchResultRow::fonts(const QFont& base) const {
    // Every row of a table shares one base font: the fonts are resolved once.
    if (m_fonts && m_fontsKey == base.key()) {
        return *m_fonts;
    }
    Fonts made{LumraFont::system(base, 13), LumraFont::system(base, 13, QFont::Medium),
               LumraFont::system(base, 11)};
    // A family without a medium face draws the match in the regular face,
    // like the rest of the title (the font info still reports the weight
    // asked for, but names the face it found); the next heavier face keeps
    // the match visible.
    if (QFontInfo(made.titleMatch).styleName() == QFontInfo(made.title).styleName()) {
        made.titleMatch.setWeight(QFont::DemiBold);
    }
    m_fontsKey = base.key();
    m_fonts = std::move(made);
    return *m_fonts;
}

// Drawn once per pixel density: stroking the symbol's outline anew for every
// row would cost more than the rest of the row.
const QPixmap& SearchResultRow::filmSymbol(qreal ratio) const {
    auto found = m_filmSymbols.find(ratio);
    if (found == m_filmSymbols.end()) {
        const std::optional<SymbolImage> symbol = SymbolImage::named(QStringLiteral("film"));
        QPixmap made = symbol ? symbol->pixmap(static_cast<int>(kSymbolSide), LumraPalette::muted(), ratio) : QPixmap();
        found = m_filmSymbols.emplace(ratio, std::move(made)).first;
    }
    return found->second;
}

SearchResultRow::Layout SearchResultRow::layout(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    std::shared_ptr<const Title> laidOut;
    return layout(option, index, laidOut);
}

SearchResultRow::Layout SearchResultRow::layout(const QStyleOptionViewItem& option, const QModelIndex& index,
                                                std::shared_ptr<const Title>& laidOut) const {
    const Fonts& fonts = this->fonts(option.font);
    const QRectF cell(option.rect);
    Layout made;

    const qreal imageWidth = std::round(cell.width() * kImageWidthShare);
    // On whole pixels, so that the picture is copied rather than resampled.
    made.image = QRectF(cell.left() + kLeading, std::floor(cell.center().y() - kImageHeight / 2), imageWidth,
                        kImageHeight);
    const QVariant decoration = index.data(Qt::DecorationRole);
    if (decoration.canConvert<QImage>() && !decoration.value<QImage>().isNull()) {
        made.picture = decoration.value<QImage>();
        // The picture is 96 × 53 at most and scaled down proportionally to fit
        // a narrower inset.
        const QSizeF size = QSizeF(SearchResultsModel::kPictureSize).scaled(made.image.size(), Qt::KeepAspectRatio);
        made.pictureRect = QRectF(QPointF(), size);
    } else {
        made.pictureRect = QRectF(0, 0, kSymbolSide, kSymbolSide);
    }
    made.pictureRect.moveCenter(made.image.center());

    const qreal textLeft = made.image.right() + kSpacing;
    const qreal textWidth = std::max<qreal>(0, cell.right() - kTrailing - textLeft);
    const QVariant start = index.data(SearchResultsModel::HighlightStartRole);
    const QVariant length = index.data(SearchResultsModel::HighlightLengthRole);
    laidOut = title(index.data(Qt::DisplayRole).toString(), start.isValid() ? start.toInt() : 0,
                    start.isValid() ? length.toInt() : 0, fonts, textWidth);
    made.title = laidOut->lines;
    const QFontMetricsF titleMetrics(fonts.title);
    const QFontMetricsF detailMetrics(fonts.detail);
    made.detail = detailMetrics.elidedText(index.data(SearchResultsModel::DetailRole).toString(), Qt::ElideMiddle,
                                           textWidth);
    const QVariant badge = index.data(SearchResultsModel::BadgeRole);
    if (badge.isValid()) {
        made.badge = detailMetrics.elidedText(badge.toString(), Qt::ElideRight, textWidth);
    }

    // The text stack is centred on the row, like the picture.
    const qreal titleHeight = titleMetrics.height() * static_cast<qreal>(std::max<size_t>(1, made.title.size()));
    qreal height = titleHeight + kLineSpacing + detailMetrics.height();
    if (made.badge) {
        height += kLineSpacing + detailMetrics.height();
    }
    qreal top = cell.center().y() - height / 2;
    made.titleRect = QRectF(textLeft, top, textWidth, titleHeight);
    top += titleHeight + kLineSpacing;
    made.detailRect = QRectF(textLeft, top, textWidth, detailMetrics.height());
    if (made.badge) {
        top += detailMetrics.height() + kLineSpacing;
        made.badgeRect = QRectF(textLeft, top, std::min(textWidth, detailMetrics.horizontalAdvance(*made.badge)),
                                detailMetrics.height());
    }
    return made;
}

void SearchResultRow::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    LumraSelectionRow::paint(painter, option, index);
    std::shared_ptr<const Title> laidOut;
    const Layout cell = layout(option, index, laidOut);
    const Fonts& fonts = this->fonts(option.font);
    painter->save();
    painter->setClipRect(option.rect);

    if (cell.picture) {
        painter->drawImage(cell.image.topLeft(),
                           insetWithPicture(*cell.picture, cell.image, cell.pictureRect,
                                            painter->device()->devicePixelRatio()));
    } else {
        QPainterPath inset;
        inset.addRoundedRect(cell.image, kCornerRadius, kCornerRadius);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(inset, LumraPalette::inset());
        painter->setRenderHint(QPainter::Antialiasing, false);
        if (const QPixmap& symbol = filmSymbol(painter->device()->devicePixelRatio()); !symbol.isNull()) {
            painter->drawPixmap(cell.pictureRect.topLeft(), symbol);
        }
    }

    painter->setPen(LumraPalette::foreground());
    const qreal lineHeight = QFontMetricsF(fonts.title).height();
    for (size_t i = 0; i < laidOut->shaped.size(); ++i) {
        laidOut->shaped[i]->layout().draw(painter,
                                          QPointF(cell.titleRect.left(), cell.titleRect.top() + lineHeight * i));
    }
    painter->setFont(fonts.detail);
    painter->setPen(LumraPalette::muted());
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    painter->drawText(cell.detailRect, flags, cell.detail);
    if (cell.badge) {
        painter->drawText(cell.badgeRect, flags, *cell.badge);
    }
    painter->restore();
}

bool SearchResultRow::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                const QModelIndex& index) {
    if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip) {
        return LumraSelectionRow::helpEvent(event, view, option, index);
    }
    const Layout cell = layout(option, index);
    const QPointF position = event->pos();
    QString text;
    if (cell.detailRect.contains(position)) {
        text = index.data(Qt::ToolTipRole).toString();
    } else if (cell.badge && cell.badgeRect.contains(position)) {
        text = index.data(SearchResultsModel::BadgeToolTipRole).toString();
    }
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    QToolTip::showText(event->globalPos(), text, view->viewport(), cell.detailRect.toAlignedRect());
    return true;
}

} // namespace lumra
