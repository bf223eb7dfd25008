// Turrets: stationary guns placed by the map ("misc_mg42", "misc_turret")
// or spawned by scripts, mounted by a player standing behind them within
// their arcs; the mounted player's view is held to the arcs, the gun follows
// it and the attack button fires the turret's weapon. An idle gun swings back
// to its rest pitch. Main thread only, on the 50 ms think and the user's frame.
#pragma once

#include "server_game/g_local.h"

constexpr int MAX_TURRETS = 32;
constexpr int TURRET_FLAG_SNAP = 0x800;
constexpr int TURRET_STEP_MSEC = 50;

struct TurretRecord
{
    int inUse;
    int flags; // TURRET_FLAG_SNAP
    int fireTimeLeft;
    float pitchMin; // -toparc, never above 0
    float yawMin;   // -rightarc, never above 0
    float pitchMax; // bottomarc, never below 0
    float yawMax;   // leftarc, never below 0
    float dropPitch; // -90 until the first think found the rest pitch
    int stance;      // 0 stand, 1 duck, 2 prone
    int prevStance;  // the user's stance when he mounted, -1 none
    int loopSoundTimeLeft;
    float mountOrigin[3];
    float playerSpread;
    float unused;
    int triggerHeld;
    uint8_t loopFireSound;
    uint8_t loopFireSoundPlayer;
    uint8_t stopFireSound;
    uint8_t stopFireSoundPlayer;
};

extern TurretRecord g_turrets[MAX_TURRETS];

// The gun angles in the entity state: pitch, yaw and the barrel pitch (kept 0).
float *G_TurretGunAngles(gentity *turret);
TurretRecord *G_TurretRecord(gentity *turret);

void SP_misc_mg42(gentity *entity);
// The error of a turret whose weapon is no turret weapon (its name).
extern const char G_NOT_A_TURRET_WEAPON[];
void G_SpawnTurret(gentity *entity, const char *weaponName);
void G_InitTurretHandlers();
void G_ResetTurrets();

void G_TurretFirstThink(gentity *turret);
void G_TurretIdleThink(gentity *turret);
bool G_TurretMoveGunToward(gentity *turret, float pitch, float yaw);
bool G_TurretUserWithinArc(gentity *turret, gentity *player);
bool G_TurretAcceptsUser(gentity *turret, gentity *player);
// One arc limit from an arc of the map, the weapon or a script, in degrees: a
// minimum is the negated arc and never above 0, a maximum the arc and never
// below 0. NaN gives 0, as the gun's clamp and the user's view clamp must
// get a number.
float G_TurretArcLimit(float arc, bool minimum);
// Where a tag of the turret's model stands in the world; false without the
// model instance or the tag.
bool G_TurretTagWorldOrigin(gentity *turret, const char *tag, float *origin);
void G_TurretUse(gentity *turret, gentity *user, gentity *activator);
// The view clamp of one axis: the middle of the arc as base and half the
// total arc as range.
void G_TurretViewClamp(float turretAngle, float arcMin, float arcMax, float *base, float *range);
void G_RunUsedTurret(gentity *turret);
void G_TurretUserFrame(gentity *user, gentity *turret);
void G_TurretLoopSoundFrame(gentity *turret);
void G_TurretDismountUser(gentity *turret);
void G_ReleaseTurret(gentity *turret);
// Placing the mounted player: the yaw variant (leaf k, blended with k + 1 by
// frac) of m variants spaced rotateInc degrees for the gun's tag yaw; and the
// height variant of n whose root heights bracket the target height, visited
// from the last to the first: *child the one the visit stopped at (0 when
// none did), *previous the one visited before it (-1 when it was the first
// visited or none stopped it) and *weight the child's share against it.
void G_TurretYawVariant(float tagYaw, float rotateInc, int m, int *k, float *frac);
void G_TurretHeightVariant(const float *rootHeights, int n, float target, int *child, int *previous, float *weight);

// Places the mounted user behind the gun by blending his turret animations
// (each frame, after the gun follows his view).
void G_PositionPlayerOnTurret(gentity *turret, gentity *user);
// The controller of the turret's rows: the aim bones take the gun angles, the
// flash bone the barrel pitch.
void G_TurretBoneController(const gentity *turret, int *boneMask);

// A spawning player gets off the turret he owns.
void G_ClientLeaveTurret(gentity *player);
