/*
 * Tests what the connection coordinator does once its first health check against the token's port
 * fails: keep polling a service that is still starting, launch a closed application and wait for
 * it, or let the failure stand. Each test sets up a fake library service (or none), a fake clock
 * whose onSleep hook lets it change the service between polls, and a fake workspace that records
 * open calls. It then checks the progress reports, the number of health requests, the sleeps taken
 * and the kind of error.
 */
#include "CoordinatorFixture.h"
#include "HangUpListener.h"

#include "service/LumraConnectionProgress.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;
using Progress = LumraConnectionProgress;
using Kind = LumraError::Kind;

// The token is readable, so every connect here goes straight to its check;
// what follows a failed check is the subject.
class CoordinatorRecoveryTest : public CoordinatorFixture {
protected:
    // Runs before each test body, so every makeCoordinator call in a test finds the application
    // installed and a token present.
    CoordinatorRecoveryTest() {
        installApp();
        writeToken(defaultDataFolder);
    }
    // Fails any test whose progress reports were not all delivered on the main thread, so every
    // case below also checks where reports arrive.
    ~CoordinatorRecoveryTest() override { EXPECT_TRUE(reportsOnMainThread); }
};

TEST_F(CoordinatorRecoveryTest, WaitsWhileTheServiceStartsEvenWhenSilent) {
    const auto service = startService(defaultDataFolder);
    service->setHealthReady(false);
    // The hook gets the running count of sleeps. Health turns ready during the second sleep: first
    // check fails, wait check fails, sleep 1, check fails, sleep 2, check succeeds. That gives 4
    // requests, 2 sleeps and 2 × 0.5 = 1.0 s.
    clock.onSleep = [&](size_t sleep) {
        if (sleep == 2) {
            service->setHealthReady(true);
        }
    };
    const auto coordinator = makeCoordinator();
    const auto client = run(connect(*coordinator, Mode::Silent));
    EXPECT_EQ(reports, (std::vector<Progress>{Progress::Checking, Progress::Waiting}));
    // The first check, then three within the wait, 0.5 s apart.
    EXPECT_EQ(service->requestCount("/v1/health"), 4u);
    EXPECT_EQ(clock.sleeps(), 2u);
    EXPECT_DOUBLE_EQ(clock.slept(), 1.0);
    EXPECT_NO_THROW(run(client->checkConnection()));
    EXPECT_TRUE(workspace.openCalls().empty());
}

TEST_F(CoordinatorRecoveryTest, WaitGivesUpAfterTwentyChecks) {
    const auto service = startService(defaultDataFolder);
    service->setHealthReady(false);
    const auto coordinator = makeCoordinator();
    EXPECT_EQ(lumraErrorOf(failureOf(connect(*coordinator, Mode::Silent))).kind(), Kind::ServiceStarting);
    EXPECT_EQ(reports, (std::vector<Progress>{Progress::Checking, Progress::Waiting}));
    EXPECT_EQ(service->requestCount("/v1/health"), 21u);
    EXPECT_EQ(clock.sleeps(), 19u);
    EXPECT_DOUBLE_EQ(clock.slept(), 9.5);
}

TEST_F(CoordinatorRecoveryTest, WaitEndsAtAFailureThatNoWaitMends) {
    const auto service = startService(defaultDataFolder);
    service->setHealthReady(false);
    // After the first sleep the service reports protocol version "5", which gives
    // IncompatibleService; the wait stops there instead of polling on.
    clock.onSleep = [&](size_t) { service->setProtocolVersion("5"); };
    const auto coordinator = makeCoordinator();
    EXPECT_EQ(lumraErrorOf(failureOf(connect(*coordinator, Mode::Silent))).kind(), Kind::IncompatibleService);
    EXPECT_EQ(clock.sleeps(), 1u);
}

TEST_F(CoordinatorRecoveryTest, CancellingDuringTheWaitEndsIt) {
    const auto service = startService(defaultDataFolder);
    service->setHealthReady(false);
    // Cancelling the fixture's running token during the third sleep makes connect fail as a
    // cancellation. At most the first check and three wait checks can have reached the service.
    clock.onSleep = [&](size_t sleep) {
        if (sleep == 3) {
            running.cancel();
        }
    };
    const auto coordinator = makeCoordinator();
    EXPECT_TRUE(isCancellation(failureOf(connect(*coordinator, Mode::Silent))));
    EXPECT_LE(service->requestCount("/v1/health"), 4u);
}

// An interactive connect waits for an open application; nothing is launched.
TEST_F(CoordinatorRecoveryTest, WaitsForTheOpenApplication) {
    // The application is listed as running but nothing answers until the service starts during the
    // first sleep, so an interactive connect waits one sleep and never calls open.
    workspace.addRunning(bundleIdentifier, lumraApp);
    std::unique_ptr<standin::FakeLibraryService> service;
    clock.onSleep = [&](size_t sleep) {
        if (sleep == 1) {
            service = startService(defaultDataFolder);
        }
    };
    const auto coordinator = makeCoordinator();
    const auto client = run(connect(*coordinator, Mode::Interactive));
    EXPECT_EQ(reports, (std::vector<Progress>{Progress::Checking, Progress::Waiting}));
    EXPECT_TRUE(workspace.openCalls().empty());
    EXPECT_EQ(clock.sleeps(), 1u);
}

TEST_F(CoordinatorRecoveryTest, LaunchesTheClosedApplicationInTheForeground) {
    std::unique_ptr<standin::FakeLibraryService> launched;
    // Starting the service when the workspace is asked to open stands in for the launched
    // application bringing it up.
    workspace.onOpen = [&](const FakeWorkspace::OpenCall&) { launched = startService(defaultDataFolder); };
    const auto coordinator = makeCoordinator();
    const auto client = run(connect(*coordinator, Mode::Interactive));
    EXPECT_EQ(reports, (std::vector<Progress>{Progress::Checking, Progress::Opening, Progress::Waiting}));
    const auto opens = workspace.openCalls();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].bundlePath, lumraApp);
    EXPECT_EQ(opens[0].configuration.activation, OpenConfiguration::Activation::Activate);
    // The only environment handed to the launch is the port the coordinator checked.
    EXPECT_EQ(opens[0].configuration.environment,
              (std::map<std::string, std::string>{{"LUMRA_DAEMON_PORT", std::to_string(defaultPort)}}));
    EXPECT_NO_THROW(run(client->checkConnection()));
}

// The launched application stays running even when the connect then fails.
TEST_F(CoordinatorRecoveryTest, LaunchedApplicationThatNeverAnswersEndsTheWait) {
    // Nothing ever answers after the launch. The wait runs its full 19 sleeps, but the error is
    // ServiceUnavailable, and the coordinator still reports the application as Open.
    const auto coordinator = makeCoordinator();
    EXPECT_EQ(lumraErrorOf(failureOf(connect(*coordinator, Mode::Interactive))).kind(), Kind::ServiceUnavailable);
    EXPECT_EQ(reports, (std::vector<Progress>{Progress::Checking, Progress::Opening, Progress::Waiting}));
    EXPECT_EQ(clock.sleeps(), 19u);
    EXPECT_EQ(coordinator->applicationState(), LumraApplicationState::Open);
}

TEST_F(CoordinatorRecoveryTest, ApplicationThatCannotOpen) {
    // A throwing open ends the connect with a message, and no Waiting report follows Opening.
    workspace.onOpen = [](const FakeWorkspace::OpenCall&) { throw std::runtime_error("no such program"); };
    const auto coordinator = makeCoordinator();
    const LumraError error = lumraErrorOf(failureOf(connect(*coordinator, Mode::Interactive)));
    EXPECT_TRUE(error.isMessage("Lumra could not open. Open it from Applications, then reconnect.")) << error.what();
    EXPECT_EQ(reports, (std::vector<Progress>{Progress::Checking, Progress::Opening}));
}

// Without a service on the port, the check's failure stands whenever no
// recovery applies.
TEST_F(CoordinatorRecoveryTest, UnavailableServiceWithoutRecovery) {
    enum class Setup { Closed, NotInstalled, AnotherPort, AnotherFolder };
    struct Case {
        const char* name;
        Mode mode;
        Setup setup;
        bool portTaken;
    };
    const Case cases[] = {
        {"silent, closed", Mode::Silent, Setup::Closed, false},
        {"closed, port taken", Mode::Interactive, Setup::Closed, true},
        {"not installed", Mode::Interactive, Setup::NotInstalled, false},
        {"another port", Mode::Interactive, Setup::AnotherPort, false},
        {"another folder", Mode::Interactive, Setup::AnotherFolder, false},
    };
    // A token is left in the other folder and one naming otherPort in the default folder, so the
    // AnotherPort and AnotherFolder setups each have a token to read.
    const fs::path elsewhere = scratch / "Elsewhere";
    writeToken(elsewhere);
    writeToken(defaultDataFolder, otherPort);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        // Each case starts from an empty environment and a reinstalled bundle, since the
        // NotInstalled case removes it.
        environment.clear();
        installApp();
        if (c.setup == Setup::NotInstalled) {
            fs::remove_all(lumraApp);
        } else if (c.setup == Setup::AnotherPort) {
            environment["LUMRA_NLE_DAEMON_PORT"] = std::to_string(otherPort);
        } else if (c.setup == Setup::AnotherFolder) {
            environment["LUMRA_NLE_DATA_DIR"] = elsewhere.string();
        }
        std::optional<HangUpListener> listener;
        if (c.portTaken) {
            // Something holds the default port but hangs up instead of answering; even so the
            // coordinator does not launch or wait.
            listener.emplace(defaultPort);
        }
        const auto coordinator = makeCoordinator();
        EXPECT_EQ(lumraErrorOf(failureOf(connect(*coordinator, c.mode))).kind(), Kind::ServiceUnavailable);
        EXPECT_EQ(reports, std::vector<Progress>{Progress::Checking});
        // No sleep at all: each failure stands at the first check.
        EXPECT_EQ(clock.sleeps(), 0u);
    }
    EXPECT_TRUE(workspace.openCalls().empty());
}

TEST_F(CoordinatorRecoveryTest, FailureThatNoRetryMendsEndsTheConnect) {
    const auto service = startService(defaultDataFolder);
    // Each fault maps to the error kind the connect must end with: a 401 gives
    // CredentialsRejected, a 500 gives a plain Message.
    const std::vector<std::pair<standin::FakeLibraryService::Fault, Kind>> faults = {
        {standin::FakeLibraryService::Fault::Status401, Kind::CredentialsRejected},
        {standin::FakeLibraryService::Fault::Status500, Kind::Message},
    };
    for (const auto& [fault, kind] : faults) {
        SCOPED_TRACE(static_cast<int>(kind));
        reports.clear();
        service->setFault(fault);
        const auto coordinator = makeCoordinator();
        EXPECT_EQ(lumraErrorOf(failureOf(connect(*coordinator, Mode::Interactive))).kind(), kind);
        EXPECT_EQ(reports, std::vector<Progress>{Progress::Checking});
    }
    service->setFault(standin::FakeLibraryService::Fault::None);
    // A healthy service that reports another data folder gives DifferentProfile.
    service->setAppDataDir((scratch / "Elsewhere").string());
    const auto coordinator = makeCoordinator();
    EXPECT_EQ(lumraErrorOf(failureOf(connect(*coordinator, Mode::Interactive))).kind(), Kind::DifferentProfile);
    // None of the failures above led to a launch or a wait.
    EXPECT_TRUE(workspace.openCalls().empty());
    EXPECT_EQ(clock.sleeps(), 0u);
}

} // namespace
} // namespace lumra::testing
