#include "tests/animation/anim_tree_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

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

// ---------------------------------------------------------------------------
// The indexed evaluation against the stream walk and a textbook evaluator

enum class RotKind
{
    None,
    Flat,
    Full,
    FlatConst,
    FullConst
};

enum class TransKind
{
    None,
    Const,
    Byte,
    Short
};

class SkeletonPathsTest : public SkeletonTest
{
protected:
    // A 16-bone binary tree: bone b hangs from bone (b - 1) / 2, named "b<n>".
    void SetUp() override
    {
        SkeletonTest::SetUp();
        XPartsTest parts;
        parts.roots = {"b0"};
        for (int b = 1; b < BONES; ++b)
            parts.bones.push_back({"b" + std::to_string(b), (b - 1) / 2, {1, 0.5f, 0.25f}, {0, 0, 2000}, 1});
        WriteModel("tree", parts);
        model = {Model("tree"), 0, 0};
    }

    // Keys of the kinds on frames 0, step, 2 step ... and the last key frame.
    XAnimTestBone Bone(int bone, RotKind rot, TransKind trans, int keyFrames, int step)
    {
        XAnimTestBone out;
        out.name = bone < 0 ? "ghost" : "b" + std::to_string(bone);
        std::vector<int> frames;
        for (int f = 0; f < keyFrames - 1; f += step)
            frames.push_back(f);
        frames.push_back(keyFrames - 1);
        const int keys = static_cast<int>(frames.size());
        auto value = [&](int range) { return static_cast<int>(rng() % (2 * range + 1)) - range; };
        out.is2D = rot == RotKind::Flat || rot == RotKind::FlatConst;
        const int rotKeys = rot == RotKind::None ? 0 : (rot == RotKind::Flat || rot == RotKind::Full ? keys : 1);
        for (int k = 0; k < rotKeys; ++k)
            out.rotKeys.push_back(out.is2D ? std::vector<int>{value(9000)}
                                           : std::vector<int>{value(9000), value(9000), value(9000)});
        if (rotKeys > 1)
            out.rotFrames = frames;
        for (int c = 0; c < 3; ++c)
        {
            out.mins[c] = static_cast<float>(value(100)) / 16.0f;
            out.size[c] = static_cast<float>(value(100) + 101) / 4096.0f;
        }
        if (trans == TransKind::Const)
        {
            out.constTrans = true;
            out.transKeys = {{0, 0, 0}};
        }
        else if (trans != TransKind::None)
        {
            out.small = trans == TransKind::Byte;
            out.transFrames = frames;
            const int range = out.small ? 255 : 65535;
            for (int k = 0; k < keys; ++k)
                out.transKeys.push_back({static_cast<int>(rng() % (range + 1)), static_cast<int>(rng() % (range + 1)),
                                         static_cast<int>(rng() % (range + 1))});
        }
        return out;
    }

    XAnim *Load(const char *name, const XAnimTest &desc)
    {
        const std::string bytes = XAnimTest_File(desc);
        XAnim *anim = XAnim_LoadFromBuffer(name, bytes.data(), static_cast<int>(bytes.size()), XModel_AllocHunk);
        EXPECT_NE(anim, nullptr) << name;
        return anim;
    }

    // Clears the skeleton and its memory, then asks for each mask in turn.
    void ComputeSequence(const std::vector<std::vector<int>> &masks)
    {
        memset(mat, 0, sizeof(mat));
        Prepare();
        for (const std::vector<int> &bones : masks)
        {
            PartMask mask = {};
            for (int b : bones)
                PartMask_Set(mask, b);
            DObj_ComputeSkeletonParts(obj, &mask);
        }
    }

    static constexpr int BONES = 16;
    std::mt19937 rng{26};
};

TEST_F(SkeletonPathsTest, IndexedLeavesMatchTheStreamWalkToTheBit)
{
    // Every rotation and translation kind, byte and 16-bit frame numbers (a
    // long track with its coarse table among them), an animation bone the
    // instance lacks, blends and an additive node.
    const RotKind rots[] = {RotKind::Full, RotKind::Flat, RotKind::FullConst, RotKind::FlatConst, RotKind::None};
    const TransKind transes[] = {TransKind::Byte, TransKind::Short, TransKind::Const, TransKind::None};
    XAnimTest a;
    a.frames = 30;
    a.looping = true;
    for (int b = 0; b < BONES; ++b)
        a.bones.push_back(Bone(b, rots[b % 5], transes[b % 4], 31, b % 3 ? 3 : 7));
    a.bones.push_back(Bone(-1, RotKind::Full, TransKind::Byte, 31, 3));
    XAnimTest b;
    b.frames = 400;
    for (int bone = 1; bone < BONES; ++bone)
        b.bones.push_back(Bone(bone, rots[(bone + 2) % 5], transes[(bone + 1) % 4], 400, bone == 5 ? 5 : 37));
    XAnimTest c;
    c.frames = 20;
    for (int bone = 0; bone < BONES; ++bone)
        c.bones.push_back(Bone(bone, RotKind::Full, TransKind::Byte, 20, 4));
    XAnimTest d;
    d.frames = 10;
    d.looping = true;
    for (int bone = 2; bone < 12; ++bone)
        d.bones.push_back(Bone(bone, RotKind::Full, bone % 2 ? TransKind::Short : TransKind::Byte, 11, 2));
    XAnim *anims[] = {Load("a", a), Load("b", b), Load("c", c), Load("d", d)};
    for (XAnim *anim : anims)
        ASSERT_NE(anim->trackIndex, nullptr) << anim->numBones;
    EXPECT_LT(anims[0]->trackIndex->frameListCount, 8); // tracks share their lists

    // 0 root: 1 leaf a, 2 blend (4 leaf b, 5 leaf c), 3 additive (6 leaf d).
    def = XAnim_AllocTreeDef("paths", 7, XModel_AllocHunk);
    XAnim_SetTreeBlendNode(3, def, 0, "root", 1, 0);
    XAnim_SetTreeLeafAnim(anims[0], def, 1, "a");
    XAnim_SetTreeBlendNode(2, def, 2, "mix", 4, 0);
    XAnim_SetTreeBlendNode(1, def, 3, "add", 6, XANIM_ADDITIVE);
    XAnim_SetTreeLeafAnim(anims[1], def, 4, "b");
    XAnim_SetTreeLeafAnim(anims[2], def, 5, "c");
    XAnim_SetTreeLeafAnim(anims[3], def, 6, "d");
    Instantiate();
    const float weights[] = {0, 0.6f, 0.4f, 0.5f, 0.7f, 0.3f, 1.0f};
    for (int e = 1; e <= 6; ++e)
        XAnim_BlendToWeight(e, obj, weights[e], 0.0f, 1.0f, 0, false);

    struct Case
    {
        float times[4]; // leaves a, b, c, d
        std::vector<std::vector<int>> masks;
    } cases[] = {
        {{0.37f, 0.81f, 0.05f, 0.5f}, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}},
        {{1.0f, 0.0f, 1.0f, 0.999f}, {{6}, {1, 2}, {15}}},
        {{0.5f, 0.25f, 0.75f, 0.125f}, {{13}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}},
        {{0.0f, 1.0f, 0.6f, 0.0f}, {{2}, {9, 4}}},
    };
    const int leaves[] = {1, 4, 5, 6};
    for (const Case &test : cases)
    {
        for (int l = 0; l < 4; ++l)
            XAnim_JumpToTime(leaves[l], &inst, test.times[l]);
        ComputeSequence(test.masks);
        BoneMatrix indexed[BONES];
        memcpy(indexed, mat, sizeof(indexed));
        const PartMask done = obj->skel.modelPartBits;

        // Again by the stream walk, with ancestors found by walking the
        // parent list.
        const XAnimTrackIndex *saved[4];
        for (int i = 0; i < 4; ++i)
        {
            saved[i] = anims[i]->trackIndex;
            anims[i]->trackIndex = nullptr;
        }
        const PartMask *ancestors = model.model->ancestors;
        model.model->ancestors = nullptr;
        ComputeSequence(test.masks);
        model.model->ancestors = ancestors;
        for (int i = 0; i < 4; ++i)
            anims[i]->trackIndex = saved[i];

        EXPECT_EQ(memcmp(&done, &obj->skel.modelPartBits, sizeof(done)), 0) << test.times[0];
        for (int bone = 0; bone < BONES; ++bone)
            EXPECT_EQ(memcmp(&indexed[bone], &mat[bone], sizeof(BoneMatrix)), 0)
                << "bone " << bone << " at " << test.times[0] << ", " << mat[bone].trans[0] << " walked, "
                << indexed[bone].trans[0] << " indexed";
    }
}

// Model-space positions the textbook way: per bone the weighted sum of each
// leaf's keys at its time, a normalised rotation, the mean translation, then
// 3x3 axes down the hierarchy.
struct ReferenceLeaf
{
    const XAnimTest *desc;
    float weight;
    float time;
};

static void ReferencePositions(const XModel *model, const std::vector<ReferenceLeaf> &leaves, int bones,
                               float (*positions)[3])
{
    double rot[16][4] = {}, trans[16][3] = {}, weight[16] = {};
    for (const ReferenceLeaf &leaf : leaves)
    {
        const int keyFrames = XAnimTest_KeyFrames(*leaf.desc);
        const double ft = leaf.time * (keyFrames - 1);
        auto keyAt = [&](const std::vector<int> &frames, double *f) {
            const int last = static_cast<int>(frames.size()) - 1;
            int i = 0;
            while (i < last - 1 && frames[i + 1] <= ft)
                ++i;
            *f = std::clamp((ft - frames[i]) / (frames[i + 1] - frames[i]), 0.0, 1.0);
            return i;
        };
        for (const XAnimTestBone &bone : leaf.desc->bones)
        {
            const int b = std::stoi(bone.name.substr(1));
            double f;
            const int i = keyAt(bone.rotFrames, &f);
            for (int k = 0; k < 2; ++k)
            {
                const std::vector<int> &key = bone.rotKeys[i + k];
                // w is stored implicitly: rebuilt as the nearest 16-bit value.
                const double w = std::floor(
                    std::sqrt(32767.0 * 32767.0 - key[0] * key[0] - key[1] * key[1] - key[2] * key[2]) + 0.5);
                const double q[4] = {key[0] / 32767.0, key[1] / 32767.0, key[2] / 32767.0, w / 32767.0};
                for (int c = 0; c < 4; ++c)
                    rot[b][c] += leaf.weight * (k ? f : 1 - f) * q[c];
            }
            const int j = keyAt(bone.transFrames, &f);
            for (int c = 0; c < 3; ++c)
                trans[b][c] += leaf.weight * (bone.mins[c] + bone.size[c] * ((1 - f) * bone.transKeys[j][c] +
                                                                             f * bone.transKeys[j + 1][c]));
            weight[b] += leaf.weight;
        }
    }
    double axes[16][3][3], pos[16][3];
    for (int b = 0; b < bones; ++b)
    {
        double *q = rot[b];
        const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        const double x = q[0] / length, y = q[1] / length, z = q[2] / length, w = q[3] / length;
        const double local[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
                                    {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
                                    {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)}};
        double t[3];
        for (int c = 0; c < 3; ++c)
            t[c] = trans[b][c] / weight[b] + (b ? model->trans[(b - 1) * 3 + c] : 0.0);
        if (b == 0)
        {
            memcpy(axes[0], local, sizeof(local));
            memcpy(pos[0], t, sizeof(t));
            continue;
        }
        const int parent = b - model->parentList[b - 1];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                axes[b][r][c] = local[r][0] * axes[parent][0][c] + local[r][1] * axes[parent][1][c] +
                                local[r][2] * axes[parent][2][c];
        for (int c = 0; c < 3; ++c)
            pos[b][c] = t[0] * axes[parent][0][c] + t[1] * axes[parent][1][c] + t[2] * axes[parent][2][c] +
                        pos[parent][c];
    }
    for (int b = 0; b < bones; ++b)
        for (int c = 0; c < 3; ++c)
            positions[b][c] = static_cast<float>(pos[b][c]);
}

TEST_F(SkeletonPathsTest, BonesAgreeWithATextbookEvaluator)
{
    XAnimTest descs[3];
    const int frames[3] = {30, 12, 300};
    for (int l = 0; l < 3; ++l)
    {
        descs[l].frames = frames[l];
        descs[l].looping = l != 1;
        const int keyFrames = XAnimTest_KeyFrames(descs[l]);
        for (int b = 0; b < BONES; ++b)
            descs[l].bones.push_back(Bone(b, RotKind::Full, l == 2 ? TransKind::Short : TransKind::Byte, keyFrames,
                                          l == 2 ? 7 : 1 + b % 3));
    }
    XAnim *anims[3] = {Load("x", descs[0]), Load("y", descs[1]), Load("z", descs[2])};
    BuildFlatTree({anims[0], anims[1], anims[2]});
    const float weights[3] = {0.5f, 0.25f, 0.25f}, times[3] = {0.3f, 1.0f, 0.71f};
    std::vector<ReferenceLeaf> leaves;
    for (int l = 0; l < 3; ++l)
    {
        XAnim_BlendToWeight(l + 1, obj, weights[l], 0.0f, 1.0f, 0, false);
        XAnim_JumpToTime(l + 1, &inst, times[l]);
        leaves.push_back({&descs[l], weights[l], times[l]});
    }
    float expected[BONES][3];
    ReferencePositions(model.model, leaves, BONES, expected);

    // The whole skeleton, and a deep bone alone with just its ancestors.
    const std::vector<std::vector<int>> requests[] = {{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
                                                      {{6}}};
    for (const std::vector<std::vector<int>> &request : requests)
    {
        ComputeSequence(request);
        for (int b = 0; b < BONES; ++b)
        {
            if (!PartMask_Has(obj->skel.modelPartBits, b))
                continue;
            // Single precision over a few levels: a few units of the last place.
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(mat[b].trans[c], expected[b][c], 1e-4f + 2e-6f * std::fabs(expected[b][c]))
                    << "bone " << b << " axis " << c;
        }
    }
    EXPECT_EQ(obj->skel.modelPartBits.words[0], 0xa2000000u); // bones 0, 2 and 6
}

// Additive blends: root (0) over a base leaf (1) and an additive node (2)
// playing one leaf (3). The additive turn is scaled by its weight and applied
// after the base pose's rotation; its translation is added on top.
TEST_F(SkeletonTest, AdditiveChildrenTurnTheBasePoseByTheirWeight)
{
    constexpr float S = QUARTER / 32767.0f; // sin and cos of 45 degrees as stored
    auto multiply = [](const float *a, const float *b, float *out) {
        out[0] = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
        out[1] = a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0];
        out[2] = a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3];
        out[3] = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
    };
    // The base turns c1 a quarter about z; the additive a quarter about x.
    XAnim *base = Anim("base", 16, true, {ConstBone("c1", {0, 0, QUARTER}, 0, 0, 4)});
    XAnim *add = Anim("add", 16, true, {ConstBone("c1", {QUARTER, 0, 0}, 0, 0, 2)});
    def = XAnim_AllocTreeDef("additive", 4, XModel_AllocHunk);
    XAnim_SetTreeBlendNode(2, def, 0, "root", 1, 0);
    XAnim_SetTreeLeafAnim(base, def, 1, "base");
    XAnim_SetTreeBlendNode(1, def, 2, "add", 3, XANIM_ADDITIVE);
    XAnim_SetTreeLeafAnim(add, def, 3, "addleaf");
    Instantiate();

    struct Case
    {
        float baseWeight, addWeight;
        float turn;    // of the additive, in half angles' sine (x) and cosine (w)
        float transZ;  // c1's translation offset
    } cases[] = {
        {1.0f, 1.0f, 1.0f, 4.0f + 2.0f},
        {1.0f, 0.5f, 0.5f, 4.0f + 1.0f},
        // No base playing: the additive alone adds nothing, c1 keeps its base pose.
        {0.0f, 1.0f, -1.0f, 0.0f},
    };
    for (const Case &c : cases)
    {
        XAnim_BlendToWeight(1, obj, c.baseWeight, 0.0f, 1.0f, 0, false);
        XAnim_BlendToWeight(2, obj, c.addWeight, 0.0f, 1.0f, 0, false);
        XAnim_BlendToWeight(3, obj, 1.0f, 0.0f, 1.0f, 0, false);
        Prepare();
        Compute({1});
        float q[4];
        Unit(mat[1], q);
        if (c.turn < 0.0f)
        {
            EXPECT_NEAR(q[0], 0.0f, 1e-6f);
            EXPECT_NEAR(q[2], 0.0f, 1e-6f);
            EXPECT_NEAR(mat[1].trans[2], 0.0f, 1e-6f);
            continue;
        }
        // r = (g n.x, 0, 0, g n.w + 1 - g) with g the weight: the turn about x
        // after the base's turn about z.
        const float g = c.turn;
        const float baseQ[4] = {0, 0, S, S};
        const float addQ[4] = {g * S, 0, 0, g * S + 1.0f - g};
        float expected[4];
        multiply(baseQ, addQ, expected);
        const float length = std::sqrt(expected[0] * expected[0] + expected[1] * expected[1] +
                                       expected[2] * expected[2] + expected[3] * expected[3]);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(q[i], expected[i] / length, 1e-4f) << "component " << i << " weight " << c.addWeight;
        EXPECT_NEAR(mat[1].trans[2], c.transZ, 1e-5f) << c.addWeight;
    }
}

// A blend below the top is scaled to its parent's weight: root over a leaf
// (1) and a blend node (2) of two leaves (3, 4); the nested pair's average
// counts with node 2's weight in the top-level average.
TEST_F(SkeletonTest, NestedBlendsCountWithTheirParentsWeight)
{
    XAnim *a = Anim("a", 16, true, {ConstBone("c1", {0, 0, 0}, 0, 0, 0)});
    XAnim *b = Anim("b", 16, true, {ConstBone("c1", {0, 0, 0}, 0, 0, 8)});
    XAnim *c = Anim("c", 16, true, {ConstBone("c1", {0, 0, 0}, 0, 0, 16)});
    def = XAnim_AllocTreeDef("nested", 5, XModel_AllocHunk);
    XAnim_SetTreeBlendNode(2, def, 0, "root", 1, 0);
    XAnim_SetTreeLeafAnim(a, def, 1, "a");
    XAnim_SetTreeBlendNode(2, def, 2, "pair", 3, 0);
    XAnim_SetTreeLeafAnim(b, def, 3, "b");
    XAnim_SetTreeLeafAnim(c, def, 4, "c");
    Instantiate();
    struct Case
    {
        float weights[4]; // entries 1 .. 4
        float transZ;
    } cases[] = {
        // 0.5 x 0 + 0.5 x (0.25 x 8 + 0.75 x 16) / 1 (the pair's own weights
        // sum to 1 or not, its mean counts with weight 0.5).
        {{0.5f, 0.5f, 0.25f, 0.75f}, 7.0f},
        {{0.5f, 0.5f, 1.0f, 3.0f}, 7.0f},
        {{0.25f, 0.75f, 1.0f, 1.0f}, 9.0f},
        // One child of the pair playing: it takes the pair's whole weight.
        {{0.5f, 0.5f, 0.0f, 0.2f}, 8.0f},
    };
    for (const Case &k : cases)
    {
        for (int e = 1; e <= 4; ++e)
            XAnim_BlendToWeight(e, obj, k.weights[e - 1], 0.0f, 1.0f, 0, false);
        Prepare();
        Compute({1});
        EXPECT_NEAR(mat[1].trans[2], k.transZ, 1e-5f) << k.weights[0] << " " << k.weights[2];
    }
}

// An instance built again, over models whose bones lie in another order,
// with a tree that already plays: each leaf's bone map follows the new
// numbering, and the old map is given back.
TEST_F(SkeletonTest, APlayingTreeFollowsTheBonesOfARebuiltInstance)
{
    WriteModel("swapped", ChainParts({"root"}, {"c2", "c1", "c3"}));
    BuildFlatTree({Anim("a", 16, true, {ConstBone("c1", {0, 0, QUARTER})})});
    XAnim_BlendToWeight(1, obj, 1.0f, 0.0f, 1.0f, 0, false);
    const ScrStringId oldMap = Node(1)->boneMap;
    const int strings = Scr_StringCount();
    Prepare();
    Compute({3});
    float q[4];
    Unit(mat[1], q);
    EXPECT_NEAR(2 * std::atan2(q[2], q[3]), 1.5707963f, 2e-3f);

    model = {Model("swapped"), 0, 0};
    obj = Com_BuildClientDObj(&model, 1, &inst, 1);
    ASSERT_NE(Node(1), nullptr);
    EXPECT_NE(Node(1)->boneMap, oldMap);
    EXPECT_EQ(Scr_StringCount(), strings);
    Prepare();
    Compute({3});
    Unit(mat[1], q); // c2 now: not animated
    EXPECT_NEAR(q[2], 0.0f, 1e-6f);
    Unit(mat[2], q); // c1 now
    EXPECT_NEAR(2 * std::atan2(q[2], q[3]), 1.5707963f, 2e-3f);
}
