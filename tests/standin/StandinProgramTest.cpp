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
#include <optional>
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

// What any client may post to the program's envelope path: the reply's
// status, and its body as JSON where it is one.
class RawEnvelopeCalls {
public:
    RawEnvelopeCalls(const fs::path& data, uint16_t port) : m_client("127.0.0.1", port) {
        std::ifstream file(LumraConnection(data, port).tokenFile());
        std::getline(file, m_token);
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
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval wait{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    std::optional<int> status;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        std::ifstream file(tokenFile);
        std::string token;
        std::getline(file, token);
        const std::string request = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                                    "\r\nConnection: close\r\n\r\n";
        std::string reply(64, '\0');
        if (::send(socket, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            const ssize_t received = ::recv(socket, reply.data(), reply.size(), MSG_WAITALL);
            if (received >= 12 && reply.rfind("HTTP/1.1 ", 0) == 0) {
                status = std::stoi(reply.substr(9, 3));
            }
        }
    }
    ::close(socket);
    return status;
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
