#pragma once

#include "tasks/ManualExecutor.h"
#include "tasks/Task.h"
#include "tasks/TaskRuntime.h"

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

namespace lumra::testing {

// Runs one task to its end on a manual executor and returns its result or
// rethrows its error.
template <class T>
T runToEnd(TaskRuntime& runtime, ManualExecutor& executor, Task<T> task,
           std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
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
    if (!executor.runUntil([&] { return handle.isFinished(); }, timeout)) {
        handle.cancel();
        executor.runUntil([&] { return handle.isFinished(); });
        throw std::runtime_error("task did not finish in time");
    }
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*result);
}

inline void runToEnd(TaskRuntime& runtime, ManualExecutor& executor, Task<void> task,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto wrapped = [&]() -> Task<bool> {
        co_await std::move(task);
        co_return true;
    };
    runToEnd<bool>(runtime, executor, wrapped(), timeout);
}

} // namespace lumra::testing
