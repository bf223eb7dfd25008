// Config strings and reliable server commands: the change commands and their
// pieces, replacement by letter, the purge at 64 and the drop at 129, the
// key/value ranges, the info strings and the game's services.
#include "tests/server/sv_test_fixture.h"

#include "universal/com_constcs.h"

#include <cfloat>

// The commands queued but not yet acknowledged, oldest first.
static std::vector<std::string> Pending(const ServerClient *cl)
{
    // The texts are copied into strings, so a list taken here stays readable after later commands
    // overwrite the slots they came from.
    std::vector<std::string> texts;
    // Sequence numbers keep growing and the mask folds them into the ring of command slots, which
    // works because the ring size is a power of two. With both counters equal the loop does not
    // run and the list is empty.
    for (int seq = cl->reliableAcknowledge + 1; seq <= cl->reliableSequence; seq++)
        texts.push_back(cl->reliableCommands[seq & (MAX_RELIABLE_COMMANDS - 1)].text);
    return texts;
}

TEST_F(ServerTest, ConfigstringChangesGoAsOneCommandOrInPieces)
{
    Activate(0);
    ServerClient *cl = &svs.clients[0];
    const int index = 1500;                 // four digits: L = 1016
    // The room for text shrinks with the digits of the index: 1020 less 4 gives 1016 characters.
    // With the seven characters of "d 1500 " in front, the longest command is 1023 characters.
    const int room = 1020 - 4;
    const int before = cl->reliableSequence;

    // A text of exactly 1016 characters is the longest that still goes as a single "d" command.
    SV_SetConfigstring(index, std::string(room, 'a').c_str());
    std::vector<std::string> sent = Pending(cl);
    ASSERT_EQ(cl->reliableSequence - before, 1);
    EXPECT_EQ(sent.back(), "d 1500 " + std::string(room, 'a'));

    // Levelling both counters empties the pending list, so sent[0] below is the first piece of the
    // new change and not a leftover of the previous one.
    cl->reliableAcknowledge = cl->reliableSequence;
    cl->reliableSent = cl->reliableSequence;
    // One character more than fits: 1017 splits into an "x" piece of 1016 and a "z" piece holding
    // the last one.
    SV_SetConfigstring(index, std::string(room + 1, 'b').c_str());
    sent = Pending(cl);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "x 1500 " + std::string(room, 'b'));
    EXPECT_EQ(sent[1], "z 1500 b");

    cl->reliableAcknowledge = cl->reliableSequence;
    cl->reliableSent = cl->reliableSequence;
    // 2 * 1016 + 5 = 2037 characters need a middle piece: "x" and "y" carry 1016 each and "z" the
    // remaining five.
    SV_SetConfigstring(index, std::string(2 * room + 5, 'c').c_str());
    sent = Pending(cl);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0][0], 'x');
    EXPECT_EQ(sent[1][0], 'y');
    EXPECT_EQ(sent[2], "z 1500 ccccc");

    // The same text again sends nothing.
    const int sequence = cl->reliableSequence;
    SV_SetConfigstring(index, std::string(2 * room + 5, 'c').c_str());
    EXPECT_EQ(cl->reliableSequence, sequence);

    // Exactly two pieces' worth ends with 'z'; equal pieces of one text
    // never replace each other.
    struct Case
    {
        int length;
        const char *letters;
    };
    // A full last piece is not followed by an empty one: 2032 characters make two pieces and 4064
    // make four, while 4065 need a fifth for a single character.
    const Case cases[] = {{2 * room, "xz"}, {4 * room, "xyyz"}, {4 * room + 1, "xyyyz"}};
    char fill = 'e';
    for (const Case &c : cases)
    {
        cl->reliableAcknowledge = cl->reliableSequence;
        cl->reliableSent = cl->reliableSequence;
        // The fill letter moves on with each case, so text left over from an earlier case would
        // show up in the joined string.
        const std::string text(static_cast<size_t>(c.length), fill++);
        SV_SetConfigstring(index, text.c_str());
        sent = Pending(cl);
        std::string letters, joined;
        for (const std::string &piece : sent)
        {
            letters += piece[0];
            // Seven characters are the piece letter, a space, the four digits of the index and a
            // space. An index with another number of digits would need another offset.
            joined += piece.substr(7);
        }
        EXPECT_EQ(letters, c.letters) << c.length;
        EXPECT_EQ(joined, text) << c.length;
    }
}

TEST_F(ServerTest, SlotsFrom821CompareWithoutCaseAndBadIndexesDrop)
{
    // Slot 900 gives the text back in lower case, while slot 400 below keeps the case it was
    // given.
    SV_SetConfigstring(900, "MiXeD");
    EXPECT_STREQ(SV_ConfigstringText(900), "mixed");
    SV_SetConfigstring(400, "MiXeD");
    EXPECT_STREQ(SV_ConfigstringText(400), "MiXeD");
    // Four bytes hold three characters and the terminator, so the copy of "MiXeD" must come back
    // cut to "MiX".
    char buffer[4];
    SV_GetConfigstring(400, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "MiX");

    // The two values lie just outside either end of the valid range, 0 to MAX_CONFIGSTRINGS - 1.
    for (const int bad : {-1, MAX_CONFIGSTRINGS})
    {
        std::string error;
        EXPECT_FALSE(EngineEnv_Guarded([=] { SV_SetConfigstring(bad, "x"); }, &error));
        EXPECT_NE(error.find("SV_SetConfigstring: bad index " + std::to_string(bad)), std::string::npos);
        EXPECT_FALSE(EngineEnv_Guarded([&] { SV_GetConfigstring(bad, buffer, 4); }, &error));
        EXPECT_NE(error.find("SV_GetConfigstring: bad index " + std::to_string(bad)), std::string::npos);
        // Unlike the two calls above, this reader answers a bad index with a null pointer instead
        // of raising an error, so its callers have to check the result.
        EXPECT_EQ(SV_ConstConfigstring(bad), nullptr) << bad;
    }
}

TEST_F(ServerTest, NewerCommandsReplaceUnsentOlderOnes)
{
    Activate(0);
    ServerClient *cl = &svs.clients[0];
    // Starting from level counters keeps commands queued during activation out of the comparison
    // with the first case.
    cl->reliableAcknowledge = cl->reliableSequence;
    cl->reliableSent = cl->reliableSequence;
    struct Case
    {
        const char *first;
        const char *second;
        size_t pending;      // commands left
        const char *last;
    };
    const Case cases[] = {
        {"d 12 a", "d 12 b", 1, "d 12 b"},          // same config-string index
        {"d 12 a", "d 13 b", 2, "d 13 b"},
        {"d 1 a", "d 12 b", 2, "d 12 b"},           // an index is not a prefix of another
        {"d 12 a", "d 1 b", 2, "d 1 b"},
        {"v 5 x", "v 5 y", 1, "v 5 y"},
        {"C 1", "C 2", 1, "C 2"},                   // a replacing letter
        {"h 1", "h 2", 2, "h 2"},                   // another letter: both stay
        {"h same", "h same", 1, "h same"},          // equal texts
        {"x 12 a", "x 12 a", 2, "x 12 a"},          // pieces never replace
    };
    for (const Case &c : cases)
    {
        const int base = cl->reliableSequence;
        SV_AddServerCommand(cl, SV_CMD_RELIABLE, c.first);
        SV_AddServerCommand(cl, SV_CMD_RELIABLE, c.second);
        // A replacement leaves the sequence one higher after two additions: "C 1" then "C 2" gives
        // base + 1, with "C 2" in the newest slot. Two commands that both stay give base + 2.
        EXPECT_EQ(static_cast<size_t>(cl->reliableSequence - base), c.pending) << c.first << " / " << c.second;
        EXPECT_STREQ(cl->reliableCommands[cl->reliableSequence & 127].text, c.last);
        // Without this, the unsent "d 12 b" of the first case would be replaced by the "d 12 a" of
        // the second, and the count from base would come out one short.
        cl->reliableAcknowledge = cl->reliableSequence;
        cl->reliableSent = cl->reliableSequence;
    }
    // A command already written into a message is never replaced.
    SV_AddServerCommand(cl, SV_CMD_RELIABLE, "d 20 old");
    // Only the sent counter moves, which stands for a command written into a message but not yet
    // acknowledged. It still counts as pending, hence two commands below.
    cl->reliableSent = cl->reliableSequence;
    SV_AddServerCommand(cl, SV_CMD_RELIABLE, "d 20 new");
    EXPECT_EQ(Pending(cl).size(), 2u);
}

TEST_F(ServerTest, LaggingClientsLoseOnlyIgnorableCommands)
{
    TestClient *tc = NewClient();
    // Placing the client without activating it is what puts slot 0 in the state where ignorable
    // commands are discarded at once.
    ASSERT_TRUE(Place(tc, 0));
    ServerClient *cl = &svs.clients[0];
    // Not active: type 0 goes, type 1 stays.
    SV_AddServerCommand(cl, SV_CMD_CAN_IGNORE, "h chat");
    SV_AddServerCommand(cl, SV_CMD_RELIABLE, "h kept");
    EXPECT_EQ(Pending(cl), std::vector<std::string>{"h kept"});

    // Active with 64 unacknowledged: the unsent type-0 ones are purged.
    Activate(1, "Lagger", 3000);
    ServerClient *lag = &svs.clients[1];
    lag->reliableAcknowledge = lag->reliableSequence;
    lag->reliableSent = lag->reliableSequence;
    // Even numbers are ignorable and odd ones reliable, giving 32 and 31 commands. The numbers
    // also keep the texts distinct, since an unsent command with an equal text would be replaced
    // and the count would fall short.
    for (int i = 0; i < 63; i++)
        SV_AddServerCommand(lag, i % 2 ? SV_CMD_RELIABLE : SV_CMD_CAN_IGNORE, va("h %d", i));
    EXPECT_EQ(lag->reliableSequence - lag->reliableAcknowledge, 63);
    SV_AddServerCommand(lag, SV_CMD_CAN_IGNORE, "h 63");
    EXPECT_EQ(lag->reliableSequence - lag->reliableAcknowledge, 64);
    // This addition finds 64 commands unacknowledged and sets off the purge. The 32 even ones and
    // "h 63" go, and the new command, being ignorable itself, is not queued either.
    SV_AddServerCommand(lag, SV_CMD_CAN_IGNORE, "h dropped");
    const std::vector<std::string> left = Pending(lag);
    // 64 - 33 = 31 reliable commands remain. The count matters beside the parity check below,
    // because "h 63" is ignorable yet odd and would pass that check if it were left behind.
    EXPECT_EQ(left.size(), 31u);
    for (const std::string &text : left)
        EXPECT_EQ(std::stoi(text.substr(2)) % 2, 1) << text;
}

TEST_F(ServerTest, The129thUnacknowledgedCommandDisconnects)
{
    TestClient *tc = Activate(0);
    ServerClient *cl = &svs.clients[0];
    cl->reliableAcknowledge = cl->reliableSequence;
    cl->reliableSent = cl->reliableSequence;
    // 128 unacknowledged commands fill the ring exactly, which is still allowed. One more would
    // overwrite a command the client may yet need.
    for (int i = 0; i < 128; i++)
        SV_AddServerCommand(cl, SV_CMD_RELIABLE, va("h %d", i));
    EXPECT_EQ(cl->pendingDropReason, nullptr);
    SV_AddServerCommand(cl, SV_CMD_RELIABLE, "h last");
    EXPECT_STREQ(cl->pendingDropReason, "EXE_SERVERCOMMANDOVERFLOW");
    // The newest slot holds the "w" command with the reason rather than "h last", which appears
    // just in the printed list of pending commands.
    EXPECT_STREQ(cl->reliableCommands[cl->reliableSequence & 127].text, "w \"EXE_SERVERCOMMANDOVERFLOW\"");
    EXPECT_TRUE(PrintedHas("===== pending server commands =====\n"));
    EXPECT_TRUE(PrintedHas(": h last\n"));
    // The connectionless "disconnect" reaches the client before any tick has run, while the change
    // of the slot's state waits for the tick below.
    TestClient_Receive(tc, 200);
    ASSERT_FALSE(tc->connectionless.empty());
    EXPECT_EQ(tc->connectionless.back(), "disconnect");
    // Applied when the next message goes.
    SV_Tick(50);
    EXPECT_EQ(cl->state, CS_ZOMBIE);
    EXPECT_TRUE(PrintedHas("0:Player EXE_SERVERCOMMANDOVERFLOW\n"));
}

TEST_F(ServerTest, GameTextIsNeverAFormat)
{
    Activate(0);
    ServerClient *cl = &svs.clients[0];
    // Every percent sign in the game's text becomes a dot, so "%n" arrives as ".n" and cannot act
    // as a conversion further on.
    SV_GameCommandToClient(0, SV_CMD_RELIABLE, "h \"100%s %n %d\"");
    EXPECT_STREQ(cl->reliableCommands[cl->reliableSequence & 127].text, "h \"100.s .n .d\"");
    const int sequence = cl->reliableSequence;
    // Client numbers outside the slots, 64 above and -1 below, are ignored without an error, and
    // slot 0 gets nothing in their place.
    SV_GameCommandToClient(64, SV_CMD_RELIABLE, "h x");
    SV_GameCommandToClient(-1, SV_CMD_RELIABLE, "h x");
    EXPECT_EQ(cl->reliableSequence, sequence);
}

TEST_F(ServerTest, BroadcastPrintsAreEchoedOnADedicatedServer)
{
    SetDvar("dedicated", "1");
    Activate(0);
    // The echo drops the \x15 and \x14 bytes and shows the line break as a backslash and an "n",
    // so the broadcast stays on one console line.
    SV_QueueServerCommand(nullptr, SV_CMD_CAN_IGNORE, "print \"\x15line one\nline two\x14\"");
    EXPECT_TRUE(PrintedHas("broadcast: print \"line one\\nline two\"\n"));

    // The echo is cut to 1020 characters, and a line break that would not
    // fit whole is left out.
    const std::string longPrint = "print " + std::string(1100, 'a');
    // The captured output is cleared before each broadcast so that an earlier echo cannot satisfy
    // the next check.
    EngineEnv_ClearPrinted();
    SV_QueueServerCommand(nullptr, SV_CMD_CAN_IGNORE, "%s", longPrint.c_str());
    EXPECT_TRUE(PrintedHas("broadcast: " + longPrint.substr(0, 1020) + "\n"));
    // Six characters of "print " and 1013 letters make 1019. The escaped line break takes two
    // more, which would reach 1021, so the echo stops there and "more" is not shown either.
    const std::string breakAtEnd = "print " + std::string(1013, 'b');
    EngineEnv_ClearPrinted();
    SV_QueueServerCommand(nullptr, SV_CMD_CAN_IGNORE, "%s\nmore", breakAtEnd.c_str());
    EXPECT_TRUE(PrintedHas("broadcast: " + breakAtEnd + "\n"));
}

// A command for everyone reaches the slots that have their game state, not
// one still connecting (its game state will bring it what it needs).
TEST_F(ServerTest, CommandsForEveryoneSkipClientsStillConnecting)
{
    Activate(0);
    Load(1, "Loading", 3000);
    TestClient *connecting = NewClient(4000);
    ASSERT_TRUE(Place(connecting, 2, "Connecting"));
    // Taken before the broadcast, because connecting may already have queued commands and the
    // check is that this number does not move.
    const int connectingSequence = svs.clients[2].reliableSequence;
    // A null client addresses the command to everyone.
    SV_QueueServerCommand(nullptr, SV_CMD_RELIABLE, "h everyone");
    EXPECT_STREQ(svs.clients[0].reliableCommands[svs.clients[0].reliableSequence & 127].text, "h everyone");
    EXPECT_STREQ(svs.clients[1].reliableCommands[svs.clients[1].reliableSequence & 127].text, "h everyone");
    EXPECT_EQ(svs.clients[2].reliableSequence, connectingSequence);
}

TEST_F(ServerTest, KeyValueRangesFillAndOverflow)
{
    // Keys of the constant table sit in their own slots, holding their
    // constant text (left out of the game state); other keys take the free
    // slots that have no constant, so no two keys share a value slot.
    Com_InitConstConfigStrings();
    const int firstFree = 109;
    // The value of a key sits CS_PUBLISHED_COUNT slots above the key, so the first value slot is
    // also the end of the key range.
    const int values = CS_PUBLISHED_KEYS + CS_PUBLISHED_COUNT;
    SV_SetConfigValueForKey(CS_PUBLISHED_KEYS, CS_PUBLISHED_COUNT, "g_one", "1");
    SV_SetConfigValueForKey(CS_PUBLISHED_KEYS, CS_PUBLISHED_COUNT, "bg_aimSpreadMoveSpeedThreshold", "11");
    SV_SetConfigValueForKey(CS_PUBLISHED_KEYS, CS_PUBLISHED_COUNT, "g_two", "2");
    // Setting a known key again finds its slot and overwrites the value: "g_one" stays at 109 and
    // its value turns from "1" to "3", without taking a third free slot.
    SV_SetConfigValueForKey(CS_PUBLISHED_KEYS, CS_PUBLISHED_COUNT, "g_one", "3");
    EXPECT_STREQ(SV_ConfigstringText(CS_PUBLISHED_KEYS), "bg_aimSpreadMoveSpeedThreshold");
    EXPECT_FALSE(SV_ConfigstringDiffersFromDefault(CS_PUBLISHED_KEYS));
    EXPECT_STREQ(SV_ConfigstringText(values), "11");
    EXPECT_STREQ(SV_ConfigstringText(firstFree), "g_one");
    EXPECT_STREQ(SV_ConfigstringText(firstFree + 1), "g_two");
    EXPECT_STREQ(SV_ConfigstringText(firstFree + CS_PUBLISHED_COUNT), "3");
    EXPECT_STREQ(SV_ConfigstringText(firstFree + 1 + CS_PUBLISHED_COUNT), "2");

    // "g_one" and "g_two" hold 109 and 110, so filling starts at 111. The slot number in each name
    // makes every key new, so each call uses up one free slot.
    for (int slot = firstFree + 2; slot < values; slot++)
        SV_SetConfigValueForKey(CS_PUBLISHED_KEYS, CS_PUBLISHED_COUNT, va("g_k%d", slot), "v");
    std::string error;
    // With no free slot left a new key raises an error, and the keys and values are printed to
    // show what filled the range.
    EXPECT_FALSE(EngineEnv_Guarded(
        [] { SV_SetConfigValueForKey(CS_PUBLISHED_KEYS, CS_PUBLISHED_COUNT, "g_onetoomany", "v"); }, &error));
    EXPECT_NE(error.find("SV_SetConfigValueForKey: overflow"), std::string::npos);
    EXPECT_TRUE(PrintedHas("Overflow at config string start value of 20: key values printed below\n"));
    EXPECT_TRUE(PrintedHas("147: "));
}

TEST_F(ServerTest, SystemInfoEndsWithAnEmptyGameFolder)
{
    Dvar_DeclareString("fs_game", "", DVAR_SYSTEMINFO, "Game folder");
    SV_SetSysteminfoConfigstring();
    const std::string info = SV_ConfigstringText(CS_SYSTEMINFO);
    // The ten characters are a backslash, the seven of "fs_game" and two backslashes: the empty
    // value is closed by a backslash of its own, and the lookup below must still read it as empty.
    EXPECT_EQ(info.substr(info.size() - 10), "\\fs_game\\\\");
    EXPECT_STREQ(Info_ValueForKey(info.c_str(), "fs_game"), "");
    EXPECT_NE(info.find("\\sv_serverid\\"), std::string::npos);
}

TEST_F(ServerTest, GameEndTimeAndMapCenter)
{
    SV_SetGameEndTime(60000);
    EXPECT_STREQ(SV_ConfigstringText(CS_GAME_END_TIME), "60000");
    SV_SetGameEndTime(60400);  // within 500 ms: not sent
    EXPECT_STREQ(SV_ConfigstringText(CS_GAME_END_TIME), "60000");
    // The distance is taken from the last time published, not the last one asked for: 60501 is 501
    // ms past 60000 and goes out, though it is just 101 ms past the skipped 60400.
    SV_SetGameEndTime(60501);
    EXPECT_STREQ(SV_ConfigstringText(CS_GAME_END_TIME), "60501");
    SV_SetGameEndTime(61001);  // exactly 500 ms: not sent either
    EXPECT_STREQ(SV_ConfigstringText(CS_GAME_END_TIME), "60501");

    const float center[3] = {1.0f, -2.5f, 300.0f};
    SV_SetMapCenter(center);
    EXPECT_STREQ(SV_ConfigstringText(CS_MAP_CENTER), "1.000000 -2.500000 300.000000");
    // A far move goes out relative to the centre: a client that took its
    // centre from slot 12 reads it back exactly.
    const NetField z = {"z", static_cast<int>(offsetof(EntityState, lerp.pos.trBase[2])), NETF_POS_Z, 0};
    EntityState from = {}, to = {}, got = {};
    to.lerp.pos.trBase[2] = 1000.0f;
    uint8_t buffer[16];
    MsgBuffer msg;
    MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    MSG_PutFieldDelta(&msg, 0, &from, &to, &z, false);
    // The same buffer is read back from its start, so both the byte and the bit position have to
    // be rewound after writing.
    msg.readPos = 0;
    msg.bitPos = 0;
    // The reader needs the same centre as the writer, which took it from SV_SetMapCenter. The
    // height of 1000 lies 700 above the centre's 300.
    MSG_SetReadCentre(center);
    MSG_GetFieldDelta(&msg, 0, &from, &got, &z, false, false);
    EXPECT_EQ(got.lerp.pos.trBase[2], 1000.0f);
    const float origin[3] = {};
    // The read centre outlives this test, so it is put back to the origin for whatever reads
    // positions next.
    MSG_SetReadCentre(origin);

    char info[MAX_INFO_STRING];
    SV_GetServerInfoForGame(info);
    EXPECT_NE(std::string(info).find("\\g_gametype\\war"), std::string::npos);
}
