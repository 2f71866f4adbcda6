/*
 * Makes, parses and prints 128-bit ids. random() fills 16 bytes from OpenSSL's RAND_bytes and sets
 * the version 4 and variant bits. parse() reads 36 characters, checking the hyphen positions and
 * each hex pair. text() prints upper-case hex, so parsing the printed text gives back the same
 * bytes.
 */
#include "reveal/Uuid.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace lumra {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool isHyphenPosition(size_t index) {
    return index == 8 || index == 13 || index == 18 || index == 23;
}

} // namespace

Uuid Uuid::random() {
    std::array<uint8_t, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("The system's random source failed.");
    }
    // Sets the high nibble of byte 6 to 4 (version 4): 0xFF becomes 0x4F.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    // Sets the top two bits of byte 8 to 10 (the RFC 4122 variant): 0xFF becomes 0xBF.
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    std::array<uint8_t, 16> bytes{};
    size_t byte = 0;
    // i steps by 2 for each hex pair and by 1 for each hyphen. The groups of 8, 4, 4, 4 and 12
    // digits give exactly 16 pairs, so text[i + 1] is always a digit of the same group and byte
    // never passes 15.
    for (size_t i = 0; i < text.size();) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes[byte++] = static_cast<uint8_t>(high * 16 + low);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::text() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(36);
    for (size_t i = 0; i < m_bytes.size(); ++i) {
        // A hyphen before bytes 4, 6, 8 and 10 gives the 8-4-4-4-12 layout that parse expects.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            result += '-';
        }
        result += kDigits[m_bytes[i] >> 4];
        result += kDigits[m_bytes[i] & 0x0F];
    }
    return result;
}

} // namespace lumra
