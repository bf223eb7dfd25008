// Game services over a loaded map: brush models, boxes and segments against
// them, and visibility through the map's clusters and the fog distance.
#include "tests/server/sv_test_fixture.h"

#include "collision/cm_public.h"
#include "collision/cm_world.h"
#include "server/sv_world.h"
#include "database/db_bsp.h"
#include "tests/support/bsp_writer.h"
#include "tests/support/xfile_writer.h"
#include "universal/com_memory.h"

#include <algorithm>

class ServerMapTest : public ServerMapHunkTest
{
protected:
    bool LoadMap(const BspTestMap &map)
    {
        std::string error;
        const std::string bytes = BspTest_MapFile(map);
        return EngineEnv_Guarded(
            [&] {
                Com_ReadBspFromBuffer("maps/mp/sv_test.d3dbsp", bytes.data(), static_cast<int>(bytes.size()));
                uint32_t checksum = 0;
                CM_LoadMap("maps/mp/sv_test.d3dbsp", &checksum);
            },
            &error);
    }
    // Files the server's next map load reads, from a pack of a file system
    // started for them (the map's start opens the packs again).
    static void ServeFiles(const std::vector<FsTestZipEntry> &files)
    {
        EngineEnv_StartFileSystem();
        FsTest_WriteZip("main/qz_sv_maps.qzd", files);
    }
    static void ServeMap(const char *mapName, const BspTestMap &map)
    {
        ServeFiles({{std::string("maps/mp/") + mapName + ".d3dbsp", BspTest_MapFile(map)}});
    }
    static SvSharedEntity *Entity(int n) { return &SvGameStub_Get()->entities[n].shared; }
};

TEST_F(ServerMapTest, BrushModelsTakeTheirBoundsAndAnswerBoxesAndSegments)
{
    ASSERT_TRUE(LoadMap(BspTest_InlineModel()));
    ASSERT_GE(cm.submodelCount, 2u);
    SvSharedEntity *door = Entity(50);
    door->s.index = 1;
    door->r.currentOrigin[0] = 200.0f;
    ASSERT_TRUE(SV_SetEntityBrushModel(door));
    EXPECT_EQ(door->r.bmodel, 1);
    EXPECT_EQ(door->r.linked, 1);
    EXPECT_NE(door->r.contents, 0);
    EXPECT_FLOAT_EQ(door->r.mins[0], cm.submodels[1].mins[0]);
    EXPECT_FLOAT_EQ(door->r.maxs[2], cm.submodels[1].maxs[2]);

    const float inMins[3] = {190, -4, 10};
    const float inMaxs[3] = {210, 4, 20};
    const float outMins[3] = {300, -4, 10};
    const float outMaxs[3] = {320, 4, 20};
    EXPECT_EQ(SV_EntityTouchesBox(door, inMins, inMaxs), 1);
    EXPECT_EQ(SV_EntityTouchesBox(door, outMins, outMaxs), 0);

    const float through[2][3] = {{100, 0, 30}, {300, 0, 30}};
    const float over[2][3] = {{100, 0, 200}, {300, 0, 200}};
    EXPECT_EQ(SV_SegmentHitsEntity(through[0], through[1], 50), -1);
    EXPECT_EQ(SV_SegmentHitsEntity(over[0], over[1], 50), 0);

    // A plain entity uses the scratch box of its own bounds.
    SvSharedEntity *crate = Entity(51);
    const float crateMins[3] = {-16, -16, 0};
    const float crateMaxs[3] = {16, 16, 64};
    memcpy(crate->r.mins, crateMins, sizeof(crateMins));
    memcpy(crate->r.maxs, crateMaxs, sizeof(crateMaxs));
    crate->r.contents = 1;
    SV_PlaceEntityInWorld(reinterpret_cast<WorldEntity *>(crate));
    const float touch[3] = {4, 4, 4};
    const float touchMax[3] = {20, 20, 20};
    EXPECT_EQ(SV_EntityTouchesBox(crate, touch, touchMax), 1);
    const float segment[2][3] = {{-100, 0, 32}, {100, 0, 32}};
    EXPECT_EQ(SV_SegmentHitsEntity(segment[0], segment[1], 51), -1);
}

TEST_F(ServerMapTest, VisibilityFromAPointUsesTheClustersAndTheFog)
{
    BspTestMap map = BspTest_BoxRoom();
    map.withVisibility = true;
    ASSERT_TRUE(LoadMap(map));
    ASSERT_GE(cm.clusterCount, 3);
    const float point[3] = {0, 0, 100};
    const int here = cm.leafs[CM_LeafIndexAtPoint(point)].cluster;
    ASSERT_GE(here, 0);
    // The writer's rule: a cluster sees every cluster but the next one.
    const int hidden = (here + 1) % cm.clusterCount;
    const int seen = (here + 2) % cm.clusterCount;

    SvSharedEntity *ent = Entity(60);
    ent->r.linked = 1;
    for (int i = 0; i < 3; i++)
    {
        ent->r.absmin[i] = -4.0f;
        ent->r.absmax[i] = 4.0f;
    }
    SvEntity *svEnt = &sv.svEntities[60];
    svEnt->numClusters = 1;
    svEnt->clusternums[0] = here;
    EXPECT_EQ(SV_EntityVisibleFromPoint(point, 60), 1);
    svEnt->clusternums[0] = hidden;
    EXPECT_EQ(SV_EntityVisibleFromPoint(point, 60), 0);
    // More clusters than listed: the range up to the last cluster counts.
    if (seen > hidden)
    {
        svEnt->lastCluster = seen;
        EXPECT_EQ(SV_EntityVisibleFromPoint(point, 60), 1);
        svEnt->lastCluster = 0;
    }
    // No clusters listed: not seen, whatever the range says.
    svEnt->numClusters = 0;
    svEnt->lastCluster = cm.clusterCount - 1;
    EXPECT_EQ(SV_EntityVisibleFromPoint(point, 60), 0);
    svEnt->numClusters = 1;
    svEnt->lastCluster = 0;

    svEnt->clusternums[0] = here;
    SvGameStub_Get()->cullDistSq = 50.0f * 50.0f;
    EXPECT_EQ(SV_EntityVisibleFromPoint(point, 60), 0);  // 96 away: in the fog
    const float near[3] = {0, 0, 30};
    EXPECT_EQ(SV_EntityVisibleFromPoint(near, 60), cm.leafs[CM_LeafIndexAtPoint(near)].cluster == hidden ? 0 : 1);
}

TEST_F(ServerMapTest, SnapshotsCarryWhatTheViewClusterSeesAndWhatIsBroadcast)
{
    BspTestMap map = BspTest_BoxRoom();
    map.withVisibility = true;
    ASSERT_TRUE(LoadMap(map));
    TestClient *tc = Activate(0);
    PlayerState *ps = &SvGameStub_Get()->clients[0].ps;
    ps->origin[2] = 60.0f;
    ps->viewHeightCurrent = 40.0f;
    const float eye[3] = {0, 0, 100};
    const int here = cm.leafs[CM_LeafIndexAtPoint(eye)].cluster;
    ASSERT_GE(here, 0);
    const int hidden = (here + 1) % cm.clusterCount;

    struct Case
    {
        int num;
        int cluster;        // -1: the entity has no clusters
        int svFlags;
        int broadcastTime;
        bool sent;
    } cases[] = {
        {60, here, 0, 0, true},
        {61, hidden, 0, 0, false},
        {62, hidden, SVF_BROADCAST, 0, true},
        {63, hidden, 0, -1, true},
        {64, -1, 0, 0, true},
        {65, here, SVF_NOCLIENT, 0, false},
        {66, hidden, 0, 1, false},  // a broadcast time already passed
    };
    for (const Case &c : cases)
    {
        SvSharedEntity *ent = Entity(c.num);
        ent->r.linked = 1;
        ent->r.svFlags = c.svFlags;
        ent->r.broadcastTime = c.broadcastTime;
        sv.svEntities[c.num].numClusters = c.cluster < 0 ? 0 : 1;
        sv.svEntities[c.num].clusternums[0] = c.cluster;
    }
    // Entities in more clusters than one: seen through the sixteenth listed,
    // and through the run from the last listed up to its last cluster.
    const int seen = (here + 2) % cm.clusterCount;
    SvEntity *wide = &sv.svEntities[67];
    Entity(67)->r.linked = 1;
    wide->numClusters = 16;
    for (int i = 0; i < 16; i++)
        wide->clusternums[i] = i == 15 ? here : hidden;
    SvEntity *spanning = &sv.svEntities[68];
    Entity(68)->r.linked = 1;
    spanning->numClusters = 1;
    spanning->clusternums[0] = hidden;
    spanning->lastCluster = seen > hidden ? seen : 0;
    ServerClient *cl = &svs.clients[0];
    SV_BuildClientSnapshot(cl);
    const ClientFrame *frame = &cl->frames[cl->netchan.outSequence & PACKET_MASK];
    std::vector<int> numbers;
    for (int i = 0; i < frame->numEntities; i++)
        numbers.push_back(SV_SnapshotEntity(frame->firstEntity + i)->number);
    for (const Case &c : cases)
        EXPECT_EQ(std::find(numbers.begin(), numbers.end(), c.num) != numbers.end(), c.sent) << c.num;
    EXPECT_NE(std::find(numbers.begin(), numbers.end(), 67), numbers.end());
    EXPECT_EQ(std::find(numbers.begin(), numbers.end(), 68) != numbers.end(), seen > hidden);
    EXPECT_EQ(Entity(66)->r.broadcastTime, 0);
    EXPECT_EQ(frame->numClients, 1);
    (void)tc;
}

// In a message pass the clients of one view cluster share its walk of the
// world; what only one of them is kept from (its own entity, its client
// mask bit, the fog around its eye) stays its own. Each list is the one a
// build outside a pass gives.
TEST_F(ServerMapTest, ClientsOfOneViewClusterShareItsWalkButNotTheirMasksOrFog)
{
    BspTestMap map = BspTest_BoxRoom();
    map.withVisibility = true;
    ASSERT_TRUE(LoadMap(map));
    Activate(0);
    Activate(1, "Second");
    // The second eye: the farthest point of the first one's cluster.
    float eyes[2][3] = {{0, 0, 100}, {0, 0, 100}};
    const int here = cm.leafs[CM_LeafIndexAtPoint(eyes[0])].cluster;
    ASSERT_GE(here, 0);
    for (float x = -480; x <= 480; x += 60)
    {
        for (float y = -480; y <= 480; y += 60)
        {
            const float p[3] = {x, y, 100};
            if (cm.leafs[CM_LeafIndexAtPoint(p)].cluster == here && x * x + y * y > eyes[1][0] * eyes[1][0] + eyes[1][1] * eyes[1][1])
            {
                eyes[1][0] = x;
                eyes[1][1] = y;
            }
        }
    }
    ASSERT_GT(eyes[1][0] * eyes[1][0] + eyes[1][1] * eyes[1][1], 350.0f * 350.0f) << "room to put one eye in the other's fog";
    for (int c = 0; c < 2; c++)
    {
        PlayerState *ps = &SvGameStub_Get()->clients[c].ps;
        ps->origin[0] = eyes[c][0];
        ps->origin[1] = eyes[c][1];
        ps->origin[2] = 60.0f;
        ps->viewHeightCurrent = 40.0f;
    }
    // 0 and 1: the clients' own entities; 70: masked from client 1; 71: by
    // client 0's eye, in client 1's fog; 72: seen by both. All but 71 lie
    // halfway between the eyes.
    const int numbers[] = {0, 1, 70, 71, 72};
    for (int n : numbers)
    {
        SvSharedEntity *ent = Entity(n);
        ent->s.number = n;
        ent->r.linked = 1;
        for (int i = 0; i < 3; i++)
        {
            const float at = n == 71 ? eyes[0][i] : (eyes[0][i] + eyes[1][i]) / 2;
            ent->r.absmin[i] = at - 4.0f;
            ent->r.absmax[i] = at + 4.0f;
        }
        sv.svEntities[n].numClusters = 1;
        sv.svEntities[n].clusternums[0] = here;
    }
    Entity(70)->r.clientMask[0] = 1 << 1;
    // The fog: three quarters of the way between the eyes.
    const float apartSq = eyes[1][0] * eyes[1][0] + eyes[1][1] * eyes[1][1];
    SvGameStub_Get()->cullDistSq = apartSq * 0.75f * 0.75f;

    const auto seen = [](int c) {
        const ServerClient *cl = &svs.clients[c];
        const ClientFrame *frame = &cl->frames[cl->netchan.outSequence & PACKET_MASK];
        std::vector<int> list;
        for (int i = 0; i < frame->numEntities; i++)
            list.push_back(SV_SnapshotEntity(frame->firstEntity + i)->number);
        return list;
    };
    SV_BeginSharedEntityBodies(svs.time);
    SV_BuildClientSnapshot(&svs.clients[0]);
    SV_BuildClientSnapshot(&svs.clients[1]);
    const std::vector<int> shared[2] = {seen(0), seen(1)};
    SV_EndSharedEntityBodies();
    EXPECT_EQ(shared[0], (std::vector<int>{1, 70, 71, 72}));
    EXPECT_EQ(shared[1], (std::vector<int>{0, 72}));
    for (int c = 0; c < 2; c++)
    {
        SV_BuildClientSnapshot(&svs.clients[c]);
        EXPECT_EQ(seen(c), shared[c]) << "client " << c;
    }
}

// A new map drops the entity links with the rest of the map state, and the
// area tree with them: an entity placed again is listed once, and found.
TEST_F(ServerMapTest, ANewMapStartsTheAreaTreeAfresh)
{
    ASSERT_TRUE(LoadMap(BspTest_BoxRoom()));
    SvSharedEntity *ent = Entity(7);
    const float mins[3] = {-15, -15, 0}, maxs[3] = {15, 15, 70};
    memcpy(ent->r.mins, mins, sizeof(mins));
    memcpy(ent->r.maxs, maxs, sizeof(maxs));
    ent->r.contents = CONTENTS_BODY;
    ent->r.svFlags = SVF_NO_CLUSTERS;
    SV_PlaceEntityInWorld(reinterpret_cast<WorldEntity *>(ent));
    ASSERT_EQ(ent->r.linked, 1);
    BspTestMap other = BspTest_BoxRoom();
    other.lights.resize(2); // a level holds at least two primary lights
    ServeMap("mp_other", other);
    SvTestEnv_SpawnMap("mp_other");
    SV_PlaceEntityInWorld(reinterpret_cast<WorldEntity *>(ent));

    const float boxMins[3] = {-100, -100, -100}, boxMaxs[3] = {100, 100, 100};
    int list[16];
    AreaEntityQuery query{boxMins, boxMaxs, list, 0, 16, CONTENTS_BODY};
    CM_AreaEntities(AREA_TREE_ROOT, &query);
    ASSERT_EQ(query.count, 1); // (a list left from the old map loops on itself)
    EXPECT_EQ(list[0], 7);
    TraceFilter filter;
    SV_InitTraceFilter(&filter, CM_ENTITY_NONE);
    const float start[3] = {-200, 0, 30}, end[3] = {200, 0, 30}, zero[3] = {0, 0, 0};
    TraceResult r;
    SV_TraceBoxThroughWorld(&r, start, zero, zero, end, &filter, CONTENTS_BODY, false, nullptr, false);
    EXPECT_EQ(r.hitType, TRACE_HITTYPE_ENTITY);
    EXPECT_EQ(r.hitId, 7);
}

// The map's static models are linked into the new area tree when a map
// starts, so that the server's point traces and sight tests meet them.
TEST_F(ServerMapTest, ANewMapLinksItsStaticModels)
{
    const float crateMins[3] = {-8, -8, 0}, crateMaxs[3] = {8, 8, 32};
    BspTestMap map = BspTest_BoxRoom();
    map.entities += "{\n\"classname\" \"misc_model\"\n\"model\" \"crate\"\n\"origin\" \"100 0 0\"\n}\n";
    map.lights.resize(2);
    std::vector<FsTestZipEntry> files = XModelTest_BoxModelFiles("crate", crateMins, crateMaxs, CONTENTS_SOLID);
    files.push_back({"maps/mp/mp_other.d3dbsp", BspTest_MapFile(map)});
    ServeFiles(files);
    SvTestEnv_SpawnMap("mp_other");
    ASSERT_EQ(cm.staticModelCount, 1u);

    TraceFilter filter;
    SV_InitTraceFilter(&filter, CM_ENTITY_NONE);
    const float start[3] = {0, 0, 16}, end[3] = {200, 0, 16}, zero[3] = {0, 0, 0};
    TraceResult r;
    SV_TraceBoxThroughWorld(&r, start, zero, zero, end, &filter, CONTENTS_SOLID, false, nullptr, true);
    EXPECT_NEAR(r.fraction * 200.0f, 92.0f - 0.125f, 1e-3f);
    EXPECT_EQ(SV_BoxSightPathClear(start, zero, zero, end, CM_ENTITY_NONE, CM_ENTITY_NONE, CONTENTS_SOLID, false, true),
              0);
}
