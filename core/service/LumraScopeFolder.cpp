/*
 * Reads a folder node's required id and label strings; the id is kept exactly as sent, not split
 * or normalized.
 */
#include "service/LumraScopeFolder.h"

#include "service/JsonObjectReader.h"

namespace lumra {

LumraScopeFolder LumraScopeFolder::decode(const nlohmann::json& value, const std::string& path) {
    const JsonObjectReader reader(value, path);
    return LumraScopeFolder{
        .id = reader.requiredString("id"),
        .label = reader.requiredString("label"),
    };
}

} // namespace lumra
