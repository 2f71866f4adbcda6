#pragma once

#include <cstddef>
#include <string>

namespace lumra::testing {

// A flat picture in one of the formats written as text (XBM, a plain or
// raw PPM, XPM), with filler that its reader parses and skips: line breaks
// between an XBM's or XPM's values, or lines of comment in a PPM's header.
struct TextPicture {
    enum class Kind { Xbm, PlainPpm, RawPpm, Xpm };

    Kind kind = Kind::Xbm;
    int width = 0;
    int height = 0;
    size_t fillerBytes = 0;

    std::string bytes() const;
};

} // namespace lumra::testing
