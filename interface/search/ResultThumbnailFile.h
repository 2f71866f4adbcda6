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
    // samples take twice as long to decode and scale, in twenty. (A picture
    // of 8-bit samples decoded in full, at most a 4K frame, may pass it: it
    // still decodes within ten ordinary stills' time.)
    static constexpr qint64 kMaximumBufferBytes = 32LL * 1024 * 1024 - 4096;
    // What the scans of a JPEG may go over, in bytes of coefficients
    // (PictureHeader::scannedCoefficientBytes): every coefficient of the
    // largest still in full colour resolution, once, or those of a
    // progressive JPEG within kMaximumDecodedBytes about nine times over,
    // where an encoder's scans go over them two to four times.
    static constexpr int64_t kMaximumScannedBytes = kMaximumPixels * 3 * 2;

    // `file` read, and its header looked at to learn how it would be
    // decoded, without decoding it. Nothing for a path that is not a readable
    // regular file within the limits, whose bytes are no picture Qt reads,
    // or whose decoding would pass them.
    static std::optional<ResultThumbnailFile> open(const std::filesystem::path& file, QSize covering);

    // Whether decoding it takes as long as several ordinary stills: it holds
    // more than a quarter of kMaximumDecodedBytes, or its scans go over more
    // than a quarter of kMaximumScannedBytes.
    bool isHeavy() const { return m_isHeavy; }

    // The picture decoded with Qt's image reader: a JPEG of at least twice
    // the covering that it was opened for is decoded at a half, a quarter or
    // an eighth of its size (proportions kept, never below the covering), so
    // that a large still costs little more than what it shows, and so is an
    // 8-bit colour PNG that is not interlaced, whose rows are scaled as they
    // are read; any other picture is decoded in full. Then only what a view
    // that it fills shows is kept (views of the covering's proportions or up
    // to twice as wide or as tall), scaled down to the size that covers it
    // when it is twice that or more: for a covering of 120 × 72, a strip of
    // 96 × 92,000 pixels is kept as 96 × 116. An icon file gives its first
    // picture, a GIF its first frame. Nothing when the decoder gives none.
    std::optional<QImage> decoded() &&;

    // open() and decoded() in one.
    static std::optional<QImage> read(const std::filesystem::path& file, QSize covering);

private:
    ResultThumbnailFile() = default;

    QByteArray m_bytes;
    QByteArray m_format;
    QSize m_scaledSize;
    QSize m_covering;
    bool m_isHeavy = false;
};

} // namespace lumra
