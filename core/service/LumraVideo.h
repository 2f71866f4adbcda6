#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace lumra {

// One library video. mediaType "photo_stack" and availabilityStatus "missing"
// are compared exactly by the readers that care; decoding accepts any text.
struct LumraVideo {
    std::string id;
    std::string filePath;
    std::string fileName;
    std::optional<double> duration;
    std::optional<std::string> mediaType;
    std::optional<std::string> availabilityStatus;
    std::optional<std::string> thumbnailPath;

    // Throws LumraDecodingError naming the field under `path`.
    static LumraVideo decode(const nlohmann::json& value, const std::string& path = "");

    bool operator==(const LumraVideo&) const = default;
};

} // namespace lumra
