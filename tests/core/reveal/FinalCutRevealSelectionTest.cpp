/*
 * Drives FinalCutRevealRequest::selection() through variations of a ClipDocument, fixing which
 * request documents a reveal accepts and what it builds from them. The RevealSelection fixture
 * writes a real media file in a scratch folder and points the document's media source at it. Each
 * request gets a fresh random id and a creation time a chosen age before kNow, and outcome()
 * classifies the result. An accepted document yields a Selection whose title, frame-aligned start
 * and end, frame duration, source duration and rebuilt import XML are checked. A rejection is
 * checked by kind: invalidRequest for shape, size, age and range, missingMedia for an absent file
 * in an otherwise accepted document, and a LumraError text for parser failures.
 */
#include "reveal/FinalCutRevealRequest.h"

#include "ClipDocument.h"
#include "NestedXml.h"
#include "QuotedExport.h"
#include "RangeExport.h"
#include "ScratchFolder.h"
#include "SecondReader.h"
#include "ranges/FCPXMLDragPayload.h"
#include "reveal/RevealError.h"
#include "service/LumraError.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <pugixml.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumra {
namespace {

using testing::ClipDocument;
using testing::nestedElements;
using testing::nestedLevels;
using testing::ScratchFolder;

// Fixed clock passed to selection(), so ages are exact: a request made at kNow - age is judged to
// be age seconds old.
constexpr double kNow = 800'000'000.0;
// The strings outcome() returns for the two RevealError cases these tests expect.
const std::string kInvalidRequest = "invalidRequest";
const std::string kMissingMedia = "missingMedia";

// Hex of the first six SHA-256 bytes, twelve characters, in the form of the tag that titles end
// with. The tests feed it the media URL, asset start and frame duration joined by line breaks.
std::string sha256Tag(const std::string& input) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
    // Thirteen bytes: twelve hex digits plus the terminator snprintf writes. Each call writes two
    // digits and a null, and the next call overwrites that null.
    char hex[13];
    for (int i = 0; i < 6; ++i) {
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    }
    return hex;
}

// What selection() does with a document: "ok", the RevealError case, or the
// LumraError text; anything else fails the test.
std::string outcome(const std::function<void()>& select) {
    try {
        select();
        return "ok";
    } catch (const RevealError& error) {
        switch (error.errorCase()) {
        case RevealError::Case::InvalidRequest:
            return kInvalidRequest;
        case RevealError::Case::MissingMedia:
            return kMissingMedia;
        // Any other case still returns a string that matches no expectation used here, so the test
        // fails.
        default:
            return "other RevealError";
        }
    } catch (const LumraError& error) {
        return "LumraError: " + error.errorDescription();
    } catch (const std::exception& error) {
        // Anything else is reported as a failure here, and "unexpected" also fails the caller's
        // comparison.
        ADD_FAILURE() << "unexpected error: " << error.what();
        return "unexpected";
    }
}

class RevealSelection : public ::testing::Test {
public:
    // The media file must exist for a request to pass the final media check; mediaSource is its
    // file URL, built from the scratch path.
    RevealSelection() {
        std::ofstream(media) << "media";
        document.mediaSource = "file://" + media.string();
    }

    // age moves createdAt back from kNow; a negative age puts the request in the future.
    FinalCutRevealRequest::Selection select(const ClipDocument& clip, double age = 0) const {
        return FinalCutRevealRequest(Uuid::random(), kNow - age, clip.xml()).selection(kNow);
    }
    std::string outcomeOf(const ClipDocument& clip, double age = 0) const {
        return outcome([&] { select(clip, age); });
    }
    // Overload for raw text, used where the document cannot be built from ClipDocument's fields.
    std::string outcomeOf(const std::string& xml) const {
        return outcome([&] { FinalCutRevealRequest(Uuid::random(), kNow, xml).selection(kNow); });
    }

    // Declared before media, which is built from it; members are initialized in declaration order.
    ScratchFolder folder;
    const std::filesystem::path media = folder / "clip.mov";
    ClipDocument document;
};

TEST_F(RevealSelection, BuildsTheImportDocumentTitleAndWholeFrameRange) {
    const FinalCutRevealRequest::Selection selection = select(document);

    // The tag's input is the media URL, the asset start of 3600 s and the 0.04 s frame duration,
    // one per line.
    const std::string tag = sha256Tag("file://" + media.string() + "\n3600.0\n0.04");
    EXPECT_EQ(selection.title, "Interview \xC2\xB7 Lumra " + tag);
    // The clip starts at 3601 s on an asset that starts at 3600 s, so it begins 1 s into the
    // media: frame 25 at 0.04 s a frame. The clip lasts 2 s, so it ends at frame 75.
    EXPECT_EQ(selection.start, 25 * 0.04);
    EXPECT_EQ(selection.end, 75 * 0.04);
    EXPECT_EQ(selection.frameDuration, 0.04);
    EXPECT_EQ(selection.sourceDuration, 100.0);

    // No declaration, comment or document type of any kind: the import document contains no "<!"
    // at all.
    EXPECT_EQ(selection.xml.find("<!"), std::string::npos);
    pugi::xml_document imported;
    ASSERT_TRUE(imported.load_string(selection.xml.c_str()));
    const pugi::xml_node root = imported.document_element();
    EXPECT_STREQ(root.name(), "fcpxml");
    EXPECT_STREQ(root.attribute("version").value(), "1.10");
    std::vector<std::string> children;
    for (pugi::xml_node child : root.children()) {
        children.emplace_back(child.name());
    }
    // The root holds exactly these three children, in this order.
    EXPECT_EQ(children, (std::vector<std::string>{"import-options", "resources", "library"}));
    const pugi::xml_node option = root.child("import-options").child("option");
    EXPECT_STREQ(option.attribute("key").value(), "copy assets");
    EXPECT_STREQ(option.attribute("value").value(), "0");
    EXPECT_STREQ(root.child("resources").child("asset").child("media-rep").attribute("src").value(),
                 document.mediaSource.c_str());

    const pugi::xml_node event = root.child("library").child("event");
    EXPECT_STREQ(event.attribute("name").value(), "Lumra Search");
    const pugi::xml_node clip = event.child("asset-clip");
    std::vector<std::string> attributes;
    for (pugi::xml_attribute attribute : clip.attributes()) {
        attributes.push_back(std::string(attribute.name()) + "=" + attribute.value());
    }
    // The request's own time texts, in a fixed order; the offset is dropped.
    EXPECT_EQ(attributes, (std::vector<std::string>{"ref=r2", "format=r1", "start=3601s", "duration=2s",
                                                    "audioRole=dialogue", "tcFormat=NDF", "name=" + selection.title}));
    // The clip keeps its video-ID note and nothing after it.
    EXPECT_STREQ(clip.child("note").text().get(), "Lumra video ID: video-7");
    EXPECT_FALSE(clip.child("note").next_sibling());
}

// At 1001/30000 s frames, a start of 3003/30000 s is 3 frames and a duration of 6006/30000 s is 6
// frames, so the clip ends at frame 9. The asset starts at 0 s, so nothing is subtracted.
TEST_F(RevealSelection, MatchesTheFrameGridAt2997) {
    document.frameDuration = R"( frameDuration="1001/30000s")";
    document.assetAttributes = R"( id="r2" format="r1" start="0s" duration="3600s")";
    document.clipAttributes = R"( ref="r2" format="r1" start="3003/30000s" duration="6006/30000s")";
    const FinalCutRevealRequest::Selection selection = select(document);
    const double frame = 1001.0 / 30000.0;
    EXPECT_EQ(selection.start, 3 * frame);
    EXPECT_EQ(selection.end, 9 * frame);
    EXPECT_EQ(selection.frameDuration, frame);
    // No name: the file's name; the frame duration in its shortest text.
    EXPECT_EQ(selection.title, "clip.mov \xC2\xB7 Lumra " +
                                   sha256Tag("file://" + media.string() + "\n0.0\n0.03336666666666667"));
}

TEST_F(RevealSelection, RefusesStaleAndOversizedRequests) {
    struct Case {
        double age;
        std::string expected;
    };
    // The window is under 300 s in either direction: 299 and -299.9 pass, while 300 and -300 are
    // refused.
    for (const Case& c : {Case{299, "ok"}, Case{300, kInvalidRequest}, Case{-200, "ok"}, Case{-300, kInvalidRequest},
                          Case{-299.9, "ok"}}) {
        SCOPED_TRACE(c.age);
        EXPECT_EQ(outcomeOf(document, c.age), c.expected);
    }

    // Whitespace after the root element takes the text to an exact size.
    const std::string valid = document.xml();
    // One byte under kMaximumXMLBytes passes and exactly kMaximumXMLBytes is refused, so the cap
    // is exclusive.
    EXPECT_EQ(outcomeOf(valid + std::string(FinalCutRevealRequest::kMaximumXMLBytes - 1 - valid.size(), ' ')), "ok");
    EXPECT_EQ(outcomeOf(valid + std::string(FinalCutRevealRequest::kMaximumXMLBytes - valid.size(), ' ')),
              kInvalidRequest);
}

TEST_F(RevealSelection, ScreensTheRawTextBeforeParsing) {
    struct Case {
        const char* what;
        std::string xml;
    };
    const std::string valid = document.xml();
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = valid;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Each case is refused from the raw bytes before any parsing: a broken UTF-8 sequence, markup
    // starting with "<!", or the words PUBLIC or SYSTEM even inside an ordinary attribute or text.
    const Case cases[] = {
        {"invalid UTF-8", replaced("Interview", "Inter\xC3view")},
        {"comment", replaced("<resources>", "<!-- note --><resources>")},
        {"document type", replaced("<fcpxml ", "<!DOCTYPE fcpxml>\n<fcpxml ")},
        {"CDATA", replaced("Lumra video ID", "<![CDATA[x]]>Lumra video ID")},
        {"PUBLIC in the clip name", replaced("Interview", "a PUBLIC b")},
        {"SYSTEM in the note", replaced("video-7", "video SYSTEM 7")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcomeOf(c.xml), kInvalidRequest);
    }
}

TEST_F(RevealSelection, MalformedXMLFailsWithTheParserError) {
    // An unclosed root, two roots, a repeated attribute and a control character each fail in the
    // parser and surface as a LumraError carrying the parser's message.
    for (const std::string& xml : {std::string("<fcpxml version=\"1.10\"><resources>"),
                                   std::string("<fcpxml version=\"1.10\"/><fcpxml version=\"1.10\"/>"),
                                   std::string("<fcpxml version=\"1.10\" version=\"1.10\"/>"),
                                   std::string("<fcpxml version=\"1.10\">\x01</fcpxml>")}) {
        SCOPED_TRACE(xml);
        const std::string result = outcomeOf(xml);
        EXPECT_TRUE(result.starts_with("LumraError: The Final Cut XML could not be read")) << result;
    }
    // What the parser takes but no other reader does, in a document of the
    // panel's shape.
    const auto replaced = [valid = document.xml()](const std::string& from, const std::string& to) {
        std::string text = valid;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The refused cases are a "<" inside an attribute, a bare "&", "]]>" in text, a processing
    // instruction whose target is "x=y", a non-UTF-8 encoding declaration and a misspelled
    // declaration attribute. Each one's message must go on past the colon.
    const std::string refused[] = {
        replaced("name=\"Interview\"", "name=\"Inter<view\""),
        replaced("Lumra video ID: video-7", "Lumra video ID: video-7 & 8"),
        replaced("Lumra video ID: video-7", "a]]>b"),
        replaced("<note>", "<note><?x=y?>"),
        replaced("encoding=\"UTF-8\"", "encoding=\"ISO-8859-1\""),
        replaced("<?xml version=\"1.0\"", "<?xml versmon=\"1.0\""),
    };
    for (const std::string& xml : refused) {
        SCOPED_TRACE(xml);
        const std::string result = outcomeOf(xml);
        EXPECT_TRUE(result.starts_with("LumraError: The Final Cut XML could not be read: ")) << result;
    }
}

// The note goes to Final Cut printed: its text as it stood, white space
// beside an instruction included, with no line break added to it.
TEST_F(RevealSelection, TheNoteReachesFinalCutAsItStood) {
    ClipDocument noted = document;
    // The note mixes two processing instructions, the space between them, and a line break with
    // indentation. The expected reading drops the instructions and keeps every other character.
    noted.clipChildren = "<note>Lumra video ID: video-7<?x y?> <?z?>\n  Take 3</note>";
    const std::optional<std::vector<std::string>> before = testing::secondReading(noted.xml());
    const std::optional<std::vector<std::string>> after = testing::secondReading(select(noted).xml);
    ASSERT_TRUE(before);
    ASSERT_TRUE(after);
    // The note is the last element of either.
    EXPECT_EQ(after->back(), "Lumra video ID: video-7 \n  Take 3");
    EXPECT_EQ(after->back(), before->back());
}

// The resources reach Final Cut unchanged: as the request wrote them, its
// white space, quotes and references included, and no longer than written.
TEST_F(RevealSelection, TheResourcesReachFinalCutAsWritten) {
    ClipDocument written = document;
    written.assetChildren =
        "<metadata>\n  <md key='com.example.take' value=\"&quot;A&quot; &amp; B\"/>\n  <md key=\"k\">\n"
        "    <array><string>one</string> <string>two</string></array>\n  </md>\n</metadata>";
    const std::string xml = written.xml();
    const size_t start = xml.find("<resources>");
    // The substring from "<resources>" through the 12 bytes of "</resources>". Finding it verbatim
    // in the output shows the block was copied as written, not printed again.
    const std::string resources = xml.substr(start, xml.find("</resources>") + 12 - start);
    const FinalCutRevealRequest::Selection selection = select(written);
    EXPECT_NE(selection.xml.find(resources), std::string::npos) << selection.xml;
    EXPECT_TRUE(testing::secondReading(selection.xml));
}

TEST_F(RevealSelection, NamesXmlForbidsAreParserErrors) {
    // One element name and one attribute name, each containing a multi-byte character that the
    // test expects to be rejected as a name character.
    for (const std::string& children : {std::string("<note\xC2\x85>x</note\xC2\x85>"),
                                        std::string("<note a\xE2\x80\xA8=\"1\">Lumra video ID: video-7</note>")}) {
        SCOPED_TRACE(children);
        ClipDocument clip = document;
        clip.clipChildren = children;
        const std::string result = outcomeOf(clip);
        EXPECT_TRUE(result.starts_with("LumraError: The Final Cut XML could not be read: a name not allowed in XML"))
            << result;
    }
}

TEST_F(RevealSelection, ReferencesToCharactersXmlForbidsAreParserErrors) {
    // References to a control character, to zero, to a lone surrogate and to FFFF; each must give
    // this exact message.
    const std::string notes[] = {"<note>&#x1;</note>", "<note>a&#0;b</note>", "<note>&#xD800;</note>",
                                 "<note>&#xFFFF;</note>"};
    for (const std::string& note : notes) {
        SCOPED_TRACE(note);
        ClipDocument clip = document;
        clip.clipChildren = note;
        EXPECT_EQ(outcomeOf(clip), "LumraError: The Final Cut XML could not be read: a character reference to a "
                                   "character not allowed in XML.");
    }
}

// Printing each level indented would make the import document grow with the
// square of its depth; its depth is bounded and it is printed one element a
// line.
TEST_F(RevealSelection, NestingIsBoundedAndPrintedWithoutIndentation) {
    // The note is two steps below the root: its children reach 256.
    ClipDocument deepest = document;
    deepest.clipChildren = "<note>" + nestedElements(254) + "</note>";
    const FinalCutRevealRequest::Selection selection = select(deepest);
    EXPECT_LT(selection.xml.size(), deepest.xml().size() + 2048);
    pugi::xml_document imported;
    ASSERT_TRUE(imported.load_string(selection.xml.c_str()));
    // The rebuilt document keeps all 254 levels of the g chain under the note.
    EXPECT_EQ(nestedLevels(imported.select_node("//asset-clip/note/g").node()), 254);

    // One level past the accepted depth, and a depth far beyond it, are both refused as
    // invalidRequest.
    for (const int depth : {255, 16'000}) {
        SCOPED_TRACE(depth);
        ClipDocument tooDeep = document;
        tooDeep.clipChildren = "<note>" + nestedElements(depth) + "</note>";
        EXPECT_EQ(outcomeOf(tooDeep), kInvalidRequest);
    }
}

TEST_F(RevealSelection, AcceptsOnlyTheClipDocumentsShape) {
    struct Case {
        const char* what;
        std::function<void(ClipDocument&)> change;
        std::string expected;
    };
    // Each case changes one part of the document. Only metadata in the asset, a lower-case
    // localhost host and a clip format with another id but the same frame duration remain
    // acceptable.
    const Case cases[] = {
        {"version 1.11", [](ClipDocument& d) { d.version = "1.11"; }, kInvalidRequest},
        {"a second clip", [](ClipDocument& d) { d.rootExtra = R"(<asset-clip ref="r2" format="r1" start="3601s" duration="1s"/>)"; }, kInvalidRequest},
        {"clip only in a library",
         [](ClipDocument& d) {
             d.clipElement = R"(<library><event name="E"><asset-clip ref="r2" format="r1" start="3601s" duration="1s"/></event></library>)";
         },
         kInvalidRequest},
        {"an effect in the resources", [](ClipDocument& d) { d.resourcesExtra = R"(<effect id="r9" name="Blur"/>)"; }, kInvalidRequest},
        {"a media element in the resources", [](ClipDocument& d) { d.resourcesExtra = R"(<media id="r9"/>)"; }, kInvalidRequest},
        {"text in the resources", [](ClipDocument& d) { d.resourcesExtra = "loose text"; }, kInvalidRequest},
        {"a processing instruction in the resources", [](ClipDocument& d) { d.resourcesExtra = "<?note x?>"; }, kInvalidRequest},
        {"a second asset", [](ClipDocument& d) { d.resourcesExtra = R"(<asset id="r3"><media-rep kind="original-media" src="file:///x"/></asset>)"; }, kInvalidRequest},
        {"a keyword in the asset", [](ClipDocument& d) { d.assetChildren = R"(<keyword value="k"/>)"; }, kInvalidRequest},
        {"metadata in the asset", [](ClipDocument& d) { d.assetChildren = "<metadata/>"; }, "ok"},
        {"a second media-rep", [](ClipDocument& d) { d.assetChildren = R"(<media-rep kind="original-media" src="file:///x"/>)"; }, kInvalidRequest},
        {"a child in a format", [](ClipDocument& d) { d.formatChildren = "<x/>"; }, kInvalidRequest},
        {"proxy media", [](ClipDocument& d) { d.mediaKind = "proxy-media"; }, kInvalidRequest},
        {"another ref", [](ClipDocument& d) { d.clipAttributes = R"( ref="r7" format="r1" start="3601s" duration="2s")"; }, kInvalidRequest},
        {"ref missing, id present", [](ClipDocument& d) { d.clipAttributes = R"( format="r1" start="3601s" duration="2s")"; }, kInvalidRequest},
        // Two missing values are no match.
        {"ref and id both missing",
         [](ClipDocument& d) {
             d.clipAttributes = R"( format="r1" start="3601s" duration="2s")";
             d.assetAttributes = R"( format="r1" start="3600s" duration="100s")";
         },
         kInvalidRequest},
        {"a web URL", [](ClipDocument& d) { d.mediaSource = "https://example.com/clip.mov"; }, kInvalidRequest},
        {"another host", [](ClipDocument& d) { d.mediaSource = "file://server" + d.mediaSource.substr(7); }, kInvalidRequest},
        {"localhost", [](ClipDocument& d) { d.mediaSource = "file://localhost" + d.mediaSource.substr(7); }, "ok"},
        {"no source", [](ClipDocument& d) { d.mediaSource.clear(); }, kInvalidRequest},
        {"no format with the asset's id", [](ClipDocument& d) { d.formatId = R"( id="r5")"; }, kInvalidRequest},
        {"an asset without format", [](ClipDocument& d) { d.assetAttributes = R"( id="r2" start="3600s" duration="100s")"; }, kInvalidRequest},
        // The panel checked the range on the clip's frames: they must be the
        // asset's.
        {"a clip without format", [](ClipDocument& d) { d.clipAttributes = R"( ref="r2" start="3601s" duration="2s")"; }, kInvalidRequest},
        {"a clip of another rate",
         [](ClipDocument& d) {
             // A 1/24 s format on the clip leaves the asset's frame grid and is refused. In the
             // next case, 2/50 s equals the asset's 0.04 s and passes.
             d.resourcesExtra = R"(<format id="r3" frameDuration="1/24s"/>)";
             d.clipAttributes = R"( ref="r2" format="r3" start="3601s" duration="2s")";
         },
         kInvalidRequest},
        {"a clip of another format of the same rate",
         [](ClipDocument& d) {
             d.resourcesExtra = R"(<format id="r3" frameDuration="2/50s"/>)";
             d.clipAttributes = R"( ref="r2" format="r3" start="3601s" duration="2s")";
         },
         "ok"},
        {"an upper-case LOCALHOST", [](ClipDocument& d) { d.mediaSource = "file://LOCALHOST" + d.mediaSource.substr(7); }, kInvalidRequest},
        {"no frame duration", [](ClipDocument& d) { d.frameDuration.clear(); }, "LumraError: Invalid Final Cut clock."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClipDocument changed = document;
        c.change(changed);
        EXPECT_EQ(outcomeOf(changed), c.expected);
    }
}

TEST_F(RevealSelection, RefusesMissingParts) {
    const std::string valid = document.xml();
    // Cuts the text from the first "from" through the first "to" after it, both included.
    const auto without = [&](const std::string& from, const std::string& to) {
        const size_t start = valid.find(from);
        const size_t end = valid.find(to, start) + to.size();
        return valid.substr(0, start) + valid.substr(end);
    };
    struct Case {
        const char* what;
        std::string xml;
    };
    // Each document is well-formed but lacks a required part or has another root element, and each
    // is refused as invalidRequest.
    const Case cases[] = {
        {"no resources", without("<resources>", "</resources>")},
        {"an asset without children", without("<media-rep", "/>")},
        {"no clip", without("<asset-clip", "</asset-clip>")},
        {"another root", "<library version=\"1.10\"/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcomeOf(c.xml), kInvalidRequest);
    }
}

TEST_F(RevealSelection, BoundsTimesAndWholeFrames) {
    struct Case {
        const char* what;
        std::string frameDuration;
        std::string clipStart;
        std::string clipDuration;
        std::string expected;
        double start = 0;
    };
    // Frame durations from 1/240 s to 1 s pass; 1/250 s and 2 s are refused. At 1/25 s a frame is
    // 0.04 s, so 3601.00002 s is 0.0005 frame past frame 25 and passes, while 3601.00008 s is
    // 0.002 frame off and is refused. A start 0.0000005 s before the asset passes as 0, but one
    // 0.000002 s before is refused.
    const Case cases[] = {
        {"1/240 s frames", "1/240s", "3601s", "2s", "ok", 1.0},
        {"1 s frames", "1s", "3601s", "2s", "ok", 1.0},
        {"1/250 s frames", "1/250s", "3601s", "2s", kInvalidRequest},
        {"2 s frames", "2s", "3602s", "2s", kInvalidRequest},
        {"a hair before the media", "1/25s", "35999999995/10000000s", "2s", "ok", 0.0},
        {"before the media", "1/25s", "3599.999998s", "2s", kInvalidRequest},
        {"0.0005 frame off the grid", "1/25s", "3601.00002s", "2s", "ok", 1.0},
        {"0.002 frame off the grid", "1/25s", "3601.00008s", "2s", kInvalidRequest},
        {"a duration 0.002 frame off", "1/25s", "3601s", "2.00008s", kInvalidRequest},
        {"past the media's end", "1/25s", "3699s", "1.04s", kInvalidRequest},
        {"up to the media's end", "1/25s", "3699s", "1s", "ok", 99.0},
        {"an empty clip", "1/25s", "3601s", "0s", kInvalidRequest},
        // Longer than nothing, but a whole number of frames only as none.
        {"a clip of 1/100000 s", "1/24s", "3601s", "1/100000s", kInvalidRequest},
        {"one frame", "1/24s", "3601s", "1/24s", "ok", 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClipDocument changed = document;
        changed.frameDuration = R"( frameDuration=")" + c.frameDuration + R"(")";
        changed.clipAttributes = R"( ref="r2" format="r1" start=")" + c.clipStart + R"(" duration=")" +
                                 c.clipDuration + R"(")";
        EXPECT_EQ(outcomeOf(changed), c.expected);
        // Only passing cases check the start, to within 1e-12 s of the expected seconds from the
        // asset's start.
        if (c.expected == "ok") {
            EXPECT_NEAR(select(changed).start, c.start, 1e-12);
        }
    }
}

TEST_F(RevealSelection, RequiresTheMediaAfterEveryOtherCheck) {
    // With the file gone, a valid request reports missingMedia but a wrong version still reports
    // invalidRequest, so the shape is checked before the media.
    std::filesystem::remove(media);
    EXPECT_EQ(outcomeOf(document), kMissingMedia);
    ClipDocument misshapen = document;
    misshapen.version = "1.9";
    EXPECT_EQ(outcomeOf(misshapen), kInvalidRequest);

    // A link counts when its target exists.
    std::filesystem::create_symlink(folder / "elsewhere.mov", media);
    // The link exists but its target does not yet, so this is still missingMedia; once the target
    // is written the request passes.
    EXPECT_EQ(outcomeOf(document), kMissingMedia);
    std::ofstream(folder / "elsewhere.mov") << "media";
    EXPECT_EQ(outcomeOf(document), "ok");

    // A folder exists, but is no media: the root, or a link to a folder.
    for (const std::string& source : {std::string("file:/"), "file://" + (folder / "folder.mov").string()}) {
        SCOPED_TRACE(source);
        // The second pass creates the folder again, and create_directory just returns false when
        // it already exists. Each pass removes its link at the end.
        std::filesystem::create_directory(folder / "folder");
        std::filesystem::create_directory_symlink(folder / "folder", folder / "folder.mov");
        ClipDocument onFolder = document;
        onFolder.mediaSource = source;
        EXPECT_EQ(outcomeOf(onFolder), kInvalidRequest);
        std::filesystem::remove(folder / "folder.mov");
    }
}

TEST_F(RevealSelection, TitlesAreShortAndStablePerSource) {
    // The last 12 characters of the title are the tag; both calls give equal titles, so one
    // title's length fits the other.
    const std::string tag = select(document).title.substr(select(document).title.size() - 12);

    struct Case {
        const char* what;
        std::string nameAttribute;
        std::string expectedName;
    };
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    // An empty name attribute stays empty, whereas a missing one falls back to the file's name. A
    // 200-character name keeps 180. The family emoji counts as one character, so 179 letters plus
    // it make 180 and "xyz" is cut. Entities are read before the title is made.
    const Case cases[] = {
        {"an empty name", R"( name="")", ""},
        {"200 characters", " name=\"" + std::string(200, 'a') + "\"", std::string(180, 'a')},
        {"an emoji of several code points", " name=\"" + std::string(179, 'b') + family + "xyz\"",
         std::string(179, 'b') + family},
        {"an escaped name", R"( name="Tom &amp; Jerry")", "Tom & Jerry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClipDocument named = document;
        // Another range of the same source keeps the tag.
        named.clipAttributes = R"( ref="r2" format="r1" start="3610s" duration="5s")" + c.nameAttribute;
        EXPECT_EQ(select(named).title, c.expectedName + " \xC2\xB7 Lumra " + tag);
    }

    // The same file written another way is the same source; another asset
    // start is another.
    ClipDocument spelled = document;
    // "localhost", "." and "sub/.." spell the same path. The sub folder is created first, since
    // "sub/.." names the same file only when sub exists.
    spelled.mediaSource = "file://localhost" + folder.path().string() + "/./sub/../clip.mov";
    std::filesystem::create_directory(folder / "sub");
    EXPECT_EQ(select(spelled).title, select(document).title);
    ClipDocument shifted = document;
    // Moving the asset start to 3500 s changes the tag's input, so the title changes too.
    shifted.assetAttributes = R"( id="r2" format="r1" start="3500s" duration="200s")";
    EXPECT_NE(select(shifted).title, select(document).title);
}

// A name keeps its first 180 user-perceived characters, however many bytes
// each takes, and is cut only between characters: what the viewer looks for
// in Final Cut's browser and what the imported clip is named. Only a name of
// characters longer than stream-safe text allows is cut before 180, at the
// last character that ends within the byte cap, so that a letter with
// millions of marks gives a short title.
TEST_F(RevealSelection, TitlesKeep180CharactersWhateverTheyWeigh) {
    const std::string tag = select(document).title.substr(select(document).title.size() - 12);
    const auto times = [](const std::string& text, size_t count) {
        std::string all;
        all.reserve(text.size() * count);
        for (size_t i = 0; i < count; ++i) {
            all += text;
        }
        return all;
    };
    // Encodes one code point as UTF-8, choosing the length by its range: one byte below 0x80, two
    // below 0x800, three below 0x10000, else four.
    const auto utf8 = [](char32_t c) {
        std::string bytes;
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else if (c < 0x800) {
            bytes += static_cast<char>(0xC0 | (c >> 6));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes += static_cast<char>(0xE0 | (c >> 12));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (c >> 18));
            bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        }
        return bytes;
    };
    // Syllables written as their jamo, as macOS writes file names: nine
    // bytes each, the 162nd of them "국".
    const auto hangul = [&](size_t count) {
        std::string name;
        for (size_t i = 0; i < count; ++i) {
            // The lead, vowel and final jamo step by i modulo 19, 21 and 27, so neighbouring
            // syllables differ; index 161 is fixed instead.
            name += i == 161 ? utf8(0x1100) + utf8(0x116E) + utf8(0x11A8)
                             : utf8(0x1100 + i % 19) + utf8(0x1161 + i % 21) + utf8(0x11A8 + i % 27);
        }
        return name;
    };
    // Four four-byte code points joined by three three-byte ones: 25 bytes that the test counts as
    // one character.
    const std::string family = utf8(0x1F468) + utf8(0x200D) + utf8(0x1F469) + utf8(0x200D) + utf8(0x1F467) +
                               utf8(0x200D) + utf8(0x1F466);
    // Two four-byte code points that the test counts as one character.
    const std::string flag = utf8(0x1F1F0) + utf8(0x1F1F7);
    const std::string acute = utf8(0x301);
    const std::string tremolo = utf8(0x1D167);  // a combining mark of four bytes
    // The longest character stream-safe text holds: a starter and 30 marks,
    // each of four bytes; 180 of them fill the byte cap exactly.
    const std::string heaviest = utf8(0x10000) + times(tremolo, 30);
    // Longer than that rule allows: 241 bytes, of which 92 fit the cap.
    const std::string overweight = "e" + times(tremolo, 60);
    // One letter and three million two-byte marks make 6,000,001 bytes in a single character, far
    // over the cap. None of it is kept, and in the next case only the text before it.
    const std::string manyMarks = "e" + times(acute, 3'000'000);
    struct Case {
        const char* what;
        std::string name;
        std::string kept;
    };
    // hangul(199) keeps hangul(180) because each three-jamo syllable is one character.
    const Case cases[] = {
        {"exactly 180 characters", std::string(180, 'a'), std::string(180, 'a')},
        {"180 characters of two bytes", times("\xC3\xA9", 180), times("\xC3\xA9", 180)},
        {"199 decomposed Hangul syllables", hangul(199), hangul(180)},
        {"200 family emoji", times(family, 200), times(family, 180)},
        {"200 flags", times(flag, 200), times(flag, 180)},
        {"181 of the heaviest stream-safe characters", times(heaviest, 181), times(heaviest, 180)},
        {"characters heavier than stream-safe text", times(overweight, 100), times(overweight, 92)},
        {"a letter with millions of marks", manyMarks, ""},
        {"a word, then a letter with millions of marks", "Interview " + manyMarks, "Interview "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClipDocument named = document;
        named.clipAttributes = R"( ref="r2" format="r1" start="3610s" duration="5s" name=")" + c.name + "\"";
        const FinalCutRevealRequest::Selection selection = select(named);
        EXPECT_EQ(selection.title, c.kept + " \xC2\xB7 Lumra " + tag);
        pugi::xml_document imported;
        // The name attribute written into the import document must equal the title, cut the same
        // way.
        ASSERT_TRUE(imported.load_buffer(selection.xml.data(), selection.xml.size()));
        EXPECT_EQ(imported.document_element().child("library").child("event").child("asset-clip").attribute("name").value(),
                  selection.title);
    }
}

TEST_F(RevealSelection, TakesThePanelsClipPayload) {
    standin::RangeExport exported;
    // A media-rep pointing at the fixture's file, so the payload's document passes the media
    // check.
    exported.mediaReps = R"(<media-rep kind="original-media" src="file://)" + media.string() + R"("/>)";
    // The viewer finds the frame duration through the asset's format, which
    // the payload names when the export does not.
    ASSERT_FALSE(exported.assetFormat);
    const FCPXMLDragPayload payload(exported.xml(), "video-7", media.string(), nullptr);
    // A request built from a payload takes the payload's data as its xml, the current time and a
    // new random id, as the next three checks show.
    const FinalCutRevealRequest request(payload);
    EXPECT_EQ(request.xml(), payload.data());
    EXPECT_LT(std::abs(request.createdAt() - FinalCutRevealRequest::currentTime()), 5.0);
    EXPECT_NE(request.id(), FinalCutRevealRequest(payload).id());

    const FinalCutRevealRequest::Selection selection = request.selection();
    // The export's range starts one second in at 1/24 s frames: frame 24 to frame 72.
    EXPECT_EQ(selection.start, 24 * (1.0 / 24));
    EXPECT_EQ(selection.end, 72 * (1.0 / 24));
    EXPECT_TRUE(selection.title.starts_with("interview \xC2\xB7 Lumra "));
}

// The panel's payload of the largest export it reads, and of one whose
// quotes and ">" once came to more than the reveal took, both reveal; the
// import document stays within 1.5 times the request's document and 2 KiB.
TEST_F(RevealSelection, TakesThePanelsLargestPayloads) {
    // 1,572,864 bytes is 1.5 MiB; the second size is the payload's own export limit. Each reveal's
    // XML may exceed the payload's data by at most half its size plus 2048 bytes.
    for (const size_t bytes : {size_t(1'572'864), FCPXMLDragPayload::kMaximumExportBytes}) {
        SCOPED_TRACE(bytes);
        const std::string xml = testing::quotedExport(bytes, "file://" + media.string());
        const FCPXMLDragPayload payload(xml, "video-7", media.string(), nullptr);
        const FinalCutRevealRequest::Selection selection = FinalCutRevealRequest(payload).selection();
        EXPECT_EQ(selection.start, 24 * (1.0 / 24));
        EXPECT_LE(selection.xml.size(), payload.data().size() + payload.data().size() / 2 + 2048);
    }
    // The payload's data limit sits below the request's XML limit, so payload data at its limit
    // still fits a request.
    EXPECT_LT(FCPXMLDragPayload::kMaximumDataBytes, FinalCutRevealRequest::kMaximumXMLBytes);

    // Quotes in the asset's metadata and ">" in the clip's note are written
    // as they are.
    ClipDocument quoted = document;
    // 4000 quotes inside a single-quoted attribute and 4000 ">" in text. Written as &quot;, the
    // quotes alone would add 20,000 bytes, beyond the half-size allowance for a document of this
    // size.
    quoted.assetChildren = "<metadata><md value='" + std::string(4'000, '"') + "'/></metadata>";
    quoted.clipChildren = "<note>" + std::string(4'000, '>') + "</note>";
    EXPECT_LE(select(quoted).xml.size(), quoted.xml().size() + quoted.xml().size() / 2 + 2048);
}

} // namespace
} // namespace lumra
