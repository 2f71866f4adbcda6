/*
 * Tests how a coordinator made from the settings store treats a stored folder bookmark. A usable
 * one becomes the authorised folder and the data folder of each connect, and a stale one is
 * rewritten. One that leads nowhere, holds garbage bytes or names a folder without access is
 * ignored, and its entry is left untouched. Each test starts with the application installed in the
 * scratch folder and the folder "Authorised" created.
 */
#include "CoordinatorFixture.h"

#include "bookmarks/FolderBookmark.h"
#include "service/LumraConnectionProgress.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;
using Progress = LumraConnectionProgress;

class CoordinatorBookmarkTest : public CoordinatorFixture {
protected:
    CoordinatorBookmarkTest() {
        installApp();
        fs::create_directories(folder);
    }
    const fs::path folder = scratch / "Authorised";
};

TEST_F(CoordinatorBookmarkTest, StoredFolderIsUsedForEveryConnection) {
    storeBookmark(folder);
    const auto stored = storedBookmark();
    const auto service = startService(folder);
    const auto coordinator = makeCoordinator();
    EXPECT_EQ(coordinator->authorizedFolder(), folder);
    // Making the coordinator from a fresh bookmark does not rewrite it.
    EXPECT_EQ(storedBookmark(), stored);

    const auto client = run(connect(*coordinator, Mode::Silent));
    EXPECT_EQ(client->connection().dataDirectory(), folder);
    // The single Checking report shows that neither the panel nor a launch took place.
    EXPECT_EQ(reports, std::vector<Progress>{Progress::Checking});
}

// A bookmark that no longer leads to a folder is ignored without an error;
// its entry stays, and connections use the default data folder.
TEST_F(CoordinatorBookmarkTest, UnusableBookmarkIsIgnoredAndKept) {
    struct Case {
        const char* name;
        SettingsStore::Data data;
    };
    const fs::path gone = scratch / "Gone";
    fs::create_directories(gone);
    const SettingsStore::Data goneData = FolderBookmark::create(gone);
    // The bookmark is made while the folder exists and the folder is then removed, so the data is
    // well-formed but leads nowhere.
    fs::remove(gone);
    const std::string garbage = "not a bookmark";
    const Case cases[] = {
        {"folder deleted", goneData},
        {"not a bookmark", SettingsStore::Data(garbage.begin(), garbage.end())},
    };
    const auto service = startService(defaultDataFolder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its data straight under the coordinator's key rather than through
        // storeBookmark, so that malformed bytes can be stored.
        defaults->setData(LumraConnectionCoordinator::kBookmarkKey, c.data);
        const auto coordinator = makeCoordinator();
        EXPECT_FALSE(coordinator->authorizedFolder());
        EXPECT_EQ(storedBookmark(), c.data);
        EXPECT_EQ(run(connect(*coordinator, Mode::Silent))->connection().dataDirectory(), defaultDataFolder);
        EXPECT_EQ(coordinator->applicationState(), LumraApplicationState::Closed);
    }
}

// The folder was replaced by another one at the same path: the bookmark is
// stale, still used, and refreshed so that it names the new folder.
TEST_F(CoordinatorBookmarkTest, StaleBookmarkIsRefreshed) {
    storeBookmark(folder);
    const auto staleData = storedBookmark();
    const fs::path replacement = scratch / "Replacement";
    fs::create_directories(replacement);
    // Moving the original away and renaming the replacement into its place keeps the path but
    // changes the folder behind it, which makes the saved bookmark resolve as stale.
    fs::rename(folder, scratch / "Moved");
    fs::rename(replacement, folder);
    ASSERT_TRUE(FolderBookmark::resolve(*staleData)->isStale);

    const auto coordinator = makeCoordinator();
    EXPECT_EQ(coordinator->authorizedFolder(), folder);
    const auto refreshed = storedBookmark();
    ASSERT_TRUE(refreshed);
    EXPECT_NE(refreshed, staleData);
    const auto resolved = FolderBookmark::resolve(*refreshed);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->folder, folder);
    EXPECT_FALSE(resolved->isStale);
}

TEST_F(CoordinatorBookmarkTest, FolderWithoutAccessIsNotUsed) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind the superuser";
    }
    storeBookmark(folder);
    const auto stored = storedBookmark();
    fs::permissions(folder, fs::perms::none);
    const auto coordinator = makeCoordinator();
    EXPECT_FALSE(coordinator->authorizedFolder());
    EXPECT_EQ(storedBookmark(), stored);
    // Access is given back so that the folder can be listed again by whatever later removes the
    // scratch contents.
    fs::permissions(folder, fs::perms::owner_all);
}

} // namespace
} // namespace lumra::testing
