/*
 * Reads one video object through JsonObjectReader: the id, file path and file name must be present
 * strings, while duration, media type, availability and thumbnail may each be absent.
 */
#include "service/LumraVideo.h"

#include "service/JsonObjectReader.h"

namespace lumra {

LumraVideo LumraVideo::decode(const nlohmann::json& value, const std::string& path) {
    const JsonObjectReader reader(value, path);
    return LumraVideo{
        .id = reader.requiredString("id"),
        .filePath = reader.requiredString("filePath"),
        .fileName = reader.requiredString("fileName"),
        .duration = reader.optionalSeconds("duration"),
        .mediaType = reader.optionalString("mediaType"),
        .availabilityStatus = reader.optionalString("availabilityStatus"),
        .thumbnailPath = reader.optionalString("thumbnailPath"),
    };
}

} // namespace lumra
