// The server's own records: the client slots with their rings and frames, the
// per-map state, the static state that survives map changes, the snapshot
// rings, and the functions the server modules share. Outside server/ only the
// server's tests and fuzz targets include it, to look inside.
#pragma once

#include "server/server.h"

#include <cstddef>
#include "collision/cm_world.h"
#include "player/pm_public.h"
#include "server/sv_game.h"
#include "universal/com_string.h"
#include "universal/msg.h"
#include "universal/net_chan.h"
#include "universal/net_fields.h"
#include "universal/usercmd.h"

struct Dvar;

// ---------------------------------------------------------------------------
// Limits. Values marked "wire" are seen by clients: changing them breaks them.

constexpr int SV_MAX_CLIENTS = 64;                 // the slot array is fixed; "sv_maxclients" limits its use
constexpr int MAX_RELIABLE_COMMANDS = 128;         // wire: the ring both ends index by sequence & 127
constexpr int MAX_RELIABLE_UNACKED_KEEP = 64;      // beyond this many unacknowledged, type-0 commands go
constexpr int MAX_RELIABLE_UNACKED_DROP = 129;     // this many unacknowledged disconnects the client
constexpr int PACKET_BACKUP = 32;                  // wire: frames per client, indexed by sequence & 31
constexpr int PACKET_MASK = PACKET_BACKUP - 1;
constexpr int MAX_CONFIGSTRINGS = 2442;            // wire: config-string slots 0..2441
constexpr int CS_LOWERCASE_FIRST = 821;            // slots from here on compare without case
constexpr int CS_SERVERINFO = 0;
constexpr int CS_SYSTEMINFO = 1;
constexpr int CS_GAME_END_TIME = 11;
constexpr int CS_MAP_CENTER = 12;
constexpr int CS_PUBLISHED_KEYS = 20;              // 128 keys, then their 128 values
constexpr int CS_PUBLISHED_COUNT = 128;
constexpr int CONFIGSTRING_INDEX_BITS = 12;        // wire: a non-consecutive index in the game state
constexpr int SV_MSG_BUFFER_SIZE = 131072;         // one message, uncompressed or compressed
constexpr int SV_CLIENT_PACKET_SIZE = 2048;        // a decoded client packet
constexpr int STATS_PACKET_COUNT = 7;              // the stats block arrives in 7 packets
constexpr int STATS_ALL_RECEIVED = (1 << STATS_PACKET_COUNT) - 1;
constexpr int STATS_BLOCK_SIZE = 8192;
constexpr int MAX_VOICE_PACKETS = 40;
constexpr int MAX_VOICE_PACKET_DATA = 256;
constexpr int DOWNLOAD_BLOCK_SIZE = 2048;          // wire: bytes of one download block
constexpr int DOWNLOAD_WINDOW = 8;                 // blocks read ahead and unacknowledged
constexpr int PING_NONE = 999;                     // the ping of a slot nothing measured
constexpr int TIMEOUT_STEPS = 5;                   // steps past a time-out before the drop
constexpr int SERVER_TIME_WRAP = 0x70000000;       // the server time that restarts the map
constexpr int MAX_DELTA_AGE = 29;                  // messages back a delta base may lie
// Snapshot rings. Their counters are kept in 64 bits and never wrap; the ring
// index is the counter modulo the size, so only the server time can force a
// restart.
constexpr int NUM_SNAPSHOT_ENTITIES = 172032;
// The entity ring holds references; the states themselves are kept once per
// message pass in their own ring. A reference appended in a pass points at a
// state appended in that pass, and a pass appends at most one state per
// reference plus the states shared with the at most 63 other clients built
// before it, so this size keeps every state of a valid entity run intact.
constexpr int MAX_SNAPSHOT_ENTITIES = 1024;        // entity numbers one snapshot can list
constexpr int NUM_SNAPSHOT_STATES = NUM_SNAPSHOT_ENTITIES + SV_MAX_CLIENTS * MAX_SNAPSHOT_ENTITIES;
constexpr int NUM_SNAPSHOT_CLIENTS = SV_MAX_CLIENTS * SV_MAX_CLIENTS * PACKET_BACKUP;
// The client ring likewise, with at most one client state per slot in a snapshot.
constexpr int NUM_SNAPSHOT_CLIENT_STATES = NUM_SNAPSHOT_CLIENTS + SV_MAX_CLIENTS * SV_MAX_CLIENTS;
// Skeleton memory: one bump block, renewed every frame.
constexpr int SV_SKEL_MEMORY_SIZE = 262128;
constexpr int SV_SKEL_ALIGN = 16;

// Connection states. Stored in the slot, printed by number: the values never change.
enum ClientConnectState
{
    CS_FREE = 0,          // the slot is free
    CS_ZOMBIE = 1,        // dropped; kept "sv_zombietime" seconds for the final messages
    CS_CONNECTED = 2,     // accepted; waiting for the stats upload
    CS_CLIENTLOADING = 3, // game state sent; loading the map
    CS_ACTIVE = 4,        // in the game; receives snapshots
};

// Reliable command types.
enum ReliableCommandType
{
    SV_CMD_CAN_IGNORE = 0,  // may be discarded while the client lags
    SV_CMD_RELIABLE = 1,    // must be delivered
};

// Pure-check results.
enum PureAuthState
{
    PURE_UNCHECKED = 0,
    PURE_PASSED = 1,
    PURE_FAILED = 2,
};

// Server message ops (wire: one byte each; the client reads the same ops).
enum ServerMessageOp
{
    svc_nop = 0,
    svc_gamestate = 1,
    svc_configstring = 2,
    svc_baseline = 3,
    svc_serverCommand = 4,
    svc_download = 5,
    svc_snapshot = 6,
    svc_EOF = 7,
};

// Client packet ops (wire: 3 bits each).
enum ClientMessageOp
{
    clc_move = 0,
    clc_moveNoDelta = 1,
    clc_clientCommand = 2,
    clc_EOF = 3,
};

// Snapshot flags (wire: the flags byte of a snapshot).
constexpr int SNAPFLAG_RATE_DELAYED = 1;
constexpr int SNAPFLAG_NOT_ACTIVE = 2;
constexpr int SNAPFLAG_SERVERCOUNT = 4;

struct ReliableCommand
{
    char text[MAX_STRING_CHARS];
    int time;   // server time when queued
    int type;   // ReliableCommandType
};

// What was sent in one outgoing message.
struct ClientFrame
{
    PlayerState ps;
    int numEntities;
    int numClients;
    int64_t firstEntity;    // snapshot entity counter at the frame's first entity
    int64_t firstClient;    // snapshot client counter at the frame's first client
    int messageSent;        // ms (platform clock)
    int messageAcked;       // ms; -1 until acknowledged
    int messageSize;        // bytes
    int serverTime;         // the snapshot's server time
};

// One entity or client of a snapshot: its number and the position of its
// state in the snapshot state ring of its kind.
struct SnapshotRef
{
    int32_t number;
    int32_t state;
};

struct VoicePacket
{
    uint8_t talker;
    uint8_t data[MAX_VOICE_PACKET_DATA];
    int size;
};

// Download state of a slot; the downloads themselves fill it.
struct ClientDownload
{
    int requested;          // a download was asked for
    int askedSinceGameState; // a "download" came since the game state that ended the last downloads
    char name[64];
    int fileHandle;
    int size;
    int count;
    int clientBlock;
    int currentBlock;
    int transmitBlock;
    int eof;
    int sentBlocks;         // blocks 0..sentBlocks-1 went out at least once
    int reopen;             // the file system closed the file under the transfer
    int sendTime;
    uint8_t *blocks[DOWNLOAD_WINDOW];  // the read-ahead window, allocated on first use
    int blockSize[DOWNLOAD_WINDOW];
    char url[256];
    int wwwOk;
    int wwwDownloadStarted;
    int wwwAcked;
    int wwwFallback;
};

// One client slot. Slot n always owns game entity n.
struct ServerClient
{
    int state;                      // ClientConnectState
    int sentActive;                 // the last snapshot went while CS_ACTIVE (kept while zombie)
    int deltaMessage;               // delta base message; -1 = full snapshot next
    int rateDelayed;
    NetChannel netchan;
    float viewOrigin[3];
    int viewOriginTime;
    const char *pendingDropReason;  // set by a command overflow; applied at the next message
    char userinfo[MAX_INFO_STRING];
    ReliableCommand reliableCommands[MAX_RELIABLE_COMMANDS];
    int reliableSequence;
    int reliableAcknowledge;
    int reliableSent;
    int messageAcknowledge;
    int gamestateMessageNum;
    int challenge;
    UserCmd lastUsercmd;
    int lastClientCommand;
    char lastClientCommandString[MAX_STRING_CHARS];
    SvSharedEntity *gentity;
    char name[16];
    ClientDownload download;
    int nextReliableTime;
    int floodCommandsLeft;
    int lastPacketTime;
    int lastConnectTime;
    int nextSnapshotTime;
    int timeoutCount;
    ClientFrame frames[PACKET_BACKUP];
    int ping;
    int rate;
    int snapshotMsec;
    int snapshotBackoff;
    int pureAuthentic;
    uint8_t netchanOutgoingBuffer[MAX_MSGLEN];
    uint8_t netchanFragmentBuffer[SV_CLIENT_PACKET_SIZE];
    char guid[33];
    uint16_t scriptPersId;
    int testClient;
    int serverIdAck;
    VoicePacket voicePackets[MAX_VOICE_PACKETS];
    int voicePacketCount;
    uint8_t muteList[SV_MAX_CLIENTS];
    uint8_t sendVoice;
    uint8_t stats[STATS_BLOCK_SIZE];
    uint8_t statPacketsReceived;
    // Bounds on what one client's packets can make the server do.
    int nextGamestateTime;          // no game-state resend before this server time
    int gamestateResendPending;     // a resend asked inside the window waits for its end
    int nextThinkWarningTime;       // the bad-command-time print is limited to one a second
    int nextStatsRequestTime;       // no "requeststats" before this server time
};

// The server's record of one game entity.
// It begins as the collision world's record of the entity (WorldServerEntity:
// its area-tree link and clusters), which the world queries read through the
// entity table.
struct SvEntity
{
    uint16_t areaNode;      // area-tree link, owned by the collision world
    uint16_t nextEntityInNode;
    int linkContents;
    float linkMins[2];
    float linkMaxs[2];
    int numClusters;        // 0 = none
    int clusternums[MAX_ENTITY_CLUSTERS];
    int lastCluster;        // highest cluster touched beyond the listed ones; 0 otherwise
    ArchivedEntity baseline;
};
static_assert(offsetof(SvEntity, areaNode) == offsetof(WorldServerEntity, link.node), "server entity layout");
static_assert(offsetof(SvEntity, linkMaxs) == offsetof(WorldServerEntity, link.linkMaxs), "server entity layout");
static_assert(offsetof(SvEntity, numClusters) == offsetof(WorldServerEntity, numClusters), "server entity layout");
static_assert(offsetof(SvEntity, clusternums) == offsetof(WorldServerEntity, clusternums), "server entity layout");
static_assert(offsetof(SvEntity, lastCluster) == offsetof(WorldServerEntity, lastCluster), "server entity layout");

// State of the running map; cleared at every map start.
struct ServerLocal
{
    ServerState state;
    int residual;                   // ms not yet turned into steps
    int serverId;
    int checksumFeed;
    int restarting;                 // a map restart is running
    ScrStringId configstrings[MAX_CONFIGSTRINGS];
    SvEntity svEntities[MAX_GENTITIES];
    float mapCenter[3];
    // The game's arrays (SV_LocateGameData).
    uint8_t *gentities;
    int gentitySize;
    int numEntities;
    uint8_t *gameClients;
    int gameClientSize;
    SvGameClientLayout clientLayout;
};

// State that lives as long as the program (a part is cleared at shutdown).
struct ServerStatic
{
    int initialized;                // a map has been spawned since the last shutdown
    int time;                       // server time in ms; grows across map changes
    int snapFlagServerBit;          // toggled at every map spawn and restart
    ServerClient clients[SV_MAX_CLIENTS];
    int64_t nextSnapshotEntities;
    int64_t nextSnapshotClients;
    int numSnapshotClients;
    int64_t nextSnapshotStates;
    int64_t nextSnapshotClientStates;
    SnapshotRef snapshotEntities[NUM_SNAPSHOT_ENTITIES];
    EntityState snapshotStates[NUM_SNAPSHOT_STATES];
    SnapshotRef snapshotClients[NUM_SNAPSHOT_CLIENTS];
    ClientState snapshotClientStates[NUM_SNAPSHOT_CLIENT_STATES];
    int nextHeartbeatTime;
    // Kill request (handled at the next tick).
    int killRequested;
    char killReason[MAX_STRING_CHARS];
};

extern ServerLocal sv;
extern ServerStatic svs;

// The state of the entity at a snapshot entity counter.
inline const EntityState *SV_SnapshotEntity(int64_t counter)
{
    return &svs.snapshotStates[svs.snapshotEntities[counter % NUM_SNAPSHOT_ENTITIES].state];
}

// The state of the client at a snapshot client counter.
inline const ClientState *SV_SnapshotClient(int64_t counter)
{
    return &svs.snapshotClientStates[svs.snapshotClients[counter % svs.numSnapshotClients].state];
}

// The server dvars (sv_main.cpp).
extern Dvar *sv_gametype;
extern Dvar *sv_mapname;
extern Dvar *sv_maxclients;
extern Dvar *sv_hostname;
extern Dvar *sv_maxRate;
extern Dvar *sv_floodProtect;
extern Dvar *sv_showCommands;
extern Dvar *sv_pure;
extern Dvar *sv_fps;
extern Dvar *sv_timeout;
extern Dvar *sv_connectTimeout;
extern Dvar *sv_zombieTime;
extern Dvar *sv_padPackets;
extern Dvar *sv_debugRate;
extern Dvar *sv_debugReliableCmds;
extern Dvar *sv_clientArchive;
extern Dvar *sv_serverid;
extern Dvar *sv_botsPressAttackBtn;
extern Dvar *sv_wwwDlDisconnected;

// ---------------------------------------------------------------------------
// Shared between the server modules

// Dvar values with their defaults when the dvar is not registered yet.
int SV_MaxClients();
int SV_DvarInt(const Dvar *dvar, int fallback);
bool SV_DvarBool(const Dvar *dvar, bool fallback);
bool SV_IsDedicated();
// Milliseconds of the platform clock (send and acknowledgement times).
int SV_Milliseconds();

// Slots (sv_client.cpp).
void SV_FreeClient(ServerClient *cl);
void SV_FreeAllClients();
void SV_DropClient(ServerClient *cl, const char *reason);
void SV_ClientEnterWorld(ServerClient *cl, const UserCmd *cmd);
void SV_SetUserinfo(int clientNum, const char *text);
void SV_UserinfoChanged(ServerClient *cl);
void SV_CleanName(char *dest, int size, const char *src);
int SV_ClientNum(const ServerClient *cl);
int SV_CountConnectedClients();
bool SV_IsLocalClient(const ServerClient *cl);
bool SV_IsTestClient(const ServerClient *cl);
void SV_SetClientConnected(int clientNum, const NetAddress *from, int qport, int challenge, const char *guid,
                           const char *userinfo);
bool SV_ConnectClientToSlot(int clientNum, const NetAddress *from, int qport, int challenge, const char *guid,
                            const char *userinfo, const char **refusal);
// Marks the first challenge entry of an address as not connected (the
// handshake's table; nothing while that table does not exist).
void SV_ReleaseChallengeForAddress(const NetAddress *from);

// Messages (sv_message.cpp).
void SV_Netchan_Encode(ServerClient *cl, uint8_t *data, int length);
void SV_Netchan_Decode(ServerClient *cl, uint8_t *data, int length, int key);
void SV_ScrambleBytes(uint8_t *data, int length, int key, const char *text);
void SV_UpdateServerCommandsToClient(ServerClient *cl, MsgBuffer *msg);
void SV_SendClientGameState(ServerClient *cl);
void SV_WriteSnapshotToClient(ServerClient *cl, MsgBuffer *msg);
void SV_SendMessageToClient(MsgBuffer *msg, ServerClient *cl);
// Builds, finishes and sends one message (the snapshot for a playing slot).
void SV_SendClientSnapshot(ServerClient *cl);
// Sends at once every fragment still to go of the client's last message. A
// message sent out of the message pass (a last one before a drop) comes after
// it: started while fragments are pending, it would be joined with them.
void SV_FlushFragments(ServerClient *cl);
void SV_SendClientMessages();
void SV_BeginClientMessage(ServerClient *cl, MsgBuffer *msg);
int SV_RateMsec(const ServerClient *cl, int messageSize);
// The message buffers (static; one message is built at a time).
uint8_t *SV_MessageStorage();

// Config strings and reliable commands (sv_configstring.cpp).
void SV_InitConfigstrings();
void SV_ClearConfigstrings();
void SV_AddServerCommand(ServerClient *cl, int type, const char *text);
void SV_QueueServerCommand(ServerClient *cl, int type, const char *fmt, ...) PRINTF_LIKE(3, 4);
void SV_SetServerinfoConfigstrings();
void SV_SetSysteminfoConfigstring();
const char *SV_ConfigstringText(int index);
// The default text of a slot in the constant table, or null (no row).
const char *SV_ConstConfigstring(int index);
// Whether a slot differs from its default (what the game state sends).
bool SV_ConfigstringDiffersFromDefault(int index);

// Frame (sv_main.cpp).
void SV_RunFixedSteps(int msec);
void SV_CalcPings();
void SV_CheckTimeouts();
bool SV_CheckTimeWrap();
void SV_UpdateServerInfo();

// Game services and the game interface (sv_game.cpp).
const SvGameInterface *SV_Game();
SvSharedEntity *SV_GentityNum(int num);
uint8_t *SV_GameClientNum(int num);
PlayerState *SV_GameClientPlayerState(int num);
ClientState *SV_GameClientState(int num);
// Test hook: puts the skeleton generation counter at a value.
void SV_SetSkeletonGeneration(uint32_t generation);
uint16_t SV_AllocScriptPersId();
void SV_ReleaseScriptPersId(uint16_t id);

// Connectionless requests and the handshake (sv_connectionless.cpp).
enum ReplyLimitKind
{
    SV_LIMIT_GETSTATUS,
    SV_LIMIT_GETINFO,
    SV_LIMIT_GETCHALLENGE,
    SV_LIMIT_CONNECT,
    SV_LIMIT_DISCONNECT,        // the answer to a sequenced packet of no slot
    SV_LIMIT_STATS_WARNING,     // the print of a stats packet of no slot
    SV_LIMIT_RECONNECT_PRINT,
    SV_LIMIT_COUNT
};
// True when a reply (or print) of the kind may go to the address now; counts it.
bool SV_AllowReply(const NetAddress *from, int kind);
void SV_ConnectionlessPacket(const NetAddress *from, MsgBuffer *msg);
void SV_GetChallenge(const NetAddress *from);
void SV_DirectConnect(const NetAddress *from);
void SV_ReceiveStats(const NetAddress *from, MsgBuffer *msg);
// A client slot's stat (byte stats 0..1999, int stats 2000..3497); 0 for any
// other index or slot. A set that changes the stored value sends the client
// "N <index> <value>"; an unchanged one sends nothing.
int SV_GetClientStat(int clientNum, int index);
void SV_SetClientStat(int clientNum, int index, int value);
SvSharedEntity *SV_AddTestClient();
// Brings a connected test client into the game at once: no packet reaches
// it, so its game state is only the state change.
void SV_BeginTestClient(ServerClient *cl);
// Forgets every challenge and reply limit (server shutdown).
void SV_ClearChallenges();

// Client packets (sv_client_packet.cpp).
void SV_ExecuteClientCommand(ServerClient *cl, const char *text, bool clientOk, bool olderId);
void SV_ClientThink(ServerClient *cl, const UserCmd *cmd);
// One game state per window per slot; a request inside it is served when the
// window ends, so a truly lost game state still comes. lost: the client's
// packets show it missed the last one (the developer print says so).
void SV_ResendGameState(ServerClient *cl, bool lost);
// Game-state resends asked inside a slot's window, served once it ends.
void SV_ServeDeferredGameStates();

// Map spawn, restart, rotation (sv_init.cpp).
const char *FS_ShortMapName(const char *path);
// True for a map name that may reach a path or a command line.
bool SV_IsValidMapName(const char *name);
void SV_Map_f();
void SV_DevMap_f();
void SV_MapRestart_f(int fast);
void SV_MapRotate_f();
// Registers "map", "devmap", "map_restart", "fast_restart" and "map_rotate".
void SV_AddMapCommands();
// The level asks the next map start or restart to keep persistent data.
void SV_SetKeepPersistentData(bool keep);

// Entity deltas coded once per pass and spliced per client (sv_snapshot_share.cpp).
// Starts a message pass at time (forgets the last pass's bodies); snapshots
// built until the end belong to it.
void SV_BeginSharedEntityBodies(int time);
void SV_EndSharedEntityBodies();
// The running pass, or -1.
int SV_SharedPass();
// True while the running pass shares its work across clients: one copy of
// each entity state, one visibility walk per view cluster, one coded body
// per delta.
bool SV_PassShares();
constexpr int SV_SHARED_BASE_BASELINE = 0x7FFFFFFF;   // the old key of a baseline
// MSG_PutEntityDelta's bytes, from the pass's shared bodies. newKey and oldKey
// name the states: their snapshot state ring positions (SV_SHARED_BASE_BASELINE
// for a baseline); a negative key codes in place. Within a pass equal keys
// mean equal states.
int SV_PutEntityDeltaShared(MsgBuffer *msg, int time, const EntityState *oldState, const EntityState *newState,
                            bool force, int oldKey, int newKey);
// Writes the entity list of a snapshot: deltas from the base frame's entities
// (none: from the baselines), ended by ENTITYNUM_NONE.
void SV_WriteEntityList(const ClientFrame *from, const ClientFrame *to, MsgBuffer *msg);
// Test and benchmark hook: off, every snapshot copies its own states, walks
// the world and codes its deltas in place.
void SV_SetSharedEntityBodies(bool enabled);
// Test hook: puts the pass counter at a value (the next pass takes the one after).
void SV_SetSharedPassCounter(int counter);

// Snapshot archive (sv_archive.cpp).
bool SV_FetchArchivedPlayerState(int clientNum, int *msecBack, PlayerState *ps, ClientState *cs);
bool SV_GetArchivedClientOrigin(int clientNum, int serverTime, float origin[3]);
// The same for clients 0..count-1 where wanted is set (found 0 elsewhere),
// each archived frame found once for all of them.
void SV_GetArchivedClientOrigins(int serverTime, int count, const uint8_t *wanted, float (*origins)[3],
                                 uint8_t *found);
// Which of clients 0..count-1 are kept: for each where ask is set, kept is
// set (it comes cleared) when the client at origins[i] is to be kept.
typedef void (*ArchivedOriginsKeep)(int count, const uint8_t *ask, const float (*origins)[3], uint8_t *kept,
                                    void *context);
// The same as SV_GetArchivedClientOrigins, found only where keep keeps the
// origin. keep is asked first, all at once, for the clients the one or two
// archived steps around the time hold, on the origin read from those (the
// one the walk through the steps nearer gives, or nothing): those it turns
// away cost no walk. It is asked again for the clients found without those
// steps, on the origin found. The origins of clients not found are left
// undefined.
void SV_GetArchivedClientOriginsWhere(int serverTime, int count, const uint8_t *wanted, ArchivedOriginsKeep keep,
                                      void *context, float (*origins)[3], uint8_t *found);
bool SV_CopyClientPlayerState(int clientNum, PlayerState *ps);
bool SV_FindArchivedFrame(int *msBack);
void SV_ClearArchive();
// The archive's decoded frames: the frame msBack ms ago (msBack shortened to
// what is kept, 0 for none), its time, its entities seen from a point (indexes
// into the frame) and its client states.
struct CachedFrame;
const CachedFrame *SV_GetCachedSnapshot(int64_t archivedFrame);
const CachedFrame *SV_FindArchivedFrameRecord(int *msBack);
int SV_CachedFrameTime(const CachedFrame *frame);
int SV_AddCachedEntitiesVisibleFromPoint(const CachedFrame *frame, const float point[3], int clientNum, int *list);
const ArchivedEntity *SV_CachedFrameEntity(const CachedFrame *frame, int index);
int SV_CachedFrameClientCount(const CachedFrame *frame);
const ClientState *SV_CachedFrameClient(const CachedFrame *frame, int index);

// The snapshot of a due client (sv_snapshot.cpp) and the end-of-step archive.
void SV_BuildClientSnapshot(ServerClient *cl);
void SV_ArchiveSnapshot();
// Forgets which pass made the builder's shared visible lists and state
// copies, so no later pass takes them for its own (the pass counter wrapped).
void SV_ForgetSnapshotPassStamps();

// ---------------------------------------------------------------------------
// Operator surfaces and out-of-band services: console commands (sv_ccmds.cpp),
// kicks and bans (sv_bans.cpp), status, info and heartbeats (sv_status.cpp),
// the remote console (sv_rcon.cpp), downloads (sv_download.cpp) and the voice
// relay (sv_voice.cpp).
//
// The connectionless dispatcher tokenizes the packet's first line in the
// server argument context (Cmd_SvTokenize) and calls the SVC_ handlers and
// SV_VoicePacket inside that level: they read Cmd_SvArg. It also keeps the
// per-address and global reply limits of "getstatus" and "getinfo". The
// client command table calls the download handlers the same way, with the
// client command tokenized.

// Status, info and the master server (sv_status.cpp).
void SVC_Status(const NetAddress *from);
void SVC_Info(const NetAddress *from);
void SVC_GameCompleteStatus(const NetAddress *to);
// Resolves the master host ("masterServerName"; empty: none) when due; false
// while there is no address.
bool SV_MasterAddress(NetAddress *out);
void SV_MasterHeartbeat(const char *gameWord);
// Forgets the resolved master address and the "no master" notice (a changed
// host name is noticed without it).
void SV_ClearMasterAddress();
// The "mod" flag of status and info: impure, a mod folder, or a referenced
// pack that is not stock.
bool SV_IsModded();

// The remote console (sv_rcon.cpp).
void SVC_RemoteCommand(const NetAddress *from, MsgBuffer *msg);
void SV_ClearRconGates();

// Bans (sv_bans.cpp). "ban.txt" in the write folder holds the permanent bans,
// cached in memory and reloaded when the file changes.
constexpr int TEMP_BAN_COUNT = 16;
// 32 hexadecimal digits; anything else counts as an unknown (empty) GUID.
bool SV_IsValidGuid(const char *guid);
bool SV_IsGuidPermanentlyBanned(const char *guid);
bool SV_IsGuidTempBanned(const char *guid);
int SV_TempBanSlot();
// name: 64 bytes, guid: 33 bytes.
bool SV_KickClient(ServerClient *cl, char *name, char *guid);
void SV_BanClient(ServerClient *cl);
void SV_UnbanUser(const char *name);
// Clears the temporary bans and the cached ban file (shutdown).
void SV_ClearBans();

// Console commands (sv_ccmds.cpp; SV_AddOperatorCommands and
// SV_AddDedicatedCommands in server.h). The player lookups print their
// refusals and return null.
ServerClient *SV_GetPlayerByName();
ServerClient *SV_GetPlayerByNum();
// The first slot in use whose name, with or without colour codes, equals
// name (any case); null when none.
ServerClient *SV_FindPlayerByName(const char *name);
// Server arguments first.. joined by single blanks (cut at size - 1).
void SV_JoinServerArgs(int first, char *buffer, int size);
// The game client's score (0 without a game).
int SV_ClientScore(int clientNum);
// The kick and ban commands (sv_bans.cpp).
void SV_Kick_f();
void SV_OnlyKick_f();
void SV_TempBanClient_f();
void SV_ClientKick_f();
void SV_BanUser_f();
void SV_BanClient_f();
void SV_Unban_f();
// The perk table's index of a name (BG_GetPerkIndex, PERK_COUNT for none)
// comes with the shared player code.

// Downloads (sv_download.cpp): the client commands "download", "nextdl",
// "stopdl", "donedl", "retransdl" and "wwwdl", and the block writer of each
// message. Only allow-listed names open a file (SV_IsDownloadAllowed).
void SV_BeginDownload_f(ServerClient *cl);
void SV_NextDownload_f(ServerClient *cl);
void SV_StopDownload_f(ServerClient *cl);
void SV_DoneDownload_f(ServerClient *cl);
void SV_RetransmitDownload_f(ServerClient *cl);
void SV_WWWDownload_f(ServerClient *cl);
bool SV_IsDownloadAllowed(const char *name);
bool SV_DownloadInProgress(const ServerClient *cl);
void SV_WriteDownloadToClient(ServerClient *cl, MsgBuffer *msg);
// Frees the blocks, closes the file and forgets the request (the HTTP flags
// stay).
void SV_CloseDownload(ServerClient *cl);
void SV_ClearDownloadState(ServerClient *cl);
// Before the file system restarts: every transfer lets its file go and opens
// it again, at the same place, for its next block.
void SV_ReleaseDownloadFiles();

// The voice relay (sv_voice.cpp). SV_QueueVoicePacket is in sv_game.h.
void SV_VoicePacket(const NetAddress *from, MsgBuffer *msg);
void SV_UserVoice(ServerClient *cl, MsgBuffer *msg);
void SV_PreGameUserVoice(ServerClient *cl, MsgBuffer *msg);
// After a client's message in the send pass: its queued voice in one packet.
void SV_SendClientVoiceData(ServerClient *cl);
// A new client in the slot starts with the full burst of the talker's budget.
void SV_ResetVoiceBudget(int clientNum);

// The snapshot contents of a due client, the end-of-step archive, the test
// clients' input, and the client packets that reach a slot.
void SV_BuildClientSnapshot(ServerClient *cl);
void SV_ArchiveSnapshot();
void SV_BotFrame();
void SV_ExecuteClientMessage(ServerClient *cl, MsgBuffer *msg);
// The constant config-string table's slot of a name, or -1.
int SV_FindConstConfigstring(const char *name);
// Links an entity for the game (bounds and the linked flag).
