/*
 * Builds a key/value attribute from one JSON object, reading both members by name through a reader
 * given `path`.
 */
#include "selects/LumraSelectsAttribute.h"

#include "service/JsonObjectReader.h"

namespace lumra {

LumraSelectsAttribute LumraSelectsAttribute::decode(const nlohmann::json& value, const std::string& path) {
    const JsonObjectReader reader(value, path);
    return LumraSelectsAttribute{
        .key = reader.requiredString("key"),
        .value = reader.requiredString("value"),
    };
}

} // namespace lumra
