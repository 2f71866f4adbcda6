#pragma once

#include "HangBound.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <functional>

namespace lumra::testing {

// Runs Qt's event loop (and with it the main-thread tasks) until `condition`
// holds; false when `timeout` passes first, by default the bound on a hang.
inline bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kHangBound) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeout.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Runs the event loop for a while, for things that must not happen.
inline void pumpFor(std::chrono::milliseconds duration) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

} // namespace lumra::testing
