/*
 * Turns the window's results into one-column table rows. cell() builds each row's texts from
 * SearchResultText and keeps them in a bounded cache keyed by row, which setSource(), reload() and
 * reloadRow() clear so a row is rebuilt from the current search text and usage. data() serves
 * every text role from that cell, while picture() asks the source again on each decoration
 * request. pictureRead() signals only the decoration role, and a drag carries one row's payload
 * through RangeDragView.
 */
#include "search/SearchResultsModel.h"

#include "ranges/RangeDragView.h"
#include "search/FromUtf8.h"
#include "search/SearchResultText.h"

#include <QMimeData>

#include <memory>

namespace lumra {

namespace {

// The UTF-16 length of the first `bytes` bytes of `text`.
int utf16Length(const std::string& text, size_t bytes) {
    // Highlight spans from SearchResultText count UTF-8 bytes, so decoding the prefix converts
    // them to UTF-16 units for QString: "é" is 2 bytes but 1 unit.
    return static_cast<int>(QString::fromUtf8(text.data(), static_cast<qsizetype>(bytes)).size());
}

} // namespace

SearchResultsModel::SearchResultsModel(const std::vector<LumraSearchResult>& results, QObject* parent)
    : QAbstractTableModel(parent), m_results(results) {}

void SearchResultsModel::setSource(Source source) {
    // Clearing the cells inside the reset means no title keeps a highlight made from the old
    // search text.
    beginResetModel();
    m_source = std::move(source);
    m_cells.clear();
    endResetModel();
}

void SearchResultsModel::reload() {
    beginResetModel();
    m_cells.clear();
    endResetModel();
}

void SearchResultsModel::reloadRow(int row) {
    if (row < 0 || static_cast<size_t>(row) >= m_results.size()) {
        return;
    }
    // The next data() call rebuilds this row's cell; dataChanged with no roles tells the view that
    // any part of the row may differ.
    m_cells.remove(row);
    const QModelIndex changed = index(row, 0);
    emit dataChanged(changed, changed);
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_results.size());
}

int SearchResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1;
}

SearchResultsModel::Cell* SearchResultsModel::cell(int row) const {
    // The row must be inside the list; data() checks this before calling.
    if (Cell* kept = m_cells.object(row)) {
        return kept;
    }
    const LumraSearchResult& result = m_results[static_cast<size_t>(row)];
    // Source members left empty read as no search text and no usage.
    const std::string searchText = m_source.searchText ? m_source.searchText() : std::string();
    const std::optional<CutContextCoordinator::Usage> usage =
        m_source.usage ? m_source.usage(result) : std::nullopt;
    const SearchResultText text = SearchResultText::of(result, searchText, usage);

    auto made = std::make_unique<Cell>();
    made->title = fromUtf8(text.title);
    if (text.highlight) {
        made->highlightStart = utf16Length(text.title, text.highlight->start);
        // The length is the difference of two UTF-16 prefix lengths, because a byte length does
        // not map to units on its own.
        made->highlightLength =
            utf16Length(text.title, text.highlight->start + text.highlight->length) - *made->highlightStart;
    }
    made->detail = fromUtf8(text.detail);
    made->detailToolTip = fromUtf8(text.detailToolTip);
    if (text.badge) {
        made->badge = fromUtf8(*text.badge);
    }
    if (text.badgeToolTip) {
        made->badgeToolTip = fromUtf8(*text.badgeToolTip);
    }
    Cell* kept = made.get();
    // QCache owns the cell from here; the returned pointer holds only until a later insert evicts
    // it, so callers use it at once.
    m_cells.insert(row, made.release());
    return kept;
}

std::optional<QImage> SearchResultsModel::picture(int row) const {
    if (m_source.thumbnail) {
        // A generated thumbnail wins; the thumbnail file is only the fallback.
        if (std::optional<QImage> generated = m_source.thumbnail(row)) {
            return generated;
        }
    }
    const LumraSearchResult& result = m_results[static_cast<size_t>(row)];
    // An empty path counts as no thumbnail file.
    if (m_source.filePicture && result.thumbnailPath && !result.thumbnailPath->empty()) {
        return m_source.filePicture(*result.thumbnailPath);
    }
    return std::nullopt;
}

void SearchResultsModel::pictureRead(const std::string& file) {
    for (size_t row = 0; row < m_results.size(); ++row) {
        // A hit without a thumbnail path never equals `file`.
        if (m_results[row].thumbnailPath == file) {
            const QModelIndex changed = index(static_cast<int>(row), 0);
            emit dataChanged(changed, changed, {Qt::DecorationRole});
        }
    }
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const {
    // The bounds check guards cell(), which indexes the vector without one.
    if (!index.isValid() || index.row() < 0 || static_cast<size_t>(index.row()) >= m_results.size()) {
        return {};
    }
    const int row = index.row();
    Cell& shown = *cell(row);
    switch (role) {
    case Qt::DisplayRole:
        return shown.title;
    case DetailRole:
        return shown.detail;
    case Qt::ToolTipRole:
        return shown.detailToolTip;
    case HighlightStartRole:
        return shown.highlightStart ? QVariant(*shown.highlightStart) : QVariant();
    case HighlightLengthRole:
        // The length is reported only when a start exists, so a view never sees a length without a
        // match.
        return shown.highlightStart ? QVariant(shown.highlightLength) : QVariant();
    case BadgeRole:
        return shown.badge ? QVariant(*shown.badge) : QVariant();
    case BadgeToolTipRole:
        return shown.badgeToolTip ? QVariant(*shown.badgeToolTip) : QVariant();
    case Qt::DecorationRole: {
        // Pictures stay out of the cache, so a newly read thumbnail shows after a decoration-only
        // dataChanged without rebuilding the texts.
        const std::optional<QImage> image = picture(row);
        return image ? QVariant(*image) : QVariant();
    }
    case Qt::AccessibleTextRole: {
        QStringList parts{shown.title, shown.detail};
        if (shown.badge) {
            parts.push_back(*shown.badge);
        }
        return parts.join(QStringLiteral(", "));
    }
    default:
        return {};
    }
}

Qt::ItemFlags SearchResultsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    // Whether a drag really starts is mimeData()'s answer: asking here would
    // ask the selection, which asks these flags again.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList SearchResultsModel::mimeTypes() const {
    return {RangeDragView::kVersionedXMLType, RangeDragView::kXMLType};
}

QMimeData* SearchResultsModel::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty() || !m_source.dragPayload) {
        return nullptr;
    }
    const int row = indexes.first().row();
    // Every index must name the same row; a selection spanning several rows starts no drag.
    for (const QModelIndex& index : indexes) {
        if (!index.isValid() || index.row() != row) {
            return nullptr;
        }
    }
    const FCPXMLDragPayload* payload = m_source.dragPayload(row);
    // The caller takes ownership of the released mime data.
    return payload ? RangeDragView::pasteboardItem(*payload).release() : nullptr;
}

Qt::DropActions SearchResultsModel::supportedDragActions() const {
    return Qt::CopyAction;
}

} // namespace lumra
