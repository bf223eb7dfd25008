// A level's zone: the collision map the collision loader builds from a level
// file, written into a zone and read back through the zone loader, is the
// same map, element for element; the zone also brings the entity text, the
// world records and the level's raw files.
#include "collision/cm_public.h"
#include "database/db_bsp.h"
#include "database/db_records.h"
#include "database/db_registry.h"
#include "database/db_zone.h"
#include "tests/support/bsp_writer.h"
#include "tests/support/engine_env.h"
#include "tests/support/zone_writer.h"
#include "universal/com_memory.h"
#include "win32/sys_clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

class DbMapZone : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        Hunk_SetupSized(128 * 1024 * 1024);
        DB_ResetRegistry();
    }
    void TearDown() override
    {
        DB_SetLinkNow(true);
        DB_UnloadAllZones();
        DB_SetLinkNow(false);
        CM_UnloadMap();
        Com_UnloadBsp();
        Hunk_Shutdown();
        EngineEnv_StopCommonServices();
        Sys_UseRealClock();
    }

    // The map as the level file loads; its arrays stay in the hunk.
    CollisionMap LoadLevel(const BspTestMap &map, const char *name)
    {
        const std::string bsp = BspTest_MapFile(map);
        EXPECT_TRUE(EngineEnv_Guarded(
            [&] {
                Com_ReadBspFromBuffer(name, bsp.data(), static_cast<int>(bsp.size()));
                CM_LoadMap(name, nullptr);
            },
            &error))
            << error;
        return cm;
    }

    bool LoadZone(const char *zoneName, const std::string &bytes)
    {
        DB_SetLinkNow(true);
        const bool ok = EngineEnv_Guarded(
            [&] {
                DB_LoadZoneFromMemory(zoneName, 0x10, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
            },
            &error);
        DB_SetLinkNow(false);
        return ok;
    }

    std::string error;
};

// The index of an element of an array of count, -1 for none (a pointer past
// the end is what an element with nothing in the array keeps).
template <typename T>
ptrdiff_t IndexOf(const T *array, uint32_t count, const T *element)
{
    return element && array && element >= array && element < array + count ? element - array : -1;
}

#define EXPECT_SAME_BYTES(a, b, count, elemSize, what)                                                         \
    EXPECT_EQ(0, (count) ? memcmp((a), (b), static_cast<size_t>(count) * (elemSize)) : 0) << what

void ExpectSameBrush(const CollisionMap &a, const CollisionBrush &x, const CollisionMap &b, const CollisionBrush &y)
{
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
void ExpectSameMap(const CollisionMap &a, const CollisionMap &b)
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
    for (size_t i = 0; i < sizeof(countsA) / sizeof(countsA[0]); ++i)
        ASSERT_EQ(countsA[i], countsB[i]) << "count " << i;
    ASSERT_EQ(a.brushCount, b.brushCount);
    ASSERT_EQ(a.clusterCount, b.clusterCount);
    ASSERT_EQ(a.clusterBytes, b.clusterBytes);
    EXPECT_EQ(a.vised, b.vised);
    EXPECT_EQ(a.checksum, b.checksum);

    EXPECT_SAME_BYTES(a.planes, b.planes, a.planeCount, sizeof(CollisionPlane), "planes");
    EXPECT_SAME_BYTES(a.materials, b.materials, a.materialCount, sizeof(CollisionMaterial), "materials");
    EXPECT_SAME_BYTES(a.brushEdges, b.brushEdges, a.brushEdgeCount, 1, "edges");
    EXPECT_SAME_BYTES(a.leafs, b.leafs, a.leafCount, sizeof(CollisionLeaf), "leaves");
    EXPECT_SAME_BYTES(a.leafBrushes, b.leafBrushes, a.leafBrushCount, 2, "leaf brushes");
    EXPECT_SAME_BYTES(a.leafSurfaces, b.leafSurfaces, a.leafSurfaceCount, 4, "leaf surfaces");
    EXPECT_SAME_BYTES(a.verts, b.verts, a.vertCount, sizeof(Vec3), "vertices");
    EXPECT_SAME_BYTES(a.triIndices, b.triIndices, a.triCount, 6, "triangles");
    EXPECT_SAME_BYTES(a.triEdgeIsWalkable, b.triEdgeIsWalkable, ((a.triCount * 3 + 31) >> 3) & ~3u, 1, "walkable");
    EXPECT_SAME_BYTES(a.borders, b.borders, a.borderCount, sizeof(CollisionBorder), "borders");
    EXPECT_SAME_BYTES(a.aabbTrees, b.aabbTrees, a.aabbTreeCount, sizeof(CollisionAabbTree), "trees");
    EXPECT_SAME_BYTES(a.submodels, b.submodels, a.submodelCount, sizeof(CollisionSubmodel), "submodels");
    EXPECT_SAME_BYTES(a.visibility, b.visibility, a.clusterCount * a.clusterBytes, 1, "visibility");
    EXPECT_EQ(0, memcmp(&a.boxModel, &b.boxModel, sizeof(a.boxModel)));

    for (uint32_t i = 0; i < a.brushSideCount; ++i)
    {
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
        ASSERT_EQ(x.leafBrushCount, y.leafBrushCount);
        EXPECT_EQ(x.contents, y.contents);
        if (x.leafBrushCount > 0)
            EXPECT_EQ(IndexOf(a.leafBrushes, a.leafBrushCount + 1, x.brushes), IndexOf(b.leafBrushes, b.leafBrushCount + 1, y.brushes));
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
    EXPECT_STREQ(a.mapEnts->entityString, b.mapEnts->entityString);
    EXPECT_EQ(a.mapEnts->numEntityChars, b.mapEnts->numEntityChars);
}

struct MapCase
{
    const char *what;
    BspTestMap (*build)();
};

BspTestMap SampleRooms()
{
    // Rooms seeing each other through one door, with a mover model.
    BspTestMap map = BspTest_InlineModel();
    map.clusters = {{{-500, -500, 0}, {0, 500, 256}, {1}}, {{0, -500, 0}, {500, 500, 256}, {0}}};
    return map;
}

const MapCase MAP_CASES[] = {
    {"non-axial brush sides", BspTest_Ramp},
    {"inline model and clusters", SampleRooms},
    {"terrain", BspTest_TerrainRoom},
};

TEST_F(DbMapZone, LevelZoneLoadsTheSameCollisionMapAsTheLevelFile)
{
    for (const MapCase &c : MAP_CASES)
    {
        SCOPED_TRACE(c.what);
        const char *name = "maps/mp/mp_zone.d3dbsp";
        const CollisionMap level = LoadLevel(c.build(), name);
        const std::string zone = ZoneTest_MapZone(level, {{"maps/mp/mp_zone.gsc", "main()\n{\n}\n"}});
        ASSERT_TRUE(LoadZone("mp_zone", zone)) << error;

        const auto *loaded = static_cast<const CollisionMap *>(DB_ResolveAssetHeader(ASSET_TYPE_CLIPMAP_PVS, name).data);
        ASSERT_NE(loaded, nullptr);
        ExpectSameMap(level, *loaded);
        EXPECT_FALSE(DB_IsAssetUnavailable(ASSET_TYPE_MAP_ENTS, name));
        EXPECT_FALSE(DB_IsAssetUnavailable(ASSET_TYPE_COMWORLD, name));
        EXPECT_FALSE(DB_IsAssetUnavailable(ASSET_TYPE_GAMEWORLD_MP, name));
        const auto *script =
            static_cast<const RawFile *>(DB_ResolveAssetHeader(ASSET_TYPE_RAWFILE, "maps/mp/mp_zone.gsc").data);
        ASSERT_NE(script, nullptr);
        EXPECT_STREQ(script->buffer, "main()\n{\n}\n");

        DB_SetLinkNow(true);
        DB_UnloadAllZones();
        DB_SetLinkNow(false);
        CM_UnloadMap();
        Com_UnloadBsp();
        Hunk_ClearAll();
    }
}

TEST_F(DbMapZone, DamagedLevelZoneIsRefusedAndLeavesNothing)
{
    const CollisionMap level = LoadLevel(BspTest_Ramp(), "maps/mp/mp_zone.d3dbsp");
    const std::string zone = ZoneTest_MapZone(level, {});
    const std::string cuts[] = {zone.substr(0, zone.size() / 2), zone.substr(0, 12), std::string("QZffu100") + "xxxx"};
    for (const std::string &cut : cuts)
    {
        EXPECT_FALSE(LoadZone("mp_zone", cut));
        EXPECT_NE(error.find("mp_zone"), std::string::npos) << error;
        EXPECT_TRUE(DB_IsAssetUnavailable(ASSET_TYPE_CLIPMAP_PVS, "maps/mp/mp_zone.d3dbsp"));
        EXPECT_EQ(DB_LoadedZoneCount(), 0);
    }
    // The whole zone still loads after the failures.
    ASSERT_TRUE(LoadZone("mp_zone", zone)) << error;
    EXPECT_FALSE(DB_IsAssetUnavailable(ASSET_TYPE_CLIPMAP_PVS, "maps/mp/mp_zone.d3dbsp"));
}

} // namespace
