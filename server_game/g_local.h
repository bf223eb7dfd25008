// The server game's own records: the level, the entity array and its slots,
// entity handles, the game's dvars and the config-string ranges it fills.
// Everything here runs on the main thread inside the server's fixed step.
#pragma once

#include "script/scr_string.h"
#include "universal/com_shared.h"
#include "universal/dvar.h"
#include "player/bg_public.h"
#include "player/pm_public.h"
#include "collision/cm_world.h"
#include "server/sv_game.h"
#include "universal/net_fields.h"
#include "universal/usercmd.h"

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Entity numbers

// Numbers 0..63 are the client slots, 64..71 the body queue, 72..1021 are
// handed out by G_Spawn, 1022 is the world and 1023 means none wherever an
// entity number is stored (MAX_GENTITIES and ENTITYNUM_NONE come with the
// networked records). These numbers are seen by clients: they never change.
constexpr int MAX_GAME_CLIENTS = 64;
constexpr int BODY_QUEUE_SIZE = 8;
constexpr int ENTITYNUM_FIRST_SPAWNED = MAX_GAME_CLIENTS + BODY_QUEUE_SIZE; // 72
// ENTITYNUM_WORLD (1022) comes with the shared player code.
// A freed slot is taken again only after this long, so clients see the old
// entity leave before a new one takes its number.
constexpr int ENTITY_REUSE_DELAY_MSEC = 500;

// ---------------------------------------------------------------------------
// Entity handles: references that clear themselves when their entity is freed

// Stored inside other records; {0, 0} is no entity.
struct EntHandle
{
    uint16_t number; // entity number + 1, 0 for none
    uint16_t node;   // index of its node in the handle-node pool, 0 for none
};

// 4096 nodes with node 0 unused: 4095 handles at once.
constexpr int ENT_HANDLE_COUNT = 4096;

struct gentity;

void G_ClearEntityHandles();
// Points handle at entity (null: no entity). Raises kind 1 "ENT_HANDLE_COUNT
// exceeded - increase size" when every node is in use.
void G_SetEntityHandle(EntHandle *handle, gentity *entity);
// The entity a handle names, null for none.
gentity *G_EntityHandleTarget(const EntHandle *handle);
bool G_EntityHandleIsSet(const EntHandle *handle);
// Drops a handle's reference without setting a new one (the handle keeps its
// fields; owners clear it themselves). Node 0 is ignored.
void G_UnlinkEntityHandleNode(uint16_t node, uint16_t *listHead);
uint16_t G_LinkEntityHandleNode(EntHandle *handle, uint16_t *listHead);
// Zeroes every handle that names the entity whose list this is and gives all
// their nodes back in one step.
void G_ReleaseAllEntityHandles(uint16_t *listHead);
// The handle list head of an entity number (0..1023).
uint16_t *G_EntityHandleListHead(int entityNumber);
// Free nodes left (tests and "entitylist").
int G_FreeEntityHandleCount();

// ---------------------------------------------------------------------------
// The entity record

struct TagLink;

// Connection states of a client in the game.
constexpr int CON_DISCONNECTED = 0;
constexpr int CON_CONNECTING = 1;
constexpr int CON_CONNECTED = 2;

// Session states (GameClient::sess.sessionState); scripts name them
// "playing", "dead", "spectator", "intermission".
constexpr int SESS_STATE_PLAYING = 0;
constexpr int SESS_STATE_DEAD = 1;
constexpr int SESS_STATE_SPECTATOR = 2;
constexpr int SESS_STATE_INTERMISSION = 3;

// Teams (ClientState::team); scripts name them "none", "axis", "allies", "spectator".
constexpr int TEAM_FREE = 0;
constexpr int TEAM_AXIS = 1;
constexpr int TEAM_ALLIES = 2;
constexpr int TEAM_SPECTATOR = 3;

// Spectate restrictions (sess.spectateRestrictions): a set bit forbids.
constexpr int SPECTATE_NO_TEAM_FREE = 0x1;
constexpr int SPECTATE_NO_AXIS = 0x2;
constexpr int SPECTATE_NO_ALLIES = 0x4;
constexpr int SPECTATE_NO_FREELOOK = 0x10;

// Names keep at most this many characters (the wire's 16 with the terminator).
constexpr int MAX_CLIENT_NAME = 16;

// The session part of a client: what a respawn keeps (G_SpawnClient saves
// sessionState up to followClient and restores it over a cleared record).
struct ClientSession
{
    int sessionState;     // SESS_STATE_*
    int spectatorClient;  // client watched by script order, -1 none
    int killCamEntity;    // -1 none
    int statusIcon;       // 0 none, 1..8 a precached status icon
    int archiveTime;      // ms back into the snapshot archive for watching
    int score;
    int deaths;
    int kills;
    int assists;
    uint16_t pers;        // script object of the persistent array
    int connected;        // CON_*
    UserCmd cmd;          // latest command
    UserCmd oldcmd;       // the one before
    int localClient;      // loopback or local address
    int predictItems;     // userinfo "cg_predictItems"
    char pendingName[MAX_CLIENT_NAME]; // the name waiting for the script (manual name mode)
    int maxHealth;
    int enterTime;
    int voteCount;
    float moveSpeedScale;
    int viewModelIndex;
    int spectateRestrictions; // SPECTATE_* bits
    ClientState cs;       // the networked client info (team, name, models)
    int psOffsetTime;     // ms offset into the snapshot archive
    int followClient;     // the client this spectator follows, -1 none
};

// What the view motion keeps between commands for the server's eye.
struct ClientViewMotion
{
    float idleScale;     // the stance factor of the idle sway, eased
    int idleTime;        // the idle sway clock
    float viewOffset[3]; // the camera's angle offset from the view angles
};

// A client's record in the game. The player state comes first: the server
// reads it and the client state through the array the game registers.
// The view kick of the client's latest shot, as the server reckons it.
struct ClientFireKick
{
    float viewKick[3];
    float gunKickVelocity[2];
};

struct GameClient
{
    PlayerState ps;
    ClientSession sess;
    int noclip;
    int ufo;
    int freezeControls;
    int lastCmdTime;      // level time of the latest command
    int buttons;
    int oldButtons;
    int latchedButtons;
    int buttonsSinceLastFrame;
    float oldOrigin[3];   // the origin before the move
    float fireViewOffset[2]; // pitch, yaw added to the view by weapon fire
    int damageBlood;      // damage taken this frame
    float damageFrom[3];  // its direction
    int damageFromWorld;
    int inactivityTime;   // level time of the inactivity drop
    int inactivityWarning;
    float currentAimSpreadScale;
    EntHandle useTarget;  // what the player would use now
    int useTargetTime;    // when it became the target
    int useHoldMark;      // use or reload held since before the last spawn
    int lastCompassPick;  // client number of the last compass pick, 1023 none
    int flashEndTime;     // eFlags 0x400000 ends at this level time
    int lastDamageTime;
    float damageKickRoll;
    float damageKickPitch;
    ClientViewMotion viewMotion;
    int antilagTime;      // time of the latest command, at most 1000 ms behind
    int spawnTime;
    int lastTalkTime;
    // What the last frame's notifies saw.
    int lastWeapon;
    bool previouslyFiring;
    bool previouslyUsingNightVision;
    bool previouslySprinting;
    int hasRadar;
    int lastStand;
    int lastStandEndTime; // damage is ignored until this level time
    ClientFireKick fireKick;
    int hudPulseCounter;  // pulse sound ids of the client's own hud elements
};

// Player-state values the game reads (the move types are the player move's).
constexpr int WEAPON_STATE_FIRING = 5;
constexpr int WEAPON_FLAG_NIGHT_VISION = 0x40;
// eFlags: the entity is freed once the level time passes its time2.
constexpr int EF_TIMED_FREE = 0x10000;
// An entity's event is seen by clients for this long; then it is freed or unlinked.
constexpr int EVENT_VALID_MSEC = 300;
// Game flag: the entity's animations send no notetrack notifies.
constexpr int FL_NO_ANIM_NOTIFY = 0x2000;

// Server flags (svFlags) are the server's SVF_ bits (server/sv_game.h).

// Game flags (flags).
constexpr int FL_GODMODE = 0x1;
constexpr int FL_DEMI_GODMODE = 0x2;
constexpr int FL_SUPPORTS_LINKTO = 0x1000;         // it may be linked to another entity
constexpr int FL_MISSILE_DAMAGE_TRIGGER = 0x4000;
constexpr int FL_SUPPORTS_OTHERS = 0x100000;   // some entity stands on it
constexpr int FL_USE_HINT_TARGET = 0x200000;   // some client's use hint points at it
constexpr int FL_OWNS_TURRET = 0x400000;       // it owns a turret that may be in use
constexpr int FL_MISSILE_ATTRACTOR = 0x800000; // a missile attractor or repulsor

constexpr int ENTITY_ATTACH_COUNT = 19;
constexpr int ENTITY_KIND_DATA_SIZE = 96;

// The entity record. It begins with the fields the server and the collision
// world share, laid out as SvSharedEntity (server/sv_game.h): the server reads
// the game's array through that record.
struct gentity
{
    EntityState state;
    uint8_t linked;       // linked into the world's area tree
    uint8_t isBrushModel; // the shape is an inline brush model of the map
    uint8_t svFlags;      // SVF_ bits
    uint8_t sharedPad;
    uint32_t clientMask[2];
    int broadcastTime; // 0 normal, < 0 always sent, > 0 sent until that level time
    float mins[3];
    float maxs[3];
    int contents;
    float absmin[3];
    float absmax[3];
    float currentOrigin[3]; // script field "origin"
    float currentAngles[3]; // script field "angles"
    // The owning entity (a turret's user, a missile's shooter, an item's
    // dropper); the server reads its number (entity + 1) as the owner number.
    EntHandle owner;
    int solid; // packed solid size, written when linked
    uint8_t inUse;
    int serverEventTime;
    GameClient *client;
    void *turret;
    void *vehicle;
    uint16_t model; // model config-string index, 0 none
    uint8_t physicsItem;
    uint8_t takeDamage;
    uint8_t active;
    uint8_t handler; // row of the entity handler table
    uint8_t team;
    ScrStringId classname;
    ScrStringId target;
    ScrStringId targetname;
    uint32_t attachIgnoreCollisionMask;
    int spawnflags;
    int flags;
    int eventTime; // latest event; the level time at which the slot was freed
    int freeAfterEvent;
    int unlinkAfterEvent;
    int clipMask;
    int processedFrame;
    EntHandle launcher;
    int nextThink;
    int health;
    int maxHealth;
    int dmg;
    int count;
    alignas(8) uint8_t kindData[ENTITY_KIND_DATA_SIZE];
    EntHandle guidanceTarget;
    TagLink *tagLink;
    gentity *firstTagChild;
    uint16_t attachModels[ENTITY_ATTACH_COUNT];
    ScrStringId attachTags[ENTITY_ATTACH_COUNT];
    int reuseCount; // kept across frees: (number, reuseCount) recognises a reused slot
    gentity *nextFree;
};
static_assert(offsetof(gentity, state) == offsetof(SvSharedEntity, s), "shared entity layout");
static_assert(offsetof(gentity, linked) == offsetof(SvSharedEntity, r.linked), "shared entity layout");
static_assert(offsetof(gentity, isBrushModel) == offsetof(SvSharedEntity, r.bmodel), "shared entity layout");
static_assert(offsetof(gentity, svFlags) == offsetof(SvSharedEntity, r.svFlags), "shared entity layout");
static_assert(offsetof(gentity, clientMask) == offsetof(SvSharedEntity, r.clientMask), "shared entity layout");
static_assert(offsetof(gentity, broadcastTime) == offsetof(SvSharedEntity, r.broadcastTime), "shared entity layout");
static_assert(offsetof(gentity, mins) == offsetof(SvSharedEntity, r.mins), "shared entity layout");
static_assert(offsetof(gentity, contents) == offsetof(SvSharedEntity, r.contents), "shared entity layout");
static_assert(offsetof(gentity, absmax) == offsetof(SvSharedEntity, r.absmax), "shared entity layout");
static_assert(offsetof(gentity, currentAngles) == offsetof(SvSharedEntity, r.currentAngles), "shared entity layout");
static_assert(offsetof(gentity, owner) == offsetof(SvSharedEntity, r.ownerNum), "shared entity layout");
static_assert(offsetof(gentity, solid) == offsetof(SvSharedEntity, r.solid), "shared entity layout");

// True while the slot still holds the entity it held at the given reuse
// count: scripts run in between may have freed it or spawned another there.
inline bool G_SameEntity(const gentity *entity, int reuseCount)
{
    return entity->inUse && entity->reuseCount == reuseCount;
}

// The server's view of an entity, and the world queries' (the same bytes).
inline SvSharedEntity *G_SharedEntity(gentity *entity)
{
    return reinterpret_cast<SvSharedEntity *>(entity);
}
inline WorldEntity *G_WorldEntity(gentity *entity)
{
    return reinterpret_cast<WorldEntity *>(entity);
}
// Links the entity into the world at its current position, or unlinks it.
void G_LinkEntity(gentity *entity);
void G_UnlinkEntity(gentity *entity);
// Moves an entity moved away for a moment back where it stood
// (SV_PlaceEntityBack), counted as a link.
struct WorldPlacing;
void G_PlaceEntityBack(gentity *entity, const WorldPlacing *before, const WorldPlacing *after);
// The linked entities whose absolute bounds meet a box and whose contents
// meet the mask, in number order (the area query).
int G_AreaEntities(const float *mins, const float *maxs, int *list, int maxCount, int contentsMask);
// Counts entity links, unlinks and new entities (wraps).
uint32_t G_EntityLinkChanges();

// The entity handler table: behaviour by the handler row an entity carries.
typedef void (*EntityThinkFunc)(gentity *self);
typedef void (*EntityReachedFunc)(gentity *self);
typedef void (*EntityBlockedFunc)(gentity *self, gentity *other);
typedef void (*EntityTouchFunc)(gentity *self, gentity *other, int touched);
typedef void (*EntityUseFunc)(gentity *self, gentity *other, gentity *activator);
typedef void (*EntityPainFunc)(gentity *self, gentity *attacker, int damage, const float *point, int meansOfDeath,
                               const float *direction, int hitLocation, int weapon);
typedef void (*EntityDieFunc)(gentity *self, gentity *inflictor, gentity *attacker, int damage, int meansOfDeath,
                              int weapon, const float *direction, int hitLocation, int timeOffset);
typedef void (*EntityControllerFunc)(const gentity *self, int *boneMask);

struct EntityHandlerRow
{
    EntityThinkFunc think;
    EntityReachedFunc reached;
    EntityBlockedFunc blocked;
    EntityTouchFunc touch;
    EntityUseFunc use;
    EntityPainFunc pain;
    EntityDieFunc die;
    EntityControllerFunc controller;
    int meansOfDeath;
    int splashMeansOfDeath;
};

// Rows of the table; a row's slots are filled by the code of the kind it serves.
enum EntityHandler : uint8_t
{
    ENT_HANDLER_NULL = 0,
    ENT_HANDLER_TRIGGER_MULTIPLE = 1,
    ENT_HANDLER_TRIGGER_HURT = 2,
    ENT_HANDLER_TRIGGER_HURT_TOUCH = 3,
    ENT_HANDLER_TRIGGER_DAMAGE = 4,
    ENT_HANDLER_SCRIPT_MOVER = 5,
    ENT_HANDLER_SCRIPT_MODEL = 6,
    ENT_HANDLER_GRENADE = 7,
    ENT_HANDLER_TIMED_OBJECT = 8,
    ENT_HANDLER_ROCKET = 9,
    ENT_HANDLER_CLIENT = 10,
    ENT_HANDLER_CLIENT_SPECTATOR = 11,
    ENT_HANDLER_CLIENT_DEAD = 12,
    ENT_HANDLER_PLAYER_CLONE = 13,
    ENT_HANDLER_TURRET_INIT = 14,
    ENT_HANDLER_TURRET = 15,
    ENT_HANDLER_DROPPED_ITEM = 16,
    ENT_HANDLER_ITEM_INIT = 17,
    ENT_HANDLER_ITEM = 18,
    ENT_HANDLER_TRIGGER_USE = 19,
    ENT_HANDLER_PRIMARY_LIGHT = 20,
    ENT_HANDLER_PLAYER_BLOCK = 21,
    ENT_HANDLER_VEHICLE = 22,
    ENT_HANDLER_HELICOPTER = 23,

    ENT_HANDLER_COUNT = 24
};

// The table; the code of each kind fills its rows at start-up.
extern EntityHandlerRow entityHandlers[ENT_HANDLER_COUNT];

// ---------------------------------------------------------------------------
// The level

// The dropped-weapon list: "g_maxDroppedWeapons" (2..32) of these are used.
constexpr int LEVEL_HANDLE_COUNT = 32;
// "trigger" notifies queued in one frame.
constexpr int MAX_PENDING_TRIGGERS = 256;
// A game log line, with its end and terminator.
constexpr int GAME_LOG_LINE = 1024;
// Notetrack passes of one entity in one frame: a zero-length looping
// animation with a notetrack would otherwise notify for ever.
constexpr int MAX_ANIM_NOTIFY_PASSES = 32;

struct GameLevelState
{
    GameClient *clients;
    gentity *gentities;
    int num_entities; // slots handed out; ENTITYNUM_FIRST_SPAWNED after init
    gentity *firstFreeEnt;
    gentity *lastFreeEnt;
    int logFile;
    int initializing; // precache operations add config strings only while set
    int spawningClient;
    int maxclients;
    int framenum;
    int time;
    int previousTime;
    int frametime;
    int startTime;
    int teamScores[2];
    int exitState;             // 0 none, 1 map_restart, 2 map, 3 exitlevel called this level
    int keepPersistentData;    // the scripts' keep flag of that level change
    int bodyQueueIndex;
    int currentEntityThink; // entity whose run is in progress, -1 outside the run loop
    int scriptPrintChannel;
    float compassNorth[2]; // from the map's "northyaw"
    ObjectiveState objectives[MAX_OBJECTIVES];
    int scoreboardDirty;
    // Connected clients for the scoreboard and voting (G_SortConnectedClients).
    int sortedClients[MAX_GAME_CLIENTS];
    int numConnectedClients;
    int numVotingClients;
    int manualNameMode;        // names from the userinfo wait for the script
    int teamHasRadar[4];       // by team
    float compassMapUpperLeft[2];
    float compassMapWorldSize[2];
    float fogOpaqueDistance;   // the largest float: no fog cut
    float fogOpaqueDistanceSq;
    int hudPulseCounter;       // pulse sound ids of elements shared by many clients
    int playerIgnoreRadiusDamage; // "setplayerignoreradiusdamage": script radius damage passes players by
    EntHandle droppedWeapons[LEVEL_HANDLE_COUNT];
};

extern GameLevelState level;
extern gentity g_entities[MAX_GENTITIES];
extern GameClient g_clients[MAX_GAME_CLIENTS];

// ---------------------------------------------------------------------------
// Entities

// Empties the entity array for a new level: the count handed out becomes 72,
// the freed queue empty, every slot cleared (reuse counts kept).
void G_InitEntities();
// Takes a slot (never null: exhaustion drops the level with "G_Spawn: no free entities").
gentity *G_Spawn();
void G_PrepareEntitySlot(gentity *entity);
void G_ReleaseEntity(gentity *entity);
gentity *G_TakeBodyQueueEntity();
gentity *G_SpawnEventEntity(const float *origin, int event);
void G_QueueEntityEvent(gentity *entity, int event, int eventParm);
void G_AddClientEventByte(gentity *entity, int event, int eventParm);
int G_PlaySoundAliasOnEntity(int entityNumber, const char *aliasName);
void G_SetEntityOrigin(gentity *entity, const float *point);
void G_SetEntityAngles(gentity *entity, const float *angles);
gentity *G_FindEntityByClassname(ScrStringId classname);
void G_PrintEntityList();
inline int G_EntityNumber(const gentity *entity)
{
    return static_cast<int>(entity - g_entities);
}
// The player state of an entity's client, null without one.
PlayerState *G_EntityPlayerState(gentity *entity);

// ---------------------------------------------------------------------------
// Config-string indices

// Ranges of the config strings the server game fills: {first, count}; index 0
// of a range means none and is never handed out. Clients read these numbers.
constexpr int CS_HINTSTRINGS = 277;
constexpr int MAX_HINTSTRINGS = 32;
constexpr int CS_LOCALIZED_STRINGS = 309;
constexpr int MAX_LOCALIZED_STRINGS = 512;
constexpr int CS_AMBIENT = 821;
constexpr int CS_NORTHYAW = 822;
constexpr int CS_MODELS = 830;
constexpr int MAX_MODELS = 512;
constexpr int CS_SOUND_ALIASES = 1342;
constexpr int MAX_SOUND_ALIASES = 256;
constexpr int CS_EFFECT_NAMES = 1598;
constexpr int MAX_EFFECT_NAMES = 100;
constexpr int CS_SCRIPT_RANGE_A = 1698;
constexpr int MAX_SCRIPT_RANGE_A = 256;
constexpr int CS_SCRIPT_RANGE_B = 1954;
constexpr int MAX_SCRIPT_RANGE_B = 16;
constexpr int CS_MATERIALS = 2002;
constexpr int MAX_MATERIALS = 256;
constexpr int CS_PLAYER_ATTACH_TAGS = 2282;
constexpr int MAX_PLAYER_ATTACH_TAGS = 32;
constexpr int CS_GAME_NAME = 2;
constexpr int CS_GAME_INFO = 19; // an info string; "winner" is reset at each level start
constexpr int CS_MAP_MESSAGE = 3;
constexpr int CS_MOTD = 10;
constexpr int CS_HUD_MAP_NAME = 17;
constexpr int CS_HUD_GAME_TYPE = 18;

// Material names are copied into a buffer of this size; longer names are refused.
constexpr int MAX_MATERIAL_NAME = 64;

// index within [first, first + count), 0 for none (see the module for the rules).
int G_FindConfigstringIndex(const char *name, int first, int count, bool create, const char *kindText);
int G_ModelIndex(const char *name);
int G_MaterialIndex(const char *name);
int G_LocalizedStringIndex(const char *key);
// The model cached at a model index, null for none.
void *G_CachedModel(int modelIndex);
// True when the model at the index could not be loaded: no such asset with
// fast files, the placeholder model otherwise.
bool G_ModelIsMissing(int modelIndex);
// The model index shows the named model from now on; the config string keeps
// the old name, whose loaded model becomes the new one.
void G_OverrideModel(int modelIndex, const char *name);
// Forgets the cached models (a new level).
void G_ClearModelCache();

// ---------------------------------------------------------------------------
// Dvars

void G_RegisterGameDvars();

extern const Dvar *g_cheats;
extern const Dvar *g_gametype;
extern const Dvar *g_maxclients;
extern const Dvar *g_synchronousClients;
extern const Dvar *g_log;
extern const Dvar *g_logSync;
extern const Dvar *g_password;
extern const Dvar *g_banIPs;
extern const Dvar *g_dedicated;
extern const Dvar *g_speed;
extern const Dvar *g_gravity;
extern const Dvar *g_knockback;
extern const Dvar *g_maxDroppedWeapons;
extern const Dvar *g_inactivity;
extern const Dvar *g_debugDamage;
extern const Dvar *g_debugBullets;
extern const Dvar *g_penetrationEnabled;
extern const Dvar *g_entinfo;
extern const Dvar *g_motd;
extern const Dvar *g_playerCollisionEjectSpeed;
extern const Dvar *g_dropForwardSpeed;
extern const Dvar *g_dropUpSpeedBase;
extern const Dvar *g_dropUpSpeedRand;
extern const Dvar *g_dropHorzSpeedRand;
extern const Dvar *g_clonePlayerMaxVelocity;
extern const Dvar *g_voiceGlobal;
extern const Dvar *g_voiceLocalEcho;
extern const Dvar *g_voiceDeadChat;
extern const Dvar *g_allowVote;
extern const Dvar *g_listEntity;
extern const Dvar *g_deadChat;
extern const Dvar *g_voiceChatTalkingDuration;
extern const Dvar *g_smoothClients;
extern const Dvar *g_antilag;
extern const Dvar *g_oldVoting;
extern const Dvar *g_voteAbstainWeight;
extern const Dvar *g_noScriptSpam;
extern const Dvar *g_debugLocDamage;
extern const Dvar *g_friendlyfireDist;
extern const Dvar *g_friendlyNameDist;
extern const Dvar *g_meleeDebug;
extern const Dvar *g_radiusDamageDebug;
extern const Dvar *g_throwbackInnerRadius;
extern const Dvar *g_throwbackOuterRadius;
extern const Dvar *g_mgUseRadius;
extern const Dvar *g_minGrenadeDamageSpeed;
extern const Dvar *g_compassShowEnemies;
extern const Dvar *g_pickupPrints;
extern const Dvar *g_dumpAnims;
extern const Dvar *g_useholdtime;
extern const Dvar *g_useholdspawndelay;
extern const Dvar *g_redCrosshairs;
extern const Dvar *g_mantleBlockTimeBuffer;
extern const Dvar *g_fogColorReadOnly;
extern const Dvar *g_fogStartDistReadOnly;
extern const Dvar *g_fogHalfDistReadOnly;
