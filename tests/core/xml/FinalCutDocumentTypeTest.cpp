/*
 * Checks the Final Cut document-type validator, testing::finalCutDocumentTypeErrors. It must
 * return an empty string for a valid RangeExport and a non-empty one for each variant that Final
 * Cut Pro would refuse. Each variant changes one thing, either through a RangeExport field or a
 * text edit of the valid XML.
 */
#include "FinalCutDocumentType.h"
#include "RangeExport.h"

#include <gtest/gtest.h>

#include <string>

namespace lumra {
namespace {

using standin::RangeExport;

// Builds a default RangeExport whose only change is the given clip children.
RangeExport noted(const std::string& clipChildren) {
    RangeExport exported;
    exported.clipChildren = clipChildren;
    return exported;
}

// Replaces only the first match; if the part is absent the EXPECT fails and the text comes back
// unchanged.
std::string replaced(std::string text, const std::string& part, const std::string& by) {
    const size_t at = text.find(part);
    EXPECT_NE(at, std::string::npos) << part;
    return at == std::string::npos ? text : text.replace(at, part.size(), by);
}

// The check that the tests of saved documents rely on refuses what Final
// Cut Pro refuses.
TEST(FinalCutDocumentType, AcceptsAClipWithItsNoteAndRefusesWhatFinalCutRefuses) {
    const std::string valid = noted("<note>Lumra video ID: v1</note>").xml();
    // An empty result means the validator found no errors.
    EXPECT_EQ(testing::finalCutDocumentTypeErrors(valid), "");
    RangeExport otherVersion = noted("");
    otherVersion.version = "1.9";
    RangeExport withoutMedia = noted("");
    withoutMedia.mediaReps = "";
    RangeExport unknownElement = noted("");
    unknownElement.spineExtra = "<clip-range/>";
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"two notes", noted("<note>a</note><note>b</note>").xml()},
        {"a note after a clip inside", noted(R"(<asset-clip ref="r2" duration="1s"/><note>b</note>)").xml()},
        {"a reference to nothing", replaced(valid, R"(<asset-clip ref="r2")", R"(<asset-clip ref="r9")")},
        {"a sequence without a format", replaced(valid, R"(<sequence format="r1" )", "<sequence ")},
        {"another version", otherVersion.xml()},
        {"an asset without media", withoutMedia.xml()},
        {"an element Final Cut does not know", unknownElement.xml()},
        {"not XML", R"(<fcpxml version="1.10">)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the presence of an error is checked, not its wording.
        EXPECT_NE(testing::finalCutDocumentTypeErrors(c.text), "");
    }
}

} // namespace
} // namespace lumra
