#include "SkippableClock.h"

#include <algorithm>

namespace lumra::testing {

namespace {

// Far enough that a held clock's timer never fires by itself within a test,
// near enough that the steady clock's wait for it cannot overflow.
constexpr double kYear = 365.0 * 24 * 3600;

} // namespace

SkippableClock::SkippableClock(Flow flow) : m_flow(flow), m_heldAt(m_steady.now()) {}

double SkippableClock::steadyNow() const {
    return m_flow == Flow::Held ? m_heldAt : m_steady.now();
}

double SkippableClock::now() const {
    std::lock_guard lock(m_mutex);
    return steadyNow() + m_skipped;
}

void SkippableClock::schedule(double deadline, const CancellationToken& token, std::function<void()> fire) {
    auto timer = std::make_shared<Timer>();
    timer->deadline = deadline;
    timer->fire = std::move(fire);
    double steadyDeadline = 0;
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_timers, [](const std::shared_ptr<Timer>& t) { return t->fired.load(); });
        m_timers.push_back(timer);
        if (m_flow == Flow::WithTime) {
            steadyDeadline = deadline - m_skipped;
        } else {
            steadyDeadline = m_steady.now() + (deadline <= m_heldAt + m_skipped ? 0.0 : kYear);
        }
    }
    // The steady clock fires it at its time, or at once when the token is
    // cancelled; a skip past its deadline fires it sooner. Whichever comes
    // first calls it, once. A held clock's timers wait for a skip.
    m_steady.schedule(steadyDeadline, token, [timer] { timer->fireOnce(); });
}

void SkippableClock::skip(double seconds) {
    if (!(seconds > 0)) {
        return;
    }
    std::vector<std::shared_ptr<Timer>> due;
    {
        std::lock_guard lock(m_mutex);
        m_skipped += seconds;
        const double current = steadyNow() + m_skipped;
        for (const std::shared_ptr<Timer>& timer : m_timers) {
            if (!timer->fired && timer->deadline <= current) {
                due.push_back(timer);
            }
        }
        std::erase_if(m_timers,
                      [current](const std::shared_ptr<Timer>& t) { return t->fired || t->deadline <= current; });
    }
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a->deadline < b->deadline; });
    for (const std::shared_ptr<Timer>& timer : due) {
        timer->fireOnce();
    }
}

} // namespace lumra::testing
