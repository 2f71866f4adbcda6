/*
 * Tests folder bookmarks and folder access. Each test runs in its own temporary folder, which
 * SetUp recreates with a "library" subfolder and TearDown removes. A bookmark is resolved three
 * times: while its folder is present, after another folder takes its path, and after the path is
 * gone.
 */
#include "bookmarks/FolderBookmark.h"
#include "bookmarks/ScopedFolderAccess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace lumra {
namespace {

namespace fs = std::filesystem;

class FolderBookmarkTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("bookmark-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run left behind if it ended before TearDown.
        fs::remove_all(root);
        fs::create_directories(root / "library");
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

TEST_F(FolderBookmarkTest, ResolvesFreshStaleAndGone) {
    const auto data = FolderBookmark::create(root / "library");
    auto resolved = FolderBookmark::resolve(data);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->folder, root / "library");
    EXPECT_FALSE(resolved->isStale);

    // Another folder now stands at the path.
    fs::rename(root / "library", root / "moved");
    // A different directory now stands at the same path, so resolve still finds it but marks it
    // stale.
    fs::create_directory(root / "library");
    resolved = FolderBookmark::resolve(data);
    ASSERT_TRUE(resolved);
    EXPECT_TRUE(resolved->isStale);

    fs::remove_all(root / "library");
    // A missing folder or bytes that are not bookmark data give an empty result, while create
    // throws instead.
    EXPECT_FALSE(FolderBookmark::resolve(data));
    EXPECT_FALSE(FolderBookmark::resolve({'n', 'o'}));
    EXPECT_THROW(FolderBookmark::create(root / "library"), std::system_error);
}

TEST_F(FolderBookmarkTest, AccessNeedsAReadableFolder) {
    EXPECT_TRUE(ScopedFolderAccess::start(root / "library"));
    EXPECT_FALSE(ScopedFolderAccess::start(root / "missing"));
    std::ofstream(root / "file") << "x";
    EXPECT_FALSE(ScopedFolderAccess::start(root / "file"));
    // Root can read a folder whatever its mode, so this case runs only for other users.
    if (getuid() != 0) {
        chmod((root / "library").c_str(), 0);
        EXPECT_FALSE(ScopedFolderAccess::start(root / "library"));
        // Restores the mode so TearDown can remove the folder.
        chmod((root / "library").c_str(), 0700);
    }
}

} // namespace
} // namespace lumra
