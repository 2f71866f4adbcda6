#pragma once

#include "service/LumraHandoffEntry.h"
#include "service/LumraHandoffInbox.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QGraphicsOpacityEffect;
class QLabel;
class QModelIndex;
class QTableView;

namespace lumra {

class HandoffButton;
class HandoffTableModel;
class HandoffTableScrollView;
class TailTruncatedLabel;

// What the Lumra application prepared for Final Cut in the active workspace:
// the entries on the left; on the right the selected entry's title, one
// instruction, its passages or a card for a sequence, and one primary button;
// a status line along the bottom. The panel never calls the service and
// starts no task: its owner installs the inbox and reports its own requests,
// and the panel keeps nothing but that inbox, the tables' selections and a
// busy flag. Everything runs on the main thread.
class LumraHandoffView : public QWidget {
    Q_OBJECT

public:
    // Roles of both tables' models beside the title, which is the display,
    // tooltip and accessible-text role. A row without a cell (a passage
    // without a usable range) answers no role at all.
    enum CellRole {
        SubtitleRole = Qt::UserRole + 1, // also the accessible description
        SymbolRole,                      // the symbol's name; drawn empty when the set lacks it
    };

    explicit LumraHandoffView(QWidget* parent = nullptr);

    // Each is skipped while unset and runs synchronously inside the action.
    // The "Search" button.
    std::function<void()> onBack;
    // The "Refresh" button.
    std::function<void()> onRefresh;
    // The primary button or a double click on a passage, for a set of
    // selections: the entry, the selected passage row (an index into its
    // clips) and the inbox's workspace id.
    std::function<void(const LumraHandoffEntry& entry, int passageRow, const std::string& workspaceId)> onReview;
    // The primary button for a sequence: the entry and the inbox's workspace id.
    std::function<void(const LumraHandoffEntry& entry, const std::string& workspaceId)> onImport;

    // QWidget::show() still shows the panel; show(inbox) installs an inbox.
    using QWidget::show;
    // Installs the inbox, or none when the service offers no handoffs; ends
    // the busy state. Within the same workspace the selected entry (found by
    // id) and its passage row stay selected, the row limited to the entry's
    // passages; otherwise the first entry and its first passage are selected.
    void show(std::optional<LumraHandoffInbox> inbox);
    // The status line shows the translated text, whole in its tooltip.
    void setNotice(const QString& text);
    // A request of the owner for this panel runs (or ended): the primary button
    // is disabled while it runs; the lists and header buttons stay usable.
    void setBusy(bool busy, const QString& notice);

    // The buttons' actions. performAction does nothing while busy, without a
    // selected entry or, for a set of selections, without a selected passage.
    void backToSearch();
    void refreshInbox();
    void performAction();

    // What one row of either list shows.
    struct Cell {
        QString title;
        QString subtitle;
        QString symbol;
    };

private:
    enum class Table {
        Batches,
        Passages,
    };

    const LumraHandoffEntry* selected() const;
    static int selectedRow(const QTableView* table);
    static void selectOnly(QTableView* table, int row);
    int numberOfRows(Table table) const;
    std::optional<Cell> cell(Table table, int row) const;
    void updateDetail(std::optional<int> preservePassage);
    void updateActionState();

    std::optional<LumraHandoffInbox> m_inbox;
    bool m_busy = false;
    QTableView* m_batches;
    QTableView* m_passages;
    HandoffTableModel* m_batchModel;
    HandoffTableModel* m_passageModel;
    HandoffTableScrollView* m_passageScroll;
    QWidget* m_mediaArea;
    QWidget* m_sequenceCard;
    TailTruncatedLabel* m_heading;
    QLabel* m_detail;
    TailTruncatedLabel* m_notice;
    HandoffButton* m_action;
    QGraphicsOpacityEffect* m_actionFade;
};

} // namespace lumra
