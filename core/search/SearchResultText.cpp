#include "search/SearchResultText.h"

#include "documents/CutText.h"
#include "documents/impl/UnicodeText.h"

#include <array>
#include <charconv>

namespace lumra {

SearchResultText SearchResultText::of(const LumraSearchResult& result, std::string_view searchText,
                                      std::optional<CutContextCoordinator::Usage> usage) {
    const std::string_view snippet = unicode::trimmed(result.snippet, &unicode::isWhitespace);
    const bool hasWords = !snippet.empty() && snippet != kVisualFrame;

    SearchResultText text;
    text.title = hasWords ? std::string(snippet) : result.fileName;
    text.highlight = FoldedMatch::first(text.title, searchText);
    const std::string_view other = hasWords ? std::string_view(result.fileName) : snippet;
    text.detail = timeText(result.matchStartTime.value_or(result.timestamp));
    if (!other.empty()) {
        text.detail += " · ";
        text.detail += other;
    }
    text.detailToolTip = result.fileName;
    if (usage == CutContextCoordinator::Usage::Used) {
        text.badge = "✓ " + cutText("Used in this cut");
    } else if (usage == CutContextCoordinator::Usage::Unverified) {
        text.badge = cutText("Usage not verified");
    }
    if (text.badge) {
        text.badgeToolTip =
            cutText("Usage compares source ranges in the project snapshot. It does not limit your search scope.");
    }
    return text;
}

std::string SearchResultText::timeText(double seconds) {
    // to_chars never looks at the locale, unlike printf under a German one.
    // The buffer holds the widest double in fixed notation (309 digits before
    // the point), so the conversion cannot run out of room.
    std::array<char, 400> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds,
                                       std::chars_format::fixed, 2);
    return std::string(buffer.data(), written.ptr) + " s";
}

} // namespace lumra
