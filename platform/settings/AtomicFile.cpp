/*
 * Writes the text to a new temporary file in the target's folder, flushes it with fsync and
 * renames it over the target. On any failure the temporary file is removed, and a system_error
 * carries the errno of the step that failed.
 */
#include "settings/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace lumra {

namespace {

bool writeAll(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        written += static_cast<size_t>(count);
    }
    return true;
}

} // namespace

void replaceFileAtomically(const std::filesystem::path& file, const std::string& text) {
    static std::atomic<uint64_t> counter{0};
    std::filesystem::create_directories(file.parent_path());
    // The process id and a per-process counter keep writers in this process or in others from
    // picking the same name; the leading dot hides the file from plain listings.
    const std::filesystem::path temporary =
        file.parent_path() /
        ("." + file.filename().string() + "." + std::to_string(getpid()) + "." + std::to_string(++counter) + ".tmp");
    // O_EXCL refuses a file that is already there, so a leftover file is never written into.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot create " + temporary.string());
    }
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    // Saved before close, which may change errno.
    const int writeError = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
        // When the writing succeeded, errno comes from the failed rename.
        const int error = written ? errno : writeError;
        ::unlink(temporary.c_str());
        throw std::system_error(error, std::generic_category(), "cannot write " + file.string());
    }
}

} // namespace lumra
