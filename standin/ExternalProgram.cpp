/*
 * Runs a program found through PATH with posix_spawnp, with standard input from /dev/null, and
 * returns what it wrote to standard output. Pipe owns both ends of a pipe and closes whichever
 * remain. After the spawn, the parent closes its write ends so that reads reach end of file once
 * the program closes its own. Both output streams are drained together with poll, the child is
 * then reaped, and any ending other than exit status zero throws with the command line and its
 * error text.
 */
#include "ExternalProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

// The current environment, passed on unchanged to the program.
extern char** environ;

namespace lumra::standin {

namespace {

// Closes both ends it still holds.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        // A failed pipe throws before anything is spawned; the other Pipe's destructor still
        // closes its ends.
        if (::pipe(fds) != 0) {
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        }
    }
    ~Pipe() {
        closeEnd(0);
        closeEnd(1);
    }
    // Marks the end -1 once closed, so the destructor neither closes it twice nor closes a
    // descriptor number reused since.
    void closeEnd(int end) {
        if (fds[end] >= 0) {
            ::close(fds[end]);
            fds[end] = -1;
        }
    }
};

std::string describe(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        // Joins with single spaces and no quoting; used only in error messages.
        text += (text.empty() ? "" : " ") + argument;
    }
    return text;
}

} // namespace

std::string runExternalProgram(const std::vector<std::string>& arguments) {
    // argv[0] below must exist.
    if (arguments.empty()) {
        throw std::runtime_error("no program to run");
    }
    Pipe out;
    Pipe err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
    // The child closes its inherited read ends and keeps only the write ends it writes to.
    posix_spawn_file_actions_addclose(&actions, out.fds[0]);
    posix_spawn_file_actions_addclose(&actions, err.fds[0]);

    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        // The pointers borrow from `arguments`, which outlives the spawn; the cast only fits the
        // char* interface.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // Signals that this process blocks (the service program waits for its
    // stop signals) stay deliverable to the program.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    // Without POSIX_SPAWN_SETSIGMASK set below, the child would inherit this thread's mask
    // instead.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number rather than setting errno.
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(spawned));
    }
    // Until the parent's write ends are closed, reads never see end of file and the loop below
    // would not end.
    out.closeEnd(1);
    err.closeEnd(1);

    // Both streams at once, so that a full pipe never stalls the program.
    std::string output;
    std::string errors;
    std::array<pollfd, 2> streams = {pollfd{out.fds[0], POLLIN, 0}, pollfd{err.fds[0], POLLIN, 0}};
    int open = 2;
    std::array<char, 8192> buffer{};
    while (open > 0) {
        // No timeout: this waits as long as the program keeps its streams open.
        if (::poll(streams.data(), streams.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (size_t i = 0; i < streams.size(); ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0) {
                continue;
            }
            const ssize_t count = ::read(streams[i].fd, buffer.data(), buffer.size());
            if (count > 0) {
                (i == 0 ? output : errors).append(buffer.data(), static_cast<size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                // poll ignores entries with a negative descriptor, so a finished stream is no
                // longer watched.
                streams[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    // Retried on EINTR so the child is always reaped and its status is known.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal also counts as failing; its standard error output goes into the
    // message.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(describe(arguments) + " failed: " + errors);
    }
    return output;
}

} // namespace lumra::standin
