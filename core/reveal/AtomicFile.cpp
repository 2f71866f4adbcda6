#include "reveal/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace lumra {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

} // namespace

void AtomicFile::write(const std::filesystem::path& path, std::string_view bytes) {
    const std::string name = path.filename().string();
    if (name.empty()) {
        fail("cannot write a file without a name", path, EINVAL);
    }
    // mkostemp makes the name unpredictable and the file new (O_EXCL), so a
    // link planted at the temporary name cannot redirect the write.
    std::string temporary = (path.parent_path() / ("." + name + ".XXXXXX")).string();
    std::vector<char> pattern(temporary.begin(), temporary.end());
    pattern.push_back('\0');
    const int descriptor = mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0) {
        fail("cannot create a temporary file", path, errno);
    }
    temporary.assign(pattern.data());

    int error = 0;
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            break;
        }
        written += static_cast<size_t>(count);
    }
    if (error == 0 && fsync(descriptor) != 0) {
        error = errno;
    }
    if (::close(descriptor) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        fail("cannot write the file", path, error);
    }
}

} // namespace lumra
