#pragma once

#include "tasks/InstantClock.h"

#include <functional>

namespace lumra::testing {

// An instant clock that lets the test change the world at each sleep, as if
// it had happened while the sleeper waited.
class HookedInstantClock : public InstantClock {
public:
    // Gets the number of the sleep, from 1; runs on the sleeping task's thread.
    std::function<void(size_t)> onSleep;

    void schedule(double deadline, const CancellationToken& token, std::function<void()> fire) override {
        if (onSleep && !token.isCancelled()) {
            onSleep(sleeps() + 1);
        }
        InstantClock::schedule(deadline, token, std::move(fire));
    }
};

} // namespace lumra::testing
