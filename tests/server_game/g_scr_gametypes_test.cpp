// Game-type descriptions from the folder and from the zones' raw files, and
// the project's own game type: its files as shipped, started under the game
// harness, and its zone form.
#include "server_game/g_scr_gametypes.h"

#include "database/db_registry.h"
#include "database/db_zone.h"
#include "database/fs.h"
#include "script/scr_compiler.h"
#include "script/scr_vm.h"
#include "server_game/g_local.h"
#include "server_game/g_scr_builtins.h"
#include "server_game/g_scr_precache.h"
#include "tests/support/engine_env.h"
#include "tests/support/fs_zip_writer.h"
#include "tests/support/g_game_harness.h"
#include "tests/support/scr_harness.h"
#include "tests/support/zone_writer.h"
#include "universal/com_error.h"
#include "universal/com_main.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
// The shipped game type's files by their game paths.
std::map<std::string, std::string> ShippedGameTypeFiles()
{
    namespace fs = std::filesystem;
    // Paths are taken relative to this folder, so the keys come out as the game asks for them, for
    // example "maps/mp/gametypes/war.gsc".
    const fs::path root = ScrHarness_SourcePath("data/packs/qz_01");
    // The map sorts by path, so callers get the same order on each run although a directory
    // iterator promises none.
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(root))
    {
        // The recursive iterator yields the directories too, and those have no text to read.
        if (!entry.is_regular_file())
            continue;
        // Binary mode keeps the bytes as shipped, with no line-end translation on Windows.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // generic_string writes forward slashes on every platform; native separators would give
        // keys that do not match the game paths.
        files[fs::relative(entry.path(), root).generic_string()] = text.str();
    }
    return files;
}

// Gives each test fresh common services and a file system. Folder tests go through Load; zone
// tests load a zone from memory and call GScr_LoadGameTypeList themselves. Those leave link-now
// switched on, and TearDown puts it back.
class GameTypes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        EngineEnv_StartFileSystem();
    }
    void TearDown() override
    {
        // The zones a test loaded, as the next level's load lets them go.
        DB_SetLinkNow(true);
        // Unloading comes before the common services stop and runs with link-now on; the flag is
        // then cleared so that the next test starts with it off.
        DB_UnloadAllZones();
        DB_SetLinkNow(false);
        EngineEnv_StopCommonServices();
    }

    // The folder's files in a pack, then the list rebuilt from the folder.
    void Load(const std::vector<FsTestZipEntry> &files)
    {
        // The pack has to be on disk before the restart below, because the running file system was
        // started without it.
        ASSERT_TRUE(FsTest_WriteZip("main/qz_gametypes_test.qzd", files));
        FS_ShutdownFileSystem();
        FS_Startup("main");
        // Collecting covers the list load alone, so the warnings the tests look for come from that
        // call and not from the file system restart.
        EngineEnv_StartPrintCollect();
        GScr_LoadGameTypeList();
        EngineEnv_StopPrintCollect();
    }
};
} // namespace

TEST_F(GameTypes, FolderScriptsAndTheirDescriptions)
{
    // Six scripts for six cases: a team word in capitals, an upper-case name without a
    // description, a leading underscore, a description without a team word, a description of
    // exactly 1024 bytes, and a semicolon in the name.
    Load({{"maps/mp/gametypes/war.gsc", "main(){}"},
          {"maps/mp/gametypes/war.txt", "\"Team Deathmatch\" TEAM"},
          {"maps/mp/gametypes/DM.GSC", "main(){}"},
          {"maps/mp/gametypes/_callbacksetup.gsc", ""},
          {"maps/mp/gametypes/single.gsc", ""},
          {"maps/mp/gametypes/single.txt", "Single"},
          {"maps/mp/gametypes/big.gsc", ""},
          {"maps/mp/gametypes/big.txt", std::string(1024, 'x')},
          {"maps/mp/gametypes/a;b.gsc", ""}});
    struct Expected
    {
        const char *name;
        const char *description;
        int teamBased;
    };
    // DM.GSC is listed in lower case. Both dm, which has no description file, and big, whose file
    // is refused, fall back to their own name and count as not team based.
    const Expected expected[] = {
        {"war", "Team Deathmatch", 1}, {"dm", "dm", 0}, {"single", "Single", 0}, {"big", "big", 0}};
    // Six scripts less _callbacksetup and a;b leaves four.
    EXPECT_EQ(g_gameTypes.count, 4) << "the underscore script and the unsafe name are skipped";
    for (const Expected &e : expected)
    {
        const GameTypeInfo *info = Scr_FindGametypeInfo(e.name);
        ASSERT_NE(info, nullptr) << e.name;
        EXPECT_STREQ(info->name, e.name);
        EXPECT_STREQ(info->description, e.description) << e.name;
        EXPECT_EQ(info->teamBased, e.teamBased) << e.name;
    }
    // Lookup ignores case: the entry is stored as "war".
    EXPECT_NE(Scr_FindGametypeInfo("WAR"), nullptr);
    EXPECT_EQ(Scr_FindGametypeInfo("a;b"), nullptr);
    const std::string printed = EngineEnv_Printed();
    // The warning carries the lowered name, dm.txt, although the script was packed as DM.GSC.
    EXPECT_NE(printed.find("WARNING: Could not load GameType description file maps/mp/gametypes/dm.txt for gametype dm\n"),
              std::string::npos);
    EXPECT_NE(printed.find("WARNING: GameType description file maps/mp/gametypes/big.txt is too big to load.\n"),
              std::string::npos);
}

// The extension goes before the name is shortened to its 63 characters.
// The size limit falls between 1023 and 1024 bytes; a description longer
// than its record keeps its first 63 characters and the team word after it
// still counts.
TEST_F(GameTypes, DescriptionFilesAtTheirLimits)
{
    const std::string longWord(80, 'd');
    // "Edge team " is 10 bytes, and 1013 more make 1023, the largest size accepted. The run of x
    // is a third word and changes nothing. In wide.txt the 80-character first word is cut, yet
    // reading goes on after its real end, so " Team" is still found.
    Load({{"maps/mp/gametypes/edge.gsc", ""},
          {"maps/mp/gametypes/edge.txt", "Edge team " + std::string(1013, 'x')},
          {"maps/mp/gametypes/wide.gsc", ""},
          {"maps/mp/gametypes/wide.txt", longWord + " Team"}});
    const GameTypeInfo *edge = Scr_FindGametypeInfo("EDGE");
    const GameTypeInfo *wide = Scr_FindGametypeInfo("wide");
    ASSERT_NE(edge, nullptr);
    ASSERT_NE(wide, nullptr);
    EXPECT_STREQ(edge->description, "Edge") << "1023 bytes still load";
    EXPECT_EQ(edge->teamBased, 1);
    EXPECT_EQ(std::string(wide->description), longWord.substr(0, 63));
    EXPECT_EQ(wide->teamBased, 1);
    // A lookup needs the whole name; a prefix of "edge" does not match.
    EXPECT_EQ(Scr_FindGametypeInfo("edg"), nullptr);
}

TEST_F(GameTypes, ALongScriptNameLosesItsWholeExtension)
{
    // With ".gsc" this name has 66 characters. Cutting to 63 first would leave the 62 letters and
    // a dot, and the lookup below would fail.
    const std::string sixtyTwo(62, 'a');
    // Too long even without its extension, so it is listed under its first 63 letters; the capital
    // .GSC must be recognised as well.
    const std::string seventy(70, 'b');
    Load({{"maps/mp/gametypes/" + sixtyTwo + ".gsc", ""}, {"maps/mp/gametypes/" + seventy + ".GSC", ""}});
    ASSERT_EQ(g_gameTypes.count, 2);
    EXPECT_NE(Scr_FindGametypeInfo(sixtyTwo.c_str()), nullptr);
    EXPECT_NE(Scr_FindGametypeInfo(seventy.substr(0, 63).c_str()), nullptr);
}

// Names that could not go into a vote string are refused; a description
// file that is empty or whose first word is empty gives the name.
TEST_F(GameTypes, UnusableNamesAndEmptyDescriptions)
{
    // One character over the limit, so exactly one is lost.
    const std::string sixtyFour(64, 'c');
    // Of six scripts, three are refused: a space, a quote, and a name that is empty once the
    // extension is gone. The 64-letter name, empty and blank remain.
    Load({{"maps/mp/gametypes/a b.gsc", ""},
          {"maps/mp/gametypes/q\"t.gsc", ""},
          {"maps/mp/gametypes/.gsc", ""},
          {"maps/mp/gametypes/" + sixtyFour + ".gsc", ""},
          {"maps/mp/gametypes/empty.gsc", ""},
          {"maps/mp/gametypes/empty.txt", ""},
          {"maps/mp/gametypes/blank.gsc", ""},
          {"maps/mp/gametypes/blank.txt", "\"\" team"}});
    ASSERT_EQ(g_gameTypes.count, 3);
    EXPECT_NE(Scr_FindGametypeInfo(sixtyFour.substr(0, 63).c_str()), nullptr);
    const GameTypeInfo *empty = Scr_FindGametypeInfo("empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty->description, "empty");
    // An empty description file gives the same warning as one that does not exist.
    EXPECT_NE(EngineEnv_Printed().find("Could not load GameType description file maps/mp/gametypes/empty.txt"),
              std::string::npos);
    const GameTypeInfo *blank = Scr_FindGametypeInfo("blank");
    ASSERT_NE(blank, nullptr);
    EXPECT_STREQ(blank->description, "blank");
    // The empty first word only makes the description fall back to the name; the team word after
    // it still counts.
    EXPECT_EQ(blank->teamBased, 1);
}

TEST_F(GameTypes, AThirtyThirdScriptIsNotLoaded)
{
    std::vector<FsTestZipEntry> files;
    // The names run from t100 to t132, all different, so the list overflows by number and not
    // through duplicates.
    for (int i = 0; i < 33; ++i)
        files.push_back({"maps/mp/gametypes/t" + std::to_string(100 + i) + ".gsc", ""});
    Load(files);
    // Overflow is no error: the list is filled to its capacity and a warning is printed.
    EXPECT_EQ(g_gameTypes.count, MAX_GAMETYPES);
    EXPECT_NE(EngineEnv_Printed().find("Too many game type scripts found! Only loading the first 31\n"),
              std::string::npos);
}

TEST_F(GameTypes, TheZonesIndexNamesTheGameTypes)
{
    // With this setting on, the list is read from the raw file _gametypes.txt in the loaded zones
    // instead of from the scripts in the folder.
    Dvar_DeclareBool("useFastFile", true, DVAR_NOFLAG, "");
    GScr_LoadGameTypeList();
    EXPECT_EQ(g_gameTypes.count, 0) << "no index raw file: an empty list";

    // The index holds five words, split by spaces or line ends: the empty one and "x;y" are
    // dropped, leaving DM, war and big. "Big " plus 1020 bytes makes 1024, one too many.
    const std::string zone = ZoneTest_RawFileZone({{"maps/mp/gametypes/_gametypes.txt", "DM \"\" war\n\"x;y\" big"},
                                                    {"maps/mp/gametypes/war.txt", "\"Team Deathmatch\" team"},
                                                    {"maps/mp/gametypes/big.txt", "Big " + std::string(1020, 'x')}});
    DB_SetLinkNow(true);
    // The guard turns an engine error during the load into a failed assertion that shows its
    // message.
    ASSERT_TRUE(Com_Guarded([&] {
        DB_LoadZoneFromMemory("gametypes_test", 4, reinterpret_cast<const uint8_t *>(zone.data()), zone.size());
    })) << Com_ErrorMessage();
    GScr_LoadGameTypeList();
    ASSERT_EQ(g_gameTypes.count, 3) << "an empty quoted name is skipped, not the end of the list";
    // Entries keep the order of the index, so they can be checked by position; DM is lowered here
    // too.
    EXPECT_STREQ(g_gameTypes.types[0].name, "dm");
    EXPECT_STREQ(g_gameTypes.types[0].description, "dm");
    EXPECT_STREQ(g_gameTypes.types[1].description, "Team Deathmatch");
    EXPECT_EQ(g_gameTypes.types[1].teamBased, 1);
    EXPECT_STREQ(g_gameTypes.types[2].description, "big") << "a description of 1024 bytes is too big";
}

TEST_F(GameTypes, TheShippedGameTypeCompilesFromItsZone)
{
    // The zone writer takes a list of pairs, so the map is copied over in its sorted order.
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto &file : ShippedGameTypeFiles())
        files.emplace_back(file.first, file.second);
    const std::string zone = ZoneTest_RawFileZone(files);
    DB_SetLinkNow(true);
    ASSERT_TRUE(Com_Guarded([&] {
        DB_LoadZoneFromMemory("common_mp", 4, reinterpret_cast<const uint8_t *>(zone.data()), zone.size());
    })) << Com_ErrorMessage();
    // Besides declaring the setting, this test sets the engine's global pointer to it, which has
    // to be cleared again at the end.
    com_useFastFile = Dvar_DeclareBool("useFastFile", true, DVAR_NOFLAG, "");
    GScr_LoadGameTypeList();
    ASSERT_EQ(g_gameTypes.count, 2);
    EXPECT_STREQ(g_gameTypes.types[0].description, "Deathmatch");
    EXPECT_EQ(g_gameTypes.types[0].teamBased, 0);
    EXPECT_STREQ(g_gameTypes.types[1].name, "war");
    EXPECT_EQ(g_gameTypes.types[1].teamBased, 1);

    // Variables and builtin tables are set up before the first script is loaded.
    Scr_InitVariables();
    GScr_RegisterBuiltinTables();
    std::string error;
    // A compile error in one of the scripts ends up in error and fails the test with its text.
    ASSERT_TRUE(EngineEnv_Guarded(
        [] {
            Scr_BeginLoadScripts();
            for (const char *script : {"codescripts/delete", "codescripts/struct", "maps/mp/gametypes/dm",
                                       "maps/mp/gametypes/war", "maps/mp/gametypes/_callbacksetup"})
            {
                // A script that is not found only returns false, so it is raised as an error here
                // to reach the guard with its name.
                if (!Scr_LoadScriptByName(script))
                    Com_Error(ERR_DROP, "Could not find script '%s'", script);
            }
            Scr_FinishLoadScripts();
        },
        &error))
        << error;
    Scr_ReleaseScripts();
    com_useFastFile = nullptr;
}

namespace
{
// TearDown also runs when an assertion ends the test early, so the harness is stopped after a
// failed start as well.
class ProjectGameType : public ::testing::Test
{
protected:
    void TearDown() override { GameHarness_Stop(&harness); }
    GameHarness harness;
};
} // namespace

// The project's game type on a level with a spawn point: the level starts,
// everything is precached before the first wait, and a connecting player is
// put on a team and spawned; the player methods it calls are not all built
// yet, so the spawn goes no further than the first of them.
TEST_F(ProjectGameType, ALevelStartsAndAPlayerJoins)
{
    // The scripts must be handed over before the room starts, since the level start runs them.
    GameHarness_SetGameScripts(ShippedGameTypeFiles());
    std::string error;
    ASSERT_TRUE(GameHarness_StartRoom(&harness,
                                      "{\n\"classname\" \"worldspawn\"\n}\n"
                                      "{\n\"classname\" \"mp_dm_spawn\"\n\"origin\" \"0 0 0\"\n}\n",
                                      &error))
        << error;
    // The test never chooses a game type; war is what the level starts with.
    EXPECT_STREQ(Dvar_ReadStringByName("g_gametype"), "war");
    EXPECT_EQ(GameHarness_Configstring(CS_STATUS_ICONS), "hud_status_dead");
    EXPECT_EQ(GameHarness_Configstring(CS_HEAD_ICONS), "headicon_allies");
    EXPECT_EQ(GameHarness_Configstring(CS_HEAD_ICONS + 1), "headicon_axis");
    ASSERT_NE(Scr_FindGametypeInfo("dm"), nullptr);

    // Connecting returns the reason for a refusal, and an empty string means the player was let
    // in.
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "alice"), "");
    EXPECT_EQ(g_clients[0].sess.cs.team, TEAM_ALLIES);
    EXPECT_EQ(g_clients[0].sess.sessionState, SESS_STATE_PLAYING);
    EXPECT_EQ(g_entities[0].state.iHeadIconTeam, TEAM_ALLIES);
    // Icon numbers start at 1: the value 1 belongs to the first head icon string, headicon_allies,
    // checked above.
    EXPECT_EQ(g_entities[0].state.iHeadIcon, 1);
}
