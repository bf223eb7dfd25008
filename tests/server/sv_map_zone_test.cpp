// Maps from their zones ("useFastFile" 1): "map" loads the map's zone, takes
// the collision map and its entities from it and lets the previous map's
// zone go; a missing zone is refused while the running map goes on, and a
// damaged one is a clear error after which the server takes the next map.
#include "tests/server/sv_test_fixture.h"

#include "collision/cm_public.h"
#include "database/db_bsp.h"
#include "database/db_registry.h"
#include "database/db_zone.h"
#include "tests/support/bsp_writer.h"
#include "tests/support/zone_writer.h"
#include "universal/cmd.h"
#include "universal/com_memory.h"

#include <filesystem>
#include <unistd.h>

namespace
{

class ServerMapZoneTest : public ServerTest
{
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        Hunk_SetupSized(64 * 1024 * 1024);
        root = (std::filesystem::temp_directory_path() / ("sv_map_zone_" + std::to_string(getpid()))).string();
        std::filesystem::remove_all(root);
        DB_SetZoneRootFolder(root.c_str());
        zone = LevelZone(BspTest_InlineModel(), "mp_zone");
        otherZone = LevelZone(BspTest_BoxRoom(), "mp_other");
        Dvar_DeclareBool("useFastFile", true, DVAR_WRITEPROTECTED, "Enables loading data from fast files.");
        Put("mp_zone", zone);
    }
    void TearDown() override
    {
        if (SV_GetServerState() != SS_DEAD)
            SV_StopServer("EXE_SERVERQUIT");
        CM_UnloadMap();
        DB_SetLinkNow(true);
        DB_UnloadAllZones();
        DB_SetLinkNow(false);
        DB_SetZoneRootFolder(nullptr);
        std::filesystem::remove_all(root);
        Hunk_Shutdown();
        ServerTest::TearDown();
    }

    // The zone of a level built from a level file (loaded before fast files
    // are on).
    std::string LevelZone(const BspTestMap &map, const std::string &name)
    {
        const std::string bsp = BspTest_MapFile(map);
        const std::string path = "maps/mp/" + name + ".d3dbsp";
        std::string bytes, error;
        EXPECT_TRUE(EngineEnv_Guarded(
            [&] {
                Com_ReadBspFromBuffer(path.c_str(), bsp.data(), static_cast<int>(bsp.size()));
                CM_LoadMap(path.c_str(), nullptr);
                bytes = ZoneTest_MapZone(cm, {{"maps/mp/" + name + ".gsc", "main()\n{\n}\n"}});
            },
            &error))
            << error;
        CM_UnloadMap();
        Com_UnloadBsp();
        return bytes;
    }
    void Put(const std::string &name, const std::string &bytes)
    {
        ASSERT_TRUE(ZoneTest_WriteFile(root + "/zone/english/" + name + ".ff", bytes));
    }
    // Runs a map command under an error frame; the error's text, "" when none.
    std::string Map(const std::string &name)
    {
        std::string error;
        EngineEnv_Guarded([&] { Cmd_RunCommandLine(0, ("map " + name).c_str()); }, &error);
        return error;
    }

    std::string root;
    std::string zone;
    std::string otherZone;
};

TEST_F(ServerMapZoneTest, MapComesFromItsZoneAndTheNextMapLetsTheZoneGo)
{
    ASSERT_EQ(Map("mp_zone"), "");
    EXPECT_EQ(SV_GetServerState(), SS_GAME);
    EXPECT_STREQ(Dvar_ReadStringByName("mapname"), "mp_zone");
    EXPECT_TRUE(DB_IsZoneLoaded("mp_zone"));
    ASSERT_NE(cm.name, nullptr);
    EXPECT_STREQ(cm.name, "maps/mp/mp_zone.d3dbsp");
    EXPECT_NE(std::string(CM_EntityString()).find("worldspawn"), std::string::npos);
    // The mover's inline model and the room's walls collide as in the level.
    EXPECT_EQ(cm.submodelCount, 2u);
    const Vec3 inWall = {0, 0, -8};
    EXPECT_NE(CM_PointContentsInModel(inWall, 0) & CONTENTS_SOLID, 0);
    const Vec3 inRoom = {100, 100, 100};
    EXPECT_EQ(CM_PointContentsInModel(inRoom, 0) & CONTENTS_SOLID, 0);

    // The same map again, then another: one map zone at a time.
    ASSERT_EQ(Map("mp_zone"), "");
    EXPECT_EQ(DB_LoadedZoneCount(), 1);
    Put("mp_other", otherZone);
    ASSERT_EQ(Map("mp_other"), "");
    EXPECT_FALSE(DB_IsZoneLoaded("mp_zone"));
    EXPECT_TRUE(DB_IsZoneLoaded("mp_other"));
    EXPECT_STREQ(cm.name, "maps/mp/mp_other.d3dbsp");
    EXPECT_EQ(cm.submodelCount, 1u);
}

TEST_F(ServerMapZoneTest, MissingZoneIsRefusedAndDamagedZoneIsAnErrorTheServerSurvives)
{
    ASSERT_EQ(Map("mp_zone"), "");
    const int serverId = sv.serverId;

    // No zone: refused before anything stops; the running map goes on.
    EXPECT_EQ(Map("mp_nowhere"), "");
    EXPECT_TRUE(PrintedHas("Can't find map \"mp_nowhere\".\nA mod is required for custom maps\n"));
    EXPECT_EQ(SV_GetServerState(), SS_GAME);
    EXPECT_EQ(sv.serverId, serverId);
    EXPECT_STREQ(Dvar_ReadStringByName("mapname"), "mp_zone");

    // Damaged zones: the load's own error; nothing of them stays.
    const std::string damaged[] = {zone.substr(0, zone.size() / 2), "QZffu100\x05", "QZff9999" + zone.substr(8)};
    for (const std::string &bytes : damaged)
    {
        Put("mp_damaged", bytes);
        const std::string error = Map("mp_damaged");
        EXPECT_NE(error.find("Fastfile for zone 'mp_damaged'"), std::string::npos) << error;
        EXPECT_FALSE(DB_IsZoneLoaded("mp_damaged"));
        EXPECT_TRUE(DB_IsAssetUnavailable(ASSET_TYPE_CLIPMAP_PVS, "maps/mp/mp_damaged.d3dbsp"));
    }

    // A zone without a collision map.
    Put("mp_empty", ZoneTest_EmptyZone());
    EXPECT_NE(Map("mp_empty").find("Zone 'mp_empty' has no collision map 'maps/mp/mp_empty.d3dbsp'"),
              std::string::npos);

    // The server takes the next map.
    ASSERT_EQ(Map("mp_zone"), "");
    EXPECT_EQ(SV_GetServerState(), SS_GAME);
    EXPECT_STREQ(cm.name, "maps/mp/mp_zone.d3dbsp");
}

TEST_F(ServerMapZoneTest, AMapChangeThatKeepsTheGameKeepsTheRunningGameType)
{
    ASSERT_EQ(Map("mp_zone"), "");
    ASSERT_STREQ(Dvar_ReadStringByName("g_gametype"), "war");
    SetDvar("g_gametype", "dm");
    SV_SetKeepPersistentData(true);
    ASSERT_EQ(Map("mp_zone"), "");
    EXPECT_STREQ(Dvar_ReadStringByName("g_gametype"), "war");

    SV_SetKeepPersistentData(false);
    SetDvar("g_gametype", "dm");
    ASSERT_EQ(Map("mp_zone"), "");
    EXPECT_STREQ(Dvar_ReadStringByName("g_gametype"), "dm");
}

} // namespace
