#pragma once

#include "tasks/MainExecutor.h"

#include <QObject>
#include <QPointer>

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

private:
    QObject* m_context;
};

} // namespace lumra
