#pragma once

#include "selects/LumraSelectsDetail.h"
#include "selects/LumraSelectsItem.h"

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QMimeData;
class QPushButton;

namespace lumra {

class LumraSelectsCoordinator;
class SelectsTable;

// The panel of saved moments: the moments of the current selects list in
// sequence order, one row each with a still, the name, the source file and
// the times, with a list picker, new-list and reload buttons, preview, move
// and remove buttons, drag reordering, and the assembly button with its
// Cancel. It is passive: it renders a coordinator when asked (show), keeps a
// copy of the list it shows, and reports every action through its on…
// callbacks; it never calls the service and never changes the model.
class SelectsView : public QWidget {
    Q_OBJECT

public:
    // Runs one drag of `data` from `source` to its end, showing `image`
    // under the pointer. The programs run a QDrag offering the move action.
    using DragStarter = std::function<void(QWidget& source, std::unique_ptr<QMimeData> data, QPixmap image)>;

    // The one pasteboard type the table writes and accepts.
    static const QString kDragType;
    // Drop data this large or larger is not read.
    static constexpr qsizetype kMaximumDropBytes = 1'024'000;

    explicit SelectsView(QWidget* parent = nullptr, DragStarter dragStarter = {});

    // Each set once by the owner; each runs on the main thread, to its end,
    // inside the action that calls it.
    std::function<void()> onBack;
    std::function<void()> onRefresh;
    // The chosen list, or none for "no current list".
    std::function<void(std::optional<std::string>)> onChoose;
    std::function<void()> onNew;
    std::function<void(const LumraSelectsItem&)> onPreview;
    std::function<void(const LumraSelectsItem&)> onRemove;
    // A moment's id and its place in the list after the move, from 0.
    std::function<void(const std::string&, int64_t)> onMove;
    std::function<void()> onCreateAssembly;
    std::function<void()> onCancelAssembly;
    // A row was built for a moment whose still is not cached; asked again
    // each time such a row is built (the owner keeps duplicates out).
    std::function<void(const LumraSelectsItem&)> onNeedsThumbnail;

    using QWidget::show;
    // Renders the model: picker, enabled states, summary, notice, and the
    // rows when the list changed by value (keeping the selected moment
    // selected when it is still there). Calls no callback.
    void show(const LumraSelectsCoordinator& model);
    // Shows `text` on the notice line; none hides the line (an empty text
    // keeps an empty line visible).
    void setNotice(std::optional<std::string> text);
    // Enters or leaves the building state; entering, or a message, also sets
    // the notice (so entering without a message hides it, and leaving
    // without one keeps it).
    void setBuilding(bool building, std::optional<std::string> message);
    // Empties the still cache; the rows are not rebuilt.
    void clearThumbnails();
    // Caches `image` under the moment's thumbnail key and rebuilds the first
    // row showing a moment of that id.
    void setThumbnail(const QImage& image, const LumraSelectsItem& item);

    // The moment at the selected row; none without a selected row.
    std::optional<LumraSelectsItem> selectedItem() const;
    // From the start of a row drag to its end.
    bool isDragging() const { return m_isDragging; }
    // While the list picker's pop-up is open (disabling the picker, as a
    // reload does, would close it).
    bool isPickerOpen() const;

    const std::optional<LumraSelectsDetail>& detail() const { return m_detail; }
    bool isBuilding() const { return m_building; }
    bool isBusy() const { return m_busy; }
    std::optional<QImage> thumbnail(const std::string& key) const;

    // The drag data of `row`: only while reordering is offered and nothing
    // is saved or built; nullptr when the row cannot be dragged.
    std::unique_ptr<QMimeData> pasteboardItem(int row) const;
    // The moment id a drop carries, when it comes from this very list at its
    // present revision; none otherwise.
    std::optional<std::string> droppedItem(const QMimeData* data) const;
    // Whether a drop of `data` between rows is offered the move operation.
    bool validateDrop(const QMimeData* data) const;
    // Takes a drop above row `row`: reports the move of the dragged moment to
    // where it will stand and returns true; false when the drop is refused.
    bool acceptDrop(const QMimeData* data, int row);

    // The actions of the controls; each does nothing without its callback.
    void refresh();
    void choose();
    void createList();
    void review();
    void up();
    void down();
    void deleteMoment();
    void createAssembly();
    void cancelAssembly();
    // Reports onBack; the panel has no control of its own for it.
    void goBack();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateControls();
    void reloadRows();
    void buildRow(int row);
    void dragRow(int row);
    int selectedRow() const;

    DragStarter m_dragStarter;
    QComboBox* m_picker;
    QPushButton* m_newButton;
    QPushButton* m_refreshButton;
    QLabel* m_summary;
    QLabel* m_notice;
    SelectsTable* m_table;
    QLabel* m_empty;
    QPushButton* m_preview;
    QPushButton* m_moveUp;
    QPushButton* m_moveDown;
    QPushButton* m_remove;
    QPushButton* m_assembly;
    QPushButton* m_cancel;

    std::optional<LumraSelectsDetail> m_detail;
    bool m_canReorder = false;
    bool m_busy = false;
    bool m_building = false;
    bool m_available = false;
    bool m_isDragging = false;
    std::map<std::string, QImage> m_thumbnails;
};

} // namespace lumra
