#pragma once

#include "apps/Workspace.h"

namespace lumra {

// The workspace of this machine. Running applications are the processes of
// any user whose program lies in a bundle's "Contents/MacOS" folder, found
// through /proc. Opening starts the bundle's program with posix_spawn and an
// argument vector (never a shell): the program's path, then one argument per
// document. The new process gets its own session, standard input from
// /dev/null, no other inherited descriptors beyond standard output and error,
// and default signal handling. Every open starts a new process unless
// Instance::Existing finds the application running and no documents are
// given; activation is left to the desktop.
class SystemWorkspace : public Workspace {
public:
    std::vector<std::shared_ptr<RunningApplication>> runningApplications() override;
    // Calls `completion` before it returns. A started process is reaped by a
    // thread of its own, so it never lingers as a zombie.
    void open(const std::filesystem::path& bundlePath, const OpenConfiguration& configuration,
              OpenCompletion completion) override;
};

} // namespace lumra
