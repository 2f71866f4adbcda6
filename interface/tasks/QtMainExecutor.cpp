/*
 * Runs posted jobs as queued calls on a context object that belongs to the constructing thread.
 * runUntil drives the calling thread's event loop locally until a condition holds or a deadline
 * passes.
 */
#include "tasks/QtMainExecutor.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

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

bool QtMainExecutor::runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    if (condition()) {
        return true;
    }
    const QDeadlineTimer deadline(timeout);
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    // The condition can be any function, so the loop learns of its change only by asking, every 5
    // ms, and quits on the first true or on the deadline.
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition() || deadline.hasExpired()) {
            loop.quit();
        }
    });
    check.start();
    loop.exec();
    return condition();
}

} // namespace lumra
