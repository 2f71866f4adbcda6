#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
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

    // The capabilities, in the service's order, when this is the health of a
    // usable service whose data folder is `dataDirectory`. Otherwise throws
    // LumraError, the first rule that fails deciding: incompatibleService
    // for a protocol other than "4" or a core capability missing;
    // differentProfile when appDataDir is absent, not an absolute path (it
    // names no folder of the service's), longer than 4096 bytes or another
    // folder than `dataDirectory`, symbolic links resolved; when not ready,
    // the message "Lumra could not finish starting. …" in the phase
    // "limited" or "failed", and serviceStarting in any other.
    std::vector<std::string> verifiedCapabilities(const std::filesystem::path& dataDirectory) const;
};

} // namespace lumra
