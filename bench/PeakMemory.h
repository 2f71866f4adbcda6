#pragma once

// The memory a reader holds at its peak, for the benchmarks that bound it
// against the size of their input.

#include <malloc.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace lumra::bench {

// A figure of /proc/self/status ("VmRSS", "VmHWM"), in kilobytes.
inline long statusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return 0;
}

// The most resident memory, in megabytes, that one run of `work` adds to
// what the process held before it: the high-water mark is reset first, and
// memory freed earlier handed back, so that reusing it is not missed.
template <typename Work>
double peakMegabytes(Work work) {
    malloc_trim(0);
    const long before = statusKilobytes("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    work();
    return static_cast<double>(statusKilobytes("VmHWM") - before) / 1024.0;
}

// The bound the readers keep to: 64 MB and 20 times their input.
inline double peakBoundMegabytes(size_t inputBytes) {
    return 64.0 + 20.0 * static_cast<double>(inputBytes) / (1024.0 * 1024.0);
}

} // namespace lumra::bench
