#include "tests/animation/anim_tree_fixture.h"

#include <cmath>

class SkeletonTest : public AnimTreeTest
{
protected:
    void Prepare()
    {
        DObj_ClearSkeleton(obj);
        obj->skel.mat = mat;
    }

    void Compute(std::initializer_list<int> bones)
    {
        PartMask mask = {};
        for (int b : bones)
            PartMask_Set(mask, b);
        DObj_ComputeSkeletonParts(obj, &mask);
    }

    // The unit rotation of a computed bone (sign fixed by w >= 0).
    static void Unit(const BoneMatrix &m, float *q)
    {
        const float length = std::sqrt(m.quat[0] * m.quat[0] + m.quat[1] * m.quat[1] + m.quat[2] * m.quat[2] +
                                        m.quat[3] * m.quat[3]);
        const float s = (m.quat[3] < 0 ? -1.0f : 1.0f) / length;
        for (int i = 0; i < 4; ++i)
            q[i] = m.quat[i] * s;
    }

    BoneMatrix mat[DOBJ_MAX_BONES];
};

constexpr int QUARTER = 23170; // sin 45 degrees x 32767

TEST_F(SkeletonTest, WeightedChildrenAverageAndSingleCoverageIsKept)
{
    XAnim *a = Anim("a", 16, true, {ConstBone("c1", {0, 0, QUARTER}, 0, 0, 4)});
    XAnim *b = Anim("b", 16, true, {ConstBone("c1", {0, 0, 0}, 0, 0, 8), ConstBone("c2", {0, 0, QUARTER})});
    BuildFlatTree({a, b});
    XAnim_BlendToWeight(1, obj, 0.25f, 0.0f, 1.0f, 0, false);
    XAnim_BlendToWeight(2, obj, 0.75f, 0.0f, 1.0f, 0, false);
    Prepare();
    Compute({3});

    // c1: translation (0.25 x 4 + 0.75 x 8) over its base (1, 0, 0).
    EXPECT_NEAR(mat[1].trans[0], 1.0f, 1e-5f);
    EXPECT_NEAR(mat[1].trans[2], 7.0f, 1e-5f);
    float q[4];
    Unit(mat[1], q);
    const float z = 0.25f * QUARTER / 32767.0f, w = 0.25f * 0.70710677f + 0.75f;
    const float length = std::sqrt(z * z + w * w);
    EXPECT_NEAR(q[2], z / length, 1e-4f);
    EXPECT_NEAR(q[3], w / length, 1e-4f);
    // c2 only in b: a quarter turn on top of c1's.
    float c2[4];
    Unit(mat[2], c2);
    const float angle = 2 * std::atan2(c2[2], c2[3]) - 2 * std::atan2(q[2], q[3]);
    EXPECT_NEAR(angle, 1.5707963f, 2e-3f);
    // c3 is animated by neither: base rotation, base offset.
    const float dx = mat[3].trans[0] - mat[2].trans[0], dy = mat[3].trans[1] - mat[2].trans[1];
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), 1.0f, 1e-4f);
}

TEST_F(SkeletonTest, LeafTimesPickTheirKeysAndTimeOneUsesTheLast)
{
    XAnimTestBone bone;
    bone.name = "c1";
    bone.rotKeys = {{0, 0, 0}, {0, 0, QUARTER}};
    bone.rotFrames = {0, 16};
    bone.transKeys = {{0, 0, 0}, {0, 0, 200}};
    bone.transFrames = {0, 16};
    bone.size[2] = 0.05f;
    BuildFlatTree({Anim("turn", 16, true, {bone})});
    XAnim_BlendToWeight(1, obj, 1.0f, 0.0f, 1.0f, 0, false);
    struct Case
    {
        float time;
        float angle;
        float height;
    } cases[] = {{0.0f, 0.0f, 0.0f}, {0.5f, 0.7853982f, 5.0f}, {1.0f, 1.5707963f, 10.0f}};
    for (const Case &c : cases)
    {
        XAnim_JumpToTime(1, &inst, c.time);
        Prepare();
        Compute({1});
        float q[4];
        Unit(mat[1], q);
        EXPECT_NEAR(2 * std::atan2(q[2], q[3]), c.angle, 2e-3f) << c.time;
        EXPECT_NEAR(mat[1].trans[2], c.height, 1e-4f) << c.time;
    }
}

TEST_F(SkeletonTest, RequestsDoOnlyWhatIsMissing)
{
    BuildFlatTree({Anim("a", 16, true, {ConstBone("c2", {0, 0, QUARTER})})});
    XAnim_BlendToWeight(1, obj, 1.0f, 0.0f, 1.0f, 0, false);
    Prepare();
    Compute({2});
    // The ancestors were completed; c3 was not asked for.
    EXPECT_TRUE(PartMask_Has(obj->skel.modelPartBits, 0));
    EXPECT_TRUE(PartMask_Has(obj->skel.modelPartBits, 1));
    EXPECT_FALSE(PartMask_Has(obj->skel.modelPartBits, 3));
    mat[2].trans[0] = 1234.0f; // a bone already done is not touched again
    Compute({2});
    EXPECT_EQ(mat[2].trans[0], 1234.0f);
    // An all-bones mask stops at the bone count.
    PartMask all;
    for (uint32_t &word : all.words)
        word = 0xffffffffu;
    DObj_ComputeSkeletonParts(obj, &all);
    EXPECT_EQ(obj->skel.modelPartBits.words[0], 0xf0000000u);
    EXPECT_EQ(obj->skel.modelPartBits.words[1], 0u);
    EXPECT_EQ(mat[2].trans[0], 1234.0f);

    // The base pose skeleton agrees with the model's base matrices.
    BoneMatrix base[4];
    PartMask c3 = {};
    PartMask_Set(c3, 3);
    DObj_ComputeBasePoseParts(&c3, obj, base);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(base[3].trans[i], model.model->baseMat[3].trans[i], 1e-5f);
}

TEST_F(SkeletonTest, ControlledBonesTurnAboutBoneZerosFrame)
{
    BuildFlatTree({Anim("a", 16, true, {ConstBone("c2", {0, 0, QUARTER}), ConstBone("root", {0, 0, QUARTER})})});
    XAnim_BlendToWeight(1, obj, 1.0f, 0.0f, 1.0f, 0, false);
    Prepare();
    PartMask needed = {};
    PartMask_Set(needed, 2);
    const float yaw[3] = {0, 90, 0};
    DObj_OverrideBoneRotation(2, obj, &needed, yaw);
    Compute({2});
    // The animation's quarter turn of c2 is replaced: root and c1 turn a
    // quarter, c2's controller another quarter about the root's up axis.
    float q[4];
    Unit(mat[2], q);
    EXPECT_NEAR(std::fabs(2 * std::atan2(q[2], q[3])), 3.1415927f, 2e-3f);
}

TEST_F(SkeletonTest, Bone127IsNeverAnimated)
{
    std::vector<std::string> chain;
    for (int i = 1; i < 127; ++i)
        chain.push_back("c" + std::to_string(i));
    WriteModel("big", ChainParts({"root"}, chain));
    WriteModel("one", ChainParts({"solo"}, {}));
    DObjModel models[2] = {{Model("big"), 0, 0}, {Model("one"), Scr_InternText("root"), 0}};
    // "ghost" is no bone of the instance: it maps to 127 too.
    XAnim *anim = Anim("all", 16, true, {ConstBone("solo", {0, 0, QUARTER}), ConstBone("ghost", {0, 0, QUARTER})});
    def = XAnim_AllocTreeDef("big", 2, XModel_AllocHunk);
    XAnim_SetTreeBlendNode(1, def, 0, "root", 1, 0);
    XAnim_SetTreeLeafAnim(anim, def, 1, "all");
    inst = XAnimInstance{def, 0};
    obj = Com_BuildClientDObj(models, 2, &inst, 2);
    ASSERT_EQ(obj->numBones, 128);
    XAnim_BlendToWeight(1, obj, 1.0f, 0.0f, 1.0f, 0, false);
    Prepare();
    Compute({127});
    EXPECT_EQ(mat[127].quat[2], 0.0f);
    EXPECT_EQ(mat[127].quat[3], 1.0f);
}

TEST_F(SkeletonTest, OneThreadClaimsASkeletonAtATime)
{
    BuildFlatTree({Anim("a", 16, true)});
    EXPECT_TRUE(DObj_TryClaimSkeleton(obj));
    EXPECT_FALSE(DObj_TryClaimSkeleton(obj));
    DObj_ReleaseSkeleton(obj);
    EXPECT_TRUE(DObj_TryClaimSkeleton(obj));
    DObj_ReleaseSkeleton(obj);
}

TEST_F(SkeletonTest, BlendsDeeperThanTheBufferDropTheirContribution)
{
    std::vector<std::string> chain;
    for (int i = 1; i < 127; ++i)
        chain.push_back("c" + std::to_string(i));
    WriteModel("wide", ChainParts({"root"}, chain));
    model = {Model("wide"), 0, 0};
    // Blend node i (entries 2i) has children: a leaf and blend node i + 1;
    // every level below the top needs a region of 127 poses, and the
    // seventh does not fit.
    constexpr int DEPTH = 8;
    XAnim *leaf = Anim("pose", 16, true, {ConstBone("c1", {0, 0, QUARTER})});
    def = XAnim_AllocTreeDef("deep", 2 * DEPTH + 1, XModel_AllocHunk);
    for (int i = 0; i < DEPTH; ++i)
    {
        XAnim_SetTreeBlendNode(2, def, 2 * i, "blend", 2 * i + 1, 0);
        XAnim_SetTreeLeafAnim(leaf, def, 2 * i + 1, "pose");
    }
    XAnim_SetTreeLeafAnim(leaf, def, 2 * DEPTH, "pose");
    Instantiate();
    ASSERT_EQ(obj->numBones, 127);
    for (int e = 1; e <= 2 * DEPTH; ++e)
        XAnim_BlendToWeightRaiseParents(e, obj, 0.5f, 0.0f, 1.0f, 0, false);
    Prepare();
    EngineEnv_ClearPrinted();
    Compute({1});
    EXPECT_EQ(EngineEnv_CountOccurrences(EngineEnv_Printed(), "max calculation buffer exceeded\n"), 1);
    float q[4];
    Unit(mat[1], q);
    EXPECT_NEAR(2 * std::atan2(q[2], q[3]), 1.5707963f, 2e-3f); // every leaf that counted turns c1 a quarter
}
