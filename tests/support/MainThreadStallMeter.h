#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace lumra::testing {

// Pings the main thread from a thread of its own and keeps the longest time
// a ping waited for its turn: a stall of the main thread. A new ping goes a
// millisecond after the last one was answered. Needs the application object.
class MainThreadStallMeter {
public:
    MainThreadStallMeter() : m_state(std::make_shared<State>()), m_thread([state = m_state] { run(state); }) {}
    ~MainThreadStallMeter() {
        m_state->stopping = true;
        m_thread.join();
    }
    MainThreadStallMeter(const MainThreadStallMeter&) = delete;
    MainThreadStallMeter& operator=(const MainThreadStallMeter&) = delete;

    // Starts a new measurement.
    void restart() { m_state->longest = 0; }
    // The longest wait since restart() in milliseconds, a ping still
    // unanswered included.
    double longest() const {
        double longest = m_state->longest;
        if (!m_state->answered) {
            longest = std::max(longest, milliseconds(Clock::now() - m_state->sent.load()));
        }
        return longest;
    }

private:
    using Clock = std::chrono::steady_clock;

    // Shared with the pings, which may be answered after the meter is gone.
    struct State {
        std::atomic<bool> stopping{false};
        std::atomic<bool> answered{true};
        std::atomic<Clock::time_point> sent{Clock::now()};
        std::atomic<double> longest{0};
    };

    static double milliseconds(Clock::duration duration) {
        return std::chrono::duration<double, std::milli>(duration).count();
    }

    static void run(const std::shared_ptr<State>& state) {
        while (!state->stopping) {
            if (state->answered.exchange(false)) {
                const Clock::time_point sent = Clock::now();
                state->sent = sent;
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [state, sent] {
                        const double waited = milliseconds(Clock::now() - sent);
                        if (waited > state->longest) {
                            state->longest = waited;
                        }
                        state->answered = true;
                    },
                    Qt::QueuedConnection);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    const std::shared_ptr<State> m_state;
    std::thread m_thread;
};

} // namespace lumra::testing
