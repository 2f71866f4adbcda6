#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace lumra {

// Where a text occurs in another when letter case and accents do not count,
// the way a reader scanning a title expects: "CAFE" finds "café", "strasse"
// finds "Straße". Folding is Unicode's full case folding with every mark
// stripped, without a locale.
struct FoldedMatch {
    // Byte offset and length in the searched UTF-8 text; both fall on code
    // point boundaries, and the match keeps the marks that follow its last
    // character ("cafe" in "cafe\u0301" covers the combining accent too).
    size_t start = 0;
    size_t length = 0;

    // The first occurrence of `needle` in `text`. Nothing for a needle that
    // folds to nothing (empty, or marks only) or does not occur. Bytes that
    // are not UTF-8 count as U+FFFD each.
    static std::optional<FoldedMatch> first(std::string_view text, std::string_view needle);

    bool operator==(const FoldedMatch&) const = default;
};

} // namespace lumra
