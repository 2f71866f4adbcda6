#include "documents/impl/MediaURL.h"

namespace lumra::media_url {

FileURL standardized(const FileURL& url) {
    // A FileURL's path is absolute and holds no NUL, so it always comes back.
    std::optional<FileURL> result = FileURL::fromPath(url.path());
    return result ? *result : url;
}

std::string parentPath(const FileURL& url) {
    // Read in place: the last component may be megabytes long.
    std::string_view path = url.path();
    while (path.size() > 1 && path.ends_with('/')) {
        path.remove_suffix(1);
    }
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string_view::npos ? "/" : std::string(path.substr(0, slash));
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
