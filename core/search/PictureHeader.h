#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumra {

// What the first bytes of a JPEG, PNG or icon file (ICO or CUR) say about
// decoding it, read without decoding anything: which decoder it needs, the
// size of the picture that decoder makes, and what decoding costs beyond the
// pixels. An icon is described by its first entry, the one decoded, from
// that entry's own header: a directory that claims 256 × 256 for a PNG of
// 4096 × 2160 is not believed.
struct PictureHeader {
    // The file's format, which picks its decoder.
    enum class Format { Jpeg, Png, Icon };
    // How the decoded picture is coded: an icon's entry is a PNG or a
    // bitmap (DIB).
    enum class Coding { Jpeg, Png, Bitmap };

    Format format = Format::Jpeg;
    Coding coding = Coding::Jpeg;
    int64_t width = 0;
    int64_t height = 0;
    // Bits a sample: 1 to 16 for a PNG, 8 otherwise.
    int bitDepth = 8;
    // PNG: the colour type (0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6
    // RGBA) and whether its rows come interlaced (Adam7).
    int colourType = 0;
    bool interlaced = false;
    // JPEG: the bytes that every coefficient of the whole picture takes,
    // which the decoder holds from the first scan to the last when there is
    // more than one (a progressive JPEG, or components in separate scans),
    // whatever size it decodes to; 0 for a JPEG decoded in one pass.
    int64_t bufferedCoefficientBytes = 0;

    // The header of `bytes`, the whole file or its beginning. Nothing for
    // bytes of another format, or whose header is cut short, names a size of
    // zero or is malformed (a JPEG without a frame header before its first
    // scan, a PNG whose bit depth does not suit its colour type).
    static std::optional<PictureHeader> read(std::string_view bytes);

    bool operator==(const PictureHeader&) const = default;
};

} // namespace lumra
