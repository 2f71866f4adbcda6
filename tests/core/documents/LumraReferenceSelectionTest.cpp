/*
 * Tests for LumraReferenceSelection. It turns a dropped FCPXML clip document into a library video,
 * a seconds range widened to whole frames, a frame count and flags, and it also covers query() and
 * findDialogue(). Each fixture test installs FakeLibraryMethods on a fake service that has
 * workspace ws-1 and connects a daemon client to it. Tasks are driven to their end on a manual
 * executor. The assertions read the library's recorded calls to check which service methods ran
 * and in what order. They check that video lookups come before a probe export of at most the first
 * second, and that each refusal happens before any export.
 */
#include "documents/LumraReferenceSelection.h"

#include "DocumentTestSupport.h"
#include "FakeLibraryMethods.h"
#include "FakeLibraryService.h"
#include "RangeExport.h"
#include "TaskTestSupport.h"
#include "ranges/FCPXMLDragPayload.h"
#include "service/LumraDaemonClient.h"
#include "tasks/ManualExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace lumra {
namespace {

using json = nlohmann::json;
using testing::errorOf;
using standin::FakeLibraryMethods;
using standin::FakeMediaFacts;
using standin::FakeVideo;
using testing::replaced;

// The refusal texts that resolve is expected to throw, compared word for word through errorOf.
const std::string kOriginalUnavailable = "Original unavailable. Relink this source in Lumra.";
const std::string kCopySourceChanged = "The ProRes source no longer matches this Lumra library.";
const std::string kNoLongerMatches = "This selection no longer matches the source in Lumra.";

// Seconds 10 to 15 of interview.mov, whose time line starts at 3600 s, with
// the library's id in its note.
const std::string kDroppedClip = std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.10">
    <resources>
        <format id="r1" frameDuration="1/24s"/>
        <asset id="r2" name="interview" start="3600s" duration="100s" hasVideo="1">
            <media-rep kind="original-media" src="file:///media/clips/interview.mov"/>
        </asset>
    </resources>
    <event name="Dailies">
        <asset-clip ref="r2" offset="0s" name="Take 3" start="3610s" duration="5s" format="r1">
            <note>Lumra video ID: )") + testing::kVideoUUID + R"(</note>
        </asset-clip>
    </event>
</fcpxml>
)";

class LumraReferenceSelectionTest : public ::testing::Test {
protected:
    // Every test starts from a library with the single workspace ws-1; videos are added per test.
    void SetUp() override {
        library.install(service);
        library.addWorkspace("ws-1");
    }

    // interview.mov as the library knows it: 100 s at 24 fps from 3600 s.
    static FakeVideo interview() {
        FakeVideo video;
        video.id = testing::kVideoUUID;
        video.filePath = standin::kExportedMediaPath;
        video.duration = 100;
        // The values agree with each other: 24 fps times 100 s gives 2400 frames, and 86400
        // timecode frames at 24 fps is 3600 s, the asset start in kDroppedClip.
        video.media = FakeMediaFacts{.frameRateNumerator = 24, .frameCount = 2400, .timecodeFrames = 86400};
        return video;
    }

    template <class T>
    T run(Task<T> task) {
        // Runs the task on the manual executor until it is done and returns its result; a throwing
        // task is seen by the tests through errorOf.
        return testing::runToEnd(runtime, executor, std::move(task));
    }

    LumraReferenceSelection resolve(const std::string& document) {
        return run(LumraReferenceSelection::resolve(document, client));
    }

    // The end of the one probe export asked for.
    double probeEnd() const {
        // Exactly one export is expected per resolve. If there is none, -1 is returned so that the
        // caller's comparison fails instead of at() throwing.
        const std::vector<FakeLibraryMethods::Call> exports = library.calls("export.export_fcpxml");
        EXPECT_EQ(exports.size(), 1u);
        if (exports.empty()) {
            return -1;
        }
        const json& clip = exports.front().params.at("clips").at(0);
        // The probe always starts at the video's first second, 0.
        EXPECT_EQ(clip.at("startSeconds"), 0.0);
        return clip.at("endSeconds").get<double>();
    }

    standin::FakeLibraryService service;
    FakeLibraryMethods library;
    ManualExecutor executor;
    SystemClock clock;
    TaskRuntime runtime{executor, clock};
    std::shared_ptr<const LumraDaemonClient> client =
        std::make_shared<LumraDaemonClient>(LumraConnection(service.dataDirectory(), service.port()));
};

// The clip starts at 3610 s on an asset that starts at 3600 s, so the range is 10..15 s. Five
// seconds at 24 fps gives 120 frames.
TEST_F(LumraReferenceSelectionTest, AClipIsFoundByItsMediaWithTheNotedIdSuggested) {
    library.addVideo("ws-1", interview());
    const LumraReferenceSelection selection = resolve(kDroppedClip);
    EXPECT_EQ(selection.video.id, testing::kVideoUUID);
    EXPECT_EQ(selection.range, (SecondsRange{10, 15}));
    EXPECT_EQ(selection.frames, 120);
    EXPECT_FALSE(selection.isEditingCopy);
    EXPECT_FALSE(selection.dialogue);
    // The suggested id is read first, then only the first second is exported.
    EXPECT_EQ(library.calledMethods(), (std::vector<std::string>{"db.get_video", "db.get_video", "export.export_fcpxml"}));
    // The first lookup uses the id from the clip's note.
    EXPECT_EQ(library.calls("db.get_video").at(0).params.at("videoId"), testing::kVideoUUID);
    EXPECT_EQ(probeEnd(), 1.0);

    // Without a note the library is searched by the file's name.
    library.clearCalls();
    // Removing the note leaves only the media path to identify the video.
    const std::string withoutNote =
        replaced(kDroppedClip, std::string("<note>Lumra video ID: ") + testing::kVideoUUID + "</note>", "");
    EXPECT_EQ(resolve(withoutNote).video.id, testing::kVideoUUID);
    EXPECT_EQ(library.calledMethods().front(), "db.get_videos");
}

// A start of 3610.01 s with a duration of 1/100 s gives 10.01..10.02 s, which does not fall on
// 1/24 s frame edges.
TEST_F(LumraReferenceSelectionTest, ARangeOffTheFramesIsWidenedToWholeFrames) {
    library.addVideo("ws-1", interview());
    const LumraReferenceSelection selection =
        resolve(replaced(replaced(kDroppedClip, R"(start="3610s")", R"(start="3610.01s")"), R"(duration="5s")",
                         R"(duration="1/100s")"));
    // 10.01..10.02 s lies in frame 240.
    EXPECT_EQ(selection.frames, 1);
    // Frame 240 starts at 240/24 = 10 s and ends at 241/24, about 10.0417 s, so one whole frame is
    // kept.
    EXPECT_DOUBLE_EQ(selection.range.lower, 10);
    EXPECT_DOUBLE_EQ(selection.range.upperExclusive, 241.0 / 24);
}

// The ProRes editing copy that the ranges code makes of frames 24..<72 of
// interview.mov, as Final Cut Pro hands it back.
std::string editingCopyDocument() {
    // The payload for the default range export of interview.mov. It is given to the copy's payload
    // below as its origin, so the copy's document records where it came from.
    const FCPXMLDragPayload original(standin::RangeExport().xml(), testing::kVideoUUID, standin::kExportedMediaPath,
                                     nullptr);
    // The copy's asset starts at 0 and lasts 48 frames at 24 fps, so it covers 2 s.
    standin::RangeExport copy;
    copy.assetStart = "0s";
    copy.assetDuration = "48/24s";
    copy.clipStart = "0s";
    copy.mediaReps = R"(<media-rep kind="original-media" src=")" + testing::fileURLOf(testing::editingCopyPath()) +
                     R"("/>)";
    // data() gives the document text that Final Cut Pro hands back when the copy is dropped.
    return FCPXMLDragPayload(copy.xml(), testing::kVideoUUID, testing::editingCopyPath().string(), &original).data();
}

// Frames 24..<72 at 24 fps are 1..3 s of the original, 48 frames. The video is looked up by the
// recorded id, never searched for by name.
TEST_F(LumraReferenceSelectionTest, AnEditingCopyIsFoundByItsOriginNeverByItsPath) {
    library.addVideo("ws-1", interview());
    const LumraReferenceSelection selection = resolve(editingCopyDocument());
    EXPECT_TRUE(selection.isEditingCopy);
    EXPECT_EQ(selection.video.filePath, standin::kExportedMediaPath);
    EXPECT_EQ(selection.range, (SecondsRange{1, 3}));
    EXPECT_EQ(selection.frames, 48);
    EXPECT_EQ(library.callCount("db.get_videos"), 0u);
    EXPECT_EQ(library.calls("db.get_video").at(0).params.at("videoId"), testing::kVideoUUID);
}

TEST_F(LumraReferenceSelectionTest, AnEditingCopyOfAnOriginalNowNamedOtherwiseIsRefused) {
    // The path differs from kExportedMediaPath, so the copy is refused before any export.
    FakeVideo renamed = interview();
    renamed.filePath = "/media/clips/Interview.mov";
    library.addVideo("ws-1", renamed);
    EXPECT_EQ(errorOf([&] { resolve(editingCopyDocument()); }), kCopySourceChanged);
    EXPECT_EQ(library.callCount("export.export_fcpxml"), 0u);
}

TEST_F(LumraReferenceSelectionTest, AnUnusableOriginalIsRefusedBeforeAnyExport) {
    const struct {
        const char* name;
        std::optional<double> duration;
        std::optional<std::string> mediaType;
        std::optional<std::string> availability;
    } cases[] = {
        {"no duration", std::nullopt, std::nullopt, std::nullopt},
        {"a zero duration", 0.0, std::nullopt, std::nullopt},
        {"a negative duration", -3.0, std::nullopt, std::nullopt},
        {"a photo stack", 100.0, "photo_stack", std::nullopt},
        {"a missing original", 100.0, std::nullopt, "missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        library.clearCalls();
        FakeVideo video = interview();
        // &c - cases is the case index 0..4, so each case gets its own video id and cannot resolve
        // to a video added in an earlier case.
        video.id = "6a1b2c3d-0000-4000-8000-00000000000" + std::to_string(&c - cases);
        video.duration = c.duration;
        video.mediaType = c.mediaType;
        video.availabilityStatus = c.availability;
        library.addVideo("ws-1", video);
        // Points the clip's note at this case's video.
        const std::string document = replaced(kDroppedClip, testing::kVideoUUID, video.id);
        EXPECT_EQ(errorOf([&] { resolve(document); }), kOriginalUnavailable);
        EXPECT_EQ(library.callCount("export.export_fcpxml"), 0u);
    }
}

TEST_F(LumraReferenceSelectionTest, TheProbeCoversAtMostTheFirstSecond) {
    FakeVideo shortVideo = interview();
    // With 0.4 s and 10 frames the probe ends at 0.4 s instead of 1 s, and the clip's 10..15 s
    // then lies outside the video.
    shortVideo.duration = 0.4;
    shortVideo.media->frameCount = 10;
    library.addVideo("ws-1", shortVideo);
    // The clip lies beyond the 0.4 s that the grid then holds.
    EXPECT_EQ(errorOf([&] { resolve(kDroppedClip); }), kNoLongerMatches);
    EXPECT_DOUBLE_EQ(probeEnd(), 0.4);
}

TEST_F(LumraReferenceSelectionTest, FailuresPassThrough) {
    // The reader's refusal comes before any call.
    EXPECT_EQ(errorOf([&] { resolve("<fcpxml/>"); }), "Choose one clip with a single original video source.");
    EXPECT_TRUE(library.calledMethods().empty());
    // A video the library does not have.
    EXPECT_EQ(errorOf([&] { resolve(kDroppedClip); }),
              "This original path was not found in the active Lumra library. Check the workspace or relink the rush "
              "in Lumra.");
    // A service that is not ready.
    library.addVideo("ws-1", interview());
    // A service that reports itself not ready must give an error marked as a connection issue, not
    // a library refusal.
    service.setHealthReady(false);
    try {
        resolve(kDroppedClip);
        // Reached only if resolve did not throw.
        ADD_FAILURE() << "resolved";
    } catch (const LumraError& error) {
        EXPECT_TRUE(error.isConnectionIssue());
    }
}

// Builds a selection without any service call. Its 96 frames are the default 11..15 s span at 24
// fps, and the dialogue segment covers exactly the span.
LumraReferenceSelection withDialogue(std::string text, SecondsRange span = {11, 15}) {
    LumraReferenceSelection selection;
    selection.video.id = "v-ref";
    selection.range = span;
    selection.frames = 96;
    selection.dialogue = LumraTranscriptSegment{.text = std::move(text), .startTime = span.lower, .endTime = span.upperExclusive};
    return selection;
}

// No dialogue gives no query. Runs of whitespace, including the em space U+2003, collapse to
// single spaces and are trimmed, and the text is cut to 180 characters.
TEST(LumraReferenceSelectionQuery, OneLineOfAtMost180Characters) {
    EXPECT_FALSE(LumraReferenceSelection().query());
    EXPECT_EQ(withDialogue("  We  never\nleft  ").query(), "We never left");
    EXPECT_EQ(withDialogue(" \t\n\u2003").query(), "");
    EXPECT_EQ(withDialogue(std::string(400, 'a')).query(), std::string(180, 'a'));
    // Characters, not bytes or code points: an accented letter written as a
    // letter and a combining mark is one.
    std::string accented;
    for (int i = 0; i < 200; ++i) {
        accented += "e\xCC\x81";
    }
    // Each of the 200 letters is 3 bytes. Keeping 180 of them gives 540 bytes, not 180.
    EXPECT_EQ(withDialogue(accented).query()->size(), 180u * 3);
}

class LumraReferenceDialogueTest : public LumraReferenceSelectionTest {
protected:
    void answer(const json& hits) {
        // Every later search answers with these hits, whatever the query.
        library.updateFaults([&](FakeLibraryMethods::Faults& faults) { faults.searchAnswer = hits; });
    }

    // The queries in the order they were sent, read from the recorded search calls.
    std::vector<std::string> queriesSent() const {
        std::vector<std::string> queries;
        for (const FakeLibraryMethods::Call& call : library.calls("search.search_videos")) {
            queries.push_back(call.params.at("options").at("query"));
        }
        return queries;
    }

    LumraReferenceSelection::DialogueResults find(const LumraReferenceSelection& selection) {
        return run(selection.findDialogue(client));
    }
};

// resultId is videoId@start so that hits are told apart. A missing end leaves out matchEndTime and
// makes the hit a point in time.
json hit(const std::string& snippet, const std::string& videoId = "v-other", double start = 11,
         std::optional<double> end = 12) {
    json value = {{"resultId", videoId + "@" + std::to_string(start)},
                  {"videoId", videoId},
                  {"fileName", videoId + ".mov"},
                  {"timestamp", start},
                  {"matchStartTime", start},
                  {"snippet", snippet},
                  {"contentType", "transcript"}};
    if (end) {
        value["matchEndTime"] = *end;
    }
    return value;
}

TEST_F(LumraReferenceDialogueTest, OtherTakesOfTheSameWordsInDialogueOnly) {
    // The v-ref hit at 11..13 overlaps the reference's own 11..15 s span, so it is dropped. The
    // v-other hit matches and is kept.
    answer(json::array({hit("Café, OK?"), hit("cafe ok", "v-ref", 11, 13)}));
    const auto results = find(withDialogue("Café  OK"));
    EXPECT_EQ(results.query, "Café OK");
    ASSERT_EQ(results.matches.size(), 1u);
    EXPECT_EQ(results.matches[0].videoId, "v-other");
    EXPECT_FALSE(results.isRelated);
    const json options = library.calls("search.search_videos").at(0).params.at("options");
    // Only transcripts are searched.
    EXPECT_EQ(options.at("searchSources"), json::array({"transcription"}));
}

// Spans are half-open: a v-ref hit is dropped only when it overlaps [lower, upper). For example,
// 10..12 against 12..15 is kept. A point at 15 is kept and a point at 11 is dropped. An end of 9
// before a start of 10 is taken as a point at 10, which lies outside 11..15.
TEST_F(LumraReferenceDialogueTest, WhichHitsAreOtherTakes) {
    const struct {
        const char* name;
        std::string query;
        SecondsRange span;
        json hit;
        bool kept;
    } cases[] = {
        {"accents and case are ignored", "café ok", {11, 15}, hit("...CAFÉ, ok!"), true},
        {"whole words only", "cafe", {11, 15}, hit("cafeteria ok"), false},
        {"another video at the same times", "go now", {11, 15}, hit("Go now!", "v-other", 11, 15), true},
        {"the reference video overlapping the span", "go now", {11, 15}, hit("go now", "v-ref", 10, 12), false},
        {"the reference video ending at the span's start", "go now", {12, 15}, hit("go now", "v-ref", 10, 12), true},
        {"a point at the span's upper bound", "go now", {11, 15}, hit("go now", "v-ref", 15, std::nullopt), true},
        {"a point at the span's lower bound", "go now", {11, 15}, hit("go now", "v-ref", 11, std::nullopt), false},
        {"an end before the start is a point", "go now", {11, 15}, hit("go now", "v-ref", 10, 9), true},
        {"a query of punctuation only", "?!", {11, 15}, hit("?!"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer(json::array({c.hit}));
        EXPECT_EQ(find(withDialogue(c.query, c.span)).matches.size(), c.kept ? 1u : 0u);
    }
}

// After a search without matches, one retry is sent with the longest word of at least four
// letters, and the first word wins a tie. Digits split a word, so "abc123defg" retries "defg". A
// single word is not retried, and an accented word counts letters, not bytes.
TEST_F(LumraReferenceDialogueTest, RetriesWithTheLongestWord) {
    const struct {
        const char* name;
        std::string query;
        std::vector<std::string> sent;
    } cases[] = {
        {"the longest word", "I can't believe it", {"I can't believe it", "believe"}},
        {"the first of two words of four letters", "Wait here", {"Wait here", "Wait"}},
        {"digits end a word", "abc123defg", {"abc123defg", "defg"}},
        {"one word is not retried", "Unbelievable", {"Unbelievable"}},
        {"no word of four letters", "go now", {"go now"}},
        {"three accented letters are three", "e\xCC\x81te\xCC\x81 ok", {"e\xCC\x81te\xCC\x81 ok"}},
    };
    // This snippet matches none of the queries, so each case reaches the retry step.
    answer(json::array({hit("nothing alike")}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        library.clearCalls();
        const auto results = find(withDialogue(c.query));
        EXPECT_EQ(queriesSent(), c.sent);
        // When the retry finds nothing too, the reported query stays the first one.
        EXPECT_EQ(results.query, c.query);
        EXPECT_TRUE(results.matches.empty());
        EXPECT_FALSE(results.isRelated);
    }
}

TEST_F(LumraReferenceDialogueTest, ARetryThatFindsGivesRelatedDialogue) {
    // The v-ref hit at 12..13 lies inside the span and is dropped, so only the v-other hit is a
    // match. Because it came from the retry, the results are related and report "believe" as their
    // query.
    answer(json::array({hit("Believe me."), hit("believe", "v-ref", 12, 13)}));
    const auto results = find(withDialogue("I can't believe it"));
    EXPECT_EQ(results.query, "believe");
    ASSERT_EQ(results.matches.size(), 1u);
    EXPECT_EQ(results.matches[0].snippet, "Believe me.");
    EXPECT_TRUE(results.isRelated);
}

TEST_F(LumraReferenceDialogueTest, NoDialogueAsksNothingAndAFailedSearchIsThrown) {
    // A selection without dialogue returns empty results and makes no service call.
    const auto none = find(LumraReferenceSelection());
    EXPECT_EQ(none, (LumraReferenceSelection::DialogueResults{}));
    EXPECT_TRUE(library.calledMethods().empty());

    library.updateFaults([](FakeLibraryMethods::Faults& faults) {
        faults.failures["search.search_videos"] = "Search index unavailable";
    });
    // A failed search is rethrown with the service's own text.
    EXPECT_EQ(errorOf([&] { find(withDialogue("I can't believe it")); }), "Search index unavailable");
}

} // namespace
} // namespace lumra
