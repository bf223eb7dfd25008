// Box traces and position tests against brushes: fractions, normals, contents,
// surface flags, the solid flags and the 0.125 epsilon; inline, placed and
// rotated models; the scratch box; point contents; the check counter; and the
// tree walk against a check of every brush on random traces.
#include "tests/collision/cm_world_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{

class CmTrace : public CollisionTest
{
};

const Vec3 kZero = {0, 0, 0};
const Vec3 kPlayerMins = {-15, -15, 0};
const Vec3 kPlayerMaxs = {15, 15, 70};

TEST_F(CmTrace, PointAndBoxHitTheFloor)
{
    ASSERT_TRUE(Load(BspTest_BoxRoom())) << error;
    const Vec3 start = {0, 0, 100}, end = {0, 0, -100};
    for (int box = 0; box < 2; box++)
    {
        SCOPED_TRACE(box);
        const TraceResult r = box ? Trace(start, end, kPlayerMins, kPlayerMaxs) : PointTrace(start, end);
        // The trace stops 0.125 short of the surface.
        EXPECT_FLOAT_EQ(r.fraction, (100.0f - 0.125f) / 200.0f);
        EXPECT_EQ(r.normal[0], 0.0f);
        EXPECT_EQ(r.normal[2], 1.0f);
        EXPECT_EQ(r.contents, CONTENTS_SOLID);
        EXPECT_EQ(r.surfaceFlags, 0x100000);
        ASSERT_NE(r.material, nullptr);
        EXPECT_STREQ(r.material->name, "solid");
        EXPECT_EQ(r.startSolid, 0);
        EXPECT_EQ(r.allSolid, 0);
        EXPECT_EQ(r.walkable, 1);
    }
}

TEST_F(CmTrace, WallsAndMasks)
{
    ASSERT_TRUE(Load(BspTest_BoxRoom())) << error;
    const Vec3 start = {0, 0, 100}, end = {1000, 0, 100};
    TraceResult r = Trace(start, end, kPlayerMins, kPlayerMaxs);
    // The capsule's radius is 15: the centre stops at 512 - 15 - 0.125.
    EXPECT_FLOAT_EQ(start[0] + r.fraction * 1000.0f, 512.0f - 15.0f - 0.125f);
    EXPECT_EQ(r.normal[0], -1.0f);
    EXPECT_EQ(r.walkable, 0);
    // A mask that shares no bit with the walls passes through.
    r = Trace(start, end, kPlayerMins, kPlayerMaxs, 0, CONTENTS_WATER);
    EXPECT_EQ(r.fraction, 1.0f);
}

TEST_F(CmTrace, EpsilonAndSolidCases)
{
    ASSERT_TRUE(Load(BspTest_BoxRoom())) << error;
    struct Case
    {
        const char *what;
        Vec3 start, end;
        float fraction;
        int startSolid, allSolid;
        float normalZ;
    };
    const Case cases[] = {
        {"less than 0.125 above the floor", {0, 0, 0.1f}, {0, 0, -10}, 0.0f, 0, 0, 1.0f},
        {"exactly 0.125 above, moving down", {0, 0, 0.125f}, {0, 0, -10}, 0.0f, 0, 0, 1.0f},
        {"inside the floor, leaving it", {0, 0, -8}, {0, 0, 50}, 1.0f, 1, 0, 0.0f},
        {"inside the floor, staying in", {0, 0, -8}, {0, 0, -12}, 0.0f, 1, 1, 0.0f},
        {"moving away from the floor", {0, 0, 0.1f}, {0, 0, 50}, 1.0f, 0, 0, 0.0f},
        {"position test in the air", {0, 0, 100}, {0, 0, 100}, 1.0f, 0, 0, 0.0f},
        {"position test inside the floor", {0, 0, -8}, {0, 0, -8}, 0.0f, 1, 1, 0.0f},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const TraceResult r = PointTrace(c.start, c.end);
        EXPECT_EQ(r.fraction, c.fraction);
        EXPECT_EQ(r.startSolid, c.startSolid);
        EXPECT_EQ(r.allSolid, c.allSolid);
        EXPECT_EQ(r.normal[2], c.normalZ);
        if (c.allSolid)
        {
            EXPECT_EQ(r.contents, CONTENTS_SOLID);
        }
    }
    // A player box standing 0.1 above the floor is not inside it.
    const Vec3 standing = {0, 0, 0.1f};
    EXPECT_EQ(Trace(standing, standing, kPlayerMins, kPlayerMaxs).startSolid, 0);
    const Vec3 sunk = {0, 0, -1};
    EXPECT_EQ(Trace(sunk, sunk, kPlayerMins, kPlayerMaxs).allSolid, 1);
}

TEST_F(CmTrace, NearParallelCrossingsReachBothChildren)
{
    ASSERT_TRUE(Load(BspTest_RandomBrushes(300, 7))) << error;
    // Traces that run along a node plane within 2^-21 must see the brushes
    // on both sides of it.
    for (uint32_t i = 0; i < cm.nodeCount; i++)
    {
        const CollisionPlane *plane = cm.nodes[i].plane;
        if (plane->type != PLANE_X)
            continue;
        Vec3 start = {plane->dist, -4200, 64}, end = {plane->dist + 1e-7f, 4200, 64};
        TraceResult tree = PointTrace(start, end);
        TraceResult all;
        CM_ClearTraceResult(&all);
        CM_TraceBoxThroughAllBrushes(&all, start, end, kZero, kZero, CONTENTS_SOLID);
        EXPECT_EQ(tree.fraction, all.fraction) << "node " << i;
    }
}

TEST_F(CmTrace, RampNormalAndWalkable)
{
    BspTestMap map = BspTest_Ramp();
    // A second slope brush whose normal.z is exactly 0.7.
    const float nz = 0.7f, nx = -std::sqrt(1.0f - nz * nz);
    const int plane = BspTest_AddPlane(map, nx, 0.0f, nz, 0.0f);
    map.brushes.push_back({{0, 200, 0}, {256, 300, 128}, 0, {{plane, 2}}});
    map.worldBrushCount = static_cast<int>(map.brushes.size());
    ASSERT_TRUE(Load(map)) << error;

    const Vec3 start = {128, 0, 200}, end = {128, 0, 10};
    TraceResult r = PointTrace(start, end);
    const float s = 1.0f / std::sqrt(5.0f);
    EXPECT_NEAR(r.normal[0], -s, 1e-6f);
    EXPECT_NEAR(r.normal[2], 2 * s, 1e-6f);
    // The hit lies 0.125 off the slope z = x / 2, measured along the normal.
    const float z = start[2] + r.fraction * (end[2] - start[2]);
    EXPECT_NEAR((-128.0f + 2.0f * z) * s, 0.125f, 1e-3f);
    EXPECT_EQ(r.walkable, 1);

    const Vec3 start2 = {64, 250, 127}, end2 = {64, 250, 0};
    r = PointTrace(start2, end2);
    EXPECT_EQ(r.normal[2], 0.7f);
    EXPECT_EQ(r.walkable, 1);
    EXPECT_EQ(r.surfaceFlags, 0x200000); // the side's own material
}

// A player's capsule (radius 15, spheres 20 above and below its centre)
// against faces that are not axial: it comes to rest with its nearest sphere
// 15 + 0.125 off the face, whichever way the face leans. A position test
// there is clear; a quarter unit further in it is inside.
TEST_F(CmTrace, CapsuleAgainstSlopedAndDiagonalFaces)
{
    BspTestMap map = BspTest_Ramp(); // the up-facing slope z = x / 2 over [0, 256]
    const float s = 1.0f / std::sqrt(5.0f), h = 1.0f / std::sqrt(2.0f);
    // An overhang: the down-facing slope through (-200, 0, 150) under a block.
    const int under = BspTest_AddPlane(map, -s, 0.0f, -2.0f * s, -100.0f * s);
    map.brushes.push_back({{-300, -64, 100}, {-100, 64, 250}, 0, {{under, 0}}});
    // A block with its +x+y edge cut off by the vertical face x + y = 600.
    const int diagonal = BspTest_AddPlane(map, h, h, 0.0f, 600.0f * h);
    map.brushes.push_back({{200, 200, 0}, {400, 400, 256}, 0, {{diagonal, 0}}});
    map.worldBrushCount = static_cast<int>(map.brushes.size());
    ASSERT_TRUE(Load(map)) << error;

    struct Case
    {
        const char *what;
        Vec3 start, end; // the box's feet
        Vec3 normal;
        float dist;
    };
    const Case cases[] = {
        {"falling onto the slope", {128, 0, 150}, {128, 0, 0}, {-s, 0, 2 * s}, 0.0f},
        {"rising into the overhang", {-200, 0, 0}, {-200, 0, 200}, {-s, 0, -2 * s}, -100.0f * s},
        {"running into the diagonal wall", {450, 450, 50}, {250, 250, 50}, {h, h, 0}, 600.0f * h},
        {"running up against the slope", {-100, 0, 10}, {200, 0, 10}, {-s, 0, 2 * s}, 0.0f},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const TraceResult r = Trace(c.start, c.end, kPlayerMins, kPlayerMaxs);
        ASSERT_GT(r.fraction, 0.0f);
        ASSERT_LT(r.fraction, 1.0f);
        EXPECT_EQ(r.startSolid, 0);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(r.normal[i], c.normal[i], 1e-6f) << i;
        Vec3 feet, lower, upper;
        Vec3_Lerp(c.start, c.end, r.fraction, feet);
        Vec3_Copy(feet, lower);
        Vec3_Copy(feet, upper);
        lower[2] += 15.0f;
        upper[2] += 55.0f;
        const float gap = std::min(Vec3_Dot(c.normal, lower), Vec3_Dot(c.normal, upper)) - c.dist - 15.0f;
        EXPECT_NEAR(gap, 0.125f, 2e-3f);
        EXPECT_EQ(Trace(feet, feet, kPlayerMins, kPlayerMaxs).startSolid, 0);
        Vec3 deeper;
        Vec3_MultiplyAdd(feet, -0.25f, c.normal, deeper);
        const TraceResult in = Trace(deeper, deeper, kPlayerMins, kPlayerMaxs);
        EXPECT_EQ(in.startSolid, 1);
        EXPECT_EQ(in.allSolid, 1);
    }
}

TEST_F(CmTrace, InlinePlacedAndRotatedModels)
{
    ASSERT_TRUE(Load(BspTest_InlineModel())) << error;
    const Vec3 start = {-100, 0, 32}, end = {100, 0, 32};
    TraceResult r = Trace(start, end, kZero, kZero, 1);
    EXPECT_FLOAT_EQ(r.fraction, (68.0f - 0.125f) / 200.0f);
    EXPECT_EQ(r.normal[0], -1.0f);
    // The world does not hold the model's brush.
    EXPECT_EQ(PointTrace(start, end).fraction, 1.0f);

    // Placed at (500, 0, 0) turned 90 degrees: a trace along +y meets the
    // model's -x face, whose normal in the world is -y.
    const Vec3 origin = {500, 0, 0}, angles = {0, 90, 0}, none = {0, 0, 0};
    const Vec3 ws = {500, -100, 32}, we = {500, 100, 32};
    CM_ClearTraceResult(&r);
    CM_TraceBoxInPlacedModel(&r, ws, we, kZero, kZero, 1, CONTENTS_SOLID, origin, angles);
    EXPECT_FLOAT_EQ(r.fraction, (68.0f - 0.125f) / 200.0f);
    EXPECT_NEAR(r.normal[0], 0.0f, 1e-6f);
    EXPECT_NEAR(r.normal[1], -1.0f, 1e-6f);
    CM_ClearTraceResult(&r);
    CM_TraceBoxInPlacedModel(&r, ws, we, kZero, kZero, 1, CONTENTS_SOLID, origin, none);
    EXPECT_EQ(r.normal[1], -1.0f);
    // Position tests in the model.
    const Vec3 inside = {0, 0, 32};
    EXPECT_EQ(Trace(inside, inside, kZero, kZero, 1).allSolid, 1);
    EXPECT_EQ(CM_PointContentsInModel(inside, 1), CONTENTS_SOLID);
    const Vec3 placedInside = {500, 10, 32};
    EXPECT_EQ(CM_PointContentsInPlacedModel(placedInside, 1, origin, angles), CONTENTS_SOLID);
}

// Whether a surface of a turned model can be stood on is judged by its normal
// in the world: rolled 90 degrees, the model's side (y) face is on top and its
// top face looks along -y.
TEST_F(CmTrace, RotatedModelWalkableByWorldNormal)
{
    ASSERT_TRUE(Load(BspTest_InlineModel())) << error;
    const Vec3 origin = {500, 0, 100}, rolled = {0, 0, 90};
    struct Case
    {
        const char *what;
        Vec3 start, end;
        Vec3 normal;
        int walkable;
    };
    const Case cases[] = {
        {"down onto the side face now on top", {500, -32, 300}, {500, -32, 0}, {0, 0, 1}, 1},
        {"along y into the top face now upright", {500, -200, 100}, {500, 100, 100}, {0, -1, 0}, 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        for (int box = 0; box < 2; box++)
        {
            SCOPED_TRACE(box);
            const Vec3 mins = {-4, -4, -4}, maxs = {4, 4, 4};
            TraceResult r;
            CM_ClearTraceResult(&r);
            CM_TraceBoxInPlacedModel(&r, c.start, c.end, box ? mins : kZero, box ? maxs : kZero, 1, CONTENTS_SOLID,
                                     origin, rolled);
            ASSERT_LT(r.fraction, 1.0f);
            for (int i = 0; i < 3; i++)
                EXPECT_NEAR(r.normal[i], c.normal[i], 1e-5f) << i;
            EXPECT_EQ(r.walkable, c.walkable);
        }
    }
    // Rolled so, the model's z in [0, 64] lies along world -y: point contents
    // turn the point the same way as the trace.
    const Vec3 inRolled = {500, -40, 120}, mirrorOfIt = {500, 40, 120};
    EXPECT_EQ(CM_PointContentsInPlacedModel(inRolled, 1, origin, rolled), CONTENTS_SOLID);
    EXPECT_EQ(CM_PointContentsInPlacedModel(mirrorOfIt, 1, origin, rolled), 0);
}

TEST_F(CmTrace, ScratchBoxAsCapsule)
{
    ASSERT_TRUE(Load(BspTest_BoxRoom())) << error;
    const Vec3 mins = {-16, -16, 0}, maxs = {16, 16, 64};
    const CollisionModelId box = CM_SetupScratchBox(mins, maxs, CONTENTS_BODY);
    const Vec3 start = {-100, 0, 32}, end = {100, 0, 32};
    TraceResult r = Trace(start, end, kZero, kZero, box, CONTENTS_BODY);
    EXPECT_FLOAT_EQ(r.fraction, 0.419375f);
    EXPECT_FLOAT_EQ(r.normal[0], -1.0f);
    EXPECT_EQ(r.contents, CONTENTS_BODY);
    EXPECT_EQ(r.surfaceFlags, 0);
    // Only a mask that shares a bit with the box's contents sees it.
    EXPECT_EQ(Trace(start, end, kZero, kZero, box, CONTENTS_SOLID).fraction, 1.0f);
    // From above onto the top sphere.
    const Vec3 above = {0, 0, 200}, down = {0, 0, 0};
    r = Trace(above, down, kZero, kZero, box, CONTENTS_BODY);
    EXPECT_NEAR(200.0f * (1.0f - r.fraction), 64.125f, 1e-3f);
    EXPECT_NEAR(r.normal[2], 1.0f, 1e-6f);
    // Position tests.
    const Vec3 inside = {0, 0, 32}, outside = {40, 0, 32};
    EXPECT_EQ(Trace(inside, inside, kZero, kZero, box, CONTENTS_BODY).allSolid, 1);
    EXPECT_EQ(Trace(outside, outside, kZero, kZero, box, CONTENTS_BODY).startSolid, 0);
    EXPECT_EQ(CM_PointContentsInModel(inside, box), CONTENTS_BODY);
    // A standing capsule right over the box, its straight part above the
    // box's, is out of reach.
    const Vec3 overTop = {0, 0, 200};
    EXPECT_EQ(Trace(overTop, overTop, kPlayerMins, kPlayerMaxs, box, CONTENTS_BODY).startSolid, 0);
    // Every handle past the map's models is the scratch box, the first one too.
    const CollisionModelId pastModels = static_cast<CollisionModelId>(cm.submodelCount);
    EXPECT_FLOAT_EQ(Trace(start, end, kZero, kZero, pastModels, CONTENTS_BODY).fraction, 0.419375f);
    EXPECT_EQ(Trace(inside, inside, kZero, kZero, pastModels, CONTENTS_BODY).allSolid, 1);
    EXPECT_EQ(CM_PointContentsInModel(inside, pastModels), CONTENTS_BODY);
}

// A player's capsule (radius 15, spheres at 15 and 55 over its feet) against
// the scratch box [-16, 16]^2 x [0, 64] taken as a capsule (radius 16,
// spheres at 16 and 48): beside it the straight parts meet closer than 31,
// on top the spheres do; a falling player comes to rest 0.125 over the top
// and one walking into it 0.125 short of the side.
TEST_F(CmTrace, PlayerAgainstTheScratchBoxCapsule)
{
    ASSERT_TRUE(Load(BspTest_BoxRoom())) << error;
    const Vec3 boxMins = {-16, -16, 0}, boxMaxs = {16, 16, 64};
    const CollisionModelId box = CM_SetupScratchBox(boxMins, boxMaxs, CONTENTS_BODY);
    struct Case
    {
        const char *what;
        Vec3 feet;
        int startSolid;
    };
    const Case cases[] = {
        {"beside it, 30.9 apart", {30.9f, 0, 0}, 1},   {"beside it, 31 apart", {31, 0, 0}, 0},
        {"beside it, diagonally", {21.8f, 21.8f, 20}, 1}, {"standing on it", {0, 0, 64}, 0},
        {"sunk 0.1 into its top", {0, 0, 63.9f}, 1},   {"over its top edge", {20, 0, 50}, 1},
        {"under it, head 0.1 in", {0, 0, -69.9f}, 1},  {"under it, head touching", {0, 0, -70}, 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const TraceResult r = Trace(c.feet, c.feet, kPlayerMins, kPlayerMaxs, box, CONTENTS_BODY);
        EXPECT_EQ(r.startSolid, c.startSolid);
        EXPECT_EQ(r.allSolid, c.startSolid);
    }

    const Vec3 above = {0, 0, 200}, below = {0, 0, 0};
    TraceResult r = Trace(above, below, kPlayerMins, kPlayerMaxs, box, CONTENTS_BODY);
    EXPECT_NEAR(200.0f * (1.0f - r.fraction), 64.125f, 1e-3f); // the feet
    EXPECT_NEAR(r.normal[2], 1.0f, 1e-6f);
    EXPECT_EQ(r.walkable, 1);
    EXPECT_EQ(r.contents, CONTENTS_BODY);
    const Vec3 away = {-200, 0, 0}, into = {0, 0, 0};
    r = Trace(away, into, kPlayerMins, kPlayerMaxs, box, CONTENTS_BODY);
    EXPECT_NEAR(-200.0f + 200.0f * r.fraction, -31.125f, 1e-3f);
    EXPECT_NEAR(r.normal[0], -1.0f, 1e-6f);
    EXPECT_EQ(r.walkable, 0);
    EXPECT_EQ(r.startSolid, 0);
}

// A box narrower in y than in x is tested as its capsule, whose radius is
// the x half size: the position test gathers the leaves that radius reaches.
// The room's face at y = 506 splits the tree, so the +y wall's leaves lie
// beyond it.
TEST_F(CmTrace, PositionTestReachesAsFarAsTheCapsule)
{
    BspTestMap map = BspTest_BoxRoom();
    map.clusters = {{{-500, -500, 0}, {500, 506, 256}, {}}};
    ASSERT_TRUE(Load(map)) << error;
    const Vec3 mins = {-20, -2, -20}, maxs = {20, 2, 20};
    const Vec3 nearWall = {0, 500, 100}, clear = {0, 490, 100};
    EXPECT_EQ(Trace(nearWall, nearWall, mins, maxs).startSolid, 1); // the radius 20 reaches y = 520
    EXPECT_EQ(Trace(clear, clear, mins, maxs).startSolid, 0);
}

TEST_F(CmTrace, PointContentsAndLeaves)
{
    ASSERT_TRUE(Load(BspTest_BoxRoom())) << error;
    const Vec3 floor = {0, 0, -8}, air = {0, 0, 100}, face = {0, 0, 0};
    EXPECT_EQ(CM_PointContentsInModel(floor, 0), CONTENTS_SOLID);
    EXPECT_EQ(CM_PointContentsInModel(air, 0), 0);
    EXPECT_EQ(CM_PointContentsInModel(face, 0), CONTENTS_SOLID); // a point on a face is inside
    int leaves[MAX_CM_LEAVES_TOUCHED];
    int lastLeaf = -1;
    bool overflowed = true;
    const Vec3 mins = {-600, -600, -100}, maxs = {600, 600, 400};
    const int count = CM_LeavesTouchingBox(mins, maxs, leaves, &lastLeaf, &overflowed);
    EXPECT_EQ(count, static_cast<int>(cm.leafCount));
    EXPECT_FALSE(overflowed);

    // The last leaf given is the last one gathered that has a cluster: the
    // walls' and the outside's leaves have none.
    BspTestMap rooms = BspTest_BoxRoom();
    rooms.clusters = {{{-500, -500, 0}, {0, 500, 256}, {1}}, {{0, -500, 0}, {500, 500, 256}, {0}}};
    cm.isInUse = 0;
    ASSERT_TRUE(Load(rooms)) << error;
    const int roomCount = CM_LeavesTouchingBox(mins, maxs, leaves, &lastLeaf, nullptr);
    int lastWithCluster = -1;
    for (int i = 0; i < roomCount; i++)
        if (cm.leafs[leaves[i]].cluster != -1)
            lastWithCluster = leaves[i];
    ASSERT_EQ(cm.leafs[leaves[roomCount - 1]].cluster, -1) << "the case needs a clusterless leaf gathered last";
    EXPECT_EQ(lastLeaf, lastWithCluster);

    cm.isInUse = 0; // a new map under the same name
    ASSERT_TRUE(Load(BspTest_RandomBrushes(3000, 3))) << error;
    ASSERT_GT(cm.leafCount, static_cast<uint32_t>(MAX_CM_LEAVES_TOUCHED));
    const Vec3 bigMins = {-5000, -5000, -100}, bigMaxs = {5000, 5000, 2000};
    EXPECT_EQ(CM_LeavesTouchingBox(bigMins, bigMaxs, leaves, &lastLeaf, &overflowed), MAX_CM_LEAVES_TOUCHED);
    EXPECT_TRUE(overflowed);
}

// A player sliding along a surface within the 0.125 margin, or over the seam
// between two blocks laid side by side, never snags on it; one dipping
// towards it stops where it is (fraction 0) with the surface's normal.
TEST_F(CmTrace, SlidingAlongFacesAndOverSeams)
{
    BspTestMap map = BspTest_BoxRoom();
    map.brushes.push_back({{-200, -100, 0}, {0, 100, 32}, 0, {}}); // two halves of a platform
    map.brushes.push_back({{0, -100, 0}, {200, 100, 32}, 0, {}});
    map.worldBrushCount = static_cast<int>(map.brushes.size());
    ASSERT_TRUE(Load(map)) << error;
    struct Case
    {
        const char *what;
        Vec3 start, end; // the box's feet
        float fraction;
        float normalZ;
    };
    const Case cases[] = {
        {"over the seam, 1/16 above the top", {-150, 0, 32.0625f}, {150, 0, 32.0625f}, 1.0f, 0.0f},
        {"over the seam, 1/8 above the top", {-150, 0, 32.125f}, {150, 0, 32.125f}, 1.0f, 0.0f},
        {"along the room's floor beside the platform", {-300, -200, 0.0625f}, {300, -200, 0.0625f}, 1.0f, 0.0f},
        {"along the +x wall, 1/16 off it", {496.9375f, -300, 50}, {496.9375f, 300, 50}, 1.0f, 0.0f},
        {"dipping onto the top from within 1/8", {-150, 0, 32.0625f}, {150, 0, 32.0f}, 0.0f, 1.0f},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const TraceResult r = Trace(c.start, c.end, kPlayerMins, kPlayerMaxs);
        EXPECT_EQ(r.fraction, c.fraction);
        EXPECT_EQ(r.normal[2], c.normalZ);
        EXPECT_EQ(r.startSolid, 0);
    }
}

// A trace that starts in water, leaves it and hits a wall reports the wall's
// contents with the wall's fraction and normal, whichever of the two brushes
// is tested first: a shot from inside glass or water must not take the wall
// it hits for more of the same.
TEST_F(CmTrace, HitContentsAreTheHitBrushs)
{
    const BspTestBrush water{{-100, -100, 0}, {0, 100, 100}, 2, {}};
    const BspTestBrush wall{{50, -100, 0}, {60, 100, 100}, 0, {}};
    for (int order = 0; order < 2; order++)
    {
        SCOPED_TRACE(order);
        BspTestMap map = BspTest_BoxRoom();
        map.brushes.push_back(order ? wall : water);
        map.brushes.push_back(order ? water : wall);
        map.worldBrushCount = static_cast<int>(map.brushes.size());
        map.leafBrushLimit = 16;
        cm.isInUse = 0;
        ASSERT_TRUE(Load(map)) << error;
        const Vec3 start = {-50, 0, 50}, end = {200, 0, 50};
        TraceResult tree = PointTrace(start, end, CONTENTS_SOLID | CONTENTS_WATER), all;
        CM_ClearTraceResult(&all);
        CM_TraceBoxThroughAllBrushes(&all, start, end, kZero, kZero, CONTENTS_SOLID | CONTENTS_WATER);
        for (const TraceResult &r : {tree, all})
        {
            EXPECT_FLOAT_EQ(r.fraction, (100.0f - 0.125f) / 250.0f);
            EXPECT_EQ(r.normal[0], -1.0f);
            EXPECT_EQ(r.contents, CONTENTS_SOLID);
            EXPECT_EQ(r.surfaceFlags, 0x100000);
            EXPECT_EQ(r.startSolid, 1); // it did start in the water
            EXPECT_EQ(r.allSolid, 0);
        }
        // Leaving the water and hitting nothing: what it started in.
        const Vec3 up = {-50, 0, 99};
        const Vec3 out = {-50, 0, 150};
        EXPECT_EQ(PointTrace(up, out, CONTENTS_SOLID | CONTENTS_WATER).contents, CONTENTS_WATER);
    }
}

// Point contents OR the contents of every brush holding the point, and a
// brush's bevel side bounds it: the ramp's box above its slope is not solid.
TEST_F(CmTrace, PointContentsOfOverlappingAndBevelledBrushes)
{
    BspTestMap map = BspTest_Ramp(); // solid below z = x / 2 over [0, 256] x [-64, 64] x [0, 128]
    map.brushes.push_back({{100, -32, 0}, {200, 32, 200}, 2, {}}); // water through it
    map.worldBrushCount = static_cast<int>(map.brushes.size());
    map.leafBrushLimit = 8;
    ASSERT_TRUE(Load(map)) << error;
    struct Case
    {
        const char *what;
        Vec3 point;
        int contents;
    };
    const Case cases[] = {
        {"under the slope, in the water", {128, 0, 32}, CONTENTS_SOLID | CONTENTS_WATER},
        {"above the slope, in the water", {128, 0, 100}, CONTENTS_WATER},
        {"on the slope, in the water", {128, 0, 64}, CONTENTS_SOLID | CONTENTS_WATER},
        {"under the slope, past the water", {240, 0, 100}, CONTENTS_SOLID},
        {"above the slope, past the water", {60, 0, 100}, 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CM_PointContentsInModel(c.point, 0), c.contents);
    }
}

// Blocks in a row in one leaf, which its brush tree splits between: a point
// on the face of any of them, the faces the splits lie on included, is
// inside that block.
TEST_F(CmTrace, PointOnAFaceAtABrushTreeSplit)
{
    BspTestMap map;
    BspTest_AddStandardMaterials(map);
    const int blockCount = 6;
    for (int i = 0; i < blockCount; i++)
    {
        const float x = 128.0f * static_cast<float>(i);
        map.brushes.push_back({{x, 0, 0}, {x + 64, 64, 64}, i % 2 ? 2 : 0, {}});
        map.leafBrushes.push_back(i);
    }
    map.worldBrushCount = blockCount;
    map.leaves.push_back({0, blockCount});
    map.leaves.push_back({0, blockCount});
    ASSERT_TRUE(Load(map)) << error;
    const Vec3 inRow = {100, 32, 32};
    const LeafBrushNode *root = &cm.leafBrushNodes[cm.leafs[CM_LeafIndexAtPoint(inRow)].leafBrushNode];
    ASSERT_LE(root->leafBrushCount, 0) << "the case needs the blocks split apart";
    for (int i = 0; i < blockCount; i++)
    {
        const int contents = i % 2 ? CONTENTS_WATER : CONTENTS_SOLID;
        const float x = 128.0f * static_cast<float>(i);
        for (const float at : {x, x + 32, x + 64})
        {
            const Vec3 point = {at, 32, 32};
            EXPECT_EQ(CM_PointContentsInModel(point, 0), contents) << "x " << at;
        }
        const Vec3 gap = {x + 96, 32, 32};
        EXPECT_EQ(CM_PointContentsInModel(gap, 0), 0) << "x " << gap[0];
    }
}

// A tiny box lands where a point does; a box larger than the map starts in
// every brush; neither gives a fraction or normal that is not a number, and
// a sweep too short to invert (a move of 1e-40) stays finite.
TEST_F(CmTrace, TinyAndHugeBoxes)
{
    ASSERT_TRUE(Load(BspTest_Ramp())) << error;
    const Vec3 start = {128, 0, 200}, end = {128, 0, 10};
    const TraceResult point = PointTrace(start, end);
    const Vec3 tinyMins = {-1e-3f, -1e-3f, -1e-3f}, tinyMaxs = {1e-3f, 1e-3f, 1e-3f};
    const TraceResult tiny = Trace(start, end, tinyMins, tinyMaxs);
    EXPECT_NEAR(tiny.fraction, point.fraction, 1e-5f);
    EXPECT_TRUE(Vec3_Equal(tiny.normal, point.normal));

    const Vec3 hugeMins = {-1e7f, -1e7f, -1e7f}, hugeMaxs = {1e7f, 1e7f, 1e7f};
    TraceResult huge = Trace(start, start, hugeMins, hugeMaxs);
    EXPECT_EQ(huge.allSolid, 1);
    huge = Trace(start, end, hugeMins, hugeMaxs);
    EXPECT_EQ(huge.startSolid, 1);
    EXPECT_EQ(huge.fraction, 0.0f);

    const Vec3 air = {0, 0, 100}, nudged = {0, 0, 100.0f + 1e-5f};
    const Vec3 onFloor = {0, 0, 0.0625f}, nudgedDown = {1e-40f, 0, 0.0625f};
    for (const TraceResult &r : {Trace(air, nudged, tinyMins, tinyMaxs), Trace(onFloor, nudgedDown, kPlayerMins, kPlayerMaxs),
                                 Trace(start, end, hugeMins, hugeMaxs)})
    {
        EXPECT_TRUE(std::isfinite(r.fraction));
        for (int i = 0; i < 3; i++)
            EXPECT_TRUE(std::isfinite(r.normal[i])) << i;
    }
}

// The segment utilities the world queries cull entities with: a slab test
// within a maximum fraction (still axes have no inverse, only a side) and
// the nearest point of a segment to a sphere's centre.
TEST_F(CmTrace, SegmentMissesBoundsAndSphere)
{
    const Vec3 mins = {0, 0, 0}, maxs = {10, 10, 10};
    struct BoundsCase
    {
        const char *what;
        Vec3 start, end;
        float maxFraction;
        bool misses;
    };
    const BoundsCase boundsCases[] = {
        {"through the middle", {-10, 5, 5}, {20, 5, 5}, 1.0f, false},
        {"along x, beside the box in y", {-10, 11, 5}, {20, 11, 5}, 1.0f, true},
        {"along x, on the box's +y face", {-10, 10, 5}, {20, 10, 5}, 1.0f, false},
        {"reaching the box only past maxFraction", {-10, 5, 5}, {20, 5, 5}, 0.3f, true},
        {"reaching it just before maxFraction", {-10, 5, 5}, {20, 5, 5}, 0.34f, false},
        {"starting inside", {5, 5, 5}, {50, 50, 50}, 0.01f, false},
        {"ending before the box", {-10, 5, 5}, {-1, 5, 5}, 1.0f, true},
        {"past a corner", {-10, 5, 5}, {5, 20, 5}, 1.0f, true},
        {"cutting a corner", {-1, 8, 5}, {3, 12, 5}, 1.0f, false},
        {"both ends outside one face", {-10, -1, 5}, {20, -1, 5}, 1.0f, true},
        {"a point inside", {5, 5, 5}, {5, 5, 5}, 1.0f, false},
        {"a point outside", {5, 5, 11}, {5, 5, 11}, 1.0f, true},
    };
    for (const BoundsCase &c : boundsCases)
    {
        SCOPED_TRACE(c.what);
        SweptSegment segment;
        Vec3_Copy(c.start, segment.start);
        Vec3_Copy(c.end, segment.end);
        CM_SetTraceInverseDelta(&segment);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(segment.invDelta[i], c.start[i] == c.end[i] ? 0.0f : 1.0f / (c.start[i] - c.end[i]));
        EXPECT_EQ(CM_TraceMissesBounds(mins, maxs, &segment, c.maxFraction), c.misses);
    }

    const Vec3 centre = {0, 0, 0};
    struct SphereCase
    {
        const char *what;
        Vec3 start, end;
        bool misses;
    };
    const SphereCase sphereCases[] = {
        {"passing 4 from the centre", {-10, 4, 0}, {10, 4, 0}, false},
        {"passing exactly 5 from it", {-10, 5, 0}, {10, 5, 0}, true},
        {"stopping short of it", {-10, 0, 0}, {-6, 0, 0}, true},
        {"starting past it", {6, 0, 0}, {20, 0, 0}, true},
        {"a point inside", {1, 1, 1}, {1, 1, 1}, false},
        {"a point outside", {4, 4, 0}, {4, 4, 0}, true},
    };
    for (const SphereCase &c : sphereCases)
    {
        SCOPED_TRACE(c.what);
        SweptSegment segment;
        Vec3_Copy(c.start, segment.start);
        Vec3_Copy(c.end, segment.end);
        EXPECT_EQ(CM_TraceMissesSphere(&segment, centre, 5.0f), c.misses);
    }
}

TEST_F(CmTrace, CheckCounterWrapClearsStamps)
{
    std::vector<BspTestLump> lumps = BspTest_MapLumps(BspTest_BoxRoom(), 22);
    lumps.push_back({LUMP_COLLISIONPARTITIONS, std::string(24, 0)});
    ASSERT_TRUE(LoadBytes(BspTest_BuildFile(22, lumps))) << error;
    ASSERT_EQ(cm.partitionCount, 2u);
    TraceThreadData *thread = CM_ThreadTraceData();
    thread->checkCount = 0xFFFFFFFFu;
    thread->partitionCheckStamps[0] = 5;
    thread->partitionCheckStamps[1] = 0xFFFFFFFFu;
    PointTrace(kZero, kZero);
    EXPECT_EQ(thread->checkCount, 1u);
    EXPECT_EQ(thread->partitionCheckStamps[0], 0u);
    EXPECT_EQ(thread->partitionCheckStamps[1], 0u);
}

TEST_F(CmTrace, InvertedBoxIsNotAPoint)
{
    ASSERT_TRUE(Load(BspTest_BoxRoom())) << error;
    // Size (8, -8, 0) sums to 0 but is not a point.
    const Vec3 mins = {-8, 8, 0}, maxs = {8, -8, 0};
    const Vec3 start = {0, 0, 100}, end = {0, 0, -100};
    TraceResult r;
    CM_ClearTraceResult(&r);
    CM_TraceBoxInModel(&r, start, end, mins, maxs, 0, CONTENTS_SOLID);
    EXPECT_LT(r.fraction, 1.0f); // still meets the floor
}

// The tree walk gives what testing every brush gives.
TEST_F(CmTrace, TreeWalkMatchesEveryBrush)
{
    ASSERT_TRUE(Load(BspTest_RandomBrushes(2000, 11))) << error;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> xy(-4200, 4200), z(-50, 1100), step(-300, 300);
    const Vec3 boxes[][2] = {{{0, 0, 0}, {0, 0, 0}}, {{-15, -15, 0}, {15, 15, 70}}, {{-4, -4, -4}, {4, 4, 4}}};
    int hits = 0, compared = 0;
    for (int i = 0; i < 3000; i++)
    {
        const float *mins = boxes[i % 3][0];
        const float *maxs = boxes[i % 3][1];
        Vec3 start = {xy(rng), xy(rng), z(rng)};
        Vec3 end;
        if (i % 2)
            Vec3_Set(end, start[0] + step(rng), start[1] + step(rng), start[2] + step(rng));
        else
            Vec3_Set(end, xy(rng), xy(rng), z(rng));
        TraceResult position;
        CM_ClearTraceResult(&position);
        CM_TraceBoxInModel(&position, start, start, mins, maxs, 0, MASK_PLAYERSOLID);
        TraceResult positionAll;
        CM_ClearTraceResult(&positionAll);
        CM_TraceBoxThroughAllBrushes(&positionAll, start, start, mins, maxs, MASK_PLAYERSOLID);
        ASSERT_EQ(position.allSolid, positionAll.allSolid) << i;
        if (position.startSolid)
            continue;

        TraceResult tree, all;
        CM_ClearTraceResult(&tree);
        CM_ClearTraceResult(&all);
        CM_TraceBoxInModel(&tree, start, end, mins, maxs, 0, MASK_PLAYERSOLID);
        CM_TraceBoxThroughAllBrushes(&all, start, end, mins, maxs, MASK_PLAYERSOLID);
        compared++;
        ASSERT_EQ(tree.fraction, all.fraction) << i;
        if (tree.fraction == 0.0f)
            continue;
        hits += tree.fraction < 1.0f;
        ASSERT_TRUE(Vec3_Equal(tree.normal, all.normal)) << i;
        ASSERT_EQ(tree.contents, all.contents) << i;
        ASSERT_EQ(tree.surfaceFlags, all.surfaceFlags) << i;
        ASSERT_EQ(tree.startSolid, all.startSolid) << i;
        ASSERT_EQ(tree.allSolid, all.allSolid) << i;
        ASSERT_EQ(tree.walkable, all.walkable) << i;
    }
    EXPECT_GT(compared, 2000);
    EXPECT_GT(hits, 300);
}

// Sweeps that graze a leaf's bounds, run along its faces or stop just short
// of them, within and around the 0.125 surface margin: the leaves a tree
// walk leaves out must be ones the check of every brush finds nothing in.
TEST_F(CmTrace, SweepsGrazingLeafBoundsMatchEveryBrush)
{
    ASSERT_TRUE(Load(BspTest_RandomBrushes(300, 3))) << error;
    const Vec3 boxes[][2] = {{{0, 0, 0}, {0, 0, 0}}, {{-15, -15, 0}, {15, 15, 70}}, {{-4, -4, -4}, {4, 4, 4}}};
    const float margins[] = {-0.25f, -0.125f, -0.0625f, -0.01f, -0.001f, 0.0f, 0.001f, 0.0625f, 0.125f, 0.25f};
    int compared = 0, hits = 0;
    for (uint32_t l = 0; l < cm.leafCount && compared < 20000; l++)
    {
        const CollisionLeaf &leaf = cm.leafs[l];
        if (!leaf.leafBrushNode)
            continue;
        for (const auto &box : boxes)
        {
            Vec3 half, centre;
            for (int i = 0; i < 3; i++)
            {
                half[i] = (box[1][i] - box[0][i]) * 0.5f;
                centre[i] = (box[1][i] + box[0][i]) * 0.5f;
            }
            // The capsule's reach on each axis, as the sweep takes it.
            const float radius = std::min(half[0], half[2]);
            const Vec3 reach = {radius, radius, half[2]};
            for (int face = 0; face < 6; face++)
            {
                const int axis = face % 3, other = (axis + 1) % 3;
                const float sign = face < 3 ? -1.0f : 1.0f;
                const float bound = face < 3 ? leaf.mins[axis] : leaf.maxs[axis];
                for (float margin : margins)
                {
                    Vec3 at;
                    for (int i = 0; i < 3; i++)
                        at[i] = (leaf.mins[i] + leaf.maxs[i]) * 0.5f - centre[i];
                    at[axis] = bound + sign * (reach[axis] + margin) - centre[axis];
                    // Along the face, onto it from 32 units out, and past the
                    // corner with the next face from outside that one.
                    Vec3 starts[3], ends[3];
                    Vec3_Copy(at, starts[0]);
                    Vec3_Copy(at, ends[0]);
                    starts[0][other] = leaf.mins[other] - 40.0f;
                    ends[0][other] = leaf.maxs[other] + 40.0f;
                    Vec3_Copy(at, starts[1]);
                    Vec3_Copy(at, ends[1]);
                    starts[1][axis] += sign * 32.0f;
                    Vec3_Copy(at, starts[2]);
                    Vec3_Copy(at, ends[2]);
                    starts[2][other] = leaf.maxs[other] - centre[other] + reach[other] + margin + 32.0f;
                    ends[2][other] = leaf.maxs[other] - centre[other] + reach[other] - 32.0f;
                    starts[2][axis] += sign * 32.0f;
                    ends[2][axis] -= sign * 32.0f;
                    for (int k = 0; k < 3; k++)
                    {
                        TraceResult tree, all;
                        CM_ClearTraceResult(&tree);
                        CM_ClearTraceResult(&all);
                        CM_TraceBoxInModel(&tree, starts[k], ends[k], box[0], box[1], 0, MASK_PLAYERSOLID);
                        CM_TraceBoxThroughAllBrushes(&all, starts[k], ends[k], box[0], box[1], MASK_PLAYERSOLID);
                        compared++;
                        hits += all.fraction < 1.0f;
                        ASSERT_EQ(tree.fraction, all.fraction) << "leaf " << l << " face " << face << " margin " << margin;
                        ASSERT_EQ(tree.startSolid, all.startSolid) << "leaf " << l;
                        if (tree.fraction > 0.0f && tree.fraction < 1.0f)
                        {
                            ASSERT_TRUE(Vec3_Equal(tree.normal, all.normal)) << "leaf " << l;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 2000);
    EXPECT_GT(hits, 200);
}

// Traces on a worker's slot use that worker's own record and scratch box
// while the main thread traces with its own. The worker's thread, like the
// engine's, lives as long as the process: each run of the test asks it for
// one more ring. Its events are never destroyed: the thread still waits on
// one when the process exits.
struct WorkerEvents
{
    SysEvent asked;
    SysEvent done;
};
WorkerEvents &g_worker = *new WorkerEvents;
std::vector<float> g_workerFractions;

void TraceRing(std::vector<float> *out, int contents)
{
    const Vec3 boxMins = {-16, -16, 0}, boxMaxs = {16, 16, 64};
    const CollisionModelId box = CM_SetupScratchBox(boxMins, boxMaxs, contents);
    for (int i = 0; i < 2000; i++)
    {
        const float angle = static_cast<float>(i) * 0.01f;
        const Vec3 start = {0, 0, 100}, end = {1000 * std::cos(angle), 1000 * std::sin(angle), 20};
        TraceResult world = {}, scratch = {};
        world.fraction = scratch.fraction = 1.0f;
        CM_TraceBoxInModel(&world, start, end, kPlayerMins, kPlayerMaxs, 0, MASK_PLAYERSOLID);
        const Vec3 s2 = {-100, 0, 32}, e2 = {100, 0, 32};
        CM_TraceBoxInModel(&scratch, s2, e2, kZero, kZero, box, -1);
        out->push_back(world.fraction);
        out->push_back(scratch.fraction);
    }
}

void WorkerBody(int)
{
    for (;;)
    {
        Sys_WaitEvent(&g_worker.asked, -1);
        g_workerFractions.clear();
        TraceRing(&g_workerFractions, CONTENTS_BODY);
        Sys_SetEvent(&g_worker.done);
    }
}

TEST_F(CmTrace, WorkerSlotTracesAlongsideTheMainThread)
{
    ASSERT_TRUE(Load(BspTest_Ramp())) << error;
    if (!Sys_ThreadStarted(THREAD_WORKER0))
    {
        ASSERT_TRUE(Sys_CreateThread(THREAD_WORKER0, WorkerBody));
    }
    Sys_SetEvent(&g_worker.asked);
    std::vector<float> mine;
    TraceRing(&mine, CONTENTS_SOLID);
    Sys_WaitEvent(&g_worker.done, -1);
    ASSERT_EQ(mine.size(), g_workerFractions.size());
    for (size_t i = 0; i < mine.size(); i++)
        EXPECT_EQ(mine[i], g_workerFractions[i]) << i;
    EXPECT_EQ(CM_ThreadTraceData()->checkCount, 4000u);
}

} // namespace

// Boxes whose faces lie exactly on node planes: every leaf that holds a point
// of the closed box (its corners in particular) is listed. A face on a plane
// lies on both sides of it.
TEST_F(CmTrace, LeavesTouchingBoxWithFacesOnNodePlanes)
{
    ASSERT_TRUE(Load(BspTest_RandomBrushes(300, 7))) << error;
    std::vector<float> dists[3];
    for (uint32_t i = 0; i < cm.nodeCount; i++)
    {
        const CollisionPlane *plane = cm.nodes[i].plane;
        if (plane->type < PLANE_NON_AXIAL)
            dists[plane->type].push_back(plane->dist);
    }
    for (std::vector<float> &d : dists)
    {
        std::sort(d.begin(), d.end());
        d.erase(std::unique(d.begin(), d.end()), d.end());
    }
    // The tree splits the long axes: x and y.
    ASSERT_GT(dists[0].size(), 20u);
    ASSERT_GT(dists[1].size(), 20u);
    std::mt19937 random(5);
    int checked = 0;
    for (int n = 0; n < 1500; n++)
    {
        Vec3 mins, maxs;
        mins[2] = static_cast<float>(random() % 1024);
        maxs[2] = mins[2] + 64;
        for (int axis = 0; axis < 2; axis++)
        {
            const std::vector<float> &d = dists[axis];
            const size_t low = random() % (d.size() - 4);
            mins[axis] = d[low];
            maxs[axis] = d[low + 1 + random() % 3];
        }
        int leaves[MAX_CM_LEAVES_TOUCHED];
        int lastLeaf = 0;
        bool overflowed = false;
        const int count = CM_LeavesTouchingBox(mins, maxs, leaves, &lastLeaf, &overflowed);
        if (overflowed)
            continue;
        checked++;
        for (int corner = 0; corner < 8; corner++)
        {
            const Vec3 p = {(corner & 1) ? maxs[0] : mins[0], (corner & 2) ? maxs[1] : mins[1],
                            (corner & 4) ? maxs[2] : mins[2]};
            const int leaf = CM_LeafIndexAtPoint(p);
            EXPECT_NE(std::find(leaves, leaves + count, leaf), leaves + count)
                << "box " << n << " corner " << corner << " (" << p[0] << " " << p[1] << " " << p[2] << ")";
        }
    }
    EXPECT_GT(checked, 1000);
}

// The level clear takes the map's memory: the map is no longer loaded, and
// loading the same map or another one afterwards reads it anew.
// A world trace whose mask meets nothing in the world is skipped; what the
// world holds is taken again with every map, even one laid out alike in the
// same memory.
TEST_F(CmTrace, MasksTheWorldLacksAfterAReload)
{
    const Vec3 start = {0, 0, 100}, end = {0, 0, -100};
    ASSERT_TRUE(LoadBytes(BspTest_MapFile(BspTest_BoxRoom()), "maps/mp/dry.d3dbsp")) << error;
    EXPECT_EQ(PointTrace(start, end, CONTENTS_WATER).fraction, 1.0f);
    EXPECT_LT(PointTrace(start, end, CONTENTS_SOLID | CONTENTS_WATER).fraction, 1.0f);
    Hunk_ClearAll();
    BspTestMap wet = BspTest_BoxRoom();
    wet.brushes[0].material = 2; // a water floor
    ASSERT_TRUE(LoadBytes(BspTest_MapFile(wet), "maps/mp/wet.d3dbsp")) << error;
    const TraceResult r = PointTrace(start, end, CONTENTS_WATER);
    EXPECT_LT(r.fraction, 1.0f);
    EXPECT_EQ(r.contents, CONTENTS_WATER);
    // Unloaded, nothing is skipped on a stale guess (and nothing is hit).
    Hunk_ClearAll();
    EXPECT_EQ(PointTrace(start, end, CONTENTS_WATER).fraction, 1.0f);
}

TEST_F(CmTrace, LoadClearLoadOfTheSameMapAndOfAnother)
{
    const Vec3 start = {0, 0, 100}, end = {0, 0, -100};
    ASSERT_TRUE(LoadBytes(BspTest_MapFile(BspTest_BoxRoom()), "maps/mp/first.d3dbsp")) << error;
    EXPECT_LT(PointTrace(start, end).fraction, 1.0f);
    for (const char *name : {"maps/mp/first.d3dbsp", "maps/mp/second.d3dbsp"})
    {
        SCOPED_TRACE(name);
        Hunk_ClearAll();
        EXPECT_EQ(cm.isInUse, 0);
        EXPECT_EQ(cm.name, nullptr);
        EXPECT_EQ(cm.nodes, nullptr);
        // Whatever the hunk hands out next would overwrite a stale map.
        memset(Hunk_AllocAlign(4 * 1024 * 1024, 32), 0xA5, 4 * 1024 * 1024);
        Hunk_ClearAll();
        ASSERT_TRUE(LoadBytes(BspTest_MapFile(BspTest_Ramp()), name)) << error;
        EXPECT_EQ(cm.isInUse, 1);
        EXPECT_STREQ(cm.name, name);
        EXPECT_EQ(cm.brushCount, 7);
        EXPECT_LT(PointTrace(start, end).fraction, 1.0f);
    }
}

// Through the server's world trace, as player movement asks it: a brush-model
// entity rolled onto its side is stood on by its face that is now on top.
class CmTraceWorld : public WorldTest
{
};

TEST_F(CmTraceWorld, RolledBrushModelIsStoodOnByItsTopFace)
{
    ASSERT_TRUE(LoadWorld(BspTest_InlineModel())) << error;
    const Vec3 origin = {200, 0, 100}, rolled = {0, 0, 90};
    PlaceBrushModel(2, 1, origin, rolled, CONTENTS_SOLID);
    const Vec3 mins = {-4, -4, 0}, maxs = {4, 4, 8};
    const Vec3 above = {200, -32, 200}, below = {200, -32, 50};
    const TraceResult r = WorldTrace(above, below, mins, maxs);
    ASSERT_LT(r.fraction, 1.0f);
    EXPECT_EQ(CM_TraceHitEntityNum(&r), 2);
    EXPECT_NEAR(r.normal[2], 1.0f, 1e-5f);
    EXPECT_EQ(r.walkable, 1);
}
