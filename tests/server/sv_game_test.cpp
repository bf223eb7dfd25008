// Server services for the game: shapes touching boxes, visibility from a
// point, segments against entities, brush models, skeleton memory, settings.
#include "tests/server/sv_test_fixture.h"

#include "collision/cm_public.h"
#include "database/db_bsp.h"
#include "tests/support/bsp_writer.h"

#include <cfloat>

static SvSharedEntity *Entity(int n)
{
    return &SvGameStub_Get()->entities[n].shared;
}

TEST_F(ServerTest, CylindersAndDisksTouchBoxes)
{
    SvSharedEntity *ent = Entity(10);
    ent->r.svFlags = SVF_CYLINDER;
    ent->r.maxs[0] = 16.0f;  // radius
    ent->r.maxs[2] = 72.0f;  // height
    struct Case
    {
        float mins[3];
        float maxs[3];
        int touching;
    };
    const Case cylinder[] = {
        {{-8, -8, 10}, {8, 8, 20}, 1},      // inside
        {{-8, -8, 72}, {8, 8, 90}, 0},      // just on the top: not touching
        {{-8, -8, -20}, {8, 8, 0}, 0},      // maxs z equals the origin z
        {{30, -8, 10}, {46, 8, 20}, 0},     // centre 38 away, R = 8 + 16 = 24
        {{10, -8, 10}, {26, 8, 20}, 1},     // centre 18 away
        {{16, -8, 10}, {32, 8, 20}, 0},     // centre 24 away: on the edge, not touching
    };
    for (const Case &c : cylinder)
        EXPECT_EQ(SV_EntityTouchesBox(ent, c.mins, c.maxs), c.touching) << c.mins[0] << " " << c.mins[2];

    // Inverted: touches what lies outside radius + half box - 64; no height test.
    ent->r.svFlags = SVF_DISK;
    ent->r.maxs[0] = 56.0f;
    const float mins[3] = {-8, -8, 500};
    const float maxs[3] = {8, 8, 600};
    EXPECT_EQ(SV_EntityTouchesBox(ent, mins, maxs), 1);  // R = 0: a box on the axis touches
    ent->r.maxs[0] = 100.0f;
    EXPECT_EQ(SV_EntityTouchesBox(ent, mins, maxs), 0);
    ent->r.maxs[0] = 10.0f;  // R negative, still squared
    EXPECT_EQ(SV_EntityTouchesBox(ent, mins, maxs), 0);
    // Both bits: the cylinder wins.
    ent->r.svFlags = SVF_CYLINDER | SVF_DISK;
    ent->r.maxs[0] = 16.0f;
    const float near[3] = {-8, -8, 10};
    const float nearMax[3] = {8, 8, 20};
    EXPECT_EQ(SV_EntityTouchesBox(ent, near, nearMax), 1);
}

TEST_F(ServerTest, VisibilityFromAPointFollowsTheFlags)
{
    SvSharedEntity *ent = Entity(20);
    const float point[3] = {0, 0, 0};
    EXPECT_EQ(SV_EntityVisibleFromPoint(point, 20), 0);  // not linked
    ent->r.linked = 1;
    ent->r.broadcastTime = 100;  // past: still visible, and left as it is
    svs.time = 5000;
    EXPECT_EQ(SV_EntityVisibleFromPoint(point, 20), 1);
    EXPECT_EQ(ent->r.broadcastTime, 100);
    ent->r.broadcastTime = 0;
    ent->r.svFlags = SVF_NOCLIENT | SVF_BROADCAST;
    EXPECT_EQ(SV_EntityVisibleFromPoint(point, 20), 0);
    ent->r.svFlags = SVF_OBJECTIVE;
    EXPECT_EQ(SV_EntityVisibleFromPoint(point, 20), 1);
    ent->r.svFlags = 0;
    sv.svEntities[20].numClusters = 0;
    sv.svEntities[20].lastCluster = 7;  // no listed clusters: never visible
    EXPECT_EQ(SV_EntityVisibleFromPoint(point, 20), 0);
}

// Three rooms side by side: the first and the middle one see each other, the
// last sees only itself. The entity's cluster list is set as a link would
// leave it, so each case names exactly the clusters it touches.
class ServerPointVisibilityTest : public ServerMapHunkTest
{
protected:
    bool LoadThreeRooms()
    {
        BspTestMap map = BspTest_BoxRoom();
        map.clusters = {{{-500, -500, 0}, {-200, 500, 256}, {1}},
                        {{-200, -500, 0}, {200, 500, 256}, {0}},
                        {{200, -500, 0}, {500, 500, 256}, {}}};
        const std::string bytes = BspTest_MapFile(map);
        std::string error;
        return EngineEnv_Guarded(
            [&] {
                Com_ReadBspFromBuffer("maps/mp/sv_rooms.d3dbsp", bytes.data(), static_cast<int>(bytes.size()));
                uint32_t checksum = 0;
                CM_LoadMap("maps/mp/sv_rooms.d3dbsp", &checksum);
            },
            &error);
    }
};

TEST_F(ServerPointVisibilityTest, ClustersThenTheFogDecide)
{
    ASSERT_TRUE(LoadThreeRooms());
    const float first[3] = {-450.0f, 0.0f, 100.0f};
    const float last[3] = {450.0f, 0.0f, 100.0f};
    ASSERT_EQ(cm.leafs[CM_LeafIndexAtPoint(first)].cluster, 0);
    ASSERT_EQ(cm.leafs[CM_LeafIndexAtPoint(last)].cluster, 2);
    struct Case
    {
        const float *point;
        int numClusters;
        int cluster;       // the one listed
        int lastCluster;
        float x;           // centre of the entity's bounds
        float cullDistSq;
        int visible;
    };
    const Case cases[] = {
        {first, 1, 0, 0, -300, FLT_MAX, 1},          // own room
        {first, 1, 1, 0, 0, FLT_MAX, 1},             // the room it sees
        {first, 1, 2, 0, 300, FLT_MAX, 0},           // the room it does not see
        {first, 1, 2, 2, 300, FLT_MAX, 0},           // beyond the list: only unseen clusters
        {last, 1, 1, 0, 0, FLT_MAX, 0},              // the middle room is not seen from the last
        {last, 1, 1, 2, 0, FLT_MAX, 1},              // beyond the list up to the last cluster: seen
        {last, 0, 2, 2, 450, FLT_MAX, 0},            // nothing listed: never, whatever the last
        {first, 1, 0, 0, -250, 150.0f * 150.0f, 0},  // seen, but beyond the fog (190 away)
        {first, 1, 0, 0, -400, 150.0f * 150.0f, 1},  // seen and within the fog
        {first, 1, 1, 0, 100, FLT_MAX, 1},           // the largest distance: no fog at all
    };
    SvSharedEntity *ent = Entity(50);
    SvEntity *svEnt = &sv.svEntities[50];
    for (const Case &c : cases)
    {
        ent->r.linked = 1;
        ent->r.svFlags = 0;
        ent->r.broadcastTime = 0;
        for (int i = 0; i < 3; i++)
        {
            ent->r.absmin[i] = (i == 0 ? c.x : 0.0f) - 10.0f;
            ent->r.absmax[i] = (i == 0 ? c.x : 0.0f) + 10.0f;
        }
        ent->r.absmin[2] = 90.0f;
        ent->r.absmax[2] = 110.0f;
        svEnt->numClusters = c.numClusters;
        svEnt->clusternums[0] = c.cluster;
        svEnt->lastCluster = c.lastCluster;
        SvGameStub_Get()->cullDistSq = c.cullDistSq;
        EXPECT_EQ(SV_EntityVisibleFromPoint(c.point, 50), c.visible)
            << c.point[0] << " cluster " << c.cluster << " last " << c.lastCluster << " x " << c.x;
    }
    SvGameStub_Get()->cullDistSq = FLT_MAX;
}

TEST_F(ServerTest, BrushModelsOutsideTheMapAreRefused)
{
    SvSharedEntity *ent = Entity(30);
    ent->s.index = static_cast<int>(cm.submodelCount) + 5;
    EXPECT_FALSE(SV_SetEntityBrushModel(ent));
    EXPECT_EQ(ent->r.linked, 0);
    EXPECT_EQ(ent->r.bmodel, 0);
    ent->s.index = -1;
    EXPECT_FALSE(SV_SetEntityBrushModel(ent));
}

TEST_F(ServerTest, SegmentsMissEntitiesWithoutContentsOrOutsideTheirBounds)
{
    SvSharedEntity *ent = Entity(40);
    const float start[3] = {0, 0, 0};
    const float end[3] = {100, 0, 0};
    EXPECT_EQ(SV_SegmentHitsEntity(start, end, 40), 0);  // no contents
    ent->r.contents = 1;
    for (int i = 0; i < 3; i++)
    {
        ent->r.absmin[i] = 500.0f;
        ent->r.absmax[i] = 600.0f;
    }
    EXPECT_EQ(SV_SegmentHitsEntity(start, end, 40), 0);
    EXPECT_EQ(SV_SegmentHitsEntity(start, end, 5000), 0);
}

TEST_F(ServerTest, BadEntitiesAreDropErrors)
{
    std::string error;
    EXPECT_FALSE(EngineEnv_Guarded([] { SV_SvEntityForGentity(nullptr); }, &error));
    EXPECT_NE(error.find("SV_SvEntityForGentity: bad gEnt"), std::string::npos);
    EXPECT_EQ(SV_SvEntityForGentity(Entity(7)), &sv.svEntities[7]);
    EXPECT_FALSE(EngineEnv_Guarded([] { SV_SetUserinfo(64, ""); }, &error));
    EXPECT_NE(error.find("SV_SetUserinfo: bad index 64"), std::string::npos);
    EXPECT_STREQ(SV_GetClientGuid(99), "");
}

// The services the game calls take the numbers up to their last and refuse
// the one past it: no read or drop of a slot or entity beyond the game's.
TEST_F(ServerTest, GameServicesRefuseTheNumberPastTheirLast)
{
    const int max = SV_MaxClients();
    ASSERT_LT(max, SV_MAX_CLIENTS);
    EXPECT_NE(SV_GentityNum(MAX_GENTITIES - 1), nullptr);
    EXPECT_EQ(SV_GentityNum(MAX_GENTITIES), nullptr);
    EXPECT_EQ(SV_GentityNum(-1), nullptr);

    svs.clients[max - 1].ping = 42;
    svs.clients[max].ping = 77;
    EXPECT_EQ(SV_GameClientPing(max - 1), 42);
    EXPECT_EQ(SV_GameClientPing(max), 0);

    std::string error;
    char userinfo[64];
    EXPECT_TRUE(EngineEnv_Guarded([&] { SV_GetUserinfo(max - 1, userinfo, sizeof(userinfo)); }, &error));
    EXPECT_FALSE(EngineEnv_Guarded([&] { SV_GetUserinfo(max, userinfo, sizeof(userinfo)); }, &error));
    EXPECT_NE(error.find(va("SV_GetUserinfo: bad index %i", max)), std::string::npos) << error;

    SV_GameDropClient(max, "EXE_DISCONNECTED");
    EXPECT_EQ(svs.clients[max].state, CS_FREE);

    SvSharedEntity beyond = {};
    beyond.s.number = MAX_GENTITIES - 1;
    EXPECT_EQ(SV_SvEntityForGentity(&beyond), &sv.svEntities[MAX_GENTITIES - 1]);
    beyond.s.number = MAX_GENTITIES;
    EXPECT_FALSE(EngineEnv_Guarded([&] { SV_SvEntityForGentity(&beyond); }, &error));
    EXPECT_NE(error.find("SV_SvEntityForGentity: bad gEnt"), std::string::npos);

    SvSharedEntity *ent = Entity(30);
    ent->s.index = static_cast<int>(cm.submodelCount);
    EXPECT_FALSE(SV_SetEntityBrushModel(ent));
}

TEST_F(ServerTest, SkeletonMemoryStartsANewGenerationWhenFull)
{
    SV_StartSkeletonGeneration();
    const uint32_t generation = SV_SkeletonGeneration();
    uint8_t *first = static_cast<uint8_t *>(SV_AllocSkeletonMemory(10));
    uint8_t *second = static_cast<uint8_t *>(SV_AllocSkeletonMemory(10));
    EXPECT_EQ(second - first, 16);  // rounded up to 16
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
    SV_AllocSkeletonMemory(SV_SKEL_MEMORY_SIZE - 32 - 100);
    uint8_t *over = static_cast<uint8_t *>(SV_AllocSkeletonMemory(200));
    EXPECT_EQ(over, first);
    EXPECT_EQ(SV_SkeletonGeneration(), generation + 1);
    EXPECT_EQ(EngineEnv_CountOccurrences(Printed(), "WARNING: SV_SKEL_MEMORY_SIZE exceeded\n"), 1);
    // The warning is printed once for the generation that overflowed.
    SV_AllocSkeletonMemory(SV_SKEL_MEMORY_SIZE);
    EXPECT_EQ(EngineEnv_CountOccurrences(Printed(), "WARNING: SV_SKEL_MEMORY_SIZE exceeded\n"), 2);
    // Requests that fill the block to its last byte stay in the generation.
    SV_StartSkeletonGeneration();
    const uint32_t full = SV_SkeletonGeneration();
    uint8_t *start = static_cast<uint8_t *>(SV_AllocSkeletonMemory(SV_SKEL_MEMORY_SIZE - 16));
    EXPECT_EQ(static_cast<uint8_t *>(SV_AllocSkeletonMemory(16)), start + SV_SKEL_MEMORY_SIZE - 16);
    EXPECT_EQ(SV_SkeletonGeneration(), full);
    EXPECT_EQ(EngineEnv_CountOccurrences(Printed(), "WARNING: SV_SKEL_MEMORY_SIZE exceeded\n"), 2);

    SV_SetSkeletonGeneration(0xFFFFFFFFu);
    SV_StartSkeletonGeneration();
    EXPECT_EQ(SV_SkeletonGeneration(), 1u);
}

TEST_F(ServerTest, SettingsHaveTheirRangesAndFlags)
{
    const Dvar *maxClients = Dvar_LookupByName("sv_maxclients");
    ASSERT_NE(maxClients, nullptr);
    EXPECT_EQ(maxClients->domain.integer.min, 1);
    EXPECT_EQ(maxClients->domain.integer.max, Dvar_ReadIntByName("ui_maxclients"));
    EXPECT_EQ(maxClients->flags & (DVAR_ARCHIVE | DVAR_SERVERINFO | DVAR_LATCHED),
              DVAR_ARCHIVE | DVAR_SERVERINFO | DVAR_LATCHED);
    const Dvar *fps = Dvar_LookupByName("sv_fps");
    EXPECT_EQ(fps->domain.integer.min, 10);
    EXPECT_EQ(fps->domain.integer.max, 1000);
    EXPECT_STREQ(Dvar_ReadStringByName("sv_hostname"), "Vlm4Host");
    EXPECT_EQ(Dvar_ReadIntByName("sv_timeout"), 240);
    EXPECT_EQ(Dvar_ReadIntByName("sv_connectTimeout"), 45);
    EXPECT_EQ(Dvar_ReadIntByName("protocol"), 6);
    EXPECT_TRUE(Dvar_LookupByName("rcon_password")->flags & DVAR_SECRET);
    EXPECT_FLOAT_EQ(Dvar_ReadFloatByName("sv_kickBanTime"), 300.0f);
    EXPECT_TRUE(Dvar_LookupByName("sv_pure")->flags & DVAR_SYSTEMINFO);
}

TEST(ServerBoneBoxes, EdgesGoThroughTheBonePoseAndTheEntityAxis)
{
    // Identity rotation (scale 2 / |q|^2 = 2), moved 10 along x.
    SvBoneMatrix bone = {{0, 0, 0, 1}, {10, 0, 0}, 2.0f};
    const float mins[3] = {0, 0, 0};
    const float maxs[3] = {1, 2, 3};
    const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const float origin[3] = {100, 0, 0};
    float lines[12][2][3];
    SV_BoneBoxLines(&bone, mins, maxs, identity, origin, lines);
    EXPECT_FLOAT_EQ(lines[0][0][0], 110.0f);
    EXPECT_FLOAT_EQ(lines[0][1][0], 111.0f);
    EXPECT_FLOAT_EQ(lines[11][1][1], 2.0f);
    EXPECT_FLOAT_EQ(lines[11][1][2], 3.0f);

    // 90 degrees about z: x goes to y. The entity turned 90 degrees too.
    const float h = 0.70710678f;
    SvBoneMatrix turned = {{0, 0, h, h}, {0, 0, 0}, 2.0f};
    const float yawed[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    const float zero[3] = {0, 0, 0};
    SV_BoneBoxLines(&turned, mins, maxs, identity, zero, lines);
    EXPECT_NEAR(lines[0][1][0], 0.0f, 1e-6f);  // the corner (1, 0, 0)
    EXPECT_NEAR(lines[0][1][1], 1.0f, 1e-6f);
    SV_BoneBoxLines(&bone, mins, maxs, yawed, zero, lines);
    EXPECT_NEAR(lines[0][1][0], 0.0f, 1e-6f);  // (11, 0, 0) along forward = +y
    EXPECT_NEAR(lines[0][1][1], 11.0f, 1e-6f);
}
