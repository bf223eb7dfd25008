// The slide and step move: clipping against planes, the ground projection,
// stairs climbed and refused, drops kept and fallen, walls, corners and
// ramps, and the start-inside-another-player retry.
#include "tests/player/pm_test_fixture.h"

#include <cmath>

namespace
{

class PmSlide : public PlayerMoveTest
{
};

TEST(PmClip, ClipAgainstPlaneKeepsATenthOfAPercentOutward)
{
    const Vec3 normal = {-1, 0, 0};
    const Vec3 into = {100, 50, 0};
    Vec3 out;
    PM_ClipAgainstPlane(normal, into, out);
    // backoff -100: the velocity leaves the wall at 0.1 units per second.
    EXPECT_NEAR(out[0], -0.1f, 1e-4);
    EXPECT_FLOAT_EQ(out[1], 50.0f);
    const Vec3 away = {-100, 50, 0};
    PM_ClipAgainstPlane(normal, away, out);
    EXPECT_NEAR(out[0], -0.1f, 1e-4);
}

TEST(PmClip, ProjectOntoGroundKeepsTheHorizontalDirection)
{
    const float s = std::sqrt(0.5f);
    const Vec3 slope = {-s, 0, s}; // rises along +x at 45 degrees
    const Vec3 flatUp = {0, 0, 1};
    const Vec3 in = {100, 0, 0};
    Vec3 out;
    PM_ProjectOntoGround(in, slope, out);
    // Climbing: the length is kept, the direction follows the slope.
    EXPECT_NEAR(out[0], 100 * s, 1e-3);
    EXPECT_NEAR(out[2], 100 * s, 1e-3);
    PM_ProjectOntoGround(in, flatUp, out);
    EXPECT_EQ(out[0], 100.0f);
    EXPECT_EQ(out[2], 0.0f);
    const Vec3 wall = {-1, 0, 0};
    PM_ProjectOntoGround(in, wall, out);
    EXPECT_EQ(out[0], 100.0f);
}

TEST(PmClip, PlayerSpeedOnALadderIsTheClimbOnce500MillisecondsHavePassed)
{
    PlayerState ps = {};
    ps.velocity[0] = 30.0f;
    ps.velocity[1] = 40.0f;
    ps.velocity[2] = 70.0f;
    ps.commandTime = 10000;
    EXPECT_FLOAT_EQ(BG_GetPlayerSpeedXY(&ps), 50.0f);
    ps.pm_flags = PMF_LADDER;
    ps.jumpTime = 10000 - 499;
    EXPECT_EQ(BG_GetPlayerSpeedXY(&ps), 0.0f);
    ps.jumpTime = 10000 - 500;
    EXPECT_EQ(BG_GetPlayerSpeedXY(&ps), 70.0f);
}

// Runs forward along the lane for a second; reports the highest ground time.
struct RunResult
{
    PlayerState ps;
    bool leftGround;
};

RunResult RunForward(PlayerState ps, int commands, int buttons = 0)
{
    PlayerMoveContext pm = PlayerMoveTest::Context(&ps);
    RunResult r = {};
    // Lying down takes two eye stages, crouched through the first: get down
    // in place, so that the stairs meet the prone step size.
    if (buttons & BUTTON_PRONE)
        PlayerMoveTest::Hold(&pm, 14, 0, 0, buttons);
    for (int i = 0; i < commands; i++)
    {
        PlayerMoveTest::Step(&pm, 50, 127, 0, buttons);
        if (ps.groundEntityNum == ENTITYNUM_NONE)
            r.leftGround = true;
    }
    r.ps = ps;
    return r;
}

TEST_F(PmSlide, StairsUpTo18AndAnEighthAreClimbed)
{
    const struct
    {
        int lane;
        int buttons;
        bool climbed;
    } rows[] = {
        {PM_LANE_STAIR_8, 0, true},
        {PM_LANE_STAIR_16, 0, true},
        {PM_LANE_STAIR_18, 0, true},
        {PM_LANE_STAIR_18_1, 0, true},
        {PM_LANE_STAIR_18_2, 0, false},
        {PM_LANE_STAIR_18, BUTTON_CROUCH, true},
        {PM_LANE_STAIR_10, BUTTON_PRONE, true},
        {PM_LANE_STAIR_10_2, BUTTON_PRONE, false},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(testing::Message() << "lane " << row.lane << " buttons " << row.buttons);
        const RunResult r = RunForward(Standing(row.lane), row.buttons == BUTTON_PRONE ? 60 : 20, row.buttons);
        const float top = PmTestWorld_LaneHeight(row.lane);
        if (row.climbed)
        {
            // A prone body stops once the line from its chest to its waist
            // would cross the stair's edge: on top, but not far.
            EXPECT_GT(r.ps.origin[0], row.buttons == BUTTON_PRONE ? 20.0f : 40.0f);
            // On top, within the gap a trace keeps (a climb of 18 leaves the box
            // at 18.125, which clears a top of 18.1 by less than that gap).
            EXPECT_GE(r.ps.origin[2], top);
            EXPECT_LE(r.ps.origin[2], top + CM_SURFACE_CLIP_EPSILON + 1e-3f);
            EXPECT_EQ(r.ps.groundEntityNum, ENTITYNUM_WORLD);
        }
        else
        {
            EXPECT_LT(r.ps.origin[0], 20.0f - 15.0f);
            EXPECT_NEAR(r.ps.origin[2], CM_SURFACE_CLIP_EPSILON, 1e-3);
        }
    }
}

TEST_F(PmSlide, DropsBelowNineKeepTheGroundAndNineDoesNot)
{
    const struct
    {
        int lane;
        bool keepsGround;
    } rows[] = {
        {PM_LANE_DROP_8_5, true},
        {PM_LANE_DROP_8_9, true},
        {PM_LANE_DROP_9, false},
        {PM_LANE_DROP_10, false},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(testing::Message() << "lane " << row.lane);
        const float top = PmTestWorld_LaneHeight(row.lane);
        const RunResult r = RunForward(Standing(row.lane, 0.0f, top), 10);
        EXPECT_GT(r.ps.origin[0], 60.0f);
        EXPECT_NEAR(r.ps.origin[2], CM_SURFACE_CLIP_EPSILON, 1e-3);
        EXPECT_EQ(r.leftGround, !row.keepsGround);
    }
}

TEST_F(PmSlide, AWallLeavesAVelocityAlongIt)
{
    PlayerState ps = Standing(PM_LANE_WALL);
    PlayerMoveContext pm = Context(&ps);
    // Forward and right at once, facing the wall: the box slides along -y.
    Hold(&pm, 10, 127, 127);
    EXPECT_NEAR(ps.origin[0], 20.0f - 15.0f - CM_SURFACE_CLIP_EPSILON, 0.05f);
    EXPECT_LT(ps.origin[1], PmTestWorld_LaneY(PM_LANE_WALL) - 40.0f);
    EXPECT_LE(ps.velocity[0], 0.0f);
    EXPECT_LT(ps.velocity[1], -100.0f);
    EXPECT_EQ(pm.touchCount, 0) << "the world is not a touched entity";
}

TEST_F(PmSlide, ACornerStopsTheBox)
{
    PlayerState ps = Standing(PM_LANE_CORNER);
    PlayerMoveContext pm = Context(&ps);
    // Forward and left: into both walls.
    Hold(&pm, 20, 127, -127);
    EXPECT_NEAR(ps.origin[0], 20.0f - 15.0f - CM_SURFACE_CLIP_EPSILON, 0.05f);
    EXPECT_NEAR(ps.origin[1], PmTestWorld_LaneY(PM_LANE_CORNER) + 20.0f - 15.0f - CM_SURFACE_CLIP_EPSILON, 0.05f);
    // What is left is the push out of the walls, below a unit per second.
    EXPECT_LE(std::fabs(ps.velocity[0]), 1.0f);
    EXPECT_LE(std::fabs(ps.velocity[1]), 1.0f);
}

TEST_F(PmSlide, WalkableRampsAreClimbedAndSteepOnesAreNot)
{
    const RunResult walkable = RunForward(Standing(PM_LANE_RAMP_70), 20);
    EXPECT_GT(walkable.ps.origin[2], 50.0f);
    // Below 0.7 the slope is not walkable: no ground to walk up it on.
    for (int lane : {PM_LANE_RAMP_69, PM_LANE_RAMP_50})
    {
        const RunResult steep = RunForward(Standing(lane), 20);
        EXPECT_LT(steep.ps.origin[2], 30.0f) << lane;
    }
}

TEST_F(PmSlide, StartingInsideAnotherPlayerLetsThemApart)
{
    PlayerState ps = Standing();
    const Vec3 mins = {-10, -15 + ps.origin[1], 0}, maxs = {20, 15 + ps.origin[1], 70};
    PmTestWorld_AddBox(5, mins, maxs, CONTENTS_BODY);
    PlayerMoveContext pm = Context(&ps);
    Step(&pm, 50, -127);
    ASSERT_EQ(pm.touchCount, 1);
    EXPECT_EQ(pm.touchEntities[0], 5);
    EXPECT_EQ(pm.contentsMask & CONTENTS_BODY, 0);
    Hold(&pm, 4, -127);
    EXPECT_LT(ps.origin[0], -20.0f);
}

// A move touches each entity once and records at most PM_MAX_TOUCH of them.
TEST_F(PmSlide, TheTouchListHoldsEachEntityOnceUpToItsSize)
{
    PlayerState ps = Standing();
    PlayerMoveContext pm = Context(&ps);
    for (int entity = 1; entity <= PM_MAX_TOUCH + 2; entity++)
    {
        PM_RecordTouch(&pm, entity);
        PM_RecordTouch(&pm, entity);
    }
    PM_RecordTouch(&pm, ENTITYNUM_NONE);
    ASSERT_EQ(pm.touchCount, PM_MAX_TOUCH);
    EXPECT_EQ(pm.touchEntities[0], 1);
    EXPECT_EQ(pm.touchEntities[PM_MAX_TOUCH - 1], PM_MAX_TOUCH);
}

TEST_F(PmSlide, TheStepDownNeverLandsOnAPlayersHead)
{
    // Running off a 10-unit platform over a player whose head is 5 below its
    // top: the 9-unit step-down would glue the runner onto the head.
    PlayerState ps = Standing(PM_LANE_DROP_10, 18.0f, 10.0f);
    ps.velocity[0] = 190.0f;
    const float y = ps.origin[1];
    const Vec3 mins = {22, y - 15, -65}, maxs = {52, y + 15, 5};
    PmTestWorld_AddBox(3, mins, maxs, CONTENTS_BODY);
    PlayerMoveContext pm = Context(&ps);
    while (ps.origin[0] < 20.0f + 15.0f)
        Step(&pm, 50, 127);
    EXPECT_GT(ps.origin[2], 9.0f) << ps.origin[0];
    EXPECT_EQ(ps.groundEntityNum, ENTITYNUM_NONE);
}

} // namespace
