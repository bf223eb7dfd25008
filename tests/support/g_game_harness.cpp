// The game harness: see g_game_harness.h.
#include "tests/support/g_game_harness.h"

#include "animation/xmodel.h"
#include "collision/cm_public.h"
#include "database/db_bsp.h"
#include "database/db_registry.h"
#include "database/db_zone.h"
#include "database/fs.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "server/server.h"
#include "server/sv_local.h"
#include "server_game/g_client.h"
#include "server_game/g_main.h"
#include "player/bg_weapons.h"
#include "script/scr_builtins.h"
#include "script/scr_compiler.h"
#include "server_game/g_combat.h"
#include "server_game/g_scr_builtins.h"
#include "server_game/g_scr_main.h"
#include "server_game/g_spawn.h"
#include "tests/support/engine_env.h"
#include "tests/support/fs_zip_writer.h"
#include "tests/support/vehicle_file_writer.h"
#include "tests/support/weapon_file_writer.h"
#include "tests/support/xfile_writer.h"
#include "universal/cmd.h"
#include "universal/com_main.h"
#include "universal/com_memory.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "win32/sys_clock.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <fstream>
#include <sstream>

namespace
{
// Set by GameHarness_Start before the map spawns and tested by the event hook. GameHarness_Stop
// clears it only when the harness being stopped is the one stored here.
GameHarness *s_harness;
// Overrides by path. Setting them writes nothing to disk; they reach the pack the next time
// GameHarness_WriteScriptPack runs.
std::map<std::string, std::string> s_gameScripts;
// The level files the server's map loads read, by map name.
std::map<std::string, std::string> s_mapFiles;
// Entries wait here until a start that finds no file system running; a start on a running one
// leaves them queued.
std::vector<FsTestZipEntry> s_extraPackFiles;

// Builds one space-separated line and leaves out the parts that are absent. Entity 3, name
// "touch", parameter entity 7 and param0 "a" give "3 touch 7 a"; with SCR_NOTIFY_NO_ENTITY and two
// null texts the same event is just "3 touch".
void GameHarness_RecordEvent(int entityNumber, const char *name, int paramEntity, const char *param0,
                             const char *param1)
{
    if (!s_harness)
        return;
    std::string line = std::to_string(entityNumber) + " " + name;
    if (paramEntity != SCR_NOTIFY_NO_ENTITY)
        line += " " + std::to_string(paramEntity);
    if (param0)
        line += std::string(" ") + param0;
    if (param1)
        line += std::string(" ") + param1;
    s_harness->events.push_back(line);
}
} // namespace

// The map comes back by value, so a test can edit its copy and hand it to
// GameHarness_SetGameScripts. The damage callback forwards all ten arguments to finishplayerdamage
// unchanged, which is why a hit keeps its full damage.
std::map<std::string, std::string> GameHarness_DefaultGameScripts()
{
    return {
        {"codescripts/delete.gsc", "main()\n{\n    self delete();\n}\n"},
        {"codescripts/struct.gsc", "initstructs()\n{\n    level.struct = [];\n}\n\n"
                                   "createstruct()\n{\n    s = spawnstruct();\n"
                                   "    level.struct[level.struct.size] = s;\n    return s;\n}\n"},
        {"maps/mp/gametypes/_callbacksetup.gsc",
         "CodeCallback_StartGameType()\n{\n}\n\nCodeCallback_PlayerConnect()\n{\n}\n\n"
         "CodeCallback_PlayerDisconnect()\n{\n}\n\n"
         "CodeCallback_PlayerDamage(eInflictor, eAttacker, iDamage, iDFlags, sMeansOfDeath, sWeapon, vPoint, vDir, "
         "sHitLoc, timeOffset)\n{\n    self finishplayerdamage(eInflictor, eAttacker, iDamage, iDFlags, "
         "sMeansOfDeath, sWeapon, vPoint, vDir, sHitLoc, timeOffset);\n}\n\n"
         "CodeCallback_PlayerKilled(eInflictor, eAttacker, iDamage, sMeansOfDeath, sWeapon, vDir, sHitLoc, "
         "timeOffset, deathAnimDuration)\n{\n}\n\n"
         "CodeCallback_PlayerLastStand(eInflictor, eAttacker, iDamage, sMeansOfDeath, sWeapon, vDir, sHitLoc, "
         "timeOffset, deathAnimDuration)\n{\n}\n"},
        {"maps/mp/gametypes/dm.gsc", "main()\n{\n}\n"},
        {"maps/mp/gametypes/war.gsc", "main()\n{\n}\n"},
    };
}

// Replaces the whole set of overrides; files from an earlier call are not merged in.
void GameHarness_SetGameScripts(const std::map<std::string, std::string> &files)
{
    s_gameScripts = files;
}

// The game-script pack: the defaults with the test's files over them.
static void GameHarness_WriteScriptPack()
{
    // Merging in a map keyed by path leaves one entry per path, so an override takes the place of
    // a default and the pack never holds both.
    std::map<std::string, std::string> files = GameHarness_DefaultGameScripts();
    for (const auto &file : s_gameScripts)
        files[file.first] = file.second;
    std::vector<FsTestZipEntry> entries;
    for (const auto &file : files)
    {
        // Empty texts are dropped after the merge, not before it; that is what lets an empty
        // override hide a default.
        if (!file.second.empty())
            entries.push_back({file.first, file.second});
    }
    // Level files travel in the same pack as the scripts: the key "mp_test" becomes
    // "maps/mp/mp_test.d3dbsp".
    for (const auto &map : s_mapFiles)
        entries.push_back({"maps/mp/" + map.first + ".d3dbsp", map.second});
    // The pack is written whole each time, so scripts and maps must both be in the list by now.
    FsTest_WriteZip("main/qz_game_scripts.qzd", entries);
}

// The harness's own built-ins over the game's tables.
namespace
{
// Looked up by exact name, upper and lower case distinct.
std::map<std::string, ScrBuiltinHandler> s_testFunctions;

// Unlike s_testFunctions, these two survive GameHarness_Stop; a later test keeps them until it
// sets others.
ScrGetFunctionFn s_testGetFunction;
ScrGetMethodFn s_testGetMethod;

// The first hit wins: functions added by name, then the test's lookup, then the game's table. A
// test can therefore stand in for a game function by using its name.
ScrBuiltinHandler Harness_GetFunction(const char **name, bool *developer)
{
    auto it = s_testFunctions.find(*name);
    if (it != s_testFunctions.end())
    {
        *developer = false;
        // The map stores no developer flag, so the out value has to be set here; the two lookups
        // below receive the pointer and deal with it themselves.
        return it->second;
    }
    if (s_testGetFunction)
    {
        if (ScrBuiltinHandler function = s_testGetFunction(name, developer))
            return function;
    }
    return Scr_GetFunction(name, developer);
}

// Methods have no map of single entries; a test adds them only through its lookup, which is asked
// before the game's table.
ScrBuiltinMethodHandler Harness_GetMethod(const char **name, bool *developer)
{
    if (s_testGetMethod)
    {
        if (ScrBuiltinMethodHandler method = s_testGetMethod(name, developer))
            return method;
    }
    return Scr_GetMethod(name, developer);
}
} // namespace

void GameHarness_AddTestFunction(const char *name, ScrBuiltinHandler function)
{
    s_testFunctions[name] = function;
}

// Both lookups are replaced together, so passing null for one removes the one set earlier.
void GameHarness_SetTestBuiltins(ScrGetFunctionFn getFunction, ScrGetMethodFn getMethod)
{
    s_testGetFunction = getFunction;
    s_testGetMethod = getMethod;
}

// Installs the two wrappers rather than the game's tables. The wrappers read the test's statics at
// each lookup, so a function added after this call is still found.
void GameHarness_RegisterBuiltins()
{
    Scr_SetBuiltinTables(Harness_GetFunction, Harness_GetMethod);
}

// Appends, so several calls before a start add up; paths are not checked for duplicates.
void GameHarness_AddPackFiles(const std::vector<FsTestZipEntry> &files)
{
    s_extraPackFiles.insert(s_extraPackFiles.end(), files.begin(), files.end());
}

// There are two ways through. With no file system running, both packs are written into the
// temporary installation and then opened. With one running, only the script pack is rewritten and
// the file system restarted, so the harness pack keeps its earlier content.
void GameHarness_StartFileSystem()
{
    // The game refuses to start without its hit-location damage table, its
    // bullet penetration table and its default weapon; the base folder serves definition files from its
    // packs only.
    if (!FS_Initialized())
    {
        // Must come first: the folder and both packs below are named by paths relative to the
        // temporary folder.
        EngineEnv_EnterTempFolder();
        // If "main" exists already this fails without effect, so the result is not needed.
        mkdir("main", 0755);
        const WeaponTestFile weapon = WeaponFile_Default();
        std::vector<FsTestZipEntry> entries = {
            {"info/mp_lochit_dmgtable", GAME_HARNESS_HIT_LOCATION_TABLE},
            {"info/bullet_penetration_mp", "BULLET_PEN_TABLE\\small_default\\1\\large_wood\\8"},
            {"mp/playeranimtypes.txt", WeaponFile_AnimTypesText()},
            {"weapons/mp/" + weapon.name, WeaponFile_Text(weapon.keys)}};
        // The vehicles and their models.
        for (const FsTestZipEntry &entry : VehicleTest_HarnessFiles())
            entries.push_back(entry);
        entries.insert(entries.end(), s_extraPackFiles.begin(), s_extraPackFiles.end());
        FsTest_WriteZip("main/qz_game_harness.qzd", entries);
        // Emptied once packed, so a later start does not pack the same files again.
        s_extraPackFiles.clear();
        GameHarness_WriteScriptPack();
    }
    else
    {
        // A running file system picks the new pack up on its restart.
        GameHarness_WriteScriptPack();
        FS_ShutdownFileSystem();
        FS_Startup("main");
        // Leaves before EngineEnv_StartFileSystem, which is for the first start only.
        return;
    }
    EngineEnv_StartFileSystem();
}

// Before the start this only stores the map, and the start writes it. While the file system runs,
// the pack is rewritten at once. A second call with the same name replaces the first, and
// "mp_test" is overwritten by GameHarness_Start.
void GameHarness_ServeMap(const char *mapName, const BspTestMap &map)
{
    s_mapFiles[mapName] = BspTest_MapFile(map);
    // The map's spawn restarts the file system, which opens the pack again.
    if (FS_Initialized())
        GameHarness_WriteScriptPack();
}

// The order matters: services and clock, then files, hunk and script variables, then dvars and the
// server, then the game's registration, and the map last. Only the map spawn runs under the guard,
// so *error reports failures of that step.
bool GameHarness_Start(GameHarness *harness, const BspTestMap &map, std::string *error)
{
    EngineEnv_StartCommonServices();
    Sys_UseTestClock(harness->platformClock);
    // Stored before the file system starts, because that call writes the pack the map is read
    // from.
    s_mapFiles["mp_test"] = BspTest_MapFile(map);
    GameHarness_StartFileSystem();
    Hunk_SetupSized(64 * 1024 * 1024);
    Scr_InitVariables();
    com_developer = Dvar_DeclareInt("developer", 0, 0, 2, DVAR_NOFLAG, "Enable development options");
    com_dedicated = Dvar_DeclareInt("dedicated", 0, 0, 2, DVAR_NOFLAG, "Dedicated server");
    Dvar_DeclareInt("sv_paused", 0, 0, 2, DVAR_READONLY, "Pause the server");
    Dvar_DeclareInt("cl_paused", 0, 0, 2, DVAR_READONLY, "Pause the client");
    Dvar_DeclareBool("sv_running", false, DVAR_READONLY, "Server is running");
    const int latched = DVAR_ARCHIVE | DVAR_SERVERINFO | DVAR_LATCHED;
    Dvar_DeclareInt("ui_maxclients", harness->maxClients, 1, 64, latched, "Clients at most");
    // The value is also the upper limit. With the default of 32 clients, "ui_maxclients" may still
    // go up to 64 but "sv_maxclients" no higher than 32.
    Dvar_DeclareInt("sv_maxclients", harness->maxClients, 1, harness->maxClients, latched, "Clients at most");
    SV_Init(0);
    if (!harness->gametype.empty())
    {
        // Declared with "war" and then overwritten, both ahead of SV_SpawnServer, so that the
        // level starts in the wanted game type.
        Dvar_DeclareString("g_gametype", "war", DVAR_SERVERINFO | DVAR_LATCHED, "Game Type");
        Dvar_AssignTextByName("g_gametype", harness->gametype.c_str(), DVAR_SOURCE_INTERNAL);
    }
    // An empty std::function tests false; calling it would throw.
    if (harness->declareDvars)
        harness->declareDvars();
    G_RegisterWithServer();
    // The wrappers must be in place before the spawn below loads the game's scripts.
    GameHarness_RegisterBuiltins();
    s_harness = harness;
    // Emptied before the hook goes in, so the list holds this level's events only, including those
    // raised while the map spawns.
    harness->events.clear();
    // Keeps GameHarness_LastScriptError from returning an error left by an earlier run.
    Scr_ClearLastRuntimeError();
    G_SetScriptEventHook(GameHarness_RecordEvent);

    return EngineEnv_Guarded(
        [&] {
            SV_SpawnServer("mp_test");
            // Reached only when the spawn raised no error. GameHarness_Frame counts on from this
            // value.
            harness->time = level.time;
        },
        error);
}

// Only the entity text of the box room is replaced; its geometry stays as built.
bool GameHarness_StartRoom(GameHarness *harness, const char *entityText, std::string *error)
{
    BspTestMap map = BspTest_BoxRoom();
    map.entities = entityText;
    return GameHarness_StartWithRoomLights(harness, map, error);
}

// The map is taken by value, so the caller's copy keeps its own lights while the ones here replace
// them for the start.
bool GameHarness_StartWithRoomLights(GameHarness *harness, BspTestMap map, std::string *error)
{
    // The world's two lights come first; light 1 is a spot of colour (2, 1, 0.5).
    BspTestLight sun = {};
    sun.type = 1;
    BspTestLight spot = {};
    spot.type = 2;
    spot.exponent = 7;
    spot.color[0] = 2.0f;
    spot.color[1] = 1.0f;
    spot.color[2] = 0.5f;
    spot.dir[2] = -1.0f;
    // The light hangs at height 200 and points straight down, so its radius of 300 reaches to z =
    // -100. The outer cosine 0.5 is a half angle of 60 degrees, the inner 0.9 one of about 26, and
    // the inner cosine has to be the larger.
    spot.origin[2] = 200.0f;
    spot.radius = 300.0f;
    spot.cosHalfFovOuter = 0.5f;
    spot.cosHalfFovInner = 0.9f;
    spot.rotationLimit = 1.0f;
    spot.defName = "spot";
    map.lights = {sun, spot};
    return GameHarness_Start(harness, map, error);
}

// Scans upward from the first spawned number, so the lowest match is returned and the entities in
// client slots are not considered. The comparison is case-sensitive.
gentity *GameHarness_FindClass(const char *classname)
{
    for (int i = ENTITYNUM_FIRST_SPAWNED; i < level.num_entities; ++i)
    {
        // The class name is checked for zero before its text is fetched, since strcmp must not be
        // given a null pointer.
        if (g_entities[i].inUse && g_entities[i].classname && !strcmp(Scr_StringText(g_entities[i].classname), classname))
            return &g_entities[i];
    }
    return nullptr;
}

// Takes things down in roughly the reverse order of the start. The server stops first, while the
// game interface, the scripts and the hunk it may still use exist.
void GameHarness_Stop(GameHarness *harness)
{
    // A server that is already dead, for example after a failed start, is not stopped again.
    if (SV_GetServerState() != SS_DEAD)
        SV_StopServer("EXE_SERVERQUIT");
    // Zones a test loaded for its level go with the level.
    if (DB_LoadedZoneCount() > 0)
    {
        DB_SetLinkNow(true);
        DB_UnloadAllZones();
        DB_SetLinkNow(false);
    }
    // Removed so that later events cannot reach a harness object that has gone out of scope.
    G_SetScriptEventHook(nullptr);
    SV_SetGameInterface(nullptr);
    // These statics outlive a harness object; without the clearing, files and functions of one
    // test would appear in the next.
    s_gameScripts.clear();
    s_mapFiles.clear();
    s_extraPackFiles.clear();
    s_testFunctions.clear();
    if (s_harness == harness)
        s_harness = nullptr;
    Com_UnloadBsp();
    Hunk_Shutdown();
    EngineEnv_StopCommonServices();
}

// moreUserinfo is appended as raw text after the name and rate, so it must begin with a backslash,
// as in "\team\axis".
std::string GameHarness_Connect(GameHarness *, int slot, const char *name, const char *moreUserinfo, bool local)
{
    NetAddress address = {};
    address.type = local ? NA_LOOPBACK : NA_IP;
    address.ip[0] = 127;
    address.ip[3] = 1;
    // Port and qport differ by slot, so fake clients stay distinct: slot 2 gets port 28962 and
    // qport 1002.
    address.port = static_cast<uint16_t>(28960 + slot);
    char userinfo[MAX_INFO_STRING] = "";
    Info_SetValueForKey(userinfo, "name", name);
    Info_SetValueForKey(userinfo, "rate", "25000");
    I_strncat(userinfo, sizeof(userinfo), moreUserinfo);
    const char *refusal = nullptr;
    SV_ConnectClientToSlot(slot, &address, 1000 + slot, 0x5A17, "0123456789abcdef0123456789abcdef", userinfo,
                           &refusal);
    return refusal ? refusal : "";
}

// The time is the harness's current one, so build the command after the GameHarness_Frame it
// belongs to. Movement must fit a signed byte: 127 is kept, while 200 would wrap to -56.
UserCmd GameHarness_Command(const GameHarness *harness, int buttons, int forward, int right)
{
    UserCmd cmd = {};
    cmd.serverTime = harness->time;
    cmd.buttons = buttons;
    cmd.moveForward = static_cast<int8_t>(forward);
    cmd.moveRight = static_cast<int8_t>(right);
    return cmd;
}

// The state is set by hand, in place of the loading steps a real client goes through, and the
// client then enters the world with an idle command.
void GameHarness_Begin(GameHarness *harness, int slot)
{
    const UserCmd cmd = GameHarness_Command(harness);
    svs.clients[slot].state = CS_CLIENTLOADING;
    SV_ClientEnterWorld(&svs.clients[slot], &cmd);
}

// Needs a slot that is already connected, because the entity's client pointer is followed without
// a check. Only yaw is taken; pitch and roll are zero.
void GameHarness_Spawn(GameHarness *, int slot, float x, float y, float z, float yaw)
{
    gentity *entity = &g_entities[slot];
    entity->client->sess.sessionState = SESS_STATE_PLAYING;
    // A team chosen earlier is kept; a zero team becomes TEAM_FREE.
    entity->client->sess.cs.team = entity->client->sess.cs.team ? entity->client->sess.cs.team : TEAM_FREE;
    entity->health = 100;
    entity->client->sess.maxHealth = 100;
    const float origin[3] = {x, y, z};
    const float angles[3] = {0.0f, yaw, 0.0f};
    G_SpawnClient(entity, origin, angles);
}

// The text is first copied into a buffer of MAX_STRING_CHARS, so longer texts are cut.
void GameHarness_ClientCommand(GameHarness *, int slot, const char *text)
{
    ServerClient *cl = &svs.clients[slot];
    char line[MAX_STRING_CHARS];
    I_strncpyz(line, sizeof(line), text);
    // Opens the argument list the handlers read from: the game's dispatch is given only the slot,
    // not the text.
    Cmd_SvTokenize(line);
    const char *name = Cmd_SvArg(0);
    if (!strcmp(name, "disconnect"))
        SV_DropClient(cl, "EXE_DISCONNECTED");
    else if (!strcmp(name, "userinfo"))
    {
        I_strncpyz(cl->userinfo, sizeof(cl->userinfo), Cmd_SvArg(1));
        // The server takes over the new userinfo before the game is told, so the game sees the
        // updated client.
        SV_UserinfoChanged(cl);
        if (SV_Game()->applyClientUserinfo)
            SV_Game()->applyClientUserinfo(slot);
    }
    else if (SV_Game()->dispatchClientCommand)
        SV_Game()->dispatchClientCommand(slot);
    // Closes the list opened above, on every branch and only after the handlers have finished with
    // the arguments.
    Cmd_SvEndTokenizing();
}

void GameHarness_Think(GameHarness *, int slot, const UserCmd &cmd)
{
    ServerClient *cl = &svs.clients[slot];
    // Stored even for a client that is not yet CS_ACTIVE; only the clamp and the think are skipped
    // for it.
    cl->lastUsercmd = cmd;
    if (cl->state != CS_ACTIVE)
        return;
    if (SV_Game()->clampClientCommandTime)
        SV_Game()->clampClientCommandTime(slot);
    if (SV_Game()->runClientThink)
        SV_Game()->runClientThink(slot, &cmd);
}

void GameHarness_Frame(GameHarness *harness, int msec)
{
    // The clock moves first, and then the server and the game get the same value: from 5000 a
    // default call runs the frame at 5050.
    harness->time += msec;
    svs.time = harness->time;
    G_RunGameFrame(harness->time);
    // The end of the server's step: the level's start is over.
    Scr_SetLevelStartup(false);
}

std::vector<std::string> GameHarness_ReliableCommands(int slot)
{
    std::vector<std::string> out;
    const ServerClient &cl = svs.clients[slot];
    // The ring keeps the newest MAX_RELIABLE_COMMANDS texts and sequences count from 1. With a
    // ring of 128, sequence 130 gives first = 3, while sequence 5 would give -122 and is raised to
    // 1. At sequence 0 the loop does not run and the list is empty.
    const int first = cl.reliableSequence - MAX_RELIABLE_COMMANDS + 1 > 1 ? cl.reliableSequence - MAX_RELIABLE_COMMANDS + 1 : 1;
    // The mask maps a sequence to its place in the ring, which works only for a power of two: with
    // 128 places, 130 lands at index 2.
    for (int i = first; i <= cl.reliableSequence; ++i)
        out.push_back(cl.reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)].text);
    return out;
}

// CS_FREE counts too, so a slot that never had a client also reads as dropped.
bool GameHarness_Dropped(int slot)
{
    return svs.clients[slot].state == CS_ZOMBIE || svs.clients[slot].state == CS_FREE;
}

std::string GameHarness_Configstring(int index)
{
    char text[MAX_STRING_CHARS];
    SV_GetConfigstring(index, text, sizeof(text));
    return text;
}

std::string GameHarness_GameLog()
{
    // Text still buffered in the game's open file would be missing from the separate stream below.
    if (level.logFile)
        FS_Flush(level.logFile);
    // Reads the whole log each time, not just what is new. A log that does not exist gives an
    // empty text.
    std::ifstream in(EngineEnv_EnterTempFolder() + "/main/games_mp.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> GameHarness_TakeEvents(GameHarness *harness)
{
    std::vector<std::string> out;
    // The swap hands over the list and leaves the harness with an empty one, without copying the
    // strings.
    out.swap(harness->events);
    return out;
}

// Follows the same path as GameHarness_GameValue. A missing array, a missing key and a value of
// another type all give 0.
ScrFunctionHandle GameHarness_GameFunction(const char *name)
{
    const ScrVarId game = Scr_GameVariable();
    if (!game || Scr_ChildType(game) != SCR_OBJECT)
        return 0;
    ScrValue key = {};
    key.type = SCR_STRING;
    // Array keys are script values, so the name has to become a string id before the lookup.
    key.u.u = Scr_InternText(name);
    const ScrVarId slot = Scr_FindArrayEntry(static_cast<ScrVarId>(Scr_ChildValueNoRef(game).u.u), &key);
    if (!slot)
        return 0;
    const ScrValue v = Scr_ChildValueNoRef(slot);
    return v.type == SCR_FUNCTION ? v.u.u : 0;
}

// Types without a case of their own, functions among them, read as "undefined", just like a
// missing entry.
std::string GameHarness_GameValue(const char *name)
{
    const ScrVarId game = Scr_GameVariable();
    if (!game || Scr_ChildType(game) != SCR_OBJECT)
        return "undefined";
    ScrValue key = {};
    key.type = SCR_STRING;
    key.u.u = Scr_InternText(name);
    const ScrVarId slot = Scr_FindArrayEntry(static_cast<ScrVarId>(Scr_ChildValueNoRef(game).u.u), &key);
    if (!slot)
        return "undefined";
    const ScrValue v = Scr_ChildValueNoRef(slot);
    char text[128];
    switch (v.type)
    {
    case SCR_STRING:
    case SCR_LOCALIZED_STRING:
        return Scr_StringText(static_cast<ScrStringId>(v.u.u));
    case SCR_INT:
        return std::to_string(v.u.i);
    case SCR_FLOAT:
        // "%g" keeps six significant digits: 0.5 prints as "0.5" and 1234567 as "1.23457e+06".
        // Expected texts in tests must allow for that.
        snprintf(text, sizeof(text), "%g", v.u.f);
        return text;
    case SCR_VECTOR:
    {
        const float *f = Scr_VectorFloats(v.u.u);
        snprintf(text, sizeof(text), "(%g, %g, %g)", f[0], f[1], f[2]);
        return text;
    }
    case SCR_OBJECT:
        return "object";
    default:
        return "undefined";
    }
}

std::string GameHarness_LastScriptError()
{
    const char *text = Scr_LastRuntimeError();
    return text ? text : "";
}

// Defines the model, then takes an index for it as if the level were still starting, so it also
// works from a running level.
int GameHarness_BoxModelIndex(const char *name, const float *mins, const float *maxs, int contents)
{
    XModelTest_DefineBoxModel(name, mins, maxs, contents);
    const int initializing = level.initializing;
    level.initializing = 1;
    const int index = G_ModelIndex(name);
    // The saved value is put back rather than zero, so a call made during a real start leaves the
    // level's state as it was.
    level.initializing = initializing;
    // The bounds are written into the cached model itself. If there is none, that step is skipped
    // and the index is still returned.
    if (auto *model = static_cast<XModel *>(G_CachedModel(index)))
    {
        for (int i = 0; i < 3; ++i)
        {
            model->mins[i] = mins[i];
            model->maxs[i] = maxs[i];
        }
    }
    return index;
}
