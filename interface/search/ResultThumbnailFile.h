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
// video's thumbnailPath), read and decoded so that a bad path can neither
// stall nor flood the panel: only a regular file of at most kMaximumBytes is
// read, and only a picture whose header states its size and what decoding it
// holds and goes over, within the limits below, is decoded; a FIFO, a device
// or a folder is never opened for reading. Opening blocks on the file
// system, decoding takes up to the limits' time: the panel reads through
// ThumbnailFileReader, on worker threads.
class ResultThumbnailFile {
public:
    // Thumbnails are small; a larger file is not one.
    static constexpr size_t kMaximumBytes = 8 * 1024 * 1024;
    // 8K video frames and below; more is a decompression bomb, not a still.
    static constexpr qint64 kMaximumPixels = 8192LL * 8192LL;
    // What decoding one picture may take, in bytes of the pictures and
    // coefficients that its decoder holds, besides the file's bytes, counted
    // in full even where rows are scaled as they are read (each pixel still
    // takes its time): a 4K frame of 8-bit samples, at 5 bytes a pixel. A
    // decoder makes 4 bytes a pixel of 8-bit samples at most, or 1 that
    // scaling then copies into 4; 16-bit samples take twice that. JPEG
    // decodes straight at a half, a quarter or an eighth of its size, but a
    // progressive JPEG (or one whose components come in separate scans)
    // holds every coefficient of the whole picture until its last scan.
    static constexpr qint64 kMaximumDecodedBytes = 4096LL * 2160LL * 5;
    // What the coefficients of one component of a JPEG that keeps them all,
    // or a picture of 16-bit samples decoded in full (8 bytes a pixel), may
    // take in their one buffer. The C library takes a larger buffer fresh
    // from the system on every read and hands it back after, and the system
    // fills it a page at a time: on a virtual machine, a grey progressive
    // JPEG whose coefficients just pass it decodes in four times as long as
    // one just within, ten ordinary stills' time, and a 16-bit PNG, whose
    // samples take twice as long to decode and scale, in twenty. A picture
    // of 8-bit samples decoded in full that passes it (at 4 bytes a pixel,
    // past 2896 × 2896) takes 25 to 45 ordinary stills' time, against 2 just
    // within: its price refuses it.
    static constexpr qint64 kMaximumBufferBytes = 32LL * 1024 * 1024 - 4096;
    // What a read may cost, in decoder units (about a nanosecond of
    // decoding on the machine the costs were measured on; what counts is
    // their ratio to each other): an ordinary read, a 4096 × 2160 still of
    // a photograph's detail; the most a read may cost, twenty of those; and
    // the least that a read decoded apart, in the lane of heavy files,
    // costs, so that a read in turn never holds ordinary stills long.
    static constexpr int64_t kOrdinaryPrice = 15'000'000;
    static constexpr int64_t kMaximumPrice = 20 * kOrdinaryPrice;
    static constexpr int64_t kHeavyPrice = kMaximumPrice / 8;

    // `file` read, and its header looked at to learn how it would be
    // decoded and what that costs, without decoding it. Nothing for a path
    // that is not a readable regular file within the limits, whose bytes are
    // no picture Qt reads, whose decoding would pass them, or that costs
    // more than kMaximumPrice; so too for an arithmetic-coded JPEG, whose
    // cost a coefficient is several times a Huffman-coded one's. The header
    // of a format written as text, which its reader parses a byte at a time,
    // is left to decoded() where reading it alone would make the file heavy.
    static std::optional<ResultThumbnailFile> open(const std::filesystem::path& file, QSize covering);

    // What decoding it costs, in decoder units: for a file whose header is
    // left to decoded(), the least it can cost.
    int64_t price() const { return m_price; }

    // Whether decoding it costs more than kHeavyPrice, or its header is
    // left to decoded().
    bool isHeavy() const { return m_price > kHeavyPrice || m_format.isEmpty(); }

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
    std::optional<QImage> decoded() &&;

    // open() and decoded() in one.
    static std::optional<QImage> read(const std::filesystem::path& file, QSize covering);

private:
    ResultThumbnailFile() = default;

    // Reads the header of a format that Qt's reader alone reads, and judges
    // it as open() does: false when it passes a limit.
    bool readTextHeader();

    QByteArray m_bytes;
    // Empty while the header is left to decoded().
    QByteArray m_format;
    QSize m_scaledSize;
    QSize m_covering;
    int64_t m_price = 0;
};

} // namespace lumra
