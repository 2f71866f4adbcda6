/*
 * Creates the lock folder one path prefix at a time, opens the lock file and takes a non-blocking
 * exclusive flock. The RevealLock owns the descriptor, and closing it releases the lock. Moves
 * hand the descriptor over and leave -1 in the source, so only one object ever closes it.
 */
#include "viewer/RevealLock.h"

#include "reveal/RevealError.h"
#include "reveal/RevealText.h"
#include "service/LumraError.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <utility>

namespace lumra {

namespace {

// An existing directory returns at once. Otherwise each prefix is made in turn, for instance "/",
// "/a", "/a/b" for "/a/b", with EEXIST tolerated. The final check catches a prefix that exists but
// is not a directory.
void makeFolders(const std::filesystem::path& folder) {
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) {
        return;
    }
    std::filesystem::path current;
    for (const std::filesystem::path& part : folder) {
        current /= part;
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::filesystem::filesystem_error("cannot create the lock folder", current,
                                                    std::error_code(errno, std::generic_category()));
        }
    }
    if (!std::filesystem::is_directory(folder, error)) {
        throw std::filesystem::filesystem_error("cannot create the lock folder", folder,
                                                std::make_error_code(std::errc::not_a_directory));
    }
}

} // namespace

RevealLock RevealLock::acquire(const std::filesystem::path& folder) {
    makeFolders(folder);
    const std::filesystem::path file = folder / kFileName;
    // O_NOFOLLOW makes the open fail when the last component is a symbolic link.
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        throw RevealError::invalidRequest();
    }
    // Wrapped before flock so that the descriptor is closed when flock fails and the exception
    // unwinds.
    RevealLock lock(descriptor);
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        throw LumraError::message(revealText("Another range is opening in Final Cut. Try again in a moment."));
    }
    return lock;
}

RevealLock::RevealLock(RevealLock&& other) noexcept : m_descriptor(std::exchange(other.m_descriptor, -1)) {}

RevealLock& RevealLock::operator=(RevealLock&& other) noexcept {
    if (this != &other) {
        // Any lock this object already holds is released before it takes the other one's.
        release();
        m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
}

RevealLock::~RevealLock() {
    release();
}

void RevealLock::release() {
    // Safe to call twice: -1 marks a released lock.
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

} // namespace lumra
