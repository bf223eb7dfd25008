// Links between entities: following, refusals that change nothing, the
// release on free.
#include "server_game/g_taglink.h"

#include "animation/dobj.h"
#include "player/pm_public.h"
#include "server_game/g_local.h"
#include "tests/server_game/g_level_fixture.h"
#include "tests/support/xfile_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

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

namespace
{
// Two models over tag_origin: "tl_arm" with tag_hand at (20, 0, 30), "tl_stub"
// with only tag_foot; a player in slot 0.
class GameTagLinkBones : public GameLevelTest
{
protected:
    void SetUp() override
    {
        std::vector<FsTestZipEntry> files;
        XPartsTest arm;
        arm.roots = {"tag_origin"};
        arm.bones = {{"tag_hand", 0, {20, 0, 30}, {0, 0, 0}, 1}};
        XPartsTest stub;
        stub.roots = {"tag_origin"};
        stub.bones = {{"tag_foot", 0, {0, 0, -10}, {0, 0, 0}, 1}};
        for (const auto &[name, parts] : {std::pair{"tl_arm", arm}, std::pair{"tl_stub", stub}})
        {
            const std::vector<FsTestZipEntry> model = XModelTest_OneTriangleModelFiles(name, parts, 20.0f);
            files.insert(files.end(), model.begin(), model.end());
        }
        GameHarness_AddPackFiles(files);
        GameLevelTest::SetUp();
        level.initializing = 1;
        arm_ = G_ModelIndex("tl_arm");
        stub_ = G_ModelIndex("tl_stub");
        level.initializing = 0;
        ASSERT_NE(arm_, 0);
        ASSERT_NE(stub_, 0);
    }

    gentity *Modelled(int model, float x, float y, float z, float yaw)
    {
        gentity *entity = At(x, y, z);
        entity->state.eType = ET_SCRIPTMOVER;
        const float angles[3] = {0, yaw, 0};
        G_SetEntityAngles(entity, angles);
        entity->model = static_cast<uint16_t>(model);
        EXPECT_EQ(G_UpdateEntityModelInstance(entity), 1);
        return entity;
    }

    int arm_ = 0;
    int stub_ = 0;
};

// A child of a tag follows the bone as the parent moves and turns, at the
// offset it had in the tag's frame when linked.
TEST_F(GameTagLinkBones, AChildOfATagFollowsTheBone)
{
    gentity *parent = Modelled(arm_, 100, 0, 0, 90);
    // The hand is at (100, 20, 30); the child 5 units along +x from it.
    gentity *child = At(105, 20, 30);
    ASSERT_EQ(G_LinkToTag(child, parent, Scr_InternText("tag_hand")), 1);
    G_StoreTagOffset(child);
    G_FollowTag(child);
    EXPECT_NEAR(child->currentOrigin[0], 105.0f, 1e-3f) << "linking does not move it";
    EXPECT_NEAR(child->currentOrigin[1], 20.0f, 1e-3f);

    const float origin[3] = {0, 0, 0}, angles[3] = {0, 0, 0};
    G_SetEntityOrigin(parent, origin);
    G_SetEntityAngles(parent, angles);
    G_FollowTag(child);
    // The hand at (20, 0, 30), the child 5 units to the hand's right.
    EXPECT_NEAR(child->currentOrigin[0], 20.0f, 1e-3f);
    EXPECT_NEAR(child->currentOrigin[1], -5.0f, 1e-3f);
    EXPECT_NEAR(child->currentOrigin[2], 30.0f, 1e-3f);
    EXPECT_NEAR(std::remainder(child->currentAngles[1] + 90.0f, 360.0f), 0.0f, 1e-3f);
    EXPECT_EQ(child->state.lerp.pos.trType, 1);
    EXPECT_FLOAT_EQ(child->state.lerp.pos.trBase[1], -5.0f);
    EXPECT_EQ(child->state.lerp.apos.trType, 1);
}

// A new model without the child's tag lets the child go where it stands,
// with its tag name's reference; a child of the origin stays.
TEST_F(GameTagLinkBones, ANewModelWithoutTheTagUnlinksItsChildInPlace)
{
    gentity *parent = Modelled(arm_, 0, 0, 0, 0);
    gentity *onHand = At(30, 0, 30);
    gentity *onOrigin = At(0, 40, 0);
    const ScrStringId hand = Scr_InternText("tag_hand");
    const int refs = Scr_StringRefCount(hand);
    ASSERT_EQ(G_LinkToTag(onHand, parent, hand), 1);
    EXPECT_EQ(Scr_StringRefCount(hand), refs + 1) << "the link holds its tag name";
    ASSERT_EQ(G_LinkToTag(onOrigin, parent, 0), 1);
    G_StoreTagOffset(onHand);
    G_StoreTagOffset(onOrigin);
    const float moved[3] = {50, 0, 0};
    G_SetEntityOrigin(parent, moved);
    G_FollowTag(onHand);
    G_FollowTag(onOrigin);
    ASSERT_NEAR(onHand->currentOrigin[0], 80.0f, 1e-3f);

    parent->model = static_cast<uint16_t>(stub_);
    G_UpdateEntityModelInstance(parent);
    EXPECT_EQ(G_TagLinkParent(onHand), nullptr);
    EXPECT_EQ(Scr_StringRefCount(hand), refs) << "the tag name is given back";
    EXPECT_NEAR(onHand->currentOrigin[0], 80.0f, 1e-3f);
    EXPECT_EQ(onHand->state.lerp.pos.trType, 0);
    EXPECT_FLOAT_EQ(onHand->state.lerp.pos.trBase[0], onHand->currentOrigin[0]);
    EXPECT_EQ(G_TagLinkParent(onOrigin), parent);
    EXPECT_EQ(parent->firstTagChild, onOrigin);
    // The same model again keeps a tag child.
    ASSERT_EQ(G_LinkToTag(onHand, parent, Scr_InternText("tag_foot")), 1);
    G_UpdateEntityModelInstance(parent);
    EXPECT_EQ(G_TagLinkParent(onHand), parent);
}

// Children leave their parent's list from any place in it: freeing the
// middle one keeps the others following, and freeing the parent lets them go.
TEST_F(GameTagLinkBones, FreeingOneOfSeveralChildrenKeepsTheOthers)
{
    gentity *parent = At(0, 0, 0);
    gentity *children[3] = {At(10, 0, 0), At(20, 0, 0), At(30, 0, 0)};
    for (gentity *child : children)
    {
        ASSERT_EQ(G_LinkToTag(child, parent, 0), 1);
        G_StoreTagOffset(child);
    }
    G_ReleaseEntity(children[1]);
    G_ReleaseEntity(children[0]); // the last of the list
    const float moved[3] = {0, 100, 0};
    G_SetEntityOrigin(parent, moved);
    G_FollowTag(children[2]);
    EXPECT_NEAR(children[2]->currentOrigin[1], 100.0f, 1e-3f);
    EXPECT_EQ(parent->firstTagChild, children[2]);
    // A slot freed and taken again is no child of the old parent.
    level.time += ENTITY_REUSE_DELAY_MSEC;
    gentity *reused = G_Spawn();
    EXPECT_TRUE(reused == children[1] || reused == children[0]);
    EXPECT_EQ(G_TagLinkParent(reused), nullptr);
    G_ReleaseEntity(parent);
    EXPECT_EQ(G_TagLinkParent(children[2]), nullptr);
    EXPECT_EQ(parent->firstTagChild, nullptr);
}

// A linked player moves by his linked move types and, let go, keeps his
// view's pitch and yaw with no roll.
TEST_F(GameTagLinkBones, ALinkedPlayerTakesTheLinkedMoveTypesAndKeepsHisView)
{
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "linked"), "");
    GameHarness_Begin(&harness, 0);
    gentity *player = &g_entities[0];
    ASSERT_NE(player->client, nullptr);
    PlayerState *ps = &player->client->ps;
    gentity *parent = At(0, 0, 0);
    const struct
    {
        int before, linked;
    } cases[] = {{PM_NORMAL, 1}, {PM_DEAD, PM_DEAD_FROZEN}, {PM_NOCLIP, PM_NOCLIP}};
    for (const auto &c : cases)
    {
        ps->pm_type = c.before;
        ps->viewangles[0] = 10.0f;
        ps->viewangles[1] = 45.0f;
        ps->viewangles[2] = 5.0f;
        player->currentAngles[0] = 20.0f;
        ASSERT_EQ(G_LinkToTag(player, parent, 0), 1);
        EXPECT_EQ(ps->pm_type, c.linked) << c.before;
        G_UnlinkFromTag(player);
        EXPECT_EQ(ps->pm_type, c.before);
        EXPECT_FLOAT_EQ(ps->viewangles[0], 10.0f);
        EXPECT_FLOAT_EQ(ps->viewangles[1], 45.0f);
        EXPECT_FLOAT_EQ(ps->viewangles[2], 0.0f);
        EXPECT_FLOAT_EQ(player->currentAngles[0], 0.0f);
        EXPECT_FLOAT_EQ(player->currentAngles[1], 45.0f);
        EXPECT_FLOAT_EQ(player->currentAngles[2], 0.0f);
    }
}
} // namespace

namespace
{
// A freed entity gives back all it held: its model instance (the next entity
// of the slot starts without one), the tag names of its attachments and of
// its link, and its class, target and targetname strings.
TEST_F(GameTagLinkBones, AFreedEntityGivesBackItsModelInstanceAndItsStrings)
{
    gentity *parent = Modelled(arm_, 0, 0, 0, 0);
    gentity *entity = Modelled(arm_, 50, 0, 0, 0);
    const int number = G_EntityNumber(entity);
    const ScrStringId hand = Scr_InternText("tag_hand");
    const ScrStringId name = Scr_InternText("tl_test_name");
    const ScrStringId target = Scr_InternText("tl_test_target");
    const int handRefs = Scr_StringRefCount(hand);
    const int nameRefs = Scr_StringRefCount(name);
    const int targetRefs = Scr_StringRefCount(target);
    ASSERT_EQ(G_AttachModel(entity, "tl_stub", hand, true), 1);
    ASSERT_EQ(G_AttachModel(entity, "tl_stub", hand, false), 1);
    ASSERT_EQ(G_LinkToTag(entity, parent, hand), 1);
    Scr_SetString(&entity->classname, name);
    Scr_SetString(&entity->targetname, name);
    Scr_SetString(&entity->target, target);
    EXPECT_EQ(Scr_StringRefCount(hand), handRefs + 3);
    ASSERT_NE(Com_LookupServerDObj(number), nullptr);

    G_ReleaseEntity(entity);
    EXPECT_EQ(Com_LookupServerDObj(number), nullptr);
    EXPECT_EQ(Scr_StringRefCount(hand), handRefs);
    EXPECT_EQ(Scr_StringRefCount(name), nameRefs);
    EXPECT_EQ(Scr_StringRefCount(target), targetRefs);
    EXPECT_EQ(parent->firstTagChild, nullptr);
    EXPECT_EQ(entity->attachIgnoreCollisionMask, 0u);

    level.time += ENTITY_REUSE_DELAY_MSEC;
    gentity *next = G_Spawn();
    ASSERT_EQ(next, entity);
    EXPECT_EQ(Com_LookupServerDObj(number), nullptr);
    EXPECT_FALSE(G_EntityHasModelInstance(next));
    EXPECT_EQ(next->attachModels[0], 0);
    EXPECT_STREQ(Scr_StringText(next->classname), "noclass");
}

// A sound alias on an entity takes one of the alias config strings and
// queues the sound event with its index; the same alias reuses the index.
TEST_F(GameTagLinkBones, ASoundAliasOnAnEntityQueuesItsEvent)
{
    gentity *entity = At(0, 0, 0);
    const int sequence = entity->state.eventSequence;
    EXPECT_EQ(G_PlaySoundAliasOnEntity(G_EntityNumber(entity), "tl_alias_a"), 0);
    const int index = entity->state.eventParms[sequence & 3];
    EXPECT_EQ(entity->state.events[sequence & 3], 3);
    ASSERT_GT(index, 0);
    ASSERT_LT(index, MAX_SOUND_ALIASES);
    EXPECT_EQ(GameHarness_Configstring(CS_SOUND_ALIASES + index), "tl_alias_a");
    EXPECT_EQ(entity->eventTime, level.time);
    EXPECT_EQ(entity->serverEventTime, level.time);
    G_PlaySoundAliasOnEntity(G_EntityNumber(entity), "tl_alias_b");
    G_PlaySoundAliasOnEntity(G_EntityNumber(entity), "tl_alias_a");
    EXPECT_NE(entity->state.eventParms[(sequence + 1) & 3], index);
    EXPECT_EQ(entity->state.eventParms[(sequence + 2) & 3], index);
    EXPECT_EQ(entity->state.eventSequence, (sequence + 3) & 0xFF);
}
} // namespace

namespace
{
// The loop check walks the whole chain of parents: in a chain c -> b -> a,
// neither a nor b may link under c, while a fresh entity may link anywhere.
TEST_F(GameTagLink, ALoopThroughSeveralParentsIsRefused)
{
    gentity *a = At(0, 0, 0);
    gentity *b = At(10, 0, 0);
    gentity *c = At(20, 0, 0);
    ASSERT_EQ(G_LinkToTag(b, a, 0), 1);
    ASSERT_EQ(G_LinkToTag(c, b, 0), 1);
    EXPECT_EQ(G_LinkToTag(a, c, 0), 0);
    EXPECT_EQ(G_TagLinkParent(a), nullptr);
    EXPECT_EQ(G_LinkToTag(b, c, 0), 0);
    EXPECT_EQ(G_TagLinkParent(b), a);
    gentity *d = At(30, 0, 0);
    EXPECT_EQ(G_LinkToTag(d, c, 0), 1);
    // Moving c under a (its grandparent) is no loop.
    EXPECT_EQ(G_LinkToTag(c, a, 0), 1);
    EXPECT_EQ(G_TagLinkParent(c), a);
    EXPECT_EQ(b->firstTagChild, nullptr) << "c left b's list";
    EXPECT_EQ(G_TagLinkParent(d), c);
}
} // namespace
