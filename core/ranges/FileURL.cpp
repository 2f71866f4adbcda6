#include "ranges/FileURL.h"

#include "ranges/impl/XmlText.h"
#include "service/LexicallyNormalPath.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace lumra {

namespace {

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Characters that may stand unescaped in a URL path: unreserved, sub-delims,
// ":", "@" and "/". Looked up in a table: a path may be megabytes long.
constexpr std::array<bool, 256> kUnescapedPathCharacters = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[static_cast<size_t>(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
    for (const char c : std::string_view("-._~!$&'()*+,;=:@/")) {
        table[static_cast<unsigned char>(c)] = true;
    }
    return table;
}();

bool isUnescapedPathCharacter(char c) {
    return kUnescapedPathCharacters[static_cast<unsigned char>(c)];
}

// Whether all eight bytes from `at` are 0x80 or above: UTF-8 beyond ASCII,
// which a URL path holds as it is and the URL of a path escapes, passed over
// a word at a time.
bool isNonAsciiWord(const char* at) {
    constexpr uint64_t kHighBits = 0x8080808080808080;
    uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return (word & kHighBits) == kHighBits;
}

// What the URL of a path writes for each byte: the byte itself, or "%" and
// two hexadecimal digits.
struct Escape {
    std::array<char, 3> text{};
    uint8_t length = 1;
};

constexpr std::array<Escape, 256> kEscapes = [] {
    std::array<Escape, 256> escapes{};
    constexpr std::string_view digits = "0123456789ABCDEF";
    for (size_t byte = 0; byte < escapes.size(); ++byte) {
        if (kUnescapedPathCharacters[byte]) {
            escapes[byte] = Escape{.text = {static_cast<char>(byte), 0, 0}, .length = 1};
        } else {
            escapes[byte] = Escape{.text = {'%', digits[byte >> 4], digits[byte & 0xF]}, .length = 3};
        }
    }
    return escapes;
}();

// "file://" and `path` escaped: sized once and written a chunk at a time,
// each byte's three bytes written whatever it keeps of them, for a path may
// be megabytes beyond ASCII, and a test for each byte would cost more.
std::string escapedFileURL(std::string_view path) {
    const std::string_view scheme = "file://";
    size_t escapes = 0;
    for (size_t offset = 0; offset < path.size();) {
        if (path.size() - offset >= 8 && isNonAsciiWord(path.data() + offset)) {
            escapes += 8;
            offset += 8;
            continue;
        }
        escapes += isUnescapedPathCharacter(path[offset]) ? 0 : 1;
        ++offset;
    }
    std::string text;
    text.reserve(scheme.size() + path.size() + 2 * escapes);
    text += scheme;
    constexpr size_t kChunk = 256;
    std::array<char, 3 * kChunk> chunk;
    for (size_t start = 0; start < path.size(); start += kChunk) {
        const size_t end = std::min(path.size(), start + kChunk);
        size_t written = 0;
        for (size_t offset = start; offset < end; ++offset) {
            const Escape& escape = kEscapes[static_cast<unsigned char>(path[offset])];
            std::memcpy(chunk.data() + written, escape.text.data(), escape.text.size());
            written += escape.length;
        }
        text.append(chunk.data(), written);
    }
    return text;
}

// The value of each byte as a hexadecimal digit; -1 for any other byte.
constexpr std::array<int8_t, 256> kHexValues = [] {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (int digit = 0; digit < 16; ++digit) {
        values[static_cast<size_t>("0123456789abcdef"[digit])] = static_cast<int8_t>(digit);
        values[static_cast<size_t>("0123456789ABCDEF"[digit])] = static_cast<int8_t>(digit);
    }
    return values;
}();

// The first byte at or after `from` that is a "%" or another ASCII character
// that a URL path may not hold as it is; the size of `text` when there is
// none. Bytes beyond ASCII are passed over a word at a time.
size_t endOfPlainPath(std::string_view text, size_t from) {
    size_t offset = from;
    while (offset < text.size()) {
        if (text.size() - offset >= 8 && isNonAsciiWord(text.data() + offset)) {
            offset += 8;
            continue;
        }
        const char c = text[offset];
        if (static_cast<unsigned char>(c) < 0x80 && !isUnescapedPathCharacter(c)) {
            return offset;
        }
        ++offset;
    }
    return offset;
}

// The path part of a URL, from its first "/", percent-decoded in one pass.
// nullopt when it holds an ASCII character that a URL path may not (UTF-8
// beyond ASCII is allowed), or a broken or NUL escape.
std::optional<std::string> decodedPath(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t start = 0; start < text.size();) {
        const size_t end = endOfPlainPath(text, start);
        decoded.append(text, start, end - start);
        start = end;
        if (start < text.size() && text[start] != '%') {
            return std::nullopt;
        }
        for (; start < text.size() && text[start] == '%'; start += 3) {
            if (start + 2 >= text.size()) {
                return std::nullopt;
            }
            const int high = kHexValues[static_cast<unsigned char>(text[start + 1])];
            const int low = kHexValues[static_cast<unsigned char>(text[start + 2])];
            if (high < 0 || low < 0 || (high == 0 && low == 0)) {
                return std::nullopt;
            }
            decoded += static_cast<char>(high * 16 + low);
        }
    }
    return decoded;
}

} // namespace

FileURL::FileURL(std::string text, std::string path) : m_text(std::move(text)), m_path(std::move(path)) {}

std::optional<FileURL> FileURL::parse(std::string_view text) {
    if (firstNonXmlCharacter(text)) {
        return std::nullopt;
    }
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || !equalsIgnoringAsciiCase(text.substr(0, colon), "file")) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(colon + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const size_t pathStart = rest.find('/');
        const std::string_view authority = rest.substr(0, pathStart);
        if (!authority.empty() && !equalsIgnoringAsciiCase(authority, "localhost")) {
            return std::nullopt;
        }
        if (pathStart == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(pathStart);
    }
    if (!rest.starts_with('/')) {
        return std::nullopt;
    }
    std::optional<std::string> path = decodedPath(rest);
    if (!path) {
        return std::nullopt;
    }
    return FileURL(std::string(text), std::move(*path));
}

std::optional<FileURL> FileURL::fromPath(std::string_view path) {
    std::optional<std::string> full = lexicallyAbsolutePath(path);
    if (!full) {
        return std::nullopt;
    }
    // Every byte the escaping keeps is one a URL path may hold, and the path
    // holds no NUL: parse() would read the text back as this very path.
    std::string text = escapedFileURL(*full);
    return FileURL(std::move(text), std::move(*full));
}

std::string FileURL::lastPathComponent() const {
    std::string_view path = m_path;
    while (path.size() > 1 && path.ends_with('/')) {
        path.remove_suffix(1);
    }
    if (path == "/") {
        return "/";
    }
    return std::string(path.substr(path.rfind('/') + 1));
}

bool FileURL::namesFile(std::string_view filePath) const {
    // At once when both write the same absolute path, which, holding no NUL
    // as a URL's path never does, standardizes the same way on both sides.
    if (filePath.starts_with('/') && filePath == m_path) {
        return true;
    }
    const std::optional<std::string> mine = lexicallyAbsolutePath(m_path);
    const std::optional<std::string> theirs = lexicallyAbsolutePath(filePath);
    return mine && theirs && *mine == *theirs;
}

} // namespace lumra
