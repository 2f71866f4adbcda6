/*
 * Tests how RevealLock::acquire guards its folder. It creates the folder and its "reveal.lock"
 * file, each readable only by the owner, and lets only one holder in at a time. It refuses a lock
 * file that is a symbolic link, and lets filesystem_error through when the folder cannot be made.
 */
#include "viewer/RevealLock.h"

#include "ScratchFolder.h"
#include "reveal/RevealError.h"
#include "service/LumraError.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace lumra {
namespace {

namespace fs = std::filesystem;

TEST(RevealLockFile, OneHolderAtATime) {
    const testing::ScratchFolder scratch;
    // The folder is nested two levels below the scratch folder and does not exist yet, so the stat
    // checks below also show that acquire created it.
    const fs::path folder = scratch / "caches" / "com.lumra.FinalCut.Viewer";
    std::optional<RevealLock> first = RevealLock::acquire(folder);

    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat((folder / "reveal.lock").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    // The inode is kept so the test can later show that the second acquire reuses this same file
    // instead of making a new one.
    const ino_t inode = status.st_ino;

    try {
        RevealLock::acquire(folder);
        ADD_FAILURE() << "a second holder";
    } catch (const LumraError& error) {
        EXPECT_EQ(error.errorDescription(), "Another range is opening in Final Cut. Try again in a moment.");
    }

    // Released with the holder; the file stays and is used again.
    first.reset();
    const RevealLock again = RevealLock::acquire(folder);
    ASSERT_EQ(::lstat((folder / "reveal.lock").c_str(), &status), 0);
    EXPECT_EQ(status.st_ino, inode);
    EXPECT_EQ(fs::file_size(folder / "reveal.lock"), 0u);
}

TEST(RevealLockFile, NeverFollowsALink) {
    const testing::ScratchFolder scratch;
    std::ofstream(scratch / "elsewhere") << "keep";
    // The link is named like the lock file and points at a regular file, so acquire must refuse
    // with invalidRequest.
    fs::create_symlink(scratch / "elsewhere", scratch / "reveal.lock");
    try {
        RevealLock::acquire(scratch.path());
        ADD_FAILURE() << "locked through a link";
    } catch (const RevealError& error) {
        EXPECT_EQ(error, RevealError::invalidRequest());
    }
    std::ofstream(scratch / "file") << "x";
    // The parent "file" is a regular file, so the folder path cannot be created.
    EXPECT_THROW(RevealLock::acquire(scratch / "file" / "sub"), fs::filesystem_error);
}

} // namespace
} // namespace lumra
