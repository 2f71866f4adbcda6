#pragma once

#include <filesystem>

namespace lumra::testing {

// While it lives, nothing can be created in `folder`, by root neither (tests
// run as root, whom a read-only folder does not stop): the folder is moved
// aside and a regular file takes its name, so that a write there fails as on
// a disk that is full or gone. The folder comes back as it was.
class FolderTakenAway {
public:
    explicit FolderTakenAway(std::filesystem::path folder);
    ~FolderTakenAway();
    FolderTakenAway(const FolderTakenAway&) = delete;
    FolderTakenAway& operator=(const FolderTakenAway&) = delete;

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_aside;
};

} // namespace lumra::testing
