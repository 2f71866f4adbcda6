/*
 * Tests the search window's side panels: the project (cut) panel, the handoff panel and its inbox,
 * the selects panel, and the filters popover. Each test drives the window through the fixture and
 * then checks which panels are hidden, what the status line and the handoff notice say, and how
 * many calls reached the fake library. The fixture class supplies JSON builders for handoff clips
 * and an inbox setter that installs one selections entry and one sequence entry. Its loadedRange
 * helper waits for a selected row's range to be offered and checks it against the timeline.
 * Reviewed handoffs and saved moments replace the results and select one row.
 */
#include "SearchWindowFixture.h"

#include "FakeClip.h"

#include "chrome/LumraChromeButton.h"
#include "chrome/LumraPopover.h"
#include "documents/CutContextView.h"
#include "documents/CutContextIntegration.h"
#include "handoff/LumraHandoffView.h"
#include "ranges/ClipTimelineView.h"
#include "ranges/RangeDragView.h"
#include "scope/SearchScopeView.h"
#include "selects/LumraSelectsIntegration.h"
#include "selects/SelectsView.h"
#include "HangBound.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>

#include <nlohmann/json.hpp>

namespace lumra::testing {
namespace {

using nlohmann::json;

// Helpers shared by the tests below; they look children up by object name, so they are only
// meaningful once the window has been built.
class SearchWindowPanelsTest : public SearchWindowFixture {
protected:
    QLabel* status() { return child<QLabel>("status"); }
    // The handoff panel reports its messages through the tooltip of its "notice" label, which is
    // what the tests compare.
    QLabel* handoffNotice() { return child<LumraHandoffView>("handoffPanel")->findChild<QLabel*>("notice"); }
    // Row numbers of the table's current selection, in the order the selection model returns them.
    std::vector<int> selectedRows() {
        std::vector<int> rows;
        for (const QModelIndex& index : child<QTableView>("table")->selectionModel()->selectedRows()) {
            rows.push_back(index.row());
        }
        return rows;
    }
    // Each inbox load is one call of export.list_final_cut_handoffs on the fake library, so this
    // count tells loads apart from dropped or skipped openings.
    size_t inboxLoads() { return library.callCount("export.list_final_cut_handoffs"); }

    // A passage of one of the fixture's two videos.
    static json clip(const std::string& video, int64_t start, int64_t end) {
        // Any id other than "video-1" maps to market.mov.
        const std::string file = video == "video-1" ? "harbour.mov" : "market.mov";
        // Every clip claims 500 source frames at 25/1 fps with timecode zero, so its frame numbers
        // convert to seconds by dividing by 25.
        return {{"videoId", video},      {"fileName", file},     {"filePath", "/media/library/" + file},
                {"name", video + " cut"}, {"startFrame", start},  {"endFrame", end},
                {"sourceFrames", 500},   {"fpsNum", 25},         {"fpsDen", 1},
                {"sourceTimecodeFrames", 0}};
    }

    // A real clip of 12 s at 25 fps from the timecode 01:00:00:00, which a
    // selected row previews and offers; and a passage of it.
    static constexpr const char* kDusk = "dusk-1";
    static constexpr double kDuskSeconds = 12.0;
    void addDusk() { addClipVideo(kDusk, "the lighthouse at dusk", 1.0, 2.0, kDuskSeconds); }
    // The file path points at the cached fake clip of the same length, so a preview can actually
    // open it. 300 source frames is 12 s × 25, and 90000 timecode frames is 3600 s × 25, i.e.
    // 01:00:00:00.
    static json duskClip(int64_t start, int64_t end) {
        return {{"videoId", kDusk},
                {"fileName", std::string(kDusk) + ".mov"},
                {"filePath", standin::FakeClip{.seconds = kDuskSeconds}.cachedFile().string()},
                {"name", "dusk cut"},
                {"startFrame", start},
                {"endFrame", end},
                {"sourceFrames", 300},
                {"fpsNum", 25},
                {"fpsDen", 1},
                {"sourceTimecodeFrames", 90000}};
    }

    // Waits until the selected row's range is verified and offered; the
    // frames it offers.
    std::optional<FrameRange> loadedRange() {
        // Returns nullopt if pumping gives up before the drag view holds a payload.
        if (!pumpUntil([&] { return child<RangeDragView>("dragView")->payload().has_value(); })) {
            return std::nullopt;
        }
        const FrameRange shown = child<ClipTimelineView>("timeline")->selection();
        // A mismatch between the verified payload and the timeline selection fails the test, but
        // the shown range is still returned for the caller's own check.
        EXPECT_EQ(window->frameGrid()->verifiedSelection(*child<RangeDragView>("dragView")->payload()), shown);
        return shown;
    }

    // Replaces the inbox for kWorkspace. "handoff-1" carries the given clips as a selections
    // entry, and "sequence-1" is a sequence entry without clips that the import test uses.
    void setInbox(json clips) {
        library.setHandoffInbox(kWorkspace, json{{"workspaceId", kWorkspace},
                                                 {"entries",
                                                  {{{"id", "handoff-1"},
                                                    {"title", "Harbour morning"},
                                                    {"createdAt", "2025-03-14T09:30:00Z"},
                                                    {"kind", "selections"},
                                                    {"clips", std::move(clips)}},
                                                   {{"id", "sequence-1"},
                                                    {"title", "Assembly"},
                                                    {"createdAt", "2025-03-14T10:00:00Z"},
                                                    {"kind", "sequence"}}}}});
    }

    // Only the id is set; every other field keeps its default.
    LumraHandoffEntry entry(const std::string& id) {
        LumraHandoffEntry made;
        made.id = id;
        return made;
    }
};

TEST_F(SearchWindowPanelsTest, TheHandoffButtonWhileNotConnectedOnlyHidesTheProjectPanel) {
    // With this port value the window is treated as not connected, so the handoff button hides the
    // cut panel but opens nothing and never loads the inbox.
    variables["LUMRA_NLE_DAEMON_PORT"] = "1";
    show();
    ASSERT_TRUE(settle());
    // Showing the cut panel hides the search panel, so afterwards none of the three panels is
    // visible.
    window->cut().onShow();
    EXPECT_FALSE(window->cut().panel()->isHidden());
    EXPECT_TRUE(child<QWidget>("searchPanel")->isHidden());

    window->showHandoffPanel();
    EXPECT_TRUE(window->cut().panel()->isHidden());
    EXPECT_TRUE(child<QWidget>("handoffPanel")->isHidden());
    EXPECT_TRUE(child<QWidget>("searchPanel")->isHidden());
    EXPECT_EQ(inboxLoads(), 0u);
}

TEST_F(SearchWindowPanelsTest, EveryOpeningOfTheHandoffPanelReloadsTheInbox) {
    setInbox(json::array({clip("video-1", 25, 75)}));
    showConnected();
    window->showHandoffPanel();
    EXPECT_FALSE(child<QWidget>("handoffPanel")->isHidden());
    EXPECT_TRUE(child<QWidget>("searchPanel")->isHidden());
    ASSERT_TRUE(settle());
    EXPECT_EQ(inboxLoads(), 1u);
    EXPECT_EQ(handoffNotice()->toolTip(), QStringLiteral("Showing handoffs for the active Lumra library."));

    window->returnToSearch();
    EXPECT_TRUE(child<QWidget>("handoffPanel")->isHidden());
    // Reopening after returnToSearch starts a second load. The immediate repeat below must not add
    // a third, so the count is 2.
    window->showHandoffPanel();
    // A second opening while the first load runs is dropped, not queued.
    window->showHandoffPanel();
    ASSERT_TRUE(settle());
    EXPECT_EQ(inboxLoads(), 2u);

    // A refresh while the panel is hidden does nothing.
    window->returnToSearch();
    // onRefresh is called directly while the panel is hidden; the unchanged count shows a hidden
    // panel ignores it.
    child<LumraHandoffView>("handoffPanel")->onRefresh();
    ASSERT_TRUE(settle());
    EXPECT_EQ(inboxLoads(), 2u);
}

// A notice raised while the selects panel is open sets the status text but keeps the line hidden
// until the search panel returns.
TEST_F(SearchWindowPanelsTest, TheStatusLineWaitsBehindTheSelectsPanel) {
    showConnected();
    window->selects().onShow();
    EXPECT_FALSE(window->selects().panel()->isHidden());
    EXPECT_FALSE(child<LumraChromeButton>("searchTab")->isCurrent());
    EXPECT_TRUE(window->selects().openButton()->isCurrent());
    EXPECT_TRUE(window->cut().panel()->isHidden());

    window->selects().onNotice("Range kept in Final Cut selects.");
    EXPECT_EQ(status()->text(), QStringLiteral("Range kept in Final Cut selects."));
    EXPECT_TRUE(status()->isHidden());

    window->returnToSearch();
    EXPECT_TRUE(window->selects().panel()->isHidden());
    EXPECT_TRUE(child<LumraChromeButton>("searchTab")->isCurrent());
    EXPECT_FALSE(window->selects().openButton()->isCurrent());
    EXPECT_FALSE(status()->isHidden());

    // An empty text and none both hide the line; only the empty text
    // leaves a tooltip, an empty one.
    window->selects().onNotice("");
    EXPECT_TRUE(status()->isHidden());
    EXPECT_TRUE(status()->text().isEmpty());
    // An empty notice leaves a non-null empty tooltip. A search with hits instead clears the
    // tooltip to a null string, which the last check tells apart.
    EXPECT_FALSE(status()->toolTip().isNull());
    EXPECT_TRUE(status()->toolTip().isEmpty());
    window->selects().onNotice("again");
    EXPECT_FALSE(status()->isHidden());
    EXPECT_EQ(status()->toolTip(), QStringLiteral("again"));
    // A search that finds hits clears the line with none.
    child<QLineEdit>("query")->setText(QStringLiteral("harbour"));
    window->search();
    ASSERT_TRUE(settle());
    ASSERT_FALSE(window->results().empty());
    EXPECT_TRUE(status()->isHidden());
    EXPECT_TRUE(status()->text().isEmpty());
    EXPECT_TRUE(status()->toolTip().isNull());
}

TEST_F(SearchWindowPanelsTest, TheProjectPanelLeavesTheWelcomePanelAlone) {
    useInstalledProfileWithoutService();
    show();
    ASSERT_TRUE(settle());
    ASSERT_FALSE(child<QWidget>("welcomePanel")->isHidden());
    window->cut().onShow();
    EXPECT_FALSE(child<QWidget>("welcomePanel")->isHidden());
    EXPECT_FALSE(window->cut().panel()->isHidden());
    window->cut().onBack();
    EXPECT_TRUE(window->cut().panel()->isHidden());
    EXPECT_TRUE(child<QWidget>("searchPanel")->isHidden());
}

TEST_F(SearchWindowPanelsTest, TheFiltersButtonCountsTheFiltersInForce) {
    window = makeWindow();
    // Neither call has a view to act on yet; the test only requires that they do nothing harmful
    // before showConnected.
    window->showFilters(); // before the view exists: nothing
    window->showContext();
    showConnected();
    auto* filters = child<LumraChromeButton>("filtersButton");
    EXPECT_EQ(filters->text(), QStringLiteral("Filters"));
    EXPECT_FALSE(filters->isActive());
    EXPECT_EQ(filters->toolTip(), QStringLiteral("Search all folders in the active Lumra library"));
    EXPECT_TRUE(child<QWidget>("activeScopeRow")->isHidden());

    auto* scope = window->filtersPopover()->window()->findChild<SearchScopeView*>("searchScope");
    scope->setMode(LumraSearchMode::Speech);
    scope->setConnected(true); // an owner command reports the presentation
    // Speech mode is the one filter in force here, so the button shows a count of 1, becomes
    // active, and takes the scope summary as its tooltip.
    EXPECT_EQ(filters->text(), QStringLiteral("Filters · 1"));
    EXPECT_TRUE(filters->isActive());
    EXPECT_EQ(filters->toolTip(), scope->summary());
    EXPECT_FALSE(child<QWidget>("activeScopeRow")->isHidden());
    EXPECT_EQ(child<QLabel>("filterSummary")->text(), scope->summary());

    // A scope change searches again at once and sets the placeholder.
    child<QLineEdit>("query")->setText(QStringLiteral("harbour"));
    const size_t searches = library.callCount("search.search_videos");
    // onChange starts a search at once, without calling window->search(). So the call count grows
    // by one, and the request limits searchSources to ["transcription"].
    scope->onChange();
    EXPECT_EQ(child<QLineEdit>("query")->placeholderText(), QStringLiteral("Search spoken words"));
    ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::Work); }));
    EXPECT_EQ(library.callCount("search.search_videos"), searches + 1);
    EXPECT_EQ(library.calls("search.search_videos").back().params["options"]["searchSources"],
              json::array({"transcription"}));
}

// Row 2 of the inbox is the dusk passage 200–260. Its result id is "handoff-1:2", its match starts
// at 200 / 25 = 8 s, and the preview opens at exactly those frames.
TEST_F(SearchWindowPanelsTest, AReviewedHandoffBecomesTheResultsWithTheChosenRowSelected) {
    addDusk();
    setInbox(json::array({clip("video-1", 25, 75), clip("video-2", 50, 100), duskClip(200, 260)}));
    useFakePlayers();
    showConnected();
    child<QLineEdit>("query")->setText(QStringLiteral("harbour"));
    window->showHandoffPanel();
    ASSERT_TRUE(settle());

    auto* handoff = child<LumraHandoffView>("handoffPanel");
    // Starting a review occupies the HandoffWork slot before any pumping, so the review is
    // asynchronous.
    handoff->onReview(entry("handoff-1"), 2, kWorkspace);
    EXPECT_TRUE(window->isRunning(Slot::HandoffWork));
    ASSERT_TRUE(settle());
    EXPECT_FALSE(child<QWidget>("searchPanel")->isHidden());
    EXPECT_TRUE(child<QWidget>("handoffPanel")->isHidden());
    ASSERT_EQ(window->results().size(), 3u);
    EXPECT_EQ(window->results()[2].resultId, std::optional<std::string>("handoff-1:2"));
    EXPECT_DOUBLE_EQ(*window->results()[2].matchStartTime, 200.0 / 25.0);
    EXPECT_EQ(window->receivedClips().size(), 3u);
    EXPECT_EQ(window->receivedTitle(), std::optional<std::string>("Harbour morning"));
    // While a handoff is under review, the query is emptied and the filters button and scope row
    // stay hidden; the cut does not apply to these results.
    EXPECT_FALSE(window->cutAppliesToResults());
    EXPECT_EQ(child<QLineEdit>("query")->text(), QString());
    EXPECT_TRUE(child<QWidget>("filtersButton")->isHidden());
    EXPECT_TRUE(child<QWidget>("activeScopeRow")->isHidden());
    EXPECT_EQ(selectedRows(), std::vector<int>{2});
    // The passage opens at its own frames.
    EXPECT_EQ(loadedRange(), (FrameRange{200, 260}));

    // The next search brings the filters button back and ends the review.
    child<QLineEdit>("query")->setText(QStringLiteral("harbour"));
    // The search is checked without settling: starting it alone restores the filters button and
    // drops the received clips and title.
    window->search();
    EXPECT_FALSE(child<QWidget>("filtersButton")->isHidden());
    EXPECT_TRUE(window->receivedClips().empty());
    EXPECT_FALSE(window->receivedTitle());
}

// Each refused review must leave the earlier search results untouched, keep the handoff panel
// open, and explain the refusal in the notice.
TEST_F(SearchWindowPanelsTest, ARefusedReviewKeepsWhatTheWindowShows) {
    struct Case {
        const char* name;
        json clips;
        int row;
        std::string workspace;
        QString notice;
    };
    const QString unavailable = QStringLiteral("This handoff is unavailable in the active Lumra library. Refresh the list.");
    // Row 1 is past a one-clip list, "workspace-9" is not the window's workspace, and clip 80–80
    // has an empty range. The first two count as an unavailable handoff, the third as unreadable
    // ranges.
    const Case cases[] = {
        {"row past the last clip", json::array({clip("video-1", 25, 75)}), 1, kWorkspace, unavailable},
        {"another workspace", json::array({clip("video-1", 25, 75)}), 0, "workspace-9", unavailable},
        {"a clip without a range", json::array({clip("video-1", 25, 75), clip("video-2", 80, 80)}), 0, kWorkspace,
         QStringLiteral("Lumra could not read these source ranges.")},
    };
    showConnected();
    child<QLineEdit>("query")->setText(QStringLiteral("harbour"));
    window->search();
    ASSERT_TRUE(settle());
    // A copy of the results, so later comparisons are against the state before any review.
    const auto shown = window->results();
    ASSERT_FALSE(shown.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case installs its own inbox and reopens the panel, so the load the review works
        // from holds that case's clips.
        setInbox(c.clips);
        window->showHandoffPanel();
        ASSERT_TRUE(settle());
        child<LumraHandoffView>("handoffPanel")->onReview(entry("handoff-1"), c.row, c.workspace);
        ASSERT_TRUE(settle());
        EXPECT_EQ(handoffNotice()->toolTip(), c.notice);
        EXPECT_FALSE(child<QWidget>("handoffPanel")->isHidden());
        EXPECT_EQ(window->results(), shown);
        EXPECT_TRUE(window->receivedClips().empty());
    }
}

TEST_F(SearchWindowPanelsTest, ImportingASequenceReportsTheServicesAnswer) {
    setInbox(json::array({clip("video-1", 25, 75)}));
    showConnected();
    window->showHandoffPanel();
    ASSERT_TRUE(settle());
    struct Case {
        json answer;
        QString notice;
    };
    const QString failed = QStringLiteral("Could not open this sequence. Check the active Lumra library and try again.");
    // Only the JSON boolean true counts as success. Both false and the string "yes" produce the
    // failure notice.
    for (const Case& c : {Case{true, QStringLiteral("Complete the import in Final Cut.")}, Case{false, failed},
                          Case{"yes", failed}}) {
        SCOPED_TRACE(c.answer.dump());
        // The fault makes the fake library answer the open-sequence call with this case's value.
        library.updateFaults([&](standin::FakeLibraryMethods::Faults& faults) { faults.openSequenceAnswer = c.answer; });
        child<LumraHandoffView>("handoffPanel")->onImport(entry("sequence-1"), kWorkspace);
        ASSERT_TRUE(settle());
        EXPECT_EQ(handoffNotice()->toolTip(), c.notice);
    }
}

TEST_F(SearchWindowPanelsTest, ASavedMomentIsReviewedOnlyInTheWindowsWorkspace) {
    // Frames 50 to 87 (exclusive) of the dusk clip; its seconds would round
    // to 88.
    addDusk();
    LumraSelectsItem item;
    item.id = "moment-7";
    item.videoId = kDusk;
    item.displayName = "Dusk";
    item.sourceFileName = "dusk-1.mov";
    item.sourceFilePath = standin::FakeClip{.seconds = kDuskSeconds}.cachedFile().string();
    item.startSeconds = 2.0;
    item.endSeconds = 3.5;
    // The moment carries frames alongside seconds; the preview must load the frames 50–87 it
    // stores rather than recompute them from the seconds.
    item.startFrames = 50;
    item.endFrames = 87;
    item.frameRate = 25;
    useFakePlayers();

    window = makeWindow();
    // The view is built but the window is never shown or connected before the first review.
    window->view();
    // No workspace read yet: nothing happens.
    window->selects().onReview(item, kWorkspace);
    EXPECT_TRUE(window->results().empty());

    showConnected();
    // A moment from another workspace is ignored, leaving the results empty.
    window->selects().onReview(item, "workspace-9");
    EXPECT_TRUE(window->results().empty());

    struct Case {
        std::optional<std::string> notes;
        std::string snippet;
    };
    // Without notes the row's snippet is the display name; with notes it is the notes text.
    for (const Case& c : {Case{std::nullopt, "Dusk"}, Case{"the lamp comes on", "the lamp comes on"}}) {
        item.notes = c.notes;
        window->selects().onReview(item, kWorkspace);
        ASSERT_EQ(window->results().size(), 1u);
        const LumraSearchResult& row = window->results()[0];
        // The result id is "select:" followed by the moment id. Its timestamp and match end come
        // from startSeconds 2.0 and endSeconds 3.5.
        EXPECT_EQ(row.resultId, std::optional<std::string>("select:moment-7"));
        EXPECT_EQ(row.videoId, kDusk);
        EXPECT_EQ(row.fileName, "dusk-1.mov");
        EXPECT_EQ(row.snippet, c.snippet);
        EXPECT_DOUBLE_EQ(row.timestamp, 2.0);
        EXPECT_EQ(row.matchEndTime, std::optional<double>(3.5));
        EXPECT_EQ(row.mediaType, std::optional<std::string>("video"));
        EXPECT_EQ(window->reviewedSelect()->id, "moment-7");
        EXPECT_EQ(selectedRows(), std::vector<int>{0});
        EXPECT_TRUE(child<QWidget>("filtersButton")->isHidden());
        // The row loads, each time, at the moment's own frames.
        EXPECT_EQ(loadedRange(), (FrameRange{50, 87}));
    }
}

} // namespace
} // namespace lumra::testing
