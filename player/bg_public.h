// Shared entity and event vocabulary of the client game and the server game:
// entity type names, the 135 entity events, trajectory evaluation, the
// four-slot predictable event ring of the player state and its copy into the
// entity state other clients see, the eye position, hud fade colours, item
// touch tests and the seeded random float both sides draw bullet spread from.
// Owns no state: every routine reads and writes the records it is given.
#pragma once

#include "universal/com_math.h"
#include "universal/net_fields.h"

// ---------------------------------------------------------------------------
// Entity events. Stored in player and entity states and sent to clients: the
// numbers never move. The landing and landing-pain runs follow the surface
// type order (EV_LANDING_DEFAULT + surface type).

enum EntityEvent
{
    EV_NONE,
    EV_FOLIAGE_SOUND,
    EV_STOP_WEAPON_SOUND,
    EV_SOUND_ALIAS,
    EV_SOUND_ALIAS_AS_MASTER,
    EV_STOPSOUNDS,
    EV_STANCE_FORCE_STAND,
    EV_STANCE_FORCE_CROUCH,
    EV_STANCE_FORCE_PRONE,
    EV_ITEM_PICKUP,
    EV_AMMO_PICKUP,
    EV_NOAMMO,
    EV_EMPTYCLIP,
    EV_EMPTY_OFFHAND,
    EV_RESET_ADS,
    EV_RELOAD,
    EV_RELOAD_FROM_EMPTY,
    EV_RELOAD_START,
    EV_RELOAD_END,
    EV_RELOAD_START_NOTIFY,
    EV_RELOAD_ADDAMMO,
    EV_RAISE_WEAPON,
    EV_FIRST_RAISE_WEAPON,
    EV_PUTAWAY_WEAPON,
    EV_WEAPON_ALT,
    EV_PULLBACK_WEAPON,
    EV_FIRE_WEAPON,
    EV_FIRE_WEAPON_LASTSHOT,
    EV_RECHAMBER_WEAPON,
    EV_EJECT_BRASS,
    EV_MELEE_SWIPE,
    EV_FIRE_MELEE,
    EV_PREP_OFFHAND,
    EV_USE_OFFHAND,
    EV_SWITCH_OFFHAND,
    EV_MELEE_HIT,
    EV_MELEE_MISS,
    EV_MELEE_BLOOD,
    EV_FIRE_WEAPON_MG42,
    EV_FIRE_QUADBARREL_1,
    EV_FIRE_QUADBARREL_2,
    EV_BULLET_HIT,
    EV_BULLET_HIT_CLIENT_SMALL,
    EV_BULLET_HIT_CLIENT_LARGE,
    EV_GRENADE_BOUNCE,
    EV_GRENADE_EXPLODE,
    EV_ROCKET_EXPLODE,
    EV_ROCKET_EXPLODE_NOMARKS,
    EV_FLASHBANG_EXPLODE,
    EV_CUSTOM_EXPLODE,
    EV_CUSTOM_EXPLODE_NOMARKS,
    EV_CHANGE_TO_DUD,
    EV_DUD_EXPLODE,
    EV_DUD_IMPACT,
    EV_BULLET,
    EV_PLAY_FX,
    EV_PLAY_FX_ON_TAG,
    EV_PHYS_EXPLOSION_SPHERE,
    EV_PHYS_EXPLOSION_CYLINDER,
    EV_PHYS_EXPLOSION_JOLT,
    EV_PHYS_JITTER,
    EV_EARTHQUAKE,
    EV_GRENADE_SUICIDE,
    EV_DETONATE,
    EV_NIGHTVISION_WEAR,
    EV_NIGHTVISION_REMOVE,
    EV_OBITUARY,
    EV_NO_FRAG_GRENADE_HINT,
    EV_NO_SPECIAL_GRENADE_HINT,
    EV_TARGET_TOO_CLOSE_HINT,
    EV_TARGET_NOT_ENOUGH_CLEARANCE,
    EV_LOCKON_REQUIRED_HINT,
    EV_FOOTSTEP_SPRINT,
    EV_FOOTSTEP_RUN,
    EV_FOOTSTEP_WALK,
    EV_FOOTSTEP_PRONE,
    EV_JUMP,
    EV_LANDING_DEFAULT,
    EV_LANDING_BARK,
    EV_LANDING_BRICK,
    EV_LANDING_CARPET,
    EV_LANDING_CLOTH,
    EV_LANDING_CONCRETE,
    EV_LANDING_DIRT,
    EV_LANDING_FLESH,
    EV_LANDING_FOLIAGE,
    EV_LANDING_GLASS,
    EV_LANDING_GRASS,
    EV_LANDING_GRAVEL,
    EV_LANDING_ICE,
    EV_LANDING_METAL,
    EV_LANDING_MUD,
    EV_LANDING_PAPER,
    EV_LANDING_PLASTER,
    EV_LANDING_ROCK,
    EV_LANDING_SAND,
    EV_LANDING_SNOW,
    EV_LANDING_WATER,
    EV_LANDING_WOOD,
    EV_LANDING_ASPHALT,
    EV_LANDING_CERAMIC,
    EV_LANDING_PLASTIC,
    EV_LANDING_RUBBER,
    EV_LANDING_CUSHION,
    EV_LANDING_FRUIT,
    EV_LANDING_PAINTEDMETAL,
    EV_LANDING_PAIN_DEFAULT,
    EV_LANDING_PAIN_BARK,
    EV_LANDING_PAIN_BRICK,
    EV_LANDING_PAIN_CARPET,
    EV_LANDING_PAIN_CLOTH,
    EV_LANDING_PAIN_CONCRETE,
    EV_LANDING_PAIN_DIRT,
    EV_LANDING_PAIN_FLESH,
    EV_LANDING_PAIN_FOLIAGE,
    EV_LANDING_PAIN_GLASS,
    EV_LANDING_PAIN_GRASS,
    EV_LANDING_PAIN_GRAVEL,
    EV_LANDING_PAIN_ICE,
    EV_LANDING_PAIN_METAL,
    EV_LANDING_PAIN_MUD,
    EV_LANDING_PAIN_PAPER,
    EV_LANDING_PAIN_PLASTER,
    EV_LANDING_PAIN_ROCK,
    EV_LANDING_PAIN_SAND,
    EV_LANDING_PAIN_SNOW,
    EV_LANDING_PAIN_WATER,
    EV_LANDING_PAIN_WOOD,
    EV_LANDING_PAIN_ASPHALT,
    EV_LANDING_PAIN_CERAMIC,
    EV_LANDING_PAIN_PLASTIC,
    EV_LANDING_PAIN_RUBBER,
    EV_LANDING_PAIN_CUSHION,
    EV_LANDING_PAIN_FRUIT,
    EV_LANDING_PAIN_PAINTEDMETAL,
    EV_MAX_EVENTS
};
static_assert(EV_MAX_EVENTS == 135, "the event numbers are fixed");
static_assert(EV_FOOTSTEP_SPRINT == 72 && EV_JUMP == 76 && EV_LANDING_DEFAULT == 77 && EV_LANDING_PAIN_DEFAULT == 106,
              "the event numbers are fixed");

// The event's name (also its display text); "" outside 0..134.
const char *BG_EventName(int event);
// "General" .. "Vehicle corpse", and "Event %s (%i)" for 17 + event.
const char *BG_EntityTypeName(int eType);

// ---------------------------------------------------------------------------
// Trajectories (Trajectory::trType). Stored in entity states and sent.

enum TrajectoryType
{
    TR_STATIONARY = 0,
    TR_INTERPOLATE = 1,       // position only, the clients interpolate
    TR_LINEAR = 2,
    TR_LINEAR_STOP = 3,       // linear until trTime + trDuration
    TR_SINE = 4,              // trBase + trDelta * sin(2 pi t / trDuration)
    TR_GRAVITY = 5,           // 800 units/s^2 down
    TR_ACCELERATE = 6,        // from rest, reaching trDelta at the end
    TR_DECELERATE = 7,        // from trDelta, at rest at the end
    TR_PHYSICS = 8,           // simulated by the clients; position only
    TR_LINEAR_LOCAL = 9,      // position only
    TR_GRAVITY_LOCAL = 10,    // position only
    TR_FIRST_PERSON = 11,     // position only
    TR_TYPE_COUNT = 12
};

// Position at time (ms). A kind outside 0..11 is a drop error.
void BG_EvaluateTrajectory(const Trajectory *tr, int atTime, Vec3 result);
// Velocity at time (ms). A kind outside 0..7 or of a position-only kind (8 and
// up) is a drop error. Kinds 6 and 7 give the derivative of their position.
void BG_EvaluateTrajectoryDelta(const Trajectory *tr, int atTime, Vec3 result);

// ---------------------------------------------------------------------------
// The predictable event ring of a player state: four slots indexed by the
// 8-bit sequence. Older events are overwritten after four.

constexpr int MAX_PS_EVENTS = 4;
constexpr int PS_EVENT_SEQUENCE_MASK = 0xFF;

void BG_QueuePlayerStateEvent(PlayerState *ps, int event, int eventParm);
// As above with parameter 0; nothing for event 0.
void BG_QueueEventIfSet(PlayerState *ps, int event);
// True for the events that stay in their owner's player state.
bool BG_IsPlayerPrivateEvent(int event);

// The hook a side calls for each event copied out of a player state (the
// server's weapon-event hook; none on the client).
typedef void (*PlayerEventHook)(int clientNum, int event);

// Fills es from ps: position and angles, flags, animation, the prone pitches,
// the event parameter and the events not private to the player. snap truncates
// origin and angles to whole numbers. hook may be null.
void BG_FillEntityStateFromPlayer(PlayerState *ps, EntityState *es, bool snap, PlayerEventHook hook);

// The player's eye: origin raised by the view height, the view bob at the
// bob cycle, the lean, and never less than 8 above the origin.
void BG_CalcPlayerEyeOrigin(int atTime, Vec3 out, const PlayerState *ps);

// Moves point sideways for a lean of fraction f (-1..1) at yaw: the right
// vector of (0, yaw, e * maxRoll) times e * distance, e = f * (2 - |f|).
void Vec3_AddLeanOffset(Vec3 point, float yaw, float leanFraction, float maxRoll, float distance);

// The colour of a hud element at time, faded from fromColor (r, g, b, a bytes).
void BG_GetHudElemFadeColor(int atTime, uint8_t out[4], const hudelem *elem);

// An item entity at its position at time touches the player's box reach.
bool BG_PlayerTouchesItem(const PlayerState *ps, const EntityState *item, int atTime);

// ---------------------------------------------------------------------------
// Seeded random numbers

// A float in [0, 0.99999988] from the seed, which advances. The same seed
// gives the same value and next seed on every side.
float BG_SeededRandomFloat(int *seed);

// ---------------------------------------------------------------------------
// Shellshock (bg_shellshock.cpp)

constexpr int SHELLSHOCK_MAX_CHANNELS = 64;
// Slots of the shock table: 0 is none, 1..15 the shocks the level precached.
constexpr int SHELLSHOCK_TABLE_SIZE = 16;
// "shock/%s.shock" of a shock name; a longer path is not opened.
constexpr int SHELLSHOCK_PATH_SIZE = 64;

struct ShellShockParams
{
    int screenBlurBlendFadeTime; // ms
    int screenBlurBlendTime;
    int screenFlashWhiteFadeTime;
    int screenFlashShotFadeTime;
    int screenType;              // 0 blurred, 1 flashed, 2 none
    int viewKickFadeTime;
    float viewKickRate;
    float viewKickRadius;
    uint8_t soundEnabled;
    char soundLoop[64];
    char soundLoopSilent[64];
    char soundEnd[64];
    char soundEndAbort[64];
    int soundFadeInTime;
    int soundFadeOutTime;
    float soundDryLevel;
    float soundWetLevel;
    char soundRoomType[16];
    float channelVolumes[SHELLSHOCK_MAX_CHANNELS];
    int soundModEndDelay;
    int soundLoopFadeTime;
    int soundLoopEndDelay;
    uint8_t lookControl;
    int lookControlFadeTime;
    float lookControlMouseSensitivityScale;
    float lookControlMaxPitchSpeed; // degrees per second
    float lookControlMaxYawSpeed;
    uint8_t movement;
};

// The shock dvars in their registration order, the channel volumes among them.
void BG_RegisterShellShockDvars();
// One "bg_shock_volume_<channel>" per sound channel (a name too long for its
// buffer is refused with a warning).
void BG_RegisterShockVolumeDvars();
// Sets the shock dvars from "shock/<name>.shock", falling back to
// "shock/default.shock"; 0 when neither opens, else 1 when every listed dvar
// was given.
int BG_LoadShellShockFile(const char *name);
void BG_SaveShellShockFile(const char *name);
void BG_ReadShellShockParams(ShellShockParams *out);
// The table both sides share: filled when a shock is precached (server) or
// its config string arrives (client); null clears a slot.
void BG_SetShellShockParams(int index, const ShellShockParams *params);
const ShellShockParams *BG_GetShellShockParams(int index);
void BG_ClearShellShockTable();
