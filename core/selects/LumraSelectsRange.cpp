/*
 * Builds the JSON entry that adds one kept range to a selects list. Frame bounds become
 * media-relative seconds, and the source start is recorded twice: as exact text in an attribute,
 * and as a whole frame count when it is one.
 */
#include "selects/LumraSelectsRange.h"

#include "selects/DoubleText.h"

#include <cmath>

namespace lumra {

namespace {

// 2^63: from here on a double cannot be cast to int64_t without overflow.
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kWholeFrameTolerance = 1e-6;

// The origin as a whole number of frames, when it is one.
std::optional<int64_t> wholeFrames(double origin, double frameDuration) {
    // Example: origin 3600 s at 1/24 s gives 86400.0 frames and returns 86400. An origin of
    // 3600.01 s gives 86400.24 frames, which is not whole, so nullopt is returned.
    const double frames = origin / frameDuration;
    if (!std::isfinite(frames) || frames < 0 || frames >= kTwoPow63) {
        return std::nullopt;
    }
    const double rounded = std::round(frames);
    if (!(std::abs(frames - rounded) < kWholeFrameTolerance) || rounded >= kTwoPow63) {
        return std::nullopt;
    }
    return static_cast<int64_t>(rounded);
}

} // namespace

nlohmann::json LumraSelectsRange::input() const {
    nlohmann::json attributes = nlohmann::json::array();
    // Always written, even when the origin is not a whole number of frames.
    attributes.push_back({{"key", "lumra_source_start_seconds"}, {"value", doubleText(sourceOrigin)}});
    // Any other format, or none, adds no format attribute.
    if (timecodeFormat && (*timecodeFormat == "DF" || *timecodeFormat == "NDF")) {
        attributes.push_back({{"key", "source_timecode_format"}, {"value", *timecodeFormat}});
    }

    nlohmann::json entry = {
        {"videoId", videoID},
        {"displayName", name},
        {"startSeconds", static_cast<double>(frames.start) * frameDuration},
        {"endSeconds", static_cast<double>(frames.endExclusive) * frameDuration},
        {"frameRate", 1.0 / frameDuration},
        {"sourceKind", "search_result"},
        {"sourceRefId", "final-cut:" + videoID + ":" + std::to_string(frames.start) + ":" +
                            std::to_string(frames.endExclusive)},
        {"attributes", std::move(attributes)},
    };
    // A negative, non-finite or fractional origin leaves sourceTimecodeStartFrames out of the
    // entry.
    if (const std::optional<int64_t> start = wholeFrames(sourceOrigin, frameDuration)) {
        entry["sourceTimecodeStartFrames"] = *start;
    }
    if (snippet) {
        entry["notes"] = *snippet;
    }
    return entry;
}

} // namespace lumra
