#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lumra::testing {

// A flat blue 8-bit RGB PNG written with zlib, its rows in order or
// interlaced (Adam7, seven passes over the picture), with chunks of the
// test's own before its image data, and that data in chunks of a given
// length: the shapes whose decoding costs more than their pixels say.
struct PngFile {
    int width = 0;
    int height = 0;
    bool interlaced = false;
    // Chunks (type, data) between the header and the image data.
    std::vector<std::pair<std::string, std::string>> chunks;
    // The deflated rows are cut into image data chunks of at most this many
    // bytes.
    size_t imageDataChunkBytes = 1 << 20;

    std::string bytes() const;

    // One chunk: length, type, data and checksum.
    static std::string chunk(const std::string& type, const std::string& data);
    // `bytes` deflated as tightly as zlib can.
    static std::string deflated(const std::string& bytes);
};

} // namespace lumra::testing
