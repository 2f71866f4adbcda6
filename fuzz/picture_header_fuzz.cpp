// The header of a thumbnail file (JPEG, PNG, GIF, or an icon of a PNG or a
// bitmap), read without decoding. Where libjpeg or libpng reads the same
// file, ours must agree on the size and, for a JPEG, on whether the decoder
// keeps every coefficient until the last scan; it must count every scan
// libjpeg decodes (as many when libjpeg reads to the end, unless it stopped
// past the most a thumbnail may have) and every block those scans visit,
// which a thumbnail's price counts; and every chunk
// of text libpng keeps; and a PNG with its text taken out must read the
// same to libpng, to the last row, without any text. A picture whose cost we
// misjudge could pass the thumbnails' budget.
#include "search/PictureHeader.h"

#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which names FILE
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// What libjpeg makes of a JPEG's header, when it reads one, and of its
// scans: how many it decoded, and whether it read them to the end of the
// image or stopped at an error.
struct JpegFacts {
    int64_t width = 0;
    int64_t height = 0;
    bool multipleScans = false;
};

struct JpegScans {
    int64_t decoded = 0;
    int64_t blocks = 0;
    bool toTheEnd = false;
};

// The blocks that the scan libjpeg has just begun visits: an MCU's blocks
// of each of its components for each MCU, a component's own blocks for a
// scan of one.
int64_t scanBlocks(const jpeg_decompress_struct& decompress) {
    return int64_t{decompress.MCUs_per_row} * decompress.MCU_rows_in_scan * decompress.blocks_in_MCU;
}

// What libjpeg may hold, and what its scans may go over, for a run to take
// little memory (freed memory stays a while in the sanitizer's quarantine)
// and time; the thumbnails' own budget holds less.
constexpr long kLibjpegMemory = 48L * 1024 * 1024;
constexpr int64_t kLibjpegScannedBytes = 128L * 1024 * 1024;

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

extern "C" void jpegFailed(j_common_ptr decompress) {
    std::longjmp(reinterpret_cast<JpegErrors*>(decompress->err)->jump, 1);
}

extern "C" void jpegQuiet(j_common_ptr) {}

std::optional<JpegFacts> libjpegHeader(std::string_view bytes) {
    jpeg_decompress_struct decompress{};
    JpegErrors errors{};
    decompress.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFailed;
    errors.manager.output_message = jpegQuiet;
    // Nothing that needs destroying lives between here and the jump.
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&decompress);
        return std::nullopt;
    }
    jpeg_create_decompress(&decompress);
    jpeg_mem_src(&decompress, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    std::optional<JpegFacts> facts;
    if (jpeg_read_header(&decompress, TRUE) == JPEG_HEADER_OK) {
        facts = JpegFacts{.width = decompress.image_width,
                          .height = decompress.image_height,
                          .multipleScans = jpeg_has_multiple_scans(&decompress) != 0};
    }
    jpeg_destroy_decompress(&decompress);
    return facts;
}

// Every scan decoded, the picture's coefficients held whole as a
// progressive decoder holds them (within kLibjpegMemory: libjpeg refuses
// more).
// Fills `scans`, which lives outside the jump.
void libjpegScans(std::string_view bytes, JpegScans& scans) {
    jpeg_decompress_struct decompress{};
    JpegErrors errors{};
    decompress.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFailed;
    errors.manager.output_message = jpegQuiet;
    // What was decoded before an error stays.
    if (setjmp(errors.jump) != 0) {
        scans.decoded = decompress.input_scan_number;
        jpeg_destroy_decompress(&decompress);
        return;
    }
    jpeg_create_decompress(&decompress);
    decompress.mem->max_memory_to_use = kLibjpegMemory;
    jpeg_mem_src(&decompress, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&decompress, TRUE) == JPEG_HEADER_OK) {
        decompress.buffered_image = TRUE;
        jpeg_start_decompress(&decompress);
        // Each scan's blocks once it has begun, the first's at the start.
        scans.blocks = scanBlocks(decompress);
        int reached = JPEG_SUSPENDED;
        do {
            reached = jpeg_consume_input(&decompress);
            if (reached == JPEG_REACHED_SOS) {
                scans.blocks += scanBlocks(decompress);
            }
        } while (reached != JPEG_REACHED_EOI && reached != JPEG_SUSPENDED);
        scans.decoded = decompress.input_scan_number;
        scans.toTheEnd = reached == JPEG_REACHED_EOI;
    }
    jpeg_destroy_decompress(&decompress);
}

// What libpng makes of a PNG's header chunk and of its chunks up to the
// image data; and, where the picture is small enough to decode here, of its
// rows and the chunks after them. Checksums are not checked, as ours are
// not: libpng reads every chunk it can.
struct PngFacts {
    int64_t width = 0;
    int64_t height = 0;
    int bitDepth = 0;
    int colourType = 0;
    bool interlaced = false;
    int64_t texts = 0;
    bool toTheEnd = false;
    // The rows as decoded, one after the other.
    std::string rows;
};

struct PngSource {
    std::string_view bytes;
    size_t offset = 0;
};

extern "C" void pngRead(png_structp png, png_bytep data, size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > source->bytes.size() - source->offset) {
        png_error(png, "end of data");
    }
    std::copy_n(source->bytes.data() + source->offset, length, reinterpret_cast<char*>(data));
    source->offset += length;
}

extern "C" void pngQuiet(png_structp, png_const_charp) {}

// Rows of at most this many bytes in all are decoded.
constexpr size_t kLargestRows = 4 * 1024 * 1024;

std::optional<PngFacts> libpngReading(std::string_view bytes) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngQuiet, pngQuiet);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::nullopt;
    }
    PngSource source{.bytes = bytes};
    std::optional<PngFacts> facts;
    std::vector<png_byte> row;
    // What was read before an error stays; the row lives outside the jump.
    if (setjmp(png_jmpbuf(png)) != 0) {
        if (facts) {
            png_textp texts = nullptr;
            int count = 0;
            png_get_text(png, info, &texts, &count);
            facts->texts = count;
        }
        png_destroy_read_struct(&png, &info, nullptr);
        return facts;
    }
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    // A chunk may claim 2 GB, which libpng would make room for and clear
    // before it finds the file shorter, past its limit, which it takes for a
    // benign error: it stops there instead.
    png_set_chunk_malloc_max(png, 8'000'000);
    png_set_benign_errors(png, 0);
    png_set_read_fn(png, &source, pngRead);
    png_read_info(png, info);
    facts = PngFacts{.width = png_get_image_width(png, info),
                     .height = png_get_image_height(png, info),
                     .bitDepth = png_get_bit_depth(png, info),
                     .colourType = png_get_color_type(png, info),
                     .interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE};
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes != 0 && rowBytes * static_cast<size_t>(facts->height) <= kLargestRows) {
        row.resize(rowBytes);
        for (int pass = 0; pass < passes; ++pass) {
            for (int64_t y = 0; y < facts->height; ++y) {
                png_read_row(png, row.data(), nullptr);
                facts->rows.append(reinterpret_cast<const char*>(row.data()), row.size());
            }
        }
        png_read_end(png, info);
        facts->toTheEnd = true;
    }
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    facts->texts = count;
    png_destroy_read_struct(&png, &info, nullptr);
    return facts;
}

void expect(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// The bytes of the PNG that an icon's first entry holds, as the directory
// gives them; the whole PNG otherwise. Nothing for an entry that the file
// cuts short, which its decoder reads as none.
std::optional<std::string_view> pngOf(std::string_view bytes) {
    const auto byte = [&](size_t at) { return static_cast<uint8_t>(bytes[at]); };
    if (!(bytes.size() >= 22 && byte(0) == 0 && byte(1) == 0 && (byte(2) == 1 || byte(2) == 2) && byte(3) == 0 &&
          (byte(4) != 0 || byte(5) != 0))) {
        return bytes;
    }
    // After the directory's 6 bytes, its first entry's length at 8 and
    // offset at 12.
    const auto littleEndian32 = [&](size_t at) {
        return uint32_t{byte(at)} | uint32_t{byte(at + 1)} << 8 | uint32_t{byte(at + 2)} << 16 |
               uint32_t{byte(at + 3)} << 24;
    };
    const size_t length = littleEndian32(6 + 8);
    const size_t offset = littleEndian32(6 + 12);
    if (offset >= bytes.size() || length > bytes.size() - offset) {
        return std::nullopt;
    }
    return bytes.substr(offset, length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<lumra::PictureHeader> header = lumra::PictureHeader::read(bytes);
    if (header) {
        expect(header->width > 0 && header->height > 0 && header->bufferedCoefficientBytes >= 0 &&
               header->bufferedComponentBytes <= header->bufferedCoefficientBytes && header->scans >= 0 &&
               header->scans <= lumra::PictureHeader::kMaximumScans + 1 && header->scannedBlocks >= 0 &&
               header->scannedCoefficientBytes >= 0 && header->textChunks >= 0 && header->exifChunks >= 0 &&
               header->chunks >= 0 && header->ancillaryBytes >= 0 && header->codedPixels >= 0);
    }
    if (bytes.starts_with("\xFF\xD8")) {
        if (const std::optional<JpegFacts> jpeg = libjpegHeader(bytes)) {
            expect(header && header->width == jpeg->width && header->height == jpeg->height &&
                   (header->bufferedCoefficientBytes > 0) == jpeg->multipleScans);
            // libjpeg's work is bounded by what we count: a count too low
            // still runs it.
            if (header->scannedCoefficientBytes <= kLibjpegScannedBytes &&
                header->scans <= lumra::PictureHeader::kMaximumScans) {
                JpegScans scans;
                libjpegScans(bytes, scans);
                expect(scans.decoded <= header->scans && (!scans.toTheEnd || scans.decoded == header->scans) &&
                       scans.blocks <= header->scannedBlocks);
            }
        }
        return 0;
    }
    // A PNG, alone or as an icon's entry: whatever the reader made of it, a
    // file that begins as an icon's directory is compared by its first
    // entry, so that an icon refused wrongly is seen too.
    const std::optional<std::string_view> png = pngOf(bytes);
    if (!png) {
        return 0;
    }
    const std::optional<PngFacts> facts = libpngReading(*png);
    if (!facts) {
        return 0;
    }
    expect(header && header->coding == lumra::PictureHeader::Coding::Png && header->width == facts->width &&
           header->height == facts->height && header->bitDepth == facts->bitDepth &&
           header->colourType == facts->colourType && header->interlaced == facts->interlaced &&
           header->textChunks >= facts->texts);
    // Its text taken out, the same PNG to libpng, but for the text.
    std::string withoutText(*png);
    withoutText.resize(lumra::PictureHeader::removeUnshownChunks(withoutText));
    std::optional<lumra::PictureHeader> expected = lumra::PictureHeader::read(*png);
    expect(expected.has_value());
    expected->textChunks = 0;
    expected->exifChunks = 0;
    expect(lumra::PictureHeader::read(withoutText) == expected);
    const std::optional<PngFacts> without = libpngReading(withoutText);
    expect(without && without->width == facts->width && without->height == facts->height &&
           without->texts == 0 && (!facts->toTheEnd || (without->toTheEnd && without->rows == facts->rows)));
    return 0;
}
