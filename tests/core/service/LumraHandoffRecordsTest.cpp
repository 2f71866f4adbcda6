/*
 * Checks how handoff inbox records are decoded from the service's JSON and what a decoded clip
 * yields. LumraHandoffInbox::decode reads the workspace id and each entry, and each entry reads
 * its kind and optional clips. Any malformed part makes the whole decode throw LumraDecodingError.
 * A decoded clip yields a FrameRange and a LumraSearchResult only when its frame span lies inside
 * the source at a positive frame rate.
 */
#include "service/LumraDecodingError.h"
#include "service/LumraHandoffClip.h"
#include "service/LumraHandoffEntry.h"
#include "service/LumraHandoffInbox.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumra {
namespace {

using nlohmann::json;

// 23.976 fps, 10 s of source starting at 01:00:00:00.
LumraHandoffClip clipAt2398() {
    // Frames 48 to 72 at 24000/1001 fps lie inside the 240-frame source. The decoding tests expect
    // this value from the JSON in validClip.
    return LumraHandoffClip{
        .videoId = "v1",
        .fileName = "interview.mov",
        .filePath = "/media/interview.mov",
        .name = "Opening line",
        .startFrame = 48,
        .endFrame = 72,
        .sourceFrames = 240,
        .fpsNum = 24000,
        .fpsDen = 1001,
        .sourceTimecodeFrames = 86314,
    };
}

// Wraps one entry in an inbox for workspace w1, the smallest shape the inbox decoder is given
// here.
json inboxWithEntry(const json& entry) {
    return json{{"workspaceId", "w1"}, {"entries", json::array({entry})}};
}

json validEntry() {
    // An entry with every required field but no clips key.
    return json::parse(R"({"id": "h1", "title": "Selects", "createdAt": "2024-05-01T10:00:00Z", "kind": "selections"})");
}

json validClip() {
    return json::parse(R"({
        "videoId": "v1", "fileName": "interview.mov", "filePath": "/media/interview.mov", "name": "Opening line",
        "startFrame": 48, "endFrame": 72, "sourceFrames": 240, "fpsNum": 24000, "fpsDen": 1001,
        "sourceTimecodeFrames": 86314
    })");
}

TEST(LumraHandoffInboxDecoding, EntriesWithTheirClipsInOrder) {
    // Unknown keys such as version and color are ignored, createdAt is kept as text without being
    // parsed, and entries and clips keep their order.
    const json answer = json::parse(R"({
        "workspaceId": "w1", "version": 2,
        "entries": [
            {"id": "h1", "title": "Selects", "createdAt": "2024-05-01T10:00:00Z", "kind": "selections",
             "clips": [
                {"videoId": "v1", "fileName": "interview.mov", "filePath": "/media/interview.mov",
                 "name": "Opening line", "startFrame": 48, "endFrame": 72, "sourceFrames": 240,
                 "fpsNum": 24000, "fpsDen": 1001, "sourceTimecodeFrames": 86314, "color": "red"}
             ]},
            {"id": "h2", "title": "Assembly", "createdAt": "not a date", "kind": "sequence", "clips": []}
        ]
    })");
    const LumraHandoffInbox expected{
        .workspaceId = "w1",
        .entries =
            {
                LumraHandoffEntry{.id = "h1",
                                  .title = "Selects",
                                  .createdAt = "2024-05-01T10:00:00Z",
                                  .kind = LumraHandoffEntry::Kind::Selections,
                                  .clips = std::vector<LumraHandoffClip>{clipAt2398()}},
                LumraHandoffEntry{.id = "h2",
                                  .title = "Assembly",
                                  .createdAt = "not a date",
                                  .kind = LumraHandoffEntry::Kind::Sequence,
                                  .clips = std::vector<LumraHandoffClip>{}},
            },
    };
    // Decoded records are compared by value, so every field must match, including the kind and
    // whether clips is present.
    EXPECT_EQ(LumraHandoffInbox::decode(answer), expected);
}

TEST(LumraHandoffEntryDecoding, MissingOrNullClipsDifferFromAnEmptyList) {
    struct Case {
        const char* label;
        std::optional<json> clips;
        std::optional<size_t> expectedCount;
    };
    // An absent or null clips value decodes to no list, while an empty array gives an empty list,
    // so callers can tell the two apart.
    const std::vector<Case> cases = {
        {"no clips key", std::nullopt, std::nullopt},
        {"null clips", json(nullptr), std::nullopt},
        {"empty clips", json::array(), 0},
        {"one clip", json::array({validClip()}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        json entry = validEntry();
        if (c.clips) {
            entry["clips"] = *c.clips;
        }
        const LumraHandoffEntry decoded = LumraHandoffEntry::decode(entry);
        // has_value is compared first so the size is read only when a list is expected.
        ASSERT_EQ(decoded.clips.has_value(), c.expectedCount.has_value());
        if (c.expectedCount) {
            EXPECT_EQ(decoded.clips->size(), *c.expectedCount);
        }
    }
}

TEST(LumraHandoffInboxDecoding, OneBadEntryOrClipFailsTheWholeInbox) {
    struct Case {
        const char* label;
        json inbox;
    };
    const auto entryWith = [](const char* key, const json& value) {
        json entry = validEntry();
        entry[key] = value;
        return inboxWithEntry(entry);
    };
    // Replaces one field of the second clip, or removes it when no value is given.
    const auto clipWith = [](const char* key, const std::optional<json>& value) {
        json clip = validClip();
        if (value) {
            clip[key] = *value;
        } else {
            clip.erase(key);
        }
        json entry = validEntry();
        entry["clips"] = json::array({validClip(), clip});
        return inboxWithEntry(entry);
    };
    // Kind words must match exactly, createdAt must be text, and clips must be an array. Frame
    // fields must be present whole integers that fit the clip's signed 64-bit fields, and text
    // fields must be strings. One such fault anywhere makes the decode throw.
    const std::vector<Case> cases = {
        {"kind in another letter case", entryWith("kind", "Sequence")},
        {"unknown kind word", entryWith("kind", "assembly")},
        {"numeric kind", entryWith("kind", 1)},
        {"null kind", entryWith("kind", nullptr)},
        {"numeric createdAt", entryWith("createdAt", 1714557600)},
        {"clips as an object", entryWith("clips", json::object())},
        {"fractional startFrame", clipWith("startFrame", 1.5)},
        {"textual endFrame", clipWith("endFrame", "72")},
        {"missing fpsDen", clipWith("fpsDen", std::nullopt)},
        {"null sourceTimecodeFrames", clipWith("sourceTimecodeFrames", json(nullptr))},
        {"sourceFrames beyond 64 bits", clipWith("sourceFrames", json::parse("18446744073709551615"))},
        {"numeric name", clipWith("name", 3)},
        {"missing entries", json{{"workspaceId", "w1"}}},
        {"numeric workspaceId", json{{"workspaceId", 1}, {"entries", json::array()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case must fail as LumraDecodingError, not as another exception type.
        EXPECT_THROW(LumraHandoffInbox::decode(c.inbox), LumraDecodingError);
    }
}

TEST(LumraHandoffEntryKind, RawValuesAreExactWords) {
    EXPECT_EQ(LumraHandoffEntry::rawValue(LumraHandoffEntry::Kind::Selections), "selections");
    EXPECT_EQ(LumraHandoffEntry::rawValue(LumraHandoffEntry::Kind::Sequence), "sequence");
    EXPECT_EQ(LumraHandoffEntry::kindFromRawValue("selections"), LumraHandoffEntry::Kind::Selections);
    EXPECT_EQ(LumraHandoffEntry::kindFromRawValue("sequence"), LumraHandoffEntry::Kind::Sequence);
    // Matching is case-sensitive and not trimmed, so a different letter case or a trailing space
    // gives no kind.
    for (const char* word : {"Selections", "SEQUENCE", "assembly", "", "sequence "}) {
        SCOPED_TRACE(word);
        EXPECT_FALSE(LumraHandoffEntry::kindFromRawValue(word).has_value());
    }
}

TEST(LumraHandoffClipRange, ValidOnlyInsideTheSourceAtAPositiveRate) {
    struct Case {
        const char* label;
        int64_t startFrame, endFrame, sourceFrames, fpsNum, fpsDen;
        std::optional<FrameRange> expected;
    };
    // A valid range needs 0 <= start < end <= sourceFrames and a positive numerator and
    // denominator. The end may equal the source length but not go past it.
    const std::vector<Case> cases = {
        {"whole source", 0, 240, 240, 24000, 1001, FrameRange{0, 240}},
        {"one frame at the end", 239, 240, 240, 25, 1, FrameRange{239, 240}},
        {"end one beyond the source", 0, 241, 240, 24000, 1001, std::nullopt},
        {"empty", 10, 10, 240, 25, 1, std::nullopt},
        {"reversed", 20, 10, 240, 25, 1, std::nullopt},
        {"negative start", -1, 10, 240, 25, 1, std::nullopt},
        {"zero numerator", 0, 10, 240, 0, 1, std::nullopt},
        {"negative numerator", 0, 10, 240, -25, 1, std::nullopt},
        {"zero denominator", 0, 10, 240, 25, 0, std::nullopt},
        {"negative denominator", 0, 10, 240, 25, -1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LumraHandoffClip clip = clipAt2398();
        clip.startFrame = c.startFrame;
        clip.endFrame = c.endFrame;
        clip.sourceFrames = c.sourceFrames;
        clip.fpsNum = c.fpsNum;
        clip.fpsDen = c.fpsDen;
        // The range is half-open, so 239 to 240 is the single last frame.
        EXPECT_EQ(clip.range(), c.expected);
        // searchResult exists exactly when range does.
        EXPECT_EQ(clip.searchResult("h1:0").has_value(), c.expected.has_value());
    }
}

TEST(LumraHandoffClipSearchResult, SpanInSecondsAt23976) {
    const LumraHandoffClip clip = clipAt2398();
    // One frame lasts 1001/24000 s, about 0.0417 s.
    EXPECT_DOUBLE_EQ(clip.frameDuration(), 1001.0 / 24000.0);

    const std::optional<LumraSearchResult> result = clip.searchResult("h1:3");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->resultId, "h1:3");
    EXPECT_EQ(result->videoId, "v1");
    EXPECT_EQ(result->fileName, "interview.mov");
    EXPECT_EQ(result->snippet, "Opening line");
    // Start frame 48 x 1001/24000 = 2.002 s, and the match start equals this timestamp.
    EXPECT_NEAR(result->timestamp, 2.002, 1e-12);
    ASSERT_TRUE(result->matchStartTime.has_value());
    ASSERT_TRUE(result->matchEndTime.has_value());
    EXPECT_EQ(*result->matchStartTime, result->timestamp);
    // End frame 72 x 1001/24000 = 3.003 s.
    EXPECT_NEAR(*result->matchEndTime, 3.003, 1e-12);
    // Fields the clip does not carry stay empty.
    EXPECT_FALSE(result->sourceId.has_value());
    EXPECT_FALSE(result->thumbnailPath.has_value());
    EXPECT_FALSE(result->contentType.has_value());
    EXPECT_FALSE(result->mediaType.has_value());
}

TEST(LumraHandoffClipSearchResult, SnippetIsTheNameUnlessItIsTheFileName) {
    struct Case {
        const char* name;
        const char* expectedSnippet;
    };
    // The snippet is emptied only when the name equals the file name exactly. A different letter
    // case or a trailing space keeps it, and an empty name stays empty.
    const Case cases[] = {
        {"interview.mov", ""},
        {"Interview.mov", "Interview.mov"},
        {"interview.mov ", "interview.mov "},
        {"", ""},
        {"Opening line", "Opening line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LumraHandoffClip clip = clipAt2398();
        clip.name = c.name;
        const std::optional<LumraSearchResult> result = clip.searchResult("h1:0");
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->snippet, c.expectedSnippet);
    }
}

} // namespace
} // namespace lumra
