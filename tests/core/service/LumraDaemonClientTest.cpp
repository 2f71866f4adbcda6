#include "service/LumraDaemonClient.h"

#include "DescriptorExhaustion.h"
#include "FakeLibraryService.h"
#include "HeldPool.h"
#include "LoopbackHttpServer.h"
#include "SkippableClock.h"
#include "TaskTestSupport.h"
#include "service/LumraConnectionRecovery.h"
#include "service/JsonReply.h"
#include "service/LumraDecodingError.h"
#include "service/LumraEnvelope.h"
#include "service/LumraError.h"
#include "service/ServiceErrorText.h"
#include "tasks/CancellationError.h"
#include "tasks/ManualExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"
#include "HangBound.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utf8proc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumra {
namespace {

using namespace std::chrono_literals;
using standin::FakeLibraryService;
using standin::FakeMethodFailure;
using testing::runToEnd;
using Fault = FakeLibraryService::Fault;
using Clock = std::chrono::steady_clock;

// A record that keeps the whole "data" value, to see what invoke returns.
struct Echo {
    nlohmann::json value;
    static Echo decode(const nlohmann::json& value, const std::string&) { return Echo{value}; }
};

// Where HeldDecode waits: open, or shut until the test opens it. It counts
// the decodes at the gate now, the most there at once and those that passed.
class DecodeGate {
public:
    DecodeGate() { current = this; }
    ~DecodeGate() {
        open();
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_waiting == 0; });
        current = nullptr;
    }
    DecodeGate(const DecodeGate&) = delete;
    DecodeGate& operator=(const DecodeGate&) = delete;

    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    int waiting() const {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }
    int mostAtOnce() const {
        std::lock_guard lock(m_mutex);
        return m_mostAtOnce;
    }
    int passed() const {
        std::lock_guard lock(m_mutex);
        return m_passed;
    }

    static void pass() {
        DecodeGate* gate = current;
        if (gate == nullptr) {
            return;
        }
        std::unique_lock lock(gate->m_mutex);
        gate->m_mostAtOnce = std::max(gate->m_mostAtOnce, ++gate->m_waiting);
        gate->m_changed.wait(lock, [gate] { return gate->m_open; });
        --gate->m_waiting;
        ++gate->m_passed;
        gate->m_changed.notify_all();
    }

private:
    static inline std::atomic<DecodeGate*> current = nullptr;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_waiting = 0;
    int m_mostAtOnce = 0;
    int m_passed = 0;
};

// A record whose decoding waits at the test's DecodeGate, so that a reply
// can be held mid-decode: the size of a text "data".
struct HeldDecode {
    size_t bytes = 0;
    static HeldDecode decode(const nlohmann::json& value, const std::string&) {
        DecodeGate::pass();
        return {value.is_string() ? value.get_ref<const std::string&>().size() : 0};
    }
};

class LumraDaemonClientTest : public ::testing::Test {
protected:
    FakeLibraryService service;
    ManualExecutor executor;
    SystemClock clock;
    TaskRuntime runtime{executor, clock};
    LumraDaemonClient client{LumraConnection(service.dataDirectory(), service.port())};

    template <class T>
    T run(Task<T> task) {
        return runToEnd(runtime, executor, std::move(task));
    }

    std::vector<std::string> check() { return run(client.checkConnection()); }

    template <class T = Echo>
    T invoke(const std::string& method, nlohmann::json params = nlohmann::json::object()) {
        return run(client.invoke<T>(method, std::move(params)));
    }

    // Starts `call` and, once it waits (its request has reached the service
    // where it sends one first, and 300 ms more), cancels it: it ends with
    // CancellationError within 100 ms.
    void expectACancelEndsItAtOnce(const std::function<Task<void>()>& call, bool asksTheServiceFirst = true) {
        const size_t before = service.requestCount();
        bool cancelled = false;
        bool otherEnd = false;
        auto body = [&]() -> Task<void> {
            try {
                co_await call();
            } catch (const CancellationError&) {
                cancelled = true;
                co_return;
            } catch (...) {
            }
            otherEnd = true;
        };
        const TaskHandle handle = runtime.spawn(body());
        if (asksTheServiceFirst) {
            ASSERT_TRUE(executor.runUntil([&] { return service.requestCount() > before; }, testing::kHangBound));
        }
        executor.runUntil([] { return false; }, 300ms);
        EXPECT_FALSE(handle.isFinished());
        const auto start = Clock::now();
        handle.cancel();
        ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
        EXPECT_LT(Clock::now() - start, 100ms);
        EXPECT_TRUE(cancelled);
        EXPECT_FALSE(otherEnd);
    }

    // The LumraError that `call` fails with.
    template <class F>
    std::optional<LumraError> failure(F call) {
        try {
            call();
        } catch (const LumraError& error) {
            return error;
        }
        ADD_FAILURE() << "expected a LumraError";
        return std::nullopt;
    }
};

// A port on which nothing listens.
uint16_t closedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

TEST_F(LumraDaemonClientTest, HealthCheckSendsTheBearerTokenAndReturnsCapabilities) {
    service.setCapabilities({"media.get_playback_plan", "extra.method", "search.search_videos", "db.get_video",
                             "export.export_fcpxml"});
    const auto capabilities = check();
    EXPECT_EQ(capabilities, (std::vector<std::string>{"media.get_playback_plan", "extra.method",
                                                      "search.search_videos", "db.get_video",
                                                      "export.export_fcpxml"}));
    const auto request = service.lastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->path, "/v1/health");
    EXPECT_EQ(request->authorization, "Bearer " + service.token());
}

TEST_F(LumraDaemonClientTest, InvokeSendsTheEnvelopeAndDecodesData) {
    service.setMethod("db.get_video", [](const nlohmann::json& params) {
        return nlohmann::json{{"asked", params.at("videoId")}};
    });
    const Echo reply = invoke("db.get_video", {{"videoId", "v1"}});
    EXPECT_EQ(reply.value, (nlohmann::json{{"asked", "v1"}}));

    const nlohmann::json envelope = service.lastEnvelope();
    EXPECT_EQ(envelope.size(), 4u);
    EXPECT_EQ(envelope.at("kind"), "request");
    EXPECT_EQ(envelope.at("method"), "db.get_video");
    EXPECT_EQ(envelope.at("params"), (nlohmann::json{{"videoId", "v1"}}));
    ASSERT_TRUE(envelope.at("id").is_number_unsigned());
    const uint64_t id = envelope.at("id").get<uint64_t>();
    EXPECT_GE(id, 1u);
    EXPECT_LE(id, 9'223'372'036'854'775'807ULL);
    const auto request = service.lastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->contentType, "application/json");
    EXPECT_EQ(request->authorization, "Bearer " + service.token());

    invoke("db.get_video", {{"videoId", "v2"}});
    EXPECT_NE(service.lastEnvelope().at("id"), envelope.at("id"));
}

TEST_F(LumraDaemonClientTest, OptionalResultTakesNullButDataMustBePresent) {
    service.setMethod("export.list_final_cut_handoffs", [](const nlohmann::json&) { return nullptr; });
    EXPECT_EQ(invoke<std::optional<std::string>>("export.list_final_cut_handoffs"), std::nullopt);
    EXPECT_THROW(invoke<std::string>("export.list_final_cut_handoffs"), LumraDecodingError);
}

TEST_F(LumraDaemonClientTest, MissingTokenFileSendsNothing) {
    std::filesystem::remove(service.tokenFile());
    auto error = failure([&] { check(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), LumraError::Kind::AuthorizationRequired);
    error = failure([&] { invoke("db.get_video"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), LumraError::Kind::AuthorizationRequired);
    EXPECT_EQ(service.requestCount(), 0u);
    // The probe needs no token, and something answers.
    EXPECT_FALSE(run(client.portAppearsFree()));
    EXPECT_FALSE(service.lastAuthorization());
}

TEST_F(LumraDaemonClientTest, ATokenReplacedByTheServiceIsUsedFromTheNextRequest) {
    check();
    service.setToken(std::string(64, 'B'));
    check();
    EXPECT_EQ(service.lastAuthorization(), "Bearer " + std::string(64, 'B'));
}

TEST(LumraDaemonClientClosedPort, NothingListening) {
    ManualExecutor executor;
    SystemClock clock;
    TaskRuntime runtime(executor, clock);
    FakeLibraryService tokenHolder;
    const uint16_t port = closedPort();
    // The token file must exist so that the failure comes from the transfer.
    const auto tokenFile = LumraConnection(tokenHolder.dataDirectory(), port).tokenFile();
    std::filesystem::create_directories(tokenFile.parent_path());
    std::ofstream(tokenFile) << std::string(64, 'a');
    LumraDaemonClient client(LumraConnection(tokenHolder.dataDirectory(), port));

    try {
        runToEnd(runtime, executor, client.checkConnection());
        ADD_FAILURE() << "expected serviceUnavailable";
    } catch (const LumraError& error) {
        EXPECT_EQ(error.kind(), LumraError::Kind::ServiceUnavailable);
    }
    EXPECT_TRUE(runToEnd(runtime, executor, client.portAppearsFree()));
}

// A service that takes the request and never answers: the health check gives
// up 2 s after its request went out, the port probe 1 s after, each as the
// service being unavailable. The client counts them on the clock it is
// given, held here, so that they pass when the test moves it on and never
// because the machine was slow.
TEST_F(LumraDaemonClientTest, SilentServerTimesOut) {
    service.setFault(Fault::NoAnswer);
    const auto held = std::make_shared<testing::SkippableClock>(testing::SkippableClock::Flow::Held);
    const LumraDaemonClient timed(LumraConnection(service.dataDirectory(), service.port()), held);
    struct Case {
        const char* name;
        std::function<Task<void>()> call;
        double timeout;
        std::function<void()> expectEnd;
    };
    std::optional<LumraError> failed;
    std::optional<bool> free;
    const Case cases[] = {
        {"health check",
         [&]() -> Task<void> {
             try {
                 co_await timed.checkConnection();
             } catch (const LumraError& error) {
                 failed = error;
             }
         },
         LumraDaemonClient::kHealthTimeout,
         [&] {
             ASSERT_TRUE(failed);
             EXPECT_EQ(failed->kind(), LumraError::Kind::ServiceUnavailable);
         }},
        {"port probe", [&]() -> Task<void> { free = co_await timed.portAppearsFree(); },
         LumraDaemonClient::kPortProbeTimeout, [&] { EXPECT_EQ(free, std::optional<bool>(false)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = service.requestCount();
        const TaskHandle handle = runtime.spawn(c.call());
        ASSERT_TRUE(executor.runUntil([&] { return service.requestCount() > before; }, testing::kHangBound));
        // Short of the time-out by a tenth of a second, and longer than the
        // client's longest look away from its clock: still waiting.
        held->skip(c.timeout - 0.1);
        executor.runUntil([] { return false; }, 1500ms);
        EXPECT_FALSE(handle.isFinished()) << "gave up early";
        held->skip(0.1);
        ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
        c.expectEnd();
    }
}

TEST_F(LumraDaemonClientTest, StatusesMapToErrors) {
    struct Case {
        Fault fault;
        LumraError::Kind kind;
    };
    const Case cases[] = {
        {Fault::Status401, LumraError::Kind::CredentialsRejected},
        {Fault::Status403, LumraError::Kind::CredentialsRejected},
        {Fault::Status404, LumraError::Kind::Message},
        {Fault::Status500, LumraError::Kind::Message},
        {Fault::Status204, LumraError::Kind::Message},
        {Fault::Redirect302, LumraError::Kind::Message},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        service.setFault(c.fault);
        for (bool health : {true, false}) {
            auto error = failure([&] {
                if (health) {
                    check();
                } else {
                    invoke("db.get_video");
                }
            });
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), c.kind);
            if (c.kind == LumraError::Kind::CredentialsRejected) {
                EXPECT_EQ(error->port(), service.port());
            } else {
                EXPECT_EQ(error->messageText(), "Lumra connection was rejected. Reopen Lumra and try again.");
            }
        }
    }
}

TEST_F(LumraDaemonClientTest, ReplySizeLimit) {
    service.setMethod("db.get_video", [](const nlohmann::json&) { return "x"; });
    service.setOversizeBody(8'388'608);
    EXPECT_EQ(invoke<std::string>("db.get_video"), "x");

    service.setOversizeBody(8'388'609);
    auto error = failure([&] { invoke<std::string>("db.get_video"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->messageText(), "Lumra response exceeds the extension limit.");

    // The transfer stops at the limit rather than reading a huge reply whole.
    service.setOversizeBody(64'000'000);
    const auto start = Clock::now();
    error = failure([&] { invoke<std::string>("db.get_video"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->messageText(), "Lumra response exceeds the extension limit.");
    EXPECT_LT(Clock::now() - start, 10s);
}

// `path` made exactly `bytes` long with `step` ("/." names the same folder)
// and a trailing separator where one byte is left.
std::string paddedTo(std::string path, size_t bytes, const std::string& step = "/.") {
    while (path.size() + step.size() <= bytes) {
        path += step;
    }
    if (path.size() < bytes) {
        path += '/';
    }
    return path;
}

TEST_F(LumraDaemonClientTest, HealthRules) {
    struct Case {
        const char* name;
        std::function<void(FakeLibraryService&)> setUp;
        std::optional<LumraError::Kind> kind; // nullopt: passes
        std::string message = {};
    };
    const std::string folder = service.dataDirectory().string();
    const std::string parent = service.dataDirectory().parent_path().string();
    const std::string base = service.dataDirectory().filename().string();
    const std::filesystem::path link = service.dataDirectory().parent_path() / (base + "-link");
    std::filesystem::create_directory_symlink(service.dataDirectory(), link);
    auto withoutPlaybackPlan = std::vector<std::string>{"search.search_videos", "db.get_video",
                                                       "export.export_fcpxml"};
    const std::vector<Case> cases = {
        {"version 4.0", [](auto& s) { s.setProtocolVersion("4.0"); }, LumraError::Kind::IncompatibleService},
        {"capability missing, other profile, not ready",
         [&](auto& s) {
             s.setCapabilities(withoutPlaybackPlan);
             s.setAppDataDir("/elsewhere");
             s.setHealthReady(false);
         },
         LumraError::Kind::IncompatibleService},
        {"no data folder while ready", [](auto& s) { s.setAppDataDir(std::nullopt); },
         LumraError::Kind::DifferentProfile},
        {"an empty data folder", [](auto& s) { s.setAppDataDir(""); }, LumraError::Kind::DifferentProfile},
        {"another folder, not ready",
         [](auto& s) {
             s.setAppDataDir("/elsewhere");
             s.setHealthReady(false);
         },
         LumraError::Kind::DifferentProfile},
        {"folder through a symbolic link", [&](auto& s) { s.setAppDataDir(link.string()); }, std::nullopt},
        {"folder with a .. component", [&](auto& s) { s.setAppDataDir(folder + "/../" + base + "/"); },
         std::nullopt},
        // The longest path the system takes, and one byte more, of the same folder.
        {"folder in a path of 4096 bytes",
         [](auto& s) { s.setAppDataDir(paddedTo(s.dataDirectory().string(), 4096)); }, std::nullopt},
        {"folder in a path of 4097 bytes",
         [](auto& s) { s.setAppDataDir(paddedTo(s.dataDirectory().string(), 4097)); },
         LumraError::Kind::DifferentProfile},
        // Written before the request, so that the service's own writing of
        // 8 MB of JSON is no part of the check.
        {"a path of 8,000,000 bytes of one-letter components",
         [&](auto& s) {
             s.setHealthBody(nlohmann::json{{"ready", true},
                                            {"protocolVersion", "4"},
                                            {"capabilities", FakeLibraryService::coreCapabilities()},
                                            {"appDataDir", paddedTo("/a", 8'000'000, "/a")}}
                                 .dump());
         },
         LumraError::Kind::DifferentProfile},
        {"failed phase",
         [](auto& s) {
             s.setHealthReady(false);
             s.setBootstrapPhase("failed");
         },
         LumraError::Kind::Message,
         "Lumra could not finish starting. Open Lumra from the connection menu to review its status."},
        {"limited phase",
         [](auto& s) {
             s.setHealthReady(false);
             s.setBootstrapPhase("limited");
         },
         LumraError::Kind::Message,
         "Lumra could not finish starting. Open Lumra from the connection menu to review its status."},
        {"Limited with a capital",
         [](auto& s) {
             s.setHealthReady(false);
             s.setBootstrapPhase("Limited");
         },
         LumraError::Kind::ServiceStarting},
        {"no phase", [](auto& s) { s.setHealthReady(false); }, LumraError::Kind::ServiceStarting},
        {"ready with a phase",
         [](auto& s) { s.setBootstrapPhase("failed"); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLibraryService fresh;
        c.setUp(fresh);
        if (c.name == std::string("folder through a symbolic link") ||
            c.name == std::string("folder with a .. component")) {
            // These compare with the first service's folder.
            c.setUp(service);
            EXPECT_NO_THROW(check());
            service.setAppDataDir(folder);
            continue;
        }
        // Its time-outs on a clock that stands still: every case is decided
        // by what the service answers, however long a loaded machine takes
        // to write and read 8 MB.
        LumraDaemonClient freshClient(LumraConnection(fresh.dataDirectory(), fresh.port()),
                                      std::make_shared<testing::SkippableClock>(testing::SkippableClock::Flow::Held));
        try {
            run(freshClient.checkConnection());
            EXPECT_FALSE(c.kind) << "passed";
        } catch (const LumraError& error) {
            ASSERT_TRUE(c.kind) << error.what();
            EXPECT_EQ(error.kind(), *c.kind);
            if (!c.message.empty()) {
                EXPECT_EQ(error.messageText(), c.message);
            }
        }
    }
    std::filesystem::remove(link);
}

TEST_F(LumraDaemonClientTest, UndecodableRepliesGiveAReadableErrorOfOurOwn) {
    struct Case {
        const char* name;
        std::function<void(FakeLibraryService&)> setUp;
        bool health;
    };
    const Case cases[] = {
        {"version as a number", [](auto& s) { s.setProtocolVersion(4); }, true},
        {"health not JSON", [](auto& s) { s.setHealthBody("<html>"); }, true},
        {"capabilities missing", [](auto& s) { s.setHealthBody(R"({"ready":true,"protocolVersion":"4"})"); }, true},
        {"rpc not JSON", [](auto& s) { s.setFault(Fault::NotJson); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLibraryService fresh;
        c.setUp(fresh);
        LumraDaemonClient freshClient(LumraConnection(fresh.dataDirectory(), fresh.port()));
        try {
            if (c.health) {
                run(freshClient.checkConnection());
            } else {
                run(freshClient.invoke<Echo>("db.get_video", nlohmann::json::object()));
            }
            ADD_FAILURE() << "passed";
        } catch (const LumraDecodingError& error) {
            EXPECT_EQ(std::string(error.what()).rfind("Lumra sent a reply this version cannot read", 0), 0u)
                << error.what();
        }
    }
}

TEST_F(LumraDaemonClientTest, EnvelopeChecks) {
    service.setMethod("db.get_video", [](const nlohmann::json&) { return nlohmann::json{{"a", 1}}; });
    struct Case {
        Fault fault;
        std::string message;
        std::string faultMessage = {};
    };
    const Case cases[] = {
        {Fault::WrongId, "Invalid Lumra response."},
        {Fault::ArrayReply, "Invalid Lumra response."},
        {Fault::OkFalseWithoutData, "Lumra could not complete the request."},
        {Fault::OkFalseNoMessage, "Lumra could not complete the request."},
        {Fault::OkFalseWithMessage, "Video not found", "Video not found"},
        {Fault::OkFalseWithMessage, "LIBRARY_NLE_SOURCE_CHANGED", "LIBRARY_NLE_SOURCE_CHANGED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        service.setFault(c.fault);
        service.setFaultMessage(c.faultMessage);
        auto error = failure([&] { invoke("db.get_video"); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), LumraError::Kind::Message);
        EXPECT_EQ(error->messageText(), c.message);
    }
    service.setFault(Fault::None);
    service.setMethod("db.get_video", [](const nlohmann::json&) -> nlohmann::json {
        throw FakeMethodFailure{"Video not found"};
    });
    auto error = failure([&] { invoke("db.get_video"); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isMessage("Video not found"));
}

TEST_F(LumraDaemonClientTest, CancellingAWaitingRequestEndsItWithinMilliseconds) {
    service.setFault(Fault::NoAnswer);
    {
        SCOPED_TRACE("health check");
        expectACancelEndsItAtOnce([&]() -> Task<void> { co_await client.checkConnection(); });
    }
    {
        SCOPED_TRACE("call");
        expectACancelEndsItAtOnce(
            [&]() -> Task<void> { co_await client.invoke<Echo>("db.get_video", nlohmann::json::object(), 30); });
    }
}

TEST_F(LumraDaemonClientTest, ConcurrentCallsOnOneClient) {
    service.setMethod("echo", [](const nlohmann::json& params) { return params.at("n"); });
    std::vector<int64_t> results(8, -1);
    std::vector<TaskHandle> handles;
    std::vector<std::function<Task<void>()>> bodies;
    for (int i = 0; i < 8; ++i) {
        nlohmann::json params;
        params["n"] = i * 10;
        // Built outside the coroutine: g++ 12 miscompiles braced JSON inside one.
        bodies.push_back([this, i, params, &results]() -> Task<void> {
            results[i] = co_await client.invoke<int64_t>("echo", params);
        });
    }
    for (auto& body : bodies) {
        handles.push_back(runtime.spawn(body()));
    }
    ASSERT_TRUE(executor.runUntil(
        [&] { return std::all_of(handles.begin(), handles.end(), [](const TaskHandle& h) { return h.isFinished(); }); },
        testing::kHangBound));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(results[i], i * 10);
    }
}

// What a hostile service might send: each ends the call with the error a
// user can act on, and never brings the process down.
TEST_F(LumraDaemonClientTest, HostileRepliesEndTheCallCleanly) {
    service.setMethod("db.get_video", [](const nlohmann::json&) { return nlohmann::json{{"a", 1}}; });
    enum class Ends { DecodingError, DifferentProfile };
    struct Case {
        const char* name;
        Fault fault;
        bool health;
        Ends ends;
    };
    const Case cases[] = {
        {"health nested 100,000 deep", Fault::DeepReply, true, Ends::DecodingError},
        {"call reply nested 100,000 deep", Fault::DeepReply, false, Ends::DecodingError},
        // Cut at the NUL, the path would be this very folder.
        {"a NUL in the data folder", Fault::NulInDataFolder, true, Ends::DifferentProfile},
        // Taken from this process's working folder, it would name this very
        // folder; it names none of the service's.
        {"the data folder relative to the working folder", Fault::RelativeDataFolder, true,
         Ends::DifferentProfile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.setFault(c.fault);
        try {
            if (c.health) {
                check();
            } else {
                invoke<nlohmann::json>("db.get_video");
            }
            ADD_FAILURE() << "passed";
        } catch (const LumraDecodingError& error) {
            EXPECT_EQ(c.ends, Ends::DecodingError) << error.what();
        } catch (const LumraError& error) {
            EXPECT_EQ(c.ends, Ends::DifferentProfile) << error.what();
            EXPECT_EQ(error.kind(), LumraError::Kind::DifferentProfile);
        }
    }
    service.setFault(Fault::None);
    EXPECT_NO_THROW(check());
}

// What the service says went wrong reaches the view and the log bounded and
// unable to hide or reorder text: a 5,000,000-byte message full of line
// feeds, NULs, terminal escapes and right-to-left overrides.
TEST_F(LumraDaemonClientTest, TheServicesErrorTextIsBoundedAndFiltered) {
    service.setFault(Fault::HugeErrorText);
    const auto error = failure([&] { invoke("db.get_video"); });
    ASSERT_TRUE(error);
    const std::string text = error->messageText();
    EXPECT_EQ(text.rfind("The library could not finish the export. ", 0), 0u) << text.substr(0, 120);
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text.substr(text.size() - 3), "\u2026");
    size_t characters = 0;
    for (size_t at = 0; at < text.size();) {
        utf8proc_int32_t c = 0;
        const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()) + at,
                                             static_cast<utf8proc_ssize_t>(text.size() - at), &c);
        ASSERT_GT(length, 0) << "not UTF-8 at " << at;
        EXPECT_NE(utf8proc_category(c), UTF8PROC_CATEGORY_CC) << "a control character at " << at;
        EXPECT_FALSE((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) << "a direction override at "
                                                                                    << at;
        at += static_cast<size_t>(length);
        ++characters;
    }
    EXPECT_EQ(characters, kMaxServiceErrorText + 1) << "the text and its ellipsis";
    EXPECT_EQ(std::string(error->what()), text);
    EXPECT_EQ(LumraConnectionRecovery::forError(*error, LumraApplicationState::Open).detail, text);
}

// A reply nested 512 levels deep is read; one level more is refused.
TEST_F(LumraDaemonClientTest, NestingBoundOfReplies) {
    for (const int depth : {512, 513}) {
        SCOPED_TRACE(depth);
        // The data value is the envelope's second level.
        service.setMethod("db.get_video", [depth](const nlohmann::json&) {
            nlohmann::json value = nlohmann::json::array();
            for (int level = 2; level < depth; ++level) {
                value = nlohmann::json::array({std::move(value)});
            }
            return value;
        });
        if (depth == 512) {
            EXPECT_NO_THROW(invoke<nlohmann::json>("db.get_video"));
        } else {
            EXPECT_THROW(invoke<nlohmann::json>("db.get_video"), LumraDecodingError);
        }
    }
}

// A parse stops within a few thousand values of its cancellation, long
// before the end of a long reply.
TEST(JsonReplyTest, ACancelledParseStops) {
    const std::string body = FakeLibraryService::largeReplyData(1'000'000);
    CancellationToken token;
    EXPECT_EQ(parseJsonReply(body, token).size(), 249'999u);
    token.cancel();
    EXPECT_THROW(parseJsonReply(body, token), CancellationError);
    EXPECT_THROW(LumraEnvelope::data(R"({"id":1,"ok":true,"data":)" + body + "}", 1, token), CancellationError);
}

// Each byte restarts the idle time-out, so only the cap on the whole transfer
// ends a health check or a port probe that a sender trickles: the probe
// finds something on the port within its own 2 s, however long the answer
// it announces. The client counts both on a clock held until the test moves
// it on, by less than the idle time-out once each new byte is on its way.
TEST_F(LumraDaemonClientTest, ASlowSenderCannotHoldTheHealthCheckOrThePortProbe) {
    enum class Call { HealthCheck, PortProbe };
    for (const Call call : {Call::HealthCheck, Call::PortProbe}) {
        SCOPED_TRACE(call == Call::HealthCheck ? "health check" : "port probe");
        // A service of its own, so that no byte of another answer counts.
        FakeLibraryService slow;
        slow.setFault(call == Call::HealthCheck ? Fault::SlowSender : Fault::Trickle,
                      FakeLibraryService::FaultPath::Health);
        const auto held = std::make_shared<testing::SkippableClock>(testing::SkippableClock::Flow::Held);
        const LumraDaemonClient timed(LumraConnection(slow.dataDirectory(), slow.port()), held);
        std::optional<LumraError> failed;
        std::optional<bool> free;
        const auto body = [&]() -> Task<void> {
            if (call == Call::PortProbe) {
                free = co_await timed.portAppearsFree();
                co_return;
            }
            try {
                co_await timed.checkConnection();
            } catch (const LumraError& error) {
                failed = error;
            }
        };
        const double idle =
            call == Call::HealthCheck ? LumraDaemonClient::kHealthTimeout : LumraDaemonClient::kPortProbeTimeout;
        const double cap = call == Call::HealthCheck ? LumraDaemonClient::kHealthTransferLimit
                                                     : LumraDaemonClient::kPortProbeTransferLimit;
        const TaskHandle handle = runtime.spawn(body());
        const double step = 0.75 * idle;
        double skipped = 0;
        for (;;) {
            const size_t sent = slow.slowBytesSent();
            ASSERT_TRUE(executor.runUntil([&] { return slow.slowBytesSent() > sent || handle.isFinished(); },
                                          testing::kHangBound));
            ASSERT_FALSE(handle.isFinished()) << "ended " << skipped << " s in, before its cap";
            if (skipped + step >= cap) {
                break;
            }
            held->skip(step);
            skipped += step;
        }
        held->skip(cap - skipped);
        ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
        if (call == Call::HealthCheck) {
            ASSERT_TRUE(failed);
            EXPECT_EQ(failed->kind(), LumraError::Kind::ServiceUnavailable);
        } else {
            EXPECT_EQ(free, std::optional<bool>(false));
        }
    }
}

// The threads of this process but the fake service's, which serves each
// connection on a thread of its own.
int threadCount() {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name == standin::LoopbackHttpServer::kConnectionThreadName ? 0 : 1;
    }
    return count;
}

// 200 calls that the service never answers, started from several threads,
// hold no thread each: a call behind them is cancelled at once, and a health
// check among them reaches the service and ends on its own time, which the
// client counts on a clock held until the test moves it on.
TEST_F(LumraDaemonClientTest, StalledCallsHoldNoThreadAndDelayNothing) {
    const auto held = std::make_shared<testing::SkippableClock>(testing::SkippableClock::Flow::Held);
    const LumraDaemonClient timed(LumraConnection(service.dataDirectory(), service.port()), held);
    run(timed.checkConnection()); // the fake's threads and the client's are running from here on
    service.setFault(Fault::NoAnswer);
    constexpr int kThreads = 4;
    constexpr int kCallsPerThread = 50;
    const int threadsBefore = threadCount();

    std::atomic<bool> stop = false;
    std::atomic<int> started = 0;
    std::atomic<int> endedOtherwise = 0;
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&] {
            ManualExecutor ownExecutor;
            TaskRuntime ownRuntime(ownExecutor, clock);
            const auto call = [&]() -> Task<void> {
                try {
                    co_await timed.invoke<Echo>("db.get_video", nlohmann::json::object());
                } catch (const CancellationError&) {
                    co_return;
                } catch (...) {
                }
                ++endedOtherwise;
            };
            std::vector<TaskHandle> handles;
            for (int i = 0; i < kCallsPerThread; ++i) {
                handles.push_back(ownRuntime.spawn(call()));
            }
            started += kCallsPerThread;
            const auto allEnded = [&] {
                return std::all_of(handles.begin(), handles.end(), [](const TaskHandle& h) { return h.isFinished(); });
            };
            ownExecutor.runUntil([&] { return stop.load(); }, testing::kHangBound);
            for (const TaskHandle& handle : handles) {
                handle.cancel();
            }
            ownExecutor.runUntil(allEnded, testing::kHangBound);
        });
    }
    ASSERT_TRUE(executor.runUntil([&] { return started == kThreads * kCallsPerThread; }, testing::kHangBound));
    ASSERT_TRUE(service.waitForRequestCount(16, testing::kHangBound));

    // The last call, and a health check, behind the 200.
    std::optional<LumraError::Kind> healthFailure;
    const auto healthBody = [&]() -> Task<void> {
        try {
            co_await timed.checkConnection();
        } catch (const LumraError& error) {
            healthFailure = error.kind();
        }
    };
    const size_t healthChecksBefore = service.requestCount("/v1/health");
    const TaskHandle health = runtime.spawn(healthBody());
    bool lastCancelled = false;
    const auto lastBody = [&]() -> Task<void> {
        try {
            co_await timed.invoke<Echo>("db.get_video", nlohmann::json::object());
        } catch (const CancellationError&) {
            lastCancelled = true;
        }
    };
    const TaskHandle last = runtime.spawn(lastBody());
    executor.runUntil([] { return false; }, 200ms);
    const int threadsDuring = threadCount();
    const auto cancelStart = Clock::now();
    last.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return last.isFinished(); }, testing::kHangBound));
    EXPECT_LT(Clock::now() - cancelStart, 100ms);
    EXPECT_TRUE(lastCancelled);

    // The check went out past the calls before it, and gives up at its 2 s
    // while they still wait for their 30 s.
    ASSERT_TRUE(executor.runUntil([&] { return service.requestCount("/v1/health") > healthChecksBefore; },
                                  testing::kHangBound))
        << "the health check waited for the calls before it";
    EXPECT_FALSE(health.isFinished());
    held->skip(LumraDaemonClient::kHealthTimeout);
    ASSERT_TRUE(executor.runUntil([&] { return health.isFinished(); }, testing::kHangBound));
    EXPECT_EQ(healthFailure, LumraError::Kind::ServiceUnavailable);

    stop = true;
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(endedOtherwise, 0);
    // The callers' own threads and nothing per call.
    EXPECT_LE(threadsDuring, threadsBefore + kThreads + 2) << "before: " << threadsBefore;
}

// A process without a free descriptor can open neither the token file nor a
// socket. That is no missing token and no free port: each call says that the
// service is unavailable, the probe that the port is taken, and the cause is
// logged once, not once per call.
TEST_F(LumraDaemonClientTest, WithoutDescriptorsTheServiceIsUnavailableNeitherFreeNorUnauthorised) {
#if defined(__has_feature)
#if __has_feature(undefined_behavior_sanitizer)
    // Its type check reads memory through a pipe of its own whenever its
    // small cache misses, which with no descriptor left fails and ends the
    // process, whatever the code checked. The optimised build runs this.
    GTEST_SKIP() << "the undefined-behaviour sanitizer needs descriptors of its own";
#endif
#endif
    check();
    // A call that fails once while descriptors are left: whatever a first
    // failure sets up is in place below.
    EXPECT_TRUE(failure([&] { invoke("db.get_video"); }));
    // With no connection of its own yet, its probe must open a socket.
    const LumraDaemonClient fresh(LumraConnection(service.dataDirectory(), service.port()));
    std::vector<std::optional<LumraError::Kind>> failures;
    std::vector<bool> free;
    const auto kindOf = [&](auto call) -> std::optional<LumraError::Kind> {
        try {
            call();
        } catch (const LumraError& error) {
            return error.kind();
        }
        return std::nullopt;
    };
    ::testing::internal::CaptureStderr();
    {
        const testing::DescriptorExhaustion exhausted;
        // No assertion in here: reporting one may need a descriptor.
        for (int round = 0; round < 2; ++round) {
            failures.push_back(kindOf([&] { check(); }));
            failures.push_back(kindOf([&] { invoke("db.get_video"); }));
            failures.push_back(kindOf([&] { run(fresh.checkConnection()); }));
            free.push_back(run(fresh.portAppearsFree()));
        }
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    for (const auto& kind : failures) {
        EXPECT_EQ(kind, LumraError::Kind::ServiceUnavailable);
    }
    EXPECT_EQ(free, (std::vector<bool>{false, false})) << "the service runs on the port";
    std::istringstream lines(log);
    int notes = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Lumra service:", 0) == 0) {
            ++notes;
            EXPECT_NE(line.find("Too many open files"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(notes, 1) << log;

    // With descriptors back, both clients work again.
    EXPECT_EQ(check(), FakeLibraryService::coreCapabilities());
    EXPECT_FALSE(run(fresh.portAppearsFree()));
}

// The "data" of a large reply, read only to count its arrays.
struct ArrayCount {
    size_t arrays = 0;
    static ArrayCount decode(const nlohmann::json& value, const std::string&) { return {value.size()}; }
};

// 64 calls answered with 2 MiB of small arrays each, all at once, while the
// one worker that would decode them is held: the transfer thread hands the
// replies over and goes on, so every health check begun during the burst
// (from a runtime whose workers are free) is answered as the service
// answers it, at once, and a call cancelled meanwhile ends before a single
// reply has been read. Then the replies are read, and freed.
TEST(LumraDaemonClientBurst, ManyLargeRepliesAtOnceDelayNoOtherCall) {
    constexpr size_t kCalls = 64;
    constexpr size_t kBytes = 2 * 1024 * 1024;
    // One every 20 ms for the first second of the burst, so that some are on
    // their way whenever replies are being handed over.
    constexpr int kHealthChecks = 50;
    // Room for every health check's connection beside the held calls'.
    FakeLibraryService service(FakeLibraryService::Options{.answersAtOnce = kCalls + kHealthChecks + 64});
    service.setLargeReplies(FakeLibraryService::LargeReplies{kCalls, kBytes});
    ManualExecutor executor;
    SystemClock clock;
    // One worker, held until the cancel: the replies wait for it, whatever
    // the speed of the machine.
    TaskRuntime runtime(executor, clock, 1);
    TaskRuntime healthRuntime(executor, clock);
    testing::HeldPool held(runtime, 1);
    ASSERT_EQ(held.held(), 1u);
    const LumraDaemonClient client(LumraConnection(service.dataDirectory(), service.port()));

    std::vector<size_t> arrays;
    std::vector<std::string> callFailures;
    std::vector<TaskHandle> calls;
    const auto call = [&]() -> Task<void> {
        try {
            arrays.push_back((co_await client.invoke<ArrayCount>("db.get_videos", nlohmann::json::object())).arrays);
        } catch (const CancellationError&) {
        } catch (const std::exception& error) {
            callFailures.push_back(error.what());
        }
    };
    for (size_t i = 0; i < kCalls; ++i) {
        calls.push_back(runtime.spawn(call()));
    }
    ASSERT_TRUE(executor.runUntil([&] { return service.requestCount("/v1/rpc-json") >= kCalls; }, testing::kHangBound));

    // The service answers all 64 now; the next call waits for a round that
    // never fills.
    bool heldCancelled = false;
    const auto heldBody = [&]() -> Task<void> {
        try {
            co_await client.invoke<ArrayCount>("db.get_videos", nlohmann::json::object());
        } catch (const CancellationError&) {
            heldCancelled = true;
        }
    };
    const TaskHandle heldCall = runtime.spawn(heldBody());
    int healthPassed = 0;
    std::vector<std::string> healthFailures;
    const auto health = [&]() -> Task<void> {
        try {
            co_await client.checkConnection();
            ++healthPassed;
        } catch (const std::exception& error) {
            healthFailures.push_back(error.what());
        }
    };
    std::vector<TaskHandle> checks;
    for (int i = 0; i < kHealthChecks; ++i) {
        checks.push_back(healthRuntime.spawn(health()));
        executor.runUntil([] { return false; }, 20ms);
    }

    const auto allFinished = [](const std::vector<TaskHandle>& handles) {
        return std::all_of(handles.begin(), handles.end(), [](const TaskHandle& h) { return h.isFinished(); });
    };
    ASSERT_TRUE(executor.runUntil([&] { return allFinished(checks); }, testing::kHangBound));
    EXPECT_EQ(healthPassed, kHealthChecks) << (healthFailures.empty() ? "" : healthFailures.front());
    ASSERT_TRUE(executor.runUntil([&] { return service.requestCount("/v1/rpc-json") > kCalls; }, testing::kHangBound));
    const auto cancelledAt = Clock::now();
    heldCall.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return heldCall.isFinished(); }, testing::kHangBound));
    EXPECT_LT(Clock::now() - cancelledAt, 100ms);
    EXPECT_TRUE(heldCancelled);
    EXPECT_TRUE(arrays.empty()) << "a reply was read while its worker was held";

    // A few replies read whole show the hand-over; the rest are cancelled,
    // which spares reading them.
    held.release();
    ASSERT_TRUE(executor.runUntil([&] { return arrays.size() >= 2; }, testing::kHangBound));
    for (const TaskHandle& handle : calls) {
        handle.cancel();
    }
    ASSERT_TRUE(executor.runUntil([&] { return allFinished(calls); }, testing::kHangBound));
    EXPECT_TRUE(callFailures.empty()) << callFailures.front();
    EXPECT_EQ(arrays, std::vector<size_t>(arrays.size(), (kBytes - 1) / 4));
}

// Every worker is held by other blocking work (thumbnails, path look-ups on
// a slow volume): the health check still ends within its cap on the whole
// transfer, which counts the wait for a worker; the client counts it on a
// clock held until the test moves it on, once the answer waits for a worker.
TEST_F(LumraDaemonClientTest, ABusyPoolHoldsAHealthCheckNoLongerThanItsCap) {
    const auto held = std::make_shared<testing::SkippableClock>(testing::SkippableClock::Flow::Held);
    const LumraDaemonClient timed(LumraConnection(service.dataDirectory(), service.port()), held);
    run(timed.checkConnection());
    const testing::HeldPool busy(runtime, 16);
    ASSERT_EQ(busy.held(), 16u);
    std::optional<LumraError> error;
    const auto body = [&]() -> Task<void> {
        try {
            co_await timed.checkConnection();
        } catch (const LumraError& failed) {
            error = failed;
        }
    };
    const TaskHandle check = runtime.spawn(body());
    ASSERT_TRUE(executor.runUntil([&] { return runtime.pool().waitingJobs() > 0; }, testing::kHangBound));
    held->skip(LumraDaemonClient::kHealthTransferLimit - 0.1);
    executor.runUntil([] { return false; }, 100ms);
    EXPECT_FALSE(check.isFinished()) << "gave up before its cap";
    held->skip(0.1);
    ASSERT_TRUE(executor.runUntil([&] { return check.isFinished(); }, testing::kHangBound));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), LumraError::Kind::ServiceUnavailable);
}

// A health check and a call whose long reply has arrived wait for a worker
// while every one is held, as does the path look-up of a video asked for by
// its file; each ends at its cancel, within milliseconds.
TEST_F(LumraDaemonClientTest, ABusyPoolHoldsNoCancel) {
    service.setMethod("db.get_videos", [](const nlohmann::json&) { return std::string(100'000, 'x'); });
    check();
    const testing::HeldPool busy(runtime, 16);
    ASSERT_EQ(busy.held(), 16u);
    {
        SCOPED_TRACE("health check");
        // The answer comes at once; from then on the call waits for a worker.
        expectACancelEndsItAtOnce([&]() -> Task<void> { co_await client.checkConnection(); });
    }
    {
        SCOPED_TRACE("call with a long reply");
        expectACancelEndsItAtOnce(
            [&]() -> Task<void> { co_await client.invoke<HeldDecode>("db.get_videos", nlohmann::json::object()); });
    }
    {
        SCOPED_TRACE("video by its file");
        expectACancelEndsItAtOnce(
            [&]() -> Task<void> { co_await client.videoMatching(service.dataDirectory() / "clip.mov", std::nullopt); },
            false);
    }
}

// A call whose reply is being decoded ends at its cancel, while the worker
// still holds the decode, whose result nobody then sees.
TEST_F(LumraDaemonClientTest, CancellingMidDecodeEndsTheCallAtOnce) {
    service.setMethod("db.get_videos", [](const nlohmann::json&) { return std::string(100'000, 'x'); });
    DecodeGate gate;
    bool cancelled = false;
    auto body = [&]() -> Task<void> {
        try {
            co_await client.invoke<HeldDecode>("db.get_videos", nlohmann::json::object());
        } catch (const CancellationError&) {
            cancelled = true;
        }
    };
    const TaskHandle handle = runtime.spawn(body());
    ASSERT_TRUE(executor.runUntil([&] { return gate.waiting() == 1; }, testing::kHangBound));
    const auto start = Clock::now();
    handle.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
    EXPECT_LT(Clock::now() - start, 100ms);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(gate.waiting(), 1) << "the decode should still be held";
    gate.open();
    EXPECT_TRUE(executor.runUntil([&] { return gate.passed() == 1; }, testing::kHangBound));
}

// Long replies are decoded a budget's worth of bytes at a time, the rest
// waiting for room without holding a worker. A health check meanwhile is
// answered, every call, being decoded or waiting, ends at its cancel, and
// what the cancelled calls held of the budget comes back.
TEST(LumraDaemonClientBudget, LongRepliesAreDecodedABudgetsWorthAtATime) {
    constexpr size_t kReplyText = 3 * 1024 * 1024;
    constexpr size_t kCalls = 16;
    FakeLibraryService service;
    service.setMethod("db.get_videos", [](const nlohmann::json&) { return std::string(kReplyText, 'x'); });
    ManualExecutor executor;
    SystemClock clock;
    TaskRuntime runtime(executor, clock, 64);
    const LumraDaemonClient client(LumraConnection(service.dataDirectory(), service.port()));
    // Each reply is the text in its envelope, a few dozen bytes more.
    const int atOnce = static_cast<int>(LumraDaemonClient::kDecodingBudgetBytes / (kReplyText + 64));
    ASSERT_LT(static_cast<size_t>(atOnce), kCalls);

    DecodeGate gate;
    int ended = 0;
    int cancelled = 0;
    const auto call = [&]() -> Task<void> {
        try {
            co_await client.invoke<HeldDecode>("db.get_videos", nlohmann::json::object());
        } catch (const CancellationError&) {
            ++cancelled;
        } catch (...) {
        }
        ++ended;
    };
    std::vector<TaskHandle> calls;
    for (size_t i = 0; i < kCalls; ++i) {
        calls.push_back(runtime.spawn(call()));
    }
    ASSERT_TRUE(executor.runUntil([&] { return gate.waiting() == atOnce; }, testing::kHangBound));
    EXPECT_EQ(runToEnd(runtime, executor, client.checkConnection()), FakeLibraryService::coreCapabilities());
    executor.runUntil([] { return false; }, 300ms);
    EXPECT_EQ(gate.mostAtOnce(), atOnce);
    EXPECT_EQ(ended, 0);

    for (const TaskHandle& handle : calls) {
        const auto start = Clock::now();
        handle.cancel();
        ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
        EXPECT_LT(Clock::now() - start, 100ms);
    }
    EXPECT_EQ(cancelled, static_cast<int>(kCalls));

    gate.open();
    ASSERT_TRUE(executor.runUntil([&] { return gate.passed() == atOnce; }, testing::kHangBound));
    // The whole budget is free again: a budget's worth decodes at once.
    std::vector<size_t> sizes;
    const auto decoded = [&]() -> Task<void> {
        sizes.push_back((co_await client.invoke<HeldDecode>("db.get_videos", nlohmann::json::object())).bytes);
    };
    std::vector<TaskHandle> again;
    for (int i = 0; i < atOnce; ++i) {
        again.push_back(runtime.spawn(decoded()));
    }
    ASSERT_TRUE(executor.runUntil([&] { return sizes.size() == static_cast<size_t>(atOnce); }, testing::kHangBound));
    EXPECT_EQ(sizes, std::vector<size_t>(atOnce, kReplyText));
    EXPECT_EQ(gate.mostAtOnce(), atOnce);
}

// A reply that finds no memory on the transfer thread ends its own call as
// an unavailable service; the process goes on, and so does the next call.
TEST(LumraDaemonClientTransferFaults, AReplyWithoutMemoryFailsOnlyItsCall) {
    FakeLibraryService service;
    service.setMethod("db.get_video", [](const nlohmann::json&) { return nlohmann::json{{"a", 1}}; });
    ManualExecutor executor;
    SystemClock clock;
    TaskRuntime runtime(executor, clock);
    for (const bool health : {true, false}) {
        SCOPED_TRACE(health ? "health check" : "method call");
        const LumraDaemonClient client(LumraConnection(service.dataDirectory(), service.port()),
                                       TransferFaults{.repliesWithoutMemory = 1});
        const auto call = [&] {
            if (health) {
                runToEnd(runtime, executor, client.checkConnection());
            } else {
                runToEnd(runtime, executor, client.invoke<Echo>("db.get_video", nlohmann::json::object()));
            }
        };
        try {
            call();
            ADD_FAILURE() << "the reply found memory";
        } catch (const LumraError& error) {
            EXPECT_EQ(error.kind(), LumraError::Kind::ServiceUnavailable);
        }
        EXPECT_NO_THROW(call());
    }
}

// A listener of the account "nobody" in a child process, which counts the
// connections it accepts and the bytes that arrive on them. It lives on the
// port given (0: an ephemeral one) until stop().
class ForeignListener {
public:
    enum class Mode {
        Steady,    // 127.0.0.1, listening throughout
        Toggling,  // 127.0.0.1, opened and closed again every few milliseconds
        IPv6Only,  // [::] with IPV6_V6ONLY, which an IPv4 connection never reaches
    };
    struct Tally {
        uint64_t connections = 0;
        uint64_t bytes = 0;
    };

    ForeignListener(Mode mode, uint16_t port) {
        int control[2];
        int result[2];
        if (pipe(control) != 0 || pipe(result) != 0) {
            throw std::runtime_error("pipe");
        }
        m_child = fork();
        if (m_child < 0) {
            throw std::runtime_error("fork");
        }
        if (m_child == 0) {
            close(control[1]);
            close(result[0]);
            runChild(mode, port, control[0], result[1]);
        }
        close(control[0]);
        close(result[1]);
        m_control = control[1];
        m_result = result[0];
        if (read(m_result, &m_port, sizeof m_port) != static_cast<ssize_t>(sizeof m_port)) {
            throw std::runtime_error("the listener did not start");
        }
    }
    ~ForeignListener() { stop(); }

    uint16_t port() const { return m_port; }

    Tally stop() {
        if (m_child > 0) {
            close(m_control);
            if (read(m_result, &m_tally, sizeof m_tally) != static_cast<ssize_t>(sizeof m_tally)) {
                ADD_FAILURE() << "the listener reported nothing";
            }
            close(m_result);
            waitpid(m_child, nullptr, 0);
            m_child = 0;
        }
        return m_tally;
    }

private:
    // Only system calls from here on: the parent has threads.
    [[noreturn]] static void runChild(Mode mode, uint16_t port, int control, int result) {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        Tally tally;
        int listener = -1;
        // Fixed arrays: a child of a threaded parent must not allocate, as
        // the allocator's lock may have been held by another thread at fork.
        constexpr size_t kMostAccepted = 256;
        int accepted[kMostAccepted];
        size_t acceptedCount = 0;
        pollfd watched[kMostAccepted + 2];
        const auto open = [&] {
            const bool v6 = mode == Mode::IPv6Only;
            listener = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            const int on = 1;
            setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_storage address{};
            socklen_t length = 0;
            if (v6) {
                setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
                auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
                in6->sin6_family = AF_INET6;
                in6->sin6_addr = in6addr_any;
                in6->sin6_port = htons(port);
                length = sizeof(sockaddr_in6);
            } else {
                auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
                in4->sin_family = AF_INET;
                in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                in4->sin_port = htons(port);
                length = sizeof(sockaddr_in);
            }
            if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 64) != 0) {
                close(listener);
                listener = -1;
                return;
            }
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
            port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                            : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        };
        open();
        if (listener < 0 && mode != Mode::Toggling) {
            _exit(3);
        }
        (void)!write(result, &port, sizeof port);
        for (uint64_t turn = 0;; ++turn) {
            if (mode == Mode::Toggling) {
                // Three turns of a millisecond open, one closed.
                if (turn % 4 == 3 && listener >= 0) {
                    close(listener);
                    listener = -1;
                } else if (turn % 4 == 0 && listener < 0) {
                    open();
                }
            }
            size_t watchedCount = 0;
            watched[watchedCount++] = {control, POLLIN, 0};
            if (listener >= 0) {
                watched[watchedCount++] = {listener, POLLIN, 0};
            }
            for (size_t i = 0; i < acceptedCount; ++i) {
                watched[watchedCount++] = {accepted[i], POLLIN, 0};
            }
            poll(watched, watchedCount, 1);
            // Told to stop, it still takes what is queued: a connection the
            // client made and judged just before is counted.
            const bool stopping = watched[0].revents != 0;
            if (listener >= 0) {
                for (int fd; (fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
                    ++tally.connections;
                    if (acceptedCount < kMostAccepted) {
                        accepted[acceptedCount++] = fd;
                    } else {
                        close(fd);
                    }
                }
            }
            size_t kept = 0;
            for (size_t i = 0; i < acceptedCount; ++i) {
                char buffer[4096];
                const ssize_t received = recv(accepted[i], buffer, sizeof buffer, 0);
                if (received > 0) {
                    tally.bytes += static_cast<uint64_t>(received);
                }
                if (received == 0 || (received < 0 && errno != EAGAIN)) {
                    close(accepted[i]);
                } else {
                    accepted[kept++] = accepted[i];
                }
            }
            acceptedCount = kept;
            if (stopping) {
                break;
            }
        }
        (void)!write(result, &tally, sizeof tally);
        _exit(0);
    }

    pid_t m_child = 0;
    int m_control = -1;
    int m_result = -1;
    uint16_t m_port = 0;
    Tally m_tally;
};

// A token file for a connection to `port`, in a data folder of its own.
class TokenOnlyConnection {
public:
    explicit TokenOnlyConnection(uint16_t port) : connection(tokenHolder.dataDirectory(), port) {
        std::filesystem::create_directories(connection.tokenFile().parent_path());
        std::ofstream(connection.tokenFile()) << std::string(64, 'c');
    }

    FakeLibraryService tokenHolder{FakeLibraryService::Options{.start = FakeLibraryService::Start::WhenStarted}};
    const LumraConnection connection;
};

class LumraDaemonClientForeignListener : public ::testing::Test {
protected:
    void SetUp() override {
        if (getuid() != 0) {
            GTEST_SKIP() << "needs root to listen as another account";
        }
    }

    // The error kind that `task` ends with; nothing when it passes.
    template <class T>
    std::optional<LumraError::Kind> failureOf(Task<T> task) {
        try {
            runToEnd(runtime, executor, std::move(task));
        } catch (const LumraError& error) {
            return error.kind();
        }
        return std::nullopt;
    }

    ManualExecutor executor;
    SystemClock clock;
    TaskRuntime runtime{executor, clock};
};

// The connection is made, and judged before a byte goes out: the user is
// told that this account's service is not there, whichever call it was, and
// a connection that was refused once is never reused.
TEST_F(LumraDaemonClientForeignListener, TokenNeverReachesAListenerOfAnotherAccount) {
    ForeignListener listener(ForeignListener::Mode::Steady, 0);
    const TokenOnlyConnection target(listener.port());
    LumraDaemonClient client(target.connection);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(failureOf(client.checkConnection()), LumraError::Kind::ServiceUnavailable);
        EXPECT_EQ(failureOf(client.invoke<Echo>("db.get_video", nlohmann::json::object())),
                  LumraError::Kind::ServiceUnavailable);
    }
    EXPECT_FALSE(runToEnd(runtime, executor, client.portAppearsFree())) << "something answers on the port";
    const ForeignListener::Tally tally = listener.stop();
    EXPECT_GE(tally.connections, 4u);
    EXPECT_EQ(tally.bytes, 0u) << "the client sent to another account's listener";
}

// A listener that comes and goes while the service is away finds no gap
// between a check and the connect: the check is of the connection made.
TEST_F(LumraDaemonClientForeignListener, AListenerThatComesAndGoesNeverReceivesTheToken) {
    const TokenOnlyConnection target(closedPort());
    ForeignListener listener(ForeignListener::Mode::Toggling, target.connection.port());
    LumraDaemonClient client(target.connection);
    for (int check = 0; check < 3000; ++check) {
        const auto kind = failureOf(client.checkConnection());
        ASSERT_EQ(kind, LumraError::Kind::ServiceUnavailable) << "check " << check;
    }
    const ForeignListener::Tally tally = listener.stop();
    EXPECT_GT(tally.connections, 0u) << "no check reached the listener, so the test showed nothing";
    EXPECT_EQ(tally.bytes, 0u) << "the client sent to another account's listener";
}

// Another account's IPv6-only listener on the port cannot take a connection
// to 127.0.0.1, so it cannot lock this account out of its own service.
TEST_F(LumraDaemonClientForeignListener, AnIPv6OnlyListenerOfAnotherAccountChangesNothing) {
    FakeLibraryService service;
    ForeignListener listener(ForeignListener::Mode::IPv6Only, service.port());
    LumraDaemonClient client(LumraConnection(service.dataDirectory(), service.port()));
    EXPECT_EQ(runToEnd(runtime, executor, client.checkConnection()), FakeLibraryService::coreCapabilities());
    EXPECT_EQ(failureOf(client.invoke<Echo>("db.get_video", nlohmann::json::object())), LumraError::Kind::Message)
        << "the service's own answer to an unknown method";
    EXPECT_EQ(listener.stop().connections, 0u);
}

} // namespace
} // namespace lumra
