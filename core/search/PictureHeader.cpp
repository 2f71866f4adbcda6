#include "search/PictureHeader.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace lumra {

namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1A\n";

uint32_t byteAt(std::string_view bytes, size_t offset) {
    return static_cast<unsigned char>(bytes[offset]);
}

uint32_t bigEndian16(std::string_view bytes, size_t offset) {
    return byteAt(bytes, offset) << 8 | byteAt(bytes, offset + 1);
}

uint32_t bigEndian32(std::string_view bytes, size_t offset) {
    return bigEndian16(bytes, offset) << 16 | bigEndian16(bytes, offset + 2);
}

uint32_t littleEndian16(std::string_view bytes, size_t offset) {
    return byteAt(bytes, offset) | byteAt(bytes, offset + 1) << 8;
}

uint32_t littleEndian32(std::string_view bytes, size_t offset) {
    return littleEndian16(bytes, offset) | littleEndian16(bytes, offset + 2) << 16;
}

int64_t roundedUp(int64_t value, int64_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

// The signature, then the IHDR chunk, which must come first.
std::optional<PictureHeader> readPng(std::string_view bytes) {
    if (!bytes.starts_with(kPngSignature) || bytes.size() < kPngSignature.size() + 8 + 13 ||
        bigEndian32(bytes, 8) != 13 || bytes.substr(12, 4) != "IHDR") {
        return std::nullopt;
    }
    const uint32_t width = bigEndian32(bytes, 16);
    const uint32_t height = bigEndian32(bytes, 20);
    const int depth = static_cast<int>(byteAt(bytes, 24));
    const int colourType = static_cast<int>(byteAt(bytes, 25));
    const uint32_t interlace = byteAt(bytes, 28);
    const auto depthIsOneOf = [depth](std::initializer_list<int> depths) {
        return std::find(depths.begin(), depths.end(), depth) != depths.end();
    };
    bool suits = false;
    switch (colourType) {
    case 0:
        suits = depthIsOneOf({1, 2, 4, 8, 16});
        break;
    case 3:
        suits = depthIsOneOf({1, 2, 4, 8});
        break;
    case 2:
    case 4:
    case 6:
        suits = depthIsOneOf({8, 16});
        break;
    default:
        break;
    }
    if (!suits || interlace > 1 || width == 0 || height == 0 || width > 0x7FFF'FFFF || height > 0x7FFF'FFFF) {
        return std::nullopt;
    }
    return PictureHeader{.format = PictureHeader::Format::Png,
                         .coding = PictureHeader::Coding::Png,
                         .width = width,
                         .height = height,
                         .bitDepth = depth,
                         .colourType = colourType,
                         .interlaced = interlace == 1};
}

struct JpegComponent {
    int horizontal = 1;
    int vertical = 1;
};

// Markers up to the first scan, as the decoder reads them: bytes that are
// no marker are skipped, and so are fill bytes before one.
std::optional<PictureHeader> readJpeg(std::string_view bytes) {
    if (!bytes.starts_with("\xFF\xD8")) {
        return std::nullopt;
    }
    std::optional<PictureHeader> frame;
    std::array<JpegComponent, 255> components{};
    size_t componentCount = 0;
    bool progressive = false;
    size_t offset = 2;
    while (true) {
        while (offset < bytes.size() && byteAt(bytes, offset) != 0xFF) {
            ++offset;
        }
        while (offset < bytes.size() && byteAt(bytes, offset) == 0xFF) {
            ++offset;
        }
        if (offset >= bytes.size()) {
            return std::nullopt;
        }
        const uint32_t marker = byteAt(bytes, offset++);
        // A stuffed zero, a restart marker or TEM: nothing follows.
        if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            continue;
        }
        // A second start of image, or its end before any scan: no picture.
        if (marker == 0xD8 || marker == 0xD9 || offset + 2 > bytes.size()) {
            return std::nullopt;
        }
        const bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // The decoder skips a segment that claims fewer bytes than its own
        // length field as though it held none.
        const size_t length = std::max<size_t>(bigEndian16(bytes, offset), 2);
        // The decoder reads a file cut short as though it ended in markers
        // of its end: a scan's header cut after its count of components is
        // still read, and the picture decoded as far as it goes.
        if (offset + length > bytes.size() && marker != 0xDA) {
            return std::nullopt;
        }
        const std::string_view segment = bytes.substr(offset + 2, length - 2);
        offset += length;
        if (isFrame) {
            if (frame || segment.size() < 6) {
                return std::nullopt;
            }
            const uint32_t height = bigEndian16(segment, 1);
            const uint32_t width = bigEndian16(segment, 3);
            componentCount = byteAt(segment, 5);
            if (width == 0 || height == 0 || componentCount == 0 || segment.size() < 6 + 3 * componentCount) {
                return std::nullopt;
            }
            for (size_t i = 0; i < componentCount; ++i) {
                const uint32_t sampling = byteAt(segment, 6 + 3 * i + 1);
                components[i] = {.horizontal = static_cast<int>(sampling >> 4),
                                 .vertical = static_cast<int>(sampling & 0x0F)};
                if (components[i].horizontal < 1 || components[i].horizontal > 4 || components[i].vertical < 1 ||
                    components[i].vertical > 4) {
                    return std::nullopt;
                }
            }
            // SOF2, SOF6, SOF10 and SOF14.
            progressive = (marker & 0x03) == 0x02;
            frame = PictureHeader{.format = PictureHeader::Format::Jpeg,
                                  .coding = PictureHeader::Coding::Jpeg,
                                  .width = width,
                                  .height = height};
        } else if (marker == 0xDA) {
            if (!frame || segment.empty()) {
                return std::nullopt;
            }
            // Progressive scans, or a first scan of only some of the
            // components: later scans add to every block, so the decoder
            // keeps them all until the last.
            if (progressive || byteAt(segment, 0) < componentCount) {
                int maximumHorizontal = 1;
                int maximumVertical = 1;
                for (size_t i = 0; i < componentCount; ++i) {
                    maximumHorizontal = std::max(maximumHorizontal, components[i].horizontal);
                    maximumVertical = std::max(maximumVertical, components[i].vertical);
                }
                for (size_t i = 0; i < componentCount; ++i) {
                    const JpegComponent& c = components[i];
                    // Blocks of 8 × 8 coefficients of two bytes, whole rows
                    // and columns of the component's share of each MCU.
                    const int64_t across = (frame->width * c.horizontal + 8 * maximumHorizontal - 1) /
                                           (8 * maximumHorizontal);
                    const int64_t down =
                        (frame->height * c.vertical + 8 * maximumVertical - 1) / (8 * maximumVertical);
                    frame->bufferedCoefficientBytes +=
                        roundedUp(across, c.horizontal) * roundedUp(down, c.vertical) * 64 * 2;
                }
            }
            return frame;
        }
    }
}

// The decoder decodes the first entry: the PNG or the bitmap at its offset.
// A bitmap's size is the directory's, where it names one, else its own
// header's (of twice the height, for the mask).
std::optional<PictureHeader> readIcon(std::string_view bytes) {
    if (bytes.size() < 6 + 16 || littleEndian16(bytes, 0) != 0 ||
        (littleEndian16(bytes, 2) != 1 && littleEndian16(bytes, 2) != 2) || littleEndian16(bytes, 4) == 0) {
        return std::nullopt;
    }
    const uint32_t claimedWidth = byteAt(bytes, 6);
    const uint32_t claimedHeight = byteAt(bytes, 7);
    const size_t offset = littleEndian32(bytes, 6 + 12);
    if (offset >= bytes.size()) {
        return std::nullopt;
    }
    const std::string_view entry = bytes.substr(offset);
    if (entry.starts_with(kPngSignature)) {
        std::optional<PictureHeader> png = readPng(entry);
        if (png) {
            png->format = PictureHeader::Format::Icon;
        }
        return png;
    }
    if (entry.size() < 40) {
        return std::nullopt;
    }
    const int64_t ownWidth = static_cast<int32_t>(littleEndian32(entry, 4));
    const int64_t ownHeight = static_cast<int32_t>(littleEndian32(entry, 8));
    const int64_t width = claimedWidth != 0 ? int64_t{claimedWidth} : ownWidth;
    const int64_t height = claimedHeight != 0 ? int64_t{claimedHeight} : ownHeight / 2;
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    return PictureHeader{.format = PictureHeader::Format::Icon,
                         .coding = PictureHeader::Coding::Bitmap,
                         .width = width,
                         .height = height};
}

} // namespace

std::optional<PictureHeader> PictureHeader::read(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xD8")) {
        return readJpeg(bytes);
    }
    if (bytes.starts_with(kPngSignature)) {
        return readPng(bytes);
    }
    return readIcon(bytes);
}

} // namespace lumra
