// The fake service program as a person runs it for the programs: it prepares
// its fixture library, then answers library calls of the real client.
#include "ScratchFolder.h"
#include "TaskTestSupport.h"
#include "service/LumraDaemonClient.h"
#include "tasks/ManualExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifndef LUMRA_FAKE_SERVICE_PROGRAM
#error "LUMRA_FAKE_SERVICE_PROGRAM must name the fake service program"
#endif

extern char** environ;

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

// The program, started with these arguments, its standard output read
// through a pipe; stopped with SIGTERM when the object goes.
class RunningProgram {
public:
    explicit RunningProgram(std::vector<std::string> arguments) {
        int fds[2];
        if (::pipe(fds) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_output = fds[0];
        if (spawned != 0) {
            ::close(m_output);
            throw std::runtime_error("cannot start " + arguments[0]);
        }
    }
    ~RunningProgram() {
        stop();
        ::close(m_output);
    }

    // The first line that it writes, without its line feed; nothing when it
    // writes none in time or ends first.
    std::optional<std::string> firstLine(std::chrono::seconds timeout) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd entry{m_output, POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0) {
                continue;
            }
            char c = 0;
            if (::read(m_output, &c, 1) != 1) {
                return std::nullopt;
            }
            if (c == '\n') {
                return line;
            }
            line += c;
        }
        return std::nullopt;
    }

    // SIGTERM, then its exit status; -1 when it did not exit normally.
    int stop() {
        if (m_pid <= 0) {
            return m_status;
        }
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_status;
    }

private:
    pid_t m_pid = 0;
    int m_output = -1;
    int m_status = -1;
};

TEST(FakeServiceProgram, AnswersLibraryCallsFromItsFixtureLibrary) {
    ScratchFolder scratch;
    const fs::path data = scratch / "data";
    RunningProgram program({LUMRA_FAKE_SERVICE_PROGRAM, "--port", "0", "--data-dir", data.string()});
    // The first run on a machine renders the clips.
    const std::optional<std::string> line = program.firstLine(std::chrono::seconds(120));
    ASSERT_TRUE(line.has_value());
    ASSERT_EQ(line->rfind("port=", 0), 0u) << *line;
    const uint16_t port = static_cast<uint16_t>(std::stoi(line->substr(5)));

    ManualExecutor executor;
    SystemClock clock;
    TaskRuntime runtime{executor, clock};
    const LumraDaemonClient client(LumraConnection(data, port));
    const std::vector<std::string> capabilities = runToEnd(runtime, executor, client.checkConnection());
    EXPECT_NE(std::find(capabilities.begin(), capabilities.end(), "app.list_selects_lists"), capabilities.end());

    const std::vector<LumraSearchResult> hits = runToEnd(runtime, executor, client.search("harbour"));
    const auto spoken = std::find_if(hits.begin(), hits.end(), [](const LumraSearchResult& hit) {
        return hit.snippet == "Welcome back to the harbour.";
    });
    ASSERT_NE(spoken, hits.end());
    EXPECT_EQ(spoken->fileName, "Harbour interview.mov");
    const LumraVideo video = runToEnd(runtime, executor, client.video(spoken->videoId));
    EXPECT_EQ(fs::path(video.filePath), data / "library" / "Harbour interview.mov");
    EXPECT_TRUE(fs::is_regular_file(video.filePath));
    ASSERT_TRUE(video.duration.has_value());
    EXPECT_NEAR(*video.duration, 4.0, 0.05);

    EXPECT_EQ(program.stop(), 0);
}

} // namespace
} // namespace lumra::testing
