/*
 * Tests LumraCompatibleHandoff::prepare, which takes a verified FCPXML drag payload, the library's
 * video record, a daemon client and a target folder. It asks the service to render exactly the
 * selected frames into a newly named .mov and checks the copy's frame count, frame rate and audio
 * against the original. If they agree, it asks for FCPXML whose clip points at the copy. The
 * fixture drives tasks on a ManualExecutor against a fake library service whose faults can skew
 * the render. Failures surface as LumraError carrying one of two user-facing messages, and
 * cancellation surfaces as CancellationError.
 */
#include "ranges/LumraCompatibleHandoff.h"

#include "FakeClip.h"
#include "FakeLibraryMethods.h"
#include "FakeLibraryService.h"
#include "FakeMediaFacts.h"
#include "TaskTestSupport.h"
#include "ranges/SourceFrameGrid.h"
#include "service/LumraDaemonClient.h"
#include "service/LumraError.h"
#include "tasks/CancellationError.h"
#include "tasks/ManualExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"
#include "HangBound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace lumra {
namespace {

using namespace std::chrono_literals;
using standin::FakeClip;
using standin::FakeLibraryMethods;
using standin::FakeMediaFacts;
using standin::FakeVideo;
using json = nlohmann::json;
namespace fs = std::filesystem;

// These are compared verbatim with LumraError::what(): kMismatch when the rendered copy differs
// from the range, kChanged when the video record or the range no longer checks out.
const char* const kMismatch = "The ProRes copy did not match the selected frames or audio. Try a different range.";
const char* const kChanged = "The verified source range changed. Select the result again to refresh its frame grid.";

// A two-second clip at 25 fps with stereo sound in the library as "v", and
// the verified payload of its frames 10..<30.
class LumraCompatibleHandoffTest : public ::testing::Test {
protected:
    // The range 0.4 to 1.2 s at 25 fps covers frames 10 to 30. Building the original calls the
    // service, so clearCalls() leaves only the calls made by prepare() for the tests to inspect.
    LumraCompatibleHandoffTest() {
        library.install(service);
        library.addWorkspace("w1");
        source = FakeClip{}.cachedFile();
        video = LumraVideo{.id = "v", .filePath = source.string(), .fileName = "harbour.mov"};
        library.addVideo("w1", FakeVideo{.id = "v", .filePath = source.string(), .fileName = "harbour.mov"});
        directory = service.dataDirectory() / "Lumra Final Cut Media";
        fs::create_directories(directory);
        original = std::make_unique<FCPXMLDragPayload>(
            run(client->rangeXML(source.string(), "harbour.mov", 0.4, 1.2)), "v", source.string(), nullptr);
        library.clearCalls();
    }

    template <class T>
    T run(Task<T> task) {
        // Runs the task to completion on the manual executor; failureOf relies on a LumraError
        // thrown by the task reaching the caller here.
        return testing::runToEnd(runtime, executor, std::move(task));
    }

    FCPXMLDragPayload prepare(const FCPXMLDragPayload& from) {
        return run(LumraCompatibleHandoff::prepare(from, video, client, directory));
    }

    // Returns "no failure" on success, so a comparison with an expected message fails visibly.
    // Exceptions other than LumraError are not caught.
    std::string failureOf(const FCPXMLDragPayload& from) {
        try {
            prepare(from);
        } catch (const LumraError& error) {
            return error.what();
        }
        return "no failure";
    }

    // Lists every entry in the target folder, in directory-iteration order.
    std::vector<fs::path> copies() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(directory)) {
            files.push_back(entry.path());
        }
        return files;
    }

    standin::FakeLibraryService service;
    FakeLibraryMethods library;
    ManualExecutor executor;
    SystemClock clock;
    TaskRuntime runtime{executor, clock};
    std::shared_ptr<const LumraDaemonClient> client =
        std::make_shared<LumraDaemonClient>(LumraConnection(service.dataDirectory(), service.port()));
    fs::path source;
    fs::path directory;
    LumraVideo video;
    std::unique_ptr<FCPXMLDragPayload> original;
};

TEST_F(LumraCompatibleHandoffTest, RendersExactlyTheRangeAndHandsOnAVerifiedCopy) {
    const SourceFrameGrid grid(*original);
    ASSERT_EQ(grid.verifiedSelection(*original), (FrameRange{10, 30}));

    const FCPXMLDragPayload copy = prepare(*original);

    const std::vector<fs::path> files = copies();
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    // 46 characters is "Lumra-" (6) plus a 36-character UUID plus ".mov" (4).
    EXPECT_EQ(name.size(), 46u);
    EXPECT_TRUE(std::regex_match(name, std::regex("Lumra-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                                  "[0-9A-F]{12}\\.mov")));
    EXPECT_TRUE(copy.sourceURL().namesFile(files[0].string()));
    const SourceFrameGrid copyGrid(copy);
    // 20 frames is 30 - 10, the length of the verified selection.
    EXPECT_EQ(copyGrid.frameCount(), 20);
    EXPECT_EQ(copyGrid.frameDuration(), grid.frameDuration());
    EXPECT_TRUE(copy.hasAudio());
    EXPECT_EQ(copy.audioChannels(), 2);
    EXPECT_EQ(FakeMediaFacts::probe(files[0]).frameCount, 20);

    // The note names the original range.
    const std::string note = "Lumra video ID: v\nOriginal source: " + source.filename().string() +
                             "\nOriginal start: " + original->start() + "\nOriginal duration: " +
                             original->duration() + "\nOriginal frame duration: " + original->frameDuration();
    EXPECT_NE(copy.data().find(note), std::string::npos);

    // The render from the original's exact boundaries, the copy's clip from 0
    // to 0.499 of a frame before its end.
    EXPECT_EQ(library.calledMethods(),
              (std::vector<std::string>{"db.get_video", "export.export_video_file", "export.export_fcpxml"}));
    const json render = library.calls("export.export_video_file").at(0).params;
    EXPECT_EQ(render.at("clip"),
              LumraDaemonClient::exportClip(source.string(), "harbour.mov (ProRes)", grid.seconds(10), grid.seconds(30)));
    EXPECT_EQ(render.at("delivery").at("audioChannels"), 2);
    EXPECT_EQ(render.at("outputPath"), files[0].string());
    const json clip = library.calls("export.export_fcpxml").at(0).params.at("clips").at(0);
    EXPECT_EQ(clip.at("filePath"), files[0].string());
    EXPECT_EQ(clip.at("startSeconds").get<double>(), 0.0);
    // 20 frames at 0.04 s is 0.8 s, so the clip ends at 0.8 - 0.499 × 0.04 = 0.78004 s.
    EXPECT_EQ(clip.at("endSeconds").get<double>(), grid.seconds(20) - 0.499 * grid.frameDuration());

    // A second preparation of the same range writes another file.
    prepare(*original);
    // A name is never reused, so each preparation leaves a new copy.
    EXPECT_EQ(copies().size(), 2u);
}

TEST_F(LumraCompatibleHandoffTest, ACopyThatDiffersFromTheRangeIsRefused) {
    struct Case {
        const char* name;
        std::function<void(FakeLibraryMethods::Faults&)> fault;
    };
    const Case cases[] = {
        {"one frame more", [](auto& f) { f.renderExtraFrames = 1; }},
        {"one frame less", [](auto& f) { f.renderExtraFrames = -1; }},
        {"another frame rate", [](auto& f) { f.renderFrameRate = "24"; }},
        {"no sound", [](auto& f) { f.renderWithoutAudio = true; }},
        {"six channels for two", [](auto& f) { f.renderAudioChannels = 6; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults are reset to their defaults before each case applies its own, so exactly one
        // fault is active per case.
        library.updateFaults([&](FakeLibraryMethods::Faults& faults) {
            faults = FakeLibraryMethods::Faults{};
            c.fault(faults);
        });
        EXPECT_EQ(failureOf(*original), kMismatch);
    }
    // Every refused copy stays where the service wrote it.
    EXPECT_EQ(copies().size(), std::size(cases));
}

// With the channel count attribute removed from the XML, the original carries no count to check
// against.
TEST_F(LumraCompatibleHandoffTest, AnOriginalWithoutAChannelCountTakesAnyCountButNotSilence) {
    std::string xml = run(client->rangeXML(source.string(), "harbour.mov", 0.4, 1.2));
    const std::string attribute = " audioChannels=\"2\"";
    ASSERT_NE(xml.find(attribute), std::string::npos);
    xml.erase(xml.find(attribute), attribute.size());
    const FCPXMLDragPayload uncounted(xml, "v", source.string(), nullptr);
    ASSERT_FALSE(uncounted.audioChannels());

    library.updateFaults([](FakeLibraryMethods::Faults& faults) { faults.renderAudioChannels = 6; });
    EXPECT_EQ(prepare(uncounted).audioChannels(), 6);
    // The designated initializer resets every other fault, so renderAudioChannels goes back to its
    // default and only silence is tested.
    library.updateFaults([](FakeLibraryMethods::Faults& faults) { faults = {.renderWithoutAudio = true}; });
    EXPECT_EQ(failureOf(uncounted), kMismatch);
}

// The first case has a record marked missing; the second has a record whose file path no longer
// matches the payload's source. Both fail before any render is requested or any file is written.
TEST_F(LumraCompatibleHandoffTest, NothingIsRenderedWhenTheOriginalMovedOrWentMissing) {
    FakeVideo missing{.id = "gone", .filePath = source.string(), .availabilityStatus = "missing"};
    library.addVideo("w1", missing);
    video.id = "gone";
    EXPECT_EQ(failureOf(*original), kChanged);

    video.id = "v";
    video.filePath = "/elsewhere/harbour.mov";
    EXPECT_EQ(failureOf(*original), kChanged);
    EXPECT_EQ(library.callCount("export.export_video_file"), 0u);
    EXPECT_TRUE(copies().empty());
}

TEST_F(LumraCompatibleHandoffTest, AnOriginalOffItsFrameGridIsRefusedBeforeAnyCall) {
    std::string xml = run(client->rangeXML(source.string(), "harbour.mov", 0.4, 1.2));
    // Half a frame later than the exported start.
    const std::string start = "start=\"" + original->start() + "\"";
    ASSERT_NE(xml.find(start), std::string::npos);
    const SourceFrameGrid grid(*original);
    // For a start of 0.4 s, adding half of a 0.04 s frame gives 0.42 s; multiplied by 50 that is
    // 21, giving start="21/50s".
    const std::string shifted = "start=\"" +
                                std::to_string(int64_t(std::llround((FCPXMLDragPayload::seconds(original->start()) +
                                                                     grid.frameDuration() / 2) * 50))) +
                                "/50s\"";
    xml.replace(xml.find(start), start.size(), shifted);
    const FCPXMLDragPayload offGrid(xml, "v", source.string(), nullptr);
    // The rangeXML call above was recorded, so calls are cleared again. An empty list then shows
    // that prepare refused without making any call, not even db.get_video.
    library.clearCalls();
    EXPECT_EQ(failureOf(offGrid), kChanged);
    EXPECT_TRUE(library.calls().empty());
}

TEST_F(LumraCompatibleHandoffTest, CancellingDuringTheRenderLeavesTheCopyOnDisk) {
    library.updateFaults([](FakeLibraryMethods::Faults& faults) {
        // The 300 ms delay keeps the render in progress long enough for the task to be cancelled
        // while it waits on it.
        faults.delays = {{"export.export_video_file", 300ms}};
    });
    bool cancelled = false;
    auto body = [&]() -> Task<> {
        try {
            co_await LumraCompatibleHandoff::prepare(*original, video, client, directory);
        } catch (const CancellationError&) {
            cancelled = true;
        }
    };
    const TaskHandle handle = runtime.spawn(body());
    ASSERT_TRUE(
        executor.runUntil([&] { return library.callCount("export.export_video_file") == 1; }, testing::kHangBound));
    handle.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
    EXPECT_TRUE(cancelled);
    // Cancellation stops prepare before it asks for the FCPXML of the copy.
    EXPECT_EQ(library.callCount("export.export_fcpxml"), 0u);
    // The service finishes the render it started; nothing removes it.
    const auto deadline = std::chrono::steady_clock::now() + testing::kHangBound;
    // The fake service writes the file after its delay, apart from the executor, so the test polls
    // the folder until the copy appears or the hang bound passes.
    while (copies().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(copies().size(), 1u);
}

TEST(LumraCompatibleHandoffName, IsANewUpperCaseUUIDEachTime) {
    const std::string first = LumraCompatibleHandoff::newCopyFileName();
    const std::string second = LumraCompatibleHandoff::newCopyFileName();
    EXPECT_EQ(first.size(), 46u);
    EXPECT_NE(first, second);
    // The fixed '4' and the leading [89AB] of the fourth group are the version and variant marks
    // of a random (version 4) UUID.
    EXPECT_TRUE(std::regex_match(first, std::regex("Lumra-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                                                   "[0-9A-F]{12}\\.mov")));
}

} // namespace
} // namespace lumra
