// The connectionless exchange over UDP on 127.0.0.1: challenges, connect and
// its refusals, the stats upload, the way to the active state, test clients,
// and the limits that keep forged requests from making the server a reflector.
#include "tests/server/sv_test_fixture.h"

#include "universal/cmd.h"

#include <climits>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <thread>

class HandshakeTest : public ServerTest
{
protected:
    static constexpr const char *GUID = "0123456789abcdef0123456789abcdef";

    // Sends a text and returns the connectionless replies that came.
    std::vector<std::string> Ask(TestClient *tc, const std::string &text)
    {
        tc->connectionless.clear();
        TestClient_SendConnectionless(tc, text.c_str());
        WaitAndRead();
        TestClient_Receive(tc, 50);
        return tc->connectionless;
    }
    int Challenge(TestClient *tc, const char *guid = GUID)
    {
        const std::vector<std::string> replies = Ask(tc, std::string("getchallenge 0 \"") + guid + "\"");
        EXPECT_EQ(replies.size(), 1u);
        if (replies.empty() || replies[0].rfind("challengeResponse ", 0) != 0)
            return 0;
        return atoi(replies[0].c_str() + 18);
    }
    std::string Userinfo(TestClient *tc, int challenge, const char *extra = "")
    {
        char info[MAX_INFO_STRING] = "";
        Info_SetValueForKey(info, "name", "Wire");
        Info_SetValueForKey(info, "protocol", "6");
        Info_SetValueForKey(info, "challenge", va("%i", challenge));
        Info_SetValueForKey(info, "qport", va("%i", tc->qport));
        Info_SetValueForKey(info, "rate", "25000");
        return std::string(info) + extra;
    }
    std::vector<std::string> Connect(TestClient *tc, int challenge, const char *extra = "")
    {
        return Ask(tc, "connect \"" + Userinfo(tc, challenge, extra) + "\"");
    }
    // One stats block of the upload; size bytes of data (the full block when -1).
    void SendStats(TestClient *tc, int index, int size = -1)
    {
        if (size < 0)
            size = index < 6 ? 1240 : 752;
        std::vector<uint8_t> packet = {0xFF, 0xFF, 0xFF, 0xFF, 's', 't', 'a', 't', 's', 0};
        packet.push_back(static_cast<uint8_t>(tc->qport));
        packet.push_back(static_cast<uint8_t>(tc->qport >> 8));
        packet.push_back(static_cast<uint8_t>(index));
        for (int i = 0; i < size; i++)
            packet.push_back(static_cast<uint8_t>(index + 1));
        tc->connectionless.clear();
        TestClient_SendRaw(tc, packet.data(), static_cast<int>(packet.size()));
        WaitAndRead();
        TestClient_Receive(tc, 50);
    }
    // The i-th of many forged senders.
    static NetAddress Spoofed(int i)
    {
        NetAddress from = {};
        from.type = NA_IP;
        from.ip[0] = 10;
        from.ip[1] = static_cast<uint8_t>(i >> 8);
        from.ip[2] = static_cast<uint8_t>(i);
        from.ip[3] = 1;
        return from;
    }
    // Lets the per-address reply limit pass again.
    static void Later(int msec = 600) { Sys_AdvanceTestClock(msec); }
    // How often a text was printed.
    size_t PrintedCount(const std::string &text)
    {
        const std::string printed = Printed();
        size_t count = 0;
        for (size_t at = printed.find(text); at != std::string::npos; at = printed.find(text, at + 1))
            count++;
        return count;
    }
};

TEST_F(HandshakeTest, ChallengeConnectStatsAndTheFirstMoveReachTheActiveState)
{
    TestClient *tc = NewClient(4321, 0);
    const int challenge = Challenge(tc);
    ASSERT_NE(challenge, 0);
    Later();
    EXPECT_EQ(Challenge(tc), challenge);  // asked again before connecting: the same number

    Later();
    const std::vector<std::string> replies = Connect(tc, challenge);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], "connectResponse ");
    ServerClient *cl = &svs.clients[0];
    EXPECT_EQ(cl->state, CS_CONNECTED);
    EXPECT_STREQ(cl->guid, GUID);
    EXPECT_EQ(cl->challenge, challenge);
    EXPECT_TRUE(PrintedHas("connecting with"));
    EXPECT_NE(SvGameStub_TakeCalls().find("connect 0\nuserinfo 0\n"), std::string::npos);

    tc->challenge = challenge;
    for (int i = 0; i < 6; i++)
        SendStats(tc, i);
    ASSERT_EQ(tc->connectionless.size(), 1u);
    EXPECT_EQ(tc->connectionless[0], "statResponse 64");
    SendStats(tc, 6);
    EXPECT_EQ(tc->connectionless[0], "statResponse 0");
    EXPECT_EQ(cl->stats[6 * 1240], 7);
    EXPECT_EQ(cl->stats[8191], 7);

    Send(tc);
    TestClient_Receive(tc, 200);
    EXPECT_EQ(tc->gamestates, 1);
    EXPECT_EQ(cl->state, CS_CLIENTLOADING);
    SendMove(tc, false);
    EXPECT_EQ(cl->state, CS_ACTIVE);
    Pump(tc);
    ASSERT_NE(TestClient_LatestSnapshot(tc), nullptr);
}

// A request relayed by a SOCKS server reaches the server with the relay's
// header in front of it and the read position past that header.
TEST_F(HandshakeTest, ARelayedRequestIsReadAfterTheRelaysHeader)
{
    TestClient *tc = NewClient();
    sockaddr_in self = {};
    socklen_t length = sizeof(self);
    ASSERT_EQ(getsockname(tc->socket, reinterpret_cast<sockaddr *>(&self), &length), 0);
    NetAddress from = {};
    from.type = NA_IP;
    memcpy(from.ip, &self.sin_addr, 4);
    memcpy(&from.port, &self.sin_port, 2);
    const uint8_t header[10] = {0, 0, 0, 1, from.ip[0], from.ip[1], from.ip[2], from.ip[3], 0, 0};
    const std::string request = std::string("\xff\xff\xff\xff") + "getchallenge 0 \"" + GUID + "\"";
    uint8_t bytes[256] = {};
    memcpy(bytes, header, sizeof(header));
    memcpy(bytes + sizeof(header), request.data(), request.size());
    MsgBuffer msg;
    MSG_InitBuffer(&msg, bytes, sizeof(bytes));
    msg.length = static_cast<int>(sizeof(header) + request.size());
    msg.readPos = sizeof(header);
    tc->connectionless.clear();
    SV_HandlePacket(&from, &msg);
    TestClient_Receive(tc, 50);
    ASSERT_EQ(tc->connectionless.size(), 1u);
    EXPECT_EQ(tc->connectionless[0].rfind("challengeResponse ", 0), 0u) << tc->connectionless[0];
}

TEST_F(HandshakeTest, ConnectRefusalsAreErrorTexts)
{
    TestClient *tc = NewClient(4321, 0);
    struct Case
    {
        const char *extra;
        bool goodChallenge;
        const char *reply;
    } cases[] = {
        {"\\protocol\\5", true, "error\nEXE_SERVER_IS_DIFFERENT_VER\x15" "1.7\n"},
        {"", false, "error\nEXE_BAD_CHALLENGE"},
    };
    const int challenge = Challenge(tc);
    for (const Case &c : cases)
    {
        Later();
        char info[MAX_INFO_STRING];
        I_strncpyz(info, sizeof(info), Userinfo(tc, c.goodChallenge ? challenge : challenge + 1).c_str());
        if (c.extra[0])
            Info_SetValueForKey(info, "protocol", "5");
        const std::vector<std::string> replies = Ask(tc, std::string("connect \"") + info + "\"");
        ASSERT_EQ(replies.size(), 1u) << c.reply;
        EXPECT_EQ(replies[0], c.reply);
        EXPECT_EQ(svs.clients[0].state, CS_FREE);
    }
    // The game refuses: the text goes back and the slot stays free.
    SvGameStub_Get()->refusal[0] = "GAME_FULL";
    Later();
    const std::vector<std::string> replies = Connect(tc, challenge);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], "error\nGAME_FULL");
    EXPECT_EQ(svs.clients[0].state, CS_FREE);
    EXPECT_TRUE(PrintedHas("Game rejected a connection: GAME_FULL.\n"));
}

TEST_F(HandshakeTest, PrivateSlotsNeedTheSetPasswordAndReconnectsWait)
{
    SetDvar("sv_privateClients", "2");
    TestClient *tc = NewClient(4321, 0);
    int challenge = Challenge(tc);
    Later();
    // The default empty password opens nothing, even without a password key.
    Connect(tc, challenge);
    EXPECT_EQ(svs.clients[0].state, CS_FREE);
    EXPECT_EQ(svs.clients[2].state, CS_CONNECTED);

    // A reconnect from the same address and qport within the limit is refused.
    Later();
    SvTestEnv_Frame(50);
    Connect(tc, challenge);
    EXPECT_TRUE(PrintedHas(":reconnect rejected : too soon\n"));
    // The refusal is printed at most once a second for one address.
    Later();
    Connect(tc, challenge);
    Later();
    Connect(tc, challenge);
    EXPECT_EQ(PrintedCount(":reconnect rejected : too soon\n"), 2u);

    SetDvar("sv_privatePassword", "secret");
    TestClient *vip = NewClient(5555, 0);
    Later();
    challenge = Challenge(vip);
    Later();
    Connect(vip, challenge, "\\password\\secret");
    EXPECT_EQ(svs.clients[0].state, CS_CONNECTED);
}

TEST_F(HandshakeTest, BadGuidsCountAsUnknownAndStatsArriveOnlyWhileConnecting)
{
    TestClient *tc = NewClient(4321, 0);
    const int challenge = Challenge(tc, "not-a-guid;ban");
    Later();
    Connect(tc, challenge);
    EXPECT_STREQ(svs.clients[0].guid, "");
    EXPECT_TRUE(PrintedHas("Connecting player #0 has an unknown GUID\n"));

    // A short block is not counted; an index out of range is refused.
    SendStats(tc, 0, 100);
    EXPECT_EQ(tc->connectionless[0], "statResponse 127");
    SendStats(tc, 0, 1239);  // one byte short
    EXPECT_EQ(tc->connectionless[0], "statResponse 127");
    SendStats(tc, 9, 10);
    EXPECT_TRUE(PrintedHas("Invalid stat packet 9 of stats data\n"));
    SendStats(tc, 7, 10);    // the first index past the 7 packets
    EXPECT_TRUE(PrintedHas("Invalid stat packet 7 of stats data\n"));
    EXPECT_EQ(svs.clients[0].statPacketsReceived, 0);

    // Once playing, stats packets are ignored: they could only be forged.
    svs.clients[0].state = CS_ACTIVE;
    svs.clients[0].stats[10] = 0;
    SendStats(tc, 0);
    EXPECT_TRUE(tc->connectionless.empty());
    EXPECT_EQ(svs.clients[0].stats[10], 0);

    // An unknown sender is warned about at most once a second.
    TestClient *stranger = NewClient(1, 0);
    SendStats(stranger, 0);
    SendStats(stranger, 1);
    EXPECT_EQ(PrintedCount("unknown remote client"), 1u);
}

TEST_F(HandshakeTest, RepliesAreLimitedPerAddressAndOverall)
{
    TestClient *tc = NewClient(4321, 0);
    EXPECT_EQ(Ask(tc, "getchallenge 0").size(), 1u);
    // A second request of the kind inside 500 ms goes unanswered; another kind is answered.
    EXPECT_TRUE(Ask(tc, "getchallenge 0").empty());
    uint8_t junk[20] = {1, 0, 0, 0, 0x11, 0x22};
    TestClient_SendRaw(tc, junk, sizeof(junk));
    TestClient_SendRaw(tc, junk, sizeof(junk));
    WaitAndRead();
    TestClient_Receive(tc, 50);
    ASSERT_EQ(tc->connectionless.size(), 1u);
    EXPECT_EQ(tc->connectionless[0], "disconnect");
    Later();
    EXPECT_EQ(Ask(tc, "getchallenge 0").size(), 1u);

    // Many addresses: the global budget caps the replies of a second.
    int answered = 0;
    for (int i = 0; i < 300; i++)
    {
        const NetAddress from = Spoofed(i);
        answered += SV_AllowReply(&from, SV_LIMIT_GETCHALLENGE) ? 1 : 0;
    }
    EXPECT_LT(answered, 201);
    EXPECT_GT(answered, 100);

    // In a fresh second exactly the kind's budget of new senders is answered.
    Sys_AdvanceTestClock(1000);
    answered = 0;
    for (int i = 300; i < 600; i++)
    {
        const NetAddress from = Spoofed(i);
        answered += SV_AllowReply(&from, SV_LIMIT_GETCHALLENGE) ? 1 : 0;
    }
    EXPECT_EQ(answered, 200);
}

// Just after the clock passes INT_MAX a new address is answered once per kind
// and then held to its limit, as at any other time.
TEST_F(HandshakeTest, RepliesAreLimitedAsUsualJustAfterTheClocksWrap)
{
    Sys_AdvanceTestClock(INT_MAX - Sys_ElapsedMsec());
    Sys_AdvanceTestClock(10);
    const NetAddress from = Spoofed(7);
    for (int kind = 0; kind < SV_LIMIT_COUNT; kind++)
    {
        EXPECT_TRUE(SV_AllowReply(&from, kind)) << kind;
        EXPECT_FALSE(SV_AllowReply(&from, kind)) << kind;
    }
    Sys_AdvanceTestClock(1000);
    for (int kind = 0; kind < SV_LIMIT_COUNT; kind++)
        EXPECT_TRUE(SV_AllowReply(&from, kind)) << kind;
}

TEST_F(HandshakeTest, EachRequestCountsInTheServersProfileWhileProfiling)
{
    NET_Startup(1);  // the network dvars of the program's start
    TestClient *tc = NewClient(4321, 0);
    Ask(tc, "getinfo xyz");
    const NetProfileRing *received = &NET_OutOfBandProfile(NS_SERVER)->receive;
    EXPECT_EQ(received->writeIndex, 0);

    SetDvar("net_profile", "1");
    Later();
    Ask(tc, "getinfo xyz");
    Ask(tc, "no such request");
    ASSERT_EQ(received->writeIndex, 2);
    EXPECT_EQ(received->samples[0].size, 4 + 11);
    EXPECT_EQ(received->samples[1].size, 4 + 15);
    EXPECT_EQ(received->samples[1].fragment, 0);
}

TEST_F(HandshakeTest, AFloodOfNewAddressesKeepsYoungChallenges)
{
    TestClient *tc = NewClient(4321, 0);
    const int challenge = Challenge(tc);
    // Fill the table with spoofed requests (straight into the handler, past the limits).
    for (int i = 0; i < 2000; i++)
    {
        const NetAddress from = Spoofed(i);
        Cmd_SvTokenize("getchallenge");
        SV_GetChallenge(&from);
        Cmd_SvEndTokenizing();
    }
    Later();
    Connect(tc, challenge);
    EXPECT_EQ(svs.clients[0].state, CS_CONNECTED);
}

TEST_F(HandshakeTest, TestClientsTakeASlotAndMoveEachStep)
{
    SvSharedEntity *bot = SV_AddTestClient();
    ASSERT_NE(bot, nullptr);
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    EXPECT_EQ(svs.clients[0].testClient, 1);
    // Bots are numbered on from the program's start: the name carries the
    // number its address holds.
    EXPECT_EQ(std::string(svs.clients[0].name), "bot" + std::to_string(svs.clients[0].netchan.peer.port));
    SvGameStub_Get()->clients[0].ps.commandTime = 0;
    SvTestEnv_Frame(50);
    EXPECT_FALSE(SvGameStub_Get()->thinks[0].empty());
    // Nothing is built or sent for a test client.
    EXPECT_EQ(svs.clients[0].netchan.outSequence, 1);

    SetDvar("sv_maxclients", "2");
    EXPECT_EQ(SV_MaxClients(), 2);
    ASSERT_NE(SV_AddTestClient(), nullptr);
    EXPECT_EQ(SV_AddTestClient(), nullptr);
}

TEST_F(HandshakeTest, ClientStatsChangeOnlyWhenTheValueDiffers)
{
    TestClient *tc = Activate(0);
    const int before = svs.clients[0].reliableSequence;
    SV_SetClientStat(0, 5, 9);
    SV_SetClientStat(0, 5, 9);
    SV_SetClientStat(0, 2001, 123456);
    SV_SetClientStat(0, 3498, 1);
    EXPECT_EQ(svs.clients[0].reliableSequence, before + 2);
    EXPECT_EQ(svs.clients[0].stats[4 + 5], 9);
    int value;
    memcpy(&value, svs.clients[0].stats + 4 + 2000 + 4, 4);
    EXPECT_EQ(value, 123456);
    (void)tc;

    // Byte stats end below 2000, 32-bit ones below 3498; a slot past the
    // server's clients has none.
    struct Case
    {
        int clientNum;
        int index;
        int value;
        int readBack;
    } cases[] = {
        {0, 1999, 0x1FF, 0xFF},
        {0, 2000, 0x12345678, 0x12345678},
        {0, 3497, -7, -7},
        {0, 3498, 5, 0},
        {SV_MaxClients(), 0, 5, 0},
    };
    for (const Case &c : cases)
    {
        SV_SetClientStat(c.clientNum, c.index, c.value);
        EXPECT_EQ(SV_GetClientStat(c.clientNum, c.index), c.readBack) << c.clientNum << " " << c.index;
    }
    EXPECT_EQ(SV_GetClientStat(0, 1999), 0xFF);  // not overwritten by its neighbour
}

TEST_F(HandshakeTest, LoopbackConnectsWithoutAChallengeOrPingFilter)
{
    SetDvar("sv_minPing", "500");
    NetAddress local = {};
    local.type = NA_LOOPBACK;
    Cmd_SvTokenize("connect \"\\name\\Host\\protocol\\6\\challenge\\0\\qport\\9\"");
    SV_DirectConnect(&local);
    Cmd_SvEndTokenizing();
    EXPECT_EQ(svs.clients[0].state, CS_CONNECTED);
    EXPECT_STREQ(svs.clients[0].name, "Host");
    EXPECT_EQ(svs.clients[0].netchan.qport, 9);
}

// The master hears at once of a server that just got its first player or
// just became full.
TEST_F(HandshakeTest, TheFirstAndTheLastFreeSlotAskForAHeartbeat)
{
    SetDvar("sv_maxclients", "3");
    const bool due[] = {true, false, true};
    for (int i = 0; i < 3; i++)
    {
        svs.nextHeartbeatTime = svs.time + 100000;
        ASSERT_NE(SV_AddTestClient(), nullptr);
        EXPECT_EQ(svs.nextHeartbeatTime == INT32_MIN, due[i]) << i;
    }
}

// A client that connects again from its address and qport takes its own slot
// back: a connected one is freed first (the game hears it leave), a zombie is
// taken at once without waiting out its zombie time.
TEST_F(HandshakeTest, AReconnectTakesItsOwnSlotBackEvenFromAZombie)
{
    TestClient *a = NewClient(4321, 0);
    TestClient *b = NewClient(4400, 0);
    const int challengeA = Challenge(a);
    Later();
    const int challengeB = Challenge(b);
    Later();
    Connect(a, challengeA);
    Later();
    Connect(b, challengeB);
    ASSERT_EQ(svs.clients[0].state, CS_CONNECTED);
    ASSERT_EQ(svs.clients[1].state, CS_CONNECTED);

    svs.time += 3000;  // past "sv_reconnectlimit"
    SvGameStub_TakeCalls();
    Later();
    Connect(a, challengeA);
    EXPECT_TRUE(PrintedHas(":reconnect. same qport: 1, same port: 1\n"));
    EXPECT_EQ(svs.clients[0].state, CS_CONNECTED);
    EXPECT_EQ(svs.clients[2].state, CS_FREE);
    EXPECT_EQ(SvGameStub_TakeCalls().rfind("disconnect 0\nconnect 0\n", 0), 0u);

    SV_DropClient(&svs.clients[0], "EXE_DISCONNECTED");
    ASSERT_EQ(svs.clients[0].state, CS_ZOMBIE);
    svs.time += 3000;
    SvGameStub_TakeCalls();
    Later();
    const std::vector<std::string> replies = Connect(a, challengeA);
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back(), "connectResponse ");
    EXPECT_EQ(svs.clients[0].state, CS_CONNECTED);
    EXPECT_EQ(svs.clients[2].state, CS_FREE);
    EXPECT_EQ(SvGameStub_TakeCalls().rfind("connect 0\n", 0), 0u);
}

// Malformed and hostile requests through the real dispatcher: each gets the
// reply its command gives any bad input, or silence; none takes a slot.
TEST_F(HandshakeTest, MalformedRequestsGetTheirRefusalOrSilence)
{
    using namespace std::string_literals;
    const std::string oob = "\xff\xff\xff\xff"s;
    const std::string version = "error\nEXE_SERVER_IS_DIFFERENT_VER\x15" "1.7\n";
    const std::string longName(3000, 'a');
    struct Case
    {
        const char *what;
        std::string packet;
        std::string reply;  // the start of the one reply; empty: none comes
    } cases[] = {
        {"an empty line", oob, ""},
        {"an unknown command", oob + "xyzzy 1 2 3", ""},
        {"connect without its userinfo", oob + "connect", version},
        {"connect with a line far over its length",
         oob + "connect \"\\protocol\\6\\challenge\\1\\qport\\5\\name\\" + longName + "\"", "error\nEXE_BAD_CHALLENGE"},
        {"connect with a challenge past the int range",
         oob + "connect \"\\protocol\\6\\challenge\\99999999999999999999\\qport\\5\"", "error\nEXE_BAD_CHALLENGE"},
        {"stats without its header", oob + "stats", ""},
        {"stats with a qport and no index", oob + "stats\n\x05"s, ""},
        {"getchallenge with a GUID of 5000 bytes", oob + "getchallenge 0 " + std::string(5000, 'f'),
         "challengeResponse "},
        {"a command in capitals, its line cut by a zero byte", oob + "GETCHALLENGE\0junk"s, "challengeResponse "},
    };
    TestClient *tc = NewClient(4321, 0);
    for (const Case &c : cases)
    {
        Later();
        tc->connectionless.clear();
        TestClient_SendRaw(tc, c.packet.data(), static_cast<int>(c.packet.size()));
        WaitAndRead();
        TestClient_Receive(tc, 20);
        if (c.reply.empty())
        {
            EXPECT_TRUE(tc->connectionless.empty()) << c.what << ": " << tc->connectionless[0];
            continue;
        }
        ASSERT_EQ(tc->connectionless.size(), 1u) << c.what;
        EXPECT_EQ(tc->connectionless[0].rfind(c.reply, 0), 0u) << c.what << ": " << tc->connectionless[0];
    }
    for (int i = 0; i < SV_MaxClients(); i++)
        EXPECT_EQ(svs.clients[i].state, CS_FREE) << i;
}

// A sandbox can refuse the system's random source: a challenge is still
// handed out (from the C library's generator) instead of the request never
// ending. Run in a child whose getrandom fails with ENOSYS.
TEST_F(HandshakeTest, AChallengeComesEvenWithoutTheSystemsRandomSource)
{
    TestClient *tc = NewClient(4321, 0);
    const NetAddress from = TestClient_Address(tc);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program = {static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(2);
        Cmd_SvTokenize("getchallenge 0");
        SV_GetChallenge(&from);
        Cmd_SvEndTokenizing();
        _exit(0);
    }
    int status = 0;
    pid_t done = 0;
    // A hang is what this looks for: the child answers in milliseconds, and
    // only a loop that never ends waits the whole 30 s.
    for (int i = 0; i < 3000 && done == 0; i++)
    {
        done = waitpid(child, &status, WNOHANG);
        if (done == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0)
    {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the challenge request never ended";
    }
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "no seccomp filter in this environment";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    TestClient_Receive(tc, 200);
    ASSERT_EQ(tc->connectionless.size(), 1u);
    EXPECT_EQ(tc->connectionless[0].rfind("challengeResponse ", 0), 0u);
}

