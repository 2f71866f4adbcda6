/*
 * Decodes a search hit from JSON, where the match span and several descriptive fields may be
 * absent. It also decides whether the hit touches a time range of a given video.
 */
#include "service/LumraSearchResult.h"

#include "service/JsonObjectReader.h"

namespace lumra {

LumraSearchResult LumraSearchResult::decode(const nlohmann::json& value, const std::string& path) {
    const JsonObjectReader reader(value, path);
    return LumraSearchResult{
        .resultId = reader.optionalString("resultId"),
        .videoId = reader.requiredString("videoId"),
        .sourceId = reader.optionalString("sourceId"),
        .fileName = reader.requiredString("fileName"),
        .thumbnailPath = reader.optionalString("thumbnailPath"),
        .timestamp = reader.requiredSeconds("timestamp"),
        .matchStartTime = reader.optionalSeconds("matchStartTime"),
        .matchEndTime = reader.optionalSeconds("matchEndTime"),
        .snippet = reader.requiredString("snippet"),
        .contentType = reader.optionalString("contentType"),
        .mediaType = reader.optionalString("mediaType"),
    };
}

bool LumraSearchResult::overlaps(const std::string& videoID, SecondsRange range) const {
    if (videoId != videoID) {
        return false;
    }
    // A timestamp inside the range is enough, whatever the match span says.
    if (range.contains(timestamp)) {
        return true;
    }
    const double start = matchStartTime.value_or(timestamp);
    // With a non-empty match span, the span and the range overlap as half-open intervals. A span
    // of 5–8 against a range of 7–10 overlaps, because 5 < 10 and 7 < 8, while a span of 2–3 does
    // not. Without an end, or with an end not after the start, only the start point is tested.
    if (matchEndTime && start < *matchEndTime) {
        return start < range.upperExclusive && range.lower < *matchEndTime;
    }
    return range.contains(start);
}

} // namespace lumra
