#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumra::standin {

// A method failure answered as {"id":…, "ok":false, "data":{"message": text}}.
struct FakeMethodFailure {
    std::string message;
};

// The library service as the client sees it: a real HTTP server on
// 127.0.0.1 with the health path, the request envelope path, the media
// streams of playback plans and the token file in its data folder, plus
// switches that inject faults. Every setter may be called from any thread
// while requests are being served; a change applies to the requests that
// arrive after it.
class FakeLibraryService {
public:
    // When the service writes its token and begins to accept connections.
    enum class Start {
        AtOnce,       // in the constructor
        WhenStarted,  // in start(): the port is bound, and connections are refused, until then
    };

    // Whether it keeps what arrived (the counts by path, the last request,
    // the methods called, a selects store's calls) for a test to look at.
    // Kept, they grow with every request: a service that runs for long, as
    // the program does, keeps nothing but the count of requests.
    enum class Record { Requests, Nothing };

    struct Options {
        uint16_t port = 0;                    // 0: an ephemeral port
        std::filesystem::path dataDirectory;  // empty: a temporary folder, removed with the service
        Start start = Start::AtOnce;
        // How many connections it serves at a time, each on a thread of its
        // own from its first byte to its last answer; the others wait their
        // turn. A request's head and body have a few seconds to arrive whole.
        size_t answersAtOnce = 256;
        Record record = Record::Requests;
    };

    // The largest request body it reads, with room to spare over the largest
    // the panel sends (a reorder of a list of many thousand moments, a
    // search by a still). A longer one, or one that does not declare its
    // length, is answered with the service's error envelope unread.
    static constexpr size_t kMaxRequestBodyBytes = 16 * 1024 * 1024;

    // Methods: the handler gets "params" and returns "data"; it throws
    // FakeMethodFailure for an ok:false answer. It runs on a server thread,
    // outside the service's lock, so it may call the service's setters.
    using Handler = std::function<nlohmann::json(const nlohmann::json& params)>;

    // The file that GET or HEAD /v1/media/<video id>/<mode>.mp4 streams, for
    // mode "direct" or "cache"; nothing answers 404 and an exception 500. It
    // runs on a server thread, outside the service's lock. Streams honour
    // single byte ranges and need no token, as a media player sends none.
    using MediaFiles =
        std::function<std::optional<std::filesystem::path>(const std::string& videoId, const std::string& mode)>;

    // Faults replace the normal answer; they and the token concern the health
    // and envelope paths, never the media streams. Order of checks on every
    // request: the response delay, then NoAnswer, the status faults,
    // Redirect302 and Trickle (before the token check, as anything listening
    // on the port might answer), then the token (401), then for the envelope
    // path a body past kMaxRequestBodyBytes or nested deeper than
    // kMaxJsonReplyDepth (the service's error envelope, its id null) and a
    // malformed envelope (400), then the remaining faults. The token is
    // looked at on the head: only an envelope with it has its body read. A
    // body anywhere else is never read either (a health request is answered
    // as ever, any other with 404), and the connection of
    // a request whose body was left unread closes after its answer. WrongId,
    // the OkFalse faults and HugeErrorText concern only the envelope path,
    // NulInDataFolder and RelativeDataFolder only the health path; ArrayReply
    // wraps the health object in an array too, and DeepReply and SlowSender
    // change both answers.
    enum class Fault {
        None,
        NoAnswer,     // accept and read the request, never answer until the service stops
        Status401,
        Status403,
        Status404,
        Status500,
        Status204,
        Redirect302,  // Location: http://example.invalid/
        WrongId,      // a correct ok:true answer whose id differs from the request's
        ArrayReply,   // the normal answer inside a JSON array
        NotJson,      // status 200 with a body that is not JSON
        OkFalseWithMessage,  // data {"message": faultMessage}
        OkFalseWithoutData,  // no "data" key at all
        OkFalseNoMessage,    // data {}
        DeepReply,        // a correct answer that also holds arrays nested 100,000 deep
        NulInDataFolder,  // health's appDataDir is the data folder, a NUL, then more
        // health's appDataDir is the data folder as a path relative to the
        // working folder of this process (which, in a test, is the client's)
        RelativeDataFolder,
        SlowSender,       // the normal answer, one byte every half second
        // status 200 announcing 8 MiB of body, then one space every half
        // second, whatever the request
        Trickle,
        // ok:false with a message of 5,000,000 bytes that begins with a
        // sentence and holds line feeds, a NUL, terminal escapes and
        // right-to-left overrides
        HugeErrorText,
    };
    static constexpr size_t kHugeErrorTextBytes = 5'000'000;
    static constexpr size_t kTrickleBytes = 8 * 1024 * 1024;

    // Many large replies at once: method calls wait until `calls` of them
    // wait, then all of a round are answered together, each with "data" an
    // array of `[0]` arrays of at most `bytes` bytes, the costliest shape to
    // read. Calls beyond a whole round wait for the next one (or for the
    // service to stop). Faults, the token and a malformed envelope come first.
    struct LargeReplies {
        size_t calls = 64;
        size_t bytes = 2 * 1024 * 1024;
    };
    enum class FaultPath { Both, Health, Rpc };

    struct ReceivedRequest {
        std::string method;  // "GET", "POST"
        std::string path;
        std::optional<std::string> authorization;
        std::optional<std::string> contentType;
        std::string body;
    };

    FakeLibraryService();
    // Throws std::runtime_error when the port cannot be bound.
    explicit FakeLibraryService(Options options);
    // Stops at once: waiting answers and idle connections are cut, not served.
    ~FakeLibraryService();

    FakeLibraryService(const FakeLibraryService&) = delete;
    FakeLibraryService& operator=(const FakeLibraryService&) = delete;

    // Writes the token file, then accepts connections; nothing after the
    // first time.
    void start();

    uint16_t port() const;
    const std::filesystem::path& dataDirectory() const;
    // daemon/lumra-daemon-0x<port in lower-case hex>.auth under the data folder.
    std::filesystem::path tokenFile() const;

    std::string token() const;
    // Rewrites the token file (token and a line feed) and what the server accepts.
    void setToken(std::string token);
    // Writes arbitrary bytes as the token file; the server keeps its token.
    void writeTokenFileRaw(const std::string& bytes);

    void setMethod(const std::string& name, Handler handler);
    // Without it every stream answers 404.
    void setMediaFiles(MediaFiles files);
    // A call of an unknown method gets ok:false with "Unknown method <name>".
    void removeMethod(const std::string& name);

    // Health fields. Defaults: ready, no bootstrapPhase, protocolVersion "4",
    // appDataDir the data folder, the four core capabilities.
    void setHealthReady(bool ready);
    void setBootstrapPhase(std::optional<std::string> phase);
    void setProtocolVersion(nlohmann::json version);
    void setAppDataDir(std::optional<std::string> path);  // nullopt: key absent
    void setCapabilities(std::vector<std::string> capabilities);
    // Replaces the whole health body by these bytes; nullopt goes back to the fields.
    void setHealthBody(std::optional<std::string> rawBody);

    void setFault(Fault fault, FaultPath where = FaultPath::Both);
    void setFaultMessage(std::string message);
    // Waits this long before answering; the destructor cuts the wait short.
    void setResponseDelay(std::chrono::milliseconds delay);
    // A status-200 answer is padded with spaces (or cut) to exactly this many bytes.
    void setOversizeBody(std::optional<size_t> bytes);
    // nullopt: every call is answered on its own again.
    void setLargeReplies(std::optional<LargeReplies> replies);
    // The "data" of each large reply: `[[0],[0],…]`.
    static std::string largeReplyData(size_t bytes);

    Record record() const;
    // What arrived, faulted and refused requests included. With
    // Record::Nothing only the count of all requests is kept: the rest is
    // nothing, none and empty.
    size_t requestCount() const;
    size_t requestCount(const std::string& path) const;
    // The bytes of SlowSender and Trickle answers written so far, each
    // counted once it is on its way: a reader may take it from then on.
    size_t slowBytesSent() const;
    // Waits until at least count requests have arrived; false on time-out.
    bool waitForRequestCount(size_t count, std::chrono::milliseconds timeout) const;
    std::optional<std::string> lastAuthorization() const;  // nullopt when the header was absent
    std::optional<ReceivedRequest> lastRequest() const;
    // The last request body on the envelope path that carried the token and
    // parsed as JSON; null before.
    nlohmann::json lastEnvelope() const;
    // Methods of well-formed envelopes that carried the right token, in order
    // of arrival, whatever fault answered them.
    std::vector<std::string> calledMethods() const;

    static const std::vector<std::string>& coreCapabilities();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace lumra::standin
