// The mover push in a level built for it: players carried, turned, set aside
// at a free spot, pushed against a wall, stacked on each other and crushed;
// items and missiles that give way; lifts given a new motion by a script
// while moving, turning or blocked (scripts run before the mover frame); the
// stuck test's masks and skips.
#include "server_game/g_mover.h"

#include "server_game/g_client.h"
#include "server_game/g_missile.h"
#include "tests/support/g_game_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

namespace
{

// The box room (floor at 0, ceiling at 256, walls at +-512) with a pillar
// hanging from the ceiling down to z 140 over [260, 287] x [-40, -13], and
// inline model 1, the lift: [-32, 32]^2 x [0, 64] about its origin.
BspTestMap PushMap(const std::string &entities)
{
    BspTestMap map = BspTest_BoxRoom();
    map.brushes.push_back({{260, -40, 140}, {287, -13, 256}, 0, {}});
    map.worldBrushCount = static_cast<int>(map.brushes.size());
    map.brushes.push_back({{-32, -32, 0}, {32, 32, 64}, 0, {}});
    map.models.push_back({map.worldBrushCount, 1});
    map.entities = "{\n\"classname\" \"worldspawn\"\n}\n" + entities;
    return map;
}

constexpr float kOnTop = 64.125f; // a rider's feet just above the lift's top

class GamePush : public ::testing::Test
{
protected:
    void TearDown() override { GameHarness_Stop(&harness); }

    // The level with the lift at origin (x y z text).
    void Start(const char *liftOrigin = "0 0 0")
    {
        const std::string block =
            std::string("{\n\"classname\" \"script_brushmodel\"\n\"model\" \"*1\"\n\"origin\" \"") + liftOrigin + "\"\n}\n";
        std::string error;
        ASSERT_TRUE(GameHarness_StartWithRoomLights(&harness, PushMap(block), &error)) << error;
        lift = GameHarness_FindClass("script_brushmodel");
        ASSERT_NE(lift, nullptr);
    }

    // A player in slot at exactly that point, standing on ground (an entity
    // number), whatever the spawn's own move made of him.
    gentity *Player(int slot, float x, float y, float z, int ground)
    {
        EXPECT_EQ(GameHarness_Connect(&harness, slot, ("P" + std::to_string(slot)).c_str()), "");
        GameHarness_Begin(&harness, slot);
        GameHarness_Spawn(&harness, slot, x, y, z, 0.0f);
        gentity *player = &g_entities[slot];
        Place(player, x, y, z, ground);
        return player;
    }

    static void Place(gentity *entity, float x, float y, float z, int ground)
    {
        const float at[3] = {x, y, z};
        G_SetEntityOrigin(entity, at);
        if (entity->client)
        {
            Vec3_Copy(at, entity->client->ps.origin);
            entity->client->ps.groundEntityNum = ground;
        }
        entity->state.groundEntityNum = ground;
        G_LinkEntity(entity);
    }

    // A pushed thing that is not a player: kind ET_ITEM, ET_MISSILE, or
    // ET_GENERAL for a physics item; a cube of the given half size.
    static gentity *Thing(int eType, float half, float x, float y, float z, int ground)
    {
        gentity *e = G_Spawn();
        e->state.eType = eType;
        if (eType == ET_ITEM)
            e->contents = 0x407c0108;
        else if (eType == ET_MISSILE)
        {
            e->contents = 0x2100;
            e->clipMask = MISSILE_CLIP_MASK;
        }
        else
        {
            e->physicsItem = 1;
            e->contents = 0x100;
        }
        Vec3_Set(e->mins, -half, -half, -half);
        Vec3_Set(e->maxs, half, half, half);
        Place(e, x, y, z, ground);
        return e;
    }

    // One push of the lift msec later, without the rest of the game frame
    // (no player moves, no item physics).
    void Push(int msec = 100)
    {
        level.previousTime = level.time;
        level.time += msec;
        G_MoverMoveOrBlock(lift);
    }

    int LiftNumber() const { return G_EntityNumber(lift); }
    int Notifies(const std::string &name)
    {
        int count = 0;
        for (const std::string &e : GameHarness_TakeEvents(&harness))
            count += e == std::to_string(LiftNumber()) + " " + name;
        return count;
    }

    GameHarness harness;
    gentity *lift = nullptr;
};

void ExpectAt(const gentity *e, float x, float y, float z, const char *what)
{
    EXPECT_NEAR(e->currentOrigin[0], x, 0.01f) << what;
    EXPECT_NEAR(e->currentOrigin[1], y, 0.01f) << what;
    EXPECT_NEAR(e->currentOrigin[2], z, 0.01f) << what;
    EXPECT_FLOAT_EQ(e->state.lerp.pos.trBase[2], e->currentOrigin[2]) << what;
    if (e->client)
    {
        EXPECT_FLOAT_EQ(e->client->ps.origin[0], e->currentOrigin[0]) << what;
        EXPECT_FLOAT_EQ(e->client->ps.origin[1], e->currentOrigin[1]) << what;
        EXPECT_FLOAT_EQ(e->client->ps.origin[2], e->currentOrigin[2]) << what;
    }
}

// A rider whose head would end in the pillar's corner is set at the first
// free offset: z 0 first, x -4 before +4, y -4 before +4 ((-4, -4) still
// meets the pillar, (-4, +4) is clear). He keeps the lift as his ground and
// rides on from there.
TEST_F(GamePush, ARiderMeetingAPillarTakesTheFirstFreeOffset)
{
    Start("300 0 0");
    gentity *rider = Player(0, 300.0f, 0.0f, kOnTop, LiftNumber());
    G_MoverMoveTo(lift, (const float[3]){300.0f, 0.0f, 100.0f}, 1.0f, 0.0f, 0.0f);
    Push();
    EXPECT_NEAR(lift->currentOrigin[2], 10.0f, 0.001f);
    ExpectAt(rider, 296.0f, 4.0f, kOnTop + 10.0f, "set aside");
    EXPECT_EQ(rider->state.groundEntityNum, LiftNumber());
    EXPECT_EQ(rider->client->ps.groundEntityNum, LiftNumber());
    Push();
    ExpectAt(rider, 296.0f, 4.0f, kOnTop + 20.0f, "riding on");
}

// A lift running sideways shoves a player standing beside it (he is not on
// it: his ground is cleared) until he meets the wall; then the lift waits,
// neither crushing nor moving him, and goes on once he has gone.
TEST_F(GamePush, ALiftPushingAPlayerIntoAWallWaitsForHim)
{
    Start("400 200 0");
    gentity *player = Player(0, 447.125f, 200.0f, 0.125f, ENTITYNUM_WORLD);
    G_MoverMoveTo(lift, (const float[3]){500.0f, 200.0f, 0.0f}, 1.0f, 0.0f, 0.0f);
    Push();
    EXPECT_NEAR(lift->currentOrigin[0], 410.0f, 0.001f);
    ExpectAt(player, 457.125f, 200.0f, 0.125f, "shoved");
    EXPECT_EQ(player->state.groundEntityNum, ENTITYNUM_NONE);
    EXPECT_EQ(player->client->ps.groundEntityNum, ENTITYNUM_NONE);
    for (int i = 0; i < 3; ++i)
        Push();
    ExpectAt(player, 487.125f, 200.0f, 0.125f, "at the wall");
    for (int i = 0; i < 3; ++i)
    {
        Push();
        EXPECT_NEAR(lift->currentOrigin[0], 440.0f, 0.001f);
        ExpectAt(player, 487.125f, 200.0f, 0.125f, "pinned");
    }
    EXPECT_EQ(player->health, 100);
    EXPECT_EQ(lift->state.lerp.pos.trType, TR_LINEAR_STOP);

    Place(player, 0.0f, -300.0f, 0.125f, ENTITYNUM_WORLD);
    Push();
    EXPECT_NEAR(lift->currentOrigin[0], 450.0f, 0.001f);
}

// Riders on a turning lift go round its origin and their view turns with
// it; when the next push is blocked both are put back, view included.
TEST_F(GamePush, RidersOnATurningLiftTurnAndABlockedTurnPutsThemBack)
{
    Start();
    gentity *a = Player(0, 24.0f, 0.0f, kOnTop, LiftNumber());
    gentity *b = Player(1, -24.0f, 0.0f, kOnTop, LiftNumber());
    const float yawA = a->client->ps.delta_angles[1];
    const float yawB = b->client->ps.delta_angles[1];
    G_MoverRotateTo(lift, (const float[3]){0.0f, 90.0f, 0.0f}, 1.0f, 0.0f, 0.0f);
    Push();
    ASSERT_NEAR(lift->currentAngles[1], 9.0f, 0.001f);
    const float c = std::cos(9.0f * static_cast<float>(M_PI) / 180.0f);
    const float s = std::sin(9.0f * static_cast<float>(M_PI) / 180.0f);
    ExpectAt(a, 24.0f * c, 24.0f * s, kOnTop, "a turned");
    ExpectAt(b, -24.0f * c, -24.0f * s, kOnTop, "b turned");
    EXPECT_NEAR(a->client->ps.delta_angles[1], yawA + 9.0f, 0.001f);
    EXPECT_NEAR(b->client->ps.delta_angles[1], yawB + 9.0f, 0.001f);
    EXPECT_EQ(a->state.groundEntityNum, LiftNumber());

    // A small physics item in the lift's middle cannot leave it; both riders
    // are listed (and turned) before it, then put back.
    Thing(ET_GENERAL, 2.0f, -16.0f, -16.0f, 16.0f, ENTITYNUM_NONE);
    float before[2][3];
    Vec3_Copy(a->currentOrigin, before[0]);
    Vec3_Copy(b->currentOrigin, before[1]);
    G_ClearMoverStuckTestCount();
    Push();
    // The item's candidate test, a turn for each rider, the item's two.
    EXPECT_EQ(G_MoverStuckTestCount(), 5);
    EXPECT_NEAR(lift->currentAngles[1], 9.0f, 0.001f);
    ExpectAt(a, before[0][0], before[0][1], before[0][2], "a back");
    ExpectAt(b, before[1][0], before[1][1], before[1][2], "b back");
    EXPECT_NEAR(a->client->ps.delta_angles[1], yawA + 9.0f, 0.001f);
    EXPECT_NEAR(b->client->ps.delta_angles[1], yawB + 9.0f, 0.001f);
}

// The search area reaches as far as the lift goes this frame: a player a
// few units ahead of it (beyond the one-unit margin, nearer than the move)
// is found and shoved, or, with the floor behind him, holds the lift; the
// lift never ends a frame inside him.
TEST_F(GamePush, APlayerAheadOfTheLiftWithinOneFramesMoveIsMet)
{
    const struct
    {
        const char *what;
        const char *liftAt;
        float goal[3], seconds;
        float player[3], after[3];
        float liftAfter[3];
    } cases[] = {
        {"ahead in +x", "0 0 0", {100, 0, 0}, 1.0f, {52, 0, 0.125f}, {62, 0, 0.125f}, {10, 0, 0}},
        {"ahead in -x", "0 0 0", {-100, 0, 0}, 1.0f, {-52, 0, 0.125f}, {-62, 0, 0.125f}, {-10, 0, 0}},
        {"above, rising", "0 0 0", {0, 0, 100}, 1.0f, {0, 0, 69.125f}, {0, 0, 79.125f}, {0, 0, 10}},
        {"below, coming down", "0 0 100", {0, 0, 0}, 0.25f, {0, 0, 0.125f}, {0, 0, 0.125f}, {0, 0, 100}},
    };
    for (const auto &c : cases)
    {
        Start(c.liftAt);
        gentity *player = Player(0, c.player[0], c.player[1], c.player[2], ENTITYNUM_NONE);
        G_MoverMoveTo(lift, c.goal, c.seconds, 0.0f, 0.0f);
        Push();
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(lift->currentOrigin[k], c.liftAfter[k], 0.001f) << c.what;
        ExpectAt(player, c.after[0], c.after[1], c.after[2], c.what);
        EXPECT_EQ(G_EntityStuckAt(player->currentOrigin, player), nullptr) << c.what;
        GameHarness_Stop(&harness);
    }
}

// A turned lift reaches past its own unturned box: a grenade resting on a
// corner of the lift turned 45 degrees, wholly outside that box, is found
// (the search is the cube of the box's farthest corner) and carried.
TEST_F(GamePush, WhatRestsOnACornerOfATurnedLiftIsCarried)
{
    Start();
    lift->currentAngles[1] = 45.0f;
    lift->state.lerp.apos.trBase[1] = 45.0f;
    G_LinkEntity(lift);
    gentity *grenade = Thing(ET_MISSILE, 8.0f, 44.0f, 0.0f, kOnTop + 8.0f, LiftNumber());
    ASSERT_GT(grenade->absmin[0], 33.0f);
    G_MoverMoveTo(lift, (const float[3]){0.0f, 0.0f, 100.0f}, 1.0f, 0.0f, 0.0f);
    Push();
    EXPECT_NEAR(lift->currentOrigin[2], 10.0f, 0.001f);
    ExpectAt(grenade, 44.0f, 0.0f, kOnTop + 18.0f, "carried");
}

// A rider on the rim of a turning lift, against the room's wall: his turned
// spot and every offset lie in the wall, his own spot is free, so he stays
// (ground cleared) and nothing of him is kept to undo. When a blocker then
// undoes the push, his view is not turned back by a turn he never took.
TEST_F(GamePush, ARiderWhoStaysPutKeepsHisViewWhenThePushIsUndone)
{
    const float x0 = -512.0f + 15.125f; // the rider's left side 0.125 off the -x wall
    Start("-496.875 0 0");
    ASSERT_FLOAT_EQ(lift->currentOrigin[0], x0);
    gentity *rider = Player(0, x0, 40.0f, kOnTop, LiftNumber());
    const float yaw = rider->client->ps.delta_angles[1];
    Thing(ET_GENERAL, 2.0f, x0 + 16.0f, -16.0f, 16.0f, ENTITYNUM_NONE);
    G_MoverRotateTo(lift, (const float[3]){0.0f, 90.0f, 0.0f}, 1.0f, 0.0f, 0.0f);
    G_ClearMoverStuckTestCount();
    Push();
    // The rider's 14 (turned spot, 12 offsets, own spot), then the blocker's
    // candidate test and its two.
    EXPECT_EQ(G_MoverStuckTestCount(), 17);
    EXPECT_NEAR(lift->currentAngles[1], 0.0f, 0.001f); // blocked
    ExpectAt(rider, x0, 40.0f, kOnTop, "stayed");
    EXPECT_EQ(rider->state.groundEntityNum, ENTITYNUM_NONE);
    EXPECT_FLOAT_EQ(rider->client->ps.delta_angles[1], yaw);
}

// A lift sent on by a script while it moves: the script runs in the frame
// before the lift's own step, so the lift's place is still last frame's.
// The new move must run from where the lift is now to its goal: ending
// anywhere else, the last step to the goal is made without a push and would
// bury the rider (coming down, sent further down or back up) or leave him
// in the air (going up).
TEST_F(GamePush, ALiftSentOnMidMoveEndsUnderItsRider)
{
    const struct
    {
        const char *what;
        float from, to, then;
    } cases[] = {
        {"down, further down", 110, 30, 10},
        {"down, back up", 110, 0, 100},
        {"up, further up", 0, 80, 110},
        {"up, back down", 0, 100, 10},
    };
    for (const auto &c : cases)
    {
        Start(("0 0 " + std::to_string(c.from)).c_str());
        gentity *rider = Player(0, 0.0f, 0.0f, c.from + kOnTop, LiftNumber());
        const float first[3] = {0.0f, 0.0f, c.to};
        G_MoverMoveTo(lift, first, std::fabs(c.to - c.from) / 100.0f, 0.0f, 0.0f);
        for (int i = 0; i < 5; ++i)
            Push();
        // The script's turn in the next frame, before the push of that time.
        level.previousTime = level.time;
        level.time += 100;
        const float then[3] = {0.0f, 0.0f, c.then};
        G_MoverMoveTo(lift, then, 1.0f, 0.0f, 0.0f);
        level.time -= 100;
        level.previousTime -= 100;
        GameHarness_TakeEvents(&harness);
        for (int i = 0; i < 12; ++i)
            Push();
        EXPECT_NEAR(lift->currentOrigin[2], c.then, 0.001f) << c.what;
        EXPECT_EQ(Notifies("movedone"), 1) << c.what;
        EXPECT_NEAR(rider->currentOrigin[2], c.then + kOnTop, 0.01f) << c.what;
        EXPECT_EQ(G_EntityStuckAt(rider->currentOrigin, rider), nullptr) << c.what;
        GameHarness_Stop(&harness);
    }
}

// A spinning lift given a new rate by a script (which runs before the
// lift's own step): the turn it made since its last step is still pushed,
// so a rider keeps his place on it instead of being left behind by that
// frame's turn.
TEST_F(GamePush, ARiderKeepsHisPlaceWhenTheSpinChangesRate)
{
    Start();
    gentity *rider = Player(0, 24.0f, 0.0f, kOnTop, LiftNumber());
    G_MoverSpin(lift, (const float[3]){0.0f, 90.0f, 0.0f}, 4.0f, 0.0f, 0.0f);
    for (int i = 0; i < 2; ++i)
        Push();
    const auto riderYaw = [&] {
        return std::atan2(rider->currentOrigin[1], rider->currentOrigin[0]) * 180.0f / static_cast<float>(M_PI);
    };
    ASSERT_NEAR(riderYaw(), 18.0f, 0.01f);
    level.previousTime = level.time;
    level.time += 100;
    G_MoverSpin(lift, (const float[3]){0.0f, 45.0f, 0.0f}, 4.0f, 0.0f, 0.0f);
    level.time -= 100;
    level.previousTime -= 100;
    const float yaw = rider->client->ps.delta_angles[1];
    Push();
    EXPECT_NEAR(lift->currentAngles[1], 27.0f, 0.01f);
    EXPECT_NEAR(riderYaw(), 27.0f, 0.01f);
    EXPECT_NEAR(rider->client->ps.delta_angles[1], yaw + 9.0f, 0.01f);
    Push();
    EXPECT_NEAR(lift->currentAngles[1], 31.5f, 0.01f);
    EXPECT_NEAR(riderYaw(), 31.5f, 0.01f);
}

// A lift held at the ceiling by its rider's head, sent on again by a script
// (before the lift's own step, as the frame runs them): the blocked step
// must leave the lift where it stood, not where the new trajectory starts,
// or the lift would rise into the rider with no push and hold him there.
TEST_F(GamePush, ABlockedLiftSentOnStaysUnderItsRider)
{
    Start();
    gentity *rider = Player(0, 0.0f, 0.0f, kOnTop, LiftNumber());
    G_MoverMoveTo(lift, (const float[3]){0.0f, 0.0f, 150.0f}, 1.5f, 0.0f, 0.0f);
    for (int i = 0; i < 14; ++i)
        Push();
    ASSERT_NEAR(lift->currentOrigin[2], 120.0f, 0.01f); // the rider's head at the ceiling
    level.previousTime = level.time;
    level.time += 100;
    G_MoverMoveTo(lift, (const float[3]){0.0f, 0.0f, 150.0f}, 1.0f, 0.0f, 0.0f);
    level.time -= 100;
    level.previousTime -= 100;
    for (int i = 0; i < 3; ++i)
    {
        Push();
        EXPECT_NEAR(lift->currentOrigin[2], 120.0f, 0.01f) << i;
        ExpectAt(rider, 0.0f, 0.0f, 120.0f + kOnTop, "held");
        EXPECT_EQ(G_EntityStuckAt(rider->currentOrigin, rider), nullptr) << i;
    }
    // Once he is gone the lift goes on to its goal.
    Place(rider, 200.0f, 200.0f, 0.125f, ENTITYNUM_WORLD);
    GameHarness_TakeEvents(&harness);
    for (int i = 0; i < 12; ++i)
        Push();
    EXPECT_NEAR(lift->currentOrigin[2], 150.0f, 0.01f);
    EXPECT_EQ(Notifies("movedone"), 1);
}

// A lift blocked on the step that would end its move does not end it: the
// move ends, with its one "movedone", only once that step goes through.
TEST_F(GamePush, AMoveEndsOnlyOnceItsLastStepGoesThrough)
{
    Start();
    gentity *rider = Player(0, 0.0f, 0.0f, kOnTop, LiftNumber());
    G_MoverMoveTo(lift, (const float[3]){0.0f, 0.0f, 125.0f}, 1.25f, 0.0f, 0.0f);
    GameHarness_TakeEvents(&harness);
    for (int i = 0; i < 20; ++i)
        Push();
    // 125 would put the rider's head 3.125 into the ceiling.
    EXPECT_NEAR(lift->currentOrigin[2], 120.0f, 0.01f);
    EXPECT_EQ(lift->state.lerp.pos.trType, TR_LINEAR_STOP);
    EXPECT_EQ(Notifies("movedone"), 0);
    Place(rider, 200.0f, 200.0f, 0.125f, ENTITYNUM_WORLD);
    Push();
    EXPECT_NEAR(lift->currentOrigin[2], 125.0f, 0.01f);
    EXPECT_EQ(lift->state.lerp.pos.trType, TR_STATIONARY);
    EXPECT_EQ(Notifies("movedone"), 1);
}

// A player standing on a rider: the rider, pushed up into him, has no free
// spot, and the lift waits with both where they were (nobody is pushed into
// anybody). Once the top one steps off, the lift carries the other.
TEST_F(GamePush, StackedRidersHoldTheLiftUntilTheTopOneStepsOff)
{
    Start();
    gentity *bottom = Player(0, 0.0f, 0.0f, kOnTop, LiftNumber());
    gentity *top = Player(1, 0.0f, 0.0f, kOnTop + 70.125f, 0);
    G_MoverMoveTo(lift, (const float[3]){0.0f, 0.0f, 100.0f}, 1.0f, 0.0f, 0.0f);
    for (int i = 0; i < 2; ++i)
    {
        Push();
        EXPECT_NEAR(lift->currentOrigin[2], 0.0f, 0.001f);
        ExpectAt(bottom, 0.0f, 0.0f, kOnTop, "bottom waits");
        ExpectAt(top, 0.0f, 0.0f, kOnTop + 70.125f, "top waits");
    }
    Place(top, 200.0f, 200.0f, 0.125f, ENTITYNUM_WORLD);
    Push();
    EXPECT_NEAR(lift->currentOrigin[2], 10.0f, 0.001f);
    ExpectAt(bottom, 0.0f, 0.0f, kOnTop + 10.0f, "bottom carried");
}

// What rests on a lift rising into the ceiling: an item or a missile that
// cannot go further stays where it is and the lift goes on to its goal; a
// physics item that cannot stops the lift below the ceiling.
TEST_F(GamePush, ItemsAndMissilesGiveWayAPhysicsItemDoesNot)
{
    const struct
    {
        int eType;
        float half;
        bool blocks;
        float lastZ; // where it ends (its top at or below the ceiling)
    } cases[] = {
        {ET_ITEM, 1.0f, false, 180.0f + 64.125f + 1.0f},
        {ET_MISSILE, 8.0f, false, 170.0f + 64.125f + 8.0f},
        {ET_GENERAL, 2.0f, true, 180.0f + 64.125f + 2.0f},
    };
    for (const auto &c : cases)
    {
        Start();
        gentity *thing = Thing(c.eType, c.half, 0.0f, 0.0f, kOnTop + c.half, LiftNumber());
        G_MoverMoveTo(lift, (const float[3]){0.0f, 0.0f, 190.0f}, 1.9f, 0.0f, 0.0f);
        GameHarness_TakeEvents(&harness);
        for (int i = 0; i < 22; ++i)
            Push();
        EXPECT_NEAR(thing->currentOrigin[2], c.lastZ, 0.01f) << c.eType;
        EXPECT_LE(thing->currentOrigin[2] + c.half, 256.0f) << c.eType;
        EXPECT_TRUE(thing->linked) << c.eType;
        EXPECT_NEAR(lift->currentOrigin[2], c.blocks ? 180.0f : 190.0f, 0.001f) << c.eType;
        EXPECT_EQ(Notifies("movedone"), c.blocks ? 0 : 1) << c.eType;
        GameHarness_Stop(&harness);
    }
}

// A vibrating lift crushes a rider it cannot move: 99999 damage, means of
// death MOD_CRUSH, the lift as inflictor and attacker, no flags, direction
// or point; and it goes on to its goal.
TEST_F(GamePush, AVibratingLiftCrushesWithItsOwnDamage)
{
    std::map<std::string, std::string> scripts = GameHarness_DefaultGameScripts();
    std::string &callbacks = scripts["maps/mp/gametypes/_callbacksetup.gsc"];
    const std::string body = "sHitLoc, timeOffset)\n{\n";
    const size_t at = callbacks.find(body);
    ASSERT_NE(at, std::string::npos);
    callbacks.insert(at + body.size(),
                     "    game[\"crush\"] = sMeansOfDeath + \" \" + iDamage + \" \" + iDFlags + \" \" + "
                     "eInflictor getentitynumber() + \" \" + eAttacker getentitynumber() + \" \" + isdefined(vDir) "
                     "+ \" \" + isdefined(vPoint);\n");
    GameHarness_SetGameScripts({{"maps/mp/gametypes/_callbacksetup.gsc", callbacks}});
    Start();
    gentity *rider = Player(0, 0.0f, 0.0f, kOnTop, LiftNumber());
    rider->takeDamage = 1;
    int errorArg;
    ASSERT_EQ(G_MoverVibrate(lift, (const float[3]){1.0f, 0.0f, 0.0f}, 0.0f, 1.0f, 100.0f, &errorArg), nullptr);
    G_MoverMoveTo(lift, (const float[3]){0.0f, 0.0f, 150.0f}, 1.5f, 0.0f, 0.0f);
    for (int i = 0; i < 16; ++i)
        Push();
    EXPECT_EQ(GameHarness_GameValue("crush"), "MOD_CRUSH 99999 0 " + std::to_string(LiftNumber()) + " " +
                                                  std::to_string(LiftNumber()) + " 0 0");
    EXPECT_LE(rider->health, 0);
    EXPECT_NEAR(lift->currentOrigin[2], 150.0f, 0.001f);
}

// A lift handed to the clients' physics is kept where it is: it carries
// nothing and its move never ends on the server.
TEST_F(GamePush, ALaunchedLiftCarriesNothingAndNeverEnds)
{
    Start();
    gentity *rider = Player(0, 0.0f, 0.0f, kOnTop, LiftNumber());
    G_MoverMoveTo(lift, (const float[3]){0.0f, 0.0f, 100.0f}, 0.5f, 0.0f, 0.0f);
    Push();
    ASSERT_EQ(G_StartPhysicsLaunch(lift, (const float[3]){0.0f, 0.0f, 300.0f}, (const float[3]){0.0f, 45.0f, 0.0f}),
              nullptr);
    EXPECT_NEAR(lift->state.lerp.pos.trBase[2], 20.0f, 0.001f);
    GameHarness_TakeEvents(&harness);
    for (int i = 0; i < 10; ++i)
        Push();
    EXPECT_NEAR(lift->currentOrigin[2], 20.0f, 0.001f);
    ExpectAt(rider, 0.0f, 0.0f, kOnTop + 20.0f, "left behind");
    EXPECT_EQ(Notifies("movedone"), 0);
    EXPECT_EQ(Notifies("rotatedone"), 0);
}

// A lift running into a grenade on the floor shoves it along, whether or
// not the grenade still has its thrower: one without an owner is not taken
// for stuck in itself, which would keep it from being found at all. (The
// lift here is spawned after the grenade: the trace names the lower-numbered
// of two entities it starts in.)
TEST_F(GamePush, ALiftShovesAGrenadeItRunsIntoOwnedOrNot)
{
    for (const bool owned : {true, false})
    {
        Start("0 300 0");
        gentity *thrower = Player(0, -300.0f, -300.0f, 0.125f, ENTITYNUM_WORLD);
        gentity *grenade = Thing(ET_MISSILE, 4.0f, 36.125f, 0.0f, 4.125f, ENTITYNUM_WORLD);
        G_SetEntityHandle(&grenade->owner, owned ? thrower : nullptr);
        G_LinkEntity(grenade);
        gentity *late = G_Spawn();
        late->classname = Scr_InternText("script_brushmodel");
        late->state.index = 1;
        SP_script_brushmodel(late);
        ASSERT_GT(G_EntityNumber(late), G_EntityNumber(grenade));
        lift = late;
        G_MoverMoveTo(lift, (const float[3]){100.0f, 0.0f, 0.0f}, 1.0f, 0.0f, 0.0f);
        Push();
        EXPECT_NEAR(lift->currentOrigin[0], 10.0f, 0.001f) << owned;
        ExpectAt(grenade, 46.125f, 0.0f, 4.125f, owned ? "owned" : "ownerless");
        GameHarness_Stop(&harness);
    }
}

// The stuck test by mask and by what it skips: the pillar (world), the lift
// and players are what one may be stuck in.
TEST_F(GamePush, StuckTestMasksAndSkips)
{
    Start();
    gentity *owner = Player(0, 200.0f, 200.0f, 0.125f, ENTITYNUM_WORLD);
    gentity *other = Player(1, -200.0f, 200.0f, 0.125f, ENTITYNUM_WORLD);
    gentity *probe = G_Spawn();
    Vec3_Set(probe->mins, -4.0f, -4.0f, -4.0f);
    Vec3_Set(probe->maxs, 4.0f, 4.0f, 4.0f);
    const float inPillar[3] = {270.0f, -30.0f, 200.0f};
    const float inLift[3] = {0.0f, 0.0f, 32.0f};
    const float inOwner[3] = {200.0f, 200.0f, 30.0f};
    const float inOther[3] = {-200.0f, 200.0f, 30.0f};
    const float clear[3] = {0.0f, 200.0f, 100.0f};
    gentity *glass = G_Spawn(); // a pane: contents glass only
    glass->contents = 0x10;
    Vec3_Set(glass->mins, -8.0f, -8.0f, -8.0f);
    Vec3_Set(glass->maxs, 8.0f, 8.0f, 8.0f);
    const float inGlass[3] = {0.0f, -200.0f, 50.0f};
    G_SetEntityOrigin(glass, inGlass);
    G_LinkEntity(glass);
    const gentity *none = nullptr;
    const gentity *world = &g_entities[ENTITYNUM_WORLD];
    const struct
    {
        const char *what;
        int eType, clipMask, contents;
        bool owned;
        const float *point;
        const gentity *stuckIn;
    } cases[] = {
        {"clear", ET_GENERAL, 0, 0, false, clear, none},
        {"pillar, default mask", ET_GENERAL, 0, 0, false, inPillar, world},
        {"pillar, own solid mask", ET_GENERAL, 1, 0, false, inPillar, world},
        {"pillar, water-only mask", ET_GENERAL, 0x20, 0, false, inPillar, none},
        {"pillar, never stuck", ET_GENERAL, 1, 0x4000000, false, inPillar, none},
        {"pillar, never stuck wants a mask", ET_GENERAL, 0, 0x4000000, false, inPillar, world},
        {"lift", ET_GENERAL, 0, 0, false, inLift, lift},
        {"glass, default mask", ET_GENERAL, 0, 0, false, inGlass, glass},
        {"glass, solid-only mask", ET_GENERAL, 1, 0, false, inGlass, none},
        {"a player", ET_GENERAL, CLIENT_CLIP_MASK, 0, false, inOther, other},
        {"a missile in its owner", ET_MISSILE, MISSILE_CLIP_MASK, 0, true, inOwner, none},
        {"a missile in another player", ET_MISSILE, MISSILE_CLIP_MASK, 0, true, inOther, other},
    };
    for (const auto &c : cases)
    {
        probe->state.eType = c.eType;
        probe->clipMask = c.clipMask;
        probe->contents = c.contents;
        G_SetEntityHandle(&probe->owner, c.owned ? owner : nullptr);
        EXPECT_EQ(G_EntityStuckAt(c.point, probe), c.stuckIn) << c.what;
    }
}

} // namespace
