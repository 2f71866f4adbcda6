#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace lumra {

// A picture that the library service names by its path (a hit's or a
// video's thumbnailPath), read and decoded: only a regular file of at most
// kMaximumBytes is read, and a FIFO, a device or a folder is never opened
// for reading. What is refused before decoding is only what no read could
// show. What decoding may spend is bounded apart: the panel reads through
// ThumbnailFileReader, in a program of its own whose time and memory it
// measures.
class ResultThumbnailFile {
public:
    // The most memory a read may hold, whatever its file: a larger file, or
    // a picture that takes more at the size it is decoded at, could never
    // be read within it. Each read's own bound, from its file, comes first.
    static constexpr size_t kMaximumBytes = 512'000'000;
    static constexpr qint64 kMaximumDecodedBytes = 512'000'000;

    // `file` read, and its header looked at to learn how it is decoded,
    // without decoding it. Nothing for a path that is not a readable
    // regular file within the limit, whose bytes begin with no signature of
    // a picture Qt reads, whose picture takes more than kMaximumDecodedBytes
    // or the decoder's largest sides, or that is an arithmetic-coded JPEG,
    // which browsers do not decode either.
    static std::optional<ResultThumbnailFile> open(const std::filesystem::path& file, QSize covering);
    // The same for a file's bytes already read.
    static std::optional<ResultThumbnailFile> fromBytes(QByteArray bytes, QSize covering);

    // The picture decoded with Qt's image reader: a JPEG of at least twice
    // the covering that it was opened for is decoded at a half, a quarter or
    // an eighth of its size (proportions kept, never below the covering), so
    // that a large still costs little more than what it shows, and so is an
    // 8-bit colour PNG that is not interlaced, whose rows are scaled as they
    // are read; any other picture is decoded in full. Then only what a view
    // that it fills shows is kept (views of the covering's proportions or up
    // to twice as wide or as tall), scaled down to the size that covers it
    // when it is twice that or more: for a covering of 120 × 72, a strip of
    // 96 × 87,000 pixels is kept as 96 × 116. An icon file gives its first
    // picture, a GIF its first frame. Nothing when the decoder gives none,
    // or when a header left to it passes the limits.
    // Qt's image reader allocates at most `allocationLimit` bytes for it.
    std::optional<QImage> decoded(qint64 allocationLimit = kMaximumDecodedBytes) &&;

    // What the file declares: its bytes, and its picture's size as its
    // header tells it (empty where the header is left to the decoder), with
    // the bytes a pixel of it takes decoded (8 for 16 bits a sample).
    int64_t fileBytes() const { return m_fileBytes; }
    QSize declaredSize() const { return m_declaredSize; }
    int declaredBytesPerPixel() const { return m_declaredBytesPerPixel; }
    // The bytes its decoder makes or holds at full size, which cost it a
    // pass or more each beside what its file and its picture do: the whole
    // picture where it is not decoded smaller as it is read (a 16-bit or
    // interlaced PNG, a GIF), and the coefficients of a JPEG of more than
    // one scan. 0 where the header is left to the decoder.
    int64_t declaredFullBytes() const { return m_declaredFullBytes; }

    // No picture decoded() keeps for `covering` is larger on either side
    // than this: four times the covering's (what a view twice as wide or as
    // tall shows, below twice the size that covers it). The empty size for
    // an empty covering, for which pictures are kept whole.
    static QSize largestKept(QSize covering);

    // open() and decoded() in one.
    static std::optional<QImage> read(const std::filesystem::path& file, QSize covering);

private:
    ResultThumbnailFile() = default;

    QByteArray m_bytes;
    QByteArray m_format;
    QSize m_scaledSize;
    QSize m_covering;
    int64_t m_fileBytes = 0;
    QSize m_declaredSize{0, 0};
    int m_declaredBytesPerPixel = 4;
    int64_t m_declaredFullBytes = 0;
};

} // namespace lumra
