#pragma once

#include <QImage>
#include <QSize>

#include <cstddef>
#include <filesystem>
#include <optional>

namespace lumra {

// A picture that the library service names by its path (a hit's or a
// video's thumbnailPath), read and decoded so that a bad path can neither
// stall nor flood the panel: only a regular file of at most kMaximumBytes is
// read, and only a picture whose header states its size and what decoding it
// holds, within the limits below, is decoded; a FIFO, a device or a folder is
// never opened for reading. Blocks on the file system: the panel reads
// through ThumbnailFileReader, on a worker thread.
class ResultThumbnailFile {
public:
    ResultThumbnailFile() = delete;

    // Thumbnails are small; a larger file is not one.
    static constexpr size_t kMaximumBytes = 8 * 1024 * 1024;
    // 8K video frames and below; more is a decompression bomb, not a still.
    static constexpr qint64 kMaximumPixels = 8192LL * 8192LL;
    // What decoding one picture may take, in bytes of the pictures and
    // coefficients that its decoder holds, besides the file's bytes, counted
    // in full even where rows are scaled as they are read (each pixel still
    // takes its time): a 4K frame of 8-bit samples, at 5 bytes a pixel. A
    // decoder makes 4 bytes
    // a pixel of 8-bit samples at most, or 1 that scaling then copies into 4;
    // 16-bit samples take twice that. JPEG decodes straight at a half, a
    // quarter or an eighth of its size, but a progressive JPEG (or one whose
    // components come in separate scans) holds every coefficient of the
    // whole picture until its last scan. Two reads may run at once, each
    // within this.
    static constexpr qint64 kMaximumDecodedBytes = 4096LL * 2160LL * 5;

    // The picture of `file`, decoded with Qt's image reader: a JPEG of at
    // least twice `covering` is decoded at a half, a quarter or an eighth of
    // its size (proportions kept, never below `covering`), so that a large
    // still costs little more than what it shows, and so is an 8-bit colour
    // PNG that is not interlaced, whose rows are scaled as they are read; any
    // other picture is decoded in full. Then only what a view that it fills
    // shows is kept (views of `covering`'s proportions or up to twice as wide
    // or as tall), scaled down to the size that covers `covering` when it is
    // twice that or more: for a covering of 120 × 72, a strip of 96 × 92,000
    // pixels is kept as 96 × 116. An icon file gives its first picture.
    // Nothing for a path that is not a readable regular file within the
    // limits, whose bytes are no picture Qt reads, or whose decoding would
    // pass kMaximumDecodedBytes.
    static std::optional<QImage> read(const std::filesystem::path& file, QSize covering);
};

} // namespace lumra
