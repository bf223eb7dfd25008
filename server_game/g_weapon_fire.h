// Player weapon fire: the weapon events the client think replays turned into
// shots (bullets, grenades thrown or launched, rockets), the offhand grenade
// throw and the melee swing; the grenade throw and rocket launch also serve
// turrets and vehicles. Also the turret's shot along its user's view and the
// live grenades a dying player lets go.
#pragma once

#include "server_game/g_bullet.h"

#include "collision/cm_public.h"

struct gentity;
struct PlayerState;

// The melee traces' mask: the bullet mask without water, with 0x80.
constexpr int MELEE_CONTENTS = 0x2806891;

void G_BuildPlayerFireContext(gentity *player, const WeaponDef *weapon, WeaponFireContext *context);
// The three fire events; the shot time is the anti-lag time (or level time).
void G_PlayerFireWeapon(gentity *player, int shotTime);
void G_PlayerUseOffhand(gentity *player);
void G_PlayerMelee(gentity *player, int shotTime);
// The entity hit, or null.
gentity *G_MeleeSwing(gentity *attacker, int shotTime, const WeaponFireContext *context, float range, float width,
                      float height);
gentity *G_MeleeHitEntity(gentity *attacker, const WeaponFireContext *context, float range, float width,
                          float height);
bool G_MeleeTrace(gentity *attacker, const WeaponFireContext *context, int damage, float range, float width,
                  float height, TraceResult *outTrace, float *outHitPosition);
// The grenade entity, or null when none was launched.
gentity *G_ThrowGrenade(const WeaponFireContext *context, gentity *owner, int weapon, int weaponModel);
gentity *G_LaunchGrenadeProjectile(const WeaponFireContext *context, gentity *owner, int weapon, int weaponModel);
// addedVelocity, target and targetOffset go to the rocket launch unchanged.
gentity *G_FireRocket(const WeaponFireContext *context, gentity *owner, int weapon, float spread,
                      const float *addedVelocity, gentity *target, const float *targetOffset);
int G_IsLivingEnemyPlayer(const gentity *entity, const gentity *other);
// A point of the unit disc from the game's random source.
void G_RandomDiscPoint(float *x, float *y);
// Scales x and y to an approximate unit length (one refined reciprocal
// square root estimate); z is untouched.
void Vec2_FastNormalize(float *v);

// The melee charge a command asks for is honoured only towards a living
// opponent within its distance along its yaw; otherwise the command's charge
// is cleared before the player move.
struct UserCmd;
void G_CheckMeleeCharge(gentity *player, UserCmd *cmd);

// A turret's shot from its muzzle along its user's view.
void G_BuildTurretFireContext(gentity *turret, gentity *user, WeaponFireContext *context);
void G_FireTurretShot(gentity *turret, gentity *user, float spread);
// A vehicle's shot from a tag's frame (rows forward, right, up) and origin:
// bullets credited to the attacker with the vehicle as weapon entity, or a
// projectile launched with the vehicle's velocity toward the target (null:
// none) at the offset. The missile, or null.
gentity *G_FireVehicleWeapon(gentity *vehicle, gentity *attacker, int weapon, const float axis[3][3],
                             const float *origin, float spread, gentity *target, const float *targetOffset);

// A dying player's cooked grenade, and the perk's dropped grenade.
void G_DropLiveGrenadesOnDeath(gentity *self, int meansOfDeath);


