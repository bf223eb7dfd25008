// The server end to end through the wire-level client over UDP on 127.0.0.1:
// every slot state and transition with its print, game states, snapshots and
// their deltas, user commands reaching the game, drops and the zombie time.
#include "tests/server/sv_test_fixture.h"

#include "database/localize.h"
#include "database/strfile.h"
#include "tests/support/fs_zip_writer.h"

#include <algorithm>
#include <vector>

TEST_F(ServerTest, ClientWalksThroughEveryStateWithItsPrints)
{
    TestClient *tc = NewClient();
    ASSERT_TRUE(Place(tc, 0, "Walker"));
    EXPECT_EQ(svs.clients[0].state, CS_CONNECTED);
    EXPECT_TRUE(PrintedHas("Going from CS_FREE to CS_CONNECTED for Walker (num 0 guid "
                           "\"0123456789abcdef0123456789abcdef\")\n"));
    EXPECT_EQ(SvGameStub_TakeCalls(), "connect 0\n");

    // No stats yet: the first packet only asks for them.
    Send(tc);
    TestClient_Receive(tc, 200);
    ASSERT_EQ(tc->connectionless.size(), 1u);
    EXPECT_EQ(tc->connectionless[0], "requeststats\n");
    EXPECT_EQ(svs.clients[0].state, CS_CONNECTED);

    svs.clients[0].statPacketsReceived = STATS_ALL_RECEIVED;
    Send(tc);
    TestClient_Receive(tc, 200);
    EXPECT_TRUE(PrintedHas("SV_SendClientGameState() for Walker\n"));
    EXPECT_TRUE(PrintedHas("Going from CS_CONNECTED to CS_CLIENTLOADING for Walker\n"));
    EXPECT_EQ(svs.clients[0].state, CS_CLIENTLOADING);
    ASSERT_EQ(tc->gamestates, 1);
    EXPECT_EQ(tc->clientNum, 0);
    EXPECT_NE(tc->configstrings[CS_SERVERINFO].find("\\sv_hostname\\Vlm4Host"), std::string::npos);
    EXPECT_EQ(tc->serverId & 0xFF, sv.serverId & 0xFF);

    SendMove(tc, false);
    EXPECT_TRUE(PrintedHas("Going from CS_CLIENTLOADING to CS_ACTIVE for Walker\n"));
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    EXPECT_EQ(SvGameStub_Get()->clients[0].connected, GAME_CLIENT_CONNECTED);
    EXPECT_EQ(SvGameStub_Get()->clients[0].ps.pm_type, PM_TYPE_INTERMISSION_START);
    EXPECT_NE(SvGameStub_TakeCalls().find("begin 0\n"), std::string::npos);

    // Snapshots every step on the local network; moves reach the game.
    Pump(tc);
    const TestClientSnapshot *snap = TestClient_LatestSnapshot(tc);
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->serverTime, svs.time);
    EXPECT_EQ(snap->flags & SNAPFLAG_NOT_ACTIVE, 0);
    ASSERT_EQ(snap->clients.size(), 1u);
    EXPECT_EQ(snap->clients[0].clientIndex, 0);

    UserCmd moves[2] = {};
    moves[0].serverTime = svs.time + 10;
    moves[1].serverTime = svs.time + 20;
    moves[1].buttons = 1;
    Send(tc, moves, 2, true);
    ASSERT_EQ(SvGameStub_Get()->thinks[0].size(), 2u);
    EXPECT_EQ(SvGameStub_Get()->thinks[0][1].buttons, 1);

    // Leaving: the zombie keeps the slot for "sv_zombietime" seconds.
    TestClient_QueueCommand(tc, "disconnect");
    Send(tc);
    EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE);
    EXPECT_TRUE(PrintedHas("Going to CS_ZOMBIE from 4 for Walker\n"));
    EXPECT_TRUE(PrintedHas("0:Walker EXE_DISCONNECTED\n"));
    for (int i = 0; i < 40 && svs.clients[0].state == CS_ZOMBIE; i++)
        Pump(tc, 100);
    EXPECT_EQ(svs.clients[0].state, CS_FREE);
    EXPECT_TRUE(PrintedHas("Going from CS_ZOMBIE to CS_FREE for client #0\n"));
    EXPECT_EQ(svs.clients[0].lastPacketTime, 0);
}

TEST_F(ServerTest, SnapshotsDeltaAgainstTheAcknowledgedOneAndCarryEntities)
{
    SvGameStubEntity *ent = &SvGameStub_Get()->entities[100];
    ent->shared.r.linked = 1;
    ent->shared.s.eType = 1;
    ent->shared.s.lerp.pos.trBase[0] = 64.0f;
    TestClient *tc = Activate(0);
    Pump(tc);
    const TestClientSnapshot *first = TestClient_LatestSnapshot(tc);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->deltaNum, 0);
    ASSERT_EQ(first->entities.size(), 1u);
    EXPECT_EQ(first->entities[0].number, 100);
    EXPECT_EQ(first->entities[0].lerp.pos.trBase[0], 64.0f);

    // Acknowledge it: the next snapshot is a delta; a moved entity arrives moved.
    SendMove(tc);
    ent->shared.s.lerp.pos.trBase[0] = 80.0f;
    Pump(tc);
    const TestClientSnapshot *second = TestClient_LatestSnapshot(tc);
    ASSERT_NE(second, nullptr);
    EXPECT_GT(second->deltaNum, 0);
    ASSERT_EQ(second->entities.size(), 1u);
    EXPECT_EQ(second->entities[0].lerp.pos.trBase[0], 80.0f);

    // Unlinked: removed from the next delta.
    SendMove(tc);
    ent->shared.r.linked = 0;
    Pump(tc);
    EXPECT_TRUE(TestClient_LatestSnapshot(tc)->entities.empty());
}

TEST_F(ServerTest, FirstFourBytesOfEveryMessageAreTheLastClientCommandInClear)
{
    TestClient *tc = Activate(0);
    TestClient_QueueCommand(tc, "say hello%s");
    Send(tc);
    EXPECT_EQ(svs.clients[0].lastClientCommand, 1);
    EXPECT_STREQ(svs.clients[0].lastClientCommandString, "say hello.s");
    Pump(tc);
    int clear;
    memcpy(&clear, tc->lastClearHeader, 4);
    EXPECT_EQ(clear, 1);
    // The body was scrambled with that command's text and still reads.
    EXPECT_NE(TestClient_LatestSnapshot(tc), nullptr);
    EXPECT_EQ(tc->messagesRejected, 0);
    EXPECT_NE(SvGameStub_TakeCalls().find("command 0 say hello.s\n"), std::string::npos);
}

TEST_F(ServerTest, DeltaBaseTwentyNineMessagesBackGivesAFullSnapshot)
{
    TestClient *tc = Activate(0);
    Pump(tc);
    SendMove(tc);
    const int acked = tc->serverMessageSequence;
    for (int i = 0; i < 28; i++)
        Pump(tc);
    // The server still deltas from the old acknowledgement until it is 29 back.
    ServerClient *cl = &svs.clients[0];
    cl->deltaMessage = acked;
    ASSERT_GE(cl->netchan.outSequence - acked, 29);
    Pump(tc);
    EXPECT_EQ(TestClient_LatestSnapshot(tc)->deltaNum, 0);
    EXPECT_TRUE(PrintedHas("Player: Delta request from out of date packet.\n"));
}

TEST_F(ServerTest, DropsTellEachClientTheRightWay)
{
    TestClient *active = Activate(0, "Active");
    TestClient *loading = NewClient(4000, 77);
    ASSERT_TRUE(Place(loading, 1, "Loading"));

    // A client that never played gets the connectionless text.
    SV_DropClient(&svs.clients[1], "EXE_KICKED");
    TestClient_Receive(loading, 200);
    ASSERT_FALSE(loading->connectionless.empty());
    EXPECT_EQ(loading->connectionless.back(), "disconnect EXE_KICKED");
    EXPECT_TRUE(PrintedHas("Going to CS_ZOMBIE from 2 for Loading\n"));

    // Everyone in the game hears of it; "EXE_DISCONNECTED" shows as "EXE_LEFTGAME".
    Pump(active);
    bool heard = false;
    for (const std::string &c : active->commandsReceived)
        heard |= c == "e \"\x15Loading^7 EXE_KICKED\"";
    EXPECT_TRUE(heard);

    TestClient *other = Activate(2, "Other", 5000);
    SV_DropClient(&svs.clients[0], "EXE_DISCONNECTED");
    Pump(other);
    Pump(active);
    bool left = false;
    for (const std::string &c : other->commandsReceived)
        left |= c == "e \"\x15" "Active^7 EXE_LEFTGAME\"";
    EXPECT_TRUE(left);
    bool kicked = false;
    for (const std::string &c : other->commandsReceived)
        kicked |= c == "K 0";
    EXPECT_TRUE(kicked);
    // An active client is told by a reliable command in its zombie messages.
    bool told = false;
    for (const std::string &c : active->commandsReceived)
        told |= c == "w \"Active^7 EXE_DISCONNECTED\"";
    EXPECT_TRUE(told);
}

TEST_F(ServerTest, NamesAreCleanedOfQuotesAndControlBytes)
{
    TestClient *tc = NewClient();
    ASSERT_TRUE(Place(tc, 0, "Ev\"il\x15^1Name\x7F"));
    EXPECT_STREQ(svs.clients[0].name, "Evil^1Name");

    // The user info as the client wrote it: the info writer of the fixture
    // would refuse some of these bytes itself.
    struct Case
    {
        const char *userinfo;
        const char *name;
    };
    const Case cases[] = {
        {"\\name\\Ev\"il\"", "Evil"},
        {"\\name\\a\x1f" "b\x01" "c\x7f", "abc"},
        {"\\name\\ blank kept", " blank kept"},
        {"\\name\\0123456789abcdefghij", "0123456789abcde"},  // cut to the 15 the slot holds
    };
    for (const Case &c : cases)
    {
        SV_SetUserinfo(0, c.userinfo);
        EXPECT_STREQ(svs.clients[0].name, c.name) << c.userinfo;
    }
}

TEST_F(ServerTest, GameRefusalLeavesTheSlotFree)
{
    SvGameStub_Get()->refusal[3] = "GAME_SERVERFULL";
    TestClient *tc = NewClient();
    const char *why = nullptr;
    const NetAddress adr = TestClient_Address(tc);
    EXPECT_FALSE(SV_ConnectClientToSlot(3, &adr, tc->qport, 1, "", "\\name\\x", &why));
    EXPECT_STREQ(why, "GAME_SERVERFULL");
    EXPECT_EQ(svs.clients[3].state, CS_FREE);
    EXPECT_EQ(svs.clients[3].scriptPersId, 0);
}

TEST_F(ServerTest, NewMapSendsEveryConnectedSlotANewGameStateAndDropsTheRefused)
{
    TestClient *a = Activate(0, "Stays");
    TestClient *b = Activate(1, "Refused", 3000);
    SvGameStub_Get()->refusal[1] = "GAME_NOTALLOWED";
    SvTestEnv_SpawnMap("mp_next");
    EXPECT_EQ(svs.clients[0].state, CS_CONNECTED);
    EXPECT_EQ(svs.clients[1].state, CS_ZOMBIE);
    EXPECT_TRUE(PrintedHas("1:Refused GAME_NOTALLOWED\n"));
    // The stats are asked again; once they are in, the old server id brings
    // the new game state.
    TestClient_Receive(a, 200);
    ASSERT_FALSE(a->connectionless.empty());
    EXPECT_EQ(a->connectionless.back(), "requeststats\n");
    svs.clients[0].statPacketsReceived = STATS_ALL_RECEIVED;
    Send(a);
    TestClient_Receive(a, 200);
    EXPECT_EQ(a->gamestates, 2);
    EXPECT_EQ(svs.clients[0].state, CS_CLIENTLOADING);
    (void)b;
}

TEST_F(ServerTest, ForgedHeadersChangeNothing)
{
    TestClient *tc = Activate(0);
    const int out = svs.clients[0].netchan.outSequence;
    // An acknowledgement ahead of what was sent, and one far behind the ring.
    tc->serverMessageSequence = out + 5;
    Send(tc);
    tc->serverMessageSequence = out - 1;
    tc->serverCommandSequence = -2147483638;
    const int inBefore = svs.clients[0].netchan.inSequence;
    Send(tc);
    EXPECT_EQ(svs.clients[0].netchan.inSequence, inBefore);
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    // Unknown senders are told to go.
    TestClient *stranger = NewClient(999, 1);
    uint8_t junk[20] = {1, 0, 0, 0, 0xE7, 0x03};
    TestClient_SendRaw(stranger, junk, sizeof(junk));
    WaitAndRead();
    TestClient_Receive(stranger, 200);
    ASSERT_FALSE(stranger->connectionless.empty());
    EXPECT_EQ(stranger->connectionless[0], "disconnect");
}

// Packets with a player's qport from another port that name nothing the
// server sent: a last fragment whose joined header is out of its windows, and
// a whole packet too short to hold the header. The slot keeps its port and
// its sequence, and the player's own packets still count.
TEST_F(ServerTest, ForgedShortPacketsAndFragmentsMoveNeitherPortNorSequence)
{
    TestClient *tc = Activate(0);
    ServerClient *cl = &svs.clients[0];
    const NetAddress peer = cl->netchan.peer;
    const int inBefore = cl->netchan.inSequence;
    TestClient *forger = NewClient(777, 1);
    const auto header = [&](uint32_t sequence) {
        return std::vector<uint8_t>{static_cast<uint8_t>(sequence),       static_cast<uint8_t>(sequence >> 8),
                                    static_cast<uint8_t>(sequence >> 16), static_cast<uint8_t>(sequence >> 24),
                                    static_cast<uint8_t>(tc->qport),      static_cast<uint8_t>(tc->qport >> 8)};
    };
    std::vector<uint8_t> fragment = header(static_cast<uint32_t>(inBefore + 1000) | 0x80000000u);
    fragment.insert(fragment.end(), {0, 0, 0, 0, 20, 0}); // the last fragment: start 0, 20 bytes
    fragment.resize(fragment.size() + 20, 0x7F);
    std::vector<uint8_t> cut = header(static_cast<uint32_t>(inBefore + 2000));
    cut.insert(cut.end(), {1, 2, 3, 4});
    for (const std::vector<uint8_t> &packet : {fragment, cut})
    {
        TestClient_SendRaw(forger, packet.data(), static_cast<int>(packet.size()));
        WaitAndRead();
        EXPECT_EQ(cl->netchan.inSequence, inBefore) << packet.size();
        EXPECT_EQ(cl->netchan.peer.port, peer.port) << packet.size();
    }
    // A clear header one byte short, after a packet that left a zero behind
    // it in the receive buffer: the missing byte is not read from there.
    const std::vector<uint8_t> zeros(20, 0);
    TestClient_SendRaw(forger, zeros.data(), static_cast<int>(zeros.size()));
    WaitAndRead();
    std::vector<uint8_t> shortHeader = header(static_cast<uint32_t>(inBefore + 3000));
    const int messageAck = cl->netchan.outSequence - 1;
    const int reliableAck = cl->reliableSequence;
    shortHeader.push_back(static_cast<uint8_t>(tc->serverId));
    for (int b = 0; b < 4; b++)
        shortHeader.push_back(static_cast<uint8_t>(messageAck >> (8 * b)));
    for (int b = 0; b < 3; b++)
        shortHeader.push_back(static_cast<uint8_t>(reliableAck >> (8 * b)));
    ASSERT_EQ(shortHeader.size(), 14u);
    ASSERT_LT(reliableAck, 1 << 24);
    TestClient_SendRaw(forger, shortHeader.data(), static_cast<int>(shortHeader.size()));
    WaitAndRead();
    EXPECT_EQ(cl->netchan.inSequence, inBefore);
    EXPECT_FALSE(PrintedHas("fixing up a translated port"));

    SendMove(tc);
    EXPECT_GT(cl->netchan.inSequence, inBefore);
    EXPECT_EQ(cl->state, CS_ACTIVE);
}

TEST_F(ServerTest, ShutdownTellsThePlayersAndFreesEverySlot)
{
    TestClient *tc = Activate(0, "Last");
    TestClient *waiting = NewClient(7000, 9);
    ASSERT_TRUE(Place(waiting, 1, "Waiting"));
    SV_StopServer("EXE_SERVERQUIT");
    EXPECT_EQ(SV_GetServerState(), SS_DEAD);
    EXPECT_FALSE(Dvar_ReadBoolByName("sv_running"));
    for (int i = 0; i < SV_MAX_CLIENTS; i++)
        EXPECT_EQ(svs.clients[i].state, CS_FREE);
    TestClient_Receive(tc, 200);
    bool told = false;
    for (const std::string &c : tc->commandsReceived)
        told |= c == "w \"Last^7 EXE_SERVERQUIT\"";
    EXPECT_TRUE(told);
    TestClient_Receive(waiting, 200);
    ASSERT_FALSE(waiting->connectionless.empty());
    EXPECT_EQ(waiting->connectionless.front(), "disconnect EXE_SERVERQUIT");
    EXPECT_NE(SvGameStub_TakeCalls().find("shutdown 0\n"), std::string::npos);
}

TEST_F(ServerTest, SnapshotRingCountersPastTwoToTheThirtyOneKeepWorking)
{
    svs.nextSnapshotEntities = (int64_t{1} << 33) + 17;
    svs.nextSnapshotClients = (int64_t{1} << 32) + 5;
    SvGameStubEntity *ent = &SvGameStub_Get()->entities[200];
    ent->shared.r.linked = 1;
    ent->shared.s.eType = 1;
    TestClient *tc = Activate(0);
    for (int i = 0; i < 3; i++)
    {
        SendMove(tc);
        Pump(tc);
    }
    const TestClientSnapshot *snap = TestClient_LatestSnapshot(tc);
    ASSERT_NE(snap, nullptr);
    EXPECT_GT(snap->deltaNum, 0);
    ASSERT_EQ(snap->entities.size(), 1u);
    EXPECT_EQ(snap->entities[0].number, 200);
    EXPECT_EQ(SV_GetServerState(), SS_GAME);
    EXPECT_FALSE(PrintedHas("out of date entities"));
}

TEST_F(ServerTest, GameStateCarriesEveryChangedConfigstringInOrder)
{
    SV_SetConfigstring(5, "five");
    SV_SetConfigstring(6, "six");
    SV_SetConfigstring(2000, "far");
    TestClient *tc = NewClient();
    ASSERT_TRUE(Place(tc, 0));
    svs.clients[0].statPacketsReceived = STATS_ALL_RECEIVED;
    Send(tc);
    TestClient_Receive(tc, 200);
    ASSERT_EQ(tc->gamestates, 1);
    // Every slot that does not hold its default (empty, or the constant
    // text of its slot) is sent, with its text.
    int changed = 0;
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++)
    {
        if (!SV_ConfigstringDiffersFromDefault(i))
            continue;
        ++changed;
        EXPECT_EQ(tc->configstrings[i], SV_ConfigstringText(i)) << i;
    }
    EXPECT_EQ(static_cast<int>(tc->configstrings.size()), changed);
    EXPECT_EQ(tc->configstrings[5], "five");
    EXPECT_EQ(tc->configstrings[6], "six");
    EXPECT_EQ(tc->configstrings[2000], "far");
    EXPECT_TRUE(PrintedHas("Sending "));
    EXPECT_TRUE(PrintedHas(" bytes in gamestate to client: 0\n"));
}

TEST_F(ServerTest, UserinfoSetsRateSnapshotsAndVoice)
{
    struct Case
    {
        const char *rate;
        const char *snaps;
        const char *voice;
        int dedicated;
        int expectRate;
        int expectMsec;
        int expectVoice;
    };
    // The test client is on the local network: a listen server gives it the
    // LAN rate, "dedicated" 2 reads its own.
    const Case cases[] = {
        {"", "", "1", 0, 99999, 50, 1},     {"", "", "1", 2, 5000, 50, 1},
        {"200", "0", "1", 2, 1000, 1000, 0}, {"500000", "100", "0", 2, 90000, 33, 0},
        {"25000", "20", "1", 2, 25000, 50, 1},
    };
    // HTTP downloads only for a client that says it takes them.
    const std::pair<const char *, int> www[] = {{nullptr, 0}, {"0", 0}, {"1", 1}};
    TestClient *tc = NewClient();
    ASSERT_TRUE(Place(tc, 0));
    ServerClient *cl = &svs.clients[0];
    for (const Case &c : cases)
    {
        SetDvar("dedicated", std::to_string(c.dedicated).c_str());
        cl->userinfo[0] = 0;
        Info_SetValueForKey(cl->userinfo, "name", "R");
        if (c.rate[0])
            Info_SetValueForKey(cl->userinfo, "rate", c.rate);
        if (c.snaps[0])
            Info_SetValueForKey(cl->userinfo, "snaps", c.snaps);
        Info_SetValueForKey(cl->userinfo, "cl_voice", c.voice);
        SV_UserinfoChanged(cl);
        EXPECT_EQ(cl->rate, c.expectRate) << c.rate << " " << c.dedicated;
        EXPECT_EQ(cl->snapshotMsec, c.expectMsec) << c.snaps;
        EXPECT_EQ(cl->sendVoice, c.expectVoice) << c.rate;
    }
    for (const auto &[value, ok] : www)
    {
        cl->userinfo[0] = 0;
        if (value)
            Info_SetValueForKey(cl->userinfo, "cl_wwwDownload", value);
        SV_UserinfoChanged(cl);
        EXPECT_EQ(cl->download.wwwOk, ok) << (value ? value : "(none)");
    }
}

TEST_F(ServerTest, PersistentScriptObjectsAreRenewedForConnectedSlots)
{
    Activate(0);
    const uint16_t before = svs.clients[0].scriptPersId;
    ASSERT_NE(before, 0);
    SV_ResetScriptPersIds();
    EXPECT_NE(svs.clients[0].scriptPersId, 0);
    EXPECT_EQ(svs.clients[5].scriptPersId, 0);
    SV_DropClient(&svs.clients[0], "EXE_KICKED");
    EXPECT_EQ(svs.clients[0].scriptPersId, 0);
    // Dropping a zombie does nothing: the game and the others are not told
    // again.
    Activate(1, "Other", 3000);
    SvGameStub_TakeCalls();
    const int sequence = svs.clients[0].reliableSequence;
    const int othersSequence = svs.clients[1].reliableSequence;
    SV_DropClient(&svs.clients[0], "EXE_KICKED");
    EXPECT_EQ(svs.clients[0].reliableSequence, sequence);
    EXPECT_EQ(svs.clients[1].reliableSequence, othersSequence);
    EXPECT_EQ(SvGameStub_TakeCalls(), "");
}

// The master hears of an empty server at once: the last slot in use, even
// one still connecting, going away asks for a heartbeat.
TEST_F(ServerTest, TheLastClientLeavingAsksForAHeartbeat)
{
    Activate(0);
    TestClient *connecting = NewClient(3000);
    ASSERT_TRUE(Place(connecting, 1, "Connecting"));
    svs.nextHeartbeatTime = svs.time + 100000;
    SV_DropClient(&svs.clients[0], "EXE_DISCONNECTED");
    EXPECT_EQ(svs.nextHeartbeatTime, svs.time + 100000) << "a connecting client is still on";
    SV_DropClient(&svs.clients[1], "EXE_DISCONNECTED");
    EXPECT_EQ(svs.nextHeartbeatTime, INT32_MIN);
}

TEST_F(ServerTest, GuidsOfSlotsOutsideTheServerAreEmpty)
{
    Activate(0);
    EXPECT_STREQ(SV_GetClientGuid(0), "0123456789abcdef0123456789abcdef");
    I_strncpyz(svs.clients[SV_MaxClients()].guid, sizeof(svs.clients[0].guid), "fedcba9876543210fedcba9876543210");
    EXPECT_STREQ(SV_GetClientGuid(SV_MaxClients()), "");
    EXPECT_STREQ(SV_GetClientGuid(-1), "");
}

TEST_F(ServerTest, AFastRestartEntersALoadingClientWithItsLastCommand)
{
    TestClient *tc = NewClient();
    ASSERT_TRUE(Place(tc, 0));
    svs.clients[0].statPacketsReceived = STATS_ALL_RECEIVED;
    Send(tc);
    TestClient_Receive(tc, 200);
    ASSERT_EQ(svs.clients[0].state, CS_CLIENTLOADING);
    svs.clients[0].lastUsercmd.serverTime = 4321;
    sv.serverId ^= 0x3;  // only the low 4 bits change
    Send(tc);
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    EXPECT_EQ(svs.clients[0].lastUsercmd.serverTime, 4321);
    EXPECT_EQ(tc->gamestates, 1);
}

// Both last messages of a shutdown carry the world as it is: after more
// messages than the client's frame ring holds, the second one's frame slot
// holds a snapshot from long ago.
TEST_F(ServerTest, ShutdownMessagesCarryTheCurrentSnapshot)
{
    SvGameStubEntity *ent = &SvGameStub_Get()->entities[200];
    ent->shared.r.linked = 1;
    ent->shared.s.eType = 1;
    TestClient *tc = Activate(0);
    for (int i = 0; i < 40; i++)
    {
        ent->shared.s.lerp.pos.trBase[0] = static_cast<float>(i);
        SendMove(tc);
        Pump(tc);
    }
    ent->shared.s.lerp.pos.trBase[0] = 1000.0f;
    const int lastBefore = TestClient_LatestSnapshot(tc)->messageNum;
    SV_StopServer("EXE_SERVERQUIT");
    TestClient_Receive(tc, 200);
    const TestClientSnapshot *snap = TestClient_LatestSnapshot(tc);
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->messageNum, lastBefore + 2);
    ASSERT_EQ(snap->entities.size(), 1u);
    EXPECT_EQ(snap->entities[0].lerp.pos.trBase[0], 1000.0f);
}

// A reason the strings know goes out as its key: the others see it behind
// the key marker, the dropped player gets the bare quoted key.
TEST_F(ServerTest, ALocalizedDropReasonGoesOutAsItsKey)
{
    EngineEnv_EnterTempFolder();
    // The file's name is the keys' prefix.
    ASSERT_TRUE(FsTest_WriteFile("main/english/localizedstrings/exe.str",
                                 "REFERENCE TESTVOTEDOUT\nLANG_ENGLISH \"voted out\"\nENDMARKER\n"));
    EngineEnv_StartFileSystem();
    Loc_RegisterDvars();
    StrFile_Create();
    Loc_InitLanguages();
    ASSERT_NE(Loc_Lookup("EXE_TESTVOTEDOUT"), nullptr);

    TestClient *active = Activate(0, "Active");
    TestClient *other = Activate(1, "Other", 3000);
    SV_DropClient(&svs.clients[0], "EXE_TESTVOTEDOUT");
    Pump(other);
    Pump(active);
    StrFile_Reset();
    const auto heard = [](const TestClient *tc, const std::string &command) {
        return std::find(tc->commandsReceived.begin(), tc->commandsReceived.end(), command) !=
               tc->commandsReceived.end();
    };
    EXPECT_TRUE(heard(other, "e \"\x15" "Active^7 \x14" "EXE_TESTVOTEDOUT\""));
    EXPECT_TRUE(heard(active, "w \"EXE_TESTVOTEDOUT\""));
}
