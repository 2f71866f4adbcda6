/*
 * Writes and reads the JSON text of a reveal: the writer dumps compactly with bytes that are not
 * UTF-8 replaced, then puts a backslash before every "/"; the reader parses the text and accepts
 * only an object.
 */
#include "reveal/impl/RevealJson.h"

#include "reveal/RevealDecodingError.h"

namespace lumra {

std::string revealJsonText(const nlohmann::json& value) {
    const std::string compact = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string escaped;
    escaped.reserve(compact.size() + compact.size() / 16);
    for (const char c : compact) {
        if (c == '/') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

nlohmann::json revealJsonObject(std::string_view text) {
    // With exceptions turned off by the last argument, text that fails to parse comes back as a
    // discarded value instead of throwing.
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) {
        throw RevealDecodingError("not JSON");
    }
    if (!value.is_object()) {
        throw RevealDecodingError("not a JSON object");
    }
    return value;
}

} // namespace lumra
