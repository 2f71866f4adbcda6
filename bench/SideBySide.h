#pragma once

// What the benchmarks of readers share: the reader's work and the least work
// on the same bytes (a bare pugixml parse of XML), in turn on every
// iteration, so that a busy machine slows both alike and their ratio holds.

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace lumra::bench {

inline double seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// What a benchmark's own time counts, and so how long it runs: the work
// alone, or the work and the bare work, so that work far quicker than the
// bare work (a refusal beside a decode) does not run the bare work thousands
// of times.
enum class Timed { Work, Both };

// Runs `work` and `bareWork`, the least any reader of `bytes` does, in turn
// on every iteration; the benchmark's time is the work's (register it with
// UseManualTime()), or both's, the counters give the bare work's (and the
// work's, when the time is both's) and the ratio of the two.
template <typename Bare, typename Work>
void sideBySideWith(benchmark::State& state, const std::string& bytes, Bare bareWork, Work work,
                    Timed timed = Timed::Work) {
    using Clock = std::chrono::steady_clock;
    Clock::duration bare{};
    Clock::duration measured{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        bareWork();
        const Clock::time_point middle = Clock::now();
        work();
        const Clock::time_point end = Clock::now();
        bare += middle - start;
        measured += end - middle;
        state.SetIterationTime(seconds(end - (timed == Timed::Work ? middle : start)));
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["bare_ms"] = seconds(bare) * 1000 / iterations;
    if (timed == Timed::Both) {
        state.counters["work_ms"] = seconds(measured) * 1000 / iterations;
    }
    state.counters["ratio"] = seconds(measured) / seconds(bare);
    state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}

// The same beside a bare parse of `bytes`.
template <typename Work>
void sideBySide(benchmark::State& state, const std::string& bytes, Work work) {
    sideBySideWith(
        state, bytes,
        [&bytes] {
            pugi::xml_document document;
            benchmark::DoNotOptimize(document.load_buffer(bytes.data(), bytes.size()));
        },
        work);
}

} // namespace lumra::bench
