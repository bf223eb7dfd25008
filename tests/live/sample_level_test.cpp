// The sample level as the build installed it (main/qz_10.qzd): its rooms are
// visibility clusters that see through their doors only, its spawn points
// stand on the floor in the open, and its mover and trigger have their
// inline models.
#include "tests/collision/cm_test_fixture.h"
#include "database/db_bsp.h"
#include "database/db_registry.h"
#include "database/db_zone.h"
#include "tests/support/cm_compare.h"
#include "tests/support/live_server.h"

#include <fstream>
#include <sstream>

#include <unzip.h>

#include <string>

namespace
{

// Every failure ends in an empty string: a pack that does not open, a name not in it, or a read
// that falls short. The caller therefore needs one check for empty, though an entry of zero bytes
// looks the same.
std::string ReadPackEntry(const std::string &pack, const char *name)
{
    unzFile zip = unzOpen(pack.c_str());
    if (!zip)
        return "";
    std::string data;
    unz_file_info info;
    // The order matters: locating makes the entry current, and the info and open calls act on the
    // current entry. Opening comes last, so the close below runs only for an entry that was
    // opened.
    if (unzLocateFile(zip, name, 0) == UNZ_OK && unzGetCurrentFileInfo(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
        unzOpenCurrentFile(zip) == UNZ_OK)
    {
        data.resize(info.uncompressed_size);
        // The read returns the byte count or a negative error. Anything but the full size drops
        // the data, so a partial level is not passed on.
        if (unzReadCurrentFile(zip, data.data(), static_cast<unsigned>(data.size())) != static_cast<int>(data.size()))
            data.clear();
        unzCloseCurrentFile(zip);
    }
    unzClose(zip);
    return data;
}

class SampleLevel : public CollisionTest
{
protected:
    // A fatal failure here keeps the test body from running, so the tests use the loaded map in cm
    // without checking it again.
    void SetUp() override
    {
        CollisionTest::SetUp();
        const std::string bsp =
            ReadPackEntry(LiveServer_InstalledGameFolder() + "/main/qz_10.qzd", "maps/mp/mp_velmora.d3dbsp");
        ASSERT_FALSE(bsp.empty());
        ASSERT_TRUE(LoadBytes(bsp, "maps/mp/mp_velmora.d3dbsp")) << error;
    }

    static int ClusterAt(float x, float y, float z = 64)
    {
        const Vec3 point = {x, y, z};
        return cm.leafs[CM_LeafIndexAtPoint(point)].cluster;
    }
    // A row holds one bit per cluster, lowest bit first: cluster 10 is bit 2 of byte 1 (10 >> 3 =
    // 1, 10 & 7 = 2). Both numbers must be real clusters, because -1 >> 3 would index before the
    // row.
    static bool Sees(int from, int to)
    {
        const uint8_t *row = CM_ClusterVisibility(from);
        return (row[to >> 3] >> (to & 7)) & 1;
    }
};

TEST_F(SampleLevel, RoomsAreClustersThatSeeThroughTheirDoorsOnly)
{
    const int hall = ClusterAt(0, 200);
    const int west = ClusterAt(-1000, 0), east = ClusterAt(1000, 0);
    const int north = ClusterAt(0, 1000), south = ClusterAt(0, -1000);
    const int rooms[] = {hall, west, east, north, south};
    for (int a : rooms)
    {
        ASSERT_GE(a, 0);
        // The hall is the hub. Of the 25 ordered pairs 13 see each other: five rooms see
        // themselves, and the hall pairs with four others both ways. West to east is one of the 12
        // that must not.
        for (int b : rooms)
            EXPECT_EQ(Sees(a, b), a == b || a == hall || b == hall) << a << " " << b;
    }
    // A room split into two clusters could still pass the loop, which samples one point per room;
    // the count rules that out.
    EXPECT_EQ(cm.clusterCount, 5);
    // Anywhere in a room is the room's cluster.
    EXPECT_EQ(ClusterAt(-1500, 480, 250), west);
    EXPECT_EQ(ClusterAt(480, -480, 1), hall);
    // Outside the rooms there is none.
    EXPECT_EQ(ClusterAt(-1000, -1000), -1);
}

TEST_F(SampleLevel, SpawnPointsStandFreeOnTheFloorAndTheMoverAndTriggerHaveModels)
{
    const std::string entities = cm.mapEnts ? cm.mapEnts->entityString : "";
    ASSERT_FALSE(entities.empty());
    int spawns = 0;
    // The box is 30 units wide and 70 tall with its origin at the feet, so a spawn origin can be
    // traced as it stands.
    const Vec3 mins = {-15, -15, 0}, maxs = {15, 15, 70};
    for (size_t at = entities.find("\"mp_dm_spawn\""); at != std::string::npos;
         at = entities.find("\"mp_dm_spawn\"", at + 1))
    {
        spawns++;
        // This takes the first origin after the class name, so each spawn entity must list its
        // origin later than its class name. Otherwise the next entity's origin would be read.
        const size_t origin = entities.find("\"origin\" \"", at);
        ASSERT_NE(origin, std::string::npos);
        Vec3 o;
        // The 10 skips the searched text itself: eight characters for the quoted key, a space and
        // the opening quote.
        ASSERT_EQ(sscanf(entities.c_str() + origin + 10, "%f %f %f", &o[0], &o[1], &o[2]), 3);
        // With equal start and end the trace only tests whether the box fits at that place.
        const TraceResult stand = Trace(o, o, mins, maxs);
        EXPECT_FALSE(stand.startSolid) << o[0] << " " << o[1];
        const Vec3 below = {o[0], o[1], o[2] - 8};
        // A fraction below 1 means something stopped the box within 8 units: a floor 4 units down
        // gives about 0.5.
        const TraceResult drop = Trace(o, below, mins, maxs);
        EXPECT_LT(drop.fraction, 1.0f) << o[0] << " " << o[1];
        EXPECT_GE(ClusterAt(o[0], o[1], o[2] + 32), 0);
    }
    // The loop passes without checking anything when no spawn is found, so the count is what
    // proves that it ran.
    EXPECT_EQ(spawns, 8);
    EXPECT_NE(entities.find("\"classname\" \"script_brushmodel\"\n\"model\" \"*1\""), std::string::npos);
    EXPECT_NE(entities.find("\"classname\" \"trigger_multiple\"\n\"model\" \"*2\""), std::string::npos);
    // Models *1 and *2 above are indices into these three; index 0 is the world itself.
    EXPECT_EQ(cm.submodelCount, 3u);
}

// The level's zone as the build installed it (zone/english/mp_velmora.ff)
// holds the same collision map as the level file, and the level's script.
TEST_F(SampleLevel, ZoneHoldsTheCollisionMapOfTheLevelFile)
{
    std::ifstream in(LiveServer_InstalledGameFolder() + "/zone/english/mp_velmora.ff", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string zone = bytes.str();
    ASSERT_FALSE(zone.empty());
    // Copied before the registry is reset, as the reference for the comparison and for putting cm
    // back at the end.
    const CollisionMap level = cm;
    DB_ResetRegistry();
    DB_SetLinkNow(true);
    ASSERT_TRUE(Guard([&] {
        DB_LoadZoneFromMemory("mp_velmora", 0x10, reinterpret_cast<const uint8_t *>(zone.data()), zone.size());
    })) << error;
    DB_SetLinkNow(false);
    const char *name = "maps/mp/mp_velmora.d3dbsp";
    const auto *loaded = static_cast<const CollisionMap *>(DB_ResolveAssetHeader(ASSET_TYPE_CLIPMAP_PVS, name).data);
    ASSERT_NE(loaded, nullptr);
    CmTest_ExpectSameMap(level, *loaded);
    EXPECT_FALSE(DB_IsAssetUnavailable(ASSET_TYPE_RAWFILE, "maps/mp/mp_velmora.gsc"));

    // And the level file's primary lights: none, the sun, the hall's light.
    const CommonMapData *fileWorld = nullptr;
    ASSERT_TRUE(Guard([&] { fileWorld = Com_LoadWorld(name); })) << error;
    const CommonMapData *zoneWorld = Com_GetWorld(name);
    ASSERT_NE(zoneWorld, nullptr);
    // This must be fatal, because light 2 is read by index below.
    ASSERT_EQ(fileWorld->primaryLightCount, 3u);
    ASSERT_EQ(zoneWorld->primaryLightCount, fileWorld->primaryLightCount);
    for (uint32_t i = 0; i < fileWorld->primaryLightCount; i++)
    {
        const PrimaryLight &f = fileWorld->primaryLights[i], &z = zoneWorld->primaryLights[i];
        EXPECT_EQ(z.type, f.type) << i;
        // The floats are compared without a tolerance: the zone must hold exactly the values the
        // level file gives.
        EXPECT_EQ(z.exponent, f.exponent) << i;
        EXPECT_EQ(z.radius, f.radius) << i;
        EXPECT_EQ(z.cosHalfFovExpanded, f.cosHalfFovExpanded) << i;
        for (int k = 0; k < 3; k++)
        {
            EXPECT_EQ(z.color[k], f.color[k]) << i;
            EXPECT_EQ(z.origin[k], f.origin[k]) << i;
        }
        // A string cannot be built from a null pointer, so a missing name is compared as a dash.
        EXPECT_EQ(std::string(z.defName ? z.defName : "-"), std::string(f.defName ? f.defName : "-")) << i;
    }
    EXPECT_EQ(fileWorld->primaryLights[2].type, 3);
    Com_UnloadWorld();

    // Taken into use, the zone's map has the level's rooms.
    cm = *loaded;
    EXPECT_EQ(Sees(ClusterAt(-1000, 0), ClusterAt(1000, 0)), false);
    EXPECT_EQ(Sees(ClusterAt(-1000, 0), ClusterAt(0, 200)), true);
    // Restored before the unload, so that cm holds nothing taken from the zone once the zones are
    // gone.
    cm = level;
    DB_SetLinkNow(true);
    DB_UnloadAllZones();
    DB_SetLinkNow(false);
}

} // namespace
