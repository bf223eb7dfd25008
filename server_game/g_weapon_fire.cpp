// Player weapon fire, melee, grenades and rockets; see g_weapon_fire.h.
#include "server_game/g_weapon_fire.h"
#include "server_game/g_missile.h"

#include "server_game/g_client.h"
#include "server_game/g_combat.h"
#include "server_game/g_local.h"
#include "server_game/g_misc.h"
#include "server_game/g_player_anim.h"
#include "server_game/g_scr_main.h"
#include "server_game/g_taglink.h"
#include "server_game/g_trigger.h"
#include "server_game/g_turret.h"
#include "server_game/g_vehicle.h"

#include "player/bg_animscript.h"
#include "player/pm_local.h"
#include "server/sv_world.h"
#include "universal/com_error.h"
#include "universal/com_math.h"
#include "universal/surfaceflags.h"
#include "universal/usercmd.h"

#include <cmath>
#include <cstring>

namespace
{
// A mask of two bits; either one set counts as mounted.
constexpr int EF_TURRET_MOUNTED = 0x300;
constexpr int WEAPFLAG_OFFHAND = 0x2;
constexpr int GRENADE_PROJECTILE_FLAG = 0x20000;
// The rocket's aim point is placed this far ahead. The direction is normalized afterwards, so the
// distance cancels out and only the spread angle matters.
constexpr float ROCKET_AIM_DISTANCE = 16.0f;
// Speed taken from a firing client along his view direction, for each rocket.
constexpr float ROCKET_PUSH_BACK = 64.0f;
constexpr float DEG_TO_RAD = 0.017453292f;
constexpr int MELEE_DEBUG_FRAMES = 200;
constexpr float DEATH_DROP_HEIGHT = 40.0f;
constexpr float DEATH_DROP_SPEED = 160.0f;

// (right, up) multipliers of the five melee rays.
const float s_meleeOffsets[5][2] = {{0, 0}, {1, 1}, {-1, 1}, {1, -1}, {-1, -1}};

// The game's random source in the C library's range 0..32767.
int RandomInt()
{
    // The mask makes the result non-negative and below 32768, so dividing by 32768 gives a
    // fraction that can be 0 but never reaches 1.
    return Rand_SharedDraw() & 0x7FFF;
}

// Both the flag and the active field must be set. Firing and melee return early on this, because a
// mounted player's shots go through G_FireTurretShot.
bool MountedOnTurret(const gentity *player)
{
    return (player->client->ps.eFlags & EF_TURRET_MOUNTED) && player->active;
}

const WeaponDef *WeaponOf(int weapon)
{
    return BG_GetWeaponDef(weapon);
}

// Maps an index outside the weapon arrays to weapon 0, so the result can index weaponModels. It
// checks against the array size, not against the number of registered weapons.
int ClampWeapon(int weapon)
{
    return weapon >= 0 && weapon < MAX_WEAPONS ? weapon : 0;
}

// The thrower's own motion along the throw goes with the grenade.
void InheritOwnerMotion(gentity *grenade, const gentity *owner, const float *velocity)
{
    // The launch can return null, and an owner without a client has no player velocity to pass on.
    if (!grenade || !owner->client)
        return;
    // Works on a copy because normalizing changes the vector in place.
    float d[3];
    Vec3_Copy(velocity, d);
    if (Vec3_NormalizeAndLength(d) == 0.0f)
        return;
    // Only the part along the throw is added. An owner running at 200 straight along it adds 200,
    // one running sideways adds 0, and one backing away at 200 takes 200 off.
    const float along = Vec3_Dot(owner->client->ps.velocity, d);
    Vec3_MultiplyAdd(grenade->state.lerp.pos.trDelta, along, d, grenade->state.lerp.pos.trDelta);
}

void MeleeDebugLine(const float *start, const float *end, bool hit)
{
    static const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    static const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    G_DebugLine(start, end, hit ? green : red, 0, MELEE_DEBUG_FRAMES);
}

void MeleePointTrace(TraceResult *trace, gentity *attacker, const float *start, const float *end)
{
    // Zero mins and maxs shrink the traced box to a point, so melee width and height come from the
    // pattern of rays and not from the trace itself.
    static const float zero[3] = {0.0f, 0.0f, 0.0f};
    CM_ClearTraceResult(trace);
    TraceFilter filter;
    // The attacker's own number goes into the filter, since the rays start at his eye, within his
    // own body.
    SV_InitTraceFilter(&filter, G_EntityNumber(attacker));
    SV_TraceBoxThroughWorld(trace, start, zero, zero, end, &filter, MELEE_CONTENTS, true, g_bulletPriorityMap,
                            true);
}
} // namespace

// ---------------------------------------------------------------------------
// Small pieces

int G_IsLivingEnemyPlayer(const gentity *entity, const gentity *other)
{
    // Here entity is the possible victim and other the one who would attack him. The life test
    // relies on enum order: each pm_type from PM_DEAD upward counts as not living.
    return entity->takeDamage && entity != other && entity->client && other->client &&
                   entity->client->ps.pm_type < PM_DEAD && !G_OnSameTeam(entity, other)
               ? 1
               : 0;
}

// Gives a point inside the unit circle. The radius is drawn evenly and not by area, so points
// crowd the centre: half of them fall within radius 0.5, which is a quarter of the area. Each call
// takes two draws from the shared random source.
void G_RandomDiscPoint(float *x, float *y)
{
    const float angle = static_cast<float>(RandomInt()) / 32768.0f * 360.0f * DEG_TO_RAD;
    const float radius = static_cast<float>(RandomInt()) / 32768.0f;
    *x = std::cos(angle) * radius;
    *y = std::sin(angle) * radius;
}

// Scales by an approximate inverse square root, so the resulting length is close to 1 but not
// exact. A zero vector stays zero, because the estimate for length 0 is large but finite.
void Vec2_FastNormalize(float *v)
{
    const float lengthSq = v[0] * v[0] + v[1] * v[1];
    uint32_t bits;
    // memcpy reads the float's bits without breaking the aliasing rules.
    std::memcpy(&bits, &lengthSq, sizeof(bits));
    bits = 0x5f3759dfu - (bits >> 1);
    float y;
    std::memcpy(&y, &bits, sizeof(y));
    // One Newton step, which brings the first estimate to within about 0.2 percent.
    y *= 1.5f - 0.5f * lengthSq * y * y;
    v[0] *= y;
    v[1] *= y;
}

// Adds the fire view offset to pitch and yaw, so shots and throws follow it; G_PlayerMelee builds
// its own context from the plain view angles. The player must have a client.
void G_BuildPlayerFireContext(gentity *player, const WeaponDef *weapon, WeaponFireContext *context)
{
    const GameClient *client = player->client;
    const float angles[3] = {client->ps.viewangles[0] + client->fireViewOffset[0],
                             client->ps.viewangles[1] + client->fireViewOffset[1], client->ps.viewangles[2]};
    Angles_ToVectors(angles, context->forward, context->right, context->up);
    G_GetPlayerViewOrigin(&client->ps, context->origin);
    Vec3_Clear(context->spare);
    context->weapon = weapon;
}

// ---------------------------------------------------------------------------
// Grenades and rockets

gentity *G_ThrowGrenade(const WeaponFireContext *context, gentity *owner, int weapon, int weaponModel)
{
    const WeaponDef *def = WeaponOf(weapon);
    float velocity[3];
    Vec3_Scale(context->forward, static_cast<float>(def->projectileSpeed), velocity);
    // The upward speed is added on the world's z axis whatever the pitch: a level throw with speed
    // 900 and up speed 100 leaves at 900 forward and 100 up.
    velocity[2] += static_cast<float>(def->projectileSpeedUp);
    if (def->projectileSpeedForward != 0)
    {
        // The forward speed acts along the ground only. Normalizing the flattened direction gives
        // it in full even on a steep throw, while a throw straight up or down has no flat
        // direction and gets none.
        float flat[3] = {context->forward[0], context->forward[1], 0.0f};
        Vec2_FastNormalize(flat);
        velocity[0] += flat[0] * static_cast<float>(def->projectileSpeedForward);
        velocity[1] += flat[1] * static_cast<float>(def->projectileSpeedForward);
    }
    // The weapon has separate fuse times for clients and for other owners.
    const int fuse = owner->client ? def->fuseTime : def->aifuseTime;
    gentity *grenade = G_LaunchGrenade(owner, context->origin, velocity, weapon, weaponModel, true, fuse);
    // Has to follow the launch, because it adds to the trajectory that the launch set up. It
    // accepts a null grenade.
    InheritOwnerMotion(grenade, owner, velocity);
    return grenade;
}

gentity *G_LaunchGrenadeProjectile(const WeaponFireContext *context, gentity *owner, int weapon, int weaponModel)
{
    // Unlike G_ThrowGrenade this passes no fuse time and ignores the weapon's extra forward speed.
    const WeaponDef *def = WeaponOf(weapon);
    float velocity[3];
    Vec3_Scale(context->forward, static_cast<float>(def->projectileSpeed), velocity);
    velocity[2] += static_cast<float>(def->projectileSpeedUp);
    gentity *grenade = G_LaunchGrenade(owner, context->origin, velocity, weapon, weaponModel, false, 0);
    // The flag below is written straight into the entity, so a failed launch must leave first.
    if (!grenade)
        return nullptr;
    grenade->flags |= GRENADE_PROJECTILE_FLAG;
    InheritOwnerMotion(grenade, owner, velocity);
    return grenade;
}

gentity *G_FireRocket(const WeaponFireContext *context, gentity *owner, int weapon, float spread,
                      const float *addedVelocity, gentity *target, const float *targetOffset)
{
    // The radius of the spread circle at the aim distance: a spread of 2 degrees gives tan(2) *
    // 16, about 0.56 units. A spread of 0 leaves the aim on the forward axis.
    const float offset = std::tan(spread * DEG_TO_RAD) * ROCKET_AIM_DISTANCE;
    float x;
    float y;
    G_RandomDiscPoint(&x, &y);
    float aim[3];
    Vec3_Scale(context->forward, ROCKET_AIM_DISTANCE, aim);
    Vec3_MultiplyAdd(aim, x * offset, context->right, aim);
    Vec3_MultiplyAdd(aim, y * offset, context->up, aim);
    Vec3_NormalizeAndLength(aim);
    float start[3];
    Vec3_Copy(context->origin, start);
    gentity *rocket = G_LaunchRocket(start, owner, weapon, aim, addedVelocity, target, targetOffset);
    // The push follows the owner, not whoever pulled the trigger. It works in all three
    // dimensions, so firing straight down adds 64 to the upward speed.
    if (owner->client)
        Vec3_MultiplyAdd(owner->client->ps.velocity, -ROCKET_PUSH_BACK, context->forward, owner->client->ps.velocity);
    return rocket;
}

// ---------------------------------------------------------------------------
// The fire events

void G_PlayerFireWeapon(gentity *player, int shotTime)
{
    GameClient *client = player->client;
    if (!client || MountedOnTurret(player))
        return;
    const int number = G_EntityNumber(player);
    // Taken before the notify, because an entity slot can be freed and used again while the script
    // runs; the pointer alone would not show it.
    const int reuse = player->reuseCount;
    Scr_NotifyEntityNamed(number, "weapon_fired", SCR_NOTIFY_NO_ENTITY, nullptr, nullptr);
    // The notify's script may have freed the player or taken him off the world.
    if (!G_SameEntity(player, reuse) || !player->client)
        return;
    // Read after the notify, so that a weapon changed by the script is the one that fires.
    const int weapon = ClampWeapon(player->state.weapon);
    const WeaponDef *def = WeaponOf(weapon);
    WeaponFireContext context;
    G_BuildPlayerFireContext(player, def, &context);

    float minSpread;
    float maxSpread;
    BG_GetHipSpreadForStance(def, &client->ps, &minSpread, &maxSpread);
    const float scale = client->currentAimSpreadScale;
    // Aimed spread applies only when the weapon is fully raised; at 0.99 the hip values still
    // count. With an aimed spread of 1, a hip range of 2 to 6 and a scale of 0.5, the result is
    // 3.5 when aimed and 4 from the hip.
    const float spread = client->ps.fWeaponPosFrac == 1.0f ? def->adsSpread + (maxSpread - def->adsSpread) * scale
                                                           : minSpread + (maxSpread - minSpread) * scale;
    static const float zero[3] = {0.0f, 0.0f, 0.0f};
    switch (def->weaponType)
    {
    case WEAPTYPE_BULLET:
        G_BulletFire(player, spread, &context, player, shotTime);
        break;
    case WEAPTYPE_GRENADE:
        G_ThrowGrenade(&context, player, weapon, player->state.weaponModel);
        break;
    case WEAPTYPE_PROJECTILE:
        // The weapon class splits projectile weapons: grenade launchers get an arcing grenade that
        // ignores spread, the others a rocket that uses it.
        if (def->weaponClass == WEAPCLASS_GRENADE)
            G_LaunchGrenadeProjectile(&context, player, weapon, player->state.weaponModel);
        else
            G_FireRocket(&context, player, weapon, spread, zero, nullptr, zero);
        break;
    default:
        Com_Error(ERR_DROP, "Unknown weapon type %i for %s\n", def->weaponType, def->internalName);
    }
}

void G_PlayerUseOffhand(gentity *player)
{
    if (!player->client)
        return;
    const PlayerState *ps = &player->client->ps;
    // The offhand weapon comes from the player state, and its model variant from the slot of that
    // same weapon, not from the weapon in hand.
    const int weapon = ClampWeapon(ps->offHandIndex);
    WeaponFireContext context;
    G_BuildPlayerFireContext(player, WeaponOf(weapon), &context);
    G_ThrowGrenade(&context, player, weapon, ps->weaponModels[weapon]);
}

// ---------------------------------------------------------------------------
// Melee

bool G_MeleeTrace(gentity *attacker, const WeaponFireContext *context, int damage, float range, float width,
                  float height, TraceResult *outTrace, float *outHitPosition)
{
    // Ray 0 runs through the centre and rays 1 to 4 to the corners. Without width and height all
    // five would coincide, so one is enough.
    const int rays = width > 0.0f || height > 0.0f ? 5 : 1;
    const bool debug = Dvar_ReadBoolByName("melee_debug");
    const int reuse = attacker->reuseCount;
    float ends[5][3];
    for (int i = 0; i < rays; ++i)
    {
        float *end = ends[i];
        // The rays fan out from the eye. With range 64, width 10 and height 10 the corners lie 10
        // to each side and 10 above or below the point 64 ahead.
        Vec3_MultiplyAdd(context->origin, range, context->forward, end);
        Vec3_MultiplyAdd(end, width * s_meleeOffsets[i][0], context->right, end);
        Vec3_MultiplyAdd(end, height * s_meleeOffsets[i][1], context->up, end);
        MeleePointTrace(outTrace, attacker, context->origin, end);
        Vec3_Lerp(context->origin, end, outTrace->fraction, outHitPosition);
        if (debug)
            MeleeDebugLine(context->origin, end, false);
        if (i == 0)
        {
            // Triggers are checked on the centre ray alone, so one swing does not set off the same
            // trigger up to five times. The path stops at the hit position, which keeps triggers
            // behind a wall out of it.
            G_CheckDamageTriggersOnPath(attacker, context->origin, outHitPosition, damage, MOD_MELEE);
            // A trigger's script may have freed the attacker.
            if (!G_SameEntity(attacker, reuse))
                return false;
        }
        // A surface marked for no impact counts as a miss for this ray, and the next ray gets its
        // chance.
        if (outTrace->surfaceFlags & SURF_NOIMPACT)
            continue;
        if (outTrace->fraction < 1.0f)
        {
            if (debug)
                MeleeDebugLine(context->origin, outHitPosition, true);
            return true;
        }
    }
    if (rays == 1)
        return false;
    // When no ray hit, the top edge (corner 1 to 2) and the bottom edge (corner 3 to 4) are swept
    // at full range, which finds targets standing between the corner rays.
    const int segments[2][2] = {{1, 2}, {3, 4}};
    for (const auto &segment : segments)
    {
        const float *start = ends[segment[0]];
        const float *end = ends[segment[1]];
        MeleePointTrace(outTrace, attacker, start, end);
        Vec3_Lerp(start, end, outTrace->fraction, outHitPosition);
        if (debug)
            MeleeDebugLine(start, end, false);
        // These traces start at a corner out in the world and not at the eye, so they may begin
        // inside something solid; such a result has no usable hit point.
        if ((outTrace->surfaceFlags & SURF_NOIMPACT) || outTrace->startSolid)
            continue;
        if (outTrace->fraction < 1.0f)
        {
            if (debug)
                MeleeDebugLine(context->origin, outHitPosition, true);
            return true;
        }
    }
    return false;
}

// Spawns the hit or miss event for whatever the trace struck, then applies damage. The result is
// the damaged entity, or null, which also covers hits on the world and on things that take no
// damage.
gentity *G_MeleeHitEntity(gentity *attacker, const WeaponFireContext *context, float range, float width,
                          float height)
{
    const WeaponDef *def = context->weapon;
    TraceResult trace;
    float hitPosition[3];
    if (!G_MeleeTrace(attacker, context, def->meleeDamage, range, width, height, &trace, hitPosition))
        return nullptr;
    int number = ENTITYNUM_NONE;
    // Dynamic entities have their own numbering, so hitId must not be used as an entity index for
    // them. They are treated as the world: they get the event but no damage.
    if (trace.hitType == TRACE_HITTYPE_ENTITY)
        number = trace.hitId;
    else if (trace.hitType == TRACE_HITTYPE_DYNENT_MODEL || trace.hitType == TRACE_HITTYPE_DYNENT_BRUSH)
        number = ENTITYNUM_WORLD;
    gentity *hit = &g_entities[number & (MAX_GENTITIES - 1)];
    const bool hitPlayer = hit->client != nullptr;
    if (attacker->client && hitPlayer)
        G_QueueEntityEvent(attacker, EV_MELEE_BLOOD, 0);
    gentity *event = G_SpawnEventEntity(hitPosition, hitPlayer ? EV_MELEE_HIT : EV_MELEE_MISS);
    event->state.otherEntityNum = number;
    event->state.eventParm = def->knifeModel && attacker->client ? 1 : 0;
    event->state.weapon = attacker->state.weapon;
    event->state.weaponModel = attacker->state.weaponModel;
    if (number == ENTITYNUM_WORLD || !hit->takeDamage)
        return nullptr;
    // Adds 0 to 4 at random: a base of 135 deals 135 to 139.
    const int damage = def->meleeDamage + RandomInt() % 5;
    // Damage may free the victim, so the count is kept to avoid handing the caller a pointer to a
    // slot that now holds something else.
    const int reuse = hit->reuseCount;
    G_ApplyDamage(hit, attacker, attacker, context->forward, hitPosition, damage, 0, MOD_MELEE, -1, trace.partGroup,
                  0, trace.modelIndex, trace.partName);
    return G_SameEntity(hit, reuse) ? hit : nullptr;
}

gentity *G_MeleeSwing(gentity *attacker, int shotTime, const WeaponFireContext *context, float range, float width,
                      float height)
{
    AntilagSaveArea save;
    // Other players are moved back to where they stood at the shot time, so the trace meets what
    // the attacker saw. The radius reaches the corner rays: width and height of 10 give about
    // 14.1.
    G_AntilagRewindClientsNear(shotTime, &save, context->origin, context->forward, range, 0.0f,
                               std::sqrt(width * width + height * height));
    gentity *hit = G_MeleeHitEntity(attacker, context, range, width, height);
    // Must run on every path after the rewind, or the players would stay at their old positions.
    // An early return added between the two calls would break this.
    G_AntilagRestoreClients(&save);
    return hit;
}

void G_PlayerMelee(gentity *player, int shotTime)
{
    if (!player->client || MountedOnTurret(player))
        return;
    const PlayerState *ps = &player->client->ps;
    WeaponFireContext context;
    context.weapon = WeaponOf(ClampWeapon(player->state.weapon));
    // The context is filled by hand because G_BuildPlayerFireContext would add the fire view
    // offset to the swing.
    G_GetPlayerViewOrigin(ps, context.origin);
    Angles_ToVectors(ps->viewangles, context.forward, context.right, context.up);
    Vec3_Clear(context.spare);
    G_MeleeSwing(player, shotTime, &context, bgDvars.player_meleeRange->current.value,
                 bgDvars.player_meleeWidth->current.value, bgDvars.player_meleeHeight->current.value);
}

namespace
{
// Room for the opponent's box and his motion since the client saw him.
constexpr float MELEE_CHARGE_SIDE_TOLERANCE = 64.0f;

bool MeleeChargeTargetExists(gentity *player, float yaw, int distance)
{
    // The test is made on the ground plane alone; a difference in height does not count.
    const float dir[2] = {std::cos(yaw * DEG_TO_RAD), std::sin(yaw * DEG_TO_RAD)};
    // The charge ends within melee range of the opponent, so his origin may lie that much beyond
    // the charge distance.
    const float reach = static_cast<float>(distance) + bgDvars.player_meleeRange->current.value;
    const int count = level.maxclients < MAX_GAME_CLIENTS ? level.maxclients : MAX_GAME_CLIENTS;
    for (int i = 0; i < count; ++i)
    {
        const gentity *other = &g_entities[i];
        if (!other->inUse || !G_IsLivingEnemyPlayer(other, player))
            continue;
        const float dx = other->currentOrigin[0] - player->currentOrigin[0];
        const float dy = other->currentOrigin[1] - player->currentOrigin[1];
        // Splits the offset into a part along the charge and a part across it. With yaw 0 and an
        // opponent 100 ahead and 30 to the side, along is 100 and across 30; a charge of 80 with a
        // melee range of 64 reaches 144, so he counts.
        const float along = dx * dir[0] + dy * dir[1];
        const float across = std::fabs(dy * dir[0] - dx * dir[1]);
        if (along > 0.0f && along <= reach && across <= MELEE_CHARGE_SIDE_TOLERANCE)
            return true;
    }
    return false;
}
} // namespace

// Keeps a requested charge only if a living enemy stands in its path. The command is changed in
// place, so this has to run before the command moves the player.
void G_CheckMeleeCharge(gentity *player, UserCmd *cmd)
{
    if (!cmd->meleeChargeDist)
        return;
    // The yaw is checked first, so that an infinite or NaN angle does not get into the sine and
    // cosine.
    if (!std::isfinite(cmd->meleeChargeYaw) || !MeleeChargeTargetExists(player, cmd->meleeChargeYaw, cmd->meleeChargeDist))
    {
        // Both fields are cleared together, which leaves the command as if no charge had been
        // asked for.
        cmd->meleeChargeDist = 0;
        cmd->meleeChargeYaw = 0.0f;
    }
}

// ---------------------------------------------------------------------------
// Turrets

void G_BuildTurretFireContext(gentity *turret, gentity *user, WeaponFireContext *context)
{
    // The flash point only serves to measure a distance further down; the shot does not start
    // there. The user must have a client.
    float flash[3] = {};
    float local[3];
    if (G_EntityTagLocalOrigin(turret, "tag_flash", local))
    {
        float axis[3][3];
        Axis_FromAngles(turret->currentAngles, axis);
        Vec3_Copy(turret->currentOrigin, flash);
        // Turns the tag's position from the turret's own axes into world space, one axis at a
        // time, starting from the turret's origin.
        for (int i = 0; i < 3; ++i)
            Vec3_MultiplyAdd(flash, local[i], axis[i], flash);
    }
    else if (G_EntityHasModelInstance(turret))
    {
        Com_Error(ERR_DROP, "Couldn't find %s on turret (entity %d, classname '%s').\n", "tag_flash",
                  G_EntityNumber(turret), Scr_StringText(turret->classname));
    }
    else
    {
        // Without the gun's model the muzzle is the turret's origin.
        Vec3_Copy(turret->currentOrigin, flash);
    }
    float eye[3];
    G_GetPlayerViewOrigin(&user->client->ps, eye);
    Angles_ToVectors(user->client->ps.viewangles, context->forward, context->right, context->up);
    Vec3_Copy(context->forward, context->spare);
    // The shot starts on the gunner's line of sight, as far from his eye as the muzzle is. A
    // muzzle 40 units away gives a start 40 units straight ahead of the eye, so shots go where he
    // looks.
    Vec3_MultiplyAdd(eye, Vec3_PointDistance(flash, eye), context->forward, context->origin);
    context->weapon = WeaponOf(ClampWeapon(turret->state.weapon));
}

void G_FireTurretShot(gentity *turret, gentity *user, float spread)
{
    if (!user->client)
        return;
    WeaponFireContext context;
    G_BuildTurretFireContext(turret, user, &context);
    if (context.weapon->weaponType == WEAPTYPE_BULLET)
    {
        // The gunner is the attacker and the turret the firing entity. The current level time is
        // passed, as no client shot time reaches this function.
        G_BulletFire(user, spread, &context, turret, level.time);
        return;
    }
    static const float zero[3] = {0.0f, 0.0f, 0.0f};
    // The turret is the owner here, so the push of G_FireRocket does not reach the gunner. The
    // spread argument plays no part for rockets, which fly exactly along the view.
    G_FireRocket(&context, turret, ClampWeapon(turret->state.weapon), 0.0f, zero, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Death

void G_DropLiveGrenadesOnDeath(gentity *self, int meansOfDeath)
{
    if (!self->client)
        return;
    PlayerState *ps = &self->client->ps;
    float origin[3];
    Vec3_Copy(self->currentOrigin, origin);
    origin[2] += DEATH_DROP_HEIGHT;
    // Each velocity component is drawn on its own from -160 up to just below 160. The dead
    // player's motion is not added, unlike in a throw.
    auto drop = [&](int weapon, int fuse) {
        float velocity[3];
        for (float &v : velocity)
            v = (static_cast<float>(RandomInt()) / 32768.0f * 2.0f - 1.0f) * DEATH_DROP_SPEED;
        G_LaunchGrenade(self, origin, velocity, weapon, ps->weaponModels[weapon], true, fuse);
    };
    // A live grenade keeps what is left of its fuse: with 1200 left on the timer it is dropped
    // with 1200. The flag tells whether it is the offhand weapon or the one in hand.
    if (ps->grenadeTimeLeft != 0)
        drop(ClampWeapon((ps->weapFlags & WEAPFLAG_OFFHAND) ? ps->offHandIndex : ps->weapon), ps->grenadeTimeLeft);
    // The launch may run scripts ("grenade_fire").
    if (!self->inUse || !self->client)
        return;
    if (meansOfDeath != MOD_SUICIDE && BG_HasPerk(ps->perks, PERK_GRENADEPULLDEATH) && bgDvars.perk_grenadeDeath)
    {
        // The dvar names the weapon, and a name that yields no positive index drops nothing.
        const int weapon = BG_FindRegisteredWeapon(bgDvars.perk_grenadeDeath->current.string);
        if (weapon > 0)
        {
            // This grenade was not yet burning, so it gets the weapon's full fuse time.
            drop(ClampWeapon(weapon), WeaponOf(weapon)->fuseTime);
            // The body shows the pulled grenade (the perk condition's
            // GRENADEDEATH value).
            if (self->client)
                BG_SetAnimConditionBit(ps->clientNum, 2, ANIM_COND_PERK);
        }
    }
}

// ---------------------------------------------------------------------------
// Vehicle fire

gentity *G_FireVehicleWeapon(gentity *vehicle, gentity *attacker, int weapon, const float axis[3][3],
                             const float *origin, float spread, gentity *target, const float *targetOffset)
{
    WeaponFireContext context = {};
    Vec3_Copy(axis[0], context.forward);
    Vec3_Copy(axis[1], context.right);
    Vec3_Copy(axis[2], context.up);
    Vec3_Copy(origin, context.origin);
    // The spare vector repeats the forward axis, as in the turret context; the player contexts
    // leave it zero.
    Vec3_Copy(axis[0], context.spare);
    context.weapon = BG_GetWeaponDef(weapon);
    if (context.weapon->weaponType == WEAPTYPE_BULLET)
    {
        G_BulletFire(attacker, spread, &context, vehicle, level.time);
        // Null is the normal result for bullets, so callers cannot take it as a sign of failure.
        return nullptr;
    }
    // A projectile leaves with the vehicle's own motion added: a vehicle's
    // trajectory is stationary at each think, its velocity is in its record.
    const ScriptVehicle *veh = G_VehicleRecord(vehicle);
    // Without a vehicle record the entity's own trajectory velocity is used.
    const float *velocity = veh ? veh->phys.vel : vehicle->state.lerp.pos.trDelta;
    // The attacker is the rocket's owner, so if he is a client, G_FireRocket pushes him back and
    // not the vehicle.
    return G_FireRocket(&context, attacker, weapon, spread, velocity, target, targetOffset);
}
