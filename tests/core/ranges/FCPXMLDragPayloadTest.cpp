/*
 * Tests FCPXMLDragPayload. Each payload is built through testing::verifiedPayload from an export's
 * XML text, a video id, an expected media path and, for a copy, the payload it was rendered from;
 * it either yields a payload or throws LumraError. The Fields tests read values from a valid
 * export. The Document tests reparse the printed clip document to check its shape, its single
 * note, resources copied byte for byte and its size. The Screen and Parse tests cover refusal of
 * oversized, declaration-bearing or malformed text, and the Checks tests cover unsupported exports
 * and times outside the asset. The Seconds tests exercise the static time parser.
 */
#include "ranges/FCPXMLDragPayload.h"

#include "documents/FCPXMLReferenceClip.h"
#include "NestedXml.h"
#include "QuotedExport.h"
#include "RangeExport.h"
#include "RevealablePayload.h"
#include "service/LumraConnection.h"
#include "service/LumraError.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumra {
namespace {

using standin::kExportedMediaPath;
using standin::RangeExport;
using testing::nestedElements;
using testing::nestedLevels;

// The expected descriptions are compared whole, so any change of wording in the thrown errors
// fails these tests.
const std::string kUnsafe = "Unsafe or oversized Final Cut XML.";
const std::string kUnsupported =
    "Lumra returned an unsupported source-range export. Update Lumra before dragging this result.";
const std::string kInvalidClock = "Invalid Final Cut clock.";
const std::string kOutside = "The prepared selection lies outside the verified original.";

// renderedFrom is the original's payload when the export is of a copy; its values become the
// note's "Original" lines.
FCPXMLDragPayload payloadOf(const std::string& xml, const std::string& videoId = "video-7",
                            const std::string& path = kExportedMediaPath,
                            const FCPXMLDragPayload* renderedFrom = nullptr) {
    return testing::verifiedPayload(xml, videoId, path, renderedFrom);
}

// The description of the LumraError that `make` throws; fails the test when
// it throws nothing or something else.
std::string errorOf(const std::function<void()>& make) {
    // Only a LumraError yields a description; any other std::exception records a failure and
    // returns an empty string, which matches no expected message; anything not derived from
    // std::exception escapes to the test runner.
    try {
        make();
    } catch (const LumraError& error) {
        return error.errorDescription();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not a LumraError: " << error.what();
        return {};
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // Only the first occurrence is replaced; when the pattern is missing the test fails and the
    // text comes back unchanged.
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

pugi::xml_document reparsed(const FCPXMLDragPayload& payload) {
    pugi::xml_document document;
    // parse_full keeps the declaration, any DOCTYPE, comments and instructions, and
    // parse_ws_pcdata keeps whitespace-only text, so the checks see every node the payload
    // printed; the encoding is fixed to UTF-8 rather than guessed from the bytes.
    const pugi::xml_parse_result result =
        document.load_buffer(payload.data().data(), payload.data().size(), pugi::parse_full | pugi::parse_ws_pcdata,
                             pugi::encoding_utf8);
    EXPECT_TRUE(result) << result.description();
    return document;
}

std::vector<std::string> elementNames(pugi::xml_node parent) {
    std::vector<std::string> names;
    for (pugi::xml_node child : parent.children()) {
        // Text, comments and instructions are skipped; names come back in document order,
        // duplicates included.
        if (child.type() == pugi::node_element) {
            names.emplace_back(child.name());
        }
    }
    return names;
}

std::vector<std::string> attributeNames(pugi::xml_node node) {
    std::vector<std::string> names;
    for (pugi::xml_attribute attribute : node.attributes()) {
        names.emplace_back(attribute.name());
    }
    return names;
}

// All the text of the clip's first note.
std::string noteOf(const FCPXMLDragPayload& payload) {
    const pugi::xml_document document = reparsed(payload);
    // An XPath string value joins only descendant text, so a processing instruction inside the
    // note adds nothing to the result.
    return pugi::xpath_query("string(/fcpxml/asset-clip/note[1])").evaluate_string(document);
}

TEST(FCPXMLDragPayloadFields, ReadFromAValidExport) {
    const FCPXMLDragPayload payload = payloadOf(RangeExport().xml());
    // The clip starts at 86424/24 s, which is 3601 s, one second into an asset that starts at 3600
    // s and lasts 100 s; 48/24s is a duration of 2 s.
    EXPECT_EQ(payload.start(), "86424/24s");
    EXPECT_EQ(payload.duration(), "48/24s");
    EXPECT_EQ(payload.frameDuration(), "1/24s");
    EXPECT_EQ(payload.sourceURL().text(), "file:///media/clips/interview.mov");
    EXPECT_EQ(payload.sourceURL().path(), kExportedMediaPath);
    EXPECT_EQ(payload.sourceStartSeconds(), 3600.0);
    EXPECT_EQ(payload.sourceDurationSeconds(), 100.0);
    EXPECT_TRUE(payload.hasAudio());
    EXPECT_EQ(payload.audioChannels(), 2);
}

// The asset may name another format of the same rate: the frame duration
// is the clip's, as its format writes it.
TEST(FCPXMLDragPayloadFields, FrameDurationIsTheClipsWhereTheAssetNamesAnotherFormat) {
    RangeExport exported;
    // The asset points at r3, whose 2/48s equals r1's 1/24s in value but differs in text; the
    // clip's format is still r1.
    exported.assetFormat = "r3";
    const std::string xml = replaced(exported.xml(), "</resources>", R"(<format id="r3" frameDuration="2/48s"/></resources>)");
    EXPECT_EQ(payloadOf(xml).frameDuration(), "1/24s");
}

TEST(FCPXMLDragPayloadFields, SourceURLKeptAsWrittenAndDecoded) {
    RangeExport exported;
    // This src holds a dot segment, percent-encoded UTF-8, an encoded space and an entity for the
    // ampersand.
    exported.mediaReps =
        R"(<media-rep kind="original-media" src="file:///media/clips/./Caf%C3%A9%20take%202&amp;3.mov"/>)";
    const FCPXMLDragPayload payload = payloadOf(exported.xml(), "v", "/media/clips/Café take 2&3.mov");
    // text() keeps the percent escapes and the dot segment and resolves only the XML entity;
    // path() decodes the escapes but keeps the dot, yet matches an expected path written without
    // it.
    EXPECT_EQ(payload.sourceURL().text(), "file:///media/clips/./Caf%C3%A9%20take%202&3.mov");
    EXPECT_EQ(payload.sourceURL().path(), "/media/clips/./Café take 2&3.mov");
    EXPECT_EQ(payload.sourceURL().lastPathComponent(), "Café take 2&3.mov");
}

TEST(FCPXMLDragPayloadFields, AudioAttributes) {
    struct Case {
        std::optional<std::string> hasAudio;
        std::optional<std::string> channels;
        bool expectedHasAudio;
        std::optional<int64_t> expectedChannels;
    };
    // hasAudio is true only for exactly "1"; channels take an optional leading sign and decimal
    // digits only, with no spaces, fractions, hex or int64 overflow. Channels are read even where
    // hasAudio is false, and a negative count is returned as is.
    const Case cases[] = {
        {"1", "2", true, 2},
        {"true", "+2", false, 2},
        {"0", "-2", false, -2},
        {"", "2.0", false, std::nullopt},
        {" 1", " 2", false, std::nullopt},
        {std::nullopt, std::nullopt, false, std::nullopt},
        {"1", "", true, std::nullopt},
        {"1", "+-2", true, std::nullopt},
        {"1", "2 ", true, std::nullopt},
        {"1", "0x2", true, std::nullopt},
        {"1", "99999999999999999999", true, std::nullopt},
        {"1", "9223372036854775807", true, 9223372036854775807},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hasAudio.value_or("(none)") + " / " + c.channels.value_or("(none)"));
        RangeExport exported;
        exported.hasAudio = c.hasAudio;
        exported.audioChannels = c.channels;
        const FCPXMLDragPayload payload = payloadOf(exported.xml());
        EXPECT_EQ(payload.hasAudio(), c.expectedHasAudio);
        EXPECT_EQ(payload.audioChannels(), c.expectedChannels);
    }
}

TEST(FCPXMLDragPayloadDocument, IsASelfContainedClip) {
    RangeExport exported;
    // The clip children, a note and an audio source, show which parts of the export survive into
    // the payload.
    exported.clipChildren = R"(<note>from the editor</note><audio-channel-source srcCh="1, 2" role="dialogue"/>)";
    const FCPXMLDragPayload payload = payloadOf(exported.xml(), "video-7");
    const pugi::xml_document document = reparsed(payload);

    // The first node is the XML declaration naming UTF-8, and no DOCTYPE node appears anywhere in
    // the printed document.
    const pugi::xml_node declaration = document.first_child();
    ASSERT_EQ(declaration.type(), pugi::node_declaration);
    EXPECT_STREQ(declaration.attribute("encoding").value(), "UTF-8");
    for (pugi::xml_node node : document.children()) {
        EXPECT_NE(node.type(), pugi::node_doctype);
    }

    const pugi::xml_node root = document.document_element();
    EXPECT_STREQ(root.name(), "fcpxml");
    EXPECT_EQ(attributeNames(root), std::vector<std::string>{"version"});
    EXPECT_STREQ(root.attribute("version").value(), "1.10");
    EXPECT_EQ(elementNames(root), (std::vector<std::string>{"import-options", "resources", "asset-clip"}));
    // The clip sits directly under the root; none of the export's library, event, project,
    // sequence or spine wrapping is printed.
    EXPECT_TRUE(document.select_nodes("//library | //event | //project | //sequence | //spine").empty());

    const pugi::xpath_node_set options = document.select_nodes("/fcpxml/import-options/option");
    // Exactly one import option is written, "copy assets" set to "0", with only those two
    // attributes.
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(attributeNames(options.first().node()), (std::vector<std::string>{"key", "value"}));
    EXPECT_STREQ(options.first().node().attribute("key").value(), "copy assets");
    EXPECT_STREQ(options.first().node().attribute("value").value(), "0");

    EXPECT_STREQ(document.select_node("/fcpxml/resources/format[@id='r1']/@frameDuration").attribute().value(),
                 "1/24s");
    EXPECT_STREQ(document.select_node("/fcpxml/resources/asset[@id='r2']/media-rep/@src").attribute().value(),
                 "file:///media/clips/interview.mov");

    const pugi::xml_node clip = root.child("asset-clip");
    // The clip keeps these five attributes in this order and loses its offset.
    EXPECT_EQ(attributeNames(clip), (std::vector<std::string>{"ref", "name", "start", "duration", "format"}));
    EXPECT_STREQ(clip.attribute("start").value(), "86424/24s");
    // One note, first: the payload's line, then the export's own.
    EXPECT_EQ(elementNames(clip), (std::vector<std::string>{"note", "audio-channel-source"}));
    // The payload's id line comes first, then the export's note text joined to it by a line break.
    EXPECT_EQ(noteOf(payload), "Lumra video ID: video-7\nfrom the editor");
    EXPECT_STREQ(clip.child("audio-channel-source").attribute("srcCh").value(), "1, 2");

    // Empty elements in the short form.
    EXPECT_EQ(payload.data().find("</option>"), std::string::npos);
}

TEST(FCPXMLDragPayloadDocument, CopiesTheResourcesAndTheClipTextAsWritten) {
    RangeExport exported;
    // The entities decode to a less-than sign, an ampersand and double quotes when the document is
    // read back.
    exported.mediaReps += R"(<metadata><md key="com.example.note" value="a &lt; b &amp; &quot;c&quot;"/></metadata>)";
    exported.clipChildren = R"(<title lane="1" offset="0s" duration="1s"><text><text-style ref="ts1">Hello</text-style> <text-style ref="ts1">World</text-style></text></title>)";
    const std::string xml = replaced(exported.xml(), "</resources>",
                                     R"(<format id="r3" frameDuration="1/25s" width="1280" height="720"/>
    </resources>)");
    const pugi::xml_document document = reparsed(payloadOf(xml));

    // The resources keep the export's order, including the appended r3 format that the clip never
    // uses.
    EXPECT_EQ(elementNames(document.select_node("/fcpxml/resources").node()),
              (std::vector<std::string>{"format", "asset", "format"}));
    EXPECT_STREQ(document.select_node("//asset[@id='r2']/metadata/md/@value").attribute().value(),
                 "a < b & \"c\"");
    // Only the clip loses its offset; a connected title keeps its own.
    EXPECT_STREQ(document.select_node("/fcpxml/asset-clip/title/@offset").attribute().value(), "0s");
    const pugi::xml_node text = document.select_node("/fcpxml/asset-clip/title/text").node();
    std::string content;
    // Text children are joined directly and element children by their text, so the space between
    // the two text-style elements must survive the printing.
    for (pugi::xml_node child = text.first_child(); child; child = child.next_sibling()) {
        content += child.type() == pugi::node_pcdata ? child.value() : child.text().get();
    }
    EXPECT_NE(content.find("Hello World"), std::string::npos) << content;
}

// The resources are copied byte for byte: the reader takes only text that
// is well-formed XML as written.
TEST(FCPXMLDragPayloadDocument, ResourcesAreCopiedAsWritten) {
    RangeExport exported;
    exported.mediaReps +=
        R"(<metadata><md key="k" value='single &amp; quoted' display="&#x41;&#66;">keep  written</md></metadata>)";
    // Naming r1 on the asset spares the payload from adding a format attribute there, so the
    // resources can come through unchanged.
    const std::string verbatim = replaced(exported.xml(), R"(hasVideo="1")", R"(hasVideo="1" format="r1")");
    const std::string resources =
        verbatim.substr(verbatim.find("<resources>"), verbatim.find("</resources>") + 12 - verbatim.find("<resources>"));
    // Single-quoted values, character references, an entity and a double space must all reappear
    // byte for byte.
    EXPECT_NE(payloadOf(verbatim).data().find(resources), std::string::npos);
}

// The viewer finds the clip's frame duration through the asset's format; an
// export whose asset names none gets the clip's, written where it was
// copied as written or printed.
TEST(FCPXMLDragPayloadDocument, AnAssetWithoutFormatTakesTheClips) {
    RangeExport exported;
    // The default export's asset names no format.
    ASSERT_FALSE(exported.assetFormat);
    // Two runs: one with no metadata, and one with metadata holding an entity.
    for (const std::string& extra : {std::string(), std::string(R"(<metadata><md key="AT&amp;T"/></metadata>)")}) {
        SCOPED_TRACE(extra);
        exported.mediaReps = R"(<media-rep kind="original-media" src="file:///media/clips/interview.mov"/>)" + extra;
        const pugi::xml_document document = reparsed(payloadOf(exported.xml()));
        // The payload gives the asset the clip's format r1, and the asset keeps its id r2.
        EXPECT_STREQ(document.select_node("/fcpxml/resources/asset/@format").attribute().value(), "r1");
        EXPECT_STREQ(document.select_node("/fcpxml/resources/asset/@id").attribute().value(), "r2");
    }
    // One the asset names is kept.
    exported.assetFormat = "r1";
    const std::string data = payloadOf(exported.xml()).data();
    const size_t asset = data.find("<asset ");
    // 13 is the length of `hasVideo="1" `, so the first "format=" after "<asset " must be the one
    // the export wrote there, with no second one added before it.
    EXPECT_EQ(data.find("format=", asset), data.find(R"(hasVideo="1" format="r1")", asset) + 13) << data;
}

// Quotes in values and ">" in text are written as they are, not as
// references four to six times as long: the document stays within 1.5 times
// its export and 2 KiB, the size the reveal takes.
TEST(FCPXMLDragPayloadDocument, StaysWithinOneAndAHalfTimesItsExport) {
    // The assertions below show that this export holds a marker value of 100 double quotes and
    // note text holding 100 '>' characters.
    const std::string xml = testing::quotedExport(8'192);
    const FCPXMLDragPayload payload = payloadOf(xml);
    // The bound is the export's size plus half of it, plus 2048 bytes.
    EXPECT_LE(payload.data().size(), xml.size() + xml.size() / 2 + 2048);
    const pugi::xml_document document = reparsed(payload);
    EXPECT_EQ(std::string(document.select_node("//marker/@value").attribute().value()), std::string(100, '"'));
    EXPECT_NE(noteOf(payload).find(std::string(100, '>')), std::string::npos);
}

TEST(FCPXMLDragPayloadDocument, NoteLinesOfACopy) {
    RangeExport original;
    // The original's source file name holds an encoded space.
    original.mediaReps = R"(<media-rep kind="original-media" src="file:///media/clips/Inter%20view.mov"/>)";
    const FCPXMLDragPayload originalPayload = payloadOf(original.xml(), "video-7", "/media/clips/Inter view.mov");
    // With no renderedFrom, the note holds only the id line.
    EXPECT_EQ(noteOf(originalPayload), "Lumra video ID: video-7");

    RangeExport copy;
    // The copy's asset starts at 0 and lasts 2 s, and its clip starts at 0.
    copy.assetStart = "0s";
    copy.assetDuration = "2s";
    copy.clipStart = "0s";
    copy.mediaReps = R"(<media-rep kind="original-media" src="file:///home/u/Movies/Lumra%20Final%20Cut%20Media/Inter%20view%20ProRes.mov"/>)";
    const FCPXMLDragPayload copyPayload = payloadOf(copy.xml(), "video-7",
                                                    "/home/u/Movies/Lumra Final Cut Media/Inter view ProRes.mov",
                                                    &originalPayload);
    // The "Original" lines take the original's decoded file name and its clip start, duration and
    // frame duration as they were written; the copy keeps its own start of 0s.
    EXPECT_EQ(noteOf(copyPayload), "Lumra video ID: video-7\n"
                                   "Original source: Inter view.mov\n"
                                   "Original start: 86424/24s\n"
                                   "Original duration: 48/24s\n"
                                   "Original frame duration: 1/24s");
    EXPECT_EQ(copyPayload.start(), "0s");
    EXPECT_EQ(copyPayload.sourceStartSeconds(), 0.0);
}

// Final Cut takes a clip with one note at most. The export's own notes join
// the payload's lines in that note, as they stood, for the original's
// payload and for a ProRes copy's; read back, the clip says what it said
// with a note of its own beside the payload's.
TEST(FCPXMLDragPayloadDocument, AClipKeepsOneNoteWithTheExportsAfterThePayloads) {
    const std::string kVideo = "5f2c8e1a-3b4d-4c6e-9a7f-1d2e3f4a5b6c";
    RangeExport original;
    // Two notes separated by whitespace, the second holding a processing instruction, followed by
    // a marker that must stay outside the note.
    original.clipChildren = "\n  <note>from the editor</note>\n  <note>take <?x y?>2</note>\n  "
                            R"(<marker start="86424/24s" duration="1/24s" value="m"/>)"
                            "\n";
    const FCPXMLDragPayload originalPayload = payloadOf(original.xml(), kVideo);

    // The copy lives under the account home's Movies directory; its URL escapes only spaces and
    // keeps every other character as it is.
    const std::filesystem::path copyPath =
        LumraConnection::accountHome() / "Movies" / "Lumra Final Cut Media" / "Lumra-0B7C4D21-9E3A-4F6B-8C1D-2E5F7A9B3C4D.mov";
    std::string copyURL = "file://";
    for (const char c : copyPath.string()) {
        copyURL += c == ' ' ? std::string("%20") : std::string(1, c);
    }
    RangeExport copy;
    copy.assetStart = "0s";
    copy.assetDuration = "2s";
    copy.clipStart = "0s";
    copy.mediaReps = R"(<media-rep kind="original-media" src=")" + copyURL + R"("/>)";
    copy.clipChildren = "<note>from the editor</note>";
    const FCPXMLDragPayload copyPayload = payloadOf(copy.xml(), kVideo, copyPath.string(), &originalPayload);

    struct Case {
        const char* name;
        const FCPXMLDragPayload* payload;
        std::string note;
    };
    const Case cases[] = {
        {"the original's", &originalPayload, "Lumra video ID: " + kVideo + "\nfrom the editor\ntake 2"},
        {"the copy's", &copyPayload,
         "Lumra video ID: " + kVideo + "\nOriginal source: interview.mov\nOriginal start: 86424/24s\n"
         "Original duration: 48/24s\nOriginal frame duration: 1/24s\nfrom the editor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pugi::xml_document document = reparsed(*c.payload);
        const std::vector<std::string> names = elementNames(document.select_node("/fcpxml/asset-clip").node());
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.front(), "note");
        // Exactly one note, and it comes first among the clip's children.
        EXPECT_EQ(std::count(names.begin(), names.end(), "note"), 1);
        EXPECT_EQ(noteOf(*c.payload), c.note);
    }
    // In the printed bytes the instruction stays inside the merged note, after the line break that
    // joins the two notes.
    EXPECT_NE(originalPayload.data().find("from the editor\ntake <?x y?>2</note>"), std::string::npos);

    // Read back as a dropped clip, the same as with the two notes the
    // payload once wrote.
    const FCPXMLReferenceClip readOriginal(originalPayload.data());
    EXPECT_EQ(readOriginal.videoID(), kVideo);
    // A payload that was not rendered from another has no origin when read back.
    EXPECT_FALSE(readOriginal.origin());
    const FCPXMLReferenceClip read(copyPayload.data());
    const std::string lines = "Original frame duration: 1/24s";
    // Splitting the merged note right after the last payload line rebuilds the two-note layout,
    // and reading it must give the same origin and video id.
    const FCPXMLReferenceClip twoNotes(
        replaced(copyPayload.data(), lines + "\n", lines + "</note><note>"));
    ASSERT_TRUE(read.origin());
    EXPECT_EQ(read.origin()->fileName, "interview.mov");
    EXPECT_EQ(read.origin()->videoID, kVideo);
    // The origin's start of 3601 is the original clip's 86424/24s in seconds.
    EXPECT_EQ(read.origin()->start, 3601.0);
    EXPECT_EQ(read.origin(), twoNotes.origin());
    EXPECT_EQ(read.videoID(), twoNotes.videoID());
}

// A file name may hold a line break or bytes that XML cannot carry; the note
// must keep its five lines and stay well-formed.
TEST(FCPXMLDragPayloadDocument, OddOriginalFileNameStaysOnItsLine) {
    RangeExport original;
    // The src decodes to a name holding a line break, a false "Original start:" line, and the
    // bytes 0x01 and 0xFF.
    original.mediaReps = R"(<media-rep kind="original-media" src="file:///m/a%0AOriginal%20start:%20x%01%FF.mov"/>)";
    const FCPXMLDragPayload originalPayload = payloadOf(original.xml(), "v", "/m/a\nOriginal start: x\x01\xFF.mov");
    RangeExport copy;
    copy.mediaReps = R"(<media-rep kind="original-media" src="file:///m/copy.mov"/>)";
    const FCPXMLDragPayload copyPayload = payloadOf(copy.xml(), "v", "/m/copy.mov", &originalPayload);
    // The line break and each byte that XML cannot carry become the three-byte sequence EF BF BD,
    // so the false line stays on the source line and the note keeps five lines.
    EXPECT_EQ(noteOf(copyPayload), "Lumra video ID: v\n"
                                   "Original source: a\xEF\xBF\xBDOriginal start: x\xEF\xBF\xBD\xEF\xBF\xBD.mov\n"
                                   "Original start: 86424/24s\n"
                                   "Original duration: 48/24s\n"
                                   "Original frame duration: 1/24s");
}

// Pads a valid export with a comment to exactly `bytes` UTF-8 bytes, using
// two-byte characters so that characters and bytes differ.
std::string exportOfSize(size_t bytes) {
    std::string xml = RangeExport().xml();
    const std::string open = "<!--";
    const std::string close = "-->";
    // The bytes left for the comment's body; bytes must exceed the export's size plus 7, or this
    // unsigned subtraction wraps around.
    size_t fill = bytes - xml.size() - open.size() - close.size();
    std::string comment = open;
    comment.reserve(fill + 8);
    // Two-byte sequences fill the body, and an odd remainder is one 'a': a fill of 5 gives two
    // pairs and an 'a'.
    while (fill >= 2) {
        comment += "\xC3\xA9";
        fill -= 2;
    }
    comment.append(fill, 'a');
    comment += close;
    return xml + comment;
}

TEST(FCPXMLDragPayloadScreen, SizeLimitCountsUtf8Bytes) {
    // 8'388'608 is 8 × 1024 × 1024 bytes and is accepted; one byte more is refused. Counted in
    // characters, the text would be far shorter, so only a byte count catches it.
    const std::string atLimit = exportOfSize(8'388'608);
    ASSERT_EQ(atLimit.size(), 8'388'608u);
    EXPECT_NO_THROW(payloadOf(atLimit));

    const std::string overLimit = exportOfSize(8'388'609);
    ASSERT_EQ(overLimit.size(), 8'388'609u);
    EXPECT_EQ(errorOf([&] { payloadOf(overLimit); }), kUnsafe);
}

TEST(FCPXMLDragPayloadScreen, ForbiddenTexts) {
    // The reader itself refuses every document type declaration but the bare
    // one: what it adds, a parser that reads it would apply.
    const std::string kDeclaration =
        "The Final Cut XML could not be read: a document type declaration other than <!DOCTYPE fcpxml>.";
    struct Case {
        const char* name;
        std::string from;
        std::string to;
        std::string expected;  // empty: accepted
    };
    // An entity declaration or an external or public id is refused as unsafe. So is an upper-case
    // SYSTEM or PUBLIC with a space on each side, even in a name or a comment. Lower case, a
    // longer word or a tab before the word is accepted. Declarations that escape that screen are
    // refused by the reader, while a bare one or none at all is accepted.
    const Case cases[] = {
        {"entity declaration", "<!DOCTYPE fcpxml>", "<!DOCTYPE fcpxml [<!ENTITY x \"y\">]>", kUnsafe},
        {"external DTD", "<!DOCTYPE fcpxml>", R"(<!DOCTYPE fcpxml SYSTEM "file:///etc/passwd">)", kUnsafe},
        {"public DTD", "<!DOCTYPE fcpxml>", R"(<!DOCTYPE fcpxml PUBLIC "-//x//y" "http://127.0.0.1/x.dtd">)", kUnsafe},
        {"SYSTEM in a clip name", R"(name="interview" start)", R"(name="the SYSTEM call" start)", kUnsafe},
        {"PUBLIC in a note", "<spine>", "<spine><!-- a PUBLIC note -->", kUnsafe},
        {"lower-case system", R"(name="interview" start)", R"(name="the system call" start)", ""},
        {"SYSTEM without spaces", R"(name="interview" start)", R"(name="SYSTEMS" start)", ""},
        {"SYSTEM after a tab", R"(name="interview" start)", "name=\"a\tSYSTEM \" start", ""},
        {"external DTD after tabs", "<!DOCTYPE fcpxml>", "<!DOCTYPE fcpxml\tSYSTEM\t\"http://127.0.0.1/x.dtd\">",
         kDeclaration},
        {"an attribute default", "<!DOCTYPE fcpxml>", "<!DOCTYPE fcpxml [<!ATTLIST asset-clip enabled CDATA \"0\">]>",
         kDeclaration},
        {"internal subset without entities", "<!DOCTYPE fcpxml>", "<!DOCTYPE fcpxml [<!ELEMENT fcpxml ANY>]>",
         kDeclaration},
        {"a malformed declaration", "<!DOCTYPE fcpxml>", "<!DOCTYPE f cpxml>", kDeclaration},
        {"bare, in other white space", "<!DOCTYPE fcpxml>", "<!DOCTYPE\r\n fcpxml\t>", ""},
        {"no document type", "<!DOCTYPE fcpxml>", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case makes one substitution into the default export.
        const std::string xml = replaced(RangeExport().xml(), c.from, c.to);
        if (c.expected.empty()) {
            EXPECT_NO_THROW(payloadOf(xml));
        } else {
            EXPECT_EQ(errorOf([&] { payloadOf(xml); }), c.expected);
        }
    }
}

TEST(FCPXMLDragPayloadParse, MalformedXMLIsAParseError) {
    const std::string valid = RangeExport().xml();
    struct Case {
        const char* name;
        std::string xml;
    };
    // Every case here must fail while the text is being read, before any export check.
    const Case cases[] = {
        {"empty text", ""},
        {"only a declaration", "<?xml version=\"1.0\"?>"},
        {"text before the root", "text" + valid.substr(valid.find("<fcpxml "))},
        {"cut short", valid.substr(0, valid.size() / 2)},
        {"mismatched tags", replaced(valid, "</resources>", "</resource>")},
        {"repeated attribute", replaced(valid, R"(src="file:)", R"(src="file:///elsewhere.mov" src="file:)")},
        {"second root element", valid + "<fcpxml version=\"1.10\"/>"},
        {"text after the root", valid + "trailing"},
        {"invalid UTF-8", replaced(valid, "interview\" start", "inter\xC3view\" start")},
        {"NUL byte", replaced(valid, "interview\" start", std::string("inter\0view\" start", 18))},
        {"control character", replaced(valid, "interview\" start", "inter\x01view\" start")},
        // What a reference decodes to would be carried out into the clip.
        {"control character reference", replaced(valid, "interview\" start", "inter&#x1;view\" start")},
        {"NUL reference", replaced(valid, "interview\" start", "inter&#0;view\" start")},
        {"surrogate reference in a note", replaced(valid, "</asset-clip>", "<note>&#xD800;</note></asset-clip>")},
        // The parser takes any byte from 0x80 up into a name; the clip would
        // carry it out.
        {"U+0085 in an element name", replaced(valid, "</asset-clip>", "<note\xC2\x85>x</note\xC2\x85></asset-clip>")},
        {"U+2028 in an attribute name", replaced(valid, "<asset-clip ref", "<asset-clip a\xE2\x80\xA8=\"1\" ref")},
        // What the parser takes but XML forbids: no other reader would take
        // the clip.
        {"a < in a value", replaced(valid, "name=\"interview\" start", "name=\"inter<view\" start")},
        {"a bare & in a note", replaced(valid, "</asset-clip>", "<note>AT&T</note></asset-clip>")},
        {"an undeclared entity", replaced(valid, "</asset-clip>", "<note>a&nbsp;b</note></asset-clip>")},
        {"]]> in a note", replaced(valid, "</asset-clip>", "<note>a]]>b</note></asset-clip>")},
        {"a malformed declaration", replaced(valid, "<?xml version", "<?xml Version")},
        {"a declaration of version 1.1", replaced(valid, "version=\"1.0\"", "version=\"1.1\"")},
        // Read as what it declares, "caf\xC3\xA9" would be another name.
        {"a declaration of another encoding",
         replaced(replaced(valid, "encoding=\"UTF-8\"", "encoding=\"ISO-8859-1\""), "interview\" start",
                  "caf\xC3\xA9\" start")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = errorOf([&] { payloadOf(c.xml); });
        // Only the prefix is fixed; the rest of the message differs from case to case.
        EXPECT_TRUE(message.starts_with("The Final Cut XML could not be read: ")) << message;
    }
}

// Printing each level indented would make the clip document grow with the
// square of its depth; its depth is bounded and it is printed one element a
// line.
TEST(FCPXMLDragPayloadDocument, NestingIsBoundedAndPrintedWithoutIndentation) {
    // The clip is six steps below the root: its children reach 256 steps.
    RangeExport deepest;
    // The clip is six levels below the root, so 250 levels of children reach 256, the deepest
    // accepted.
    deepest.clipChildren = nestedElements(250);
    const FCPXMLDragPayload payload = payloadOf(deepest.xml());
    // Printed without indentation, 250 levels add less than 2048 bytes.
    EXPECT_LT(payload.data().size(), deepest.xml().size() + 2048);
    const pugi::xml_document document = reparsed(payload);
    EXPECT_EQ(nestedLevels(document.select_node("/fcpxml/asset-clip/g").node()), 250);

    // One level past the bound, and a depth far past it, are both refused as unsafe.
    for (const int levels : {251, 16'000}) {
        SCOPED_TRACE(levels);
        RangeExport tooDeep;
        tooDeep.clipChildren = nestedElements(levels);
        EXPECT_EQ(errorOf([&] { payloadOf(tooDeep.xml()); }), kUnsafe);
    }
}

TEST(FCPXMLDragPayloadChecks, UnsupportedExports) {
    const std::string valid = RangeExport().xml();
    const std::string mediaRep = R"(<media-rep kind="original-media" src="file:///media/clips/interview.mov"/>)";
    // Builds a default export whose asset holds only the given representations.
    const auto withMediaReps = [](std::string reps) {
        RangeExport exported;
        exported.mediaReps = std::move(reps);
        return exported.xml();
    };
    // Builds a default export with one change applied.
    const auto with = [](const std::function<void(RangeExport&)>& change) {
        RangeExport exported;
        change(exported);
        return exported.xml();
    };
    struct Case {
        const char* name;
        std::string xml;
        // Cases use this id unless they give their own.
        std::string videoId = "video-7";
    };
    const Case cases[] = {
        {"other root", replaced(replaced(replaced(valid, "<!DOCTYPE fcpxml>", "<!DOCTYPE fcpxmldoc>"), "<fcpxml version",
                                         "<fcpxmldoc version"),
                                "</fcpxml>", "</fcpxmldoc>")},
        {"empty video id", valid, ""},
        {"video id with a line break", valid, "video\n7"},
        {"version 1.9", with([](RangeExport& e) { e.version = "1.9"; })},
        {"version 1.10.0", with([](RangeExport& e) { e.version = "1.10.0"; })},
        {"no version", replaced(valid, "<fcpxml version=\"1.10\">", "<fcpxml>")},
        {"no resources", replaced(replaced(valid, "<resources>", "<resource-list>"), "</resources>", "</resource-list>")},
        {"no clip", replaced(replaced(valid, "<asset-clip ", "<clip "), "</asset-clip>", "</clip>")},
        {"clip and gap on the spine", with([](RangeExport& e) { e.spineExtra = R"(<gap offset="2s" duration="1s"/>)"; })},
        {"two projects with one clip each",
         replaced(valid, "</project>", R"(</project><project name="Other"><sequence format="r1"><spine><asset-clip ref="r2" format="r1" start="3600s" duration="1s"/></spine></sequence></project>)")},
        {"proxy listed first",
         withMediaReps(R"(<media-rep kind="proxy-media" src="file:///media/clips/interview.mov"/>)" + mediaRep)},
        {"representation without kind",
         withMediaReps(R"(<media-rep src="file:///media/clips/interview.mov"/>)")},
        {"no representation", withMediaReps("")},
        {"no src", withMediaReps(R"(<media-rep kind="original-media"/>)")},
        {"other file", withMediaReps(R"(<media-rep kind="original-media" src="file:///media/clips/other.mov"/>)")},
        {"other file through ..",
         withMediaReps(R"(<media-rep kind="original-media" src="file:///media/clips/../interview.mov"/>)")},
        {"not a file URL",
         withMediaReps(R"(<media-rep kind="original-media" src="http://127.0.0.1/media/clips/interview.mov"/>)")},
        {"a bare path", withMediaReps(R"(<media-rep kind="original-media" src="/media/clips/interview.mov"/>)")},
        {"a host", withMediaReps(R"(<media-rep kind="original-media" src="file://server/media/clips/interview.mov"/>)")},
        {"a space", withMediaReps(R"(<media-rep kind="original-media" src="file:///media/clips/inter view.mov"/>)")},
        {"a query", withMediaReps(R"(<media-rep kind="original-media" src="file:///media/clips/interview.mov?x=1"/>)")},
        {"a broken escape", withMediaReps(R"(<media-rep kind="original-media" src="file:///media/clips/interview%2.mov"/>)")},
        {"no clip ref", replaced(valid, R"(<asset-clip ref="r2")", "<asset-clip")},
        {"unknown asset", replaced(valid, R"(<asset-clip ref="r2")", R"(<asset-clip ref="r3")")},
        {"asset without start", replaced(valid, R"(name="interview" start="3600s")", R"(name="interview")")},
        {"asset without duration", replaced(valid, R"( duration="100s")", "")},
        {"clip without format", replaced(valid, R"( format="r1">)", ">")},
        {"unknown format", replaced(valid, R"( format="r1">)", R"( format="r7">)")},
        {"format without frame duration", replaced(valid, R"(frameDuration="1/24s")", "")},
        {"clip without start", replaced(valid, R"( start="86424/24s")", "")},
        {"clip without duration", replaced(valid, R"(" duration="48/24s" format)", R"(" format)")},
        {"zero clip duration", with([](RangeExport& e) { e.clipDuration = "0s"; })},
        {"negative clip duration", with([](RangeExport& e) { e.clipDuration = "-1/24s"; })},
        {"zero frame duration", with([](RangeExport& e) { e.frameDuration = "0s"; })},
        {"negative frame duration", with([](RangeExport& e) { e.frameDuration = "-1/24s"; })},
        // Both durations are checked before the asset's times are read.
        {"zero duration before a bad asset start", with([](RangeExport& e) {
             e.clipDuration = "0s";
             e.assetStart = "soon";
         })},
        // What the viewer would refuse to reveal, the panel does not offer.
        {"a second asset", replaced(valid, "</resources>", R"(<asset id="r5" start="0s" duration="5s"><media-rep kind="original-media" src="file:///other.mov"/></asset></resources>)")},
        {"an effect among the resources", replaced(valid, "</resources>", R"(<effect id="r9" name="Basic Title"/></resources>)")},
        {"text among the resources", replaced(valid, "</resources>", "loose</resources>")},
        {"an instruction among the resources", replaced(valid, "</resources>", "<?note x?></resources>")},
        {"a keyword in the asset", withMediaReps(mediaRep + R"(<keyword value="k"/>)")},
        {"a proxy listed after the original", withMediaReps(mediaRep + R"(<media-rep kind="proxy-media" src="file:///p.mov"/>)")},
        {"a format that holds something", replaced(valid, R"(height="1080"/>)", R"(height="1080"><x/></format>)")},
        {"an upper-case LOCALHOST",
         withMediaReps(R"(<media-rep kind="original-media" src="file://LOCALHOST/media/clips/interview.mov"/>)")},
        {"the asset's format of another rate", replaced(with([](RangeExport& e) { e.assetFormat = "r3"; }), "</resources>",
                                                         R"(<format id="r3" frameDuration="1/25s"/></resources>)")},
        {"the asset's format unknown", with([](RangeExport& e) { e.assetFormat = "r3"; })},
        {"frames of 1/250 s", with([](RangeExport& e) {
             // Start and duration are whole frames of 1/250 s here, so the refusal comes from the
             // frame duration itself.
             e.frameDuration = "1/250s";
             e.clipStart = "900250/250s";
             e.clipDuration = "500/250s";
         })},
        {"frames of 2 s", with([](RangeExport& e) {
             // Start and duration are whole frames of 2 s here, so again the frame duration alone
             // is refused.
             e.frameDuration = "2s";
             e.clipStart = "3602s";
             e.clipDuration = "4s";
         })},
        {"a comment in the resources", replaced(valid, "</resources>", "<!-- c --></resources>")},
        {"a comment in the clip", with([](RangeExport& e) { e.clipChildren = "<!-- c -->"; })},
        {"a CDATA section in a note", with([](RangeExport& e) { e.clipChildren = "<note><![CDATA[x]]></note>"; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case, whatever it breaks, gives the same unsupported-export message.
        EXPECT_EQ(errorOf([&] { payloadOf(c.xml, c.videoId); }), kUnsupported);
    }
}

TEST(FCPXMLDragPayloadChecks, SourceURLsThatNameTheExpectedFile) {
    // Dot segments, a "..", the localhost host, an upper-case scheme, a doubled slash, the
    // single-slash form and an escaped letter all name the expected file.
    const char* const sources[] = {
        "file:///media/clips/interview.mov",
        "file:///media/./clips/interview.mov",
        "file:///media/other/../clips/interview.mov",
        "file://localhost/media/clips/interview.mov",
        "FILE:///media//clips/interview.mov",
        "file:/media/clips/interview.mov",
        "file:///media/clips/%69nterview.mov",
    };
    for (const char* source : sources) {
        SCOPED_TRACE(source);
        RangeExport exported;
        exported.mediaReps = std::string(R"(<media-rep kind="original-media" src=")") + source + R"("/>)";
        // The URL text is returned as written, not in its standardised form.
        EXPECT_EQ(payloadOf(exported.xml()).sourceURL().text(), source);
    }
    // The expected path is standardised the same way.
    EXPECT_NO_THROW(payloadOf(RangeExport().xml(), "v", "/media/clips/x/../interview.mov"));
    // An empty expected path is refused as unsupported.
    EXPECT_EQ(errorOf([] { payloadOf(RangeExport().xml(), "v", ""); }), kUnsupported);
}

TEST(FCPXMLDragPayloadChecks, TimesOutsideTheAsset) {
    struct Case {
        const char* name;
        std::function<void(RangeExport&)> change;
        std::string expected; // empty: accepted
    };
    // An edge 1e-7 s outside the asset is accepted and one 2e-6 s outside is refused, so the
    // tolerance lies between the two.
    const Case cases[] = {
        {"starts 1e-7 s before the asset", [](RangeExport& e) { e.clipStart = "3599.9999999s"; }, ""},
        {"starts 2e-6 s before the asset", [](RangeExport& e) { e.clipStart = "3599.999998s"; }, kOutside},
        {"ends 1e-7 s after the asset", [](RangeExport& e) {
             // The asset ends at 3600 + 100 = 3700 s, so this clip ends 1e-7 s after it.
             e.clipStart = "3698s";
             e.clipDuration = "2.0000001s";
         }, ""},
        {"ends 2e-6 s after the asset", [](RangeExport& e) {
             // Here the clip ends 2e-6 s after the asset's end of 3700 s.
             e.clipStart = "3698s";
             e.clipDuration = "2.000002s";
         }, kOutside},
        {"whole asset", [](RangeExport& e) {
             // A clip spanning exactly the whole asset is accepted.
             e.clipStart = "3600s";
             e.clipDuration = "100s";
         }, ""},
        {"negative asset start", [](RangeExport& e) {
             e.assetStart = "-1s";
             e.clipStart = "0s";
         }, kOutside},
        {"zero asset duration", [](RangeExport& e) { e.assetDuration = "0s"; }, kOutside},
        {"sums that overflow", [](RangeExport& e) {
             // Adding start and duration gives infinity, which must be refused rather than
             // compared.
             e.assetStart = "1e308s";
             e.assetDuration = "1e308s";
             e.clipStart = "1e308s";
             e.clipDuration = "1e308s";
         }, kOutside},
        {"clip duration not a time", [](RangeExport& e) { e.clipDuration = "2"; }, kInvalidClock},
        {"unreadable duration before a zero frame duration", [](RangeExport& e) {
             // The unreadable duration is reported before the zero frame duration is checked, so
             // durations are parsed before they are compared.
             e.clipDuration = "two seconds";
             e.frameDuration = "0s";
         }, kInvalidClock},
        {"asset start not a time", [](RangeExport& e) { e.assetStart = "3600"; }, kInvalidClock},
        {"clip start not a time", [](RangeExport& e) { e.clipStart = "1/0s"; }, kInvalidClock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RangeExport exported;
        c.change(exported);
        if (c.expected.empty()) {
            EXPECT_NO_THROW(payloadOf(exported.xml()));
        } else {
            EXPECT_EQ(errorOf([&] { payloadOf(exported.xml()); }), c.expected);
        }
    }
}

TEST(FCPXMLDragPayloadSeconds, ReadsFinalCutTimeValues) {
    struct Case {
        const char* text;
        double expected;
    };
    // A time is an optional sign and a decimal number, optionally divided by a decimal
    // denominator, ending in "s": 86424/24 is 3601 and 108030030/30000 is 3601.001.
    const Case cases[] = {
        {"1001/30000s", 1001.0 / 30000.0},
        {"3600s", 3600},
        {"0s", 0},
        {"-2s", -2},
        {"+2s", 2},
        {"1e3s", 1000},
        {"0.5s", 0.5},
        {".5s", 0.5},
        {"86424/24s", 3601},
        {"108030030/30000s", 3601.001},
        {"1/2.5s", 0.4},
        {"-1/25s", -0.04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // EXPECT_DOUBLE_EQ allows a few units in the last place, so a parsed quotient matches the
        // division written here.
        EXPECT_DOUBLE_EQ(FCPXMLDragPayload::seconds(c.text), c.expected);
    }
}

TEST(FCPXMLDragPayloadSeconds, RefusesAnythingElse) {
    // Refused: no "s" or an upper-case one, spaces, zero or negative denominators, missing parts,
    // two slashes, infinity and NaN, a value like 1e400 or a quotient like 1e308/1e-308 that
    // overflows, hex, commas, doubled signs and a doubled "s".
    const char* const texts[] = {
        "", "s", "5", "5S", "5 s", " 5s", "1/0s", "1/-25s", "/25s", "1/s", "1/2/3s", "infs", "nans", "-infs",
        "1e400s", "1e308/1e-308s", "0x10s", "1,5s", "++1s", "+-1s", "1/+-2s", "5ss", "s5", "1e", "1es",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(errorOf([&] { FCPXMLDragPayload::seconds(text); }), kInvalidClock);
    }
}

} // namespace
} // namespace lumra
