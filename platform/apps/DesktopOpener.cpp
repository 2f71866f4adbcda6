#include "apps/DesktopOpener.h"

#include "apps/DesktopOpenError.h"
#include "apps/ProcessSpawn.h"

#include <sys/wait.h>

#include <cerrno>
#include <system_error>

namespace lumra {

void DesktopOpener::open(const std::string& target, const Options& options) {
    // Its messages ("no method available…") are for a terminal; the caller
    // tells the user itself.
    const ProcessSpawn spawn{.program = options.program, .arguments = {target}, .output = ProcessSpawn::Output::Discard};
    pid_t pid = 0;
    try {
        pid = spawn.start();
    } catch (const std::system_error& error) {
        throw DesktopOpenError(options.program + " could not be started: " + error.code().message());
    }
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (ended != pid) {
        return; // collected elsewhere; nothing more to learn
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return;
    }
    throw DesktopOpenError(options.program + " could not open \"" + target + "\" (status " +
                           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + ")");
}

} // namespace lumra
