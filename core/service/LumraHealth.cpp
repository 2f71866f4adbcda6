#include "service/LumraHealth.h"

#include "service/JsonObjectReader.h"

namespace lumra {

LumraHealth LumraHealth::decode(const nlohmann::json& value, const std::string& path) {
    const JsonObjectReader reader(value, path);
    LumraHealth health;
    health.ready = reader.requiredBool("ready");
    health.bootstrapPhase = reader.optionalString("bootstrapPhase");
    health.protocolVersion = reader.requiredString("protocolVersion");
    health.appDataDir = reader.optionalString("appDataDir");
    health.capabilities = reader.requiredStringArray("capabilities");
    return health;
}

} // namespace lumra
