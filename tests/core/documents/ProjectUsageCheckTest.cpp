/*
 * Tests the usage check of CutContextCoordinator. After a project FCPXML is attached and search
 * rows are set, each row is marked Used, Clear or Unverified by comparing its video time with the
 * ranges the project shows. The fixture has three videos in ws-1, configures the coordinator with
 * the client and ws-1, and records isChecking at each change notice. settle runs the executor
 * until neither a load nor a check is under way. Usage is keyed by cutKey of each row. A check
 * confirms the active workspace, looks up each distinct video and confirms the workspace again;
 * editing copies are mapped onto their originals using a probe export.
 */
#include "documents/CutContextCoordinator.h"

#include "DocumentTestSupport.h"
#include "FakeLibraryMethods.h"
#include "FakeLibraryService.h"
#include "RangeExport.h"
#include "service/LumraDaemonClient.h"
#include "tasks/ManualExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"
#include "HangBound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumra {
namespace {

using testing::assetClip;
using standin::FakeLibraryMethods;
using standin::FakeMediaFacts;
using standin::FakeVideo;
using testing::projectDocument;
using testing::replaced;
using Usage = CutContextCoordinator::Usage;
using namespace std::chrono_literals;

const std::string kLibraryChanged = "The Lumra library changed. Add the project again in the current library.";

// The id defaults to videoId@start, so rows of one video at different times get distinct keys.
LumraSearchResult row(const std::string& videoId, double start, std::optional<double> end,
                      const std::string& id = "") {
    LumraSearchResult result;
    result.resultId = id.empty() ? videoId + "@" + std::to_string(start) : id;
    result.videoId = videoId;
    result.fileName = videoId + ".mov";
    result.timestamp = start;
    result.matchStartTime = start;
    result.matchEndTime = end;
    result.snippet = "words";
    result.contentType = "transcript";
    return result;
}

// 25 fps and 2500 frames match 100 s. A timecodeFrames of 90000 at 25 fps puts the video's time
// line start at 3600 s.
FakeVideo video(const std::string& id, const std::string& path, std::optional<double> duration = 100.0,
                int64_t timecodeFrames = 0) {
    FakeVideo video;
    video.id = id;
    video.filePath = path;
    video.duration = duration;
    video.media = FakeMediaFacts{.frameRateNumerator = 25, .frameCount = 2500, .timecodeFrames = timecodeFrames};
    return video;
}

// A ProRes editing copy of 4 s of interview.mov starting at 3610 s of its
// time line (10 s into it), of which the project shows the copy's 1..3 s:
// the original's 11..13 s.
std::string copyAsset(const std::string& start = "3610s", const std::string& frameDuration = "1/25s",
                      const std::string& source = "interview.mov") {
    // The note records the original's id, source name, start, duration and frame duration, which
    // the copy tests below vary one at a time.
    return R"(<asset id="copy" start="0s" duration="4s" hasVideo="1"><media-rep kind="original-media" src=")" +
           testing::fileURLOf(testing::editingCopyPath()) + R"("/><note>Lumra video ID: )" + testing::kVideoUUID +
           "\nOriginal source: " + source + "\nOriginal start: " + start +
           "\nOriginal duration: 4s\nOriginal frame duration: " + frameDuration + "</note></asset>";
}

class ProjectUsageCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        library.install(service);
        library.addWorkspace("ws-1");
        library.addWorkspace("ws-2");
        library.addVideo("ws-1", video("video-a", "/media/a.mov"));
        library.addVideo("ws-1", video("video-b", "/media/b.mov"));
        library.addVideo("ws-1", video(testing::kVideoUUID, standin::kExportedMediaPath, 100.0, 90000));
        // Records isChecking at each change, so a test can see how long the checking state lasted.
        coordinator->onChange = [this] { checking.push_back(coordinator->isChecking()); };
        coordinator->configure(client, "ws-1");
    }

    void TearDown() override {
        // Waits until running tasks have released their references to the coordinator, so no
        // pending work outlives the test; kHangBound caps the wait.
        EXPECT_TRUE(executor.runUntil([this] { return coordinator.use_count() == 1; }, testing::kHangBound));
    }

    void settle() {
        ASSERT_TRUE(executor.runUntil([this] { return !coordinator->isLoading() && !coordinator->isChecking(); },
                                      testing::kHangBound));
    }

    void load(const std::string& document) {
        coordinator->attach(document);
        settle();
        // A load must end with a snapshot, or the checks that follow are meaningless.
        ASSERT_TRUE(coordinator->snapshot());
    }

    std::map<std::string, Usage> check(const std::vector<LumraSearchResult>& rows) {
        // Clears the recorded calls so that each check's calls are seen on their own.
        library.clearCalls();
        coordinator->setResults(rows);
        settle();
        return coordinator->usage();
    }

    void expectUsage(const std::vector<LumraSearchResult>& rows, const std::vector<Usage>& expected) {
        const std::map<std::string, Usage> usage = check(rows);
        // There is exactly one usage entry per row, with nothing left over from earlier checks.
        EXPECT_EQ(usage.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(cutKey(rows[i]));
            const auto found = usage.find(cutKey(rows[i]));
            ASSERT_NE(found, usage.end());
            EXPECT_EQ(found->second, expected[i]);
        }
    }

    standin::FakeLibraryService service;
    FakeLibraryMethods library;
    ManualExecutor executor;
    SystemClock clock;
    TaskRuntime runtime{executor, clock};
    std::shared_ptr<const LumraDaemonClient> client =
        std::make_shared<LumraDaemonClient>(LumraConnection(service.dataDirectory(), service.port()));
    std::shared_ptr<CutContextCoordinator> coordinator = CutContextCoordinator::create(runtime);
    std::vector<bool> checking;
};

TEST_F(ProjectUsageCheckTest, UsesOfOneFileThroughTwoAssetsCountTogether) {
    // a3 names a.mov through a "." component: another asset, the same file.
    load(projectDocument(assetClip("a1", "0s", "12s", "3s") + assetClip("a3", "3s", "40s", "2s") +
                             assetClip("a1", "5s", "60s", "1s"),
                         R"(<asset id="a3" start="0s" duration="100s" hasVideo="1"><media-rep kind="original-media" src="file:///media/./a.mov"/></asset>)"));
    // a.mov is used at 12..15, 40..42 and 60..61 s, so the first three rows are Used. 30..31
    // touches none of these ranges.
    expectUsage({row("video-a", 13, 14), row("video-a", 40.5, 41), row("video-a", 60, 61), row("video-a", 30, 31)},
                {Usage::Used, Usage::Used, Usage::Used, Usage::Clear});
}

TEST_F(ProjectUsageCheckTest, RowsInsideAUsedRangeAreUsed) {
    load(projectDocument(assetClip("a1", "0s", "12s", "3s")));  // a.mov 12..15 s
    expectUsage(
        {
            row("video-a", 10, 12),            // touches the range's start only
            row("video-a", 10, 12.5),          // overlaps
            row("video-a", 12, std::nullopt),  // a moment at its start
            row("video-a", 15 - 0.5e-8, std::nullopt),  // within 1e-8 below its end
            row("video-a", 14, 14),            // an end not after the start: a moment
            row("video-b", 12, 13),            // a video the project does not use
            row("video-x", 12, 13),            // a video the library cannot give
        },
        {Usage::Clear, Usage::Used, Usage::Used, Usage::Clear, Usage::Used, Usage::Clear, Usage::Unverified});

    // Here the range starts at 11.99 s, so the row 10..12 overlaps it by 0.01 s.
    load(projectDocument(assetClip("a1", "0s", "11.99s", "3.01s")));  // 11.99..15 s
    expectUsage({row("video-a", 10, 12)}, {Usage::Used});
}

TEST_F(ProjectUsageCheckTest, ServiceCallsComeOneAtATimeInVideoOrder) {
    load(projectDocument(assetClip("a1", "0s", "12s", "3s")));
    // The lookups are sorted by video id with duplicates merged, and the workspace is confirmed
    // before and after them.
    check({row("video-b", 1, 2), row("video-a", 1, 2), row("video-b", 5, 6)});
    EXPECT_EQ(library.calledMethods(), (std::vector<std::string>{"app.get_active_workspace", "db.get_video",
                                                                  "db.get_video", "app.get_active_workspace"}));
    EXPECT_EQ(library.calls("db.get_video").at(0).params.at("videoId"), "video-a");
    EXPECT_EQ(library.calls("db.get_video").at(1).params.at("videoId"), "video-b");
}

TEST_F(ProjectUsageCheckTest, UnverifiablePartsOfTheProjectLeaveNothingClear) {
    // An mc-clip cannot be mapped to a file. The row inside a1's known range stays Used, but rows
    // that would otherwise be Clear become Unverified.
    load(projectDocument(assetClip("a1", "0s", "12s", "3s") + R"(<mc-clip ref="a1" offset="3s" duration="2s"/>)"));
    EXPECT_EQ(coordinator->snapshot()->unverifiedCount(), 1);
    expectUsage({row("video-a", 13, 14), row("video-a", 20, 21), row("video-b", 1, 2)},
                {Usage::Used, Usage::Unverified, Usage::Unverified});
}

TEST_F(ProjectUsageCheckTest, UsesOfAnEditingCopyCountOnItsOriginal) {
    library.addVideo("ws-1", video("video-copyfile", testing::editingCopyPath().string()));
    // The copy's 1..3 s are the original's 11..13 s: 3610 s minus the 3600 s time line start is 10
    // s, and 1 s is added to that.
    load(projectDocument(assetClip("copy", "0s", "1s", "2s"), copyAsset()));
    ASSERT_TRUE(coordinator->snapshot()->uses().at(0).origin);
    // Each row is explained by its time: 12 and 11 fall inside 11..13 s, 13 is its exclusive end,
    // 10.5..11.01 overlaps it by 0.01 s, and the copy's own file is never compared.
    expectUsage(
        {
            row(testing::kVideoUUID, 12, std::nullopt),
            row(testing::kVideoUUID, 11, std::nullopt),
            row(testing::kVideoUUID, 13, std::nullopt),
            row(testing::kVideoUUID, 10.5, 11.01),
            // A use with an origin is never compared by its own file.
            row("video-copyfile", 1.5, std::nullopt),
        },
        {Usage::Used, Usage::Used, Usage::Clear, Usage::Used, Usage::Clear});
    // The original's grid comes from a probe of its first second.
    ASSERT_EQ(library.calls("export.export_fcpxml").size(), 1u);
    EXPECT_EQ(library.calls("export.export_fcpxml").at(0).params.at("clips").at(0).at("endSeconds"), 1.0);
}

// Any of these makes the copy's mapping fail. 3610.001 s is 1/40 of a 0.04 s frame off the grid.
// 3598 s would start at -2 s. 3698 s plus 4 s ends at 102 s, past the 100 s duration. The other
// cases differ in frame duration or source name.
TEST_F(ProjectUsageCheckTest, CopiesThatCannotBeMappedLeaveTheirVideoUnverified) {
    const struct {
        const char* name;
        std::string asset;
    } cases[] = {
        {"off the original's frames by 1/40 of a frame", copyAsset("3610.001s")},
        {"starting before the original", copyAsset("3598s")},
        {"ending after the original", copyAsset("3698s")},
        {"another frame duration", copyAsset("3610s", "1/24s")},
        {"another original file", copyAsset("3610s", "1/25s", "other.mov")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A plain use of the original as well, which still counts.
        load(projectDocument(assetClip("copy", "0s", "1s", "2s") + assetClip("a2", "2s", "3650s", "10s"), c.asset));
        // A copy that cannot be mapped is not counted among the snapshot's unverified parts. Only
        // its video's rows are affected.
        EXPECT_EQ(coordinator->snapshot()->unverifiedCount(), 0);
        // a2 shows the original's 3650 - 3600 = 50..60 s, so 55 is still Used. 30 s could lie
        // under the unmapped copy, so it is Unverified. video-a is unaffected and stays Clear.
        expectUsage({row(testing::kVideoUUID, 55, std::nullopt), row(testing::kVideoUUID, 30, std::nullopt),
                     row("video-a", 30, std::nullopt)},
                    {Usage::Used, Usage::Unverified, Usage::Clear});
    }
}

TEST_F(ProjectUsageCheckTest, AnOriginalWithoutDurationIsNotProbed) {
    // Without a duration the original cannot be probed, so the copy's use stays Unverified and no
    // export is asked for.
    FakeVideo noDuration = video(testing::kVideoUUID, standin::kExportedMediaPath, std::nullopt, 90000);
    library.addWorkspace("ws-3");
    library.addVideo("ws-3", noDuration);
    library.setActiveWorkspace("ws-3");
    coordinator->configure(client, "ws-3");
    load(projectDocument(assetClip("copy", "0s", "1s", "2s"), copyAsset()));
    expectUsage({row(testing::kVideoUUID, 12, std::nullopt)}, {Usage::Unverified});
    EXPECT_EQ(library.callCount("export.export_fcpxml"), 0u);
}

TEST_F(ProjectUsageCheckTest, AWorkspaceChangeMakesEveryRowUnverified) {
    load(projectDocument(assetClip("a1", "0s", "12s", "3s")));
    const std::vector<LumraSearchResult> rows = {row("video-a", 13, 14), row("video-b", 1, 2)};

    // During the lookups.
    library.updateFaults([](FakeLibraryMethods::Faults& faults) {
        // The active workspace switches to ws-2 after the first db.get_video, so the closing
        // workspace check sees the change and every row becomes Unverified.
        faults.switchWorkspace = FakeLibraryMethods::WorkspaceSwitch{.afterMethod = "db.get_video", .to = "ws-2"};
    });
    expectUsage(rows, {Usage::Unverified, Usage::Unverified});
    EXPECT_EQ(coordinator->message(), kLibraryChanged);

    // Before them: nothing is looked up.
    library.setActiveWorkspace("ws-2");
    // The opening workspace check already fails, so no video is looked up.
    expectUsage(rows, {Usage::Unverified, Usage::Unverified});
    EXPECT_EQ(library.callCount("db.get_video"), 0u);
    EXPECT_EQ(coordinator->message(), kLibraryChanged);

    // Any other failure of the check shows its own text.
    library.setActiveWorkspace("ws-1");
    library.updateFaults([](FakeLibraryMethods::Faults& faults) {
        faults.failures["app.get_active_workspace"] = "The library is busy.";
    });
    expectUsage(rows, {Usage::Unverified, Usage::Unverified});
    EXPECT_EQ(coordinator->message(), "The library is busy.");
}

TEST_F(ProjectUsageCheckTest, ASuccessfulCheckKeepsTheMessageAndAFailedLoadKeepsTheUsage) {
    load(projectDocument(assetClip("a1", "0s", "12s", "3s")));
    // requestNewDrop sets a message of its own, and a successful check leaves it in place.
    coordinator->requestNewDrop();
    const std::optional<std::string> message = coordinator->message();
    expectUsage({row("video-a", 13, 14)}, {Usage::Used});
    EXPECT_EQ(coordinator->message(), message);

    coordinator->setHideUsed(true);
    // A document that fails to load keeps the previous usage and the hideUsed setting.
    coordinator->attach("not a project");
    settle();
    EXPECT_EQ(coordinator->usage().size(), 1u);
    EXPECT_TRUE(coordinator->hideUsed());
}

TEST_F(ProjectUsageCheckTest, MomentsOfConnectedClipsAndStorylinesFromTheStartTimecodeAreUsed) {
    // A project from 01:00:00:00 whose interview (a.mov 10..20 s) carries a
    // clip of b.mov hanging 4 s past its end (40..46 s) and a storyline
    // below it (b.mov 70..75 s).
    load(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.13">
    <resources>
        <format id="r1" name="FFVideoFormat1080p25" frameDuration="100/2500s" width="1920" height="1080"/>
        <asset id="a1" name="a" start="0s" duration="100s" hasVideo="1" format="r1"><media-rep kind="original-media" src="file:///media/a.mov"/></asset>
        <asset id="a2" name="b" start="0s" duration="100s" hasVideo="1" format="r1"><media-rep kind="original-media" src="file:///media/b.mov"/></asset>
    </resources>
    <library>
        <event name="Edit">
            <project name="Interview cut">
                <sequence format="r1" duration="30s" tcStart="3600s" tcFormat="NDF">
                    <spine>
                        <asset-clip ref="a1" offset="3600s" name="Interview" start="10s" duration="10s" tcFormat="NDF">
                            <asset-clip ref="a2" lane="1" offset="18s" name="Street" start="40s" duration="6s"/>
                            <spine lane="-1" offset="12s" format="r1">
                                <asset-clip ref="a2" offset="0s" name="Harbour" start="70s" duration="5s"/>
                            </spine>
                        </asset-clip>
                    </spine>
                </sequence>
            </project>
        </event>
    </library>
</fcpxml>
)");
    // Connected clips and lower storylines count as uses just like spine clips. 50..51 of b.mov
    // and 25..26 of a.mov lie outside every shown range.
    expectUsage({row("video-a", 15, 16), row("video-b", 44, 45), row("video-b", 72, std::nullopt),
                 row("video-b", 50, 51), row("video-a", 25, 26)},
                {Usage::Used, Usage::Used, Usage::Used, Usage::Clear, Usage::Clear});
}

// A successful check clears the message only when the message came from a failed check.
TEST_F(ProjectUsageCheckTest, ASuccessfulCheckTakesBackOnlyAFailedChecksMessage) {
    load(projectDocument(assetClip("a1", "0s", "12s", "3s")));
    const std::vector<LumraSearchResult> rows = {row("video-a", 13, 14)};
    const auto unreachable = [this](bool on) {
        library.updateFaults([on](FakeLibraryMethods::Faults& faults) {
            // Each toggle first clears all failures, so only the unreachable fault is ever set.
            faults.failures.clear();
            if (on) {
                faults.failures["app.get_active_workspace"] = "The library service is unreachable.";
            }
        });
    };
    unreachable(true);
    expectUsage(rows, {Usage::Unverified});
    EXPECT_EQ(coordinator->message(), "The library service is unreachable.");
    unreachable(false);
    expectUsage(rows, {Usage::Used});
    EXPECT_FALSE(coordinator->message());

    // A message of something else than a check stays.
    unreachable(true);
    expectUsage(rows, {Usage::Unverified});
    coordinator->requestNewDrop();
    const std::optional<std::string> dropMessage = coordinator->message();
    ASSERT_TRUE(dropMessage);
    unreachable(false);
    expectUsage(rows, {Usage::Used});
    EXPECT_EQ(coordinator->message(), dropMessage);
}

TEST_F(ProjectUsageCheckTest, HideUsedDropsOnlyUsedRows) {
    load(projectDocument(assetClip("a1", "0s", "12s", "3s")));
    const std::vector<LumraSearchResult> rows = {row("video-a", 13, 14), row("video-b", 1, 2),
                                                 row("video-a", 20, 21), row("video-x", 1, 2)};
    check(rows);
    const LumraSearchResult unchecked = row("video-a", 12.5, 13);
    // Without hideUsed, every row is visible, including a row the check never saw.
    EXPECT_EQ(coordinator->visible({rows[0], rows[1], unchecked}).size(), 3u);
    coordinator->setHideUsed(true);
    // Only the Used row rows[0] is dropped. The order is kept, and Clear, Unverified and unchecked
    // rows stay visible.
    EXPECT_EQ(coordinator->visible({rows[0], rows[1], unchecked, rows[2], rows[3]}),
              (std::vector<LumraSearchResult>{rows[1], unchecked, rows[2], rows[3]}));
}

TEST_F(ProjectUsageCheckTest, OnlyTheLatestRowsAreChecked) {
    load(projectDocument(assetClip("a1", "0s", "12s", "3s")));
    // The 50 ms delay keeps the first check running when the second setResults arrives.
    library.updateFaults([](FakeLibraryMethods::Faults& faults) { faults.delays["db.get_video"] = 50ms; });
    checking.clear();
    coordinator->setResults({row("video-a", 13, 14, "first")});
    coordinator->setResults({row("video-a", 20, 21, "second")});
    settle();
    // Only the second row's usage remains. The first check's result is not kept.
    EXPECT_EQ(coordinator->usage(), (std::map<std::string, Usage>{{cutKey(row("video-a", 20, 21, "second")), Usage::Clear}}));
    // Checking from the first call until the second check's end.
    ASSERT_GE(checking.size(), 2u);
    // Checking stays true through the whole first check, with no gap between the two checks.
    for (size_t i = 0; i + 1 < checking.size(); ++i) {
        EXPECT_TRUE(checking[i]);
    }
    EXPECT_FALSE(checking.back());
}

TEST_F(ProjectUsageCheckTest, NothingToCheck) {
    const LumraSearchResult one = row("video-a", 13, 14);
    // No snapshot.
    coordinator->setResults({one});
    EXPECT_FALSE(coordinator->isChecking());
    EXPECT_TRUE(coordinator->usage().empty());

    // No rows (the load checked the rows given before it).
    load(projectDocument(assetClip("a1", "0s", "12s", "3s")));
    EXPECT_EQ(coordinator->usage().size(), 1u);
    // Empty rows clear the usage without starting a check.
    coordinator->setResults({});
    EXPECT_FALSE(coordinator->isChecking());
    EXPECT_TRUE(coordinator->usage().empty());
    library.clearCalls();

    // No workspace, then no client: configure forgets the snapshot as well,
    // so load again each time.
    coordinator->configure(client, std::nullopt);
    load(projectDocument(assetClip("a1", "0s", "12s", "3s")));
    coordinator->setResults({one});
    EXPECT_FALSE(coordinator->isChecking());
    EXPECT_TRUE(coordinator->usage().empty());

    coordinator->configure(nullptr, "ws-1");
    load(projectDocument(assetClip("a1", "0s", "12s", "3s")));
    coordinator->setResults({one});
    EXPECT_FALSE(coordinator->isChecking());
    EXPECT_TRUE(coordinator->usage().empty());
    EXPECT_TRUE(library.calledMethods().empty());
}

TEST_F(ProjectUsageCheckTest, RemoveDuringACheckDropsIt) {
    load(projectDocument(assetClip("a1", "0s", "12s", "3s")));
    library.updateFaults([](FakeLibraryMethods::Faults& faults) { faults.delays["db.get_video"] = 50ms; });
    // The 50 ms delay keeps the check running, so remove acts on a check still under way.
    coordinator->setResults({row("video-a", 13, 14)});
    EXPECT_TRUE(coordinator->isChecking());
    coordinator->remove();
    // remove ends checking at once. Once the tasks have released the coordinator, both the usage
    // and the message are empty.
    EXPECT_FALSE(coordinator->isChecking());
    ASSERT_TRUE(executor.runUntil([this] { return coordinator.use_count() == 1; }, testing::kHangBound));
    EXPECT_TRUE(coordinator->usage().empty());
    EXPECT_FALSE(coordinator->message());
}

} // namespace
} // namespace lumra
