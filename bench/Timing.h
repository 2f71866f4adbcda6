#pragma once

// How long the readers' benchmarks warm up and measure. The test script runs
// every benchmark once under the sanitizers (LUMRA_BENCH_SMOKE set) to prove
// that it builds and runs; there a figure means nothing, and a benchmark's
// own warm-up and minimum time, which the command line cannot shorten, made
// that run the longest part of CI on a machine of two cores.

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace lumra::bench {

inline bool isSmokeRun() {
    return std::getenv("LUMRA_BENCH_SMOKE") != nullptr;
}

// A second of warm-up and at least three of measurement; one iteration in a
// smoke run.
inline void warmedUpThenTimed(benchmark::internal::Benchmark* benchmark) {
    if (isSmokeRun()) {
        benchmark->Iterations(1);
    } else {
        benchmark->MinWarmUpTime(1)->MinTime(3);
    }
}

} // namespace lumra::bench
