#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace lumra {

// The stream that the service prepared for a preview. Decoding takes any text;
// the playback-plan call checks the mode, the source and the address.
struct LumraPlaybackPlan {
    std::string mode;
    std::string streamUrl;
    std::string resolvedSource;

    // Throws LumraDecodingError naming the field under `path`.
    static LumraPlaybackPlan decode(const nlohmann::json& value, const std::string& path = "");

    bool operator==(const LumraPlaybackPlan&) const = default;
};

} // namespace lumra
