/*
 * Checks how FCPXMLCutContext turns an exported project document into a snapshot. A snapshot holds
 * a project name, a capture time, and the ordered uses of media files, each with a URL shared per
 * asset, a source range in seconds and, for editing copies, an origin read from notes. It also
 * counts the visible elements it could not map. Documents come from two templates: Project, whose
 * sequence starts at 0 s, and FinalCutProject, laid out as exported with a start timecode; their
 * fields are pasted in raw, so each case edits one piece. A refusal throws a LumraError whose
 * description errorOf returns, and the cases pin exact limits, time mapping through offsets,
 * starts, compounds, connected clips and conform rates, and the text of cutKey.
 */
#include "documents/FCPXMLCutContext.h"

#include "DocumentTestSupport.h"
#include "service/LumraSearchResult.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace lumra {
namespace {

using testing::errorOf;
using testing::replaced;

// The whole-document refusal: bad structure, forbidden declarations and every size or count limit
// all give this text.
const std::string kInvalid = "Drop one Final Cut project, or open its exported FCPXML.";
// Given only for a time value that cannot be parsed, such as a number without the s unit or a zero
// denominator.
const std::string kInvalidClock = "Invalid Final Cut clock.";

// Two sources: a.mov (100 s, its time line starting at 0) and b.mov (60 s,
// starting at 3600 s).
const std::string kAssets = R"(
        <format id="r1" frameDuration="1/25s" width="1920" height="1080"/>
        <asset id="a1" name="a" start="0s" duration="100s" hasVideo="1">
            <media-rep kind="original-media" src="file:///media/a.mov"/>
        </asset>
        <asset id="a2" name="b" start="3600s" duration="60s" hasVideo="1" hasAudio="1">
            <media-rep kind="original-media" src="file:///media/b.mov"/>
        </asset>)";

// Each field is pasted into the document as it stands: name holds the whole attribute with its
// leading space so a case can drop it, and resources is appended after kAssets so r1, a1 and a2
// stay available to every case.
struct Project {
    std::string version = "1.10";
    std::string name = R"( name="Rough cut")";
    std::string resources;
    std::string spine;
    std::string duration = "100s";

    // The sequence uses format r1 and tcStart 0s, so spine offsets here are plain seconds from the
    // project's start.
    std::string xml() const {
        return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version=")" +
               version + R"(">
    <resources>)" + kAssets + resources + R"(
    </resources>
    <library>
        <event name="Edit">
            <project)" + name + R"(>
                <sequence format="r1" duration=")" + duration + R"(" tcStart="0s">
                    <spine>
                        )" + spine + R"(
                    </spine>
                </sequence>
            </project>
        </event>
    </library>
</fcpxml>
)";
    }
};

// Parses with the default capture time; a refusal propagates as the LumraError that errorOf reads.
FCPXMLCutContext read(const Project& project) {
    return FCPXMLCutContext(project.xml());
}

// Same markup as testing::assetClip; children go inside the element, which is how connected clips
// and notes are nested.
std::string clip(const std::string& ref, const std::string& offset, const std::string& start,
                 const std::string& duration, const std::string& children = "") {
    return R"(<asset-clip ref=")" + ref + R"(" offset=")" + offset + R"(" start=")" + start + R"(" duration=")" +
           duration + "\">" + children + "</asset-clip>";
}

// Compares uses in order: each URL's path exactly and both range bounds within 1e-9 s. Asserting
// the count first stops the loop from indexing past a short list.
void expectUses(const FCPXMLCutContext& context,
                const std::vector<std::tuple<std::string, double, double>>& expected) {
    ASSERT_EQ(context.uses().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(context.uses()[i].url->path(), std::get<0>(expected[i]));
        EXPECT_NEAR(context.uses()[i].range.lower, std::get<1>(expected[i]), 1e-9);
        EXPECT_NEAR(context.uses()[i].range.upperExclusive, std::get<2>(expected[i]), 1e-9);
    }
}

// The gap and the title add neither a use nor an unverified count. Ranges are in media seconds
// from the asset's own start: a2's time line begins at 3600 s, so start 3610 s for 3 s gives
// 10..13.
TEST(FCPXMLCutContextRead, ClipsOfTheStorylineInOrder) {
    Project project;
    project.spine = clip("a1", "0s", "10s", "5s") + R"(<gap offset="5s" duration="2s"/>)" +
                    clip("a2", "7s", "3610s", "3s") + R"(<title offset="10s" duration="2s" name="End"/>)";
    // A fixed capture time shows that the constructor keeps the time point it is given; a plain
    // media file has no origin.
    const auto capturedAt = FCPXMLCutContext::Clock::time_point(std::chrono::seconds(1'700'000'000));
    const FCPXMLCutContext context(project.xml(), capturedAt);
    EXPECT_EQ(context.name(), "Rough cut");
    EXPECT_EQ(context.capturedAt(), capturedAt);
    EXPECT_EQ(context.unverifiedCount(), 0);
    expectUses(context, {{"/media/a.mov", 10, 15}, {"/media/b.mov", 10, 13}});
    EXPECT_FALSE(context.uses()[0].origin);
}

// 1.8 through 1.13 pass; 1.7, 1.14, 2.0, the leading-zero 1.08, the short 1.1, an empty version
// and a missing attribute all fail with kInvalid.
TEST(FCPXMLCutContextRead, SupportedVersions) {
    const struct {
        const char* version;
        bool accepted;
    } cases[] = {
        {"1.8", true}, {"1.9", true}, {"1.10", true}, {"1.11", true}, {"1.12", true}, {"1.13", true},
        {"1.7", false}, {"1.14", false}, {"1.08", false}, {"1.1", false}, {"2.0", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        Project project;
        project.version = c.version;
        if (c.accepted) {
            EXPECT_NO_THROW(read(project));
        } else {
            EXPECT_EQ(errorOf([&] { read(project); }), kInvalid);
        }
    }
    const std::string withoutVersion = replaced(Project().xml(), R"(<fcpxml version="1.10">)", "<fcpxml>");
    EXPECT_EQ(errorOf([&] { FCPXMLCutContext context(withoutVersion); }), kInvalid);
}

// Each case changes one spot of a valid document. ENTITY, SYSTEM and PUBLIC refuse it even inside
// a comment or an attribute value, and so does an internal DOCTYPE subset, even an empty one. Only
// the two unreadable times give kInvalidClock.
TEST(FCPXMLCutContextRead, DocumentsRefusedAsAWhole) {
    const std::string good = Project().xml();
    Project twoSequences;
    // Closes the first spine and sequence and opens a second sequence in the same project; the
    // template's own close tags then end that second one.
    twoSequences.spine = R"(</spine></sequence><sequence duration="5s"><spine>)";
    struct Case {
        const char* name;
        std::string document;
        std::string expected = kInvalid;
    };
    const Case cases[] = {
        {"an entity declaration", replaced(good, "<resources>", "<!-- <!ENTITY x 'y'> --><resources>")},
        {"an external identifier in a comment", replaced(good, "<resources>", "<!-- see SYSTEM here --><resources>")},
        {"a public identifier in text", replaced(good, R"(name="Edit")", R"(name="a PUBLIC name")")},
        {"bytes that are not UTF-8", replaced(good, "Rough cut", "Rough \xFF")},
        {"malformed XML", replaced(good, "</library>", "</libary>")},
        {"a < in a value", replaced(good, "Rough cut", "Rough < cut")},
        {"a bare &", replaced(good, "Rough cut", "Rough & cut")},
        {"a declaration of another encoding", replaced(good, "UTF-8", "ISO-8859-1")},
        {"a malformed declaration", replaced(good, "<?xml version", "<?xml Version")},
        {"empty data", ""},
        {"another root", replaced(replaced(good, "<fcpxml ", "<xml "), "</fcpxml>", "</xml>")},
        {"an internal subset", replaced(good, "<!DOCTYPE fcpxml>", "<!DOCTYPE fcpxml [ ]>")},
        {"no resources", replaced(replaced(good, "<resources>", "<assets>"), "</resources>", "</assets>")},
        {"a resource without id", replaced(good, R"(<format id="r1")", "<format")},
        {"two resources with one id", replaced(good, R"(<asset id="a2")", R"(<asset id="a1")")},
        {"no project", replaced(replaced(good, "<project", "<folder"), "</project>", "</folder>")},
        {"two projects", replaced(good, "</library>",
                                  R"(<event name="More"><project name="Other"><sequence duration="1s"><spine/></sequence></project></event></library>)")},
        {"a project beside the library",
         replaced(good, "</library>", R"(</library><project name="Loose"><sequence duration="1s"><spine/></sequence></project>)")},
        {"two sequences", twoSequences.xml()},
        {"no spine", replaced(replaced(good, "<spine>", "<lane>"), "</spine>", "</lane>")},
        {"no sequence duration", replaced(good, R"( duration="100s" tcStart)", " tcStart")},
        {"a negative sequence duration", replaced(good, R"(duration="100s" tcStart)", R"(duration="-1s" tcStart)")},
        {"an unreadable sequence duration", replaced(good, R"(duration="100s" tcStart)", R"(duration="100" tcStart)"),
         kInvalidClock},
        {"an unreadable start timecode", replaced(good, R"(tcStart="0s")", R"(tcStart="3600")"), kInvalidClock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { FCPXMLCutContext context(c.document); }), c.expected);
    }
}

// These elements fail the whole read rather than being counted: a title with no duration, a
// zero-length gap, a negative clip, or an asset with no duration. A time is parsed even where
// nothing would be shown, in a nested clip or on a clip placed past the sequence's end.
TEST(FCPXMLCutContextRead, StoryElementsThatRefuseTheDocument) {
    struct Case {
        const char* name;
        std::string spine;
        std::string expected = kInvalid;
        std::string resources = "";
    };
    const Case cases[] = {
        {"a title without duration", R"(<title offset="0s" name="Lower third"/>)"},
        {"a gap of zero duration", R"(<gap offset="0s" duration="0s"/>)"},
        {"a clip of negative duration", clip("a1", "0s", "0s", "-1s")},
        {"an asset without duration", clip("a3", "0s", "0s", "5s"), kInvalid,
         R"(<asset id="a3" start="0s" src="file:///media/c.mov"/>)"},
        {"an unreadable offset deep inside", clip("a1", "0s", "0s", "5s", clip("a2", "1/0s", "3600s", "1s")),
         kInvalidClock},
        {"an unreadable offset on a hidden clip", clip("a1", "200", "0s", "5s"), kInvalidClock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project project;
        project.spine = c.spine;
        project.resources = c.resources;
        EXPECT_EQ(errorOf([&] { read(project); }), c.expected);
    }
}

// Uses the same padding as the coordinator test: exactly 8,388,608 bytes is read, and one space
// inserted before the closing tag makes 8,388,609, which is refused.
TEST(FCPXMLCutContextRead, SizeLimitIsExact) {
    std::string document = Project().xml();
    const std::string tail = "</fcpxml>\n";
    document.resize(document.size() - tail.size());
    document += "<!--" + std::string(8'388'608 - document.size() - tail.size() - 7, 'x') + "-->" + tail;
    ASSERT_EQ(document.size(), 8'388'608u);
    EXPECT_NO_THROW(FCPXMLCutContext context(document));
    document.insert(document.size() - tail.size(), " ");
    EXPECT_EQ(errorOf([&] { FCPXMLCutContext context(document); }), kInvalid);
}

// A compact project (no white space) whose tree has exactly `nodes` nodes:
// the five of the project's skeleton, elements holding text (two nodes each)
// and comments.
std::string projectOfNodes(size_t nodes) {
    // Starts from the skeleton's five nodes; each <x>t</x> adds two, an element and its text, and
    // an odd remainder gets one comment node. For 8 nodes: 5, then 7 after one pair, then 8 after
    // one comment.
    std::string fill;
    size_t count = 5;
    while (count + 2 <= nodes) {
        fill += "<x>t</x>";
        count += 2;
    }
    while (count < nodes) {
        fill += "<!--c-->";
        ++count;
    }
    return R"(<fcpxml version="1.10"><resources/><project name="P"><sequence duration="0s"><spine/></sequence></project>)" +
           fill + "</fcpxml>";
}

// Nests depth x elements after the project, with optional text at the innermost level.
std::string projectOfDepth(int depth, const std::string& innermost = "") {
    std::string open;
    std::string close;
    for (int level = 1; level <= depth; ++level) {
        open += "<x>";
        close += "</x>";
    }
    return R"(<fcpxml version="1.10"><resources/><project name="P"><sequence duration="0s"><spine/></sequence></project>)" +
           open + innermost + close + "</fcpxml>";
}

// 60,000 nodes read and 60,001 fail; 47 nested x elements read and 48 fail. With text innermost,
// the bound falls one element earlier, at 46 and 47.
TEST(FCPXMLCutContextRead, TreeLimitsAreExact) {
    EXPECT_NO_THROW(FCPXMLCutContext context(projectOfNodes(60'000)));
    EXPECT_EQ(errorOf([] { FCPXMLCutContext context(projectOfNodes(60'001)); }), kInvalid);
    EXPECT_NO_THROW(FCPXMLCutContext context(projectOfDepth(47)));
    EXPECT_EQ(errorOf([] { FCPXMLCutContext context(projectOfDepth(48)); }), kInvalid);
    // Text is a node too, one level below its element.
    EXPECT_NO_THROW(FCPXMLCutContext context(projectOfDepth(46, "t")));
    EXPECT_EQ(errorOf([] { FCPXMLCutContext context(projectOfDepth(47, "t")); }), kInvalid);
}

std::string repeated(const std::string& text, size_t count) {
    std::string result;
    for (size_t i = 0; i < count; ++i) {
        result += text;
    }
    return result;
}

// 20,000 gaps in the main storyline are walked; one more fails the read.
TEST(FCPXMLCutContextRead, AtMostTwentyThousandStoryElementsAreWalked) {
    Project project;
    project.spine = repeated(R"(<gap offset="0s" duration="1s"/>)", 20'000);
    EXPECT_NO_THROW(read(project));
    project.spine += R"(<gap offset="0s" duration="1s"/>)";
    EXPECT_EQ(errorOf([&] { read(project); }), kInvalid);

    // The count runs across compound clips: nineteen uses of a compound of a
    // thousand gaps are 19,019 visits, twenty are 20,020.
    Project compounds;
    compounds.resources = R"(<media id="m1"><sequence duration="1000s"><spine>)" +
                          repeated(R"(<gap offset="0s" duration="1s"/>)", 1000) + "</spine></sequence></media>";
    // Each ref-clip walks the compound's storyline again, so its thousand gaps count at every use,
    // not once.
    compounds.spine = repeated(R"(<ref-clip ref="m1" offset="0s" duration="10s"/>)", 19);
    const FCPXMLCutContext nineteen = read(compounds);
    EXPECT_EQ(nineteen.unverifiedCount(), 19);  // a compound that shows no media
    compounds.spine += R"(<ref-clip ref="m1" offset="0s" duration="10s"/>)";
    EXPECT_EQ(errorOf([&] { read(compounds); }), kInvalid);
}

// Compound clips nested `levels` deep, the innermost holding one clip of a.mov.
Project nestedCompounds(int levels) {
    // m1 references m2, and so on up to the last level, whose storyline holds a1 from 20 s for 5
    // s; the project shows m1 for 5 s.
    Project project;
    for (int level = 1; level <= levels; ++level) {
        const std::string inner = level == levels ? clip("a1", "0s", "20s", "5s")
                                                  : R"(<ref-clip ref="m)" + std::to_string(level + 1) +
                                                        R"(" offset="0s" duration="5s"/>)";
        project.resources += R"(<media id="m)" + std::to_string(level) + R"("><sequence duration="5s"><spine>)" +
                             inner + "</spine></sequence></media>";
    }
    project.spine = R"(<ref-clip ref="m1" offset="0s" duration="5s"/>)";
    return project;
}

// Fifteen levels map straight through to a.mov 20..25 with nothing unverified; a sixteenth level
// refuses the document rather than being counted.
TEST(FCPXMLCutContextRead, CompoundClipsNestFifteenDeep) {
    const FCPXMLCutContext fifteen = read(nestedCompounds(15));
    expectUses(fifteen, {{"/media/a.mov", 20, 25}});
    EXPECT_EQ(fifteen.unverifiedCount(), 0);
    EXPECT_EQ(errorOf([] { read(nestedCompounds(16)); }), kInvalid);
}

// The ref-clip at offset 10 s with start 100 s shows compound time 100..105. The inner clip sits
// at 98 s with start 0 s, so compound time t is a.mov t − 98, which gives 2..7.
TEST(FCPXMLCutContextRead, ACompoundClipIsMappedThroughItsOffsetAndStart) {
    Project project;
    project.resources = R"(<media id="m1"><sequence duration="200s"><spine>)" + clip("a1", "98s", "0s", "10s") +
                        "</spine></sequence></media>";
    project.spine = R"(<ref-clip ref="m1" offset="10s" start="100s" duration="5s"/>)";
    // Shown: 100..105 s of the compound's time line, 2..7 s of the clip.
    expectUses(read(project), {{"/media/a.mov", 2, 7}});
}

TEST(FCPXMLCutContextRead, TheElementsOfACompoundClipArePlacedAtEveryUse) {
    // m0 holds 2 s of a.mov from 20 s, its start written with 5,000 digits;
    // m1 shows m0's first second, then its second; m2 shows m1 whole, then
    // m1's first second only. Each element is read once, and placed within
    // the window of each use.
    const std::string start = "20." + std::string(5'000, '0') + "s";
    Project project;
    project.resources = R"(<media id="m0"><sequence duration="2s"><spine>)" + clip("a1", "0s", start, "2s") +
                        R"(</spine></sequence></media>
        <media id="m1"><sequence duration="2s"><spine>
            <ref-clip ref="m0" offset="0s" start="0s" duration="1s"/>
            <ref-clip ref="m0" offset="1s" start="1s" duration="1s"/>
        </spine></sequence></media>
        <media id="m2"><sequence duration="3s"><spine>
            <ref-clip ref="m1" offset="0s" duration="2s"/>
            <ref-clip ref="m1" offset="2s" duration="1s"/>
        </spine></sequence></media>)";
    project.spine = R"(<ref-clip ref="m2" offset="0s" duration="3s"/>)";
    const FCPXMLCutContext context = read(project);
    // Trace: m2's first use shows m1 over 0..2, which shows m0 over 0..1 and then 1..2, that is
    // a.mov 20..21 and 21..22. Its second use shows m1 over 0..1, which is m0 over 0..1 again,
    // a.mov 20..21.
    expectUses(context, {{"/media/a.mov", 20, 21}, {"/media/a.mov", 21, 22}, {"/media/a.mov", 20, 21}});
    EXPECT_EQ(context.unverifiedCount(), 0);

    // An unreadable time fails the read at the first use.
    Project unreadable = project;
    // The long start becomes 20 with no unit, which yields kInvalidClock rather than an unverified
    // count.
    unreadable.resources = replaced(project.resources, start, "20");
    EXPECT_EQ(errorOf([&] { read(unreadable); }), kInvalidClock);
}

// Three uses of a1, one of them through a video inside a clip container, hold the same URL object,
// compared by pointer; a2's use holds a different one.
TEST(FCPXMLCutContextRead, UsesOfOneAssetShareItsURL) {
    Project project;
    project.spine = clip("a1", "0s", "10s", "1s") + clip("a2", "1s", "3600s", "1s") + clip("a1", "2s", "20s", "1s") +
                    R"(<clip offset="3s" duration="1s"><video ref="a1" offset="0s" start="30s" duration="1s"/></clip>)";
    const auto capturedAt = FCPXMLCutContext::Clock::time_point(std::chrono::seconds(1'700'000'000));
    const FCPXMLCutContext context(project.xml(), capturedAt);
    ASSERT_EQ(context.uses().size(), 4u);
    EXPECT_EQ(context.uses()[0].url.get(), context.uses()[2].url.get());
    EXPECT_EQ(context.uses()[0].url.get(), context.uses()[3].url.get());
    EXPECT_NE(context.uses()[0].url.get(), context.uses()[1].url.get());
    // Snapshots compare by what their uses name, not where it is kept.
    EXPECT_EQ(context, FCPXMLCutContext(project.xml(), capturedAt));
}

TEST(FCPXMLCutContextRead, APathWithMoreCombiningMarksInARowThanAnyNameIsUnverified) {
    // Each asset's src puts marks combining acute accents in a row after an e.
    const auto asset = [](const std::string& id, size_t marks) {
        return R"(<asset id=")" + id + R"(" duration="10s" src="file:///media/e)" + repeated("\xCC\x81", marks) +
               R"(.mov"/>)";
    };
    Project project;
    project.resources = asset("thirty", 30) + asset("thirtyOne", 31);
    project.spine = clip("thirty", "0s", "0s", "5s") + clip("thirtyOne", "5s", "0s", "5s");
    const FCPXMLCutContext context = read(project);
    expectUses(context, {{"/media/e" + repeated("\xCC\x81", 30) + ".mov", 0, 5}});
    EXPECT_EQ(context.unverifiedCount(), 1);
}

// The compound's own clip is read once, and its reference to itself counts as one unverified
// element instead of recursing.
TEST(FCPXMLCutContextRead, ACompoundThatContainsItselfIsUnverified) {
    Project project;
    project.resources = R"(<media id="m1"><sequence duration="10s"><spine>)" + clip("a1", "0s", "0s", "5s") +
                        R"(<ref-clip ref="m1" offset="5s" duration="5s"/></spine></sequence></media>)";
    project.spine = R"(<ref-clip ref="m1" offset="0s" duration="10s"/>)";
    const FCPXMLCutContext context = read(project);
    expectUses(context, {{"/media/a.mov", 0, 5}});
    EXPECT_EQ(context.unverifiedCount(), 1);
}

// The name is trimmed at both ends and each run of line breaks becomes one space. A blank name
// gives the default. The result is cut to 200 characters, a combining mark counting with the
// character before it. Trimming comes before the cut, so a space the cut lands on stays. In a
// &#10;&#10; b the two breaks become one space between the two kept spaces, three in all.
TEST(FCPXMLCutContextRead, ProjectName) {
    const std::string accented = "e\xCC\x81";  // e and a combining acute: one character
    const struct {
        const char* name;
        std::string attribute;
        std::string expected;
    } cases[] = {
        {"no name", "", "Final Cut project"},
        {"only spaces", R"( name="   ")", "Final Cut project"},
        {"only line breaks", R"( name="&#10;&#13;")", "Final Cut project"},
        {"a line break inside", R"( name="Rough&#10;cut")", "Rough cut"},
        {"line breaks and spaces around", R"( name=" &#9;Rough&#13;&#10;&#10;cut &#9;")", "Rough cut"},
        {"250 characters", " name=\"" + std::string(250, 'x') + "\"", std::string(200, 'x')},
        {"250 accented characters", " name=\"" + repeated(accented, 250) + "\"", repeated(accented, 200)},
        // Around the 200th character: space kept inside the name, trimmed
        // at its end, and a mark that belongs to the last character kept.
        {"spaces across the limit before more text", " name=\"" + std::string(199, 'x') + "   y\"",
         std::string(199, 'x') + " "},
        {"spaces and line breaks at the end, past the limit",
         " name=\"" + std::string(199, 'x') + "  &#10;&#10; &#9;\"", std::string(199, 'x')},
        {"a mark on the 200th character", " name=\"" + std::string(200, 'x') + "\xCC\x81yz\"",
         std::string(200, 'x') + "\xCC\x81"},
        {"line breaks between spaces", R"( name="a &#10;&#10; b")", "a   b"},
        {"a line break before a mark", " name=\"a&#10;\xCC\x81" "b\"", "a \xCC\x81" "b"},
        // Six characters a line, the first 200 kept: 33 lines and "Sc".
        {"100,000 short lines", " name=\"" + repeated("Sc\xC3\xA8ne&#10;", 100'000) + "\"",
         repeated("Sc\xC3\xA8ne ", 33) + "Sc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Project project;
        project.name = c.attribute;
        EXPECT_EQ(read(project).name(), c.expected);
    }
}

// With a zero-length sequence nothing is visible, so even the mc-clip, which elsewhere counts as
// unverified, is not counted.
TEST(FCPXMLCutContextRead, AnEmptySequenceShowsNothing) {
    Project project;
    project.duration = "0s";
    project.spine = clip("a1", "0s", "0s", "5s") + R"(<mc-clip ref="a1" offset="5s" duration="5s"/>)";
    const FCPXMLCutContext context = read(project);
    EXPECT_TRUE(context.uses().empty());
    EXPECT_EQ(context.unverifiedCount(), 0);
}

// The transition, the mc-clip, the audition, the sync-clip and the clip with a timeMap make five
// unverified elements; the clips inside the audition and the sync-clip give no uses.
TEST(FCPXMLCutContextRead, KindsThatCannotBeMappedAreCountedNotRead) {
    Project project;
    project.spine = clip("a1", "0s", "0s", "5s") +
                    R"(<transition offset="4s" duration="1s"/>
                       <mc-clip ref="a1" offset="5s" duration="5s"/>
                       <audition offset="10s"><asset-clip ref="a1" offset="10s" start="0s" duration="5s"/></audition>
                       <sync-clip offset="15s" duration="5s"><asset-clip ref="a2" offset="0s" start="3600s" duration="5s"/></sync-clip>)" +
                    clip("a1", "20s", "50s", "5s", R"(<timeMap><timept time="0s" value="0s"/></timeMap>)");
    const FCPXMLCutContext context = read(project);
    expectUses(context, {{"/media/a.mov", 0, 5}});
    EXPECT_EQ(context.unverifiedCount(), 5);
}

TEST(FCPXMLCutContextRead, OnlyTheVisiblePartCounts) {
    Project project;
    project.duration = "10s";
    project.spine = clip("a1", "8s", "20s", "5s") + clip("a2", "9.9999999999s", "3600s", "5s") +
                    clip("a2", "12s", "3600s", "5s");
    const FCPXMLCutContext context = read(project);
    // Cut short by the sequence's end; the second overlaps by 1e-10 s and the
    // third not at all: neither counts, neither is unverified.
    expectUses(context, {{"/media/a.mov", 20, 22}});
    EXPECT_EQ(context.unverifiedCount(), 0);
}

// Each media reference maps clip time t to its start plus (t − offset), less the asset's start.
// Video: 20 + (10 − 5) = 25. Audio: 3620 + 5 − 3600 = 25. Both end at 30 at clip time 15.
TEST(FCPXMLCutContextRead, AClipContainerGivesOneUsePerMediaFile) {
    Project project;
    project.spine = R"(<clip name="Interview" offset="0s" start="10s" duration="5s">
            <video ref="a1" offset="5s" start="20s"/>
            <audio ref="a2" offset="5s" start="3620s" duration="20s"/>
        </clip>)";
    // The clip shows 10..15 s of its own time line, where both start at 5 s.
    expectUses(read(project), {{"/media/a.mov", 25, 30}, {"/media/b.mov", 25, 30}});
}

TEST(FCPXMLCutContextRead, ConnectedClipsFollowTheirParentsTimeLine) {
    Project project;
    // The parent shows 10..20 s of a.mov; a clip connected at 12 s of that
    // time line shows 50..53 s of b.mov (3650..3653 s of its time line).
    project.spine = clip("a1", "0s", "10s", "10s", clip("a2", "12s", "3650s", "3s"));
    expectUses(read(project), {{"/media/a.mov", 10, 20}, {"/media/b.mov", 50, 53}});
    // A connected clip hanging past its parent's end shows only its part inside.
    project.spine = clip("a1", "0s", "10s", "10s", clip("a2", "18s", "3650s", "5s"));
    expectUses(read(project), {{"/media/a.mov", 10, 20}, {"/media/b.mov", 50, 52}});
}

TEST(FCPXMLCutContextRead, ProblemsOfOneElementAreCountedAndTheReadGoesOn) {
    Project project;
    project.resources = R"(
        <asset id="twoOriginals" duration="10s"><media-rep kind="original-media" src="file:///media/c.mov"/><media-rep kind="original-media" src="file:///media/d.mov"/></asset>
        <asset id="remote" duration="10s" src="file://server/media/e.mov"/>
        <asset id="relative" duration="10s" src="media/f.mov"/>
        <asset id="noSource" duration="10s"/>)";
    // Of these nine clips, eight fail one check each; only a2, from 3610 s for 5 s, gives a use:
    // 10..15 of b.mov.
    project.spine = clip("twoOriginals", "0s", "0s", "5s") + clip("remote", "5s", "0s", "5s") +
                    clip("relative", "10s", "0s", "5s") + clip("noSource", "15s", "0s", "5s") +
                    clip("missing", "20s", "0s", "5s") + clip("r1", "25s", "0s", "5s") +
                    clip("a1", "30s", "98s", "5s") + R"(<ref-clip ref="a1" offset="35s" duration="5s"/>)" +
                    clip("a2", "40s", "3610s", "5s");
    const FCPXMLCutContext context = read(project);
    // Two sources, a remote host, a relative path, no source, no resource, a
    // format instead of an asset, a range past the asset's end, a compound
    // clip whose resource is an asset.
    EXPECT_EQ(context.unverifiedCount(), 8);
    expectUses(context, {{"/media/b.mov", 10, 15}});
}

// The copy's origin comes from a note giving the video ID, source name, start, duration and frame
// duration, found on the clip or on its asset. The use's range stays in the copy's own seconds,
// 1..3.
TEST(FCPXMLCutContextRead, EditingCopiesCarryTheirOrigin) {
    const std::string copyAsset =
        R"(<asset id="copy" start="0s" duration="4s" hasVideo="1"><media-rep kind="original-media" src=")" +
        testing::fileURLOf(testing::editingCopyPath()) + R"("/></asset>)";
    const std::string notes = std::string("<note>Lumra video ID: ") + testing::kVideoUUID +
                              "\nOriginal source: interview.mov\nOriginal start: 3610s\nOriginal duration: 4s\n"
                              "Original frame duration: 1/25s</note>";
    Project project;
    project.resources = copyAsset;
    project.spine = clip("copy", "0s", "1s", "2s", notes);
    const FCPXMLCutContext context = read(project);
    ASSERT_EQ(context.uses().size(), 1u);
    EXPECT_EQ(context.unverifiedCount(), 0);
    const FCPXMLCutContext::Use& use = context.uses().front();
    EXPECT_EQ(use.url->path(), testing::editingCopyPath().string());
    EXPECT_DOUBLE_EQ(use.range.lower, 1);
    EXPECT_DOUBLE_EQ(use.range.upperExclusive, 3);
    ASSERT_TRUE(use.origin);
    EXPECT_EQ(use.origin->videoID, testing::kVideoUUID);
    EXPECT_EQ(use.origin->fileName, "interview.mov");
    EXPECT_DOUBLE_EQ(use.origin->start, 3610);

    // The same notes on the asset serve as well.
    const std::string notedAsset = replaced(copyAsset, "</asset>", notes + "</asset>");
    project.resources = notedAsset;
    project.spine = clip("copy", "0s", "1s", "2s");
    ASSERT_EQ(read(project).uses().size(), 1u);
    EXPECT_TRUE(read(project).uses().front().origin);

    // Without notes the copy cannot be mapped; what hangs from it still is.
    project.resources = copyAsset;
    project.spine = clip("copy", "0s", "1s", "2s", clip("a1", "1s", "0s", "1s"));
    const FCPXMLCutContext bare = read(project);
    EXPECT_EQ(bare.unverifiedCount(), 1);
    expectUses(bare, {{"/media/a.mov", 0, 1}});

    // Notes of the elements above count too: a clip claiming another video
    // makes the id ambiguous.
    project.resources = notedAsset;
    project.spine =
        R"(<clip offset="0s" start="0s" duration="2s"><note>Lumra video ID: 00000000-0000-0000-0000-000000000000</note>)" +
        clip("copy", "0s", "1s", "2s") + "</clip>";
    const FCPXMLCutContext claimed = read(project);
    EXPECT_TRUE(claimed.uses().empty());
    EXPECT_EQ(claimed.unverifiedCount(), 1);
}

TEST(FCPXMLCutContextRead, AVideoOrAudioWithoutDurationFromTheWindowsEndShowsNothing) {
    // Without a duration, the audio lasts to the end of the clip's 10..15 s:
    // from 15 s or later it shows nothing, and the project still reads.
    for (const char* offset : {"15s", "16s"}) {
        SCOPED_TRACE(offset);
        Project project;
        // The video, from 14 s with start 40 s, runs to the clip's end at 15 s, which gives a.mov
        // 40..41.
        project.spine = std::string(R"(<clip offset="0s" start="10s" duration="5s"><audio ref="a2" offset=")") +
                        offset + R"(" start="3600s"/><video ref="a1" offset="14s" start="40s"/></clip>)";
        const FCPXMLCutContext context = read(project);
        expectUses(context, {{"/media/a.mov", 40, 41}});
        EXPECT_EQ(context.unverifiedCount(), 0);
    }
}

// A project as Final Cut Pro exports it, its storyline counted from its
// start timecode. Sources: interview.mov (a1, 25 fps, 600 s from 01:00:00:00),
// broll.mov (a2, 25 fps, 300 s from 0) and film.mov (a3, 23.976 fps, 600 s
// from 0).
struct FinalCutProject {
    std::string version = "1.11";
    // formats holds r1, the project's own format, so a case can change the project's rate while r2
    // and r3 stay fixed for the assets. tcStart 3600s puts the storyline's first frame at
    // 01:00:00:00, and spine offsets count from there.
    std::string formats =
        R"x(<format id="r1" name="FFVideoFormat1080p25" frameDuration="100/2500s" width="1920" height="1080" colorSpace="1-1-1 (Rec. 709)"/>)x";
    std::string sequenceFormat = R"( format="r1")";
    std::string tcStart = "3600s";
    std::string tcFormat = "NDF";
    std::string duration = "100s";
    std::string resources;
    std::string spine;

    std::string xml() const {
        return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>

<fcpxml version=")" + version + R"(">
    <resources>
        )" + formats + R"(
        <format id="r2" name="FFVideoFormat1080p25" frameDuration="100/2500s" width="1920" height="1080"/>
        <format id="r3" name="FFVideoFormat1080p2398" frameDuration="1001/24000s" width="1920" height="1080"/>
        <asset id="a1" name="interview" uid="6A1C1E3B0F7D4C2E" start="3600s" duration="600s" hasVideo="1" format="r2" hasAudio="1" videoSources="1" audioSources="1" audioChannels="2" audioRate="48000">
            <media-rep kind="original-media" sig="6A1C1E3B0F7D4C2E" src="file:///Volumes/Media/interview.mov"/>
        </asset>
        <asset id="a2" name="broll" start="0s" duration="300s" hasVideo="1" format="r2" videoSources="1">
            <media-rep kind="original-media" src="file:///Volumes/Media/broll.mov"/>
        </asset>
        <asset id="a3" name="film" start="0s" duration="600s" hasVideo="1" format="r3" videoSources="1">
            <media-rep kind="original-media" src="file:///Volumes/Media/film.mov"/>
        </asset>)" + resources + R"(
    </resources>
    <library location="file:///Users/editor/Movies/Feature.fcpbundle/">
        <event name="Edit" uid="0E7F2A9C">
            <project name="Feature cut" uid="2B4D6F8A" modDate="2026-12-01 10:00:00 +0100">
                <sequence)" + sequenceFormat + R"( duration=")" + duration + R"(" tcStart=")" + tcStart +
               R"(" tcFormat=")" + tcFormat + R"(" audioLayout="stereo" audioRate="48k">
                    <spine>
                        )" + spine + R"(
                    </spine>
                </sequence>
            </project>
        </event>
    </library>
</fcpxml>
)";
    }
};

// Adds a lane attribute only when one is given; without a lane, a nested clip is treated as part
// of its parent's content and is clipped to the parent.
std::string finalCutClip(const std::string& ref, const std::string& offset, const std::string& start,
                         const std::string& duration, const std::string& inside = "", const std::string& lane = "") {
    return R"(<asset-clip ref=")" + ref + "\"" + (lane.empty() ? "" : R"( lane=")" + lane + "\"") + R"( offset=")" +
           offset + R"(" name="Shot" start=")" + start + R"(" duration=")" + duration +
           R"(" tcFormat="NDF" audioRole="dialogue">)" + inside + "</asset-clip>";
}

const std::string kInterview = "/Volumes/Media/interview.mov";
const std::string kBroll = "/Volumes/Media/broll.mov";
const std::string kFilm = "/Volumes/Media/film.mov";

// First case: the interview from 3700 s, on an asset starting at 3600 s, gives 100..104. The
// b-roll placed at 3604 s for 10 s is cut at the sequence's end, 3610 s, leaving 20..26. In the
// second case the clip at 0 s lies wholly before the start timecode, and the one at 3595 s shows
// only from 3600 s, 45..50.
TEST(FCPXMLCutContextRead, TheStoryLineCountsFromTheStartTimecode) {
    const std::string dropFrame = R"(<format id="r1" name="FFVideoFormat1080p2997" frameDuration="1001/30000s" width="1920" height="1080"/>)";
    const std::string interlaced = R"(<format id="r1" name="FFVideoFormat1080i50" frameDuration="200/5000s" fieldOrder="upper first" width="1920" height="1080"/>)";
    struct Case {
        const char* name;
        std::string formats;
        std::string tcStart;
        std::string tcFormat;
        std::string duration;
        std::string spine;
        std::vector<std::tuple<std::string, double, double>> uses;
    };
    // In the 25i case the clip sits 5 s after 10:00:00:00, with start 3600 s on the interview's
    // time line from 3600 s, which gives 0..5.
    const Case cases[] = {
        {"25p from 01:00:00:00, the last clip cut by the end", FinalCutProject().formats, "3600s", "NDF", "10s",
         finalCutClip("a1", "3600s", "3700s", "4s") + finalCutClip("a2", "3604s", "20s", "10s"),
         {{kInterview, 100, 104}, {kBroll, 20, 26}}},
        {"clips before the start timecode show nothing", FinalCutProject().formats, "3600s", "NDF", "10s",
         finalCutClip("a2", "0s", "20s", "10s") + finalCutClip("a2", "3595s", "40s", "10s"), {{kBroll, 45, 50}}},
        // 01:00:00;00 in drop frame is frame 107,892; the clip is 150 frames
        // from frame 30 of its media.
        {"29.97 drop frame from 01:00:00;00", dropFrame, "107999892/30000s", "DF", "300300/30000s",
         finalCutClip("a2", "107999892/30000s", "30030/30000s", "150150/30000s"), {{kBroll, 1.001, 6.006}}},
        {"25i from 10:00:00:00", interlaced, "36000s", "NDF", "10s", finalCutClip("a1", "36005s", "3600s", "5s"),
         {{kInterview, 0, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FinalCutProject project;
        project.formats = c.formats;
        project.tcStart = c.tcStart;
        project.tcFormat = c.tcFormat;
        project.duration = c.duration;
        project.spine = c.spine;
        const FCPXMLCutContext context(project.xml());
        expectUses(context, c.uses);
        EXPECT_EQ(context.unverifiedCount(), 0);
    }
}

TEST(FCPXMLCutContextRead, AConnectedStorylinePlacesItsClipsFromItsOffset) {
    // The interview shows 100..120 s of its media (3700..3720 s of its time
    // line); the storyline hangs from 3705 s of that time line.
    FinalCutProject project;
    const std::string storyline = R"(<spine lane="1" offset="3705s" format="r1">)" +
                                  finalCutClip("a2", "0s", "20s", "4s") + finalCutClip("a2", "4s", "60s", "3s") +
                                  "</spine>";
    project.spine = finalCutClip("a1", "3600s", "3700s", "20s", storyline);
    expectUses(FCPXMLCutContext(project.xml()), {{kInterview, 100, 120}, {kBroll, 20, 24}, {kBroll, 60, 63}});

    // With a start of its own, the storyline's time line begins there; and
    // a storyline hanging past its clip's end plays to its own end.
    const std::string started = R"(<spine lane="-1" offset="3716s" start="50s" format="r1">)" +
                                finalCutClip("a2", "50s", "20s", "4s") + finalCutClip("a2", "54s", "60s", "3s") +
                                "</spine>";
    project.spine = finalCutClip("a1", "3600s", "3700s", "20s", started);
    const FCPXMLCutContext context(project.xml());
    expectUses(context, {{kInterview, 100, 120}, {kBroll, 20, 24}, {kBroll, 60, 63}});
    EXPECT_EQ(context.unverifiedCount(), 0);
}

TEST(FCPXMLCutContextRead, ConnectedClipsShowPastTheirParentsEdges) {
    // The parent shows 10..20 s of broll.mov from 3610 s of the project,
    // which shows 3600..3700 s: on the parent's time line the project runs
    // from 0 to 100 s.
    struct Case {
        const char* name;
        std::string connected;
        std::tuple<std::string, double, double> use;
    };
    // The parent b-roll at 3610 s from 10 s makes parent time equal project time minus 3600. With
    // a lane, 18..23 shows whole, 50..55. Without a lane the clip is the parent's content and
    // stops at 20 s, 50..52. At 98 s it stops at the project's end, 100 s.
    const Case cases[] = {
        {"past the parent's end", finalCutClip("a1", "18s", "3650s", "5s", "", "1"), {kInterview, 50, 55}},
        {"before the parent's start", finalCutClip("a1", "5s", "3630s", "3s", "", "-1"), {kInterview, 30, 33}},
        {"past the project's end", finalCutClip("a1", "98s", "3650s", "5s", "", "2"), {kInterview, 50, 52}},
        {"the parent's own content stays within it", finalCutClip("a1", "18s", "3650s", "5s"), {kInterview, 50, 52}},
        {"in rational time", finalCutClip("a1", "18018/1000s", "3650s", "5005/1000s", "", "1"),
         {kInterview, 50, 55.005}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FinalCutProject project;
        project.spine = finalCutClip("a2", "3610s", "10s", "10s", c.connected);
        expectUses(FCPXMLCutContext(project.xml()), {{kBroll, 10, 20}, c.use});
    }

    // The audio of a clip's own video hangs from the video, which shows
    // only where the clip does: 10..20 s of its time line.
    FinalCutProject container;
    container.spine = R"(<clip offset="3610s" name="Dual system" start="10s" duration="10s" tcFormat="NDF">
            <video ref="a2" offset="0s" start="0s" duration="30s">
                <audio ref="a1" lane="-1" offset="0s" start="3600s" duration="30s" role="dialogue"/>
            </video>
        </clip>)";
    expectUses(FCPXMLCutContext(container.xml()), {{kBroll, 10, 20}, {kInterview, 10, 20}});

    // Inside a compound clip that shows 100..105 s of its time line, a clip
    // connected to a hidden one shows where the compound does.
    FinalCutProject compound;
    // Inside m1 the b-roll occupies 90..100, outside the shown window of 100..105, so it gives no
    // use. Its connected interview at parent time 11 is compound 101..103, inside the window:
    // 3620..3622 on a time line from 3600 s, which is 20..22.
    compound.resources = R"(
        <media id="m1" name="Compound"><sequence format="r1" duration="200s" tcStart="0s"><spine>)" +
                         finalCutClip("a2", "90s", "0s", "10s", finalCutClip("a1", "11s", "3620s", "2s", "", "1")) +
                         "</spine></sequence></media>";
    compound.spine = R"(<ref-clip ref="m1" offset="3600s" name="Compound" start="100s" duration="5s"/>)";
    const FCPXMLCutContext context(compound.xml());
    expectUses(context, {{kInterview, 20, 22}});
    EXPECT_EQ(context.unverifiedCount(), 0);
}

// Project formats as Final Cut writes them.
std::string projectFormat(const std::string& name, const std::string& frameDuration,
                          const std::string& fieldOrder = "") {
    // Builds r1 with names in the exported style; fieldOrder is added only when given, as for
    // interlaced formats.
    return R"(<format id="r1" name="FFVideoFormat1080)" + name + R"(" frameDuration=")" + frameDuration + "\"" +
           (fieldOrder.empty() ? "" : R"( fieldOrder=")" + fieldOrder + "\"") + R"( width="1920" height="1080"/>)";
}
// Frame durations are written as fractions, with 1001 in the numerator for the fractional rates
// 23.976 and 59.94; 25i has 200/5000 s frames plus a field order.
const std::string kProject23976 = projectFormat("p2398", "1001/24000s");
const std::string kProject24 = projectFormat("p24", "100/2400s");
const std::string kProject25 = projectFormat("p25", "100/2500s");
const std::string kProject25i = projectFormat("i50", "200/5000s", "upper first");
const std::string kProject30 = projectFormat("p30", "100/3000s");
const std::string kProject50 = projectFormat("p50", "100/5000s");
const std::string kProject5994 = projectFormat("p5994", "1001/60000s");
const std::string kProject60 = projectFormat("p60", "100/6000s");

// Media of 29.97 and 50 fps beside the project's 25 fps (a1, a2) and
// 23.976 fps (a3) sources.
const std::string kConcert = "/Volumes/Media/concert.mov";
const std::string kSports = "/Volumes/Media/sports.mov";
// Adds a4 with 1001/30000 s frames and a5 with 100/5000 s frames, each 600 s long from 0.
const std::string kMoreRates = R"(
        <format id="r4" name="FFVideoFormat1080p2997" frameDuration="1001/30000s" width="1920" height="1080"/>
        <format id="r5" name="FFVideoFormat1080p50" frameDuration="100/5000s" width="1920" height="1080"/>
        <asset id="a4" name="concert" start="0s" duration="600s" hasVideo="1" format="r4" videoSources="1">
            <media-rep kind="original-media" src="file:///Volumes/Media/concert.mov"/>
        </asset>
        <asset id="a5" name="sports" start="0s" duration="600s" hasVideo="1" format="r5" videoSources="1">
            <media-rep kind="original-media" src="file:///Volumes/Media/sports.mov"/>
        </asset>)";

// The conform marker as written for the film, with its rate rounded to 23.98.
const std::string kConformFilm = R"(<conform-rate srcFrameRate="23.98"/>)";

TEST(FCPXMLCutContextRead, AConformedClipChangesSpeedOnlyWhereFinalCutConformsIt) {
    // Each clip starts at 01:00:00:00 of the project. The 23.976 fps film
    // from 240 frames in (10.01 s), 29.97 fps concert from 300 frames in
    // (10.01 s), 50 fps sports and 25 fps b-roll from 10 s.
    struct Case {
        const char* name;
        std::string format;
        std::string clip;
        std::string path;
        double lower;
        double upper;
    };
    const std::string film = "240240/24000s";
    const Case cases[] = {
        // Plays at 24: 10 s of timeline are 10 × 1.001 s of media.
        {"23.976 in 24", kProject24, finalCutClip("a3", "3600s", film, "10s", kConformFilm), kFilm, 10.01, 20.02},
        // Plays at 25: 10 × 25 × 1001 ÷ 24000 = 10.4270833… s.
        {"23.976 in 25", kProject25, finalCutClip("a3", "3600s", film, "10s", kConformFilm), kFilm, 10.01,
         10.01 + 250'250 / 24'000.0},
        {"23.976 in 25i", kProject25i, finalCutClip("a3", "3600s", film, "10s", kConformFilm), kFilm, 10.01,
         10.01 + 250'250 / 24'000.0},
        {"23.976 in 50", kProject50, finalCutClip("a3", "3600s", film, "10s", kConformFilm), kFilm, 10.01,
         10.01 + 250'250 / 24'000.0},
        // Only sampled: media time is project time.
        {"23.976 in 30", kProject30, finalCutClip("a3", "3600s", film, "10s", kConformFilm), kFilm, 10.01, 20.01},
        {"23.976 in 59.94", kProject5994,
         finalCutClip("a3", "3600s", film, "600600/60000s", kConformFilm), kFilm, 10.01, 20.02},
        // 31.7 s of the film, not 31.7 × 60 ÷ 23.976 = 79.3 s.
        {"23.976 in 60", kProject60, finalCutClip("a3", "3600s", film, "1902/60s", kConformFilm), kFilm, 10.01,
         41.71},
        // Plays at 30, not 60: 10 × 30 ÷ 29.97 = 10.01 s.
        {"29.97 in 30", kProject30,
         finalCutClip("a4", "3600s", "300300/30000s", "10s", R"(<conform-rate srcFrameRate="29.97"/>)"), kConcert,
         10.01, 20.02},
        {"29.97 in 60", kProject60,
         finalCutClip("a4", "3600s", "300300/30000s", "10s", R"(<conform-rate srcFrameRate="29.97"/>)"), kConcert,
         10.01, 20.02},
        // Plays at 48: 10 × 48 ÷ 50 = 9.6 s.
        {"50 in 24", kProject24, finalCutClip("a5", "3600s", "10s", "10s", R"(<conform-rate srcFrameRate="50"/>)"),
         kSports, 10, 19.6},
        // Plays at 23.976: 10.01 × 24000 ÷ 1001 ÷ 25 = 9.6 s.
        {"25 in 23.976", kProject23976,
         finalCutClip("a2", "3600s", "10s", "240240/24000s", R"(<conform-rate srcFrameRate="25"/>)"),
         kBroll, 10, 19.6},
        {"scaling off on a conformed pair", kProject24,
         finalCutClip("a3", "3600s", film, "10s", R"(<conform-rate scaleEnabled="0" srcFrameRate="23.98"/>)"),
         kFilm, 10.01, 20.01},
        {"no conform rate at all", kProject24, finalCutClip("a3", "3600s", film, "10s"), kFilm, 10.01, 20.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FinalCutProject project;
        project.formats = c.format;
        project.resources = kMoreRates;
        project.spine = c.clip;
        const FCPXMLCutContext context(project.xml());
        expectUses(context, {{c.path, c.lower, c.upper}});
        EXPECT_EQ(context.unverifiedCount(), 0);
    }

    // What hangs from a conformed clip is placed on its media's time line.
    FinalCutProject project;
    project.formats = kProject24;
    // Conformed to srcFrameRate 25 in a 24 fps project, 24 s of timeline are 24 × 24 ÷ 25 = 23.04
    // s of media, 10..33.04. The connected b-roll at 20 s of that media time line lies inside it
    // and shows whole, 0..2.
    project.spine = finalCutClip("a3", "3600s", "10s", "24s",
                                 R"(<conform-rate srcFrameRate="25"/>)" + finalCutClip("a2", "20s", "0s", "2s", "", "1"));
    expectUses(FCPXMLCutContext(project.xml()), {{kFilm, 10, 33.04}, {kBroll, 0, 2}});
}

TEST(FCPXMLCutContextRead, AClipInACompoundConformsToTheCompoundsRate) {
    // A 25 fps compound clip holding the 23.976 fps film: the film plays at
    // 25 there, whatever the project's rate. In a 30 fps project, where the
    // film alone would only be sampled, 10 s of the compound are
    // 10 × 25 × 1001 ÷ 24000 s of the film; the compound itself, 25 in 30,
    // is only sampled.
    const std::string compound = R"(
        <media id="m1" name="Compound"><sequence format="r2" duration="20s" tcStart="0s" tcFormat="NDF"><spine>)" +
                                 finalCutClip("a3", "0s", "240240/24000s", "20s", kConformFilm) +
                                 "</spine></sequence></media>";
    FinalCutProject project;
    project.formats = kProject30;
    project.resources = compound;
    project.spine = R"(<ref-clip ref="m1" offset="3600s" name="Compound" duration="10s">)"
                    R"(<conform-rate srcFrameRate="25"/></ref-clip>)";
    expectUses(FCPXMLCutContext(project.xml()), {{kFilm, 10.01, 10.01 + 250'250 / 24'000.0}});

    // A 25 fps compound conformed in a 24 fps project plays at 24: 10 s of
    // the project are 9.6 s of the compound, and of the b-roll inside it.
    FinalCutProject conformed;
    conformed.formats = kProject24;
    conformed.resources = R"(
        <media id="m1" name="Compound"><sequence format="r2" duration="20s" tcStart="0s" tcFormat="NDF"><spine>)" +
                          finalCutClip("a2", "0s", "0s", "20s") + "</spine></sequence></media>";
    conformed.spine = R"(<ref-clip ref="m1" offset="3600s" name="Compound" duration="10s">)"
                      R"(<conform-rate srcFrameRate="25"/></ref-clip>)";
    expectUses(FCPXMLCutContext(conformed.xml()), {{kBroll, 0, 9.6}});
}

// Each case lacks an exact ratio: a 12.5 source rate, a project frame duration written as a
// decimal, or no project format at all. The conformed clip then gives no use and counts once as
// unverified.
TEST(FCPXMLCutContextRead, AConformedClipOfAnInexactRateIsUnverified) {
    const struct {
        const char* name;
        std::string format;
        std::string conform;
        std::string sequenceFormat = R"( format="r1")";
    } cases[] = {
        {"a rate Final Cut does not name", kProject24, R"(<conform-rate srcFrameRate="12.5"/>)"},
        {"a project rate that is not a whole fraction", projectFormat("p25", "0.04s"), kConformFilm},
        {"a project without format", kProject24, kConformFilm, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FinalCutProject project;
        project.formats = c.format;
        project.sequenceFormat = c.sequenceFormat;
        project.spine = finalCutClip("a3", "3600s", "10s", "24s", c.conform);
        const FCPXMLCutContext context(project.xml());
        EXPECT_TRUE(context.uses().empty());
        EXPECT_EQ(context.unverifiedCount(), 1);
    }
}

// `uses` uses of a compound clip whose storyline holds `fill` elements that
// are not story elements besides its one clip.
std::string compoundOfFill(size_t fill, size_t uses) {
    // The compound's storyline holds one a1 clip plus fill empty x elements, which are not story
    // elements, so only the bound on walked children applies to them.
    std::string spine = "<asset-clip ref=\"a1\" offset=\"0s\" start=\"0s\" duration=\"1s\"/>";
    for (size_t i = 0; i < fill; ++i) {
        spine += "<x/>";
    }
    Project project;
    project.resources = "<media id=\"m1\"><sequence duration=\"1s\"><spine>" + spine + "</spine></sequence></media>";
    for (size_t i = 0; i < uses; ++i) {
        project.spine += "<ref-clip ref=\"m1\" offset=\"0s\" duration=\"1s\"/>";
    }
    return project.xml();
}

TEST(FCPXMLCutContextRead, EveryChildWalkedCountsAgainstABound) {
    // Each use of the compound walks its storyline's 30,000 children: 39
    // uses walk 1,170,039 children with the project's own storyline, 40 uses
    // 1,200,040, more than the 1,200,000 a read may walk.
    EXPECT_EQ(FCPXMLCutContext(compoundOfFill(29'999, 39)).uses().size(), 39u);
    EXPECT_EQ(errorOf([] { FCPXMLCutContext context(compoundOfFill(29'999, 40)); }), kInvalid);
}

TEST(FCPXMLCutContextRead, TheNotesOfEveryUseAreThoseOnItsOwnWay) {
    // One compound clip of an editing copy, used three times: its notes
    // come from the compound clip that shows it, read once however often
    // the compound is walked.
    const std::string copyAsset =
        R"(<asset id="copy" start="0s" duration="4s" hasVideo="1"><media-rep kind="original-media" src=")" +
        testing::fileURLOf(testing::editingCopyPath()) + R"("/></asset>)";
    const auto notes = [](const std::string& video, const std::string& source) {
        return "<note>Lumra video ID: " + video + "\nOriginal source: " + source +
               "\nOriginal start: 3610s\nOriginal duration: 4s\nOriginal frame duration: 1/25s</note>";
    };
    const std::string other = "00000000-0000-0000-0000-000000000000";
    Project project;
    // The compound's clip carries only a video ID; source, start, duration and frame duration come
    // from each ref-clip's notes, and the two IDs must agree.
    project.resources = copyAsset + R"(<media id="m1"><sequence duration="4s"><spine>)" +
                        clip("copy", "0s", "0s", "4s", "<note>Lumra video ID: " + std::string(testing::kVideoUUID) +
                                                           "</note>") +
                        "</spine></sequence></media>";
    const std::string longest(255, 'n');
    project.spine = R"(<ref-clip ref="m1" offset="0s" duration="2s">)" + notes(testing::kVideoUUID, "interview.mov") +
                    R"(</ref-clip><ref-clip ref="m1" offset="2s" duration="2s">)" + notes(other, "interview.mov") +
                    R"(</ref-clip><ref-clip ref="m1" offset="4s" duration="2s">)" +
                    notes(testing::kVideoUUID, longest) +
                    R"(</ref-clip><ref-clip ref="m1" offset="6s" duration="2s">)" +
                    notes(testing::kVideoUUID, longest + "n") + "</ref-clip>";
    const FCPXMLCutContext context = read(project);
    // The second names another video than the clip's own note; no file name
    // is longer than 255 bytes.
    ASSERT_EQ(context.uses().size(), 2u);
    EXPECT_EQ(context.unverifiedCount(), 4);  // two copies, and their compound clips that show nothing else
    ASSERT_TRUE(context.uses()[0].origin);
    EXPECT_EQ(context.uses()[0].origin->fileName, "interview.mov");
    ASSERT_TRUE(context.uses()[1].origin);
    EXPECT_EQ(context.uses()[1].origin->fileName, longest);
}

// A key is five newline-separated fields: result ID, video ID, start, end and content type, the
// last with no trailing newline. Without match times the timestamp fills both start and end. A
// whole value prints with .0, and other values print at the shortest length that reads back as the
// same double, such as 1e-05 and 0.3333333333333333.
TEST(CutKey, FiveLines) {
    LumraSearchResult result;
    result.videoId = "v1";
    result.timestamp = 12;
    EXPECT_EQ(cutKey(result), "\nv1\n12.0\n12.0\n");

    result.resultId = "r7";
    result.matchStartTime = 10.5;
    result.matchEndTime = 1e-05;
    result.contentType = "transcript";
    EXPECT_EQ(cutKey(result), "r7\nv1\n10.5\n1e-05\ntranscript");

    const struct {
        double seconds;
        const char* text;
    } times[] = {{0, "0.0"}, {0.1, "0.1"}, {100000, "100000.0"}, {1.0 / 3, "0.3333333333333333"}, {-2, "-2.0"}};
    for (const auto& t : times) {
        SCOPED_TRACE(t.text);
        LumraSearchResult point;
        point.videoId = "v";
        point.timestamp = t.seconds;
        EXPECT_EQ(cutKey(point), std::string("\nv\n") + t.text + "\n" + t.text + "\n");
    }
}

} // namespace
} // namespace lumra
