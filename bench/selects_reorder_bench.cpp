// One reorder of a selects list over HTTP, as the panel sends it to the
// stand-in, against the number of moments in the list: the answer, the
// store's own work under its lock and the write of the kept file should all
// grow in proportion to the moments. Each call reverses the list. The CPU
// column is the whole process's, the server's threads included, which a
// loaded machine changes less than the time the answer takes.
#include "FakeLibraryService.h"
#include "FakeSelectsMethods.h"
#include "ScratchFolder.h"
#include "Timing.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using lumra::standin::FakeLibraryService;
using lumra::standin::FakeSelectsMethods;
using nlohmann::json;

const std::string kWorkspace = "workspace-1";

class ReorderedList {
public:
    explicit ReorderedList(size_t moments) : m_store(m_service), m_client("127.0.0.1", m_service.port()) {
        m_client.set_read_timeout(600, 0);
        m_store.keepIn(m_scratch / "selects.json");
        json items = json::array();
        for (size_t i = 0; i < moments; ++i) {
            const double start = 0.04 * static_cast<double>(i % 1000);
            items.push_back({{"videoId", "video-" + std::to_string(i % 7)},
                             {"displayName", "Moment " + std::to_string(i)},
                             {"startSeconds", start},
                             {"endSeconds", start + 0.4},
                             {"frameRate", 25.0}});
        }
        take(call(FakeSelectsMethods::kAddMethod,
                  {{"workspaceId", kWorkspace},
                   {"payload", {{"name", "Long"}, {"sourceKind", "search_result"}, {"items", items}}}}));
    }

    // The call and its answer, read whole; what the next call must expect is
    // taken from it outside the timing.
    std::string reverse() {
        std::vector<std::string> reversed(m_ids.rbegin(), m_ids.rend());
        return call(FakeSelectsMethods::kReorderMethod,
                    {{"workspaceId", kWorkspace},
                     {"payload",
                      {{"selectsId", m_listID},
                       {"itemIds", reversed},
                       {"expectedItemIds", m_ids},
                       {"expectedUpdatedAt", m_updatedAt}}}});
    }

    void take(const std::string& body) {
        const json reply = json::parse(body);
        if (reply.at("ok") != true) {
            throw std::runtime_error("refused: " + body.substr(0, 300));
        }
        const json& data = reply.at("data");
        m_listID = data.at("list").at("id").get<std::string>();
        m_updatedAt = data.at("list").at("updatedAt").get<std::string>();
        m_ids.clear();
        for (const json& item : data.at("items")) {
            m_ids.push_back(item.at("id").get<std::string>());
        }
    }

private:
    std::string call(const char* method, const json& params) {
        const httplib::Result reply =
            m_client.Post("/v1/rpc-json", {{"Authorization", "Bearer " + m_service.token()}},
                          json{{"kind", "request"}, {"id", ++m_id}, {"method", method}, {"params", params}}.dump(),
                          "application/json");
        if (!reply || reply->status != 200) {
            throw std::runtime_error("no answer");
        }
        return reply->body;
    }

    lumra::testing::ScratchFolder m_scratch;
    FakeLibraryService m_service;
    FakeSelectsMethods m_store;
    httplib::Client m_client;
    uint64_t m_id = 0;
    std::string m_listID;
    std::string m_updatedAt;
    std::vector<std::string> m_ids;
};

void reorderMoments(benchmark::State& state) {
    const size_t moments = static_cast<size_t>(state.range(0));
    ReorderedList list(moments);
    for (auto _ : state) {
        const std::string answer = list.reverse();
        state.PauseTiming();
        list.take(answer);
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}

} // namespace

BENCHMARK(reorderMoments)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Complexity(benchmark::oN)
    ->Apply(lumra::bench::warmedUpThenTimed);

BENCHMARK_MAIN();
