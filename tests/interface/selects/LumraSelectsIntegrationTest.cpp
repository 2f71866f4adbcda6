/*
 * Integration tests that drive the selects integration against a fake selects service, which is
 * seeded through the fixture's library. The integration's parts under test are the chrome keep and
 * open buttons, the selects panel, its reload timer, reviews and the new-selection alert. Most
 * tests seed lists, call bind() to connect the integration, then click widgets or call integration
 * methods. They let asynchronous work finish with settle(), pumpUntil or pumpFor before asserting.
 * Assertions read button state, the panel's notice, the fixture's recorded notices, reviews, shows
 * and backs, and the requests the fake service received.
 */
#include "selects/LumraSelectsIntegration.h"

#include "FolderTakenAway.h"
#include "SelectsIntegrationFixture.h"
#include "chrome/LumraChromeButton.h"
#include "selects/NewSelectionAlert.h"
#include "selects/SelectsTable.h"
#include "HangBound.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace lumra {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using standin::FakeSelectsMethods;
using testing::pumpFor;
using testing::pumpUntil;
using testing::SelectsIntegrationFixture;
using testing::SelectsLibrary;

// Default workspace for seeding and for the list counts and item lookups the tests assert on.
const std::string kWorkspace = SelectsLibrary::kWorkspace;

// Fixture helpers that find panel widgets by object name and count service requests.
class LumraSelectsIntegrationTest : public SelectsIntegrationFixture {
protected:
    // Builds `moments` back-to-back 25-frame ranges on videos v1, v2 and so on, and returns the
    // new list's id. For example, moments=3 gives v1 {0,25}, v2 {25,50} and v3 {50,75}. Later
    // tests rely on this when they treat v2 {25,50} as already saved.
    std::string seed(const std::string& name, int moments, const std::string& workspace = kWorkspace) {
        std::vector<LumraSelectsRange> ranges;
        for (int i = 0; i < moments; ++i) {
            ranges.push_back(library.range("v" + std::to_string(i + 1), {i * 25, i * 25 + 25}));
        }
        return library.seedList(name, ranges, workspace);
    }
    // Number of requests for one method that the fake service has received; tests compare counts
    // taken before and after an action to see whether a reload or save happened.
    size_t calls(const char* method) const { return library.selects->received(method).size(); }
    QLabel* notice() { return panel().findChild<QLabel*>("notice"); }
    QPushButton* button(const char* name) { return panel().findChild<QPushButton*>(name); }
    // Clicks the centre of the row's first cell so that row becomes the selection that review and
    // move act on.
    void clickRow(int row) {
        auto* table = panel().findChild<SelectsTable*>("table");
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                          table->visualRect(table->model()->index(row, 0)).center());
    }
    // Searched across the whole window, and null when no alert exists; tests poll for null to see
    // the alert closed.
    NewSelectionAlert* alert() { return window->findChild<NewSelectionAlert*>(); }
};

// Before bind() there is no client or range, so both buttons start disabled, the tab shows no
// symbol and the panel stays hidden.
TEST_F(LumraSelectsIntegrationTest, ANewIntegrationOffersNeitherButton) {
    LumraChromeButton* keep = integration->keepButton();
    LumraChromeButton* open = integration->openButton();
    EXPECT_EQ(open->text(), "Selects");
    EXPECT_FALSE(open->isEnabled());
    EXPECT_TRUE(open->isTab());
    EXPECT_EQ(open->symbol(), std::nullopt);
    EXPECT_EQ(open->accessibleName(), "Open saved selections");
    EXPECT_EQ(keep->text(), "Keep range");
    EXPECT_EQ(keep->symbol(), QString("bookmark"));
    EXPECT_FALSE(keep->isEnabled());
    EXPECT_EQ(keep->height(), 24);
    EXPECT_EQ(keep->toolTip(), "Save this exact range to Final Cut selects in Lumra.");
    EXPECT_EQ(keep->accessibleName(), "Keep range");
    EXPECT_TRUE(panel().isHidden());
}

// The tab title counts the items of the current list: three seeded moments give "Selects · 3", and
// switching to an empty list drops the count but keeps the tab enabled.
TEST_F(LumraSelectsIntegrationTest, TheTabCountsTheMomentsOfTheCurrentList) {
    seed("Final Cut selects", 3);
    const std::string empty = library.selects->createList(kWorkspace, "Empty");
    bind();
    EXPECT_EQ(integration->openButton()->text(), "Selects · 3");
    EXPECT_TRUE(integration->openButton()->isEnabled());
    integration->panel()->onChoose(empty);
    settle();
    EXPECT_EQ(integration->openButton()->text(), "Selects");
    EXPECT_TRUE(integration->openButton()->isEnabled());

    // Without a client nothing can be opened, and the panel says why.
    integration->configure(nullptr, std::nullopt);
    EXPECT_FALSE(integration->openButton()->isEnabled());
    EXPECT_EQ(notice()->text(), "Connect to Lumra to load your saved moments.");
}

// Table-driven check of how the keep button reacts to each range. Only a range identical in video,
// frames and frame duration to a saved item shows "Saved" and stays disabled.
TEST_F(LumraSelectsIntegrationTest, KeepButtonFollowsTheCurrentRange) {
    seed("Final Cut selects", 2);
    bind();
    LumraChromeButton* keep = integration->keepButton();
    struct Case {
        const char* what;
        std::optional<LumraSelectsRange> range;
        QString title;
        QString symbol;
        bool enabled;
    };
    // Same video and frames as the saved v1 moment but a 1/24 frame duration, so a different rate
    // alone must make the range keepable.
    LumraSelectsRange otherRate = library.range("v1", {0, 25});
    otherRate.frameDuration = 1.0 / 24;
    const Case cases[] = {
        {"no range", std::nullopt, "Keep range", "bookmark", false},
        {"a saved range", library.range("v2", {25, 50}), "Saved", "bookmark.fill", false},
        {"one frame longer", library.range("v2", {25, 51}), "Keep range", "bookmark", true},
        {"another video", library.range("v3", {25, 50}), "Keep range", "bookmark", true},
        {"another frame rate", otherRate, "Keep range", "bookmark", true},
    };
    // SCOPED_TRACE tags any failure with the case name; each case also checks that the accessible
    // name follows the visible title.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        integration->updateRange(c.range, std::nullopt);
        EXPECT_EQ(keep->text(), c.title);
        EXPECT_EQ(keep->symbol(), c.symbol);
        EXPECT_EQ(keep->isEnabled(), c.enabled);
        EXPECT_EQ(keep->accessibleName(), c.title);
    }
    // A service that cannot save offers no keep.
    library.service.setCapabilities(standin::FakeLibraryMethods::methods());
    integration->updateRange(library.range("v3", {0, 25}), std::nullopt);
    // The refresh and settle let the model reload under the reduced capabilities before the button
    // is checked.
    model().refresh();
    settle();
    EXPECT_FALSE(keep->isEnabled());
}

TEST_F(LumraSelectsIntegrationTest, KeepingARangeSavesItAndReportsOnce) {
    const std::string list = seed("Interview", 1);
    bind();
    model().choose(list);
    settle();
    const LumraSelectsRange range = library.range("v7", {50, 75}, "Answer");
    // The still passed with the range is expected to become the kept row's thumbnail without any
    // fetch.
    QImage still(96, 54, QImage::Format_RGB888);
    still.fill(Qt::magenta);
    integration->updateRange(range, still);
    EXPECT_EQ(integration->keepButton()->toolTip(), "Save this exact range to Interview in Lumra.");
    QTest::mouseClick(integration->keepButton(), Qt::LeftButton);
    // Right after the click only the first notice exists; the button shows "Saving…" and stays
    // disabled until settle() lets the add finish.
    EXPECT_EQ(notices, std::vector<std::string>{"Saving this range in Lumra…"});
    EXPECT_EQ(integration->keepButton()->text(), "Saving…");
    EXPECT_EQ(integration->keepButton()->symbol(), QString("bookmark.fill"));
    EXPECT_FALSE(integration->keepButton()->isEnabled());
    settle();

    EXPECT_EQ(notices, (std::vector<std::string>{"Saving this range in Lumra…", "Saved to Interview."}));
    // Two items: the one seeded moment plus the kept range appended after it.
    ASSERT_EQ(model().detail()->items.size(), 2u);
    const LumraSelectsItem& kept = model().detail()->items[1];
    EXPECT_TRUE(kept.contains("v7", {50, 75}, 1.0 / 25));
    EXPECT_EQ(library.selects->itemIDs(kWorkspace, list).size(), 2u);
    // The kept moment's row shows the range's still at once.
    EXPECT_EQ(panel().thumbnail(kept.thumbnailKey()), still);
    EXPECT_EQ(integration->keepButton()->text(), "Saved");
    EXPECT_FALSE(integration->keepButton()->isEnabled());
    EXPECT_EQ(integration->openButton()->text(), "Selects · 2");

    // Later re-renders report nothing more.
    model().refresh();
    settle();
    EXPECT_EQ(notices.size(), 2u);
}

// With no list chosen and none in the workspace, keep creates the list named "Final Cut selects"
// and saves into it, leaving exactly one list.
TEST_F(LumraSelectsIntegrationTest, KeepingWithoutAListFillsTheDefaultList) {
    bind();
    integration->updateRange(library.range("v1", {0, 10}), std::nullopt);
    integration->keep();
    settle();
    EXPECT_EQ(notices, (std::vector<std::string>{"Saving this range in Lumra…", "Saved to Final Cut selects."}));
    EXPECT_EQ(model().detail()->list.name, "Final Cut selects");
    EXPECT_EQ(library.selects->listCount(kWorkspace), 1u);
}

// A failure thrown by the add method is shown as the notice as it stands, and the button returns
// to "Keep range" so the user can try again.
TEST_F(LumraSelectsIntegrationTest, AFailedKeepHandsOverTheModelsSentence) {
    seed("Final Cut selects", 1);
    bind();
    integration->updateRange(library.range("v5", {0, 25}), std::nullopt);
    // The service refuses to add the range.
    library.selects->beforeNext(FakeSelectsMethods::kAddMethod,
                                [] { throw standin::FakeMethodFailure{"The library is read-only."}; });
    integration->keep();
    settle();
    EXPECT_EQ(notices, (std::vector<std::string>{"Saving this range in Lumra…", "The library is read-only."}));
    EXPECT_EQ(integration->keepButton()->text(), "Keep range");
    EXPECT_TRUE(integration->keepButton()->isEnabled());

    // A reply that lacks the range fails the keep too, although the service
    // saved it: the reload then finds it saved.
    notices.clear();
    library.selects->editNextReply(FakeSelectsMethods::kAddMethod, [](json data) {
        data["items"] = json::array();
        return data;
    });
    integration->keep();
    settle();
    EXPECT_EQ(notices, (std::vector<std::string>{
                           "Saving this range in Lumra…",
                           "Lumra saved a different source range. Review this selection in Lumra before continuing."}));
    // The reload after the failed reply finds the range saved, so the button settles on "Saved"
    // even though the keep was reported as failed.
    EXPECT_EQ(integration->keepButton()->text(), "Saved");
}

// The library keeps its lists in a file that cannot be written just now: a
// keep and a move are answered as failures, their sentences are shown, and
// what the panel shows, like what the library finds after a restart, is the
// list as it was.
TEST_F(LumraSelectsIntegrationTest, AChangeTheLibraryCannotKeepIsReportedAndNotShown) {
    // No reload of the timer replaces the failures' sentences meanwhile.
    services.refreshInterval = 600;
    // The integration is rebuilt so the longer refresh interval set above takes effect.
    makeIntegration();
    const std::string list = seed("Final Cut selects", 2);
    const std::filesystem::path file = scratch / "library" / "selects.json";
    // The first keepIn is expected to read nothing, while the restarted service at the end must
    // read back what was written.
    ASSERT_FALSE(library.selects->keepIn(file).read);
    const std::vector<std::string> before = library.selects->itemIDs(kWorkspace, list);
    bind();
    integration->open();
    settle();
    const std::string unwritten = "Lumra could not save the change to the selects lists: Not a directory.";
    {
        // The folder stays taken away only within this block; the restart check below runs after
        // it ends.
        testing::FolderTakenAway away(file.parent_path());
        integration->updateRange(library.range("v5", {0, 25}), std::nullopt);
        QTest::mouseClick(integration->keepButton(), Qt::LeftButton);
        settle();
        EXPECT_EQ(notices, (std::vector<std::string>{"Saving this range in Lumra…", unwritten}));
        EXPECT_EQ(integration->keepButton()->text(), "Keep range");
        EXPECT_EQ(notice()->text().toStdString(), unwritten);
        // A manual refresh while the folder is still missing clears the failure notice, so the
        // move's failure shown next must come from the move itself.
        QTest::mouseClick(button("refreshButton"), Qt::LeftButton);
        settle();
        EXPECT_TRUE(notice()->isHidden());

        // Moving the first row down fails to write; the notice repeats the write failure and the
        // shown order stays the seeded one.
        clickRow(0);
        QTest::mouseClick(button("moveDown"), Qt::LeftButton);
        settle();
        EXPECT_FALSE(notice()->isHidden());
        EXPECT_EQ(notice()->text().toStdString(), unwritten);
        ASSERT_TRUE(model().detail());
        std::vector<std::string> shown;
        for (const LumraSelectsItem& item : model().detail()->items) {
            shown.push_back(item.id);
        }
        EXPECT_EQ(shown, before);
    }
    // A fresh service reading the same file sees the original order, so neither the failed keep
    // nor the failed move reached the file.
    standin::FakeLibraryService service;
    FakeSelectsMethods restarted(service);
    ASSERT_TRUE(restarted.keepIn(file).read);
    EXPECT_EQ(restarted.itemIDs(kWorkspace, list), before);
}

// Four keep attempts are all no-ops: one before bind, one for a range already saved as v1 {0,25},
// and one with no range. The pump gives any queued save time to show up before counting.
TEST_F(LumraSelectsIntegrationTest, KeepDoesNothingWhileTheButtonIsDisabled) {
    integration->updateRange(library.range("v1", {0, 10}), std::nullopt);
    integration->keep();  // not bound yet
    seed("Final Cut selects", 1);
    bind();
    integration->updateRange(library.range("v1", {0, 25}), std::nullopt);  // already saved
    integration->keep();
    integration->updateRange(std::nullopt, std::nullopt);
    integration->keep();
    pumpFor(50ms);
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(calls(FakeSelectsMethods::kAddMethod), 0u);
}

// Opening starts one reload timer, and at least three list reloads must follow. While the panel or
// the window is hidden, ticks reload nothing.
TEST_F(LumraSelectsIntegrationTest, TheOpenPanelReloadsOnATimerWhileItCanBeSeen) {
    seed("Final Cut selects", 2);
    bind();
    const auto lists = [&] { return calls(FakeSelectsMethods::kListsMethod); };
    QTest::mouseClick(integration->openButton(), Qt::LeftButton);
    EXPECT_EQ(shows, 1);
    EXPECT_FALSE(panel().isHidden());
    EXPECT_TRUE(integration->isRefreshTimerRunning());
    integration->didShow();  // a second showing adds no second timer
    const QTimer* timer = panel().findChild<QTimer*>();
    EXPECT_EQ(panel().findChildren<QTimer*>().size(), 1u);
    // The interval comes from the fixture's services settings, kept short so a few ticks fit
    // within the pumps below.
    EXPECT_EQ(timer->interval(), 50);
    const size_t before = lists();
    EXPECT_TRUE(pumpUntil([&] { return lists() >= before + 3; }));

    // Hidden panel, hidden window: the ticks reload nothing.
    panel().hide();
    settle();
    size_t quiet = lists();
    pumpFor(300ms);
    EXPECT_EQ(lists(), quiet);
    panel().show();
    window->hide();
    settle();
    quiet = lists();
    pumpFor(300ms);
    EXPECT_EQ(lists(), quiet);
    window->show();
    // Reloads only resume once the window is exposed again; the wait is capped by the shared hang
    // bound.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testing::kHangBoundMilliseconds));
    EXPECT_TRUE(pumpUntil([&] { return lists() > quiet; }));

    // didHide stops the timer for good.
    integration->didHide();
    EXPECT_FALSE(integration->isRefreshTimerRunning());
    settle();
    quiet = lists();
    pumpFor(300ms);
    EXPECT_EQ(lists(), quiet);
}

// The injected drag starter runs while the drag is in progress and pumps for 400 ms inside it. It
// records the list-request count before and after, so any reload that ticks during the drag shows
// up.
TEST_F(LumraSelectsIntegrationTest, TheTimerWaitsWhileAMomentIsDragged) {
    size_t during = 0;
    size_t before = 0;
    services.dragStarter = [&](QWidget&, std::unique_ptr<QMimeData>, QPixmap) {
        before = calls(FakeSelectsMethods::kListsMethod);
        pumpFor(400ms);
        during = calls(FakeSelectsMethods::kListsMethod);
    };
    makeIntegration();
    seed("Final Cut selects", 2);
    bind();
    integration->open();
    settle();
    auto* table = panel().findChild<SelectsTable*>("table");
    // Two moves of 30 and 60 pixels from the row's centre start a drag of the first moment.
    const QPoint start = table->visualRect(table->model()->index(0, 0)).center();
    QTest::mousePress(table->viewport(), Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(table->viewport(), start + QPoint(0, 30));
    QTest::mouseMove(table->viewport(), start + QPoint(0, 60));
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, Qt::NoModifier, start + QPoint(0, 60));
    ASSERT_GT(before, 0u);
    // A reload already under way may end; none starts.
    EXPECT_LE(during, before + 1);
    // Once the drag ends, timer reloads must start again.
    EXPECT_TRUE(pumpUntil([&] { return calls(FakeSelectsMethods::kListsMethod) > during; }));
}

// While the list picker's popup is open, 300 ms of pumping must add no list request; closing the
// popup lets reloads resume.
TEST_F(LumraSelectsIntegrationTest, TheTimerWaitsWhileTheListPickerIsOpen) {
    seed("Final Cut selects", 1);
    seed("Other", 1);
    bind();
    integration->open();
    settle();
    auto* picker = panel().findChild<QComboBox*>("picker");
    picker->showPopup();
    ASSERT_TRUE(pumpUntil([&] { return panel().isPickerOpen(); }));
    settle();
    const size_t lists = calls(FakeSelectsMethods::kListsMethod);
    pumpFor(300ms);
    EXPECT_EQ(calls(FakeSelectsMethods::kListsMethod), lists);
    EXPECT_TRUE(panel().isPickerOpen());
    picker->hidePopup();
    EXPECT_TRUE(pumpUntil([&] { return calls(FakeSelectsMethods::kListsMethod) > lists; }));
}

// goBack must stop the refresh timer before the owner's back callback is counted.
TEST_F(LumraSelectsIntegrationTest, BackHidesThePanelsWorkThenTellsTheOwner) {
    bind();
    integration->open();
    ASSERT_TRUE(integration->isRefreshTimerRunning());
    panel().goBack();
    EXPECT_FALSE(integration->isRefreshTimerRunning());
    EXPECT_EQ(backs, 1);
}

// Review fetches the item again through the detail method, so a change made elsewhere reaches the
// review handler with a newer updatedAt. The notice shows while the check runs and is hidden
// after.
TEST_F(LumraSelectsIntegrationTest, ReviewReadsTheMomentAgainBeforeHandingItOver) {
    const std::string list = seed("Final Cut selects", 2);
    bind();
    // Without the reload timer, whose re-render would replace the notice.
    panel().show();
    settle();
    const LumraSelectsItem shown = model().detail()->items[1];
    // Another client renamed the moment meanwhile: the review gets its fresh state.
    library.selects->touchItem(kWorkspace, shown.id);
    clickRow(1);
    QTest::mouseClick(button("preview"), Qt::LeftButton);
    EXPECT_EQ(notice()->text(), "Checking the saved range…");
    EXPECT_FALSE(notice()->isHidden());
    settle();
    ASSERT_EQ(reviews.size(), 1u);
    EXPECT_EQ(reviews[0].first.id, shown.id);
    EXPECT_NE(reviews[0].first.updatedAt, shown.updatedAt);
    EXPECT_EQ(reviews[0].second, kWorkspace);
    EXPECT_TRUE(notice()->isHidden());
    // The detail request names the list the moment belongs to.
    EXPECT_EQ(library.selects->received(FakeSelectsMethods::kDetailMethod).back()["selectsId"], list);

    // A moment removed elsewhere is not handed over.
    library.selects->removeItem(kWorkspace, shown.id);
    QTest::mouseClick(button("preview"), Qt::LeftButton);
    settle();
    EXPECT_EQ(reviews.size(), 1u);
    EXPECT_EQ(notice()->text(), "This moment was removed in Lumra. Refresh the selection.");
}

// The hook blocks the detail call until release is set, keeping the first review in flight. A
// second review during it sends no second detail request and produces no second review.
TEST_F(LumraSelectsIntegrationTest, ASecondReviewWhileOneRunsIsDropped) {
    seed("Final Cut selects", 2);
    bind();
    // Shown without the reload timer, so that only reviews read the list.
    panel().show();
    settle();
    std::atomic<bool> release = false;
    library.selects->beforeNext(FakeSelectsMethods::kDetailMethod, [&] {
        while (!release) {
            std::this_thread::sleep_for(5ms);
        }
    });
    const size_t before = calls(FakeSelectsMethods::kDetailMethod);
    clickRow(0);
    panel().review();
    ASSERT_TRUE(integration->isReviewing());
    panel().review();
    pumpFor(100ms);
    release = true;
    settle();
    EXPECT_EQ(calls(FakeSelectsMethods::kDetailMethod), before + 1);
    EXPECT_EQ(reviews.size(), 1u);
}

// didHide while the detail call is blocked means the finished review is dropped: nothing is handed
// over and the integration no longer reports reviewing.
TEST_F(LumraSelectsIntegrationTest, AReviewEndingAfterThePanelHidIsNotShown) {
    seed("Final Cut selects", 1);
    bind();
    panel().show();
    settle();
    std::atomic<bool> release = false;
    library.selects->beforeNext(FakeSelectsMethods::kDetailMethod, [&] {
        while (!release) {
            std::this_thread::sleep_for(5ms);
        }
    });
    clickRow(0);
    panel().review();
    integration->didHide();
    panel().hide();
    release = true;
    settle();
    EXPECT_TRUE(reviews.empty());
    EXPECT_FALSE(integration->isReviewing());
}

// The new-selection alert is window-modal with the create button as default. The typed name is
// trimmed of surrounding spaces before the list is created. The new, empty list becomes current,
// so the tab loses its count.
TEST_F(LumraSelectsIntegrationTest, NewSelectionAsksForANameAndMakesTheListCurrent) {
    seed("Final Cut selects", 1);
    bind();
    integration->open();
    settle();
    QTest::mouseClick(button("newButton"), Qt::LeftButton);
    NewSelectionAlert* asking = alert();
    ASSERT_NE(asking, nullptr);
    EXPECT_TRUE(asking->isVisible());
    EXPECT_EQ(asking->windowModality(), Qt::WindowModal);
    EXPECT_EQ(asking->findChild<QLabel*>("message")->text(), "New selection");
    EXPECT_EQ(asking->findChild<QLabel*>("information")->text(), "This selection will also appear in Lumra.");
    EXPECT_EQ(asking->field()->placeholderText(), "Selection name");
    EXPECT_EQ(asking->field()->size(), QSize(300, 24));
    EXPECT_TRUE(asking->createButton()->isDefault());
    QTest::keyClicks(asking->field(), "  Day 2 pulls  ");
    QTest::mouseClick(asking->createButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return model().detail() && model().detail()->list.name == "Day 2 pulls"; }));
    settle();
    EXPECT_EQ(library.selects->listCount(kWorkspace), 2u);
    EXPECT_EQ(integration->openButton()->text(), "Selects");
    EXPECT_TRUE(pumpUntil([&] { return alert() == nullptr; }));
}

// Neither cancelling nor confirming after the workspace changed may create a list. In the second
// case the alert was opened for the first workspace, and no create request is sent at all.
TEST_F(LumraSelectsIntegrationTest, NewSelectionCreatesNothingWhenCancelledOrAfterTheWorkspaceChanged) {
    seed("Final Cut selects", 1);
    seed("Other library", 1, "workspace-2");
    bind();
    integration->open();
    settle();
    panel().createList();
    ASSERT_NE(alert(), nullptr);
    QTest::keyClicks(alert()->field(), "Never");
    QTest::mouseClick(alert()->cancelButton(), Qt::LeftButton);
    pumpFor(50ms);

    panel().createList();
    ASSERT_TRUE(pumpUntil([&] { return alert() != nullptr && alert()->isVisible(); }));
    QTest::keyClicks(alert()->field(), "Too late");
    library.library.setActiveWorkspace("workspace-2");
    integration->configure(library.client, "workspace-2");
    QTest::mouseClick(alert()->createButton(), Qt::LeftButton);
    settle();
    pumpFor(50ms);
    EXPECT_EQ(calls(FakeSelectsMethods::kCreateMethod), 0u);
    EXPECT_EQ(library.selects->listCount(kWorkspace), 1u);
    EXPECT_EQ(library.selects->listCount("workspace-2"), 1u);
}

// Waiting until thumbnail fetching stops keeps the request count stable. Re-configuring with the
// same client and workspace then sends nothing and keeps the cached still.
TEST_F(LumraSelectsIntegrationTest, RebindingTheSameClientAndWorkspaceChangesNothing) {
    seed("Final Cut selects", 2);
    bind();
    panel().show();
    ASSERT_TRUE(pumpUntil([&] { return !integration->isFetchingThumbnails(); }));
    settle();
    QImage still(16, 9, QImage::Format_RGB888);
    still.fill(Qt::red);
    const LumraSelectsItem item = model().detail()->items[0];
    panel().setThumbnail(still, item);
    const size_t requests = library.service.requestCount();
    integration->configure(library.client, kWorkspace);
    pumpFor(30ms);
    EXPECT_EQ(library.service.requestCount(), requests);
    EXPECT_EQ(panel().thumbnail(item.thumbnailKey()), still);

    // Another workspace empties the still cache.
    integration->configure(library.client, "workspace-2");
    EXPECT_EQ(panel().thumbnail(item.thumbnailKey()), std::nullopt);
}

// Destroying the integration while a review's detail call is blocked must leave no late review or
// notice once the call is released.
TEST_F(LumraSelectsIntegrationTest, GoingAwayWhileWorkRunsLeavesNothingBehind) {
    seed("Final Cut selects", 2);
    bind();
    panel().show();
    settle();
    std::atomic<bool> release = false;
    library.selects->beforeNext(FakeSelectsMethods::kDetailMethod, [&] {
        while (!release) {
            std::this_thread::sleep_for(5ms);
        }
    });
    clickRow(0);
    panel().review();
    integration->open();
    integration.reset();
    release = true;
    pumpFor(200ms);
    EXPECT_TRUE(reviews.empty());
    EXPECT_TRUE(notices.empty());
}

} // namespace
} // namespace lumra
