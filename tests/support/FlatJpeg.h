#pragma once

#include <string>

namespace lumra::testing {

// A flat grey JPEG written by libjpeg, in the layouts whose decoding costs
// differ: colour at full resolution (4:4:4) or a quarter (4:2:0), or grey
// alone; and every component in one scan, progressive scans, one sequential
// scan per component, or every coefficient sent a bit at a time, each bit a
// scan of its own (as many scans as libjpeg lets a script have: 704 for
// each component), or the DC coefficients alone in one progressive scan.
// Coded with Huffman tables, or arithmetic coding. Flat pictures stay small
// however large: 8192 × 8192 progressive 4:4:4 is under a megabyte.
struct FlatJpeg {
    enum class Chroma { Full, Quarter, None };
    enum class Scans { One, Progressive, OnePerComponent, EveryBit, DcOnly };

    int width = 0;
    int height = 0;
    Chroma chroma = Chroma::Quarter;
    Scans scans = Scans::One;
    // The last scan written this many times more, as no encoder does: a
    // decoder takes each copy as one more scan over the whole component.
    int repeatedScans = 0;
    bool arithmetic = false;

    std::string bytes() const;
};

} // namespace lumra::testing
