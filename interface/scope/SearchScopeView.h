#pragma once

#include "service/LumraScopeCatalog.h"
#include "service/LumraSearchScope.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace lumra {

class LumraSegmentedControl;
class SearchScopePopup;

// The column of controls that narrows a search: the mode (All, Visual,
// Speech), one folder, one collection, Clear and Refresh. It holds the scope
// and the catalog of the active workspace, builds its menus from them, makes
// no service call and persists nothing.
class SearchScopeView : public QWidget {
    Q_OBJECT

public:
    // Where the folder sheet attaches, and its texts.
    struct FolderPanelRequest {
        QPointer<QWidget> window;
        QString prompt;
        QString message;
    };
    // Asks the user for one folder as a sheet on the request's window and
    // calls the completion once with its path, or with nothing when the user
    // cancelled. The completion may run after the view is gone.
    using FolderPanel =
        std::function<void(const FolderPanelRequest&, std::function<void(std::optional<QString>)> completion)>;

    // Without a folder panel the view uses a window-modal QFileDialog.
    explicit SearchScopeView(QWidget* parent = nullptr, FolderPanel folderPanel = {});

    // The user changed the scope; last, after the menus and onPresentationChange.
    std::function<void()> onChange;
    // The user asked for a fresh catalog.
    std::function<void()> onRefresh;
    // The enabled states, the segment or the menus were brought up to date;
    // the owner re-reads the count and the summary.
    std::function<void()> onPresentationChange;
    // The window the folder sheet attaches to; without it (or when it gives
    // nothing) the view's own window while the view is shown.
    std::function<QWidget*()> hostWindow;

    LumraSearchScope scope() const { return m_scope; }
    const std::optional<LumraScopeCatalog>& catalog() const { return m_catalog; }
    // The filters in force, 0 to 3: a mode other than All, a folder, a collection.
    int activeCount() const;
    // The filters in force joined by " · "; empty when none is.
    QString summary() const;
    // Whether the chosen folder and collection still exist in the held catalog;
    // without a catalog, whether none is chosen.
    bool isValid() const;

    // Owner commands: none calls onChange; each ends with onPresentationChange.
    void setConnected(bool connected);
    void setLoading(bool loading);
    // Installs a freshly loaded catalog and refreshes a chosen source and
    // collection from it.
    void showCatalog(const LumraScopeCatalog& catalog);
    // The catalog load failed: the catalog and the scope stay.
    void showError();
    // Drops the catalog and the folder and collection; keeps the mode.
    void clearForWorkspaceChange();
    void setMode(LumraSearchMode mode);
    // While a reference frame is chosen the mode segments are off and Clear
    // resets the mode to Visual.
    void setChoosingFrame(bool choosing);

    const QColor& refreshTint() const { return m_refreshTint; }

public Q_SLOTS:
    // The controls' actions; resetScope is also bound by name from outside.
    void modeChanged();
    void folderChanged();
    void collectionChanged();
    void resetScope();
    void refreshCatalog();

private:
    void rebuildMenus();
    void rebuildFolderMenu();
    void rebuildCollectionMenu();
    void addFolder(const LumraSearchFolder& folder, const QString& subtitle);
    void updateEnabled();
    void changed();
    void chooseAnotherFolder();
    void adoptChosenFolder(const QString& path);
    void setRefreshTint(const QColor& tint);
    QWidget* sheetWindow() const;

    FolderPanel m_folderPanel;
    LumraSearchScope m_scope;
    std::optional<LumraScopeCatalog> m_catalog;
    LumraSegmentedControl* m_modes;
    SearchScopePopup* m_folders;
    SearchScopePopup* m_collections;
    QPushButton* m_reset;
    QPushButton* m_refresh;
    QColor m_refreshTint;
    bool m_connected = false;
    bool m_loading = false;
    bool m_choosingFrame = false;
};

} // namespace lumra
