// The trace built-ins called from a compiled game-type script in the box
// room (floor at z 0, walls at x and y ±512) with one player standing at
// (200, 0, 0): the bullet trace's result array, the pass/fail tests with and
// without characters and a skipped entity, where points and player boxes
// stop, the telefrag test and the exposure of an entity to a point.
#include "tests/server_game/g_scr_fixture.h"

#include "collision/cm_public.h"
#include "player/pm_public.h"
#include "universal/surfaceflags.h"

#include <string>
#include <vector>

namespace
{
// A line across the player's box at (200, 0, 0), from y -100 to y 100.
// Traces stop 0.125 units short of what they hit.
#define ACROSS_PLAYER "(200, -100, 40), (200, 100, 40)"

class ScrTrace : public GameScriptTest
{
protected:
    void StartWithPlayer(const std::vector<ScrCallCase> &cases)
    {
        ASSERT_EQ(Start(cases), "");
        ASSERT_EQ(GameHarness_Connect(&harness, 0, "Alice"), "");
        GameHarness_Begin(&harness, 0);
        GameHarness_Spawn(&harness, 0, 200.0f, 0.0f, 0.0f, 0.0f);
    }
};

TEST_F(ScrTrace, BulletTraceResultArray)
{
    const std::vector<ScrCallCase> cases = {
        // Nothing hit: the end, the unit direction and "none".
        {"t = bullettrace((0, 0, 100), (0, 300, 100), 1, undefined); out(t[\"fraction\"], \" \", t[\"position\"], \" \", "
         "isdefined(t[\"entity\"]), \" \", t[\"normal\"], \" \", t[\"surfacetype\"]);",
         "1 (0, 300, 100) 0 (0, 1, 0) none;", ""},
        // The floor is the world: no entity, its normal and surface type.
        {"t = bullettrace((0, 0, 100), (0, 0, -100), 0, undefined); out(t[\"fraction\"], \" \", t[\"position\"], \" \", "
         "isdefined(t[\"entity\"]), \" \", t[\"normal\"], \" \", t[\"surfacetype\"]);",
         "0.499375 (0, 0, 0.125) 0 (0, 0, 1) bark;", ""},
        {"t = bullettrace(" ACROSS_PLAYER ", 1, undefined); out(t[\"fraction\"], \" \", t[\"entity\"] == "
         "getentbynum(0), \" \", t[\"normal\"]);",
         "0.424375 1 (0, -1, 0);", ""},
        {"t = bullettrace(" ACROSS_PLAYER ", 0, undefined); out(t[\"fraction\"], isdefined(t[\"entity\"]));", "10;",
         ""},
        {"t = bullettrace(" ACROSS_PLAYER ", 1, getentbynum(0)); out(t[\"fraction\"]);", "1;", ""},
        // Only an entity object is skipped.
        {"t = bullettrace(" ACROSS_PLAYER ", 1, 0); out(t[\"fraction\"]);", "0.424375;", ""},
        {"bullettrace((0, 0, 0), (0, 0, 1), 1);", "", "parameter 4 does not exist"},
        {"bullettrace((0, 0, 0), 5, 1, undefined);", "", "type int is not a vector"},
    };
    StartWithPlayer(cases);
    RunTable(cases);
}

TEST_F(ScrTrace, SurfaceTypeBeyondTheNamedOnesIsDefault)
{
    const std::vector<ScrCallCase> cases = {
        {"out(bullettrace((0, 0, 100), (0, 0, -100), 0, undefined)[\"surfacetype\"]);", "default;", ""},
    };
    ASSERT_EQ(Start(cases), "");
    // The room's brushes are all of material 0: give it type number 29.
    ASSERT_GT(cm.materialCount, 0u);
    const int32_t flags = cm.materials[0].surfaceFlags;
    cm.materials[0].surfaceFlags = static_cast<int32_t>((flags & ~SURF_TYPE_MASK) | (29u << SURF_TYPE_SHIFT));
    RunTable(cases);
    cm.materials[0].surfaceFlags = flags;
}

TEST_F(ScrTrace, PassFailTests)
{
    const std::vector<ScrCallCase> cases = {
        {"out(bullettracepassed((0, 0, 100), (0, 0, -100), 1, undefined), bullettracepassed((0, 0, 100), (0, 300, "
         "100), 1, undefined));",
         "01;", ""},
        {"out(bullettracepassed(" ACROSS_PLAYER ", 1, undefined), bullettracepassed(" ACROSS_PLAYER
         ", 0, undefined), bullettracepassed(" ACROSS_PLAYER ", 1, getentbynum(0)));",
         "011;", ""},
        {"out(sighttracepassed((0, 0, 100), (0, 0, -100), 1, undefined), sighttracepassed((0, 0, 100), (0, 300, "
         "100), 1, undefined));",
         "01;", ""},
        {"out(sighttracepassed(" ACROSS_PLAYER ", 1, undefined), sighttracepassed(" ACROSS_PLAYER
         ", 0, undefined), sighttracepassed(" ACROSS_PLAYER ", 1, getentbynum(0)));",
         "011;", ""},
    };
    StartWithPlayer(cases);
    RunTable(cases);
}

TEST_F(ScrTrace, PhysicsTracesStopAtTheWorldNotAtPlayers)
{
    const std::vector<ScrCallCase> cases = {
        {"out(physicstrace((0, 0, 100), (0, 0, -100)));", "(0, 0, 0.125);", ""},
        {"out(physicstrace(" ACROSS_PLAYER "));", "(200, 100, 40);", ""},
        {"out(physicstrace((0, 0, 100), (1000, 0, 100)));", "(511.875, 0, 100);", ""},
        {"out(playerphysicstrace((0, 0, 100), (1000, 0, 100)));", "(496.875, 0, 100);", ""},
        // The box stands on its origin: it stops where its bottom meets the floor.
        {"out(playerphysicstrace((0, 0, 100), (0, 0, -100)));", "(0, 0, 0.125);", ""},
    };
    StartWithPlayer(cases);
    RunTable(cases);
}

TEST_F(ScrTrace, TelefragCountsOnlyLivingPlayers)
{
    // The player's bounds in the world reach one unit beyond its box.
    const std::vector<ScrCallCase> cases = {
        {"out(positionwouldtelefrag((200, 0, 0)), positionwouldtelefrag((229, 0, 69)), "
         "positionwouldtelefrag((232, 0, 0)), positionwouldtelefrag((-200, 0, 0)));",
         "1100;", ""},
        {"out(positionwouldtelefrag((200, 0, 0)));", "0;", ""},
    };
    StartWithPlayer(cases);
    std::string error;
    EXPECT_EQ(Run(0, &error), cases[0].output);
    EXPECT_EQ(error, "");

    // A dead player and a non-player body at the same place do not count.
    g_clients[0].ps.pm_type = PM_DEAD;
    gentity *body = G_Spawn();
    body->contents = CONTENTS_BODY;
    Vec3_Set(body->mins, -15.0f, -15.0f, 0.0f);
    Vec3_Set(body->maxs, 15.0f, 15.0f, 70.0f);
    const float at[3] = {200.0f, 0.0f, 0.0f};
    G_SetEntityOrigin(body, at);
    G_LinkEntity(body);
    ASSERT_TRUE(body->linked);
    EXPECT_EQ(Run(1, &error), cases[1].output);
    EXPECT_EQ(error, "");
}

TEST_F(ScrTrace, ConeTracesGiveTheExposureOfSelf)
{
    const std::vector<ScrCallCase> cases = {
        {"out(getentbynum(0) damageconetrace((200, -200, 40)));", "1;", ""},
        {"out(getentbynum(0) sightconetrace((200, -200, 40), getentbynum(1022)));", "1;", ""},
        // Above the ceiling the room hides the player.
        {"out(getentbynum(0) damageconetrace((200, 0, 400)), getentbynum(0) sightconetrace((200, 0, 400)));", "00;",
         ""},
        {"getentbynum(0) damageconetrace((0, 0, 0), 5);", "", "not an entity"},
    };
    StartWithPlayer(cases);
    RunTable(cases);
}

// A line of no length passes in open air and has no direction; an ignore
// entity that was deleted, or that is the world, skips nothing.
TEST_F(ScrTrace, DegenerateLinesAndIgnoredEntitiesThatAreGone)
{
    const std::vector<ScrCallCase> cases = {
        {"t = bullettrace((0, 0, 100), (0, 0, 100), 1, undefined); out(t[\"fraction\"], \" \", t[\"position\"], "
         "\" \", isdefined(t[\"entity\"]), \" \", t[\"normal\"], \" \", t[\"surfacetype\"]);",
         "1 (0, 0, 100) 0 (0, 0, 0) none;", ""},
        {"out(bullettracepassed((0, 0, 100), (0, 0, 100), 1, undefined), sighttracepassed((0, 0, 100), (0, 0, 100), 1, "
         "undefined), physicstrace((0, 0, 100), (0, 0, 100)), playerphysicstrace((0, 0, 100), (0, 0, 100)));",
         "11(0, 0, 100)(0, 0, 100);", ""},
        {"e = spawn(\"script_origin\", (0, 0, 0)); e delete(); t = bullettrace(" ACROSS_PLAYER ", 1, e); "
         "out(t[\"entity\"] == getentbynum(0), bullettracepassed(" ACROSS_PLAYER ", 1, e), sighttracepassed("
         ACROSS_PLAYER ", 1, e));",
         "100;", ""},
        {"out(bullettrace(" ACROSS_PLAYER ", 1, getentbynum(1022))[\"fraction\"], bullettrace((0, 0, 100), (0, 0, -100), "
         "0, getentbynum(1022))[\"fraction\"]);",
         "0.4243750.499375;", ""},
    };
    StartWithPlayer(cases);
    RunTable(cases);
}

// A brush entity ([-32, 32]^2 x [0, 64] at the origin) is a hit entity of
// its own, stops every trace and hides what stands behind it.
TEST_F(ScrTrace, BrushEntitiesAreHitAndBlock)
{
    const std::vector<ScrCallCase> cases = {
        {"b = getent(\"brush\", \"targetname\"); t = bullettrace((0, 0, 100), (0, 0, -100), 0, undefined); "
         "out(t[\"entity\"] == b, \" \", t[\"position\"], \" \", t[\"normal\"]);",
         "1 (0, 0, 64.125) (0, 0, 1);", ""},
        {"b = getent(\"brush\", \"targetname\"); t = bullettrace((0, 0, 100), (0, 0, -100), 0, b); "
         "out(isdefined(t[\"entity\"]), \" \", t[\"position\"]);",
         "0 (0, 0, 0.125);", ""},
        {"out(bullettracepassed((-100, 0, 32), (100, 0, 32), 0, undefined), sighttracepassed((-100, 0, 32), (100, 0, 32), "
         "0, undefined), bullettracepassed((-100, 0, 32), (100, 0, 32), 0, getent(\"brush\", \"targetname\")));",
         "001;", ""},
        {"out(physicstrace((-100, 0, 32), (100, 0, 32)), playerphysicstrace((0, 0, 200), (0, 0, 0)));",
         "(-32.125, 0, 32)(0, 0, 64.125);", ""},
        // Seen from behind the brush the player, at (200, 0, 0), is hidden.
        {"out(getentbynum(0) sightconetrace((-100, 0, 30)), getentbynum(0) damageconetrace((-100, 0, 30)), "
         "positionwouldtelefrag((0, 0, 64)));",
         "000;", ""},
    };
    withInlineModel = true;
    ASSERT_EQ(Start(cases, "{\n\"classname\" \"script_brushmodel\"\n\"targetname\" \"brush\"\n\"model\" \"*1\"\n}\n"), "");
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "Alice"), "");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, 200.0f, 0.0f, 0.0f, 0.0f);
    RunTable(cases);
}

TEST_F(ScrTrace, NonFiniteAndHugeVectorsAreTracedWithoutHarm)
{
    // x is infinite, n not a number.
    const std::string prefix = "x = 100000.0; x = x * x * x * x * x * x * x * x * x; n = x - x; ";
    const std::string bodies[] = {
        prefix + "t = bullettrace((n, 0, 0), (0, x, 0), 1, undefined); out(isdefined(t[\"fraction\"]));",
        prefix + "out(bullettracepassed((0, 0, n), (x, 0, 0), 1, undefined) + sighttracepassed((n, n, n), (x, x, "
                 "x), 1, undefined) >= 0);",
        prefix + "physicstrace((n, 0, 0), (0, 0, 0)); playerphysicstrace((0, 0, 0), (x, n, 0)); "
                 "out(positionwouldtelefrag((n, x, 0)));",
        prefix + "out(getentbynum(0) damageconetrace((n, 0, x)) >= 0);",
    };
    const std::vector<ScrCallCase> cases = {
        {bodies[0].c_str(), "1;", ""},
        {bodies[1].c_str(), "1;", ""},
        {bodies[2].c_str(), "0;", ""},
        {bodies[3].c_str(), "1;", ""},
    };
    StartWithPlayer(cases);
    RunTable(cases);
}
} // namespace
