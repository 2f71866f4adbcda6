#pragma once

#include <string>

namespace lumra {

// Identifiers that the system is configured with rather than computes.
struct LumraSystemSettings {
    // The Lumra application's bundle identifier: it names the default data
    // folder and is how the application is recognised.
    std::string lumraAppBundleIdentifier = "com.lumra.Lumra";
};

} // namespace lumra
