#include "search/ResultThumbnailFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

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

// What of `image` a view shows that it fills (scaled by the larger of the
// two ratios, cropped around its centre), for views of `covering`'s
// proportions or up to twice as wide or as tall: the rest of a very long
// strip is cut away. Then, when still twice as large as `covering` or more,
// scaled down to the least size that covers it: what is kept costs about
// what it is drawn at, so that the pictures of every row in view fit in the
// reader's budget many times over.
QImage shownPart(QImage image, QSize covering) {
    if (covering.isEmpty()) {
        return image;
    }
    // In whole numbers: proportions of a strip's length would round.
    const int64_t width = image.width();
    const int64_t height = image.height();
    const int64_t coveringWidth = covering.width();
    const int64_t coveringHeight = covering.height();
    QRect shown = image.rect();
    if (width * coveringHeight > 2 * height * coveringWidth) {
        shown.setWidth(static_cast<int>((2 * height * coveringWidth + coveringHeight - 1) / coveringHeight));
    } else if (2 * width * coveringHeight < height * coveringWidth) {
        shown.setHeight(static_cast<int>((2 * width * coveringHeight + coveringWidth - 1) / coveringWidth));
    }
    if (shown != image.rect()) {
        shown.moveCenter(image.rect().center());
        image = image.copy(shown);
    }
    const int64_t keptWidth = image.width();
    const int64_t keptHeight = image.height();
    if (keptWidth < 2 * coveringWidth || keptHeight < 2 * coveringHeight) {
        return image;
    }
    // The side that covers last comes to the covering's own; the other
    // keeps the proportions, rounded up.
    const bool widthCovers = keptWidth * coveringHeight <= keptHeight * coveringWidth;
    const int64_t scaledWidth =
        widthCovers ? coveringWidth : (keptWidth * coveringHeight + keptHeight - 1) / keptHeight;
    const int64_t scaledHeight =
        widthCovers ? (keptHeight * coveringWidth + keptWidth - 1) / keptWidth : coveringHeight;
    return image.scaled(static_cast<int>(scaledWidth), static_cast<int>(scaledHeight), Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation);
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
    return shownPart(std::move(image), covering);
}

} // namespace lumra
