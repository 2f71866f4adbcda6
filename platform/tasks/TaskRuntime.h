#pragma once

#include "tasks/Clock.h"
#include "tasks/MainExecutor.h"
#include "tasks/Task.h"
#include "tasks/TaskHandle.h"
#include "tasks/WorkerPool.h"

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

    std::function<void(std::exception_ptr)> onUnhandledError;

private:
    MainExecutor& m_executor;
    Clock& m_clock;
    std::unique_ptr<WorkerPool> m_pool;
};

} // namespace lumra
