#pragma once

#include "service/LumraSearchResult.h"

#include <QAbstractTableModel>

#include <vector>

namespace lumra {

// The rows of the results table: one column over the window's shown results,
// which it reads in place. The owner calls reload() after every change of
// the list, so the view never reads past its end.
class SearchResultsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Role {
        SnippetRole = Qt::UserRole + 1,
    };

    // `results` must outlive the model.
    SearchResultsModel(const std::vector<LumraSearchResult>& results, QObject* parent);

    void reload();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // The file name as the display text and accessible text, the snippet as
    // the tooltip; nothing for an index outside the rows.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    const std::vector<LumraSearchResult>& m_results;
};

} // namespace lumra
