// The kernel's tables of TCP sockets as /proc/net/tcp and /proc/net/tcp6 give
// them. The first two bytes are the service's port, the next two the
// client's (little-endian); the rest is the IPv4 table, a NUL byte, and the
// IPv6 table.
#include "service/LoopbackPeer.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    const uint16_t remotePort = static_cast<uint16_t>(data[0] | (data[1] << 8));
    const uint16_t localPort = static_cast<uint16_t>(data[2] | (data[3] << 8));
    const std::string_view tables(reinterpret_cast<const char*>(data + 4), size - 4);
    const size_t split = tables.find('\0');
    const std::string_view tcp = tables.substr(0, split);
    const std::string_view tcp6 = split == std::string_view::npos ? std::string_view() : tables.substr(split + 1);
    lumra::LoopbackPeer::owner(tcp, tcp6, localPort, remotePort);
    return 0;
}
