#include "PngText.h"

#include "PngFile.h"

#include <string_view>

namespace lumra::testing {

std::string PngText::addedTo(const std::string& png) const {
    const std::string body = kind == Kind::Plain ? text : PngFile::deflated(text);
    std::string chunks;
    for (int i = 0; i < this->chunks; ++i) {
        // Of one length whatever the number, so that every chunk is as long.
        std::string number = std::to_string(i);
        const std::string keyword = "Comment " + std::string(6 - number.size(), '0') + number;
        switch (kind) {
        case Kind::Plain:
            chunks += PngFile::chunk("tEXt", keyword + '\0' + body);
            break;
        case Kind::Compressed:
            chunks += PngFile::chunk("zTXt", keyword + '\0' + '\0' + body);
            break;
        case Kind::International:
            // Compressed, by deflate, with no language and no translated
            // keyword.
            chunks += PngFile::chunk("iTXt", keyword + '\0' + '\1' + '\0' + '\0' + '\0' + body);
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
