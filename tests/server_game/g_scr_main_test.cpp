// Game script loading and the code callbacks under the game harness: the
// loading order and its required labels, the level start's entry points,
// the struct pass, the arguments every callback receives, and the animation
// trees the scripts name, built by the level's start.
#include "animation/xanim.h"
#include "collision/cm_public.h"
#include "database/db_registry.h"
#include "database/db_zone.h"
#include "server_game/g_combat.h"
#include "server_game/g_local.h"
#include "server_game/g_main.h"
#include "server_game/g_scr_main.h"
#include "server/sv_local.h"
#include "script/scr_builtins.h"
#include "script/scr_string.h"
#include "tests/support/engine_env.h"
#include "tests/support/g_game_harness.h"
#include "tests/support/xfile_writer.h"
#include "tests/support/zone_writer.h"
#include "universal/com_main.h"
#include "universal/com_math.h"
#include "universal/com_memory.h"
#include "universal/com_print.h"
#include "win32/sys_clock.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{
const char *const kRoom = "{\n\"classname\" \"worldspawn\"\n}\n";

const char *const kRecordingCallbacks = R"(
CodeCallback_StartGameType()
{
    game["order"] = game["order"] + "s";
}

CodeCallback_PlayerConnect()
{
    game["connected"] = self.name;
    self thread waitForVote();
}

waitForVote()
{
    self waittill("call_vote", a, b, c);
    game["vote"] = a + "," + b + "," + c;
}

CodeCallback_PlayerDisconnect()
{
    game["disconnected"] = self.name;
}

CodeCallback_PlayerDamage(eInflictor, eAttacker, iDamage, iDFlags, sMeansOfDeath, sWeapon, vPoint, vDir, sHitLoc, timeOffset)
{
    game["damage"] = iDamage + " " + iDFlags + " " + sMeansOfDeath + " " + sWeapon + " " + sHitLoc + " " + timeOffset;
    game["damagePoint"] = vPoint;
    game["damageDir"] = vDir;
    game["damageAttacker"] = eAttacker;
}

CodeCallback_PlayerKilled(eInflictor, eAttacker, iDamage, sMeansOfDeath, sWeapon, vDir, sHitLoc, timeOffset, deathAnimDuration)
{
    game["killed"] = iDamage + " " + sMeansOfDeath + " " + sHitLoc + " " + timeOffset;
    game["killedDir"] = vDir;
}

CodeCallback_PlayerLastStand(eInflictor, eAttacker, iDamage, sMeansOfDeath, sWeapon, vDir, sHitLoc, timeOffset, deathAnimDuration)
{
}
)";

const char *const kWarMain = "main()\n{\n    game[\"order\"] = \"\";\n}\n";

class GameScripts : public ::testing::Test
{
protected:
    void TearDown() override
    {
        Com_SetPrintTap(nullptr);
        GameHarness_Stop(&harness);
    }

    // "" when the level started, else its error.
    std::string Start(const std::map<std::string, std::string> &scripts, const char *entities = kRoom)
    {
        GameHarness_SetGameScripts(scripts);
        std::string error;
        if (!GameHarness_StartRoom(&harness, entities, &error))
            return error.empty() ? "failed" : error;
        return "";
    }

    GameHarness harness;
};
} // namespace

TEST_F(GameScripts, TheLevelStartRunsStructsGameTypeLevelAndStartCallbackInOrder)
{
    const std::string entities = std::string(kRoom) +
                                 "{\n\"classname\" \"script_struct\"\n\"script_label\" \"first\"\n}\n"
                                 "{\n\"classname\" \"script_struct\"\n\"script_label\" \"second\"\n\"other\" \"x\"\n}\n";
    ASSERT_EQ(Start({{"maps/mp/gametypes/war.gsc", "main()\n{\n    game[\"order\"] = \"g\" + level.struct.size;\n}\n"},
                     {"maps/mp/mp_test.gsc", "main()\n{\n    game[\"order\"] = game[\"order\"] + \"l\";\n"
                                             "    game[\"label\"] = level.struct[1].script_label;\n"
                                             "    game[\"other\"] = level.struct[1].other;\n}\n"},
                     {"maps/mp/gametypes/_callbacksetup.gsc", kRecordingCallbacks},
                     {"zizezed/keys.txt", "string script_label\n"}},
                    entities.c_str()),
              "");
    EXPECT_EQ(GameHarness_GameValue("order"), "g2ls") << GameHarness_LastScriptError();
    EXPECT_EQ(GameHarness_GameValue("label"), "second");
    EXPECT_EQ(GameHarness_GameValue("other"), "undefined") << "only declared keys reach a struct";
}

TEST_F(GameScripts, MissingPiecesEndTheLevelWithTheirMessages)
{
    const std::string noLastStand =
        "CodeCallback_StartGameType(){}\nCodeCallback_PlayerConnect(){}\nCodeCallback_PlayerDisconnect(){}\n"
        "CodeCallback_PlayerDamage(a,b,c,d,e,f,g,h,i,j){}\nCodeCallback_PlayerKilled(a,b,c,d,e,f,g,h,i){}\n";
    EXPECT_NE(Start({{"maps/mp/gametypes/_callbacksetup.gsc", noLastStand}})
                  .find("Could not find label 'CodeCallback_PlayerLastStand' in script "
                        "'maps/mp/gametypes/_callbacksetup'"),
              std::string::npos);
    GameHarness_Stop(&harness);

    // "war" is not in the list of game types: the server falls back to "dm".
    EXPECT_NE(Start({{"maps/mp/gametypes/war.gsc", ""}, {"maps/mp/gametypes/dm.gsc", ""}})
                  .find("Could not find script 'maps/mp/gametypes/dm'"),
              std::string::npos);
    GameHarness_Stop(&harness);

    EXPECT_NE(Start({{"codescripts/struct.gsc", "initstructs()\n{\n}\n"}})
                  .find("Could not find label 'createstruct' in script 'codescripts/struct'"),
              std::string::npos);
    GameHarness_Stop(&harness);

    // A game-type script without "main" names the formatted game-type path.
    EXPECT_NE(Start({{"maps/mp/gametypes/war.gsc", "other()\n{\n}\n"}})
                  .find("Could not find label 'main' in script 'maps/mp/gametypes/war'"),
              std::string::npos);
    GameHarness_Stop(&harness);

    // A level script without "main" is no error: the level starts and its
    // start runs the rest.
    EXPECT_EQ(Start({{"maps/mp/mp_test.gsc", "other()\n{\n}\n"},
                     {"maps/mp/gametypes/_callbacksetup.gsc", kRecordingCallbacks},
                     {"maps/mp/gametypes/war.gsc", kWarMain}}),
              "");
    EXPECT_EQ(GameHarness_GameValue("order"), "s");
    GameHarness_Stop(&harness);

    // A level without its own script starts.
    EXPECT_EQ(Start({}), "");
}

TEST_F(GameScripts, ConnectDisconnectAndVoteReachTheScripts)
{
    ASSERT_EQ(Start({{"maps/mp/gametypes/_callbacksetup.gsc", kRecordingCallbacks}, {"maps/mp/gametypes/war.gsc", kWarMain}}), "");
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "alice"), "");
    EXPECT_EQ(GameHarness_GameValue("connected"), "alice");
    Scr_VoteCalled(&g_entities[0], "map", "mp_test", "");
    GameHarness_Frame(&harness); // waiters resume at the frame's script run
    EXPECT_EQ(GameHarness_GameValue("vote"), "map,mp_test,") << GameHarness_LastScriptError();
    GameHarness_ClientCommand(&harness, 0, "disconnect");
    EXPECT_EQ(GameHarness_GameValue("disconnected"), "alice");
}

TEST_F(GameScripts, DamageAndDeathCallbacksReceiveTheirArgumentTables)
{
    ASSERT_EQ(Start({{"maps/mp/gametypes/_callbacksetup.gsc", kRecordingCallbacks}, {"maps/mp/gametypes/war.gsc", kWarMain}}), "");
    GameHarness_Connect(&harness, 0, "victim");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, 0, 0, 0, 0);
    gentity *player = &g_entities[0];
    player->takeDamage = 1;

    // No point and no direction: both arrive undefined; the script decides,
    // so the hit takes no health by itself.
    G_ApplyDamage(player, nullptr, nullptr, nullptr, nullptr, 30, 4, MOD_RIFLE_BULLET, 0, HITLOC_TORSO_UPPER, 7);
    EXPECT_EQ(GameHarness_GameValue("damage"), "30 4 MOD_RIFLE_BULLET none torso_upper 7");
    EXPECT_EQ(GameHarness_GameValue("damagePoint"), "undefined");
    EXPECT_EQ(GameHarness_GameValue("damageDir"), "undefined");
    EXPECT_EQ(GameHarness_GameValue("damageAttacker"), "undefined");
    EXPECT_EQ(player->health, 100);

    const float dir[3] = {1, 0, 0};
    G_HandlePlayerDeath(player, nullptr, nullptr, 100, 16, 0, dir, HITLOC_HEAD, 3);
    EXPECT_EQ(GameHarness_GameValue("killed"), "100 badMOD head 3");
    EXPECT_EQ(GameHarness_GameValue("killedDir"), "(1, 0, 0)");
}

TEST_F(GameScripts, AMapChangeLoadsTheScriptsAgain)
{
    ASSERT_EQ(Start({{"maps/mp/gametypes/_callbacksetup.gsc", kRecordingCallbacks},
                     {"maps/mp/gametypes/war.gsc", kWarMain}}),
              "");
    std::string error;
    ASSERT_TRUE(EngineEnv_Guarded([] { SV_SpawnServer("mp_test"); }, &error)) << error;
    EXPECT_EQ(GameHarness_GameValue("order"), "s");
    ASSERT_EQ(GameHarness_Connect(&harness, 1, "bob"), "");
    EXPECT_EQ(GameHarness_GameValue("connected"), "bob") << "the player fields are registered again";
}

// Without fast files a level lives in the hunk: a map change gives the last
// level's memory back before the next level is read, so a server changing
// maps for ever holds only the level it plays.
TEST_F(GameScripts, MapChangesGiveTheLastLevelsMemoryBack)
{
    ASSERT_EQ(Start({{"maps/mp/gametypes/_callbacksetup.gsc", kRecordingCallbacks},
                     {"maps/mp/gametypes/war.gsc", kWarMain}}),
              "");
    BspTestMap other = BspTest_InlineModel();
    other.lights.resize(2);
    GameHarness_ServeMap("mp_other", other);
    int low = 0, high = 0;
    Hunk_GetPermanentUse(&low, &high);
    const int levelHigh = high;
    for (int round = 0; round < 3; ++round)
    {
        std::string error;
        ASSERT_TRUE(EngineEnv_Guarded([] { SV_SpawnServer("mp_other"); }, &error)) << error;
        EXPECT_STREQ(cm.name, "maps/mp/mp_other.d3dbsp");
        ASSERT_TRUE(EngineEnv_Guarded([] { SV_SpawnServer("mp_test"); }, &error)) << error;
        EXPECT_STREQ(cm.name, "maps/mp/mp_test.d3dbsp");
        EXPECT_EQ(GameHarness_GameValue("order"), "s");
        Hunk_GetPermanentUse(&low, &high);
        EXPECT_EQ(high, levelHigh) << "round " << round;
    }
}

TEST_F(GameScripts, AFastRestartKeepsTheScriptsAndRunsThemAgain)
{
    const char *const main = "main()\n{\n    game[\"order\"] = \"\";\n    if (!isdefined(game[\"starts\"]))\n"
                             "        game[\"starts\"] = 0;\n    game[\"starts\"]++;\n}\n";
    ASSERT_EQ(Start({{"maps/mp/gametypes/_callbacksetup.gsc", kRecordingCallbacks}, {"maps/mp/gametypes/war.gsc", main}}),
              "");
    EXPECT_EQ(GameHarness_GameValue("starts"), "1");
    SV_MapRestart_f(1);
    EXPECT_EQ(GameHarness_GameValue("starts"), "2") << "the game array lives on and the game type's main runs again";
    EXPECT_EQ(GameHarness_GameValue("order"), "s");
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "alice"), "");
    EXPECT_EQ(GameHarness_GameValue("connected"), "alice") << "the callbacks are still there";
}

namespace
{
// What the prints reached while a test's tap was set.
std::string g_prints;
void RecordPrints(PrintDestination, int, const char *text)
{
    g_prints += text;
}
} // namespace

TEST_F(GameScripts, AFlashbangNotifiesItsFractionsAttackerAndTeamName)
{
    const std::string callbacks = std::string(kRecordingCallbacks) + R"(
waitForFlash()
{
    for (;;)
    {
        self waittill("flashbang", distanceFraction, angleFraction, attacker, team);
        if (isdefined(team))
            game["flash"] = distanceFraction + " " + angleFraction + " " + team;
        else
            game["flash"] = distanceFraction + " " + angleFraction + " undefined";
        game["flashAttacker"] = attacker;
    }
}
)";
    std::string withWaiter = callbacks;
    const std::string connect = "    self thread waitForVote();\n";
    withWaiter.replace(withWaiter.find(connect), connect.size(), connect + "    self thread waitForFlash();\n");
    ASSERT_EQ(Start({{"maps/mp/gametypes/_callbacksetup.gsc", withWaiter}, {"maps/mp/gametypes/war.gsc", kWarMain}}),
              "");
    GameHarness_Connect(&harness, 0, "victim");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, 0, 0, 0, 0);
    gentity *player = &g_entities[0];
    player->takeDamage = 1;
    // Looking straight at a flash inside the inner radius: both fractions 1.
    player->client->ps.viewangles[0] = 0.0f;
    player->client->ps.viewangles[1] = 0.0f;
    float eye[3];
    Vec3_Copy(player->client->ps.origin, eye);
    eye[2] += player->client->ps.viewHeightCurrent;
    const float flash[3] = {eye[0] + 50.0f, eye[1], eye[2]};

    struct Case
    {
        int team;
        const char *name;
        bool warned;
    };
    const Case cases[] = {{0, "free", false},   {1, "axis", false},    {2, "allies", false},
                          {3, "spectator", false}, {4, "undefined", true}, {-1, "undefined", true}};
    for (const Case &c : cases)
    {
        g_prints.clear();
        Com_SetPrintTap(RecordPrints);
        G_FlashbangRadius(flash, 400.0f, 100.0f, nullptr, c.team);
        Com_SetPrintTap(nullptr);
        GameHarness_Frame(&harness);
        EXPECT_EQ(GameHarness_GameValue("flash"), std::string("1 1 ") + c.name) << GameHarness_LastScriptError();
        EXPECT_EQ(GameHarness_GameValue("flashAttacker"), "undefined");
        const std::string warning = "AddScrTeamName(): Unhandled team name " + std::to_string(c.team) + ".\n";
        EXPECT_EQ(g_prints.find(warning) != std::string::npos, c.warned) << c.team << ": " << g_prints;
    }
}

// The missile notifies hand the scripts typed values: the danger warning its
// grenade and launcher entities, the impact a vector and an integer radius.
TEST_F(GameScripts, MissileNotifiesHandTheScriptsEntitiesVectorsAndNumbers)
{
    std::string callbacks = std::string(kRecordingCallbacks) + R"(
waitForDanger()
{
    self waittill("grenade danger", grenade, launcher, weapon);
    game["danger"] = grenade getentitynumber() + " " + isdefined(launcher) + " " + weapon;
}

waitForImpact()
{
    self waittill("projectile_impact", weapon, point, radius);
    game["impact"] = weapon + " " + point[2] + " " + (radius + 1);
}
)";
    const std::string connect = "    self thread waitForVote();\n";
    callbacks.replace(callbacks.find(connect), connect.size(),
                      connect + "    self thread waitForDanger();\n    self thread waitForImpact();\n");
    ASSERT_EQ(Start({{"maps/mp/gametypes/_callbacksetup.gsc", callbacks}, {"maps/mp/gametypes/war.gsc", kWarMain}}),
              "");
    GameHarness_Connect(&harness, 0, "target");
    GameHarness_Begin(&harness, 0);
    gentity *grenade = G_Spawn();
    const float point[3] = {1, 2, 3};
    Scr_NotifyGrenadeDanger(0, grenade, nullptr, "frag_grenade_mp");
    Scr_NotifyProjectileImpact(0, "rpg_mp", point, 256);
    GameHarness_Frame(&harness);
    EXPECT_EQ(GameHarness_GameValue("danger"), std::to_string(G_EntityNumber(grenade)) + " 0 frag_grenade_mp")
        << GameHarness_LastScriptError();
    EXPECT_EQ(GameHarness_GameValue("impact"), "rpg_mp 3 257") << GameHarness_LastScriptError();
}

// Game code notifies with no script call in progress; in developer mode a
// waittillmatch whose comparison fails drops the level from inside the
// notification: the event's name the game interned for it is given back with
// the rest, so no text of it is left once the level is gone.
TEST_F(GameScripts, ADeveloperDropInsideAGameNotifyKeepsNoEventName)
{
    const char *const main = R"(
main()
{
    level thread impact();
}

impact()
{
    wait 1;
    e = spawn("script_origin", (0, 0, 0));
    e thread waitForImpact();
    game["target"] = e getentitynumber();
}

waitForImpact()
{
    self waittillmatch("game notify impact", "not a vector");
}
)";
    ASSERT_EQ(Start({{"maps/mp/gametypes/war.gsc", main}}), "");
    for (int frame = 0; frame < 40 && GameHarness_GameValue("target") == "undefined"; ++frame)
        GameHarness_Frame(&harness);
    ASSERT_NE(GameHarness_GameValue("target"), "undefined") << GameHarness_LastScriptError();
    const int target = std::stoi(GameHarness_GameValue("target"));
    Dvar_AssignTextByName("developer", "1", DVAR_SOURCE_INTERNAL);
    Com_UpdateScriptDeveloperFlags();
    std::string error;
    const float point[3] = {1, 2, 3};
    ASSERT_FALSE(EngineEnv_Guarded([&] { Scr_NotifyEntityVector(target, "game notify impact", point); }, &error))
        << GameHarness_LastScriptError();
    EXPECT_NE(error.find("script runtime error"), std::string::npos) << error;
    EXPECT_EQ(Scr_FindStringIdOfText("game notify impact"), 0);
}

// A terminal error in a frame drops the level from inside the running
// thread's calls. The recovery ends the level; its shutdown resets the
// variable pools after giving back every string the interrupted calls held:
// none of the texts they made is left in the string table.
TEST_F(GameScripts, ATerminalErrorInAFrameLeavesNoStringOfTheRunningThread)
{
    GameHarness_AddTestFunction("terminal", [] { Scr_ThrowTerminalError("test terminal error"); });
    const char *const main = R"(
main()
{
    level thread later();
}

later()
{
    wait 1;
    x = 7;
    s = "game drop local " + x;
    a = [];
    a["game drop key " + x] = "game drop entry " + x;
    e = spawn("script_origin", (0, 0, 0));
    e.note = "game drop field " + x;
    level.note = "game drop level " + x;
    game["note"] = "game drop game " + x;
    deeper(s, a);
}

deeper(s, a)
{
    t = (s + " on the stack") + terminal();
}
)";
    ASSERT_EQ(Start({{"maps/mp/gametypes/war.gsc", main}}), "");
    std::string error;
    bool dropped = false;
    for (int i = 0; i < 40 && !dropped; ++i)
        dropped = !EngineEnv_Guarded([&] { GameHarness_Frame(&harness); }, &error);
    ASSERT_TRUE(dropped);
    EXPECT_NE(error.find("test terminal error"), std::string::npos) << error;
    EXPECT_EQ(Scr_CallDepth(), 0);
    for (const char *text : {"game drop local 7", "game drop key 7", "game drop entry 7", "game drop field 7",
                             "game drop level 7", "game drop game 7", "game drop local 7 on the stack"})
        EXPECT_EQ(Scr_FindStringIdOfText(text), 0) << text;
}

// A loop that runs long without waiting is only warned of while the level
// starts (spawning may take a while) and, once the server's first step has
// ended the start, stopped: its thread is killed.
TEST_F(GameScripts, ALongLoopIsWarnedOfAtTheLevelsStartAndKilledAfterIt)
{
    // Each turn of the loop moves the platform clock on: 1000 turns pass the
    // machine's time-out of 2.5 s at one of its checks.
    GameHarness_AddTestFunction("slowturn", [] { Sys_AdvanceTestClock(10); });
    const char *const main = R"(
main()
{
    game["start"] = long();
    level thread later();
}

later()
{
    wait 1;
    game["frame"] = "killed";
    game["frame"] = long();
}

long()
{
    for (i = 0; i < 1000; i++)
        slowturn();
    return "finished";
}
)";
    g_prints.clear();
    Com_SetPrintTap(RecordPrints);
    ASSERT_EQ(Start({{"maps/mp/gametypes/war.gsc", main}}), "");
    EXPECT_EQ(GameHarness_GameValue("start"), "finished");
    const std::string atStart = g_prints;
    EXPECT_NE(atStart.find("script runtime warning: potential infinite loop in script."), std::string::npos) << atStart;
    EXPECT_EQ(atStart.find("killing thread"), std::string::npos) << atStart;
    // The level's start takes in its warm-up frames; the loop's thread wakes
    // after them.
    EXPECT_EQ(GameHarness_GameValue("frame"), "undefined");
    for (int i = 0; i < 20; ++i)
        GameHarness_Frame(&harness);
    EXPECT_EQ(GameHarness_GameValue("frame"), "killed");
    EXPECT_NE(g_prints.find("potential infinite loop in script - killing thread"), std::string::npos) << g_prints;
}

namespace
{
// An animation of frames key frames at 30 a second: (frames - 1) / 30 s long.
std::string Animation(int frames, const std::vector<XAnimTestNote> &notes = {})
{
    XAnimTest anim;
    anim.frames = frames;
    anim.notes = notes;
    return XAnimTest_File(anim);
}

// The game type's tree "level_walk" (its "idle" named by no script, so it
// needs no file) and the level's tree "level_crawl", with their animations.
std::map<std::string, std::string> AnimatedScripts(const char *gameTypeMain)
{
    return {
        {"maps/mp/gametypes/war.gsc", std::string("#using_animtree(\"level_walk\");\n") + gameTypeMain +
                                          "later()\n{\n    game[\"after\"] = getanimlength(%run);\n}\n"},
        {"maps/mp/mp_test.gsc",
         "#using_animtree(\"level_crawl\");\nmain()\n{\n    game[\"level\"] = getanimlength(%crawl);\n}\n"},
        {"animtrees/level_walk.atr", "walk\nrun\nidle\n"},
        {"animtrees/level_crawl.atr", "crawl\n"},
        {"xanim/walk", Animation(31, {{"step", 10}})},
        {"xanim/run", Animation(16)},
        {"xanim/crawl", Animation(61)},
    };
}

const char *const kAnimatedMain = R"(main()
{
    if (!isdefined(game["starts"]))
        game["starts"] = 0;
    game["starts"]++;
    game["start"] = getanimlength(%walk) + " " + animhasnotetrack(%walk, "step");
    game["later"] = ::later;
}
)";
} // namespace

// An animation in an error text is its entry's name.
TEST_F(GameScripts, AnAnimationValuePrintsAsItsEntry)
{
    XAnim_RegisterScriptTreeServices();
    ASSERT_EQ(Start(AnimatedScripts("main()\n{\n    x = %walk + 1;\n}\n")), "");
    EXPECT_EQ(GameHarness_LastScriptError(), "pair 'walk' and '1' has unmatching types 'animation' and 'int'");
}

TEST_F(GameScripts, TheLevelsStartBuildsTheTreesItsScriptsName)
{
    // The program's start gives the script its tree services.
    XAnim_RegisterScriptTreeServices();
    ASSERT_EQ(Start(AnimatedScripts(kAnimatedMain)), "");
    EXPECT_EQ(GameHarness_GameValue("start"), "1 1") << GameHarness_LastScriptError();
    EXPECT_EQ(GameHarness_GameValue("level"), "2") << GameHarness_LastScriptError();
    auto runLater = [] {
        Scr_ReleaseObjectRef(Scr_RunLevelThread(GameHarness_GameFunction("later")));
        return GameHarness_GameValue("after");
    };
    GameHarness_Frame(&harness);
    EXPECT_EQ(runLater(), "0.5") << GameHarness_LastScriptError();

    // A restart keeps the scripts and their trees.
    SV_MapRestart_f(1);
    EXPECT_EQ(GameHarness_GameValue("starts"), "2");
    EXPECT_EQ(GameHarness_GameValue("start"), "1 1") << GameHarness_LastScriptError();
    EXPECT_EQ(runLater(), "0.5") << GameHarness_LastScriptError();

    // A map change frees them (and the game array) and builds them again
    // from the new pass.
    std::string error;
    ASSERT_TRUE(EngineEnv_Guarded([] { SV_SpawnServer("mp_test"); }, &error)) << error;
    EXPECT_EQ(GameHarness_GameValue("starts"), "1");
    EXPECT_EQ(GameHarness_GameValue("start"), "1 1") << GameHarness_LastScriptError();
    EXPECT_EQ(GameHarness_GameValue("level"), "2") << GameHarness_LastScriptError();
    EXPECT_EQ(runLater(), "0.5") << GameHarness_LastScriptError();
}

TEST_F(GameScripts, ATreeThatCannotBeBuiltEndsTheLevel)
{
    XAnim_RegisterScriptTreeServices();
    const struct
    {
        const char *path;
        const char *text;
        const char *message;
    } cases[] = {
        {"maps/mp/gametypes/war.gsc",
         "#using_animtree(\"level_walk\");\nmain()\n{\n"
         "    game[\"start\"] = getanimlength(%walk) + getanimlength(%limp);\n}\n",
         "animation 'limp' not defined in anim tree 'level_walk'"},
        {"maps/mp/mp_test.gsc",
         "#using_animtree(\"no_such_tree\");\nmain()\n{\n    game[\"level\"] = getanimlength(%crawl);\n}\n",
         "unknown anim tree 'no_such_tree'"},
    };
    for (const auto &c : cases)
    {
        std::map<std::string, std::string> scripts = AnimatedScripts(kAnimatedMain);
        scripts[c.path] = c.text;
        const std::string error = Start(scripts);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        GameHarness_Stop(&harness);
    }
}

TEST_F(GameScripts, WithFastFilesATreeTakesItsAnimationsFromTheZones)
{
    XAnim_RegisterScriptTreeServices();
    ASSERT_EQ(Start({}), "");
    // The game's scripts, a tree file and its animation in a zone, as an
    // installation of fast files holds them.
    std::map<std::string, std::string> scripts = GameHarness_DefaultGameScripts();
    scripts["maps/mp/gametypes/war.gsc"] =
        "#using_animtree(\"zone_tree\");\nmain()\n{\n    game[\"zone\"] = getanimlength(%zone_walk);\n}\n";
    scripts["animtrees/zone_tree.atr"] = "zone_walk\nzone_run\n";
    scripts["zizezed/keys.txt"] = "string script_label\n";
    std::vector<ZwAsset> assets(scripts.size(), ZwAsset{ASSET_TYPE_RAWFILE, ZW_FOLLOWS});
    assets.push_back({ASSET_TYPE_XANIMPARTS, ZW_FOLLOWS});
    ZoneWriter writer;
    writer.Begin({}, assets);
    for (const auto &[path, text] : scripts)
        writer.RawFile(path, text, static_cast<int>(text.size()));
    ZwAnim walk;
    walk.name = "zone_walk";
    walk.frameCount = 15;
    writer.XAnim(walk);
    const std::string zone = writer.Finish();
    DB_SetLinkNow(true);
    ASSERT_TRUE(Com_Guarded([&] {
        DB_LoadZoneFromMemory("zone_anims", 4, reinterpret_cast<const uint8_t *>(zone.data()), zone.size());
    })) << Com_ErrorMessage();
    com_useFastFile = Dvar_DeclareBool("useFastFile", true, DVAR_NOFLAG, "");
    std::string error;
    // The scripts' part of a level's end and start.
    const bool started = EngineEnv_Guarded(
        [] {
            G_ShutdownLevelScripts(true);
            G_LoadGameScriptsAndAnims();
            G_StartLevelScripts();
        },
        &error);
    Dvar_AssignBoolByName("useFastFile", false);
    com_useFastFile = nullptr;
    ASSERT_TRUE(started) << error;
    EXPECT_EQ(GameHarness_GameValue("zone"), "0.5") << GameHarness_LastScriptError();
}

// The "trigger" notifies queued in a frame reach their entity in the next,
// one per entity and pass, the due threads running after each pass: a
// waiting thread catches every toucher. A pair whose entity was freed since
// goes without a notify.
TEST_F(GameScripts, QueuedTriggerNotifiesReachAWaiterOncePerPass)
{
    std::string callbacks = std::string(kRecordingCallbacks) + R"(
waitForTrigger()
{
    game["touchers"] = "";
    for (;;)
    {
        self waittill("trigger", other);
        game["touchers"] = game["touchers"] + other getentitynumber() + " ";
    }
}
)";
    const std::string connect = "    self thread waitForVote();\n";
    callbacks.replace(callbacks.find(connect), connect.size(), connect + "    self thread waitForTrigger();\n");
    ASSERT_EQ(Start({{"maps/mp/gametypes/_callbacksetup.gsc", callbacks}, {"maps/mp/gametypes/war.gsc", kWarMain}}),
              "");
    GameHarness_Connect(&harness, 0, "touched");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, 0, 0, 0, 0);
    gentity *player = &g_entities[0];
    gentity *others[4];
    for (gentity *&other : others)
        other = G_Spawn();
    for (gentity *other : others)
        G_QueueTriggerNotify(player, other);
    G_ReleaseEntity(others[3]);
    GameHarness_Frame(&harness);
    EXPECT_EQ(G_PendingTriggerNotifyCount(), 0);
    const std::string touchers = GameHarness_GameValue("touchers");
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(touchers.find(std::to_string(G_EntityNumber(others[i])) + " "), std::string::npos) << touchers;
    EXPECT_EQ(touchers.find(std::to_string(G_EntityNumber(others[3])) + " "), std::string::npos)
        << "a freed toucher's notify is dropped: " << touchers;
}

// A damage notify names the attachment that was hit by its slot counted
// from 1: the last slot gives its tag and model, 0 and a number past the
// slots give undefined for both.
TEST_F(GameScripts, ADamageNotifyNamesTheHitAttachmentBySlot)
{
    const char *war = R"(
main()
{
    precachemodel("m1");
    e = spawn("script_model", (0, 0, 0));
    for (i = 0; i < 19; i++)
        e attach("m1", "t" + i);
    e thread waitForDamage();
}

waitForDamage()
{
    for (;;)
    {
        self waittill("damage", amount, attacker, dir, point, mod, modelName, tagName, partName, flags);
        tag = "undefined";
        if (isdefined(tagName))
            tag = tagName;
        model = "undefined";
        if (isdefined(modelName))
            model = modelName;
        game["hurt"] = amount + " " + tag + " " + model;
    }
}
)";
    ASSERT_EQ(
        Start({{"maps/mp/gametypes/_callbacksetup.gsc", kRecordingCallbacks}, {"maps/mp/gametypes/war.gsc", war}}), "");
    gentity *hurt = GameHarness_FindClass("script_model");
    ASSERT_NE(hurt, nullptr);
    const struct
    {
        int attachment;
        const char *value;
    } cases[] = {{19, "5 t18 m1"}, {1, "5 t0 m1"}, {0, "5 undefined undefined"}, {20, "5 undefined undefined"}};
    for (const auto &c : cases)
    {
        GameDamageEvent event = {};
        event.kind = GDE_NOTIFY_DAMAGE;
        event.entity = G_EntityNumber(hurt);
        event.inflictor = -1;
        event.attacker = -1;
        event.damage = 5;
        event.attachmentIndex = c.attachment;
        G_ScriptDamageEvent(event);
        GameHarness_Frame(&harness);
        EXPECT_EQ(GameHarness_GameValue("hurt"), c.value) << c.attachment << ": " << GameHarness_LastScriptError();
    }
}

// Every position of the killed and last-stand argument lists, and the point,
// direction and attacker of a damage call, reach the script where its
// parameters name them; a player's vote arrives as "vote" with its one text.
TEST_F(GameScripts, EveryCallbackArgumentArrivesAtItsPosition)
{
    const char *callbacks = R"(
CodeCallback_StartGameType(){}
CodeCallback_PlayerConnect()
{
    self thread waitForVote();
}
waitForVote()
{
    self waittill("vote", choice, extra);
    game["vote"] = choice + " " + isdefined(extra);
}
CodeCallback_PlayerDisconnect(){}
CodeCallback_PlayerDamage(eInflictor, eAttacker, iDamage, iDFlags, sMeansOfDeath, sWeapon, vPoint, vDir, sHitLoc, timeOffset)
{
    game["damage"] = (eInflictor == self) + " " + (eAttacker == self) + " " + iDamage + " " + iDFlags + " " + sMeansOfDeath + " " + sWeapon + " " + vPoint + " " + vDir + " " + sHitLoc + " " + timeOffset;
}
CodeCallback_PlayerKilled(eInflictor, eAttacker, iDamage, sMeansOfDeath, sWeapon, vDir, sHitLoc, timeOffset, deathAnimDuration)
{
    game["killed"] = isdefined(eInflictor) + " " + (eAttacker == self) + " " + iDamage + " " + sMeansOfDeath + " " + sWeapon + " " + vDir + " " + sHitLoc + " " + timeOffset + " " + deathAnimDuration;
}
CodeCallback_PlayerLastStand(eInflictor, eAttacker, iDamage, sMeansOfDeath, sWeapon, vDir, sHitLoc, timeOffset, last)
{
    game["laststand"] = (eInflictor == self) + " " + isdefined(eAttacker) + " " + iDamage + " " + sMeansOfDeath + " " + sWeapon + " " + isdefined(vDir) + " " + sHitLoc + " " + timeOffset + " " + last;
}
)";
    ASSERT_EQ(Start({{"maps/mp/gametypes/_callbacksetup.gsc", callbacks}, {"maps/mp/gametypes/war.gsc", kWarMain}}),
              "");
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "victim"), "");
    gentity *player = &g_entities[0];
    const float point[3] = {1, 2, 3};
    const float dir[3] = {0, 0, -1};

    Scr_PlayerDamage(player, player, player, 25, 2, MOD_MELEE, 0, point, dir, HITLOC_L_FOOT, 11);
    EXPECT_EQ(GameHarness_GameValue("damage"), "1 1 25 2 MOD_MELEE none (1, 2, 3) (0, 0, -1) left_foot 11")
        << GameHarness_LastScriptError();

    Scr_PlayerKilled(player, nullptr, player, 90, MOD_IMPACT, 0, dir, HITLOC_GUN, 5, 1400);
    EXPECT_EQ(GameHarness_GameValue("killed"), "0 1 90 MOD_IMPACT none (0, 0, -1) gun 5 1400")
        << GameHarness_LastScriptError();

    Scr_PlayerLastStand(player, player, nullptr, 40, -1, 0, nullptr, HITLOC_NONE, 6);
    EXPECT_EQ(GameHarness_GameValue("laststand"), "1 0 40 badMOD none 0 none 6 0") << GameHarness_LastScriptError();

    Scr_PlayerVote(player, "yes");
    GameHarness_Frame(&harness);
    EXPECT_EQ(GameHarness_GameValue("vote"), "yes 0") << GameHarness_LastScriptError();
}
