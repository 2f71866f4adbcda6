#pragma once

#include <filesystem>

namespace lumra {

// Shows `file` selected in the desktop's file manager: through the file
// manager's own service on the session bus when one answers, else by
// opening the file's folder with the desktop's opener. Never fails; whether
// the file still exists is not tested.
void revealInFileManager(const std::filesystem::path& file);

} // namespace lumra
