#include "service/LoopbackListeners.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace lumra {

namespace {

// The state column of /proc/net/tcp is hexadecimal, and 0A is TCP_LISTEN (10).
constexpr std::string_view kListenState = "0A";

// The end-pointer check rejects a trailing non-hex character, so only exactly eight hex digits
// pass.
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
    // Eight digits are an IPv4 address (4 bytes) and 32 are IPv6 (16 bytes). For example,
    // "0100007F" parses to 0x0100007F, and on a little-endian host memcpy writes 7F 00 00 01,
    // which is 127.0.0.1.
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

bool reachesLoopback(const std::array<unsigned char, 16>& bytes, size_t length) {
    auto isIPv4Target = [](const unsigned char* b) {
        const bool any = b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0;
        const bool loopback = b[0] == 127 && b[1] == 0 && b[2] == 0 && b[3] == 1;
        return any || loopback;
    };
    if (length == 4) {
        return isIPv4Target(bytes.data());
    }
    static const unsigned char zeros[16] = {};
    if (std::memcmp(bytes.data(), zeros, 16) == 0) {
        return true; // [::] also takes IPv4 unless the socket is IPv6-only
    }
    static const unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(bytes.data(), mappedPrefix, 12) == 0 && isIPv4Target(bytes.data() + 12);
}

// Needs at least eight whitespace-separated fields, with the uid eighth; shorter lines are
// skipped. An empty table fails on the header read and adds nothing.
void collect(std::string_view table, uint16_t port, std::vector<uint32_t>& owners) {
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line); // header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) {
            continue;
        }
        if (state != kListenState) {
            continue;
        }
        const size_t colon = local.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        uint32_t localPort = 0;
        const std::string_view portText = std::string_view(local).substr(colon + 1);
        // The port is hexadecimal, so "0100007F:1F90" is port 8080. A value over 65535 still
        // parses into uint32_t and simply fails the comparison.
        const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), localPort, 16);
        if (error != std::errc() || end != portText.data() + portText.size() || localPort != port) {
            continue;
        }
        std::array<unsigned char, 16> bytes{};
        size_t length = 0;
        if (!parseAddress(std::string_view(local).substr(0, colon), bytes, length) || !reachesLoopback(bytes, length)) {
            continue;
        }
        uint32_t owner = 0;
        // A uid that is not a whole decimal number drops the line rather than recording a wrong
        // owner.
        const auto [uidEnd, uidError] = std::from_chars(uid.data(), uid.data() + uid.size(), owner, 10);
        if (uidError == std::errc() && uidEnd == uid.data() + uid.size()) {
            owners.push_back(owner);
        }
    }
}

// One sock_diag dump of the listening TCP sockets of a family. False when the
// kernel cannot be asked, so that the caller falls back to /proc.
bool dumpListeners(int fd, int family, uint16_t port, std::vector<uint32_t>& owners) {
    // The request header and body must be contiguous, and value-initialisation zeroes every id
    // field left unset. NLM_F_DUMP with the TCP_LISTEN bit returns every listening socket of the
    // family.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = static_cast<uint8_t>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1U << TCP_LISTEN;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    // An all-zero sockaddr_nl (nl_pid 0) addresses the kernel.
    if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        return false;
    }
    bool complete = false;
    bool failed = false;
    // A dump can span several datagrams, so recv repeats until NLMSG_DONE.
    alignas(nlmsghdr) char buffer[16384];
    while (!complete && !failed) {
        const ssize_t length = recv(fd, buffer, sizeof buffer, 0);
        // A closed or failing socket ends the dump as incomplete.
        if (length <= 0) {
            failed = true;
            break;
        }
        int remaining = static_cast<int>(length);
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wsign-compare" // inside the kernel header's macros
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
#pragma clang diagnostic pop
            if (header->nlmsg_type == NLMSG_DONE) {
                complete = true;
                break;
            }
            // Owners already pushed from this dump stay in the vector; the caller clears them
            // before falling back.
            if (header->nlmsg_type == NLMSG_ERROR) {
                failed = true;
                break;
            }
            const auto* socketInfo = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            // idiag_sport is in network byte order.
            if (ntohs(socketInfo->id.idiag_sport) != port) {
                continue;
            }
            std::array<unsigned char, 16> bytes{};
            // idiag_src holds the address in network order, so copying its first 4 or 16 bytes
            // gives the same layout as parseAddress.
            const size_t length = family == AF_INET ? 4 : 16;
            std::memcpy(bytes.data(), socketInfo->id.idiag_src, length);
            if (reachesLoopback(bytes, length)) {
                owners.push_back(socketInfo->idiag_uid);
            }
        }
    }
    return complete;
}

std::string readTable(const char* path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

// IPv4 owners come before IPv6 owners, and duplicates are kept.
std::vector<uint32_t> LoopbackListeners::owners(std::string_view tcpTable, std::string_view tcp6Table, uint16_t port) {
    std::vector<uint32_t> result;
    collect(tcpTable, port, result);
    collect(tcp6Table, port, result);
    return result;
}

std::vector<uint32_t> LoopbackListeners::owners(uint16_t port) {
    // One socket per thread: every authorised request asks, so the socket's
    // set-up would otherwise cost as much as the question.
    struct DiagSocket {
        int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        ~DiagSocket() {
            if (fd >= 0) {
                close(fd);
            }
        }
    };
    // Created on a thread's first call. If the socket cannot be made, every call on that thread
    // reads /proc.
    thread_local DiagSocket diag;
    std::vector<uint32_t> result;
    if (diag.fd >= 0) {
        // Both families must finish; the IPv6 results go into the same vector after the IPv4 ones.
        if (dumpListeners(diag.fd, AF_INET, port, result) && dumpListeners(diag.fd, AF_INET6, port, result)) {
            return result;
        }
        // A half-read answer must not reach the next question.
        close(diag.fd);
        // This replacement may fail too, leaving fd negative so later calls go straight to /proc.
        diag.fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        // Without this clear, partial netlink owners would be counted again by the /proc pass.
        result.clear();
    }
    return owners(readTable("/proc/net/tcp"), readTable("/proc/net/tcp6"), port);
}

} // namespace lumra
