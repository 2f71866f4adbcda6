#pragma once

#include "service/LumraHandoffEntry.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lumra {

// The handoffs that the Lumra application prepared for one workspace, in the
// service's order.
struct LumraHandoffInbox {
    std::string workspaceId;
    std::vector<LumraHandoffEntry> entries;

    // Throws LumraDecodingError naming the field under `path`; one bad entry
    // or clip fails the whole inbox.
    static LumraHandoffInbox decode(const nlohmann::json& value, const std::string& path = "");

    bool operator==(const LumraHandoffInbox&) const = default;
};

} // namespace lumra
