/*
 * Checks that LumraAssemblyDocument accepts a Final Cut XML assembly only when it plays, in order,
 * exactly the saved moments passed as sources, and that it writes the accepted document back with
 * one provenance note on each spine item. Helpers build both sides from Moment values: sourcesOf
 * gives the select items and their drag payloads, and assemblyOf gives the matching XML. Most
 * tests change that XML with replaced and read the outcome through verdict, which turns a thrown
 * LumraError into its description. Documents that pass are parsed again with pugixml to check
 * their notes, size and form.
 */
#include "selects/LumraAssemblyDocument.h"

#include "NestedXml.h"
#include "RangeExport.h"
#include "RevealablePayload.h"
#include "ranges/FCPXMLDragPayload.h"
#include "service/LumraError.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumra {
namespace {

using standin::RangeExport;
using testing::nestedElements;
using testing::nestedLevels;

// The one message the tests expect for any mismatch between the assembly and its sources.
// kInvalidClock is expected instead where a needed time attribute is missing or cannot be read,
// such as a missing offset or a duration of "4".
const std::string kInvalid = "The assembly did not preserve every saved range. Refresh the selection and try again.";
const std::string kInvalidClock = "Invalid Final Cut clock.";

// One saved moment of a test assembly: a range of a 24 fps file whose time
// line starts at 3600 s and runs 100 s, placed on the spine directly or
// inside `nesting` compound clips.
struct Moment {
    std::string path;
    // Counted from the media's first frame. Because the file's time line starts at 3600 s, or
    // 86400 frames at 24 fps, the default of 24 gives a clip start of "86424/24s".
    int64_t startFrame = 24;  // media-relative
    int64_t frames = 48;
    int nesting = 0;
    // The spine item's length in sequence frames, when it differs from the
    // clip's (only a compound clip can differ from the clip inside it).
    std::optional<int64_t> itemFrames;
    // When set, this text is used as it stands, both in the payload and in the assembly, so the
    // two always agree.
    std::string clipDuration;  // a clip length other than `frames`, as a time text
    // In the assembly, the audio element is placed inside the asset-clip and uses the same offset,
    // start and duration as the clip.
    bool audio = false;        // an audio of the same range inside the compound clip
    // These are inserted as raw XML into the outermost element, so tests also use this field to
    // place markers, audio, connected clips or deep nesting on the spine item.
    std::string notes;         // the spine item's own notes, as XML
};

// Writes a count of 24 fps frames as a rational time text. For example, 48 gives "48/24s". Zero
// gives "0s" rather than "0/24s".
std::string frames(int64_t count) {
    return count == 0 ? "0s" : std::to_string(count) + "/24s";
}

std::string clipDuration(const Moment& m) {
    return m.clipDuration.empty() ? frames(m.frames) : m.clipDuration;
}

// Builds the payload the moment would have been saved with: an export whose media-rep points at
// the file, whose clip starts at 86400 + startFrame frames and whose duration is the moment's clip
// duration. It is wrapped by testing::verifiedPayload with the id video-N, where N counts from 1.
FCPXMLDragPayload payloadOf(const Moment& m, size_t index) {
    RangeExport exported;
    exported.mediaReps = R"(<media-rep kind="original-media" src="file://)" + m.path + R"("/>)";
    exported.clipStart = frames(86400 + m.startFrame);
    exported.clipDuration = clipDuration(m);
    return testing::verifiedPayload(exported.xml(), "video-" + std::to_string(index + 1), m.path);
}

// Every item belongs to the one selects list "list-1". Its item and video ids use the same 1-based
// numbering as payloadOf and assemblyOf, so the moment at index i matches spine item i + 1.
LumraSelectsItem itemOf(const Moment& m, size_t index) {
    LumraSelectsItem item;
    item.id = "item-" + std::to_string(index + 1);
    item.selectsId = "list-1";
    item.videoId = "video-" + std::to_string(index + 1);
    item.sourceFilePath = m.path;
    return item;
}

std::vector<LumraAssemblySource> sourcesOf(const std::vector<Moment>& moments) {
    std::vector<LumraAssemblySource> sources;
    for (size_t i = 0; i < moments.size(); ++i) {
        // Each source pairs a moment's item with its payload, kept in the moments' order, which
        // the assembly must follow.
        sources.push_back({itemOf(moments[i], i), payloadOf(moments[i], i)});
    }
    return sources;
}

// The assembly the service would answer for `moments`.
std::string assemblyOf(const std::vector<Moment>& moments) {
    // The one format r1, at 1/24 s a frame, is shared by every clip, every compound sequence and
    // the project's sequence.
    std::string resources = R"(        <format id="r1" name="FFVideoFormat1080p24" frameDuration="1/24s" width="1920" height="1080"/>
)";
    std::string spine;
    // The running position on the project spine, in sequence frames. Each item starts where the
    // previous one ended, so there are no gaps.
    int64_t offset = 0;
    for (size_t i = 0; i < moments.size(); ++i) {
        const Moment& m = moments[i];
        const std::string n = std::to_string(i + 1);
        const std::string asset = "a" + n;
        const std::string start = frames(86400 + m.startFrame);
        // Each moment gets its own asset aN. It starts at 3600 s and lasts 100 s, matching the
        // file described on Moment.
        resources += R"(        <asset id=")" + asset + R"(" start="3600s" duration="100s" hasVideo="1" hasAudio="1">
            <media-rep kind="original-media" src="file://)" + m.path + R"("/>
        </asset>
)";
        // This is the item's length on the spine. It falls back to the clip's frame count when the
        // moment gives none.
        const int64_t itemFrames = m.itemFrames.value_or(m.frames);
        // The audio's offset equals its start, so it lines up with the clip's own range inside the
        // clip.
        const std::string audio = m.audio ? R"(<audio ref=")" + asset + R"(" lane="-1" offset=")" + start +
                                                R"(" start=")" + start + R"(" duration=")" + clipDuration(m) +
                                                R"("/>)"
                                          : "";
        // Only the outermost element sits on the main spine; it alone carries
        // the running offset and the item's own notes.
        const auto clip = [&](const std::string& offsetText, const std::string& notes) {
            // Writes the asset-clip of the moment. The given offset and notes are placed on it,
            // followed by the optional audio.
            return R"(<asset-clip ref=")" + asset + R"(" offset=")" + offsetText + R"(" name="clip-)" + n +
                   R"(" start=")" + start + R"(" duration=")" + clipDuration(m) + R"(" format="r1">)" + notes +
                   audio + "</asset-clip>";
        };
        // Writes a ref-clip to the compound media `media`. Its duration is the item's length,
        // which may be longer than the clip it holds.
        const auto compound = [&](const std::string& media, const std::string& offsetText, const std::string& notes) {
            return R"(<ref-clip ref=")" + media + R"(" offset=")" + offsetText + R"(" name="compound-)" + n +
                   R"(" duration=")" + frames(itemFrames) + R"(">)" + notes + "</ref-clip>";
        };
        // Without nesting, the asset-clip is itself the spine item and takes the running offset
        // and the notes. Otherwise it sits at "0s" inside the innermost compound, with no notes.
        std::string inner = m.nesting == 0 ? clip(frames(offset), m.notes) : clip("0s", "");
        // Wraps from the innermost level outwards. For example, nesting 2 on moment 2 creates
        // media m2-2 holding the asset-clip and media m2-1 holding a ref-clip to m2-2. The spine
        // then gets a ref-clip to m2-1, which carries the offset and the notes.
        for (int level = m.nesting; level >= 1; --level) {
            const std::string media = "m" + n + "-" + std::to_string(level);
            resources += R"(        <media id=")" + media + R"(" name="compound"><sequence format="r1" duration=")" +
                         frames(itemFrames) + R"("><spine>)" + inner + "</spine></sequence></media>\n";
            inner = level == 1 ? compound(media, frames(offset), m.notes) : compound(media, "0s", "");
        }
        // Each spine item goes on its own line, indented as the enclosing template expects. Tests
        // search for these exact strings.
        spine += "                        " + inner + "\n";
        // The offset moves on by the item's length, not the clip's, because a compound item can be
        // longer than its clip.
        offset += itemFrames;
    }
    // The project sequence's duration is the total of all item lengths. For kThree this is 48 + 24
    // + 24 = 96 frames.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.10">
    <resources>
)" + resources + R"(    </resources>
    <library>
        <event name="Lumra">
            <project name="Assembly">
                <sequence format="r1" tcStart="0s" duration=")" + frames(offset) + R"(">
                    <spine>
)" + spine + R"(                    </spine>
                </sequence>
            </project>
        </event>
    </library>
</fcpxml>
)";
}

// Replaces only the first occurrence of `from`. If it is missing, the test fails through
// EXPECT_NE, but the unchanged text is still returned so the rest of the test keeps running.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The error text of verifying `xml` against `sources`; empty when it verifies.
std::string verdict(const std::string& xml, const std::vector<LumraAssemblySource>& sources) {
    try {
        LumraAssemblyDocument(xml, sources, "Selects");
        return {};
    } catch (const LumraError& error) {
        return error.errorDescription();
    }
}

// A plain two-second clip from frame 24, a one-second compound clip nested two levels and starting
// at the media's first frame, and one second ending at frame 2400. Frame 2400 is the end of the
// 100 s file at 24 fps.
const std::vector<Moment> kThree = {
    {.path = "/media/a.mov"},
    {.path = "/media/b.mov", .startFrame = 0, .frames = 24, .nesting = 2},
    {.path = "/media/c.mov", .startFrame = 2376, .frames = 24},  // up to the last frame
};

pugi::xml_document parsed(const std::string& data) {
    pugi::xml_document document;
    // parse_full keeps the declaration, the document type, comments and processing instructions,
    // so the checks see the document as it was written.
    EXPECT_TRUE(document.load_buffer(data.data(), data.size(), pugi::parse_full));
    return document;
}

TEST(LumraAssemblyDocument, AVerifiedAssemblyCarriesProvenanceOnEveryItem) {
    const std::vector<LumraAssemblySource> sources = sourcesOf(kThree);
    // The title given here must not appear in the written data. It is only reported through
    // title().
    const LumraAssemblyDocument document(assemblyOf(kThree), sources, "My selects");
    EXPECT_EQ(document.title(), "My selects");
    // None of these payloads comes from an editing copy, so the count stays zero.
    EXPECT_EQ(document.editingCopyCount(), 0);
    // The XML declaration is written again in one fixed form that includes standalone="no".
    EXPECT_TRUE(document.data().starts_with(R"(<?xml version="1.0" encoding="UTF-8" standalone="no"?>)"));
    EXPECT_NE(document.data().find("<!DOCTYPE fcpxml>"), std::string::npos);
    EXPECT_EQ(document.data().find("My selects"), std::string::npos);
    EXPECT_NE(document.data().find(R"(<media-rep kind="original-media" src="file:///media/a.mov"/>)"),
              std::string::npos);  // empty elements stay compact

    const pugi::xml_document out = parsed(document.data());
    // Only the direct children of the project's spine are items. Each one must get exactly one
    // note, and that note must be its first child.
    const pugi::xpath_node_set items = out.select_nodes("/fcpxml/library/event/project/sequence/spine/*");
    ASSERT_EQ(items.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const pugi::xml_node item = items[i].node();
        const std::string n = std::to_string(i + 1);
        EXPECT_STREQ(item.first_child().name(), "note");
        // The expected text holds the video ID, the Select ID, the Selects ID and the video ID
        // once more, one per line.
        EXPECT_EQ(std::string(item.first_child().text().get()),
                  "Lumra video ID: video-" + n + "\nLumra Select ID: item-" + n +
                      "\nLumra Selects ID: list-1\nLumra video ID: video-" + n);
        EXPECT_EQ(std::distance(item.children("note").begin(), item.children("note").end()), 1);
    }
    // The second item is the two-level compound clip, so the note is placed on its outer ref-clip.
    EXPECT_STREQ(items[1].node().name(), "ref-clip");  // the note goes on the spine item, not inside
}

TEST(LumraAssemblyDocument, NotesJoinThoseAlreadyThereAndTheClipsOwn) {
    // The first item already has two notes of its own. The second is a compound clip with one note
    // on its ref-clip.
    std::vector<Moment> moments = {{.path = "/media/a.mov", .notes = "<note>A</note><note>B</note>"},
                                   {.path = "/media/b.mov", .nesting = 1, .notes = "<note>C</note>"}};
    RangeExport exported;
    exported.mediaReps = R"(<media-rep kind="original-media" src="file:///media/a.mov"/>)";
    // The first payload's clip also carries a note. Its text is expected at the end of the merged
    // note.
    exported.clipChildren = "<note>said this</note>";
    std::vector<LumraAssemblySource> sources = sourcesOf(moments);
    sources[0].payload = testing::verifiedPayload(exported.xml(), "video-1", "/media/a.mov");
    std::string xml = assemblyOf(moments);
    // Puts a keyword before the first item's notes, so in the input the notes are not its first
    // children. The merged note must still come first.
    xml = replaced(xml, R"(start="86424/24s" duration="48/24s" format="r1"><note>)",
                   R"(start="86424/24s" duration="48/24s" format="r1"><keyword value="k"/><note>)");
    const pugi::xml_document out = parsed(LumraAssemblyDocument(xml, sources, "t").data());
    const pugi::xpath_node_set items = out.select_nodes("/fcpxml/library/event/project/sequence/spine/*");
    // The item's own notes come first, then the provenance lines, then the payload clip's note.
    // All of them are joined by newlines into one note element.
    EXPECT_EQ(std::string(items[0].node().first_child().text().get()),
              "A\nB\nLumra video ID: video-1\nLumra Select ID: item-1\nLumra Selects ID: list-1\n"
              "Lumra video ID: video-1\nsaid this");
    EXPECT_EQ(std::distance(items[0].node().children("note").begin(), items[0].node().children("note").end()), 1);
    // The second payload has no clip note, so its merged note ends with the provenance lines.
    EXPECT_EQ(std::string(items[1].node().first_child().text().get()),
              "C\nLumra video ID: video-2\nLumra Select ID: item-2\nLumra Selects ID: list-1\nLumra video ID: video-2");
}

// A note's white space is part of its text, between styled runs and beside
// instructions too, in the item's notes and in the export's.
TEST(LumraAssemblyDocument, NotesKeepTheWhiteSpaceOfTheirText) {
    // Inner markup and processing instructions are dropped but their surrounding text is kept.
    // This is why "Take 3 of\n  5 more" keeps its newline and its two spaces.
    const std::string styled = "<note>Take <b>3</b> <i>of</i>\n  5<?p?> <?q?>more</note>";
    // A note holding only a space is kept and adds a line containing just " ".
    const std::vector<Moment> moments = {{.path = "/media/a.mov", .notes = styled + "<note> </note>"}};
    RangeExport exported;
    exported.mediaReps = R"(<media-rep kind="original-media" src="file:///media/a.mov"/>)";
    exported.clipChildren = "<note>said <b>this</b> <b>first</b></note>";
    std::vector<LumraAssemblySource> sources = sourcesOf(moments);
    sources[0].payload = testing::verifiedPayload(exported.xml(), "video-1", "/media/a.mov");
    const pugi::xml_document out = parsed(LumraAssemblyDocument(assemblyOf(moments), sources, "t").data());
    const pugi::xml_node item = out.select_node("/fcpxml/library/event/project/sequence/spine/*").node();
    EXPECT_EQ(std::string(item.first_child().text().get()),
              "Take 3 of\n  5 more\n \nLumra video ID: video-1\nLumra Select ID: item-1\nLumra Selects ID: list-1\n"
              "Lumra video ID: video-1\nsaid this first");
}

// Checks made before any parsing: the number of sources, the size of the input and certain words
// anywhere in the text.
TEST(LumraAssemblyDocument, ScreeningRefusesBeforeParsing) {
    const std::vector<LumraAssemblySource> one = sourcesOf({kThree[0]});
    std::vector<LumraAssemblySource> many;
    // 201 sources are refused with kInvalid even though the text is not XML. After one is removed,
    // at 200, the text reaches the parser and gets its parse error.
    for (int i = 0; i < 201; ++i) {
        many.push_back(one[0]);
    }
    // With no sources at all, the input is refused before it is parsed.
    EXPECT_EQ(verdict("not XML at all", {}), kInvalid);
    EXPECT_EQ(verdict("not XML at all", many), kInvalid);
    many.pop_back();
    EXPECT_EQ(verdict("not XML at all", many), "The Final Cut XML could not be read: text outside the root element.");

    const std::string valid = assemblyOf({kThree[0]});
    // Newlines after the root element are allowed white space. They pad the input to exactly
    // 8,388,608 bytes, which is accepted, while one byte more is refused.
    EXPECT_EQ(verdict(valid + std::string(8'388'608 - valid.size(), '\n'), one), "");
    EXPECT_EQ(verdict(valid + std::string(8'388'609 - valid.size(), '\n'), one), kInvalid);

    // SYSTEM, PUBLIC and <!ENTITY are refused even inside a comment when followed by a space.
    // Followed by a hyphen or a period, as in the last case, they are let through.
    const std::pair<std::string, std::string> texts[] = {
        {"<!-- a SYSTEM here -->", kInvalid},
        {"<!-- a PUBLIC here -->", kInvalid},
        {"<!-- <!ENTITY -->", kInvalid},
        {"<!-- SYSTEM-wide, PUBLIC. -->", ""},
    };
    for (const auto& [comment, expected] : texts) {
        SCOPED_TRACE(comment);
        EXPECT_EQ(verdict(replaced(valid, "<resources>", "<resources>" + comment), one), expected);
    }
    // A comment among the spine's children is not counted as a spine item.
    EXPECT_EQ(verdict(replaced(valid, "<spine>", "<spine><!-- gap -->"), one), "");
}

// Quotes in values and ">" in text are written as they are, not as
// references four to six times as long.
TEST(LumraAssemblyDocument, StaysWithinOneAndAHalfTimesWhatItWasGiven) {
    // Each marker's value is single-quoted and holds 100 double quotes. Each note holds 100 ">"
    // characters. Forty of each make the input large enough for a size bound to matter.
    const std::string marker = R"(<marker start="86424/24s" duration="1/24s" value=')" + std::string(100, '"') + "'/>";
    const std::string note = "<note>" + std::string(100, '>') + "</note>";
    std::string notes;
    for (int i = 0; i < 40; ++i) {
        notes += marker + note;
    }
    const std::vector<Moment> quoted = {{.path = "/media/a.mov", .notes = notes}};
    const std::string xml = assemblyOf(quoted);
    const LumraAssemblyDocument document(xml, sourcesOf(quoted), "t");
    // The output may be at most one and a half times the input plus 2048 bytes. Writing each quote
    // as &quot; would break this bound.
    EXPECT_LE(document.data().size(), xml.size() + xml.size() / 2 + 2048);
    const pugi::xml_document out = parsed(document.data());
    // After the document is parsed again, the value and the text read back exactly as they were
    // written.
    EXPECT_EQ(std::string(out.select_node("//marker/@value").attribute().value()), std::string(100, '"'));
    EXPECT_NE(std::string(out.select_node("//asset-clip/note").node().text().get()).find(std::string(100, '>')),
              std::string::npos);
}

// Printing each level indented would make the document grow with the square
// of its depth; its depth is bounded and it is printed one element a line.
TEST(LumraAssemblyDocument, NestingIsBoundedAndPrintedWithoutIndentation) {
    // The spine item is six steps below the root: its children reach 256.
    const std::vector<Moment> deepest = {{.path = "/media/a.mov", .notes = nestedElements(250)}};
    // 250 nested g elements under the asset-clip are accepted.
    const std::string xml = assemblyOf(deepest);
    const LumraAssemblyDocument document(xml, sourcesOf(deepest), "t");
    // The output may grow by less than 2048 bytes over the input, so there is no indentation per
    // level.
    EXPECT_LT(document.data().size(), xml.size() + 2048);
    const pugi::xml_document out = parsed(document.data());
    EXPECT_EQ(nestedLevels(out.select_node("//asset-clip/g").node()), 250);

    // One level more than the accepted depth is refused with kInvalid, and a far deeper input gets
    // the same message.
    for (const int depth : {251, 16'000}) {
        SCOPED_TRACE(depth);
        const std::vector<Moment> tooDeep = {{.path = "/media/a.mov", .notes = nestedElements(depth)}};
        EXPECT_EQ(verdict(assemblyOf(tooDeep), sourcesOf(tooDeep)), kInvalid);
    }
}

TEST(LumraAssemblyDocument, ReferencesToCharactersXmlForbidsAreRefused) {
    // References to characters XML does not allow are refused with their own message, both inside
    // text and as the whole text.
    for (const char* note : {"<note>&#x1;</note>", "<note>a&#0;b</note>", "<note>&#xFFFE;</note>"}) {
        SCOPED_TRACE(note);
        const std::vector<Moment> moments = {{.path = "/media/a.mov", .notes = note}};
        EXPECT_EQ(verdict(assemblyOf(moments), sourcesOf(moments)),
                  "The Final Cut XML could not be read: a character reference to a character not allowed in XML.");
    }
}

// A name the parser lets through is printed again: XML's rules for names
// hold in the document verified.
TEST(LumraAssemblyDocument, NamesXmlForbidsAreRefused) {
    // Covers one element name and one attribute name holding bytes the XML name rules refuse. The
    // message ends with a byte position, so only its start is compared.
    for (const char* note : {"<note\xC2\x85>x</note\xC2\x85>", "<marker start=\"0s\" value\xE2\x80\xA8=\"1\"/>"}) {
        SCOPED_TRACE(note);
        const std::vector<Moment> moments = {{.path = "/media/a.mov", .notes = note}};
        const std::string result = verdict(assemblyOf(moments), sourcesOf(moments));
        EXPECT_TRUE(result.starts_with("The Final Cut XML could not be read: a name not allowed in XML at byte "))
            << result;
    }
}

// What a document type declaration adds (attributes with defaults, an
// external definition) a parser that reads it applies and this one would
// not: only the bare declaration is accepted, and written in its one form.
TEST(LumraAssemblyDocument, OnlyTheBareDocumentTypeIsAccepted) {
    const std::vector<LumraAssemblySource> one = sourcesOf({kThree[0]});
    const std::string valid = assemblyOf({kThree[0]});
    // An empty declaration, a split name, an external identifier and an internal subset are all
    // refused with the same message.
    const std::string refused[] = {
        "<!DOCTYPE>",
        "<!DOCTYPE f cpxml>",
        "<!DOCTYPE fcpxml\tSYSTEM\t\"http://127.0.0.1/fcpxml.dtd\">",
        "<!DOCTYPE fcpxml [<!ATTLIST asset-clip enabled CDATA \"0\">]>",
    };
    for (const std::string& doctype : refused) {
        SCOPED_TRACE(doctype);
        EXPECT_EQ(verdict(replaced(valid, "<!DOCTYPE fcpxml>", doctype), one),
                  "The Final Cut XML could not be read: a document type declaration other than <!DOCTYPE fcpxml>.");
    }

    // White space inside the bare declaration is accepted, and the declaration is written back as
    // "<!DOCTYPE fcpxml>" on a line of its own.
    const std::string spaced = LumraAssemblyDocument(replaced(valid, "<!DOCTYPE fcpxml>", "<!DOCTYPE\n  fcpxml\t>"),
                                                     one, "t")
                                   .data();
    EXPECT_NE(spaced.find("\n<!DOCTYPE fcpxml>\n"), std::string::npos) << spaced;
    // An input without a document type is written back without one.
    const std::string none = LumraAssemblyDocument(replaced(valid, "<!DOCTYPE fcpxml>", ""), one, "t").data();
    EXPECT_EQ(none.find("<!DOCTYPE"), std::string::npos);
}

TEST(LumraAssemblyDocument, TheDocumentsFrameMustBeAsExpected) {
    const std::vector<LumraAssemblySource> sources = sourcesOf(kThree);
    const std::string valid = assemblyOf(kThree);
    struct Case {
        const char* name;
        std::string from;
        std::string to;
        // Most mutations are expected to give kInvalid. Parser errors give their own messages, and
        // an empty string marks a mutation that must pass.
        std::string expected = kInvalid;
    };
    const Case cases[] = {
        {"version 1.11", R"(<fcpxml version="1.10">)", R"(<fcpxml version="1.11">)"},
        {"no version", R"(<fcpxml version="1.10">)", "<fcpxml>"},
        {"two projects", "</project>", R"(</project><project name="B"><sequence format="r1"/></project>)"},
        {"an effect among the resources", "</resources>", R"(<effect id="e1" name="Blur"/></resources>)"},
        {"a resource without id", "</resources>", "<format/></resources>"},
        {"an asset reusing a format's id", R"(<asset id="a1")", R"(<asset id="r1")"},
        {"no sequence format", R"(<sequence format="r1" tcStart)", R"(<sequence tcStart)"},
        {"unknown sequence format", R"(<sequence format="r1" tcStart)", R"(<sequence format="r9" tcStart)"},
        {"a zero frame duration", R"(frameDuration="1/24s")", R"(frameDuration="0s")"},
        {"an extra spine item", "</spine>\n                </sequence>\n            </project>",
         "<gap offset=\"96/24s\" duration=\"1s\"/></spine>\n                </sequence>\n            </project>"},
        {"a web address", R"(src="file:///media/a.mov")", R"(src="https://example.com/media/a.mov")"},
        {"another file", R"(src="file:///media/a.mov")", R"(src="file:///media/b.mov")"},
        {"the same file written differently", R"(src="file:///media/a.mov")", R"(src="file:///media/x/../a.mov")", ""},
        {"a proxy", R"(<media-rep kind="original-media" src="file:///media/a.mov"/>)",
         R"(<media-rep kind="proxy-media" src="file:///media/a.mov"/>)"},
        {"two representations", R"(<media-rep kind="original-media" src="file:///media/a.mov"/>)",
         R"(<media-rep kind="original-media" src="file:///media/a.mov"/><media-rep kind="proxy-media" src="file:///p.mov"/>)"},
        {"a clip of a format", R"(<asset-clip ref="a1")", R"(<asset-clip ref="r1")"},
        {"a clip without format", R"(duration="48/24s" format="r1">)", R"(duration="48/24s">)"},
        {"a repeated attribute", R"(<asset-clip ref="a1")", R"(<asset-clip ref="a1" ref="a2")",
         "The Final Cut XML could not be read: repeated attribute in element asset-clip."},
        {"broken XML", "</library>", "</librar>", "The Final Cut XML could not be read: Start-end tags mismatch at byte"},
        {"a < in a value", R"(<asset-clip ref="a1")", R"(<asset-clip role="a<b" ref="a1")",
         "The Final Cut XML could not be read: a \"<\" in an attribute value at byte"},
        {"a bare &", "</library>", "AT&T</library>",
         "The Final Cut XML could not be read: an \"&\" that begins no reference at byte"},
        {"another encoding", R"(encoding="UTF-8")", R"(encoding="ISO-8859-1")",
         "The Final Cut XML could not be read: an XML declaration other than one of version 1.0 in UTF-8."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string result = verdict(replaced(valid, c.from, c.to), sources);
        // A parser message ends with the byte where the error was found, so only its leading part
        // is compared.
        if (c.expected.ends_with("byte")) {
            EXPECT_TRUE(result.starts_with(c.expected)) << result;
        } else {
            EXPECT_EQ(result, c.expected);
        }
    }
    // A second root element after the first is refused by the parser.
    EXPECT_EQ(verdict(valid + "<fcpxml/>", sources), "The Final Cut XML could not be read: more than one root element.");
    // A project whose sequence is missing, and a spine item that is no clip.
    EXPECT_EQ(verdict(replaced(replaced(valid, "<sequence format=\"r1\" tcStart", "<sequenze format=\"r1\" tcStart"),
                               "</sequence>\n            </project>", "</sequenze>\n            </project>"),
                      sources),
              kInvalid);
    EXPECT_EQ(verdict(replaced(replaced(valid, R"(<asset-clip ref="a3")", R"(<title ref="a3")"),
                               "</asset-clip>\n                    </spine>", "</title>\n                    </spine>"),
                      sources),
              kInvalid);

    // The moments must come in the list's order.
    std::vector<LumraAssemblySource> swapped = sources;
    // The spine plays the moments in one order, so the sources must come in that same order.
    // Swapping the first and third is refused.
    std::swap(swapped[0], swapped[2]);
    EXPECT_EQ(verdict(valid, swapped), kInvalid);
    // Having fewer sources than spine items is also refused.
    EXPECT_EQ(verdict(valid, {sources[0], sources[1]}), kInvalid);
}

TEST(LumraAssemblyDocument, CompoundClipsAreFollowedEightLevelsDeep) {
    // A chain of 8 compound clips is followed to the asset-clip inside. A chain of 9 is refused.
    for (int depth : {1, 8, 9}) {
        SCOPED_TRACE(depth);
        const std::vector<Moment> moments = {{.path = "/media/a.mov", .nesting = depth}};
        EXPECT_EQ(verdict(assemblyOf(moments), sourcesOf(moments)), depth <= 8 ? "" : kInvalid);
    }
    const std::vector<Moment> nested = {{.path = "/media/a.mov", .nesting = 2}};
    const std::string xml = assemblyOf(nested);
    // A compound clip of two clips, one that leads back to itself, one that names an asset.
    EXPECT_EQ(verdict(replaced(xml, "</asset-clip></spine>", "</asset-clip><gap duration=\"1s\"/></spine>"),
                      sourcesOf(nested)),
              kInvalid);
    // The inner ref-clip points back at m1-1, which holds it, so the chain never reaches an asset.
    EXPECT_EQ(verdict(replaced(xml, R"(<spine><ref-clip ref="m1-2")", R"(<spine><ref-clip ref="m1-1")"),
                      sourcesOf(nested)),
              kInvalid);
    // A ref-clip must name compound media. Here it names the asset a1 directly and is refused.
    EXPECT_EQ(verdict(replaced(xml, R"(<ref-clip ref="m1-1" offset="0s")", R"(<ref-clip ref="a1" offset="0s")"),
                      sourcesOf(nested)),
              kInvalid);
    // A comment beside the one clip is not a clip.
    EXPECT_EQ(verdict(replaced(xml, "</asset-clip></spine>", "</asset-clip><!-- c --></spine>"), sourcesOf(nested)),
              "");
}

// Every time is compared with the expected one, and the difference must be less than a thousandth
// of a frame, which is 1/24000 s at 24 fps.
TEST(LumraAssemblyDocument, TimesMustMatchWithinAThousandthOfAFrame) {
    const std::vector<Moment> two = {{.path = "/media/a.mov"}, {.path = "/media/b.mov"}};
    const std::vector<LumraAssemblySource> sources = sourcesOf(two);
    const std::string valid = assemblyOf(two);
    // A frame is 1/24 s: a thousandth of it is 1/24000 s.
    struct Case {
        const char* name;
        std::string from;
        std::string to;
        std::string expected;
    };
    const Case cases[] = {
        {"clip start exactly a thousandth off", R"(start="86424/24s" duration="48/24s" format="r1">)",
         R"(start="86424001/24000s" duration="48/24s" format="r1">)", kInvalid},
        {"clip start slightly less off", R"(start="86424/24s" duration="48/24s" format="r1">)",
         R"(start="864240009/240000s" duration="48/24s" format="r1">)", ""},
        {"clip duration off", R"(start="86424/24s" duration="48/24s" format="r1">)",
         R"(start="86424/24s" duration="49/24s" format="r1">)", kInvalid},
        {"asset start off", R"(<asset id="a1" start="3600s")", R"(<asset id="a1" start="3601s")", kInvalid},
        {"asset duration off", R"(<asset id="a1" start="3600s" duration="100s")",
         R"(<asset id="a1" start="3600s" duration="101s")", kInvalid},
        {"a gap before the second item", R"(offset="48/24s")", R"(offset="49/24s")", kInvalid},
        {"an overlap within a thousandth", R"(offset="48/24s")", R"(offset="95999/48000s")", ""},
        {"no offset", R"( offset="48/24s")", "", kInvalidClock},
        {"a sequence too long", R"(tcStart="0s" duration="96/24s")", R"(tcStart="0s" duration="97/24s")", kInvalid},
        {"an unreadable sequence duration", R"(tcStart="0s" duration="96/24s")", R"(tcStart="0s" duration="4")",
         kInvalidClock},
        {"another clip rate", R"(<format id="r1" name="FFVideoFormat1080p24" frameDuration="1/24s")",
         R"(<format id="r1" name="FFVideoFormat1080p24" frameDuration="1/25s")", kInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verdict(replaced(valid, c.from, c.to), sources), c.expected);
    }
}

// The item's length must be the clip's length rounded up to whole frames, with the same
// thousandth-frame tolerance.
TEST(LumraAssemblyDocument, AClipOffTheSequencesFramesFillsWholeFrames) {
    // A compound item may be longer than the clip it holds: a clip of 10.01
    // sequence frames needs an item of 11; one of 10.0000005 frames, of 10.
    struct Case {
        std::string clip;
        int64_t itemFrames;
        std::string expected;
    };
    // One frame here is 10000/240000 s. So 100100/240000 s is 10.01 frames and needs 11.
    // 100000005/240000000 s is 10.0000005 frames, within a thousandth of 10, so it needs 10 and 11
    // is refused.
    const Case cases[] = {
        {"100100/240000s", 11, ""},
        {"100100/240000s", 10, kInvalid},
        {"100000005/240000000s", 10, ""},
        {"100000005/240000000s", 11, kInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip + " in " + std::to_string(c.itemFrames));
        const std::vector<Moment> moments = {
            {.path = "/media/a.mov", .frames = 10, .nesting = 1, .itemFrames = c.itemFrames, .clipDuration = c.clip}};
        EXPECT_EQ(verdict(assemblyOf(moments), sourcesOf(moments)), c.expected);
    }
}

TEST(LumraAssemblyDocument, AudioInsideACompoundClipMustPlayTheSameRange) {
    const std::vector<Moment> moments = {{.path = "/media/a.mov", .nesting = 1, .audio = true}};
    const std::vector<LumraAssemblySource> sources = sourcesOf(moments);
    const std::string valid = assemblyOf(moments);
    EXPECT_EQ(verdict(valid, sources), "");
    // The audio must name the clip's own asset. Naming another asset, or naming none, is refused.
    EXPECT_EQ(verdict(replaced(valid, R"(<audio ref="a1")", R"(<audio ref="a2")"), sources), kInvalid);
    EXPECT_EQ(verdict(replaced(valid, R"(<audio ref="a1")", R"(<audio)"), sources), kInvalid);
    // Audio that starts one frame late plays another range and is refused. Removing its offset and
    // start makes its times unreadable.
    EXPECT_EQ(verdict(replaced(valid, R"(lane="-1" offset="86424/24s" start="86424/24s")",
                               R"(lane="-1" offset="86424/24s" start="86425/24s")"),
                      sources),
              kInvalid);
    EXPECT_EQ(verdict(replaced(valid, R"(lane="-1" offset="86424/24s" start="86424/24s")", R"(lane="-1")"), sources),
              kInvalidClock);
}

TEST(LumraAssemblyDocument, AnItemPlaysItsMomentAlone) {
    // What the first of two items carries, on the spine or inside one
    // compound clip.
    const std::string range = R"(offset="86424/24s" start="86424/24s" duration="48/24s")";
    struct Case {
        const char* name;
        std::string inside;
        std::string expected;
    };
    // Only audio of the item's own asset and range is allowed. Any other clip, title, storyline or
    // retiming added to the item is refused.
    const Case cases[] = {
        {"audio of its own media and range", R"(<audio ref="a1" lane="-1" )" + range + "/>", ""},
        {"audio of another file", R"(<audio ref="a2" lane="-1" )" + range + "/>", kInvalid},
        {"audio of another range of its file",
         R"(<audio ref="a1" lane="-1" offset="86424/24s" start="86400/24s" duration="48/24s"/>)", kInvalid},
        {"a connected clip", R"(<asset-clip ref="a2" lane="1" )" + range + R"( format="r1"/>)", kInvalid},
        {"a connected title", R"(<title lane="1" offset="86424/24s" duration="24/24s" name="Name"/>)", kInvalid},
        {"a connected storyline",
         R"(<spine lane="1" offset="86424/24s"><asset-clip ref="a1" )" + range + R"( format="r1"/></spine>)",
         kInvalid},
        {"a retiming", R"(<timeMap><timept time="0s" value="0s" interp="smooth2"/></timeMap>)", kInvalid},
    };
    for (const int nesting : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (nesting == 0 ? " on the spine" : " in a compound clip"));
            const std::vector<Moment> moments = {{.path = "/media/a.mov", .nesting = nesting, .notes = c.inside},
                                                 {.path = "/media/b.mov"}};
            EXPECT_EQ(verdict(assemblyOf(moments), sourcesOf(moments)), c.expected);
        }
    }

    // Disabled: the item on the spine, or the clip inside a compound clip.
    const std::vector<Moment> plain = {{.path = "/media/a.mov"}};
    const std::vector<Moment> nested = {{.path = "/media/a.mov", .nesting = 1}};
    // A disabled spine item is refused, and so is a disabled clip inside a compound clip.
    EXPECT_EQ(verdict(replaced(assemblyOf(plain), R"(<asset-clip ref="a1")", R"(<asset-clip ref="a1" enabled="0")"),
                      sourcesOf(plain)),
              kInvalid);
    EXPECT_EQ(verdict(replaced(assemblyOf(nested), R"(<asset-clip ref="a1")", R"(<asset-clip ref="a1" enabled="0")"),
                      sourcesOf(nested)),
              kInvalid);
    // enabled="1" on the compound's ref-clip is accepted.
    EXPECT_EQ(verdict(replaced(assemblyOf(nested), R"(<ref-clip ref="m1-1")", R"(<ref-clip ref="m1-1" enabled="1")"),
                      sourcesOf(nested)),
              "");
    // A retiming of the clip inside the compound clip.
    EXPECT_EQ(verdict(replaced(assemblyOf(nested), R"(format="r1"></asset-clip>)",
                               R"(format="r1"><timeMap><timept time="0s" value="0s"/></timeMap></asset-clip>)"),
                      sourcesOf(nested)),
              kInvalid);
}

// Two moments of one file, each on the spine as an asset-clip of the one
// asset "a1", or as a compound clip of the one media "m1" holding it;
// `assetChildren` and `compoundChildren` go inside the asset and the
// compound's clip.
std::string sharedAssembly(bool compound, const std::string& assetChildren = "",
                           const std::string& compoundChildren = "") {
    // The compound media m1 is always among the resources, but the spine only refers to it when
    // `compound` is true. Otherwise the spine uses two asset-clips of a1.
    const std::string clip = R"(<asset-clip ref="a1" offset="0s" start="86424/24s" duration="48/24s" format="r1">)" +
                             compoundChildren + "</asset-clip>";
    std::string spine;
    for (const char* offset : {"0s", "48/24s"}) {
        spine += compound ? std::string(R"(<ref-clip ref="m1" offset=")") + offset + R"(" duration="48/24s"/>)"
                          : std::string(R"(<asset-clip ref="a1" offset=")") + offset +
                                R"(" start="86424/24s" duration="48/24s" format="r1"/>)";
    }
    // This template has no document type, and its format and asset have fewer attributes than
    // assemblyOf writes.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<fcpxml version="1.10">
    <resources>
        <format id="r1" frameDuration="1/24s"/>
        <asset id="a1" start="3600s" duration="100s"><media-rep kind="original-media" src="file:///media/a.mov"/>)" +
           assetChildren + R"(</asset>
        <media id="m1"><sequence format="r1" duration="48/24s"><spine>)" + clip + R"(</spine></sequence></media>
    </resources>
    <library><event name="Lumra"><project name="Assembly"><sequence format="r1" duration="96/24s"><spine>)" +
           spine + R"(</spine></sequence></project></event></library>
</fcpxml>
)";
}

// An asset or a compound clip that several moments share is read once, but
// held to every moment: each must name its file and play its range.
TEST(LumraAssemblyDocument, WhatMomentsShareIsHeldToEachOfThem) {
    const Moment a{.path = "/media/a.mov"};
    // Two moments of the same range of the same file match both spine items, even though they
    // share one asset.
    const std::vector<LumraAssemblySource> same = sourcesOf({a, a});
    const std::string audio = R"(<audio ref="a1" lane="-1" offset="86424/24s" start="86424/24s" duration="48/24s"/>)";
    for (const bool compound : {false, true}) {
        SCOPED_TRACE(compound ? "a compound clip" : "an asset");
        EXPECT_EQ(verdict(sharedAssembly(compound), same), "");
        // Audio of the shared range placed in the asset, and for the compound also in its clip, is
        // still accepted for both moments.
        EXPECT_EQ(verdict(sharedAssembly(compound, audio, compound ? audio : ""), same), "");

        // The second moment is of another file, or of another range of it.
        EXPECT_EQ(verdict(sharedAssembly(compound), sourcesOf({a, {.path = "/media/b.mov"}})), kInvalid);
        EXPECT_EQ(verdict(sharedAssembly(compound), sourcesOf({a, {.path = "/media/a.mov", .startFrame = 48}})),
                  kInvalid);
        // The same file, written another way, is the same file.
        EXPECT_EQ(verdict(sharedAssembly(compound), sourcesOf({a, {.path = "/media/x/../a.mov"}})), "");
    }
    // Audio of the shared asset or compound clip plays one range: it cannot
    // play a second moment of another range, whichever reads it first.
    const std::vector<Moment> twoRanges = {a, {.path = "/media/a.mov", .startFrame = 48}};
    // The asset's audio plays frames 24 to 72 of the file. The second spine clip is moved to start
    // at frame 48, matching the second moment, but the shared audio still plays the first range.
    std::string shifted = sharedAssembly(false, audio);
    const size_t second = shifted.rfind(R"(start="86424/24s")");
    // 17 is the length of `start="86424/24s"`. The rfind above finds the second spine clip, the
    // last match in the text.
    shifted.replace(second, 17, R"(start="86448/24s")");
    EXPECT_EQ(verdict(shifted, sourcesOf(twoRanges)), kInvalid);
    // Unchanged, the second clip plays the first range instead of the second moment's.
    EXPECT_EQ(verdict(sharedAssembly(false), sourcesOf(twoRanges)), kInvalid);
    // With the moments reversed, and the first matching clip start moved to frame 48, the assembly
    // is refused as well.
    std::vector<Moment> reversed(twoRanges.rbegin(), twoRanges.rend());
    std::string reversedShift = sharedAssembly(false, audio);
    reversedShift.replace(reversedShift.find(R"(<asset-clip ref="a1" offset="0s" start="86424/24s")"),
                          std::strlen(R"(<asset-clip ref="a1" offset="0s" start="86424/24s")"),
                          R"(<asset-clip ref="a1" offset="0s" start="86448/24s")");
    EXPECT_EQ(verdict(reversedShift, sourcesOf(reversed)), kInvalid);
}

// The document is written as it was read but for its declaration and the
// notes: an item written short takes its note inside, an item's own notes
// make way for the one.
TEST(LumraAssemblyDocument, IsWrittenAsReadButForTheNotes) {
    std::string xml = sharedAssembly(false);
    const std::string first = R"(<asset-clip ref="a1" offset="0s" start="86424/24s" duration="48/24s" format="r1"/>)";
    // Gives the first item its own note, spacing between elements and a marker value in single
    // quotes with a raw ">". All of this must come back unchanged.
    xml.replace(xml.find(first), first.size(),
                R"(<asset-clip ref="a1" offset="0s" start="86424/24s" duration="48/24s" format="r1">)"
                R"(<note>said</note>  <marker start="86424/24s" value='"quoted" &amp; >'/></asset-clip>)");
    const std::vector<LumraAssemblySource> sources = sourcesOf({{.path = "/media/a.mov"}, {.path = "/media/a.mov"}});
    const std::string data = LumraAssemblyDocument(xml, sources, "t").data();
    // There is no document type in the input, so the root element follows the rewritten
    // declaration directly.
    EXPECT_TRUE(data.starts_with(R"(<?xml version="1.0" encoding="UTF-8" standalone="no"?>)" "\n<fcpxml")) << data;
    // The item's own note becomes the merged note and takes the provenance lines after its text.
    EXPECT_NE(data.find("format=\"r1\"><note>said\nLumra video ID: video-1"), std::string::npos) << data;
    EXPECT_NE(data.find(R"(</note>  <marker start="86424/24s" value='"quoted" &amp; >'/></asset-clip>)"),
              std::string::npos)
        << data;
    // The second item was a short, self-closing element. It gets a note child and a closing tag.
    EXPECT_NE(data.find(R"(format="r1"><note>Lumra video ID: video-2)"), std::string::npos) << data;
    EXPECT_NE(data.find(R"(Lumra video ID: video-2</note></asset-clip>)"), std::string::npos) << data;
    // The resources section is copied byte for byte.
    EXPECT_NE(data.find(xml.substr(xml.find("<resources>"), xml.find("</resources>") - xml.find("<resources>"))),
              std::string::npos);
    const pugi::xml_document out = parsed(data);
    // There is one note on each of the two spine items and none anywhere else under a spine.
    EXPECT_EQ(out.select_nodes("//spine/asset-clip/note").size(), 2u);
}

TEST(LumraAssemblyDocument, AnEditingCopyMustBeTheMediaOfItsItem) {
    const Moment original{.path = "/media/a.mov"};
    // The payload of the original moment, which the editing copy's payload refers to.
    const FCPXMLDragPayload originalPayload = payloadOf(original, 0);
    RangeExport copyExport;
    copyExport.mediaReps = R"(<media-rep kind="original-media" src="file:///copies/Lumra-1.mov"/>)";
    // The copy is a two-second file of its own. Its asset and clip start at zero.
    copyExport.assetStart = "0s";
    copyExport.assetDuration = "2s";
    copyExport.clipStart = "0s";
    // Builds the copy's payload from the copy's export, the video id, the copy's path and the
    // original's payload.
    const FCPXMLDragPayload copy(copyExport.xml(), "video-1", "/copies/Lumra-1.mov", &originalPayload);
    const std::vector<LumraAssemblySource> sources = {{itemOf(original, 0), copy}};

    const std::string xml = assemblyOf({original});
    const std::string onCopy = replaced(
        replaced(replaced(xml, R"(src="file:///media/a.mov")", R"(src="file:///copies/Lumra-1.mov")"),
                 R"(<asset id="a1" start="3600s" duration="100s")", R"(<asset id="a1" start="0s" duration="2s")"),
        R"(start="86424/24s")", R"(start="0s")");
    const LumraAssemblyDocument document(onCopy, sources, "t");
    // The copy is counted, and the written note names the original's file by its file name.
    EXPECT_EQ(document.editingCopyCount(), 1);
    EXPECT_NE(document.data().find("Original source: a.mov"), std::string::npos);
    // The assembly of the original file does not match a source whose payload is the copy, so it
    // is refused.
    EXPECT_EQ(verdict(xml, sources), kInvalid);  // the original is not the copy
}

} // namespace
} // namespace lumra
