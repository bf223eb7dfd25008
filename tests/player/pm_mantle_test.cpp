// Mantling onto the marked ledge and over the marked walls of the lane map.
#include "tests/player/pm_test_fixture.h"

#include "universal/surfaceflags.h"

namespace
{

// The tests reach the mantle code by two routes. Step runs a whole move, where a held jump can
// start the climb, while a direct PM_TryMantle call runs the check alone, with no command to start
// anything. PMF_MANTLE in pm_flags marks a running mantle. What must last between steps sits in
// ps.mantleState, and the length and end position are read from the move context.
class MantleTest : public PlayerMoveTest
{
public:
    void TearDown() override
    {
        // The source set by a test stays set after it, so it is put back to nullptr here;
        // otherwise the wrong heights of the load test would still be in place for the next test.
        Mantle_SetAnimSource(nullptr);
        PlayerMoveTest::TearDown();
    }

    // Steps of 50 ms until the mantle ends (at most 40).
    static int RunToEnd(PlayerMoveContext *pm)
    {
        int steps = 0;
        // The cap of 40 steps is 2000 ms, well past the 500 and 900 ms mantles below, so a mantle
        // that never ends fails a test instead of hanging it. With no mantle running the result is
        // 0, which is why callers first assert PMF_MANTLE.
        while ((pm->ps->pm_flags & PMF_MANTLE) && steps < 40)
        {
            Step(pm, 50);
            steps++;
        }
        return steps;
    }
};

TEST_F(MantleTest, ClimbsOntoTheLedgeAlongTheUpAnimation)
{
    PlayerState ps = Standing(PM_LANE_MANTLE_LEDGE);
    PlayerMoveContext pm = Context(&ps);
    Step(&pm, 50, 0, 0, BUTTON_JUMP);
    ASSERT_TRUE(ps.pm_flags & PMF_MANTLE);
    EXPECT_EQ(ps.mantleState.transIndex, 3); // a ledge 38 above the feet: the 39 row
    EXPECT_FALSE(ps.mantleState.flags & MANTLE_FLAG_OVER);
    EXPECT_TRUE(ps.eFlags & EF_MANTLE);
    EXPECT_TRUE(pm.mantleJustStarted);
    EXPECT_EQ(pm.mantleLength, 500);
    // The climb carries the player 16 forward from x = 0, and the feet end 0.125 above the top: 38
    // + 0.125 = 38.125.
    EXPECT_NEAR(pm.mantleFinalPos[0], 16.0f, 0.01f);
    EXPECT_NEAR(pm.mantleFinalPos[2], 38.125f, 0.01f);
    EXPECT_TRUE(PM_IsMantlingHigh(&ps));
    // Climb animations are numbered from 1 and rows from 0, so row 3 plays animation 4.
    EXPECT_EQ(PM_CurrentMantleAnim(&ps.mantleState), 4);

    // Taken after the first step, so that only events raised during the rest of the climb are
    // searched.
    const int before = ps.eventSequence;
    // 500 ms in steps of 50 is 10 steps; one more is allowed.
    EXPECT_LE(RunToEnd(&pm), 11);
    EXPECT_FALSE(ps.pm_flags & PMF_MANTLE);
    EXPECT_TRUE(ps.mantleState.flags & MANTLE_FLAG_ENDED);
    EXPECT_FALSE(ps.eFlags & EF_MANTLE);
    EXPECT_NEAR(ps.origin[0], 16.0f, 0.01f);
    EXPECT_NEAR(ps.origin[2], 38.125f, 0.01f);
    bool stood = false;
    for (const auto &event : EventsSince(ps, before))
        stood |= event.first == EV_STANCE_FORCE_STAND;
    EXPECT_TRUE(stood);

    // The next check clears the ended flag.
    Step(&pm, 50);
    EXPECT_FALSE(ps.mantleState.flags & MANTLE_FLAG_ENDED);
}

TEST_F(MantleTest, WithoutJumpOnlyTheAvailableFlagIsSet)
{
    PlayerState ps = Standing(PM_LANE_MANTLE_LEDGE);
    PlayerMoveContext pm = Context(&ps);
    // Repeated steps show that the offer is renewed at each check and does not turn into a mantle
    // by itself.
    for (int i = 0; i < 3; i++)
    {
        Step(&pm, 50);
        EXPECT_TRUE(ps.mantleState.flags & MANTLE_FLAG_AVAILABLE);
        EXPECT_FALSE(ps.pm_flags & PMF_MANTLE);
    }
    // Facing away finds no surface: the flag goes at the next check.
    ps.viewangles[1] = 180.0f;
    // The step builds the view from the command's yaw, here 0, plus this delta, so the half turn
    // must be in the delta to survive the step.
    ps.delta_angles[1] = 180.0f;
    Step(&pm, 50, 0, 0, 0, 0.0f);
    EXPECT_FALSE(ps.mantleState.flags & MANTLE_FLAG_AVAILABLE);

    // Crouched or switched off: nothing is available.
    ps = Standing(PM_LANE_MANTLE_LEDGE);
    ps.eFlags |= EF_CROUCHING;
    PM_TryMantle(&pm, nullptr);
    EXPECT_FALSE(ps.mantleState.flags & MANTLE_FLAG_AVAILABLE);
    ps = Standing(PM_LANE_MANTLE_LEDGE);
    // Set beforehand so that the 0 expected below proves the disabled check clears the flag, not
    // just that it leaves it unset.
    ps.mantleState.flags = MANTLE_FLAG_AVAILABLE;
    Dvar_AssignBool(Dvar_LookupByName("mantle_enable"), false);
    PM_TryMantle(&pm, nullptr);
    EXPECT_EQ(ps.mantleState.flags, 0);
}

TEST_F(MantleTest, DebugOutputTellsTheHeightsTriedAndTheOutcome)
{
    Dvar_AssignBool(Dvar_LookupByName("mantle_debug"), true);
    PlayerState ps = Standing(PM_LANE_MANTLE_LEDGE);
    PlayerMoveContext pm = Context(&ps);
    EngineEnv_StartPrintCollect();
    PM_TryMantle(&pm, nullptr);
    const std::string available = EngineEnv_Printed();
    // Emptied between the two attempts so that the second text holds only what the open floor
    // printed. The context still points at ps, so assigning a fresh state to it is enough to move
    // the player.
    EngineEnv_ClearPrinted();
    ps = Standing(PM_LANE_OPEN);
    PM_TryMantle(&pm, nullptr);
    const std::string none = EngineEnv_Printed();
    EngineEnv_StopPrintCollect();
    EXPECT_NE(available.find("====== Mantle Debug ======\nChecking for ledge at 60.000000 units\nMantle available!\n"),
              std::string::npos)
        << available;
    EXPECT_NE(none.find("Mantle Failed: No mantle surface found\n"), std::string::npos) << none;
}

TEST_F(MantleTest, GoesOverAMarkedWallAndOntoOneWithGroundBehind)
{
    PlayerState ps = Standing(PM_LANE_MANTLE_WALL);
    PlayerMoveContext pm = Context(&ps);
    Step(&pm, 50, 0, 0, BUTTON_JUMP);
    ASSERT_TRUE(ps.pm_flags & PMF_MANTLE);
    EXPECT_TRUE(ps.mantleState.flags & MANTLE_FLAG_OVER);
    EXPECT_EQ(ps.mantleState.transIndex, 3); // 40 is nearest 39
    EXPECT_EQ(pm.mantleLength, 900);
    // Going over adds 31 forward and 18 down to the climb: 16 + 31 = 47, and 40.125 - 18 = 22.125.
    // The mantle therefore ends in the air behind the wall, below its top.
    EXPECT_NEAR(pm.mantleFinalPos[0], 47.0f, 0.01f);
    EXPECT_NEAR(pm.mantleFinalPos[2], 22.125f, 0.01f);
    RunToEnd(&pm);
    EXPECT_FALSE(ps.pm_flags & PMF_MANTLE);
    EXPECT_NEAR(ps.origin[0], 47.0f, 0.01f);
    EXPECT_NEAR(ps.origin[2], 22.125f, 0.01f);

    // Ground within 18 below the top on the far side: onto the wall, not over.
    ps = Standing(PM_LANE_MANTLE_STEP);
    pm = Context(&ps);
    Step(&pm, 50, 0, 0, BUTTON_JUMP);
    ASSERT_TRUE(ps.pm_flags & PMF_MANTLE);
    EXPECT_FALSE(ps.mantleState.flags & MANTLE_FLAG_OVER);
    EXPECT_NEAR(pm.mantleFinalPos[2], 40.125f, 0.01f);
}

TEST_F(MantleTest, ARunningMantleFinishesWhenSwitchedOff)
{
    PlayerState ps = Standing(PM_LANE_MANTLE_LEDGE);
    PlayerMoveContext pm = Context(&ps);
    Step(&pm, 50, 0, 0, BUTTON_JUMP);
    ASSERT_TRUE(ps.pm_flags & PMF_MANTLE);
    // The switch stops new mantles only. PM_IsMantlingHigh answers false at once, although row 3
    // is a high one, yet the climb under way still has to reach its end position.
    Dvar_AssignBool(Dvar_LookupByName("mantle_enable"), false);
    EXPECT_FALSE(PM_IsMantlingHigh(&ps));
    RunToEnd(&pm);
    EXPECT_FALSE(ps.pm_flags & PMF_MANTLE);
    EXPECT_NEAR(ps.origin[2], 38.125f, 0.01f);
}

TEST_F(MantleTest, HostileIndexAndTimerAreKeptToTheTables)
{
    PlayerState ps = Standing(PM_LANE_OPEN);
    // The mantle is forced by hand on open floor, with no ledge check behind it, so the index and
    // timer reach the move exactly as written here.
    ps.pm_flags |= PMF_MANTLE;
    ps.mantleState.transIndex = 15;
    ps.mantleState.timer = -70000;
    ps.mantleState.flags = MANTLE_FLAG_OVER;
    EXPECT_FALSE(PM_IsMantlingHigh(&ps)); // row 6: the low over animation
    PlayerMoveContext pm = Context(&ps);
    EXPECT_LE(RunToEnd(&pm), 19);
    EXPECT_FALSE(ps.pm_flags & PMF_MANTLE);
    // The index is corrected in the state itself: 15 becomes 6, the last of the seven height rows.
    EXPECT_EQ(ps.mantleState.transIndex, 6);
    for (float v : {ps.origin[0], ps.origin[1], ps.origin[2], ps.velocity[0], ps.velocity[2]})
        EXPECT_TRUE(std::isfinite(v));

    ps.pm_flags |= PMF_MANTLE;
    // The largest 32-bit int: adding the step's 50 ms to it would overflow. The mantle has to end
    // within this single step.
    ps.mantleState.timer = 0x7FFFFFFF;
    Step(&pm, 50);
    EXPECT_FALSE(ps.pm_flags & PMF_MANTLE);
}

TEST_F(MantleTest, TheYawCapTakesBackOnlyTheExcessOnce)
{
    struct Case
    {
        float cap, mantleYaw, viewYaw, deltaGain, viewAfter;
    };
    const Case cases[] = {
        {60, 0, 30, 0, 30},       // within the cap
        {60, 0, 210, 90, 300},    // 150 past: 90 beyond the cap, not 30
        {60, 0, 100, -40, 60},
        {0, 90, 100, -10, 90},    // a cap of 0 holds the yaw and ends
        {0, 90, 80, 10, 90},
    };
    for (const Case &c : cases)
    {
        SetFloat("mantle_view_yawcap", c.cap);
        PlayerState ps = Standing();
        ps.mantleState.yaw = c.mantleYaw;
        ps.viewangles[1] = c.viewYaw;
        // The difference is taken the short way round: a view of 210 against a mantle yaw of 0 is
        // -150, which is 90 beyond the cap of 60. Adding 90 gives 300, the same as -60, right on
        // the cap. The delta and the view must change by the same amount, or the next command
        // would undo the correction.
        PM_CapMantleYaw(&ps);
        EXPECT_NEAR(ps.delta_angles[1], c.deltaGain, 0.001f) << c.viewYaw;
        EXPECT_NEAR(ps.viewangles[1], c.viewAfter, 0.001f) << c.viewYaw;
    }
}

// One length for every animation; the load below is refused for a height, not for this.
int BadDuration(int)
{
    return 300;
}

// Every animation ends where it must except mp_mantle_up_33, which rises 36.
void BadUpTranslation(int anim, float fraction, Vec3 out)
{
    // From 8 on come the over animations, 31 forward and 18 down. Below that the rise drops by 6
    // per animation: 1 gives 57, 4 gives 39, 7 gives 21. Animation 5 would give 57 - 24 = 33 and
    // is the one altered.
    if (anim >= 8)
        Vec3_Set(out, 31.0f, 0.0f, -18.0f);
    else
        Vec3_Set(out, 16.0f, 0.0f, anim == 5 ? 36.0f : 57.0f - 6.0f * static_cast<float>(anim - 1));
    Vec3_Scale(out, fraction, out);
}

TEST_F(MantleTest, LoadRejectsAnAnimationThatMissesItsHeight)
{
    Mantle_SetAnimSource(nullptr);
    std::string message;
    // The default source must load first; this shows that the failure below comes from the
    // replaced heights.
    EXPECT_TRUE(EngineEnv_Guarded([] { Mantle_LoadAnims(Hunk_Alloc); }, &message)) << message;

    // Static because the pointer stays registered after the test body returns, until TearDown
    // clears it.
    static const MantleAnimSource bad = {BadDuration, BadUpTranslation};
    Mantle_SetAnimSource(&bad);
    EXPECT_FALSE(EngineEnv_Guarded([] { Mantle_LoadAnims(Hunk_Alloc); }, &message));
    EXPECT_EQ(message, "Mantle anim [mp_mantle_up_33] has Z translation 36.000000, should be 33.000000\n");
}

// Marked ledges under ceilings, built beside the lane map's lanes where its
// floor is open (x = -700): a block from x = -680, marked to climb onto, top
// at 38, with a concrete slab over it whose underside is at the row's height.
constexpr float ROOM_X = -700.0f;
const struct
{
    int lane;
    float ceiling;
} s_ledgeRooms[] = {{PM_LANE_OPEN, 78.0f}, {PM_LANE_WALL, 98.0f}};

// Replaces the loaded world with the lane map plus the two rooms. The lanes near x = 0 stay as
// they were, so one map serves cases in a room and cases at the marked ledge.
void LoadLedgeRooms()
{
    BspTestMap map = PmTestWorld_MoveMap();
    for (const auto &room : s_ledgeRooms)
    {
        const float y = PmTestWorld_LaneY(room.lane);
        // The block is centred on the lane and 128 wide, so a player on the lane's middle line
        // meets its face squarely.
        map.brushes.push_back({{ROOM_X + 20, y - 64, 0}, {ROOM_X + 120, y + 64, 38}, 6, {}}); // mantle_on
        map.brushes.push_back({{ROOM_X + 20, y - 64, room.ceiling}, {ROOM_X + 120, y + 64, room.ceiling + 16}, 0, {}});
    }
    // The count came with the lane map and must be raised to take in the brushes just appended.
    map.worldBrushCount = static_cast<int>(map.brushes.size());
    PmTestWorld_Unload();
    CM_UnloadMap();
    std::string error;
    // ASSERT_TRUE returns from the enclosing function without a value, so this helper has to be
    // void. A failed load ends the helper, not the test that called it.
    ASSERT_TRUE(PmTestWorld_Load(map, &error)) << error;
}

// The lane whose room has its ceiling at z.
int LedgeRoomLane(float ceiling)
{
    // Exact comparison works because callers pass the same whole numbers as the table, which a
    // float holds exactly.
    for (const auto &room : s_ledgeRooms)
        if (room.ceiling == ceiling)
            return room.lane;
    return -1;
}

TEST_F(MantleTest, EachRefusalIsToldByTheDebugOutput)
{
    struct Case
    {
        const char *what;
        int lane;
        float x, yaw;
        float ceiling; // 0: none
        void (*change)(PlayerState *ps);
        std::vector<std::string> lines; // in this order after the header
    };
    const Case cases[] = {
        {"in front of the ledge", PM_LANE_MANTLE_LEDGE, 0, 0, 0, nullptr,
         {"Checking for ledge at 60.000000 units", "Mantle available!"}},
        {"at 50 degrees to it", PM_LANE_MANTLE_LEDGE, 10, 50, 0, nullptr,
         {"Checking for ledge at 60.000000 units", "Mantle available!"}},
        {"at 70 degrees to it", PM_LANE_MANTLE_LEDGE, 10, 70, 0, nullptr,
         {"Mantle Failed: Player is not facing mantle surface"}},
        {"open floor", PM_LANE_OPEN, 0, 0, 0, nullptr, {"Mantle Failed: No mantle surface found"}},
        {"inside the block", PM_LANE_MANTLE_LEDGE, 40, 0, 0, nullptr, {"Mantle Failed: Mantle brush is too thick"}},
        // A slab 40 above the ledge: the high probe runs into it, the middle
        // one finds the ledge without crouching room, the low one meets the face.
        {"low room over the ledge", PM_LANE_OPEN, 0, 0, 78, nullptr,
         {"Checking for ledge at 60.000000 units", "Mantle Failed: Forward movement is blocked",
          "Checking for ledge at 40.000000 units", "Mantle Failed: Player can't fit crouched on ledge",
          "Checking for ledge at 20.000000 units", "Mantle Failed: Forward movement is blocked"}},
        {"dead", PM_LANE_MANTLE_LEDGE, 0, 0, 0, [](PlayerState *ps) { ps->pm_type = PM_DEAD; },
         {"Mantle Failed: Player is dead"}},
        {"already mantling", PM_LANE_MANTLE_LEDGE, 0, 0, 0, [](PlayerState *ps) { ps->pm_flags |= PMF_MANTLE; },
         {"Mantle Failed: Player already mantling"}},
        {"prone", PM_LANE_MANTLE_LEDGE, 0, 0, 0, [](PlayerState *ps) { ps->eFlags |= EF_PRONE; },
         {"Mantle Failed: Player not standing"}},
    };
    LoadLedgeRooms();
    Dvar_AssignBool(Dvar_LookupByName("mantle_debug"), true);
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        // A case with a ceiling is placed in the room of that height, and its lane and x are then
        // not used.
        PlayerState ps = c.ceiling != 0.0f ? Standing(LedgeRoomLane(c.ceiling), ROOM_X) : Standing(c.lane, c.x);
        // Setting the view alone is enough here: PM_TryMantle is called directly, so no step
        // rebuilds the view from a command.
        ps.viewangles[1] = c.yaw;
        if (c.change)
            c.change(&ps);
        PlayerMoveContext pm = Context(&ps);
        EngineEnv_StartPrintCollect();
        PM_TryMantle(&pm, nullptr);
        const std::string printed = EngineEnv_Printed();
        EngineEnv_StopPrintCollect();
        std::string expected = "====== Mantle Debug ======\n";
        for (const std::string &line : c.lines)
            expected += line + "\n";
        // The whole text is compared, so an extra line, a missing one or a changed order of the
        // probes at 60, 40 and 20 fails the case.
        EXPECT_EQ(printed, expected);
        // The last line tells the outcome, and the flag must agree with it: set after "Mantle
        // available!", unset after each refusal.
        const bool available = c.lines.back() == "Mantle available!";
        EXPECT_EQ((ps.mantleState.flags & MANTLE_FLAG_AVAILABLE) != 0, available);
    }
}

TEST_F(MantleTest, ALedgeWithoutStandingRoomEndsCrouched)
{
    // The slab 60 above the ledge leaves room to crouch there, not to stand.
    LoadLedgeRooms();
    PlayerState ps = Standing(LedgeRoomLane(98.0f), ROOM_X);
    PlayerMoveContext pm = Context(&ps);
    Step(&pm, 50, 0, 0, BUTTON_JUMP);
    ASSERT_TRUE(ps.pm_flags & PMF_MANTLE);
    EXPECT_TRUE(ps.mantleState.flags & MANTLE_FLAG_CROUCH);
    EXPECT_FALSE(ps.mantleState.flags & MANTLE_FLAG_STAND_FITS);
    // RunToEnd is not used because the events have to be looked at after every step, not once at
    // the end.
    int steps = 0;
    while ((ps.pm_flags & PMF_MANTLE) && steps < 40)
    {
        // Taken anew each step, so the counts below belong to that step alone: exactly one crouch
        // order, with parameter 0, and no order to stand.
        const int before = ps.eventSequence;
        Step(&pm, 50);
        steps++;
        int crouch = 0, stand = 0;
        for (const auto &e : EventsSince(ps, before))
        {
            crouch += e == std::make_pair(static_cast<int>(EV_STANCE_FORCE_CROUCH), 0);
            stand += e.first == EV_STANCE_FORCE_STAND;
        }
        EXPECT_EQ(crouch, 1) << "step " << steps;
        EXPECT_EQ(stand, 0) << "step " << steps;
    }
    EXPECT_FALSE(ps.pm_flags & PMF_MANTLE);
    EXPECT_NEAR(ps.origin[0], ROOM_X + 16.0f, 0.01f);
    EXPECT_NEAR(ps.origin[2], 38.125f, 0.01f);
    // The mantle mark stays: the standing box never fitted at the end.
    EXPECT_TRUE(ps.eFlags & EF_MANTLE);
    EXPECT_TRUE(ps.mantleState.flags & MANTLE_FLAG_ENDED);
}

// The rows stand at 57, 51, 45, 39, 33, 27 and 21. A height of 54 is 3 from both 57 and 51 and
// takes row 0; 24 lies between 27 and 21 and takes row 5; 20 is below the last row and still takes
// row 6.
TEST_F(MantleTest, TheLedgeHeightPicksTheNearestRowTheHigherOnATie)
{
    const struct
    {
        int lane;
        float height;
        int row;
        bool high;
    } rows[] = {
        {PM_LANE_OPEN, 57, 0, true},   {PM_LANE_WALL, 54, 0, true},     {PM_LANE_STAIR_8, 48, 1, true},
        {PM_LANE_STAIR_16, 42, 2, true}, {PM_LANE_STAIR_18, 30, 4, true}, {PM_LANE_STAIR_18_1, 24, 5, false},
        {PM_LANE_STAIR_18_2, 20, 6, false},
    };
    BspTestMap map = PmTestWorld_MoveMap();
    for (const auto &row : rows)
    {
        const float y = PmTestWorld_LaneY(row.lane);
        map.brushes.push_back({{ROOM_X + 20, y - 64, 0}, {ROOM_X + 120, y + 64, row.height}, 6, {}}); // mantle_on
    }
    map.worldBrushCount = static_cast<int>(map.brushes.size());
    PmTestWorld_Unload();
    CM_UnloadMap();
    ASSERT_TRUE(PmTestWorld_Load(map, &error)) << error;
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.height);
        PlayerState ps = Standing(row.lane, ROOM_X);
        PlayerMoveContext pm = Context(&ps);
        Step(&pm, 50, 0, 0, BUTTON_JUMP);
        ASSERT_TRUE(ps.pm_flags & PMF_MANTLE);
        EXPECT_EQ(ps.mantleState.transIndex, row.row);
        // Rows 0 to 4 count as high and rows 5 and 6 as low, so the change falls between the 33
        // and 27 rows.
        EXPECT_EQ(PM_IsMantlingHigh(&ps), row.high);
        EXPECT_NEAR(pm.mantleFinalPos[2], row.height + 0.125f, 0.01f);
        RunToEnd(&pm);
        EXPECT_NEAR(ps.origin[0], ROOM_X + 16.0f, 0.01f);
        // The end height follows the real ledge, not the row: a ledge of 54 climbed with the 57
        // animation must end at 54.125.
        EXPECT_NEAR(ps.origin[2], row.height + 0.125f, 0.01f);
    }
}

} // namespace
