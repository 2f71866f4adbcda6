#include "search/SearchResultRow.h"

#include "chrome/LumraPalette.h"
#include "search/SearchResultsModel.h"

#include <QPainter>

namespace lumra {

void SearchResultRow::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    LumraSelectionRow::paint(painter, option, index);
    painter->save();
    const QRect text = option.rect.adjusted(12, 10, -12, -10);
    QFont title = option.font;
    title.setPixelSize(13);
    title.setWeight(QFont::Medium);
    painter->setFont(title);
    painter->setPen(LumraPalette::foreground());
    const QFontMetrics titleMetrics(title);
    const QString name = titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, text.width());
    painter->drawText(QRect(text.left(), text.top(), text.width(), titleMetrics.height()), Qt::AlignLeft, name);
    QFont detail = option.font;
    detail.setPixelSize(11);
    painter->setFont(detail);
    painter->setPen(LumraPalette::muted());
    const QFontMetrics detailMetrics(detail);
    const QString snippet = detailMetrics.elidedText(
        index.data(SearchResultsModel::SnippetRole).toString().simplified(), Qt::ElideRight, text.width());
    painter->drawText(QRect(text.left(), text.top() + titleMetrics.height() + 4, text.width(), detailMetrics.height()),
                      Qt::AlignLeft, snippet);
    painter->restore();
}

} // namespace lumra
