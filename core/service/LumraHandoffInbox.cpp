/*
 * Decodes an inbox object: the workspace id and every entry in the service's order. Each element
 * is decoded with its own path, so an error names the failing entry or clip.
 */
#include "service/LumraHandoffInbox.h"

#include "service/JsonObjectReader.h"

namespace lumra {

LumraHandoffInbox LumraHandoffInbox::decode(const nlohmann::json& value, const std::string& path) {
    const JsonObjectReader reader(value, path);
    return LumraHandoffInbox{
        .workspaceId = reader.requiredString("workspaceId"),
        .entries = reader.requiredArray("entries",
                                        [](const nlohmann::json& element, const std::string& elementPath) {
                                            return LumraHandoffEntry::decode(element, elementPath);
                                        }),
    };
}

} // namespace lumra
