// The move step: a command cut into steps of at most 66 ms, each run through
// the fixed order of stages (input locks, view, move type, stance, ground,
// mantle, ladder or walk or air, weapons), then the velocity fix-up that keeps
// the server and the predicting client in step. Also the side table, the
// melee charge and the foliage sounds.
#include "player/pm_local.h"

#include "player/bg_weapons.h"
#include "universal/com_print.h"
#include "win32/sys_main.h"

#include <cmath>
#include <cstdint>

// ---------------------------------------------------------------------------
// The side table

static PlayerSideRow s_sideRows[PM_SIDE_COUNT];

void PM_SetSideRow(int side, PlayerTraceFunc trace, PlayerWeaponEventFunc weaponEvent)
{
    if (side < 0 || side >= PM_SIDE_COUNT)
        return;
    s_sideRows[side].trace = trace;
    s_sideRows[side].weaponEvent = weaponEvent;
}

const PlayerSideRow *PM_GetSideRow(int side)
{
    return &s_sideRows[side & 1];
}

// ---------------------------------------------------------------------------
// Melee charge

// The charge distance a command may ask for: the default reach of the
// automatic melee. A modified client could otherwise launch its player at
// up to 782 units per second in any direction on every swing.
constexpr int PM_MELEE_CHARGE_MAX_DIST = 128;

void PM_StartMeleeCharge(PlayerMoveContext *pm)
{
    PlayerState *ps = pm->ps;
    int dist = pm->cmd.meleeChargeDist;
    if (dist > PM_MELEE_CHARGE_MAX_DIST && !Dvar_ReadBoolByName("sv_cheats"))
        dist = PM_MELEE_CHARGE_MAX_DIST;
    if (dist)
    {
        ps->pm_flags |= PMF_MELEE_CHARGE;
        ps->meleeChargeYaw = pm->cmd.meleeChargeYaw;
        ps->meleeChargeDist = dist;
    }
    else
    {
        ps->pm_flags &= ~PMF_MELEE_CHARGE;
        ps->meleeChargeYaw = 0.0f;
        ps->meleeChargeDist = 0;
    }
    ps->meleeChargeTime = 0;
}

static void EndMeleeCharge(PlayerState *ps)
{
    ps->pm_flags &= ~PMF_MELEE_CHARGE;
    ps->meleeChargeTime = 0;
    ps->meleeChargeYaw = 0.0f;
    ps->meleeChargeDist = 0;
}

static void PM_UpdateMeleeCharge(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    if (!(ps->pm_flags & PMF_MELEE_CHARGE) || ps->pm_type != PM_NORMAL || (ps->eFlags & EF_MOUNTED) ||
        (ps->pm_flags & (PMF_MANTLE | PMF_LADDER)))
    {
        EndMeleeCharge(ps);
        return;
    }
    if (ps->meleeChargeTime == 0)
    {
        // The distance is a byte in the command; a state from elsewhere is kept to it.
        const float dist = static_cast<float>(ps->meleeChargeDist < 0 ? 0 : ps->meleeChargeDist > 255 ? 255 : ps->meleeChargeDist);
        const float chargeFriction = bgDvars.player_meleeChargeFriction->current.value;
        const float speed = Float_Sqrt(2.0f * dist * chargeFriction);
        const float yaw = ps->meleeChargeYaw * static_cast<float>(M_PI / 180.0);
        ps->velocity[0] = speed * Float_Cos(yaw);
        ps->velocity[1] = speed * Float_Sin(yaw);
        ps->meleeChargeTime = static_cast<int>(speed / chargeFriction * 1000.0f);
    }
    // Written as a compare so that no stored time can overflow the subtraction.
    if (ps->meleeChargeTime <= pml->frameMsec)
        EndMeleeCharge(ps);
    else
        ps->meleeChargeTime -= pml->frameMsec;
}

// ---------------------------------------------------------------------------
// Timers, sight flag, foliage

static void PM_CountDownTimers(PlayerState *ps, const PlayerMoveLocal *pml)
{
    if (ps->pm_time)
    {
        if (ps->pm_time > pml->frameMsec)
            ps->pm_time -= pml->frameMsec;
        else
        {
            if (ps->pm_flags & PMF_JUMPING)
                ps->jumpOriginZ = 0.0f;
            ps->pm_flags &= ~(PMF_TIME_HARDLANDING | PMF_TIME_KNOCKBACK | PMF_JUMPING);
            ps->pm_time = 0;
        }
    }
    ps->legsTimer = ps->legsTimer > pml->frameMsec ? ps->legsTimer - pml->frameMsec : 0;
    ps->torsoTimer = ps->torsoTimer > pml->frameMsec ? ps->torsoTimer - pml->frameMsec : 0;
}

static void PM_UpdateSightFlag(PlayerMoveContext *pm)
{
    PlayerState *ps = pm->ps;
    const bool weaponBlocks = ps->weaponstate >= 7 && ps->weaponstate <= 11;
    if (ps->pm_type < PM_DEAD && (pm->cmd.buttons & BUTTON_ADS) && !(ps->pm_flags & PMF_PRONE) &&
        (ps->pm_flags & PMF_SIGHT_AIMING) && !weaponBlocks)
        ps->pm_flags |= PMF_ADS;
    else
        ps->pm_flags &= ~PMF_ADS;
}

static void PM_PaceFoliageSounds(PlayerMoveContext *pm)
{
    PlayerState *ps = pm->ps;
    const int64_t now = pm->cmd.serverTime;
    const float minSpeed = bgDvars.bg_foliagesnd_minspeed->current.value;
    if (pm->horizontalSpeed < minSpeed)
    {
        if (now >= static_cast<int64_t>(ps->foliageSoundTime) + bgDvars.bg_foliagesnd_resetinterval->current.integer)
            ps->foliageSoundTime = 0;
        return;
    }
    // Equal speed bounds would give 0/0: any speed at or above them is fast.
    const float maxSpeed = bgDvars.bg_foliagesnd_maxspeed->current.value;
    float fraction = 1.0f;
    if (maxSpeed > minSpeed)
        fraction = Float_Min((pm->horizontalSpeed - minSpeed) / (maxSpeed - minSpeed), 1.0f);
    const float slow = static_cast<float>(bgDvars.bg_foliagesnd_slowinterval->current.integer);
    const float fast = static_cast<float>(bgDvars.bg_foliagesnd_fastinterval->current.integer);
    const int64_t interval = static_cast<int64_t>(slow + (fast - slow) * fraction);
    if (now < static_cast<int64_t>(ps->foliageSoundTime) + interval)
        return;
    Vec3 mins, maxs;
    Vec3_Scale(pm->mins, 0.75f, mins);
    maxs[0] = pm->maxs[0] * 0.75f;
    maxs[1] = pm->maxs[1] * 0.75f;
    maxs[2] = pm->maxs[2] * 0.9f;
    TraceResult trace;
    PM_TraceWithSide(pm, &trace, ps->origin, mins, maxs, ps->origin, ps->clientNum, CONTENTS_FOLIAGE);
    if (trace.startSolid)
    {
        BG_QueuePlayerStateEvent(ps, EV_FOLIAGE_SOUND, 0);
        ps->foliageSoundTime = pm->cmd.serverTime;
    }
}

// ---------------------------------------------------------------------------
// The step

static bool StickGrew(int now, int before)
{
    return now != before && (now < 0 ? -now : now) > (before < 0 ? -before : before);
}

static void PM_UpdateProneMoveLock(PlayerMoveContext *pm, const PmWeaponTraits *weapon)
{
    PlayerState *ps = pm->ps;
    if (!(ps->pm_flags & PMF_PRONE))
    {
        ps->pm_flags &= ~PMF_PRONEMOVE_OVERRIDDEN;
        return;
    }
    if (weapon->hasOverlayReticle && ps->fWeaponPosFrac > 0.0f)
    {
        ps->pm_flags &= ~PMF_PRONEMOVE_OVERRIDDEN;
        return;
    }
    const bool grew = StickGrew(pm->cmd.moveForward, pm->previousCmd.moveForward) ||
                      StickGrew(pm->cmd.moveRight, pm->previousCmd.moveRight);
    if (grew)
    {
        // The reset event goes out only when a lock is lifted; queued on every
        // push it would push real events out of the four-slot ring.
        if ((ps->pm_flags & PMF_PRONEMOVE_OVERRIDDEN) && PM_CanLeaveSights(ps))
        {
            ps->pm_flags &= ~PMF_PRONEMOVE_OVERRIDDEN;
            BG_QueuePlayerStateEvent(ps, EV_RESET_ADS, 0);
        }
        return;
    }
    const int state = ps->weaponstate;
    if (!(ps->pm_flags & PMF_SIGHT_AIMING) && ((state >= 0 && state <= 4) || state == 7))
        ps->pm_flags &= ~PMF_PRONEMOVE_OVERRIDDEN;
}

static void ClearMovement(UserCmd *cmd)
{
    cmd->moveForward = 0;
    cmd->moveRight = 0;
}

static void HoldInPlace(PlayerState *ps, PlayerMoveLocal *pml)
{
    pml->onWalkableGround = 0;
    pml->onGround = 0;
    pml->nearGround = 0;
    ps->groundEntityNum = ENTITYNUM_NONE;
    Vec3_Clear(ps->velocity);
}

// The stages every branch that neither walks nor flies still runs.
static void AimSprintSight(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PM_UpdateAiming(pm, pml);
    PM_StepSprintState(pm);
    PM_UpdateSightFlag(pm);
}

// A frozen or mounted player: no movement, but the view, stance, animation
// and weapons go on.
static void RunHeldInPlace(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    HoldInPlace(pm->ps, pml);
    AimSprintSight(pm, pml);
    PM_CountDownTimers(pm->ps, pml);
    PM_ResolveStance(pm, pml);
    PM_UpdateLegsAndBob(pm, pml);
    PM_RunWeapons(pm, pml);
}

static void PM_FixUpVelocity(PlayerMoveContext *pm, const PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    // A move much shorter than the velocity says (a wall, a step back down)
    // takes the velocity of what really happened.
    Vec3 moved;
    Vec3_Subtract(ps->origin, pml->startOrigin, moved);
    const float seconds = pml->frameSeconds;
    if (Vec3_LengthSq(moved) / (seconds * seconds) < 0.25f * Vec3_LengthSq(ps->velocity))
    {
        ps->velocity[0] = moved[0] / seconds;
        ps->velocity[1] = moved[1] / seconds;
        ps->velocity[2] = moved[2] / seconds;
    }
    const float blend = Float_Min(seconds, 1.0f);
    ps->smoothedVelocity[0] += (ps->velocity[0] - ps->smoothedVelocity[0]) * blend;
    ps->smoothedVelocity[1] += (ps->velocity[1] - ps->smoothedVelocity[1]) * blend;
    // Whole numbers, halves to even: what both sides round to every step.
    Sys_SnapVector(ps->velocity);
}

static void PM_RunPlayerMoveStep(PlayerMoveContext *pm)
{
    PlayerState *ps = pm->ps;
    UserCmd *cmd = &pm->cmd;

    PM_UpdateAnimConditions(pm);

    if (ps->pm_flags & PMF_MELEE_CHARGE)
        cmd->moveForward = 127;

    // Control locks.
    const PmWeaponTraits *weapon = PM_ActiveWeaponTraits(ps);
    bool locked = true;
    if (ps->pm_flags & PMF_FROZEN)
        cmd->buttons &= 0x1300;
    else if (ps->pm_flags & PMF_FROZEN_USE)
        cmd->buttons &= 0x1301;
    else if (ps->weaponstate == WEAPON_FIRING && weapon->freezeMovementWhenFiring)
        cmd->buttons &= ~0x4c0;
    else
        locked = false;
    if (locked)
    {
        ClearMovement(cmd);
        Vec3_Clear(ps->velocity);
    }

    if (cmd->buttons & BUTTON_VEHICLE)
    {
        cmd->buttons &= 0x101b02;
        ClearMovement(cmd);
    }

    ps->pm_flags &= ~PMF_PRONE_BLOCKED;
    // A shock that has run out stops slowing the player. Done here rather than
    // before the move, so that the client's prediction clears it on the same step.
    if ((ps->pm_flags & PMF_SHELLSHOCKED) &&
        static_cast<int64_t>(ps->shellshockTime) + ps->shellshockDuration <= cmd->serverTime)
        ps->pm_flags &= ~PMF_SHELLSHOCKED;
    if (ps->pm_type >= PM_DEAD)
        pm->contentsMask &= ~CONTENTS_BODY;

    PM_UpdateProneMoveLock(pm, weapon);

    if ((ps->pm_flags & PMF_SIGHT_AIMING) && PM_StanceClass(ps) == PM_STANCE_PRONE &&
        !(weapon->hasOverlayReticle && ps->fWeaponPosFrac > 0.0f))
        ClearMovement(cmd);

    if (cmd->buttons & BUTTON_VEHICLE)
        ps->eFlags |= EF_VEHICLE_BUTTON;
    else
        ps->eFlags &= ~EF_VEHICLE_BUTTON;
    ps->eFlags &= ~EF_FIRING;
    // The dead never fire, whatever buttons their commands still carry.
    const int clip = BG_ActiveWeaponClipAmmo(ps);
    if (ps->pm_type != PM_INTERMISSION && ps->pm_type < PM_DEAD && !(ps->pm_flags & PMF_FROZEN_USE) &&
        (ps->weaponstate == 0 || ps->weaponstate == WEAPON_FIRING) && clip != 0 && (cmd->buttons & BUTTON_ATTACK))
        ps->eFlags |= EF_FIRING;

    if (ps->pm_type < PM_DEAD && !(cmd->buttons & (BUTTON_ATTACK | BUTTON_PRONE)))
        ps->pm_flags &= ~PMF_FROZEN_USE;

    PlayerMoveLocal pml = {};
    const int64_t elapsed = static_cast<int64_t>(cmd->serverTime) - ps->commandTime;
    pml.frameMsec = static_cast<int>(elapsed < PM_MIN_FRAME_MSEC   ? PM_MIN_FRAME_MSEC
                                     : elapsed > PM_MAX_FRAME_MSEC ? PM_MAX_FRAME_MSEC
                                                                   : elapsed);
    ps->commandTime = cmd->serverTime;
    Vec3_Copy(ps->origin, pml.startOrigin);
    Vec3_Copy(ps->velocity, pml.startVelocity);
    pml.frameSeconds = static_cast<float>(pml.frameMsec) * 0.001f;

    PM_UpdateAimSpread(pm, &pml);
    PM_ApplyCmdViewAngles(ps, static_cast<float>(pml.frameMsec), cmd, pm->side);
    Angles_ToVectors(ps->viewangles, pml.forward, pml.right, pml.up);

    if (cmd->moveForward < 0)
        ps->pm_flags |= PMF_BACKWARDS_RUN;
    else if (cmd->moveForward > 0 || cmd->moveRight != 0)
        ps->pm_flags &= ~PMF_BACKWARDS_RUN;
    if (ps->pm_type >= PM_LASTSTAND)
        ClearMovement(cmd);
    if ((ps->pm_flags & PMF_PRONE) && (ps->pm_flags & PMF_PRONEMOVE_OVERRIDDEN))
        ClearMovement(cmd);

    ps->mantleState.flags &= ~0x8;
    PM_UpdateMeleeCharge(pm, &pml);

    switch (ps->pm_type)
    {
    case PM_FROZEN:
    case PM_DEAD_FROZEN:
        PM_LeaveLadder(ps);
        RunHeldInPlace(pm, &pml);
        return;
    case PM_NOCLIP:
    case PM_FASTNOCLIP:
        PM_LeaveLadder(ps);
        AimSprintSight(pm, &pml);
        PM_CountDownTimers(ps, &pml);
        if (ps->pm_type == PM_NOCLIP)
            PM_MoveNoclip(pm, &pml);
        else
            PM_MoveFastNoclip(pm, &pml);
        PM_UpdateAimFraction(pm, &pml);
        return;
    case PM_SPECTATOR:
        PM_LeaveLadder(ps);
        AimSprintSight(pm, &pml);
        PM_ResolveStance(pm, &pml);
        PM_CountDownTimers(ps, &pml);
        PM_MoveSpectator(pm, &pml);
        PM_UpdateAimFraction(pm, &pml);
        return;
    case PM_INTERMISSION:
        PM_LeaveLadder(ps);
        PM_UpdateAiming(pm, &pml);
        PM_StepSprintState(pm);
        PM_UpdateAimFraction(pm, &pml);
        return;
    case PM_LASTSTAND:
        PM_LeaveLadder(ps);
        ps->eFlags &= ~EF_MOUNTED;
        break;
    default:
        break;
    }

    if (ps->eFlags & EF_MOUNTED)
    {
        PM_LeaveLadder(ps);
        RunHeldInPlace(pm, &pml);
        PM_ToggleNightVision(pm);
        PM_UpdateAimFraction(pm, &pml);
        ps->weapFlags &= ~0x2;
        ps->pm_flags &= ~PMF_PRONEMOVE_OVERRIDDEN;
        ps->weaponTime = 0;
        ps->weaponDelay = 0;
        ps->weaponstate = 0;
        if (ps->pm_type < PM_DEAD)
            ps->weapAnim = (ps->weapAnim & 0x200) ^ 0x200;
        return;
    }

    if (!(ps->pm_flags & PMF_MANTLE))
    {
        AimSprintSight(pm, &pml);
        PM_ResolveStance(pm, &pml);
        PM_FindGround(pm, &pml);
    }

    PM_TryMantle(pm, &pml);
    if (ps->pm_flags & PMF_MANTLE)
    {
        PM_LeaveLadder(ps);
        pml.onWalkableGround = 0;
        pml.onGround = 0;
        ps->groundEntityNum = ENTITYNUM_NONE;
        AimSprintSight(pm, &pml);
        PM_ResolveStance(pm, &pml);
        PM_RunMantle(pm, &pml);
        PM_RunWeapons(pm, &pml);
        return;
    }

    PM_UpdateProneOrientation(pm, &pml);
    PM_CountDownTimers(ps, &pml);
    if (ps->pm_type >= PM_LASTSTAND && pml.onWalkableGround)
        PM_SlowDeadBody(ps);
    PM_UpdateLadderAttach(pm, &pml);
    if (ps->pm_flags & PMF_LADDER)
        PM_MoveOnLadder(pm, &pml);
    else if (pml.onWalkableGround)
        PM_MoveOnGround(pm, &pml);
    else
        PM_MoveInAir(pm, &pml);
    PM_FindGround(pm, &pml);
    PM_UpdateLegsAndBob(pm, &pml);
    PM_RunWeapons(pm, &pml);
    PM_PaceFoliageSounds(pm);

    PM_FixUpVelocity(pm, &pml);
}

static bool AllFinite(const float *v, int count)
{
    for (int i = 0; i < count; i++)
    {
        if (!std::isfinite(v[i]))
            return false;
    }
    return true;
}

// A speed beyond any level (a script's move-speed scale of 1e18 and more)
// overflows the squared lengths of a step into infinity and NaN. Such a step
// is undone: the player keeps the place it had and stops, so that no
// non-finite value reaches the origin, the area links or the wire.
static void PM_UndoNonFiniteStep(PlayerState *ps, const Vec3 startOrigin)
{
    if (AllFinite(ps->origin, 3) && AllFinite(ps->velocity, 3) && AllFinite(ps->smoothedVelocity, 2))
        return;
    Vec3_Copy(startOrigin, ps->origin);
    Vec3_Clear(ps->velocity);
    ps->smoothedVelocity[0] = 0.0f;
    ps->smoothedVelocity[1] = 0.0f;
}

void PM_RunPlayerMove(PlayerMoveContext *pm)
{
    PlayerState *ps = pm->ps;
    // Simulate what the other end decodes, so that both sides run one input.
    Usercmd_ToWireForm(&pm->cmd);
    Usercmd_ToWireForm(&pm->previousCmd);

    const int finalTime = pm->cmd.serverTime;
    if (finalTime < ps->commandTime)
        return;
    if (static_cast<int64_t>(finalTime) > static_cast<int64_t>(ps->commandTime) + PM_MAX_COMMAND_LAG_MSEC)
        ps->commandTime = finalTime - PM_MAX_COMMAND_LAG_MSEC;
    pm->touchCount = 0;

    while (ps->commandTime != finalTime)
    {
        const int remaining = finalTime - ps->commandTime;
        pm->cmd.serverTime = ps->commandTime + (remaining < PM_MAX_STEP_MSEC ? remaining : PM_MAX_STEP_MSEC);
        Vec3 startOrigin;
        Vec3_Copy(ps->origin, startOrigin);
        PM_RunPlayerMoveStep(pm);
        PM_UndoNonFiniteStep(ps, startOrigin);
        pm->previousCmd = pm->cmd;
    }
}
