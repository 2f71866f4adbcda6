/*
 * Prepares and checks the private hand-off folder for reveals. defaultParent picks where it lives.
 * prepare() creates the missing folders with mode 0700 and then runs verified(), which resolves
 * the parent and checks the ownership and modes of both the parent and the reveal folder. Every
 * failed check raises the same user-facing LumraError. The path helpers derive the request, status
 * and work paths of one reveal from its id's text.
 */
#include "reveal/RevealFolder.h"

#include "reveal/RevealText.h"
#include "service/LumraError.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace lumra {

namespace {

[[noreturn]] void unsafe() {
    // One sentence for every failed check, so the message never shows a path.
    throw LumraError::message(revealText("Lumra could not use a private folder to hand the range to Final Cut."));
}

// Makes `folder` and its missing ancestors with mode 0700. The mode is set
// again after mkdir, which the process's umask may have narrowed.
void makeFolders(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    // Collects the missing folders, nearest first, until an existing entry is found; lstat treats
    // a link as existing. The root test stops the walk, because the parent of "/" is "/".
    for (std::filesystem::path current = folder; !current.empty(); current = current.parent_path()) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) == 0) {
            break;
        }
        missing.push_back(current);
        if (current == current.parent_path()) {
            break;
        }
    }
    // Creates the folders from the outermost inward, so each parent exists before its child.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0) {
            if (errno == EEXIST) {
                continue; // made meanwhile; the checks decide whether it is usable
            }
            // Any other mkdir failure is raised with its errno, before the folder checks run.
            throw std::filesystem::filesystem_error("cannot create the folder", *it,
                                                    std::error_code(errno, std::generic_category()));
        }
        ::chmod(it->c_str(), 0700);
    }
}

} // namespace

std::filesystem::path RevealFolder::defaultParent() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative runtime path is ignored and the temporary folder is used instead.
    if (runtime != nullptr && std::filesystem::path(runtime).is_absolute()) {
        return runtime;
    }
    std::error_code error;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error) {
        // When no temporary folder can be found, "/tmp" is used.
        temporary = "/tmp";
    }
    // For uid 1000 with "/tmp" this is "/tmp/lumra-1000", one folder per user.
    return temporary / ("lumra-" + std::to_string(::getuid()));
}

RevealFolder::RevealFolder(std::filesystem::path parent) : m_parent(std::move(parent)) {}

std::filesystem::path RevealFolder::prepare() const {
    makeFolders(location());
    return verified();
}

std::filesystem::path RevealFolder::verified() const {
    std::error_code error;
    // Resolves links in the parent and fails if it does not exist, so the checks below look at the
    // real folder.
    const std::filesystem::path parent = std::filesystem::canonical(m_parent, error);
    if (error) {
        unsafe();
    }
    struct stat parentStatus {};
    if (::stat(parent.c_str(), &parentStatus) != 0 || !S_ISDIR(parentStatus.st_mode) ||
        parentStatus.st_uid != ::getuid() || (parentStatus.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        unsafe();
    }
    const std::filesystem::path folder = parent / kName;
    struct stat status {};
    // lstat does not follow links, so a link to a folder is refused.
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid() ||
        (status.st_mode & 07777) != 0700) {
        unsafe();
    }
    return folder;
}

std::filesystem::path RevealFolder::requestFile(const std::filesystem::path& folder, const Uuid& id) {
    return folder / (id.text() + kRequestExtension);
}

std::filesystem::path RevealFolder::statusFile(const std::filesystem::path& requestFile) {
    std::filesystem::path status = requestFile;
    // Appends to the full name rather than replacing the extension: "ID.lumraviewer" becomes
    // "ID.lumraviewer.status".
    status += kStatusExtension;
    return status;
}

std::filesystem::path RevealFolder::workFolder(const std::filesystem::path& folder, const Uuid& id) {
    return folder / id.text();
}

} // namespace lumra
