// Map names, spawn, restarts, rotation and the bound of "sv_maxclients".
#include "tests/server/sv_test_fixture.h"

#include "universal/cmd.h"

#include <cstdio>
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
    };
    for (const auto &c : shortCases)
        EXPECT_STREQ(FS_ShortMapName(c.path), c.shortName) << c.path;

    const std::string tooLong(64, 'a');
    struct
    {
        const char *name;
        bool valid;
    } validCases[] = {
        {"mp_crash", true},      {"usermaps/mp-x.1", true}, {"", false},         {"../etc", false},
        {"mp;quit", false},      {"mp x", false},           {"mp\"q", false},    {"mp\\x", false},
        {tooLong.c_str(), false},
    };
    for (const auto &c : validCases)
        EXPECT_EQ(SV_IsValidMapName(c.name), c.valid) << c.name;
}

TEST_F(ServerTest, FastRestartsOnceAFrameAndKeepsTheMapsHighIdBits)
{
    const int id = sv.serverId;
    TestClient *tc = Activate(0);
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
    for (const char *line : {"map ../../etc/passwd", "map mp_missing", "devmap a;b"})
    {
        Cmd_RunCommandLine(0, line);
        EXPECT_TRUE(PrintedHas("Can't find map ")) << line;
    }
    EXPECT_STREQ(Dvar_ReadStringByName("mapname"), "mp_test");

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
