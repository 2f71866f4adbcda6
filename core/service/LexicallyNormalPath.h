#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumra {

// An absolute path (one that begins with "/") with "." components and
// repeated slashes dropped and each ".." taking the component before it
// away, as std::filesystem's lexical normalisation does: a trailing slash
// stays, and so does one where a last "." or ".." stood. One pass, into text
// no longer than the path: a path may hold millions of components, or one
// component of megabytes.
std::string lexicallyNormalPath(std::string_view absolute);

// `path` made absolute against the working folder, then normalised as above;
// nothing for an empty path, one that holds NUL, or a relative one while the
// working folder is unknown.
std::optional<std::string> lexicallyAbsolutePath(std::string_view path);

} // namespace lumra
