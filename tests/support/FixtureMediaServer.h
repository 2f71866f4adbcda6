#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace lumra::testing {

// Serves media files over plain HTTP on 127.0.0.1, as the library service
// streams originals and renditions: GET and HEAD with single byte ranges
// (206 and Content-Range), one request per connection. A path can be made to
// stall: its requests are read and left unanswered.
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
    // While stalled, requests for `path` are read and not answered until the
    // stall ends (then they are answered) or the server stops.
    void setStalled(const std::string& path, bool stalled);

    // Requests that arrived for `path`, stalled and unknown paths included.
    size_t requestCount(const std::string& path) const;
    // Of those, the ones with a Range header.
    size_t rangeRequestCount(const std::string& path) const;
    // Requests for `path` that are waiting in a stall now.
    size_t stalledRequestCount(const std::string& path) const;
    // Waits until at least `count` requests for `path` have arrived.
    bool waitForRequestCount(const std::string& path, size_t count, std::chrono::milliseconds timeout) const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace lumra::testing
