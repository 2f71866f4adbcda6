#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace lumra::standin {

// An httplib server for the fakes on 127.0.0.1. It serves each connection
// itself, so that it can cut all of them at once: httplib's own connection
// loop waits out its keep-alive time-out on an idle connection even after
// stop(). It leaves byte ranges to its handlers (see ByteRangeAnswer), as
// httplib's own range handling reports a range past the end as it was asked,
// not as it was sent. Handlers are registered before bind().
//
// Each connection is served by a thread of its own, made when it is
// accepted, up to `connections` at a time; the ones past them wait their
// turn. A request's head and body must arrive whole within kRequestDeadline
// of its first byte, or its connection is cut. So a client that sends slowly
// holds one thread for seconds, not a place that others wait behind: it
// takes as many slow connections as the server serves at a time, each renewed
// every few seconds, to keep another client waiting.
class LoopbackHttpServer final : public httplib::Server {
public:
    static constexpr size_t kDefaultConnections = 256;
    static constexpr std::chrono::milliseconds kRequestDeadline{5000};
    // The name of the threads that accept and serve connections.
    static constexpr const char* kConnectionThreadName = "loopback-http";

    // Runs on a request's thread once its head is read, before its body.
    // Returning true means `answer` is the answer: the body is never read,
    // and the connection closes after the answer.
    using HeadCheck = std::function<bool(const httplib::Request& head, httplib::Response& answer)>;

    // `requestsPerConnection` 1 closes each connection after one answer;
    // `connections` is how many it serves at a time.
    explicit LoopbackHttpServer(size_t requestsPerConnection = 100, size_t connections = kDefaultConnections);
    // Stops and joins the listening thread if start() ran.
    ~LoopbackHttpServer() override;

    // Binds 127.0.0.1:`port` (0: an ephemeral port) without SO_REUSEPORT, so
    // that a port on which a server listens stays taken, and returns the
    // port. It does not listen yet: until start(), a client's connection is
    // refused at once. Throws std::runtime_error when it cannot.
    uint16_t bind(uint16_t port);
    // Whether another server listens on the port already: one that bound it
    // too while neither listened. start() would then fail.
    bool anotherListens() const;
    // Listens, and accepts on a thread of its own; returns once stop() would
    // be heeded. Requests are accepted from here on. Throws
    // std::runtime_error when another server listens on the port.
    void start();
    // Ends listening and waits for the thread; without start(), closes the
    // bound socket. Open connections finish their current request.
    void stopListening();
    // Shuts down every open connection and refuses new ones.
    void closeConnections();
    // Set before bind(), like the handlers.
    void setHeadCheck(HeadCheck check);

private:
    bool process_and_close_socket(socket_t socket) override;

    const size_t m_requestsPerConnection;
    HeadCheck m_headCheck;
    std::thread m_thread;
    std::atomic<bool> m_listenEnded = false;
    std::mutex m_mutex;
    std::set<int> m_open;
    bool m_closing = false;
};

} // namespace lumra::standin
