// The later stages of the move step in their least form: view angles, stance,
// ground, jump, mantle, ladder, sprint, animation and the shellshock
// lookup. The move step calls each of them in its fixed
// place; the modules that own them replace these bodies as they land. Until
// then each does only what the move needs to walk, fall, fly and climb stairs:
//   - view angles: the command's angles plus delta_angles, the pitch limits;
//   - stance: the box of the stance; crouch and prone by button when the box fits;
//   - ground: the 0.25-unit ground trace, kick-off and walkable test, no landing effects;
//   - jump: the launch, the repeat slowdown and the step-size and speed caps;
//   - mantle: none starts; a running one ends at once (and counts as high,
//     the weapon lowered); ladders: none found;
//   - sprint, animation, footsteps, view bob: nothing; no shock slows the
//     movement; the prone body always fits.
#include "player/pm_local.h"

// ---------------------------------------------------------------------------
// Shellshock, and the animation script as the weapon step drives it: no
// script events are played and no conditions kept until the animation
// script module lands.

bool BG_ShellShockSlowsMovement(int)
{
    return false;
}

void PM_UpdateAnimConditions(PlayerMoveContext *) {}
void PM_WeaponAnimScriptEvent(PlayerState *, int, bool) {}
void PM_SetWeaponPositionCondition(PlayerState *, bool) {}
void PM_SetWeaponClassConditions(PlayerState *, int, int) {}
void PM_UpdateSprint(PlayerMoveContext *, PlayerMoveLocal *) {}
void PM_UpdateProneOrientation(PlayerMoveContext *, PlayerMoveLocal *) {}
bool PM_FootstepsAllowed(const PlayerMoveContext *) { return false; }
void PM_QueueFootstep(PlayerMoveLocal *, bool, PlayerState *, PlayerMoveContext *) {}
bool BG_TestProneBodyFit(PlayerMoveContext *, const Vec3, float) { return true; }
float BG_GetVerticalBobFactor(const PlayerState *, float, float, float) { return 0.0f; }
float BG_GetHorizontalBobFactor(const PlayerState *, float, float, float) { return 0.0f; }

void PM_UpdateLegsAndBob(PlayerMoveContext *pm, PlayerMoveLocal *)
{
    pm->horizontalSpeed = BG_GetPlayerSpeedXY(pm->ps);
}

// ---------------------------------------------------------------------------
// View angles

void PM_ApplyCmdViewAngles(PlayerState *ps, float, const UserCmd *cmd, int)
{
    if (ps->pm_type == PM_INTERMISSION || ps->pm_type >= PM_DEAD)
        return;
    for (int i = 0; i < 3; i++)
    {
        const float commanded = static_cast<float>(cmd->angles[i] & 0xFFFF) * (360.0f / 65536.0f);
        float a = AngleNormalize180(commanded + ps->delta_angles[i]);
        if (i == 0)
        {
            const float down = bgDvars.player_view_pitch_down->current.value;
            const float up = -bgDvars.player_view_pitch_up->current.value;
            const float limit = a > down ? down : a < up ? up : a;
            if (limit != a)
            {
                ps->delta_angles[0] = limit - commanded;
                a = limit;
            }
        }
        ps->viewangles[i] = a;
    }
}

// ---------------------------------------------------------------------------
// Stance

static float StanceBoxHeight(int stanceClass)
{
    return stanceClass == PM_STANCE_PRONE ? 30.0f : stanceClass == PM_STANCE_CROUCH ? 50.0f : 70.0f;
}

static void SetStanceBox(PlayerMoveContext *pm, int stanceClass)
{
    Vec3_Set(pm->mins, -15.0f, -15.0f, 0.0f);
    Vec3_Set(pm->maxs, 15.0f, 15.0f, StanceBoxHeight(stanceClass));
}

static bool StanceFits(PlayerMoveContext *pm, int stanceClass)
{
    const Vec3 mins = {-15.0f, -15.0f, 0.0f};
    const Vec3 maxs = {15.0f, 15.0f, StanceBoxHeight(stanceClass)};
    TraceResult trace;
    PM_TraceWithSide(pm, &trace, pm->ps->origin, mins, maxs, pm->ps->origin, pm->ps->clientNum, pm->contentsMask);
    return !trace.startSolid && !trace.allSolid;
}

void PM_UpdateStance(PlayerMoveContext *pm, PlayerMoveLocal *)
{
    PlayerState *ps = pm->ps;
    int stance = PM_StanceClass(ps);
    if (ps->pm_type < PM_DEAD)
    {
        int wanted = PM_STANCE_STAND;
        if (!(pm->cmd.buttons & BUTTON_VEHICLE) && !(ps->pm_flags & PMF_VEHICLE_ATTACHED))
        {
            if (pm->cmd.buttons & BUTTON_PRONE)
                wanted = PM_STANCE_PRONE;
            else if (pm->cmd.buttons & BUTTON_CROUCH)
                wanted = PM_STANCE_CROUCH;
        }
        // Lower always fits; higher only when the taller box is free.
        if (wanted != stance && (StanceBoxHeight(wanted) < StanceBoxHeight(stance) || StanceFits(pm, wanted)))
        {
            if ((wanted == PM_STANCE_PRONE) != (stance == PM_STANCE_PRONE))
                pm->stanceChanged = 1;
            stance = wanted;
            ps->viewHeightTarget = stance == PM_STANCE_PRONE   ? PM_VIEWHEIGHT_PRONE
                                   : stance == PM_STANCE_CROUCH ? PM_VIEWHEIGHT_CROUCH
                                                                : PM_VIEWHEIGHT_STAND;
            ps->viewHeightCurrent = static_cast<float>(ps->viewHeightTarget);
        }
        ps->pm_flags &= ~(PMF_PRONE | PMF_DUCKED);
        if (stance == PM_STANCE_PRONE)
            ps->pm_flags |= PMF_PRONE;
        else if (stance == PM_STANCE_CROUCH)
            ps->pm_flags |= PMF_DUCKED;
    }
    SetStanceBox(pm, stance);
}

// ---------------------------------------------------------------------------
// Ground

static void NoGround(PlayerState *ps, PlayerMoveLocal *pml)
{
    ps->groundEntityNum = ENTITYNUM_NONE;
    pml->onGround = 0;
    pml->onWalkableGround = 0;
    pml->nearGround = 0;
}

void PM_FindGround(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    Vec3 start, end;
    Vec3_Copy(ps->origin, start);
    Vec3_Copy(ps->origin, end);
    start[2] += 0.25f;
    end[2] -= 0.25f;
    PM_TracePlayer(pm, &pml->groundTrace, start, pm->mins, pm->maxs, end, ps->clientNum, pm->contentsMask);
    if (pml->groundTrace.allSolid)
    {
        NoGround(ps, pml);
        return;
    }
    if (pml->groundTrace.startSolid)
    {
        start[2] = ps->origin[2] - 0.001f;
        TraceResult retry;
        PM_TracePlayer(pm, &retry, start, pm->mins, pm->maxs, end, ps->clientNum, pm->contentsMask);
        if (retry.startSolid)
        {
            NoGround(ps, pml);
            return;
        }
        pml->groundTrace = retry;
    }
    const TraceResult *trace = &pml->groundTrace;
    if (trace->fraction == 1.0f)
    {
        NoGround(ps, pml);
        return;
    }
    if (!(ps->pm_flags & PMF_LADDER) && ps->velocity[2] > 0.0f && Vec3_Dot(ps->velocity, trace->normal) > 10.0f)
    {
        NoGround(ps, pml);
        return;
    }
    pml->onGround = 1;
    pml->nearGround = 1;
    if (!trace->walkable)
    {
        ps->jumpOriginZ = 0.0f;
        ps->pm_flags &= ~PMF_JUMPING;
        ps->groundEntityNum = ENTITYNUM_NONE;
        pml->onWalkableGround = 0;
        return;
    }
    pml->onWalkableGround = 1;
    const int hit = PM_TraceHitEntity(trace);
    ps->groundEntityNum = hit;
    PM_RecordTouch(pm, hit);
}

// ---------------------------------------------------------------------------
// Mantle and ladders

void PM_CheckMantle(PlayerMoveContext *, PlayerMoveLocal *) {}
bool PM_IsMantlingHigh(const PlayerState *ps) { return (ps->pm_flags & PMF_MANTLE) != 0; }

void PM_RunMantle(PlayerMoveContext *pm, PlayerMoveLocal *)
{
    // Without the mantle's animation data a mantle has nowhere to go: end it,
    // so that a player is never held in place.
    pm->ps->pm_flags &= ~PMF_MANTLE;
}

void PM_CheckLadder(PlayerMoveContext *pm, PlayerMoveLocal *)
{
    PlayerState *ps = pm->ps;
    if (ps->pm_flags & PMF_LADDER)
    {
        ps->pm_flags &= ~PMF_LADDER;
        ps->pm_flags |= PMF_LADDER_FALL;
    }
}

void PM_MoveOnLadder(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PM_MoveInAir(pm, pml);
}

// ---------------------------------------------------------------------------
// Jump

static float JumpSlowdownFactor(const PlayerState *ps)
{
    if (!bgDvars.jump_slowdownEnable->current.enabled)
        return 1.0f;
    if (ps->pm_time < 1700)
        return 1.0f + static_cast<float>(ps->pm_time) * 1.5f / 1700.0f;
    return 2.5f;
}

bool PM_TryStartJump(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    const UserCmd *cmd = &pm->cmd;
    if ((ps->pm_flags & (PMF_NO_JUMP | PMF_FROZEN_USE | PMF_MANTLE)) || ps->pm_type >= PM_DEAD ||
        PM_StanceClass(ps) != PM_STANCE_STAND || !(cmd->buttons & BUTTON_JUMP))
        return false;
    if (static_cast<int64_t>(cmd->serverTime) - ps->jumpTime < 500)
        return false;
    // A held button jumps once. The button stays in the command: taken out,
    // the next step's previous command would lack it and jump again.
    if (pm->previousCmd.buttons & BUTTON_JUMP)
        return false;
    float launchSq = 2.0f * static_cast<float>(ps->gravity) * bgDvars.jump_height->current.value;
    if ((ps->pm_flags & PMF_JUMPING) && ps->pm_time <= 1800)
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
    const int surface = Surf_TypeFromFlags(pml->groundTrace.surfaceFlags);
    if (!(pml->groundTrace.surfaceFlags & SURF_NOSTEPS) && surface != 0)
        BG_QueuePlayerStateEvent(ps, EV_JUMP, surface);
    return true;
}

void PM_JumpLandSlowdown(PlayerState *ps)
{
    float scale;
    if (ps->pm_time > 1800)
    {
        ps->pm_flags &= ~PMF_JUMPING;
        ps->jumpOriginZ = 0.0f;
        scale = 0.65f;
    }
    else if (ps->pm_time)
        scale = 1.0f;
    else if (ps->origin[2] - ps->jumpOriginZ < 18.0f)
    {
        ps->pm_time = 1800;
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
    if (ps->pm_time > 1800)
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
