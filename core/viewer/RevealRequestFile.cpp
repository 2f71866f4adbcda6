/*
 * Reads a request file only after checking its name, its folder and the file itself, then decodes
 * it and matches its id to the name. The path is checked by name first, and its link-resolved
 * parent must equal the verified reveal folder. That folder is then opened without following
 * links, and the file is opened relative to it. Type, size and owner are taken from the same
 * descriptor the bytes are read from. Descriptor closes both descriptors on every exit, including
 * throws.
 */
#include "viewer/RevealRequestFile.h"

#include "reveal/RevealError.h"
#include "service/LumraError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

namespace lumra {

namespace {

[[noreturn]] void refuse() {
    throw RevealError::invalidRequest();
}

[[noreturn]] void failRead(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Owns one descriptor and closes it on destruction when it is non-negative; copying is deleted so
// it is never closed twice.
class Descriptor {
public:
    explicit Descriptor(int value) : m_value(value) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_value >= 0) {
            ::close(m_value);
        }
    }
    int get() const { return m_value; }

private:
    int m_value;
};

} // namespace

std::filesystem::path RevealRequestFile::standardized(const std::filesystem::path& path,
                                                      const std::filesystem::path& currentFolder) {
    // "a/../x.lumraviewer" against "/home/u" becomes "/home/u/x.lumraviewer"; links are not
    // resolved here.
    const std::filesystem::path absolute = path.is_absolute() ? path : currentFolder / path;
    return absolute.lexically_normal();
}

FinalCutRevealRequest RevealRequestFile::read(const std::filesystem::path& path, const RevealFolder& folder) {
    const std::filesystem::path name = path.filename();
    if (name.extension() != RevealFolder::kRequestExtension) {
        refuse();
    }
    const std::string stem = name.stem().string();
    if (!Uuid::parse(stem)) {
        refuse();
    }
    if (path.parent_path().filename() != RevealFolder::kName) {
        refuse();
    }
    // Not merely a folder of that name: this user's own reveal folder.
    std::filesystem::path revealFolder;
    try {
        revealFolder = folder.verified();
    } catch (const LumraError&) {
        refuse();
    }
    std::error_code error;
    // canonical resolves links, so a link posing as the folder resolves elsewhere and is refused.
    const std::filesystem::path parent = std::filesystem::canonical(path.parent_path(), error);
    if (error || parent != revealFolder) {
        refuse();
    }

    // Opening the file by name under this descriptor ties it to the verified folder rather than to
    // the path looked up again.
    const Descriptor directory(::open(revealFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (directory.get() < 0) {
        refuse();
    }
    // Non-blocking, so that a named pipe in the file's place cannot hold the
    // open; its type is refused below.
    const Descriptor file(
        ::openat(directory.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) {
        // O_NOFOLLOW fails with ELOOP when the name is a symbolic link, which is refused rather
        // than reported as a read error.
        if (errno == ELOOP) {
            refuse();
        }
        failRead("cannot open the request", path, errno);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        failRead("cannot read the request's attributes", path, errno);
    }
    if (!S_ISREG(status.st_mode) || status.st_size < 0 ||
        static_cast<uint64_t>(status.st_size) >= kMaximumBytes || status.st_uid != ::getuid()) {
        refuse();
    }

    // As long as the file said, and longer should it have grown since.
    std::string text;
    // One spare byte lets the end-of-file read return 0 without a resize: with st_size 10, the
    // buffer is 11, ten bytes arrive, then 0.
    text.resize(static_cast<size_t>(status.st_size) + 1);
    size_t length = 0;
    while (length < kMaximumBytes) {
        if (length == text.size()) {
            text.resize(std::min(kMaximumBytes, text.size() * 2));
        }
        const ssize_t count = ::read(file.get(), text.data() + length, text.size() - length);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            failRead("cannot read the request", path, errno);
        }
        if (count == 0) {
            break;
        }
        length += static_cast<size_t>(count);
    }
    // A file that grew past the limit since it was checked.
    if (length >= kMaximumBytes) {
        refuse();
    }
    text.resize(length);

    FinalCutRevealRequest request = FinalCutRevealRequest::decoded(text);
    // The name must spell the decoded id exactly as text() writes it.
    if (stem != request.id().text()) {
        refuse();
    }
    return request;
}

} // namespace lumra
