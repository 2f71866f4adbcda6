#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumra {

// A URL that names a local file: "file:" with an empty or "localhost"
// authority, an absolute path, and neither query nor fragment. Kept as
// written; the path is available percent-decoded.
class FileURL {
public:
    // nullopt for anything that is not such a URL: another scheme, a host,
    // a relative path, a query or fragment, a space or other character that a
    // URL may not hold (UTF-8 beyond ASCII is allowed), a broken or NUL escape.
    static std::optional<FileURL> parse(std::string_view text);
    // The URL of a file-system path, standardised: a relative path is taken
    // from the working folder, "." and ".." components and repeated slashes
    // are resolved, and it is written one way ("file://" and the escaped
    // path), so that two URLs of one file compare equal. nullopt for an empty
    // path, one holding NUL, or a relative one when the working folder is gone.
    static std::optional<FileURL> fromPath(std::string_view path);

    // The URL exactly as written.
    const std::string& text() const { return m_text; }
    // The percent-decoded file-system path, not normalised.
    const std::string& path() const { return m_path; }
    // The decoded last component of the path ("clip.mov"), trailing slashes
    // ignored; "/" for the root.
    std::string lastPathComponent() const;

    // True when both name the same file once "." and ".." components and
    // repeated slashes are resolved; a relative path is taken from the
    // working folder. An empty path names nothing.
    bool namesFile(std::string_view filePath) const;

    bool operator==(const FileURL&) const = default;

private:
    FileURL(std::string text, std::string path);

    std::string m_text;
    std::string m_path;
};

} // namespace lumra
