#pragma once

#include "service/LumraHandoffClip.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace lumra {

// One prepared handoff. createdAt stays the service's ISO 8601 text, whatever
// it holds; the handoff view parses it for display. Missing or null clips stay
// absent, which differs from an empty list.
struct LumraHandoffEntry {
    enum class Kind {
        Selections,
        Sequence,
    };

    std::string id;
    std::string title;
    std::string createdAt;
    Kind kind = Kind::Selections;
    std::optional<std::vector<LumraHandoffClip>> clips;

    // Throws LumraDecodingError naming the field under `path`, also for a kind
    // word other than "selections" or "sequence" (letter case counts).
    static LumraHandoffEntry decode(const nlohmann::json& value, const std::string& path = "");

    // The wire word of a kind, and the kind of a wire word (nothing for any
    // other text).
    static std::string rawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(const std::string& rawValue);

    bool operator==(const LumraHandoffEntry&) const = default;
};

} // namespace lumra
