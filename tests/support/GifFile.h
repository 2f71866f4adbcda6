#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumra::testing {

// A GIF of one frame, built byte by byte with four colours (blue, red,
// green, black) and codes of two bits a pixel at least: its logical screen
// need not be the frame's size, and its codes need not be an encoder's.
struct GifFile {
    static constexpr int kClear = 4;
    static constexpr int kEnd = 5;

    // Pixels of the first colour, compressed as an encoder does; codes that
    // each repeat the longest string decoded so far, which a few bytes
    // decode to thousands of pixels, far past the frame's end; or the codes
    // given.
    enum class Codes { Flat, Repeating, Given };

    int screenWidth = 0;
    int screenHeight = 0;
    int frameWidth = 0;
    int frameHeight = 0;
    Codes codes = Codes::Flat;
    // Flat: the pixels that the codes hold, the frame's unless given.
    std::optional<int64_t> pixels;
    // Repeating: the bytes of the codes.
    size_t codeBytes = 0;
    // Given: the codes after the first clear code, each as wide as the
    // decoder reads it then; the end code follows them.
    std::vector<int> given;

    std::string bytes() const;
};

} // namespace lumra::testing
