// Missiles and grenades: the launches, the per-frame run (moving, tracing,
// water surfaces, glass, surface hugging, lost support, grenades riding
// vehicles), the advance of rockets the game integrates itself, the
// destabilisation of unguided rockets, the missile dvars and the throw-back
// check of a held grenade.
#include "server_game/g_missile.h"

#include "animation/xmodel.h"
#include "collision/cm_public.h"
#include "player/bg_weapons.h"
#include "server/sv_world.h"
#include "server_game/g_combat.h"
#include "server_game/g_main.h"
#include "server_game/g_misc.h"
#include "server_game/g_scr_conststrings.h"
#include "server_game/g_scr_main.h"
#include "server_game/g_taglink.h"
#include "server_game/g_trigger.h"
#include "universal/com_math.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

// These pointers are null until the two register functions below fill them. Reads through
// G_MissileDvarFloat and G_MissileDvarBool tolerate that state; a direct dereference before
// registration would not.
const Dvar *missileHellfireMaxSlope;
const Dvar *missileHellfireUpAccel;
const Dvar *missileJavClimbHeightDirect;
const Dvar *missileJavClimbHeightTop;
const Dvar *missileJavClimbAngleDirect;
const Dvar *missileJavClimbAngleTop;
const Dvar *missileJavClimbCeilingDirect;
const Dvar *missileJavClimbCeilingTop;
const Dvar *missileJavTurnRateDirect;
const Dvar *missileJavTurnRateTop;
const Dvar *missileJavAccelClimb;
const Dvar *missileJavAccelDescend;
const Dvar *missileJavSpeedLimitClimb;
const Dvar *missileJavSpeedLimitDescend;
const Dvar *missileJavTurnDecel;
const Dvar *missileJavClimbToOwner;
const Dvar *missileWaterMaxDepth;
const Dvar *missileDebugDraw;
const Dvar *missileDebugText;
const Dvar *missileDebugAttractors;

// A null dvar yields the fallback, so the caller chooses the value that stands in before
// registration.
float G_MissileDvarFloat(const Dvar *dvar, float fallback)
{
    return dvar ? dvar->current.value : fallback;
}

// A null dvar reads as false, which keeps the debug drawing in G_MissileAdvance and G_MissileFrame
// off until the dvars exist.
bool G_MissileDvarBool(const Dvar *dvar)
{
    return dvar && dvar->current.enabled;
}

void G_RegisterMissileDvars()
{
    // One row per float dvar. The slot is the address of the global pointer above, so adding a
    // dvar takes a pointer and a row, and the loop does the rest.
    struct FloatRow
    {
        const Dvar **slot;
        const char *name;
        float value;
        float min;
        float max;
        const char *description;
    };
    // Zero is the lower bound except for missileHellfireUpAccel, which starts at 0.1, and
    // missileJavTurnDecel is the one row with a finite upper bound, 1.
    static const FloatRow rows[] = {
        {&missileHellfireMaxSlope, "missileHellfireMaxSlope", 0.5f, 0, FLT_MAX,
         "This limits how steeply the hellfire missile can turn upward when climbing"},
        {&missileHellfireUpAccel, "missileHellfireUpAccel", 1000, 0.1f, FLT_MAX,
         "The rate at which the hellfire missile curves upward"},
        {&missileJavClimbHeightDirect, "missileJavClimbHeightDirect", 10000, 0, FLT_MAX,
         "In direct-fire mode, how far above the target the rocket will aim for when climbing."},
        {&missileJavClimbHeightTop, "missileJavClimbHeightTop", 15000, 0, FLT_MAX,
         "In top-fire mode, how far above the target the rocket will aim for when climbing."},
        {&missileJavClimbAngleDirect, "missileJavClimbAngleDirect", 85, 0, FLT_MAX,
         "In direct-fire mode, the minimum angle between the rocket and target until the rocket stops climbing.  "
         "Smaller angles make for higher climbs."},
        {&missileJavClimbAngleTop, "missileJavClimbAngleTop", 50, 0, FLT_MAX,
         "In top-fire mode, the minimum angle between the rocket and target until the rocket stops climbing.  "
         "Smaller angles make for higher climbs."},
        {&missileJavClimbCeilingDirect, "missileJavClimbCeilingDirect", 0, 0, FLT_MAX,
         "In direct-fire mode, how high the missile needs to reach before it descends."},
        {&missileJavClimbCeilingTop, "missileJavClimbCeilingTop", 3000, 0, FLT_MAX,
         "In top-fire mode, how high the missile needs to reach before it descends."},
        {&missileJavTurnRateDirect, "missileJavTurnRateDirect", 60, 0, FLT_MAX,
         "In direct-fire mode, how sharp the rocket can turn, in angles/sec."},
        {&missileJavTurnRateTop, "missileJavTurnRateTop", 100, 0, FLT_MAX,
         "In top-fire mode, how sharp the rocket can turn, in angles/sec."},
        {&missileJavAccelClimb, "missileJavAccelClimb", 300, 0, FLT_MAX, "Rocket acceleration when climbing."},
        {&missileJavAccelDescend, "missileJavAccelDescend", 3000, 0, FLT_MAX,
         "Rocket acceleration when descending towards target."},
        {&missileJavSpeedLimitClimb, "missileJavSpeedLimitClimb", 1000, 0, FLT_MAX,
         "Rocket's speed limit when climbing."},
        {&missileJavSpeedLimitDescend, "missileJavSpeedLimitDescend", 6000, 0, FLT_MAX,
         "Rocket's speed limit when descending towards target."},
        {&missileJavTurnDecel, "missileJavTurnDecel", 0.05f, 0, 1, ""},
        {&missileJavClimbToOwner, "missileJavClimbToOwner", 700, 0, FLT_MAX, ""},
        {&missileWaterMaxDepth, "missileWaterMaxDepth", 60, 0, FLT_MAX,
         "If a missile explodes deeper under water than this, they explosion effect/sound will not play."},
    };
    for (const FloatRow &row : rows)
        *row.slot = Dvar_DeclareFloat(row.name, row.value, row.min, row.max, DVAR_CHEAT, row.description);
}

// Registered apart from the float table: these are switches, off by default, and carry no cheat
// flag.
void G_RegisterMissileDebugDvars()
{
    missileDebugDraw = Dvar_DeclareBool("missileDebugDraw", false, DVAR_NOFLAG, "Draw guided missile trajectories.");
    missileDebugText = Dvar_DeclareBool("missileDebugText", false, DVAR_NOFLAG, "Print debug missile info to console.");
    missileDebugAttractors =
        Dvar_DeclareBool("missileDebugAttractors", false, DVAR_NOFLAG,
                         "Draw the attractors and repulsors.  Attractors are green, and repulsors are yellow.");
}

// ---------------------------------------------------------------------------
// Helpers

namespace
{

// The longest fuse: a minute.
constexpr int GRENADE_MAX_FUSE_MSEC = 60000;

// Team 0 stands for both a missing owner and an owner that is not a client.
int G_OwnerTeam(const gentity *owner)
{
    return owner && owner->client ? owner->client->sess.cs.team : 0;
}

// Cut toward zero to whole units, as the network carries the delta.
void G_TruncateVector(float *v)
{
    // Each component is cut on its own, so a slow vector can change direction as well as length:
    // (0.9, 3.7, -2.5) becomes (0, 3, -2).
    for (int i = 0; i < 3; ++i)
        v[i] = std::trunc(v[i]);
}

// The launch-time bonus of missiles fired by players: clamp(85 - speed x 35 / 600, 20, 50) ms.
int G_LaunchTimeBonus(float speed)
{
    // Faster missiles get a shorter bonus: 600 units/s gives 50 ms, 900 gives 32.5, cut to 32, and
    // 1200 gives 15, raised to 20. The negated test below also sends a NaN to the lower limit, so
    // the final cast stays defined.
    const float value = speed * -35.0f / 600.0f + 85.0f;
    if (!(value > 20.0f))
        return 20;
    if (value > 50.0f)
        return 50;
    return static_cast<int>(value);
}

// ms from a seconds value, capped so that the cut to an int is defined.
int G_SecondsToMsecCapped(float seconds, int cap)
{
    // With a cap of 60000, 1.5 seconds gives 1500, 90 seconds gives 60000 and a negative time
    // gives 0. The comparison is negated so that a NaN returns the cap instead of reaching the
    // cast.
    const float msec = seconds * 1000.0f;
    if (!(msec < static_cast<float>(cap)))
        return cap;
    if (!(msec > 0.0f))
        return 0;
    return static_cast<int>(msec);
}

// The think time of a fuse, at most a minute on. A fuse from a weapon file's
// extreme numbers neither wraps past the int range nor sets a time before
// the level began, which would never come.
int G_FuseThinkTime(int fuseMsec)
{
    // At level time 10000 a fuse of 90000 is due at 70000, and a negative fuse is due at 10000,
    // the current time.
    return level.time + std::clamp(fuseMsec, 0, GRENADE_MAX_FUSE_MSEC);
}

// Grenade fuse: a thrower's cooked grenade keeps its time left; grenades of
// weapons without timed detonation wait for the player to detonate them.
void G_SetGrenadeFuse(gentity *grenade, const WeaponDef *def, gentity *owner, int fuseMsec)
{
    // A weapon with an activation distance and no positive fuse skips this block: neither its
    // think time nor the client's grenadeTimeLeft is touched, and the fallback at the end of the
    // function applies.
    if (!(def->projectileActivateDist && fuseMsec <= 0))
    {
        GameClient *client = owner ? owner->client : nullptr;
        if (client && !def->timedDetonation)
        {
            // No think time is set on this path, so a nextThink that is still zero gets the 30
            // second fallback below, whatever fuseMsec says.
            client->ps.grenadeTimeLeft = 0;
        }
        else if (client && def->timedDetonation && client->ps.grenadeTimeLeft)
        {
            // The time left on the client wins over fuseMsec: with 1500 ms left of a longer fuse,
            // the grenade thinks 1500 ms from now. It is cleared afterwards so that the next throw
            // does not inherit it.
            grenade->nextThink = G_FuseThinkTime(client->ps.grenadeTimeLeft);
            client->ps.grenadeTimeLeft = 0;
        }
        else
        {
            grenade->nextThink = G_FuseThinkTime(fuseMsec);
        }
    }
    // The kind data is handled as a copy: a change takes effect only once G_SetMissileData writes
    // it back. The launch must therefore have stored its own data before this call.
    MissileKindData data = G_MissileData(grenade);
    data.birthTime = level.time;
    G_SetMissileData(grenade, data);
    // Zero means that no branch above set a time. The grenade then gets a think 30 seconds on, so
    // one that is never detonated does not stay without an end.
    if (grenade->nextThink == 0)
        grenade->nextThink = level.time + 30000;
}

// Right vector of the angles (pitch, yaw, roll).
void G_AnglesRight(const float *angles, float *right)
{
    Angles_ToVectors(angles, nullptr, right, nullptr);
}

// Angles are in degrees and positive pitch points down, hence the negated sine: pitch 0 with yaw
// 90 gives (0, 1, 0), and pitch 90 gives (0, 0, -1). Roll has no effect on the forward vector.
void G_AnglesForward(const float *angles, float *forward)
{
    const float p = angles[0] * static_cast<float>(M_PI / 180.0);
    const float y = angles[1] * static_cast<float>(M_PI / 180.0);
    forward[0] = std::cos(p) * std::cos(y);
    forward[1] = std::cos(p) * std::sin(y);
    forward[2] = -std::sin(p);
}
} // namespace

int G_TraceSurfaceType(const TraceResult *trace)
{
    // The surface type is the five-bit field in bits 20 to 24, so the result lies between 0 and
    // 31. For example, flags of 0x00500000 give 5.
    return (trace->surfaceFlags >> 20) & 0x1F;
}

// The number handed to the traces as the entity to pass through. It is the owner, so that a
// missile does not strike whoever fired it; once the owner handle has no target, the missile's own
// number is used.
int G_MissilePassEntity(const gentity *missile)
{
    const gentity *owner = G_EntityHandleTarget(&missile->owner);
    return owner ? G_EntityNumber(owner) : G_EntityNumber(missile);
}

void G_MissileVelocity(const gentity *missile, int atTime, float *velocity)
{
    const Trajectory &tr = missile->state.lerp.pos;
    // For this type G_MissileAdvance integrates the path itself and trDelta already is the current
    // velocity, so there is nothing to evaluate over time.
    if (tr.trType == TR_INTERPOLATE)
    {
        Vec3_Copy(tr.trDelta, velocity);
        return;
    }
    // A type outside the evaluator's range counts as standing still rather than being passed on.
    if (tr.trType < TR_STATIONARY || tr.trType > TR_DECELERATE)
    {
        Vec3_Clear(velocity);
        return;
    }
    BG_EvaluateTrajectoryDelta(&tr, atTime, velocity);
}

void G_MissileTrace(TraceResult *result, const float *start, const float *end, int passEntityNum, int contentsMask)
{
    // Missiles are traced as points even though grenades carry a box in mins and maxs.
    // G_MissileFrame makes up for it by holding bouncing missiles 1.5 units off the surface.
    static const float zero[3] = {0.0f, 0.0f, 0.0f};
    TraceFilter filter;
    SV_InitTraceFilter(&filter, passEntityNum);
    filter.ignoreOwner = 1;
    SV_TraceBoxThroughWorld(result, start, zero, zero, end, &filter, contentsMask, true, nullptr, false);
    // A start inside something solid counts as an impact with no progress. The normal is pointed
    // back along the path so that later steps have a direction away from the obstacle; when start
    // and end coincide there is no such direction and the normal stays as the trace left it.
    if (result->startSolid)
    {
        result->fraction = 0.0f;
        float back[3];
        Vec3_Subtract(start, end, back);
        if (Vec3_NormalizeAndLength(back) > 0.0f)
            Vec3_Copy(back, result->normal);
    }
}

// ---------------------------------------------------------------------------
// Launches

gentity *G_LaunchGrenade(gentity *owner, const float *start, const float *velocity, int weapon, int weaponModel,
                         bool rotate, int fuseMsec)
{
    const WeaponDef *def = BG_GetWeaponDef(weapon);
    gentity *grenade = G_Spawn();
    Scr_SetString(&grenade->classname, G_ConstScriptString(G_CONST_GRENADE));
    // The entity state keeps the low eight bits, and the per-frame code looks the weapon up again
    // from this field. An index above 255 would therefore fly with another weapon's definition.
    grenade->state.weapon = weapon & 0xFF;
    grenade->state.weaponModel = weaponModel & 0xFF;

    grenade->state.eType = ET_MISSILE;
    grenade->state.lerp.eFlags = EF_BOUNCE;
    grenade->state.lerp.u.missile.launchTime = level.time;
    grenade->contents = 0x2100;
    Vec3_Set(grenade->mins, -1.5f, -1.5f, -1.5f);
    Vec3_Set(grenade->maxs, 1.5f, 1.5f, 1.5f);
    // A thrown-back grenade keeps its first thrower.
    gentity *credited = owner;
    // Both conditions must hold for a throw-back: a negative time left and a recorded first
    // thrower, which G_CheckGrenadeThrowBack stores. Otherwise the credit goes to the one who
    // throws now.
    if (owner && owner->client && owner->client->ps.grenadeTimeLeft < 0 &&
        owner->client->ps.throwBackGrenadeOwner != ENTITYNUM_NONE)
    {
        // The mask keeps the stored number inside the entity array.
        gentity *first = &g_entities[owner->client->ps.throwBackGrenadeOwner & (MAX_GENTITIES - 1)];
        // A first thrower who left meanwhile is no one to credit.
        if (first->inUse)
            credited = first;
    }
    G_SetEntityHandle(&grenade->owner, credited);
    G_SetEntityHandle(&grenade->launcher, credited);
    grenade->clipMask = MISSILE_CLIP_MASK;
    grenade->handler = ENT_HANDLER_GRENADE;
    G_SetEntityHandle(&grenade->guidanceTarget, nullptr);
    grenade->svFlags = 4;
    if (def->offhandClass == OFFHAND_FRAG)
    {
        Vec3_Set(grenade->mins, -1.0f, -1.0f, -1.0f);
        Vec3_Set(grenade->maxs, 1.0f, 1.0f, 1.0f);
        grenade->contents |= 0x200000;
        grenade->state.clientNum = MAX_GAME_CLIENTS;
        // Weapon and model share one 16-bit number. With weapon 5 and model 2 it is 5 + 2 *
        // MAX_WEAPONS, so the remainder and quotient by MAX_WEAPONS give both back as long as the
        // sum fits in 16 bits.
        grenade->state.index = (weapon + MAX_WEAPONS * weaponModel) & 0xFFFF;
    }
    MissileKindData data = {};
    // The team is that of the present thrower, even when the owner handle credits the first
    // thrower of a thrown-back grenade.
    data.team = G_OwnerTeam(owner);

    Trajectory &pos = grenade->state.lerp.pos;
    pos.trType = TR_GRAVITY;
    pos.trTime = level.time;
    pos.trDuration = 0;
    Vec3_Copy(start, pos.trBase);
    Vec3_Copy(start, grenade->currentOrigin);
    Vec3_Copy(velocity, pos.trDelta);
    // The server flies the grenade with the same cut velocity that is sent out; keeping the
    // fractions here would let the two paths drift apart.
    G_TruncateVector(pos.trDelta);
    float angles[3];
    Vec3_ToAngles(velocity, angles);
    angles[2] = 0.0f;
    Trajectory &apos = grenade->state.lerp.apos;
    if (rotate && def->rotate)
    {
        apos.trType = TR_LINEAR;
        apos.trTime = level.time;
        apos.trDuration = 0;
        Vec3_Copy(angles, apos.trBase);
        // The tumble starts 120 degrees back in pitch from the flight direction: a pitch of 30
        // becomes -90, wrapped to 270.
        apos.trBase[0] = Angle_Wrap360(angles[0] - 120.0f);
        const float r1 = Rand_Unit();
        const float s1 = (rand() & 0x7FFF) >= 16384 ? 1.0f : -1.0f;
        const float r2 = Rand_Unit();
        const float s2 = (rand() & 0x7FFF) >= 16384 ? 1.0f : -1.0f;
        // The spin is random in size and sign: 320 to 800 degrees per second in pitch and 180 to
        // 540 in roll, for random values between 0 and 1. A first value of 0.5 gives 560. Yaw does
        // not spin, so the grenade keeps its heading.
        apos.trDelta[0] = s1 * (320.0f + 480.0f * r1);
        apos.trDelta[1] = 0.0f;
        apos.trDelta[2] = s2 * (180.0f + 360.0f * r2);
        // This branch does not go through G_SetEntityAngles, so the current angles have to be
        // brought in line by hand.
        Vec3_Copy(apos.trBase, grenade->currentAngles);
    }
    else
    {
        G_SetEntityAngles(grenade, angles);
    }
    // Must come before G_SetGrenadeFuse, which reads this data back and adds the birth time.
    // Storing it afterwards would wipe that time.
    G_SetMissileData(grenade, data);

    if (owner && owner->client)
        grenade->state.lerp.u.missile.launchTime += G_LaunchTimeBonus(Vec3_Length(velocity));
    G_SetGrenadeFuse(grenade, def, owner, fuseMsec);
    if (def->projectileModel)
    {
        const char *name = def->projectileModel->name;
        // A model with a null or empty name gives index 0. The index has to be in place before the
        // model instance is updated below.
        grenade->model = name && name[0] ? static_cast<uint16_t>(G_ModelIndex(name)) : 0;
    }
    G_UpdateEntityModelInstance(grenade);
    // Sent last, when the grenade's owner, path, fuse and model are set, so that a script woken by
    // it finds them ready. Grenades with an activation distance are not announced.
    if (!def->projectileActivateDist && owner)
        Scr_NotifyEntityNamed(G_EntityNumber(owner), "grenade_fire", G_EntityNumber(grenade),
                              def->internalName ? def->internalName : "", nullptr);
    return grenade;
}

gentity *G_LaunchRocket(float *start, gentity *owner, int weapon, const float *direction, const float *addVelocity,
                        gentity *target, const float *targetOffset)
{
    const WeaponDef *def = BG_GetWeaponDef(weapon);
    float dir[3];
    Vec3_Copy(direction, dir);
    Vec3_NormalizeAndLength(dir);
    if (def->guidedMissileType == MISSILE_GUIDANCE_JAVELIN)
    {
        // The rocket leaves with its nose raised: a level direction (1, 0, 0) becomes (1, 0, 0.3),
        // about 17 degrees up. It is normalised again because the speed is later multiplied onto
        // it.
        dir[2] += 0.3f;
        Vec3_NormalizeAndLength(dir);
        if (owner)
        {
            float right[3];
            G_AnglesRight(owner->state.lerp.apos.trBase, right);
            // This writes through the caller's pointer: after a javelin launch with an owner, the
            // caller's start point has moved 10 units to the owner's right.
            Vec3_MultiplyAdd(start, 10.0f, right, start);
        }
    }

    gentity *rocket = G_Spawn();
    Scr_SetString(&rocket->classname, G_ConstScriptString(G_CONST_ROCKET));
    rocket->state.lerp.eFlags |= EF_ROCKET;
    rocket->state.eType = ET_MISSILE;
    rocket->state.weapon = weapon & 0xFF;
    rocket->state.weaponModel = 0;
    rocket->state.lerp.u.missile.launchTime = level.time;
    if (owner && owner->client)
        rocket->state.lerp.u.missile.launchTime += G_LaunchTimeBonus(static_cast<float>(def->projectileSpeed));

    G_SetEntityHandle(&rocket->owner, owner);
    G_SetEntityHandle(&rocket->launcher, owner);
    rocket->clipMask = MISSILE_CLIP_MASK;
    rocket->handler = ENT_HANDLER_ROCKET;
    // The lifetime ends in the rocket's think, which is G_MissileDetonate. It is capped at a
    // minute, and a lifetime of zero makes the think due at once.
    rocket->nextThink = level.time + G_SecondsToMsecCapped(def->projectileLifetime, 60000);
    MissileKindData data = {};
    G_SetEntityHandle(&rocket->guidanceTarget, target);
    if (targetOffset)
        Vec3_Copy(targetOffset, data.targetOffset);
    data.team = G_OwnerTeam(owner);
    rocket->svFlags = 8;

    const float speed = static_cast<float>(def->projectileSpeed);
    Trajectory &pos = rocket->state.lerp.pos;
    pos.trTime = level.time;
    pos.trDuration = 0;
    Vec3_Copy(start, pos.trBase);
    // An accelerating rocket starts without speed of its own and is integrated each frame by
    // G_MissileAdvance. One without acceleration has full speed from the start, and as long as it
    // stays TR_LINEAR its position is simply evaluated.
    if (def->timeToAccelerate > 0.0f)
    {
        pos.trType = TR_INTERPOLATE;
        Vec3_Clear(pos.trDelta);
    }
    else
    {
        pos.trType = TR_LINEAR;
        Vec3_Scale(dir, speed, pos.trDelta);
    }
    // Added after the branch, so the extra velocity also reaches an accelerating rocket, whose
    // delta was just cleared.
    if (addVelocity)
        Vec3_Add(pos.trDelta, addVelocity, pos.trDelta);
    G_TruncateVector(pos.trDelta);
    Vec3_Copy(start, rocket->currentOrigin);
    float angles[3];
    Vec3_ToAngles(dir, angles);
    G_SetEntityAngles(rocket, angles);

    // Curvature needs the integrated path, because G_MissileAdvance leaves TR_LINEAR rockets
    // before it applies any curvature.
    if (def->projectileCurvature > 0.0f)
    {
        pos.trType = TR_INTERPOLATE;
        float right[3], up[3];
        Angles_ToVectors(angles, nullptr, right, up);
        // Picks a random direction around the flight axis and a random strength up to
        // projectileCurvature. At angle 0 the whole push goes along the right vector, at 90
        // degrees along up. The result is a sideways acceleration in world space.
        const float a = 360.0f * Rand_Unit() * static_cast<float>(M_PI / 180.0);
        const float c = def->projectileCurvature * Rand_Unit();
        for (int i = 0; i < 3; ++i)
            data.curvature[i] = right[i] * (c * std::cos(a)) + up[i] * (c * std::sin(a));
    }
    if (def->guidedMissileType != MISSILE_GUIDANCE_NONE)
    {
        pos.trType = TR_INTERPOLATE;
        rocket->state.lerp.apos.trType = TR_INTERPOLATE;
        pos.trDuration = 0;
        if (def->guidedMissileType == MISSILE_GUIDANCE_JAVELIN)
        {
            // The javelin replaces the type chosen just above: at stage 0 it follows a gravity
            // arc, and G_MissileAdvance evaluates that arc until the stage changes.
            pos.trType = TR_GRAVITY;
            pos.trTime = level.time;
            data.javelinStage = 0;
            data.flightMode = 1;
        }
    }
    // A weapon with no speed (refused at weapon load, but records can be
    // changed in memory) never destabilises instead of dividing by zero.
    if (speed > 0.0f)
        data.destabilizeWait = static_cast<float>(def->destabilizeDistance) / speed * 1000.0f;
    else
        data.destabilizeWait = static_cast<float>(INT_MAX);
    // With no interval between changes the rocket never destabilises; otherwise it takes over the
    // flag from its owner, if there is one.
    if (def->destabilizationRateTime == 0.0f)
        rocket->flags |= FL_STABLE_MISSILE;
    else if (owner)
        rocket->flags |= owner->flags & FL_STABLE_MISSILE;
    // The data is a local copy up to here, so any field set after this line would be lost.
    G_SetMissileData(rocket, data);
    G_LinkEntity(rocket);
    return rocket;
}

// ---------------------------------------------------------------------------
// Advance

void G_MissileAdvance(gentity *missile, float *result)
{
    Trajectory &pos = missile->state.lerp.pos;
    // Three cases just follow their trajectory: anything that is not a rocket, a rocket whose
    // launch time still lies ahead because of the launch bonus, and a linear rocket. The rest are
    // integrated below in fixed steps of 0.05 seconds, so the result depends on how often this is
    // called.
    if (missile->handler != ENT_HANDLER_ROCKET || missile->state.lerp.u.missile.launchTime > level.time ||
        pos.trType == TR_LINEAR)
    {
        BG_EvaluateTrajectory(&pos, level.time, result);
        return;
    }
    const WeaponDef *def = BG_GetWeaponDef(missile->state.weapon);
    const MissileKindData data = G_MissileData(missile);
    const float speed = static_cast<float>(def->projectileSpeed);
    if (def->timeToAccelerate > 0.0f)
    {
        float forward[3];
        G_AnglesForward(missile->currentAngles, forward);
        const float along = Vec3_Dot(pos.trDelta, forward);
        // With a speed of 1000 reached in 0.5 seconds, each call adds 100 units/s along the nose.
        // A step from 950 overshoots to 1050, and the next call takes the surplus 50 off in the
        // other branch.
        if (speed > along)
            Vec3_MultiplyAdd(pos.trDelta, speed / def->timeToAccelerate * 0.05f, forward, pos.trDelta);
        else
            Vec3_MultiplyAdd(pos.trDelta, speed - along, forward, pos.trDelta);
    }
    if (def->projectileCurvature > 0.0f)
        Vec3_MultiplyAdd(pos.trDelta, 0.05f, data.curvature, pos.trDelta);
    // Guidance runs after acceleration and curvature, so it works on this frame's velocity, and
    // before the position is stepped, so its steering counts at once.
    G_GuideMissile(missile);

    // Read again because the guidance may have changed the stored data, the javelin stage among
    // it. The earlier copy would be out of date here.
    const MissileKindData guided = G_MissileData(missile);
    float old[3];
    Vec3_Copy(missile->currentOrigin, old);
    const bool softLaunch = def->guidedMissileType == MISSILE_GUIDANCE_JAVELIN && guided.javelinStage == 0;
    if (softLaunch)
    {
        BG_EvaluateTrajectory(&pos, level.time, result);
    }
    else
    {
        // The base itself is moved and is the rocket's position: a delta of 2000 advances it by
        // 100 units per call. Whoever shifts currentOrigin must shift trBase too, or the next step
        // starts from the old place.
        Vec3_MultiplyAdd(pos.trBase, 0.05f, pos.trDelta, pos.trBase);
        Vec3_Copy(pos.trBase, result);
    }
    if (G_MissileDvarBool(missileDebugDraw))
    {
        static const float climbing[4] = {1.0f, 0.7f, 0.0f, 1.0f};
        static const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
        const bool climb = def->guidedMissileType == MISSILE_GUIDANCE_JAVELIN && guided.javelinStage == 1;
        G_DebugLine(old, result, climb ? climbing : red, 0, 200);
    }
    // The nose follows the velocity only when acceleration is done. Before that the thrust is
    // applied along the nose, and the velocity may still be too small to give a direction.
    if (missile->state.lerp.apos.trType == TR_INTERPOLATE && G_MissileAccelerationDone(missile))
    {
        float angles[3];
        Vec3_ToAngles(pos.trDelta, angles);
        G_SetEntityAngles(missile, angles);
        // Set again after G_SetEntityAngles, so that the test above holds on the next frame
        // whatever that call leaves in the type.
        missile->state.lerp.apos.trType = TR_INTERPOLATE;
    }
}

// ---------------------------------------------------------------------------
// What the path meets

// A splash where a missile crosses a water surface.
static void G_MissileWaterSplash(gentity *missile, const TraceResult *trace)
{
    // The event sits at the missile's position from before this frame's move. The normal travels
    // as a direction index and the surface type says what was met.
    gentity *splash = G_SpawnEventEntity(missile->currentOrigin, EV_GRENADE_BOUNCE);
    splash->state.eventParm = Vec3_NearestDirIndex(trace->normal);
    splash->state.un1.value = 0;
    splash->state.surfType = G_TraceSurfaceType(trace);
    splash->state.otherEntityNum = G_EntityNumber(missile);
    splash->state.weapon = missile->state.weapon;
}

// Glass in the way takes the weapon's damage; the trace then goes on as if
// the glass were not there.
static void G_MissileBreakGlass(gentity *missile, TraceResult *trace, const float *end, int damage)
{
    // The world and the numbers above it are not breakable entities. With no damage to deal the
    // trace is left alone, so the missile strikes the glass like any other surface.
    if (trace->hitType != TRACE_HITTYPE_ENTITY || trace->hitId >= ENTITYNUM_WORLD || damage == 0)
        return;
    gentity *glass = &g_entities[trace->hitId];
    if (!glass->takeDamage)
        return;
    float velocity[3];
    G_MissileVelocity(missile, level.time, velocity);
    if (Vec3_LengthSq(velocity) < 1.0f)
        return;
    // Taken before the damage, because the slot may be freed and used for another entity while the
    // damage is dealt.
    const int glassReuse = glass->reuseCount;
    G_ApplyDamage(glass, missile, G_EntityHandleTarget(&missile->owner), velocity, missile->currentOrigin, damage, 0,
                  MOD_IMPACT, missile->state.weapon, trace->partGroup, 0, trace->modelIndex, trace->partName);
    // The damage can also end the missile itself. The caller repeats this check before it goes on.
    if (!missile->inUse)
        return;
    // The damage may have freed the glass: its slot's contents are then
    // left as the free left them.
    const bool glassKept = G_SameEntity(glass, glassReuse);
    // The contents are cleared just for the second trace and then put back, so glass that survived
    // the hit still blocks everything else.
    const int contents = glass->contents;
    if (glassKept)
        glass->contents = 0;
    G_MissileTrace(trace, missile->currentOrigin, end, G_MissilePassEntity(missile), missile->clipMask);
    if (glassKept)
        glass->contents = contents;
}

// ---------------------------------------------------------------------------
// The frame

void G_MissileFrame(gentity *missile)
{
    const WeaponDef *def = BG_GetWeaponDef(missile->state.weapon);
    const int ground = missile->state.groundEntityNum;
    // World and none are ruled out, and the range is checked, before the number indexes the entity
    // array.
    const bool onEntity = ground != ENTITYNUM_NONE && ground != ENTITYNUM_WORLD && ground >= 0 &&
                          ground < MAX_GENTITIES;
    // A sticky grenade on a vehicle goes where the vehicle carries it.
    if (onEntity && def->stickiness == STICK_ALL && g_entities[ground].vehicle)
    {
        missile->state.lerp.pos.trType = g_entities[ground].state.lerp.pos.trType;
        G_RunEntityThink(missile);
        // The think may detonate and free the missile, so it is linked again only if it still
        // exists. Nothing is advanced or traced on this path.
        if (missile->inUse)
            G_LinkEntity(missile);
        return;
    }
    const int passEntity = G_MissilePassEntity(missile);
    // A resting missile whose support went away falls again.
    if (missile->state.lerp.pos.trType == TR_STATIONARY && ground != ENTITYNUM_WORLD)
    {
        const MissileKindData data = G_MissileData(missile);
        float below[3];
        // The probe reaches 1.635 units into the support, 1.5 of rest height plus 0.135 of margin.
        // A grenade at height 1.5 on a floor at 0 probes down to -0.135 and still finds it.
        Vec3_MultiplyAdd(missile->currentOrigin, -1.635f, data.restNormal, below);
        TraceResult support;
        G_MissileTrace(&support, missile->currentOrigin, below, passEntity, missile->clipMask);
        if (support.fraction == 1.0f)
        {
            Trajectory &pos = missile->state.lerp.pos;
            pos.trType = TR_GRAVITY;
            pos.trTime = level.time;
            pos.trDuration = 0;
            Vec3_Copy(missile->currentOrigin, pos.trBase);
            // It falls from rest at its current place. Time and base are restarted with the type,
            // since the evaluator measures the fall from them.
            Vec3_Clear(pos.trDelta);
        }
    }

    float oldOrigin[3], newOrigin[3];
    Vec3_Copy(missile->currentOrigin, oldOrigin);
    G_MissileAdvance(missile, newOrigin);
    float move[3];
    Vec3_Subtract(newOrigin, oldOrigin, move);
    // A missile that hardly moved skips tracing, triggers and impact and goes straight to its
    // think, so the fuse of a resting grenade still runs.
    if (Vec3_Length(move) >= 0.001f)
    {
        int mask = missile->clipMask;
        float velocity[3];
        G_MissileVelocity(missile, level.time, velocity);
        // Water is traced only for a missile that rises or falls faster than 30 units/s and starts
        // outside water, so one already under water makes no further splash.
        if (std::fabs(velocity[2]) > 30.0f && !(SV_SampleContents(oldOrigin, CONTENTS_WATER_VOLUME)))
            mask |= CONTENTS_WATER_VOLUME;
        TraceResult trace;
        G_MissileTrace(&trace, missile->currentOrigin, newOrigin, passEntity, mask);
        int surface = G_TraceSurfaceType(&trace);
        if (surface == SURF_TYPE_WATER)
        {
            G_MissileWaterSplash(missile, &trace);
            // The water is crossed, not struck: the path is traced again with the plain clip mask
            // to find what lies behind the surface, which may be glass.
            G_MissileTrace(&trace, missile->currentOrigin, newOrigin, passEntity, missile->clipMask);
            surface = G_TraceSurfaceType(&trace);
        }
        if (surface == SURF_TYPE_GLASS)
        {
            G_MissileBreakGlass(missile, &trace, newOrigin, def->damage);
            // The glass step may have freed the missile or turned it into something else; neither
            // may go on through the impact code.
            if (!missile->inUse || missile->state.eType != ET_MISSILE)
                return;
        }
        Vec3_Lerp(oldOrigin, newOrigin, trace.fraction, missile->currentOrigin);
        float endPoint[3];
        Vec3_Copy(missile->currentOrigin, endPoint);

        // Bouncing missiles hug the surface they meet.
        if (missile->state.lerp.eFlags & EF_BOUNCE)
        {
            // A normal with z above 0.7 belongs to a surface tilted less than about 45 degrees,
            // which counts as ground. STICK_ALL takes any surface.
            const bool sticks = def->stickiness == STICK_ALL ||
                                ((def->stickiness == STICK_GROUND || def->stickiness == STICK_GROUND_KEEP_YAW) &&
                                 trace.normal[2] > 0.7f);
            if (sticks)
            {
                if (trace.fraction < 1.0f)
                {
                    float from[3], to[3];
                    // The probe runs along the normal from just outside the surface to 1.5 units
                    // behind it, to get the contact point exactly.
                    Vec3_MultiplyAdd(missile->currentOrigin, 0.135f, trace.normal, from);
                    Vec3_MultiplyAdd(missile->currentOrigin, -1.5f, trace.normal, to);
                    TraceResult probe;
                    G_MissileTrace(&probe, from, to, passEntity, missile->clipMask);
                    if (probe.fraction < 1.0f)
                    {
                        trace = probe;
                        float hit[3], shift[3];
                        Vec3_Lerp(from, to, probe.fraction, hit);
                        // The shift is how far the missile would sink in. For a surface right at
                        // the origin it is 1.5 units along the normal, which leaves the missile
                        // resting 1.5 off the surface. The trajectory base gets the same shift so
                        // that the next evaluation agrees.
                        Vec3_Subtract(hit, to, shift);
                        Vec3_Add(hit, shift, missile->currentOrigin);
                        Vec3_Add(missile->state.lerp.pos.trBase, shift, missile->state.lerp.pos.trBase);
                        Vec3_Copy(hit, endPoint);
                    }
                }
            }
            else if (trace.fraction == 1.0f || trace.normal[2] > 0.7f)
            {
                // Missiles that do not stick look straight down, even when the move met nothing.
                // One that passes within 1.5 units above a floor is thus taken to have hit it,
                // because the probe replaces the trace.
                float from[3], to[3];
                Vec3_Copy(missile->currentOrigin, from);
                from[2] += 0.135f;
                Vec3_Copy(missile->currentOrigin, to);
                to[2] -= 1.5f;
                TraceResult probe;
                G_MissileTrace(&probe, from, to, passEntity, missile->clipMask);
                if (probe.fraction < 1.0f)
                {
                    trace = probe;
                    float hit[3];
                    Vec3_Lerp(from, to, probe.fraction, hit);
                    const float oldZ = missile->currentOrigin[2];
                    Vec3_Copy(hit, missile->currentOrigin);
                    missile->currentOrigin[2] += 1.5f;
                    // The base rises by the same amount as the origin. At height 100.5 over a
                    // floor at 100 the origin becomes 101.5, and trBase goes up by 1.
                    missile->state.lerp.pos.trBase[2] += missile->currentOrigin[2] - oldZ;
                    Vec3_Copy(hit, endPoint);
                }
            }
        }

        // Linked only now that the position is final, and before the triggers and the impact code
        // run.
        G_LinkEntity(missile);
        if (def->projectileActivateDist)
        {
            MissileKindData data = G_MissileData(missile);
            // The distance counts to the contact point, not to the origin that was lifted off the
            // surface, so the 1.5 unit correction does not add to it.
            data.travelled += Vec3_PointDistance(oldOrigin, endPoint);
            G_SetMissileData(missile, data);
        }
        if (entityHandlers[missile->handler].meansOfDeath == MOD_GRENADE)
        {
            // A damage trigger may free the missile and its slot may be taken again. The reuse
            // count tells this missile from a successor, which inUse alone could not.
            const int reuse = missile->reuseCount;
            G_CheckDamageTriggersOnMissilePath(missile, oldOrigin, missile->currentOrigin, def->explosionInnerDamage,
                                               MOD_GRENADE);
            if (!G_SameEntity(missile, reuse))
                return;
        }
        if (trace.fraction == 1.0f)
        {
            G_MissileVelocity(missile, level.time, velocity);
            // A missile in motion has left its support. One without velocity keeps its ground
            // entity, which the support check at the top relies on.
            if (velocity[0] != 0.0f || velocity[1] != 0.0f || velocity[2] != 0.0f)
                missile->state.groundEntityNum = ENTITYNUM_NONE;
            // Destabilising is for unguided projectile weapons without the stable flag, and it
            // runs only in frames where the path met nothing.
            if (def->weaponType == WEAPTYPE_PROJECTILE && !(missile->flags & FL_STABLE_MISSILE) &&
                def->guidedMissileType == MISSILE_GUIDANCE_NONE)
                G_RocketDestabilize(missile);
        }
        else
        {
            if (trace.surfaceFlags & SURF_NO_IMPACT)
            {
                Scr_NotifyEntityNamed(G_EntityNumber(missile), "death", SCR_NOTIFY_NO_ENTITY, nullptr, nullptr);
                // The script notified just above may already have freed the missile, so it is
                // released only if it is still in use.
                if (missile->inUse)
                    G_ReleaseEntity(missile);
                return;
            }
            const int reuse = missile->reuseCount;
            // The strike gets the move of the whole frame and the contact point. It may free the
            // missile or change its type, and in both cases nothing below may touch it.
            G_MissileStrike(missile, &trace, move, endPoint);
            if (!G_SameEntity(missile, reuse) || missile->state.eType != ET_MISSILE)
                return;
        }
    }
    if (G_MissileDvarBool(missileDebugAttractors))
        G_DrawMissileAttractors();
    // A missile spent at this frame's impact (exploded there, or turned into
    // a dud) only waits to be freed: a fuse or lifetime ending in the same
    // frame must not set it off a second time.
    if (!missile->freeAfterEvent)
        G_RunEntityThink(missile);
}

// ---------------------------------------------------------------------------
// Destabilisation

void G_RocketDestabilize(gentity *missile)
{
    const WeaponDef *def = BG_GetWeaponDef(missile->state.weapon);
    MissileKindData data = G_MissileData(missile);
    Trajectory &pos = missile->state.lerp.pos;
    // The wait comes from weapon-file numbers: kept within int before the cut.
    const float wait = Float_Clamp(data.destabilizeWait, static_cast<float>(INT_MIN), static_cast<float>(INT_MAX));
    // The next change is due this many ms after trTime: 20000 plus a wait of 1500 gives 21500. The
    // sum is 64-bit because a wait of INT_MAX, meaning never, would wrap an int.
    const int64_t due = static_cast<int64_t>(pos.trTime) +
                        (wait >= static_cast<float>(INT_MAX) ? static_cast<int64_t>(INT_MAX)
                                                             : static_cast<int64_t>(std::trunc(wait)));
    if (level.time > due)
    {
        float rates[3];
        // The first change picks each rate freely between minus and plus the maximum; later ones
        // take their pitch and yaw signs from the previous rates.
        if (!(missile->flags & FL_DESTABILIZING))
        {
            for (float &rate : rates)
                rate = def->destabilizationCurvatureMax * (2.0f * Rand_Unit() - 1.0f);
        }
        else
        {
            for (float &rate : rates)
                rate = def->destabilizationCurvatureMax * Rand_Unit();
            // Pitch takes the old sign of yaw and yaw the opposite of pitch. From (+, +) the signs
            // run (+, -), (-, -), (-, +) and back to (+, +), so the nose circles in a corkscrew
            // instead of jittering.
            if (data.curvature[1] < 0.0f)
                rates[0] = -rates[0];
            if (data.curvature[0] > 0.0f)
                rates[1] = -rates[1];
        }
        // From here on curvature holds turn rates in degrees per second for pitch, yaw and roll,
        // not the world-space acceleration that G_LaunchRocket stores in it.
        Vec3_Copy(rates, data.curvature);
        // Restarts the clock, so the new wait counts from this change and not from the launch.
        pos.trTime = level.time;
        missile->flags |= FL_DESTABILIZING;
        data.destabilizeWait = def->destabilizationRateTime * 1000.0f;
        G_SetMissileData(missile, data);
    }
    else if (!(missile->flags & FL_DESTABILIZING))
    {
        // The first change is not due yet and the rocket flies on untouched. Once destabilised it
        // turns on every call, also between changes.
        return;
    }
    float angles[3];
    // A rate of 100 degrees per second turns the nose by 5 degrees per call.
    Vec3_MultiplyAdd(missile->state.lerp.apos.trBase, 0.05f, data.curvature, angles);
    G_SetEntityAngles(missile, angles);
    float forward[3];
    G_AnglesForward(angles, forward);
    Vec3_Scale(forward, static_cast<float>(def->projectileSpeed), pos.trDelta);
    Vec3_Copy(missile->currentOrigin, pos.trBase);
    // The rocket may have been linear until now. With this type G_MissileAdvance integrates it
    // from the base and delta just set, which is why both are renewed above.
    pos.trType = TR_INTERPOLATE;
    missile->state.lerp.apos.trType = TR_INTERPOLATE;
    // Comes last because the velocity was just overwritten; a pull applied earlier would be lost.
    G_ApplyMissileAttractors(missile);
}

// ---------------------------------------------------------------------------
// Throw-back

void G_CheckGrenadeThrowBack(gentity *player, int weapon)
{
    GameClient *client = player->client;
    if (!client || BG_GetWeaponDef(weapon)->offhandClass != OFFHAND_FRAG || client->ps.throwBackGrenadeTimeLeft <= 0)
        return;
    // The grenade is the entity the player's cursor hint points at. The range check comes before
    // the number is used as an index.
    const int number = client->ps.cursorHintEntIndex;
    if (number < 0 || number >= ENTITYNUM_WORLD)
        return;
    gentity *grenade = &g_entities[number];
    // The hinted number may stand for something else by now, so the entity must still be a live
    // missile of a frag weapon.
    if (!grenade->inUse || grenade->state.eType != ET_MISSILE ||
        BG_GetWeaponDef(grenade->state.weapon)->offhandClass != OFFHAND_FRAG)
        return;
    // The owner is read before the touch, which may free the grenade.
    const gentity *owner = G_EntityHandleTarget(&grenade->owner);
    // An ownerless grenade stores the world's number. That differs from ENTITYNUM_NONE, which
    // G_LaunchGrenade takes to mean that no throw-back is under way.
    client->ps.throwBackGrenadeOwner = owner ? G_EntityNumber(owner) : ENTITYNUM_WORLD;
    if (const EntityTouchFunc touch = entityHandlers[grenade->handler].touch)
        touch(grenade, player, 0);
}

// ---------------------------------------------------------------------------
// Handler rows

void G_InitMissileHandlers()
{
    // These rows tie the launches to their behaviour: handler numbers set at launch select them.
    // G_MissileFrame also reads meansOfDeath to tell grenades from rockets, so changing it here
    // changes which missiles set off damage triggers on their path.
    EntityHandlerRow &grenade = entityHandlers[ENT_HANDLER_GRENADE];
    grenade.think = G_MissileDetonate;
    grenade.meansOfDeath = MOD_GRENADE;
    grenade.splashMeansOfDeath = MOD_GRENADE_SPLASH;
    EntityHandlerRow &smoke = entityHandlers[ENT_HANDLER_TIMED_OBJECT];
    smoke.think = G_SmokeSourceThink;
    EntityHandlerRow &rocket = entityHandlers[ENT_HANDLER_ROCKET];
    rocket.think = G_MissileDetonate;
    rocket.meansOfDeath = MOD_PROJECTILE;
    rocket.splashMeansOfDeath = MOD_PROJECTILE_SPLASH;
}
