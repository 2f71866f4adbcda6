#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace lumra {

// One running application process as the workspace lists it. Things with
// identity: shared through std::shared_ptr, never copied.
class RunningApplication {
public:
    RunningApplication() = default;
    RunningApplication(const RunningApplication&) = delete;
    RunningApplication& operator=(const RunningApplication&) = delete;
    virtual ~RunningApplication() = default;

    virtual pid_t processIdentifier() const = 0;
    // Empty when the application's bundle names none.
    virtual std::string bundleIdentifier() const = 0;
    // The application's bundle folder; nullopt when it is not known.
    virtual std::optional<std::filesystem::path> bundleLocation() const = 0;
    // Asked afresh on each call; once true it stays true.
    virtual bool isTerminated() const = 0;
    // Brings the application to the front; false when it cannot be (for
    // example because it has terminated).
    virtual bool activate() = 0;
};

} // namespace lumra
