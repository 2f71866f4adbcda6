#include "FakeLibraryService.h"
#include "HangBound.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace lumra::standin {
namespace {

using namespace std::string_literals;
using nlohmann::json;
using Fault = FakeLibraryService::Fault;

// Reads the whole file as raw bytes, so a trailing newline or embedded spaces compare exactly; a
// file that cannot be opened reads as an empty string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The service member is declared before the client, so it is constructed first and the client's
// initializer can already read its port; swapping the two members would hand the client an unbuilt
// service.
class FakeLibraryServiceTest : public ::testing::Test {
protected:
    // The five-second read timeout turns a reply that never comes into a failed result instead of
    // a hung test.
    FakeLibraryServiceTest() : client("127.0.0.1", service.port()) { client.set_read_timeout(5, 0); }

    httplib::Headers bearer(const std::string& token) const { return {{"Authorization", "Bearer " + token}}; }

    httplib::Result health() { return client.Get("/v1/health", bearer(service.token())); }

    // Posts the body untouched, so the malformed-envelope test can send text that is not JSON at
    // all.
    httplib::Result call(const std::string& body) {
        return client.Post("/v1/rpc-json", bearer(service.token()), body, "application/json");
    }

    // The id is taken as uint64_t so the JSON holds it as an unsigned integer and dumps its exact
    // digits; params default to an empty object, which a well-formed envelope needs.
    static std::string envelope(const std::string& method, uint64_t id, const json& params = json::object()) {
        return json{{"kind", "request"}, {"id", id}, {"method", method}, {"params", params}}.dump();
    }

    FakeLibraryService service;
    httplib::Client client;
};

// The file name carries the port in lowercase hex: for port 8080 it is "lumra-daemon-0x1f90.auth"
// inside the "daemon" folder of the data directory.
TEST_F(FakeLibraryServiceTest, TokenFileIsNamedAfterThePortAndHoldsTheToken) {
    std::ostringstream name;
    name << "lumra-daemon-0x" << std::hex << service.port() << ".auth";
    const std::filesystem::path file = service.dataDirectory() / "daemon" / name.str();
    EXPECT_EQ(service.tokenFile(), file);

    const std::string token = service.token();
    // A fresh token is 64 lowercase hex digits, stored with one trailing newline, and a second
    // service draws a different one.
    ASSERT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(readFile(file), token + "\n");
    EXPECT_NE(FakeLibraryService().token(), token);

    // A new token replaces the file and what the server accepts.
    const std::string upper(64, 'A');
    // A token of uppercase letters is accepted once set, so the server compares the header against
    // the current token as a string rather than checking its form.
    service.setToken(upper);
    EXPECT_EQ(readFile(file), upper + "\n");
    EXPECT_EQ(client.Get("/v1/health", bearer(token))->status, 401);
    EXPECT_EQ(client.Get("/v1/health", bearer(upper))->status, 200);

    // Raw bytes change only the file.
    service.writeTokenFileRaw(std::string(129, ' '));
    // 129 spaces go to the file verbatim while the server keeps accepting the token set before.
    EXPECT_EQ(readFile(file), std::string(129, ' '));
    EXPECT_EQ(client.Get("/v1/health", bearer(upper))->status, 200);
}

TEST_F(FakeLibraryServiceTest, BothPathsRefuseAMissingOrWrongToken) {
    const std::string token = service.token();
    std::string upperToken = token;
    // An uppercase copy of the real token must be refused, which shows the comparison is
    // case-sensitive; the lowercase "bearer" scheme and the bare token without a scheme are
    // refused too.
    std::transform(upperToken.begin(), upperToken.end(), upperToken.begin(), ::toupper);
    const std::vector<httplib::Headers> refused = {
        {},
        {{"Authorization", token}},
        {{"Authorization", "bearer " + token}},
        {{"Authorization", "Bearer " + upperToken}},
        {{"Authorization", "Bearer " + std::string(64, '0')}},
    };
    for (const httplib::Headers& headers : refused) {
        SCOPED_TRACE(headers.empty() ? "(none)" : headers.begin()->second);
        EXPECT_EQ(client.Get("/v1/health", headers)->status, 401);
        EXPECT_EQ(client.Post("/v1/rpc-json", headers, envelope("db.get_video", 1), "application/json")->status, 401);
    }
    // Refused requests are still counted: five headers on two paths give ten requests, five of
    // them on the health path; no method is recorded, so a refused call never reaches dispatch.
    EXPECT_EQ(service.requestCount(), 2 * refused.size());
    EXPECT_EQ(service.requestCount("/v1/health"), refused.size());
    // The last Authorization header is recorded even when refused, and a later request with no
    // header sets it back to nothing.
    EXPECT_TRUE(service.lastAuthorization().has_value());
    EXPECT_TRUE(service.calledMethods().empty());

    client.Get("/v1/health");
    EXPECT_EQ(service.lastAuthorization(), std::nullopt);
}

TEST_F(FakeLibraryServiceTest, HealthReportsItsFields) {
    auto reply = health();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // By default the protocol version is the string "4" and no bootstrap phase is sent; after
    // setProtocolVersion(4) the version is the number 4, and an unset data folder drops the field
    // entirely.
    EXPECT_EQ(json::parse(reply->body),
              (json{{"ready", true},
                    {"protocolVersion", "4"},
                    {"appDataDir", service.dataDirectory().string()},
                    {"capabilities",
                     {"search.search_videos", "db.get_video", "export.export_fcpxml", "media.get_playback_plan"}}}));

    service.setHealthReady(false);
    service.setBootstrapPhase("limited");
    service.setProtocolVersion(4);
    service.setAppDataDir(std::nullopt);
    service.setCapabilities({"db.get_video"});
    EXPECT_EQ(json::parse(health()->body), (json{{"ready", false},
                                                 {"bootstrapPhase", "limited"},
                                                 {"protocolVersion", 4},
                                                 {"capabilities", {"db.get_video"}}}));

    // Named from this process's working folder, as a test's client would resolve it.
    service.setAppDataDir(service.dataDirectory().string());
    // This fault reports the data folder relative to the current working directory, and joining
    // the two must lead back to the same folder.
    service.setFault(Fault::RelativeDataFolder);
    const std::string relative = json::parse(health()->body)["appDataDir"].get<std::string>();
    EXPECT_TRUE(std::filesystem::path(relative).is_relative()) << relative;
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path() / relative, service.dataDirectory()));
    service.setFault(Fault::None);
    service.setAppDataDir(std::nullopt);

    // An explicit health body is sent verbatim even when it is not valid JSON; clearing it
    // restores the generated body, and earlier settings such as the "limited" phase still apply.
    service.setHealthBody("{\"ready\":tru");
    EXPECT_EQ(health()->body, "{\"ready\":tru");
    service.setHealthBody(std::nullopt);
    EXPECT_EQ(json::parse(health()->body)["bootstrapPhase"], "limited");
}

TEST_F(FakeLibraryServiceTest, EnvelopeIdIsEchoedExactly) {
    service.setMethod("db.get_video", [](const json& params) { return json{{"asked", params}}; });
    // Ids straddle 2^63 and reach the largest uint64; a double keeps only 53 bits of mantissa, so
    // 2^63+1 would round to 2^63 if the service passed ids through floating point.
    const uint64_t ids[] = {1, (uint64_t{1} << 63) - 1, (uint64_t{1} << 63) + 1, std::numeric_limits<uint64_t>::max()};
    for (const uint64_t id : ids) {
        SCOPED_TRACE(id);
        auto reply = call(envelope("db.get_video", id, {{"videoId", "v1"}}));
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200);
        // The digits themselves, not a double that rounds to them.
        EXPECT_NE(reply->body.find("\"id\":" + std::to_string(id) + ","), std::string::npos);
        const json answer = json::parse(reply->body);
        EXPECT_EQ(answer["id"].get<uint64_t>(), id);
        EXPECT_EQ(answer["ok"], true);
        EXPECT_EQ(answer["data"], (json{{"asked", {{"videoId", "v1"}}}}));
        // The recorded envelope keeps the same exact id as the one the reply echoes.
        EXPECT_EQ(service.lastEnvelope()["id"].get<uint64_t>(), id);
    }
    EXPECT_EQ(service.calledMethods(), std::vector<std::string>(std::size(ids), "db.get_video"));
    EXPECT_EQ(service.lastRequest()->contentType, "application/json");
}

TEST_F(FakeLibraryServiceTest, MethodFailuresAndMalformedEnvelopes) {
    // A thrown FakeMethodFailure becomes an ok:false answer carrying its text, with status 200.
    service.setMethod("db.get_video", [](const json&) -> json { throw FakeMethodFailure{"Video not found"}; });
    EXPECT_EQ(json::parse(call(envelope("db.get_video", 7))->body),
              (json{{"id", 7}, {"ok", false}, {"data", {{"message", "Video not found"}}}}));
    // With the handler removed, the answer names the unknown method, and the call still appears
    // among the called methods.
    service.removeMethod("db.get_video");
    EXPECT_EQ(json::parse(call(envelope("db.get_video", 8))->body),
              (json{{"id", 8}, {"ok", false}, {"data", {{"message", "Unknown method db.get_video"}}}}));

    // Each body breaks one rule of the envelope: empty, not JSON, not an object, wrong kind, a
    // negative, fractional or string id, a non-string method, params that are not an object or are
    // missing, or an extra key.
    const char* const malformed[] = {
        "",
        "not json",
        "[]",
        R"({"kind":"reply","id":1,"method":"m","params":{}})",
        R"({"kind":"request","id":-1,"method":"m","params":{}})",
        R"({"kind":"request","id":1.5,"method":"m","params":{}})",
        R"({"kind":"request","id":"1","method":"m","params":{}})",
        R"({"kind":"request","id":1,"method":7,"params":{}})",
        R"({"kind":"request","id":1,"method":"m","params":[]})",
        R"({"kind":"request","id":1,"method":"m"})",
        R"({"kind":"request","id":1,"method":"m","params":{},"extra":0})",
    };
    for (const char* body : malformed) {
        SCOPED_TRACE(body);
        EXPECT_EQ(call(body)->status, 400);
    }
    // Only the two well-formed calls above were recorded; the eleven answered with 400 add
    // nothing.
    EXPECT_EQ(service.calledMethods(), (std::vector<std::string>{"db.get_video", "db.get_video"}));
}

TEST_F(FakeLibraryServiceTest, FaultsReplaceTheAnswer) {
    service.setMethod("db.get_video", [](const json&) { return json{{"id", "v1"}}; });
    // This text is what the OkFalseWithMessage fault puts in its answer.
    service.setFaultMessage("LIBRARY_NLE_SOURCE_CHANGED");
    struct Case {
        Fault fault;
        int status;
        std::function<void(const httplib::Response&)> check;
    };
    const uint64_t id = 42;
    // Each case gives the fault, the status it must bring, and an optional check of the body; the
    // plain status faults leave the check empty.
    const Case cases[] = {
        {Fault::Status401, 401, {}},
        {Fault::Status403, 403, {}},
        {Fault::Status404, 404, {}},
        {Fault::Status500, 500, {}},
        {Fault::Status204, 204, [](const httplib::Response& r) { EXPECT_TRUE(r.body.empty()); }},
        {Fault::Redirect302, 302,
         [](const httplib::Response& r) { EXPECT_EQ(r.get_header_value("Location"), "http://example.invalid/"); }},
        {Fault::WrongId, 200,
         [&](const httplib::Response& r) {
             const json answer = json::parse(r.body);
             EXPECT_NE(answer["id"], id);
             EXPECT_EQ(answer["ok"], true);
         }},
        {Fault::ArrayReply, 200,
         [&](const httplib::Response& r) {
             EXPECT_EQ(json::parse(r.body), json::array({{{"id", id}, {"ok", true}, {"data", {{"id", "v1"}}}}}));
         }},
        {Fault::NotJson, 200,
         [](const httplib::Response& r) { EXPECT_TRUE(json::parse(r.body, nullptr, false).is_discarded()); }},
        {Fault::OkFalseWithMessage, 200,
         [&](const httplib::Response& r) {
             EXPECT_EQ(json::parse(r.body),
                       (json{{"id", id}, {"ok", false}, {"data", {{"message", "LIBRARY_NLE_SOURCE_CHANGED"}}}}));
         }},
        {Fault::OkFalseWithoutData, 200,
         [&](const httplib::Response& r) { EXPECT_EQ(json::parse(r.body), (json{{"id", id}, {"ok", false}})); }},
        {Fault::OkFalseNoMessage, 200,
         [&](const httplib::Response& r) {
             EXPECT_EQ(json::parse(r.body), (json{{"id", id}, {"ok", false}, {"data", json::object()}}));
         }},
        {Fault::HugeErrorText, 200,
         [&](const httplib::Response& r) {
             const json answer = json::parse(r.body);
             EXPECT_EQ(answer["ok"], false);
             const std::string message = answer["data"]["message"].get<std::string>();
             EXPECT_EQ(message.size(), FakeLibraryService::kHugeErrorTextBytes);
             EXPECT_EQ(message.rfind("The library could not finish the export.\n", 0), 0u);
             // The s suffix keeps the embedded NUL: "\0" as a plain literal would become an empty
             // string, which every message contains.
             for (const std::string& hidden : {"\0"s, "\x1b["s, "\u202E"s}) {
                 EXPECT_NE(message.find(hidden), std::string::npos);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        service.setFault(c.fault);
        auto reply = call(envelope("db.get_video", id));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        if (c.check) {
            c.check(*reply);
        }
    }

    // A fault kept to one path leaves the other one alone.
    service.setFault(Fault::Status500, FakeLibraryService::FaultPath::Health);
    EXPECT_EQ(health()->status, 500);
    EXPECT_EQ(json::parse(call(envelope("db.get_video", id))->body)["ok"], true);
    service.setFault(Fault::ArrayReply, FakeLibraryService::FaultPath::Health);
    EXPECT_TRUE(json::parse(health()->body).is_array());
}

TEST_F(FakeLibraryServiceTest, OversizeBodyHasExactlyTheAskedSize) {
    // 8 MiB is 8388608 bytes; both that size and one byte more must arrive exactly as large and
    // still parse to the ordinary answer, on both paths.
    const size_t limit = 8 * 1024 * 1024;
    service.setMethod("db.get_video", [](const json&) { return json{{"id", "v1"}}; });
    for (const size_t bytes : {limit, limit + 1}) {
        SCOPED_TRACE(bytes);
        service.setOversizeBody(bytes);
        auto rpc = call(envelope("db.get_video", 3));
        ASSERT_TRUE(rpc);
        EXPECT_EQ(rpc->status, 200);
        EXPECT_EQ(rpc->body.size(), bytes);
        EXPECT_EQ(json::parse(rpc->body)["data"]["id"], "v1");
        auto healthReply = health();
        ASSERT_TRUE(healthReply);
        EXPECT_EQ(healthReply->body.size(), bytes);
        EXPECT_EQ(json::parse(healthReply->body)["ready"], true);
    }
}

// Method calls are held until a round is full, then all of it is answered
// together; the health path is never held.
TEST(FakeLibraryServiceLargeReplies, ARoundIsAnsweredTogether) {
    FakeLibraryService service;
    // The expected data is 997 bytes: 249 copies of "[0]" give 747, 248 commas between them and
    // the two outer brackets bring it to 997.
    service.setLargeReplies(FakeLibraryService::LargeReplies{3, 1000});
    const std::string data = FakeLibraryService::largeReplyData(1000);
    EXPECT_EQ(data.size(), 997u);
    EXPECT_EQ(json::parse(data), json(std::vector<json>(249, json::array({0}))));
    // Each call runs on its own thread with its own client, so held requests cannot block one
    // another or the test thread.
    const auto call = [&](uint64_t id) {
        return std::async(std::launch::async, [&, id] {
            httplib::Client client("127.0.0.1", service.port());
            client.set_read_timeout(10, 0);
            const std::string body = json{{"kind", "request"}, {"id", id}, {"method", "m"}, {"params", json::object()}}.dump();
            const httplib::Result reply =
                client.Post("/v1/rpc-json", {{"Authorization", "Bearer " + service.token()}}, body, "application/json");
            return reply ? reply->body : std::string();
        });
    };
    auto first = call(1);
    auto second = call(2);
    // Both calls have arrived, yet the first is still unanswered after 200 ms, because a round
    // needs three; meanwhile health is answered at once.
    ASSERT_TRUE(service.waitForRequestCount(2, lumra::testing::kHangBound));
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    httplib::Client healthClient("127.0.0.1", service.port());
    EXPECT_EQ(healthClient.Get("/v1/health", {{"Authorization", "Bearer " + service.token()}})->status, 200);

    auto third = call(3);
    uint64_t id = 1;
    // The third call completes the round, and all three answers must then arrive, each with its
    // own id and the same large data.
    for (auto* answer : {&first, &second, &third}) {
        ASSERT_EQ(answer->wait_for(lumra::testing::kHangBound), std::future_status::ready);
        const json reply = json::parse(answer->get());
        EXPECT_EQ(reply["id"], id++);
        EXPECT_EQ(reply["ok"], true);
        EXPECT_EQ(reply["data"].dump(), data);
    }
}

TEST(FakeLibraryServiceLifetime, StopsPromptlyWhileClientsWait) {
    // Held through a unique_ptr so that reset() can time the service's destruction.
    auto service = std::make_unique<FakeLibraryService>();
    const uint16_t port = service->port();
    const std::string token = service->token();

    // An idle keep-alive connection must not hold the stop.
    httplib::Client idle("127.0.0.1", port);
    // This keep-alive connection stays open and idle for the rest of the test.
    idle.set_keep_alive(true);
    ASSERT_EQ(idle.Get("/v1/health", {{"Authorization", "Bearer " + token}})->status, 200);

    // With NoAnswer the request is taken in but never answered; the wait for two requests counts
    // the idle client's health call plus this one.
    service->setFault(Fault::NoAnswer);
    auto waiting = std::async(std::launch::async, [&] {
        httplib::Client client("127.0.0.1", port);
        // The 30-second read timeout is far beyond the two seconds allowed below, so any error
        // seen must come from the stop cutting the connection.
        client.set_read_timeout(30, 0);
        return client.Get("/v1/health", {{"Authorization", "Bearer " + token}}).error();
    });
    ASSERT_TRUE(service->waitForRequestCount(2, lumra::testing::kHangBound));
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

    const auto start = std::chrono::steady_clock::now();
    service.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_NE(waiting.get(), httplib::Error::Success);  // cut, never answered
}

// A service that comes back on the port and folder of an earlier one: the
// earlier token is still on disk while the new service prepares. A client
// that connects meanwhile is refused at once, rather than kept waiting and
// then answered under the token it read before; once the service answers,
// its own token is there.
TEST(FakeLibraryServiceLifetime, RefusesConnectionsUntilItsTokenIsWritten) {
    // The process id in the name keeps concurrent runs from sharing one folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lumra-token-order-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    uint16_t port = 0;
    std::string earlierToken;
    {
        // A service given a data folder leaves the folder and its token file behind when it ends,
        // so the earlier token is still on disk for the next service.
        FakeLibraryService earlier(FakeLibraryService::Options{.dataDirectory = folder});
        port = earlier.port();
        earlierToken = earlier.token();
    }
    // Built with Start::WhenStarted on the same port and folder, this service does not answer yet
    // and the earlier token file is still in place.
    FakeLibraryService service(FakeLibraryService::Options{
        .port = port, .dataDirectory = folder, .start = FakeLibraryService::Start::WhenStarted});
    ASSERT_EQ(readFile(service.tokenFile()), earlierToken + "\n");
    const auto health = [&] {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(5, 0);
        client.set_read_timeout(5, 0);
        // The token is read from the file on every call, taking 64 characters to drop the newline,
        // so the client always uses whatever token is on disk at that moment.
        return client.Get("/v1/health", {{"Authorization", "Bearer " + readFile(service.tokenFile()).substr(0, 64)}});
    };

    const auto asked = std::chrono::steady_clock::now();
    const httplib::Result early = health();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
    // Before start() the connection is refused outright, within a second, rather than held until
    // the five-second timeout runs out.
    EXPECT_FALSE(early);
    EXPECT_EQ(early.error(), httplib::Error::Connection);

    service.start();
    const httplib::Result answered = health();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    EXPECT_EQ(readFile(service.tokenFile()), service.token() + "\n");
    EXPECT_NE(service.token(), earlierToken);
    // Only the answered request is counted; the connection refused before start() never reached
    // the service.
    EXPECT_EQ(service.requestCount(), 1u);
    std::filesystem::remove_all(folder);
}

// Two services that bound one port while preparing: the first to answer
// keeps it, and the other fails to start without touching its token file.
TEST(FakeLibraryServiceLifetime, OfTwoPreparingOnOnePortTheFirstToStartKeepsIt) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lumra-two-preparing-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    // Both services share one folder and so one token file path.
    const FakeLibraryService::Options options{.dataDirectory = folder, .start = FakeLibraryService::Start::WhenStarted};
    FakeLibraryService first(options);
    FakeLibraryService::Options same = options;
    same.port = first.port();
    FakeLibraryService second(same);
    second.start();
    // The second service started first and keeps the port, so the first one's start throws and the
    // token file still holds the second's token.
    EXPECT_THROW(first.start(), std::runtime_error);
    EXPECT_EQ(readFile(second.tokenFile()), second.token() + "\n");
    // And a port on which a service answers stays taken.
    EXPECT_THROW(FakeLibraryService(FakeLibraryService::Options{.port = second.port()}), std::runtime_error);

    httplib::Client client("127.0.0.1", second.port());
    client.set_read_timeout(5, 0);
    const httplib::Result answered = client.Get("/v1/health", {{"Authorization", "Bearer " + second.token()}});
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    std::filesystem::remove_all(folder);
}

TEST(FakeLibraryServiceLifetime, DelayedAnswerArrivesAfterTheDelay) {
    FakeLibraryService service;
    // The delay is applied before answering, so the reply arrives no earlier than 300 ms after the
    // request.
    service.setResponseDelay(std::chrono::milliseconds(300));
    httplib::Client client("127.0.0.1", service.port());
    const auto start = std::chrono::steady_clock::now();
    auto reply = client.Get("/v1/health", {{"Authorization", "Bearer " + service.token()}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST(FakeLibraryServiceLifetime, RemovesOnlyItsOwnDataFolder) {
    std::filesystem::path temporary;
    {
        // A service given no folder makes a temporary one and removes it when it ends.
        FakeLibraryService service;
        temporary = service.dataDirectory();
        EXPECT_TRUE(std::filesystem::is_directory(temporary));
    }
    EXPECT_FALSE(std::filesystem::exists(temporary));

    const std::filesystem::path given = temporary.string() + "-given";
    uint16_t port = 0;
    {
        // Port 0 leaves the choice to the service, and port() reports the one bound; a folder
        // given here is kept after the service ends.
        FakeLibraryService service(FakeLibraryService::Options{0, given});
        port = service.port();
        EXPECT_EQ(service.dataDirectory(), given);
        EXPECT_TRUE(std::filesystem::exists(service.tokenFile()));
    }
    EXPECT_TRUE(std::filesystem::is_directory(given));
    std::filesystem::remove_all(given);

    // Its port is free again, and taken while a service holds it.
    FakeLibraryService again(FakeLibraryService::Options{port, {}});
    EXPECT_EQ(again.port(), port);
    EXPECT_THROW(FakeLibraryService(FakeLibraryService::Options{port, {}}), std::runtime_error);
}

} // namespace
} // namespace lumra::standin
