#pragma once

#include "tasks/TaskRuntime.h"

#include <atomic>
#include <cstddef>

namespace lumra::testing {

// Holds `workers` threads of a runtime's pool until released (or destroyed),
// as blocking work on a slow volume would: with all of them, nothing else
// queued on the pool runs meanwhile. The constructor returns once they are
// all held, or after the bound on a hang (see held()).
class HeldPool {
public:
    HeldPool(TaskRuntime& runtime, size_t workers);
    // Releases the workers and waits until every one has let go.
    ~HeldPool();
    HeldPool(const HeldPool&) = delete;
    HeldPool& operator=(const HeldPool&) = delete;

    size_t held() const { return m_held.load(); }
    void release() { m_released = true; }

private:
    std::atomic<size_t> m_held = 0;
    std::atomic<bool> m_released = false;
    size_t m_submitted = 0;
    std::atomic<size_t> m_done = 0;
};

} // namespace lumra::testing
