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
    // deadlines hold nothing.
    std::weak_ptr<Timer> weak = timer;
    auto registration = token.onCancel([this, weak] {
        if (auto t = weak.lock()) {
            t->fireOnce();
        }
        m_fired = true;
        m_changed.notify_all();
    });
    std::lock_guard lock(m_mutex);
    timer->cancelRegistration = std::move(registration);
}

void SystemClock::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_fired.exchange(false)) {
            std::erase_if(m_timers, [](const auto& entry) { return entry.second->fired.load(); });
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
        const double current = now();
        while (!m_timers.empty() && m_timers.begin()->first <= current) {
            due.push_back(std::move(m_timers.begin()->second));
            m_timers.erase(m_timers.begin());
            due.back()->cancelRegistration.reset();
        }
        lock.unlock();
        for (auto& timer : due) {
            timer->fireOnce();
        }
        due.clear();
        lock.lock();
    }
}

} // namespace lumra
