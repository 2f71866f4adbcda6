/*
 * Turns a folder into bytes and back. create() records the folder's absolute path, with the device
 * and inode that stat reports, as a JSON text; resolve() parses that text, stats the stored path
 * again and compares the pair. A path that still names a folder resolves, and a different device
 * or inode marks it stale.
 */
#include "bookmarks/FolderBookmark.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace lumra {

namespace {

std::optional<struct stat> folderStatus(const std::filesystem::path& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
    return status;
}

} // namespace

FolderBookmark::Data FolderBookmark::create(const std::filesystem::path& folder) {
    // Made absolute and normalized so that the stored path does not depend on the current folder.
    const std::filesystem::path absolute = std::filesystem::absolute(folder).lexically_normal();
    const auto status = folderStatus(absolute);
    if (!status) {
        // A path that exists but is not a folder does not set errno through stat, so a zero errno
        // becomes ENOTDIR.
        throw std::system_error(errno ? errno : ENOTDIR, std::generic_category(), absolute.string());
    }
    const nlohmann::json record = {
        {"path", absolute.string()},
        {"device", static_cast<uint64_t>(status->st_dev)},
        {"inode", static_cast<uint64_t>(status->st_ino)},
        {"readOnly", true},
    };
    const std::string text = record.dump();
    return Data(text.begin(), text.end());
}

std::optional<FolderBookmark::Resolution> FolderBookmark::resolve(const Data& data) {
    // Without exceptions, malformed bytes parse to a discarded value, which is not an object and
    // so resolves to nothing.
    const nlohmann::json record = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (!record.is_object() || !record.contains("path") || !record["path"].is_string() ||
        !record.contains("device") || !record["device"].is_number_unsigned() || !record.contains("inode") ||
        !record["inode"].is_number_unsigned()) {
        return std::nullopt;
    }
    const std::filesystem::path folder = record["path"].get<std::string>();
    const auto status = folderStatus(folder);
    if (!status) {
        return std::nullopt;
    }
    // A folder deleted and made again at the same path gets another inode, so it resolves with
    // isStale set.
    const bool same = static_cast<uint64_t>(status->st_dev) == record["device"].get<uint64_t>() &&
                      static_cast<uint64_t>(status->st_ino) == record["inode"].get<uint64_t>();
    return Resolution{folder, !same};
}

} // namespace lumra
