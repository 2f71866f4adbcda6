#include "documents/FCPXMLCutContext.h"

#include "DocumentTestSupport.h"
#include "service/LumraSearchResult.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumra {
namespace {

using testing::errorOf;
using testing::replaced;

const std::string kInvalid = "Drop one Final Cut project, or open its exported FCPXML.";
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

struct Project {
    std::string version = "1.10";
    std::string name = R"( name="Rough cut")";
    std::string resources;
    std::string spine;
    std::string duration = "100s";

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

FCPXMLCutContext read(const Project& project) {
    return FCPXMLCutContext(project.xml());
}

std::string clip(const std::string& ref, const std::string& offset, const std::string& start,
                 const std::string& duration, const std::string& children = "") {
    return R"(<asset-clip ref=")" + ref + R"(" offset=")" + offset + R"(" start=")" + start + R"(" duration=")" +
           duration + "\">" + children + "</asset-clip>";
}

void expectUses(const FCPXMLCutContext& context,
                const std::vector<std::tuple<std::string, double, double>>& expected) {
    ASSERT_EQ(context.uses().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(context.uses()[i].url.path(), std::get<0>(expected[i]));
        EXPECT_NEAR(context.uses()[i].range.lower, std::get<1>(expected[i]), 1e-9);
        EXPECT_NEAR(context.uses()[i].range.upperExclusive, std::get<2>(expected[i]), 1e-9);
    }
}

TEST(FCPXMLCutContextRead, ClipsOfTheStorylineInOrder) {
    Project project;
    project.spine = clip("a1", "0s", "10s", "5s") + R"(<gap offset="5s" duration="2s"/>)" +
                    clip("a2", "7s", "3610s", "3s") + R"(<title offset="10s" duration="2s" name="End"/>)";
    const auto capturedAt = FCPXMLCutContext::Clock::time_point(std::chrono::seconds(1'700'000'000));
    const FCPXMLCutContext context(project.xml(), capturedAt);
    EXPECT_EQ(context.name(), "Rough cut");
    EXPECT_EQ(context.capturedAt(), capturedAt);
    EXPECT_EQ(context.unverifiedCount(), 0);
    expectUses(context, {{"/media/a.mov", 10, 15}, {"/media/b.mov", 10, 13}});
    EXPECT_FALSE(context.uses()[0].origin);
}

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

TEST(FCPXMLCutContextRead, DocumentsRefusedAsAWhole) {
    const std::string good = Project().xml();
    Project twoSequences;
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { FCPXMLCutContext context(c.document); }), c.expected);
    }
}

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
        {"an audio element reaching past the clip's window",
         R"(<clip offset="0s" start="10s" duration="5s"><audio ref="a2" offset="15s" start="3600s"/></clip>)"},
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
    compounds.spine = repeated(R"(<ref-clip ref="m1" offset="0s" duration="10s"/>)", 19);
    const FCPXMLCutContext nineteen = read(compounds);
    EXPECT_EQ(nineteen.unverifiedCount(), 19);  // a compound that shows no media
    compounds.spine += R"(<ref-clip ref="m1" offset="0s" duration="10s"/>)";
    EXPECT_EQ(errorOf([&] { read(compounds); }), kInvalid);
}

// Compound clips nested `levels` deep, the innermost holding one clip of a.mov.
Project nestedCompounds(int levels) {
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

TEST(FCPXMLCutContextRead, CompoundClipsNestFifteenDeep) {
    const FCPXMLCutContext fifteen = read(nestedCompounds(15));
    expectUses(fifteen, {{"/media/a.mov", 20, 25}});
    EXPECT_EQ(fifteen.unverifiedCount(), 0);
    EXPECT_EQ(errorOf([] { read(nestedCompounds(16)); }), kInvalid);
}

TEST(FCPXMLCutContextRead, ACompoundClipIsMappedThroughItsOffsetAndStart) {
    Project project;
    project.resources = R"(<media id="m1"><sequence duration="200s"><spine>)" + clip("a1", "98s", "0s", "10s") +
                        "</spine></sequence></media>";
    project.spine = R"(<ref-clip ref="m1" offset="10s" start="100s" duration="5s"/>)";
    // Shown: 100..105 s of the compound's time line, 2..7 s of the clip.
    expectUses(read(project), {{"/media/a.mov", 2, 7}});
}

TEST(FCPXMLCutContextRead, ACompoundThatContainsItselfIsUnverified) {
    Project project;
    project.resources = R"(<media id="m1"><sequence duration="10s"><spine>)" + clip("a1", "0s", "0s", "5s") +
                        R"(<ref-clip ref="m1" offset="5s" duration="5s"/></spine></sequence></media>)";
    project.spine = R"(<ref-clip ref="m1" offset="0s" duration="10s"/>)";
    const FCPXMLCutContext context = read(project);
    expectUses(context, {{"/media/a.mov", 0, 5}});
    EXPECT_EQ(context.unverifiedCount(), 1);
}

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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Project project;
        project.name = c.attribute;
        EXPECT_EQ(read(project).name(), c.expected);
    }
}

TEST(FCPXMLCutContextRead, AnEmptySequenceShowsNothing) {
    Project project;
    project.duration = "0s";
    project.spine = clip("a1", "0s", "0s", "5s") + R"(<mc-clip ref="a1" offset="5s" duration="5s"/>)";
    const FCPXMLCutContext context = read(project);
    EXPECT_TRUE(context.uses().empty());
    EXPECT_EQ(context.unverifiedCount(), 0);
}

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
    EXPECT_EQ(use.url.path(), testing::editingCopyPath().string());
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
