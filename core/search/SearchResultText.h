#pragma once

#include "documents/CutContextCoordinator.h"
#include "search/FoldedMatch.h"
#include "service/LumraSearchResult.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumra {

// What a row of the results table says about one hit, before any layout: its
// title with the part that matches the search, the detail line and the usage
// badge, each with its tooltip.
struct SearchResultText {
    // The snippet of a hit found by its picture rather than by words.
    static constexpr std::string_view kVisualFrame = "Visual frame";

    // The trimmed snippet when it holds words, else the file name.
    std::string title;
    // The first match of the search text in the title, in its bytes.
    std::optional<FoldedMatch> highlight;
    // "1.50 s", then " · " and the file name when the title shows words, or
    // the trimmed snippet ("Visual frame") when it does not and is not empty.
    std::string detail;
    // The file name, whatever the title shows.
    std::string detailToolTip;
    // "✓ Used in this cut" or "Usage not verified"; nothing for a clear hit
    // or one that the usage check has not answered for.
    std::optional<std::string> badge;
    // Set with the badge.
    std::optional<std::string> badgeToolTip;

    // The texts of `result` whose title highlights `searchText` (an empty
    // search text highlights nothing) and whose badge shows `usage`.
    static SearchResultText of(const LumraSearchResult& result, std::string_view searchText,
                               std::optional<CutContextCoordinator::Usage> usage);

    // Two decimals and " s", with a decimal point whatever the locale:
    // 1.5 gives "1.50 s".
    static std::string timeText(double seconds);

    bool operator==(const SearchResultText&) const = default;
};

} // namespace lumra
