/*
 * Builds a BMP file in memory as a string. The pixel data is assembled first, because its length
 * goes into the headers. The headers and a two-entry palette follow, with the pixels last. Every
 * pixel uses palette index 1.
 */
#include "BmpFile.h"

#include <algorithm>
#include <cstdint>

namespace lumra::testing {

namespace {

// Writes the low `bytes` bytes of `value`, least significant first, and drops any higher bytes;
// littleEndian(0x0102, 2) gives "\x02\x01".
std::string littleEndian(uint32_t value, int bytes) {
    std::string written;
    for (int i = 0; i < bytes; ++i) {
        written += static_cast<char>(value >> (8 * i));
    }
    return written;
}

} // namespace

std::string BmpFile::bytes() const {
    std::string pixels;
    if (coding == Coding::RunLength) {
        for (int y = 0; y < height; ++y) {
            // RLE8 stores a run as a count byte and then a palette index, with at most 255 pixels
            // per run; a width of 600 gives runs of 255, 255 and 90.
            for (int x = 0; x < width; x += 255) {
                pixels += static_cast<char>(std::min(255, width - x));
                pixels += '\1';
            }
            pixels += std::string(2, '\0');  // end of the row
        }
        pixels += std::string{'\0', '\1'};  // end of the bitmap
    } else {
        // Each uncoded row is padded to a multiple of 4 bytes, so a width of 5 takes 8 bytes.
        const size_t rowBytes = (static_cast<size_t>(width) + 3) / 4 * 4;
        pixels.assign(rowBytes * static_cast<size_t>(height), '\1');
    }
    // The pixel data starts after the 14-byte file header, the 40-byte info header and two 4-byte
    // palette entries, at byte 62.
    constexpr uint32_t kHeaders = 14 + 40 + 2 * 4;
    const auto size = static_cast<uint32_t>(kHeaders + pixels.size());
    return "BM" + littleEndian(size, 4) + littleEndian(0, 4) + littleEndian(kHeaders, 4) + littleEndian(40, 4) +
           littleEndian(static_cast<uint32_t>(width), 4) + littleEndian(static_cast<uint32_t>(height), 4) +
           littleEndian(1, 2) + littleEndian(8, 2) + littleEndian(coding == Coding::RunLength ? 1 : 0, 4) +
           littleEndian(static_cast<uint32_t>(pixels.size()), 4) + littleEndian(2835, 4) + littleEndian(2835, 4) +
           littleEndian(2, 4) + littleEndian(0, 4) +
           // Black, then blue (blue, green, red, unused).
           std::string{0, 0, 0, 0} + std::string{static_cast<char>(200), 90, 40, 0} + pixels;
}

} // namespace lumra::testing
