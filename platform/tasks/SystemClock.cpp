#include "tasks/SystemClock.h"

#include <atomic>
#include <chrono>
#include <vector>

namespace lumra {

struct SystemClock::Timer {
    std::atomic<bool> fired{false};
    std::function<void()> fire;
    CancellationToken::Registration cancelRegistration;

    void fireOnce() {
        if (!fired.exchange(true)) {
            fire();
        }
    }
};

SystemClock::SystemClock() : m_thread([this] { run(); }) {}

SystemClock::~SystemClock() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

double SystemClock::now() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::schedule(double deadline, const CancellationToken& token, std::function<void()> fire) {
    auto timer = std::make_shared<Timer>();
    timer->fire = std::move(fire);
    {
        std::lock_guard lock(m_mutex);
        m_timers.emplace(deadline, timer);
    }
    m_changed.notify_all();
    // A cancelled sleep wakes at once, and its entry leaves the queue on the
    // timer thread's next turn: many waits cancelled long before their
    // deadlines hold nothing. The flag is set under the lock, so that the
    // timer thread, between looking at it and waiting, cannot miss the
    // wake-up and keep the entry until the next deadline.
    std::weak_ptr<Timer> weak = timer;
    auto registration = token.onCancel([this, weak] {
        if (auto t = weak.lock()) {
            t->fireOnce();
        }
        {
            std::lock_guard lock(m_mutex);
            m_fired = true;
        }
        m_changed.notify_all();
    });
    std::lock_guard lock(m_mutex);
    timer->cancelRegistration = std::move(registration);
}

void SystemClock::run() {
    // A cancellation sets the flag holding the token's lock and then this
    // one, so this thread lets go of registrations (which take the token's
    // lock) and of timers (whose registrations go with them) only with its
    // own lock released.
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        std::vector<std::shared_ptr<Timer>> cancelled;
        if (m_fired) {
            m_fired = false;
            for (auto entry = m_timers.begin(); entry != m_timers.end();) {
                if (entry->second->fired) {
                    cancelled.push_back(std::move(entry->second));
                    entry = m_timers.erase(entry);
                } else {
                    ++entry;
                }
            }
        }
        if (!cancelled.empty()) {
            lock.unlock();
            cancelled.clear();
            lock.lock();
            continue;
        }
        if (m_timers.empty()) {
            m_changed.wait(lock);
            continue;
        }
        const double next = m_timers.begin()->first;
        const double wait = next - now();
        if (wait > 0) {
            m_changed.wait_for(lock, std::chrono::duration<double>(wait));
            continue;
        }
        std::vector<std::shared_ptr<Timer>> due;
        std::vector<CancellationToken::Registration> registrations;
        const double current = now();
        while (!m_timers.empty() && m_timers.begin()->first <= current) {
            due.push_back(std::move(m_timers.begin()->second));
            m_timers.erase(m_timers.begin());
            registrations.push_back(std::move(due.back()->cancelRegistration));
        }
        lock.unlock();
        registrations.clear();
        for (auto& timer : due) {
            timer->fireOnce();
        }
        due.clear();
        lock.lock();
    }
}

} // namespace lumra
