/*
 * Tests the client's library reads: the active workspace, the search scope catalog, the handoff
 * inbox and sequence opening, text and reference-image searches, and single video lookups. Each
 * test runs the client against a library in the fixture, then reads back the methods called, their
 * parameters and the number of health checks. Reads tied to a workspace compare
 * app.get_active_workspace before and after their work, and fail with the library-changed text if
 * it moved. Concurrent catalog reads and candidate checks are driven through held calls and
 * explicit cancellation on the test executor, so the result depends on the order of events, not
 * timing.
 */
#include "LibraryClientFixture.h"

#include "HangBound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace lumra {
namespace {

using namespace std::chrono_literals;
using standin::FakeLibraryMethods;
using standin::FakeVideo;
using testing::sorted;
using json = nlohmann::json;

const char* const kLibraryChanged = "The Lumra library changed. Refresh the search scope.";

// A minimal search hit, whose file name is the id plus .mov and whose snippet is empty.
json hit(const std::string& videoId, double timestamp) {
    return {{"videoId", videoId}, {"fileName", videoId + ".mov"}, {"timestamp", timestamp}, {"snippet", ""}};
}

class LumraLibraryCallsTest : public testing::LibraryClientFixture {
protected:
    // Workspace w1 gets two sources, one folder and two collections. The source in w2 must never
    // appear in a w1 catalog.
    LumraLibraryCallsTest() {
        library.addSource("w1", {"s1", "/media/rushes", "Rushes"});
        library.addSource("w1", {"s2", "/media/archive", "Archive"});
        library.addFolder("w1", {"/media/rushes/day1", "day1"});
        library.addCollection("w1", {"c1", "Selects"});
        library.addCollection("w1", {"c2", "Interviews"});
        library.addSource("w2", {"s9", "/other", "Other"});
    }
};

TEST_F(LumraLibraryCallsTest, ActiveWorkspaceIsOneCallWithoutHealthCheck) {
    EXPECT_EQ(run(client.activeWorkspaceID()), "w1");
    library.setActiveWorkspace("w2");
    EXPECT_EQ(run(client.activeWorkspaceID()), "w2");
    EXPECT_EQ(healthChecks(), 0u);
    // Each request is a single app.get_active_workspace with empty params, so a workspace change
    // shows on the next call.
    EXPECT_EQ(methodsCalled(), (std::vector<std::string>{"app.get_active_workspace", "app.get_active_workspace"}));
    EXPECT_EQ(library.calls().front().params, json::object());
}

TEST_F(LumraLibraryCallsTest, CatalogReadsEveryListOfTheActiveWorkspaceInTheServicesOrder) {
    const LumraScopeCatalog catalog = run(client.searchScopeCatalog());
    EXPECT_EQ(catalog.workspaceID, "w1");
    EXPECT_EQ(catalog.sources, (std::vector<LumraScopeSource>{{"s1", "/media/rushes", "Rushes"},
                                                               {"s2", "/media/archive", "Archive"}}));
    EXPECT_EQ(catalog.folders, (std::vector<LumraScopeFolder>{{"/media/rushes/day1", "day1"}}));
    EXPECT_EQ(catalog.collections,
              (std::vector<LumraScopeCollection>{{"c1", "Selects"}, {"c2", "Interviews"}}));

    EXPECT_EQ(healthChecks(), 1u);
    const std::vector<std::string> methods = methodsCalled();
    // There are five calls. The workspace is read first and again last to confirm it did not
    // change. Only the set of the three lists read between them is checked, not their order.
    ASSERT_EQ(methods.size(), 5u);
    EXPECT_EQ(methods.front(), "app.get_active_workspace");
    EXPECT_EQ(sorted({methods[1], methods[2], methods[3]}),
              sorted({"db.get_library_drilldown", "db.get_sources", "db.get_collections"}));
    EXPECT_EQ(methods.back(), "app.get_active_workspace");
    // The folder tree is requested with empty options.
    EXPECT_EQ(library.calls("db.get_library_drilldown").at(0).params, (json{{"options", json::object()}}));
}

TEST_F(LumraLibraryCallsTest, CatalogWithoutTheFolderTreeHasNoFolders) {
    // The core capabilities leave out the folder tree, so db.get_library_drilldown is not called
    // and the catalog has no folders.
    service.setCapabilities(standin::FakeLibraryService::coreCapabilities());
    const LumraScopeCatalog catalog = run(client.searchScopeCatalog());
    EXPECT_TRUE(catalog.folders.empty());
    EXPECT_EQ(catalog.sources.size(), 2u);
    EXPECT_EQ(catalog.collections.size(), 2u);
    const std::vector<std::string> methods = methodsCalled();
    ASSERT_EQ(methods.size(), 4u);
    EXPECT_EQ(methods[0], "app.get_active_workspace");
    EXPECT_EQ(sorted({methods[1], methods[2]}), sorted({"db.get_sources", "db.get_collections"}));
    EXPECT_EQ(methods[3], "app.get_active_workspace");
}

TEST_F(LumraLibraryCallsTest, CatalogIsDiscardedWhenTheWorkspaceChangesWhileItIsRead) {
    for (const char* method : {"db.get_sources", "db.get_collections", "db.get_library_drilldown"}) {
        SCOPED_TRACE(method);
        // The active workspace is reset to w1 because the previous case switched it to w2.
        library.setActiveWorkspace("w1");
        library.updateFaults([&](FakeLibraryMethods::Faults& faults) {
            // The switch happens during this method's call, so the closing workspace read sees w2
            // and the whole catalog is discarded.
            faults.switchWorkspace = FakeLibraryMethods::WorkspaceSwitch{method, "w2"};
        });
        EXPECT_TRUE(failsWith([&] { run(client.searchScopeCatalog()); }, kLibraryChanged));
    }
}

// Failures count in the order folders, sources, collections, whichever comes
// first in time; a call still running when the failure is certain is
// cancelled rather than waited out. Calls that "still run" are held by the
// library until the test lets them go (or the library closes), so the order
// of events, not a machine's pace, decides.
TEST_F(LumraLibraryCallsTest, CatalogFailuresFollowTheOrderOfTheSteps) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> failures;
        // Methods the library keeps unanswered until held is cleared.
        std::set<std::string> held;
        std::string expected;
        // The held calls are awaited: the catalog ends only once they are let go.
        bool awaitsTheHeld;
    };
    const Case cases[] = {
        // Collections still runs: cancelled, not awaited.
        {"sources fail first", {{"db.get_sources", "sources broke"}}, {"db.get_collections"}, "sources broke", false},
        // The sources are awaited before the collections' failure counts.
        {"collections fail first", {{"db.get_collections", "collections broke"}}, {"db.get_sources"},
         "collections broke", true},
        {"all fail", {{"db.get_sources", "sources broke"}, {"db.get_collections", "collections broke"},
                      {"db.get_library_drilldown", "folders broke"}},
         {"db.get_library_drilldown"}, "folders broke", true},
        {"folders fail while the others run",
         {{"db.get_library_drilldown", "folders broke"}},
         {"db.get_sources", "db.get_collections"}, "folders broke", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        library.updateFaults([&](FakeLibraryMethods::Faults& faults) {
            faults.failures = c.failures;
            faults.held = c.held;
        });
        library.clearCalls();
        std::optional<LumraError> failure;
        // Runs the catalog as a spawned task so the test can step the executor and inspect calls
        // while it is pending.
        auto body = [&]() -> Task<> {
            try {
                co_await client.searchScopeCatalog();
            } catch (const LumraError& error) {
                failure = error;
            }
        };
        const TaskHandle handle = runtime.spawn(body());
        // True once every held method has been asked exactly once.
        const auto heldAsked = [&] {
            return std::all_of(c.held.begin(), c.held.end(),
                               [&](const std::string& method) { return library.callCount(method) == 1; });
        };
        if (c.awaitsTheHeld) {
            // Steps until the held calls are waiting. A finished handle also ends this wait, so a
            // wrong early finish fails the check below instead of hanging.
            ASSERT_TRUE(executor.runUntil([&] { return heldAsked() || handle.isFinished(); }, testing::kHangBound));
            // The others' failures may come in meanwhile; a while for them is
            // all this can give, and a slow machine only hides a fault here.
            EXPECT_FALSE(executor.runUntil([&] { return handle.isFinished(); }, 300ms))
                << "the catalog ended before a call it awaits was answered";
            // Releasing the held calls lets the awaited step answer, after which the catalog can
            // finish with the expected failure.
            library.updateFaults([](FakeLibraryMethods::Faults& faults) { faults.held.clear(); });
        }
        ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
        ASSERT_TRUE(failure);
        // isMessage compares against the failure text set for a method, so the failure returned
        // shows which step counted first.
        EXPECT_TRUE(failure->isMessage(c.expected)) << failure->what();
        // Held calls are cleared again so a case that never released them leaves nothing held for
        // the next case.
        library.updateFaults([](FakeLibraryMethods::Faults& faults) { faults.held.clear(); });
    }
}

TEST_F(LumraLibraryCallsTest, CancellingTheCatalogEndsEveryCall) {
    library.updateFaults([](FakeLibraryMethods::Faults& faults) {
        // Held until the library closes: the catalog ends while both calls
        // are still unanswered.
        faults.held = {"db.get_sources", "db.get_collections"};
    });
    bool cancelled = false;
    auto body = [&]() -> Task<> {
        try {
            co_await client.searchScopeCatalog();
        } catch (const CancellationError&) {
            cancelled = true;
        }
    };
    const TaskHandle handle = runtime.spawn(body());
    ASSERT_TRUE(executor.runUntil(
        [&] { return library.callCount("db.get_collections") == 1 && library.callCount("db.get_sources") == 1; },
        testing::kHangBound));
    // Cancelling while both lists are held must end the task with CancellationError instead of
    // waiting for answers.
    handle.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
    EXPECT_TRUE(cancelled);
    // Only the opening workspace read ran, because cancellation skips the closing comparison.
    EXPECT_EQ(library.callCount("app.get_active_workspace"), 1u);
}

TEST_F(LumraLibraryCallsTest, HandoffInboxDependsOnTheCapabilityAndTheAnswer) {
    const json inbox = {
        {"workspaceId", "w1"},
        {"entries", {{{"id", "h1"}, {"title", "Rough cut"}, {"createdAt", "2024-05-01T10:00:00Z"},
                      {"kind", "sequence"}}}},
    };
    // Core capabilities plus the handoff list method, for the part of the test that is allowed to
    // call it.
    std::vector<std::string> withList = standin::FakeLibraryService::coreCapabilities();
    withList.push_back("export.list_final_cut_handoffs");

    // Without the capability there is no call beyond the health check.
    service.setCapabilities(standin::FakeLibraryService::coreCapabilities());
    library.setHandoffInbox("w1", inbox);
    // Without the capability, the inbox is absent even though the library has one, and only the
    // health check is made.
    EXPECT_FALSE(run(client.handoffInbox()));
    EXPECT_EQ(library.callCount("export.list_final_cut_handoffs"), 0u);
    EXPECT_EQ(healthChecks(), 1u);

    service.setCapabilities(withList);
    library.setHandoffInbox("w1", std::nullopt);
    // With the capability but no inbox in the library, the answer is still absent.
    EXPECT_FALSE(run(client.handoffInbox()));

    library.setHandoffInbox("w1", inbox);
    const std::optional<LumraHandoffInbox> read = run(client.handoffInbox());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->workspaceId, "w1");
    ASSERT_EQ(read->entries.size(), 1u);
    EXPECT_EQ(read->entries[0].kind, LumraHandoffEntry::Kind::Sequence);
    // There are two list calls, one from each run with the capability, and one health check per
    // run, three in all.
    EXPECT_EQ(library.callCount("export.list_final_cut_handoffs"), 2u);
    EXPECT_EQ(healthChecks(), 3u);
}

TEST_F(LumraLibraryCallsTest, OpeningASequenceReturnsTheServicesAnswer) {
    library.setHandoffInbox("w1", json{{"workspaceId", "w1"},
                                       {"entries", {{{"id", "h1"}, {"title", "Cut"}, {"createdAt", "x"},
                                                     {"kind", "sequence"}}}}});
    // The Boolean answer is returned unchanged for both true and false, with no health check.
    for (const json& answer : {json(true), json(false)}) {
        library.updateFaults([&](FakeLibraryMethods::Faults& faults) { faults.openSequenceAnswer = answer; });
        EXPECT_EQ(run(client.openHandoffSequence("h1", "w1")), answer.get<bool>());
    }
    EXPECT_EQ(library.calls("export.open_final_cut_sequence").back().params,
              (json{{"id", "h1"}, {"workspaceId", "w1"}}));
    EXPECT_EQ(healthChecks(), 0u);

    // Not a Boolean: the answer cannot be read. A refusal keeps the service's words.
    library.updateFaults([](FakeLibraryMethods::Faults& faults) { faults.openSequenceAnswer = "yes"; });
    EXPECT_THROW(run(client.openHandoffSequence("h1", "w1")), LumraDecodingError);
    // h2 is not in the inbox, so the service refuses and its text passes through.
    EXPECT_TRUE(failsWith([&] { run(client.openHandoffSequence("h2", "w1")); }, "Handoff not found"));
}

class LumraTextSearchTest : public LumraLibraryCallsTest {
protected:
    LumraTextSearchTest() {
        // v1 matches harbour in its file name and its clean transcript. v2 matches only in its raw
        // transcript, and it sits in another source and folder.
        FakeVideo harbour{.id = "v1", .filePath = "/media/rushes/day1/harbour.mov", .sourceId = "s1"};
        harbour.collectionIds = {"c1"};
        harbour.cleanTranscript = {{"The boats leave the harbour at dawn.", 4.0, 7.5}};
        library.addVideo("w1", harbour);
        FakeVideo market{.id = "v2", .filePath = "/media/archive/market.mov", .sourceId = "s2"};
        market.rawTranscript = {{"Fish from the harbour are sold here.", 12.0, 15.0}};
        library.addVideo("w1", market);
    }
};

TEST_F(LumraTextSearchTest, WorkspaceIsComparedBeforeAndAfterOnlyWhenTheScopeNamesOne) {
    LumraSearchScope unbound;
    // An unbound scope gives three hits, two from v1 and one from v2, with one health check and
    // only the search call.
    EXPECT_EQ(run(client.search("harbour", LumraDaemonClient::SearchContent::AsScoped, unbound)).size(), 3u);
    EXPECT_EQ(healthChecks(), 1u);
    EXPECT_EQ(methodsCalled(), (std::vector<std::string>{"search.search_videos"}));

    library.clearCalls();
    LumraSearchScope bound;
    bound.workspaceID = "w1";
    EXPECT_EQ(run(client.search("harbour", LumraDaemonClient::SearchContent::AsScoped, bound)).size(), 3u);
    // A scope that names w1 adds a workspace read before and after the search, and the health
    // check count rises by one per search.
    EXPECT_EQ(healthChecks(), 2u);
    EXPECT_EQ(methodsCalled(), (std::vector<std::string>{"app.get_active_workspace", "search.search_videos",
                                                         "app.get_active_workspace"}));

    // The library switches while the search runs: its hits are not returned.
    library.updateFaults([](FakeLibraryMethods::Faults& faults) {
        faults.switchWorkspace = FakeLibraryMethods::WorkspaceSwitch{"search.search_videos", "w2"};
    });
    EXPECT_TRUE(failsWith([&] { run(client.search("harbour", LumraDaemonClient::SearchContent::AsScoped, bound)); },
                          kLibraryChanged));

    // Already another one before: nothing is searched.
    library.clearCalls();
    // The switch above left the library at w2, so the workspace no longer matches before the
    // search and only the opening read is made.
    EXPECT_TRUE(failsWith([&] { run(client.search("harbour", LumraDaemonClient::SearchContent::AsScoped, bound)); },
                          kLibraryChanged));
    EXPECT_EQ(methodsCalled(), (std::vector<std::string>{"app.get_active_workspace"}));
}

TEST_F(LumraTextSearchTest, SendsTheScopesOptionsAndReturnsHitsInTheServicesOrder) {
    LumraSearchScope scope;
    scope.folder = LumraSearchFolder{"/media/rushes/day1", "day1", "/media/rushes/day1", LumraSearchFolder::Kind::Folder};
    scope.collection = LumraScopeCollection{"c1", "Selects"};
    const auto hits = run(client.search("  harbour ", LumraDaemonClient::SearchContent::AsScoped, scope));
    // The query keeps its spaces and the limit is 30. The folder and the collection become rules
    // joined by and, with the collection included by id.
    EXPECT_EQ(library.calls("search.search_videos").at(0).params,
              (json{{"options",
                     {{"query", "  harbour "},
                      {"limit", 30},
                      {"rules",
                       {{"operator", "and"},
                        {"rules",
                         {{{"type", "folderPath"}, {"path", "/media/rushes/day1"}},
                          {{"type", "collection"}, {"collection_ids", {"c1"}}, {"operator", "include"}}}}}}}}}));
    // The fake searches for the query as given, spaces and all: nothing.
    EXPECT_TRUE(hits.empty());

    scope.collection.reset();
    // Without the collection only the folder rule applies. That leaves v1's name hit and its
    // transcript hit, which ends at 7.5 s.
    const auto found = run(client.search("harbour", LumraDaemonClient::SearchContent::AsScoped, scope));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].resultId, "v1:name");
    EXPECT_EQ(found[1].snippet, "The boats leave the harbour at dawn.");
    EXPECT_EQ(found[1].matchEndTime, 7.5);
}

TEST_F(LumraTextSearchTest, DialogueOnlySearchesSpeechWhateverTheScopesMode) {
    struct Case {
        LumraSearchMode mode;
        LumraDaemonClient::SearchContent content;
        std::optional<json> expectedSources;
    };
    // DialogueOnly sends transcription in both modes. AsScoped follows the scope's mode: vision
    // for Visual and no searchSources key for All.
    const Case cases[] = {
        {LumraSearchMode::Visual, LumraDaemonClient::SearchContent::DialogueOnly, json{"transcription"}},
        {LumraSearchMode::Visual, LumraDaemonClient::SearchContent::AsScoped, json{"vision"}},
        {LumraSearchMode::All, LumraDaemonClient::SearchContent::DialogueOnly, json{"transcription"}},
        {LumraSearchMode::All, LumraDaemonClient::SearchContent::AsScoped, std::nullopt},
    };
    for (const Case& c : cases) {
        // Combines mode and content into one number so each case's trace is distinct.
        SCOPED_TRACE(rawValue(c.mode) * 10 + static_cast<int>(c.content));
        LumraSearchScope scope;
        scope.mode = c.mode;
        run(client.search("harbour", c.content, scope));
        const json options = library.calls("search.search_videos").back().params.at("options");
        if (c.expectedSources) {
            EXPECT_EQ(options.at("searchSources"), *c.expectedSources);
        } else {
            EXPECT_FALSE(options.contains("searchSources"));
        }
    }
}

TEST_F(LumraTextSearchTest, DropsPhotoStacksAndHitsWithoutAUsableTime) {
    json stack = hit("v3", 1.0);
    stack["mediaType"] = "photo_stack";
    json video = hit("v4", 2.0);
    video["mediaType"] = "video";
    library.updateFaults([&](FakeLibraryMethods::Faults& faults) {
        // Photo stacks and hits at negative times, even -1e-9 s, are dropped. A hit at 0.0 s is
        // kept, and so is one marked video.
        faults.searchAnswer = json{hit("v1", 0.0), stack, hit("v2", -0.5), video, hit("v5", -1e-9), hit("v6", 9.0)};
    });
    const auto hits = run(client.search("x"));
    std::vector<std::string> kept;
    for (const LumraSearchResult& result : hits) {
        kept.push_back(result.videoId);
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"v1", "v4", "v6"}));
}

class LumraVisualSearchTest : public LumraLibraryCallsTest {
protected:
    LumraVisualSearchTest() {
        // Three originals exist on disk. gone has a path with no file, and missing points at an
        // existing file but is reported missing.
        originals = std::filesystem::path(service.dataDirectory()) / "originals";
        std::filesystem::create_directories(originals);
        for (const char* name : {"shot", "present", "alsoPresent"}) {
            std::ofstream(originals / (std::string(name) + ".mov")) << "media";
            library.addVideo("w1", FakeVideo{.id = name, .filePath = (originals / (std::string(name) + ".mov")).string()});
        }
        // Known to the library, but its file is gone.
        library.addVideo("w1", FakeVideo{.id = "gone", .filePath = (originals / "gone.mov").string()});
        library.addVideo("w1", FakeVideo{.id = "missing",
                                         .filePath = (originals / "present.mov").string(),
                                         .availabilityStatus = "missing"});
    }

    // The reference comes from video shot between 10 s and 20 s, and the default image is 1000
    // bytes.
    LumraVisualMatches searchFrom(const std::string& jpeg = std::string(1000, '\xd8')) {
        return run(client.searchReference(jpeg, "shot", SecondsRange{10, 20}));
    }

    static std::vector<std::string> videoIds(const LumraVisualMatches& matches) {
        std::vector<std::string> ids;
        for (const LumraSearchResult& result : matches.results) {
            ids.push_back(result.videoId);
        }
        return ids;
    }

    std::filesystem::path originals;
};

TEST_F(LumraVisualSearchTest, ReferenceImageSizeIsCheckedBeforeAnyCall) {
    // An empty image and one of 524,289 bytes are refused before any request reaches the service.
    for (const size_t size : {size_t{0}, size_t{524'289}}) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(failsWith([&] { searchFrom(std::string(size, 'j')); },
                              "Lumra could not prepare this reference image."));
    }
    EXPECT_EQ(service.requestCount(), 0u);

    // The largest image travels whole, as standard Base64 in a data URL.
    std::string largest(524'288, '\0');
    for (size_t i = 0; i < largest.size(); ++i) {
        largest[i] = static_cast<char>((i * 7919) % 251);
    }
    searchFrom(largest);
    EXPECT_EQ(library.lastReferenceImage(), largest);
    const json options = library.calls("search.search_videos").at(0).params.at("options");
    // A reference search sends an empty query, a limit of 60 and vision only, with the image as a
    // single-line data URL.
    EXPECT_EQ(options.at("query"), "");
    EXPECT_EQ(options.at("limit"), 60);
    EXPECT_EQ(options.at("searchSources"), json{"vision"});
    const std::string source = options.at("referenceImageSource");
    EXPECT_TRUE(source.starts_with("data:image/jpeg;base64,"));
    EXPECT_EQ(source.find_first_of("\r\n"), std::string::npos);
}

TEST_F(LumraVisualSearchTest, KeepsHitsWhoseOriginalExistsAndChecksEachVideoOnce) {
    library.setVisualCandidates({
        hit("shot", 12.0),         // the reference shot itself
        hit("present", 1.0),
        hit("gone", 2.0),          // its file is not on disk
        hit("present", 5.0),       // same video: no second check
        hit("missing", 3.0),       // reported missing: never asked about on disk
        hit("unknown", 4.0),       // the library does not know it
        hit("shot", 30.0),         // the reference video outside the shot
        hit("alsoPresent", 6.0),
    });
    const LumraVisualMatches matches = searchFrom();
    // The hit at 12 s falls inside the reference shot and is dropped without a lookup, while shot
    // at 30 s lies outside it and is kept. Of the eight hits, the two from present, shot and
    // alsoPresent remain, in the candidates' order.
    EXPECT_EQ(videoIds(matches), (std::vector<std::string>{"present", "present", "shot", "alsoPresent"}));
    // Set because at least one candidate's original was unavailable.
    EXPECT_TRUE(matches.hasOfflineSources);

    // There is one db.get_video for each distinct video outside the shot: present, gone, missing,
    // unknown, shot and alsoPresent, six in all.
    EXPECT_EQ(library.callCount("db.get_video"), 6u);
    std::vector<std::string> checkedPaths;
    for (const auto& call : library.calls("check_video_file_exists")) {
        checkedPaths.push_back(std::filesystem::path(call.params.at("path").get<std::string>()).filename());
    }
    // Only videos the library knows and does not report missing are checked on disk, each once, in
    // walk order.
    EXPECT_EQ(checkedPaths, (std::vector<std::string>{"present.mov", "gone.mov", "shot.mov", "alsoPresent.mov"}));
}

TEST_F(LumraVisualSearchTest, OnlyTheReferenceShotGivesNothingAndNoLookups) {
    std::vector<json> candidates;
    for (int i = 0; i < 60; ++i) {
        // Sixty hits from 10 s in steps of 1/6 s, the last at about 19.83 s, all inside the 10 to
        // 20 s shot.
        candidates.push_back(hit("shot", 10.0 + i * (10.0 / 60)));
    }
    library.setVisualCandidates(candidates);
    const LumraVisualMatches matches = searchFrom();
    EXPECT_TRUE(matches.results.empty());
    EXPECT_FALSE(matches.hasOfflineSources);
    EXPECT_EQ(library.callCount("db.get_video"), 0u);
}

TEST_F(LumraVisualSearchTest, StopsAtThirtyKeptHits) {
    std::vector<json> candidates;
    for (int i = 0; i < 60; ++i) {
        // Hit 45 would be the offline video. With 30 hits kept from hits 0 to 29, the walk stops
        // first, so present is looked up only once and nothing is offline.
        candidates.push_back(hit(i == 45 ? "gone" : "present", i));
    }
    library.setVisualCandidates(candidates);
    const LumraVisualMatches matches = searchFrom();
    ASSERT_EQ(matches.results.size(), 30u);
    EXPECT_EQ(matches.results.back().timestamp, 29.0);
    // The walk ended before the missing video was reached.
    EXPECT_FALSE(matches.hasOfflineSources);
    EXPECT_EQ(library.callCount("db.get_video"), 1u);
}

TEST_F(LumraVisualSearchTest, AFailedOriginalCheckFailsTheWholeSearch) {
    // A failure of either the lookup or the disk check becomes the search's failure, with the
    // service's text.
    library.setVisualCandidates({hit("present", 1.0), hit("alsoPresent", 2.0)});
    for (const char* method : {"db.get_video", "check_video_file_exists"}) {
        SCOPED_TRACE(method);
        library.updateFaults([&](FakeLibraryMethods::Faults& faults) {
            faults.failures = {{method, "The library is busy."}};
        });
        EXPECT_TRUE(failsWith([&] { searchFrom(); }, "The library is busy."));
    }
}

TEST_F(LumraVisualSearchTest, WorkspaceChecksApplyToTheCandidateSearch) {
    library.setVisualCandidates({hit("present", 1.0)});
    LumraSearchScope scope;
    scope.workspaceID = "w1";
    // The Speech mode is overridden, and the candidate search still sends vision only.
    scope.mode = LumraSearchMode::Speech;
    library.updateFaults([](FakeLibraryMethods::Faults& faults) {
        faults.switchWorkspace = FakeLibraryMethods::WorkspaceSwitch{"search.search_videos", "w2"};
    });
    EXPECT_TRUE(failsWith([&] { run(client.searchReference("jpeg", "shot", SecondsRange{0, 1}, scope)); },
                          kLibraryChanged));
    EXPECT_EQ(library.calls("search.search_videos").at(0).params.at("options").at("searchSources"), json{"vision"});
    // Candidates from a discarded search are never looked up.
    EXPECT_EQ(library.callCount("db.get_video"), 0u);
}

TEST_F(LumraVisualSearchTest, CancellingWhileCandidatesAreCheckedStopsTheWalk) {
    library.setVisualCandidates({hit("present", 1.0), hit("alsoPresent", 2.0), hit("gone", 3.0)});
    library.updateFaults([](FakeLibraryMethods::Faults& faults) {
        // Held until the library closes: the walk ends while its check is
        // still unanswered.
        faults.held = {"check_video_file_exists"};
    });
    bool cancelled = false;
    auto body = [&]() -> Task<> {
        try {
            co_await client.searchReference("jpeg", "shot", SecondsRange{0, 1});
        } catch (const CancellationError&) {
            cancelled = true;
        }
    };
    const TaskHandle handle = runtime.spawn(body());
    ASSERT_TRUE(
        executor.runUntil([&] { return library.callCount("check_video_file_exists") == 1; }, testing::kHangBound));
    handle.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
    EXPECT_TRUE(cancelled);
    // present was looked up and its disk check was held. Cancelling then leaves the other
    // candidates unlooked.
    EXPECT_EQ(library.callCount("db.get_video"), 1u);
}

TEST_F(LumraLibraryCallsTest, VideoIsReturnedWhateverItsState) {
    library.addVideo("w1", FakeVideo{.id = "stack", .filePath = "/p/stack", .mediaType = "photo_stack"});
    library.addVideo("w1", FakeVideo{.id = "lost", .filePath = "/p/lost.mov", .availabilityStatus = "missing"});
    // A photo stack and a missing video are returned as stored: the lookup filters nothing and
    // makes no health check.
    EXPECT_EQ(run(client.video("stack")).mediaType, "photo_stack");
    const LumraVideo lost = run(client.video("lost"));
    EXPECT_EQ(lost.availabilityStatus, "missing");
    // No fileName was set for this video, yet lost.mov comes back, matching the last part of its
    // path.
    EXPECT_EQ(lost.fileName, "lost.mov");
    EXPECT_EQ(library.calls("db.get_video").back().params, (json{{"videoId", "lost"}}));
    // An unknown id fails with the service's text.
    EXPECT_TRUE(failsWith([&] { run(client.video("nobody")); }, "Video not found"));
    EXPECT_EQ(healthChecks(), 0u);
}

} // namespace
} // namespace lumra
