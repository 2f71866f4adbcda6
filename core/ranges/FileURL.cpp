#include "ranges/FileURL.h"

#include "ranges/impl/XmlText.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace lumra {

namespace {

bool isAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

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
// ":", "@" and "/".
bool isUnescapedPathCharacter(char c) {
    if (isAsciiAlpha(c) || isAsciiDigit(c)) {
        return true;
    }
    switch (c) {
    case '-': case '.': case '_': case '~':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
    case ':': case '@': case '/':
        return true;
    default:
        return false;
    }
}

std::string escaped(std::string_view path) {
    static const char* const digits = "0123456789ABCDEF";
    std::string text;
    text.reserve(path.size() + 8);
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (isUnescapedPathCharacter(c)) {
            text += c;
        } else {
            text += '%';
            text += digits[byte >> 4];
            text += digits[byte & 0xF];
        }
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
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) {
            return std::nullopt;
        }
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

std::optional<std::string> standardized(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::filesystem::path full{std::string(path)};
    if (full.is_relative()) {
        std::error_code error;
        const std::filesystem::path current = std::filesystem::current_path(error);
        if (error) {
            return std::nullopt;
        }
        full = current / full;
    }
    return full.lexically_normal().string();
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
    const std::optional<std::string> full = standardized(path);
    if (!full) {
        return std::nullopt;
    }
    return parse("file://" + escaped(*full));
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
    const std::optional<std::string> mine = standardized(m_path);
    const std::optional<std::string> theirs = standardized(filePath);
    return mine && theirs && *mine == *theirs;
}

} // namespace lumra
