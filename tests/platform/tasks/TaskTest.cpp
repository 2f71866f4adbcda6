#include "tasks/InstantClock.h"
#include "tasks/ManualExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/Task.h"
#include "tasks/TaskAwaiters.h"
#include "tasks/TaskRuntime.h"
#include "tasks/TaskSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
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
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }));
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
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }));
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
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }));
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
    ASSERT_TRUE(executor.runUntil([&] { return workStarted.load(); }));
    handle.cancel();
    release = true;
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }));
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
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }));
    EXPECT_FALSE(workRan);
}

TEST_F(TaskTest, BlockingWorkSeesTheTaskToken) {
    std::atomic<bool> workStarted{false};
    std::atomic<bool> sawCancel{false};
    auto handleBody = [&]() -> Task<> {
        co_await runBlocking([&](const CancellationToken& token) {
            workStarted = true;
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (!token.isCancelled() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
            sawCancel = token.isCancelled();
        });
    };
    auto handle = runtime.spawn(handleBody());
    ASSERT_TRUE(executor.runUntil([&] { return workStarted.load(); }));
    handle.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }));
    EXPECT_TRUE(sawCancel);
}

TEST_F(TaskTest, CancellingASleepWakesItAtOnce) {
    bool finishedSleep = false;
    auto handleBody = [&]() -> Task<> {
        co_await sleepFor(30.0);
        finishedSleep = true;
    };
    auto handle = runtime.spawn(handleBody());
    executor.runPending();
    const auto start = std::chrono::steady_clock::now();
    handle.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, 2s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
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
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }));
    EXPECT_GE(slept, 0.05);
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
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }));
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
    ASSERT_TRUE(executor.runUntil([&] { return failingTask.isFinished() && cancelled.isFinished(); }));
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
    ASSERT_TRUE(executor.runUntil([&] { return succeeding.isFinished() && failed.isFinished(); }));
    EXPECT_EQ(runtime.unfinishedTasks(), 1u);
    // A cancelled task is unfinished until its next resumption.
    cancelled.cancel();
    EXPECT_EQ(runtime.unfinishedTasks(), 1u);
    ASSERT_TRUE(executor.runUntil([&] { return cancelled.isFinished(); }));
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
    ASSERT_TRUE(executor.runUntil([&] { return first.isFinished() && second.isFinished(); }));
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
    ASSERT_TRUE(executor.runUntil([&] { return running.isFinished(); }));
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
                    for (int i = 0; i < 5000 && !completeReturned; ++i) {
                        std::this_thread::sleep_for(1ms);
                    }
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
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, 30s));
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
        ASSERT_TRUE(executor.runUntil([&] { return occupied.load(); }, 10s));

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
        ASSERT_TRUE(executor.runUntil([&] { return pending.has_value(); }, 10s));
        if (c.cancelled) {
            handle.cancel();
        }
        const bool ended = executor.runUntil([&] { return handle.isFinished(); }, 10s);
        release = true;
        if (completer.joinable()) {
            completer.join();
        }
        ASSERT_TRUE(executor.runUntil([&] { return busy.isFinished(); }, 10s));
        EXPECT_TRUE(ended) << "the task waited for the busy worker";
        EXPECT_EQ(cancelled, c.cancelled);
        if (!c.cancelled) {
            EXPECT_EQ(value, 5);
            EXPECT_EQ(madeOn, std::this_thread::get_id());
        }
    }
}

// A cancelled task waits for the completion, which its token asked for, and
// then ends with CancellationError even though a value was made.
TEST_F(TaskTest, CancelledCompletionEndsWithCancellation) {
    std::optional<Completion<int>> pending;
    CancellationToken::Registration onCancel;
    bool cancelled = false;
    bool resumed = false;
    auto body = [&]() -> Task<> {
        try {
            co_await awaitCompletion<int>([&](const CancellationToken& token, Completion<int> complete) {
                pending = complete;
                onCancel = token.onCancel([&] { (*pending)([] { return 1; }); });
            });
            resumed = true;
        } catch (const CancellationError&) {
            cancelled = true;
        }
    };
    auto handle = runtime.spawn(body());
    executor.runUntil([&] { return pending.has_value(); });
    executor.runUntil([] { return false; }, 20ms);
    EXPECT_FALSE(handle.isFinished()) << "the task ended before its completion";
    handle.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }));
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(resumed);
}

} // namespace
} // namespace lumra
