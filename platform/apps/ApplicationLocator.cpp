/*
 * Searches application folders for the bundle that carries a given identifier, reading each
 * candidate's property list through ApplicationBundle::read. defaultFolders() builds the search
 * list from the system folder and the account's home folder, and applicationPath() walks the
 * folders in that order.
 */
#include "apps/ApplicationLocator.h"

#include "apps/ApplicationBundle.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>

namespace lumra {

std::vector<std::filesystem::path> ApplicationLocator::defaultFolders() {
    std::vector<std::filesystem::path> folders = {"/Applications"};
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    // The home folder comes from the account database, not HOME; if the lookup fails, the entry
    // does not fit the 4096-byte buffer or the home is empty, only "/Applications" is searched.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
        *found->pw_dir) {
        folders.push_back(std::filesystem::path(found->pw_dir) / "Applications");
    }
    return folders;
}

ApplicationLocator::ApplicationLocator(std::vector<std::filesystem::path> folders) : m_folders(std::move(folders)) {}

std::optional<std::filesystem::path> ApplicationLocator::applicationPath(const std::string& bundleIdentifier) const {
    // An empty identifier would match every bundle that names none, so it is refused up front.
    if (bundleIdentifier.empty()) {
        return std::nullopt;
    }
    for (const auto& folder : m_folders) {
        std::error_code error;
        std::vector<std::filesystem::path> bundles;
        // A missing or unreadable folder sets `error` and yields no entries, so the search goes on
        // to the next folder.
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.path().extension() == ".app") {
                bundles.push_back(entry.path());
            }
        }
        // Sorting makes the result independent of directory order: when two bundles share an
        // identifier, "A.app" wins over "B.app".
        std::sort(bundles.begin(), bundles.end());
        for (const auto& path : bundles) {
            const auto bundle = ApplicationBundle::read(path);
            if (bundle && bundle->bundleIdentifier() == bundleIdentifier) {
                return path;
            }
        }
    }
    return std::nullopt;
}

} // namespace lumra
