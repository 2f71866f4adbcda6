/*
 * Moves the folder to its own name plus ".away" and puts a regular file in its place; the
 * destructor deletes that file and moves the folder back.
 */
#include "FolderTakenAway.h"

#include <fstream>

namespace lumra::testing {

namespace fs = std::filesystem;

FolderTakenAway::FolderTakenAway(fs::path folder)
    : m_folder(std::move(folder)), m_aside(m_folder.string() + ".away") {
    fs::rename(m_folder, m_aside);
    std::ofstream(m_folder) << "no folder";
}

FolderTakenAway::~FolderTakenAway() {
    std::error_code ignored;
    fs::remove(m_folder, ignored);
    fs::rename(m_aside, m_folder, ignored);
}

} // namespace lumra::testing
