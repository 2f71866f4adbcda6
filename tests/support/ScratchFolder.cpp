/*
 * Makes a uniquely named temporary folder with mkdtemp. On destruction it removes the folder and
 * everything in it, after first giving the owner full rights on each folder inside.
 */
#include "ScratchFolder.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace lumra::testing {

ScratchFolder::ScratchFolder() {
    const std::string pattern = (std::filesystem::temp_directory_path() / "lumra-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, null-terminated copy of the
    // pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("cannot make a scratch folder");
    }
    // The canonical form resolves any symbolic link or relative part in the temporary folder's
    // path.
    m_path = std::filesystem::canonical(buffer.data());
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // Make every folder writable again first, so that tests may leave
    // read-only folders behind.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    // Every error is swallowed here, because a destructor must not throw.
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace lumra::testing
