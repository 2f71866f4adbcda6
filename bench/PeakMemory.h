#pragma once

// The most memory one run of a reader holds at once, measured in a child
// process: what the benchmark process already holds, or keeps for reuse,
// counts for nothing there.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>

namespace lumra::bench {

// A field of /proc/self/status ("VmRSS", "VmHWM") in kB; -1 when missing.
inline long statusKilobytes(const char* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return -1;
    }
    long value = -1;
    char line[256];
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return value;
}

// How far, in MB, the resident memory of a child process rises above where
// it stood while the child runs `work` once. The child first hands its free
// memory back and resets its high-water mark, so that reused memory counts.
// nullopt when it cannot be measured (or the work throws).
template <typename Work>
std::optional<double> peakMegabytes(Work work) {
    int channel[2];
    if (pipe(channel) != 0) {
        return std::nullopt;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        malloc_trim(0);
        std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
        const bool reset = clear != nullptr && std::fputs("5", clear) >= 0;
        const bool closed = clear != nullptr && std::fclose(clear) == 0;
        const long before = statusKilobytes("VmRSS");
        long peak = -1;
        try {
            work();
            peak = statusKilobytes("VmHWM");
        } catch (...) {
        }
        const long grown = reset && closed && before >= 0 && peak >= 0 ? peak - before : -1;
        const ssize_t written = write(channel[1], &grown, sizeof grown);
        _exit(written == sizeof grown ? 0 : 1);
    }
    close(channel[1]);
    if (child < 0) {
        close(channel[0]);
        return std::nullopt;
    }
    long grown = -1;
    const ssize_t got = read(channel[0], &grown, sizeof grown);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != sizeof grown || grown < 0) {
        return std::nullopt;
    }
    return static_cast<double>(grown) * 1024 / 1e6;
}

// Sets the counters "peak_MB", the work's peak measured once per input, and
// "limit_MB", 64 MB and 20 times the input.
template <typename Work>
void reportPeakMemory(benchmark::State& state, const std::string& input, Work work) {
    static std::map<const std::string*, std::optional<double>> measured;
    const auto found = measured.find(&input);
    const std::optional<double> peak =
        found != measured.end() ? found->second : measured.emplace(&input, peakMegabytes(work)).first->second;
    state.counters["peak_MB"] = peak.value_or(-1);
    state.counters["limit_MB"] = 64 + 20 * static_cast<double>(input.size()) / 1e6;
}

} // namespace lumra::bench
