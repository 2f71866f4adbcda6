#pragma once

#include "apps/OpenConfiguration.h"
#include "apps/RunningApplication.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace lumra {

// The running applications of this user and the opening of applications and
// documents.
class Workspace {
public:
    // Receives the opened application, or nullptr and the failure. May run on
    // any thread, before or after open() returns.
    using OpenCompletion = std::function<void(std::shared_ptr<RunningApplication>, std::exception_ptr)>;

    Workspace() = default;
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    virtual ~Workspace() = default;

    // Ordered by process id.
    virtual std::vector<std::shared_ptr<RunningApplication>> runningApplications() = 0;

    // Opens the application bundle at `bundlePath` with the configuration's
    // documents. Returns at once; the outcome goes to `completion`, exactly
    // once. A bundle that cannot be read or run fails with
    // ApplicationLaunchError.
    virtual void open(const std::filesystem::path& bundlePath, const OpenConfiguration& configuration,
                      OpenCompletion completion) = 0;
};

} // namespace lumra
