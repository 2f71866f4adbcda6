#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumra {

// Threads for blocking work (HTTP, decoding, parsing). Grows up to `maxThreads`
// when every thread is busy, so that several long calls never starve a short one.
class WorkerPool {
public:
    explicit WorkerPool(size_t maxThreads = 16);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `job` on a thread of the pool. When another thread cannot be
    // started, the job waits for the ones there are; only a pool that has
    // none and cannot start one throws (std::system_error), the job dropped.
    void submit(std::function<void()> job);
    // Jobs submitted that no thread has taken yet.
    size_t waitingJobs() const;

private:
    void run();

    const size_t m_maxThreads;
    mutable std::mutex m_mutex;
    std::condition_variable m_available;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    size_t m_idle = 0;
    bool m_stopping = false;
};

} // namespace lumra
