#pragma once

#include <filesystem>
#include <string_view>

namespace lumra {

// Whole-file replacement that a reader never sees half done.
class AtomicFile {
public:
    AtomicFile() = delete;

    // Writes `bytes` to a new, uniquely named file beside `path` (created
    // with mode 0600, never following a link), flushes it to disk and renames
    // it over `path`. Throws std::filesystem::filesystem_error on failure and
    // leaves neither the temporary file nor a partial `path` behind.
    static void write(const std::filesystem::path& path, std::string_view bytes);
};

} // namespace lumra
