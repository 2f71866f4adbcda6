/*
 * Base64 with the "+" and "/" alphabet and "=" padding. The encoder packs every three bytes into a
 * 24-bit group and reads it as four 6-bit indexes; one or two leftover bytes are padded with "=="
 * or "=". The decoder needs a length that is a multiple of four and accepts "=" only at the end of
 * the last group. Any other character makes the result nullopt.
 */
#include "reveal/impl/Base64.h"

#include <array>
#include <cstdint>

namespace lumra {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

} // namespace

std::string base64Encoded(std::string_view bytes) {
    std::string text;
    // Every started group of three bytes becomes four characters: 4 bytes reserve (6 / 3) * 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                               static_cast<uint8_t>(bytes[i + 2]);
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += kAlphabet[(group >> 6) & 63];
        text += kAlphabet[group & 63];
    }
    // Only 0, 1 or 2 bytes can be left after the full groups.
    const size_t rest = bytes.size() - i;
    if (rest == 1) {
        // One byte "M" (0x4D) makes the group 0x4D0000, which encodes as "TQ==".
        const uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += "==";
    } else if (rest == 2) {
        const uint32_t group = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += kAlphabet[(group >> 6) & 63];
        text += '=';
    }
    return text;
}

std::optional<std::string> base64Decoded(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        size_t padding = 0;
        if (last) {
            // Padding is looked at only in the last group; an "=" elsewhere fails the sextet test.
            padding = text[i + 3] == '=' ? (text[i + 2] == '=' ? 2 : 1) : 0;
        }
        std::array<int, 4> values{};
        // Padded positions keep the 0 from values{}, so they add no bits to the group.
        for (size_t j = 0; j < 4 - padding; ++j) {
            values[j] = sextet(text[i + j]);
            if (values[j] < 0) {
                return std::nullopt;
            }
        }
        // For "TQ==" the values 19 and 16 give (19 << 18) | (16 << 12) = 0x4D0000. With padding 2
        // only the byte 0x4D is added.
        const uint32_t group = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
        bytes += static_cast<char>((group >> 16) & 0xFF);
        if (padding < 2) {
            bytes += static_cast<char>((group >> 8) & 0xFF);
        }
        if (padding < 1) {
            bytes += static_cast<char>(group & 0xFF);
        }
    }
    return bytes;
}

} // namespace lumra
