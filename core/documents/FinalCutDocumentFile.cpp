#include "documents/FinalCutDocumentFile.h"

#include "documents/FCPXMLReferenceClip.h"
#include "files/DescriptorIO.h"
#include "service/LumraError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace lumra {

namespace {

[[noreturn]] void failWith(const std::filesystem::path& file, int error) {
    throw LumraError::message("The Final Cut document “" + file.filename().string() + "” could not be read: " +
                              std::strerror(error) + ".");
}

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        // A failed close loses nothing of a file opened for reading.
        ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

bool isBundle(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return extension == ".fcpxmld";
}

} // namespace

FinalCutDocumentFile FinalCutDocumentFile::read(const std::filesystem::path& file, const LumraError& refusal,
                                                Oversized oversized) {
    const std::filesystem::path document = isBundle(file) ? file / "Info.fcpxml" : file;
    // Opening without blocking and checking the open file itself: a FIFO put
    // in the file's place between a check and the open cannot stall the read.
    const int fd = ::open(document.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        failWith(document, errno);
    }
    const Descriptor descriptor(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        failWith(document, errno);
    }
    if (!S_ISREG(status.st_mode) || status.st_size < 0 ||
        (oversized == Oversized::Refuse &&
         static_cast<uint64_t>(status.st_size) > FCPXMLReferenceClip::sizeLimit)) {
        throw refusal;
    }
    // One byte more than the limit, so that a file larger than the limit, or
    // one that grew since the check, is refused by the reader rather than cut
    // short.
    FinalCutDocumentFile made;
    made.data.assign(FCPXMLReferenceClip::sizeLimit + 1, '\0');
    const std::optional<size_t> length = DescriptorIO::readUpTo(fd, std::span(made.data.data(), made.data.size()));
    if (!length) {
        failWith(document, errno);
    }
    made.data.resize(*length);
    const auto since = std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec);
    made.modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
    return made;
}

} // namespace lumra
