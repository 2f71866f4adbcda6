#include "tasks/WorkerPool.h"

namespace lumra {

WorkerPool::WorkerPool(size_t maxThreads) : m_maxThreads(maxThreads == 0 ? 1 : maxThreads) {}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_available.notify_all();
    for (auto& thread : m_threads) {
        thread.join();
    }
}

void WorkerPool::submit(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (m_idle < m_jobs.size() && m_threads.size() < m_maxThreads) {
            try {
                m_threads.emplace_back([this] { run(); });
                return;
            } catch (...) {
                // No thread (or no memory) to be had: the threads there are
                // take the job in turn. Without any, nothing would.
                if (m_threads.empty()) {
                    m_jobs.pop_back();
                    throw;
                }
            }
        }
    }
    m_available.notify_one();
}

size_t WorkerPool::waitingJobs() const {
    std::lock_guard lock(m_mutex);
    return m_jobs.size();
}

void WorkerPool::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_jobs.empty()) {
            if (m_stopping) {
                return;
            }
            ++m_idle;
            m_available.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            --m_idle;
            continue;
        }
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        // What the job owns is freed outside the lock, so that a job holding
        // a large value never keeps others from submitting.
        job = nullptr;
        lock.lock();
    }
}

} // namespace lumra
