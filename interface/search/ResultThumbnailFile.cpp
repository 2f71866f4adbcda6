#include "search/ResultThumbnailFile.h"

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

// What each step of decoding costs, in decoder units, as measured against
// the ordinary read (a 4096 × 2160 JPEG of 0.85 MB of detail at 4:2:0,
// decoded at an eighth: 15 ms). Each is the dearest shape of its kind, so
// that a price falls short of no decoding.
namespace cost {
// JPEG, Huffman-coded: each byte of coded data; each block of a picture
// decoded in one pass, or made at the end from the coefficients kept (at
// its scale, colour conversion included); each block that a scan of a
// picture decoded in several visits, whatever its band; each byte of the
// coefficients that refinement scans of AC bands look at one by one, and a
// fifth of one for every other; each scan's own start; each byte of
// coefficients kept, cleared and paged in (an eighth).
constexpr int64_t kJpegByte = 14;
constexpr int64_t kJpegBlock = 30;
constexpr int64_t kJpegScanBlock = 20;
constexpr int64_t kJpegCoefficientBytesPerUnit = 5;
constexpr int64_t kJpegScan = 20'000;
constexpr int64_t kJpegKeptBytesPerUnit = 8;
// Each pixel decoded at the size decoded: colour conversion, and the
// scaling of what a view shows.
constexpr int64_t kDecodedPixel = 4;
// PNG: each byte of its rows, inflated, and each pixel, unfiltered and
// handed over a row at a time; each pixel more of an interlaced one, whose
// seven passes each spread their rows over the whole width; each chunk the
// decoder reads, and each byte of an ancillary one, whose checksum it works
// out.
constexpr int64_t kPngRowByte = 3;
constexpr int64_t kPngPixel = 8;
constexpr int64_t kPngInterlacedPixel = 6;
constexpr int64_t kPngChunk = 100;
constexpr int64_t kPngAncillaryByte = 1;
// Each pixel of a picture decoded in full: converted to be scaled, and
// scaled to what a view shows. A picture that takes more than one buffer
// may (kMaximumBufferBytes) is taken fresh from the system and filled a
// page at a time, on every read: four times as dear again.
constexpr int64_t kFullPixel = 12;
constexpr int64_t kFreshPixel = 48;
// GIF: each pixel made or written by its codes. An icon's bitmap: each
// pixel, of the picture and of its mask.
constexpr int64_t kGifPixel = 8;
constexpr int64_t kIconPixel = 8;
// Any file: each byte read and looked at.
constexpr int64_t kFileByte = 1;
} // namespace cost

// The formats whose header Qt's own readers read, told by how they begin,
// and what each costs a byte and a pixel: the text formats' readers parse
// every byte one at a time (an XBM's, a line at a time, which line breaks
// make dearest), their headers too; a bitmap's reads its runs a byte at a
// time. XBM begins with no signature: whatever begins with none of the
// others is tried as one, and its reader looks for its header line by line.
struct TextFormat {
    const char* name;
    int64_t perByte;
    int64_t perPixel;
};

TextFormat textFormatOf(const QByteArray& bytes) {
    if (bytes.startsWith("BM")) {
        return {"bmp", 4, 4};
    }
    if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6') {
        static constexpr const char* kNames[] = {"pbm", "pgm", "ppm"};
        return {kNames[(bytes[1] - '1') % 3], 50, 4};
    }
    if (bytes.startsWith("/* XPM")) {
        return {"xpm", 40, 6};
    }
    return {"xbm", 160, 2};
}

// How a picture is decoded: at what size it is asked for, the bytes that
// decoding it holds at most (ResultThumbnailFile::kMaximumDecodedBytes), and
// those of them in the one buffer that kMaximumBufferBytes bounds.
struct Decoding {
    QSize scaledSize;
    qint64 bytes = 0;
    qint64 oneBuffer = 0;
};

// Nothing for a format whose cost is not known.
std::optional<Decoding> decodingOf(const std::optional<PictureHeader>& header, QSize size, int divisor) {
    const qint64 pixels = static_cast<qint64>(size.width()) * size.height();
    if (!header) {
        return Decoding{.bytes = pixels * 5};
    }
    switch (header->coding) {
    case PictureHeader::Coding::Png:
        // Counted in full even when the rows are scaled as they are read:
        // every pixel is still inflated and filtered. 16-bit samples are
        // decoded in full, 8 bytes a pixel.
        return Decoding{.scaledSize = readsRowsScaled(*header) && divisor > 1
                                          ? QSize((size.width() + divisor - 1) / divisor,
                                                  (size.height() + divisor - 1) / divisor)
                                          : QSize(),
                        .bytes = pixels * (header->bitDepth == 16 ? 10 : 5),
                        .oneBuffer = header->bitDepth == 16 ? pixels * 8 : 0};
    case PictureHeader::Coding::Bitmap:
        // The icon's pixels, its mask, and the pixels with the mask as alpha.
        return Decoding{.bytes = pixels * 9};
    case PictureHeader::Coding::Gif:
        // The screen, and a second picture of it for frames that restore
        // what they covered; or, where more, each pixel that the codes
        // decode to, which takes its time whether it is kept or not.
        return Decoding{.bytes = std::max<qint64>(pixels, header->codedPixels) * 8};
    case PictureHeader::Coding::Jpeg:
        break;
    }
    if (divisor == 1) {
        return Decoding{.bytes = header->bufferedCoefficientBytes + pixels * 5,
                        .oneBuffer = header->bufferedComponentBytes};
    }
    // Asked for the size rounded down, Qt's reader has the decoder make
    // exactly a half, a quarter or an eighth of each side (rounded up), then
    // scales that to the size asked, a pixel smaller at most: another small
    // picture. Asked for the size rounded up, it would decode at a larger
    // eighth, up to four times the pixels.
    const qint64 decodedWidth = (size.width() + divisor - 1) / divisor;
    const qint64 decodedHeight = (size.height() + divisor - 1) / divisor;
    const bool rescaled = size.width() % divisor != 0 || size.height() % divisor != 0;
    return Decoding{.scaledSize = QSize(size.width() / divisor, size.height() / divisor),
                    .bytes = header->bufferedCoefficientBytes + decodedWidth * decodedHeight * (rescaled ? 9 : 5),
                    .oneBuffer = header->bufferedComponentBytes};
}

// Each pixel of a picture decoded in full, `bytesPerPixel` a pixel: its
// conversion and scaling, and the fresh pages of a large one.
int64_t fullPixelCost(int64_t pixels, int64_t bytesPerPixel) {
    return cost::kFullPixel +
           (pixels * bytesPerPixel > ResultThumbnailFile::kMaximumBufferBytes ? cost::kFreshPixel : 0);
}

// What decoding costs, in decoder units, from what the header walk read;
// `decoded` is the size the picture is decoded at, when smaller than its
// own. Nothing for a coding whose cost is not known.
std::optional<int64_t> priceOf(const std::optional<PictureHeader>& header, const QByteArray& bytes, QSize size,
                               QSize decoded) {
    const int64_t pixels = static_cast<int64_t>(size.width()) * size.height();
    const int64_t decodedPixels =
        decoded.isValid() ? static_cast<int64_t>(decoded.width()) * decoded.height() : pixels;
    const int64_t fileBytes = bytes.size();
    if (!header) {
        const TextFormat format = textFormatOf(bytes);
        return fileBytes * format.perByte + pixels * (format.perPixel + fullPixelCost(pixels, 4));
    }
    switch (header->coding) {
    case PictureHeader::Coding::Jpeg: {
        if (header->arithmeticCoded) {
            return std::nullopt;
        }
        const int64_t common = fileBytes * cost::kJpegByte + decodedPixels * cost::kDecodedPixel +
                               header->scans * cost::kJpegScan;
        if (header->bufferedCoefficientBytes == 0) {
            return common + header->scannedBlocks * cost::kJpegBlock;
        }
        return common + header->scannedBlocks * cost::kJpegScanBlock + header->refinedCoefficientBytes +
               header->scannedCoefficientBytes / cost::kJpegCoefficientBytesPerUnit +
               header->blocks * cost::kJpegBlock + header->bufferedCoefficientBytes / cost::kJpegKeptBytesPerUnit;
    }
    case PictureHeader::Coding::Png: {
        static constexpr int64_t kChannels[] = {1, 0, 3, 1, 2, 0, 4};
        const int64_t channels = kChannels[std::clamp(header->colourType, 0, 6)];
        const int64_t rowBytes = (size.width() * channels * header->bitDepth + 7) / 8 + 1;
        const int64_t perPixel = cost::kPngPixel + (header->interlaced ? cost::kPngInterlacedPixel : 0);
        return fileBytes * cost::kFileByte + rowBytes * size.height() * cost::kPngRowByte + pixels * perPixel +
               header->chunks * cost::kPngChunk + header->ancillaryBytes * cost::kPngAncillaryByte +
               (decoded.isValid() ? decodedPixels * cost::kDecodedPixel
                                  : pixels * fullPixelCost(pixels, header->bitDepth == 16 ? 8 : 4));
    }
    case PictureHeader::Coding::Gif:
        return fileBytes * cost::kFileByte + std::max(pixels, header->codedPixels) * cost::kGifPixel +
               pixels * fullPixelCost(pixels, 4);
    case PictureHeader::Coding::Bitmap:
        return fileBytes * cost::kFileByte + pixels * (cost::kIconPixel + fullPixelCost(pixels, 4));
    }
    return std::nullopt;
}

// How a picture of `size` is decoded to cover `covering`, and what that
// costs; nothing when it would pass a limit.
struct Judgement {
    QSize scaledSize;
    int64_t price = 0;
};

std::optional<Judgement> judged(const std::optional<PictureHeader>& header, const QByteArray& bytes, QSize size,
                                QSize covering) {
    if (!size.isValid() || static_cast<qint64>(size.width()) * size.height() > ResultThumbnailFile::kMaximumPixels) {
        return std::nullopt;
    }
    // A still of twice the size needed or more is decoded at a half, a
    // quarter or an eighth of its size where its decoder makes those sizes as
    // it reads: JPEG, much faster than in full, and the PNGs whose rows are
    // scaled as they are read.
    int divisor = 1;
    if (header && (header->coding == PictureHeader::Coding::Jpeg || readsRowsScaled(*header)) &&
        !covering.isEmpty()) {
        const int room = std::min(size.width() / covering.width(), size.height() / covering.height());
        while (divisor < 8 && divisor * 2 <= room) {
            divisor *= 2;
        }
    }
    const std::optional<Decoding> decoding = decodingOf(header, size, divisor);
    if (!decoding || decoding->bytes > ResultThumbnailFile::kMaximumDecodedBytes ||
        decoding->oneBuffer > ResultThumbnailFile::kMaximumBufferBytes) {
        return std::nullopt;
    }
    const QSize decoded = decoding->scaledSize.isValid() ? QSize((size.width() + divisor - 1) / divisor,
                                                                 (size.height() + divisor - 1) / divisor)
                                                         : QSize();
    const std::optional<int64_t> price = priceOf(header, bytes, size, decoded);
    if (!price || *price > ResultThumbnailFile::kMaximumPrice) {
        return std::nullopt;
    }
    return Judgement{.scaledSize = decoding->scaledSize, .price = *price};
}

} // namespace

std::optional<ResultThumbnailFile> ResultThumbnailFile::open(const std::filesystem::path& file, QSize covering) {
    std::optional<QByteArray> bytes = readBytes(file);
    if (!bytes || bytes->isEmpty()) {
        return std::nullopt;
    }
    std::optional<PictureHeader> header =
        PictureHeader::read(std::string_view(bytes->constData(), static_cast<size_t>(bytes->size())));
    // An icon's decoder reads a PNG entry with the PNG decoder, in full: it
    // is read so here, and its rows too scaled as they are read.
    if (header && header->format == PictureHeader::Format::Icon && header->coding == PictureHeader::Coding::Png) {
        *bytes = bytes->mid(static_cast<qsizetype>(header->entryOffset), static_cast<qsizetype>(header->entryBytes));
        header->format = PictureHeader::Format::Png;
    }
    ResultThumbnailFile opened;
    opened.m_covering = covering;
    if (!header) {
        // Its header is read by Qt's reader, a byte at a time: here when that
        // alone is no heavy read, else in the lane of heavy files. The bytes
        // alone tell the least that decoding it costs.
        opened.m_price = bytes->size() * textFormatOf(*bytes).perByte;
        if (opened.m_price > kMaximumPrice) {
            return std::nullopt;
        }
        opened.m_bytes = std::move(*bytes);
        if (opened.m_price <= kHeavyPrice && !opened.readTextHeader()) {
            return std::nullopt;
        }
        return opened;
    }
    // Every limit needs the size before the pixels; however small the
    // picture, each scan makes the decoder go over it again.
    if (header->width > kMaximumPixels || header->height > kMaximumPixels ||
        header->scans > PictureHeader::kMaximumScans) {
        return std::nullopt;
    }
    const std::optional<Judgement> judgement =
        judged(header, *bytes, QSize(static_cast<int>(header->width), static_cast<int>(header->height)), covering);
    if (!judgement) {
        return std::nullopt;
    }
    // What a PNG holds beside its picture and a thumbnail never shows (its
    // text, which the decoder would inflate in full, and its eXIf, which it
    // would read a byte at a time) is taken out before the decoder reads it.
    // So is a chunk cut short, for which it would make room in full.
    if (header->format == PictureHeader::Format::Png) {
        bytes->truncate(static_cast<qsizetype>(PictureHeader::removeUnshownChunks(
            std::span(bytes->data(), static_cast<size_t>(bytes->size())))));
    }
    opened.m_bytes = std::move(*bytes);
    opened.m_format = formatName(header->format);
    opened.m_scaledSize = judgement->scaledSize;
    opened.m_price = judgement->price;
    return opened;
}

bool ResultThumbnailFile::readTextHeader() {
    const TextFormat format = textFormatOf(m_bytes);
    QBuffer buffer(&m_bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format.name);
    reader.setAutoDetectImageFormat(false);
    const std::optional<Judgement> judgement = judged(std::nullopt, m_bytes, reader.size(), m_covering);
    if (!judgement) {
        return false;
    }
    m_format = format.name;
    m_scaledSize = judgement->scaledSize;
    m_price = judgement->price;
    return true;
}

std::optional<QImage> ResultThumbnailFile::decoded() && {
    QBuffer buffer(&m_bytes);
    buffer.open(QIODevice::ReadOnly);
    // The decoder whose cost was told, and no other. A header left to here
    // is read once, by the reader that goes on to decode the picture.
    QImageReader reader(&buffer, m_format.isEmpty() ? QByteArray(textFormatOf(m_bytes).name) : m_format);
    reader.setAutoDetectImageFormat(false);
    if (m_format.isEmpty()) {
        const std::optional<Judgement> judgement = judged(std::nullopt, m_bytes, reader.size(), m_covering);
        if (!judgement) {
            return std::nullopt;
        }
        m_scaledSize = judgement->scaledSize;
    }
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

std::optional<QImage> ResultThumbnailFile::read(const std::filesystem::path& file, QSize covering) {
    std::optional<ResultThumbnailFile> opened = open(file, covering);
    return opened ? std::move(*opened).decoded() : std::nullopt;
}

} // namespace lumra
