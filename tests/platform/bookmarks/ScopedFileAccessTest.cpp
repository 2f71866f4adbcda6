/*
 * Tests that file access is granted only for an existing file or bundle folder that the process
 * can read. It also checks that a granted access runs its end callback exactly once when the
 * object is destroyed. Each test gets a temporary folder holding a Cut.fcpxml file and a
 * Cut.fcpxmld folder.
 */
#include "bookmarks/ScopedFileAccess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace lumra {
namespace {

namespace fs = std::filesystem;

class ScopedFileAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("file-access-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "Cut.fcpxmld");
        std::ofstream(root / "Cut.fcpxml") << "<fcpxml/>";
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

TEST_F(ScopedFileAccessTest, GrantedForAReadableFileOrBundle) {
    for (const fs::path& file : {root / "Cut.fcpxml", root / "Cut.fcpxmld"}) {
        SCOPED_TRACE(file.filename().string());
        const auto access = ScopedFileAccess::start(file);
        ASSERT_TRUE(access);
        EXPECT_EQ(access->file(), file);
    }
    EXPECT_FALSE(ScopedFileAccess::start(root / "Missing.fcpxml"));
    if (getuid() != 0) {
        chmod((root / "Cut.fcpxml").c_str(), 0);
        EXPECT_FALSE(ScopedFileAccess::start(root / "Cut.fcpxml"));
        // With mode 0400 the owner can list the folder but not enter it, and the test expects that
        // to be refused.
        chmod((root / "Cut.fcpxmld").c_str(), 0400);
        EXPECT_FALSE(ScopedFileAccess::start(root / "Cut.fcpxmld"));
        // Restores the mode so TearDown can remove the folder.
        chmod((root / "Cut.fcpxmld").c_str(), 0700);
    }
}

TEST_F(ScopedFileAccessTest, AGrantedAccessEndsOnceWithTheObject) {
    int ends = 0;
    {
        const ScopedFileAccess access(root / "Cut.fcpxml", [&ends] { ++ends; });
        EXPECT_EQ(ends, 0);
    }
    // Leaving the scope destroyed the access, which ran the callback once.
    EXPECT_EQ(ends, 1);
    // Without an end to run, nothing happens.
    { const ScopedFileAccess access(root / "Cut.fcpxml", nullptr); }
}

} // namespace
} // namespace lumra
