// Script movers: spawning, the phase schedules of moves and rotations, the
// method checks, and the push of what stands on a lift or lies in its way.
#include "server_game/g_mover.h"

#include "server_game/g_missile.h"
#include "server_game/g_taglink.h"
#include "tests/server_game/g_scr_fixture.h"
#include "tests/support/g_game_harness.h"
#include "universal/com_print.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class GameMover : public ::testing::Test
{
protected:
    void StartRoom(const char *entities)
    {
        std::string error;
        ASSERT_TRUE(GameHarness_StartRoom(&harness, entities, &error)) << error;
    }
    void StartLiftRoom(const char *entities)
    {
        BspTestMap map = BspTest_InlineModel();
        map.entities = entities;
        std::string error;
        ASSERT_TRUE(GameHarness_StartWithRoomLights(&harness, map, &error)) << error;
    }
    void TearDown() override { GameHarness_Stop(&harness); }

    static gentity *FindClass(const char *name) { return GameHarness_FindClass(name); }
    int CountEvents(const std::string &wanted)
    {
        int count = 0;
        for (const std::string &e : GameHarness_TakeEvents(&harness))
            count += e == wanted;
        return count;
    }

    GameHarness harness;
};

const char *const kOriginEntities = "{\n\"classname\" \"worldspawn\"\n}\n"
                                    "{\n\"classname\" \"script_origin\"\n\"origin\" \"0 0 100\"\n}\n";

TEST_F(GameMover, SpawnsTheThreeKinds)
{
    StartLiftRoom("{\n\"classname\" \"worldspawn\"\n}\n"
                  "{\n\"classname\" \"script_brushmodel\"\n\"model\" \"*1\"\n}\n"
                  "{\n\"classname\" \"script_brushmodel\"\n\"model\" \"*7\"\n\"origin\" \"1 2 3\"\n}\n"
                  "{\n\"classname\" \"script_model\"\n\"origin\" \"0 0 10\"\n}\n"
                  "{\n\"classname\" \"script_origin\"\n}\n");
    int brushModels = 0;
    for (int i = ENTITYNUM_FIRST_SPAWNED; i < level.num_entities; ++i)
    {
        const gentity &e = g_entities[i];
        if (!e.inUse || !e.classname)
            continue;
        const std::string name = Scr_StringText(e.classname);
        if (name == "script_brushmodel")
        {
            brushModels++;
            EXPECT_TRUE(e.linked);
        }
        if (name.rfind("script_", 0) == 0)
        {
            EXPECT_EQ(e.state.eType, ET_SCRIPTMOVER) << name;
            EXPECT_EQ(e.handler, ENT_HANDLER_SCRIPT_MOVER) << name;
            EXPECT_TRUE(e.flags & 0x1000) << name;
        }
    }
    // The one naming a model the map does not have is killed.
    EXPECT_EQ(brushModels, 1);
    EXPECT_EQ(FindClass("script_model")->contents, 0x2080);
    EXPECT_TRUE(FindClass("script_model")->svFlags & SVF_MODELCOLLISION);
    EXPECT_EQ(FindClass("script_origin")->contents, 0);
    EXPECT_TRUE(FindClass("script_origin")->svFlags & SVF_NOCLIENT);
}

TEST_F(GameMover, MoveToRunsItsPhasesAndNotifiesOnce)
{
    StartRoom(kOriginEntities);
    gentity *mover = FindClass("script_origin");
    ASSERT_NE(mover, nullptr);
    const int number = G_EntityNumber(mover);
    const struct
    {
        float total, accel, decel;
        int atMsec[3];
        float x[3];
    } cases[] = {
        // Peak 200 u/s: 50 units accelerating, 200 linear, 50 decelerating.
        {2.0f, 0.5f, 0.5f, {500, 1500, 2000}, {50.0f, 250.0f, 300.0f}},
        // No linear phase: 150 units each way at a peak of 300 u/s.
        {2.0f, 1.0f, 1.0f, {1000, 1500, 2000}, {150.0f, 262.5f, 300.0f}},
        {1.0f, 0.0f, 0.0f, {250, 500, 1000}, {75.0f, 150.0f, 300.0f}},
    };
    for (const auto &c : cases)
    {
        G_SetEntityOrigin(mover, (const float[3]){0.0f, 0.0f, 100.0f});
        mover->state.lerp.pos.trType = TR_STATIONARY;
        GameHarness_TakeEvents(&harness);
        const int start = level.time;
        const float goal[3] = {300.0f, 0.0f, 100.0f};
        G_MoverMoveTo(mover, goal, c.total, c.accel, c.decel);
        int checked = 0;
        int movedone = 0;
        while (level.time - start < 2500)
        {
            GameHarness_Frame(&harness, 50);
            movedone += CountEvents(std::to_string(number) + " movedone");
            if (checked < 3 && level.time - start == c.atMsec[checked])
            {
                EXPECT_NEAR(mover->currentOrigin[0], c.x[checked], 0.05f) << c.total << " " << c.accel;
                EXPECT_FLOAT_EQ(mover->currentOrigin[2], 100.0f);
                checked++;
            }
        }
        EXPECT_EQ(checked, 3);
        EXPECT_EQ(movedone, 1) << c.accel;
        EXPECT_EQ(mover->state.lerp.pos.trType, TR_STATIONARY);
        EXPECT_FLOAT_EQ(mover->currentOrigin[0], 300.0f);
    }
}

TEST_F(GameMover, TimeChecks)
{
    StartRoom(kOriginEntities);
    const struct
    {
        float total, accel, decel;
        int errorArg; // -2: accepted
        float totalAfter;
    } cases[] = {
        {0.0f, 0.0f, 0.0f, 1, 0.0f},
        {-1.0f, 0.0f, 0.0f, 1, 0.0f},
        {kNaN, 0.0f, 0.0f, 1, 0.0f},
        {kInf, 0.0f, 0.0f, 1, 0.0f},
        {1e30f, 0.0f, 0.0f, 1, 0.0f},
        {1.0f, -0.5f, 0.0f, 2, 0.0f},
        {1.0f, kNaN, 0.0f, 2, 0.0f},
        {1.0f, 0.0f, -0.5f, 3, 0.0f},
        {1.0f, 0.0f, kInf, 3, 0.0f},
        {0.0001f, 0.0f, 0.0f, -2, 0.001f},
        {1.0f, 0.6f, 0.4000004f, -2, 1.0000005f},
        {1.0f, 0.6f, 0.41f, -1, 0.0f},
        {2.0f, 0.5f, 0.5f, -2, 2.0f},
    };
    for (const auto &c : cases)
    {
        float total = c.total, accel = c.accel, decel = c.decel;
        int errorArg = 99;
        const char *error = G_ValidateMoverTimes(&total, &accel, &decel, &errorArg);
        if (c.errorArg == -2)
        {
            EXPECT_EQ(error, nullptr) << c.total << " " << c.accel << " " << c.decel;
            EXPECT_FLOAT_EQ(total, c.totalAfter);
        }
        else
        {
            ASSERT_NE(error, nullptr) << c.total << " " << c.accel << " " << c.decel;
            EXPECT_EQ(errorArg, c.errorArg) << error;
        }
    }
}

TEST_F(GameMover, ALinearPhaseUnderAMillisecondIsSkipped)
{
    StartRoom(kOriginEntities);
    gentity *mover = FindClass("script_origin");
    const float goal[3] = {100.0f, 0.0f, 100.0f};
    G_MoverMoveTo(mover, goal, 1.0005f, 0.0f, 1.0f);
    EXPECT_EQ(mover->state.lerp.pos.trType, TR_DECELERATE);
    for (float d : mover->state.lerp.pos.trDelta)
        EXPECT_TRUE(std::isfinite(d));
    for (int i = 0; i < 25; ++i)
        GameHarness_Frame(&harness, 50);
    EXPECT_EQ(mover->state.lerp.pos.trType, TR_STATIONARY);
    EXPECT_NEAR(mover->currentOrigin[0], 100.0f, 0.01f);
}

// The longest times a method takes end where they should, however late in
// the level they start: the end of such a phase lies past the int range.
TEST_F(GameMover, TheLongestMovesKeepRunningLateInALevel)
{
    StartRoom(kOriginEntities);
    gentity *mover = FindClass("script_origin");
    const int number = G_EntityNumber(mover);
    GameHarness_Frame(&harness, 1000);
    float total = 2147483.0f, accel = 0.0f, decel = 0.0f;
    int errorArg;
    ASSERT_EQ(G_ValidateMoverTimes(&total, &accel, &decel, &errorArg), nullptr);
    G_MoverMoveTo(mover, (const float[3]){1000.0f, 0.0f, 100.0f}, total, accel, decel);
    int vibrateArg;
    ASSERT_EQ(G_MoverVibrate(mover, (const float[3]){1.0f, 0.0f, 0.0f}, 5.0f, 2000000.0f, 1000000.0f, &vibrateArg),
              nullptr);
    GameHarness_TakeEvents(&harness);
    GameHarness_Frame(&harness, 50);
    EXPECT_EQ(mover->state.lerp.pos.trType, TR_LINEAR_STOP);
    EXPECT_EQ(mover->state.lerp.apos.trType, TR_SINE);
    EXPECT_LT(mover->currentOrigin[0], 1.0f);
    EXPECT_EQ(CountEvents(std::to_string(number) + " movedone"), 0);
    EXPECT_EQ(CountEvents(std::to_string(number) + " rotatedone"), 0);
}

// A vibration may run up to the last level time an int holds, not one
// millisecond past it.
TEST_F(GameMover, AVibrationEndsAtTheLastLevelTimeAtMost)
{
    StartRoom(kOriginEntities);
    gentity *mover = FindClass("script_origin");
    const int saved = level.time;
    level.time = INT_MAX - 1000;
    int errorArg;
    EXPECT_EQ(G_MoverVibrate(mover, (const float[3]){1.0f, 0.0f, 0.0f}, 5.0f, 0.5f, 1.0f, &errorArg), nullptr);
    EXPECT_EQ(mover->state.lerp.apos.trTime, INT_MAX);
    EXPECT_STREQ(G_MoverVibrate(mover, (const float[3]){1.0f, 0.0f, 0.0f}, 5.0f, 0.5f, 1.001f, &errorArg),
                 "illegal call to vibrate()\n");
    level.time = saved;
}

// The places where a long phase begun late in a level ends lie past the int
// range of level times: they are still the ones the move reaches.
TEST_F(GameMover, TheLongestPhasesEndWhereTheMoveGoes)
{
    StartRoom(kOriginEntities);
    gentity *mover = FindClass("script_origin");
    GameHarness_Frame(&harness, 1000);
    const float longest = 2147483.0f;
    G_MoverMoveTo(mover, (const float[3]){1000.0f, 0.0f, 100.0f}, longest, longest, 0.0f);
    G_MoverSpin(mover, (const float[3]){0.0f, 0.001f, 0.0f}, longest, 0.0f, 0.0f);
    const MoverKindData *d = G_MoverData(mover);
    EXPECT_NEAR(d->posLinearStart[0], 1000.0f, 0.5f);
    EXPECT_NEAR(d->posLinearStart[2], 100.0f, 0.5f);
    EXPECT_NEAR(d->angGoal[1], 2147.483f, 0.01f);

    // A spin that slows down over the longest time ends at its decelerated goal.
    G_MoverSpin(mover, (const float[3]){0.0f, 0.0f, 0.001f}, longest, 0.0f, longest);
    EXPECT_NEAR(d->angGoal[2], 1073.7415f, 0.01f);
}

TEST_F(GameMover, RotationsTakeTheShortWayOrFullTurns)
{
    StartRoom(kOriginEntities);
    float goal[3];
    G_MoverRotateToGoal((const float[3]){0.0f, 350.0f, 0.0f}, (const float[3]){0.0f, 10.0f, 0.0f}, goal);
    EXPECT_FLOAT_EQ(goal[1], 370.0f);

    gentity *mover = FindClass("script_origin");
    const int number = G_EntityNumber(mover);
    GameHarness_TakeEvents(&harness);
    const float twoTurns[3] = {0.0f, 720.0f + 30.0f, 0.0f};
    G_MoverRotateTo(mover, twoTurns, 1.0f, 0.0f, 0.0f);
    GameHarness_Frame(&harness, 500);
    EXPECT_NEAR(mover->currentAngles[1], 375.0f, 0.01f);
    GameHarness_Frame(&harness, 500);
    EXPECT_NEAR(mover->currentAngles[1], 30.0f, 0.01f);
    EXPECT_EQ(CountEvents(std::to_string(number) + " rotatedone"), 1);

    // A spin at 90 degrees a second for 2 s ends 180 degrees on.
    const float spin[3] = {0.0f, 90.0f, 0.0f};
    G_MoverSpin(mover, spin, 2.0f, 0.0f, 0.0f);
    for (int i = 0; i < 4; ++i)
        GameHarness_Frame(&harness, 500);
    EXPECT_NEAR(mover->currentAngles[1], 210.0f, 0.01f);
}

TEST_F(GameMover, GravityVibrateAndLaunchRefuseBadInputAndChangeNothing)
{
    StartRoom(kOriginEntities);
    gentity *mover = FindClass("script_origin");
    const gentity before = *mover;
    int errorArg;
    EXPECT_NE(G_MoverMoveGravity(mover, (const float[3]){0.0f, kInf, 0.0f}, 1.0f, &errorArg), nullptr);
    EXPECT_NE(G_MoverMoveGravity(mover, (const float[3]){0.0f, 0.0f, 10.0f}, kNaN, &errorArg), nullptr);
    EXPECT_NE(G_MoverMoveGravity(mover, (const float[3]){0.0f, 0.0f, 10.0f}, 1e30f, &errorArg), nullptr);
    EXPECT_NE(G_MoverVibrate(mover, (const float[3]){1.0f, 0.0f, 0.0f}, 5.0f, kInf, 1.0f, &errorArg), nullptr);
    EXPECT_NE(G_MoverVibrate(mover, (const float[3]){1.0f, 0.0f, 0.0f}, 5.0f, 0.5f, 3e9f, &errorArg), nullptr);
    EXPECT_EQ(memcmp(&before.state, &mover->state, sizeof(before.state)), 0);

    // A fall of no time stops at the next frame.
    const int number = G_EntityNumber(mover);
    GameHarness_TakeEvents(&harness);
    EXPECT_EQ(G_MoverMoveGravity(mover, (const float[3]){0.0f, 0.0f, 100.0f}, 0.0f, &errorArg), nullptr);
    GameHarness_Frame(&harness, 50);
    EXPECT_EQ(mover->state.lerp.pos.trType, TR_STATIONARY);
    EXPECT_EQ(CountEvents(std::to_string(number) + " movedone"), 1);

    // A vibration returns to its rest angles after time + period.
    EXPECT_EQ(G_MoverVibrate(mover, (const float[3]){1.0f, 0.0f, 0.0f}, 5.0f, 0.4f, 1.0f, &errorArg), nullptr);
    for (int i = 0; i < 28; ++i)
        GameHarness_Frame(&harness, 50);
    EXPECT_EQ(mover->state.lerp.apos.trType, TR_STATIONARY);
    EXPECT_EQ(CountEvents(std::to_string(number) + " rotatedone"), 1);
    EXPECT_NEAR(mover->currentAngles[0], 0.0f, 0.001f);

    // Launched once: the server keeps it where it is.
    EXPECT_EQ(G_StartPhysicsLaunch(mover, (const float[3]){100.0f, 0.0f, 0.0f}, (const float[3]){0.0f, 0.0f, 0.0f}),
              nullptr);
    EXPECT_NE(G_StartPhysicsLaunch(mover, (const float[3]){1.0f, 0.0f, 0.0f}, (const float[3]){0.0f, 0.0f, 0.0f}),
              nullptr);
    const float x = mover->currentOrigin[0];
    GameHarness_Frame(&harness, 500);
    EXPECT_FLOAT_EQ(mover->currentOrigin[0], x);
}

TEST_F(GameMover, SolidSwitches)
{
    StartLiftRoom("{\n\"classname\" \"worldspawn\"\n}\n"
                  "{\n\"classname\" \"script_brushmodel\"\n\"model\" \"*1\"\n}\n"
                  "{\n\"classname\" \"script_model\"\n}\n"
                  "{\n\"classname\" \"script_origin\"\n}\n");
    gentity *brush = FindClass("script_brushmodel");
    G_MoverSetSolid(brush, false);
    EXPECT_EQ(brush->contents, 0);
    EXPECT_TRUE(brush->state.lerp.eFlags & 0x1);
    G_MoverSetSolid(brush, true);
    EXPECT_EQ(brush->contents, 1);
    EXPECT_FALSE(brush->state.lerp.eFlags & 0x1);
    gentity *model = FindClass("script_model");
    G_MoverSetSolid(model, false);
    EXPECT_EQ(model->contents, 0);
    EXPECT_FALSE(model->state.lerp.eFlags & 0x1);
    G_MoverSetSolid(model, true);
    EXPECT_EQ(model->contents, 0x2080);
    gentity *origin = FindClass("script_origin");
    origin->contents = 5;
    G_MoverSetSolid(origin, true);
    G_MoverSetSolid(origin, false);
    EXPECT_EQ(origin->contents, 5);
}

TEST_F(GameMover, MethodsByExactName)
{
    StartRoom(kOriginEntities);
    const char *name = "rotateyaw";
    std::string copy = name;
    const char *asked = copy.c_str();
    EXPECT_NE(G_GetMoverMethod(&asked), nullptr);
    EXPECT_STREQ(asked, "rotateyaw");
    EXPECT_NE(asked, copy.c_str());
    const char *upper = "RotateYaw";
    EXPECT_EQ(G_GetMoverMethod(&upper), nullptr);
    for (const char *n : {"moveto", "movegravity", "devaddroll", "vibrate", "physicslaunch", "setcandamage"})
    {
        const char *p = n;
        EXPECT_NE(G_GetMoverMethod(&p), nullptr) << n;
    }
}

// The lift (inline model 1: 64 x 64 x 64 from the floor) with a player on it.
class GameMoverPush : public GameMover
{
protected:
    void SetUp() override
    {
        StartLiftRoom("{\n\"classname\" \"worldspawn\"\n}\n"
                      "{\n\"classname\" \"script_brushmodel\"\n\"model\" \"*1\"\n}\n");
        if (HasFatalFailure())
            return;
        lift = FindClass("script_brushmodel");
        ASSERT_NE(lift, nullptr);
        ASSERT_EQ(GameHarness_Connect(&harness, 0, "Rider"), "");
        GameHarness_Begin(&harness, 0);
        GameHarness_Spawn(&harness, 0, 0, 0, 64.125f, 0);
        player = &g_entities[0];
        player->state.groundEntityNum = G_EntityNumber(lift);
        g_clients[0].ps.groundEntityNum = G_EntityNumber(lift);
    }

    gentity *lift = nullptr;
    gentity *player = nullptr;
};

TEST_F(GameMoverPush, ARiderGoesUpWithTheLift)
{
    const float goal[3] = {0.0f, 0.0f, 100.0f};
    G_MoverMoveTo(lift, goal, 1.0f, 0.0f, 0.0f);
    GameHarness_Frame(&harness, 100);
    EXPECT_NEAR(lift->currentOrigin[2], 10.0f, 0.001f);
    EXPECT_NEAR(player->currentOrigin[2], 74.125f, 0.001f);
    EXPECT_NEAR(g_clients[0].ps.origin[2], 74.125f, 0.001f);
    EXPECT_EQ(player->state.groundEntityNum, G_EntityNumber(lift));
}

TEST_F(GameMoverPush, ALiftBlockedAtTheCeilingWaitsAndResumes)
{
    // The player's head (70 units) meets the ceiling at 256 once the lift is
    // 121.875 up; the lift waits there, frame by frame.
    const float goal[3] = {0.0f, 0.0f, 150.0f};
    G_MoverMoveTo(lift, goal, 1.5f, 0.0f, 0.0f);
    for (int i = 0; i < 15; ++i)
        GameHarness_Frame(&harness, 100);
    const float stuckAt = lift->currentOrigin[2];
    EXPECT_LT(stuckAt, 121.875f + 0.01f);
    EXPECT_GT(stuckAt, 100.0f);
    EXPECT_NEAR(player->currentOrigin[2], stuckAt + 64.125f, 0.01f);
    EXPECT_EQ(lift->state.lerp.pos.trType, TR_LINEAR_STOP);

    // The push tried the 12 free-spot offsets (x, y = +-4 at z 0, -4, +4)
    // besides the pushed spot and the staying one.
    G_ClearMoverStuckTestCount();
    GameHarness_Frame(&harness, 100);
    EXPECT_FLOAT_EQ(lift->currentOrigin[2], stuckAt);
    EXPECT_EQ(G_MoverStuckTestCount(), 14);

    // Once the rider is gone the lift goes on from where it stopped.
    G_UnlinkEntity(player);
    player->state.groundEntityNum = ENTITYNUM_NONE;
    GameHarness_Frame(&harness, 100);
    EXPECT_NEAR(lift->currentOrigin[2], stuckAt + 10.0f, 0.01f);
}

TEST_F(GameMoverPush, AVibratingMoverCrushesInsteadOfWaiting)
{
    player->takeDamage = 1;
    player->health = 100;
    const float goal[3] = {0.0f, 0.0f, 150.0f};
    G_MoverMoveTo(lift, goal, 1.5f, 0.0f, 0.0f);
    lift->state.lerp.apos.trType = TR_SINE; // still angles: a zero-amplitude vibration
    lift->state.lerp.apos.trDuration = 1000;
    lift->state.lerp.apos.trTime = level.time + 100000;
    for (int i = 0; i < 15; ++i)
        GameHarness_Frame(&harness, 100);
    EXPECT_LE(player->health, 0);
    EXPECT_NEAR(lift->currentOrigin[2], 150.0f, 0.01f); // it went on to its goal
}

// A grenade resting on the lift while it rolls: it turns with the lift and
// so does the normal it rests on; a push that is blocked afterwards puts
// both back.
TEST_F(GameMover, AGrenadeOnATurningLiftTurnsItsRestNormalAndABlockedPushPutsItBack)
{
    StartLiftRoom("{\n\"classname\" \"worldspawn\"\n}\n"
                  "{\n\"classname\" \"script_brushmodel\"\n\"model\" \"*1\"\n}\n");
    gentity *lift = FindClass("script_brushmodel");
    ASSERT_NE(lift, nullptr);
    gentity *grenade = G_Spawn();
    grenade->state.eType = ET_MISSILE;
    grenade->contents = 0x2100;
    grenade->clipMask = MISSILE_CLIP_MASK;
    Vec3_Set(grenade->mins, -8.0f, -8.0f, -8.0f);
    Vec3_Set(grenade->maxs, 8.0f, 8.0f, 8.0f);
    const float rest[3] = {0.0f, 0.0f, 80.0f};
    G_SetEntityOrigin(grenade, rest);
    grenade->state.groundEntityNum = G_EntityNumber(lift);
    MissileKindData data = G_MissileData(grenade);
    Vec3_Set(data.restNormal, 0.0f, 0.0f, 1.0f);
    G_SetMissileData(grenade, data);
    G_LinkEntity(grenade);

    const float goal[3] = {0.0f, 0.0f, 90.0f};
    G_MoverRotateTo(lift, goal, 1.0f, 0.0f, 0.0f);
    level.previousTime = level.time;
    level.time += 100; // a roll of 9 degrees
    G_MoverMoveOrBlock(lift);
    ASSERT_NEAR(lift->currentAngles[2], 9.0f, 0.001f);
    const float s = std::sin(9.0f * static_cast<float>(M_PI) / 180.0f);
    const float c = std::cos(9.0f * static_cast<float>(M_PI) / 180.0f);
    EXPECT_NEAR(grenade->currentOrigin[1], -80.0f * s, 0.01f);
    EXPECT_NEAR(grenade->currentOrigin[2], 80.0f * c, 0.01f);
    EXPECT_NEAR(grenade->currentAngles[2], 9.0f, 0.001f);
    const MissileKindData turned = G_MissileData(grenade);
    EXPECT_NEAR(turned.restNormal[0], 0.0f, 0.0001f);
    EXPECT_NEAR(turned.restNormal[1], -s, 0.0001f);
    EXPECT_NEAR(turned.restNormal[2], c, 0.0001f);

    // A small physics item deep inside the lift cannot be moved out of it:
    // the next push is blocked and the grenade, shoved first (it lies in a
    // higher node of the area tree, listed before the item), goes back.
    gentity *blocker = G_Spawn();
    blocker->physicsItem = 1;
    blocker->contents = 0x100;
    Vec3_Set(blocker->mins, -2.0f, -2.0f, -2.0f);
    Vec3_Set(blocker->maxs, 2.0f, 2.0f, 2.0f);
    const float inside[3] = {-16.0f, -16.0f, 16.0f};
    G_SetEntityOrigin(blocker, inside);
    G_LinkEntity(blocker);
    float origin[3];
    Vec3_Copy(grenade->currentOrigin, origin);
    level.previousTime = level.time;
    level.time += 100;
    G_MoverMoveOrBlock(lift);
    EXPECT_NEAR(lift->currentAngles[2], 9.0f, 0.001f); // it waits
    EXPECT_NEAR(grenade->currentOrigin[1], origin[1], 0.001f);
    EXPECT_NEAR(grenade->currentOrigin[2], origin[2], 0.001f);
    const MissileKindData back = G_MissileData(grenade);
    EXPECT_NEAR(back.restNormal[1], -s, 0.0001f);
    EXPECT_NEAR(back.restNormal[2], c, 0.0001f);
}

// A crushed entity whose death frees it, its slot at once taken by a new
// entity not yet placed in the world: the push leaves the newcomer alone.
gentity *s_newcomer = nullptr;

void FreeAndRespawnOnDeath(gentity *self, gentity *, gentity *, int, int, int, const float *, int, int)
{
    G_ReleaseEntity(self);
    self->eventTime = level.time - ENTITY_REUSE_DELAY_MSEC; // a slot due for reuse
    s_newcomer = G_Spawn();
    s_newcomer->contents = 1;
    Vec3_Set(s_newcomer->mins, -8.0f, -8.0f, -8.0f);
    Vec3_Set(s_newcomer->maxs, 8.0f, 8.0f, 8.0f);
    const float away[3] = {200.0f, 200.0f, 100.0f};
    G_SetEntityOrigin(s_newcomer, away);
}

TEST_F(GameMover, ACrushThatFreesAndReusesASlotLeavesTheNewEntityUnlinked)
{
    StartLiftRoom("{\n\"classname\" \"worldspawn\"\n}\n"
                  "{\n\"classname\" \"script_brushmodel\"\n\"model\" \"*1\"\n}\n");
    gentity *lift = FindClass("script_brushmodel");
    ASSERT_NE(lift, nullptr);
    const EntityHandlerRow saved = entityHandlers[ENT_HANDLER_SCRIPT_MODEL];
    entityHandlers[ENT_HANDLER_SCRIPT_MODEL].die = FreeAndRespawnOnDeath;
    gentity *item = G_Spawn();
    item->physicsItem = 1;
    item->contents = 0x100;
    item->takeDamage = 1;
    item->health = 10;
    item->handler = ENT_HANDLER_SCRIPT_MODEL;
    Vec3_Set(item->mins, -2.0f, -2.0f, -2.0f);
    Vec3_Set(item->maxs, 2.0f, 2.0f, 2.0f);
    const float inside[3] = {0.0f, 0.0f, 32.0f};
    G_SetEntityOrigin(item, inside);
    G_LinkEntity(item);

    const float goal[3] = {0.0f, 0.0f, 150.0f};
    G_MoverMoveTo(lift, goal, 1.5f, 0.0f, 0.0f);
    lift->state.lerp.apos.trType = TR_SINE; // still angles: a zero-amplitude vibration
    lift->state.lerp.apos.trDuration = 1000;
    lift->state.lerp.apos.trTime = level.time + 100000;
    s_newcomer = nullptr;
    level.previousTime = level.time;
    level.time += 100;
    G_MoverMoveOrBlock(lift);
    entityHandlers[ENT_HANDLER_SCRIPT_MODEL] = saved;
    ASSERT_EQ(s_newcomer, item);
    EXPECT_EQ(s_newcomer->linked, 0);
    EXPECT_NEAR(lift->currentOrigin[2], 10.0f, 0.001f);
}

// A crushed entity whose death frees the mover that crushed it: the mover,
// gone, moves nothing more and gets no phase-end or think call.
gentity *s_crushingLift = nullptr;
int s_crushDeaths = 0;

void FreeTheLiftOnDeath(gentity *, gentity *, gentity *, int, int, int, const float *, int, int)
{
    ++s_crushDeaths;
    G_ReleaseEntity(s_crushingLift);
}

TEST_F(GameMover, AMoverFreedByWhatItCrushesMovesNothingMore)
{
    StartLiftRoom("{\n\"classname\" \"worldspawn\"\n}\n"
                  "{\n\"classname\" \"script_brushmodel\"\n\"model\" \"*1\"\n}\n");
    s_crushingLift = FindClass("script_brushmodel");
    ASSERT_NE(s_crushingLift, nullptr);
    const EntityHandlerRow saved = entityHandlers[ENT_HANDLER_SCRIPT_MODEL];
    entityHandlers[ENT_HANDLER_SCRIPT_MODEL].die = FreeTheLiftOnDeath;
    gentity *items[2];
    const float inside[2][3] = {{-16.0f, -16.0f, 32.0f}, {16.0f, 16.0f, 32.0f}};
    for (int i = 0; i < 2; ++i)
    {
        items[i] = G_Spawn();
        items[i]->physicsItem = 1;
        items[i]->contents = 0x100;
        items[i]->takeDamage = 1;
        items[i]->health = 10;
        items[i]->handler = ENT_HANDLER_SCRIPT_MODEL;
        Vec3_Set(items[i]->mins, -2.0f, -2.0f, -2.0f);
        Vec3_Set(items[i]->maxs, 2.0f, 2.0f, 2.0f);
        G_SetEntityOrigin(items[i], inside[i]);
        G_LinkEntity(items[i]);
    }

    const float goal[3] = {0.0f, 0.0f, 150.0f};
    G_MoverMoveTo(s_crushingLift, goal, 1.5f, 0.0f, 0.0f);
    s_crushingLift->state.lerp.apos.trType = TR_SINE; // still angles: a zero-amplitude vibration
    s_crushingLift->state.lerp.apos.trDuration = 1000;
    s_crushingLift->state.lerp.apos.trTime = level.time + 100000;
    s_crushDeaths = 0;
    level.previousTime = level.time;
    level.time += 100;
    G_MoverFrame(s_crushingLift);
    entityHandlers[ENT_HANDLER_SCRIPT_MODEL] = saved;
    EXPECT_EQ(s_crushDeaths, 1);
    EXPECT_FALSE(s_crushingLift->inUse);
    const gentity *spared = items[0]->health > 0 ? items[0] : items[1];
    EXPECT_EQ(spared->health, 10);
    EXPECT_FLOAT_EQ(spared->currentOrigin[2], 32.0f); // not carried by a mover that is gone
}

// A script_model's box is its model's collision: a player standing on its
// top, far above the entity's own point-sized box, rides along.
TEST_F(GameMover, AScriptModelCarriesWhatStandsOnItsModel)
{
    StartRoom("{\n\"classname\" \"worldspawn\"\n}\n");
    const float mins[3] = {-32, -32, 0};
    const float maxs[3] = {32, 32, 96};
    const int modelIndex = GameHarness_BoxModelIndex("tall_lift", mins, maxs, 1);
    float boundsMins[3], boundsMaxs[3];
    ASSERT_EQ(G_ModelCollisionBounds(modelIndex, boundsMins, boundsMaxs), 1);
    EXPECT_FLOAT_EQ(boundsMaxs[2], 96.0f);
    EXPECT_FLOAT_EQ(boundsMins[0], -32.0f);
    EXPECT_EQ(G_ModelCollisionBounds(0, boundsMins, boundsMaxs), 0);

    gentity *lift = G_Spawn();
    lift->classname = Scr_InternText("script_model");
    lift->model = static_cast<uint16_t>(modelIndex);
    SP_script_model(lift);
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "Rider"), "");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, 0, 0, 96.125f, 0);
    gentity *player = &g_entities[0];
    // The spawn's first move let him fall (nothing under him blocks a move):
    // he is put back on the top.
    const float onTop[3] = {0.0f, 0.0f, 96.125f};
    G_SetEntityOrigin(player, onTop);
    Vec3_Copy(onTop, g_clients[0].ps.origin);
    G_LinkEntity(player);
    player->state.groundEntityNum = G_EntityNumber(lift);
    g_clients[0].ps.groundEntityNum = G_EntityNumber(lift);

    const float goal[3] = {0.0f, 0.0f, 100.0f};
    G_MoverMoveTo(lift, goal, 1.0f, 0.0f, 0.0f);
    // One push alone, without the rider's own move.
    level.time += 100;
    G_MoverMoveOrBlock(lift);
    EXPECT_NEAR(lift->currentOrigin[2], 10.0f, 0.001f);
    EXPECT_NEAR(player->currentOrigin[2], 106.125f, 0.001f);
    EXPECT_NEAR(g_clients[0].ps.origin[2], 106.125f, 0.001f);
}
} // namespace

// The methods' checks as scripts meet them: each error text, and a bad
// argument reported before the arguments after it are read.
class ScrMoverMethods : public GameScriptTest
{
protected:
    // Each case's body after the shared prefix, expecting its error; the
    // bodies are kept in the fixture for as long as the table is used.
    template <size_t N> std::vector<ScrCallCase> ErrorTable(const std::string &prefix, const std::string (&cases)[N][2])
    {
        bodies.clear();
        for (const auto &c : cases)
            bodies.push_back(prefix + c[0]);
        std::vector<ScrCallCase> table;
        for (size_t i = 0; i < N; ++i)
            table.push_back({bodies[i].c_str(), "", cases[i][1].c_str()});
        return table;
    }
    std::vector<std::string> bodies;
};

TEST_F(ScrMoverMethods, ErrorsComeInArgumentOrder)
{
    const std::string origin = "o = spawn(\"script_origin\", (0, 0, 0)); ";
    const std::string cases[][2] = {
        {"o moveto((1, 2, 3), 0);", "total time must be positive"},
        {"o moveto((1, 2, 3), -1, \"x\");", "total time must be positive"},
        {"o rotateyaw(90, 1, -1, \"x\");", "accel time must be nonnegative"},
        {"o movez(10, 1, 0, -1);", "decel time must be nonnegative"},
        {"o moveto((1, 2, 3), 1, 0.6, 0.5);", "accel time plus decel time is greater than total time"},
        {"getentbynum(1022) moveto((1, 2, 3), 1);",
         "entity 1022 is not a script_brushmodel, script_model, script_origin, or light"},
        {"o vibrate((1, 0, 0), 1, 1);", "illegal call to vibrate()\n"},
        {"o vibrate((1, 0, 0), 1, 1, 1, 1);", "illegal call to vibrate()\n"},
        {"o setcandamage();", "illegal call to setcandamage()\n"},
        {"h = newhudelem(); h moveto((1, 2, 3), 1);", "not an entity"},
        {"h = newhudelem(); h setcandamage(1);", "not an entity"},
        {"getentbynum(1022) setcandamage(0);", ""},
        {"o physicslaunch(); o physicslaunch();", "physicslaunch called more than once for the same entity."},
        {"x = 1000000000000000000000000000000.0; o movegravity((0, 0, x * x), \"x\");",
         "invalid velocity parameter in movegravity command: 0.000000 0.000000 inf"},
    };
    const std::vector<ScrCallCase> table = ErrorTable(origin, cases);
    ASSERT_EQ(Start(table), "");
    RunTable(table);
}

// A point, angles, a distance, an angle or a rate that is infinite or NaN is
// a script error that leaves the mover as it stood; the times' own errors
// still come first.
TEST_F(ScrMoverMethods, NonFiniteArgumentsAreRefusedAndMoveNothing)
{
    const std::string values = "m = getent(\"mover\", \"targetname\"); big = 1000000000000000000000000000000.0; "
                               "infinite = big * big; notanumber = infinite - infinite; ";
    const std::string cases[][2] = {
        {"m moveto((0, notanumber, 0), 1);", "non-finite vector"},
        {"m moveto((infinite, 0, 0), 1, 0.2, 0.2);", "non-finite vector"},
        {"m movex(notanumber, 1);", "non-finite distance"},
        {"m movey(infinite, 1);", "non-finite distance"},
        {"m movez(0 - infinite, 1, 0, 0.5);", "non-finite distance"},
        {"m rotateto((notanumber, 0, 0), 1);", "non-finite vector"},
        {"m rotateto((0, 0, infinite), 1);", "non-finite vector"},
        {"m rotatepitch(notanumber, 1);", "non-finite angle"},
        {"m rotateyaw(infinite, 1);", "non-finite angle"},
        {"m rotateroll(notanumber, 1, 0.5);", "non-finite angle"},
        {"m rotatevelocity((0, notanumber, 0), 1);", "non-finite vector"},
        {"m rotatevelocity((infinite, 0, 0), 1);", "non-finite vector"},
        {"m vibrate((notanumber, 0, 0), 1, 1, 1);", "non-finite vector"},
        {"m vibrate((0, infinite, 0), 1, 1, 1);", "non-finite vector"},
        {"m movegravity((0, 0, 10), notanumber);", "USAGE: <entity> movegravity(initial_velocity, time);\n"},
        {"m moveto((notanumber, 0, 0), 0);", "total time must be positive"},
        {"m rotateyaw(infinite, 1, 0.6, 0.6);", "accel time plus decel time is greater than total time"},
        {"m vibrate((infinite, 0, 0), 1, 1);", "illegal call to vibrate()\n"},
        {"m vibrate((1, 0, 0), infinite, 1, 1);", "illegal call to vibrate()\n"},
        {"m vibrate((1, 0, 0), notanumber, 1, 1);", "illegal call to vibrate()\n"},
    };
    const std::vector<ScrCallCase> table = ErrorTable(values, cases);
    ASSERT_EQ(Start(table, "{\n\"classname\" \"script_origin\"\n\"targetname\" \"mover\"\n\"origin\" \"0 0 100\"\n}\n"),
              "");
    const gentity *mover = GameHarness_FindClass("script_origin");
    ASSERT_NE(mover, nullptr);
    const EntityState before = mover->state;
    for (size_t i = 0; i < table.size(); ++i)
    {
        std::string error;
        Run(i, &error);
        EXPECT_EQ(error, table[i].error) << cases[i][0];
        GameHarness_Frame(&harness, 50);
        EXPECT_EQ(memcmp(&before, &mover->state, sizeof(before)), 0) << cases[i][0];
        EXPECT_FLOAT_EQ(mover->currentOrigin[2], 100.0f) << cases[i][0];
    }
}

// Each method as a script calls it, run to its end: the mover ends where
// that method's own axis takes it (rotations wrapped: pitch and roll into
// [-180, 180), yaw into [0, 360)), with one notify of the right name.
TEST_F(ScrMoverMethods, EachMethodMovesItsOwnAxisToItsEnd)
{
    const std::string self = "m = getent(\"mover\", \"targetname\"); ";
    const struct
    {
        const char *call;
        float origin[3];
        float angles[3];
        const char *notify; // "" none
    } cases[] = {
        {"m movex(50, 0.5);", {50, 0, 100}, {0, 0, 0}, "movedone"},
        {"m movey(-30, 0.5, 0.2);", {0, -30, 100}, {0, 0, 0}, "movedone"},
        {"m movez(40, 0.5, 0.1, 0.1);", {0, 0, 140}, {0, 0, 0}, "movedone"},
        {"m moveto((10, 20, 30), 0.5);", {10, 20, 30}, {0, 0, 0}, "movedone"},
        // 100 + 200 t - 400 t^2 at t = 1.
        {"m movegravity((100, 0, 200), 1);", {100, 0, -100}, {0, 0, 0}, "movedone"},
        {"m rotatepitch(270, 0.5);", {0, 0, 100}, {-90, 0, 0}, "rotatedone"},
        {"m rotateyaw(-90, 0.5);", {0, 0, 100}, {0, 270, 0}, "rotatedone"},
        {"m rotateroll(180, 0.5);", {0, 0, 100}, {0, 0, -180}, "rotatedone"},
        {"m rotateto((0, 350, 0), 0.5);", {0, 0, 100}, {0, 350, 0}, "rotatedone"},
        {"m rotateto((400, 0, -30), 0.5);", {0, 0, 100}, {40, 0, -30}, "rotatedone"},
        // 22.5 degrees speeding up, 90 at full rate, 22.5 slowing down.
        {"m rotatevelocity((0, 90, 0), 2, 0.5, 0.5);", {0, 0, 100}, {0, 135, 0}, "rotatedone"},
        {"m rotatevelocity((30, 0, -20), 1);", {0, 0, 100}, {30, 0, -20}, "rotatedone"},
        {"m devaddyaw(10); m devaddpitch(10); m devaddroll(10);", {0, 0, 100}, {0, 0, 0}, ""},
    };
    std::string bodies[std::size(cases)][2];
    for (size_t i = 0; i < std::size(cases); ++i)
        bodies[i][0] = cases[i].call;
    const std::vector<ScrCallCase> table = ErrorTable(self, bodies);
    ASSERT_EQ(Start(table, "{\n\"classname\" \"script_origin\"\n\"targetname\" \"mover\"\n\"origin\" \"0 0 100\"\n}\n"),
              "");
    gentity *mover = GameHarness_FindClass("script_origin");
    ASSERT_NE(mover, nullptr);
    const std::string number = std::to_string(G_EntityNumber(mover));
    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto &c = cases[i];
        G_SetEntityOrigin(mover, (const float[3]){0.0f, 0.0f, 100.0f});
        Vec3_Clear(mover->currentAngles);
        Vec3_Clear(mover->state.lerp.apos.trBase);
        mover->state.lerp.pos.trType = TR_STATIONARY;
        mover->state.lerp.apos.trType = TR_STATIONARY;
        GameHarness_TakeEvents(&harness);
        std::string error;
        Run(i, &error);
        ASSERT_EQ(error, "") << c.call;
        std::vector<std::string> notifies;
        for (int frame = 0; frame < 50; ++frame)
        {
            GameHarness_Frame(&harness, 50);
            for (const std::string &e : GameHarness_TakeEvents(&harness))
            {
                if (e == number + " movedone" || e == number + " rotatedone")
                    notifies.push_back(e.substr(number.size() + 1));
            }
        }
        EXPECT_EQ(notifies, c.notify[0] ? std::vector<std::string>{c.notify} : std::vector<std::string>{}) << c.call;
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_NEAR(mover->currentOrigin[k], c.origin[k], 0.01f) << c.call << " origin " << k;
            EXPECT_NEAR(mover->currentAngles[k], c.angles[k], 0.01f) << c.call << " angles " << k;
        }
        EXPECT_EQ(mover->state.lerp.pos.trType, TR_STATIONARY) << c.call;
        EXPECT_EQ(mover->state.lerp.apos.trType, TR_STATIONARY) << c.call;
    }
}

// The optional times reach the phases in their order, accel then decel:
// part-way the mover stands where that schedule puts it.
TEST_F(ScrMoverMethods, AccelAndDecelArgumentsShapeThePhases)
{
    const std::string self = "m = getent(\"mover\", \"targetname\"); ";
    const struct
    {
        const char *call;
        int axis; // 0..2 origin, 3..5 angles
        float at500;
    } cases[] = {
        // Peak 2 x 100 / (4 - 0.5) = 57.14: accelerating, 0.5 x 57.14 x 0.5.
        {"m movez(100, 2, 0.5);", 2, 100.0f + 14.2857f},
        // The same peak at full speed from the start.
        {"m movez(100, 2, 0, 0.5);", 2, 100.0f + 28.5714f},
        // Peak 2 x 90 / (2 - 1) = 180: 45 degrees speeding up.
        {"m rotateyaw(90, 1, 0.5, 0.5);", 4, 45.0f},
        {"m rotateroll(90, 1, 0, 0.5);", 5, 60.0f},
    };
    std::string bodies[std::size(cases)][2];
    for (size_t i = 0; i < std::size(cases); ++i)
        bodies[i][0] = cases[i].call;
    const std::vector<ScrCallCase> table = ErrorTable(self, bodies);
    ASSERT_EQ(Start(table, "{\n\"classname\" \"script_origin\"\n\"targetname\" \"mover\"\n\"origin\" \"0 0 100\"\n}\n"),
              "");
    gentity *mover = GameHarness_FindClass("script_origin");
    ASSERT_NE(mover, nullptr);
    for (size_t i = 0; i < table.size(); ++i)
    {
        G_SetEntityOrigin(mover, (const float[3]){0.0f, 0.0f, 100.0f});
        Vec3_Clear(mover->currentAngles);
        Vec3_Clear(mover->state.lerp.apos.trBase);
        mover->state.lerp.pos.trType = TR_STATIONARY;
        mover->state.lerp.apos.trType = TR_STATIONARY;
        std::string error;
        Run(i, &error);
        ASSERT_EQ(error, "") << cases[i].call;
        for (int frame = 0; frame < 10; ++frame)
            GameHarness_Frame(&harness, 50);
        const float value = cases[i].axis < 3 ? mover->currentOrigin[cases[i].axis] : mover->currentAngles[cases[i].axis - 3];
        EXPECT_NEAR(value, cases[i].at500, 0.01f) << cases[i].call;
    }
}

namespace
{
// A vibration's direction, seen from the mover's own axes, sets the pitch
// amplitude (along forward) and the roll amplitude (against left); the
// period is its duration and it ends time seconds from now.
TEST_F(GameMover, VibrationAmplitudesFollowTheMoversAxes)
{
    StartRoom(kOriginEntities);
    gentity *mover = FindClass("script_origin");
    ASSERT_NE(mover, nullptr);
    const struct
    {
        float angles[3];
        float direction[3];
        float pitch, roll;
    } cases[] = {
        {{0, 0, 0}, {1, 0, 0}, 5, 0},
        {{0, 0, 0}, {0, 1, 0}, 0, -5},
        {{0, 0, 0}, {0, 0, 1}, 0, 0},
        {{0, 0, 0}, {4, 0, 0}, 5, 0}, // the direction is a direction only
        {{0, 90, 0}, {0, 1, 0}, 5, 0},
        {{0, 90, 0}, {1, 0, 0}, 0, 5},
        {{0, 180, 0}, {1, 1, 0}, -3.5355f, 3.5355f},
    };
    for (const auto &c : cases)
    {
        Vec3_Copy(c.angles, mover->currentAngles);
        int errorArg;
        ASSERT_EQ(G_MoverVibrate(mover, c.direction, 5.0f, 0.25f, 2.0f, &errorArg), nullptr);
        const Trajectory &apos = mover->state.lerp.apos;
        EXPECT_EQ(apos.trType, TR_SINE);
        EXPECT_NEAR(apos.trDelta[0], c.pitch, 0.001f) << c.angles[1] << " " << c.direction[0] << c.direction[1];
        EXPECT_FLOAT_EQ(apos.trDelta[1], 0.0f);
        EXPECT_NEAR(apos.trDelta[2], c.roll, 0.001f) << c.angles[1] << " " << c.direction[0] << c.direction[1];
        EXPECT_EQ(apos.trDuration, 250);
        EXPECT_EQ(apos.trTime, level.time + 2000);
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_FLOAT_EQ(apos.trBase[k], c.angles[k]);
            EXPECT_FLOAT_EQ(G_MoverData(mover)->angGoal[k], c.angles[k]);
        }
    }
}

// A move given while another runs takes over from where the mover is: the
// first one never reports, the second one once, at its own end.
TEST_F(GameMover, ANewMoveTakesOverFromWhereTheMoverIs)
{
    StartRoom(kOriginEntities);
    gentity *mover = FindClass("script_origin");
    ASSERT_NE(mover, nullptr);
    const std::string movedone = std::to_string(G_EntityNumber(mover)) + " movedone";
    G_MoverMoveTo(mover, (const float[3]){100.0f, 0.0f, 100.0f}, 1.0f, 0.0f, 0.0f);
    for (int i = 0; i < 10; ++i)
        GameHarness_Frame(&harness, 50);
    ASSERT_NEAR(mover->currentOrigin[0], 50.0f, 0.01f);
    GameHarness_TakeEvents(&harness);
    G_MoverMoveTo(mover, (const float[3]){0.0f, 0.0f, 100.0f}, 1.0f, 0.0f, 0.0f);
    for (int i = 0; i < 10; ++i)
        GameHarness_Frame(&harness, 50);
    EXPECT_NEAR(mover->currentOrigin[0], 25.0f, 0.01f);
    EXPECT_EQ(CountEvents(movedone), 0); // the first move's end has passed unreported
    for (int i = 0; i < 10; ++i)
        GameHarness_Frame(&harness, 50);
    EXPECT_NEAR(mover->currentOrigin[0], 0.0f, 0.01f);
    EXPECT_EQ(CountEvents(movedone), 1);
}
} // namespace

namespace
{
// The two messages of the movers: a script_brushmodel killed for a brush
// model the map lacks says where it stood; "solid" on a script_origin is
// reported with developer output only.
TEST_F(GameMover, MessagesOfAKilledBrushModelAndOfSolidOnAnOrigin)
{
    struct Restore
    {
        ~Restore()
        {
            Dvar_AssignTextByName("developer", "0", DVAR_SOURCE_INTERNAL);
            Com_SetPrintTap(nullptr);
        }
    } restore;
    scrfixture::g_printed.clear();
    Com_SetPrintTap(scrfixture::RecordPrints);
    StartLiftRoom("{\n\"classname\" \"worldspawn\"\n}\n"
                  "{\n\"classname\" \"script_brushmodel\"\n\"model\" \"*7\"\n\"origin\" \"1 2 -3.5\"\n}\n"
                  "{\n\"classname\" \"script_origin\"\n}\n");
    EXPECT_NE(scrfixture::g_printed.find(std::to_string(CON_CHANNEL_ERROR) + ":"), std::string::npos);
    EXPECT_NE(scrfixture::g_printed.find(
                  "Killing script_brushmodel at (1.000000 2.000000 -3.500000) because the brush model is invalid.\n"),
              std::string::npos)
        << scrfixture::g_printed;

    gentity *origin = FindClass("script_origin");
    ASSERT_NE(origin, nullptr);
    const std::string message = std::to_string(CON_CHANNEL_PARSERSCRIPT) +
                                ":cannot use the solid/notsolid commands on a script_origin entity( number " +
                                std::to_string(G_EntityNumber(origin)) + " )\n";
    for (const char *developer : {"0", "1"})
    {
        Dvar_AssignTextByName("developer", developer, DVAR_SOURCE_INTERNAL);
        scrfixture::g_printed.clear();
        G_MoverSetSolid(origin, true);
        G_MoverSetSolid(origin, false);
        const size_t first = scrfixture::g_printed.find(message);
        const int count = first == std::string::npos ? 0 : 1 + (scrfixture::g_printed.find(message, first + 1) != std::string::npos);
        EXPECT_EQ(count, developer[0] == '1' ? 2 : 0) << scrfixture::g_printed;
    }
}
} // namespace

// A primary light is a mover too (its own handler row): it moves and turns
// by the methods, reports both ends, and, not solid, shoves no one standing
// inside its box.
TEST_F(ScrMoverMethods, ALightMovesAndTurnsAsAMover)
{
    const std::vector<ScrCallCase> table = {
        {"l = getent(\"lamp\", \"targetname\"); l movez(-20, 0.5); l rotateyaw(90, 0.5, 0.25);", "", ""}};
    ASSERT_EQ(Start(table, "{\n\"classname\" \"light\"\n\"pl#\" \"1\"\n\"targetname\" \"lamp\"\n}\n"), "");
    gentity *light = GameHarness_FindClass("light");
    ASSERT_NE(light, nullptr);
    ASSERT_EQ(light->state.eType, ET_PRIMARY_LIGHT);
    AddPlayer(0, "Near");
    gentity *player = &g_entities[0];
    const float near[3] = {light->currentOrigin[0] + 40.0f, light->currentOrigin[1], 0.125f};
    G_SetEntityOrigin(player, near);
    Vec3_Copy(near, player->client->ps.origin);
    G_LinkEntity(player);
    float origin[3], angles[3];
    Vec3_Copy(light->currentOrigin, origin);
    Vec3_Copy(light->currentAngles, angles);
    GameHarness_TakeEvents(&harness);
    std::string error;
    Run(0, &error);
    ASSERT_EQ(error, "");
    int moved = 0, rotated = 0;
    const std::string number = std::to_string(G_EntityNumber(light));
    for (int frame = 0; frame < 12; ++frame)
    {
        GameHarness_Frame(&harness, 50);
        for (const std::string &e : GameHarness_TakeEvents(&harness))
        {
            moved += e == number + " movedone";
            rotated += e == number + " rotatedone";
        }
    }
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(rotated, 1);
    EXPECT_NEAR(light->currentOrigin[2], origin[2] - 20.0f, 0.01f);
    EXPECT_NEAR(light->currentAngles[1], Angle_Wrap360(angles[1] + 90.0f), 0.01f);
    EXPECT_FLOAT_EQ(player->currentOrigin[0], near[0]);
    EXPECT_FLOAT_EQ(player->currentOrigin[2], near[2]);
}

// "setcandamage" and "physicslaunch" as scripts call them: the flag is the
// integer's low byte; the launch takes its two vectors only when given both,
// starts the position anew from where the model is, keeps the angle
// trajectory's times, and leaves the model neither solid nor damageable.
TEST_F(ScrMoverMethods, DamageSwitchAndPhysicsLaunchThroughScripts)
{
    const std::string self = "m = getent(\"crate\", \"targetname\"); ";
    const std::string bodies[][2] = {
        {"m setcandamage(1);", ""},
        {"m physicslaunch((1, 2, 3), (4, 5, 6));", ""},
        {"m physicslaunch((1, 2, 3));", ""},
        {"m setcandamage(0);", ""},
        {"m setcandamage(258);", ""}, // kept in a byte
    };
    const std::vector<ScrCallCase> table = ErrorTable(self, bodies);
    ASSERT_EQ(Start(table, "{\n\"classname\" \"script_model\"\n\"targetname\" \"crate\"\n\"origin\" \"0 0 100\"\n}\n"), "");
    gentity *crate = GameHarness_FindClass("script_model");
    ASSERT_NE(crate, nullptr);
    std::string error;
    Run(0, &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(crate->takeDamage, 1);

    const struct
    {
        size_t run;
        float linear[3], angular[3];
    } launches[] = {{1, {1, 2, 3}, {4, 5, 6}}, {2, {0, 0, 0}, {0, 0, 0}}};
    for (const auto &launch : launches)
    {
        crate->contents = 0x2080;
        crate->takeDamage = 1;
        G_MoverMoveTo(crate, (const float[3]){0.0f, 0.0f, 200.0f}, 1.0f, 0.0f, 0.0f);
        G_MoverRotateTo(crate, (const float[3]){0.0f, 90.0f, 0.0f}, 1.0f, 0.0f, 0.0f);
        const int angleTime = crate->state.lerp.apos.trTime;
        for (int i = 0; i < 6; ++i)
            GameHarness_Frame(&harness, 50); // 30 units up, 27 degrees round
        Run(launch.run, &error);
        ASSERT_EQ(error, "");
        const Trajectory &pos = crate->state.lerp.pos;
        const Trajectory &apos = crate->state.lerp.apos;
        EXPECT_EQ(pos.trType, TR_PHYSICS);
        EXPECT_EQ(apos.trType, TR_PHYSICS);
        EXPECT_NEAR(pos.trBase[2], 130.0f, 0.01f);
        EXPECT_NEAR(apos.trBase[1], 27.0f, 0.01f);
        EXPECT_EQ(pos.trTime, level.time);
        EXPECT_EQ(pos.trDuration, INT_MAX);
        EXPECT_EQ(apos.trTime, angleTime);
        EXPECT_EQ(apos.trDuration, 1000);
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_FLOAT_EQ(pos.trDelta[k], launch.linear[k]);
            EXPECT_FLOAT_EQ(apos.trDelta[k], launch.angular[k]);
        }
        EXPECT_EQ(crate->contents, 0);
        EXPECT_EQ(crate->takeDamage, 0);
        // A second launch is refused; start the next case from a fresh mover.
        crate->state.lerp.pos.trType = TR_STATIONARY;
        crate->state.lerp.apos.trType = TR_STATIONARY;
        G_SetEntityOrigin(crate, (const float[3]){0.0f, 0.0f, 100.0f});
        Vec3_Clear(crate->currentAngles);
    }
    crate->takeDamage = 1;
    Run(3, &error);
    EXPECT_EQ(crate->takeDamage, 0);
    Run(4, &error);
    EXPECT_EQ(crate->takeDamage, 2);
}

// Finite arguments whose motion leaves the float range (a length that
// squares past it, a far goal in a short time, a huge rate over a long
// time, a fall that ends past it) are refused on the point, distance, angle
// or rate, and the mover stays as it stood: no inf or NaN reaches its place
// or anything it would push.
TEST_F(ScrMoverMethods, MotionsLeavingTheFloatRangeAreRefusedAndMoveNothing)
{
    char fallError[256];
    snprintf(fallError, sizeof(fallError), "invalid velocity parameter in movegravity command: %f %f %f", 0.0, 0.0,
             static_cast<double>(1e37f));
    const std::string self = "m = getent(\"mover\", \"targetname\"); e20 = 100000000000000000000.0; "
                             "e37 = 10000000000000000000000000000000000000.0; ";
    const std::string move = "the move leaves the range of a float";
    const std::string rotation = "the rotation leaves the range of a float";
    const std::string cases[][2] = {
        {"m moveto((0, 0, e20), 1, 0.5, 0.5);", move},
        {"m movex(e20, 2, 0, 1);", move},
        {"m movez(e37 * 30, 0.001);", move},
        {"m rotateyaw(e20, 1, 0.5);", rotation},
        {"m rotatepitch(e37 * 30, 0.001);", rotation},
        {"m rotatevelocity((0, e37, 0), 100);", rotation},
        {"m rotatevelocity((0, e20, 0), 1, 0.5);", rotation},
        {"m movegravity((0, 0, e37), 100);", fallError},
        // Far but within the range: taken.
        {"m movez(e20, 1);", ""},
    };
    const std::vector<ScrCallCase> table = ErrorTable(self, cases);
    ASSERT_EQ(Start(table, "{\n\"classname\" \"script_origin\"\n\"targetname\" \"mover\"\n\"origin\" \"0 0 100\"\n}\n"),
              "");
    gentity *mover = GameHarness_FindClass("script_origin");
    ASSERT_NE(mover, nullptr);
    const EntityState before = mover->state;
    const MoverKindData data = *G_MoverData(mover);
    for (size_t i = 0; i < table.size(); ++i)
    {
        std::string error;
        Run(i, &error);
        EXPECT_EQ(error, table[i].error) << cases[i][0];
        if (!error.empty())
        {
            GameHarness_Frame(&harness, 50);
            EXPECT_EQ(memcmp(&before, &mover->state, sizeof(before)), 0) << cases[i][0];
            EXPECT_EQ(memcmp(&data, G_MoverData(mover), sizeof(data)), 0) << cases[i][0];
            EXPECT_FLOAT_EQ(mover->currentOrigin[2], 100.0f) << cases[i][0];
            EXPECT_FLOAT_EQ(mover->currentAngles[1], 0.0f) << cases[i][0];
        }
    }
    for (int frame = 0; frame < 25; ++frame)
        GameHarness_Frame(&harness, 50);
    EXPECT_FLOAT_EQ(mover->currentOrigin[2], 1e20f);
}

// A script's new move on a moving mover runs before that frame's mover step:
// it starts from where the mover's trajectory has it now (not from last
// frame's place), so the mover never steps back, and its trajectory runs
// from there onto the goal, with one "movedone".
TEST_F(ScrMoverMethods, AScriptsNewMoveStartsWhereTheMoverIsNow)
{
    const std::vector<ScrCallCase> table = {
        {"m = getent(\"mover\", \"targetname\"); m moveto((100, 0, 100), 1); wait 0.5; "
         "m moveto((200, 0, 100), 1);",
         "", ""}};
    ASSERT_EQ(Start(table, "{\n\"classname\" \"script_origin\"\n\"targetname\" \"mover\"\n\"origin\" \"0 0 100\"\n}\n"),
              "");
    gentity *mover = GameHarness_FindClass("script_origin");
    ASSERT_NE(mover, nullptr);
    const std::string movedone = std::to_string(G_EntityNumber(mover)) + " movedone";
    GameHarness_TakeEvents(&harness);
    scrfixture::g_output.clear();
    Scr_ReleaseObjectRef(Scr_RunLevelThread(handles[0]));
    float last = mover->currentOrigin[0];
    int notifies = 0;
    const int firstStart = mover->state.lerp.pos.trTime;
    bool secondChecked = false;
    for (int frame = 0; frame < 40; ++frame)
    {
        GameHarness_Frame(&harness, 50);
        EXPECT_GE(mover->currentOrigin[0], last) << "frame " << frame;
        last = mover->currentOrigin[0];
        const Trajectory &pos = mover->state.lerp.pos;
        if (!secondChecked && pos.trType == TR_LINEAR_STOP && pos.trTime != firstStart)
        {
            // The second move's own trajectory ends on its goal.
            float end[3];
            BG_EvaluateTrajectory(&pos, pos.trTime + pos.trDuration, end);
            EXPECT_NEAR(end[0], 200.0f, 0.01f);
            secondChecked = true;
        }
        for (const std::string &e : GameHarness_TakeEvents(&harness))
            notifies += e == movedone;
    }
    EXPECT_TRUE(secondChecked);
    EXPECT_FLOAT_EQ(mover->currentOrigin[0], 200.0f);
    EXPECT_EQ(notifies, 1);
}
