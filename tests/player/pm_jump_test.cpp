// The jump and the ladders: stance and repeat rules of the jump, its launch
// speed by the slowdown left, its sound and spread, the step-up within the
// arc, the landing slowdown; grabbing a ladder on the ground and in the air
// (not within 300 ms of a jump), climbing by the view pitch and over the
// top, shuffling along it, the legs' direction on it, jumping off, and no
// grab after letting go until the ground is reached.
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

TEST_F(PmJump, TheLaunchSpeedByTheSlowdownLeftAndTheRules)
{
    const float full = std::sqrt(2.0f * 800.0f * 39.0f); // 249.8
    const struct
    {
        const char *what;
        int flags;
        int pmTime; // after the step's count-down of 16 ms
        bool slowdownEnabled;
        float launch; // 0: no jump
    } rows[] = {
        {"fresh", 0, 0, true, full},
        {"1500 ms of the slowdown left", PMF_JUMPING, 1500, true, full / std::sqrt(1.0f + 1500.0f * 1.5f / 1700.0f)},
        {"1700 ms left", PMF_JUMPING, 1700, true, full / std::sqrt(2.5f)},
        {"slowdown off", PMF_JUMPING, 1500, false, full},
        {"jumping disabled", PMF_NO_JUMP, 0, true, 0.0f},
        {"use lock", PMF_FROZEN_USE, 0, true, 0.0f},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        Dvar_AssignBool(Dvar_LookupByName("jump_slowdownEnable"), row.slowdownEnabled);
        PlayerState ps = Standing();
        ps.pm_flags = row.flags;
        ps.pm_time = row.pmTime ? row.pmTime + 16 : 0;
        PlayerMoveContext pm = Context(&ps);
        Step(&pm, 16, 0, 0, BUTTON_JUMP);
        if (row.launch == 0.0f)
        {
            EXPECT_EQ(ps.groundEntityNum, ENTITYNUM_WORLD);
            EXPECT_EQ(ps.velocity[2], 0.0f);
            continue;
        }
        EXPECT_EQ(ps.groundEntityNum, ENTITYNUM_NONE);
        // Less the step's gravity, 800 x 0.016; the velocity is snapped to whole units.
        EXPECT_NEAR(ps.velocity[2], row.launch - 12.8f, 1.0f);
        EXPECT_TRUE(ps.pm_flags & PMF_JUMPING);
        EXPECT_EQ(ps.pm_time, 0);
    }
}

TEST_F(PmJump, AJumpSoundsByTheGroundAndWidensTheSpread)
{
    const struct
    {
        int lane;
        bool sound;
    } rows[] = {{PM_LANE_OPEN, true}, {PM_LANE_SILENT, false}};
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.lane);
        PlayerState ps = Standing(row.lane, 0.0f, PmTestWorld_LaneHeight(row.lane));
        PlayerMoveContext pm = Context(&ps);
        const int before = ps.eventSequence;
        Step(&pm, 16, 0, 0, BUTTON_JUMP);
        ASSERT_EQ(ps.groundEntityNum, ENTITYNUM_NONE);
        // Without a weapon the spread starts the step at 0: the jump adds "jump_spreadAdd".
        EXPECT_EQ(ps.aimSpreadScale, 64.0f);
        bool jumped = false;
        for (const auto &e : EventsSince(ps, before))
        {
            if (e.first == EV_JUMP)
            {
                jumped = true;
                EXPECT_EQ(e.second, 5); // concrete
            }
        }
        EXPECT_EQ(jumped, row.sound);
    }
}

TEST_F(PmJump, AJumpAgainstAStepNeverRisesAboveTheJumpHeight)
{
    // A jump of 10 at a stair of 16: the step-up during the jump stops at the
    // top of the arc, so the player never stands on the stair from the air.
    for (const float height : {10.0f, 39.0f})
    {
        SCOPED_TRACE(height);
        SetFloat("jump_height", height);
        // Running at the stair, a step away from its face.
        PlayerState ps = Standing(PM_LANE_STAIR_16, 20.0f - 15.0f - 2.0f);
        ps.velocity[0] = 190.0f;
        PlayerMoveContext pm = Context(&ps);
        // Only the steps that end in the air count: the landing step walks
        // up the stair like any walker.
        float top = 0.0f;
        int airSteps = 0;
        Step(&pm, 16, 127, 0, BUTTON_JUMP);
        for (int i = 0; i < 100 && ps.groundEntityNum == ENTITYNUM_NONE; i++)
        {
            top = Float_Max(top, ps.origin[2]);
            airSteps++;
            Step(&pm, 16, 127);
        }
        EXPECT_LE(top, height + CM_SURFACE_CLIP_EPSILON + 0.01f);
        if (height > 16.0f)
        {
            // Within the arc the jump's step-up puts the player on the stair
            // at once, its upward speed gone.
            EXPECT_EQ(airSteps, 0);
            EXPECT_NEAR(ps.origin[2], 16.0f + CM_SURFACE_CLIP_EPSILON, 1e-3);
            EXPECT_GT(ps.origin[0], 20.0f - 15.0f);
            EXPECT_EQ(ps.velocity[2], 0.0f);
        }
        else
        {
            EXPECT_GT(airSteps, 5);
        }
    }
}

// A player hanging on the ladder lane's face in the air.
PlayerState Hanging(float yaw = 0.0f)
{
    PlayerState ps = AtLadder(60.0f);
    ps.groundEntityNum = ENTITYNUM_NONE;
    ps.pm_flags = PMF_LADDER;
    ps.viewangles[1] = yaw;
    Vec3_Set(ps.vLadderVec, -1.0f, 0.0f, 0.0f);
    return ps;
}

TEST_F(PmJump, TheSideStickShufflesAlongTheLadderAndTheShuffleDiesAway)
{
    PlayerState ps = Hanging();
    PlayerMoveContext pm = Context(&ps);
    const float startX = ps.origin[0];
    for (int i = 0; i < 10; i++)
        Step(&pm, 50, 0, 127);
    ASSERT_TRUE(ps.pm_flags & PMF_LADDER);
    // Along the face at 0.2 of the stick speed (190 x 0.2), away from it not at all.
    EXPECT_NEAR(ps.velocity[1], -38.0f, 1.0f);
    EXPECT_EQ(ps.velocity[0], 0.0f);
    EXPECT_EQ(ps.velocity[2], 0.0f);
    EXPECT_NEAR(ps.origin[0], startX, 0.01f);
    EXPECT_NEAR(ps.origin[2], 60.125f, 0.01f);
    // Let go of the stick: the sideways speed is gone within a few steps, and
    // the player still hangs where they were.
    for (int i = 0; i < 6; i++)
        Step(&pm, 50);
    EXPECT_EQ(ps.velocity[1], 0.0f);
    EXPECT_TRUE(ps.pm_flags & PMF_LADDER);
    EXPECT_NEAR(ps.origin[2], 60.125f, 0.01f);
}

TEST_F(PmJump, TheLegsOnALadderFaceItWithinSeventyFiveDegrees)
{
    SetFloat("bg_ladder_yawcap", 0.0f);
    const struct
    {
        float yaw;
        int dir;
    } rows[] = {{0.0f, 0}, {40.0f, -40}, {-40.0f, 40}, {100.0f, -75}, {-100.0f, 75}};
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.yaw);
        PlayerState ps = Hanging(row.yaw);
        PlayerMoveContext pm = Context(&ps);
        Step(&pm, 50, 127, 0, 0, row.yaw);
        ASSERT_TRUE(ps.pm_flags & PMF_LADDER);
        EXPECT_NEAR(ps.movementDir, row.dir, 1);
    }
}

TEST_F(PmJump, TheFirstWalkStepAfterAJumpSlowsByTheLanding)
{
    const struct
    {
        const char *what;
        int pmTime;
        float aboveJumpOrigin;
        bool slowdownEnabled;
        float scale;
        int pmTimeAfter;
        bool jumpStateKept;
    } rows[] = {
        {"landed where it jumped", 0, 0.0f, true, 0.65f, 1800, true},
        {"landed lower", 0, -30.0f, true, 0.65f, 1800, true},
        {"landed 18 higher", 0, 18.0f, true, 0.5f, 1200, true},
        {"slowdown running", 900, 0.0f, true, 1.0f, 900, true},
        {"slowdown over", 1801, 0.0f, true, 0.65f, 1801, false},
        {"slowdown off", 0, 0.0f, false, 1.0f, 1800, true},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        Dvar_AssignBool(Dvar_LookupByName("jump_slowdownEnable"), row.slowdownEnabled);
        PlayerState ps = Standing();
        ps.pm_flags = PMF_JUMPING;
        ps.pm_time = row.pmTime;
        ps.jumpOriginZ = ps.origin[2] - row.aboveJumpOrigin;
        Vec3_Set(ps.velocity, 200.0f, -100.0f, 0.0f);
        PM_JumpLandSlowdown(&ps);
        EXPECT_FLOAT_EQ(ps.velocity[0], 200.0f * row.scale);
        EXPECT_FLOAT_EQ(ps.velocity[1], -100.0f * row.scale);
        EXPECT_EQ(ps.pm_time, row.pmTimeAfter);
        EXPECT_EQ((ps.pm_flags & PMF_JUMPING) != 0, row.jumpStateKept);
        if (!row.jumpStateKept)
        {
            EXPECT_EQ(ps.jumpOriginZ, 0.0f);
        }
    }
}

TEST_F(PmJump, ClimbingToTheTopOfALadderStepsOntoTheLedge)
{
    PlayerState ps = Hanging();
    ps.origin[2] = 120.0f;
    PlayerMoveContext pm = Context(&ps);
    // At the climb of level view (59 units a second) the top is reached
    // within half a second; the step-up at the ledge's edge lets go of the ladder.
    for (int i = 0; i < 14; i++)
        Step(&pm, 50, 127);
    EXPECT_EQ(ps.groundEntityNum, ENTITYNUM_WORLD);
    EXPECT_FALSE(ps.pm_flags & PMF_LADDER);
    EXPECT_GT(ps.origin[0], 20.0f);
    EXPECT_NEAR(ps.origin[2], 160.0f + CM_SURFACE_CLIP_EPSILON, 1e-3);
}

TEST_F(PmJump, AJumpAtALadderGrabsItOnlyAfterThreeHundredMilliseconds)
{
    // Running at the ladder, 10 units short of it: beyond the reach on the ground.
    PlayerState ps = AtLadder();
    ps.origin[0] -= 10.0f;
    ps.velocity[0] = 190.0f;
    PlayerMoveContext pm = Context(&ps);
    StepPitch(&pm, 16, 127, BUTTON_JUMP, 0.0f);
    ASSERT_EQ(ps.groundEntityNum, ENTITYNUM_NONE);
    ASSERT_FALSE(ps.pm_flags & PMF_LADDER);
    const int jumpTime = ps.jumpTime;
    int grabbedAt = -1;
    for (int i = 0; i < 40 && grabbedAt < 0; i++)
    {
        StepPitch(&pm, 16, 127, 0, 0.0f);
        if (ps.pm_flags & PMF_LADDER)
            grabbedAt = ps.commandTime - jumpTime;
    }
    EXPECT_GE(grabbedAt, 300);
    EXPECT_LT(grabbedAt, 300 + 16);
    EXPECT_GT(ps.origin[2], 10.0f);
}

TEST_F(PmJump, OddGravityOrJumpHeightNeverMakesTheMoveNonFinite)
{
    const struct
    {
        int gravity;
        float height;
    } rows[] = {{0, 39.0f}, {-800, 39.0f}, {800, 0.0f}, {800, 1000.0f}, {1, 1000.0f}};
    for (const auto &row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.gravity << " " << row.height);
        SetFloat("jump_height", row.height);
        // At a stair, so that the jump's step-up and its speed cap run too.
        PlayerState ps = Standing(PM_LANE_STAIR_16, 20.0f - 15.0f - 2.0f);
        ps.gravity = row.gravity;
        ps.velocity[0] = 190.0f;
        PlayerMoveContext pm = Context(&ps);
        for (int i = 0; i < 40; i++)
        {
            Step(&pm, 16, 127, i == 0 ? BUTTON_JUMP : 0);
            for (int axis = 0; axis < 3; axis++)
            {
                ASSERT_TRUE(std::isfinite(ps.origin[axis])) << i;
                ASSERT_TRUE(std::isfinite(ps.velocity[axis])) << i;
            }
        }
        if (row.gravity <= 0)
        {
            EXPECT_EQ(ps.velocity[2], 0.0f); // no launch without gravity to work against
        }
    }
}

} // namespace
