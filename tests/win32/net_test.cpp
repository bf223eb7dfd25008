// Sockets on 127.0.0.1 only: datagram exchange, port fallback, hostile
// datagrams, address parsing and the local-address tests, and the SOCKS5
// relay against a tiny relay the test runs itself.
#include "tests/support/engine_env.h"
#include "universal/com_print.h"
#include "universal/dvar.h"
#include "universal/msg.h"
#include "universal/net_chan.h"
#include "universal/threads.h"
#include "win32/sys_clock.h"
#include "win32/sys_net.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

int CountOccurrences(const std::string &text, const std::string &what)
{
    return EngineEnv_CountOccurrences(text, what);
}

void SetDvar(const char *name, const char *value)
{
    Dvar *dvar = Dvar_LookupByName(name);
    ASSERT_NE(dvar, nullptr) << name;
    Dvar_SetFromText(dvar, value, DVAR_SOURCE_INTERNAL);
}

// A plain UDP socket of the test on 127.0.0.1 (port 0: any).
int OpenPeer(int port = 0)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

int PortOf(int fd)
{
    sockaddr_in address = {};
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    return ntohs(address.sin_port);
}

// A port that was free a moment ago, with the next ten free as well as far as
// a quick probe can tell.
int FreePortRange()
{
    for (int attempt = 0; attempt < 50; attempt++)
    {
        int probe = OpenPeer(0);
        int base = PortOf(probe);
        close(probe);
        if (base + NET_PORT_TRIES > 65535)
            continue;
        bool allFree = true;
        for (int i = 0; i < NET_PORT_TRIES && allFree; i++)
        {
            int fd = OpenPeer(base + i);
            allFree = fd >= 0;
            if (fd >= 0)
                close(fd);
        }
        if (allFree)
            return base;
    }
    return -1;
}

NetAddress LoopbackAddress(int port)
{
    NetAddress a = {};
    a.type = NA_IP;
    a.ip[0] = 127;
    a.ip[3] = 1;
    a.port = htons(static_cast<uint16_t>(port));
    return a;
}

void SendTo(int fd, int port, const void *data, size_t length)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(sendto(fd, data, length, 0, reinterpret_cast<sockaddr *>(&address), sizeof(address)),
              static_cast<ssize_t>(length));
}

// Waits (bounded) until the descriptor has a datagram; loopback delivery is
// immediate, so this only guards against a lost packet hanging the test.
bool WaitReadable(int fd)
{
    pollfd pfd = {fd, POLLIN, 0};
    return poll(&pfd, 1, 2000) == 1;
}

// The name lookup of these tests, in place of the system's: it records every
// name asked and knows the names below, so no test ever queries the network.
std::vector<std::string> s_namesLookedUp;

bool TestResolver(const char *name, uint8_t ip[4])
{
    s_namesLookedUp.emplace_back(name);
    static const char *const known[] = {"master.example", "Host_1.example.", "velmora-master"};
    for (const char *k : known)
    {
        if (strcmp(name, k) == 0)
        {
            const uint8_t address[4] = {127, 0, 0, 7};
            memcpy(ip, address, 4);
            return true;
        }
    }
    return false;
}

// Installs TestResolver for the scope and forgets what it was asked.
struct ScopedTestResolver
{
    ScopedTestResolver()
    {
        s_namesLookedUp.clear();
        NET_SetResolverForTests(TestResolver);
    }
    ~ScopedTestResolver()
    {
        NET_SetResolverForTests(nullptr);
    }
};

class NetTest : public testing::Test
{
protected:
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        NET_RegisterSocketDvars();
        SetDvar("net_ip", "127.0.0.1");
        SetDvar("net_noipx", "1");
        EngineEnv_StartPrintCollect();
        MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    }
    void TearDown() override
    {
        NET_Config(false);
        EngineEnv_StopPrintCollect();
        for (int fd : peers)
            close(fd);
    }
    std::string Printed()
    {
        return EngineEnv_Printed();
    }
    // Opens the module's socket on a free port; returns it (or -1).
    int OpenOnFreePort()
    {
        int base = FreePortRange();
        if (base < 0)
            return -1;
        SetDvar("net_port", std::to_string(base).c_str());
        NET_Config(true);
        return NET_BoundPort();
    }
    int Peer()
    {
        int fd = OpenPeer();
        peers.push_back(fd);
        return fd;
    }
    // Takes the next packet, waiting (bounded) for it to arrive.
    bool GetPacket(NetAddress *from)
    {
        for (int i = 0; i < 200; i++)
        {
            if (NET_GetPacket(from, &msg))
                return true;
            usleep(1000);
        }
        return false;
    }

    uint8_t buffer[MAX_MSGLEN];
    MsgBuffer msg;
    std::vector<int> peers;
};

TEST_F(NetTest, NotOpenSendsAreDroppedAndNothingIsReceived)
{
    EXPECT_EQ(NET_BoundPort(), -1);
    NetAddress to = LoopbackAddress(9);
    EXPECT_TRUE(Sys_SendPacket(4, "ping", &to));
    NetAddress from;
    EXPECT_FALSE(NET_GetPacket(&from, &msg));
}

TEST_F(NetTest, DatagramsGoBothWaysOnLoopback)
{
    int port = OpenOnFreePort();
    ASSERT_GT(port, 0);
    EXPECT_NE(Printed().find("Opening IP socket: 127.0.0.1:" + std::to_string(port)), std::string::npos);
    int peer = Peer();

    NetAddress to = LoopbackAddress(PortOf(peer));
    ASSERT_TRUE(Sys_SendPacket(5, "hello", &to));
    ASSERT_TRUE(WaitReadable(peer));
    char got[64];
    sockaddr_in sender = {};
    socklen_t senderLength = sizeof(sender);
    ASSERT_EQ(recvfrom(peer, got, sizeof(got), 0, reinterpret_cast<sockaddr *>(&sender), &senderLength), 5);
    EXPECT_EQ(memcmp(got, "hello", 5), 0);
    EXPECT_EQ(ntohs(sender.sin_port), port);

    SendTo(peer, port, "answer", 6);
    NetAddress from;
    ASSERT_TRUE(GetPacket(&from));
    EXPECT_EQ(msg.length, 6);
    EXPECT_EQ(msg.readPos, 0);
    EXPECT_EQ(memcmp(msg.data, "answer", 6), 0);
    EXPECT_EQ(from.type, NA_IP);
    EXPECT_EQ(ntohs(from.port), PortOf(peer));
    EXPECT_EQ(from.ip[0], 127);
    EXPECT_EQ(from.ip[3], 1);
    EXPECT_FALSE(NET_GetPacket(&from, &msg));

    // A negative length is refused before any send and without a print.
    EXPECT_FALSE(Sys_SendPacket(-1, "hello", &to));
    EXPECT_EQ(Printed().find("Sys_SendPacket:"), std::string::npos);
}

TEST_F(NetTest, PortFallbackTakesTheNextPortWhenOneIsBusy)
{
    int base = FreePortRange();
    ASSERT_GT(base, 0);
    int blocker = OpenPeer(base);
    ASSERT_GE(blocker, 0);
    peers.push_back(blocker);
    SetDvar("net_port", std::to_string(base).c_str());
    NET_Config(true);
    EXPECT_EQ(NET_BoundPort(), base + 1);
    EXPECT_EQ(Dvar_ReadIntByName("net_port"), base + 1);
    // The busy port was reported before moving on.
    EXPECT_NE(Printed().find("WARNING: UDP_OpenSocket: bind: "), std::string::npos);
}

TEST_F(NetTest, PortFallbackStopsAtTheLastPort)
{
    int blocker = OpenPeer(65535);
    if (blocker < 0)
        GTEST_SKIP() << "port 65535 is in use on this machine";
    peers.push_back(blocker);
    SetDvar("net_port", "65535");
    NET_Config(true);
    EXPECT_EQ(NET_BoundPort(), -1);
    std::string printed = Printed();
    EXPECT_EQ(CountOccurrences(printed, "Opening IP socket: "), 1);
    EXPECT_NE(printed.find("WARNING: Couldn't allocate IP port\n"), std::string::npos);
}

// An interface that is not an IPv4 address opens nothing: it must never
// become "all interfaces".
TEST_F(NetTest, AnInterfaceThatIsNotIpv4OpensNoSocket)
{
    ScopedTestResolver resolver;
    for (const char *netIp : {"00000001.0123456789ab", "1.2.3", "::1", "[::1]"})
    {
        SetDvar("net_ip", netIp);
        EXPECT_EQ(OpenOnFreePort(), -1) << netIp;
        NET_Config(false);
    }
    const std::string printed = Printed();
    EXPECT_NE(printed.find("bind: the address does not resolve to IPv4\n"), std::string::npos) << printed;
    EXPECT_EQ(CountOccurrences(printed, "WARNING: Couldn't allocate IP port\n"), 4) << printed;
    // None of them is a name: nothing was looked up.
    EXPECT_EQ(s_namesLookedUp.size(), 0u);
}

TEST_F(NetTest, NetRestartAppliesANewPort)
{
    int port = OpenOnFreePort();
    ASSERT_GT(port, 0);
    int other = FreePortRange();
    ASSERT_GT(other, 0);
    SetDvar("net_port", std::to_string(other).c_str());
    NET_Restart();
    EXPECT_EQ(NET_BoundPort(), other);
}

// Applying the configuration again with nothing changed ("net_restart", a
// second NET_Config) keeps the socket: its port and the datagrams already
// waiting on it survive.
TEST_F(NetTest, ConfigAgainWithNothingChangedKeepsTheSocketAndWhatWaits)
{
    int port = OpenOnFreePort();
    ASSERT_GT(port, 0);
    int peer = Peer();
    SendTo(peer, port, "kept", 4);
    NET_Config(true);
    NET_Restart();
    EXPECT_EQ(NET_BoundPort(), port);
    NetAddress from;
    ASSERT_TRUE(GetPacket(&from));
    EXPECT_EQ(msg.length, 4);
    EXPECT_EQ(memcmp(msg.data, "kept", 4), 0);
    EXPECT_EQ(CountOccurrences(Printed(), "Opening IP socket: "), 1);
}

// A peer on the /24 of one of this machine's interfaces counts as local even
// when its address is a public one; one network over does not.
TEST_F(NetTest, APeerOnTheSubnetOfAnInterfaceIsLocal)
{
    ASSERT_GT(OpenOnFreePort(), 0);
    const std::string printed = Printed();
    NetAddress local = {};
    bool found = false;
    for (size_t at = printed.find("IP: "); at != std::string::npos && !found; at = printed.find("IP: ", at + 4))
    {
        unsigned a, b, c, d;
        if (sscanf(printed.c_str() + at, "IP: %u.%u.%u.%u", &a, &b, &c, &d) != 4)
            continue;
        local.type = NA_IP;
        local.ip[0] = static_cast<uint8_t>(a);
        local.ip[1] = static_cast<uint8_t>(b);
        local.ip[2] = static_cast<uint8_t>(c);
        local.ip[3] = static_cast<uint8_t>(d);
        found = !NET_IsPrivateAddress(&local);
    }
    if (!found)
        GTEST_SKIP() << "no interface of this machine has a public address";
    NetAddress neighbour = local;
    neighbour.ip[3] ^= 1;
    EXPECT_TRUE(NET_IsOnLocalSubnet(&neighbour));
    NetAddress beyond = local;
    beyond.ip[2] ^= 1;
    EXPECT_FALSE(NET_IsOnLocalSubnet(&beyond));
}

TEST_F(NetTest, LargestZeroLengthAndOversizeDatagrams)
{
    int port = OpenOnFreePort();
    ASSERT_GT(port, 0);
    int peer = Peer();
    int bufferSize = 1 << 20;
    setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof(bufferSize));

    std::vector<uint8_t> big(65507, 0xAB);
    SendTo(peer, port, big.data(), big.size());
    NetAddress from;
    ASSERT_TRUE(GetPacket(&from));
    EXPECT_EQ(msg.length, 65507);
    EXPECT_EQ(msg.data[65506], 0xAB);

    SendTo(peer, port, "", 0);
    ASSERT_TRUE(GetPacket(&from));
    EXPECT_EQ(msg.length, 0);

    // Into a small buffer: a datagram that fills it is refused with a print,
    // and the good datagram behind it still comes out of the same call.
    uint8_t small[64];
    MsgBuffer smallMsg;
    MSG_InitBuffer(&smallMsg, small, sizeof(small));
    // A buffer with no room takes nothing: the datagram waits for a real one.
    MsgBuffer noRoom;
    MSG_InitBuffer(&noRoom, small, 0);
    for (int i = 0; i < 50; i++)
        SendTo(peer, port, big.data(), 64);
    SendTo(peer, port, "ok", 2);
    EXPECT_FALSE(NET_GetPacket(&from, &noRoom));
    ASSERT_TRUE(NET_GetPacket(&from, &smallMsg));
    EXPECT_EQ(smallMsg.length, 2);
    EXPECT_EQ(memcmp(small, "ok", 2), 0);
    EXPECT_EQ(CountOccurrences(Printed(), "Oversize packet from 127.0.0.1:" + std::to_string(PortOf(peer))), 1);
}

// A datagram past the largest UDP payload, or to port 0, cannot be sent: false with the
// system's reason, printed once per address and second; the largest goes.
TEST_F(NetTest, SendsThatCannotGoAreReportedAndRefused)
{
    Sys_UseTestClock(1000);
    int port = OpenOnFreePort();
    ASSERT_GT(port, 0);
    int peer = Peer();
    int bufferSize = 1 << 20;
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof(bufferSize));
    NetAddress to = LoopbackAddress(PortOf(peer));
    std::vector<uint8_t> big(65508, 0x11);
    EXPECT_FALSE(Sys_SendPacket(65508, big.data(), &to));
    EXPECT_FALSE(Sys_SendPacket(65508, big.data(), &to));
    const std::string printed = Printed();
    EXPECT_EQ(CountOccurrences(printed, "Sys_SendPacket: "), 1) << printed;
    EXPECT_NE(printed.find(std::string("Sys_SendPacket: ") + strerror(EMSGSIZE) + "\n"), std::string::npos)
        << printed;
    EXPECT_TRUE(Sys_SendPacket(65507, big.data(), &to));
    ASSERT_TRUE(WaitReadable(peer));
    std::vector<uint8_t> got(70000);
    EXPECT_EQ(recv(peer, got.data(), got.size(), 0), 65507);

    // Port 0 (an address from outside may name it) reaches no one: the send
    // is refused with the system's reason, the caller goes on.
    NetAddress portZero = LoopbackAddress(0);
    EXPECT_FALSE(Sys_SendPacket(4, "ping", &portZero));
    EXPECT_NE(Printed().find(std::string("Sys_SendPacket: ") + strerror(EINVAL) + "\n"), std::string::npos)
        << Printed();
    Sys_UseRealClock();
}

// "net_port" 0 takes a port the system picks and shows it; with both UDP and
// IPX disabled networking stays off whatever is asked, and comes on once UDP
// is allowed again.
TEST_F(NetTest, PortZeroAndNetworkingDisabledWhole)
{
    SetDvar("net_port", "0");
    NET_Config(true);
    const int port = NET_BoundPort();
    EXPECT_GT(port, 0);
    EXPECT_EQ(Dvar_ReadIntByName("net_port"), port);
    NET_Config(false);

    SetDvar("net_noudp", "1");
    NET_Config(true);
    EXPECT_FALSE(NET_IsNetworkingEnabled());
    EXPECT_EQ(NET_BoundPort(), -1);
    SetDvar("net_noudp", "0");
    EXPECT_GT(OpenOnFreePort(), 0);
    EXPECT_TRUE(NET_IsNetworkingEnabled());
}

// More than the receive queue holds: the system drops what does not fit,
// quietly; what was kept comes out in order, then nothing, and the socket
// carries on afterwards.
TEST_F(NetTest, AFullReceiveQueueLosesDatagramsQuietlyAndRecovers)
{
    int port = OpenOnFreePort();
    ASSERT_GT(port, 0);
    int peer = Peer();
    std::vector<uint8_t> datagram(1200, 0);
    constexpr int SENT = 2000; // 2.4 MB against a queue of 256 KB
    for (int i = 0; i < SENT; i++)
    {
        memcpy(datagram.data(), &i, sizeof(i));
        SendTo(peer, port, datagram.data(), datagram.size());
    }
    NetAddress from;
    int received = 0;
    int last = -1;
    while (NET_GetPacket(&from, &msg))
    {
        ASSERT_EQ(msg.length, 1200);
        int index;
        memcpy(&index, msg.data, sizeof(index));
        EXPECT_GT(index, last);
        last = index;
        received++;
    }
    EXPECT_GT(received, 0);
    EXPECT_LE(received, SENT);
    EXPECT_EQ(Printed().find("NET_GetPacket:"), std::string::npos) << Printed();
    SendTo(peer, port, "after", 5);
    ASSERT_TRUE(GetPacket(&from));
    EXPECT_EQ(msg.length, 5);
}

TEST_F(NetTest, FloodFromOneAddressPrintsOnceAndNeverBlocks)
{
    Sys_UseTestClock(1000);
    int port = OpenOnFreePort();
    ASSERT_GT(port, 0);
    int peer = Peer();
    uint8_t small[32];
    MsgBuffer smallMsg;
    MSG_InitBuffer(&smallMsg, small, sizeof(small));
    std::vector<uint8_t> junk(100, 0x5A);
    for (int i = 0; i < 2000; i++)
        SendTo(peer, port, junk.data(), junk.size());
    // Each call refuses a bounded number of datagrams and returns.
    NetAddress from;
    for (int calls = 0; calls < 20; calls++)
        EXPECT_FALSE(NET_GetPacket(&from, &smallMsg));
    EXPECT_EQ(CountOccurrences(Printed(), "Oversize packet from "), 1);
    // Within the second the sender stays quiet; a second later it may be
    // reported again.
    Sys_AdvanceTestClock(999);
    SendTo(peer, port, junk.data(), junk.size());
    EXPECT_FALSE(NET_GetPacket(&from, &smallMsg));
    EXPECT_EQ(CountOccurrences(Printed(), "Oversize packet from "), 1);
    Sys_AdvanceTestClock(1);
    SendTo(peer, port, junk.data(), junk.size());
    EXPECT_FALSE(NET_GetPacket(&from, &smallMsg));
    EXPECT_EQ(CountOccurrences(Printed(), "Oversize packet from "), 2);
    Sys_UseRealClock();
}

TEST_F(NetTest, BroadcastGoesToTheConfiguredAddress)
{
    int port = OpenOnFreePort();
    ASSERT_GT(port, 0);
    const uint8_t loopback[4] = {127, 0, 0, 1};
    NET_SetBroadcastAddressForTests(loopback);
    int peer = Peer();
    NetAddress to = {};
    to.type = NA_BROADCAST;
    to.port = htons(static_cast<uint16_t>(PortOf(peer)));
    EXPECT_TRUE(Sys_SendPacket(3, "any", &to));
    ASSERT_TRUE(WaitReadable(peer));
    char got[8];
    EXPECT_EQ(recv(peer, got, sizeof(got), 0), 3);
    const uint8_t all[4] = {255, 255, 255, 255};
    NET_SetBroadcastAddressForTests(all);
}

TEST_F(NetTest, IpxAddressesParseButSendsAreDropped)
{
    int port = OpenOnFreePort();
    ASSERT_GT(port, 0);
    SysSockAddress s;
    ASSERT_TRUE(Sys_StringToSockaddr("0000abcd.0123456789AB", &s));
    NetAddress a;
    SockadrToNetadr(&s, &a);
    EXPECT_EQ(a.type, NA_IPX);
    const uint8_t expected[10] = {0x00, 0x00, 0xab, 0xcd, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab};
    EXPECT_EQ(memcmp(a.ipx, expected, 10), 0);
    EXPECT_TRUE(Sys_SendPacket(4, "ping", &a));
    a.type = NA_BROADCAST_IPX;
    EXPECT_TRUE(Sys_SendPacket(4, "ping", &a));
}

TEST(NetAddressTest, StringToSockaddrTable)
{
    struct
    {
        const char *text;
        bool ok;
        SysSockFamily family;
        uint8_t ip[4];
    } cases[] = {
        {"127.0.0.1", true, SYS_SOCK_IPV4, {127, 0, 0, 1}},
        {"192.168.1.20", true, SYS_SOCK_IPV4, {192, 168, 1, 20}},
        {"0.0.0.0", true, SYS_SOCK_IPV4, {0, 0, 0, 0}},
        {"1.2.3", false, SYS_SOCK_NONE, {}},
        {"1.2.3.256", false, SYS_SOCK_NONE, {}},
        {"300.1.1.1", false, SYS_SOCK_NONE, {}},
        {"1.2.3.4x", false, SYS_SOCK_NONE, {}},
        {"1..2.3", false, SYS_SOCK_NONE, {}},
        {"4294967295", false, SYS_SOCK_NONE, {}},
        {"", false, SYS_SOCK_NONE, {}},
        {"localhost", true, SYS_SOCK_IPV4, {127, 0, 0, 1}},
        {"00000001.0123456789ab", true, SYS_SOCK_IPX, {}},
        {"0000000g.0123456789ab", false, SYS_SOCK_NONE, {}},
        {"00000001:0123456789ab", false, SYS_SOCK_NONE, {}},
        {"00000001.0123456789abc", false, SYS_SOCK_NONE, {}},
        // One step outside each range of hexadecimal digits.
        {"0000000/.0123456789ab", false, SYS_SOCK_NONE, {}},
        {"0000000:.0123456789ab", false, SYS_SOCK_NONE, {}},
        {"0000000@.0123456789ab", false, SYS_SOCK_NONE, {}},
        {"0000000G.0123456789ab", false, SYS_SOCK_NONE, {}},
        {"0000000`.0123456789ab", false, SYS_SOCK_NONE, {}},
        {"00000001.0123456789a/", false, SYS_SOCK_NONE, {}},
    };
    for (const auto &c : cases)
    {
        SysSockAddress s;
        EXPECT_EQ(Sys_StringToSockaddr(c.text, &s), c.ok) << c.text;
        EXPECT_EQ(s.family, c.family) << c.text;
        if (c.ok && c.family == SYS_SOCK_IPV4)
        {
            EXPECT_EQ(memcmp(s.ip, c.ip, 4), 0) << c.text;
            EXPECT_EQ(s.port, 0) << c.text;
        }
    }
}

// Texts that can be host names are looked up (and only the first answer
// counts); an IPv6 literal, a bracketed address, blanks, control or non-ASCII
// bytes, empty or overlong labels and names are refused without a lookup.
TEST(NetAddressTest, OnlyTextsThatCanBeHostNamesAreLookedUp)
{
    ScopedTestResolver resolver;
    const std::string label63(63, 'a');
    const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    struct
    {
        std::string text;
        bool lookedUp;
        bool ok;
    } cases[] = {
        {"master.example", true, true},
        {"Host_1.example.", true, true},
        {"velmora-master", true, true},
        {"unknown.example", true, false},
        {label63 + ".example", true, false},
        {name253, true, false},
        {"a" + name253, false, false},
        {label63 + "a.example", false, false},
        {"::1", false, false},
        {"::ffff:127.0.0.1", false, false},
        {"[::1]", false, false},
        {"fe80::1%lo", false, false},
        {"[127.0.0.1]", false, false},
        {"master .example", false, false},
        {"master.example\n", false, false},
        {"mas\x01ter", false, false},
        {"h\xc3\xb4te", false, false},
        {".example", false, false},
        {"master..example", false, false},
        {".", false, false},
        {"master/example", false, false},
        {"master.example:28960", false, false},
    };
    for (const auto &c : cases)
    {
        s_namesLookedUp.clear();
        SysSockAddress s;
        EXPECT_EQ(Sys_StringToSockaddr(c.text.c_str(), &s), c.ok) << c.text;
        EXPECT_EQ(s_namesLookedUp.size(), c.lookedUp ? 1u : 0u) << c.text;
        if (c.ok)
        {
            EXPECT_EQ(s.family, SYS_SOCK_IPV4) << c.text;
            EXPECT_EQ(s.ip[3], 7) << c.text;
            EXPECT_EQ(s.port, 0) << c.text;
        }
    }

    // Through the address parser: an IPv6 form with a port reaches no lookup
    // either; a name with a port is looked up without it.
    s_namesLookedUp.clear();
    NetAddress a;
    EXPECT_FALSE(NET_ParseAddress("[::1]:28960", &a));
    EXPECT_EQ(a.type, NA_BAD);
    EXPECT_TRUE(s_namesLookedUp.empty());
    ASSERT_TRUE(NET_ParseAddress("master.example:20810", &a));
    EXPECT_EQ(a.type, NA_IP);
    EXPECT_EQ(ntohs(a.port), 20810);
    ASSERT_EQ(s_namesLookedUp.size(), 1u);
    EXPECT_EQ(s_namesLookedUp[0], "master.example");
}

// The last digit of each range reads as its value, in either position of a byte.
TEST(NetAddressTest, IpxAddressDigitsAtTheEdgesOfTheirRanges)
{
    SysSockAddress s;
    ASSERT_TRUE(Sys_StringToSockaddr("09afAF90.FfaA0f9F0000", &s));
    EXPECT_EQ(s.family, SYS_SOCK_IPX);
    const uint8_t net[4] = {0x09, 0xaf, 0xaf, 0x90};
    const uint8_t node[6] = {0xff, 0xaa, 0x0f, 0x9f, 0x00, 0x00};
    EXPECT_EQ(memcmp(s.ipxNet, net, 4), 0);
    EXPECT_EQ(memcmp(s.ipxNode, node, 6), 0);
}

TEST(NetAddressTest, ConversionsRoundTrip)
{
    NetAddress ip = LoopbackAddress(28960);
    SysSockAddress s;
    NetadrToSockadr(&ip, &s);
    EXPECT_EQ(s.family, SYS_SOCK_IPV4);
    EXPECT_EQ(s.port, htons(28960));
    NetAddress back = Sys_SockaddrToNetAddress(&s);
    EXPECT_EQ(memcmp(&back, &ip, sizeof(ip)), 0);

    NetAddress broadcast = {};
    broadcast.type = NA_BROADCAST;
    broadcast.port = htons(28960);
    NetadrToSockadr(&broadcast, &s);
    const uint8_t all[4] = {255, 255, 255, 255};
    EXPECT_EQ(memcmp(s.ip, all, 4), 0);

    NetAddress ipxBroadcast = {};
    ipxBroadcast.type = NA_BROADCAST_IPX;
    NetadrToSockadr(&ipxBroadcast, &s);
    EXPECT_EQ(s.family, SYS_SOCK_IPX);
    EXPECT_EQ(s.ipxNode[0], 0xFF);
    EXPECT_EQ(s.ipxNet[0], 0);

    NetAddress bad = {};
    bad.type = NA_BAD;
    NetadrToSockadr(&bad, &s);
    EXPECT_EQ(s.family, SYS_SOCK_NONE);
}

TEST(NetAddressTest, PrivateAddressTable)
{
    struct
    {
        int type;
        uint8_t ip[4];
        bool isPrivate;
    } cases[] = {
        {NA_IP, {10, 0, 0, 1}, true},
        {NA_IP, {10, 255, 255, 255}, true},
        {NA_IP, {11, 0, 0, 1}, false},
        {NA_IP, {127, 0, 0, 1}, true},
        {NA_IP, {127, 1, 2, 3}, true},
        {NA_IP, {169, 254, 0, 1}, true},
        {NA_IP, {169, 253, 0, 1}, false},
        {NA_IP, {169, 255, 0, 1}, false},
        {NA_IP, {172, 15, 255, 255}, false},
        {NA_IP, {172, 16, 0, 0}, true},
        {NA_IP, {172, 31, 255, 255}, true},
        {NA_IP, {172, 32, 0, 1}, false},
        {NA_IP, {192, 168, 0, 1}, true},
        {NA_IP, {192, 169, 0, 1}, false},
        {NA_IP, {8, 8, 8, 8}, false},
        {NA_BOT, {}, true},
        {NA_LOOPBACK, {}, true},
        {NA_IPX, {}, true},
        {NA_BAD, {10, 0, 0, 1}, false},
        {NA_BROADCAST, {}, false},
    };
    for (const auto &c : cases)
    {
        NetAddress a = {};
        a.type = c.type;
        memcpy(a.ip, c.ip, 4);
        EXPECT_EQ(NET_IsPrivateAddress(&a), c.isPrivate)
            << c.type << " " << int(c.ip[0]) << "." << int(c.ip[1]) << "." << int(c.ip[2]) << "." << int(c.ip[3]);
        if (c.isPrivate)
        {
            EXPECT_TRUE(NET_IsOnLocalSubnet(&a));
        }
    }
}

// -- SOCKS5 ---------------------------------------------------------------------

// A relay of the test: the TCP control exchange on one thread, and a UDP
// socket the test drives itself. Behaviour is chosen per test.
struct TestRelay
{
    enum Mode
    {
        GRANT,         // user/password accepted, relay address 0.0.0.0
        BAD_VERSION,   // answers the greeting with version 4
        DENY_AUTH,     // refuses the password
        DENY_SHORT,    // refuses the association with a two-byte reply and stays connected
        NOT_IPV4,      // grants the association at a relay address that is a host name
    };

    explicit TestRelay(Mode m) : mode(m)
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        listen(listener, 1);
        tcpPort = PortOf(listener);
        udp = OpenPeer();
        udpPort = PortOf(udp);
        thread = std::thread([this] { Serve(); });
    }
    ~TestRelay()
    {
        done = true;
        if (thread.joinable())
            thread.join();
        if (control >= 0)
            close(control);
        close(listener);
        close(udp);
    }

    bool ReadExact(uint8_t *out, int n)
    {
        int got = 0;
        while (got < n)
        {
            pollfd pfd = {control, POLLIN, 0};
            if (poll(&pfd, 1, 3000) != 1)
                return false;
            ssize_t r = recv(control, out + got, static_cast<size_t>(n - got), 0);
            if (r <= 0)
                return false;
            got += static_cast<int>(r);
        }
        return true;
    }

    void Serve()
    {
        pollfd pfd = {listener, POLLIN, 0};
        if (poll(&pfd, 1, 3000) != 1)
            return;
        control = accept(listener, nullptr, nullptr);
        uint8_t b[600];
        if (!ReadExact(b, 2) || !ReadExact(b + 2, b[1]))
            return;
        greeting.assign(b, b + 2 + b[1]);
        if (mode == BAD_VERSION)
        {
            const uint8_t reply[2] = {4, 0};
            send(control, reply, 2, 0);
            return;
        }
        const uint8_t method[2] = {5, 2};
        send(control, method, 2, 0);
        if (!ReadExact(b, 2) || !ReadExact(b + 2, b[1] + 1))
            return;
        int userLength = b[1];
        user.assign(reinterpret_cast<char *>(b + 2), static_cast<size_t>(userLength));
        int passwordLength = b[2 + userLength];
        if (!ReadExact(b, passwordLength))
            return;
        password.assign(reinterpret_cast<char *>(b), static_cast<size_t>(passwordLength));
        const uint8_t authReply[2] = {1, static_cast<uint8_t>(mode == DENY_AUTH ? 1 : 0)};
        send(control, authReply, 2, 0);
        if (mode == DENY_AUTH)
            return;
        if (!ReadExact(b, 10))
            return;
        associate.assign(b, b + 10);
        if (mode == DENY_SHORT)
        {
            const uint8_t denied[2] = {5, 2};
            send(control, denied, 2, 0);
            while (!done)
                usleep(1000);
            return;
        }
        if (mode == NOT_IPV4)
        {
            const uint8_t named[4] = {5, 0, 0, 3};
            send(control, named, 4, 0);
            while (!done)
                usleep(1000);
            return;
        }
        uint16_t relayPort = htons(static_cast<uint16_t>(udpPort));
        uint8_t reply[10] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
        memcpy(reply + 8, &relayPort, 2);
        // Sent in two pieces: the reader must wait for the whole reply.
        send(control, reply, 6, 0);
        usleep(20000);
        send(control, reply + 6, 4, 0);
        while (!done)
            usleep(1000);
    }

    Mode mode;
    int listener = -1;
    int control = -1;
    int udp = -1;
    int tcpPort = 0;
    int udpPort = 0;
    std::atomic<bool> done{false};
    std::vector<uint8_t> greeting;
    std::vector<uint8_t> associate;
    std::string user;
    std::string password;
    std::thread thread;
};

class SocksTest : public NetTest
{
protected:
    void EnableSocks(const TestRelay &relay, const char *user, const char *password)
    {
        SetDvar("net_socksEnabled", "1");
        SetDvar("net_socksServer", "127.0.0.1");
        SetDvar("net_socksPort", std::to_string(relay.tcpPort).c_str());
        SetDvar("net_socksUsername", user);
        SetDvar("net_socksPassword", password);
    }
};

TEST_F(SocksTest, RelayCarriesDatagramsBothWays)
{
    TestRelay relay(TestRelay::GRANT);
    EnableSocks(relay, "player", "s3cret-pass");
    int port = OpenOnFreePort();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(NET_SocksRelayActive());
    relay.done = true;
    relay.thread.join();

    EXPECT_EQ(relay.greeting, (std::vector<uint8_t>{5, 2, 0, 2}));
    EXPECT_EQ(relay.user, "player");
    EXPECT_EQ(relay.password, "s3cret-pass");
    ASSERT_EQ(relay.associate.size(), 10u);
    EXPECT_EQ((relay.associate[8] << 8) | relay.associate[9], port);
    // The password never reaches a print.
    EXPECT_EQ(Printed().find("s3cret-pass"), std::string::npos);

    // Outgoing: wrapped in the relay header and sent to the relay, whose
    // reply address 0.0.0.0 was replaced by the proxy's own.
    NetAddress to = LoopbackAddress(4321);
    ASSERT_TRUE(Sys_SendPacket(5, "hello", &to));
    ASSERT_TRUE(WaitReadable(relay.udp));
    uint8_t got[64];
    ASSERT_EQ(recv(relay.udp, got, sizeof(got), 0), 15);
    const uint8_t header[10] = {0, 0, 0, 1, 127, 0, 0, 1, 4321 >> 8, 4321 & 0xFF};
    EXPECT_EQ(memcmp(got, header, 10), 0);
    EXPECT_EQ(memcmp(got + 10, "hello", 5), 0);

    // Incoming from the relay: the header names the peer; a fragment is dropped.
    const uint8_t fragment[14] = {0, 0, 1, 1, 10, 1, 2, 3, 0x15, 0xB3, 'b', 'a', 'd', '!'};
    SendTo(relay.udp, port, fragment, sizeof(fragment));
    // So are a header cut short and a peer address that is not IPv4.
    const uint8_t cut[9] = {0, 0, 0, 1, 10, 1, 2, 3, 0x15};
    SendTo(relay.udp, port, cut, sizeof(cut));
    const uint8_t notIpv4[14] = {0, 0, 0, 4, 10, 1, 2, 3, 0x15, 0xB3, 'b', 'a', 'd', '!'};
    SendTo(relay.udp, port, notIpv4, sizeof(notIpv4));
    const uint8_t wrapped[14] = {0, 0, 0, 1, 10, 1, 2, 3, 0x15, 0xB3, 'b', 'a', 'c', 'k'};
    SendTo(relay.udp, port, wrapped, sizeof(wrapped));
    NetAddress from;
    ASSERT_TRUE(GetPacket(&from));
    EXPECT_EQ(from.type, NA_IP);
    const uint8_t peerIp[4] = {10, 1, 2, 3};
    EXPECT_EQ(memcmp(from.ip, peerIp, 4), 0);
    EXPECT_EQ(ntohs(from.port), 0x15B3);
    EXPECT_EQ(msg.length, 14);
    EXPECT_EQ(msg.readPos, SOCKS_RELAY_HEADER_SIZE);
    EXPECT_EQ(memcmp(msg.data + 10, "back", 4), 0);
    EXPECT_FALSE(NET_GetPacket(&from, &msg));
    // The header alone is a relayed empty datagram.
    SendTo(relay.udp, port, wrapped, SOCKS_RELAY_HEADER_SIZE);
    ASSERT_TRUE(GetPacket(&from));
    EXPECT_EQ(msg.length, SOCKS_RELAY_HEADER_SIZE);
    EXPECT_EQ(msg.readPos, SOCKS_RELAY_HEADER_SIZE);

    // The largest datagram that fits behind the header goes out whole; a
    // negative length is refused before anything is copied.
    std::vector<uint8_t> largest(65507 - SOCKS_RELAY_HEADER_SIZE, 0xCD);
    ASSERT_TRUE(Sys_SendPacket(static_cast<int>(largest.size()), largest.data(), &to));
    ASSERT_TRUE(WaitReadable(relay.udp));
    std::vector<uint8_t> relayed(65536);
    ASSERT_EQ(recv(relay.udp, relayed.data(), relayed.size(), 0), 65507);
    EXPECT_EQ(relayed[65506], 0xCD);
    EXPECT_FALSE(Sys_SendPacket(-1, "hello", &to));

    // A relayed datagram too large for the buffer is reported under the peer
    // its header names, not under the relay.
    uint8_t small[12];
    MsgBuffer smallMsg;
    MSG_InitBuffer(&smallMsg, small, sizeof(small));
    SendTo(relay.udp, port, wrapped, sizeof(wrapped));
    for (int i = 0; i < 200 && Printed().find("Oversize packet") == std::string::npos; i++)
    {
        EXPECT_FALSE(NET_GetPacket(&from, &smallMsg));
        usleep(1000);
    }
    EXPECT_EQ(CountOccurrences(Printed(), "Oversize packet from 10.1.2.3:5555\n"), 1);
}

// Opened in the moments before the clock passes INT_MAX, the exchange with the
// proxy keeps its whole time-out to wait for each reply.
TEST_F(SocksTest, TheRelayOpensJustBeforeTheClocksWrap)
{
    Sys_UseTestClock(INT_MAX - 100);
    TestRelay relay(TestRelay::GRANT);
    EnableSocks(relay, "player", "s3cret-pass");
    const int port = OpenOnFreePort();
    Sys_UseRealClock();
    ASSERT_GT(port, 0);
    EXPECT_TRUE(NET_SocksRelayActive());
}

TEST_F(SocksTest, BadGreetingReplyMeansNoRelay)
{
    TestRelay relay(TestRelay::BAD_VERSION);
    EnableSocks(relay, "", "");
    ASSERT_GT(OpenOnFreePort(), 0);
    EXPECT_FALSE(NET_SocksRelayActive());
    EXPECT_NE(Printed().find("NET_OpenSocks: bad response\n"), std::string::npos);
    EXPECT_EQ(relay.greeting, (std::vector<uint8_t>{5, 1, 0}));
}

// Offered no credentials, a proxy that asks for them is refused: only the
// methods offered may be chosen.
TEST_F(SocksTest, AMethodNotOfferedMeansNoRelay)
{
    TestRelay relay(TestRelay::GRANT);
    EnableSocks(relay, "", "");
    ASSERT_GT(OpenOnFreePort(), 0);
    EXPECT_FALSE(NET_SocksRelayActive());
    EXPECT_NE(Printed().find("NET_OpenSocks: request denied\n"), std::string::npos);
    EXPECT_EQ(relay.greeting, (std::vector<uint8_t>{5, 1, 0}));
}

TEST_F(SocksTest, RefusedPasswordMeansNoRelay)
{
    TestRelay relay(TestRelay::DENY_AUTH);
    EnableSocks(relay, "player", "wrong-pass");
    ASSERT_GT(OpenOnFreePort(), 0);
    EXPECT_FALSE(NET_SocksRelayActive());
    std::string printed = Printed();
    EXPECT_NE(printed.find("NET_OpenSocks: authentication failed\n"), std::string::npos);
    EXPECT_EQ(printed.find("wrong-pass"), std::string::npos);
}

TEST_F(SocksTest, ShortDenialOfTheAssociationIsReportedAtOnce)
{
    TestRelay relay(TestRelay::DENY_SHORT);
    EnableSocks(relay, "player", "s3cret-pass");
    ASSERT_GT(OpenOnFreePort(), 0);
    EXPECT_FALSE(NET_SocksRelayActive());
    const std::string printed = Printed();
    EXPECT_NE(printed.find("NET_OpenSocks: request denied: 2\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("NET_OpenSocks: recv:"), std::string::npos) << printed;
}

TEST_F(SocksTest, ARelayAddressNotIpv4IsReportedAtOnce)
{
    TestRelay relay(TestRelay::NOT_IPV4);
    EnableSocks(relay, "player", "s3cret-pass");
    ASSERT_GT(OpenOnFreePort(), 0);
    EXPECT_FALSE(NET_SocksRelayActive());
    const std::string printed = Printed();
    EXPECT_NE(printed.find("NET_OpenSocks: relay address is not IPV4: 3\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("NET_OpenSocks: recv:"), std::string::npos) << printed;
}

TEST_F(SocksTest, OverlongCredentialsAreRefusedBeforeConnecting)
{
    SetDvar("net_socksEnabled", "1");
    SetDvar("net_socksServer", "127.0.0.1");
    SetDvar("net_socksPort", "1");
    const struct
    {
        size_t user, password;
    } overlong[] = {{256, 0}, {0, 256}, {255, 256}};
    for (const auto &c : overlong)
    {
        SetDvar("net_socksUsername", std::string(c.user, 'u').c_str());
        SetDvar("net_socksPassword", std::string(c.password, 'p').c_str());
        ASSERT_GT(OpenOnFreePort(), 0);
        EXPECT_FALSE(NET_SocksRelayActive()) << c.user << " " << c.password;
        NET_Config(false);
    }
    EXPECT_EQ(CountOccurrences(Printed(), "at most 255 characters"), 3);
}

TEST_F(SocksTest, CredentialsExactlyAtTheLimitAreSent)
{
    TestRelay relay(TestRelay::GRANT);
    EnableSocks(relay, std::string(255, 'u').c_str(), std::string(255, 'p').c_str());
    ASSERT_GT(OpenOnFreePort(), 0);
    EXPECT_TRUE(NET_SocksRelayActive());
    relay.done = true;
    relay.thread.join();
    EXPECT_EQ(relay.user, std::string(255, 'u'));
    EXPECT_EQ(relay.password, std::string(255, 'p'));
}

} // namespace
