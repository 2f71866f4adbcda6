#include "FixtureMediaServer.h"

#include "ByteRangeAnswer.h"
#include "LoopbackHttpServer.h"

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace lumra::testing {

namespace {

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t countFor(const std::map<std::string, size_t>& counts, const std::string& path) {
    const auto found = counts.find(path);
    return found == counts.end() ? 0 : found->second;
}

// Whether a stall or a failure for `which` requests takes a request for the
// first byte alone, or another, of the frame generator or not.
bool isFor(FixtureMediaServer::Requests which, bool firstByte, bool generator) {
    switch (which) {
    case FixtureMediaServer::Requests::Every:
        return true;
    case FixtureMediaServer::Requests::FirstByteOnly:
        return firstByte;
    case FixtureMediaServer::Requests::PlayerOnly:
        return !firstByte;
    case FixtureMediaServer::Requests::FrameGeneratorOnly:
        return generator;
    case FixtureMediaServer::Requests::BackendOnly:
        return !firstByte && !generator;
    }
    return true;
}

// FFmpeg's own HTTP reader names itself so in its User-Agent; the media
// backend's and the identity reader's name themselves otherwise or not at all.
// Where a request asks to start reading: the first byte of its range, 0
// without one.
uint64_t readStart(const httplib::Request& request) {
    const std::string range = request.get_header_value("Range");
    const std::string unit = "bytes=";
    if (range.rfind(unit, 0) != 0) {
        return 0;
    }
    uint64_t start = 0;
    for (size_t i = unit.size(); i < range.size() && range[i] >= '0' && range[i] <= '9'; ++i) {
        start = start * 10 + static_cast<uint64_t>(range[i] - '0');
    }
    return start;
}

bool stalledIn(const std::map<std::string, std::pair<uint64_t, uint64_t>>& stretches, const std::string& path,
               uint64_t start) {
    const auto stretch = stretches.find(path);
    return stretch != stretches.end() && start >= stretch->second.first && start < stretch->second.second;
}

bool isFrameGenerators(const httplib::Request& request) {
    return request.get_header_value("User-Agent").rfind("Lavf/", 0) == 0;
}

} // namespace

class FixtureMediaServer::Impl {
public:
    Impl() { m_port = listen(0); }

    ~Impl() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_server->stopListening();
    }

    // One request per connection: no idle keep-alive connection can hold the
    // server's stop.
    uint16_t listen(uint16_t port) {
        auto server = std::make_unique<standin::LoopbackHttpServer>(1);
        server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            answer(request, response);
        });
        const uint16_t bound = server->bind(port);
        server->start();
        m_server = std::move(server);
        return bound;
    }

    // Whether the answer under way is cut short by a stop since it arrived.
    bool downSince(uint64_t epoch) const { return m_stopping || m_down || m_epoch != epoch; }

    void answer(const httplib::Request& request, httplib::Response& response) {
        std::unique_lock lock(m_mutex);
        const uint64_t epoch = m_epoch;
        ++m_requests[request.path];
        const bool firstByte = request.has_header("Range") && request.get_header_value("Range") == "bytes=0-0";
        if (request.has_header("Range")) {
            ++m_rangeRequests[request.path];
        }
        if (firstByte) {
            ++m_firstByteRequests[request.path];
        }
        const bool generator = isFrameGenerators(request);
        const uint64_t start = readStart(request);
        if (generator) {
            ++m_generatorRequests[request.path];
            m_generatorStarts[request.path].push_back(start);
        }
        m_changed.notify_all();
        const auto stalled = [&] {
            return m_stalled.count(request.path) != 0 ||
                   (firstByte ? m_firstByteStalled : m_playerStalled).count(request.path) != 0 ||
                   (!firstByte && !generator && m_backendStalled.count(request.path) != 0) ||
                   (generator && m_generatorStalled.count(request.path) != 0) ||
                   (generator && stalledIn(m_generatorStalledIn, request.path, start));
        };
        if (stalled()) {
            ++m_waiting[request.path];
            m_changed.wait(lock, [&] { return downSince(epoch) || !stalled(); });
            --m_waiting[request.path];
        }
        if (m_delay.count() > 0) {
            m_changed.wait_for(lock, m_delay, [&] { return downSince(epoch); });
        }
        if (downSince(epoch)) {
            response.status = 503;
            return;
        }
        if (const auto failing = m_failing.find(request.path);
            failing != m_failing.end() && isFor(failing->second.which, firstByte, generator)) {
            response.status = failing->second.status;
            ++m_failed[request.path];
            if (--failing->second.count == 0) {
                m_failing.erase(failing);
            }
            return;
        }
        if (const auto onDisk = m_diskFiles.find(request.path); onDisk != m_diskFiles.end()) {
            const std::filesystem::path file = onDisk->second;
            lock.unlock();
            standin::ByteRangeAnswer::answer(request, response, file, standin::ByteRangeAnswer::contentTypeOf(file));
            answered(request.path, firstByte, response.status);
            return;
        }
        const auto found = m_files.find(request.path);
        if (found == m_files.end()) {
            response.status = 404;
            return;
        }
        const std::shared_ptr<const std::string> bytes = found->second;
        lock.unlock();
        standin::ByteRangeAnswer::answer(request, response, bytes,
                                         standin::ByteRangeAnswer::contentTypeOf(request.path));
        answered(request.path, firstByte, response.status);
    }

    // Counts a read of the first byte that was answered with the bytes' facts.
    void answered(const std::string& path, bool firstByte, int status) {
        if (firstByte && (status == 200 || status == 206 || status == 416)) {
            std::lock_guard lock(m_mutex);
            ++m_answeredFirstByte[path];
        }
    }

    // Touched by the test's thread only.
    std::unique_ptr<standin::LoopbackHttpServer> m_server;
    uint16_t m_port = 0;
    bool m_stopped = false;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    // Stopped now; m_epoch counts the stops.
    bool m_down = false;
    uint64_t m_epoch = 0;
    std::chrono::milliseconds m_delay{0};
    std::map<std::string, std::shared_ptr<const std::string>> m_files;
    std::map<std::string, std::filesystem::path> m_diskFiles;
    std::set<std::string> m_stalled;
    std::set<std::string> m_firstByteStalled;
    std::set<std::string> m_playerStalled;
    std::set<std::string> m_generatorStalled;
    std::set<std::string> m_backendStalled;
    std::map<std::string, std::pair<uint64_t, uint64_t>> m_generatorStalledIn;
    struct Failing {
        int status = 0;
        size_t count = 0;
        Requests which = Requests::Every;
    };
    std::map<std::string, Failing> m_failing;
    std::map<std::string, size_t> m_requests;
    std::map<std::string, size_t> m_rangeRequests;
    std::map<std::string, size_t> m_firstByteRequests;
    std::map<std::string, size_t> m_generatorRequests;
    std::map<std::string, std::vector<uint64_t>> m_generatorStarts;
    std::map<std::string, size_t> m_answeredFirstByte;
    std::map<std::string, size_t> m_failed;
    std::map<std::string, size_t> m_waiting;
};

FixtureMediaServer::FixtureMediaServer() : m_impl(std::make_unique<Impl>()) {}

FixtureMediaServer::~FixtureMediaServer() = default;

uint16_t FixtureMediaServer::port() const {
    return m_impl->m_port;
}

std::string FixtureMediaServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_impl->m_port) + path;
}

std::string FixtureMediaServer::serve(const std::string& path, const std::filesystem::path& file) {
    auto bytes = std::make_shared<const std::string>(readFile(file));
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_files[path] = std::move(bytes);
    return url(path);
}

std::string FixtureMediaServer::serveFile(const std::string& path, const std::filesystem::path& file) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_diskFiles[path] = file;
    return url(path);
}

void FixtureMediaServer::stop() {
    if (m_impl->m_stopped) {
        return;
    }
    m_impl->m_stopped = true;
    {
        std::lock_guard lock(m_impl->m_mutex);
        m_impl->m_down = true;
        ++m_impl->m_epoch;
    }
    m_impl->m_changed.notify_all();
    m_impl->m_server->closeConnections();
    m_impl->m_server->stopListening();
}

void FixtureMediaServer::start() {
    if (!m_impl->m_stopped) {
        return;
    }
    {
        std::lock_guard lock(m_impl->m_mutex);
        m_impl->m_down = false;
    }
    m_impl->listen(m_impl->m_port);
    m_impl->m_stopped = false;
}

bool FixtureMediaServer::isStopped() const {
    return m_impl->m_stopped;
}

void FixtureMediaServer::failNext(const std::string& path, int status, size_t count, Requests which) {
    std::lock_guard lock(m_impl->m_mutex);
    if (count == 0) {
        m_impl->m_failing.erase(path);
    } else {
        m_impl->m_failing[path] = Impl::Failing{status, count, which};
    }
}

void FixtureMediaServer::setAnswerDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_delay = delay;
}

size_t FixtureMediaServer::firstByteRequestCount(const std::string& path) const {
    std::lock_guard lock(m_impl->m_mutex);
    return countFor(m_impl->m_firstByteRequests, path);
}

size_t FixtureMediaServer::frameGeneratorRequestCount(const std::string& path) const {
    std::lock_guard lock(m_impl->m_mutex);
    return countFor(m_impl->m_generatorRequests, path);
}

std::vector<uint64_t> FixtureMediaServer::frameGeneratorReadStarts(const std::string& path) const {
    std::lock_guard lock(m_impl->m_mutex);
    const auto starts = m_impl->m_generatorStarts.find(path);
    return starts == m_impl->m_generatorStarts.end() ? std::vector<uint64_t>{} : starts->second;
}

size_t FixtureMediaServer::answeredFirstByteCount(const std::string& path) const {
    std::lock_guard lock(m_impl->m_mutex);
    return countFor(m_impl->m_answeredFirstByte, path);
}

size_t FixtureMediaServer::failedRequestCount(const std::string& path) const {
    std::lock_guard lock(m_impl->m_mutex);
    return countFor(m_impl->m_failed, path);
}

void FixtureMediaServer::setStalled(const std::string& path, bool stalled, Requests which) {
    {
        std::lock_guard lock(m_impl->m_mutex);
        std::set<std::string>& paths = which == Requests::Every                ? m_impl->m_stalled
                                        : which == Requests::FirstByteOnly      ? m_impl->m_firstByteStalled
                                        : which == Requests::FrameGeneratorOnly ? m_impl->m_generatorStalled
                                        : which == Requests::BackendOnly        ? m_impl->m_backendStalled
                                                                                : m_impl->m_playerStalled;
        if (stalled) {
            paths.insert(path);
        } else {
            paths.erase(path);
            if (which == Requests::FrameGeneratorOnly) {
                m_impl->m_generatorStalledIn.erase(path);
            }
        }
    }
    m_impl->m_changed.notify_all();
}

void FixtureMediaServer::stallFrameGeneratorReadsStartingIn(const std::string& path, uint64_t first, uint64_t last) {
    {
        std::lock_guard lock(m_impl->m_mutex);
        m_impl->m_generatorStalledIn[path] = {first, last};
    }
    m_impl->m_changed.notify_all();
}

size_t FixtureMediaServer::requestCount(const std::string& path) const {
    std::lock_guard lock(m_impl->m_mutex);
    return countFor(m_impl->m_requests, path);
}

size_t FixtureMediaServer::rangeRequestCount(const std::string& path) const {
    std::lock_guard lock(m_impl->m_mutex);
    return countFor(m_impl->m_rangeRequests, path);
}

size_t FixtureMediaServer::stalledRequestCount(const std::string& path) const {
    std::lock_guard lock(m_impl->m_mutex);
    return countFor(m_impl->m_waiting, path);
}

bool FixtureMediaServer::waitForRequestCount(const std::string& path, size_t count,
                                             std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->m_mutex);
    return m_impl->m_changed.wait_for(lock, timeout, [&] { return countFor(m_impl->m_requests, path) >= count; });
}

} // namespace lumra::testing
