/*
 * Tests accent- and case-insensitive matching and the text a search result row shows.
 * FoldedMatch::first is checked against a table of text and needle pairs. Each result is compared
 * as the substring it cuts out, and one case checks its raw byte offsets. SearchResultText::of is
 * then given results built by hit(). Those tests check which of snippet and file name becomes
 * title or detail, where the search is highlighted in the title shown, and when a usage badge and
 * its tooltip appear.
 */
#include "search/SearchResultText.h"

#include "search/FoldedMatch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumra {
namespace {

using Usage = CutContextCoordinator::Usage;

// The matched text itself, so that a table reads as words, not offsets.
std::optional<std::string> matched(const std::string& text, const std::string& needle) {
    // Turns the first match into the text it covers, so a table can state expected words; no match
    // stays nullopt.
    const std::optional<FoldedMatch> match = FoldedMatch::first(text, needle);
    if (!match) {
        return std::nullopt;
    }
    // start and length are byte offsets into the unfolded text, so the substring keeps the text's
    // own spelling, such as "Straße" for "strasse" or a trailing combining accent.
    return text.substr(match->start, match->length);
}

TEST(FoldedMatch, IgnoresCaseAndAccentsAndFindsOnlyTheFirst) {
    struct Case {
        const char* text;
        const char* needle;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"the boats leave the harbour", "HARBOUR", "harbour"},
        {"the boats leave the harbour", "the", "the"},  // the first of two
        {"Un café noir", "cafe", "café"},
        {"un cafe noir", "CAFÉ", "cafe"},
        {"Ça va", "ca", "Ça"},
        {"cafe\xCC\x81 noir", "café", "cafe\xCC\x81"},   // decomposed: the accent stays with its letter
        {"cafe\xCC\x81", "cafe", "cafe\xCC\x81"},         // a match at the end keeps trailing marks
        {"Die Straße am Hafen", "strasse", "Straße"},     // full case folding
        {"ÅNGSTRÖM", "angstrom", "ÅNGSTRÖM"},
        {"Ωμέγα", "ΩΜΕΓΑ", "Ωμέγα"},
        {"the harbour", "harbours", std::nullopt},  // only part of the search text occurs
        {"the harbour", "", std::nullopt},
        {"the harbour", "\xCC\x81", std::nullopt},  // marks alone fold to nothing
        {"", "harbour", std::nullopt},
        {"a\xFF" "b harbour", "harbour", "harbour"},  // a stray byte before the match
    };
    for (const Case& c : cases) {
        // The loop goes on after a failed case, so the trace names which text and needle failed.
        SCOPED_TRACE(std::string(c.text) + " / " + c.needle);
        EXPECT_EQ(matched(c.text, c.needle), c.expected);
    }
}

TEST(FoldedMatch, GivesByteOffsetsIntoTheText) {
    const std::optional<FoldedMatch> match = FoldedMatch::first("déjà vu à Paris", "a PARIS");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->start, 10u);   // "déjà vu " is 10 bytes
    // The needle's plain "a" matches the two-byte "à", so the match is 8 bytes long for 7
    // characters.
    EXPECT_EQ(match->length, 8u);   // "à Paris"
}

// Every result shares the same ids and file name "harbour.mov"; only snippet, timestamp and an
// optional match start vary.
LumraSearchResult hit(const std::string& snippet, double timestamp, std::optional<double> matchStart = std::nullopt) {
    LumraSearchResult result;
    result.resultId = "r1";
    result.videoId = "video-1";
    result.fileName = "harbour.mov";
    result.snippet = snippet;
    result.timestamp = timestamp;
    result.matchStartTime = matchStart;
    return result;
}

TEST(SearchResultText, TitleAndDetailFollowWhetherTheSnippetHoldsWords) {
    struct Case {
        const char* name;
        LumraSearchResult result;
        std::string title;
        std::string detail;
    };
    // Only the exact spelling "Visual frame", trimmed, sends the file name to the title. The
    // lowercase form counts as words, and the time is printed with two decimals, so 61.499 gives
    // "61.50 s".
    const Case cases[] = {
        {"empty snippet", hit("", 1.5), "harbour.mov", "1.50 s"},
        {"white space and line breaks only", hit(" \n\t\u2028 ", 1.5), "harbour.mov", "1.50 s"},
        {"visual frame", hit("Visual frame", 12), "harbour.mov", "12.00 s · Visual frame"},
        {"visual frame with spaces around", hit("\n Visual frame  ", 12), "harbour.mov", "12.00 s · Visual frame"},
        {"another case of visual frame is words", hit("visual frame", 12), "visual frame",
         "12.00 s · harbour.mov"},
        {"dialogue", hit("  the boats leave the harbour\n", 2), "the boats leave the harbour",
         "2.00 s · harbour.mov"},
        {"the match start wins over the timestamp", hit("gulls", 3, 2.25), "gulls", "2.25 s · harbour.mov"},
        {"a match start of zero", hit("gulls", 3, 0.0), "gulls", "0.00 s · harbour.mov"},
        {"two decimals", hit("gulls", 61.499), "gulls", "61.50 s · harbour.mov"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With an empty search and no usage, no case should get a highlight.
        const SearchResultText text = SearchResultText::of(c.result, "", std::nullopt);
        EXPECT_EQ(text.title, c.title);
        EXPECT_EQ(text.detail, c.detail);
        // The detail tooltip is the file name whichever text becomes the title.
        EXPECT_EQ(text.detailToolTip, "harbour.mov");
        EXPECT_FALSE(text.highlight);
    }
}

TEST(SearchResultText, HighlightsTheSearchInTheTitleShown) {
    const SearchResultText dialogue = SearchResultText::of(hit("The Harbour at dawn", 1), "harbour", std::nullopt);
    // "The " is 4 bytes, so "Harbour" starts at byte 4 and runs for 7.
    EXPECT_EQ(dialogue.highlight, (FoldedMatch{.start = 4, .length = 7}));
    // A visual hit shows the file name, which is what gets highlighted.
    const SearchResultText visual = SearchResultText::of(hit("Visual frame", 1), "HARBOUR", std::nullopt);
    // The title here is "harbour.mov", and the search matches its first 7 bytes.
    EXPECT_EQ(visual.highlight, (FoldedMatch{.start = 0, .length = 7}));
    const SearchResultText none = SearchResultText::of(hit("The Harbour at dawn", 1), "harbours", std::nullopt);
    // "harbours" occurs only in part, so nothing is highlighted.
    EXPECT_FALSE(none.highlight);
}

TEST(SearchResultText, BadgeShowsUsedAndUnverifiedOnly) {
    const std::string tip =
        "Usage compares source ranges in the project snapshot. It does not limit your search scope.";
    struct Case {
        std::optional<Usage> usage;
        std::optional<std::string> badge;
    };
    const Case cases[] = {
        {Usage::Used, "✓ Used in this cut"},
        {Usage::Unverified, "Usage not verified"},
        {Usage::Clear, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Cases without a badge are traced as "none".
        SCOPED_TRACE(c.badge.value_or("none"));
        const SearchResultText text = SearchResultText::of(hit("gulls", 1), "", c.usage);
        EXPECT_EQ(text.badge, c.badge);
        // The tooltip appears exactly when a badge does; Clear and an absent usage give neither.
        EXPECT_EQ(text.badgeToolTip, c.badge ? std::optional(tip) : std::nullopt);
    }
}

} // namespace
} // namespace lumra
