/*
 * Picks random loopback ports from 10000 to 65535 until one lies outside the kernel's ephemeral
 * range, differs from taken, and can be bound. It gives up after 1000 tries.
 */
#include "UnusedPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>
#include <utility>

namespace lumra::testing {

namespace {

// The kernel's range for the local ports of outgoing connections.
std::pair<int, int> ephemeralPorts() {
    std::ifstream file("/proc/sys/net/ipv4/ip_local_port_range");
    // These defaults stay in place when the file cannot be opened.
    int low = 32768;
    int high = 60999;
    file >> low >> high;
    return {low, high};
}

bool canListenOn(uint16_t port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding is the whole check. The socket is closed at once, so the port is known to be free
    // only at that moment.
    const bool free = ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return free;
}

} // namespace

uint16_t unusedListeningPort(std::optional<uint16_t> taken) {
    const auto [low, high] = ephemeralPorts();
    std::mt19937 generator(std::random_device{}());
    std::uniform_int_distribution<int> pick(10000, 65535);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int port = pick(generator);
        // Comparing with the optional uses its value, and the comparison is false when taken is
        // empty.
        if ((port >= low && port <= high) || port == taken) {
            continue;
        }
        if (canListenOn(static_cast<uint16_t>(port))) {
            return static_cast<uint16_t>(port);
        }
    }
    throw std::runtime_error("no unused port outside the ephemeral range");
}

} // namespace lumra::testing
