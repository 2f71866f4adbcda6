/*
 * Finds bundles by walking up folder paths. bundleLocation reads the link /proc/self/exe and hands
 * its target to bundleOf, which needs the last two folders to be "MacOS" and "Contents".
 * containerOf climbs from an extension to its application.
 */
#include "reveal/RevealBundleMarker.h"

#include <system_error>

namespace lumra {

std::optional<std::filesystem::path> RevealBundleMarker::bundleLocation() {
    // The code is linked into the program, so the program's file holds it.
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // When the link cannot be read, the result is nullopt, not a guessed location.
    if (error) {
        return std::nullopt;
    }
    return bundleOf(executable);
}

std::optional<std::filesystem::path> RevealBundleMarker::bundleOf(const std::filesystem::path& executable) {
    const std::filesystem::path macOS = executable.parent_path();
    const std::filesystem::path contents = macOS.parent_path();
    // "/A.app/Contents/MacOS/a" gives "/A.app"; the relative "Contents/MacOS/a" has no folder
    // above Contents and is refused.
    if (macOS.filename() != "MacOS" || contents.filename() != "Contents" || contents.parent_path().empty()) {
        return std::nullopt;
    }
    return contents.parent_path();
}

std::filesystem::path RevealBundleMarker::containerOf(const std::filesystem::path& bundle) {
    std::filesystem::path container = bundle;
    // A trailing slash makes the filename empty: "E.appex/" becomes "E.appex" before the extension
    // test.
    if (container.filename().empty()) {
        container = container.parent_path();
    }
    if (container.extension() == ".appex") {
        // "/A.app/Contents/PlugIns/E.appex" climbs three levels to "/A.app"; any other bundle is
        // returned unchanged.
        container = container.parent_path().parent_path().parent_path();
    }
    return container;
}

} // namespace lumra
