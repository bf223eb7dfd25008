// Damage and death: the one damage entry every hurt goes through, the death
// of players, radius damage with its exposure test, flash grenades, the
// hit-location damage table and the names scripts know for means of death
// and body regions.
#pragma once

#include "script/scr_string.h"
#include "universal/net_fields.h"

#include <cstdint>

struct gentity;

enum MeansOfDeath
{
    MOD_UNKNOWN,
    MOD_PISTOL_BULLET,
    MOD_RIFLE_BULLET,
    MOD_GRENADE,
    MOD_GRENADE_SPLASH,
    MOD_PROJECTILE,
    MOD_PROJECTILE_SPLASH,
    MOD_MELEE,
    MOD_HEAD_SHOT,
    MOD_CRUSH,
    MOD_TELEFRAG,
    MOD_FALLING,
    MOD_SUICIDE,
    MOD_TRIGGER_HURT,
    MOD_EXPLOSIVE,
    MOD_IMPACT,

    MOD_COUNT
};

enum HitLocation
{
    HITLOC_NONE,
    HITLOC_HELMET,
    HITLOC_HEAD,
    HITLOC_NECK,
    HITLOC_TORSO_UPPER,
    HITLOC_TORSO_LOWER,
    HITLOC_R_ARM_UPPER,
    HITLOC_L_ARM_UPPER,
    HITLOC_R_ARM_LOWER,
    HITLOC_L_ARM_LOWER,
    HITLOC_R_HAND,
    HITLOC_L_HAND,
    HITLOC_R_LEG_UPPER,
    HITLOC_L_LEG_UPPER,
    HITLOC_R_LEG_LOWER,
    HITLOC_L_LEG_LOWER,
    HITLOC_R_FOOT,
    HITLOC_L_FOOT,
    HITLOC_GUN,

    HITLOC_COUNT
};

// Damage flags handed through to scripts.
constexpr int DFLAGS_RADIUS = 0x5;
constexpr int DFLAGS_ARMOR_PIERCING = 0x2;
constexpr int DFLAGS_PENETRATION = 0x8;

constexpr int CONTENTS_CORPSE_BODY = 0x4000000;

// The name scripts receive ("badMOD" above the table).
const char *G_MeansOfDeathName(int meansOfDeath);
// The table position of a name, -1 when unknown.
int G_MeansOfDeathForText(const char *name);
// A script built-in's parameter read as a means-of-death name; an unknown
// name is a script error on that parameter.
int G_MeansOfDeathForName(int parameterIndex);
// Pushes the script name of a team number as the built-in's result: "free",
// "axis", "allies" or "spectator"; any other number is warned about and
// pushes undefined.
void AddScrTeamName(int team);
const char *G_HitLocationName(int hitLocation);
// The interned name while a game runs (set up by the table load), else 0.
ScrStringId G_HitLocationScriptString(int hitLocation);

// Each game start reads the table and interns the names; the game's end
// gives the names back (every start interns them again).
void G_LoadHitLocationDamageTable();
void G_ReleaseHitLocationStrings();
float G_HitLocationDamageScale(int weapon, int hitLocation);
int G_GetInflictorWeapon(gentity *entity);
float G_EntityDistanceToPoint(const gentity *entity, const float *point);
float G_EntityDistanceSquaredToPoint(const gentity *entity, const float *point);

// The damage entry. direction and point may be null; inflictor and attacker
// may be null (the world); weapon -1 is the inflictor's weapon.
void G_ApplyDamage(gentity *target, gentity *inflictor, gentity *attacker, const float *direction,
                   const float *point, int damage, int flags, int meansOfDeath, int weapon, int hitLocation,
                   int timeOffset, int attachmentIndex = 0, ScrStringId partName = 0);
// What "finishplayerdamage" does once the player damage callback decides the
// hit counts: knockback, the blood events, the damage feedback, health down
// with the "damage" notify, then last stand, death or pain. point and
// direction may be null; inflictor and attacker null are the world.
void G_FinishPlayerDamage(gentity *target, gentity *inflictor, gentity *attacker, int damage, int dflags,
                          int meansOfDeath, int weapon, const float *point, const float *direction, int hitLocation,
                          int timeOffset);
// The flinch animation of a hit from direction (null: none) against the view yaw.
int G_FlinchYawAnim(const float *direction, float viewYaw);
void G_HandlePlayerDeath(gentity *self, gentity *inflictor, gentity *attacker, int damage, int meansOfDeath,
                         int weapon, const float *direction, int hitLocation, int timeOffset);
void G_SetDeadViewYaw(gentity *attacker, gentity *inflictor, gentity *self);

// True when a living opponent of the attacker (not the attacker, not on its
// team) took damage. coneDir null with coneCos -1 is a full sphere.
bool G_ApplyRadiusDamage(const float *origin, gentity *inflictor, gentity *attacker, float maxDamage,
                         float minDamage, float radius, float coneCos, const float *coneDir, gentity *ignore,
                         int meansOfDeath, int weapon);
float G_EntityExposureFraction(gentity *inflictor, const float *origin, gentity *target, float coneCos,
                               const float *coneDir, int contentMask);
// The five points the exposure test looks at from origin; true for a player,
// whose exposure counts the clear points (G_ExposureOfClearPoints), false for
// others, exposed when any one is clear.
bool G_EntityExposurePoints(const float *origin, const gentity *target, float points[5][3]);
float G_ExposureOfClearPoints(int clear);
// The entities whose bounds meet the cube of half-size radius x sqrt 2.
int G_EntitiesInRadiusBox(const float *origin, float radius, int *list /* MAX_GENTITIES */);

// What can block sight along segments lying inside one box, gathered once for
// a batch of sight tests that runs no script between them (a script can move
// or free what blocks): the linked entities, and the bounds of the world's
// brushes and placed static models there. A segment clear of all those bounds
// needs no trace, nor one ending inside a box brush.
constexpr int SIGHT_WORLD_BOUNDS = 256;
struct SightBlockers
{
    float mins[3];
    float maxs[3];
    int contentsMask;
    int count;
    uint16_t list[MAX_GENTITIES];
    // Terrain or more brushes than fit: every segment is traced.
    bool worldUnbounded;
    int worldCount;
    float worldMins[SIGHT_WORLD_BOUNDS][3];
    float worldMaxs[SIGHT_WORLD_BOUNDS][3];
    // The brush is its bounds (no other sides).
    bool worldIsBox[SIGHT_WORLD_BOUNDS];
    int worldBrush[SIGHT_WORLD_BOUNDS]; // its number, each listed once (static model i: -1 - i)
    // G_EntityLinkChanges when gathered.
    uint32_t linkChanges;
};
void G_GatherSightBlockers(SightBlockers *blockers, const float *mins, const float *maxs, int contentsMask);
// The blockers of a smaller box taken from a wide gather while no entity was
// linked, unlinked or spawned since (and the box lies inside it); else a
// gather of its own.
void G_NarrowSightBlockers(SightBlockers *blockers, const SightBlockers *wide, const float *mins, const float *maxs);
// Whether start + t delta for t in [0, length] comes into the box grown by
// slack on every side (a slab test).
bool G_SegmentNearBox(const float *start, const float *delta, float length, const float *mins, const float *maxs,
                      float slack);
// G_SightTracePassed's answer for the gathered mask; a segment leaving the
// box takes the plain test.
bool G_SightPassedAmong(const SightBlockers *blockers, const float *start, const float *end, int skipEntity,
                        int skipEntity2);
void G_FlashbangRadius(const float *origin, float radius, float innerRadius, gentity *attacker, int team);
// While on, radius damage passes players by ("setplayerignoreradiusdamage").
void G_SetPlayerIgnoreRadiusDamage(bool ignore);

// The script side of damage: notifies with their arguments and the two
// player callbacks. Until the game's script built-ins push these onto the
// VM, a hook (tests) sees each; with no hook the player damage callback
// does what the stock game-type script does: finishes the damage.
enum GameDamageEventKind
{
    GDE_NOTIFY_DAMAGE,    // "damage"
    GDE_NOTIFY_FLASHBANG, // "flashbang"
    GDE_PLAYER_DAMAGE,    // "CodeCallback_PlayerDamage"
    GDE_PLAYER_KILLED,    // "CodeCallback_PlayerKilled"
    GDE_PLAYER_LAST_STAND, // "CodeCallback_PlayerLastStand"
};
struct GameDamageEvent
{
    GameDamageEventKind kind;
    int entity;
    int inflictor; // -1 undefined
    int attacker;  // -1 undefined
    int damage;
    int flags;
    int meansOfDeath;
    int weapon;
    int hitLocation;
    int timeOffset;
    bool hasDirection;
    bool hasPoint;
    float direction[3];
    float point[3];
    int attachmentIndex;
    ScrStringId partName;
    int deathAnimDuration;
    float distanceFraction; // flashbang
    float angleFraction;
    int team;
};
typedef void (*GameDamageEventHook)(const GameDamageEvent *event);
void G_SetDamageEventHook(GameDamageEventHook hook);
