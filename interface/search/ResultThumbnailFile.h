#pragma once

#include <QImage>
#include <QSize>

#include <cstddef>
#include <filesystem>
#include <optional>

namespace lumra {

// The picture that the library service names for a hit (its thumbnailPath),
// read on the main thread while a row is drawn. So that a bad path can never
// stall or flood the panel, only a regular file of at most kMaximumBytes is
// read, and only a picture of at most kMaximumPixels is decoded; a FIFO, a
// device or a folder is never opened for reading.
class ResultThumbnailFile {
public:
    ResultThumbnailFile() = delete;

    // Thumbnails are small; a larger file is not one.
    static constexpr size_t kMaximumBytes = 8 * 1024 * 1024;
    // 8K video frames and below; more is a decompression bomb, not a still.
    static constexpr qint64 kMaximumPixels = 8192LL * 8192LL;

    // The picture of `file`, decoded with Qt's image reader; a still of at
    // least twice `covering` is decoded at a half, a quarter or an eighth of
    // its size (proportions kept, never below `covering`), so that a large
    // still costs little more than what it shows. Nothing for a path that is
    // not a readable regular file within the limits, or whose bytes are no
    // picture Qt reads.
    static std::optional<QImage> read(const std::filesystem::path& file, QSize covering);
};

} // namespace lumra
