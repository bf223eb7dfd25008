// Client packets over the wire: hostile headers and ports, the older server
// id, client commands with their flood rule and ordering, mutes, the bounded
// game-state resend, user moves, and the pure check with the drops it leads to.
#include "tests/server/sv_test_fixture.h"

#include "database/fs.h"
#include "tests/support/fs_zip_writer.h"

TEST_F(ServerTest, HostilePacketsAreDroppedAndNoOtherClientIsAffected)
{
    TestClient *victim = Activate(0, "Victim");
    TestClient *other = Activate(1, "Other", 2000);
    ServerClient *cl = &svs.clients[0];
    const NetAddress peer = cl->netchan.peer;

    struct Case
    {
        const char *what;
        int messageAckDelta;     // from the server's outgoing sequence
        int64_t reliableAck;     // absolute; INT64_MIN: the client's own
    } cases[] = {
        {"acknowledges a message not sent yet", 5, INT64_MIN},
        {"acknowledges a message far behind", -5000, INT64_MIN},
        {"acknowledges commands near -2^31", -1, -2147483638},
        {"acknowledges a command not sent", -1, 1000000},
    };
    for (const Case &c : cases)
    {
        const int inBefore = cl->netchan.inSequence;
        const int relAckBefore = cl->reliableAcknowledge;
        victim->serverMessageSequence = cl->netchan.outSequence + c.messageAckDelta;
        const int savedCommands = victim->serverCommandSequence;
        if (c.reliableAck != INT64_MIN)
            victim->serverCommandSequence = static_cast<int>(c.reliableAck);
        Send(victim);
        victim->serverCommandSequence = savedCommands;
        EXPECT_EQ(cl->netchan.inSequence, inBefore) << c.what;
        EXPECT_EQ(cl->reliableAcknowledge, relAckBefore) << c.what;
        EXPECT_EQ(cl->state, CS_ACTIVE) << c.what;
    }

    // The same address and qport from another port with a stale sequence:
    // the channel refuses it, and the slot keeps its port.
    TestClient *spoof = NewClient(victim->qport, victim->challenge);
    spoof->serverId = victim->serverId;
    spoof->serverMessageSequence = cl->netchan.outSequence - 1;
    TestClient_SendPacket(spoof, nullptr, 0, true);
    WaitAndRead();
    EXPECT_EQ(cl->netchan.peer.port, peer.port);

    // Bytes that are no Huffman code and cut headers change nothing either.
    uint8_t cut[9] = {0x7F, 0x7F, 0x7F, 0x00, 0, 0, 0, 0, 0};
    memcpy(cut + 4, &victim->qport, 2);
    TestClient_SendRaw(victim, cut, sizeof(cut));
    WaitAndRead();
    EXPECT_EQ(cl->state, CS_ACTIVE);

    // The real clients go on undisturbed.
    victim->serverMessageSequence = 0;
    Pump(victim);
    SendMove(victim);
    SendMove(other);
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    EXPECT_EQ(svs.clients[1].state, CS_ACTIVE);
    EXPECT_FALSE(SvGameStub_Get()->thinks[1].empty());
}

TEST_F(ServerTest, CommandsAreFloodLimitedExceptTeamAndKeepTheirOrder)
{
    TestClient *tc = Activate(0);
    SvGameStub_TakeCalls();
    for (int i = 0; i < 6; i++)
        TestClient_QueueCommand(tc, va("say %i", i));
    TestClient_QueueCommand(tc, "team axis");
    Send(tc);
    const std::vector<std::string> &commands = SvGameStub_Get()->commands[0];
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(commands[3], "say 3");
    EXPECT_EQ(commands[4], "team axis");
    EXPECT_TRUE(PrintedHas("client text ignored for Player: say 4\n"));
    EXPECT_EQ(svs.clients[0].lastClientCommand, 7);

    // The same commands again are already executed; a gap drops the client.
    Send(tc);
    EXPECT_EQ(commands.size(), 5u);
    tc->reliableSequence += 2;
    tc->reliableAcknowledge = tc->reliableSequence;
    TestClient_QueueCommand(tc, "say late");
    Send(tc);
    EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE);
    EXPECT_TRUE(PrintedHas("Client Player lost 4 clientCommands\n"));

    // The highest sequence a packet can carry is a gap like any other.
    TestClient *far = Activate(1, "Far", 3000);
    far->reliableSequence = INT32_MAX - 1;
    far->reliableAcknowledge = far->reliableSequence;
    TestClient_QueueCommand(far, "say far");
    Send(far);
    EXPECT_EQ(svs.clients[1].state, CS_ZOMBIE);
    EXPECT_TRUE(PrintedHas("Client Far lost -2147483648 clientCommands\n"));
}

TEST_F(ServerTest, MutesAndTheCommandTableRunOnlyForTheCurrentMap)
{
    TestClient *tc = Activate(0);
    TestClient_QueueCommand(tc, "muteplayer 5");
    TestClient_QueueCommand(tc, "muteplayer 64");
    // A number past the int range is no slot, not the slot it wraps round to.
    TestClient_QueueCommand(tc, "muteplayer 4294967297");
    Send(tc);
    EXPECT_EQ(svs.clients[0].muteList[5], 1);
    EXPECT_EQ(svs.clients[0].muteList[1], 0);
    EXPECT_TRUE(PrintedHas("Invalid mute client 64\n"));
    EXPECT_TRUE(PrintedHas("Invalid mute client 2147483647\n"));

    // A packet from the previous map cannot run game commands, but can leave.
    tc->serverId ^= 0x40;
    TestClient_QueueCommand(tc, "unmuteplayer 5");
    TestClient_QueueCommand(tc, "say old");
    Send(tc);
    EXPECT_EQ(svs.clients[0].muteList[5], 1);
    EXPECT_TRUE(SvGameStub_Get()->commands[0].empty());
    TestClient_QueueCommand(tc, "disconnect");
    Send(tc);
    EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE);
}

TEST_F(ServerTest, GameStateResendsAreBoundedToOneASecond)
{
    TestClient *tc = Activate(0);
    Pump(tc);
    Pump(tc);
    const int before = tc->gamestates;
    // Packets of an older id acknowledging past the last game state: within a
    // second of it none is rebuilt, however many ask.
    tc->serverId ^= 0x40;
    for (int i = 0; i < 5; i++)
    {
        tc->serverMessageSequence = svs.clients[0].netchan.outSequence - 1;
        Send(tc);
        TestClient_Receive(tc, 50);
    }
    EXPECT_EQ(tc->gamestates, before);
    // The request inside the window is served once when it ends.
    for (int i = 0; i < 25; i++)
        Pump(tc);
    EXPECT_EQ(tc->gamestates, before + 1);
}

TEST_F(ServerTest, MovesWithBadCountsAreSkippedAndFutureTimesRefusedOnce)
{
    TestClient *tc = Activate(0);
    SvGameStub_Get()->thinks[0].clear();
    UserCmd cmds[2] = {};
    cmds[0].serverTime = svs.time + 30000;
    cmds[1].serverTime = svs.time + 30001;
    Send(tc, cmds, 2);
    EXPECT_TRUE(SvGameStub_Get()->thinks[0].empty());
    const std::string printed = Printed();
    EXPECT_EQ(printed.find("Invalid command time"), printed.rfind("Invalid command time"));

    // A weapon the player does not hold becomes the one he holds.
    SvGameStub_Get()->clients[0].ps.weapon = 3;
    SvGameStub_Get()->clients[0].ps.weapons[0] = 1u << 3;
    UserCmd cmd = {};
    cmd.serverTime = svs.time + 1;
    cmd.weapon = 9;
    Send(tc, &cmd, 1);
    ASSERT_FALSE(SvGameStub_Get()->thinks[0].empty());
    EXPECT_EQ(SvGameStub_Get()->thinks[0].back().weapon, 3);
}

TEST_F(ServerTest, ThePureCheckNeedsEachChecksumOnceAmongTheServersPacks)
{
    // One pack in the installation the file system starts on.
    EngineEnv_EnterTempFolder();
    ASSERT_TRUE(FsTest_WriteFile("main/qz_pure.qzd", FsTest_ZipBytes({{"pure.txt", "the pack's one file"}})));
    EngineEnv_StartFileSystem();
    SetDvar("sv_pure", "0");      // the check still runs; a failure drops nobody
    TestClient *tc = Activate(0);
    int32_t pack = 0;
    for (const SearchPath *sp = FS_SearchPaths(); sp; sp = sp->next)
        if (sp->pack && strcmp(sp->pack->baseName, "qz_pure") == 0)
            pack = sp->pack->checksum;
    ASSERT_NE(pack, 0);
    const int32_t feed = sv.checksumFeed;
    struct Case
    {
        const char *what;
        std::string line;
        int result;
    } cases[] = {
        {"the server's pack and its check value", va("cp @ %i %i", pack, 1 ^ feed ^ pack), PURE_PASSED},
        {"no checksum before the check value", va("cp @ %i", feed), PURE_FAILED},
        {"the same pack twice", va("cp @ %i %i %i", pack, pack, 2 ^ feed), PURE_FAILED},
        {"a pack the server does not have", va("cp @ %i %i", pack ^ 1, 1 ^ feed ^ pack ^ 1), PURE_FAILED},
        {"a wrong check value", va("cp @ %i %i", pack, feed ^ pack), PURE_FAILED},
        {"no \"@\"", va("cp # %i %i", pack, 1 ^ feed ^ pack), PURE_FAILED},
    };
    for (const Case &c : cases)
    {
        svs.clients[0].pureAuthentic = PURE_UNCHECKED;
        TestClient_QueueCommand(tc, c.line.c_str());
        Send(tc);
        EXPECT_EQ(svs.clients[0].pureAuthentic, c.result) << c.what;
    }
}

TEST_F(ServerTest, APureServerDropsClientsThatSkipOrFailThePureCheck)
{
    EngineEnv_EnterTempFolder();
    ASSERT_TRUE(FsTest_WriteFile("main/qz_pure.qzd", FsTest_ZipBytes({{"pure.txt", "the pack's one file"}})));
    EngineEnv_StartFileSystem();
    SetDvar("sv_pure", "1");
    int32_t pack = 0;
    for (const SearchPath *sp = FS_SearchPaths(); sp; sp = sp->next)
        if (sp->pack && strcmp(sp->pack->baseName, "qz_pure") == 0)
            pack = sp->pack->checksum;
    ASSERT_NE(pack, 0);

    // The first move of a client that never answered the check drops it.
    TestClient *silent = NewClient(1234, 0x5A17);
    ASSERT_TRUE(Place(silent, 0, "Silent"));
    svs.clients[0].statPacketsReceived = STATS_ALL_RECEIVED;
    Send(silent);
    TestClient_Receive(silent, 200);
    ASSERT_EQ(svs.clients[0].state, CS_CLIENTLOADING);
    SendMove(silent, false);
    EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE);
    EXPECT_TRUE(PrintedHas("Silent EXE_CANNOTVALIDATEPURECLIENT"));

    // A playing client whose answer fails gets one last message, then is a zombie.
    TestClient *tc = NewClient(2234, 0x5A18);
    ASSERT_TRUE(Place(tc, 1, "Unpure"));
    svs.clients[1].statPacketsReceived = STATS_ALL_RECEIVED;
    Send(tc);
    TestClient_Receive(tc, 200);
    TestClient_QueueCommand(tc, va("cp @ %i %i", pack, 1 ^ sv.checksumFeed ^ pack));
    SendMove(tc, false);
    ASSERT_EQ(svs.clients[1].state, CS_ACTIVE);
    TestClient_Receive(tc, 20);
    const int received = tc->messagesReceived;
    TestClient_QueueCommand(tc, va("cp @ %i %i", pack, sv.checksumFeed ^ pack));
    SendMove(tc);
    EXPECT_EQ(svs.clients[1].state, CS_ZOMBIE);
    TestClient_Receive(tc, 200);
    EXPECT_EQ(tc->messagesReceived, received + 1);
}
