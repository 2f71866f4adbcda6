/*
 * Binds a loopback listening socket on the given port and runs a background thread that polls it
 * every 20 ms, accepts each waiting connection, counts it and closes it at once. The destructor
 * sets the stop flag, joins the thread and only then closes the socket, so the thread never polls
 * a closed descriptor.
 */
#include "HangUpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace lumra::testing {

HangUpListener::HangUpListener(uint16_t port) {
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    const int on = 1;
    ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_socket, 16) != 0) {
        const int error = errno;
        ::close(m_socket);
        throw std::system_error(error, std::generic_category(), "bind " + std::to_string(port));
    }
    m_thread = std::thread([this] {
        while (!m_stopping) {
            pollfd ready{m_socket, POLLIN, 0};
            // The 20 ms poll bounds how long the destructor waits after setting m_stopping.
            if (::poll(&ready, 1, 20) <= 0) {
                continue;
            }
            const int connection = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                ++m_accepted;
                ::close(connection);
            }
        }
    });
}

HangUpListener::~HangUpListener() {
    m_stopping = true;
    m_thread.join();
    ::close(m_socket);
}

} // namespace lumra::testing
