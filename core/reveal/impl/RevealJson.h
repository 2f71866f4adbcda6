#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace lumra {

// The compact form both sides of a reveal write: no spaces or line breaks,
// "/" escaped as "\/" (which a JSON text holds only inside strings), and
// bytes that are not UTF-8 replaced by U+FFFD instead of failing.
std::string revealJsonText(const nlohmann::json& value);

// One JSON object, or RevealDecodingError.
nlohmann::json revealJsonObject(std::string_view text);

} // namespace lumra
