#include "tests/animation/anim_test_fixture.h"

#include "client/cl_skel.h"
#include "server/sv_game.h"
#include "server/sv_local.h"
#include "server/sv_skel.h"

#include <climits>

class DObjSkelTest : public AnimTest
{
protected:
    void SetUp() override
    {
        AnimTest::SetUp();
        std::vector<std::string> chain;
        for (int i = 1; i < 127; ++i)
            chain.push_back("c" + std::to_string(i));
        WriteModel("big", ChainParts({"root"}, chain));
        WriteModel("one", ChainParts({"solo"}, {}));
        models[0] = {Model("big"), 0, 0};
        models[1] = {Model("one"), Scr_InternText("root"), 0};
    }

    // Instances of 128 bones: 4096 bytes of matrices each.
    DObj *Build(int entnum)
    {
        return Com_BuildClientDObj(models, 2, nullptr, entnum);
    }

    DObjModel models[2];
};

TEST_F(DObjSkelTest, ServerMemoryIsHandedOutPerGeneration)
{
    DObj *obj = Build(0);
    PartMask needed = {};
    PartMask_Set(needed, 5);
    SV_BeginSkeletonFrame();
    EXPECT_EQ(SV_PrepareSkeletonForBones(&needed, obj), 0);
    BoneMatrix *mat = obj->skel.mat;
    ASSERT_NE(mat, nullptr);
    EXPECT_EQ(SV_PrepareSkeletonForBones(&needed, obj), 0); // same memory, still to compute
    EXPECT_EQ(obj->skel.mat, mat);
    PartMask_Set(obj->skel.modelPartBits, 5);
    EXPECT_EQ(SV_PrepareSkeletonForBone(5, obj), 1);
    EXPECT_EQ(SV_PrepareSkeletonForBone(6, obj), 0);
    EXPECT_EQ(SV_PrepareSkeletonForBone(127, obj), 0) << "the last word of bones counts too";
    EXPECT_EQ(SV_PrepareSkeletonForBone(200, obj), 1) << "no such bone: nothing to compute";
    SV_BeginSkeletonFrame(); // stale: cleared and handed fresh memory
    EXPECT_EQ(SV_PrepareSkeletonForBone(5, obj), 0);
    EXPECT_EQ(obj->skel.modelPartBits.words[0], 0u);

    // 0x3fff0 bytes hold 63 such skeletons; the 64th starts a new generation
    // (a request never fails) and takes the memory from its start again.
    SV_BeginSkeletonFrame();
    std::vector<DObj *> objs;
    for (int i = 0; i < 65; ++i)
        objs.push_back(Build(10 + i));
    for (int i = 0; i < 63; ++i)
        EXPECT_EQ(SV_PrepareSkeletonForBone(0, objs[i]), 0) << i;
    EngineEnv_ClearPrinted();
    EXPECT_EQ(SV_PrepareSkeletonForBone(0, objs[63]), 0);
    EXPECT_EQ(EngineEnv_CountOccurrences(EngineEnv_Printed(), "WARNING: SV_SKEL_MEMORY_SIZE exceeded\n"), 1);
    EXPECT_EQ(objs[63]->skel.mat, objs[0]->skel.mat); // handing out started over
    EXPECT_EQ(SV_PrepareSkeletonForBone(0, objs[0]), 0) << "the older skeletons are stale";
}

TEST_F(DObjSkelTest, ClientMemoryWarnsOncePerFrame)
{
    CL_BeginSkeletonFrame();
    std::vector<DObj *> objs;
    for (int i = 0; i < 66; ++i)
        objs.push_back(Build(i));
    for (int i = 0; i < 63; ++i)
        EXPECT_EQ(CL_PrepareSkeletonForBone(0, objs[i]), 0) << i;
    EngineEnv_ClearPrinted();
    EXPECT_EQ(CL_PrepareSkeletonForBone(0, objs[63]), 1);
    EXPECT_EQ(CL_PrepareSkeletonForBone(0, objs[64]), 1);
    EXPECT_EQ(EngineEnv_CountOccurrences(EngineEnv_Printed(),
                                         "WARNING: CL_SKEL_MEMORY_SIZE exceeded - not calculating skeleton\n"),
              1);
    CL_BeginSkeletonFrame();
    EXPECT_EQ(CL_PrepareSkeletonForBone(0, objs[65]), 0);
    EXPECT_EQ(CL_PrepareSkeletonForBone(200, objs[65]), 1);
}

// When the generation counter wraps, a server instance prepared in the
// generation that takes the same number one whole turn before is stale.
TEST_F(DObjSkelTest, ServerSkeletonsOfTheLastTurnAreStaleAfterTheGenerationWraps)
{
    DObj *obj = Com_BuildServerDObj(3, models, 2, nullptr);
    ASSERT_NE(obj, nullptr);
    SV_SetSkeletonGeneration(0);
    SV_BeginSkeletonFrame();
    ASSERT_EQ(SV_SkeletonGeneration(), 1u);
    EXPECT_EQ(SV_PrepareSkeletonForBone(5, obj), 0);
    PartMask_Set(obj->skel.modelPartBits, 5);
    SV_SetSkeletonGeneration(0xFFFFFFFFu);
    SV_BeginSkeletonFrame();
    ASSERT_EQ(SV_SkeletonGeneration(), 1u);
    EXPECT_EQ(SV_PrepareSkeletonForBone(5, obj), 0);
    EXPECT_EQ(obj->skel.modelPartBits.words[0], 0u);

    // A record released while zones change keeps its saved form through the wrap.
    Com_ReleaseAllDObjModels();
    SV_SetSkeletonGeneration(0xFFFFFFFFu);
    SV_BeginSkeletonFrame();
    Com_RebuildAllDObjs();
    EXPECT_EQ(obj->numModels, 2);
    EXPECT_EQ(DObj_GetModel(obj, 0), models[0].model);
    Com_FreeServerDObj(3);
}

// A new generation never takes 0, the number a cleared skeleton carries:
// the turn from -1 skips it, and the count wraps past its largest value
// without overflowing.
TEST(DObjSkelMemoryTest, GenerationsSkipZeroAndWrap)
{
    uint8_t bytes[64];
    DObjSkelMemory memory;
    DObjSkel_InitMemory(&memory, bytes, sizeof(bytes));
    memory.generation = -1;
    memory.used = 32;
    DObjSkel_NextGeneration(&memory);
    EXPECT_EQ(memory.generation, 1);
    EXPECT_EQ(memory.used, 0);
    memory.generation = INT_MAX;
    DObjSkel_NextGeneration(&memory);
    EXPECT_EQ(memory.generation, INT_MIN);
}

// A part mask holds bones 0 .. 127: bone 128 has none.
TEST(DObjSkelMemoryTest, BoneMasksEndAtTheLastBone)
{
    PartMask mask;
    ASSERT_TRUE(PartMask_OfBone(DOBJ_MAX_BONES - 1, &mask));
    EXPECT_TRUE(PartMask_Has(mask, DOBJ_MAX_BONES - 1));
    mask.words[0] = 1;
    EXPECT_FALSE(PartMask_OfBone(DOBJ_MAX_BONES, &mask));
    EXPECT_FALSE(PartMask_OfBone(-1, &mask));
    for (uint32_t word : mask.words)
        EXPECT_EQ(word, 0u);
}
