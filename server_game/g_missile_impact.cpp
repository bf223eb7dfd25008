// Missile impact and explosion: what a missile's hit does (impact damage,
// rebound with surface damping, resting and sticking with their
// orientations, duds, the explosion at impact with its event, splash and
// flash), the timed explosion of grenades and rockets, smoke sources and the
// "grenade danger" warning. Scripts run inside notifies and damage: after
// each, the missile (and whatever was hit) is looked at again before use.
#include "server_game/g_missile.h"

#include "collision/cm_public.h"
#include "player/bg_weapons.h"
#include "script/scr_builtins.h"
#include "server/sv_world.h"
#include "server_game/g_client.h"
#include "server_game/g_combat.h"
#include "server_game/g_misc.h"
#include "server_game/g_scr_main.h"
#include "server_game/g_spawn.h"
#include "server_game/g_trigger.h"
#include "server_game/g_weapon_fire.h"
#include "universal/com_math.h"
#include "universal/com_print.h"
#include "universal/com_string.h"

#include <cmath>
#include <cstdlib>

namespace
{
// An entity the caller still uses, recognised again after scripts ran.
struct EntityMark
{
    // Points at an entity slot that can be freed and handed to another entity, so the pointer
    // alone does not prove that it still means the same one.
    gentity *entity;
    // The slot's count when it was marked. A different count later means that the slot holds
    // another entity by now.
    int reuseCount;
};

// A null entity is allowed and gives a mark for which G_Marked answers null, so callers can mark a
// hit that may have no entity.
EntityMark G_Mark(gentity *entity)
{
    return {entity, entity ? entity->reuseCount : 0};
}

// The marked entity when it is still the same one in use, else null.
gentity *G_Marked(const EntityMark &mark)
{
    // inUse rules out a slot that was freed and stands empty, the count one that was freed and
    // filled again while scripts ran.
    return mark.entity && mark.entity->inUse && mark.entity->reuseCount == mark.reuseCount ? mark.entity : nullptr;
}

// Level time of the impact within this frame's move.
int G_ImpactTime(const TraceResult *trace)
{
    // With previousTime 1000, time 1050 and fraction 0.25 this gives 1012: the 12.5 ms into the
    // frame are cut to whole milliseconds.
    return level.previousTime + static_cast<int>((level.time - level.previousTime) * trace->fraction);
}

// The result can index g_entities only after a check against ENTITYNUM_NONE. A dynamic entity's
// hitId is not an entity number, so such hits count as the world.
int G_TraceHitEntityNumber(const TraceResult *trace)
{
    if (trace->hitType == TRACE_HITTYPE_ENTITY)
        return trace->hitId;
    if (trace->hitType == TRACE_HITTYPE_DYNENT_MODEL || trace->hitType == TRACE_HITTYPE_DYNENT_BRUSH)
        return ENTITYNUM_WORLD;
    return ENTITYNUM_NONE;
}

float G_BounceFactor(const float *table, int surfaceType)
{
    // A surface type outside the table falls back to entry 0 instead of reading past the array.
    return table[surfaceType >= 0 && surfaceType < SURF_TYPE_COUNT ? surfaceType : 0];
}

float G_DamageConeCos(const WeaponDef *def)
{
    // From 180 degrees on the cone covers everything, so the lowest cosine is returned. Without
    // this, 270 degrees would give 0 and narrow the cone to a half space. An angle of 60 gives
    // 0.5.
    if (def->damageConeAngle >= 180.0f)
        return -1.0f;
    return std::cos(def->damageConeAngle * static_cast<float>(M_PI / 180.0));
}

// Water surface above a point: the trace from depth units higher down to it
// through water volumes. True with the surface point and its normal.
bool G_FindWaterSurface(const gentity *missile, const float *point, float *surface, float *normal)
{
    static const float zero[3] = {0.0f, 0.0f, 0.0f};
    float from[3];
    Vec3_Copy(point, from);
    // The start has to lie above the water for the trace to enter it from outside. This raise is
    // therefore also the greatest depth at which a surface can be found.
    from[2] += G_MissileDvarFloat(missileWaterMaxDepth, 60.0f);
    TraceResult trace;
    G_TraceBox(&trace, from, zero, zero, point, G_EntityNumber(missile), CONTENTS_WATER_VOLUME);
    // Starting in water means the point is too deep. With a depth of 60, a point 80 under the
    // surface starts 20 under it and fails, while one 40 under starts 20 above it and hits at a
    // fraction of 1/3.
    if (trace.startSolid || !(trace.fraction < 1.0f))
        return false;
    Vec3_Lerp(from, point, trace.fraction, surface);
    Vec3_Copy(trace.normal, normal);
    return true;
}

bool G_InWater(const float *point)
{
    return SV_SampleContents(point, CONTENTS_WATER_VOLUME) != 0;
}

void G_RightUpOf(const float *angles, float *right, float *up)
{
    Angles_ToVectors(angles, nullptr, right, up);
}

float G_RollOnSurface(const float *angles, const float *normal)
{
    // Splits the normal into its parts along right and up; the angle between them is the roll that
    // turns up towards the normal. Equal parts give 45 degrees, a normal along up gives 0. The
    // angles passed in should have no roll, or the result is only the difference from it.
    float right[3], up[3];
    G_RightUpOf(angles, right, up);
    return std::atan2(Vec3_Dot(normal, right), Vec3_Dot(normal, up)) * static_cast<float>(180.0 / M_PI);
}
} // namespace

// ---------------------------------------------------------------------------
// Orientations at an impact

static void G_TumbleGrenadeAngles(float *out, gentity *missile, const TraceResult *trace, bool resting)
{
    Trajectory &apos = missile->state.lerp.apos;
    const int impactTime = G_ImpactTime(trace);
    float a[3];
    // Evaluated before the code below changes the spin rate, base and time, so that the angles are
    // those of the old spin at the moment of impact.
    BG_EvaluateTrajectory(&apos, impactTime, a);
    const bool bouncing = !resting;
    // On walls and ceilings there is no slope to lie on, so the angles stay as they are. A bounce
    // only shifts the pitch rate by a random -63 to 64.
    if (trace->normal[2] <= 0.1f)
    {
        if (bouncing)
            apos.trDelta[0] = Angle_Wrap360(apos.trDelta[0] + static_cast<float>((rand() & 127) - 63));
        Vec3_Copy(a, out);
        return;
    }
    // The pitch that lies along the surface at the present yaw. d is the signed way from the
    // current pitch to it.
    const float slope = Vec3_SlopePitchAtYaw(trace->normal, a[1]);
    const float d = Angle_Delta180(slope, a[0]);
    const float ad = std::fabs(d);
    if (bouncing)
    {
        // The spin starts over from the impact, so that the new rate does not apply to the time
        // before it. G_GrenadeRebound later replaces this base and time, but keeps the rate set
        // here.
        Vec3_Copy(a, apos.trBase);
        apos.trTime = impactTime;
        const float f = 0.85f + 0.3f * Rand_Unit();
        // A grenade hitting within 80 degrees of the slope reverses its pitch spin; one standing
        // steeper on it keeps turning the same way. The random factor varies the strength.
        apos.trDelta[0] *= ad >= 80.0f ? f : -f;
    }
    // Brings the pitch into the half-turn range around 0, which the test against 90 below relies
    // on.
    a[0] = Angle_Delta180(a[0], 0.0f);
    if (bouncing && ad >= 45.0f)
    {
        // A bounce between 45 and 80 degrees off the slope turns a quarter of the way to it: pitch
        // 60 on flat ground has d = -60 and becomes 45. From 80 degrees on the pitch is kept.
        if (ad < 80.0f)
            a[0] += d * 0.25f;
        a[0] = Angle_Wrap360(a[0]);
    }
    else
    {
        // Resting grenades and shallow bounces are laid flat. Of the two flat poses the one nearer
        // to the present pitch is meant: pitch 120 on a slope of 10 gives 190, so an overturned
        // grenade stays overturned.
        a[0] = std::fabs(a[0]) <= 90.0f ? Angle_Wrap360(slope) : Angle_Wrap360(slope + 180.0f);
    }
    Vec3_Copy(a, out);
}

static void G_AlignAnglesToSurface(gentity *missile, const TraceResult *trace, float *out)
{
    float a[3];
    BG_EvaluateTrajectory(&missile->state.lerp.apos, G_ImpactTime(trace), a);
    float forward[3];
    Angles_ToVectors(a, forward, nullptr, nullptr);
    // Removes the part of forward that points along the normal, leaving the direction within the
    // surface. On flat ground (0.8, 0, -0.6) becomes (0.8, 0, 0).
    Vec3_MultiplyAdd(forward, -Vec3_Dot(forward, trace->normal), trace->normal, forward);
    Vec3_ToAngles(forward, out);
    // The roll is cleared first because G_RollOnSurface measures from whatever roll the angles
    // already hold.
    out[2] = 0.0f;
    out[2] = G_RollOnSurface(out, trace->normal);
}

static void G_AlignAnglesKeepYaw(gentity *missile, const TraceResult *trace, float *out)
{
    BG_EvaluateTrajectory(&missile->state.lerp.apos, G_ImpactTime(trace), out);
    // Only pitch and roll follow the surface here. G_AlignAnglesToSurface projects the whole
    // direction instead, which can also turn the yaw on a slope.
    out[0] = Vec3_SlopePitchAtYaw(trace->normal, out[1]);
    out[2] = 0.0f;
    out[2] = G_RollOnSurface(out, trace->normal);
}

// ---------------------------------------------------------------------------
// Warnings, means of death

void G_WarnGrenadeDanger(gentity *grenade)
{
    const WeaponDef *def = BG_GetWeaponDef(grenade->state.weapon);
    const float radius = static_cast<float>(def->explosionRadius);
    const EntityMark self = G_Mark(grenade);
    for (int i = 0; i < level.maxclients && i < MAX_GAME_CLIENTS; ++i)
    {
        // Tested at the top of each pass, so it covers the notify of the pass before: a script
        // that deletes the grenade ends the warnings.
        if (!G_Marked(self))
            return;
        gentity *player = &g_entities[i];
        if (!player->inUse)
            continue;
        const float distSq = player->isBrushModel ? G_EntityDistanceSquaredToPoint(player, grenade->currentOrigin)
                                                  : Vec3_SquaredDistance(grenade->currentOrigin, player->currentOrigin);
        // Compares squares to spare the root: a radius of 256 warns below 65536. A radius of 0
        // warns nobody.
        if (!(distSq < radius * radius))
            continue;
        // The launcher is looked up anew for each player, since a script run for an earlier one
        // may have removed it.
        Scr_NotifyGrenadeDanger(i, grenade, G_EntityHandleTarget(&grenade->launcher),
                                def->internalName ? def->internalName : "");
    }
}

int G_MissileSplashMeansOfDeath(const gentity *missile)
{
    const int mod = entityHandlers[missile->handler].splashMeansOfDeath;
    // The weapon overrides the handler's value only for grenade splash; other means of death pass
    // through unchanged.
    if (mod == MOD_GRENADE_SPLASH && BG_GetWeaponDef(missile->state.weapon)->projExplosionType == PROJEXP_HEAVY_EXPLOSIVE)
        return MOD_EXPLOSIVE;
    return mod;
}

// ---------------------------------------------------------------------------
// Rebound

bool G_ProjectileImpactDetonates(gentity *missile, const TraceResult *trace)
{
    if (BG_GetWeaponDef(missile->state.weapon)->weaponType != WEAPTYPE_PROJECTILE)
        return false;
    // An exact comparison, not a bit test. G_MissileStrike puts this value into the trace for
    // clients whose hit carried no surface flags, which makes a projectile detonate on them at any
    // speed.
    if (trace->surfaceFlags == SURF_FLESH_FLAGS)
        return true;
    float v[3];
    G_MissileVelocity(missile, G_ImpactTime(trace), v);
    const float speed = Vec3_Length(v);
    // Also keeps a speed of zero out of the division below.
    if (speed < 500.0f)
        return false;
    // The share of the speed that goes into the surface, above 0.707 within about 45 degrees of
    // head-on. At speed 1000, 800 into the surface gives 0.8 and detonates, 600 gives 0.6 and
    // rebounds.
    return -(Vec3_Dot(v, trace->normal) / speed) > 0.707f;
}

// Handles both outcomes of a contact: coming to rest, or leaving on a new path. The result says
// whether the contact is worth a bounce event, not whether the missile still moves. The missile
// may be gone on return, as resting sends the danger warning.
bool G_GrenadeRebound(gentity *missile, TraceResult *trace)
{
    const WeaponDef *def = BG_GetWeaponDef(missile->state.weapon);
    Trajectory &pos = missile->state.lerp.pos;
    const bool inWater = G_InWater(missile->currentOrigin);
    float v[3];
    // The incoming velocity has to be taken before trDelta is overwritten; the damping and the
    // final size test both need it.
    G_MissileVelocity(missile, G_ImpactTime(trace), v);
    const float dot = Vec3_Dot(v, trace->normal);
    // Mirrors the velocity at the surface: (300, 0, -200) on flat ground has dot = -200 and leaves
    // as (300, 0, 200).
    Vec3_MultiplyAdd(v, -2.0f * dot, trace->normal, pos.trDelta);

    const int hitNum = G_TraceHitEntityNumber(trace);
    // A sticky weapon does not come to rest on a player; one without stickiness still may.
    bool canRest = !(def->stickiness != STICK_NONE && trace->hitType == TRACE_HITTYPE_ENTITY &&
                     trace->hitId < MAX_GAME_CLIENTS);
    // Missiles do not rest on each other. The test for ENTITYNUM_NONE has to come first, because
    // the number indexes g_entities.
    if (hitNum != ENTITYNUM_NONE && g_entities[hitNum].state.eType == ET_MISSILE && hitNum != ENTITYNUM_WORLD)
    {
        canRest = false;
    }
    else if (canRest && (def->stickiness == STICK_ALL || trace->normal[2] > 0.7f))
    {
        // G_MissileDetonate reads this number to decide whether a smoke grenade may go off and
        // where a stuck grenade looks for its surface.
        missile->state.groundEntityNum = hitNum;
        if (hitNum != ENTITYNUM_NONE)
            g_entities[hitNum].flags |= FL_SUPPORTS_OTHERS;
    }

    if (missile->state.lerp.eFlags & EF_BOUNCE)
    {
        const float speed = Vec3_Length(v);
        // Damps only motion into the surface, and keeps a zero speed out of the division.
        if (speed > 0.0f && dot <= 0.0f)
        {
            const int surface = G_TraceSurfaceType(trace);
            const float parallel = G_BounceFactor(def->parallelBounce, surface);
            const float perpendicular = G_BounceFactor(def->perpendicularBounce, surface);
            // Blends the two factors by the angle of impact: a graze uses parallel, a head-on hit
            // perpendicular. With 0.8 and 0.4 and half the speed going into the surface, the
            // rebound keeps 0.6 of its speed.
            Vec3_Scale(pos.trDelta, parallel + (perpendicular - parallel) * (-dot / speed), pos.trDelta);
        }
        const bool groundStick = def->stickiness == STICK_GROUND || def->stickiness == STICK_GROUND_KEEP_YAW;
        // STICK_ALL rests on any surface and the ground kinds on floors at any speed. The others
        // need a floor and less than 20 units per second left after damping.
        if (canRest && (def->stickiness == STICK_ALL ||
                        (trace->normal[2] > 0.7f && (groundStick || Vec3_Length(pos.trDelta) < 20.0f))))
        {
            float angles[3];
            if (def->stickiness == STICK_GROUND_KEEP_YAW)
                G_AlignAnglesKeepYaw(missile, trace, angles);
            else if (def->stickiness == STICK_NONE)
                G_TumbleGrenadeAngles(angles, missile, trace, true);
            else
                G_AlignAnglesToSurface(missile, trace, angles);
            G_SetEntityOrigin(missile, missile->currentOrigin);
            G_SetEntityAngles(missile, angles);
            // G_MissileData hands out a copy, so the change has to be written back.
            // G_MissileDetonate later uses the normal to find the surface a stuck grenade hangs
            // on.
            MissileKindData data = G_MissileData(missile);
            Vec3_Copy(trace->normal, data.restNormal);
            G_SetMissileData(missile, data);
            if (!def->timedDetonation)
                missile->nextThink = 0;
            // Comes last because its scripts may delete the missile; nothing here may touch the
            // missile afterwards.
            G_WarnGrenadeDanger(missile);
            return true;
        }
    }

    float nudge[3];
    Vec3_Scale(trace->normal, 0.1f, nudge);
    // Moves the missile off walls and ceilings but never up: a wall normal (1, 0, 0) gives 0.1
    // sideways, a floor normal (0, 0, 1) gives nothing.
    if (nudge[2] > 0.0f)
        nudge[2] = 0.0f;
    Vec3_Add(missile->currentOrigin, nudge, missile->currentOrigin);
    Vec3_Copy(missile->currentOrigin, pos.trBase);
    // The new path begins at the contact point at the end of the frame, so the time left after the
    // impact is not travelled.
    pos.trTime = level.time;
    float angles[3];
    G_TumbleGrenadeAngles(angles, missile, trace, false);
    // Base and time are set together, in step with the position; the spin rate is the one
    // G_TumbleGrenadeAngles has just stored.
    Vec3_Copy(angles, missile->state.lerp.apos.trBase);
    missile->state.lerp.apos.trTime = level.time;
    float change[3];
    Vec3_Subtract(pos.trDelta, v, change);
    // Weak contacts stay silent, as do those that begin in water. An undamped turn from (300, 0,
    // -200) to (300, 0, 200) is a change of 400 and counts.
    return !inWater && Vec3_Length(change) > 100.0f;
}

// ---------------------------------------------------------------------------
// Impact

// The rebound and its bounce event. False when the "grenade danger" warning
// of a grenade coming to rest ran a script that deleted it.
static bool G_ReboundWithEvent(gentity *missile, TraceResult *trace)
{
    const EntityMark self = G_Mark(missile);
    const bool bounced = G_GrenadeRebound(missile, trace);
    if (!G_Marked(self))
        return false;
    if (bounced && !trace->startSolid)
        G_QueueEntityEvent(missile, EV_GRENADE_BOUNCE, G_TraceSurfaceType(trace));
    return true;
}

// Direct damage comes first, then either a rebound with an early return or the explosion. The
// explosion queues its event, notifies "death", hides and moves the missile, and only then deals
// splash and flash. By that time freeAfterEvent is set, so a "detonate" called from a splash
// script is refused by ScrCmd_detonate.
void G_MissileStrike(gentity *missile, TraceResult *trace, const float *move, const float *endPoint)
{
    const WeaponDef *def = BG_GetWeaponDef(missile->state.weapon);
    const int hitNum = G_TraceHitEntityNumber(trace);
    // ENTITYNUM_NONE is kept from indexing the array; the world is a normal entity here.
    const EntityMark hit = G_Mark(hitNum < ENTITYNUM_NONE ? &g_entities[hitNum] : nullptr);
    const EntityMark self = G_Mark(missile);
    missile->state.surfType = G_TraceSurfaceType(trace);
    // Local copies, because a dud changes both, while the definition belongs to the weapon and not
    // to this one missile.
    int explosionType = def->projExplosionType;
    bool impactExplode = def->projImpactExplode != 0;
    const int damage = def->damage;

    MissileKindData data = G_MissileData(missile);
    const bool javelin = def->guidedMissileType == MISSILE_GUIDANCE_JAVELIN;
    // With an activation distance of 500, a hit after 300 units is a dud; a distance of 0 turns
    // this rule off. A javelin still in stage 0 is a dud however far it flew.
    const bool dud = (def->projectileActivateDist > 0 && data.travelled < static_cast<float>(def->projectileActivateDist)) ||
                     (javelin && data.javelinStage == 0);
    int meansOfDeath;
    int hitLocation;
    if (dud)
    {
        data.travelled = MISSILE_DUD_TRAVELLED;
        G_SetMissileData(missile, data);
        explosionType = PROJEXP_DUD;
        impactExplode = false;
        meansOfDeath = MOD_IMPACT;
        hitLocation = trace->partGroup;
    }
    else if (!impactExplode)
    {
        meansOfDeath = MOD_IMPACT;
        hitLocation = trace->partGroup;
    }
    else
    {
        meansOfDeath = entityHandlers[missile->handler].meansOfDeath;
        // The part that was hit matters only for a direct impact; an explosion passes 0.
        hitLocation = meansOfDeath == MOD_IMPACT ? trace->partGroup : 0;
    }

    gentity *target = hit.entity;
    bool enemyHit = false;
    if (!target || !target->takeDamage)
    {
        // Bouncing missiles that neither explode on impact nor hit hard enough rebound here. The
        // rest go on to the explosion, including those without EF_BOUNCE.
        if ((missile->state.lerp.eFlags & EF_BOUNCE) && !impactExplode && !G_ProjectileImpactDetonates(missile, trace))
        {
            if (!G_ReboundWithEvent(missile, trace))
                return;
            // TR_STATIONARY shows that the rebound brought the missile to rest. With an activation
            // distance it then turns into a dud and is freed after that event.
            if (def->projectileActivateDist >= 1 && missile->state.lerp.pos.trType == TR_STATIONARY)
            {
                G_QueueEntityEvent(missile, EV_CHANGE_TO_DUD, Vec3_NearestDirIndex(trace->normal));
                missile->freeAfterEvent = 1;
            }
            return;
        }
    }
    else
    {
        if (damage != 0)
        {
            gentity *owner = G_EntityHandleTarget(&missile->owner);
            // Decided before the damage, since the hit may kill the target. It later selects the
            // explosion events without marks.
            enemyHit = owner && G_IsLivingEnemyPlayer(target, owner);
            float velocity[3];
            G_MissileVelocity(missile, level.time, velocity);
            // Gives a missile that stands still a direction, so that the damage does not get a
            // zero vector.
            if (velocity[0] == 0.0f && velocity[1] == 0.0f && velocity[2] == 0.0f)
                velocity[2] = 1.0f;
            // A grenade must be faster than the limit to hurt by contact; at exactly 400, with
            // that limit, it does not. It still rebounds below.
            const bool slowGrenade =
                def->weaponType == WEAPTYPE_GRENADE &&
                !(Vec3_Length(velocity) > G_MissileDvarFloat(g_minGrenadeDamageSpeed, 400.0f));
            if (!slowGrenade)
            {
                G_ApplyDamage(target, missile, owner, velocity, missile->currentOrigin, damage, 0, meansOfDeath,
                              missile->state.weapon, hitLocation, 0, trace->modelIndex, trace->partName);
                // The damage ran scripts: they may have detonated or deleted the missile.
                if (!G_Marked(self) || missile->state.eType != ET_MISSILE || missile->freeAfterEvent)
                    return;
            }
        }
        if (!impactExplode)
        {
            // The target is read only once its mark proves it is still there. The flesh flags then
            // make a projectile detonate in the test that follows.
            if (G_Marked(hit) && target->client && trace->surfaceFlags == 0)
                trace->surfaceFlags = SURF_FLESH_FLAGS;
            if (!G_ProjectileImpactDetonates(missile, trace))
            {
                // The result can be ignored, as nothing uses the missile after this.
                G_ReboundWithEvent(missile, trace);
                return;
            }
        }
    }

    // The explosion at the impact point.
    gentity *owner = G_EntityHandleTarget(&missile->owner);
    if (damage != 0)
    {
        // The world stands in for an owner that no longer exists.
        G_CheckDamageTriggersOnPath(owner ? owner : &g_entities[ENTITYNUM_WORLD], missile->currentOrigin, endPoint,
                                    damage, meansOfDeath);
        if (!G_Marked(self))
            return;
    }
    const bool noMarks = enemyHit || trace->partName != 0;
    const bool inWater = G_InWater(missile->currentOrigin);
    float surface[3], direction[3];
    // Outside water, or too deep in it, no surface is found and direction stays unset; the block
    // below must then fill it.
    const bool surfaceFound = inWater && G_FindWaterSurface(missile, endPoint, surface, direction);
    if (!surfaceFound)
    {
        const MissileKindData now = G_MissileData(missile);
        const bool topAttackHit = javelin && now.flightMode == 0 && hit.entity &&
                                  G_EntityHandleTarget(&missile->guidanceTarget) == hit.entity;
        // A javelin that strikes its own guidance target in flight mode 0 shows its effect
        // pointing up, whatever side it hit.
        if (topAttackHit || def->projExplosionEffectForceNormalUp)
            Vec3_Set(direction, 0.0f, 0.0f, 1.0f);
        else
            Vec3_Copy(trace->normal, direction);
    }
    const int dirIndex = Vec3_NearestDirIndex(direction);
    // Too deep for the surface to be found, the explosion shows only as a dud. The splash further
    // down is still dealt.
    if (inWater && !surfaceFound)
    {
        G_QueueEntityEvent(missile, EV_DUD_EXPLODE, dirIndex);
    }
    else
    {
        switch (explosionType)
        {
        case PROJEXP_GRENADE:
        case PROJEXP_HEAVY_EXPLOSIVE:
            G_QueueEntityEvent(missile, EV_GRENADE_EXPLODE, dirIndex);
            break;
        case PROJEXP_ROCKET:
            G_QueueEntityEvent(missile, noMarks ? EV_ROCKET_EXPLODE_NOMARKS : EV_ROCKET_EXPLODE, dirIndex);
            break;
        case PROJEXP_NONE:
            G_QueueEntityEvent(missile, noMarks ? EV_CUSTOM_EXPLODE_NOMARKS : EV_CUSTOM_EXPLODE, dirIndex);
            break;
        case PROJEXP_FLASHBANG:
            G_QueueEntityEvent(missile, EV_FLASHBANG_EXPLODE, dirIndex);
            break;
        case PROJEXP_DUD:
            // A javelin dud points its effect back along its flight path instead of along the
            // surface normal.
            if (javelin)
            {
                float back[3];
                Vec3_Negate(missile->state.lerp.pos.trDelta, back);
                Vec3_NormalizeAndLength(back);
                G_QueueEntityEvent(missile, EV_DUD_IMPACT, Vec3_NearestDirIndex(back));
            }
            else
            {
                G_QueueEntityEvent(missile, EV_DUD_EXPLODE, dirIndex);
            }
            break;
        default: // smoke: no event
            break;
        }
    }
    missile->state.surfType = inWater ? SURF_TYPE_WATER : G_TraceSurfaceType(trace);
    Scr_NotifyEntityNamed(G_EntityNumber(missile), "death", SCR_NOTIFY_NO_ENTITY, nullptr, nullptr);
    if (!G_Marked(self))
        return;
    missile->freeAfterEvent = 1;
    // The bit is flipped, not set: clients react to its change and do not interpolate the jump to
    // the final origin.
    missile->state.lerp.eFlags ^= EF_TELEPORT_BIT;
    missile->state.lerp.eFlags |= EF_NODRAW;
    if (surfaceFound)
    {
        G_SetEntityOrigin(missile, surface);
    }
    else
    {
        G_SetEntityOrigin(missile, endPoint);
    }

    gentity *launcher = G_EntityHandleTarget(&missile->launcher);
    // Duds cleared impactExplode, so they deal no splash. Neither does a missile whose launcher is
    // gone, unlike in G_MissileDetonate.
    if (impactExplode && def->explosionInnerDamage != 0 && launcher)
    {
        const EntityMark launcherMark = G_Mark(launcher);
        // The struck entity goes in through its mark, so one that was deleted meanwhile is passed
        // as null.
        G_ApplyRadiusDamage(endPoint, missile, launcher, static_cast<float>(def->explosionInnerDamage),
                            static_cast<float>(def->explosionOuterDamage), static_cast<float>(def->explosionRadius),
                            G_DamageConeCos(def), move, G_Marked(hit), G_MissileSplashMeansOfDeath(missile), -1);
        if (!G_Marked(self))
            return;
        if (G_Marked(launcherMark))
            Scr_NotifyProjectileImpact(G_EntityNumber(launcher), def->internalName ? def->internalName : "", endPoint,
                                       def->explosionRadius);
        if (!G_Marked(self))
            return;
    }
    if (explosionType == PROJEXP_FLASHBANG)
    {
        // Looked up again, because the splash and its notify may have removed the launcher.
        launcher = G_EntityHandleTarget(&missile->launcher);
        G_FlashbangRadius(endPoint, static_cast<float>(def->explosionRadius),
                          static_cast<float>(def->explosionRadiusMin), launcher, G_MissileData(missile).team);
        if (!G_Marked(self))
            return;
    }
    G_LinkEntity(missile);
}

// ---------------------------------------------------------------------------
// Timed explosion

void G_SmokeSourceThink(gentity *entity)
{
    entity->state.lerp.eFlags &= ~EF_SMOKE_STARTED;
}

// Takes the caller's mark because the "death" scripts may release the missile themselves;
// releasing it again would hit an empty or reused slot.
static void G_FreeMissile(gentity *missile, const EntityMark &self)
{
    Scr_NotifyEntityNamed(G_EntityNumber(missile), "death", SCR_NOTIFY_NO_ENTITY, nullptr, nullptr);
    if (G_Marked(self))
        G_ReleaseEntity(missile);
}

// Unlike an impact, the timed explosion puts its event on a new entity and frees the missile
// before returning. Callers must not use the missile afterwards.
void G_MissileDetonate(gentity *missile)
{
    const WeaponDef *def = BG_GetWeaponDef(missile->state.weapon);
    const EntityMark self = G_Mark(missile);
    MissileKindData data = G_MissileData(missile);
    // A smoke grenade goes off only once it lies still.
    if (def->offhandClass == OFFHAND_SMOKE && missile->state.groundEntityNum == ENTITYNUM_NONE)
    {
        // A smoke grenade that has touched no ground a minute after its birth is removed without
        // giving smoke.
        if (level.time - data.birthTime > 60000)
            G_FreeMissile(missile, self);
        else
            missile->nextThink = 50;
        return;
    }
    float origin[3];
    BG_EvaluateTrajectory(&missile->state.lerp.pos, level.time, origin);
    for (float &c : origin)
        c = std::trunc(c);
    G_SetEntityOrigin(missile, origin);

    float surface[3], waterNormal[3];
    const bool underWater = G_InWater(missile->currentOrigin);
    const bool surfaceFound = underWater && G_FindWaterSurface(missile, missile->currentOrigin, surface, waterNormal);
    // False only when the grenade is in water too deep to find the surface. No effect entity is
    // made then, but splash and flash still happen.
    const bool explosionShown = !underWater || surfaceFound;

    // From here the grenade is spent (it is freed before this returns): the
    // splash below runs the damage callbacks, whose scripts may call
    // "detonate" on it, and it must not go off a second time.
    missile->freeAfterEvent = 1;
    missile->state.lerp.eFlags |= EF_NODRAW;
    Scr_NotifyEntityVector(G_EntityNumber(missile), "explode", missile->currentOrigin);
    if (!G_Marked(self))
        return;

    // Starts as an empty mark, so the link at the end is skipped when no effect entity was made.
    EntityMark explosion = G_Mark(nullptr);
    if (explosionShown)
    {
        gentity *e = G_Spawn();
        explosion = G_Mark(e);
        e->state.eType = ET_GENERAL;
        e->state.lerp.eFlags = EF_NODRAW;
        e->state.weapon = missile->state.weapon;
        e->state.weaponModel = missile->state.weaponModel;
        e->contents = missile->contents;
        e->svFlags = 8;
        float direction[3];
        if (surfaceFound)
        {
            G_SetEntityOrigin(e, surface);
            e->state.surfType = SURF_TYPE_WATER;
            Vec3_Copy(waterNormal, direction);
        }
        else
        {
            static const float zero[3] = {0.0f, 0.0f, 0.0f};
            G_SetEntityOrigin(e, missile->currentOrigin);
            float below[3];
            // A grenade stuck to a wall looks 16 units into that wall, as the floor below may be
            // far away: with rest normal (1, 0, 0) at x = 100 the trace ends at x = 84. Others
            // look straight down.
            if (def->stickiness == STICK_ALL && missile->state.groundEntityNum != ENTITYNUM_NONE)
                Vec3_MultiplyAdd(missile->currentOrigin, -16.0f, data.restNormal, below);
            else
                Vec3_Set(below, missile->currentOrigin[0], missile->currentOrigin[1], missile->currentOrigin[2] - 16.0f);
            TraceResult trace;
            // A point trace that only supplies the surface type and normal for the effect; the
            // missile itself is ignored.
            G_TraceBox(&trace, missile->currentOrigin, zero, zero, below, G_EntityNumber(missile), 0x811);
            e->state.surfType = G_TraceSurfaceType(&trace);
            if (def->projExplosionEffectForceNormalUp)
                Vec3_Set(direction, 0.0f, 0.0f, 1.0f);
            else
                Vec3_Copy(trace.normal, direction);
        }
        const int dirIndex = Vec3_NearestDirIndex(direction);
        switch (def->projExplosionType)
        {
        case PROJEXP_GRENADE:
        case PROJEXP_HEAVY_EXPLOSIVE:
            G_QueueEntityEvent(e, EV_GRENADE_EXPLODE, dirIndex);
            break;
        case PROJEXP_ROCKET:
            G_QueueEntityEvent(e, EV_ROCKET_EXPLODE, dirIndex);
            break;
        case PROJEXP_FLASHBANG:
            G_QueueEntityEvent(e, EV_FLASHBANG_EXPLODE, dirIndex);
            break;
        default:
            G_QueueEntityEvent(e, EV_CUSTOM_EXPLODE, dirIndex);
            e->state.lerp.u.anonymous.data[0] = level.time;
            break;
        }
        // Smoke has to outlast its event, so its entity stays with a time limit. The other effects
        // are freed once their event is done.
        if (def->projExplosionType == PROJEXP_SMOKE && def->projExplosionEffect)
        {
            float base[3];
            Vec3_Copy(e->state.lerp.pos.trBase, base);
            for (float &c : base)
                c = std::trunc(c);
            G_SetEntityOrigin(e, base);
            e->state.lerp.eFlags = EF_NODRAW | EF_TIMED_FREE | EF_SMOKE_STARTED;
            // At level time 5000 this is 66000, 61 seconds later.
            e->state.time2 = level.time + 61000;
            e->handler = ENT_HANDLER_TIMED_OBJECT;
            e->state.lerp.u.anonymous.data[0] = level.time;
            e->nextThink = level.time + 1;
            Com_PrintChannel(CON_CHANNEL_SERVER, "Sending smoke grenade that starts at %i and is at ( %f, %f, %f )\n",
                             level.time, e->currentOrigin[0], e->currentOrigin[1], e->currentOrigin[2]);
        }
        else
        {
            e->freeAfterEvent = 1;
        }
    }

    gentity *launcher = G_EntityHandleTarget(&missile->launcher);
    if (def->explosionInnerDamage != 0)
    {
        float forward[3];
        const float p = missile->currentAngles[0] * static_cast<float>(M_PI / 180.0);
        const float y = missile->currentAngles[1] * static_cast<float>(M_PI / 180.0);
        // Pitch counts downwards, hence the minus sign: pitch 90 gives (0, 0, -1). This is the
        // axis of the damage cone.
        Vec3_Set(forward, std::cos(p) * std::cos(y), std::cos(p) * std::sin(y), -std::sin(p));
        G_ApplyRadiusDamage(missile->currentOrigin, missile, launcher, static_cast<float>(def->explosionInnerDamage),
                            static_cast<float>(def->explosionOuterDamage), static_cast<float>(def->explosionRadius),
                            G_DamageConeCos(def), forward, missile, G_MissileSplashMeansOfDeath(missile), -1);
        if (!G_Marked(self))
            return;
    }
    if (def->projExplosionType == PROJEXP_FLASHBANG)
    {
        launcher = G_EntityHandleTarget(&missile->launcher);
        G_FlashbangRadius(missile->currentOrigin, static_cast<float>(def->explosionRadius),
                          static_cast<float>(def->explosionRadiusMin), launcher, data.team);
        if (!G_Marked(self))
            return;
    }
    // The splash scripts may have deleted the effect entity too, so it is linked only if its mark
    // still holds.
    if (gentity *e = G_Marked(explosion))
        G_LinkEntity(e);
    G_FreeMissile(missile, self);
}

// ---------------------------------------------------------------------------
// Script methods

void ScrCmd_detonate(uint32_t entref)
{
    // The upper 16 bits must be 0 and the lower 16 a number inside the entity array; anything else
    // becomes null before the array is used.
    gentity *self = (entref >> 16) == 0 && (entref & 0xFFFF) < MAX_GENTITIES ? &g_entities[entref & 0xFFFF] : nullptr;
    if (!self || !self->inUse || self->state.eType != ET_MISSILE ||
        BG_GetWeaponDef(self->state.weapon)->weaponType != WEAPTYPE_GRENADE)
    {
        Scr_ErrorNoParamf("entity is not a grenade");
        return;
    }
    const bool creditGiven = Scr_ParamCount() >= 1;
    gentity *player = nullptr;
    // Three cases: without an argument the launcher stays, undefined clears it, and a player
    // becomes the new launcher.
    if (creditGiven && Scr_ParamValueType(0) != SCR_UNDEFINED)
    {
        // Anything but a player, an entity or not, is refused alike.
        player = Scr_GetEntityParam(0);
        if (!player || !player->client)
        {
            Scr_ParamError(0, "Entity is not a player");
            return;
        }
    }
    // A grenade that went off or turned into a dud is only waiting to be
    // freed: it neither explodes again nor changes hands.
    if (self->freeAfterEvent)
        return;
    // Set before detonating, because G_MissileDetonate reads the launcher for its splash and
    // flash.
    if (creditGiven)
        G_SetEntityHandle(&self->launcher, player);
    G_MissileDetonate(self);
}
