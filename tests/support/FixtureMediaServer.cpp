#include "FixtureMediaServer.h"

#include <httplib.h>

#include <sys/socket.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

namespace lumra::testing {

namespace {

// A few stalled requests must not starve the others.
constexpr size_t kWorkerCount = 16;

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string contentType(const std::string& path) {
    const std::string extension = std::filesystem::path(path).extension().string();
    if (extension == ".mp4" || extension == ".m4v") {
        return "video/mp4";
    }
    if (extension == ".mov") {
        return "video/quicktime";
    }
    if (extension == ".mkv") {
        return "video/x-matroska";
    }
    return "application/octet-stream";
}

} // namespace

class FixtureMediaServer::Impl {
public:
    Impl() {
        m_server.set_tcp_nodelay(true);
        // One request per connection: no idle keep-alive connection can hold
        // the server's stop.
        m_server.set_keep_alive_max_count(1);
        m_server.set_socket_options([](socket_t socket) {
            const int on = 1;
            ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        });
        m_server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerCount); };
        m_server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            answer(request, response);
        });
        const int bound = m_server.bind_to_any_port("127.0.0.1");
        if (bound <= 0) {
            throw std::runtime_error("cannot bind an ephemeral port on 127.0.0.1");
        }
        m_port = static_cast<uint16_t>(bound);
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() is ignored until the loop runs.
        while (!m_server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ~Impl() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_server.stop();
        m_thread.join();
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
        // The library answers a Range header with 206 and the slice.
        response.set_header("Accept-Ranges", "bytes");
        response.set_content(*bytes, contentType(request.path).c_str());
    }

    httplib::Server m_server;
    std::thread m_thread;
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
