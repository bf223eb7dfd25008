// Ground vehicle physics: the driver's input, steering, the box slide move
// with steps over the world, the wheel plant that gives the body its pitch
// and roll, engine, drag and brakes, and the collision of a moving vehicle
// with players, movers, other vehicles and grenades.
#include "server_game/g_vehicle.h"

#include "server_game/g_misc.h"
#include "server_game/g_mover.h"
#include "server_game/g_scr_main.h"
#include "server_game/g_taglink.h"

#include "collision/cm_public.h"
#include "player/bg_weapons.h"
#include "server/sv_game.h"
#include "server/sv_world.h"
#include "universal/com_error.h"
#include "universal/com_math.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
constexpr float GRAVITY = 800.0f;
// The highest ledge a blocked slide may climb. The same distance is used for the probe below the
// start position.
constexpr float STEP_HEIGHT = 18.0f;
// A plane with a normal z of 0.7 or more is walkable, which means slopes up to about 45 degrees.
constexpr float WALKABLE_Z = 0.7f;
// Slightly more than 1, so that a clipped velocity points a little away from the plane and the
// next sweep does not start by running into it again.
constexpr float OVERBOUNCE = 1.01f;
constexpr int MAX_BUMPS = 4;
constexpr int MAX_CLIP_PLANES = 5;
// Either bit in the driver's pm_flags makes G_VehicleReadDriverInput leave throttle and steering
// at zero.
constexpr int PMF_FROZEN_MASK = 0x400 | 0x800;
constexpr int VEHICLE_TOUCH_CONTENTS = 0x2806081;

// Shared between the steps of one think.
TraceResult s_groundTrace;
// Set by the ground probe and read by the slide move, which takes s_groundTrace.normal as its
// first clip plane when this is true. A slide without ground must clear it first, because it
// outlives the vehicle that set it.
bool s_onGround;
// True only while s_onGround is true as well. A slope too steep to drive on gives s_onGround
// without s_walkable.
bool s_walkable;

void TracePoint(const float *start, const float *end, float fraction, float *out)
{
    Vec3_Lerp(start, end, fraction, out);
}

// Sweeps a box for the vehicle, with a filter made from its own entity number. Passing the same
// point as start and end turns the sweep into a position test, as G_VehicleUnstick does.
void VehicleTrace(gentity *vehicle, TraceResult *trace, const float *start, const float *mins, const float *maxs,
                  const float *end, int mask)
{
    TraceFilter filter;
    SV_InitTraceFilter(&filter, G_EntityNumber(vehicle));
    filter.ignoreOwner = 1;
    SV_TraceBoxThroughWorld(trace, start, mins, maxs, end, &filter, mask, false, nullptr, false);
}

float WrapAngle(float a)
{
    return Angle_Delta180(a, 0.0f);
}

// On ground when the downward trace hit something the vehicle is not
// leaving: rising away from the plane counts as off the ground.
void G_VehicleGroundFlags(const VehiclePhysics *phys, const TraceResult &trace)
{
    // Both flags are cleared first, so each early return below leaves the vehicle airborne.
    s_onGround = false;
    s_walkable = false;
    if (trace.fraction == 1.0f)
        return;
    // The limit of 10 is measured along the normal. Rising at 50 from a flat floor gives 50 and
    // counts as airborne, while climbing along a slope gives nearly 0 and stays grounded.
    if (phys->vel[2] > 0.0f && Vec3_Dot(phys->vel, trace.normal) > 10.0f)
        return;
    s_onGround = true;
    s_walkable = trace.normal[2] >= WALKABLE_Z;
}

// Frees a box that starts in solid by trying the 26 neighbouring positions one unit away, straight
// up first. The first one that is not fully solid becomes the origin. When all are blocked it
// returns false and leaves the origin and ground flags as they were.
bool G_VehicleUnstick(gentity *vehicle, VehiclePhysics *phys)
{
    static const int offsets[26][3] = {
        {0, 0, 1},   {-1, 0, 1},  {0, -1, 1},  {1, 0, 1},  {0, 1, 1},   {-1, 0, 0},  {0, -1, 0},
        {1, 0, 0},   {0, 1, 0},   {0, 0, -1},  {-1, 0, -1}, {0, -1, -1}, {1, 0, -1},  {0, 1, -1},
        {-1, -1, 1}, {1, -1, 1},  {1, 1, 1},   {-1, 1, 1},  {-1, -1, 0}, {1, -1, 0},  {1, 1, 0},
        {-1, 1, 0},  {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}};
    for (const int *o : offsets)
    {
        float point[3] = {phys->origin[0] + o[0], phys->origin[1] + o[1], phys->origin[2] + o[2]};
        TraceResult trace;
        VehicleTrace(vehicle, &trace, point, phys->mins, phys->maxs, point, vehicle->clipMask);
        if (trace.allSolid)
            continue;
        Vec3_Copy(point, phys->origin);
        // The nudge may have lifted the box off its floor, so it is lowered again by up to one
        // unit, and the ground flags come from that same sweep.
        const float down[3] = {point[0], point[1], point[2] - 1.0f};
        VehicleTrace(vehicle, &trace, point, phys->mins, phys->maxs, down, vehicle->clipMask);
        TracePoint(point, down, trace.fraction, phys->origin);
        G_VehicleGroundFlags(phys, trace);
        return true;
    }
    return false;
}

// Finds the ground with a half-unit sweep around the origin. It must run before the slide move of
// the same step, which reads the flags and the trace it leaves behind.
void G_VehicleGroundProbe(gentity *vehicle, VehiclePhysics *phys)
{
    // Starting a quarter unit up lets a box that rests exactly on the floor begin the sweep clear
    // of it.
    const float start[3] = {phys->origin[0], phys->origin[1], phys->origin[2] + 0.25f};
    const float end[3] = {phys->origin[0], phys->origin[1], phys->origin[2] - 0.25f};
    VehicleTrace(vehicle, &s_groundTrace, start, phys->mins, phys->maxs, end, vehicle->clipMask);
    s_onGround = false;
    s_walkable = false;
    if (s_groundTrace.startSolid)
    {
        // The result can be ignored: the flags were cleared above, so a failed attempt leaves the
        // vehicle airborne for this step.
        G_VehicleUnstick(vehicle, phys);
        return;
    }
    G_VehicleGroundFlags(phys, s_groundTrace);
}

// Removes the part of the velocity along the normal, with a small surplus. Running into a plane at
// 100 gives a backoff of -101 and leaves 1 outward; moving away at 100 gives about 99 and leaves
// about 1 outward too. The backoff is computed before the output is written, so in and out may be
// the same vector.
void ClipAgainst(const float *in, const float *normal, float *out)
{
    float backoff = Vec3_Dot(in, normal);
    backoff = backoff < 0.0f ? backoff * OVERBOUNCE : backoff / OVERBOUNCE;
    Vec3_MultiplyAdd(in, -backoff, normal, out);
}

// Moves the box along its velocity for dt, turning the velocity along each plane it hits, in at
// most four sweeps. Returns true when something interrupted the move, which G_VehicleStepSlideMove
// takes as the cue to try a step. With gravity, phys->vel serves for the displacement while
// endVelocity carries the speed at the end of the step, so both are clipped side by side.
bool G_VehicleSlideMove(gentity *vehicle, VehiclePhysics *phys, bool gravity, float dt)
{
    float endVelocity[3];
    Vec3_Copy(phys->vel, endVelocity);
    if (gravity)
    {
        endVelocity[2] -= GRAVITY * dt;
        // The average of the old and new fall speed gives the right distance. From rest with dt
        // 0.05 the end speed is -40 and the average -20, a drop of 1 unit.
        phys->vel[2] = (endVelocity[2] + phys->vel[2]) * 0.5f;
        if (s_onGround)
            G_VehicleClipVelocity(phys->vel, s_groundTrace.normal, phys->vel);
    }
    float planes[MAX_CLIP_PLANES][3];
    int numPlanes = 0;
    // With the ground as the first plane, a later clip against a wall cannot turn the velocity
    // down into the floor.
    if (s_onGround)
        Vec3_Copy(s_groundTrace.normal, planes[numPlanes++]);
    // The direction of travel counts as a plane too, so clipping cannot send the vehicle back
    // against its original motion.
    Vec3_NormalizeCopy(phys->vel, planes[numPlanes++]);

    float timeLeft = dt;
    int bump = 0;
    for (; bump < MAX_BUMPS; ++bump)
    {
        float end[3];
        Vec3_MultiplyAdd(phys->origin, timeLeft, phys->vel, end);
        TraceResult trace;
        VehicleTrace(vehicle, &trace, phys->origin, phys->mins, phys->maxs, end, vehicle->clipMask);
        // Stuck in solid for the whole sweep: the vertical speed is dropped so that no fall builds
        // up, and the horizontal speed is kept.
        if (trace.allSolid)
        {
            phys->vel[2] = 0.0f;
            return true;
        }
        if (trace.fraction > 0.0f)
            TracePoint(phys->origin, end, trace.fraction, phys->origin);
        // Leaving before bump is counted up makes a clear first sweep return false.
        if (trace.fraction == 1.0f)
            break;
        // The fraction applies to the time still left: with 0.05 s and a hit at 0.4, the next
        // sweep gets 0.03 s.
        timeLeft -= timeLeft * trace.fraction;
        // With the ground plane two entries are filled at the start, so three new planes fill the
        // array and a fourth hit stops the vehicle here instead of writing past its end.
        if (numPlanes >= MAX_CLIP_PLANES)
        {
            Vec3_Clear(phys->vel);
            return true;
        }
        int i = 0;
        for (; i < numPlanes; ++i)
        {
            // The same plane was hit again although the velocity was already clipped to it.
            // Pushing the velocity one unit along the normal gets it off the surface, and the
            // plane is not stored twice.
            if (Vec3_Dot(trace.normal, planes[i]) > 0.99f)
            {
                Vec3_Add(trace.normal, phys->vel, phys->vel);
                break;
            }
        }
        if (i < numPlanes)
            continue;
        Vec3_Copy(trace.normal, planes[numPlanes++]);

        for (i = 0; i < numPlanes; ++i)
        {
            // The velocity already leaves this plane, so it needs no clipping.
            if (Vec3_Dot(phys->vel, planes[i]) >= 0.1f)
                continue;
            float clip[3], endClip[3];
            ClipAgainst(phys->vel, planes[i], clip);
            ClipAgainst(endVelocity, planes[i], endClip);
            for (int j = 0; j < numPlanes; ++j)
            {
                // The clipped velocity is tested against the other planes, since sliding along one
                // wall may lead into the next.
                if (j == i || Vec3_Dot(clip, planes[j]) >= 0.1f)
                    continue;
                ClipAgainst(clip, planes[j], clip);
                ClipAgainst(endClip, planes[j], endClip);
                // Clipping to the second plane is enough unless it pushes the velocity back into
                // the first.
                if (Vec3_Dot(clip, planes[i]) >= 0.0f)
                    continue;
                float dir[3];
                // Two planes that push against each other leave one free direction, the crease
                // between them, and both velocities are projected onto it.
                Vec3_Cross(planes[i], planes[j], dir);
                Vec3_NormalizeAndLength(dir);
                Vec3_Scale(dir, Vec3_Dot(dir, phys->vel), clip);
                Vec3_Scale(dir, Vec3_Dot(dir, endVelocity), endClip);
                for (int k = 0; k < numPlanes; ++k)
                {
                    if (k == i || k == j)
                        continue;
                    // A third plane blocks the crease as well, so the vehicle is in a corner and
                    // stops dead.
                    if (Vec3_Dot(clip, planes[k]) < 0.1f)
                    {
                        Vec3_Clear(phys->vel);
                        return true;
                    }
                }
            }
            Vec3_Copy(clip, phys->vel);
            Vec3_Copy(endClip, endVelocity);
            // The inner loop has already checked the new velocity against the other planes, so the
            // next sweep can start.
            break;
        }
    }
    // The averaged velocity was needed for the displacement alone; the next step has to begin with
    // the full speed gained by falling.
    if (gravity)
        Vec3_Copy(endVelocity, phys->vel);
    return bump != 0;
}

// Slides the box and, when the slide is blocked, repeats it from the start position raised by up
// to STEP_HEIGHT and then lowers the box by the same amount. Once there is room to rise, the
// second result replaces the first.
void G_VehicleStepSlideMove(gentity *vehicle, VehiclePhysics *phys, bool gravity, float dt)
{
    float startOrigin[3], startVelocity[3];
    Vec3_Copy(phys->origin, startOrigin);
    Vec3_Copy(phys->vel, startVelocity);
    if (!G_VehicleSlideMove(vehicle, phys, gravity, dt))
        return;
    TraceResult trace;
    float down[3] = {startOrigin[0], startOrigin[1], startOrigin[2] - STEP_HEIGHT};
    VehicleTrace(vehicle, &trace, startOrigin, phys->mins, phys->maxs, down, vehicle->clipMask);
    // A rising vehicle with no walkable floor within 18 units below its start is in the air, so it
    // keeps the plain slide and does not climb ledges.
    if (phys->vel[2] > 0.0f && (trace.fraction == 1.0f || trace.normal[2] < WALKABLE_Z))
        return;
    const float up[3] = {startOrigin[0], startOrigin[1], startOrigin[2] + STEP_HEIGHT};
    VehicleTrace(vehicle, &trace, startOrigin, phys->mins, phys->maxs, up, vehicle->clipMask);
    if (trace.allSolid)
        return;
    // The real lift may be smaller than a full step: a ceiling 9 units up gives a fraction of 0.5
    // and a lift of 9, and the box is later lowered by 9, not 18.
    const float stepped = trace.fraction * STEP_HEIGHT;
    TracePoint(startOrigin, up, trace.fraction, phys->origin);
    // The first slide has clipped the velocity against the obstacle, so the raised attempt needs
    // the original one back.
    Vec3_Copy(startVelocity, phys->vel);
    G_VehicleSlideMove(vehicle, phys, gravity, dt);
    Vec3_Set(down, phys->origin[0], phys->origin[1], phys->origin[2] - stepped);
    VehicleTrace(vehicle, &trace, phys->origin, phys->mins, phys->maxs, down, vehicle->clipMask);
    if (!trace.allSolid)
        TracePoint(phys->origin, down, trace.fraction, phys->origin);
    // The box came down on a surface, so the velocity is turned to follow it.
    if (trace.fraction < 1.0f)
        G_VehicleClipVelocity(phys->vel, trace.normal, phys->vel);
}

// Turns the steering fraction into a yaw rate that grows with speed: nothing up to 0.1 mph, the
// full 90 degrees per second from 30 mph. At about 15 mph the factor is 0.5, so full steering
// turns 45 degrees per second, or 2.25 degrees in a 50 ms step.
void G_VehicleTurnFromSteering(VehiclePhysics *phys, float dt)
{
    const float mph = Vec3_Length(phys->vel) / VEHICLE_MPH_TO_UPS;
    float factor;
    if (mph <= 0.1f)
        factor = 0.0f;
    else if (mph >= 30.0f)
        factor = 1.0f;
    else
        factor = (mph - 0.1f) / 29.9f;
    // The minus matches G_VehicleSteerFromView, which gives a negative steer for a view to the
    // left, where yaw increases.
    phys->angVel[1] = -phys->steerFrac * 90.0f * factor;
    // The yaw is built on prevAngles, so that must hold the pose of the last step before this
    // runs.
    phys->angles[1] = WrapAngle(phys->prevAngles[1] + phys->angVel[1] * dt);
    // The body is levelled here so that the wheels are placed in a flat yaw frame.
    // G_VehiclePlantWheels then eases pitch and roll from prevAngles, not from these zeros.
    phys->angles[0] = 0.0f;
    phys->angles[2] = 0.0f;
}

// Moves the vehicle with the velocity it already has: probe the ground, add collision impulses,
// slide, plant the wheels, then derive the local speed. The probe has to come first because the
// choice of slide depends on its flags.
void G_VehicleGroundContact(gentity *vehicle, ScriptVehicle *veh, float dt)
{
    VehiclePhysics *phys = &veh->phys;
    G_VehicleGroundProbe(vehicle, phys);
    // Copied out of the shared flag because G_VehicleAcceleration reads it later to decide on
    // gravity.
    phys->onWalkableGround = s_walkable;
    // Impulses gathered by G_VehicleTouchEntities are used once and then cleared, or the same
    // collision would push again in the next step.
    Vec3_Add(phys->vel, phys->collisionImpulse, phys->vel);
    Vec3_Clear(phys->collisionImpulse);
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    if (Vec3_Equal(phys->vel, zero))
    {
        // At rest: the speed of the step that stopped it must not linger, or
        // the entry test would refuse a vehicle standing still.
        G_VehiclePlantWheels(vehicle, true, dt);
        Vec3_Clear(phys->localVel);
        veh->speed = 0.0f;
        return;
    }
    if (s_walkable)
    {
        const float speed = Vec3_Length(phys->vel);
        float old[3];
        Vec3_Copy(phys->vel, old);
        G_VehicleClipVelocity(phys->vel, s_groundTrace.normal, phys->vel);
        // Clipping to a slope can shorten the velocity, so its length is put back and the vehicle
        // keeps its speed over changing ground. If the clipped velocity no longer points the old
        // way, as when falling straight onto the floor, it is not stretched.
        if (Vec3_Dot(phys->vel, old) > 0.0f)
        {
            Vec3_NormalizeAndLength(phys->vel);
            Vec3_Scale(phys->vel, speed, phys->vel);
        }
        if (phys->vel[0] != 0.0f || phys->vel[1] != 0.0f)
            G_VehicleStepSlideMove(vehicle, phys, false, dt);
    }
    else
    {
        // On a slope too steep to drive on, the velocity follows the surface while gravity in the
        // slide pulls the vehicle down it.
        if (s_onGround)
            G_VehicleClipVelocity(phys->vel, s_groundTrace.normal, phys->vel);
        G_VehicleStepSlideMove(vehicle, phys, true, dt);
    }
    G_VehiclePlantWheels(vehicle, true, dt);
    // The local velocity of the yaw frame after the step: the entry test, the
    // collision damage and the tread scroll read the speed it gives.
    float axis[3][3];
    Axis_FromYaw(phys->angles[1], axis);
    phys->localVel[0] = Vec3_Dot(phys->vel, axis[0]);
    // The second axis row points left while localVel counts right as positive, hence the minus.
    phys->localVel[1] = -Vec3_Dot(phys->vel, axis[1]);
    phys->localVel[2] = phys->vel[2];
    // Forward or backward speed without sign; sideways sliding and falling do not count.
    veh->speed = Float_Abs(phys->localVel[0]);
}

// Applies one step of the vehicle's movement to an entity it touches. A sticky grenade on it is
// carried along, others are shoved, and one that cannot be shoved is crushed if it takes damage.
// move and turn are the change of pose over the step, not rates.
void G_VehicleContact(const float *move, const float *turn, gentity *vehicle, gentity *entity, float dt)
{
    if (entity->tagLink)
        return;
    // The lengths are squared, so 0.001 stands for about 0.03 units or degrees: a vehicle that
    // practically stands still pushes and hurts nobody.
    if (Vec3_LengthSq(move) < 0.001f && Vec3_LengthSq(turn) < 0.001f)
        return;
    const ScriptVehicle *veh = G_VehicleRecord(vehicle);
    const bool onIt = entity->state.groundEntityNum == G_EntityNumber(vehicle);
    if (onIt && G_EntityIsStickyGrenade(entity))
    {
        G_VehicleCarryGrenade(vehicle, &veh->phys, entity);
        return;
    }
    if (G_ShoveEntity(move, entity, vehicle, turn))
    {
        G_LinkEntity(entity);
        // Players standing on the vehicle are moved with it but not hurt, and the dt test protects
        // the division below.
        if (entity->client && !onIt && dt > 0.0f)
        {
            const float mph = Vec3_Length(move) / dt / VEHICLE_MPH_TO_UPS;
            if (mph >= 10.0f)
            {
                // Damage rises from 0 at 10 mph to just under 95 below 50 mph, then jumps to 100.
                // A move of 17.6 units in 0.05 s is 20 mph and gives 23.75, cut to 23.
                const int damage = mph < 50.0f ? static_cast<int>((mph - 10.0f) / 40.0f * 95.0f) : 100;
                float dir[3];
                Vec3_NormalizeCopy(move, dir);
                G_VehicleDamageEntity(entity, vehicle, dir, damage);
            }
        }
        return;
    }
    // The shove failed, so the entity is caught between the vehicle and something else and takes
    // damage far beyond ordinary amounts.
    if (entity->takeDamage)
        G_VehicleDamageEntity(entity, vehicle, nullptr, 999999);
}

bool G_VehicleEntityCandidate(const gentity *vehicle, const gentity *e)
{
    if (e == vehicle || !e->inUse)
        return false;
    const int type = e->state.eType;
    if (type != ET_PLAYER && type != ET_SCRIPTMOVER && type != ET_VEHICLE && type != ET_MISSILE)
        return false;
    const gentity *owner = G_EntityHandleTarget(&e->owner);
    // An entity with an owner is left out, except a missile that belongs to someone other than
    // this vehicle.
    return !owner || (type == ET_MISSILE && owner != vehicle);
}

bool G_HasClass(const gentity *e, const char *name)
{
    return e->classname && !strcmp(Scr_StringText(e->classname), name);
}

} // namespace

// Keeps the grenade at the same spot on the body: its offset is measured in the axes of the
// previous pose and rebuilt with those of the new one. A grenade 10 ahead of a vehicle at yaw 0
// ends up 10 along +y from the new origin when the yaw becomes 90.
void G_VehicleCarryGrenade(gentity *vehicle, const VehiclePhysics *phys, gentity *grenade)
{
    float before[3][3], after[3][3];
    Axis_FromAngles(phys->prevAngles, before);
    Axis_FromAngles(phys->angles, after);
    float offset[3], local[3], turned[3];
    Vec3_Subtract(grenade->currentOrigin, phys->prevOrigin, offset);
    for (int i = 0; i < 3; ++i)
        local[i] = Vec3_Dot(offset, before[i]);
    Vec3_Copy(phys->origin, turned);
    for (int i = 0; i < 3; ++i)
        Vec3_MultiplyAdd(turned, local[i], after[i], turned);
    Vec3_Copy(turned, grenade->currentOrigin);
    // The trajectory base is moved together with the current origin, so a position evaluated from
    // it does not fall back to the old place.
    Vec3_Copy(turned, grenade->state.lerp.pos.trBase);
    float turn[3];
    Angles_Delta180(turn, phys->angles, phys->prevAngles);
    Vec3_Add(grenade->currentAngles, turn, grenade->currentAngles);
    Vec3_Copy(grenade->currentAngles, grenade->state.lerp.apos.trBase);
    G_LinkEntity(grenade);
    (void)vehicle;
}

bool G_EntityIsStickyGrenade(const gentity *entity)
{
    // The type is tested first, so the weapon definition is looked up for missiles alone.
    return entity->state.eType == ET_MISSILE && BG_GetWeaponDef(entity->state.weapon)->stickiness == 1;
}

bool G_HelicopterSlideMove(gentity *vehicle, float dt)
{
    // The flags may still describe the last ground vehicle probed; left set, they would make the
    // slide clip against that vehicle's ground plane.
    s_onGround = false;
    s_walkable = false;
    return G_VehicleSlideMove(vehicle, &G_VehicleRecord(vehicle)->phys, false, dt);
}

// The precise box of a touch candidate, false when it has none; shared with
// the script vehicles' touches.
bool G_VehicleTouchBox(gentity *e, float *mins, float *maxs)
{
    const bool scriptModel = G_HasClass(e, "script_model");
    const bool scriptVehicle = G_HasClass(e, "script_vehicle");
    // Without a model there are no bounds to test.
    if ((scriptModel || scriptVehicle) && !e->model)
        return false;
    if (scriptModel)
    {
        SV_EntityModelBounds(G_SharedEntity(e), mins, maxs);
        Vec3_Add(mins, e->currentOrigin, mins);
        Vec3_Add(maxs, e->currentOrigin, maxs);
    }
    else if (scriptVehicle && G_VehicleRecord(e))
    {
        const VehiclePhysics *other = &G_VehicleRecord(e)->phys;
        for (int k = 0; k < 3; ++k)
        {
            // A vehicle's physics box is doubled around its origin: a side at -50 becomes -100.
            mins[k] = e->currentOrigin[k] + other->mins[k] * 2.0f;
            maxs[k] = e->currentOrigin[k] + other->maxs[k] * 2.0f;
        }
    }
    else
    {
        Vec3_Copy(e->absmin, mins);
        Vec3_Copy(e->absmax, maxs);
    }
    const float w = Float_Max(maxs[0] - mins[0], maxs[1] - mins[1]);
    const float h = maxs[2] - mins[2];
    // The box is made at least as tall as it is wide, growing equally up and down. One that is 100
    // wide and 40 high gains 30 at each end.
    if (h < w)
    {
        const float grow = (w - h) * 0.5f;
        mins[2] -= grow;
        maxs[2] += grow;
    }
    return true;
}

// The touch search box of a vehicle that moved from its previous origin.
int G_VehicleTouchCandidates(gentity *vehicle, int *list)
{
    const VehiclePhysics *phys = &G_VehicleRecord(vehicle)->phys;
    // The radius reaches the farthest corner of the bounds, so the search box covers the vehicle
    // however it is turned.
    float farthest = 0.0f;
    for (int k = 0; k < 3; ++k)
    {
        const float m = Float_Max(Float_Abs(vehicle->mins[k]), Float_Abs(vehicle->maxs[k]));
        farthest += m * m;
    }
    const float radius = Float_Sqrt(farthest);
    float mins[3], maxs[3], move[3];
    Vec3_Subtract(phys->origin, phys->prevOrigin, move);
    for (int k = 0; k < 3; ++k)
    {
        mins[k] = phys->prevOrigin[k] - radius;
        maxs[k] = phys->prevOrigin[k] + radius;
    }
    // Stretching the box by the move covers the whole path, so a fast vehicle does not skip what
    // lies between its two positions.
    Bounds_ExpandByVector(move, mins, maxs);
    const int count = G_AreaEntities(mins, maxs, list, MAX_GENTITIES, VEHICLE_TOUCH_CONTENTS);
    int kept = 0;
    for (int i = 0; i < count; ++i)
    {
        // The list is filtered in place, which works because kept cannot run ahead of i.
        if (G_VehicleEntityCandidate(vehicle, &g_entities[list[i]]))
            list[kept++] = list[i];
    }
    return kept;
}

// ---------------------------------------------------------------------------

int G_VehicleSteerFromView(float viewYaw, float physicsYaw)
{
    // The steer is proportional to the angle between view and body and reaches its full value at
    // 20 degrees. A view 10 degrees to the left gives 63.5, cut to 63, and the sign makes it -63.
    const float d = Angle_Delta180(viewYaw, physicsYaw);
    const int sign = d < 0.0f ? 1 : -1;
    const float a = Float_Abs(d);
    if (a >= 20.0f)
        return sign * 127;
    // Written so that a heading of NaN (angles a script set) steers nothing.
    if (!(a >= 0.01f))
        return 0;
    return sign * static_cast<int>(a / 20.0f * 127.0f);
}

void G_VehicleReadDriverInput(gentity *vehicle)
{
    ScriptVehicle *veh = G_VehicleRecord(vehicle);
    VehiclePhysics *phys = &veh->phys;
    // Everything is zeroed first, so a vehicle without a driver, or with a frozen one, gets no
    // input instead of keeping the last.
    phys->throttle = 0;
    phys->steer = 0;
    phys->throttleFrac = 0.0f;
    phys->steerFrac = 0.0f;
    const int driver = veh->rideSlots[VEH_SLOT_DRIVER].occupant;
    // The test for an empty seat must come first, since the occupant number is then used as an
    // index.
    if (driver == ENTITYNUM_NONE || !g_entities[driver].client)
        return;
    const GameClient *client = g_entities[driver].client;
    if (client->ps.pm_flags & PMF_FROZEN_MASK)
        return;
    const UserCmd &cmd = client->sess.cmd;
    // The driver's view yaw: the command's angle plus the delta the game keeps.
    const float viewYaw = static_cast<float>(cmd.angles[1] & 0xFFFF) * (360.0f / 65536.0f) + client->ps.delta_angles[1];
    phys->steer = G_VehicleSteerFromView(viewYaw, phys->angles[1]);
    // This fraction drives the engine. It comes from the raw command without the dead zone applied
    // to the integer throttle below, and the clamp brings a command of 127 back to 1.
    phys->throttleFrac = Float_Clamp(static_cast<float>(cmd.moveForward) / 126.0f, -1.0f, 1.0f);
    phys->steerFrac = Float_Clamp(static_cast<float>(phys->steer) / 127.0f, -1.0f, 1.0f);
    int throttle = cmd.moveForward;
    const int magnitude = throttle < 0 ? -throttle : throttle;
    // Commands of 9 or less become 0, 10 passes unchanged, and 120 is held at 115.
    if (magnitude < 10)
        throttle = 0;
    else if (magnitude > 115)
        throttle = throttle < 0 ? -115 : 115;
    phys->throttle = throttle;
}

void G_VehicleClipVelocity(const float *in, const float *normal, float *out)
{
    // On walkable ground a mostly horizontal velocity is turned along the surface without losing
    // its heading. Driving at -100 along x up a slope with normal (0.6, 0, 0.8) gives (-80, 0,
    // 60), still 100 long. The incoming vertical part is replaced, and steeper planes or falls use
    // the ordinary clip.
    if (normal[2] >= WALKABLE_Z && in[2] * in[2] <= in[0] * in[0] + in[1] * in[1])
    {
        const float z = -(in[0] * normal[0] + in[1] * normal[1]);
        const float x = in[0] * normal[2];
        const float y = in[1] * normal[2];
        Vec3_Set(out, x, y, z);
        return;
    }
    ClipAgainst(in, normal, out);
}

// Computes the acceleration for the step and also changes phys->vel itself by pulling it toward
// the heading, so each call has an effect beyond its output.
void G_VehicleAcceleration(gentity *vehicle, float engineForce, float *accel)
{
    VehiclePhysics *phys = &G_VehicleRecord(vehicle)->phys;
    // A weight of zero or less is replaced by 1, because the force is divided by it at the end.
    const float weight = vehTestWeight->current.value > 0.0f ? vehTestWeight->current.value : 1.0f;
    const float pitch = phys->angles[0] * (static_cast<float>(M_PI) / 180.0f);
    const float yaw = phys->angles[1] * (static_cast<float>(M_PI) / 180.0f);
    // Positive pitch points the nose down, so the vertical part is negated.
    const float heading[3] = {std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), -std::sin(pitch)};
    const float speed = Vec3_Length(phys->vel);
    bool forward = true;
    if (speed >= 0.01f)
    {
        float unit[3];
        Vec3_Scale(phys->vel, 1.0f / speed, unit);
        forward = Vec3_Dot(heading, unit) >= 0.0f;
    }
    if (speed != 0.0f)
    {
        float unit[3], dir[3], w[3];
        Vec3_Scale(phys->vel, 1.0f / speed, unit);
        Vec3_Copy(heading, dir);
        // When reversing, the velocity is aligned with the tail, not the nose, or the vehicle
        // would be turned around.
        if (!forward)
            Vec3_Negate(dir, dir);
        // Tyre grip: the direction moves 60 percent of the way to the heading and the speed
        // shrinks with the square of the remaining match. A slide exactly sideways at 100 keeps
        // about 31. This happens once per call and does not depend on dt.
        for (int k = 0; k < 3; ++k)
            w[k] = unit[k] + (dir[k] - unit[k]) * 0.6f;
        Vec3_NormalizeAndLength(w);
        const float along = Vec3_Dot(w, unit);
        Vec3_Scale(w, along * along * speed, phys->vel);
    }
    // The brakes act when the engine gives no force or pushes against the current motion.
    const bool braking = Float_Abs(engineForce) < 0.01f || (engineForce > 0.0f && !forward) ||
                         (engineForce < 0.0f && forward);
    float force[3] = {0.0f, 0.0f, 0.0f};
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    if (!Vec3_Equal(phys->vel, zero))
        Vec3_MultiplyAdd(force, -weight * 0.1f, phys->vel, force);
    // Braking comes on top of the drag of 0.1, so a coasting vehicle at 100 units per second slows
    // by 110 per second squared.
    if (braking)
        Vec3_MultiplyAdd(force, -weight, phys->vel, force);
    if (engineForce != 0.0f)
        Vec3_MultiplyAdd(force, engineForce, heading, force);
    // On walkable ground the surface carries the vehicle. The weight cancels in the division
    // below, so heavy and light vehicles fall alike.
    if (!phys->onWalkableGround)
        force[2] -= weight * GRAVITY;
    Vec3_Scale(force, 1.0f / weight, accel);
}

// Runs one step of a ground vehicle: turn, move with the velocity of the previous step, then
// accelerate. The engine force computed here therefore shows in the position one step later. The
// driver input must have been read before.
void G_VehicleGroundMove(gentity *vehicle, float dt)
{
    ScriptVehicle *veh = G_VehicleRecord(vehicle);
    VehiclePhysics *phys = &veh->phys;
    G_VehicleTurnFromSteering(phys, dt);
    G_VehicleGroundContact(vehicle, veh, dt);
    // The engine dvars reach the largest float: the force and the
    // acceleration are held finite (an infinite one made the capped velocity
    // NaN), and the length is taken in double, so a step far past the top
    // speed is brought down to it rather than to nothing.
    const double engine = static_cast<double>(vehTestHorsepower->current.value) * phys->throttleFrac * 6600.0;
    float accel[3];
    G_VehicleAcceleration(vehicle, static_cast<float>(std::fmax(-FLT_MAX, std::fmin(engine, FLT_MAX))), accel);
    for (float &a : accel)
        a = std::isnan(a) ? 0.0f : Float_Clamp(a, -FLT_MAX, FLT_MAX);
    Vec3_MultiplyAdd(phys->vel, dt, accel, phys->vel);
    const double top = static_cast<double>(vehTestMaxMPH->current.value) * VEHICLE_MPH_TO_UPS;
    const double speed = std::sqrt(static_cast<double>(phys->vel[0]) * phys->vel[0] +
                                   static_cast<double>(phys->vel[1]) * phys->vel[1] +
                                   static_cast<double>(phys->vel[2]) * phys->vel[2]);
    // Scaling all three parts keeps the direction. A limit of 60 mph allows 1056 units per second,
    // vertical speed included.
    if (speed > top && speed > 0.0)
    {
        for (float &v : phys->vel)
            v = static_cast<float>(v * (top / speed));
    }
    // Ends the creep that drag alone would leave. It also means that starting from rest in a 0.05
    // s step takes an acceleration of at least 100, or the gain is erased again.
    if (Vec3_Length(phys->vel) < 5.0f)
        Vec3_Clear(phys->vel);
    if (vehDebugServer->current.enabled)
    {
        const float up[3] = {0.0f, 0.0f, 1.0f};
        const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
        float above[3], ahead[3];
        Vec3_Copy(phys->origin, above);
        above[2] += phys->maxs[2];
        G_DebugCircle(up, phys->origin, phys->maxs[0], green, 0);
        G_DebugCircle(up, above, phys->maxs[0], green, 0);
        Vec3_Add(phys->origin, phys->vel, ahead);
        G_DebugLine(phys->origin, ahead, green, 0, 1);
    }
}

bool G_VehicleWheelOffset(const gentity *vehicle, int wheel, float *offset)
{
    const ScriptVehicle *veh = G_VehicleRecord(vehicle);
    static const char *const tags[VEHICLE_WHEELS] = {"tag_wheel_front_left", "tag_wheel_front_right",
                                                     "tag_wheel_back_left", "tag_wheel_back_right"};
    float axis[3][3];
    // A wheel without a bone or a model instance raises a drop error naming the missing tag.
    // Callers that can do without wheels must check boneWheel first, as G_VehiclePlantWheels does.
    if (veh->boneWheel[wheel] < 0 || !G_VehicleBoneLocal(vehicle, veh->boneWheel[wheel], axis, offset))
    {
        char name[MAX_QPATH];
        Com_Error(ERR_DROP, "Script vehicle [%s] needs [%s]\n", G_VehicleModelName(vehicle, name, sizeof(name)),
                  tags[wheel]);
    }
    // A driven vehicle's wheel points are pulled in toward the origin. With maxs[0] at 50, an
    // offset 60 long is shortened to 48, height included.
    if (veh->flags & VEH_FLAG_DRIVEN)
    {
        const float length = Vec3_Length(offset);
        const float limit = veh->phys.maxs[0];
        if (length > limit && length > 0.0f)
            Vec3_Scale(offset, (limit - 2.0f) / length, offset);
    }
    return true;
}

// Finds the ground under each wheel, lays a plane through the wheel points and eases the body's
// pitch and roll toward it. With falling set, wheels drop under gravity; otherwise they are put
// straight on the ground and their fall speed is reset.
void G_VehiclePlantWheels(gentity *vehicle, bool falling, float dt)
{
    ScriptVehicle *veh = G_VehicleRecord(vehicle);
    const VehicleInfo *info = G_VehicleEntityInfo(vehicle);
    VehiclePhysics *phys = &veh->phys;
    // Only the wheeled types must have their wheel tags (the model check asks
    // the others for none): a vehicle of another type without all four has no
    // wheels to plant and keeps its body level on its box.
    if (info && info->type != VEH_WHEELS_4 && info->type != VEH_TANK)
    {
        bool wheels = true;
        for (int i = 0; i < VEHICLE_WHEELS; ++i)
            wheels = wheels && veh->boneWheel[i] >= 0;
        if (!wheels)
        {
            // The turn rate is still kept up to date on this path, since the yaw may have changed.
            if (dt > 0.0f)
            {
                for (int k = 0; k < 3; ++k)
                    phys->angVel[k] = Angle_Delta180(phys->angles[k], phys->prevAngles[k]) / dt;
            }
            return;
        }
    }
    const bool driven = (veh->flags & VEH_FLAG_DRIVEN) != 0;
    const int mask = driven ? 0x10211 : 0x211;
    float axis[3][3];
    Axis_FromAngles(phys->angles, axis);
    // The height comes from the previous step, while x and y are already those of the new
    // position.
    const float base[3] = {phys->origin[0], phys->origin[1], phys->prevOrigin[2]};
    float points[VEHICLE_WHEELS][3];
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < VEHICLE_WHEELS; ++i)
    {
        float offset[3], world[3];
        G_VehicleWheelOffset(vehicle, i, offset);
        Vec3_Copy(base, world);
        for (int k = 0; k < 3; ++k)
            Vec3_MultiplyAdd(world, offset[k], axis[k], world);
        // The sweep covers 320 units. A hit at fraction 0.2 lies exactly at the wheel's own
        // height, and with no hit the ground is taken to be 256 below it.
        const float start[3] = {world[0], world[1], world[2] + 64.0f};
        const float end[3] = {world[0], world[1], world[2] - 256.0f};
        TraceResult trace;
        VehicleTrace(vehicle, &trace, start, zero, zero, end, mask);
        const float ground = start[2] + (end[2] - start[2]) * trace.fraction;
        if (!falling)
        {
            phys->wheelHeight[i] = ground;
            phys->wheelFallSpeed[i] = 0.0f;
        }
        else
        {
            // Each wheel falls on its own: from rest it reaches -40 and drops 2 units in the first
            // 0.05 s.
            phys->wheelFallSpeed[i] -= GRAVITY * dt;
            phys->wheelHeight[i] += phys->wheelFallSpeed[i] * dt;
            // Ground above the wheel lifts it at once, so a vehicle climbs bumps immediately but
            // sinks into dips with gravity.
            if (ground > phys->wheelHeight[i])
            {
                phys->wheelHeight[i] = ground;
                phys->wheelFallSpeed[i] = 0.0f;
            }
        }
        Vec3_Set(points[i], world[0], world[1], phys->wheelHeight[i]);
    }
    float right[3], forward[3];
    for (int k = 0; k < 3; ++k)
    {
        // The points run front left, front right, back left, back right, so these are the lines
        // between the midpoints of opposite sides.
        right[k] = (points[1][k] + points[3][k]) * 0.5f - (points[0][k] + points[2][k]) * 0.5f;
        forward[k] = (points[0][k] + points[1][k]) * 0.5f - (points[2][k] + points[3][k]) * 0.5f;
    }
    Vec3_NormalizeAndLength(right);
    Vec3_NormalizeAndLength(forward);
    float n[3];
    // Right cross forward points up on level ground; swapping the operands would turn the body
    // over.
    Vec3_Cross(right, forward, n);
    float d = Vec3_Dot(n, points[0]);
    const float travel = info ? info->suspensionTravel : 0.0f;
    for (int i = 1; i < VEHICLE_WHEELS; ++i)
    {
        const float h = Vec3_Dot(n, points[i]) - d;
        // The plane starts at the first wheel and is raised until no other wheel stands above it
        // by more than the suspension travel. With a travel of 4, a wheel 10 above lifts the plane
        // by 6.
        if (h > travel)
            d = Vec3_Dot(n, points[i]) - travel;
    }
    float newAxis[3][3];
    Vec3_Copy(n, newAxis[2]);
    // The new axes keep the current heading and tilt it onto the plane; both cross products need
    // this order to give left and then forward.
    Vec3_Cross(n, axis[0], newAxis[1]);
    Vec3_NormalizeAndLength(newAxis[1]);
    Vec3_Cross(newAxis[1], n, newAxis[0]);
    Vec3_NormalizeAndLength(newAxis[0]);
    float target[3];
    Angles_FromAxis(newAxis, target);
    // Easing starts from the previous pose because the current pitch was set to zero for the wheel
    // placement. The yaw from steering is left alone.
    phys->angles[0] = Float_Clamp(Angle_EaseToward(target[0], phys->prevAngles[0], 6.0f, dt), -60.0f, 60.0f);
    phys->angles[2] = Float_Clamp(Angle_EaseToward(target[2], phys->prevAngles[2], 6.0f, dt), -60.0f, 60.0f);
    // Without a driver the origin is set to the height of the wheel plane at its x and y. A driven
    // vehicle keeps the height its slide move found.
    if (!driven && n[2] != 0.0f)
        phys->origin[2] = (d - n[0] * phys->origin[0] - n[1] * phys->origin[1]) / n[2];
    if (dt > 0.0f)
    {
        // This replaces the steering rate with the turn actually made, in degrees per second.
        for (int k = 0; k < 3; ++k)
            phys->angVel[k] = Angle_Delta180(phys->angles[k], phys->prevAngles[k]) / dt;
    }
    if (vehDebugServer->current.enabled)
    {
        const float blue[4] = {0.0f, 0.5f, 1.0f, 1.0f};
        for (int i = 0; i < VEHICLE_WHEELS; ++i)
        {
            float top[3];
            Vec3_MultiplyAdd(points[i], 16.0f, n, top);
            G_DebugLine(points[i], top, blue, 0, 1);
        }
    }
}

// Handles everything the vehicle met on its way from prevOrigin to origin, so it belongs after the
// move and before prevOrigin is updated. Riders are carried along, others get touch events, and
// then players are shoved and vehicles exchange impulses.
void G_VehicleTouchEntities(gentity *vehicle, float dt)
{
    if (!vehicle->linked)
        return;
    ScriptVehicle *veh = G_VehicleRecord(vehicle);
    const VehiclePhysics *phys = &veh->phys;
    float move[3], turn[3];
    Vec3_Subtract(phys->origin, phys->prevOrigin, move);
    Angles_Delta180(turn, phys->angles, phys->prevAngles);
    // One static buffer serves all calls, so a nested call from a touch handler would overwrite
    // the list being walked.
    static int list[MAX_GENTITIES];
    const int count = G_VehicleTouchCandidates(vehicle, list);
    const int number = G_EntityNumber(vehicle);
    for (int i = 0; i < count; ++i)
    {
        gentity *e = &g_entities[list[i]];
        // Scripts and handlers run for an earlier candidate may have freed this entity or the
        // vehicle, or given the vehicle another record.
        if (!e->inUse || !vehicle->inUse || vehicle->vehicle != veh)
            continue;
        // What stands on the vehicle moves with it directly, without a box test or touch events.
        if (e->state.groundEntityNum == number)
        {
            G_VehicleContact(move, turn, vehicle, e, dt);
            continue;
        }
        float mins[3], maxs[3];
        if (!G_VehicleTouchBox(e, mins, maxs))
            continue;
        if (!SV_EntityTouchesBox(G_SharedEntity(vehicle), mins, maxs))
            continue;
        const int other = G_EntityNumber(e);
        if (G_LevelScriptsActive())
        {
            Scr_NotifyEntityNamed(number, "touch", other, nullptr, nullptr);
            Scr_NotifyEntityNamed(other, "touch", number, nullptr, nullptr);
        }
        if (e->inUse && entityHandlers[e->handler].touch)
            entityHandlers[e->handler].touch(e, vehicle, 1);
        // Checked again because the notifies and the handler above may have removed either side.
        if (!vehicle->inUse || vehicle->vehicle != veh || !e->inUse)
            continue;
        G_VehicleTouch(vehicle, e, 1);
        if (e->client)
            G_VehicleContact(move, turn, vehicle, e, dt);
        else if (ScriptVehicle *otherVeh = G_VehicleRecord(e))
        {
            const float s = Vec3_Length(veh->phys.vel);
            float dir[3];
            Vec3_Subtract(e->currentOrigin, vehicle->currentOrigin, dir);
            Vec3_NormalizeAndLength(dir);
            // The impulses wait in both records until each vehicle's next ground contact. At a
            // speed of 100 this one is thrown back by 80 and up by 10, and the other is pushed
            // away by 15.
            Vec3_MultiplyAdd(veh->phys.collisionImpulse, -0.8f * s, dir, veh->phys.collisionImpulse);
            veh->phys.collisionImpulse[2] += 0.1f * s;
            Vec3_MultiplyAdd(otherVeh->phys.collisionImpulse, 0.15f * s, dir, otherVeh->phys.collisionImpulse);
        }
    }
}
