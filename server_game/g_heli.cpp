// Helicopters and script-driven vehicles: creation, the think that moves
// toward a goal with acceleration, braking and turning limits, hovering, the
// yaw, pitch and roll that follow from the motion, the turret aim with its
// notifies, the collision sweep and touches; and the free-flight model of a
// helicopter without a goal (a pilot's stick, all axes neutral here).
#include "server_game/g_vehicle.h"

#include "server_game/g_misc.h"
#include "server_game/g_scr_main.h"
#include "server_game/g_taglink.h"

#include "collision/cm_public.h"
#include "script/scr_vm.h"
#include "server/sv_game.h"
#include "server/sv_world.h"
#include "universal/com_math.h"
#include "universal/com_string.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{
// Motion below is integrated over this fixed step, not the measured frame time, so the thinks have
// to come at the matching interval, VEHICLE_THINK_MSEC.
constexpr float DT = VEHICLE_STEP_SECONDS;

// One generator state shared by the hover offsets and the tilt jitter of all vehicles, so a draw
// for one vehicle shifts the numbers the next one gets.
uint32_t s_randomSeed = 0x2545F491u;

// These stay null until G_HeliRegisterDvars has run, and DvarFloat reads through them untested.
// Free flight uses them; the goal movement takes its limits from the vehicle record instead.
const Dvar *vehHelicopterMaxSpeed;
const Dvar *vehHelicopterMaxSpeedVertical;
const Dvar *vehHelicopterMaxAccel;
const Dvar *vehHelicopterMaxAccelVertical;
const Dvar *vehHelicopterMaxYawRate;
const Dvar *vehHelicopterMaxYawAccel;
const Dvar *vehHelicopterMaxPitch;
const Dvar *vehHelicopterMaxRoll;
const Dvar *vehHelicopterLookaheadTime;
const Dvar *vehHelicopterHoverSpeedThreshold;
const Dvar *vehHelicopterRightStickDeadzone;
const Dvar *vehHelicopterStrafeDeadzone;
const Dvar *vehHelicopterScaleMovement;
const Dvar *vehHelicopterSoftCollisions;
const Dvar *vehHelicopterDecelerationFwd;
const Dvar *vehHelicopterDecelerationSide;
const Dvar *vehHelicopterYawOnLeftStick;
const Dvar *vehHelicopterTiltSpeed;
const Dvar *vehHelicopterTiltFromAcceleration;
const Dvar *vehHelicopterTiltFromDeceleration;
const Dvar *vehHelicopterTiltFromVelocity;
const Dvar *vehHelicopterTiltFromControllerAxes;
const Dvar *vehHelicopterTiltFromFwdAndYaw;
const Dvar *vehHelicopterTiltFromFwdAndYawVelAtMaxTilt;
const Dvar *vehHelicopterJitterJerkyness;
const Dvar *vehHelicopterTiltMomentum;

float DvarFloat(const Dvar *d)
{
    return d->current.value;
}

// An MPH dvar in units per second, held finite: the dvars reach the largest
// float, and an infinite speed times a neutral stick made the velocity NaN.
float DvarUnitsPerSecond(const Dvar *d)
{
    return Float_Min(DvarFloat(d) * VEHICLE_MPH_TO_UPS, FLT_MAX);
}

int Number(const gentity *e)
{
    return G_EntityNumber(e);
}

void Notify(const gentity *vehicle, const char *name)
{
    Scr_NotifyEntityNamed(Number(vehicle), name, SCR_NOTIFY_NO_ENTITY, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Goal movement

void G_ScriptVehicleStopTime(const ScriptVehicle *veh, float dist, bool hovering, float *t, bool *braking)
{
    // n is the speed at the end of a full step and b the distance needed to stop from it, n
    // squared over twice the deceleration. At 100 units per second and a deceleration of 50 that
    // is 100 / 50 * 100 * 0.5 = 100 units. Without a deceleration b is 0.
    const float n = Float_ApproachAtRate(veh->speed, veh->goalSpeed, veh->accel, DT);
    const float b = veh->decel > 0.0f ? (n / veh->decel) * n * 0.5f : 0.0f;
    if (b >= dist - n * DT && veh->speed > 0.0f)
    {
        // The braking share of the step. With b = 100, a goal 102 units away and a speed of 100,
        // the vehicle coasts the spare 2 units for 0.02 seconds and brakes for the rest. When b
        // already reaches the goal, the whole step is braking.
        const float brakeTime = b < dist ? Float_Clamp(DT - (dist - b) / veh->speed, 0.0f, DT) : DT;
        // A vehicle slower than the speed it would reach does not get to the
        // braking point within the step: braking for no time left it gliding
        // at what speed it had, a hair of a unit a think for as long as it
        // took, before the goal. It takes a plain step instead. A hover keeps
        // the glide: there it damps the wander about the goal, and no
        // notify waits on it.
        if (brakeTime > 0.0f || hovering)
        {
            *braking = true;
            *t = brakeTime;
            return;
        }
    }
    *braking = false;
    *t = DT;
}

// Takes speed off so that the turn toward the goal fits into the distance left. dv is the velocity
// change planned for this step, a the acceleration allowed and d the offset to the goal; only the
// horizontal parts count. Within 1 unit of the goal nothing is limited, which also keeps c from
// dividing by almost zero.
void G_ScriptVehicleTurnLimit(ScriptVehicle *veh, float a, float *dv, const float *d)
{
    VehiclePhysics *phys = &veh->phys;
    const float c = std::sqrt(d[0] * d[0] + d[1] * d[1]);
    if (c < 1.0f)
        return;
    const float v[2] = {phys->vel[0], phys->vel[1]};
    const float h = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    if (veh->stopAtGoal)
    {
        const float w[2] = {v[0] + dv[0], v[1] + dv[1]};
        const float wl = std::sqrt(w[0] * w[0] + w[1] * w[1]);
        if (wl > 0.0f)
        {
            // Slowing at h * h / (2 * c) stops exactly at the goal, so l is the speed to lose in
            // this step: 100 units per second with 200 units to go gives 25 per second, times DT.
            // If the planned change alters the speed by less than that, the new direction is kept
            // and its length set to h - l.
            const float l = h * h / (2.0f * c) * DT;
            if (Float_Abs(wl - h) < l)
            {
                dv[0] = w[0] / wl * (h - l) - v[0];
                dv[1] = w[1] / wl * (h - l) - v[1];
            }
            return;
        }
    }
    if (h <= 0.0f)
        return;
    // cross / c is the speed across the line to the goal, so a sideways drift of 1 unit per second
    // or less is left alone. The negated test also leaves on a NaN.
    const float cross = Float_Abs(d[0] * v[1] - d[1] * v[0]);
    if (!(cross > c))
        return;
    // The goal is split into its distances along and across the present velocity, and r is the
    // radius of the circle that starts along the velocity and passes through the goal. With 40
    // along and 20 across it is (1600 + 400) / 40 = 50.
    const float along = (d[0] * v[0] + d[1] * v[1]) / h;
    const float lateral = cross / h;
    const float r = (along * along + lateral * lateral) / (2.0f * lateral);
    // Speed is taken off only if holding that circle needs more than the allowed acceleration, h *
    // h / r > a. At 100 units per second on a radius of 50 it needs 200.
    if (!(r > 1.0f && r * a < h * h))
        return;
    // The cap at h holds the loss to the fraction f * DT of the velocity, however tight the circle
    // is. The factor is 1 for a vehicle that stops at its goal, which gets here when the planned
    // velocity is zero.
    const float k = Float_Min(h, h * h / r);
    const float f = veh->stopAtGoal ? 1.0f : veh->turningAbility;
    const float loss = f * k / h * DT;
    for (int i = 0; i < 2; ++i)
    {
        // phys->vel is changed in place along with dv, which is why the caller copies its old
        // velocity after this call and not before.
        phys->vel[i] -= loss * v[i];
        dv[i] -= loss * v[i];
    }
}

// Strengthens a vertical braking that is too weak to stop at the goal's height. dz is the height
// left to the goal. It acts when the vehicle moves toward that height while dv[2] already works
// against the motion; in the other cases dv stays as planned.
void G_ScriptVehicleVerticalBrake(ScriptVehicle *veh, float dz, float *dv)
{
    VehiclePhysics *phys = &veh->phys;
    const float vz = phys->vel[2];
    if (Float_Abs(dv[2]) < 0.001f || Float_Abs(vz) < 0.001f)
        return;
    if (dv[2] * vz >= 0.0f || vz * dz <= 0.0f)
        return;
    // Braking evenly to a stop averages half the speed, so T is the time until the goal's height
    // is reached: 50 units at 20 per second take 5 seconds. If the planned change needs longer
    // than that to stop the motion, it is too weak.
    const float T = dz / (vz * 0.5f);
    if (!(T < vz * DT / -dv[2]))
        return;
    // The change per step that stops in T seconds, in the example 20 / 5 = 4 units per second for
    // each second. It is held to three times the vehicle's acceleration, so a very late brake may
    // still pass the height.
    const float e = -vz * DT / T;
    if (dv[2] * dv[2] < e * e)
    {
        const float limit = 3.0f * veh->accel * DT;
        const float g = Float_Clamp(e, -limit, limit);
        phys->vel[2] += g - dv[2];
        dv[2] = g;
    }
}

// Turns one angle toward its target: speed up to the axis's limit, then brake in time to stop
// there. Axis 0 is pitch, 1 yaw and 2 roll. A decel of 0 switches the braking branch off. An
// overshoot above 0 shortens the braking distance, so the angle swings past the target before it
// settles.
void G_ScriptVehicleAngleStep(VehiclePhysics *phys, int axis, float target, float accel, float decel,
                              float overshoot)
{
    const float diff = Angle_Delta180(target, phys->angles[axis]);
    float w = phys->angVel[axis];
    if (diff == 0.0f && w == 0.0f)
        return;
    float m = phys->maxAngularSpeed[axis];
    float rate = accel;
    // The distance needed to stop is w squared over twice decel. At 30 degrees per second and a
    // decel of 15 that is 30 degrees; an overshoot of 0.1 puts the start of braking at 27. Setting
    // m to 0 makes a standstill the wanted rate for either direction of turn.
    if (diff * w >= 0.0f && decel > 0.0f &&
        Float_Abs(diff) <= (Float_Abs(w) / decel) * Float_Abs(w) * 0.5f * (1.0f - overshoot))
    {
        rate = decel;
        m = 0.0f;
    }
    // Slow enough to stop within a step, and closer than the next step would
    // carry it: snap. A rate of exactly 0 a hair off the target once never
    // snapped, so the angle dithered across it and "goal_yaw" came every few
    // thinks for as long as the goal was held.
    if (Float_Abs(w) < rate * DT && Float_Abs(diff) < Float_Max(Float_Abs(w), rate * DT) * DT)
    {
        phys->angles[axis] = Angle_Delta180(target, 0.0f);
        phys->angVel[axis] = 0.0f;
        return;
    }
    w = Float_ApproachAtRate(w, diff > 0.0f ? m : -m, rate, DT);
    phys->angVel[axis] = w;
    phys->angles[axis] = Angle_Delta180(phys->angles[axis] + w * DT, 0.0f);
}

// Picks the yaw to turn to, the first that applies: the entity looked at, the goal yaw once it is
// time to turn, the target yaw, the present yaw in a hover, and otherwise the direction of travel.
float G_ScriptVehicleDesiredYaw(const gentity *vehicle, const ScriptVehicle *veh, const float *dir, bool hovering)
{
    const VehiclePhysics *phys = &veh->phys;
    if (const gentity *look = G_EntityHandleTarget(&veh->lookAtEnt))
    {
        float to[3];
        Vec3_Subtract(look->currentOrigin, phys->origin, to);
        return Vec3_SignedYawDegrees(to);
    }
    if (veh->hasGoalYaw && (veh->brakingForGoal || hovering))
    {
        const float yawSpeed = phys->maxAngularSpeed[1];
        const float yawAccel = phys->yawAccel;
        // The goal yaw is held back while the vehicle still needs longer to stop than to turn, so
        // that it keeps facing its course until the turn has to begin.
        const float stopTime = veh->decel > 0.0f ? veh->speed / veh->decel : 0.0f;
        if (yawSpeed > 0.0f && yawAccel > 0.0f)
        {
            const float diff = Float_Abs(Angle_Delta180(veh->goalYaw, phys->angles[1]));
            // Time to speed up to the yaw limit and slow down again; ramp is the angle turned
            // meanwhile, and a wider turn adds its cruise at full rate. With a limit of 60 and an
            // acceleration of 60, a turn of 120 degrees takes 2 seconds plus (120 - 60) / 60 = 3.
            // A turn narrower than the ramp is still counted with the full 2 seconds.
            float turnTime = 2.0f * yawSpeed / yawAccel;
            const float ramp = yawSpeed * yawSpeed / yawAccel;
            if (diff > ramp)
                turnTime += (diff - ramp) / yawSpeed;
            if (stopTime <= turnTime)
                return veh->goalYaw;
        }
        else
            return veh->goalYaw;
    }
    if (veh->hasTargetYaw)
        return veh->targetYaw;
    if (hovering)
        return phys->angles[1];
    (void)vehicle;
    return Vec3_SignedYawDegrees(dir);
}

void G_ScriptVehicleUpdateYaw(gentity *vehicle, ScriptVehicle *veh, float desired)
{
    VehiclePhysics *phys = &veh->phys;
    // A new request brings the full yaw acceleration back. The comparison is exact, so a look-at
    // target whose bearing shifts a little each think keeps clearing the reduction.
    if (desired != veh->lastDesiredYaw)
    {
        veh->lastDesiredYaw = desired;
        veh->reducedYawAccel = 0;
    }
    // Swinging past is meant for a yaw a script asked for. Without a goal or target yaw the turn
    // brakes over its full stopping distance.
    const float overshoot = (veh->hasGoalYaw || veh->hasTargetYaw) ? veh->overshoot : 0.0f;
    const float scale = veh->reducedYawAccel ? 0.2f : 1.0f;
    // Measured against the goal yaw, not the desired one, since the notify below is about the goal
    // even while the body turns to something else.
    const float before = Angle_Delta180(veh->goalYaw, phys->angles[1]);
    const float oldRate = phys->angVel[1];
    G_ScriptVehicleAngleStep(phys, 1, desired, phys->yawAccel * scale, phys->yawDecel * scale, overshoot);
    if (!veh->hasGoalYaw)
        return;
    // The yaw rate changed sign within the step, so the body has swung past and is coming back.
    // The rest of the turn runs at a fifth of the acceleration, 5 instead of the 25 set at spawn,
    // which damps the swing. A snap leaves a rate of 0 and does not count.
    if (oldRate * phys->angVel[1] < 0.0f)
        veh->reducedYawAccel = 1;
    const float after = Angle_Delta180(veh->goalYaw, phys->angles[1]);
    // Sent on arrival or when the step carries the yaw across the goal. A body that was within
    // 0.001 degrees before the step sends nothing, so holding the goal does not repeat the notify.
    if (Float_Abs(before) > 0.001f && (before * after < 0.0f || Float_Abs(after) < 0.001f))
        Notify(vehicle, "goal_yaw");
}

// An acceleration's share of the vehicle file's, 0 to 1.
float G_VehicleAccelFraction(float accel, float infoAccel)
{
    // A missing or zero vehicle acceleration gives a share of 0 instead of a division by zero.
    return infoAccel > 0.0f ? Float_Clamp(accel, 0.0f, infoAccel) / infoAccel : 0.0f;
}

void G_ScriptVehicleOrient(gentity *vehicle, ScriptVehicle *veh, const float *dir, bool hovering)
{
    VehiclePhysics *phys = &veh->phys;
    const VehicleInfo *info = G_VehicleEntityInfo(vehicle);
    // Yaw comes first, because the lean is split below into pitch and roll along the axes of the
    // new yaw.
    G_ScriptVehicleUpdateYaw(vehicle, veh, G_ScriptVehicleDesiredYaw(vehicle, veh, dir, hovering));

    float A[3];
    Vec3_Copy(phys->smoothedAccel, A);
    const float hv[2] = {phys->vel[0], phys->vel[1]};
    const float hs = std::sqrt(hv[0] * hv[0] + hv[1] * hv[1]);
    if (hs > 0.0f && veh->airResistance > 0.0f)
    {
        // Adds a lean along the motion that grows with the square of the speed: at half of
        // airResistance it is 0.25 * 5 = 1.25, and from airResistance upward it stays at 5.
        const float f = Float_Min(hs, veh->airResistance) / veh->airResistance;
        const float lean = f * f * 5.0f;
        A[0] += hv[0] / hs * lean;
        A[1] += hv[1] / hs * lean;
    }
    // smoothedAccel holds the velocity change of one step, hence the division by DT. A is
    // normalized with its vertical part still in it, so a mostly vertical change leaves little of
    // it for pitch and roll.
    const float e = std::sqrt(A[0] * A[0] + A[1] * A[1]) / DT;
    Vec3_NormalizeAndLength(A);
    const float infoAccel = info ? info->accel : 0.0f;
    const float h = G_VehicleAccelFraction(e, infoAccel);
    float o = 1.0f;
    if (veh->brakingForGoal && e > 0.0f)
    {
        // hs / e is the time in seconds the present acceleration needs to use up the speed. Below
        // C, which lies between 2.5 and 3.5, the lean fades in proportion, so the body levels out
        // as it comes to rest: with h = 1 and 1 second left, o is 1 / 2.5 = 0.4.
        const float C = 3.5f - h;
        if (hs / e < C)
            o = (hs / e) / C;
    }
    // Even a faint acceleration keeps a tenth of the full lean.
    const float w = 0.1f + 0.9f * h;

    // Once pitch and roll are within 5 degrees and turn at no more than 3 per second, the hover
    // counts as settled and the body follows the gentler hover acceleration. The flag then holds
    // until the hover ends, so a later wobble does not switch the response back.
    if (hovering)
    {
        if (Float_Abs(phys->angles[0]) <= 5.0f && Float_Abs(phys->angles[2]) <= 5.0f &&
            Float_Abs(phys->angVel[0]) <= 3.0f && Float_Abs(phys->angVel[2]) <= 3.0f)
            veh->hoverSettled = 1;
    }
    else
        veh->hoverSettled = 0;
    // The share is held to the whole: a script acceleration above the
    // vehicle's own would otherwise swing the body into each lean faster
    // than any vehicle file allows.
    const float source = (hovering && veh->hoverSettled) ? veh->hoverAccel : veh->accel;
    const float B = G_VehicleAccelFraction(source, infoAccel);
    // Angular acceleration for pitch and roll, from 1 to 45 degrees per second squared. A hover
    // acceleration of 8.8 on a vehicle whose file gives 88 has a share of 0.1 and gets 5.4.
    const float D = 1.0f + 44.0f * B;
    const float yawOnly[3] = {0.0f, phys->angles[1], 0.0f};
    float forward[3], right[3];
    Angles_ToVectors(yawOnly, forward, right, nullptr);
    const float pitch = phys->maxPitch * Vec3_Dot(A, forward) * o * w;
    const float roll = phys->maxRoll * Vec3_Dot(A, right) * o * w;
    G_ScriptVehicleAngleStep(phys, 0, pitch, D, 0.4f * D, 0.0f);
    G_ScriptVehicleAngleStep(phys, 2, roll, D, 0.4f * D, 0.0f);
}

// Decides whether the goal is reached and, for a vehicle that stops there, hands over to the
// hover. dist is the distance before this think's step.
void G_ScriptVehicleCheckGoal(gentity *vehicle, ScriptVehicle *veh, float dist)
{
    VehiclePhysics *phys = &veh->phys;
    bool reached = false;
    if (veh->stopAtGoal && veh->hoverRadius == 0.0f)
    {
        // The exact comparison with 0 can come true because Float_ApproachAtRate lands on its
        // target instead of passing it. At a distance of 0 no step is taken and the braking flag
        // is that of an earlier think, so that distance counts by itself.
        if ((veh->brakingForGoal || dist == 0.0f) && veh->speed == 0.0f)
        {
            reached = true;
            veh->goalState = VEH_GOAL_HOVERING;
            Vec3_Clear(phys->vel);
            Vec3_Clear(phys->smoothedAccel);
        }
    }
    else if (veh->stopAtGoal)
    {
        // With a hover radius the vehicle need not stand still: being inside the radius and slow
        // enough will do. Its velocity is kept and the hover takes it over.
        if (dist <= veh->hoverRadius && veh->speed < 35.2f)
        {
            reached = true;
            veh->goalState = VEH_GOAL_HOVERING;
        }
    }
    else
        reached = veh->speed * DT >= dist;
    if (reached)
        Notify(vehicle, "goal");
}

// The vehicle ends within step of the point: snap the remaining distance.
void G_ScriptVehicleMoveToGoal(gentity *vehicle, ScriptVehicle *veh, const float *point, bool hovering)
{
    // Shared by the flight to a goal and the hover, which passes its own moving point. A distance
    // of 0 has no direction to divide out, so the whole motion step, the body angles included, is
    // skipped.
    VehiclePhysics *phys = &veh->phys;
    float d[3];
    Vec3_Subtract(point, phys->origin, d);
    const float dist = Vec3_Length(d);
    if (dist > 0.0f)
    {
        float t = DT;
        bool braking = false;
        // A vehicle that flies through its goal is not asked for a braking time and takes its full
        // step without braking.
        if (veh->stopAtGoal || hovering)
            G_ScriptVehicleStopTime(veh, dist, hovering, &t, &braking);
        veh->brakingForGoal = braking;
        float target = veh->goalSpeed;
        float a = veh->accel;
        float brakeRate = veh->decel;
        if (hovering)
        {
            target = veh->hoverSpeed;
            a = veh->hoverAccel;
            brakeRate = veh->hoverAccel * 0.5f;
        }
        if (braking)
        {
            target = 0.0f;
            a = brakeRate;
        }
        // The speed is stepped first and then laid along the straight line to the point. dv is the
        // change that would give this velocity at once, before the limits below cut it down.
        const float s = Float_ApproachAtRate(veh->speed, target, a, t);
        float wanted[3], dv[3];
        Vec3_Scale(d, s / dist, wanted);
        Vec3_Subtract(wanted, phys->vel, dv);
        const float hvLength = std::sqrt(phys->vel[0] * phys->vel[0] + phys->vel[1] * phys->vel[1]);
        // Turning should not cost speed, so the part of the change that works against the present
        // course is dropped. Flying at (100, 0) with (70, 70) wanted, dv is (-30, 70) and becomes
        // (0, 70). It does not apply while braking, above the goal speed, or when the wanted
        // course points backward.
        if (!braking && veh->speed <= veh->goalSpeed && hvLength > 0.0f)
        {
            const float hv[2] = {phys->vel[0] / hvLength, phys->vel[1] / hvLength};
            if (wanted[0] * hv[0] + wanted[1] * hv[1] > 0.0f && dv[0] * hv[0] + dv[1] * hv[1] < 0.0f)
            {
                const float along = dv[0] * hv[0] + dv[1] * hv[1];
                dv[0] -= along * hv[0];
                dv[1] -= along * hv[1];
            }
        }
        // The change allowed within the active part of the step. A hover with no braking time left
        // has t = 0, so its dv shrinks to zero and it glides on at its old velocity.
        const float limit = a * t;
        const float dvLength = Vec3_Length(dv);
        if (dvLength > limit)
            Vec3_Scale(dv, dvLength > 0.0f ? limit / dvLength : 0.0f, dv);
        if (!hovering)
        {
            G_ScriptVehicleTurnLimit(veh, a, dv, d);
            if (d[2] != 0.0f)
                G_ScriptVehicleVerticalBrake(veh, d[2], dv);
        }
        // Copied after the two limits above because they write to phys->vel; an earlier copy would
        // move the origin with a velocity already given up.
        float oldVel[3];
        Vec3_Copy(phys->vel, oldVel);
        Vec3_Add(phys->vel, dv, phys->vel);
        veh->speed = Vec3_Length(phys->vel);
        // Goes half of the way to the new change each think, so a sudden change of velocity tilts
        // the body over several thinks.
        for (int i = 0; i < 3; ++i)
            phys->smoothedAccel[i] += (dv[i] - phys->smoothedAccel[i]) * 0.5f;
        if (!veh->stopAtGoal)
        {
            const float sl = Vec3_Length(phys->smoothedAccel);
            if (sl > limit && sl > 0.0f)
                Vec3_Scale(phys->smoothedAccel, limit / sl, phys->smoothedAccel);
        }
        // The step is made in two parts: first the coasting time at the old velocity, then t
        // seconds at the mean of old and new velocity, which is exact for a constant acceleration.
        if (t < DT)
            Vec3_MultiplyAdd(phys->origin, DT - t, oldVel, phys->origin);
        for (int i = 0; i < 3; ++i)
            phys->origin[i] += (oldVel[i] + phys->vel[i]) * 0.5f * t;
        G_ScriptVehicleOrient(vehicle, veh, d, hovering);
    }
    // Done at a distance of 0 too, so the engine values follow a vehicle that stands on its point.
    // Without a sound speed to compare with, the engine counts as running at full speed.
    const VehicleInfo *info = G_VehicleEntityInfo(vehicle);
    const float full = info ? info->engineSndSpeed : 0.0f;
    veh->engineSpeedFrac = full > 0.0f ? Float_Clamp(veh->speed / full, 0.0f, 1.0f) : 1.0f;
    veh->engineIdleFrac = 1.0f - veh->engineSpeedFrac;
    // A hover ends here; otherwise each of its thinks near the goal would send the goal notifies
    // again.
    if (hovering)
        return;
    // A distance of 0 turns this notify off. Nothing records that it was sent, so it comes with
    // each think inside the distance until the vehicle hovers or gets another goal.
    if (veh->nearGoalNotifyDist != 0.0f && dist < veh->nearGoalNotifyDist)
        Notify(vehicle, "near_goal");
    G_ScriptVehicleCheckGoal(vehicle, veh, dist);
}

void G_ScriptVehicleHover(gentity *vehicle, ScriptVehicle *veh)
{
    float point[3];
    Vec3_Add(veh->goalPosition, veh->hoverOffset, point);
    G_ScriptVehicleMoveToGoal(vehicle, veh, point, true);
    // A radius of 0 holds the goal itself. It is tested first: no distance
    // is below a quarter of 0, so an offset left from a wider radius was
    // kept, and the helicopter hovered there for good.
    if (veh->hoverRadius == 0.0f)
    {
        Vec3_Clear(veh->hoverOffset);
        return;
    }
    // The next offset is picked once the vehicle is within a quarter of the radius, 7.5 units for
    // the 30 set at spawn, so it keeps wandering instead of settling on one point.
    if (Vec3_PointDistance(veh->phys.origin, point) >= veh->hoverRadius * 0.25f)
        return;
    for (int i = 0; i < 3; ++i)
    {
        // A random value within the radius on each axis, less half the old offset, which favors
        // the other side of the goal. With a radius of 30, an old offset of 20 and a draw of 10,
        // the new one is 0. An offset may exceed the radius, but from a start at 0 and with an
        // unchanged radius it stays within twice of it.
        const float r = (static_cast<float>(G_VehicleRandom()) / 32768.0f * 2.0f - 1.0f) * veh->hoverRadius;
        veh->hoverOffset[i] = r - veh->hoverOffset[i] * 0.5f;
    }
}

void G_ScriptVehicleCollisionSweep(gentity *vehicle, ScriptVehicle *veh)
{
    // The sweep has no effect but its notify, so it is left out when no script could receive it.
    if (!G_LevelScriptsActive() || Scr_PendingError())
        return;
    const VehiclePhysics *phys = &veh->phys;
    if (Vec3_Equal(phys->prevOrigin, phys->origin))
        return;
    float mins[3], maxs[3];
    Vec3_Copy(vehicle->mins, mins);
    Vec3_Copy(vehicle->maxs, maxs);
    // The box is made at least as tall as it is wide: 100 by 100 by 40 is swept as a cube of 100,
    // growing upward from its bottom.
    const float w = Float_Max(maxs[0] - mins[0], maxs[1] - mins[1]);
    if (maxs[2] - mins[2] < w)
        maxs[2] = mins[2] + w;
    TraceFilter filter;
    SV_InitTraceFilter(&filter, Number(vehicle));
    TraceResult trace;
    SV_TraceBoxThroughWorld(&trace, phys->prevOrigin, mins, maxs, phys->origin, &filter, 0x2081, false, nullptr,
                            false);
    if (trace.fraction >= 1.0f)
        return;
    // World geometry and dynamic entities count as a collision here. Hits on other game entities
    // send nothing from this sweep; contacts with those go through G_ScriptVehicleTouchEntities.
    const bool world = trace.hitType == TRACE_HITTYPE_DYNENT_MODEL || trace.hitType == TRACE_HITTYPE_DYNENT_BRUSH ||
                       (trace.hitType == TRACE_HITTYPE_ENTITY && trace.hitId == ENTITYNUM_WORLD) ||
                       trace.hitType == TRACE_HITTYPE_NONE;
    if (world)
        Scr_NotifyEntityVector(Number(vehicle), "script_vehicle_collision", trace.normal);
}

void G_ScriptVehicleTouchEntities(gentity *vehicle, ScriptVehicle *veh)
{
    // The list is static and shared by all calls, so nothing reached from the loop may run this
    // function again while it is being walked.
    static int list[MAX_GENTITIES];
    const int count = G_VehicleTouchCandidates(vehicle, list);
    const int number = Number(vehicle);
    for (int i = 0; i < count; ++i)
    {
        gentity *e = &g_entities[list[i]];
        // Tested anew for each candidate, since a touch handler of an earlier one may have freed
        // this entity or the vehicle, or given the vehicle another record.
        if (!e->inUse || !vehicle->inUse || vehicle->vehicle != veh)
            continue;
        // Whatever stands on the vehicle is not touched by it; a sticky grenade is moved along
        // instead. Entities linked to a tag fall through to the ordinary touch test.
        if (e->state.groundEntityNum == number && !e->tagLink)
        {
            if (G_EntityIsStickyGrenade(e))
                G_VehicleCarryGrenade(vehicle, &veh->phys, e);
            continue;
        }
        if (!vehicle->linked)
            continue;
        float mins[3], maxs[3];
        // Script models are tested by the bounds of their model, placed at the entity's origin
        // without its rotation; other entities use the absolute box they already have.
        if (e->classname && !strcmp(Scr_StringText(e->classname), "script_model") && e->model)
        {
            SV_EntityModelBounds(G_SharedEntity(e), mins, maxs);
            Vec3_Add(mins, e->currentOrigin, mins);
            Vec3_Add(maxs, e->currentOrigin, maxs);
        }
        else
        {
            Vec3_Copy(e->absmin, mins);
            Vec3_Copy(e->absmax, maxs);
        }
        if (!SV_EntityTouchesBox(G_SharedEntity(vehicle), mins, maxs))
            continue;
        if (G_LevelScriptsActive())
        {
            Scr_NotifyEntityNamed(number, "touch", Number(e), nullptr, nullptr);
            Scr_NotifyEntityNamed(Number(e), "touch", number, nullptr, nullptr);
        }
        // The entity's handler runs first and may free either side, so the vehicle is checked
        // again before its own handler is called.
        if (e->inUse && entityHandlers[e->handler].touch)
            entityHandlers[e->handler].touch(e, vehicle, 1);
        if (vehicle->inUse && vehicle->vehicle == veh && entityHandlers[vehicle->handler].touch)
            entityHandlers[vehicle->handler].touch(vehicle, e, 1);
    }
}

// Turns the gun by at most one step toward its target and tells scripts how it went. The angles
// live in the entity state, in the frame of the turret base. The state goes from turning to
// stopped to idle, one stage a think, so a stop is announced one think after the turning ends.
void G_ScriptVehicleAimTurret(gentity *vehicle, ScriptVehicle *veh)
{
    // A freed target entity is let go before a new entity can take its slot
    // and be aimed at in its place.
    if (veh->turretTargetEnt != ENTITYNUM_NONE && !g_entities[veh->turretTargetEnt].inUse)
    {
        veh->hasTurretTarget = 0;
        veh->turretTargetEnt = ENTITYNUM_NONE;
        Vec3_Clear(veh->turretTargetOffset);
    }
    if (!veh->hasTurretTarget || vehicle->health < 1)
    {
        // Without a target the state still runs down to idle, but silently: turret_rotate_stopped
        // belongs to a turret that has a target.
        if (veh->turretState == VEH_TURRET_TURNING)
            veh->turretState = VEH_TURRET_STOPPED;
        else if (veh->turretState == VEH_TURRET_STOPPED)
            veh->turretState = VEH_TURRET_IDLE;
        return;
    }
    const bool entityTarget = veh->turretTargetEnt != ENTITYNUM_NONE;
    float target[3];
    if (entityTarget)
        Vec3_Add(g_entities[veh->turretTargetEnt].currentOrigin, veh->turretTargetOffset, target);
    else
        Vec3_Copy(veh->turretTargetPos, target);
    float barrelAxis[3][3], barrel[3];
    if (veh->boneBarrel < 0 || !G_VehicleBoneWorld(vehicle, veh->boneBarrel, barrelAxis, barrel))
        return;
    float dir[3], wanted[3];
    Vec3_Subtract(target, barrel, dir);
    Vec3_ToAngles(dir, wanted);
    const gentity *owner = G_EntityHandleTarget(&vehicle->owner);
    // With a client as owner and no entity to aim at, the gun's yaw follows the owner's view,
    // while its pitch still comes from the target position.
    if (owner && owner->client && !entityTarget)
    {
        wanted[1] = owner->client->ps.viewangles[1];
        wanted[2] = 0.0f;
    }
    // Into the turret base's frame.
    float baseAxis[3][3], baseOrigin[3];
    // Without a bone for the base, the vehicle's own angles stand in for its frame.
    if (!G_VehicleBoneWorld(vehicle, veh->boneTurretBase, baseAxis, baseOrigin))
        Axis_FromAngles(vehicle->currentAngles, baseAxis);
    float forward[3], local[3], localAngles[3];
    Angles_ToVectors(wanted, forward, nullptr, nullptr);
    for (int i = 0; i < 3; ++i)
        local[i] = Vec3_Dot(forward, baseAxis[i]);
    Vec3_ToAngles(local, localAngles);

    const VehicleInfo *info = G_VehicleEntityInfo(vehicle);
    LerpEntityStateUnion &u = vehicle->state.lerp.u;
    // dp and dy are the turns still needed before this step, and the tests further down use them
    // as such: a gun that arrives in this step is reported on target in the next think.
    const float dp = Angle_Delta180(localAngles[0], u.vehicle.gunPitch);
    const float dy = Angle_Delta180(localAngles[1], u.vehicle.gunYaw);
    // info is used untested because G_ScriptVehicleUpdate returns early for a vehicle without one;
    // another caller would have to check it first.
    const float step = info->turretRotRate * DT;
    const float pitchStepped = u.vehicle.gunPitch + Float_Clamp(dp, -step, step);
    const float yawStepped = u.vehicle.gunYaw + Float_Clamp(dy, -step, step);
    // The spans are positive numbers on either side of zero: negative pitch is up, negative yaw is
    // right. The cut flags mark an axis stopped by the end of its arc.
    const float pitch = Float_Clamp(pitchStepped, -info->turretVertSpanUp, info->turretVertSpanDown);
    const float yaw = Float_Clamp(yawStepped, -info->turretHorizSpanRight, info->turretHorizSpanLeft);
    const bool pitchCut = pitch != pitchStepped;
    const bool yawCut = yaw != yawStepped;
    u.vehicle.gunPitch = pitch;
    u.vehicle.gunYaw = yaw;

    // An axis held at the end of its arc does not count as turning, however far off the target is;
    // otherwise a target out of reach would keep the turret turning and the stop would not be
    // announced. An error between 1 and 2 degrees is neither turning nor on target.
    if ((Float_Abs(dp) >= 2.0f && !pitchCut) || (Float_Abs(dy) >= 2.0f && !yawCut))
        veh->turretState = VEH_TURRET_TURNING;
    else if (veh->turretState == VEH_TURRET_TURNING)
        veh->turretState = VEH_TURRET_STOPPED;
    else if (veh->turretState == VEH_TURRET_STOPPED)
    {
        Notify(vehicle, "turret_rotate_stopped");
        veh->turretState = VEH_TURRET_IDLE;
    }

    if (Float_Abs(dp) >= 1.0f || Float_Abs(dy) >= 1.0f)
    {
        Notify(vehicle, "turret_not_on_target");
        Notify(vehicle, "turret_no_vis");
        return;
    }
    Notify(vehicle, "turret_on_target");
    if (!entityTarget)
    {
        Notify(vehicle, "turret_no_vis");
        return;
    }
    // The line of sight is traced for an entity target once the gun bears on it. A fixed point has
    // no such test and reports turret_no_vis.
    veh->turretSightBlocked = !G_SightTracePassed(barrel, target, Number(vehicle), veh->turretTargetEnt, 0x801);
    Notify(vehicle, veh->turretSightBlocked ? "turret_no_vis" : "turret_on_vistarget");
}

// ---------------------------------------------------------------------------
// Free flight

struct HeliStick
{
    float forward, side, vertical, yaw;
};

// Turns stick bytes into axes of about -1 to 1; a byte of -128 gives slightly less than -1. The
// order of the steps matters: the square is rounded first, and the dead zones then see the rounded
// values.
HeliStick G_HeliReadStick(const int8_t bytes[4])
{
    HeliStick s = {bytes[0] / 127.0f, bytes[1] / 127.0f, bytes[2] / 127.0f, bytes[3] / 127.0f};
    if (bytes[0] || bytes[1])
    {
        // Maps the square range of the stick onto a circle, so a diagonal is no faster than
        // straight ahead: 127 and 127 become 0.707 each, with a length of 1. The test above keeps
        // a centered stick from dividing 0 by 0.
        const float f = static_cast<float>(bytes[0]), r = static_cast<float>(bytes[1]);
        const float scale = Float_Max(Float_Abs(f), Float_Abs(r)) / std::sqrt(f * f + r * r);
        s.forward *= scale;
        s.side *= scale;
    }
    if (Float_Abs(s.side) < DvarFloat(vehHelicopterStrafeDeadzone))
        s.side = 0.0f;
    if (vehHelicopterScaleMovement->current.enabled)
    {
        // The further the two axes are apart, the more the smaller one shrinks: 0.8 and 0.4 give
        // 0.4 * (1 - 0.4) = 0.24. Equal axes stay as they are, so a true diagonal is kept.
        float *larger = Float_Abs(s.forward) >= Float_Abs(s.side) ? &s.forward : &s.side;
        float *smaller = larger == &s.forward ? &s.side : &s.forward;
        *smaller *= 1.0f - (Float_Abs(*larger) - Float_Abs(*smaller));
    }
    if (Float_Abs(s.vertical) < DvarFloat(vehHelicopterRightStickDeadzone))
        s.vertical = 0.0f;
    if (Float_Abs(s.yaw) < DvarFloat(vehHelicopterRightStickDeadzone))
        s.yaw = 0.0f;
    return s;
}

// What one free-flight step asks for. The accelerations are still to be integrated by the caller,
// whereas pitch and roll are finished angles in degrees that it writes to the body as they are.
struct HeliControls
{
    float accel[3]; // local forward, right, up
    float yawAccel;
    float pitch;
    float roll;
};

// Moves the hover jitter on by one think. Two intervals of 0 switch it off and leave its last
// values standing.
void G_HeliJitterStep(ScriptVehicle *veh)
{
    VehicleHoverJitter &j = veh->jitter;
    if (j.minInterval == 0 && j.maxInterval == 0)
        return;
    if (level.time > j.nextChange)
    {
        if (j.minInterval <= 0)
            j.minInterval = 50;
        // Milliseconds until the next change, between the two intervals: 100 and 500 with a draw
        // of 16384 give 100 + 200 = 300. The lower bound of 1 keeps the division below valid when
        // the intervals are the wrong way round.
        const int n = Float_Max(1.0f, static_cast<float>(j.minInterval + G_VehicleRandom() *
                                                                              (j.maxInterval - j.minInterval) / 32768));
        j.nextChange = level.time + n;
        for (int i = 0; i < 3; ++i)
        {
            const float A = j.amplitude[i];
            if (A == 0.0f)
            {
                j.step[i] = 0.0f;
                continue;
            }
            const float next = -A + static_cast<float>(G_VehicleRandom()) * 2.0f * A / 32768.0f;
            // The gap to the new target is spread over calls that are 50 ms apart. For 300 ms each
            // call adds a sixth of it, so a call at another interval would miss the target.
            j.step[i] = (next - j.target[i]) * 50.0f / static_cast<float>(n);
        }
    }
    for (int i = 0; i < 3; ++i)
    {
        j.target[i] += j.step[i];
        j.value[i] = Float_EaseToward(j.target[i], j.value[i], DvarFloat(vehHelicopterJitterJerkyness), DT);
    }
}

// Works out the accelerations and the lean from the stick. It depends on localVel and the yaw rate
// left by the previous think and on prevAngles set at the start of this one. Besides its result it
// advances the tilt spring and the jitter, so it must run once per step.
HeliControls G_HeliFlightControls(ScriptVehicle *veh, const HeliStick &stick)
{
    VehiclePhysics *phys = &veh->phys;
    HeliControls out = {};
    float maxSpeed[3], maxAccel[3], rate[3];
    // During a jolt the record's own limits replace the dvars on all three axes; joltTime serves
    // as the acceleration limit here.
    if (veh->joltAmplitude <= 0.0f)
    {
        maxSpeed[0] = maxSpeed[1] = DvarUnitsPerSecond(vehHelicopterMaxSpeed);
        maxSpeed[2] = DvarUnitsPerSecond(vehHelicopterMaxSpeedVertical);
        maxAccel[0] = maxAccel[1] = DvarUnitsPerSecond(vehHelicopterMaxAccel);
        maxAccel[2] = DvarUnitsPerSecond(vehHelicopterMaxAccelVertical);
    }
    else
    {
        maxSpeed[0] = maxSpeed[1] = maxSpeed[2] = veh->joltSpeed;
        maxAccel[0] = maxAccel[1] = maxAccel[2] = veh->joltTime;
    }
    // The easing rate per second, chosen so that a start from rest toward full speed asks for
    // about the maximum acceleration: by default 45 / 150 = 0.3. A top speed of 0 takes 1 instead
    // of dividing by it.
    for (int i = 0; i < 3; ++i)
        rate[i] = maxSpeed[i] != 0.0f ? maxAccel[i] / maxSpeed[i] : 1.0f;

    const float vertical = stick.vertical * maxSpeed[2];
    // Lift acts along the body's tilted up axis, so climbing while tilted also asks for some
    // sideways speed. The yaw is left at 0 to stay in the local frame.
    const float tiltAngles[3] = {phys->prevAngles[0], 0.0f, phys->prevAngles[2]};
    float up[3];
    Angles_ToVectors(tiltAngles, nullptr, nullptr, up);
    float W[3] = {maxSpeed[0] * stick.forward, maxSpeed[1] * stick.side, 0.0f};
    Vec3_MultiplyAdd(W, vertical, up, W);
    float wHat[3];
    const float wLength = Vec3_NormalizeCopy(W, wHat);
    const float *lv = phys->localVel;
    // The local velocity is split into L, along the wanted direction, and P, across it. P is
    // unwanted and always slowed; L is driven or slowed depending on the wanted speed.
    const float along = Vec3_Dot(wHat, lv);
    float P[3], L[3];
    Vec3_Scale(wHat, along, L);
    Vec3_Subtract(lv, L, P);

    float brake[2], drive[2];
    const float factors[2] = {DvarFloat(vehHelicopterDecelerationFwd), DvarFloat(vehHelicopterDecelerationSide)};
    for (int i = 0; i < 2; ++i)
    {
        const float r = factors[i] * rate[i];
        float b = (Float_EaseToward(0.0f, P[i], r, DT) - P[i]) / DT;
        float d = 0.0f;
        // Already at or above the wanted speed, so the motion along it is braked with the
        // deceleration factor; below it, it is driven at the full rate. The two sums are kept
        // apart because they tilt the body by different dvars.
        if (wLength <= along)
            b += (Float_EaseToward(W[i], L[i], r, DT) - L[i]) / DT;
        else
            d = (Float_EaseToward(W[i], L[i], rate[i], DT) - L[i]) / DT;
        b = Float_Clamp(b, -maxAccel[i], maxAccel[i]);
        d = Float_Clamp(d, -maxAccel[i], maxAccel[i]);
        brake[i] = b;
        drive[i] = d;
        out.accel[i] = Float_Clamp(b + d, -maxAccel[i], maxAccel[i]);
    }
    out.accel[2] = Float_Clamp((Float_EaseToward(W[2], lv[2], rate[2], DT) - lv[2]) / DT, -maxAccel[2], maxAccel[2]);

    const float maxYawRate = DvarFloat(vehHelicopterMaxYawRate);
    const float maxYawAccel = DvarFloat(vehHelicopterMaxYawAccel);
    const float yawRate = phys->angVel[1];
    // Pushing the left stick diagonally adds some yaw: the product of its two axes is 0 unless
    // both are deflected, and its sign follows their combination.
    const float wantedYawRate = Float_Clamp(
        maxYawRate * stick.yaw - stick.side * stick.forward * DvarFloat(vehHelicopterYawOnLeftStick), -maxYawRate,
        maxYawRate);
    out.yawAccel = Float_Clamp(
        (Float_EaseToward(wantedYawRate, yawRate, maxYawAccel / maxYawRate, DT) - yawRate) / DT, -maxYawAccel,
        maxYawAccel);

    // The limits divide the tilt shares below, and a jolt may have left them at 0 or less. The
    // dvars put in their place have a lower bound of 0.01.
    for (int i = 0; i < 2; ++i)
    {
        if (maxSpeed[i] <= 0.0f)
            maxSpeed[i] = DvarUnitsPerSecond(vehHelicopterMaxSpeed);
        if (maxAccel[i] <= 0.0f)
            maxAccel[i] = DvarUnitsPerSecond(vehHelicopterMaxAccel);
    }
    float targets[2];
    for (int i = 0; i < 2; ++i)
    {
        const float F = lv[i] / maxSpeed[i];
        // Adds up the shares of braking, driving, stick and speed. With the default weight of 2.0
        // for acceleration, driving at half the maximum already asks for a full tilt of 1, and the
        // clamp cuts off the rest.
        targets[i] = DvarFloat(vehHelicopterTiltFromDeceleration) * brake[i] / maxAccel[i] +
                     DvarFloat(vehHelicopterTiltFromAcceleration) * drive[i] / maxAccel[i] +
                     DvarFloat(vehHelicopterTiltFromControllerAxes) * W[i] / maxSpeed[i] +
                     DvarFloat(vehHelicopterTiltFromVelocity) * F;
    }
    targets[0] = Float_Clamp(targets[0], -1.0f, 1.0f);
    if (lv[0] != 0.0f && yawRate != 0.0f)
    {
        const float F = lv[0] / maxSpeed[0];
        const float atMax = DvarFloat(vehHelicopterTiltFromFwdAndYawVelAtMaxTilt);
        // The roll from yawing grows with the forward speed up to the given fraction of top speed.
        // A fraction of 0 means the full share at once, not a division by zero.
        const float share = atMax > 0.0f ? Float_Min(F / atMax, 1.0f) : 1.0f;
        targets[1] += DvarFloat(vehHelicopterTiltFromFwdAndYaw) * share * (-yawRate / maxYawRate);
    }
    targets[1] = Float_Clamp(targets[1], -1.0f, 1.0f);

    const float yawOnly[3] = {0.0f, phys->angles[1], 0.0f};
    float forward[3], right[3];
    Angles_ToVectors(yawOnly, forward, right, nullptr);
    // The tilt wanted is turned into world axes, in which the spring keeps its state. A yaw
    // therefore does not swing the lean around with the body; it is split anew into pitch and roll
    // afterward.
    float T[3];
    Vec3_Scale(forward, targets[0], T);
    Vec3_MultiplyAdd(T, targets[1], right, T);

    const float momentum = DvarFloat(vehHelicopterTiltMomentum);
    // The spring's stiffness held finite: a tilt speed near the largest float
    // over its momentum was infinite, and infinity times a tilt already on
    // its target made the angles NaN, then the velocity and the origin.
    const float stiffness = Float_Min(DvarFloat(vehHelicopterTiltSpeed) / momentum, FLT_MAX * 0.25f);
    for (int i = 0; i < 2; ++i)
    {
        const float r0 = phys->tiltRate[i];
        // A damped spring: the rate decays over the momentum time and is pulled toward the target.
        // With the defaults the stiffness is 1.2 / 0.4 = 3, so from rest toward a tilt of 1 the
        // rate grows by 3 * DT in the first step. The tilt moves by the mean of old and new rate.
        const float r1 = r0 + ((-1.0f / momentum) * r0 + stiffness * (T[i] - phys->tilt[i])) * DT;
        phys->tilt[i] += (r0 + r1) * 0.5f * DT;
        phys->tiltRate[i] = r1;
        if (phys->tilt[i] > 1.0f || phys->tilt[i] < -1.0f)
        {
            const float edge = phys->tilt[i] > 0.0f ? 1.0f : -1.0f;
            phys->tilt[i] = edge;
            // At the limit the outward rate is dropped; kept, it would have to be worked off
            // before the body could lean back.
            if (phys->tiltRate[i] * edge > 0.0f)
                phys->tiltRate[i] = 0.0f;
        }
    }
    const float tilt[3] = {phys->tilt[0], phys->tilt[1], 0.0f};
    out.pitch = DvarFloat(vehHelicopterMaxPitch) * Vec3_Dot(tilt, forward);
    out.roll = DvarFloat(vehHelicopterMaxRoll) * Vec3_Dot(tilt, right);

    const float threshold = DvarFloat(vehHelicopterHoverSpeedThreshold);
    const float s = std::sqrt(lv[0] * lv[0] + lv[1] * lv[1]);
    if (s < threshold)
    {
        // The jitter fades in as the helicopter slows down: at 100 with a threshold of 400 it has
        // a weight of 0.75, and at the threshold none. Its target and step stand still above the
        // threshold.
        const float f = (threshold - s) / threshold;
        G_HeliJitterStep(veh);
        out.pitch += f * veh->jitter.value[0];
        out.roll += f * veh->jitter.value[2];
    }
    return out;
}

// Flies the coming lookahead seconds as a trial and bends the acceleration away from what stopped
// it. The trial moves the real record, so origin and velocity are saved before it and must be
// restored before either return.
void G_HeliSoftCollision(gentity *vehicle, ScriptVehicle *veh, float *accel)
{
    VehiclePhysics *phys = &veh->phys;
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    if (Vec3_Equal(phys->vel, zero))
        return;
    const float lookahead = DvarFloat(vehHelicopterLookaheadTime);
    float keptOrigin[3], keptVel[3], scaled[3];
    Vec3_Copy(phys->origin, keptOrigin);
    Vec3_Copy(phys->vel, keptVel);
    // One step of DT at this raised velocity covers the distance of the whole lookahead time, so
    // the ordinary slide move can do the trial.
    Vec3_Scale(phys->vel, lookahead / DT, scaled);
    Vec3_Copy(scaled, phys->vel);
    const bool blocked = G_HelicopterSlideMove(vehicle, DT);
    float trialEnd[3];
    Vec3_Copy(phys->origin, trialEnd);
    Vec3_Copy(keptOrigin, phys->origin);
    Vec3_Copy(keptVel, phys->vel);
    if (!blocked)
        return;
    float D[3];
    // D is what the obstacle took away: the end without it less the end of the trial. Under 1 unit
    // it is ignored, which also keeps the division below away from zero.
    Vec3_MultiplyAdd(keptOrigin, DT, scaled, D);
    Vec3_Subtract(D, trialEnd, D);
    const float lengthSq = Vec3_LengthSq(D);
    if (lengthSq < 1.0f)
        return;
    // The part of the acceleration that pushes into the obstacle is removed. A push away from it
    // gives a negative k and is kept.
    const float k = Vec3_Dot(accel, D) / lengthSq;
    if (k > 0.0f)
        Vec3_MultiplyAdd(accel, -k, D, accel);
    // Steers toward the mean velocity of the trial's path, the one that would have led around or
    // stopped short of the obstacle.
    for (int i = 0; i < 3; ++i)
        accel[i] += ((trialEnd[i] - keptOrigin[i]) / lookahead - keptVel[i]) * 20.0f;
}

} // namespace

float Float_ApproachAtRate(float value, float target, float rate, float time)
{
    const float step = rate * time;
    if (value < target)
        return value + step >= target ? target : value + step;
    if (value > target)
        return value - step <= target ? target : value - step;
    return value;
}

void G_VehicleSeedRandom(uint32_t seed)
{
    s_randomSeed = seed;
}

int G_VehicleRandom()
{
    // A linear congruential step; the unsigned product wraps around by design. Bits 16 to 30 are
    // returned, 0 to 32767, so callers that divide by 32768 get a value below 1.
    s_randomSeed = s_randomSeed * 214013u + 2531011u;
    return static_cast<int>((s_randomSeed >> 16) & 0x7FFF);
}

// Has to run before the first free-flight think. Several lower bounds are above 0 because the
// values are divisors there, among them the yaw rate, the hover threshold, the lookahead time and
// the tilt momentum; lowering one to 0 would need a test at its use.
void G_HeliRegisterDvars()
{
    const float largest = 3.4028235e38f;
    const uint16_t cheat = DVAR_CHEAT;
    vehHelicopterMaxSpeed = Dvar_DeclareFloat("vehHelicopterMaxSpeed", 150.0f, 0.01f, largest, cheat,
                                              "Maximum horizontal speed of the player helicopter (in MPH)");
    vehHelicopterMaxSpeedVertical = Dvar_DeclareFloat("vehHelicopterMaxSpeedVertical", 65.0f, 0.01f, largest, cheat,
                                                      "Maximum vertical speed of the player helicopter (in MPH)");
    vehHelicopterMaxAccel =
        Dvar_DeclareFloat("vehHelicopterMaxAccel", 45.0f, 0.01f, largest, cheat,
                          "Maximum horizontal acceleration of the player helicopter (in MPH per second)");
    vehHelicopterMaxAccelVertical =
        Dvar_DeclareFloat("vehHelicopterMaxAccelVertical", 30.0f, 0.01f, largest, cheat,
                          "Maximum vertical acceleration of the player helicopter (in MPH per second)");
    vehHelicopterMaxYawRate = Dvar_DeclareFloat("vehHelicopterMaxYawRate", 120.0f, 0.01f, largest, cheat,
                                                "Maximum yaw speed of the player helicopter");
    vehHelicopterMaxYawAccel = Dvar_DeclareFloat("vehHelicopterMaxYawAccel", 90.0f, 0.01f, largest, cheat,
                                                 "Maximum yaw acceleration of the player helicopter");
    vehHelicopterMaxPitch = Dvar_DeclareFloat("vehHelicopterMaxPitch", 35.0f, 0.01f, largest, cheat,
                                              "Maximum pitch of the player helicopter");
    vehHelicopterMaxRoll = Dvar_DeclareFloat("vehHelicopterMaxRoll", 35.0f, 0.01f, largest, cheat,
                                             "Maximum roll of the player helicopter");
    vehHelicopterLookaheadTime = Dvar_DeclareFloat(
        "vehHelicopterLookaheadTime", 1.0f, 0.01f, largest, cheat,
        "How far ahead (in seconds) the player helicopter looks ahead, to avoid hard collisions.  (Like driving "
        "down the highway, you should keep 2 seconds distance between you and the vehicle in front of you)");
    vehHelicopterHoverSpeedThreshold =
        Dvar_DeclareFloat("vehHelicopterHoverSpeedThreshold", 400.0f, 0.01f, largest, cheat,
                          "The speed below which the player helicopter begins to jitter the tilt, for hovering");
    vehHelicopterRightStickDeadzone = Dvar_DeclareFloat(
        "vehHelicopterRightStickDeadzone", 0.3f, 0.01f, 1.0f, cheat,
        "Dead-zone for the axes of the right thumbstick.  This helps to better control the two axes separately.");
    vehHelicopterStrafeDeadzone = Dvar_DeclareFloat(
        "vehHelicopterStrafeDeadzone", 0.3f, 0.01f, 1.0f, cheat,
        "Dead-zone so that you can fly straight forward easily without accidentally strafing (and thus rolling).");
    vehHelicopterScaleMovement = Dvar_DeclareBool("vehHelicopterScaleMovement", true, cheat,
                                                  "Scales down the smaller of the left stick axes.");
    vehHelicopterSoftCollisions = Dvar_DeclareBool("vehHelicopterSoftCollisions", false, cheat,
                                                   "Player helicopters have soft collisions (slow down before they "
                                                   "collide).");
    vehHelicopterDecelerationFwd = Dvar_DeclareFloat(
        "vehHelicopterDecelerationFwd", 0.5f, 0.0f, largest, cheat,
        "Set the deceleration of the player helicopter (as a fraction of acceleration) in the direction the chopper "
        "is facing.  So 1.0 makes it equal to the acceleration.");
    vehHelicopterDecelerationSide = Dvar_DeclareFloat(
        "vehHelicopterDecelerationSide", 1.0f, 0.0f, largest, cheat,
        "Set the side-to-side deceleration of the player helicopter (as a fraction of acceleration).  So 1.0 makes "
        "it equal to the acceleration.");
    Dvar_DeclareBool("vehHelicopterInvertUpDown", false, cheat, "Invert the altitude control on the player helicopter.");
    vehHelicopterYawOnLeftStick = Dvar_DeclareFloat(
        "vehHelicopterYawOnLeftStick", 5.0f, 0.0f, largest, cheat,
        "The yaw speed created by the left stick when pushing the stick diagonally (e.g., moving forward and "
        "strafing slightly).");
    vehHelicopterTiltSpeed = Dvar_DeclareFloat("vehHelicopterTiltSpeed", 1.2f, 0.01f, largest, cheat,
                                               "The rate at which the player helicopter's tilt responds");
    vehHelicopterTiltFromAcceleration = Dvar_DeclareFloat("vehHelicopterTiltFromAcceleration", 2.0f, 0.01f, largest,
                                                          cheat, "The amount of tilt caused by acceleration");
    vehHelicopterTiltFromDeceleration = Dvar_DeclareFloat("vehHelicopterTiltFromDeceleration", 2.0f, 0.0f, largest,
                                                          cheat, "The amount of tilt caused by deceleration");
    vehHelicopterTiltFromVelocity = Dvar_DeclareFloat("vehHelicopterTiltFromVelocity", 1.0f, 0.0f, largest, cheat,
                                                      "The amount of tilt caused by the current velocity");
    vehHelicopterTiltFromControllerAxes = Dvar_DeclareFloat(
        "vehHelicopterTiltFromControllerAxes", 0.0f, 0.0f, largest, cheat,
        "The amount of tilt caused by the desired velocity (i.e., the amount of controller stick deflection)");
    vehHelicopterTiltFromFwdAndYaw = Dvar_DeclareFloat("vehHelicopterTiltFromFwdAndYaw", 0.0f, 0.0f, largest, cheat,
                                                       "The amount of roll caused by yawing while moving forward.");
    vehHelicopterTiltFromFwdAndYawVelAtMaxTilt = Dvar_DeclareFloat(
        "vehHelicopterTiltFromFwdAndYaw_VelAtMaxTilt", 1.0f, 0.0f, largest, cheat,
        "The forward speed (as a fraction of top speed) at which the tilt due to yaw reaches is maximum value.");
    vehHelicopterJitterJerkyness = Dvar_DeclareFloat("vehHelicopterJitterJerkyness", 0.3f, 0.0001f, largest,
                                                     DVAR_NOFLAG, "Specifies how jerky the tilt jitter should be");
    Dvar_DeclareBool("vehHelicopterHeadSwayDontSwayTheTurret", true, DVAR_NOFLAG,
                     "If set, the turret will not fire through the crosshairs, but straight ahead of the vehicle, "
                     "when the player is not freelooking.");
    vehHelicopterTiltMomentum =
        Dvar_DeclareFloat("vehHelicopterTiltMomentum", 0.4f, 0.0001f, largest, cheat,
                          "The amount of rotational momentum the helicopter has with regards to tilting.");
}

void G_SpawnHelicopter(gentity *entity, gentity *owner, const char *typeName, const char *modelName)
{
    // Set before G_SpawnVehicle so that the model is in place while the vehicle record is made. A
    // null or empty name gives model 0.
    entity->model = static_cast<uint16_t>(modelName && modelName[0] ? G_ModelIndex(modelName) : 0);
    G_SpawnVehicle(entity, typeName);
    ScriptVehicle *veh = G_VehicleRecord(entity);
    entity->state.eType = ET_HELICOPTER;
    // The type is written to the vehicle info, not to this entity, and G_ScriptVehicleUpdate reads
    // it there to choose free flight when there is no goal.
    if (VehicleInfo *info = G_VehicleInfoForWrite(veh->infoIndex))
        info->type = VEH_HELICOPTER;
    veh->turretTargetEnt = ENTITYNUM_NONE;
    entity->handler = ENT_HANDLER_HELICOPTER;
    entity->contents = 0x2080;
    G_SetEntityHandle(&entity->owner, owner);

    VehiclePhysics *phys = &veh->phys;
    Vec3_Set(phys->mins, -50.0f, -50.0f, -50.0f);
    Vec3_Set(phys->maxs, 50.0f, 50.0f, 50.0f);
    Vec3_Set(phys->maxAngularSpeed, 45.0f, 90.0f, 45.0f);
    phys->yawAccel = 25.0f;
    phys->yawDecel = 15.0f;
    phys->maxPitch = 25.0f;
    phys->maxRoll = 25.0f;
    veh->airResistance = 60.0f * VEHICLE_MPH_TO_UPS;
    veh->turningAbility = 0.5f;
    veh->hoverRadius = 30.0f;
    veh->hoverSpeed = 14.08f;
    veh->hoverAccel = 8.8f;
    veh->overshoot = 0.1f;
    veh->lastDesiredYaw = -1.0f;
    veh->nearGoalNotifyDist = 0.0f;

    const int ownerIndex = owner && owner->client ? G_EntityNumber(owner) : 0;
    const int team = owner && owner->client ? owner->client->sess.cs.team : 0;
    // Owner and team share one number, with the team in the two low bits: owner 5 on team 2 is 22.
    // This needs a team from 0 to 3. Without a client as owner it is 0, the same as client 0 on
    // team 0.
    entity->state.lerp.u.vehicle.teamAndOwnerIndex = ownerIndex * 4 + team;
    // The entity takes over the box before it is linked, so that the link is made with these
    // bounds.
    Vec3_Copy(phys->mins, entity->mins);
    Vec3_Copy(phys->maxs, entity->maxs);
    G_LinkEntity(entity);
    entity->svFlags |= 0x10;
    entity->nextThink = level.time + VEHICLE_THINK_MSEC;

    G_VehicleWheelHeightsFromTags(entity);
    G_VehicleSetPose(entity, phys->origin, phys->angles);
    Vec3_Copy(entity->currentOrigin, phys->prevOrigin);
    Vec3_Copy(entity->currentAngles, phys->prevAngles);
    entity->health = 99999;
    veh->flags |= VEH_FLAG_FIRST_THINK_DONE;
}

void G_HelicopterThink(gentity *vehicle)
{
    G_ScriptVehicleUpdate(vehicle);
    // The update returns early without a record or info and then sets no next think, so it is set
    // here as well. A vehicle freed during its update must not be scheduled again.
    if (vehicle->inUse)
        vehicle->nextThink = level.time + VEHICLE_THINK_MSEC;
}

void G_ScriptVehicleUpdate(gentity *vehicle)
{
    ScriptVehicle *veh = G_VehicleRecord(vehicle);
    const VehicleInfo *info = G_VehicleEntityInfo(vehicle);
    if (!veh || !info)
        return;
    VehiclePhysics *phys = &veh->phys;
    Vec3_Copy(vehicle->currentOrigin, phys->prevOrigin);
    Vec3_Copy(vehicle->currentAngles, phys->prevAngles);
    // Artillery does not move but still goes through touches and turret aim below. For the others
    // a goal takes precedence, and free flight is left to helicopters without one.
    if (info->type != VEH_ARTILLERY)
    {
        if (veh->flags & VEH_FLAG_HAS_GOAL)
        {
            if (veh->goalState == VEH_GOAL_MOVING)
                G_ScriptVehicleMoveToGoal(vehicle, veh, veh->goalPosition, false);
            else if (veh->goalState == VEH_GOAL_HOVERING)
                G_ScriptVehicleHover(vehicle, veh);
        }
        else if (info->type == VEH_HELICOPTER)
            G_HeliFreeFlight(vehicle);
    }
    // A pain jolt fades as it does on the ground.
    if (veh->joltAmplitude > 0.0f)
        veh->joltAmplitude -= static_cast<float>(level.frametime) * 0.001f;
    // The new pose is put on the entity before the touches and the turret, which read the entity's
    // bounds and bones rather than the physics record.
    G_VehicleSetPose(vehicle, phys->origin, phys->angles);
    // Free flight reports its own collisions from the slide move, so the sweep is left to vehicles
    // with a goal.
    if (veh->flags & VEH_FLAG_HAS_GOAL)
        G_ScriptVehicleCollisionSweep(vehicle, veh);
    G_ScriptVehicleTouchEntities(vehicle, veh);
    // A touch may have freed the vehicle or given its slot to another one; veh must not be used
    // for aiming then.
    if (!vehicle->inUse || vehicle->vehicle != veh)
        return;
    G_ScriptVehicleAimTurret(vehicle, veh);
    // Clamped before the cast, because converting a float outside the range of int is undefined.
    vehicle->state.time2 = static_cast<int>(Float_Clamp(info->suspensionTravel * 1000.0f, -2.0e9f, 2.0e9f));
    vehicle->nextThink = level.time + VEHICLE_THINK_MSEC;
}

// One step without a goal: controls, new yaw, velocity, the slide move that changes the origin,
// and last the local velocity the next step starts from.
void G_HeliFreeFlight(gentity *vehicle)
{
    ScriptVehicle *veh = G_VehicleRecord(vehicle);
    VehiclePhysics *phys = &veh->phys;
    const int8_t neutral[4] = {0, 0, 0, 0};
    const HeliControls controls = G_HeliFlightControls(veh, G_HeliReadStick(neutral));
    // Yaw is integrated from its rate, while pitch and roll come finished from the tilt spring.
    // The axes below use the yaw alone, so forward and right stay level however far the body
    // leans.
    phys->angVel[1] += controls.yawAccel * DT;
    phys->angles[1] = Angle_Delta180(phys->prevAngles[1] + phys->angVel[1] * DT, 0.0f);
    phys->angles[0] = controls.pitch;
    phys->angles[2] = controls.roll;
    const float yawOnly[3] = {0.0f, phys->angles[1], 0.0f};
    float forward[3], right[3], up[3];
    Angles_ToVectors(yawOnly, forward, right, up);
    float accel[3];
    Vec3_Scale(forward, controls.accel[0], accel);
    Vec3_MultiplyAdd(accel, controls.accel[1], right, accel);
    Vec3_MultiplyAdd(accel, controls.accel[2], up, accel);
    // Has to come before the acceleration is added to the velocity, since it corrects the
    // acceleration itself.
    if (vehHelicopterSoftCollisions->current.enabled)
        G_HeliSoftCollision(vehicle, veh, accel);
    Vec3_MultiplyAdd(phys->vel, DT, accel, phys->vel);

    const float zero[3] = {0.0f, 0.0f, 0.0f};
    if (!Vec3_Equal(phys->vel, zero))
    {
        float keptOrigin[3], keptVel[3], expected[3];
        Vec3_Copy(phys->origin, keptOrigin);
        Vec3_Copy(phys->vel, keptVel);
        Vec3_MultiplyAdd(keptOrigin, DT, keptVel, expected);
        // Reported when the move was blocked and also ended somewhere else than free flight would
        // have. Scripts get the velocity before the impact and the direction of the push: 10
        // expected and 7 reached along x gives (-1, 0, 0).
        if (G_HelicopterSlideMove(vehicle, DT) && !Vec3_Equal(expected, phys->origin))
        {
            float away[3];
            Vec3_Subtract(phys->origin, expected, away);
            Vec3_NormalizeAndLength(away);
            Scr_NotifyEntityTwoVectors(Number(vehicle), "veh_collision", keptVel, away);
        }
        // Looks ahead along the velocity left after the move, so a slide along a wall warns of
        // what lies on the new course. The notify repeats with each think while the path is
        // blocked.
        const float lookahead = DvarFloat(vehHelicopterLookaheadTime);
        if (lookahead != 0.0f && !Vec3_Equal(phys->vel, zero))
        {
            float end[3];
            Vec3_MultiplyAdd(phys->origin, lookahead, phys->vel, end);
            TraceFilter filter;
            SV_InitTraceFilter(&filter, Number(vehicle));
            filter.ignoreOwner = 1;
            TraceResult trace;
            SV_TraceBoxThroughWorld(&trace, phys->origin, phys->mins, phys->maxs, end, &filter, vehicle->clipMask,
                                    false, nullptr, false);
            if (trace.fraction < 1.0f)
                Scr_NotifyEntityTwoVectors(Number(vehicle), "veh_predictedcollision", phys->vel, trace.normal);
        }
    }
    // Stored along the axes of the new yaw for the next step's G_HeliFlightControls, after the
    // slide move so that speed lost in a collision is not counted.
    phys->localVel[0] = Vec3_Dot(phys->vel, forward);
    phys->localVel[1] = Vec3_Dot(phys->vel, right);
    phys->localVel[2] = Vec3_Dot(phys->vel, up);
    veh->speed = Vec3_Length(phys->vel);
    const bool climbing = neutral[2] > 0;
    veh->engineIdleFrac = Float_EaseToward(climbing ? 0.0f : 1.0f, veh->engineIdleFrac, 4.0f, DT);
    veh->engineSpeedFrac = Float_EaseToward(climbing ? 1.0f : 0.0f, veh->engineSpeedFrac, 4.0f, DT);
}
