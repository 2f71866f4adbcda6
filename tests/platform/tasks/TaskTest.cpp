#include "HeldPool.h"
#include "SkippableClock.h"
#include "tasks/InstantClock.h"
#include "tasks/MakingBudget.h"
#include "tasks/ManualExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/Task.h"
#include "tasks/TaskAwaiters.h"
#include "tasks/TaskRuntime.h"
#include "tasks/TaskSlot.h"
#include "HangBound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumra {
namespace {

using namespace std::chrono_literals;

class TaskTest : public ::testing::Test {
protected:
    ManualExecutor executor;
    SystemClock clock;
    TaskRuntime runtime{executor, clock};
};

Task<int> doubled(int value) {
    const int result = co_await runBlocking([value](const CancellationToken&) { return value * 2; });
    co_return result;
}

Task<int> failing() {
    co_await runBlocking([](const CancellationToken&) { throw std::runtime_error("broken"); });
    co_return 0;
}

TEST_F(TaskTest, BlockingWorkRunsOffTheMainThreadAndResumesOnIt) {
    std::thread::id workThread;
    std::thread::id resumedThread;
    int result = 0;
    auto handleBody = [&]() -> Task<> {
        result = co_await runBlocking([&](const CancellationToken&) {
            workThread = std::this_thread::get_id();
            return 21;
        });
        resumedThread = std::this_thread::get_id();
        result += co_await doubled(10);
    };
    auto handle = runtime.spawn(handleBody());
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
    EXPECT_EQ(result, 41);
    EXPECT_NE(workThread, std::this_thread::get_id());
    EXPECT_EQ(resumedThread, std::this_thread::get_id());
}

TEST_F(TaskTest, ErrorsReachTheAwaitingTask) {
    std::string caught;
    auto handleBody = [&]() -> Task<> {
        try {
            co_await failing();
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
    };
    auto handle = runtime.spawn(handleBody());
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
    EXPECT_EQ(caught, "broken");
}

// The work's captures are destroyed exactly once, also when it throws.
TEST_F(TaskTest, FailingWorkReleasesItsCapturesOnce) {
    auto shared = std::make_shared<int>(5);
    bool caught = false;
    auto failingBody = [](std::shared_ptr<int> value) -> Task<int> {
        co_return co_await runBlocking([value](const CancellationToken&) -> int { throw std::runtime_error("no"); });
    };
    auto handleBody = [&]() -> Task<> {
        try {
            co_await failingBody(shared);
        } catch (const std::runtime_error&) {
            caught = true;
        }
        try {
            co_await sleepFor(0);
            co_await runBlocking([shared](const CancellationToken&) { throw std::runtime_error("again"); });
        } catch (const std::runtime_error&) {
        }
    };
    auto handle = runtime.spawn(handleBody());
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
    EXPECT_TRUE(caught);
    EXPECT_EQ(shared.use_count(), 1);
}

TEST_F(TaskTest, CancelledTaskStopsAtItsNextAwaitAndNeverAppliesItsResult) {
    std::atomic<bool> release{false};
    std::atomic<bool> workStarted{false};
    bool applied = false;
    bool cancelledSeen = false;
    auto handleBody = [&]() -> Task<> {
        try {
            const int value = co_await runBlocking([&](const CancellationToken&) {
                workStarted = true;
                while (!release) {
                    std::this_thread::sleep_for(1ms);
                }
                return 7;
            });
            applied = value == 7;
        } catch (const CancellationError&) {
            cancelledSeen = true;
            throw;
        }
    };
    auto handle = runtime.spawn(handleBody());
    ASSERT_TRUE(executor.runUntil([&] { return workStarted.load(); }, testing::kHangBound));
    handle.cancel();
    release = true;
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
    EXPECT_FALSE(applied);
    EXPECT_TRUE(cancelledSeen);
}

TEST_F(TaskTest, TaskCancelledBeforeItStartsRunsNoWork) {
    bool workRan = false;
    auto handleBody = [&]() -> Task<> {
        co_await runBlocking([&](const CancellationToken&) { workRan = true; });
    };
    auto handle = runtime.spawn(handleBody());
    handle.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
    EXPECT_FALSE(workRan);
}

TEST_F(TaskTest, BlockingWorkSeesTheTaskToken) {
    std::atomic<bool> workStarted{false};
    std::atomic<bool> sawCancel{false};
    auto handleBody = [&]() -> Task<> {
        co_await runBlocking([&](const CancellationToken& token) {
            workStarted = true;
            const auto deadline = std::chrono::steady_clock::now() + testing::kHangBound;
            while (!token.isCancelled() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
            sawCancel = token.isCancelled();
        });
    };
    auto handle = runtime.spawn(handleBody());
    ASSERT_TRUE(executor.runUntil([&] { return workStarted.load(); }, testing::kHangBound));
    handle.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
    EXPECT_TRUE(sawCancel);
}

// The sleep is an hour, far past the bound on the test's wait: only the
// cancel can end it within the test.
TEST_F(TaskTest, CancellingASleepWakesItAtOnce) {
    bool finishedSleep = false;
    auto handleBody = [&]() -> Task<> {
        co_await sleepFor(3600.0);
        finishedSleep = true;
    };
    auto handle = runtime.spawn(handleBody());
    executor.runPending();
    handle.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
    EXPECT_FALSE(finishedSleep);
}

TEST_F(TaskTest, SleepWaitsOnTheSystemClock) {
    double slept = 0;
    auto handleBody = [&]() -> Task<> {
        const double start = clock.now();
        co_await sleepFor(0.05);
        slept = clock.now() - start;
    };
    auto handle = runtime.spawn(handleBody());
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
    EXPECT_GE(slept, 0.05);
}

// The system clock, whose timer thread can be held in its next reading of
// the time: there it holds the clock's lock, between looking for cancelled
// timers and waiting for the next deadline.
class HeldReadingClock : public SystemClock {
public:
    double now() const override {
        std::unique_lock lock(m_holdMutex);
        if (m_armed && std::this_thread::get_id() != m_armedBy) {
            m_armed = false;
            m_held = true;
            m_holdChanged.notify_all();
            m_holdChanged.wait(lock, [this] { return m_released; });
        }
        return SystemClock::now();
    }

    void holdNextReading() {
        std::lock_guard lock(m_holdMutex);
        m_armed = true;
        m_armedBy = std::this_thread::get_id();
    }
    bool waitUntilHeld() {
        std::unique_lock lock(m_holdMutex);
        return m_holdChanged.wait_for(lock, testing::kHangBound, [this] { return m_held; });
    }
    void release() {
        {
            std::lock_guard lock(m_holdMutex);
            m_released = true;
        }
        m_holdChanged.notify_all();
    }

private:
    mutable std::mutex m_holdMutex;
    mutable std::condition_variable m_holdChanged;
    mutable bool m_armed = false;
    mutable bool m_held = false;
    bool m_released = false;
    std::thread::id m_armedBy;
};

// A timer cancelled long before its deadline leaves the clock's queue at
// once, and what its call holds with it, even when the cancellation comes
// while the timer thread is about to wait for that deadline: it is not
// missed until then.
TEST(SystemClockTest, ACancelledTimerLetsGoOfItsCallBeforeItsDeadline) {
    HeldReadingClock clock;
    CancellationToken token;
    auto owned = std::make_shared<int>(1);
    const std::weak_ptr<int> watched = owned;
    std::atomic<bool> fired = false;
    const double deadline = clock.now() + 3600;
    clock.holdNextReading();
    // Scheduling ends under the clock's lock, so it waits for the timer
    // thread too.
    std::thread scheduler([&, owned = std::move(owned)]() mutable {
        clock.schedule(deadline, token, [owned = std::move(owned), &fired] { fired = true; });
    });
    EXPECT_TRUE(clock.waitUntilHeld());

    // The cancellation runs while the timer thread is held. Its wake-up must
    // reach the thread whether it comes before the thread waits or after:
    // the thread is let go once the cancellation has ended or, when it
    // waits for the clock's lock, after a second.
    std::atomic<bool> cancelled = false;
    std::thread canceller([&] {
        token.cancel();
        cancelled = true;
    });
    const auto cancelStart = std::chrono::steady_clock::now();
    while (!cancelled && std::chrono::steady_clock::now() - cancelStart < 1s) {
        std::this_thread::sleep_for(1ms);
    }
    clock.release();
    canceller.join();
    scheduler.join();
    EXPECT_TRUE(fired);

    const auto waitStart = std::chrono::steady_clock::now();
    while (!watched.expired() && std::chrono::steady_clock::now() - waitStart < testing::kHangBound) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(watched.expired()) << "the cancelled timer stayed queued until its deadline";
}

TEST(TaskInstantClock, LongPollsRunWithoutWaitingButSeeTimePass) {
    ManualExecutor executor;
    InstantClock clock;
    TaskRuntime runtime(executor, clock);
    int polls = 0;
    double elapsed = 0;
    auto handleBody = [&]() -> Task<> {
        const double start = clock.now();
        for (int i = 0; i < 1680; ++i) {
            co_await sleepFor(0.25);
            ++polls;
        }
        elapsed = clock.now() - start;
    };
    auto handle = runtime.spawn(handleBody());
    const auto wallStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
    EXPECT_LT(std::chrono::steady_clock::now() - wallStart, 5s);
    EXPECT_EQ(polls, 1680);
    EXPECT_DOUBLE_EQ(elapsed, 420.0);
    EXPECT_EQ(clock.sleeps(), 1680u);
}

TEST_F(TaskTest, UnhandledErrorsAreReportedButCancellationIsNot) {
    std::vector<std::string> reported;
    runtime.onUnhandledError = [&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            reported.push_back(e.what());
        }
    };
    auto failingTaskBody = []() -> Task<> { co_await failing(); };
    auto failingTask = runtime.spawn(failingTaskBody());
    auto cancelledBody = []() -> Task<> { co_await sleepFor(10); };
    auto cancelled = runtime.spawn(cancelledBody());
    cancelled.cancel();
    ASSERT_TRUE(
        executor.runUntil([&] { return failingTask.isFinished() && cancelled.isFinished(); }, testing::kHangBound));
    EXPECT_EQ(reported, std::vector<std::string>{"broken"});
}

TEST_F(TaskTest, TasksCountAsUnfinishedUntilTheirBodiesEndHoweverTheyEnd) {
    EXPECT_EQ(runtime.unfinishedTasks(), 0u);
    auto succeedingBody = []() -> Task<> { co_await doubled(2); };
    auto succeeding = runtime.spawn(succeedingBody());
    auto failingTaskBody = []() -> Task<> { co_await failing(); };
    runtime.onUnhandledError = [](std::exception_ptr) {};
    auto failed = runtime.spawn(failingTaskBody());
    auto sleepingBody = []() -> Task<> { co_await sleepFor(10); };
    auto cancelled = runtime.spawn(sleepingBody());
    // Counted from the start, before the executor first runs them.
    EXPECT_EQ(runtime.unfinishedTasks(), 3u);
    ASSERT_TRUE(executor.runUntil([&] { return succeeding.isFinished() && failed.isFinished(); }, testing::kHangBound));
    EXPECT_EQ(runtime.unfinishedTasks(), 1u);
    // A cancelled task is unfinished until its next resumption.
    cancelled.cancel();
    EXPECT_EQ(runtime.unfinishedTasks(), 1u);
    ASSERT_TRUE(executor.runUntil([&] { return cancelled.isFinished(); }, testing::kHangBound));
    EXPECT_EQ(runtime.unfinishedTasks(), 0u);
}

TEST_F(TaskTest, SlotCancelsOnDemandAndWhenDestroyed) {
    auto firstBody = []() -> Task<> { co_await sleepFor(10); };
    auto first = runtime.spawn(firstBody());
    auto secondBody = []() -> Task<> { co_await sleepFor(10); };
    auto second = runtime.spawn(secondBody());
    {
        TaskSlot slot;
        slot.set(first);
        EXPECT_TRUE(slot.isActive());
        EXPECT_TRUE(slot.holds(first));
        slot.cancel();
        EXPECT_FALSE(slot.isActive());
        EXPECT_TRUE(first.isCancelled());

        slot.set(second);
        slot.clear();
        EXPECT_FALSE(second.isCancelled());
        slot.set(second);
    }
    EXPECT_TRUE(second.isCancelled());
    ASSERT_TRUE(executor.runUntil([&] { return first.isFinished() && second.isFinished(); }, testing::kHangBound));
}

TEST_F(TaskTest, SlotKeepsACancelledTaskUntilItEnds) {
    auto body = []() -> Task<> { co_await sleepFor(10); };
    auto running = runtime.spawn(body());
    TaskSlot slot;
    slot.cancelKeepingHandle();
    EXPECT_FALSE(slot.handle().has_value());
    slot.set(running);
    slot.cancelKeepingHandle();
    EXPECT_TRUE(running.isCancelled());
    // Taken, and running, until the task itself resumes and ends.
    EXPECT_TRUE(slot.holds(running));
    EXPECT_TRUE(slot.isActive());
    ASSERT_TRUE(executor.runUntil([&] { return running.isFinished(); }, testing::kHangBound));
    EXPECT_TRUE(slot.holds(running));
    EXPECT_FALSE(slot.isActive());
}

TEST(CancellationTokenTest, CallbacksRunOnceAndUnregisterCleanly) {
    CancellationToken token;
    int calls = 0;
    auto kept = token.onCancel([&] { ++calls; });
    {
        auto dropped = token.onCancel([&] { calls += 100; });
    }
    token.cancel();
    token.cancel();
    EXPECT_EQ(calls, 1);
    auto late = token.onCancel([&] { ++calls; });
    EXPECT_EQ(calls, 2);
    EXPECT_THROW(token.throwIfCancelled(), CancellationError);
}

// Whatever thread completes an await only hands the making function over:
// complete() returns before it runs, it runs and what it owns is freed on a
// worker, and the task resumes on the main thread with its value or error.
TEST_F(TaskTest, CompletedWorkIsMadeAndFreedOnAWorker) {
    struct Owned {
        explicit Owned(std::thread::id* freed) : freedOn(freed) {}
        ~Owned() { *freedOn = std::this_thread::get_id(); }
        std::thread::id* freedOn;
    };
    std::vector<std::thread> completers;
    std::vector<std::thread::id> completerIds;
    std::vector<std::thread::id> madeOn;
    std::vector<std::thread::id> freedOn(2);
    std::atomic<bool> completeReturned = false;
    std::vector<bool> madeAfterCompleteReturned;
    int value = 0;
    std::string caught;
    const auto completeLater = [&](int result, bool fails) {
        return [&, result, fails](const CancellationToken&, Completion<int> complete) {
            completeReturned = false;
            std::thread::id* freed = &freedOn[completers.size()];
            completers.emplace_back([&, complete, result, fails, freed] {
                complete([&, owned = std::make_shared<Owned>(freed), result, fails]() -> int {
                    madeOn.push_back(std::this_thread::get_id());
                    testing::pollUntil([&] { return completeReturned.load(); });
                    madeAfterCompleteReturned.push_back(completeReturned);
                    if (fails) {
                        throw std::runtime_error("made badly");
                    }
                    return result;
                });
                completeReturned = true;
            });
            completerIds.push_back(completers.back().get_id());
        };
    };
    std::thread::id resumedOn;
    auto body = [&]() -> Task<> {
        value = co_await awaitCompletion<int>(completeLater(7, false));
        resumedOn = std::this_thread::get_id();
        try {
            co_await awaitCompletion<int>(completeLater(0, true));
        } catch (const std::runtime_error& error) {
            caught = error.what();
        }
    };
    auto handle = runtime.spawn(body());
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
    for (std::thread& completer : completers) {
        completer.join();
    }
    EXPECT_EQ(value, 7);
    EXPECT_EQ(caught, "made badly");
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
    ASSERT_EQ(madeOn.size(), 2u);
    EXPECT_EQ(madeAfterCompleteReturned, (std::vector<bool>{true, true})) << "complete() ran the making function";
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        for (const std::thread::id elsewhere : {completerIds[i], std::this_thread::get_id()}) {
            EXPECT_NE(madeOn[i], elsewhere);
            EXPECT_NE(freedOn[i], elsewhere);
        }
    }
}

// Neither a task cancelled before its completion nor light work waits for a
// worker: both resume while every worker is busy, the light work made on the
// main thread.
TEST(TaskCompletion, NeitherACancelledTaskNorLightWorkWaitsForABusyPool) {
    struct Case {
        const char* name;
        bool cancelled;
        MakingCost cost;
    };
    const Case cases[] = {
        {"cancelled, heavy", true, MakingCost::Heavy},
        {"light", false, MakingCost::Light},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualExecutor executor;
        SystemClock clock;
        TaskRuntime runtime(executor, clock, 1);
        std::atomic<bool> release = false;
        std::atomic<bool> occupied = false;
        auto occupy = [&]() -> Task<> {
            co_await runBlocking([&](const CancellationToken&) {
                occupied = true;
                while (!release) {
                    std::this_thread::sleep_for(1ms);
                }
            });
        };
        const TaskHandle busy = runtime.spawn(occupy());
        ASSERT_TRUE(executor.runUntil([&] { return occupied.load(); }, testing::kHangBound));

        std::optional<Completion<int>> pending;
        CancellationToken::Registration onCancel;
        std::thread completer;
        std::thread::id madeOn;
        std::optional<int> value;
        bool cancelled = false;
        auto body = [&]() -> Task<> {
            try {
                value = co_await awaitCompletion<int>([&](const CancellationToken& token, Completion<int> complete) {
                    pending = complete;
                    const auto make = [&] {
                        madeOn = std::this_thread::get_id();
                        return 5;
                    };
                    if (c.cancelled) {
                        onCancel = token.onCancel([&, make] { (*pending)(make, c.cost); });
                    } else {
                        completer = std::thread([&, make] { (*pending)(make, c.cost); });
                    }
                });
            } catch (const CancellationError&) {
                cancelled = true;
            }
        };
        const TaskHandle handle = runtime.spawn(body());
        ASSERT_TRUE(executor.runUntil([&] { return pending.has_value(); }, testing::kHangBound));
        if (c.cancelled) {
            handle.cancel();
        }
        const bool ended = executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound);
        release = true;
        if (completer.joinable()) {
            completer.join();
        }
        ASSERT_TRUE(executor.runUntil([&] { return busy.isFinished(); }, testing::kHangBound));
        EXPECT_TRUE(ended) << "the task waited for the busy worker";
        EXPECT_EQ(cancelled, c.cancelled);
        if (!c.cancelled) {
            EXPECT_EQ(value, 5);
            EXPECT_EQ(madeOn, std::this_thread::get_id());
        }
    }
}

// A cancelled task ends with CancellationError at once, without waiting for
// its completion; the value made for it later is never made, and what its
// making function owns is freed where the completion arrives.
TEST_F(TaskTest, ACancelledTaskEndsBeforeItsCompletion) {
    std::optional<Completion<int>> pending;
    bool cancelled = false;
    bool resumed = false;
    auto body = [&]() -> Task<> {
        try {
            co_await awaitCompletion<int>([&](const CancellationToken&, Completion<int> complete) {
                pending = complete;
            });
            resumed = true;
        } catch (const CancellationError&) {
            cancelled = true;
        }
    };
    auto handle = runtime.spawn(body());
    executor.runUntil([&] { return pending.has_value(); }, testing::kHangBound);
    executor.runUntil([] { return false; }, 20ms);
    EXPECT_FALSE(handle.isFinished()) << "the task ended before its completion";
    handle.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(resumed);

    bool made = false;
    auto owned = std::make_shared<int>(1);
    const std::weak_ptr<int> watched = owned;
    std::thread([&, owned = std::move(owned)]() mutable {
        (*pending)([&, owned = std::move(owned)] {
            made = true;
            return *owned;
        });
    }).join();
    EXPECT_TRUE(watched.expired()) << "the making function outlived a completion that nobody waits for";
    executor.runUntil([] { return false; }, 20ms);
    EXPECT_FALSE(made);
}

// However long every worker stays busy, heavy making that waits for one
// ends at the task's deadline, with the deadline's error, or at its
// cancellation; either way it is never made once the workers are free. The
// workers stay held until the wait has ended, and the deadline comes when
// the test moves the clock on, so neither a slow machine nor a quick one
// changes what is seen.
TEST(TaskCompletion, ADeadlineOrACancelEndsAWaitForABusyPool) {
    enum class Ends { AtTheDeadline, AtTheCancel };
    for (const Ends ends : {Ends::AtTheDeadline, Ends::AtTheCancel}) {
        SCOPED_TRACE(ends == Ends::AtTheDeadline ? "deadline" : "cancel");
        ManualExecutor executor;
        testing::SkippableClock clock;
        TaskRuntime runtime(executor, clock, 2);
        testing::HeldPool busy(runtime, 2);
        ASSERT_EQ(busy.held(), 2u);

        std::atomic<bool> made = false;
        std::string caught;
        // Far past any wait of the test, so that only the skip brings it.
        constexpr double kDeadline = 3600;
        MakingLimits limits;
        limits.deadline = MakingLimits::Deadline{&clock, clock.now() + kDeadline,
                                                 std::make_exception_ptr(std::runtime_error("late"))};
        auto body = [&]() -> Task<> {
            try {
                co_await awaitCompletion<int>(limits, [&](const CancellationToken&, Completion<int> complete) {
                    complete([&] {
                        made = true;
                        return 1;
                    });
                });
            } catch (const CancellationError&) {
                caught = "cancelled";
            } catch (const std::runtime_error& error) {
                caught = error.what();
            }
        };
        const TaskHandle handle = runtime.spawn(body());
        executor.runPending();
        ASSERT_FALSE(handle.isFinished()) << "the wait ended before its deadline or cancel";
        if (ends == Ends::AtTheDeadline) {
            clock.skip(kDeadline);
        } else {
            handle.cancel();
        }
        ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
        EXPECT_EQ(caught, ends == Ends::AtTheDeadline ? "late" : "cancelled");
        EXPECT_EQ(busy.held(), 2u) << "the wait ended only as a worker came free";
        busy.release();
        // Two jobs that wait for each other hold both workers at once, which
        // they can do only once every job queued before them has ended.
        const auto arrived = std::make_shared<std::atomic<int>>(0);
        for (int i = 0; i < 2; ++i) {
            runtime.pool().submit([arrived] {
                ++*arrived;
                while (*arrived < 2) {
                    std::this_thread::sleep_for(1ms);
                }
            });
        }
        ASSERT_TRUE(executor.runUntil([&] { return *arrived == 2; }, testing::kHangBound));
        EXPECT_FALSE(made);
    }
}

// Heavy making within a budget waits for room, holding no worker, and goes
// in the order of asking; small making never waits, and the cancellation of
// a task that waits for room gives nothing of the budget away.
TEST(TaskCompletion, HeavyMakingWaitsForRoomInItsBudget) {
    ManualExecutor executor;
    SystemClock clock;
    TaskRuntime runtime(executor, clock, 8);
    constexpr size_t kLarge = 1'000'000;
    MakingLimits limits;
    limits.budget = std::make_shared<MakingBudget>(2 * kLarge);

    std::atomic<int> making = 0;
    std::atomic<int> mostAtOnce = 0;
    std::atomic<bool> release = false;
    std::vector<std::string> order;
    const auto makeHeld = [&](std::string name) {
        return [&, name]() {
            const int now = ++making;
            int most = mostAtOnce.load();
            while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
            }
            while (!release) {
                std::this_thread::sleep_for(1ms);
            }
            --making;
            return name;
        };
    };
    const auto call = [&](std::string name, size_t bytes) -> Task<> {
        try {
            order.push_back(co_await awaitCompletion<std::string>(
                limits, [&, name, bytes](const CancellationToken&, Completion<std::string> complete) {
                    complete(makeHeld(name), MakingCost::Heavy, bytes);
                }));
        } catch (const CancellationError&) {
            order.push_back(name + " cancelled");
        }
    };
    std::vector<TaskHandle> handles;
    for (const char* name : {"a", "b", "c", "d"}) {
        handles.push_back(runtime.spawn(call(name, kLarge)));
    }
    ASSERT_TRUE(executor.runUntil([&] { return making == 2; }, testing::kHangBound));
    executor.runUntil([] { return false; }, 100ms);
    EXPECT_EQ(making, 2) << "more than the budget made at once";

    // Small making goes past the queue; the task that waits for room ends
    // at its cancel.
    const TaskHandle small = runtime.spawn(call("small", MakingBudget::kNeverWaits));
    ASSERT_TRUE(executor.runUntil([&] { return making == 3; }, testing::kHangBound));
    // It ends while the making it waits for is still held: at its cancel.
    handles[2].cancel();
    ASSERT_TRUE(executor.runUntil([&] { return handles[2].isFinished(); }, testing::kHangBound));

    release = true;
    ASSERT_TRUE(executor.runUntil(
        [&] {
            return small.isFinished() &&
                   std::all_of(handles.begin(), handles.end(), [](const TaskHandle& h) { return h.isFinished(); });
        },
        testing::kHangBound));
    EXPECT_EQ(order.front(), "c cancelled");
    EXPECT_EQ(std::count(order.begin(), order.end(), "d"), 1);
    EXPECT_EQ(mostAtOnce, 3) << "the two large ones and the small one";
}

// The budget itself: first come, first admitted; past the limit only alone;
// small requests never wait.
TEST(MakingBudgetTest, AdmitsInOrderWithinItsLimit) {
    constexpr size_t kUnit = 100'000; // above what never waits
    static_assert(kUnit > MakingBudget::kNeverWaits);
    MakingBudget budget(10 * kUnit);
    std::vector<std::string> admitted;
    const auto ask = [&](const std::string& name, size_t bytes) {
        budget.admit(bytes, [&, name] { admitted.push_back(name); });
    };
    ask("a", 6 * kUnit);
    ask("b", 5 * kUnit); // waits: 11 units
    ask("c", 3 * kUnit); // would fit, but b asked first
    ask("small", MakingBudget::kNeverWaits);
    EXPECT_EQ(admitted, (std::vector<std::string>{"a", "small"}));
    budget.release(MakingBudget::kNeverWaits);
    EXPECT_EQ(admitted.size(), 2u);
    budget.release(6 * kUnit);
    EXPECT_EQ(admitted, (std::vector<std::string>{"a", "small", "b", "c"}));
    ask("larger than the budget", 50 * kUnit);
    budget.release(5 * kUnit);
    EXPECT_EQ(admitted.size(), 4u);
    budget.release(3 * kUnit);
    EXPECT_EQ(admitted.back(), "larger than the budget");
    ask("d", kUnit);
    EXPECT_EQ(admitted.back(), "larger than the budget");
    budget.release(50 * kUnit);
    EXPECT_EQ(admitted.back(), "d");
}

} // namespace
} // namespace lumra
