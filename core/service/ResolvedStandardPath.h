#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lumra {

// A path as two names of one place compare equal: made absolute, symbolic
// links resolved as far as the path exists, then standardised ("." and ".."
// removed, no trailing separator). A part that cannot be resolved (no
// permission, a loop of links) leaves the absolute path standardised only.
// An empty path stays empty: it names no place, not the working folder.
std::string resolvedStandardPath(const std::filesystem::path& path);

// The same, for a path given as text (a file path from the library service
// or a document), which may be megabytes long: one too long for the system
// to look up at all is standardised in one pass over its text.
std::string resolvedStandardPathText(std::string_view path);

} // namespace lumra
