/*
 * Checks LoopbackPeer::owner, which is given a client's local port and the server port of an IPv4
 * loopback connection and returns the uid that owns the server's end, or nullopt. The table test
 * passes /proc-style text directly, one case per client/server port pair. The live test opens a
 * listener and a client inside this process. It asks the kernel's tables before accept, after
 * accept, and after every socket is closed.
 */
#include "service/LoopbackPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumra {
namespace {

// Port E912 (59666) is the server's; 9C40 (40000) the client's.
const char* const kTcpTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:E912 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0\n"
    "   1: 0100007F:9C40 0100007F:E912 01 00000000:00000000 00:00000000 00000000  3000        0 2 1 0\n"
    "   2: 0100007F:E912 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  2000        0 3 1 0\n"
    "   3: 0100007F:E912 0100007F:9C41 01 00000000:00000000 00:00000000 00000000  4000        0 4 1 0\n"
    "   4: 0200007F:E913 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  5000        0 5 1 0\n"
    "   5: 0100007F:E916 0100007F:9C40 03 00000000:00000000 00:00000000 00000000     0        0 0 1 0\n"
    "   6: garbage\n";

// IPv6 rows for the ::1 and dual-stack cases, told apart by their owners 6000 and 7000.
const char* const kTcp6Table =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:E914 00000000000000000000000001000000:9C40 01 00000000:00000000 "
    "00:00000000 00000000  6000        0 6 1 0\n"
    "   1: 0000000000000000FFFF00000100007F:E915 0000000000000000FFFF00000100007F:9C40 01 00000000:00000000 "
    "00:00000000 00000000  7000        0 7 1 0\n";

// Each case must pick the row for the server's end of the given client connection. That rules out
// the listener row, the client's own row, and rows for other client ports.
TEST(LoopbackPeer, OwnerOfTheServerSideInTheTables) {
    struct Case {
        const char* name;
        uint16_t localPort;
        uint16_t remotePort;
        std::optional<uint32_t> owner;
    };
    const Case cases[] = {
        // Not the listener (1000) nor our own end (3000).
        {"the accepted socket", 40000, 59666, 2000},
        {"another client port", 40001, 59666, 4000},
        {"nothing accepted for this client", 40002, 59666, std::nullopt},
        {"a server on 127.0.0.2 does not count", 40000, 59667, std::nullopt},
        {"IPv6 ::1 never takes an IPv4 connection", 40000, 59668, std::nullopt},
        {"a dual-stack socket", 40000, 59669, 7000},
        {"not yet out of a full accept queue", 40000, 59670, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoopbackPeer::owner(kTcpTable, kTcp6Table, c.localPort, c.remotePort), c.owner);
    }
}

// Returns the port a bound or connected socket got, in host byte order. The address starts zeroed
// and the getsockname result is not checked.
uint16_t localPortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// The kernel's answer for a connection to a listener of ours, before and
// after it is accepted, and once it is gone.
TEST(LoopbackPeer, FindsTheServerSideOfOurOwnConnection) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 lets the kernel choose the server port.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    const uint16_t serverPort = localPortOf(listener);
    // The chosen port goes into the same address so that connect targets this listener.
    address.sin_port = htons(serverPort);

    const int client = socket(AF_INET, SOCK_STREAM, 0);
    // On loopback, connect returns once the handshake is done, before any accept, so the
    // connection waits in the listener's queue.
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const uint16_t clientPort = localPortOf(client);
    const auto self = static_cast<uint32_t>(getuid());
    // Before accept, the server's end already shows in the tables, owned by this process.
    EXPECT_EQ(LoopbackPeer::owner(clientPort, serverPort), self) << "waiting in the accept queue";
    const int accepted = accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    // After accept, the accepted socket gives the same owner.
    EXPECT_EQ(LoopbackPeer::owner(clientPort, serverPort), self);
    EXPECT_EQ(LoopbackPeer::owner(static_cast<uint16_t>(clientPort + 1), serverPort), std::nullopt)
        << "the listener is not the far end of another port's connection";

    // The client closes first, so that no side of the server lingers.
    close(client);
    // The accepted socket and the listener close after the client, leaving nothing of this
    // connection to find.
    close(accepted);
    close(listener);
    // With all three sockets closed, the pair has no server end left.
    EXPECT_EQ(LoopbackPeer::owner(clientPort, serverPort), std::nullopt);
}

} // namespace
} // namespace lumra
