#pragma once

#include "tasks/Clock.h"
#include "tasks/SystemClock.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace lumra::testing {

// The steady clock, which a test can move on at once. A rule the code under
// test keeps in time (a time-out, a patience) then fires when the test says
// its time has come, after the event the test waited for, rather than when a
// machine of some pace happens to get there: a slow machine can neither fire
// it early nor keep it from firing. Time still runs as well, so polls and
// other sleeps go on as on the steady clock; a held clock stands still
// between skips instead, for rules that only the test may fire.
class SkippableClock : public Clock {
public:
    enum class Flow { WithTime, Held };

    explicit SkippableClock(Flow flow = Flow::WithTime);
    SkippableClock(const SkippableClock&) = delete;
    SkippableClock& operator=(const SkippableClock&) = delete;

    double now() const override;
    void schedule(double deadline, const CancellationToken& token, std::function<void()> fire) override;

    // Moves the clock on by `seconds`; every call scheduled up to the new
    // time has fired, on this thread, when it returns. Nothing for 0 or less.
    void skip(double seconds);

private:
    struct Timer {
        double deadline = 0;
        std::function<void()> fire;
        std::atomic<bool> fired{false};

        void fireOnce() {
            if (!fired.exchange(true)) {
                fire();
            }
        }
    };

    // Where a held clock stands, before its skips.
    double steadyNow() const;

    const Flow m_flow;
    SystemClock m_steady;
    const double m_heldAt;
    mutable std::mutex m_mutex;
    double m_skipped = 0;
    // Those not fired yet, as far as the last skip or schedule knew.
    std::vector<std::shared_ptr<Timer>> m_timers;
};

} // namespace lumra::testing
