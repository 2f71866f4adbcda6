#include "search/FoldedMatch.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <vector>

namespace lumra {

namespace {

constexpr auto kFolding =
    static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_CASEFOLD | UTF8PROC_STRIPMARK);

// The folded code points of a text, each remembering which code point of
// the text it came from, and where each code point of the text starts.
struct FoldedText {
    std::vector<utf8proc_int32_t> points;
    std::vector<size_t> source;   // per folded point: index into `offsets`
    std::vector<size_t> offsets;  // per code point of the text, then the text's size
};

FoldedText fold(std::string_view text) {
    FoldedText folded;
    folded.points.reserve(text.size());
    folded.source.reserve(text.size());
    folded.offsets.reserve(text.size() + 1);
    for (size_t offset = 0; offset < text.size();) {
        utf8proc_int32_t point = -1;
        utf8proc_ssize_t length =
            utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + offset),
                             static_cast<utf8proc_ssize_t>(text.size() - offset), &point);
        if (length <= 0 || point < 0) {
            point = 0xFFFD;
            length = 1;
        }
        const size_t index = folded.offsets.size();
        folded.offsets.push_back(offset);
        // The longest full folding of one code point is a handful of points;
        // a decomposition that does not fit keeps the point as it is.
        std::array<utf8proc_int32_t, 32> buffer{};
        int boundaryClass = 0;
        const utf8proc_ssize_t count = utf8proc_decompose_char(
            point, buffer.data(), static_cast<utf8proc_ssize_t>(buffer.size()), kFolding, &boundaryClass);
        if (count < 0 || count > static_cast<utf8proc_ssize_t>(buffer.size())) {
            folded.points.push_back(point);
            folded.source.push_back(index);
        } else {
            for (utf8proc_ssize_t i = 0; i < count; ++i) {
                folded.points.push_back(buffer[static_cast<size_t>(i)]);
                folded.source.push_back(index);
            }
        }
        offset += static_cast<size_t>(length);
    }
    folded.offsets.push_back(text.size());
    return folded;
}

} // namespace

std::optional<FoldedMatch> FoldedMatch::first(std::string_view text, std::string_view needle) {
    const std::vector<utf8proc_int32_t> wanted = fold(needle).points;
    if (wanted.empty()) {
        return std::nullopt;
    }
    const FoldedText haystack = fold(text);
    const auto found = std::search(haystack.points.begin(), haystack.points.end(), wanted.begin(), wanted.end());
    if (found == haystack.points.end()) {
        return std::nullopt;
    }
    const auto first = static_cast<size_t>(found - haystack.points.begin());
    const size_t last = first + wanted.size() - 1;
    const size_t startPoint = haystack.source[first];
    size_t endPoint = haystack.source[last] + 1;
    // Marks fold to nothing: those right after the match belong to its last
    // character.
    const size_t nextFolded = last + 1;
    const size_t nextSource =
        nextFolded < haystack.source.size() ? haystack.source[nextFolded] : haystack.offsets.size() - 1;
    endPoint = std::max(endPoint, nextSource);
    const size_t start = haystack.offsets[startPoint];
    return FoldedMatch{.start = start, .length = haystack.offsets[endPoint] - start};
}

} // namespace lumra
