/*
 * Decodes a list summary from a service JSON object through JsonObjectReader. Members are read in
 * the order written, so the first bad one in that order is the error reported.
 */
#include "selects/LumraSelectsSummary.h"

#include "service/JsonObjectReader.h"

namespace lumra {

LumraSelectsSummary LumraSelectsSummary::decode(const nlohmann::json& value, const std::string& path) {
    const JsonObjectReader reader(value, path);
    return LumraSelectsSummary{
        .id = reader.requiredString("id"),
        .name = reader.requiredString("name"),
        .status = reader.requiredString("status"),
        .itemCount = reader.requiredInteger("itemCount"),
        .totalDurationSeconds = reader.requiredSeconds("totalDurationSeconds"),
        .updatedAt = reader.requiredString("updatedAt"),
    };
}

} // namespace lumra
