// Bringing a map up and taking it down: the "map" and "devmap" commands, the
// spawn sequence, the fast in-place restart, the rotation through
// "sv_mapRotation", the change of "sv_maxclients" between maps, and the
// shutdown with its final message to the clients.
#include "server/sv_local.h"

#include "collision/cm_public.h"
#include "collision/cm_world.h"
#include "database/db_bsp.h"
#include "database/db_registry.h"
#include "database/db_zone.h"
#include "database/fs.h"
#include "database/localize.h"
#include "universal/cmd.h"
#include "universal/com_error.h"
#include "universal/com_main.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "win32/sys_clock.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

constexpr int MAP_NAME_CHARS = 64;                 // 63 characters and the terminator
constexpr int WARMUP_FRAMES = 3;
constexpr int WARMUP_FRAME_MSEC = 100;
constexpr int SERVER_ID_MAP_STEP = 0x10;           // the high 4 bits of the id's low byte count spawns
constexpr int BASELINE_CLIENT_NONE = 64;           // a baseline's client number above 63 becomes "no client"

static int s_lastFastRestartFrame = -1;
static char s_runningGameType[MAP_NAME_CHARS];
static int s_keepPersistent;                       // the level asked to keep persistent data
static CommandRecord s_mapCommands[5];

// ---------------------------------------------------------------------------
// Map names

const char *FS_ShortMapName(const char *path)
{
    static char buffer[MAX_OSPATH];
    if (I_CompareNoCaseN(path, "maps/mp/", 8) == 0)
        path += 8;
    I_strncpyz(buffer, sizeof(buffer), path);
    const int length = static_cast<int>(strlen(buffer));
    // Only a name long enough to hold ".d3dbsp" loses it.
    if (length >= 7 && I_CompareNoCase(buffer + length - 3, "bsp") == 0)
        buffer[length - 7] = 0;
    for (char *c = buffer; *c; c++)
        if (*c == '%')
            *c = '_';
    return buffer;
}

bool SV_IsValidMapName(const char *name)
{
    const size_t length = strlen(name);
    if (length < 1 || length >= MAP_NAME_CHARS || strstr(name, ".."))
        return false;
    for (const char *c = name; *c; c++)
        if (!isalnum(static_cast<unsigned char>(*c)) && *c != '_' && *c != '-' && *c != '.' && *c != '/')
            return false;
    return true;
}

bool SV_MapFileExists(const char *name)
{
    return FS_Initialized() && FS_FOpenFileRead(va("maps/mp/%s.d3dbsp", name), nullptr) > 0;
}

// A map file that exists may still not open (a loose file where only packs
// are read): the map command asks for one that opens.
static bool SV_MapFileOpens(const char *name)
{
    if (!FS_Initialized())
        return false;
    int handle = 0;
    const int length = FS_FOpenFileRead(va("maps/mp/%s.d3dbsp", name), &handle);
    if (handle)
        FS_CloseFileHandle(handle);
    return length >= 0 && handle;
}

// ---------------------------------------------------------------------------
// The map's zones (with fast files): the loading-screen zone "<map>_load" of a
// listen server and the map's own zone, both taken away by the next map.

constexpr int SV_MAP_ZONE_FLAGS = 0x10;

static bool SV_UseFastFile()
{
    return Dvar_ReadBoolByName("useFastFile");
}

// The collision map lives in the zone: it lets go before the zone goes.
static void SV_UnloadMapZones()
{
    CM_UnloadMap();
    Com_UnloadWorld();
    const ZoneLoadRequest unload = {nullptr, 0, SV_MAP_ZONE_FLAGS};
    DB_LoadZones(&unload, 1, 1);
}

static void SV_LoadLoadingScreenZone(const char *name)
{
    DB_MountUserMapFolder(name);
    const char *zone = va("%s_load", name);
    if (DB_ZoneFileExists(zone, ZONE_LOCATION_LANGUAGE) || DB_ZoneFileExists(zone, ZONE_LOCATION_USERMAP))
        DB_LoadZoneNow(zone, SV_MAP_ZONE_FLAGS);
}

// Loaded on this thread: a missing or damaged zone is a drop error of the
// map change, and the server stays up for the next one.
static void SV_LoadMapZone(const char *name)
{
    if (Dvar_ReadStringByName("fs_game")[0] && DB_ZoneFileExists(name, ZONE_LOCATION_USERMAP))
        FS_AddGameFolderOnce(va("usermaps/%s", name));
    DB_LoadZoneNow(name, SV_MAP_ZONE_FLAGS);
}

// ---------------------------------------------------------------------------
// Settings bound at a map start

static void SV_BoundMaxClients(int minimum)
{
    const Dvar *uiMax = Dvar_DeclareInt("ui_maxclients", 32, 1, 64, DVAR_ARCHIVE | DVAR_SERVERINFO | DVAR_LATCHED,
                                        "The maximum number of clients that can connect to a server");
    sv_maxclients = Dvar_DeclareInt("sv_maxclients", 32, 1, uiMax->current.integer,
                                    DVAR_ARCHIVE | DVAR_SERVERINFO | DVAR_LATCHED,
                                    "The maximum number of clients that can connect to a server");
    if (sv_maxclients->current.integer < minimum)
        Dvar_AssignInt(sv_maxclients, minimum);
    sv_maxclients->modified = 0;
}

static void SV_Startup()
{
    SV_BoundMaxClients(1);
    svs.numSnapshotClients = SV_MaxClients() * SV_MaxClients() * PACKET_BACKUP;
    // The snapshot rings and the archive are written through once here, so
    // the server holds all the memory it will use from its first map on.
    memset(svs.snapshotEntities, 0, sizeof(svs.snapshotEntities));
    memset(svs.snapshotStates, 0, sizeof(svs.snapshotStates));
    memset(svs.snapshotClients, 0, sizeof(svs.snapshotClients));
    memset(svs.snapshotClientStates, 0, sizeof(svs.snapshotClientStates));
    SV_ClearArchive();
    svs.initialized = 1;
    Dvar_AssignBoolByName("sv_running", true);
}

// Connected slots keep their numbers; every other slot, a zombie's too, is
// cleared for the new size.
static void SV_ChangeMaxClients()
{
    int count = 0;
    for (int i = 0; i < SV_MAX_CLIENTS; i++)
        if (svs.clients[i].state >= CS_CONNECTED)
            count = i + 1;
    const int old = SV_MaxClients();
    SV_BoundMaxClients(count);
    if (SV_MaxClients() == old)
        return;
    for (int i = 0; i < SV_MAX_CLIENTS; i++)
        if (svs.clients[i].state < CS_CONNECTED)
            memset(&svs.clients[i], 0, sizeof(svs.clients[i]));
    svs.numSnapshotClients = SV_MaxClients() * SV_MaxClients() * PACKET_BACKUP;
}

// A server runs from its first map to its shutdown, also while a map change
// has already shut the game down.
static bool SV_ServerRuns()
{
    return svs.initialized && Dvar_ReadBoolByName("sv_running");
}

static void SV_CheckGameType()
{
    const Dvar *gametype =
        Dvar_DeclareString("g_gametype", "war", DVAR_SERVERINFO | DVAR_LATCHED, "Game Type");
    char name[MAP_NAME_CHARS];
    if (SV_ServerRuns() && s_keepPersistent && s_runningGameType[0])
        I_strncpyz(name, sizeof(name), s_runningGameType);
    else
        I_strncpyz(name, sizeof(name), Dvar_ReadStringByName(gametype->name));
    for (char *c = name; *c; c++)
        *c = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
    if (!name[0] || (SV_Game()->isValidGameType && !SV_Game()->isValidGameType(name)))
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "g_gametype %s is not a valid gametype, defaulting to dm\n", name);
        I_strncpyz(name, sizeof(name), "dm");
    }
    Dvar_AssignStringByName("g_gametype", name);
}

// ---------------------------------------------------------------------------
// Spawn

// Clears the per-map state; the game's registered arrays stay.
static void SV_ClearMapState()
{
    SV_ClearConfigstrings();
    uint8_t *gentities = sv.gentities;
    const int gentitySize = sv.gentitySize;
    const int numEntities = sv.numEntities;
    uint8_t *gameClients = sv.gameClients;
    const int gameClientSize = sv.gameClientSize;
    const SvGameClientLayout layout = sv.clientLayout;
    const int serverId = sv.serverId;
    memset(&sv, 0, sizeof(sv));
    sv.gentities = gentities;
    sv.gentitySize = gentitySize;
    sv.numEntities = numEntities;
    sv.gameClients = gameClients;
    sv.gameClientSize = gameClientSize;
    sv.clientLayout = layout;
    sv.serverId = serverId;
    MSG_SetWriteCentre(sv.mapCenter);
}

static void SV_ResetSnapshotCounters()
{
    svs.nextSnapshotEntities = 0;
    svs.nextSnapshotClients = 0;
    SV_ClearArchive();
}

static void SV_RunWarmupFrames()
{
    for (int i = 0; i < WARMUP_FRAMES; i++)
    {
        svs.time += WARMUP_FRAME_MSEC;
        SV_RunGameFrameStep();
    }
}

static void SV_CreateBaselines()
{
    for (int e = 1; e < sv.numEntities && e < MAX_GENTITIES; e++)
    {
        SvSharedEntity *ent = SV_GentityNum(e);
        if (!ent->r.linked)
            continue;
        ent->s.number = e;
        ArchivedEntity *base = &sv.svEntities[e].baseline;
        base->s = ent->s;
        if (base->s.clientNum > BASELINE_CLIENT_NONE - 1)
            base->s.clientNum = BASELINE_CLIENT_NONE;
        base->svFlags = ent->r.svFlags;
        base->clientMask[0] = ent->r.clientMask[0];
        base->clientMask[1] = ent->r.clientMask[1];
        memcpy(base->absmin, ent->r.absmin, sizeof(base->absmin));
        memcpy(base->absmax, ent->r.absmax, sizeof(base->absmax));
    }
}

// Appends a word while the list has room for all of it.
static void SV_AppendListWord(char *list, int size, const char *word)
{
    if (strlen(list) + strlen(word) < static_cast<size_t>(size) - 1)
        I_strncat(list, size, word);
}

// The pure lists the clients must prove: the loaded packs' checksums and names.
static void SV_SetPureLists()
{
    char checksums[MAX_INFO_STRING] = "";
    char names[MAX_INFO_STRING] = "";
    if (SV_DvarBool(sv_pure, true))
    {
        for (const SearchPath *sp = FS_Initialized() ? FS_SearchPaths() : nullptr; sp; sp = sp->next)
        {
            if (!sp->pack)
                continue;
            SV_AppendListWord(checksums, sizeof(checksums), va("%i ", sp->pack->checksum));
            SV_AppendListWord(names, sizeof(names), va("%s ", sp->pack->baseName));
        }
        if (!checksums[0])
            Com_PrintWarningChannel(CON_CHANNEL_SERVER, "WARNING: sv_pure set but no QZD files loaded\n");
    }
    Dvar_AssignStringByName("sv_qzds", checksums);
    Dvar_AssignStringByName("sv_qzdNames", names);

    checksums[0] = 0;
    names[0] = 0;
    for (const ReferencedPack *pack = FS_Initialized() ? FS_ReferencedPacks() : nullptr; pack; pack = pack->next)
    {
        SV_AppendListWord(checksums, sizeof(checksums), va("%i ", pack->checksum));
        SV_AppendListWord(names, sizeof(names), va("%s/%s ", pack->gameDir, pack->baseName));
    }
    Dvar_AssignStringByName("sv_referencedQzds", checksums);
    Dvar_AssignStringByName("sv_referencedQzdNames", names);
    Dvar_AssignStringByName("sv_referencedFFCheckSums", DB_ZoneChecksumList());
    Dvar_AssignStringByName("sv_referencedFFNames", DB_ZoneNameList());
}

void SV_ShutdownGameProgs()
{
    const bool running = sv.state == SS_GAME || sv.state == SS_LOADING;
    sv.state = SS_DEAD;
    if (running && SV_Game()->shutdownGame)
        SV_Game()->shutdownGame(0);
}

void SV_SpawnServer(const char *mapname)
{
    char name[MAP_NAME_CHARS];
    I_strncpyz(name, sizeof(name), mapname);
    const bool wasRunning = SV_ServerRuns();
    // The main thread's priority stays as it is: an unprivileged process
    // could not raise it again after the load.
    const bool fastFile = SV_UseFastFile();
    if (fastFile)
    {
        SV_ShutdownGameProgs();
        SV_UnloadMapZones();
        if (!SV_IsDedicated())
            SV_LoadLoadingScreenZone(name);
    }
    if (SV_Game()->loadGameTypeList)
        SV_Game()->loadGameTypeList();
    SV_CheckGameType();
    if (wasRunning)
    {
        // Every slot: a lowered "sv_maxclients" is bounded only further on.
        for (int i = 0; i < SV_MAX_CLIENTS; i++)
            if (svs.clients[i].state >= CS_CLIENTLOADING && !svs.clients[i].testClient)
                NET_SendConnectionlessText(NS_SERVER, &svs.clients[i].netchan.peer,
                                           va("loadingnewmap\n%s\n%s", name, Dvar_ReadStringByName("g_gametype")));
    }
    const int keep = wasRunning ? s_keepPersistent : 0;

    Dvar_AssignStringByName("mapname", name);
    SV_ShutdownGameProgs();
    Com_PrintChannel(CON_CHANNEL_SERVER, "------ Server Initialization ------\n");
    Com_PrintChannel(CON_CHANNEL_SERVER, "Server: %s\n", name);
    SV_ClearMapState();
    // Loose-file levels live in the hunk: the last level's data goes before
    // the new one is read (zones carry their own level data).
    if (!fastFile)
        Com_ClearLevelData();
    if (!wasRunning)
        SV_Startup();
    else
        SV_ChangeMaxClients();

    I_strncpyz(s_runningGameType, sizeof(s_runningGameType), Dvar_ReadStringByName("g_gametype"));
    srand(static_cast<unsigned>(Sys_ElapsedMsec()));
    sv.checksumFeed = (((rand() & 0x7FFF) << 16) ^ (rand() & 0x7FFF)) ^ Sys_ElapsedMsec();
    if (FS_Initialized())
    {
        SV_ReleaseDownloadFiles();
        FS_Reinitialize(Dvar_ReadStringByName("fs_game"), sv.checksumFeed);
    }

    SV_InitConfigstrings();
    Dvar_ClearScriptSetMarks();
    svs.snapFlagServerBit ^= SNAPFLAG_SERVERCOUNT;
    SV_ResetSnapshotCounters();
    Dvar_AssignStringByName("nextmap", "map_restart");
    Dvar_AssignIntByName("cl_paused", 0);

    char bspPath[MAX_OSPATH];
    I_strncpyz(bspPath, sizeof(bspPath), va("maps/mp/%s.d3dbsp", name));
    if (fastFile)
    {
        SV_LoadMapZone(name);
        if (DB_IsAssetUnavailable(ASSET_TYPE_CLIPMAP_PVS, bspPath))
            Com_Error(ERR_DROP, "\x15" "Zone '%s' has no collision map '%s'", name, bspPath);
        uint32_t checksum = 0;
        CM_LoadMap(bspPath, &checksum);
        // The "light" entities bind to the level's primary lights.
        Com_UseZoneWorld(bspPath);
    }
    else if (SV_MapFileExists(name))
    {
        Com_ReadBspFile(bspPath);
        // The "light" entities bind to the level's primary lights.
        Com_LoadWorld(bspPath);
        uint32_t checksum = 0;
        CM_LoadMap(bspPath, &checksum);
    }
    // Entity links went with the map state: the area tree starts afresh over
    // the new world's bounds, with the map's static models linked once.
    CM_InitEntityAreaTree();
    CM_LinkAllStaticModels();

    int low = (sv.serverId & 0xFF) + SERVER_ID_MAP_STEP;
    if ((low & 0xF0) == 0)
        low += SERVER_ID_MAP_STEP;
    sv.serverId = (sv.serverId & ~0xFF) | (low & 0xFF);
    Dvar_AssignIntByName("sv_serverid", sv.serverId);
    sv.state = SS_LOADING;

    SV_StartSkeletonGeneration();
    if (SV_Game()->initGame)
        SV_Game()->initGame(svs.time, Sys_ElapsedMsec(), 0, keep);
    for (int i = 0; i < SV_MAX_CLIENTS; i++)
        svs.clients[i].gentity = nullptr;
    SV_RunWarmupFrames();
    SV_CreateBaselines();

    for (int i = 0; i < SV_MaxClients(); i++)
    {
        ServerClient *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED)
            continue;
        const char *denied = SV_Game()->connectClient ? SV_Game()->connectClient(i, cl->scriptPersId) : nullptr;
        if (denied)
        {
            SV_DropClient(cl, denied);
            continue;
        }
        cl->state = CS_CONNECTED;
        cl->gamestateMessageNum = -1;
        cl->nextGamestateTime = 0;
        if (wasRunning && !cl->testClient)
        {
            cl->statPacketsReceived = 0;
            NET_SendConnectionlessText(NS_SERVER, &cl->netchan.peer, "requeststats\n");
        }
    }
    // A test client sends no packet that would ask for the new game state:
    // it enters the new map at once, as when it was added, once every
    // player waits for the new map.
    for (int i = 0; i < SV_MaxClients(); i++)
        if (svs.clients[i].testClient && svs.clients[i].state == CS_CONNECTED)
            SV_BeginTestClient(&svs.clients[i]);

    SV_SetPureLists();
    SV_SetServerinfoConfigstrings();
    SV_SetSysteminfoConfigstring();
    Dvar_PublishConfigValues(CS_PUBLISHED_KEYS, CS_PUBLISHED_COUNT, DVAR_CONFIGSTRING);
    sv.state = SS_GAME;
    svs.nextHeartbeatTime = INT32_MIN;
    Com_PrintChannel(CON_CHANNEL_SERVER, "-----------------------------------\n");
}

// ---------------------------------------------------------------------------
// Console commands of a map

static void SV_MapCommand(const char *command, bool devmap)
{
    if (Cmd_Argc() < 2)
        return;
    if (!SV_IsDedicated() && Dvar_LookupByName("com_playerProfile") && !Dvar_ReadStringByName("com_playerProfile")[0])
        Com_Error(ERR_DROP, "\x15PLATFORM_NOTSIGNEDINTOPROFILE");
    if (Cmd_LookupCommand("selectStringTableEntryInDvar"))
        Cmd_RunCommandLine(0, "selectStringTableEntryInDvar mp/didyouknow.csv 0 didyouknow");

    char name[MAP_NAME_CHARS];
    I_strncpyz(name, sizeof(name), FS_ShortMapName(Cmd_GetArg(1)));
    for (char *c = name; *c; c++)
    {
        *c = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
        if (*c == '\\' || *c == ':')
            *c = '/';
    }
    // The name goes into a path and may go back into the command buffer.
    if (!SV_IsValidMapName(name))
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "Can't find map %s\n", name);
        return;
    }
    // A pending change of "dedicated" applies first: the map comes after it.
    if (com_dedicated && com_dedicated->latched.integer != com_dedicated->current.integer)
    {
        Cbuf_InsertText(0, va("wait; wait; %s %s;", command, name));
        return;
    }
    if (Dvar_ReadBoolByName("useFastFile"))
    {
        if (!DB_ZoneFileExists(name, ZONE_LOCATION_LANGUAGE) &&
            (!Dvar_ReadStringByName("fs_game")[0] || !DB_ZoneFileExists(name, ZONE_LOCATION_USERMAP)))
        {
            Com_PrintErrorChannel(CON_CHANNEL_SERVER, "Can't find map \"%s\".\nA mod is required for custom maps\n",
                                  name);
            return;
        }
    }
    else if (!SV_MapFileOpens(name))
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "Can't find map %s\n", name);
        return;
    }
    // The level's start puts the cheat-protected dvars back when cheats are
    // off: a "map" after a "devmap" must not keep the devmap level's cheats.
    if (!devmap)
        Dvar_AssignBoolByName("sv_cheats", false);
    SV_SpawnServer(name);
    Dvar_AssignBoolByName("sv_cheats", devmap);
}

void SV_Map_f()
{
    SV_MapCommand("map", false);
}

void SV_DevMap_f()
{
    SV_MapCommand("devmap", true);
}

// A console change of the latched "sv_maxclients" waits in its latched value
// until the next declaration: it counts as a change as well.
static bool SV_MaxClientsChanged()
{
    return sv_maxclients &&
           (sv_maxclients->modified || sv_maxclients->latched.integer != sv_maxclients->current.integer);
}

void SV_MapRestart_f(int fast)
{
    if (sv.state == SS_DEAD || !Dvar_ReadBoolByName("sv_running"))
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "Server is not running.\n");
        return;
    }
    SV_CheckGameType();
    I_strncpyz(s_runningGameType, sizeof(s_runningGameType), Dvar_ReadStringByName("g_gametype"));
    if (!fast || SV_MaxClientsChanged())
    {
        char name[MAP_NAME_CHARS];
        I_strncpyz(name, sizeof(name), Dvar_ReadStringByName("mapname"));
        for (char *c = name; *c; c++)
            if (*c == '\\' || *c == ':')
                *c = '/';
        s_keepPersistent = 0;
        SV_SpawnServer(name);
        return;
    }
    // The common frame's time, not the clock: a restart takes time of its
    // own, and a second request of the same frame must still find it.
    const int frame = Com_FrameClock();
    if (frame == s_lastFastRestartFrame)
        return;
    s_lastFastRestartFrame = frame;

    for (int i = 0; i < SV_MaxClients(); i++)
        if (svs.clients[i].state >= CS_CONNECTED && !svs.clients[i].testClient)
            NET_SendConnectionlessText(NS_SERVER, &svs.clients[i].netchan.peer, "fastrestart");
    Dvar_ClearScriptSetMarks();
    svs.snapFlagServerBit ^= SNAPFLAG_SERVERCOUNT;
    SV_ClearArchive();
    sv.serverId = (sv.serverId & 0xF0) + ((sv.serverId + 1) & 0x0F);
    Dvar_AssignIntByName("sv_serverid", sv.serverId);
    sv.state = SS_LOADING;
    sv.restarting = 1;

    const int keep = s_keepPersistent;
    s_keepPersistent = 0;
    if (SV_Game()->shutdownGame)
        SV_Game()->shutdownGame(1);
    SV_StartSkeletonGeneration();
    if (SV_Game()->initGame)
        SV_Game()->initGame(svs.time, Sys_ElapsedMsec(), 1, keep);
    SV_RunWarmupFrames();

    for (int i = 0; i < SV_MaxClients(); i++)
    {
        ServerClient *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED)
            continue;
        SV_AddServerCommand(cl, SV_CMD_RELIABLE, keep ? "n" : "B");
        const char *denied = SV_Game()->connectClient ? SV_Game()->connectClient(i, cl->scriptPersId) : nullptr;
        if (denied)
        {
            SV_DropClient(cl, denied);
            Com_PrintChannel(CON_CHANNEL_SERVER, "SV_MapRestart_f: dropped client %i - denied!\n", i);
            continue;
        }
        if (cl->state == CS_ACTIVE)
            SV_ClientEnterWorld(cl, &cl->lastUsercmd);
    }
    sv.state = SS_GAME;
    sv.restarting = 0;
}

void SV_SetKeepPersistentData(bool keep)
{
    s_keepPersistent = keep ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Rotation

// Takes the first blank-separated token of text into token; returns the rest.
static const char *SV_TakeToken(const char *text, char *token, int size)
{
    while (*text && isspace(static_cast<unsigned char>(*text)))
        text++;
    int length = 0;
    while (*text && !isspace(static_cast<unsigned char>(*text)))
    {
        if (length < size - 1)
            token[length++] = *text;
        text++;
    }
    token[length] = 0;
    while (*text && isspace(static_cast<unsigned char>(*text)))
        text++;
    return text;
}

// The word after a keyword, the rest stored back; none forces a restart.
static bool SV_TakeRotationValue(const char **rest, char *value, int size, const char *keyword)
{
    *rest = SV_TakeToken(*rest, value, size);
    Dvar_AssignStringByName("sv_mapRotationCurrent", *rest);
    if (value[0])
        return true;
    Com_PrintChannel(CON_CHANNEL_SERVER,
                     "No %s specified after '%s' keyword in sv_mapRotation - forcing map_restart.\n", keyword, keyword);
    SV_MapRestart_f(1);
    return false;
}

void SV_MapRotate_f()
{
    char rotation[MAX_STRING_CHARS];
    char current[MAX_STRING_CHARS];
    I_strncpyz(rotation, sizeof(rotation), Dvar_ReadStringByName("sv_mapRotation"));
    I_strncpyz(current, sizeof(current), Dvar_ReadStringByName("sv_mapRotationCurrent"));
    Com_PrintChannel(CON_CHANNEL_SERVER, "map_rotate...\n\n");
    Com_PrintChannel(CON_CHANNEL_SERVER, "\"sv_mapRotation\" is:\"%s\"\n\n", rotation);
    Com_PrintChannel(CON_CHANNEL_SERVER, "\"sv_mapRotationCurrent\" is:\"%s\"\n\n", current);
    if (!current[0])
        I_strncpyz(current, sizeof(current), rotation);

    char token[MAX_STRING_CHARS];
    const char *rest = SV_TakeToken(current, token, sizeof(token));
    if (!token[0] || !rest[0])
    {
        rest = SV_TakeToken(rotation, token, sizeof(token));
        if (!token[0])
        {
            Dvar_AssignStringByName("sv_mapRotationCurrent", "");
            Com_PrintChannel(CON_CHANNEL_SERVER, "No map specified in sv_mapRotation - forcing map_restart.\n");
            SV_MapRestart_f(1);
            return;
        }
    }
    while (token[0])
    {
        char value[MAX_STRING_CHARS];
        if (I_CompareNoCase(token, "gametype") == 0)
        {
            if (!SV_TakeRotationValue(&rest, value, sizeof(value), "gametype"))
                return;
            Com_PrintChannel(CON_CHANNEL_SERVER, "Setting g_gametype: %s.\n", value);
            if (sv.state != SS_DEAD && I_CompareNoCase(value, Dvar_ReadStringByName("g_gametype")) != 0)
                s_keepPersistent = 0;
            Dvar_AssignStringByName("g_gametype", value);
        }
        else if (I_CompareNoCase(token, "map") == 0)
        {
            if (!SV_TakeRotationValue(&rest, value, sizeof(value), "map"))
                return;
            Com_PrintChannel(CON_CHANNEL_SERVER, "Setting map: %s.\n", value);
            // The name reaches a command line only when it is a plain map name.
            if (!SV_IsValidMapName(value))
            {
                Com_PrintChannel(CON_CHANNEL_SERVER, "Can't find map %s\n", value);
                return;
            }
            Cmd_RunCommandLine(0, va("map %s\n", value));
            return;
        }
        else
        {
            Com_PrintChannel(CON_CHANNEL_SERVER, "Unknown keyword '%s' in sv_mapRotation.\n", token);
        }
        rest = SV_TakeToken(rest, token, sizeof(token));
        Dvar_AssignStringByName("sv_mapRotationCurrent", rest);
    }
    Com_PrintChannel(CON_CHANNEL_SERVER, "No map specified in sv_mapRotation - forcing map_restart.\n");
    SV_MapRestart_f(1);
}

static void SV_MapRestartCommand()
{
    SV_MapRestart_f(0);
}

static void SV_FastRestartCommand()
{
    SV_MapRestart_f(1);
}

void SV_AddMapCommands()
{
    Cmd_AddCommand("map", SV_Map_f, &s_mapCommands[0]);
    Cmd_AddCommand("devmap", SV_DevMap_f, &s_mapCommands[1]);
    Cmd_AddCommand("map_restart", SV_MapRestartCommand, &s_mapCommands[2]);
    Cmd_AddCommand("fast_restart", SV_FastRestartCommand, &s_mapCommands[3]);
    Cmd_AddCommand("map_rotate", SV_MapRotate_f, &s_mapCommands[4]);
    // The console completes the map names of "map" and "devmap".
    for (CommandRecord *record : {&s_mapCommands[0], &s_mapCommands[1]})
    {
        record->completionFolder = "maps/mp";
        record->completionExtension = "d3dbsp";
    }
}

// ---------------------------------------------------------------------------
// Shutdown

// The drop notice of every player, twice, so that one lost datagram does not
// keep it from him: a playing client reads it as a server command in a last
// message, a loading one as a connectionless text.
static void SV_FinalMessage(const char *text)
{
    const bool localized = Dvar_ReadBoolByName("loc_translate") && strlen(text) >= 2 && Loc_Lookup(text) != nullptr;
    for (int pass = 0; pass < 2; pass++)
    {
        for (int i = 0; i < SV_MaxClients(); i++)
        {
            ServerClient *cl = &svs.clients[i];
            if (cl->state < CS_CONNECTED || cl->testClient)
                continue;
            if (!SV_IsLocalClient(cl))
            {
                if (cl->state != CS_ACTIVE)
                    NET_SendConnectionlessText(NS_SERVER, &cl->netchan.peer, va("disconnect %s", text));
                else if (localized)
                    SV_QueueServerCommand(cl, SV_CMD_RELIABLE, "%c \"%s\"", 'w', text);
                else
                    SV_QueueServerCommand(cl, SV_CMD_RELIABLE, "%c \"%s^7 %s\"", 'w', cl->name, text);
            }
            cl->nextSnapshotTime = -1;
            SV_FlushFragments(cl);
            // Each message has a frame of its own: the second one would
            // otherwise carry the snapshot its frame slot held long ago.
            if (cl->state == CS_ACTIVE)
                SV_BuildClientSnapshot(cl);
            SV_SendClientSnapshot(cl);
        }
    }
}

void SV_StopServer(const char *reason)
{
    if (!svs.initialized && sv.state == SS_DEAD)
        return;
    Com_PrintChannel(CON_CHANNEL_SERVER, "----- Server Shutdown -----\n");
    SV_FinalMessage(reason && reason[0] ? reason : "EXE_SERVERQUIT");
    svs.nextHeartbeatTime = INT32_MIN;
    SV_MasterHeartbeat("flatline");
    SV_ShutdownGameProgs();
    for (int i = 0; i < SV_MaxClients(); i++)
        if (svs.clients[i].state >= CS_CONNECTED)
            SV_DropClient(&svs.clients[i], "EXE_DISCONNECTED");
    SV_ClearMapState();
    memset(svs.clients, 0, sizeof(svs.clients));
    svs.initialized = 0;
    svs.time = 0;
    svs.nextSnapshotEntities = 0;
    svs.nextSnapshotClients = 0;
    SV_ClearArchive();
    SV_ClearChallenges();
    SV_ClearBans();
    s_keepPersistent = 0;
    s_runningGameType[0] = 0;
    s_lastFastRestartFrame = -1;
    Dvar_AssignBoolByName("sv_running", false);
    Com_PrintChannel(CON_CHANNEL_SERVER, "---------------------------\n");
}
