#pragma once

#include "service/SecondsRange.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace lumra {

// One hit of a text or visual search. Times are seconds from the start of the
// source video. Decoding checks presence and JSON type only: photo stacks,
// negative or reversed times are accepted here and dropped by the searches.
struct LumraSearchResult {
    std::optional<std::string> resultId;
    std::string videoId;
    std::optional<std::string> sourceId;
    std::string fileName;
    std::optional<std::string> thumbnailPath;
    double timestamp = 0;
    std::optional<double> matchStartTime;
    std::optional<double> matchEndTime;
    std::string snippet;
    std::optional<std::string> contentType;
    std::optional<std::string> mediaType;

    // Throws LumraDecodingError naming the field under `path`.
    static LumraSearchResult decode(const nlohmann::json& value, const std::string& path = "");

    // Whether this hit lies in `range` of the video `videoID` (exact id text):
    // its moment, or its matching span when it has one that does not end
    // before it starts. A hit of another video never overlaps.
    bool overlaps(const std::string& videoID, SecondsRange range) const;

    bool operator==(const LumraSearchResult&) const = default;
};

} // namespace lumra
