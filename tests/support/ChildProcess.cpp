/*
 * Starts a program with posix_spawn and connects its standard output to a pipe whose read end this
 * object keeps. readLine collects reads in m_pending and returns whole lines. waitForExit polls
 * waitpid and records the result in m_status. signal, stop and the destructor check m_status so
 * that a child already reaped is neither signalled nor waited on again.
 */
#include "ChildProcess.h"

#include "HangBound.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace lumra::testing {

namespace {

// Copies this process's environment, skipping names listed in `changes` and keeping only the first
// entry for a repeated name, then appends each change that has a value. With PATH=a inherited and
// changes {PATH: "b", HOME: nothing}, the result holds PATH=b and no HOME.
std::vector<std::string> childEnvironment(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> entries;
    std::set<std::string> seen;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        if (!changes.contains(name) && seen.insert(name).second) {
            entries.push_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            entries.push_back(name + "=" + *value);
        }
    }
    return entries;
}

// The pointers point into `strings`, so they stay valid only while those strings live unchanged;
// the closing null is what posix_spawn expects at the end of both lists.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

// The member initializers run before the emptiness check, which is why they guard front()
// themselves.
ChildProcess::ChildProcess(Options options)
    : m_program(options.arguments.empty() ? std::string() : options.arguments.front()),
      m_standardError(options.standardError) {
    if (options.arguments.empty()) {
        throw std::runtime_error("no program to start");
    }
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the copy dup2 makes as its standard output
    // does not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (!options.standardError.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.standardError.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    std::vector<std::string> environment = childEnvironment(options.environment);
    std::vector<char*> argv = pointersTo(options.arguments);
    std::vector<char*> envp = pointersTo(environment);
    // posix_spawn does not search PATH, so the first argument has to be a path to the program.
    const int spawned = posix_spawn(&m_pid, argv.front(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    m_output = fds[0];
    // posix_spawn returns its error number instead of setting errno.
    if (spawned != 0) {
        ::close(m_output);
        m_pid = 0;
        throw std::runtime_error("cannot start " + options.arguments.front() + ": " + std::strerror(spawned));
    }
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        showStandardError("was still running and is killed");
    }
    if (m_output >= 0) {
        ::close(m_output);
    }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Lines already buffered are handed out before any further read.
        if (const size_t end = m_pending.find('\n'); end != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd entry{m_output, POLLIN, 0};
        // Each wait is capped at 100 ms, and a timeout or a poll error only loops back to the
        // deadline check; a 250 ms timeout polls for 100, 100 and 50 ms.
        if (::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 100))) <= 0) {
            continue;
        }
        char buffer[512];
        const ssize_t got = ::read(m_output, buffer, sizeof buffer);
        // When the output ends, any text after the last line feed stays in m_pending and is never
        // returned.
        if (got <= 0) {
            return std::nullopt;
        }
        m_pending.append(buffer, static_cast<size_t>(got));
    }
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_status) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // A child ended by SIGKILL (9) is recorded as 137.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            if (*m_status != 0) {
                showStandardError("ended with status " + std::to_string(*m_status));
            }
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_status;
}

std::string ChildProcess::standardError() const {
    if (m_standardError.empty()) {
        return {};
    }
    std::ifstream file(m_standardError, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void ChildProcess::showStandardError(const std::string& howItEnded) const {
    const std::string written = standardError();
    if (written.empty()) {
        return;
    }
    std::cerr << m_program << " (process " << m_pid << ") " << howItEnded << "; its standard error:\n"
              << written << (written.ends_with('\n') ? "" : "\n") << std::flush;
}

void ChildProcess::signal(int signal) {
    // Once reaped, the pid may belong to another process, so nothing is sent.
    if (!m_status) {
        ::kill(m_pid, signal);
    }
}

int ChildProcess::stop() {
    signal(SIGTERM);
    if (const std::optional<int> status = waitForExit(kHangBound)) {
        return *status;
    }
    signal(SIGKILL);
    // This second wait reaps the killed child, so the destructor does not kill it again.
    waitForExit(kHangBound);
    return -1;
}

} // namespace lumra::testing
