#pragma once

#include "tasks/MainExecutor.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

namespace lumra {

// The main-thread executor of the programs: jobs run as queued calls on Qt's
// event loop of the thread that made the executor.
class QtMainExecutor : public MainExecutor {
public:
    QtMainExecutor();
    ~QtMainExecutor() override;
    QtMainExecutor(const QtMainExecutor&) = delete;
    QtMainExecutor& operator=(const QtMainExecutor&) = delete;

    void post(std::function<void()> job) override;
    bool isCurrentThread() const override;

    // Runs Qt's event loop of the calling thread, and with it the jobs of
    // the executors made there, until `condition` holds; false when
    // `timeout` passes first.
    static bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

private:
    QObject* m_context;
};

} // namespace lumra
