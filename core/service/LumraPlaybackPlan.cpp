/*
 * Reads the three required text fields of a playback plan from a JSON object; no value is checked
 * here beyond being a string.
 */
#include "service/LumraPlaybackPlan.h"

#include "service/JsonObjectReader.h"

namespace lumra {

LumraPlaybackPlan LumraPlaybackPlan::decode(const nlohmann::json& value, const std::string& path) {
    const JsonObjectReader reader(value, path);
    return LumraPlaybackPlan{
        .mode = reader.requiredString("mode"),
        .streamUrl = reader.requiredString("streamUrl"),
        .resolvedSource = reader.requiredString("resolvedSource"),
    };
}

} // namespace lumra
