// The cost of decoding a 1,000-hit search reply into LumraSearchResult
// records the way the client does (envelope checks, then the strict record
// decoding), against a bare JSON parse of the same bytes, and their ratio.
#include "RatioReporter.h"
#include "service/JsonDecode.h"
#include "service/LumraEnvelope.h"
#include "service/LumraSearchResult.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The request id passed to LumraEnvelope::data beside the body, so the built reply carries the
// same id.
constexpr uint64_t kRequestId = 6'021'452'887'310'245'117ULL;

// Hits as the service sends them: every field of the record, most of them
// filled, and a field the record does not read.
const std::string& replyBody() {
    // Built on the first call only; both benchmarks and the size that main prints share these
    // exact bytes.
    static const std::string body = [] {
        nlohmann::json hits = nlohmann::json::array();
        for (int i = 0; i < 1000; ++i) {
            // Video ids repeat every 97 hits: i = 0 and i = 97 both end in 100000000000.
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
            // Only hits 0, 5, 10 and so on carry mediaType, so the decode meets the field both
            // present and absent.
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
        // DoNotOptimize keeps the parsed tree from being dropped; the tree is destroyed each
        // iteration, so its teardown is timed too.
        benchmark::DoNotOptimize(nlohmann::json::parse(body));
    }
    // Throughput is the reply's length times the iterations run, the same figure in both
    // benchmarks so their rates compare.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}

void clientDecode(benchmark::State& state) {
    const std::string& body = replyBody();
    for (auto _ : state) {
        // The envelope is read first, then its data is decoded into records under the name "data";
        // a failure in either ends the run.
        const std::vector<lumra::LumraSearchResult> hits =
            lumra::JsonDecode<std::vector<lumra::LumraSearchResult>>::decode(
                lumra::LumraEnvelope::data(body, kRequestId), "data");
        benchmark::DoNotOptimize(hits.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}

// Nine repetitions, only aggregates reported, with the fastest added as "min" beside the median
// that main's ratios read.
BENCHMARK(bareParse)->Repetitions(9)->ReportAggregatesOnly(true)->ComputeStatistics("min", lumra::bench::fastest);
BENCHMARK(clientDecode)->Repetitions(9)->ReportAggregatesOnly(true)->ComputeStatistics("min", lumra::bench::fastest);

} // namespace

int main(int argc, char** argv) {
    // False stops the program with status 1 before any benchmark runs.
    if (!lumra::bench::initializeInterleaved(argc, argv)) {
        return 1;
    }
    std::printf("reply: %zu bytes, 1000 hits\n", replyBody().size());
    lumra::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The same ratio is printed from the medians and from the fastest repetitions.
    for (const char* statistic : {"median", "min"}) {
        reporter.printRatio(statistic, "clientDecode", "bareParse", "client decode / bare parse", 2);
    }
    return 0;
}
