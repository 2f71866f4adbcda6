#include "tasks/WhenAll.h"

#include "tasks/ManualExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskAwaiters.h"
#include "tasks/TaskRuntime.h"
#include "HangBound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace lumra {
namespace {

using namespace std::chrono_literals;

class WhenAllTest : public ::testing::Test {
protected:
    ManualExecutor executor;
    SystemClock clock;
    TaskRuntime runtime{executor, clock};

    // Runs `body` as a spawned task to its end.
    template <class Body>
    void runSpawned(Body& body) {
        const TaskHandle handle = runtime.spawn(body());
        ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
    }
};

// Both parties must be inside their blocking work at the same time, or
// neither passes: proves that the tasks run concurrently.
class Rendezvous {
public:
    bool arriveAndWait() {
        std::unique_lock lock(m_mutex);
        ++m_arrived;
        m_changed.notify_all();
        return m_changed.wait_for(lock, testing::kHangBound, [this] { return m_arrived >= 2; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived = 0;
};

Task<int> meetAndReturn(Rendezvous& meeting, int value) {
    const bool met = co_await runBlocking([&meeting](const CancellationToken&) { return meeting.arriveAndWait(); });
    co_return met ? value : -1;
}

Task<std::string> meetAndName(Rendezvous& meeting, std::string name) {
    const bool met = co_await runBlocking([&meeting](const CancellationToken&) { return meeting.arriveAndWait(); });
    co_return met ? name : std::string("alone");
}

Task<void> finishAtOnce(bool& ran) {
    ran = true;
    co_return;
}

// Fails after `delay` seconds of the runtime's clock.
Task<int> failAfter(double delay, std::string message) {
    co_await sleepFor(delay);
    throw std::runtime_error(message);
}

// A sleep that only a cancellation ends within a test: an hour, far past the
// bound on any wait of the test.
constexpr double kUntilCancelled = 3600;

// Sleeps, noting how it ended.
Task<int> sleepAndNote(double seconds, int value, std::vector<std::string>& notes, std::string name) {
    try {
        co_await sleepFor(seconds);
    } catch (const CancellationError&) {
        notes.push_back(name + " cancelled");
        throw;
    }
    notes.push_back(name + " finished");
    co_return value;
}

TEST_F(WhenAllTest, RunsTasksOfDifferentTypesConcurrentlyAndKeepsArgumentOrder) {
    Rendezvous meeting;
    bool voidRan = false;
    std::tuple<int, std::string, std::monostate> result;
    std::thread::id resumedOn;
    auto body = [&]() -> Task<> {
        result = co_await whenAll(meetAndReturn(meeting, 7), meetAndName(meeting, "seven"), finishAtOnce(voidRan));
        resumedOn = std::this_thread::get_id();
    };
    runSpawned(body);
    EXPECT_EQ(std::get<0>(result), 7);
    EXPECT_EQ(std::get<1>(result), "seven");
    EXPECT_TRUE(voidRan);
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
}

TEST_F(WhenAllTest, TasksThatFinishWithoutSuspendingResumeTheParentOnce) {
    bool first = false;
    bool second = false;
    int resumed = 0;
    auto body = [&]() -> Task<> {
        co_await whenAll(finishAtOnce(first), finishAtOnce(second));
        ++resumed;
    };
    runSpawned(body);
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(resumed, 1);
}

// The error is the one that awaiting the tasks in order would give; a task
// before the failed one is never cancelled on its account.
TEST_F(WhenAllTest, ErrorsCountInArgumentOrder) {
    struct Case {
        const char* name;
        double firstFailsAfter;  // < 0: the first task succeeds after 0.15 s
        double secondFailsAfter;
        std::string expectedError;
        std::vector<std::string> expectedNotes;
    };
    const Case cases[] = {
        // The later task fails first: the earlier one is still awaited to its end.
        {"later fails first", -1, 0.01, "second", {"first finished"}},
        // Both fail: the earlier one decides, even though it failed last.
        {"both fail", 0.15, 0.01, "first", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> notes;
        std::string caught;
        auto firstTask = [&]() -> Task<int> {
            if (c.firstFailsAfter >= 0) {
                co_return co_await failAfter(c.firstFailsAfter, "first");
            }
            co_return co_await sleepAndNote(0.15, 1, notes, "first");
        };
        auto body = [&]() -> Task<> {
            try {
                co_await whenAll(firstTask(), failAfter(c.secondFailsAfter, "second"));
            } catch (const std::runtime_error& error) {
                caught = error.what();
            }
        };
        runSpawned(body);
        EXPECT_EQ(caught, c.expectedError);
        EXPECT_EQ(notes, c.expectedNotes);
    }
}

TEST_F(WhenAllTest, ACertainFailureCancelsTheLaterTasksAndWaitsForThem) {
    std::vector<std::string> notes;
    std::string caught;
    auto body = [&]() -> Task<> {
        try {
            co_await whenAll(failAfter(0.01, "broken"), sleepAndNote(kUntilCancelled, 2, notes, "second"),
                             sleepAndNote(kUntilCancelled, 3, notes, "third"));
        } catch (const std::runtime_error& error) {
            // The later tasks have ended before the error arrives here.
            notes.push_back(std::string("caught ") + error.what());
        }
    };
    runSpawned(body);
    EXPECT_EQ(notes, (std::vector<std::string>{"second cancelled", "third cancelled", "caught broken"}));
}

TEST_F(WhenAllTest, CancellingTheAwaitingTaskCancelsEveryChild) {
    std::vector<std::string> notes;
    bool cancelled = false;
    bool sawResult = false;
    auto body = [&]() -> Task<> {
        try {
            co_await whenAll(sleepAndNote(kUntilCancelled, 1, notes, "first"),
                             sleepAndNote(kUntilCancelled, 2, notes, "second"));
            sawResult = true;
        } catch (const CancellationError&) {
            cancelled = true;
        }
    };
    const TaskHandle handle = runtime.spawn(body());
    executor.runPending();
    handle.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(sawResult);
    EXPECT_EQ(notes, (std::vector<std::string>{"first cancelled", "second cancelled"}));
}

// A whenAll inside a task that is already cancelled starts no blocking work.
TEST_F(WhenAllTest, AnAlreadyCancelledTaskRunsNoWork) {
    bool workRan = false;
    bool cancelled = false;
    auto work = [&]() -> Task<int> {
        co_return co_await runBlocking([&](const CancellationToken&) {
            workRan = true;
            return 1;
        });
    };
    auto body = [&]() -> Task<> {
        try {
            co_await whenAll(work(), work());
        } catch (const CancellationError&) {
            cancelled = true;
        }
    };
    const TaskHandle handle = runtime.spawn(body());
    handle.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(workRan);
}

// Cancelling the children does not cancel the awaiting task: it goes on after
// the failure it caught.
TEST_F(WhenAllTest, TheAwaitingTaskGoesOnAfterItsChildrenWereCancelled) {
    std::vector<std::string> notes;
    int afterwards = 0;
    auto body = [&]() -> Task<> {
        try {
            co_await whenAll(failAfter(0.01, "broken"), sleepAndNote(kUntilCancelled, 2, notes, "second"));
        } catch (const std::runtime_error&) {
        }
        afterwards = co_await runBlocking([](const CancellationToken&) { return 5; });
    };
    runSpawned(body);
    EXPECT_EQ(afterwards, 5);
}

} // namespace
} // namespace lumra
