/*
 * Fires each call at once on the caller's thread, after advancing time unless cancelled.
 */
#include "tasks/InstantClock.h"

namespace lumra {

void InstantClock::schedule(double deadline, const CancellationToken& token, std::function<void()> fire) {
    if (!token.isCancelled()) {
        double current = m_now.load();
        // Time only moves forward: a deadline already past adds no sleep.
        while (deadline > current && !m_now.compare_exchange_weak(current, deadline)) {
        }
        if (deadline > current) {
            double total = m_slept.load();
            while (!m_slept.compare_exchange_weak(total, total + (deadline - current))) {
            }
        }
        ++m_sleeps;
    }
    fire();
}

} // namespace lumra
