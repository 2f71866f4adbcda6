#include "HeldThreads.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace lumra::testing {

namespace {

// What the handler made of the signal meant for `target`.
enum Answer : int { Waiting, Held, Busy };

// The thread that the signal in flight is meant for; a signal that reaches
// any other (a late one of an earlier hold) holds nothing.
std::atomic<pid_t> target{0};
std::atomic<int> answer{Waiting};
// How long a thread sleeps from the moment its handler starts.
std::atomic<int64_t> holdNanoseconds{0};
// When the last hold ends, on the monotonic clock in nanoseconds.
std::atomic<int64_t> lastHoldEnds{0};
// Handlers under way.
std::atomic<int> holding{0};
// How many times holds were ended early: a handler ends once it changes.
std::atomic<uint64_t> releases{0};
// The longest a held thread sleeps before it looks whether it was let go.
constexpr int64_t kReleaseLookNanoseconds = 5'000'000;

int64_t monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Whether the signal interrupted a system call that waits (a poll of the
// thread's event loop): the call then returns EINTR, which the interrupted
// context already holds. A thread taken in the middle of its own work (or in
// a call that restarts, such as a lock's) is not, and is asked again.
bool interruptedAWait(const void* context) {
    const auto* const state = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return state->uc_mcontext.gregs[REG_RAX] == -EINTR;
#elif defined(__aarch64__)
    return static_cast<int64_t>(state->uc_mcontext.regs[0]) == -EINTR;
#else
    (void)state;
    return true;
#endif
}

// Async-signal-safe: atomics, gettid, clock_gettime and poll only, and the
// interrupted code's errno is left as it was.
void holdHere(int, siginfo_t*, void* context) {
    const int interrupted = errno;
    if (static_cast<pid_t>(syscall(SYS_gettid)) == target.load()) {
        if (!interruptedAWait(context)) {
            answer = Busy;
        } else {
            holding.fetch_add(1);
            const uint64_t released = releases.load();
            answer = Held;
            const int64_t until = monotonicNow() + holdNanoseconds.load();
            for (int64_t left = until - monotonicNow(); left > 0 && releases.load() == released;
                 left = until - monotonicNow()) {
                poll(nullptr, 0, static_cast<int>((std::min(left, kReleaseLookNanoseconds) + 999'999) / 1'000'000));
            }
            holding.fetch_sub(1);
        }
    }
    errno = interrupted;
}

// When `thread` started, in clock ticks since boot; 0 when it has ended.
unsigned long long startTime(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name, in parentheses, may hold spaces: the fields after it count
    // from the third, and the start is the twenty-second.
    const size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) {
        return 0;
    }
    std::istringstream fields(line.substr(nameEnd + 1));
    std::string field;
    for (int index = 3; index <= 22 && fields >> field; ++index) {
        if (index == 22) {
            return std::stoull(field);
        }
    }
    return 0;
}

std::vector<pid_t> threadsNamed(const std::string& name) {
    std::vector<pid_t> threads;
    DIR* const tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return threads;
    }
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string shown;
        std::getline(comm, shown);
        if (shown == name) {
            threads.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
        }
    }
    closedir(tasks);
    return threads;
}

// Signals `thread` until it is held while it waits, for at most `patience`.
bool holdWhileItWaits(pid_t thread, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        answer = Waiting;
        target = thread;
        if (syscall(SYS_tgkill, getpid(), thread, SIGUSR2) != 0) {
            // Ended meanwhile.
            break;
        }
        while (answer.load() == Waiting && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (answer.load() == Held) {
            target = 0;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // A signal not taken by now (a thread on its way out blocks them all)
    // holds nothing when it comes.
    target = 0;
    return false;
}

} // namespace

HeldThreads::HeldThreads(std::string name, Which which) : m_name(std::move(name)), m_which(which) {
    if (m_which == Which::FirstMadeSince) {
        const std::vector<pid_t> before = threadsNamed(m_name);
        m_before.insert(before.begin(), before.end());
    }
    // Installed once and never taken back: a signal can stay pending past any
    // moment the test could wait for, and the default action would end the
    // process when it comes.
    static std::once_flag installed;
    static bool failed = false;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_sigaction = &holdHere;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART | SA_SIGINFO;
        failed = sigaction(SIGUSR2, &action, nullptr) != 0;
    });
    if (failed) {
        throw std::runtime_error("cannot handle SIGUSR2");
    }
}

HeldThreads::~HeldThreads() {
    while (monotonicNow() < lastHoldEnds.load() || holding.load() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void HeldThreads::release() {
    releases.fetch_add(1);
    lastHoldEnds = 0;
    while (holding.load() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

size_t HeldThreads::hold(std::chrono::milliseconds duration) {
    const int64_t nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
    holdNanoseconds = nanoseconds;
    size_t held = 0;
    std::vector<pid_t> threads = threadsNamed(m_name);
    if (m_which != Which::Every) {
        // Thread ids rise as threads are made, but wrap around at the
        // system's bound: the start time orders them first.
        std::optional<std::pair<unsigned long long, pid_t>> first;
        for (const pid_t thread : threads) {
            const unsigned long long start = startTime(thread);
            if (m_before.count(thread) == 0 && start != 0 && (!first || std::make_pair(start, thread) < *first)) {
                first = std::make_pair(start, thread);
            }
        }
        threads = first ? std::vector<pid_t>{first->second} : std::vector<pid_t>{};
    }
    for (const pid_t thread : threads) {
        if (holdWhileItWaits(thread, std::chrono::seconds(2))) {
            ++held;
            lastHoldEnds = monotonicNow() + nanoseconds;
        }
    }
    return held;
}

} // namespace lumra::testing
