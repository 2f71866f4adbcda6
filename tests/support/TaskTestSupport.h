#pragma once

#include "tasks/ManualExecutor.h"
#include "tasks/Task.h"
#include "tasks/TaskRuntime.h"
#include "HangBound.h"

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

namespace lumra::testing {

// Runs one task to its end on a manual executor and returns its result or
// rethrows its error; a task that has not ended within the bound on a hang
// is cancelled and fails. `whileItRuns`, when given, is called once the task
// has been started, with its handle, on this thread: to wait for an event of
// the run and act on it (move a test's clock on once a read stalls).
template <class T>
T runToEnd(TaskRuntime& runtime, ManualExecutor& executor, Task<T> task,
           const std::function<void(const TaskHandle&)>& whileItRuns = {}) {
    std::optional<T> result;
    std::exception_ptr error;
    auto body = [&]() -> Task<void> {
        try {
            result.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
    };
    const TaskHandle handle = runtime.spawn(body());
    if (whileItRuns) {
        whileItRuns(handle);
    }
    if (!executor.runUntil([&] { return handle.isFinished(); }, kHangBound)) {
        handle.cancel();
        executor.runUntil([&] { return handle.isFinished(); }, kHangBound);
        throw std::runtime_error("task did not finish in time");
    }
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*result);
}

inline void runToEnd(TaskRuntime& runtime, ManualExecutor& executor, Task<void> task,
                     const std::function<void(const TaskHandle&)>& whileItRuns = {}) {
    auto wrapped = [&]() -> Task<bool> {
        co_await std::move(task);
        co_return true;
    };
    runToEnd<bool>(runtime, executor, wrapped(), whileItRuns);
}

} // namespace lumra::testing
