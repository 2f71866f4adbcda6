#include "search/SearchResultsModel.h"

namespace lumra {

SearchResultsModel::SearchResultsModel(const std::vector<LumraSearchResult>& results, QObject* parent)
    : QAbstractTableModel(parent), m_results(results) {}

void SearchResultsModel::reload() {
    beginResetModel();
    endResetModel();
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_results.size());
}

int SearchResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1;
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || static_cast<size_t>(index.row()) >= m_results.size()) {
        return {};
    }
    const LumraSearchResult& result = m_results[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return QString::fromStdString(result.fileName);
    case Qt::ToolTipRole:
    case SnippetRole:
        return QString::fromStdString(result.snippet);
    default:
        return {};
    }
}

Qt::ItemFlags SearchResultsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

} // namespace lumra
