#pragma once

#include "ranges/FileURL.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumra::media_url {

// `url` with "." and ".." segments and repeated slashes resolved and the
// host dropped, written one way ("file://" and the path, escaped), so that
// two standardised URLs of one file compare equal.
FileURL standardized(const FileURL& url);

// The path of the folder that holds `url`'s file, without a trailing slash.
std::string parentPath(const FileURL& url);

// Whether `text` is a UUID in its usual 8-4-4-4-12 hexadecimal form, in
// either letter case.
bool isUUID(std::string_view text);

} // namespace lumra::media_url
