#include "tasks/MakingBudget.h"

namespace lumra {

void MakingBudget::admit(size_t bytes, std::function<void()> admitted) {
    {
        std::lock_guard lock(m_mutex);
        if (bytes > kNeverWaits && (!m_waiting.empty() || !fits(bytes))) {
            m_waiting.emplace_back(bytes, std::move(admitted));
            return;
        }
        m_inUse += bytes;
    }
    admitted();
}

void MakingBudget::release(size_t bytes) noexcept {
    std::unique_lock lock(m_mutex);
    m_inUse -= bytes;
    // One at a time, the lock released around each call: an admitted
    // function may give its bytes straight back (its work was cancelled
    // meanwhile), which comes back here.
    while (!m_waiting.empty() && fits(m_waiting.front().first)) {
        auto [waiting, admitted] = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_inUse += waiting;
        lock.unlock();
        admitted();
        admitted = nullptr;
        lock.lock();
    }
}

} // namespace lumra
