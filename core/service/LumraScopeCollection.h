#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace lumra {

// One collection of the library, and the collection filter of a scope. Only
// the id is sent; the name is shown and takes part in equality.
struct LumraScopeCollection {
    std::string id;
    std::string name;

    // Throws LumraDecodingError naming the field under `path`.
    static LumraScopeCollection decode(const nlohmann::json& value, const std::string& path = "");

    bool operator==(const LumraScopeCollection&) const = default;
};

} // namespace lumra
