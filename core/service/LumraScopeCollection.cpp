/*
 * Reads a collection's required id and name strings from a JSON object; a missing or non-text
 * field fails the decode.
 */
#include "service/LumraScopeCollection.h"

#include "service/JsonObjectReader.h"

namespace lumra {

LumraScopeCollection LumraScopeCollection::decode(const nlohmann::json& value, const std::string& path) {
    const JsonObjectReader reader(value, path);
    return LumraScopeCollection{
        .id = reader.requiredString("id"),
        .name = reader.requiredString("name"),
    };
}

} // namespace lumra
