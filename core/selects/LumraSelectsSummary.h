#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace lumra {

// One selects list as the service lists it.
struct LumraSelectsSummary {
    std::string id;
    std::string name;
    std::string status;
    int64_t itemCount = 0;
    double totalDurationSeconds = 0;
    // The service's change stamp: compared for equality, never parsed.
    std::string updatedAt;

    // All six members are required. Throws LumraDecodingError naming the
    // field under `path`.
    static LumraSelectsSummary decode(const nlohmann::json& value, const std::string& path = "");

    bool operator==(const LumraSelectsSummary&) const = default;
};

} // namespace lumra
