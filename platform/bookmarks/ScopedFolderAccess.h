#pragma once

#include <filesystem>
#include <memory>

namespace lumra {

// Access to a folder the user chose, held for as long as the object lives.
// On Linux there is no sandbox to open: starting access checks that this
// process may read and enter the folder.
class ScopedFolderAccess {
public:
    // nullptr when the folder cannot be read.
    static std::unique_ptr<ScopedFolderAccess> start(const std::filesystem::path& folder);

    ScopedFolderAccess(const ScopedFolderAccess&) = delete;
    ScopedFolderAccess& operator=(const ScopedFolderAccess&) = delete;
    ~ScopedFolderAccess() = default;

    const std::filesystem::path& folder() const { return m_folder; }

private:
    explicit ScopedFolderAccess(std::filesystem::path folder) : m_folder(std::move(folder)) {}
    std::filesystem::path m_folder;
};

} // namespace lumra
