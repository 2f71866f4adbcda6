#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumra {

// Which account owns the far end of a TCP connection from 127.0.0.1 to
// 127.0.0.1: the socket that the listener accepted for it. The client judges
// the connection it actually made, after it connected and before it sends,
// so that a listener that comes and goes between a check and a connect, or
// one that could never take the connection, decides nothing.
class LoopbackPeer {
public:
    // The owner of the socket at 127.0.0.1:`remotePort` whose peer is
    // 127.0.0.1:`localPort`, from the kernel's socket table (sock_diag,
    // microseconds), else from /proc/net/tcp and /proc/net/tcp6. Nothing when
    // neither knows such a socket: the listener went away, or has not yet
    // taken the connection from a full accept queue.
    static std::optional<uint32_t> owner(uint16_t localPort, uint16_t remotePort);
    // The same from the texts of the two tables; malformed lines are skipped.
    static std::optional<uint32_t> owner(std::string_view tcpTable, std::string_view tcp6Table, uint16_t localPort,
                                         uint16_t remotePort);
};

} // namespace lumra
