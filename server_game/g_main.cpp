// The spine of the server game: a level's start (InitGame), its fixed step
// (G_RunGameFrame) and its end (ShutdownGame), the level exit, the per-entity
// run and think dispatch, the "trigger" notify queue and the game log.
#include "server_game/g_scr_player.h"
#include "server_game/g_vehicle.h"
#include "server_game/g_main.h"
#include "server_game/g_scr_builtins.h"
#include "server_game/g_scr_gametypes.h"

#include "animation/dobj.h"
#include "database/fs.h"
#include "player/bg_weapons.h"
#include "script/scr_vm.h"
#include "script/scr_entity.h"
#include "server/server.h"
#include "server/sv_game.h"
#include "server_game/g_client.h"
#include "server_game/g_corpse.h"
#include "server_game/g_cmds.h"
#include "server_game/g_combat.h"
#include "server_game/g_entinfo.h"
#include "server_game/g_entity_anim.h"
#include "server_game/g_hudelem.h"
#include "server_game/g_items.h"
#include "server_game/g_local.h"
#include "server_game/g_misc.h"
#include "server_game/g_missile.h"
#include "server_game/g_mover.h"
#include "server_game/g_player_anim.h"
#include "server_game/g_scr_conststrings.h"
#include "server_game/g_scr_main.h"
#include "server_game/g_spawn.h"
#include "server_game/g_taglink.h"
#include "server_game/g_turret.h"
#include "server_game/g_trigger.h"
#include "server_game/g_weapon.h"
#include "universal/cmd.h"
#include "universal/com_error.h"
#include "universal/com_memory.h"
#include "universal/com_print.h"
#include "universal/com_string.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// "trigger" notifies queued during a frame, delivered at the next.
struct PendingTriggerNotify
{
    int entity;
    int other;
    int entityReuse;
    int otherReuse;
};

struct TriggerNotifyQueue
{
    PendingTriggerNotify collecting[MAX_PENDING_TRIGGERS];
    int collectingCount;
    PendingTriggerNotify working[MAX_PENDING_TRIGGERS];
    int workingCount;
};

TriggerNotifyQueue s_triggers;
bool s_logSync;
int s_randomSeed;

const char GAME_LOG_RULE[] = "------------------------------------------------------------\n";
} // namespace

// ---------------------------------------------------------------------------
// The game log

void G_WriteGameLogText(const char *text)
{
    if (!level.logFile)
        return;
    // "%3i:%i%i %s": minutes, then the tens and units of the seconds. The text
    // is cut so that the line always keeps its own end.
    const int minutes = level.time / 60000;
    const int seconds = (level.time / 1000) % 60;
    char line[GAME_LOG_LINE];
    int length = snprintf(line, sizeof(line), "%3i:%i%i %s", minutes, seconds / 10, seconds % 10, text);
    if (length < 0)
        return;
    if (length >= static_cast<int>(sizeof(line)))
    {
        length = static_cast<int>(sizeof(line)) - 1;
        if (text[0] && text[strlen(text) - 1] == '\n')
            line[length - 1] = '\n';
    }
    FS_WriteToHandle(line, length, level.logFile);
    if (s_logSync)
        FS_Flush(level.logFile);
}

void G_WriteGameLog(const char *fmt, ...)
{
    if (!level.logFile)
        return;
    char text[GAME_LOG_LINE];
    va_list args;
    va_start(args, fmt);
    const int length = vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    // A cut text keeps its line end, so the next record never joins it.
    if (length >= static_cast<int>(sizeof(text)) && fmt[0] && fmt[strlen(fmt) - 1] == '\n')
        text[sizeof(text) - 2] = '\n';
    G_WriteGameLogText(text);
}

static void G_OpenGameLog()
{
    const char *name = g_log ? g_log->current.string : "";
    if (!name[0])
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "Not logging to disk.\n");
        return;
    }
    level.logFile = FS_FOpenFileAppend(name);
    s_logSync = g_logSync && g_logSync->current.enabled;
    if (level.logFile <= 0)
    {
        level.logFile = 0;
        Com_PrintWarningChannel(CON_CHANNEL_SERVER, "WARNING: Couldn't open logfile: %s\n", name);
        return;
    }
    char info[MAX_INFO_STRING];
    SV_GetServerInfoForGame(info);
    G_WriteGameLog("%s", GAME_LOG_RULE);
    G_WriteGameLog("InitGame: %s\n", info);
}

// ---------------------------------------------------------------------------
// "trigger" notifies

// The "trigger" notify of an entity, the other entity its one parameter.
static void Scr_NotifyEntityTrigger(int entityNumber, int otherNumber)
{
    Scr_PushEntity(&g_entities[otherNumber]);
    Scr_NotifyEntityByNumber(entityNumber, 0, G_ConstScriptString(G_CONST_TRIGGER), 1);
}

// A notify of a constant name on a player, without parameters.
static void Scr_NotifyPlayer(int entityNumber, int name)
{
    Scr_NotifyEntityByNumber(entityNumber, 0, G_ConstScriptString(static_cast<GameConstString>(name)), 0);
}

void G_QueueTriggerNotify(gentity *entity, gentity *other)
{
    if (!Scr_LevelScriptsActive())
        return;
    if (s_triggers.collectingCount == MAX_PENDING_TRIGGERS)
    {
        // A full queue delivers at once: the callers re-check what they hold.
        Scr_NotifyEntityTrigger(G_EntityNumber(entity), G_EntityNumber(other));
        return;
    }
    s_triggers.collecting[s_triggers.collectingCount++] = {G_EntityNumber(entity), G_EntityNumber(other),
                                                           entity->reuseCount, other->reuseCount};
}

int G_PendingTriggerNotifyCount()
{
    return s_triggers.collectingCount;
}

// One "trigger" per entity per pass; a pair whose entity already had one this
// pass waits for the next, and pairs whose slots were freed and reused go.
static void G_DeliverTriggerNotifies()
{
    memcpy(s_triggers.working, s_triggers.collecting, sizeof(PendingTriggerNotify) * s_triggers.collectingCount);
    s_triggers.workingCount = s_triggers.collectingCount;
    s_triggers.collectingCount = 0;
    static int notifiedInPass[MAX_GENTITIES];
    static int pass;
    while (s_triggers.workingCount)
    {
        ++pass;
        bool kept = false;
        for (int i = 0; i < s_triggers.workingCount;)
        {
            const PendingTriggerNotify p = s_triggers.working[i];
            if (g_entities[p.entity].reuseCount != p.entityReuse || g_entities[p.other].reuseCount != p.otherReuse)
            {
                s_triggers.working[i] = s_triggers.working[--s_triggers.workingCount];
                continue;
            }
            if (notifiedInPass[p.entity] == pass)
            {
                kept = true;
                ++i;
                continue;
            }
            notifiedInPass[p.entity] = pass;
            s_triggers.working[i] = s_triggers.working[--s_triggers.workingCount];
            Scr_NotifyEntityTrigger(p.entity, p.other);
        }
        Scr_RunCurrentTime();
        if (!kept)
            break;
    }
}

// ---------------------------------------------------------------------------
// Entity runs

void G_RunEntityThink(gentity *entity)
{
    if (entity->nextThink <= 0 || entity->nextThink > level.time)
        return;
    entity->nextThink = 0;
    const EntityThinkFunc think = entityHandlers[entity->handler].think;
    if (!think)
        Com_Error(ERR_DROP, "NULL ent->think");
    think(entity);
}

void G_RunEntityFrame(gentity *entity)
{
    if (entity->processedFrame == level.framenum)
        return;
    entity->processedFrame = level.framenum;
    if (gentity *parent = G_TagLinkParent(entity))
        G_RunEntityFrame(parent);

    if ((entity->state.lerp.eFlags & EF_TIMED_FREE) && level.time > entity->state.time2)
    {
        G_ReleaseEntity(entity);
        return;
    }
    if (level.time - entity->eventTime > EVENT_VALID_MSEC)
    {
        if (entity->freeAfterEvent)
        {
            G_ReleaseEntity(entity);
            return;
        }
        if (entity->unlinkAfterEvent)
        {
            entity->unlinkAfterEvent = 0;
            G_UnlinkEntity(entity);
        }
    }
    if (entity->freeAfterEvent)
        return;

    switch (entity->state.eType)
    {
    case ET_MISSILE:
        G_MissileFrame(entity);
        return;
    case ET_ITEM:
        if (entity->tagLink)
        {
            G_FollowTag(entity);
            G_RunEntityThink(entity);
        }
        else
        {
            G_ItemFrame(entity);
        }
        return;
    case ET_PLAYER_CORPSE:
        G_CorpsePhysicsFrame(entity);
        G_CorpseAnimFrame(entity);
        G_RunEntityThink(entity);
        return;
    default:
        break;
    }
    if (entity->physicsItem)
    {
        G_ItemFrame(entity);
        return;
    }
    if (entity->state.eType == ET_SCRIPTMOVER || entity->state.eType == ET_PRIMARY_LIGHT ||
        entity->state.eType == ET_PLANE)
    {
        G_MoverFrame(entity);
        return;
    }
    if (entity->client)
    {
        G_RunClientFrame(entity);
        return;
    }
    if (entity->state.eType == ET_GENERAL && entity->tagLink)
        G_FollowTag(entity);
    G_RunEntityThink(entity);
}

// ---------------------------------------------------------------------------
// Per-frame client work

// Script notifies for what changed in a player's state since the last frame.
static void G_NotifyPlayerStateChanges(gentity *entity)
{
    GameClient *client = entity->client;
    const PlayerState &ps = client->ps;
    const int number = G_EntityNumber(entity);
    if (ps.weapon != client->lastWeapon)
    {
        Scr_NotifyPlayerWeaponChange(number, ps.weapon);
        client->lastWeapon = ps.weapon;
    }
    const bool firing = ps.weaponstate == WEAPON_STATE_FIRING && ps.pm_type < PM_DEAD;
    if (firing != client->previouslyFiring)
    {
        Scr_NotifyPlayer(number, firing ? G_CONST_BEGIN_FIRING : G_CONST_END_FIRING);
        client->previouslyFiring = firing;
    }
    const bool nightVision = (ps.weapFlags & WEAPON_FLAG_NIGHT_VISION) != 0;
    if (nightVision != client->previouslyUsingNightVision)
    {
        Scr_NotifyPlayer(number, nightVision ? G_CONST_NIGHT_VISION_ON : G_CONST_NIGHT_VISION_OFF);
        client->previouslyUsingNightVision = nightVision;
    }
    const bool sprinting = ps.sprintState.lastSprintStart && ps.sprintState.lastSprintStart > ps.sprintState.lastSprintEnd;
    if (sprinting != client->previouslySprinting)
    {
        Scr_NotifyPlayer(number, sprinting ? G_CONST_SPRINT_BEGIN : G_CONST_SPRINT_END);
        client->previouslySprinting = sprinting;
    }
}

// Notetrack notifies of an entity's animations; the scripts they wake may free it.
static void G_RunEntityAnimNotifies(gentity *entity)
{
    for (int pass = 0; pass < MAX_ANIM_NOTIFY_PASSES; ++pass)
    {
        if (!entity->inUse || (entity->flags & FL_NO_ANIM_NOTIFY) || !G_EntityHasModelInstance(entity))
            return;
        if (!G_AdvanceEntityAnimWithNotifies(entity, level.frametime * 0.001f))
            return;
        Scr_RunCurrentTime();
    }
    Com_PrintDevChannel(CON_CHANNEL_SERVER, "G_RunEntityAnimNotifies: entity %i notified %i times in one frame\n",
                        G_EntityNumber(entity), MAX_ANIM_NOTIFY_PASSES);
}

static void G_CopyObjectivesToClients()
{
    for (int i = 0; i < level.maxclients; ++i)
    {
        gentity &e = g_entities[i];
        if (!e.inUse || !e.client)
            continue;
        for (int o = 0; o < MAX_OBJECTIVES; ++o)
        {
            const ObjectiveState &objective = level.objectives[o];
            ObjectiveState &out = e.client->ps.objectives[o];
            if (objective.state == 0 || (objective.teamNum && objective.teamNum != e.client->sess.cs.team))
                out.state = 0;
            else
                out = objective;
        }
    }
}

static void G_SendPendingScoreboards()
{
    if (!level.scoreboardDirty)
        return;
    for (int i = 0; i < level.maxclients; ++i)
    {
        GameClient &client = g_clients[i];
        if (client.sess.connected == CON_CONNECTED && client.ps.pm_type == PM_INTERMISSION)
            G_SendScoreboardMessage(&g_entities[i]);
    }
    level.scoreboardDirty = 0;
}

static void G_ListEntities()
{
    if (!g_listEntity || !g_listEntity->current.enabled)
        return;
    for (int i = 0; i < MAX_GENTITIES; ++i)
    {
        const gentity &e = g_entities[i];
        Com_PrintChannel(CON_CHANNEL_SERVER, "%4i: %s\n", i, e.classname ? Scr_StringText(e.classname) : "(null)");
    }
    Dvar_AssignBool(const_cast<Dvar *>(g_listEntity), false);
}

// ---------------------------------------------------------------------------
// The level

static void G_ResetObjectives()
{
    for (ObjectiveState &objective : level.objectives)
        objective = {0, {0, 0, 0}, ENTITYNUM_NONE, 0, 0};
}

// Sets "winner" back to "0" in the info string of config string 19.
static void G_ResetWinnerInfo()
{
    char info[GAME_LOG_LINE];
    const ScrStringId id = SV_ConfigstringId(CS_GAME_INFO);
    I_strncpyz(info, sizeof(info), id ? Scr_StringText(id) : "");
    Info_SetValueForKey(info, "winner", "0");
    SV_SetConfigstring(CS_GAME_INFO, info);
}

void InitGame(int levelTime, int randomSeed, int restart, int persist)
{
    Com_PrintChannel(CON_CHANNEL_SERVER, "------- Game Initialization -------\n");
    Com_PrintChannel(CON_CHANNEL_SERVER, "gamename: %s\n", "Velmora 4");
    Com_PrintChannel(CON_CHANNEL_SERVER, "gamedate: %s\n", "Jun 18 2008");
    // What the level's game data takes from the high hunk from here on goes
    // back when the level ends for good; a fast restart keeps that data.
    if (!restart)
        Hunk_MarkLevelHighMemory();
    G_ClearEntityHandles();

    memset(&level, 0, sizeof(level));
    level.initializing = 1;
    level.time = levelTime;
    level.startTime = levelTime;
    level.currentEntityThink = -1;
    level.scriptPrintChannel = CON_CHANNEL_SCRIPT;
    memset(&s_triggers, 0, sizeof(s_triggers));

    srand(static_cast<unsigned>(randomSeed));
    s_randomSeed = randomSeed;
    G_InitScriptConstStrings();
    // A restart keeps the weapon registry and with it the weapons' hints.
    if (!restart)
        G_ResetItems();
    G_SetupWeaponDef();
    if (!(restart && persist))
        G_RegisterGameDvars();
    if (!g_cheats->current.enabled && !restart)
        Dvar_ResetCheatDvars();
    G_ReadIPFilterList();
    G_ClearVote();
    G_SetupServerAnimContext();
    G_SetupPlayerMoveSide();
    G_OpenGameLog();
    G_LoadMantleAnims();
    if (!restart)
        G_LoadGameScriptsAndAnims();
    G_ResetWinnerInfo();

    // The arrays, their client bindings and the count handed out.
    memset(g_clients, 0, sizeof(g_clients));
    level.clients = g_clients;
    level.maxclients = g_maxclients->current.integer;
    G_InitEntities();
    for (int i = 0; i < level.maxclients; ++i)
        g_entities[i].client = &g_clients[i];
    // A fast restart keeps the server's config strings, and with them the
    // model indices already handed out: their loaded models stay with them.
    if (!restart)
        G_ClearModelCache();

    G_LoadHitLocationDamageTable();
    BG_LoadPenetrationTable();
    G_ResetVehiclesAndTurrets(restart != 0);
    G_ResetTurrets();

    G_InitClientHandlers();
    G_InitPlayerCloneHandlers();
    G_InitMoverHandlers();
    G_InitTurretHandlers();
    G_InitTriggerHandlers();
    G_InitMissileHandlers();
    G_InitItemHandlers();
    G_ResetEntityParsePoint();
    SpawnEntities();
    G_AttachAllVehicleCollmaps();
    G_SetFogConfigString("");
    G_ResetObjectives();
    G_ClearMissileAttractors();

    Scr_FreeDetachedEntities();
    Com_PrintChannel(CON_CHANNEL_SERVER, "-----------------------------------\n");
    G_StartLevelScripts();
    G_ResetCorpses();

    G_ClearCurrentAnimContext();
    level.initializing = 0;
    // Both lists are published afresh, even when this level registered no
    // item: what an earlier level wrote must not stay.
    G_UpdateWeaponListConfigString();
    G_UpdateItemRegisteredConfigString();
}

void G_RunGameFrame(int levelTime)
{
    level.framenum++;
    level.previousTime = level.time;
    level.time = levelTime;
    level.frametime = levelTime - level.previousTime;
    G_SetServerAnimTime(level.time, level.frametime);

    for (int i = 0; i < level.maxclients; ++i)
    {
        gentity &e = g_entities[i];
        if (e.inUse && e.client && !e.client->noclip)
            G_TouchTriggers(&e);
    }
    for (int i = 0; i < level.num_entities; ++i)
    {
        if (g_entities[i].inUse)
            G_UpdateEntityAnimWeights(&g_entities[i], level.frametime * 0.001f);
    }
    G_DeliverTriggerNotifies();
    for (int i = 0; i < level.maxclients; ++i)
    {
        if (g_entities[i].inUse && g_entities[i].client)
            G_NotifyPlayerStateChanges(&g_entities[i]);
    }
    for (int i = 0; i < level.num_entities; ++i)
        G_RunEntityAnimNotifies(&g_entities[i]);
    Scr_RunCurrentTime();
    Scr_FreeDetachedEntities();
    Scr_AdvanceTime();
    SV_StartSkeletonGeneration();

    for (int i = 0; i < level.num_entities; ++i)
    {
        if (!g_entities[i].inUse)
            continue;
        level.currentEntityThink = i;
        G_RunEntityFrame(&g_entities[i]);
    }
    level.currentEntityThink = -1;

    G_CopyObjectivesToClients();
    for (int i = 0; i < level.maxclients; ++i)
    {
        if (g_entities[i].inUse && g_entities[i].client)
            G_UpdateHudElemsToClient(g_entities[i].client, i, HUDELEM_LIST_ARCHIVAL | HUDELEM_LIST_CURRENT);
    }
    for (int i = 0; i < level.maxclients; ++i)
    {
        if (g_entities[i].inUse && g_entities[i].client)
            G_ClientEndFrame(&g_entities[i]);
    }
    G_UpdateClientStats();
    if (g_oldVoting && g_oldVoting->current.enabled)
        G_UpdateVote();
    G_SendPendingScoreboards();
    G_ListEntities();
    G_UpdateItemConfigStrings();
    G_DumpEntityAnims();
    G_ClearCurrentAnimContext();
    G_DrawEntityInfo();
}

// Frees every entity of the level and the level's handles.
static void G_FreeLevelEntities()
{
    for (int i = 0; i < level.num_entities; ++i)
    {
        if (g_entities[i].inUse)
            G_ReleaseEntity(&g_entities[i]);
    }
    if (g_entities[ENTITYNUM_WORLD].inUse)
        G_ReleaseEntity(&g_entities[ENTITYNUM_WORLD]);
    for (EntHandle &handle : level.droppedWeapons)
        G_SetEntityHandle(&handle, nullptr);
    level.num_entities = 0;
    level.firstFreeEnt = nullptr;
    level.lastFreeEnt = nullptr;
}

// Gives back the high hunk memory the level's game data took since InitGame.
// What outlives the level and points there is forgotten first: the weapons'
// caches and copies, and the model cache, which a loose-file level fills with
// models registered there.
static void G_ReleaseLevelHighMemory()
{
    BG_ReleaseLevelHunkData();
    G_ClearModelCache();
    Hunk_ReleaseLevelHighMemory();
}

void ShutdownGame(int freeScripts)
{
    Com_PrintChannel(CON_CHANNEL_SERVER, "==== ShutdownGame (%d) ====\n", freeScripts);
    if (level.logFile)
    {
        G_WriteGameLog("ShutdownGame:\n");
        G_WriteGameLog("%s", GAME_LOG_RULE);
        FS_CloseFileHandle(level.logFile);
        level.logFile = 0;
    }
    G_ClearCurrentAnimContext();
    G_FreeLevelEntities();
    HudElem_FreeAll();
    GScr_ReleaseTagCache();
    // A level that ends for good hands the next map empty persistent data
    // for every connected client: not over a restart, and not when its
    // scripts asked for the level change or to keep the data.
    if (freeScripts && Scr_LevelScriptsActive() && level.exitState == 0 && !level.keepPersistentData)
        SV_ResetScriptPersIds();
    G_ShutdownLevelScripts(freeScripts != 0);
    // Every game start, a restart's too, reads the table again.
    G_ReleaseHitLocationStrings();
    // A restart keeps the weapon numbers its clients were given.
    if (freeScripts)
    {
        G_ShutdownWeaponDef();
        G_ReleaseLevelHighMemory();
    }
}

void ExitLevel()
{
    Cbuf_AddText(0, "map_rotate\n");
    level.teamScores[0] = level.teamScores[1] = 0;
    const int maxclients = g_maxclients ? g_maxclients->current.integer : MAX_GAME_CLIENTS;
    for (int i = 0; i < maxclients && i < MAX_GAME_CLIENTS; ++i)
    {
        if (g_clients[i].sess.connected == CON_CONNECTED)
            g_clients[i].sess.score = 0;
    }
    for (GameClient &client : g_clients)
    {
        if (client.sess.connected == CON_CONNECTED)
            client.sess.connected = CON_CONNECTING;
    }
    G_WriteGameLog("ExitLevel: executed\n");
}

static float G_SnapshotCullDistSq()
{
    return level.fogOpaqueDistanceSq;
}

int G_RandomSeed()
{
    return s_randomSeed;
}

// The server hands the command it took before the think; the anti-lag time
// follows its server time.
static void G_ClampClientCommandTimeEntry(int clientNum)
{
    UserCmd cmd;
    SV_GetClientUsercmd(clientNum, &cmd);
    G_ClampClientCommandTime(clientNum, cmd.serverTime);
}

static int G_ClientScoreEntry(int clientNum)
{
    return g_clients[clientNum].sess.score;
}

// Queues a talker's voice piece for every client the game says hears it.
static void G_SelectVoiceListenersEntry(int talkerClientNum, const uint8_t *data, int size)
{
    bool listens[MAX_GAME_CLIENTS] = {};
    G_SelectVoiceListeners(&g_entities[talkerClientNum], listens);
    for (int i = 0; i < MAX_GAME_CLIENTS; ++i)
    {
        if (listens[i])
            SV_QueueVoicePacket(i, data, size, talkerClientNum);
    }
}

// The skeleton a hit-box or model-collision trace of the entity reads.
static void G_CalcEntitySkeletonEntry(int entityNum, const PartMask *parts)
{
    if (DObj *obj = Com_LookupServerDObj(entityNum))
        G_ComputeEntitySkeleton(&g_entities[entityNum], obj, parts);
}

// The server says whether the level restarts in place; only a level that
// ends for good frees its scripts, which a restart keeps and runs again.
static void G_ShutdownGameEntry(int restart)
{
    ShutdownGame(!restart);
}

// The entry points the server calls.
static const SvGameInterface s_gameInterface = {
    InitGame,
    G_ShutdownGameEntry,
    G_RunGameFrame,
    G_ConnectClient,
    G_BeginClient,
    G_DisconnectClient,
    G_ApplyClientUserinfo,
    G_ClampClientCommandTimeEntry,
    G_RunClientThink,
    G_DispatchClientCommand,
    G_SnapshotCullDistSq,
    G_ClientScoreEntry,
    G_SelectVoiceListenersEntry,
    GScr_LoadGameTypeList,
    G_IsGameTypeLoaded,
    G_CalcEntitySkeletonEntry,
};

void G_RegisterWithServer()
{
    SV_SetGameInterface(&s_gameInterface);
    GScr_RegisterBuiltinTables();
}
