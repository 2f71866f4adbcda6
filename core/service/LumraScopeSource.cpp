/*
 * Reads a source's required id, path and label strings from a JSON object; the path stays as the
 * service sent it, unresolved.
 */
#include "service/LumraScopeSource.h"

#include "service/JsonObjectReader.h"

namespace lumra {

LumraScopeSource LumraScopeSource::decode(const nlohmann::json& value, const std::string& path) {
    const JsonObjectReader reader(value, path);
    return LumraScopeSource{
        .id = reader.requiredString("id"),
        .path = reader.requiredString("path"),
        .label = reader.requiredString("label"),
    };
}

} // namespace lumra
