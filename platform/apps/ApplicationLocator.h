#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumra {

// Finds an installed application by its bundle identifier in the application
// folders, as the system's look-up of an application would.
class ApplicationLocator {
public:
    // "/Applications" and the user's own "~/Applications".
    static std::vector<std::filesystem::path> defaultFolders();

    explicit ApplicationLocator(std::vector<std::filesystem::path> folders = defaultFolders());

    // The first bundle, folder by folder and by name within a folder, whose
    // property list carries `bundleIdentifier`; nullopt when none does.
    std::optional<std::filesystem::path> applicationPath(const std::string& bundleIdentifier) const;

private:
    std::vector<std::filesystem::path> m_folders;
};

} // namespace lumra
