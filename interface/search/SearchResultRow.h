#pragma once

#include "selects/LumraSelectionRow.h"

namespace lumra {

// A row of the results table: the panel's row surface and selection, with
// the result's file name over its snippet.
class SearchResultRow : public LumraSelectionRow {
    Q_OBJECT

public:
    using LumraSelectionRow::LumraSelectionRow;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace lumra
