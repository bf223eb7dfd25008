// Guided rockets: Sidewinder and Hellfire steer with a limited lateral and
// vertical acceleration (the Hellfire climbs, then dives); the Javelin falls
// through its soft launch, climbs toward a raised aim point and descends onto
// its target at a limited turn rate. Each step changes the velocity; the
// missile advance then moves the rocket by velocity x 0.05 s.
#include "server_game/g_missile.h"

#include "player/bg_weapons.h"
#include "server_game/g_misc.h"
#include "universal/com_math.h"
#include "universal/com_print.h"

#include <cfloat>
#include <cmath>

namespace
{
// Length of one missile step. The factor 20 in the height steering below is its inverse, so the
// two have to change together.
constexpr float FRAME_SECONDS = 0.05f;

// Picks the direct or top attack variant of a Javelin setting; any flightMode other than 1 counts
// as top attack.
float G_DirectOrTop(const MissileKindData &data, const Dvar *direct, float directDefault, const Dvar *top,
                    float topDefault)
{
    return data.flightMode == 1 ? G_MissileDvarFloat(direct, directDefault) : G_MissileDvarFloat(top, topDefault);
}

void G_MissileDebugPrint(const char *text)
{
    if (G_MissileDvarBool(missileDebugText))
        Com_PrintChannel(CON_CHANNEL_SERVER, "%s", text);
}
} // namespace

// timeToAccelerate is in seconds, the level clock in milliseconds. With 1.5 s and trTime 2000, the
// rocket is still accelerating at 3000 (1.5 - 1.0 = 0.5) and done at 3550.
bool G_MissileAccelerationDone(const gentity *missile)
{
    const WeaponDef *def = BG_GetWeaponDef(missile->state.weapon);
    const float elapsed = static_cast<float>(level.time - missile->state.lerp.pos.trTime) * 0.001f;
    return def->timeToAccelerate - elapsed <= 0.0f;
}

void G_MissileAimPoint(const gentity *missile, float *aim)
{
    const gentity *target = G_EntityHandleTarget(&missile->guidanceTarget);
    const MissileKindData data = G_MissileData(missile);
    // With no target the rocket's own position is returned, so callers get an aim point at
    // distance zero and not a stale one.
    if (!target)
    {
        Vec3_Copy(missile->state.lerp.pos.trBase, aim);
        return;
    }
    Vec3_Add(target->currentOrigin, data.targetOffset, aim);
}

// ---------------------------------------------------------------------------
// Sidewinder and Hellfire

static void G_SteerHorizontal(const gentity *missile, float *a, const float *p, const float *local, float s)
{
    const WeaponDef *def = BG_GetWeaponDef(missile->state.weapon);
    const float maxAccel = def->maxSteeringAccel;
    const float speed = static_cast<float>(def->projectileSpeed);
    // Radius of the circle that leaves along the flight direction and passes through the aim
    // point, signed by side. For 400 ahead and 200 aside it is (160000 + 40000) / 400 = 500.
    const float radius = local[1] == 0.0f ? FLT_MAX : (local[0] * local[0] + local[1] * local[1]) / (2.0f * local[1]);
    // Tightest circle the acceleration limit allows at full speed: speed 1000 and limit 5000 give
    // 200. A limit of 0 makes it huge, so no turn is possible.
    const float minRadius = maxAccel > 0.0f ? speed * speed / maxAccel : FLT_MAX;
    float lateral = 0.0f;
    if (local[0] > 0.0f)
    {
        // A point inside the tightest circle can't be reached by turning now, so the rocket flies
        // straight on, as it does when the point is dead ahead.
        if (local[1] == 0.0f || std::fabs(radius) < minRadius)
            return;
        // Twice the acceleration the circle itself needs, so the rocket lines up early instead of
        // arriving still in the turn. With s 1000 and radius 500 this is 4000.
        lateral = Float_Clamp(2.0f * s * s / radius, -maxAccel, maxAccel);
    }
    else
    {
        // The aim point is abeam or behind. The full turn starts only once the circle is 60 units
        // wider than the tightest one, so the rocket first gains distance rather than orbiting a
        // point it can't reach.
        if (std::fabs(radius) < minRadius + 60.0f)
            return;
        // A point exactly behind has local[1] 0 and a huge radius, so it takes the negative side.
        lateral = local[1] > 0.0f ? maxAccel : -maxAccel;
    }
    a[0] = p[0] * lateral;
    a[1] = p[1] * lateral;
}

// Steers the vertical speed toward the rate that covers height in the time the rocket needs for
// the horizontal distance. u is the horizontal unit direction to the aim point in local terms; a
// point behind gets no vertical steering.
static void G_SteerToTargetHeight(const float *u, const gentity *missile, float horizontal, float height, float s,
                                  float *a)
{
    if (u[0] < 0.0f)
        return;
    const float maxAccel = BG_GetWeaponDef(missile->state.weapon)->maxSteeringAccel;
    // With u[0] 1, s 800, height -100 and horizontal 400 the wanted rate is -200. From level
    // flight that asks for -4000, which over one 0.05 s step gives exactly -200 unless the limit
    // cuts it.
    const float wanted = std::fabs(u[0] * s) * height / horizontal;
    a[2] = Float_Clamp((wanted - missile->state.lerp.pos.trDelta[2]) * 20.0f, -maxAccel, maxAccel);
}

// Chooses between steering straight for the aim height and the Hellfire's climb, and writes only
// a[2]. It may also change the missile, by ending the climb.
static void G_SteerVertical(const float *local, gentity *missile, float s, float *a)
{
    const WeaponDef *def = BG_GetWeaponDef(missile->state.weapon);
    a[2] = 0.0f;
    const float horizontal = std::sqrt(local[0] * local[0] + local[1] * local[1]);
    // Directly above or below the aim point there is no horizontal direction to divide by, so a[2]
    // stays 0.
    if (horizontal == 0.0f)
        return;
    const float u[2] = {local[0] / horizontal, local[1] / horizontal};
    Trajectory &pos = missile->state.lerp.pos;
    // trDuration serves as the Hellfire's one-way switch: 0 while climbing, nonzero once it dives.
    if (def->guidedMissileType == MISSILE_GUIDANCE_SIDEWINDER || pos.trDuration != 0)
    {
        G_SteerToTargetHeight(u, missile, horizontal, local[2], s, a);
        return;
    }
    // Hellfire climbing.
    const float speed = static_cast<float>(def->projectileSpeed);
    if (!(speed > 0.0f))
        return;
    // Estimated flight time to the aim point, from the distance ahead when there is one. It can't
    // be 0 here, since horizontal and speed are both above 0, so the division by t below holds.
    const float t = (local[0] > 0.0f && s != 0.0f ? local[0] : horizontal) / speed;
    // The upward speed that reaches the aim height after t under a constant downward
    // maxSteeringAccel, reduced to 90 percent. With t 2, acceleration 500 and height -200 it is
    // 0.9 * (500 - 100) = 360; the slope limit at s 600 then lowers it to 300.
    const float needed = 0.9f * (0.5f * def->maxSteeringAccel * t + local[2] / t);
    const float climb = Float_Min(needed, s * G_MissileDvarFloat(missileHellfireMaxSlope, 0.5f));
    // The climb ends on the first step whose vertical speed has already reached this value. That
    // step gets no vertical acceleration; the dive steering takes over on the next one.
    if (pos.trDelta[2] < climb)
        a[2] = Float_Clamp((climb - pos.trDelta[2]) * 20.0f, -def->maxSteeringAccel,
                           G_MissileDvarFloat(missileHellfireUpAccel, 1000.0f));
    else
        pos.trDuration = 1;
}

// ---------------------------------------------------------------------------
// Javelin

static bool G_JavelinAboveCeiling(const gentity *missile, const float *aim)
{
    const MissileKindData data = G_MissileData(missile);
    const float ceiling =
        G_DirectOrTop(data, missileJavClimbCeilingDirect, 0.0f, missileJavClimbCeilingTop, 3000.0f);
    return missile->state.lerp.pos.trBase[2] - aim[2] - data.targetOffset[2] > ceiling;
}

// True once the aim point lies steeply enough below the rocket. The angle is measured from the
// vertical along the heading: 3000 ahead and 3000 down gives 45, inside the default top limit of
// 50, while 6000 ahead gives about 63 and the climb goes on.
static bool G_JavelinClimbAngleReached(const gentity *missile, const float *aim)
{
    const MissileKindData data = G_MissileData(missile);
    const Trajectory &pos = missile->state.lerp.pos;
    float h[3] = {pos.trDelta[0], pos.trDelta[1], 0.0f};
    Vec3_NormalizeAndLength(h);
    float d[3];
    Vec3_Subtract(aim, pos.trBase, d);
    const float angle = std::fabs(std::atan((h[0] * d[0] + h[1] * d[1]) / d[2])) * 57.295776f;
    const float limit = data.flightMode == 0 ? G_MissileDvarFloat(missileJavClimbAngleTop, 50.0f)
                                             : G_MissileDvarFloat(missileJavClimbAngleDirect, 85.0f);
    if (angle < limit)
    {
        G_MissileDebugPrint("Javelin: *** Exceeded climb angle ***\n");
        return true;
    }
    return false;
}

// Second way to end the climb: less than 400 units of horizontal distance left, whatever the
// angle.
static bool G_JavelinClimbDistanceReached(const gentity *missile, const float *aim)
{
    const float *base = missile->state.lerp.pos.trBase;
    const float dx = aim[0] - base[0];
    const float dy = aim[1] - base[1];
    if (std::sqrt(dx * dx + dy * dy) < 400.0f)
    {
        G_MissileDebugPrint("Javelin: *** Exceeded climb distance ***\n");
        return true;
    }
    return false;
}

// Raises the aim point in place for a climbing step. The caller works it out afresh every step, so
// the shift doesn't add up. In direct mode the point also moves from the target toward the owner.
static void G_JavelinClimbAimPoint(const gentity *missile, float *aim)
{
    const MissileKindData data = G_MissileData(missile);
    if (data.flightMode == 0)
    {
        aim[2] += G_MissileDvarFloat(missileJavClimbHeightTop, 15000.0f);
        return;
    }
    aim[2] += G_MissileDvarFloat(missileJavClimbHeightDirect, 10000.0f);
    const gentity *target = G_EntityHandleTarget(&missile->guidanceTarget);
    const gentity *owner = G_EntityHandleTarget(&missile->owner);
    // A missing owner is replaced by the ENTITYNUM_NONE entry, so the position read below has
    // something to read.
    if (!owner)
        owner = &g_entities[ENTITYNUM_NONE];
    if (!target)
        return;
    float toOwner[3] = {owner->state.lerp.pos.trBase[0] - target->state.lerp.pos.trBase[0],
                        owner->state.lerp.pos.trBase[1] - target->state.lerp.pos.trBase[1], 0.0f};
    Vec3_NormalizeAndLength(toOwner);
    const float distance = G_MissileDvarFloat(missileJavClimbToOwner, 700.0f);
    aim[0] += toOwner[0] * distance;
    aim[1] += toOwner[1] * distance;
}

// Turns v toward dir by at most the turn rate of one frame; the angle left
// between them (0 when aligned within the frame).
static float G_JavelinTurnToward(const gentity *missile, const float *v, const float *dir, float *n)
{
    const MissileKindData data = G_MissileData(missile);
    const float rate = data.flightMode == 0 ? G_MissileDvarFloat(missileJavTurnRateTop, 100.0f)
                                            : G_MissileDvarFloat(missileJavTurnRateDirect, 60.0f);
    // A measure that is linear in the dot product: 0 when aligned, 90 at right angles, 180 when
    // opposite. In between it differs from the geometric angle; directions 60 degrees apart give
    // 45. The thresholds and rates here are all applied to this measure.
    const float angle = (1.0f - (Vec3_Dot(v, dir) + 1.0f) * 0.5f) * 180.0f;
    const bool debug = G_MissileDvarBool(missileDebugText);
    // Near alignment snaps to dir, which also keeps needed from being 0 in the division below.
    if (angle <= 0.1f)
    {
        Vec3_Copy(dir, n);
        if (debug)
            Com_PrintChannel(CON_CHANNEL_SERVER, "dot:%.2f ", angle);
        return 0.0f;
    }
    // The rate that would close the whole angle in this frame. An angle of 9 needs 180 per second;
    // the default top rate of 100 then covers a fraction of 0.56, while an angle of 4 needs only
    // 80 and is closed at once.
    const float needed = angle / FRAME_SECONDS;
    if (rate > needed)
    {
        Vec3_Copy(dir, n);
        if (debug)
            Com_PrintChannel(CON_CHANNEL_SERVER, "dot:%.2f (%.0f > %.0f) ", angle, rate, needed);
        return 0.0f;
    }
    const float frac = rate / needed;
    if (debug)
        Com_PrintChannel(CON_CHANNEL_SERVER, "dot:%.2f frac:%.2f =%.0f/%.0f ", angle, frac, rate, needed);
    float fromAngles[3], toAngles[3];
    Vec3_ToAngles(v, fromAngles);
    Vec3_ToAngles(dir, toAngles);
    Mat33 fromAxis, toAxis;
    Axis_FromAngles(fromAngles, fromAxis);
    Axis_FromAngles(toAngles, toAxis);
    Quat from, to, q;
    Quat_FromAxis(fromAxis, from);
    Quat_FromAxis(toAxis, to);
    Quat_Slerp(from, to, frac, q);
    // Normalised by hand because the forward vector is taken from it; a zero length is left alone
    // rather than divided by.
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (length > 0.0f)
        for (float &c : q)
            c /= length;
    Quat_ToForward(q, n);
    Vec3_NormalizeAndLength(n);
    // Lines of 100 units from the rocket: blue for the current direction, grey for the wanted one,
    // green for the one chosen.
    if (G_MissileDvarBool(missileDebugDraw))
    {
        static const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
        static const float grey[4] = {0.75f, 0.75f, 0.75f, 1.0f};
        static const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
        const float *base = missile->state.lerp.pos.trBase;
        float end[3];
        Vec3_MultiplyAdd(base, 100.0f, v, end);
        G_DebugLine(base, end, blue, 0, 200);
        Vec3_MultiplyAdd(base, 100.0f, dir, end);
        G_DebugLine(base, end, grey, 0, 200);
        Vec3_MultiplyAdd(base, 100.0f, n, end);
        G_DebugLine(base, end, green, 0, 200);
    }
    // This is the angle measured before the turn, so the caller's slowdown reflects how far off
    // the rocket was when the frame began.
    return angle;
}

// Replaces velocity with the turned direction times the new speed. Acceleration applies only below
// an angle of 30; further off, the rocket turns first and gains no speed.
static void G_JavelinSteer(float *velocity, const gentity *missile, const float *dir)
{
    const MissileKindData data = G_MissileData(missile);
    float speed = Vec3_Length(velocity);
    float v[3];
    Vec3_Copy(velocity, v);
    if (speed > 0.0f)
        Vec3_Scale(v, 1.0f / speed, v);
    else
        Vec3_Copy(dir, v);
    float n[3];
    const float angle = G_JavelinTurnToward(missile, v, dir, n);
    if (angle < 30.0f)
    {
        // A descending rocket that still moves upward keeps the climb settings until its velocity
        // tips over. With the defaults a step adds 15 while climbing and 150 while descending.
        const bool climbing = data.javelinStage == 1 || velocity[2] > 0.0f;
        const float accel = climbing ? G_MissileDvarFloat(missileJavAccelClimb, 300.0f)
                                     : G_MissileDvarFloat(missileJavAccelDescend, 3000.0f);
        const float limit = climbing ? G_MissileDvarFloat(missileJavSpeedLimitClimb, 1000.0f)
                                     : G_MissileDvarFloat(missileJavSpeedLimitDescend, 6000.0f);
        speed = Float_Min(speed + accel * FRAME_SECONDS, limit);
    }
    // Turning costs speed: with the default 0.05 an angle of 90 leaves 97.5 percent after the
    // step.
    Vec3_Scale(n, (1.0f - angle / 180.0f * G_MissileDvarFloat(missileJavTurnDecel, 0.05f)) * speed, velocity);
}

// Moves the Javelin through its stages, which only go forward, and steers it for one step. data is
// a local copy: a stage change has to be stored before steering, because G_JavelinSteer reads the
// stage from the missile again.
static void G_JavelinGuide(gentity *missile)
{
    const WeaponDef *def = BG_GetWeaponDef(missile->state.weapon);
    MissileKindData data = G_MissileData(missile);
    Trajectory &pos = missile->state.lerp.pos;
    if (data.javelinStage == 0)
    {
        // During the soft launch nothing is changed, so the launch trajectory carries the rocket
        // until projIgnitionDelay milliseconds after launchTime.
        if (level.time - missile->state.lerp.u.missile.launchTime < def->projIgnitionDelay)
        {
            G_MissileDebugPrint("Javelin: softlaunch\n");
            return;
        }
        // Ignition: from here the game integrates the flight itself, from
        // the launch velocity the soft launch kept as its delta.
        data.javelinStage = 1;
        G_SetMissileData(missile, data);
        pos.trType = TR_INTERPOLATE;
        // Distances and directions below are measured from trBase, so it has to start at where the
        // soft launch brought the rocket.
        Vec3_Copy(missile->currentOrigin, pos.trBase);
    }
    float aim[3];
    G_MissileAimPoint(missile, aim);
    if (data.javelinStage == 1)
    {
        // The ceiling is tested first, so a low rocket keeps climbing even when close to its
        // target. On the switch aim stays unraised, so the descent starts in this same step.
        if (G_JavelinAboveCeiling(missile, aim) &&
            (G_JavelinClimbAngleReached(missile, aim) || G_JavelinClimbDistanceReached(missile, aim)))
        {
            data.javelinStage = 2;
            G_SetMissileData(missile, data);
        }
        else
        {
            G_JavelinClimbAimPoint(missile, aim);
        }
    }
    float dir[3];
    Vec3_Subtract(aim, pos.trBase, dir);
    Vec3_NormalizeAndLength(dir);
    // An aim point at no finite place (a script's offset) steers nothing:
    // the rocket flies on rather than at a NaN velocity.
    float velocity[3];
    Vec3_Copy(pos.trDelta, velocity);
    G_JavelinSteer(velocity, missile, dir);
    if (Vec3_IsFinite(velocity))
        Vec3_Copy(velocity, pos.trDelta);
    if (G_MissileDvarBool(missileDebugText))
    {
        const float dx = aim[0] - pos.trBase[0];
        const float dy = aim[1] - pos.trBase[1];
        const float ceiling =
            G_DirectOrTop(data, missileJavClimbCeilingDirect, 0.0f, missileJavClimbCeilingTop, 3000.0f);
        Com_PrintChannel(CON_CHANNEL_SERVER, "Jav:%s h:%.0f/%.0f dist 2d:%.0f 3d:%.0f\n",
                         data.javelinStage == 1 ? "A" : "D", pos.trBase[2] - aim[2] - data.targetOffset[2], ceiling,
                         std::sqrt(dx * dx + dy * dy), Vec3_PointDistance(aim, pos.trBase));
    }
}

// ---------------------------------------------------------------------------
// The step

void G_GuideMissile(gentity *missile)
{
    // No steering happens without a guidance type, before a target is set or while the rocket
    // still accelerates. For a Javelin this test comes ahead of the soft launch test, so its
    // ignition waits for both times.
    const WeaponDef *def = BG_GetWeaponDef(missile->state.weapon);
    if (def->guidedMissileType == MISSILE_GUIDANCE_NONE || !G_EntityHandleIsSet(&missile->guidanceTarget) ||
        !G_MissileAccelerationDone(missile))
        return;
    if (def->guidedMissileType == MISSILE_GUIDANCE_JAVELIN)
    {
        G_JavelinGuide(missile);
        return;
    }
    Trajectory &pos = missile->state.lerp.pos;
    float h[3] = {pos.trDelta[0], pos.trDelta[1], 0.0f};
    const float s = Vec3_NormalizeAndLength(h);
    // Horizontal vector across the flight, to the right: a heading of (1, 0) gives (0, -1).
    const float p[2] = {h[1], -h[0]};
    float aim[3];
    G_MissileAimPoint(missile, aim);
    if (G_MissileDvarBool(missileDebugDraw))
    {
        static const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
        G_DebugLine(pos.trBase, aim, green, 0, 200);
    }
    float d[3];
    Vec3_Subtract(aim, pos.trBase, d);
    // The aim point in the rocket's own level frame: ahead, toward p, up. With heading (1, 0) and
    // d (400, -200, 50) it is (400, 200, 50).
    const float local[3] = {d[0] * h[0] + d[1] * h[1], d[0] * h[1] - d[1] * h[0], d[2]};
    float a[3] = {0.0f, 0.0f, 0.0f};
    // The two calls fill separate parts of a, the first x and y and the second z; an axis left
    // unsteered keeps the 0 set above.
    G_SteerHorizontal(missile, a, p, local, s);
    G_SteerVertical(local, missile, s, a);
    // An aim point at no finite place (a script's offset) or an unbounded
    // steering acceleration (a weapon file's) steers nothing: the rocket
    // flies on rather than at a NaN or infinite velocity.
    float velocity[3];
    Vec3_MultiplyAdd(pos.trDelta, FRAME_SECONDS, a, velocity);
    if (Vec3_IsFinite(velocity))
        Vec3_Copy(velocity, pos.trDelta);
}
