#pragma once

#include "tasks/Task.h"
#include "tasks/TaskRuntime.h"

#include <cmath>
#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>

namespace lumra {

namespace detail {

template <class R>
struct BlockingResult {
    std::optional<R> value;
    template <class F>
    void run(F& work, const CancellationToken& token) { value.emplace(work(token)); }
    R take() { return std::move(*value); }
};

template <>
struct BlockingResult<void> {
    template <class F>
    void run(F& work, const CancellationToken& token) { work(token); }
    void take() {}
};

template <class F>
class BlockingAwaiter {
public:
    using Result = std::invoke_result_t<F&, const CancellationToken&>;

    explicit BlockingAwaiter(F work) : m_work(std::move(work)) {}

    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> self) {
        m_context = self.promise().context;
        if (m_context.token.isCancelled()) {
            return false;
        }
        TaskRuntime* runtime = m_context.runtime;
        std::coroutine_handle<> resume = self;
        runtime->pool().submit([this, runtime, resume] {
            try {
                m_result.run(m_work, m_context.token);
            } catch (...) {
                m_error = std::current_exception();
            }
            runtime->executor().post([resume] { resume.resume(); });
        });
        return true;
    }
    // A cancelled task never sees the work's result, even when it completed.
    Result await_resume() {
        m_context.token.throwIfCancelled();
        if (m_error) {
            std::rethrow_exception(m_error);
        }
        return m_result.take();
    }

private:
    F m_work;
    TaskContext m_context;
    BlockingResult<Result> m_result;
    std::exception_ptr m_error;
};

class SleepAwaiter {
public:
    explicit SleepAwaiter(double seconds) : m_seconds(std::isfinite(seconds) && seconds > 0 ? seconds : 0.0) {}

    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> self) {
        m_context = self.promise().context;
        if (m_context.token.isCancelled()) {
            return false;
        }
        TaskRuntime* runtime = m_context.runtime;
        std::coroutine_handle<> resume = self;
        runtime->clock().schedule(runtime->clock().now() + m_seconds, m_context.token,
                                  [runtime, resume] { runtime->executor().post([resume] { resume.resume(); }); });
        return true;
    }
    void await_resume() { m_context.token.throwIfCancelled(); }

private:
    double m_seconds;
    TaskContext m_context;
};

struct CancellationCheck {
    TaskContext context;
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> self) noexcept {
        context = self.promise().context;
        return false;
    }
    void await_resume() { context.token.throwIfCancelled(); }
};

} // namespace detail

// Runs `work(token)` on the worker pool and resumes on the main executor with
// its result. The work sees the task's token and should stop early when it is
// cancelled; the awaiting task throws CancellationError either way.
template <class F>
detail::BlockingAwaiter<std::decay_t<F>> runBlocking(F&& work) {
    return detail::BlockingAwaiter<std::decay_t<F>>(std::forward<F>(work));
}

// Sleeps on the runtime's clock; a cancelled task wakes at once and throws
// CancellationError. Negative, NaN or infinite durations sleep not at all.
inline detail::SleepAwaiter sleepFor(double seconds) {
    return detail::SleepAwaiter(seconds);
}

// Throws CancellationError when the running task has been cancelled.
inline detail::CancellationCheck checkCancellation() {
    return {};
}

} // namespace lumra
