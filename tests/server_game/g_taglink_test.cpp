// Links between entities: following, refusals that change nothing, the
// release on free.
#include "server_game/g_taglink.h"

#include "animation/dobj.h"
#include "server_game/g_local.h"
#include "tests/server_game/g_level_fixture.h"

#include <gtest/gtest.h>

namespace
{
using GameTagLink = GameLevelTest;

gentity *At(float x, float y, float z)
{
    gentity *entity = G_Spawn();
    const float origin[3] = {x, y, z};
    G_SetEntityOrigin(entity, origin);
    return entity;
}

TEST_F(GameTagLink, AChildFollowsItsParentAtItsOffset)
{
    gentity *parent = At(0, 0, 64);
    gentity *child = At(10, 0, 64);
    ASSERT_EQ(G_LinkToTag(child, parent, 0), 1);
    G_StoreTagOffset(child);
    EXPECT_EQ(G_TagLinkParent(child), parent);

    // Turn the parent a quarter to the left and move it: the child swings round.
    const float origin[3] = {100, 0, 64};
    G_SetEntityOrigin(parent, origin);
    parent->currentAngles[1] = 90.0f;
    G_FollowTag(child);
    EXPECT_NEAR(child->currentOrigin[0], 100.0f, 1e-3f);
    EXPECT_NEAR(child->currentOrigin[1], 10.0f, 1e-3f);
    EXPECT_NEAR(child->currentOrigin[2], 64.0f, 1e-3f);
    EXPECT_NEAR(child->currentAngles[1], 90.0f, 1e-3f);
}

TEST_F(GameTagLink, RefusedLinksChangeNothing)
{
    gentity *a = At(0, 0, 64);
    gentity *b = At(10, 0, 64);
    gentity *c = At(20, 0, 64);
    EXPECT_EQ(G_LinkToTag(a, a, 0), 0); // itself
    ASSERT_EQ(G_LinkToTag(a, b, 0), 1);
    EXPECT_EQ(G_LinkToTag(b, a, 0), 0); // a loop
    EXPECT_EQ(G_TagLinkParent(b), nullptr);
    EXPECT_EQ(G_LinkToTag(a, c, Scr_InternText("tag_origin")), 0); // c has no model
    EXPECT_EQ(G_TagLinkParent(a), b) << "a refused link keeps the old one";
}

TEST_F(GameTagLink, FreeingAParentReleasesItsChildren)
{
    gentity *parent = At(0, 0, 64);
    gentity *first = At(10, 0, 64);
    gentity *second = At(20, 0, 64);
    ASSERT_EQ(G_LinkToTag(first, parent, 0), 1);
    ASSERT_EQ(G_LinkToTag(second, parent, 0), 1);
    G_ReleaseEntity(parent);
    EXPECT_EQ(G_TagLinkParent(first), nullptr);
    EXPECT_EQ(G_TagLinkParent(second), nullptr);
    EXPECT_EQ(parent->firstTagChild, nullptr);
    EXPECT_FLOAT_EQ(first->currentOrigin[0], 10.0f);
}
} // namespace

namespace
{
TEST_F(GameTagLink, DetachingShiftsTheLaterSlotsWithTheirBits)
{
    gentity *entity = At(0, 0, 64);
    const char *models[4] = {"m_a", "m_b", "m_c", "m_d"};
    const ScrStringId tag = Scr_InternText("tag_weapon");
    level.initializing = 1; // the models are precached as by a spawn function
    for (const char *model : {"m_a", "m_b", "m_c", "m_d", "m_e"})
        G_ModelIndex(model);
    level.initializing = 0;
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(G_AttachModel(entity, models[i], tag, i >= 2), 1);
    EXPECT_EQ(entity->attachIgnoreCollisionMask, 0xcu);
    const uint16_t third = entity->attachModels[2];
    const uint16_t fourth = entity->attachModels[3];
    EXPECT_EQ(G_RemoveAttachedModel("M_B", entity, tag), 1);
    EXPECT_EQ(entity->attachModels[1], third);
    EXPECT_EQ(entity->attachModels[2], fourth);
    EXPECT_EQ(entity->attachModels[3], 0);
    EXPECT_EQ(entity->attachIgnoreCollisionMask, 0x6u);
    EXPECT_EQ(G_RemoveAttachedModel("m_b", entity, tag), 0);
    EXPECT_EQ(G_RemoveAttachedModel("", entity, tag), 0);

    EXPECT_EQ(G_AttachModel(entity, "", tag, false), 0) << "no name, no model";
    EXPECT_EQ(entity->attachModels[3], 0);

    for (int i = 3; i < ENTITY_ATTACH_COUNT; ++i)
        ASSERT_EQ(G_AttachModel(entity, "m_a", tag, false), 1);
    EXPECT_EQ(G_AttachModel(entity, "m_e", tag, false), 0); // a 20th model
    // Every slot taken: the first goes and the others close up to the end.
    const uint16_t second = entity->attachModels[1];
    const uint16_t last = entity->attachModels[ENTITY_ATTACH_COUNT - 1];
    EXPECT_EQ(G_RemoveAttachedModel("m_a", entity, tag), 1);
    EXPECT_EQ(entity->attachModels[0], second);
    EXPECT_EQ(entity->attachModels[ENTITY_ATTACH_COUNT - 2], last);
    EXPECT_EQ(entity->attachModels[ENTITY_ATTACH_COUNT - 1], 0);
    for (int i = 0; i < ENTITY_ATTACH_COUNT - 1; ++i)
        EXPECT_EQ(entity->attachTags[i], tag) << i;
    EXPECT_EQ(entity->attachTags[ENTITY_ATTACH_COUNT - 1], 0);
    EXPECT_EQ(G_AttachModel(entity, "m_e", tag, false), 1) << "the freed slot takes a model again";
    G_DetachAllModels(entity);
    EXPECT_EQ(entity->attachModels[0], 0);
    EXPECT_EQ(entity->attachIgnoreCollisionMask, 0u);
}

TEST_F(GameTagLink, TheModelInstanceShowsTheModelAndItsAttachments)
{
    gentity *entity = At(0, 0, 64);
    entity->state.eType = ET_SCRIPTMOVER;
    level.initializing = 1;
    entity->model = static_cast<uint16_t>(G_ModelIndex("mover_body"));
    G_ModelIndex("mover_hat");
    level.initializing = 0;
    ASSERT_EQ(G_UpdateEntityModelInstance(entity), 1);
    const int number = G_EntityNumber(entity);
    ASSERT_NE(Com_LookupServerDObj(number), nullptr);
    EXPECT_EQ(Com_LookupServerDObj(number)->numModels, 1);
    EXPECT_EQ(entity->state.index, entity->model);
    // A bone number past the instance's bones has no transform.
    const int bones = Com_LookupServerDObj(number)->numBones;
    ASSERT_GT(bones, 0);
    float axis[3][3], at[3];
    EXPECT_TRUE(G_EntityBoneLocalTransform(entity, bones - 1, axis, at));
    EXPECT_FALSE(G_EntityBoneLocalTransform(entity, bones, axis, at));
    EXPECT_FALSE(G_EntityBoneLocalTransform(entity, -1, axis, at));
    const ScrStringId tag = Scr_InternText("tag_origin");
    ASSERT_EQ(G_AttachModel(entity, "mover_hat", tag, false), 1);
    EXPECT_EQ(Com_LookupServerDObj(number)->numModels, 2);

    gentity *onTag = At(10, 0, 64);
    gentity *onOrigin = At(20, 0, 64);
    ASSERT_EQ(G_LinkToTag(onTag, entity, tag), 1);
    ASSERT_EQ(G_LinkToTag(onOrigin, entity, 0), 1);
    G_DetachAllModels(entity);
    EXPECT_EQ(Com_LookupServerDObj(number)->numModels, 1);
    EXPECT_EQ(G_TagLinkParent(onTag), entity) << "the body keeps the tag";

    // Without a model the tag children let go; children of the origin stay.
    entity->model = 0;
    EXPECT_EQ(G_UpdateEntityModelInstance(entity), 0);
    EXPECT_EQ(Com_LookupServerDObj(number), nullptr);
    EXPECT_EQ(G_TagLinkParent(onTag), nullptr);
    EXPECT_EQ(G_TagLinkParent(onOrigin), entity);
}
} // namespace
