#pragma once

// What the benchmarks that compare two measurements share: repetitions of the
// two interleaved, and the ratio of their median and fastest CPU times.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace lumra::bench {

// The fastest repetition is the one least disturbed by other work.
inline double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

// Keeps the median and the fastest CPU time of each benchmark, by its
// function name and arguments ("draw/193").
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.aggregate_name == "median" || run.aggregate_name == "min") {
                std::string name = run.run_name.function_name;
                if (!run.run_name.args.empty()) {
                    name += "/" + run.run_name.args;
                }
                times[run.aggregate_name][name] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints `label`, the statistic and numerator ÷ denominator when both ran.
    void printRatio(const std::string& statistic, const std::string& numerator, const std::string& denominator,
                    const std::string& label, double target) const {
        const auto found = times.find(statistic);
        if (found == times.end() || !found->second.contains(numerator) || !found->second.contains(denominator)) {
            return;
        }
        std::printf("%s (%s CPU time): %.2f (target at most %g)\n", label.c_str(), statistic.c_str(),
                    found->second.at(numerator) / found->second.at(denominator), target);
    }

    std::map<std::string, std::map<std::string, double>> times;
};

// Initialises Google Benchmark with the repetitions of all benchmarks
// interleaved, so that a busy machine slows each alike; a flag given on the
// command line comes later and wins. False for an argument it does not know.
inline bool initializeInterleaved(int argc, char** argv) {
    static std::string interleave = "--benchmark_enable_random_interleaving=true";
    static std::vector<char*> arguments;
    arguments.assign(argv, argv + argc);
    arguments.insert(arguments.begin() + 1, interleave.data());
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    benchmark::Initialize(&count, arguments.data());
    return !benchmark::ReportUnrecognizedArguments(count, arguments.data());
}

} // namespace lumra::bench
