// The game harness: the real server game on the real server, brought up
// around a level made in code (the box room with the map's entity text),
// with fake clients put into slots as the handshake would, their user
// commands and reliable command texts fed through the server's own paths
// (the texts through the real tokenizer), a controllable level clock, what
// the game gave the server read back (reliable commands per client, drops,
// config strings), the script notifies and callbacks the game raised, and the
// game log read from its file.
#pragma once

#include "script/scr_vm.h"
#include "server_game/g_local.h"
#include "script/scr_compiler.h"
#include "tests/support/bsp_writer.h"
#include "universal/usercmd.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

// The hit-location damage table of the harness installation: a few regions
// named, the rest keep their defaults.
#define GAME_HARNESS_HIT_LOCATION_TABLE "LOCDMGTABLE\\head\\1.5\\helmet\\1.4\\torso_upper\\1\\right_foot\\0.5"
// The test installation with the game's definition files and game scripts,
// then the file system.
void GameHarness_StartFileSystem();
// The harness's own game type: "codescripts/delete", "codescripts/struct",
// the callback set-up with its six empty callbacks and the game types "dm"
// and "war" with an empty main; its damage callback lets the hit count in full.
std::map<std::string, std::string> GameHarness_DefaultGameScripts();
// The game's built-in tables for the compiler; the harness start does this.
void GameHarness_RegisterBuiltins();
// A global function of the test's own that the game's scripts can call, in
// front of the game's table, until GameHarness_Stop.
void GameHarness_AddTestFunction(const char *name, ScrBuiltinHandler function);
// Test built-ins found before the game's (null: none); kept until changed.
void GameHarness_SetTestBuiltins(ScrGetFunctionFn getFunction, ScrGetMethodFn getMethod);
// Files of the test installation's game-script pack for the next start, by
// path ("maps/mp/gametypes/dm.gsc", "zizezed/keys.txt"), in place of the
// defaults of the same path; an empty text leaves a default out. Cleared by
// GameHarness_Stop.
void GameHarness_SetGameScripts(const std::map<std::string, std::string> &files);

struct FsTestZipEntry;
// Further files for the harness pack (weapon files, accuracy graphs) for the
// next start that writes the pack, which takes them; GameHarness_Stop drops
// any left.
void GameHarness_AddPackFiles(const std::vector<FsTestZipEntry> &files);

struct GameHarness
{
    int maxClients = 32;               // "sv_maxclients" of the level (set before the start)
    std::string gametype;              // "g_gametype" of the level (set before the start; "" keeps the default)
    // The level's own dvars, declared by the start once the dvar store is up
    // (a dvar declared before the start goes with a store an earlier test left).
    std::function<void()> declareDvars;
    int platformClock = 1000;          // the test platform clock's reading at the start
    int time;                          // the level time of the last frame
    std::vector<std::string> events;   // "<entity> <notify> [<entity param>] [<text>...]", one per notify or callback
};

// Common services, file system, hunk and the server; the level started from
// map (its entity text included) at level time 5000. False when it failed
// (the error in *error).
bool GameHarness_Start(GameHarness *harness, const BspTestMap &map, std::string *error);
// Serves a level file "maps/mp/<mapName>.d3dbsp" to the map loads of this
// harness run, besides the started level's own (mp_test).
void GameHarness_ServeMap(const char *mapName, const BspTestMap &map);
// The box room with the given entity text and two primary lights (1 is a
// spot of colour (2, 1, 0.5), exponent byte 7, radius 300).
bool GameHarness_StartRoom(GameHarness *harness, const char *entityText, std::string *error);
// Another map (its entity text set) with the box room's two lights.
bool GameHarness_StartWithRoomLights(GameHarness *harness, BspTestMap map, std::string *error);
void GameHarness_Stop(GameHarness *harness);
// The first spawned entity in use with that classname, null for none.
gentity *GameHarness_FindClass(const char *classname);

// A box model (XModelTest_DefineBoxModel) precached as a spawn function
// would: its model index, its render bounds those of the box too.
int GameHarness_BoxModelIndex(const char *name, const float *mins, const float *maxs, int contents);

// A fake client in a slot: the name and any further "\key\value" pairs of
// userinfo; a local client has a loopback address, others 127.0.0.1. Returns
// the refusal key, or "" when it was accepted.
std::string GameHarness_Connect(GameHarness *harness, int slot, const char *name, const char *moreUserinfo = "",
                                bool local = false);
// The client enters the world with its first command (begin).
void GameHarness_Begin(GameHarness *harness, int slot);
// Spawns a client's player at a point, as the scripts' spawn does.
void GameHarness_Spawn(GameHarness *harness, int slot, float x, float y, float z, float yaw);
// A reliable client command as a remote client sends it; "userinfo" and
// "disconnect" are the server's, the rest goes to the game.
void GameHarness_ClientCommand(GameHarness *harness, int slot, const char *text);
// One user command through the server's think path (command time clamp, think).
void GameHarness_Think(GameHarness *harness, int slot, const UserCmd &cmd);
// A command at the current level time with the given buttons and movement.
UserCmd GameHarness_Command(const GameHarness *harness, int buttons = 0, int forward = 0, int right = 0);
// Advances the level clock by msec and runs one game frame there.
void GameHarness_Frame(GameHarness *harness, int msec = 50);

// What the server was given.
std::vector<std::string> GameHarness_ReliableCommands(int slot);
bool GameHarness_Dropped(int slot);
std::string GameHarness_Configstring(int index);
// The game log as written so far.
std::string GameHarness_GameLog();
// An entry of the scripts' persistent array game[name] as text: strings as
// they are, numbers ("%d", "%g"), vectors "(x, y, z)", "undefined", "object"
// for any object. Test scripts record what they saw there.
std::string GameHarness_GameValue(const char *name);
// The function a script stored in game[name] (game["f"] = ::f;), 0 for none:
// tests run it with Scr_RunLevelThread.
ScrFunctionHandle GameHarness_GameFunction(const char *name);
// The last script runtime error's message ("" when none).
std::string GameHarness_LastScriptError();
// The events recorded since the last call, and cleared.
std::vector<std::string> GameHarness_TakeEvents(GameHarness *harness);
