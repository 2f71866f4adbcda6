#pragma once

#include "tasks/Clock.h"
#include "tasks/MainExecutor.h"
#include "tasks/Task.h"
#include "tasks/TaskHandle.h"
#include "tasks/WorkerPool.h"

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

namespace lumra {

// Starts tasks on the main-thread executor and gives them a worker pool for
// blocking work and a clock for sleeps.
class TaskRuntime {
public:
    TaskRuntime(MainExecutor& executor, Clock& clock, size_t maxWorkers = 16);
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    MainExecutor& executor() const { return m_executor; }
    Clock& clock() const { return m_clock; }
    WorkerPool& pool() const { return *m_pool; }

    // Starts `task` on the next turn of the executor with a fresh token.
    // Cancellation ends it quietly; any other escaping error goes to
    // onUnhandledError (by default a line on standard error).
    TaskHandle spawn(Task<void> task);
    // Started tasks whose bodies have not ended yet, cancelled ones included:
    // a cancelled task ends at its next resumption. A program that lets
    // them end before it exits has every task release what it holds.
    size_t unfinishedTasks() const { return m_unfinished->load(); }

    std::function<void(std::exception_ptr)> onUnhandledError;

private:
    MainExecutor& m_executor;
    Clock& m_clock;
    std::unique_ptr<WorkerPool> m_pool;
    // Shared with the tasks, which may end after the runtime.
    std::shared_ptr<std::atomic<size_t>> m_unfinished = std::make_shared<std::atomic<size_t>>(0);
};

} // namespace lumra
