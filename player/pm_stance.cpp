// Stance: standing, crouched or prone from the stance buttons, the room
// around the player and the state the player is in; the box every trace of
// the move uses; the eye height, which follows the stance along fixed curves
// in stages. Also the prone body: the long body lying behind a prone player,
// probed against the world before going prone, while turning and every prone
// step, and the pitches it lies at on a slope.
#include "player/pm_local.h"

namespace
{

// ---------------------------------------------------------------------------
// The eye-height curves

struct ViewHeightCurvePoint
{
    int percent; // strictly rising from 0 to 100; -1 ends the curve
    float height;
};

// This table and s_crouchToStand mirror each other: the height at p percent here is the height at
// 100 - p there, such as 56 at 30 and at 70. A stage that turns round relies on this to carry on
// without a jump, so edit the two together.
const ViewHeightCurvePoint s_standToCrouch[] = {
    {0, 60}, {1, 59.5f}, {4, 58.5f}, {30, 56}, {80, 44}, {90, 41.5f}, {95, 40.5f}, {100, 40}, {-1, 0},
};
const ViewHeightCurvePoint s_crouchToStand[] = {
    {0, 40}, {5, 40.5f}, {10, 41.5f}, {20, 44}, {70, 56}, {96, 58.5f}, {99, 59.5f}, {100, 60}, {-1, 0},
};
// The height does not simply fall: it dips to 15 halfway, rises to 18 at 70 percent and then drops
// to 11.
const ViewHeightCurvePoint s_crouchToProne[] = {
    {0, 40}, {11, 38}, {22, 33}, {34, 25}, {45, 16}, {50, 15}, {55, 16}, {70, 18}, {90, 17}, {100, 11}, {-1, 0},
};
const ViewHeightCurvePoint s_proneToCrouch[] = {
    {0, 11}, {5, 10}, {30, 21}, {50, 25}, {67, 31}, {83, 34}, {100, 40}, {-1, 0},
};

// The curve of the stage that ends at lerpTarget; null for a target that has
// no stage (a state from elsewhere).
const ViewHeightCurvePoint *StageCurve(int lerpTarget, bool goingDown)
{
    // Crouch height is the end of two stages, one from above and one from below, so only there
    // does the direction pick the curve.
    switch (lerpTarget)
    {
    case PM_VIEWHEIGHT_PRONE:
        return s_crouchToProne;
    case PM_VIEWHEIGHT_CROUCH:
        return goingDown ? s_standToCrouch : s_proneToCrouch;
    case PM_VIEWHEIGHT_STAND:
        return s_crouchToStand;
    default:
        return nullptr;
    }
}

// The eye moves this fast towards a height that is not one of the stances'.
constexpr float VIEWHEIGHT_FREE_SPEED = 180.0f;

// The next stance height when a stage turns round.
int ReversedLerpTarget(int lerpTarget, bool nowGoingDown)
{
    // The result is the height the running stage set out from. A rise to stand that turns down
    // goes back to crouch, and a rise to crouch goes back to prone.
    if (nowGoingDown)
        return lerpTarget == PM_VIEWHEIGHT_STAND ? PM_VIEWHEIGHT_CROUCH : PM_VIEWHEIGHT_PRONE;
    return lerpTarget == PM_VIEWHEIGHT_PRONE ? PM_VIEWHEIGHT_CROUCH : PM_VIEWHEIGHT_STAND;
}

// Advances the eye by one step. viewHeightLerpTime is both the start time of the running stage and
// the sign that one runs: 0 means the eye rests or moves freely. Each stage joins two neighbouring
// stance heights, so a longer way is made of several stages.
void StepViewHeight(PlayerMoveContext *pm, const PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    const int target = ps->viewHeightTarget;
    const int now = pm->cmd.serverTime;
    // A zero height means there is nothing to glide from, as after spectating, so the eye jumps
    // straight to the target.
    if (target == 0 || ps->viewHeightCurrent == 0.0f)
    {
        ps->viewHeightCurrent = ps->pm_type == PM_SPECTATOR ? 0.0f : static_cast<float>(target);
        return;
    }
    if (ps->viewHeightCurrent == static_cast<float>(target) && ps->viewHeightLerpTime == 0)
        return;
    // A target that is no stance height, or a running stage whose end is none
    // (it has no curve and no duration), is followed freely: the stage ends.
    const bool stageWithoutCurve =
        ps->viewHeightLerpTime != 0 && !StageCurve(ps->viewHeightLerpTarget, ps->viewHeightLerpDown != 0);
    // Free movement covers heights without a curve. At 180 units a second a 50 ms step moves the
    // eye 9 units, and the min and max stop it exactly on the goal.
    if (stageWithoutCurve ||
        (target != PM_VIEWHEIGHT_PRONE && target != PM_VIEWHEIGHT_CROUCH && target != PM_VIEWHEIGHT_STAND))
    {
        ps->viewHeightLerpTime = 0;
        const float step = VIEWHEIGHT_FREE_SPEED * pml->frameSeconds;
        const float goal = static_cast<float>(target);
        if (ps->viewHeightCurrent < goal)
            ps->viewHeightCurrent = Float_Min(ps->viewHeightCurrent + step, goal);
        else
            ps->viewHeightCurrent = Float_Max(ps->viewHeightCurrent - step, goal);
        return;
    }

    if (ps->viewHeightLerpTime != 0)
    {
        const bool down = ps->viewHeightLerpDown != 0;
        const int duration = PM_ViewHeightLerpDuration(down, ps->viewHeightLerpTarget);
        // Widened to 64 bits so that neither the difference nor the multiplication by 100
        // overflows. The division drops the fraction: 130 ms into a 400 ms stage gives 32. A
        // command time before the stage's start comes out negative and is held at 0.
        int64_t percent = (static_cast<int64_t>(now) - ps->viewHeightLerpTime) * 100 / duration;
        if (percent < 0)
            percent = 0;
        // The end height is set exactly because later tests compare it with the target by
        // equality. With the time cleared, control falls through and the next stage can start in
        // this same step.
        if (percent >= 100)
        {
            ps->viewHeightCurrent = static_cast<float>(ps->viewHeightLerpTarget);
            ps->viewHeightLerpTime = 0;
        }
        else
            ps->viewHeightCurrent = PM_EvalViewHeightCurve(static_cast<int>(percent), ps->viewHeightLerpTarget, down);

        if (ps->viewHeightLerpTime != 0)
        {
            if (target == ps->viewHeightLerpTarget)
                return;
            // Only a target lying back the other way turns the stage. One further on in the same
            // direction waits for the stage to end. ChooseViewHeightTarget leaves the target alone
            // during a stage, but the sprint and vehicle path of PM_ResolveStance does not.
            if ((target < ps->viewHeightLerpTarget && !down) || (target > ps->viewHeightLerpTarget && down))
            {
                // Turn round: the reversed stage starts as far done as this one
                // had left to go, where its curve stands at the same height.
                ps->viewHeightLerpDown = down ? 0 : 1;
                ps->viewHeightLerpTarget = ReversedLerpTarget(ps->viewHeightLerpTarget, !down);
                // Example: at 30 percent of stand to crouch the eye is at 56 and q is 70. The rise
                // lasts 200 ms, so its start is set 140 ms back and the next step reads the rising
                // curve from 70 percent, again 56. A q of 100 means the stage had not moved yet,
                // so it is simply cancelled.
                const int q = 100 - static_cast<int>(percent);
                if (q == 100)
                {
                    ps->viewHeightCurrent = static_cast<float>(ps->viewHeightLerpTarget);
                    ps->viewHeightLerpTime = 0;
                }
                else
                {
                    const int newDuration = PM_ViewHeightLerpDuration(!down, ps->viewHeightLerpTarget);
                    ps->viewHeightLerpTime = now - static_cast<int>(static_cast<float>(q) * 0.01f *
                                                                    static_cast<float>(newDuration));
                }
            }
            return;
        }
    }

    const float current = ps->viewHeightCurrent;
    if (current == static_cast<float>(target))
        return;
    // A new stage; the eye moves from the next step on.
    if (target == PM_VIEWHEIGHT_PRONE)
    {
        // From above crouch height only the first half is started here. Once it ends, the eye
        // stands at crouch height and this line picks the second half.
        ps->viewHeightLerpTarget = current > PM_VIEWHEIGHT_CROUCH ? PM_VIEWHEIGHT_CROUCH : PM_VIEWHEIGHT_PRONE;
        ps->viewHeightLerpDown = 1;
    }
    else if (target == PM_VIEWHEIGHT_CROUCH)
    {
        ps->viewHeightLerpTarget = PM_VIEWHEIGHT_CROUCH;
        ps->viewHeightLerpDown = current > PM_VIEWHEIGHT_CROUCH ? 1 : 0;
    }
    else
    {
        ps->viewHeightLerpTarget = current < PM_VIEWHEIGHT_CROUCH ? PM_VIEWHEIGHT_CROUCH : PM_VIEWHEIGHT_STAND;
        ps->viewHeightLerpDown = 0;
    }
    ps->viewHeightLerpTime = now;
}

// ---------------------------------------------------------------------------
// Stance tests and events

constexpr float STANCE_BOX_STAND = 70.0f;
constexpr float STANCE_BOX_CROUCH = 50.0f;
// The prone body tests are passed this same height as a literal 30.0f, so a change here has to be
// made there too.
constexpr float STANCE_BOX_PRONE = 30.0f;
// A player going prone is first lifted this far and let back down, so that
// the short box settles on the ground it ends up over.
constexpr float PRONE_SETTLE_HEIGHT = 10.0f;

void StanceTrace(PlayerMoveContext *pm, TraceResult *trace, const Vec3 start, const Vec3 mins, const Vec3 maxs,
                 const Vec3 end)
{
    PM_TraceWithSide(pm, trace, start, mins, maxs, end, pm->ps->clientNum, pm->contentsMask & ~CONTENTS_BODY);
}

// The box of the given height fits where the player stands.
bool StanceBoxFits(PlayerMoveContext *pm, float height)
{
    // Only the height varies; the sides come from pm, which PM_ResolveStance has to fill first.
    // Start and end are the same point, so the trace is a pure overlap test and allSolid is its
    // answer.
    const Vec3 maxs = {pm->maxs[0], pm->maxs[1], height};
    TraceResult trace;
    StanceTrace(pm, &trace, pm->ps->origin, pm->mins, maxs, pm->ps->origin);
    return !trace.allSolid;
}

// Tells the player's side that a stance change was turned down. The quiet button drops the event
// but not the refusal. From prone or crouch, parm 1 goes with a refused rise to standing and parm
// 2 with a refused rise to crouching.
void QueueStanceRefusal(PlayerMoveContext *pm, int event, int parm)
{
    if (!(pm->cmd.buttons & BUTTON_STANCE_QUIET))
        BG_QueuePlayerStateEvent(pm->ps, event, parm);
}

void TriggerStanceAnim(PlayerState *ps, int event)
{
    if (ps->pm_type < PM_DEAD)
        BG_TriggerAnimEvent(event, ps, false);
}

// Back to the root torso animation, as entering or leaving prone.
void ResetTorso(PlayerState *ps)
{
    if ((ps->torsoAnim & ~ANIM_TOGGLEBIT) == 0)
        return;
    // Animation 0 with the toggle bit inverted, so the value differs from a plain continuation of
    // the old one. The early return above keeps the bit from flipping again while the root
    // animation is already set.
    ps->torsoAnim = (ps->torsoAnim & ANIM_TOGGLEBIT) ^ ANIM_TOGGLEBIT;
    ps->torsoAnimDuration = BG_AnimationDuration(0) + 50;
}

// The stance the buttons, the room and the state ask for (pm_flags' bits).
int DecideStance(PlayerMoveContext *pm)
{
    // The tests run in order of priority: a mount dictates the stance, a freeze keeps it, last
    // stand forces a crouch, and only then do the buttons count. The result is a request;
    // ApplyStanceOfTarget later rewrites the flags from the stance actually reached.
    PlayerState *ps = pm->ps;
    UserCmd *cmd = &pm->cmd;
    const int current = ps->pm_flags & (PMF_PRONE | PMF_DUCKED);
    if (ps->eFlags & EF_MOUNTED)
    {
        // The masked value is compared as a whole, so a mount with both of these bits set, or with
        // neither, is a standing one.
        const int mounted = ps->eFlags & EF_MOUNTED;
        return mounted == 0x100 ? PMF_PRONE : mounted == 0x200 ? PMF_DUCKED : 0;
    }
    if ((ps->pm_flags & (PMF_FROZEN_USE | PMF_FROZEN)) || PM_FiringFreezesMovement(ps))
        return current;
    if (ps->pm_type == PM_LASTSTAND)
        return PMF_DUCKED;

    if ((ps->pm_flags & PMF_LADDER) && (cmd->buttons & (BUTTON_PRONE | BUTTON_CROUCH)))
    {
        // The buttons are taken out of the command itself, so later readers of it do not see them
        // either. Control then goes on to the standing-up tests below, which still need room.
        cmd->buttons &= ~(BUTTON_PRONE | BUTTON_CROUCH);
        BG_QueuePlayerStateEvent(ps, EV_STANCE_FORCE_STAND, 0);
    }
    if (cmd->buttons & BUTTON_PRONE)
    {
        if (PM_ProneAllowed(pm))
            return PMF_PRONE;
        // In the air the request is dropped silently; the blocked flag and the event belong to a
        // refusal on the ground.
        if (ps->groundEntityNum != ENTITYNUM_NONE)
        {
            ps->pm_flags |= PMF_PRONE_BLOCKED;
            QueueStanceRefusal(pm, current ? EV_STANCE_FORCE_CROUCH : EV_STANCE_FORCE_STAND, 0);
        }
        return current;
    }
    if (cmd->buttons & BUTTON_CROUCH)
    {
        if (current == PMF_PRONE)
        {
            if (StanceBoxFits(pm, STANCE_BOX_CROUCH))
            {
                TriggerStanceAnim(ps, ANIM_ET_PRONE_TO_CROUCH);
                return PMF_DUCKED;
            }
            QueueStanceRefusal(pm, EV_STANCE_FORCE_PRONE, 2);
            return current;
        }
        // No room test is needed: the crouch box lies inside the standing box the player already
        // fills.
        TriggerStanceAnim(ps, ANIM_ET_STAND_TO_CROUCH);
        return PMF_DUCKED;
    }
    if (current == PMF_PRONE)
    {
        // Standing is tried first and crouching second, so under a low ceiling the player rises as
        // far as there is room. A refusal is reported only if neither box fits.
        if (StanceBoxFits(pm, STANCE_BOX_STAND))
        {
            TriggerStanceAnim(ps, ANIM_ET_PRONE_TO_STAND);
            return 0;
        }
        if (StanceBoxFits(pm, STANCE_BOX_CROUCH))
            return PMF_DUCKED;
        QueueStanceRefusal(pm, EV_STANCE_FORCE_PRONE, 1);
        return current;
    }
    if (current == PMF_DUCKED)
    {
        if (StanceBoxFits(pm, STANCE_BOX_STAND))
        {
            TriggerStanceAnim(ps, ANIM_ET_CROUCH_TO_STAND);
            return 0;
        }
        QueueStanceRefusal(pm, EV_STANCE_FORCE_CROUCH, 1);
        return current;
    }
    return 0;
}

// A new eye-height target, only between stages.
void ChooseViewHeightTarget(PlayerMoveContext *pm)
{
    PlayerState *ps = pm->ps;
    // A stage is never interrupted from here. A button still held when it ends is picked up then,
    // because DecideStance asks again on the next step.
    if (ps->viewHeightLerpTime != 0)
        return;
    if (ps->pm_type == PM_LASTSTAND)
    {
        ps->viewHeightTarget = PM_VIEWHEIGHT_LASTSTAND;
        return;
    }
    if (ps->pm_flags & PMF_PRONE)
    {
        // Going prone from standing thus takes two targets, a 200 ms stage to crouch and then a
        // 400 ms one to prone. In between, the stance flags are those of the target, not of the
        // request.
        if (ps->viewHeightTarget == PM_VIEWHEIGHT_STAND)
            ps->viewHeightTarget = PM_VIEWHEIGHT_CROUCH; // through crouch height first
        else if (ps->viewHeightTarget != PM_VIEWHEIGHT_PRONE)
        {
            ps->viewHeightTarget = PM_VIEWHEIGHT_PRONE;
            pm->stanceChanged = 1;
            ResetTorso(ps);
            // The timer and its flag are set only when no other timer runs, so one already
            // counting is not overwritten.
            if (ps->pm_time == 0)
            {
                ps->pm_flags |= PMF_JUMPING;
                ps->pm_time = 1800;
            }
        }
        return;
    }
    // Leaving prone leads to crouch height even when standing was asked for; the stand target is
    // chosen once this stage is over.
    if (ps->viewHeightTarget == PM_VIEWHEIGHT_PRONE)
    {
        ps->viewHeightTarget = PM_VIEWHEIGHT_CROUCH;
        pm->stanceChanged = 1;
        ResetTorso(ps);
    }
    else
        ps->viewHeightTarget = (ps->pm_flags & PMF_DUCKED) ? PM_VIEWHEIGHT_CROUCH : PM_VIEWHEIGHT_STAND;
}

void ApplyStanceOfTarget(PlayerMoveContext *pm)
{
    PlayerState *ps = pm->ps;
    // Replaces the requested bits with the stance PM_StanceClass reports. They are cleared before
    // that call, so it cannot answer from the request. This has to run after
    // ChooseViewHeightTarget, which reads the request from the same bits.
    ps->eFlags &= ~(EF_CROUCHING | EF_PRONE);
    ps->pm_flags &= ~(PMF_PRONE | PMF_DUCKED);
    switch (PM_StanceClass(ps))
    {
    case PM_STANCE_PRONE:
        pm->maxs[2] = STANCE_BOX_PRONE;
        ps->eFlags |= EF_PRONE;
        ps->pm_flags |= PMF_PRONE;
        break;
    case PM_STANCE_CROUCH:
        pm->maxs[2] = STANCE_BOX_CROUCH;
        ps->eFlags |= EF_CROUCHING;
        ps->pm_flags |= PMF_DUCKED;
        break;
    default:
        pm->maxs[2] = STANCE_BOX_STAND;
        break;
    }
}

void EnterProne(PlayerMoveContext *pm)
{
    // Runs after ApplyStanceOfTarget, so pm->maxs already has the prone height when the traces
    // below use it.
    PlayerState *ps = pm->ps;
    if (pm->cmd.moveForward != 0 || pm->cmd.moveRight != 0)
    {
        ps->pm_flags &= ~PMF_PRONEMOVE_OVERRIDDEN;
        BG_QueuePlayerStateEvent(ps, EV_RESET_ADS, 0);
        ps->pm_flags &= ~PMF_SIGHT_AIMING;
    }

    // The lift goes only as far as there is room: a ceiling 4 units up gives a fraction of 0.4,
    // and the way down starts 4 units above the origin. The second trace ends at the old origin,
    // so the player never settles lower than before.
    TraceResult trace;
    Vec3 up, settled;
    Vec3_Copy(ps->origin, up);
    up[2] += PRONE_SETTLE_HEIGHT;
    StanceTrace(pm, &trace, ps->origin, pm->mins, pm->maxs, up);
    Vec3_Lerp(ps->origin, up, trace.fraction, up);
    StanceTrace(pm, &trace, up, pm->mins, pm->maxs, ps->origin);
    Vec3_Lerp(up, ps->origin, trace.fraction, settled);
    Vec3_Copy(settled, ps->origin);

    ps->proneDirection = ps->viewangles[1];
    Vec3 down;
    Vec3_Copy(ps->origin, down);
    down[2] -= 0.25f;
    StanceTrace(pm, &trace, ps->origin, pm->mins, pm->maxs, down);
    // Without ground within a quarter unit, or when starting in solid, there is no normal to use
    // and the body lies level.
    if (!trace.startSolid && trace.fraction < 1.0f)
        ps->proneDirectionPitch = Vec3_SlopePitchAtYaw(trace.normal, ps->proneDirection);
    else
        ps->proneDirectionPitch = 0.0f;

    const float pitch = ps->viewangles[0];
    // Keeps the torso pitch within 45 degrees of the view, the same limit the view update
    // enforces, so going prone does not jerk the view. With level ground and a view pitch of 60, d
    // is -60 and the torso starts at 15.
    const float d = Angle_Delta180(ps->proneDirectionPitch, pitch);
    if (d < -45.0f)
        ps->proneTorsoPitch = pitch - 45.0f;
    else if (d > 45.0f)
        ps->proneTorsoPitch = pitch + 45.0f;
    else
        ps->proneTorsoPitch = ps->proneDirectionPitch;
}

// ---------------------------------------------------------------------------
// The prone body

// The contents the body is tested against: no players, no player clip.
constexpr int PRONE_BODY_MASK = MASK_PLAYER_FEET;
// Half the side of the probe cube. A trace stops with the centre this far from a flat surface it
// meets squarely, which is why it is added to reaches and taken off contact heights below.
constexpr float PRONE_PROBE = 6.0f;
// The waist rests this far back from the origin.
constexpr float PRONE_WAIST_OFFSET = 18.0f;
// The legs climb this much when the straight probe is short.
constexpr float PRONE_LEG_CLIMB = 22.0f;
// Beyond these bends between torso and waist the body does not lie.
constexpr float PRONE_BEND_MIN = -50.0f;
constexpr float PRONE_BEND_MAX = 70.0f;
// The body pitches follow a slope at most this fast, in degrees per second.
constexpr float PRONE_PITCH_RATE = 70.0f;

// What the body traces have in common. The trace function may be null for a side, and the cleared
// result then stands as the answer.
struct BodyProbe
{
    PlayerTraceFunc trace;
    int passEntityNum;
};

// Traces the probe box (or a point for size 0); true when clear. stop is
// where it stopped.
bool Probe(const BodyProbe *probe, const Vec3 start, const Vec3 end, float size, TraceResult *trace, Vec3 stop)
{
    const Vec3 mins = {-size, -size, -size};
    const Vec3 maxs = {size, size, size};
    CM_ClearTraceResult(trace);
    if (probe->trace)
        probe->trace(trace, start, mins, maxs, end, probe->passEntityNum, PRONE_BODY_MASK);
    if (stop)
        Vec3_Lerp(start, end, trace->fraction, stop);
    return trace->fraction == 1.0f;
}

// The pitch of a vector: positive when it points down.
float VectorPitch(const Vec3 v)
{
    // A vector 10 forward and 10 down gives 45. The horizontal length is never negative, so the
    // result stays between -90 and 90.
    return -std::atan2(v[2], Vec3_LengthXY(v)) * static_cast<float>(180.0 / M_PI);
}

// Decides the cases where no proper resting place was found. On the ground the fit is refused and
// the pitches stay as they are; in the air the body is accepted lying level. Either pointer may be
// null.
bool BodyFallback(bool onGround, float *torsoPitch, float *waistPitch)
{
    if (onGround)
        return false;
    if (torsoPitch)
        *torsoPitch = 0.0f;
    if (waistPitch)
        *waistPitch = 0.0f;
    return true;
}

// Turns the short way round by at most the rate: at 50 ms a step the limit is 3.5 degrees, so from
// 0 to 10 it passes 3.5 and 7 and then lands exactly on 10.
void StepPitchTowards(float *pitch, float target, float seconds)
{
    float delta = Angle_Delta180(target, *pitch);
    if (delta == 0.0f)
        return;
    const float limit = seconds * PRONE_PITCH_RATE;
    if (Float_Abs(delta) > limit)
        delta = delta > 0.0f ? limit : -limit;
    *pitch = AngleNormalize180(*pitch + delta);
}

} // namespace

// Stages between crouch and prone take 400 ms, those between stand and crouch 200. StepViewHeight
// divides by this, so it must never be 0.
int PM_ViewHeightLerpDuration(bool goingDown, int lerpTarget)
{
    if (lerpTarget == PM_VIEWHEIGHT_PRONE || (lerpTarget == PM_VIEWHEIGHT_CROUCH && !goingDown))
        return 400;
    return 200;
}

float PM_EvalViewHeightCurve(int percent, int lerpTarget, bool goingDown)
{
    const ViewHeightCurvePoint *curve = StageCurve(lerpTarget, goingDown);
    if (!curve)
        return static_cast<float>(lerpTarget);
    if (percent <= 0)
        return curve[0].height;
    for (int i = 1; curve[i].percent >= 0; i++)
    {
        if (curve[i].percent == percent)
            return curve[i].height;
        if (curve[i].percent > percent)
        {
            // The loop starts at 1, so a previous point exists, and strictly rising percents keep
            // the divisor above 0. Stand to crouch at 17 percent lies between 4 and 30: 58.5 - 2.5
            // * 13 / 26 = 57.25.
            const ViewHeightCurvePoint &a = curve[i - 1];
            const ViewHeightCurvePoint &b = curve[i];
            return a.height + (b.height - a.height) * static_cast<float>(percent - a.percent) /
                                  static_cast<float>(b.percent - a.percent);
        }
    }
    return static_cast<float>(lerpTarget);
}

bool PM_FiringFreezesMovement(const PlayerState *ps)
{
    return ps->weaponstate == WEAPON_FIRING && ps->weapon != 0 && PM_ActiveWeaponTraits(ps)->freezeMovementWhenFiring;
}

bool PM_ProneAllowed(PlayerMoveContext *pm)
{
    PlayerState *ps = pm->ps;
    // Tested before the prone flag, so a weapon that forbids prone also refuses a player who is
    // already down.
    if (PM_ActiveWeaponTraits(ps)->blocksProne)
        return false;
    if (ps->pm_flags & PMF_PRONE)
        return true;
    if (ps->groundEntityNum == ENTITYNUM_NONE)
        return false;
    // Asks for the full test, including room to lift the box, and stores the body's pitches in the
    // player state on the way.
    return BG_TestProneBodyFit(ps->clientNum, ps->origin, pm->maxs[0], 30.0f, ps->viewangles[1], &ps->fTorsoPitch,
                               &ps->fWaistPitch, false, true, true, pm->side, PM_PRONE_BODY_LENGTH);
}

void PM_ResolveStance(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    pm->stanceChanged = 0;
    if (ps->pm_type == PM_SPECTATOR)
    {
        Vec3_Set(pm->mins, -8.0f, -8.0f, -8.0f);
        Vec3_Set(pm->maxs, 8.0f, 8.0f, 16.0f);
        ps->pm_flags &= ~(PMF_PRONE | PMF_DUCKED);
        if (pm->cmd.buttons & BUTTON_PRONE)
        {
            pm->cmd.buttons &= ~BUTTON_PRONE;
            BG_QueuePlayerStateEvent(ps, EV_STANCE_FORCE_STAND, 0);
        }
        ps->viewHeightTarget = 0;
        ps->viewHeightCurrent = 0.0f;
        return;
    }

    // The full-height box is the default. The dead, sprinting and vehicle paths return with it,
    // while the normal path replaces the height in ApplyStanceOfTarget.
    Vec3_Set(pm->mins, -15.0f, -15.0f, 0.0f);
    Vec3_Set(pm->maxs, 15.0f, 15.0f, STANCE_BOX_STAND);
    // Read before the flags are rewritten; EnterProne depends on it to run only on the step that
    // first reaches prone.
    const bool wasProne = (ps->pm_flags & PMF_PRONE) != 0;
    if (ps->pm_type >= PM_DEAD)
    {
        ps->viewHeightTarget = PM_VIEWHEIGHT_DEAD;
        StepViewHeight(pm, pml);
        return;
    }
    if (ps->pm_flags & (PMF_SPRINTING | PMF_VEHICLE_ATTACHED))
    {
        if (ps->pm_flags & PMF_SPRINTING)
            ps->eFlags &= ~(EF_CROUCHING | EF_PRONE);
        // The player is put upright without a room test, and the event is queued on each step
        // spent in this state.
        ps->pm_flags &= ~(PMF_PRONE | PMF_DUCKED);
        ps->viewHeightTarget = PM_VIEWHEIGHT_STAND;
        BG_QueuePlayerStateEvent(ps, EV_STANCE_FORCE_STAND, 0);
        StepViewHeight(pm, pml);
        return;
    }

    // The order matters: the request goes into the flags, the target is chosen from them, the eye
    // moves, and the box and flags are then set from the result.
    const int stance = DecideStance(pm);
    ps->pm_flags = (ps->pm_flags & ~(PMF_PRONE | PMF_DUCKED)) | stance;
    ChooseViewHeightTarget(pm);
    StepViewHeight(pm, pml);
    ApplyStanceOfTarget(pm);
    if ((ps->pm_flags & PMF_PRONE) && !wasProne)
        EnterProne(pm);
}

// Lays the body out in three parts from the origin backwards: legs traced straight back, waist
// dropped onto the ground, feet dropped from the end of the legs. The two pitches come from these
// contact points, and a bend limit and two line traces decide last. It changes nothing but the two
// pitches.
bool BG_TestProneBodyFit(int passEntityNum, const Vec3 origin, float radius, float height, float yaw,
                         float *torsoPitch, float *waistPitch, bool alreadyProne, bool onGround,
                         bool groundAcceptable, int side, float bodyLength)
{
    BodyProbe probe = {PM_GetSideRow(side)->trace, passEntityNum};
    TraceResult trace;
    // Half a turn from yaw, so dir points from the shoulders to the feet: yaw 0 gives a body along
    // -x.
    const float yawRadians = (yaw - 180.0f) * static_cast<float>(M_PI / 180.0);
    Vec3 dir = {Float_Cos(yawRadians), Float_Sin(yawRadians), 0.0f};
    const float legLength = bodyLength - PRONE_PROBE;

    if (!alreadyProne)
    {
        const Vec3 mins = {-radius, -radius, 0.0f};
        const Vec3 maxs = {radius, radius, height};
        Vec3 up;
        Vec3_Copy(origin, up);
        up[2] += 10.0f;
        CM_ClearTraceResult(&trace);
        if (probe.trace)
            probe.trace(&trace, origin, mins, maxs, up, passEntityNum, PRONE_BODY_MASK);
        if (trace.allSolid)
            return false;
    }
    if (onGround && !groundAcceptable)
        return false;

    // The legs, straight back from the shoulders; when they come up short they
    // try once more climbing up over what stopped them.
    Vec3 start, end, legPoint;
    Vec3_Copy(origin, start);
    start[2] += height - PRONE_PROBE;
    Vec3_MultiplyAdd(start, legLength, dir, end);
    bool shortened = false;
    float reach = bodyLength;
    if (!Probe(&probe, start, end, PRONE_PROBE, &trace, legPoint))
    {
        if (!onGround)
            return false;
        shortened = true;
        reach = trace.fraction * legLength + PRONE_PROBE;
        // Legs stopped this close to the player's own box leave no room for a body; with radius 15
        // the limit is 17 units.
        if (reach < radius + 2.0f)
            return false;
    }
    // For a height of 30 this is 24 * 0.7 + 18 = 34.8. Legs stopped beyond it are accepted as
    // shortened; nearer ones must climb and reach at least this far.
    const float climbReach = (height - PRONE_PROBE) * 0.7f + 18.0f;
    if (reach < climbReach)
    {
        end[2] += PRONE_LEG_CLIMB;
        Vec3 climb;
        Vec3_Subtract(end, start, climb);
        // dir now slopes upwards, and the waist and leg points below are built along this new
        // direction.
        const float length = Vec3_NormalizeCopy(climb, dir);
        shortened = false;
        if (Probe(&probe, start, end, PRONE_PROBE, &trace, legPoint))
            reach = bodyLength;
        else
        {
            shortened = true;
            reach = length * trace.fraction + PRONE_PROBE;
            if (reach < climbReach)
                return false;
        }
    }

    // The waist, resting on walkable ground below the hips.
    Vec3 waistTop, waistBottom, waist;
    Vec3_MultiplyAdd(origin, PRONE_WAIST_OFFSET, dir, waistTop);
    waistTop[2] += height - PRONE_PROBE;
    const float waistReach = radius * 2.5f + (height - PRONE_PROBE) - PRONE_PROBE;
    Vec3_Copy(waistTop, waistBottom);
    waistBottom[2] -= waistReach;
    if (Probe(&probe, waistTop, waistBottom, PRONE_PROBE, &trace, waist))
        return BodyFallback(onGround, torsoPitch, waistPitch);
    if (!trace.walkable)
        return false;
    waist[2] -= PRONE_PROBE;
    // The distance from the start height down to the ground. On level ground the centre falls from
    // 24 to 6, so 18 plus the probe's 6 gives 24.
    const float drop = waistReach * trace.fraction + PRONE_PROBE;

    // Legs that came up short bend down from the waist towards their point.
    if (shortened)
    {
        if (reach - drop < -0.75f * drop)
            return BodyFallback(onGround, torsoPitch, waistPitch);
        Vec3 bend;
        // The leg is redrawn from the waist through the point where it stopped. Its end is then
        // pulled halfway towards the straight line seen from above, and a blocked trace gets one
        // more try 18 units higher.
        Vec3_Subtract(legPoint, waist, bend);
        Vec3_MultiplyAdd(bend, PRONE_PROBE, dir, bend);
        bend[2] += PRONE_PROBE;
        Vec3_NormalizeAndLength(bend);
        Vec3 from, to, straight;
        Vec3_Copy(waistTop, from);
        Vec3_MultiplyAdd(from, legLength - PRONE_WAIST_OFFSET, bend, to);
        Vec3_MultiplyAdd(origin, legLength, dir, straight);
        to[0] = (to[0] + straight[0]) * 0.5f;
        to[1] = (to[1] + straight[1]) * 0.5f;
        Vec3 stop;
        if (!Probe(&probe, from, to, PRONE_PROBE, &trace, stop))
        {
            Vec3_Copy(stop, from);
            from[2] += 18.0f;
            to[2] += 18.0f;
            if (!Probe(&probe, from, to, PRONE_PROBE, &trace, nullptr))
                return BodyFallback(onGround, torsoPitch, waistPitch);
        }
        // The last trace was clear up to this point, so it replaces the place where the legs first
        // stopped.
        Vec3_Copy(to, legPoint);
    }

    // The feet, on walkable ground below the leg point. A leg point far below
    // the waist would give a negative reach: the probe runs down at least r.
    Vec3 feetBottom, feet;
    Vec3_Copy(legPoint, feetBottom);
    // The probe goes as far below the waist as the leg point is above it, plus the radius. A leg
    // point 24 above the waist with radius 15 is searched 63 units down; one 20 below would give
    // -25, so 15 is used.
    feetBottom[2] -= Float_Max(2.0f * (legPoint[2] - waist[2]) + radius, radius);
    if (Probe(&probe, legPoint, feetBottom, PRONE_PROBE, &trace, feet))
        return BodyFallback(onGround, torsoPitch, waistPitch);
    if (!trace.walkable)
        return false;
    feet[2] -= PRONE_PROBE;

    Vec3 torsoVec, waistVec;
    // Both vectors point forwards, towards the head, so a body lying head-up on a slope gets
    // negative pitches.
    Vec3_Subtract(origin, waist, torsoVec);
    Vec3_Subtract(waist, feet, waistVec);
    const float torso = AngleNormalize180(VectorPitch(torsoVec));
    const float legs = AngleNormalize180(VectorPitch(waistVec));
    // Written before the bend is judged, so a refusal on the ground from here on still leaves the
    // measured pitches with the caller.
    if (torsoPitch)
        *torsoPitch = torso;
    if (waistPitch)
        *waistPitch = legs;
    const float bendAngle = Angle_Delta180(torso, legs);
    bool good = bendAngle >= PRONE_BEND_MIN && bendAngle <= PRONE_BEND_MAX;
    if (good)
    {
        // A clear line along the body, a little above the ground.
        Vec3 a, b, c;
        Vec3_Copy(origin, a);
        Vec3_Copy(waist, b);
        Vec3_Copy(feet, c);
        a[2] += 5.0f;
        b[2] += 5.0f;
        c[2] += 5.0f;
        good = Probe(&probe, a, b, 0.0f, &trace, nullptr) && Probe(&probe, b, c, 0.0f, &trace, nullptr);
    }
    if (good)
        return true;
    return BodyFallback(onGround, torsoPitch, waistPitch);
}

void PM_UpdateProneOrientation(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    if (!(ps->pm_flags & PMF_PRONE))
        return;
    const bool groundPlane = pml->onGround != 0;
    if (ps->groundEntityNum == ENTITYNUM_NONE)
    {
        const bool acceptable = groundPlane ? pml->groundTrace.walkable != 0 : true;
        // In the air a missing floor counts as a fit, with level pitches. What fails is legs that
        // are blocked or ground under the waist or feet that is too steep. The stance does not
        // change here; the event and the flag report the failure.
        if (!BG_TestProneBodyFit(ps->clientNum, ps->origin, 15.0f, 30.0f, ps->proneDirection, &ps->fTorsoPitch,
                                 &ps->fWaistPitch, true, false, acceptable, pm->side, PM_PRONE_BODY_LENGTH))
        {
            BG_QueuePlayerStateEvent(ps, EV_STANCE_FORCE_CROUCH, 0);
            ps->pm_flags |= PMF_PRONE_BLOCKED;
        }
    }
    else if (groundPlane && !pml->groundTrace.walkable)
        BG_QueuePlayerStateEvent(ps, EV_STANCE_FORCE_CROUCH, 0);

    // The same ground normal is read along two yaws, the body's and the view's, since the torso
    // may be twisted against the legs. Without a ground plane both pitches ease back to level.
    const float bodySlope = groundPlane ? Vec3_SlopePitchAtYaw(pml->groundTrace.normal, ps->proneDirection) : 0.0f;
    StepPitchTowards(&ps->proneDirectionPitch, bodySlope, pml->frameSeconds);
    const float torsoSlope = groundPlane ? Vec3_SlopePitchAtYaw(pml->groundTrace.normal, ps->viewangles[1]) : 0.0f;
    StepPitchTowards(&ps->proneTorsoPitch, torsoSlope, pml->frameSeconds);
}
