#include "search/PictureHeader.h"

#include "FlatJpeg.h"
#include "GifFile.h"
#include "IconFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumra {
namespace {

using testing::FlatJpeg;
using testing::GifFile;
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

// A chunk of a PNG; its checksum, which the header does not check, is 0.
std::string chunk(const std::string& type, const std::string& data) {
    return bigEndian32(static_cast<uint32_t>(data.size())) + type + data + bigEndian32(0);
}

// An icon file whose directory claims `claimed` pixels a side (0 for 256)
// for `entry`.
std::string icon(int claimed, const std::string& entry, uint32_t offset = 22) {
    return testing::IconFile{.entry = entry, .claimedSide = claimed, .offset = offset}.bytes();
}

std::string bitmapHeader(int32_t width, int32_t heightWithMask) {
    return testing::IconFile::bitmapHeader(width, heightWithMask, 1);
}

// `buffered` bytes of coefficients in components of equal blocks, or luma
// twice the size of both chroma together.
enum class Buffered { Evenly, LumaMostly };

// What a JPEG's scans visit: their number, the blocks (of one component
// each) and the bytes of coefficients of their bands in those blocks, and
// of those the bytes that scans refining AC bands go over.
struct Scanned {
    int64_t scans = 0;
    int64_t blocks = 0;
    int64_t coefficientBytes = 0;
    int64_t refinedBytes = 0;
};

PictureHeader jpeg(int64_t width, int64_t height, int64_t blocks, int64_t bufferedCoefficientBytes, Scanned scanned,
                   int components = 1, Buffered buffered = Buffered::Evenly) {
    return {.width = width,
            .height = height,
            .bufferedCoefficientBytes = bufferedCoefficientBytes,
            .bufferedComponentBytes = buffered == Buffered::Evenly ? bufferedCoefficientBytes / components
                                                                   : bufferedCoefficientBytes * 2 / 3,
            .blocks = blocks,
            .scans = scanned.scans,
            .scannedBlocks = scanned.blocks,
            .scannedCoefficientBytes = scanned.coefficientBytes,
            .refinedCoefficientBytes = scanned.refinedBytes};
}

// Of its header chunk alone.
PictureHeader png(int64_t width, int64_t height, int depth, int colourType, bool interlaced = false) {
    return {.format = PictureHeader::Format::Png,
            .coding = PictureHeader::Coding::Png,
            .width = width,
            .height = height,
            .bitDepth = depth,
            .colourType = colourType,
            .interlaced = interlaced,
            .chunks = 1};
}

// `header`, of the first entry of an icon: right after its directory, and
// as long as `entry`.
PictureHeader inIcon(PictureHeader header, const std::string& entry) {
    header.format = PictureHeader::Format::Icon;
    header.entryOffset = 6 + 16;
    header.entryBytes = static_cast<int64_t>(entry.size());
    return header;
}

// A decoder that keeps every coefficient keeps 64 of two bytes for each
// block of 8 × 8 samples of each component, in whole MCUs: a 1000 × 1000
// picture at 4:4:4 has 3 × 125 × 125 blocks; at 4:2:0, 1001 × 1001 has 126
// × 126 blocks of luma and 63 × 63 of each chroma. A JPEG decoded in one
// pass keeps none, whatever its size. Each scan visits every block of its
// components and goes over the coefficients of its band in them: libjpeg's
// progressive script visits luma six times and goes over 191 of its 64
// coefficients (DC twice, 1-5, 6-63, then 1-63 twice more, refining), and
// each chroma four times over 128 (1-63 once refining); every bit a scan,
// over one coefficient a scan, refining it ten times after its first. The
// walk stops at the first scan past the most a thumbnail may have, and at
// a scan that names no components or more than four, where the decoder
// stops.
TEST(PictureHeader, JpegsTellTheirSizeTheCoefficientsTheirDecoderKeepsAndWhatTheirScansVisit) {
    const std::string baseline = FlatJpeg{.width = 1920, .height = 1080}.bytes();
    // 240 × 136 blocks of luma and 120 × 68 of each chroma, once.
    constexpr int64_t kBaselineBlocks = 240 * 136 + 2 * 120 * 68;
    const PictureHeader baselineHeader =
        jpeg(1920, 1080, kBaselineBlocks, 0, {1, kBaselineBlocks, kBaselineBlocks * 128});
    // A decoder skips what is no marker, fill bytes before one, and a
    // comment that claims fewer bytes than its length field.
    const std::string padded = baseline.substr(0, 2) + "junk\xFF\xFF" + baseline.substr(2);
    const std::string shortComment = baseline.substr(0, 2) + std::string("\xFF\xFE\x00\x01", 4) + baseline.substr(2);
    const std::string progressive =
        FlatJpeg{.width = 1000, .height = 1000, .chroma = Chroma::Full, .scans = Scans::Progressive}.bytes();
    constexpr int64_t kBlocks = 125 * 125;
    const PictureHeader progressiveHeader =
        jpeg(1000, 1000, 3 * kBlocks, 3 * kBlocks * 128,
             {10, (6 + 2 * 4) * kBlocks, kBlocks * (191 + 2 * 128) * 2, kBlocks * (2 * 63 + 2 * 63) * 2}, 3);
    // Within the first scan's data, stuffed zeros, fill bytes and a restart
    // marker, which no decoder takes for the end of the scan.
    const size_t firstScan = progressive.find("\xFF\xDA");
    const size_t firstData = firstScan + 2 + ((static_cast<uint8_t>(progressive[firstScan + 2]) << 8) |
                                              static_cast<uint8_t>(progressive[firstScan + 3]));
    const std::string restarted = progressive.substr(0, firstData) + std::string("\x12\xFF\x00\xFF\xFF\xD3\x34", 7) +
                                  progressive.substr(firstData);
    // The fourth scan's marker.
    size_t fourthScan = firstScan;
    for (int i = 0; i < 3; ++i) {
        fourthScan = progressive.find("\xFF\xDA", fourthScan + 2);
    }
    const std::string endedEarly =
        progressive.substr(0, fourthScan) + "\xFF\xD9" + progressive.substr(fourthScan);
    // DC of three components, luma 1-5, one chroma 1-63.
    const PictureHeader endedEarlyHeader =
        jpeg(1000, 1000, 3 * kBlocks, 3 * kBlocks * 128, {3, 5 * kBlocks, kBlocks * (3 + 5 + 63) * 2}, 3);
    // The fourth scan's header naming five components, and none.
    const auto naming = [&](char components) {
        std::string named = progressive;
        named[fourthScan + 4] = components;
        return named;
    };
    // A grey JPEG of one scan, and scan headers of its one component after
    // it, 16,192 in all, as many as 8 MiB holds.
    std::string manyScans = FlatJpeg{.width = 16, .height = 16, .chroma = Chroma::None}.bytes();
    manyScans.resize(manyScans.size() - 2);
    for (int i = 1; i < 16'192; ++i) {
        manyScans += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    }
    manyScans += "\xFF\xD9";
    constexpr int64_t kCounted = PictureHeader::kMaximumScans + 1;
    const PictureHeader arithmetic = [] {
        PictureHeader header = jpeg(1920, 1080, kBaselineBlocks, 0, {1, kBaselineBlocks, kBaselineBlocks * 128});
        header.arithmeticCoded = true;
        return header;
    }();
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<PictureHeader> expected;
    };
    const Case cases[] = {
        {"baseline", baseline, baselineHeader},
        {"baseline after bytes that are no marker", padded, baselineHeader},
        {"baseline after a comment shorter than its length", shortComment, baselineHeader},
        {"baseline, arithmetic-coded", FlatJpeg{.width = 1920, .height = 1080, .arithmetic = true}.bytes(), arithmetic},
        {"progressive 4:4:4", progressive, progressiveHeader},
        {"progressive 4:4:4 with markers in its first scan's data", restarted, progressiveHeader},
        {"progressive 4:4:4 whose image ends after its third scan", endedEarly, endedEarlyHeader},
        {"progressive 4:4:4 whose fourth scan names five components", naming('\x05'), endedEarlyHeader},
        {"progressive 4:4:4 whose fourth scan names none", naming('\x00'), endedEarlyHeader},
        {"progressive 4:2:0", FlatJpeg{.width = 1001, .height = 1001, .scans = Scans::Progressive}.bytes(),
         jpeg(1001, 1001, 126 * 126 + 2 * 63 * 63, (126 * 126 + 2 * 63 * 63) * 128,
              {10, 6 * 126 * 126 + 2 * 4 * 63 * 63, (126 * 126 * 191 + 2 * 63 * 63 * 128) * 2,
               (126 * 126 * 2 * 63 + 2 * 63 * 63 * 63) * 2},
              3,
              Buffered::LumaMostly)},
        {"one sequential scan per component",
         FlatJpeg{.width = 1000, .height = 1000, .chroma = Chroma::Full, .scans = Scans::OnePerComponent}.bytes(),
         jpeg(1000, 1000, 3 * kBlocks, 3 * kBlocks * 128, {3, 3 * kBlocks, 3 * kBlocks * 128}, 3)},
        {"grey, every bit a scan (704), up to the first past the most",
         FlatJpeg{.width = 1000, .height = 1000, .chroma = Chroma::None, .scans = Scans::EveryBit}.bytes(),
         // DC in 11 scans, then AC 1 to 8 in 11 each and AC 9's first two.
         jpeg(1000, 1000, kBlocks, kBlocks * 128,
              {kCounted, kCounted * kBlocks, kCounted * kBlocks * 2, (8 * 10 + 1) * kBlocks * 2})},
        {"a 16 × 16 grey JPEG of 16,192 scans, up to the first past the most", manyScans,
         jpeg(16, 16, 4, 0, {kCounted, kCounted * 4, kCounted * 4 * 128})},
        {"cut short before its first scan", baseline.substr(0, baseline.find("\xFF\xDA")), std::nullopt},
        // The decoder reads on as though the file ended in markers of its
        // end; the scan's header names no component.
        {"cut short in its first scan's header", baseline.substr(0, baseline.find("\xFF\xDA") + 5),
         jpeg(1920, 1080, kBaselineBlocks, 0, {1, 0, 0})},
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
    const std::string sixteenBit = pngHeader(2896, 2896, 16, 6);
    const std::string bitmap = bitmapHeader(4096, 2 * 4096);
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
        {"a 16-bit PNG in an icon claiming 256 × 256", icon(0, sixteenBit), inIcon(png(2896, 2896, 16, 6), sixteenBit)},
        {"the same PNG in an icon claiming 16 × 16", icon(16, sixteenBit), inIcon(png(2896, 2896, 16, 6), sixteenBit)},
        {"a bitmap whose directory names 256", icon(0, bitmap),
         inIcon(PictureHeader{.coding = PictureHeader::Coding::Bitmap, .width = 4096, .height = 4096}, bitmap)},
        {"a bitmap whose directory names 32", icon(32, bitmap),
         inIcon(PictureHeader{.coding = PictureHeader::Coding::Bitmap, .width = 32, .height = 32}, bitmap)},
        {"a bitmap of a negative height", icon(0, bitmapHeader(64, -128)), std::nullopt},
        {"an entry past the end of the file", icon(32, sixteenBit, 100'000), std::nullopt},
        // The decoder reads a PNG entry as the bytes the directory names.
        {"a PNG entry longer than the file", icon(0, sixteenBit).substr(0, 22 + sixteenBit.size() - 1),
         std::nullopt},
        {"an icon of no entries", std::string("\0\0\1\0\0\0", 6) + std::string(16, '\0'), std::nullopt},
        {"a GIF", "GIF89a" + std::string(20, '\0'), std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PictureHeader::read(c.bytes), c.expected);
    }
}

// The chunks of text of a PNG are counted wherever they stand between its
// header and its end, as the decoder reads them; taken out, they leave the
// chunks around them as they were, one after the other, and bytes the
// decoder never reads after the end chunk stay. An ancillary chunk that the
// file cuts short goes too; image data cut short stays.
TEST(PictureHeader, PngsCountTheirChunksOfTextAndLoseThemWhole) {
    const std::string signature("\x89PNG\r\n\x1A\n", 8);
    const std::string header = chunk("IHDR", bigEndian32(320) + bigEndian32(180) + std::string("\x08\x02\0\0\0", 5));
    const std::string data = chunk("IDAT", "pixels");
    const std::string gamma = chunk("gAMA", bigEndian32(45455));
    const std::string end = chunk("IEND", "");
    const std::string plain = chunk("tEXt", std::string("Software\0Lumra", 14));
    const std::string compressed = chunk("zTXt", std::string("Comment\0\0deflated", 18));
    const std::string international = chunk("iTXt", std::string("XML\0\1\0\0\0deflated", 16));
    const std::string exif = chunk("eXIf", "MM\0*" + std::string(100, 'e'));
    // Chunks that claim more bytes than the file has: the decoder would make
    // room for an ancillary one in full before it finds the file shorter.
    const std::string cutShort = bigEndian32(1000) + "tEXt" + "only this";
    const std::string cutExif = bigEndian32(0x5F00'0027) + "eXIf" + "only this";
    const std::string cutData = bigEndian32(1000) + "IDAT" + "only this";
    // A chunk whose own data, moved up over the text before it, comes to
    // read "IEND" where its type was: the walk goes on to the text after it.
    const std::string endInData = chunk("prVt", std::string(plain.size() - 4, 'x') + "IEND" + "more");
    struct Case {
        const char* name;
        std::string bytes;
        int64_t textChunks;
        std::string withoutText;
    };
    const std::string icon =
        testing::IconFile{.entry = signature + header + plain + data + compressed + end}.bytes();
    const std::vector<Case> cases = {
        {"none", signature + header + gamma + data + end, 0, signature + header + gamma + data + end},
        {"before the image data and after it",
         signature + header + plain + gamma + compressed + data + international + end + "trailing",
         3, signature + header + gamma + data + end + "trailing"},
        {"after the end, which the decoder never reads", signature + header + data + end + plain, 0,
         signature + header + data + end + plain},
        {"and one cut short", signature + header + compressed + data + cutShort, 1, signature + header + data},
        {"before another ancillary chunk cut short", signature + header + plain + data + cutExif, 1,
         signature + header + data},
        {"before image data cut short", signature + header + plain + cutData, 1, signature + header + cutData},
        // An eXIf, which the decoder reads a byte at a time, goes with it.
        {"beside an eXIf", signature + header + exif + data + plain + end, 1, signature + header + data + end},
        {"around a chunk that reads as the end once moved",
         signature + header + plain + endInData + data + compressed + end, 2,
         signature + header + endInData + data + end},
        // Only a PNG's own text is taken out: an icon's entry is read as
        // one first.
        {"in an icon's entry", icon, 2, icon},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<PictureHeader> read = PictureHeader::read(c.bytes);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->width, 320);
        EXPECT_EQ(read->textChunks, c.textChunks);
        std::string bytes = c.bytes;
        bytes.resize(PictureHeader::removeUnshownChunks(bytes));
        EXPECT_EQ(bytes, c.withoutText);
        PictureHeader expected = *read;
        expected.textChunks = bytes == c.bytes ? read->textChunks : 0;
        expected.exifChunks = bytes == c.bytes ? read->exifChunks : 0;
        EXPECT_EQ(PictureHeader::read(bytes), expected);
    }
    // Any other picture is left as it is.
    const std::string jpeg = FlatJpeg{.width = 16, .height = 16}.bytes();
    std::string bytes = jpeg;
    EXPECT_EQ(PictureHeader::removeUnshownChunks(bytes), jpeg.size());
    EXPECT_EQ(bytes, jpeg);
}

// A GIF's decoder makes its logical screen whole, whatever its frames (the
// first frame's extent when the screen has no size), and writes every pixel
// its first frame's codes decode to, one at a time: a code stands for a
// string that extends the one before it, or, when it names the entry not
// made yet, for the previous string and its first pixel; the end code ends
// the frame, a clear code starts the table again, and a code that names no
// string stops the decoder.
TEST(PictureHeader, GifsTellTheirScreenAndThePixelsTheirCodesDecodeTo) {
    const auto gif = [](int64_t width, int64_t height, int64_t codedPixels) {
        return PictureHeader{.format = PictureHeader::Format::Gif,
                             .coding = PictureHeader::Coding::Gif,
                             .width = width,
                             .height = height,
                             .codedPixels = codedPixels};
    };
    const auto given = [](std::vector<int> codes) {
        return GifFile{.screenWidth = 16, .screenHeight = 16, .frameWidth = 16, .frameHeight = 16,
                       .codes = GifFile::Codes::Given, .given = std::move(codes)}
            .bytes();
    };
    const std::string screen = GifFile{5790, 5790, 1, 1}.bytes();
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<PictureHeader> expected;
    };
    const Case cases[] = {
        {"a screen of 5790 × 5790 and a frame of 1 × 1", screen, gif(5790, 5790, 1)},
        {"the same as GIF87a", "GIF87a" + screen.substr(6), gif(5790, 5790, 1)},
        {"a screen of no size", GifFile{0, 0, 16, 9}.bytes(), gif(16, 9, 144)},
        {"a frame of 1920 × 1080", GifFile{1920, 1080, 1920, 1080}.bytes(), gif(1920, 1080, 1920 * 1080)},
        {"codes of 100 pixels on a frame of 4",
         GifFile{.screenWidth = 2, .screenHeight = 2, .frameWidth = 2, .frameHeight = 2, .pixels = 100}.bytes(),
         gif(2, 2, 100)},
        // 1, then the entries not made yet: 2 and 3.
        {"codes that each name the entry they make", given({0, 6, 7}), gif(16, 16, 6)},
        {"codes after the end code", given({0, 6, 7, GifFile::kEnd, 7, 7}), gif(16, 16, 6)},
        {"a clear code between", given({0, GifFile::kClear, 0, 6}), gif(16, 16, 4)},
        {"a code past the entry not made yet", given({0, 7}), gif(16, 16, 3)},
        {"a code after one that named no string", given({7, 6, 0}), gif(16, 16, 1)},
        {"no frame", std::string("GIF89a\x10\0\x10\0\0\0\0;", 14), std::nullopt},
        {"a frame's descriptor cut short", screen.substr(0, 30), std::nullopt},
        {"another version", "GIF88a" + screen.substr(6), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PictureHeader::read(c.bytes), c.expected);
    }
    // Codes that repeat the longest string decode to thousands of pixels a
    // byte, however small the frame.
    const std::string repeating = GifFile{.screenWidth = 16, .screenHeight = 16, .frameWidth = 16, .frameHeight = 16,
                                          .codes = GifFile::Codes::Repeating, .codeBytes = 100'000}
                                      .bytes();
    EXPECT_GT(PictureHeader::read(repeating)->codedPixels, 2000 * static_cast<int64_t>(repeating.size()));
}

} // namespace
} // namespace lumra
