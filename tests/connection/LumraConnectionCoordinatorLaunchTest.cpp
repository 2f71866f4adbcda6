#include "CoordinatorFixture.h"

#include "apps/SystemWorkspace.h"
#include "service/LumraConnectionProgress.h"
#include "HangBound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;
using Progress = LumraConnectionProgress;

// The NUL-separated strings of /proc/<pid>/<name>. A spawn returns once the
// child has begun its new program, a moment before the kernel has set out
// its arguments and environment, which read empty until then: so this
// waits a while for them.
std::vector<std::string> procStrings(pid_t pid, const char* name) {
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    std::string text;
    do {
        std::ifstream file("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (text.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    } while (text.empty() && std::chrono::steady_clock::now() < deadline);
    std::vector<std::string> strings;
    std::istringstream stream(text);
    for (std::string item; std::getline(stream, item, '\0');) {
        strings.push_back(item);
    }
    return strings;
}

template <class T>
bool contains(const std::vector<T>& items, const T& wanted) {
    return std::find(items.begin(), items.end(), wanted) != items.end();
}

// The machine's workspace, whose opening completes only once the launched
// service has left a new token, as an application's launch completes once it
// has finished launching; so the coordinator's waits are never needed for a
// slow start of the process.
class FinishedLaunchWorkspace : public Workspace {
public:
    explicit FinishedLaunchWorkspace(fs::path tokenFile) : m_tokenFile(std::move(tokenFile)) {}

    std::vector<std::shared_ptr<RunningApplication>> runningApplications() override {
        return m_system.runningApplications();
    }

    void open(const fs::path& bundlePath, const OpenConfiguration& configuration,
              OpenCompletion completion) override {
        const std::string before = tokenText();
        std::vector<pid_t> running;
        for (const auto& application : m_system.runningApplications()) {
            running.push_back(application->processIdentifier());
        }
        m_system.open(bundlePath, configuration,
                      [&](std::shared_ptr<RunningApplication> application, std::exception_ptr error) {
                          // Only a service told its port leaves the token watched here.
                          const bool started = application && !contains(running, application->processIdentifier()) &&
                                               configuration.environment.contains("LUMRA_DAEMON_PORT");
                          const auto deadline = std::chrono::steady_clock::now() + kHangBound;
                          while (started && !application->isTerminated() && tokenText() == before &&
                                 std::chrono::steady_clock::now() < deadline) {
                              std::this_thread::sleep_for(std::chrono::milliseconds(5));
                          }
                          completion(std::move(application), error);
                      });
    }

private:
    std::string tokenText() const {
        std::ifstream file(m_tokenFile);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    SystemWorkspace m_system;
    fs::path m_tokenFile;
};

// The test application's program is the fake service program; it is really
// started, found through /proc and stopped at the end of each test.
class CoordinatorLaunchTest : public CoordinatorFixture {
protected:
    CoordinatorLaunchTest() { installApp(Program::FakeService); }

    FinishedLaunchWorkspace system{LumraConnection(defaultDataFolder, defaultPort).tokenFile()};
};

TEST_F(CoordinatorLaunchTest, ConnectStartsTheClosedApplicationAndWaitsForIt) {
    writeToken(defaultDataFolder); // left by an earlier run; nothing listens
    const auto coordinator = makeCoordinator(system);
    EXPECT_EQ(coordinator->applicationState(), LumraApplicationState::Closed);

    const auto client = run(connect(*coordinator, Mode::Interactive));
    EXPECT_EQ(reports, (std::vector<Progress>{Progress::Checking, Progress::Opening, Progress::Waiting}));
    EXPECT_NO_THROW(run(client->checkConnection()));
    const auto launched = launchedProcesses();
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_TRUE(contains(procStrings(launched[0], "environ"), "LUMRA_DAEMON_PORT=" + std::to_string(defaultPort)));
    EXPECT_EQ(coordinator->applicationState(), LumraApplicationState::Open);

    // Open already: neither way of opening starts a second process.
    run(coordinator->openLumra(Activation::Background));
    run(coordinator->openLumra(Activation::Activate));
    EXPECT_EQ(launchedProcesses(), launched);

    reports.clear();
    run(connect(*makeCoordinator(system), Mode::Silent));
    EXPECT_EQ(reports, std::vector<Progress>{Progress::Checking});
}

TEST_F(CoordinatorLaunchTest, FirstConnectStartsTheApplicationBeforeThePanel) {
    size_t runningAtPanel = 0;
    chooser.answer = [&](const FolderChooser::Request& request) {
        runningAtPanel = launchedProcesses().size();
        return request.startFolder;
    };
    const auto coordinator = makeCoordinator(system);
    const auto client = run(connect(*coordinator, Mode::Interactive));
    EXPECT_EQ(reports, (std::vector<Progress>{Progress::Opening, Progress::Authorizing, Progress::Checking}));
    EXPECT_EQ(runningAtPanel, 1u);
    EXPECT_EQ(coordinator->authorizedFolder(), defaultDataFolder);
    EXPECT_EQ(storedFolder(), defaultDataFolder);
}

TEST_F(CoordinatorLaunchTest, OpenSourceStartsTheApplicationWithTheFile) {
    const fs::path media = scratch / "clip one.mov";
    std::ofstream(media) << "media";
    const auto coordinator = makeCoordinator(system);
    run(coordinator->openSourceInLumra(media));
    const auto launched = launchedProcesses();
    ASSERT_EQ(launched.size(), 1u);
    const auto arguments = procStrings(launched[0], "cmdline");
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(fs::path(arguments[0]), lumraApp / "Contents" / "MacOS" / "Lumra");
    EXPECT_EQ(arguments[1], media.string());

    // Running now: the next file starts no second process beside it.
    EXPECT_TRUE(lumraErrorOf(failureOf(coordinator->openSourceInLumra(scratch / "clip two.mov")))
                    .isMessage("Lumra is open and cannot be handed the original from here. Open it in Lumra."));
    EXPECT_EQ(launchedProcesses(), launched);
}

} // namespace
} // namespace lumra::testing
