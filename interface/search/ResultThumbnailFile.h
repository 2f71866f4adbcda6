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
// read, and only a picture whose size its header states and that stays
// within the pixel limits is decoded; a FIFO, a device or a folder is never
// opened for reading. Blocks on the file system: the panel reads through
// ThumbnailFileReader, on a worker thread.
class ResultThumbnailFile {
public:
    ResultThumbnailFile() = delete;

    // Thumbnails are small; a larger file is not one.
    static constexpr size_t kMaximumBytes = 8 * 1024 * 1024;
    // 8K video frames and below; more is a decompression bomb, not a still.
    static constexpr qint64 kMaximumPixels = 8192LL * 8192LL;
    // What may be decoded in full: a 4K frame. JPEG decodes straight at a
    // half, a quarter or an eighth of its size; any other format decodes
    // every pixel first, so a larger picture in it is refused.
    static constexpr qint64 kMaximumDecodedPixels = 4096LL * 2160LL;

    // The picture of `file`, decoded with Qt's image reader; a still of at
    // least twice `covering` is decoded at a half, a quarter or an eighth of
    // its size (proportions kept, never below `covering`), so that a large
    // still costs little more than what it shows. Then only what a view that
    // it fills shows is kept (views of `covering`'s proportions or up to
    // twice as wide or as tall), scaled down to the size that covers
    // `covering` when it is twice that or more: for a covering of 120 × 72, a
    // strip of 96 × 92,000 pixels is kept as 96 × 116. Nothing for a path
    // that is not a readable regular file within the limits, or whose bytes
    // are no picture Qt reads.
    static std::optional<QImage> read(const std::filesystem::path& file, QSize covering);
};

} // namespace lumra
