/*
 * Keeps posted jobs in a locked queue that runs only when the owning thread pumps it. post wakes
 * runUntil through a condition variable.
 */
#include "tasks/ManualExecutor.h"

#include <algorithm>

namespace lumra {

// The creating thread is taken as the main thread for isCurrentThread.
ManualExecutor::ManualExecutor() : m_thread(std::this_thread::get_id()) {}

void ManualExecutor::post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_posted.notify_all();
}

bool ManualExecutor::isCurrentThread() const {
    return std::this_thread::get_id() == m_thread;
}

size_t ManualExecutor::runPending() {
    size_t count = 0;
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(m_mutex);
            if (m_jobs.empty()) {
                return count;
            }
            // Each job runs with the lock released, so it may post more jobs, which this loop then
            // runs too.
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
        ++count;
    }
}

bool ManualExecutor::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runPending();
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // `done` may depend on other threads without a post, so look again soon.
        std::unique_lock lock(m_mutex);
        // Waits at most 2 ms or until the deadline, whichever is sooner; a post wakes it early.
        const auto wake = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(2));
        m_posted.wait_until(lock, wake, [this] { return !m_jobs.empty(); });
    }
}

} // namespace lumra
