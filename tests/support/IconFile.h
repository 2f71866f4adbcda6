#pragma once

#include <cstdint>
#include <string>

namespace lumra::testing {

// An icon file (ICO) of one entry, built byte by byte: what its directory
// claims need not be what the entry holds.
struct IconFile {
    std::string entry;
    // The side the directory claims; 0 stands for 256.
    int claimedSide = 0;
    // Where the directory says the entry starts: right after the directory.
    uint32_t offset = 6 + 16;

    static std::string littleEndian(uint32_t value, int bytes) {
        std::string written;
        for (int i = 0; i < bytes; ++i) {
            written += static_cast<char>(value >> (8 * i));
        }
        return written;
    }

    std::string bytes() const {
        const auto side = static_cast<uint32_t>(claimedSide);
        return littleEndian(0, 2) + littleEndian(1, 2) + littleEndian(1, 2) + littleEndian(side, 1) +
               littleEndian(side, 1) + littleEndian(0, 2) + littleEndian(1, 2) + littleEndian(32, 2) +
               littleEndian(static_cast<uint32_t>(entry.size()), 4) + littleEndian(offset, 4) + entry;
    }

    // A bitmap entry's header (BITMAPINFOHEADER), whose height counts the
    // mask's rows too.
    static std::string bitmapHeader(int32_t width, int32_t heightWithMask, int bitsPerPixel) {
        return littleEndian(40, 4) + littleEndian(static_cast<uint32_t>(width), 4) +
               littleEndian(static_cast<uint32_t>(heightWithMask), 4) + littleEndian(1, 2) +
               littleEndian(static_cast<uint32_t>(bitsPerPixel), 2) + std::string(24, '\0');
    }

    // A black bitmap entry of `side` × `side`, one bit a pixel, with its
    // colour table and its mask.
    static std::string blackAndWhiteBitmap(int32_t side) {
        const size_t rowBytes = (static_cast<size_t>(side) + 31) / 32 * 4;
        return bitmapHeader(side, 2 * side, 1) + littleEndian(0, 4) + littleEndian(0xFFFFFF, 4) +
               std::string(2 * rowBytes * static_cast<size_t>(side), '\0');
    }
};

} // namespace lumra::testing
