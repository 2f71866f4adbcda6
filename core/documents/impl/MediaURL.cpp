#include "documents/impl/MediaURL.h"

#include <filesystem>
#include <system_error>

namespace lumra::media_url {

namespace {

bool isUnescaped(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=': case ':': case '@': case '/':
        return true;
    default:
        return false;
    }
}

std::string escaped(const std::string& path) {
    static const char* const digits = "0123456789ABCDEF";
    std::string text;
    text.reserve(path.size() + 8);
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (isUnescaped(byte)) {
            text += c;
        } else {
            text += '%';
            text += digits[byte >> 4];
            text += digits[byte & 0xF];
        }
    }
    return text;
}

std::optional<FileURL> fromNormalPath(const std::string& path) {
    return FileURL::parse("file://" + escaped(path));
}

} // namespace

FileURL standardized(const FileURL& url) {
    // A FileURL's path is absolute and holds no NUL, so it always comes back.
    const std::string path = std::filesystem::path(url.path()).lexically_normal().string();
    std::optional<FileURL> result = fromNormalPath(path);
    return result ? *result : url;
}

std::optional<FileURL> fromPath(std::string_view path) {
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
    return fromNormalPath(full.lexically_normal().string());
}

std::string parentPath(const FileURL& url) {
    const std::string last = url.lastPathComponent();
    if (last == "/") {
        return "/";
    }
    // Only slashes follow the last component, so its last occurrence is it.
    const std::string& path = url.path();
    const size_t slash = path.rfind("/" + last);
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

bool isUUID(std::string_view text) {
    if (text.size() != 36) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

} // namespace lumra::media_url
