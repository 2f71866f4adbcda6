#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumra {

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64Encoded(std::string_view bytes);
// nullopt unless the text is whole groups of four characters of the
// alphabet, with "=" only as the last one or two characters.
std::optional<std::string> base64Decoded(std::string_view text);

} // namespace lumra
