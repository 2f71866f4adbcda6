#pragma once

#include "tasks/CancellationToken.h"

#include <functional>

namespace lumra {

// Monotonic time in seconds and timers on it. Injected so that tests can run
// long polls without waiting.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
    // Calls `fire` exactly once, on any thread, at `deadline` or as soon as
    // `token` is cancelled, whichever comes first.
    virtual void schedule(double deadline, const CancellationToken& token, std::function<void()> fire) = 0;
};

} // namespace lumra
