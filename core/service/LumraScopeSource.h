#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace lumra {

// One library source that a search can be narrowed to.
struct LumraScopeSource {
    std::string id;
    std::string path;
    std::string label;

    // Throws LumraDecodingError naming the field under `path`.
    static LumraScopeSource decode(const nlohmann::json& value, const std::string& path = "");

    bool operator==(const LumraScopeSource&) const = default;
};

} // namespace lumra
