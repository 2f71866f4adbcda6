#include "documents/impl/UnicodeText.h"

#include <utf8proc.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace lumra::unicode {

namespace {

// The code point at `offset` and the bytes it takes; an invalid sequence
// counts as one byte with code point -1.
std::pair<int32_t, size_t> decodeAt(std::string_view text, size_t offset) {
    const auto byte = static_cast<unsigned char>(text[offset]);
    if (byte < 0x80) {
        return {byte, 1};
    }
    utf8proc_int32_t codePoint = 0;
    const utf8proc_ssize_t length =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + offset),
                         static_cast<utf8proc_ssize_t>(text.size() - offset), &codePoint);
    if (length <= 0) {
        return {-1, 1};
    }
    return {codePoint, static_cast<size_t>(length)};
}

constexpr size_t kBlock = 32;

// Whether the block holds only printable ASCII, tab, line feed and
// carriage return, tested eight bytes at a time.
bool isPlainXmlBlock(const unsigned char* bytes) {
    constexpr uint64_t kOnes = 0x0101010101010101;
    constexpr uint64_t kHigh = 0x8080808080808080;
    constexpr uint64_t kLow = 0x7F7F7F7F7F7F7F7F;
    constexpr size_t kWords = kBlock / 8;
    uint64_t words[kWords];
    std::memcpy(words, bytes, kBlock);
    uint64_t high = 0;
    uint64_t controls = 0;
    for (const uint64_t word : words) {
        high |= word;
        // With every high bit clear, adding 0x60 sets it exactly in the
        // bytes from 0x20 up.
        controls |= ~(word + 0x60 * kOnes);
    }
    if ((high & kHigh) != 0) {
        return false;
    }
    if ((controls & kHigh) == 0) {
        return true;
    }
    // The high bit of each byte of `word` that is zero, exactly.
    const auto zeroBytes = [](uint64_t word) { return ~(((word & kLow) + kLow) | word | kLow); };
    for (const uint64_t word : words) {
        const uint64_t wordControls = ~(word + 0x60 * kOnes) & kHigh;
        const uint64_t allowed = zeroBytes(word ^ ('\t' * kOnes)) | zeroBytes(word ^ ('\n' * kOnes)) |
                                 zeroBytes(word ^ ('\r' * kOnes));
        if ((wordControls & ~allowed) != 0) {
            return false;
        }
    }
    return true;
}

bool isXmlCharacter(int32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

TextFault textFault(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    bool forbidden = false;
    size_t offset = 0;
    while (offset < text.size()) {
        if (text.size() - offset >= kBlock && isPlainXmlBlock(bytes + offset)) {
            offset += kBlock;
            continue;
        }
        const auto [codePoint, length] = decodeAt(text, offset);
        if (codePoint < 0) {
            return TextFault::InvalidUtf8;
        }
        forbidden = forbidden || !isXmlCharacter(codePoint);
        offset += length;
    }
    return forbidden ? TextFault::ForbiddenCharacter : TextFault::None;
}

bool isWhitespace(int32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isNewline(int32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isHorizontalSpace(int32_t c) {
    if (c < 0x80) {
        return c == ' ' || c == '\t';
    }
    return utf8proc_category(c) == UTF8PROC_CATEGORY_ZS;
}

bool isLetter(int32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    const utf8proc_category_t category = utf8proc_category(c);
    return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO;
}

bool isNumber(int32_t c) {
    if (c < 0x80) {
        return c >= '0' && c <= '9';
    }
    const utf8proc_category_t category = utf8proc_category(c);
    return category >= UTF8PROC_CATEGORY_ND && category <= UTF8PROC_CATEGORY_NO;
}

int32_t firstCodePoint(std::string_view text) {
    return text.empty() ? -1 : decodeAt(text, 0).first;
}

std::vector<std::string_view> split(std::string_view text, CodePointTest separates) {
    std::vector<std::string_view> pieces;
    size_t pieceStart = 0;
    size_t offset = 0;
    while (offset < text.size()) {
        const auto [codePoint, length] = decodeAt(text, offset);
        if (codePoint >= 0 && separates(codePoint)) {
            if (offset > pieceStart) {
                pieces.push_back(text.substr(pieceStart, offset - pieceStart));
            }
            pieceStart = offset + length;
        }
        offset += length;
    }
    if (text.size() > pieceStart) {
        pieces.push_back(text.substr(pieceStart));
    }
    return pieces;
}

std::string_view trimmed(std::string_view text, CodePointTest trims) {
    size_t first = 0;
    while (first < text.size()) {
        const auto [codePoint, length] = decodeAt(text, first);
        if (codePoint < 0 || !trims(codePoint)) {
            break;
        }
        first += length;
    }
    size_t end = text.size();
    while (end > first) {
        // The start of the last code point: back over continuation bytes.
        size_t start = end - 1;
        while (start > first && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const auto [codePoint, length] = decodeAt(text, start);
        if (codePoint < 0 || start + length != end || !trims(codePoint)) {
            break;
        }
        end = start;
    }
    return text.substr(first, end - first);
}

std::vector<std::string_view> graphemes(std::string_view text) {
    std::vector<std::string_view> clusters;
    utf8proc_int32_t state = 0;
    int32_t previous = -1;
    size_t clusterStart = 0;
    size_t offset = 0;
    while (offset < text.size()) {
        const auto [codePoint, length] = decodeAt(text, offset);
        // An invalid byte stands alone, like the replacement character it
        // would be shown as.
        const bool breaks = previous < 0 || codePoint < 0 ||
                            utf8proc_grapheme_break_stateful(previous, codePoint, &state);
        if (offset > 0 && breaks) {
            clusters.push_back(text.substr(clusterStart, offset - clusterStart));
            clusterStart = offset;
        }
        if (codePoint < 0 || previous < 0) {
            state = 0;
        }
        previous = codePoint;
        offset += length;
    }
    if (text.size() > clusterStart) {
        clusters.push_back(text.substr(clusterStart));
    }
    return clusters;
}

size_t graphemeCount(std::string_view text) {
    return graphemes(text).size();
}

std::string_view graphemePrefix(std::string_view text, size_t count) {
    const std::vector<std::string_view> clusters = graphemes(text);
    if (clusters.size() <= count) {
        return text;
    }
    const std::string_view first = clusters[count];
    return text.substr(0, static_cast<size_t>(first.data() - text.data()));
}

std::string folded(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    utf8proc_uint8_t* output = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                     &output, static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD | UTF8PROC_STRIPMARK));
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(output, &std::free);
    if (length < 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(output), static_cast<size_t>(length));
}

} // namespace lumra::unicode
