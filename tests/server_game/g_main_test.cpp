// The level spine: InitGame's prints and log, the game log's time stamps and
// line ends, the frame's entity runs (thinks, events freed after 300 ms,
// g_listEntity), the "trigger" queue with its reuse check and passes, the
// level exit and the shutdown, and what a fast restart keeps (the models its
// config strings name, the weapon registry).
#include "server_game/g_main.h"

#include "database/fs.h"
#include "server_game/g_local.h"
#include "server/sv_local.h"
#include "server_game/g_spawn.h"
#include "server_game/g_items.h"
#include "server_game/g_hudelem.h"
#include "server_game/g_taglink.h"
#include "server_game/g_use.h"
#include "tests/support/weapon_file_writer.h"
#include "player/bg_weapons.h"
#include "player/bg_animscript.h"
#include "collision/cm_public.h"
#include "database/db_bsp.h"
#include "tests/support/bsp_writer.h"
#include "tests/support/engine_env.h"
#include "tests/support/g_game_harness.h"
#include "universal/cmd.h"
#include "script/scr_vm.h"
#include "universal/com_memory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <sstream>
#include <string>

namespace
{
class GameMain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        GameHarness_StartFileSystem();
        Hunk_SetupSized(64 * 1024 * 1024);
        Scr_InitVariables(); // the level's scripts load with it
        GameHarness_RegisterBuiltins();
        SV_ClearConfigstrings();
        SV_InitConfigstrings();
    }
    void TearDown() override
    {
        // As the server does after every level, a dropped one included: the
        // weapon registry in this hunk goes with the game.
        ShutdownGame(1);
        // The slots hold script strings of this test's string table, which
        // the next test's start begins afresh.
        SV_ClearConfigstrings();
        Com_UnloadBsp();
        Hunk_Shutdown();
        EngineEnv_StopCommonServices();
    }

    // A level of the box room whose entity text is the one given.
    void Start(const char *entityText = "{\n\"classname\" \"worldspawn\"\n}\n")
    {
        BspTestMap map = BspTest_BoxRoom();
        map.entities = entityText;
        const std::string bytes = BspTest_MapFile(map);
        std::string error;
        ASSERT_TRUE(EngineEnv_Guarded(
            [&] {
                Com_ReadBspFromBuffer("maps/mp/mp_test.d3dbsp", bytes.data(), static_cast<int>(bytes.size()));
                uint32_t checksum = 0;
                CM_LoadMap("maps/mp/mp_test.d3dbsp", &checksum);
                InitGame(5000, 1234, 0, 0);
            },
            &error))
            << error;
    }

    // The game ended and started again as a fast restart does.
    void FastRestart()
    {
        std::string error;
        ASSERT_TRUE(EngineEnv_Guarded(
            [] {
                ShutdownGame(0);
                InitGame(6000, 1234, 1, 0);
            },
            &error))
            << error;
    }

    static std::string GameLog()
    {
        std::ifstream in(EngineEnv_EnterTempFolder() + "/main/games_mp.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

int s_thinks;
void CountThink(gentity *)
{
    ++s_thinks;
}

TEST_F(GameMain, InitGamePrintsOpensTheLogAndSpawns)
{
    EngineEnv_StartPrintCollect();
    Start("{\n\"classname\" \"worldspawn\"\n\"message\" \"hello\"\n}\n{\n\"classname\" \"mp_dm_spawn\"\n}\n");
    EngineEnv_StopPrintCollect();
    const std::string printed = EngineEnv_Printed();
    EXPECT_NE(printed.find("------- Game Initialization -------\ngamename: Velmora 4\ngamedate: Jun 18 2008\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(level.initializing, 0);
    EXPECT_EQ(level.time, 5000);
    EXPECT_EQ(level.maxclients, 32);
    EXPECT_EQ(g_entities[31].client, &g_clients[31]);
    EXPECT_EQ(g_entities[32].client, nullptr);
    EXPECT_TRUE(g_entities[ENTITYNUM_FIRST_SPAWNED].inUse);
    EXPECT_TRUE(g_entities[ENTITYNUM_WORLD].inUse);
    EXPECT_EQ(level.objectives[3].entNum, ENTITYNUM_NONE);
    ShutdownGame(1);
    const std::string log = GameLog();
    EXPECT_NE(log.find("  0:05 ------------------------------------------------------------\n  0:05 InitGame: \\"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\\gamename\\Velmora 4"), std::string::npos) << "the server info string follows";
    EXPECT_NE(log.find("  0:05 ShutdownGame:\n"), std::string::npos) << log;
    EXPECT_FALSE(g_entities[ENTITYNUM_FIRST_SPAWNED].inUse) << "shutdown frees every entity";
    EXPECT_FALSE(g_entities[ENTITYNUM_WORLD].inUse);
}

TEST_F(GameMain, InitGameRewritesTheItemConfigStrings)
{
    // A level that registers no item still publishes both lists afresh,
    // rather than leaving what an earlier level wrote.
    SV_SetConfigstring(CS_WEAPON_LIST, "stale_mp");
    SV_SetConfigstring(CS_ITEMS_REGISTERED, "ffff");
    Start();
    char text[MAX_STRING_CHARS];
    SV_GetConfigstring(CS_WEAPON_LIST, text, sizeof(text));
    EXPECT_EQ(std::string(text).find("stale_mp"), std::string::npos) << text;
    SV_GetConfigstring(CS_ITEMS_REGISTERED, text, sizeof(text));
    EXPECT_EQ(std::string(text).size(), static_cast<size_t>(MAX_WEAPONS / 4));
    EXPECT_EQ(std::string(text).find('f'), std::string::npos) << text;
    ShutdownGame(1);
}

TEST_F(GameMain, AFastRestartKeepsTheModelsItsConfigStringsName)
{
    // The server keeps its config strings over a fast restart, so the models
    // they name must stay loaded for the restarted level's entities.
    Start("{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"script_model\"\n\"model\" \"crate\"\n}\n");
    const int index = G_ModelIndex("crate");
    ASSERT_NE(G_CachedModel(index), nullptr);
    ASSERT_NO_FATAL_FAILURE(FastRestart());
    const gentity *model = G_FindEntityByClassname(Scr_FindStringIdOfText("script_model"));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->model, index);
    EXPECT_NE(G_CachedModel(index), nullptr);
    EXPECT_TRUE(G_EntityHasModelInstance(const_cast<gentity *>(model))) << "the restarted entity shows its model";
}

// The level with a weapon whose file gives a use hint.
class GameMainWeapon : public GameMain
{
protected:
    void SetUp() override
    {
        const WeaponTestFile rifle = WeaponFile_Rifle("hint_rifle_mp", {{"useHintString", "Press to take"}});
        GameHarness_AddPackFiles({{"weapons/mp/" + rifle.name, WeaponFile_Text(rifle.keys)}});
        GameMain::SetUp();
    }
};

TEST_F(GameMainWeapon, AFastRestartKeepsTheWeaponRegistry)
{
    // The restarted level's clients keep the weapon numbers they were given,
    // and weapon files are not read onto the hunk again for every round.
    Start("{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"weapon_hint_rifle_mp\"\n}\n");
    const int weapon = BG_FindRegisteredWeapon("hint_rifle_mp");
    ASSERT_GT(weapon, 0);
    const WeaponDef *def = BG_GetWeaponDef(weapon);
    const int hint = G_WeaponHintStringSlot(weapon, false);
    ASSERT_NE(hint, HINT_STRING_NONE);
    const int hunkUse = Hunk_GetUsage().highPermanent;
    ASSERT_NO_FATAL_FAILURE(FastRestart());
    EXPECT_EQ(BG_FindRegisteredWeapon("hint_rifle_mp"), weapon);
    EXPECT_EQ(BG_GetWeaponDef(weapon), def) << "the registry lives on";
    EXPECT_EQ(G_WeaponHintStringSlot(weapon, false), hint) << "and so does its weapons' hint";
    EXPECT_EQ(Hunk_GetUsage().highPermanent, hunkUse);

    // A new map builds the registry afresh.
    ShutdownGame(1);
    EXPECT_EQ(BG_GetNumWeapons(), 0);
}

// A restart that keeps the game's dvars does not declare them again: a
// pending latched value and a cheat value set by the game stay as they are.
// Any other start declares them, which applies the latched value and, with
// cheats off, puts cheat dvars back.
TEST_F(GameMain, ARestartThatPersistsKeepsTheDvarsAsTheyAre)
{
    Start();
    Dvar_SetFromConsole("g_gametype", "dm");
    Dvar_SetFromText(const_cast<Dvar *>(g_debugDamage), "1", DVAR_SOURCE_INTERNAL);
    ASSERT_STREQ(g_gametype->current.string, "war");
    std::string error;
    ASSERT_TRUE(EngineEnv_Guarded(
        [] {
            ShutdownGame(0);
            InitGame(6000, 1234, 1, 1);
        },
        &error))
        << error;
    EXPECT_STREQ(g_gametype->current.string, "war") << "the latched value waits";
    EXPECT_TRUE(g_debugDamage->current.enabled);
    ASSERT_NO_FATAL_FAILURE(FastRestart());
    EXPECT_STREQ(g_gametype->current.string, "dm") << "a restart that declares them takes it";
    EXPECT_FALSE(g_debugDamage->current.enabled) << "cheats are off";
}

// The shutdown leaves no entity, element or handle of the level behind.
TEST_F(GameMain, ShutdownFreesEntitiesHudElementsAndHandles)
{
    Start();
    gentity *weapon = G_Spawn();
    G_SetEntityHandle(&level.droppedWeapons[3], weapon);
    HudElem_Alloc(HUDELEM_CLIENT_ALL, 0);
    HudElem_Alloc(5, 0);
    ShutdownGame(0);
    EXPECT_FALSE(weapon->inUse);
    EXPECT_FALSE(G_EntityHandleIsSet(&level.droppedWeapons[3]));
    EXPECT_EQ(G_FreeEntityHandleCount(), ENT_HANDLE_COUNT - 1);
    EXPECT_EQ(level.num_entities, 0);
    for (const GameHudElem &e : g_hudElems)
        ASSERT_EQ(e.elem.type, HE_TYPE_FREE);
    EXPECT_EQ(HudElem_Index(HudElem_Alloc(HUDELEM_CLIENT_ALL, 0)), 0) << "the pool starts again from its first entry";
    HudElem_FreeAll();
}

// Without a log name the game says it does not log; a log it cannot open
// is a warning, and the game runs on without a log either way.
TEST_F(GameMain, ALevelWithoutALogRunsOn)
{
    const std::string folder = EngineEnv_EnterTempFolder() + "/main/logdir";
    mkdir(folder.c_str(), 0755);
    const struct
    {
        const char *name;
        const char *printed;
    } cases[] = {
        {"", "Not logging to disk.\n"},
        {"logdir", "WARNING: Couldn't open logfile: logdir\n"},
    };
    for (const auto &c : cases)
    {
        Dvar_DeclareString("g_log", "games_mp.log", DVAR_ARCHIVE, "");
        Dvar_SetFromText(Dvar_LookupByName("g_log"), c.name, DVAR_SOURCE_INTERNAL);
        EngineEnv_StartPrintCollect();
        Start();
        EngineEnv_StopPrintCollect();
        EXPECT_NE(EngineEnv_Printed().find(c.printed), std::string::npos) << EngineEnv_Printed();
        EXPECT_EQ(level.logFile, 0) << c.name;
        G_WriteGameLog("nowhere\n");
        G_RunGameFrame(5050);
        ShutdownGame(1);
        SV_ClearConfigstrings();
        SV_InitConfigstrings();
    }
    EXPECT_EQ(GameLog(), "") << "nothing reached the default log";
}

// A restart starts the level afresh: what the last one queued or asked for
// does not reach the new one's entities or scripts.
TEST_F(GameMain, ARestartLeavesNothingOfTheLastLevelPending)
{
    Start();
    gentity *a = G_Spawn();
    gentity *b = G_Spawn();
    G_QueueTriggerNotify(a, b);
    ASSERT_EQ(G_PendingTriggerNotifyCount(), 1) << "the level's scripts run";
    level.exitState = 1;
    level.teamScores[1] = 4;
    level.objectives[2] = {1, {1, 2, 3}, 80, 2, 1};
    HudElem_Alloc(HUDELEM_CLIENT_ALL, 0);
    ASSERT_NO_FATAL_FAILURE(FastRestart());
    EXPECT_EQ(G_PendingTriggerNotifyCount(), 0) << "a notify queued for the old entities is dropped";
    EXPECT_EQ(level.exitState, 0) << "the restarted scripts may ask again";
    EXPECT_EQ(level.teamScores[1], 0);
    EXPECT_EQ(level.objectives[2].state, 0);
    EXPECT_EQ(level.objectives[2].entNum, ENTITYNUM_NONE);
    EXPECT_EQ(g_hudElems[0].elem.type, HE_TYPE_FREE);
    EXPECT_EQ(level.time, 6000);
    EXPECT_EQ(level.startTime, 6000);
}

// A game type whose main counts its starts in the game array.
class GameMainGameArray : public GameMain
{
protected:
    void SetUp() override
    {
        GameHarness_SetGameScripts({{"maps/mp/gametypes/war.gsc",
                                     "main()\n{\n    if (!isdefined(game[\"starts\"]))\n        game[\"starts\"] = 0;\n"
                                     "    game[\"starts\"] = game[\"starts\"] + 1;\n}\n"}});
        GameMain::SetUp();
    }
    void TearDown() override
    {
        GameMain::TearDown();
        GameHarness_SetGameScripts({});
    }
};

// The game array lives on over a level change the scripts asked for (a
// restart, or a new map after "exitlevel"), and a change nobody's script
// asked for (a restart or a map typed at the console) starts it afresh.
// The shutdown is to tell the script level whether an exit was requested,
// but the game's script shutdown (G_ShutdownLevelScripts, g_scr_main.cpp)
// takes one flag for both that and freeing the scripts: the array is freed
// at every new map and kept over every restart (which the script tests of
// a console restart rely on).
TEST_F(GameMainGameArray, DISABLED_TheGameArrayOutlivesOnlyTheLevelChangesScriptsAskFor)
{
    Start();
    EXPECT_EQ(GameHarness_GameValue("starts"), "1");
    level.exitState = 1; // the scripts' map_restart
    ASSERT_NO_FATAL_FAILURE(FastRestart());
    EXPECT_EQ(GameHarness_GameValue("starts"), "2") << "a restart the scripts asked for keeps it";
    ASSERT_NO_FATAL_FAILURE(FastRestart());
    EXPECT_EQ(GameHarness_GameValue("starts"), "1") << "a restart from the console starts afresh";
    level.exitState = 3; // the scripts' exitlevel
    std::string error;
    ASSERT_TRUE(EngineEnv_Guarded(
        [] {
            ShutdownGame(1);
            InitGame(7000, 1234, 0, 0);
        },
        &error))
        << error;
    EXPECT_EQ(GameHarness_GameValue("starts"), "2") << "the next map after exitlevel keeps it";
}

TEST_F(GameMain, LogStampsAndLineEnds)
{
    Start();
    level.time = 59999;
    G_WriteGameLog("a\n");
    level.time = 600000;
    G_WriteGameLogText("100%s\n");
    level.time = 0;
    G_WriteGameLog("%s\n", std::string(2000, 'x').c_str());
    G_WriteGameLog("after\n");
    // A line that fills the buffer exactly is cut by one: no terminator reaches the file.
    G_WriteGameLogText((std::string(GAME_LOG_LINE - 8, 'y') + "\n").c_str());
    ShutdownGame(1);
    const std::string log = GameLog();
    EXPECT_NE(log.find("  0:59 a\n"), std::string::npos);
    EXPECT_NE(log.find(" 10:00 100%s\n"), std::string::npos) << "a text is never a format";
    const size_t cut = log.find("xxx");
    ASSERT_NE(cut, std::string::npos);
    const size_t end = log.find('\n', cut);
    EXPECT_EQ(end - log.rfind('\n', cut) - 1, static_cast<size_t>(GAME_LOG_LINE - 2)) << "a cut line keeps its end";
    EXPECT_EQ(log.substr(end + 1, 12), "  0:00 after");
    EXPECT_EQ(log.find('\0'), std::string::npos);
    const size_t full = log.find("yyy");
    ASSERT_NE(full, std::string::npos);
    EXPECT_EQ(log.find('\n', full) - log.rfind('\n', full) - 1, static_cast<size_t>(GAME_LOG_LINE - 2));
}

TEST_F(GameMain, FrameRunsThinksAndFreesEventsAfterTheirTime)
{
    Start();
    entityHandlers[ENT_HANDLER_PLAYER_CLONE].think = CountThink;
    gentity *thinker = G_Spawn();
    thinker->handler = ENT_HANDLER_PLAYER_CLONE;
    thinker->nextThink = 5100;
    const float origin[3] = {0, 0, 0};
    gentity *event = G_SpawnEventEntity(origin, 3);
    EXPECT_TRUE(event->linked) << "event entities are linked into the world";
    s_thinks = 0;
    G_RunGameFrame(5050);
    EXPECT_EQ(s_thinks, 0);
    G_RunGameFrame(5100);
    EXPECT_EQ(s_thinks, 1);
    EXPECT_EQ(thinker->nextThink, 0) << "a think runs once";
    gentity *timed = G_Spawn();
    timed->state.lerp.eFlags |= EF_TIMED_FREE;
    timed->state.time2 = 5300;
    EXPECT_TRUE(event->inUse);
    G_RunGameFrame(5300);
    EXPECT_TRUE(event->inUse) << "exactly 300 ms after its event it is still there";
    EXPECT_TRUE(timed->inUse) << "a timed entity lasts through its time";
    G_RunGameFrame(5301);
    EXPECT_FALSE(event->inUse) << "an event entity goes 300 ms after its event";
    EXPECT_FALSE(timed->inUse);

    gentity *broken = G_Spawn();
    broken->handler = ENT_HANDLER_NULL;
    broken->nextThink = 5400;
    // The drop ends the game before the recovery clears the level's memory,
    // as the server's shutdown does in the program.
    EXPECT_FALSE(Com_Guarded([] { G_RunGameFrame(5400); }));
    EXPECT_NE(std::string(Com_ErrorMessage()).find("NULL ent->think"), std::string::npos) << Com_ErrorMessage();
    ShutdownGame(1);
    Com_RecoverFromError();
    entityHandlers[ENT_HANDLER_PLAYER_CLONE].think = nullptr;
}

PlayerAnimContext *s_contextInThink;
void RecordContextThink(gentity *)
{
    s_contextInThink = BG_GetPlayerAnimContext();
}

// The shared animation code reaches the server's context while the level
// starts and while a frame runs (its entity runs included), and none between.
TEST_F(GameMain, TheAnimationContextIsSetOnlyWhileTheGameRuns)
{
    Start();
    EXPECT_EQ(BG_GetPlayerAnimContext(), nullptr) << "after the start";
    const EntityThinkFunc saved = entityHandlers[ENT_HANDLER_PLAYER_CLONE].think;
    entityHandlers[ENT_HANDLER_PLAYER_CLONE].think = RecordContextThink;
    gentity *thinker = G_Spawn();
    thinker->handler = ENT_HANDLER_PLAYER_CLONE;
    thinker->nextThink = 5050;
    s_contextInThink = nullptr;
    G_RunGameFrame(5050);
    EXPECT_NE(s_contextInThink, nullptr) << "an entity's think runs with it";
    EXPECT_EQ(BG_GetPlayerAnimContext(), nullptr) << "after the frame";
    entityHandlers[ENT_HANDLER_PLAYER_CLONE].think = saved;
}

TEST_F(GameMain, ListEntityPrintsOnce)
{
    Start();
    Dvar_AssignBool(const_cast<Dvar *>(g_listEntity), true);
    EngineEnv_StartPrintCollect();
    G_RunGameFrame(5050);
    G_RunGameFrame(5100);
    EngineEnv_StopPrintCollect();
    EXPECT_EQ(EngineEnv_CountOccurrences(EngineEnv_Printed(), "1022: worldspawn\n"), 1);
    EXPECT_NE(EngineEnv_Printed().find("   0: (null)\n"), std::string::npos);
    EXPECT_FALSE(g_listEntity->current.enabled);
}

TEST_F(GameMain, ExitLevelQueuesTheRotation)
{
    Start();
    level.teamScores[0] = 5;
    g_clients[2].sess.connected = CON_CONNECTED;
    g_clients[2].sess.score = 7;
    ExitLevel();
    EXPECT_EQ(level.teamScores[0], 0);
    EXPECT_EQ(g_clients[2].sess.score, 0);
    EXPECT_EQ(g_clients[2].sess.connected, CON_CONNECTING);
    ShutdownGame(1);
    EXPECT_NE(GameLog().find("ExitLevel: executed\n"), std::string::npos);
}
} // namespace
