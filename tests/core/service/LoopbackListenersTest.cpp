/*
 * Checks LoopbackListeners::owners, which reports the user ids that own sockets listening where an
 * IPv4 loopback connection to a given port would arrive. The first test passes hand-written
 * /proc-style text for the IPv4 and IPv6 tables. The second binds a real socket so that
 * owners(port) reads the kernel's own tables, and checks the result before listen, after listen
 * and after close. Expected vectors follow row order, with IPv4 rows before IPv6 rows.
 */
#include "service/LoopbackListeners.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumra {
namespace {

// The uid column tells the rows apart in the expectations below. The last row cannot be parsed and
// must not make the whole read fail.
const char* const kTcpTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:E912 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0\n"
    "   1: 00000000:E912 00000000:0000 0A 00000000:00000000 00:00000000 00000000   0        0 2 1 0\n"
    "   2: 0100007F:E912 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  2000        0 3 1 0\n"
    "   3: 0200007F:E912 00000000:0000 0A 00000000:00000000 00:00000000 00000000  3000        0 4 1 0\n"
    "   4: 0100007F:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000  4000        0 5 1 0\n"
    "   5: garbage\n";

// Rows owned by 5000, 6000 and 7000. Only 6000 is left out of the expectation, which is the
// IPv6-only ::1 case.
const char* const kTcp6Table =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000000000000:E912 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000  5000        0 6 1 0\n"
    "   1: 00000000000000000000000001000000:E912 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000  6000        0 7 1 0\n"
    "   2: 0000000000000000FFFF00000100007F:E912 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000  7000        0 8 1 0\n";

TEST(LoopbackListeners, OwnersOfSocketsThatTakeLoopbackConnections) {
    // 127.0.0.1 and 0.0.0.0 listeners count; an established socket, 127.0.0.2,
    // another port and IPv6-only ::1 (which an IPv4 connection never reaches) do not.
    const auto owners = LoopbackListeners::owners(kTcpTable, kTcp6Table, 59666);
    // Order follows the tables: both IPv4 matches come before the IPv6 ones.
    EXPECT_EQ(owners, (std::vector<uint32_t>{1000, 0, 5000, 7000}));
    // A port with no listener in either table gives an empty vector, not an error.
    EXPECT_TRUE(LoopbackListeners::owners(kTcpTable, kTcp6Table, 1).empty());
    // Empty IPv6 text adds nothing, and the row owned by 4000 is the only listener expected for
    // port 80.
    EXPECT_EQ(LoopbackListeners::owners(kTcpTable, "", 80), std::vector<uint32_t>{4000});
}

// The kernel's answer agrees with the /proc tables for a socket of ours.
TEST(LoopbackListeners, FindsOurOwnListener) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address leaves port 0, so the kernel picks a free port, which getsockname then
    // reads back.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const uint16_t port = ntohs(address.sin_port);
    EXPECT_TRUE(LoopbackListeners::owners(port).empty()) << "bound but not listening";
    ASSERT_EQ(listen(fd, 1), 0);
    // After listen, the tables hold exactly one listener on the port, owned by this process's real
    // uid.
    EXPECT_EQ(LoopbackListeners::owners(port), std::vector<uint32_t>{static_cast<uint32_t>(getuid())});
    close(fd);
    // Once closed, a listener with no connections leaves the tables, so the result is empty again.
    EXPECT_TRUE(LoopbackListeners::owners(port).empty());
}

} // namespace
} // namespace lumra
