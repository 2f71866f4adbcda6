#pragma once

#include <filesystem>
#include <string_view>

namespace lumra {

// Whole-file replacement that a reader never sees half done.
class AtomicFile {
public:
    enum class Permissions {
        // Mode 0600 on every write: files that only this account reads.
        OwnerOnly,
        // A new file gets what any new file of the user gets (0666 less the
        // umask, or the folder's default access list); a regular file that is
        // replaced keeps its own mode.
        UserDocument,
    };

    AtomicFile() = delete;

    // Writes `bytes` to a new, uniquely named file beside `path` (created
    // exclusively, never following a link), flushes it to disk and renames
    // it over `path`. Throws std::filesystem::filesystem_error on failure and
    // leaves neither the temporary file nor a partial `path` behind.
    static void write(const std::filesystem::path& path, std::string_view bytes,
                      Permissions permissions = Permissions::OwnerOnly);
};

} // namespace lumra
