/*
 * Decodes UTF-8 one code point at a time and builds on that the text tools used elsewhere:
 * splitting, trimming, grapheme clusters and their prefixes, character classes and case folding.
 * codePointAt is the single decoder. It reads ASCII directly and hands other bytes to utf8proc. An
 * invalid sequence always comes back as value -1 with length 1, so every loop here advances by at
 * least one byte and keeps stray bytes as single units. GraphemeBreaks carries the previous code
 * point and utf8proc's break state between calls, so each text needs a fresh instance fed code
 * points in order.
 */
#include "documents/impl/UnicodeText.h"

#include "xml/impl/XmlCharacters.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace lumra::unicode {

namespace {

// Returns a pair so that callers can unpack value and length with structured bindings.
std::pair<int32_t, size_t> decodeAt(std::string_view text, size_t offset) {
    const CodePoint point = codePointAt(text, offset);
    return {point.value, point.length};
}

} // namespace

// The caller must keep `offset` below text.size(): the first byte is read before any check.
CodePoint codePointAt(std::string_view text, size_t offset) {
    const auto byte = static_cast<unsigned char>(text[offset]);
    if (byte < 0x80) {
        return {.value = byte, .length = 1};
    }
    utf8proc_int32_t codePoint = 0;
    const utf8proc_ssize_t length =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + offset),
                         static_cast<utf8proc_ssize_t>(text.size() - offset), &codePoint);
    // utf8proc reports a broken sequence with a negative length; the default CodePoint (-1, one
    // byte) takes its place.
    if (length <= 0) {
        return {};
    }
    return {.value = codePoint, .length = static_cast<size_t>(length)};
}

// The first code point, and any code point after an invalid byte, starts a cluster without asking
// utf8proc. The state is reset to 0 around invalid bytes so that no rule carries across them.
bool GraphemeBreaks::startsCluster(int32_t codePoint) {
    utf8proc_int32_t state = m_state;
    // An invalid byte stands alone, like the replacement character it would
    // be shown as.
    const bool breaks =
        m_previous < 0 || codePoint < 0 || utf8proc_grapheme_break_stateful(m_previous, codePoint, &state);
    m_state = codePoint < 0 || m_previous < 0 ? 0 : state;
    m_previous = codePoint;
    return breaks;
}

// A forbidden character found first does not settle the answer: the rest of the text is still
// scanned for invalid UTF-8. For "\x01\xFF" the control at 0 is found first, then 0xFF, giving
// InvalidUtf8.
TextFault textFault(std::string_view text) {
    const std::optional<strict_xml::CharacterFault> fault = strict_xml::firstCharacterFault(text);
    if (!fault) {
        return TextFault::None;
    }
    if (fault->kind == strict_xml::CharacterFault::Kind::InvalidUtf8 ||
        strict_xml::firstInvalidUtf8(text, fault->offset + fault->length)) {
        return TextFault::InvalidUtf8;
    }
    return TextFault::ForbiddenCharacter;
}

bool isWhitespace(int32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isNewline(int32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// In ASCII only space and tab count; above it, any Zs code point, such as U+00A0.
bool isHorizontalSpace(int32_t c) {
    if (c < 0x80) {
        return c == ' ' || c == '\t';
    }
    return utf8proc_category(c) == UTF8PROC_CATEGORY_ZS;
}

// Relies on utf8proc numbering the categories Lu through Lo consecutively; isNumber does the same
// with Nd through No.
bool isLetter(int32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    const utf8proc_category_t category = utf8proc_category(c);
    return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO;
}

bool isNumber(int32_t c) {
    if (c < 0x80) {
        return c >= '0' && c <= '9';
    }
    const utf8proc_category_t category = utf8proc_category(c);
    return category >= UTF8PROC_CATEGORY_ND && category <= UTF8PROC_CATEGORY_NO;
}

// Empty text and an invalid first byte both give -1, because decodeAt reports invalid bytes as -1.
int32_t firstCodePoint(std::string_view text) {
    return text.empty() ? -1 : decodeAt(text, 0).first;
}

// Separators are consumed and empty pieces are skipped: "a,,b" split on commas gives "a" and "b".
std::vector<std::string_view> split(std::string_view text, CodePointTest separates) {
    std::vector<std::string_view> pieces;
    size_t pieceStart = 0;
    size_t offset = 0;
    while (offset < text.size()) {
        const auto [codePoint, length] = decodeAt(text, offset);
        if (codePoint >= 0 && separates(codePoint)) {
            if (offset > pieceStart) {
                pieces.push_back(text.substr(pieceStart, offset - pieceStart));
            }
            pieceStart = offset + length;
        }
        offset += length;
    }
    if (text.size() > pieceStart) {
        pieces.push_back(text.substr(pieceStart));
    }
    return pieces;
}

// At the back, a trailing run of continuation bytes that does not decode to exactly the last code
// point stops trimming, so stray bytes stay in the result.
std::string_view trimmed(std::string_view text, CodePointTest trims) {
    size_t first = 0;
    while (first < text.size()) {
        const auto [codePoint, length] = decodeAt(text, first);
        if (codePoint < 0 || !trims(codePoint)) {
            break;
        }
        first += length;
    }
    size_t end = text.size();
    while (end > first) {
        // The start of the last code point: back over continuation bytes.
        size_t start = end - 1;
        while (start > first && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const auto [codePoint, length] = decodeAt(text, start);
        if (codePoint < 0 || start + length != end || !trims(codePoint)) {
            break;
        }
        end = start;
    }
    return text.substr(first, end - first);
}

// The first code point always reports a break; the offset > 0 test keeps an empty cluster out.
std::vector<std::string_view> graphemes(std::string_view text) {
    std::vector<std::string_view> clusters;
    GraphemeBreaks breaks;
    size_t clusterStart = 0;
    for (size_t offset = 0; offset < text.size();) {
        const CodePoint point = codePointAt(text, offset);
        if (breaks.startsCluster(point.value) && offset > 0) {
            clusters.push_back(text.substr(clusterStart, offset - clusterStart));
            clusterStart = offset;
        }
        offset += point.length;
    }
    if (text.size() > clusterStart) {
        clusters.push_back(text.substr(clusterStart));
    }
    return clusters;
}

size_t graphemeCount(std::string_view text) {
    return graphemes(text).size();
}

std::string_view graphemePrefix(std::string_view text, size_t count) {
    return graphemePrefix(text, count, text.size());
}

// A count of 0 returns empty text at the first code point. With "e" plus U+0301 (three bytes) and
// a limit of 2 bytes, the mark crosses the limit and the prefix ends at clusterStart 0, which
// gives empty text.
std::string_view graphemePrefix(std::string_view text, size_t count, size_t maximumBytes) {
    GraphemeBreaks breaks;
    size_t clusters = 0;
    size_t clusterStart = 0;
    for (size_t offset = 0; offset < text.size();) {
        const CodePoint point = codePointAt(text, offset);
        if (breaks.startsCluster(point.value)) {
            if (++clusters > count) {
                return text.substr(0, offset);
            }
            clusterStart = offset;
        }
        if (offset + point.length > maximumBytes) {
            return text.substr(0, clusterStart);
        }
        offset += point.length;
    }
    return text;
}

// utf8proc_map allocates the output with malloc; unique_ptr frees it on every return, including a
// failure, which gives a negative length and the empty text.
std::string folded(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    utf8proc_uint8_t* output = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                     &output, static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD | UTF8PROC_STRIPMARK));
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(output, &std::free);
    if (length < 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(output), static_cast<size_t>(length));
}

} // namespace lumra::unicode
