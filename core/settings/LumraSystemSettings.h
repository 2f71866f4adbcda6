#pragma once

#include "service/LumraConnection.h"

#include <cstdint>
#include <string>

namespace lumra {

// What the system is configured with rather than computes.
struct LumraSystemSettings {
    // The Lumra application's bundle identifier: it names the default data
    // folder and is how the application is recognised.
    std::string lumraAppBundleIdentifier = "com.lumra.Lumra";
    // The port of the installed application's service when the environment
    // names none; with the default data folder it tells that profile apart.
    uint16_t lumraDefaultPort = LumraConnection::kDefaultPort;
};

} // namespace lumra
