#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumra::strict_xml {

// Whether XML 1.0 allows the code point in a document: tab, line feed,
// carriage return and the rest of Unicode but the other controls, the
// surrogates, U+FFFE and U+FFFF.
bool isXmlCharacter(int32_t codePoint);

// One code point of UTF-8 and the bytes it takes.
struct Utf8CodePoint {
    int32_t value = -1;
    size_t length = 0;
};

// The code point at the start of `bytes`, which hold `size` bytes, one at
// least. A length of 0 where the bytes are not well-formed UTF-8 there: a
// stray continuation byte, an overlong form, a surrogate, a code point above
// U+10FFFF, a cut sequence. Always inlined: the scans of megabytes of text
// beyond ASCII call it for every character.
[[gnu::always_inline]] inline Utf8CodePoint decodeUtf8(const unsigned char* bytes, size_t size) {
    const unsigned char lead = bytes[0];
    if (lead < 0x80) {
        return {lead, 1};
    }
    const auto continues = [&](size_t i) { return i < size && (bytes[i] & 0xC0) == 0x80; };
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (continues(1)) {
            return {((lead & 0x1F) << 6) | (bytes[1] & 0x3F), 2};
        }
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        if (continues(1) && continues(2)) {
            const int32_t value = ((lead & 0x0F) << 12) | ((bytes[1] & 0x3F) << 6) | (bytes[2] & 0x3F);
            if (value >= 0x800 && (value < 0xD800 || value > 0xDFFF)) {
                return {value, 3};
            }
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        if (continues(1) && continues(2) && continues(3)) {
            const int32_t value =
                ((lead & 0x07) << 18) | ((bytes[1] & 0x3F) << 12) | ((bytes[2] & 0x3F) << 6) | (bytes[3] & 0x3F);
            if (value >= 0x10000 && value <= 0x10FFFF) {
                return {value, 4};
            }
        }
    }
    return {};
}

// The first place where text cannot stand in an XML document.
struct CharacterFault {
    enum class Kind {
        // Not well-formed UTF-8: an overlong form, a surrogate, a code point
        // above U+10FFFF, a broken sequence.
        InvalidUtf8,
        // Well-formed, but a character that XML forbids.
        Forbidden,
    };
    Kind kind = Kind::InvalidUtf8;
    size_t offset = 0;
    // The bytes to step over to look on: the forbidden character's, or one
    // for invalid UTF-8.
    size_t length = 1;
    bool operator==(const CharacterFault&) const = default;
};

// The first fault at or after byte `from` of `text`; nullopt when there is
// none or `from` lies at or past the end. Runs of plain ASCII are passed
// over a block at a time.
std::optional<CharacterFault> firstCharacterFault(std::string_view text, size_t from = 0);

// What one pass over a whole text found.
struct CharacterScan {
    std::optional<CharacterFault> fault;
    // Whether a byte from 0x80 up stands before the fault, or anywhere when
    // there is none.
    bool holdsNonAscii = false;
};
CharacterScan scanCharacters(std::string_view text);

// Whether `c` is white space by XML: space, tab, line feed or carriage return.
inline bool isXmlWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Whether a byte of `text` is 0x80 or above; stops at the first.
bool holdsNonAscii(std::string_view text);

// The first byte at or after `from` that is 0x80 or above, or the size of
// `text`; eight bytes at a time.
size_t endOfAscii(std::string_view text, size_t from);

// Whether `name` is a Name by XML 1.0, fifth edition: a letter, "_", ":" or
// another start character first, then name characters (those and digits,
// "-", ".", U+00B7 and the combining marks). False for the empty text and
// for invalid UTF-8.
bool isXmlName(std::string_view name);

// The first byte at or after `from` where `text` is not well-formed UTF-8;
// characters that XML forbids are passed over.
std::optional<size_t> firstInvalidUtf8(std::string_view text, size_t from = 0);

} // namespace lumra::strict_xml
