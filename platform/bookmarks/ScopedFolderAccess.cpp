/*
 * Hands out an object only for a path that is a folder this process may read and enter.
 */
#include "bookmarks/ScopedFolderAccess.h"

#include <sys/stat.h>
#include <unistd.h>

namespace lumra {

std::unique_ptr<ScopedFolderAccess> ScopedFolderAccess::start(const std::filesystem::path& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || ::access(folder.c_str(), R_OK | X_OK) != 0) {
        return nullptr;
    }
    // Built with new because the constructor is private.
    return std::unique_ptr<ScopedFolderAccess>(new ScopedFolderAccess(folder));
}

} // namespace lumra
