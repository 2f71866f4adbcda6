#pragma once

#include <string>

namespace lumra::testing {

// A flat grey JPEG written by libjpeg, in the layouts whose decoding costs
// differ: colour at full resolution (4:4:4) or a quarter (4:2:0), and every
// component in one scan, progressive scans, or one sequential scan per
// component. Flat pictures stay small however large: 8192 × 8192 progressive
// 4:4:4 is under a megabyte.
struct FlatJpeg {
    enum class Chroma { Full, Quarter };
    enum class Scans { One, Progressive, OnePerComponent };

    int width = 0;
    int height = 0;
    Chroma chroma = Chroma::Quarter;
    Scans scans = Scans::One;

    std::string bytes() const;
};

} // namespace lumra::testing
