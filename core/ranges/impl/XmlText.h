#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumra {

// The byte offset of the first place where `text` is not valid UTF-8 or holds
// a character that XML 1.0 forbids (controls other than tab, line feed and
// carriage return, U+FFFE, U+FFFF); nullopt when the whole text is fine.
std::optional<size_t> firstNonXmlCharacter(std::string_view text);

// `text` with every invalid UTF-8 sequence and every control character (line
// breaks and tabs included) replaced by U+FFFD, so that it fits on one line of
// an XML text node.
std::string singleXmlLine(std::string_view text);

} // namespace lumra
