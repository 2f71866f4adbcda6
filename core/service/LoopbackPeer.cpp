#include "service/LoopbackPeer.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace lumra {

namespace {

constexpr std::string_view kListenState = "0A";
constexpr std::string_view kSynReceivedState = "03";

bool parseHex32(std::string_view text, uint32_t& value) {
    if (text.size() != 8) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc() && end == text.data() + text.size();
}

// The kernel prints each 32-bit word of an address as the number it holds in
// host byte order; copying the number back gives the address bytes.
bool parseAddress(std::string_view hex, std::array<unsigned char, 16>& bytes, size_t& length) {
    if (hex.size() != 8 && hex.size() != 32) {
        return false;
    }
    length = hex.size() / 2;
    for (size_t word = 0; word < length / 4; ++word) {
        uint32_t value = 0;
        if (!parseHex32(hex.substr(word * 8, 8), value)) {
            return false;
        }
        std::memcpy(bytes.data() + word * 4, &value, 4);
    }
    return true;
}

// 127.0.0.1, also as an IPv4-mapped IPv6 address (a dual-stack socket).
bool isLoopback(const std::array<unsigned char, 16>& bytes, size_t length) {
    static const unsigned char loopback[4] = {127, 0, 0, 1};
    if (length == 4) {
        return std::memcmp(bytes.data(), loopback, 4) == 0;
    }
    static const unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(bytes.data(), mappedPrefix, 12) == 0 && std::memcmp(bytes.data() + 12, loopback, 4) == 0;
}

// "<address>:<port>" of 127.0.0.1 and `port`.
bool isLoopbackEndpoint(std::string_view text, uint16_t port) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    uint32_t value = 0;
    const std::string_view portText = text.substr(colon + 1);
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), value, 16);
    if (error != std::errc() || end != portText.data() + portText.size() || value != port) {
        return false;
    }
    std::array<unsigned char, 16> bytes{};
    size_t length = 0;
    return parseAddress(text.substr(0, colon), bytes, length) && isLoopback(bytes, length);
}

std::optional<uint32_t> findInTable(std::string_view table, uint16_t localPort, uint16_t remotePort) {
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line); // header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) {
            continue;
        }
        // The server's side: its local end is the port we connected to. A
        // connection still waiting for room in the accept queue has no owner yet.
        if (state == kListenState || state == kSynReceivedState || !isLoopbackEndpoint(local, remotePort) ||
            !isLoopbackEndpoint(remote, localPort)) {
            continue;
        }
        uint32_t owner = 0;
        const auto [end, error] = std::from_chars(uid.data(), uid.data() + uid.size(), owner, 10);
        if (error == std::errc() && end == uid.data() + uid.size()) {
            return owner;
        }
    }
    return std::nullopt;
}

enum class Lookup { Found, Absent, Unavailable };

// One exact sock_diag lookup by the four ends of the connection.
Lookup lookUp(int fd, uint16_t localPort, uint16_t remotePort, uint32_t& owner) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    // The socket's own end first: the server side sits on `remotePort`.
    message.request.id.idiag_sport = htons(remotePort);
    message.request.id.idiag_dport = htons(localPort);
    message.request.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
    message.request.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        return Lookup::Unavailable;
    }
    alignas(nlmsghdr) char buffer[8192];
    const ssize_t length = recv(fd, buffer, sizeof buffer, 0);
    if (length <= 0) {
        return Lookup::Unavailable;
    }
    int remaining = static_cast<int>(length);
    const auto* header = reinterpret_cast<const nlmsghdr*>(buffer);
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wsign-compare" // inside the kernel header's macros
    if (!NLMSG_OK(header, remaining)) {
        return Lookup::Unavailable;
    }
#pragma clang diagnostic pop
    if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        return error->error == -ENOENT ? Lookup::Absent : Lookup::Unavailable;
    }
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) {
        return Lookup::Unavailable;
    }
    const auto* socketInfo = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    // Without an established match the kernel answers with the port's
    // listener, which is not the far end of this connection; a connection
    // that waits for room in the accept queue is reported without its owner.
    if (socketInfo->idiag_state == TCP_LISTEN || socketInfo->idiag_state == TCP_SYN_RECV || ntohs(socketInfo->id.idiag_dport) != localPort ||
        ntohs(socketInfo->id.idiag_sport) != remotePort) {
        return Lookup::Absent;
    }
    owner = socketInfo->idiag_uid;
    return Lookup::Found;
}

std::string readTable(const char* path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

std::optional<uint32_t> LoopbackPeer::owner(std::string_view tcpTable, std::string_view tcp6Table,
                                            uint16_t localPort, uint16_t remotePort) {
    if (auto found = findInTable(tcpTable, localPort, remotePort)) {
        return found;
    }
    return findInTable(tcp6Table, localPort, remotePort);
}

std::optional<uint32_t> LoopbackPeer::owner(uint16_t localPort, uint16_t remotePort) {
    // One socket per thread, so that the question costs no set-up.
    struct DiagSocket {
        int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        ~DiagSocket() {
            if (fd >= 0) {
                close(fd);
            }
        }
    };
    thread_local DiagSocket diag;
    if (diag.fd >= 0) {
        uint32_t found = 0;
        switch (lookUp(diag.fd, localPort, remotePort, found)) {
        case Lookup::Found:
            return found;
        case Lookup::Absent:
            return std::nullopt;
        case Lookup::Unavailable:
            // A half-read answer must not reach the next question.
            close(diag.fd);
            diag.fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
            break;
        }
    }
    return owner(readTable("/proc/net/tcp"), readTable("/proc/net/tcp6"), localPort, remotePort);
}

} // namespace lumra
