// Client packets over the wire: hostile headers and ports, the older server
// id, client commands with their flood rule and ordering, mutes, the bounded
// game-state resend, user moves, and the pure check with the drops it leads to.
#include "tests/server/sv_test_fixture.h"

#include "database/fs.h"
#include "tests/support/fs_zip_writer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
        bool fromLastSent = false;  // reliableAck counts from the last command the server sent
    } cases[] = {
        {"acknowledges a message not sent yet", 5, INT64_MIN},
        {"acknowledges the message about to be sent", 0, INT64_MIN},
        {"acknowledges a message far behind", -5000, INT64_MIN},
        {"acknowledges commands near -2^31", -1, -2147483638},
        {"acknowledges a command not sent", -1, 1000000},
        {"acknowledges the command after the last sent", -1, 1, true},
        {"acknowledges a command 128 back, out of the ring", -1, -128, true},
    };
    for (const Case &c : cases)
    {
        const int inBefore = cl->netchan.inSequence;
        const int relAckBefore = cl->reliableAcknowledge;
        victim->serverMessageSequence = cl->netchan.outSequence + c.messageAckDelta;
        const int savedCommands = victim->serverCommandSequence;
        if (c.reliableAck != INT64_MIN)
            victim->serverCommandSequence =
                static_cast<int>(c.fromLastSent ? cl->reliableSequence + c.reliableAck : c.reliableAck);
        Send(victim);
        victim->serverCommandSequence = savedCommands;
        EXPECT_EQ(cl->netchan.inSequence, inBefore) << c.what;
        EXPECT_EQ(cl->reliableAcknowledge, relAckBefore) << c.what;
        EXPECT_EQ(cl->state, CS_ACTIVE) << c.what;
    }

    // The oldest message an acknowledgement may name lies 4095 back.
    cl->netchan.outSequence += 5000;
    for (int back : {4096, 4095})
    {
        const int inBefore = cl->netchan.inSequence;
        victim->serverMessageSequence = cl->netchan.outSequence - back;
        Send(victim);
        EXPECT_EQ(cl->netchan.inSequence != inBefore, back == 4095) << back;
        EXPECT_EQ(cl->messageAcknowledge == victim->serverMessageSequence, back == 4095) << back;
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
    // The next command the client sends comes after those it skipped.
    const auto sendAfterSkipping = [this](TestClient *c, int lastSkipped, const char *text) {
        c->reliableSequence = lastSkipped;
        c->reliableAcknowledge = lastSkipped;
        TestClient_QueueCommand(c, text);
        Send(c);
    };
    sendAfterSkipping(tc, tc->reliableSequence + 2, "say late");
    EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE);
    EXPECT_TRUE(PrintedHas("Client Player lost 4 clientCommands\n"));

    // A single command lost, and the highest sequence a packet can carry,
    // are gaps like any other.
    TestClient *lossy = Activate(2, "Lossy", 4000);
    sendAfterSkipping(lossy, lossy->reliableSequence + 1, "score");
    EXPECT_EQ(svs.clients[2].state, CS_ZOMBIE);
    EXPECT_TRUE(PrintedHas("Client Lossy lost 3 clientCommands\n"));
    TestClient *far = Activate(1, "Far", 3000);
    sendAfterSkipping(far, INT32_MAX - 1, "say far");
    EXPECT_EQ(svs.clients[1].state, CS_ZOMBIE);
    EXPECT_TRUE(PrintedHas("Client Far lost -2147483648 clientCommands\n"));
}

TEST_F(ServerTest, APacketRunsAtMostThirtyTwoCommandsAndADropEndsIt)
{
    // Of 40 commands in one packet 32 run; the rest with the next packet.
    TestClient *busy = Activate(1, "Busy", 2000);
    SvGameStub_TakeCalls();
    for (int i = 0; i < 40; i++)
        TestClient_QueueCommand(busy, va("score %i", i));
    Send(busy);
    const std::vector<std::string> &commands = SvGameStub_Get()->commands[1];
    EXPECT_EQ(svs.clients[1].lastClientCommand, 32);
    ASSERT_EQ(commands.size(), 32u);
    Send(busy);
    EXPECT_EQ(svs.clients[1].lastClientCommand, 40);
    ASSERT_EQ(commands.size(), 40u);
    EXPECT_EQ(commands[39], "score 39");

    // Nothing of a packet runs after the command that dropped its client.
    TestClient *leaving = Activate(2, "Leaving", 3000);
    SvGameStub_TakeCalls();
    TestClient_QueueCommand(leaving, "disconnect");
    TestClient_QueueCommand(leaving, "userinfo \\name\\Renamed");
    TestClient_QueueCommand(leaving, "score");
    Send(leaving);
    EXPECT_EQ(svs.clients[2].state, CS_ZOMBIE);
    EXPECT_EQ(strstr(svs.clients[2].userinfo, "Renamed"), nullptr);
    EXPECT_TRUE(SvGameStub_Get()->commands[2].empty());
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

    // A client of the older id that acknowledges the game state message
    // itself has it: none comes again, however long it waits.
    const int served = tc->gamestates;
    tc->serverId = sv.serverId ^ 0x40;  // the game state it took set the current id
    tc->serverMessageSequence = svs.clients[0].gamestateMessageNum;
    Send(tc);
    for (int i = 0; i < 25; i++)
        Pump(tc);
    EXPECT_EQ(tc->gamestates, served);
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

// A move is taken whole or not at all: a count out of range, or one past the
// commands that came, runs nothing and keeps nothing of the move; of the
// commands run, none lies after the packet's last or 20 s ahead of the server.
TEST_F(ServerTest, MovesAreTakenWholeOrNotAtAll)
{
    TestClient *tc = Activate(0);
    ServerClient *cl = &svs.clients[0];
    const std::vector<UserCmd> &thinks = SvGameStub_Get()->thinks[0];
    const int base = svs.time;
    struct Case
    {
        const char *what;
        std::vector<int> times;  // serverTime - base of each command coded
        int countSent;           // -1: the number coded
        bool taken;              // the move is read (its view origin kept)
        size_t thinks;
        int lastRun = 0;         // serverTime - base of the last command run
    } cases[] = {
        {"33 commands", std::vector<int>(33, 1), -1, false, 0},
        {"32 commands", {101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116,
                         117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132}, -1, true, 32},
        {"a count past the commands that came", {200}, 32, false, 0},
        {"a command after the packet's last", {302, 301}, -1, true, 1, 301},
        {"a command just 20 s ahead", {20000}, -1, true, 1},
        {"a command past 20 s ahead", {20001}, -1, true, 0},
    };
    for (const Case &c : cases)
    {
        std::vector<UserCmd> cmds(c.times.size());
        for (size_t i = 0; i < cmds.size(); i++)
            cmds[i].serverTime = base + c.times[i];
        const size_t before = thinks.size();
        cl->viewOrigin[0] = 5.0f;
        tc->moveCountSent = c.countSent;
        Send(tc, cmds.data(), static_cast<int>(cmds.size()));
        tc->moveCountSent = -1;
        EXPECT_EQ(thinks.size() - before, c.thinks) << c.what;
        EXPECT_EQ(cl->viewOrigin[0], c.taken ? 0.0f : 5.0f) << c.what;
        EXPECT_EQ(cl->state, CS_ACTIVE) << c.what;
        if (c.lastRun)
        {
            EXPECT_EQ(thinks.back().serverTime, base + c.lastRun) << c.what;
        }
    }
    EXPECT_EQ(thinks.back().serverTime, base + 20000);

    // A loading client's move of no commands does not bring it into the world.
    TestClient *loading = Load(1, "Loading", 2233);
    loading->moveCountSent = 0;
    SendMove(loading, false);
    EXPECT_EQ(svs.clients[1].state, CS_CLIENTLOADING);
    loading->moveCountSent = -1;
    SendMove(loading, false);
    EXPECT_EQ(svs.clients[1].state, CS_ACTIVE);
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
    TestClient *silent = Load(0, "Silent");
    SendMove(silent, false);
    EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE);
    EXPECT_TRUE(PrintedHas("Silent EXE_CANNOTVALIDATEPURECLIENT"));

    // A playing client whose answer fails gets one last message, then is a zombie.
    TestClient *tc = Load(1, "Unpure", 2233);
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

// An acknowledgement names a frame only while the ring still holds its
// message: the slot of an older one belongs to a newer message, sent and not
// acknowledged, whose ping it would fake.
TEST_F(ServerTest, OnlyAcknowledgementsTheFrameRingHoldsStampTheirFrame)
{
    TestClient *tc = Activate(0);
    ServerClient *cl = &svs.clients[0];
    cl->netchan.outSequence += 5000;  // far past the frames of the start
    const std::pair<int, bool> cases[] = {{1, true}, {32, true}, {33, false}, {40, false}, {4095, false}};
    for (const auto &[back, stamped] : cases)
    {
        for (ClientFrame &frame : cl->frames)
        {
            frame.messageSent = SV_Milliseconds();
            frame.messageAcked = -1;
        }
        tc->serverMessageSequence = cl->netchan.outSequence - back;
        UserCmd cmd = {};
        cmd.serverTime = svs.time;
        Send(tc, &cmd, 1);
        ASSERT_EQ(cl->messageAcknowledge, tc->serverMessageSequence) << back;
        EXPECT_EQ(cl->frames[cl->messageAcknowledge & PACKET_MASK].messageAcked != -1, stamped) << back;
    }
}

// A router that gives the client a new port: its next packet, taken by the
// channel, moves the slot to that port, and the messages follow it there.
TEST_F(ServerTest, APacketFromANewPortMovesTheSlotThere)
{
    TestClient *tc = Activate(0);
    Pump(tc);
    const uint16_t oldPort = svs.clients[0].netchan.peer.port;
    const int fresh = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fresh, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fresh, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    close(tc->socket);
    tc->socket = fresh;

    SendMove(tc);
    EXPECT_TRUE(PrintedHas("SV_ReadPackets: fixing up a translated port\n"));
    EXPECT_EQ(svs.clients[0].netchan.peer.port, TestClient_Address(tc).port);
    EXPECT_NE(svs.clients[0].netchan.peer.port, oldPort);
    const int received = tc->messagesReceived;
    Pump(tc);
    EXPECT_GT(tc->messagesReceived, received);
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
}

// "userinfo" from the client replaces the slot's info: name, rate and
// snapshot interval follow it and the game applies it; from a packet of the
// previous map it changes nothing.
TEST_F(ServerTest, TheUserinfoCommandAppliesTheNewInfo)
{
    SetDvar("dedicated", "2");  // the rate is the client's own, not the LAN rate
    TestClient *tc = Activate(0, "Before");
    ServerClient *cl = &svs.clients[0];
    SvGameStub_TakeCalls();
    TestClient_QueueCommand(tc, "userinfo \"\\name\\After\\rate\\3000\\snaps\\10\\cl_voice\\1\"");
    Send(tc);
    EXPECT_STREQ(cl->name, "After");
    EXPECT_NE(strstr(cl->userinfo, "\\rate\\3000"), nullptr);
    EXPECT_EQ(cl->rate, 3000);
    EXPECT_EQ(cl->snapshotMsec, 100);
    EXPECT_EQ(cl->sendVoice, 0);  // below 5000 bytes a second no voice
    EXPECT_NE(SvGameStub_TakeCalls().find("userinfo 0\n"), std::string::npos);

    tc->serverId ^= 0x40;
    TestClient_QueueCommand(tc, "userinfo \"\\name\\Stale\\rate\\20000\"");
    Send(tc);
    EXPECT_STREQ(cl->name, "After");
    EXPECT_EQ(cl->rate, 3000);
    EXPECT_EQ(SvGameStub_TakeCalls().find("userinfo 0\n"), std::string::npos);
}

// The flood allowance: "sv_floodprotect" commands a window, none beyond it
// while the sender keeps within 800 ms of its last command, the full
// allowance again once 800 ms passed; 0 turns the limit off.
TEST_F(ServerTest, TheFloodAllowanceComesBackOnlyAfterAQuietWindow)
{
    struct Case
    {
        const char *limit;
        size_t first;     // of 6 commands in one packet, those the game gets
        size_t afterQuiet;
    } cases[] = {{"2", 2, 2}, {"0", 6, 6}};
    int slot = 0;
    for (const Case &c : cases)
    {
        SetDvar("sv_floodprotect", c.limit);
        TestClient *tc = Activate(slot, "Talker", 1234 + 100 * slot);
        const std::vector<std::string> &commands = SvGameStub_Get()->commands[slot];
        const auto talk = [&](int count) {
            const size_t before = commands.size();
            for (int i = 0; i < count; i++)
                TestClient_QueueCommand(tc, "say hi");
            Send(tc);
            return commands.size() - before;
        };
        EXPECT_EQ(talk(6), c.first) << c.limit;
        svs.time += 799;  // each command, taken or not, restarts the window
        EXPECT_EQ(talk(1), c.limit[0] == '0' ? 1u : 0u) << c.limit;
        svs.time += 800;
        EXPECT_EQ(talk(3), std::min<size_t>(3, c.afterQuiet)) << c.limit;
        slot++;
    }
}

// A client that reconnects gets a fresh channel in its old slot; a packet of
// its old connection still on the way (same address and qport, a sequence
// ahead of the new channel, acknowledgements of the old one) changes nothing
// and runs nothing of what it carries.
TEST_F(ServerTest, APacketOfTheOldConnectionChangesNothingInTheReusedSlot)
{
    TestClient *tc = Activate(0);
    for (int i = 0; i < 4; i++)
    {
        SendMove(tc);
        Pump(tc);
    }
    ASSERT_GT(tc->serverMessageSequence, 1);
    const auto old = std::make_unique<TestClient>(*tc);  // its socket: the same address and port

    ServerClient *cl = &svs.clients[0];
    SV_FreeClient(cl);
    ASSERT_TRUE(Place(tc, 0, "Again"));
    ASSERT_EQ(cl->netchan.inSequence, 0);
    SvGameStub_TakeCalls();
    TestClient_QueueCommand(old.get(), "say stale");
    UserCmd cmd = {};
    cmd.serverTime = svs.time;
    TestClient_SendPacket(old.get(), &cmd, 1, true);
    WaitAndRead();
    EXPECT_EQ(cl->netchan.inSequence, 0);
    EXPECT_EQ(cl->state, CS_CONNECTED);
    EXPECT_EQ(cl->lastClientCommand, 0);
    EXPECT_EQ(cl->reliableAcknowledge, 0);
    EXPECT_EQ(SvGameStub_TakeCalls(), "");
}
