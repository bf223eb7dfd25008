// Sight traces: what blocks and what the result names, hints (and the hint
// brush's mask), zero-length segments, touching faces, terrain, the scratch
// box and placed models; and sight against the box trace on random segments.
#include "tests/collision/cm_test_fixture.h"

#include "collision/cm_world.h"

#include <random>

namespace
{

class CmSight : public CollisionTest
{
};

const Vec3 kZero = {0, 0, 0};
const Vec3 kPlayerMins = {-15, -15, 0};
const Vec3 kPlayerMaxs = {15, 15, 70};

int Sight(const Vec3 start, const Vec3 end, int hint = 0, int mask = CONTENTS_SOLID, const float *mins = kZero,
          const float *maxs = kZero, CollisionModelId model = 0)
{
    return CM_SightTraceInModel(mins, hint, start, end, maxs, model, mask);
}

TEST_F(CmSight, BlockersAndHints)
{
    BspTestMap map = BspTest_BoxRoom();
    // Brush 6: water across the middle of the room.
    map.brushes.push_back({{-16, -600, 0}, {16, 600, 256}, 2, {}});
    map.worldBrushCount = static_cast<int>(map.brushes.size());
    ASSERT_TRUE(Load(map)) << error;

    const Vec3 a = {-100, 0, 100}, b = {100, 0, 100};
    EXPECT_EQ(Sight(a, b), SIGHT_CLEAR);
    EXPECT_EQ(Sight(a, b, 0, CONTENTS_WATER), 7); // the water brush, index + 1
    const Vec3 floorDown = {0, 0, -200};
    EXPECT_EQ(Sight(a, floorDown), 1); // the floor
    // Across the room through both x walls: a hint names the one to try first.
    const Vec3 west = {-600, 0, 100}, east = {600, 0, 100};
    EXPECT_EQ(Sight(west, east, 4), 4);
    EXPECT_EQ(Sight(west, east, 3), 3);
    const int walk = Sight(west, east);
    EXPECT_TRUE(walk == 3 || walk == 4) << walk;
    // Hints out of range are ignored; one that no longer blocks falls through.
    EXPECT_EQ(Sight(west, east, 0), walk);
    EXPECT_EQ(Sight(west, east, cm.brushCount + 1), walk);
    EXPECT_EQ(Sight(west, east, 2), walk); // the ceiling does not block this line
    // The hint brush counts only when it shares a bit with the mask.
    EXPECT_EQ(Sight(a, b, 7, CONTENTS_SOLID), SIGHT_CLEAR);
    EXPECT_EQ(Sight(a, b, 7, CONTENTS_WATER), 7);

    // Zero length: inside a brush blocks, in the air it is clear.
    const Vec3 inFloor = {0, 0, -8}, inAir = {0, 0, 100};
    EXPECT_EQ(Sight(inFloor, inFloor), 1);
    EXPECT_EQ(Sight(inAir, inAir), SIGHT_CLEAR);
    // A face touched exactly does not block; no surface gap is kept.
    const Vec3 onFloor = {0, 0, 0}, justIn = {0, 0, -0.01f};
    EXPECT_EQ(Sight(inAir, onFloor), SIGHT_CLEAR);
    EXPECT_EQ(Sight(inAir, justIn), 1);
    // The capsule of a box: a player standing 10 above the floor sees along it.
    const Vec3 p1 = {-100, 0, 10}, p2 = {100, 0, 10}, p3 = {-100, 0, -1}, p4 = {100, 0, -1};
    EXPECT_EQ(Sight(p1, p2, 0, CONTENTS_SOLID, kPlayerMins, kPlayerMaxs), SIGHT_CLEAR);
    EXPECT_EQ(Sight(p3, p4, 0, CONTENTS_SOLID, kPlayerMins, kPlayerMaxs), 1);
}

TEST_F(CmSight, TerrainScratchBoxAndPlacedModels)
{
    BspTestMap map = BspTest_TerrainRoom();
    map.brushes.push_back({{-32, -32, 0}, {32, 32, 64}, 0, {}});
    map.models.push_back({map.worldBrushCount, 1});
    ASSERT_TRUE(Load(map)) << error;
    // Terrain blocks with a value above brushCount: its tree, counted on.
    const Vec3 above = {10, 20, 100}, below = {10, 20, 30};
    EXPECT_EQ(Sight(above, below), cm.brushCount + 1);

    const Vec3 mins = {-16, -16, 0}, maxs = {16, 16, 64};
    const CollisionModelId box = CM_SetupScratchBox(mins, maxs, CONTENTS_BODY);
    const Vec3 a = {-100, 0, 32}, b = {100, 0, 32}, c = {-100, 100, 32}, d = {100, 100, 32};
    EXPECT_EQ(Sight(a, b, 0, CONTENTS_BODY, kZero, kZero, box), SIGHT_BLOCKED_BY_BOX);
    EXPECT_EQ(Sight(c, d, 0, CONTENTS_BODY, kZero, kZero, box), SIGHT_CLEAR);
    EXPECT_EQ(Sight(a, b, 0, CONTENTS_SOLID, kZero, kZero, box), SIGHT_CLEAR);
    const CollisionModelId pastModels = static_cast<CollisionModelId>(cm.submodelCount);
    EXPECT_EQ(Sight(a, b, 0, CONTENTS_BODY, kZero, kZero, pastModels), SIGHT_BLOCKED_BY_BOX);

    // The inline model placed at (500, 0, 0) and turned 45 degrees: its
    // corner reaches sqrt(2) x 32 along x.
    const Vec3 origin = {500, 0, 0}, turned = {0, 45, 0}, straight = {0, 0, 0};
    const Vec3 s = {500 + 40, -100, 32}, e = {500 + 40, 100, 32};
    EXPECT_NE(CM_SightTraceInPlacedModel(origin, s, e, kZero, kZero, 1, CONTENTS_SOLID, turned), SIGHT_CLEAR);
    EXPECT_EQ(CM_SightTraceInPlacedModel(origin, s, e, kZero, kZero, 1, CONTENTS_SOLID, straight), SIGHT_CLEAR);
    const Vec3 s2 = {500 + 50, -100, 32}, e2 = {500 + 50, 100, 32};
    EXPECT_EQ(CM_SightTraceInPlacedModel(origin, s2, e2, kZero, kZero, 1, CONTENTS_SOLID, turned), SIGHT_CLEAR);
}

// The room with three terrain trees listed by every world leaf: 0 a water
// patch at z = 64 over [-128, 0] x [-64, 64], 1 a solid patch beside it
// over [0, 128] x [-64, 64], 2 a clip wall border at x = 200 (facing -x,
// y in [-100, 100], top at z = 100); inline model 1 holds tree 1 alone.
BspTestMap ThreeTreeRoom()
{
    BspTestMap map = BspTest_BoxRoom();
    BspTest_AddTerrainPatch(map, -128, -64, 128, 1, 1, std::vector<float>(4, 64.0f), 2, false);
    BspTest_AddTerrainPatch(map, 0, -64, 128, 1, 1, std::vector<float>(4, 64.0f), 0, false);
    // Each patch is one row of two triangles under a root: keep the rows.
    map.terrainTrees = {map.terrainTrees[1], map.terrainTrees[3]};
    map.borders.push_back({{-1.0f, 0.0f, -200.0f}, 100.0f, 0.0f, -100.0f, 200.0f});
    BspTest_AddTerrainPartitionTree(map, 0, 0, 0, 1, 1);
    map.terrainTrees[2].origin[2] = 50.0f; // the wall reaches down to the floor
    map.terrainTrees[2].halfSize[2] = 51.0f;
    map.worldTerrainTreeCount = 3;
    map.models.push_back({map.worldBrushCount, 0, 1, 1});
    return map;
}

// What terrain blocks and how the result names it: brushCount + the tree's
// place in the leaf's list (trees the mask skips still count) + the leaf's
// first tree; borders stop capsules only; a zero-length segment is swept,
// not tested in place; terrain results handed back as hints change nothing.
TEST_F(CmSight, TerrainTreesAndBorders)
{
    ASSERT_TRUE(Load(ThreeTreeRoom())) << error;
    ASSERT_EQ(cm.aabbTreeCount, 3u);
    const int b = cm.brushCount;
    const Vec3 kSphereMins = {-15, -15, -15}, kSphereMaxs = {15, 15, 15};
    struct Case
    {
        const char *what;
        Vec3 start, end;
        int mask;
        const float *mins, *maxs;
        CollisionModelId model;
        int terrain; // 0 clear, else the result is brushCount + terrain
    };
    constexpr int kSolidWater = CONTENTS_SOLID | CONTENTS_WATER;
    const Case cases[] = {
        {"ray onto the water tree", {-64, 20, 100}, {-64, 20, 30}, kSolidWater, kZero, kZero, 0, 1},
        {"ray onto the solid tree", {64, 20, 100}, {64, 20, 30}, kSolidWater, kZero, kZero, 0, 2},
        {"a tree the mask skips still counts", {64, 20, 100}, {64, 20, 30}, CONTENTS_SOLID, kZero, kZero, 0, 2},
        {"water outside the mask", {-64, 20, 100}, {-64, 20, 30}, CONTENTS_SOLID, kZero, kZero, 0, 0},
        {"from below the face", {64, 20, 30}, {64, 20, 100}, kSolidWater, kZero, kZero, 0, 0},
        {"ray beside both patches", {160, 20, 100}, {160, 20, 30}, kSolidWater, kZero, kZero, 0, 0},
        {"capsule sinking onto the solid tree", {64, 20, 100}, {64, 20, 30}, CONTENTS_SOLID, kPlayerMins,
         kPlayerMaxs, 0, 2},
        {"capsule through the wall border", {150, 0, 50}, {400, 0, 50}, CONTENTS_PLAYERCLIP, kPlayerMins, kPlayerMaxs,
         0, 3},
        {"sphere across the wall's top", {150, 0, 95}, {400, 0, 95}, CONTENTS_PLAYERCLIP, kSphereMins, kSphereMaxs,
         0, 0},
        {"capsule past the wall's end", {150, 150, 50}, {400, 150, 50}, CONTENTS_PLAYERCLIP, kPlayerMins, kPlayerMaxs,
         0, 0},
        {"zero length across the face", {64, 20, 40}, {64, 20, 40}, CONTENTS_SOLID, kPlayerMins, kPlayerMaxs, 0, 0},
        {"zero length at the wall", {195, 0, 50}, {195, 0, 50}, CONTENTS_PLAYERCLIP, kPlayerMins, kPlayerMaxs, 0, 0},
        // The model's leaf lists tree 1 first: brushCount + 1 tried + 1 first.
        {"inline model's terrain", {64, 20, 100}, {64, 20, 30}, kSolidWater, kZero, kZero, 1, 2},
        {"inline model lacks the water tree", {-64, 20, 100}, {-64, 20, 30}, kSolidWater, kZero, kZero, 1, 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const int expected = c.terrain ? b + c.terrain : SIGHT_CLEAR;
        EXPECT_EQ(Sight(c.start, c.end, 0, c.mask, c.mins, c.maxs, c.model), expected);
        // A terrain result (above brushCount) is no brush to try first.
        EXPECT_EQ(Sight(c.start, c.end, b + 2, c.mask, c.mins, c.maxs, c.model), expected);
        // Whatever blocks, the box trace meets it too.
        TraceResult r;
        CM_ClearTraceResult(&r);
        CM_TraceBoxInModel(&r, c.start, c.end, c.mins, c.maxs, c.model, c.mask);
        if (expected != SIGHT_CLEAR)
        {
            EXPECT_LT(r.fraction, 1.0f);
        }
    }
}

// Over rolling terrain with walls along two of its borders, in a water
// material so that no brush takes part: on any moving segment, for a ray, a
// sphere and a capsule, the sight is blocked exactly where the box trace
// meets the terrain, whichever leaves the walk goes through.
TEST_F(CmSight, AgreesWithTheBoxTraceOverTerrain)
{
    BspTestMap map = BspTest_BoxRoom();
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> height(20, 120);
    std::vector<float> heights(9 * 9);
    for (float &h : heights)
        h = height(rng);
    BspTest_AddTerrainPatch(map, -400, -400, 100, 8, 8, heights, 2, true);
    // Walls along x = 400 and y = 400, tops at 150.
    map.borders.push_back({{-1.0f, 0.0f, -400.0f}, 150.0f, 0.0f, -400.0f, 800.0f});
    map.borders.push_back({{0.0f, -1.0f, -400.0f}, 150.0f, 0.0f, -400.0f, 800.0f});
    const int wall = BspTest_AddTerrainPartitionTree(map, 0, 0, 0, 2, 2);
    map.terrainTrees[static_cast<size_t>(wall)].origin[2] = 75.0f;
    map.terrainTrees[static_cast<size_t>(wall)].halfSize[2] = 76.0f;
    // The patch's root first, then the wall's tree: both listed by the leaves.
    const BspTestTerrainTree wallTree = map.terrainTrees[static_cast<size_t>(wall)];
    map.terrainTrees.pop_back();
    map.terrainTrees.insert(map.terrainTrees.begin() + 1, wallTree);
    map.terrainTrees[0].firstChildOrPartition = 2;
    map.worldTerrainTreeCount = 2;
    ASSERT_TRUE(Load(map)) << error;

    std::uniform_real_distribution<float> xy(-480, 480), z(0, 240), step(-300, 300);
    const Vec3 boxes[][2] = {{{0, 0, 0}, {0, 0, 0}}, {{-15, -15, -15}, {15, 15, 15}}, {{-15, -15, 0}, {15, 15, 70}}};
    int blocked = 0, clear = 0;
    for (int i = 0; i < 6000; i++)
    {
        const Vec3 start = {xy(rng), xy(rng), z(rng)};
        const Vec3 end = {start[0] + step(rng), start[1] + step(rng), start[2] + step(rng) * 0.5f};
        const float *mins = boxes[i % 3][0], *maxs = boxes[i % 3][1];
        TraceResult r;
        CM_ClearTraceResult(&r);
        CM_TraceBoxInModel(&r, start, end, mins, maxs, 0, CONTENTS_WATER);
        const bool hit = r.fraction < 1.0f || r.startSolid;
        const int sight = Sight(start, end, 0, CONTENTS_WATER, mins, maxs);
        ASSERT_EQ(sight != SIGHT_CLEAR, hit) << i << " fraction " << r.fraction;
        if (hit)
        {
            EXPECT_GT(sight, cm.brushCount) << i;
            blocked++;
        }
        else
            clear++;
    }
    EXPECT_GT(blocked, 1000);
    EXPECT_GT(clear, 1000);
}

// Where the box trace runs into a brush, the sight trace is blocked; where it
// runs free, sight is clear.
TEST_F(CmSight, AgreesWithTheBoxTrace)
{
    ASSERT_TRUE(Load(BspTest_RandomBrushes(1500, 21))) << error;
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> xy(-4200, 4200), z(-50, 1100), step(-400, 400);
    const Vec3 boxes[][2] = {{{0, 0, 0}, {0, 0, 0}}, {{-15, -15, 0}, {15, 15, 70}}};
    int blocked = 0, compared = 0;
    for (int i = 0; i < 4000; i++)
    {
        const Vec3 start = {xy(rng), xy(rng), z(rng)};
        const Vec3 end = {start[0] + step(rng), start[1] + step(rng), start[2] + step(rng)};
        const float *mins = boxes[i % 2][0], *maxs = boxes[i % 2][1];
        TraceResult r;
        CM_ClearTraceResult(&r);
        CM_TraceBoxInModel(&r, start, end, mins, maxs, 0, CONTENTS_SOLID);
        const int sight = Sight(start, end, 0, CONTENTS_SOLID, mins, maxs);
        if (r.fraction == 1.0f && !r.startSolid)
        {
            EXPECT_EQ(sight, SIGHT_CLEAR) << i;
            compared++;
        }
        else if (r.fraction < 0.9f && !r.startSolid)
        {
            // One unit past the box trace's stop: inside a brush unless the
            // trace only grazed a corner within its 0.125 gap.
            Vec3 delta, past;
            Vec3_Subtract(end, start, delta);
            Vec3_MultiplyAdd(start, r.fraction + 1.0f / Vec3_Length(delta), delta, past);
            TraceResult at;
            CM_ClearTraceResult(&at);
            CM_TraceBoxInModel(&at, past, past, mins, maxs, 0, CONTENTS_SOLID);
            if (at.allSolid)
            {
                EXPECT_NE(sight, SIGHT_CLEAR) << i;
                compared++;
                blocked++;
            }
        }
        // A blocker names a real brush that the hint then finds at once.
        if (sight > 0)
        {
            EXPECT_EQ(Sight(start, end, sight, CONTENTS_SOLID, mins, maxs), sight);
        }
    }
    EXPECT_GT(blocked, 100);
    EXPECT_GT(compared, 2000);
}

} // namespace
