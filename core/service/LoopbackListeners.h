#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace lumra {

// Which accounts own the sockets that would take a connection to
// 127.0.0.1:<port>. The client sends its token only to a listener of its own
// account, so that another account's process on the port never sees it.
class LoopbackListeners {
public:
    // Asks the kernel's socket table for listening sockets only (sock_diag),
    // which costs microseconds where reading /proc/net/tcp walks every
    // connection; falls back to /proc/net/tcp and /proc/net/tcp6. Empty when
    // nothing listens or neither can be read.
    static std::vector<uint32_t> owners(uint16_t port);
    // The same from the texts of the two tables; malformed lines are skipped.
    static std::vector<uint32_t> owners(std::string_view tcpTable, std::string_view tcp6Table, uint16_t port);
};

} // namespace lumra
