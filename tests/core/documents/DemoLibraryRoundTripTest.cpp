#include "documents/CutContextCoordinator.h"

#include "FakeLibraryService.h"
#include "FixtureLibrary.h"
#include "TaskTestSupport.h"
#include "documents/FCPXMLCutContext.h"
#include "documents/LumraReferenceSelection.h"
#include "ranges/FCPXMLDragPayload.h"
#include "ranges/LumraCompatibleHandoff.h"
#include "selects/LumraAssemblyBuilder.h"
#include "selects/LumraSelectsCalls.h"
#include "selects/LumraSelectsRange.h"
#include "service/LumraConnection.h"
#include "service/LumraDaemonClient.h"
#include "tasks/ManualExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"
#include "HangBound.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace lumra {
namespace {

namespace fs = std::filesystem;
using standin::FixtureLibrary;
using testing::runToEnd;

// What the panel hands to Final Cut Pro comes back from it: through the
// stand-in of the Lumra application with its demo library, as a new user
// meets them. The ProRes copies go where the panel puts them, in the
// account's home folder.
class DemoLibraryRoundTripTest : public ::testing::Test {
protected:
    void SetUp() override {
        library.populate();
        copies = LumraConnection::accountHome() / "Movies" / "Lumra Final Cut Media";
        fs::create_directories(copies);
    }

    // Only the copies this test made: other tests may write theirs there
    // meanwhile.
    void TearDown() override {
        for (const fs::path& copy : made) {
            std::error_code ignored;
            fs::remove(copy, ignored);
        }
    }

    // The copies that a document names, by their file names.
    void madeIn(const std::string& document) {
        const std::regex name("Lumra-[0-9A-Fa-f-]{36}\\.mov");
        for (auto match = std::sregex_iterator(document.begin(), document.end(), name);
             match != std::sregex_iterator(); ++match) {
            made.insert(copies / match->str());
        }
    }

    template <class T>
    T run(Task<T> task) {
        return runToEnd(runtime, executor, std::move(task));
    }

    LumraSelectsRange range(const char* video, int64_t start, int64_t end, double frameDuration,
                            const std::string& name) const {
        return LumraSelectsRange{
            .videoID = video, .name = name, .frames = {start, end}, .frameDuration = frameDuration};
    }

    static LumraSearchResult row(const std::string& videoID, double start, double end) {
        LumraSearchResult result;
        result.resultId = videoID + "@" + std::to_string(start);
        result.videoId = videoID;
        result.fileName = "clip";
        result.timestamp = start;
        result.matchStartTime = start;
        result.matchEndTime = end;
        result.contentType = "transcript";
        return result;
    }

    standin::FakeLibraryService service;
    FixtureLibrary library{service};
    ManualExecutor executor;
    SystemClock clock;
    TaskRuntime runtime{executor, clock};
    std::shared_ptr<const LumraDaemonClient> client =
        std::make_shared<LumraDaemonClient>(LumraConnection(service.dataDirectory(), service.port()));
    fs::path copies;
    std::set<fs::path> made;
};

// The AV1 clip's range goes to Final Cut Pro as a ProRes copy whose note
// names the clip; dropped back as a reference clip, the copy is the clip's
// own range.
TEST_F(DemoLibraryRoundTripTest, TheProResCopyOfARangeIsKnownAgainWhenDroppedBack) {
    const LumraVideo video = run(client->video(FixtureLibrary::kCliffVideo));
    const FCPXMLDragPayload original(run(client->rangeXML(video.filePath, video.fileName, 0.4, 1.6)), video.id,
                                     video.filePath, nullptr);
    const FCPXMLDragPayload copy = run(LumraCompatibleHandoff::prepare(original, video, client, copies));
    made.insert(copy.sourceURL().path());

    const LumraReferenceSelection dropped = run(LumraReferenceSelection::resolve(copy.data(), client));
    EXPECT_TRUE(dropped.isEditingCopy);
    EXPECT_EQ(dropped.video.id, FixtureLibrary::kCliffVideo);
    EXPECT_NEAR(dropped.range.lower, 0.4, 1e-9);
    EXPECT_NEAR(dropped.range.upperExclusive, 1.6, 1e-9);
    EXPECT_EQ(dropped.frames, 30);
}

// The demo list with moments of every rate it holds (25 and 24 fps, to and
// short of the clip's last frame) and of the AV1 clip, whose moment goes
// through a ProRes copy, assembles; a project made of the saved assembly
// shows every moment as used, the copy's on its original.
TEST_F(DemoLibraryRoundTripTest, AnAssemblyOfTheDemoListIsUsedInTheProjectMadeOfIt) {
    standin::FakeSelectsMethods& selects = library.selects();
    const std::vector<LumraSelectsSummary> lists = run(LumraSelectsCalls::lists(client, FixtureLibrary::kWorkspace));
    ASSERT_EQ(lists.size(), 1u);
    const std::string list = lists[0].id;
    for (const LumraSelectsRange& moment : {
             range(FixtureLibrary::kMarketVideo, 12, 48, 1.0 / 24, "Market walk 0.5–2.0"),
             range(FixtureLibrary::kMarketVideo, 60, 72, 1.0 / 24, "Market walk to its end"),
             range(FixtureLibrary::kCliffVideo, 10, 75, 0.04, "Cliffs to their end"),
         }) {
        selects.addItem(FixtureLibrary::kWorkspace, list, moment.input());
    }
    const LumraSelectsDetail detail = run(LumraSelectsCalls::detail(client, list, FixtureLibrary::kWorkspace));
    ASSERT_EQ(detail.items.size(), 5u);

    LumraAssemblyBuilder::Dependencies dependencies{
        .canTransferOriginal = [](std::string videoID, LumraAssemblyBuilder::Client) -> Task<bool> {
            co_return videoID != FixtureLibrary::kCliffVideo;
        },
        .accountHome = [] { return LumraConnection::accountHome(); },
    };
    const LumraAssemblyDocument document = run(LumraAssemblyBuilder::prepare(
        detail, client, FixtureLibrary::kWorkspace, [](const std::string&) {}, std::move(dependencies)));
    madeIn(document.data());
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(document.editingCopyCount(), 1);

    const std::shared_ptr<CutContextCoordinator> project = CutContextCoordinator::create(runtime);
    project->configure(client, FixtureLibrary::kWorkspace);
    project->attach(document.data());
    ASSERT_TRUE(executor.runUntil([&] { return !project->isLoading(); }, testing::kHangBound));
    ASSERT_TRUE(project->snapshot()) << project->message().value_or("");
    std::vector<LumraSearchResult> rows;
    for (const LumraSelectsItem& item : detail.items) {
        rows.push_back(row(item.videoId, item.startSeconds, item.endSeconds));
    }
    project->setResults(rows);
    ASSERT_TRUE(executor.runUntil([&] { return !project->isChecking(); }, testing::kHangBound));
    for (const LumraSearchResult& result : rows) {
        SCOPED_TRACE(result.videoId + " " + std::to_string(result.timestamp));
        const auto usage = project->usage().find(cutKey(result));
        ASSERT_NE(usage, project->usage().end());
        EXPECT_EQ(usage->second, CutContextCoordinator::Usage::Used);
    }
    project->remove();
    EXPECT_TRUE(executor.runUntil([&] { return project.use_count() == 1; }, testing::kHangBound));
}

} // namespace
} // namespace lumra
