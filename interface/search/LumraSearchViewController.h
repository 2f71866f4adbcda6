#pragma once

#include "documents/LumraReferenceSelection.h"
#include "ranges/FCPXMLDragPayload.h"
#include "ranges/SourceFrameGrid.h"
#include "service/LumraConnectionProgress.h"
#include "service/LumraConnectionRecovery.h"
#include "service/LumraHandoffClip.h"
#include "service/LumraHandoffEntry.h"
#include "service/LumraSearchResult.h"
#include "service/LumraVideo.h"
#include "selects/LumraSelectsItem.h"
#include "selects/LumraSelectsRange.h"
#include "search/ApplicationActivations.h"
#include "search/CallOutcome.h"
#include "tasks/Task.h"
#include "tasks/TaskSlot.h"
#include "windowing/LayoutConstraint.h"
#include "windowing/ViewController.h"

#include <QImage>
#include <QPointer>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class QBoxLayout;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QToolButton;
class QVBoxLayout;

namespace lumra {

class ClipPreviewView;
class ClipTimelineView;
class CutContextIntegration;
class LumraChromeButton;
class LumraConnectionCoordinator;
class LumraDaemonClient;
class LumraHandoffView;
class LumraPopover;
class LumraSelectsIntegration;
class LumraWelcomeView;
class MediaAsset;
class MediaImageGenerator;
class MediaPlayer;
class RangeDragView;
class ReferenceClipView;
class SearchResultsModel;
class SearchScopeView;
class SearchWindowPreview;
class SettingsStore;
class ThumbnailFileReader;
class ViewControllerRegistry;
struct LumraSearchEnvironment;

// The panel: one controller that owns every view and supporting object of
// the search window, keeps the panel's state, builds its view in code,
// connects to the library service and wires the other views to itself
// through their callbacks. Main thread only.
//
// Work runs in single-task slots; a task applies its result only while it
// was not cancelled and, where it says so, while the generation counter
// still has the value it captured. Destroying the window cancels every
// slot: its tasks then find it gone and touch nothing.
class LumraSearchViewController : public ViewController {
    Q_OBJECT

public:
    // The name under which hosts create the class.
    static constexpr const char* kClassName = "LumraSearchViewController";
    static void registerClass(ViewControllerRegistry& registry);

    // The plain constructor and the host's constructor use the standard
    // environment; neither builds the view.
    LumraSearchViewController();
    LumraSearchViewController(std::optional<std::string> nibName, std::optional<std::filesystem::path> bundle);
    explicit LumraSearchViewController(LumraSearchEnvironment& environment,
                                       std::optional<std::string> nibName = std::nullopt,
                                       std::optional<std::filesystem::path> bundle = std::nullopt);
    // Uses `connection` instead of the coordinator made from the
    // environment, and `selectsDefaults`, when given, for the selects lists.
    LumraSearchViewController(LumraSearchEnvironment& environment, std::unique_ptr<LumraConnectionCoordinator> connection,
                              SettingsStore* selectsDefaults);
    ~LumraSearchViewController() override;

    // The task slots, for hosts and tests that look at what runs.
    enum class Slot {
        Work,
        RangeWork,
        PreviewWork,
        ResultThumbnailWork,
        RangeThumbnailWork,
        CompatibleWork,
        FinalCutWork,
        ImageSearchWork,
        ReferenceWork,
        HandoffWork,
        WorkspaceWork,
        ScopeWork,
    };

    // Read-only state.
    const std::optional<std::string>& nibName() const { return m_nibName; }
    const std::optional<std::filesystem::path>& bundle() const { return m_bundle; }
    bool connectionReady() const { return m_connectionReady; }
    const std::optional<LumraConnectionProgress>& connectionProgress() const { return m_connectionProgress; }
    bool isConnecting() const { return m_connectionProgress.has_value(); }
    const LumraConnectionRecovery& connectionRecovery() const { return m_connectionRecovery; }
    const std::optional<std::chrono::system_clock::time_point>& lastConnectionCheck() const {
        return m_lastConnectionCheck;
    }
    const std::shared_ptr<const LumraDaemonClient>& client() const { return m_client; }
    const std::optional<std::string>& workspaceID() const { return m_workspaceID; }
    int revision() const { return m_revision; }
    // Whether the slot holds a task, running or ended.
    bool holds(Slot slot) const;
    // Whether the slot holds a task that has not ended.
    bool isRunning(Slot slot) const;
    const std::vector<LumraSearchResult>& allResults() const { return m_allResults; }
    const std::vector<LumraSearchResult>& results() const { return m_results; }
    bool cutAppliesToResults() const { return m_cutAppliesToResults; }
    bool cutFilteredEmpty() const { return m_cutFilteredEmpty; }
    const std::string& searchText() const { return m_searchText; }
    const std::map<int, QImage>& resultThumbnails() const { return m_resultThumbnails; }
    const std::map<std::string, LumraHandoffClip>& receivedClips() const { return m_receivedClips; }
    const std::optional<std::string>& receivedTitle() const { return m_receivedTitle; }
    const std::optional<LumraSelectsItem>& reviewedSelect() const { return m_reviewedSelect; }
    const std::optional<LumraReferenceSelection>& reference() const { return m_reference; }
    bool choosingReferenceFrame() const { return m_choosingReferenceFrame; }
    const std::optional<LumraVideo>& selectedVideo() const { return m_selectedVideo; }
    const std::optional<SourceFrameGrid>& frameGrid() const { return m_frameGrid; }
    int64_t previewFrame() const { return m_previewFrame; }
    bool isTrimming() const { return m_trimming; }
    const std::optional<FCPXMLDragPayload>& verifiedOriginal() const { return m_verifiedOriginal; }
    const std::optional<bool>& canTransferOriginal() const { return m_canTransferOriginal; }
    const std::optional<QString>& previewMessage() const { return m_previewMessage; }
    bool previewReady() const { return m_previewReady; }
    bool compactLayout() const { return m_compactLayout; }
    // Nothing before the view is built.
    const LayoutConstraint* timelineHeight() const { return m_timelineHeight.get(); }
    const LayoutConstraint* footerHeight() const { return m_footerHeight.get(); }
    const LayoutConstraint* footerBottom() const { return m_footerBottom.get(); }
    const LayoutConstraint* footerGap() const { return m_footerGap.get(); }
    const LayoutConstraint* fullTransferWidth() const { return m_fullTransferWidth.get(); }
    const LayoutConstraint* transferBesideCopy() const { return m_transferBesideCopy.get(); }
    int mainStackSpacing() const { return m_mainStackSpacing; }
    int spacingAfterDivider() const { return m_spacingAfterDivider; }
    int searchBodySpacing() const { return m_searchBodySpacing; }
    int copyDetailsWidth() const { return m_copyDetailsWidth; }
    LumraPopover* filtersPopover() const { return m_filtersPopover.get(); }
    LumraPopover* contextPopover() const { return m_contextPopover.get(); }
    // The parts, for hosts and tests that drive them.
    LumraSelectsIntegration& selects() const { return *m_selects; }
    CutContextIntegration& cut() const { return *m_cut; }
    LumraConnectionCoordinator& connection() const { return *m_connection; }

    // Appearance and the platform's notices.
    void viewDidAppear();
    void viewWillDisappear();
    void viewDidLayout();
    void windowBecameKey();
    void applicationActivated(const std::optional<ApplicationActivations::Application>& application);

    // The controls' actions.
    void search();
    void openLumra();
    void chooseLumraFolder();
    void showFilters();
    void showContext();
    void returnToSearch();
    void showReferencePanel();
    void showHandoffPanel();

    // For the preview, once the selected result's preview is ready and its
    // frame grid is known (and for tests, which have no preview): makes from
    // `asset` the thumbnails of the rows of `videoID` that are visible now,
    // and of the selected one, that have none yet; one at a time, each row
    // redrawn as its picture arrives. Replaces the job that runs; a job with
    // nothing to make still takes the slot.
    void updateResultThumbnails(std::shared_ptr<MediaAsset> asset, const std::string& videoID,
                                const SourceFrameGrid& grid);

protected:
    void loadView() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Construction and the view tree.
    void makeParts(std::unique_ptr<LumraConnectionCoordinator> connection, SettingsStore* selectsDefaults);
    void installPartCallbacks();
    void installScopeCallbacks();
    void installPreviewCallbacks();
    void installTimelineCallbacks();
    QWidget* buildToolbarRow();
    QWidget* buildNavigationHeader();
    QWidget* buildResultsArea();
    QWidget* buildTimelineArea();
    QWidget* buildRangeControls();
    void buildFooter();
    void configureButtons();

    // Hand layout.
    void layoutRoot();
    void layoutSearchPanel();
    void layoutFooter();
    void layoutResultsArea();
    void fitStatusLine();
    void applyLayoutSpacing();
    // Whether the view's root is narrower than the connection label needs.
    bool isNarrow() const;

    // Connection lifecycle.
    void connect(bool interactively, bool chooseFolder = false);
    Task<void> connectTask(std::weak_ptr<void> life, std::shared_ptr<LumraConnectionCoordinator> connection,
                           std::function<void(LumraConnectionProgress)> progress, bool interactively, bool chooseFolder,
                           int rev, uint64_t owner);
    // A connect that is no longer current ends its progress, unless a newer
    // connect runs.
    void endStaleConnect(uint64_t owner);
    void checkForLumraAfterReturn();
    void returnedToWindow();
    void refreshActiveWorkspace();
    Task<void> workspaceTask(std::weak_ptr<void> life, std::shared_ptr<const LumraDaemonClient> client);
    void showConnectionIssue(std::exception_ptr error, bool checked = false);
    // Where a failure is shown, and whether it concerns the offered range.
    enum class Shown { InStatus, InPreview };
    enum class RangeImpact { DropsRange, LeavesRange };
    void show(std::exception_ptr error, Shown where = Shown::InStatus, RangeImpact impact = RangeImpact::DropsRange);
    void updateConnectionPresentation();
    void updatePreviewPresentation();
    void recoverPreview();
    void openTrialPage();
    Task<void> trialPageTask(std::weak_ptr<void> life, std::function<void(const std::string&)> openURL,
                             std::string page);
    Task<void> openLumraTask(std::weak_ptr<void> life, std::shared_ptr<LumraConnectionCoordinator> connection);
    void stopObserving();

    // Search road and scope catalog.
    QString trimmedQuery() const;
    // The user's search of the query field's text (other takes of
    // `alternativeTo`, when given), which refreshes repeat from then on.
    void runSearch(std::optional<LumraReferenceSelection> alternativeTo);
    void startSearch(QString text, std::optional<LumraReferenceSelection> alternativeTo);
    // For a search that the window starts by itself (a connect, a new active
    // workspace, a catalog that drops the scope): the search the user asked
    // for last, again; the query typed before the window connected when the
    // user has asked for nothing yet; else nothing, leaving the rows that the
    // user asked for (similar shots, a reviewed moment or handoff).
    void searchAgain();
    // Rows that the user asked for by other means than a text search.
    void askedForOtherRows();
    Task<void> searchTask(std::weak_ptr<void> life, std::optional<LumraReferenceSelection> reference,
                          std::shared_ptr<const LumraDaemonClient> client, LumraSearchScope scope, std::string text,
                          int rev);
    void replaceResults(std::vector<LumraSearchResult> list, bool respectsCut = true);
    void applyCutVisibility();
    // Ends the reads of thumbnail files that neither a row nor the
    // reference clip shows any more.
    void keepThumbnailReadsOfRows();
    // The user changed the scope; the catalog dropped the chosen source
    // folder or collection.
    void searchScopeChanged();
    void searchScopeLost();
    // Ends the reference-frame picker's search; true when the picker is on,
    // where no text search runs.
    bool scopeChangeStopsFrameSearch();
    void refreshSearchScope();
    Task<void> scopeTask(std::weak_ptr<void> life, std::shared_ptr<const LumraDaemonClient> client);
    void reloadTable();
    std::optional<int> selectedRow() const;
    void selectRow(int row);

    // Results table and thumbnails.
    struct ResultThumbnailRequest;
    void connectResultsModel();
    void thumbnailFileRead(const std::string& file);
    const FCPXMLDragPayload* rowDragPayload(int row) const;
    std::vector<int> visibleResultRows() const;
    void updateResultRowHeight();
    static std::shared_ptr<MediaImageGenerator> thumbnailGenerator(std::shared_ptr<MediaAsset> asset);
    Task<void> resultThumbnailTask(std::weak_ptr<void> life, std::vector<ResultThumbnailRequest> requests,
                                   std::shared_ptr<MediaImageGenerator> generator);

    // Selection and range.
    void tableViewSelectionDidChange();
    Task<void> selectionTask(std::weak_ptr<void> life, std::shared_ptr<const LumraDaemonClient> client,
                             LumraSearchResult result, int rev, std::optional<LumraHandoffClip> clip);
    // The selected hit's source and the range a selection starts with.
    struct SelectedRange {
        LumraVideo video;
        FCPXMLDragPayload payload;
        SourceFrameGrid grid;
        double matchStart = 0;
        FrameRange selection;
        FrameRange verified;
    };
    Task<SelectedRange> loadSelection(std::weak_ptr<void> life, std::shared_ptr<const LumraDaemonClient> client,
                                      LumraSearchResult result, int rev, std::optional<LumraHandoffClip> clip);
    static Task<FCPXMLDragPayload> exportRange(LumraVideo video, double start, double end,
                                               std::shared_ptr<const LumraDaemonClient> client);
    // The export of `selection`, which must come back as exactly that range.
    static Task<FCPXMLDragPayload> verifiedExport(LumraVideo video, SourceFrameGrid grid, FrameRange selection,
                                                  std::shared_ptr<const LumraDaemonClient> client);
    FrameRange chooseSelection(const LumraSearchResult& result, const LumraVideo& video, const SourceFrameGrid& grid,
                               const std::optional<LumraHandoffClip>& clip, double start, double end) const;
    void clearSelection();
    void updateRangeFields(FrameRange range, const SourceFrameGrid& grid);
    void refreshRangeStatus();
    void invalidateRange(const QString& status);
    void commitRange();
    Task<void> commitTask(std::weak_ptr<void> life, LumraVideo video, SourceFrameGrid grid, FrameRange selection,
                          std::shared_ptr<const LumraDaemonClient> client, int rev);
    void trim(FrameRange range, int64_t previewFrame);
    void finishTrim();
    void controlTextDidChange();
    void prepareRange();
    void updateRangeThumbnail();
    Task<void> rangeThumbnailTask(std::weak_ptr<void> life, std::shared_ptr<MediaAsset> asset, double time);
    void toggleFitClip();
    void updateFitButton();
    std::optional<LumraSelectsRange> selectsRange() const;

    // ProRes editing copy and reveal actions.
    void prepareCompatibleRange();
    Task<void> compatibleTask(std::weak_ptr<void> life, FCPXMLDragPayload original, LumraVideo video,
                              std::shared_ptr<const LumraDaemonClient> client, int rev);
    // A ProRes editing copy of `original` in the account's media folder.
    Task<FCPXMLDragPayload> editingCopy(FCPXMLDragPayload original, LumraVideo video,
                                        std::shared_ptr<const LumraDaemonClient> client);
    void revealCompatibleRange();
    Task<void> revealTask(std::weak_ptr<void> life, std::function<void(const std::filesystem::path&)> show,
                          std::filesystem::path file);
    void showRangeInFinalCut();
    Task<void> finalCutTask(std::weak_ptr<void> life, FCPXMLDragPayload payload, int rev);

    // Preview playback, which the preview runs for the window.
    void makePreview();
    void previewBecameReady(std::shared_ptr<MediaAsset> asset, const std::string& videoID);

    // Reference clip.
    void clearReference();
    void resetReferenceImageSearch();
    void setReferenceFramePicker(bool on);
    void updateReferenceFrameControls();
    void loadReference(std::string data);
    Task<void> referenceTask(std::weak_ptr<void> life, std::string data,
                             std::shared_ptr<const LumraDaemonClient> client);
    void openReferenceXML();
    Task<void> readReferenceTask(std::weak_ptr<void> life, std::filesystem::path file);
    void presentReference(const LumraReferenceSelection& selection, std::optional<QString> message);
    void findReferenceTake();
    void previewReference(bool choosingFrame = false);
    void openReferenceInLumra();
    Task<void> openReferenceTask(std::weak_ptr<void> life, std::shared_ptr<LumraConnectionCoordinator> connection,
                                 LumraReferenceSelection reference);
    void searchReferenceFrame();
    Task<void> frameSearchTask(std::weak_ptr<void> life, std::shared_ptr<MediaAsset> asset, double seconds,
                               double frameDuration, LumraReferenceSelection reference,
                               std::shared_ptr<const LumraDaemonClient> client, LumraSearchScope scope,
                               QString timeText, int rev);

    // Panels, navigation and status.
    void showSearchPanel();
    void showCutPanel();
    void showSelectsPanel();
    void setStatus(const std::optional<QString>& text);
    void updateFiltersPresentation();
    void updateSearchPlaceholder();

    // Handoff and selects review.
    void refreshHandoffs();
    Task<void> inboxTask(std::weak_ptr<void> life, std::shared_ptr<const LumraDaemonClient> client);
    void reviewHandoff(const LumraHandoffEntry& entry, int index, const std::string& workspaceID);
    Task<void> reviewTask(std::weak_ptr<void> life, std::shared_ptr<const LumraDaemonClient> client,
                          LumraHandoffEntry entry, int index, std::string workspaceID);
    void importHandoff(const LumraHandoffEntry& entry, const std::string& workspaceID);
    Task<void> importTask(std::weak_ptr<void> life, std::shared_ptr<const LumraDaemonClient> client,
                          std::string entryID, std::string workspaceID);
    void reviewSelect(const LumraSelectsItem& item, const std::string& workspace);

    // A callback for a part, a view or a platform feed: `action` (a member
    // function, or a function taking the window first) with the callback's
    // arguments. The callback holds the window weakly: once the window is
    // gone it does nothing and answers an empty value.
    template <class Action>
    auto weakly(Action action) {
        return [self = QPointer<LumraSearchViewController>(this), action](auto&&... arguments) {
            using Result = std::invoke_result_t<const Action&, LumraSearchViewController&, decltype(arguments)...>;
            if (!self) {
                return Result();
            }
            return std::invoke(action, *self, std::forward<decltype(arguments)>(arguments)...);
        };
    }

    // Awaits `call` for a task of the window and gives its value or its
    // failure. The task ends there, quietly (CancellationError), when it is
    // cancelled, or when by the call's end the window is gone or, for a task
    // that captured the generation `rev`, the generation has moved on: what
    // it would apply then belongs to nobody. A task whose first step touches
    // the window starts with checkCancellation(): one cancelled before it
    // first ran may belong to a window that is gone.
    //
    // Static, so that a task whose window is gone can call it: the window is
    // read only once `life` says that it exists.
    template <class T>
    static Task<CallOutcome<T>> awaitWhileCurrent(std::weak_ptr<void> life, Task<T> call,
                                                  std::optional<Generation> generation = std::nullopt);
    // The generation `rev` that a task captured, to compare with the
    // window's own once the window is known to exist.
    Generation generation(int rev) const { return Generation{&m_revision, rev}; }
    // Shows a failure of the connection itself as the connection's state;
    // false, showing nothing, for any other failure.
    bool showIfConnectionIssue(std::exception_ptr failure);

    const TaskSlot& slot(Slot slot) const;
    void spawn(TaskSlot& slot, Task<void> task);
    // Runs `work`, which may wait (for the bus, for an opener to end, which
    // takes as long as the application it started may run), on a thread of
    // its own, so that no worker that others need waits with it; the task
    // waits holding no thread, and `work`'s failure is the task's.
    static Task<void> onItsOwnThread(std::function<void()> work);

    LumraSearchEnvironment& m_environment;
    const std::optional<std::string> m_nibName;
    const std::optional<std::filesystem::path> m_bundle;
    // Tasks and callbacks hold it weakly: expired means the window is gone.
    std::shared_ptr<int> m_life = std::make_shared<int>(0);

    // Panels and parts. Views are owned by the view tree once it is built,
    // by the window until then.
    QPointer<QWidget> m_searchPanel;
    QPointer<ReferenceClipView> m_referencePanel;
    QPointer<LumraWelcomeView> m_welcomePanel;
    QPointer<LumraHandoffView> m_handoffPanel;
    std::unique_ptr<LumraSelectsIntegration> m_selects;
    std::shared_ptr<CutContextIntegration> m_cut;
    // Shared with a running connect, which may outlive a replaced window.
    std::shared_ptr<LumraConnectionCoordinator> m_connection;
    QPointer<SearchScopeView> m_searchScope;
    QPointer<ClipPreviewView> m_playerView;
    QPointer<ClipTimelineView> m_timeline;
    QPointer<RangeDragView> m_dragView;

    // Toolbar, filters row and status line.
    QPointer<QLineEdit> m_query;
    QPointer<LumraChromeButton> m_filtersButton;
    QPointer<LumraChromeButton> m_contextButton;
    QPointer<LumraChromeButton> m_searchTab;
    QPointer<QPushButton> m_handoffButton;
    QPointer<QPushButton> m_referenceButton;
    QPointer<QLabel> m_connectionLabel;
    QPointer<QLabel> m_connectionIcon;
    QPointer<QToolButton> m_connectionOptions;
    QPointer<QLabel> m_filterSummary;
    QPointer<QPushButton> m_clearFilters;
    QPointer<QWidget> m_activeScopeRow;
    QPointer<QLabel> m_status;
    QPointer<QWidget> m_mainStack;
    QPointer<QWidget> m_searchBody;
    QPointer<QFrame> m_navigationDivider;
    QPointer<QWidget> m_navigationHeader;
    QPointer<QWidget> m_footer;
    QPointer<QTableView> m_table;
    SearchResultsModel* m_resultsModel = nullptr;
    // The thumbnail files of the rows and of the reference clip.
    std::unique_ptr<ThumbnailFileReader> m_thumbnailFiles;

    // Range, transfer and reference-frame controls.
    QPointer<QLineEdit> m_startField;
    QPointer<QLineEdit> m_endField;
    QPointer<QWidget> m_rangeControls;
    QPointer<QWidget> m_imageSearchControls;
    QPointer<QWidget> m_copyDetails;
    QPointer<QWidget> m_transfer;
    QPointer<QLabel> m_rangeLabel;
    QPointer<QLabel> m_referenceFrameLabel;
    QPointer<QPushButton> m_imageSearchButton;
    QPointer<QPushButton> m_fitButton;
    QPointer<QPushButton> m_prepareButton;
    QPointer<QPushButton> m_revealButton;
    QPointer<QWidget> m_resultsArea;
    QPointer<QWidget> m_timelineArea;

    // Layout state.
    std::unique_ptr<LayoutConstraint> m_timelineHeight;
    std::unique_ptr<LayoutConstraint> m_footerHeight;
    std::unique_ptr<LayoutConstraint> m_footerBottom;
    std::unique_ptr<LayoutConstraint> m_footerGap;
    std::unique_ptr<LayoutConstraint> m_fullTransferWidth;
    std::unique_ptr<LayoutConstraint> m_transferBesideCopy;
    bool m_compactLayout = false;
    int m_mainStackSpacing = 8;
    int m_spacingAfterDivider = 12;
    int m_searchBodySpacing = 8;
    int m_copyDetailsWidth = 194;
    QBoxLayout* m_mainStackLayout = nullptr;
    QBoxLayout* m_headerLayout = nullptr;
    QBoxLayout* m_searchBodyLayout = nullptr;
    std::unique_ptr<LumraPopover> m_filtersPopover;
    std::unique_ptr<LumraPopover> m_contextPopover;

    // Connection state.
    std::shared_ptr<const LumraDaemonClient> m_client;
    bool m_connectionReady = false;
    std::optional<LumraConnectionProgress> m_connectionProgress;
    LumraConnectionRecovery m_connectionRecovery;
    std::optional<std::chrono::system_clock::time_point> m_lastConnectionCheck;
    std::optional<std::string> m_workspaceID;
    // The window whose activation is watched between appearing and
    // disappearing, and the activation feed's token.
    QPointer<QWidget> m_observedWindow;
    std::optional<ApplicationActivations::Token> m_activationToken;
    // Which connect last started; a stale one ends its progress only while
    // it is still the last.
    uint64_t m_connectOwner = 0;

    // Results and search state.
    std::vector<LumraSearchResult> m_allResults;
    std::vector<LumraSearchResult> m_results;
    bool m_cutAppliesToResults = true;
    bool m_updatingCutResults = false;
    bool m_cutFilteredEmpty = false;
    std::string m_searchText;
    // The text search that the user asked for last; nothing once the rows
    // show something else the user asked for. The query field is only the
    // user's draft until Return, so the searches that the window starts by
    // itself repeat this one rather than search the field.
    struct AskedSearch {
        QString text;  // trimmed
        std::optional<LumraReferenceSelection> alternativeTo;
    };
    std::optional<AskedSearch> m_askedSearch;
    // Whether the user has asked for rows of any kind since the window was made.
    bool m_askedForRows = false;
    std::map<int, QImage> m_resultThumbnails;
    std::map<std::string, LumraHandoffClip> m_receivedClips;
    std::optional<std::string> m_receivedTitle;
    std::optional<LumraSelectsItem> m_reviewedSelect;
    std::optional<LumraReferenceSelection> m_reference;
    bool m_choosingReferenceFrame = false;
    std::optional<QString> m_imageResultsStatus;

    // Selection, range and preview state.
    std::optional<LumraVideo> m_selectedVideo;
    std::optional<SourceFrameGrid> m_frameGrid;
    std::optional<FCPXMLDragPayload> m_verifiedOriginal;
    std::optional<bool> m_canTransferOriginal;
    std::optional<QString> m_compatibleError;
    bool m_trimming = false;
    int64_t m_previewFrame = 0;
    bool m_previewReady = false;
    std::optional<QString> m_previewMessage;
    // The asset the preview plays, for the range thumbnail.
    std::shared_ptr<MediaAsset> m_previewAsset;

    // The task slots but the preview's, and the generation counter.
    TaskSlot m_work;
    TaskSlot m_rangeWork;
    TaskSlot m_resultThumbnailWork;
    TaskSlot m_rangeThumbnailWork;
    TaskSlot m_compatibleWork;
    TaskSlot m_finalCutWork;
    TaskSlot m_imageSearchWork;
    TaskSlot m_referenceWork;
    TaskSlot m_handoffWork;
    TaskSlot m_workspaceWork;
    TaskSlot m_scopeWork;
    int m_revision = 0;

    // Shares the window's state, and goes before it; it holds the preview's
    // own task slot.
    std::unique_ptr<SearchWindowPreview> m_preview;
};

template <class T>
Task<CallOutcome<T>> LumraSearchViewController::awaitWhileCurrent(std::weak_ptr<void> life, Task<T> call,
                                                                  std::optional<Generation> generation) {
    const CancellationToken token = (co_await currentContext()).token;
    CallOutcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(call);
        } else {
            outcome.value.emplace(co_await std::move(call));
        }
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    // The window is looked at only once it is known to exist.
    if (life.expired() || token.isCancelled() || (generation && *generation->counter != generation->captured)) {
        throw CancellationError();
    }
    co_return outcome;
}

} // namespace lumra
