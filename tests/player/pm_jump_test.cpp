// The jump and the ladders: stance and repeat rules of the jump, the lower
// jump during the landing slowdown, grabbing a ladder on the ground and in
// the air, climbing by the view pitch, jumping off, and no grab after
// letting go until the ground is reached.
#include "tests/player/pm_test_fixture.h"

#include <cmath>

namespace
{

class PmJump : public PlayerMoveTest
{
};

UserCmd PitchCmd(int serverTime, int forward, int buttons, float pitch)
{
    UserCmd cmd = PlayerMoveTest::Cmd(serverTime, forward, 0, buttons, 0.0f);
    cmd.angles[0] = static_cast<int>(std::lround(pitch / 360.0f * 65536.0f)) & 0xFFFF;
    return cmd;
}

void StepPitch(PlayerMoveContext *pm, int msec, int forward, int buttons, float pitch)
{
    pm->cmd = PitchCmd(pm->ps->commandTime + msec, forward, buttons, pitch);
    PM_RunPlayerMove(pm);
    pm->previousCmd = pm->cmd;
}

// Jumps once and follows the arc to the ground; returns the highest point.
float JumpAndLand(PlayerMoveContext *pm)
{
    const float start = pm->ps->origin[2];
    float top = start;
    PlayerMoveTest::Step(pm, 16, 0, 0, BUTTON_JUMP);
    for (int i = 0; i < 200 && pm->ps->groundEntityNum == ENTITYNUM_NONE; i++)
    {
        PlayerMoveTest::Step(pm, 16);
        top = Float_Max(top, pm->ps->origin[2]);
    }
    return top - start;
}

TEST_F(PmJump, StanceAndRepeatRules)
{
    PlayerState ps = Standing();
    PlayerMoveContext pm = Context(&ps);
    const float first = JumpAndLand(&pm);
    EXPECT_NEAR(first, 39.0f, 1.5f);
    ASSERT_EQ(ps.groundEntityNum, ENTITYNUM_WORLD);
    // The first walk step after landing opens the slowdown: the next jump
    // reaches 1 / 2.5 of the height.
    Step(&pm, 16);
    EXPECT_TRUE(ps.pm_flags & PMF_JUMPING);
    EXPECT_GE(ps.pm_time, 1700);
    const float second = JumpAndLand(&pm);
    EXPECT_NEAR(second, 39.0f / 2.5f, 1.5f);

    // A jump may follow the last one 500 ms after it, not sooner.
    for (const int ago : {500, 499})
    {
        SCOPED_TRACE(ago);
        PlayerState again = Standing();
        again.jumpTime = again.commandTime + 16 - ago;
        PlayerMoveContext pa = Context(&again);
        Step(&pa, 16, 0, 0, BUTTON_JUMP);
        EXPECT_EQ(again.groundEntityNum == ENTITYNUM_NONE, ago >= 500);
    }

    PlayerState crouched = Standing();
    crouched.pm_flags = PMF_DUCKED;
    crouched.viewHeightTarget = PM_VIEWHEIGHT_CROUCH;
    crouched.viewHeightCurrent = 40.0f;
    PlayerMoveContext pc = Context(&crouched);
    Step(&pc, 16, 0, 0, BUTTON_JUMP | BUTTON_CROUCH);
    EXPECT_EQ(crouched.groundEntityNum, ENTITYNUM_WORLD);
    EXPECT_EQ(crouched.velocity[2], 0.0f);
}

// A player in the ladder lane with the box's face at the ladder.
PlayerState AtLadder(float z = 0.0f)
{
    PlayerState ps = PlayerMoveTest::Standing(PM_LANE_LADDER, 20.0f - 15.0f - CM_SURFACE_CLIP_EPSILON, z);
    return ps;
}

TEST_F(PmJump, LaddersAreGrabbedOnTheGroundOnlyWhilePushingForward)
{
    PlayerState ps = AtLadder();
    PlayerMoveContext pm = Context(&ps);
    Step(&pm, 50);
    EXPECT_FALSE(ps.pm_flags & PMF_LADDER);
    Step(&pm, 50, 127);
    ASSERT_TRUE(ps.pm_flags & PMF_LADDER);
    EXPECT_FLOAT_EQ(ps.vLadderVec[0], -1.0f);

    // A prone player never does.
    PlayerState prone = AtLadder();
    prone.pm_flags = PMF_PRONE;
    prone.viewHeightTarget = prone.viewHeightCurrent = PM_VIEWHEIGHT_PRONE;
    PlayerMoveContext pp = Context(&prone);
    Step(&pp, 50, 127, 0, BUTTON_PRONE);
    EXPECT_FALSE(prone.pm_flags & PMF_LADDER);

    // In the air, a player who holds no ladder may grab one.
    PlayerState air = AtLadder(40.0f);
    air.groundEntityNum = ENTITYNUM_NONE;
    PlayerMoveContext pa = Context(&air);
    Step(&pa, 16);
    EXPECT_TRUE(air.pm_flags & PMF_LADDER);
}

TEST_F(PmJump, TheViewPitchChoosesUpOrDown)
{
    const struct
    {
        float pitch; // positive looks down
        float minSpeed, maxSpeed;
    } rows[] = {
        {-9.0f, 90.0f, 96.0f},  // full climb: 0.5 x 190
        {0.0f, 50.0f, 62.0f},   // 0.625 of it
        {10.0f, 10.0f, 24.0f},  // about a fifth
        {45.0f, -96.0f, -90.0f}, // full speed down
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.pitch);
        PlayerState ps = AtLadder(60.0f);
        ps.groundEntityNum = ENTITYNUM_NONE;
        ps.pm_flags = PMF_LADDER;
        Vec3_Set(ps.vLadderVec, -1.0f, 0.0f, 0.0f);
        PlayerMoveContext pm = Context(&ps);
        int rungs = 0;
        for (int i = 0; i < 10; i++)
        {
            const int before = ps.eventSequence;
            StepPitch(&pm, 50, 127, 0, row.pitch);
            for (const auto &e : EventsSince(ps, before))
                rungs += e == std::make_pair(static_cast<int>(EV_FOOTSTEP_RUN), 5);
        }
        EXPECT_TRUE(ps.pm_flags & PMF_LADDER);
        // Climbing at speed steps on the rungs (the ladder's concrete).
        if (Float_Abs(row.minSpeed) > 50.0f)
        {
            EXPECT_GE(rungs, 1);
        }
        EXPECT_GE(ps.velocity[2], row.minSpeed);
        EXPECT_LE(ps.velocity[2], row.maxSpeed);
    }
}

TEST_F(PmJump, JumpingOffALadderPushesAwayAndLettingGoWaitsForTheGround)
{
    PlayerState ps = AtLadder(60.0f);
    ps.groundEntityNum = ENTITYNUM_NONE;
    ps.pm_flags = PMF_LADDER;
    Vec3_Set(ps.vLadderVec, -1.0f, 0.0f, 0.0f);
    PlayerMoveContext pm = Context(&ps);
    StepPitch(&pm, 16, 127, 0, 0.0f);
    ASSERT_TRUE(ps.pm_flags & PMF_LADDER);
    const int before = ps.eventSequence;
    StepPitch(&pm, 16, 127, BUTTON_JUMP, 0.0f);
    EXPECT_FALSE(ps.pm_flags & PMF_LADDER);
    // Facing the ladder the push is mirrored away from it.
    EXPECT_LT(ps.velocity[0], -100.0f);
    ASSERT_NE(ps.eventSequence, before);
    EXPECT_EQ(ps.events[before & 3], EV_JUMP);
    EXPECT_EQ(ps.eventParms[before & 3], 21);

    // Let go in the air: no grab until the ground is reached.
    PlayerState fall = AtLadder(60.0f);
    fall.groundEntityNum = ENTITYNUM_NONE;
    fall.pm_flags = PMF_LADDER_FALL;
    PlayerMoveContext pf = Context(&fall);
    for (int i = 0; i < 40 && fall.groundEntityNum == ENTITYNUM_NONE; i++)
    {
        StepPitch(&pf, 50, 127, 0, 0.0f);
        EXPECT_FALSE(fall.pm_flags & PMF_LADDER);
    }
    ASSERT_EQ(fall.groundEntityNum, ENTITYNUM_WORLD);
    StepPitch(&pf, 50, 127, 0, 0.0f);
    StepPitch(&pf, 50, 127, 0, 0.0f);
    EXPECT_TRUE(fall.pm_flags & PMF_LADDER);
    EXPECT_FALSE(fall.pm_flags & PMF_LADDER_FALL);
}

} // namespace
