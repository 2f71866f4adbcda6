#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace lumra {

// What the bytes of a JPEG, PNG, GIF or icon file (ICO or CUR) say about
// decoding it, read without decoding anything: which decoder it needs, the
// size of the picture that decoder makes, and what decoding costs beyond the
// pixels, however little of the file it takes. An icon is described by its
// first entry, the one decoded, from that entry's own header: a directory
// that claims 256 × 256 for a PNG of 4096 × 2160 is not believed.
struct PictureHeader {
    // The file's format, which picks its decoder.
    enum class Format { Jpeg, Png, Gif, Icon };
    // How the decoded picture is coded: an icon's entry is a PNG or a
    // bitmap (DIB).
    enum class Coding { Jpeg, Png, Gif, Bitmap };

    Format format = Format::Jpeg;
    Coding coding = Coding::Jpeg;
    // A GIF's: its logical screen, which the decoder makes whole whatever
    // the size of its frames (the first frame's extent where the screen
    // names none).
    int64_t width = 0;
    int64_t height = 0;
    // Bits a sample: 1 to 16 for a PNG, 8 otherwise.
    int bitDepth = 8;
    // PNG: the colour type (0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6
    // RGBA) and whether its rows come interlaced (Adam7).
    int colourType = 0;
    bool interlaced = false;
    // PNG: its chunks of text (tEXt, zTXt and iTXt), before the image data
    // and after it, which the decoder reads and inflates besides the picture:
    // ten chunks of 77 KB in all inflate to 79 MB; and its eXIf chunks,
    // which the decoder reads a byte at a time. A chunk that the file cuts
    // short is not counted.
    int64_t textChunks = 0;
    int64_t exifChunks = 0;
    // PNG: the chunks that the decoder reads, each with its own work, and
    // the bytes of those besides the image data, text and eXIf, whose
    // checksums it works out.
    int64_t chunks = 0;
    int64_t ancillaryBytes = 0;
    // JPEG: the bytes that every coefficient of the whole picture takes,
    // which the decoder holds from the first scan to the last when there is
    // more than one (a progressive JPEG, or components in separate scans),
    // whatever size it decodes to; 0 for a JPEG decoded in one pass. The
    // most of them that one component takes, in a buffer of its own.
    int64_t bufferedCoefficientBytes = 0;
    int64_t bufferedComponentBytes = 0;
    // JPEG: whether its scans are arithmetic-coded (SOF9 to SOF15) rather
    // than Huffman-coded: several times the work a coefficient.
    bool arithmeticCoded = false;
    // JPEG: the blocks of 8 × 8 samples of all its components, in whole
    // MCUs, which the decoder makes its picture from.
    int64_t blocks = 0;
    // JPEG: its scans, up to the end of the image or the first past
    // kMaximumScans, where the walk stops; the blocks they visit, a block of
    // each of its components for every one the scan covers; and the bytes of
    // the coefficients that they go over, two for each coefficient of a
    // scan's band (all 64 in a sequential scan) in each of those blocks. The
    // decoder goes over them whatever the scan's data: a scan of a few bytes
    // can cover every block of the picture, and costs about as much a block
    // whatever its band.
    int64_t scans = 0;
    int64_t scannedBlocks = 0;
    int64_t scannedCoefficientBytes = 0;
    // JPEG: of those bytes, the ones that scans refining AC coefficients go
    // over: such a scan looks at each coefficient of its band in each block,
    // one by one, even where its data skips whole blocks.
    int64_t refinedCoefficientBytes = 0;
    // An icon's: where its first entry, the one decoded, begins in the file,
    // and the bytes its directory gives it (all of which a PNG entry's
    // decoder reads).
    int64_t entryOffset = 0;
    int64_t entryBytes = 0;
    // GIF: the pixels that the first frame's codes decode to, which the
    // decoder writes (or passes over, outside the screen) one by one: those
    // of the frame for codes as encoders write them, up to thousands a byte
    // for codes that repeat long strings, however large the frame.
    int64_t codedPixels = 0;

    // The header of `bytes`, the whole file. Nothing for bytes of another
    // format, or whose header is cut short, names a size of zero or is
    // malformed (a JPEG without a frame header before its first scan, a PNG
    // whose bit depth does not suit its colour type, a GIF without a frame).
    static std::optional<PictureHeader> read(std::string_view bytes);

    // A JPEG of more scans is no picture a thumbnail needs: the walk stops
    // at the first past it.
    static constexpr int64_t kMaximumScans = 100;

    // Takes the chunks that textChunks and exifChunks count out of `bytes`,
    // a PNG, in place, so that a decoder reads the picture alone: what
    // follows each moves up over it. So too an ancillary chunk that the file cuts short,
    // of whatever kind, for which the decoder would make room in full (up to
    // 2 GB) before finding the file shorter. Returns the new length of the
    // bytes; that of any other bytes, left as they are.
    static size_t removeUnshownChunks(std::span<char> bytes);

    bool operator==(const PictureHeader&) const = default;
};

} // namespace lumra
