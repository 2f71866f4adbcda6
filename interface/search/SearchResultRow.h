#pragma once

#include "chrome/LumraSelectionRow.h"

#include <QCache>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QRectF>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace lumra {

// The cell of a results row, drawn over the panel's row surface and
// selection: the picture (or the film symbol) in a rounded inset, and beside
// it the title of at most two lines with the search's match in medium weight,
// the detail line cut in the middle, and the usage badge when there is one.
// Everything it shows comes from the roles of SearchResultsModel.
//
// Drawn rather than built from widgets: a row is a picture and three lines
// of text with no control in it, so painting keeps a long list as cheap as
// the rows on screen, and the model's roles carry the texts, tooltips and
// accessible text that widgets would otherwise hold.
class SearchResultRow : public LumraSelectionRow {
    Q_OBJECT

public:
    static constexpr qreal kLeading = 10;
    static constexpr qreal kTrailing = 8;
    static constexpr qreal kSpacing = 11;
    static constexpr qreal kImageWidthShare = 0.29;
    static constexpr qreal kImageHeight = 53;
    static constexpr qreal kLineSpacing = 3;
    static constexpr int kTitleLines = 2;

    // One line of the title; the part in medium weight as a UTF-16 span of
    // `text` (empty when none lies on this line).
    struct TitleLine {
        QString text;
        int mediumStart = 0;
        int mediumLength = 0;
        bool operator==(const TitleLine&) const = default;
    };

    // Where a cell puts its parts, in the coordinates of the view.
    struct Layout {
        QRectF image;                   // the inset
        std::optional<QImage> picture;  // nothing: the film symbol shows
        QRectF pictureRect;             // the picture or the symbol, inside the inset
        std::vector<TitleLine> title;   // one or two lines; the second ends in "…" when the title goes on
        QRectF titleRect;
        QString detail;  // cut in the middle to fit
        QRectF detailRect;
        std::optional<QString> badge;
        QRectF badgeRect;  // empty without a badge
    };

    // The title, its match and the detail line, from the table's font.
    struct Fonts {
        QFont title;
        QFont titleMatch;
        QFont detail;
    };

    explicit SearchResultRow(QObject* parent = nullptr);
    ~SearchResultRow() override;

    Layout layout(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The detail line's tooltip over the detail line, the badge's over the
    // badge, none elsewhere.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    // A title laid out at one width: its lines, and each line shaped for
    // drawing.
    struct Title;

    const Fonts& fonts(const QFont& base) const;
    const QPixmap& filmSymbol(qreal ratio) const;
    std::shared_ptr<const Title> title(const QString& text, int matchStart, int matchLength, const Fonts& fonts,
                                       qreal width) const;
    Layout layout(const QStyleOptionViewItem& option, const QModelIndex& index,
                  std::shared_ptr<const Title>& title) const;

    // Resolved once per base font and drawn once per pixel density.
    mutable QString m_fontsKey;
    mutable std::optional<Fonts> m_fonts;
    mutable std::map<qreal, QPixmap> m_filmSymbols;
    // Wrapping and shaping a title costs more than drawing the rest of the
    // row, so a repaint, and a reload that shows the same titles, reuse the
    // lines laid out at the same width. Bounded: a few screenfuls at a few
    // widths.
    mutable QCache<QString, std::shared_ptr<const Title>> m_titles{512};
};

} // namespace lumra
