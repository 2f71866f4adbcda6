#pragma once

#include "apps/ApplicationBundle.h"
#include "apps/RunningApplication.h"

#include <cstdint>
#include <optional>

namespace lumra {

// A process found through /proc. The start time read with the process id
// tells a later process that reuses the id from this one.
class ProcessApplication : public RunningApplication {
public:
    // nullopt when the process does not exist (any more).
    static std::optional<uint64_t> startTime(pid_t pid);

    ProcessApplication(pid_t pid, uint64_t startTime, ApplicationBundle bundle);

    pid_t processIdentifier() const override { return m_pid; }
    std::string bundleIdentifier() const override { return m_bundle.bundleIdentifier(); }
    std::optional<std::filesystem::path> bundleLocation() const override { return m_bundle.path(); }
    bool isTerminated() const override;
    bool activate() override;

private:
    pid_t m_pid;
    uint64_t m_startTime;
    ApplicationBundle m_bundle;
};

} // namespace lumra
