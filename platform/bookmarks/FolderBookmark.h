#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace lumra {

// A remembered folder that the user chose: its path with the device and
// inode it had. The folder resolves while its path names a folder; it is
// stale when that folder is no longer the same one (moved and replaced), and
// the caller then refreshes the bookmark.
class FolderBookmark {
public:
    using Data = std::vector<uint8_t>;

    struct Resolution {
        std::filesystem::path folder;
        bool isStale = false;
    };

    // Throws std::system_error when `folder` is not an existing folder.
    static Data create(const std::filesystem::path& folder);
    // nullopt when the data is not a bookmark or its path names no folder.
    static std::optional<Resolution> resolve(const Data& data);
};

} // namespace lumra
