#include "FakeLibraryService.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace lumra::testing {

namespace {

// Routed to Endpoint::Health and Endpoint::Rpc; every other path and method is routed to
// Endpoint::Other.
const char* const kHealthPath = "/v1/health";
const char* const kRpcPath = "/v1/rpc-json";

// Read and write time-outs bound each poll in ConnectionStream; the keep-alive time-out bounds the
// wait for the next request on an open connection.
constexpr std::chrono::milliseconds kReadTimeout{5000};
constexpr std::chrono::milliseconds kWriteTimeout{5000};
constexpr std::chrono::milliseconds kKeepAliveTimeout{5000};
// Requests served per connection; the last one is passed to process_request as the closing
// request, so its answer ends the connection.
constexpr size_t kKeepAliveMaxCount = 100;
// Enough workers that a few NoAnswer requests do not starve the others.
constexpr size_t kWorkerCount = 16;

// Draws 64 hex digits from std::random_device, 256 random bits, so each service starts with a
// fresh token.
std::string randomToken() {
    static const char digits[] = "0123456789abcdef";
    std::random_device device;
    std::uniform_int_distribution<int> pick(0, 15);
    std::string token(64, '0');
    for (char& c : token) {
        c = digits[pick(device)];
    }
    return token;
}

// Uses $TMPDIR, or /tmp when it is unset or empty; mkdtemp replaces the six X characters in the
// pattern's own buffer, which is why that string is what is returned.
std::filesystem::path makeTemporaryDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    std::string pattern = (base / "lumra-fake-service-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    return pattern;
}

// Through a rename, so that a client reading the token never sees half a file.
void writeFileAtomically(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary sits beside the target, so the rename stays in one directory and replaces the
    // target in one step.
    const std::filesystem::path temporary = path.string() + ".tmp";
    {
        // Scoped so the stream is flushed and closed before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            throw std::runtime_error("cannot write " + temporary.string());
        }
    }
    std::filesystem::rename(temporary, path);
}

// Waits for the socket; an error or a hang-up counts as ready, so the next
// read or write sees it.
bool waitForSocket(int socket, short events, std::chrono::milliseconds timeout) {
    pollfd entry{socket, events, 0};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Recomputes the time left on each pass, so a poll interrupted by a signal resumes with
        // the remainder; a deadline already past becomes a zero, non-blocking poll.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int result = ::poll(&entry, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (result > 0) {
            return true;
        }
        // Zero means the time-out passed; any error other than EINTR is reported as not ready.
        if (result == 0 || errno != EINTR) {
            return false;
        }
    }
}

// On failure or a non-IPv4 address, ip is left empty and port 0.
void addressOf(int socket, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    const int result = peer ? ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length)
                            : ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    ip.clear();
    port = 0;
    if (result != 0 || address.ss_family != AF_INET) {
        return;
    }
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    std::array<char, INET_ADDRSTRLEN> text{};
    if (::inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size()) != nullptr) {
        ip = text.data();
    }
    // sin_port is in network byte order.
    port = ntohs(v4->sin_port);
}

// One accepted connection, buffered, with the server's time-outs.
class ConnectionStream final : public httplib::Stream {
public:
    // The stream does not close the socket; process_and_close_socket does.
    explicit ConnectionStream(int socket) : m_socket(socket) {}

    bool is_readable() const override { return waitForRequest(kReadTimeout); }
    bool is_writable() const override { return waitForSocket(m_socket, POLLOUT, kWriteTimeout); }

    // Pipelined bytes already in the buffer count as a waiting request.
    bool waitForRequest(std::chrono::milliseconds timeout) const {
        return m_begin < m_end || waitForSocket(m_socket, POLLIN, timeout);
    }

    ssize_t read(char* ptr, size_t size) override {
        // Refills only once the buffer is drained; one recv fetches up to 16384 bytes, which later
        // calls hand out in pieces.
        if (m_begin == m_end) {
            if (!waitForSocket(m_socket, POLLIN, kReadTimeout)) {
                return -1;
            }
            ssize_t received = 0;
            do {
                received = ::recv(m_socket, m_buffer.data(), m_buffer.size(), 0);
            } while (received < 0 && errno == EINTR);
            // 0 is the peer closing and negative an error; either is passed to httplib as it is.
            if (received <= 0) {
                return received;
            }
            m_begin = 0;
            m_end = static_cast<size_t>(received);
        }
        // Copies only what is buffered: asking for 100 bytes with 30 buffered returns 30, and the
        // next call refills.
        const size_t count = std::min(size, m_end - m_begin);
        std::memcpy(ptr, m_buffer.data() + m_begin, count);
        m_begin += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) {
            return -1;
        }
        ssize_t sent = 0;
        do {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a
            // SIGPIPE.
            sent = ::send(m_socket, ptr, size, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        return sent;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(m_socket, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(m_socket, false, ip, port); }
    socket_t socket() const override { return m_socket; }

private:
    int m_socket;
    std::array<char, 16384> m_buffer{};
    // m_begin to m_end is the unread part of m_buffer; equal values mean empty.
    size_t m_begin = 0;
    size_t m_end = 0;
};

// httplib's own connection loop waits out its keep-alive time-out on an idle
// connection even after stop(), which would hold the destructor for seconds
// while a client keeps a connection open. This server serves each connection
// itself and can cut all of them at once.
class FakeHttpServer final : public httplib::Server {
public:
    // stop() does nothing until the listening loop runs; this closes a bound
    // socket that will never be listened on.
    void closeUnusedListener() {
        // Swaps in INVALID_SOCKET so the listener is closed here at most once.
        const socket_t listener = svr_sock_.exchange(INVALID_SOCKET);
        if (listener != INVALID_SOCKET) {
            ::close(listener);
        }
    }

    // Shuts down every open connection and refuses new ones.
    void closeConnections() {
        std::lock_guard lock(m_mutex);
        // Set under the same lock that guards m_open, so a connection arriving afterwards is
        // closed on arrival instead of being added.
        m_closing = true;
        for (const int socket : m_open) {
            ::shutdown(socket, SHUT_RDWR);
        }
    }

private:
    // Registers the socket before serving it, so closeConnections can shut it; once closing has
    // begun, a new socket is closed unserved.
    bool process_and_close_socket(socket_t socket) override {
        {
            std::lock_guard lock(m_mutex);
            if (m_closing) {
                ::close(socket);
                return false;
            }
            m_open.insert(socket);
        }
        // TCP_NODELAY sends small replies at once instead of holding them back.
        const int on = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));

        ConnectionStream stream(socket);
        bool served = false;
        // Serves keep-alive or pipelined requests until the count runs out, stop() clears the
        // listener, or no request comes within the keep-alive time-out; a shutdown from
        // closeConnections makes the wait return at once and the next read fail.
        for (size_t left = kKeepAliveMaxCount;
             left > 0 && svr_sock_ != INVALID_SOCKET && stream.waitForRequest(kKeepAliveTimeout); --left) {
            bool connectionClosed = false;
            // The empty setup callback leaves each parsed request unchanged.
            served = process_request(stream, left == 1, connectionClosed, [](httplib::Request&) {});
            if (!served || connectionClosed) {
                break;
            }
        }

        {
            std::lock_guard lock(m_mutex);
            // Erased before the close, so closeConnections never shuts a descriptor number the
            // system may already have handed to a new socket.
            m_open.erase(socket);
        }
        ::shutdown(socket, SHUT_RDWR);
        ::close(socket);
        return served;
    }

    std::mutex m_mutex;
    std::set<int> m_open;
    bool m_closing = false;
};

// Keeps a missing header (nullopt) apart from one that is present but empty.
std::optional<std::string> headerValue(const httplib::Request& request, const char* name) {
    if (!request.has_header(name)) {
        return std::nullopt;
    }
    return request.get_header_value(name);
}

// Accepts only an object with exactly four keys: kind equal to "request", an unsigned numeric id,
// a string method and an object params; an extra key, a negative id or an array as params each
// fail.
bool isWellFormedEnvelope(const nlohmann::json& envelope) {
    return envelope.is_object() && envelope.size() == 4 && envelope.contains("kind") &&
           envelope["kind"] == "request" && envelope.contains("id") && envelope["id"].is_number_unsigned() &&
           envelope.contains("method") && envelope["method"].is_string() && envelope.contains("params") &&
           envelope["params"].is_object();
}

} // namespace

// m_token and the fields from m_methods through m_calledMethods are read and written only under
// m_mutex, by the public setters and by serve() on worker threads; m_port and m_dataDirectory are
// fixed once the constructor returns.
class FakeLibraryService::Impl {
public:
    explicit Impl(Options options);
    ~Impl();

    void stop();
    void writeToken(const std::string& bytes) { writeFileAtomically(tokenFile(), bytes); }
    std::filesystem::path tokenFile() const;

    enum class Endpoint { Health, Rpc, Other };
    void serve(const httplib::Request& request, httplib::Response& response, Endpoint endpoint);

    mutable std::mutex m_mutex;
    // m_stopped wakes delayed and NoAnswer requests once m_stopping is set; m_requestArrived wakes
    // waitForRequestCount after each request is counted.
    std::condition_variable m_stopped;
    mutable std::condition_variable m_requestArrived;
    bool m_stopping = false;

    std::filesystem::path m_dataDirectory;
    bool m_ownsDataDirectory = false;
    uint16_t m_port = 0;
    std::string m_token;
    std::map<std::string, Handler> m_methods;

    // Health defaults: ready, protocol version "4", the core capabilities, and appDataDir set by
    // the constructor to the data directory.
    bool m_ready = true;
    std::optional<std::string> m_bootstrapPhase;
    nlohmann::json m_protocolVersion = "4";
    std::optional<std::string> m_appDataDir;
    std::vector<std::string> m_capabilities = coreCapabilities();
    // When set, sent verbatim in place of the generated health body.
    std::optional<std::string> m_healthBody;

    Fault m_fault = Fault::None;
    FaultPath m_faultPath = FaultPath::Both;
    std::string m_faultMessage;
    std::chrono::milliseconds m_delay{0};
    // When set, a successful body is padded with spaces, or cut, to exactly this many bytes.
    std::optional<size_t> m_oversize;

    size_t m_requestCount = 0;
    std::map<std::string, size_t> m_requestCountByPath;
    std::optional<ReceivedRequest> m_lastRequest;
    nlohmann::json m_lastEnvelope;
    std::vector<std::string> m_calledMethods;

    FakeHttpServer m_server;
    // Set when listen_after_bind returns, so the constructor's wait also ends when listening
    // fails.
    std::atomic<bool> m_listenEnded = false;
    std::thread m_thread;

private:
    std::string healthBody() const;
    void answerEnvelope(const nlohmann::json& envelope, Fault fault, const std::string& faultMessage,
                        httplib::Response& response);
};

// Leaves the server accepting connections with the token file written, or throws with the thread
// stopped and any owned directory removed.
FakeLibraryService::Impl::Impl(Options options) : m_port(options.port), m_token(randomToken()) {
    if (options.dataDirectory.empty()) {
        m_dataDirectory = makeTemporaryDirectory();
        m_ownsDataDirectory = true;
    } else {
        m_dataDirectory = std::move(options.dataDirectory);
        std::filesystem::create_directories(m_dataDirectory);
    }
    m_appDataDir = m_dataDirectory.string();

    try {
        m_server.set_tcp_nodelay(true);
        // Only SO_REUSEADDR: httplib's default adds SO_REUSEPORT, which would let
        // a second service bind a port that is already taken.
        m_server.set_socket_options([](socket_t socket) {
            const int on = 1;
            ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        });
        // A pool of kWorkerCount threads serves connections.
        m_server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerCount); };
        m_server.Get(kHealthPath, [this](const httplib::Request& request, httplib::Response& response) {
            serve(request, response, Endpoint::Health);
        });
        m_server.Post(kRpcPath, [this](const httplib::Request& request, httplib::Response& response) {
            serve(request, response, Endpoint::Rpc);
        });
        // Any other path or method: counted, then 404.
        const auto other = [this](const httplib::Request& request, httplib::Response& response) {
            serve(request, response, Endpoint::Other);
        };
        // Registered after the real routes; httplib tries handlers in registration order, so ".*"
        // only catches what those two do not.
        m_server.Get(".*", other);
        m_server.Post(".*", other);
        m_server.Put(".*", other);
        m_server.Patch(".*", other);
        m_server.Delete(".*", other);
        m_server.Options(".*", other);

        // Port 0 asks for an ephemeral port; the port actually bound is kept so port() and
        // tokenFile() report it.
        if (m_port == 0) {
            const int bound = m_server.bind_to_any_port("127.0.0.1");
            if (bound <= 0) {
                throw std::runtime_error("cannot bind an ephemeral port on 127.0.0.1");
            }
            m_port = static_cast<uint16_t>(bound);
        } else if (!m_server.bind_to_port("127.0.0.1", m_port)) {
            throw std::runtime_error("cannot bind port " + std::to_string(m_port) + " on 127.0.0.1");
        }

        m_thread = std::thread([this] {
            m_server.listen_after_bind();
            m_listenEnded = true;
        });
        // Until the loop runs, stop() would be ignored and the thread would then
        // wait in accept for ever.
        while (!m_server.is_running() && !m_listenEnded) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Written only once the server is running, so a client that finds the token file can
        // connect.
        writeToken(m_token + "\n");
    } catch (...) {
        // A started thread must be stopped and joined before the std::thread is destroyed; without
        // one, stop() would be ignored, so the bound socket is closed directly.
        if (m_thread.joinable()) {
            stop();
        } else {
            m_server.closeUnusedListener();
        }
        if (m_ownsDataDirectory) {
            std::error_code ignored;
            std::filesystem::remove_all(m_dataDirectory, ignored);
        }
        throw;
    }
}

FakeLibraryService::Impl::~Impl() {
    stop();
    if (m_ownsDataDirectory) {
        std::error_code ignored;
        std::filesystem::remove_all(m_dataDirectory, ignored);
    }
}

void FakeLibraryService::Impl::stop() {
    // Connections first, so that a NoAnswer or delayed request woken below
    // cannot slip an answer out.
    m_server.closeConnections();
    {
        // Set under the lock before notifying, so a request that is just about to wait still sees
        // it.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stopped.notify_all();
    // Ends the accept loop so listen_after_bind returns and the thread can be joined.
    m_server.stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::filesystem::path FakeLibraryService::Impl::tokenFile() const {
    char name[64];
    // %#x writes the port in hex with a 0x prefix: port 8080 gives
    // daemon/lumra-daemon-0x1f90.auth.
    std::snprintf(name, sizeof(name), "lumra-daemon-%#x.auth", static_cast<unsigned>(m_port));
    return m_dataDirectory / "daemon" / name;
}

std::string FakeLibraryService::Impl::healthBody() const {
    if (m_healthBody) {
        return *m_healthBody;
    }
    nlohmann::json body = {
        {"ready", m_ready},
        {"protocolVersion", m_protocolVersion},
        {"capabilities", m_capabilities},
    };
    if (m_bootstrapPhase) {
        body["bootstrapPhase"] = *m_bootstrapPhase;
    }
    if (m_appDataDir) {
        body["appDataDir"] = *m_appDataDir;
    }
    return body.dump();
}

void FakeLibraryService::Impl::serve(const httplib::Request& request, httplib::Response& response,
                                     Endpoint endpoint) {
    // Parsed before taking the lock, with exceptions off, so a bad body yields a discarded value
    // instead of throwing.
    const nlohmann::json envelope =
        endpoint == Endpoint::Rpc ? nlohmann::json::parse(request.body, nullptr, false) : nlohmann::json();
    const bool parsed = endpoint == Endpoint::Rpc && !envelope.is_discarded();
    const bool wellFormed = parsed && isWellFormedEnvelope(envelope);

    // Counts and the last request are recorded before any fault or token check, so they include
    // requests that are then refused.
    std::unique_lock lock(m_mutex);
    ++m_requestCount;
    ++m_requestCountByPath[request.path];
    const std::optional<std::string> authorization = headerValue(request, "Authorization");
    m_lastRequest = ReceivedRequest{request.method, request.path, authorization, headerValue(request, "Content-Type"),
                                    request.body};
    // Compared with the token current at this request; a missing header never matches.
    const bool authorised = authorization == "Bearer " + m_token;
    if (parsed) {
        m_lastEnvelope = envelope;
    }
    // Only well-formed, authorised calls are listed by calledMethods().
    if (wellFormed && authorised) {
        m_calledMethods.push_back(envelope["method"].get<std::string>());
    }
    m_requestArrived.notify_all();
    if (endpoint == Endpoint::Other) {
        response.status = 404;
        return;
    }

    // FaultPath::Both applies the fault to health and RPC; Other requests have already returned.
    const bool faultApplies = m_faultPath == FaultPath::Both ||
                              (m_faultPath == FaultPath::Health && endpoint == Endpoint::Health) ||
                              (m_faultPath == FaultPath::Rpc && endpoint == Endpoint::Rpc);
    const Fault fault = faultApplies ? m_fault : Fault::None;
    // Copied under the lock, so this answer uses the settings in force on arrival even if a test
    // changes them during the delay.
    const std::string faultMessage = m_faultMessage;
    const std::optional<size_t> oversize = m_oversize;

    if (m_delay.count() > 0) {
        // The delay ends early once stop() sets m_stopping.
        m_stopped.wait_for(lock, m_delay, [this] { return m_stopping; });
    }

    switch (fault) {
    case Fault::NoAnswer:
        m_stopped.wait(lock, [this] { return m_stopping; });
        // The connection is already cut; this answer reaches no one.
        response.status = 503;
        return;
    // Status faults answer before the token check, so they also apply to requests without a valid
    // token.
    case Fault::Status401:
        response.status = 401;
        return;
    case Fault::Status403:
        response.status = 403;
        return;
    case Fault::Status404:
        response.status = 404;
        return;
    case Fault::Status500:
        response.status = 500;
        return;
    case Fault::Status204:
        response.status = 204;
        return;
    case Fault::Redirect302:
        response.set_redirect("http://example.invalid/", 302);
        return;
    default:
        break;
    }

    // Faults not handled above reach here and still need a valid token.
    if (!authorised) {
        response.status = 401;
        return;
    }

    if (endpoint == Endpoint::Health) {
        std::string body = healthBody();
        // Unlocked before building the body, which may be resized to a large size.
        lock.unlock();
        // ArrayReply wraps the health object in an array: {"ready":true,...} becomes
        // [{"ready":true,...}].
        if (fault == Fault::ArrayReply) {
            body = "[" + body + "]";
        } else if (fault == Fault::NotJson) {
            body = "<html>not JSON</html>";
        }
        // Also cuts: a 300-byte body with oversize 100 keeps only its first 100 bytes.
        if (oversize) {
            body.resize(*oversize, ' ');  // spaces after JSON keep it valid
        }
        response.status = 200;
        response.set_content(body, fault == Fault::NotJson ? "text/html" : "application/json");
        return;
    }

    // A body that did not parse, or an envelope that failed isWellFormedEnvelope, gets 400, but
    // only after faults and the token check.
    if (!wellFormed) {
        response.status = 400;
        response.set_content("malformed request envelope", "text/plain");
        return;
    }
    lock.unlock();
    answerEnvelope(envelope, fault, faultMessage, response);
    // Only 200 replies are resized, so a 500 reporting a handler exception keeps its text.
    if (oversize && response.status == 200) {
        response.body.resize(*oversize, ' ');
    }
}

void FakeLibraryService::Impl::answerEnvelope(const nlohmann::json& envelope, Fault fault,
                                              const std::string& faultMessage, httplib::Response& response) {
    // Only well-formed envelopes reach here, so id is an unsigned number.
    const uint64_t id = envelope["id"].get<uint64_t>();
    // Starts as a failure reply; ok becomes true only when a handler returns normally.
    nlohmann::json reply = {{"id", id}, {"ok", false}};
    switch (fault) {
    case Fault::NotJson:
        response.status = 200;
        response.set_content("<html>not JSON</html>", "text/html");
        return;
    // The OkFalse faults answer without looking up any handler.
    case Fault::OkFalseWithMessage:
        reply["data"] = {{"message", faultMessage}};
        break;
    case Fault::OkFalseWithoutData:
        break;
    case Fault::OkFalseNoMessage:
        reply["data"] = nlohmann::json::object();
        break;
    default: {
        const std::string method = envelope["method"].get<std::string>();
        Handler handler;
        {
            std::lock_guard lock(m_mutex);
            const auto found = m_methods.find(method);
            if (found != m_methods.end()) {
                handler = found->second;
            }
        }
        // An unregistered method is an ok:false reply, not an HTTP error.
        if (!handler) {
            reply["data"] = {{"message", "Unknown method " + method}};
            break;
        }
        try {
            reply["data"] = handler(envelope["params"]);
            reply["ok"] = true;
        } catch (const FakeMethodFailure& failure) {
            reply["data"] = {{"message", failure.message}};
        } catch (const std::exception& error) {
            // A broken handler is a broken test: make it loud.
            response.status = 500;
            response.set_content(std::string("handler of ") + method + " threw: " + error.what(), "text/plain");
            return;
        }
        if (fault == Fault::WrongId) {
            // WrongId answers with a neighbouring id: 7 gives 8, and the largest uint64_t gives
            // one less than itself.
            reply["id"] = id == std::numeric_limits<uint64_t>::max() ? id - 1 : id + 1;
        }
        // ArrayReply wraps the RPC reply the same way: {"id":7,"ok":true,...} becomes
        // [{"id":7,"ok":true,...}].
        if (fault == Fault::ArrayReply) {
            reply = nlohmann::json::array({reply});
        }
        break;
    }
    }
    response.status = 200;
    response.set_content(reply.dump(), "application/json");
}

FakeLibraryService::FakeLibraryService() : FakeLibraryService(Options{}) {}

// The server is already accepting connections when this returns.
FakeLibraryService::FakeLibraryService(Options options) : m_impl(std::make_unique<Impl>(std::move(options))) {}

FakeLibraryService::~FakeLibraryService() = default;

// Read without the lock, since the port is fixed once the constructor returns.
uint16_t FakeLibraryService::port() const {
    return m_impl->m_port;
}

const std::filesystem::path& FakeLibraryService::dataDirectory() const {
    return m_impl->m_dataDirectory;
}

std::filesystem::path FakeLibraryService::tokenFile() const {
    return m_impl->tokenFile();
}

std::string FakeLibraryService::token() const {
    std::lock_guard lock(m_impl->m_mutex);
    return m_impl->m_token;
}

// The token and its file change under one lock, so no request is checked against the new token
// before the file holds it.
void FakeLibraryService::setToken(std::string token) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_token = std::move(token);
    m_impl->writeToken(m_impl->m_token + "\n");
}

// Writes the bytes as given, with no newline added, and leaves the accepted token unchanged.
void FakeLibraryService::writeTokenFileRaw(const std::string& bytes) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->writeToken(bytes);
}

void FakeLibraryService::setMethod(const std::string& name, Handler handler) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_methods[name] = std::move(handler);
}

void FakeLibraryService::removeMethod(const std::string& name) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_methods.erase(name);
}

void FakeLibraryService::setHealthReady(bool ready) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_ready = ready;
}

void FakeLibraryService::setBootstrapPhase(std::optional<std::string> phase) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_bootstrapPhase = std::move(phase);
}

void FakeLibraryService::setProtocolVersion(nlohmann::json version) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_protocolVersion = std::move(version);
}

void FakeLibraryService::setAppDataDir(std::optional<std::string> path) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_appDataDir = std::move(path);
}

void FakeLibraryService::setCapabilities(std::vector<std::string> capabilities) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_capabilities = std::move(capabilities);
}

void FakeLibraryService::setHealthBody(std::optional<std::string> rawBody) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_healthBody = std::move(rawBody);
}

// Set together under one lock, so a request never sees a new fault with the old path.
void FakeLibraryService::setFault(Fault fault, FaultPath where) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_fault = fault;
    m_impl->m_faultPath = where;
}

void FakeLibraryService::setFaultMessage(std::string message) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_faultMessage = std::move(message);
}

void FakeLibraryService::setResponseDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_delay = delay;
}

void FakeLibraryService::setOversizeBody(std::optional<size_t> bytes) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_oversize = bytes;
}

size_t FakeLibraryService::requestCount() const {
    std::lock_guard lock(m_impl->m_mutex);
    return m_impl->m_requestCount;
}

// Counts by exact request path; a path never requested gives 0.
size_t FakeLibraryService::requestCount(const std::string& path) const {
    std::lock_guard lock(m_impl->m_mutex);
    const auto found = m_impl->m_requestCountByPath.find(path);
    return found == m_impl->m_requestCountByPath.end() ? 0 : found->second;
}

// True once the total count reaches count, including requests from before the call; false if
// timeout passes first.
bool FakeLibraryService::waitForRequestCount(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->m_mutex);
    return m_impl->m_requestArrived.wait_for(lock, timeout, [&] { return m_impl->m_requestCount >= count; });
}

std::optional<std::string> FakeLibraryService::lastAuthorization() const {
    std::lock_guard lock(m_impl->m_mutex);
    return m_impl->m_lastRequest ? m_impl->m_lastRequest->authorization : std::nullopt;
}

std::optional<FakeLibraryService::ReceivedRequest> FakeLibraryService::lastRequest() const {
    std::lock_guard lock(m_impl->m_mutex);
    return m_impl->m_lastRequest;
}

nlohmann::json FakeLibraryService::lastEnvelope() const {
    std::lock_guard lock(m_impl->m_mutex);
    return m_impl->m_lastEnvelope;
}

std::vector<std::string> FakeLibraryService::calledMethods() const {
    std::lock_guard lock(m_impl->m_mutex);
    return m_impl->m_calledMethods;
}

// Built once on first use and shared by every service as its default capability list.
const std::vector<std::string>& FakeLibraryService::coreCapabilities() {
    static const std::vector<std::string> capabilities = {
        "search.search_videos",
        "db.get_video",
        "export.export_fcpxml",
        "media.get_playback_plan",
    };
    return capabilities;
}

} // namespace lumra::testing
