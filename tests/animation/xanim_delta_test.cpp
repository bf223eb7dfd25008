#include "tests/animation/anim_tree_fixture.h"

class RootMotionTest : public AnimTreeTest
{
protected:
    // A looping 16-frame animation whose root moves `travel` units along x
    // per cycle.
    static XAnim *Walk(const char *name, int travel)
    {
        XAnimTest desc;
        desc.frames = 16;
        desc.looping = true;
        desc.framerate = 16;
        desc.delta = true;
        desc.rootTrans.transKeys = {{0, 0, 0}, {travel, 0, 0}};
        desc.rootTrans.transFrames = {0, 16};
        const std::string bytes = XAnimTest_File(desc);
        return XAnim_LoadFromBuffer(name, bytes.data(), static_cast<int>(bytes.size()), XModel_AllocHunk);
    }
};

TEST_F(RootMotionTest, MotionBetweenTimesCountsAWrapAsTravel)
{
    BuildFlatTree({Walk("walk", 100), Anim("still", 16, true)});
    float trans[3], rot[2];
    XAnim_RootMotionBetween(1, def, trans, rot, 0.875f, 0.125f);
    EXPECT_FLOAT_EQ(trans[0], 25.0f);
    EXPECT_FLOAT_EQ(rot[1], 1.0f);
    XAnim_RootMotionAt(1, def, trans, rot, 0.5f);
    EXPECT_FLOAT_EQ(trans[0], 50.0f);
    XAnim_RootMotionBetween(1, def, trans, rot, 0.5f, 0.5f);
    EXPECT_EQ(trans[0], 0.0f);
    EXPECT_EQ(rot[0], 0.0f);
    EXPECT_FLOAT_EQ(rot[1], 1.0f);
    // No root-motion part, or a blend entry: no motion.
    for (int entry : {0, 2})
    {
        XAnim_RootMotionBetween(entry, def, trans, rot, 0.25f, 0.5f);
        EXPECT_EQ(trans[0], 0.0f);
        EXPECT_EQ(rot[0], 0.0f);
        EXPECT_EQ(rot[1], 1.0f);
    }
}

TEST_F(RootMotionTest, BlendedTreesAverageTheirTranslations)
{
    BuildFlatTree({Walk("slow", 100), Walk("fast", 200)});
    XAnim_BlendToWeight(1, obj, 0.5f, 0.0f, 1.0f, 0, false);
    XAnim_BlendToWeight(2, obj, 0.5f, 0.0f, 1.0f, 0, false);
    XAnim_JumpToTime(1, &inst, 0.5f);
    XAnim_JumpToTime(2, &inst, 0.5f);
    float trans[3], rot[2];
    XAnim_RootMotionOfSubtree(0, obj, rot, trans);
    EXPECT_FLOAT_EQ(trans[0], 75.0f);
    EXPECT_FLOAT_EQ(rot[1], 1.0f);
    // The last step of the tree: 0.25 s moves slow 25 and fast 50 units.
    XAnim_AdvanceTreeTime(obj, 0.25f, false);
    XAnim_RootMotionOfTree(obj, trans, rot);
    EXPECT_FLOAT_EQ(trans[0], 37.5f);
}

// Root keys at the edge of the frame-number width: 256 key frames keep byte
// frame numbers, 257 keep 16-bit ones; either reads its own.
TEST_F(RootMotionTest, RootKeysReadTheirFrameNumbersAtEitherWidth)
{
    for (const int frames : {256, 257})
    {
        XAnimTest desc;
        desc.frames = frames;
        desc.delta = true;
        desc.rootTrans.transKeys = {{0, 0, 0}, {100, 0, 0}};
        desc.rootTrans.transFrames = {0, 200};
        const std::string bytes = XAnimTest_File(desc);
        XAnim *anim = XAnim_LoadFromBuffer("edge", bytes.data(), static_cast<int>(bytes.size()), XModel_AllocHunk);
        ASSERT_NE(anim, nullptr) << frames;
        BuildFlatTree({anim});
        float trans[3], rot[2];
        XAnim_RootMotionAt(1, def, trans, rot, 0.5f);
        // Half way is frame (frames - 1) / 2, between the keys at 0 and 200.
        EXPECT_NEAR(trans[0], 100.0f * (frames - 1) * 0.5f / 200.0f, 1e-3f) << frames;
    }
}
