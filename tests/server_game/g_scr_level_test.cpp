// Level control, votes and server administration called from a compiled
// game-type script: the console text queued, the exit state, the vote
// config strings and the dvars published. Map names are checked before they
// reach the command buffer.
#include "tests/server_game/g_scr_player_fixture.h"

#include "database/db_zone.h"
#include "server_game/g_cmds.h"
#include "server_game/g_local.h"
#include "tests/support/fs_zip_writer.h"
#include "tests/support/zone_writer.h"
#include "script/scr_builtins.h"
#include "universal/cmd.h"
#include "universal/dvar.h"

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
std::string s_mapName;

// testmapname(): the map name the test case gives.
void Tb_TestMapName()
{
    Scr_PushResultString(s_mapName.c_str());
}

const char *const kScript = R"(
restart()
{
    map_restart();
}
restartkeep()
{
    map_restart(1);
}
leave()
{
    exitlevel();
}
changemap()
{
    map(testmapname());
}
changemapkeep()
{
    map(testmapname(), 1);
}
exists()
{
    println(mapexists(testmapname()));
}
gametypes()
{
    println(isvalidgametype("dm"), isvalidgametype("war"), isvalidgametype("nope"));
    isvalidgametype();
    mapexists();
}
votes()
{
    setvotestring("restart the map?");
}
votetime()
{
    setvotetime(90000);
}
voteyes()
{
    setvoteyescount(3);
}
voteno()
{
    setvotenocount(2);
}
votenothing()
{
    setvotestring();
    setvotetime();
    setvoteyescount();
    setvotenocount();
}
kicks()
{
    kick(3);
    ban(4);
    kick();
    ban();
}
newinfo()
{
    makedvarserverinfo("scr_testinfo", "say \"hi\"");
}
oldinfo()
{
    makedvarserverinfo("scr_existing", "ignored");
}
secretinfo()
{
    makedvarserverinfo("scr_password", "x");
}
badinfo()
{
    makedvarserverinfo("bad name", "x");
}
fullinfo()
{
    makedvarserverinfo("scr_fullinfo", "x");
}
restartbad()
{
    map_restart("x");
}
leavebad()
{
    exitlevel("x");
}
changemapbad()
{
    map(testmapname(), "x");
}
kickstring()
{
    kick("3\nquit");
}
namedinfo()
{
    makedvarserverinfo("scr_namedinfo", testmapname());
}
locinfo()
{
    makedvarserverinfo("scr_locinfo", &"TEST_KEY", 5);
}
bot()
{
    b = addtestclient();
    println(isplayer(b));
}
)";

class ScriptLevel : public PlayerMethodTest
{
protected:
    void SetUp() override
    {
        GameHarness_AddPackFiles({{"maps/mp/mp_real.d3dbsp", "bsp"}});
        GameHarness_AddTestFunction("testmapname", Tb_TestMapName);
        ASSERT_EQ(Start(kScript), "");
        Cbuf_ClearClientBuffer(0);
    }
    void TearDown() override
    {
        Cbuf_ClearClientBuffer(0);
        PlayerMethodTest::TearDown();
    }
    void SetMapName(const std::string &name) { s_mapName = name; }
};

TEST_F(ScriptLevel, OneLevelChangePerLevel)
{
    struct Case
    {
        int exitState;      // before the call
        const char *function;
        const char *text;   // the console text queued
        const char *error;
        int exitAfter;
        int keep;
    } cases[] = {
        {0, "restart", "fast_restart\n", "", 1, 0},
        {0, "restartkeep", "fast_restart\n", "", 1, 1},
        {1, "restart", "", "map_restart already called", 1, 0},
        {3, "restart", "", "exitlevel already called", 3, 0},
        {2, "leave", "", "exitlevel already called", 2, 0},
        {0, "leave", "map_rotate\n", "", 3, 0},
        {1, "leave", "", "map_restart already called", 1, 0},
    };
    for (const Case &c : cases)
    {
        level.exitState = c.exitState;
        level.keepPersistentData = 0;
        Run(c.function);
        EXPECT_EQ(error, c.error) << c.function << " " << c.exitState;
        EXPECT_EQ(GameLevel_TakeConsoleText(), c.text) << c.function << " " << c.exitState;
        EXPECT_EQ(level.exitState, c.exitAfter) << c.function << " " << c.exitState;
        EXPECT_EQ(level.keepPersistentData, c.keep) << c.function << " " << c.exitState;
    }
}

// A keep-data argument that is no int raises before the level counts as
// changing: the next level change of the scripts still goes through.
TEST_F(ScriptLevel, ABadKeepArgumentLeavesTheLevelFreeToChange)
{
    SetMapName("mp_real");
    for (const char *function : {"restartbad", "leavebad", "changemapbad"})
    {
        level.exitState = 0;
        level.keepPersistentData = 7;
        Run(function);
        EXPECT_EQ(error, "type string is not an int") << function;
        EXPECT_EQ(level.exitState, 0) << function;
        EXPECT_EQ(level.keepPersistentData, 7) << function;
        EXPECT_EQ(GameLevel_TakeConsoleText(), "") << function;
        Run("restart");
        EXPECT_EQ(error, "") << function;
        EXPECT_EQ(GameLevel_TakeConsoleText(), "fast_restart\n") << function;
    }
}

// Only a plain map word that names a map the server has reaches the
// command buffer; any other name is ignored without an error.
TEST_F(ScriptLevel, MapNamesAreCheckedBeforeTheyReachTheCommandBuffer)
{
    struct Case
    {
        std::string name;
        bool accepted;
    } cases[] = {
        {"mp_real", true},
        {"mp_missing", false},
        {"", false},
        {"mp_real;quit", false},
        {"mp_real\nquit", false},
        {"mp_real quit", false},
        {"../mp_real", false},
        {"..", false},
        {"maps/mp_real", false},
        {"mp\\real", false},
        {"mp_real\"", false},
        {std::string(64, 'a'), false},
        {"mp_\x01real", false},
    };
    for (const Case &c : cases)
    {
        SetMapName(c.name);
        EXPECT_EQ(Run("exists"), c.accepted ? "1\n" : "0\n") << c.name;
        level.exitState = 0;
        Run("changemap");
        EXPECT_EQ(error, "") << c.name;
        EXPECT_EQ(GameLevel_TakeConsoleText(), c.accepted ? "map " + c.name + "\n" : "") << c.name;
        EXPECT_EQ(level.exitState, c.accepted ? 2 : 0) << c.name;
    }

    // The exit check comes after the map is found: a missing map is ignored
    // even after exitlevel.
    SetMapName("mp_missing");
    level.exitState = 3;
    Run("changemap");
    EXPECT_EQ(error, "");
    SetMapName("mp_real");
    Run("changemap");
    EXPECT_EQ(error, "exitlevel already called");
    level.exitState = 2;
    Run("changemap");
    EXPECT_EQ(error, "map already called");
    level.exitState = 1;
    Run("changemap");
    EXPECT_EQ(error, "exitlevel already called") << "a queued map_restart";
    level.exitState = 0;
    Run("changemapkeep");
    EXPECT_EQ(level.keepPersistentData, 1);
    EXPECT_EQ(GameLevel_TakeConsoleText(), "map mp_real\n");
}

// With fast files the server's map command loads a map's zone, and a user
// map only while a mod runs: a map word it would refuse is no map here either.
TEST_F(ScriptLevel, WithFastFilesAMapIsAZoneTheServerLoads)
{
    const std::string root =
        (std::filesystem::temp_directory_path() / ("g_scr_level_" + std::to_string(getpid()))).string();
    std::filesystem::remove_all(root);
    DB_SetZoneRootFolder(root.c_str());
    ASSERT_TRUE(ZoneTest_WriteFile(root + "/zone/english/mp_zoned.ff", "zone"));
    ASSERT_TRUE(ZoneTest_WriteFile(root + "/usermaps/mp_user/mp_user.ff", "zone"));
    Dvar_DeclareBool("useFastFile", true, DVAR_NOFLAG, "");
    const struct
    {
        const char *name;
        bool accepted;
    } cases[] = {
        {"mp_zoned", true},
        {"mp_real", false}, // a BSP in a pack, but no zone
        {"mp_user", false}, // no mod runs
    };
    for (const auto &c : cases)
    {
        SetMapName(c.name);
        EXPECT_EQ(Run("exists"), c.accepted ? "1\n" : "0\n") << c.name;
        level.exitState = 0;
        Run("changemap");
        EXPECT_EQ(GameLevel_TakeConsoleText(), c.accepted ? std::string("map ") + c.name + "\n" : "") << c.name;
        EXPECT_EQ(level.exitState, c.accepted ? 2 : 0) << c.name;
    }
    Dvar_AssignBoolByName("useFastFile", false);
    DB_SetZoneRootFolder(nullptr);
    std::filesystem::remove_all(root);
}

TEST_F(ScriptLevel, GameTypesVotesAndAdministration)
{
    EXPECT_EQ(Run("gametypes"), "110\n");
    EXPECT_EQ(error, "");

    Dvar_AssignIntByName("sv_serverId", 77);
    g_vote.voteTime = 1234;
    g_vote.voteYes = 5;
    g_vote.voteNo = 6;
    Run("votes");
    EXPECT_EQ(GameHarness_Configstring(CS_VOTE_STRING), "restart the map?");
    EXPECT_EQ(GameHarness_Configstring(CS_VOTE_TIME), "1234 77");
    EXPECT_EQ(GameHarness_Configstring(CS_VOTE_YES), "5");
    EXPECT_EQ(GameHarness_Configstring(CS_VOTE_NO), "6");
    Run("votetime");
    EXPECT_EQ(GameHarness_Configstring(CS_VOTE_TIME), "90000 77");
    EXPECT_EQ(g_vote.voteTime, 1234);
    Run("voteyes");
    EXPECT_EQ(GameHarness_Configstring(CS_VOTE_YES), "3");
    EXPECT_EQ(GameHarness_Configstring(CS_VOTE_NO), "6");
    Run("voteno");
    EXPECT_EQ(GameHarness_Configstring(CS_VOTE_NO), "2");
    Run("votenothing");
    EXPECT_EQ(error, "");
    EXPECT_EQ(GameHarness_Configstring(CS_VOTE_STRING), "restart the map?");

    Run("kicks");
    EXPECT_EQ(error, "");
    EXPECT_EQ(GameLevel_TakeConsoleText(), "tempBanClient 3\nbanClient 4\n");
    // Only a number reaches the console text.
    Run("kickstring");
    EXPECT_EQ(error, "type string is not an int");
    EXPECT_EQ(GameLevel_TakeConsoleText(), "");
}

TEST_F(ScriptLevel, ServerInfoDvars)
{
    // Each newly published dvar asks the server to republish the pairs.
    dvarChangedFlags = 0;
    Run("newinfo");
    EXPECT_EQ(dvarChangedFlags & DVAR_CONFIGSTRING, static_cast<uint32_t>(DVAR_CONFIGSTRING));
    EXPECT_EQ(error, "");
    const Dvar *made = Dvar_LookupByName("scr_testinfo");
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->current.string, "say 'hi'");
    EXPECT_EQ(made->flags, DVAR_CONFIGSTRING | DVAR_EXTERNAL);

    Dvar *existing = Dvar_DeclareString("scr_existing", "kept", 0, "test");
    dvarChangedFlags = 0;
    Run("oldinfo");
    EXPECT_STREQ(existing->current.string, "kept");
    EXPECT_EQ(existing->flags & DVAR_CONFIGSTRING, DVAR_CONFIGSTRING);
    EXPECT_EQ(dvarChangedFlags & DVAR_CONFIGSTRING, static_cast<uint32_t>(DVAR_CONFIGSTRING));

    // A password is never published.
    Dvar *secret = Dvar_DeclareString("scr_password", "s3cret", DVAR_SECRET, "test");
    dvarChangedFlags = 0;
    Run("secretinfo");
    EXPECT_EQ(secret->flags & DVAR_CONFIGSTRING, 0);
    EXPECT_EQ(dvarChangedFlags, 0u);

    Run("badinfo");
    EXPECT_EQ(error, "Dvar bad name has an invalid dvar name");

    // The value keeps 1023 characters, with every 0x92 quote an apostrophe.
    s_mapName = "it\x92s " + std::string(1100, 'v');
    Run("namedinfo");
    EXPECT_EQ(error, "");
    const Dvar *named = Dvar_LookupByName("scr_namedinfo");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(std::string(named->current.string), "it's " + std::string(1018, 'v'));
    Run("locinfo");
    EXPECT_EQ(error, "");
    const Dvar *localized = Dvar_LookupByName("scr_locinfo");
    ASSERT_NE(localized, nullptr);
    EXPECT_EQ(std::string(localized->current.string), "TEST_KEY\x15" "5") << "the message of all the arguments";
}

// Scripts never take the dvar records the code's own declarations need: the
// last one they may make is made, the next is refused.
TEST_F(ScriptLevel, ServerInfoDvarsStopShortOfTheReserve)
{
    for (int i = 0; Dvar_Count() < DVAR_MAX_COUNT - DVAR_SCRIPT_RESERVE - 1; ++i)
        Dvar_SetFromScript(("scr_filler_" + std::to_string(i)).c_str(), "1", false);
    Run("newinfo");
    EXPECT_EQ(error, "");
    EXPECT_NE(Dvar_LookupByName("scr_testinfo"), nullptr);
    Run("fullinfo");
    EXPECT_EQ(error, "too many dvars");
    EXPECT_EQ(Dvar_LookupByName("scr_fullinfo"), nullptr);
}

TEST_F(ScriptLevel, TestClientJoins)
{
    EXPECT_EQ(Run("bot"), "1\n");
    EXPECT_EQ(error, "");
}
} // namespace
