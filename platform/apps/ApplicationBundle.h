#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumra {

// An application laid out as a bundle: a folder "Name.app" holding
// "Contents/Info.plist" (an XML property list) and the program at
// "Contents/MacOS/<CFBundleExecutable>".
class ApplicationBundle {
public:
    // nullopt when `bundlePath` is not a folder, its property list is missing,
    // larger than 1 MiB or not an XML property list with a top-level
    // dictionary, or CFBundleExecutable is missing, empty or more than a
    // plain file name. A missing CFBundleIdentifier is allowed.
    static std::optional<ApplicationBundle> read(const std::filesystem::path& bundlePath);

    const std::filesystem::path& path() const { return m_path; }
    // Empty when the property list names none; such a bundle never matches
    // an identifier.
    const std::string& bundleIdentifier() const { return m_bundleIdentifier; }
    const std::string& executableName() const { return m_executableName; }
    std::filesystem::path executablePath() const { return m_path / "Contents" / "MacOS" / m_executableName; }
    // The folder name without ".app": "Lumra Final Cut Viewer".
    std::string displayName() const;

    bool operator==(const ApplicationBundle&) const = default;

private:
    ApplicationBundle(std::filesystem::path path, std::string bundleIdentifier, std::string executableName);

    std::filesystem::path m_path;
    std::string m_bundleIdentifier;
    std::string m_executableName;
};

} // namespace lumra
