/*
 * Tests the decoding of selects items and selects details from JSON, the values derived from a
 * decoded item, the shortest-text formatting of doubles, the JSON input built from a selects
 * range, and the mapping of a saved item back onto a source frame grid. Every item case starts
 * from one complete valid item, changes one member and decodes it again. Range cases build a range
 * with a fixed video and name, and grid cases check one grid taken from the test export. Failures
 * are checked by error type or by comparing against the grid's changed-source error.
 */
#include "selects/DoubleText.h"
#include "selects/LumraSelectsDetail.h"
#include "selects/LumraSelectsItem.h"
#include "selects/LumraSelectsRange.h"
#include "selects/LumraSelectsSummary.h"

#include "RangeExport.h"
#include "RevealablePayload.h"
#include "ranges/FCPXMLDragPayload.h"
#include "ranges/SourceFrameGrid.h"
#include "service/LumraDecodingError.h"
#include "service/LumraError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace lumra {
namespace {

using nlohmann::json;

// A complete item that decodes. startSeconds is a double but endSeconds is an integer, so whole
// JSON numbers are accepted for seconds. Frames 24 to 72 at 24 fps span seconds 1 to 3. The start
// attribute of 3600.0 is the origin of the test grid, so the unchanged item maps onto it.
json itemJSON() {
    return {
        {"id", "item-1"},
        {"selectsId", "list-1"},
        {"videoId", "video-7"},
        {"displayName", "Interview"},
        {"sourceFileName", "interview.mov"},
        {"sourceFilePath", "/media/clips/interview.mov"},
        {"sourceFileIsProxy", false},
        {"startSeconds", 1.0},
        {"endSeconds", 3},
        {"startFrames", 24},
        {"endFrames", 72},
        {"frameRate", 24},
        {"conformStatus", "ok"},
        {"conformWarnings", json::array()},
        {"orderIndex", 0},
        {"updatedAt", "2025-01-01T00:00:00Z"},
        {"attributes", json::array({{{"key", "lumra_source_start_seconds"}, {"value", "3600.0"}}})},
    };
}

// The change runs on a fresh copy before decoding. A change that makes the item invalid throws
// LumraDecodingError here, not in the caller's later checks.
LumraSelectsItem itemWith(const std::function<void(json&)>& change) {
    json value = itemJSON();
    change(value);
    return LumraSelectsItem::decode(value);
}

// Required members fail whether they are absent or null. Optional members may be absent, and
// unknown members such as "extra" are ignored.
TEST(LumraSelectsRecords, ItemDecodingIsStrictAboutRequiredMembersOnly) {
    for (const char* required : {"id", "selectsId", "videoId", "displayName", "sourceFileName", "sourceFilePath",
                                 "sourceFileIsProxy", "startSeconds", "endSeconds", "conformStatus",
                                 "conformWarnings", "orderIndex", "updatedAt", "attributes"}) {
        SCOPED_TRACE(required);
        json missing = itemJSON();
        missing.erase(required);
        EXPECT_THROW(LumraSelectsItem::decode(missing), LumraDecodingError);
        json null = itemJSON();
        null[required] = nullptr;
        EXPECT_THROW(LumraSelectsItem::decode(null), LumraDecodingError);
    }

    json bare = itemJSON();
    for (const char* optional :
         {"startFrames", "endFrames", "frameRate", "sourceTimecodeStartFrames", "originalFilePath", "notes"}) {
        bare.erase(optional);
    }
    bare["extra"] = {{"anything", 1}};
    const LumraSelectsItem item = LumraSelectsItem::decode(bare);
    // Every removed optional member decodes to an empty value rather than to a default.
    EXPECT_FALSE(item.startFrames || item.endFrames || item.frameRate || item.sourceTimecodeStartFrames ||
                 item.originalFilePath || item.notes);

    // Optional members present with the wrong type fail as required ones do.
    const std::pair<const char*, json> mistyped[] = {
        {"startFrames", 1.5},     {"endFrames", "72"},        {"frameRate", "24"},
        {"notes", 3},             {"originalFilePath", false}, {"sourceTimecodeStartFrames", 2.5},
        {"startSeconds", "1.0"},  {"sourceFileIsProxy", 0},    {"orderIndex", 9.5e18},
        {"conformWarnings", json::array({1})},
        {"attributes", json::array({{{"key", "k"}}})},
    };
    // Each wrong value includes cases that only fail on type: a string "72" for a number, 0 for a
    // bool, and 9.5e18, which is above the int64 maximum, for orderIndex. Elements of the warnings
    // and attributes arrays are checked too, so an attribute without "value" fails.
    for (const auto& [key, value] : mistyped) {
        SCOPED_TRACE(key);
        json wrong = itemJSON();
        wrong[key] = value;
        EXPECT_THROW(LumraSelectsItem::decode(wrong), LumraDecodingError);
    }
}

// The second item's orderIndex of -4 would sort it first, so its staying at index 1 shows that
// items keep the service order. A single bad item or bad list member makes the whole detail fail,
// with no partial result.
TEST(LumraSelectsRecords, DetailFailsAsAWholeAndKeepsTheServiceOrder) {
    json second = itemJSON();
    second["id"] = "item-2";
    second["orderIndex"] = -4;
    json detail = {{"list",
                    {{"id", "list-1"},
                     {"name", "Final Cut selects"},
                     {"status", "draft"},
                     {"itemCount", 2},
                     {"totalDurationSeconds", 4},
                     {"updatedAt", "u1"}}},
                   {"items", json::array({itemJSON(), second})}};
    const LumraSelectsDetail decoded = LumraSelectsDetail::decode(detail);
    ASSERT_EQ(decoded.items.size(), 2u);
    EXPECT_EQ(decoded.items[1].id, "item-2");  // never sorted by orderIndex
    // totalDurationSeconds is given as the integer 4 and reads back as a double.
    EXPECT_EQ(decoded.list.totalDurationSeconds, 4.0);

    json broken = detail;
    broken["items"][1].erase("updatedAt");
    EXPECT_THROW(LumraSelectsDetail::decode(broken), LumraDecodingError);
    json brokenList = detail;
    brokenList["list"].erase("updatedAt");
    EXPECT_THROW(LumraSelectsDetail::decode(brokenList), LumraDecodingError);
    json counted = detail;
    // itemCount must be a whole number, so 2.5 is rejected.
    counted["list"]["itemCount"] = 2.5;
    EXPECT_THROW(LumraSelectsDetail::decode(counted), LumraDecodingError);
}

// A null originalFilePath counts as absent and falls back to sourceFilePath. An empty string is
// still present and is returned as is.
TEST(LumraSelectsRecords, OriginalPathPrefersAnyOriginalFilePath) {
    EXPECT_EQ(itemWith([](json&) {}).originalPath(), "/media/clips/interview.mov");
    EXPECT_EQ(itemWith([](json& v) { v["originalFilePath"] = nullptr; }).originalPath(), "/media/clips/interview.mov");
    EXPECT_EQ(itemWith([](json& v) { v["originalFilePath"] = ""; }).originalPath(), "");
    EXPECT_EQ(itemWith([](json& v) { v["originalFilePath"] = "/media/o.mov"; }).originalPath(), "/media/o.mov");
}

TEST(LumraSelectsRecords, ContainsOnlyTheExactFramesOfTheVideoAtItsRate) {
    // Builds an item whose rate and frame members are set only when given, so each case can drop
    // one of them.
    const auto saved = [](std::optional<double> rate, std::optional<int64_t> start, std::optional<int64_t> end) {
        return itemWith([&](json& v) {
            v.erase("frameRate");
            v.erase("startFrames");
            v.erase("endFrames");
            if (rate) v["frameRate"] = *rate;
            if (start) v["startFrames"] = *start;
            if (end) v["endFrames"] = *end;
        });
    };
    const LumraSelectsItem item = saved(24, 10, 34);
    // A match needs the same video, exactly the same start and end frames, and a frame duration
    // close to the reciprocal of the saved rate. Changing any one of these fails.
    EXPECT_TRUE(item.contains("video-7", {10, 34}, 1.0 / 24));
    EXPECT_FALSE(item.contains("video-7", {10, 34}, 1.0 / 25));
    EXPECT_FALSE(item.contains("video-7", {10, 35}, 1.0 / 24));
    EXPECT_FALSE(item.contains("video-8", {10, 34}, 1.0 / 24));
    EXPECT_FALSE(saved(std::nullopt, 10, 34).contains("video-7", {10, 34}, 1.0 / 24));
    // A zero rate is rejected even though 1/0 equals the infinite duration passed in.
    EXPECT_FALSE(saved(0, 10, 34).contains("video-7", {10, 34}, std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(saved(24, 10, std::nullopt).contains("video-7", {10, 34}, 1.0 / 24));
    // The reciprocal must match within 1e-8 s, strictly.
    EXPECT_TRUE(saved(30000.0 / 1001, 10, 34).contains("video-7", {10, 34}, 1001.0 / 30000 + 0.9e-8));
    EXPECT_FALSE(saved(30000.0 / 1001, 10, 34).contains("video-7", {10, 34}, 1001.0 / 30000 + 1.1e-8));
}

TEST(LumraSelectsRecords, RevisionChangesWithEveryStampAndTheOrder) {
    // The other list members keep their defaults, and with no items the revision is just the list
    // stamp.
    LumraSelectsDetail detail{.list = {.id = "list-1", .updatedAt = "u1"}};
    EXPECT_EQ(detail.revision(), "u1");
    LumraSelectsItem a = itemWith([](json& v) { v["id"] = "a"; v["updatedAt"] = "s"; });
    LumraSelectsItem b = itemWith([](json& v) { v["id"] = "b"; v["updatedAt"] = "s"; });
    detail.items = {a, b};
    // The revision joins the list stamp, then each item's id and stamp in item order, with
    // newlines. Two items with the same stamp stay distinct through their ids, and swapping them
    // changes the text.
    EXPECT_EQ(detail.revision(), "u1\na\ns\nb\ns");
    LumraSelectsDetail swapped = detail;
    std::swap(swapped.items[0], swapped.items[1]);
    EXPECT_NE(swapped.revision(), detail.revision());
    LumraSelectsDetail touched = detail;
    touched.items[1].updatedAt = "t";
    EXPECT_NE(touched.revision(), detail.revision());
}

// Each value must print as the shortest text that reads back to the same double. Whole values get
// ".0". Plain notation holds from 0.0001 up to, but not including, 2^54 = 18014398509481984.
// Outside that range it switches to an exponent with at least two digits, such as 1e-07 or 1e+21.
TEST(LumraSelectsRecords, DoubleTextIsShortestRoundTripWithAWholeZero) {
    const std::pair<double, const char*> cases[] = {
        {10, "10.0"},           {12.5, "12.5"},        {3, "3.0"},           {0, "0.0"},
        {-0.0, "-0.0"},         {-2, "-2.0"},          {0.1, "0.1"},         {1.0 / 3, "0.3333333333333333"},
        {1e21, "1e+21"},        {1e-7, "1e-07"},       {123456789, "123456789.0"},
        {3600.04, "3600.04"},   {1001.0 / 30000, "0.03336666666666667"},
        // Plain from 0.0001 up to, not including, 2^54.
        {100000, "100000.0"},   {-100000, "-100000.0"}, {0.0001, "0.0001"},   {0.00009, "9e-05"},
        {1e16, "10000000000000000.0"},                  {18014398509481982, "18014398509481982.0"},
        {18014398509481984, "1.8014398509481984e+16"},  {123456.789e-3, "123.456789"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(doubleText(value), text);
        // Reading the text back with stod must give exactly the original double, including -0.0
        // and the extreme finite values.
        EXPECT_EQ(std::stod(doubleText(value)), value);
    }
}

TEST(LumraSelectsRecords, ThumbnailKeyFollowsTimeAndFile) {
    // A start after the end still decodes, because decoding does not order the two times.
    const LumraSelectsItem item = itemWith([](json& v) { v["startSeconds"] = 12.5; v["endSeconds"] = 3; });
    // The key joins the id, originalPath(), and both times written by doubleText. 12.5 stays
    // "12.5" and the integer 3 becomes "3.0". The second check shows that originalFilePath
    // replaces the source path in the key.
    EXPECT_EQ(item.thumbnailKey(), "item-1\n/media/clips/interview.mov\n12.5\n3.0");
    EXPECT_EQ(itemWith([](json& v) { v["originalFilePath"] = "/b.mov"; }).thumbnailKey(), "item-1\n/b.mov\n1.0\n3.0");
}

// Builds a range on video-7 named Interview. The timecode format and snippet are optional and stay
// empty unless given.
LumraSelectsRange rangeOf(FrameRange frames, double frameDuration, double origin,
                          std::optional<std::string> format = std::nullopt,
                          std::optional<std::string> snippet = std::nullopt) {
    return LumraSelectsRange{.videoID = "video-7",
                             .name = "Interview",
                             .snippet = std::move(snippet),
                             .frames = frames,
                             .frameDuration = frameDuration,
                             .sourceOrigin = origin,
                             .timecodeFormat = std::move(format)};
}

TEST(LumraSelectsRecords, InputCarriesTheRangeInSecondsAndFrames) {
    // With frames 10 to 34 at 0.04 s per frame and an origin of 10 s, the times are 10 × 0.04 =
    // 0.4 and 34 × 0.04 = 1.36, the rate is 1 / 0.04 = 25, and the start timecode is 10 / 0.04 =
    // 250 frames.
    const json input = rangeOf({10, 34}, 0.04, 10).input();
    EXPECT_EQ(input["videoId"], "video-7");
    EXPECT_EQ(input["displayName"], "Interview");
    EXPECT_EQ(input["startSeconds"].get<double>(), 0.4);
    EXPECT_EQ(input["endSeconds"].get<double>(), 34 * 0.04);
    // The dump checks that the serialized end time is the short text 1.36 rather than a longer
    // form of the same product.
    EXPECT_EQ(input["endSeconds"].dump(), "1.36");
    EXPECT_EQ(input["frameRate"].get<double>(), 25.0);
    EXPECT_EQ(input["sourceKind"], "search_result");
    // sourceRefId joins a fixed prefix, the video id and both frame bounds with colons.
    EXPECT_EQ(input["sourceRefId"], "final-cut:video-7:10:34");
    EXPECT_TRUE(input["sourceTimecodeStartFrames"].is_number_integer());
    EXPECT_EQ(input["sourceTimecodeStartFrames"], 250);
    EXPECT_EQ(input["attributes"],
              json::parse(R"([{"key":"lumra_source_start_seconds","value":"10.0"}])"));
    EXPECT_FALSE(input.contains("notes"));
}

TEST(LumraSelectsRecords, InputWritesTheStartTimecodeOnlyOnAWholeFrame) {
    struct Case {
        double frameDuration;
        double origin;
        std::optional<int64_t> frames;
        const char* attribute;
    };
    // The start timecode is written only when the origin divided by the frame duration is a whole,
    // non-negative frame that fits in int64. At 29.97 fps, 3603.6 s gives exactly 108000 frames,
    // while 1 s gives 29.97 frames. At 24 fps, 0.2083333 s gives 4.9999992, which rounds to 5.
    // 0.208333 s gives 4.999992, which is left out. The tolerance therefore lies between 8e-7 and
    // 8e-6 of a frame. The start-seconds attribute is written in every case.
    const Case cases[] = {
        {1.0 / 25, 10, 250, "10.0"},
        {1001.0 / 30000, 1, std::nullopt, "1.0"},                   // 29.97 frames
        {1.0 / 25, -1, std::nullopt, "-1.0"},                       // before zero
        {1001.0 / 30000, 3603.6, 108000, "3603.6"},                 // 29.97 fps, one hour of frames
        {1.0 / 24, 0, 0, "0.0"},
        {1.0 / 24, 1e300, std::nullopt, "1e+300"},                  // beyond 2^63 frames
        {1.0 / 24, 0.2083333, 5, "0.2083333"},                      // 8e-7 frame from frame 5
        {1.0 / 24, 0.208333, std::nullopt, "0.208333"},             // 8e-6 frame from it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute);
        const json input = rangeOf({0, 1}, c.frameDuration, c.origin).input();
        if (c.frames) {
            EXPECT_EQ(input.at("sourceTimecodeStartFrames"), *c.frames);
        } else {
            EXPECT_FALSE(input.contains("sourceTimecodeStartFrames"));
        }
        EXPECT_EQ(input["attributes"][0]["value"], c.attribute);
    }
}

TEST(LumraSelectsRecords, InputNamesOnlyKnownTimecodeFormatsAndKeepsEmptySnippets) {
    // Only the exact strings "NDF" and "DF" add a second attribute. Lowercase, rate-like, empty
    // and absent formats add nothing.
    const std::pair<std::optional<std::string>, size_t> formats[] = {
        {"NDF", 2}, {"DF", 2}, {"df", 1}, {"29.97", 1}, {std::nullopt, 1}, {"", 1}};
    for (const auto& [format, count] : formats) {
        SCOPED_TRACE(format.value_or("(none)"));
        const json attributes = rangeOf({0, 1}, 0.04, 0, format).input()["attributes"];
        ASSERT_EQ(attributes.size(), count);
        EXPECT_EQ(attributes[0]["key"], "lumra_source_start_seconds");
        if (count == 2) {
            EXPECT_EQ(attributes[1], (json{{"key", "source_timecode_format"}, {"value", *format}}));
        }
    }
    // A snippet becomes notes even when it is empty. With no snippet, the notes member is left
    // out.
    EXPECT_EQ(rangeOf({0, 1}, 0.04, 0, std::nullopt, "").input().at("notes"), "");
    EXPECT_EQ(rangeOf({0, 1}, 0.04, 0, std::nullopt, "said this").input().at("notes"), "said this");
}

// The grid of the test export: 24 fps, 2400 frames, origin 3600 s.
SourceFrameGrid testGrid() {
    // The grid comes from the export's XML, checked against video-7 and the exported media path.
    const standin::RangeExport exported;
    return SourceFrameGrid(testing::verifiedPayload(exported.xml(), "video-7", standin::kExportedMediaPath));
}

// frames() returns the saved range only when it still fits the grid. Every mismatch throws the
// grid's changed-source error rather than a decoding error.
TEST(LumraSelectsRecords, FramesOnAGridNeedTheSavedRateSpanAndOrigin) {
    const SourceFrameGrid grid = testGrid();
    ASSERT_EQ(grid.frameCount(), 2400);
    const double fd = grid.frameDuration();
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        std::optional<FrameRange> frames;
    };
    // Rewrites the first attribute's value as doubleText of the given seconds, so origin cases
    // keep the same text format as a saved item.
    const auto origin = [](double seconds) {
        return [seconds](json& v) { v["attributes"][0]["value"] = doubleText(seconds); };
    };
    // The rules shown here: the start must be at least 0, the end must be above the start and at
    // most 2400, and the rate and end must be present and nonzero. The rate's reciprocal must be
    // within 1e-8 s of the grid's duration, and the origin within a thousandth of a frame of 3600
    // s. An origin text that does not parse, including "nan", is ignored, but "1e999" is rejected.
    // Only the first origin attribute is read. A timecode start, when present, must equal 3600 ×
    // 24 = 86400.
    const Case cases[] = {
        {"as saved", [](json&) {}, FrameRange{24, 72}},
        {"last frame", [](json& v) { v["endFrames"] = 2400; }, FrameRange{24, 2400}},
        {"past the end", [](json& v) { v["endFrames"] = 2401; }, std::nullopt},
        {"empty", [](json& v) { v["endFrames"] = 24; }, std::nullopt},
        {"negative", [](json& v) { v["startFrames"] = -1; }, std::nullopt},
        {"no rate", [](json& v) { v.erase("frameRate"); }, std::nullopt},
        {"no end", [](json& v) { v.erase("endFrames"); }, std::nullopt},
        {"rate off by 1e-8 s", [=](json& v) { v["frameRate"] = 1 / (fd + 1.01e-8); }, std::nullopt},
        {"rate off by less", [=](json& v) { v["frameRate"] = 1 / (fd + 0.5e-8); }, FrameRange{24, 72}},
        {"zero rate", [](json& v) { v["frameRate"] = 0; }, std::nullopt},
        {"origin within a thousandth", origin(3600 + fd / 1000 * 0.99), FrameRange{24, 72}},
        {"origin further off", origin(3600 + fd / 1000 * 1.01), std::nullopt},
        {"origin not a number", [](json& v) { v["attributes"][0]["value"] = "3600 s"; }, FrameRange{24, 72}},
        {"origin word", [](json& v) { v["attributes"][0]["value"] = "nan"; }, FrameRange{24, 72}},
        {"origin overflowing", [](json& v) { v["attributes"][0]["value"] = "1e999"; }, std::nullopt},
        {"only the first origin counts",
         [](json& v) { v["attributes"].push_back({{"key", "lumra_source_start_seconds"}, {"value", "0.0"}}); },
         FrameRange{24, 72}},
        {"timecode frames on the origin", [](json& v) { v["sourceTimecodeStartFrames"] = 86400; }, FrameRange{24, 72}},
        {"timecode frames off", [](json& v) { v["sourceTimecodeStartFrames"] = 86401; }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LumraSelectsItem item = itemWith(c.change);
        if (c.frames) {
            EXPECT_EQ(item.frames(grid), *c.frames);
        } else {
            try {
                (void)item.frames(grid);
                ADD_FAILURE() << "accepted";
            } catch (const LumraError& error) {
                // Rejections are matched by description against SourceFrameGrid::changed(), so any
                // other LumraError from frames() fails the check.
                EXPECT_EQ(error.errorDescription(), SourceFrameGrid::changed().errorDescription());
            }
        }
    }
}

} // namespace
} // namespace lumra
