// Corpses: the eight records, the fall onto the first upward surface and
// the landing, ragdoll kinds, root-motion pushes off a ledge.
#include "server_game/g_corpse.h"

#include "server_game/g_mover.h"
#include "script/scr_string.h"
#include "tests/support/g_game_harness.h"

#include <gtest/gtest.h>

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
