// The movement modes a move step chooses between: the walk move on walkable
// ground, the air move, and the spectator and noclip flights. They share
// friction, acceleration with the inertia limit and the scaling of the
// command's stick into a wish speed. Float operations keep the order written
// here: both sides must compute the same bits.
#include "player/pm_local.h"

#include "universal/com_print.h"

// ---------------------------------------------------------------------------
// Friction and acceleration

void PM_ApplyFriction(PlayerState *ps, PlayerMoveLocal *pml)
{
    Vec3 v;
    Vec3_Copy(ps->velocity, v);
    // On walkable ground only horizontal speed is measured, so the height part neither adds
    // friction nor keeps a slow body moving. The resulting scale is still applied to all three
    // components.
    if (pml->onWalkableGround)
        v[2] = 0.0f;
    const float speed = Vec3_Length(v);
    // Under 1 unit per second the body stops outright. This also keeps the division by speed
    // further down away from zero.
    if (speed < 1.0f)
    {
        Vec3_Clear(ps->velocity);
        return;
    }

    float drop = 0.0f;
    // The melee charge replaces ground friction with a flat loss per second that does not depend
    // on the speed.
    if (ps->pm_flags & PMF_MELEE_CHARGE)
        drop = bgDvars.player_meleeChargeFriction->current.value * pml->frameSeconds;
    else if (pml->onWalkableGround && !(pml->groundTrace.surfaceFlags & SURF_SLICK) &&
             !(ps->pm_flags & PMF_TIME_KNOCKBACK))
    {
        // Below stopspeed the friction acts as if the body moved at stopspeed, so it comes to rest
        // instead of creeping ever slower. With stopspeed 100, friction 5 and a 0.05 s step, a
        // speed of 40 loses 25, not 10.
        float control = Float_Max(speed, bgDvars.stopspeed->current.value);
        if (ps->pm_flags & PMF_TIME_HARDLANDING)
            control *= 0.3f;
        else if (ps->pm_flags & PMF_JUMPING)
            control *= PM_JumpFrictionScale(ps);
        drop = bgDvars.friction->current.value * control * pml->frameSeconds;
    }
    // Added to whatever drop was chosen above, so a spectator off the ground still slows: a 0.02 s
    // step takes a tenth of the speed.
    if (ps->pm_type == PM_SPECTATOR)
        drop += pml->frameSeconds * speed * 5.0f;

    // The floor at 0 lets a long step stop the body but not turn it around.
    const float scale = Float_Max(speed - drop, 0.0f) / speed;
    Vec3_Scale(ps->velocity, scale, ps->velocity);
}

// The inertia limit: a sharp turn against the smoothed velocity gets at most
// "inertiaMax" of acceleration.
static float PM_LimitInertia(const PlayerState *ps, const Vec3 wishdir, float accelspeed)
{
    const float inertiaMax = bgDvars.inertiaMax->current.value;
    // From here on accelspeed is above the limit, so returning inertiaMax can lower an
    // acceleration but not raise one.
    if (ps->pm_type == PM_NOCLIP || accelspeed <= inertiaMax)
        return accelspeed;
    const float *old = ps->smoothedVelocity;
    const float oldSq = old[0] * old[0] + old[1] * old[1];
    // A smoothed velocity this small has no useful heading to compare with, and its length is a
    // divisor below.
    if (oldSq < 0.0001f)
        return accelspeed;
    // The horizontal velocity as it would be after the full acceleration; height plays no part in
    // the turn test.
    const float n[2] = {ps->velocity[0] + wishdir[0] * accelspeed, ps->velocity[1] + wishdir[1] * accelspeed};
    const float nLength = Float_Sqrt(n[0] * n[0] + n[1] * n[1]);
    if (nLength == 0.0f)
        return accelspeed;
    // The cosine between the new and the smoothed heading: 1 is straight on, 0 a right angle, -1 a
    // reversal. inertiaAngle is compared with this cosine, not with degrees.
    const float c = (n[0] * old[0] + n[1] * old[1]) / (nLength * Float_Sqrt(oldSq));
    const bool debug = bgDvars.inertiaDebug->current.enabled;
    if (debug)
        Com_PrintChannel(CON_CHANNEL_PLAYERWEAP, "angle is %f (oldVel is (%f,%f), vel is (%f, %f))\n", c, old[0],
                         old[1], n[0], n[1]);
    if (c < bgDvars.inertiaAngle->current.value)
    {
        if (debug)
            Com_PrintChannel(CON_CHANNEL_PLAYERWEAP, "clamping acceleration from %f to %f\n", accelspeed, inertiaMax);
        return inertiaMax;
    }
    return accelspeed;
}

// Adds speed along wishdir only up to wishspeed, measured by the share of the velocity that
// already points that way: with wishspeed 200 and 150 along wishdir, at most 50 is added. Speed
// across wishdir is untouched, which is why the modes apply friction first. wishdir must be of
// unit length, or zero together with a zero wishspeed.
void PM_AccelerateDir(const Vec3 wishdir, PlayerState *ps, PlayerMoveLocal *pml, float wishspeed, float accel)
{
    // On a ladder the whole velocity is pulled toward the wished one, so this branch also brakes
    // and removes sideways speed. The step is capped at the remaining difference, so it lands on
    // the wished velocity without overshooting.
    if (ps->pm_flags & PMF_LADDER)
    {
        Vec3 push;
        Vec3_Scale(wishdir, wishspeed, push);
        Vec3_Subtract(push, ps->velocity, push);
        const float pushLength = Vec3_NormalizeAndLength(push);
        const float step = Float_Min(pushLength, pml->frameSeconds * accel * wishspeed);
        Vec3_MultiplyAdd(ps->velocity, step, push, ps->velocity);
        return;
    }
    const float addspeed = wishspeed - Vec3_Dot(ps->velocity, wishdir);
    // Already fast enough in this direction. Excess speed is left to friction, not braked here.
    if (addspeed <= 0.0f)
        return;
    // The same stopspeed floor as in PM_ApplyFriction, so that a small wish speed can still
    // overcome the friction taken just before.
    float accelspeed = pml->frameSeconds * accel * Float_Max(wishspeed, bgDvars.stopspeed->current.value);
    if (accelspeed > addspeed)
        accelspeed = addspeed;
    accelspeed = PM_LimitInertia(ps, wishdir, accelspeed);
    Vec3_MultiplyAdd(ps->velocity, accelspeed, wishdir, ps->velocity);
}

// ---------------------------------------------------------------------------
// Speed scales

static float AimOrLeanScale(const PlayerState *ps)
{
    // Aiming and leaning share one factor; doing both does not slow the player twice.
    return ((ps->pm_flags & PMF_ADS) || ps->leanf != 0.0f) ? 0.4f : 1.0f;
}

static float FlyTypeScale(const PlayerState *ps)
{
    switch (ps->pm_type)
    {
    case PM_NOCLIP:
        return 3.0f;
    case PM_FASTNOCLIP:
        return 6.0f;
    case PM_SPECTATOR:
        return bgDvars.player_spectateSpeedScale->current.value;
    default:
        return 1.0f;
    }
}

float PM_StickSpeedScale(const UserCmd *cmd, const PlayerState *ps)
{
    return PM_FlySpeedScale(ps, cmd->moveForward, cmd->moveRight, 0);
}

// Gives the factor that turns a stick vector's length into a speed, so that a diagonal is no
// faster than a straight push. With speed 190, forward 127 alone gives 190/127, times length 127
// is 190. Forward and right at 127 have length 179.6, and the factor shrinks to 190/179.6, which
// again gives 190. Half a push gives about half the speed.
float PM_FlySpeedScale(const PlayerState *ps, int forward, int right, int up)
{
    const int af = forward < 0 ? -forward : forward;
    const int ar = right < 0 ? -right : right;
    const int au = up < 0 ? -up : up;
    int m = af > ar ? af : ar;
    if (au > m)
        m = au;
    // A centred stick has length 0 and would divide by zero below.
    if (m == 0)
        return 0.0f;
    const float total = Float_Sqrt(static_cast<float>(forward * forward + right * right + up * up));
    float scale = static_cast<float>(m) * static_cast<float>(ps->speed) / (total * 127.0f);
    scale *= AimOrLeanScale(ps);
    return scale * FlyTypeScale(ps);
}

// The stance share of the walking speed, blended while the view height moves
// down to prone or up from prone to crouch.
float PM_StanceSpeedScale(const PlayerMoveContext *pm)
{
    const PlayerState *ps = pm->ps;
    // A lerp time of 0 means no blend is running, and the stance alone decides.
    if (ps->viewHeightLerpTime != 0)
    {
        // Subtracted in 64 bits so that the difference of two times cannot overflow an int.
        const float since = static_cast<float>(static_cast<int64_t>(pm->cmd.serverTime) - ps->viewHeightLerpTime);
        if (ps->viewHeightLerpTarget == PM_VIEWHEIGHT_PRONE)
        {
            // Going down, the share falls from 0.65 to 0.15 over 400 ms: after 100 ms it is 0.75 *
            // 0.65 + 0.25 * 0.15 = 0.525. At or before the start time the stance below decides.
            const float a = Float_Clamp(since / 400.0f, 0.0f, 1.0f);
            if (a > 0.0f)
                return (1.0f - a) * 0.65f + a * 0.15f;
        }
        else if (ps->viewHeightLerpTarget == PM_VIEWHEIGHT_CROUCH && !ps->viewHeightLerpDown)
        {
            // Getting up from prone runs the same blend backwards: after 100 ms the share is
            // 0.275. Once past 400 ms it is the crouch share, whatever stance class the state
            // reports.
            const float c = since / 400.0f;
            if (c > 1.0f)
                return 0.65f;
            if (c > 0.0f)
                return (1.0f - c) * 0.15f + c * 0.65f;
        }
    }
    switch (PM_StanceClass(ps))
    {
    case PM_STANCE_PRONE:
        return 0.15f;
    case PM_STANCE_CROUCH:
        return 0.65f;
    default:
        return 1.0f;
    }
}

// Works like PM_FlySpeedScale, but with the back and strafe factors applied to the larger stick
// part and not to the direction. Straight back at 127 with a back scale of 0.7 and speed 190 gives
// a wish speed of 133, while the direction stays that of the raw stick.
float PM_WalkSpeedScale(const UserCmd *cmd, const PlayerMoveContext *pm)
{
    const PlayerState *ps = pm->ps;
    float f = static_cast<float>(cmd->moveForward);
    if (cmd->moveForward < 0)
        f *= bgDvars.player_backSpeedScale->current.value;
    const float m =
        Float_Max(Float_Abs(f), Float_Abs(static_cast<float>(cmd->moveRight) * bgDvars.player_strafeSpeedScale->current.value));
    // Covers the centred stick, which would divide by zero below, and also a back or strafe scale
    // of 0.
    if (m == 0.0f)
        return 0.0f;
    const int fm = cmd->moveForward, rm = cmd->moveRight;
    float scale = m * static_cast<float>(ps->speed) / (Float_Sqrt(static_cast<float>(fm * fm + rm * rm)) * 127.0f);

    // A sight that is even partly up while prone costs the same as full aiming, both here and in
    // the choice of the weapon's scale below.
    const bool proneRaised = (ps->pm_flags & PMF_PRONE) && ps->fWeaponPosFrac > 0.0f;
    if ((ps->pm_flags & PMF_ADS) || ps->leanf != 0.0f || proneRaised)
        scale *= 0.4f;
    if (ps->pm_flags & PMF_SPRINTING)
        scale *= bgDvars.player_sprintSpeedScale->current.value;

    // The noclip modes take a fixed factor in place of the stance share.
    if (ps->pm_type == PM_NOCLIP)
        scale *= 3.0f;
    else if (ps->pm_type == PM_FASTNOCLIP)
        scale *= 6.0f;
    else
        scale *= PM_StanceSpeedScale(pm);

    if (ps->weapon)
    {
        const PmWeaponTraits *weapon = PM_ActiveWeaponTraits(ps);
        // The hip scale applies when not aiming. The aiming scale also steps in when the hip scale
        // is 0 or negative; a scale that is not positive is skipped.
        if (weapon->moveSpeedScale > 0.0f && !(ps->pm_flags & PMF_ADS) && !proneRaised)
            scale *= weapon->moveSpeedScale;
        else if (weapon->adsMoveSpeedScale > 0.0f)
            scale *= weapon->adsMoveSpeedScale;
    }
    if ((ps->pm_flags & PMF_SHELLSHOCKED) && BG_ShellShockSlowsMovement(ps->shellshockIndex))
        scale *= 0.4f;
    return scale * ps->moveSpeedScaleMultiplier;
}

// The slowdown after damage; the damage timer runs down by the step.
static float PM_DamageSlowdown(PlayerState *ps, const PlayerMoveLocal *pml)
{
    const float maxTime = bgDvars.player_dmgtimer_maxTime->current.value;
    float factor = 1.0f;
    // The slowdown is strongest at a full timer and fades with it: with maxTime 750 and minScale
    // 0.5, a timer of 750 gives 0.5 and one of 375 gives 0.75. The factor is taken before the
    // timer is lowered for this step.
    if (ps->damageTimer != 0 && maxTime != 0.0f)
        factor = 1.0f + static_cast<float>(ps->damageTimer) * (-bgDvars.player_dmgtimer_minScale->current.value / maxTime);
    // By whole milliseconds: frameSeconds x 1000 is not always a whole number.
    ps->damageTimer = ps->damageTimer > pml->frameMsec ? ps->damageTimer - pml->frameMsec : 0;
    return factor;
}

// ---------------------------------------------------------------------------
// Movement direction of the legs

void PM_UpdateLegsDirection(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    // Leaves movementDir as the angle of the legs against the view, in whole degrees from -90 to
    // 90. It compares the origin with the step's start, so the modes call it after the move
    // itself.
    PlayerState *ps = pm->ps;
    const float viewYaw = ps->viewangles[1];
    float dir;
    if ((ps->pm_flags & PMF_PRONE) && !(ps->eFlags & EF_MOUNTED))
        dir = AngleNormalize180(ps->proneDirection - viewYaw);
    else if (ps->pm_flags & PMF_LADDER)
        dir = AngleNormalize180(Vec3_YawDegrees(ps->vLadderVec) + 180.0f - viewYaw);
    else
    {
        const float dx = ps->origin[0] - pml->startOrigin[0];
        const float dy = ps->origin[1] - pml->startOrigin[1];
        const bool stick = pm->cmd.moveForward != 0 || pm->cmd.moveRight != 0;
        // The legs turn only for a real move on the ground: covering no more than 5 units per
        // second, as when pushing against a wall, leaves them straight.
        if (!stick || ps->groundEntityNum == ENTITYNUM_NONE ||
            Float_Sqrt(dx * dx + dy * dy) <= pml->frameSeconds * 5.0f)
            dir = 0.0f;
        else
        {
            const float moveYaw = std::atan2(dy, dx) * static_cast<float>(180.0 / M_PI);
            dir = AngleNormalize180(moveYaw - viewYaw);
            // Walking backwards turns the angle by half a circle, so the legs step back instead of
            // facing about: a move at 135 degrees becomes -45.
            if (pm->cmd.moveForward < 0)
                dir = AngleNormalize180(dir + 180.0f);
        }
    }
    // The negated test also catches NaN, which becomes 0; converting NaN to an int below would be
    // undefined.
    if (!(dir >= -90.0f))
        dir = dir != dir ? 0.0f : -90.0f;
    else if (dir > 90.0f)
        dir = 90.0f;
    ps->movementDir = static_cast<int>(dir);
}

// ---------------------------------------------------------------------------
// The modes

// forward and right without their height, normalised.
static void FlatAxes(const PlayerMoveLocal *pml, Vec3 forward, Vec3 right)
{
    // Renormalising keeps the full push while looking up or down: a forward of (0.5, 0, -0.87)
    // becomes (1, 0, 0).
    Vec3_Set(forward, pml->forward[0], pml->forward[1], 0.0f);
    Vec3_Set(right, pml->right[0], pml->right[1], 0.0f);
    Vec3_NormalizeAndLength(forward);
    Vec3_NormalizeAndLength(right);
}

// The result is in stick units, so its length must still be multiplied by a speed scale. Its
// height is 0, so a pitched view does not lift the wish.
static void WishFromStick(const PlayerMoveLocal *pml, const UserCmd *cmd, Vec3 wishvel)
{
    Vec3 forward, right;
    FlatAxes(pml, forward, right);
    const float fm = static_cast<float>(cmd->moveForward);
    const float rm = static_cast<float>(cmd->moveRight);
    for (int i = 0; i < 2; i++)
        wishvel[i] = forward[i] * fm + right[i] * rm;
    wishvel[2] = 0.0f;
}

void PM_MoveOnGround(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    UserCmd *cmd = &pm->cmd;
    // The jumping flag still being set in the ground mode means the player has landed from a jump.
    if (ps->pm_flags & PMF_JUMPING)
        PM_JumpLandSlowdown(ps);
    // The reduced strafe is written back into the command, so the speed scale and the wish
    // direction below both use it.
    if (ps->pm_flags & PMF_SPRINTING)
    {
        // Kept within the command's range whatever the scale.
        const float strafe = static_cast<float>(cmd->moveRight) * bgDvars.player_sprintStrafeSpeedScale->current.value;
        cmd->moveRight = static_cast<int8_t>(Float_Clamp(strafe, -127.0f, 127.0f));
    }
    // Tried before friction, because PM_MoveInAir applies its own; friction here first would slow
    // the jumping step twice.
    if (PM_TryStartJump(pm, pml))
    {
        PM_MoveInAir(pm, pml);
        return;
    }

    PM_ApplyFriction(ps, pml);
    const float scale = PM_WalkSpeedScale(cmd, pm) * PM_DamageSlowdown(ps, pml);

    Vec3 wishvel, wishdir;
    WishFromStick(pml, cmd, wishvel);
    // The wish speed comes from the flat stick vector, before the direction is laid along the
    // ground, so a slope does not change it.
    const float wishLength = Vec3_NormalizeCopy(wishvel, wishdir);
    const float wishspeed = wishLength * scale;
    PM_ProjectOntoGround(wishdir, pml->groundTrace.normal, wishdir);

    const bool slick = (pml->groundTrace.surfaceFlags & SURF_SLICK) != 0;
    const bool knockback = (ps->pm_flags & PMF_TIME_KNOCKBACK) != 0;
    float accel;
    // On slick ground or under knockback the body steers as weakly as in the air, and
    // PM_ApplyFriction adds no ground friction either, so it slides.
    if (slick || knockback)
        accel = 1.0f;
    else
    {
        const int stance = PM_StanceClass(ps);
        accel = stance == PM_STANCE_PRONE ? 19.0f : stance == PM_STANCE_CROUCH ? 12.0f : 9.0f;
    }
    // A hard landing cuts acceleration to a quarter, while PM_ApplyFriction cuts the friction to
    // 0.3.
    if (ps->pm_flags & PMF_TIME_HARDLANDING)
        accel *= 0.25f;

    PM_AccelerateDir(wishdir, ps, pml, wishspeed, accel);
    // Gravity goes in before the projection below, so its part along the slope remains and pulls
    // the sliding body downhill.
    if (slick || knockback)
        ps->velocity[2] -= static_cast<float>(ps->gravity) * pml->frameSeconds;
    PM_ProjectOntoGround(ps->velocity, pml->groundTrace.normal, ps->velocity);

    // A body without horizontal speed skips the collision move altogether.
    if (ps->velocity[0] != 0.0f || ps->velocity[1] != 0.0f)
        PM_MoveWithSteps(pm, pml, false);
    PM_UpdateLegsDirection(pm, pml);
}

// Also entered from PM_MoveOnGround in the step that starts a jump. Off the ground the friction
// call normally takes nothing, but it still clears a speed below 1 and applies the melee charge's
// drop.
void PM_MoveInAir(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    PM_ApplyFriction(ps, pml);
    const float scale = PM_StickSpeedScale(&pm->cmd, ps);
    Vec3 wishvel, wishdir;
    WishFromStick(pml, &pm->cmd, wishvel);
    const float wishspeed = Vec3_NormalizeCopy(wishvel, wishdir) * scale;
    PM_AccelerateDir(wishdir, ps, pml, wishspeed, 1.0f);
    // This mode can still touch a surface, such as ground too steep to walk on; clipping keeps the
    // velocity from pressing into it.
    if (pml->onGround)
        PM_ClipAgainstPlane(pml->groundTrace.normal, ps->velocity, ps->velocity);
    PM_MoveWithSteps(pm, pml, true);
    PM_UpdateLegsDirection(pm, pml);
}

// The lean buttons serve as up and down in flight; both together cancel out.
static int FlyUpMove(const UserCmd *cmd)
{
    int up = 0;
    if (cmd->buttons & BUTTON_LEAN_RIGHT)
        up += 127;
    if (cmd->buttons & BUTTON_LEAN_LEFT)
        up -= 127;
    return up;
}

void PM_MoveSpectator(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    const UserCmd *cmd = &pm->cmd;
    PM_ApplyFriction(ps, pml);
    const float scale = PM_StickSpeedScale(cmd, ps);
    // The right axis turned a quarter circle gives a level forward: right (0, -1, 0) gives (1, 0,
    // 0). Unlike a flattened forward, it does not vanish when looking straight up or down.
    const Vec3 flatForward = {-pml->right[1], pml->right[0], 0.0f};
    const float fm = static_cast<float>(cmd->moveForward);
    const float rm = static_cast<float>(cmd->moveRight);
    Vec3 wishvel;
    for (int i = 0; i < 3; i++)
        wishvel[i] = scale * (fm * flatForward[i] + rm * pml->right[i]);
    if (ps->speed != 0)
    {
        // Comes to the full flying speed by itself. It is added to the stick's already scaled
        // velocity, so climbing while moving is faster than either alone, and no scale follows the
        // normalising below.
        const float upScale = 127.0f * PM_FlySpeedScale(ps, 0, 0, 127);
        if (cmd->buttons & BUTTON_LEAN_RIGHT)
            wishvel[2] += upScale;
        if (cmd->buttons & BUTTON_LEAN_LEFT)
            wishvel[2] -= upScale;
    }
    Vec3 wishdir;
    const float wishspeed = Vec3_NormalizeCopy(wishvel, wishdir);
    PM_AccelerateDir(wishdir, ps, pml, wishspeed, 8.0f);
    PM_MoveWithSteps(pm, pml, false);
}

// Friction over all three axes for the noclip flights.
static void NoclipFriction(PlayerState *ps, const PlayerMoveLocal *pml)
{
    // Unlike PM_ApplyFriction this ignores the ground and surface, so the flights brake in the air
    // as well, at 1.5 times the usual friction.
    const float speed = Vec3_Length(ps->velocity);
    if (speed < 1.0f)
    {
        Vec3_Clear(ps->velocity);
        return;
    }
    const float control = Float_Max(speed, bgDvars.stopspeed->current.value);
    const float drop = bgDvars.friction->current.value * 1.5f * control * pml->frameSeconds;
    Vec3_Scale(ps->velocity, Float_Max(speed - drop, 0.0f) / speed, ps->velocity);
}

static void NoclipAccelerateAndMove(PlayerState *ps, PlayerMoveLocal *pml, const Vec3 wishvel, float scale)
{
    Vec3 wishdir;
    const float wishspeed = Vec3_NormalizeCopy(wishvel, wishdir) * scale;
    PM_AccelerateDir(wishdir, ps, pml, wishspeed, 9.0f);
    // The origin moves straight along the velocity without a collision test, which lets the noclip
    // modes pass through the world.
    Vec3_MultiplyAdd(ps->origin, pml->frameSeconds, ps->velocity, ps->origin);
}

void PM_MoveNoclip(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    const UserCmd *cmd = &pm->cmd;
    ps->viewHeightTarget = PM_VIEWHEIGHT_STAND;
    NoclipFriction(ps, pml);
    const int up = FlyUpMove(cmd);
    const float fm = static_cast<float>(cmd->moveForward);
    const float rm = static_cast<float>(cmd->moveRight);
    const float um = static_cast<float>(up);
    Vec3 wishvel;
    // All three view axes count here, so looking up and pushing forward climbs.
    for (int i = 0; i < 3; i++)
        wishvel[i] = pml->forward[i] * fm + pml->right[i] * rm + pml->up[i] * um;
    NoclipAccelerateAndMove(ps, pml, wishvel, PM_FlySpeedScale(ps, cmd->moveForward, cmd->moveRight, up));
}

void PM_MoveFastNoclip(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    PlayerState *ps = pm->ps;
    const UserCmd *cmd = &pm->cmd;
    ps->viewHeightTarget = PM_VIEWHEIGHT_STAND;
    const int up = FlyUpMove(cmd);
    // Letting go of every direction stops the fast flight at once; plain noclip glides to a halt
    // through its friction.
    if (cmd->moveForward == 0 && cmd->moveRight == 0 && up == 0)
        Vec3_Clear(ps->velocity);
    else
        NoclipFriction(ps, pml);
    const Vec3 flatForward = {-pml->right[1], pml->right[0], 0.0f};
    const float fm = static_cast<float>(cmd->moveForward);
    const float rm = static_cast<float>(cmd->moveRight);
    Vec3 wishvel;
    for (int i = 0; i < 3; i++)
        wishvel[i] = fm * flatForward[i] + rm * pml->right[i];
    // Height is added along the world's vertical in stick units, before the common scale, so it
    // shares the speed limit with the stick.
    wishvel[2] += static_cast<float>(up);
    NoclipAccelerateAndMove(ps, pml, wishvel, PM_FlySpeedScale(ps, cmd->moveForward, cmd->moveRight, up));
}

// Takes a fixed 20 units of speed off per call, whatever the step's length: 100 becomes 80. Below
// 20 the body is stopped, which also avoids a reversed scale and a division by zero.
void PM_SlowDeadBody(PlayerState *ps)
{
    const float speed = Vec3_Length(ps->velocity);
    if (speed < 20.0f)
    {
        Vec3_Clear(ps->velocity);
        return;
    }
    Vec3_Scale(ps->velocity, (speed - 20.0f) / speed, ps->velocity);
}
