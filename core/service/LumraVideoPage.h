#pragma once

#include "service/LumraVideo.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace lumra {

// One page of the video listing and the number of pages the listing has.
struct LumraVideoPage {
    std::vector<LumraVideo> items;
    int64_t totalPages = 0;

    // Throws LumraDecodingError naming the field under `path`; one bad video
    // fails the page.
    static LumraVideoPage decode(const nlohmann::json& value, const std::string& path = "");

    bool operator==(const LumraVideoPage&) const = default;
};

} // namespace lumra
