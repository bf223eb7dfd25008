// Server world queries: placing entities (packed solid, angle snapping,
// absolute bounds, clusters), world traces with their filter, hit types,
// brush-model entities, hit boxes through the model services, sight tests,
// contents at a point, and the area-tree walk against a loop over every
// linked entity.
#include "tests/collision/cm_world_fixture.h"

#include "animation/xmodel.h"
#include "tests/support/xfile_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>

namespace
{

class SvWorld : public WorldTest
{
  protected:
    // The box room with a solid 16 x 16 x 32 static model "crate" at (100, 0, 0),
    // linked.
    bool LoadCrateRoom()
    {
        const Vec3 mins = {-8, -8, 0}, maxs = {8, 8, 32};
        XModelTest_DefineBoxModel("crate", mins, maxs, CONTENTS_SOLID);
        BspTestMap map = BspTest_BoxRoom();
        map.entities += "{\n\"classname\" \"misc_model\"\n\"model\" \"crate\"\n\"origin\" \"100 0 0\"\n}\n";
        if (!LoadWorld(map))
            return false;
        CM_LinkAllStaticModels();
        return true;
    }
};

const Vec3 kZero = {0, 0, 0};
const Vec3 kPlayerMins = {-15, -15, 0};
const Vec3 kPlayerMaxs = {15, 15, 70};

TEST_F(SvWorld, PackedSolidAnglesAndBounds)
{
    ASSERT_TRUE(LoadWorld(BspTest_InlineModel())) << error;
    const float nan = std::nanf("");
    struct Case
    {
        const char *what;
        Vec3 mins, maxs;
        int contents;
        int solid;
    };
    const Case cases[] = {
        {"player", {-15, -15, 0}, {15, 15, 70}, CONTENTS_BODY, 15 | 1 << 8 | 102 << 16},
        {"solid bit", {-15, -15, 0}, {15, 15, 70}, CONTENTS_SOLID, 15 | 1 << 8 | 102 << 16},
        {"no size bits", {-15, -15, 0}, {15, 15, 70}, CONTENTS_WATER, 0},
        {"sizes clamp to 1..255", {-1, -1, -1000}, {0.5f, 1, 1000}, CONTENTS_BODY, 1 | 255 << 8 | 255 << 16},
        {"NaN and huge sizes clamp in float", {0, 0, nan}, {nan, 0, 1e30f}, CONTENTS_BODY, 1 | 1 << 8 | 255 << 16},
        {"sizes truncate toward zero", {-15, -15, -10.5f}, {254.5f, 15, 70}, CONTENTS_BODY, 254 | 11 << 8 | 102 << 16},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const Vec3 origin = {0, 100, 10};
        const WorldEntity *ent = PlaceBox(1, origin, c.mins, c.maxs, c.contents);
        EXPECT_EQ(ent->solid, c.solid);
    }
    const WorldEntity *player = PlaceBox(1, kZero, kPlayerMins, kPlayerMaxs, CONTENTS_BODY);
    EXPECT_EQ(player->absmin[0], -16.0f);
    EXPECT_EQ(player->absmax[2], 71.0f);
    EXPECT_EQ(player->linked, 1);

    // Brush models: whatever the size; turned about z keeps the vertical
    // bounds, turned about x gets a cube of the farthest corner.
    const Vec3 origin = {200, 0, 0}, yaw = {0, 45.0004f, 0}, pitch = {30, 0, 0};
    WorldEntity *door = PlaceBrushModel(2, 1, origin, yaw, CONTENTS_SOLID);
    EXPECT_EQ(door->solid, SOLID_BMODEL);
    EXPECT_EQ(door->currentAngles[1], 45.0f); // snapped: within 0.001 of a whole degree
    const float r2 = std::sqrt(33.0f * 33.0f * 2.0f);
    EXPECT_NEAR(door->absmax[0], 200 + r2 + 1, 1e-3f);
    EXPECT_NEAR(door->absmin[2], -2.0f, 1e-5f);
    door = PlaceBrushModel(2, 1, origin, pitch, CONTENTS_SOLID);
    const float r3 = std::sqrt(33.0f * 33.0f * 2.0f + 65.0f * 65.0f);
    EXPECT_NEAR(door->absmin[2], -r3 - 1, 1e-3f);
    EXPECT_NEAR(door->absmax[1], r3 + 1, 1e-3f);
    const Vec3 notSnapped = {0, 45.01f, 0};
    door = PlaceBrushModel(2, 1, origin, notSnapped, CONTENTS_SOLID);
    EXPECT_EQ(door->currentAngles[1], 45.01f);
    // One step either side of 0.001.
    const Vec3 justInside = {0, 45.00097f, 0}, justOutside = {0, 45.00103f, 0};
    EXPECT_EQ(PlaceBrushModel(2, 1, origin, justInside, CONTENTS_SOLID)->currentAngles[1], 45.0f);
    EXPECT_EQ(PlaceBrushModel(2, 1, origin, justOutside, CONTENTS_SOLID)->currentAngles[1], 45.00103f);
    // Rolled only: the cube too, not the bounds of a yaw.
    const Vec3 roll = {0, 0, 30};
    door = PlaceBrushModel(2, 1, origin, roll, CONTENTS_SOLID);
    EXPECT_NEAR(door->absmin[2], -r3 - 1, 1e-3f);

    // A bad entity is a drop error.
    EXPECT_FALSE(Guard([] { SV_PlaceEntityInWorld(nullptr); }));
    EXPECT_NE(error.find("SV_SvEntityForGentity: bad gEnt"), std::string::npos) << error;
    Ent(3)->s.number = MAX_GENTITIES;
    EXPECT_FALSE(Guard([&] { SV_RemoveEntityFromWorld(Ent(3)); }));
    Ent(3)->s.number = -1;
    EXPECT_FALSE(Guard([&] { SV_PlaceEntityInWorld(Ent(3)); }));
    // The table's count bounds the numbers, not only the largest table.
    table.count = 8;
    CM_SetWorldEntityTable(&table);
    Ent(3)->s.number = 8;
    EXPECT_FALSE(Guard([&] { SV_PlaceEntityInWorld(Ent(3)); }));
    EXPECT_NE(error.find("SV_SvEntityForGentity: bad gEnt"), std::string::npos) << error;
    Ent(3)->s.number = 7;
    EXPECT_TRUE(Guard([&] { SV_PlaceEntityInWorld(Ent(3)); })) << error;
    EXPECT_TRUE(Guard([&] { SV_RemoveEntityFromWorld(Ent(3)); })) << error;
}

TEST_F(SvWorld, Clusters)
{
    BspTestMap map = BspTest_RandomBrushes(1500, 6);
    map.withVisibility = true;
    ASSERT_TRUE(LoadWorld(map)) << error;
    const Vec3 origin = {0, 0, 0}, small = {-4, -4, 0}, smallMax = {4, 4, 4};
    const Vec3 huge = {-3000, -3000, 0}, hugeMax = {3000, 3000, 1000};
    PlaceBox(1, origin, small, smallMax, CONTENTS_BODY);
    const WorldServerEntity *sv = &serverEntities[1];
    EXPECT_GE(sv->numClusters, 1);
    EXPECT_LE(sv->numClusters, 2);
    EXPECT_EQ(sv->lastCluster, 0);
    PlaceBox(1, origin, huge, hugeMax, CONTENTS_BODY);
    EXPECT_EQ(sv->numClusters, MAX_ENTITY_CLUSTERS);
    EXPECT_NE(sv->lastCluster, 0);
    // The last cluster the box meets, not the first one past the list.
    int leaves[MAX_CM_LEAVES_TOUCHED];
    int lastLeaf = 0;
    CM_LeavesTouchingBox(Ent(1)->absmin, Ent(1)->absmax, leaves, &lastLeaf, nullptr);
    EXPECT_EQ(sv->lastCluster, cm.leafs[lastLeaf].cluster);
    // Entities that are never sent gather none.
    Ent(1)->svFlags = 0x01; // never sent to clients
    SV_PlaceEntityInWorld(Ent(1));
    EXPECT_EQ(sv->numClusters, 0);
    EXPECT_NE(Link(1)->node, 0);
    // Without contents it is linked but stands in no node.
    Ent(1)->contents = 0;
    SV_PlaceEntityInWorld(Ent(1));
    EXPECT_EQ(Ent(1)->linked, 1);
    EXPECT_EQ(Link(1)->node, 0);

    // Leaves outside every room (cluster -1) add none.
    BspTestMap rooms = BspTest_BoxRoom();
    rooms.clusters = {{{-500, -500, 0}, {0, 500, 256}, {1}}, {{0, -500, 0}, {500, 500, 256}, {0}}};
    ASSERT_TRUE(LoadWorld(rooms)) << error;
    const Vec3 acrossMins = {-700, -20, 0}, acrossMaxs = {700, 20, 40};
    PlaceBox(2, origin, acrossMins, acrossMaxs, CONTENTS_BODY);
    const WorldServerEntity *across = &serverEntities[2];
    ASSERT_GE(across->numClusters, 2);
    bool seen[2] = {};
    for (int i = 0; i < across->numClusters; i++)
    {
        ASSERT_TRUE(across->clusternums[i] == 0 || across->clusternums[i] == 1) << across->clusternums[i];
        seen[across->clusternums[i]] = true;
    }
    EXPECT_TRUE(seen[0] && seen[1]);
}

TEST_F(SvWorld, HitTypesAndTheFilter)
{
    ASSERT_TRUE(LoadWorld(BspTest_BoxRoom())) << error;
    // Along y = 0 at x = 100, 200, ...: the pass entity P (owner O), its
    // child C, its sibling S, the owner O and an unrelated entity U.
    enum { P = 10, C = 11, S = 12, O = 13, U = 14 };
    const int order[] = {C, S, O, U};
    PlaceBox(P, kZero, kPlayerMins, kPlayerMaxs, CONTENTS_BODY, O);
    for (int i = 0; i < 4; i++)
    {
        const Vec3 origin = {100.0f * static_cast<float>(i + 1), 0, 0};
        const int owner = order[i] == C ? P : order[i] == S ? O : -1;
        PlaceBox(order[i], origin, kPlayerMins, kPlayerMaxs, CONTENTS_BODY, owner);
    }
    const Vec3 start = {0, 0, 30}, end = {500, 0, 30};
    const Vec3 boxMins = {-2, -2, -2}, boxMaxs = {2, 2, 2};
    for (int box = 0; box < 2; box++)
    {
        SCOPED_TRACE(box);
        const float *mins = box ? boxMins : kZero, *maxs = box ? boxMaxs : kZero;
        // With no pass entity the first in line is hit.
        TraceResult r = WorldTrace(start, end, mins, maxs);
        EXPECT_EQ(CM_TraceHitEntityNum(&r), P);
        // The pass entity, its child and its sibling are skipped; its owner is hit.
        r = WorldTrace(start, end, mins, maxs, P);
        EXPECT_EQ(CM_TraceHitEntityNum(&r), O);
        EXPECT_EQ(r.hitType, TRACE_HITTYPE_ENTITY);
        // With the owner as pass entity its children go, their children stay.
        r = WorldTrace(start, end, mins, maxs, O);
        EXPECT_EQ(CM_TraceHitEntityNum(&r), C);
        // An entity without an owner is no sibling of an ownerless pass entity.
        const Vec3 nearO = {250, 0, 30};
        r = WorldTrace(nearO, end, mins, maxs, U);
        EXPECT_EQ(CM_TraceHitEntityNum(&r), O);
        // Pass numbers outside the table pass nothing (and read no entity).
        for (int pass : {-1, MAX_GENTITIES})
        {
            r = WorldTrace(start, end, mins, maxs, pass);
            EXPECT_EQ(CM_TraceHitEntityNum(&r), P) << pass;
            EXPECT_EQ(SV_BoxSightPathClear(start, mins, maxs, end, pass, CM_ENTITY_NONE, CONTENTS_BODY, false, false), 0)
                << pass;
        }
    }
    // Nothing hit: hit type 0; the world: entity 1022.
    const Vec3 up = {0, 0, 100}, free = {0, 300, 100}, down = {0, 300, -100};
    TraceResult r = WorldTrace(up, free, kZero, kZero);
    EXPECT_EQ(r.fraction, 1.0f);
    EXPECT_EQ(r.hitType, TRACE_HITTYPE_NONE);
    EXPECT_EQ(CM_TraceHitEntityNum(&r), CM_ENTITY_NONE);
    r = WorldTrace(free, down, kZero, kZero);
    EXPECT_LT(r.fraction, 1.0f);
    EXPECT_EQ(CM_TraceHitEntityNum(&r), CM_ENTITY_WORLD);
    // A point hit on an entity reports its contents.
    r = WorldTrace(start, end, kZero, kZero);
    EXPECT_EQ(r.contents, CONTENTS_BODY);
    EXPECT_EQ(r.material, nullptr);
    // The filter's own defaults.
    TraceFilter filter;
    SV_InitTraceFilter(&filter, CM_ENTITY_NONE);
    EXPECT_EQ(filter.passOwnerNum, -1);
    SV_InitTraceFilter(&filter, P);
    EXPECT_EQ(filter.passOwnerNum, O);
    EXPECT_EQ(filter.ignoreSelf + 2 * filter.ignoreOwner + 4 * filter.ignoreSiblings + 8 * filter.ignoreChildren, 13);
}

TEST_F(SvWorld, RotatedBrushModelEntities)
{
    ASSERT_TRUE(LoadWorld(BspTest_InlineModel())) << error;
    const Vec3 origin = {200, 0, 0}, yaw = {0, 45, 0};
    PlaceBrushModel(3, 1, origin, yaw, CONTENTS_SOLID);
    // The turned block reaches sqrt(2) x 32 = 45.25 out along x at y = 0.
    const Vec3 start = {240, -100, 32}, end = {240, 100, 32};
    TraceResult r = WorldTrace(start, end, kZero, kZero);
    EXPECT_EQ(CM_TraceHitEntityNum(&r), 3);
    EXPECT_NEAR(r.normal[0], -r.normal[1], 1e-5f); // a diagonal face
    const Vec3 start2 = {250, -100, 32}, end2 = {250, 100, 32};
    EXPECT_EQ(WorldTrace(start2, end2, kZero, kZero).fraction, 1.0f);
    // A box meets it too.
    r = WorldTrace(start2, end2, kPlayerMins, kPlayerMaxs);
    EXPECT_EQ(CM_TraceHitEntityNum(&r), 3);
    // Contents at points: the world's floor, the turned block, the air.
    const Vec3 inBlock = {200 + 40, 0, 32}, inFloor = {0, 0, -8}, air = {0, 0, 100};
    EXPECT_EQ(SV_SampleContents(inBlock, -1), CONTENTS_SOLID);
    EXPECT_EQ(SV_SampleContents(inBlock, CONTENTS_WATER), 0);
    EXPECT_EQ(SV_SampleContents(inFloor, -1), CONTENTS_SOLID);
    EXPECT_EQ(SV_SampleContents(air, -1), 0);
    const Vec3 playerAt = {-100, 0, 0}, inPlayer = {-100, 0, 35};
    PlaceBox(4, playerAt, kPlayerMins, kPlayerMaxs, CONTENTS_BODY);
    EXPECT_EQ(SV_SampleContents(inPlayer, -1), CONTENTS_BODY);
    EXPECT_EQ(SV_SampleContents(inFloor, CONTENTS_WATER), 0);
}

TEST_F(SvWorld, SightQueries)
{
    ASSERT_TRUE(LoadWorld(BspTest_BoxRoom())) << error;
    const Vec3 at = {0, 0, 0};
    PlaceBox(5, at, kPlayerMins, kPlayerMaxs, CONTENTS_BODY);
    const Vec3 a = {-200, 0, 30}, b = {200, 0, 30}, c = {-200, 100, 30}, d = {200, 100, 30};
    const int mask = CONTENTS_SOLID | CONTENTS_BODY;
    EXPECT_EQ(SV_BoxSightPathClear(a, kZero, kZero, b, CM_ENTITY_NONE, CM_ENTITY_NONE, mask, false, false), 0);
    EXPECT_EQ(SV_BoxSightPathClear(a, kZero, kZero, b, 5, CM_ENTITY_NONE, mask, false, false), 1);
    EXPECT_EQ(SV_BoxSightPathClear(a, kZero, kZero, b, CM_ENTITY_NONE, 5, mask, false, false), 1);
    EXPECT_EQ(SV_BoxSightPathClear(c, kZero, kZero, d, CM_ENTITY_NONE, CM_ENTITY_NONE, mask, false, false), 1);
    const Vec3 boxMins = {-10, -10, -10}, boxMaxs = {10, 10, 10};
    const Vec3 e = {-200, 22, 30}, f = {200, 22, 30};
    EXPECT_EQ(SV_BoxSightPathClear(e, kZero, kZero, f, CM_ENTITY_NONE, CM_ENTITY_NONE, mask, false, false), 1);
    EXPECT_EQ(SV_BoxSightPathClear(e, boxMins, boxMaxs, f, CM_ENTITY_NONE, CM_ENTITY_NONE, mask, false, false), 0);
    // Owned entities are skipped with their owner.
    PlaceBox(6, at, kPlayerMins, kPlayerMaxs, CONTENTS_BODY, 9);
    EXPECT_EQ(SV_BoxSightPathClear(a, kZero, kZero, b, 5, 9, mask, false, false), 1);
    EXPECT_EQ(SV_BoxSightPathClear(a, kZero, kZero, b, 5, CM_ENTITY_NONE, mask, false, false), 0);

    // Point sight: the hint carries the world's blocker over to the next call.
    int hint = 0;
    EXPECT_NE(SV_PointSightBlocked(a, b, &hint, CM_ENTITY_NONE, CM_ENTITY_NONE, mask), 0);
    EXPECT_EQ(hint, -1); // an entity
    hint = 0;
    const Vec3 west = {-600, 200, 30}, east = {600, 200, 30};
    EXPECT_NE(SV_PointSightBlocked(west, east, &hint, CM_ENTITY_NONE, CM_ENTITY_NONE, mask), 0);
    EXPECT_GT(hint, 0);
    const int wall = hint;
    EXPECT_EQ(SV_PointSightBlocked(west, east, &hint, CM_ENTITY_NONE, CM_ENTITY_NONE, mask), wall);
    EXPECT_EQ(SV_PointSightBlocked(c, d, &hint, CM_ENTITY_NONE, CM_ENTITY_NONE, mask), 0);
    EXPECT_EQ(hint, 0);
}

// Model services standing in for the model system: entity 20 has a model
// instance of radius 40 whose hit boxes report a hit halfway.
struct FakeModels
{
    static bool HasInstance(int num) { return num == 20; }
    static float Radius(int) { return 40.0f; }
    static bool HasContents(int, int mask) { return mask & CONTENTS_BODY; }
    static void CalcSkeleton(int, bool, int) { skeletons++; }
    static void ModelCollision(int num, const Vec3 start, const Vec3 end, int, WorldModelHit *hit)
    {
        HitBoxes(num, start, end, nullptr, hit);
    }
    static void HitBoxes(int, const Vec3 start, const Vec3 end, const uint8_t *, WorldModelHit *hit)
    {
        // The entity frame: the segment passes the origin.
        if (std::fabs(start[1]) > 1.0f || 0.5f >= hit->fraction || (start[0] > 0) == (end[0] > 0))
            return;
        hit->fraction = 0.5f;
        hit->partName = 7;
        hit->partGroup = 2;
        Vec3_Set(hit->normal, -1, 0, 0);
    }
    static inline int skeletons = 0;
};

TEST_F(SvWorld, HitBoxesThroughTheModelServices)
{
    ASSERT_TRUE(LoadWorld(BspTest_BoxRoom())) << error;
    static const WorldEntityModels models = {FakeModels::HasInstance, FakeModels::Radius, FakeModels::HasContents,
                                             FakeModels::CalcSkeleton, FakeModels::HitBoxes, nullptr};
    table.models = &models;
    CM_SetWorldEntityTable(&table);
    FakeModels::skeletons = 0;
    const Vec3 at = {100, 0, 0};
    Ent(20)->svFlags = SVF_HITBOX_CONSTANT;
    PlaceBox(20, at, kPlayerMins, kPlayerMaxs, CONTENTS_BODY);
    // Linked by the constant hit box.
    EXPECT_EQ(Link(20)->linkMins[0], 100.0f - 64.0f);
    const Vec3 start = {0, 0, 30}, end = {200, 0, 30};
    static const uint8_t priorities[4] = {};
    TraceFilter filter;
    SV_InitTraceFilter(&filter, CM_ENTITY_NONE);
    TraceResult r;
    SV_TraceBoxThroughWorld(&r, start, kZero, kZero, end, &filter, CONTENTS_BODY, true, priorities, false);
    EXPECT_EQ(r.fraction, 0.5f);
    EXPECT_EQ(CM_TraceHitEntityNum(&r), 20);
    EXPECT_EQ(r.partName, 7);
    EXPECT_EQ(r.partGroup, 2);
    EXPECT_EQ(r.normal[0], -1.0f);
    EXPECT_EQ(FakeModels::skeletons, 1);
    // Without hit boxes the entity's box is traced.
    SV_TraceBoxThroughWorld(&r, start, kZero, kZero, end, &filter, CONTENTS_BODY, false, priorities, false);
    EXPECT_NEAR(r.fraction * 200.0f, 85.0f - 0.125f, 1e-3f);
    EXPECT_EQ(r.partName, 0);
    // Constant hit boxes need part priorities.
    SV_TraceBoxThroughWorld(&r, start, kZero, kZero, end, &filter, CONTENTS_BODY, true, nullptr, false);
    EXPECT_NEAR(r.fraction * 200.0f, 85.0f - 0.125f, 1e-3f);
}

// Model collision: linked by the model's radius, tested only where the
// model's contents meet the mask, the hit's normal turned into the world,
// a miss no hit (traces and sight alike). A server without model services
// traces every entity by its box.
TEST_F(SvWorld, ModelCollisionThroughTheModelServices)
{
    ASSERT_TRUE(LoadWorld(BspTest_BoxRoom())) << error;
    static const WorldEntityModels models = {FakeModels::HasInstance,  FakeModels::Radius,
                                             FakeModels::HasContents,  FakeModels::CalcSkeleton,
                                             nullptr,                  FakeModels::ModelCollision};
    table.models = &models;
    CM_SetWorldEntityTable(&table);
    const Vec3 at = {100, 0, 0};
    Ent(20)->svFlags = SVF_HITBOX_MODEL;
    Ent(20)->currentAngles[1] = 90;
    PlaceBox(20, at, kPlayerMins, kPlayerMaxs, CONTENTS_BODY | CONTENTS_SOLID);
    EXPECT_EQ(Link(20)->linkMins[0], 100.0f - 40.0f);
    EXPECT_EQ(Link(20)->linkMaxs[1], 40.0f);

    TraceFilter filter;
    SV_InitTraceFilter(&filter, CM_ENTITY_NONE);
    // Along +y through the origin: the entity's x axis, met from behind.
    const Vec3 start = {100, -100, 30}, end = {100, 100, 30};
    TraceResult r;
    SV_TraceBoxThroughWorld(&r, start, kZero, kZero, end, &filter, CONTENTS_BODY, true, nullptr, false);
    EXPECT_EQ(r.fraction, 0.5f);
    EXPECT_EQ(CM_TraceHitEntityNum(&r), 20);
    EXPECT_EQ(r.partName, 7);
    EXPECT_NEAR(r.normal[0], 0.0f, 1e-5f);
    EXPECT_NEAR(r.normal[1], -1.0f, 1e-5f);
    EXPECT_EQ(r.walkable, 0);
    EXPECT_EQ(r.contents, CONTENTS_BODY | CONTENTS_SOLID);
    EXPECT_EQ(SV_BoxSightPathClear(start, kZero, kZero, end, CM_ENTITY_NONE, CM_ENTITY_NONE, CONTENTS_BODY, true,
                                   false),
              0);
    // Past the origin, within the radius: the model misses, and that is no hit.
    const Vec3 besideStart = {110, -100, 30}, besideEnd = {110, 100, 30};
    SV_TraceBoxThroughWorld(&r, besideStart, kZero, kZero, besideEnd, &filter, CONTENTS_BODY, true, nullptr, false);
    EXPECT_EQ(r.fraction, 1.0f);
    EXPECT_EQ(r.hitType, TRACE_HITTYPE_NONE);
    EXPECT_EQ(SV_BoxSightPathClear(besideStart, kZero, kZero, besideEnd, CM_ENTITY_NONE, CM_ENTITY_NONE,
                                   CONTENTS_BODY, true, false),
              1);
    // The entity's contents meet the mask, the model's do not: no hit.
    SV_TraceBoxThroughWorld(&r, start, kZero, kZero, end, &filter, CONTENTS_SOLID, true, nullptr, false);
    EXPECT_EQ(r.fraction, 1.0f);

    static const WorldEntityModels none = {};
    table.models = &none;
    CM_SetWorldEntityTable(&table);
    Ent(21)->svFlags = SVF_HITBOX_CONSTANT;
    const Vec3 at21 = {300, 0, 0};
    PlaceBox(21, at21, kPlayerMins, kPlayerMaxs, CONTENTS_BODY);
    EXPECT_EQ(Link(21)->linkMins[0], 300.0f - 16.0f);
    static const uint8_t priorities[4] = {};
    const Vec3 from = {200, 0, 30}, to = {400, 0, 30};
    SV_TraceBoxThroughWorld(&r, from, kZero, kZero, to, &filter, CONTENTS_BODY, true, priorities, false);
    EXPECT_EQ(CM_TraceHitEntityNum(&r), 21);
    EXPECT_NEAR(r.fraction * 200.0f, 85.0f - 0.125f, 1e-3f);
}

TEST_F(SvWorld, StaticModelsInPointTraces)
{
    ASSERT_TRUE(LoadCrateRoom()) << error;
    const Vec3 start = {0, 0, 16}, end = {200, 0, 16};
    EXPECT_EQ(WorldTrace(start, end, kZero, kZero).fraction, 1.0f);
    const TraceResult r = WorldTrace(start, end, kZero, kZero, CM_ENTITY_NONE, CONTENTS_SOLID, true);
    EXPECT_NEAR(r.fraction * 200.0f, 92.0f - 0.125f, 1e-3f);
    EXPECT_EQ(CM_TraceHitEntityNum(&r), CM_ENTITY_WORLD);
    EXPECT_EQ(SV_BoxSightPathClear(start, kZero, kZero, end, CM_ENTITY_NONE, CM_ENTITY_NONE, CONTENTS_SOLID, false,
                                   true),
              0);
    EXPECT_EQ(SV_BoxSightPathClear(start, kZero, kZero, end, CM_ENTITY_NONE, CM_ENTITY_NONE, CONTENTS_SOLID, false,
                                   false),
              1);
}

// World traces through the area tree give what a loop over every linked
// entity gives, for points and boxes, with and without a pass entity.
TEST_F(SvWorld, AreaTreeMatchesEveryEntity)
{
    BspTestMap map = BspTest_RandomBrushes(400, 12);
    const int firstModelBrush = static_cast<int>(map.brushes.size());
    for (int i = 0; i < 8; i++)
    {
        const float s = 16.0f + 8.0f * static_cast<float>(i);
        map.brushes.push_back({{-s, -s / 2, 0}, {s, s / 2, 2 * s}, 0, {}});
        map.models.push_back({firstModelBrush + i, 1});
    }
    ASSERT_TRUE(LoadWorld(map)) << error;
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> xy(-2000, 2000), z(0, 200), angle(0, 360), step(-1500, 1500);
    for (int i = 0; i < 200; i++)
    {
        const Vec3 origin = {xy(rng), xy(rng), z(rng)};
        if (i % 5 == 0)
        {
            const Vec3 angles = {i % 10 ? 0.0f : angle(rng), angle(rng), 0};
            PlaceBrushModel(i, 1 + (i / 5) % 8, origin, angles, CONTENTS_SOLID);
        }
        else
            PlaceBox(i, origin, kPlayerMins, kPlayerMaxs, i % 3 ? CONTENTS_BODY : CONTENTS_WATER,
                     i % 7 == 0 ? i - 1 : -1);
    }
    const Vec3 box[2] = {{-10, -10, -10}, {10, 10, 10}};
    int entityHits = 0;
    for (int t = 0; t < 3000; t++)
    {
        SCOPED_TRACE(t);
        const Vec3 start = {xy(rng), xy(rng), z(rng)};
        const Vec3 end = {start[0] + step(rng), start[1] + step(rng), start[2] + step(rng) * 0.2f};
        const bool isBox = t % 2;
        const float *mins = isBox ? box[0] : kZero, *maxs = isBox ? box[1] : kZero;
        TraceFilter filter;
        SV_InitTraceFilter(&filter, t % 3 ? CM_ENTITY_NONE : static_cast<int>(rng() % 200));
        const int mask = t % 4 ? CONTENTS_SOLID | CONTENTS_BODY : CONTENTS_BODY | CONTENTS_WATER;
        TraceResult tree, all;
        SV_TraceBoxThroughWorld(&tree, start, mins, maxs, end, &filter, mask, false, nullptr, false);
        SV_TraceBoxThroughAllEntities(&all, start, mins, maxs, end, &filter, mask, false, nullptr, false);
        ASSERT_EQ(tree.fraction, all.fraction);
        if (tree.fraction > 0.0f)
        {
            EXPECT_EQ(tree.hitId, all.hitId);
        }
        EXPECT_EQ(tree.hitType, all.hitType);
        if (tree.hitType == TRACE_HITTYPE_ENTITY && tree.hitId != CM_ENTITY_WORLD)
            entityHits++;
    }
    EXPECT_GT(entityHits, 100);
}

// Moves that start inside the pass entity, as every player's move does: the
// walk leaves the pass entity out only where the filter would. The pass
// entity has an owner, is unlinked, or its number goes to a new entity; a
// point trace may keep it (ignoreSelf off), and sight tests skip it too.
TEST_F(SvWorld, PassEntityLeftOutAsTheFilterLeavesItOut)
{
    ASSERT_TRUE(LoadWorld(BspTest_BoxRoom())) << error;
    enum { P = 20, O = 21, N = 22 };
    const Vec3 atP = {0, 0, 0}, atN = {100, 0, 0}, atO = {-300, 300, 0};
    PlaceBox(O, atO, kPlayerMins, kPlayerMaxs, CONTENTS_BODY);
    PlaceBox(N, atN, kPlayerMins, kPlayerMaxs, CONTENTS_BODY);
    // From inside slot P's box, and from outside through it; both end past N.
    const Vec3 starts[2] = {{0, 0, 30}, {-100, 0, 30}}, end = {200, 0, 30}, shortEnd = {50, 0, 30};
    const Vec3 boxMins = {-4, -4, -4}, boxMaxs = {4, 4, 4};
    struct Case
    {
        const char *name;
        int owner;   // of the entity in slot P, -1 none
        bool linked; // slot P in the world
        int pass;
        bool ignoreSelf;
    };
    const Case cases[] = {
        {"plain", -1, true, P, true},
        {"owned", O, true, P, true},
        {"unlinked", -1, false, P, true},
        {"another pass entity", -1, true, O, true},
        {"point keeps itself", O, true, P, false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        // Freed and taken again by a new entity each time.
        SV_RemoveEntityFromWorld(Ent(P));
        *Ent(P) = WorldEntity{};
        Ent(P)->s.number = P;
        if (c.linked)
            PlaceBox(P, atP, kPlayerMins, kPlayerMaxs, CONTENTS_BODY, c.owner);
        TraceFilter filter;
        SV_InitTraceFilter(&filter, c.pass);
        filter.ignoreSelf = c.ignoreSelf;
        // Box moves skip the pass entity; point traces only with ignoreSelf.
        const bool boxMeetsP = c.linked && c.pass != P;
        const bool pointMeetsP = c.linked && (c.pass != P || !c.ignoreSelf);
        for (int box = 0; box < 2; box++)
        {
            const float *mins = box ? boxMins : kZero, *maxs = box ? boxMaxs : kZero;
            const bool meetsP = box ? boxMeetsP : pointMeetsP;
            for (int from = 0; from < 2; from++)
            {
                SCOPED_TRACE(2 * box + from);
                TraceResult tree, all;
                SV_TraceBoxThroughWorld(&tree, starts[from], mins, maxs, end, &filter, CONTENTS_BODY, false, nullptr,
                                        false);
                SV_TraceBoxThroughAllEntities(&all, starts[from], mins, maxs, end, &filter, CONTENTS_BODY, false,
                                              nullptr, false);
                EXPECT_EQ(tree.fraction, all.fraction);
                EXPECT_EQ(tree.startSolid, all.startSolid);
                EXPECT_EQ(tree.hitId, all.hitId);
                // A move out of P starts solid in it, one into it stops there.
                EXPECT_EQ(tree.startSolid, from == 0 && meetsP);
                EXPECT_EQ(CM_TraceHitEntityNum(&tree), meetsP ? static_cast<int>(P) : static_cast<int>(N));
            }
            // Sight skips the pass entity by number, whatever ignoreSelf says.
            EXPECT_EQ(SV_BoxSightPathClear(starts[1], mins, maxs, shortEnd, c.pass, CM_ENTITY_NONE, CONTENTS_BODY,
                                           false, false),
                      boxMeetsP ? 0 : 1)
                << box;
        }
        int hint = 0;
        EXPECT_EQ(SV_PointSightBlocked(starts[1], shortEnd, &hint, c.pass, CM_ENTITY_NONE, CONTENTS_BODY) != 0,
                  boxMeetsP);
    }
}

// The same while the tree changes under the traces: players step, leave and
// come back elsewhere (nodes made, emptied and reused), a few stand across
// the big splits, and short moves and shots start among them.
TEST_F(SvWorld, AreaTreeMatchesEveryEntityAsItChanges)
{
    ASSERT_TRUE(LoadWorld(BspTest_RandomBrushes(300, 5))) << error;
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> xy(-3000, 3000), z(0, 200), step(-48, 48), unit(-1, 1);
    const int count = 120; // players; two bars after them
    for (int i = 0; i < count; i++)
    {
        const Vec3 origin = {xy(rng), xy(rng), z(rng)};
        PlaceBox(i, origin, kPlayerMins, kPlayerMaxs, CONTENTS_BODY);
    }
    const Vec3 longMins = {-2000, -8, 0}, longMaxs = {2000, 8, 64};
    // Bars on the middle lines, linked high in the tree, met by sweeps that
    // stay on one side of the lines.
    const Vec3 barMins[2] = {{-3000, -4, 0}, {-4, -3000, 0}}, barMaxs[2] = {{3000, 4, 40}, {4, 3000, 40}};
    for (int i = 0; i < 2; i++)
        PlaceBox(count + i, kZero, barMins[i], barMaxs[i], CONTENTS_BODY);
    int entityHits = 0;
    for (int round = 0; round < 40; round++)
    {
        SCOPED_TRACE(round);
        for (int i = 0; i < count; i++)
        {
            WorldEntity *ent = Ent(i);
            if (i % 10 == round % 10)
            {
                SV_RemoveEntityFromWorld(ent);
                continue;
            }
            if (i % 10 == (round + 9) % 10)
            {
                // Back after a round away, somewhere else; some across the middle.
                const Vec3 origin = {xy(rng), i % 3 ? xy(rng) : 0.0f, z(rng)};
                PlaceBox(i, origin, i % 7 ? kPlayerMins : longMins, i % 7 ? kPlayerMaxs : longMaxs, CONTENTS_BODY);
                continue;
            }
            if (!ent->linked)
                continue;
            ent->currentOrigin[0] += step(rng);
            ent->currentOrigin[1] += step(rng);
            SV_PlaceEntityInWorld(ent);
        }
        for (int t = 0; t < 150; t++)
        {
            SCOPED_TRACE(t);
            const int pass = static_cast<int>(rng() % count);
            const bool isBox = t % 2;
            Vec3 start, end;
            Vec3_Copy(Ent(pass)->currentOrigin, start);
            start[2] += isBox ? 1.0f : 60.0f;
            if (t % 3 == 0)
            {
                // Beside a bar: 12 to 40 units off its line.
                const int axis = t % 2;
                start[axis] = (rng() % 2 ? 1.0f : -1.0f) * (26.0f + 14.0f * unit(rng));
                start[2] = z(rng) * 0.2f;
            }
            for (int i = 0; i < 3; i++)
                end[i] = start[i] + (isBox ? 2.0f : 12.0f) * step(rng) + (isBox ? 0.0f : 200.0f * unit(rng));
            const float *mins = isBox ? kPlayerMins : kZero, *maxs = isBox ? kPlayerMaxs : kZero;
            TraceFilter filter;
            SV_InitTraceFilter(&filter, t % 5 ? pass : CM_ENTITY_NONE);
            TraceResult tree, all;
            SV_TraceBoxThroughWorld(&tree, start, mins, maxs, end, &filter, CONTENTS_BODY, false, nullptr, false);
            SV_TraceBoxThroughAllEntities(&all, start, mins, maxs, end, &filter, CONTENTS_BODY, false, nullptr, false);
            ASSERT_EQ(tree.fraction, all.fraction);
            if (tree.fraction > 0.0f) // (starting inside two, either may be named)
            {
                EXPECT_EQ(tree.hitId, all.hitId);
            }
            if (tree.hitType == TRACE_HITTYPE_ENTITY)
                entityHits++;
        }
    }
    EXPECT_GT(entityHits, 200);

    // Ends far outside the world or not numbers walk from the root as before.
    const float nan = std::nanf(""), huge = 1e30f;
    const Vec3 odd[][2] = {{{huge, 0, 10}, {-huge, 0, 10}}, {{0, -huge, 10}, {10, 10, 10}},
                           {{nan, 0, 10}, {100, 0, 10}},    {{0, 0, 10}, {nan, nan, nan}}};
    for (const auto &ends : odd)
    {
        for (int isBox = 0; isBox < 2; isBox++)
        {
            TraceFilter filter;
            SV_InitTraceFilter(&filter, CM_ENTITY_NONE);
            TraceResult tree, all;
            const float *mins = isBox ? kPlayerMins : kZero, *maxs = isBox ? kPlayerMaxs : kZero;
            SV_TraceBoxThroughWorld(&tree, ends[0], mins, maxs, ends[1], &filter, CONTENTS_BODY, false, nullptr, false);
            SV_TraceBoxThroughAllEntities(&all, ends[0], mins, maxs, ends[1], &filter, CONTENTS_BODY, false, nullptr,
                                          false);
            EXPECT_TRUE(tree.fraction == all.fraction || (std::isnan(tree.fraction) && std::isnan(all.fraction)));
        }
    }
}

// Posts standing across the splits a level below the root, with nodes under
// them, change what they are made of while they stay where they are (water,
// then solid and water placed in place, then solid, then water again): short
// moves beside them, wholly on one side of the split and so starting in the
// nodes below, meet them exactly when the loop over every entity does.
TEST_F(SvWorld, AreaTreeFollowsContentsChangedInPlace)
{
    ASSERT_TRUE(LoadWorld(BspTest_RandomBrushes(100, 7))) << error;
    Vec3 worldMins, worldMaxs, centre;
    CM_GetSubmodelExtents(0, worldMins, worldMaxs);
    for (int i = 0; i < 3; i++)
        centre[i] = (worldMins[i] + worldMaxs[i]) * 0.5f;
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> xy(-3000, 3000), z(0, 200), step(-24, 24), unit(-1, 1);
    const int players = 80;
    for (int i = 0; i < players; i++)
    {
        const Vec3 origin = {centre[0] + xy(rng), centre[1] + xy(rng), z(rng)};
        PlaceBox(i, origin, kPlayerMins, kPlayerMaxs, CONTENTS_BODY);
    }
    // Along both middle lines, out from the centre on each side: whichever
    // axis the root splits, half of them stand across the split below it.
    const Vec3 postMins = {-20, -20, 0}, postMaxs = {20, 20, 70};
    const int posts = 4 * 16;
    Vec3 postAt[posts];
    for (int p = 0; p < posts; p++)
    {
        const int along = p / 32, across = 1 - along;
        const float sign = p / 16 % 2 ? -1.0f : 1.0f;
        postAt[p][along] = centre[along] + sign * (150.0f + 180.0f * static_cast<float>(p % 16));
        postAt[p][across] = centre[across];
        postAt[p][2] = 0.0f;
        PlaceBox(players + p, postAt[p], postMins, postMaxs, CONTENTS_WATER);
    }
    int belowRoot = 0;
    for (int p = 0; p < posts; p++)
        belowRoot += Link(players + p)->node != AREA_TREE_ROOT;
    EXPECT_GE(belowRoot, posts / 2);
    const int contents[] = {CONTENTS_SOLID | CONTENTS_WATER, CONTENTS_SOLID, CONTENTS_WATER};
    int postHits = 0;
    for (int round = 0; round < 9; round++)
    {
        SCOPED_TRACE(round);
        for (int p = 0; p < posts; p++)
        {
            const uint16_t node = Link(players + p)->node;
            Ent(players + p)->contents = contents[round % 3];
            SV_PlaceEntityInWorld(Ent(players + p));
            EXPECT_EQ(Link(players + p)->node, node);
        }
        for (int i = 0; i < players; i++)
        {
            Ent(i)->currentOrigin[0] += step(rng);
            Ent(i)->currentOrigin[1] += step(rng);
            SV_PlaceEntityInWorld(Ent(i));
        }
        for (int t = 0; t < 200; t++)
        {
            SCOPED_TRACE(t);
            const int p = static_cast<int>(rng() % posts), along = p / 32, across = 1 - along;
            // 17 to 34 units off the line at both ends, on the same side.
            const float side = rng() % 2 ? 1.0f : -1.0f;
            Vec3 start, end;
            start[along] = postAt[p][along] + 60.0f * unit(rng);
            end[along] = start[along] + 2.0f * step(rng);
            start[across] = centre[across] + side * (25.5f + 8.5f * unit(rng));
            end[across] = centre[across] + side * (25.5f + 8.5f * unit(rng));
            start[2] = 1.0f;
            end[2] = 1.0f + step(rng);
            TraceFilter filter;
            SV_InitTraceFilter(&filter, CM_ENTITY_NONE);
            const int mask = CONTENTS_SOLID | CONTENTS_BODY;
            TraceResult tree, all;
            SV_TraceBoxThroughWorld(&tree, start, kPlayerMins, kPlayerMaxs, end, &filter, mask, false, nullptr, false);
            SV_TraceBoxThroughAllEntities(&all, start, kPlayerMins, kPlayerMaxs, end, &filter, mask, false, nullptr,
                                          false);
            ASSERT_EQ(tree.fraction, all.fraction);
            if (tree.fraction > 0.0f)
            {
                EXPECT_EQ(tree.hitId, all.hitId);
            }
            if (tree.hitType == TRACE_HITTYPE_ENTITY && tree.hitId >= players && tree.hitId != CM_ENTITY_WORLD)
                postHits++;
        }
    }
    EXPECT_GT(postHits, 100);
}

// A placing put back is one placing would make again: what changed between
// the placing saved and the last one (shown to clients since, so clusters
// are now gathered) or in the server record since (a cluster of a full
// list) places it afresh.
TEST_F(SvWorld, PlacingsPutBackOnlyWhenNothingChangedBetween)
{
    BspTestMap map = BspTest_RandomBrushes(1500, 6);
    map.withVisibility = true;
    ASSERT_TRUE(LoadWorld(map)) << error;
    const Vec3 here = {0, 0, 0};
    const Vec3 hugeMins = {-3000, -3000, 0}, hugeMaxs = {3000, 3000, 1000};
    struct Case
    {
        const char *name;
        const float *mins, *maxs;
        uint8_t svFlagsBefore;
        bool clusterWrittenOver;
    };
    const Case cases[] = {
        {"untouched", kPlayerMins, kPlayerMaxs, 0, false},
        {"shown to clients since", kPlayerMins, kPlayerMaxs, 0x01, false},
        {"a full cluster list written over", hugeMins, hugeMaxs, 0, true},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        WorldEntity *ent = Ent(5);
        ent->svFlags = c.svFlagsBefore;
        PlaceBox(5, here, c.mins, c.maxs, CONTENTS_BODY);
        SV_PlaceEntityInWorld(ent); // (settled: a second placing may sink it a level)
        WorldPlacing before, after;
        SV_SavePlacing(ent, &before);
        ent->svFlags = 0;
        PlaceBox(5, here, c.mins, c.maxs, CONTENTS_BODY);
        SV_SavePlacing(ent, &after);
        if (c.clusterWrittenOver)
        {
            ASSERT_EQ(serverEntities[5].numClusters, MAX_ENTITY_CLUSTERS);
            serverEntities[5].clusternums[MAX_ENTITY_CLUSTERS - 1] ^= 1;
        }
        const bool untouched = c.svFlagsBefore == 0 && !c.clusterWrittenOver;
        const bool back = SV_PlaceEntityBack(ent, &before, &after);
        if (!untouched || before.node == after.node) // (a node of another number is placed again)
        {
            EXPECT_EQ(back, untouched);
        }
        // Either way it stands as placing it there makes it.
        WorldPlacing put, again;
        SV_SavePlacing(ent, &put);
        SV_PlaceEntityInWorld(ent);
        SV_SavePlacing(ent, &again);
        EXPECT_EQ(put.numClusters, again.numClusters);
        EXPECT_GT(put.numClusters, 0);
        EXPECT_EQ(put.clusternums[put.numClusters - 1], again.clusternums[again.numClusters - 1]);
        SV_RemoveEntityFromWorld(ent);
    }
}

// A placing put back into an area node of the number it stood in, where
// that number has been freed and made again over another part of the world:
// the entity moved across the room, its old nodes went back to the pool and
// were taken for its new place. The node cannot hold the old bounds, so the
// entity is placed in full, and the queries at the old place find it. A
// node made again over the same part of the world takes the placing back.
TEST_F(SvWorld, PlacingPutBackIntoANodeMadeAgainUnderItsNumber)
{
    ASSERT_TRUE(LoadWorld(BspTest_BoxRoom())) << error;
    WorldEntity *ent = Ent(5);
    const auto settle = [&](const Vec3 origin) {
        PlaceBox(5, origin, kPlayerMins, kPlayerMaxs, CONTENTS_BODY);
        for (int i = 0, node = -1; i < 16 && Link(5)->node != node; i++)
        {
            node = Link(5)->node;
            SV_PlaceEntityInWorld(ent);
        }
    };
    struct Case
    {
        const char *what;
        Vec3 away;
        bool back;
    };
    const Case cases[] = {
        {"the node made again across the room", {300, 300, 0}, false},
        {"the node made again where it was", {-290, -300, 0}, true},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const Vec3 here = {-300, -300, 0};
        settle(here);
        ASSERT_GT(Link(5)->node, AREA_TREE_ROOT);
        WorldPlacing before, after;
        SV_SavePlacing(ent, &before);
        // Gone for a moment (its nodes go back to the pool), then placed
        // away until it settles in nodes taken from the pool again.
        SV_RemoveEntityFromWorld(ent);
        settle(c.away);
        SV_SavePlacing(ent, &after);
        ASSERT_EQ(after.node, before.node) << "the pool hands the numbers out again";
        EXPECT_EQ(SV_PlaceEntityBack(ent, &before, &after), c.back);

        // Found where it stands, and placed as placing there places it.
        EXPECT_EQ(ent->currentOrigin[0], here[0]);
        const Vec3 qMins = {-320, -320, 0}, qMaxs = {-280, -280, 10};
        std::vector<int> list(MAX_GENTITIES);
        AreaEntityQuery query{qMins, qMaxs, list.data(), 0, MAX_GENTITIES, CONTENTS_BODY};
        CM_AreaEntities(AREA_TREE_ROOT, &query);
        ASSERT_EQ(query.count, 1);
        EXPECT_EQ(list[0], 5);
        const Vec3 shotFrom = {-300, -500, 30}, shotTo = {-300, -100, 30};
        EXPECT_EQ(WorldTrace(shotFrom, shotTo, kZero, kZero).hitId, 5);
        const Vec3 boxMins = {-4, -4, -4}, boxMaxs = {4, 4, 4};
        EXPECT_EQ(WorldTrace(shotFrom, shotTo, boxMins, boxMaxs).hitId, 5);
        EXPECT_EQ(SV_BoxSightPathClear(shotFrom, kZero, kZero, shotTo, CM_ENTITY_NONE, CM_ENTITY_NONE, CONTENTS_BODY,
                                       false, false),
                  0);
        const Vec3 awayFrom = {c.away[0], c.away[1] - 200, 30}, awayTo = {c.away[0], c.away[1] + 200, 30};
        if (!c.back)
        {
            EXPECT_EQ(WorldTrace(awayFrom, awayTo, kZero, kZero).fraction, 1.0f) << "nothing left where it went";
        }
        WorldPlacing put, again;
        SV_SavePlacing(ent, &put);
        SV_PlaceEntityInWorld(ent);
        SV_SavePlacing(ent, &again);
        EXPECT_EQ(std::memcmp(put.linkMins, again.linkMins, sizeof(put.linkMins)), 0);
        EXPECT_EQ(std::memcmp(put.absmin, again.absmin, sizeof(put.absmin)), 0);
        SV_RemoveEntityFromWorld(ent);
    }
}

// A brush-model entity whose model changed between the placing saved and
// the last one (a solid block, then the same block solid and water) stays
// in the same node with the same bounds, but the link contents saved no
// longer hold what its model is made of: it is placed in full, and a trace
// of the new model's contents still meets it.
TEST_F(SvWorld, PlacingPutBackAfterTheModelChanged)
{
    BspTestMap map = BspTest_InlineModel();
    map.brushes.push_back({{-32, -32, 0}, {32, 32, 64}, 0, {}});
    map.brushes.push_back({{-32, -32, 0}, {32, 32, 64}, 2, {}});
    map.models.push_back({map.worldBrushCount + 1, 2});
    ASSERT_TRUE(LoadWorld(map)) << error;
    const Vec3 here = {-300, -300, 0}, near = {-290, -300, 0};
    WorldEntity *ent = PlaceBrushModel(5, 1, here, kZero, CONTENTS_SOLID);
    for (int i = 0, node = -1; i < 16 && Link(5)->node != node; i++) // (settled: each placing may sink it)
    {
        node = Link(5)->node;
        SV_PlaceEntityInWorld(ent);
    }
    WorldPlacing before, after;
    SV_SavePlacing(ent, &before);
    ent->s.index = 2;
    ent->contents = CONTENTS_SOLID | CONTENTS_WATER;
    Vec3_Copy(near, ent->currentOrigin);
    SV_PlaceEntityInWorld(ent);
    SV_SavePlacing(ent, &after);
    ASSERT_EQ(after.node, before.node);
    ASSERT_NE(after.linkContents, before.linkContents);
    EXPECT_FALSE(SV_PlaceEntityBack(ent, &before, &after));
    EXPECT_EQ(ent->currentOrigin[0], here[0]);
    EXPECT_EQ(Link(5)->linkContents, CONTENTS_SOLID | CONTENTS_WATER);
    const Vec3 from = {-300, -500, 30}, to = {-300, -100, 30};
    const Vec3 boxMins = {-4, -4, -4}, boxMaxs = {4, 4, 4};
    EXPECT_EQ(WorldTrace(from, to, boxMins, boxMaxs, CM_ENTITY_NONE, CONTENTS_WATER).hitId, 5);
    EXPECT_EQ(WorldTrace(from, to, kZero, kZero, CM_ENTITY_NONE, CONTENTS_WATER).hitId, 5);
}

// Rewinds as the game's anti-lag makes them, many players at once: each
// player's placing saved, the player placed at an older origin (near by or
// across the world, so that nodes are freed and taken again under other
// numbers while the others move), saved again, and all put back in turn.
// Whether or not each is taken back, every player then stands as placing
// him there makes him, and box queries and traces find exactly what a check
// of every entity finds.
TEST_F(SvWorld, RewindsPutBackStandAsPlacingsMakeThem)
{
    BspTestMap map = BspTest_RandomBrushes(300, 9);
    map.withVisibility = true;
    ASSERT_TRUE(LoadWorld(map)) << error;
    constexpr int kPlayers = 40;
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> xy(-3500, 3500), near(-40, 40), unit(0, 1);
    for (int i = 0; i < kPlayers; i++)
    {
        const Vec3 origin = {xy(rng), xy(rng), 0};
        PlaceBox(i, origin, kPlayerMins, kPlayerMaxs, CONTENTS_BODY);
        for (int n = static_cast<int>(rng() % 6); n > 0; n--)
            SV_PlaceEntityInWorld(Ent(i));
    }
    int takenBack = 0, placedAgain = 0;
    std::vector<WorldPlacing> before(kPlayers), after(kPlayers);
    for (int round = 0; round < 60; round++)
    {
        SCOPED_TRACE(round);
        std::vector<int> moved;
        for (int i = 0; i < kPlayers; i++)
        {
            if (unit(rng) < 0.3f)
                continue;
            SV_SavePlacing(Ent(i), &before[static_cast<size_t>(i)]);
            float *origin = Ent(i)->currentOrigin;
            if (unit(rng) < 0.2f)
            {
                origin[0] = xy(rng);
                origin[1] = xy(rng);
            }
            else
            {
                origin[0] += near(rng);
                origin[1] += near(rng);
            }
            SV_PlaceEntityInWorld(Ent(i));
            SV_SavePlacing(Ent(i), &after[static_cast<size_t>(i)]);
            moved.push_back(i);
        }
        for (int i : moved)
            (SV_PlaceEntityBack(Ent(i), &before[static_cast<size_t>(i)], &after[static_cast<size_t>(i)]) ? takenBack
                                                                                                         : placedAgain)++;
        for (int i : moved)
        {
            SCOPED_TRACE(i);
            ASSERT_EQ(std::memcmp(Ent(i)->currentOrigin, before[static_cast<size_t>(i)].origin, sizeof(Vec3)), 0);
            ASSERT_TRUE(CM_AreaNodeHolds(Link(i)->node, Link(i)->linkMins, Link(i)->linkMaxs));
            WorldPlacing put, again;
            SV_SavePlacing(Ent(i), &put);
            const WorldServerEntity saved = serverEntities[static_cast<size_t>(i)];
            SV_PlaceEntityInWorld(Ent(i));
            SV_SavePlacing(Ent(i), &again);
            EXPECT_EQ(std::memcmp(put.absmin, again.absmin, sizeof(Vec3)), 0);
            EXPECT_EQ(std::memcmp(put.linkMins, again.linkMins, sizeof(put.linkMins)), 0);
            EXPECT_EQ(std::memcmp(put.linkMaxs, again.linkMaxs, sizeof(put.linkMaxs)), 0);
            EXPECT_EQ(put.linkContents, again.linkContents);
            EXPECT_EQ(saved.numClusters, serverEntities[static_cast<size_t>(i)].numClusters);
            EXPECT_EQ(std::memcmp(saved.clusternums, serverEntities[static_cast<size_t>(i)].clusternums,
                                  sizeof(int32_t) * static_cast<size_t>(saved.numClusters)),
                      0);
            EXPECT_EQ(saved.lastCluster, serverEntities[static_cast<size_t>(i)].lastCluster);
        }
        for (int q = 0; q < 20; q++)
        {
            SCOPED_TRACE(q);
            const float x = xy(rng), y = xy(rng), h = 100 + 1500 * unit(rng);
            const Vec3 qMins = {x - h, y - h, -10}, qMaxs = {x + h, y + h, 10};
            std::vector<int> list(MAX_GENTITIES);
            AreaEntityQuery query{qMins, qMaxs, list.data(), 0, MAX_GENTITIES, CONTENTS_BODY};
            CM_AreaEntities(AREA_TREE_ROOT, &query);
            list.resize(static_cast<size_t>(query.count));
            std::sort(list.begin(), list.end());
            std::vector<int> expected;
            for (int i = 0; i < kPlayers; i++)
            {
                if (Bounds_Overlap(Ent(i)->absmin, Ent(i)->absmax, qMins, qMaxs))
                    expected.push_back(i);
            }
            ASSERT_EQ(list, expected);
            const Vec3 start = {x, y, 30}, end = {x + h, y - h, 30};
            const float *mins = q % 2 ? kPlayerMins : kZero, *maxs = q % 2 ? kPlayerMaxs : kZero;
            TraceFilter filter;
            SV_InitTraceFilter(&filter, CM_ENTITY_NONE);
            TraceResult tree, all;
            SV_TraceBoxThroughWorld(&tree, start, mins, maxs, end, &filter, CONTENTS_BODY, false, nullptr, false);
            SV_TraceBoxThroughAllEntities(&all, start, mins, maxs, end, &filter, CONTENTS_BODY, false, nullptr, false);
            ASSERT_EQ(tree.fraction, all.fraction);
            EXPECT_EQ(tree.hitId, all.hitId);
        }
    }
    EXPECT_GT(takenBack, 200);
    EXPECT_GT(placedAgain, 50);
}

// A tree that was never cleared for the map (all zero: no free nodes, no
// grid) keeps everything in its root, and the queries still find it all.
TEST_F(SvWorld, QueriesBeforeTheTreeIsCleared)
{
    cm.isInUse = 0;
    ASSERT_TRUE(Load(BspTest_BoxRoom())) << error;
    const Vec3 origin = {100, 0, 0};
    PlaceBox(3, origin, kPlayerMins, kPlayerMaxs, CONTENTS_BODY);
    const Vec3 start = {0, 0, 30}, end = {200, 0, 30};
    const Vec3 boxMins = {-4, -4, -4}, boxMaxs = {4, 4, 4};
    EXPECT_EQ(WorldTrace(start, end, kZero, kZero).hitId, 3);
    EXPECT_EQ(WorldTrace(start, end, boxMins, boxMaxs).hitId, 3);
    EXPECT_EQ(SV_BoxSightPathClear(start, boxMins, boxMaxs, end, CM_ENTITY_NONE, CM_ENTITY_NONE, CONTENTS_BODY, false,
                                   false),
              0);
}

// A map's unload takes the tree back to its state before the first map: until
// the next map clears it, queries meet nothing of the level that went, whose
// static models went with it.
TEST_F(SvWorld, MapUnloadEmptiesTheTree)
{
    ASSERT_TRUE(LoadCrateRoom()) << error;
    const Vec3 start = {0, 0, 16}, end = {200, 0, 16};
    EXPECT_LT(WorldTrace(start, end, kZero, kZero, CM_ENTITY_NONE, CONTENTS_SOLID, true).fraction, 1.0f);

    Hunk_ClearAll();
    ASSERT_TRUE(Load(BspTest_BoxRoom())) << error;
    EXPECT_EQ(WorldTrace(start, end, kZero, kZero, CM_ENTITY_NONE, CONTENTS_SOLID, true).fraction, 1.0f);
}

// Short moves, shots and sight tests crossing a split high in the tree walk
// along the paths of the cells they cover; switched off, they walk node by
// node from their start node. Both meet the same entities: in an arena, in
// a world so wide that its cells are coarser than the tree's smallest nodes,
// with entities ending just short of the split lines (where a point may
// round into the cell across) and queries starting beside them, and as
// entities leave and come back (nodes freed and made again).
TEST_F(SvWorld, CellPathWalksMatchTheWalksNodeByNode)
{
    // (A long narrow world has cells wider than its deeper nodes along x.)
    const float worlds[][2] = {{4096, 4096}, {40000, 40000}, {50000, 300}};
    for (const auto &world : worlds)
    {
        SCOPED_TRACE(world[0]);
        const float halfX = world[0], halfY = world[1];
        // Entities and queries keep to the middle of the wide worlds, where
        // they meet.
        const float spreadX = std::min(halfX * 0.9f, 6000.0f), spreadY = std::min(halfY * 0.9f, 6000.0f);
        BspTestMap map;
        BspTest_AddStandardMaterials(map);
        map.brushes.push_back({{-halfX, -halfY, -16}, {halfX, halfY, 0}, 0, {}});
        map.worldBrushCount = 1;
        map.brushes.push_back({{-40, -12, 0}, {40, 12, 64}, 0, {}});
        map.models.push_back({1, 1});
        ASSERT_TRUE(LoadWorld(map)) << error;
        const float *worldMins = cm.submodels[0].mins, *worldMaxs = cm.submodels[0].maxs;
        std::mt19937 rng(29);
        std::uniform_real_distribution<float> unit(0, 1), signedUnit(-1, 1);
        // A line of the first ten levels of halving of an axis.
        const auto splitLine = [&](int axis) {
            const int level = static_cast<int>(rng() % 10);
            const int k = static_cast<int>(rng() % (1u << level));
            const float extent = worldMaxs[axis] - worldMins[axis];
            return worldMins[axis] + (2.0f * static_cast<float>(k) + 1.0f) * extent / static_cast<float>(2 << level);
        };
        const float nearBy[] = {0.001f, 0.01f, 0.5f, 1.0f, 3.0f};
        const int count = 300;
        const auto place = [&](int i) {
            const int axis = static_cast<int>(rng() % 2);
            Vec3 origin = {signedUnit(rng) * spreadX, signedUnit(rng) * spreadY, unit(rng) * 200.0f};
            if (i % 11 == 5)
            {
                const Vec3 angles = {0, unit(rng) * 360.0f, 0};
                PlaceBrushModel(i, 1, origin, angles, CONTENTS_SOLID);
                return;
            }
            Vec3 mins = {-15, -15, 0}, maxs = {15, 15, 70};
            if (i % 13 == 0)
            {
                mins[1 - axis] = -600.0f; // a bar across other nodes
                maxs[1 - axis] = 600.0f;
            }
            if (i % 3 != 2)
            {
                // One face just short of a split line, on either side.
                float line = splitLine(axis);
                for (int tries = 0; tries < 20 && std::fabs(line) >= (axis ? spreadY : spreadX); tries++)
                    line = splitLine(axis);
                const float gap = nearBy[rng() % 5];
                origin[axis] = rng() % 2 ? line - gap - maxs[axis] : line + gap - mins[axis];
            }
            PlaceBox(i, origin, mins, maxs, i % 5 ? CONTENTS_BODY : CONTENTS_WATER);
        };
        for (int i = 0; i < count; i++)
            place(i);
        for (int round = 0; round < 6; round++)
        {
            SCOPED_TRACE(round);
            for (int i = round; i < count; i += 6)
            {
                if (i % 2)
                    SV_RemoveEntityFromWorld(Ent(i));
                else
                    place(i);
            }
            for (int q = 0; q < 600; q++)
            {
                SCOPED_TRACE(q);
                Vec3 start = {signedUnit(rng) * spreadX, signedUnit(rng) * spreadY, 1.0f + unit(rng) * 150.0f};
                const int pass = q % 4 ? static_cast<int>(rng() % count) : CM_ENTITY_NONE;
                if (q % 3 == 0 && pass != CM_ENTITY_NONE && Ent(pass)->linked)
                    Vec3_Copy(Ent(pass)->currentOrigin, start);
                else
                {
                    // Starting beside a split line, on it or a little either side.
                    const int axis = q % 2;
                    const float line = splitLine(axis);
                    if (std::fabs(line) < (axis ? spreadY : spreadX))
                        start[axis] = line + signedUnit(rng) * (q % 5 ? 40.0f : nearBy[rng() % 5]);
                }
                const bool box = q % 2;
                // (Longer ones still cover at most two of the wide cells.)
                const float length = q % 5 == 4 ? 600.0f : box ? 64.0f : 48.0f;
                Vec3 end;
                for (int i = 0; i < 3; i++)
                    end[i] = start[i] + signedUnit(rng) * length * (i == 2 ? 0.3f : 1.0f);
                if (q % 7 == 0)
                    end[q % 2] = start[q % 2]; // along a split line
                const float *mins = box ? kPlayerMins : kZero, *maxs = box ? kPlayerMaxs : kZero;
                if (q % 50 == 1) // a box turned inside out
                    std::swap(mins, maxs);
                const int masks[] = {CONTENTS_BODY, CONTENTS_SOLID | CONTENTS_BODY, CONTENTS_WATER | CONTENTS_BODY};
                const int mask = masks[q % 3];
                const AreaCellPaths uses[] = {AREA_CELL_PATHS_OFF, AREA_CELL_PATHS_HIGH, AREA_CELL_PATHS_ALWAYS};
                TraceResult results[3];
                int boxSight[3], pointSight[3];
                for (int use = 0; use < 3; use++)
                {
                    CM_SetAreaCellPaths(uses[use]);
                    results[use] = WorldTrace(start, end, mins, maxs, pass, mask);
                    boxSight[use] = SV_BoxSightPathClear(start, mins, maxs, end, pass, CM_ENTITY_NONE, mask, false, false);
                    int hint = 0;
                    pointSight[use] = SV_PointSightBlocked(start, end, &hint, pass, CM_ENTITY_NONE, mask) != 0;
                }
                CM_SetAreaCellPaths(AREA_CELL_PATHS_HIGH);
                for (int use = 1; use < 3; use++)
                {
                    SCOPED_TRACE(use);
                    ASSERT_EQ(results[use].fraction, results[0].fraction);
                    if (results[use].fraction > 0.0f) // (starting inside two, either may be named)
                    {
                        EXPECT_EQ(results[use].hitId, results[0].hitId);
                    }
                    EXPECT_EQ(results[use].hitType, results[0].hitType);
                    EXPECT_EQ(boxSight[use], boxSight[0]);
                    EXPECT_EQ(pointSight[use], pointSight[0]);
                }
            }
        }
        for (int i = 0; i < count; i++)
            SV_RemoveEntityFromWorld(Ent(i));
    }
}

// Sight tests against a check of every linked entity by the same per-entity
// rule, in a world wide enough that the deepest nodes lie further from the
// root than a node's path record holds (the walks then go from the root),
// with entities sunk to the bottom of the tree in clusters, brush models,
// owned entities, pass entities, and entities leaving and coming back.
TEST_F(SvWorld, SightWalksMatchEveryEntity)
{
    BspTestMap map;
    BspTest_AddStandardMaterials(map);
    map.brushes.push_back({{-100000, -100000, -16}, {100000, 100000, 0}, 0, {}});
    map.worldBrushCount = 1;
    map.brushes.push_back({{-40, -12, 0}, {40, 12, 64}, 0, {}});
    map.models.push_back({1, 1});
    ASSERT_TRUE(LoadWorld(map)) << error;
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> unit(0, 1), signedUnit(-1, 1);
    const Vec3 clusters[] = {{-80000, -80000, 0}, {37000, -12000, 0}, {0, 0, 0}, {61000, 79000, 0}};
    constexpr int kCount = 240;
    const auto place = [&](int i) {
        const float *centre = clusters[i % 4];
        const Vec3 origin = {centre[0] + signedUnit(rng) * 1500, centre[1] + signedUnit(rng) * 1500, unit(rng) * 100};
        if (i % 9 == 4)
        {
            const Vec3 angles = {0, unit(rng) * 360, 0};
            PlaceBrushModel(i, 1, origin, angles, CONTENTS_SOLID);
        }
        else
            PlaceBox(i, origin, kPlayerMins, kPlayerMaxs, i % 5 ? CONTENTS_BODY : CONTENTS_WATER,
                     i % 7 == 0 ? i / 2 : -1);
        // Sunk a level at each placing, most to the bottom.
        for (int n = static_cast<int>(rng() % 20); n > 0; n--)
            SV_PlaceEntityInWorld(Ent(i));
    };
    for (int i = 0; i < kCount; i++)
        place(i);

    // The per-entity sight rule of the world queries, for every entity.
    const auto skipped = [&](const WorldEntity *ent, int pass) {
        return pass != CM_ENTITY_NONE && (ent->s.number == pass || (ent->ownerNum && ent->ownerNum - 1 == pass));
    };
    const auto everyEntityBlocks = [&](const Vec3 start, const Vec3 mins, const Vec3 maxs, const Vec3 end, int pass,
                                       int mask) {
        const bool box = (maxs[0] - mins[0]) + (maxs[1] - mins[1]) + (maxs[2] - mins[2]) != 0.0f;
        for (int i = 0; i < kCount; i++)
        {
            const WorldEntity *ent = Ent(i);
            if (!Link(i)->node || !(ent->contents & mask) || skipped(ent, pass))
                continue;
            if (box && !(Link(i)->linkContents & mask))
                continue;
            const float *angles = ent->bmodel ? ent->currentAngles : kZero;
            if (CM_SightTraceInPlacedModel(ent->currentOrigin, start, end, mins, maxs, SV_CollisionModelOfEntity(ent),
                                           mask, angles))
                return true;
        }
        return false;
    };
    int blocked = 0, compared = 0;
    for (int round = 0; round < 4; round++)
    {
        SCOPED_TRACE(round);
        for (int i = round; i < kCount; i += 4)
        {
            if (i % 3)
                SV_RemoveEntityFromWorld(Ent(i));
            else
                place(i);
        }
        for (int i = round; i < kCount; i += 8)
        {
            if (!Link(i)->node)
                place(i);
        }
        for (int q = 0; q < 800; q++)
        {
            SCOPED_TRACE(q);
            const float *centre = clusters[q % 4];
            const Vec3 start = {centre[0] + signedUnit(rng) * 1600, centre[1] + signedUnit(rng) * 1600,
                                1 + unit(rng) * 90};
            const float length = q % 10 == 9 ? 30000.0f : q % 3 ? 1500.0f : 200.0f;
            const Vec3 end = {start[0] + signedUnit(rng) * length, start[1] + signedUnit(rng) * length,
                              start[2] + signedUnit(rng) * 40};
            const int pass = q % 3 ? CM_ENTITY_NONE : static_cast<int>(rng() % kCount);
            const int mask = q % 4 ? CONTENTS_BODY | CONTENTS_SOLID : CONTENTS_WATER;
            const bool box = q % 2;
            const float *mins = box ? kPlayerMins : kZero, *maxs = box ? kPlayerMaxs : kZero;
            // The world's floor is solid: keep clear of it.
            if (start[2] + mins[2] < 1 || end[2] + mins[2] < 1)
                continue;
            const bool expected = everyEntityBlocks(start, mins, maxs, end, pass, mask);
            if (box)
            {
                const Vec3 half = {15, 15, 35}, centreOffset = {0, 0, 35};
                Vec3 s, e, lo;
                Vec3_Add(start, centreOffset, s);
                Vec3_Add(end, centreOffset, e);
                Vec3_Scale(half, -1.0f, lo);
                ASSERT_EQ(everyEntityBlocks(s, lo, half, e, pass, mask), expected);
                EXPECT_EQ(SV_BoxSightPathClear(start, mins, maxs, end, pass, CM_ENTITY_NONE, mask, false, false),
                          expected ? 0 : 1);
                EXPECT_EQ(SV_BoxSightPathClear(start, mins, maxs, end, CM_ENTITY_NONE, pass, mask, false, false),
                          expected ? 0 : 1);
            }
            else
            {
                int hint = 0;
                EXPECT_EQ(SV_PointSightBlocked(start, end, &hint, pass, CM_ENTITY_NONE, mask) != 0, expected);
                hint = 0;
                EXPECT_EQ(SV_PointSightBlocked(start, end, &hint, CM_ENTITY_NONE, pass, mask) != 0, expected);
            }
            compared++;
            blocked += expected;
        }
    }
    EXPECT_GT(blocked, 200);
    EXPECT_GT(compared - blocked, 200);
}

// A world wider than the largest float (its extent overflows a float): the
// walks still meet every entity a loop over them meets.
TEST_F(SvWorld, WalksInAWorldWiderThanAFloat)
{
    const float half = 3e38f;
    BspTestMap map;
    BspTest_AddStandardMaterials(map);
    map.brushes.push_back({{-half, -half, -16}, {half, half, 0}, 0, {}});
    map.worldBrushCount = 1;
    ASSERT_TRUE(LoadWorld(map)) << error;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> xy(-5000, 5000);
    for (int i = 0; i < 200; i++)
    {
        const Vec3 origin = {xy(rng), xy(rng), 0};
        PlaceBox(i, origin, kPlayerMins, kPlayerMaxs, CONTENTS_BODY);
        SV_PlaceEntityInWorld(Ent(i)); // (sinks a level)
    }
    const Vec3 boxMins = {-4, -4, -4}, boxMaxs = {4, 4, 4};
    int entityHits = 0;
    for (int t = 0; t < 400; t++)
    {
        SCOPED_TRACE(t);
        const Vec3 start = {xy(rng), xy(rng), 30}, end = {xy(rng), xy(rng), 30};
        const bool box = t % 2;
        const float *mins = box ? boxMins : kZero, *maxs = box ? boxMaxs : kZero;
        TraceFilter filter;
        SV_InitTraceFilter(&filter, CM_ENTITY_NONE);
        TraceResult tree, all;
        SV_TraceBoxThroughWorld(&tree, start, mins, maxs, end, &filter, CONTENTS_BODY, false, nullptr, false);
        SV_TraceBoxThroughAllEntities(&all, start, mins, maxs, end, &filter, CONTENTS_BODY, false, nullptr, false);
        ASSERT_EQ(tree.fraction, all.fraction);
        EXPECT_EQ(tree.hitId, all.hitId);
        const bool blocked = all.fraction < 1.0f;
        EXPECT_EQ(SV_BoxSightPathClear(start, mins, maxs, end, CM_ENTITY_NONE, CM_ENTITY_NONE, CONTENTS_BODY, false,
                                       false),
                  blocked ? 0 : 1);
        entityHits += blocked;
    }
    EXPECT_GT(entityHits, 100);
    const Vec3 inFirst = {Ent(0)->currentOrigin[0], Ent(0)->currentOrigin[1], 30};
    EXPECT_EQ(SV_SampleContents(inFirst, CONTENTS_BODY), CONTENTS_BODY);
}

} // namespace
