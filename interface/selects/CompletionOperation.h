#pragma once

#include "tasks/CancellationError.h"
#include "tasks/Task.h"
#include "tasks/TaskAwaiters.h"
#include "tasks/TaskRuntime.h"

#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace lumra {

// Waits inside a task for an operation that reports through a completion
// callback (a dialog, an application launch). `start` runs when the task
// suspends and receives the completion, which may be called on any thread,
// before or after start returns; only its first call counts, and the task
// resumes on the main executor with that value. When the task is cancelled
// while it waits, `cancel` (when given) runs on the main executor; it should
// make the operation complete soon. The value is returned even to a cancelled
// task: the caller decides what a late answer means. A task already cancelled
// before it waits throws CancellationError and never starts the operation.
template <class T>
class CompletionOperation {
public:
    using Complete = std::function<void(T)>;

    CompletionOperation(std::function<void(Complete)> start, std::function<void()> cancel = {})
        : m_start(std::move(start)), m_cancel(std::move(cancel)) {}

    detail::PointingAwaiter<CompletionOperation> operator co_await() & noexcept { return {this}; }
    detail::PointingAwaiter<CompletionOperation> operator co_await() && noexcept { return {this}; }

    bool suspend(const TaskContext& context, std::coroutine_handle<> resume) {
        m_context = context;
        if (m_context.token.isCancelled()) {
            return false;
        }
        auto shared = std::make_shared<Shared>();
        m_shared = shared;
        TaskRuntime* runtime = m_context.runtime;
        if (m_cancel) {
            m_registration = m_context.token.onCancel(
                [runtime, cancel = m_cancel] { runtime->executor().post(cancel); });
        }
        m_start([shared, runtime, resume](T value) {
            {
                std::lock_guard lock(shared->mutex);
                if (shared->value) {
                    return;
                }
                shared->value.emplace(std::move(value));
            }
            runtime->executor().post([resume] { resume.resume(); });
        });
        return true;
    }

    T resume() {
        m_registration.reset();
        if (!m_shared) {
            throw CancellationError();
        }
        std::lock_guard lock(m_shared->mutex);
        return std::move(*m_shared->value);
    }

private:
    struct Shared {
        std::mutex mutex;
        std::optional<T> value;
    };

    std::function<void(Complete)> m_start;
    std::function<void()> m_cancel;
    TaskContext m_context;
    std::shared_ptr<Shared> m_shared;
    CancellationToken::Registration m_registration;
};

} // namespace lumra
