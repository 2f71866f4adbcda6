#pragma once

#include <filesystem>
#include <string>

namespace lumra {

// A path as two names of one place compare equal: made absolute, symbolic
// links resolved as far as the path exists, then standardised ("." and ".."
// removed, no trailing separator). A part that cannot be resolved (no
// permission, a loop of links) leaves the absolute path standardised only.
// An empty path stays empty: it names no place, not the working folder.
std::string resolvedStandardPath(const std::filesystem::path& path);

} // namespace lumra
