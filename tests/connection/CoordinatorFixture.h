#pragma once

#include "FakeFolderChooser.h"
#include "FakeLibraryService.h"
#include "FakeWorkspace.h"
#include "HookedInstantClock.h"
#include "SkippableClock.h"
#include "ScratchFolder.h"

#include "apps/ApplicationLocator.h"
#include "connection/LumraConnectionCoordinator.h"
#include "service/LumraConnection.h"
#include "service/LumraDaemonClient.h"
#include "service/LumraError.h"
#include "settings/SettingsStore.h"
#include "tasks/ManualExecutor.h"
#include "tasks/TaskHandle.h"
#include "tasks/TaskRuntime.h"
#include "HangBound.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumra::testing {

// The coordinator tells the installed application's own profile only by the
// default port and the default data folder, so every test here uses both: a
// bundle identifier of its own process names a default data folder that the
// fixture makes and removes, and the default port is one that nothing uses
// now, outside the range the kernel gives outgoing connections, so no other
// program on the machine takes it meanwhile. The Lumra application is looked
// for only in the fixture's scratch folders, never in the machine's.
class CoordinatorFixture : public ::testing::Test {
protected:
    using Mode = LumraConnectionCoordinator::Mode;
    using Folder = LumraConnectionCoordinator::Folder;
    using Activation = LumraConnectionCoordinator::Activation;

    CoordinatorFixture();
    ~CoordinatorFixture() override;

    // The fixed place "Applications/Lumra.app" and the locator's folders lie
    // in the scratch folder.
    std::unique_ptr<LumraConnectionCoordinator> makeCoordinator(LumraConnectionCoordinator::LocateApp locateApp = {});
    std::unique_ptr<LumraConnectionCoordinator> makeCoordinator(Workspace& workspace);

    // A bundle "…/Name.app" with the identifier (by default the fixture's)
    // whose program is a copy of the fake service program when asked.
    enum class Program { None, FakeService };
    void installApp(const std::filesystem::path& bundle, const std::string& identifier, Program program = Program::None);
    void installApp(Program program = Program::None) { installApp(lumraApp, bundleIdentifier, program); }

    // A well-formed token file for `port` in `folder`, as a service left it.
    // On the default port when none is given.
    void writeToken(const std::filesystem::path& folder, std::optional<uint16_t> port = std::nullopt);
    std::unique_ptr<standin::FakeLibraryService> startService(const std::filesystem::path& folder);
    void storeBookmark(const std::filesystem::path& folder);
    std::optional<SettingsStore::Data> storedBookmark() const;
    // The folder the stored bookmark names, when it resolves.
    std::optional<std::filesystem::path> storedFolder() const;

    // Runs a task on the main thread to its end; `running` is its handle
    // meanwhile, so hooks can cancel it.
    template <class T>
    T run(Task<T> task);
    void run(Task<void> task);
    // What the task threw; nullptr when it succeeded.
    template <class T>
    std::exception_ptr failureOf(Task<T> task);

    // A connect that records its reports in `reports` and checks that each
    // comes on the main thread; `onReport` then runs.
    Task<std::shared_ptr<LumraDaemonClient>> connect(LumraConnectionCoordinator& coordinator, Mode mode,
                                                     Folder folder = Folder::Keep);

    // Processes whose program lies in the scratch folder, by process id.
    std::vector<pid_t> launchedProcesses() const;

    const std::string bundleIdentifier;
    const std::filesystem::path defaultDataFolder;
    // The application's default port, and another port of no profile; both
    // unused.
    const uint16_t defaultPort;
    const uint16_t otherPort;
    ScratchFolder scratch;
    const std::filesystem::path applications = scratch / "Applications";
    const std::filesystem::path userApplications = scratch / "UserApplications";
    const std::filesystem::path lumraApp = applications / "Lumra.app";

    std::unique_ptr<SettingsStore> defaults = SettingsStore::inMemory();
    FakeWorkspace workspace;
    FakeFolderChooser chooser;
    ApplicationLocator locator{{applications, userApplications}};
    LumraConnection::Environment environment;

    ManualExecutor executor;
    HookedInstantClock clock;
    TaskRuntime runtime{executor, clock};
    // The service's time-outs, held: no test here is about them, and a busy
    // machine that answers a health check late must fail none.
    const std::shared_ptr<SkippableClock> serviceClock =
        std::make_shared<SkippableClock>(SkippableClock::Flow::Held);
    TaskHandle running;

    std::vector<LumraConnectionProgress> reports;
    std::function<void(LumraConnectionProgress)> onReport;
    bool reportsOnMainThread = true;

private:
    void killLaunchedProcesses();
    std::vector<std::filesystem::path> m_createdHomeFolders;
};

// The LumraError in `failure`; fails the test for anything else.
LumraError lumraErrorOf(const std::exception_ptr& failure);
bool isCancellation(const std::exception_ptr& failure);

template <class T>
T CoordinatorFixture::run(Task<T> task) {
    std::optional<T> result;
    std::exception_ptr error;
    auto body = [&]() -> Task<void> {
        try {
            result.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
    };
    running = runtime.spawn(body());
    const TaskHandle handle = running;
    if (!executor.runUntil([&] { return handle.isFinished(); }, kHangBound)) {
        handle.cancel();
        executor.runUntil([&] { return handle.isFinished(); }, kHangBound);
        throw std::runtime_error("task did not finish in time");
    }
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*result);
}

inline void CoordinatorFixture::run(Task<void> task) {
    auto wrapped = [&]() -> Task<bool> {
        co_await std::move(task);
        co_return true;
    };
    run<bool>(wrapped());
}

template <class T>
std::exception_ptr CoordinatorFixture::failureOf(Task<T> task) {
    try {
        run(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

} // namespace lumra::testing
