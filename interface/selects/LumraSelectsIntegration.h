#pragma once

#include "chrome/LumraChromeButton.h"
#include "dialogs/FileSaveChooser.h"
#include "selects/LumraAssemblyBuilder.h"
#include "selects/LumraAssemblyDocument.h"
#include "selects/LumraSelectsCoordinator.h"
#include "selects/LumraSelectsDetail.h"
#include "selects/LumraSelectsItem.h"
#include "selects/LumraSelectsRange.h"
#include "selects/SelectsView.h"
#include "tasks/Task.h"
#include "tasks/TaskHandle.h"

#include <QImage>
#include <QPointer>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QTimer;

namespace lumra {

class LumraDaemonClient;
class SettingsStore;
class TaskRuntime;
class Workspace;

// How the search window embeds saved selections: it owns the selects panel,
// the model of the current list and two toolbar buttons ("Keep range", which
// saves the window's current range, and the "Selects" tab), forwards the
// panel's actions to the model, renders the model into the panel and the
// buttons, reloads every few seconds while the panel shows, re-reads a saved
// moment before handing it over for review, asks for the name of a new list,
// fetches the rows' stills one at a time, and builds, saves and opens an
// assembly of the current list. Main thread only. Every timer, callback and
// task holds the integration weakly; stale work is told apart by owner
// tokens and the bound workspace.
class LumraSelectsIntegration {
public:
    using Client = std::shared_ptr<const LumraDaemonClient>;

    // What the integration takes from the platform; empty members get the
    // programs' own.
    struct Services {
        // The save panel of an assembly; without one Qt's file dialog,
        // attached to the panel's window.
        std::shared_ptr<FileSaveChooser> saveChooser;
        // Opens the saved assembly with Final Cut Pro; without one the
        // system's workspace.
        std::shared_ptr<Workspace> workspace;
        // Where Final Cut Pro is looked for by bundle identifier.
        std::optional<std::vector<std::filesystem::path>> applicationFolders;
        // The media probe and home folder of the assembly builder; without a
        // probe the preview loader's.
        LumraAssemblyBuilder::Dependencies assembly;
        // Seconds between reloads while the panel shows.
        double refreshInterval = 5.0;
        // Runs a row drag; without one a QDrag.
        SelectsView::DragStarter dragStarter;
    };

    // `runtime` and `defaults` must outlive the integration.
    LumraSelectsIntegration(TaskRuntime& runtime, SettingsStore& defaults);
    LumraSelectsIntegration(TaskRuntime& runtime, SettingsStore& defaults, Services services);
    // Cancels its tasks and an open save panel (they then find the
    // integration gone) and deletes the panel and buttons unless a window
    // has taken them.
    ~LumraSelectsIntegration();
    LumraSelectsIntegration(const LumraSelectsIntegration&) = delete;
    LumraSelectsIntegration& operator=(const LumraSelectsIntegration&) = delete;

    // The owner places these; they stay alive as long as it keeps them.
    SelectsView* panel() const { return m_panel; }
    LumraChromeButton* keepButton() const { return m_keepButton; }
    LumraChromeButton* openButton() const { return m_openButton; }
    LumraSelectsCoordinator& model() { return *m_model; }
    const LumraSelectsCoordinator& model() const { return *m_model; }

    // Asks the owner to show the selects panel.
    std::function<void()> onShow;
    // After the panel's own back action (which hides the panel's work).
    std::function<void()> onBack;
    // Asks the owner to review a saved moment, freshly read, of a workspace.
    std::function<void(const LumraSelectsItem&, const std::string& workspace)> onReview;
    // Asks the owner to show a one-line notice.
    std::function<void(const std::string&)> onNotice;

    // Binds the integration and its model. A change of client object or of
    // workspace drops the panel's work (assembly, save panel, review,
    // stills and their cache); the same binding again changes nothing.
    void configure(Client client, std::optional<std::string> workspace);
    // The search window's current verified range and its still; none when
    // it has none.
    void updateRange(std::optional<LumraSelectsRange> range, std::optional<QImage> thumbnail);
    // The panel became visible: reloads, and reloads again every interval
    // until didHide().
    void didShow();
    // The panel is no longer visible: stops the reloads and cancels the
    // assembly (whose outcome is still shown), an open save panel, the
    // review and the stills. The still cache stays.
    void didHide();
    // The actions of the two buttons.
    void keep();
    void open();

    bool isRefreshTimerRunning() const;
    bool isReviewing() const { return m_reviewWork.has_value(); }
    bool isAssembling() const { return m_assemblyWork.has_value(); }
    bool isSavePanelOpen() const { return m_savePanel != nullptr; }
    bool isFetchingThumbnails() const { return m_thumbnailWork.has_value(); }
    // The last assembly's outcome, shown again after each re-render.
    const std::optional<std::string>& assemblyNotice() const { return m_assemblyNotice; }

private:
    void update();
    // The shown list and its revision as one text; empty without a list.
    std::string shownList() const;
    // The assembly's notice goes, with what a failure's notice waits for.
    void clearAssemblyNotice();
    // Runs the editor's own change of the list, made in the panel: once it
    // lands on another list than was shown, a failed assembly's notice no
    // longer describes it and goes.
    void changeList(const std::function<void()>& change);
    void updateButtons();
    void review(const LumraSelectsItem& item);
    void newSelection();
    void createAssembly();
    void queueThumbnail(const LumraSelectsItem& item);
    void tick();
    // The window the panel is shown in; null while it is not shown in one.
    QWidget* shownWindow() const;
    void cancelSavePanel();
    // A token that never repeats within the process, for task owners.
    static uint64_t freshToken();

    Task<void> reviewTask(std::weak_ptr<void> life, LumraSelectsItem item, Client client, std::string workspace);
    Task<void> assemblyTask(std::weak_ptr<void> life, LumraSelectsDetail snapshot, Client client,
                            std::string workspace, uint64_t owner);
    Task<void> saveAndOpen(std::weak_ptr<void> life, LumraAssemblyDocument document, LumraSelectsDetail snapshot,
                           Client client, std::string workspace);
    Task<void> thumbnailTask(std::weak_ptr<void> life, uint64_t owner, std::optional<std::string> workspace);

    TaskRuntime& m_runtime;
    Services m_services;
    // Tasks, timers and callbacks hold it weakly: expired means gone.
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
    QPointer<SelectsView> m_panel;
    QPointer<LumraChromeButton> m_keepButton;
    QPointer<LumraChromeButton> m_openButton;
    std::unique_ptr<LumraSelectsCoordinator> m_model;

    Client m_client;
    std::optional<LumraSelectsRange> m_currentRange;
    std::optional<QImage> m_currentThumbnail;
    struct PendingKeep {
        LumraSelectsRange range;
        std::optional<QImage> thumbnail;
    };
    std::optional<PendingKeep> m_savePending;
    std::optional<TaskHandle> m_reviewWork;
    std::optional<TaskHandle> m_assemblyWork;
    uint64_t m_assemblyOwner;
    std::shared_ptr<FileSaveChooser::Panel> m_savePanel;
    std::optional<TaskHandle> m_thumbnailWork;
    std::deque<LumraSelectsItem> m_thumbnailQueue;
    std::set<std::string> m_thumbnailRequested;
    std::optional<std::string> m_imageWorkspace;
    uint64_t m_thumbnailOwner;
    std::optional<std::string> m_assemblyNotice;
    // Whether that notice is a failure's: it goes with the editor's own
    // change of the list, never with a reload that shows another client's
    // change (which is what a refused assembly may be about).
    bool m_assemblyFailed = false;
    // The list as shown when the editor's own change began while a failure
    // was shown; none while no such change is under way.
    std::optional<std::string> m_failedAssemblyList;
    QPointer<QTimer> m_timer;
};

} // namespace lumra
