#pragma once

#include "service/LumraSearchResult.h"

#include <vector>

namespace lumra {

// What the visual search keeps: the hits whose original exists, in the
// service's order, and whether any candidate video had no original file.
struct LumraVisualMatches {
    std::vector<LumraSearchResult> results;
    bool hasOfflineSources = false;

    bool operator==(const LumraVisualMatches&) const = default;
};

} // namespace lumra
