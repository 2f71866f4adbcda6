#include "FixtureMediaServer.h"

#include "ByteRangeAnswer.h"
#include "LoopbackHttpServer.h"

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

namespace lumra::testing {

namespace {

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

class FixtureMediaServer::Impl {
public:
    // One request per connection: no idle keep-alive connection can hold the
    // server's stop.
    Impl() : m_server(1) {
        m_server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            answer(request, response);
        });
        m_port = m_server.bind(0);
        m_server.start();
    }

    ~Impl() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_server.stopListening();
    }

    void answer(const httplib::Request& request, httplib::Response& response) {
        std::unique_lock lock(m_mutex);
        ++m_requests[request.path];
        if (request.has_header("Range")) {
            ++m_rangeRequests[request.path];
        }
        m_changed.notify_all();
        if (m_stalled.count(request.path) != 0) {
            ++m_waiting[request.path];
            m_changed.wait(lock, [&] { return m_stopping || m_stalled.count(request.path) == 0; });
            --m_waiting[request.path];
        }
        if (m_stopping) {
            response.status = 503;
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
    }

    standin::LoopbackHttpServer m_server;
    uint16_t m_port = 0;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    std::map<std::string, std::shared_ptr<const std::string>> m_files;
    std::set<std::string> m_stalled;
    std::map<std::string, size_t> m_requests;
    std::map<std::string, size_t> m_rangeRequests;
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

void FixtureMediaServer::setStalled(const std::string& path, bool stalled) {
    {
        std::lock_guard lock(m_impl->m_mutex);
        if (stalled) {
            m_impl->m_stalled.insert(path);
        } else {
            m_impl->m_stalled.erase(path);
        }
    }
    m_impl->m_changed.notify_all();
}

size_t FixtureMediaServer::requestCount(const std::string& path) const {
    std::lock_guard lock(m_impl->m_mutex);
    const auto found = m_impl->m_requests.find(path);
    return found == m_impl->m_requests.end() ? 0 : found->second;
}

size_t FixtureMediaServer::rangeRequestCount(const std::string& path) const {
    std::lock_guard lock(m_impl->m_mutex);
    const auto found = m_impl->m_rangeRequests.find(path);
    return found == m_impl->m_rangeRequests.end() ? 0 : found->second;
}

size_t FixtureMediaServer::stalledRequestCount(const std::string& path) const {
    std::lock_guard lock(m_impl->m_mutex);
    const auto found = m_impl->m_waiting.find(path);
    return found == m_impl->m_waiting.end() ? 0 : found->second;
}

bool FixtureMediaServer::waitForRequestCount(const std::string& path, size_t count,
                                             std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->m_mutex);
    return m_impl->m_changed.wait_for(lock, timeout, [&] {
        const auto found = m_impl->m_requests.find(path);
        return found != m_impl->m_requests.end() && found->second >= count;
    });
}

} // namespace lumra::testing
