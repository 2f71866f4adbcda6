#include "FakeLibraryService.h"

#include "ByteRangeAnswer.h"
#include "LoopbackHttpServer.h"

#include "service/JsonReply.h"
#include "service/LumraDecodingError.h"

#include <httplib.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace lumra::standin {

namespace {

const char* const kHealthPath = "/v1/health";
// Every RPC call travels as one envelope POSTed here; answerFromTheHead compares a request's path
// against this text exactly.
const char* const kRpcPath = "/v1/rpc-json";
// /v1/media/<video id>/<mode>.mp4; the id as httplib decodes it, which may
// hold a "/" that the URL escaped.
const char* const kMediaPath = R"(/v1/media/(.+)/(direct|cache)\.mp4)";

// 64 hex digits, each drawn straight from std::random_device through a 0..15 distribution; a
// client must send it back as "Bearer <token>".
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

// Uses TMPDIR when it is set and non-empty, else /tmp. mkdtemp replaces the XXXXXX in the
// pattern's own buffer, so the pattern is the created path afterwards; a failure throws with
// errno.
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
    // The ".tmp" file sits next to the target so that the rename stays within one directory; a
    // failed write throws before the rename and leaves any earlier token file as it was.
    std::filesystem::create_directories(path.parent_path());
    const std::filesystem::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            throw std::runtime_error("cannot write " + temporary.string());
        }
    }
    std::filesystem::rename(temporary, path);
}

std::optional<std::string> headerValue(const httplib::Request& request, const char* name) {
    if (!request.has_header(name)) {
        return std::nullopt;
    }
    return request.get_header_value(name);
}

// 100,000 opening brackets followed by as many closing ones: a 200,000-byte valid JSON value.
constexpr size_t kDeepNesting = 100'000;
constexpr std::chrono::milliseconds kSlowByteInterval{500};

std::string deeplyNested() {
    return std::string(kDeepNesting, '[') + std::string(kDeepNesting, ']');
}

// `body` with the deep arrays as the value of an added first key.
std::string withDeepValue(const std::string& body) {
    // Drops the first character of `body`, which must be the '{' of a non-empty object: {"a":1}
    // becomes {"nested":[[…]],"a":1}.
    return "{\"nested\":" + deeplyNested() + "," + body.substr(1);
}

// A sentence, then what a hostile service could hide in its text, then more
// of it up to exactly kHugeErrorTextBytes.
const std::string& hugeErrorText() {
    // Built on first use and then shared by every HugeErrorText answer.
    static const std::string text = [] {
        std::string built = "The library could not finish the export.";
        built += '\n';
        built += '\0';
        built += "\x1b[2J\x1b]0;title\x07";
        const std::string detail = "more detail \u202Etxt.exe\u202C\x1b[0m\r\n";
        // Appends whole copies of `detail` while each still fits, then resize pads the rest with
        // 'x' (or cuts it) to exactly the limit.
        while (built.size() + detail.size() <= FakeLibraryService::kHugeErrorTextBytes) {
            built += detail;
        }
        built.resize(FakeLibraryService::kHugeErrorTextBytes, 'x');
        return built;
    }();
    return text;
}

const char* const kTooDeepRequest = "The request is nested too deeply.";
const char* const kTooLargeRequest = "The request is too large.";

// A request body on the envelope path, read as the service's replies are.
struct RequestBody {
    // Unread: not an authorised RPC call. TooLarge: the body was never read. NotJson and TooDeep
    // both come from a parse that failed.
    enum class State { Unread, Parsed, TooDeep, TooLarge, NotJson };
    State state = State::Unread;
    nlohmann::json value;
};

// parseJsonReply applies the same limits as the client's reply parsing; when it throws, accept()
// tells valid-but-too-deep text apart from text that is not JSON at all.
RequestBody readRequestBody(const std::string& body) {
    try {
        return {RequestBody::State::Parsed, parseJsonReply(body)};
    } catch (const LumraDecodingError&) {
        // Which of the two: accepting walks the text without building a
        // value, so depth costs it nothing.
        return {nlohmann::json::accept(body) ? RequestBody::State::TooDeep : RequestBody::State::NotJson, {}};
    }
}

// The length a request's head declares for its body: 0 for none, nothing
// for a body of no declared length (chunked) or a length that is no number.
std::optional<uint64_t> declaredBodyLength(const httplib::Request& head) {
    // A Transfer-Encoding header wins even when Content-Length is present too, so that body counts
    // as having no declared length.
    if (head.has_header("Transfer-Encoding")) {
        return std::nullopt;
    }
    if (!head.has_header("Content-Length")) {
        return 0;
    }
    const std::string text = head.get_header_value("Content-Length");
    uint64_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    // Rejects an empty value, trailing characters ("12abc") and values beyond uint64_t (from_chars
    // reports result_out_of_range); "42" gives 42.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return length;
}

bool isWellFormedEnvelope(const nlohmann::json& envelope) {
    // Exactly four keys, so an extra key fails. The id must be a non-negative integer: -1 or 1.5
    // fails. kind must be "request" and params an object.
    return envelope.is_object() && envelope.size() == 4 && envelope.contains("kind") &&
           envelope["kind"] == "request" && envelope.contains("id") && envelope["id"].is_number_unsigned() &&
           envelope.contains("method") && envelope["method"].is_string() && envelope.contains("params") &&
           envelope["params"].is_object();
}

} // namespace

// The service's state and request handling; FakeLibraryService forwards to it and reads its
// members directly under m_mutex.
class FakeLibraryService::Impl {
public:
    explicit Impl(Options options);
    ~Impl();

    void start();
    void stop();
    void writeToken(const std::string& bytes) { writeFileAtomically(tokenFile(), bytes); }
    std::filesystem::path tokenFile() const;

    enum class Endpoint { Health, Rpc, Other };
    // Whether the body was read, or left unread as too large.
    enum class Body { Read, TooLarge };
    // `read` is TooLarge only when answerFromTheHead decided not to read the body.
    void serve(const httplib::Request& request, httplib::Response& response, Endpoint endpoint,
               Body read = Body::Read);
    // Answers a request that carries a body the service does not read, from
    // its head alone; false when the body is to be read.
    bool answerFromTheHead(const httplib::Request& head, httplib::Response& answer);
    bool isAuthorised(const httplib::Request& request) const;
    void serveMedia(const httplib::Request& request, httplib::Response& response);
    // Sends `body` one byte at a time until it is sent or the service stops.
    void sendSlowly(std::string body, const std::string& contentType, httplib::Response& response);
    void trickle(httplib::Response& response);
    bool waitForTheNextSlowByte();
    // Writes one byte of a slow answer once its time has come, and counts it
    // once written.
    bool sendSlowByte(httplib::DataSink& sink, const char* byte);

    // Guards every member below except m_record, m_dataDirectory and m_server, and is taken by the
    // public setters.
    mutable std::mutex m_mutex;
    // Signalled by stop(); delays, NoAnswer and slow bytes wait on it with m_stopping as the
    // predicate.
    std::condition_variable m_stopped;
    // Lets waitForRequestCount wake whenever serve or serveMedia counts a request.
    mutable std::condition_variable m_requestArrived;
    bool m_stopping = false;
    bool m_started = false;

    std::filesystem::path m_dataDirectory;
    bool m_ownsDataDirectory = false;
    uint16_t m_port = 0;
    std::string m_token;
    std::map<std::string, Handler> m_methods;

    // What healthBody reports, unless m_healthBody replaces the whole text.
    bool m_ready = true;
    std::optional<std::string> m_bootstrapPhase;
    nlohmann::json m_protocolVersion = "4";
    std::optional<std::string> m_appDataDir;
    std::vector<std::string> m_capabilities = coreCapabilities();
    std::optional<std::string> m_healthBody;

    Fault m_fault = Fault::None;
    FaultPath m_faultPath = FaultPath::Both;
    std::string m_faultMessage;
    std::chrono::milliseconds m_delay{0};
    // When set, a successful answer's body is padded with spaces, or cut, to exactly this many
    // bytes.
    std::optional<size_t> m_oversize;
    // Large-reply rounds: m_largeWaiting counts the callers held in the current round, and
    // m_largeRound changes whenever one is released.
    std::optional<LargeReplies> m_largeReplies;
    std::shared_ptr<const std::string> m_largeData;
    std::condition_variable m_largeRoundEnded;
    size_t m_largeWaiting = 0;
    uint64_t m_largeRound = 0;

    // Fixed at construction, so it is read without the lock.
    const Record m_record;
    size_t m_requestCount = 0;
    size_t m_slowBytesSent = 0;
    std::map<std::string, size_t> m_requestCountByPath;
    std::optional<ReceivedRequest> m_lastRequest;
    nlohmann::json m_lastEnvelope;
    std::vector<std::string> m_calledMethods;

    MediaFiles m_mediaFiles;

    // Declared last, so it is destroyed before the state its handlers reach through `this`.
    LoopbackHttpServer m_server;

private:
    std::string healthBody() const;
    void answerEnvelope(const nlohmann::json& envelope, Fault fault, const std::string& faultMessage,
                        httplib::Response& response);
};

FakeLibraryService::Impl::Impl(Options options)
    : m_port(options.port), m_token(randomToken()), m_record(options.record), m_server(100, options.answersAtOnce) {
    if (options.dataDirectory.empty()) {
        m_dataDirectory = makeTemporaryDirectory();
        m_ownsDataDirectory = true;
    } else {
        m_dataDirectory = std::move(options.dataDirectory);
        std::filesystem::create_directories(m_dataDirectory);
    }
    // The health answer names the data folder by default, so that a client can find the token file
    // under it.
    m_appDataDir = m_dataDirectory.string();

    try {
        // Runs on a request's head before its body is received; answerFromTheHead returns true to
        // answer without reading the body.
        m_server.setHeadCheck([this](const httplib::Request& head, httplib::Response& answer) {
            return answerFromTheHead(head, answer);
        });
        m_server.Get(kHealthPath, [this](const httplib::Request& request, httplib::Response& response) {
            serve(request, response, Endpoint::Health);
        });
        m_server.Post(kRpcPath, [this](const httplib::Request& request, httplib::Response& response) {
            serve(request, response, Endpoint::Rpc);
        });
        // GET and HEAD (which httplib routes as GET).
        m_server.Get(kMediaPath, [this](const httplib::Request& request, httplib::Response& response) {
            serveMedia(request, response);
        });
        // Any other path or method: counted, then 404.
        const auto other = [this](const httplib::Request& request, httplib::Response& response) {
            serve(request, response, Endpoint::Other);
        };
        // The catch-all routes come after the specific ones because httplib tries handlers in
        // registration order; registered first, ".*" would also take the health and media paths.
        m_server.Get(".*", other);
        m_server.Post(".*", other);
        m_server.Put(".*", other);
        m_server.Patch(".*", other);
        m_server.Delete(".*", other);
        m_server.Options(".*", other);

        // From here on the port actually bound is the one port() reports and the token file name
        // uses.
        m_port = m_server.bind(m_port);
        if (options.start == Start::AtOnce) {
            start();
        }
    } catch (...) {
        m_server.stopListening();
        if (m_ownsDataDirectory) {
            std::error_code ignored;
            std::filesystem::remove_all(m_dataDirectory, ignored);
        }
        throw;
    }
}

// Calling it a second time does nothing; start() throws if another listener already answers on the
// port.
void FakeLibraryService::Impl::start() {
    std::lock_guard lock(m_mutex);
    if (m_started) {
        return;
    }
    // Until here the port is bound but refuses connections. A second service
    // that bound it meanwhile and answers there already keeps it, and its
    // token file.
    if (m_server.anotherListens()) {
        throw std::runtime_error("port " + std::to_string(m_port) + " on 127.0.0.1 is taken by another service");
    }
    // Before the port answers: a client that connects as soon as it does must
    // find this service's token, not the one that a service before it left
    // there.
    writeToken(m_token + "\n");
    m_server.start();
    m_started = true;
}

FakeLibraryService::Impl::~Impl() {
    stop();
    if (m_ownsDataDirectory) {
        std::error_code ignored;
        std::filesystem::remove_all(m_dataDirectory, ignored);
    }
}

// Safe to call more than once: the destructor calls it even after an explicit stop.
void FakeLibraryService::Impl::stop() {
    // Connections first, so that a NoAnswer or delayed request woken below
    // cannot slip an answer out.
    m_server.closeConnections();
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // Releases delays, NoAnswer waits and slow bytes, which wait on m_stopped.
    m_stopped.notify_all();
    // Releases callers held in a large-reply round, which then answer 503 on a connection already
    // closed.
    m_largeRoundEnded.notify_all();
    m_server.stopListening();
}

std::filesystem::path FakeLibraryService::Impl::tokenFile() const {
    char name[64];
    // %#x writes the port in hex with a 0x prefix: port 8080 gives "lumra-daemon-0x1f90.auth"
    // under <data>/daemon.
    std::snprintf(name, sizeof(name), "lumra-daemon-%#x.auth", static_cast<unsigned>(m_port));
    return m_dataDirectory / "daemon" / name;
}

void FakeLibraryService::Impl::trickle(httplib::Response& response) {
    // Declares kTrickleBytes as the length, and each call of the provider writes a single space,
    // so the body takes kTrickleBytes intervals of kSlowByteInterval. The offset goes unused
    // because every byte is the same.
    response.status = 200;
    response.set_content_provider(FakeLibraryService::kTrickleBytes, "application/json",
                                  [this](size_t, size_t, httplib::DataSink& sink) {
                                      return sendSlowByte(sink, " ");
                                  });
}

void FakeLibraryService::Impl::sendSlowly(std::string body, const std::string& contentType,
                                          httplib::Response& response) {
    response.status = 200;
    // Shared so that the text lives as long as httplib keeps copies of the provider.
    auto text = std::make_shared<std::string>(std::move(body));
    response.set_chunked_content_provider(contentType, [this, text](size_t offset, httplib::DataSink& sink) {
        // The offset advances by one per call, so the body is sent byte by byte until the end,
        // where the chunked stream is closed.
        if (offset >= text->size()) {
            sink.done();
            return true;
        }
        return sendSlowByte(sink, text->data() + offset);
    });
}

// False once the service stops.
bool FakeLibraryService::Impl::waitForTheNextSlowByte() {
    std::unique_lock lock(m_mutex);
    // wait_for with a predicate returns that predicate's value, so this returns true once the
    // interval passes without a stop. The lock is released while it waits.
    return !m_stopped.wait_for(lock, kSlowByteInterval, [this] { return m_stopping; });
}

bool FakeLibraryService::Impl::sendSlowByte(httplib::DataSink& sink, const char* byte) {
    // Stops the provider when the service stops or the client goes away; only bytes actually
    // written are counted.
    if (!waitForTheNextSlowByte() || !sink.write(byte, 1)) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    ++m_slowBytesSent;
    return true;
}

// Called with m_mutex held. A raw body set through setHealthBody replaces the whole answer, faults
// aside; otherwise the optional fields appear only when set.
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

bool FakeLibraryService::Impl::isAuthorised(const httplib::Request& request) const {
    // The header is read before the lock is taken. An absent header is nullopt, which never equals
    // the expected text, and the comparison is exact, so "bearer <token>" fails.
    const std::optional<std::string> authorization = headerValue(request, "Authorization");
    std::lock_guard lock(m_mutex);
    return authorization == "Bearer " + m_token;
}

// Returns false (read the body) only for a head that declares no body, or for an authorised RPC
// POST whose declared length is at most kMaxRequestBodyBytes. A chunked body yields nullopt, which
// is not 0, and on the RPC path it is answered as too large. Any other request carrying a body is
// served from its head: health when GET or HEAD on the health path, else as Other.
bool FakeLibraryService::Impl::answerFromTheHead(const httplib::Request& head, httplib::Response& answer) {
    const std::optional<uint64_t> length = declaredBodyLength(head);
    if (length == 0u) {
        return false;
    }
    if (head.method == "POST" && head.path == kRpcPath) {
        if (!isAuthorised(head)) {
            // Not authorised: serve answers without reading the body, so a caller without the
            // token never has its bytes parsed.
            serve(head, answer, Endpoint::Rpc);
            return true;
        }
        if (length && *length <= kMaxRequestBodyBytes) {
            return false;
        }
        serve(head, answer, Endpoint::Rpc, Body::TooLarge);
        return true;
    }
    const bool health = (head.method == "GET" || head.method == "HEAD") && head.path == kHealthPath;
    serve(head, answer, health ? Endpoint::Health : Endpoint::Other);
    return true;
}

void FakeLibraryService::Impl::serve(const httplib::Request& request, httplib::Response& response,
                                     Endpoint endpoint, Body read) {
    // Only an authorised RPC call has its body read; every request is still counted below,
    // whatever its answer.
    const bool authorised = isAuthorised(request);
    // Only a caller with the token has its body read, and no deeper than a
    // reply may be: a value copies itself by recursion, so a body nested
    // deep enough would exhaust a server thread's stack.
    RequestBody body;
    if (endpoint == Endpoint::Rpc && authorised) {
        body = read == Body::TooLarge ? RequestBody{RequestBody::State::TooLarge, {}} : readRequestBody(request.body);
    }
    const nlohmann::json& envelope = body.value;
    const bool parsed = body.state == RequestBody::State::Parsed;
    const bool wellFormed = parsed && isWellFormedEnvelope(envelope);

    // Held for counting and for taking a snapshot of the fault settings, then released before any
    // slow work except the waits, which release it themselves.
    std::unique_lock lock(m_mutex);
    ++m_requestCount;
    if (m_record == Record::Requests) {
        ++m_requestCountByPath[request.path];
        m_lastRequest = ReceivedRequest{request.method, request.path, headerValue(request, "Authorization"),
                                        headerValue(request, "Content-Type"), request.body};
        // A parsed body is kept as the last envelope even when its shape is wrong, so tests can
        // inspect what was sent.
        if (parsed) {
            m_lastEnvelope = envelope;
        }
        if (wellFormed && authorised) {
            m_calledMethods.push_back(envelope["method"].get<std::string>());
        }
    }
    m_requestArrived.notify_all();
    if (endpoint == Endpoint::Other) {
        response.status = 404;
        return;
    }

    const bool faultApplies = m_faultPath == FaultPath::Both ||
                              (m_faultPath == FaultPath::Health && endpoint == Endpoint::Health) ||
                              (m_faultPath == FaultPath::Rpc && endpoint == Endpoint::Rpc);
    const Fault fault = faultApplies ? m_fault : Fault::None;
    // Copied under the lock, so a setter called while this request waits or runs does not change
    // its answer.
    const std::string faultMessage = m_faultMessage;
    const std::optional<size_t> oversize = m_oversize;

    // The delay comes before every fault and the token check, and ends early when the service
    // stops.
    if (m_delay.count() > 0) {
        m_stopped.wait_for(lock, m_delay, [this] { return m_stopping; });
    }

    switch (fault) {
    case Fault::NoAnswer:
        // Holds the server thread until stop(), which has closed the connection first.
        m_stopped.wait(lock, [this] { return m_stopping; });
        // The connection is already cut; this answer reaches no one.
        response.status = 503;
        return;
    // Status faults answer before the token check, so they apply to callers without the token too.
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
    case Fault::Trickle:
        // Unlocked first because sendSlowByte takes m_mutex for each byte.
        lock.unlock();
        trickle(response);
        return;
    default:
        break;
    }

    if (!authorised) {
        response.status = 401;
        return;
    }

    // Health faults change the text after healthBody builds it, outside the lock; m_dataDirectory
    // never changes after construction, so reading it unlocked is fine.
    if (endpoint == Endpoint::Health) {
        std::string body = healthBody();
        lock.unlock();
        if (fault == Fault::ArrayReply) {
            body = "[" + body + "]";
        } else if (fault == Fault::NotJson) {
            body = "<html>not JSON</html>";
        } else if (fault == Fault::DeepReply) {
            body = withDeepValue(body);
        } else if (fault == Fault::NulInDataFolder) {
            // Parses the body again to replace a single field; the rest of the answer stays as
            // built.
            nlohmann::json health = nlohmann::json::parse(body);
            health["appDataDir"] = m_dataDirectory.string() + std::string(1, '\0') + "-elsewhere";
            body = health.dump();
        } else if (fault == Fault::RelativeDataFolder) {
            nlohmann::json health = nlohmann::json::parse(body);
            std::error_code ignored;
            health["appDataDir"] =
                std::filesystem::relative(m_dataDirectory, std::filesystem::current_path(ignored), ignored).string();
            body = health.dump();
        }
        // Applied before SlowSender, so a slow answer sends the padded text.
        if (oversize) {
            body.resize(*oversize, ' ');  // spaces after JSON keep it valid
        }
        if (fault == Fault::SlowSender) {
            sendSlowly(std::move(body), "application/json", response);
            return;
        }
        response.status = 200;
        response.set_content(body, fault == Fault::NotJson ? "text/html" : "application/json");
        return;
    }

    // A 200 reply with ok:false and a null id, since the id was never read; as 400 it would look
    // like a transport failure rather than a service answer.
    if (body.state == RequestBody::State::TooDeep || body.state == RequestBody::State::TooLarge) {
        // The id lies somewhere in what was not read: none is echoed.
        const char* const message = body.state == RequestBody::State::TooDeep ? kTooDeepRequest : kTooLargeRequest;
        response.status = 200;
        response.set_content(
            nlohmann::json{{"id", nullptr}, {"ok", false}, {"data", {{"message", message}}}}.dump(),
            "application/json");
        return;
    }
    // Covers text that is not JSON, a reply that is not an object and a wrong envelope shape, as
    // well as an authorised call to another method path.
    if (!wellFormed) {
        response.status = 400;
        response.set_content("malformed request envelope", "text/plain");
        return;
    }
    // A barrier: each call waits until `calls` calls have arrived, then all of them answer at
    // once. With calls = 3, the first two wait and the third bumps the round and wakes them.
    // setLargeReplies also bumps the round, which releases callers of an older setting.
    if (m_largeReplies && fault == Fault::None) {
        const std::shared_ptr<const std::string> data = m_largeData;
        const uint64_t round = m_largeRound;
        if (++m_largeWaiting >= m_largeReplies->calls) {
            m_largeWaiting = 0;
            ++m_largeRound;
            m_largeRoundEnded.notify_all();
        } else {
            // The round captured before waiting is compared, so a wakeup without a new round keeps
            // waiting.
            m_largeRoundEnded.wait(lock, [&] { return m_stopping || m_largeRound != round; });
        }
        if (m_stopping) {
            response.status = 503;  // the connection is already cut
            return;
        }
        lock.unlock();
        response.status = 200;
        // Sent from the shared data without a copy of it: dozens of these
        // at once must not keep the machine busy.
        const std::string head =
            "{\"id\":" + std::to_string(envelope["id"].get<uint64_t>()) + ",\"ok\":true,\"data\":";
        // Length is head + data + 1 for the closing brace. The provider finds the piece that holds
        // `offset` and writes at most to that piece's end; httplib calls it again with the offset
        // advanced. With a 25-byte head, offset 30 resumes at byte 5 of the data.
        response.set_content_provider(
            head.size() + data->size() + 1, "application/json",
            [head, data](size_t offset, size_t length, httplib::DataSink& sink) {
                const std::string_view pieces[] = {head, *data, "}"};
                for (const std::string_view piece : pieces) {
                    if (offset < piece.size()) {
                        return sink.write(piece.data() + offset, std::min(length, piece.size() - offset));
                    }
                    offset -= piece.size();
                }
                return false;
            });
        return;
    }
    // Released before dispatch: answerEnvelope takes m_mutex to find the handler, and handlers may
    // call the public setters, which take it too.
    lock.unlock();
    answerEnvelope(envelope, fault, faultMessage, response);
    // Padding comes first, so DeepReply wraps the padded text and SlowSender sends it.
    if (oversize && response.status == 200) {
        response.body.resize(*oversize, ' ');
    }
    if (fault == Fault::DeepReply && response.status == 200) {
        response.body = withDeepValue(response.body);
    } else if (fault == Fault::SlowSender && response.status == 200) {
        // The body is moved out so that httplib sends only what the chunked provider writes.
        std::string body = std::move(response.body);
        response.body.clear();
        sendSlowly(std::move(body), "application/json", response);
    }
}

// Media is counted and recorded like other requests, but no token is checked and no fault applies.
void FakeLibraryService::Impl::serveMedia(const httplib::Request& request, httplib::Response& response) {
    MediaFiles files;
    {
        std::lock_guard lock(m_mutex);
        ++m_requestCount;
        if (m_record == Record::Requests) {
            ++m_requestCountByPath[request.path];
            m_lastRequest = ReceivedRequest{request.method, request.path, headerValue(request, "Authorization"),
                                            headerValue(request, "Content-Type"), request.body};
        }
        m_requestArrived.notify_all();
        // The callback is copied under the lock and then called without it, since resolving a file
        // may take long, for example while a rendition is made.
        files = m_mediaFiles;
    }
    std::optional<std::filesystem::path> file;
    if (files) {
        try {
            // matches[1] is the video id and matches[2] either "direct" or "cache". A callback
            // that throws gives 500 with its message; nullopt gives 404.
            file = files(request.matches[1].str(), request.matches[2].str());
        } catch (const std::exception& error) {
            response.status = 500;
            response.set_content(error.what(), "text/plain");
            return;
        }
    }
    if (!file) {
        response.status = 404;
        return;
    }
    ByteRangeAnswer::answer(request, response, *file, ByteRangeAnswer::contentTypeOf(*file));
}

// Faults that replace the reply are chosen before any handler runs. Every other fault, None
// included, dispatches to the method's handler and may then change the id or the reply's shape.
void FakeLibraryService::Impl::answerEnvelope(const nlohmann::json& envelope, Fault fault,
                                              const std::string& faultMessage, httplib::Response& response) {
    const uint64_t id = envelope["id"].get<uint64_t>();
    nlohmann::json reply = {{"id", id}, {"ok", false}};
    switch (fault) {
    case Fault::NotJson:
        response.status = 200;
        response.set_content("<html>not JSON</html>", "text/html");
        return;
    case Fault::OkFalseWithMessage:
        reply["data"] = {{"message", faultMessage}};
        break;
    case Fault::OkFalseWithoutData:
        break;
    case Fault::OkFalseNoMessage:
        reply["data"] = nlohmann::json::object();
        break;
    case Fault::HugeErrorText:
        reply["data"] = {{"message", hugeErrorText()}};
        break;
    default: {
        const std::string method = envelope["method"].get<std::string>();
        Handler handler;
        {
            std::lock_guard lock(m_mutex);
            const auto found = m_methods.find(method);
            if (found != m_methods.end()) {
                // Copied under the lock, so removeMethod during the call cannot destroy the
                // handler while it runs.
                handler = found->second;
            }
        }
        // An unknown method is a service answer (ok:false with a message), not an HTTP error.
        if (!handler) {
            reply["data"] = {{"message", "Unknown method " + method}};
            break;
        }
        try {
            reply["data"] = handler(envelope["params"]);
            reply["ok"] = true;
        } catch (const FakeMethodFailure& failure) {
            // FakeMethodFailure is how a handler answers ok:false with its message.
            reply["data"] = {{"message", failure.message}};
        } catch (const std::exception& error) {
            // A broken handler is a broken test: make it loud.
            response.status = 500;
            response.set_content(std::string("handler of ") + method + " threw: " + error.what(), "text/plain");
            return;
        }
        if (fault == Fault::WrongId) {
            // Shifts the id by one, downwards at the maximum, so it can never wrap round to the
            // real id.
            reply["id"] = id == std::numeric_limits<uint64_t>::max() ? id - 1 : id + 1;
        }
        if (fault == Fault::ArrayReply) {
            // Wraps the finished reply, so the object inside still holds the correct id.
            reply = nlohmann::json::array({reply});
        }
        break;
    }
    }
    response.status = 200;
    response.set_content(reply.dump(), "application/json");
}

FakeLibraryService::FakeLibraryService() : FakeLibraryService(Options{}) {}

FakeLibraryService::FakeLibraryService(Options options) : m_impl(std::make_unique<Impl>(std::move(options))) {}

FakeLibraryService::~FakeLibraryService() = default;

void FakeLibraryService::start() {
    m_impl->start();
}

uint16_t FakeLibraryService::port() const {
    // Read without the lock: m_port is written only during construction.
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

void FakeLibraryService::setToken(std::string token) {
    std::lock_guard lock(m_impl->m_mutex);
    // Also rewrites the token file under the lock, so the file and the token checked by
    // isAuthorised change together.
    m_impl->m_token = std::move(token);
    m_impl->writeToken(m_impl->m_token + "\n");
}

// Writes the bytes as they are and leaves the token in memory unchanged, so the file and the token
// can differ.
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

void FakeLibraryService::setMediaFiles(MediaFiles files) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_mediaFiles = std::move(files);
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

void FakeLibraryService::setLargeReplies(std::optional<LargeReplies> replies) {
    // The data is built before the lock is taken; a large size would otherwise block every request
    // for as long as building takes.
    std::shared_ptr<const std::string> data;
    if (replies) {
        data = std::make_shared<const std::string>(largeReplyData(replies->bytes));
    }
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_largeReplies = replies;
    m_impl->m_largeData = std::move(data);
    // A new setting starts an empty round, and the bumped round releases callers held under the
    // old one.
    m_impl->m_largeWaiting = 0;
    ++m_impl->m_largeRound;
    m_impl->m_largeRoundEnded.notify_all();
}

std::string FakeLibraryService::largeReplyData(size_t bytes) {
    // "[" and "]" around n "[0]" and n - 1 commas: 4n + 1 bytes.
    const size_t arrays = bytes >= 5 ? (bytes - 1) / 4 : 0;
    std::string data;
    data.reserve(4 * arrays + 2);
    data += '[';
    for (size_t i = 0; i < arrays; ++i) {
        data += i == 0 ? "[0]" : ",[0]";
    }
    data += ']';
    return data;
}

FakeLibraryService::Record FakeLibraryService::record() const {
    return m_impl->m_record;
}

size_t FakeLibraryService::requestCount() const {
    std::lock_guard lock(m_impl->m_mutex);
    return m_impl->m_requestCount;
}

size_t FakeLibraryService::slowBytesSent() const {
    std::lock_guard lock(m_impl->m_mutex);
    return m_impl->m_slowBytesSent;
}

size_t FakeLibraryService::requestCount(const std::string& path) const {
    std::lock_guard lock(m_impl->m_mutex);
    const auto found = m_impl->m_requestCountByPath.find(path);
    return found == m_impl->m_requestCountByPath.end() ? 0 : found->second;
}

bool FakeLibraryService::waitForRequestCount(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->m_mutex);
    // Returns false when the timeout passes before `count` requests have been counted; media
    // requests count too.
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

// The default capabilities in the health answer, unless setCapabilities replaces them.
const std::vector<std::string>& FakeLibraryService::coreCapabilities() {
    static const std::vector<std::string> capabilities = {
        "search.search_videos",
        "db.get_video",
        "export.export_fcpxml",
        "media.get_playback_plan",
    };
    return capabilities;
}

} // namespace lumra::standin
