#include "ranges/FileURL.h"

#include "ranges/impl/XmlText.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

namespace lumra {

namespace {

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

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

std::string escaped(std::string_view path) {
    static const char* const digits = "0123456789ABCDEF";
    std::string text;
    text.reserve(path.size() + 8);
    for (size_t start = 0; start < path.size();) {
        size_t end = start;
        while (end < path.size() && isUnescapedPathCharacter(path[end])) {
            ++end;
        }
        text.append(path, start, end - start);
        if (end < path.size()) {
            const auto byte = static_cast<unsigned char>(path[end]);
            text += '%';
            text += digits[byte >> 4];
            text += digits[byte & 0xF];
            ++end;
        }
        start = end;
    }
    return text;
}

int hexValue(char c) {
    if (isAsciiDigit(c)) {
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

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t start = 0; start < text.size();) {
        const size_t escape = std::min(text.find('%', start), text.size());
        decoded.append(text, start, escape - start);
        if (escape == text.size()) {
            break;
        }
        if (escape + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hexValue(text[escape + 1]);
        const int low = hexValue(text[escape + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) {
            return std::nullopt;
        }
        decoded += static_cast<char>(high * 16 + low);
        start = escape + 3;
    }
    return decoded;
}

// An absolute path with "." components and repeated slashes dropped and each
// ".." taking the component before it away, as lexical normalisation does:
// a trailing slash stays, and so does one where a last "." or ".." stood.
// One pass, into text no longer than the path: a path may hold millions of
// components.
std::string lexicallyNormal(std::string_view absolute) {
    std::string normal = "/";
    normal.reserve(absolute.size());
    bool endsFolder = false;
    for (size_t start = 1; start <= absolute.size();) {
        // Components are mostly short: a search call for each would cost
        // more than the look at its few bytes.
        size_t slash = start;
        while (slash < absolute.size() && absolute[slash] != '/') {
            ++slash;
        }
        const std::string_view component = absolute.substr(start, slash - start);
        start = slash + 1;
        endsFolder = component.empty() || component == "." || component == "..";
        if (component == "..") {
            // Back over the last component kept, and the slash before it.
            if (normal.size() > 1) {
                normal.resize(normal.rfind('/', normal.size() - 2) + 1);
            }
        } else if (!endsFolder) {
            normal += component;
            normal += '/';
        }
    }
    if (!endsFolder && normal.size() > 1) {
        normal.pop_back();
    }
    return normal;
}

std::optional<std::string> standardized(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    if (path.front() == '/') {
        return lexicallyNormal(path);
    }
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error) {
        return std::nullopt;
    }
    std::string full = current.string();
    full += '/';
    full += path;
    return lexicallyNormal(full);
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
    for (const char c : rest) {
        const bool isAscii = static_cast<unsigned char>(c) < 0x80;
        // The "%" of an escape is checked when it is decoded.
        if (isAscii && c != '%' && !isUnescapedPathCharacter(c)) {
            return std::nullopt;
        }
    }
    std::optional<std::string> path = percentDecoded(rest);
    if (!path) {
        return std::nullopt;
    }
    return FileURL(std::string(text), std::move(*path));
}

std::optional<FileURL> FileURL::fromPath(std::string_view path) {
    std::optional<std::string> full = standardized(path);
    if (!full) {
        return std::nullopt;
    }
    // Every byte the escaping keeps is one a URL path may hold, and the path
    // holds no NUL: parse() would read the text back as this very path.
    std::string text = "file://" + escaped(*full);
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
    const std::optional<std::string> mine = standardized(m_path);
    const std::optional<std::string> theirs = standardized(filePath);
    return mine && theirs && *mine == *theirs;
}

} // namespace lumra
