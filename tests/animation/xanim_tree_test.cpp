#include "tests/animation/anim_tree_fixture.h"

#include "universal/dvar.h"

#include <cmath>

TEST_F(AnimTreeTest, BlendingMovesWeightsTowardTheirGoals)
{
    BuildFlatTree({Anim("a", 16, true), Anim("b", 16, true)});
    XAnim_BlendToWeight(1, obj, 0.0005f, 0.25f, 1.0f, 0, false);
    EXPECT_EQ(inst.root, 0); // below the least goal weight: nothing is created

    XAnim_BlendToWeight(1, obj, 1.0f, 0.25f, 1.0f, 0, false);
    ASSERT_NE(Node(1), nullptr);
    EXPECT_FLOAT_EQ(Node(1)->weight, 0.001f);
    EXPECT_EQ(Node(0)->weight, 1.0f); // the root plays at full weight
    for (int step = 0; step < 4; ++step)
        XAnim_AdvanceTreeTime(obj, 0.0625f, false);
    EXPECT_EQ(Node(1)->weight, 1.0f);
    EXPECT_EQ(Node(1)->goalTime, 0.0f);

    // Heading for 1 at 0.8, blended to 0.5 over 0.2: goalTime 0.2.
    XAnimInfo *info = XAnim_Info(XAnim_FindInfoNode(&inst, 1, 0));
    info->weight = 0.8f;
    info->goalWeight = 1.0f;
    info->goalTime = 0.1f;
    XAnim_BlendToWeight(1, obj, 0.5f, 0.2f, 1.0f, 0, false);
    EXPECT_FLOAT_EQ(info->goalTime, 0.2f);
    // Heading for 0.2 instead: min(remaining, 0.2) raised to 0.2 * 0.3 / 0.8.
    info->weight = 0.8f;
    info->goalWeight = 0.2f;
    info->goalTime = 0.05f;
    XAnim_BlendToWeight(1, obj, 0.5f, 0.2f, 1.0f, 0, false);
    EXPECT_FLOAT_EQ(info->goalTime, 0.075f);

    // A faded-out leaf is freed by the time pass.
    const int inUse = XAnim_InfoNodesInUse();
    XAnim_FadeOutAnim(1, &inst, 0.0f);
    XAnim_AdvanceTreeTime(obj, 0.0625f, false);
    EXPECT_EQ(Node(1), nullptr);
    EXPECT_EQ(XAnim_InfoNodesInUse(), inUse - 1);
}

TEST_F(AnimTreeTest, NonLoopingLeafHoldsJustBeforeItsEndThenEnds)
{
    // 17 frames at 16 per second: frequency 1.
    BuildFlatTree({Anim("once", 17, false, {}, {{"mid", 8}})});
    XAnim_BlendToWeight(1, obj, 1.0f, 0.0f, 1.0f, 7, false);
    XAnim_AdvanceTreeTime(obj, 0.75f, true);
    EXPECT_EQ(Node(1)->time, 0.75f);
    EXPECT_EQ(NotifyNames(), std::vector<std::string>({"mid"}));
    XAnim_AdvanceTreeTime(obj, 0.5f, true);
    EXPECT_EQ(Node(1)->time, 0.9999999f);
    EXPECT_FALSE(XAnim_IsFinished(1, &inst));
    XAnim_AdvanceTreeTime(obj, 0.5f, true);
    EXPECT_EQ(Node(1)->time, 1.0f);
    EXPECT_TRUE(XAnim_IsFinished(1, &inst));
    EXPECT_EQ(NotifyNames(), std::vector<std::string>({"end"}));
    XAnim_AdvanceTreeTime(obj, 0.5f, true); // resting at its end: "end" again
    EXPECT_EQ(NotifyNames(), std::vector<std::string>({"end"}));
    EXPECT_EQ(XAnim_Notifies()[0].notifyId, 7u);
}

TEST_F(AnimTreeTest, LoopingLeafWrapsAndReportsNotetracksInOrderOfPassing)
{
    // 16 frames looping at 16 per second: times are frame / 16.
    BuildFlatTree({Anim("loop", 16, true, {}, {{"early", 1}, {"half", 8}, {"late", 15}})});
    XAnim_BlendToWeight(1, obj, 1.0f, 0.0f, 1.0f, 3, false);
    XAnim_JumpToTime(1, &inst, 0.875f);
    XAnim_AdvanceTreeTime(obj, 0.25f, true);
    EXPECT_EQ(Node(1)->time, 0.125f);
    EXPECT_EQ(Node(1)->cycleCount, 1);
    EXPECT_TRUE(XAnim_IsFinished(1, &inst));
    EXPECT_EQ(NotifyNames(), std::vector<std::string>({"late", "end", "early"}));
    EXPECT_EQ(XAnim_Notifies()[0].fraction, 0.25f); // (0.9375 - 0.875) / 0.25
    EXPECT_EQ(XAnim_Notifies()[2].fraction, 0.75f); // (1 + 0.0625 - 0.875) / 0.25

    // Huge rates wrap in one step; non-finite ones do not move.
    XAnimInfo *info = XAnim_Info(XAnim_FindInfoNode(&inst, 1, 0));
    info->rate = 1.0e30f;
    XAnim_AdvanceTreeTime(obj, 0.25f, false);
    EXPECT_GE(info->time, 0.0f);
    EXPECT_LT(info->time, 1.0f);
    const float before = info->time;
    info->rate = NAN;
    XAnim_AdvanceTreeTime(obj, 0.25f, false);
    EXPECT_EQ(info->time, before);
    info->rate = INFINITY;
    XAnim_AdvanceTreeTime(obj, 0.25f, false);
    EXPECT_EQ(info->time, before);
}

TEST_F(AnimTreeTest, NotifyListStopsAt128Entries)
{
    std::vector<XAnimTestNote> notes;
    for (int i = 0; i < 200; ++i)
        notes.push_back({"n" + std::to_string(i), 1 + i});
    BuildFlatTree({Anim("busy", 240, true, {}, notes)});
    XAnim_BlendToWeight(1, obj, 1.0f, 0.0f, 1.0f, 1, false);
    XAnim_AdvanceTreeTime(obj, 0.999f, true);
    EXPECT_EQ(XAnim_NotifyCount(), XANIM_MAX_NOTIFIES);
    EXPECT_EQ(std::string(XAnim_Notifies()[0].name), "n0");
    for (int i = 1; i < XAnim_NotifyCount(); ++i)
        EXPECT_LE(XAnim_Notifies()[i - 1].fraction, XAnim_Notifies()[i].fraction);

    // The server's pass per entity starts from an empty list.
    const XAnimSyncTime sync = {0.0f, 0};
    XAnim_UpdateWeights(obj, inst.root, &sync, 1.0f / 240, true, nullptr);
    EXPECT_FALSE(XAnim_AdvanceTimeWithNotifies(obj, 1.0f / 240));
    EXPECT_EQ(XAnim_NotifyCount(), 1);
}

TEST_F(AnimTreeTest, ExclusiveBlendFadesSiblingsByTheLargestWeight)
{
    BuildFlatTree({Anim("a", 16, true), Anim("b", 16, true), Anim("c", 16, true)});
    XAnim_BlendToWeight(1, obj, 0.5f, 0.0f, 1.0f, 0, false);
    XAnim_BlendToWeight(2, obj, 0.25f, 0.0f, 1.0f, 0, false);
    XAnim_BlendToWeightExclusive(3, obj, 1.0f, 0.5f, 1.0f);
    // Siblings fade over 0.5 x max(0.5, 0.25, |1 - 0|): the new node has no
    // weight yet.
    EXPECT_EQ(Node(1)->goalTime, 0.5f);
    EXPECT_EQ(Node(1)->goalWeight, 0.0f);
    EXPECT_EQ(Node(2)->goalWeight, 0.0f);
    EXPECT_EQ(Node(3)->goalWeight, 1.0f);

    // Again once the others are gone: the fade is instant.
    for (int i = 0; i < 16; ++i)
        XAnim_AdvanceTreeTime(obj, 0.0625f, false);
    EXPECT_EQ(Node(1), nullptr);
    XAnim_BlendToWeight(1, obj, 0.5f, 0.0f, 1.0f, 0, false);
    XAnim_Info(XAnim_FindInfoNode(&inst, 1, 0))->weight = 0.0f;
    XAnim_BlendToWeightExclusive(3, obj, 1.0f, 0.5f, 1.0f);
    EXPECT_EQ(Node(1)->goalTime, 0.0f);
}

TEST_F(AnimTreeTest, SyncGroupsKeepOnePhaseAndRestartAsACopy)
{
    // root -> sync-looping group (1) -> two leaves of different lengths (2, 3).
    def = XAnim_AllocTreeDef("sync", 4, XModel_AllocHunk);
    XAnim_SetTreeBlendNode(1, def, 0, "root", 1, 0);
    XAnim_SetTreeBlendNode(2, def, 1, "group", 2, XANIM_SYNC_LOOPING);
    XAnim_SetTreeLeafAnim(Anim("walk", 16, true), def, 2, "walk");
    XAnim_SetTreeLeafAnim(Anim("run", 8, true, {}, {}, 16), def, 3, "run"); // frequency 2
    XAnim_SetupSyncNodes(def, 0);
    EXPECT_TRUE(def->entries[1].u.blend.flags & XANIM_SYNC_ROOT);
    Instantiate();
    XAnim_BlendToWeightRaiseParents(2, obj, 0.5f, 0.0f, 1.0f, 0, false);
    XAnim_BlendToWeight(3, obj, 0.5f, 0.0f, 1.0f, 0, false);
    EXPECT_EQ(Node(1)->goalWeight, 1.0f);
    XAnim_AdvanceTreeTime(obj, 0.25f, false);
    // Group frequency (0.5 x 1 + 0.5 x 2) / 1 = 1.5: both at 0.375.
    EXPECT_EQ(Node(1)->time, 0.375f);
    EXPECT_EQ(Node(2)->time, 0.375f);
    EXPECT_EQ(Node(3)->time, 0.375f);

    const int old = XAnim_FindInfoNode(&inst, 1, 0);
    XAnim_BlendToWeight(2, obj, 0.5f, 0.25f, 1.0f, 0, true);
    const int fresh = XAnim_FindInfoNode(&inst, 1, 0);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(XAnim_Info(fresh)->time, 0.0f);
    EXPECT_EQ(XAnim_Info(old)->goalWeight, 0.0f);
    EXPECT_EQ(XAnim_Info(old)->goalTime, 0.25f);
}

TEST_F(AnimTreeTest, DefinitionErrors)
{
    struct Case
    {
        const char *what;
        void (*build)(XAnim *, XAnim *);
    } cases[] = {
        {"Do not nest additives",
         [](XAnim *, XAnim *) {
             XAnimTreeDef *d = XAnim_AllocTreeDef("t", 4, XModel_AllocHunk);
             XAnim_SetTreeBlendNode(1, d, 0, "root", 1, 0);
             XAnim_SetTreeBlendNode(1, d, 1, "outer", 2, XANIM_ADDITIVE);
             XAnim_SetTreeBlendNode(1, d, 2, "inner", 3, XANIM_ADDITIVE);
         }},
        {"animation cannot be sync looping and sync nonlooping",
         [](XAnim *l, XAnim *) {
             XAnimTreeDef *d = XAnim_AllocTreeDef("t", 2, XModel_AllocHunk);
             XAnim_SetTreeBlendNode(1, d, 0, "root", 1, XANIM_SYNC_LOOPING | XANIM_SYNC_NONLOOPING);
             XAnim_SetTreeLeafAnim(l, d, 1, "l");
             XAnim_SetupSyncNodes(d, 0);
         }},
        {"cannot be sync looping and nonlooping",
         [](XAnim *, XAnim *o) {
             XAnimTreeDef *d = XAnim_AllocTreeDef("t", 2, XModel_AllocHunk);
             XAnim_SetTreeBlendNode(1, d, 0, "root", 1, XANIM_SYNC_LOOPING);
             XAnim_SetTreeLeafAnim(o, d, 1, "o");
             XAnim_SetupSyncNodes(d, 0);
         }},
        {"cannot be sync nonlooping and looping",
         [](XAnim *l, XAnim *) {
             XAnimTreeDef *d = XAnim_AllocTreeDef("t", 2, XModel_AllocHunk);
             XAnim_SetTreeBlendNode(1, d, 0, "root", 1, XANIM_SYNC_NONLOOPING);
             XAnim_SetTreeLeafAnim(l, d, 1, "l");
             XAnim_SetupSyncNodes(d, 0);
         }},
        // A group inside a group: the count is of the levels from the inner
        // group down its first children to a leaf (names not kept: its index).
        {"duplicate specification of animation sync in '', 2 nodes above '2'",
         [](XAnim *l, XAnim *) {
             XAnimTreeDef *d = XAnim_AllocTreeDef("t", 5, XModel_AllocHunk);
             XAnim_SetTreeBlendNode(1, d, 0, "root", 1, 0);
             XAnim_SetTreeBlendNode(1, d, 1, "outer", 2, XANIM_SYNC_LOOPING);
             XAnim_SetTreeBlendNode(1, d, 2, "inner", 3, XANIM_SYNC_LOOPING);
             XAnim_SetTreeBlendNode(1, d, 3, "mid", 4, 0);
             XAnim_SetTreeLeafAnim(l, d, 4, "l");
             XAnim_SetupSyncNodes(d, 0);
         }},
    };
    for (const Case &c : cases)
    {
        // Each error drops the level and the hunk memory the animations lay in.
        XAnim *loop = Anim("l", 16, true);
        XAnim *once = Anim("o", 17, false);
        error.clear();
        EXPECT_FALSE(Guard([&] { c.build(loop, once); })) << c.what;
        EXPECT_NE(error.find(c.what), std::string::npos) << error;
    }
}

TEST_F(AnimTreeTest, LengthAndQueries)
{
    XAnim *anim = Anim("len", 31, true, {}, {{"hit", 3}}, 30);
    EXPECT_EQ(XAnim_GetLengthMsec(anim), 1033);
    anim->framerate = 0.0f;
    EXPECT_EQ(XAnim_GetLengthMsec(anim), 0);
    BuildFlatTree({anim});
    EXPECT_TRUE(XAnim_IsLooped(1, def));
    EXPECT_TRUE(XAnim_HasNotetrack(1, def, Name("hit")));
    EXPECT_EQ(XAnim_GetWeight(1, &inst), 0.0f);
    EXPECT_TRUE(XAnim_IsFinished(1, &inst));
    char text[2048];
    XAnim_DisplayTree(obj, text, sizeof(text), "> ");
    EXPECT_STREQ(text, "> NO TREE\n");

    // A clone plays the same nodes on its own.
    XAnim_BlendToWeight(1, obj, 1.0f, 0.0f, 1.0f, 0, false);
    XAnimInstance copy = {def, 0};
    const int before = XAnim_InfoNodesInUse();
    XAnim_CloneInstance(&copy, &inst);
    EXPECT_EQ(XAnim_InfoNodesInUse(), before * 2);
    XAnim_FreeInfoTree(&copy, copy.root);
    EXPECT_EQ(copy.root, 0);
    EXPECT_EQ(XAnim_InfoNodesInUse(), before);
}

// A node refused by a full pool leaves its bone map's count as it was: both a
// new node and a copied one take their reference before they are refused.
// (Each refusal drops the level, so each starts from a fresh pool and tree.)
TEST_F(AnimTreeTest, AFullInfoPoolKeepsTheCountsOfTheBoneMapItRefused)
{
    for (const bool copying : {false, true})
    {
        XAnim_InitInfoPool();
        model = {Model("body"), 0, 0};
        XAnim *anim = Anim("many", 2, true, {ConstBone("c1", {0, 0, 0})});
        BuildFlatTree(std::vector<XAnim *>(XANIM_INFO_POOL_SIZE, anim));
        int entry = 1;
        while (XAnim_InfoNodesInUse() < XANIM_INFO_POOL_SIZE - 1)
            XAnim_BlendToWeight(entry++, obj, 1.0f, 0.0f, 1.0f, 0, false);
        const ScrStringId map = Node(1)->boneMap;
        const int refs = Scr_StringRefCount(map);
        XAnimInstance copy = {def, 0};
        const int leaf = XAnim_FindInfoNode(&inst, 1, 0);
        EXPECT_FALSE(Guard([&] {
            if (copying)
                XAnim_CopySubtree(&inst, &copy, leaf, 0);
            else
                XAnim_BlendToWeight(entry, obj, 1.0f, 0.0f, 1.0f, 0, false);
        })) << copying;
        EXPECT_NE(error.find("exceeded maximum number of anim info"), std::string::npos) << error;
        EXPECT_EQ(Scr_StringRefCount(map), refs) << copying;
    }
}

// A bone map is a byte string; one of more than 255 bytes is given back with
// its own length, whatever zero bytes lie inside it.
TEST_F(AnimTreeTest, LongBoneMapsAreGivenBackWhole)
{
    std::vector<XAnimTestBone> bones(250);
    for (size_t b = 0; b < bones.size(); ++b)
    {
        bones[b].name = "wide" + std::to_string(b);
        bones[b].is2D = true;
    }
    BuildFlatTree({Anim("wide", 16, true, bones)});
    XAnim_BlendToWeight(1, obj, 1.0f, 0.0f, 1.0f, 0, false);
    const int strings = Scr_StringCount();
    for (int round = 0; round < 3; ++round)
    {
        XAnim_FadeOutAnim(1, &inst, 0.0f);
        XAnim_AdvanceTreeTime(obj, 0.0625f, false);
        ASSERT_EQ(Node(1), nullptr);
        EXPECT_EQ(Scr_StringCount(), strings - 1) << round;
        XAnim_BlendToWeight(1, obj, 1.0f, 0.0f, 1.0f, 0, false);
        EXPECT_EQ(Scr_StringCount(), strings) << round;
    }
}

// A missing animation plays a copy of "void"; in a sync group whose looping
// it does not match it becomes "void_loop". Only missing default files are
// errors (each drops the level, which takes the hunk's animations with it).
TEST_F(AnimTreeTest, MissingAnimationsAreSubstitutedByTheDefaults)
{
    auto writeDefault = [](const char *name, bool looping) {
        XAnimTest desc;
        desc.frames = 1;
        desc.looping = looping;
        XFileTest_Write(std::string("xanim/") + name, XAnimTest_File(desc));
    };
    auto build = [&] {
        XAnim *ghost = XAnim_FindOrLoad("ghost", XModel_AllocHunk);
        def = XAnim_AllocTreeDef("sync", 4, XModel_AllocHunk);
        XAnim_SetTreeBlendNode(1, def, 0, "root", 1, 0);
        XAnim_SetTreeBlendNode(2, def, 1, "group", 2, XANIM_SYNC_LOOPING);
        XAnim_SetTreeLeafAnim(ghost, def, 2, "ghost");
        XAnim_SetTreeLeafAnim(Anim("walk", 16, true), def, 3, "walk");
        XAnim_SetupSyncNodes(def, 0);
    };
    const struct
    {
        const char *write;
        const char *message;
    } errors[] = {{nullptr, "Cannot find xanim 'void'."},
                  {"void", "Cannot find 'xanim/void_loop'.\nThis is a default xanim file that you should have.\n"}};
    for (const auto &c : errors)
    {
        if (c.write)
            writeDefault(c.write, false);
        error.clear();
        EXPECT_FALSE(Guard(build));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }

    writeDefault("void_loop", true);
    EngineEnv_ClearPrinted();
    ASSERT_TRUE(Guard(build)) << error;
    EXPECT_NE(EngineEnv_Printed().find("WARNING: Couldn't find xanim 'ghost', using default xanim 'void' instead\n"),
              std::string::npos);
    XAnim *ghost = XAnim_FindOrLoad("ghost", XModel_AllocHunk);
    EXPECT_EQ(ghost->isDefault, 1);
    EXPECT_STREQ(ghost->name, "ghost");
    EXPECT_EQ(XAnim_FindLoaded("void")->isDefault, 0);
    EXPECT_EQ(def->entries[2].u.anim, XAnim_FindLoaded("void_loop"));
    Instantiate();
    XAnim_BlendToWeightRaiseParents(2, obj, 1.0f, 0.0f, 1.0f, 0, false);
    XAnim_AdvanceTreeTime(obj, 0.25f, false);
    EXPECT_NE(Node(2), nullptr);
}

// With "developer" on when the pool starts, definitions keep their names and a
// leaf playing a stand-in for a missing animation says so.
TEST_F(AnimTreeTest, KeptNamesMarkMissingLeaves)
{
    Dvar_DeclareInt("developer", 0, 0, 2, 0, "");
    Dvar_AssignTextByName("developer", "1", DVAR_SOURCE_INTERNAL);
    XAnim_InitInfoPool();
    XAnimTest desc;
    desc.frames = 1;
    XFileTest_Write("xanim/void", XAnimTest_File(desc));
    BuildFlatTree({XAnim_FindOrLoad("ghost", XModel_AllocHunk), Anim("walk", 16, true)});
    EXPECT_STREQ(def->name, "flat");
    EXPECT_STREQ(XAnim_DescribeEntry(def, 0), "root");
    EXPECT_STREQ(XAnim_DescribeEntry(def, 1), "^3leaf0 (missing)");
    EXPECT_STREQ(XAnim_DescribeEntry(def, 2), "leaf1");
    // With fast files an animation is missing when the asset database has
    // none of its name, whatever its record says.
    Dvar_DeclareBool("useFastFile", false, 0, "");
    Dvar_AssignTextByName("useFastFile", "1", DVAR_SOURCE_INTERNAL);
    def->entries[2].u.anim->name = "unzoned";
    EXPECT_STREQ(XAnim_DescribeEntry(def, 2), "^3leaf1 (missing)");
    Dvar_AssignTextByName("useFastFile", "0", DVAR_SOURCE_INTERNAL);
    Dvar_AssignTextByName("developer", "0", DVAR_SOURCE_INTERNAL);
}

// Notetracks on the first and on the last frame: a looping leaf reports each
// once per cycle (the last frame's with "end" on the wrap); a non-looping one
// reports its last frame's with "end" on the step that reaches 1, not on the
// step that holds just before it, and then "end" alone while it rests.
TEST_F(AnimTreeTest, NotetracksOnTheFirstAndLastFramesComeOncePerPass)
{
    using Names = std::vector<std::string>;
    struct Case
    {
        bool looping;
        std::vector<Names> perStep; // steps of a quarter of the animation
    } cases[] = {
        {true, {{"start"}, {}, {}, {"last", "end"}, {"start"}, {}, {}, {"last", "end"}}},
        {false, {{"start"}, {}, {}, {}, {"last", "end"}, {"end"}}},
    };
    for (const Case &c : cases)
    {
        // Frequency 1 either way: 16 frames looping or 17 frames not, 16 per second.
        XAnim *anim = Anim(c.looping ? "ends_loop" : "ends_once", c.looping ? 16 : 17, c.looping, {},
                           {{"start", 0}, {"last", 16}}, 16);
        BuildFlatTree({anim});
        XAnim_BlendToWeight(1, obj, 1.0f, 0.0f, 1.0f, 2, false);
        for (size_t step = 0; step < c.perStep.size(); ++step)
        {
            XAnim_AdvanceTreeTime(obj, 0.25f, true);
            EXPECT_EQ(NotifyNames(), c.perStep[step]) << (c.looping ? "looping" : "once") << " step " << step;
        }
        XAnim_FreeInfoTree(&inst, inst.root);
    }
}

// A sync group's own notify id reports "end" when the group wraps or reaches
// its end; a non-looping group holds just before its end for one step.
TEST_F(AnimTreeTest, SyncGroupsReportTheirEnd)
{
    for (const bool looping : {true, false})
    {
        def = XAnim_AllocTreeDef("group", 4, XModel_AllocHunk);
        XAnim_SetTreeBlendNode(1, def, 0, "root", 1, 0);
        XAnim_SetTreeBlendNode(2, def, 1, "group", 2, looping ? XANIM_SYNC_LOOPING : XANIM_SYNC_NONLOOPING);
        // Frequency 1 and 2 (looping) or 1 and 1 (non-looping).
        XAnim_SetTreeLeafAnim(Anim("g1", looping ? 16 : 17, looping, {}, {}, 16), def, 2, "g1");
        XAnim_SetTreeLeafAnim(Anim("g2", looping ? 8 : 17, looping, {}, {}, 16), def, 3, "g2");
        XAnim_SetupSyncNodes(def, 0);
        Instantiate();
        XAnim_BlendToWeightRaiseParents(2, obj, 1.0f, 0.0f, 1.0f, 0, false);
        XAnim_BlendToWeight(3, obj, 1.0f, 0.0f, 1.0f, 0, false);
        XAnim_BlendToWeight(1, obj, 1.0f, 0.0f, 1.0f, 9, false);
        if (looping)
        {
            // Group frequency 1.5: from 0.75 a step of 0.25 s wraps to 0.125.
            XAnim_JumpToTime(1, &inst, 0.75f);
            XAnim_AdvanceTreeTime(obj, 0.25f, true);
            EXPECT_EQ(Node(1)->time, 0.125f);
            EXPECT_EQ(Node(2)->time, 0.125f);
            EXPECT_EQ(Node(3)->cycleCount, 1);
            EXPECT_EQ(NotifyNames(), std::vector<std::string>({"end"}));
            EXPECT_EQ(XAnim_Notifies()[0].notifyId, 9u);
            EXPECT_FLOAT_EQ(XAnim_Notifies()[0].fraction, (1.0f - 0.75f) / 0.375f);
        }
        else
        {
            XAnim_AdvanceTreeTime(obj, 0.75f, true);
            EXPECT_TRUE(NotifyNames().empty());
            XAnim_AdvanceTreeTime(obj, 0.5f, true);
            EXPECT_EQ(Node(1)->time, 0.9999999f);
            EXPECT_EQ(Node(3)->time, 0.9999999f);
            EXPECT_TRUE(NotifyNames().empty());
            XAnim_AdvanceTreeTime(obj, 0.5f, true);
            EXPECT_EQ(Node(1)->time, 1.0f);
            EXPECT_EQ(Node(2)->time, 1.0f);
            EXPECT_EQ(NotifyNames(), std::vector<std::string>({"end"}));
        }
        XAnim_FreeInfoTree(&inst, inst.root);
    }
}

// Restarting a leaf on a blend: with no blend time its time goes back to 0;
// with one, a fresh copy fades in while the old fades out (and is freed once
// faded); a fresh node or one that has just wrapped is left as it is.
TEST_F(AnimTreeTest, RestartingALeafResetsOrCopiesIt)
{
    BuildFlatTree({Anim("a", 16, true)});
    XAnim_BlendToWeight(1, obj, 1.0f, 0.0f, 1.0f, 0, false);
    const int first = XAnim_FindInfoNode(&inst, 1, 0);
    XAnim_BlendToWeight(1, obj, 1.0f, 0.25f, 1.0f, 0, true); // at time 0: nothing to restart
    EXPECT_EQ(XAnim_FindInfoNode(&inst, 1, 0), first);
    XAnim_BlendToWeight(1, obj, 1.0f, 0.0f, 1.0f, 0, false);

    XAnim_AdvanceTreeTime(obj, 0.5f, false);
    const int inUse = XAnim_InfoNodesInUse();
    XAnim_BlendToWeight(1, obj, 1.0f, 0.0f, 1.0f, 0, true);
    EXPECT_EQ(XAnim_FindInfoNode(&inst, 1, 0), first);
    EXPECT_EQ(Node(1)->time, 0.0f);
    EXPECT_EQ(XAnim_InfoNodesInUse(), inUse);

    // Just wrapped (the weight pass has not yet caught the cycle up): kept.
    XAnim_JumpToTime(1, &inst, 0.875f);
    XAnim_AdvanceTreeTime(obj, 0.25f, false);
    XAnim_BlendToWeight(1, obj, 1.0f, 0.25f, 1.0f, 0, true);
    EXPECT_EQ(XAnim_FindInfoNode(&inst, 1, 0), first);
    EXPECT_EQ(Node(1)->time, 0.125f);

    XAnim_AdvanceTreeTime(obj, 0.25f, false);
    XAnim_BlendToWeight(1, obj, 1.0f, 0.25f, 1.0f, 0, true);
    const int copy = XAnim_FindInfoNode(&inst, 1, 0);
    EXPECT_NE(copy, first);
    EXPECT_EQ(XAnim_InfoNodesInUse(), inUse + 1);
    EXPECT_EQ(XAnim_Info(copy)->time, 0.0f);
    EXPECT_FLOAT_EQ(XAnim_Info(copy)->weight, 0.001f);
    EXPECT_EQ(XAnim_Info(copy)->goalWeight, 1.0f);
    EXPECT_EQ(XAnim_Info(first)->goalWeight, 0.0f);
    EXPECT_EQ(XAnim_Info(first)->goalTime, 0.25f);
    // Fading the whole tree: the second copy of an entry keeps its shorter time.
    XAnim_FadeOutInfoTree(&inst, inst.root, 1.0f, true);
    EXPECT_EQ(XAnim_Info(copy)->goalTime, 1.0f);
    EXPECT_EQ(XAnim_Info(first)->goalTime, 0.25f);
    XAnim_BlendToWeight(1, obj, 1.0f, 0.25f, 1.0f, 0, false);
    XAnim_BlendToWeight(0, obj, 1.0f, 0.0f, 1.0f, 0, false);
    XAnim_AdvanceTreeTime(obj, 0.25f, false);
    EXPECT_EQ(XAnim_InfoNodesInUse(), inUse);
    EXPECT_EQ(XAnim_FindInfoNode(&inst, 1, 0), copy);
    EXPECT_EQ(Node(1)->weight, 1.0f);
}

// A leaf under a blend node without weight does not advance: outside a sync
// group it rests at time 0, inside one it takes the group's phase, so it
// comes in in step when its parent's weight rises.
TEST_F(AnimTreeTest, LeavesUnderSilentParentsRestOrFollowTheirGroup)
{
    for (const bool synced : {false, true})
    {
        // 0 root -> 1 group (sync looping or plain) -> 2 leaf, 3 blend -> 4 leaf.
        def = XAnim_AllocTreeDef("silent", 5, XModel_AllocHunk);
        XAnim_SetTreeBlendNode(1, def, 0, "root", 1, 0);
        XAnim_SetTreeBlendNode(2, def, 1, "group", 2, synced ? XANIM_SYNC_LOOPING : 0);
        XAnim_SetTreeLeafAnim(Anim("s1", 16, true, {}, {}, 16), def, 2, "s1");
        XAnim_SetTreeBlendNode(1, def, 3, "quiet", 4, 0);
        XAnim_SetTreeLeafAnim(Anim("s2", 16, true, {}, {}, 16), def, 4, "s2");
        XAnim_SetupSyncNodes(def, 0);
        Instantiate();
        XAnim_BlendToWeightRaiseParents(2, obj, 1.0f, 0.0f, 1.0f, 0, false);
        XAnim_BlendToWeight(4, obj, 1.0f, 0.0f, 1.0f, 0, false); // its parent is made with no weight
        ASSERT_NE(Node(3), nullptr);
        EXPECT_EQ(Node(3)->weight, 0.0f);
        for (int step = 1; step <= 3; ++step)
        {
            XAnim_AdvanceTreeTime(obj, 0.25f, false);
            ASSERT_NE(Node(4), nullptr) << step; // kept for its goal weight
            // The weight pass of the step set it to the phase the step began at.
            EXPECT_EQ(Node(4)->time, synced ? 0.25f * (step - 1) : 0.0f) << synced << " step " << step;
            EXPECT_EQ(Node(2)->time, 0.25f * step);
        }
        XAnim_BlendToWeight(3, obj, 1.0f, 0.0f, 1.0f, 0, false);
        XAnim_AdvanceTreeTime(obj, 0.25f, false);
        // In the group it joins at the group's 0.75 and wraps with it; alone it starts from 0.
        EXPECT_EQ(Node(4)->time, synced ? 0.0f : 0.25f) << synced;
        EXPECT_EQ(Node(2)->time, 0.0f);
        XAnim_FreeInfoTree(&inst, inst.root);
    }
}

// The debug text of a playing tree (the server's anim dump): one line per
// node, indented by depth, coloured by weight against goal; leaves give
// their real time step (across a wrap too), sync nodes their times.
TEST_F(AnimTreeTest, TheTreeDumpDescribesEachNode)
{
    auto named = [this](const char *name) {
        XAnim *anim = Anim(name, 16, true, {}, {}, 16);
        XAnim_Register(anim, name, XModel_AllocHunk);
        return anim;
    };
    // 0 root -> 1 walk, 2 run, 3 sync group -> 4 loop.
    def = XAnim_AllocTreeDef("dump", 5, XModel_AllocHunk);
    XAnim_SetTreeBlendNode(3, def, 0, "root", 1, 0);
    XAnim_SetTreeLeafAnim(named("walk"), def, 1, "walk");
    XAnim_SetTreeLeafAnim(named("run"), def, 2, "run");
    XAnim_SetTreeBlendNode(1, def, 3, "group", 4, XANIM_SYNC_LOOPING);
    XAnim_SetTreeLeafAnim(named("loop"), def, 4, "loop");
    XAnim_SetupSyncNodes(def, 0);
    Instantiate();
    XAnim_BlendToWeight(1, obj, 1.0f, 0.5f, 1.0f, 0, false); // rising
    XAnim_BlendToWeight(2, obj, 1.0f, 0.0f, 1.0f, 0, false);
    XAnim_FadeOutAnim(2, &inst, 0.5f);                     // falling
    XAnim_BlendToWeightRaiseParents(4, obj, 1.0f, 0.0f, 1.0f, 0, false);
    XAnim_JumpToTime(1, &inst, 0.8125f);
    XAnim_AdvanceTreeTime(obj, 0.25f, false);
    char text[2048];
    XAnim_DisplayTree(obj, text, sizeof(text), "> ");
    EXPECT_STREQ(text, "> 0: (weight) 1.00 -> 1.00\n"
                       " ^4walk: (weight) 0.50 -> 1.00, (time) 0.81 -> 0.06, (realtimedelta) 0.25\n"
                       " ^1run: (weight) 0.50 -> 0.00, (time) 0.00 -> 0.25, (realtimedelta) 0.25\n"
                       " 3: (weight) 1.00 -> 1.00, (time) 0.00 -> 0.25\n"
                       "  loop: (weight) 1.00 -> 1.00, (time) 0.00 -> 0.25, (realtimedelta) 0.25\n"
                       "\n");
    // A buffer too small for the dump ends it there.
    char small[40];
    XAnim_DisplayTree(obj, small, sizeof(small), "> ");
    EXPECT_EQ(std::string(small), std::string(text).substr(0, sizeof(small) - 1));
}

// Fading the children of an entry fades each playing child over the time
// and leaves the entry itself; an entry without a node fades nothing.
TEST_F(AnimTreeTest, FadingChildrenLeavesTheirParent)
{
    // 0 root -> 1 leaf, 2 blend -> 3, 4 leaves.
    def = XAnim_AllocTreeDef("fade", 5, XModel_AllocHunk);
    XAnim_SetTreeBlendNode(2, def, 0, "root", 1, 0);
    XAnim_SetTreeLeafAnim(Anim("f1", 16, true), def, 1, "f1");
    XAnim_SetTreeBlendNode(2, def, 2, "pair", 3, 0);
    XAnim_SetTreeLeafAnim(Anim("f3", 16, true), def, 3, "f3");
    XAnim_SetTreeLeafAnim(Anim("f4", 16, true), def, 4, "f4");
    Instantiate();
    XAnim_BlendToWeight(1, obj, 1.0f, 0.0f, 1.0f, 0, false);
    XAnim_FadeOutChildren(2, &inst, 0.5f); // entry 2 has no node yet
    EXPECT_EQ(Node(1)->goalWeight, 1.0f);
    XAnim_BlendToWeightRaiseParents(3, obj, 1.0f, 0.0f, 1.0f, 0, false);
    XAnim_BlendToWeight(4, obj, 0.5f, 0.0f, 1.0f, 0, false);
    XAnim_FadeOutChildren(2, &inst, 0.5f);
    for (int e : {3, 4})
    {
        EXPECT_EQ(Node(e)->goalWeight, 0.0f) << e;
        EXPECT_EQ(Node(e)->goalTime, 0.5f) << e;
    }
    EXPECT_EQ(Node(2)->goalWeight, 1.0f);
    EXPECT_EQ(Node(1)->goalWeight, 1.0f);
    // Once faded they are freed; their parent stays.
    XAnim_AdvanceTreeTime(obj, 0.5f, false);
    EXPECT_EQ(Node(3), nullptr);
    EXPECT_EQ(Node(4), nullptr);
    EXPECT_NE(Node(2), nullptr);
}

// A negative rate would step backward: the step is refused, so the time
// stays where it is (never below 0, never wrapping), nothing is reported and
// a non-looping leaf does not finish.
TEST_F(AnimTreeTest, NegativeRatesHoldTheTime)
{
    for (const bool looping : {true, false})
    {
        BuildFlatTree({Anim("back", looping ? 16 : 17, looping, {}, {{"early", 1}}, 16)});
        XAnim_BlendToWeight(1, obj, 1.0f, 0.0f, -1.0f, 4, false);
        XAnim_JumpToTime(1, &inst, 0.5f);
        for (int step = 0; step < 3; ++step)
        {
            XAnim_AdvanceTreeTime(obj, 0.25f, true);
            EXPECT_EQ(Node(1)->time, 0.5f) << looping;
            EXPECT_EQ(Node(1)->cycleCount, 0) << looping;
            EXPECT_EQ(XAnim_NotifyCount(), 0) << looping;
            EXPECT_FALSE(XAnim_IsFinished(1, &inst)) << looping;
        }
        XAnim_FreeInfoTree(&inst, inst.root);
    }
}

// A clone keeps every playing node with its state and its siblings in entry
// order (lookups stop at the first later entry, so an order turned round
// would lose nodes).
TEST_F(AnimTreeTest, ACloneKeepsEveryNodeInOrder)
{
    // 0 root -> 1, 2 leaves, 3 blend -> 4, 5 leaves.
    def = XAnim_AllocTreeDef("clone", 6, XModel_AllocHunk);
    XAnim_SetTreeBlendNode(3, def, 0, "root", 1, 0);
    XAnim_SetTreeLeafAnim(Anim("k1", 16, true), def, 1, "k1");
    XAnim_SetTreeLeafAnim(Anim("k2", 16, true), def, 2, "k2");
    XAnim_SetTreeBlendNode(2, def, 3, "pair", 4, 0);
    XAnim_SetTreeLeafAnim(Anim("k4", 16, true), def, 4, "k4");
    XAnim_SetTreeLeafAnim(Anim("k5", 16, true), def, 5, "k5");
    Instantiate();
    const float weights[] = {0, 0.3f, 0.7f, 1.0f, 0.4f, 0.6f};
    for (int e = 5; e >= 1; --e) // created last entry first
        XAnim_BlendToWeightRaiseParents(e, obj, weights[e], 0.0f, 1.0f, e, false);
    for (int e = 1; e <= 5; ++e)
        if (e != 3)
            XAnim_JumpToTime(e, &inst, 0.1f * e);
    // Two copies of entry 1: the fresh one first, the fading one after it.
    XAnim_BlendToWeight(1, obj, 0.3f, 0.25f, 1.0f, 1, true);

    XAnimInstance copy = {def, 0};
    XAnim_CloneInstance(&copy, &inst);
    const XAnimInfo *fresh = XAnim_Info(XAnim_Info(copy.root)->firstChild);
    ASSERT_EQ(fresh->animIndex, 1);
    EXPECT_EQ(fresh->time, 0.0f);
    ASSERT_NE(fresh->next, 0);
    const XAnimInfo *fading = XAnim_Info(fresh->next);
    EXPECT_EQ(fading->animIndex, 1);
    EXPECT_FLOAT_EQ(fading->time, 0.1f);
    EXPECT_EQ(fading->goalWeight, 0.0f);
    for (int e = 0; e <= 5; ++e)
    {
        const int from = XAnim_FindInfoNode(&inst, e, 0), to = XAnim_FindInfoNode(&copy, e, 0);
        ASSERT_NE(to, 0) << e;
        EXPECT_NE(to, from) << e;
        EXPECT_EQ(XAnim_GetTime(e, &copy), XAnim_GetTime(e, &inst)) << e;
        EXPECT_EQ(XAnim_GetWeight(e, &copy), XAnim_GetWeight(e, &inst)) << e;
        EXPECT_EQ(XAnim_Info(to)->notifyId, XAnim_Info(from)->notifyId) << e;
        EXPECT_EQ(XAnim_Info(to)->boneMap, XAnim_Info(from)->boneMap) << e;
        int previous = -1;
        for (int c = XAnim_Info(to)->firstChild; c; c = XAnim_Info(c)->next)
        {
            EXPECT_GE(XAnim_Info(c)->animIndex, previous) << e;
            EXPECT_EQ(XAnim_Info(c)->parent, to) << e;
            previous = XAnim_Info(c)->animIndex;
        }
    }
    XAnim_FreeInfoTree(&copy, copy.root);
}

// Raising parents: each ancestor with no goal weight is blended to 1 over
// the same time (notify id 0); one that already has a goal keeps it. The
// node itself is made even for a goal weight of 0.
TEST_F(AnimTreeTest, RaisingParentsBlendsOnlySilentAncestors)
{
    // 0 root -> 1 blend -> 2 blend -> 3 leaf.
    def = XAnim_AllocTreeDef("raise", 4, XModel_AllocHunk);
    XAnim_SetTreeBlendNode(1, def, 0, "root", 1, 0);
    XAnim_SetTreeBlendNode(1, def, 1, "outer", 2, 0);
    XAnim_SetTreeBlendNode(1, def, 2, "inner", 3, 0);
    XAnim_SetTreeLeafAnim(Anim("r3", 16, true), def, 3, "r3");
    Instantiate();
    XAnim_BlendToWeight(1, obj, 0.5f, 0.0f, 1.0f, 6, false);
    XAnim_BlendToWeightRaiseParents(3, obj, 0.0f, 0.4f, 2.0f, 5, false);
    ASSERT_NE(Node(3), nullptr);
    EXPECT_EQ(Node(3)->goalWeight, 0.0f);
    EXPECT_EQ(Node(3)->notifyId, 5);
    EXPECT_EQ(Node(3)->rate, 2.0f);
    // inner had no goal: raised to 1 over 0.4 s from 0.001, notify id 0.
    EXPECT_EQ(Node(2)->goalWeight, 1.0f);
    EXPECT_FLOAT_EQ(Node(2)->weight, 0.001f);
    EXPECT_FLOAT_EQ(Node(2)->goalTime, 0.4f);
    EXPECT_EQ(Node(2)->rate, 1.0f);
    EXPECT_EQ(Node(2)->notifyId, 0);
    // outer already heads for 0.5: kept.
    EXPECT_EQ(Node(1)->goalWeight, 0.5f);
    EXPECT_EQ(Node(1)->notifyId, 6);
}
