#include "HeldThreads.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace lumra::testing {

namespace {

// How long a thread sleeps from the moment its handler starts.
std::atomic<int64_t> holdNanoseconds{0};
// When the last hold would end for a thread that took its signal at once, on
// the monotonic clock in nanoseconds.
std::atomic<int64_t> lastHoldEnds{0};
// Handlers under way.
std::atomic<int> holding{0};

int64_t monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Async-signal-safe: atomics, clock_gettime and poll only, and the
// interrupted code's errno is left as it was.
void holdHere(int) {
    const int interrupted = errno;
    holding.fetch_add(1);
    const int64_t until = monotonicNow() + holdNanoseconds.load();
    for (int64_t left = until - monotonicNow(); left > 0; left = until - monotonicNow()) {
        poll(nullptr, 0, static_cast<int>((left + 999'999) / 1'000'000));
    }
    holding.fetch_sub(1);
    errno = interrupted;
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

} // namespace

HeldThreads::HeldThreads(std::string name) : m_name(std::move(name)) {
    // Installed once and never taken back: a signal can stay pending past any
    // moment the test could wait for, and the default action would end the
    // process when it comes.
    static std::once_flag installed;
    static bool failed = false;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = &holdHere;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        failed = sigaction(SIGUSR2, &action, nullptr) != 0;
    });
    if (failed) {
        throw std::runtime_error("cannot handle SIGUSR2");
    }
}

HeldThreads::~HeldThreads() {
    // A signal still undelivered by then holds a thread later, or never (a
    // thread on its way out): counting deliveries could wait for ever.
    while (monotonicNow() < lastHoldEnds.load() || holding.load() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

size_t HeldThreads::hold(std::chrono::milliseconds duration) {
    const int64_t nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
    holdNanoseconds = nanoseconds;
    lastHoldEnds = monotonicNow() + nanoseconds;
    const std::vector<pid_t> threads = threadsNamed(m_name);
    size_t signalled = 0;
    for (const pid_t thread : threads) {
        // A thread that ended meanwhile is not held.
        if (syscall(SYS_tgkill, getpid(), thread, SIGUSR2) == 0) {
            ++signalled;
        }
    }
    return signalled;
}

} // namespace lumra::testing
