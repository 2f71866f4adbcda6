#include "LibraryClientFixture.h"
#include "HangBound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lumra {
namespace {

using namespace std::chrono_literals;
using standin::FakeLibraryMethods;
using standin::FakeVideo;
using json = nlohmann::json;
namespace fs = std::filesystem;

const char* const kNotFound =
    "This original path was not found in the active Lumra library. Check the workspace or relink the rush in Lumra.";
const char* const kNoPreview = "Lumra did not provide a local original-media preview.";
const std::string kCafeComposed = "caf\xc3\xa9";     // "café" with a precomposed é
const std::string kCafeDecomposed = "cafe\xcc\x81";  // "café" with e and a combining acute accent

class LumraVideoMatchingTest : public testing::LibraryClientFixture {
protected:
    LumraVideoMatchingTest() {
        base = fs::canonical(service.dataDirectory());
        fs::create_directories(base / "media" / "sub");
        for (const std::string& name : {std::string("clip.mov"), kCafeComposed + ".mov"}) {
            std::ofstream(base / "media" / name) << "media";
        }
        fs::create_directory_symlink(base / "media", base / "link");
    }

    LumraVideo match(const fs::path& file, std::optional<std::string> suggested = std::nullopt) {
        return run(client.videoMatching(file, std::move(suggested)));
    }

    std::vector<int64_t> pagesRead() const {
        std::vector<int64_t> pages;
        for (const auto& call : library.calls("db.get_videos")) {
            pages.push_back(call.params.at("options").at("page").get<int64_t>());
        }
        return pages;
    }

    fs::path base;
};

TEST_F(LumraVideoMatchingTest, PathsMatchAfterLinksDotsAndCanonicalEquivalence) {
    library.addVideo("w1", FakeVideo{.id = "clip", .filePath = (base / "media" / "clip.mov").string()});
    library.addVideo("w1", FakeVideo{.id = "cafe", .filePath = (base / "media" / (kCafeComposed + ".mov")).string()});
    library.addVideo("w1",
                     FakeVideo{.id = "decomposed", .filePath = (base / "elsewhere" / (kCafeDecomposed + ".mp4")).string()});
    struct Case {
        fs::path file;
        std::optional<std::string> expected;  // nothing: not found
    };
    const Case cases[] = {
        {base / "media" / "clip.mov", "clip"},
        {base / "link" / "clip.mov", "clip"},                   // through a symbolic link
        {base / "media" / "sub" / ".." / "clip.mov", "clip"},   // with ".."
        {base / "link" / "." / "sub" / ".." / "clip.mov", "clip"},
        {base / "media" / (kCafeDecomposed + ".mov"), "cafe"},  // decomposed against precomposed
        {base / "elsewhere" / (kCafeComposed + ".mp4"), "decomposed"},
        {base / "media" / "Clip.mov", std::nullopt},            // letter case counts
        {base / "media" / "clip.mov.bak", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        if (c.expected) {
            EXPECT_EQ(match(c.file).id, *c.expected);
        } else {
            EXPECT_TRUE(failsWith([&] { match(c.file); }, kNotFound));
        }
    }
    const json options = library.calls("db.get_videos").at(0).params.at("options");
    EXPECT_EQ(options, (json{{"page", 1}, {"limit", 24}, {"search", "clip.mov"}, {"includeRejected", true}}));
    EXPECT_EQ(healthChecks(), 0u);
}

TEST_F(LumraVideoMatchingTest, APathWithMoreCombiningMarksInARowThanAnyNameMatchesNothing) {
    // "e" and n combining acute accents against a precomposed "é" and n - 1:
    // the same name once composed, up to the 30 marks in a row that real
    // names stay within.
    const auto accents = [](size_t count) {
        std::string marks;
        for (size_t i = 0; i < count; ++i) {
            marks += "\xcc\x81";
        }
        return marks;
    };
    for (const size_t marks : {size_t{30}, size_t{31}}) {
        SCOPED_TRACE(marks);
        const std::string id = "marks-" + std::to_string(marks);
        library.addVideo("w1", FakeVideo{.id = id, .filePath = "/archive/caf\xc3\xa9" + accents(marks - 1) + ".mov"});
        const fs::path wanted = "/archive/cafe" + accents(marks) + ".mov";
        if (marks <= 30) {
            EXPECT_EQ(match(wanted).id, id);
        } else {
            EXPECT_TRUE(failsWith([&] { match(wanted); }, kNotFound));
        }
    }

    // A candidate with such a run is passed over, not compared.
    const std::string clip = (base / "media" / "clip.mov").string();
    library.addVideo("w1", FakeVideo{.id = "marked", .filePath = (base / "media" / ("clip" + accents(40) + ".mov")).string()});
    library.addVideo("w1", FakeVideo{.id = "clip", .filePath = clip});
    EXPECT_EQ(match(clip).id, "clip");
}

TEST_F(LumraVideoMatchingTest, SuggestedIdIsTriedFirstAndQuietlyDropped) {
    const std::string clip = (base / "media" / "clip.mov").string();
    library.addVideo("w1", FakeVideo{.id = "elsewhere", .filePath = "/archive/clip.mov"});
    library.addVideo("w1", FakeVideo{.id = "clip", .filePath = clip});

    EXPECT_EQ(match(clip, "clip").id, "clip");
    EXPECT_EQ(methodsCalled(), (std::vector<std::string>{"db.get_video"}));

    for (const char* suggested : {"elsewhere", "unknown"}) {
        SCOPED_TRACE(suggested);
        library.clearCalls();
        EXPECT_EQ(match(clip, suggested).id, "clip");
        EXPECT_EQ(methodsCalled(), (std::vector<std::string>{"db.get_video", "db.get_videos"}));
    }

    // Even a failure of the service itself only sends the lookup to the pages.
    library.updateFaults([](FakeLibraryMethods::Faults& faults) { faults.failures = {{"db.get_video", "Busy"}}; });
    EXPECT_EQ(match(clip, "clip").id, "clip");
}

TEST_F(LumraVideoMatchingTest, PagesEndAtTheReportedCountOrAfterEight) {
    const std::string clip = (base / "media" / "clip.mov").string();
    // 30 videos whose names hold the file's: the real one is on page 2.
    for (int i = 0; i < 29; ++i) {
        library.addVideo("w1", FakeVideo{.id = "take" + std::to_string(i),
                                         .filePath = "/archive/take" + std::to_string(i) + "-clip.mov"});
    }
    library.addVideo("w1", FakeVideo{.id = "clip", .filePath = clip});
    EXPECT_EQ(match(clip).id, "clip");
    EXPECT_EQ(pagesRead(), (std::vector<int64_t>{1, 2}));

    struct Case {
        std::optional<int64_t> totalPages;
        std::vector<int64_t> expectedPages;
    };
    const Case cases[] = {
        {std::nullopt, {1, 2}},  // two real pages
        {1, {1}},
        {20, {1, 2, 3, 4, 5, 6, 7, 8}},
        {0, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.totalPages.value_or(-1));
        library.clearCalls();
        library.updateFaults([&](FakeLibraryMethods::Faults& faults) { faults.totalPages = c.totalPages; });
        EXPECT_TRUE(failsWith([&] { match(base / "media" / "sub" / "clip.mov"); }, kNotFound));
        EXPECT_EQ(pagesRead(), c.expectedPages);
    }
}

TEST_F(LumraVideoMatchingTest, FirstMatchOfAPageWins) {
    const std::string clip = (base / "media" / "clip.mov").string();
    library.addVideo("w1", FakeVideo{.id = "first", .filePath = clip});
    library.addVideo("w1", FakeVideo{.id = "second", .filePath = (base / "link" / "clip.mov").string()});
    EXPECT_EQ(match(clip).id, "first");
}

TEST_F(LumraVideoMatchingTest, FailuresAndCancellationEndTheLookup) {
    library.updateFaults([](FakeLibraryMethods::Faults& faults) {
        faults.failures = {{"db.get_videos", "The library is busy."}};
    });
    EXPECT_TRUE(failsWith([&] { match(base / "media" / "clip.mov"); }, "The library is busy."));

    library.updateFaults([](FakeLibraryMethods::Faults& faults) {
        faults.failures.clear();
        faults.totalPages = 20;
        // Held until the library closes: the lookup ends while its call is
        // still unanswered.
        faults.held = {"db.get_videos"};
    });
    library.clearCalls();
    bool cancelled = false;
    auto body = [&]() -> Task<> {
        try {
            co_await client.videoMatching(base / "media" / "clip.mov", std::nullopt);
        } catch (const CancellationError&) {
            cancelled = true;
        }
    };
    const TaskHandle handle = runtime.spawn(body());
    ASSERT_TRUE(executor.runUntil([&] { return library.callCount("db.get_videos") == 1; }, testing::kHangBound));
    handle.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(library.callCount("db.get_videos"), 1u);
}

class LumraDialogueTest : public testing::LibraryClientFixture {
protected:
    // Segments of one second each, "s<i>" from i to i + 1 s.
    static std::vector<LumraTranscriptSegment> secondsFrom(int first, int count) {
        std::vector<LumraTranscriptSegment> segments;
        for (int i = first; i < first + count; ++i) {
            segments.push_back({"s" + std::to_string(i), double(i), double(i + 1)});
        }
        return segments;
    }

    std::vector<std::string> layersAndOffsets() const {
        std::vector<std::string> read;
        for (const auto& call : library.calls("db.get_video_transcript")) {
            read.push_back(call.params.at("layer").get<std::string>() + "@" +
                           std::to_string(call.params.at("offset").get<int64_t>()));
        }
        return read;
    }
};

TEST_F(LumraDialogueTest, PicksTheBestSegmentLayerByLayerAndPageByPage) {
    std::vector<LumraTranscriptSegment> reversed = secondsFrom(0, 160);
    std::reverse(reversed.begin(), reversed.end());
    std::vector<LumraTranscriptSegment> gaps;
    for (int i = 0; i < 160; ++i) {
        gaps.push_back({"g" + std::to_string(i), 2.0 * i, 2.0 * i + 1});
    }
    const LumraTranscriptSegment rawAnswer{"raw words", 11.0, 12.0};

    struct Case {
        const char* name;
        std::vector<LumraTranscriptSegment> clean;
        std::vector<LumraTranscriptSegment> raw;
        SecondsRange range;
        std::optional<std::string> expected;
        std::vector<std::string> reads;
    };
    const Case cases[] = {
        {"empty clean layer", {}, {rawAnswer}, {11.2, 11.8}, "raw words", {"clean@0", "raw@0"}},
        {"clean layer ends before the range", secondsFrom(0, 3), {rawAnswer}, {11.2, 11.8}, "raw words",
         {"clean@0", "raw@0"}},
        {"a better segment on the next page wins", secondsFrom(0, 400), {}, {159.5, 161}, "s160",
         {"clean@0", "clean@160"}},
        {"an equal one on the next page does not", secondsFrom(0, 400), {}, {159.5, 160.5}, "s159",
         {"clean@0", "clean@160"}},
        {"the latest start, not the last element, ends a page", reversed, {}, {50.5, 52}, "s51", {"clean@0"}},
        {"a full page past the range without a segment in it", gaps, {}, {11.2, 11.8}, std::nullopt,
         {"clean@0", "raw@0"}},
        {"an answer on the 24th page still reads a 25th", secondsFrom(0, 4000), {}, {3839.5, 3841}, "s3840", {}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string id = "talk" + std::to_string(i);
        FakeVideo video{.id = id, .filePath = "/media/" + id + ".mov"};
        video.cleanTranscript = c.clean;
        video.rawTranscript = c.raw;
        library.addVideo("w1", video);
        library.clearCalls();
        const std::optional<LumraTranscriptSegment> found = run(client.dialogue(id, c.range));
        EXPECT_EQ(found ? std::optional<std::string>(found->text) : std::nullopt, c.expected);
        if (!c.reads.empty()) {
            EXPECT_EQ(layersAndOffsets(), c.reads);
        } else {
            EXPECT_EQ(library.callCount("db.get_video_transcript"), 25u);
            EXPECT_EQ(layersAndOffsets().back(), "clean@3840");
        }
    }
    const auto params = library.calls("db.get_video_transcript").front().params;
    EXPECT_EQ(params, (json{{"videoId", "talk6"}, {"layer", "clean"}, {"limit", 160}, {"offset", 0}}));
    EXPECT_EQ(healthChecks(), 0u);
}

TEST_F(LumraDialogueTest, BeyondTwentyFourFullPagesIsOutOfReach) {
    FakeVideo video{.id = "long", .filePath = "/media/long.mov"};
    video.cleanTranscript = secondsFrom(0, 5000);
    video.rawTranscript = secondsFrom(0, 5000);
    library.addVideo("w1", video);
    EXPECT_TRUE(failsWith([&] { run(client.dialogue("long", {4000.2, 4000.8})); },
                          "Lumra could not reach this position in the transcript."));
    // The clean layer's error ends it: the raw layer is not read.
    EXPECT_EQ(library.callCount("db.get_video_transcript"), 24u);
    EXPECT_EQ(layersAndOffsets().back(), "clean@3680");
}

TEST_F(LumraDialogueTest, ServiceErrorsPassThrough) {
    EXPECT_TRUE(failsWith([&] { run(client.dialogue("nobody", {0, 1})); }, "Video not found"));
    EXPECT_EQ(library.callCount("db.get_video_transcript"), 1u);
}

class LumraPreviewURLTest : public testing::LibraryClientFixture {
protected:
    LumraPreviewURLTest() {
        const fs::path file = service.dataDirectory() / "v.mov";
        std::ofstream(file) << "media";
        library.addVideo("w1", FakeVideo{.id = "v", .filePath = file.string()});
    }

    void answerWith(std::optional<std::string> url, std::optional<std::string> mode = std::nullopt,
                    std::optional<std::string> source = std::nullopt) {
        library.updateFaults([&](FakeLibraryMethods::Faults& faults) {
            faults.planStreamUrl = url;
            faults.planMode = mode;
            faults.planSource = source;
        });
    }
};

TEST_F(LumraPreviewURLTest, RequestsTheOriginalInTheModeAsked) {
    const std::string direct = run(client.previewURL("v"));
    EXPECT_EQ(direct, "http://127.0.0.1:" + std::to_string(service.port()) + "/v1/media/v/direct.mp4");
    EXPECT_EQ(library.calls().back().params,
              (json{{"request", {{"videoId", "v"}, {"sourcePolicy", "original_required"}, {"preferredMode", "direct"}}}}));

    run(client.previewURL("v", LumraDaemonClient::PreviewKind::Compatible));
    EXPECT_EQ(library.calls().back().params,
              (json{{"request",
                     {{"videoId", "v"},
                      {"sourcePolicy", "original_required"},
                      {"preferredMode", "cache"},
                      {"height", 540},
                      {"playbackOptimizationContext", "final-cut-preview"}}}}));
    EXPECT_EQ(healthChecks(), 0u);
    EXPECT_TRUE(failsWith([&] { run(client.previewURL("nobody")); }, "Video not found"));
}

TEST_F(LumraPreviewURLTest, OnlyAPlainLoopbackStreamWithAPortIsAccepted) {
    struct Case {
        std::string url;
        bool accepted;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8123/any/path/stream.m3u8?token=1#start", true},
        {"http://127.0.0.1:8123", true},
        {"http://localhost:8123/x", false},
        {"https://127.0.0.1:8123/x", false},
        {"HTTP://127.0.0.1:8123/x", false},
        {"http://127.0.0.1/x", false},
        {"http://127.0.0.1:/x", false},
        {"http://user@127.0.0.1:8123/x", false},
        {"http://:secret@127.0.0.1:8123/x", false},
        {"http://user:secret@127.0.0.1:8123/x", false},
        {"http://127.0.0.2:8123/x", false},
        {"http://[::1]:8123/x", false},
        {"http://127.0.0.1:8123/a b", false},
        {"http://127.0.0.1:0/x", false},
        {"http://127.0.0.1:65536/x", false},
        {"http:127.0.0.1:8123/x", false},
        {"127.0.0.1:8123/x", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        answerWith(c.url);
        if (c.accepted) {
            EXPECT_EQ(run(client.previewURL("v")), c.url);
        } else {
            EXPECT_TRUE(failsWith([&] { run(client.previewURL("v")); }, kNoPreview));
        }
    }
}

TEST_F(LumraPreviewURLTest, ThePlanMustBeTheOriginalInTheModeAsked) {
    struct Case {
        const char* name;
        LumraDaemonClient::PreviewKind kind;
        std::optional<std::string> mode;
        std::optional<std::string> source;
    };
    const Case cases[] = {
        {"direct answered to a compatible request", LumraDaemonClient::PreviewKind::Compatible, "direct", {}},
        {"cache answered to a direct request", LumraDaemonClient::PreviewKind::Direct, "cache", {}},
        {"a proxy", LumraDaemonClient::PreviewKind::Direct, {}, "proxy"},
        {"the source in capitals", LumraDaemonClient::PreviewKind::Direct, {}, "Original"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answerWith(std::nullopt, c.mode, c.source);
        EXPECT_TRUE(failsWith([&] { run(client.previewURL("v", c.kind)); }, kNoPreview));
    }
}

} // namespace
} // namespace lumra
