#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumra::testing {

// A program that a test starts as a process of its own, without a shell. Its
// standard output is read through a pipe; its standard error goes to a file
// when one is named. A process still running when the object goes is killed.
class ChildProcess {
public:
    struct Options {
        std::vector<std::string> arguments;  // the first is the program's path
        // Variables set (a value) or removed (nothing) in this process's
        // environment for the child.
        std::map<std::string, std::optional<std::string>> environment;
        std::filesystem::path standardError;  // empty: this process's
    };

    // Throws std::runtime_error when the program cannot be started.
    explicit ChildProcess(Options options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }

    // The next line of its standard output without the line feed; nothing
    // when none comes in time or the output ends first.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Its exit status, or 128 + the signal that ended it; nothing while it
    // still runs at the deadline.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    // Sends `signal` unless it has ended.
    void signal(int signal);
    // SIGTERM, then the status of waitForExit, or SIGKILL after 10 s (-1).
    int stop();

private:
    pid_t m_pid = 0;
    int m_output = -1;
    std::string m_pending;
    std::optional<int> m_status;
};

} // namespace lumra::testing
