#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace lumra {

// One folder node of the library. Its id is the folder's path as the service
// names it: a folder filter made from it carries the id as both id and path.
struct LumraScopeFolder {
    std::string id;
    std::string label;

    // Throws LumraDecodingError naming the field under `path`.
    static LumraScopeFolder decode(const nlohmann::json& value, const std::string& path = "");

    bool operator==(const LumraScopeFolder&) const = default;
};

} // namespace lumra
