/*
 * Reads an extension bundle's Contents/Info.plist into an ExtensionContext. Every read failure and
 * every wrong shape becomes an ExtensionKitError whose text names the file. The principal class is
 * required, while the display name falls back through two keys to the bundle folder's name.
 */
#include "ExtensionContext.h"

#include "ExtensionKitError.h"

#include "apps/PropertyList.h"
#include "apps/PropertyListError.h"

namespace lumra {

namespace {

// Returns null for a value that is missing, not a string, or empty, so the caller moves on to its
// next choice.
const PropertyList* stringUnder(const PropertyList& dictionary, const char* key) {
    const PropertyList* value = dictionary.find(key);
    return value != nullptr && value->isString() && !value->text.empty() ? value : nullptr;
}

} // namespace

ExtensionContext ExtensionContext::read(const std::filesystem::path& bundle) {
    const std::filesystem::path file = bundle / "Contents" / "Info.plist";
    PropertyList info;
    try {
        info = PropertyList::read(file);
    } catch (const PropertyListError& error) {
        // Rethrown as the kit's own error so that callers catch a single type.
        throw ExtensionKitError(error.what());
    }
    if (!info.isDictionary()) {
        throw ExtensionKitError(file.string() + " holds no dictionary");
    }
    const PropertyList* extension = info.find("NSExtension");
    if (extension == nullptr) {
        throw ExtensionKitError(file.string() + " has no NSExtension");
    }
    if (!extension->isDictionary()) {
        throw ExtensionKitError("NSExtension in " + file.string() + " is not a dictionary");
    }
    const PropertyList* principal = extension->find("NSExtensionPrincipalClass");
    if (principal == nullptr) {
        throw ExtensionKitError(file.string() + " names no NSExtensionPrincipalClass in NSExtension");
    }
    if (!principal->isString() || principal->text.empty()) {
        throw ExtensionKitError("NSExtensionPrincipalClass in " + file.string() + " is not a class name");
    }

    ExtensionContext context{.bundle = bundle, .principalClass = principal->text};
    if (const PropertyList* name = stringUnder(info, "CFBundleDisplayName")) {
        context.displayName = name->text;
    } else if (const PropertyList* shortName = stringUnder(info, "CFBundleName")) {
        context.displayName = shortName->text;
    } else {
        // A path with a trailing slash has an empty filename. For example, "/x/Search.appex/" uses
        // "/x/Search.appex", whose stem is "Search".
        const std::filesystem::path folder = bundle.filename().empty() ? bundle.parent_path() : bundle;
        context.displayName = folder.stem().string();
    }
    return context;
}

} // namespace lumra
