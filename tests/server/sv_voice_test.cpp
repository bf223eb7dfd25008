// The voice relay: "v" packets from the wire-level client, the size rules
// (a bad piece ends the packet, a cut packet relays nothing of the cut
// piece), who hears a player still loading, the 40-entry queues, the talker's
// budget, zombie and "sv_voice" off, and the packet a listener is sent after
// its message.
#include "tests/server/sv_oob_fixture.h"
#include "win32/sys_clock.h"

#include <climits>

namespace
{

class ServerVoice : public ServerOobTest
{
protected:
    void SetUp() override
    {
        ServerOobTest::SetUp();
        SetDvar("sv_voice", "1");
    }

    // A "v" packet: the line, the qport, then the pieces (sizes as given,
    // data bytes = the piece's index + 1), cut to cutTo bytes when >= 0.
    static std::string VoicePacket(int qport, const std::vector<int> &sizes, int count = -1, int cutTo = -1)
    {
        std::string packet = "v";
        packet += '\0';
        packet += static_cast<char>(qport & 0xFF);
        packet += static_cast<char>((qport >> 8) & 0xFF);
        packet += static_cast<char>(count >= 0 ? count : static_cast<int>(sizes.size()));
        for (size_t i = 0; i < sizes.size(); i++)
        {
            packet += static_cast<char>(sizes[i]);
            packet += std::string(static_cast<size_t>(sizes[i] > 0 ? sizes[i] : 0), static_cast<char>(i + 1));
        }
        if (cutTo >= 0)
            packet.resize(static_cast<size_t>(cutTo));
        return packet;
    }

    static void SendVoice(TestClient *tc, const std::string &packet)
    {
        std::string raw = "\xFF\xFF\xFF\xFF" + packet;
        TestClient_SendRaw(tc, raw.data(), static_cast<int>(raw.size()));
        ReadAll();
    }

    // A slot in a state that takes voice.
    TestClient *Listener(int slot, int state)
    {
        TestClient *tc = NewClient(static_cast<uint16_t>(7000 + slot));
        EXPECT_TRUE(Place(tc, slot, ("L" + std::to_string(slot)).c_str()));
        svs.clients[slot].state = state;
        svs.clients[slot].sendVoice = 1;
        return tc;
    }
};

TEST_F(ServerVoice, ABadSizeEndsThePacketAndKeepsWhatCameBefore)
{
    TestClient *talker = Listener(0, CS_CONNECTED);
    Listener(1, CS_CONNECTED);
    SendVoice(talker, VoicePacket(talker->qport, {10, 0, 5}));
    ASSERT_EQ(svs.clients[1].voicePacketCount, 1);
    EXPECT_EQ(svs.clients[1].voicePackets[0].size, 10);
    EXPECT_EQ(svs.clients[1].voicePackets[0].talker, 0);
    EXPECT_EQ(svs.clients[1].voicePackets[0].data[9], 1);
    EXPECT_TRUE(PrintedHas("Received invalid voice packet of size 0 from L0\n"));

    // A packet cut inside a piece relays nothing of it.
    SendVoice(talker, VoicePacket(talker->qport, {4, 20}, -1, 5 + 1 + 4 + 1 + 7));
    EXPECT_EQ(svs.clients[1].voicePacketCount, 2);
    EXPECT_EQ(svs.clients[1].voicePackets[1].size, 4);
}

TEST_F(ServerVoice, ALoadingPlayerReachesEveryoneWhoTakesVoiceButNotItself)
{
    TestClient *talker = Listener(0, CS_CLIENTLOADING);
    Listener(1, CS_CONNECTED);
    Listener(2, CS_CLIENTLOADING);
    Listener(3, CS_ACTIVE);
    Listener(4, CS_ACTIVE);
    Listener(5, CS_ACTIVE);
    Listener(6, CS_ZOMBIE);
    svs.clients[4].muteList[0] = 1;
    svs.clients[5].sendVoice = 0;
    // A slot above "sv_maxclients" is never looked at.
    SetDvar("sv_maxclients", "8");
    svs.clients[8].state = CS_ACTIVE;
    svs.clients[8].sendVoice = 1;

    SendVoice(talker, VoicePacket(talker->qport, {12}));
    const int expected[] = {0, 1, 1, 1, 0, 0, 0, 0, 0};
    for (int i = 0; i <= 8; i++)
        EXPECT_EQ(svs.clients[i].voicePacketCount, expected[i]) << i;
}

TEST_F(ServerVoice, QueuesHoldFortyAndAPacketBringsAtMostForty)
{
    TestClient *talker = Listener(0, CS_CONNECTED);
    Listener(1, CS_CONNECTED);
    SendVoice(talker, VoicePacket(talker->qport, std::vector<int>(41, 1)));
    EXPECT_EQ(svs.clients[1].voicePacketCount, 40);
    Sys_AdvanceTestClock(1000);
    SendVoice(talker, VoicePacket(talker->qport, {3}));
    EXPECT_EQ(svs.clients[1].voicePacketCount, 40);
    // Pieces of 256 bytes cannot be sent on: never queued.
    uint8_t big[MAX_VOICE_PACKET_DATA] = {};
    svs.clients[1].voicePacketCount = 0;
    SV_QueueVoicePacket(1, big, 256, 0);
    SV_QueueVoicePacket(1, big, 0, 0);
    SV_QueueVoicePacket(99, big, 10, 0);
    SV_QueueVoicePacket(SV_MaxClients(), big, 10, 0);
    EXPECT_EQ(svs.clients[1].voicePacketCount, 0);
    EXPECT_EQ(svs.clients[SV_MaxClients()].voicePacketCount, 0);
    SV_QueueVoicePacket(1, big, 255, 0);
    EXPECT_EQ(svs.clients[1].voicePacketCount, 1);
}

TEST_F(ServerVoice, AListenerTakesATalkerItHasNotMuted)
{
    Listener(0, CS_ACTIVE);
    Listener(1, CS_ACTIVE);
    svs.clients[1].muteList[2] = 1;
    struct Case
    {
        int listener;
        int talker;
        bool accepts;
    };
    const Case cases[] = {
        {1, 0, true}, {1, 2, false}, {1, SV_MAX_CLIENTS - 1, true}, {1, SV_MAX_CLIENTS, false},
        {1, -1, false}, {SV_MaxClients(), 0, false}, {-1, 0, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SV_ClientAcceptsVoiceFrom(c.listener, c.talker), c.accepts) << c.listener << " " << c.talker;
    svs.clients[1].sendVoice = 0;
    EXPECT_FALSE(SV_ClientAcceptsVoiceFrom(1, 0));
}

TEST_F(ServerVoice, EachTalkerHasABudget)
{
    TestClient *talker = Listener(0, CS_CONNECTED);
    Listener(1, CS_CONNECTED);
    // 2048 bytes at once, then 8192 a second.
    SendVoice(talker, VoicePacket(talker->qport, std::vector<int>(10, 250)));
    EXPECT_EQ(svs.clients[1].voicePacketCount, 8);
    svs.clients[1].voicePacketCount = 0;
    Sys_AdvanceTestClock(125);  // 1024 bytes more
    SendVoice(talker, VoicePacket(talker->qport, std::vector<int>(10, 250)));
    EXPECT_EQ(svs.clients[1].voicePacketCount, 4);
}

// The budget is spent to its last byte; a long silence saves no more than
// the burst; pieces past the fortieth of a packet are not read, so they
// spend nothing.
TEST_F(ServerVoice, TheBudgetIsSpentExactlyAndSavesNoMoreThanTheBurst)
{
    TestClient *talker = Listener(0, CS_CONNECTED);
    Listener(1, CS_CONNECTED);
    std::vector<int> exact(8, 255);
    exact.push_back(8);  // 2048 bytes in all
    exact.push_back(1);
    SendVoice(talker, VoicePacket(talker->qport, exact));
    ASSERT_EQ(svs.clients[1].voicePacketCount, 9);
    EXPECT_EQ(svs.clients[1].voicePackets[8].size, 8);  // the last 8 bytes, then nothing

    svs.clients[1].voicePacketCount = 0;
    Sys_AdvanceTestClock(10000);
    SendVoice(talker, VoicePacket(talker->qport, std::vector<int>(10, 250)));
    EXPECT_EQ(svs.clients[1].voicePacketCount, 8);

    Sys_AdvanceTestClock(1000);
    std::vector<int> many(40, 1);
    many.push_back(255);
    SendVoice(talker, VoicePacket(talker->qport, many));
    ASSERT_EQ(svs.clients[1].voicePacketCount, 40);
    svs.clients[1].voicePacketCount = 0;
    SendVoice(talker, VoicePacket(talker->qport, std::vector<int>(8, 250)));  // 2000 of the 2008 left
    EXPECT_EQ(svs.clients[1].voicePacketCount, 8);
}

// A talker who spent the budget just before the clock passes INT_MAX gets back
// only what the time since earned, not a new burst.
TEST_F(ServerVoice, TheBudgetRefillsAtItsRateAcrossTheClocksWrap)
{
    TestClient *talker = Listener(0, CS_CONNECTED);
    Listener(1, CS_CONNECTED);
    Sys_AdvanceTestClock(INT_MAX - Sys_ElapsedMsec() - 20);
    SendVoice(talker, VoicePacket(talker->qport, std::vector<int>(10, 250)));
    EXPECT_EQ(svs.clients[1].voicePacketCount, 8);
    svs.clients[1].voicePacketCount = 0;
    Sys_AdvanceTestClock(40);  // 327 bytes more
    SendVoice(talker, VoicePacket(talker->qport, std::vector<int>(10, 250)));
    EXPECT_EQ(svs.clients[1].voicePacketCount, 1);
}

TEST_F(ServerVoice, ZombiesAreIgnoredAndVoiceOffOnlyKeepsTheSlotAlive)
{
    TestClient *talker = Listener(0, CS_ZOMBIE);
    Listener(1, CS_CONNECTED);
    svs.clients[0].lastPacketTime = 5;
    svs.time += 1000;
    SendVoice(talker, VoicePacket(talker->qport, {10}));
    EXPECT_EQ(svs.clients[0].lastPacketTime, 5);
    EXPECT_EQ(svs.clients[1].voicePacketCount, 0);

    svs.clients[0].state = CS_CONNECTED;
    SetDvar("sv_voice", "0");
    SendVoice(talker, VoicePacket(talker->qport, {10}));
    EXPECT_EQ(svs.clients[0].lastPacketTime, svs.time);
    EXPECT_EQ(svs.clients[1].voicePacketCount, 0);
    // Another qport is another sender.
    SetDvar("sv_voice", "1");
    SendVoice(talker, VoicePacket(talker->qport + 1, {10}));
    EXPECT_EQ(svs.clients[1].voicePacketCount, 0);
}

// The budget is the talker's: a player who takes the slot of one who spent it
// starts with the full burst.
TEST_F(ServerVoice, ANewPlayerInTheSlotHasTheWholeBudget)
{
    TestClient *talker = Listener(0, CS_CONNECTED);
    Listener(1, CS_CONNECTED);
    SendVoice(talker, VoicePacket(talker->qport, std::vector<int>(10, 250)));
    ASSERT_EQ(svs.clients[1].voicePacketCount, 8);
    SV_DropClient(&svs.clients[0], "EXE_DISCONNECTED");
    svs.clients[0].state = CS_FREE; // the zombie time has passed
    svs.clients[1].voicePacketCount = 0;

    TestClient *next = Listener(0, CS_CONNECTED);
    SendVoice(next, VoicePacket(next->qport, std::vector<int>(10, 250)));
    EXPECT_EQ(svs.clients[1].voicePacketCount, 8);
}

// The game picks who hears a player in the game: here only slot 2.
void OnlySlotTwoHears(int talker, const uint8_t *data, int size)
{
    SV_QueueVoicePacket(2, data, size, talker);
}

TEST_F(ServerVoice, TheGameChoosesWhoHearsAPlayerInTheGame)
{
    static SvGameInterface game;
    game = *SV_Game();
    game.selectVoiceListeners = OnlySlotTwoHears;
    SV_SetGameInterface(&game);
    TestClient *talker = Listener(0, CS_ACTIVE);
    Listener(1, CS_ACTIVE);
    Listener(2, CS_ACTIVE);
    SendVoice(talker, VoicePacket(talker->qport, {7, 8}));
    EXPECT_EQ(svs.clients[1].voicePacketCount, 0);
    ASSERT_EQ(svs.clients[2].voicePacketCount, 2);
    EXPECT_EQ(svs.clients[2].voicePackets[1].size, 8);
    EXPECT_EQ(svs.clients[2].voicePackets[1].talker, 0);
    // A player still loading is not in the game: everyone hears it.
    TestClient *loading = Listener(3, CS_CLIENTLOADING);
    SendVoice(loading, VoicePacket(loading->qport, {5}));
    EXPECT_EQ(svs.clients[1].voicePacketCount, 1);
    EXPECT_EQ(svs.clients[2].voicePacketCount, 3);
}

// A listener not yet in the game keeps what was queued for it, and gets it
// all in one packet once it is; a piece from a muted talker never joins it.
TEST_F(ServerVoice, AListenerNotYetInTheGameKeepsItsQueue)
{
    TestClient *talker = Listener(0, CS_CLIENTLOADING);
    TestClient *ears = Listener(1, CS_CONNECTED);
    TestClient *muted = Listener(2, CS_CONNECTED);
    svs.clients[1].muteList[2] = 1;
    SendVoice(talker, VoicePacket(talker->qport, {3}));
    SendVoice(muted, VoicePacket(muted->qport, {4}));
    ASSERT_EQ(svs.clients[1].voicePacketCount, 1);
    ears->connectionless.clear();
    SV_SendClientVoiceData(&svs.clients[1]);
    EXPECT_EQ(svs.clients[1].voicePacketCount, 1);
    SendVoice(talker, VoicePacket(talker->qport, {2}));
    ASSERT_EQ(svs.clients[1].voicePacketCount, 2);

    svs.clients[1].state = CS_ACTIVE;
    SV_SendClientVoiceData(&svs.clients[1]);
    EXPECT_EQ(svs.clients[1].voicePacketCount, 0);
    TestClient_Receive(ears, 200);
    std::string expected = "v";
    expected += '\0';
    expected += "\x02";
    expected += std::string("\x00\x03\x01\x01\x01", 5);
    expected += std::string("\x00\x02\x01\x01", 4);
    ASSERT_EQ(ears->connectionless.size(), 1u);
    EXPECT_EQ(ears->connectionless[0], expected);
}

TEST_F(ServerVoice, AListenerGetsItsVoiceAfterItsMessage)
{
    TestClient *listener = Activate(1, "Ears");
    svs.clients[1].sendVoice = 1;
    TestClient *talker = Listener(0, CS_CLIENTLOADING);
    SendVoice(talker, VoicePacket(talker->qport, {3, 2}));
    ASSERT_EQ(svs.clients[1].voicePacketCount, 2);
    listener->connectionless.clear();
    Pump(listener);
    EXPECT_EQ(svs.clients[1].voicePacketCount, 0);
    std::string expected = "v";
    expected += '\0';
    expected += "\x02";
    expected += std::string("\x00\x03\x01\x01\x01", 5);
    expected += std::string("\x00\x02\x02\x02", 4);
    ASSERT_EQ(listener->connectionless.size(), 1u);
    EXPECT_EQ(listener->connectionless[0], expected);
    // No voice, no packet.
    listener->connectionless.clear();
    Pump(listener);
    EXPECT_TRUE(listener->connectionless.empty());
}

} // namespace
