#pragma once

#include "tasks/Task.h"

#include <functional>

namespace lumra {

// The bounded wait for the service to come up: runs `check` until it passes,
// pausing between attempts while it fails with a retryable connection error.
// Any other failure, and the failure of the last attempt, ends the wait
// unchanged; cancellation ends it before every attempt and during a pause.
class LumraConnectionReadiness {
public:
    using Step = std::function<Task<void>()>;

    static constexpr int kDefaultAttempts = 20;
    static constexpr double kDefaultPause = 0.5;

    // `attempts` below 1 counts as 1.
    static Task<void> wait(int attempts, Step pause, Step check);
    // 20 attempts, 0.5 s apart on the task's clock.
    static Task<void> wait(Step check);
};

} // namespace lumra
