// The header of a thumbnail file (JPEG, PNG, or an icon of either or a
// bitmap), read without decoding. Where libjpeg or libpng reads the same
// header, ours must agree on the size and, for a JPEG, on whether the decoder
// keeps every coefficient until the last scan; a picture whose cost we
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
#include <string_view>

namespace {

// What libjpeg makes of a JPEG's header, when it reads one.
struct JpegFacts {
    int64_t width = 0;
    int64_t height = 0;
    bool multipleScans = false;
};

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

extern "C" void jpegFailed(j_common_ptr decompress) {
    std::longjmp(reinterpret_cast<JpegErrors*>(decompress->err)->jump, 1);
}

extern "C" void jpegQuiet(j_common_ptr) {}

std::optional<JpegFacts> libjpegReading(std::string_view bytes) {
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

// What libpng makes of a PNG's header chunk, when it reads the chunks up to
// the image data.
struct PngFacts {
    int64_t width = 0;
    int64_t height = 0;
    int bitDepth = 0;
    int colourType = 0;
    bool interlaced = false;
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

std::optional<PngFacts> libpngReading(std::string_view bytes) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngQuiet, pngQuiet);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::nullopt;
    }
    PngSource source{.bytes = bytes};
    // Nothing that needs destroying lives between here and the jump.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    png_set_read_fn(png, &source, pngRead);
    png_read_info(png, info);
    const PngFacts facts{.width = png_get_image_width(png, info),
                         .height = png_get_image_height(png, info),
                         .bitDepth = png_get_bit_depth(png, info),
                         .colourType = png_get_color_type(png, info),
                         .interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE};
    png_destroy_read_struct(&png, &info, nullptr);
    return facts;
}

void expect(bool holds) {
    if (!holds) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<lumra::PictureHeader> header = lumra::PictureHeader::read(bytes);
    if (header) {
        expect(header->width > 0 && header->height > 0 && header->bufferedCoefficientBytes >= 0);
    }
    if (bytes.starts_with("\xFF\xD8")) {
        if (const std::optional<JpegFacts> jpeg = libjpegReading(bytes)) {
            expect(header && header->width == jpeg->width && header->height == jpeg->height &&
                   (header->bufferedCoefficientBytes > 0) == jpeg->multipleScans);
        }
        return 0;
    }
    // A PNG, alone or as an icon's entry.
    std::string_view png = bytes;
    // Whatever the reader made of it, a file that begins as an icon's
    // directory is compared by its first entry, so that an icon refused
    // wrongly is seen too.
    const auto byte = [&](size_t at) { return static_cast<uint8_t>(bytes[at]); };
    if (bytes.size() >= 22 && byte(0) == 0 && byte(1) == 0 && (byte(2) == 1 || byte(2) == 2) && byte(3) == 0 &&
        (byte(4) != 0 || byte(5) != 0)) {
        // The first entry's offset, after the directory's 6 bytes and 12 of
        // the entry.
        size_t offset = 0;
        for (int i = 3; i >= 0; --i) {
            offset = offset << 8 | static_cast<uint8_t>(bytes[18 + i]);
        }
        png = offset < bytes.size() ? bytes.substr(offset) : std::string_view();
    }
    if (const std::optional<PngFacts> facts = libpngReading(png)) {
        expect(header && header->coding == lumra::PictureHeader::Coding::Png && header->width == facts->width &&
               header->height == facts->height && header->bitDepth == facts->bitDepth &&
               header->colourType == facts->colourType && header->interlaced == facts->interlaced);
    }
    return 0;
}
