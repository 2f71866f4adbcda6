/*
 * Exercises FCPXMLReferenceClip, which takes one clip from an editor's XML document and reports
 * its name, its media file URL and its time range in seconds from the media's start. The range is
 * later mapped onto whole frames of a SourceFrameGrid. Documents are built by text substitution on
 * kEventClip or on the conformedProjectClip template, so each case differs from a known-good
 * document by one edit. Cases check the accepted shapes, speed conforming, each refusal message,
 * the exact size limit and the video ID read from note lines. They also check the origin of
 * editing copies and how a copy's seconds land on the original's frames.
 */
#include "documents/FCPXMLReferenceClip.h"

#include "DocumentTestSupport.h"
#include "RangeExport.h"
#include "ranges/FCPXMLDragPayload.h"
#include "ranges/SourceFrameGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace lumra {
namespace {

using testing::errorOf;
using testing::replaced;

// Messages compared verbatim by the refusal cases below; changing a message in the reader means
// changing it here too.
const std::string kUnsafe = "This Final Cut document is too large or unsafe to read.";
const std::string kDeclaration = "This Final Cut document has an unsupported XML declaration.";
const std::string kOneClip = "Choose one clip with a single original video source.";
const std::string kNoLocalPath = "Final Cut did not provide a local original media path.";
const std::string kNoTimeRange = "The Final Cut clip is missing its source time range.";
const std::string kInvalidClock = "Invalid Final Cut clock.";
const std::string kOutside = "The selected range falls outside its original media.";
const std::string kCopyWithoutSource =
    "The ProRes copy is missing its Lumra source information. Export the clip with its note or use the original rush.";
const std::string kNoLongerMatches = "This selection no longer matches the source in Lumra.";

// One asset clip dragged from an event: seconds 10 to 15 of a 100 s source
// whose time line starts at 3600 s.
const std::string kEventClip = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.10">
    <resources>
        <format id="r1" frameDuration="1/24s" width="1920" height="1080"/>
        <asset id="r2" name="interview" start="3600s" duration="100s" hasVideo="1" hasAudio="1">
            <media-rep kind="original-media" src="file:///media/clips/interview.mov"/>
        </asset>
    </resources>
    <event name="Dailies">
        <asset-clip ref="r2" offset="0s" name="Take 3" start="3610s" duration="5s" format="r1"/>
    </event>
</fcpxml>
)";

// Must stay byte-identical to the asset-clip line inside kEventClip, because withClip and several
// replaced calls find it by exact text.
const std::string kAssetClip =
    R"(<asset-clip ref="r2" offset="0s" name="Take 3" start="3610s" duration="5s" format="r1"/>)";

// A clip container around the video of the same source: on the clip's time
// line the video starts at 5 s, at 3620 s of its media.
const std::string kClipContainer = R"(<clip name="Take 4" offset="0s" start="10s" duration="5s" format="r1">
            <video ref="r2" offset="5s" start="3620s" duration="20s"/>
        </clip>)";

// Swaps the event's single asset-clip for `story` while keeping format r1 and asset r2 (start 3600
// s, 100 s long) around it.
std::string withClip(const std::string& story) {
    return replaced(kEventClip, kAssetClip, story);
}

// `count` combining acute accents, as UTF-8 and as a URL escapes them.
std::string marks(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        // Two UTF-8 bytes per mark, so a run of 30 marks is 60 bytes but counts as 30.
        text += "\xCC\x81";
    }
    return text;
}

// Same marks percent-escaped; the accepted and refused cases expect the path to come back
// unescaped, and the 31-mark limit to be counted after unescaping.
std::string escapedMarks(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += "%CC%81";
    }
    return text;
}

// Range is relative to the asset's start: clip start 3610 minus asset start 3600 gives 10, plus
// duration 5 gives 15.
TEST(FCPXMLReferenceClipRead, AnAssetClipGivesItsNameMediaAndRange) {
    const FCPXMLReferenceClip clip(kEventClip);
    EXPECT_EQ(clip.name(), "Take 3");
    EXPECT_EQ(clip.mediaURL().path(), "/media/clips/interview.mov");
    EXPECT_DOUBLE_EQ(clip.range().lower, 10);
    EXPECT_DOUBLE_EQ(clip.range().upperExclusive, 15);
    // Plain notes-free clip outside the copy folder, so neither an id nor an origin is reported.
    EXPECT_FALSE(clip.videoID());
    EXPECT_FALSE(clip.origin());
}

// The container's start 10 s lies 5 s past where the video begins on its own time line (offset 5),
// and that video begins at 3620 s of the media.
TEST(FCPXMLReferenceClipRead, AClipContainerIsMappedThroughItsVideo) {
    const FCPXMLReferenceClip clip(withClip(kClipContainer));
    EXPECT_EQ(clip.name(), "Take 4");
    // 3620 + 10 - 5 - 3600
    EXPECT_DOUBLE_EQ(clip.range().lower, 25);
    EXPECT_DOUBLE_EQ(clip.range().upperExclusive, 30);
}

// Tolerance check: 2^-20 s is about 9.5e-7 (under 1e-6) and 2^-19 s about 1.9e-6 (over), chosen
// exact in binary so the boundary is not blurred by rounding.
TEST(FCPXMLReferenceClipRead, AClipMayStartUpTo1e6BeforeItsVideo) {
    // Offsets of 10 s plus 2^-20 s (inside the tolerance) and 2^-19 s (outside),
    // both exact in binary.
    const std::string inside = "10.00000095367431640625";
    // Moving the video's offset to 10 + 2^-20 makes the clip start 2^-20 s before its video,
    // inside the tolerance.
    const FCPXMLReferenceClip clip(withClip(replaced(kClipContainer, R"(offset="5s")", "offset=\"" + inside + "s\"")));
    // Lower ends just under 20 (3620 + 10 - 10.00000095... - 3600), so the start is kept as
    // computed rather than clamped to the video.
    EXPECT_DOUBLE_EQ(clip.range().lower, 3620 + 10 - std::stod(inside) - 3600);

    const std::string outside = "10.0000019073486328125";
    const std::string refused = withClip(replaced(kClipContainer, R"(offset="5s")", "offset=\"" + outside + "s\""));
    // A start 2^-19 s before the video is refused with the generic one-clip message, not a range
    // message.
    EXPECT_EQ(errorOf([&] { FCPXMLReferenceClip read(refused); }), kOneClip);
}

// Each case lists the document, the expected name, the range ends and the media path.
TEST(FCPXMLReferenceClipRead, AcceptedVariants) {
    struct Case {
        const char* name;
        std::string document;
        std::string clipName;
        double lower;
        double upper;
        // Default path; only the mark and own-source cases override it.
        std::string path = "/media/clips/interview.mov";
    };
    // A project spine with the only asset-clip, starting at 3620 s, so its range is 20..25.
    const std::string projectClip = R"(<library><event name="Dailies"><project name="Cut"><sequence format="r1" duration="5s"><spine>
        <asset-clip ref="r2" offset="0s" name="On the spine" start="3620s" duration="5s" format="r1"/>
        </spine></sequence></project></event></library>)";
    // Each case replaces one part of kEventClip and expects reading to succeed.
    const Case cases[] = {
        {"no document type at all", replaced(kEventClip, "<!DOCTYPE fcpxml>\n", ""), "Take 3", 10, 15},
        {"the one clip on a project's spine, the event holding none",
         replaced(kEventClip, "<event name=\"Dailies\">\n        " + kAssetClip + "\n    </event>", projectClip),
         "On the spine", 20, 25},
        {"notes, markers and keywords are not story items",
         withClip(R"(<asset-clip ref="r2" offset="0s" name="Take 3" start="3610s" duration="5s">
            <note>Good take</note><marker start="3611s" duration="1/24s" value="Here"/><keyword start="3610s" duration="5s" value="Interview"/>
        </asset-clip>)"),
         "Take 3", 10, 15},
        {"an asset without start starts at 0",
         replaced(replaced(kEventClip, R"(start="3600s" duration="100s")", R"(duration="100s")"), "start=\"3610s\"",
                  "start=\"10s\""),
         "Take 3", 10, 15},
        {"30 combining marks in a row",
         replaced(kEventClip, "interview.mov", "interview" + marks(30) + ".mov"), "Take 3", 10, 15,
         "/media/clips/interview" + marks(30) + ".mov"},
        {"30 escaped combining marks in a row",
         replaced(kEventClip, "interview.mov", "interview" + escapedMarks(30) + ".mov"), "Take 3", 10, 15,
         "/media/clips/interview" + marks(30) + ".mov"},
        // Joiners are no marks: each ends a run.
        {"runs of 30 marks split by grapheme joiners",
         replaced(kEventClip, "interview.mov", "interview" + marks(30) + "\xCD\x8F" + marks(30) + ".mov"), "Take 3",
         10, 15, "/media/clips/interview" + marks(30) + "\xCD\x8F" + marks(30) + ".mov"},
        {"runs of 30 marks split by zero-width joiners",
         replaced(kEventClip, "interview.mov", "interview" + marks(30) + "%E2%80%8D" + marks(30) + ".mov"), "Take 3",
         10, 15, "/media/clips/interview" + marks(30) + "\xE2\x80\x8D" + marks(30) + ".mov"},
        {"a file URL of localhost",
         replaced(kEventClip, "file:///media/", "file://localhost/media/"), "Take 3", 10, 15},
        {"dot segments are resolved", replaced(kEventClip, "file:///media/clips/", "file:///media/./cards/../clips/"),
         "Take 3", 10, 15},
        {"the asset's name when the clip has none", replaced(kEventClip, R"(name="Take 3" )", ""), "interview", 10,
         15},
        {"the file name when neither has one",
         replaced(replaced(kEventClip, R"(name="Take 3" )", ""), R"(name="interview" )", ""), "interview.mov", 10,
         15},
        {"an empty name counts as a name", replaced(kEventClip, R"(name="Take 3")", R"(name="")"), "", 10, 15},
        {"a start 1e-6 s before the media clamps to it",
         replaced(replaced(kEventClip, R"(start="3600s")", R"(start="0s")"), R"(start="3610s")",
                  R"(start="-0.000001s")"),
         "Take 3", 0, 5 - 0.000001},
        {"an end at the asset's end", replaced(kEventClip, R"(start="3610s")", R"(start="3695s")"), "Take 3", 95,
         100},
        {"the first of several representations of other kinds",
         replaced(kEventClip, R"(<media-rep kind="original-media" src="file:///media/clips/interview.mov"/>)",
                  R"(<media-rep kind="proxy-media" src="file:///media/proxy/interview.mov"/>
            <media-rep kind="original-media" src="file:///media/clips/interview.mov"/>)"),
         "Take 3", 10, 15},
        {"the asset's own source without representations",
         replaced(replaced(kEventClip, R"(<media-rep kind="original-media" src="file:///media/clips/interview.mov"/>)",
                           ""),
                  R"(hasAudio="1")", R"(hasAudio="1" src="file:///media/old/interview.mov")"),
         "Take 3", 10, 15, "/media/old/interview.mov"},
    };
    // SCOPED_TRACE tags failures with the case name; the try block turns a throw into a test
    // failure carrying its message so later cases still run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const FCPXMLReferenceClip clip(c.document);
            EXPECT_EQ(clip.name(), c.clipName);
            EXPECT_EQ(clip.mediaURL().path(), c.path);
            EXPECT_DOUBLE_EQ(clip.range().lower, c.lower);
            EXPECT_DOUBLE_EQ(clip.range().upperExclusive, c.upper);
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
    }
}

// One clip dragged from a 24 fps project (as Final Cut writes it from
// 01:00:00:00) of a source of `mediaDuration` whose time line starts at 0.
std::string conformedProjectClip(const std::string& clip, const std::string& frameDuration = "100/2400s",
                                 const std::string& mediaDuration = "60s") {
    // Asset r2 uses format r3 (1001/24000 s frames), while the sequence runs at `frameDuration`;
    // tcStart 3600s matches the clip offsets of 3600s used by the callers.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.11">
    <resources>
        <format id="r1" name="FFVideoFormat1080p24" frameDuration=")" + frameDuration + R"(" width="1920" height="1080"/>
        <format id="r3" name="FFVideoFormat1080p2398" frameDuration="1001/24000s" width="1920" height="1080"/>
        <asset id="r2" name="film" start="0s" duration=")" + mediaDuration + R"(" hasVideo="1" format="r3">
            <media-rep kind="original-media" src="file:///media/film.mov"/>
        </asset>
    </resources>
    <library>
        <event name="Edit">
            <project name="Cut">
                <sequence format="r1" duration="30s" tcStart="3600s" tcFormat="NDF">
                    <spine>
                        )" + clip + R"(
                    </spine>
                </sequence>
            </project>
        </event>
    </library>
</fcpxml>
)";
}

// Only pairs of rates that the cases show being conformed change the playback speed: 23.976 into
// 24 or 25, and 25 into 24. Everything else keeps source seconds equal to timeline seconds.
TEST(FCPXMLReferenceClipRead, AConformedClipChangesSpeedOnlyWhereFinalCutConformsIt) {
    // Asset-clip placed at the sequence's 3600 s start; `start` is in media seconds because the
    // asset starts at 0.
    const auto assetClip = [](const std::string& start, const std::string& duration, const std::string& conform) {
        return R"(<asset-clip ref="r2" offset="3600s" name="Take" start=")" + start + R"(" duration=")" + duration +
               R"(" tcFormat="NDF">)" + conform + "</asset-clip>";
    };
    // 24 s of a project's clip container from 10 s of its 23.976 fps video.
    const auto clipContainer = [](const std::string& conform) {
        // Container starting 10 s into a video that sits at offset 0 and start 0, so without
        // conforming its range is 10..34.
        return R"(<clip offset="3600s" name="Take" start="10s" duration="24s" tcFormat="NDF">)" + conform +
               R"(<video ref="r2" offset="0s" start="0s" duration="60s"/></clip>)";
    };
    // A browser clip container: 5 s from 25 s of its media.
    const auto browserContainer = [](const std::string& conform) {
        // Same container as kClipContainer, so the unconformed range is 25..30, read at format
        // r1's 24 fps.
        return withClip(R"(<clip name="Take 4" offset="0s" start="10s" duration="5s" format="r1">)" + conform +
                        R"(<video ref="r2" offset="5s" start="3620s" duration="20s"/></clip>)");
    };
    // Conform tag naming 23.98, the label the cases treat as 1001/24000 s frames.
    const std::string film = R"(<conform-rate srcFrameRate="23.98"/>)";
    struct Case {
        const char* name;
        std::string document;
        double lower;
        double upper;
    };
    // Worked values: 24 s at 24 fps of 23.976 media spans 24 × 1.001 = 24.024 s, so the end is
    // 34.024. Into 25 it spans 24 × 25 × 1001 / 24000 = 25.025 s. Into 60 it is 1902/60 = 31.7 s
    // unchanged, so the end is 41.7. For 25 into 24, 625/24 s of timeline holds 625 source frames
    // = 25 s.
    const Case cases[] = {
        // On a project's storyline, at the project's rate.
        {"23.976 in 24 plays at 24", conformedProjectClip(assetClip("10s", "24s", film)), 10, 10 + 24 * 1.001},
        {"23.976 in 25 plays at 25", conformedProjectClip(assetClip("10s", "24s", film), "100/2500s"), 10,
         10 + 24 * 25 * 1001 / 24'000.0},
        {"23.976 in 60 is only sampled", conformedProjectClip(assetClip("10s", "1902/60s", film), "100/6000s"), 10,
         41.7},
        // 625 frames at 24 fps play all 25 s of a 25 fps source.
        {"the whole of a 25 fps source in 24",
         conformedProjectClip(assetClip("0s", "625/24s", R"(<conform-rate scaleEnabled="1" srcFrameRate="25"/>)"),
                              "100/2400s", "25s"),
         0, 25},
        {"scaling off", conformedProjectClip(assetClip("10s", "24s", R"(<conform-rate scaleEnabled="0" srcFrameRate="25"/>)")),
         10, 34},
        {"a clip container, 25 in 24", conformedProjectClip(clipContainer(R"(<conform-rate srcFrameRate="25"/>)")), 10,
         10 + 24 * 0.96},
        {"a clip container, 23.976 in 30", conformedProjectClip(clipContainer(film), "100/3000s"), 10, 34},
        // In the browser, at the clip's own format's rate: 24 fps here.
        {"a browser clip conformed to its own rate",
         withClip(R"(<asset-clip ref="r2" offset="0s" name="Take 3" start="3610s" duration="5s" format="r1">)"
                  R"(<conform-rate srcFrameRate="24"/></asset-clip>)"),
         10, 15},
        {"a browser clip, 25 in 24",
         withClip(R"(<asset-clip ref="r2" offset="0s" name="Take 3" start="3610s" duration="5s" format="r1">)"
                  R"(<conform-rate srcFrameRate="25"/></asset-clip>)"),
         10, 10 + 5 * 0.96},
        {"a browser clip, 29.97 in 24",
         withClip(R"(<asset-clip ref="r2" offset="0s" name="Take 3" start="3610s" duration="5s" format="r1">)"
                  R"(<conform-rate srcFrameRate="29.97"/></asset-clip>)"),
         10, 15},
        {"a browser clip container, 23.976 in 24", browserContainer(film), 25, 25 + 5 * 1.001},
        {"a browser clip container, 60 in 24", browserContainer(R"(<conform-rate srcFrameRate="60"/>)"), 25, 30},
    };
    // EXPECT_NEAR with 1e-9 because products like 24 × 1.001 are not exact in binary.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const FCPXMLReferenceClip clip(c.document);
            EXPECT_NEAR(clip.range().lower, c.lower, 1e-9);
            EXPECT_NEAR(clip.range().upperExclusive, c.upper, 1e-9);
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
    }

    // Where either rate is not known exactly (a rate Final Cut does not name,
    // a frame duration that is no whole fraction, a browser clip without
    // format), the clip cannot be mapped.
    const std::string unknownRate = R"(<conform-rate srcFrameRate="12.5"/>)";
    // 12.5 is not a rate the conform table names, 0.0416s is a decimal frame duration rather than
    // a whole fraction, and the last browser clip has no format to give its rate.
    const std::string refused[] = {
        conformedProjectClip(assetClip("10s", "24s", unknownRate)),
        conformedProjectClip(assetClip("10s", "24s", film), "0.0416s"),
        withClip(R"(<asset-clip ref="r2" offset="0s" name="Take 3" start="3610s" duration="5s">)" + film +
                 "</asset-clip>"),
    };
    // All three fail with the one-clip message rather than being read at an unscaled speed.
    for (const std::string& document : refused) {
        EXPECT_EQ(errorOf([&] { FCPXMLReferenceClip read(document); }), kOneClip);
    }
}

// Grouped by stage: byte screens yield the too-large message or the declaration message, anything
// the XML parser or the clip search rejects yields the one-clip message, and then come media path
// and time errors.
TEST(FCPXMLReferenceClipRead, Refusals) {
    struct Case {
        const char* name;
        std::string document;
        std::string expected;
    };
    // The entity case shows the byte screen runs before parsing, since the declaration is refused
    // even inside a comment. The lower-case doctype passes that screen and is rejected only by the
    // parser.
    const Case cases[] = {
        // Raw screens.
        {"an entity declaration inside a comment", replaced(kEventClip, "<resources>", "<!-- <!ENTITY x 'y'> --><resources>"),
         kUnsafe},
        {"bytes that are not UTF-8", replaced(kEventClip, "Take 3", "Take \xC3\x28"), kUnsafe},
        {"an overlong encoding of '<'", replaced(kEventClip, "Take 3", "Take \xC0\xBC"), kUnsafe},
        {"an internal subset", replaced(kEventClip, "<!DOCTYPE fcpxml>", "<!DOCTYPE fcpxml [ ]>"), kDeclaration},
        {"an external identifier",
         replaced(kEventClip, "<!DOCTYPE fcpxml>", R"(<!DOCTYPE fcpxml SYSTEM "http://example.invalid/x.dtd">)"),
         kDeclaration},
        {"a declaration of another document type", replaced(kEventClip, "<!DOCTYPE fcpxml>", "<!DOCTYPE html>"),
         kDeclaration},
        // The parser.
        {"a lower-case declaration is left to the parser",
         replaced(kEventClip, "<!DOCTYPE fcpxml>", "<!doctype fcpxml [ ]>"), kOneClip},
        {"malformed XML", replaced(kEventClip, "</event>", "</events>"), kOneClip},
        {"a repeated attribute", replaced(kEventClip, R"(ref="r2")", R"(ref="r2" ref="r3")"), kOneClip},
        {"a second root element", kEventClip + "<fcpxml version=\"1.10\"/>", kOneClip},
        {"a forbidden control character", replaced(kEventClip, "Take 3", "Take \x01"), kOneClip},
        {"a < in a value", replaced(kEventClip, "Take 3", "Take <3"), kOneClip},
        {"a bare &", replaced(kEventClip, "Take 3", "Take & 3"), kOneClip},
        {"a declaration of another encoding", replaced(kEventClip, "UTF-8", "ISO-8859-1"), kOneClip},
        {"a malformed declaration", replaced(kEventClip, "<?xml version", "<?xml Version"), kOneClip},
        {"empty data", "", kOneClip},
        {"another root", replaced(replaced(kEventClip, "<fcpxml ", "<xml "), "</fcpxml>", "</xml>"), kOneClip},
        {"no resources", replaced(replaced(kEventClip, "<resources>", "<assets>"), "</resources>", "</assets>"),
         kOneClip},
        // Which story item.
        {"a clip in the event and another on a project's spine",
         replaced(kEventClip, "</event>",
                  R"(<project name="Cut"><sequence duration="5s"><spine>)" + kAssetClip +
                      "</spine></sequence></project></event>"),
         kOneClip},
        {"two clips in the event", withClip(kAssetClip + kAssetClip), kOneClip},
        {"no clip", withClip(""), kOneClip},
        {"a lone gap", withClip(R"(<gap offset="0s" duration="5s"/>)"), kOneClip},
        {"a lone title", withClip(R"(<title offset="0s" duration="5s" name="Lower third"/>)"), kOneClip},
        {"a multicam clip", withClip(R"(<mc-clip ref="r2" offset="0s" duration="5s"/>)"), kOneClip},
        {"an asset clip with a connected title",
         withClip(R"(<asset-clip ref="r2" offset="0s" start="3610s" duration="5s"><title offset="3611s" duration="1s"/></asset-clip>)"),
         kOneClip},
        {"a retimed clip, the time map deep inside",
         withClip(R"(<asset-clip ref="r2" offset="0s" start="3610s" duration="5s"><adjust-transform><timeMap/></adjust-transform></asset-clip>)"),
         kOneClip},
        {"a clip holding only audio",
         withClip(R"(<clip offset="0s" start="10s" duration="5s"><audio ref="r2" offset="5s" start="3620s" duration="20s"/></clip>)"),
         kOneClip},
        {"a clip holding video and audio",
         withClip(R"(<clip offset="0s" start="10s" duration="5s"><video ref="r2" offset="5s" start="3620s" duration="20s"/><audio ref="r2" offset="5s" start="3620s" duration="20s"/></clip>)"),
         kOneClip},
        {"no ref", replaced(kEventClip, R"(ref="r2" )", ""), kOneClip},
        {"a ref to nothing", replaced(kEventClip, R"(ref="r2" )", R"(ref="r9" )"), kOneClip},
        {"two assets with the clip's id",
         replaced(kEventClip, "</resources>", R"(<asset id="r2" duration="9s" src="file:///x.mov"/></resources>)"),
         kOneClip},
        {"an asset without video", replaced(kEventClip, R"(hasVideo="1")", R"(hasVideo="0")"), kOneClip},
        {"a clip starting before its video",
         withClip(replaced(kClipContainer, R"(offset="5s")", R"(offset="10.000002s")")), kOneClip},
        {"a clip ending after its video",
         withClip(replaced(kClipContainer, R"(duration="20s")", R"(duration="9.99999s")")), kOneClip},
        // The media file.
        {"two original-media representations",
         replaced(kEventClip, "</asset>",
                  R"(<media-rep kind="original-media" src="file:///media/clips/other.mov"/></asset>)"),
         kNoLocalPath},
        {"no source at all",
         replaced(kEventClip, R"(<media-rep kind="original-media" src="file:///media/clips/interview.mov"/>)", ""),
         kNoLocalPath},
        {"a representation without src",
         replaced(kEventClip, R"( src="file:///media/clips/interview.mov")", ""), kNoLocalPath},
        {"another scheme", replaced(kEventClip, "file:///media/", "https://example.com/media/"), kNoLocalPath},
        {"another host", replaced(kEventClip, "file:///media/", "file://server/media/"), kNoLocalPath},
        {"a relative path", replaced(kEventClip, "file:///media/", "file:media/"), kNoLocalPath},
        {"not a URL", replaced(kEventClip, "file:///media/clips/interview.mov", "file:///media/my clip.mov"),
         kNoLocalPath},
        // More combining marks in a row than any real name holds: such a path
        // could not be matched with the library's files.
        {"31 combining marks in a row",
         replaced(kEventClip, "interview.mov", "interview" + marks(31) + ".mov"), kNoLocalPath},
        {"31 escaped combining marks in a row",
         replaced(kEventClip, "interview.mov", "interview" + escapedMarks(31) + ".mov"), kNoLocalPath},
        {"31 combining marks in a row, some escaped",
         replaced(kEventClip, "interview.mov", "interview" + marks(15) + escapedMarks(16) + ".mov"), kNoLocalPath},
        // Times.
        {"an asset without duration", replaced(kEventClip, R"( duration="100s")", ""), kNoTimeRange},
        {"a clip without duration", replaced(kEventClip, R"( duration="5s")", ""), kNoTimeRange},
        {"an unreadable start", replaced(kEventClip, R"(start="3610s")", R"(start="3610")"), kInvalidClock},
        {"a zero denominator", replaced(kEventClip, R"(start="3610s")", R"(start="3610/0s")"), kInvalidClock},
        {"a start 2e-6 s before the media",
         replaced(replaced(kEventClip, R"(start="3600s")", R"(start="0s")"), R"(start="3610s")",
                  R"(start="-0.000002s")"),
         kOutside},
        {"an end past the asset", replaced(kEventClip, R"(start="3610s")", R"(start="3696s")"), kOutside},
        {"a zero duration", replaced(kEventClip, R"(duration="5s")", R"(duration="0s")"), kOutside},
        {"a start past the asset's end", replaced(kEventClip, R"(start="3610s")", R"(start="3800s")"), kOutside},
    };
    // Each document must fail with exactly the listed message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { FCPXMLReferenceClip clip(c.document); }), c.expected);
    }
}

// The limit is inclusive: a document of exactly sizeLimit bytes is read and one more byte is
// refused.
TEST(FCPXMLReferenceClipRead, SizeLimitIsExact) {
    std::string document = kEventClip;
    const std::string tail = "</fcpxml>\n";
    document.resize(document.size() - tail.size());
    // Seven is the length of "<!--" plus "-->", so the padded comment brings the total to exactly
    // sizeLimit.
    const size_t padding = FCPXMLReferenceClip::sizeLimit - document.size() - tail.size() - 7;
    document += "<!--" + std::string(padding, 'x') + "-->" + tail;
    // 8,388,608 is 8 × 1024 × 1024, pinning the limit's value as well as its use.
    ASSERT_EQ(document.size(), 8'388'608u);
    EXPECT_EQ(FCPXMLReferenceClip(document).name(), "Take 3");

    // One space before the closing tag makes the size sizeLimit + 1 without breaking the XML, so
    // only the size can cause the refusal.
    document.insert(document.size() - tail.size(), " ");
    EXPECT_EQ(errorOf([&] { FCPXMLReferenceClip clip(document); }), kUnsafe);
}

// Calls provenance directly with notes text, a media URL outside the copy folder and an asset
// duration of 100.
TEST(FCPXMLReferenceClipRead, NotesGiveTheVideoID) {
    const std::string id = testing::kVideoUUID;
    struct Case {
        const char* name;
        std::string notes;
        std::optional<std::string> expected;
    };
    // The prefix must start a line and match its case exactly. The UUID needs dashes and keeps its
    // written case. Surrounding spaces and tabs are trimmed, a carriage return ends a line, and a
    // repeated identical id is one id while differing ids give none.
    const Case cases[] = {
        {"one line", "Lumra video ID: " + id, id},
        {"the same id twice, on clip and asset", "Lumra video ID: " + id + "\nLumra video ID: " + id, id},
        {"surrounded by spaces and tabs", "Lumra video ID: \t " + id + "  ", id},
        {"after a carriage return", "Shot well\rLumra video ID: " + id, id},
        {"in capitals, kept as written", "Lumra video ID: 5F2C8E1A-3B4D-4C6E-9A7F-1D2E3F4A5B6C",
         "5F2C8E1A-3B4D-4C6E-9A7F-1D2E3F4A5B6C"},
        {"two different ids", "Lumra video ID: " + id + "\nLumra video ID: 00000000-0000-0000-0000-000000000000",
         std::nullopt},
        {"not a UUID", "Lumra video ID: video-7", std::nullopt},
        {"a UUID without dashes", "Lumra video ID: 5f2c8e1a3b4d4c6e9a7f1d2e3f4a5b6c", std::nullopt},
        {"another letter case of the prefix", "lumra video ID: " + id, std::nullopt},
        {"not at the start of the line", " Lumra video ID: " + id, std::nullopt},
        {"no notes", "", std::nullopt},
    };
    const FileURL media = *FileURL::parse("file:///media/clips/interview.mov");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FCPXMLReferenceClip::Provenance provenance = FCPXMLReferenceClip::provenance(c.notes, media, 100);
        EXPECT_EQ(provenance.id, c.expected);
        // An ordinary media path never yields an origin, whatever the notes say.
        EXPECT_FALSE(provenance.origin);
    }
}

// Notes on the clip and on its asset are pooled before the id rule applies.
TEST(FCPXMLReferenceClipRead, NotesOfClipAndAssetAreReadTogether) {
    const std::string id = testing::kVideoUUID;
    const std::string clipNote = "<note>Lumra video ID: " + id + "</note>";
    const std::string otherNote = "<note>Lumra video ID: 00000000-0000-0000-0000-000000000000</note>";
    const std::string onClip = withClip(
        R"(<asset-clip ref="r2" offset="0s" name="Take 3" start="3610s" duration="5s">)" + clipNote + "</asset-clip>");
    EXPECT_EQ(FCPXMLReferenceClip(onClip).videoID(), id);
    // The same id on both still counts as one id.
    EXPECT_EQ(FCPXMLReferenceClip(replaced(onClip, "</asset>", clipNote + "</asset>")).videoID(), id);
    // Disagreeing notes give no id at all.
    EXPECT_FALSE(FCPXMLReferenceClip(replaced(onClip, "</asset>", otherNote + "</asset>")).videoID());
}

// The note lines of a ProRes editing copy of frames 24..<72 of the original,
// whose time line starts at 3600 s.
std::string copyNotes(const std::string& duration = "48/24s", const std::string& frameDuration = "1/24s") {
    // 86424/24 s is 3601 s, one second after the 3600 s origin, which is frame 24 at 24 fps. 48/24
    // s is 2 s, or 48 frames, ending at frame 72.
    return std::string("Lumra video ID: ") + testing::kVideoUUID + "\nOriginal source: interview.mov" +
           "\nOriginal start: 86424/24s\nOriginal duration: " + duration + "\nOriginal frame duration: " +
           frameDuration;
}

// A copy must sit directly in the editing-copy folder and be named with the exact prefix "Lumra-",
// a UUID in either case, and the mov extension in either case.
TEST(FCPXMLReferenceClipProvenance, ACopyIsKnownByFolderNameAndExtension) {
    const std::string folder = testing::fileURLOf(testing::editingCopyFolder());
    struct Case {
        const char* name;
        std::string url;
        bool isCopy;
    };
    const Case cases[] = {
        {"Lumra-<UUID>.mov", folder + "/Lumra-" + testing::kCopyUUID + ".mov", true},
        {"the extension in capitals", folder + "/Lumra-" + testing::kCopyUUID + ".MOV", true},
        {"a lower-case UUID", folder + "/Lumra-0b7c4d21-9e3a-4f6b-8c1d-2e5f7a9b3c4d.mov", true},
        {"a lower-case prefix", folder + "/lumra-" + testing::kCopyUUID + ".mov", false},
        {"not a UUID", folder + "/Lumra-take-three.mov", false},
        {"another extension", folder + "/Lumra-" + testing::kCopyUUID + ".mp4", false},
        {"another folder", "file:///media/clips/Lumra-" + std::string(testing::kCopyUUID) + ".mov", false},
        {"a folder below it", folder + "/old/Lumra-" + testing::kCopyUUID + ".mov", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<FileURL> url = FileURL::parse(c.url);
        ASSERT_TRUE(url);
        // Asset duration 2.0 matches the notes' 48/24 s, so only the URL decides whether an origin
        // is reported.
        const FCPXMLReferenceClip::Provenance provenance = FCPXMLReferenceClip::provenance(copyNotes(), *url, 2.0);
        EXPECT_EQ(provenance.id, testing::kVideoUUID);
        EXPECT_EQ(provenance.origin.has_value(), c.isCopy);
        if (provenance.origin) {
            EXPECT_EQ(provenance.origin->videoID, testing::kVideoUUID);
            EXPECT_EQ(provenance.origin->fileName, "interview.mov");
            // 3601 is 86424 / 24, read from the notes' fractional start.
            EXPECT_DOUBLE_EQ(provenance.origin->start, 3601);
            EXPECT_DOUBLE_EQ(provenance.origin->duration, 2);
            EXPECT_DOUBLE_EQ(provenance.origin->frameDuration, 1.0 / 24);
        }
    }
}

// Inside the copy folder, any missing, unreadable, empty, conflicting or zero value refuses with
// the copy message instead of falling back to no origin.
TEST(FCPXMLReferenceClipProvenance, ACopyNeedsCompleteConsistentNotes) {
    const std::string id = std::string("Lumra video ID: ") + testing::kVideoUUID;
    struct Case {
        const char* name;
        std::string notes;
        double assetDuration = 2.0;
    };
    // The last two cases test the duration check: the asset must be within a twentieth of a frame
    // (1/480 s at 24 fps) of the noted duration.
    const Case cases[] = {
        {"no notes", ""},
        {"no id", replaced(copyNotes(), id + "\n", "")},
        {"an id that is not a UUID", replaced(copyNotes(), testing::kVideoUUID, "video-7")},
        {"no source", replaced(copyNotes(), "\nOriginal source: interview.mov", "")},
        {"an empty source", replaced(copyNotes(), "Original source: interview.mov", "Original source:  ")},
        {"two different sources", copyNotes() + "\nOriginal source: other.mov"},
        {"no start", replaced(copyNotes(), "\nOriginal start: 86424/24s", "")},
        {"an unreadable start", replaced(copyNotes(), "86424/24s", "86424/24")},
        {"a zero duration", copyNotes("0s")},
        {"a zero frame duration", copyNotes("48/24s", "0/24s")},
        {"a duration off by a twentieth of a frame", copyNotes(), 2.0 + 1.0 / 24 / 20 * 1.000001},
        {"a duration short by more", copyNotes(), 2.0 - 1.0 / 24 / 10},
    };
    // URL inside the copy folder, so the notes are held to the copy rules.
    const FileURL copy = *FileURL::parse(testing::fileURLOf(testing::editingCopyPath()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { FCPXMLReferenceClip::provenance(c.notes, copy, c.assetDuration); }),
                  kCopyWithoutSource);
    }
    // Just inside a twentieth of a frame, and any start at all, are fine.
    EXPECT_TRUE(FCPXMLReferenceClip::provenance(copyNotes(), copy, 2.0 + 1.0 / 24 / 21).origin);
    // A negative start of -5 s is accepted, showing the start is not range-checked here.
    EXPECT_TRUE(FCPXMLReferenceClip::provenance(replaced(copyNotes(), "86424/24s", "-5s"), copy, 2.0).origin);
}

// The ProRes editing copy that the ranges code makes of frames 24..<72 of
// the default range export, read back as the clip Final Cut Pro would hand
// over: the copy's media in the copy folder, its note lines on the clip.
std::string editingCopyDocument() {
    // Payload of RangeExport's default export, passed by address below when rendering the copy's
    // document.
    const FCPXMLDragPayload original(standin::RangeExport().xml(), testing::kVideoUUID, standin::kExportedMediaPath,
                                     nullptr);
    standin::RangeExport copy;
    copy.assetStart = "0s";
    copy.assetDuration = "48/24s";
    copy.clipStart = "0s";
    copy.mediaReps = R"(<media-rep kind="original-media" src=")" + testing::fileURLOf(testing::editingCopyPath()) +
                     R"("/>)";
    // The copy covers 0..2 s (assetDuration 48/24s, start 0) with its media in the copy folder, so
    // it qualifies as an editing copy.
    const FCPXMLDragPayload rendered(copy.xml(), testing::kVideoUUID, testing::editingCopyPath().string(), &original);
    return rendered.data();
}

TEST(FCPXMLReferenceClipProvenance, AnEditingCopyOfTheRangesCodeCarriesItsOrigin) {
    // Range stays in the copy's own seconds (0..2), while origin() carries the original's 3601 s
    // start for sourceRange to use.
    const FCPXMLReferenceClip clip(editingCopyDocument());
    EXPECT_EQ(clip.mediaURL().path(), testing::editingCopyPath().string());
    EXPECT_EQ(clip.videoID(), testing::kVideoUUID);
    ASSERT_TRUE(clip.origin());
    EXPECT_EQ(clip.origin()->fileName, "interview.mov");
    EXPECT_DOUBLE_EQ(clip.origin()->start, 3601);
    EXPECT_DOUBLE_EQ(clip.range().lower, 0);
    EXPECT_DOUBLE_EQ(clip.range().upperExclusive, 2);
}

// The grid of the default range export: 2400 frames of 1/24 s, origin 3600 s.
SourceFrameGrid defaultGrid() {
    // The id passed here plays no part in the grid's shape.
    return SourceFrameGrid(
        FCPXMLDragPayload(standin::RangeExport().xml(), "video-7", standin::kExportedMediaPath, nullptr));
}

// A clip of [start, start + duration) seconds of a 200 s asset starting at 0.
std::string clipAt(const std::string& start, const std::string& duration) {
    // Widens the asset to start 0 and last 200 s, so the range equals the clip's own start and
    // duration and only the grid's 100 s limits it.
    return replaced(replaced(replaced(kEventClip, R"(start="3600s" duration="100s")", R"(start="0s" duration="200s")"),
                             R"(start="3610s")", "start=\"" + start + "\""),
                    R"(duration="5s")", "duration=\"" + duration + "\"");
}

// At 24 fps: 1 s to 2 s gives frames 24..48. 99 s plus 1.002 s overshoots 100 s by 0.002 s, under
// a twentieth of a frame (about 0.00208 s), so it is clamped to 2400. 10 s to 10.01 s covers part
// of frame 240, which counts as frame 240..241.
TEST(FCPXMLReferenceClipSourceRange, WholeFramesOfTheGrid) {
    const SourceFrameGrid grid = defaultGrid();
    struct Case {
        const char* name;
        std::string start;
        std::string duration;
        FrameRange expected;
    };
    const Case cases[] = {
        {"whole frames", "1s", "1s", {24, 48}},
        {"the first frame", "0s", "1/24s", {0, 1}},
        {"the last frame", "2399/24s", "1/24s", {2399, 2400}},
        {"an end a little past the source is clamped", "99s", "1.002s", {2376, 2400}},
        {"a fraction of a frame is one frame", "10s", "1/100s", {240, 241}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FCPXMLReferenceClip(clipAt(c.start, c.duration)).sourceRange(grid), c.expected);
    }
    // A start at 100 s leaves no frame. 1.0021 s overshoots by 0.0021 s, just over the
    // twentieth-of-a-frame allowance, so both cases are refused rather than clamped.
    const Case refused[] = {
        {"a start at the source's end", "100s", "1s", {}},
        {"an end a twentieth of a frame past it", "99s", "1.0021s", {}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const FCPXMLReferenceClip clip(clipAt(c.start, c.duration));
        EXPECT_EQ(errorOf([&] { clip.sourceRange(grid); }), kNoLongerMatches);
    }
}

// The copy's 0..2 s are shifted by its origin's 3601 s start onto the original's grid rather than
// read as frames 0..48.
TEST(FCPXMLReferenceClipSourceRange, ACopyIsMovedOntoTheOriginal) {
    const FCPXMLReferenceClip clip(editingCopyDocument());
    // The copy's 0..2 s are the original's 3601..3603 s: frames 24..<72.
    EXPECT_EQ(clip.sourceRange(defaultGrid()), (FrameRange{24, 72}));

    standin::RangeExport at25;
    at25.frameDuration = "1/25s";
    // The same export at 25 fps differs from the copy's noted 1/24 s frame duration, so the copy
    // no longer matches and is refused.
    const SourceFrameGrid otherRate(FCPXMLDragPayload(at25.xml(), "video-7", standin::kExportedMediaPath, nullptr));
    EXPECT_EQ(errorOf([&] { clip.sourceRange(otherRate); }), kNoLongerMatches);
}

} // namespace
} // namespace lumra
