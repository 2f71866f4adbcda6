/*
 * Turns a typed list name into clean UTF-8 using utf8proc. The text is decoded to code points,
 * white space is trimmed at both ends, and the code points are encoded again up to the character
 * limit.
 */
#include "selects/SelectsListName.h"

#include <utf8proc.h>

#include <vector>

namespace lumra {

namespace {

// Counted in grapheme clusters, not bytes or code points.
constexpr size_t kMaximumCharacters = 160;

bool isWhitespaceOrNewline(utf8proc_int32_t c) {
    // Tab, line feed, vertical tab, form feed, carriage return and U+0085. All other spaces and
    // line or paragraph separators are found by category Zs, Zl or Zp.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) {
        return true;
    }
    const utf8proc_category_t category = utf8proc_category(c);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

// The code points of `text`, each invalid byte read as U+FFFD.
std::vector<utf8proc_int32_t> codePoints(std::string_view text) {
    std::vector<utf8proc_int32_t> points;
    // Each code point, and each invalid byte, takes at least one byte, so the byte count is an
    // upper bound.
    points.reserve(text.size());
    for (size_t offset = 0; offset < text.size();) {
        utf8proc_int32_t point = -1;
        const utf8proc_ssize_t length =
            utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + offset),
                             static_cast<utf8proc_ssize_t>(text.size() - offset), &point);
        // Stepping one byte on an error resynchronises at the next byte. A lone 0xFF becomes
        // U+FFFD and reading goes on after it.
        if (length <= 0 || point < 0) {
            points.push_back(0xFFFD);
            offset += 1;
        } else {
            points.push_back(point);
            offset += static_cast<size_t>(length);
        }
    }
    return points;
}

} // namespace

std::optional<std::string> selectsListName(std::string_view typed) {
    const std::vector<utf8proc_int32_t> points = codePoints(typed);
    size_t first = 0;
    size_t end = points.size();
    while (first < end && isWhitespaceOrNewline(points[first])) {
        ++first;
    }
    while (end > first && isWhitespaceOrNewline(points[end - 1])) {
        --end;
    }
    if (first == end) {
        return std::nullopt;
    }

    std::string name;
    size_t characters = 0;
    // The state is carried across calls so that sequences longer than two code points, such as
    // emoji joined by ZWJ or flag pairs, are not split.
    utf8proc_int32_t state = 0;
    for (size_t i = first; i < end; ++i) {
        const bool startsCharacter = i == first || utf8proc_grapheme_break_stateful(points[i - 1], points[i], &state);
        // The count rises only where a cluster starts, so the loop stops as the 161st cluster
        // would begin and the last kept cluster stays whole.
        if (startsCharacter && ++characters > kMaximumCharacters) {
            break;
        }
        utf8proc_uint8_t bytes[4];
        const utf8proc_ssize_t length = utf8proc_encode_char(points[i], bytes);
        name.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    }
    return name;
}

} // namespace lumra
