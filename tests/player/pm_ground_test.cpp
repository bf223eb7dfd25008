// Ground trace, landing and footsteps: fall damage and its events by height
// and surface, the slowdown, the warning dvars, no gravity, the escape from
// inside a wall, footsteps from the bob cycle by stance, the bob reset, and
// an upward push that takes the player off the ground.
#include "tests/player/pm_test_fixture.h"

#include <cmath>

namespace
{

class PmGround : public PlayerMoveTest
{
};

// A player just above the floor of a lane, falling at the speed a fall from
// rest of height reaches: the first ground trace of the step lands it.
PlayerState Falling(int lane, float height)
{
    PlayerState ps = PlayerMoveTest::Standing(lane, 0.0f, PmTestWorld_LaneHeight(lane));
    ps.origin[2] += 0.1f;
    ps.groundEntityNum = ENTITYNUM_NONE;
    ps.velocity[2] = -std::sqrt(2.0f * 800.0f * height);
    return ps;
}

constexpr int CONCRETE = 5;

TEST_F(PmGround, LandingsByHeightAndSurface)
{
    const struct
    {
        const char *what;
        int lane;
        float height;
        int event; // 0 none
        int parm;
        int pmTime; // after the 50 ms step
    } rows[] = {
        {"3: nothing", PM_LANE_OPEN, 3, 0, 0, 0},
        {"6: a walk step", PM_LANE_OPEN, 6, EV_FOOTSTEP_WALK, CONCRETE, 0},
        {"10: a run step", PM_LANE_OPEN, 10, EV_FOOTSTEP_RUN, CONCRETE, 0},
        {"20: a landing of strength 5", PM_LANE_OPEN, 20, EV_LANDING_DEFAULT + CONCRETE, 5, 0},
        {"163: damage 20", PM_LANE_OPEN, 163, EV_LANDING_PAIN_DEFAULT + CONCRETE, 20, 1200 - 50},
        {"215: damage 50", PM_LANE_OPEN, 215, EV_LANDING_PAIN_DEFAULT + CONCRETE, 50, 2000 - 50},
        {"300: damage 100", PM_LANE_OPEN, 300, EV_LANDING_PAIN_DEFAULT + CONCRETE, 100, 0},
        {"no damage surface", PM_LANE_NODAMAGE, 163, EV_LANDING_DEFAULT + CONCRETE, 24, 0},
        {"silent surface", PM_LANE_SILENT, 163, 0, 0, 1200 - 50},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        PlayerState ps = Falling(row.lane, row.height);
        PlayerMoveContext pm = Context(&ps);
        Step(&pm, 50);
        EXPECT_EQ(ps.groundEntityNum, ENTITYNUM_WORLD);
        const auto events = EventsSince(ps, 0);
        if (row.event == 0)
        {
            EXPECT_TRUE(events.empty());
        }
        else
        {
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events[0], std::make_pair(row.event, row.parm));
        }
        EXPECT_EQ(ps.pm_time, row.pmTime);
        EXPECT_EQ((ps.pm_flags & PMF_TIME_HARDLANDING) != 0, row.pmTime != 0);
    }
}

TEST_F(PmGround, HardLandingSlowsByTheDamage)
{
    // Damage 20: 1200 ms at 0.5 - 0.7 x 0.3 = 0.29 of the speed (then friction
    // at a third of its control).
    PlayerState ps = Falling(PM_LANE_OPEN, 163);
    ps.velocity[0] = 200.0f;
    PlayerState soft = Falling(PM_LANE_OPEN, 20);
    soft.velocity[0] = 200.0f;
    PlayerMoveContext pm = Context(&ps), ps2 = Context(&soft);
    Step(&pm, 16);
    Step(&ps2, 16);
    EXPECT_LT(ps.velocity[0], 200.0f * 0.29f + 1.0f);
    EXPECT_GT(ps.velocity[0], 200.0f * 0.29f - 10.0f);
    EXPECT_GT(soft.velocity[0], 200.0f * 0.67f - 20.0f);
}

TEST_F(PmGround, BadFallDamageHeightsAndNoGravity)
{
    SetFloat("bg_fallDamageMinHeight", 300.0f);
    PlayerState ps = Falling(PM_LANE_OPEN, 400);
    PlayerMoveContext pm = Context(&ps);
    Step(&pm, 50);
    auto events = EventsSince(ps, 0);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], std::make_pair(EV_LANDING_DEFAULT + CONCRETE, 24));
    EXPECT_EQ(ps.pm_time, 0);
    SetFloat("bg_fallDamageMinHeight", 128.0f);

    PlayerState still = Falling(PM_LANE_OPEN, 400);
    still.gravity = 0;
    PlayerMoveContext ps2 = Context(&still);
    Step(&ps2, 50);
    EXPECT_EQ(still.eventSequence, 0);
    EXPECT_EQ(still.pm_time, 0);
}

TEST_F(PmGround, AStuckBoxMovesOneUnitOut)
{
    // Half a unit into the wall: the first free neighbour is up and back.
    PlayerState ps = Standing(PM_LANE_WALL, 5.5f);
    PlayerMoveContext pm = Context(&ps);
    Step(&pm, 16);
    EXPECT_FLOAT_EQ(ps.origin[0], 4.5f);
    EXPECT_NEAR(ps.origin[2], CM_SURFACE_CLIP_EPSILON, 1e-3);
    EXPECT_EQ(ps.groundEntityNum, ENTITYNUM_WORLD);
}

int CountEvents(PlayerMoveContext *pm, int commands, int forward, int buttons, int event)
{
    int count = 0;
    for (int i = 0; i < commands; i++)
    {
        const int before = pm->ps->eventSequence;
        PlayerMoveTest::Step(pm, 50, forward, 0, buttons);
        for (const auto &e : PlayerMoveTest::EventsSince(*pm->ps, before))
            count += e.first == event;
    }
    return count;
}

TEST_F(PmGround, FootstepsComeFromTheBobCycle)
{
    const struct
    {
        const char *what;
        int lane;
        int buttons;
        int event;
        bool steps;
    } rows[] = {
        {"running", PM_LANE_OPEN, 0, EV_FOOTSTEP_RUN, true},
        {"crouched", PM_LANE_OPEN, BUTTON_CROUCH, EV_FOOTSTEP_RUN, false},
        {"prone", PM_LANE_OPEN, BUTTON_PRONE, EV_FOOTSTEP_PRONE, false},
        {"silent ground", PM_LANE_SILENT, 0, EV_FOOTSTEP_RUN, false},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        PlayerState ps = Standing(row.lane, -200.0f, PmTestWorld_LaneHeight(row.lane));
        PlayerMoveContext pm = Context(&ps);
        Hold(&pm, 16, 0, 0, row.buttons); // settle into the stance
        const int count = CountEvents(&pm, 40, 127, row.buttons, row.event);
        if (row.steps)
        {
            // 190 / 190 x 0.335 a ms: 670 of the cycle in 2 s, a footstep
            // each time bit 7 of the cycle (shifted by a quarter) turns.
            EXPECT_GE(count, 5);
            EXPECT_LE(count, 6);
        }
        else
        {
            EXPECT_EQ(count, 0);
        }
    }
    // Standing still, the cycle goes back to 0.
    PlayerState ps = Standing();
    ps.bobCycle = 100;
    PlayerMoveContext pm = Context(&ps);
    Step(&pm, 50);
    EXPECT_EQ(ps.bobCycle, 0);
    // No speed, no cycle.
    PlayerState slow = Standing();
    slow.speed = 0;
    slow.velocity[0] = 50.0f;
    PlayerMoveContext psl = Context(&slow);
    Step(&psl, 50, 127);
    EXPECT_EQ(slow.bobCycle, 0);
}

TEST_F(PmGround, AHugeFallLandsAtTheStrongestLanding)
{
    // A fall speed whose square is infinite: no damage on this pad, so the
    // landing's strength is the event's parameter, held at its top.
    PlayerState ps = Falling(PM_LANE_NODAMAGE, 20);
    ps.velocity[2] = -1.0e30f;
    PlayerMoveContext pm = Context(&ps);
    Step(&pm, 50);
    const auto events = EventsSince(ps, 0);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], std::make_pair(EV_LANDING_DEFAULT + CONCRETE, 24));
}

TEST_F(PmGround, SurfaceTypesPastTheTableCountAsTheDefault)
{
    // A map's material may carry any of the five type bits; the types past
    // the table make no sound, as the default does, and no event of another run.
    for (const int type : {29, 31})
    {
        SCOPED_TRACE(type);
        PmTestWorld_Unload();
        CM_UnloadMap();
        BspTestMap map = PmTestWorld_MoveMap();
        for (auto &material : map.materials)
        {
            if (material.name == "silent")
                material.surfaceFlags = type << 20;
        }
        ASSERT_TRUE(PmTestWorld_Load(map, &error)) << error;
        for (const float height : {20.0f, 163.0f})
        {
            PlayerState ps = Falling(PM_LANE_SILENT, height);
            PlayerMoveContext pm = Context(&ps);
            Step(&pm, 50);
            EXPECT_EQ(ps.groundEntityNum, ENTITYNUM_WORLD);
            EXPECT_TRUE(EventsSince(ps, 0).empty());
        }
        PlayerState runner = Standing(PM_LANE_SILENT, -200.0f, PmTestWorld_LaneHeight(PM_LANE_SILENT));
        PlayerMoveContext pm = Context(&runner);
        EXPECT_EQ(CountEvents(&pm, 40, 127, 0, EV_FOOTSTEP_RUN), 0);
    }
}

TEST_F(PmGround, AHugeClimbSpeedTurnsTheBobCycleByWholeTurns)
{
    // A turn of the cycle too big for an int: every float that large is a
    // whole number of 256-long turns, so the cycle stays where it was.
    PlayerState climber = Standing(PM_LANE_LADDER, 4.0f);
    climber.pm_flags |= PMF_LADDER;
    climber.vLadderVec[0] = -1.0f;
    climber.groundEntityNum = ENTITYNUM_NONE;
    climber.origin[2] += 40.0f;
    climber.velocity[2] = 1.0e30f;
    climber.bobCycle = 100;
    PlayerMoveContext pm = Context(&climber);
    Step(&pm, 50, 127);
    ASSERT_GT(climber.velocity[2], 1.0e20f);
    EXPECT_EQ(climber.bobCycle, 100);
}

TEST_F(PmGround, AnUpwardPushOffTheGroundLeavesIt)
{
    const struct
    {
        float vz;
        bool leaves;
    } rows[] = {{50.0f, true}, {30.0f, true}, {9.0f, false}, {0.0f, false}};
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.vz);
        PlayerState ps = Standing();
        ps.velocity[0] = 100.0f;
        ps.velocity[2] = row.vz;
        PlayerMoveContext pm = Context(&ps);
        Step(&pm, 16);
        EXPECT_EQ(ps.groundEntityNum == ENTITYNUM_NONE, row.leaves);
        if (row.leaves)
        {
            EXPECT_GT(ps.origin[2], CM_SURFACE_CLIP_EPSILON + 0.25f);
        }
        else
        {
            EXPECT_NEAR(ps.origin[2], CM_SURFACE_CLIP_EPSILON, 1e-3);
        }
    }
}

} // namespace
