// Loading the collision map from BSP lumps: the records and counts, the leaf
// brush trees, the scratch box, visibility, the entity text, and hostile maps
// (truncated or oversized lumps, indices past their arrays, non-finite planes,
// a cyclic tree), each refused with a drop error naming the lump.
#include "tests/collision/cm_test_fixture.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

namespace
{

class CmLoad : public CollisionTest
{
};

TEST_F(CmLoad, BoxRoomRecords)
{
    BspTestMap map = BspTest_BoxRoom();
    map.materials[0].contents = 0x20000005; // the two stripped bits and solid
    ASSERT_TRUE(Load(map)) << error;
    EXPECT_EQ(cm.isInUse, 1);
    EXPECT_STREQ(cm.name, "maps/mp/test.d3dbsp");
    EXPECT_EQ(cm.materialCount, 3u);
    EXPECT_EQ(cm.materials[0].contentFlags, CONTENTS_SOLID);
    EXPECT_EQ(cm.brushCount, 6);
    EXPECT_EQ(cm.brushes[0].contents, CONTENTS_SOLID);
    EXPECT_EQ(cm.brushes[0].mins[2], -16.0f);
    EXPECT_EQ(cm.brushes[0].maxs[2], 0.0f);
    EXPECT_EQ(cm.submodelCount, 1u);
    // The world model's bounds are widened by 1.
    EXPECT_EQ(cm.submodels[0].mins[0], -529.0f);
    EXPECT_EQ(cm.submodels[0].maxs[2], 273.0f);
    // The box brush follows the map's brushes.
    EXPECT_EQ(cm.boxBrush, &cm.brushes[6]);
    EXPECT_EQ(cm.boxBrush->contents, -1);
    EXPECT_EQ(cm.boxBrush->axialMaterialNum[1][2], -1);
    EXPECT_EQ(cm.leafBrushes[cm.leafBrushCount], 6);
    EXPECT_EQ(cm.leafBrushNodes[0].leafBrushCount, 0); // the dummy
    EXPECT_EQ(cm.checksum, 0u);
    for (uint32_t i = 0; i < cm.planeCount; i++)
        EXPECT_EQ(cm.planes[i].type, Plane_TypeOfNormal(cm.planes[i].normal));
}

TEST_F(CmLoad, EveryLayoutVersionLoads)
{
    for (uint32_t version : {14u, 15u, 18u, 19u, 22u})
    {
        SCOPED_TRACE(version);
        ASSERT_TRUE(Load(BspTest_Ramp(), version)) << error;
        EXPECT_EQ(cm.brushCount, 7);
        EXPECT_EQ(cm.brushes[6].sideCount, 1u);
        // The leaves' brush ranges sit at another offset before version 15:
        // read at the wrong one, the ramp is in no leaf.
        const Vec3 underSlope = {200, 0, 50}, overSlope = {50, 0, 100};
        EXPECT_EQ(CM_PointContentsInModel(underSlope, 0), CONTENTS_SOLID);
        EXPECT_EQ(CM_PointContentsInModel(overSlope, 0), 0);
        cm.isInUse = 0; // let the next version load under the same name
    }
}

TEST_F(CmLoad, SameNameKeepsDataAndResetsThreadRecords)
{
    ASSERT_TRUE(Load(BspTest_BoxRoom())) << error;
    const CollisionBrush *brushes = cm.brushes;
    const Vec3 start = {0, 0, 100}, end = {0, 0, -100}, zero = {0, 0, 0};
    Trace(start, end, zero, zero);
    EXPECT_EQ(CM_ThreadTraceData()->checkCount, 1u);
    // The render and worker threads' records, as their traces and scratch
    // boxes leave them.
    for (int slot = 1; slot < MAX_CM_TRACE_THREADS; slot++)
    {
        TraceThreadData *record = Sys_GetThreadDataForSlot(static_cast<ThreadIndex>(slot))->trace;
        ASSERT_NE(record, nullptr) << slot;
        record->checkCount = 9;
        record->box->contents = CONTENTS_WATER;
        record->boxModel->maxs[0] = 99.0f;
    }
    uint32_t checksum = 7;
    ASSERT_TRUE(Guard([&] { CM_LoadMap("maps/mp/test.d3dbsp", &checksum); }));
    EXPECT_EQ(cm.brushes, brushes);
    EXPECT_EQ(CM_ThreadTraceData()->checkCount, 0u);
    EXPECT_EQ(checksum, 0u);
    for (int slot = 1; slot < MAX_CM_TRACE_THREADS; slot++)
    {
        const TraceThreadData *record = Sys_GetThreadDataForSlot(static_cast<ThreadIndex>(slot))->trace;
        EXPECT_EQ(record->checkCount, 0u) << slot;
        EXPECT_EQ(record->box->contents, -1) << slot;
        EXPECT_EQ(record->boxModel->maxs[0], cm.boxModel.maxs[0]) << slot;
    }
}

// The hunk is not reset at every map change: a server that loads maps for
// weeks must not leave the threads' partition stamps behind at each load.
TEST_F(CmLoad, LoadsLeaveNoPartitionStampsBehindInTheHunk)
{
    std::vector<BspTestLump> lumps = BspTest_MapLumps(BspTest_BoxRoom(), 22);
    lumps.push_back({LUMP_COLLISIONPARTITIONS, std::string(24, 0)});
    const std::string twoPartitions = BspTest_BuildFile(22, lumps);
    ASSERT_TRUE(LoadBytes(twoPartitions)) << error;
    ASSERT_EQ(cm.partitionCount, 2u);
    int highAfterSecond = 0;
    for (int load = 2; load <= 20; load++)
    {
        CM_ThreadTraceData()->partitionCheckStamps[1] = 7;
        ASSERT_TRUE(Guard([] { CM_LoadMap("maps/mp/test.d3dbsp", nullptr); })) << error;
        EXPECT_EQ(CM_ThreadTraceData()->partitionCheckStamps[1], 0u) << load;
        if (load == 2)
            highAfterSecond = Hunk_GetUsage().highPermanent;
    }
    EXPECT_EQ(Hunk_GetUsage().highPermanent, highAfterSecond);

    // A map with more partitions gets stamps for all of them, cleared.
    CM_UnloadMap();
    lumps.back().bytes = std::string(12 * 4000, 0);
    ASSERT_TRUE(LoadBytes(BspTest_BuildFile(22, lumps), "maps/mp/bigger.d3dbsp")) << error;
    ASSERT_EQ(cm.partitionCount, 4000u);
    const uint32_t *stamps = CM_ThreadTraceData()->partitionCheckStamps;
    EXPECT_EQ(std::count(stamps, stamps + 4000, 0u), 4000);
}

TEST_F(CmLoad, NullNameIsRefused)
{
    EXPECT_FALSE(Guard([] { CM_LoadMap("", nullptr); }));
    EXPECT_NE(error.find("CM_LoadMap: NULL name"), std::string::npos);
}

TEST_F(CmLoad, LeafBrushTreeWithStraddlingBrushes)
{
    BspTestMap map;
    BspTest_AddStandardMaterials(map);
    const float xs[][2] = {{0, 10}, {20, 30}, {100, 110}, {120, 130}, {5, 125}};
    for (const auto &x : xs)
        map.brushes.push_back({{x[0], 0, 0}, {x[1], 10, 10}, 0, {}});
    map.worldBrushCount = 5;
    ASSERT_TRUE(Load(map)) << error;
    const Vec3 inside = {50, 5, 5};
    const CollisionLeaf &leaf = cm.leafs[CM_LeafIndexAtPoint(inside)];
    ASSERT_NE(leaf.leafBrushNode, 0);
    const LeafBrushNode *root = &cm.leafBrushNodes[leaf.leafBrushNode];
    EXPECT_EQ(root->leafBrushCount, -1);
    EXPECT_EQ(root->axis, 0);
    EXPECT_EQ(root->dist, 65.0f);
    EXPECT_EQ(root->range, 35.0f);
    // The straddling brush is the subtree at the next node.
    EXPECT_EQ(root[1].leafBrushCount, 1);
    EXPECT_EQ(root[1].brushes[0], 4);
    const LeafBrushNode *side0 = root + root->childOffset[0];
    const LeafBrushNode *side1 = root + root->childOffset[1];
    EXPECT_EQ(side0->leafBrushCount, 2);
    EXPECT_EQ(side1->leafBrushCount, 2);
    EXPECT_GE(cm.brushes[side0->brushes[0]].mins[0], 65.0f);
    EXPECT_LE(cm.brushes[side1->brushes[0]].maxs[0], 65.0f);
    // Leaf bounds are the brushes' widened by 0.125.
    EXPECT_EQ(leaf.mins[0], -0.125f);
    EXPECT_EQ(leaf.maxs[0], 130.125f);
    EXPECT_EQ(CM_PointContentsInModel(inside, 0), CONTENTS_SOLID); // inside the straddler
}

TEST_F(CmLoad, SingleBrushIsOneLeafAndEmptyLeafHasNoNode)
{
    BspTestMap map;
    BspTest_AddStandardMaterials(map);
    map.brushes.push_back({{0, 0, 0}, {10, 10, 10}, 0, {}});
    map.worldBrushCount = 1;
    ASSERT_TRUE(Load(map)) << error;
    const Vec3 inside = {5, 5, 5};
    const CollisionLeaf &leaf = cm.leafs[CM_LeafIndexAtPoint(inside)];
    EXPECT_EQ(cm.leafBrushNodes[leaf.leafBrushNode].leafBrushCount, 1);
    // The writer's extra leaf below the forced root plane holds nothing.
    const Vec3 below = {0, 0, -70000};
    const CollisionLeaf &empty = cm.leafs[CM_LeafIndexAtPoint(below)];
    EXPECT_EQ(empty.leafBrushNode, 0);
    EXPECT_EQ(empty.mins[0], 0.0f);
    EXPECT_EQ(empty.maxs[2], 0.0f);
}

TEST_F(CmLoad, InvertedBrushesEndTheLeafBrushTree)
{
    // Two brushes above z = 256 and two whose z bounds are inverted: the split
    // found between them puts all four on one side. The build once recursed
    // on the same list until the stack ran out.
    BspTestMap map;
    BspTest_AddStandardMaterials(map);
    map.brushes.push_back({{0, 0, 256}, {10, 10, 272}, 0, {}});
    map.brushes.push_back({{20, 0, 256}, {30, 10, 272}, 0, {}});
    map.brushes.push_back({{0, 20, 1}, {10, 30, -256}, 0, {}});
    map.brushes.push_back({{20, 20, 1}, {30, 30, -256}, 0, {}});
    map.worldBrushCount = 4;
    ASSERT_TRUE(Load(map)) << error;
    const Vec3 inside = {5, 5, 260};
    EXPECT_EQ(CM_PointContentsInModel(inside, 0), CONTENTS_SOLID);
    const Vec3 start = {5, 5, 300}, end = {5, 5, 200}, zero = {0, 0, 0};
    EXPECT_FLOAT_EQ(Trace(start, end, zero, zero).fraction, (28.0f - 0.125f) / 100.0f);
}

TEST_F(CmLoad, Visibility)
{
    ASSERT_TRUE(Load(BspTest_BoxRoom())) << error;
    EXPECT_EQ(cm.vised, 0);
    EXPECT_EQ(cm.clusterCount, 1);
    ASSERT_EQ(cm.clusterBytes, 8);
    for (int cluster : {0, 3, 100})
        for (int i = 0; i < cm.clusterBytes; i++)
            EXPECT_EQ(CM_ClusterVisibility(cluster)[i], 0xFF);

    BspTestMap map = BspTest_BoxRoom();
    map.withVisibility = true;
    cm.isInUse = 0;
    ASSERT_TRUE(Load(map)) << error;
    EXPECT_EQ(cm.vised, 1);
    ASSERT_GE(cm.clusterCount, 2);
    const uint8_t *row0 = CM_ClusterVisibility(0);
    EXPECT_EQ(row0[0] & 0x1, 0x1);
    EXPECT_EQ(row0[0] & 0x2, 0); // cluster 0 cannot see cluster 1
    EXPECT_EQ(CM_ClusterVisibility(-1)[0], 0xFF);
}

TEST_F(CmLoad, EntityTextDropsEditorEntities)
{
    BspTestMap map = BspTest_BoxRoom();
    map.entities = "{\n\"classname\" \"worldspawn\"\n}\n"
                   "{\n\"classname\" \"misc_model\"\n\"model\" \"x\"\n}\n"
                   "{\n\"classname\" \"LIGHT\"\n}\n"
                   "{\n\"classname\" \"light\"\n\"pl#\" \"2\"\n}\n"
                   "{\n\"classname\" \"func_group\"\n}\n"
                   "{\n\"origin\" \"1 2 3\"\n\"classname\" \"info_player_start\"\n}\n";
    ASSERT_TRUE(Load(map)) << error;
    const std::string text = CM_EntityString();
    EXPECT_NE(text.find("worldspawn"), std::string::npos);
    EXPECT_EQ(text.find("misc_model"), std::string::npos);
    EXPECT_EQ(text.find("LIGHT"), std::string::npos);
    EXPECT_NE(text.find("\"pl#\" \"2\""), std::string::npos);
    EXPECT_EQ(text.find("func_group"), std::string::npos);
    EXPECT_NE(text.find("info_player_start"), std::string::npos);
    EXPECT_EQ(cm.mapEnts->numEntityChars, static_cast<int>(text.size()) + 1);
}

// The game spawns an entity by the first "classname" it lists: the same one
// decides whether the block is kept.
TEST_F(CmLoad, EntityTextJudgesABlockByItsFirstClassname)
{
    BspTestMap map = BspTest_BoxRoom();
    map.entities = "{\n\"classname\" \"worldspawn\"\n}\n"
                   "{\n\"classname\" \"info_null\"\n\"classname\" \"kept_one\"\n}\n"
                   "{\n\"classname\" \"script_model\"\n\"classname\" \"func_group\"\n}\n";
    ASSERT_TRUE(Load(map)) << error;
    const std::string text = CM_EntityString();
    EXPECT_EQ(text.find("info_null"), std::string::npos) << text;
    EXPECT_NE(text.find("script_model"), std::string::npos) << text;
}

// The map's dynamic entities are counted at load, by classname in either
// case; blocks of other classnames do not count, whatever their keys.
TEST_F(CmLoad, DynamicEntitiesAreHeldToTheirLimit)
{
    const std::string model = "{\n\"classname\" \"dyn_model\"\n\"model\" \"crate\"\n}\n";
    const std::string brush = "{\n\"classname\" \"DYN_BRUSHMODEL\"\n\"model\" \"*1\"\n}\n";
    const std::string other = "{\n\"classname\" \"script_model\"\n\"type\" \"dyn_model\"\n}\n";
    struct Case
    {
        int models, brushes;
        bool loads;
    };
    for (const Case c : {Case{4094, 1, true}, Case{4095, 1, false}, Case{0, 0, true}})
    {
        BspTestMap map = BspTest_BoxRoom();
        map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
        for (int i = 0; i < c.models; i++)
            map.entities += model;
        for (int i = 0; i < c.brushes; i++)
            map.entities += brush;
        for (int i = 0; i < 10; i++)
            map.entities += other;
        cm.isInUse = 0;
        EXPECT_EQ(Load(map), c.loads) << c.models << " + " << c.brushes << ": " << error;
        if (!c.loads)
            EXPECT_NE(error.find("Found [4096] Dyn Entities, Max is [4095]"), std::string::npos) << error;
        else
            EXPECT_EQ(cm.dynEnts.dynEntCount[0] + cm.dynEnts.dynEntCount[1], 0) << "no definitions are made yet";
    }
}

TEST_F(CmLoad, ScratchBoxAndSubmodelExtents)
{
    ASSERT_TRUE(Load(BspTest_InlineModel())) << error;
    Vec3 mins, maxs;
    CM_GetSubmodelExtents(1, mins, maxs);
    EXPECT_EQ(mins[0], -33.0f);
    EXPECT_EQ(maxs[2], 65.0f);
    const Vec3 boxMins = {-8, -8, 0}, boxMaxs = {8, 8, 16};
    EXPECT_EQ(CM_SetupScratchBox(boxMins, boxMaxs, CONTENTS_BODY), CM_BOX_MODEL_HANDLE);
    for (int handle : {CM_BOX_MODEL_HANDLE, 2, 300})
    {
        CM_GetSubmodelExtents(handle, mins, maxs);
        EXPECT_EQ(mins[0], -8.0f);
        EXPECT_EQ(maxs[2], 16.0f);
    }
    // The map's shared box brush keeps its own shape.
    EXPECT_EQ(cm.boxBrush->contents, -1);
}

// A level's end takes its scratch box with it: until the next map, a box
// trace meets nothing, as before the first one.
TEST_F(CmLoad, ScratchBoxEndsWithItsLevel)
{
    ASSERT_TRUE(Load(BspTest_BoxRoom())) << error;
    const Vec3 boxMins = {-8, -8, -8}, boxMaxs = {8, 8, 8}, a = {-20, 0, 0}, b = {20, 0, 0}, zero = {0, 0, 0};
    CM_SetupScratchBox(boxMins, boxMaxs, CONTENTS_BODY);
    EXPECT_LT(Trace(a, b, zero, zero, CM_BOX_MODEL_HANDLE, -1).fraction, 1.0f);

    Hunk_ClearAll();
    EXPECT_EQ(Trace(a, b, zero, zero, CM_BOX_MODEL_HANDLE, -1).fraction, 1.0f);
    Vec3 mins, maxs;
    CM_GetSubmodelExtents(CM_BOX_MODEL_HANDLE, mins, maxs);
    EXPECT_EQ(mins[0], 0.0f);
    EXPECT_EQ(maxs[0], 0.0f);
}

TEST_F(CmLoad, ThreadWithoutTraceSlotIsAProgrammingError)
{
    ASSERT_TRUE(Load(BspTest_BoxRoom())) << error;
    EXPECT_DEATH(
        {
            std::thread thread([] { CM_ThreadTraceData(); });
            thread.join();
        },
        "");
}

// ---------------------------------------------------------------------------
// Leaves and models that share brush lists

// Nine brushes in three groups: entries 0-2 in front of x = 0, 3-5 across
// it and 6-8 behind it, each group stacked in z. The groups lie apart on x
// and on y, so the trees of leaves naming parts of the list split them and
// reorder their lists.
BspTestMap SharedListMap(const std::vector<BspTestLeaf> &leaves, int listCopies = 1)
{
    BspTestMap map;
    BspTest_AddStandardMaterials(map);
    const float groups[][4] = {{30, 50, 0, 10}, {-20, 20, 0, 10}, {-50, -30, 100, 110}}; // x, y ranges
    for (const auto &g : groups)
        for (int k = 0; k < 3; k++)
            map.brushes.push_back({{g[0], g[2], 20.0f * k}, {g[1], g[3], 20.0f * k + 10}, 0, {}});
    map.worldBrushCount = static_cast<int>(map.brushes.size());
    map.leaves = leaves;
    for (int copy = 0; copy < listCopies; copy++)
        for (int b = 0; b < map.worldBrushCount; b++)
            map.leafBrushes.push_back(b);
    return map;
}

bool InsideSomeBrush(const Vec3 p)
{
    for (int b = 0; b < cm.brushCount; b++)
    {
        const CollisionBrush &brush = cm.brushes[b];
        bool inside = true;
        for (int i = 0; i < 3; i++)
            inside = inside && brush.mins[i] <= p[i] && p[i] <= brush.maxs[i];
        if (inside)
            return true;
    }
    return false;
}

// Every leaf of these maps lists at least the brushes that reach into its
// side of x = 0, so the world's traces and point tests must agree with a
// test of every brush.
void ExpectWorldMatchesEveryBrush()
{
    const Vec3 zero = {0, 0, 0}, boxMins = {-4, -4, -4}, boxMaxs = {4, 4, 4};
    for (float x = -56; x <= 56; x += 4)
        for (float y : {5.0f, 105.0f})
            for (float z = 2; z <= 50; z += 6)
            {
                const Vec3 p = {x, y, z};
                SCOPED_TRACE(testing::Message() << "at " << x << " " << y << " " << z);
                EXPECT_EQ(CM_PointContentsInModel(p, 0) != 0, InsideSomeBrush(p));
                const Vec3 above = {x, y, 70}, side = {x > 0 ? 70.0f : -70.0f, y, z};
                const float *const boxes[][2] = {{zero, zero}, {boxMins, boxMaxs}};
                for (const float *end : {above, side})
                    for (const auto &box : boxes)
                    {
                        TraceResult tree;
                        CM_ClearTraceResult(&tree);
                        CM_TraceBoxInModel(&tree, p, end, box[0], box[1], 0, CONTENTS_SOLID);
                        TraceResult all;
                        CM_ClearTraceResult(&all);
                        CM_TraceBoxThroughAllBrushes(&all, p, end, box[0], box[1], CONTENTS_SOLID);
                        EXPECT_EQ(tree.fraction, all.fraction);
                        EXPECT_EQ(tree.startSolid, all.startSolid);
                        EXPECT_EQ(tree.allSolid, all.allSolid);
                    }
            }
}

TEST_F(CmLoad, LeavesSharingBrushListsCollideAsTheirBrushes)
{
    // Leaf 0 is in front of x = 0, leaf 1 behind it; further leaves are
    // reached by no node, but their trees are built all the same.
    const std::vector<BspTestLeaf> layouts[] = {
        {{0, 6}, {3, 6}},                         // overlapping ranges
        {{0, 9}, {3, 6}},                         // one range the end of the other
        {{0, 6}, {0, 9}},                         // one range the start of the other
        {{0, 6}, {3, 6}, {2, 5}, {3, 6}, {0, 9}}, // more overlaps, one range named twice
    };
    for (const std::vector<BspTestLeaf> &leaves : layouts)
    {
        SCOPED_TRACE(testing::Message() << leaves.size() << " leaves, leaf 1 from " << leaves[1].firstLeafBrush);
        ASSERT_TRUE(Load(SharedListMap(leaves))) << error;
        ExpectWorldMatchesEveryBrush();
        cm.isInUse = 0; // let the next layout load under the same name
    }
    // The list twice over: leaf 1's range starts on entries no tree is built
    // on and runs into those leaf 0's tree is built on.
    ASSERT_TRUE(Load(SharedListMap({{9, 6}, {3, 9}}, 2))) << error;
    ExpectWorldMatchesEveryBrush();
}

TEST_F(CmLoad, LeavesNamingOneRangeShareOneTree)
{
    ASSERT_TRUE(Load(SharedListMap({{0, 9}, {0, 9}}))) << error;
    const uint32_t nodesOfOneTree = cm.leafBrushNodeCount;
    cm.isInUse = 0;

    // Many leaves naming the same long list once took a build each.
    ASSERT_TRUE(Load(SharedListMap(std::vector<BspTestLeaf>(3000, BspTestLeaf{0, 9})))) << error;
    EXPECT_EQ(cm.leafBrushNodeCount, nodesOfOneTree);
    EXPECT_EQ(cm.leafBrushCount, 9u); // nothing copied
    for (uint32_t i = 1; i < cm.leafCount; i++)
    {
        EXPECT_EQ(cm.leafs[i].leafBrushNode, cm.leafs[0].leafBrushNode);
        EXPECT_EQ(0, std::memcmp(cm.leafs[i].mins, cm.leafs[0].mins, sizeof(Vec3)));
        EXPECT_EQ(cm.leafs[i].brushContents, CONTENTS_SOLID);
    }
    ExpectWorldMatchesEveryBrush();
}

TEST_F(CmLoad, ModelsNamingOneBrushRangeShareOneTree)
{
    BspTestMap map = BspTest_InlineModel();
    // A second brush so that the model's tree has inner nodes.
    map.brushes.push_back({{100, -32, 0}, {164, 32, 64}, 0, {}});
    map.models[0].brushCount = 2;
    ASSERT_TRUE(Load(map)) << error;
    const uint32_t nodesOfOneTree = cm.leafBrushNodeCount;
    cm.isInUse = 0;

    map.models.resize(50, map.models[0]);
    map.models.push_back({map.worldBrushCount + 1, 1}); // a range of its own
    ASSERT_TRUE(Load(map)) << error;
    EXPECT_EQ(cm.leafBrushNodeCount, nodesOfOneTree + 1);
    const Vec3 start = {130, 0, 100}, end = {130, 0, -100}, zero = {0, 0, 0};
    for (CollisionModelId model : {1, 2, 50, 51})
    {
        SCOPED_TRACE(model);
        EXPECT_EQ(cm.submodels[model].leaf.brushContents, CONTENTS_SOLID);
        EXPECT_NEAR(Trace(start, end, zero, zero, model).fraction, (100 - 64.125f) / 200, 1e-6f);
    }
    EXPECT_EQ(cm.submodels[50].leaf.leafBrushNode, cm.submodels[1].leaf.leafBrushNode);
    EXPECT_NE(cm.submodels[51].leaf.leafBrushNode, cm.submodels[1].leaf.leafBrushNode);
    const Vec3 overModel = {0, 0, 100}, underModel = {0, 0, -100};
    EXPECT_LT(Trace(overModel, underModel, zero, zero, 50).fraction, 1.0f);
    EXPECT_EQ(Trace(overModel, underModel, zero, zero, 51).fraction, 1.0f);
}

TEST_F(CmLoad, CopiesOfOverlappingLeafListsAreBounded)
{
    // One brush listed 65536 times; leaf 0 names the whole list, every
    // further leaf a different range inside it, each a copy of its own.
    BspTestMap map;
    BspTest_AddStandardMaterials(map);
    map.brushes.push_back({{0, 0, 0}, {10, 10, 10}, 0, {}});
    map.worldBrushCount = 1;
    map.leafBrushes.assign(65536, 0);
    map.leaves.push_back({0, 65536});
    for (int i = 1; i <= 70; i++)
        map.leaves.push_back({i, 65536 - i});
    EXPECT_FALSE(Load(map));
    EXPECT_NE(error.find("copied leaf brushes (lump 28)"), std::string::npos) << error;

    // A list short enough for one tree leaf: leaves 1 to 128 copy
    // 128 * 32767 - 8256 entries, and one more leaf fills the bound exactly
    // or passes it by one.
    map.leafBrushes.assign(32767, 0);
    map.leaves = {{0, 32767}};
    for (int i = 1; i <= 128; i++)
        map.leaves.push_back({i, 32767 - i});
    for (const int last : {8384, 8385})
    {
        SCOPED_TRACE(last);
        BspTestMap edge = map;
        edge.leaves.push_back({1, last});
        cm.isInUse = 0;
        EXPECT_EQ(Load(edge), last == 8384) << error;
        if (last == 8384)
        {
            EXPECT_EQ(cm.leafBrushCount, 32767u + 0x400000u);
        }
        else
        {
            EXPECT_NE(error.find("more than 4194304 copied leaf brushes (lump 28)"), std::string::npos) << error;
        }
    }
}

// ---------------------------------------------------------------------------
// Hostile maps

std::string &LumpBytes(std::vector<BspTestLump> &lumps, int number)
{
    for (BspTestLump &lump : lumps)
        if (lump.number == number)
            return lump.bytes;
    lumps.push_back({number, std::string()});
    return lumps.back().bytes;
}

void PutI32At(std::string &bytes, size_t offset, int32_t v)
{
    std::string encoded;
    BspTest_PutI32(encoded, v);
    bytes.replace(offset, 4, encoded);
}

// Gives brush 0 a seventh side on the plane.
void AddSeventhSide(std::vector<BspTestLump> &lumps, int32_t plane)
{
    LumpBytes(lumps, LUMP_BRUSHES)[0] = 7;
    std::string side;
    BspTest_PutI32(side, plane);
    BspTest_PutI32(side, 0);
    LumpBytes(lumps, LUMP_BRUSHSIDES).insert(48, side);
    LumpBytes(lumps, LUMP_BRUSHSIDE_EDGECOUNTS).push_back(0);
}

int32_t RecordCount(std::vector<BspTestLump> &lumps, int lump, size_t recordSize)
{
    return static_cast<int32_t>(LumpBytes(lumps, lump).size() / recordSize);
}

std::string VisibilityLump(int32_t clusterCount, int32_t clusterBytes, size_t rowBytes)
{
    std::string vis;
    BspTest_PutI32(vis, clusterCount);
    BspTest_PutI32(vis, clusterBytes);
    vis.append(rowBytes, '\xff');
    return vis;
}

TEST_F(CmLoad, HostileLumpsAreDropErrorsNamingTheLump)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char *what;
        std::function<void(std::vector<BspTestLump> &)> mutate;
        const char *expected;
    };
    const Case cases[] = {
        {"planes not a whole record", [](auto &l) { LumpBytes(l, LUMP_PLANES).resize(10); }, "lump 4 has funny size"},
        {"no materials", [](auto &l) { LumpBytes(l, LUMP_MATERIALS).clear(); }, "Map with no materials"},
        {"unterminated material name",
         [](auto &l) { std::memset(&LumpBytes(l, LUMP_MATERIALS)[0], 'a', 64); }, "(lump 0)"},
        {"NaN plane", [nan](auto &l) { std::string &b = LumpBytes(l, LUMP_PLANES); std::memcpy(&b[0], &nan, 4); },
         "not finite (lump 4)"},
        {"infinite plane distance",
         [inf](auto &l) { std::string &b = LumpBytes(l, LUMP_PLANES); std::memcpy(&b[12], &inf, 4); },
         "not finite (lump 4)"},
        {"node plane past the planes", [](auto &l) { PutI32At(LumpBytes(l, LUMP_NODES), 0, 9999); }, "(lump 27)"},
        {"node child pointing back up", [](auto &l) { PutI32At(LumpBytes(l, LUMP_NODES), 4, 0); }, "(lump 27)"},
        {"node child past the leaves", [](auto &l) { PutI32At(LumpBytes(l, LUMP_NODES), 4, -500); }, "(lump 27)"},
        {"node child beyond 16 bits", [](auto &l) { PutI32At(LumpBytes(l, LUMP_NODES), 4, 40000); },
         "children exceeded"},
        {"leaf brush range past the list",
         [](auto &l) { PutI32At(LumpBytes(l, LUMP_LEAFS), 16, 1000); }, "(lump 28)"},
        {"leaf terrain range past the trees", [](auto &l) { PutI32At(LumpBytes(l, LUMP_LEAFS), 8, 3); },
         "(lump 28)"},
        {"leaf brush past the brushes", [](auto &l) { PutI32At(LumpBytes(l, LUMP_LEAFBRUSHES), 0, 77); },
         "(lump 29)"},
        // Index 6 is where the scratch box follows the room's six brushes.
        {"leaf brush naming the scratch box", [](auto &l) { PutI32At(LumpBytes(l, LUMP_LEAFBRUSHES), 0, 6); },
         "brush 6 of 6 past the brushes (lump 29)"},
        {"leaf brush beyond 16 bits", [](auto &l) { PutI32At(LumpBytes(l, LUMP_LEAFBRUSHES), 0, 65536); },
         "brushIndex exceeded"},
        {"node plane just past the planes",
         [](auto &l) { PutI32At(LumpBytes(l, LUMP_NODES), 0, RecordCount(l, LUMP_PLANES, 16)); },
         "node 0 has bad plane"},
        {"node child just past the nodes",
         [](auto &l) { PutI32At(LumpBytes(l, LUMP_NODES), 4, RecordCount(l, LUMP_NODES, 36)); },
         "node 0 has bad child"},
        {"node leaf just past the leaves",
         [](auto &l) { PutI32At(LumpBytes(l, LUMP_NODES), 4, -1 - RecordCount(l, LUMP_LEAFS, 24)); },
         "node 0 has bad leaf"},
        {"node child below 16 bits", [](auto &l) { PutI32At(LumpBytes(l, LUMP_NODES), 4, -40000); },
         "children exceeded"},
        {"leaf cluster beyond 16 bits", [](auto &l) { PutI32At(LumpBytes(l, LUMP_LEAFS), 0, 40000); },
         "cluster exceeded"},
        {"leaf cluster below 16 bits", [](auto &l) { PutI32At(LumpBytes(l, LUMP_LEAFS), 0, -40000); },
         "cluster exceeded"},
        {"leaf terrain start beyond 16 bits", [](auto &l) { PutI32At(LumpBytes(l, LUMP_LEAFS), 4, 65536); },
         "firstCollAabbIndex exceeded"},
        {"negative leaf terrain count", [](auto &l) { PutI32At(LumpBytes(l, LUMP_LEAFS), 8, -1); },
         "collAabbCount exceeded"},
        {"infinite world model bound",
         [inf](auto &l) { std::string &b = LumpBytes(l, LUMP_MODELS); std::memcpy(&b[12], &inf, 4); },
         "model 0 has bad bounds (lump 37)"},
        {"submodel terrain count beyond 16 bits",
         [](auto &l) {
             std::string &models = LumpBytes(l, LUMP_MODELS);
             models += models.substr(0, 48);
             PutI32At(models, 48 + 36, 65536);
         },
         "CMod_LoadSubmodels: collAabbCount exceeded"},
        {"brush side plane past the planes", [](auto &l) { AddSeventhSide(l, 5000); }, "(lump 5)"},
        {"brush side plane just past the planes", [](auto &l) { AddSeventhSide(l, RecordCount(l, LUMP_PLANES, 16)); },
         "brush 0 side 6 has bad plane"},
        {"brush sides past the lump", [](auto &l) { LumpBytes(l, LUMP_BRUSHES)[0] = 100; }, "(lump 8)"},
        // Brush 1 takes the side brush 0 leaves: the counts still add up.
        {"brush of five sides",
         [](auto &l) {
             LumpBytes(l, LUMP_BRUSHES)[0] = 5;
             LumpBytes(l, LUMP_BRUSHES)[4] = 7;
         },
         "brush 0 has a bad side count 5 (lump 8)"},
        {"too few sides for the brushes",
         [](auto &l) {
             LumpBytes(l, LUMP_BRUSHSIDES).resize(35 * 8);
             LumpBytes(l, LUMP_BRUSHSIDE_EDGECOUNTS).resize(35);
         },
         "35 sides are too few for 6 brushes (lump 5)"},
        {"NaN plane normal y",
         [nan](auto &l) { std::string &b = LumpBytes(l, LUMP_PLANES); std::memcpy(&b[4], &nan, 4); },
         "not finite (lump 4)"},
        {"infinite plane normal z",
         [inf](auto &l) { std::string &b = LumpBytes(l, LUMP_PLANES); std::memcpy(&b[8], &inf, 4); },
         "not finite (lump 4)"},
        // The brush trees sort the bounds: only finite ones may reach them.
        {"NaN brush bound",
         [nan](auto &l) { std::string &b = LumpBytes(l, LUMP_BRUSHSIDES); std::memcpy(&b[8], &nan, 4); },
         "brush 0 has a bad axial distance (lump 5)"},
        {"infinite brush bound",
         [inf](auto &l) { std::string &b = LumpBytes(l, LUMP_BRUSHSIDES); std::memcpy(&b[0], &inf, 4); },
         "brush 0 has a bad axial distance (lump 5)"},
        // Brush 0 claims brush 1's six sides as its own non-axial ones, which
        // once wrote past the non-axial sides before brush 5 ran out of sides.
        {"brush taking the next brush's sides", [](auto &l) { LumpBytes(l, LUMP_BRUSHES)[0] = 12; },
         "brush 0 has a bad side count 12 (lump 8)"},
        {"bad material number", [](auto &l) { PutI32At(LumpBytes(l, LUMP_BRUSHSIDES), 4, 3); },
         "bad materialNum: 3"},
        {"side edge counts", [](auto &l) { LumpBytes(l, LUMP_BRUSHSIDE_EDGECOUNTS).pop_back(); },
         "bad number of side edge counts"},
        {"one side edge count too many", [](auto &l) { LumpBytes(l, LUMP_BRUSHSIDE_EDGECOUNTS).push_back(0); },
         "bad number of side edge counts: 37 != 36"},
        {"edges past their lump", [](auto &l) { LumpBytes(l, LUMP_BRUSHSIDE_EDGECOUNTS)[0] = 9; }, "past lump 7"},
        // The room's sides have no edges, so its edge lump is empty.
        {"edges one past their lump", [](auto &l) { LumpBytes(l, LUMP_BRUSHSIDE_EDGECOUNTS)[0] = 1; },
         "brush 0 edges run past lump 7"},
        {"submodel brushes past the brushes",
         [](auto &l) {
             std::string &models = LumpBytes(l, LUMP_MODELS);
             models += models.substr(0, 48);
             PutI32At(models, 48 + 40, 5);
             PutI32At(models, 48 + 44, 9);
         },
         "(lump 37)"},
        {"no leafs", [](auto &l) { LumpBytes(l, LUMP_LEAFS).clear(); }, "Map with no leafs"},
        {"visibility rows beyond the lump",
         [](auto &l) {
             std::string &vis = LumpBytes(l, LUMP_VISIBILITY);
             vis.clear();
             BspTest_PutI32(vis, 1000000);
             BspTest_PutI32(vis, 1000000);
         },
         "(lump 38)"},
        {"truncated visibility", [](auto &l) { LumpBytes(l, LUMP_VISIBILITY) = "abc"; }, "(lump 38)"},
        {"visibility shorter than its header", [](auto &l) { LumpBytes(l, LUMP_VISIBILITY) = std::string(7, '\1'); },
         "truncated visibility (lump 38)"},
        {"negative visibility rows", [](auto &l) { LumpBytes(l, LUMP_VISIBILITY) = VisibilityLump(-1, 8, 8); },
         "-1 rows of 8 bytes do not fit (lump 38)"},
        {"visibility rows narrower than their clusters",
         [](auto &l) { LumpBytes(l, LUMP_VISIBILITY) = VisibilityLump(10, 1, 10); },
         "10 rows of 1 bytes do not fit (lump 38)"},
        {"visibility rows one byte short", [](auto &l) { LumpBytes(l, LUMP_VISIBILITY) = VisibilityLump(2, 8, 15); },
         "2 rows of 8 bytes do not fit (lump 38)"},
        {"fewer visibility rows than the leaves' clusters",
         [](auto &l) {
             PutI32At(LumpBytes(l, LUMP_LEAFS), 0, 3);
             LumpBytes(l, LUMP_VISIBILITY) = VisibilityLump(1, 8, 8);
         },
         "leaves name 4 clusters, visibility has 1 (lump 38)"},
        {"unterminated entity text", [](auto &l) { LumpBytes(l, LUMP_ENTITIES).pop_back(); }, "(lump 39)"},
        {"broken entity text", [](auto &l) { LumpBytes(l, LUMP_ENTITIES) = std::string("{ \"a\" }", 8); },
         "(lump 39)"},
        {"brace inside an entity", [](auto &l) { LumpBytes(l, LUMP_ENTITIES) = std::string("{ { } }", 8); },
         "found { inside an entity (lump 39)"},
        {"bare word in an entity",
         [](auto &l) { LumpBytes(l, LUMP_ENTITIES) = std::string("{ \"a\" \"b\" c }", 14); },
         "unexpected text in the entities (lump 39)"},
        {"string cut by the end of the text",
         [](auto &l) { LumpBytes(l, LUMP_ENTITIES) = std::string("{ \"abc", 7); },
         "unterminated string in the entities (lump 39)"},
        {"closing brace before any block", [](auto &l) { LumpBytes(l, LUMP_ENTITIES) = std::string("} { }", 6); },
         "found } when expecting { (lump 39)"},
        {"text before the first brace",
         [](auto &l) { LumpBytes(l, LUMP_ENTITIES) = std::string("\"a\" { }", 8); },
         "found a when expecting { (lump 39)"},
        {"entity without its closing brace",
         [](auto &l) { LumpBytes(l, LUMP_ENTITIES) = std::string("{ \"a\" \"b\"", 10); },
         "EOF without closing brace (lump 39)"},
        {"triangle index past the vertices",
         [](auto &l) {
             LumpBytes(l, LUMP_COLLISIONVERTS) = std::string(12, 0);
             LumpBytes(l, LUMP_COLLISIONTRIS) = std::string("\0\0\0\0\5\0", 6);
         },
         "(lump 32)"},
        {"partition borders past the borders",
         [](auto &l) {
             std::string p(12, 0);
             p[3] = 2;
             LumpBytes(l, LUMP_COLLISIONPARTITIONS) = p;
         },
         "(lump 35)"},
        {"terrain tree child pointing back up",
         [](auto &l) {
             std::string tree(32, 0);
             tree[26] = 1; // one child: tree 0 itself
             LumpBytes(l, LUMP_COLLISIONAABBS) = tree;
         },
         "(lump 36)"},
        {"terrain tree partition past the partitions",
         [](auto &l) {
             std::string tree(32, 0);
             tree[28] = 4;
             LumpBytes(l, LUMP_COLLISIONAABBS) = tree;
         },
         "(lump 36)"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<BspTestLump> lumps = BspTest_MapLumps(BspTest_BoxRoom(), 22);
        c.mutate(lumps);
        cm.isInUse = 0;
        EXPECT_FALSE(LoadBytes(BspTest_BuildFile(22, lumps)));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_EQ(cm.isInUse, 0);
    }
}

// Nodes 0 .. count - 1 each of whose child 0 is the next node, the last one's
// a leaf; every child 1 is leaf 0.
std::string NodeChain(int count)
{
    std::string nodes;
    for (int i = 0; i < count; i++)
    {
        BspTest_PutI32(nodes, 0);
        BspTest_PutI32(nodes, i + 1 < count ? i + 1 : -1);
        BspTest_PutI32(nodes, -1);
        nodes.append(24, '\0');
    }
    return nodes;
}

// The world's walks recurse once per node level: a deep chain of nodes, or
// a node reached from two parents (walked once per path), is refused.
TEST_F(CmLoad, NodesMustFormATreeOfBoundedDepth)
{
    struct Case
    {
        const char *what;
        std::string nodes;
        bool loads;
    };
    std::string shared = NodeChain(3);
    PutI32At(shared, 8, 2); // node 0's child 1 is node 1's child 0 as well
    const Case cases[] = {
        {"chain at the bound", NodeChain(1024), true},
        {"chain one past the bound", NodeChain(1025), false},
        {"chain as long as 16-bit children allow", NodeChain(32767), false},
        {"node with two parents", shared, false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<BspTestLump> lumps = BspTest_MapLumps(BspTest_BoxRoom(), 22);
        LumpBytes(lumps, LUMP_NODES) = c.nodes;
        cm.isInUse = 0;
        EXPECT_EQ(LoadBytes(BspTest_BuildFile(22, lumps)), c.loads) << error;
        if (c.loads)
        {
            // Across the nodes' plane both ways: one way the walk recurses at
            // every level.
            const CollisionPlane *plane = cm.nodes[0].plane;
            Vec3 above, below;
            const Vec3 zero = {0, 0, 0};
            Vec3_Scale(plane->normal, plane->dist + 100.0f, above);
            Vec3_Scale(plane->normal, plane->dist - 100.0f, below);
            for (int way = 0; way < 2; way++)
            {
                TraceResult r;
                CM_ClearTraceResult(&r);
                CM_TraceBoxInModel(&r, way ? above : below, way ? below : above, zero, zero, 0, -1);
                EXPECT_LE(r.fraction, 1.0f);
            }
        }
        else
            EXPECT_EQ(error, std::string("\x15") + "CMod_LoadNodes: nodes do not form a tree at most 1024 deep (lump 27)");
    }
}

TEST_F(CmLoad, MissingOrTooManyRecordsGiveTheirOwnTexts)
{
    struct Case
    {
        const char *what;
        std::function<void(std::vector<BspTestLump> &)> mutate;
        const char *expected;
    };
    const Case cases[] = {
        {"no materials", [](auto &l) { LumpBytes(l, LUMP_MATERIALS).clear(); }, "Map with no materials"},
        {"no planes", [](auto &l) { LumpBytes(l, LUMP_PLANES).clear(); }, "Map with no planes"},
        {"too many planes", [](auto &l) { LumpBytes(l, LUMP_PLANES).assign(16 * 65537, '\0'); },
         "Number of planes exceeds 65536"},
        {"no nodes", [](auto &l) { LumpBytes(l, LUMP_NODES).clear(); }, "Map has no nodes"},
        {"no leafs", [](auto &l) { LumpBytes(l, LUMP_LEAFS).clear(); }, "Map with no leafs"},
        {"no models", [](auto &l) { LumpBytes(l, LUMP_MODELS).clear(); },
         "Map with no brush models (should at least have the world model)"},
        {"too many models", [](auto &l) { LumpBytes(l, LUMP_MODELS).assign(48 * 4096, '\0'); },
         "MAX_SUBMODELS exceeded"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<BspTestLump> lumps = BspTest_MapLumps(BspTest_BoxRoom(), 22);
        c.mutate(lumps);
        cm.isInUse = 0;
        EXPECT_FALSE(LoadBytes(BspTest_BuildFile(22, lumps)));
        EXPECT_EQ(error, std::string("\x15") + c.expected);
    }
}

TEST_F(CmLoad, TruncatedFilesAndWrappingOffsets)
{
    const std::string file = BspTest_MapFile(BspTest_BoxRoom(), 22);
    // Cut inside the lump data: the lump that reaches past the end is named.
    EXPECT_FALSE(LoadBytes(file.substr(0, file.size() - 40)));
    EXPECT_NE(error.find("extends past end of file"), std::string::npos) << error;

    // An old table whose offset plus length wraps in 32 bits.
    std::vector<BspTestLump> lumps = BspTest_MapLumps(BspTest_BoxRoom(), 18);
    std::string old = BspTest_BuildFile(18, lumps);
    PutI32At(old, 8 + 8 * LUMP_PLANES, 0x20);                        // length
    PutI32At(old, 8 + 8 * LUMP_PLANES + 4, static_cast<int32_t>(0xFFFFFFF0u)); // offset
    EXPECT_FALSE(LoadBytes(old));
    EXPECT_NE(error.find("lump 4 extends past end of file"), std::string::npos) << error;
}

// The terrain room with inline model 1: one brush after the room's six and
// the two row trees. The room's trees: root 0 over row trees 1 and 2, which
// name partitions 0 and 1 of four triangles each, over nine vertices.
BspTestMap TerrainRoomWithModel()
{
    BspTestMap map = BspTest_TerrainRoom();
    map.brushes.push_back({{-32, -32, 100}, {32, 32, 164}, 0, {}});
    map.models.push_back({map.worldBrushCount, 1, 1, 2});
    return map;
}

// Every range a record names in another array, right to its end and one step
// past it (or from before its start): one step past reads past the array, or
// names the scratch box that follows the brushes.
TEST_F(CmLoad, RangesIntoOtherArraysAreHeldAtTheirEnds)
{
    struct Case
    {
        const char *what;
        std::function<BspTestMap()> make;
        const char *expected; // null: the map loads
    };
    const auto withModel = [](auto change) {
        return [change] {
            BspTestMap map = TerrainRoomWithModel();
            change(map);
            return map;
        };
    };
    const Case cases[] = {
        {"leaf brushes to the end of the list", [] { return SharedListMap({{0, 9}, {8, 1}}); }, nullptr},
        {"leaf brushes one past the list", [] { return SharedListMap({{0, 9}, {1, 9}}); },
         "brushes out of range (lump 28)"},
        {"leaf brushes from before the list", [] { return SharedListMap({{-1, 2}, {0, 9}}); },
         "brushes out of range (lump 28)"},
        {"leaf brushes of a negative count", [] { return SharedListMap({{3, -1}, {0, 9}}); },
         "brushes out of range (lump 28)"},
        {"model and world terrain to the end of the trees", withModel([](BspTestMap &m) {
             m.worldTerrainTreeCount = 3;
         }),
         nullptr},
        {"world terrain one past the trees", withModel([](BspTestMap &m) { m.worldTerrainTreeCount = 4; }),
         "leaf 0 terrain trees out of range (lump 28)"},
        {"model terrain one past the trees", withModel([](BspTestMap &m) { m.models[0].firstTerrainTree = 2; }),
         "model 1 terrain trees out of range (lump 37)"},
        {"model brushes onto the scratch box", withModel([](BspTestMap &m) { m.models[0].brushCount = 2; }),
         "model 1 brushes out of range (lump 37)"},
        {"model brushes from before the brushes", withModel([](BspTestMap &m) { m.models[0].firstBrush = -1; }),
         "model 1 brushes out of range (lump 37)"},
        {"tree children one past the trees", withModel([](BspTestMap &m) { m.terrainTrees[0].childCount = 3; }),
         "tree 0 has bad children (lump 36)"},
        {"tree material past the materials", withModel([](BspTestMap &m) { m.terrainTrees[1].material = 3; }),
         "tree 1 has bad material 3 (lump 36)"},
        {"tree partition past the partitions",
         withModel([](BspTestMap &m) { m.terrainTrees[2].firstChildOrPartition = 2; }),
         "tree 2 has bad partition 2 (lump 36)"},
        {"partition triangles one past the triangles", withModel([](BspTestMap &m) { m.partitions[1].triCount = 5; }),
         "partition 1 triangles out of range (lump 35)"},
        {"triangle vertex just past the vertices", withModel([](BspTestMap &m) { m.terrainTris.back() = 9; }),
         "index 9 past 9 vertices (lump 32)"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        cm.isInUse = 0;
        const bool loaded = Load(c.make());
        EXPECT_EQ(loaded, c.expected == nullptr) << error;
        if (c.expected)
        {
            EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        }
    }
}

// count more brushes of six axial sides, in no leaf.
void AppendUnlistedBrushes(std::vector<BspTestLump> &lumps, int count)
{
    std::string brush, sides;
    BspTest_PutI16(brush, 6);
    BspTest_PutI16(brush, 0);
    for (int s = 0; s < 6; s++)
    {
        BspTest_PutF32(sides, 0.0f);
        BspTest_PutI32(sides, 0);
    }
    for (int i = 0; i < count; i++)
    {
        LumpBytes(lumps, LUMP_BRUSHES) += brush;
        LumpBytes(lumps, LUMP_BRUSHSIDES) += sides;
    }
    LumpBytes(lumps, LUMP_BRUSHSIDE_EDGECOUNTS).append(6 * static_cast<size_t>(count), '\0');
}

// Brush 0 with 124 more sides on plane 0, its first 128 sides of 255 edges,
// then one of lastEdges, then one of none: the last side's edges start at
// 128 * 255 + lastEdges.
void GiveBrushManyEdges(std::vector<BspTestLump> &lumps, int lastEdges)
{
    std::string &brushes = LumpBytes(lumps, LUMP_BRUSHES);
    brushes.replace(0, 2, std::string("\x82\0", 2)); // 130 sides
    std::string side;
    BspTest_PutI32(side, 0);
    BspTest_PutI32(side, 0);
    std::string extra;
    for (int i = 0; i < 124; i++)
        extra += side;
    LumpBytes(lumps, LUMP_BRUSHSIDES).insert(48, extra);
    std::string &edgeCounts = LumpBytes(lumps, LUMP_BRUSHSIDE_EDGECOUNTS);
    std::string counts(128, '\xff');
    counts += static_cast<char>(lastEdges);
    counts += '\0';
    edgeCounts.replace(0, 6, counts);
    LumpBytes(lumps, LUMP_BRUSHEDGES).assign(128 * 255 + static_cast<size_t>(lastEdges), '\0');
}

// A count limit exactly full loads; one more is refused with its own text.
TEST_F(CmLoad, LimitsExactlyFullLoadAndOneMoreIsRefused)
{
    struct Case
    {
        const char *what;
        std::function<void(std::vector<BspTestLump> &)> mutate;
        const char *expected; // null: the map loads
    };
    const auto materials = [](std::vector<BspTestLump> &l, int count) {
        LumpBytes(l, LUMP_MATERIALS).resize(72 * static_cast<size_t>(count), '\0');
    };
    const Case cases[] = {
        {"65536 planes", [](auto &l) { LumpBytes(l, LUMP_PLANES).resize(16 * 65536, '\0'); }, nullptr},
        {"65535 brushes", [](auto &l) { AppendUnlistedBrushes(l, 65535 - 6); }, nullptr},
        {"65536 brushes", [](auto &l) { AppendUnlistedBrushes(l, 65536 - 6); },
         "CMod_LoadBrushes: cm.numBrushes exceeded"},
        // An axial side keeps its material in 16 bits.
        {"axial side material 32767",
         [materials](auto &l) {
             materials(l, 32769);
             PutI32At(LumpBytes(l, LUMP_BRUSHSIDES), 4, 32767);
         },
         nullptr},
        {"axial side material 32768",
         [materials](auto &l) {
             materials(l, 32769);
             PutI32At(LumpBytes(l, LUMP_BRUSHSIDES), 4, 32768);
         },
         "CMod_LoadBrushes: axialMaterialNum exceeded"},
        // A side's first edge is a 16-bit offset from its brush's first.
        {"side edges from offset 32767", [](auto &l) { GiveBrushManyEdges(l, 127); }, nullptr},
        {"side edges from offset 32768", [](auto &l) { GiveBrushManyEdges(l, 128); },
         "CMod_LoadBrushes: maximum edge offset exceeded"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<BspTestLump> lumps = BspTest_MapLumps(BspTest_BoxRoom(), 22);
        c.mutate(lumps);
        cm.isInUse = 0;
        const bool loaded = LoadBytes(BspTest_BuildFile(22, lumps));
        EXPECT_EQ(loaded, c.expected == nullptr) << error;
        if (c.expected)
        {
            EXPECT_EQ(error, std::string("\x15") + c.expected);
        }
        Hunk_ClearAll();
    }
}

} // namespace

namespace
{

TEST_F(CmLoad, BackToBackEntitiesAndTracesBeforeAnyMap)
{
    // Before a map: nothing to hit, nothing to crash on.
    const Vec3 a = {0, 0, 0}, b = {10, 0, 0};
    TraceResult r;
    CM_ClearTraceResult(&r);
    CM_TraceBoxInModel(&r, a, b, a, a, CM_BOX_MODEL_HANDLE, -1);
    EXPECT_EQ(r.fraction, 1.0f);
    CM_ClearTraceResult(&r);
    CM_TraceBoxInModel(&r, a, b, a, a, 0, -1);
    EXPECT_EQ(r.fraction, 1.0f);

    BspTestMap map = BspTest_BoxRoom();
    map.entities = "{}{}{\"classname\"\"worldspawn\"}{}";
    ASSERT_TRUE(Load(map)) << error;
    EXPECT_EQ(std::string(CM_EntityString()), "{}\n{}\n{\"classname\"\"worldspawn\"}\n{}\n");
}

} // namespace

namespace
{

// The terrain's sweeps take its floats as they are: one NaN or infinite
// vertex once gave a player box falling onto the patch a NaN fraction and
// normal. Every float of the terrain lumps must be finite.
TEST_F(CmLoad, NonFiniteTerrainIsRefusedNamingTheLump)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // One border that no partition names: a bad one is refused all the same.
    const auto border = [](size_t field, float value) {
        std::string bytes(28, '\0');
        std::memcpy(&bytes[4 * field], &value, 4);
        return bytes;
    };
    struct Case
    {
        const char *what;
        std::function<void(BspTestMap &, std::vector<BspTestLump> &)> mutate;
        const char *expected;
    };
    const Case cases[] = {
        {"NaN vertex height", [nan](BspTestMap &m, auto &) { m.terrainVerts[4][2] = nan; },
         "CMod_LoadCollisionVerts: vertex 4 is not finite (lump 31)"},
        {"infinite vertex x", [inf](BspTestMap &m, auto &) { m.terrainVerts[0][0] = -inf; },
         "CMod_LoadCollisionVerts: vertex 0 is not finite (lump 31)"},
        {"NaN border distance",
         [nan, border](BspTestMap &, auto &l) { l.push_back({LUMP_COLLISIONBORDERS, border(0, nan)}); },
         "CMod_LoadCollisionBorders: border 0 is not finite (lump 34)"},
        {"infinite border length",
         [inf, border](BspTestMap &, auto &l) { l.push_back({LUMP_COLLISIONBORDERS, border(6, inf)}); },
         "CMod_LoadCollisionBorders: border 0 is not finite (lump 34)"},
        {"NaN tree origin", [nan](BspTestMap &m, auto &) { m.terrainTrees[1].origin[1] = nan; },
         "CMod_LoadTerrainTrees: tree 1 has bad bounds (lump 36)"},
        {"infinite tree half size", [inf](BspTestMap &m, auto &) { m.terrainTrees[0].halfSize[2] = inf; },
         "CMod_LoadTerrainTrees: tree 0 has bad bounds (lump 36)"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        BspTestMap map = BspTest_TerrainRoom();
        std::vector<BspTestLump> extra;
        c.mutate(map, extra);
        std::vector<BspTestLump> lumps = BspTest_MapLumps(map, 22);
        for (const BspTestLump &lump : extra)
        {
            lumps.erase(std::remove_if(lumps.begin(), lumps.end(),
                                       [&lump](const BspTestLump &l) { return l.number == lump.number; }),
                        lumps.end());
            lumps.push_back(lump);
        }
        cm.isInUse = 0;
        EXPECT_FALSE(LoadBytes(BspTest_BuildFile(22, lumps)));
        EXPECT_EQ(error, std::string("\x15") + c.expected);
    }

    // The patch as written loads, and a player box lands on it.
    cm.isInUse = 0;
    ASSERT_TRUE(Load(BspTest_TerrainRoom())) << error;
    const Vec3 start = {60, 20, 100}, end = {60, 20, -100}, mins = {-15, -15, 0}, maxs = {15, 15, 70};
    const TraceResult r = Trace(start, end, mins, maxs);
    EXPECT_NEAR(r.fraction, (36.0f - 0.125f) / 200.0f, 1e-5f);
    EXPECT_EQ(r.normal[2], 1.0f);
}

} // namespace

namespace
{

// What the loader works out for leaves and models beyond their brushes: the
// models' radii, the terrain contents of leaves and models (which the world's
// traces use to skip a leaf), and the one row of a map without visibility,
// wide enough for every cluster its leaves name.
TEST_F(CmLoad, RadiiTerrainContentsAndTheRowWithoutVisibility)
{
    ASSERT_TRUE(Load(BspTest_InlineModel())) << error;
    // Model 1's bounds widened by 1: [-33, 33]^2 x [-1, 65].
    EXPECT_FLOAT_EQ(cm.submodels[1].radius, std::sqrt(33.0f * 33.0f * 2 + 65.0f * 65.0f));
    // The world's: [-529, 529]^2 x [-17, 273].
    EXPECT_FLOAT_EQ(cm.submodels[0].radius, std::sqrt(529.0f * 529.0f * 2 + 273.0f * 273.0f));

    // Water terrain in a solid room, with a model over two of its trees.
    BspTestMap map = TerrainRoomWithModel();
    for (BspTestTerrainTree &tree : map.terrainTrees)
        tree.material = 2;
    cm.isInUse = 0;
    ASSERT_TRUE(Load(map)) << error;
    const Vec3 above = {10, 20, 100}, below = {10, 20, -100};
    const CollisionLeaf &leaf = cm.leafs[CM_LeafIndexAtPoint(above)];
    EXPECT_EQ(leaf.terrainContents, CONTENTS_WATER);
    EXPECT_EQ(cm.submodels[1].leaf.terrainContents, CONTENTS_WATER);
    EXPECT_EQ(cm.submodels[1].leaf.brushContents, CONTENTS_SOLID);
    // A water trace meets the terrain, though no brush of the world is water.
    const TraceResult water = PointTrace(above, below, CONTENTS_WATER);
    EXPECT_FLOAT_EQ(water.fraction, 36.0f / 200.0f);
    EXPECT_EQ(water.contents, CONTENTS_WATER);

    // No visibility: one all-visible row of ((clusters + 63) >> 3) & ~7 bytes.
    const struct
    {
        int largestCluster;
        int rowBytes;
    } rows[] = {{-1, 0}, {0, 8}, {63, 8}, {64, 16}, {127, 16}, {128, 24}, {1000, 128}};
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.largestCluster);
        std::vector<BspTestLump> lumps = BspTest_MapLumps(BspTest_BoxRoom(), 22);
        std::string &leafs = LumpBytes(lumps, LUMP_LEAFS);
        for (size_t at = 0; at < leafs.size(); at += 24)
            PutI32At(leafs, at, -1);
        PutI32At(leafs, 0, row.largestCluster);
        cm.isInUse = 0;
        ASSERT_TRUE(LoadBytes(BspTest_BuildFile(22, lumps))) << error;
        EXPECT_EQ(cm.vised, 0);
        EXPECT_EQ(cm.clusterCount, 1);
        ASSERT_EQ(cm.clusterBytes, row.rowBytes);
        if (row.largestCluster >= 0)
        {
            EXPECT_GE(cm.clusterBytes * 8, row.largestCluster + 1);
            const uint8_t *visible = CM_ClusterVisibility(row.largestCluster);
            EXPECT_EQ(std::count(visible, visible + cm.clusterBytes, 0xFF), cm.clusterBytes);
        }
    }
}

} // namespace
