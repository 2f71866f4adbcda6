// The cost of one service call through the client against a bare libcurl POST
// of the same body to the same fake service on a reused connection, side by
// side in one run. Both wait for the same server; the difference is the
// client's own work and its hand-offs between threads. Then the most memory
// that 16 long replies at once take against their bytes.
#include "FakeLibraryService.h"
#include "PeakMemory.h"
#include "RatioReporter.h"
#include "service/LumraDaemonClient.h"
#include "tasks/ManualExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using lumra::standin::FakeLibraryService;

FakeLibraryService& service() {
    static FakeLibraryService fake;
    static const bool ready = [] {
        fake.setMethod("db.get_video", [](const nlohmann::json& params) {
            return nlohmann::json{{"id", params.value("videoId", "")}, {"filePath", "/media/a.mov"},
                                  {"fileName", "a.mov"}, {"duration", 12.5}};
        });
        return true;
    }();
    (void)ready;
    return fake;
}

const nlohmann::json kParams = {{"videoId", "video-1"}};

// One invoke after another, each awaited by a task on the benchmark's thread
// as a window's task awaits it on the main thread.
void clientInvoke(benchmark::State& state) {
    lumra::ManualExecutor executor;
    lumra::SystemClock clock;
    lumra::TaskRuntime runtime(executor, clock);
    const lumra::LumraDaemonClient client(lumra::LumraConnection(service().dataDirectory(), service().port()));
    const auto calls = [&]() -> lumra::Task<void> {
        for (auto _ : state) {
            benchmark::DoNotOptimize(co_await client.invoke<nlohmann::json>("db.get_video", kParams));
        }
    };
    const lumra::TaskHandle handle = runtime.spawn(calls());
    if (!executor.runUntil([&] { return handle.isFinished(); }, std::chrono::minutes(10))) {
        state.SkipWithError("the calls did not end");
    }
}

size_t keep(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

void bareCurlPost(benchmark::State& state) {
    const std::string url = "http://127.0.0.1:" + std::to_string(service().port()) + "/v1/rpc-json";
    const std::string authorization = "Authorization: Bearer " + service().token();
    const std::string body =
        nlohmann::json{{"kind", "request"}, {"id", 42}, {"method", "db.get_video"}, {"params", kParams}}.dump();
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, authorization.c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &keep);
    std::string reply;
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    for (auto _ : state) {
        reply.clear();
        curl_easy_perform(curl);
        benchmark::DoNotOptimize(reply);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}

BENCHMARK(bareCurlPost)->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true)->ComputeStatistics(
    "min", lumra::bench::fastest);
BENCHMARK(clientInvoke)->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true)->ComputeStatistics(
    "min", lumra::bench::fastest);

// The client's work is spread over threads, so the ratio is of real time.
class RealTimeReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.aggregate_name == "median" || run.aggregate_name == "min") {
                m_times[run.aggregate_name][run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatio(const std::string& statistic) const {
        const auto found = m_times.find(statistic);
        if (found == m_times.end() || !found->second.contains("clientInvoke") ||
            !found->second.contains("bareCurlPost")) {
            return;
        }
        std::printf("invoke / bare POST (%s real time): %.2f (target at most 1.3)\n", statistic.c_str(),
                    found->second.at("clientInvoke") / found->second.at("bareCurlPost"));
    }

private:
    std::map<std::string, std::map<std::string, double>> m_times;
};

// The "data" of a long reply, read only to count its arrays.
struct ArrayCount {
    size_t arrays = 0;
    static ArrayCount decode(const nlohmann::json& value, const std::string&) { return {value.size()}; }
};

// 16 calls answered at once with replies as long as a reply may be, of small
// arrays, the costliest shape to decode: how far the memory of a process
// that makes them rises, against the bytes of the replies. The service
// answers from this process; the calls are made, and measured, in a child.
void printPeakOfLongRepliesAtOnce() {
    constexpr size_t kCalls = 16;
    // The data and its envelope within the limit of 8 MiB.
    constexpr size_t kDataBytes = 8 * 1024 * 1024 - 64;
    FakeLibraryService fake;
    fake.setLargeReplies(FakeLibraryService::LargeReplies{kCalls, kDataBytes});
    const std::string head = R"({"id":9223372036854775807,"ok":true,"data":})";
    const double inFlightMB =
        static_cast<double>(kCalls * (FakeLibraryService::largeReplyData(kDataBytes).size() + head.size())) / 1e6;

    const std::optional<double> peak = lumra::bench::peakMegabytes([&] {
        lumra::ManualExecutor executor;
        lumra::SystemClock clock;
        lumra::TaskRuntime runtime(executor, clock);
        const lumra::LumraDaemonClient client(lumra::LumraConnection(fake.dataDirectory(), fake.port()));
        size_t read = 0;
        const auto call = [&]() -> lumra::Task<void> {
            read += (co_await client.invoke<ArrayCount>("db.get_videos", nlohmann::json::object())).arrays > 0;
        };
        std::vector<lumra::TaskHandle> handles;
        for (size_t i = 0; i < kCalls; ++i) {
            handles.push_back(runtime.spawn(call()));
        }
        executor.runUntil([&] { return read == kCalls; }, std::chrono::minutes(5));
        if (read != kCalls) {
            throw std::runtime_error("not every long reply was read");
        }
    });
    if (!peak) {
        std::printf("16 replies of 8 MiB at once: could not be measured\n");
        return;
    }
    std::printf("16 replies of 8 MiB at once: peak %.0f MB, %.0f MB in flight\n", *peak, inFlightMB);
    std::printf("peak MB / bytes in flight: %.2f (target 20, plus 64 MB)\n", (*peak - 64) / inFlightMB);
}

} // namespace

int main(int argc, char** argv) {
    if (!lumra::bench::initializeInterleaved(argc, argv)) {
        return 1;
    }
    RealTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const char* statistic : {"median", "min"}) {
        reporter.printRatio(statistic);
    }
    printPeakOfLongRepliesAtOnce();
    return 0;
}
