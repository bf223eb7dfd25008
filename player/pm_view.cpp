// The view update of a move step: the command's angles through delta_angles,
// then the limits of the player's situation (pitch limits, a mounted weapon's
// arc, the yaw cap on a ladder, the prone body that must turn with the view
// and may block it) and the lean with its collision test. Every clamp writes
// its excess back into delta_angles, so the next command, which still carries
// the raw input, lands on the clamped view.
#include "player/pm_local.h"

namespace
{

constexpr float SHORT_TO_DEGREES = 360.0f / 65536.0f;

// The prone body turns at most this fast behind the view.
constexpr float PRONE_TURN_DEGREES_PER_MS = 55.0f * 0.001f;
// The prone view pitch stays this close to the torso's pitch.
constexpr float PRONE_PITCH_CAP = 45.0f;
// A turn test blends the tested yaw this far towards the view per degree of gap.
constexpr float PRONE_TURN_BLEND_RANGE = 240.0f;
// The retry loops of the prone turn move one degree per try; a gap is at most
// 180 degrees, so more tries than this only happen for a yaw that is not a
// number, and end with the loops' own fall-back.
constexpr int PRONE_TURN_MAX_TRIES = 400;

constexpr float LEAN_OUT_MSEC = 350.0f;
constexpr float LEAN_BACK_MSEC = 280.0f;
constexpr float LEAN_MAX = 0.5f;
constexpr float LEAN_MAX_PRONE = 0.25f;
constexpr float LEAN_ROLL = 16.0f;
constexpr float LEAN_DISTANCE = 20.0f;
constexpr float LEAN_BOX = 8.0f;

float CommandAngle(const UserCmd *cmd, int axis)
{
    return static_cast<float>(cmd->angles[axis] & 0xFFFF) * SHORT_TO_DEGREES;
}

// The excess rule of every cap: with d the gap from the angle to base, an
// angle more than range away is put on the range's edge and the excess goes
// into delta_angles. Returns the capped angle (unchanged when within range).
float CapAngle(PlayerState *ps, int axis, float angle, float base, float range, float d)
{
    if (d > range)
    {
        ps->delta_angles[axis] += d - range;
        return AngleNormalize360(base - range);
    }
    if (d < -range)
    {
        ps->delta_angles[axis] += d + range;
        return AngleNormalize360(base + range);
    }
    return angle;
}

void ApplyMountedArc(PlayerState *ps, float previousYaw)
{
    for (int axis = 0; axis < 2; axis++)
    {
        const float base = ps->viewAngleClampBase[axis];
        const float range = ps->viewAngleClampRange[axis];
        if (range >= 180.0f)
            continue;
        const float angle = ps->viewangles[axis];
        // The yaw goes through the yaw before the command, so that a turn of
        // more than half a circle within one step is measured the right way.
        const float d = axis == 0 ? AngleNormalize180(base - angle)
                                  : AngleNormalize180(base - previousYaw) + AngleNormalize180(previousYaw - angle);
        ps->viewangles[axis] = CapAngle(ps, axis, angle, base, range, d);
    }
}

// ---------------------------------------------------------------------------
// The prone turn

struct ProneTurn
{
    PlayerState *ps;
    int side;
    bool onGround;
    // The last body fit asked for: the retries ask the same yaw again and again.
    float cachedYaw;
    bool cachedFit;
    bool cacheValid;
};

// The prone body at yaw, short as while turning.
bool BodyFitsAt(ProneTurn *turn, float yaw)
{
    if (turn->cacheValid && turn->cachedYaw == yaw)
        return turn->cachedFit;
    PlayerState *ps = turn->ps;
    turn->cachedFit = BG_TestProneBodyFit(ps->clientNum, ps->origin, 15.0f, 30.0f, yaw, nullptr, nullptr, true,
                                          turn->onGround, true, turn->side, PM_PRONE_TURN_BODY_LENGTH);
    turn->cachedYaw = yaw;
    turn->cacheValid = true;
    return turn->cachedFit;
}

// The body tested part of the way from yaw towards the view, as the legs lie
// while the torso twists, with a length between the turning and the full one.
bool TurnTestPasses(ProneTurn *turn, float yaw)
{
    PlayerState *ps = turn->ps;
    const float gap = AngleNormalize180(yaw - ps->viewangles[1]);
    const float d = Float_Abs(gap) / PRONE_TURN_BLEND_RANGE;
    const float testYaw = AngleNormalize360(yaw - gap * (1.0f - d));
    const float length = d * PM_PRONE_TURN_BODY_LENGTH + (1.0f - d) * PM_PRONE_BODY_LENGTH;
    return BG_TestProneBodyFit(ps->clientNum, ps->origin, 15.0f, 30.0f, testYaw, &ps->fTorsoPitch, &ps->fWaistPitch,
                               true, turn->onGround, true, turn->side, length);
}

// Turns the body towards the view by at most the step's turn rate. Returns
// true when the turn was blocked.
bool TurnBodyTowardsView(ProneTurn *turn, float msec, float wantedYaw)
{
    PlayerState *ps = turn->ps;
    const float delta = AngleNormalize180(ps->proneDirection - wantedYaw);
    const float step = msec * PRONE_TURN_DEGREES_PER_MS;
    float target;
    if (Float_Abs(delta) < step)
        target = wantedYaw;
    else
        target = delta > 0.0f ? ps->proneDirection - step : ps->proneDirection + step;

    bool blocked = false;
    bool lastTry = false;
    for (int tries = 0; tries < PRONE_TURN_MAX_TRIES; tries++)
    {
        if (TurnTestPasses(turn, target))
        {
            if (BodyFitsAt(turn, ps->viewangles[1]) && BodyFitsAt(turn, target))
                ps->proneDirection = AngleNormalize360(target);
            else
                blocked = true;
            return blocked;
        }
        if (lastTry)
            return true;
        // Back towards the body by a degree; the last try is the body itself.
        const float remaining = AngleNormalize180(ps->proneDirection - target);
        if (Float_Abs(remaining) <= 1.0f)
        {
            target = ps->proneDirection;
            lastTry = true;
            blocked = true;
        }
        else
            target += remaining > 0.0f ? 1.0f : -1.0f;
    }
    return true;
}

// Moves the view back towards a body that does not fit where the view points.
// Returns true when the view was held.
bool HoldViewToBody(ProneTurn *turn)
{
    PlayerState *ps = turn->ps;
    float gap = AngleNormalize180(ps->proneDirection - ps->viewangles[1]);
    if (gap == 0.0f)
        return false;
    // Moving the view to the body and measuring the gap again lands the test
    // yaw back on the body direction; it is kept exactly, so no rounding of
    // the two angles can change which yaws are tested.
    const float testYaw = ps->proneDirection;
    bool blocked = false;
    bool lastTry = false;
    for (int tries = 0; tries < PRONE_TURN_MAX_TRIES; tries++)
    {
        const bool fits = BodyFitsAt(turn, testYaw);
        const bool turned = TurnTestPasses(turn, testYaw);
        if (fits && turned)
        {
            ps->proneDirection = testYaw;
            return blocked;
        }
        if (lastTry)
            return true;
        float amount = gap > 0.0f ? 1.0f : -1.0f;
        if (Float_Abs(gap) <= 1.0f)
        {
            amount = gap;
            lastTry = true;
        }
        ps->viewangles[1] += amount;
        ps->delta_angles[1] += amount;
        blocked = true;
        gap = AngleNormalize180(ps->proneDirection - ps->viewangles[1]);
    }
    return true;
}

void ApplyProneTurn(PlayerState *ps, float msec, const UserCmd *cmd, int side, float previousYaw)
{
    ProneTurn turn = {};
    turn.ps = ps;
    turn.side = side;
    turn.onGround = ps->groundEntityNum != ENTITYNUM_NONE;
    const float wantedYaw = ps->viewangles[1];
    const float yawCap = bgDvars.bg_prone_yawcap->current.value;

    bool blocked = false;
    const float delta = AngleNormalize180(ps->proneDirection - wantedYaw);
    const bool stick = cmd->moveForward != 0 || cmd->moveRight != 0;
    if (Float_Abs(delta) > yawCap - 5.0f || (stick && delta != 0.0f))
        blocked = TurnBodyTowardsView(&turn, msec, wantedYaw);
    if (HoldViewToBody(&turn))
        blocked = true;

    const float gap = AngleNormalize180(ps->proneDirection - ps->viewangles[1]);
    ps->viewangles[1] = CapAngle(ps, 1, ps->viewangles[1], ps->proneDirection, yawCap, gap);

    if (blocked)
    {
        ps->pm_flags |= PMF_PRONE_BLOCKED;
        // Held within a degree of where it was while the input pushed on the
        // same way: settle back to it, so the view does not creep.
        const float moved = AngleNormalize180(ps->viewangles[1] - previousYaw);
        const float wanted = AngleNormalize180(wantedYaw - previousYaw);
        if (Float_Abs(moved) <= 1.0f && (moved > 0.0f) == (wanted > 0.0f))
        {
            const float back = -moved * 0.98f;
            ps->viewangles[1] += back;
            ps->delta_angles[1] += back;
        }
    }

    const float pitchGap = AngleNormalize180(ps->proneTorsoPitch - ps->viewangles[0]);
    if (pitchGap > PRONE_PITCH_CAP)
    {
        ps->delta_angles[0] += pitchGap - PRONE_PITCH_CAP;
        ps->viewangles[0] = AngleNormalize180(ps->proneTorsoPitch - PRONE_PITCH_CAP);
    }
    else if (pitchGap < -PRONE_PITCH_CAP)
    {
        ps->delta_angles[0] += pitchGap + PRONE_PITCH_CAP;
        ps->viewangles[0] = AngleNormalize180(ps->proneTorsoPitch + PRONE_PITCH_CAP);
    }
}

// ---------------------------------------------------------------------------
// Lean

int LeanInput(const PlayerState *ps, const UserCmd *cmd)
{
    if ((ps->pm_flags & PMF_FROZEN) || ps->pm_type >= PM_DEAD || (ps->eFlags & EF_MOUNTED))
        return 0;
    if (ps->groundEntityNum == ENTITYNUM_NONE && ps->pm_type != PM_FROZEN)
        return 0;
    int lean = 0;
    if (cmd->buttons & BUTTON_LEAN_LEFT)
        lean -= 1;
    if (cmd->buttons & BUTTON_LEAN_RIGHT)
        lean += 1;
    return lean;
}

void UpdateLean(PlayerState *ps, float msec, const UserCmd *cmd, int side)
{
    const float maxLean = ps->viewHeightTarget == PM_VIEWHEIGHT_PRONE ? LEAN_MAX_PRONE : LEAN_MAX;
    const int input = LeanInput(ps, cmd);
    float leanf = ps->leanf;
    if (input == 0)
    {
        const float step = msec / LEAN_BACK_MSEC * maxLean;
        if (leanf > 0.0f)
            leanf = Float_Max(leanf - step, 0.0f);
        else if (leanf < 0.0f)
            leanf = Float_Min(leanf + step, 0.0f);
    }
    else
    {
        const float step = msec / LEAN_OUT_MSEC * maxLean;
        const float goal = static_cast<float>(input) * maxLean;
        if (leanf < goal)
            leanf = Float_Min(leanf + step, goal);
        else if (leanf > goal)
            leanf = Float_Max(leanf - step, goal);
    }
    ps->leanf = leanf;
    if (leanf == 0.0f)
        return;

    // How far the eye can lean out before an 8-unit box meets the world; the
    // offset grows as f (2 - f), so the fraction of it that is free gives
    // the lean 1 - sqrt(1 - fraction).
    Vec3 start, end;
    Vec3_Copy(ps->origin, start);
    start[2] += ps->viewHeightCurrent;
    Vec3_Copy(start, end);
    Vec3_AddLeanOffset(end, ps->viewangles[1], leanf > 0.0f ? 1.0f : -1.0f, LEAN_ROLL, LEAN_DISTANCE);
    const Vec3 mins = {-LEAN_BOX, -LEAN_BOX, -LEAN_BOX};
    const Vec3 maxs = {LEAN_BOX, LEAN_BOX, LEAN_BOX};
    TraceResult trace;
    CM_ClearTraceResult(&trace);
    const PlayerSideRow *row = PM_GetSideRow(side);
    if (row->trace)
        row->trace(&trace, start, mins, maxs, end, ps->clientNum, MASK_PLAYERSOLID);
    const float allowed = 1.0f - Float_Sqrt(1.0f - Float_Clamp(trace.fraction, 0.0f, 1.0f));
    if (Float_Abs(leanf) > allowed)
        ps->leanf = leanf > 0.0f ? allowed : -allowed;
}

} // namespace

void PM_ApplyCmdViewAngles(PlayerState *ps, float msec, const UserCmd *cmd, int side)
{
    if (ps->pm_type == PM_INTERMISSION)
        return;
    if (ps->pm_type >= PM_DEAD)
    {
        // The server game asks for the dead player's yaw with 999; the death
        // camera reads it back in whole degrees, 0 to 359 (a yaw a hair below
        // a whole turn normalises to 360 in single precision).
        if (ps->stats[1] == 999)
            ps->stats[1] = static_cast<int>(AngleNormalize360(CommandAngle(cmd, 1) + ps->delta_angles[1])) % 360;
        UpdateLean(ps, msec, cmd, side);
        return;
    }

    const float previousYaw = ps->viewangles[1];
    for (int axis = 0; axis < 3; axis++)
    {
        const float commanded = CommandAngle(cmd, axis);
        float a = AngleNormalize180(commanded + ps->delta_angles[axis]);
        if (axis == 0)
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
        ps->viewangles[axis] = AngleNormalize180(a);
    }

    if (ps->eFlags & EF_MOUNTED)
    {
        ApplyMountedArc(ps, previousYaw);
        return;
    }
    if (ps->pm_flags & PMF_MANTLE)
    {
        PM_CapMantleYaw(ps);
        return;
    }
    const float ladderCap = bgDvars.bg_ladder_yawcap->current.value;
    if ((ps->pm_flags & PMF_LADDER) && ps->groundEntityNum == ENTITYNUM_NONE && ladderCap != 0.0f)
    {
        const float facing = Vec3_YawDegrees(ps->vLadderVec) + 180.0f;
        const float d = AngleNormalize180(facing - ps->viewangles[1]);
        ps->viewangles[1] = CapAngle(ps, 1, ps->viewangles[1], facing, ladderCap, d);
    }
    if (ps->pm_flags & PMF_PRONE)
        ApplyProneTurn(ps, msec, cmd, side, previousYaw);
    if (ps->pm_type != PM_NOCLIP && ps->pm_type != PM_FASTNOCLIP && ps->pm_type != PM_SPECTATOR)
        UpdateLean(ps, msec, cmd, side);
}
