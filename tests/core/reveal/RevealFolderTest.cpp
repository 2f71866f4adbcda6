/*
 * Tests where RevealFolder places its hand-off folder, how it builds request, status and work
 * paths from a Uuid, and that prepare refuses folders others could tamper with by throwing
 * LumraError. They also test that AtomicFile::write replaces a whole file through a rename, leaves
 * no temporary file behind, and chooses the mode from its Permissions argument. ScopedVariable and
 * the saved umask change process-wide state for one test and restore it afterwards.
 */
#include "reveal/AtomicFile.h"
#include "reveal/RevealFolder.h"

#include "ScratchFolder.h"
#include "service/LumraError.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

namespace lumra {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// lstat reports a symlink's own mode, not its target's. Masking with 07777 drops the file-type
// bits, so a directory made with 0700 compares equal to 0700u.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

std::string contentOf(const fs::path& path) {
    // A missing file makes the stream fail, so the result is an empty string rather than an
    // exception.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Sets an environment variable for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : m_name(name) {
        // The old value is saved before it is overwritten, so the destructor can restore it; a
        // null value unsets the variable.
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedVariable() {
        // A variable that did not exist before is unset again rather than left empty. Nested
        // objects are destroyed in reverse order, so each one restores what the previous one saw.
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; every test here passes a
    // string literal.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(RevealFolderPlace, IsTheRuntimeFolderOrAPrivateFolderInTemporary) {
    {
        // An absolute runtime folder is used as the parent as it stands.
        const ScopedVariable runtime("XDG_RUNTIME_DIR", "/run/user/1234");
        EXPECT_EQ(RevealFolder::defaultParent(), fs::path("/run/user/1234"));
        EXPECT_EQ(RevealFolder(RevealFolder::defaultParent()).location(),
                  fs::path("/run/user/1234/LumraFinalCutReveal"));
    }
    // A relative XDG_RUNTIME_DIR is passed over, and the parent falls back to TMPDIR plus "lumra-"
    // and the user id; for uid 501 that gives /var/tmp/lumra-501.
    const ScopedVariable relative("XDG_RUNTIME_DIR", "relative/run");
    const ScopedVariable temporary("TMPDIR", "/var/tmp");
    EXPECT_EQ(RevealFolder::defaultParent(), fs::path("/var/tmp/lumra-" + std::to_string(::getuid())));

    const Uuid id = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // The request file is named after the Uuid with a .lumraviewer suffix, the status file appends
    // .status to that, and the work folder is the bare Uuid.
    const fs::path request = RevealFolder::requestFile("/f", id);
    EXPECT_EQ(request, fs::path("/f/6F9619FF-8B86-D011-B42D-00C04FC964FF.lumraviewer"));
    EXPECT_EQ(RevealFolder::statusFile(request), fs::path("/f/6F9619FF-8B86-D011-B42D-00C04FC964FF.lumraviewer.status"));
    EXPECT_EQ(RevealFolder::workFolder("/f", id), fs::path("/f/6F9619FF-8B86-D011-B42D-00C04FC964FF"));
}

TEST(RevealFolderPlace, PreparesPrivateFoldersAndKeepsAGoodOne) {
    const ScratchFolder scratch;
    const fs::path parent = scratch / "a" / "b";
    // prepare also creates the missing ancestors "a" and "b", and the checks below require each of
    // them to be 0700.
    const fs::path folder = RevealFolder(parent).prepare();
    EXPECT_EQ(folder, parent / "LumraFinalCutReveal");
    EXPECT_EQ(modeOf(scratch / "a"), 0700u);
    EXPECT_EQ(modeOf(parent), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    std::ofstream(folder / "kept") << "x";
    // A second prepare on a folder that passes its checks returns the same path and keeps the
    // folder's contents.
    EXPECT_EQ(RevealFolder(parent).prepare(), folder);
    EXPECT_TRUE(fs::exists(folder / "kept"));
}

TEST(RevealFolderPlace, RefusesFoldersThatOthersCouldTamperWith) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& parent)> arrange;
    };
    const Case cases[] = {
        {"a reveal folder open to others",
         [](const fs::path& parent) {
             fs::create_directory(parent / "LumraFinalCutReveal");
             ::chmod((parent / "LumraFinalCutReveal").c_str(), 0755);
         }},
        {"a link in its place",
         [](const fs::path& parent) {
             fs::create_directory(parent / "elsewhere");
             ::chmod((parent / "elsewhere").c_str(), 0700);
             fs::create_directory_symlink(parent / "elsewhere", parent / "LumraFinalCutReveal");
         }},
        {"a file in its place", [](const fs::path& parent) { std::ofstream(parent / "LumraFinalCutReveal") << "x"; }},
        {"a parent that others may write to", [](const fs::path& parent) { ::chmod(parent.c_str(), 0777); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh scratch folder, so one arranged state never leaks into the next.
        const ScratchFolder scratch;
        c.arrange(scratch.path());
        try {
            RevealFolder(scratch.path()).prepare();
            ADD_FAILURE() << "prepared";
        } catch (const LumraError& error) {
            EXPECT_EQ(error.errorDescription(), "Lumra could not use a private folder to hand the range to Final Cut.");
        }
    }
    // Changing a folder's owner needs root. verified must reject a folder that is 0700 but owned
    // by another user.
    if (::getuid() == 0) {
        const ScratchFolder scratch;
        RevealFolder(scratch.path()).prepare();
        ASSERT_EQ(::chown((scratch / "LumraFinalCutReveal").c_str(), 65534, 65534), 0);
        EXPECT_THROW(RevealFolder(scratch.path()).verified(), LumraError);
    }
}

TEST(AtomicFileWrite, ReplacesWholeFilesPrivatelyAndLeavesNothingBehind) {
    const ScratchFolder scratch;
    const fs::path file = scratch / "status";
    // The default permissions give a private 0600 file.
    AtomicFile::write(file, "first");
    EXPECT_EQ(contentOf(file), "first");
    EXPECT_EQ(modeOf(file), 0600u);
    // A longer second write checks that the old content is replaced, not overwritten in place.
    AtomicFile::write(file, "second, longer");
    EXPECT_EQ(contentOf(file), "second, longer");

    // A link at the name is replaced, never written through.
    std::ofstream(scratch / "target") << "target";
    fs::create_symlink(scratch / "target", scratch / "linked");
    AtomicFile::write(scratch / "linked", "new");
    EXPECT_EQ(contentOf(scratch / "target"), "target");
    EXPECT_FALSE(fs::is_symlink(scratch / "linked"));
    EXPECT_EQ(contentOf(scratch / "linked"), "new");

    // A missing parent folder fails before anything is written.
    EXPECT_THROW(AtomicFile::write(scratch / "missing" / "file", "x"), fs::filesystem_error);
    // A folder in the way: the rename fails after the temporary file was written.
    fs::create_directory(scratch / "folder");
    std::ofstream(scratch / "folder" / "inside") << "x";
    EXPECT_THROW(AtomicFile::write(scratch / "folder", "x"), fs::filesystem_error);

    // After both failures the folder holds only these four names, so no temporary file was left
    // behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder", "linked", "status", "target"}));
}

TEST(AtomicFileWrite, UserDocumentsGetTheModeOfANewFileOrKeepTheirOwn) {
    struct Case {
        mode_t umask;
        std::optional<mode_t> existing;
        mode_t expected;
    };
    const Case cases[] = {
        {022, std::nullopt, 0644},
        {002, std::nullopt, 0664},
        {077, std::nullopt, 0600},
        {022, 0660, 0660}, // a team's file stays writable for the team
        {002, 0600, 0600}, // a private file stays private
        {077, 0644, 0644},
    };
    // umask is process-wide, so it is pinned to 022 between writes, and the caller's value is
    // restored at the end.
    const mode_t previous = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::oct << "umask " << c.umask << ", existing "
                                        << (c.existing ? *c.existing : 0));
        const ScratchFolder scratch;
        const fs::path file = scratch / "cut.fcpxml";
        if (c.existing) {
            std::ofstream(file) << "old";
            fs::permissions(file, static_cast<fs::perms>(*c.existing));
        }
        ::umask(c.umask);
        // A new user document gets 0666 masked by the umask (022 gives 0644, 077 gives 0600); an
        // existing one keeps its own mode whatever the umask.
        AtomicFile::write(file, "new", AtomicFile::Permissions::UserDocument);
        ::umask(022);
        EXPECT_EQ(contentOf(file), "new");
        EXPECT_EQ(modeOf(file), c.expected);
        // Request files stay private under any umask.
        ::umask(c.umask);
        AtomicFile::write(scratch / "request", "x");
        ::umask(022);
        // Files written with the default permissions have no group or other bits under any umask.
        EXPECT_EQ(modeOf(scratch / "request") & 077, 0u);
    }

    // A link at the name is not the file being replaced: the new file gets
    // the mode of a new file, and the link's target is left alone.
    const ScratchFolder scratch;
    std::ofstream(scratch / "target") << "target";
    fs::permissions(scratch / "target", static_cast<fs::perms>(0600));
    fs::create_symlink(scratch / "target", scratch / "linked");
    AtomicFile::write(scratch / "linked", "new", AtomicFile::Permissions::UserDocument);
    EXPECT_FALSE(fs::is_symlink(scratch / "linked"));
    // The link is replaced, not treated as the file being replaced, so the new file gets the
    // new-file mode under umask 022 (0644) rather than the target's 0600.
    EXPECT_EQ(modeOf(scratch / "linked"), 0644u);
    EXPECT_EQ(modeOf(scratch / "target"), 0600u);
    EXPECT_EQ(contentOf(scratch / "target"), "target");
    ::umask(previous);
}

} // namespace
} // namespace lumra
