#pragma once

#include "reveal/Uuid.h"

#include <filesystem>

namespace lumra {

// The hand-off folder of reveals in Final Cut, "LumraFinalCutReveal", and
// the paths of one reveal inside it. It lives in a private folder of the
// user (the session's runtime folder, or "lumra-<uid>" in the temporary
// folder), and only a real folder of this user with mode 0700 is used.
class RevealFolder {
public:
    static constexpr const char* kName = "LumraFinalCutReveal";
    static constexpr const char* kRequestExtension = ".lumraviewer";
    static constexpr const char* kStatusExtension = ".status";

    // $XDG_RUNTIME_DIR when it is an absolute path, else "lumra-<uid>" in
    // the temporary folder ($TMPDIR or /tmp).
    static std::filesystem::path defaultParent();

    // The reveal folder inside `parent`.
    explicit RevealFolder(std::filesystem::path parent);

    // parent / "LumraFinalCutReveal", as given.
    std::filesystem::path location() const { return m_parent / kName; }

    // Creates the parent (when missing, with its missing ancestors) and the
    // reveal folder with mode 0700, then checks them as verified() does and
    // returns the checked path. Throws the file system's error when a folder
    // cannot be made.
    std::filesystem::path prepare() const;
    // The reveal folder with links in its parent resolved, after checking
    // that the parent is a folder of this user that no one else may write to
    // and that the reveal folder is a real folder (not a link) of this user
    // with mode 0700. Throws LumraError otherwise.
    std::filesystem::path verified() const;

    // "<folder>/<ID>.lumraviewer", with the id's canonical upper-case text.
    static std::filesystem::path requestFile(const std::filesystem::path& folder, const Uuid& id);
    // The request file's full name followed by ".status".
    static std::filesystem::path statusFile(const std::filesystem::path& requestFile);
    // "<folder>/<ID>".
    static std::filesystem::path workFolder(const std::filesystem::path& folder, const Uuid& id);

private:
    std::filesystem::path m_parent;
};

} // namespace lumra
