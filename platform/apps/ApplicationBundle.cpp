/*
 * Reads a bundle folder and its property list into an ApplicationBundle value, refusing a bundle
 * without a usable program name. read() checks the folder, lets PropertyList::read parse
 * Contents/Info.plist, and pulls the two strings it needs through stringValue. The constructor is
 * private and called only from read(), so an instance made here has passed these checks.
 */
#include "apps/ApplicationBundle.h"

#include "apps/PropertyList.h"
#include "apps/PropertyListError.h"

#include <system_error>
#include <utility>

namespace lumra {

namespace {

// A string under `key` of the top-level dictionary; nothing for another type.
std::optional<std::string> stringValue(const PropertyList& info, const char* key) {
    // find() returns null when `info` is no dictionary, so a non-dictionary top level also gives
    // nullopt here.
    const PropertyList* value = info.find(key);
    if (value == nullptr || !value->isString()) {
        return std::nullopt;
    }
    return value->text;
}

// Refuses "..", a slash or an embedded NUL, any of which could point executablePath() outside
// Contents/MacOS or cut its C string short.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

ApplicationBundle::ApplicationBundle(std::filesystem::path path, std::string bundleIdentifier,
                                     std::string executableName)
    : m_path(std::move(path)),
      m_bundleIdentifier(std::move(bundleIdentifier)),
      m_executableName(std::move(executableName)) {}

std::optional<ApplicationBundle> ApplicationBundle::read(const std::filesystem::path& bundlePath) {
    std::error_code error;
    // The error_code overload turns a missing or unreadable path into nullopt instead of an
    // exception.
    if (bundlePath.empty() || !std::filesystem::is_directory(bundlePath, error)) {
        return std::nullopt;
    }
    PropertyList info;
    try {
        info = PropertyList::read(bundlePath / "Contents" / "Info.plist");
    } catch (const PropertyListError&) {
        return std::nullopt;
    }
    const std::optional<std::string> executable = stringValue(info, "CFBundleExecutable");
    if (!info.isDictionary() || !executable || !isPlainFileName(*executable)) {
        return std::nullopt;
    }
    // A missing or non-string identifier becomes empty, which applicationPath() never matches
    // because it refuses an empty search.
    return ApplicationBundle(bundlePath, stringValue(info, "CFBundleIdentifier").value_or(std::string()), *executable);
}

std::string ApplicationBundle::displayName() const {
    std::filesystem::path name = m_path.filename();
    if (name.empty()) {
        // A path ending in a separator, such as "/Apps/Viewer.app/", has an empty filename, so the
        // name comes from "Viewer.app".
        name = m_path.parent_path().filename();
    }
    // Only ".app" is removed: "Viewer.app" gives "Viewer", while "Tool.bundle" stays whole.
    return name.extension() == ".app" ? name.stem().string() : name.string();
}

} // namespace lumra
