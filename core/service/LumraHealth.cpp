#include "service/LumraHealth.h"

#include "service/JsonObjectReader.h"
#include "service/LumraError.h"
#include "service/ResolvedStandardPath.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace lumra {

namespace {

// The longest path that the system opens (PATH_MAX).
constexpr size_t kMaxPathBytes = 4096;

const char* const kCoreCapabilities[] = {
    "search.search_videos",
    "db.get_video",
    "export.export_fcpxml",
    "media.get_playback_plan",
};

} // namespace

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

std::vector<std::string> LumraHealth::verifiedCapabilities(const std::filesystem::path& dataDirectory) const {
    const bool hasCore =
        std::all_of(std::begin(kCoreCapabilities), std::end(kCoreCapabilities), [&](const char* name) {
            return std::find(capabilities.begin(), capabilities.end(), name) != capabilities.end();
        });
    if (protocolVersion != "4" || !hasCore) {
        throw LumraError::incompatibleService();
    }
    // A relative path would be resolved against this process's working
    // folder, not the service's, and a path with a NUL names no folder: cut
    // there, either could name this one. Nor does a path longer than the
    // system takes; it is refused before it is split into components, which
    // for megabytes of them costs seconds and gigabytes.
    if (!appDataDir || appDataDir->size() > kMaxPathBytes || appDataDir->find('\0') != std::string::npos ||
        !std::filesystem::path(*appDataDir).is_absolute() ||
        resolvedStandardPath(*appDataDir) != resolvedStandardPath(dataDirectory)) {
        throw LumraError::differentProfile();
    }
    if (ready) {
        return capabilities;
    }
    if (bootstrapPhase == "limited" || bootstrapPhase == "failed") {
        throw LumraError::message("Lumra could not finish starting. Open Lumra from the connection menu to review "
                                  "its status.");
    }
    throw LumraError::serviceStarting();
}

} // namespace lumra
