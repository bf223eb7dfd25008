// Stance and the prone body: the stance and eye-height timeline over 50 ms
// commands with the pause between stages, stage reversal, refusals under low
// ceilings and in the air, the body test on open ground, against a wall and
// in the air, and the body pitches following the slope.
#include "tests/player/pm_test_fixture.h"

#include "tests/support/weapon_file_writer.h"

#include <cmath>

namespace
{

class PmStance : public PlayerMoveTest
{
};

TEST_F(PmStance, StandToProneAndBackIsATimelineOfStages)
{
    PlayerState ps = Standing();
    PlayerMoveContext pm = Context(&ps);
    // (eye after the command, stance box height) for each 50 ms command.
    const struct
    {
        float eye;
        float box;
        int lerpTarget;
    } down[] = {
        {60.0f, 50, 40},                                  // stage 60 to 40 starts; crouched box at once
        {58.5f - 2.5f * 21.0f / 26.0f, 50, 40},           // 25 %
        {56.0f - 12.0f * 20.0f / 50.0f, 50, 40},          // 50 %
        {56.0f - 12.0f * 45.0f / 50.0f, 50, 40},          // 75 %
        {40.0f, 50, 40},                                  // 100 %: the stage ends
        {40.0f, 30, 11},                                  // the pause: the next stage starts, prone box
        {38.0f - 5.0f * 1.0f / 11.0f, 30, 11},            // 12 % of 400 ms
    };
    for (int i = 0; i < ARRAY_COUNT(down); i++)
    {
        SCOPED_TRACE(i);
        Step(&pm, 50, 0, 0, BUTTON_PRONE);
        EXPECT_FLOAT_EQ(ps.viewHeightCurrent, down[i].eye);
        EXPECT_EQ(pm.maxs[2], down[i].box);
        EXPECT_EQ(ps.viewHeightLerpTarget, down[i].lerpTarget);
        EXPECT_EQ(pm.stanceChanged, i == 5 ? 1 : 0);
    }
    EXPECT_TRUE(ps.pm_flags & PMF_PRONE);
    EXPECT_TRUE(ps.eFlags & EF_PRONE);
    // Going prone opens the jump slowdown window.
    EXPECT_TRUE(ps.pm_flags & PMF_JUMPING);
    Hold(&pm, 7, 0, 0, BUTTON_PRONE);
    EXPECT_EQ(ps.viewHeightCurrent, 11.0f);
    EXPECT_EQ(ps.viewHeightLerpTime, 0);

    // Up: 11 to 40 in 400 ms (crouched), the pause, then 40 to 60 in 200 ms.
    Step(&pm, 50);
    EXPECT_EQ(pm.stanceChanged, 1);
    EXPECT_EQ(pm.maxs[2], 50.0f);
    EXPECT_FALSE(ps.pm_flags & PMF_PRONE);
    Step(&pm, 100);
    EXPECT_FLOAT_EQ(ps.viewHeightCurrent, 10.0f + 11.0f * 20.0f / 25.0f); // 25 %, between 5 % and 30 %
    Hold(&pm, 6);
    EXPECT_EQ(ps.viewHeightCurrent, 40.0f);
    Step(&pm, 50); // the pause: 40 to 60 starts
    EXPECT_EQ(ps.viewHeightLerpTarget, 60);
    EXPECT_EQ(pm.maxs[2], 70.0f);
    Hold(&pm, 4);
    EXPECT_EQ(ps.viewHeightCurrent, 60.0f);
}

// A player in a 60-to-40 stage begun startDelay ms after its command time,
// whom a vehicle holds standing.
PlayerState RidingMidCrouch(int startDelay, float eye)
{
    PlayerState ps = PlayerMoveTest::Standing();
    ps.viewHeightTarget = PM_VIEWHEIGHT_CROUCH;
    ps.viewHeightCurrent = eye;
    ps.viewHeightLerpTime = ps.commandTime + startDelay;
    ps.viewHeightLerpTarget = PM_VIEWHEIGHT_CROUCH;
    ps.viewHeightLerpDown = 1;
    ps.pm_flags = PMF_VEHICLE_ATTACHED;
    return ps;
}

TEST_F(PmStance, AStageTurnsRoundWhereTheOtherCurveStands)
{
    // A 60-to-40 stage 30 % done (eye 56) while the vehicle holds the player
    // standing: it goes on as a 40-to-60 stage already 70 % done.
    PlayerState ps = RidingMidCrouch(0, 56.0f);
    PlayerMoveContext pm = Context(&ps);
    Step(&pm, 60);
    EXPECT_EQ(ps.viewHeightCurrent, 56.0f);
    EXPECT_EQ(ps.viewHeightLerpDown, 0);
    EXPECT_EQ(ps.viewHeightLerpTarget, PM_VIEWHEIGHT_STAND);
    EXPECT_EQ(ps.viewHeightLerpTime, ps.commandTime - 140);
    EXPECT_EQ(PM_EvalViewHeightCurve(70, PM_VIEWHEIGHT_STAND, false), 56.0f);

    // A 40-to-11 stage a quarter done (100 of 400 ms) turns round as an
    // 11-to-40 stage, also of 400 ms, three quarters done.
    PlayerState prone = RidingMidCrouch(0, 40.0f);
    prone.viewHeightTarget = PM_VIEWHEIGHT_PRONE;
    prone.viewHeightLerpTarget = PM_VIEWHEIGHT_PRONE;
    prone.viewHeightLerpTime = prone.commandTime - 50;
    PlayerMoveContext pp = Context(&prone);
    Step(&pp, 50);
    EXPECT_FLOAT_EQ(prone.viewHeightCurrent, 33.0f - 8.0f * 3.0f / 12.0f); // 25 % down the prone curve
    EXPECT_EQ(prone.viewHeightLerpDown, 0);
    EXPECT_EQ(prone.viewHeightLerpTarget, PM_VIEWHEIGHT_CROUCH);
    EXPECT_EQ(prone.viewHeightLerpTime, prone.commandTime - 300);
    Step(&pp, 50);
    EXPECT_FLOAT_EQ(prone.viewHeightCurrent, 34.0f + 6.0f * 4.0f / 17.0f); // 87 % up the crouch curve

    // A stage that has made no progress turns round straight to its end.
    PlayerState fresh = RidingMidCrouch(30, 60.0f);
    PlayerMoveContext pf = Context(&fresh);
    Step(&pf, 20);
    EXPECT_EQ(fresh.viewHeightCurrent, 60.0f);
    EXPECT_EQ(fresh.viewHeightLerpTime, 0);
}

TEST_F(PmStance, LerpDurationsAndCurves)
{
    EXPECT_EQ(PM_ViewHeightLerpDuration(true, 11), 400);
    EXPECT_EQ(PM_ViewHeightLerpDuration(false, 40), 400);
    EXPECT_EQ(PM_ViewHeightLerpDuration(true, 40), 200);
    EXPECT_EQ(PM_ViewHeightLerpDuration(false, 60), 200);
    EXPECT_EQ(PM_EvalViewHeightCurve(0, 11, true), 40.0f);
    EXPECT_EQ(PM_EvalViewHeightCurve(50, 11, true), 15.0f);
    EXPECT_FLOAT_EQ(PM_EvalViewHeightCurve(40, 40, false), 23.0f);
    // A stage target that is no stance height (a state from elsewhere) counts
    // as no stage: the eye moves towards its target at 180 units per second,
    // and a proper stage starts from where it then is.
    PlayerState ps = Standing();
    ps.viewHeightTarget = 60;
    ps.viewHeightCurrent = 50.0f;
    ps.viewHeightLerpTime = ps.commandTime;
    ps.viewHeightLerpTarget = 33;
    PlayerMoveContext pm = Context(&ps);
    Step(&pm, 50);
    EXPECT_FLOAT_EQ(ps.viewHeightCurrent, 59.0f);
    EXPECT_EQ(ps.viewHeightLerpTime, 0);
    Step(&pm, 50);
    EXPECT_EQ(ps.viewHeightLerpTarget, PM_VIEWHEIGHT_STAND);
    EXPECT_EQ(ps.viewHeightLerpTime, ps.commandTime);
    // A target that is no stance height (the dead eye at 8) is followed at
    // 180 units per second.
    PlayerState dead = Standing();
    dead.pm_type = PM_DEAD;
    PlayerMoveContext pd = Context(&dead);
    Step(&pd, 50);
    EXPECT_EQ(dead.viewHeightTarget, PM_VIEWHEIGHT_DEAD);
    EXPECT_FLOAT_EQ(dead.viewHeightCurrent, 51.0f);
}

TEST_F(PmStance, RefusalsUnderLowCeilings)
{
    // Crouched under 60: releasing crouch keeps the crouch, with parm 1 every step.
    PlayerState ps = Standing(PM_LANE_CEILING_60);
    PlayerMoveContext pm = Context(&ps);
    Hold(&pm, 6, 0, 0, BUTTON_CROUCH);
    ASSERT_TRUE(ps.pm_flags & PMF_DUCKED);
    for (int i = 0; i < 3; i++)
    {
        const int before = ps.eventSequence;
        Step(&pm, 50);
        EXPECT_TRUE(ps.pm_flags & PMF_DUCKED);
        ASSERT_EQ(EventsSince(ps, before).size(), 1u);
        EXPECT_EQ(EventsSince(ps, before)[0], std::make_pair(static_cast<int>(EV_STANCE_FORCE_CROUCH), 1));
    }
    // The quiet button keeps the refusal silent.
    const int before = ps.eventSequence;
    Step(&pm, 50, 0, 0, BUTTON_STANCE_QUIET);
    EXPECT_EQ(ps.eventSequence, before);

    // Prone under 40: neither standing nor crouching fits.
    const struct
    {
        int buttons;
        int parm;
    } rows[] = {{0, 1}, {BUTTON_CROUCH, 2}};
    for (const auto &row : rows)
    {
        PlayerState prone = Prone(PM_LANE_CEILING_40);
        PlayerMoveContext pp = Context(&prone);
        const int seq = prone.eventSequence;
        Step(&pp, 50, 0, 0, row.buttons);
        EXPECT_TRUE(prone.pm_flags & PMF_PRONE);
        ASSERT_EQ(EventsSince(prone, seq).size(), 1u);
        EXPECT_EQ(EventsSince(prone, seq)[0], std::make_pair(static_cast<int>(EV_STANCE_FORCE_PRONE), row.parm));
    }
}

TEST_F(PmStance, ProneIsRefusedInTheAirAndNextToAWall)
{
    // In the air: no prone, and no event (the refusal is for players on the ground).
    PlayerState air = Standing(PM_LANE_OPEN, 0.0f, 200.0f);
    air.groundEntityNum = ENTITYNUM_NONE;
    PlayerMoveContext pa = Context(&air);
    Step(&pa, 50, 0, 0, BUTTON_PRONE);
    EXPECT_EQ(air.pm_flags & (PMF_PRONE | PMF_DUCKED), 0);
    EXPECT_EQ(air.eventSequence, 0);

    // Facing away from a wall 20 units behind: the legs do not fit.
    PlayerState wall = Standing(PM_LANE_WALL, 0.0f);
    wall.viewangles[1] = 180.0f;
    PlayerMoveContext pw = Context(&wall);
    Step(&pw, 50, 0, 0, BUTTON_PRONE, 180.0f);
    EXPECT_EQ(wall.pm_flags & PMF_PRONE, 0);
    EXPECT_TRUE(wall.pm_flags & PMF_PRONE_BLOCKED);
    ASSERT_EQ(wall.eventSequence, 1);
    EXPECT_EQ(wall.events[0], EV_STANCE_FORCE_STAND);
}

int s_traces;
void CountingTrace(TraceResult *result, const float start[3], const float mins[3], const float maxs[3],
                   const float end[3], int pass, int mask)
{
    s_traces++;
    PmTestWorld_Trace(result, start, mins, maxs, end, pass, mask);
}

TEST_F(PmStance, ProneBodyFit)
{
    PM_SetSideRow(PM_SIDE_SERVER, CountingTrace, nullptr);
    const float wallY = PmTestWorld_LaneY(PM_LANE_WALL);
    const float openY = PmTestWorld_LaneY(PM_LANE_OPEN);
    const struct
    {
        const char *what;
        float x, y, z, yaw;
        bool onGround;
        bool fits;
        int traces;
    } rows[] = {
        // Flat open ground: leg, waist, feet and the two lines along the body.
        {"open", 0, openY, 0.125f, 0, true, true, 5},
        // The legs hit a wall 20 behind: on the ground the climbing probe is
        // tried too; in the air the first stop fails.
        {"wall on ground", 0, wallY, 0.125f, 180, true, false, 2},
        {"wall in the air", 0, wallY, 0.125f, 180, false, false, 1},
        // Nothing below the waist: flying fits with flat pitches, grounded fails.
        {"flying", 0, openY, 300.0f, 0, false, true, 2},
        {"flying grounded", 0, openY, 300.0f, 0, true, false, 2},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        const Vec3 origin = {row.x, row.y, row.z};
        float torso = 99.0f, waist = 99.0f;
        s_traces = 0;
        EXPECT_EQ(BG_TestProneBodyFit(1, origin, 15, 30, row.yaw, &torso, &waist, true, row.onGround, true,
                                      PM_SIDE_SERVER, 50),
                  row.fits);
        EXPECT_EQ(s_traces, row.traces);
        if (row.fits)
        {
            EXPECT_NEAR(torso, 0.0f, 1e-4);
            EXPECT_NEAR(waist, 0.0f, 1e-4);
        }
    }
    // Ground that is not acceptable refuses before any probe.
    const Vec3 origin = {0, openY, 0.125f};
    s_traces = 0;
    EXPECT_FALSE(BG_TestProneBodyFit(1, origin, 15, 30, 0, nullptr, nullptr, true, true, false, PM_SIDE_SERVER, 50));
    EXPECT_EQ(s_traces, 0);
}

TEST_F(PmStance, BodyPitchesFollowTheSlopeAtSeventyDegreesASecond)
{
    PlayerState ps = Prone(PM_LANE_OPEN);
    ps.proneDirectionPitch = 30.0f;
    ps.proneTorsoPitch = -10.0f;
    PlayerMoveContext pm = Context(&ps);
    Step(&pm, 66, 0, 0, BUTTON_PRONE);
    EXPECT_NEAR(ps.proneDirectionPitch, 30.0f - 4.62f, 1e-4);
    EXPECT_NEAR(ps.proneTorsoPitch, -10.0f + 4.62f, 1e-4);

    // In the air a body that does not fit is told to crouch in every step.
    PlayerState air = Prone(PM_LANE_WALL, 0.0f, 180.0f);
    air.origin[2] = 50.0f;
    air.groundEntityNum = ENTITYNUM_NONE;
    PlayerMoveContext pa = Context(&air);
    for (int i = 0; i < 2; i++)
    {
        const int before = air.eventSequence;
        Step(&pa, 16, 0, 0, BUTTON_PRONE, 180.0f);
        EXPECT_TRUE(air.pm_flags & PMF_PRONE_BLOCKED);
        const auto events = EventsSince(air, before);
        EXPECT_NE(std::find(events.begin(), events.end(), std::make_pair(static_cast<int>(EV_STANCE_FORCE_CROUCH), 0)),
                  events.end());
    }

    // High in the air over open floor the body fits (nothing under it): no
    // word, no refusal, the pitches flat.
    PlayerState high = Prone(PM_LANE_OPEN);
    high.origin[2] = 300.0f;
    high.groundEntityNum = ENTITYNUM_NONE;
    high.fTorsoPitch = 20.0f;
    PlayerMoveContext ph = Context(&high);
    for (int i = 0; i < 2; i++)
    {
        const int before = high.eventSequence;
        Step(&ph, 16, 0, 0, BUTTON_PRONE);
        EXPECT_TRUE(high.pm_flags & PMF_PRONE);
        EXPECT_FALSE(high.pm_flags & PMF_PRONE_BLOCKED);
        for (const auto &e : EventsSince(high, before))
            EXPECT_NE(e.first, EV_STANCE_FORCE_CROUCH);
        EXPECT_EQ(high.fTorsoPitch, 0.0f);
    }
}

TEST_F(PmStance, EnteringProneFacesTheViewAndKeepsTheTorsoNearIt)
{
    PlayerState ps = Standing();
    ps.viewHeightTarget = PM_VIEWHEIGHT_CROUCH;
    ps.viewHeightCurrent = 40.0f;
    ps.pm_flags = PMF_DUCKED;
    PlayerMoveContext pm = Context(&ps);
    pm.cmd = Cmd(ps.commandTime + 50, 0, 0, BUTTON_PRONE, 30.0f);
    pm.cmd.angles[0] = static_cast<int>(70.0f / 360.0f * 65536.0f); // looking well down
    PM_RunPlayerMove(&pm);
    ASSERT_TRUE(ps.pm_flags & PMF_PRONE);
    EXPECT_NEAR(ps.proneDirection, 30.0f, 0.01f);
    EXPECT_EQ(ps.proneDirectionPitch, 0.0f);
    // Within 45 of the view, then turned towards the flat ground at 70 a second.
    EXPECT_NEAR(ps.proneTorsoPitch, ps.viewangles[0] - 45.0f - 3.5f, 1e-3);
}

// One 50 ms command from a state made by setup: the stance bits the step
// leaves, the stance events it queues and whether it marks prone refused.
struct StanceCase
{
    const char *what;
    int lane;
    int startStance; // PMF_PRONE, PMF_DUCKED or 0, at rest at its eye height
    int pmFlags;     // added to the stance bits
    int eFlags;
    int pmType;
    int buttons;
    float yaw;
    int stanceAfter;
    int viewHeightTarget;
    std::vector<std::pair<int, int>> events;
    bool proneBlocked;
};

TEST_F(PmStance, TheStanceDecisionByStateButtonsAndRoom)
{
    const int STAND = 0, CROUCH = PMF_DUCKED, PRONE = PMF_PRONE;
    const std::pair<int, int> forceStand = {EV_STANCE_FORCE_STAND, 0};
    const std::pair<int, int> forceCrouch = {EV_STANCE_FORCE_CROUCH, 0};
    const StanceCase cases[] = {
        // On a turret the turret's bits decide, whatever the buttons.
        {"mounted prone", PM_LANE_OPEN, CROUCH, 0, 0x100, PM_NORMAL, BUTTON_CROUCH, 0, PRONE, 11, {}, false},
        {"mounted crouched", PM_LANE_OPEN, STAND, 0, 0x200, PM_NORMAL, BUTTON_PRONE, 0, CROUCH, 40, {}, false},
        {"mounted both bits", PM_LANE_OPEN, CROUCH, 0, 0x300, PM_NORMAL, BUTTON_CROUCH, 0, STAND, 60, {}, false},
        // Locked controls keep the stance.
        {"frozen crouched", PM_LANE_OPEN, CROUCH, PMF_FROZEN, 0, PM_NORMAL, 0, 0, CROUCH, 40, {}, false},
        {"use-locked standing", PM_LANE_OPEN, STAND, PMF_FROZEN_USE, 0, PM_NORMAL, BUTTON_PRONE, 0, STAND, 60, {},
         false},
        // Last stand crouches, with its own eye height.
        {"last stand", PM_LANE_OPEN, STAND, 0, 0, PM_LASTSTAND, BUTTON_PRONE, 0, CROUCH, 22, {}, false},
        // On a ladder the stance buttons are dropped with a forced stand that
        // the quiet button does not silence.
        {"ladder prone", PM_LANE_OPEN, STAND, PMF_LADDER, 0, PM_NORMAL, BUTTON_PRONE, 0, STAND, 60, {forceStand},
         false},
        {"ladder crouch quiet", PM_LANE_OPEN, STAND, PMF_LADDER, 0, PM_NORMAL, BUTTON_CROUCH | BUTTON_STANCE_QUIET, 0,
         STAND, 60, {forceStand}, false},
        // Prone refused with the legs against a wall: a crouched player is
        // told to crouch; the quiet button silences it but still marks it.
        {"refused from crouch", PM_LANE_WALL, CROUCH, 0, 0, PM_NORMAL, BUTTON_PRONE, 180, CROUCH, 40, {forceCrouch},
         true},
        {"refused quietly", PM_LANE_WALL, STAND, 0, 0, PM_NORMAL, BUTTON_PRONE | BUTTON_STANCE_QUIET, 180, STAND, 60,
         {}, true},
        // Prone under a ceiling at 60: rising stops at crouch, without a word.
        {"prone rises to crouch", PM_LANE_CEILING_60, PRONE, 0, 0, PM_NORMAL, 0, 0, CROUCH, 40, {}, false},
        {"prone crouches", PM_LANE_CEILING_60, PRONE, 0, 0, PM_NORMAL, BUTTON_CROUCH, 0, CROUCH, 40, {}, false},
        {"crouch holds", PM_LANE_CEILING_60, CROUCH, 0, 0, PM_NORMAL, BUTTON_CROUCH, 0, CROUCH, 40, {}, false},
    };
    for (const StanceCase &c : cases)
    {
        SCOPED_TRACE(c.what);
        PlayerState ps = c.startStance == PRONE ? Prone(c.lane, 0.0f, c.yaw) : Standing(c.lane);
        ps.viewangles[1] = c.yaw;
        if (c.startStance == CROUCH)
        {
            ps.viewHeightTarget = PM_VIEWHEIGHT_CROUCH;
            ps.viewHeightCurrent = 40.0f;
            ps.eFlags = EF_CROUCHING;
        }
        ps.pm_flags = c.startStance | c.pmFlags;
        ps.eFlags |= c.eFlags;
        ps.pm_type = c.pmType;
        PlayerMoveContext pm = Context(&ps);
        const int before = ps.eventSequence;
        Step(&pm, 50, 0, 0, c.buttons, c.yaw);
        EXPECT_EQ(ps.pm_flags & (PMF_PRONE | PMF_DUCKED), c.stanceAfter);
        EXPECT_EQ(ps.viewHeightTarget, c.viewHeightTarget);
        std::vector<std::pair<int, int>> stanceEvents;
        for (const auto &e : EventsSince(ps, before))
        {
            if (e.first == EV_STANCE_FORCE_STAND || e.first == EV_STANCE_FORCE_CROUCH ||
                e.first == EV_STANCE_FORCE_PRONE)
                stanceEvents.push_back(e);
        }
        EXPECT_EQ(stanceEvents, c.events);
        EXPECT_EQ((ps.pm_flags & PMF_PRONE_BLOCKED) != 0, c.proneBlocked);
        const float box = c.stanceAfter == PRONE ? 30.0f : c.stanceAfter == CROUCH ? 50.0f : 70.0f;
        EXPECT_EQ(pm.maxs[2], box);
    }
}

TEST_F(PmStance, ASpectatorIsASmallBoxWithoutEyeOrProne)
{
    PlayerState ps = Standing();
    ps.pm_type = PM_SPECTATOR;
    ps.pm_flags = PMF_DUCKED;
    PlayerMoveContext pm = Context(&ps);
    Step(&pm, 50, 0, 0, BUTTON_PRONE);
    EXPECT_EQ(pm.mins[0], -8.0f);
    EXPECT_EQ(pm.mins[2], -8.0f);
    EXPECT_EQ(pm.maxs[1], 8.0f);
    EXPECT_EQ(pm.maxs[2], 16.0f);
    EXPECT_EQ(ps.pm_flags & (PMF_PRONE | PMF_DUCKED), 0);
    EXPECT_EQ(ps.viewHeightTarget, 0);
    EXPECT_EQ(ps.viewHeightCurrent, 0.0f);
    EXPECT_FALSE(pm.cmd.buttons & BUTTON_PRONE);
    ASSERT_EQ(ps.eventSequence, 1);
    EXPECT_EQ(ps.events[0], EV_STANCE_FORCE_STAND);
}

// Bodies that bend at the waist, built beside the lane map's lanes where its
// floor is open (x = -700): a player at x = -700 facing +x lies along -x, the
// waist probe 18 behind, the feet 44 behind.
constexpr float BEND_X = -700.0f;
struct BendRoom
{
    int lane;
    float waistBlock;  // a block under the waist only, top at this height (0: none)
    float raisedEnds;  // the origin and the feet on blocks this high, the waist on the floor (0: none)
};
const BendRoom s_bendRooms[] = {
    {PM_LANE_OPEN, 12, 0},
    {PM_LANE_WALL, 16, 0},
    {PM_LANE_STAIR_8, 0, 8},
    {PM_LANE_STAIR_16, 0, 12},
};

void LoadBendRooms()
{
    BspTestMap map = PmTestWorld_MoveMap();
    for (const BendRoom &room : s_bendRooms)
    {
        const float y = PmTestWorld_LaneY(room.lane);
        if (room.waistBlock != 0.0f)
            map.brushes.push_back({{BEND_X - 24, y - 64, 0}, {BEND_X - 17, y + 64, room.waistBlock}, 0, {}});
        if (room.raisedEnds != 0.0f)
        {
            map.brushes.push_back({{BEND_X - 2, y - 64, 0}, {BEND_X + 40, y + 64, room.raisedEnds}, 0, {}});
            map.brushes.push_back({{BEND_X - 50, y - 64, 0}, {BEND_X - 38, y + 64, room.raisedEnds}, 0, {}});
        }
    }
    map.worldBrushCount = static_cast<int>(map.brushes.size());
    PmTestWorld_Unload();
    CM_UnloadMap();
    std::string error;
    ASSERT_TRUE(PmTestWorld_Load(map, &error)) << error;
}

TEST_F(PmStance, ABodyBentTooFarAtTheWaistDoesNotLie)
{
    LoadBendRooms();
    const float deg = static_cast<float>(180.0 / M_PI);
    for (const BendRoom &room : s_bendRooms)
    {
        // The torso runs from the waist ground to the origin, the legs from
        // the feet ground to the waist ground; the body lies while the torso
        // is at most 70 above and 50 below the legs' pitch.
        const float k = room.waistBlock != 0.0f ? room.waistBlock : -room.raisedEnds;
        const float torso = std::atan(k / 18.0f) * deg;
        const float legs = -std::atan(k / 26.0f) * deg;
        const bool bendOk = torso - legs <= 70.0f && torso - legs >= -50.0f;
        SCOPED_TRACE(testing::Message() << "lane " << room.lane << " bend " << torso - legs);
        const Vec3 origin = {BEND_X, PmTestWorld_LaneY(room.lane), room.raisedEnds + 0.125f};
        for (const bool onGround : {true, false})
        {
            float t = 99.0f, w = 99.0f;
            const bool fits =
                BG_TestProneBodyFit(1, origin, 15, 30, 0.0f, &t, &w, false, onGround, true, PM_SIDE_SERVER, 50);
            // In the air a body that does not lie still fits, flat.
            EXPECT_EQ(fits, bendOk || !onGround) << "onGround " << onGround;
            EXPECT_NEAR(t, bendOk ? torso : onGround ? torso : 0.0f, 0.05f);
            EXPECT_NEAR(w, bendOk ? legs : onGround ? legs : 0.0f, 0.05f);
        }
    }
}

TEST_F(PmStance, GoingProneWithTheStickPushedDropsTheSights)
{
    const struct
    {
        int forward, right;
        bool reset;
    } rows[] = {{0, 0, false}, {127, 0, true}, {0, -60, true}};
    for (const auto &row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.forward << " " << row.right);
        // Crouched, so that the prone stage starts and the player is prone this step.
        PlayerState ps = Standing();
        ps.viewHeightTarget = PM_VIEWHEIGHT_CROUCH;
        ps.viewHeightCurrent = 40.0f;
        ps.pm_flags = PMF_DUCKED;
        ps.eFlags = EF_CROUCHING;
        PlayerMoveContext pm = Context(&ps);
        const int before = ps.eventSequence;
        Step(&pm, 50, row.forward, row.right, BUTTON_PRONE);
        ASSERT_TRUE(ps.pm_flags & PMF_PRONE);
        int resets = 0;
        for (const auto &e : EventsSince(ps, before))
            resets += e == std::make_pair(static_cast<int>(EV_RESET_ADS), 0);
        EXPECT_EQ(resets, row.reset ? 1 : 0);
        // Settled on the flat floor where it was.
        EXPECT_NEAR(ps.origin[2], 0.125f, 1e-3);
    }
}

TEST_F(PmStance, GoingProneOnASlopeLiesAlongIt)
{
    // A 10 degree ramp beside the open lane (x = -720 to -520) rising along +x.
    BspTestMap map = PmTestWorld_MoveMap();
    const float y = PmTestWorld_LaneY(PM_LANE_OPEN);
    const float slope = 10.0f * static_cast<float>(M_PI / 180.0);
    const float sn = std::sin(slope), cs = std::cos(slope);
    const int plane = BspTest_AddPlane(map, -sn, 0.0f, cs, sn * 720.0f);
    map.brushes.push_back({{-720, y - 64, 0}, {-520, y + 64, 200.0f * std::tan(slope)}, 0, {{plane, 0}}});
    map.worldBrushCount = static_cast<int>(map.brushes.size());
    PmTestWorld_Unload();
    CM_UnloadMap();
    ASSERT_TRUE(PmTestWorld_Load(map, &error)) << error;

    const struct
    {
        float yaw, pitch; // the body's pitch: negative lies head up the slope
    } rows[] = {{0, -10}, {180, 10}, {90, 0}};
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.yaw);
        PlayerState ps = Standing(PM_LANE_OPEN, -620.0f, 100.0f * std::tan(slope) + 5.0f);
        ps.groundEntityNum = ENTITYNUM_NONE;
        ps.viewHeightTarget = PM_VIEWHEIGHT_CROUCH;
        ps.viewHeightCurrent = 40.0f;
        ps.pm_flags = PMF_DUCKED;
        ps.eFlags = EF_CROUCHING;
        PlayerMoveContext pm = Context(&ps);
        Hold(&pm, 6, 0, 0, BUTTON_CROUCH, row.yaw);
        ASSERT_NE(ps.groundEntityNum, ENTITYNUM_NONE);
        Step(&pm, 50, 0, 0, BUTTON_PRONE, row.yaw);
        ASSERT_TRUE(ps.pm_flags & PMF_PRONE);
        EXPECT_NEAR(Angle_Delta180(ps.proneDirection, row.yaw), 0.0f, 0.01f);
        EXPECT_NEAR(ps.proneDirectionPitch, row.pitch, 0.05f);
        EXPECT_NEAR(ps.proneTorsoPitch, row.pitch, 0.05f);
        // Lying still, the pitches stay on the slope.
        Hold(&pm, 4, 0, 0, BUTTON_PRONE, row.yaw);
        ASSERT_TRUE(ps.pm_flags & PMF_PRONE);
        EXPECT_NEAR(ps.proneDirectionPitch, row.pitch, 0.05f);
        EXPECT_NEAR(ps.proneTorsoPitch, row.pitch, 0.05f);
    }
}

TEST_F(PmStance, WeaponsThatBlockProneOrFreezeTheStance)
{
    WeaponTest_StartFileSystem({WeaponFile_Rifle("test_rifle_mp"),
                                WeaponFile_Rifle("test_launcher_mp", {{"blocksProne", "1"}}),
                                WeaponFile_Rifle("test_minigun_mp", {{"freezeMovementWhenFiring", "1"}})});
    const std::vector<int> weapons = WeaponTest_Register({"test_rifle_mp", "test_launcher_mp", "test_minigun_mp"});
    const int rifle = weapons[0], launcher = weapons[1], minigun = weapons[2];
    ASSERT_TRUE(BG_GetWeaponDef(launcher)->blocksProne);
    ASSERT_TRUE(BG_GetWeaponDef(minigun)->freezeMovementWhenFiring);
    const struct
    {
        const char *what;
        int weapon;
        int weaponstate;
        int buttons;
        bool crouched;
        int stanceAfter;
        bool refused;
    } rows[] = {
        {"rifle goes prone", rifle, 0, BUTTON_PRONE, true, PMF_PRONE, false},
        {"launcher refuses prone", launcher, 0, BUTTON_PRONE, true, PMF_DUCKED, true},
        {"rifle firing rises", rifle, WEAPON_FIRING, 0, true, 0, false},
        {"minigun firing holds the crouch", minigun, WEAPON_FIRING, 0, true, PMF_DUCKED, false},
        {"minigun idle rises", minigun, 0, 0, true, 0, false},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        PlayerState ps = Standing();
        ps.weapon = row.weapon;
        BG_SetWeaponBit(ps.weapons, row.weapon);
        const WeaponDef *def = BG_GetWeaponDef(row.weapon);
        ps.ammoclip[def->clipIndex] = 30;
        ps.weaponstate = row.weaponstate;
        ps.weaponTime = 500;
        if (row.crouched)
        {
            ps.viewHeightTarget = PM_VIEWHEIGHT_CROUCH;
            ps.viewHeightCurrent = 40.0f;
            ps.pm_flags = PMF_DUCKED;
            ps.eFlags = EF_CROUCHING;
        }
        PlayerMoveContext pm = Context(&ps);
        const int before = ps.eventSequence;
        Step(&pm, 50, 0, 0, row.buttons);
        EXPECT_EQ(ps.pm_flags & (PMF_PRONE | PMF_DUCKED), row.stanceAfter);
        EXPECT_EQ((ps.pm_flags & PMF_PRONE_BLOCKED) != 0, row.refused);
        bool forcedCrouch = false;
        for (const auto &e : EventsSince(ps, before))
            forcedCrouch |= e == std::make_pair(static_cast<int>(EV_STANCE_FORCE_CROUCH), 0);
        EXPECT_EQ(forcedCrouch, row.refused);
    }
}

} // namespace
