/*
 * Normalises slash-separated paths by text alone, with no look at the file system: the input is
 * split into components, "." and empty components are dropped, and ".." removes the last component
 * kept. lexicallyAbsolutePath first joins a relative path to the working directory.
 */
#include "service/LexicallyNormalPath.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace lumra {

std::string lexicallyNormalPath(std::string_view absolute) {
    std::string normal = "/";
    normal.reserve(absolute.size());
    bool endsFolder = false;
    // The loop starts past the leading slash that absolute paths have. Because of <=, a trailing
    // '/' yields a final empty component, which endsFolder records.
    for (size_t start = 1; start <= absolute.size();) {
        // Components are mostly short: a search call for each would cost
        // more than the look at its few bytes. A long one is searched.
        size_t slash = start;
        const size_t looked = std::min(absolute.size(), start + 16);
        while (slash < looked && absolute[slash] != '/') {
            ++slash;
        }
        // memchr runs only when 16 bytes held no slash and text remains.
        if (slash == looked && slash < absolute.size()) {
            const void* found = std::memchr(absolute.data() + slash, '/', absolute.size() - slash);
            slash = found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - absolute.data())
                                     : absolute.size();
        }
        const std::string_view component = absolute.substr(start, slash - start);
        start = slash + 1;
        endsFolder = component.empty() || component == "." || component == "..";
        if (component == "..") {
            // Back over the last component kept, and the slash before it.
            if (normal.size() > 1) {
                // For example, "/a/b/" becomes "/a/"; at the root, ".." leaves "/" as it is.
                normal.resize(normal.rfind('/', normal.size() - 2) + 1);
            }
        } else if (!endsFolder) {
            normal += component;
            normal += '/';
        }
    }
    // A trailing slash stays only when the last component was empty, "." or "..": "/a/b/.." gives
    // "/a/", while "/a/b" gives "/a/b".
    if (!endsFolder && normal.size() > 1) {
        normal.pop_back();
    }
    return normal;
}

std::optional<std::string> lexicallyAbsolutePath(std::string_view path) {
    // Empty text, or text holding a NUL byte, gives nothing.
    if (path.empty() || path.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    if (path.front() == '/') {
        return lexicallyNormalPath(path);
    }
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error) {
        return std::nullopt;
    }
    // A relative path is appended to the working directory, and lexicallyNormalPath then resolves
    // its "." and ".." components.
    std::string full = current.native();
    full += '/';
    full += path;
    return lexicallyNormalPath(full);
}

} // namespace lumra
