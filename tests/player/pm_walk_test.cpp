// Walk, air and fly moves: the speeds the stick gives by stance, weapon and
// scale, the acceleration by ground and landing, the inertia limit, friction
// and slick ground, knockback, damage slowdown, dead bodies, falling and
// landing, air steering, the legs' direction, spectator and noclip flight.
#include "tests/player/pm_test_fixture.h"
#include "tests/support/weapon_file_writer.h"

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

TEST_F(PmWalk, NoclipFliesThroughWallsAndFloorsWithTheUpAndDownButtons)
{
    const struct
    {
        const char *what;
        int type;
        int forward, buttons;
        float dx, dz; // the least distance moved along +x and +z in a second
    } rows[] = {
        // 3 x 190 through the wall at x = 20..52.
        {"noclip forward", PM_NOCLIP, 127, 0, 200.0f, 0.0f},
        {"noclip up", PM_NOCLIP, 0, BUTTON_LEAN_RIGHT, 0.0f, 200.0f},
        {"noclip down through the floor", PM_NOCLIP, 0, BUTTON_LEAN_LEFT, 0.0f, -200.0f},
        {"fast noclip forward", PM_FASTNOCLIP, 127, 0, 400.0f, 0.0f},
        {"fast noclip up", PM_FASTNOCLIP, 0, BUTTON_LEAN_RIGHT, 0.0f, 100.0f},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        PlayerState ps = Standing(PM_LANE_WALL);
        ps.pm_type = row.type;
        ps.viewHeightTarget = PM_VIEWHEIGHT_CROUCH;
        PlayerMoveContext pm = Context(&ps);
        const Vec3 start = {ps.origin[0], ps.origin[1], ps.origin[2]};
        Hold(&pm, 20, row.forward, 0, row.buttons);
        EXPECT_EQ(ps.viewHeightTarget, PM_VIEWHEIGHT_STAND);
        if (row.dx > 0.0f)
            EXPECT_GT(ps.origin[0] - start[0], row.dx);
        else
            EXPECT_NEAR(ps.origin[0], start[0], 1e-3);
        if (row.dz > 0.0f)
            EXPECT_GT(ps.origin[2] - start[2], row.dz);
        else if (row.dz < 0.0f)
            EXPECT_LT(ps.origin[2] - start[2], row.dz);
        else
            EXPECT_NEAR(ps.origin[2], start[2], 1e-3);
        EXPECT_NEAR(ps.origin[1], start[1], 1e-3);
    }

    // Fast noclip stops dead when the stick and buttons let go.
    PlayerState fast = Standing();
    fast.pm_type = PM_FASTNOCLIP;
    fast.velocity[0] = 500.0f;
    PlayerMoveContext pf = Context(&fast);
    Step(&pf, 50);
    EXPECT_EQ(fast.velocity[0], 0.0f);
    EXPECT_NEAR(fast.origin[0], 0.0f, 1e-3);
}

TEST_F(PmWalk, SpectatorUpAndDownButtonsAtTheBaseSpeed)
{
    for (const int buttons : {BUTTON_LEAN_RIGHT, BUTTON_LEAN_LEFT})
    {
        SCOPED_TRACE(buttons);
        PlayerState ps = Standing(PM_LANE_OPEN, 0.0f, 500.0f);
        ps.pm_type = PM_SPECTATOR;
        ps.groundEntityNum = ENTITYNUM_NONE;
        PlayerMoveContext pm = Context(&ps);
        Hold(&pm, 20, 0, 0, buttons);
        EXPECT_NEAR(ps.velocity[2], buttons == BUTTON_LEAN_RIGHT ? 190.0f : -190.0f, 1.0f);
        EXPECT_EQ(ps.velocity[0], 0.0f);
    }
}

TEST_F(PmWalk, TheLegsFollowTheDirectionOfTheStep)
{
    const struct
    {
        const char *what;
        int forward, right;
        int dir; // within a degree: the step's yaw is rounded down to an int
    } rows[] = {
        {"forward", 127, 0, 0},
        {"forward right", 127, 127, -45},
        {"right", 0, 127, -90},
        {"left", 0, -127, 90},
        {"backwards", -127, 0, 0},
        {"backwards right", -127, 127, 45},
        {"backwards left", -127, -127, -45},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        PlayerState ps = Standing();
        PlayerMoveContext pm = Context(&ps);
        Hold(&pm, 6, row.forward, row.right);
        EXPECT_NEAR(ps.movementDir, row.dir, 1);
    }

    // No stick input: the legs face the view, whatever the coast.
    PlayerState coast = Standing();
    coast.velocity[1] = 150.0f;
    PlayerMoveContext pc = Context(&coast);
    Step(&pc, 50);
    EXPECT_EQ(coast.movementDir, 0);

    // In the air the legs face the view too.
    PlayerState air = Standing(PM_LANE_OPEN, 0.0f, 200.0f);
    air.groundEntityNum = ENTITYNUM_NONE;
    air.velocity[1] = -150.0f;
    PlayerMoveContext pa = Context(&air);
    Step(&pa, 50, 0, 127);
    EXPECT_EQ(air.movementDir, 0);
}

TEST_F(PmWalk, DamageSlowsTheWalkWhileTheTimerRunsDown)
{
    SetFloat("player_dmgtimer_minScale", 0.4f);
    const struct
    {
        int timer;
        float speed; // after one 50 ms step from rest: 0.05 x 9 x 190 x factor
        int timerAfter;
    } rows[] = {
        {0, 85.5f, 0},
        {750, 51.3f, 700},  // factor 0.6
        {375, 68.4f, 325},  // factor 0.8
        {30, 84.132f, 0},   // never below 0
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.timer);
        PlayerState ps = Standing();
        ps.damageTimer = row.timer;
        PlayerMoveContext pm = Context(&ps);
        Step(&pm, 50, 127);
        EXPECT_NEAR(Vec3_LengthXY(ps.velocity), row.speed, 1.0f);
        EXPECT_EQ(ps.damageTimer, row.timerAfter);
    }
}

TEST_F(PmWalk, AKnockedBackPlayerSlidesWithoutFrictionUntilTheTimeRunsOut)
{
    PlayerState ps = Standing();
    ps.velocity[0] = 300.0f;
    ps.pm_flags = PMF_TIME_KNOCKBACK;
    ps.pm_time = 500;
    PlayerMoveContext pm = Context(&ps);
    Hold(&pm, 4);
    EXPECT_NEAR(ps.velocity[0], 300.0f, 1.0f);
    EXPECT_GT(ps.origin[0], 55.0f);
    EXPECT_EQ(ps.groundEntityNum, ENTITYNUM_WORLD);
    EXPECT_NEAR(ps.origin[2], CM_SURFACE_CLIP_EPSILON, 1e-3);
    Hold(&pm, 30);
    EXPECT_FALSE(ps.pm_flags & PMF_TIME_KNOCKBACK);
    EXPECT_EQ(ps.velocity[0], 0.0f);
    EXPECT_EQ(ps.velocity[2], 0.0f);
}

TEST_F(PmWalk, TheWalkAccelerationByGroundStanceAndLanding)
{
    const struct
    {
        const char *what;
        int lane;
        int stance; // 0 standing, 1 crouched, 2 prone
        int flags;
        // After one 50 ms step from rest: 0.05 x accel x max(wish speed, 100),
        // no more than the wish speed.
        float speed;
    } rows[] = {
        {"standing", PM_LANE_OPEN, 0, 0, 85.5f},
        {"after a hard landing", PM_LANE_OPEN, 0, PMF_TIME_HARDLANDING, 21.375f},
        {"knocked back", PM_LANE_OPEN, 0, PMF_TIME_KNOCKBACK, 9.5f},
        {"slick ground", PM_LANE_SLICK, 0, 0, 9.5f},
        {"crouched", PM_LANE_OPEN, 1, 0, 0.05f * 12.0f * 123.5f},
        {"prone", PM_LANE_OPEN, 2, 0, 28.5f},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        PlayerState ps = row.stance == 2 ? Prone(row.lane) : Standing(row.lane, 0.0f, PmTestWorld_LaneHeight(row.lane));
        int buttons = 0;
        if (row.stance == 1)
        {
            ps.pm_flags = PMF_DUCKED;
            ps.viewHeightTarget = PM_VIEWHEIGHT_CROUCH;
            ps.viewHeightCurrent = 40.0f;
            buttons = BUTTON_CROUCH;
        }
        else if (row.stance == 2)
            buttons = BUTTON_PRONE;
        ps.pm_flags |= row.flags;
        ps.pm_time = row.flags ? 1000 : 0;
        PlayerMoveContext pm = Context(&ps);
        Step(&pm, 50, 127, 0, buttons);
        EXPECT_NEAR(Vec3_LengthXY(ps.velocity), row.speed, 1.0f);
    }
}

TEST_F(PmWalk, TheWeaponInHandScalesTheWalk)
{
    WeaponTest_StartFileSystem({WeaponFile_Rifle("test_heavy_mp", {{"moveSpeedScale", "0.8"}, {"adsMoveSpeedScale", "0.5"}}),
                                WeaponFile_Rifle("test_adsonly_mp", {{"moveSpeedScale", "0"}, {"adsMoveSpeedScale", "0.5"}})});
    const std::vector<int> numbers = WeaponTest_Register({"test_heavy_mp", "test_adsonly_mp"});
    const struct
    {
        const char *what;
        int weapon;
        int buttons;
        float speed;
    } rows[] = {
        {"no weapon", 0, 0, 190.0f},
        {"a weapon's walk scale", numbers[0], 0, 152.0f},
        // No walk scale of its own: the aiming scale stands in.
        {"only an aiming scale", numbers[1], 0, 95.0f},
        // Sight aiming: 0.4, and the aiming scale in place of the walk scale.
        {"aiming down the sight", numbers[0], BUTTON_ADS, 190.0f * 0.4f * 0.5f},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        PlayerState ps = Standing();
        if (row.weapon)
        {
            const WeaponDef *def = BG_GetWeaponDef(row.weapon);
            ps.weapon = row.weapon;
            ps.otherFlags = 0x4;
            BG_SetWeaponBit(ps.weapons, row.weapon);
            ps.ammoclip[def->clipIndex] = def->clipSize;
        }
        EXPECT_NEAR(SpeedAfterRunning(ps, 127, 0, row.buttons), row.speed, 1.0f);
    }
}

TEST_F(PmWalk, TheStanceShareBlendsWhileTheViewHeightMoves)
{
    const struct
    {
        const char *what;
        int target;     // viewHeightTarget
        int lerpTarget; // 0: no lerp running
        int lerpDown;
        int since; // ms since the lerp began
        float scale;
    } rows[] = {
        {"standing", 60, 0, 0, 0, 1.0f},
        {"crouched", 40, 0, 0, 0, 0.65f},
        {"prone", 11, 0, 0, 0, 0.15f},
        {"going prone, just begun", 11, 11, 1, 0, 0.15f},
        {"going prone, half way", 11, 11, 1, 200, 0.4f},
        {"going prone, done", 11, 11, 1, 800, 0.15f},
        {"up to crouch, half way", 40, 40, 0, 200, 0.4f},
        {"up to crouch, done", 40, 40, 0, 600, 0.65f},
        {"down to crouch", 40, 40, 1, 200, 0.65f},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        PlayerState ps = Standing();
        ps.viewHeightTarget = row.target;
        PlayerMoveContext pm = Context(&ps);
        pm.cmd.serverTime = 5000;
        if (row.lerpTarget)
        {
            ps.viewHeightLerpTime = pm.cmd.serverTime - row.since;
            ps.viewHeightLerpTarget = row.lerpTarget;
            ps.viewHeightLerpDown = row.lerpDown;
        }
        EXPECT_FLOAT_EQ(PM_StanceSpeedScale(&pm), row.scale);
    }
}

TEST_F(PmWalk, ABodyOnTheGroundLosesTwentyUnitsAStep)
{
    const struct
    {
        int type;
        float speed; // after one 50 ms step at 300: ground friction takes 5.5 x speed x 0.05
    } rows[] = {
        {PM_NORMAL, 300.0f * (1.0f - 0.275f)},
        {PM_LASTSTAND, 280.0f * (1.0f - 0.275f)},
        // The ladder check takes the ground from the dead: the air move runs,
        // without ground friction.
        {PM_DEAD, 280.0f},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.type);
        PlayerState ps = Standing();
        ps.pm_type = row.type;
        ps.velocity[0] = 300.0f;
        PlayerMoveContext pm = Context(&ps);
        Step(&pm, 50);
        EXPECT_NEAR(ps.velocity[0], row.speed, 1.0f);
        EXPECT_EQ(ps.groundEntityNum, ENTITYNUM_WORLD);
    }
}

TEST_F(PmWalk, TheInertiaLimitCutsASharpTurnAgainstTheSmoothedVelocity)
{
    // From rest, backwards: 0.05 x 9 x 133 = 59.85 of acceleration, above
    // "inertiaMax" (50); the smoothed velocity says where the player was going.
    const struct
    {
        const char *what;
        float smoothedX;
        float inertiaAngle;
        float speed;
    } rows[] = {
        {"no smoothed velocity", 0.0f, 0.0f, 60.0f},
        {"the same way", -190.0f, 0.0f, 60.0f},
        {"turned round", 190.0f, 0.0f, 50.0f},
        {"turned round, limit at 180 degrees", 190.0f, -1.0f, 60.0f},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        SetFloat("inertiaAngle", row.inertiaAngle);
        PlayerState ps = Standing();
        ps.smoothedVelocity[0] = row.smoothedX;
        PlayerMoveContext pm = Context(&ps);
        Step(&pm, 50, -127);
        EXPECT_EQ(ps.velocity[0], -row.speed);
        EXPECT_EQ(ps.velocity[1], 0.0f);
    }

    // With "inertiaDebug" on, the cut is told on the console.
    Dvar_AssignBool(Dvar_LookupByName("inertiaDebug"), true);
    SetFloat("inertiaAngle", 0.0f);
    EngineEnv_StartPrintCollect();
    PlayerState ps = Standing();
    ps.smoothedVelocity[0] = 190.0f;
    PlayerMoveContext pm = Context(&ps);
    Step(&pm, 50, -127);
    const std::string printed = EngineEnv_Printed();
    EngineEnv_StopPrintCollect();
    EXPECT_NE(printed.find("angle is -1.000000"), std::string::npos) << printed;
    EXPECT_NE(printed.find("clamping acceleration from 59.850002 to 50.000000"), std::string::npos) << printed;
}

TEST_F(PmWalk, TheAirMoveSteersWithAccelerationOne)
{
    // 0.05 x 1 x 190 a step, towards the stick: 9.5 (whole units, halves to
    // even: 10), then 19.5 (20).
    PlayerState ps = Standing(PM_LANE_OPEN, 0.0f, 300.0f);
    ps.groundEntityNum = ENTITYNUM_NONE;
    PlayerMoveContext pm = Context(&ps);
    Step(&pm, 50, 0, 127);
    EXPECT_NEAR(ps.velocity[1], -9.5f, 0.5f);
    Step(&pm, 50, 0, 127);
    EXPECT_NEAR(ps.velocity[1], -19.5f, 0.5f);
    EXPECT_EQ(ps.velocity[0], 0.0f);
    EXPECT_EQ(ps.groundEntityNum, ENTITYNUM_NONE);
}

TEST_F(PmWalk, ASpectatorFliesWithCollision)
{
    PlayerState ps = Standing(PM_LANE_WALL, 0.0f, 40.0f);
    ps.pm_type = PM_SPECTATOR;
    ps.groundEntityNum = ENTITYNUM_NONE;
    PlayerMoveContext pm = Context(&ps);
    Hold(&pm, 20, 127);
    // Held at the wall's face (x = 20) by the box's half width.
    EXPECT_GT(pm.maxs[0], 0.0f);
    EXPECT_NEAR(ps.origin[0], 20.0f - pm.maxs[0] - CM_SURFACE_CLIP_EPSILON, 0.01f);
    EXPECT_NEAR(ps.origin[2], 40.125f, 0.01f);
}

} // namespace
