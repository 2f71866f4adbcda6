#include "PngText.h"

#include <zlib.h>

#include <string_view>

namespace lumra::testing {

namespace {

std::string bigEndian32(uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

std::string chunk(std::string_view type, const std::string& data) {
    const std::string typed = std::string(type) + data;
    const auto crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
    return bigEndian32(static_cast<uint32_t>(data.size())) + typed + bigEndian32(crc);
}

std::string deflated(const std::string& text) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
              static_cast<uLong>(text.size()), Z_BEST_COMPRESSION);
    out.resize(size);
    return out;
}

} // namespace

std::string PngText::addedTo(const std::string& png) const {
    const std::string body = kind == Kind::Plain ? text : deflated(text);
    std::string chunks;
    for (int i = 0; i < this->chunks; ++i) {
        // Of one length whatever the number, so that every chunk is as long.
        std::string number = std::to_string(i);
        const std::string keyword = "Comment " + std::string(6 - number.size(), '0') + number;
        switch (kind) {
        case Kind::Plain:
            chunks += chunk("tEXt", keyword + '\0' + body);
            break;
        case Kind::Compressed:
            chunks += chunk("zTXt", keyword + '\0' + '\0' + body);
            break;
        case Kind::International:
            // Compressed, by deflate, with no language and no translated
            // keyword.
            chunks += chunk("iTXt", keyword + '\0' + '\1' + '\0' + '\0' + '\0' + body);
            break;
        }
    }
    // The type of the first image data chunk, or of the end chunk, and the
    // length before it.
    const size_t at = png.find(place == Place::BeforeImageData ? "IDAT" : "IEND") - 4;
    return png.substr(0, at) + chunks + png.substr(at);
}

PngText PngText::filling(const std::string& png, size_t bytes, Kind kind, Place place, const std::string& text) {
    PngText one{.kind = kind, .place = place, .chunks = 1, .text = text};
    const size_t each = one.addedTo(png).size() - png.size();
    one.chunks = static_cast<int>((bytes - png.size()) / each);
    return one;
}

} // namespace lumra::testing
