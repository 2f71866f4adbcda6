#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

namespace lumra::standin {

namespace {

constexpr std::chrono::milliseconds kReadTimeout{5000};
constexpr std::chrono::milliseconds kWriteTimeout{5000};
constexpr std::chrono::milliseconds kKeepAliveTimeout{5000};
// Waits for the socket; an error or a hang-up counts as ready, so the next
// read or write sees it.
bool waitForSocket(int socket, short events, std::chrono::milliseconds timeout) {
    pollfd entry{socket, events, 0};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int result = ::poll(&entry, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (result > 0) {
            return true;
        }
        if (result == 0 || errno != EINTR) {
            return false;
        }
    }
}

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
    port = ntohs(v4->sin_port);
}

sockaddr_in loopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// One accepted connection, buffered, with the server's time-outs. Reads
// wait no longer than the deadline of the request being read.
class ConnectionStream final : public httplib::Stream {
public:
    explicit ConnectionStream(int socket) : m_socket(socket) {}

    bool is_readable() const override { return m_begin < m_end || waitForSocket(m_socket, POLLIN, readWait()); }
    bool is_writable() const override { return waitForSocket(m_socket, POLLOUT, kWriteTimeout); }

    // Pipelined bytes already in the buffer count as a waiting request.
    bool waitForRequest(std::chrono::milliseconds timeout) const {
        return m_begin < m_end || waitForSocket(m_socket, POLLIN, timeout);
    }

    // The request that is there now has until the deadline for its head and body.
    void beginRequest() { m_deadline = std::chrono::steady_clock::now() + LoopbackHttpServer::kRequestDeadline; }
    // Whether a read ended at the deadline: the request was cut.
    bool overran() const { return m_overran; }

    ssize_t read(char* ptr, size_t size) override {
        if (m_begin == m_end) {
            if (!waitForSocket(m_socket, POLLIN, readWait())) {
                m_overran = std::chrono::steady_clock::now() >= m_deadline;
                return -1;
            }
            ssize_t received = 0;
            do {
                received = ::recv(m_socket, m_buffer.data(), m_buffer.size(), 0);
            } while (received < 0 && errno == EINTR);
            if (received <= 0) {
                return received;
            }
            m_begin = 0;
            m_end = static_cast<size_t>(received);
        }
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
            sent = ::send(m_socket, ptr, size, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        return sent;
    }

    // Reads and drops what the client still sends, until it ends or the
    // request's deadline: a client cut while it sends may never see the
    // answer it was given.
    void discardUntilTheDeadline() {
        ::shutdown(m_socket, SHUT_WR);
        m_begin = m_end = 0;
        while (waitForSocket(m_socket, POLLIN, readWait())) {
            ssize_t received = 0;
            do {
                received = ::recv(m_socket, m_buffer.data(), m_buffer.size(), 0);
            } while (received < 0 && errno == EINTR);
            if (received <= 0) {
                return;
            }
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(m_socket, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(m_socket, false, ip, port); }
    socket_t socket() const override { return m_socket; }

private:
    std::chrono::milliseconds readWait() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline -
                                                                                std::chrono::steady_clock::now());
        return std::clamp(left, std::chrono::milliseconds(0), kReadTimeout);
    }

    int m_socket;
    std::array<char, 16384> m_buffer{};
    size_t m_begin = 0;
    size_t m_end = 0;
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::now() + kReadTimeout;
    bool m_overran = false;
};

// A thread for each connection, made as it is accepted, up to `capacity`
// at a time; a connection past them waits for the next thread that ends its
// own. No thread waits idle.
class ConnectionThreads final : public httplib::TaskQueue {
public:
    explicit ConnectionThreads(size_t capacity) : m_capacity(capacity) {}

    void enqueue(std::function<void()> serve) override {
        std::unique_lock lock(m_mutex);
        if (m_running >= m_capacity) {
            m_waiting.push_back(std::move(serve));
            return;
        }
        ++m_running;
        lock.unlock();
        // Shared, so that it is still here when no thread could be made.
        const auto job = std::make_shared<std::function<void()>>(std::move(serve));
        try {
            std::thread([this, job] { run(std::move(*job)); }).detach();
        } catch (const std::system_error&) {
            // No thread to be had now: the next that ends its connection
            // takes this one, or, with none running, the accepting thread.
            lock.lock();
            --m_running;
            if (m_running > 0) {
                m_waiting.push_back(std::move(*job));
                return;
            }
            lock.unlock();
            (*job)();
        }
    }

    // Waits until every connection, the waiting ones too, has been served.
    void shutdown() override {
        std::unique_lock lock(m_mutex);
        m_ended.wait(lock, [this] { return m_running == 0; });
    }

private:
    void run(std::function<void()> serve) {
        for (;;) {
            serve();
            serve = nullptr;
            std::lock_guard lock(m_mutex);
            if (m_waiting.empty()) {
                --m_running;
                // Under the lock: once shutdown() sees none running, no
                // thread touches this object again.
                m_ended.notify_all();
                return;
            }
            serve = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
    }

    const size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::deque<std::function<void()>> m_waiting;
    size_t m_running = 0;
};

// Set on a connection's thread when the head check answered a request: its
// body, if any, was never read, so nothing more on the connection is a request.
thread_local bool t_answeredFromTheHead = false;

} // namespace

LoopbackHttpServer::LoopbackHttpServer(size_t requestsPerConnection, size_t connections)
    : m_requestsPerConnection(std::max<size_t>(requestsPerConnection, 1)) {
    new_task_queue = [connections = std::max<size_t>(connections, 1)] { return new ConnectionThreads(connections); };
    // Runs after the head is read and before the body is.
    set_pre_routing_handler([this](const httplib::Request& head, httplib::Response& answer) {
        if (m_headCheck && m_headCheck(head, answer)) {
            t_answeredFromTheHead = true;
            answer.set_header("Connection", "close");
            return HandlerResponse::Handled;
        }
        return HandlerResponse::Unhandled;
    });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    stopListening();
}

uint16_t LoopbackHttpServer::bind(uint16_t port) {
    // Bound here but listening only from start(): httplib's own binding
    // listens at once, and a client that connected in between would wait in
    // the backlog and be served later with what it sent before start().
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const std::string what = port == 0 ? "an ephemeral port" : "port " + std::to_string(port);
    if (socket < 0) {
        throw std::runtime_error("cannot bind " + what + " on 127.0.0.1: " + std::strerror(errno));
    }
    // Only SO_REUSEADDR: SO_REUSEPORT, httplib's default, would let a second
    // server bind a port that is already taken.
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    const sockaddr_in address = loopbackAddress(port);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        ::close(socket);
        throw std::runtime_error("cannot bind " + what + " on 127.0.0.1: " + std::strerror(error));
    }
    std::string ip;
    int bound = 0;
    addressOf(socket, false, ip, bound);
    svr_sock_ = socket;
    return static_cast<uint16_t>(bound);
}

bool LoopbackHttpServer::anotherListens() const {
    std::string ip;
    int port = 0;
    addressOf(svr_sock_, false, ip, port);
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    const sockaddr_in address = loopbackAddress(static_cast<uint16_t>(port));
    // On loopback a listener accepts at once and a bound port that nobody
    // listens on refuses at once.
    const bool answered = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(probe);
    return answered;
}

void LoopbackHttpServer::start() {
    // A backlog as deep as the system allows (httplib's is 5): many calls
    // that connect at once would overflow a short one, and a connection the
    // queue cannot hold waits unaccepted, like a service that does not answer.
    if (::listen(svr_sock_, SOMAXCONN) != 0) {
        throw std::runtime_error(std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno));
    }
    m_thread = std::thread([this] {
        // The threads it makes for connections take this name from their
        // birth, so that a test can tell them all from its own.
        pthread_setname_np(pthread_self(), kConnectionThreadName);
        listen_after_bind();
        m_listenEnded = true;
    });
    // Until the loop runs, stop() would be ignored and the thread would then
    // wait in accept for ever.
    while (!is_running() && !m_listenEnded) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void LoopbackHttpServer::stopListening() {
    if (m_thread.joinable()) {
        stop();
        m_thread.join();
        return;
    }
    const socket_t listener = svr_sock_.exchange(INVALID_SOCKET);
    if (listener != INVALID_SOCKET) {
        ::close(listener);
    }
}

void LoopbackHttpServer::setHeadCheck(HeadCheck check) {
    m_headCheck = std::move(check);
}

void LoopbackHttpServer::closeConnections() {
    std::lock_guard lock(m_mutex);
    m_closing = true;
    for (const int socket : m_open) {
        ::shutdown(socket, SHUT_RDWR);
    }
}

bool LoopbackHttpServer::process_and_close_socket(socket_t socket) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closing) {
            ::close(socket);
            return false;
        }
        m_open.insert(socket);
    }
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));

    ConnectionStream stream(socket);
    bool served = false;
    for (size_t left = m_requestsPerConnection;
         left > 0 && svr_sock_ != INVALID_SOCKET && stream.waitForRequest(kKeepAliveTimeout); --left) {
        bool connectionClosed = false;
        stream.beginRequest();
        t_answeredFromTheHead = false;
        // The handlers see the Range header and answer ranges themselves.
        served = process_request(stream, left == 1, connectionClosed,
                                 [](httplib::Request& request) { request.ranges.clear(); });
        if (t_answeredFromTheHead) {
            stream.discardUntilTheDeadline();
            break;
        }
        if (!served || connectionClosed || stream.overran()) {
            break;
        }
    }

    {
        std::lock_guard lock(m_mutex);
        m_open.erase(socket);
    }
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    return served;
}

} // namespace lumra::standin
