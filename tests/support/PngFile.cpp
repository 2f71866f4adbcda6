/*
 * Builds the bytes of a PngFile: the signature, an IHDR header, the test's own chunks, then rows
 * made by rowsOf, deflated and cut into IDAT chunks, then IEND. Every chunk is framed by chunk(),
 * so each gets its length and checksum.
 */
#include "PngFile.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace lumra::testing {

namespace {

std::string bigEndian32(uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// Each row of each pass: its filter (none), then its pixels.
std::string rowsOf(int width, int height, bool interlaced) {
    struct Pass {
        int x, y, dx, dy;
    };
    constexpr std::array<Pass, 7> kAdam7 = {
        {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};
    const std::array<Pass, 1> whole = {{{0, 0, 1, 1}}};
    std::string rows;
    const auto add = [&](const Pass& pass) {
        // Pixels this pass covers across, rounding up: width 10 and pass {4, 0, 8, 8} give (10 - 4
        // + 7) / 8 = 1, the pixel at x = 4.
        const int across = width > pass.x ? (width - pass.x + pass.dx - 1) / pass.dx : 0;
        const int down = height > pass.y ? (height - pass.y + pass.dy - 1) / pass.dy : 0;
        // A pass with no pixels across adds no rows at all, not even their filter bytes, whatever
        // `down` is.
        if (across == 0) {
            return;
        }
        // Filter byte 0 (none), then three bytes per pixel, each set to the RGB value 40, 90, 200.
        std::string row(1 + 3 * static_cast<size_t>(across), '\0');
        for (int x = 0; x < across; ++x) {
            row[1 + 3 * static_cast<size_t>(x)] = 40;
            row[2 + 3 * static_cast<size_t>(x)] = 90;
            row[3 + 3 * static_cast<size_t>(x)] = static_cast<char>(200);
        }
        for (int y = 0; y < down; ++y) {
            rows += row;
        }
    };
    if (interlaced) {
        std::for_each(kAdam7.begin(), kAdam7.end(), add);
    } else {
        add(whole[0]);
    }
    return rows;
}

} // namespace

std::string PngFile::deflated(const std::string& bytes) {
    // compressBound gives the largest size deflate can need; compress2 lowers `size` to the length
    // it wrote, which the resize keeps.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
              static_cast<uLong>(bytes.size()), Z_BEST_COMPRESSION);
    out.resize(size);
    return out;
}

std::string PngFile::chunk(const std::string& type, const std::string& data) {
    const std::string typed = type + data;
    // The checksum covers the type and the data, but not the length.
    const auto crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
    return bigEndian32(static_cast<uint32_t>(data.size())) + typed + bigEndian32(crc);
}

std::string PngFile::bytes() const {
    std::string png = "\x89PNG\r\n\x1A\n";
    png += chunk("IHDR", bigEndian32(static_cast<uint32_t>(width)) + bigEndian32(static_cast<uint32_t>(height)) +
                             std::string{8, 2, 0, 0, static_cast<char>(interlaced ? 1 : 0)});
    for (const auto& [type, data] : chunks) {
        png += chunk(type, data);
    }
    const std::string data = deflated(rowsOf(width, height, interlaced));
    // 2.5 MiB of deflated data with the default limit gives three IDAT chunks: 1 MiB, 1 MiB and
    // 0.5 MiB.
    for (size_t at = 0; at < data.size(); at += imageDataChunkBytes) {
        png += chunk("IDAT", data.substr(at, imageDataChunkBytes));
    }
    return png + chunk("IEND", "");
}

} // namespace lumra::testing
