#pragma once

#include <filesystem>
#include <string>

namespace lumra {

// Replaces `file` by a file holding `text`: written beside it under a
// temporary name, flushed to disk and renamed over it, so that a crash or a
// full disk leaves either the old file or the new one, never half of one.
// Creates the folder. Throws std::system_error, leaving `file` as it was.
void replaceFileAtomically(const std::filesystem::path& file, const std::string& text);

} // namespace lumra
