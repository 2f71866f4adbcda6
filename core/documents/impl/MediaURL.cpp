#include "documents/impl/MediaURL.h"

namespace lumra::media_url {

FileURL standardized(const FileURL& url) {
    // A FileURL's path is absolute and holds no NUL, so it always comes back.
    std::optional<FileURL> result = FileURL::fromPath(url.path());
    return result ? *result : url;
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
