#pragma once

// What the benchmarks of XML readers share: the reader's work and a bare
// pugixml parse of the same bytes, in turn on every iteration, so that a busy
// machine slows both alike and their ratio holds.

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace lumra::bench {

inline double seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Runs `work` and a bare parse of `bytes` in turn on every iteration; the
// benchmark's time is the work's (register it with UseManualTime()), the
// counters give the bare parse's and the ratio of the two.
template <typename Work>
void sideBySide(benchmark::State& state, const std::string& bytes, Work work) {
    using Clock = std::chrono::steady_clock;
    Clock::duration bare{};
    Clock::duration measured{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        {
            pugi::xml_document document;
            benchmark::DoNotOptimize(document.load_buffer(bytes.data(), bytes.size()));
        }
        const Clock::time_point middle = Clock::now();
        work();
        const Clock::time_point end = Clock::now();
        bare += middle - start;
        measured += end - middle;
        state.SetIterationTime(seconds(end - middle));
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["bare_ms"] = seconds(bare) * 1000 / iterations;
    state.counters["ratio"] = seconds(measured) / seconds(bare);
    state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}

} // namespace lumra::bench
