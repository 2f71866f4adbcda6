/*
 * Submits one task per worker that counts itself held, sleeps until the release flag is set, then
 * counts itself done.
 */
#include "HeldPool.h"

#include "HangBound.h"

#include <chrono>
#include <thread>

namespace lumra::testing {

using namespace std::chrono_literals;

HeldPool::HeldPool(TaskRuntime& runtime, size_t workers) {
    for (size_t i = 0; i < workers; ++i) {
        runtime.pool().submit([this] {
            ++m_held;
            while (!m_released) {
                std::this_thread::sleep_for(1ms);
            }
            --m_held;
            ++m_done;
        });
        ++m_submitted;
    }
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    // Gives up after kHangBound, so held() may stay below workers when the pool is busy or
    // smaller.
    while (m_held < workers && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
}

HeldPool::~HeldPool() {
    release();
    // Every task captures this, so the object must wait until each task has finished.
    while (m_done < m_submitted) {
        std::this_thread::sleep_for(1ms);
    }
}

} // namespace lumra::testing
