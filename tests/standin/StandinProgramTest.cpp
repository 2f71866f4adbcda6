// The stand-in's program as the panel meets it: run as a tool for a folder of
// one's choosing, and opened from its bundle as the Lumra application is.
#include "ChildProcess.h"
#include "NestedSelectsStore.h"
#include "ScratchFolder.h"
#include "TaskTestSupport.h"
#include "UnusedPort.h"
#include "apps/ApplicationBundle.h"
#include "apps/ApplicationLocator.h"
#include "service/JsonReply.h"
#include "service/LumraConnection.h"
#include "selects/LumraSelectsCalls.h"
#include "selects/LumraSelectsRange.h"
#include "search/PictureHeader.h"
#include "service/LumraDaemonClient.h"
#include "settings/LumraSystemSettings.h"
#include "tasks/ManualExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"
#include "HangBound.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#ifndef LUMRA_STANDIN_BUNDLE
#error "LUMRA_STANDIN_BUNDLE must name the stand-in's bundle"
#endif

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kBundle = LUMRA_STANDIN_BUNDLE;
const fs::path kProgram = kBundle / "Contents" / "MacOS" / "Lumra";

// The port that the program prints once it answers; the first run on a
// machine renders the clips first.
uint16_t announcedPort(ChildProcess& program) {
    const std::optional<std::string> line = program.readLine(kHangBound);
    if (!line || line->rfind("port=", 0) != 0) {
        ADD_FAILURE() << "no port announced: " << line.value_or("<nothing>");
        return 0;
    }
    return static_cast<uint16_t>(std::stoi(line->substr(5)));
}

class StandinProgram : public ::testing::Test {
protected:
    // The program on `port` serves the demo's own list alone.
    void expectTheDemoListOnly(const fs::path& data, uint16_t port) {
        const auto client = std::make_shared<const LumraDaemonClient>(LumraConnection(data, port));
        const auto lists = runToEnd(runtime, executor, LumraSelectsCalls::lists(client, "workspace-1"));
        ASSERT_EQ(lists.size(), 1u);
        EXPECT_EQ(lists[0].name, "Final Cut selects");
    }

    ManualExecutor executor;
    SystemClock clock;
    TaskRuntime runtime{executor, clock};
    ScratchFolder scratch;
};

TEST_F(StandinProgram, AnswersLibraryCallsFromItsFixtureLibrary) {
    const fs::path data = scratch / "data";
    ChildProcess program({.arguments = {kProgram.string(), "--port", "0", "--data-dir", data.string()}});
    const uint16_t port = announcedPort(program);
    ASSERT_NE(port, 0);

    const LumraDaemonClient client(LumraConnection(data, port));
    const std::vector<std::string> capabilities = runToEnd(runtime, executor, client.checkConnection());
    EXPECT_NE(std::find(capabilities.begin(), capabilities.end(), "app.list_selects_lists"), capabilities.end());

    const std::vector<LumraSearchResult> hits = runToEnd(runtime, executor, client.search("harbour"));
    const auto spoken = std::find_if(hits.begin(), hits.end(), [](const LumraSearchResult& hit) {
        return hit.snippet == "Welcome back to the harbour.";
    });
    ASSERT_NE(spoken, hits.end());
    EXPECT_EQ(spoken->fileName, "Harbour interview.mov");
    // Its row's still is a picture the panel can read.
    ASSERT_TRUE(spoken->thumbnailPath.has_value());
    std::ifstream stillFile(*spoken->thumbnailPath, std::ios::binary);
    const std::string still{std::istreambuf_iterator<char>(stillFile), {}};
    const std::optional<PictureHeader> header = PictureHeader::read(still);
    ASSERT_TRUE(header.has_value()) << *spoken->thumbnailPath;
    EXPECT_EQ(header->format, PictureHeader::Format::Jpeg);
    EXPECT_EQ(header->width, 192);
    EXPECT_EQ(header->height, 108);
    const LumraVideo video = runToEnd(runtime, executor, client.video(spoken->videoId));
    EXPECT_EQ(fs::path(video.filePath), data / "library" / "Harbour interview.mov");
    EXPECT_TRUE(fs::is_regular_file(video.filePath));
    ASSERT_TRUE(video.duration.has_value());
    EXPECT_NEAR(*video.duration, 4.0, 0.05);

    EXPECT_EQ(program.stop(), 0);
}

// What the user keeps outlives the program: a list made, filled, reordered
// and thinned out in one run is there as it was left in the next run on the
// same data folder, beside the demo's own list.
TEST_F(StandinProgram, KeepsTheSelectsListsAcrossRuns) {
    const fs::path data = scratch / "data";
    const std::string workspace = "workspace-1";
    LumraSelectsDetail left;
    std::vector<LumraSelectsSummary> listsLeft;
    {
        ChildProcess program({.arguments = {kProgram.string(), "--port", "0", "--data-dir", data.string()}});
        const uint16_t port = announcedPort(program);
        ASSERT_NE(port, 0);
        const auto client = std::make_shared<const LumraDaemonClient>(LumraConnection(data, port));
        const auto hits = runToEnd(runtime, executor, client->search("harbour"));
        ASSERT_FALSE(hits.empty());
        LumraSelectsDetail list = runToEnd(runtime, executor, LumraSelectsCalls::create(client, "Kept", workspace));
        for (const int64_t start : {0, 25, 50}) {
            list = runToEnd(runtime, executor,
                            LumraSelectsCalls::keepRange(client,
                                                         LumraSelectsRange{.videoID = hits[0].videoId,
                                                                           .name = "From " + std::to_string(start),
                                                                           .frames = {start, start + 20},
                                                                           .frameDuration = 0.04},
                                                         list.list.id, workspace));
        }
        ASSERT_EQ(list.items.size(), 3u);
        list = runToEnd(runtime, executor,
                        LumraSelectsCalls::reorder(client, list, {list.items[2].id, list.items[0].id, list.items[1].id},
                                                   workspace));
        list = runToEnd(runtime, executor, LumraSelectsCalls::remove(client, list.items[1], workspace));
        left = list;
        listsLeft = runToEnd(runtime, executor, LumraSelectsCalls::lists(client, workspace));
        EXPECT_EQ(program.stop(), 0);
    }
    ASSERT_EQ(left.items.size(), 2u);
    ASSERT_EQ(listsLeft.size(), 2u);

    ChildProcess again({.arguments = {kProgram.string(), "--port", "0", "--data-dir", data.string()}});
    const uint16_t port = announcedPort(again);
    ASSERT_NE(port, 0);
    const auto client = std::make_shared<const LumraDaemonClient>(LumraConnection(data, port));
    EXPECT_EQ(runToEnd(runtime, executor, LumraSelectsCalls::lists(client, workspace)), listsLeft);
    EXPECT_EQ(runToEnd(runtime, executor, LumraSelectsCalls::detail(client, left.list.id, workspace)), left);
    // New ids go on from where the last run left them.
    const LumraSelectsDetail made = runToEnd(runtime, executor, LumraSelectsCalls::create(client, "Next", workspace));
    for (const LumraSelectsSummary& summary : listsLeft) {
        EXPECT_NE(made.list.id, summary.id);
    }
    EXPECT_EQ(again.stop(), 0);
}

// A kept file that is no store of lists is never written over: it is set
// aside, one line on the standard error says so, and the demo's list is
// served.
TEST_F(StandinProgram, SetsAsideAKeptFileItCannotRead) {
    const fs::path data = scratch / "data";
    const fs::path kept = data / "selects.json";
    const fs::path errors = scratch / "stderr.txt";
    // Nested 100,000 deep, the last one is 200 KB.
    const std::vector<std::string> damaged = {"{\"version\": 1, \"workspaces\": {", "[]",
                                              "{\"version\": 1, \"nextID\": 3, \"nextStamp\": 9, \"workspaces\": "
                                              "{\"workspace-1\": [{\"id\": \"selects-1\"}]}}",
                                              "{\"version\": 1, \"nextID\": 3, \"nextStamp\": 9, \"workspaces\": null}",
                                              nestedSelectsStore(100'000)};
    for (size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(damaged[i].substr(0, 80));
        fs::create_directories(data);
        std::ofstream(kept, std::ios::trunc) << damaged[i];
        ChildProcess program({.arguments = {kProgram.string(), "--port", "0", "--data-dir", data.string()},
                              .standardError = errors});
        const uint16_t port = announcedPort(program);
        ASSERT_NE(port, 0);
        expectTheDemoListOnly(data, port);
        EXPECT_EQ(program.stop(), 0);

        const fs::path aside = data / (i == 0 ? "selects.json.unreadable" : "selects.json.unreadable-" + std::to_string(i + 1));
        std::ifstream asideStream(aside);
        const std::string asideText((std::istreambuf_iterator<char>(asideStream)), std::istreambuf_iterator<char>());
        EXPECT_EQ(asideText, damaged[i]);
        std::ifstream errorStream(errors);
        std::vector<std::string> lines;
        for (std::string line; std::getline(errorStream, line);) {
            lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(aside.string()), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(kept.string()), std::string::npos) << lines[0];
        // The demo's list is kept in its place from now on.
        EXPECT_TRUE(fs::is_regular_file(kept));
    }
}

// The token that the program on `port` wrote.
std::string tokenOf(const fs::path& data, uint16_t port) {
    std::ifstream file(LumraConnection(data, port).tokenFile());
    std::string token;
    std::getline(file, token);
    return token;
}

// What any client may post to the program's envelope path: the reply's
// status, and its body as JSON where it is one.
class RawEnvelopeCalls {
public:
    RawEnvelopeCalls(const fs::path& data, uint16_t port) : m_client("127.0.0.1", port), m_token(tokenOf(data, port)) {
        m_client.set_read_timeout(60, 0);
    }

    struct Reply {
        int status = 0;  // 0: no answer
        nlohmann::json body;
    };

    enum class Token { Sent, Left };
    Reply post(const std::string& body, Token token = Token::Sent) {
        httplib::Headers headers;
        if (token == Token::Sent) {
            headers.emplace("Authorization", "Bearer " + m_token);
        }
        const httplib::Result result = m_client.Post("/v1/rpc-json", headers, body, "application/json");
        if (!result) {
            return {};
        }
        return {result->status, nlohmann::json::parse(result->body, nullptr, false)};
    }

    Reply call(const std::string& method, const nlohmann::json& params) {
        return post(nlohmann::json{{"kind", "request"}, {"id", ++m_id}, {"method", method}, {"params", params}}.dump());
    }

private:
    httplib::Client m_client;
    std::string m_token;
    uint64_t m_id = 0;
};

std::string nestedArrays(size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// A request body is read no deeper than a reply of the service may nest: a
// deeper one, however deep, is answered with the service's error envelope
// and the program serves on; without the token it is not read at all.
TEST_F(StandinProgram, ADeeplyNestedRequestLeavesItServing) {
    const fs::path data = scratch / "data";
    ChildProcess program({.arguments = {kProgram.string(), "--port", "0", "--data-dir", data.string()}});
    const uint16_t port = announcedPort(program);
    ASSERT_NE(port, 0);
    RawEnvelopeCalls calls(data, port);
    // The envelope and "params" are two levels of the request's depth.
    const auto request = [](size_t levels) {
        return R"({"kind":"request","id":7,"method":"app.get_active_workspace","params":{"nested":)" +
               nestedArrays(levels) + "}}";
    };
    const size_t deepest = static_cast<size_t>(kMaxJsonReplyDepth) - 2;
    struct Case {
        size_t levels;
        RawEnvelopeCalls::Token token;
        int status;
        nlohmann::json body;
    };
    const nlohmann::json tooDeep = {
        {"id", nullptr}, {"ok", false}, {"data", {{"message", "The request is nested too deeply."}}}};
    const Case cases[] = {
        // Read, and answered by the method, which takes no such parameter.
        {deepest, RawEnvelopeCalls::Token::Sent, 200,
         {{"id", 7}, {"ok", false}, {"data", {{"message", "Invalid params: params.nested is not a parameter"}}}}},
        {deepest + 1, RawEnvelopeCalls::Token::Sent, 200, tooDeep},
        {100'000, RawEnvelopeCalls::Token::Left, 401, nlohmann::json::value_t::discarded},
        {100'000, RawEnvelopeCalls::Token::Sent, 200, tooDeep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.levels) + (c.token == RawEnvelopeCalls::Token::Sent ? " with" : " without") +
                     " the token");
        const RawEnvelopeCalls::Reply reply = calls.post(request(c.levels), c.token);
        EXPECT_EQ(reply.status, c.status);
        if (!c.body.is_discarded()) {
            EXPECT_EQ(reply.body, c.body);
        }
        // Still serving.
        const LumraDaemonClient client(LumraConnection(data, port));
        EXPECT_NO_THROW(runToEnd(runtime, executor, client.checkConnection()));
    }
    EXPECT_EQ(program.stop(), 0);
}

// A moment as deep as a request may carry it nests deeper in the kept file
// than the next start reads: it is refused as a change that cannot be
// saved, and every list is there after a restart; one level less is kept.
// (The panel reads notes as text: the lists are read as any client may.)
TEST_F(StandinProgram, RefusesAMomentTheNextStartCouldNotRead) {
    const fs::path data = scratch / "data";
    const nlohmann::json workspace = {{"workspaceId", "workspace-1"}};
    // A request carries the moment five levels down, the kept file six.
    const size_t deepestKept = static_cast<size_t>(kMaxJsonReplyDepth) - 6;
    const auto add = [&](size_t levels) {
        nlohmann::json params = workspace;
        params["payload"] = {{"name", "Deep"},
                             {"sourceKind", "search_result"},
                             {"items",
                              {{{"videoId", "3f6a1c2e-8b4d-4e1a-9c7f-2d5b8e0a4c11"},
                                {"displayName", std::to_string(levels) + " levels"},
                                {"startSeconds", 0.0},
                                {"endSeconds", 1.0},
                                {"notes", nlohmann::json::parse(nestedArrays(levels))}}}}};
        return params;
    };
    nlohmann::json listsParams = workspace;
    listsParams["limit"] = 50;
    listsParams["statuses"] = {"draft", "ready", "archived"};
    const auto contents = [&] {
        std::ifstream file(data / "selects.json", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    nlohmann::json listsLeft;
    nlohmann::json deepLeft;
    {
        ChildProcess program({.arguments = {kProgram.string(), "--port", "0", "--data-dir", data.string()}});
        const uint16_t port = announcedPort(program);
        ASSERT_NE(port, 0);
        RawEnvelopeCalls calls(data, port);
        const RawEnvelopeCalls::Reply kept = calls.call("app.add_items_to_selects_list", add(deepestKept));
        ASSERT_EQ(kept.status, 200);
        ASSERT_EQ(kept.body.value("ok", false), true) << kept.body.dump().substr(0, 300);
        const std::string written = contents();

        const RawEnvelopeCalls::Reply refused = calls.call("app.add_items_to_selects_list", add(deepestKept + 1));
        ASSERT_EQ(refused.status, 200);
        EXPECT_EQ(refused.body.value("ok", true), false);
        const std::string message = refused.body["data"].value("message", "");
        EXPECT_EQ(message.rfind("Lumra could not save the change to the selects lists: ", 0), 0u) << message;
        EXPECT_TRUE(contents() == written) << "the file changed";

        listsLeft = calls.call("app.list_selects_lists", listsParams).body;
        ASSERT_EQ(listsLeft["data"].size(), 2u) << listsLeft.dump();
        nlohmann::json detailParams = workspace;
        detailParams["selectsId"] = kept.body["data"]["list"]["id"];
        deepLeft = calls.call("app.get_selects_list", detailParams).body;
        ASSERT_EQ(deepLeft["data"]["items"].size(), 1u);
        EXPECT_EQ(program.stop(), 0);
    }

    ChildProcess again({.arguments = {kProgram.string(), "--port", "0", "--data-dir", data.string()}});
    const uint16_t port = announcedPort(again);
    ASSERT_NE(port, 0);
    EXPECT_FALSE(fs::exists(data / "selects.json.unreadable"));
    RawEnvelopeCalls calls(data, port);
    EXPECT_EQ(calls.call("app.list_selects_lists", listsParams).body["data"], listsLeft["data"]);
    nlohmann::json detailParams = workspace;
    detailParams["selectsId"] = deepLeft["data"]["list"]["id"];
    const nlohmann::json deep = calls.call("app.get_selects_list", detailParams).body;
    EXPECT_EQ(deep["data"], deepLeft["data"]);
    EXPECT_EQ(deep["data"]["items"][0]["notes"], nlohmann::json::parse(nestedArrays(deepestKept)));
    EXPECT_EQ(again.stop(), 0);
}

// A FIFO where the lists are kept is never opened to wait for a writer: it
// is set aside as any file the program cannot read, and the program serves.
// SIGTERM ends it at any moment, while it prepares its library too.
TEST_F(StandinProgram, AKeptFileThatIsAFifoHoldsNeitherTheStartNorTheStop) {
    const fs::path data = scratch / "data";
    const fs::path kept = data / "selects.json";
    fs::create_directories(data);
    ASSERT_EQ(::mkfifo(kept.c_str(), 0600), 0);
    {
        // Stopped once the library is on its way: the start has made the
        // library's folder and goes on to read the kept file.
        ChildProcess program({.arguments = {kProgram.string(), "--port", "0", "--data-dir", data.string()}});
        const auto deadline = std::chrono::steady_clock::now() + kHangBound;
        while (!fs::exists(data / "library") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(fs::exists(data / "library"));
        program.signal(SIGTERM);
        const std::optional<int> status = program.waitForExit(kHangBound);
        ASSERT_TRUE(status.has_value()) << "SIGTERM did not end it";
        // Ended by the signal while it started, or in order once it served.
        EXPECT_TRUE(*status == 128 + SIGTERM || *status == 0) << *status;
    }

    fs::remove_all(data);
    fs::create_directories(data);
    ASSERT_EQ(::mkfifo(kept.c_str(), 0600), 0);
    ChildProcess program({.arguments = {kProgram.string(), "--port", "0", "--data-dir", data.string()},
                          .standardError = scratch / "stderr.txt"});
    const uint16_t port = announcedPort(program);
    ASSERT_NE(port, 0);
    expectTheDemoListOnly(data, port);
    struct stat aside {};
    ASSERT_EQ(::lstat((data / "selects.json.unreadable").c_str(), &aside), 0);
    EXPECT_TRUE(S_ISFIFO(aside.st_mode));
    EXPECT_TRUE(fs::is_regular_file(kept));
    EXPECT_EQ(program.stop(), 0);
}

// A connection on the program's port, as any client may open one.
class RawConnection {
public:
    explicit RawConnection(uint16_t port) : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~RawConnection() { ::close(m_socket); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool isConnected() const { return m_connected; }

    bool send(const std::string& bytes) {
        return ::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // Whether the program has answered or cut the connection: it sends
    // nothing else on its own.
    bool wasCut() const {
        pollfd entry{m_socket, POLLIN, 0};
        return ::poll(&entry, 1, 0) > 0;
    }

    // What arrives until the program closes the connection; what came
    // before `timeout` when it does not.
    std::string readToTheEnd(std::chrono::seconds timeout) {
        const timeval wait{.tv_sec = static_cast<time_t>(timeout.count()), .tv_usec = 0};
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        std::string received;
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::recv(m_socket, buffer, sizeof buffer, 0);
            if (count <= 0) {
                return received;
            }
            received.append(buffer, static_cast<size_t>(count));
        }
    }

private:
    int m_socket;
    bool m_connected = false;
};

// Clients without the token that send a request's head a byte at a time,
// on more connections than the program once had workers: the health check
// with the token is answered while every one of them is still held, and
// each is cut once its request has had its few seconds, though it keeps
// sending. Before, every worker stayed with a slow connection for as long
// as its bytes kept coming, and the health check waited behind them.
TEST_F(StandinProgram, SlowClientsWithoutTheTokenHoldNoOneElseUp) {
    const fs::path data = scratch / "data";
    ChildProcess program({.arguments = {kProgram.string(), "--port", "0", "--data-dir", data.string()}});
    const uint16_t port = announcedPort(program);
    ASSERT_NE(port, 0);

    constexpr size_t kSlow = 64;
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (size_t i = 0; i < kSlow; ++i) {
        slow.push_back(std::make_unique<RawConnection>(port));
        ASSERT_TRUE(slow.back()->isConnected());
        ASSERT_TRUE(slow.back()->send("G"));
    }
    // A byte every second on each, well within the time-out of a single
    // read, for as long as the test runs.
    std::jthread trickle([&](std::stop_token stop) {
        const std::string head = "ET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        for (size_t sent = 0; !stop.stop_requested(); ++sent) {
            std::this_thread::sleep_for(1s);
            for (const auto& connection : slow) {
                connection->send(sent < head.size() ? head.substr(sent, 1) : "x");
            }
        }
    });

    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    const httplib::Result health = client.Get("/v1/health", {{"Authorization", "Bearer " + tokenOf(data, port)}});
    const size_t cutBeforeTheAnswer = static_cast<size_t>(
        std::count_if(slow.begin(), slow.end(), [](const auto& connection) { return connection->wasCut(); }));
    ASSERT_TRUE(health) << "no answer to the health check";
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(cutBeforeTheAnswer, 0u);

    // Cut, though their bytes keep coming.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    const auto allCut = [&] {
        return std::all_of(slow.begin(), slow.end(), [](const auto& connection) { return connection->wasCut(); });
    };
    while (!allCut() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(allCut());
    EXPECT_EQ(program.stop(), 0);
}

// The token is looked at on the head, and a body past what any call needs
// is refused from the head too: each of these is answered before a byte of
// its body is sent, the program serves on, and a body of a size that the
// panel sends is still read.
TEST_F(StandinProgram, AnswersFromTheHeadWhatItWillNotRead) {
    const fs::path data = scratch / "data";
    ChildProcess program({.arguments = {kProgram.string(), "--port", "0", "--data-dir", data.string()}});
    const uint16_t port = announcedPort(program);
    ASSERT_NE(port, 0);
    const std::string token = "Authorization: Bearer " + tokenOf(data, port) + "\r\n";
    const std::string huge = "Content-Length: " + std::to_string(256u << 20) + "\r\n";
    const std::string tooLarge =
        nlohmann::json{{"id", nullptr}, {"ok", false}, {"data", {{"message", "The request is too large."}}}}.dump();
    struct Case {
        const char* what;
        std::string head;
        std::string statusLine;
        std::string body;  // empty: not looked at
    };
    const Case cases[] = {
        {"an envelope without the token", "POST /v1/rpc-json HTTP/1.1\r\n" + huge, "HTTP/1.1 401", ""},
        {"an envelope with the token, too large", "POST /v1/rpc-json HTTP/1.1\r\n" + token + huge, "HTTP/1.1 200",
         tooLarge},
        {"an envelope with the token, of no declared length",
         "POST /v1/rpc-json HTTP/1.1\r\n" + token + "Transfer-Encoding: chunked\r\n", "HTTP/1.1 200", tooLarge},
        {"a body on a path that takes none", "POST /v1/elsewhere HTTP/1.1\r\n" + token + huge, "HTTP/1.1 404", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawConnection connection(port);
        ASSERT_TRUE(connection.isConnected());
        ASSERT_TRUE(connection.send(c.head + "Host: 127.0.0.1\r\nContent-Type: application/json\r\n\r\n"));
        const std::string answer = connection.readToTheEnd(30s);
        EXPECT_EQ(answer.rfind(c.statusLine, 0), 0u) << answer.substr(0, 200);
        if (!c.body.empty()) {
            const size_t bodyStart = answer.find("\r\n\r\n");
            ASSERT_NE(bodyStart, std::string::npos);
            EXPECT_EQ(answer.substr(bodyStart + 4), c.body);
        }
    }

    // A reorder of 20,000 moments (ids of the length of UUIDs) is read and
    // answered by the method.
    RawEnvelopeCalls calls(data, port);
    std::vector<std::string> ids;
    for (int i = 0; i < 20'000; ++i) {
        ids.push_back("3f6a1c2e-8b4d-4e1a-9c7f-" + std::to_string(100'000'000'000 + i));
    }
    const RawEnvelopeCalls::Reply reorder = calls.call(
        "app.reorder_selects_items",
        {{"workspaceId", "workspace-1"},
         {"payload",
          {{"selectsId", "no-such-list"}, {"itemIds", ids}, {"expectedItemIds", ids}, {"expectedUpdatedAt", ""}}}});
    EXPECT_EQ(reorder.status, 200);
    EXPECT_EQ(reorder.body["data"]["message"], "Selects list not found.");
    EXPECT_EQ(program.stop(), 0);
}

// The resident memory of process `pid` in bytes.
size_t residentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

// Requests to 5,000 distinct paths of 8,000 bytes (40 MB of paths) leave
// the program's resident memory less than half of that larger: it keeps no
// record of what arrives. Before, it counted every path for good.
TEST_F(StandinProgram, KeepsNoRecordOfTheRequestsItServes) {
#ifdef LUMRA_STANDIN_SANITIZED
    GTEST_SKIP() << "AddressSanitizer holds freed memory back: the resident size says nothing of what is kept";
#endif
    const fs::path data = scratch / "data";
    ChildProcess program({.arguments = {kProgram.string(), "--port", "0", "--data-dir", data.string()}});
    const uint16_t port = announcedPort(program);
    ASSERT_NE(port, 0);
    constexpr size_t kPaths = 5'000;
    constexpr size_t kPathBytes = 8'000;
    // A hundred at a time on a connection, all sent before the answers are
    // read, as many as the program answers on one.
    const auto post = [&](size_t from, size_t to) {
        for (size_t batch = from; batch < to; batch += 100) {
            std::string requests;
            for (size_t i = batch; i < std::min(batch + 100, to); ++i) {
                std::string path = "/" + std::to_string(i) + "-";
                path.resize(kPathBytes, 'p');
                requests += "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
            }
            RawConnection connection(port);
            ASSERT_TRUE(connection.isConnected());
            ASSERT_TRUE(connection.send(requests));
            const std::string answers = connection.readToTheEnd(60s);
            size_t answered = 0;
            for (size_t at = answers.find("HTTP/1.1 404"); at != std::string::npos;
                 at = answers.find("HTTP/1.1 404", at + 1)) {
                ++answered;
            }
            ASSERT_EQ(answered, std::min(batch + 100, to) - batch);
        }
    };
    // A first round brings the program's buffers and threads to their size.
    post(0, 500);
    const size_t before = residentBytes(program.pid());
    ASSERT_GT(before, 0u);
    post(500, kPaths + 500);
    const size_t after = residentBytes(program.pid());
    EXPECT_LT(after, before + kPaths * kPathBytes / 2) << "before " << before << ", after " << after;
    EXPECT_EQ(program.stop(), 0);
}

// A kept file may count its ids from below those it holds: the program
// goes on past them, so that a moment added and removed leaves the kept
// ones as they were, and the list can be reordered after.
TEST_F(StandinProgram, NeverMakesAnIdTwiceFromAFileThatCountsLow) {
    const fs::path data = scratch / "data";
    fs::create_directories(data);
    std::ofstream(data / "selects.json")
        << R"({"version":1,"nextID":2,"nextStamp":1,"workspaces":{"workspace-1":[{"id":"selects-1","name":"Low",)"
           R"("status":"draft","updatedAt":"2025-01-01T00:00:00.000005Z","changeOrder":6,"items":[)"
           R"({"id":"item-2","selectsId":"selects-1","videoId":"v","displayName":"a","startSeconds":0,"endSeconds":1,)"
           R"("orderIndex":0,"updatedAt":"2025-01-01T00:00:00.000003Z"},)"
           R"({"id":"item-3","selectsId":"selects-1","videoId":"v","displayName":"b","startSeconds":1,"endSeconds":2,)"
           R"("orderIndex":1,"updatedAt":"2025-01-01T00:00:00.000004Z"}]}]}})";
    ChildProcess program({.arguments = {kProgram.string(), "--port", "0", "--data-dir", data.string()}});
    const uint16_t port = announcedPort(program);
    ASSERT_NE(port, 0);
    RawEnvelopeCalls calls(data, port);
    const nlohmann::json workspace = {{"workspaceId", "workspace-1"}};
    const auto ids = [](const nlohmann::json& detail) {
        std::vector<std::string> found;
        for (const nlohmann::json& item : detail["items"]) {
            found.push_back(item["id"]);
        }
        return found;
    };

    nlohmann::json add = workspace;
    add["payload"] = {{"name", "Low"},
                      {"selectsId", "selects-1"},
                      {"sourceKind", "search_result"},
                      {"items", {{{"videoId", "v"}, {"displayName", "c"}, {"startSeconds", 2.0}, {"endSeconds", 3.0}}}}};
    const nlohmann::json added = calls.call("app.add_items_to_selects_list", add).body;
    ASSERT_EQ(added.value("ok", false), true) << added.dump();
    const std::vector<std::string> three = ids(added["data"]);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(std::set<std::string>(three.begin(), three.end()).size(), 3u) << added.dump();
    EXPECT_GT(added["data"]["list"]["updatedAt"].get<std::string>(), "2025-01-01T00:00:00.000005Z");
    nlohmann::json create = workspace;
    create["name"] = "Another";
    const nlohmann::json created = calls.call("app.create_selects_list", create).body;
    EXPECT_NE(created["data"]["list"]["id"], "selects-1") << created.dump();

    nlohmann::json remove = workspace;
    remove["itemId"] = three[2];
    const nlohmann::json removed = calls.call("app.remove_selects_item", remove).body;
    ASSERT_EQ(removed.value("ok", false), true) << removed.dump();
    EXPECT_EQ(ids(removed["data"]), (std::vector<std::string>{"item-2", "item-3"}));

    nlohmann::json reorder = workspace;
    reorder["payload"] = {{"selectsId", "selects-1"},
                          {"itemIds", {"item-3", "item-2"}},
                          {"expectedItemIds", {"item-2", "item-3"}},
                          {"expectedUpdatedAt", removed["data"]["list"]["updatedAt"]}};
    const nlohmann::json reordered = calls.call("app.reorder_selects_items", reorder).body;
    ASSERT_EQ(reordered.value("ok", false), true) << reordered.dump();
    EXPECT_EQ(ids(reordered["data"]), (std::vector<std::string>{"item-3", "item-2"}));
    EXPECT_EQ(program.stop(), 0);
}

std::string fileText(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

// Reads of workspaces that nobody has leave the kept lists as they were:
// the file is unchanged after them, and the next change keeps no trace of
// them either.
TEST_F(StandinProgram, AReadOfAWorkspaceNobodyHasChangesNothing) {
    const fs::path data = scratch / "data";
    ChildProcess program({.arguments = {kProgram.string(), "--port", "0", "--data-dir", data.string()}});
    const uint16_t port = announcedPort(program);
    ASSERT_NE(port, 0);
    RawEnvelopeCalls calls(data, port);
    const std::string before = fileText(data / "selects.json");
    for (int i = 0; i < 1'000; ++i) {
        const std::string workspace = "nobody-" + std::to_string(i);
        const RawEnvelopeCalls::Reply lists =
            calls.call("app.list_selects_lists",
                       {{"workspaceId", workspace}, {"limit", 50}, {"statuses", {"draft", "ready", "exported"}}});
        ASSERT_EQ(lists.body.value("ok", false), true) << lists.body.dump();
        ASSERT_EQ(lists.body["data"], nlohmann::json::array());
        if (i % 100 == 0) {
            // Refused reads and changes too.
            calls.call("app.get_selects_list", {{"workspaceId", workspace}, {"selectsId", "selects-1"}});
            calls.call("app.remove_selects_item", {{"workspaceId", workspace}, {"itemId", "item-2"}});
        }
    }
    EXPECT_TRUE(fileText(data / "selects.json") == before) << "the file changed";

    const RawEnvelopeCalls::Reply created =
        calls.call("app.create_selects_list", {{"workspaceId", "workspace-1"}, {"name", "After the reads"}});
    ASSERT_EQ(created.body.value("ok", false), true);
    const nlohmann::json kept = nlohmann::json::parse(fileText(data / "selects.json"));
    std::vector<std::string> workspaces;
    for (const auto& [workspace, lists] : kept["workspaces"].items()) {
        workspaces.push_back(workspace);
    }
    EXPECT_EQ(workspaces, std::vector<std::string>{"workspace-1"});
    EXPECT_EQ(program.stop(), 0);
}

// A selects call whose ids or numbers are of another JSON type is refused
// in the service's error envelope, as any other refusal, and keeps nothing.
TEST_F(StandinProgram, RefusesWronglyTypedSelectsParametersInTheEnvelope) {
    const fs::path data = scratch / "data";
    ChildProcess program({.arguments = {kProgram.string(), "--port", "0", "--data-dir", data.string()}});
    const uint16_t port = announcedPort(program);
    ASSERT_NE(port, 0);
    RawEnvelopeCalls calls(data, port);
    const nlohmann::json listsParams = {
        {"workspaceId", "workspace-1"}, {"limit", 50}, {"statuses", {"draft", "ready", "exported"}}};
    const nlohmann::json list = calls.call("app.list_selects_lists", listsParams).body["data"][0];
    const nlohmann::json detail =
        calls.call("app.get_selects_list", {{"workspaceId", "workspace-1"}, {"selectsId", list["id"]}}).body["data"];
    ASSERT_GE(detail["items"].size(), 2u) << detail.dump();
    const nlohmann::json first = detail["items"][0]["id"];
    const nlohmann::json second = detail["items"][1]["id"];
    const std::string before = fileText(data / "selects.json");

    const auto reorder = [&](nlohmann::json itemIds, nlohmann::json expectedItemIds) {
        return nlohmann::json{{"workspaceId", "workspace-1"},
                              {"payload",
                               {{"selectsId", list["id"]},
                                {"itemIds", std::move(itemIds)},
                                {"expectedItemIds", std::move(expectedItemIds)},
                                {"expectedUpdatedAt", list["updatedAt"]}}}};
    };
    const auto add = [&](const char* key, nlohmann::json value) {
        nlohmann::json moment = {{"videoId", "v"}, {"displayName", "m"}, {"startSeconds", 0.0}, {"endSeconds", 1.0}};
        moment[key] = std::move(value);
        return nlohmann::json{
            {"workspaceId", "workspace-1"},
            {"payload",
             {{"name", "Typed"}, {"sourceKind", "search_result"}, {"items", nlohmann::json::array({moment})}}}};
    };
    const std::pair<std::string, nlohmann::json> cases[] = {
        {"app.reorder_selects_items", reorder({1, 2}, {first, second})},
        {"app.reorder_selects_items", reorder({second, first}, {first, nullptr})},
        {"app.add_items_to_selects_list", add("frameRate", "25")},
        {"app.add_items_to_selects_list", add("startSeconds", "0")},
        {"app.add_items_to_selects_list", add("videoId", 7)},
        {"app.remove_selects_item", {{"workspaceId", "workspace-1"}, {"itemId", 2}}},
        {"app.get_selects_list", {{"workspaceId", "workspace-1"}, {"selectsId", true}}},
        {"app.list_selects_lists", {{"workspaceId", "workspace-1"}, {"limit", "50"}, {"statuses", {"draft"}}}},
    };
    for (const auto& [method, params] : cases) {
        SCOPED_TRACE(method + " " + params.dump());
        const RawEnvelopeCalls::Reply reply = calls.call(method, params);
        EXPECT_EQ(reply.status, 200);
        ASSERT_TRUE(reply.body.is_object());
        EXPECT_EQ(reply.body["ok"], false);
        EXPECT_TRUE(reply.body["id"].is_number_unsigned());
        EXPECT_TRUE(reply.body["data"]["message"].is_string());
    }
    EXPECT_TRUE(fileText(data / "selects.json") == before) << "the file changed";
    EXPECT_EQ(calls.call("app.list_selects_lists", listsParams).body["data"][0], list);
    EXPECT_EQ(program.stop(), 0);
}

TEST_F(StandinProgram, IsLaidOutAsTheApplicationThePanelLooksFor) {
    const std::optional<ApplicationBundle> bundle = ApplicationBundle::read(kBundle);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundleIdentifier(), LumraSystemSettings{}.lumraAppBundleIdentifier);
    EXPECT_EQ(bundle->executablePath(), kProgram);
    EXPECT_EQ(::access(kProgram.c_str(), X_OK), 0);
    const ApplicationLocator locator({kBundle.parent_path()});
    EXPECT_EQ(locator.applicationPath(bundle->bundleIdentifier()), kBundle);
}

TEST_F(StandinProgram, OpenedAsTheApplicationServesItsDefaultDataFolder) {
    // A bundle identifier of this test's own, so that the default data folder
    // that it names under the account's home folder is the test's alone.
    const std::string identifier = "com.lumra.Lumra.standin-test" + std::to_string(::getpid());
    const fs::path copy = scratch / "Applications" / "Lumra.app";
    fs::create_directories(copy);
    fs::copy(kBundle, copy, fs::copy_options::recursive);
    std::ofstream(copy / "Contents" / "Info.plist", std::ios::trunc)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>CFBundleIdentifier</key><string>" << identifier << "</string>"
        << "<key>CFBundleExecutable</key><string>Lumra</string></dict></plist>\n";
    const fs::path defaultFolder = LumraConnection::installed({}, identifier).dataDirectory();
    std::vector<fs::path> createdFolders;
    for (fs::path folder = defaultFolder; !fs::exists(folder); folder = folder.parent_path()) {
        createdFolders.push_back(folder);
    }

    {
        // As the panel opens it: only the port in the environment. The port
        // is an ephemeral one here, to leave the default port to others.
        ChildProcess program({.arguments = {(copy / "Contents" / "MacOS" / "Lumra").string()},
                              .environment = {{"LUMRA_DAEMON_PORT", "0"}, {"LUMRA_FAKE_DATA_DIR", std::nullopt}}});
        const uint16_t port = announcedPort(program);
        ASSERT_NE(port, 0);
        EXPECT_TRUE(fs::is_regular_file(LumraConnection(defaultFolder, port).tokenFile()));
        // The panel's own view of where the installed application's service is.
        const LumraDaemonClient client(
            LumraConnection::installed({{"LUMRA_NLE_DAEMON_PORT", std::to_string(port)}}, identifier));
        const std::vector<LumraSearchResult> hits = runToEnd(runtime, executor, client.search("harbour"));
        EXPECT_FALSE(hits.empty());
        EXPECT_TRUE(fs::is_regular_file(defaultFolder / "library" / "Harbour interview.mov"));
        EXPECT_EQ(program.stop(), 0);
    }

    std::error_code ignored;
    fs::remove_all(defaultFolder, ignored);
    for (const fs::path& folder : createdFolders) {
        fs::remove(folder, ignored); // only while empty
    }
}

// The status of GET /v1/health on `port` from a client that connects first
// and reads the token file only then, as soon as the port answers; nothing
// while the port refuses or nothing answers.
std::optional<int> healthAfterConnecting(uint16_t port, const fs::path& tokenFile) {
    RawConnection connection(port);
    if (!connection.isConnected()) {
        return std::nullopt;
    }
    std::ifstream file(tokenFile);
    std::string token;
    std::getline(file, token);
    if (!connection.send("GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                         "\r\nConnection: close\r\n\r\n")) {
        return std::nullopt;
    }
    const std::string reply = connection.readToTheEnd(5s);
    if (reply.size() < 12 || reply.rfind("HTTP/1.1 ", 0) != 0) {
        return std::nullopt;
    }
    return std::stoi(reply.substr(9, 3));
}

// Started on the port and data folder of an earlier run, whose token is
// still there, it prepares its library before it answers. A client that
// connects meanwhile is refused and tries again; once the port answers, the
// token file holds the new token. It is never kept waiting and then
// answered under the earlier token.
TEST_F(StandinProgram, IsNeverAnsweredUnderTheTokenOfAnEarlierRun) {
    const fs::path data = scratch / "data";
    const uint16_t port = unusedListeningPort();
    const fs::path tokenFile = LumraConnection(data, port).tokenFile();
    fs::create_directories(tokenFile.parent_path());
    std::ofstream(tokenFile) << std::string(64, 'a') << "\n";

    ChildProcess program(
        {.arguments = {kProgram.string(), "--port", std::to_string(port), "--data-dir", data.string()}});
    std::vector<int> statuses;
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    while ((statuses.empty() || statuses.back() != 200) && std::chrono::steady_clock::now() < deadline) {
        if (const std::optional<int> status = healthAfterConnecting(port, tokenFile)) {
            statuses.push_back(*status);
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    EXPECT_EQ(statuses, std::vector<int>{200});
    EXPECT_EQ(announcedPort(program), port);
    EXPECT_EQ(program.stop(), 0);
}

} // namespace
} // namespace lumra::testing
