// Server messages: the scramble against the client's own, the game-state
// overflow, the recovery of an overflowed message, a message too long once
// coded, the rate and padding.
#include "tests/server/sv_test_fixture.h"
#include "universal/huffman.h"
#include "win32/sys_net.h"

#include <algorithm>
#include <vector>

TEST(ServerScramble, MatchesTheClientsScrambleAndAnEmptyTextKeepsTheKey)
{
    struct Case
    {
        const char *text;
        int key;
    };
    // Texts of odd and even lengths, one longer than the block, and blocks
    // shorter than, equal to and past the key's period.
    const std::string longText(1023, 'z');
    const Case cases[] = {{"", 0x3C},         {"a", 0},    {"ab", 0x11}, {"say hello", 0xA5},
                          {"userinfo \\name\\x", 0xFF}, {"abcd", 7}, {longText.c_str(), 0x42}};
    for (const Case &c : cases)
    {
        for (int length : {1, 7, 8, 13, 300, 5000})
        {
            std::vector<uint8_t> server(length);
            std::vector<uint8_t> client(length);
            for (int i = 0; i < length; i++)
                server[i] = client[i] = static_cast<uint8_t>(i * 7 + i / 251);
            SV_ScrambleBytes(server.data(), length, c.key, c.text);
            TestClient_Scramble(client.data(), length, c.key, c.text);
            EXPECT_EQ(server, client) << strlen(c.text) << " " << length;
            SV_ScrambleBytes(server.data(), length, c.key, c.text);
            for (int i = 0; i < length; i++)
                ASSERT_EQ(server[i], static_cast<uint8_t>(i * 7 + i / 251)) << c.text;
        }
    }
    uint8_t bytes[4] = {0, 0, 0, 0};
    SV_ScrambleBytes(bytes, 4, 0x3C, "");
    for (uint8_t b : bytes)
        EXPECT_EQ(b, 0x3C);
}

TEST_F(ServerTest, StatsAreAskedForAtMostOnceASecond)
{
    TestClient *tc = NewClient();
    ASSERT_TRUE(Place(tc, 0));
    const auto requests = [tc] {
        TestClient_Receive(tc, 50);
        int count = 0;
        for (const std::string &text : tc->connectionless)
            count += text == "requeststats\n";
        return count;
    };
    // Every packet of a client without stats asks again; one answer a second.
    for (int i = 0; i < 4; i++)
        Send(tc);
    EXPECT_EQ(requests(), 1);
    for (int i = 0; i < 19; i++)
        Pump(tc);
    Send(tc);
    EXPECT_EQ(requests(), 1);
    Pump(tc);
    Send(tc);
    EXPECT_EQ(requests(), 2);
}

TEST_F(ServerTest, AGameStateThatOverflowsDropsTheClient)
{
    TestClient *tc = NewClient();
    ASSERT_TRUE(Place(tc, 0, "Big"));
    svs.clients[0].statPacketsReceived = STATS_ALL_RECEIVED;
    const std::string text(60, 'q');
    for (int i = 2; i < MAX_CONFIGSTRINGS; i++)
        SV_SetConfigstring(i, text.c_str());
    Send(tc);
    EXPECT_TRUE(PrintedHas("WARNING: gamestate overflowed for Big\n"));
    EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE);
    EXPECT_TRUE(PrintedHas("0:Big EXE_SERVERMESSAGEOVERFLOW\n"));
}

TEST_F(ServerTest, ALargeGameStateArrivesInFragments)
{
    TestClient *tc = NewClient();
    ASSERT_TRUE(Place(tc, 0));
    svs.clients[0].statPacketsReceived = STATS_ALL_RECEIVED;
    for (int i = 100; i < 400; i++)
        SV_SetConfigstring(i, va("model_%d_with_a_long_enough_name", i));
    Send(tc);
    // The fragments go one per step under the rate ("sv_maxRate" 5000 caps it).
    for (int i = 0; i < 100 && tc->gamestates == 0; i++)
        Pump(tc);
    ASSERT_EQ(tc->gamestates, 1);
    EXPECT_EQ(tc->configstrings[250], "model_250_with_a_long_enough_name");
    // Slots left empty that have no constant text are not sent.
    for (int i = 0; i < 100; i++)
    {
        if (!Com_IsConstConfigStringSlot(i) && !SV_ConfigstringText(i)[0])
        {
            EXPECT_EQ(tc->configstrings.count(i), 0u) << i;
        }
    }
}

TEST_F(ServerTest, AGameStateAskedForWhileFragmentsAreOutFollowsThem)
{
    TestClient *tc = NewClient();
    ServerClient *cl = &svs.clients[0];
    ASSERT_NO_FATAL_FAILURE(SendGameStateInFragments(tc));
    // As a finished download asks for it: the client has the current server
    // id and never asks again.
    SV_SendClientGameState(cl);
    for (int i = 0; i < 200 && tc->gamestates < 2; i++)
        Pump(tc);
    EXPECT_EQ(tc->gamestates, 2);
}

TEST_F(ServerTest, TheLastMessagesOfAShutdownFollowTheFragmentsStillOut)
{
    // A message started while fragments are out would be joined with them
    // at the other end: the game state still going out goes first, whole.
    TestClient *tc = NewClient();
    ASSERT_NO_FATAL_FAILURE(SendGameStateInFragments(tc));
    SV_StopServer("EXE_SERVERQUIT");
    TestClient_Receive(tc, 200);
    EXPECT_EQ(tc->gamestates, 1);
    EXPECT_EQ(tc->configstrings[250], "model_250_with_a_long_enough_name");
    ASSERT_FALSE(tc->connectionless.empty());
    EXPECT_EQ(tc->connectionless.front(), "disconnect EXE_SERVERQUIT");
}

TEST_F(ServerTest, AnOverflowedMessageIsRebuiltWithThePendingCommands)
{
    TestClient *tc = Activate(0);
    SetDvar("sv_padPackets", "2147483647");
    SetDvar("sv_maxRate", "0");
    Pump(tc);  // the changed server info goes first
    ServerClient *cl = &svs.clients[0];
    AcknowledgeAllCommands(cl);
    SetDvar("sv_padPackets", "0");
    const std::string text = "h " + std::string(1021, 'p');
    for (int i = 0; i < 128; i++)
        SV_AddServerCommand(cl, SV_CMD_RELIABLE, (text.substr(0, 1000) + std::to_string(i)).c_str());
    // 128 commands of 1000 characters fit; padding pushes the snapshot over.
    SetDvar("sv_padPackets", "2147483647");
    Pump(tc);
    EXPECT_TRUE(PrintedHas("WARNING: msg overflowed for Player, trying to recover\n"));
    EXPECT_TRUE(PrintedHas("-- Unacknowledged Server Commands for client 0:Player --\n"));
    EXPECT_EQ(cl->state, CS_ACTIVE);
    for (int i = 0; i < 200 && tc->commandsReceived.size() < 120; i++)
        Pump(tc);
    EXPECT_GE(tc->commandsReceived.size(), 120u);
}

TEST_F(ServerTest, AMessageWhoseCodingDoesNotFitDropsTheClient)
{
    TestClient *tc = Activate(0);
    ServerClient *cl = &svs.clients[0];
    AcknowledgeAllCommands(cl);
    // Distinct commands of the byte with the longest code: they fit the
    // message buffer, but coded they are longer than any message.
    int longest = 1;
    int longestLength = 0;
    for (int symbol = 1; symbol < 256; symbol++)
    {
        uint32_t bits;
        int length;
        Huff_GetCode(symbol, &bits, &length);
        if (length > longestLength)
        {
            longest = symbol;
            longestLength = length;
        }
    }
    const std::string text = "h " + std::string(1000, static_cast<char>(longest));
    for (int i = 0; i < 120; i++)
        SV_AddServerCommand(cl, SV_CMD_RELIABLE, (text + std::to_string(i)).c_str());
    Pump(tc);
    EXPECT_EQ(cl->state, CS_ZOMBIE);
    EXPECT_TRUE(PrintedHas("WARNING: client disconnected for msg overflow: Player\n"));
    EXPECT_TRUE(PrintedHas("0:Player EXE_SERVERMESSAGEOVERFLOW\n"));
    // The zombie's messages cannot be coded either: tried once a second, told once.
    for (int i = 0; i < 10; i++)
        Pump(tc);
    const std::string printed = Printed();
    EXPECT_EQ(printed.find("disconnected for msg overflow"), printed.rfind("disconnected for msg overflow"));
}

TEST_F(ServerTest, RateSpacesMessagesToRemoteClients)
{
    ServerClient cl = {};
    cl.rate = 5000;
    SetDvar("sv_maxRate", "0");
    EXPECT_EQ(SV_RateMsec(&cl, 1452), 300);
    EXPECT_EQ(SV_RateMsec(&cl, 5000), (1500 + 48) * 1000 / 5000);
    SetDvar("sv_maxRate", "500");  // below 1000 counts as 1000
    EXPECT_EQ(SV_RateMsec(&cl, 952), 1000);
    SetDvar("sv_debugRate", "1");
    SV_RateMsec(&cl, 100);
    EXPECT_TRUE(PrintedHas("It would take 148ms to send 100 bytes to client  (rate 5000)\n"));
    // No rate at all counts as the least, with no cap to bound it.
    SetDvar("sv_maxRate", "0");
    cl.rate = 0;
    EXPECT_EQ(SV_RateMsec(&cl, 952), 1000);
}

TEST_F(ServerTest, DebugReliableCommandsListsTheUnacknowledged)
{
    TestClient *tc = Activate(0);
    SetDvar("sv_debugReliableCmds", "1");
    ServerClient *cl = &svs.clients[0];
    cl->reliableAcknowledge = cl->reliableSequence;
    SV_AddServerCommand(cl, SV_CMD_RELIABLE, "h one");
    SV_AddServerCommand(cl, SV_CMD_RELIABLE, "h two");
    Pump(tc);
    EXPECT_TRUE(PrintedHas("Client Player has the following un-ack'd reliable commands:\n"));
    EXPECT_TRUE(PrintedHas("1: h two\n"));
}

// A client whose acknowledged message lies more than 28 back is sent to at
// random intervals that grow; 28 back it is still sent to at once.
TEST_F(ServerTest, AClientThatStopsAcknowledgingIsBackedOff)
{
    TestClient *tc = Activate(0);
    ServerClient *cl = &svs.clients[0];
    // Enough messages, each acknowledged, for a base 29 back to exist.
    for (int i = 0; i < 40; i++)
    {
        Pump(tc);
        SendMove(tc);
    }
    ASSERT_EQ(cl->snapshotBackoff, 0);
    for (const int back : {28, 29})
    {
        cl->snapshotBackoff = 0;
        // The message about to go out takes the next sequence.
        cl->deltaMessage = cl->netchan.outSequence + 1 - back;
        Pump(tc);
        EXPECT_EQ(cl->snapshotBackoff, back > 28 ? 1 : 0) << back;
    }
}

// Commands queued past the 129th unacknowledged one (the disconnect notice)
// before the next message goes: it carries the newest 128 under their own
// sequences, none of the older ones the ring has written over.
TEST_F(ServerTest, AMessagePastTheCommandRingCarriesOnlyTheNewest)
{
    TestClient *tc = Activate(0);
    ServerClient *cl = &svs.clients[0];
    AcknowledgeAllCommands(cl);
    for (int i = 0; i < 132; i++)
        SV_AddServerCommand(cl, SV_CMD_RELIABLE, va("h %d", i));
    tc->commandsReceived.clear();
    Pump(tc);
    ASSERT_FALSE(tc->commandsReceived.empty());
    EXPECT_EQ(tc->commandsReceived.front(), "h 4");
    EXPECT_EQ(tc->commandsReceived.back(), "h 131");
    EXPECT_EQ(std::count(tc->commandsReceived.begin(), tc->commandsReceived.end(),
                         std::string("w \"EXE_SERVERCOMMANDOVERFLOW\"")),
              1);
}

// The rebuilt message of an overflow takes the commands while they fit
// below its limit: the one that would pass it waits for the next message.
TEST_F(ServerTest, AnOverflowedMessageIsRebuiltBelowItsLimit)
{
    TestClient *tc = Activate(0);
    ServerClient *cl = &svs.clients[0];
    AcknowledgeAllCommands(cl);
    // 128 commands of 1018 characters: 4 + 128 * 1024 bytes, 4 past the buffer.
    for (int i = 0; i < 128; i++)
        SV_AddServerCommand(cl, SV_CMD_RELIABLE, (va("h %03d", i) + std::string(1013, 'p')).c_str());
    Pump(tc);
    EXPECT_TRUE(PrintedHas("WARNING: msg overflowed for Player, trying to recover\n"));
    EXPECT_FALSE(PrintedHas("disconnected for msg overflow"));
    EXPECT_EQ(cl->state, CS_ACTIVE);
}

// A client on this machine or the local network is sent a message every
// step whatever its rate and message size, never marked rate-delayed.
TEST_F(ServerTest, ALocalClientIsSentEveryStepWhateverItsRate)
{
    TestClient *tc = Activate(0);
    ServerClient *cl = &svs.clients[0];
    cl->rate = 1000;
    SvGameStub *stub = SvGameStub_Get();
    if (sv.numEntities < 400)
        sv.numEntities = 400;
    for (int e = 100; e < 400; e++)
    {
        stub->entities[e].inuse = 1;
        stub->entities[e].shared.s.number = e;
        stub->entities[e].shared.s.eType = 1;
        stub->entities[e].shared.s.lerp.pos.trBase[0] = static_cast<float>(e * 3);
        stub->entities[e].shared.r.linked = 1;
    }
    int last = tc->serverMessageSequence;
    for (int i = 0; i < 5; i++)
    {
        Pump(tc);
        // At this rate a remote client would wait more than a second.
        EXPECT_GT(SV_RateMsec(cl, cl->frames[(cl->netchan.outSequence - 1) & PACKET_MASK].messageSize), 1000) << i;
        EXPECT_EQ(cl->nextSnapshotTime, svs.time - 1) << i;
        EXPECT_EQ(cl->rateDelayed, 0) << i;
        EXPECT_EQ(tc->serverMessageSequence, last + 1) << i;
        EXPECT_EQ(TestClient_LatestSnapshot(tc)->flags & SNAPFLAG_RATE_DELAYED, 0) << i;
        last = tc->serverMessageSequence;
        SendMove(tc, false);
    }
}

// A client whose acknowledgements stopped: each message spaces the next by
// a whole number of snapshot intervals drawn below a bound that doubles per
// message up to 256; an acknowledgement brings it back to every step.
TEST_F(ServerTest, TheBackOffOfASilentClientGrowsToItsCapInWholeIntervals)
{
    TestClient *tc = Activate(0);
    ServerClient *cl = &svs.clients[0];
    for (int i = 0; i < 40; i++)
    {
        Pump(tc);
        SendMove(tc);
    }
    for (int message = 0; message < 14; message++)
    {
        const int backoff = cl->snapshotBackoff;
        cl->deltaMessage = cl->netchan.outSequence - 40;
        cl->nextSnapshotTime = svs.time + 50;
        SvTestEnv_Frame(50);
        const int wait = cl->nextSnapshotTime - svs.time;
        EXPECT_EQ(wait % cl->snapshotMsec, 0) << message;
        EXPECT_GE(wait, 0) << message;
        EXPECT_LT(wait, cl->snapshotMsec << backoff) << message;
        EXPECT_EQ(cl->snapshotBackoff, std::min(backoff + 1, 8)) << message;
    }
    EXPECT_EQ(cl->snapshotBackoff, 8);
    cl->nextSnapshotTime = svs.time + 50;
    SendMove(tc);
    SvTestEnv_Frame(50);
    EXPECT_EQ(cl->snapshotBackoff, 0);
    EXPECT_EQ(cl->nextSnapshotTime, svs.time - 1);
}

// A remote client (its address counts neither as this machine nor as the
// local network: the broadcast form, which the test points at 127.0.0.1) is
// paced by its rate: a message that takes less than the snapshot interval
// waits the interval, a longer one its own time and marks the next snapshot
// rate-delayed; "sv_maxRate" caps the rate and is never below 1000; a client
// that is not playing waits at least a second unless it downloads.
TEST_F(ServerTest, ARemoteClientIsPacedByItsRate)
{
    TestClient *tc = Activate(0);
    ServerClient *cl = &svs.clients[0];
    const uint8_t loopback[4] = {127, 0, 0, 1};
    NET_SetBroadcastAddressForTests(loopback);
    struct RestoreBroadcast
    {
        ~RestoreBroadcast()
        {
            const uint8_t all[4] = {255, 255, 255, 255};
            NET_SetBroadcastAddressForTests(all);
        }
    } restore;
    cl->netchan.peer.type = NA_BROADCAST;
    ASSERT_FALSE(NET_IsOnLocalSubnet(&cl->netchan.peer));
    SvGameStub *stub = SvGameStub_Get();
    // 120 entities in view: a message too slow for the interval at these
    // rates, yet one packet (no fragments).
    constexpr int LAST = 220;
    if (sv.numEntities < LAST)
        sv.numEntities = LAST;
    for (int e = 100; e < LAST; e++)
    {
        stub->entities[e].inuse = 1;
        stub->entities[e].shared.s.number = e;
        stub->entities[e].shared.s.eType = 1;
        stub->entities[e].shared.s.lerp.pos.trBase[0] = static_cast<float>(e * 3);
    }
    const struct
    {
        const char *what;
        int rate;
        const char *maxRate;
        bool entities;      // a large message: the entities in view
        int state;
        bool download;
        int effectiveRate;  // 0: the message takes less than the interval
    } cases[] = {
        {"fast, small", 25000, "0", false, CS_ACTIVE, false, 0},
        {"slow, large", 5000, "0", true, CS_ACTIVE, false, 5000},
        {"capped by sv_maxRate", 25000, "2000", true, CS_ACTIVE, false, 2000},
        {"a cap below 1000 counts as 1000", 25000, "300", true, CS_ACTIVE, false, 1000},
        {"loading", 25000, "0", false, CS_CLIENTLOADING, false, 0},
        {"loading and downloading", 25000, "0", false, CS_CLIENTLOADING, true, 0},
    };
    for (const auto &c : cases)
    {
        cl->rate = c.rate;
        SetDvar("sv_maxRate", c.maxRate);
        for (int e = 100; e < LAST; e++)
            stub->entities[e].shared.r.linked = c.entities ? 1 : 0;
        cl->state = c.state;
        cl->download.wwwDownloadStarted = c.download ? 1 : 0;
        cl->nextSnapshotTime = svs.time + 50;
        const int sequence = cl->netchan.outSequence;
        SvTestEnv_Frame(50);
        ASSERT_EQ(cl->netchan.outSequence, sequence + 1) << c.what << ": one whole message";
        const int size = cl->frames[sequence & PACKET_MASK].messageSize;
        int wait = cl->snapshotMsec;
        if (c.effectiveRate)
        {
            wait = ((size < 1500 ? size : 1500) + 48) * 1000 / c.effectiveRate;
            ASSERT_GE(wait, cl->snapshotMsec) << c.what << ": a message this large is slower than the interval";
        }
        if (c.state != CS_ACTIVE && !c.download)
            wait = std::max(wait, 1000);
        EXPECT_EQ(cl->nextSnapshotTime - svs.time, wait) << c.what << " (" << size << " bytes)";
        EXPECT_EQ(cl->rateDelayed, c.effectiveRate ? 1 : 0) << c.what;
        if (c.state == CS_ACTIVE)
        {
            // The next snapshot says whether this one was held back by the rate.
            cl->nextSnapshotTime = svs.time + 50;
            SvTestEnv_Frame(50);
            TestClient_Receive(tc, 20);
            const TestClientSnapshot *snap = TestClient_LatestSnapshot(tc);
            ASSERT_NE(snap, nullptr) << c.what;
            EXPECT_EQ(snap->messageNum, cl->netchan.outSequence - 1) << c.what;
            EXPECT_EQ((snap->flags & SNAPFLAG_RATE_DELAYED) != 0, c.effectiveRate != 0) << c.what;
        }
    }
    cl->download.wwwDownloadStarted = 0;
}

// A delta base whose entity or client run the rings have since gone past by
// more than their size is not used: the snapshot goes whole, with the warning.
TEST_F(ServerTest, ABaseWhoseRunsTheRingsPassedGivesAFullSnapshot)
{
    SvGameStubEntity *ent = &SvGameStub_Get()->entities[100];
    ent->inuse = 1;
    ent->shared.s.number = 100;
    ent->shared.s.eType = 1;
    ent->shared.r.linked = 1;
    if (sv.numEntities <= 100)
        sv.numEntities = 101;
    TestClient *tc = Activate(0);
    const struct
    {
        const char *what;
        int64_t *counter;
        int64_t size;
        const char *warning;
    } cases[] = {
        {"entities", &svs.nextSnapshotEntities, NUM_SNAPSHOT_ENTITIES,
         "Player: Delta request from out of date entities - delta against entity "},
        {"clients", &svs.nextSnapshotClients, svs.numSnapshotClients,
         "Player: Delta request from out of date clients - delta against client "},
    };
    for (const auto &c : cases)
    {
        Pump(tc);
        SendMove(tc);
        Pump(tc);
        ASSERT_GT(TestClient_LatestSnapshot(tc)->deltaNum, 0) << c.what;
        SendMove(tc);
        // The new snapshot adds one entry of each kind: after it the base's
        // run starts exactly a ring behind the next entry, still intact.
        const ServerClient *cl = &svs.clients[0];
        const ClientFrame *base = &cl->frames[cl->deltaMessage & PACKET_MASK];
        *c.counter = (c.counter == &svs.nextSnapshotEntities ? base->firstEntity : base->firstClient) + c.size - 1;
        EXPECT_FALSE(PrintedHas(c.warning)) << c.what;
        Pump(tc);
        EXPECT_FALSE(PrintedHas(c.warning)) << c.what << ": exactly the ring size back is still kept";
        EXPECT_GT(TestClient_LatestSnapshot(tc)->deltaNum, 0) << c.what;
        SendMove(tc);
        base = &cl->frames[cl->deltaMessage & PACKET_MASK];
        // One entry further: the new snapshot's first entry takes the place
        // of the base's first.
        *c.counter = (c.counter == &svs.nextSnapshotEntities ? base->firstEntity : base->firstClient) + c.size;
        Pump(tc);
        EXPECT_TRUE(PrintedHas(c.warning)) << c.what;
        const TestClientSnapshot *snap = TestClient_LatestSnapshot(tc);
        EXPECT_EQ(snap->deltaNum, 0) << c.what;
        ASSERT_EQ(snap->entities.size(), 1u) << c.what;
        EXPECT_EQ(snap->entities[0].number, 100) << c.what;
        EXPECT_EQ(snap->clients.size(), 1u) << c.what;
    }
}
