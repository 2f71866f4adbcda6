#include "service/LoopbackListeners.h"

#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace lumra {

namespace {

constexpr std::string_view kListenState = "0A";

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
        const auto [uidEnd, uidError] = std::from_chars(uid.data(), uid.data() + uid.size(), owner, 10);
        if (uidError == std::errc() && uidEnd == uid.data() + uid.size()) {
            owners.push_back(owner);
        }
    }
}

std::string readTable(const char* path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

std::vector<uint32_t> LoopbackListeners::owners(std::string_view tcpTable, std::string_view tcp6Table, uint16_t port) {
    std::vector<uint32_t> result;
    collect(tcpTable, port, result);
    collect(tcp6Table, port, result);
    return result;
}

std::vector<uint32_t> LoopbackListeners::owners(uint16_t port) {
    return owners(readTable("/proc/net/tcp"), readTable("/proc/net/tcp6"), port);
}

} // namespace lumra
