#pragma once

#include "tasks/CancellationToken.h"

#include <atomic>
#include <memory>

namespace lumra {

// A started task: its token and whether its body has ended. Copies refer to the
// same task.
class TaskHandle {
public:
    TaskHandle() : m_state(std::make_shared<State>()) {}

    void cancel() const { m_state->token.cancel(); }
    bool isCancelled() const { return m_state->token.isCancelled(); }
    bool isFinished() const { return m_state->finished.load(); }
    const CancellationToken& token() const { return m_state->token; }

    bool operator==(const TaskHandle& other) const { return m_state == other.m_state; }

private:
    friend class TaskRuntime;
    struct State {
        CancellationToken token;
        std::atomic<bool> finished{false};
    };
    std::shared_ptr<State> m_state;
};

} // namespace lumra
