#pragma once

#include "tasks/MainExecutor.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace lumra {

// A main-thread executor that runs jobs only when pumped; the thread that
// creates it counts as the main thread.
class ManualExecutor : public MainExecutor {
public:
    ManualExecutor();

    void post(std::function<void()> job) override;
    bool isCurrentThread() const override;

    // Runs jobs until the queue is empty, including jobs posted meanwhile.
    // Returns how many ran.
    size_t runPending();
    // Runs jobs, waiting for posts from other threads, until `done` is true or
    // `timeout` has passed. Returns whether `done` became true. The caller
    // names the bound: how long is reasonable is its own to say (a test's
    // bound on a hang, a benchmark's on its run), never this executor's.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

private:
    std::thread::id m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_jobs;
};

} // namespace lumra
