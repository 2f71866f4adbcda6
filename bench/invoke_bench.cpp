// The cost of one service call through the client against a bare libcurl POST
// of the same body to the same fake service, side by side in one run.
#include "FakeLibraryService.h"
#include "service/LoopbackListeners.h"
#include "service/LumraDaemonClient.h"
#include "tasks/CancellationToken.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <string>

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

void clientInvoke(benchmark::State& state) {
    lumra::LumraDaemonClient client(lumra::LumraConnection(service().dataDirectory(), service().port()));
    const lumra::CancellationToken token;
    for (auto _ : state) {
        benchmark::DoNotOptimize(client.invokeNow("db.get_video", kParams, 30, token));
    }
}

size_t discard(char*, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(size * count, ' ');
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
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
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

// The part of a call that checks who listens on the port.
void listenerCheck(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(lumra::LoopbackListeners::owners(service().port()));
    }
}

BENCHMARK(bareCurlPost)->UseRealTime();
BENCHMARK(listenerCheck)->UseRealTime();
BENCHMARK(clientInvoke)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
