#pragma once

#include "tasks/Clock.h"
#include "tasks/SystemClock.h"

#include <functional>
#include <utility>

namespace lumra::testing {

// The steady clock run `speed` times faster: a 12 s time-out on it passes in
// 12 / speed real seconds, while the code under test still counts 12 s.
class ScaledClock : public Clock {
public:
    explicit ScaledClock(double speed) : m_speed(speed), m_origin(m_real.now()) {}

    double now() const override { return m_origin + (m_real.now() - m_origin) * m_speed; }

    void schedule(double deadline, const CancellationToken& token, std::function<void()> fire) override {
        const double realDelay = (deadline - now()) / m_speed;
        m_real.schedule(m_real.now() + realDelay, token, std::move(fire));
    }

private:
    double m_speed;
    SystemClock m_real;
    double m_origin;
};

} // namespace lumra::testing
