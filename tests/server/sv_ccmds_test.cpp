// The server's console commands: registration on both command lists, the
// player lookups with their refusals, "status" line by line, "dumpuser",
// "serverinfo", the console chat of a dedicated server, "setPerk",
// "killserver" and "heartbeat".
#include "tests/server/sv_oob_fixture.h"

#include <sys/stat.h>

namespace
{

using ServerCommands = ServerOobTest;

// Looking a server command up by name has to give a record whose handler is Com_EmptyFunc, so a
// command missing from the lookup and one registered with a handler of its own both fail here.
TEST_F(ServerCommands, EveryCommandRunsFromTheConsoleAndAnExistingNameKeepsItsRecord)
{
    for (const char *name : {"heartbeat", "onlykick", "banUser", "banClient", "kick", "tempBanUser", "tempBanClient",
                             "unbanUser", "clientkick", "status", "serverinfo", "systeminfo", "dumpuser",
                             "gameCompleteStatus", "killserver", "scriptUsage", "stringUsage", "setPerk"})
    {
        const CommandRecord *record = Cmd_LookupCommand(name);
        ASSERT_NE(record, nullptr) << name;
        EXPECT_EQ(record->handler, Com_EmptyFunc) << name;
    }
    // "say" and "tell" belong to a dedicated server only.
    EXPECT_EQ(Cmd_LookupCommand("tell"), nullptr);

    // Registration is given the address of this record, not a copy, so it has static storage and
    // stays valid after the test body returns.
    static CommandRecord clientSay;
    Cmd_AddCommand("say", [] {}, &clientSay);
    SV_AddDedicatedCommands();
    ASSERT_NE(Cmd_LookupCommand("say"), nullptr);
    EXPECT_EQ(Cmd_LookupCommand("say")->handler, Com_EmptyFunc);
    // Once the dedicated commands are added, the name must resolve neither to the lambda above nor
    // to the record that carried it.
    EXPECT_NE(Cmd_LookupCommand("say"), &clientSay);
}

TEST_F(ServerCommands, MapAndDevmapCompleteTheMapNames)
{
    // mkdir makes one level at a time, so the parent comes first. The results go unchecked because
    // a folder that already exists is no problem.
    mkdir("main/maps", 0755);
    mkdir("main/maps/mp", 0755);
    WriteFile("main/maps/mp/mp_listed.d3dbsp", "x");
    // This file sits beside the map to show that completion filters by extension: with both on
    // disk, one name comes back.
    WriteFile("main/maps/mp/notes.txt", "x");
    for (const char *name : {"map", "devmap"})
    {
        int count = 0;
        const char **files = Cmd_GetCompletionFiles(name, &count);
        // The names are copied into strings before the list is freed, since the pointers in it
        // must not be read afterwards.
        std::vector<std::string> names(files, files + count);
        FS_FreeFileList(files);
        EXPECT_EQ(names, std::vector<std::string>{"mp_listed.d3dbsp"}) << name;
    }
}

TEST_F(ServerCommands, PlayerLookupsPrintTheirRefusals)
{
    TestClient *tc = NewClient();
    // Slot 3 is taken and slot 5 stays empty. The refusals below depend on that: "clientkick 5"
    // names a valid slot with nobody in it.
    ASSERT_TRUE(Place(tc, 3, "^1Red^7Dot"));
    struct Case
    {
        const char *line;
        const char *printed;
    };
    // Two refusals are told apart. Text with anything but digits, such as "-1", "3x" or a quoted
    // leading space, is a bad slot number. Digits outside the slots are a bad client slot, 32
    // being the first such value. Numbers too large for an int are held at 2147483647; wrapping
    // 2^64 + 3 would give 3, the slot of the player placed above.
    const Case cases[] = {
        {"clientkick", "Usage: clientkick <client number>\n"},
        {"clientkick -1", "Bad slot number: -1\n"},
        {"clientkick \" 3\"", "Bad slot number:  3\n"},
        {"clientkick 3x", "Bad slot number: 3x\n"},
        {"clientkick 32", "Bad client slot: 32\n"},
        {"clientkick 100", "Bad client slot: 100\n"},
        {"clientkick 99999999999", "Bad client slot: 2147483647\n"},
        {"clientkick 18446744073709551619", "Bad client slot: 2147483647\n"},  // 2^64 + 3 never wraps
        {"clientkick \"\"", "Bad client slot: 0\n"},
        {"clientkick 5", "Client 5 is not active\n"},
        {"clientkick 0005", "Client 5 is not active\n"},
        {"dumpuser Nobody", "Player Nobody is not on the server\n"},
        {"banUser", "Usage: banUser <player name>\n"},
        {"dumpuser", "Usage: info <userid>\n"},
    };
    for (const Case &c : cases)
    {
        // Without clearing, a refusal printed for an earlier line could satisfy the search for
        // this one.
        EngineEnv_ClearPrinted();
        Run(c.line);
        EXPECT_NE(Printed().find(c.printed), std::string::npos) << c.line << "\n" << Printed();
    }
    // Names match with or without colour codes, in any case.
    EXPECT_EQ(SV_FindPlayerByName("reddot"), &svs.clients[3]);
    // Colour codes are ignored on both sides: "^1RED^7dot" reduces to "REDdot", the stored name to
    // "RedDot", and the two are equal without regard to case.
    EXPECT_EQ(SV_FindPlayerByName("^1RED^7dot"), &svs.clients[3]);
    // Two players answering to one name: the lower slot is meant, whichever
    // of the two matches the name as typed.
    TestClient *twin = NewClient(1300);
    ASSERT_TRUE(Place(twin, 6, "RedDot"));
    EXPECT_EQ(SV_FindPlayerByName("RedDot"), &svs.clients[3]);
    EngineEnv_ClearPrinted();
    Run("dumpuser RedDot");
    EXPECT_TRUE(PrintedHas("userinfo\n--------\nname"));
    EXPECT_TRUE(PrintedHas("25000"));

    // Control bytes of a client's userinfo are left out of the listing.
    TestClient *sly = NewClient(1400);
    ASSERT_TRUE(Place(sly, 4, "Sly"));
    // The info is written straight into the slot. Of the motto's bytes, escape, carriage return
    // and delete are dropped while the printable ones around them stay, which leaves "a[2Jb".
    I_strncpyz(svs.clients[4].userinfo, sizeof(svs.clients[4].userinfo), "\\name\\Sly\\motto\\a\x1b[2J\rb\x7f");
    EngineEnv_ClearPrinted();
    Run("dumpuser Sly");
    EXPECT_TRUE(PrintedHas("motto               a[2Jb\n")) << Printed();
}

TEST_F(ServerCommands, StatusPrintsTheClientTableColumnByColumn)
{
    EngineEnv_ClearPrinted();
    Run("status");
    const std::string header = "map: mp_test\n"
                               "num score ping guid                             name            lastmsg address        "
                               "       qport rate\n"
                               "--- ----- ---- -------------------------------- --------------- ------- "
                               "--------------------- ----- -----\n";
    // The whole output is compared, so an empty server prints just the header and a closing blank
    // line.
    EXPECT_EQ(Printed(), header + "\n");

    TestClient *connecting = NewClient(2000);
    ASSERT_TRUE(Place(connecting, 0, "^2Gr"));
    TestClient *active = Activate(1, "Active");
    (void)active;
    // A ping wider than its four columns is shown as 9999, which keeps the later columns aligned.
    svs.clients[1].ping = 123456;
    svs.clients[1].lastPacketTime = svs.time - 250;
    EngineEnv_ClearPrinted();
    Run("status");
    const std::string address0 = NET_FormatAddress(&svs.clients[0].netchan.peer);
    const std::string address1 = NET_FormatAddress(&svs.clients[1].netchan.peer);
    // A client that is not active yet shows CNCT instead of a ping. Padding counts visible
    // characters only: "Gr" plus 14 spaces and "Active" plus 10 both fill 16 columns, the colour
    // codes adding nothing. The address text varies in length, so its padding to 22 is computed.
    const std::string row0 = "  0     0 CNCT 0123456789abcdef0123456789abcdef ^2Gr^7" + std::string(14, ' ') +
                             "      0 " + address0 + std::string(22 - address0.size(), ' ') + " 2000 99999\n";
    const std::string row1 = "  1     0 9999 0123456789abcdef0123456789abcdef Active^7" + std::string(10, ' ') +
                             "    250 " + address1 + std::string(22 - address1.size(), ' ') + " 1235 99999\n";
    EXPECT_EQ(Printed(), header + row0 + row1 + "\n");
}

TEST_F(ServerCommands, ServerAndSystemInfoListTheirPairs)
{
    EngineEnv_ClearPrinted();
    Run("serverinfo");
    EXPECT_TRUE(PrintedHas("Server info settings:\n"));
    EXPECT_TRUE(PrintedHas("sv_hostname"));
    EXPECT_TRUE(PrintedHas("Vlm4Host"));
    EngineEnv_ClearPrinted();
    Run("systeminfo");
    EXPECT_TRUE(PrintedHas("System info settings:\n"));
    EXPECT_TRUE(PrintedHas("sv_serverid"));
}

TEST_F(ServerCommands, ConsoleChatReachesActiveClientsAndTellOnlyItsTarget)
{
    SV_AddDedicatedCommands();
    TestClient *a = Activate(0, "A");
    TestClient *b = Activate(1, "B");
    (void)a;
    (void)b;
    TestClient *loading = NewClient(3000);
    ASSERT_TRUE(Place(loading, 2, "Loading"));
    struct Case
    {
        const char *line;
        int client;        // the slot whose last command is checked
        const char *last;  // its newest reliable command afterwards
    };
    // The text is rebuilt from the command's tokens, so a run of spaces becomes one. "01" is read
    // as slot 1, and a lone quote gives an empty message. Both backslashes at the end of the "say"
    // line are removed, not just the last.
    const Case cases[] = {
        {"say hello   world", 1, "h \"console: hello world\""},
        {"tell 0 just you", 0, "h \"console: just you\""},
        {"tell 1 \"", 1, "h \"console: \""},
        {"tell 01 again", 1, "h \"console: again\""},
        // A backslash before the closing quote would escape it for the
        // client's tokenizer.
        {"say ends in a backslash\\\\", 1, "h \"console: ends in a backslash\""},
        {"tell 0 \\", 0, "h \"console: \""},
    };
    for (const Case &c : cases)
    {
        Run(c.line);
        const ServerClient *cl = &svs.clients[c.client];
        // The sequence number masked by the ring size gives the slot of the newest command.
        EXPECT_STREQ(cl->reliableCommands[cl->reliableSequence & (MAX_RELIABLE_COMMANDS - 1)].text, c.last) << c.line;
    }
    // A client still loading is told nothing.
    const int before = svs.clients[2].reliableSequence;
    Run("tell 2 are you there");
    EXPECT_EQ(svs.clients[2].reliableSequence, before);
    // A slot that is not a number tells nobody.
    Activate(10, "Ten", 3300);
    // Each bad slot aims at a watched client: an empty string read as a number gives 0, ":" is the
    // character after "9" and would pass for 10 in plain digit arithmetic, and 2^64 + 1 wraps to
    // 1.
    for (const char *line : {"tell \"\" nobody", "tell : nobody", "tell 18446744073709551617 nobody"})
    {
        const int sequences[] = {svs.clients[0].reliableSequence, svs.clients[1].reliableSequence,
                                 svs.clients[10].reliableSequence};
        Run(line);
        EXPECT_EQ(svs.clients[0].reliableSequence, sequences[0]) << line;
        EXPECT_EQ(svs.clients[1].reliableSequence, sequences[1]) << line;
        EXPECT_EQ(svs.clients[10].reliableSequence, sequences[2]) << line;
    }
    // A lone quote says nothing, but says it.
    Run("say \"");
    EXPECT_STREQ(svs.clients[0].reliableCommands[svs.clients[0].reliableSequence & 127].text, "h \"console: \"");

    // A long text is cut to 1015 characters, so the command keeps its closing
    // quote within one reliable command.
    EngineEnv_ClearPrinted();
    // The 1015 characters include the 9 of "console: ", leaving 1006 for the text. In the second
    // case the cut falls inside the first word, so the "y" never appears.
    for (const std::string &words : {std::string(2000, 'x'), std::string(1023, 'x') + " y"})
    {
        Run(("say " + words).c_str());
        const std::string said = svs.clients[0].reliableCommands[svs.clients[0].reliableSequence & 127].text;
        EXPECT_EQ(said, "h \"console: " + std::string(1015 - 9, 'x') + "\"");
    }
    EXPECT_FALSE(PrintedHas("too long"));
}

TEST_F(ServerCommands, SetPerkSetsTheBitAndUnknownPerksAreNamed)
{
    TestClient *tc = NewClient();
    ASSERT_TRUE(Place(tc, 4, "Perky"));
    Run("setPerk Perky specialty_rof");
    // The perk is kept in both the player state and the client state, and the two must agree. A
    // second perk is added to the first: bits 3 and 19 together.
    EXPECT_EQ(SvGameStub_Get()->clients[4].ps.perks, 1 << 3);
    EXPECT_EQ(SvGameStub_Get()->clients[4].cs.perks, 1 << 3);
    Run("setPerk Perky specialty_specialgrenade");
    EXPECT_EQ(SvGameStub_Get()->clients[4].ps.perks, (1 << 3) | (1 << 19));
    EXPECT_EQ(SvGameStub_Get()->clients[4].cs.perks, (1 << 3) | (1 << 19));
    EngineEnv_ClearPrinted();
    Run("setPerk Perky specialty_flying");
    EXPECT_TRUE(PrintedHas("Unknown perk: specialty_flying\n"));
    // A missing perk name is treated as an empty one and refused in the same way.
    Run("setPerk Perky");
    EXPECT_TRUE(PrintedHas("Unknown perk: \n"));
    EXPECT_EQ(SvGameStub_Get()->clients[4].ps.perks, (1 << 3) | (1 << 19));
}

TEST_F(ServerCommands, KillserverAndHeartbeatAskTheNextTick)
{
    // The next heartbeat is put far off first, so the change can only come from the command.
    // INT32_MIN is the smallest int, so no server time lies before it.
    svs.nextHeartbeatTime = svs.time + 100000;
    Run("heartbeat");
    EXPECT_EQ(svs.nextHeartbeatTime, INT32_MIN);
    Run("killserver");
    EXPECT_EQ(svs.killRequested, 1);
    svs.killRequested = 0;  // no tick takes it in this test: later tests start without it
}

TEST_F(ServerCommands, CommandsOnPlayersNeedARunningServer)
{
    SV_StopServer("EXE_SERVERQUIT");
    // The commands stay registered after the server stops. Each line carries its arguments, so a
    // usage message is not what is being tested.
    for (const char *line : {"status", "kick bob", "clientkick 1", "banUser bob", "dumpuser bob", "setPerk a b"})
    {
        EngineEnv_ClearPrinted();
        Run(line);
        EXPECT_TRUE(PrintedHas("Server is not running.\n")) << line;
    }
}

} // namespace
