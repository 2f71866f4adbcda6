/*
 * Checks permissions with stat and access before handing out an object that holds the path and an
 * optional callback, which the destructor runs.
 */
#include "bookmarks/ScopedFileAccess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace lumra {

std::unique_ptr<ScopedFileAccess> ScopedFileAccess::start(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        return nullptr;
    }
    // A bundle is a folder, and entering it needs search permission as well as read.
    const int mode = S_ISDIR(status.st_mode) ? R_OK | X_OK : R_OK;
    if (::access(file.c_str(), mode) != 0) {
        return nullptr;
    }
    return std::make_unique<ScopedFileAccess>(file, nullptr);
}

ScopedFileAccess::ScopedFileAccess(std::filesystem::path file, std::function<void()> onEnd)
    : m_file(std::move(file)), m_onEnd(std::move(onEnd)) {}

ScopedFileAccess::~ScopedFileAccess() {
    if (m_onEnd) {
        m_onEnd();
    }
}

} // namespace lumra
