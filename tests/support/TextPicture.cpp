/*
 * Writes a picture of one colour as text in the chosen format, with fillerBytes of line breaks or
 * comment lines placed before the pixel data.
 */
#include "TextPicture.h"

namespace lumra::testing {

std::string TextPicture::bytes() const {
    const std::string size = std::to_string(width) + " " + std::to_string(height);
    const auto pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::string text;
    switch (kind) {
    case Kind::Xbm: {
        // XBM packs 8 pixels into a byte, with each row rounded up to whole bytes: width 10 and
        // height 3 give 2 × 3 = 6 values.
        const size_t values = (static_cast<size_t>(width) + 7) / 8 * static_cast<size_t>(height);
        text = "#define flat_width " + std::to_string(width) + "\n#define flat_height " + std::to_string(height) +
               "\nstatic char flat_bits[] = {\n" + std::string(fillerBytes, '\n');
        text.reserve(text.size() + 5 * values + 4);
        for (size_t i = 0; i < values; ++i) {
            text += (i + 1) % 12 == 0 ? "0x00,\n" : "0x00,";
        }
        return text + "};\n";
    }
    case Kind::PlainPpm:
    case Kind::RawPpm: {
        const bool plain = kind == Kind::PlainPpm;
        // Lines of a comment sign alone.
        std::string comments;
        // Each comment line takes two bytes, so an odd fillerBytes is rounded down: 5 gives two
        // lines.
        for (size_t i = 0; i + 1 < fillerBytes; i += 2) {
            comments += "#\n";
        }
        text = (plain ? "P3\n" : "P6\n") + comments + size + "\n255\n";
        if (!plain) {
            text.reserve(text.size() + 3 * pixels);
            for (size_t i = 0; i < pixels; ++i) {
                // Raw PPM takes three bytes per pixel, one per channel, against the maximum value
                // of 255.
                text += std::string{40, 90, static_cast<char>(200)};
            }
            return text;
        }
        text.reserve(text.size() + 11 * pixels);
        for (size_t i = 0; i < pixels; ++i) {
            // A line break follows every sixth pixel. Each pixel's text is 10 bytes, within the 11
            // reserved per pixel.
            text += (i + 1) % 6 == 0 ? "40 90 200\n" : "40 90 200 ";
        }
        return text;
    }
    case Kind::Xpm: {
        text = "/* XPM */\nstatic char *flat[] = {\n\"" + size + " 1 1\",\n\". c #285AC8\",\n" +
               std::string(fillerBytes, '\n');
        const std::string row = "\"" + std::string(static_cast<size_t>(width), '.') + "\",\n";
        text.reserve(text.size() + row.size() * static_cast<size_t>(height) + 4);
        for (int y = 0; y < height; ++y) {
            text += row;
        }
        return text + "};\n";
    }
    }
    return text;
}

} // namespace lumra::testing
