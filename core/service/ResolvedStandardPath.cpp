#include "service/ResolvedStandardPath.h"

#include "service/LexicallyNormalPath.h"

#include <climits>
#include <system_error>

namespace lumra {

namespace {

void dropTrailingSeparators(std::string& text) {
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
}

} // namespace

std::string resolvedStandardPath(const std::filesystem::path& path) {
    if (path.empty()) {
        return {};
    }
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) {
        absolute = path;
    }
    std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
    if (error) {
        resolved = absolute;
    }
    std::string text = resolved.lexically_normal().string();
    dropTrailingSeparators(text);
    return text;
}

std::string resolvedStandardPathText(std::string_view path) {
    if (path.empty()) {
        return {};
    }
    // From PATH_MAX bytes on, every lookup of the whole path fails, so that
    // it can be standardised only; split into std::filesystem components,
    // megabytes would cost far more than one pass over them. A path holding
    // NUL is looked up only as far as the NUL, and takes the long way, as
    // does a relative one while the working folder is unknown.
    if (path.size() >= PATH_MAX) {
        if (std::optional<std::string> text = lexicallyAbsolutePath(path)) {
            dropTrailingSeparators(*text);
            return std::move(*text);
        }
    }
    return resolvedStandardPath(std::filesystem::path(path));
}

} // namespace lumra
