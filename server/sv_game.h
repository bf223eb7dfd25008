// The meeting of server and server game: the one table of game entry points
// the server calls, the layout of the game's entity and client arrays it
// reads, and the services the game calls back (config strings, reliable
// commands, brush models, visibility and contact tests, skeleton memory).
// The game registers its table and its arrays; until it does, the server runs
// with no game (every connect is accepted, frames do nothing).
#pragma once

#include "script/scr_string.h"
#include "universal/com_shared.h"
#include "universal/net_fields.h"
#include "universal/usercmd.h"

// The part of a game entity the server and the collision world share. The
// game's entity record begins with an SvSharedEntity (its EntityState first).
struct SvEntityShared
{
    uint8_t linked;         // in the area tree
    uint8_t bmodel;         // an inline brush model (s.index names it)
    uint8_t svFlags;        // SVF_ bits below
    uint8_t pad;
    int clientMask[2];      // bit n: never sent to client n
    int broadcastTime;      // 0 normal, < 0 always sent, > 0 sent until that level time
    float mins[3];
    float maxs[3];
    int contents;
    float absmin[3];
    float absmax[3];
    float currentOrigin[3];
    float currentAngles[3];
    uint16_t ownerNum;      // owner's entity number + 1, 0 none
    int solid;              // packed solid size (written when linked)
};

struct SvSharedEntity
{
    EntityState s;
    SvEntityShared r;
};

// Server flag bits of SvEntityShared::svFlags.
constexpr int SVF_NOCLIENT = 0x1;        // never sent to clients
constexpr int SVF_HITBOXES = 0x2;        // hit tests use the hit boxes
constexpr int SVF_MODELCOLLISION = 0x4;  // hit tests use the model's collision
constexpr int SVF_BROADCAST = 0x8;       // sent to every client
constexpr int SVF_OBJECTIVE = 0x10;      // objective carrier, sent to every client
constexpr int SVF_CYLINDER = 0x20;       // upright cylinder (maxs x radius, maxs z height)
constexpr int SVF_DISK = 0x40;           // inverted cylinder: touches what lies outside a radius

// Where the server finds its fields in the game's client record, which
// begins with the PlayerState. Offsets in bytes from the record's start.
struct SvGameClientLayout
{
    int clientStateOffset;   // the ClientState sent in snapshots
    int connectedOffset;     // int32 connection state (2 = connected)
    int archiveTimeOffset;   // int32 kill-cam archive time (ms back, 0 none)
};
constexpr int GAME_CLIENT_CONNECTED = 2;
constexpr int PM_TYPE_INTERMISSION_START = 4;  // the pm_type a client enters the world with

struct PartMask;

// The game's entry points. A null entry is skipped.
struct SvGameInterface
{
    void (*initGame)(int levelTime, int randomSeed, int restart, int keepPersistent);
    void (*shutdownGame)(int restart);
    void (*runFrame)(int levelTime);
    // A refusal text, or null when the client is accepted.
    const char *(*connectClient)(int clientNum, uint16_t scriptPersId);
    void (*beginClient)(int clientNum);
    void (*disconnectClient)(int clientNum);
    void (*applyClientUserinfo)(int clientNum);
    void (*clampClientCommandTime)(int clientNum);
    void (*runClientThink)(int clientNum, const UserCmd *cmd);
    void (*dispatchClientCommand)(int clientNum);
    // The squared cull distance of snapshots (the largest float: none).
    float (*snapshotCullDistSq)();
    // The score "status" and the status replies show (null: 0).
    int (*clientScore)(int clientNum);
    // Picks who hears an active talker's voice piece: calls
    // SV_QueueVoicePacket for each (null: the pre-game rule, everyone).
    void (*selectVoiceListeners)(int talkerClientNum, const uint8_t *data, int size);
    // Rebuilds the game-type list at a map spawn, and whether it names a game
    // type (null: every name is taken).
    void (*loadGameTypeList)();
    bool (*isValidGameType)(const char *name);
    // Brings the entity's model instance up to date and computes the bones
    // of the mask, before a hit-box or model-collision trace (null: the
    // bones are computed from the instance as it stands).
    void (*calcEntitySkeleton)(int entityNum, const PartMask *parts);
};

// Registration by the game (at its start; null unregisters).
void SV_SetGameInterface(const SvGameInterface *game);
void SV_LocateGameData(void *gentities, int numEntities, int gentitySize, void *gameClients, int gameClientSize,
                       const SvGameClientLayout *layout);

// ---------------------------------------------------------------------------
// Services the game calls

// Config strings and reliable commands.
void SV_SetConfigstring(int index, const char *text);
void SV_GetConfigstring(int index, char *buffer, int size);
// The interned string a slot holds (0 before the server has started), and all
// slots' ids at once for scans of whole ranges (MAX_CONFIGSTRINGS entries).
ScrStringId SV_ConfigstringId(int index);
const ScrStringId *SV_ConfigstringIds();
// The game's text goes out as it stands: it is never a format.
void SV_GameCommandToClient(int clientNum, int type, const char *text);
void SV_SetGameEndTime(int time);
void SV_SetMapCenter(const float center[3]);
void SV_GetServerInfoForGame(char *buffer /* MAX_INFO_STRING */);
// Whether "maps/mp/<name>.d3dbsp" is in the file system (false before it starts).
bool SV_MapFileExists(const char *name);

// The per-client data the game reads of the slots (userinfo, address, ping,
// the latest command) and the drop with a reason. For a number outside
// "sv_maxclients" the userinfo is a drop error; the others answer false, "",
// 0 or a cleared command, and the drop does nothing.
void SV_GetUserinfo(int clientNum, char *buffer, int size);
bool SV_IsClientLocalAddress(int clientNum); // loopback or a local (type 0) address
// The slot's address as text ("a.b.c.d:port"), "" for a bad slot.
const char *SV_GetClientAddressText(int clientNum);
// The server's measure of the client's ping.
int SV_GameClientPing(int clientNum);
void SV_GetClientUsercmd(int clientNum, UserCmd *cmd);
void SV_GameDropClient(int clientNum, const char *reason);
const char *SV_GetClientGuid(int clientNum);
// The archived player and client state of a client msecBack ms ago (the
// live client state at 0); false when the archive holds none.
bool SV_GetArchivedClientInfo(int clientNum, int msecBack, PlayerState *ps, ClientState *cs);
// How far back the snapshot archive reaches (ms).
int SV_ArchiveDepthMsec();
void SV_ResetScriptPersIds();
// Queues a voice piece (1..255 bytes) for a listener; dropped silently when
// its queue is full or the listener is no slot.
void SV_QueueVoicePacket(int listenerNum, const uint8_t *data, int size, int talkerNum);
// Whether a listener takes voice and has not muted the talker.
bool SV_ClientAcceptsVoiceFrom(int listenerNum, int talkerNum);

// Entities.
struct SvEntity;
SvEntity *SV_SvEntityForGentity(const SvSharedEntity *ent);
// False, without linking, when s.index names no inline model of the map.
bool SV_SetEntityBrushModel(SvSharedEntity *ent);
int SV_EntityVisibleFromPoint(const float point[3], int entityNum);
int SV_EntityTouchesBox(const SvSharedEntity *ent, const float mins[3], const float maxs[3]);
// -1 when the segment touches the entity's collision, else 0.
int SV_SegmentHitsEntity(const float start[3], const float end[3], int entityNum);

// One bone's pose as the model instances keep it (32 bytes): rotation
// quaternion, translation, and the rotation's scale (2 / |q|^2).
struct SvBoneMatrix
{
    float quat[4];   // x, y, z, w
    float trans[3];
    float transWeight;
};
// The 12 edges of a bone's collision box (mins, maxs in the bone's frame) in
// the world: through the bone's pose, then the entity's axis (forward, left,
// up) and origin. The debug drawing of bone boxes draws these lines.
void SV_BoneBoxLines(const SvBoneMatrix *bone, const float mins[3], const float maxs[3], const float axis[3][3],
                     const float origin[3], float lines[12][2][3]);

// Permanent hunk memory (32-byte aligned) for models loaded from files.
void *SV_AllocXModelMemory(int size);

// The game entities' model instances. The game's model loader: the asset with
// fast files, else the model file (the default model when it is missing).
struct XModel;
XModel *SV_LoadXModelByName(const char *name);
int SV_EntityHasModelInstance(const SvSharedEntity *ent);
// The instances' services to the world queries (hit boxes, model collision,
// radius), handed over with the game's entity table.
struct WorldEntityModels;
const WorldEntityModels *SV_WorldEntityModels();
// The bone of that name in the entity's model instance, -1 when none.
int SV_EntityBoneIndex(const SvSharedEntity *ent, ScrStringId boneName);
// The cube of the instance's radius (an empty box without an instance).
void SV_EntityModelBounds(const SvSharedEntity *ent, float *mins, float *maxs);
// "developer" only: the instance's description, or "no model.".
void SV_PrintEntityModel(const SvSharedEntity *ent);
// Developer drawing: the 12 edges of every bone collision box of the
// entity's model instance, into the local client's server line list.
void SV_DrawEntityBoneBoxes(const SvSharedEntity *ent);

// Skeleton memory (valid until the next generation starts: the game keeps
// matrix pointers only within one frame and prepares them again before use).
// Model instances take their matrices through SV_PrepareSkeletonForBones
// (server/sv_skel.h).
void *SV_AllocSkeletonMemory(int size);
uint32_t SV_SkeletonGeneration();
