/*
 * Listens on a Unix stream socket and, on a background thread, accepts each connection and holds
 * it open without writing to it. close stops that thread first, then closes the connections and
 * the listener and removes the socket file.
 */
#include "SilentSoundServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace lumra::testing {

SilentSoundServer::SilentSoundServer(const std::filesystem::path& path) : m_path(path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path also needs room for the terminating null, hence the >=.
    if (path.string().size() >= sizeof(address.sun_path)) {
        throw std::runtime_error("socket path too long: " + path.string());
    }
    std::strcpy(address.sun_path, path.c_str());
    m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(m_listener, 16) != 0) {
        // The socket is closed here because a constructor that throws never reaches the
        // destructor.
        if (m_listener >= 0) {
            ::close(m_listener);
        }
        throw std::runtime_error("cannot listen on " + path.string());
    }
    m_accepting = std::thread([this] { accept(); });
}

SilentSoundServer::~SilentSoundServer() {
    close();
}

void SilentSoundServer::close() {
    m_closing = true;
    if (m_accepting.joinable()) {
        // Joining first ensures that the accepting thread no longer touches m_connections when
        // they are closed and cleared.
        m_accepting.join();
    }
    for (const int connection : m_connections) {
        ::close(connection);
    }
    m_connections.clear();
    if (m_listener >= 0) {
        ::close(m_listener);
        m_listener = -1;
        std::filesystem::remove(m_path);
    }
}

void SilentSoundServer::accept() {
    while (!m_closing) {
        pollfd listening{.fd = m_listener, .events = POLLIN, .revents = 0};
        // A 20 ms poll lets the loop notice m_closing within that time instead of blocking in
        // accept.
        if (poll(&listening, 1, 20) > 0) {
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                m_connections.push_back(connection);
                ++m_connectionCount;
            }
        }
    }
}

} // namespace lumra::testing
