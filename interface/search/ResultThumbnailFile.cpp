#include "search/ResultThumbnailFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lumra {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() { ::close(m_fd); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

bool isSmallRegularFile(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_size >= 0 &&
           static_cast<uint64_t>(status.st_size) <= ResultThumbnailFile::kMaximumBytes;
}

std::optional<QByteArray> readBytes(const std::filesystem::path& file) {
    // Checked before opening, so that a device is never opened at all (an
    // open alone can rewind a tape), and again on the open file, so that a
    // FIFO put in its place since cannot stall the read: the open does not
    // block and the check refuses it.
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || !isSmallRegularFile(status)) {
        return std::nullopt;
    }
    int fd = -1;
    do {
        fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return std::nullopt;
    }
    const Descriptor descriptor(fd);
    if (::fstat(fd, &status) != 0 || !isSmallRegularFile(status)) {
        return std::nullopt;
    }
    // One byte more than the file had: a file that grew since the check is
    // refused rather than read past the limit.
    const auto expected = static_cast<qsizetype>(status.st_size);
    QByteArray bytes(expected + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count = ::read(fd, bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        filled += count;
    }
    if (filled > expected) {
        return std::nullopt;
    }
    bytes.truncate(filled);
    return bytes;
}

} // namespace

std::optional<QImage> ResultThumbnailFile::read(const std::filesystem::path& file, QSize covering) {
    std::optional<QByteArray> bytes = readBytes(file);
    if (!bytes || bytes->isEmpty()) {
        return std::nullopt;
    }
    QBuffer buffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Every limit needs the size before the pixels.
    const QSize size = reader.size();
    if (!size.isValid() || static_cast<qint64>(size.width()) * size.height() > kMaximumPixels) {
        return std::nullopt;
    }
    // A still of twice the size needed or more is decoded at a half, a
    // quarter or an eighth of its size: JPEG decodes straight at those sizes,
    // much faster than in full, and any other format keeps less.
    int divisor = 1;
    if (!covering.isEmpty()) {
        const int room = std::min(size.width() / covering.width(), size.height() / covering.height());
        while (divisor < 8 && divisor * 2 <= room) {
            divisor *= 2;
        }
    }
    const int decodedDivisor = reader.format() == "jpeg" ? divisor : 1;
    const qint64 decoded = static_cast<qint64>(size.width() / decodedDivisor) * (size.height() / decodedDivisor);
    if (decoded > kMaximumDecodedPixels) {
        return std::nullopt;
    }
    if (divisor > 1) {
        reader.setScaledSize(
            QSize((size.width() + divisor - 1) / divisor, (size.height() + divisor - 1) / divisor));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    return image;
}

} // namespace lumra
