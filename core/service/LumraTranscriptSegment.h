#pragma once

#include "service/SecondsRange.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace lumra {

// One segment of a transcript layer: the spoken words and their span in the
// source, in seconds. Reversed spans are accepted as they come.
struct LumraTranscriptSegment {
    std::string text;
    double startTime = 0;
    double endTime = 0;

    // Throws LumraDecodingError naming the field under `path`.
    static LumraTranscriptSegment decode(const nlohmann::json& value, const std::string& path = "");

    // The segment that shares the most time with `range`, ignoring segments
    // whose text is only Unicode white space and segments that share no time
    // (touching at one end shares none). Ties go to the earlier segment;
    // nothing for an empty list or when no segment qualifies. The segment is
    // returned untrimmed.
    static std::optional<LumraTranscriptSegment> bestMatch(const std::vector<LumraTranscriptSegment>& segments,
                                                           SecondsRange range);

    bool operator==(const LumraTranscriptSegment&) const = default;
};

} // namespace lumra
