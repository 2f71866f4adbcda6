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
// when one is named, else to this process's. A process still running when the
// object goes is killed.
//
// What a child writes on its way out (a sanitizer's report, an abort's
// message) is what explains a failure, and a named file is often in a folder
// that goes with the test: so once the child is seen to end with a status
// other than 0, or is killed as the object goes, what it wrote to that file
// is copied to this process's standard error, which ctest shows with the
// failure.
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
    // What it has written to the file named for its standard error so far;
    // empty when none was named.
    std::string standardError() const;

    // The next line of its standard output without the line feed; nothing
    // when none comes in time or the output ends first.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Its exit status, or 128 + the signal that ended it; nothing while it
    // still runs at the deadline.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    // Sends `signal` unless it has ended.
    void signal(int signal);
    // SIGTERM, then the status of waitForExit, or SIGKILL after the bound on a
    // hang (-1).
    int stop();

private:
    // Copies standardError() to this process's standard error under a line
    // that says how the child ended.
    void showStandardError(const std::string& howItEnded) const;

    std::string m_program;
    std::filesystem::path m_standardError;
    pid_t m_pid = 0;
    int m_output = -1;
    std::string m_pending;
    std::optional<int> m_status;
};

} // namespace lumra::testing
