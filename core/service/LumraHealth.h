#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace lumra {

// The body of GET /v1/health.
struct LumraHealth {
    bool ready = false;
    std::optional<std::string> bootstrapPhase;
    std::string protocolVersion;
    std::optional<std::string> appDataDir;
    std::vector<std::string> capabilities;

    bool operator==(const LumraHealth&) const = default;

    // Throws LumraDecodingError.
    static LumraHealth decode(const nlohmann::json& value, const std::string& path = "");
};

} // namespace lumra
