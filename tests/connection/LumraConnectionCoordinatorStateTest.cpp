/*
 * Checks applicationState against a table of setups: bundles installed at the fixed place or found
 * by identifier, running processes, port and data-folder environment variables, stored bookmarks
 * and a LocateApp hook. Before each case, the scratch application folders, the bookmark, the
 * environment and the workspace are cleared; the case then runs its setup and builds a fresh
 * coordinator. Open needs a live process with the right identifier whose bundle resolves to the
 * located one. A port or data folder other than the defaults gives ExternalProfile unless an
 * authorised bookmark resolves to the default folder.
 */
#include "CoordinatorFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;
using State = LumraApplicationState;

class CoordinatorStateTest : public CoordinatorFixture {};

TEST_F(CoordinatorStateTest, ApplicationStateFollowsTheInstallationAndTheRunningProcesses) {
    const fs::path elsewhere = scratch / "Elsewhere";
    fs::create_directories(elsewhere);
    // Links used by the cases that expect a symlink to count as its target.
    const fs::path defaultLink = scratch / "DefaultLink";
    fs::create_directory_symlink(defaultDataFolder, defaultLink);
    const fs::path appLink = scratch / "AppLink.app";
    const fs::path otherCopy = scratch / "Copies" / "Lumra.app";

    struct Case {
        const char* name;
        std::function<void()> setup;
        State expected;
        // An empty LocateApp leaves the coordinator to search for the bundle itself.
        LumraConnectionCoordinator::LocateApp locateApp = {};
    };
    const std::vector<Case> cases = {
        {"nothing installed", [] {}, State::NotInstalled},
        {"installed", [&] { installApp(); }, State::Closed},
        {"another identifier at the fixed place", [&] { installApp(lumraApp, "com.example.other"); },
         State::NotInstalled},
        {"another identifier at the fixed place, found by identifier",
         [&] {
             // The fixed place holds a bundle with another identifier, yet a bundle with the right
             // identifier in the user's applications folder is still found.
             installApp(lumraApp, "com.example.other");
             installApp(userApplications / "Lumra Beta.app", bundleIdentifier);
         },
         State::Closed},
        {"running",
         [&] {
             installApp();
             workspace.addRunning(bundleIdentifier, lumraApp);
         },
         State::Open},
        {"running, found by identifier",
         [&] {
             installApp(userApplications / "Lumra Beta.app", bundleIdentifier);
             workspace.addRunning(bundleIdentifier, userApplications / "Lumra Beta.app");
         },
         State::Open},
        {"terminated but still listed",
         [&] {
             installApp();
             // A process that has terminated but is still listed counts as closed.
             workspace.addRunning(bundleIdentifier, lumraApp)->terminate();
         },
         State::Closed},
        {"running from another copy",
         [&] {
             installApp();
             // The running process belongs to a second copy rather than the located bundle, so the
             // state is Closed.
             installApp(otherCopy, bundleIdentifier);
             workspace.addRunning(bundleIdentifier, otherCopy);
         },
         State::Closed},
        {"running through a link to the bundle",
         [&] {
             installApp();
             fs::create_directory_symlink(lumraApp, appLink);
             // The running bundle path is a link to the installed bundle; it is resolved and
             // counts as Open.
             workspace.addRunning(bundleIdentifier, appLink);
         },
         State::Open},
        {"running bundle of another identifier",
         [&] {
             installApp();
             workspace.addRunning("com.example.other", lumraApp);
         },
         State::Closed},
        {"running without a known bundle",
         [&] {
             installApp();
             // A running process with no bundle path cannot be matched to the installation.
             workspace.addRunning(bundleIdentifier, std::nullopt);
         },
         State::Closed},
        {"the default port named", [&] {
             installApp();
             // Naming the default port explicitly is the same as naming none.
             environment["LUMRA_NLE_DAEMON_PORT"] = std::to_string(defaultPort);
         }, State::Closed},
        {"another port", [&] {
             installApp();
             workspace.addRunning(bundleIdentifier, lumraApp);
             // Another port gives ExternalProfile even while the application runs.
             environment["LUMRA_NLE_DAEMON_PORT"] = std::to_string(otherPort);
         }, State::ExternalProfile},
        {"an invalid port", [&] {
             installApp();
             // A port that does not parse as a decimal number gives ExternalProfile rather than
             // falling back to the default.
             environment["LUMRA_NLE_DAEMON_PORT"] = "0x1F";
         }, State::ExternalProfile},
        {"another data folder", [&] {
             installApp();
             environment["LUMRA_NLE_DATA_DIR"] = elsewhere.string();
         }, State::ExternalProfile},
        {"a link to the default data folder", [&] {
             installApp();
             environment["LUMRA_NLE_DATA_DIR"] = defaultLink.string();
         }, State::Closed},
        {"the default data folder spelled with a trailing slash and a dot", [&] {
             installApp();
             // The trailing "." and "/" are normalised away before the folder is compared.
             environment["LUMRA_NLE_DATA_DIR"] = (defaultDataFolder / "." / "").string();
         }, State::Closed},
        {"an authorised folder elsewhere", [&] {
             installApp();
             // An authorised bookmark to another folder counts like an environment folder
             // elsewhere.
             storeBookmark(elsewhere);
         }, State::ExternalProfile},
        {"an authorised link to the default data folder", [&] {
             installApp();
             storeBookmark(defaultLink);
         }, State::Closed},
        {"the default folder authorised while the environment names another", [&] {
             installApp();
             // The bookmark for the default folder outweighs the environment naming another one.
             storeBookmark(defaultDataFolder);
             environment["LUMRA_NLE_DATA_DIR"] = elsewhere.string();
         }, State::Closed},
        {"located without any test of the bundle", [] {}, State::Closed,
         [&] { return std::optional<fs::path>(scratch / "NotABundle"); }},
        {"located and running", [&] { workspace.addRunning(bundleIdentifier, scratch / "NotABundle"); }, State::Open,
         [&] { return std::optional<fs::path>(scratch / "NotABundle"); }},
        {"located nowhere, although installed", [&] { installApp(); }, State::NotInstalled,
         [] { return std::optional<fs::path>(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(applications);
        fs::remove_all(userApplications);
        fs::remove_all(scratch / "Copies");
        // The link is removed before every case because create_directory_symlink throws when the
        // path already exists.
        fs::remove(appLink);
        defaults->remove(LumraConnectionCoordinator::kBookmarkKey);
        environment.clear();
        workspace.reset();
        c.setup();
        EXPECT_EQ(makeCoordinator(c.locateApp)->applicationState(), c.expected);
    }
}

} // namespace
} // namespace lumra::testing
