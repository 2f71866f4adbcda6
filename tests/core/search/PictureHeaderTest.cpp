#include "search/PictureHeader.h"

#include "FlatJpeg.h"
#include "IconFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace lumra {
namespace {

using testing::FlatJpeg;
using Chroma = FlatJpeg::Chroma;
using Scans = FlatJpeg::Scans;

std::string bigEndian32(uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// The signature and the header chunk of a PNG (its CRC is not checked here),
// then a few bytes of what would follow.
std::string pngHeader(uint32_t width, uint32_t height, int depth, int colourType, bool interlaced = false) {
    return std::string("\x89PNG\r\n\x1A\n", 8) + bigEndian32(13) + "IHDR" + bigEndian32(width) + bigEndian32(height) +
           static_cast<char>(depth) + static_cast<char>(colourType) + std::string(2, '\0') +
           static_cast<char>(interlaced ? 1 : 0) + bigEndian32(0) + bigEndian32(0) + "IDAT";
}

// An icon file whose directory claims `claimed` pixels a side (0 for 256)
// for `entry`.
std::string icon(int claimed, const std::string& entry, uint32_t offset = 22) {
    return testing::IconFile{.entry = entry, .claimedSide = claimed, .offset = offset}.bytes();
}

std::string bitmapHeader(int32_t width, int32_t heightWithMask) {
    return testing::IconFile::bitmapHeader(width, heightWithMask, 1);
}

PictureHeader jpeg(int64_t width, int64_t height, int64_t bufferedCoefficientBytes = 0) {
    return {.width = width, .height = height, .bufferedCoefficientBytes = bufferedCoefficientBytes};
}

PictureHeader png(int64_t width, int64_t height, int depth, int colourType, bool interlaced = false,
                  PictureHeader::Format format = PictureHeader::Format::Png) {
    return {.format = format,
            .coding = PictureHeader::Coding::Png,
            .width = width,
            .height = height,
            .bitDepth = depth,
            .colourType = colourType,
            .interlaced = interlaced};
}

// A decoder that keeps every coefficient keeps 64 of two bytes for each
// block of 8 × 8 samples of each component, in whole MCUs: a 1000 × 1000
// picture at 4:4:4 has 3 × 125 × 125 blocks; at 4:2:0, 1001 × 1001 has 126
// × 126 blocks of luma and 63 × 63 of each chroma. A JPEG decoded in one
// pass keeps none, whatever its size.
TEST(PictureHeader, JpegsTellTheirSizeAndTheCoefficientsTheirDecoderKeeps) {
    const std::string baseline = FlatJpeg{.width = 1920, .height = 1080}.bytes();
    // A decoder skips what is no marker, fill bytes before one, and a
    // comment that claims fewer bytes than its length field.
    const std::string padded = baseline.substr(0, 2) + "junk\xFF\xFF" + baseline.substr(2);
    const std::string shortComment = baseline.substr(0, 2) + std::string("\xFF\xFE\x00\x01", 4) + baseline.substr(2);
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<PictureHeader> expected;
    };
    const Case cases[] = {
        {"baseline", baseline, jpeg(1920, 1080)},
        {"baseline after bytes that are no marker", padded, jpeg(1920, 1080)},
        {"baseline after a comment shorter than its length", shortComment, jpeg(1920, 1080)},
        {"progressive 4:4:4",
         FlatJpeg{.width = 1000, .height = 1000, .chroma = Chroma::Full, .scans = Scans::Progressive}.bytes(),
         jpeg(1000, 1000, 3 * 125 * 125 * 128)},
        {"progressive 4:2:0", FlatJpeg{.width = 1001, .height = 1001, .scans = Scans::Progressive}.bytes(),
         jpeg(1001, 1001, (126 * 126 + 2 * 63 * 63) * 128)},
        {"one sequential scan per component",
         FlatJpeg{.width = 1000, .height = 1000, .chroma = Chroma::Full, .scans = Scans::OnePerComponent}.bytes(),
         jpeg(1000, 1000, 3 * 125 * 125 * 128)},
        {"cut short before its first scan", baseline.substr(0, baseline.find("\xFF\xDA")), std::nullopt},
        // The decoder reads on as though the file ended in markers of its
        // end.
        {"cut short in its first scan's header", baseline.substr(0, baseline.find("\xFF\xDA") + 5),
         jpeg(1920, 1080)},
        {"a scan before any frame header", std::string("\xFF\xD8\xFF\xDA\x00\x03\x01", 7), std::nullopt},
        {"a frame of no lines",
         std::string("\xFF\xD8\xFF\xC0\x00\x0B\x08\x00\x00\x00\x10\x01\x01\x11\x00\xFF\xDA\x00\x03\x01", 20),
         std::nullopt},
        {"the end of the image before any scan", std::string("\xFF\xD8\xFF\xD9", 4), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PictureHeader::read(c.bytes), c.expected);
    }
}

// A PNG tells its size and bit depth; an icon, the size of the picture in
// its first entry, whatever its directory claims: a PNG's own header, or a
// bitmap's where the directory names 256 (0).
TEST(PictureHeader, PngsAndIconsTellTheSizeOfWhatTheyHold) {
    using Format = PictureHeader::Format;
    const std::string sixteenBit = pngHeader(2896, 2896, 16, 6);
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<PictureHeader> expected;
    };
    const Case cases[] = {
        {"a 16-bit RGBA PNG", sixteenBit, png(2896, 2896, 16, 6)},
        {"a 1-bit grey PNG", pngHeader(4096, 2160, 1, 0), png(4096, 2160, 1, 0)},
        {"an 8-bit palette PNG", pngHeader(320, 180, 8, 3), png(320, 180, 8, 3)},
        {"an interlaced RGB PNG", pngHeader(320, 180, 8, 2, true), png(320, 180, 8, 2, true)},
        {"a 16-bit palette PNG", pngHeader(320, 180, 16, 3), std::nullopt},
        {"a PNG of colour type 5", pngHeader(320, 180, 8, 5), std::nullopt},
        {"a PNG of no columns", pngHeader(0, 180, 8, 2), std::nullopt},
        {"a PNG cut short in its header", sixteenBit.substr(0, 20), std::nullopt},
        {"a 16-bit PNG in an icon claiming 256 × 256", icon(0, sixteenBit), png(2896, 2896, 16, 6, false, Format::Icon)},
        {"the same PNG in an icon claiming 16 × 16", icon(16, sixteenBit), png(2896, 2896, 16, 6, false, Format::Icon)},
        {"a bitmap whose directory names 256", icon(0, bitmapHeader(4096, 2 * 4096)),
         PictureHeader{.format = Format::Icon, .coding = PictureHeader::Coding::Bitmap, .width = 4096,
                       .height = 4096}},
        {"a bitmap whose directory names 32", icon(32, bitmapHeader(4096, 2 * 4096)),
         PictureHeader{.format = Format::Icon, .coding = PictureHeader::Coding::Bitmap, .width = 32, .height = 32}},
        {"a bitmap of a negative height", icon(0, bitmapHeader(64, -128)), std::nullopt},
        {"an entry past the end of the file", icon(32, sixteenBit, 100'000), std::nullopt},
        {"an icon of no entries", std::string("\0\0\1\0\0\0", 6) + std::string(16, '\0'), std::nullopt},
        {"a GIF", "GIF89a" + std::string(20, '\0'), std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PictureHeader::read(c.bytes), c.expected);
    }
}

} // namespace
} // namespace lumra
