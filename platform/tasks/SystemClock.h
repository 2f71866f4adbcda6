#pragma once

#include "tasks/Clock.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace lumra {

// The steady clock, with one timer thread for all scheduled calls.
class SystemClock : public Clock {
public:
    SystemClock();
    ~SystemClock() override;
    SystemClock(const SystemClock&) = delete;
    SystemClock& operator=(const SystemClock&) = delete;

    double now() const override;
    void schedule(double deadline, const CancellationToken& token, std::function<void()> fire) override;

private:
    struct Timer;
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::multimap<double, std::shared_ptr<Timer>> m_timers;
    // Set when a cancellation fired a timer before its deadline; under m_mutex.
    bool m_fired = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace lumra
