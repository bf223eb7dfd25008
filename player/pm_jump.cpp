// The jump and the ladders. A jump's height is a setting: the launch speed
// comes from "jump_height" and the player's gravity; repeated jumps are lower
// and landing after one slows the player. Ladders are brushes whose surface
// carries the ladder flag: each step checks whether the player is against
// one, and while attached the ladder move climbs with the view pitch, shuffles
// with the side stick and holds the player to the face. A jump pushes off.
#include "player/pm_local.h"

namespace
{

// Each press jumps once, and never sooner than this after the last jump.
constexpr int JUMP_REPEAT_MSEC = 500;
// Past this the slowdown after a jump no longer lowers the next one.
constexpr int JUMP_SLOWDOWN_MSEC = 1800;
// The surface type of a ladder rung.
constexpr int SURFACE_TYPE_WOOD = 21;
// A jump keeps the player off a ladder this long.
constexpr int LADDER_JUMP_GRACE_MSEC = 300;
constexpr float LADDER_REACH_GROUND = 8.0f;
constexpr float LADDER_REACH_AIR = 30.0f;
constexpr float LADDER_ACCEL = 9.0f;
constexpr float LADDER_HOLD_SPEED = 50.0f;
constexpr float LADDER_MAX_MOVE_DIR = 75.0f;

float JumpSlowdownFactor(const PlayerState *ps)
{
    if (!bgDvars.jump_slowdownEnable->current.enabled)
        return 1.0f;
    if (ps->pm_time < 1700)
        return 1.0f + static_cast<float>(ps->pm_time) * 1.5f / 1700.0f;
    return 2.5f;
}

void PushOffLadder(PlayerState *ps, const PlayerMoveLocal *pml)
{
    ps->velocity[2] *= 0.75f;
    Vec3 flat = {pml->forward[0], pml->forward[1], 0.0f};
    Vec3_NormalizeAndLength(flat);
    // Facing away from the ladder the push follows the view; facing it, the
    // view is mirrored at the ladder's plane so the push still goes away.
    if (Vec3_Dot(ps->vLadderVec, pml->forward) < 0.0f)
    {
        Vec3_MultiplyAdd(flat, -2.0f * Vec3_Dot(ps->vLadderVec, flat), ps->vLadderVec, flat);
        Vec3_NormalizeAndLength(flat);
    }
    const float push = bgDvars.jump_ladderPushVel->current.value;
    ps->velocity[0] = push * flat[0];
    ps->velocity[1] = push * flat[1];
    ps->pm_flags &= ~PMF_LADDER;
}

// The box a ladder is looked for with: narrower than the player, off the floor.
void LadderProbeBox(const PlayerMoveContext *pm, Vec3 mins, Vec3 maxs)
{
    Vec3_Set(mins, pm->mins[0] + 6.0f, pm->mins[1] + 6.0f, 8.0f);
    Vec3_Set(maxs, pm->maxs[0] - 6.0f, pm->maxs[1] - 6.0f, Float_Max(pm->maxs[2], 8.0f));
}

bool TraceLadder(PlayerMoveContext *pm, const Vec3 dir, float reach, TraceResult *trace)
{
    PlayerState *ps = pm->ps;
    Vec3 mins, maxs, end;
    LadderProbeBox(pm, mins, maxs);
    Vec3_MultiplyAdd(ps->origin, reach, dir, end);
    PM_TracePlayer(pm, trace, ps->origin, mins, maxs, end, ps->clientNum, pm->contentsMask);
    return trace->fraction < 1.0f && (trace->surfaceFlags & SURF_LADDER);
}

} // namespace

void PM_LeaveLadder(PlayerState *ps)
{
    if (ps->pm_flags & PMF_LADDER)
    {
        ps->pm_flags &= ~PMF_LADDER;
        ps->pm_flags |= PMF_LADDER_FALL;
    }
}

// ---------------------------------------------------------------------------
// Jump

bool PM_TryStartJump(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    const UserCmd *cmd = &pm->cmd;
    if ((ps->pm_flags & (PMF_NO_JUMP | PMF_FROZEN_USE | PMF_MANTLE)) || ps->pm_type >= PM_DEAD ||
        PM_StanceClass(ps) != PM_STANCE_STAND || !(cmd->buttons & BUTTON_JUMP))
        return false;
    if (static_cast<int64_t>(cmd->serverTime) - ps->jumpTime < JUMP_REPEAT_MSEC)
        return false;
    // A held button jumps once. The button stays in the command: taken out,
    // the next step's previous command would lack it and jump again.
    if (pm->previousCmd.buttons & BUTTON_JUMP)
        return false;
    float launchSq = 2.0f * static_cast<float>(ps->gravity) * bgDvars.jump_height->current.value;
    if ((ps->pm_flags & PMF_JUMPING) && ps->pm_time <= JUMP_SLOWDOWN_MSEC)
        launchSq /= JumpSlowdownFactor(ps);
    ps->groundEntityNum = ENTITYNUM_NONE;
    ps->jumpOriginZ = ps->origin[2];
    pml->onGround = 0;
    pml->onWalkableGround = 0;
    pml->nearGround = 0;
    ps->jumpTime = cmd->serverTime;
    ps->velocity[2] = launchSq > 0.0f ? Float_Sqrt(launchSq) : 0.0f;
    ps->pm_flags &= ~(PMF_TIME_HARDLANDING | PMF_TIME_KNOCKBACK);
    ps->pm_flags |= PMF_JUMPING;
    ps->pm_time = 0;
    ps->sprintState.sprintButtonUpRequired = 0;
    ps->aimSpreadScale = Float_Min(ps->aimSpreadScale + bgDvars.jump_spreadAdd->current.value, 255.0f);

    if (ps->pm_flags & PMF_LADDER)
    {
        BG_QueuePlayerStateEvent(ps, EV_JUMP, SURFACE_TYPE_WOOD);
        PushOffLadder(ps, pml);
    }
    else
    {
        const int surface = PM_SurfaceType(pml->groundTrace.surfaceFlags);
        if (!(pml->groundTrace.surfaceFlags & SURF_NOSTEPS) && surface != 0)
            BG_QueuePlayerStateEvent(ps, EV_JUMP, surface);
    }
    PM_TriggerJumpAnim(pm, false);
    return true;
}

void PM_JumpLandSlowdown(PlayerState *ps)
{
    float scale;
    if (ps->pm_time > JUMP_SLOWDOWN_MSEC)
    {
        ps->pm_flags &= ~PMF_JUMPING;
        ps->jumpOriginZ = 0.0f;
        scale = 0.65f;
    }
    else if (ps->pm_time)
        scale = 1.0f;
    else if (ps->origin[2] - ps->jumpOriginZ < 18.0f)
    {
        ps->pm_time = JUMP_SLOWDOWN_MSEC;
        scale = 0.65f;
    }
    else
    {
        ps->pm_time = 1200;
        scale = 0.5f;
    }
    if (bgDvars.jump_slowdownEnable->current.enabled)
        Vec3_Scale(ps->velocity, scale, ps->velocity);
}

float PM_JumpFrictionScale(PlayerState *ps)
{
    if (ps->pm_time > JUMP_SLOWDOWN_MSEC)
    {
        ps->pm_flags &= ~PMF_JUMPING;
        ps->jumpOriginZ = 0.0f;
        return 1.0f;
    }
    return JumpSlowdownFactor(ps);
}

bool PM_GetJumpStepSize(const PlayerState *ps, const Vec3 start, float *stepSize)
{
    const float top = ps->jumpOriginZ + bgDvars.jump_height->current.value;
    if (!(top > start[2]))
        return false;
    *stepSize = bgDvars.jump_stepSize->current.value;
    if (start[2] + *stepSize > top)
        *stepSize = top - start[2];
    return true;
}

void PM_CapJumpSpeed(PlayerState *ps)
{
    const float remaining = ps->jumpOriginZ + bgDvars.jump_height->current.value - ps->origin[2];
    if (remaining < 0.1f)
    {
        ps->velocity[2] = 0.0f;
        return;
    }
    const float capSq = 2.0f * static_cast<float>(ps->gravity) * remaining;
    ps->velocity[2] = Float_Min(ps->velocity[2], capSq > 0.0f ? Float_Sqrt(capSq) : 0.0f);
}

// ---------------------------------------------------------------------------
// Ladders

void PM_UpdateLadderAttach(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    if (pml->onWalkableGround)
        ps->pm_flags &= ~PMF_LADDER_FALL;
    if (ps->pm_time && (ps->pm_flags & (PMF_TIME_HARDLANDING | PMF_TIME_KNOCKBACK)) && !(ps->pm_flags & PMF_LADDER))
        return;

    const bool held = (ps->pm_flags & PMF_LADDER) != 0;
    const bool hanging = held && ps->groundEntityNum == ENTITYNUM_NONE;
    const float reach = pml->onWalkableGround ? LADDER_REACH_GROUND : LADDER_REACH_AIR;
    Vec3 dir;
    if (hanging)
        Vec3_Negate(ps->vLadderVec, dir);
    else
    {
        Vec3_Set(dir, pml->forward[0], pml->forward[1], 0.0f);
        Vec3_NormalizeAndLength(dir);
    }

    if (ps->pm_type >= PM_DEAD)
    {
        ps->groundEntityNum = ENTITYNUM_NONE;
        pml->onGround = 0;
        pml->onWalkableGround = 0;
        pml->nearGround = 0;
        PM_LeaveLadder(ps);
        return;
    }
    if ((ps->pm_flags & (PMF_LADDER_FALL | PMF_PRONE)) ||
        static_cast<int64_t>(pm->cmd.serverTime) - ps->jumpTime < LADDER_JUMP_GRACE_MSEC)
    {
        PM_LeaveLadder(ps);
        return;
    }

    TraceResult trace;
    const bool found = TraceLadder(pm, dir, reach, &trace) && (!pml->onWalkableGround || pm->cmd.moveForward >= 1);
    if (found)
    {
        if (held)
            return;
        // Attach only when the ladder is also there straight along its normal.
        Vec3 normal, back;
        Vec3_Copy(trace.normal, normal);
        Vec3_Negate(normal, back);
        Vec3_Copy(normal, ps->vLadderVec);
        if (TraceLadder(pm, back, reach, &trace))
            ps->pm_flags |= PMF_LADDER;
        return;
    }
    PM_LeaveLadder(ps);
    if (hanging)
        BG_TriggerAnimEvent(ANIM_ET_JUMP, ps, false); // falling off
}

void PM_MoveOnLadder(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    const UserCmd *cmd = &pm->cmd;
    if (PM_TryStartJump(pm, pml))
    {
        PM_MoveInAir(pm, pml);
        return;
    }

    // Level or up climbs up; more than about 14.5 degrees down climbs down.
    const float climb = Float_Clamp((pml->forward[2] + 0.25f) * 2.5f, -1.0f, 1.0f);
    Vec3 right = {pml->right[0], pml->right[1], 0.0f};
    Vec3_NormalizeAndLength(right);
    Vec3 along;
    Vec3_MultiplyAdd(right, -Vec3_Dot(right, ps->vLadderVec), ps->vLadderVec, along);

    const float scale = PM_StickSpeedScale(cmd, ps);
    Vec3 wishvel;
    Vec3_Scale(along, scale * 0.2f * static_cast<float>(cmd->moveRight), wishvel);
    wishvel[2] += climb * 0.5f * scale * static_cast<float>(cmd->moveForward);
    Vec3 wishdir;
    const float wishspeed = Vec3_NormalizeCopy(wishvel, wishdir);
    PM_AccelerateDir(wishdir, ps, pml, wishspeed, LADDER_ACCEL);

    if (cmd->moveForward == 0)
    {
        const float decay = static_cast<float>(ps->gravity) * pml->frameSeconds;
        if (ps->velocity[2] > 0.0f)
            ps->velocity[2] = Float_Max(ps->velocity[2] - decay, 0.0f);
        else if (ps->velocity[2] < 0.0f)
            ps->velocity[2] = Float_Min(ps->velocity[2] + decay, 0.0f);
    }
    if (cmd->moveRight == 0)
    {
        // The sideways speed dies away by at least a unit per step.
        const float sideways = Vec3_Dot(ps->velocity, right);
        Vec3_MultiplyAdd(ps->velocity, -sideways, right, ps->velocity);
        const float speed = Float_Abs(sideways);
        const float reduction = Float_Max(16.0f * speed * pml->frameSeconds, 1.0f);
        if (reduction <= speed)
            Vec3_MultiplyAdd(ps->velocity, sideways > 0.0f ? speed - reduction : reduction - speed, right,
                             ps->velocity);
    }
    if (!pml->onWalkableGround)
    {
        // Held to the face: nothing away from it, and a pull towards it
        // while climbing more than moving across.
        const float away = ps->velocity[0] * ps->vLadderVec[0] + ps->velocity[1] * ps->vLadderVec[1];
        ps->velocity[0] -= away * ps->vLadderVec[0];
        ps->velocity[1] -= away * ps->vLadderVec[1];
        const bool moving = ps->velocity[0] != 0.0f || ps->velocity[1] != 0.0f || ps->velocity[2] != 0.0f;
        if (moving && Vec3_LengthXY(ps->velocity) <= Float_Abs(ps->velocity[2]))
            Vec3_MultiplyAdd(ps->velocity, -LADDER_HOLD_SPEED, ps->vLadderVec, ps->velocity);
    }

    PM_MoveWithSteps(pm, pml, false);

    float dir = AngleNormalize180(Vec3_YawDegrees(ps->vLadderVec) + 180.0f - ps->viewangles[1]);
    dir = Float_Clamp(dir, -LADDER_MAX_MOVE_DIR, LADDER_MAX_MOVE_DIR);
    ps->movementDir = static_cast<int>(dir);
}
