/*
 * Drives CutContextIntegration end to end inside a plain window that holds its button and panel.
 * The tests check that drops, sheet choices, checkbox clicks and popover actions reach the shared
 * CutContextCoordinator and show up the same way in the button, the popover's controls and the
 * panel. The fixture records onShow and onBack in events and counts onChange in changes. It finds
 * popover and panel children by object name, so those names are part of what these tests pin down.
 * Loads and usage checks run through a TaskRuntime on the Qt main executor, so tests call settle()
 * before asserting a final state. TearDown releases the integration and waits for the model to
 * expire.
 */
#include "documents/CutContextIntegration.h"

#include "DocumentViewTestSupport.h"
#include "FakeLibraryMethods.h"
#include "FakeLibraryService.h"
#include "ScratchFolder.h"
#include "chrome/LumraChromeButton.h"
#include "chrome/LumraPopover.h"
#include "documents/CutContextCoordinator.h"
#include "documents/CutContextView.h"
#include "documents/DocumentChooser.h"
#include "service/LumraConnection.h"
#include "service/LumraDaemonClient.h"
#include "service/LumraSearchResult.h"
#include "tasks/QtMainExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"
#include "HangBound.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace lumra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::drop;
using testing::pasteboard;
using testing::projectXML;

// Expected as the button tooltip, the button's accessible name and the popover summary whenever no
// snapshot is attached.
const QString kNoProject = "Add a project to check usage. Search still covers your whole library.";
// Tooltip of the popover's hide checkbox when no usage check is running; a running check replaces
// it with a checking text.
const QString kVerifiedOnly = "Only verified used moments are hidden. Unverified moments stay visible.";
// Refresh tooltip expected once the snapshot came from a file on disk rather than from dropped
// bytes.
const QString kReExport = "Re-export from Final Cut to this file, then refresh the project.";
// Pasteboard type under which drops carry project XML; the view tests show it is chosen over the
// unversioned type.
const QString kVersioned = "com.apple.finalcutpro.xml.v1-11";

// Summary expected in the popover label, the button tooltip and its accessible name once a
// snapshot is loaded, e.g. summaryOf("Rough cut") gives "Project snapshot: Rough cut. Open context
// and refresh options."
QString summaryOf(const char* name) {
    return QString("Project snapshot: %1. Open context and refresh options.").arg(name);
}

// Keeps every sheet it is asked for; the test answers them.
class FakeDocumentChooser : public DocumentChooser {
public:
    // One recorded request: the window it was raised over, what was asked for, and the callback
    // the test calls to finish it with a path or std::nullopt.
    struct Sheet {
        QWidget* window;
        Request request;
        Completion completion;
    };

    // Never finishes a sheet itself, so each test decides when and how a sheet ends, including
    // after the requester is gone.
    void begin(QWidget& window, const Request& request, Completion completion) override {
        sheets.push_back(Sheet{&window, request, std::move(completion)});
    }

    std::vector<Sheet> sheets;
};

// A window that holds the button and the panel, as the search window does.
class CutContextIntegrationTest : public ::testing::Test {
protected:
    // Wires the integration to the fake chooser and records its callbacks; loadingWhenShown
    // captures the model at the moment of show, so a test can check that a refresh starts only
    // after the panel appears.
    void SetUp() override {
        integration = CutContextIntegration::create(runtime, chooser);
        integration->onShow = [this] {
            events.push_back("show");
            loadingWhenShown = integration->model()->isLoading();
        };
        integration->onBack = [this] { events.push_back("back"); };
        integration->onChange = [this] { ++changes; };
        // The layout reparents the button and panel into the test window, which is what keeps them
        // alive in CallbacksHoldTheIntegrationWeakly.
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(integration->button(), 0, Qt::AlignLeft);
        layout->addWidget(integration->panel(), 1);
        window.resize(560, 520);
        window.show();
        // A shown window is needed, because the integration raises no sheet over a hidden one, as
        // NoSheetWithoutAShownWindow checks.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testing::kHangBoundMilliseconds));
        // The popover's controls live in the popover's own window, not in the test window, so they
        // are looked up there.
        QWidget* content = integration->popover().window();
        hideUsed = content->findChild<QCheckBox*>("hideUsed");
        refresh = content->findChild<QPushButton*>("refresh");
        manage = content->findChild<QPushButton*>("manage");
        summary = content->findChild<QLabel*>("summary");
        panelHide = integration->panel()->findChild<QCheckBox*>("hide");
        // Setup fails if any object name no longer matches, so later tests never dereference a
        // null control.
        ASSERT_TRUE(hideUsed && refresh && manage && summary && panelHide);
    }

    void TearDown() override {
        if (integration) {
            // Only a weak reference is kept, so the expired check below sees whether anything else
            // still owns the model.
            const std::weak_ptr<CutContextCoordinator> model = integration->model();
            integration->popover().close();
            integration.reset();
            // Loads and checks hold the model until they end.
            EXPECT_TRUE(testing::waitUntil([&] { return model.expired(); }));
        }
    }

    // Valid only while integration is set; tests that reset it keep their own pointer to the model
    // instead.
    CutContextCoordinator& model() const { return *integration->model(); }

    // Waits, up to the hang bound, for both the load and the usage check to end, since either can
    // still change the widgets.
    void settle() {
        ASSERT_TRUE(testing::waitUntil([this] { return !model().isLoading() && !model().isChecking(); }));
    }

    // Drops a two-clip project as versioned XML bytes and waits for the resulting snapshot; the
    // starting point for tests that need a loaded project.
    void dropProject(const char* name) {
        ASSERT_TRUE(drop(*integration->panel(), *pasteboard({{kVersioned, QByteArray::fromStdString(projectXML(name, 2))}})));
        settle();
        ASSERT_TRUE(model().snapshot());
    }

    // Writes in binary mode into the scratch folder; the temporary stream is destroyed, flushing
    // the file, before the path is returned.
    fs::path write(const std::string& name, const std::string& contents) {
        const fs::path file = scratch / name;
        std::ofstream(file, std::ios::binary) << contents;
        return file;
    }

    LumraChromeButton& button() const { return *integration->button(); }

    testing::ScratchFolder scratch;
    QtMainExecutor executor;
    SystemClock clock;
    TaskRuntime runtime{executor, clock};
    // Shared, so the integration can hold the chooser while the test inspects its recorded sheets.
    std::shared_ptr<FakeDocumentChooser> chooser = std::make_shared<FakeDocumentChooser>();
    QWidget window;
    std::shared_ptr<CutContextIntegration> integration;
    QCheckBox* hideUsed = nullptr;
    QPushButton* refresh = nullptr;
    QPushButton* manage = nullptr;
    QLabel* summary = nullptr;
    QCheckBox* panelHide = nullptr;
    // Ordered log of onShow and onBack calls, compared whole in the popover tests.
    std::vector<std::string> events;
    bool loadingWhenShown = false;
    // Number of onChange calls; tests compare it against a saved value, except for the initial
    // zero.
    int changes = 0;
};

// Before any drop, the button shows its neutral text and film symbol, the popover offers only the
// manage button, and no change has been reported.
TEST_F(CutContextIntegrationTest, StartsWithoutAProject) {
    EXPECT_EQ(button().text(), "Project context");
    EXPECT_EQ(button().symbol(), QString("film"));
    EXPECT_TRUE(button().showsChevron());
    EXPECT_FALSE(button().isActive());
    EXPECT_EQ(button().toolTip(), kNoProject);
    EXPECT_EQ(button().accessibleName(), kNoProject);
    // The button's width may vary only between these bounds, whatever the project name.
    EXPECT_EQ(button().minimumWidth(), 96);
    EXPECT_EQ(button().maximumWidth(), 230);
    EXPECT_EQ(summary->text(), kNoProject);
    EXPECT_TRUE(hideUsed->isHidden());
    EXPECT_TRUE(refresh->isHidden());
    EXPECT_FALSE(manage->isHidden());
    EXPECT_EQ(manage->text(), "Project context");
    EXPECT_EQ(hideUsed->text(), "Hide used moments");
    EXPECT_EQ(refresh->text(), "Refresh project");
    EXPECT_EQ(refresh->accessibleName(), "Refresh project");
    EXPECT_EQ(refresh->toolTip(), "Refresh project");
    EXPECT_EQ(hideUsed->toolTip(), kVerifiedOnly);
    EXPECT_EQ(integration->popover().width(), 320);
    EXPECT_EQ(integration->panel()->findChild<QLabel*>("title")->text(), "Drop a Final Cut project");
    EXPECT_EQ(changes, 0);
}

TEST_F(CutContextIntegrationTest, ADroppedProjectReachesButtonPanelAndPopover) {
    ASSERT_TRUE(drop(*integration->panel(), *pasteboard({{kVersioned, QByteArray::fromStdString(projectXML("Rough cut", 2))}})));
    // Right after the drop the load is still running, yet onChange has already fired; the hide
    // checkbox stays hidden because there is no snapshot yet.
    EXPECT_TRUE(model().isLoading());
    EXPECT_GT(changes, 0);
    EXPECT_TRUE(hideUsed->isHidden());
    EXPECT_FALSE(hideUsed->isEnabled());
    settle();
    EXPECT_EQ(button().text(), "Rough cut");
    EXPECT_EQ(button().symbol(), QString("film"));
    // A long project name keeps its start and its end.
    EXPECT_EQ(button().elideMode(), Qt::ElideMiddle);
    EXPECT_EQ(summary->text(), summaryOf("Rough cut"));
    EXPECT_EQ(button().toolTip(), summaryOf("Rough cut"));
    EXPECT_EQ(button().accessibleName(), summaryOf("Rough cut"));
    EXPECT_FALSE(hideUsed->isHidden());
    EXPECT_FALSE(refresh->isHidden());
    EXPECT_TRUE(hideUsed->isEnabled());
    EXPECT_TRUE(refresh->isEnabled());
    EXPECT_EQ(refresh->toolTip(), "Refresh project");
    EXPECT_EQ(integration->panel()->findChild<QLabel*>("title")->text(), "Rough cut");

    // A new load keeps the snapshot's controls, switched off.
    const int before = changes;
    ASSERT_TRUE(drop(*integration->panel(), *pasteboard({{kVersioned, QByteArray::fromStdString(projectXML("Fine cut", 1))}})));
    EXPECT_FALSE(hideUsed->isHidden());
    EXPECT_FALSE(hideUsed->isEnabled());
    EXPECT_FALSE(refresh->isEnabled());
    // The old snapshot's name stays on the button until the new load ends.
    EXPECT_EQ(button().text(), "Rough cut");
    settle();
    EXPECT_EQ(button().text(), "Fine cut");
    EXPECT_GT(changes, before);

    // A refused drop shows in the panel through the model.
    EXPECT_FALSE(drop(*integration->panel(), *pasteboard({}, {QUrl::fromLocalFile("/tmp/Cut.xml")})));
    // A single plain .xml file is refused: drop returns false and the message reaches the panel's
    // notice through the model.
    EXPECT_EQ(model().message(), "Drop one Final Cut project, or open its exported FCPXML.");
    EXPECT_EQ(integration->panel()->findChild<QLabel*>("notice")->text(),
              "Drop one Final Cut project, or open its exported FCPXML.");

    // "Remove project" in the panel forgets it.
    integration->panel()->findChild<QPushButton*>("remove")->click();
    // Removing clears the snapshot at once, with no settle() needed before the checks.
    EXPECT_FALSE(model().snapshot());
    EXPECT_EQ(button().text(), "Project context");
    EXPECT_TRUE(hideUsed->isHidden());
}

// Clicking either checkbox sets the model flag, and both checkboxes and the button follow it.
TEST_F(CutContextIntegrationTest, HideUsedFromEitherCheckboxEndsInTheSameState) {
    dropProject("Rough cut");
    const int before = changes;
    hideUsed->click();
    EXPECT_TRUE(model().hideUsed());
    EXPECT_TRUE(hideUsed->isChecked());
    EXPECT_TRUE(panelHide->isChecked());
    // With hiding on, the button puts the hide label before the project name, turns active and
    // switches to the filter symbol.
    EXPECT_EQ(button().text(), "Hide used moments · Rough cut");
    EXPECT_TRUE(button().isActive());
    EXPECT_EQ(button().symbol(), QString("line.3.horizontal.decrease.circle"));
    // Exactly one change per toggle even though both checkboxes are updated, so three clicks give
    // before + 3.
    EXPECT_EQ(changes, before + 1);

    panelHide->click();
    EXPECT_FALSE(model().hideUsed());
    EXPECT_FALSE(hideUsed->isChecked());
    EXPECT_FALSE(panelHide->isChecked());
    EXPECT_EQ(button().text(), "Rough cut");
    EXPECT_FALSE(button().isActive());
    EXPECT_EQ(button().symbol(), QString("film"));

    panelHide->click();
    EXPECT_TRUE(hideUsed->isChecked());
    EXPECT_EQ(button().text(), "Hide used moments · Rough cut");
    EXPECT_EQ(changes, before + 3);
}

TEST_F(CutContextIntegrationTest, PopoverActionsCloseItAndShowThePanel) {
    button().click();
    ASSERT_TRUE(integration->popover().isShown());
    // A second click on the button closes the open popover.
    button().click();
    EXPECT_FALSE(integration->popover().isShown());

    button().click();
    ASSERT_TRUE(integration->popover().isShown());
    // Manage closes the popover and asks the host to show the panel, logged as one show event.
    manage->click();
    EXPECT_FALSE(integration->popover().isShown());
    EXPECT_EQ(events, std::vector<std::string>{"show"});

    // A dropped snapshot has no file to read again: ask for a new drop.
    dropProject("Rough cut");
    events.clear();
    button().click();
    // Refreshing a dropped snapshot starts no load; it shows the panel and asks for a new drop
    // instead.
    refresh->click();
    EXPECT_FALSE(integration->popover().isShown());
    EXPECT_EQ(events, std::vector<std::string>{"show"});
    EXPECT_FALSE(model().isLoading());
    EXPECT_EQ(model().message(),
              "Drop the updated project here. The current snapshot stays active until it is replaced.");
    EXPECT_EQ(integration->panel()->findChild<QLabel*>("notice")->text(), model().message()->c_str());

    // A snapshot from a file is read again, after the panel shows.
    const fs::path file = write("Rough cut.fcpxml", projectXML("Rough cut", 2));
    // Dropping a file URL rather than bytes records the path, and that path is what makes refresh
    // read the file again.
    ASSERT_TRUE(drop(*integration->panel(), *pasteboard({}, {QUrl::fromLocalFile(QString::fromStdString(file.string()))})));
    settle();
    EXPECT_EQ(model().sourceFile(), file);
    EXPECT_EQ(refresh->toolTip(), kReExport);
    events.clear();
    button().click();
    refresh->click();
    EXPECT_FALSE(integration->popover().isShown());
    EXPECT_EQ(events, std::vector<std::string>{"show"});
    // The load had not started when onShow ran, yet it runs right after the click, so the panel
    // appears before the read begins.
    EXPECT_FALSE(loadingWhenShown);
    EXPECT_TRUE(model().isLoading());
    settle();
    // Reading the same unchanged file gives the not-changed message rather than a new snapshot.
    EXPECT_EQ(model().message(), "This export has not changed. Re-export from Final Cut to update the snapshot.");

    // The panel's own refresh and back buttons.
    events.clear();
    integration->panel()->findChild<QPushButton*>("refresh")->click();
    EXPECT_TRUE(model().isLoading());
    // Back is pressed while the load runs and only reports the event; settle() then lets the load
    // end before teardown.
    integration->panel()->findChild<QPushButton*>("back")->click();
    EXPECT_EQ(events, (std::vector<std::string>{"show", "back"}));
    settle();
}

TEST_F(CutContextIntegrationTest, OpensAProjectChosenInTheSheet) {
    auto* open = integration->panel()->findChild<QPushButton*>("open");
    open->click();
    ASSERT_EQ(chooser->sheets.size(), 1u);
    // The sheet is raised over the panel's top-level window, here the test window.
    EXPECT_EQ(chooser->sheets[0].window, &window);
    EXPECT_EQ(chooser->sheets[0].request.title, "Open a Final Cut project snapshot");
    EXPECT_EQ(chooser->sheets[0].request.extensions, QStringList({"fcpxml", "fcpxmld"}));

    // Cancelled: nothing.
    chooser->sheets[0].completion(std::nullopt);
    EXPECT_FALSE(model().isLoading());

    // A .fcpxmld bundle is a folder with the project inside; sourceFile keeps the bundle path, not
    // the inner file.
    const fs::path bundle = scratch / "Fine cut.fcpxmld";
    fs::create_directories(bundle);
    write("Fine cut.fcpxmld/Info.fcpxml", projectXML("Fine cut", 1));
    open->click();
    ASSERT_EQ(chooser->sheets.size(), 2u);
    chooser->sheets[1].completion(bundle);
    settle();
    ASSERT_TRUE(model().snapshot());
    EXPECT_EQ(model().snapshot()->name(), "Fine cut");
    EXPECT_EQ(model().sourceFile(), bundle);
    EXPECT_EQ(button().text(), "Fine cut");

    // "Remove project" while the sheet is up makes its choice stale.
    const fs::path other = write("Other.fcpxml", projectXML("Other cut", 1));
    open->click();
    ASSERT_EQ(chooser->sheets.size(), 3u);
    // Removing while the sheet is open makes its later choice start no load and attach nothing.
    integration->panel()->findChild<QPushButton*>("remove")->click();
    chooser->sheets[2].completion(other);
    EXPECT_FALSE(model().isLoading());
    EXPECT_FALSE(model().snapshot());

    // Another library while the sheet is up, likewise.
    open->click();
    ASSERT_EQ(chooser->sheets.size(), 4u);
    standin::FakeLibraryService service;
    // Reconfiguring to another workspace while the sheet is open voids its pending choice in the
    // same way.
    model().configure(std::make_shared<LumraDaemonClient>(LumraConnection(service.dataDirectory(), service.port())),
                      "ws-2");
    chooser->sheets[3].completion(other);
    EXPECT_FALSE(model().isLoading());

    // A sheet that ends after the integration is gone does nothing.
    open->click();
    ASSERT_EQ(chooser->sheets.size(), 5u);
    const std::weak_ptr<CutContextCoordinator> model = integration->model();
    // The completion is copied out so it can still be called after the integration is released.
    const auto completion = chooser->sheets[4].completion;
    integration->popover().close();
    integration.reset();
    // The late completion must not touch the released integration, and the model still expires, so
    // the completion holds it only weakly.
    completion(other);
    EXPECT_TRUE(testing::waitUntil([&] { return model.expired(); }));
}

// With the window hidden, the open action raises no sheet at all.
TEST_F(CutContextIntegrationTest, NoSheetWithoutAShownWindow) {
    window.hide();
    integration->panel()->openAction();
    EXPECT_TRUE(chooser->sheets.empty());
}

// With a fake library wired in, setting results on a loaded model starts a usage check, and the
// popover checkbox tooltip reports it while it runs.
TEST_F(CutContextIntegrationTest, TheHideCheckboxSaysWhileUsageIsChecked) {
    standin::FakeLibraryService service;
    standin::FakeLibraryMethods library;
    library.install(service);
    library.addWorkspace("ws-1");
    standin::FakeVideo video;
    video.id = "video-a";
    video.filePath = "/Volumes/Rushes/Interview.mov";
    video.duration = 100.0;
    library.addVideo("ws-1", video);
    // Slows one library method by 200 ms, leaving time to observe the check while it is still in
    // progress.
    library.updateFaults([](standin::FakeLibraryMethods::Faults& faults) {
        faults.delays["app.get_active_workspace"] = 200ms;
    });
    model().configure(std::make_shared<LumraDaemonClient>(LumraConnection(service.dataDirectory(), service.port())),
                      "ws-1");
    dropProject("Rough cut");

    // A hit on video-a from 11 to 12; once the check ends it is marked Used for the dropped
    // project.
    LumraSearchResult hit;
    hit.resultId = "r1";
    hit.videoId = "video-a";
    hit.timestamp = 11;
    hit.matchStartTime = 11;
    hit.matchEndTime = 12;
    const int before = changes;
    model().setResults({hit});
    EXPECT_TRUE(model().isChecking());
    EXPECT_EQ(hideUsed->toolTip(), "Checking usage…");
    EXPECT_GT(changes, before);
    // The check changes nothing in the panel.
    EXPECT_TRUE(integration->panel()->findChild<QLabel*>("notice")->isHidden());
    settle();
    EXPECT_EQ(hideUsed->toolTip(), kVerifiedOnly);
    EXPECT_EQ(model().usage().at(cutKey(hit)), CutContextCoordinator::Usage::Used);

    // With hide on, the window's filter drops the used hit.
    hideUsed->click();
    // visible() filters a result list by the hide flag and usage, so with the hit Used and hiding
    // on nothing remains.
    EXPECT_TRUE(model().visible({hit}).empty());
}

TEST_F(CutContextIntegrationTest, CallbacksHoldTheIntegrationWeakly) {
    // The window keeps the panel; the integration goes.
    const std::shared_ptr<CutContextCoordinator> model = integration->model();
    QPointer<CutContextView> panel = integration->panel();
    integration->popover().close();
    integration.reset();
    ASSERT_TRUE(panel);

    const int before = changes;
    // Once the integration is gone, model changes no longer reach onChange, though the flag itself
    // is still set.
    model->setHideUsed(true);
    EXPECT_EQ(changes, before);
    // The panel still takes the drop in, but nothing forwards it to the model, so no load starts.
    EXPECT_TRUE(drop(*panel, *pasteboard({{kVersioned, QByteArray::fromStdString(projectXML("Rough cut", 1))}})));
    EXPECT_FALSE(model->isLoading());
    // After the integration is gone, panel buttons produce no events and raise no sheets.
    for (const char* name : {"back", "open", "remove"}) {
        panel->findChild<QPushButton*>(name)->click();
    }
    panel->hideAction();
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(chooser->sheets.empty());
    EXPECT_TRUE(model->hideUsed());
    EXPECT_EQ(changes, before);
}

// Built without a chooser and never placed in a window, the panel, button and popover window are
// all deleted with the integration, as the nulled QPointers show.
TEST(CutContextIntegrationOwnership, DeletesWhatNoWindowTookIn) {
    QtMainExecutor executor;
    SystemClock clock;
    TaskRuntime runtime(executor, clock);
    auto integration = CutContextIntegration::create(runtime);
    QPointer<CutContextView> panel = integration->panel();
    QPointer<LumraChromeButton> button = integration->button();
    QPointer<QWidget> popover = integration->popover().window();
    integration.reset();
    EXPECT_FALSE(panel);
    EXPECT_FALSE(button);
    EXPECT_FALSE(popover);
}

} // namespace
} // namespace lumra
