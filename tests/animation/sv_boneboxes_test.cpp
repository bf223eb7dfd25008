// The server's drawing of an entity's bone collision boxes: 12 edges a box,
// placed by the bone's pose, the entity's angles and origin, and only while
// a client side keeps the server's line list.
#include "tests/animation/anim_test_fixture.h"

#include "client/client.h"
#include "script/scr_string.h"
#include "server/sv_game.h"

#include <cstring>

namespace
{
class SvBoneBoxes : public AnimTest
{
protected:
    void TearDown() override
    {
        CL_SetDebugLinesClientRunning(false);
        AnimTest::TearDown();
    }
};

TEST_F(SvBoneBoxes, EveryBoxOfTheInstanceBecomesTwelveLines)
{
    // The default model: one bone with a box of -16..16.
    DObjModel models[1] = {{Model("no_such_model"), 0, 0}};
    ASSERT_TRUE(models[0].model->bad);
    constexpr int entnum = 5;
    ASSERT_NE(Com_BuildServerDObj(entnum, models, 1, nullptr), nullptr);
    SvSharedEntity ent;
    memset(&ent, 0, sizeof(ent));
    ent.s.number = entnum;
    ent.r.currentOrigin[0] = 100.0f;
    ent.r.currentAngles[1] = 90.0f;

    SV_DrawEntityBoneBoxes(&ent);
    EXPECT_EQ(CL_DebugLineCount(), 0) << "no client side: nothing is drawn";

    CL_SetDebugLinesClientRunning(true);
    SV_DrawEntityBoneBoxes(&ent);
    ASSERT_EQ(CL_DebugLineCount(), 12);
    // The first edge runs from the minimum corner along the bone's x, which
    // the entity's yaw of 90 turns onto the world's y.
    const DebugLine *first = CL_DebugLineAt(0);
    EXPECT_NEAR(first->start[0], 100.0f + 16.0f, 1e-3f);
    EXPECT_NEAR(first->start[1], -16.0f, 1e-3f);
    EXPECT_NEAR(first->start[2], -16.0f, 1e-3f);
    EXPECT_NEAR(first->end[1], 16.0f, 1e-3f);
    EXPECT_EQ(first->colour[3], 0.0f);
    EXPECT_EQ(first->depthTest, 0);
    EXPECT_TRUE(CL_DebugLinesChanged());

    // The bones of hidden parts are not drawn.
    PartMask_Set(Com_LookupServerDObj(entnum)->hiddenPartBits, 0);
    SV_DrawEntityBoneBoxes(&ent);
    EXPECT_EQ(CL_DebugLineCount(), 12);
}

// The other services over an entity's instance: bounds from its radius (an
// empty box without one) and its bones by name.
TEST_F(SvBoneBoxes, BoundsComeFromTheRadiusAndBonesByName)
{
    WriteModel("rooted", ChainParts({"root"}, {"arm"}), 10.0f);
    DObjModel models[1] = {{Model("rooted"), 0, 0}};
    constexpr int entnum = 6;
    const DObj *obj = Com_BuildServerDObj(entnum, models, 1, nullptr);
    ASSERT_NE(obj, nullptr);
    ASSERT_GT(obj->radius, 0.0f);
    SvSharedEntity ent;
    memset(&ent, 0, sizeof(ent));
    ent.s.number = entnum;
    float mins[3];
    float maxs[3];
    SV_EntityModelBounds(&ent, mins, maxs);
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(mins[i], -obj->radius) << i;
        EXPECT_EQ(maxs[i], obj->radius) << i;
    }
    EXPECT_EQ(SV_EntityBoneIndex(&ent, Name("arm")), 1);
    const ScrScopedText other("no_such_bone");
    EXPECT_EQ(SV_EntityBoneIndex(&ent, other.id), -1);

    ent.s.number = entnum + 1;
    SV_EntityModelBounds(&ent, mins, maxs);
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(mins[i], 0.0f) << i;
        EXPECT_EQ(maxs[i], 0.0f) << i;
    }
    EXPECT_EQ(SV_EntityBoneIndex(&ent, Name("arm")), -1);
}
} // namespace
