// Bullet fire: one trigger pull of a bullet weapon traced on the server, one
// bullet or a spread weapon's pellets, each along a seeded random point of
// its spread cone (the client game draws the same points), damaging what it
// hits, firing damage triggers on its way, leaving impact events and going
// through surfaces by the penetration table. Players are moved back to where
// they stood at the shot time (anti-lag) for the traces and put back after.
#pragma once

#include "collision/cm_public.h"
#include "player/bg_weapons.h"
#include "server/sv_world.h"

struct gentity;

// What one trigger pull fires from, built by the player, turret and vehicle
// fire code.
struct WeaponFireContext
{
    float forward[3];
    float right[3];
    float up[3];
    float origin[3];
    float spare[3]; // not read by bullet fire
    const WeaponDef *weapon;
};

// One bullet trace's result.
struct BulletHitRecord
{
    TraceResult trace;
    gentity *hitEntity; // null for a miss, the world and dynamic entities
    float hitPosition[3];
    uint8_t hitShooter;
    int surfaceType;
};

// Where players stood before a rewind, by client slot: how each was placed
// there, and how once moved (the origin he was moved to among it), and whom
// it moved. A player a script freed, respawned or moved in between is left
// where he now is.
constexpr int ANTILAG_CLIENTS = 64;
struct AntilagSaveArea
{
    WorldPlacing before[ANTILAG_CLIENTS];
    WorldPlacing after[ANTILAG_CLIENTS];
    int reuseCount[ANTILAG_CLIENTS];
    uint8_t moved[ANTILAG_CLIENTS];
};

// The mask bullets collide with.
constexpr int BULLET_CONTENTS = 0x2806831;
// The hit-location priorities handed to hit-box traces (rifle bullets and the
// rest), by hit class: the 19 hit locations, then 0 (takes no hits) for the
// other classes a model may give a bone, as the trace reads a byte's worth.
constexpr int HIT_CLASS_COUNT = 256;
extern const uint8_t g_riflePriorityMap[HIT_CLASS_COUNT];
extern const uint8_t g_bulletPriorityMap[HIT_CLASS_COUNT];

// shooterEntity may be null (no entity is skipped).
void G_BulletFire(gentity *attacker, float spread, const WeaponFireContext *context, gentity *shooterEntity,
                  int shotTime);
void G_AntilagRewindClients(int shotTime, AntilagSaveArea *save);
// The same for the players a shot can reach: those whose box, where they
// stand or where they stood, comes near the cone from start along the unit
// vector dir out to range, widening by slope per unit, plus radius all round.
// The others stay where they are: no trace of the shot meets them either way.
void G_AntilagRewindClientsNear(int shotTime, AntilagSaveArea *save, const float *start, const float *dir,
                                float range, float slope, float radius);
void G_AntilagRestoreClients(AntilagSaveArea *save);
// direction may be null.
void G_BulletEndPosition(float *direction, float *end, int seed, float spread, const WeaponFireContext *context,
                         float range);
void G_RandomConeDirection(int seed, float *x, float *y);
int G_BulletDamageAtRange(const WeaponDef *weapon, const BulletPath *path, const BulletHitRecord *hit);
bool G_BulletTrace(BulletHitRecord *hit, const BulletPath *path, const WeaponDef *weapon, gentity *shooter,
                   int defaultSurfaceType);
// outHitFlags: 1 head shot, 2 kill.
void G_BulletHit(BulletHitRecord *hit, const BulletPath *path, const WeaponDef *weapon, gentity *attacker,
                 int damageFlags, int shotTime, int *outHitFlags, bool makeImpactEvent);
// *outEvent is the event entity made, or null.
void G_BulletImpactEvent(const float *normal, const BulletPath *path, const BulletHitRecord *hit,
                         const WeaponDef *weapon, gentity **outEvent, int eventFlags);
// One bullet along its path: through glass and (rifle bullets) players, or
// through surfaces by the penetration table. shooter may be null.
void G_BulletFireSimple(BulletPath *path, const WeaponDef *weapon, gentity *attacker, gentity *shooter,
                        int shotTime);
void G_BulletFirePenetrating(BulletPath *path, const WeaponDef *weapon, gentity *attacker, gentity *shooter,
                             int shotTime);
