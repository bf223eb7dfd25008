// Map names, spawn, restarts, rotation and the bound of "sv_maxclients".
#include "tests/server/sv_test_fixture.h"

#include "collision/cm_public.h"
#include "database/db_bsp.h"
#include "tests/support/g_game_harness.h"
#include "universal/cmd.h"
#include "universal/com_memory.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

TEST(ServerMapNames, ShortNamesAndValidNames)
{
    struct
    {
        const char *path;
        const char *shortName;
    } shortCases[] = {
        {"maps/mp/mp_crash.d3dbsp", "mp_crash"}, {"MAPS/MP/mp_x", "mp_x"}, {"bsp", "bsp"},
        {"a.bsp", "a.bsp"},                        {"ab%cd", "ab_cd"},     {"x.d3dbsp", "x"},
        {"maps/mp/.d3dbsp", ""},
    };
    for (const auto &c : shortCases)
        EXPECT_STREQ(FS_ShortMapName(c.path), c.shortName) << c.path;

    const std::string longest(63, 'a');
    const std::string tooLong(64, 'a');
    struct
    {
        const char *name;
        bool valid;
    } validCases[] = {
        {"mp_crash", true},      {"usermaps/mp-x.1", true}, {"", false},         {"../etc", false},
        {"mp;quit", false},      {"mp x", false},           {"mp\"q", false},    {"mp\\x", false},
        {longest.c_str(), true}, {tooLong.c_str(), false},
    };
    for (const auto &c : validCases)
        EXPECT_EQ(SV_IsValidMapName(c.name), c.valid) << c.name;
}

TEST_F(ServerTest, FastRestartsOnceAFrameAndKeepsTheMapsHighIdBits)
{
    const int id = sv.serverId;
    TestClient *tc = Activate(0);
    TestClient *waiting = NewClient(7000, 9);
    ASSERT_TRUE(Place(waiting, 1, "Waiting"));
    SvGameStub_TakeCalls();
    SV_MapRestart_f(1);
    Sys_AdvanceTestClock(5); // the restart took time; the common frame is the same
    SV_MapRestart_f(1);
    EXPECT_EQ(sv.serverId, (id & 0xF0) + ((id + 1) & 0x0F));
    EXPECT_EQ(sv.state, SS_GAME);
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    const std::string calls = SvGameStub_TakeCalls();
    EXPECT_EQ(calls.find("shutdown 1\n"), calls.rfind("shutdown 1\n"));
    TestClient_Receive(tc, 100);
    ASSERT_FALSE(tc->connectionless.empty());
    EXPECT_EQ(tc->connectionless.back(), "fastrestart");
    TestClient_Receive(waiting, 100);
    ASSERT_FALSE(waiting->connectionless.empty());
    EXPECT_EQ(waiting->connectionless.back(), "fastrestart") << "a client not yet loading is told as well";

    // A full restart is a new map: the high bits move.
    Sys_AdvanceTestClock(10);
    SV_MapRestart_f(0);
    EXPECT_NE(sv.serverId & 0xF0, id & 0xF0);
    EXPECT_EQ(svs.clients[0].state, CS_CONNECTED);
}

TEST_F(ServerTest, FastRestartSpawnsTheMapAgainAfterAConsoleChangeOfMaxClients)
{
    const int id = sv.serverId;
    const int wanted = SV_MaxClients() == 3 ? 4 : 3;
    Dvar_AssignTextByName("sv_maxclients", va("%i", wanted), DVAR_SOURCE_CONSOLE);
    SV_MapRestart_f(1);
    EXPECT_NE(sv.serverId & 0xF0, id & 0xF0);
    EXPECT_EQ(SV_MaxClients(), wanted);
}

TEST_F(ServerTest, SpawnTellsLoadingClientsAndBoundsMaxClientsByTheHighestSlot)
{
    Activate(1, "Gone");
    SV_DropClient(&svs.clients[1], "EXE_DISCONNECTED");
    TestClient *tc = Activate(5, "High");
    TestClient *waiting = NewClient(7000, 9);
    ASSERT_TRUE(Place(waiting, 3, "Waiting"));
    SetDvar("sv_maxclients", "2");
    SvTestEnv_SpawnMap("mp_other");
    EXPECT_EQ(SV_MaxClients(), 6);
    EXPECT_EQ(svs.clients[5].state, CS_CONNECTED);
    // The resize keeps only the connected slots: a zombie below them goes too.
    EXPECT_EQ(svs.clients[1].state, CS_FREE);
    TestClient_Receive(tc, 100);
    ASSERT_GE(tc->connectionless.size(), 2u);
    EXPECT_EQ(tc->connectionless[0], "loadingnewmap\nmp_other\nwar");
    EXPECT_EQ(tc->connectionless[1], "requeststats\n");
    // A client that never loaded the last map is only asked for its stats.
    TestClient_Receive(waiting, 100);
    EXPECT_EQ(waiting->connectionless, std::vector<std::string>{"requeststats\n"});
    EXPECT_STREQ(Dvar_ReadStringByName("mapname"), "mp_other");
    EXPECT_STREQ(Dvar_ReadStringByName("nextmap"), "map_restart");
}

TEST_F(ServerTest, RotationTakesGameTypesAndMapsInTurnThenStartsOver)
{
    SetDvar("sv_mapRotation", "gametype war map mp_a gametype dm map mp_b");
    SV_MapRotate_f();
    EXPECT_TRUE(PrintedHas("Setting g_gametype: war.\n"));
    EXPECT_TRUE(PrintedHas("Setting map: mp_a.\n"));
    EXPECT_STREQ(Dvar_ReadStringByName("sv_mapRotationCurrent"), "gametype dm map mp_b");
    SV_MapRotate_f();
    EXPECT_TRUE(PrintedHas("Setting map: mp_b.\n"));
    EXPECT_STREQ(Dvar_ReadStringByName("g_gametype"), "dm");
    EXPECT_STREQ(Dvar_ReadStringByName("sv_mapRotationCurrent"), "");
    SV_MapRotate_f();
    EXPECT_STREQ(Dvar_ReadStringByName("sv_mapRotationCurrent"), "gametype dm map mp_b");
    // A last word with nothing after it starts the rotation over.
    SetDvar("sv_mapRotationCurrent", "gametype");
    SV_MapRotate_f();
    EXPECT_STREQ(Dvar_ReadStringByName("sv_mapRotationCurrent"), "gametype dm map mp_b");
    EXPECT_FALSE(PrintedHas("forcing map_restart"));

    // Words that are no keyword are named; a map name that is no plain name
    // never reaches the command line.
    SetDvar("sv_mapRotationCurrent", "");
    SetDvar("sv_mapRotation", "bogus map mp;quit");
    SV_MapRotate_f();
    EXPECT_TRUE(PrintedHas("Unknown keyword 'bogus' in sv_mapRotation.\n"));
    EXPECT_TRUE(PrintedHas("Can't find map mp;quit\n"));
}

TEST_F(ServerTest, MapCommandRefusesBadAndMissingMaps)
{
    // An empty name is a typing slip, not a reason to end the program.
    for (const char *line : {"map ../../etc/passwd", "map mp_missing", "devmap a;b", "map \"\"", "map maps/mp/.d3dbsp"})
    {
        Cmd_RunCommandLine(0, line);
        EXPECT_TRUE(PrintedHas("Can't find map ")) << line;
    }
    EXPECT_STREQ(Dvar_ReadStringByName("mapname"), "mp_test");
    // Without a name the command does nothing.
    EngineEnv_ClearPrinted();
    Cmd_RunCommandLine(0, "map");
    EXPECT_FALSE(PrintedHas("Can't find map"));

    // A loose map file in the main folder exists but does not open there.
    EngineEnv_StartFileSystem();
    mkdir("main/maps", 0755);
    mkdir("main/maps/mp", 0755);
    FILE *loose = fopen("main/maps/mp/mp_loose.d3dbsp", "wb");
    ASSERT_NE(loose, nullptr);
    fputs("IBSP", loose);
    fclose(loose);
    ASSERT_TRUE(SV_MapFileExists("mp_loose"));
    Cmd_RunCommandLine(0, "map mp_loose");
    EXPECT_TRUE(PrintedHas("Can't find map mp_loose\n"));
    EXPECT_STREQ(Dvar_ReadStringByName("mapname"), "mp_test") << "the level plays on";
}

TEST_F(ServerTest, TestClientsPlayOnAfterAMapChange)
{
    ASSERT_NE(SV_AddTestClient(), nullptr);
    SvTestEnv_SpawnMap("mp_other");
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    ASSERT_NE(svs.clients[0].gentity, nullptr);
    SvGameStub_Get()->thinks[0].clear();
    SvTestEnv_Frame(50);
    EXPECT_FALSE(SvGameStub_Get()->thinks[0].empty());
}

// The level starts with a game type the game knows, in lower case; any other
// is named and the level starts as "dm".
TEST_F(ServerTest, ALevelStartsWithAGameTypeTheGameKnows)
{
    static SvGameInterface game;
    const SvGameInterface *stub = SV_Game();
    game = *stub;
    game.isValidGameType = [](const char *name) { return strcmp(name, "war") == 0 || strcmp(name, "dm") == 0; };
    SV_SetGameInterface(&game);
    SetDvar("g_gametype", "WAR");
    SvTestEnv_SpawnMap("mp_test");
    EXPECT_STREQ(Dvar_ReadStringByName("g_gametype"), "war");
    EXPECT_FALSE(PrintedHas("is not a valid gametype"));
    SetDvar("g_gametype", "ctf");
    SvTestEnv_SpawnMap("mp_test");
    EXPECT_TRUE(PrintedHas("g_gametype ctf is not a valid gametype, defaulting to dm\n"));
    EXPECT_STREQ(Dvar_ReadStringByName("g_gametype"), "dm");
    SV_SetGameInterface(stub);
}

// A stopped server stops once: a second stop says and sends nothing.
TEST_F(ServerTest, StoppingAStoppedServerDoesNothing)
{
    SV_StopServer("EXE_SERVERQUIT");
    ASSERT_TRUE(PrintedHas("----- Server Shutdown -----\n"));
    EngineEnv_ClearPrinted();
    SV_StopServer("EXE_SERVERQUIT");
    EXPECT_EQ(Printed(), "");
}

// Loose-file levels on the real game with players on: every map change
// clears the last level's data, so whatever the next level, a restart or the
// rotation reads must come from the new load.
class LooseFileLevelTest : public testing::Test
{
protected:
    void TearDown() override { GameHarness_Stop(&harness); }

    // The room and another map, each with a light entity bound to its spot
    // light; two players in the world.
    void StartWithPlayers()
    {
        BspTestMap other = BspTest_InlineModel();
        other.entities += kSpotLight;
        other.lights.resize(2);
        other.lights[1].type = 2;
        other.lights[1].radius = 300.0f;
        other.lights[1].defName = "spot";
        GameHarness_ServeMap("mp_other", other);
        BspTestMap bad = BspTest_BoxRoom(); // no primary lights: its load fails
        GameHarness_ServeMap("mp_bad", bad);
        ASSERT_TRUE(GameHarness_StartRoom(&harness, (std::string(kWorld) + kSpotLight).c_str(), &error)) << error;
        for (int slot = 0; slot < 2; slot++)
            ASSERT_EQ(GameHarness_Connect(&harness, slot, slot ? "bob" : "alice"), "");
        Play();
    }
    // The players enter the current level and run about in it.
    void Play()
    {
        for (int slot = 0; slot < 2; slot++)
        {
            GameHarness_Begin(&harness, slot);
            GameHarness_Spawn(&harness, slot, 100.0f * slot, 0, 20, 0);
        }
        for (int frame = 0; frame < 5; frame++)
        {
            for (int slot = 0; slot < 2; slot++)
                GameHarness_Think(&harness, slot, GameHarness_Command(&harness, 0, 127, 0));
            GameHarness_Frame(&harness);
        }
    }
    // The operator's line, under the error frame that recovers a drop.
    bool Run(const char *line)
    {
        return EngineEnv_Guarded([&] { Cmd_RunCommandLine(0, line); }, &error);
    }

    static constexpr const char *kWorld = "{\n\"classname\" \"worldspawn\"\n}\n";
    static constexpr const char *kSpotLight = "{\n\"classname\" \"light\"\n\"pl#\" \"1\"\n}\n";
    GameHarness harness;
    std::string error;
};

TEST_F(LooseFileLevelTest, MapChangesRestartsAndTheRotationRunWithPlayersOn)
{
    StartWithPlayers();
    Dvar_AssignTextByName("sv_mapRotation", "map mp_test", DVAR_SOURCE_INTERNAL);
    const struct
    {
        const char *line;
        const char *map;
    } steps[] = {
        {"map_restart", "mp_test"},  {"map mp_other", "mp_other"}, {"fast_restart", "mp_other"},
        {"map_rotate", "mp_test"},   {"devmap mp_other", "mp_other"}, {"map_restart", "mp_other"},
    };
    for (const auto &step : steps)
    {
        const int id = sv.serverId;
        ASSERT_TRUE(Run(step.line)) << step.line << ": " << error;
        EXPECT_NE(sv.serverId, id) << step.line;
        EXPECT_EQ(sv.state, SS_GAME) << step.line;
        EXPECT_STREQ(Dvar_ReadStringByName("mapname"), step.map) << step.line;
        EXPECT_STREQ(cm.name, va("maps/mp/%s.d3dbsp", step.map)) << step.line;
        ASSERT_TRUE(Com_GetCommonMapData()->isInUse) << step.line;
        EXPECT_EQ(Com_GetCommonMapData()->primaryLights[1].radius, 300.0f) << step.line;
        const gentity *light = GameHarness_FindClass("light");
        ASSERT_NE(light, nullptr) << step.line << ": the light binds to the new level's spot";
        EXPECT_EQ(light->state.index, 1);
        for (int slot = 0; slot < 2; slot++)
            EXPECT_GE(svs.clients[slot].state, CS_CONNECTED) << step.line << " slot " << slot;
        Play();
    }

    // A cheat set on the devmap level goes with it: the next "map" starts
    // with cheats off and every cheat-protected dvar at its default.
    Dvar_AssignBoolByName("g_debugDamage", true);
    ASSERT_TRUE(Run("map mp_test")) << error;
    EXPECT_FALSE(Dvar_ReadBoolByName("sv_cheats"));
    EXPECT_FALSE(Dvar_ReadBoolByName("g_debugDamage"));
}

// A map change that fails after the last level was cleared ends the local
// game: the players are dropped, nothing of either level stays loaded, and
// the next map starts as on a fresh server.
TEST_F(LooseFileLevelTest, AFailedMapChangeWithPlayersOnLeavesNoLevelBehind)
{
    StartWithPlayers();
    EXPECT_FALSE(Run("map mp_bad"));
    EXPECT_NE(error.find("no primary lights in bsp"), std::string::npos) << error;
    EXPECT_EQ(sv.state, SS_DEAD);
    EXPECT_FALSE(Dvar_ReadBoolByName("sv_running"));
    for (int slot = 0; slot < 2; slot++)
        EXPECT_EQ(svs.clients[slot].state, CS_FREE) << slot;
    EXPECT_FALSE(cm.isInUse);
    EXPECT_FALSE(Com_GetCommonMapData()->isInUse);
    EXPECT_FALSE(Com_IsBspLoaded());
    EXPECT_EQ(Hunk_GetUsage().highPermanent, 0);

    EXPECT_TRUE(Run("fast_restart"));
    EXPECT_EQ(sv.state, SS_DEAD) << "no server runs to restart";
    ASSERT_TRUE(Run("map mp_other")) << error;
    EXPECT_EQ(sv.state, SS_GAME);
    EXPECT_NE(GameHarness_FindClass("light"), nullptr);
    for (int slot = 0; slot < 2; slot++)
        ASSERT_EQ(GameHarness_Connect(&harness, slot, slot ? "bob" : "alice"), "");
    Play();
    EXPECT_EQ(sv.state, SS_GAME);
}

// Each client of a fast restart is told whether the level kept its data ('n')
// or started afresh ('B'); the game may refuse one, which is dropped and
// named; a player in the world enters it again, one still connecting waits.
// The rotation's change of game type forgets the kept data first.
TEST_F(ServerTest, FastRestartTellsEachClientWhatWasKeptAndDropsTheRefused)
{
    const struct
    {
        bool keep;
        const char *rotation;  // nullptr: a plain fast restart
        const char *told;
    } cases[] = {
        {true, nullptr, "n"},
        {false, nullptr, "B"},
        {true, "gametype war", "n"},  // the same game type keeps the data
        {true, "gametype dm", "B"},
    };
    int qport = 2000;
    for (const auto &c : cases)
    {
        const std::string label = std::string(c.rotation ? c.rotation : "fast_restart") + (c.keep ? " kept" : "");
        // A server of its own: one fast restart runs in a common frame.
        SV_StopServer("EXE_SERVERQUIT");
        for (std::string &refusal : SvGameStub_Get()->refusal)
            refusal.clear();
        SetDvar("g_gametype", "war");
        SetDvar("sv_mapRotationCurrent", "");
        SvTestEnv_SpawnMap("mp_test");
        Activate(0, "Kept", qport);
        Activate(1, "Refused", qport + 10);
        TestClient *waiting = NewClient(qport + 20, 77);
        ASSERT_TRUE(Place(waiting, 2, "Waiting"));
        qport += 100;
        SvGameStub_Get()->refusal[1] = "EXE_REFUSED";
        SV_SetKeepPersistentData(c.keep);
        SvGameStub_TakeCalls();
        EngineEnv_ClearPrinted();
        const int id = sv.serverId;
        const int sequence = svs.clients[0].reliableSequence;

        if (c.rotation)
        {
            SetDvar("sv_mapRotation", c.rotation);
            SV_MapRotate_f();
        }
        else
            SV_MapRestart_f(1);

        EXPECT_EQ(sv.serverId, (id & 0xF0) + ((id + 1) & 0x0F)) << label;
        EXPECT_EQ(sv.state, SS_GAME) << label;
        const ServerClient *kept = &svs.clients[0];
        // The first command after the restart (the drop of slot 1 is told next).
        EXPECT_STREQ(kept->reliableCommands[(sequence + 1) & (MAX_RELIABLE_COMMANDS - 1)].text, c.told) << label;
        EXPECT_EQ(kept->state, CS_ACTIVE) << label;
        EXPECT_LT(svs.clients[1].state, CS_CONNECTED) << label;
        EXPECT_TRUE(PrintedHas("SV_MapRestart_f: dropped client 1 - denied!\n")) << label;
        EXPECT_EQ(svs.clients[2].state, CS_CONNECTED) << label;
        const std::string calls = SvGameStub_TakeCalls();
        EXPECT_NE(calls.find("begin 0\n"), std::string::npos) << label << "\n" << calls;
        EXPECT_EQ(calls.find("begin 2\n"), std::string::npos) << label;
    }
}

// A map spawn asks the game again for every connected client: a refusal
// drops that client only. The others get the new game state only once they
// have uploaded their stats again.
TEST_F(ServerTest, SpawnDropsTheRefusedAndHoldsTheGameStateUntilTheStatsCome)
{
    TestClient *tc = Activate(0, "Stays");
    Activate(3, "Refused");
    SvGameStub_Get()->refusal[3] = "EXE_REFUSED";
    SvTestEnv_SpawnMap("mp_other");
    SvGameStub_Get()->refusal[3].clear();
    EXPECT_EQ(svs.clients[0].state, CS_CONNECTED);
    EXPECT_LT(svs.clients[3].state, CS_CONNECTED);

    Send(tc);  // the last map's server id: the client asks for the new map
    EXPECT_EQ(svs.clients[0].state, CS_CONNECTED) << "no game state before the stats";
    svs.clients[0].statPacketsReceived = STATS_ALL_RECEIVED;
    Send(tc);
    EXPECT_EQ(svs.clients[0].state, CS_CLIENTLOADING);
}

// Rotations as hosts write them by hand: keywords in any case, blanks of any
// kind, words that are no keyword and keywords with nothing after them.
TEST_F(ServerTest, RotationWithOddTokensNamesWhatIsWrong)
{
    const struct
    {
        const char *rotation;
        const char *printed;
        const char *currentAfter;
        const char *gametype;  // g_gametype afterwards
    } cases[] = {
        {"", "No map specified in sv_mapRotation - forcing map_restart.\n", "", "war"},
        {" \t\n ", "No map specified in sv_mapRotation - forcing map_restart.\n", "", "war"},
        {"bogus gametype",
         "No gametype specified after 'gametype' keyword in sv_mapRotation - forcing map_restart.\n", "", "war"},
        {"bogus map", "No map specified after 'map' keyword in sv_mapRotation - forcing map_restart.\n", "", "war"},
        {"gametype dm", "No map specified in sv_mapRotation - forcing map_restart.\n", "", "dm"},
        {"GameType\tsd\nMAP  mp_next \t map mp_last", "Setting map: mp_next.\n", "map mp_last", "sd"},
        {"mp_one mp_two", "Unknown keyword 'mp_two' in sv_mapRotation.\n", "", "war"},
    };
    for (const auto &c : cases)
    {
        SetDvar("g_gametype", "war");
        SetDvar("sv_mapRotation", c.rotation);
        SetDvar("sv_mapRotationCurrent", "");
        EngineEnv_ClearPrinted();
        SV_MapRotate_f();
        EXPECT_TRUE(PrintedHas(c.printed)) << c.rotation << "\n" << Printed();
        EXPECT_STREQ(Dvar_ReadStringByName("sv_mapRotationCurrent"), c.currentAfter) << c.rotation;
        EXPECT_STREQ(Dvar_ReadStringByName("g_gametype"), c.gametype) << c.rotation;
        EXPECT_EQ(sv.state, SS_GAME) << c.rotation;
    }
}

// Hosts set the settings from the console: a value beyond a range is refused
// and the last one stays; the server's own records refuse any console set.
TEST_F(ServerTest, ConsoleSettingsStayInTheirRangesAndTheServersOwnAreReadOnly)
{
    const struct
    {
        const char *name;
        const char *value;
        int expected;  // the value that takes effect (at the next map for a latched one)
    } ints[] = {
        {"sv_maxclients", "0", 32},    {"sv_maxclients", "33", 32},      {"sv_maxclients", "1", 1},
        {"sv_fps", "9", 20},           {"sv_fps", "1000", 1000},         {"sv_fps", "1001", 1000},
        {"sv_maxRate", "0", 0},        {"sv_maxRate", "25001", 0},       {"sv_voiceQuality", "10", 3},
        {"sv_privateClients", "65", 0}, {"sv_privateClients", "64", 64}, {"sv_timeout", "-1", 240},
        {"sv_floodprotect", "0", 0},   {"sv_floodprotect", "2147483647", 2147483647},
        {"sv_zombietime", "1801", 2},  {"protocol", "7", 6},             {"sv_serverid", "5", -1},
    };
    const int serverId = Dvar_ReadIntByName("sv_serverid");
    Dvar_AssignTextByName("sv_maxclients", "32", DVAR_SOURCE_INTERNAL);
    for (const auto &c : ints)
    {
        Dvar_AssignTextByName(c.name, c.value, DVAR_SOURCE_CONSOLE);
        const Dvar *dvar = Dvar_LookupByName(c.name);
        ASSERT_NE(dvar, nullptr) << c.name;
        const int expected = c.expected == -1 ? serverId : c.expected;
        EXPECT_EQ(dvar->latched.integer, expected) << c.name << " " << c.value;
    }
    for (const char *name : {"mapname", "sv_qzds", "sv_referencedFFNames", "sv_cheats"})
    {
        const std::string before = Dvar_ReadStringByName(name);
        Dvar_AssignTextByName(name, "changed", DVAR_SOURCE_CONSOLE);
        EXPECT_EQ(Dvar_ReadStringByName(name), before) << name;
    }
}

// What the clients and the browsers are told: the server info carries the
// 0x4 settings, the system info the 0x8 ones, and no password goes out.
TEST_F(ServerTest, SettingsArePublishedWhereTheirFlagsSay)
{
    SetDvar("rcon_password", "rc0n");
    SetDvar("sv_privatePassword", "pr1v");
    SetDvar("sv_keywords", "fun");
    const std::string serverInfo = Dvar_BuildInfoString(DVAR_SERVERINFO);
    const std::string systemInfo = Dvar_BuildSystemInfo(DVAR_SYSTEMINFO);
    const struct
    {
        const char *name;
        bool server;
        bool system;
    } cases[] = {
        {"sv_hostname", true, false},        {"sv_keywords", true, false},   {"sv_maxclients", true, false},
        {"g_gametype", true, false},         {"mapname", true, false},       {"protocol", true, false},
        {"sv_maxRate", true, false},         {"sv_floodprotect", true, false}, {"sv_voiceQuality", false, true},
        {"sv_clientSideBullets", false, true}, {"sv_cheats", false, true},   {"sv_serverid", false, true},
        {"sv_pure", true, true},             {"sv_voice", true, true},       {"sv_fps", false, false},
        {"sv_timeout", false, false},        {"rcon_password", false, false}, {"sv_privatePassword", false, false},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(serverInfo.find(std::string("\\") + c.name + "\\") != std::string::npos, c.server) << c.name;
        EXPECT_EQ(systemInfo.find(std::string("\\") + c.name + "\\") != std::string::npos, c.system) << c.name;
    }
    for (const std::string &info : {serverInfo, systemInfo})
    {
        EXPECT_EQ(info.find("rc0n"), std::string::npos);
        EXPECT_EQ(info.find("pr1v"), std::string::npos);
    }
}

// "sv_maxclients" lowered and then raised between maps with a player in a
// high slot: the player keeps its slot through both, the snapshot client
// ring follows the size, and the player plays on in the bigger server.
TEST_F(ServerTest, APlayerInAHighSlotKeepsItThroughMaxClientChanges)
{
    TestClient *tc = Activate(5, "High");
    for (const auto &[set, size] : {std::pair{"2", 6}, std::pair{"12", 12}})
    {
        Dvar_AssignTextByName("sv_maxclients", set, DVAR_SOURCE_CONSOLE);  // as a host types it
        SvTestEnv_SpawnMap("mp_other");
        EXPECT_EQ(SV_MaxClients(), size) << set;
        EXPECT_EQ(svs.numSnapshotClients, size * size * PACKET_BACKUP) << set;
        EXPECT_EQ(svs.clients[5].state, CS_CONNECTED) << set;
        EXPECT_STREQ(svs.clients[5].name, "High") << set;
    }
    svs.clients[5].statPacketsReceived = STATS_ALL_RECEIVED;
    Send(tc);
    TestClient_Receive(tc, 200);
    SendMove(tc, false);
    EXPECT_EQ(svs.clients[5].state, CS_ACTIVE);
    EXPECT_TRUE(Place(NewClient(4321, 99), 11, "Top"));
    EXPECT_EQ(svs.clients[11].state, CS_CONNECTED);
}

// A dedicated server is commonly started by "map_rotate": with no server
// running the rotation brings its first map up with its game type.
TEST_F(LooseFileLevelTest, TheRotationStartsAStoppedServer)
{
    StartWithPlayers();
    SV_StopServer("EXE_SERVERQUIT");
    ASSERT_EQ(sv.state, SS_DEAD);
    Dvar_AssignTextByName("sv_mapRotation", "gametype war map mp_other map mp_test", DVAR_SOURCE_INTERNAL);
    Dvar_AssignTextByName("sv_mapRotationCurrent", "", DVAR_SOURCE_INTERNAL);
    Dvar_AssignTextByName("g_gametype", "dm", DVAR_SOURCE_INTERNAL);
    ASSERT_TRUE(Run("map_rotate")) << error;
    EXPECT_EQ(sv.state, SS_GAME);
    EXPECT_STREQ(Dvar_ReadStringByName("mapname"), "mp_other");
    EXPECT_STREQ(Dvar_ReadStringByName("g_gametype"), "war");
    EXPECT_STREQ(Dvar_ReadStringByName("sv_mapRotationCurrent"), "map mp_test");
    ASSERT_TRUE(Run("map_rotate")) << error;
    EXPECT_STREQ(Dvar_ReadStringByName("mapname"), "mp_test");
}
