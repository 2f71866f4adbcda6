#include "service/LumraDaemonClient.h"

#include "FakeLibraryService.h"
#include "TaskTestSupport.h"
#include "service/LumraDecodingError.h"
#include "service/LumraError.h"
#include "tasks/CancellationError.h"
#include "tasks/ManualExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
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

TEST_F(LumraDaemonClientTest, SilentServerTimesOut) {
    service.setFault(Fault::NoAnswer);
    auto start = Clock::now();
    auto error = failure([&] { check(); });
    auto elapsed = Clock::now() - start;
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), LumraError::Kind::ServiceUnavailable);
    EXPECT_GE(elapsed, 1900ms);
    EXPECT_LT(elapsed, 5s);

    start = Clock::now();
    EXPECT_FALSE(run(client.portAppearsFree()));
    elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, 900ms);
    EXPECT_LT(elapsed, 4s);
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
        LumraDaemonClient freshClient(LumraConnection(fresh.dataDirectory(), fresh.port()));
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
    for (bool health : {true, false}) {
        SCOPED_TRACE(health);
        const size_t before = service.requestCount();
        bool cancelled = false;
        bool otherError = false;
        auto body = [&]() -> Task<void> {
            try {
                if (health) {
                    co_await client.checkConnection();
                } else {
                    co_await client.invoke<Echo>("db.get_video", nlohmann::json::object(), 30);
                }
            } catch (const CancellationError&) {
                cancelled = true;
            } catch (...) {
                otherError = true;
            }
        };
        const TaskHandle handle = runtime.spawn(body());
        ASSERT_TRUE(executor.runUntil([&] { return service.requestCount() > before; }));
        std::this_thread::sleep_for(20ms);
        const auto start = Clock::now();
        handle.cancel();
        ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }));
        EXPECT_LT(Clock::now() - start, 100ms);
        EXPECT_TRUE(cancelled);
        EXPECT_FALSE(otherError);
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
    ASSERT_TRUE(executor.runUntil([&] {
        return std::all_of(handles.begin(), handles.end(), [](const TaskHandle& h) { return h.isFinished(); });
    }));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(results[i], i * 10);
    }
}

// A listener of another account on the port never receives the token.
TEST(LumraDaemonClientForeignListener, TokenIsNotSentToAnotherAccount) {
    if (getuid() != 0) {
        GTEST_SKIP() << "needs root to listen as another account";
    }
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The socket is made after the switch, so that it belongs to nobody.
        close(listener);
        close(pipeFds[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
            _exit(3);
        }
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        const uint16_t port = ntohs(address.sin_port);
        (void)!write(pipeFds[1], &port, sizeof port);
        // Report whether anyone connected within two seconds.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval timeout{2, 0};
        const char connected = select(fd + 1, &readable, nullptr, nullptr, &timeout) > 0 ? 1 : 0;
        (void)!write(pipeFds[1], &connected, 1);
        _exit(0);
    }
    close(listener);
    close(pipeFds[1]);
    uint16_t port = 0;
    ASSERT_EQ(read(pipeFds[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));

    FakeLibraryService tokenHolder;
    const LumraConnection connection(tokenHolder.dataDirectory(), port);
    std::filesystem::create_directories(connection.tokenFile().parent_path());
    std::ofstream(connection.tokenFile()) << std::string(64, 'c');
    ManualExecutor executor;
    SystemClock clock;
    TaskRuntime runtime(executor, clock);
    LumraDaemonClient client(connection);
    try {
        runToEnd(runtime, executor, client.checkConnection());
        ADD_FAILURE() << "expected differentProfile";
    } catch (const LumraError& error) {
        EXPECT_EQ(error.kind(), LumraError::Kind::DifferentProfile);
    }
    char connected = 1;
    EXPECT_EQ(read(pipeFds[0], &connected, 1), 1);
    EXPECT_EQ(connected, 0) << "the client connected to another account's listener";
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
}

} // namespace
} // namespace lumra
