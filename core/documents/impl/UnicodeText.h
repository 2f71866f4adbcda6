#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::unicode {

// A test of one code point.
using CodePointTest = bool (*)(int32_t codePoint);

enum class TextFault {
    None,
    // Not well-formed UTF-8: an overlong form, a surrogate, a code point
    // above U+10FFFF, a broken sequence.
    InvalidUtf8,
    // Well-formed, but holding a character that XML forbids: a control other
    // than tab, line feed and carriage return, U+FFFE or U+FFFF.
    ForbiddenCharacter,
};

// What is wrong with `text` as the text of an XML document; invalid UTF-8
// anywhere wins over a forbidden character. Plain ASCII runs are checked a
// block at a time.
TextFault textFault(std::string_view text);

// Character classes of single code points.
bool isWhitespace(int32_t codePoint);       // the White_Space property, line breaks included
bool isNewline(int32_t codePoint);          // LF, VT, FF, CR, NEL, LS, PS
bool isHorizontalSpace(int32_t codePoint);  // tab or a space separator (Zs)
bool isLetter(int32_t codePoint);           // general category L*
bool isNumber(int32_t codePoint);           // general category N*

// The first code point of `text`; -1 for empty text or invalid UTF-8.
int32_t firstCodePoint(std::string_view text);

// The pieces of `text` between code points for which `separates` is true,
// empty pieces dropped. Invalid UTF-8 bytes never separate.
std::vector<std::string_view> split(std::string_view text, CodePointTest separates);

// `text` without leading and trailing code points for which `trims` is true.
std::string_view trimmed(std::string_view text, CodePointTest trims);


// One code point of text and the bytes it takes; an invalid sequence counts
// as one byte with code point -1.
struct CodePoint {
    int32_t value = -1;
    size_t length = 1;
};
// The code point at byte `offset`, which must lie inside `text`.
CodePoint codePointAt(std::string_view text, size_t offset);

// Where user-perceived characters (extended grapheme clusters) begin, told
// one code point at a time; an invalid byte (-1) stands alone.
class GraphemeBreaks {
public:
    bool startsCluster(int32_t codePoint);

private:
    int32_t m_previous = -1;
    int32_t m_state = 0;
};

// The user-perceived characters (extended grapheme clusters) of `text`.
std::vector<std::string_view> graphemes(std::string_view text);
size_t graphemeCount(std::string_view text);
// The first `count` user-perceived characters, never splitting one; the
// text after them is not looked at.
std::string_view graphemePrefix(std::string_view text, size_t count);
// The same, and never more than `maximumBytes` bytes: where those end first,
// the prefix ends before the character that crosses them, so that no
// character is split; one alone longer than them (a letter with thousands of
// marks) leaves nothing. Reads no further than the code point that crosses
// `maximumBytes` or begins the character past `count`.
std::string_view graphemePrefix(std::string_view text, size_t count, size_t maximumBytes);

// Case folded and stripped of marks (accents), without a locale, so that
// "É" and "e" give the same text. Invalid UTF-8 gives the empty text.
std::string folded(std::string_view text);

namespace detail {
// The length of the newline character (isNewline) at `offset` of valid UTF-8
// text, 0 when there is none.
inline size_t newlineAt(std::string_view text, size_t offset) {
    const auto byte = static_cast<unsigned char>(text[offset]);
    if (byte >= 0x0A && byte <= 0x0D) {
        return 1;
    }
    if (byte == 0xC2 && offset + 1 < text.size() && static_cast<unsigned char>(text[offset + 1]) == 0x85) {
        return 2;
    }
    if (byte == 0xE2 && offset + 2 < text.size() && static_cast<unsigned char>(text[offset + 1]) == 0x80) {
        const auto last = static_cast<unsigned char>(text[offset + 2]);
        return last == 0xA8 || last == 0xA9 ? 3 : 0;
    }
    return 0;
}
} // namespace detail

} // namespace lumra::unicode
