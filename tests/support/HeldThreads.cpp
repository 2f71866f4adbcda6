#include "HeldThreads.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace lumra::testing {

namespace {

std::atomic<long> holdNanoseconds{0};
// Signals sent whose handler has not finished.
std::atomic<int> pending{0};
struct sigaction previous {};

// Async-signal-safe: atomics and nanosleep only.
void holdHere(int) {
    const long total = holdNanoseconds.load();
    timespec left{total / 1'000'000'000, total % 1'000'000'000};
    while (nanosleep(&left, &left) != 0) {
    }
    pending.fetch_sub(1);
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
    struct sigaction action {};
    action.sa_handler = &holdHere;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGUSR2, &action, &previous) != 0) {
        throw std::runtime_error("cannot handle SIGUSR2");
    }
}

HeldThreads::~HeldThreads() {
    while (pending.load() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sigaction(SIGUSR2, &previous, nullptr);
}

size_t HeldThreads::hold(std::chrono::milliseconds duration) {
    holdNanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
    const std::vector<pid_t> threads = threadsNamed(m_name);
    for (const pid_t thread : threads) {
        pending.fetch_add(1);
        if (syscall(SYS_tgkill, getpid(), thread, SIGUSR2) != 0) {
            // Ended meanwhile.
            pending.fetch_sub(1);
        }
    }
    return threads.size();
}

} // namespace lumra::testing
