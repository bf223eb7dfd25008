// Corpses: the eight records, the fall onto the first upward surface and
// the landing, ragdoll kinds, root-motion pushes off a ledge.
#include "server_game/g_corpse.h"

#include "animation/dobj.h"
#include "server_game/g_mover.h"
#include "script/scr_string.h"
#include "tests/support/g_game_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace
{
class GameCorpse : public ::testing::Test
{
protected:
    void SetUp() override
    {
        BspTestMap map = BspTest_InlineModel();
        map.entities = "{\n\"classname\" \"worldspawn\"\n}\n"
                       "{\n\"classname\" \"script_brushmodel\"\n\"model\" \"*1\"\n}\n";
        std::string error;
        ASSERT_TRUE(GameHarness_StartWithRoomLights(&harness, map, &error)) << error;
    }
    void TearDown() override { GameHarness_Stop(&harness); }

    // A clone as the clone method makes it: falling from a point.
    gentity *Clone(float x, float y, float z, float yaw = 0.0f, int fallKind = TR_GRAVITY)
    {
        const int index = G_TakeCorpseRecord(&g_entities[0]);
        gentity *corpse = G_TakeBodyQueueEntity();
        corpse->state.eType = ET_PLAYER_CORPSE;
        const float mins[3] = {-15.0f, -15.0f, 0.0f};
        const float maxs[3] = {15.0f, 15.0f, 30.0f};
        Vec3_Copy(mins, corpse->mins);
        Vec3_Copy(maxs, corpse->maxs);
        corpse->clipMask = 0x10001;
        corpse->contents = 0x4004000;
        corpse->state.groundEntityNum = ENTITYNUM_NONE;
        const float origin[3] = {x, y, z};
        G_SetEntityOrigin(corpse, origin);
        corpse->currentAngles[1] = yaw;
        corpse->state.lerp.apos.trBase[1] = yaw;
        Trajectory *pos = &corpse->state.lerp.pos;
        pos->trType = fallKind;
        pos->trTime = level.time;
        pos->trDuration = 0;
        Vec3_Copy(origin, pos->trBase);
        Vec3_Clear(pos->trDelta);
        G_LinkEntity(corpse);
        CorpseRecord &record = g_corpseRecords[index];
        record.entityNum = G_EntityNumber(corpse);
        record.cloneTime = level.time;
        record.falling = 1;
        return corpse;
    }

    GameHarness harness;
};

TEST_F(GameCorpse, FallsLandsFlatAndRests)
{
    gentity *corpse = Clone(200.0f, 0.0f, 100.0f, 90.0f);
    for (int i = 0; i < 20; ++i)
        GameHarness_Frame(&harness, 50);
    const CorpseRecord *record = G_CorpseRecordOf(corpse);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->falling, 0);
    EXPECT_NEAR(corpse->currentOrigin[2], 0.0f, 0.2f);
    EXPECT_EQ(corpse->state.lerp.pos.trType, TR_INTERPOLATE);
    EXPECT_EQ(corpse->state.groundEntityNum, ENTITYNUM_WORLD);
    EXPECT_TRUE(g_entities[ENTITYNUM_WORLD].flags & FL_SUPPORTS_OTHERS);
    EXPECT_NEAR(corpse->currentAngles[0], 0.0f, 0.01f);
    EXPECT_NEAR(corpse->currentAngles[1], 90.0f, 0.01f);
    EXPECT_EQ(corpse->state.lerp.apos.trType, TR_STATIONARY);

    // At rest without root motion it is not moved.
    const float z = corpse->currentOrigin[2];
    GameHarness_Frame(&harness, 50);
    EXPECT_FLOAT_EQ(corpse->currentOrigin[2], z);
}

TEST_F(GameCorpse, RagdollKindsStayRagdoll)
{
    gentity *corpse = Clone(200.0f, 0.0f, 50.0f, 0.0f, TR_GRAVITY_LOCAL);
    for (int i = 0; i < 20; ++i)
        GameHarness_Frame(&harness, 50);
    EXPECT_EQ(corpse->state.lerp.pos.trType, TR_FIRST_PERSON);
    EXPECT_NEAR(corpse->currentOrigin[2], 0.0f, 0.2f);
}

TEST_F(GameCorpse, RootMotionPushesARestingCorpseOffALedge)
{
    // It lands on top of the lift block (64 high), half over its edge at 32.
    gentity *corpse = Clone(40.0f, 0.0f, 100.0f);
    for (int i = 0; i < 20; ++i)
        GameHarness_Frame(&harness, 50);
    CorpseRecord *record = G_CorpseRecordOf(corpse);
    ASSERT_EQ(record->falling, 0);
    EXPECT_NEAR(corpse->currentOrigin[2], 64.0f, 0.2f);

    const float small[3] = {0.5f, 0.5f, 0.0f};
    G_CorpsePhysicsStep(corpse, small);
    EXPECT_NEAR(corpse->currentOrigin[0], 40.0f, 0.001f);

    const float push[3] = {20.0f, 0.0f, 0.0f};
    G_CorpsePhysicsStep(corpse, push);
    EXPECT_NEAR(corpse->currentOrigin[0], 60.0f, 0.01f);
    EXPECT_EQ(record->falling, 1);
    EXPECT_EQ(corpse->state.lerp.pos.trType, TR_GRAVITY);
    EXPECT_NEAR(corpse->state.lerp.pos.trDelta[0], 20.0f, 0.01f);
    for (int i = 0; i < 20; ++i)
        GameHarness_Frame(&harness, 50);
    EXPECT_EQ(record->falling, 0);
    EXPECT_NEAR(corpse->currentOrigin[2], 0.0f, 0.2f);
}

TEST_F(GameCorpse, ANinthCloneTakesTheFarthestRecord)
{
    gentity *corpses[CORPSE_RECORD_COUNT];
    for (int i = 0; i < CORPSE_RECORD_COUNT; ++i)
        corpses[i] = Clone(-300.0f + 60.0f * static_cast<float>(i), 300.0f, 0.5f);
    // No player entity: the cloned player (entity 0, at the origin) is the reference.
    const float far[3] = {-400.0f, -400.0f, 0.5f};
    G_SetEntityOrigin(corpses[5], far);
    const int victim = G_EntityNumber(corpses[5]);
    // The look for the first player by class name takes no reference of it.
    const ScrStringId player = Scr_FindStringIdOfText("player");
    ASSERT_NE(player, 0);
    const int playerRefs = Scr_StringRefCount(player);
    const int index = G_TakeCorpseRecord(&g_entities[0]);
    EXPECT_EQ(Scr_StringRefCount(player), playerRefs);
    EXPECT_EQ(g_corpseRecords[index].entityNum, -1);
    EXPECT_FALSE(g_entities[victim].inUse);
    for (int i = 0; i < CORPSE_RECORD_COUNT; ++i)
    {
        if (i != index)
        {
            EXPECT_NE(g_corpseRecords[i].entityNum, -1);
        }
    }

    // Freeing a corpse frees its record.
    G_ReleaseEntity(corpses[0]);
    EXPECT_EQ(G_CorpseRecordOf(corpses[0]), nullptr);
}
} // namespace

namespace
{
// A landing on an entity: the corpse rests on it, and the entity knows
// something rests on it, so that freeing it lets the corpse go.
TEST_F(GameCorpse, LandingOnAnEntityMarksItAndItsFreeReleasesTheCorpse)
{
    gentity *block = GameHarness_FindClass("script_brushmodel");
    ASSERT_NE(block, nullptr);
    gentity *corpse = Clone(0.0f, 0.0f, 120.0f);
    for (int i = 0; i < 20; ++i)
        GameHarness_Frame(&harness, 50);
    ASSERT_EQ(G_CorpseRecordOf(corpse)->falling, 0);
    EXPECT_NEAR(corpse->currentOrigin[2], 64.0f, 0.2f);
    EXPECT_EQ(corpse->state.groundEntityNum, G_EntityNumber(block));
    EXPECT_TRUE(block->flags & FL_SUPPORTS_OTHERS);
    G_ReleaseEntity(block);
    EXPECT_EQ(corpse->state.groundEntityNum, ENTITYNUM_NONE);
}

// A resting corpse that its animation pushes into something is left where
// the push stopped, still resting.
TEST_F(GameCorpse, ARestingCorpsePushedIntoABlockStaysWhereItStopped)
{
    gentity *corpse = Clone(80.0f, 0.0f, 40.0f);
    for (int i = 0; i < 20; ++i)
        GameHarness_Frame(&harness, 50);
    CorpseRecord *record = G_CorpseRecordOf(corpse);
    ASSERT_EQ(record->falling, 0);
    ASSERT_NEAR(corpse->currentOrigin[2], 0.0f, 0.2f);
    // Facing -x, toward the block whose face is at x = 32: the box's side
    // (15) meets it after 33 of the 60 units.
    corpse->currentAngles[1] = 180.0f;
    const float push[3] = {60.0f, 0.0f, 0.0f};
    G_CorpsePhysicsStep(corpse, push);
    EXPECT_NEAR(corpse->currentOrigin[0], 47.0f, 0.2f);
    EXPECT_EQ(record->falling, 0);
    EXPECT_TRUE(corpse->inUse);
}

// A corpse whose own think frees it during the physics step is gone before
// the animation step: no model instance is built for the empty slot.
TEST_F(GameCorpse, ACorpseFreedByItsThinkGetsNoAnimationStep)
{
    gentity *corpse = Clone(200.0f, 0.0f, 100.0f);
    const int number = G_EntityNumber(corpse);
    corpse->handler = ENT_HANDLER_PLAYER_BLOCK; // freed at its next think
    corpse->nextThink = level.time + 50;
    GameHarness_Frame(&harness, 50);
    EXPECT_FALSE(g_entities[number].inUse);
    EXPECT_EQ(Com_LookupServerDObj(number), nullptr);
    for (const CorpseRecord &record : g_corpseRecords)
        EXPECT_NE(record.entityNum, number) << "its record is free";
}

// A falling corpse stuck in solid is lifted by up to 32 units when that
// frees it, and lands on what is under it; one stuck deeper lands where it is.
TEST_F(GameCorpse, ACorpseStuckInSolidIsLiftedOrLandsWhereItIs)
{
    const struct
    {
        float z;        // inside the block [-32, 32]^2 x [0, 64]
        float landedLo; // where it rests
        float landedHi;
    } cases[] = {{40.0f, 64.0f, 65.0f}, {5.0f, 5.0f, 5.0f}};
    for (const auto &c : cases)
    {
        gentity *corpse = Clone(0.0f, 0.0f, c.z, 30.0f);
        GameHarness_Frame(&harness, 50);
        const CorpseRecord *record = G_CorpseRecordOf(corpse);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->falling, 0) << c.z;
        EXPECT_GE(corpse->currentOrigin[2], c.landedLo) << c.z;
        EXPECT_LE(corpse->currentOrigin[2], c.landedHi) << c.z;
        EXPECT_FLOAT_EQ(corpse->currentOrigin[0], 0.0f) << "lifted on the vertical line";
        EXPECT_EQ(corpse->state.lerp.pos.trType, TR_INTERPOLATE);
        EXPECT_EQ(corpse->state.lerp.apos.trType, TR_STATIONARY);
        EXPECT_NEAR(corpse->currentAngles[1], 30.0f, 1e-3f) << "it keeps its facing";
        EXPECT_NEAR(corpse->currentAngles[0], 0.0f, 1e-3f);
        G_ReleaseEntity(corpse);
    }
}

// The world of the slope, wall and nodrop cases: the room with the ramp
// (z = x / 2 over [0, 256] x [-64, 64]) and a "nodrop" volume.
class GameCorpseWorld : public GameCorpse
{
protected:
    void SetUp() override
    {
        BspTestMap map = BspTest_Ramp();
        map.materials.push_back({"nodrop", 0, static_cast<int>(0x80000000u)});
        const int nodrop = static_cast<int>(map.materials.size()) - 1;
        map.brushes.push_back({{-400, -400, 0}, {-300, -300, 100}, nodrop, {}});
        map.worldBrushCount = static_cast<int>(map.brushes.size());
        std::string error;
        ASSERT_TRUE(GameHarness_StartWithRoomLights(&harness, map, &error)) << error;
    }

    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
            GameHarness_Frame(&harness, 50);
    }
};

float Angle360(float a)
{
    return a - 360.0f * std::floor(a / 360.0f);
}

// Dropped on the slope it lands on the first upward surface and lies along
// it, keeping the way it faces: facing up the slope it pitches, facing across
// it it rolls.
TEST_F(GameCorpseWorld, ACorpseOnASlopeLiesAlongItKeepingItsFacing)
{
    const float slope = std::atan(0.5f) * 180.0f / static_cast<float>(M_PI); // 26.57 degrees
    struct Case
    {
        float yaw, pitch, roll;
    } cases[] = {{0.0f, -slope, 0.0f}, {90.0f, 0.0f, -slope}};
    for (const Case &c : cases)
    {
        gentity *corpse = Clone(128.0f, 0.0f, 200.0f, c.yaw);
        Frames(30);
        const CorpseRecord *record = G_CorpseRecordOf(corpse);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->falling, 0) << c.yaw;
        // On the slope where the world's box trace stops it: above the slope
        // under its centre (z = 64), at most its corner's height (71.5).
        EXPECT_GT(corpse->currentOrigin[2], 64.0f) << c.yaw;
        EXPECT_LT(corpse->currentOrigin[2], 71.6f) << c.yaw;
        EXPECT_FLOAT_EQ(corpse->currentOrigin[0], 128.0f) << c.yaw;
        EXPECT_NEAR(Angle360(corpse->currentAngles[0] - c.pitch + 180.0f), 180.0f, 0.05f) << c.yaw;
        EXPECT_NEAR(Angle360(corpse->currentAngles[1] - c.yaw + 180.0f), 180.0f, 0.05f) << c.yaw;
        EXPECT_NEAR(Angle360(corpse->currentAngles[2] - c.roll + 180.0f), 180.0f, 0.05f) << c.yaw;
        EXPECT_EQ(corpse->state.lerp.apos.trType, TR_STATIONARY);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(corpse->state.lerp.apos.trBase[i], corpse->currentAngles[i], 1e-3f);
        EXPECT_EQ(corpse->state.groundEntityNum, ENTITYNUM_WORLD);
        G_ReleaseEntity(corpse);
    }
}

// Thrown at a wall it slides down it: the blocked frame moves it one unit off
// the wall and restarts the fall there at rest, and it lands at the wall's foot.
TEST_F(GameCorpseWorld, ACorpseThrownAtAWallSlidesDownIt)
{
    gentity *corpse = Clone(460.0f, 300.0f, 150.0f);
    corpse->state.lerp.pos.trDelta[0] = 600.0f;
    bool blocked = false;
    for (int i = 0; i < 40 && G_CorpseRecordOf(corpse)->falling; ++i)
    {
        GameHarness_Frame(&harness, 50);
        if (!blocked && corpse->state.lerp.pos.trDelta[0] == 0.0f && G_CorpseRecordOf(corpse)->falling)
        {
            blocked = true;
            // The box's side (15) meets the wall at 512, then one unit off.
            EXPECT_NEAR(corpse->currentOrigin[0], 496.0f, 0.2f);
            EXPECT_EQ(corpse->state.lerp.pos.trType, TR_GRAVITY);
            EXPECT_FLOAT_EQ(corpse->state.lerp.pos.trDelta[0], 0.0f);
            EXPECT_FLOAT_EQ(corpse->state.lerp.pos.trDelta[2], 0.0f);
            EXPECT_EQ(corpse->state.lerp.pos.trTime, level.time);
            EXPECT_FLOAT_EQ(corpse->state.lerp.pos.trBase[0], corpse->currentOrigin[0]);
        }
    }
    EXPECT_TRUE(blocked);
    EXPECT_EQ(G_CorpseRecordOf(corpse)->falling, 0);
    EXPECT_NEAR(corpse->currentOrigin[0], 496.0f, 0.2f);
    EXPECT_NEAR(corpse->currentOrigin[2], 0.0f, 0.2f);
    EXPECT_NEAR(corpse->currentAngles[0], 0.0f, 0.01f);
}

// A corpse that comes to rest inside "nodrop" space is removed with its record.
TEST_F(GameCorpseWorld, ACorpseLandingInNodropIsRemoved)
{
    gentity *kept = Clone(-200.0f, -350.0f, 50.0f);
    gentity *corpse = Clone(-350.0f, -350.0f, 50.0f);
    const int number = G_EntityNumber(corpse);
    Frames(20);
    EXPECT_FALSE(g_entities[number].inUse);
    EXPECT_EQ(Com_LookupServerDObj(number), nullptr);
    for (const CorpseRecord &record : g_corpseRecords)
        EXPECT_NE(record.entityNum, number);
    EXPECT_TRUE(kept->inUse) << "beside the volume it rests";
    EXPECT_EQ(G_CorpseRecordOf(kept)->falling, 0);
}
} // namespace
