#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumra {

// A file path as the video lookup compares it: made absolute, symbolic links
// resolved as far as the path exists, "." and ".." removed, no trailing
// separator, canonically composed, so that a precomposed and a decomposed
// accented letter compare equal (text that is not UTF-8 is compared as it
// is). Nothing for an empty path, which names no file, nor for one with a
// longer run of combining marks than any real name holds
// (hasLongCombiningRun). Blocks on the file system.
std::optional<std::string> comparableFilePath(std::string_view path);

// Whether `candidate` names the file that `asked` names, as the video lookup
// compares them, `wanted` being comparableFilePath(asked); false when that
// is nothing. A candidate written as either of them is taken as it stands
// (a path made comparable stays as it is): only another text is resolved
// and composed again, which may be megabytes of marks. Blocks on the file
// system.
bool namesSameFile(std::string_view candidate, std::string_view asked, const std::optional<std::string>& wanted);

} // namespace lumra
