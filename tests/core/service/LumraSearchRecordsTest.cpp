/*
 * Tests pin how the search-family records decode from parsed nlohmann JSON, and two helpers that
 * pick matching hits and transcript lines. Decoding tests pass JSON to each record's static decode
 * and compare the result with a record built by designated initializers. They show that unknown
 * keys are dropped and that a missing or null optional key becomes empty. They also show that a
 * wrong-typed or missing required key throws LumraDecodingError. Array answers go through
 * decodeJsonArray, whose error text names the failing element's path. The last two tests drive
 * LumraSearchResult::overlaps and LumraTranscriptSegment::bestMatch over a fixed 10 to 20 second
 * range with case tables.
 */
#include "service/JsonObjectReader.h"
#include "service/LumraDecodingError.h"
#include "service/LumraPlaybackPlan.h"
#include "service/LumraSearchResult.h"
#include "service/LumraTranscriptSegment.h"
#include "service/LumraVideo.h"
#include "service/LumraVideoPage.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumra {
namespace {

using nlohmann::json;

// Decodes a whole search answer as a JSON array from an empty root path, so each element's path
// begins with its index; the lambda adapts LumraSearchResult::decode to the (element, path)
// callback that decodeJsonArray takes.
std::vector<LumraSearchResult> decodeSearchAnswer(const json& answer) {
    return decodeJsonArray(answer, "", [](const json& element, const std::string& path) {
        return LumraSearchResult::decode(element, path);
    });
}

// The smallest hit that decodes: it sets only videoId, fileName, timestamp and snippet, the keys
// the rejection table shows to be required, and other tests copy it and change one field at a
// time.
LumraSearchResult minimalHit() {
    return LumraSearchResult{.videoId = "v1", .fileName = "beach.mov", .timestamp = 12.5, .snippet = "waves"};
}

// The reply gives every key the record knows plus "score" and "extra", which are left out of the
// expected record, so equality proves unknown keys, even nested ones, are dropped.
TEST(LumraSearchResultDecoding, FullHitKeepsEveryFieldAndIgnoresUnknownKeys) {
    const json hit = json::parse(R"({
        "resultId": "r7", "videoId": "v1", "sourceId": "s2", "fileName": "beach.mov",
        "thumbnailPath": "/thumbs/r7.jpg", "timestamp": 12.5, "matchStartTime": 11, "matchEndTime": 14.25,
        "snippet": "waves", "contentType": "transcript", "mediaType": "video",
        "score": 0.93, "extra": {"nested": [1, 2, {"deep": null}]}
    })");
    // matchStartTime arrives as the JSON integer 11 and must equal 11.0, so integral numbers are
    // accepted wherever a double is read.
    const LumraSearchResult expected{
        .resultId = "r7",
        .videoId = "v1",
        .sourceId = "s2",
        .fileName = "beach.mov",
        .thumbnailPath = "/thumbs/r7.jpg",
        .timestamp = 12.5,
        .matchStartTime = 11.0,
        .matchEndTime = 14.25,
        .snippet = "waves",
        .contentType = "transcript",
        .mediaType = "video",
    };
    EXPECT_EQ(LumraSearchResult::decode(hit), expected);
}

TEST(LumraSearchResultDecoding, OptionalFieldsMissingOrNullAreEmpty) {
    // The first reply omits every optional key and the second sets each to null; both must equal
    // minimalHit, so absent and null are read alike.
    const char* answers[] = {
        R"({"videoId": "v1", "fileName": "beach.mov", "timestamp": 12.5, "snippet": "waves"})",
        R"({"resultId": null, "videoId": "v1", "sourceId": null, "fileName": "beach.mov", "thumbnailPath": null,
            "timestamp": 12.5, "matchStartTime": null, "matchEndTime": null, "snippet": "waves",
            "contentType": null, "mediaType": null})",
    };
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        EXPECT_EQ(LumraSearchResult::decode(json::parse(answer)), minimalHit());
    }
}

// Decoding checks only shape and type, not meaning: an empty snippet, an integral timestamp, a
// negative time, an end before its start, an unfamiliar mediaType and an empty videoId all pass
// through unchanged.
TEST(LumraSearchResultDecoding, AcceptsWhatOnlyTheCallersCheck) {
    struct Case {
        const char* answer;
        LumraSearchResult expected;
    };
    LumraSearchResult emptySnippet = minimalHit();
    emptySnippet.snippet = "";
    LumraSearchResult integralTime = minimalHit();
    integralTime.timestamp = 12.0;
    LumraSearchResult oddHit = minimalHit();
    oddHit.timestamp = -3;
    oddHit.matchStartTime = 9;
    oddHit.matchEndTime = 4;
    oddHit.mediaType = "photo_stack";
    oddHit.videoId = "";
    const std::vector<Case> cases = {
        {R"({"videoId": "v1", "fileName": "beach.mov", "timestamp": 12.5, "snippet": ""})", emptySnippet},
        {R"({"videoId": "v1", "fileName": "beach.mov", "timestamp": 12, "snippet": "waves"})", integralTime},
        {R"({"videoId": "", "fileName": "beach.mov", "timestamp": -3, "matchStartTime": 9, "matchEndTime": 4,
             "snippet": "waves", "mediaType": "photo_stack"})",
         oddHit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const LumraSearchResult decoded = LumraSearchResult::decode(json::parse(c.answer));
        EXPECT_EQ(decoded, c.expected);
    }
}

// One table for every record of this family: each reply breaks exactly one
// rule of its record.
TEST(LumraSearchRecordsDecoding, RejectsRepliesOfTheWrongShape) {
    // decode wraps one record's decoder and throws away the result, so all five record types fit
    // the same std::function signature; record only labels the trace.
    struct Case {
        const char* record;
        std::function<void(const json&)> decode;
        const char* reply;
    };
    const auto hit = [](const json& value) { LumraSearchResult::decode(value); };
    const auto video = [](const json& value) { LumraVideo::decode(value); };
    const auto page = [](const json& value) { LumraVideoPage::decode(value); };
    const auto segment = [](const json& value) { LumraTranscriptSegment::decode(value); };
    const auto plan = [](const json& value) { LumraPlaybackPlan::decode(value); };
    // Rows to note: a required key set to null fails like a missing one, an optional key of the
    // wrong type fails instead of counting as absent, totalPages must be an integer that fits in
    // 64 bits, and one bad video inside items fails the whole page.
    const std::vector<Case> cases = {
        {"hit without snippet", hit, R"({"videoId": "v1", "fileName": "a.mov", "timestamp": 1})"},
        {"hit with null snippet", hit, R"({"videoId": "v1", "fileName": "a.mov", "timestamp": 1, "snippet": null})"},
        {"hit with numeric videoId", hit, R"({"videoId": 7, "fileName": "a.mov", "timestamp": 1, "snippet": ""})"},
        {"hit with textual timestamp", hit,
         R"({"videoId": "v1", "fileName": "a.mov", "timestamp": "1", "snippet": ""})"},
        {"hit with numeric resultId", hit,
         R"({"resultId": 3, "videoId": "v1", "fileName": "a.mov", "timestamp": 1, "snippet": ""})"},
        {"hit with textual matchEndTime", hit,
         R"({"videoId": "v1", "fileName": "a.mov", "timestamp": 1, "matchEndTime": "2", "snippet": ""})"},
        {"hit with boolean mediaType", hit,
         R"({"videoId": "v1", "fileName": "a.mov", "timestamp": 1, "snippet": "", "mediaType": true})"},
        {"hit that is a list", hit, R"(["v1", "a.mov", 1, ""])"},
        {"video without filePath", video, R"({"id": "v1", "fileName": "a.mov"})"},
        {"video with textual duration", video,
         R"({"id": "v1", "filePath": "/m/a.mov", "fileName": "a.mov", "duration": "12"})"},
        {"video with numeric availabilityStatus", video,
         R"({"id": "v1", "filePath": "/m/a.mov", "fileName": "a.mov", "availabilityStatus": 0})"},
        {"page with fractional totalPages", page, R"({"items": [], "totalPages": 2.5})"},
        {"page with totalPages beyond 64 bits", page, R"({"items": [], "totalPages": 9223372036854775808})"},
        {"page with textual totalPages", page, R"({"items": [], "totalPages": "2"})"},
        {"page with null items", page, R"({"items": null, "totalPages": 1})"},
        {"page with an object for items", page, R"({"items": {}, "totalPages": 1})"},
        {"page with one bad video", page,
         R"({"items": [{"id": "v1", "filePath": "/m/a.mov", "fileName": "a.mov"},
                       {"id": "v2", "filePath": "/m/b.mov"}], "totalPages": 1})"},
        {"segment without endTime", segment, R"({"text": "hi", "startTime": 1})"},
        {"segment with null text", segment, R"({"text": null, "startTime": 1, "endTime": 2})"},
        {"plan without resolvedSource", plan, R"({"mode": "direct", "streamUrl": "http://127.0.0.1:5/s"})"},
        {"plan with numeric mode", plan,
         R"({"mode": 1, "streamUrl": "http://127.0.0.1:5/s", "resolvedSource": "original"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        // EXPECT_THROW demands exactly LumraDecodingError, so a decoder that let nlohmann's own
        // json exception escape would fail these rows.
        EXPECT_THROW(c.decode(json::parse(c.reply)), LumraDecodingError);
    }
}

// The hit at index 1 lacks fileName, and the message must contain "[1].fileName": the path is the
// empty root, then the element index, then the key.
TEST(LumraSearchResultDecoding, OneBadHitFailsTheWholeAnswerAndNamesIt) {
    const json answer = json::parse(R"([
        {"videoId": "v1", "fileName": "a.mov", "timestamp": 1, "snippet": "one"},
        {"videoId": "v2", "timestamp": 2, "snippet": "two"},
        {"videoId": "v3", "fileName": "c.mov", "timestamp": 3, "snippet": "three"}
    ])");
    // FAIL runs only if nothing was thrown; an exception of another type is not caught here and
    // fails the test on its own.
    try {
        decodeSearchAnswer(answer);
        FAIL() << "decoded an answer with a hit that lacks fileName";
    } catch (const LumraDecodingError& error) {
        EXPECT_NE(std::string(error.what()).find("[1].fileName"), std::string::npos) << error.what();
    }

    // The good answer shows elements come back in order and that an unknown key inside an element
    // is still ignored.
    const json good = json::parse(R"([
        {"videoId": "v1", "fileName": "a.mov", "timestamp": 1, "snippet": "one", "unknown": [1]},
        {"videoId": "v2", "fileName": "b.mov", "timestamp": 2, "snippet": "two"}
    ])");
    const std::vector<LumraSearchResult> hits = decodeSearchAnswer(good);
    // ASSERT stops the test on a wrong size so the indexing below never reads past the vector.
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].videoId, "v1");
    EXPECT_EQ(hits[1].fileName, "b.mov");
}

// The table pins overlaps against video "v1" and range 10 to 20: the id must match exactly, case
// included; a bare timestamp inside the range always counts, with 10 inside and 20 outside; a span
// with start below end counts when it shares time with the range; an empty or reversed span, or a
// start with no end, falls back to the start alone; with no start the span runs from the timestamp
// to the end.
TEST(LumraSearchResultOverlaps, HitsInsideTheReferenceRange) {
    struct Case {
        const char* label;
        const char* videoId;
        double timestamp;
        std::optional<double> matchStart;
        std::optional<double> matchEnd;
        bool expected;
    };
    const SecondsRange range{10, 20};
    // Example: "span ends just inside" has timestamp 5, which is outside, but its span 0 to 10.5
    // shares 10 to 10.5 with the range, so it is true; the same span ending at exactly 10 shares
    // nothing and is false.
    const std::vector<Case> cases = {
        {"another video, times inside", "v2", 15, 12, 18, false},
        {"video id differs in case", "V1", 15, std::nullopt, std::nullopt, false},
        {"moment at the lower bound", "v1", 10, std::nullopt, std::nullopt, true},
        {"moment at the upper bound, no span", "v1", 20, std::nullopt, std::nullopt, false},
        {"moment after, span reaches in", "v1", 25, 15, 30, true},
        {"moment after, start inside, no end", "v1", 25, 15, std::nullopt, true},
        {"moment after, empty span falls back to its start", "v1", 25, 22, 22, false},
        {"reversed span falls back to a start inside", "v1", 25, 15, 12, true},
        {"reversed span falls back to a start outside", "v1", 25, 30, 12, false},
        {"span starts at the upper bound", "v1", 5, 20, 30, false},
        {"span ends at the lower bound", "v1", 5, 0, 10, false},
        {"span ends just inside", "v1", 5, 0, 10.5, true},
        {"no start, span from the moment reaches in", "v1", 5, std::nullopt, 12, true},
        {"no start, moment after with an end after it", "v1", 25, std::nullopt, 30, false},
        {"moment inside though its span lies outside", "v1", 15, 40, 50, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from minimalHit and overwrites only the id and the three times, so the
        // other fields cannot change the outcome.
        LumraSearchResult hit = minimalHit();
        hit.videoId = c.videoId;
        hit.timestamp = c.timestamp;
        hit.matchStartTime = c.matchStart;
        hit.matchEndTime = c.matchEnd;
        EXPECT_EQ(hit.overlaps("v1", range), c.expected);
    }
}

// filePath is required for a video (see the rejection table); codec is not a field and is dropped;
// the integer duration 90 reads as 90.0; the sparse reply shows null duration and mediaType equal
// absent ones.
TEST(LumraVideoDecoding, RequiredAndOptionalFields) {
    const json full = json::parse(R"({
        "id": "v1", "filePath": "/media/a.mov", "fileName": "a.mov", "duration": 90,
        "mediaType": "photo_stack", "availabilityStatus": "missing", "thumbnailPath": "/t/v1.jpg", "codec": "h264"
    })");
    EXPECT_EQ(LumraVideo::decode(full), (LumraVideo{
                                            .id = "v1",
                                            .filePath = "/media/a.mov",
                                            .fileName = "a.mov",
                                            .duration = 90.0,
                                            .mediaType = "photo_stack",
                                            .availabilityStatus = "missing",
                                            .thumbnailPath = "/t/v1.jpg",
                                        }));
    const json sparse = json::parse(R"({
        "id": "v1", "filePath": "/media/a.mov", "fileName": "a.mov", "duration": null, "mediaType": null
    })");
    EXPECT_EQ(LumraVideo::decode(sparse), (LumraVideo{.id = "v1", .filePath = "/media/a.mov", .fileName = "a.mov"}));
}

// Each item goes through the video decoder, so the extra key on v2 is dropped; the page's own
// "page" key is ignored too.
TEST(LumraVideoPageDecoding, ItemsAndPageCount) {
    const json page = json::parse(R"({
        "items": [
            {"id": "v1", "filePath": "/m/a.mov", "fileName": "a.mov", "duration": 4.5},
            {"id": "v2", "filePath": "/m/b.mov", "fileName": "b.mov", "extra": {"x": 1}}
        ],
        "totalPages": 3, "page": 1
    })");
    const LumraVideoPage decoded = LumraVideoPage::decode(page);
    ASSERT_EQ(decoded.items.size(), 2u);
    EXPECT_EQ(decoded.items[0].duration, 4.5);
    EXPECT_EQ(decoded.items[1].id, "v2");
    EXPECT_EQ(decoded.totalPages, 3);

    // An empty items array with zero totalPages is valid, so callers must handle a page count of
    // 0.
    const LumraVideoPage empty = LumraVideoPage::decode(json::parse(R"({"items": [], "totalPages": 0})"));
    EXPECT_TRUE(empty.items.empty());
    EXPECT_EQ(empty.totalPages, 0);
}

// mode and resolvedSource are kept as the strings sent and are not matched against a fixed set;
// the extra "ttl" key is dropped.
TEST(LumraPlaybackPlanDecoding, KeepsTheTextsAsSent) {
    const json plan = json::parse(
        R"({"mode": "cache", "streamUrl": "http://127.0.0.1:5123/stream/1", "resolvedSource": "proxy", "ttl": 60})");
    EXPECT_EQ(LumraPlaybackPlan::decode(plan), (LumraPlaybackPlan{.mode = "cache",
                                                                  .streamUrl = "http://127.0.0.1:5123/stream/1",
                                                                  .resolvedSource = "proxy"}));
}

TEST(LumraTranscriptSegmentDecoding, TextAndTimes) {
    // The text keeps its leading spaces and newline, a startTime later than endTime is accepted,
    // and "speaker" is dropped.
    const json segment = json::parse(R"({"text": "  hello\n", "startTime": 3, "endTime": 1.5, "speaker": "A"})");
    EXPECT_EQ(LumraTranscriptSegment::decode(segment),
              (LumraTranscriptSegment{.text = "  hello\n", .startTime = 3.0, .endTime = 1.5}));
}

// The cases pin bestMatch: it returns the segment sharing the most time with the range, skipping
// segments with no overlap, reversed segments and text that is empty or only white space, ASCII or
// Unicode (U+00A0, U+3000, U+2028, U+0085 and others), while U+200B counts as visible. Ties keep
// the earlier one: 8 to 12 and 18 to 22 each share 2 seconds, so index 0 wins; in the next case 12
// to 30 shares 8 seconds against 1, and its later twin only ties, so index 1 wins.
TEST(LumraTranscriptSegmentBestMatch, LargestOverlapWithVisibleText) {
    struct Case {
        const char* label;
        std::vector<LumraTranscriptSegment> segments;
        std::optional<size_t> expectedIndex;
    };
    const SecondsRange range{10, 20};
    const std::vector<Case> cases = {
        {"no segments", {}, std::nullopt},
        {"segments only touch the range", {{"before", 0, 10}, {"after", 20, 30}}, std::nullopt},
        {"blank texts", {{"", 10, 20}, {" \n\t\r ", 10, 20}}, std::nullopt},
        {"Unicode white space only",
         {{"\u00A0\u3000", 10, 20}, {"\u2028\u2029\u0085\u000B\u000C", 10, 20}, {"\u2003\u202F", 10, 20}},
         std::nullopt},
        {"reversed segment is never chosen", {{"reversed", 19, 11}}, std::nullopt},
        {"equal overlaps keep the earlier", {{"first", 8, 12}, {"second", 18, 22}}, 0},
        {"a strictly larger later overlap wins", {{"small", 8, 11}, {"large", 12, 30}, {"same", 12, 30}}, 1},
        {"blank segment with the best overlap is skipped", {{"words", 15, 30}, {"  ", 10, 20}}, 0},
        {"segment around the whole range", {{"a", 11, 12}, {"long", 0, 100}}, 1},
        {"zero-width space is not white space", {{"\u200B", 12, 13}}, 0},
        {"text with surrounding space", {{"  spoken words \n", 12, 13}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::optional<LumraTranscriptSegment> best = LumraTranscriptSegment::bestMatch(c.segments, range);
        // An absent expectedIndex means no segment qualifies and bestMatch must return nothing.
        if (!c.expectedIndex) {
            EXPECT_FALSE(best.has_value());
            continue;
        }
        // ASSERT guards the dereference of best on the next line.
        ASSERT_TRUE(best.has_value());
        EXPECT_EQ(*best, c.segments[*c.expectedIndex]);
    }
}

} // namespace
} // namespace lumra
