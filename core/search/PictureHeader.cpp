#include "search/PictureHeader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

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

bool isTextChunk(std::string_view type) {
    return type == "tEXt" || type == "zTXt" || type == "iTXt";
}

// What a thumbnail never shows, and its decoder reads at a cost: text it
// inflates, metadata it reads a byte at a time.
bool isUnshownChunk(std::string_view type) {
    return isTextChunk(type) || type == "eXIf";
}

bool isAncillary(std::string_view type) {
    return (static_cast<unsigned char>(type[0]) & 0x20) != 0;
}

// Calls `visit` with the offset, the whole length (length field, type, data
// and checksum) and the type of each chunk of `png` after its signature, as
// the decoder reads them: up to the end chunk, one whose length is out of
// the format's range, or one cut short. Returns where the walk stopped.
// `visit` may move the chunk's bytes to an earlier place, over what it read.
template <typename Visit>
size_t walkPngChunks(std::string_view png, Visit visit) {
    size_t offset = kPngSignature.size();
    while (png.size() - offset >= 12) {
        const uint32_t length = bigEndian32(png, offset);
        if (length > 0x7FFF'FFFF || png.size() - offset - 12 < length) {
            break;
        }
        const std::string_view type = png.substr(offset + 4, 4);
        const bool isEnd = type == "IEND";
        visit(offset, size_t{length} + 12, type);
        offset += size_t{length} + 12;
        if (isEnd) {
            break;
        }
    }
    return offset;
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
    PictureHeader header{.format = PictureHeader::Format::Png,
                         .coding = PictureHeader::Coding::Png,
                         .width = width,
                         .height = height,
                         .bitDepth = depth,
                         .colourType = colourType,
                         .interlaced = interlace == 1};
    walkPngChunks(bytes, [&](size_t, size_t length, std::string_view type) {
        header.textChunks += isTextChunk(type) ? 1 : 0;
        header.exifChunks += type == "eXIf" ? 1 : 0;
        if (!isUnshownChunk(type)) {
            ++header.chunks;
            header.ancillaryBytes += isAncillary(type) ? static_cast<int64_t>(length) : 0;
        }
    });
    return header;
}

struct JpegComponent {
    uint32_t id = 0;
    int horizontal = 1;
    int vertical = 1;
    // Its blocks, in whole MCUs.
    int64_t blocks = 0;
};

// The blocks that the scan whose header is `segment` visits, a block of
// each component it names for every one of that component's, and the bytes
// of the coefficients of its band in them, two a coefficient; nothing for a
// scan that names no components or more than four, at which the decoder
// stops. What is cut short counts for nothing. `blocksById` holds the
// blocks of the frame's components by their id (added up where ids repeat).
struct ScanCost {
    int64_t blocks = 0;
    int64_t coefficientBytes = 0;
    bool refinesAc = false;
};

std::optional<ScanCost> scanCost(std::string_view segment, const std::array<int64_t, 256>& blocksById,
                                 bool progressive) {
    if (segment.empty()) {
        return ScanCost{};
    }
    const size_t inScan = byteAt(segment, 0);
    if (inScan < 1 || inScan > 4) {
        return std::nullopt;
    }
    int64_t band = 64;
    ScanCost cost;
    if (progressive && segment.size() >= 3 + 2 * inScan) {
        const int64_t first = byteAt(segment, 1 + 2 * inScan);
        const int64_t last = byteAt(segment, 2 + 2 * inScan);
        band = std::clamp<int64_t>(last - first + 1, 1, 64);
        // Its successive approximation's high bit; a header cut short
        // before it is taken to refine.
        cost.refinesAc = first > 0 && (segment.size() < 4 + 2 * inScan || byteAt(segment, 3 + 2 * inScan) >= 0x10);
    }
    for (size_t i = 0; i < inScan && 1 + 2 * i < segment.size(); ++i) {
        cost.blocks += blocksById[byteAt(segment, 1 + 2 * i)];
    }
    cost.coefficientBytes = cost.blocks * band * 2;
    return cost;
}

// Markers up to the end of the image, as the decoder reads them: bytes that
// are no marker are skipped, and so are fill bytes before one, and with them
// the entropy-coded data after each scan's header, stuffed zeros and restart
// markers included.
std::optional<PictureHeader> readJpeg(std::string_view bytes) {
    if (!bytes.starts_with("\xFF\xD8")) {
        return std::nullopt;
    }
    std::optional<PictureHeader> frame;
    std::array<JpegComponent, 255> components{};
    std::array<int64_t, 256> blocksById{};
    size_t componentCount = 0;
    bool progressive = false;
    size_t offset = 2;
    // Once a scan is read the picture is known; whatever ends the walk after
    // it (the end of the image or of the file, or a marker the decoder stops
    // at) ends the scans too.
    const auto scanned = [&]() -> std::optional<PictureHeader> {
        return frame && frame->scans > 0 ? frame : std::nullopt;
    };
    while (true) {
        offset = std::min(bytes.find('\xFF', offset), bytes.size());
        while (offset < bytes.size() && byteAt(bytes, offset) == 0xFF) {
            ++offset;
        }
        if (offset >= bytes.size()) {
            return scanned();
        }
        const uint32_t marker = byteAt(bytes, offset++);
        // A stuffed zero, TEM, a restart marker or a reserved one: nothing
        // follows. (The decoder skips a reserved marker in a scan's data as
        // garbage, and stops at one anywhere else.)
        if (marker < 0xC0 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue;
        }
        // A second start of image, or the end of this one.
        if (marker == 0xD8 || marker == 0xD9 || offset + 2 > bytes.size()) {
            return scanned();
        }
        const bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // The decoder skips a segment that claims fewer bytes than its own
        // length field as though it held none.
        const size_t length = std::max<size_t>(bigEndian16(bytes, offset), 2);
        // The decoder reads a file cut short as though it ended in markers
        // of its end: a scan's header cut after its count of components is
        // still read, and the picture decoded as far as it goes.
        if (offset + length > bytes.size() && marker != 0xDA) {
            return scanned();
        }
        const std::string_view segment = bytes.substr(offset + 2, length - 2);
        offset += length;
        if (isFrame) {
            if (frame) {
                return scanned();
            }
            if (segment.size() < 6) {
                return std::nullopt;
            }
            const uint32_t height = bigEndian16(segment, 1);
            const uint32_t width = bigEndian16(segment, 3);
            componentCount = byteAt(segment, 5);
            if (width == 0 || height == 0 || componentCount == 0 || segment.size() < 6 + 3 * componentCount) {
                return std::nullopt;
            }
            int maximumHorizontal = 1;
            int maximumVertical = 1;
            for (size_t i = 0; i < componentCount; ++i) {
                const uint32_t sampling = byteAt(segment, 6 + 3 * i + 1);
                components[i] = {.id = byteAt(segment, 6 + 3 * i),
                                 .horizontal = static_cast<int>(sampling >> 4),
                                 .vertical = static_cast<int>(sampling & 0x0F)};
                if (components[i].horizontal < 1 || components[i].horizontal > 4 || components[i].vertical < 1 ||
                    components[i].vertical > 4) {
                    return std::nullopt;
                }
                maximumHorizontal = std::max(maximumHorizontal, components[i].horizontal);
                maximumVertical = std::max(maximumVertical, components[i].vertical);
            }
            // Blocks of 8 × 8 coefficients, whole rows and columns of the
            // component's share of each MCU.
            for (size_t i = 0; i < componentCount; ++i) {
                JpegComponent& c = components[i];
                const int64_t across = (width * c.horizontal + 8 * maximumHorizontal - 1) / (8 * maximumHorizontal);
                const int64_t down = (height * c.vertical + 8 * maximumVertical - 1) / (8 * maximumVertical);
                c.blocks = roundedUp(across, c.horizontal) * roundedUp(down, c.vertical);
                blocksById[c.id] += c.blocks;
            }
            // SOF2, SOF6, SOF10 and SOF14.
            progressive = (marker & 0x03) == 0x02;
            frame = PictureHeader{.format = PictureHeader::Format::Jpeg,
                                  .coding = PictureHeader::Coding::Jpeg,
                                  .width = width,
                                  .height = height,
                                  .arithmeticCoded = marker >= 0xC8};
            for (size_t i = 0; i < componentCount; ++i) {
                frame->blocks += components[i].blocks;
            }
        } else if (marker == 0xDA) {
            if (!frame || (frame->scans == 0 && segment.empty())) {
                return scanned();
            }
            const std::optional<ScanCost> cost = scanCost(segment, blocksById, progressive);
            if (!cost) {
                return scanned();
            }
            // Progressive scans, or a first scan of only some of the
            // components: later scans add to every block, so the decoder
            // keeps them all, two bytes a coefficient, until the last.
            if (frame->scans == 0 && (progressive || byteAt(segment, 0) < componentCount)) {
                for (size_t i = 0; i < componentCount; ++i) {
                    const int64_t bytes = components[i].blocks * 64 * 2;
                    frame->bufferedCoefficientBytes += bytes;
                    frame->bufferedComponentBytes = std::max(frame->bufferedComponentBytes, bytes);
                }
            }
            ++frame->scans;
            frame->scannedBlocks += cost->blocks;
            frame->scannedCoefficientBytes += cost->coefficientBytes;
            frame->refinedCoefficientBytes += cost->refinesAc ? cost->coefficientBytes : 0;
            // One past the most is enough to refuse it.
            if (frame->scans > PictureHeader::kMaximumScans) {
                return frame;
            }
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
    const size_t entryBytes = littleEndian32(bytes, 6 + 8);
    const size_t offset = littleEndian32(bytes, 6 + 12);
    if (offset >= bytes.size()) {
        return std::nullopt;
    }
    const std::string_view entry = bytes.substr(offset);
    // A PNG entry is read as the bytes that the directory gives it, which
    // must all be there.
    if (entry.starts_with(kPngSignature)) {
        if (entryBytes > entry.size()) {
            return std::nullopt;
        }
        std::optional<PictureHeader> png = readPng(entry.substr(0, entryBytes));
        if (png) {
            png->format = PictureHeader::Format::Icon;
            png->entryOffset = static_cast<int64_t>(offset);
            png->entryBytes = static_cast<int64_t>(entryBytes);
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
                         .height = height,
                         .entryOffset = static_cast<int64_t>(offset),
                         .entryBytes = static_cast<int64_t>(entryBytes)};
}

// The most that one code decodes to: the decoder stops with an error
// rather than go further.
constexpr int64_t kLongestGifString = 8192;

// The pixels that the codes of a GIF frame from `offset` on (its blocks of
// data) decode to, counted as the decoder follows them, without decoding:
// up to the end code, the end of the frame's data or a code it stops at.
// Each entry's length is known when it is made, from that of the entry it
// extends; one that extends an entry not made yet counts as the longest.
int64_t gifCodedPixels(std::string_view bytes, size_t offset, uint32_t minimumCodeBits) {
    if (minimumCodeBits > 12) {
        return 0;
    }
    constexpr int kTableSize = 4096;
    const int clear = 1 << minimumCodeBits;
    const int end = clear + 1;
    int codeBits = static_cast<int>(minimumCodeBits) + 1;
    int widerAt = 2 * clear;
    int next = clear + 2;
    std::array<int64_t, kTableSize> lengths{};
    const auto lengthOf = [&](int code) -> int64_t {
        if (code < clear + 2) {
            return 1;
        }
        return code < next ? lengths[static_cast<size_t>(code)] : kLongestGifString;
    };
    bool first = true;
    int previous = 0;
    uint32_t pending = 0;
    int pendingBits = 0;
    int64_t pixels = 0;
    while (offset < bytes.size()) {
        const size_t blockLength = byteAt(bytes, offset++);
        if (blockLength == 0) {
            break;
        }
        const size_t blockEnd = std::min(offset + blockLength, bytes.size());
        for (; offset < blockEnd; ++offset) {
            pending |= byteAt(bytes, offset) << pendingBits;
            pendingBits += 8;
            while (pendingBits >= codeBits) {
                const int code = static_cast<int>(pending & ((1U << codeBits) - 1));
                pending >>= codeBits;
                pendingBits -= codeBits;
                if (code == clear) {
                    if (!first) {
                        codeBits = static_cast<int>(minimumCodeBits) + 1;
                        widerAt = 2 * clear;
                        next = clear + 2;
                    }
                    first = true;
                    continue;
                }
                if (code == end) {
                    return pixels;
                }
                if (first) {
                    ++pixels;
                    previous = code;
                    first = false;
                    continue;
                }
                // A code not made yet stands for the previous string and its
                // first pixel again; one that names no string stops it.
                const bool repeats = code >= next;
                const int named = repeats ? previous : code;
                if (named >= next) {
                    return pixels;
                }
                pixels += std::min(lengthOf(named) + (repeats ? 1 : 0), kLongestGifString);
                if (next < kTableSize) {
                    lengths[static_cast<size_t>(next)] = std::min(lengthOf(previous) + 1, kLongestGifString);
                    ++next;
                    if (next >= widerAt && widerAt < kTableSize) {
                        widerAt *= 2;
                        ++codeBits;
                    }
                }
                previous = code;
            }
        }
    }
    return pixels;
}

// Extensions, each a label and blocks of data, up to the first frame: its
// descriptor, its own colour table, and the codes of its pixels.
std::optional<PictureHeader> readGif(std::string_view bytes) {
    if ((!bytes.starts_with("GIF87a") && !bytes.starts_with("GIF89a")) || bytes.size() < 13) {
        return std::nullopt;
    }
    const auto colourTableBytes = [](uint32_t flags) {
        return (flags & 0x80) != 0 ? size_t{3} << ((flags & 0x07) + 1) : size_t{0};
    };
    const uint32_t screenWidth = littleEndian16(bytes, 6);
    const uint32_t screenHeight = littleEndian16(bytes, 8);
    size_t offset = 13 + colourTableBytes(byteAt(bytes, 10));
    while (offset < bytes.size()) {
        const uint32_t introducer = byteAt(bytes, offset++);
        if (introducer == '!') {
            ++offset;
            while (offset < bytes.size()) {
                const size_t blockLength = byteAt(bytes, offset++);
                if (blockLength == 0) {
                    break;
                }
                offset += blockLength;
            }
            continue;
        }
        if (introducer != ',' || bytes.size() - offset < 9) {
            return std::nullopt;
        }
        const uint32_t left = littleEndian16(bytes, offset);
        const uint32_t top = littleEndian16(bytes, offset + 2);
        const uint32_t frameWidth = littleEndian16(bytes, offset + 4);
        const uint32_t frameHeight = littleEndian16(bytes, offset + 6);
        offset += 9 + colourTableBytes(byteAt(bytes, offset + 8));
        // A screen of no size is the first frame's extent.
        const int64_t width = screenWidth != 0 ? screenWidth : left + frameWidth;
        const int64_t height = screenHeight != 0 ? screenHeight : top + frameHeight;
        if (width == 0 || height == 0 || offset >= bytes.size()) {
            return std::nullopt;
        }
        return PictureHeader{.format = PictureHeader::Format::Gif,
                             .coding = PictureHeader::Coding::Gif,
                             .width = width,
                             .height = height,
                             .codedPixels = gifCodedPixels(bytes, offset + 1, byteAt(bytes, offset))};
    }
    return std::nullopt;
}

} // namespace

std::optional<PictureHeader> PictureHeader::read(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xD8")) {
        return readJpeg(bytes);
    }
    if (bytes.starts_with(kPngSignature)) {
        return readPng(bytes);
    }
    if (bytes.starts_with("GIF")) {
        return readGif(bytes);
    }
    return readIcon(bytes);
}

size_t PictureHeader::removeUnshownChunks(std::span<char> bytes) {
    const std::string_view png(bytes.data(), bytes.size());
    if (!png.starts_with(kPngSignature)) {
        return bytes.size();
    }
    size_t kept = kPngSignature.size();
    bool ended = false;
    const size_t walked = walkPngChunks(png, [&](size_t offset, size_t length, std::string_view type) {
        ended = type == "IEND";
        if (!isUnshownChunk(type)) {
            std::memmove(bytes.data() + kept, bytes.data() + offset, length);
            kept += length;
        }
    });
    // An ancillary chunk (its type's first letter in lower case) that the
    // file cuts short runs to its end: the decoder would make room for all
    // it claims, up to 2 GB, and clear it, before finding the file shorter.
    const bool cutAncillary = !ended && png.size() - walked >= 8 && (byteAt(png, walked + 4) & 0x20) != 0;
    const size_t rest = cutAncillary ? 0 : png.size() - walked;
    // What the walk did not read stays, after the chunks kept.
    std::memmove(bytes.data() + kept, bytes.data() + walked, rest);
    return kept + rest;
}

} // namespace lumra
