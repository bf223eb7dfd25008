// A level's zone: the collision map the collision loader builds from a level
// file, written into a zone and read back through the zone loader, is the
// same map, element for element; the zone also brings the entity text, the
// world records and the level's raw files.
#include "collision/cm_public.h"
#include "collision/cm_world.h"
#include "database/db_bsp.h"
#include "database/db_records.h"
#include "database/db_registry.h"
#include "database/db_zone.h"
#include "tests/support/bsp_writer.h"
#include "tests/support/cm_compare.h"
#include "tests/support/engine_env.h"
#include "tests/support/zone_writer.h"
#include "universal/com_memory.h"
#include "universal/dvar.h"
#include "win32/sys_clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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

BspTestMap ManyBrushes()
{
    // Enough brushes in one leaf for its brush tree to split.
    return BspTest_RandomBrushes(40, 7);
}

const MapCase MAP_CASES[] = {
    {"non-axial brush sides", BspTest_Ramp},
    {"inline model and clusters", SampleRooms},
    {"terrain", BspTest_TerrainRoom},
    {"split brush trees", ManyBrushes},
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
        CmTest_ExpectSameMap(level, *loaded);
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

// The first brush-tree leaf below a world leaf's root, or null.
LeafBrushNode *FirstReachedBrushList(const CollisionMap &map)
{
    for (uint32_t i = 0; i < map.leafCount; i++)
    {
        LeafBrushNode *node = map.leafs[i].leafBrushNode ? &map.leafBrushNodes[map.leafs[i].leafBrushNode] : nullptr;
        while (node && node->leafBrushCount <= 0)
            node = node->leafBrushCount < 0 ? node + 1 : node->childOffset[0] ? node + node->childOffset[0] : nullptr;
        if (node)
            return node;
    }
    return nullptr;
}

// An inner brush-tree node (one that splits on its axis), or null.
LeafBrushNode *FirstInnerBrushNode(const CollisionMap &map)
{
    for (uint32_t i = 0; i < map.leafBrushNodeCount; i++)
    {
        LeafBrushNode &node = map.leafBrushNodes[i];
        if (node.leafBrushCount < 0 || (node.leafBrushCount == 0 && node.childOffset[0]))
            return &node;
    }
    return nullptr;
}

// One way to damage a map; false when the map has nothing to damage that way.
struct MapDamage
{
    const char *error;
    bool (*apply)(CollisionMap &map, std::vector<CollisionNode> &nodes);
};

const MapDamage MAP_DAMAGES[] = {
    {"a node's child",
     [](CollisionMap &map, std::vector<CollisionNode> &nodes) {
         nodes[0].children[1] = static_cast<int16_t>(map.nodeCount);
         return true;
     }},
    // A node that is its own child: finding a point's leaf would never end.
    {"a node's child",
     [](CollisionMap &, std::vector<CollisionNode> &nodes) {
         nodes[0].children[0] = 0;
         return true;
     }},
    // One node both children of the root: a walk would visit it once per
    // path, twice as often at each such level.
    {"a node's child",
     [](CollisionMap &, std::vector<CollisionNode> &nodes) {
         nodes[0].children[1] = nodes[0].children[0];
         return nodes[0].children[0] > 0;
     }},
    // The scratch box's index belongs to the box's own tree: a zone's brush
    // array has no element there.
    {"a brush tree leaf's brushes",
     [](CollisionMap &map, std::vector<CollisionNode> &) {
         LeafBrushNode *node = FirstReachedBrushList(map);
         if (node)
             const_cast<uint16_t *>(node->brushes)[0] = map.brushCount;
         return node != nullptr;
     }},
    // Past the bits of a visibility row (and so past the rows of a map that has them).
    {"a leaf's cluster",
     [](CollisionMap &map, std::vector<CollisionNode> &) {
         for (uint32_t i = 0; i < map.leafCount; i++)
         {
             if (map.leafs[i].cluster < 0)
                 continue;
             map.leafs[i].cluster = static_cast<int16_t>(map.clusterBytes * 8);
             return true;
         }
         return false;
     }},
    // A tree that is its own child: the terrain walks would never end.
    {"a terrain tree's children",
     [](CollisionMap &map, std::vector<CollisionNode> &) {
         for (uint32_t i = 0; i < map.aabbTreeCount; i++)
         {
             if (!map.aabbTrees[i].childCount)
                 continue;
             map.aabbTrees[i].firstChildOrPartition = i;
             return true;
         }
         return false;
     }},
    // The leaves left out, their count kept.
    {"a counted array's data",
     [](CollisionMap &map, std::vector<CollisionNode> &) {
         map.leafs = nullptr;
         return map.leafCount > 0;
     }},
    // The node array there but empty: a walk from the root reads node 0.
    {"the root node",
     [](CollisionMap &map, std::vector<CollisionNode> &) {
         map.nodeCount = 0;
         return true;
     }},
    // No nodes and the leaf array there but empty: a point test reads leaf 0.
    {"the first leaf",
     [](CollisionMap &map, std::vector<CollisionNode> &) {
         map.nodes = nullptr;
         map.nodeCount = 0;
         map.leafCount = 0;
         return true;
     }},
    // Both children of an inner node the same subtree: a walk would visit it
    // once per path, twice as often at each such level.
    {"a brush tree node's child",
     [](CollisionMap &map, std::vector<CollisionNode> &) {
         LeafBrushNode *node = FirstInnerBrushNode(map);
         if (node)
             node->childOffset[1] = node->childOffset[0];
         return node != nullptr;
     }},
    // Sides counted for the scratch box, none stored: a point test against
    // the box reads them.
    {"the box brush's sides",
     [](CollisionMap &map, std::vector<CollisionNode> &) {
         if (map.boxBrush)
             map.boxBrush->sideCount = 3;
         return map.boxBrush != nullptr && !map.boxBrush->sides;
     }},
    {"a brush tree node's axis",
     [](CollisionMap &map, std::vector<CollisionNode> &) {
         LeafBrushNode *node = FirstInnerBrushNode(map);
         if (node)
             node->axis = 3;
         return node != nullptr;
     }},
    // Each of these names the element just past the end of its array.
    {"a node's child",
     [](CollisionMap &map, std::vector<CollisionNode> &nodes) {
         nodes[0].children[1] = static_cast<int16_t>(-1 - static_cast<int>(map.leafCount));
         return true;
     }},
    {"a leaf's terrain or brush tree",
     [](CollisionMap &map, std::vector<CollisionNode> &) {
         map.leafs[0].collAabbCount = static_cast<uint16_t>(map.aabbTreeCount + 1 - map.leafs[0].firstCollAabbIndex);
         return true;
     }},
    {"a leaf's terrain or brush tree",
     [](CollisionMap &map, std::vector<CollisionNode> &) {
         map.leafs[0].leafBrushNode = static_cast<int32_t>(map.leafBrushNodeCount);
         return true;
     }},
    // The last node's straddling subtree would be the node after it.
    {"a brush tree's straddling subtree",
     [](CollisionMap &map, std::vector<CollisionNode> &) {
         map.leafBrushNodes[map.leafBrushNodeCount - 1].leafBrushCount = -1;
         return true;
     }},
    // A root whose child is itself: the walk would never leave it.
    {"a brush tree node's child",
     [](CollisionMap &map, std::vector<CollisionNode> &) {
         LeafBrushNode *node = FirstInnerBrushNode(map);
         if (node)
             node->childOffset[1] = 0;
         return node != nullptr;
     }},
    {"a brush's material",
     [](CollisionMap &map, std::vector<CollisionNode> &) {
         map.brushes[0].axialMaterialNum[0][0] = -2;
         return true;
     }},
    // The sides run one past the array's end.
    {"a brush's sides",
     [](CollisionMap &map, std::vector<CollisionNode> &) {
         for (uint32_t i = 0; i < map.brushCount; i++)
         {
             CollisionBrush &brush = map.brushes[i];
             if (!brush.sideCount)
                 continue;
             brush.sideCount = static_cast<uint32_t>(map.brushSides + map.brushSideCount - brush.sides) + 1;
             return true;
         }
         return false;
     }},
    {"a terrain tree's material",
     [](CollisionMap &map, std::vector<CollisionNode> &) {
         if (!map.aabbTreeCount)
             return false;
         map.aabbTrees[0].materialIndex = static_cast<uint16_t>(map.materialCount);
         return true;
     }},
    {"a terrain partition's triangles",
     [](CollisionMap &map, std::vector<CollisionNode> &) {
         if (!map.partitionCount)
             return false;
         map.partitions[0].firstTri = static_cast<int32_t>(map.triCount - map.partitions[0].triCount + 1);
         return true;
     }},
    {"a terrain triangle's vertex",
     [](CollisionMap &map, std::vector<CollisionNode> &) {
         if (!map.triCount)
             return false;
         map.triIndices[0] = static_cast<uint16_t>(map.vertCount);
         return true;
     }},
};

// A zone's map is taken only when every number it reaches its own arrays
// with stays inside them; the level's own maps (terrain included) pass.
// A zone whose com_map record counts lights it does not hold gives the level
// no lights, so that no "light" entity reads past them.
TEST_F(DbMapZone, LightsCountedWithoutAnArrayAreNone)
{
    const char *name = "maps/mp/mp_zone.d3dbsp";
    const CollisionMap level = LoadLevel(BspTest_BoxRoom(), name);
    CommonMapData hollow = {};
    hollow.primaryLightCount = 3;
    ASSERT_TRUE(LoadZone("mp_zone", ZoneTest_MapZone(level, {}, &hollow))) << error;
    Com_UseZoneWorld(name);
    EXPECT_EQ(Com_GetCommonMapData()->primaryLightCount, 0u);
    EXPECT_EQ(Com_GetCommonMapData()->primaryLights, nullptr);
    Com_UnloadWorld();
    DB_SetLinkNow(true);
    DB_UnloadAllZones();
    DB_SetLinkNow(false);
    CM_UnloadMap();
    Com_UnloadBsp();
}

TEST_F(DbMapZone, MapWithAReferenceOutsideItsArraysIsRefusedWhenTaken)
{
    const char *name = "maps/mp/mp_zone.d3dbsp";
    Dvar_DeclareBool("useFastFile", false, 0, "");
    int damagedMaps[sizeof(MAP_DAMAGES) / sizeof(MAP_DAMAGES[0])] = {};
    for (const MapCase &c : MAP_CASES)
    {
        SCOPED_TRACE(c.what);
        for (int damage = -1; damage < static_cast<int>(sizeof(MAP_DAMAGES) / sizeof(MAP_DAMAGES[0])); damage++)
        {
            const bool damaged = damage >= 0;
            SCOPED_TRACE(damaged ? MAP_DAMAGES[damage].error : "undamaged");
            CollisionMap level = LoadLevel(c.build(), name);
            ASSERT_GT(level.nodeCount, 0u);
            std::vector<CollisionNode> nodes(level.nodes, level.nodes + level.nodeCount);
            level.nodes = nodes.data();
            const bool applied = damaged && MAP_DAMAGES[damage].apply(level, nodes);
            if (applied)
                damagedMaps[damage]++;
            if (!damaged || applied)
            {
                ASSERT_TRUE(LoadZone("mp_zone", ZoneTest_MapZone(level, {}))) << error;
                CM_UnloadMap();
                Dvar_AssignBoolByName("useFastFile", true);
                const bool taken = EngineEnv_Guarded([&] { CM_LoadMap(name, nullptr); }, &error);
                Dvar_AssignBoolByName("useFastFile", false);
                EXPECT_EQ(taken, !damaged) << error;
                if (damaged)
                {
                    const std::string expected =
                        std::string(MAP_DAMAGES[damage].error) + " of 'maps/mp/mp_zone.d3dbsp' lies outside the map";
                    EXPECT_NE(error.find(expected), std::string::npos) << error;
                }
            }
            CM_UnloadMap(); // the map taken from the zone goes before the zone
            DB_SetLinkNow(true);
            DB_UnloadAllZones();
            DB_SetLinkNow(false);
            Com_UnloadBsp();
            Hunk_ClearAll();
        }
    }
    for (const int count : damagedMaps)
        EXPECT_GT(count, 0) << "every damage is tried on at least one map";
}

// Linking a static model into the area tree reads its model's contents: a
// zone's static model without a model is refused when the map is taken.
TEST_F(DbMapZone, StaticModelWithoutAModelIsRefusedWhenTaken)
{
    const char *name = "maps/mp/mp_zone.d3dbsp";
    Dvar_DeclareBool("useFastFile", true, 0, "");
    ZoneWriter w;
    w.Begin({}, {{ASSET_TYPE_CLIPMAP_PVS, ZW_FOLLOWS}});
    w.CollisionMap(ZwClipMap{name, ZW_NULL});
    ASSERT_TRUE(LoadZone("mp_zone", w.Finish())) << error;
    const auto *loaded = static_cast<const CollisionMap *>(DB_ResolveAssetHeader(ASSET_TYPE_CLIPMAP_PVS, name).data);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->staticModelCount, 1u);
    EXPECT_FALSE(EngineEnv_Guarded([&] { CM_LoadMap(name, nullptr); }, &error));
    EXPECT_NE(error.find("a static model's model of 'maps/mp/mp_zone.d3dbsp' lies outside the map"), std::string::npos)
        << error;
}

// The area tree links static models by index + 1 in 16 bits: more than that
// many would alias each other in its lists.
TEST_F(DbMapZone, MoreStaticModelsThanTheAreaTreeNumbersAreRefusedWhenTaken)
{
    const char *name = "maps/mp/mp_zone.d3dbsp";
    Dvar_DeclareBool("useFastFile", true, 0, "");
    ZwClipMap map{name, ZW_NULL};
    map.staticModelCount = MAX_STATIC_MODELS + 1;
    ZoneWriter w;
    w.Begin({}, {{ASSET_TYPE_CLIPMAP_PVS, ZW_FOLLOWS}});
    w.CollisionMap(map);
    ASSERT_TRUE(LoadZone("mp_zone", w.Finish())) << error;
    EXPECT_FALSE(EngineEnv_Guarded([&] { CM_LoadMap(name, nullptr); }, &error));
    EXPECT_NE(error.find("the static models' count of 'maps/mp/mp_zone.d3dbsp' lies outside the map"),
              std::string::npos)
        << error;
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
