// Terrain collision: point rays, capsule sweeps and position tests against a
// terrain patch, edge hits with and without the walkable bit, borders, and
// the partition stamps.
#include "tests/collision/cm_test_fixture.h"

#include <cmath>

namespace
{

class CmTerrain : public CollisionTest
{
};

const Vec3 kZero = {0, 0, 0};
const Vec3 kPlayerMins = {-15, -15, 0};
const Vec3 kPlayerMaxs = {15, 15, 70};
const Vec3 kSphereMins = {-15, -15, -15};
const Vec3 kSphereMaxs = {15, 15, 15};

// The box room with a wall border at x = 200 (facing -x), y in [-100, 100],
// top at z = 100, in a partition without triangles; material 1 ("clip").
BspTestMap BorderRoom()
{
    BspTestMap map = BspTest_BoxRoom();
    map.borders.push_back({{-1.0f, 0.0f, -200.0f}, 100.0f, 0.0f, -100.0f, 200.0f});
    BspTest_AddTerrainPartitionTree(map, 0, 0, 0, 1, 1);
    // The tree's bounds reach down to the floor: the wall stands on it.
    BspTestTerrainTree &tree = map.terrainTrees[0];
    tree.origin[2] = 50.0f;
    tree.halfSize[2] = 51.0f;
    map.worldTerrainTreeCount = 1;
    return map;
}

TEST_F(CmTerrain, RaysAndCapsulesLandOnThePatch)
{
    ASSERT_TRUE(Load(BspTest_TerrainRoom())) << error;
    ASSERT_EQ(cm.triCount, 8u);
    const Vec3 start = {10, 20, 100}, end = {10, 20, -100};
    // A ray keeps no gap from terrain.
    TraceResult r = PointTrace(start, end);
    EXPECT_FLOAT_EQ(r.fraction, 36.0f / 200.0f);
    EXPECT_FLOAT_EQ(r.normal[2], 1.0f);
    EXPECT_EQ(r.contents, CONTENTS_SOLID);
    EXPECT_EQ(r.surfaceFlags, 0x100000);
    ASSERT_NE(r.material, nullptr);
    EXPECT_STREQ(r.material->name, "solid");
    EXPECT_EQ(r.walkable, 1);
    // The capsule's lower sphere stops 0.125 above the face.
    r = Trace(start, end, kPlayerMins, kPlayerMaxs);
    EXPECT_NEAR(start[2] + r.fraction * (end[2] - start[2]), 64.125f, 1e-3f);
    EXPECT_FLOAT_EQ(r.normal[2], 1.0f);
    EXPECT_EQ(r.startSolid, 0);
    // Masks and the far side of the patch.
    EXPECT_EQ(PointTrace(start, end, CONTENTS_WATER).fraction, 1.0f);
    const Vec3 below = {10, 20, 30}, up = {10, 20, 200};
    EXPECT_EQ(PointTrace(below, up).fraction, 1.0f) << "only faces against the sweep are hit";
}

TEST_F(CmTerrain, PositionTests)
{
    ASSERT_TRUE(Load(BspTest_TerrainRoom())) << error;
    struct Case
    {
        const char *what;
        Vec3 origin;
        const float *mins, *maxs;
        int allSolid;
    };
    const Case cases[] = {
        {"player box reaching below the face", {0, 0, 60}, kPlayerMins, kPlayerMaxs, 1},
        {"player box resting just above", {0, 0, 64.5f}, kPlayerMins, kPlayerMaxs, 0},
        {"sphere cutting the face", {0, 0, 70}, kSphereMins, kSphereMaxs, 1},
        {"sphere clear of the face", {0, 0, 80}, kSphereMins, kSphereMaxs, 0},
        {"sphere beside the patch", {150, 0, 64}, kSphereMins, kSphereMaxs, 0},
        {"sphere over the patch's edge", {135, 0, 64}, kSphereMins, kSphereMaxs, 1},
        // The capsule's axis runs from 45 to 85 over the box's origin at z 30;
        // (90, 37) lies 37 from every edge of its triangle.
        {"capsule standing through the face", {90, 37, 30}, kPlayerMins, kPlayerMaxs, 1},
        {"capsule beside the patch, its edge within reach", {138, 0, 30}, kPlayerMins, kPlayerMaxs, 1},
        {"capsule beside the patch, out of reach", {144, 0, 30}, kPlayerMins, kPlayerMaxs, 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const TraceResult r = Trace(c.origin, c.origin, c.mins, c.maxs);
        EXPECT_EQ(r.allSolid, c.allSolid);
        EXPECT_EQ(r.startSolid, c.allSolid);
        if (c.allSolid)
        {
            EXPECT_EQ(r.contents, CONTENTS_SOLID);
            EXPECT_EQ(r.fraction, 0.0f);
        }
    }
    // Terrain adds no point contents.
    const Vec3 under = {0, 0, 63};
    EXPECT_EQ(CM_PointContentsInModel(under, 0), 0);
}

TEST_F(CmTerrain, EdgeHitsFollowTheWalkableBit)
{
    for (int walkable = 0; walkable < 2; walkable++)
    {
        SCOPED_TRACE(walkable);
        BspTestMap map = BspTest_BoxRoom();
        BspTest_AddTerrainPatch(map, -128, -128, 128, 2, 2, std::vector<float>(9, 64.0f), 0, walkable != 0);
        map.worldTerrainTreeCount = 1;
        cm.isInUse = 0;
        ASSERT_TRUE(Load(map)) << error;
        // A sphere 10 below the face's level, sinking slowly, meets the patch's
        // -x edge: the edge's cylinder of radius 15.125 stops it.
        const Vec3 start = {-300, -64, 54}, end = {0, -64, 53};
        const TraceResult r = Trace(start, end, kSphereMins, kSphereMaxs);
        ASSERT_LT(r.fraction, 1.0f);
        const float x = start[0] + r.fraction * (end[0] - start[0]);
        const float z = start[2] + r.fraction * (end[2] - start[2]);
        EXPECT_NEAR((x + 128) * (x + 128) + (z - 64) * (z - 64), 15.125f * 15.125f, 0.05f);
        EXPECT_LT(r.normal[2], 0.0f); // steep, facing down
        EXPECT_EQ(r.walkable, walkable);
    }
}

// A sphere dropping onto the patch's corner (128, 128) from beyond both
// edges meets the corner vertex. The triangle that meets it first comes to
// it past the ends of its outer edge and its diagonal: the hit can be stood
// on only when both those edges are walkable, steep as it is.
TEST_F(CmTerrain, CornerLandingsTakeTheWalkableBitsOfBothEdges)
{
    // Triangle 6 of the patch: A (0, 0), B (128, 128) the corner, C (128, 0).
    constexpr int kOuterEdge = 3 * 6 + 0;    // B-C, along x = 128
    constexpr int kDiagonal = 3 * 6 + 2;     // A-B
    struct Case
    {
        const char *what;
        int clearedBit; // -1 none
        bool allWalkable;
        int walkable;
    };
    const Case cases[] = {
        {"every edge walkable", -1, true, 1},
        {"no edge walkable", -1, false, 0},
        {"the outer edge not walkable", kOuterEdge, true, 0},
        {"the diagonal not walkable", kDiagonal, true, 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        BspTestMap map = BspTest_BoxRoom();
        BspTest_AddTerrainPatch(map, -128, -128, 128, 2, 2, std::vector<float>(9, 64.0f), 0, c.allWalkable);
        map.worldTerrainTreeCount = 1;
        if (c.clearedBit >= 0)
            map.walkableEdges[static_cast<size_t>(c.clearedBit >> 3)] &= static_cast<uint8_t>(~(1 << (c.clearedBit & 7)));
        cm.isInUse = 0;
        ASSERT_TRUE(Load(map)) << error;
        const Vec3 start = {136, 140, 164}, end = {136, 140, 40};
        const TraceResult r = Trace(start, end, kSphereMins, kSphereMaxs);
        ASSERT_LT(r.fraction, 1.0f);
        // The sphere's surface gap touches the corner.
        const float z = start[2] + r.fraction * (end[2] - start[2]);
        EXPECT_NEAR(8.0f * 8.0f + 12.0f * 12.0f + (z - 64) * (z - 64), 15.125f * 15.125f, 0.05f);
        EXPECT_NEAR(r.normal[2], (z - 64) / 15.125f, 1e-3f);
        EXPECT_LT(r.normal[2], 0.7f);
        EXPECT_EQ(r.walkable, c.walkable);
    }
}

// A sphere starting against the middle of the patch's -x edge (x = -128,
// z = 64) from outside, sinking as it moves: into the edge it is stopped at
// once (start-solid when its own radius, not only its surface gap, reaches
// the edge); moving away it goes free.
TEST_F(CmTerrain, SpheresStartingAgainstAnEdge)
{
    ASSERT_TRUE(Load(BspTest_TerrainRoom())) << error;
    const float gapOnly = std::sqrt(15.06f * 15.06f - 16.0f); // 15.06 from the edge, 4 below its level
    struct Case
    {
        const char *what;
        float x;         // the centre's x, 4 below the face's level
        float dx;        // the move along x (and 4 down)
        bool stopped;
        int startSolid;
    };
    const Case cases[] = {
        {"overlapping, moving into the edge", -138, 100, true, 1},
        {"within the surface gap only", -128 - gapOnly, 100, true, 0},
        {"overlapping, moving away", -138, -100, false, 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const Vec3 start = {c.x, 64, 60}, end = {c.x + c.dx, 64, 56};
        const TraceResult r = Trace(start, end, kSphereMins, kSphereMaxs);
        if (!c.stopped)
        {
            EXPECT_EQ(r.fraction, 1.0f);
            continue;
        }
        EXPECT_EQ(r.fraction, 0.0f);
        EXPECT_EQ(r.startSolid, c.startSolid);
        EXPECT_EQ(r.allSolid, 0);
        // The normal points from the edge to the centre.
        const float len = std::sqrt((c.x + 128) * (c.x + 128) + 16.0f);
        EXPECT_NEAR(r.normal[0], (c.x + 128) / len, 1e-4f);
        EXPECT_NEAR(r.normal[2], -4.0f / len, 1e-4f);
    }
}

// A sphere sinking beside the patch's +x edge: its 0.125 gap reaching just
// past the edge is a graze that lets it by, along the edge as at a corner;
// a sphere whose own radius reaches past the edge lands on it.
TEST_F(CmTerrain, GrazingAnEdgeOrACornerLetsTheSphereBy)
{
    ASSERT_TRUE(Load(BspTest_TerrainRoom())) << error;
    struct Case
    {
        const char *what;
        float x, y;
        bool passes;
    };
    const Case cases[] = {
        {"grazing the edge", 128 + 15.05f, 20, true},
        {"grazing the corner", 128 + 10.642f, 128 + 10.642f, true},
        {"over the edge by a unit", 128 + 14.0f, 20, false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const Vec3 start = {c.x, c.y, 164}, end = {c.x, c.y, 40};
        const TraceResult r = Trace(start, end, kSphereMins, kSphereMaxs);
        if (c.passes)
        {
            EXPECT_EQ(r.fraction, 1.0f);
            continue;
        }
        const float dx = c.x - 128, z = start[2] + r.fraction * (end[2] - start[2]);
        EXPECT_NEAR(dx * dx + (z - 64) * (z - 64), 15.125f * 15.125f, 0.05f);
    }
}

TEST_F(CmTerrain, BordersStopCapsulesOnly)
{
    ASSERT_TRUE(Load(BorderRoom())) << error;
    struct Case
    {
        const char *what;
        float originZ;
        const float *mins, *maxs;
        float stopX; // 0: passes
    };
    const Case cases[] = {
        {"wall's top inside the straight part", 50, kPlayerMins, kPlayerMaxs, 200 - 15.125f},
        {"top near the part's upper end", 80, kPlayerMins, kPlayerMaxs, 200 - 15.125f},
        {"top against the lower sphere", 95, kPlayerMins, kPlayerMaxs, 200 - std::sqrt(15.125f * 15.125f - 100)},
        {"top against the upper sphere", 40, kPlayerMins, kPlayerMaxs, 200 - std::sqrt(15.125f * 15.125f - 25)},
        {"top below the capsule", 100, kPlayerMins, kPlayerMaxs, 0},
        {"top above the capsule: only the wall's top edge counts", 0, kPlayerMins, kPlayerMaxs, 0},
        {"a sphere never tests borders", 70, kSphereMins, kSphereMaxs, 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const Vec3 start = {0, 0, c.originZ}, end = {400, 0, c.originZ};
        const TraceResult r = Trace(start, end, c.mins, c.maxs, 0, CONTENTS_PLAYERCLIP);
        if (c.stopX == 0)
        {
            EXPECT_EQ(r.fraction, 1.0f);
            continue;
        }
        EXPECT_NEAR(r.fraction * 400.0f, c.stopX, 0.01f);
        EXPECT_EQ(r.contents, CONTENTS_PLAYERCLIP);
        EXPECT_EQ(r.walkable, 0);
    }
    // Past the wall's end the trace goes by.
    const Vec3 start = {0, 150, 50}, end = {400, 150, 50};
    EXPECT_EQ(Trace(start, end, kPlayerMins, kPlayerMaxs, 0, CONTENTS_PLAYERCLIP).fraction, 1.0f);
    // Round the wall's end: the end is a vertical line.
    const Vec3 nearEnd = {0, 110, 50}, nearEndTo = {400, 110, 50};
    const TraceResult r = Trace(nearEnd, nearEndTo, kPlayerMins, kPlayerMaxs, 0, CONTENTS_PLAYERCLIP);
    EXPECT_NEAR(r.fraction * 400.0f, 200.0f - std::sqrt(15.125f * 15.125f - 100.0f), 0.01f);
    // Starting within the capsule's radius of the wall's end: stuck moving
    // into it, free moving away.
    const Vec3 atEnd = {195, 105, 50}, into = {400, 105, 50}, away = {0, 105, 50};
    const TraceResult stuck = Trace(atEnd, into, kPlayerMins, kPlayerMaxs, 0, CONTENTS_PLAYERCLIP);
    EXPECT_EQ(stuck.fraction, 0.0f);
    EXPECT_EQ(stuck.startSolid, 1);
    EXPECT_EQ(stuck.allSolid, 0);
    EXPECT_EQ(stuck.normal[0], -1.0f);
    EXPECT_EQ(stuck.contents, CONTENTS_PLAYERCLIP);
    EXPECT_EQ(Trace(atEnd, away, kPlayerMins, kPlayerMaxs, 0, CONTENTS_PLAYERCLIP).fraction, 1.0f);
    // Within the circle but with the wall's top below the straight part.
    const Vec3 overEnd = {195, 105, 100}, overInto = {400, 105, 100};
    EXPECT_EQ(Trace(overEnd, overInto, kPlayerMins, kPlayerMaxs, 0, CONTENTS_PLAYERCLIP).fraction, 1.0f);
}

// A capsule whose lower sphere rides 10 above the wall's top (z 100) comes
// at the wall's end (200, -100) from beyond it: the sphere meets the end of
// the top edge and stops. Moving on the same way from where it stopped (its
// start now within the end's circle) it is stopped again at once, not let
// through the edge it has just met; moving away it goes free.
TEST_F(CmTerrain, StoppedAtAWallsEndTheCapsuleStaysStopped)
{
    ASSERT_TRUE(Load(BorderRoom())) << error;
    struct Case
    {
        const char *what;
        Vec3 start, end;
    };
    const Case cases[] = {
        {"across the end", {150, -115, 95}, {250, -95, 95}},
        {"along the end's line", {150, -110, 95}, {250, -100, 95}},
        {"round the end", {170, -120, 95}, {230, -80, 95}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const TraceResult first = Trace(c.start, c.end, kPlayerMins, kPlayerMaxs, 0, CONTENTS_PLAYERCLIP);
        ASSERT_LT(first.fraction, 1.0f);
        ASSERT_GT(first.fraction, 0.0f);
        Vec3 stop;
        for (int i = 0; i < 3; i++)
            stop[i] = c.start[i] + first.fraction * (c.end[i] - c.start[i]);
        // The lower sphere (centre 110) touches the top edge's end.
        const float dx = stop[0] - 200, dy = stop[1] + 100;
        EXPECT_NEAR(dx * dx + dy * dy + 10 * 10, 15.125f * 15.125f, 0.05f);
        EXPECT_GT(first.normal[2], 0.0f);
        const TraceResult again = Trace(stop, c.end, kPlayerMins, kPlayerMaxs, 0, CONTENTS_PLAYERCLIP);
        EXPECT_LT(again.fraction, 1e-3f);
        EXPECT_EQ(again.contents, CONTENTS_PLAYERCLIP);
        EXPECT_EQ(again.walkable, 0);
        EXPECT_EQ(Trace(stop, c.start, kPlayerMins, kPlayerMaxs, 0, CONTENTS_PLAYERCLIP).fraction, 1.0f);
    }
}

// The swept shape is a vertical capsule of radius min(size.x, size.z),
// whichever way it moves: y does not widen it, a flat box makes a sphere.
TEST_F(CmTerrain, CapsuleRadiusRule)
{
    ASSERT_TRUE(Load(BorderRoom())) << error;
    struct Case
    {
        const char *what;
        Vec3 mins, maxs;
        Vec3 dir;
        int mask;
        float stop; // centre's stop along dir
    };
    const Case cases[] = {
        {"narrow in x, wide in y, along x", {-10, -30, 0}, {10, 30, 70}, {1, 0, 0}, CONTENTS_SOLID, 512 - 10.125f},
        {"narrow in x, wide in y, along y", {-10, -30, 0}, {10, 30, 70}, {0, 1, 0}, CONTENTS_SOLID, 512 - 10.125f},
        {"flat box is a sphere of its height", {-20, -20, -8}, {20, 20, 8}, {1, 0, 0}, CONTENTS_SOLID,
         512 - 8.125f},
        {"border against the narrow capsule", {-10, -30, 0}, {10, 30, 70}, {1, 0, 0}, CONTENTS_PLAYERCLIP,
         200 - 10.125f},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const Vec3 start = {0, 0, 50};
        Vec3 end;
        Vec3_MultiplyAdd(start, 1000.0f, c.dir, end);
        const TraceResult r = Trace(start, end, c.mins, c.maxs, 0, c.mask);
        EXPECT_NEAR(r.fraction * 1000.0f, c.stop, 1e-3f);
    }
}

TEST_F(CmTerrain, SharedPartitionIsStampedOncePerTrace)
{
    BspTestMap map = BspTest_BoxRoom();
    BspTest_AddTerrainPatch(map, -128, -128, 128, 2, 1, std::vector<float>(6, 64.0f), 0, false);
    // A second top-level tree naming the same partition.
    BspTestTerrainTree copy = map.terrainTrees[1];
    map.terrainTrees.insert(map.terrainTrees.begin() + 1, copy);
    map.terrainTrees[0].firstChildOrPartition = 2;
    map.worldTerrainTreeCount = 2;
    ASSERT_TRUE(Load(map)) << error;
    ASSERT_EQ(cm.partitionCount, 1u);
    const TraceThreadData *thread = CM_ThreadTraceData();
    const Vec3 start = {10, -20, 100}, end = {10, -20, -100};
    for (int i = 0; i < 2; i++)
    {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(PointTrace(start, end).fraction, 36.0f / 200.0f);
        EXPECT_EQ(thread->partitionCheckStamps[0], thread->checkCount);
    }
}

// Terrain trees that share a subtree or nest without end are refused: the
// walks would repeat or recurse past any stack.
TEST_F(CmTerrain, HostileTreesAreRefused)
{
    BspTestMap shared = BspTest_TerrainRoom();
    // Two roots over the same rows.
    shared.terrainTrees.insert(shared.terrainTrees.begin(), shared.terrainTrees[0]);
    shared.terrainTrees[0].firstChildOrPartition = 2;
    shared.terrainTrees[1].firstChildOrPartition = 2;
    EXPECT_FALSE(Load(shared));
    EXPECT_NE(error.find("has two parents"), std::string::npos) << error;

    BspTestMap chain = BspTest_TerrainRoom();
    const BspTestTerrainTree leaf = chain.terrainTrees[1];
    chain.terrainTrees.clear();
    for (int i = 0; i < 200; i++)
    {
        BspTestTerrainTree link = leaf;
        link.childCount = 1;
        link.firstChildOrPartition = static_cast<uint32_t>(i + 1);
        chain.terrainTrees.push_back(link);
    }
    chain.terrainTrees.push_back(leaf);
    EXPECT_FALSE(Load(chain));
    EXPECT_NE(error.find("trees nest more than 128 deep"), std::string::npos) << error;
}

TEST_F(CmTerrain, InlineModelTerrainAndShortWalkableLump)
{
    BspTestMap map = BspTest_BoxRoom();
    BspTest_AddTerrainPatch(map, -64, -64, 128, 1, 1, std::vector<float>(4, 32.0f), 2, true);
    map.models.push_back({map.worldBrushCount, 0, 0, 2});
    // A hostile file may cut the walkable bits short: they read as unset.
    map.walkableEdges.clear();
    ASSERT_TRUE(Load(map)) << error;
    const Vec3 start = {0, 0, 100}, end = {0, 0, 0};
    EXPECT_EQ(PointTrace(start, end, CONTENTS_WATER).fraction, 1.0f); // not in the world
    const TraceResult r = Trace(start, end, kZero, kZero, 1, CONTENTS_WATER);
    EXPECT_FLOAT_EQ(r.fraction, 68.0f / 100.0f);
    EXPECT_EQ(r.contents, CONTENTS_WATER);
    const Vec3 inside = {0, 0, 40};
    EXPECT_EQ(Trace(inside, inside, kSphereMins, kSphereMaxs, 1, CONTENTS_WATER).allSolid, 1);
}

} // namespace
