#pragma once

#include "selects/LumraSelectsItem.h"
#include "selects/LumraSelectsSummary.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lumra {

// One selects list with all its moments, in the list's order as the service
// returns it (never sorted here).
struct LumraSelectsDetail {
    LumraSelectsSummary list;
    std::vector<LumraSelectsItem> items;

    // Throws LumraDecodingError; one bad moment fails the whole list.
    static LumraSelectsDetail decode(const nlohmann::json& value, const std::string& path = "");

    // The list's change token: its updatedAt, then each moment's id and
    // updatedAt in order, joined by line feeds. Any change of a stamp, of the
    // set of moments or of their order changes it.
    std::string revision() const;

    bool operator==(const LumraSelectsDetail&) const = default;
};

} // namespace lumra
