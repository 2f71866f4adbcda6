#pragma once

#include "documents/CutContextCoordinator.h"
#include "service/LumraSearchResult.h"

#include <QAbstractTableModel>
#include <QCache>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMimeData;

namespace lumra {

class FCPXMLDragPayload;

// The rows of the results table: one column over the window's shown results,
// which it reads in place, and what the cell of each row shows, as roles. What
// belongs to the window it asks through its Source. The owner calls reload()
// after every change of the list or of what every row shows (search text,
// usage), reloadRow() after a change of one row, so the view never reads past
// the list's end and a cell never shows what its row showed before.
class SearchResultsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // Besides these, Qt::DisplayRole is the title, Qt::ToolTipRole the file
    // name (the detail line's tooltip), Qt::DecorationRole the picture as a
    // QImage (none: the cell shows the film symbol) and
    // Qt::AccessibleTextRole the title, the detail line and the badge.
    enum Role {
        DetailRole = Qt::UserRole + 1,  // QString
        HighlightStartRole,             // int, UTF-16 offset into the title; none without a match
        HighlightLengthRole,            // int
        BadgeRole,                      // QString; none without a badge
        BadgeToolTipRole,               // QString; none without a badge
    };

    // The window's side of the rows. Every member may be empty, which reads
    // as nothing.
    struct Source {
        // What the titles highlight.
        std::function<std::string()> searchText;
        // The generated thumbnail of a row, when there is one.
        std::function<std::optional<QImage>(int row)> thumbnail;
        // The picture of a hit's thumbnail file once it has been read;
        // nothing until then. Never reads the file itself: the owner reads
        // it elsewhere and calls pictureRead().
        std::function<std::optional<QImage>(const std::string& file)> filePicture;
        // What the usage check found for a hit; nothing before it answers.
        std::function<std::optional<CutContextCoordinator::Usage>(const LumraSearchResult& result)> usage;
        // The payload that a drag of `row` carries; null when the row cannot
        // be dragged now.
        std::function<const FCPXMLDragPayload*(int row)> dragPayload;
    };

    // The picture of a cell at its largest.
    static constexpr QSize kPictureSize{96, 53};

    // `results` must outlive the model.
    SearchResultsModel(const std::vector<LumraSearchResult>& results, QObject* parent);

    void setSource(Source source);

    void reload();
    // Nothing for a row outside the list.
    void reloadRow(int row);
    // Redraws the rows whose hit names `file` as its thumbnail, once it has
    // been read.
    void pictureRead(const std::string& file);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // Nothing for an index outside the rows.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The two Final Cut Pro types that a row's drag carries.
    QStringList mimeTypes() const override;
    // The item of the range-drag view for the one row of `indexes` while the
    // source gives that row a payload; null otherwise, and the view then
    // starts no drag.
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;

private:
    // What a row shows, made when it is first drawn after a reload.
    struct Cell {
        QString title;
        std::optional<int> highlightStart;
        int highlightLength = 0;
        QString detail;
        QString detailToolTip;
        std::optional<QString> badge;
        std::optional<QString> badgeToolTip;
    };

    Cell* cell(int row) const;
    std::optional<QImage> picture(int row) const;

    const std::vector<LumraSearchResult>& m_results;
    Source m_source;
    // Bounded: scrolling through a long list keeps a few screenfuls.
    mutable QCache<int, Cell> m_cells{128};
};

} // namespace lumra
