// Networked records (entity, archived entity, client, player, objective and hud
// element states), the NetField tables that drive their delta coding, and the
// delta coders themselves (msg_delta.cpp). The records are plain 32-bit words
// in a fixed order; the tables name each field's place, coding kind and hint.
#pragma once

#include "universal/com_shared.h"
#include "universal/msg.h"

// Entity numbers fit 10 bits; 1023 means "no entity".
constexpr int GENTITYNUM_BITS = 10;
constexpr int MAX_GENTITIES = 1 << GENTITYNUM_BITS;
constexpr int ENTITYNUM_NONE = MAX_GENTITIES - 1;
// Client numbers fit 6 bits.
constexpr int CLIENTNUM_BITS = 6;
constexpr int MAX_NET_CLIENTS = 1 << CLIENTNUM_BITS;

constexpr int MAX_HUDELEMS_ARCHIVAL = 31;    // a 5-bit count on the wire
constexpr int MAX_HUDELEMS_CURRENT = 31;
constexpr int MAX_OBJECTIVES = 16;
constexpr int MAX_PS_WEAPONS = 128;          // weapon numbers fit 7 bits
constexpr int MAX_PS_STATS = 5;

// Entity kinds that pick the field table (values 17 and up are event entities).
enum EntityType
{
    ET_GENERAL = 0,
    ET_PLAYER = 1,
    ET_PLAYER_CORPSE = 2,
    ET_ITEM = 3,
    ET_MISSILE = 4,
    ET_INVISIBLE = 5,
    ET_SCRIPTMOVER = 6,
    ET_SOUND_BLEND = 7,
    ET_FX = 8,
    ET_LOOP_FX = 9,
    ET_PRIMARY_LIGHT = 10,
    ET_MG42 = 11,
    ET_HELICOPTER = 12,
    ET_PLANE = 13,
    ET_VEHICLE = 14,
    ET_VEHICLE_COLLMAP = 15,
    ET_VEHICLE_CORPSE = 16,
    ET_EVENTS = 17,
};
// The kind's name ("ET_GENERAL" ...), "ET_EVENTS" for event kinds and any other value.
const char *EntityTypeName(int eType);

struct Trajectory
{
    int trType;
    int trTime;       // milliseconds
    int trDuration;   // milliseconds
    float trBase[3];
    float trDelta[3];
};

// The 7-word union of an entity's lerp state, viewed by entity kind.
union LerpEntityStateUnion
{
    struct { int data[7]; } anonymous;
    struct { float leanf; int movementDir; } player;
    struct { float cullDist; int period; } loopFx;
    struct { float lerp; } soundBlend;
    struct { int launchTime; } missile;
    struct
    {
        float bodyPitch;
        float bodyRoll;
        float steerYaw;
        int materialTime;
        float gunPitch;
        float gunYaw;
        int teamAndOwnerIndex;
    } vehicle;
};

struct LerpEntityState
{
    int eFlags;
    Trajectory pos;
    Trajectory apos;   // angles
    LerpEntityStateUnion u;
};

union EntityStateUn1
{
    int value;
    int helicopterStage;
};

struct EntityState
{
    int number;   // 0..1023
    int eType;    // EntityType
    LerpEntityState lerp;
    int time2;
    int otherEntityNum;
    int attackerEntityNum;
    int groundEntityNum;
    int loopSound;
    int surfType;
    int index;
    int clientNum;
    int iHeadIcon;
    int iHeadIconTeam;
    int solid;
    int eventParm;
    int eventSequence;
    int events[4];
    int eventParms[4];
    int weapon;
    int weaponModel;
    int legsAnim;
    int torsoAnim;
    EntityStateUn1 un1;
    int un2;
    float fTorsoPitch;
    float fWaistPitch;
    unsigned int partBits[4];
};
static_assert(sizeof(EntityState) == 61 * 4, "EntityState is 61 words");

// The server's snapshot archive copy of an entity.
struct ArchivedEntity
{
    EntityState s;
    int svFlags;
    int clientMask[2];
    float absmin[3];
    float absmax[3];
};
static_assert(sizeof(ArchivedEntity) == 70 * 4, "ArchivedEntity is 70 words");

struct ClientState
{
    int clientIndex;
    int team;
    int modelindex;
    int attachModelIndex[6];
    int attachTagIndex[6];
    char name[16];   // coded as four 32-bit words
    float maxSprintTimeMultiplier;
    int rank;
    int prestige;
    int perks;
    int attachedVehEntNum;
    int attachedVehSlotIndex;
};
static_assert(sizeof(ClientState) == 25 * 4, "ClientState is 25 words");

struct ObjectiveState
{
    int state;   // coded apart from the table, 3 bits
    float origin[3];
    int entNum;
    int teamNum;
    int icon;
};
static_assert(sizeof(ObjectiveState) == 7 * 4, "ObjectiveState is 7 words");

// Four bytes r, g, b, a; coded as one word (r is the low byte).
union HudElemColor
{
    struct
    {
        uint8_t r, g, b, a;
    };
    int rgba;
};

// A hud element; type 0 marks an unused one.
struct hudelem
{
    int type;
    float x;
    float y;
    float z;
    int targetEntNum;
    float fontScale;
    int font;
    int alignOrg;
    int alignScreen;
    HudElemColor color;
    HudElemColor fromColor;
    int fadeStartTime;
    int fadeTime;
    int label;
    int width;
    int height;
    int materialIndex;
    int offscreenMaterialIdx;
    int fromWidth;
    int fromHeight;
    int scaleStartTime;
    int scaleTime;
    float fromX;
    float fromY;
    int fromAlignOrg;
    int fromAlignScreen;
    int moveStartTime;
    int moveTime;
    int time;
    int duration;
    float value;
    int text;
    float sort;
    HudElemColor glowColor;
    int fxBirthTime;
    int fxLetterTime;
    int fxDecayStartTime;
    int fxDecayDuration;
    int soundID;
    int flags;
};
static_assert(sizeof(hudelem) == 40 * 4, "hudelem is 40 words");

struct SprintState
{
    int sprintButtonUpRequired;
    int sprintDelay;
    int lastSprintStart;
    int lastSprintEnd;
    int sprintStartMaxLength;
};

struct MantleState
{
    float yaw;
    int timer;
    int transIndex;
    int flags;
};

struct PlayerHudElems
{
    hudelem current[MAX_HUDELEMS_CURRENT];
    hudelem archival[MAX_HUDELEMS_ARCHIVAL];  // the server game puts archived elements here
};

// The player's own state (its meaning belongs to the player move; the layout is
// fixed here because the wire and the snapshot archive depend on it). Words
// marked "local" are never sent: the field table leaves them out, so a client
// that takes a new snapshot's state must carry its own copies of them over.
struct PlayerState
{
    int commandTime;
    int pm_type;
    int bobCycle;
    int pm_flags;
    int weapFlags;
    int otherFlags;
    int pm_time;
    float origin[3];
    float velocity[3];
    float smoothedVelocity[2];    // local: the inertia limit's smoothed horizontal velocity
    int weaponTime;
    int weaponDelay;
    int grenadeTimeLeft;
    int throwBackGrenadeOwner;
    int throwBackGrenadeTimeLeft;
    int weaponRestrictKickTime;
    int foliageSoundTime;
    int gravity;
    float leanf;
    int speed;
    float delta_angles[3];
    int groundEntityNum;
    float vLadderVec[3];
    int jumpTime;
    float jumpOriginZ;
    int legsTimer;
    int legsAnim;
    int torsoTimer;
    int torsoAnim;
    int legsAnimDuration;         // local: ms of the current legs animation
    int torsoAnimDuration;        // local: ms of the current torso animation
    int damageTimer;
    int damageDuration;
    int flinchYawAnim;
    int movementDir;
    int eFlags;
    int eventSequence;
    int events[4];
    int eventParms[4];
    int copiedEventSequence;      // local: event sequence last copied into the entity state
    int clientNum;
    int offHandIndex;
    int offhandSecondary;
    int weapon;
    int weaponstate;
    int weaponShotCount;
    float fWeaponPosFrac;
    int adsDelayTime;
    int spreadOverride;
    int spreadOverrideState;
    int viewmodelIndex;
    float viewangles[3];
    int viewHeightTarget;
    float viewHeightCurrent;
    int viewHeightLerpTime;
    int viewHeightLerpTarget;
    int viewHeightLerpDown;
    float viewAngleClampBase[2];
    float viewAngleClampRange[2];
    int damageEvent;
    int damageYaw;
    int damagePitch;
    int damageCount;
    int stats[MAX_PS_STATS];
    int ammo[MAX_PS_WEAPONS];
    int ammoclip[MAX_PS_WEAPONS];
    unsigned int weapons[4];
    unsigned int weaponold[4];
    unsigned int weaponrechamber[4];
    float proneDirection;
    float proneDirectionPitch;
    float proneTorsoPitch;
    int viewlocked;
    int viewlocked_entNum;
    int cursorHint;
    int cursorHintString;
    int cursorHintEntIndex;
    int iCompassPlayerInfo;
    int radarEnabled;
    int locationSelectionInfo;
    SprintState sprintState;
    float fTorsoPitch;
    float fWaistPitch;
    float holdBreathScale;
    int holdBreathTimer;
    float moveSpeedScaleMultiplier;
    MantleState mantleState;
    float meleeChargeYaw;
    int meleeChargeDist;
    int meleeChargeTime;
    int perks;
    int actionSlotType[4];
    int actionSlotParam[4];
    int parmEventSequence;        // local: sequence of the next parameter handed to the entity state
    int weapAnim;
    float aimSpreadScale;
    int shellshockIndex;
    int shellshockTime;
    int shellshockDuration;
    float dofNearStart;
    float dofNearEnd;
    float dofFarStart;
    float dofFarEnd;
    float dofNearBlur;
    float dofFarBlur;
    float dofViewmodelStart;
    float dofViewmodelEnd;
    int hudElemPulseSoundId;      // local: counts the pulse-effect sound id of hud elements
    ObjectiveState objectives[MAX_OBJECTIVES];
    uint8_t weaponModels[MAX_PS_WEAPONS];
    int deltaTime;
    int killCamEntity;
    PlayerHudElems hud;
};
static_assert(sizeof(PlayerState) == 3033 * 4, "PlayerState is 3033 words");
static_assert(offsetof(PlayerState, stats) == 82 * 4, "PlayerState layout");
static_assert(offsetof(PlayerState, weapons) == 343 * 4, "PlayerState layout");
static_assert(offsetof(PlayerState, objectives) == 407 * 4, "PlayerState layout");
static_assert(offsetof(PlayerState, deltaTime) == 551 * 4, "PlayerState layout");
static_assert(offsetof(PlayerState, hud.archival) == 1793 * 4, "PlayerState layout");

// Special coding kinds of NetField::bits (positive and other negative values
// are integer widths; 0 is a float).
enum NetFieldKind
{
    NETF_FLOAT = 0,
    NETF_COLOR = -85,         // hud colour r, g, b, a
    NETF_FONTSCALE = -86,     // 5-bit font scale
    NETF_ANGLE16 = -87,       // 16-bit angle, no zero bit
    NETF_FLOAT32 = -88,       // always the 32-bit XOR form
    NETF_FLOAT_NOZERO = -89,  // kind 0 without the zero bit (no table uses it)
    NETF_POS_Z = -90,
    NETF_POS_Y = -91,
    NETF_POS_X = -92,
    NETF_EVENTPARM = -93,     // low byte
    NETF_EVENT = -94,         // low byte
    NETF_DIV100 = -95,        // value / 100 in 7 bits
    NETF_GROUNDENT = -96,     // ground entity number
    NETF_TIME = -97,          // milliseconds relative to the message time
    NETF_EFLAGS = -98,        // entity flags: one toggled bit or 24 bits
    NETF_FLOAT12 = -99,       // float with a 12-bit integral form
    NETF_ANGLE16_ZERO = -100, // 16-bit angle with a zero bit
};

// Change hints (compared as a byte).
enum NetFieldHint
{
    NETF_HINT_NONE = 0,
    NETF_HINT_RARE = 1,       // coded as 0
    NETF_HINT_ALWAYS = 2,     // no change bit: always coded within the sent range
    NETF_HINT_PREDICTED = 3,  // predicted player-state field
};

struct NetField
{
    const char *name;   // debug prints only
    int offset;         // byte offset of the 32-bit field in its record
    int bits;           // coding kind
    uint8_t changeHints;
};

struct NetFieldList
{
    const NetField *fields;
    int count;
};

constexpr int ENTITY_TABLE_INDEX_COUNT = 18;  // kinds 0..16 and the event row
constexpr int ARCHIVED_ENTITY_FIELD_COUNT = 69;
constexpr int CLIENT_STATE_FIELD_COUNT = 24;
constexpr int PLAYER_STATE_FIELD_COUNT = 141;
constexpr int OBJECTIVE_FIELD_COUNT = 6;
constexpr int HUDELEM_FIELD_COUNT = 40;

// The field table an entity kind uses (kinds 17 and up use the event table).
const NetFieldList *MSG_GetEntityTypeNetFields(int eType);
// All 13 distinct entity tables, for tests and tools.
int MSG_GetEntityNetFieldTables(const NetFieldList **out, int maxCount);

extern const NetField archivedEntityFields[ARCHIVED_ENTITY_FIELD_COUNT];
extern const NetField clientStateFields[CLIENT_STATE_FIELD_COUNT];
extern const NetField playerStateFields[PLAYER_STATE_FIELD_COUNT];
extern const NetField objectiveFields[OBJECTIVE_FIELD_COUNT];
extern const NetField hudElemFields[HUDELEM_FIELD_COUNT];

// ---- Delta coding (msg_delta.cpp) -------------------------------------------
//
// Every coder is symmetric: the reader makes exactly the writer's bit and byte
// operations. Readers check every count, index and number they read; a value
// out of range sets msg->overflowed and the caller drops the message (no read
// or write ever leaves a table or a record).

// Position centres: the server sets the writing side's from the level, the
// client the reading side's from its game state (a recording client copies its
// centre into the writing side's). Both ends must agree.
void MSG_SetWriteCentre(const float centre[3]);
void MSG_SetReadCentre(const float centre[3]);
void MSG_GetReadCentre(float centre[3]);

// Entity and client numbers: a short step code against msg->lastEntityRef
// (callers set it to -1 before a list). width is 10 for entities, 6 for clients.
void MSG_PutEntityNumber(MsgBuffer *msg, int number, int width);
int MSG_GetEntityNumber(MsgBuffer *msg, int width);

// One field: change bit and value. againstZero codes against 0 (change bit 1).
void MSG_PutFieldDelta(MsgBuffer *msg, int time, const void *oldRecord, const void *newRecord,
                       const NetField *field, bool againstZero);
void MSG_GetFieldDelta(MsgBuffer *msg, int time, const void *oldRecord, void *newRecord,
                       const NetField *field, bool print, bool againstZero);

// Entities. newState null codes a removal. Returns the bits written.
int MSG_PutEntityDelta(MsgBuffer *msg, int time, const EntityState *oldState, const EntityState *newState,
                       bool force);
// The caller has read the number. Returns true when the entity was removed
// (newState->number is then ENTITYNUM_NONE).
bool MSG_GetEntityStateDelta(MsgBuffer *msg, int time, const EntityState *oldState, EntityState *newState,
                             int number);

// Generic numbered records (client states, archived entities). oldRecord null
// means all zero; newRecord null codes a removal. Word 0 of the record is its number.
int MSG_PutStructDelta(MsgBuffer *msg, int time, const void *oldRecord, const void *newRecord, bool force,
                       int rowCount, int numberWidth, const NetField *table, bool leadBit);
bool MSG_GetRecordDelta(MsgBuffer *msg, int number, int time, const void *oldRecord, void *newRecord,
                        int rowCount, const NetField *table);

// Client states: newState null codes a removal of oldState's client.
int MSG_PutClientStateDelta(MsgBuffer *msg, int time, const ClientState *oldState, const ClientState *newState,
                            bool force);
// Archived entities: forced, 69 rows, number width 10, no lead bit.
int MSG_PutArchivedEntityDelta(MsgBuffer *msg, int time, const ArchivedEntity *oldState,
                               const ArchivedEntity *newState);
bool MSG_GetArchivedEntityDelta(MsgBuffer *msg, int time, const ArchivedEntity *oldState,
                                ArchivedEntity *newState);

// What the server knows of the receiving client for its player-state delta.
struct PlayerStateSnapInfo
{
    int noPrediction;           // the client runs no prediction of its own
    int archiveEnabled;         // the server's "sv_clientArchive"
    float predictedOrigin[3];   // the client's last reported predicted origin
    int predictedCommandTime;   // the command time that origin belongs to
};

// The client's record of the view state it predicted and sent for a command
// time; the player-state reader takes the predicted fields from it when the
// writer trusted the prediction.
struct SentViewState
{
    float origin[3];
    float velocity[3];
    float viewangles[3];
    int bobCycle;
    int movementDir;
};
using SentViewStateLookup = bool (*)(int commandTime, SentViewState *out);
void MSG_SetSentViewStateLookup(SentViewStateLookup lookup);

// oldState null means all zero.
void MSG_PutPlayerStateDelta(MsgBuffer *msg, const PlayerStateSnapInfo *snapInfo, int time,
                             const PlayerState *oldState, const PlayerState *newState);
void MSG_GetPlayerStateDelta(MsgBuffer *msg, int time, const PlayerState *oldState, PlayerState *newState,
                             bool tracksPrediction);
