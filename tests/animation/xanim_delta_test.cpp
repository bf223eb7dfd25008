#include "tests/animation/anim_tree_fixture.h"

#include <cmath>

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

// A looping 16-frame animation that turns a quarter turn about z and moves
// 100 units along x per cycle. Its rotation at a time is the stored (z, w)
// keys mixed linearly; the angle that mix stands for is the geometric oracle.
class TurningRootMotionTest : public RootMotionTest
{
protected:
    static constexpr int QUARTER_Z = 23170; // sin 45 degrees x 32767: w rebuilt as 23170

    static XAnim *Turn(const char *name)
    {
        XAnimTest desc;
        desc.frames = 16;
        desc.looping = true;
        desc.framerate = 16;
        desc.delta = true;
        desc.rootRotKeys = {0, QUARTER_Z};
        desc.rootRotFrames = {0, 16};
        desc.rootTrans.transKeys = {{0, 0, 0}, {100, 0, 0}};
        desc.rootTrans.transFrames = {0, 16};
        const std::string bytes = XAnimTest_File(desc);
        return XAnim_LoadFromBuffer(name, bytes.data(), static_cast<int>(bytes.size()), XModel_AllocHunk);
    }

    // The turn about z at normalised time t, in radians.
    static double Angle(double t)
    {
        return 2.0 * std::atan2(QUARTER_Z * t, 32767.0 + (QUARTER_Z - 32767.0) * t);
    }

    static double AngleOf(const float *rot) { return 2.0 * std::atan2(rot[0], rot[1]); }
};

// Movement between two times is expressed in the frame the root faces at the
// first time, the tree's last step in the frame it faces at the step's end;
// a wrap adds a cycle's travel in either case.
TEST_F(TurningRootMotionTest, MotionIsExpressedInTheFrameOfTheChosenTime)
{
    BuildFlatTree({Turn("turn")});
    struct Case
    {
        float t0, t1;
        double travel; // along x in the animation's own frame
    } cases[] = {
        {0.25f, 0.75f, 50.0},
        {0.0f, 1.0f, 100.0},
        {0.875f, 0.125f, 25.0}, // wrapped
    };
    for (const Case &c : cases)
    {
        float trans[3], rot[2];
        XAnim_RootMotionBetween(1, def, trans, rot, c.t0, c.t1);
        // The turn from t0 to t1 (a wrap turns back through the cycle's start).
        EXPECT_NEAR(AngleOf(rot), Angle(c.t1) - Angle(c.t0), 1e-4) << c.t0;
        const double a = Angle(c.t0);
        EXPECT_NEAR(trans[0], c.travel * std::cos(a), 1e-3) << c.t0;
        EXPECT_NEAR(trans[1], -c.travel * std::sin(a), 1e-3) << c.t0;
        EXPECT_EQ(trans[2], 0.0f);
    }

    // Where the root stands half way: half the travel, the mixed keys.
    float trans[3], rot[2];
    XAnim_RootMotionAt(1, def, trans, rot, 0.5f);
    EXPECT_FLOAT_EQ(trans[0], 50.0f);
    EXPECT_NEAR(AngleOf(rot), Angle(0.5), 1e-5);

    // The tree's last step, 0.25 to 0.75 at frequency 1: the frame at 0.75.
    XAnim_BlendToWeight(1, obj, 1.0f, 0.0f, 1.0f, 0, false);
    XAnim_JumpToTime(1, &inst, 0.25f);
    XAnim_AdvanceTreeTime(obj, 0.5f, false);
    ASSERT_EQ(Node(1)->time, 0.75f);
    XAnim_RootMotionOfTree(obj, trans, rot);
    EXPECT_NEAR(AngleOf(rot), Angle(0.75) - Angle(0.25), 1e-4);
    EXPECT_NEAR(trans[0], 50.0 * std::cos(Angle(0.75)), 1e-3);
    EXPECT_NEAR(trans[1], -50.0 * std::sin(Angle(0.75)), 1e-3);
    // Where the subtree stands now.
    XAnim_RootMotionOfSubtree(0, obj, rot, trans);
    EXPECT_FLOAT_EQ(trans[0], 75.0f);
    EXPECT_NEAR(AngleOf(rot), Angle(0.75), 1e-5);
}
