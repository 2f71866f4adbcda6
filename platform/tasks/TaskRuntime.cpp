/*
 * Starts each spawned Task<void> inside a root coroutine that ends cancellation quietly, reports
 * any other escaping error, then marks the task's handle finished and lowers the runtime's
 * unfinished count. The spawn method counts the task first, builds the root frame, gives it the
 * runtime and the handle's token as context, and posts its first resumption to the main executor.
 */
#include "tasks/TaskRuntime.h"

#include <iostream>

namespace lumra {

namespace {

// A started task's frame: eager once resumed, and it frees itself at the end.
struct RootTask {
    struct promise_type : detail::PromiseBase {
        RootTask get_return_object() { return RootTask{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        // Never suspending at the end makes the frame destroy itself as soon as the body ends, so
        // nothing destroys it through the handle afterwards.
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
    };
    std::coroutine_handle<promise_type> handle;
};

// With no handler set, the error's message goes to standard error, or a plain line when the error
// is not a std::exception.
void reportUnhandled(const std::function<void(std::exception_ptr)>& handler, std::exception_ptr error) {
    if (handler) {
        handler(error);
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::cerr << "Unhandled task error: " << e.what() << '\n';
    } catch (...) {
        std::cerr << "Unhandled task error\n";
    }
}

// Whether the task succeeds, is cancelled or fails, finished runs once it ends, so the unfinished
// count always comes back down.
RootTask runRoot(Task<void> task, std::function<void()> finished, const TaskRuntime* runtime) {
    try {
        co_await std::move(task);
    } catch (const CancellationError&) {
    } catch (...) {
        reportUnhandled(runtime->onUnhandledError, std::current_exception());
    }
    finished();
}

} // namespace

TaskRuntime::TaskRuntime(MainExecutor& executor, Clock& clock, size_t maxWorkers)
    : m_executor(executor), m_clock(clock), m_pool(std::make_unique<WorkerPool>(maxWorkers)) {}

TaskHandle TaskRuntime::spawn(Task<void> task) {
    TaskHandle handle;
    auto state = handle.m_state;
    // Counted before the frame is even posted, so unfinishedTasks already includes a task that has
    // not had its first turn.
    ++*m_unfinished;
    RootTask root = runRoot(
        std::move(task),
        [state, unfinished = m_unfinished] {
            state->finished = true;
            --*unfinished;
        },
        this);
    // Set before the first resumption is posted, so the task body starts with this runtime and the
    // handle's token in its context.
    root.handle.promise().context = TaskContext{this, handle.token()};
    m_executor.post([frame = root.handle] { frame.resume(); });
    return handle;
}

} // namespace lumra
