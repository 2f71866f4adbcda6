/*
 * Tests the client's FCPXML and ProRes export calls against a library service run inside the test
 * fixture. A selected range first passes a health check and a fresh db.get_video lookup, which
 * must still show the same original. Only then is export.export_fcpxml sent, using the held
 * video's name. Range and assembly exports skip those checks. The ProRes tests render a short
 * source through export.export_video_file and probe the written copy. Calls and health checks are
 * counted after each run to show which steps ran and in what order.
 */
#include "LibraryClientFixture.h"

#include "FakeClip.h"
#include "FakeMediaFacts.h"
#include "ranges/FCPXMLDragPayload.h"
#include "ranges/SourceFrameGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace lumra {
namespace {

using standin::FakeClip;
using standin::FakeLibraryMethods;
using standin::FakeMediaFacts;
using standin::FakeVideo;
using json = nlohmann::json;
namespace fs = std::filesystem;

const char* const kUnavailable = "The original is unavailable or changed. Search again after relinking it in Lumra.";
const char* const kMediaPath = "/media/clips/interview.mov";
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A 100 s video at 24 fps whose time line starts at one hour; it needs no
// file on disk, since its media facts are given.
FakeVideo interview() {
    return FakeVideo{.id = "v",
                     .filePath = kMediaPath,
                     .fileName = "interview.mov",
                     .duration = 100.0,
                     .media = FakeMediaFacts{.frameRateNumerator = 24,
                                             .frameRateDenominator = 1,
                                             .frameCount = 2400,
                                             .timecodeFrames = 86400,
                                             .audioChannels = 2}};
}

class LumraExportCallsTest : public testing::LibraryClientFixture {
protected:
    // Registers the video under workspace w1 with id v, the same id and path that held() reports,
    // so the fresh lookup finds a matching record.
    LumraExportCallsTest() { library.addVideo("w1", interview()); }

    // The held record has a different file name from the library's. The sent clip uses this name,
    // which shows that the clip is named from what the caller holds.
    static LumraVideo held() {
        return LumraVideo{.id = "v", .filePath = kMediaPath, .fileName = "Interview as held.mov"};
    }
};

TEST_F(LumraExportCallsTest, SelectedRangeIsExportedFromTheFreshRecord) {
    const std::string xml = run(client.selectedRangeXML(held(), 1.0, 3.0));
    EXPECT_EQ(healthChecks(), 1u);
    EXPECT_EQ(methodsCalled(), (std::vector<std::string>{"db.get_video", "export.export_fcpxml"}));
    EXPECT_EQ(library.calls("export.export_fcpxml").at(0).params,
              (json{{"title", "Lumra selection"},
                    {"clips", {LumraDaemonClient::exportClip(kMediaPath, "Interview as held.mov", 1.0, 3.0)}}}));

    // What the service rendered is the range, on whole frames of its grid.
    const FCPXMLDragPayload payload(xml, "v", kMediaPath, nullptr);
    const SourceFrameGrid grid(payload);
    EXPECT_EQ(grid.frameCount(), 2400);
    // At 24 fps, 1.0 s to 3.0 s is frames 24 to 72 on the 2400-frame grid, so the verified
    // selection is exactly that span.
    EXPECT_EQ(grid.verifiedSelection(payload), (FrameRange{24, 72}));
}

TEST_F(LumraExportCallsTest, ARangeThatIsNotAnExportableSpanIsRefusedAfterTheChecks) {
    struct Case {
        double start;
        double end;
    };
    // The cases are an empty span, a negative start, an infinite end, a NaN start, a reversed span
    // and an infinite start. Each is refused with the unavailable text only after the health check
    // and the get_video lookup, and export is never called.
    const Case cases[] = {
        {2.0, 2.0}, {-0.5, 2.0}, {1.0, kInfinity}, {std::nan(""), 2.0}, {3.0, 1.0}, {-kInfinity, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.end));
        // Calls are cleared for each case so methodsCalled shows only this case's lookup.
        library.clearCalls();
        const size_t checksBefore = healthChecks();
        EXPECT_TRUE(failsWith([&] { run(client.selectedRangeXML(held(), c.start, c.end)); }, kUnavailable));
        EXPECT_EQ(healthChecks(), checksBefore + 1);
        EXPECT_EQ(methodsCalled(), (std::vector<std::string>{"db.get_video"}));
    }
}

TEST_F(LumraExportCallsTest, TheFreshRecordDecidesWhetherTheOriginalIsStillThere) {
    struct Case {
        const char* name;
        std::string freshPath;
        std::optional<std::string> mediaType;
        std::optional<std::string> availability;
        bool exported;
    };
    // In these cases the export goes ahead when the fresh path matches the held path as written,
    // availability is absent or online, and media type is absent or video. A missing status, a
    // photo stack or another path string is refused, even a dot segment that names the same file.
    const Case cases[] = {
        {"unchanged, nothing stated", kMediaPath, std::nullopt, std::nullopt, true},
        {"unchanged, online video", kMediaPath, "video", "online", true},
        {"reported missing", kMediaPath, std::nullopt, "missing", false},
        {"a photo stack", kMediaPath, "photo_stack", std::nullopt, false},
        {"moved", "/media/clips/relinked/interview.mov", std::nullopt, std::nullopt, false},
        {"the same file named through a dot", "/media/clips/./interview.mov", std::nullopt, std::nullopt, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        FakeVideo video = interview();
        // Each case gets its own id so its record does not collide with the fixture's video v or
        // with earlier cases.
        video.id = "v" + std::to_string(i);
        video.filePath = c.freshPath;
        video.mediaType = c.mediaType;
        video.availabilityStatus = c.availability;
        library.addVideo("w1", video);
        LumraVideo held = LumraExportCallsTest::held();
        held.id = video.id;
        if (c.exported) {
            EXPECT_FALSE(run(client.selectedRangeXML(held, 1.0, 2.0)).empty());
        } else {
            EXPECT_TRUE(failsWith([&] { run(client.selectedRangeXML(held, 1.0, 2.0)); }, kUnavailable));
        }
    }
}

TEST_F(LumraExportCallsTest, FailuresOfTheChecksPassThrough) {
    // When health is not ready, the call fails as ServiceStarting before any library method is
    // called.
    service.setHealthReady(false);
    const std::optional<LumraError> starting = failure([&] { run(client.selectedRangeXML(held(), 1.0, 2.0)); });
    ASSERT_TRUE(starting);
    EXPECT_EQ(starting->kind(), LumraError::Kind::ServiceStarting);
    EXPECT_TRUE(methodsCalled().empty());

    service.setHealthReady(true);
    LumraVideo unknown = held();
    unknown.id = "nobody";
    // The service's own refusal text reaches the caller unchanged.
    EXPECT_TRUE(failsWith([&] { run(client.selectedRangeXML(unknown, 1.0, 2.0)); }, "Video not found"));

    library.updateFaults([](FakeLibraryMethods::Faults& faults) {
        faults.failures = {{"export.export_fcpxml", "Export is not available."}};
    });
    EXPECT_TRUE(failsWith([&] { run(client.selectedRangeXML(held(), 1.0, 2.0)); }, "Export is not available."));
}

TEST_F(LumraExportCallsTest, RangeExportAlwaysCarriesTheSelectionTitle) {
    // The clip name varies, including an empty one, but the title sent stays fixed, and no health
    // check or lookup comes before a range export.
    for (const char* name : {"interview.mov", "Lumra assembly", ""}) {
        SCOPED_TRACE(name);
        run(client.rangeXML(kMediaPath, name, 0.0, 1.0));
        const json params = library.calls("export.export_fcpxml").back().params;
        EXPECT_EQ(params.at("title"), "Lumra selection");
        EXPECT_EQ(params.at("clips").at(0).at("name"), name);
    }
    EXPECT_EQ(healthChecks(), 0u);
    EXPECT_EQ(library.callCount("db.get_video"), 0u);
}

TEST(LumraExportClip, CarriesTheRangeUnchanged) {
    // Duration is end minus start, 4.0 - 2.5 = 1.5. The same path fills both filePath and
    // sourceFilePath, with sourceFileIsProxy false.
    const json clip = LumraDaemonClient::exportClip("/media/a b.mov", "a b.mov", 2.5, 4.0);
    EXPECT_EQ(clip, (json{{"name", "a b.mov"},
                          {"filePath", "/media/a b.mov"},
                          {"sourceFilePath", "/media/a b.mov"},
                          {"sourceFileIsProxy", false},
                          {"durationSeconds", 1.5},
                          {"startSeconds", 2.5},
                          {"endSeconds", 4.0}}));
    // Nothing is checked or rounded: a reversed range goes out as given.
    const json reversed = LumraDaemonClient::exportClip("/m.mov", "m", 0.1 + 0.2, 0.1);
    EXPECT_EQ(reversed.at("startSeconds").get<double>(), 0.1 + 0.2);
    EXPECT_EQ(reversed.at("durationSeconds").get<double>(), 0.1 - (0.1 + 0.2));
}

TEST_F(LumraExportCallsTest, AssemblyTakesOneToTwoHundredClips) {
    std::vector<json> clips;
    for (int i = 0; i < 200; ++i) {
        // Moments start at half-second steps and each lasts a quarter second. The extra frameRate
        // key must be sent as given, because params.clips must equal this list exactly.
        json clip = LumraDaemonClient::exportClip(kMediaPath, "moment " + std::to_string(i), i * 0.5, i * 0.5 + 0.25);
        clip["frameRate"] = 24;
        clips.push_back(clip);
    }
    const std::string xml = run(client.assemblyXML("Selects of the day", clips));
    const json params = library.calls("export.export_fcpxml").at(0).params;
    EXPECT_EQ(params.at("title"), "Selects of the day");
    EXPECT_EQ(params.at("clips"), json(clips));
    size_t assetClips = 0;
    // Counts asset-clip elements to show that every moment was rendered.
    for (size_t at = xml.find("<asset-clip"); at != std::string::npos; at = xml.find("<asset-clip", at + 1)) {
        ++assetClips;
    }
    EXPECT_EQ(assetClips, 200u);

    const size_t requests = service.requestCount();
    // Adding one copy makes 201 clips. Together with the empty list, this brackets the allowed
    // range of 1 to 200, and neither list reaches the service.
    clips.push_back(clips.front());
    for (const std::vector<json>& refused : {clips, std::vector<json>{}}) {
        SCOPED_TRACE(refused.size());
        EXPECT_TRUE(failsWith([&] { run(client.assemblyXML("Too many", refused)); },
                              "Choose between 1 and 200 moments for an assembly."));
    }
    EXPECT_EQ(service.requestCount(), requests);
}

class LumraProResExportTest : public testing::LibraryClientFixture {
protected:
    LumraProResExportTest() {
        // A one-second source at 30000/1001 fps, about 30 frames.
        source = FakeClip{.frameRate = "30000/1001", .seconds = 1.0}.cachedFile();
        output = service.dataDirectory() / "copies";
        fs::create_directories(output);
    }

    void exportRange(const fs::path& file, std::optional<int64_t> channels = std::nullopt) {
        // The range runs from frame 5 to frame 17 of the source, so the copy should hold 12
        // frames.
        run(client.exportProRes(source.string(), "clip (ProRes)", 5 * kFrame, 17 * kFrame, file, channels));
    }

    // One frame at 30000/1001 fps, about 0.0334 s.
    static constexpr double kFrame = 1001.0 / 30000.0;
    fs::path source;
    fs::path output;
};

TEST_F(LumraProResExportTest, TheServiceRendersTheRangeToTheOutputPath) {
    const fs::path copy = output / "copy.mov";
    exportRange(copy, 2);
    const json params = library.calls("export.export_video_file").at(0).params;
    EXPECT_EQ(params.at("clip"), LumraDaemonClient::exportClip(source.string(), "clip (ProRes)", 5 * kFrame, 17 * kFrame));
    EXPECT_EQ(params.at("outputPath"), copy.string());
    EXPECT_EQ(params.at("format"), "proRes");
    EXPECT_EQ(params.at("quality"), "high");
    EXPECT_EQ(params.at("audioOnly"), false);
    // Seven delivery keys are sent when a channel count is given: ProRes video, PCM audio at 48000
    // Hz, no subtitles or metadata, export only.
    EXPECT_EQ(params.at("delivery"), (json{{"videoCodec", "pro_res"},
                                          {"audioCodec", "pcm"},
                                          {"audioSampleRateHz", 48000},
                                          {"subtitleMode", "none"},
                                          {"metadataMode", "none"},
                                          {"targetMode", "export_only"},
                                          {"audioChannels", 2}}));
    // ProRes export runs without a health check.
    EXPECT_EQ(healthChecks(), 0u);

    const FakeMediaFacts copied = FakeMediaFacts::probe(copy);
    EXPECT_EQ(copied.frameCount, 12);
    EXPECT_EQ(copied.frameRateNumerator, 30000);
    EXPECT_EQ(copied.frameRateDenominator, 1001);
    EXPECT_EQ(copied.audioChannels, 2);

    // Without a channel count the key is absent, not null.
    exportRange(output / "copy2.mov");
    const json delivery = library.calls("export.export_video_file").back().params.at("delivery");
    EXPECT_EQ(delivery.size(), 6u);
    EXPECT_FALSE(delivery.contains("audioChannels"));
}

TEST_F(LumraProResExportTest, TheAnsweredPathMustNameTheOutputFile) {
    const fs::path copy = output / "copy.mov";
    struct Case {
        std::string answer;
        bool accepted;
    };
    // Each case is a real render, so the list stays short.
    const Case cases[] = {
        {(output / "." / "copy.mov").string(), true},
        {(output / ".." / "copies" / "copy.mov").string(), true},
        {(output / "other.mov").string(), false},
        {"copy.mov", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // The service answers with this path instead of the requested one.
        library.updateFaults([&](FakeLibraryMethods::Faults& faults) { faults.renderedPathAnswer = c.answer; });
        if (c.accepted) {
            exportRange(copy);
        } else {
            EXPECT_TRUE(failsWith([&] { exportRange(copy); },
                                  "Lumra returned an unexpected path for the compatible clip."));
            // The file the service wrote is left where it is.
            EXPECT_TRUE(fs::exists(copy));
        }
    }
}

TEST_F(LumraProResExportTest, ARefusalCarriesTheServicesMessage) {
    const fs::path nowhere = output / "missing-folder" / "copy.mov";
    // The folder does not exist, so the write fails and its text, which names the path, comes back
    // as the error.
    EXPECT_TRUE(failsWith([&] { exportRange(nowhere); }, "Cannot write " + nowhere.string()));
}

} // namespace
} // namespace lumra
