/*
 * Checks text against XML 1.0's character rules and rewrites text so it fits on one line of an XML
 * text node, decoding UTF-8 through utf8proc.
 */
#include "ranges/impl/XmlText.h"

#include "xml/impl/XmlCharacters.h"

#include <utf8proc.h>

namespace lumra {

namespace {

const std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool isControl(int32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The length of the valid UTF-8 sequence at `offset` and its code point, or
// nullopt for an invalid sequence (overlong forms and surrogates included).
std::optional<std::pair<size_t, int32_t>> decodeAt(std::string_view text, size_t offset) {
    // Bytes below 0x80 are whole characters, so utf8proc is skipped for them.
    const auto byte = static_cast<unsigned char>(text[offset]);
    if (byte < 0x80) {
        return std::pair<size_t, int32_t>{1, byte};
    }
    utf8proc_int32_t codePoint = 0;
    const utf8proc_ssize_t length =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + offset),
                         static_cast<utf8proc_ssize_t>(text.size() - offset), &codePoint);
    // utf8proc_iterate reports an invalid sequence with a negative length.
    if (length <= 0) {
        return std::nullopt;
    }
    return std::pair<size_t, int32_t>{static_cast<size_t>(length), codePoint};
}

} // namespace

std::optional<size_t> firstNonXmlCharacter(std::string_view text) {
    const std::optional<strict_xml::CharacterFault> fault = strict_xml::firstCharacterFault(text);
    return fault ? std::optional<size_t>(fault->offset) : std::nullopt;
}

std::string singleXmlLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    size_t offset = 0;
    while (offset < text.size()) {
        const auto decoded = decodeAt(text, offset);
        if (!decoded) {
            // One U+FFFD per bad byte, then a step of one byte, so the following bytes are tried
            // again as a start: a lone 0xC3 before 'a' gives U+FFFD and then 'a'.
            line += kReplacementCharacter;
            ++offset;
            continue;
        }
        // Tab, line feed and carriage return are controls here and are replaced too: "a\nb"
        // becomes "a", U+FFFD, "b".
        if (isControl(decoded->second) || !strict_xml::isXmlCharacter(decoded->second)) {
            line += kReplacementCharacter;
        } else {
            line += text.substr(offset, decoded->first);
        }
        offset += decoded->first;
    }
    return line;
}

} // namespace lumra
