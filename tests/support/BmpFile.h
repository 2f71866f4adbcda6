#pragma once

#include <string>

namespace lumra::testing {

// A flat blue bitmap file (BMP) of 8 bits a pixel and a palette, built byte
// by byte: its rows as they are, or run-length coded (RLE8), in runs of 255
// pixels, which keeps any size small on disk.
struct BmpFile {
    enum class Coding { Rows, RunLength };

    int width = 0;
    int height = 0;
    Coding coding = Coding::RunLength;

    std::string bytes() const;
};

} // namespace lumra::testing
