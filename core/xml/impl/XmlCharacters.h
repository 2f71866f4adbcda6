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

// Whether a byte of `text` is 0x80 or above; stops at the first.
bool holdsNonAscii(std::string_view text);

// Whether `name` is a Name by XML 1.0, fifth edition: a letter, "_", ":" or
// another start character first, then name characters (those and digits,
// "-", ".", U+00B7 and the combining marks). False for the empty text and
// for invalid UTF-8.
bool isXmlName(std::string_view name);

// The first byte at or after `from` where `text` is not well-formed UTF-8;
// characters that XML forbids are passed over.
std::optional<size_t> firstInvalidUtf8(std::string_view text, size_t from = 0);

} // namespace lumra::strict_xml
