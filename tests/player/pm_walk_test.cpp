// Walk, air and fly moves: the speeds the stick gives by stance and scale,
// friction and slick ground, falling and landing, spectator speed.
#include "tests/player/pm_test_fixture.h"

#include <cmath>

namespace
{

class PmWalk : public PlayerMoveTest
{
};

float SpeedAfterRunning(PlayerState ps, int forward, int right, int buttons)
{
    PlayerMoveContext pm = PlayerMoveTest::Context(&ps);
    PlayerMoveTest::Hold(&pm, 20, forward, right, buttons);
    return Vec3_LengthXY(ps.velocity);
}

TEST_F(PmWalk, StickSpeedsByDirectionStanceAndScale)
{
    const struct
    {
        const char *what;
        int forward, right, buttons;
        float leanf;
        float expected; // whole units: the velocity is rounded, halves to even
    } rows[] = {
        {"forward", 127, 0, 0, 0, 190},
        {"backwards", -127, 0, 0, 0, 133},
        {"sideways", 0, 127, 0, 0, 152},
        {"diagonal", 127, 127, 0, 0, 189.50462f}, // (134, -134): each component rounded
        // 0.65f x 190 is 123.499996 and 0.15f x 190 is 28.500001.
        {"crouched", 127, 0, BUTTON_CROUCH, 0, 123},
        {"prone", 127, 0, BUTTON_PRONE, 0, 29},
        {"leaning", 127, 0, BUTTON_LEAN_RIGHT, 0, 76},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        PlayerState ps = Standing();
        ps.leanf = row.leanf;
        EXPECT_FLOAT_EQ(SpeedAfterRunning(ps, row.forward, row.right, row.buttons), row.expected);
    }
}

TEST_F(PmWalk, SpeedScaleMultiplierAndNoSpeed)
{
    PlayerState ps = Standing();
    ps.moveSpeedScaleMultiplier = 0.5f;
    EXPECT_EQ(SpeedAfterRunning(ps, 127, 0, 0), 95.0f);
    ps.moveSpeedScaleMultiplier = 1.0f;
    ps.speed = 0;
    EXPECT_EQ(SpeedAfterRunning(ps, 127, 0, 0), 0.0f);
}

TEST_F(PmWalk, AHugeSpeedScaleNeverMakesTheOriginOrVelocityNonFinite)
{
    // A script's scale is any finite value: its squared speeds overflow.
    for (const float scale : {1e18f, 1e20f, 1e30f, 3.4e38f})
    {
        SCOPED_TRACE(scale);
        PlayerState ps = Standing();
        ps.moveSpeedScaleMultiplier = scale;
        PlayerMoveContext pm = Context(&ps);
        for (int i = 0; i < 4; i++)
        {
            Hold(&pm, 1, 127, 0, 0);
            for (int axis = 0; axis < 3; axis++)
            {
                EXPECT_TRUE(std::isfinite(ps.origin[axis])) << i;
                EXPECT_TRUE(std::isfinite(ps.velocity[axis])) << i;
            }
        }
    }
}

TEST_F(PmWalk, FrictionStopsAWalkerAndSlickGroundDoesNot)
{
    PlayerState ps = Standing();
    ps.velocity[0] = 200;
    PlayerMoveContext pm = Context(&ps);
    Hold(&pm, 20);
    EXPECT_EQ(ps.velocity[0], 0.0f);

    PlayerState slick = Standing(PM_LANE_SLICK, 0.0f, PmTestWorld_LaneHeight(PM_LANE_SLICK));
    slick.velocity[0] = 200;
    PlayerMoveContext ps2 = Context(&slick);
    Hold(&ps2, 4);
    EXPECT_EQ(slick.velocity[0], 200.0f);
    EXPECT_GT(slick.origin[0], 35.0f);
    EXPECT_EQ(slick.groundEntityNum, ENTITYNUM_WORLD);
}

TEST_F(PmWalk, FallingUnderGravityAndLanding)
{
    PlayerState ps = Standing(PM_LANE_OPEN, 0.0f, 100.0f);
    ps.groundEntityNum = ENTITYNUM_NONE;
    PlayerMoveContext pm = Context(&ps);
    Hold(&pm, 5);
    // A quarter second at 800 would be v = -200 and 25 fallen. The first step
    // from rest moves exactly half its end speed, which the velocity fix-up
    // (in float) takes as the step's velocity: -20 instead of -40, and the
    // four steps after it add 40 each; 1 + 2 + 4 + 6 + 8 units fallen.
    EXPECT_EQ(ps.velocity[2], -180.0f);
    EXPECT_NEAR(ps.origin[2], 100.125f - 21.0f, 1e-3);
    EXPECT_EQ(ps.groundEntityNum, ENTITYNUM_NONE);
    Hold(&pm, 20);
    EXPECT_NEAR(ps.origin[2], CM_SURFACE_CLIP_EPSILON, 1e-3);
    EXPECT_EQ(ps.groundEntityNum, ENTITYNUM_WORLD);
    EXPECT_EQ(ps.velocity[2], 0.0f);
}

TEST_F(PmWalk, AJumpLeavesTheGroundOncePerPress)
{
    PlayerState ps = Standing();
    PlayerMoveContext pm = Context(&ps);
    Step(&pm, 16, 0, 0, BUTTON_JUMP);
    EXPECT_EQ(ps.groundEntityNum, ENTITYNUM_NONE);
    EXPECT_TRUE(ps.pm_flags & PMF_JUMPING);
    // sqrt(2 x 800 x 39) = 249.8, less a step of gravity, rounded.
    EXPECT_EQ(ps.velocity[2], 237.0f);
    Hold(&pm, 30, 0, 0, BUTTON_JUMP);
    EXPECT_EQ(ps.groundEntityNum, ENTITYNUM_WORLD);
    EXPECT_NEAR(ps.origin[2], CM_SURFACE_CLIP_EPSILON, 1e-3);
}

TEST_F(PmWalk, SpectatorSpeedScale)
{
    DvarValue two;
    two.value = 2.0f;
    Dvar_AssignValue(Dvar_LookupByName("player_spectateSpeedScale"), two, DVAR_SOURCE_INTERNAL);
    PlayerState ps = Standing(PM_LANE_OPEN, -500.0f, 50.0f);
    ps.pm_type = PM_SPECTATOR;
    EXPECT_EQ(SpeedAfterRunning(ps, 127, 0, 0), 380.0f);
}

} // namespace
