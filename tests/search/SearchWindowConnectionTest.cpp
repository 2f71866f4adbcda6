#include "SearchWindowFixture.h"

#include "RangeExport.h"

#include "HeldOpener.h"
#include "HeldPool.h"
#include "RevealablePayload.h"
#include "apps/DesktopOpenError.h"
#include "apps/DesktopOpener.h"
#include "chrome/LumraChromeButton.h"
#include "documents/ReferenceClipView.h"
#include "handoff/LumraHandoffView.h"
#include "ranges/ClipPreviewView.h"
#include "ranges/FCPXMLDragPayload.h"
#include "ranges/RangeDragView.h"
#include "service/LumraConnection.h"
#include "service/LumraConnectionProgress.h"
#include "service/LumraDaemonClient.h"
#include "welcome/LumraWelcomeView.h"
#include "HangBound.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

#include <chrono>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

class SearchWindowConnectionTest : public SearchWindowFixture {
protected:
    QString previewText() { return child<ClipPreviewView>("playerView")->findChild<QLabel*>("message")->text(); }
    QString statusText() { return child<QLabel>("status")->text(); }
    QString connectionTitle() { return child<QLabel>("connectionLabel")->text(); }

    void searchFor(const char* text) {
        child<QLineEdit>("query")->setText(QString::fromLatin1(text));
        window->search();
        ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::Work); }));
    }

    void selectRow(int row) {
        QTableView* table = child<QTableView>("table");
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // The connection of a port where nothing listens, with a token there, so
    // that the check fails as an unreachable service.
    void pointAtClosedPort() {
        const uint16_t closed = 1;
        const fs::path token = LumraConnection(service.dataDirectory(), closed).tokenFile();
        fs::create_directories(token.parent_path());
        std::ofstream(token) << std::string(64, 'a') << "\n";
        variables["LUMRA_NLE_DAEMON_PORT"] = std::to_string(closed);
    }

    QAction* menuItem(const char* name) {
        return child<QToolButton>("connectionOptions")->menu()->findChild<QAction*>(QString::fromLatin1(name));
    }

    // The window without a library service, on its welcome panel.
    LumraWelcomeView* showWelcome() {
        useInstalledProfileWithoutService();
        show();
        EXPECT_TRUE(settle());
        auto* welcome = child<LumraWelcomeView>("welcomePanel");
        EXPECT_FALSE(welcome->isHidden());
        return welcome;
    }

    size_t workspaceChecks() { return library.callCount("app.get_active_workspace"); }
    size_t inboxLoads() { return library.callCount("export.list_final_cut_handoffs"); }

    // A verified range as the drag view offers it.
    static FCPXMLDragPayload payload() {
        return testing::verifiedPayload(standin::RangeExport().xml(), "video-1", "/media/clips/interview.mov");
    }
};

// A connect clears what the window shows and reports its first step before
// the coordinator answers; with a row selected it still completes (the
// selection's reset moves the generation before the connect captures it).
TEST_F(SearchWindowConnectionTest, ConnectResetsThePanelAndCompletesWithARowSelected) {
    showConnected();
    searchFor("harbour");
    ASSERT_FALSE(window->results().empty());
    selectRow(0);
    service.setResponseDelay(std::chrono::milliseconds(300));
    chooser.answer = [&](const auto&) { return std::optional(service.dataDirectory()); };

    menuItem("chooseLumraFolderItem")->trigger();
    EXPECT_TRUE(window->isConnecting());
    EXPECT_FALSE(window->connectionReady());
    EXPECT_TRUE(window->results().empty());
    EXPECT_TRUE(window->resultThumbnails().empty());
    EXPECT_EQ(child<QTableView>("table")->model()->rowCount(), 0);
    EXPECT_EQ(connectionTitle(), QStringLiteral("Checking Lumra…"));
    EXPECT_EQ(child<QLabel>("connectionIcon")->toolTip(), QStringLiteral("Checking Lumra…"));
    EXPECT_EQ(previewText(), QStringLiteral("Checking Lumra…"));
    EXPECT_FALSE(child<QToolButton>("connectionOptions")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("handoffButton")->isEnabled());
    EXPECT_TRUE(child<QLabel>("status")->isHidden());

    ASSERT_TRUE(pumpUntil([&] { return !window->isConnecting(); }));
    EXPECT_TRUE(window->connectionReady());
    EXPECT_EQ(chooser.requests.size(), 1u);
    EXPECT_TRUE(child<QPushButton>("handoffButton")->isEnabled());
    EXPECT_EQ(child<QLabel>("connectionIcon")->toolTip(), QStringLiteral("Lumra connected"));
    // The query still holds text, so the search runs again.
    ASSERT_TRUE(pumpUntil([&] { return !window->results().empty(); }));
}

TEST_F(SearchWindowConnectionTest, OnlyAQueryWithTextIsSearchedAfterConnecting) {
    struct Case {
        const char* query;
        size_t searches;
    };
    for (const Case& c : {Case{"", 0}, Case{"   \n", 0}, Case{"  harbour ", 1}}) {
        SCOPED_TRACE(c.query);
        library.clearCalls();
        window = makeWindow();
        window->view();
        child<QLineEdit>("query")->setText(QString::fromLatin1(c.query));
        showConnected();
        ASSERT_TRUE(settle());
        EXPECT_EQ(library.callCount("search.search_videos"), c.searches);
        if (c.searches > 0) {
            EXPECT_EQ(window->searchText(), "harbour");
        }
    }
}

TEST_F(SearchWindowConnectionTest, OnlyAConnectTheUserStartedShowsWhenItWasChecked) {
    pointAtClosedPort();
    show();
    ASSERT_TRUE(settle());
    EXPECT_FALSE(window->connectionReady());
    EXPECT_FALSE(window->lastConnectionCheck());
    EXPECT_EQ(window->connectionRecovery().title, "Lumra profile offline");
    EXPECT_EQ(connectionTitle(), QStringLiteral("Lumra profile offline"));
    EXPECT_EQ(previewText(), QStringLiteral("Open the Lumra instance for this profile, then check the connection."));
    EXPECT_EQ(child<ClipPreviewView>("playerView")->findChild<QPushButton*>("recovery")->text(),
              QStringLiteral("Check connection"));
    EXPECT_FALSE(child<QPushButton>("handoffButton")->isEnabled());
    EXPECT_TRUE(child<QToolButton>("connectionOptions")->isEnabled());

    // The preview's recovery button starts a connect as the user's.
    child<ClipPreviewView>("playerView")->recover();
    EXPECT_TRUE(window->isConnecting());
    ASSERT_TRUE(settle());
    ASSERT_TRUE(window->lastConnectionCheck());
    const QStringList lines = previewText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("Open the Lumra instance for this profile, then check the connection."));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Last checked at "))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QRegularExpression(QStringLiteral("\\d:\\d\\d:\\d\\d")))) << lines[1].toStdString();
}

TEST_F(SearchWindowConnectionTest, ARecoveryWithAPortShowsThePortInItsDetail) {
    service.setFault(standin::FakeLibraryService::Fault::Status401);
    show();
    ASSERT_TRUE(settle());
    EXPECT_EQ(connectionTitle(), QStringLiteral("Connection refused"));
    EXPECT_EQ(previewText(), QStringLiteral("The service on port %1 refused this library. Check which Lumra instance "
                                            "uses that port, then retry.")
                                 .arg(service.port()));
}

// A service that takes the health check and never answers: the first,
// silent connect ends as an unavailable service once the check's 2 s have
// passed on the service's clock (which the window is given), and not before,
// however long the machine takes; the user's check then connects.
TEST_F(SearchWindowConnectionTest, AHealthCheckWithoutAnAnswerFailsTheConnectOnceItsTimeHasPassed) {
    service.setFault(standin::FakeLibraryService::Fault::NoAnswer);
    show();
    ASSERT_TRUE(pumpUntil([&] { return service.requestCount() > 0; }));
    serviceClock->skip(LumraDaemonClient::kHealthTimeout - 0.1);
    // Longer than the check's 2 s in real time, and than the client looks
    // away from its clock.
    pumpFor(std::chrono::milliseconds(2500));
    EXPECT_TRUE(window->isConnecting()) << "gave up early";
    serviceClock->skip(0.1);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(window->connectionReady());
    EXPECT_EQ(window->connectionRecovery().title, "Lumra profile offline");

    service.setFault(standin::FakeLibraryService::Fault::None);
    child<ClipPreviewView>("playerView")->recover();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(window->connectionReady());
}

TEST_F(SearchWindowConnectionTest, ASecondConnectWhileOneRunsChangesNothing) {
    service.setResponseDelay(std::chrono::milliseconds(400));
    show();
    ASSERT_TRUE(window->isConnecting());
    const int revision = window->revision();
    window->search();
    child<LumraWelcomeView>("welcomePanel")->onRetry();
    child<ClipPreviewView>("playerView")->recover();
    EXPECT_EQ(window->revision(), revision);
    EXPECT_TRUE(chooser.requests.empty());
    ASSERT_TRUE(settle());
    EXPECT_TRUE(window->connectionReady());
    EXPECT_EQ(window->revision(), revision);
}

TEST_F(SearchWindowConnectionTest, AppearingStartsAConnectOnlyWhenNoneRanOrTheLastFailed) {
    window = makeWindow();
    window->view();
    EXPECT_EQ(window->revision(), 1);
    show();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(window->connectionReady());
    EXPECT_EQ(window->revision(), 1);

    // After a failed connect, the next appearance tries again, silently.
    window.reset();
    pointAtClosedPort();
    show();
    ASSERT_TRUE(settle());
    ASSERT_FALSE(window->connectionReady());
    const int failed = window->revision();
    window->view()->hide();
    window->view()->show();
    EXPECT_TRUE(window->isConnecting());
    EXPECT_EQ(window->revision(), failed + 2); // the disappearance, then the connect
    ASSERT_TRUE(settle());
    EXPECT_FALSE(window->lastConnectionCheck());
}

TEST_F(SearchWindowConnectionTest, DisappearingDuringAConnectDropsItsOutcome) {
    service.setResponseDelay(std::chrono::milliseconds(300));
    show();
    ASSERT_TRUE(window->isConnecting());
    window->view()->hide();
    EXPECT_FALSE(window->isConnecting());
    EXPECT_FALSE(window->connectionReady());
    // The previous recovery's title, not a step.
    EXPECT_EQ(connectionTitle(), QStringLiteral("Lumra profile offline"));
    pumpFor(std::chrono::milliseconds(600));
    EXPECT_FALSE(window->connectionReady());
    EXPECT_EQ(window->client(), nullptr);
    EXPECT_EQ(workspaceChecks(), 0u);
    EXPECT_EQ(connectionTitle(), QStringLiteral("Lumra profile offline"));

    window->view()->show();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(window->connectionReady());
}

TEST_F(SearchWindowConnectionTest, DisappearingResetsTheWindowAndKeepsWhatItLearnt) {
    showConnected();
    searchFor("harbour");
    const size_t shown = window->results().size();
    ASSERT_GT(shown, 0u);
    selectRow(0);
    window->showReferencePanel();
    const auto client = window->client();
    const int revision = window->revision();

    window->view()->hide();
    // The disappearance, then the table's selection going.
    EXPECT_EQ(window->revision(), revision + 2);
    EXPECT_FALSE(window->connectionReady());
    EXPECT_FALSE(window->isConnecting());
    for (const Slot slot : {Slot::HandoffWork, Slot::WorkspaceWork, Slot::ScopeWork}) {
        EXPECT_FALSE(window->holds(slot));
    }
    EXPECT_FALSE(child<QWidget>("searchPanel")->isHidden());
    EXPECT_TRUE(child<QWidget>("referencePanel")->isHidden());
    EXPECT_TRUE(child<QTableView>("table")->selectionModel()->selectedRows().isEmpty());
    EXPECT_EQ(window->results().size(), shown);
    EXPECT_EQ(window->client(), client);
    EXPECT_EQ(window->workspaceID(), std::optional<std::string>(kWorkspace));
    // Activations are no longer watched.
    const size_t checks = workspaceChecks();
    activations.post(ApplicationActivations::Application{"com.apple.FinalCut"});
    EXPECT_EQ(activations.observerCount(), 0u);
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(workspaceChecks(), checks);
}

TEST_F(SearchWindowConnectionTest, OnlyFinalCutAndTheContainerBringTheWindowBack) {
    showConnected();
    struct Case {
        std::optional<ApplicationActivations::Application> application;
        bool returns;
    };
    const Case cases[] = {
        {std::nullopt, false},
        {ApplicationActivations::Application{std::nullopt}, false},
        {ApplicationActivations::Application{"com.example.Other"}, false},
        {ApplicationActivations::Application{"com.apple.FinalCut"}, true},
        {ApplicationActivations::Application{"com.apple.FinalCutApp"}, true},
        {ApplicationActivations::Application{"com.lumra.FinalCut.test"}, true},
    };
    // What one return to the window reads: the workspace, and through the
    // catalog and the selects list the workspace again.
    const size_t start = workspaceChecks();
    window->windowBecameKey();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::ScopeWork); }));
    const size_t perReturn = workspaceChecks() - start;
    ASSERT_GT(perReturn, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.application ? c.application->bundleIdentifier.value_or("(no identifier)") : "(no application)");
        const size_t before = workspaceChecks();
        activations.post(c.application);
        ASSERT_TRUE(settle());
        EXPECT_EQ(workspaceChecks() - before, c.returns ? perReturn : 0u);
    }

    // The container becoming active and its window key at once: one check,
    // one inbox load.
    window->showHandoffPanel();
    ASSERT_TRUE(settle());
    const size_t checks = workspaceChecks();
    const size_t loads = inboxLoads();
    activations.post(ApplicationActivations::Application{"com.lumra.FinalCut.test"});
    window->windowBecameKey();
    ASSERT_TRUE(settle());
    EXPECT_EQ(workspaceChecks(), checks + perReturn);
    EXPECT_EQ(inboxLoads(), loads + 1);
}

TEST_F(SearchWindowConnectionTest, AnUnchangedWorkspaceOnlyRefreshesAChangedOneResetsTheWindow) {
    standin::FakeVideo other;
    other.id = "video-9";
    other.filePath = "/media/other/harbour-night.mov";
    other.duration = 10.0;
    other.mediaType = "video";
    other.sourceId = "source-9";
    other.media = standin::FakeMediaFacts{.frameCount = 250};
    library.addWorkspace("workspace-2");
    library.addVideo("workspace-2", other);

    showConnected();
    searchFor("harbour");
    selectRow(1);
    // The scope catalog is the workspace's sources, folders and collections.
    const std::vector<std::string> catalogMethods{"db.get_sources", "db.get_library_drilldown", "db.get_collections"};
    const auto catalogCalls = [&] {
        std::vector<size_t> counts;
        for (const std::string& method : catalogMethods) {
            counts.push_back(library.callCount(method));
        }
        return counts;
    };
    const std::vector<size_t> catalogs = catalogCalls();
    const int revision = window->revision();

    // The same workspace: only the catalog is asked again.
    window->windowBecameKey();
    ASSERT_TRUE(settle());
    EXPECT_EQ(window->revision(), revision);
    EXPECT_EQ(child<QTableView>("table")->selectionModel()->selectedRows().value(0).row(), 1);
    std::vector<size_t> once = catalogs;
    for (size_t& count : once) {
        ++count;
    }
    EXPECT_EQ(catalogCalls(), once);

    library.setActiveWorkspace("workspace-2");
    const size_t searches = library.callCount("search.search_videos");
    window->windowBecameKey();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::Work); }));
    EXPECT_EQ(window->workspaceID(), std::optional<std::string>("workspace-2"));
    EXPECT_GT(window->revision(), revision);
    EXPECT_EQ(library.callCount("search.search_videos"), searches + 1);
    ASSERT_EQ(window->results().size(), 1u);
    EXPECT_EQ(window->results()[0].videoId, "video-9");
    EXPECT_TRUE(child<QTableView>("table")->selectionModel()->selectedRows().isEmpty());
}

TEST_F(SearchWindowConnectionTest, AWorkspaceChangeLeavesTheReferencePanelAndReloadsAShownInbox) {
    library.addWorkspace("workspace-2");
    showConnected();
    child<QLineEdit>("query")->setText(QStringLiteral("harbour"));

    window->showReferencePanel();
    library.setActiveWorkspace("workspace-2");
    window->windowBecameKey();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(child<QWidget>("referencePanel")->isHidden());
    EXPECT_FALSE(child<QWidget>("searchPanel")->isHidden());

    window->showHandoffPanel();
    ASSERT_TRUE(settle());
    const size_t loads = inboxLoads();
    const size_t searches = library.callCount("search.search_videos");
    library.setActiveWorkspace(kWorkspace);
    // The return from Final Cut Pro loads the inbox itself; the workspace's
    // answer waits until that load has ended, so that the change, seen
    // afterwards, must load it again.
    library.updateFaults([](standin::FakeLibraryMethods::Faults& faults) {
        faults.held.insert("app.get_active_workspace");
    });
    activations.post(ApplicationActivations::Application{"com.apple.FinalCutApp"});
    ASSERT_TRUE(pumpUntil([&] { return inboxLoads() == loads + 1 && !window->isRunning(Slot::HandoffWork); }));
    ASSERT_EQ(window->workspaceID(), std::optional<std::string>("workspace-2"));
    library.updateFaults([](standin::FakeLibraryMethods::Faults& faults) { faults.held.clear(); });
    ASSERT_TRUE(pumpUntil([&] { return window->workspaceID() == std::optional<std::string>(kWorkspace); }));
    ASSERT_TRUE(settle());
    // One load for the return itself, one for the change.
    EXPECT_EQ(inboxLoads(), loads + 2);
    EXPECT_EQ(library.callCount("search.search_videos"), searches);
}

TEST_F(SearchWindowConnectionTest, TheWelcomePanelShowsOnlyWhileLumraCanBeInstalled) {
    useInstalledProfileWithoutService();
    show();
    ASSERT_TRUE(settle());
    EXPECT_EQ(window->connectionRecovery().action, LumraConnectionRecovery::Action::Install);
    auto* welcome = child<LumraWelcomeView>("welcomePanel");
    EXPECT_FALSE(welcome->isHidden());
    EXPECT_TRUE(child<QWidget>("searchPanel")->isHidden());
    // The search tab cannot bring the search panel back over it.
    window->returnToSearch();
    EXPECT_TRUE(child<QWidget>("searchPanel")->isHidden());

    // While the user retries from it, it stays with its retry button off.
    welcome->onRetry();
    EXPECT_TRUE(window->isConnecting());
    EXPECT_FALSE(welcome->isHidden());
    EXPECT_FALSE(welcome->findChild<QPushButton*>("retry")->isEnabled());
    ASSERT_TRUE(settle());
    EXPECT_TRUE(welcome->findChild<QPushButton*>("retry")->isEnabled());

    // Coming back while Lumra is still missing starts nothing.
    const int revision = window->revision();
    window->windowBecameKey();
    EXPECT_FALSE(window->isConnecting());
    EXPECT_EQ(window->revision(), revision);

    // Once it is installed, coming back checks again; closed, it offers to
    // open it instead, and the welcome panel goes.
    installLumraApp();
    window->windowBecameKey();
    EXPECT_TRUE(window->isConnecting());
    ASSERT_TRUE(settle());
    EXPECT_EQ(window->connectionRecovery().action, LumraConnectionRecovery::Action::Open);
    EXPECT_EQ(connectionTitle(), QStringLiteral("Lumra is closed"));
    EXPECT_TRUE(welcome->isHidden());
    EXPECT_FALSE(child<QWidget>("searchPanel")->isHidden());
}

// Opened from the panel, the Lumra application takes its port at once but
// prepares its library before it answers, while its data folder still holds
// the token of its previous run. Checks made meanwhile are refused and
// retried, never kept waiting and then answered under the old token.
TEST_F(SearchWindowConnectionTest, OpeningAStoppedLumraConnectsOnceItHasPreparedItsLibrary) {
    useInstalledProfileWithoutService();
    installLumraApp();
    const fs::path tokenFile = LumraConnection(defaultDataFolder, defaultPort).tokenFile();
    std::mutex openedMutex;
    std::unique_ptr<standin::FakeLibraryService> opened;
    workspace.onOpen = [&](const FakeWorkspace::OpenCall&) {
        auto starting = std::make_unique<standin::FakeLibraryService>(
            standin::FakeLibraryService::Options{.port = defaultPort,
                                                 .dataDirectory = defaultDataFolder,
                                                 .start = standin::FakeLibraryService::Start::WhenStarted});
        const std::lock_guard lock(openedMutex);
        opened = std::move(starting);
    };
    show();
    ASSERT_TRUE(settle());
    ASSERT_EQ(window->connectionRecovery().action, LumraConnectionRecovery::Action::Open);

    std::vector<QString> shown;
    const auto watch = [&] {
        for (const QString& text : {connectionTitle(), statusText(), previewText()}) {
            if (!text.isEmpty() && (shown.empty() || shown.back() != text)) {
                shown.push_back(text);
            }
        }
    };
    child<ClipPreviewView>("playerView")->recover();
    ASSERT_TRUE(pumpUntil([&] {
        watch();
        return window->connectionProgress() == LumraConnectionProgress::Waiting;
    }));
    // The readiness checks run while it prepares: the first at once, then
    // every half second.
    pumpUntil(
        [&] {
            watch();
            return false;
        },
        std::chrono::milliseconds(1300));
    ASSERT_TRUE(window->isConnecting());
    standin::FakeLibraryMethods openedLibrary;
    {
        const std::lock_guard lock(openedMutex);
        ASSERT_TRUE(opened);
        openedLibrary.install(*opened);
        openedLibrary.addWorkspace(kWorkspace);
        opened->start();
        ASSERT_EQ(readFile(tokenFile), opened->token() + "\n");
    }
    ASSERT_TRUE(pumpUntil([&] {
        watch();
        return !window->isConnecting();
    }));
    EXPECT_TRUE(window->connectionReady()) << window->connectionRecovery().detail;
    for (const QString& text : shown) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(text.contains(QStringLiteral("refused")));
    }
    window.reset();
    const std::lock_guard lock(openedMutex);
    opened.reset();
}

TEST_F(SearchWindowConnectionTest, OnlyFailuresAboutTheRangeDropIt) {
    showConnected();
    auto* drag = child<RangeDragView>("dragView");
    drag->setPayload(payload());

    // Opening Lumra fails (no application serves this connection): the status
    // says so and the range can still be dragged.
    window->openLumra();
    ASSERT_TRUE(pumpUntil([&] { return !statusText().isEmpty(); }));
    EXPECT_EQ(statusText(), QStringLiteral("Open the Lumra app for this connection, then reconnect."));
    EXPECT_TRUE(drag->payload().has_value());
    EXPECT_TRUE(window->connectionReady());

    // A failed search drops it.
    library.updateFaults([](standin::FakeLibraryMethods::Faults& faults) {
        faults.failures["search.search_videos"] = "The search index is being rebuilt.";
    });
    drag->setPayload(payload());
    searchFor("harbour");
    EXPECT_EQ(statusText(), QStringLiteral("The search index is being rebuilt."));
    EXPECT_FALSE(drag->payload().has_value());
}

TEST_F(SearchWindowConnectionTest, OpeningLumraEndsQuietlyWhenTheWindowIsClosedBeforeItStarts) {
    showConnected();
    std::vector<std::exception_ptr> escaped;
    runtime.onUnhandledError = [&](std::exception_ptr error) { escaped.push_back(error); };
    // The task's first run comes only after the window is gone.
    window->openLumra();
    window.reset();
    ASSERT_TRUE(pumpUntil([&] { return runtime.unfinishedTasks() == 0; }));
    EXPECT_TRUE(escaped.empty());
}

TEST_F(SearchWindowConnectionTest, AClientKeptFromBeforeAFailureIsNotAsked) {
    showConnected();
    window->showHandoffPanel();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(pumpUntil([&] { return inboxLoads() > 0; }));

    // A connection failure of a search: the window is no longer connected
    // but keeps the client.
    service.setFault(standin::FakeLibraryService::Fault::Status401);
    searchFor("harbour");
    ASSERT_FALSE(window->connectionReady());
    ASSERT_NE(window->client(), nullptr);
    EXPECT_EQ(connectionTitle(), QStringLiteral("Connection refused"));
    service.setFault(standin::FakeLibraryService::Fault::None);

    const size_t loads = inboxLoads();
    const size_t imports = library.callCount("export.open_final_cut_sequence");
    auto* handoff = child<LumraHandoffView>("handoffPanel");
    LumraHandoffEntry entry;
    entry.id = "handoff-1";
    handoff->onRefresh();
    handoff->onReview(entry, 0, kWorkspace);
    handoff->onImport(entry, kWorkspace);
    window->windowBecameKey();
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(inboxLoads(), loads);
    EXPECT_EQ(library.callCount("export.open_final_cut_sequence"), imports);
    EXPECT_FALSE(window->holds(Slot::HandoffWork) && window->isRunning(Slot::HandoffWork));
}

// The page follows the bundle's localisation that the user's languages pick,
// as the platform picks it; only the bundle's own "fr" opens the French page.
TEST_F(SearchWindowConnectionTest, TheTrialPageFollowsTheFirstPreferredLocalisation) {
    const std::string french = "https://lumra.example/fr/trial";
    const std::string standard = "https://lumra.example/trial";
    struct Case {
        std::vector<std::string> bundle;
        std::vector<std::string> languages;
        std::string page;
    };
    const std::vector<std::string> englishAndFrench{"en", "fr"};
    const Case cases[] = {
        {englishAndFrench, {"fr-FR"}, french},
        {englishAndFrench, {"fr_CA"}, french},
        {englishAndFrench, {"fr"}, french},
        {englishAndFrench, {"fr_FR.UTF-8"}, french},
        {englishAndFrench, {"en-FR", "fr"}, standard},  // English comes first, in France
        {englishAndFrench, {"de"}, standard},
        {englishAndFrench, {"de", "fr-BE"}, french},  // the first language the bundle has
        {englishAndFrench, {}, standard},
        // A bundle localised for Canada alone: French users get its regional
        // French, which opens the default page.
        {{"en", "fr-CA"}, {"fr-CA"}, standard},
        {{"en", "fr-CA"}, {"fr-FR"}, standard},
        {{"en", "fr", "fr-CA"}, {"fr-CA"}, standard},
        {{"en", "fr", "fr-CA"}, {"fr-FR"}, french},
    };
    window = makeWindow();
    window->view();
    // The page opens on a worker: the opener may wait.
    const auto openTrial = [&] {
        child<LumraWelcomeView>("welcomePanel")->onTrial();
        EXPECT_TRUE(pumpUntil([&] { return runtime.unfinishedTasks() == 0; }));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bundle) + " " + ::testing::PrintToString(c.languages));
        environment->localizations.available = c.bundle;
        languages = c.languages;
        openedURLs.clear();
        openTrial();
        EXPECT_EQ(openedURLs, std::vector<std::string>{c.page});
    }
    // An address that forms no URL opens nothing.
    openedURLs.clear();
    languages = {"en"};
    environment->search.trialPage = "::not a page";
    openTrial();
    EXPECT_TRUE(openedURLs.empty());
}

// A machine on which nothing opens web pages: the welcome panel says so and
// gives the address, and the next press that opens the page takes it away.
TEST_F(SearchWindowConnectionTest, ATrialPageThatNothingOpensIsNamedInTheWelcomePanel) {
    auto* welcome = showWelcome();
    auto* notice = welcome->findChild<QLabel*>("notice");
    EXPECT_TRUE(notice->isHidden());

    std::thread::id openedOn;
    bool opens = false;
    environment->openURL = [&](const std::string& url) {
        openedOn = std::this_thread::get_id();
        if (!opens) {
            throw DesktopOpenError("xdg-open could not open \"" + url + "\" (status 3)");
        }
    };
    welcome->findChild<QPushButton*>("trial")->click();
    ASSERT_TRUE(pumpUntil([&] { return !notice->isHidden(); }));
    EXPECT_NE(openedOn, std::this_thread::get_id());
    EXPECT_EQ(notice->text(),
              QStringLiteral("No application could open the page. Visit https://lumra.example/trial to try Lumra."));
    EXPECT_GT(notice->height(), 0);

    opens = true;
    welcome->findChild<QPushButton*>("trial")->click();
    EXPECT_TRUE(notice->isHidden());
    ASSERT_TRUE(pumpUntil([&] { return runtime.unfinishedTasks() == 0; }));
    EXPECT_TRUE(notice->isHidden());
}

// The desktop's opener for real, in a process of its own that answers only
// when the test lets it: the window goes on meanwhile, and the answer counts
// however late it comes. Its wait takes none of the workers that the
// window's other work needs, which are all busy here.
TEST_F(SearchWindowConnectionTest, TheTrialPageCountsAsOpenedOnlyWhenTheOpenerSaysSo) {
    auto* welcome = showWelcome();
    auto* notice = welcome->findChild<QLabel*>("notice");
    HeldOpener opener(scratch.path());
    environment->openURL = [program = opener.program().string()](const std::string& url) {
        DesktopOpener::open(url, DesktopOpener::Options{.program = program});
    };
    const HeldPool busy(runtime, 16);
    ASSERT_EQ(busy.held(), 16u);

    // Nothing on the machine opens web pages: "no method available".
    welcome->findChild<QPushButton*>("trial")->click();
    ASSERT_TRUE(pumpUntil([&] { return opener.arguments().has_value(); }));
    EXPECT_EQ(opener.arguments(), "https://lumra.example/trial\n");
    EXPECT_TRUE(notice->isHidden());
    opener.release(3);
    ASSERT_TRUE(pumpUntil([&] { return !notice->isHidden(); }));
    EXPECT_EQ(notice->text(),
              QStringLiteral("No application could open the page. Visit https://lumra.example/trial to try Lumra."));

    // A browser took it.
    welcome->findChild<QPushButton*>("trial")->click();
    EXPECT_TRUE(notice->isHidden());
    ASSERT_TRUE(pumpUntil([&] { return opener.arguments().has_value(); }));
    opener.release(0);
    ASSERT_TRUE(pumpUntil([&] { return runtime.unfinishedTasks() == 0; }));
    EXPECT_TRUE(notice->isHidden());
}

} // namespace
} // namespace lumra::testing
