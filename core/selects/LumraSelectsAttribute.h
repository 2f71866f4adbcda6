#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace lumra {

// One extra key/value pair of a saved moment. The system itself writes and
// reads "lumra_source_start_seconds" and "source_timecode_format"; other keys
// travel uninterpreted.
struct LumraSelectsAttribute {
    std::string key;
    std::string value;

    // Both members are required text. Throws LumraDecodingError.
    static LumraSelectsAttribute decode(const nlohmann::json& value, const std::string& path = "");

    bool operator==(const LumraSelectsAttribute&) const = default;
};

} // namespace lumra
