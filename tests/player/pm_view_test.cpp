// View angles and lean: the pitch limits written back into delta_angles, a
// mounted weapon's arc, the ladder yaw cap, the prone body turning behind the
// view (and blocked by a wall), the dead player's yaw for the death camera,
// and the lean's timing and collision test.
#include "tests/player/pm_test_fixture.h"

#include <cmath>

namespace
{

class PmView : public PlayerMoveTest
{
};

UserCmd ViewCmd(int serverTime, float pitch, float yaw)
{
    UserCmd cmd = PlayerMoveTest::Cmd(serverTime, 0, 0, 0, 0.0f);
    cmd.angles[0] = static_cast<int>(std::lround(pitch / 360.0f * 65536.0f)) & 0xFFFF;
    cmd.angles[1] = static_cast<int>(std::lround(yaw / 360.0f * 65536.0f)) & 0xFFFF;
    return cmd;
}

// Equal as angles.
void ExpectAngle(float actual, float expected, float tolerance = 0.01f)
{
    EXPECT_NEAR(AngleNormalize180(actual - expected), 0.0f, tolerance) << actual << " vs " << expected;
}

TEST_F(PmView, PitchStopsAtTheLimitsAndTheExcessGoesIntoDeltaAngles)
{
    PlayerState ps = Standing();
    UserCmd cmd = ViewCmd(1050, -90.0f, 0.0f);
    PM_ApplyCmdViewAngles(&ps, 50.0f, &cmd, PM_SIDE_SERVER);
    EXPECT_FLOAT_EQ(ps.viewangles[0], -85.0f);
    ExpectAngle(ps.delta_angles[0], 5.0f);
    // Further up does nothing; down acts at once: 20 degrees of input down
    // from -100 take the view 20 down from the limit.
    cmd = ViewCmd(1100, -100.0f, 0.0f);
    PM_ApplyCmdViewAngles(&ps, 50.0f, &cmd, PM_SIDE_SERVER);
    EXPECT_FLOAT_EQ(ps.viewangles[0], -85.0f);
    cmd = ViewCmd(1150, -80.0f, 0.0f);
    PM_ApplyCmdViewAngles(&ps, 50.0f, &cmd, PM_SIDE_SERVER);
    EXPECT_NEAR(ps.viewangles[0], -65.0f, 0.01f);
}

TEST_F(PmView, PitchLimitsHoldOneStepPastEachEdge)
{
    const struct
    {
        float commanded, expected;
    } rows[] = {
        {-85.5f, -85.0f}, {-84.5f, -84.5f}, {85.5f, 85.0f}, {84.5f, 84.5f}, {90.0f, 85.0f},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.commanded);
        PlayerState ps = Standing();
        UserCmd cmd = ViewCmd(1050, row.commanded, 0.0f);
        PM_ApplyCmdViewAngles(&ps, 50.0f, &cmd, PM_SIDE_SERVER);
        EXPECT_NEAR(ps.viewangles[0], row.expected, 0.01f);
    }
}

TEST_F(PmView, MountedArcLadderCapAndIntermission)
{
    const struct
    {
        const char *what;
        int eFlags, pmFlags, pmType;
        float yawRange;
        float commandYaw;
        float expectedYaw;
    } rows[] = {
        {"mounted, open arc", 0x100, 0, PM_NORMAL, 180, 120, 120},
        {"mounted, pinned", 0x100, 0, PM_NORMAL, 0, 120, 0},
        {"mounted, 30 each way", 0x200, 0, PM_NORMAL, 30, 60, 30},
        {"mounted, 30 the other way", 0x200, 0, PM_NORMAL, 30, -60, -30},
        {"ladder cap 100", 0, PMF_LADDER, PM_NORMAL, 0, 150, 100},
        {"ladder within the cap", 0, PMF_LADDER, PM_NORMAL, 0, 90, 90},
        {"intermission", 0, 0, PM_INTERMISSION, 0, 90, 0},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        PlayerState ps = Standing();
        ps.eFlags = row.eFlags;
        ps.pm_flags = row.pmFlags;
        ps.pm_type = row.pmType;
        ps.viewAngleClampRange[0] = 180.0f;
        ps.viewAngleClampRange[1] = row.yawRange;
        Vec3_Set(ps.vLadderVec, -1.0f, 0.0f, 0.0f); // the ladder faces -x: the player faces +x
        if (row.pmFlags & PMF_LADDER)
            ps.groundEntityNum = ENTITYNUM_NONE;
        UserCmd cmd = ViewCmd(1050, 0.0f, row.commandYaw);
        PM_ApplyCmdViewAngles(&ps, 50.0f, &cmd, PM_SIDE_SERVER);
        ExpectAngle(ps.viewangles[1], row.expectedYaw);
        // The next command with the same input lands on the same view.
        UserCmd again = ViewCmd(1100, 0.0f, row.commandYaw);
        const float before = ps.viewangles[1];
        PM_ApplyCmdViewAngles(&ps, 50.0f, &again, PM_SIDE_SERVER);
        ExpectAngle(ps.viewangles[1], before);
    }
}

// An arc of 180 each way and a ladder cap of 0 hold nothing, even for a turn
// through the back of the arc.
TEST_F(PmView, AnOpenArcAndAnUncappedLadderLeaveTheYawFree)
{
    PlayerState ps = Standing();
    ps.eFlags = 0x100;
    ps.viewAngleClampRange[0] = ps.viewAngleClampRange[1] = 180.0f;
    ps.viewangles[1] = 170.0f;
    UserCmd cmd = ViewCmd(1050, 0.0f, 190.0f);
    PM_ApplyCmdViewAngles(&ps, 50.0f, &cmd, PM_SIDE_SERVER);
    ExpectAngle(ps.viewangles[1], 190.0f);

    Dvar_AssignFloat(Dvar_LookupByName("bg_ladder_yawcap"), 0.0f);
    PlayerState climber = Standing();
    climber.pm_flags = PMF_LADDER;
    climber.groundEntityNum = ENTITYNUM_NONE;
    Vec3_Set(climber.vLadderVec, -1.0f, 0.0f, 0.0f);
    cmd = ViewCmd(1050, 0.0f, 150.0f);
    PM_ApplyCmdViewAngles(&climber, 50.0f, &cmd, PM_SIDE_SERVER);
    ExpectAngle(climber.viewangles[1], 150.0f);
}

TEST_F(PmView, DeadPlayersKeepTheirViewAndReportTheirYawInWholeDegrees)
{
    PlayerState ps = Standing();
    ps.pm_type = PM_DEAD;
    ps.stats[1] = 999;
    ps.delta_angles[1] = 0.5f;
    ps.viewangles[1] = 10.0f;
    UserCmd cmd = ViewCmd(1050, 0.0f, 270.0f);
    PM_ApplyCmdViewAngles(&ps, 50.0f, &cmd, PM_SIDE_SERVER);
    EXPECT_EQ(ps.stats[1], 270);
    EXPECT_EQ(ps.viewangles[1], 10.0f);
    // Only a request of 999 is answered.
    PM_ApplyCmdViewAngles(&ps, 50.0f, &cmd, PM_SIDE_SERVER);
    EXPECT_EQ(ps.stats[1], 270);
    // A yaw a hair below a whole turn reads 0, never a full 360.
    ps.stats[1] = 999;
    ps.delta_angles[1] = -1e-6f;
    cmd = ViewCmd(1100, 0.0f, 0.0f);
    PM_ApplyCmdViewAngles(&ps, 50.0f, &cmd, PM_SIDE_SERVER);
    EXPECT_EQ(ps.stats[1], 0);
    ps.stats[1] = 1000;
    PM_ApplyCmdViewAngles(&ps, 50.0f, &cmd, PM_SIDE_SERVER);
    EXPECT_EQ(ps.stats[1], 1000);

    // The dead do not lean, whatever their commands hold.
    cmd.buttons = BUTTON_LEAN_RIGHT;
    for (int i = 0; i < 4; i++)
        PM_ApplyCmdViewAngles(&ps, 50.0f, &cmd, PM_SIDE_SERVER);
    EXPECT_EQ(ps.leanf, 0.0f);
}

TEST_F(PmView, TheProneBodyTurnsAtFiftyFiveDegreesASecondBehindTheView)
{
    PlayerState ps = Prone(PM_LANE_OPEN);
    UserCmd cmd = ViewCmd(1050, 0.0f, 90.0f);
    PM_ApplyCmdViewAngles(&ps, 50.0f, &cmd, PM_SIDE_SERVER);
    EXPECT_NEAR(ps.proneDirection, 2.75f, 1e-4);
    // The view is held within the prone yaw cap (85) of the body.
    EXPECT_NEAR(ps.viewangles[1], 87.75f, 1e-3);
    EXPECT_FALSE(ps.pm_flags & PMF_PRONE_BLOCKED);
    // Holding the turn, the body catches up at the same rate until the view
    // (87.75, the cap's excess kept) is within 80 of it.
    for (int i = 0; i < 20; i++)
    {
        UserCmd next = ViewCmd(1100 + 50 * i, 0.0f, 90.0f);
        PM_ApplyCmdViewAngles(&ps, 50.0f, &next, PM_SIDE_SERVER);
    }
    EXPECT_NEAR(ps.proneDirection, 2.75f * 3.0f, 1e-3);
    EXPECT_NEAR(ps.viewangles[1], 87.75f, 1e-3);
    // The pitch stays within 45 of the torso.
    UserCmd down = ViewCmd(2200, 80.0f, 90.0f);
    PM_ApplyCmdViewAngles(&ps, 50.0f, &down, PM_SIDE_SERVER);
    EXPECT_NEAR(ps.viewangles[0], 45.0f, 1e-3);
}

// The prone view's pitch stays within 45 degrees of the torso's.
TEST_F(PmView, TheProneViewPitchStaysWithin45OfTheTorso)
{
    const struct
    {
        float commanded, expected;
    } rows[] = {{45.5f, 45.0f}, {44.5f, 44.5f}, {-45.5f, -45.0f}, {-44.5f, -44.5f}};
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.commanded);
        PlayerState ps = Prone(PM_LANE_OPEN);
        ps.proneTorsoPitch = 0.0f;
        UserCmd cmd = ViewCmd(1050, row.commanded, 0.0f);
        PM_ApplyCmdViewAngles(&ps, 50.0f, &cmd, PM_SIDE_SERVER);
        EXPECT_NEAR(ps.viewangles[0], row.expected, 0.01f);
    }
}

TEST_F(PmView, AWallBehindBlocksTheTurnAndHoldsTheView)
{
    // Facing -x with the wall 20 behind: the body cannot swing its legs.
    PlayerState ps = Prone(PM_LANE_WALL, 0.0f, 180.0f);
    UserCmd cmd = ViewCmd(1066, 0.0f, 270.0f);
    PM_ApplyCmdViewAngles(&ps, 66.0f, &cmd, PM_SIDE_SERVER);
    EXPECT_TRUE(ps.pm_flags & PMF_PRONE_BLOCKED);
    ExpectAngle(ps.proneDirection, 180.0f);
    // The view was walked back onto the body, and the next command with the
    // same input lands there too.
    ExpectAngle(ps.viewangles[1], 180.0f, 0.05f);
    const float held = ps.viewangles[1];
    ps.pm_flags &= ~PMF_PRONE_BLOCKED;
    UserCmd again = ViewCmd(1132, 0.0f, 270.0f);
    PM_ApplyCmdViewAngles(&ps, 66.0f, &again, PM_SIDE_SERVER);
    ExpectAngle(ps.viewangles[1], held, 0.05f);
}

TEST_F(PmView, LeanTakes350MillisecondsOutAnd280Back)
{
    PlayerState ps = Standing();
    UserCmd cmd = ViewCmd(1050, 0.0f, 0.0f);
    cmd.buttons = BUTTON_LEAN_RIGHT;
    for (int i = 0; i < 7; i++)
    {
        cmd.serverTime = 1000 + 50 * (i + 1);
        PM_ApplyCmdViewAngles(&ps, 50.0f, &cmd, PM_SIDE_SERVER);
        if (i < 6)
        {
            EXPECT_LT(ps.leanf, 0.5f);
        }
    }
    EXPECT_FLOAT_EQ(ps.leanf, 0.5f);
    cmd.buttons = 0;
    for (int i = 0; i < 27; i++)
        PM_ApplyCmdViewAngles(&ps, 10.0f, &cmd, PM_SIDE_SERVER);
    EXPECT_GT(ps.leanf, 0.0f);
    for (int i = 0; i < 2; i++)
        PM_ApplyCmdViewAngles(&ps, 10.0f, &cmd, PM_SIDE_SERVER);
    EXPECT_EQ(ps.leanf, 0.0f);
    // Prone leans at most a quarter; both buttons cancel; no lean in the air.
    PlayerState prone = Prone(PM_LANE_OPEN);
    cmd.buttons = BUTTON_LEAN_LEFT;
    for (int i = 0; i < 10; i++)
        PM_ApplyCmdViewAngles(&prone, 50.0f, &cmd, PM_SIDE_SERVER);
    EXPECT_FLOAT_EQ(prone.leanf, -0.25f);
    PlayerState air = Standing(PM_LANE_OPEN, 0.0f, 100.0f);
    air.groundEntityNum = ENTITYNUM_NONE;
    cmd.buttons = BUTTON_LEAN_RIGHT;
    PM_ApplyCmdViewAngles(&air, 50.0f, &cmd, PM_SIDE_SERVER);
    EXPECT_EQ(air.leanf, 0.0f);
}

TEST_F(PmView, ALeanStopsWhereTheEyeBoxMeetsAWall)
{
    // Facing +y with the wall's face 10 to the right.
    PlayerState ps = Standing(PM_LANE_WALL, 10.0f);
    UserCmd cmd = ViewCmd(1050, 0.0f, 90.0f);
    cmd.buttons = BUTTON_LEAN_RIGHT;
    for (int i = 0; i < 10; i++)
        PM_ApplyCmdViewAngles(&ps, 50.0f, &cmd, PM_SIDE_SERVER);
    ASSERT_GT(ps.leanf, 0.0f);
    EXPECT_LT(ps.leanf, 0.1f);
    Vec3 eye;
    Vec3_Copy(ps.origin, eye);
    eye[2] += ps.viewHeightCurrent;
    Vec3_AddLeanOffset(eye, ps.viewangles[1], ps.leanf, 16.0f, 20.0f);
    EXPECT_NEAR(eye[0] + 8.0f, 20.0f, 0.2f);
}

// The mounted arc holds the pitch too, on the edge the view went past; a turn
// of more than half a circle from inside the arc in one step is measured
// through the yaw before it, so it stops on the edge it turned towards.
TEST_F(PmView, TheMountedArcHoldsPitchAndMeasuresALongTurnThroughThePreviousYaw)
{
    const struct
    {
        const char *what;
        float pitchRange, yawRange;
        float previousYaw;
        float commandPitch, commandYaw;
        float expectedPitch, expectedYaw;
    } rows[] = {
        {"pitch down past the arc", 20, 180, 0, 40, 0, 20, 0},
        {"pitch up past the arc", 20, 180, 0, -40, 0, -20, 0},
        {"pitch within the arc", 20, 180, 0, 15, 0, 15, 0},
        {"a turn of 170 to the left from 20", 180, 30, 20, 0, 190, 0, 30},
        {"a turn of 170 to the right from -20", 180, 30, -20, 0, -190, 0, -30},
        {"a short turn past the edge", 180, 30, 20, 0, 50, 0, 30},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        PlayerState ps = Standing();
        ps.eFlags = 0x100;
        ps.viewAngleClampRange[0] = row.pitchRange;
        ps.viewAngleClampRange[1] = row.yawRange;
        ps.viewangles[1] = row.previousYaw;
        ps.leanf = 0.3f;
        UserCmd cmd = ViewCmd(1050, row.commandPitch, row.commandYaw);
        cmd.buttons = BUTTON_LEAN_RIGHT;
        PM_ApplyCmdViewAngles(&ps, 50.0f, &cmd, PM_SIDE_SERVER);
        ExpectAngle(ps.viewangles[0], row.expectedPitch);
        ExpectAngle(ps.viewangles[1], row.expectedYaw);
        // The same input again lands on the same view: the excess was kept.
        UserCmd again = ViewCmd(1100, row.commandPitch, row.commandYaw);
        PM_ApplyCmdViewAngles(&ps, 50.0f, &again, PM_SIDE_SERVER);
        ExpectAngle(ps.viewangles[0], row.expectedPitch);
        ExpectAngle(ps.viewangles[1], row.expectedYaw);
        // Mounted, the lean is neither moved nor tested.
        EXPECT_EQ(ps.leanf, 0.3f);
    }
}

// The ladder cap holds only while hanging in the air, and measures across the
// wrap of the yaw at a whole turn.
TEST_F(PmView, TheLadderCapHoldsOnlyInTheAirAndAcrossTheWrap)
{
    const struct
    {
        const char *what;
        bool onGround;
        float commandYaw, expectedYaw;
    } rows[] = {
        {"on the ground the yaw is free", true, 150, 150},
        {"in the air, past the cap on the left", false, 150, 100},
        {"in the air, past the cap on the right, through 0", false, -150, -100},
        {"in the air, within the cap through 0", false, -90, -90},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        PlayerState ps = Standing();
        ps.pm_flags = PMF_LADDER;
        if (!row.onGround)
            ps.groundEntityNum = ENTITYNUM_NONE;
        Vec3_Set(ps.vLadderVec, -1.0f, 0.0f, 0.0f); // facing +x, a yaw of 0 (360)
        UserCmd cmd = ViewCmd(1050, 0.0f, row.commandYaw);
        PM_ApplyCmdViewAngles(&ps, 50.0f, &cmd, PM_SIDE_SERVER);
        ExpectAngle(ps.viewangles[1], row.expectedYaw);
        UserCmd again = ViewCmd(1100, 0.0f, row.commandYaw);
        PM_ApplyCmdViewAngles(&ps, 50.0f, &again, PM_SIDE_SERVER);
        ExpectAngle(ps.viewangles[1], row.expectedYaw);
    }
}

// Who may lean and who keeps the lean they had: ten 50 ms commands each.
TEST_F(PmView, LeanInputByMoveTypeFlagsAndButtons)
{
    const struct
    {
        const char *what;
        int pmType, pmFlags;
        bool inAir;
        float leanBefore;
        int buttons;
        float expected;
    } rows[] = {
        {"frozen controls: no input, back to 0", PM_NORMAL, PMF_FROZEN, false, 0.5f, BUTTON_LEAN_RIGHT, 0.0f},
        {"in the air: no input", PM_NORMAL, 0, true, 0.5f, BUTTON_LEAN_RIGHT, 0.0f},
        {"a frozen move type leans in the air", PM_FROZEN, 0, true, 0.0f, BUTTON_LEAN_RIGHT, 0.5f},
        {"both buttons cancel", PM_NORMAL, 0, false, -0.5f, BUTTON_LEAN_LEFT | BUTTON_LEAN_RIGHT, 0.0f},
        // From full right to the left at the leaning-out rate: 500 ms of 350.
        {"right to left", PM_NORMAL, 0, false, 0.5f, BUTTON_LEAN_LEFT, 0.5f - 500.0f / 350.0f * 0.5f},
        {"noclip keeps its lean", PM_NOCLIP, 0, true, 0.3f, BUTTON_LEAN_LEFT, 0.3f},
        {"fast noclip keeps its lean", PM_FASTNOCLIP, 0, true, 0.3f, 0, 0.3f},
        {"a spectator keeps its lean", PM_SPECTATOR, 0, true, -0.3f, 0, -0.3f},
        {"mantling keeps the lean", PM_NORMAL, PMF_MANTLE, false, 0.3f, 0, 0.3f},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        PlayerState ps = Standing();
        ps.pm_type = row.pmType;
        ps.pm_flags = row.pmFlags;
        if (row.inAir)
            ps.groundEntityNum = ENTITYNUM_NONE;
        ps.leanf = row.leanBefore;
        UserCmd cmd = ViewCmd(1050, 0.0f, 0.0f);
        cmd.buttons = row.buttons;
        for (int i = 0; i < 10; i++)
            PM_ApplyCmdViewAngles(&ps, 50.0f, &cmd, PM_SIDE_SERVER);
        EXPECT_NEAR(ps.leanf, row.expected, 1e-5f);
    }
}

// A wall 10 units to one side stops a lean into it and leaves the other side
// free, whichever way the player faces.
TEST_F(PmView, OnlyTheLeanTowardsTheWallIsCut)
{
    const struct
    {
        float yaw;
        int buttons;
        bool towardsWall;
    } rows[] = {
        {90.0f, BUTTON_LEAN_RIGHT, true},   // facing +y, the wall (+x) on the right
        {90.0f, BUTTON_LEAN_LEFT, false},
        {270.0f, BUTTON_LEAN_LEFT, true},   // facing -y, the wall on the left
        {270.0f, BUTTON_LEAN_RIGHT, false},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.yaw << " " << row.buttons);
        PlayerState ps = Standing(PM_LANE_WALL, 10.0f);
        UserCmd cmd = ViewCmd(1050, 0.0f, row.yaw);
        cmd.buttons = row.buttons;
        for (int i = 0; i < 10; i++)
            PM_ApplyCmdViewAngles(&ps, 50.0f, &cmd, PM_SIDE_SERVER);
        const float sign = row.buttons == BUTTON_LEAN_RIGHT ? 1.0f : -1.0f;
        EXPECT_GT(ps.leanf * sign, 0.0f);
        if (row.towardsWall)
        {
            EXPECT_LT(ps.leanf * sign, 0.1f);
        }
        else
        {
            EXPECT_FLOAT_EQ(ps.leanf * sign, 0.5f);
        }
    }
}

// A small gap between the view and the prone body turns the body only while
// the stick is pushed.
TEST_F(PmView, TheProneBodyFollowsASmallTurnOnlyWithStickInput)
{
    for (const bool stick : {false, true})
    {
        SCOPED_TRACE(stick);
        PlayerState ps = Prone(PM_LANE_OPEN);
        UserCmd cmd = ViewCmd(1050, 0.0f, 10.0f);
        cmd.moveForward = stick ? 127 : 0;
        PM_ApplyCmdViewAngles(&ps, 50.0f, &cmd, PM_SIDE_SERVER);
        ExpectAngle(ps.viewangles[1], 10.0f);
        EXPECT_NEAR(ps.proneDirection, stick ? 2.75f : 0.0f, 1e-4f);
        EXPECT_FALSE(ps.pm_flags & PMF_PRONE_BLOCKED);
    }
}

} // namespace
