#include "ProgramFixture.h"

#include "HangBound.h"

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

namespace lumra::testing {

namespace fs = std::filesystem;

ProgramFixture::ProgramFixture() {
    // The library is populated before the service starts, so its data is in place before the
    // service answers anything.
    library.populate();
    service.start();
}

std::unique_ptr<ChildProcess> ProgramFixture::start(const fs::path& executable, std::vector<std::string> arguments) {
    // The executable's path goes first, as the program's own name in its argument list.
    arguments.insert(arguments.begin(), executable.string());
    auto environment = display.programEnvironment(scratch.path());
    environment["LUMRA_NLE_DAEMON_PORT"] = std::to_string(service.port());
    environment["LUMRA_NLE_DATA_DIR"] = service.dataDirectory().string();
    return std::make_unique<ChildProcess>(ChildProcess::Options{
        .arguments = std::move(arguments),
        .environment = std::move(environment),
        .standardError = standardErrorFile,
    });
}

int ProgramFixture::finish(ChildProcess& program, std::chrono::milliseconds timeout) {
    if (const std::optional<int> status = program.waitForExit(timeout)) {
        return *status;
    }
    ADD_FAILURE() << "the program did not end in time";
    // A program that overruns is killed so that the test cannot hang; its status is then reported
    // as -1.
    program.signal(SIGKILL);
    program.waitForExit(kHangBound);
    return -1;
}

void ProgramFixture::expectAStopSignalClosesTheWindow(const fs::path& executable) {
    for (const int stop : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(stop);
        const std::unique_ptr<ChildProcess> program = start(executable);
        // The stop signal is sent only once a window of that process is visible.
        ASSERT_TRUE(display.waitForWindow(program->pid(), kHangBound)) << standardError();
        program->signal(stop);
        EXPECT_EQ(finish(*program), 0) << standardError();
    }
}

std::string ProgramFixture::standardError() const {
    std::ifstream stream(standardErrorFile);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

bool ProgramFixture::waitForConnection(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<std::string> methods = service.calledMethods();
        // The service's record of calls is polled every 50 ms until the deadline.
        if (std::find(methods.begin(), methods.end(), "app.get_active_workspace") != methods.end()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace lumra::testing
