#pragma once

#include <filesystem>
#include <optional>

namespace lumra {

// Finds the bundle of the deliverable that this code is built into: the
// program runs as "<bundle>/Contents/MacOS/<program>", so the bundle is three
// folders up from the running executable.
class RevealBundleMarker {
public:
    RevealBundleMarker() = delete;

    // The bundle ("….app" or "….appex"); nullopt when the program does not
    // run from a bundle layout.
    static std::optional<std::filesystem::path> bundleLocation();
    // The bundle that holds the program at `executable`, by the same rule.
    static std::optional<std::filesystem::path> bundleOf(const std::filesystem::path& executable);
    // The container application's bundle, which carries the other
    // deliverables: `bundle` itself, or the container of an extension at
    // "<container>.app/Contents/PlugIns/<extension>.appex".
    static std::filesystem::path containerOf(const std::filesystem::path& bundle);
};

} // namespace lumra
