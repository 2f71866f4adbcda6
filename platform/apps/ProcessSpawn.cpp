/*
 * Starts a program with posix_spawnp, building argv and envp as owned string vectors plus pointer
 * arrays into them. Descriptors and signal state are set up through RAII wrappers around the spawn
 * file actions and attributes. The string vectors must stay alive and unchanged until posix_spawnp
 * returns, because the pointer arrays point into them. reapWhenDone() serves callers that do not
 * wait for the child themselves.
 */
#include "apps/ProcessSpawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace lumra {

namespace {

// Pairs init with destroy so every exit from start(), including a throw, releases the actions;
// copying is deleted so they are never destroyed twice.
class SpawnFileActions {
public:
    SpawnFileActions() { posix_spawn_file_actions_init(&m_actions); }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&m_actions); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

class SpawnAttributes {
public:
    SpawnAttributes() { posix_spawnattr_init(&m_attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&m_attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
};

std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> entries;
    // Keeps each inherited entry whose name is not overridden, then appends the overrides: with
    // PATH overridden, the old PATH line is dropped and the new one added. An entry without '='
    // uses its whole text as the name.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        if (!overrides.contains(name)) {
            entries.push_back(text);
        }
    }
    for (const auto& [name, value] : overrides) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// The pointers point into `texts`, which must outlive the result and must not be resized; the
// trailing nullptr ends the array as exec requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

} // namespace

pid_t ProcessSpawn::start() const {
    // argv[0] is the program exactly as given, so a bare name stays bare.
    std::vector<std::string> argumentTexts{program};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentTexts = mergedEnvironment(environment);
    std::vector<char*> argv = pointers(argumentTexts);
    std::vector<char*> envp = pointers(environmentTexts);

    SpawnFileActions actions;
    if (standardInput) {
        posix_spawn_file_actions_adddup2(actions.get(), *standardInput, STDIN_FILENO);
    } else {
        // Without a caller's descriptor, standard input is /dev/null, so the child reads
        // end-of-file rather than the caller's input.
        posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (output == Output::Discard) {
        posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // Actions run in order: standard error copies descriptor 1 only after it has been opened
        // on /dev/null.
        posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
    }
    if (standardOutput) {
        // Coming after the Discard actions, a caller's descriptor replaces /dev/null on standard
        // output while standard error stays discarded.
        posix_spawn_file_actions_adddup2(actions.get(), *standardOutput, STDOUT_FILENO);
    }
    // Closes every descriptor above 2 in the child, including the caller's pipe descriptors once
    // they have been duplicated onto 0 and 1.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

    SpawnAttributes attributes;
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t allSignals;
    sigfillset(&allSignals);
    // The child starts with no blocked signals and every signal at its default action, whatever
    // the calling thread blocked or ignored; SETSID puts it in a new session of its own.
    posix_spawnattr_setsigmask(attributes.get(), &noSignals);
    posix_spawnattr_setsigdefault(attributes.get(), &allSignals);
    posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    pid_t pid = 0;
    // posix_spawnp runs a path with a slash as it is and looks a bare name up
    // in PATH.
    const int error = posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
    if (error != 0) {
        // posix_spawnp returns the error number instead of setting errno; the program text becomes
        // the exception's message.
        throw std::system_error(std::error_code(error, std::generic_category()), program);
    }
    return pid;
}

void ProcessSpawn::reapWhenDone(pid_t pid) {
    // The detached thread blocks in waitpid until the child ends, retrying on EINTR, and drops the
    // status.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

} // namespace lumra
