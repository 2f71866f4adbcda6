#pragma once

#include "tasks/TaskHandle.h"

#include <optional>

namespace lumra {

// The place where an owner keeps its one running task of a kind. Setting a new
// task does not cancel the old one (callers cancel first when they mean to);
// destroying the slot cancels its task, so nothing outlives its owner's state.
class TaskSlot {
public:
    TaskSlot() = default;
    TaskSlot(const TaskSlot&) = delete;
    TaskSlot& operator=(const TaskSlot&) = delete;
    ~TaskSlot() { cancel(); }

    void set(TaskHandle handle) { m_handle = std::move(handle); }
    // Cancels the task, if any, and empties the slot.
    void cancel() {
        if (m_handle) {
            m_handle->cancel();
        }
        m_handle.reset();
    }
    // Cancels the task, if any, but keeps holding it until it ends: the slot
    // stays taken, so that an owner that starts only into an empty slot waits
    // for the cancelled task to finish its own cleanup.
    void cancelKeepingHandle() {
        if (m_handle) {
            m_handle->cancel();
        }
    }
    // Empties the slot without cancelling.
    void clear() { m_handle.reset(); }
    // True while the slot holds a task that has not ended.
    bool isActive() const { return m_handle && !m_handle->isFinished(); }
    bool holds(const TaskHandle& handle) const { return m_handle && *m_handle == handle; }
    const std::optional<TaskHandle>& handle() const { return m_handle; }

private:
    std::optional<TaskHandle> m_handle;
};

} // namespace lumra
