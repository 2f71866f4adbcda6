/*
 * Drives the coordinator's connect through each path it can take, and checks the result together
 * with the ordered progress reports, the chooser's requests, the workspace's open calls and the
 * stored bookmark. Each test sets the scene with the fixture's helpers (an installed bundle, a
 * running fake service, a token file, a bookmark), makes a coordinator and runs connect to its
 * end. Chooser answers and report hooks change the world or cancel the running task midway.
 */
#include "CoordinatorFixture.h"

#include "service/LumraConnectionProgress.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;
using Progress = LumraConnectionProgress;
using Kind = LumraError::Kind;

// The panel's exact texts, checked in the first-connect test.
const std::string kTitle = "Connect to Lumra";
const std::string kMessage =
    "The Lumra folder is already open. Click Allow Connection once; future connections are automatic.";
const std::string kPrompt = "Allow Connection";

class CoordinatorConnectTest : public CoordinatorFixture {
protected:
    // Checked in the destructor, so every test of this fixture is held to it, including those that
    // return early on an ASSERT.
    ~CoordinatorConnectTest() override { EXPECT_TRUE(reportsOnMainThread); }

    // A folder of another profile, served on the default port.
    const fs::path otherProfile = scratch / "OtherProfile";
};

TEST_F(CoordinatorConnectTest, ReadableTokenOnlyChecks) {
    installApp();
    const auto service = startService(defaultDataFolder);
    // A readable token for the default port in the default folder means the installed profile is
    // already served, so in both modes the connect only checks.
    for (const Mode mode : {Mode::Silent, Mode::Interactive}) {
        SCOPED_TRACE(mode == Mode::Silent ? "silent" : "interactive");
        reports.clear();
        // A fresh coordinator for each mode, so the second pass reuses no state from the first.
        const auto coordinator = makeCoordinator();
        const auto client = run(connect(*coordinator, mode));
        EXPECT_EQ(reports, std::vector<Progress>{Progress::Checking});
        EXPECT_EQ(client->connection().dataDirectory(), defaultDataFolder);
        EXPECT_EQ(client->connection().port(), defaultPort);
        EXPECT_NO_THROW(run(client->checkConnection()));
        EXPECT_FALSE(coordinator->authorizedFolder());
    }
    EXPECT_TRUE(chooser.requests.empty());
    EXPECT_TRUE(workspace.openCalls().empty());
    EXPECT_FALSE(storedBookmark());
}

TEST_F(CoordinatorConnectTest, InvalidTokenFailsBeforeAnyStep) {
    installApp();
    // The token goes at the very path LumraConnection gives for the default folder and port, so
    // the coordinator finds a file it cannot parse rather than none.
    const fs::path token = LumraConnection(defaultDataFolder, defaultPort).tokenFile();
    fs::create_directories(token.parent_path());
    std::ofstream(token) << "not a token\n";
    const auto coordinator = makeCoordinator();
    EXPECT_EQ(lumraErrorOf(failureOf(connect(*coordinator, Mode::Interactive))).kind(), Kind::InvalidAuthentication);
    // No progress is reported and no panel is shown, so an unparsable token is never recovered by
    // asking.
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(chooser.requests.empty());
}

// A silent connect never shows the panel and never launches anything when
// it would need a folder; without the application installed, not even an
// interactive one does, unless the user asked to choose the folder.
TEST_F(CoordinatorConnectTest, NeededFolderFailsWithoutAskingWhenSilentOrNotInstalled) {
    struct Case {
        const char* name;
        Mode mode;
        bool installed;
        bool tokenReadable;
        Folder folder;
        Kind expected;
    };
    // Without the app and with Folder::Keep, the failure is ServiceUnavailable in both modes;
    // silent mode refuses with AuthorizationRequired when installed, and in both Folder::Choose
    // cases even with a readable token.
    const Case cases[] = {
        {"silent, no token, installed", Mode::Silent, true, false, Folder::Keep, Kind::AuthorizationRequired},
        {"silent, no token, not installed", Mode::Silent, false, false, Folder::Keep, Kind::ServiceUnavailable},
        {"silent, choose, not installed", Mode::Silent, false, false, Folder::Choose, Kind::AuthorizationRequired},
        {"silent, choose, readable token", Mode::Silent, true, true, Folder::Choose, Kind::AuthorizationRequired},
        {"interactive, no token, not installed", Mode::Interactive, false, false, Folder::Keep,
         Kind::ServiceUnavailable},
    };
    // The chooser would answer if asked, so an empty request list at the end proves the panel
    // never showed.
    chooser.answer = [this](const FolderChooser::Request&) { return defaultDataFolder; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the fixture, so each one starts from no bundle and no token folder.
        fs::remove_all(lumraApp);
        fs::remove_all(defaultDataFolder / "daemon");
        if (c.installed) {
            installApp();
        }
        if (c.tokenReadable) {
            writeToken(defaultDataFolder);
        }
        reports.clear();
        const auto coordinator = makeCoordinator();
        EXPECT_EQ(lumraErrorOf(failureOf(connect(*coordinator, c.mode, c.folder))).kind(), c.expected);
        EXPECT_TRUE(reports.empty());
    }
    EXPECT_TRUE(chooser.requests.empty());
    EXPECT_TRUE(workspace.openCalls().empty());
    EXPECT_FALSE(storedBookmark());
}

// The first connect: no token, no folder, the application closed and its
// port free. It starts hidden before the panel is shown, and the folder the
// user allows is remembered once its check has passed.
TEST_F(CoordinatorConnectTest, FirstConnectLaunchesHiddenThenAsksForTheFolder) {
    installApp();
    std::unique_ptr<standin::FakeLibraryService> launched;
    // The fake workspace starts the service only when the coordinator opens the bundle, standing
    // in for the application coming up on the default port.
    workspace.onOpen = [&](const FakeWorkspace::OpenCall&) { launched = startService(defaultDataFolder); };
    size_t opensBeforePanel = 0;
    // Records how many opens happened before the panel, and answers with the folder it started at,
    // here the default data folder.
    chooser.answer = [&](const FolderChooser::Request& request) {
        opensBeforePanel = workspace.openCalls().size();
        return request.startFolder;
    };
    const auto coordinator = makeCoordinator();
    const auto client = run(connect(*coordinator, Mode::Interactive));

    // The launch comes before the panel, and the chosen folder is checked last.
    EXPECT_EQ(reports, (std::vector<Progress>{Progress::Opening, Progress::Authorizing, Progress::Checking}));
    EXPECT_EQ(opensBeforePanel, 1u);
    const auto opens = workspace.openCalls();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].bundlePath, lumraApp);
    // Hidden and reusing an existing instance, with no documents and only the port in its
    // environment.
    EXPECT_EQ(opens[0].configuration.activation, OpenConfiguration::Activation::Background);
    EXPECT_EQ(opens[0].configuration.instance, OpenConfiguration::Instance::Existing);
    EXPECT_TRUE(opens[0].configuration.documents.empty());
    EXPECT_EQ(opens[0].configuration.environment,
              (std::map<std::string, std::string>{{"LUMRA_DAEMON_PORT", std::to_string(defaultPort)}}));

    ASSERT_EQ(chooser.requests.size(), 1u);
    EXPECT_EQ(chooser.requests[0].title, kTitle);
    EXPECT_EQ(chooser.requests[0].message, kMessage);
    EXPECT_EQ(chooser.requests[0].prompt, kPrompt);
    EXPECT_EQ(chooser.requests[0].startFolder, defaultDataFolder);

    EXPECT_EQ(client->connection().dataDirectory(), defaultDataFolder);
    // Both the authorised folder and the stored bookmark name the folder once its check has
    // passed.
    EXPECT_EQ(coordinator->authorizedFolder(), defaultDataFolder);
    EXPECT_EQ(storedFolder(), defaultDataFolder);
}

// Something answers on the port although the application is closed: nothing
// is launched. The user picks that service's folder, which is adopted, and a
// later coordinator connects there without asking.
TEST_F(CoordinatorConnectTest, PortTakenAsksWithoutLaunchingAndAdoptsTheChosenFolder) {
    installApp();
    // Another profile's folder, served on the default port, so the port answers while the bundle
    // is never opened.
    const auto service = startService(otherProfile);
    chooser.answer = [&](const FolderChooser::Request&) { return otherProfile; };
    {
        const auto coordinator = makeCoordinator();
        const auto client = run(connect(*coordinator, Mode::Interactive));
        // No Opening report: with the port taken, the panel comes straight away.
        EXPECT_EQ(reports, (std::vector<Progress>{Progress::Authorizing, Progress::Checking}));
        EXPECT_TRUE(workspace.openCalls().empty());
        EXPECT_EQ(client->connection().dataDirectory(), otherProfile);
        EXPECT_EQ(coordinator->authorizedFolder(), otherProfile);
        EXPECT_EQ(storedFolder(), otherProfile);
        // A connected service whose folder is not the default one makes the state ExternalProfile.
        EXPECT_EQ(coordinator->applicationState(), LumraApplicationState::ExternalProfile);

        // The same coordinator reads the token in the adopted folder.
        reports.clear();
        EXPECT_EQ(run(connect(*coordinator, Mode::Silent))->connection().dataDirectory(), otherProfile);
        EXPECT_EQ(reports, std::vector<Progress>{Progress::Checking});
    }
    reports.clear();
    // A new coordinator finds the adopted folder through the stored bookmark alone; the chooser
    // count stays at one.
    const auto later = makeCoordinator();
    EXPECT_EQ(later->authorizedFolder(), otherProfile);
    const auto client = run(connect(*later, Mode::Silent));
    EXPECT_EQ(reports, std::vector<Progress>{Progress::Checking});
    EXPECT_EQ(client->connection().dataDirectory(), otherProfile);
    EXPECT_EQ(chooser.requests.size(), 1u);
}

// Choosing another folder starts the panel at the authorised one; adopting
// the new folder replaces the stored bookmark and the authorised folder.
TEST_F(CoordinatorConnectTest, ChoosingAnotherFolderReplacesTheAuthorisedOne) {
    installApp();
    const fs::path previous = scratch / "Previous";
    fs::create_directories(previous);
    writeToken(previous);
    storeBookmark(previous);
    const auto service = startService(otherProfile);
    chooser.answer = [&](const FolderChooser::Request&) { return otherProfile; };
    const auto coordinator = makeCoordinator();
    ASSERT_EQ(coordinator->authorizedFolder(), previous);

    // The previous folder holds a token, yet Folder::Choose shows the panel anyway.
    const auto client = run(connect(*coordinator, Mode::Interactive, Folder::Choose));
    EXPECT_EQ(reports, (std::vector<Progress>{Progress::Authorizing, Progress::Checking}));
    ASSERT_EQ(chooser.requests.size(), 1u);
    // The panel starts at the authorised folder, not the default one.
    EXPECT_EQ(chooser.requests[0].startFolder, previous);
    EXPECT_EQ(client->connection().dataDirectory(), otherProfile);
    EXPECT_EQ(coordinator->authorizedFolder(), otherProfile);
    EXPECT_EQ(storedFolder(), otherProfile);
}

// Whatever ends a connect before its check has passed, the folder that was
// authorised and the stored bookmark stay as they were.
TEST_F(CoordinatorConnectTest, AFolderIsAdoptedOnlyAfterItsCheckPasses) {
    installApp();
    const fs::path previous = scratch / "Previous";
    fs::create_directories(previous);
    storeBookmark(previous);
    const auto previousData = storedBookmark();
    const auto service = startService(otherProfile);
    const fs::path withoutToken = scratch / "WithoutToken";
    fs::create_directories(withoutToken);
    // A folder holding the service's token that the service does not serve.
    const fs::path copiedToken = scratch / "CopiedToken";
    fs::create_directories(copiedToken / "daemon");
    fs::copy_file(service->tokenFile(), copiedToken / "daemon" / service->tokenFile().filename());
    const fs::path file = scratch / "file.txt";
    std::ofstream(file) << "not a folder";

    // chosen is the chooser's answer (nullopt closes the panel), the two flags cancel the running
    // task from the chooser or at the Checking report, and reports is the progress expected up to
    // the failure.
    struct Case {
        const char* name;
        std::optional<fs::path> chosen;
        bool cancelWhilePanelIsUp;
        bool cancelAsCheckBegins;
        std::optional<Kind> expected; // nullopt: cancellation
        std::vector<Progress> reports;
    };
    // A closed panel, a cancellation at the panel, a file and a missing path stop at Authorizing;
    // a folder without a token and a copied token reach Checking.
    const std::vector<Case> cases = {
        {"panel closed", std::nullopt, false, false, std::nullopt, {Progress::Authorizing}},
        {"cancelled while the panel is up", otherProfile, true, false, std::nullopt, {Progress::Authorizing}},
        {"cancelled as the check begins", otherProfile, false, true, std::nullopt,
         {Progress::Authorizing, Progress::Checking}},
        {"a file", file, false, false, Kind::AuthorizationRequired, {Progress::Authorizing}},
        {"a missing folder", scratch / "Missing", false, false, Kind::AuthorizationRequired, {Progress::Authorizing}},
        {"a folder without a token", withoutToken, false, false, Kind::AuthorizationRequired,
         {Progress::Authorizing, Progress::Checking}},
        {"another profile's folder", copiedToken, false, false, Kind::DifferentProfile,
         {Progress::Authorizing, Progress::Checking}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        chooser.answer = [&](const FolderChooser::Request&) {
            if (c.cancelWhilePanelIsUp) {
                // running is the handle that run() stored for this connect, so cancelling here
                // reaches the task that awaits the panel.
                running.cancel();
            }
            return c.chosen;
        };
        onReport = [&](Progress progress) {
            if (c.cancelAsCheckBegins && progress == Progress::Checking) {
                running.cancel();
            }
        };
        const auto coordinator = makeCoordinator();
        const std::exception_ptr failure = failureOf(connect(*coordinator, Mode::Interactive, Folder::Choose));
        if (c.expected) {
            EXPECT_EQ(lumraErrorOf(failure).kind(), *c.expected);
        } else {
            EXPECT_TRUE(isCancellation(failure));
        }
        EXPECT_EQ(reports, c.reports);
        EXPECT_EQ(coordinator->authorizedFolder(), previous);
        EXPECT_EQ(storedBookmark(), previousData);
    }
    EXPECT_TRUE(workspace.openCalls().empty());
}

TEST_F(CoordinatorConnectTest, FolderWithoutReadAccessIsRefused) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind the superuser";
    }
    installApp();
    const fs::path locked = scratch / "Locked";
    fs::create_directories(locked);
    // The folder exists but cannot be read, and is refused like a missing one.
    fs::permissions(locked, fs::perms::none);
    chooser.answer = [&](const FolderChooser::Request&) { return locked; };
    const auto coordinator = makeCoordinator();
    EXPECT_EQ(lumraErrorOf(failureOf(connect(*coordinator, Mode::Interactive, Folder::Choose))).kind(),
              Kind::AuthorizationRequired);
    EXPECT_FALSE(storedBookmark());
    fs::permissions(locked, fs::perms::owner_all);
}

// With a folder authorised, an unreadable token needs no panel: the check
// runs and its failure goes through the recovery of a failed check.
TEST_F(CoordinatorConnectTest, UnreadableTokenInTheAuthorisedFolderIsChecked) {
    installApp();
    const fs::path authorised = scratch / "Authorised";
    fs::create_directories(authorised);
    storeBookmark(authorised);
    const auto coordinator = makeCoordinator();
    // The authorised folder holds no token; the check runs instead of the panel and fails as
    // AuthorizationRequired.
    EXPECT_EQ(lumraErrorOf(failureOf(connect(*coordinator, Mode::Interactive))).kind(), Kind::AuthorizationRequired);
    EXPECT_EQ(reports, std::vector<Progress>{Progress::Checking});
    EXPECT_TRUE(chooser.requests.empty());
    EXPECT_TRUE(workspace.openCalls().empty()); // another profile: nothing to launch
}

// An authorised link to the default data folder is the installed profile, so
// the closed application is launched in the foreground and waited for.
TEST_F(CoordinatorConnectTest, AuthorisedLinkToTheDefaultFolderIsTheInstalledProfile) {
    installApp();
    const fs::path link = scratch / "DefaultLink";
    // The bookmark names a symbolic link, so the default data folder is recognised only through
    // what the link resolves to.
    fs::create_directory_symlink(defaultDataFolder, link);
    storeBookmark(link);
    std::unique_ptr<standin::FakeLibraryService> launched;
    workspace.onOpen = [&](const FakeWorkspace::OpenCall&) { launched = startService(defaultDataFolder); };
    const auto coordinator = makeCoordinator();
    EXPECT_EQ(coordinator->applicationState(), LumraApplicationState::Closed);

    const auto client = run(connect(*coordinator, Mode::Interactive));
    // The check fails first with the application closed, then it is opened and waited for; the
    // client keeps the link path.
    EXPECT_EQ(reports, (std::vector<Progress>{Progress::Checking, Progress::Opening, Progress::Waiting}));
    EXPECT_EQ(client->connection().dataDirectory(), link);
    ASSERT_EQ(workspace.openCalls().size(), 1u);
    // Activate here, unlike the Background launch before the first panel.
    EXPECT_EQ(workspace.openCalls()[0].configuration.activation, OpenConfiguration::Activation::Activate);
    EXPECT_TRUE(chooser.requests.empty());
}

// Another profile: the panel may show, but nothing is ever launched.
TEST_F(CoordinatorConnectTest, AnotherProfileNeverLaunches) {
    installApp();
    const fs::path elsewhere = scratch / "Elsewhere";
    fs::create_directories(elsewhere);
    // Either variable alone moves the connection off the installed profile: one names another
    // port, the other another data folder.
    const std::vector<LumraConnection::Environment> environments = {
        {{"LUMRA_NLE_DAEMON_PORT", std::to_string(otherPort)}},
        {{"LUMRA_NLE_DATA_DIR", elsewhere.string()}},
    };
    for (const auto& variables : environments) {
        SCOPED_TRACE(variables.begin()->first);
        environment = variables;
        reports.clear();
        const auto coordinator = makeCoordinator();
        EXPECT_EQ(coordinator->applicationState(), LumraApplicationState::ExternalProfile);
        // No answer is set on the chooser in this test; the connect ends as a cancellation after
        // the Authorizing report.
        EXPECT_TRUE(isCancellation(failureOf(connect(*coordinator, Mode::Interactive))));
        EXPECT_EQ(reports, std::vector<Progress>{Progress::Authorizing});
    }
    EXPECT_TRUE(workspace.openCalls().empty());
}

} // namespace
} // namespace lumra::testing
