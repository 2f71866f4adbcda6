/*
 * Replaces a file by writing a temporary beside it and renaming that over the target.
 * createTemporary finds an unused name; write fills, flushes, closes and renames it, and on any
 * failure unlinks the temporary and throws filesystem_error with the first error met.
 */
#include "reveal/AtomicFile.h"

#include "files/DescriptorIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <system_error>

namespace lumra {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

std::string randomSuffix(std::mt19937& generator) {
    static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<size_t> pick(0, kLetters.size() - 1);
    std::string suffix(8, ' ');
    for (char& letter : suffix) {
        letter = kLetters[pick(generator)];
    }
    return suffix;
}

// A new file with an unpredictable name beside `path`. O_EXCL and O_NOFOLLOW:
// a link planted at the temporary name cannot redirect the write. The kernel
// applies the umask (or the folder's default access list) to `mode`.
int createTemporary(const std::filesystem::path& path, mode_t mode, std::string& temporary) {
    std::random_device seed;
    std::mt19937 generator(seed());
    // For "/docs/a.json" the names look like "/docs/.a.json.X7kq2PzR": hidden, and in the same
    // folder, so the rename stays in one directory.
    const std::string prefix = (path.parent_path() / ("." + path.filename().string() + ".")).string();
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = prefix + randomSuffix(generator);
        const int descriptor =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // A name that already exists is retried with a new suffix; any other open error ends the
        // search at once, with errno left by open.
        if (descriptor >= 0 || errno != EEXIST) {
            return descriptor;
        }
    }
    errno = EEXIST;
    return -1;
}

} // namespace

void AtomicFile::write(const std::filesystem::path& path, std::string_view bytes, Permissions permissions) {
    const std::string name = path.filename().string();
    if (name.empty()) {
        fail("cannot write a file without a name", path, EINVAL);
    }
    std::optional<mode_t> keptMode;
    mode_t mode = 0600;
    if (permissions == Permissions::UserDocument) {
        mode = 0666;
        struct stat existing {};
        // lstat does not follow a link, so only a regular file at `path` lends its mode; a link or
        // a missing file leaves the new file to the umask.
        if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
            keptMode = existing.st_mode & 07777;
        }
    }
    std::string temporary;
    const int descriptor = createTemporary(path, mode, temporary);
    if (descriptor < 0) {
        fail("cannot create a temporary file", path, errno);
    }

    int error = 0;
    // The mode given to open is masked by the umask, so the kept mode is set explicitly.
    if (keptMode && ::fchmod(descriptor, *keptMode) != 0) {
        error = errno;
    }
    if (error == 0 && !DescriptorIO::writeAll(descriptor, bytes)) {
        error = errno;
    }
    if (error == 0 && fsync(descriptor) != 0) {
        error = errno;
    }
    // close runs even after an earlier error, and only the first error is kept.
    if (::close(descriptor) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    // A failed rename leaves the temporary in place, so it is unlinked here as well.
    if (error != 0) {
        ::unlink(temporary.c_str());
        fail("cannot write the file", path, error);
    }
}

} // namespace lumra
