#pragma once

#include "tasks/Clock.h"

#include <atomic>

namespace lumra {

// A clock for tests: every scheduled call fires at once and moves the clock
// forward to its deadline, so a 420 s poll runs in microseconds while the code
// under test still sees the time pass.
class InstantClock : public Clock {
public:
    explicit InstantClock(double start = 1000.0) : m_now(start) {}

    double now() const override { return m_now.load(); }
    void schedule(double deadline, const CancellationToken& token, std::function<void()> fire) override;

    // Total time slept through schedule(), in seconds.
    double slept() const { return m_slept.load(); }
    size_t sleeps() const { return m_sleeps.load(); }

private:
    std::atomic<double> m_now;
    std::atomic<double> m_slept{0.0};
    std::atomic<size_t> m_sleeps{0};
};

} // namespace lumra
