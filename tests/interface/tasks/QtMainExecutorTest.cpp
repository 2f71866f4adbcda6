/*
 * Checks that a QtMainExecutor driving a TaskRuntime runs blocking work off the calling thread and
 * resumes the coroutine on the thread that runs the Qt event loop. It also checks that runUntil
 * pumps events until a predicate holds or a time limit passes. The first test pumps events by
 * hand, in a bounded loop, until the spawned task reports that it has finished.
 */
#include "tasks/QtMainExecutor.h"

#include "tasks/SystemClock.h"
#include "tasks/TaskAwaiters.h"
#include "tasks/TaskRuntime.h"
#include "HangBound.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <thread>

namespace lumra {
namespace {

TEST(QtMainExecutor, TasksResumeOnTheEventLoopThread) {
    QtMainExecutor executor;
    SystemClock clock;
    TaskRuntime runtime(executor, clock);
    EXPECT_TRUE(executor.isCurrentThread());

    std::thread::id workThread;
    std::thread::id resumedThread;
    bool sawMainThread = false;
    auto body = [&]() -> Task<> {
        co_await runBlocking([&](const CancellationToken&) { workThread = std::this_thread::get_id(); });
        resumedThread = std::this_thread::get_id();
        sawMainThread = executor.isCurrentThread();
        co_await sleepFor(0.01);
    };
    const TaskHandle handle = runtime.spawn(body());
    QElapsedTimer timer;
    timer.start();
    // Ten seconds bounds the pump, so a task that never finishes fails the assertion below instead
    // of hanging; each processEvents call waits at most 10 ms.
    while (!handle.isFinished() && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_TRUE(handle.isFinished());
    EXPECT_NE(workThread, std::this_thread::get_id());
    EXPECT_EQ(resumedThread, std::this_thread::get_id());
    EXPECT_TRUE(sawMainThread);
}

TEST(QtMainExecutor, RunsTheEventLoopUntilTheConditionHoldsOrTimeRunsOut) {
    QtMainExecutor executor;
    int turns = 0;
    executor.post([&] { ++turns; });
    EXPECT_TRUE(QtMainExecutor::runUntil([&] { return turns == 1; }, testing::kHangBound));

    QElapsedTimer waited;
    waited.start();
    // A predicate that never holds makes runUntil return false only once the full 100 ms has
    // passed; the 5000 ms ceiling catches a loop that overruns its limit.
    EXPECT_FALSE(QtMainExecutor::runUntil([] { return false; }, std::chrono::milliseconds(100)));
    EXPECT_GE(waited.elapsed(), 100);
    EXPECT_LT(waited.elapsed(), 5000);
}

} // namespace
} // namespace lumra
