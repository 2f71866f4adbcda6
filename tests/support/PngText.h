#pragma once

#include <string>

namespace lumra::testing {

// Chunks of text added to a PNG, written with zlib: what the file's maker
// notes beside the picture, or a great deal of text that deflates to little
// (a decoder that inflates every chunk holds all of it).
struct PngText {
    // tEXt as it stands, zTXt deflated, iTXt deflated.
    enum class Kind { Plain, Compressed, International };
    enum class Place { BeforeImageData, AfterImageData };

    Kind kind = Kind::Compressed;
    Place place = Place::BeforeImageData;
    int chunks = 1;
    // Each chunk's text, under a keyword of its own.
    std::string text;

    // `png` with the chunks in it, before its first image data chunk or
    // right before its end.
    std::string addedTo(const std::string& png) const;

    // As many chunks of `text` as fit in `bytes` with `png`.
    static PngText filling(const std::string& png, size_t bytes, Kind kind, Place place, const std::string& text);
};

} // namespace lumra::testing
