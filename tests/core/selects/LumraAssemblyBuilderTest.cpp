/*
 * Tests LumraAssemblyBuilder::prepare, which takes a snapshot of a saved selection list and
 * returns an FCPXML assembly document. The fixture installs fake library and selects methods on a
 * fake service and registers videos with their media facts. It saves moments into lists, takes
 * each list's snapshot through LumraSelectsCalls::detail, and runs prepare on a manual executor.
 * Progress texts and the export_fcpxml requests the fake library received are then inspected. The
 * tests cover list order, frame arithmetic across 24, 25 and 29.97 fps, the 1–200 moment limit,
 * refusal of sources that need attention, changes to the list or the active workspace during a
 * build, and checks of the returned assembly. With real clips, they also cover ProRes editing
 * copies and cancellation.
 */
#include "selects/LumraAssemblyBuilder.h"

#include "FakeClip.h"
#include "FakeLibraryMethods.h"
#include "FakeLibraryService.h"
#include "FakeMediaFacts.h"
#include "FakeSelectsMethods.h"
#include "TaskTestSupport.h"
#include "ranges/SourceFrameGrid.h"
#include "selects/LumraSelectsCalls.h"
#include "selects/LumraSelectsRange.h"
#include "service/LumraDaemonClient.h"
#include "service/LumraError.h"
#include "tasks/CancellationError.h"
#include "tasks/ManualExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"
#include "HangBound.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace lumra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using standin::FakeClip;
using standin::FakeLibraryMethods;
using standin::FakeLibraryService;
using standin::FakeMediaFacts;
using standin::FakeSelectsMethods;
using standin::FakeVideo;
using testing::runToEnd;

const std::string kWorkspace = "workspace-1";
// Error texts that failure() compares verbatim with LumraError::errorDescription().
const std::string kCount = "Choose between 1 and 200 moments for an assembly.";
const std::string kUnavailable =
    "A saved source is unavailable or needs attention. Review it in Lumra; no partial assembly was created.";
const std::string kListChanged = "This selection changed in Lumra. Refresh before creating the assembly.";
const std::string kInvalid = "The assembly did not preserve every saved range. Refresh the selection and try again.";
// Created under each test's home in SetUp; copies() lists it to count the editing copies made.
const std::string kMediaFolder = "Movies/Lumra Final Cut Media";

// 25 fps, 10 s, from one hour, stereo.
const FakeMediaFacts kPAL{.frameRateNumerator = 25, .frameCount = 250, .timecodeFrames = 90000, .audioChannels = 2};
// 29.97 fps, 300 frames, from zero, no audio.
const FakeMediaFacts kNTSC{.frameRateNumerator = 30000, .frameRateDenominator = 1001, .frameCount = 300};

// Each test builds lists in kWorkspace; workspace-2 exists only so a test can switch the active
// workspace mid-build.
class LumraAssemblyBuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        library.addWorkspace(kWorkspace);
        library.addWorkspace("workspace-2");
        library.install(service);
        selects = std::make_unique<FakeSelectsMethods>(service, FakeSelectsMethods::ActiveWorkspace::LeaveToOthers);
        std::vector<std::string> capabilities = FakeLibraryMethods::methods();
        // The service advertises the library methods and the selects capabilities together.
        capabilities.insert(capabilities.end(), FakeSelectsMethods::capabilities().begin(),
                            FakeSelectsMethods::capabilities().end());
        service.setCapabilities(capabilities);
        // The directory name joins the process id and the test name, so concurrent runs and
        // separate tests never share a home. Any leftovers from an earlier run are removed first.
        home = fs::path(::testing::TempDir()) /
               ("assembly-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home);
        fs::create_directories(home / kMediaFolder);
    }
    void TearDown() override { fs::remove_all(home); }

    FakeLibraryService service;
    FakeLibraryMethods library;
    std::unique_ptr<FakeSelectsMethods> selects;
    ManualExecutor executor;
    SystemClock clock;
    // Declared after executor and clock because it is built from them. Tasks advance only when
    // runToEnd or runUntil drives the executor.
    TaskRuntime runtime{executor, clock};
    // Connects to the fake service's data directory and port; service is declared first, so it
    // exists by then.
    std::shared_ptr<const LumraDaemonClient> client =
        std::make_shared<LumraDaemonClient>(LumraConnection(service.dataDirectory(), service.port()));
    fs::path home;
    // Source origin in seconds, for example kPAL's 90000 timecode frames × 0.04 s = 3600 s.
    std::map<std::string, double> origins;        // by video
    std::map<std::string, double> frameDurations;
    // Video ids whose originals canTransferOriginal reports as not transferable.
    std::set<std::string> notTransferable;
    std::vector<std::string> progress;
    // Optional hook run after each progress text is recorded, used to change the library while a
    // build is under way.
    std::function<void(const std::string&)> onProgress;

    // A library video whose media the service describes with `media`.
    void addVideo(const std::string& id, const std::string& path, const FakeMediaFacts& media,
                  std::optional<double> duration, std::optional<std::string> status = std::nullopt,
                  std::optional<std::string> mediaType = std::nullopt) {
        library.addVideo(kWorkspace, FakeVideo{.id = id,
                                               .filePath = path,
                                               .duration = duration,
                                               .mediaType = mediaType,
                                               .availabilityStatus = status,
                                               .media = media});
        selects->setVideoPath(id, path);
        frameDurations[id] = media.frameDuration();
        // The origin is the start timecode in seconds; for kNTSC, timecodeFrames is left unset, so
        // the origin is 0.
        origins[id] = double(media.timecodeFrames) * media.frameDuration();
    }

    // Saves the moments in the given order into a new list in kWorkspace and returns its id.
    std::string listOf(const std::vector<std::pair<std::string, FrameRange>>& moments, const std::string& name = "Cut") {
        const std::string list = selects->createList(kWorkspace, name);
        for (const auto& [video, frames] : moments) {
            keep(list, video, frames);
        }
        return list;
    }

    void keep(const std::string& list, const std::string& video, FrameRange frames) {
        // The range's name is the video id and start frame, such as "v1 200", which later appears
        // as the clip name. The .at() lookups throw unless addVideo ran for this video first.
        selects->addItem(kWorkspace, list,
                         LumraSelectsRange{.videoID = video,
                                           .name = video + " " + std::to_string(frames.start),
                                           .frames = frames,
                                           .frameDuration = frameDurations.at(video),
                                           .sourceOrigin = origins.at(video)}
                             .input());
    }

    LumraSelectsDetail snapshot(const std::string& list) {
        // Runs the detail call to completion, giving the snapshot that build() takes.
        return runToEnd(runtime, executor, LumraSelectsCalls::detail(client, list, kWorkspace));
    }

    LumraAssemblyBuilder::Dependencies dependencies() {
        return {
            .canTransferOriginal = [this](std::string videoID, LumraAssemblyBuilder::Client) -> Task<bool> {
                // Every video can be transferred as it is unless a test put its id in
                // notTransferable.
                co_return !notTransferable.contains(videoID);
            },
            .accountHome = [this] { return home; },
        };
    }

    Task<LumraAssemblyDocument> build(LumraSelectsDetail detail) {
        return LumraAssemblyBuilder::prepare(
            std::move(detail), client, kWorkspace,
            [this](const std::string& text) {
                // Text is recorded before the hook runs, so the hook sees progress already holding
                // it.
                progress.push_back(text);
                if (onProgress) {
                    onProgress(text);
                }
            },
            dependencies());
    }

    // Returns the description of the LumraError that the build throws. A successful build is
    // recorded as a test failure and gives an empty string. Other exception types pass through.
    std::string failure(const LumraSelectsDetail& detail) {
        try {
            runToEnd(runtime, executor, build(detail));
        } catch (const LumraError& error) {
            return error.errorDescription();
        }
        ADD_FAILURE() << "built";
        return {};
    }

    std::vector<json> exportRequests() const {
        std::vector<json> requests;
        // Holds the params of every export call the fake library received, in call order.
        for (const FakeLibraryMethods::Call& call : library.calls("export.export_fcpxml")) {
            requests.push_back(call.params);
        }
        return requests;
    }

    // The export requests of single ranges, and the one of the assembly.
    std::vector<json> rangeRequests() const {
        // Single-range requests carry one clip each, so only clip 0 is kept.
        std::vector<json> ranges;
        for (const json& params : exportRequests()) {
            if (params["title"] == "Lumra selection") {
                ranges.push_back(params["clips"][0]);
            }
        }
        return ranges;
    }
    json assemblyRequest() const {
        for (const json& params : exportRequests()) {
            if (params["title"] != "Lumra selection") {
                return params;
            }
        }
        // A null json means no assembly was requested; tests check this with is_null().
        return nullptr;
    }

    std::vector<fs::path> copies() const {
        std::vector<fs::path> files;
        // Directory order is unspecified, so tests only check the count or a single entry.
        for (const fs::directory_entry& entry : fs::directory_iterator(home / kMediaFolder)) {
            files.push_back(entry.path());
        }
        return files;
    }
};

TEST_F(LumraAssemblyBuilderTest, BuildsTheVerifiedAssemblyInListOrder) {
    addVideo("v1", "/media/interview.mov", kPAL, 10.0);
    addVideo("v2", "/media/b roll.mov", kNTSC, 300 * 1001.0 / 30000);
    // v1 appears twice, and the list's name becomes the document's title.
    const std::string list = listOf({{"v1", {200, 250}}, {"v2", {30, 75}}, {"v1", {10, 35}}}, "Rough cut");
    const LumraSelectsDetail detail = snapshot(list);

    const LumraAssemblyDocument document = runToEnd(runtime, executor, build(detail));
    EXPECT_EQ(document.title(), "Rough cut");
    // Both videos can be transferred, so no editing copy is made.
    EXPECT_EQ(document.editingCopyCount(), 0);
    // There is one check per moment, in list order, then one text for the sequence.
    EXPECT_EQ(progress, (std::vector<std::string>{"Checking moment 1 of 3…", "Checking moment 2 of 3…",
                                                  "Checking moment 3 of 3…", "Preparing the sequence…"}));

    // A moment saved up to the media's end asks for an end just inside it.
    const std::vector<json> ranges = rangeRequests();
    ASSERT_EQ(ranges.size(), 3u);
    // Frame 250 × 0.04 s = 10.0 s is the media's whole duration, so the range's end is pulled back
    // by 1e-7. The third moment ends at 35 × 0.04 = 1.4 s, inside the media, and is asked for
    // exactly.
    EXPECT_EQ(ranges[0]["endSeconds"].get<double>(), 10.0 - 1e-7);
    EXPECT_EQ(ranges[2]["endSeconds"].get<double>(), 35 * 0.04);

    const json request = assemblyRequest();
    EXPECT_EQ(request["title"], "Rough cut");
    ASSERT_EQ(request["clips"].size(), 3u);
    // Despite its name, this is the first clip, "v1 200". Its end is pulled back by 0.499 of a
    // frame: 10.0 − 0.01996 = 9.98004 s.
    const json& last = request["clips"][0];
    EXPECT_EQ(last, (json{{"name", "v1 200"},
                          {"filePath", "/media/interview.mov"},
                          {"sourceFilePath", "/media/interview.mov"},
                          {"sourceFileIsProxy", false},
                          {"durationSeconds", 250 * 0.04 - 200 * 0.04},
                          {"startSeconds", 200 * 0.04},
                          {"endSeconds", 250 * 0.04 - 0.499 * 0.04},
                          {"frameRate", 1 / 0.04}}));
    const double ntsc = 1001.0 / 30000;
    // The NTSC moment's times are its frame numbers times 1001/30000 s, so 30 frames give 1.001 s.
    EXPECT_EQ(request["clips"][1]["startSeconds"].get<double>(), 30 * ntsc);
    EXPECT_EQ(request["clips"][1]["endSeconds"].get<double>(), 75 * ntsc);
    EXPECT_EQ(request["clips"][1]["filePath"], "/media/b roll.mov");

    pugi::xml_document out;
    ASSERT_TRUE(out.load_buffer(document.data().data(), document.data().size()));
    const pugi::xpath_node_set items = out.select_nodes("/fcpxml/library/event/project/sequence/spine/*");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_STREQ(items[1].node().name(), "ref-clip");  // another rate goes in a compound clip
    for (size_t i = 0; i < 3; ++i) {
        // Each spine item's note carries the video and select ids, which shows that the list order
        // was kept.
        EXPECT_TRUE(std::string(items[i].node().child_value("note")).starts_with("Lumra video ID: " + detail.items[i].videoId +
                                                                                "\nLumra Select ID: " + detail.items[i].id));
    }
}

// Moments of 24, 25 and 29.97 fps, to and short of their media's last
// frames, in sequences of each of those rates: the library's export makes
// every item its range taken upwards to whole sequence frames, back to back,
// and the assembly verifies.
TEST_F(LumraAssemblyBuilderTest, MomentsOfMixedRatesFillWholeSequenceFrames) {
    // 72 frames at 24 fps, starting from timecode zero.
    const FakeMediaFacts film{.frameRateNumerator = 24, .frameCount = 72, .audioChannels = 2};  // 3 s
    addVideo("pal", "/media/pal.mov", kPAL, 10.0);
    addVideo("film", "/media/film.mov", film, 3.0);
    addVideo("ntsc", "/media/ntsc.mov", kNTSC, 300 * 1001.0 / 30000);
    struct Moment {
        const char* video;
        FrameRange frames;
        // The moment's length in the sequence's frames, rounded up. For example, film frames 0–71
        // are 71/24 = 2.9583 s, which at 29.97 fps is 88.66 frames, so 89.
        int64_t sequenceFrames;  // the item's length
    };
    struct Case {
        const char* name;
        FakeMediaFacts sequence;
        std::vector<Moment> moments;
    };
    const Case cases[] = {
        {"25 fps",
         kPAL,
         {{"pal", {35, 70}, 35},
          {"film", {12, 48}, 38},  // 1.5 s: 37.5 frames
          {"film", {60, 72}, 13},  // to the last frame: 12.5
          {"ntsc", {0, 45}, 38},   // 37.5375
          {"ntsc", {250, 300}, 42},
          {"pal", {200, 250}, 50}}},
        {"24 fps",
         film,
         {{"film", {12, 48}, 36},
          {"pal", {200, 250}, 48},
          {"pal", {35, 70}, 34},  // 33.6
          {"ntsc", {0, 45}, 37},  // 36.036
          {"ntsc", {250, 300}, 41},
          {"film", {60, 72}, 12}}},
        {"29.97 fps",
         kNTSC,
         {{"ntsc", {0, 45}, 45},
          {"pal", {35, 70}, 42},   // 41.958
          {"film", {60, 72}, 15},  // 14.985
          {"pal", {200, 250}, 60},
          {"film", {0, 71}, 89},
          {"ntsc", {250, 300}, 50}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, FrameRange>> moments;
        for (const Moment& moment : c.moments) {
            moments.push_back({moment.video, moment.frames});
        }
        const LumraAssemblyDocument document = runToEnd(runtime, executor, build(snapshot(listOf(moments, c.name))));
        pugi::xml_document out;
        ASSERT_TRUE(out.load_buffer(document.data().data(), document.data().size()));
        const pugi::xpath_node_set items = out.select_nodes("/fcpxml/library/event/project/sequence/spine/*");
        ASSERT_EQ(items.size(), c.moments.size());
        // Each item's offset is the sum of the earlier lengths, so items sit back to back with no
        // gap.
        int64_t offset = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(std::string(items[i].node().attribute("duration").value()),
                      c.sequence.frames(c.moments[i].sequenceFrames));
            EXPECT_EQ(std::string(items[i].node().attribute("offset").value()), c.sequence.frames(offset));
            offset += c.moments[i].sequenceFrames;
        }
    }
}

TEST_F(LumraAssemblyBuilderTest, TakesOneToTwoHundredMoments) {
    addVideo("v1", "/media/interview.mov", kPAL, 10.0);
    LumraSelectsDetail empty = snapshot(selects->createList(kWorkspace, "Empty"));
    LumraSelectsDetail tooMany = snapshot(listOf({{"v1", {0, 1}}}));
    // Copies the one item until there are 201, one more than allowed.
    tooMany.items.resize(201, tooMany.items[0]);
    const size_t before = service.requestCount();
    EXPECT_EQ(failure(empty), kCount);
    EXPECT_EQ(failure(tooMany), kCount);
    // Both counts are refused before any request reaches the service.
    EXPECT_EQ(service.requestCount(), before);

    std::vector<std::pair<std::string, FrameRange>> moments;
    // 200 one-frame moments, the upper limit, are accepted.
    for (int64_t i = 0; i < 200; ++i) {
        moments.push_back({"v1", {i, i + 1}});
    }
    const LumraAssemblyDocument document = runToEnd(runtime, executor, build(snapshot(listOf(moments, "Many"))));
    EXPECT_EQ(assemblyRequest()["clips"].size(), 200u);
    // Index 199 is the 200th progress text, the last moment's check.
    EXPECT_EQ(progress.at(199), "Checking moment 200 of 200…");
    EXPECT_FALSE(document.data().empty());
}

TEST_F(LumraAssemblyBuilderTest, RefusesSourcesThatNeedAttention) {
    struct Case {
        const char* name;
        std::optional<std::string> status;
        std::optional<std::string> mediaType;
        // Only the "no duration" and "no length" cases override the 10 s default.
        std::optional<double> duration = 10.0;
        std::function<void(LumraSelectsItem&)> change;
    };
    const Case cases[] = {
        {"pending a change", "changed_pending", std::nullopt},
        {"missing", "missing", std::nullopt},
        {"a photo stack", std::nullopt, "photo_stack"},
        {"no duration", std::nullopt, std::nullopt, std::nullopt},
        {"no length", std::nullopt, std::nullopt, 0.0},
        {"saved from a proxy", std::nullopt, std::nullopt, 10.0, [](LumraSelectsItem& i) { i.sourceFileIsProxy = true; }},
        {"saved against another file", std::nullopt, std::nullopt, 10.0,
         [](LumraSelectsItem& i) { i.originalFilePath = "/media/other.mov"; }},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new video, v1 to v7, so one case's status never reaches another.
        const std::string video = "v" + std::to_string(++index);
        addVideo(video, "/media/" + video + ".mov", kPAL, c.duration, c.status, c.mediaType);
        LumraSelectsDetail detail = snapshot(listOf({{video, {0, 25}}}));
        if (c.change) {
            c.change(detail.items[0]);
        }
        const size_t exportsBefore = exportRequests().size();
        EXPECT_EQ(failure(detail), kUnavailable);
        // The refusal comes before any export request is made.
        EXPECT_EQ(exportRequests().size(), exportsBefore);
    }
    // The same file written differently is the same file.
    addVideo("v9", "/media/x/../v9.mov", kPAL, 10.0);
    LumraSelectsDetail detail = snapshot(listOf({{"v9", {0, 25}}}));
    // "/media/x/../v9.mov" names the same file as this path once the ".." is resolved.
    detail.items[0].originalFilePath = "/media/v9.mov";
    EXPECT_NO_THROW(runToEnd(runtime, executor, build(detail)));
}

TEST_F(LumraAssemblyBuilderTest, AnExportOffTheSavedFramesIsRefused) {
    addVideo("v1", "/media/interview.mov", kPAL, 10.0);
    LumraSelectsDetail detail = snapshot(listOf({{"v1", {10, 35}}}));
    *detail.items[0].startFrames += 1;
    EXPECT_EQ(failure(detail), SourceFrameGrid::changed().errorDescription());
}

TEST_F(LumraAssemblyBuilderTest, TheListMustNotChangeMeanwhile) {
    addVideo("v1", "/media/interview.mov", kPAL, 10.0);
    const std::string list = listOf({{"v1", {10, 35}}, {"v1", {50, 60}}});
    const std::string other = listOf({{"v1", {0, 5}}}, "Other");
    onProgress = [&](const std::string& text) {
        if (text == "Preparing the sequence…") {
            // Fires after every moment has been checked. Adding to a different list leaves this
            // build's snapshot still valid.
            keep(other, "v1", {5, 10});  // another list: no matter
        }
    };
    EXPECT_NO_THROW(runToEnd(runtime, executor, build(snapshot(list))));

    onProgress = [&](const std::string& text) {
        if (text == "Preparing the sequence…") {
            // Adding to the list being built at the same point makes the build refuse with
            // kListChanged.
            keep(list, "v1", {70, 80});
        }
    };
    EXPECT_EQ(failure(snapshot(list)), kListChanged);
}

TEST_F(LumraAssemblyBuilderTest, AnotherLibraryStopsTheBuild) {
    addVideo("v1", "/media/interview.mov", kPAL, 10.0);
    // The same video id also exists in workspace-2.
    library.addVideo("workspace-2", FakeVideo{.id = "v1", .filePath = "/media/interview.mov", .duration = 10.0, .media = kPAL});
    const LumraSelectsDetail detail = snapshot(listOf({{"v1", {10, 35}}, {"v1", {50, 60}}}));
    onProgress = [&](const std::string& text) {
        if (text == "Checking moment 2 of 2…") {
            // Switching the active workspace while the second moment is checked stops the build
            // with "selects.workspace_changed", before any assembly is requested.
            library.setActiveWorkspace("workspace-2");
        }
    };
    EXPECT_EQ(failure(detail), "selects.workspace_changed");
    EXPECT_TRUE(assemblyRequest().is_null());
}

TEST_F(LumraAssemblyBuilderTest, AnAssemblyThatLosesAMomentIsRefused) {
    addVideo("v1", "/media/interview.mov", kPAL, 10.0);
    addVideo("v2", "/media/other.mov", kPAL, 10.0);
    const LumraSelectsDetail detail = snapshot(listOf({{"v1", {10, 35}}, {"v2", {10, 35}}, {"v1", {50, 60}}}));
    using Fault = FakeLibraryMethods::AssemblyFault;
    // Each fault the fake library puts into the returned assembly must make the build fail with
    // kInvalid.
    for (const Fault fault : {Fault::RangeMissing, Fault::OutOfOrder, Fault::OffFrames, Fault::TooDeep}) {
        SCOPED_TRACE(static_cast<int>(fault));
        library.updateFaults([&](FakeLibraryMethods::Faults& faults) { faults.assemblyFault = fault; });
        EXPECT_EQ(failure(detail), kInvalid);
    }
    library.updateFaults([](FakeLibraryMethods::Faults& faults) {
        faults.assemblyFault = Fault::None;
        // With no fault, a nesting depth of 8 is accepted.
        faults.assemblyNesting = 8;
    });
    EXPECT_NO_THROW(runToEnd(runtime, executor, build(detail)));
}

// Real clips: an H.264 original goes to Final Cut Pro as it is; an AV1 one
// through a ProRes editing copy that the service renders.
class LumraAssemblyBuilderMediaTest : public LumraAssemblyBuilderTest {
protected:
    // Static locals, so the two clips are made and probed once for all tests in the process.
    void addClips() {
        // Each probe costs a run of ffprobe: the fixtures are probed once.
        static const fs::path h264 = FakeClip{.seconds = 2.0}.cachedFile();
        static const fs::path av1 = av1Clip();
        static const FakeMediaFacts h264Facts = FakeMediaFacts::probe(h264);
        static const FakeMediaFacts av1Facts = FakeMediaFacts::probe(av1);
        addVideo("h264", h264.string(), h264Facts, 2.0);
        addVideo("av1", av1.string(), av1Facts, 2.0);
        // Marking av1 as not transferable makes the builder render a ProRes editing copy of its
        // moment.
        notTransferable.insert("av1");
    }

    // Kept between runs like the other fixture clips. AV1 goes into an MP4
    // file: ffmpeg refuses it in a QuickTime one.
    static fs::path av1Clip() {
        // Named by user id and kept in the temporary directory across runs.
        const fs::path file = fs::temp_directory_path() / ("lumra-selects-av1-" + std::to_string(getuid()) + ".mp4");
        if (!fs::exists(file)) {
            // The render goes to a name holding this process id and is then renamed, so the final
            // name appears only once a render has finished.
            const fs::path partial = file.string() + "." + std::to_string(getpid()) + ".partial.mp4";
            FakeClip{.seconds = 2.0, .videoCodec = "libaom-av1"}.render(partial);
            fs::rename(partial, file);
        }
        return file;
    }
};

TEST_F(LumraAssemblyBuilderMediaTest, AnAV1MomentArrivesThroughAProResCopy) {
    addClips();
    const LumraSelectsDetail detail = snapshot(listOf({{"h264", {10, 35}}, {"av1", {25, 50}}}));
    const LumraAssemblyDocument document = runToEnd(runtime, executor, build(detail));
    // Only the AV1 moment, the second, gets a "Preparing ProRes" step.
    EXPECT_EQ(progress, (std::vector<std::string>{"Checking moment 1 of 2…", "Checking moment 2 of 2…",
                                                  "Preparing ProRes 2 of 2…", "Preparing the sequence…"}));
    EXPECT_EQ(document.editingCopyCount(), 1);
    ASSERT_EQ(copies().size(), 1u);
    const fs::path copy = copies()[0];
    EXPECT_TRUE(copy.filename().string().starts_with("Lumra-"));

    const json clips = assemblyRequest()["clips"];
    EXPECT_EQ(clips[0]["filePath"], detail.items[0].sourceFilePath);
    EXPECT_EQ(clips[1]["filePath"], copy.string());
    EXPECT_EQ(clips[1]["sourceFilePath"], copy.string());
    // The copy holds only the moment, so it starts at 0 and lasts 25 × 0.04 = 1.0 s.
    EXPECT_EQ(clips[1]["startSeconds"], 0.0);
    EXPECT_EQ(clips[1]["durationSeconds"].get<double>(), 25 * 0.04);
    EXPECT_EQ(clips[1]["endSeconds"].get<double>(), 25 * 0.04 - 0.499 * 0.04);  // the copy's last frame
    // The document still names the AV1 original's file name in a note.
    EXPECT_NE(document.data().find("Original source: " + fs::path(detail.items[1].sourceFilePath).filename().string()),
              std::string::npos);
}

TEST_F(LumraAssemblyBuilderMediaTest, CancellingDuringACopyKeepsTheCopiesMade) {
    addClips();
    const LumraSelectsDetail detail = snapshot(listOf({{"av1", {0, 10}}, {"av1", {10, 20}}, {"av1", {20, 30}}}));
    // Assigned by spawn before the executor runs, so the hook can cancel through it.
    std::optional<TaskHandle> handle;
    onProgress = [&](const std::string& text) {
        if (text == "Preparing ProRes 3 of 3…") {
            // Cancels just as the third copy begins.
            handle->cancel();
        }
    };
    bool cancelled = false;
    auto body = [&]() -> Task<void> {
        try {
            co_await build(detail);
        } catch (const CancellationError&) {
            cancelled = true;
        }
    };
    handle = runtime.spawn(body());
    // Drives the executor until the task finishes or the hang bound runs out.
    ASSERT_TRUE(executor.runUntil([&] { return handle->isFinished(); }, testing::kHangBound));
    EXPECT_TRUE(cancelled);
    // The two copies finished before cancelling stay on disk, and no assembly is requested.
    EXPECT_EQ(copies().size(), 2u);
    EXPECT_TRUE(assemblyRequest().is_null());
}

} // namespace
} // namespace lumra
