#include "tasks/QtMainExecutor.h"

#include <QMetaObject>
#include <QThread>

namespace lumra {

QtMainExecutor::QtMainExecutor() : m_context(new QObject) {}

QtMainExecutor::~QtMainExecutor() {
    // Jobs still queued are dropped with their context.
    delete m_context;
}

void QtMainExecutor::post(std::function<void()> job) {
    QMetaObject::invokeMethod(m_context, std::move(job), Qt::QueuedConnection);
}

bool QtMainExecutor::isCurrentThread() const {
    return QThread::currentThread() == m_context->thread();
}

} // namespace lumra
