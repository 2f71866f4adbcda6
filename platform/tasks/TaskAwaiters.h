#pragma once

#include "tasks/Clock.h"
#include "tasks/MakingBudget.h"
#include "tasks/Task.h"
#include "tasks/TaskRuntime.h"

#include <cmath>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace lumra {

// What making an awaited result costs. Light work (a short reply read, an
// error made) runs on the main executor as the task resumes, so that it
// never waits for a worker behind heavy work; heavy work runs on a worker.
enum class MakingCost { Light, Heavy };

// The function that ends an operation begun by awaitCompletion: called once,
// from any thread, with a function that makes the result or throws, and that
// owns what it makes the result from; heavy unless said otherwise, with the
// bytes that it makes the result from (what a budget counts). It never
// throws and returns at once.
template <class R>
class Completion {
public:
    using Make = std::function<R()>;
    using Receive = std::function<void(Make, MakingCost, size_t)>;

    Completion() = default;
    explicit Completion(Receive receive) : m_receive(std::move(receive)) {}

    void operator()(Make make, MakingCost cost = MakingCost::Heavy, size_t bytes = 0) const {
        m_receive(std::move(make), cost, bytes);
    }

private:
    Receive m_receive;
};

// Bounds on the heavy making of an awaited completion, so that its wait
// holds whatever the worker pool does; the task's cancellation ends any wait
// at once in any case.
struct MakingLimits {
    // Once heavy making has been handed over, the task resumes by `at` on
    // `clock` with `error`, whether the making waits or runs; until then the
    // operation keeps its own time. A clock destroyed first drops the
    // deadline.
    struct Deadline {
        Clock* clock = nullptr;
        double at = 0;
        std::exception_ptr error;
    };
    // Heavy making waits, holding no thread, until its bytes fit in this
    // budget, shared with other operations; none: it waits for a worker only.
    std::shared_ptr<MakingBudget> budget;
    std::optional<Deadline> deadline;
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

// What an awaited completion shares with whatever ends its wait: the
// making (on a worker or the executor), the task's cancellation and the
// deadline. The first of them resumes the task, once; whatever comes later
// is dropped where it happens, so that a task never waits for a worker, nor
// for a budget, to learn that it was cancelled or is late.
template <class R>
class PendingMaking : public std::enable_shared_from_this<PendingMaking<R>> {
public:
    PendingMaking(TaskRuntime* runtime, CancellationToken token, std::coroutine_handle<> resume,
                  MakingLimits limits)
        : m_runtime(runtime), m_token(std::move(token)), m_resume(resume), m_limits(std::move(limits)) {}
    ~PendingMaking() { m_deadlineTimer.cancel(); }
    PendingMaking(const PendingMaking&) = delete;
    PendingMaking& operator=(const PendingMaking&) = delete;

    // Lets the cancellation end the wait. A wait that cannot be armed (no
    // memory) still ends with the making.
    void arm() noexcept {
        try {
            const std::weak_ptr<PendingMaking> weak = this->weak_from_this();
            m_onCancel = m_token.onCancel([weak] {
                if (const auto self = weak.lock()) {
                    self->end(Ending::Cancelled);
                }
            });
        } catch (...) {
        }
    }

    // What complete() does. The making of a task that no longer waits is
    // destroyed here without being run.
    void hand(std::function<R()> make, MakingCost cost, size_t bytes) noexcept {
        bool waits = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_ending == Ending::None) {
                m_make = std::move(make);
                m_bytes = bytes;
                waits = true;
            }
        }
        if (!waits) {
            make = nullptr;
            return;
        }
        try {
            const auto self = this->shared_from_this();
            if (cost == MakingCost::Light) {
                m_runtime->executor().post([self] { self->make(Where::Executor); });
                return;
            }
            // Only heavy making waits for anything: the deadline is set for
            // it alone.
            if (m_limits.deadline && m_limits.deadline->clock != nullptr) {
                const std::weak_ptr<PendingMaking> weak = self;
                m_limits.deadline->clock->schedule(m_limits.deadline->at, m_deadlineTimer, [weak] {
                    if (const auto pending = weak.lock()) {
                        pending->end(Ending::Late);
                    }
                });
            }
            if (m_limits.budget) {
                m_limits.budget->admit(bytes, [self] { self->admitted(); });
            } else {
                admitted();
            }
        } catch (...) {
            end(Ending::Failed, std::current_exception());
        }
    }

    // Ends the wait without resuming the task, unless it has ended already;
    // true when it did.
    bool abandon() noexcept {
        std::function<R()> dropped;
        {
            std::lock_guard lock(m_mutex);
            if (m_ending != Ending::None) {
                return false;
            }
            m_ending = Ending::Abandoned;
            dropped = std::move(m_make);
        }
        m_deadlineTimer.cancel();
        return true;
    }

    // On the executor, once resumed: the result, or why there is none.
    R take() {
        m_token.throwIfCancelled();
        std::lock_guard lock(m_mutex);
        if (m_ending == Ending::Late) {
            if (m_limits.deadline->error) {
                std::rethrow_exception(m_limits.deadline->error);
            }
            throw std::runtime_error("the wait passed its deadline");
        }
        if (m_error) {
            std::rethrow_exception(m_error);
        }
        return m_result.take();
    }

private:
    enum class Ending { None, Made, Cancelled, Late, Failed, Abandoned };
    enum class Where { Executor, Worker };

    // The making's bytes fit in the budget (or there is none).
    void admitted() noexcept {
        bool giveBack = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_ending == Ending::None) {
                m_holdsBytes = m_limits.budget != nullptr;
            } else {
                giveBack = m_limits.budget != nullptr;
            }
        }
        if (giveBack) {
            m_limits.budget->release(m_bytes);
            return;
        }
        try {
            m_runtime->pool().submit([self = this->shared_from_this()] { self->make(Where::Worker); });
        } catch (...) {
            end(Ending::Failed, std::current_exception());
        }
    }

    void make(Where where) noexcept {
        std::function<R()> make;
        {
            std::lock_guard lock(m_mutex);
            if (m_ending != Ending::None) {
                return;
            }
            make = std::move(m_make);
            m_running = true;
        }
        BlockingResult<R> made;
        std::exception_ptr error;
        try {
            made.produce(make);
        } catch (...) {
            error = std::current_exception();
        }
        // What the making owned goes before the result is handed over.
        make = nullptr;
        bool resumes = false;
        bool giveBack = false;
        {
            std::lock_guard lock(m_mutex);
            m_running = false;
            giveBack = std::exchange(m_holdsBytes, false);
            if (m_ending == Ending::None) {
                m_ending = Ending::Made;
                m_result = std::move(made);
                m_error = error;
                resumes = true;
            }
        }
        if (giveBack) {
            m_limits.budget->release(m_bytes);
        }
        if (!resumes) {
            return; // the task has gone on: what was made is dropped here
        }
        m_deadlineTimer.cancel();
        if (where == Where::Executor) {
            m_resume.resume();
        } else {
            postResumption();
        }
    }

    // Ends the wait for a reason other than the making: a making not yet
    // running is dropped, and its bytes given back; a running one finishes,
    // or stops at its next step, on its own thread.
    void end(Ending how, std::exception_ptr error = nullptr) noexcept {
        std::function<R()> dropped;
        bool giveBack = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_ending != Ending::None) {
                return;
            }
            m_ending = how;
            m_error = error;
            if (!m_running) {
                dropped = std::move(m_make);
                giveBack = std::exchange(m_holdsBytes, false);
            }
        }
        if (giveBack) {
            m_limits.budget->release(m_bytes);
        }
        drop(std::move(dropped));
        m_deadlineTimer.cancel();
        postResumption();
    }

    // Frees a making that will never run where the wait ended, except on the
    // main executor, whose thread must not spend its time freeing a long
    // reply: there it goes to a worker (or stays here when none can take it).
    void drop(std::function<R()> dropped) noexcept {
        if (!dropped || !m_runtime->executor().isCurrentThread()) {
            return;
        }
        try {
            m_runtime->pool().submit([dropped = std::move(dropped)]() mutable { dropped = nullptr; });
        } catch (...) {
        }
    }

    void postResumption() noexcept {
        try {
            m_runtime->executor().post([resume = m_resume] { resume.resume(); });
        } catch (...) {
            // Nothing can resume the task without memory; its frame stays.
        }
    }

    TaskRuntime* const m_runtime;
    const CancellationToken m_token;
    const std::coroutine_handle<> m_resume;
    const MakingLimits m_limits;
    // Cancelled once the wait ends, so that the clock forgets the deadline.
    const CancellationToken m_deadlineTimer;
    CancellationToken::Registration m_onCancel;

    std::mutex m_mutex;
    Ending m_ending = Ending::None;
    std::function<R()> m_make;
    size_t m_bytes = 0;
    bool m_holdsBytes = false;
    bool m_running = false;
    BlockingResult<R> m_result;
    std::exception_ptr m_error;
};

template <class R, class F>
class CompletionOperation {
public:
    using Complete = Completion<R>;

    CompletionOperation(MakingLimits limits, F start) : m_limits(std::move(limits)), m_start(std::move(start)) {}

    PointingAwaiter<CompletionOperation> operator co_await() & noexcept { return {this}; }
    PointingAwaiter<CompletionOperation> operator co_await() && noexcept { return {this}; }

    bool suspend(const TaskContext& context, std::coroutine_handle<> resume) {
        m_context = context;
        if (m_context.token.isCancelled()) {
            return false;
        }
        // Shared with the completion, which may come after the task has
        // ended: nothing there touches this operation.
        m_pending = std::make_shared<PendingMaking<R>>(m_context.runtime, m_context.token, resume, m_limits);
        try {
            m_start(m_context.token, Complete([pending = m_pending](std::function<R()> make, MakingCost cost,
                                                                     size_t bytes) {
                        pending->hand(std::move(make), cost, bytes);
                    }));
        } catch (...) {
            if (m_pending->abandon()) {
                throw;
            }
            // The completion came first and its resumption is on its way.
            return true;
        }
        m_pending->arm();
        return true;
    }
    R resume() {
        if (!m_pending) {
            m_context.token.throwIfCancelled();
        }
        return m_pending->take();
    }

private:
    MakingLimits m_limits;
    F m_start;
    TaskContext m_context;
    std::shared_ptr<PendingMaking<R>> m_pending;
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
// result or the error. A cancelled task resumes at once with
// CancellationError, whether `complete` has been called or not, and its
// making function is destroyed without being run where the cancellation (or
// the completion that comes later) finds it; one already running finishes on
// its own thread, its result dropped. So `start` should see that the token's
// cancellation ends its work promptly, and neither it nor the making
// function may point into the task: both may run after the task has ended.
template <class R, class F>
detail::CompletionOperation<R, std::decay_t<F>> awaitCompletion(F&& start) {
    return detail::CompletionOperation<R, std::decay_t<F>>(MakingLimits{}, std::forward<F>(start));
}

// The same, with heavy making within `limits`: it waits for room in the
// budget before it waits for a worker, and the task resumes at the deadline
// whichever it waits for (or while it runs).
template <class R, class F>
detail::CompletionOperation<R, std::decay_t<F>> awaitCompletion(MakingLimits limits, F&& start) {
    return detail::CompletionOperation<R, std::decay_t<F>>(std::move(limits), std::forward<F>(start));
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
