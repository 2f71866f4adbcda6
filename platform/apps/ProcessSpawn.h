#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumra {

// How a program is started: posix_spawn with an argument vector, never a
// shell. The process gets a session of its own, standard input from
// /dev/null, no inherited descriptors beyond standard output and error (or
// neither of them, with Output::Discard), default signal handling and the
// caller's environment with `environment` added or replacing.
struct ProcessSpawn {
    enum class Output {
        Inherit,
        Discard,  // standard output and error go to /dev/null
    };

    // The program's path; without a slash it is looked for in PATH.
    std::string program;
    // The arguments after the program's own name.
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    Output output = Output::Inherit;
    // Descriptors of the caller's that become the process's standard input
    // (in place of /dev/null) and standard output, for a program spoken to
    // over pipes.
    std::optional<int> standardInput;
    std::optional<int> standardOutput;

    // Returns the new process's id; throws std::system_error with the
    // spawn's error (a missing program: no_such_file_or_directory).
    pid_t start() const;

    // Collects the exit of `pid` on a thread of its own, so that it never
    // lingers as a zombie.
    static void reapWhenDone(pid_t pid);
};

} // namespace lumra
