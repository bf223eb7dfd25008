// Missiles and grenades: launching grenades and rockets, the per-frame run
// that moves a missile, traces its path and hands every hit to the impact
// code, destabilised rockets, guided rockets, the attractors and repulsors
// scripts place, impacts, rebounds, resting and sticking, duds and the
// explosions (at impact and timed), smoke sources and the missile dvars.
// Every missile moves in the game's fixed 50 ms steps on the main thread.
#pragma once

#include "server_game/g_local.h"

#include <cstdint>
#include <cstring>

struct TraceResult;
struct WeaponDef;

// The missile's view of gentity::kindData.
struct MissileKindData
{
    float destabilizeWait; // rockets: ms after pos.trTime at which the next destabilisation step is due
    int32_t birthTime;     // grenades: level time at which the fuse was set
    float travelled;       // distance flown (with a projectileActivateDist); -1e10 once a dud
    float restNormal[3];   // normal of the surface a grenade rests or sticks on
    int32_t team;          // session team of the launching client, 0 without one
    float curvature[3];    // rockets: velocity added per second, or angular rates while destabilised
    float targetOffset[3]; // guided rockets: added to the target's origin
    int32_t javelinStage;  // Javelin: 0 soft launch, 1 climbing, 2 descending
    int32_t flightMode;    // Javelin: 1 direct, 0 top attack
};
static_assert(sizeof(MissileKindData) <= ENTITY_KIND_DATA_SIZE, "missile data fits the kind block");

// kindData is a byte block: reads and writes go through a copy.
inline MissileKindData G_MissileData(const gentity *missile)
{
    MissileKindData data;
    memcpy(&data, missile->kindData, sizeof(data));
    return data;
}
inline void G_SetMissileData(gentity *missile, const MissileKindData &data)
{
    memcpy(missile->kindData, &data, sizeof(data));
}

// eFlags of missiles.
constexpr int EF_BOUNCE = 0x1000000;     // bounces and can come to rest (every grenade)
constexpr int EF_ROCKET = 0x400;
constexpr int EF_NODRAW = 0x20;
constexpr int EF_TELEPORT_BIT = 0x2;
constexpr int EF_SMOKE_STARTED = 0x80000; // a smoke source started this frame
// Game flags of missiles.
constexpr int FL_DESTABILIZING = 0x10000;  // destabilisation has started
constexpr int FL_STABLE_MISSILE = 0x20000; // never destabilises

constexpr int MISSILE_CLIP_MASK = 0x2806891;
constexpr int CONTENTS_WATER_VOLUME = 0x20;
constexpr int SURF_NO_IMPACT = 0x4;         // a missile meeting it vanishes without exploding
constexpr int SURF_FLESH_FLAGS = 0x700000;  // surface type 7 in bits 20..24
constexpr int SURF_TYPE_GLASS = 9;
constexpr int SURF_TYPE_WATER = 20;
constexpr float MISSILE_DUD_TRAVELLED = -10000000000.0f;

// Values of the weapon file the missiles read.
enum ProjExplosionType
{
    PROJEXP_GRENADE,
    PROJEXP_ROCKET,
    PROJEXP_FLASHBANG,
    PROJEXP_NONE,
    PROJEXP_DUD,
    PROJEXP_SMOKE,
    PROJEXP_HEAVY_EXPLOSIVE,
};
enum Stickiness
{
    STICK_NONE,
    STICK_ALL,
    STICK_GROUND,
    STICK_GROUND_KEEP_YAW,
};
enum GuidedMissileType
{
    MISSILE_GUIDANCE_NONE,
    MISSILE_GUIDANCE_SIDEWINDER,
    MISSILE_GUIDANCE_HELLFIRE,
    MISSILE_GUIDANCE_JAVELIN,
};

// ---------------------------------------------------------------------------
// Dvars

void G_RegisterMissileDvars();
void G_RegisterMissileDebugDvars();

extern const Dvar *missileHellfireMaxSlope;
extern const Dvar *missileHellfireUpAccel;
extern const Dvar *missileJavClimbHeightDirect;
extern const Dvar *missileJavClimbHeightTop;
extern const Dvar *missileJavClimbAngleDirect;
extern const Dvar *missileJavClimbAngleTop;
extern const Dvar *missileJavClimbCeilingDirect;
extern const Dvar *missileJavClimbCeilingTop;
extern const Dvar *missileJavTurnRateDirect;
extern const Dvar *missileJavTurnRateTop;
extern const Dvar *missileJavAccelClimb;
extern const Dvar *missileJavAccelDescend;
extern const Dvar *missileJavSpeedLimitClimb;
extern const Dvar *missileJavSpeedLimitDescend;
extern const Dvar *missileJavTurnDecel;
extern const Dvar *missileJavClimbToOwner;
extern const Dvar *missileWaterMaxDepth;
extern const Dvar *missileDebugDraw;
extern const Dvar *missileDebugText;
extern const Dvar *missileDebugAttractors;

// A dvar's value, or its default before registration (tests call in early).
float G_MissileDvarFloat(const Dvar *dvar, float fallback);
bool G_MissileDvarBool(const Dvar *dvar);

// ---------------------------------------------------------------------------
// Launch and flight (g_missile.cpp)

// Fills the missile rows of the handler table (at every level start).
void G_InitMissileHandlers();
gentity *G_LaunchGrenade(gentity *owner, const float *start, const float *velocity, int weapon, int weaponModel,
                         bool rotate, int fuseMsec);
// start is moved in place for Javelins. target and targetOffset may be null.
gentity *G_LaunchRocket(float *start, gentity *owner, int weapon, const float *direction, const float *addVelocity,
                        gentity *target, const float *targetOffset);
void G_MissileFrame(gentity *missile);
void G_MissileAdvance(gentity *missile, float *result);
// A point trace passing the entity and its owner, with character hit boxes;
// a trace that starts solid reports fraction 0 and the normal end -> start.
void G_MissileTrace(TraceResult *result, const float *start, const float *end, int passEntityNum, int contentsMask);
void G_RocketDestabilize(gentity *missile);
// The missile's velocity at a time: the integrated delta of rockets the game
// moves itself (kind 1), else the trajectory's.
void G_MissileVelocity(const gentity *missile, int atTime, float *velocity);
// The number the missile's traces pass: its owner, else itself.
int G_MissilePassEntity(const gentity *missile);
// A frag grenade held for throwing back: its touch runs as if the player
// touched it and the player's throw-back owner comes from the grenade.
void G_CheckGrenadeThrowBack(gentity *player, int weapon);

// ---------------------------------------------------------------------------
// Guidance (g_missile_guided.cpp)

void G_GuideMissile(gentity *missile);
bool G_MissileAccelerationDone(const gentity *missile);
void G_MissileAimPoint(const gentity *missile, float *aim);

// ---------------------------------------------------------------------------
// Attractors and repulsors (g_missile_attractor.cpp)

constexpr int MAX_MISSILE_ATTRACTORS = 32;

struct MissileAttractor
{
    uint8_t inUse;
    uint8_t isAttractor;
    int32_t entityNumber; // 1023: the fixed origin
    float origin[3];
    float strength;
    float maxDist;
};

void G_ClearMissileAttractors();
// Fills the lowest free slot (a fixed origin when entity is null); -1 when
// every slot is in use or maxDist is not above 0, MISSILE_ATTRACTOR_BAD_STRENGTH
// for a strength that is not a finite number.
constexpr int MISSILE_ATTRACTOR_BAD_STRENGTH = -2;
int G_AddMissileAttractor(bool isAttractor, gentity *entity, const float *origin, float strength, float maxDist);
int G_FindFreeAttractorSlot();
const MissileAttractor *G_MissileAttractorSlot(int index);
void G_ReleaseEntityAttractors(gentity *entity);
void G_ApplyMissileAttractors(gentity *missile);
void G_DrawMissileAttractors();

// Script functions and methods.
void GScr_missile_createattractorent();
void GScr_missile_createattractororigin();
void GScr_missile_createrepulsorent();
void GScr_missile_createrepulsororigin();
void GScr_missile_deleteattractor();
void ScrCmd_missile_settarget(uint32_t entref);
void ScrCmd_detonate(uint32_t entref);

// ---------------------------------------------------------------------------
// Impact and explosion (g_missile_impact.cpp)

void G_MissileStrike(gentity *missile, TraceResult *trace, const float *move, const float *endPoint);
bool G_GrenadeRebound(gentity *missile, TraceResult *trace);
bool G_ProjectileImpactDetonates(gentity *missile, const TraceResult *trace);
void G_WarnGrenadeDanger(gentity *grenade);
int G_MissileSplashMeansOfDeath(const gentity *missile);
void G_MissileDetonate(gentity *missile);
void G_SmokeSourceThink(gentity *entity);
// The trace's surface type (bits 20..24 of its surface flags).
int G_TraceSurfaceType(const TraceResult *trace);
