#pragma once

#include "ChildProcess.h"
#include "FakeLibraryService.h"
#include "FixtureLibrary.h"
#include "ScratchFolder.h"
#include "VirtualDisplay.h"
#include "HangBound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumra::testing {

// A deliverable's program started as a person starts it: on a display of the
// test's own, with the user's folders in a scratch folder, against the
// stand-in library service with its fixture library, which the variables of
// the library service name.
class ProgramFixture : public ::testing::Test {
protected:
    ProgramFixture();

    // The program at `executable` with these arguments; its standard error
    // goes to standardErrorFile.
    std::unique_ptr<ChildProcess> start(const std::filesystem::path& executable,
                                        std::vector<std::string> arguments = {});
    // Waits for its end; its status, or -1 after killing it at the deadline.
    int finish(ChildProcess& program, std::chrono::milliseconds timeout = kHangBound);
    std::string standardError() const;
    // Starts the program once for SIGTERM and once for SIGINT and expects
    // that each closes its window, so that it ends with status 0.
    void expectAStopSignalClosesTheWindow(const std::filesystem::path& executable);
    // Whether the program asked the service for the active workspace, which
    // the search window does once it has connected.
    bool waitForConnection(std::chrono::milliseconds timeout = kHangBound) const;

    ScratchFolder scratch;
    VirtualDisplay display;
    standin::FakeLibraryService service{
        standin::FakeLibraryService::Options{.dataDirectory = scratch / "library-data",
                                             .start = standin::FakeLibraryService::Start::WhenStarted}};
    standin::FixtureLibrary library{service};
    const std::filesystem::path standardErrorFile = scratch / "stderr.txt";
};

} // namespace lumra::testing
