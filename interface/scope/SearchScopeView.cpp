/*
 * Builds the search-scope panel and keeps it in step with m_scope and the loaded catalog. The
 * panel holds a mode segmented control, folder and collection pop-ups, and reset and refresh
 * buttons. A user's pick goes through modeChanged, folderChanged or collectionChanged into
 * changed(), which rebuilds both menus, updates the enabled states and then calls onChange. Calls
 * from outside such as showCatalog, setLoading or setConnected update the state and the controls
 * without calling onChange. Both menus are rebuilt from scratch each time: the entry equal to the
 * current scope is selected, and it is added when the catalog lacks it. Choosing another folder
 * opens a directory dialog through a replaceable FolderPanel.
 */
#include "scope/SearchScopeView.h"

#include "chrome/LumraPalette.h"
#include "chrome/LumraStyle.h"
#include "chrome/LumraSegmentedControl.h"
#include "chrome/SymbolImage.h"
#include "scope/ScopeText.h"
#include "scope/SearchScopePopup.h"

#include <QCollator>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QAbstractItemView>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace lumra {

namespace {

// Joins the parts of the summary and the "Unavailable" suffix of a missing collection.
const QString separator = QStringLiteral(" \u00B7 ");
// Marks the "Choose another folder…" entry. No catalog entry carries a tag.
constexpr int chooseAnotherFolderTag = -1;

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// Names ordered as a file browser orders them: numbers by value ("Day 2"
// before "Day 10"), letters without regard to case. The C locale compares code
// points and ignores the numeric mode, so it falls back to English rules.
QCollator standardCollator() {
    QLocale locale;
    if (locale.language() == QLocale::C) {
        locale = QLocale(QLocale::English);
    }
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

template <typename Item, typename Key>
std::vector<Item> sortedByKey(const std::vector<Item>& items, Key key) {
    // Sorts a copy. The sort is stable, so names the collator counts as equal keep their catalog
    // order; one collator serves the whole sort.
    std::vector<Item> sorted = items;
    const QCollator collator = standardCollator();
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const Item& a, const Item& b) { return collator.compare(qt(key(a)), qt(key(b))) < 0; });
    return sorted;
}

void showFolderSheet(const SearchScopeView::FolderPanelRequest& request,
                     std::function<void(std::optional<QString>)> completion) {
    // The dialog deletes itself when it closes. It is modal only to request.window and reports
    // through finished, so the call returns at once.
    auto* dialog = new QFileDialog(request.window, request.message);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, request.prompt);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // With the dialog as the context object, the connection dies with it.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, completion](int result) {
        const QStringList chosen = dialog->selectedFiles();
        // A cancelled dialog, or one with nothing selected, completes with nullopt; otherwise it
        // completes with the first selected path.
        if (result != QDialog::Accepted || chosen.isEmpty()) {
            completion(std::nullopt);
        } else {
            completion(chosen.first());
        }
    });
    dialog->open();
}

QLabel* rowLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont labelFont = label->font();
    labelFont.setPixelSize(11);
    labelFont.setWeight(QFont::Medium);
    label->setFont(labelFont);
    LumraPalette::setTextColor(label, LumraPalette::muted());
    return label;
}

// A label above its control, both as wide as the row.
QWidget* row(const QString& title, QWidget* control, QWidget* parent) {
    auto* container = new QWidget(parent);
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(rowLabel(title, container));
    // The control is reparented into the row's container, whatever parent it was made with.
    control->setParent(container);
    layout->addWidget(control);
    return container;
}

void configurePopup(SearchScopePopup* popup, const QString& text) {
    QFont popupFont = popup->font();
    popupFont.setPixelSize(12);
    popup->setFont(popupFont);
    LumraStyle::setBezel(*popup, LumraPalette::raised());
    popup->setAccessibleName(text);
    // Fixed height, while the width follows the hint between 90 and the pop-up's 180 cap.
    popup->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    popup->setMinimumWidth(90);
    popup->setIconSize(QSize(14, 14));
    // The hint follows the widest entry, as the pop-up caps it.
    popup->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Long titles in the open list are cut in the middle too, as on the face.
    popup->view()->setTextElideMode(Qt::ElideMiddle);
}

void tintButton(QPushButton* button, const QString& symbol, const QColor& tint) {
    if (const auto image = SymbolImage::named(symbol)) {
        button->setIcon(image->icon(tint));
    }
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, tint);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, LumraPalette::withAlpha(tint, 0.5));
    button->setPalette(palette);
}

QPushButton* scopeButton(const QString& text, const QString& symbol, QWidget* parent) {
    // The text is a scope key: its translation serves as the title, the accessible name and the
    // tooltip.
    auto* button = new QPushButton(scopeText(text), parent);
    QFont buttonFont = button->font();
    buttonFont.setPixelSize(11);
    button->setFont(buttonFont);
    button->setIconSize(QSize(12, 12));
    LumraStyle::setBezel(*button, LumraPalette::raised());
    tintButton(button, symbol, LumraPalette::muted());
    button->setAccessibleName(scopeText(text));
    button->setToolTip(scopeText(text));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

} // namespace

SearchScopeView::SearchScopeView(QWidget* parent, FolderPanel folderPanel)
    : QWidget(parent),
      m_folderPanel(folderPanel ? std::move(folderPanel) : FolderPanel(showFolderSheet)),
      m_modes(new LumraSegmentedControl({scopeText("All"), scopeText("Visual"), scopeText("Speech")}, this)),
      m_folders(new SearchScopePopup(this)),
      m_collections(new SearchScopePopup(this)),
      m_reset(scopeButton("Clear search filters", "xmark.circle", this)),
      m_refresh(scopeButton("Refresh folders and collections", "arrow.clockwise", this)),
      m_refreshTint(LumraPalette::muted()) {
    m_modes->setObjectName("modes");
    m_folders->setObjectName("folders");
    m_collections->setObjectName("collections");
    m_reset->setObjectName("reset");
    m_refresh->setObjectName("refresh");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    // updateEnabled later sets the segment again from m_scope.mode.
    m_modes->setSelectedSegment(0);
    m_modes->setSelectedFill(LumraPalette::selected());
    m_modes->setAccessibleName(scopeText("Search content"));
    m_modes->onPick = [this] { modeChanged(); };

    configurePopup(m_folders, scopeText("Search folder"));
    configurePopup(m_collections, scopeText("Search collection"));
    // QComboBox emits activated only for a user's pick, not for setCurrentIndex, so rebuilding the
    // menus does not call these handlers back.
    connect(m_folders, &QComboBox::activated, this, [this] { folderChanged(); });
    connect(m_collections, &QComboBox::activated, this, [this] { collectionChanged(); });
    connect(m_reset, &QPushButton::clicked, this, [this] { resetScope(); });
    connect(m_refresh, &QPushButton::clicked, this, [this] { refreshCatalog(); });

    layout->addWidget(row(scopeText("Search content"), m_modes, this));
    layout->addWidget(row(scopeText("Search folder"), m_folders, this));
    layout->addWidget(row(scopeText("Search collection"), m_collections, this));
    layout->addWidget(m_reset, 0, Qt::AlignLeft);
    layout->addWidget(m_refresh, 0, Qt::AlignLeft);

    // Before any catalog the folder menu holds only "All folders" and the chooser, and the
    // collection menu only "All collections".
    rebuildMenus();
    updateEnabled();
}

int SearchScopeView::activeCount() const {
    // One per filter that differs from the default: Visual mode plus a folder counts 2.
    return (m_scope.mode != LumraSearchMode::All ? 1 : 0) + (m_scope.folder ? 1 : 0) + (m_scope.collection ? 1 : 0);
}

QString SearchScopeView::summary() const {
    QStringList parts;
    // All mode adds nothing, so a scope without filters gives an empty summary.
    if (m_scope.mode == LumraSearchMode::Visual) {
        parts.append(scopeText("Visual"));
    } else if (m_scope.mode == LumraSearchMode::Speech) {
        parts.append(scopeText("Speech"));
    }
    if (m_scope.folder) {
        parts.append(qt(m_scope.folder->name));
    }
    if (m_scope.collection) {
        parts.append(qt(m_scope.collection->name));
    }
    return parts.join(separator);
}

bool SearchScopeView::isValid() const {
    if (!m_catalog) {
        // Without a catalog, only a scope with no folder and no collection is valid.
        return !m_scope.folder && !m_scope.collection;
    }
    // A plain folder holds whatever the catalog says; a source folder must still be in the catalog
    // by id.
    const bool folderHolds =
        !m_scope.folder || m_scope.folder->kind == LumraSearchFolder::Kind::Folder ||
        std::any_of(m_catalog->sources.begin(), m_catalog->sources.end(),
                    [&](const LumraScopeSource& source) { return source.id == m_scope.folder->id; });
    const bool collectionHolds =
        !m_scope.collection ||
        std::any_of(m_catalog->collections.begin(), m_catalog->collections.end(),
                    [&](const LumraScopeCollection& collection) { return collection.id == m_scope.collection->id; });
    return folderHolds && collectionHolds;
}

void SearchScopeView::setConnected(bool connected) {
    m_connected = connected;
    updateEnabled();
}

void SearchScopeView::setLoading(bool loading) {
    m_loading = loading;
    m_refresh->setToolTip(loading ? scopeText("Loading folders and collections…")
                                  : scopeText("Refresh folders and collections"));
    updateEnabled();
}

void SearchScopeView::showCatalog(const LumraScopeCatalog& catalog) {
    m_catalog = catalog;
    // The scope takes the catalog's workspace.
    m_scope.workspaceID = catalog.workspaceID;
    // A chosen source's name and path are refreshed from the new catalog by id. A source no longer
    // listed keeps its old data, and the folder menu then lists it as an extra entry. Plain
    // folders are never refreshed.
    if (m_scope.folder && m_scope.folder->kind == LumraSearchFolder::Kind::Source) {
        const auto source = std::find_if(catalog.sources.begin(), catalog.sources.end(),
                                         [&](const LumraScopeSource& s) { return s.id == m_scope.folder->id; });
        if (source != catalog.sources.end()) {
            m_scope.folder->name = source->label;
            m_scope.folder->path = source->path;
        }
    }
    if (m_scope.collection) {
        const auto collection =
            std::find_if(catalog.collections.begin(), catalog.collections.end(),
                         [&](const LumraScopeCollection& c) { return c.id == m_scope.collection->id; });
        if (collection != catalog.collections.end()) {
            // A listed collection replaces the chosen one whole, by id; an unlisted one stays and
            // is shown as unavailable.
            m_scope.collection = *collection;
        }
    }
    // A catalog's arrival ends loading and clears the warning tint that showError may have set.
    m_loading = false;
    setRefreshTint(LumraPalette::muted());
    rebuildMenus();
    updateEnabled();
}

void SearchScopeView::showError() {
    m_loading = false;
    // The previous catalog, if any, stays, and so do the menus. The warning tint lasts until the
    // next showCatalog.
    setRefreshTint(LumraPalette::warning());
    m_refresh->setToolTip(scopeText("Could not load folders and collections. Refresh to try again."));
    updateEnabled();
}

void SearchScopeView::clearForWorkspaceChange() {
    m_catalog.reset();
    // Keeps the mode and drops the workspace, folder and collection, as they belong to the old
    // workspace.
    m_scope = LumraSearchScope{std::nullopt, m_scope.mode, std::nullopt, std::nullopt};
    rebuildMenus();
    updateEnabled();
}

void SearchScopeView::setMode(LumraSearchMode mode) {
    // Sets the mode without rebuilding the menus or calling onChange.
    m_scope.mode = mode;
    updateEnabled();
}

void SearchScopeView::setChoosingFrame(bool choosing) {
    m_choosingFrame = choosing;
    updateEnabled();
}

void SearchScopeView::modeChanged() {
    // A segment with no matching mode counts as All.
    m_scope.mode = searchModeFromRawValue(m_modes->selectedSegment()).value_or(LumraSearchMode::All);
    changed();
}

void SearchScopeView::folderChanged() {
    const int index = m_folders->currentIndex();
    // An entry without a tag compares as unequal, so only the chooser entry goes this way. It
    // leaves the scope as it is.
    if (m_folders->tag(index) == chooseAnotherFolderTag) {
        chooseAnotherFolder();
        return;
    }
    const QVariant value = m_folders->representedValue(index);
    // "All folders" and any separator carry no folder value, so picking them clears the folder
    // filter.
    if (value.metaType() == QMetaType::fromType<LumraSearchFolder>()) {
        m_scope.folder = value.value<LumraSearchFolder>();
    } else {
        m_scope.folder.reset();
    }
    changed();
}

void SearchScopeView::collectionChanged() {
    const QVariant value = m_collections->representedValue(m_collections->currentIndex());
    if (value.metaType() == QMetaType::fromType<LumraScopeCollection>()) {
        m_scope.collection = value.value<LumraScopeCollection>();
    } else {
        m_scope.collection.reset();
    }
    changed();
}

void SearchScopeView::resetScope() {
    // Keeps the workspace. While a frame is being chosen, the mode resets to Visual rather than
    // All.
    m_scope = LumraSearchScope{m_scope.workspaceID, m_choosingFrame ? LumraSearchMode::Visual : LumraSearchMode::All,
                               std::nullopt, std::nullopt};
    changed();
}

void SearchScopeView::refreshCatalog() {
    if (onRefresh) {
        onRefresh();
    }
}

void SearchScopeView::rebuildMenus() {
    rebuildFolderMenu();
    rebuildCollectionMenu();
}

void SearchScopeView::rebuildFolderMenu() {
    // After clear, the first entry added becomes current, so "All folders" stays selected unless
    // addFolder selects the chosen folder.
    m_folders->clear();
    m_folders->addEntry(scopeText("All folders"), QStringLiteral("folder"));

    const QString sourceSubtitle = scopeText("Source folder, including subfolders as configured in Lumra");
    const QString folderSubtitle = scopeText("Only media directly in this folder");
    std::vector<LumraSearchFolder> listed;
    if (m_catalog) {
        // Sources come first, sorted by their label.
        for (const LumraScopeSource& source :
             sortedByKey(m_catalog->sources, [](const LumraScopeSource& s) { return s.label; })) {
            listed.push_back({source.id, source.label, source.path, LumraSearchFolder::Kind::Source});
            addFolder(listed.back(), sourceSubtitle);
        }
        // The separator appears only when there are folder nodes after it.
        if (!m_catalog->folders.empty()) {
            m_folders->addSeparatorEntry();
        }
        // Folder nodes go by path, not by the label shown.
        for (const LumraScopeFolder& node :
             sortedByKey(m_catalog->folders, [](const LumraScopeFolder& f) { return f.id; })) {
            // A folder node's path is its id.
            listed.push_back({node.id, node.label, node.id, LumraSearchFolder::Kind::Folder});
            addFolder(listed.back(), folderSubtitle);
        }
    }
    // A chosen folder equal to no listed entry, such as one picked in the dialog or a source that
    // has disappeared, is appended so that it stays shown. It is appended with the plain-folder
    // subtitle, whatever its kind.
    if (m_scope.folder && std::find(listed.begin(), listed.end(), *m_scope.folder) == listed.end()) {
        addFolder(*m_scope.folder, folderSubtitle);
    }
    // The chooser always comes last, after a separator.
    m_folders->addSeparatorEntry();
    m_folders->addEntry(scopeText("Choose another folder…"), std::nullopt, {}, {}, chooseAnotherFolderTag);

    if (m_scope.folder) {
        const QString subtitle =
            m_scope.folder->kind == LumraSearchFolder::Kind::Folder ? folderSubtitle : sourceSubtitle;
        // The active tint shows on the face that a folder filter is set.
        m_folders->setToolTip(qt(m_scope.folder->path) + "\n" + subtitle);
        m_folders->setContentTint(LumraPalette::active());
    } else {
        m_folders->setToolTip(scopeText("Search all folders in the active Lumra library"));
        m_folders->setContentTint(LumraPalette::foreground());
    }
}

void SearchScopeView::rebuildCollectionMenu() {
    m_collections->clear();
    m_collections->addEntry(scopeText("All collections"), QStringLiteral("square.stack"));
    bool chosenListed = false;
    if (m_catalog) {
        for (const LumraScopeCollection& collection :
             sortedByKey(m_catalog->collections, [](const LumraScopeCollection& c) { return c.name; })) {
            m_collections->addEntry(qt(collection.name), QStringLiteral("square.stack"),
                                    QVariant::fromValue(collection));
            // Matched by id, so a renamed collection is still found.
            if (m_scope.collection && m_scope.collection->id == collection.id) {
                m_collections->setCurrentIndex(m_collections->count() - 1);
                chosenListed = true;
            }
        }
    }
    if (m_scope.collection && !chosenListed) {
        // A chosen collection that is not listed stays selected, with the "Unavailable" suffix and
        // a warning symbol. It keeps its value, so picking it again keeps the filter.
        m_collections->addEntry(qt(m_scope.collection->name) + separator + scopeText("Unavailable"),
                                QStringLiteral("exclamationmark.circle"), QVariant::fromValue(*m_scope.collection));
        m_collections->setCurrentIndex(m_collections->count() - 1);
    }

    m_collections->setContentTint(m_scope.collection ? LumraPalette::active() : LumraPalette::foreground());
    // The empty-library tooltip appears only once a catalog has loaded with no collections.
    m_collections->setToolTip(m_catalog && m_catalog->collections.empty()
                                  ? scopeText("No collections in this Lumra library")
                                  : scopeText("Folder and collection filters apply together"));
}

void SearchScopeView::addFolder(const LumraSearchFolder& folder, const QString& subtitle) {
    const bool isSource = folder.kind == LumraSearchFolder::Kind::Source;
    m_folders->addEntry(qt(folder.name), isSource ? QStringLiteral("externaldrive") : QStringLiteral("folder"),
                        QVariant::fromValue(folder), qt(folder.path) + "\n" + subtitle);
    // When more than one entry equals the chosen folder, the last one becomes current.
    if (m_scope.folder == folder) {
        m_folders->setCurrentIndex(m_folders->count() - 1);
    }
}

void SearchScopeView::updateEnabled() {
    // Brings the segment in line with the scope after setMode, a reset or a workspace change.
    m_modes->setSelectedSegment(rawValue(m_scope.mode));
    const bool hasCatalog = m_catalog.has_value();
    const bool hasCollections = hasCatalog && !m_catalog->collections.empty();
    m_modes->setEnabled(m_connected && !m_choosingFrame);
    m_folders->setEnabled(m_connected && hasCatalog && !m_loading);
    // Without collections the pop-up stays disabled, even when it shows an unavailable chosen
    // collection.
    m_collections->setEnabled(m_connected && hasCatalog && !m_loading && hasCollections);
    // Enabled when a reset would change something. While a frame is being chosen the mode does not
    // count, since the reset keeps Visual then.
    m_reset->setEnabled(m_connected && (m_scope.folder || m_scope.collection ||
                                        (!m_choosingFrame && m_scope.mode != LumraSearchMode::All)));
    m_refresh->setEnabled(m_connected && !m_loading);
    // Called on every state change, the constructor's included.
    if (onPresentationChange) {
        onPresentationChange();
    }
}

void SearchScopeView::changed() {
    // The menus are rebuilt before the controls are updated and onChange is called, so a listener
    // already sees the new selection.
    rebuildMenus();
    updateEnabled();
    if (onChange) {
        onChange();
    }
}

QWidget* SearchScopeView::sheetWindow() const {
    // A window from the host comes first; a null one falls back to the view's own window.
    if (hostWindow) {
        if (QWidget* window = hostWindow()) {
            return window;
        }
    }
    // A view that is not on screen has no window to attach a sheet to.
    return isVisible() ? window() : nullptr;
}

void SearchScopeView::chooseAnotherFolder() {
    // Show the current choice again while the panel is up.
    rebuildMenus();
    QWidget* window = sheetWindow();
    if (!window) {
        return;
    }
    // The view may be destroyed while the dialog is open; the QPointer then turns the completion
    // into nothing. A cancelled dialog or an empty path also leaves the scope unchanged.
    QPointer<SearchScopeView> view(this);
    m_folderPanel({window, scopeText("Search this folder"), scopeText("Search indexed media directly in this folder.")},
                  [view](std::optional<QString> path) {
                      if (!view || !path || path->isEmpty()) {
                          return;
                      }
                      view->adoptChosenFolder(*path);
                  });
}

void SearchScopeView::adoptChosenFolder(const QString& path) {
    // cleanPath drops a trailing separator, so "/data/Day 2/" is named "Day 2". The root has no
    // file name, so its path serves as the name.
    const QString cleanPath = QDir::cleanPath(path);
    QString name = QFileInfo(cleanPath).fileName();
    if (name.isEmpty()) {
        name = cleanPath; // the root folder
    }
    // The path serves as both id and path, as for the catalog's folder nodes.
    m_scope.folder = LumraSearchFolder{cleanPath.toStdString(), name.toStdString(), cleanPath.toStdString(),
                                       LumraSearchFolder::Kind::Folder};
    changed();
}

void SearchScopeView::setRefreshTint(const QColor& tint) {
    m_refreshTint = tint;
    // Re-tints both the icon and the text of the refresh button.
    tintButton(m_refresh, QStringLiteral("arrow.clockwise"), tint);
}

} // namespace lumra
