// Comparison of two collision maps for the tests (GoogleTest expectations).
#include "tests/support/cm_compare.h"

#include <gtest/gtest.h>

#include <cstring>

// The index of an element of an array of count, -1 for none (a pointer past
// the end is what an element with nothing in the array keeps).
template <typename T>
static ptrdiff_t IndexOf(const T *array, uint32_t count, const T *element)
{
    // Null, an empty array and a pointer outside the array all give -1, so the maps agree on such
    // an element whatever pointer each one keeps. With a count of 4, array + 3 gives 3 and array +
    // 4 gives -1.
    return element && array && element >= array && element < array + count ? element - array : -1;
}

// A count of zero skips memcmp, so the arrays of an empty section are not read and may be null.
// Whole elements are compared, padding included, which suits only element types without pointers,
// since those differ from map to map.
#define EXPECT_SAME_BYTES(a, b, count, elemSize, what)                                                         \
    EXPECT_EQ(0, (count) != 0 ? memcmp((a), (b), static_cast<size_t>(count) * (elemSize)) : 0) << what

// Each brush comes with its map because sides and baseAdjacentSide point into that map's own
// arrays and can be compared only as indices there.
static void ExpectSameBrush(const CollisionMap &a, const CollisionBrush &x, const CollisionMap &b, const CollisionBrush &y)
{
    // Twelve bytes are the three floats, compared by bit pattern: 0 and -0 count as different
    // here.
    EXPECT_EQ(0, memcmp(x.mins, y.mins, 12));
    EXPECT_EQ(0, memcmp(x.maxs, y.maxs, 12));
    EXPECT_EQ(x.contents, y.contents);
    EXPECT_EQ(x.sideCount, y.sideCount);
    EXPECT_EQ(IndexOf(a.brushSides, a.brushSideCount, x.sides), IndexOf(b.brushSides, b.brushSideCount, y.sides));
    EXPECT_EQ(0, memcmp(x.axialMaterialNum, y.axialMaterialNum, sizeof(x.axialMaterialNum)));
    EXPECT_EQ(IndexOf(a.brushEdges, a.brushEdgeCount, x.baseAdjacentSide), IndexOf(b.brushEdges, b.brushEdgeCount, y.baseAdjacentSide));
    EXPECT_EQ(0, memcmp(x.firstAdjacentSideOffsets, y.firstAdjacentSideOffsets, sizeof(x.firstAdjacentSideOffsets)));
    EXPECT_EQ(0, memcmp(x.edgeCount, y.edgeCount, sizeof(x.edgeCount)));
}

// Element for element; pointers into the map's arrays compare by index.
void CmTest_ExpectSameMap(const CollisionMap &a, const CollisionMap &b)
{
    EXPECT_STREQ(a.name, b.name);
    const uint32_t countsA[] = {a.planeCount,     a.staticModelCount, a.materialCount, a.brushSideCount,
                                a.brushEdgeCount, a.nodeCount,        a.leafCount,     a.leafBrushNodeCount,
                                a.leafBrushCount, a.leafSurfaceCount, a.vertCount,     a.triCount,
                                a.borderCount,    a.partitionCount,   a.aabbTreeCount, a.submodelCount};
    const uint32_t countsB[] = {b.planeCount,     b.staticModelCount, b.materialCount, b.brushSideCount,
                                b.brushEdgeCount, b.nodeCount,        b.leafCount,     b.leafBrushNodeCount,
                                b.leafBrushCount, b.leafSurfaceCount, b.vertCount,     b.triCount,
                                b.borderCount,    b.partitionCount,   b.aabbTreeCount, b.submodelCount};
    // Entry 8 is leafBrushCount, the one count allowed to differ. Both lists must keep the same
    // order, as a failure is reported by position only: "count 5" is nodeCount.
    for (size_t i = 0; i < sizeof(countsA) / sizeof(countsA[0]); ++i)
        if (&countsA[i] != &countsA[8]) // the leaf brushes, below
        {
            // An assertion returns from the function on a mismatch. The loops below index b's
            // arrays by a's counts and would read past the end if b had fewer elements.
            ASSERT_EQ(countsA[i], countsB[i]) << "count " << i;
        }
    ASSERT_EQ(a.brushCount, b.brushCount);
    ASSERT_EQ(a.clusterCount, b.clusterCount);
    ASSERT_EQ(a.clusterBytes, b.clusterBytes);
    EXPECT_EQ(a.vised, b.vised);
    EXPECT_EQ(a.checksum, b.checksum);

    EXPECT_SAME_BYTES(a.planes, b.planes, a.planeCount, sizeof(CollisionPlane), "planes");
    EXPECT_SAME_BYTES(a.materials, b.materials, a.materialCount, sizeof(CollisionMaterial), "materials");
    EXPECT_SAME_BYTES(a.brushEdges, b.brushEdges, a.brushEdgeCount, 1, "edges");
    EXPECT_SAME_BYTES(a.leafs, b.leafs, a.leafCount, sizeof(CollisionLeaf), "leaves");
    // The zone's leaf brush array may carry the lists of inline models after
    // the map's own entries.
    ASSERT_GE(b.leafBrushCount, a.leafBrushCount);
    // Only a's entries are compared: if a has 10 and b has 14, the first 10 must match and the
    // last 4 are not looked at here.
    EXPECT_SAME_BYTES(a.leafBrushes, b.leafBrushes, a.leafBrushCount, 2, "leaf brushes");
    EXPECT_SAME_BYTES(a.leafSurfaces, b.leafSurfaces, a.leafSurfaceCount, 4, "leaf surfaces");
    EXPECT_SAME_BYTES(a.verts, b.verts, a.vertCount, sizeof(Vec3), "vertices");
    EXPECT_SAME_BYTES(a.triIndices, b.triIndices, a.triCount, 6, "triangles");
    // One bit for each of a triangle's three edges, rounded up to whole 32-bit words and given in
    // bytes: 10 triangles need 30 bits and give 4 bytes, 11 need 33 bits and give 8.
    EXPECT_SAME_BYTES(a.triEdgeIsWalkable, b.triEdgeIsWalkable, ((a.triCount * 3 + 31) >> 3) & ~3u, 1, "walkable");
    EXPECT_SAME_BYTES(a.borders, b.borders, a.borderCount, sizeof(CollisionBorder), "borders");
    EXPECT_SAME_BYTES(a.aabbTrees, b.aabbTrees, a.aabbTreeCount, sizeof(CollisionAabbTree), "trees");
    EXPECT_SAME_BYTES(a.submodels, b.submodels, a.submodelCount, sizeof(CollisionSubmodel), "submodels");
    EXPECT_SAME_BYTES(a.visibility, b.visibility, a.clusterCount * a.clusterBytes, 1, "visibility");
    EXPECT_EQ(0, memcmp(&a.boxModel, &b.boxModel, sizeof(a.boxModel)));

    for (uint32_t i = 0; i < a.brushSideCount; ++i)
    {
        // A side holds a plane pointer, so its fields are compared one at a time instead of as
        // bytes.
        const CollisionBrushSide &x = a.brushSides[i], &y = b.brushSides[i];
        EXPECT_EQ(IndexOf(a.planes, a.planeCount, x.plane), IndexOf(b.planes, b.planeCount, y.plane)) << "side " << i;
        EXPECT_EQ(x.materialNum, y.materialNum);
        EXPECT_EQ(x.firstAdjacentSideOffset, y.firstAdjacentSideOffset);
        EXPECT_EQ(x.edgeCount, y.edgeCount);
    }
    for (uint32_t i = 0; i < a.nodeCount; ++i)
    {
        EXPECT_EQ(IndexOf(a.planes, a.planeCount, a.nodes[i].plane), IndexOf(b.planes, b.planeCount, b.nodes[i].plane)) << "node " << i;
        EXPECT_EQ(0, memcmp(a.nodes[i].children, b.nodes[i].children, 4));
    }
    for (uint32_t i = 0; i < a.leafBrushNodeCount; ++i)
    {
        const LeafBrushNode &x = a.leafBrushNodes[i], &y = b.leafBrushNodes[i];
        EXPECT_EQ(x.axis, y.axis) << "leaf brush node " << i;
        // The count picks the branch below and the length of the memcmp, so a mismatch has to stop
        // the comparison here.
        ASSERT_EQ(x.leafBrushCount, y.leafBrushCount);
        EXPECT_EQ(x.contents, y.contents);
        if (x.leafBrushCount > 0)
        {
            ASSERT_TRUE(x.brushes && y.brushes);
            // The list is compared by content, not by its index in leafBrushes, so b may keep it
            // at another place in its array.
            EXPECT_EQ(0, memcmp(x.brushes, y.brushes, 2u * static_cast<size_t>(x.leafBrushCount)));
            // b's list has to lie wholly inside b's own array; one that ends exactly at the
            // array's end passes.
            EXPECT_TRUE(y.brushes >= b.leafBrushes && y.brushes + y.leafBrushCount <= b.leafBrushes + b.leafBrushCount);
        }
        else
            EXPECT_EQ(0, memcmp(&x.dist, &y.dist, 4));
        EXPECT_EQ(0, memcmp(&x.range, &y.range, 4));
        EXPECT_EQ(0, memcmp(x.childOffset, y.childOffset, 4));
    }
    for (uint32_t i = 0; i < a.partitionCount; ++i)
    {
        const CollisionPartition &x = a.partitions[i], &y = b.partitions[i];
        EXPECT_EQ(x.triCount, y.triCount) << "partition " << i;
        EXPECT_EQ(x.borderCount, y.borderCount);
        EXPECT_EQ(x.firstTri, y.firstTri);
        EXPECT_EQ(IndexOf(a.borders, a.borderCount, x.borders), IndexOf(b.borders, b.borderCount, y.borders));
    }
    for (uint32_t i = 0; i < a.brushCount; ++i)
        ExpectSameBrush(a, a.brushes[i], b, b.brushes[i]);
    ASSERT_TRUE(a.boxBrush && b.boxBrush);
    ExpectSameBrush(a, *a.boxBrush, b, *b.boxBrush);

    ASSERT_TRUE(a.mapEnts && b.mapEnts);
    // The string comparison stops at the first zero byte, so the stored length is checked on its
    // own afterwards.
    EXPECT_STREQ(a.mapEnts->entityString, b.mapEnts->entityString);
    EXPECT_EQ(a.mapEnts->numEntityChars, b.mapEnts->numEntityChars);
}

