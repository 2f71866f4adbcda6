#include "SearchWindowFixture.h"

#include "chrome/LumraPopover.h"
#include "scope/SearchScopePopup.h"
#include "scope/SearchScopeView.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <functional>
#include <string>

namespace lumra::testing {
namespace {

using standin::FakeLibraryMethods;

const std::string kUnavailableScope = "This search scope is unavailable. Refresh or clear the filters.";

// What the window refreshes by itself (the scope catalog, the active
// workspace, the connection) lands while the user drafts the next query in
// the field: a search that the refresh starts repeats the search the user
// asked for last and leaves the draft alone.
class SearchWindowRefreshTest : public SearchWindowFixture {
protected:
    QLineEdit* query() { return child<QLineEdit>("query"); }
    QString statusText() { return child<QLabel>("status")->text(); }

    // Typed into the field and sent with Return, as the user does.
    void ask(const char* text) {
        draft(text);
        QTest::keyClick(query(), Qt::Key_Return);
        ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::Work); }));
    }
    // The field emptied, as its clear button does, and `text` typed.
    void draft(const char* text) {
        query()->clear();
        QTest::keyClicks(query(), QString::fromLatin1(text));
    }

    // Answers of `method` wait until release() once the next call has
    // arrived.
    void holdNext(const std::string& method) {
        const size_t calls = library.callCount(method);
        library.updateFaults([&](FakeLibraryMethods::Faults& faults) { faults.held.insert(method); });
        m_heldCall = [this, method, calls] { return library.callCount(method) > calls; };
    }
    void waitUntilHeld() { ASSERT_TRUE(pumpUntil(m_heldCall)); }
    void release() {
        library.updateFaults([](FakeLibraryMethods::Faults& faults) { faults.held.clear(); });
        ASSERT_TRUE(settle());
        ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::Work); }));
    }

    std::string lastSearchedText() {
        const auto calls = library.calls("search.search_videos");
        return calls.empty() ? std::string() : calls.back().params["options"]["query"].get<std::string>();
    }

    // A connected window whose search the user narrowed to a collection of
    // the library, which holds one video about a harbour.
    void searchInACollection() {
        library.addCollection(kWorkspace, LumraScopeCollection{.id = "collection-1", .name = "Quays"});
        standin::FakeVideo quay = transcribedVideo("video-3", "quay.mov", "the harbour at night");
        quay.collectionIds = {"collection-1"};
        library.addVideo(kWorkspace, quay);
        showConnected();
        auto* scope = window->filtersPopover()->window()->findChild<SearchScopeView*>("searchScope");
        auto* collections = scope->findChild<SearchScopePopup*>("collections");
        const int entry = collections->findText(QStringLiteral("Quays"));
        ASSERT_GE(entry, 0);
        collections->setCurrentIndex(entry);
        emit collections->activated(entry);
    }
    // Another client removes the collection; the user comes back to the
    // window, whose catalog arrives once `meanwhile` has run.
    void returnAfterTheCollectionIsRemoved(const std::function<void()>& meanwhile) {
        library.removeCollection(kWorkspace, "collection-1");
        holdNext("db.get_collections");
        window->windowBecameKey();
        waitUntilHeld();
        meanwhile();
        release();
    }

private:
    std::function<bool()> m_heldCall;
};

// The catalog that comes with a return to the window no longer holds the
// chosen collection, while the user has emptied the field for the next
// query: the search asked for runs again and says that its scope is gone,
// instead of a search of the empty field that drops its rows for "Connected
// to Lumra. Search your existing library.".
TEST_F(SearchWindowRefreshTest, ACatalogThatDropsTheScopeRepeatsTheAskedSearch) {
    searchInACollection();
    ask("harbour");
    ASSERT_EQ(window->results().size(), 1u);
    EXPECT_EQ(window->results()[0].videoId, "video-3");

    returnAfterTheCollectionIsRemoved([&] { draft(""); });
    EXPECT_EQ(statusText().toStdString(), kUnavailableScope);
    EXPECT_EQ(window->searchText(), "harbour");
    EXPECT_TRUE(query()->text().isEmpty());
    EXPECT_TRUE(window->results().empty());

    // What the user then sends is searched.
    ask("market");
    EXPECT_EQ(window->searchText(), "market");
}

// Rows that the user asked for otherwise (here a saved moment reviewed from
// the selects list, which empties the field) stay when the catalog drops the
// scope: there is no text search to repeat.
TEST_F(SearchWindowRefreshTest, ACatalogThatDropsTheScopeLeavesReviewedRows) {
    searchInACollection();
    ask("harbour");
    LumraSelectsItem moment;
    moment.id = "moment-1";
    moment.videoId = "video-1";
    moment.displayName = "Boats";
    moment.sourceFileName = "harbour.mov";
    moment.sourceFilePath = "/media/library/harbour.mov";
    moment.startSeconds = 1.0;
    moment.endSeconds = 3.0;
    window->selects().onReview(moment, kWorkspace);
    ASSERT_EQ(window->results().size(), 1u);
    const size_t searches = library.callCount("search.search_videos");

    returnAfterTheCollectionIsRemoved([] {});
    ASSERT_EQ(window->results().size(), 1u);
    EXPECT_EQ(window->results()[0].resultId, std::optional<std::string>("select:moment-1"));
    EXPECT_EQ(library.callCount("search.search_videos"), searches);
    EXPECT_NE(statusText(), QStringLiteral("Connected to Lumra. Search your existing library."));
}

// A new active workspace found on a return to the window searches there for
// what the user asked, not for the half-typed draft.
TEST_F(SearchWindowRefreshTest, ANewWorkspaceSearchesForTheAskedQueryNotTheDraft) {
    library.addWorkspace("workspace-2");
    library.addVideo("workspace-2", transcribedVideo("video-9", "harbour-night.mov", "a harbour at night"));
    showConnected();
    ask("harbour");
    ASSERT_FALSE(window->results().empty());

    library.setActiveWorkspace("workspace-2");
    holdNext("app.get_active_workspace");
    window->windowBecameKey();
    waitUntilHeld();
    draft("mar");
    release();

    EXPECT_EQ(window->workspaceID(), std::optional<std::string>("workspace-2"));
    EXPECT_EQ(lastSearchedText(), "harbour");
    EXPECT_EQ(window->searchText(), "harbour");
    ASSERT_FALSE(window->results().empty());
    for (const LumraSearchResult& result : window->results()) {
        EXPECT_EQ(result.videoId, "video-9");
    }
    EXPECT_EQ(query()->text(), QStringLiteral("mar"));
}

// A connect that the user starts from the menu (another Lumra folder) ends
// with the search asked before it, whatever the field holds by then.
TEST_F(SearchWindowRefreshTest, AConnectEndsWithTheAskedSearch) {
    showConnected();
    ask("harbour");
    ASSERT_FALSE(window->results().empty());
    holdNext("app.get_active_workspace");
    chooser.answer = [&](const auto&) { return std::optional(service.dataDirectory()); };
    window->chooseLumraFolder();
    ASSERT_TRUE(window->isConnecting());
    draft("mar");
    waitUntilHeld();
    release();

    EXPECT_TRUE(window->connectionReady());
    EXPECT_EQ(lastSearchedText(), "harbour");
    EXPECT_EQ(window->searchText(), "harbour");
    EXPECT_FALSE(window->results().empty());
    EXPECT_EQ(query()->text(), QStringLiteral("mar"));
}

} // namespace
} // namespace lumra::testing
