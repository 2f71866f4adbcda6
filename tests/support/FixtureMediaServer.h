#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumra::testing {

// Serves media files over plain HTTP on 127.0.0.1, as the library service
// streams originals and renditions: GET and HEAD with single byte ranges
// (206 and Content-Range), one request per connection. What the world does
// to such a service can be done to it: a path can be made to stall (its
// requests are read and left unanswered), the server can stop and start
// again on its port, answer one request with an error, or answer slowly.
class FixtureMediaServer {
public:
    // Binds an ephemeral port; throws std::runtime_error when it cannot.
    FixtureMediaServer();
    // Stops at once; stalled requests are answered 503 and closed.
    ~FixtureMediaServer();
    FixtureMediaServer(const FixtureMediaServer&) = delete;
    FixtureMediaServer& operator=(const FixtureMediaServer&) = delete;

    uint16_t port() const;
    // "http://127.0.0.1:<port><path>"; `path` begins with "/".
    std::string url(const std::string& path) const;

    // Serves the bytes of `file`, read now, at `path` and returns its URL.
    // Throws std::runtime_error when the file cannot be read.
    std::string serve(const std::string& path, const std::filesystem::path& file);
    // Serves `file` at `path` as the library service streams an original:
    // read from the disk at each request, with an entity tag and a date that
    // tell the file apart once it is written again or replaced; 404 while it
    // is missing. Returns its URL.
    std::string serveFile(const std::string& path, const std::filesystem::path& file);
    // Which requests a stall or a failure is for.
    enum class Requests {
        Every,
        // Those for the first byte alone, as a reader of the source's
        // identity asks; a media player's are answered as ever.
        FirstByteOnly,
        // The others: a media player's reads.
        PlayerOnly,
        // Those of FFmpeg's own reader, as the player's frame generator
        // reads for its stills (also among PlayerOnly); the backend's are
        // answered as ever.
        FrameGeneratorOnly,
        // A media player's reads other than its frame generator's.
        BackendOnly,
        // Of those, the ones for bytes from past the start on, as a player
        // asks once it seeks in a file it has read from the start.
        SeeksOnly,
        // Of those, the backend's, not its frame generator's.
        BackendSeeksOnly,
    };
    // While stalled, requests for `path` are read and not answered until the
    // stall ends (then they are answered) or the server stops. Each kind's
    // stall is its own: a frame generator's request waits while the stall
    // of PlayerOnly or of FrameGeneratorOnly holds it.
    void setStalled(const std::string& path, bool stalled, Requests which = Requests::Every);
    // Stalls only the frame generator's requests that start reading within
    // [first, last): the reads for the frames of one stretch of the file,
    // while its other reads are answered. Ends with the stall of
    // FrameGeneratorOnly.
    void stallFrameGeneratorReadsStartingIn(const std::string& path, uint64_t first, uint64_t last);

    // Stops listening, as a service that restarts: open connections are cut,
    // answers on their way answered 503, and connections refused until
    // start(). Nothing when stopped.
    void stop();
    // Listens again on the same port. Nothing unless stopped; throws
    // std::runtime_error when the port cannot be bound.
    void start();
    bool isStopped() const;
    // The next `count` requests for `path` of the kind are answered with
    // `status` and no body.
    void failNext(const std::string& path, int status, size_t count = 1, Requests which = Requests::Every);
    // From now on the bytes of `path` from `offset` on cannot be had, as
    // over a bad sector or a broken upload: an answer that reaches them is
    // cut there (its connection closes), and a request that starts reading
    // at or past them is answered 503. Nothing makes them readable again.
    void breakAt(const std::string& path, std::optional<uint64_t> offset);
    // Every answer from now on waits this long first (a stop cuts the wait).
    void setAnswerDelay(std::chrono::milliseconds delay);

    // Requests that arrived for `path`, stalled and unknown paths included.
    size_t requestCount(const std::string& path) const;
    // Of those, the ones with a Range header.
    size_t rangeRequestCount(const std::string& path) const;
    // Of those, the ones for the first byte alone, as a reader of the
    // source's identity asks.
    size_t firstByteRequestCount(const std::string& path) const;
    // Of those, the ones of FFmpeg's own reader (FrameGeneratorOnly).
    size_t frameGeneratorRequestCount(const std::string& path) const;
    // Where each of those asked to start reading, in the order they came (0
    // for one without a range).
    std::vector<uint64_t> frameGeneratorReadStarts(const std::string& path) const;
    // Of those, the ones answered with what the file held as the answer was
    // made (its size and validators: 200, 206 or 416), counted once the
    // answer is made and before it is sent: a reader that asks again once
    // it has had an answer asks after that count has risen. Not those shed,
    // failed, cut by a stop or answered 404.
    size_t answeredFirstByteCount(const std::string& path) const;
    // Of those, the ones answered with an error by failNext.
    size_t failedRequestCount(const std::string& path) const;
    // Requests for `path` that met its break: answers cut at it, and those
    // answered 503 for starting past it.
    size_t brokenRequestCount(const std::string& path) const;
    // Requests for `path` of the kind that are waiting in a stall now.
    size_t stalledRequestCount(const std::string& path, Requests which = Requests::Every) const;
    // Waits until at least `count` requests for `path` have arrived.
    bool waitForRequestCount(const std::string& path, size_t count, std::chrono::milliseconds timeout) const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace lumra::testing
