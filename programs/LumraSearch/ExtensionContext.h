#pragma once

#include <filesystem>
#include <string>

namespace lumra {

// What the extension kit knows of an extension when its host opens it: the
// extension's bundle and what its property list says of it.
struct ExtensionContext {
    std::filesystem::path bundle;
    // NSExtension → NSExtensionPrincipalClass: the class of the view
    // controller that the host shows.
    std::string principalClass;
    // CFBundleDisplayName, else CFBundleName, else the bundle's folder name
    // without its extension.
    std::string displayName;

    // From "<bundle>/Contents/Info.plist". Throws ExtensionKitError with a
    // sentence naming the file when it cannot be read or is no property
    // list, when its top level is no dictionary, when NSExtension is missing
    // or no dictionary, or when NSExtensionPrincipalClass is missing, no
    // string or empty.
    static ExtensionContext read(const std::filesystem::path& bundle);

    bool operator==(const ExtensionContext&) const = default;
};

} // namespace lumra
