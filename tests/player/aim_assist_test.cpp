// Aim targets and the aim assist against a small client game made in the
// test: which entities are targets, the sorted lists, velocity, visibility,
// screen projection, the auto melee and the melee charge.
#include "player/aim_assist.h"

#include "player/bg_weapons.h"
#include "player/pm_public.h"
#include "tests/support/engine_env.h"
#include "tests/support/fs_zip_writer.h"
#include "tests/support/weapon_file_writer.h"
#include "universal/com_memory.h"
#include "universal/dvar.h"
#include "win32/sys_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

namespace
{
struct FakeWorld
{
    std::map<int, AimClientEntity> entities;
    std::map<int, int> teams;       // client number -> team
    int blocker = AIM_NO_ENTITY;    // entity the traces stop at (half way), none by default
    bool insideBrush = false;       // trace end points lie inside the brush target
    float visibility = 1.0f;
    bool noModel = false;
} *s_world;

bool FakeClientInfoValid(int)
{
    return true;
}
int FakeTeam(int clientNum)
{
    return s_world->teams.count(clientNum) ? s_world->teams[clientNum] : 0;
}
const AimClientEntity *FakeEntity(int number)
{
    auto found = s_world->entities.find(number);
    return found == s_world->entities.end() ? nullptr : &found->second;
}
AimTagResult FakeTag(const AimClientEntity *entity, const char *tag, float *out)
{
    if (s_world->noModel)
        return AIM_TAG_NO_MODEL;
    Vec3_Copy(entity->origin, out);
    out[2] += !strcmp(tag, "j_helmet") ? 70.0f : !strcmp(tag, "j_head") ? 64.0f : 48.0f;
    return AIM_TAG_FOUND;
}
void FakeTrace(TraceResult *result, const float *, const float *, int, int, int *hit)
{
    CM_ClearTraceResult(result);
    if (s_world->blocker != AIM_NO_ENTITY)
    {
        result->fraction = 0.5f;
        *hit = s_world->blocker;
    }
}
void FakeBrushBounds(int, float *mins, float *maxs)
{
    const float lo[3] = {-16, -16, 0}, hi[3] = {16, 16, 32};
    Vec3_Copy(lo, mins);
    Vec3_Copy(hi, maxs);
}
bool FakeInsideBrush(int, const float *, const float *, const float *)
{
    return s_world->insideBrush;
}
float FakeVisibility(const float *, const float *)
{
    return s_world->visibility;
}

class AimTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        BG_RegisterSharedDvars();
        AimTarget_RegisterDvars();
        AimAssist_RegisterDvars();
        s_world = &world;
        ps.clientNum = 0;
        cg.predicted = &ps;
        cg.viewForward[0] = 1;
        cg.viewOrigin[2] = 60;
        cg.snapshotTime = 1000;
        cg.nextSnapshotTime = 1050;
        cg.placementScale[0] = 1;
        cg.placementScale[1] = 1;
        cg.screenSize[0] = 640;
        cg.screenSize[1] = 480;
        cg.clientInfoValid = FakeClientInfoValid;
        cg.clientTeam = FakeTeam;
        cg.entityThisFrame = FakeEntity;
        cg.tagPos = FakeTag;
        cg.trace = FakeTrace;
        cg.brushModelBounds = FakeBrushBounds;
        cg.pointInBrushModel = FakeInsideBrush;
        cg.sightVisibility = FakeVisibility;
        cg.fov = 65;
        *AimTarget_BuildingList(0) = AimTargetList{};
    }

    void TearDown() override
    {
        EngineEnv_StopCommonServices();
        Sys_UseRealClock();
    }

    AimClientEntity &Player(int number, float x, float y)
    {
        AimClientEntity &e = world.entities[number];
        e = AimClientEntity{};
        e.entityNum = number;
        e.eType = 1;
        e.clientNum = number;
        e.origin[0] = x;
        e.origin[1] = y;
        e.currentPos.trBase[0] = x;
        e.nextPos = e.currentPos;
        return e;
    }
    AimClientEntity &Brush(int number, float x, int eFlags, bool brush)
    {
        AimClientEntity &e = Player(number, x, 0);
        e.eType = 4;
        e.eFlags = eFlags;
        e.brushModel = brush;
        return e;
    }
    const AimTargetList &List() { return *AimTarget_BuildingList(0); }
    bool Considered(const AimClientEntity &e)
    {
        const int before = List().count;
        AimTarget_ConsiderEntity(&cg, &e, 0);
        return List().count > before;
    }

    FakeWorld world;
    PlayerState ps = {};
    AimClientGame cg = {};
};

TEST_F(AimTest, WhoIsATarget)
{
    world.teams = {{1, 1}, {2, 2}};
    cg.localTeam = 1;
    EXPECT_FALSE(Considered(Player(1, 200, 0))); // a teammate
    EXPECT_TRUE(Considered(Player(2, 200, 0)));  // the other team
    world.teams = {};
    cg.localTeam = 0;
    EXPECT_TRUE(Considered(Player(1, 200, 0))); // team 0 on both sides
    EXPECT_FALSE(Considered(Brush(70, 200, 0, true)));      // no aim-target flag
    EXPECT_FALSE(Considered(Brush(71, 200, 0x800, false))); // no brush collision
    EXPECT_TRUE(Considered(Brush(72, 200, 0x800, true)));
    EXPECT_FALSE(Considered(Player(3, -300, 0))); // wholly behind the view

    // Dead, spectating or otherwise flagged players gather nothing.
    for (int type : {4, 7, 8})
    {
        ps.pm_type = type;
        EXPECT_FALSE(Considered(Player(5, 100, 0))) << type;
    }
    ps.pm_type = 0;
    ps.otherFlags = 0x2;
    EXPECT_FALSE(Considered(Player(5, 100, 0)));
}

TEST_F(AimTest, VisibilityThroughTheTraceAndTheEffects)
{
    AimClientEntity &door = Brush(80, 200, 0x800, true);
    world.blocker = 80; // the ray hits the target itself
    EXPECT_TRUE(Considered(door));
    world.blocker = 1022; // the world, with the end inside the brush
    world.insideBrush = true;
    EXPECT_TRUE(Considered(door));
    world.insideBrush = false;
    EXPECT_FALSE(Considered(door));
    world.blocker = 1022;
    EXPECT_FALSE(Considered(Player(1, 200, 0))); // a player behind a wall
    world.blocker = AIM_NO_ENTITY;
    world.visibility = 0.00005f; // smoke
    EXPECT_FALSE(Considered(Player(1, 200, 0)));

    // A player whose model instance is not there has no head to trace to; a
    // brush model needs none.
    world.visibility = 1.0f;
    world.noModel = true;
    EXPECT_FALSE(Considered(Player(2, 200, 0)));
    EXPECT_TRUE(Considered(door));
}

TEST_F(AimTest, TheListIsSortedByDistanceAndHolds64)
{
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(Considered(Player(i + 1, 100.0f + i, 0)));
    EXPECT_EQ(List().count, 64);
    EXPECT_FALSE(Considered(Player(100, 1000, 0))); // farther than all: not added
    EXPECT_EQ(List().targets[63].entityNum, 64);
    Considered(Player(101, 50, 0)); // nearer: the farthest goes
    EXPECT_EQ(List().count, 64);
    EXPECT_EQ(List().targets[0].entityNum, 101);
    EXPECT_EQ(List().targets[63].entityNum, 63);

    *AimTarget_BuildingList(0) = AimTargetList{};
    Considered(Player(1, 100, 50));
    Considered(Player(2, 100, -50)); // the same distance: offered order kept
    EXPECT_EQ(List().targets[0].entityNum, 1);
    EXPECT_EQ(List().targets[1].entityNum, 2);
}

TEST_F(AimTest, VelocityFromTheTwoSnapshots)
{
    AimClientEntity &runner = Player(1, 100, 0);
    runner.nextPos.trBase[0] = 110; // 10 units in 50 ms
    Considered(runner);
    EXPECT_FLOAT_EQ(List().targets[0].velocity[0], 200.0f);
    EXPECT_FLOAT_EQ(List().targets[0].maxs[2], 70.0f); // up to the helmet
    cg.nextSnapshotTime = cg.snapshotTime;
    Considered(Player(2, 120, 0));
    EXPECT_FLOAT_EQ(List().targets[1].velocity[0], 0.0f);
}

class AimAssistTest : public AimTest
{
protected:
    void SetUp() override
    {
        AimTest::SetUp();
        AimAssist_Enable(0, &cg);
        ps.weapon = 1;
        ps.weaponstate = 12;
    }
    // The gathered list handed to the assist and the frame projected from the eye.
    void Frame(float yaw = 0)
    {
        *AimTarget_FrameList(0) = *AimTarget_BuildingList(0);
        const float angles[3] = {0, yaw, 0};
        AimAssist_UpdateFrame(&cg, cg.viewOrigin, angles, 0, 0.75f, 0.5625f);
    }
    AimOutput Apply(int buttons = 0, float yaw = 0)
    {
        AimInput input = {};
        input.deltaTime = 0.05f;
        input.yaw = yaw;
        input.buttons = buttons;
        input.ps = &ps;
        AimOutput out;
        AimAssist_ApplyToViewInput(&cg, &input, &out);
        return out;
    }
    const AimAssistState &State() { return *AimAssist_State(0); }
};

TEST_F(AimAssistTest, DisabledTheInputPassesThrough)
{
    AimAssist_State(0)->enabled = false;
    Considered(Player(1, 80, 10));
    Frame();
    const AimOutput out = Apply(0x4, 30);
    EXPECT_FLOAT_EQ(out.yaw, 30);
    EXPECT_EQ(out.meleeChargeDist, 0);
    EXPECT_EQ(State().screenTargetCount, 0);
}

TEST_F(AimAssistTest, TargetsBehindTheEyeAreNotOnScreen)
{
    Considered(Player(1, 200, 0));
    Frame();
    ASSERT_EQ(State().screenTargetCount, 1);
    Frame(180); // the view turned away
    EXPECT_EQ(State().screenTargetCount, 0);
}

TEST_F(AimAssistTest, AutoMeleeTurnsTowardItsTargetOncePerSwing)
{
    Dvar_AssignFloatByName("aim_automelee_lerp", 5); // a few degrees per command
    Considered(Player(1, 80, 20)); // to the left, inside the region and range
    Frame();
    ASSERT_EQ(State().screenTargetCount, 1);
    const AimOutput first = Apply();
    EXPECT_TRUE(State().meleeLocked);
    EXPECT_GT(first.yaw, 0.0f); // toward +y
    EXPECT_LT(first.yaw, State().meleeTargetYaw);

    // The target leaves the list: no more turning, no new search this swing.
    *AimTarget_BuildingList(0) = AimTargetList{};
    Frame();
    EXPECT_FLOAT_EQ(Apply().yaw, 0.0f);
    EXPECT_FALSE(State().meleeLocked);
    EXPECT_TRUE(State().meleeSearched);
    Considered(Player(1, 80, 20));
    Frame();
    EXPECT_FLOAT_EQ(Apply().yaw, 0.0f);

    // Outside the swing the target is forgotten, and the next swing searches again.
    ps.weaponstate = 0;
    EXPECT_FLOAT_EQ(Apply().yaw, 0.0f);
    EXPECT_FALSE(State().meleeSearched);
    ps.weaponstate = 12;
    EXPECT_GT(Apply().yaw, 0.0f);
}

TEST_F(AimAssistTest, MeleeChargeOnlyBeyondTheMeleeRange)
{
    ps.weaponstate = 0;
    Considered(Player(1, 100, 0));
    Frame();
    AimOutput out = Apply(0x4);
    EXPECT_EQ(out.meleeChargeDist, 100);
    EXPECT_NEAR(out.meleeChargeYaw, 0.0f, 0.5f);
    EXPECT_EQ(Apply(0).meleeChargeDist, 0); // the button is not held
    *AimTarget_BuildingList(0) = AimTargetList{};
    Considered(Player(2, 40, 0)); // closer than "player_meleeRange" 64
    Frame();
    EXPECT_EQ(Apply(0x4).meleeChargeDist, 0);
    // A target exactly at the range is still charged at; only a closer one is
    // left to the swing.
    *AimTarget_BuildingList(0) = AimTargetList{};
    Considered(Player(3, 64, 0));
    Frame();
    EXPECT_EQ(Apply(0x4).meleeChargeDist, 64);
}

TEST_F(AimAssistTest, ZoomScalesTheAimAndMeleeRegionsOnly)
{
    Frame();
    Apply();
    const float melee = State().autoMeleeRegion[0], slowdown = State().slowdownRegion[0];
    const float zoom = State().zoomScale;
    const float angles[3] = {0, 0, 0};
    AimAssist_UpdateFrame(&cg, cg.viewOrigin, angles, 0, 0.375f, 0.28125f); // zoomed in twice
    Apply();
    EXPECT_NEAR(State().zoomScale, zoom * 2, 1e-4f);
    EXPECT_NEAR(State().autoMeleeRegion[0], melee * 2, 1e-4f);
    EXPECT_FLOAT_EQ(State().slowdownRegion[0], slowdown);
}

int s_targetRects;
void CountTargetRects(float, float, float, float, const float *colour)
{
    s_targetRects += colour[0] == 1.0f; // targets red, regions green
}
void IgnoreText(float, float, float, const float *, const char *) {}

// The slowdown drawing shows a target only within the weapon's assist range;
// a range that is not a number holds no target.
TEST_F(AimAssistTest, DebugTargetsAreDrawnOnlyWithinTheWeaponRange)
{
    Hunk_SetupSized(64 * 1024 * 1024);
    const std::vector<std::pair<std::string, std::string>> weapons = {
        {"near_mp", "50"}, {"edge_mp", "100"}, {"far_mp", "200"}, {"nan_mp", "nan"}};
    std::vector<WeaponTestFile> files;
    std::vector<std::string> names;
    for (const auto &[name, range] : weapons)
    {
        files.push_back(WeaponFile_Rifle(name, {{"aimAssistRange", range}, {"aimAssistRangeAds", range}}));
        names.push_back(name);
    }
    WeaponTest_StartFileSystem(files);
    const std::vector<int> numbers = WeaponTest_Register(names);
    cg.drawRect = CountTargetRects;
    cg.drawText = IgnoreText;
    Dvar_AssignBoolByName("aim_slowdown_debug", true);
    Considered(Player(1, 100, 0));
    Frame();
    const int drawn[] = {0, 1, 1, 0};
    for (size_t i = 0; i < weapons.size(); ++i)
    {
        ps.weapon = numbers[i];
        Apply();
        s_targetRects = 0;
        AimAssist_DrawDebugInfo(&cg, 0);
        EXPECT_EQ(s_targetRects, drawn[i]) << weapons[i].first;
    }
    BG_ClearWeaponDefs();
    Hunk_Shutdown();
}

// Whether a target lies wholly behind the view is judged with its radius: the
// sentient radius (10) for a player, the farthest corner of the box for a
// brush model (16, 16, 32: 39.19).
TEST_F(AimTest, BehindTheViewByTheTargetsRadius)
{
    const struct
    {
        const char *what;
        bool brush;
        float x;
        bool target;
    } rows[] = {
        {"a player 9 behind", false, -9, true},
        {"a player 11 behind", false, -11, false},
        {"a brush 39 behind", true, -39, true},
        {"a brush 40 behind", true, -40, false},
    };
    int number = 1;
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        AimClientEntity &e = row.brush ? Brush(number, row.x, 0x800, true) : Player(number, row.x, 0);
        EXPECT_EQ(AimTarget_IsTargetValid(&cg, &e), row.target);
        ++number;
    }
    EXPECT_NEAR(AimTarget_GetTargetRadius(&cg, &Brush(9, 0, 0x800, true)), std::sqrt(16.0f * 16 + 16 * 16 + 32 * 32),
                1e-4f);
}

// A box partly behind the eye is placed by its corners in front of it only: a
// corner behind, projected, would land on the other side of the screen. (The
// box is turned so that its front corners lie at different depths.)
TEST_F(AimAssistTest, ABoxPartlyBehindTheEyeIsPlacedByItsFrontCorners)
{
    AimClientEntity &ahead = Player(1, 100, 30);
    ASSERT_TRUE(Considered(ahead));
    Frame();
    ASSERT_EQ(State().screenTargetCount, 1);
    const float side = State().screenTargets[0].screenMaxs[0] > 0 ? 1.0f : -1.0f;

    *AimTarget_BuildingList(0) = AimTargetList{};
    AimClientEntity &beside = Player(2, 3, 5); // from 8.6 behind to 14.6 in front
    beside.angles[1] = 10;
    ASSERT_TRUE(Considered(beside));
    Frame();
    ASSERT_EQ(State().screenTargetCount, 1);
    const AimScreenTarget &t = State().screenTargets[0];
    // The front corner nearest the crosshair's column, local (10, -10): the
    // rectangle's inner edge. The corners behind would have reached the far
    // edge of the screen on that side.
    const float c = std::cos(10 * 0.017453292f), s = std::sin(10 * 0.017453292f);
    const float depth = 3 + 10 * c + 10 * s, across = 5 + 10 * s - 10 * c;
    const float inner = 0.99951171875f * across / depth / 0.75f * side;
    if (side > 0)
    {
        EXPECT_NEAR(t.screenMins[0], inner, 1e-3f);
        EXPECT_EQ(t.screenMaxs[0], 1.0f);
    }
    else
    {
        EXPECT_NEAR(t.screenMaxs[0], inner, 1e-3f);
        EXPECT_EQ(t.screenMins[0], -1.0f);
    }
}

// Equal crosshair distances keep the aim-target list's order: two targets
// mirrored about the view are as far from the crosshair and from the player.
TEST_F(AimAssistTest, EqualCrosshairDistancesKeepTheListOrder)
{
    Considered(Player(5, 100, -20)); // offered first
    Considered(Player(3, 100, 20));
    Frame();
    ASSERT_EQ(State().screenTargetCount, 2);
    ASSERT_EQ(State().screenTargets[0].crosshairDistSqr, State().screenTargets[1].crosshairDistSqr);
    EXPECT_EQ(State().screenTargets[0].entityNum, 5);
    EXPECT_EQ(State().screenTargets[1].entityNum, 3);
}

// The melee charge needs the button, a standing or crouching player and a
// target in the auto-melee region within its range.
TEST_F(AimAssistTest, MeleeChargeNeedsTheButtonTheRegionAndTheRange)
{
    ps.weaponstate = 0;
    const struct
    {
        const char *what;
        int buttons, pmFlags;
        float x, y;
        int dist;
    } rows[] = {
        {"ahead, in range", 0x4, 0, 100, 0, 100},
        {"prone", 0x4, PMF_PRONE, 100, 0, 0},
        {"beyond the auto-melee range", 0x4, 0, 150, 0, 0},
        {"on screen outside the region", 0x4, 0, 100, 60, 0},
        {"no button", 0x800, 0, 100, 0, 0},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.what);
        *AimTarget_BuildingList(0) = AimTargetList{};
        ps.pm_flags = row.pmFlags;
        ASSERT_TRUE(Considered(Player(1, row.x, row.y)));
        Frame();
        ASSERT_EQ(State().screenTargetCount, 1);
        EXPECT_EQ(Apply(row.buttons).meleeChargeDist, row.dist);
    }
}

// Mounted with the sight button held the assist counts as fully aimed; the
// auto melee does nothing while switched off.
TEST_F(AimAssistTest, MountedAimAndTheAutoMeleeSwitch)
{
    ps.fWeaponPosFrac = 0.25f;
    Apply();
    EXPECT_EQ(State().adsFraction, 0.25f);
    ps.eFlags = 0x200;
    Apply(0x800);
    EXPECT_EQ(State().adsFraction, 1.0f);
    Apply();
    EXPECT_EQ(State().adsFraction, 0.25f);
    ps.eFlags = 0;

    Dvar_AssignBoolByName("aim_automelee_enabled", false);
    Considered(Player(1, 80, 20));
    Frame();
    EXPECT_FLOAT_EQ(Apply().yaw, 0.0f);
    EXPECT_FALSE(State().meleeLocked);
    EXPECT_FALSE(State().meleeSearched);
}

// The frame's projection skips targets whose entity is gone this frame and
// players whose model instance cannot be found (no aim point); a brush model
// aims at the middle of its box.
TEST_F(AimAssistTest, TheFrameSkipsGoneEntitiesAndPlayersWithoutAModel)
{
    Considered(Player(1, 200, 0));
    Considered(Player(2, 210, 0));
    Considered(Brush(3, 220, 0x800, true));
    world.entities.erase(1);
    world.noModel = true;
    Frame();
    ASSERT_EQ(State().screenTargetCount, 1);
    const AimScreenTarget &t = State().screenTargets[0];
    EXPECT_EQ(t.entityNum, 3);
    EXPECT_FLOAT_EQ(t.aimPoint[0], 220.0f);
    EXPECT_FLOAT_EQ(t.aimPoint[2], 16.0f);
}

// Set-up clears the state (disabled) and loads the four view input graphs,
// each from its own file, at scale 1.
TEST_F(AimTest, SetupLoadsTheFourInputGraphsAndStartsDisabled)
{
    ASSERT_FALSE(EngineEnv_EnterTempFolder().empty());
    std::vector<FsTestZipEntry> graphs;
    for (int n = 0; n < 3; ++n)
        graphs.push_back({"aim_assist/view_input_" + std::to_string(n) + ".graph",
                          "GRAPH_FLOAT_FILE\n2\n0 0\n1 " + std::to_string(n + 1) + "\n}"});
    ASSERT_TRUE(FsTest_WriteZip("main/qz_00.qzd", graphs));
    graphs.push_back({"aim_assist/view_input_3.graph", "GRAPH_FLOAT_FILE\n3\n0 0\n0.5 2\n1 4\n}"});
    ASSERT_TRUE(FsTest_WriteZip("main/qz_01.qzd", {graphs.back()}));
    EngineEnv_StartFileSystem();
    AimAssist_State(0)->enabled = true;
    AimAssist_State(0)->meleeTarget = 5;
    std::string error;
    ASSERT_TRUE(EngineEnv_Guarded([] { AimAssist_Setup(0); }, &error)) << error;
    EXPECT_FALSE(AimAssist_State(0)->enabled);
    EXPECT_EQ(AimAssist_State(0)->meleeTarget, 0);
    for (int n = 0; n < AIM_INPUT_GRAPH_COUNT; ++n)
    {
        const GraphFloat *graph = AimAssist_InputGraph(n);
        EXPECT_EQ(graph->scale, 1.0f) << n;
        EXPECT_EQ(graph->knotCount, n == 3 ? 3 : 2) << n;
        EXPECT_EQ(graph->knots[graph->knotCount - 1][1], n == 3 ? 4.0f : n + 1.0f) << n;
    }
}

} // namespace
