// The slide and step move: the player's box swept through the world with the
// step's velocity, clipped against up to eight touched planes with crease and
// corner handling; around it the step move that climbs stairs and ledges,
// steps up during a jump within the jump's arc, and keeps a walking player on
// the ground down slopes and stairs. Also the player traces and the touch list.
#include "player/pm_local.h"

// ---------------------------------------------------------------------------
// Traces and touches

void PM_TraceWithSide(const PlayerMoveContext *pm, TraceResult *result, const Vec3 start, const Vec3 mins,
                      const Vec3 maxs, const Vec3 end, int passEntityNum, int contentsMask)
{
    // Cleared first because the trace functions fill in a cleared record; when the side's row has
    // no trace function, the cleared record itself is the answer.
    CM_ClearTraceResult(result);
    const PlayerSideRow *row = PM_GetSideRow(pm->side);
    if (row->trace)
        row->trace(result, start, mins, maxs, end, passEntityNum, contentsMask);
}

// The list holds each entity once and leaves out the world and the "none" number. Once 32 entities
// are in it, further touches are dropped without notice.
void PM_RecordTouch(PlayerMoveContext *pm, int entityNum)
{
    if (entityNum == ENTITYNUM_WORLD || entityNum == ENTITYNUM_NONE || pm->touchCount >= PM_MAX_TOUCH)
        return;
    for (int i = 0; i < pm->touchCount; i++)
    {
        if (pm->touchEntities[i] == entityNum)
            return;
    }
    pm->touchEntities[pm->touchCount++] = entityNum;
}

int PM_TraceHitEntity(const TraceResult *trace)
{
    return CM_TraceHitEntityNum(trace);
}

void PM_TracePlayer(PlayerMoveContext *pm, TraceResult *result, const Vec3 start, const Vec3 mins, const Vec3 maxs,
                    const Vec3 end, int passEntityNum, int contentsMask)
{
    PM_TraceWithSide(pm, result, start, mins, maxs, end, passEntityNum, contentsMask);
    // Started inside another player: let the two move apart for the rest of the move.
    if (result->startSolid && (result->contents & CONTENTS_BODY))
    {
        // Recorded before the second trace, which overwrites the result and with it the entity
        // that was hit.
        PM_RecordTouch(pm, PM_TraceHitEntity(result));
        // The sweep and the step move pass pm->contentsMask afresh at each trace, so clearing the
        // bit here lets their later traces ignore bodies too. The argument is a copy taken before
        // this, so the retrace has to mask the bit out itself.
        pm->contentsMask &= ~CONTENTS_BODY;
        PM_TraceWithSide(pm, result, start, mins, maxs, end, passEntityNum, contentsMask & ~CONTENTS_BODY);
    }
}

// ---------------------------------------------------------------------------
// Small helpers

float Vec3_LengthXY(const Vec3 v)
{
    return Float_Sqrt(v[0] * v[0] + v[1] * v[1]);
}

float BG_GetPlayerSpeedXYAtTime(const PlayerState *ps, int atTime)
{
    if (ps->pm_flags & PMF_LADDER)
    {
        // On a ladder the speed is the vertical velocity, with its sign, so climbing down gives a
        // negative value. It reads as 0 until 500 ms after jumpTime. The 64-bit difference cannot
        // overflow.
        if (static_cast<int64_t>(atTime) - ps->jumpTime >= 500)
            return ps->velocity[2];
        return 0.0f;
    }
    return Vec3_LengthXY(ps->velocity);
}

float BG_GetPlayerSpeedXY(const PlayerState *ps)
{
    return BG_GetPlayerSpeedXYAtTime(ps, ps->commandTime);
}

int PM_StanceClass(const PlayerState *ps)
{
    // Goes by the height the view is heading for, not the one it has now, so the class changes as
    // soon as the target does. Last stand counts as crouched; the dead height falls to the default
    // and counts as standing.
    switch (ps->viewHeightTarget)
    {
    case PM_VIEWHEIGHT_LASTSTAND:
    case PM_VIEWHEIGHT_CROUCH:
        return PM_STANCE_CROUCH;
    case PM_VIEWHEIGHT_PRONE:
        return PM_STANCE_PRONE;
    default:
        return PM_STANCE_STAND;
    }
}

// Velocity (100, 0, 0) against normal (-1, 0, 0) gives backoff -100 and change -100.1, so x
// becomes -0.1, just off the wall. Velocity (-100, 0, 0) also ends at -0.1: motion away from the
// plane is removed as well, so callers test the dot first where that matters. The input and output
// may be the same vector.
void PM_ClipAgainstPlane(const Vec3 normal, const Vec3 in, Vec3 out)
{
    // Into the plane keeps 0.1 percent outward; away keeps 0.1 percent of its outward part.
    const float backoff = Vec3_Dot(in, normal);
    const float change = backoff - Float_Abs(backoff) * 0.001f;
    out[0] = in[0] - normal[0] * change;
    out[1] = in[1] - normal[1] * change;
    out[2] = in[2] - normal[2] * change;
}

void PM_ProjectOntoGround(const Vec3 in, const Vec3 normal, Vec3 out)
{
    // Level ground under a level vector: the general form gives scale 1 and
    // the vector itself, bit for bit.
    const float flatSq = in[0] * in[0] + in[1] * in[1];
    const bool level = normal[0] == 0.0f && normal[1] == 0.0f && in[2] == 0.0f;
    // The last two tests also guard the divisions below: a vertical plane would divide by a normal
    // z near zero, and a vector without horizontal part would make the denominator of the scale
    // zero.
    if (level || Float_Abs(normal[2]) < 0.001f || flatSq == 0.0f)
    {
        Vec3_Copy(in, out);
        return;
    }
    // Tilts the vector onto the plane, keeping its horizontal direction and its full length. For
    // (100, 0, 0) on a downhill normal (0.6, 0, 0.8), newZ is -75 and scale is 0.8, giving (80, 0,
    // -60), again 100 long.
    const float newZ = -(normal[0] * in[0] + normal[1] * in[1]) / normal[2];
    const float scale = Float_Sqrt((flatSq + in[2] * in[2]) / (flatSq + newZ * newZ));
    // A vector that falls at least as steeply as the slope rises is left alone; projecting it
    // would turn the fall into a climb and raise its horizontal speed.
    if (scale < 1.0f || newZ < 0.0f || in[2] > 0.0f)
    {
        out[0] = in[0] * scale;
        out[1] = in[1] * scale;
        out[2] = newZ * scale;
    }
    else
        Vec3_Copy(in, out);
}

// Orders plane indices by ascending dot with v; returns the smallest dot.
static float PM_SortPlanesByDot(const Vec3 *planes, int count, const Vec3 v, int *order)
{
    float dots[PM_MAX_CLIP_PLANES + 1];
    for (int i = 0; i < count; i++)
    {
        dots[i] = Vec3_Dot(planes[i], v);
        // Insertion sort: the indices move, the planes stay in place, and equal dots keep their
        // order.
        int j = i;
        while (j > 0 && dots[order[j - 1]] > dots[i])
        {
            order[j] = order[j - 1];
            j--;
        }
        order[j] = i;
    }
    // Needs at least one plane; the sweep calls this just after adding one.
    return dots[order[0]];
}

// ---------------------------------------------------------------------------
// The sweep

bool PM_SweepAndClip(PlayerMoveContext *pm, PlayerMoveLocal *pml, bool gravity)
{
    // Moves the origin and leaves the new velocity in ps. The result is false only when the first
    // trace ran its full length unhindered, which the step move takes as "nothing in the way".
    PlayerState *ps = pm->ps;
    Vec3 primalVelocity, endVelocity;
    Vec3_Copy(ps->velocity, primalVelocity);
    Vec3_Copy(ps->velocity, endVelocity);
    if (gravity)
    {
        // The sweep uses the mean of the velocities before and after gravity, while endVelocity
        // carries the full change for the end of the step. With gravity 800, 0.05 s and z speed 0,
        // endVelocity gets -40 and the sweep runs at -20, a drop of 1 unit, the exact value for
        // constant acceleration.
        endVelocity[2] -= static_cast<float>(ps->gravity) * pml->frameSeconds;
        ps->velocity[2] = (ps->velocity[2] + endVelocity[2]) * 0.5f;
        primalVelocity[2] = endVelocity[2];
        if (pml->onGround)
            PM_ClipAgainstPlane(pml->groundTrace.normal, ps->velocity, ps->velocity);
    }

    float timeLeft = pml->frameSeconds;
    // One more than the limit: the held velocity direction takes a slot.
    Vec3 planes[PM_MAX_CLIP_PLANES + 1];
    int planeCount = 0;
    if (pml->onGround)
        Vec3_Copy(pml->groundTrace.normal, planes[planeCount++]);
    // The starting direction is held like a plane, so clipping against walls cannot turn the
    // player back against the way the step began.
    Vec3_NormalizeCopy(ps->velocity, planes[planeCount++]);

    constexpr int MAX_BUMPS = 4;
    int bump;
    for (bump = 0; bump < MAX_BUMPS; bump++)
    {
        Vec3 end;
        Vec3_MultiplyAdd(ps->origin, timeLeft, ps->velocity, end);
        TraceResult trace;
        PM_TracePlayer(pm, &trace, ps->origin, pm->mins, pm->maxs, end, ps->clientNum, pm->contentsMask);
        // Stuck inside something: the vertical speed is dropped so that gravity does not build up
        // from step to step, and the horizontal speed stays.
        if (trace.allSolid)
        {
            ps->velocity[2] = 0.0f;
            return true;
        }
        if (trace.fraction > 0.0f)
            Vec3_Lerp(ps->origin, end, trace.fraction, ps->origin);
        if (trace.fraction == 1.0f)
            break;
        PM_RecordTouch(pm, PM_TraceHitEntity(&trace));
        // With 0.05 s left and a hit at fraction 0.4, 0.03 s remain for the next bump.
        timeLeft -= timeLeft * trace.fraction;

        if (planeCount >= PM_MAX_CLIP_PLANES)
        {
            Vec3_Clear(ps->velocity);
            return true;
        }

        // The same plane again: nudge out of it.
        int held = 0;
        while (held < planeCount && Vec3_Dot(trace.normal, planes[held]) <= 0.999f)
            held++;
        if (held < planeCount)
        {
            // Adding the normal gives one more unit per second outward than the clip leaves. The
            // plane is already held, so it is not stored again, but the try still uses up a bump.
            PM_ClipAgainstPlane(trace.normal, ps->velocity, ps->velocity);
            Vec3_Add(trace.normal, ps->velocity, ps->velocity);
            continue;
        }
        Vec3_Copy(trace.normal, planes[planeCount++]);

        int order[PM_MAX_CLIP_PLANES + 1];
        const float smallest = PM_SortPlanesByDot(planes, planeCount, ps->velocity, order);
        // The velocity already leaves every held plane, so it is kept as it is for the next bump.
        if (smallest >= 0.1f)
            continue;
        // The greatest speed into a plane so far, kept across bumps and across both sweeps of a
        // step move.
        pml->hardestImpact = Float_Max(pml->hardestImpact, -smallest);

        // The plane most opposed to the velocity is clipped first. Both velocities go through the
        // same planes, so the one restored at the end fits the path that was swept.
        const float *p = planes[order[0]];
        Vec3 clipVelocity, endClipVelocity;
        PM_ClipAgainstPlane(p, ps->velocity, clipVelocity);
        PM_ClipAgainstPlane(p, endVelocity, endClipVelocity);
        for (int qi = 1; qi < planeCount; qi++)
        {
            const float *q = planes[order[qi]];
            if (Vec3_Dot(clipVelocity, q) >= 0.1f)
                continue;
            PM_ClipAgainstPlane(q, clipVelocity, clipVelocity);
            PM_ClipAgainstPlane(q, endClipVelocity, endClipVelocity);
            // Usually the second clip leaves the first plane respected: (100, 50, -20) against a
            // wall (-1, 0, 0) and a floor (0, 0, 1) becomes about (-0.1, 50, 0.02). Only planes
            // that lean towards each other push the velocity back into the first and need the
            // crease.
            if (Vec3_Dot(clipVelocity, p) >= 0.0f)
                continue;
            // Slide along the crease of the two planes.
            Vec3 dir;
            Vec3_Cross(p, q, dir);
            Vec3_NormalizeAndLength(dir);
            // Projects the velocity from before this bump's clipping onto the crease; the sign of
            // the cross product cancels out.
            Vec3_Scale(dir, Vec3_Dot(dir, ps->velocity), clipVelocity);
            Vec3_Scale(dir, Vec3_Dot(dir, endVelocity), endClipVelocity);
            // A third plane against the crease: stuck in the corner.
            for (int ki = 1; ki < planeCount; ki++)
            {
                if (ki == qi)
                    continue;
                if (Vec3_Dot(clipVelocity, planes[order[ki]]) < 0.1f)
                {
                    Vec3_Clear(ps->velocity);
                    return true;
                }
            }
        }
        Vec3_Copy(clipVelocity, ps->velocity);
        Vec3_Copy(endClipVelocity, endVelocity);
    }

    if (gravity)
        Vec3_Copy(endVelocity, ps->velocity);
    // While pm_time runs, collisions stop the movement but do not change the velocity, which is
    // put back with this step's gravity included. The early returns above skip this and the
    // gravity line.
    if (ps->pm_time)
        Vec3_Copy(primalVelocity, ps->velocity);
    return bump != 0;
}

// ---------------------------------------------------------------------------
// The step move

static void ClearJumpState(PlayerState *ps)
{
    ps->jumpOriginZ = 0.0f;
    ps->pm_flags &= ~PMF_JUMPING;
}

// Traces down from the origin and, on a hit, moves there and clips the
// velocity against the ground.
static void StickToGround(PlayerMoveContext *pm, float distance)
{
    PlayerState *ps = pm->ps;
    Vec3 down;
    Vec3_Copy(ps->origin, down);
    down[2] -= distance;
    TraceResult trace;
    PM_TracePlayer(pm, &trace, ps->origin, pm->mins, pm->maxs, down, ps->clientNum, pm->contentsMask);
    if (trace.fraction < 1.0f)
    {
        Vec3_Lerp(ps->origin, down, trace.fraction, ps->origin);
        PM_ClipAgainstPlane(trace.normal, ps->velocity, ps->velocity);
    }
}

// How far below a stepped-down origin the ground may lie and still be kept.
constexpr float PM_STEP_DOWN_REACH = 9.0f;
constexpr float PM_STEP_SIZE = 18.0f;
constexpr float PM_STEP_SIZE_PRONE = 10.0f;

void PM_MoveWithSteps(PlayerMoveContext *pm, PlayerMoveLocal *pml, bool gravity)
{
    PlayerState *ps = pm->ps;
    const bool onLadder = (ps->pm_flags & PMF_LADDER) != 0;
    if (onLadder)
        ClearJumpState(ps);
    else if (!pml->onGround && (ps->pm_flags & PMF_JUMPING) && ps->pm_time)
        ClearJumpState(ps);
    // Gates what belongs to walking: the reach below the feet, the prone check and the step
    // smoothing.
    const bool groundFlag = pml->onGround && !onLadder;

    Vec3 startOrigin, startVelocity;
    Vec3_Copy(ps->origin, startOrigin);
    Vec3_Copy(ps->velocity, startVelocity);
    const bool bumped = PM_SweepAndClip(pm, pml, gravity);
    float stepSize = (ps->pm_flags & PMF_PRONE) ? PM_STEP_SIZE_PRONE : PM_STEP_SIZE;

    bool jumpStep = false;
    // In the air the plain sweep is final, unless a jump ran into something that is still within
    // its step height or the player is moving up a ladder. PM_GetJumpStepSize may replace
    // stepSize.
    if (ps->groundEntityNum == ENTITYNUM_NONE)
    {
        if ((ps->pm_flags & PMF_JUMPING) && ps->pm_time)
            ClearJumpState(ps);
        if (bumped && (ps->pm_flags & PMF_JUMPING) && PM_GetJumpStepSize(ps, startOrigin, &stepSize))
        {
            if (stepSize < 1.0f)
                return;
            jumpStep = true;
        }
        else if (!(onLadder && ps->velocity[2] > 0.0f))
            return;
    }

    Vec3 downOrigin, downVelocity;
    Vec3_Copy(ps->origin, downOrigin);
    Vec3_Copy(ps->velocity, downVelocity);

    float stepHeight = 0.0f;
    // A slope steeper than about 26 degrees (normal z below 0.9) tries the step even when nothing
    // was hit.
    if (bumped || (pml->onGround && pml->groundTrace.normal[2] < 0.9f))
    {
        Vec3 up;
        Vec3_Copy(startOrigin, up);
        up[2] += stepSize + 1.0f;
        TraceResult trace;
        PM_TracePlayer(pm, &trace, startOrigin, pm->mins, pm->maxs, up, ps->clientNum, pm->contentsMask);
        // The extra unit traced is taken off again as headroom. With step size 18, a free trace
        // gives 18, fraction 0.5 gives 8.5, and fraction 0.1 gives 0.9, which counts as no step.
        stepHeight = trace.fraction * (stepSize + 1.0f) - 1.0f;
        if (stepHeight < 1.0f)
            stepHeight = 0.0f;
        else
        {
            Vec3_Copy(startOrigin, ps->origin);
            ps->origin[2] += stepHeight;
            Vec3_Copy(startVelocity, ps->velocity);
            PM_SweepAndClip(pm, pml, gravity);
        }
    }

    if (groundFlag || stepHeight != 0.0f)
    {
        Vec3 down;
        Vec3_Copy(ps->origin, down);
        // Undoes the lift and, for a walking player, looks 9 units further: a lift of 18 is traced
        // down 27.
        down[2] -= stepHeight + (groundFlag ? PM_STEP_DOWN_REACH : 0.0f);
        TraceResult trace;
        PM_TracePlayer(pm, &trace, ps->origin, pm->mins, pm->maxs, down, ps->clientNum, pm->contentsMask);
        // Never onto another player's head, and never onto a wall.
        const bool onPlayer = trace.hitType == TRACE_HITTYPE_ENTITY && trace.hitId < MAX_NET_CLIENTS;
        if (onPlayer || (trace.fraction < 1.0f && !trace.walkable && trace.normal[2] < 0.3f))
        {
            Vec3_Copy(downOrigin, ps->origin);
            Vec3_Copy(downVelocity, ps->velocity);
            return;
        }
        // On a hit the velocity follows the ground at unchanged speed where the projection
        // applies. On a miss only the lift is undone, not the extra reach, so a player leaving a
        // ledge starts falling from his own height.
        if (trace.fraction < 1.0f)
        {
            Vec3_Lerp(ps->origin, down, trace.fraction, ps->origin);
            PM_ProjectOntoGround(ps->velocity, trace.normal, ps->velocity);
        }
        else
            ps->origin[2] -= stepHeight;
    }

    // Keep the step only when it got further along the wanted direction.
    const float stepped = (ps->origin[0] - startOrigin[0]) * startVelocity[0] +
                          (ps->origin[1] - startOrigin[1]) * startVelocity[1];
    const float plain = (downOrigin[0] - startOrigin[0]) * startVelocity[0] +
                        (downOrigin[1] - startOrigin[1]) * startVelocity[1];
    // Ties go to the plain move. Walking down stairs without a bump, both results cover the same
    // distance, so the plain one is restored and StickToGround then brings the player down.
    bool keep = plain + 0.001f < stepped;
    // A step during a jump must end below the height the jump itself may reach, or ledges would
    // add to it.
    if (keep && jumpStep)
        keep = ps->origin[2] < ps->jumpOriginZ + bgDvars.jump_height->current.value;
    if (!keep)
    {
        Vec3_Copy(downOrigin, ps->origin);
        Vec3_Copy(downVelocity, ps->velocity);
        if (groundFlag)
            StickToGround(pm, PM_STEP_DOWN_REACH);
    }

    if (jumpStep && ps->origin[2] > downOrigin[2])
        PM_CapJumpSpeed(ps);

    if (!groundFlag || ps->pm_type >= PM_DEAD)
        return;
    if ((ps->pm_flags & PMF_PRONE) &&
        !BG_TestProneBodyFit(ps->clientNum, ps->origin, 15.0f, 30.0f, ps->proneDirection, &ps->fTorsoPitch,
                             &ps->fWaistPitch, true, true, true, pm->side, PM_PRONE_BODY_LENGTH))
    {
        // The prone body does not fit at the new place, so the whole move is undone, not just the
        // step.
        Vec3_Copy(startOrigin, ps->origin);
        Vec3_Copy(startVelocity, ps->velocity);
        return;
    }
    const float dz = ps->origin[2] - downOrigin[2];
    // Written as a negation so that a NaN height also returns here, before the rounding.
    if (!(Float_Abs(dz) > 0.5f))
        return;
    // Rounded from a height an int holds: a wild move speed can make the
    // step huge, and only its first few units count below.
    const int roundedDz = Float_RoundToInt(dz > 65536.0f ? 65536.0f : (dz < -65536.0f ? -65536.0f : dz));
    if (roundedDz == 0)
        return;
    // At most one step is added for each commandTime.
    if (pm->stepUpTime < ps->commandTime)
    {
        pm->stepUpHeight += dz;
        pm->stepUpTime = ps->commandTime;
    }
    const float climbed = Float_Abs(ps->origin[2] - startOrigin[2]);
    // Climbing costs speed: a full step of 18 leaves 0.2 of it, 9 units leave 0.6, and no height
    // leaves all of it.
    Vec3_Scale(ps->velocity, (1.0f - climbed / stepSize) * 0.8f + 0.2f, ps->velocity);
    pm->horizontalSpeed = Vec3_LengthXY(ps->velocity);

    const int stepUnits = roundedDz < 0 ? -roundedDz : roundedDz;
    const bool footsteps = PM_FootstepsAllowed(pm);
    if (stepUnits > 3 && pml->onGround && footsteps)
    {
        // A step of 18 units gives k = 4 and moves the bob cycle on by 12; one of 4 units gives k
        // = 2 and 9.5, cut to 9. The mask wraps the cycle at 256.
        const int k = stepUnits / 2 < 4 ? stepUnits / 2 : 4;
        const int oldCycle = ps->bobCycle;
        ps->bobCycle = static_cast<int>(static_cast<float>(k) * 1.25f + 7.0f + static_cast<float>(oldCycle)) & 0xFF;
        // Bit 7 of the cycle plus 64 flips at 64 and at 192, so a footstep sounds when the advance
        // crosses either: 60 to 72 does, 72 to 84 does not.
        if (((oldCycle + 64) ^ (ps->bobCycle + 64)) & 128)
            PM_QueueFootstep(pml, footsteps, ps, pm);
    }
}
