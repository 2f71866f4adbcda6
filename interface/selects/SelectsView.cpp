/*
 * Builds the selects panel: a header with a refresh button, a picker of lists with a new-list
 * button, summary and notice lines, the table of moments with an empty-list text over it, and a
 * footer of preview, move, remove, cancel and assembly buttons. show() copies a
 * LumraSelectsCoordinator's state into the widgets, setBuilding lays the assembly state over it,
 * and updateControls derives each button's enabled state from those flags and the selected row.
 * User actions only call the owner's hooks. A row drag packs list id, item id and revision as JSON
 * in pasteboardItem; droppedItem accepts it back only for the same list and revision. Stills are
 * cached by key and rows are rebuilt as they arrive.
 */
#include "selects/SelectsView.h"

#include "chrome/ElidedLabel.h"
#include "chrome/LumraFont.h"
#include "chrome/LumraPalette.h"
#include "chrome/LumraPushButton.h"
#include "chrome/LumraSelectionRow.h"
#include "chrome/LumraStyle.h"
#include "chrome/SymbolImage.h"
#include "selects/LumraSelectsCoordinator.h"
#include "selects/MomentThumbnailView.h"
#include "selects/SelectsFormat.h"
#include "selects/SelectsTable.h"
#include "selects/SelectsText.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>
#include <vector>

namespace lumra {

// MIME type of the panel's own drags; droppedItem ignores any data without it.
const QString SelectsView::kDragType = QStringLiteral("app.lumra.finalcut.selects-moment");

namespace {

// The service's own name of the list that keeping without a list fills; a
// list of exactly this name needs no "(new)" entry.
const char* const kDefaultListName = "Final Cut selects";
// Width of each footer button that shows only its icon.
constexpr int kMoveButtonWidth = 30;

// Qt owns the drag once it runs: a program that takes the drop may ask for
// the data after exec() has returned, and Qt keeps the drag until then. A
// moment moves only inside the panel, whose table asks for the move itself;
// another program is offered a copy.
void runQDrag(QWidget& source, std::unique_ptr<QMimeData> data, QPixmap image) {
    // The drag is parented to the source widget, and QDrag takes ownership of the MIME data
    // released into it.
    auto* drag = new QDrag(&source);
    drag->setMimeData(data.release());
    if (!image.isNull()) {
        drag->setPixmap(image);
        drag->setHotSpot(QPoint(image.width() / 2, image.height() / 2));
    }
    // Both actions are allowed with copy as the default; the result is not read, because an inside
    // move is carried out by acceptDrop through onMove.
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
}

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

constexpr int kIconSide = 14;

// The symbol in the title's colour; the style fades it like the title when
// the button is disabled.
QIcon symbolIcon(const SymbolImage& symbol) {
    QIcon icon;
    // Pixmaps at ratios 1 and 2 keep the icon sharp on standard and double-density screens.
    for (const qreal ratio : {1.0, 2.0}) {
        icon.addPixmap(symbol.pixmap(kIconSide, LumraPalette::foreground(), ratio), QIcon::Normal);
    }
    return icon;
}

// The styling of every button of the panel.
QPushButton* styledButton(const char* title, std::optional<QString> symbol, const QColor& bezel, QWidget* parent) {
    // The title is translated once, so the label, accessible name and tooltip all use the same
    // text.
    const QString text = selectsString(title);
    auto* button = new LumraPushButton(text, parent);
    button->setFont(LumraFont::system(button->font(), 12));
    LumraStyle::setBezel(*button, bezel);
    if (symbol) {
        // A symbol name with no image leaves the button with its text only.
        if (const auto image = SymbolImage::named(*symbol)) {
            button->setIcon(symbolIcon(*image));
            button->setIconSize(QSize(kIconSide, kIconSide));
        }
    }
    button->setAccessibleName(text);
    button->setToolTip(text);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

QString times(const LumraSelectsItem& item) {
    // Example: start 1.5 and end 3.25 give "1.500–3.250 s", joined by an en dash.
    return QString::number(item.startSeconds, 'f', 3) + QChar(0x2013) + QString::number(item.endSeconds, 'f', 3) +
           QStringLiteral(" s");
}

} // namespace

SelectsView::SelectsView(QWidget* parent, DragStarter dragStarter)
    : QWidget(parent), m_dragStarter(dragStarter ? std::move(dragStarter) : DragStarter(runQDrag)) {
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, LumraPalette::background());
    setPalette(background);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(12, 10, 12, 12);
    stack->setSpacing(10);

    // Header.
    auto* header = new QHBoxLayout();
    header->setSpacing(12);
    auto* title = new QLabel(selectsString("Selects"), this);
    title->setObjectName("title");
    title->setFont(LumraFont::system(title->font(), 17, QFont::DemiBold));
    setTextColour(title, LumraPalette::foreground());
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addStretch(1);
    m_refreshButton = styledButton("Refresh", QStringLiteral("arrow.clockwise"), LumraPalette::raised(), this);
    m_refreshButton->setObjectName("refreshButton");
    header->addWidget(m_refreshButton, 0, Qt::AlignVCenter);
    stack->addLayout(header);

    // List picker.
    auto* pickerRow = new QHBoxLayout();
    pickerRow->setSpacing(8);
    m_picker = new QComboBox(this);
    m_picker->setObjectName("picker");
    m_picker->setFont(LumraFont::system(m_picker->font(), 13, QFont::Medium));
    LumraStyle::setBezel(*m_picker, LumraPalette::raised());
    m_picker->setAccessibleName(selectsString("Current selection"));
    m_picker->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_picker->setMinimumContentsLength(8);
    pickerRow->addWidget(m_picker, 1, Qt::AlignVCenter);
    m_newButton = styledButton("New selection…", QStringLiteral("plus"), LumraPalette::raised(), this);
    m_newButton->setObjectName("newButton");
    pickerRow->addWidget(m_newButton, 0, Qt::AlignVCenter);
    stack->addLayout(pickerRow);

    // Summary and notice.
    m_summary = new QLabel(this);
    m_summary->setObjectName("summary");
    m_summary->setFont(LumraFont::tabularDigits(m_summary->font(), 11));
    setTextColour(m_summary, LumraPalette::muted());
    m_summary->setToolTip(
        selectsString("Assembly cadence follows the first moment. Final Cut conforms other frame rates."));
    stack->addWidget(m_summary);
    m_notice = new QLabel(this);
    m_notice->setObjectName("notice");
    m_notice->setFont(LumraFont::system(m_notice->font(), 11));
    m_notice->setWordWrap(true);
    setTextColour(m_notice, LumraPalette::warning());
    m_notice->hide();
    stack->addWidget(m_notice);

    // List area: the table with the empty-list text over it.
    auto* area = new QWidget(this);
    area->setObjectName("listArea");
    area->setMinimumHeight(70);
    auto* layers = new QStackedLayout(area);
    // StackAll shows both layers at once; the overlay is raised but transparent for the mouse, so
    // the table under it keeps its clicks and drags.
    layers->setStackingMode(QStackedLayout::StackAll);
    m_table = new SelectsTable(area);
    m_table->setObjectName("table");
    m_table->setItemDelegate(new LumraSelectionRow(m_table));
    m_table->setAccessibleName(selectsString("Saved moments in sequence order"));
    auto* overlay = new QWidget(area);
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* overlayLayout = new QVBoxLayout(overlay);
    overlayLayout->setContentsMargins(24, 0, 24, 0);
    m_empty = new QLabel(selectsString("No saved moments yet.\nKeep a range from Search to start your selection."),
                         overlay);
    m_empty->setObjectName("empty");
    m_empty->setFont(LumraFont::system(m_empty->font(), 13));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    setTextColour(m_empty, LumraPalette::muted());
    overlayLayout->addWidget(m_empty, 0, Qt::AlignVCenter);
    layers->addWidget(m_table);
    layers->addWidget(overlay);
    overlay->raise();
    stack->addWidget(area, 1);

    // Footer.
    auto* footer = new QHBoxLayout();
    footer->setSpacing(8);
    m_preview = styledButton("Preview", QStringLiteral("play.rectangle"), LumraPalette::raised(), this);
    m_preview->setObjectName("preview");
    m_moveUp = styledButton("Move up", QStringLiteral("arrow.up"), LumraPalette::raised(), this);
    m_moveUp->setObjectName("moveUp");
    m_moveDown = styledButton("Move down", QStringLiteral("arrow.down"), LumraPalette::raised(), this);
    m_moveDown->setObjectName("moveDown");
    m_remove = styledButton("Remove moment", QStringLiteral("trash"), LumraPalette::raised(), this);
    m_remove->setObjectName("remove");
    // The text is cleared after styledButton set the accessible name and tooltip, so these buttons
    // keep their titles there.
    for (QPushButton* iconOnly : {m_moveUp, m_moveDown, m_remove}) {
        iconOnly->setText(QString());
        iconOnly->setFixedWidth(kMoveButtonWidth);
    }
    m_cancel = styledButton("Cancel", std::nullopt, LumraPalette::raised(), this);
    m_cancel->setObjectName("cancel");
    m_cancel->hide();
    m_assembly = styledButton("Create assembly", QStringLiteral("film.stack"), LumraPalette::action(), this);
    m_assembly->setObjectName("assembly");
    m_assembly->setMinimumHeight(30);
    // While it reads "Preparing assembly…" beside "Cancel", the title gives
    // way before the panel widens.
    m_assembly->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    for (QPushButton* button : {m_preview, m_moveUp, m_moveDown, m_remove}) {
        footer->addWidget(button, 0, Qt::AlignVCenter);
    }
    footer->addStretch(1);
    footer->addWidget(m_cancel, 0, Qt::AlignVCenter);
    footer->addWidget(m_assembly, 0, Qt::AlignVCenter);
    stack->addLayout(footer);

    connect(m_refreshButton, &QPushButton::clicked, this, [this] { refresh(); });
    connect(m_picker, &QComboBox::activated, this, [this] { choose(); });
    connect(m_newButton, &QPushButton::clicked, this, [this] { createList(); });
    connect(m_preview, &QPushButton::clicked, this, [this] { review(); });
    connect(m_moveUp, &QPushButton::clicked, this, [this] { up(); });
    connect(m_moveDown, &QPushButton::clicked, this, [this] { down(); });
    connect(m_remove, &QPushButton::clicked, this, [this] { deleteMoment(); });
    connect(m_assembly, &QPushButton::clicked, this, [this] { createAssembly(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { cancelAssembly(); });
    connect(m_table, &QAbstractItemView::doubleClicked, this, [this] { review(); });
    connect(m_table, &QTableWidget::itemSelectionChanged, this, [this] { updateControls(); });
    // The table's drag and drop decisions are all routed to this view.
    m_table->onDragRow = [this](int row) { dragRow(row); };
    m_table->canDrop = [this](const QMimeData* data) { return validateDrop(data); };
    m_table->onDrop = [this](const QMimeData* data, int row) { return acceptDrop(data, row); };

    // No row exists yet, so buttons that need a selected moment start disabled.
    updateControls();
}

void SelectsView::show(const LumraSelectsCoordinator& model) {
    // Read before anything changes, so the same moment can be selected again once the rows are
    // rebuilt.
    const std::optional<LumraSelectsItem> previous = selectedItem();
    m_busy = model.isMutating();
    const bool reorderChanged = m_canReorder != model.canReorder();
    m_canReorder = model.canReorder();
    m_available = model.isAvailable();

    // The entries as they should read; the picker is refilled only when they
    // differ, so that a re-render of the same lists leaves it as it is.
    std::vector<std::pair<QString, QString>> entries;
    const auto& lists = model.lists();
    const bool hasDefault = std::any_of(lists.begin(), lists.end(),
                                        [](const LumraSelectsSummary& list) { return list.name == kDefaultListName; });
    // Example: lists "A" and "B" give the entries "Final Cut selects (new)" with an empty id, then
    // A and B; when a list has the default name, only the lists appear. choose() turns that empty
    // id into no list.
    if (!hasDefault) {
        entries.emplace_back(selectsString("Final Cut selects (new)"), QString());
    }
    for (const LumraSelectsSummary& list : lists) {
        entries.emplace_back(QString::fromStdString(list.name), QString::fromStdString(list.id));
    }
    // With no selected id, the first entry becomes current.
    int current = entries.empty() ? -1 : 0;
    if (const std::optional<std::string>& selected = model.selectedID()) {
        const QString id = QString::fromStdString(*selected);
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const auto& entry) { return entry.second == id; });
        if (found != entries.end()) {
            current = static_cast<int>(found - entries.begin());
        } else {
            // A selected id missing from the lists still shows, as a last "Selection unavailable"
            // entry carrying that id, so the picker never points at another list.
            entries.emplace_back(selectsString("Selection unavailable"), id);
            current = static_cast<int>(entries.size()) - 1;
        }
    }
    // Entries match only when every title and id pair is the same and in the same order.
    bool same = m_picker->count() == static_cast<int>(entries.size());
    for (int entry = 0; same && entry < m_picker->count(); ++entry) {
        same = m_picker->itemText(entry) == entries[static_cast<size_t>(entry)].first &&
               m_picker->itemData(entry).toString() == entries[static_cast<size_t>(entry)].second;
    }
    if (!same) {
        m_picker->clear();
        for (const auto& [title, id] : entries) {
            m_picker->addItem(title, id);
        }
    }
    // Set even when the entries are unchanged, since the selected list may still differ.
    m_picker->setCurrentIndex(current);

    // Compared before overwriting; only a changed detail rebuilds the rows, which drops the table
    // selection.
    const bool changed = m_detail != model.detail();
    m_detail = model.detail();

    m_picker->setEnabled(!m_busy && !m_building && !model.isRefreshing());
    m_newButton->setEnabled(m_available && !m_busy && !m_building);
    m_refreshButton->setEnabled(!m_busy && !m_building && !model.isRefreshing());

    if (changed) {
        reloadRows();
        if (previous && m_detail) {
            const auto& items = m_detail->items;
            const auto kept = std::find_if(items.begin(), items.end(),
                                           [&](const LumraSelectsItem& item) { return item.id == previous->id; });
            if (kept != items.end()) {
                // Reselected by item id, so a moved moment stays selected at its new row and a
                // removed one leaves nothing selected.
                m_table->selectRow(static_cast<int>(kept - items.begin()));
            }
        }
    }
    // Rebuilt rows already took m_canReorder in buildRow, so only kept rows have their handles
    // toggled.
    if (reorderChanged && !changed) {
        for (int row = 0; row < m_table->rowCount(); ++row) {
            if (QWidget* cell = m_table->cellWidget(row, 0)) {
                if (auto* handle = cell->findChild<QLabel*>("handle")) {
                    handle->setVisible(m_canReorder);
                }
            }
        }
    }

    const int64_t count = m_detail ? static_cast<int64_t>(m_detail->items.size()) : 0;
    const double total = m_detail ? m_detail->list.totalDurationSeconds : 0.0;
    // Example: 3 moments totalling 12.34 s read "3 moments · 12.3 s", with " · 23.976 fps" added
    // when the first moment has that frame rate.
    QString summary = filledFormat(selectsText("%d moments · %.1f s"), {count, total});
    if (m_detail && !m_detail->items.empty() && m_detail->items.front().frameRate) {
        summary += QStringLiteral(" \u00B7 ") + QString::number(*m_detail->items.front().frameRate, 'f', 3) +
                   QStringLiteral(" fps");
    }
    m_summary->setText(summary);
    m_empty->setHidden(count > 0);

    // During an assembly the notice belongs to setBuilding, and model messages do not replace it.
    if (!m_building) {
        // While a change is being saved, that notice wins over the model's message.
        setNotice(model.isMutating() ? std::optional(selectsText("Saving changes to Lumra…")) : model.message());
    }
    updateControls();
}

void SelectsView::setNotice(std::optional<std::string> text) {
    m_notice->setText(text ? QString::fromStdString(*text) : QString());
    m_notice->setHidden(!text);
}

void SelectsView::setBuilding(bool building, std::optional<std::string> message) {
    m_building = building;
    m_assembly->setText(selectsString(building ? "Preparing assembly…" : "Create assembly"));
    m_cancel->setVisible(building);
    // These do not consider whether the model is refreshing; only show() checks that.
    m_picker->setEnabled(!building && !m_busy);
    m_newButton->setEnabled(m_available && !building && !m_busy);
    m_refreshButton->setEnabled(!building && !m_busy);
    // Ending a build without a message keeps the notice that is showing.
    if (building || message) {
        setNotice(std::move(message));
    }
    updateControls();
}

void SelectsView::clearThumbnails() {
    m_thumbnails.clear();
}

void SelectsView::setThumbnail(const QImage& image, const LumraSelectsItem& item) {
    // Cached even when no row shows the item, so a later buildRow finds the still.
    m_thumbnails[item.thumbnailKey()] = image;
    if (!m_detail) {
        return;
    }
    const auto& items = m_detail->items;
    const auto row = std::find_if(items.begin(), items.end(),
                                  [&](const LumraSelectsItem& shown) { return shown.id == item.id; });
    if (row != items.end()) {
        // Only that item's row is rebuilt, which replaces its cell widget.
        buildRow(static_cast<int>(row - items.begin()));
    }
}

bool SelectsView::isPickerOpen() const {
    return m_picker->view() && m_picker->view()->isVisible();
}

std::optional<QImage> SelectsView::thumbnail(const std::string& key) const {
    const auto found = m_thumbnails.find(key);
    return found != m_thumbnails.end() ? std::optional(found->second) : std::nullopt;
}

int SelectsView::selectedRow() const {
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

std::optional<LumraSelectsItem> SelectsView::selectedItem() const {
    const int row = selectedRow();
    // A selected row outside the current detail gives no item.
    if (!m_detail || row < 0 || row >= static_cast<int>(m_detail->items.size())) {
        return std::nullopt;
    }
    return m_detail->items[static_cast<size_t>(row)];
}

void SelectsView::updateControls() {
    // Idle means no change is being saved and no assembly is being prepared.
    const bool idle = !m_busy && !m_building;
    const int row = selectedRow();
    const int count = m_detail ? static_cast<int>(m_detail->items.size()) : 0;
    const bool hasItem = selectedItem().has_value();
    m_preview->setEnabled(hasItem && idle);
    // The first row cannot move up and the last row cannot move down.
    m_moveUp->setEnabled(m_available && m_canReorder && row > 0 && idle);
    m_moveDown->setEnabled(m_available && m_canReorder && row >= 0 && row + 1 < count && idle);
    m_remove->setEnabled(m_available && hasItem && idle);
    m_assembly->setEnabled(m_available && count > 0 && idle);
}

void SelectsView::reloadRows() {
    m_table->clearSelection();
    // Dropping to zero rows first makes every row new, so each gets a fresh item and cell from
    // buildRow.
    m_table->setRowCount(0);
    const int count = m_detail ? static_cast<int>(m_detail->items.size()) : 0;
    m_table->setRowCount(count);
    for (int row = 0; row < count; ++row) {
        buildRow(row);
    }
}

void SelectsView::buildRow(int row) {
    if (!m_detail || row < 0 || row >= static_cast<int>(m_detail->items.size())) {
        return;
    }
    const LumraSelectsItem& item = m_detail->items[static_cast<size_t>(row)];
    const QString name = QString::fromStdString(item.displayName);
    const QString file = QString::fromStdString(item.sourceFileName);
    // Example: row index 1 for "Interview" of clip.mov from 1.5 to 3.25 s reads "2. Interview,
    // 1.500–3.250 s, clip.mov".
    const QString label = QString::number(row + 1) + QStringLiteral(". ") + name + QStringLiteral(", ") +
                          times(item) + QStringLiteral(", ") + file;
    // The tooltip shows the notes when there are any, otherwise the original path.
    const QString tooltip = QString::fromStdString(item.notes ? *item.notes : item.originalPath());

    auto* entry = new QTableWidgetItem();
    entry->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
    entry->setData(Qt::AccessibleTextRole, label);
    entry->setData(Qt::ToolTipRole, tooltip);
    // setItem replaces the old item and with it its selection; this flag restores the selection
    // when a selected row is rebuilt.
    const bool wasSelected = m_table->item(row, 0) && m_table->item(row, 0)->isSelected();
    m_table->setItem(row, 0, entry);
    if (wasSelected) {
        entry->setSelected(true);
    }

    auto* cell = new QWidget();
    cell->setObjectName("momentCell");
    // The cell lets the mouse through, so clicks, double-clicks and drags reach the table item
    // beneath it.
    cell->setAttribute(Qt::WA_TransparentForMouseEvents);
    cell->setAccessibleName(label);
    cell->setToolTip(tooltip);
    auto* columns = new QHBoxLayout(cell);
    columns->setContentsMargins(10, 0, 10, 0);
    columns->setSpacing(10);

    auto* handle = new QLabel(cell);
    handle->setObjectName("handle");
    handle->setFixedWidth(12);
    // A row that cannot be moved shows nothing to grab.
    handle->setVisible(m_canReorder);
    if (const auto lines = SymbolImage::named(QStringLiteral("line.3.horizontal"))) {
        // Drawn at the widget's device pixel ratio so the grip is sharp on that screen.
        handle->setPixmap(lines->pixmap(12, LumraPalette::muted(), devicePixelRatioF()));
    }
    columns->addWidget(handle, 0, Qt::AlignVCenter);

    const std::optional<QImage> still = thumbnail(item.thumbnailKey());
    auto* image = new MomentThumbnailView(still, cell);
    image->setObjectName("thumbnail");
    columns->addWidget(image, 0, Qt::AlignVCenter);

    auto* lines = new QVBoxLayout();
    lines->setSpacing(4);
    auto* title = new ElidedLabel(name, Qt::ElideRight, cell);
    title->setObjectName("title");
    title->setFont(LumraFont::system(title->font(), 12, QFont::Medium));
    setTextColour(title, LumraPalette::foreground());
    auto* detail = new ElidedLabel(file + QStringLiteral(" \u00B7 ") + times(item), Qt::ElideMiddle, cell);
    detail->setObjectName("detail");
    detail->setFont(LumraFont::tabularDigits(detail->font(), 10));
    setTextColour(detail, LumraPalette::muted());
    lines->addWidget(title);
    lines->addWidget(detail);
    columns->addLayout(lines, 1);
    columns->setAlignment(lines, Qt::AlignVCenter);

    m_table->setCellWidget(row, 0, cell);
    // Asks the owner for a still only when none is cached; setThumbnail then rebuilds this row.
    if (!still && onNeedsThumbnail) {
        onNeedsThumbnail(item);
    }
}

std::unique_ptr<QMimeData> SelectsView::pasteboardItem(int row) const {
    // No payload while reordering is off, a change is saving, an assembly is building, or the row
    // is outside the detail; dragRow then starts no drag.
    if (!m_canReorder || m_busy || m_building || !m_detail || row < 0 ||
        row >= static_cast<int>(m_detail->items.size())) {
        return nullptr;
    }
    std::string payload;
    // nlohmann's dump() throws on strings that are not valid UTF-8; such an item gives no payload.
    try {
        payload = nlohmann::json{{"list", m_detail->list.id},
                                 {"item", m_detail->items[static_cast<size_t>(row)].id},
                                 {"revision", m_detail->revision()}}
                      .dump();
    } catch (const nlohmann::json::exception&) {
        return nullptr;
    }
    auto data = std::make_unique<QMimeData>();
    // Stored only under kDragType, so no plain text form is offered to other programs.
    data->setData(kDragType, QByteArray::fromStdString(payload));
    return data;
}

std::optional<std::string> SelectsView::droppedItem(const QMimeData* data) const {
    if (!m_detail || !data || !data->hasFormat(kDragType)) {
        return std::nullopt;
    }
    const QByteArray bytes = data->data(kDragType);
    // Payloads of kMaximumDropBytes or more are refused before parsing.
    if (bytes.size() >= kMaximumDropBytes) {
        return std::nullopt;
    }
    // With exceptions off, bad JSON parses to a discarded value, which is_object rejects.
    const nlohmann::json payload = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!payload.is_object()) {
        return std::nullopt;
    }
    // Every member must be a string, so get<std::string> below cannot throw.
    for (const auto& member : payload.items()) {
        if (!member.value().is_string()) {
            return std::nullopt;
        }
    }
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto found = payload.find(key);
        return found != payload.end() ? std::optional(found->get<std::string>()) : std::nullopt;
    };
    // A drag from another list or from an older revision of this one is refused; a missing key
    // compares as empty and is refused too.
    if (text("list") != m_detail->list.id || text("revision") != m_detail->revision()) {
        return std::nullopt;
    }
    // Empty when the payload has no "item" key.
    return text("item");
}

bool SelectsView::validateDrop(const QMimeData* data) const {
    return !m_busy && !m_building && m_canReorder && droppedItem(data).has_value();
}

bool SelectsView::acceptDrop(const QMimeData* data, int row) {
    // Checked again: the list may have changed since the last drag move.
    if (!validateDrop(data)) {
        return false;
    }
    // validateDrop has just shown that droppedItem yields a value, so id is filled here.
    const std::optional<std::string> id = droppedItem(data);
    const auto& items = m_detail->items;
    const auto found =
        std::find_if(items.begin(), items.end(), [&](const LumraSelectsItem& item) { return item.id == *id; });
    if (found == items.end()) {
        return false;
    }
    const int index = static_cast<int>(found - items.begin());
    // Example: the item at index 1 dropped at row 3 moves to 2, since taking it out shifts the
    // later rows up by one; dropped at row 0 it moves to 0, and at row 1 or 2 it stays at 1.
    const int target = std::clamp(row, 0, static_cast<int>(items.size()));
    if (onMove) {
        onMove(*id, index < target ? target - 1 : target);
    }
    // Reports the drop as taken even when no onMove hook is set.
    return true;
}

void SelectsView::dragRow(int row) {
    std::unique_ptr<QMimeData> data = pasteboardItem(row);
    if (!data) {
        return;
    }
    QPixmap image;
    if (QWidget* cell = m_table->cellWidget(row, 0)) {
        // The row's cell is grabbed as the picture under the pointer during the drag.
        image = cell->grab();
    }
    // The drag starter can block until the drag ends, and this view may be destroyed meanwhile;
    // the QPointer tells whether it still exists before m_isDragging is written.
    const QPointer<SelectsView> self(this);
    m_isDragging = true;
    m_dragStarter(*m_table, std::move(data), image);
    if (self) {
        m_isDragging = false;
    }
}

void SelectsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Rows are asked for their stills again when the panel appears; requests
    // made while it was hidden were not taken.
    if (!m_detail) {
        return;
    }
    // Only rows without a cached still are rebuilt, and buildRow asks onNeedsThumbnail again for
    // each.
    for (size_t row = 0; row < m_detail->items.size(); ++row) {
        if (!thumbnail(m_detail->items[row].thumbnailKey())) {
            buildRow(static_cast<int>(row));
        }
    }
}

void SelectsView::refresh() {
    if (onRefresh) {
        onRefresh();
    }
}

void SelectsView::choose() {
    if (!onChoose) {
        return;
    }
    const QVariant data = m_picker->currentData();
    // The "(new)" entry carries an empty id, so it and any data that is not text choose no list.
    if (data.typeId() != QMetaType::QString || data.toString().isEmpty()) {
        onChoose(std::nullopt);
    } else {
        onChoose(data.toString().toStdString());
    }
}

void SelectsView::createList() {
    if (onNew) {
        onNew();
    }
}

void SelectsView::review() {
    if (const std::optional<LumraSelectsItem> item = selectedItem(); item && onPreview) {
        onPreview(*item);
    }
}

void SelectsView::up() {
    if (const std::optional<LumraSelectsItem> item = selectedItem(); item && onMove) {
        // Asks for the selected moment one row higher; the button is disabled on the first row.
        onMove(item->id, selectedRow() - 1);
    }
}

void SelectsView::down() {
    if (const std::optional<LumraSelectsItem> item = selectedItem(); item && onMove) {
        // Asks for the selected moment one row lower; the button is disabled on the last row.
        onMove(item->id, selectedRow() + 1);
    }
}

void SelectsView::deleteMoment() {
    if (const std::optional<LumraSelectsItem> item = selectedItem(); item && onRemove) {
        onRemove(*item);
    }
}

void SelectsView::createAssembly() {
    if (onCreateAssembly) {
        onCreateAssembly();
    }
}

void SelectsView::cancelAssembly() {
    if (onCancelAssembly) {
        onCancelAssembly();
    }
}

void SelectsView::goBack() {
    if (onBack) {
        onBack();
    }
}

} // namespace lumra
