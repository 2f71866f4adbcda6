// The cost of decoding a 1,000-hit search reply into LumraSearchResult
// records the way the client does (envelope checks, then the strict record
// decoding), against a bare JSON parse of the same bytes, and their ratio.
#include "service/JsonDecode.h"
#include "service/LumraEnvelope.h"
#include "service/LumraSearchResult.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kRequestId = 6'021'452'887'310'245'117ULL;

// Hits as the service sends them: every field of the record, most of them
// filled, and a field the record does not read.
const std::string& replyBody() {
    static const std::string body = [] {
        nlohmann::json hits = nlohmann::json::array();
        for (int i = 0; i < 1000; ++i) {
            const std::string video = "5c1f0e7a-3b9d-4e2a-8f61-" + std::to_string(100000000000 + i % 97);
            nlohmann::json hit = {
                {"resultId", video + ":" + std::to_string(i)},
                {"videoId", video},
                {"sourceId", "source-" + std::to_string(i % 7)},
                {"fileName", "Interview take " + std::to_string(i % 97) + ".mov"},
                {"thumbnailPath", "/Users/editor/Library/Application Support/Lumra/thumbnails/" + video + "/" +
                                      std::to_string(i) + ".jpg"},
                {"timestamp", 12.48 + i * 0.75},
                {"matchStartTime", 12.0 + i * 0.75},
                {"matchEndTime", 15.52 + i * 0.75},
                {"snippet", "and that was the moment we knew the harbour would never look the same again, " +
                                std::to_string(i)},
                {"contentType", i % 3 == 0 ? "visual" : "transcript"},
                {"score", 0.93 - i * 0.0004},
            };
            if (i % 5 == 0) {
                hit["mediaType"] = "video";
            }
            hits.push_back(std::move(hit));
        }
        return nlohmann::json{{"id", kRequestId}, {"ok", true}, {"data", std::move(hits)}}.dump();
    }();
    return body;
}

void bareParse(benchmark::State& state) {
    const std::string& body = replyBody();
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlohmann::json::parse(body));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}

void clientDecode(benchmark::State& state) {
    const std::string& body = replyBody();
    for (auto _ : state) {
        const std::vector<lumra::LumraSearchResult> hits =
            lumra::JsonDecode<std::vector<lumra::LumraSearchResult>>::decode(
                lumra::LumraEnvelope::data(body, kRequestId), "data");
        benchmark::DoNotOptimize(hits.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}

// The fastest repetition is the one least disturbed by other work.
double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

BENCHMARK(bareParse)->Repetitions(9)->ReportAggregatesOnly(true)->ComputeStatistics("min", fastest);
BENCHMARK(clientDecode)->Repetitions(9)->ReportAggregatesOnly(true)->ComputeStatistics("min", fastest);

// Keeps the median and the fastest CPU time of each benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.aggregate_name == "median" || run.aggregate_name == "min") {
                times[run.aggregate_name][run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatio(const std::string& statistic) const {
        const auto found = times.find(statistic);
        if (found == times.end() || !found->second.contains("bareParse") || !found->second.contains("clientDecode")) {
            return;
        }
        std::printf("client decode / bare parse (%s CPU time): %.2f (target at most 2)\n", statistic.c_str(),
                    found->second.at("clientDecode") / found->second.at("bareParse"));
    }

    std::map<std::string, std::map<std::string, double>> times;
};

} // namespace

int main(int argc, char** argv) {
    // Repetitions of the two interleaved, so that a busy machine slows both
    // alike; a flag given on the command line comes later and wins.
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    argv = arguments.data();
    argc = count;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::printf("reply: %zu bytes, 1000 hits\n", replyBody().size());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.printRatio("median");
    reporter.printRatio("min");
    return 0;
}
