// The ground under the player: the ground trace run before and after the
// movement, the escape from inside solid, landing after a fall (fall damage,
// slowdown, landing sounds); and at the end of the step the third-person legs
// animation and the bob cycle, whose quarter turns make the footsteps.
#include "player/pm_local.h"

#include "universal/com_print.h"

#include <cmath>

namespace
{

// The ground trace reaches this far above and below the feet.
constexpr float GROUND_REACH = 0.25f;
// A player who just left the ground looks this far down for it.
constexpr float GROUND_LOOK_DOWN = 64.0f;
// A surface type for ladders and for ground that names none.
constexpr int SURFACE_TYPE_WOOD = 21;
// Falls below this height land without the landing animation.
constexpr float LAND_MIN_HEIGHT = 12.0f;
// From here on a float is a whole number, so its remainder by 256 is exact.
constexpr float BOB_TURN_EXACT = 16777216.0f;

// Ground state is held in four fields that have to agree, so the paths that give up on the ground
// clear them together here. The jump flag and jumpOriginZ are left alone; a caller that wants them
// reset does it itself.
void LoseGround(PlayerState *ps, PlayerMoveLocal *pml)
{
    ps->groundEntityNum = ENTITYNUM_NONE;
    pml->onGround = 0;
    pml->onWalkableGround = 0;
    pml->nearGround = 0;
}

// The neighbours a stuck box is tried at, nearest first.
const Vec3 s_escapeOffsets[] = {
    {0, 0, 1},   {-1, 0, 1},  {0, -1, 1},  {1, 0, 1},   {0, 1, 1},   {-1, 0, 0},  {0, -1, 0},
    {1, 0, 0},   {0, 1, 0},   {0, 0, -1},  {-1, 0, -1}, {0, -1, -1}, {1, 0, -1},  {0, 1, -1},
    {-1, -1, 1}, {1, -1, 1},  {1, 1, 1},   {-1, 1, 1},  {-1, -1, 0}, {1, -1, 0},  {1, 1, 0},
    {-1, 1, 0},  {-1, -1, -1}, {1, -1, -1}, {1, 1, -1},  {-1, 1, -1},
};

// Tries each neighbour with a trace of zero length, which tests whether the box fits there. On
// success the origin has moved and groundTrace is new, so PM_FindGround can carry on with both. On
// failure the player is airborne with the jump state cleared, and PM_FindGround stops.
bool EscapeAllSolid(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    for (const Vec3 &offset : s_escapeOffsets)
    {
        Vec3 point;
        Vec3_Add(ps->origin, offset, point);
        TraceResult trace;
        PM_TracePlayer(pm, &trace, point, pm->mins, pm->maxs, point, ps->clientNum, pm->contentsMask);
        if (trace.startSolid)
            continue;
        Vec3_Copy(point, ps->origin);
        Vec3 down;
        Vec3_Copy(point, down);
        // The drop undoes the upward unit of the first offsets and adds the usual 0.25 reach. From
        // one unit up, a fraction of 0.8 covers 1.0 of the 1.25 and puts the feet back at their
        // old height.
        down[2] -= 1.25f;
        PM_TracePlayer(pm, &pml->groundTrace, point, pm->mins, pm->maxs, down, ps->clientNum, pm->contentsMask);
        Vec3_Lerp(point, down, pml->groundTrace.fraction, ps->origin);
        return true;
    }
    ps->pm_flags &= ~PMF_JUMPING;
    ps->jumpOriginZ = 0.0f;
    LoseGround(ps, pml);
    return false;
}

// Runs when the ground trace hit nothing. It must read groundEntityNum before clearing it, because
// the old value separates a player already in the air from one who has just left the ground.
void HandleNoGround(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    Vec3 down;
    Vec3_Copy(ps->origin, down);
    TraceResult trace;
    if (ps->groundEntityNum == ENTITYNUM_NONE)
    {
        down[2] -= 1.0f;
        PM_TraceWithSide(pm, &trace, ps->origin, pm->mins, pm->maxs, down, ps->clientNum, pm->contentsMask);
        pml->nearGround = trace.fraction < 1.0f;
    }
    else
    {
        down[2] -= GROUND_LOOK_DOWN;
        PM_TraceWithSide(pm, &trace, ps->origin, pm->mins, pm->maxs, down, ps->clientNum, pm->contentsMask);
        // The fraction is of 64 units, so below 1/64 means ground within one unit, the same
        // distance the airborne case tests. Ground 16 units down gives 0.25: not near, but close
        // enough that no jump animation starts, as on a step or a slope.
        if (trace.fraction < 1.0f)
            pml->nearGround = trace.fraction < 1.0f / GROUND_LOOK_DOWN;
        else
        {
            // Walked off something high: the body starts its fall.
            PM_TriggerJumpAnim(pm, true);
            pml->nearGround = 0;
        }
    }
    ps->groundEntityNum = ENTITYNUM_NONE;
    pml->onGround = 0;
    pml->onWalkableGround = 0;
}

bool GroundMakesNoSound(const TraceResult *ground)
{
    return (ground->surfaceFlags & SURF_NOSTEPS) || PM_SurfaceType(ground->surfaceFlags) == 0;
}

// Returns 0 to 100, linear between the two height limits. With limits of 100 and 300, a height of
// 150 gives 25. The fraction is cut off, so 101 gives 0 and counts as an ordinary landing.
int FallDamage(const PlayerState *ps, const TraceResult *ground, float height)
{
    const float minHeight = bgDvars.bg_fallDamageMinHeight->current.value;
    const float maxHeight = bgDvars.bg_fallDamageMaxHeight->current.value;
    // Equal limits would make the division below divide by zero, and reversed ones would turn the
    // scale around, so neither does damage.
    if (minHeight >= maxHeight)
    {
        Com_PrintChannel(CON_CHANNEL_PLAYERWEAP,
                         "bg_fallDamageMaxHeight must be greater than bg_fallDamageMinHeight\n");
        return 0;
    }
    // Written as a negated comparison so that a height that is not a number also ends here, before
    // the conversion to int.
    if (!(height > minHeight) || (ground->surfaceFlags & SURF_NODAMAGE) || ps->pm_type >= PM_DEAD)
        return 0;
    if (height >= maxHeight)
        return 100;
    const int damage = static_cast<int>((height - minHeight) / (maxHeight - minHeight) * 100.0f);
    return damage < 0 ? 0 : damage > 100 ? 100 : damage;
}

// PM_FindGround calls this when walkable ground is found while groundEntityNum still says none. It
// works from the position and velocity saved in pml for the start of the move, since the current
// velocity may already have been changed by the impact. It then picks one outcome: pain, nothing,
// a footstep or a landing.
void LandFromFall(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    // Without gravity nothing falls: no height, no damage, no landing.
    if (ps->gravity <= 0)
        return;
    // With gravity 800, a drop of 64 from rest gives d = 102400, v = 320 and a height of 64.
    // Starting speed counts as well: vz = 400 with no drop gives a height of 100.
    const float g = static_cast<float>(ps->gravity);
    const float vz = pml->startVelocity[2];
    const float drop = pml->startOrigin[2] - ps->origin[2];
    // The speed at impact from 0.5 (-g) t^2 + vz t + drop = 0 (its later
    // root), and the height a fall from rest needs to reach it.
    const float d = vz * vz + 2.0f * g * drop;
    // Happens when the player ended higher than the starting speed could have carried him; the
    // square root would have no real value.
    if (d < 0.0f)
        return;
    const float v = Float_Sqrt(d);
    const float height = v * v / (2.0f * g);
    const TraceResult *ground = &pml->groundTrace;

    const int damage = FallDamage(ps, ground, height);
    // Above LAND_MIN_HEIGHT the strength starts at 4 and grows by 4 for every 26 units: a height
    // of 38 gives 8, and 142 or more gives the limit of 24. It is passed along with the landing
    // event.
    int strength = 0;
    if (height > LAND_MIN_HEIGHT)
    {
        // Held to 24 before the conversion: a huge fall is no bigger an int.
        const float rise = (height - LAND_MIN_HEIGHT) / 26.0f * 4.0f + 4.0f;
        strength = rise < 24.0f ? static_cast<int>(rise) : 24;
        if (ps->pm_type < PM_DEAD)
            BG_TriggerAnimEvent(ANIM_ET_LAND, ps, true);
    }
    // The surface type is added to the base event number below, so there is one landing event and
    // one pain event per surface. PM_SurfaceType keeps it under SURF_TYPE_COUNT, which stops the
    // sum from running into other events.
    const int surface = (ground->surfaceFlags & SURF_NOSTEPS) ? 0 : PM_SurfaceType(ground->surfaceFlags);
    const bool silent = GroundMakesNoSound(ground);

    if (damage > 0)
    {
        // Full damage and slick ground take a plain cut in speed and set no hard landing timer.
        if (damage == 100 || (ground->surfaceFlags & SURF_SLICK))
            Vec3_Scale(ps->velocity, 0.67f, ps->velocity);
        else
        {
            // More damage means a longer and stronger slowdown. Damage 10 gives 850 and a factor
            // of 0.5 - 0.35 * 0.3 = 0.395; from damage 29 (1515) the factor stays at 0.2, and from
            // 43 (2005) the time is held at 2000.
            int slowdown = damage * 35 + 500;
            float factor;
            if (slowdown > 2000)
            {
                slowdown = 2000;
                factor = 0.2f;
            }
            else if (slowdown <= 500)
                factor = 0.5f;
            else if (slowdown >= 1500)
                factor = 0.2f;
            else
                factor = 0.5f - static_cast<float>(slowdown - 500) / 1000.0f * 0.3f;
            ps->pm_flags |= PMF_TIME_HARDLANDING;
            ps->pm_time = slowdown;
            Vec3_Scale(ps->velocity, factor, ps->velocity);
        }
        if (!silent)
            BG_QueuePlayerStateEvent(ps, EV_LANDING_PAIN_DEFAULT + surface, damage);
        return;
    }
    // Landings without damage go by height: up to 4 nothing happens, below 8 sounds like a walking
    // step, below 12 like a running step, and from 12 on there is a landing sound and a third of
    // the speed is lost. These events are queued directly, without the stance and speed test of
    // PM_FootstepsAllowed.
    if (height <= 4.0f)
        return;
    if (height < 8.0f)
    {
        if (!silent)
            BG_QueuePlayerStateEvent(ps, EV_FOOTSTEP_WALK, surface);
        return;
    }
    if (height < LAND_MIN_HEIGHT)
    {
        if (!silent)
            BG_QueuePlayerStateEvent(ps, EV_FOOTSTEP_RUN, surface);
        return;
    }
    Vec3_Scale(ps->velocity, 0.67f, ps->velocity);
    if (!silent)
        BG_QueuePlayerStateEvent(ps, EV_LANDING_DEFAULT + surface, strength);
}

// ---------------------------------------------------------------------------
// Legs animation

int StanceRow(const PlayerState *ps)
{
    // The result indexes s_idleLegs and, with 3 added for backwards, s_moveLegs, so the order of
    // the rows in both tables must match it.
    return PM_StanceClass(ps); // 0 standing, 1 prone, 2 crouched
}

// True while damageTimer is within the top windowMsec of damageDuration: with a duration of 500
// and a window of 200, while the timer is above 300. A window longer than the duration starts at
// 0, so a timer of 0 is never inside it.
bool DamageWindow(const PlayerState *ps, int windowMsec)
{
    const int start = ps->damageDuration - windowMsec;
    return ps->damageTimer > (start > 0 ? start : 0);
}

bool Flinching(const PlayerState *ps)
{
    return DamageWindow(ps, bgDvars.player_dmgtimer_flinchTime->current.integer);
}

bool Stumbling(const PlayerState *ps)
{
    return DamageWindow(ps, bgDvars.player_dmgtimer_stumbleTime->current.integer);
}

// Aiming or any lean counts as walking. The same test picks the animation, the bob rate, the
// ladder rate and the footstep event, so a change here moves all of them.
bool Walking(const PlayerState *ps)
{
    return (ps->pm_flags & PMF_ADS) || ps->leanf != 0.0f;
}

// The idle move types by stance row: not turning, turning to the one side, to the other.
const int s_idleLegs[3][3] = {
    {ANIM_MT_IDLE, ANIM_MT_TURNRIGHT, ANIM_MT_TURNLEFT},
    {ANIM_MT_IDLEPRONE, ANIM_MT_IDLEPRONE, ANIM_MT_IDLEPRONE},
    {ANIM_MT_IDLECR, ANIM_MT_TURNRIGHTCR, ANIM_MT_TURNLEFTCR},
};

// The four move types are chosen by walk and stumble. The bob values are cycle units per
// millisecond at the reference speed: at 0.335 half a cycle of 128, the distance between
// footsteps, takes about 382 ms.
struct MoveLegsRow
{
    int run, runStumble, walk, walkStumble;
    float bobRun, bobWalk;
};
// Rows 0 to 2 by stance, 3 to 5 the same moving backwards.
const MoveLegsRow s_moveLegs[6] = {
    {ANIM_MT_RUN, ANIM_MT_STUMBLE_FORWARD, ANIM_MT_WALK, ANIM_MT_STUMBLE_WALK_FORWARD, 0.335f, 0.305f},
    {ANIM_MT_WALKPRONE, ANIM_MT_WALKPRONE, ANIM_MT_WALKPRONE, ANIM_MT_WALKPRONE, 0.25f, 0.24f},
    {ANIM_MT_RUNCR, ANIM_MT_STUMBLE_CROUCH_FORWARD, ANIM_MT_WALKCR, ANIM_MT_STUMBLE_CROUCH_FORWARD, 0.34f, 0.315f},
    {ANIM_MT_RUNBK, ANIM_MT_STUMBLE_BACKWARD, ANIM_MT_WALKBK, ANIM_MT_STUMBLE_WALK_BACKWARD, 0.36f, 0.325f},
    {ANIM_MT_WALKPRONEBK, ANIM_MT_WALKPRONEBK, ANIM_MT_WALKPRONEBK, ANIM_MT_WALKPRONEBK, 0.25f, 0.24f},
    {ANIM_MT_RUNCRBK, ANIM_MT_STUMBLE_CROUCH_BACKWARD, ANIM_MT_WALKCRBK, ANIM_MT_STUMBLE_CROUCH_BACKWARD, 0.34f,
     0.315f},
};

// Callers take -1 as the sign to try a fallback animation, and IdleLegsAnim takes 1 as the sign to
// time a turn.
int PlayLegs(PlayerState *ps, int moveType)
{
    return BG_PlayMoveTypeAnim(ps, moveType, false);
}

// 0 when the legs are not turning, else the direction (14 or 15) they turn.
int LegsTurnState(const PlayerState *ps)
{
    AnimClientTurn *turn = BG_GetAnimClientTurn(ps->clientNum);
    if (!turn)
        return 0;
    const int now = BG_AnimSideTime();
    if (turn->turnDirection && turn->turnAnimEndTime)
        Com_PrintChannel(CON_CHANNEL_PLAYERWEAP, "turn anim end time is %i, time is %i\n", turn->turnAnimEndTime,
                         now);
    if (turn->legs.yawing)
    {
        // The direction has to be chosen before the legs angle is set to the torso's; afterwards
        // the two are equal and the comparison would give left every time.
        const int direction = turn->torso.yawAngle < turn->legs.yawAngle ? ANIM_MT_TURNRIGHT : ANIM_MT_TURNLEFT;
        turn->legs.yawAngle = turn->torso.yawAngle;
        turn->turnDirection = static_cast<uint8_t>(direction);
        if (turn->turnAnimEndTime && now > turn->turnAnimEndTime)
            turn->turnAnimEndTime = 0;
        return direction;
    }
    // The legs stopped yawing but the turn animation still has time to run, so they keep following
    // the torso until the end time has passed. Clearing the time lets IdleLegsAnim set one for the
    // next turn.
    if (turn->turnAnimEndTime)
    {
        turn->legs.yawAngle = turn->torso.yawAngle;
        if (now > turn->turnAnimEndTime)
            turn->turnAnimEndTime = 0;
    }
    return 0;
}

void IdleLegsAnim(PlayerMoveContext *pm, int row)
{
    PlayerState *ps = pm->ps;
    // A player at rest starts his next move at the beginning of the cycle, a quarter of it before
    // the first footstep.
    if (pm->horizontalSpeed < 1.0f)
        ps->bobCycle = 0;
    int turning = 0;
    if (ps->clientNum >= 0 && ps->clientNum < MAX_NET_CLIENTS && bgDvars.player_turnAnims->current.enabled &&
        !(ps->pm_flags & PMF_PRONE))
        turning = LegsTurnState(ps);
    int played;
    if (turning)
    {
        played = PlayLegs(ps, s_idleLegs[row][turning == ANIM_MT_TURNRIGHT ? 1 : 2]);
        AnimClientTurn *turn = BG_GetAnimClientTurn(ps->clientNum);
        // The end time is set just once per turn; overwriting one still pending would keep pushing
        // the end back.
        if (played == 1 && turn && turn->turnAnimEndTime == 0)
            turn->turnAnimEndTime = BG_AnimSideTime() + ps->legsAnimDuration;
    }
    else
    {
        // Flinching replaces the idle animation for a standing player alone, and flinchYawAnim
        // picks the variant by its offset from the forward flinch.
        if (Flinching(ps) && ps->viewHeightTarget == PM_VIEWHEIGHT_STAND)
        {
            PlayLegs(ps, ANIM_MT_FLINCH_FORWARD + ps->flinchYawAnim);
            return;
        }
        played = PlayLegs(ps, s_idleLegs[row][0]);
    }
    if (played != -1)
        return;
    if (ps->viewHeightTarget == PM_VIEWHEIGHT_CROUCH)
        PlayLegs(ps, ANIM_MT_IDLECR);
    else
        PlayLegs(ps, Flinching(ps) ? ANIM_MT_FLINCH_FORWARD : ANIM_MT_IDLE);
}

// For a player who is still moving without any movement input. Above a speed of 120 the running
// animation is left as it is; below, the legs go to the idle of the stance. The bob cycle does not
// advance here, so sliding makes no footsteps.
void CoastLegsAnim(PlayerMoveContext *pm)
{
    PlayerState *ps = pm->ps;
    if (pm->horizontalSpeed > 120.0f)
        return;
    if (ps->viewHeightTarget == PM_VIEWHEIGHT_PRONE)
    {
        if (PlayLegs(ps, ANIM_MT_IDLEPRONE) != -1)
            return;
    }
    else if (ps->viewHeightTarget == PM_VIEWHEIGHT_CROUCH)
    {
        if (PlayLegs(ps, ANIM_MT_IDLECR) != -1)
            return;
    }
    PlayLegs(ps, Flinching(ps) ? ANIM_MT_FLINCH_FORWARD : ANIM_MT_IDLE);
}

void UpdateStrafeCondition(PlayerMoveContext *pm)
{
    const float stick[2] = {static_cast<float>(pm->cmd.moveRight), static_cast<float>(pm->cmd.moveForward)};
    const float length = Float_Sqrt(stick[0] * stick[0] + stick[1] * stick[1]);
    int strafing = ANIM_STRAFE_NOT;
    const float cosAngle = bgDvars.player_strafeAnimCosAngle->current.value;
    // The quotient is the cosine of the angle between the stick and straight ahead or back: 0 for
    // pure sideways, about 0.71 for an even diagonal. The test on length keeps a centred stick
    // from dividing by zero.
    if (length > 0.0f && Float_Abs(stick[1] / length) <= cosAngle)
        strafing = pm->cmd.moveRight > 0 ? ANIM_STRAFE_RIGHT : ANIM_STRAFE_LEFT;
    BG_SetAnimConditionBit(pm->ps->clientNum, strafing, ANIM_COND_STRAFING);
}

// Sprint has its own animations in row 0 alone, where it also wins over walk. Crouched, prone or
// backwards it falls through to the table.
int MoveLegsAnimType(const PlayerState *ps, int row, bool walk, bool sprint)
{
    const bool stumble = Stumbling(ps);
    if (row == 0 && sprint)
        return stumble ? ANIM_MT_STUMBLE_SPRINT_FORWARD : ANIM_MT_SPRINT;
    const MoveLegsRow &r = s_moveLegs[row];
    if (walk)
        return stumble ? r.walkStumble : r.walk;
    return stumble ? r.runStumble : r.run;
}

// The speed a full bob cycle is measured against.
float BobReferenceSpeed(const PlayerMoveContext *pm, bool walk, bool sprint)
{
    const PlayerState *ps = pm->ps;
    const int fm = pm->cmd.moveForward, rm = pm->cmd.moveRight;
    const float strafe = bgDvars.player_strafeSpeedScale->current.value;
    const float back = bgDvars.player_backSpeedScale->current.value;
    float b = static_cast<float>(ps->speed);
    // A diagonal takes the mean of the forward scale, 1, and the sideways scale. A strafe scale of
    // 0.8 gives 0.85 sideways and 0.925 diagonally; going backwards the result is also multiplied
    // by the mean of 1 and the back scale.
    if (fm && rm)
    {
        b = b * ((strafe - 1.0f) * 0.75f + 2.0f) / 2.0f;
        if (fm < 0)
            b = b * (back + 1.0f) / 2.0f;
    }
    else if (fm)
    {
        if (fm < 0)
            b *= back;
    }
    else if (rm)
        b *= (strafe - 1.0f) * 0.75f + 1.0f;
    if (walk)
        b *= 0.4f;
    else if (sprint)
        b *= bgDvars.player_sprintSpeedScale->current.value;
    if (ps->weapon)
    {
        const PmWeaponTraits *weapon = PM_ActiveWeaponTraits(ps);
        // The aimed scale applies while PMF_ADS is set, and also stands in when moveSpeedScale is
        // not positive. If the one reached is not positive either, the speed stays unscaled.
        if (weapon->moveSpeedScale > 0.0f && !(ps->pm_flags & PMF_ADS))
            b *= weapon->moveSpeedScale;
        else if (weapon->adsMoveSpeedScale > 0.0f)
            b *= weapon->adsMoveSpeedScale;
    }
    return b * PM_StanceSpeedScale(pm);
}

// Advances the bob cycle by rate per ms; a quarter turn queues a footstep.
void AdvanceBobCycle(PlayerMoveContext *pm, PlayerMoveLocal *pml, float rate, bool allowed)
{
    PlayerState *ps = pm->ps;
    // The cycle is 256 long: a turn too big for an int (a huge speed) moves it
    // by its remainder, and one that is no number does not move it.
    float turn = rate * static_cast<float>(pml->frameMsec);
    if (!std::isfinite(turn))
        return;
    // The remainder keeps the conversion to int below in range, and dropping whole cycles of 256
    // does not change where the cycle ends.
    if (Float_Abs(turn) >= BOB_TURN_EXACT)
        turn = std::fmod(turn, 256.0f);
    const int old = ps->bobCycle;
    // The mask wraps in both directions, which climbing down needs because its rate is negative:
    // 10 - 20 = -10 becomes 246. The cycle is a whole number, so fractions are dropped each step;
    // 16 ms at 0.335 moves it from 0 to 5.
    ps->bobCycle = static_cast<int>(turn + static_cast<float>(old)) & 255;
    // Adding 64 makes bit 7 flip when the cycle crosses 64 or 192, so there are two footsteps per
    // cycle. From 60 to 65 the sums are 124 and 129 and a step is queued; wrapping from 250 to 5
    // queues none.
    if (((old + 64) ^ (ps->bobCycle + 64)) & 128)
        PM_QueueFootstep(pml, allowed, ps, pm);
}

void LadderClimbAnim(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    // For 300 ms after a jump the jump animation is left to play. The subtraction is done in 64
    // bits so that times far apart cannot overflow.
    if (!(ps->pm_flags & PMF_LADDER) || static_cast<int64_t>(pm->cmd.serverTime) - ps->jumpTime < 300)
        return;
    const float vz = ps->velocity[2];
    const float rate = Walking(ps) ? vz / 38.1f * 0.35f : vz / 95.25f * 0.45f;
    PlayLegs(ps, vz >= 0.0f ? ANIM_MT_CLIMBUP : ANIM_MT_CLIMBDOWN);
    // Footsteps are always allowed here, as PM_FootstepsAllowed measures horizontal speed and a
    // climber has little of it.
    AdvanceBobCycle(pm, pml, rate, true);
}

// The first match wins, so prone comes before walking and walking before sprinting. 0 means no
// event.
int PickFootstepEvent(const PlayerMoveLocal *pml, const PlayerState *ps)
{
    if (GroundMakesNoSound(&pml->groundTrace))
        return 0;
    if (ps->pm_flags & PMF_PRONE)
        return EV_FOOTSTEP_PRONE;
    if (Walking(ps))
        return EV_FOOTSTEP_WALK;
    const SprintState &sprint = ps->sprintState;
    // A sprint is still going on when its last start is later than its last end.
    if (sprint.lastSprintStart != 0 && sprint.lastSprintStart > sprint.lastSprintEnd)
        return EV_FOOTSTEP_SPRINT;
    return EV_FOOTSTEP_RUN;
}

} // namespace

void PM_TriggerJumpAnim(PlayerMoveContext *pm, bool force)
{
    PlayerState *ps = pm->ps;
    if (ps->pm_type < PM_DEAD)
        BG_TriggerAnimEvent(pm->cmd.moveForward < 0 ? ANIM_ET_JUMPBK : ANIM_ET_JUMP, ps, force);
}

// Settles the ground state for the step: in solid, nothing below, kicked off, too steep, or
// standing. Each early return leaves the ground fields already set by the helper it called or by
// its own lines.
void PM_FindGround(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    Vec3 start, end;
    Vec3_Copy(ps->origin, start);
    Vec3_Copy(ps->origin, end);
    if (ps->eFlags & EF_MOUNTED)
        end[2] -= 1.0f;
    else
    {
        start[2] += GROUND_REACH;
        end[2] -= GROUND_REACH;
    }
    PM_TracePlayer(pm, &pml->groundTrace, start, pm->mins, pm->maxs, end, ps->clientNum, pm->contentsMask);
    if (pml->groundTrace.allSolid && !EscapeAllSolid(pm, pml))
        return;
    if (pml->groundTrace.startSolid)
    {
        // The first trace started above the feet and may have begun inside something low overhead.
        // The retry starts just under the origin instead, and its result replaces groundTrace
        // because later steps read the surface from there.
        Vec3_Copy(ps->origin, start);
        start[2] -= 0.001f;
        TraceResult retry;
        PM_TracePlayer(pm, &retry, start, pm->mins, pm->maxs, end, ps->clientNum, pm->contentsMask);
        if (retry.startSolid)
        {
            LoseGround(ps, pml);
            return;
        }
        pml->groundTrace = retry;
    }
    const TraceResult *trace = &pml->groundTrace;
    if (trace->fraction == 1.0f)
    {
        HandleNoGround(pm, pml);
        return;
    }
    // Moving up and away from the plane: kicked off it, not standing on it.
    if (!(ps->pm_flags & PMF_LADDER) && ps->velocity[2] > 0.0f && Vec3_Dot(ps->velocity, trace->normal) > 10.0f)
    {
        // On a flat floor the test is an upward speed over 10. Running up a slope moves along the
        // plane, so the product with its normal stays near 0 and the player keeps his ground.
        PM_TriggerJumpAnim(pm, false);
        LoseGround(ps, pml);
        return;
    }
    pml->onGround = 1;
    pml->nearGround = 1;
    // Too steep to stand on: the player is touching ground, but there is no ground entity.
    // Reaching walkable ground from here therefore still goes through LandFromFall.
    if (!trace->walkable)
    {
        ps->jumpOriginZ = 0.0f;
        ps->pm_flags &= ~PMF_JUMPING;
        ps->groundEntityNum = ENTITYNUM_NONE;
        pml->onWalkableGround = 0;
        return;
    }
    pml->onWalkableGround = 1;
    // Has to come before the new entity is stored, since the old value is what tells a landing
    // from standing still.
    if (ps->groundEntityNum == ENTITYNUM_NONE)
        LandFromFall(pm, pml);
    const int hit = PM_TraceHitEntity(trace);
    ps->groundEntityNum = hit;
    PM_RecordTouch(pm, hit);
}

// Types outside the table become 0, the same value as ground that names no surface.
int PM_SurfaceType(int surfaceFlags)
{
    const int type = Surf_TypeFromFlags(surfaceFlags);
    return type < SURF_TYPE_COUNT ? type : 0;
}

// Reads pm->horizontalSpeed, so that must be set for this step first, as PM_UpdateLegsAndBob does.
bool PM_FootstepsAllowed(const PlayerMoveContext *pm)
{
    const PlayerState *ps = pm->ps;
    const int target = ps->viewHeightTarget;
    if (target == PM_VIEWHEIGHT_PRONE || target == PM_VIEWHEIGHT_LASTSTAND || target == PM_VIEWHEIGHT_CROUCH ||
        (ps->pm_flags & PMF_ADS))
        return false;
    return pm->horizontalSpeed >= bgDvars.player_footstepsThreshhold->current.value;
}

void PM_QueueFootstep(PlayerMoveLocal *pml, bool allowed, PlayerState *ps, PlayerMoveContext *pm)
{
    if (!allowed)
        return;
    if (ps->groundEntityNum == ENTITYNUM_NONE)
    {
        if (!(ps->pm_flags & PMF_LADDER))
            return;
        // The rung under the feet: the ladder's own surface when it names one.
        const Vec3 mins = {pm->mins[0] + 6.0f, pm->mins[1] + 6.0f, 8.0f};
        // The box starts 8 above the feet, so its top is kept at 8 or higher; otherwise a low maxs
        // would turn it inside out.
        const Vec3 maxs = {pm->maxs[0] - 6.0f, pm->maxs[1] - 6.0f, Float_Max(pm->maxs[2], 8.0f)};
        Vec3 end;
        // Traces 31 units against vLadderVec. Bodies and player clip are left out of the mask so
        // that they do not hide the ladder's own surface.
        Vec3_MultiplyAdd(ps->origin, -31.0f, ps->vLadderVec, end);
        TraceResult trace;
        PM_TracePlayer(pm, &trace, ps->origin, mins, maxs, end, ps->clientNum,
                       pm->contentsMask & ~(CONTENTS_BODY | CONTENTS_PLAYERCLIP));
        int surface = trace.fraction < 1.0f ? PM_SurfaceType(trace.surfaceFlags) : 0;
        if (surface == 0)
            surface = SURFACE_TYPE_WOOD;
        BG_QueuePlayerStateEvent(ps, EV_FOOTSTEP_RUN, surface);
        return;
    }
    const int event = PickFootstepEvent(pml, ps);
    if (event)
        BG_QueuePlayerStateEvent(ps, event, PM_SurfaceType(pml->groundTrace.surfaceFlags));
}

// Must run after the ground has been found, because it branches on groundEntityNum and footsteps
// read groundTrace. Horizontal speed is set first for the helpers. The cases are then mounted,
// airborne or on a ladder, idle, coasting and moving, and the bob cycle advances just for climbing
// and moving.
void PM_UpdateLegsAndBob(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    if (ps->pm_type >= PM_DEAD)
        return;
    pm->horizontalSpeed = Vec3_LengthXY(ps->velocity);
    if (ps->eFlags & EF_MOUNTED)
    {
        PlayLegs(ps, (ps->pm_flags & PMF_PRONE)    ? ANIM_MT_IDLEPRONE
                     : (ps->pm_flags & PMF_DUCKED) ? ANIM_MT_IDLECR
                                                   : ANIM_MT_IDLE);
        return;
    }
    // A frozen player without ground goes on to the idle branch below instead of the ladder.
    if (ps->groundEntityNum == ENTITYNUM_NONE && ps->pm_type != PM_FROZEN)
    {
        LadderClimbAnim(pm, pml);
        return;
    }
    const int row = StanceRow(ps);
    if (pm->horizontalSpeed < bgDvars.player_moveThreshhold->current.value || ps->pm_type == PM_FROZEN)
    {
        IdleLegsAnim(pm, row);
        return;
    }
    if (pm->cmd.moveForward == 0 && pm->cmd.moveRight == 0)
    {
        CoastLegsAnim(pm);
        return;
    }
    const int moveRow = (ps->pm_flags & PMF_BACKWARDS_RUN) ? row + 3 : row;
    UpdateStrafeCondition(pm);
    const bool walk = Walking(ps);
    const bool sprint = (ps->pm_flags & PMF_SPRINTING) != 0;
    if (PlayLegs(ps, MoveLegsAnimType(ps, moveRow, walk, sprint)) == -1)
        PlayLegs(ps, ANIM_MT_IDLE);

    // No speed to measure against: the cycle stands still.
    const float reference = BobReferenceSpeed(pm, walk, sprint);
    // The negated test also stops a reference that is not a number, before it is used as a
    // divisor.
    if (!(reference > 0.0f))
        return;
    const float factor = moveRow == 0 && sprint ? bgDvars.player_sprintCameraBob->current.value
                         : walk                 ? s_moveLegs[moveRow].bobWalk
                                                : s_moveLegs[moveRow].bobRun;
    // Actual speed over reference speed scales the table's rate, so a player at half the expected
    // speed takes steps half as often.
    AdvanceBobCycle(pm, pml, pm->horizontalSpeed / reference * factor, PM_FootstepsAllowed(pm));
}
