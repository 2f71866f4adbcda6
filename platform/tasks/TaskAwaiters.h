#pragma once

#include "tasks/Task.h"
#include "tasks/TaskRuntime.h"

#include <cmath>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace lumra {

// What making an awaited result costs. Light work (a short reply read, an
// error made) runs on the main executor as the task resumes, so that it
// never waits for a worker behind heavy work; heavy work runs on a worker.
enum class MakingCost { Light, Heavy };

// The function that ends an operation begun by awaitCompletion: called once,
// from any thread, with a function that makes the result or throws, and that
// owns what it makes the result from; heavy unless said otherwise.
template <class R>
class Completion {
public:
    using Make = std::function<R()>;
    using Receive = std::function<void(Make, MakingCost)>;

    Completion() = default;
    explicit Completion(Receive receive) : m_receive(std::move(receive)) {}

    void operator()(Make make, MakingCost cost = MakingCost::Heavy) const { m_receive(std::move(make), cost); }

private:
    Receive m_receive;
};

namespace detail {

template <class R>
struct BlockingResult {
    std::optional<R> value;
    template <class F>
    void run(F& work, const CancellationToken& token) { value.emplace(work(token)); }
    template <class F>
    void produce(const F& make) { value.emplace(make()); }
    R take() { return std::move(*value); }
};

template <>
struct BlockingResult<void> {
    template <class F>
    void run(F& work, const CancellationToken& token) { work(token); }
    template <class F>
    void produce(const F& make) { make(); }
    void take() {}
};

// g++ 12 destroys an awaiter object twice when its await_resume throws. So the
// state of each await lives in an operation object (a temporary of the full
// expression, destroyed once) and the awaiter itself only points to it.
template <class Operation>
struct PointingAwaiter {
    Operation* operation;
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> self) {
        return operation->suspend(self.promise().context, self);
    }
    decltype(auto) await_resume() { return operation->resume(); }
};

static_assert(std::is_trivially_destructible_v<PointingAwaiter<int>>);

template <class F>
class BlockingOperation {
public:
    using Result = std::invoke_result_t<F&, const CancellationToken&>;

    explicit BlockingOperation(F work) : m_work(std::move(work)) {}

    PointingAwaiter<BlockingOperation> operator co_await() & noexcept { return {this}; }
    PointingAwaiter<BlockingOperation> operator co_await() && noexcept { return {this}; }

    bool suspend(const TaskContext& context, std::coroutine_handle<> resume) {
        m_context = context;
        if (m_context.token.isCancelled()) {
            return false;
        }
        TaskRuntime* runtime = m_context.runtime;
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
    Result resume() {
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

template <class R, class F>
class CompletionOperation {
public:
    using Complete = Completion<R>;

    explicit CompletionOperation(F start) : m_start(std::move(start)) {}

    PointingAwaiter<CompletionOperation> operator co_await() & noexcept { return {this}; }
    PointingAwaiter<CompletionOperation> operator co_await() && noexcept { return {this}; }

    bool suspend(const TaskContext& context, std::coroutine_handle<> resume) {
        m_context = context;
        if (m_context.token.isCancelled()) {
            return false;
        }
        TaskRuntime* runtime = m_context.runtime;
        // The making function may parse a large reply and own its bytes, so
        // it runs, and is freed, elsewhere: the completing thread (a transfer
        // thread that other calls wait for) only hands it over. Nothing
        // touches this operation after the resumption is posted: the task may
        // end and free it before the worker returns.
        m_start(m_context.token,
                Complete([this, runtime, resume](std::function<R()> make, MakingCost cost) {
                    if (m_context.token.isCancelled()) {
                        // The task ends with CancellationError whatever is
                        // made: it need not wait for a worker.
                        runtime->pool().submit([make = std::move(make)]() mutable { make = nullptr; });
                        runtime->executor().post([resume] { resume.resume(); });
                        return;
                    }
                    if (cost == MakingCost::Light) {
                        runtime->executor().post([this, resume, make = std::move(make)]() mutable {
                            produce(make);
                            resume.resume();
                        });
                        return;
                    }
                    runtime->pool().submit([this, runtime, resume, make = std::move(make)]() mutable {
                        produce(make);
                        runtime->executor().post([resume] { resume.resume(); });
                    });
                }));
        return true;
    }
    R resume() {
        m_context.token.throwIfCancelled();
        if (m_error) {
            std::rethrow_exception(m_error);
        }
        return m_result.take();
    }

private:
    // Makes the result, unless the task was cancelled meanwhile and would
    // never see it, and frees what the making function owns.
    void produce(std::function<R()>& make) {
        if (!m_context.token.isCancelled()) {
            try {
                m_result.produce(make);
            } catch (...) {
                m_error = std::current_exception();
            }
        }
        make = nullptr;
    }

    F m_start;
    TaskContext m_context;
    BlockingResult<R> m_result;
    std::exception_ptr m_error;
};

class SleepOperation {
public:
    explicit SleepOperation(double seconds) : m_seconds(std::isfinite(seconds) && seconds > 0 ? seconds : 0.0) {}

    PointingAwaiter<SleepOperation> operator co_await() & noexcept { return {this}; }
    PointingAwaiter<SleepOperation> operator co_await() && noexcept { return {this}; }

    bool suspend(const TaskContext& context, std::coroutine_handle<> resume) {
        m_context = context;
        if (m_context.token.isCancelled()) {
            return false;
        }
        TaskRuntime* runtime = m_context.runtime;
        runtime->clock().schedule(runtime->clock().now() + m_seconds, m_context.token,
                                  [runtime, resume] { runtime->executor().post([resume] { resume.resume(); }); });
        return true;
    }
    void resume() { m_context.token.throwIfCancelled(); }

private:
    double m_seconds;
    TaskContext m_context;
};

class CancellationCheckOperation {
public:
    PointingAwaiter<CancellationCheckOperation> operator co_await() & noexcept { return {this}; }
    PointingAwaiter<CancellationCheckOperation> operator co_await() && noexcept { return {this}; }

    bool suspend(const TaskContext& context, std::coroutine_handle<>) {
        m_context = context;
        return false;
    }
    void resume() { m_context.token.throwIfCancelled(); }

private:
    TaskContext m_context;
};

} // namespace detail

// Runs `work(token)` on the worker pool and resumes on the main executor with
// its result. The work sees the task's token and should stop early when it is
// cancelled; the awaiting task throws CancellationError either way.
template <class F>
detail::BlockingOperation<std::decay_t<F>> runBlocking(F&& work) {
    return detail::BlockingOperation<std::decay_t<F>>(std::forward<F>(work));
}

// Runs `start(token, complete)` on the task's thread, then waits, holding no
// thread, until `complete` is called. `complete` returns at once: the making
// function runs and is destroyed on the worker pool (on the main executor
// when it is light), and the task resumes on the main executor with the
// result or the error. A cancelled task still waits for `complete` and then
// throws CancellationError, so `start` must see that the token's cancellation
// ends its work promptly; the making function of a task cancelled by then is
// destroyed without being run.
template <class R, class F>
detail::CompletionOperation<R, std::decay_t<F>> awaitCompletion(F&& start) {
    return detail::CompletionOperation<R, std::decay_t<F>>(std::forward<F>(start));
}

// Sleeps on the runtime's clock; a cancelled task wakes at once and throws
// CancellationError. Negative, NaN or infinite durations sleep not at all.
inline detail::SleepOperation sleepFor(double seconds) {
    return detail::SleepOperation(seconds);
}

// Throws CancellationError when the running task has been cancelled.
inline detail::CancellationCheckOperation checkCancellation() {
    return {};
}

} // namespace lumra
