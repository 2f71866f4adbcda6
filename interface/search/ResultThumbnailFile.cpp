#include "search/ResultThumbnailFile.h"

#include "files/DescriptorIO.h"
#include "search/PictureHeader.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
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
    const std::optional<size_t> filled =
        DescriptorIO::readUpTo(fd, std::span(bytes.data(), static_cast<size_t>(bytes.size())));
    if (!filled || static_cast<qsizetype>(*filled) > expected) {
        return std::nullopt;
    }
    bytes.truncate(static_cast<qsizetype>(*filled));
    return bytes;
}

// The format that the smooth scaler takes as it is, of the picture's sample
// depth and with alpha when it has some.
QImage::Format scalableFormat(const QImage& image) {
    const bool deep = image.depth() == 64 || image.format() == QImage::Format_Grayscale16;
    if (image.hasAlphaChannel()) {
        return deep ? QImage::Format_RGBA64_Premultiplied : QImage::Format_ARGB32_Premultiplied;
    }
    return deep ? QImage::Format_RGBX64 : QImage::Format_RGB32;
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
    shown.moveCenter(image.rect().center());
    const int64_t keptWidth = shown.width();
    const int64_t keptHeight = shown.height();
    if (keptWidth < 2 * coveringWidth || keptHeight < 2 * coveringHeight) {
        return shown == image.rect() ? image : image.copy(shown);
    }
    // The side that covers last comes to the covering's own; the other
    // keeps the proportions, rounded up.
    const bool widthCovers = keptWidth * coveringHeight <= keptHeight * coveringWidth;
    const int64_t scaledWidth =
        widthCovers ? coveringWidth : (keptWidth * coveringHeight + keptHeight - 1) / keptHeight;
    const int64_t scaledHeight =
        widthCovers ? (keptHeight * coveringWidth + keptWidth - 1) / keptWidth : coveringHeight;
    // No second picture of the decoded size: the picture, this function's
    // alone, is converted in place where its format allows, and the shown
    // part is scaled where it lies.
    image.convertTo(scalableFormat(image));
    const QImage part =
        shown == image.rect()
            ? image
            : QImage(image.constBits() + static_cast<qsizetype>(shown.y()) * image.bytesPerLine() +
                         static_cast<qsizetype>(shown.x()) * (image.depth() / 8),
                     shown.width(), shown.height(), image.bytesPerLine(), image.format());
    return part.scaled(static_cast<int>(scaledWidth), static_cast<int>(scaledHeight), Qt::IgnoreAspectRatio,
                       Qt::SmoothTransformation);
}

const char* formatName(PictureHeader::Format format) {
    switch (format) {
    case PictureHeader::Format::Jpeg:
        return "jpeg";
    case PictureHeader::Format::Png:
        return "png";
    case PictureHeader::Format::Gif:
        return "gif";
    case PictureHeader::Format::Icon:
        return "ico";
    }
    return "";
}

// Qt's PNG reader, asked for a smaller size, scales the rows of an 8-bit
// RGB, RGBA or grey and alpha picture as it reads them, unless they come
// interlaced: it then holds little more than that size. Any other PNG is
// decoded in full first.
bool readsRowsScaled(const PictureHeader& header) {
    return header.format == PictureHeader::Format::Png && header.bitDepth == 8 &&
           (header.colourType == 2 || header.colourType == 4 || header.colourType == 6) && !header.interlaced;
}

// The formats without a signature of their own that Qt's readers read, told
// by how they begin; an XBM, whose reader looks for its header line by line,
// by its defines. Nothing for bytes no reader would take.
const char* textFormatOf(const QByteArray& bytes) {
    if (bytes.startsWith("BM")) {
        return "bmp";
    }
    if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6') {
        static constexpr const char* kNames[] = {"pbm", "pgm", "ppm"};
        return kNames[(bytes[1] - '1') % 3];
    }
    if (bytes.startsWith("/* XPM")) {
        return "xpm";
    }
    if (bytes.contains("#define")) {
        return "xbm";
    }
    return nullptr;
}

// The largest side libjpeg decodes.
constexpr int64_t kLargestJpegSide = 65500;

} // namespace

std::optional<ResultThumbnailFile> ResultThumbnailFile::open(const std::filesystem::path& file, QSize covering) {
    std::optional<QByteArray> bytes = readBytes(file);
    if (!bytes) {
        return std::nullopt;
    }
    return fromBytes(std::move(*bytes), covering);
}

std::optional<ResultThumbnailFile> ResultThumbnailFile::fromBytes(QByteArray bytes, QSize covering) {
    if (bytes.isEmpty()) {
        return std::nullopt;
    }
    std::optional<PictureHeader> header =
        PictureHeader::read(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    // An icon's decoder reads a PNG entry with the PNG decoder, in full: it
    // is read so here, and its rows too scaled as they are read.
    if (header && header->format == PictureHeader::Format::Icon && header->coding == PictureHeader::Coding::Png) {
        bytes = bytes.mid(static_cast<qsizetype>(header->entryOffset), static_cast<qsizetype>(header->entryBytes));
        header->format = PictureHeader::Format::Png;
    }
    ResultThumbnailFile opened;
    opened.m_covering = covering;
    opened.m_fileBytes = bytes.size();
    if (!header) {
        // Its header is read by Qt's reader, which goes on to decode it.
        const char* format = textFormatOf(bytes);
        if (format == nullptr) {
            return std::nullopt;
        }
        opened.m_format = format;
        opened.m_bytes = std::move(bytes);
        return opened;
    }
    if (header->arithmeticCoded ||
        (header->coding == PictureHeader::Coding::Jpeg &&
         (header->width > kLargestJpegSide || header->height > kLargestJpegSide)) ||
        header->width > std::numeric_limits<int>::max() || header->height > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    // A still of twice the size needed or more is decoded at a half, a
    // quarter or an eighth of its size where its decoder makes those sizes as
    // it reads: JPEG, much faster than in full, and the PNGs whose rows are
    // scaled as they are read.
    const QSize size(static_cast<int>(header->width), static_cast<int>(header->height));
    opened.m_declaredSize = size;
    int divisor = 1;
    const bool scales = header->coding == PictureHeader::Coding::Jpeg || readsRowsScaled(*header);
    if (scales && !covering.isEmpty()) {
        const int room = std::min(size.width() / covering.width(), size.height() / covering.height());
        while (divisor < 8 && divisor * 2 <= room) {
            divisor *= 2;
        }
    }
    // Asked for the size rounded down, Qt's reader has the JPEG decoder make
    // exactly a half, a quarter or an eighth of each side (rounded up), then
    // scales that to the size asked, a pixel smaller at most. Asked for the
    // size rounded up, it would decode at a larger eighth, up to four times
    // the pixels.
    const int64_t decodedWidth = (int64_t{size.width()} + divisor - 1) / divisor;
    const int64_t decodedHeight = (int64_t{size.height()} + divisor - 1) / divisor;
    const int64_t bytesPerPixel = header->bitDepth == 16 ? 8 : 4;
    opened.m_declaredBytesPerPixel = static_cast<int>(bytesPerPixel);
    opened.m_declaredFullBytes = header->coding == PictureHeader::Coding::Jpeg ? header->bufferedCoefficientBytes
                                 : scales ? 0
                                          : decodedWidth * decodedHeight * bytesPerPixel;
    if (decodedWidth * decodedHeight * bytesPerPixel > kMaximumDecodedBytes) {
        return std::nullopt;
    }
    // What a PNG holds beside its picture and a thumbnail never shows (its
    // text, which the decoder would inflate in full, and its eXIf, which it
    // would read a byte at a time) is taken out before the decoder reads it.
    // So is a chunk cut short, for which it would make room in full.
    if (header->format == PictureHeader::Format::Png) {
        bytes.truncate(static_cast<qsizetype>(PictureHeader::removeUnshownChunks(
            std::span(bytes.data(), static_cast<size_t>(bytes.size())))));
    }
    opened.m_bytes = std::move(bytes);
    opened.m_format = formatName(header->format);
    if (divisor > 1) {
        opened.m_scaledSize = QSize(size.width() / divisor, size.height() / divisor);
    }
    return opened;
}

std::optional<QImage> ResultThumbnailFile::decoded(qint64 allocationLimit) && {
    QBuffer buffer(&m_bytes);
    buffer.open(QIODevice::ReadOnly);
    // The decoder the header named, and no other.
    QImageReader reader(&buffer, m_format);
    reader.setAutoDetectImageFormat(false);
    reader.setAllocationLimit(static_cast<int>(std::clamp<qint64>(allocationLimit, 0, kMaximumDecodedBytes) / (1024 * 1024)));
    if (m_scaledSize.isValid()) {
        reader.setScaledSize(m_scaledSize);
    }
    QImage image = reader.read();
    buffer.close();
    m_bytes = QByteArray();
    if (image.isNull()) {
        return std::nullopt;
    }
    return shownPart(std::move(image), m_covering);
}

QSize ResultThumbnailFile::largestKept(QSize covering) {
    return covering.isEmpty() ? QSize() : QSize(4 * covering.width(), 4 * covering.height());
}

std::optional<QImage> ResultThumbnailFile::read(const std::filesystem::path& file, QSize covering) {
    std::optional<ResultThumbnailFile> opened = open(file, covering);
    return opened ? std::move(*opened).decoded() : std::nullopt;
}

} // namespace lumra
