// The batched sight test where its lists of blockers cannot hold the region:
// more brushes than the list takes, more leaves than the leaf query returns,
// terrain, and the map's placed static models. Whatever the lists hold, every
// segment gets the plain test's answer.
#include "server_game/g_combat.h"

#include "collision/cm_public.h"
#include "server_game/g_local.h"
#include "server_game/g_misc.h"
#include "server_game/g_use.h"
#include "tests/support/bsp_writer.h"
#include "tests/support/fs_zip_writer.h"
#include "tests/support/g_game_harness.h"
#include "tests/support/xfile_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
// The region every case gathers: the cube field lies inside it.
const float kFieldMins[3] = {-300, -300, 0};
const float kFieldMaxs[3] = {300, 300, 200};

// count solid cubes of side 8 to 15 on a grid of 24 (20 to a row) over
// [-240, 240]^2 at heights 20 to 120, and bars long bars across the whole
// field, each crossing many leaves of the tree. leafBrushLimit sets how
// finely the tree splits.
BspTestMap CubeField(int count, int bars, int leafBrushLimit)
{
    BspTestMap map;
    BspTest_AddStandardMaterials(map);
    for (int i = 0; i < count; ++i)
    {
        const float x = -240.0f + 24.0f * static_cast<float>(i % 20);
        const float y = -240.0f + 24.0f * static_cast<float>(i / 20);
        const float z = 20.0f + static_cast<float>((i * 37) % 100);
        const float side = 8.0f + static_cast<float>(i % 8);
        map.brushes.push_back({{x, y, z}, {x + side, y + side, z + side}, 0, {}});
    }
    for (int b = 0; b < bars; ++b)
    {
        const float y = -230.0f + 40.0f * static_cast<float>(b);
        map.brushes.push_back({{-250, y, 150}, {250, y + 6, 156}, 0, {}});
    }
    map.worldBrushCount = static_cast<int>(map.brushes.size());
    map.leafBrushLimit = leafBrushLimit;
    map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
    return map;
}

struct Segments
{
    uint32_t seed = 2024;
    float Next(float lo, float hi)
    {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
    }
};

// Segments inside the region, short and long, many ending on or near a
// brush of the map: the batched test must answer as the plain one on each.
// Returns how many were blocked (so that a case shows it tested both kinds).
int ExpectAgreement(const SightBlockers *blockers, const float *mins, const float *maxs, const char *what)
{
    Segments random;
    int blocked = 0;
    for (int i = 0; i < 600; ++i)
    {
        float start[3];
        float end[3];
        for (int k = 0; k < 3; ++k)
            start[k] = random.Next(mins[k], maxs[k]);
        if (i % 2 == 0 && cm.brushCount > 0)
        {
            const CollisionBrush &brush = cm.brushes[i % cm.brushCount];
            for (int k = 0; k < 3; ++k)
                end[k] = std::min(std::max(random.Next(brush.mins[k] - 1.0f, brush.maxs[k] + 1.0f), mins[k]), maxs[k]);
        }
        else
        {
            const float length = i % 3 == 0 ? 30.0f : 600.0f;
            for (int k = 0; k < 3; ++k)
                end[k] = std::min(std::max(start[k] + random.Next(-length, length), mins[k]), maxs[k]);
        }
        const bool plain = G_SightTracePassed(start, end, ENTITYNUM_NONE, ENTITYNUM_NONE, blockers->contentsMask);
        EXPECT_EQ(G_SightPassedAmong(blockers, start, end, ENTITYNUM_NONE, ENTITYNUM_NONE), plain)
            << what << ": (" << start[0] << " " << start[1] << " " << start[2] << ") to (" << end[0] << " "
            << end[1] << " " << end[2] << ")";
        if (!plain)
            ++blocked;
    }
    return blocked;
}
} // namespace

// The brush list holds 256 brushes; a region with more, or touching more
// leaves than the leaf query returns, traces every segment. A brush crossing
// many leaves counts once. A narrow box taken from an overflowed gather
// gathers its own, which fits.
TEST(GameSightOverflow, FullListsFallBackToThePlainTest)
{
    struct Case
    {
        const char *what;
        int cubes;
        int bars;
        int leafBrushLimit;
        bool manyLeaves; // more than the leaf query returns
        bool unbounded;
    };
    const Case cases[] = {
        {"256 brushes fit", 256, 0, 64, false, false},
        {"257 do not", 257, 0, 64, false, true},
        {"long bars over many leaves count once", 248, 8, 16, false, false},
        {"one more with the bars", 249, 8, 16, false, true},
        {"more leaves than the query returns", 200, 0, 1, true, true},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        GameHarness harness;
        std::string error;
        ASSERT_TRUE(GameHarness_StartWithRoomLights(&harness, CubeField(c.cubes, c.bars, c.leafBrushLimit), &error))
            << error;
        [&] {
            float leafMins[3];
            float leafMaxs[3];
            for (int k = 0; k < 3; ++k)
            {
                leafMins[k] = kFieldMins[k] - 1.0f;
                leafMaxs[k] = kFieldMaxs[k] + 1.0f;
            }
            int leaves[MAX_CM_LEAVES_TOUCHED];
            int lastLeaf = 0;
            bool overflowed = false;
            const int touched = CM_LeavesTouchingBox(leafMins, leafMaxs, leaves, &lastLeaf, &overflowed);
            ASSERT_EQ(overflowed, c.manyLeaves) << "the fixture's leaves: " << touched;
            if (c.bars)
            {
                EXPECT_GT(touched, 8) << "the bars cross many leaves";
            }

            SightBlockers blockers;
            G_GatherSightBlockers(&blockers, kFieldMins, kFieldMaxs, 0x1);
            EXPECT_EQ(blockers.worldUnbounded, c.unbounded);
            if (!c.unbounded)
            {
                EXPECT_EQ(blockers.worldCount, c.cubes + c.bars);
            }
            EXPECT_GT(ExpectAgreement(&blockers, kFieldMins, kFieldMaxs, c.what), 50);

            static SightBlockers narrowed;
            const float nearMins[3] = {-60, -60, 0};
            const float nearMaxs[3] = {60, 60, 200};
            G_NarrowSightBlockers(&narrowed, &blockers, nearMins, nearMaxs);
            EXPECT_FALSE(narrowed.worldUnbounded) << "the narrow box holds few brushes";
            EXPECT_GT(narrowed.worldCount, 0);
            ExpectAgreement(&narrowed, nearMins, nearMaxs, c.what);
        }();
        GameHarness_Stop(&harness);
    }
}

// Terrain has no bounds in the list: segments over, into and through it are
// traced, and the answers are the plain test's.
TEST(GameSightOverflow, TerrainIsAlwaysTraced)
{
    GameHarness harness;
    std::string error;
    BspTestMap map = BspTest_TerrainRoom();
    map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
    ASSERT_TRUE(GameHarness_StartWithRoomLights(&harness, map, &error)) << error;
    [&] {
        const float mins[3] = {-200, -200, 8};
        const float maxs[3] = {200, 200, 200};
        SightBlockers blockers;
        G_GatherSightBlockers(&blockers, mins, maxs, 0x1);
        EXPECT_TRUE(blockers.worldUnbounded);
        const float above[3] = {0, 0, 100};
        const float below[3] = {0, 0, 30};
        EXPECT_FALSE(G_SightTracePassed(above, below, ENTITYNUM_NONE, ENTITYNUM_NONE, 0x1));
        EXPECT_FALSE(G_SightPassedAmong(&blockers, above, below, ENTITYNUM_NONE, ENTITYNUM_NONE));
        EXPECT_GT(ExpectAgreement(&blockers, mins, maxs, "terrain"), 50);
    }();
    GameHarness_Stop(&harness);
}

// Placed static models ("misc_model": a crate, and a pane of 0x10 turned by
// 45 degrees) block the plain test; the batched one and a blast's exposure
// must see them too, though no brush or entity comes near the line.
TEST(GameSightOverflow, PlacedStaticModelsBlockTheBatchedTest)
{
    const float crateMins[3] = {-8, -8, 0};
    const float crateMaxs[3] = {8, 8, 48};
    const float paneMins[3] = {-2, -20, 0};
    const float paneMaxs[3] = {2, 20, 48};
    std::vector<FsTestZipEntry> files = XModelTest_BoxModelFiles("crate", crateMins, crateMaxs, 0x1);
    for (FsTestZipEntry &file : XModelTest_BoxModelFiles("pane", paneMins, paneMaxs, 0x10))
        files.push_back(file);
    GameHarness_AddPackFiles(files);
    GameHarness harness;
    std::string error;
    ASSERT_TRUE(GameHarness_StartRoom(
        &harness,
        "{\n\"classname\" \"worldspawn\"\n}\n"
        "{\n\"classname\" \"misc_model\"\n\"model\" \"crate\"\n\"origin\" \"100 0 0\"\n}\n"
        "{\n\"classname\" \"misc_model\"\n\"model\" \"pane\"\n\"origin\" \"100 100 0\"\n\"angles\" \"0 45 0\"\n}\n",
        &error))
        << error;
    [&] {
        ASSERT_EQ(cm.staticModelCount, 2u);
        const float mins[3] = {-200, -200, 1};
        const float maxs[3] = {300, 200, 200};
        struct Case
        {
            float start[3];
            float end[3];
            bool passedSolid; // mask 0x1
            bool passedAll;   // the blast's mask, which glass blocks too
        };
        const Case cases[] = {
            {{0, 0, 16}, {200, 0, 16}, false, false},     // through the crate
            {{200, 0, 40}, {0, 0, 40}, false, false},     // back through its top
            {{0, 0, 60}, {200, 0, 60}, true, true},       // over it
            {{0, 20, 16}, {200, 20, 16}, true, true},     // beside it
            {{0, 0, 16}, {100, 0, 16}, false, false},     // ending inside it
            {{0, 100, 16}, {200, 100, 16}, true, false},  // through the pane
            {{100, 60, 16}, {100, 140, 16}, true, false}, // across it along y
            {{0, 160, 16}, {200, 160, 16}, true, true},   // past its end
        };
        for (const int mask : {0x1, 0x802011})
        {
            SightBlockers blockers;
            G_GatherSightBlockers(&blockers, mins, maxs, mask);
            static SightBlockers wide;
            const float wideMins[3] = {-400, -400, 1};
            const float wideMaxs[3] = {400, 400, 250};
            G_GatherSightBlockers(&wide, wideMins, wideMaxs, mask);
            SightBlockers narrowed;
            G_NarrowSightBlockers(&narrowed, &wide, mins, maxs);
            for (const Case &c : cases)
            {
                const bool passed = mask == 0x1 ? c.passedSolid : c.passedAll;
                EXPECT_EQ(G_SightTracePassed(c.start, c.end, ENTITYNUM_NONE, ENTITYNUM_NONE, mask), passed)
                    << mask << " " << c.start[0] << " " << c.start[1] << " " << c.start[2];
                EXPECT_EQ(G_SightPassedAmong(&blockers, c.start, c.end, ENTITYNUM_NONE, ENTITYNUM_NONE), passed)
                    << mask << " " << c.start[0] << " " << c.start[1] << " " << c.start[2];
                EXPECT_EQ(G_SightPassedAmong(&narrowed, c.start, c.end, ENTITYNUM_NONE, ENTITYNUM_NONE), passed)
                    << "narrowed " << mask << " " << c.start[0] << " " << c.start[1] << " " << c.start[2];
            }
            // Segments ending on and around both models, from every side.
            Segments random;
            for (int i = 0; i < 800; ++i)
            {
                const float cx = 100.0f;
                const float cy = i % 2 ? 0.0f : 100.0f;
                const float end[3] = {random.Next(cx - 24, cx + 24), random.Next(cy - 24, cy + 24), random.Next(1, 56)};
                const float start[3] = {random.Next(mins[0], maxs[0]), random.Next(mins[1], maxs[1]),
                                        random.Next(mins[2], maxs[2])};
                const bool plain = G_SightTracePassed(start, end, ENTITYNUM_NONE, ENTITYNUM_NONE, mask);
                ASSERT_EQ(G_SightPassedAmong(&blockers, start, end, ENTITYNUM_NONE, ENTITYNUM_NONE), plain)
                    << mask << " segment " << i;
                ASSERT_EQ(G_SightPassedAmong(&narrowed, start, end, ENTITYNUM_NONE, ENTITYNUM_NONE), plain)
                    << "narrowed " << mask << " segment " << i;
            }
        }

        // A box behind the crate, lower than its top, is out of the blast's
        // sight: no damage.
        gentity *target = G_Spawn();
        target->takeDamage = 1;
        target->health = 1000;
        target->contents = 0x4;
        const float boxMins[3] = {-6, -6, 0};
        const float boxMaxs[3] = {6, 6, 20};
        Vec3_Copy(boxMins, target->mins);
        Vec3_Copy(boxMaxs, target->maxs);
        const float at[3] = {160, 0, 1};
        G_SetEntityOrigin(target, at);
        G_LinkEntity(target);
        const float blast[3] = {40, 0, 10};
        EXPECT_FLOAT_EQ(G_EntityExposureFraction(nullptr, blast, target, -1.0f, nullptr, 0x802011), 0.0f);
        G_ApplyRadiusDamage(blast, nullptr, &g_entities[ENTITYNUM_WORLD], 200, 100, 300, -1, nullptr, nullptr,
                            MOD_EXPLOSIVE, 0);
        EXPECT_EQ(target->health, 1000);
    }();
    GameHarness_Stop(&harness);
}

// Blasts and flashes with radii, damage or an origin a script can pass that
// are not numbers or not finite: nothing crashes, a radius or origin that is
// not a number reaches nothing, an endless radius the whole room.
TEST(GameSightOverflow, OddBlastNumbersHurtNothingOrEverything)
{
    GameHarness harness;
    std::string error;
    ASSERT_TRUE(GameHarness_StartRoom(&harness, "{\n\"classname\" \"worldspawn\"\n}\n", &error)) << error;
    [&] {
        gentity *target = G_Spawn();
        target->takeDamage = 1;
        target->health = 1000;
        target->contents = 0x4;
        target->handler = ENT_HANDLER_SCRIPT_MODEL;
        const float mins[3] = {-8, -8, -8};
        const float maxs[3] = {8, 8, 8};
        Vec3_Copy(mins, target->mins);
        Vec3_Copy(maxs, target->maxs);
        const float at[3] = {200, 0, 64};
        G_SetEntityOrigin(target, at);
        G_LinkEntity(target);
        const float nan = std::nanf("");
        const float inf = INFINITY;
        const float origin[3] = {0, 0, 64};
        const float nowhere[3] = {nan, 0, 64};
        struct Case
        {
            const char *what;
            const float *origin;
            float maxDamage;
            float radius;
            bool hurt;
        };
        const Case cases[] = {
            {"radius not a number", origin, 100, nan, false},
            {"endless radius", origin, 100, inf, true},
            {"radius below nothing", origin, 100, -inf, false},
            {"damage not a number", origin, nan, 300, true}, // no share: the entry's least, 1
            {"endless damage", origin, inf, 300, true},
            {"origin not a number", nowhere, 100, 300, false},
        };
        for (const Case &c : cases)
        {
            target->health = 1000;
            G_ApplyRadiusDamage(c.origin, nullptr, &g_entities[ENTITYNUM_WORLD], c.maxDamage, 0, c.radius, -1, nullptr,
                                nullptr, MOD_EXPLOSIVE, 0);
            EXPECT_EQ(target->health < 1000, c.hurt) << c.what << ": " << target->health;
            EXPECT_GE(target->health, -999) << c.what;
            G_FlashbangRadius(c.origin, c.radius, nan, nullptr, 0);
            G_FlashbangRadius(c.origin, c.radius, c.radius, nullptr, 0);
        }
    }();
    GameHarness_Stop(&harness);
}

// The use search's sight lines go through the same batched test: a use
// trigger behind a placed crate is out of sight, as the plain test has it.
TEST(GameSightOverflow, AUseTriggerBehindAPlacedCrateIsOutOfSight)
{
    const float crateMins[3] = {-8, -16, 0};
    const float crateMaxs[3] = {8, 16, 96};
    for (const bool crate : {false, true})
    {
        SCOPED_TRACE(crate ? "crate" : "no crate");
        GameHarness_AddPackFiles(XModelTest_BoxModelFiles("crate", crateMins, crateMaxs, 0x1));
        BspTestMap map = BspTest_InlineModel();
        map.entities = "{\n\"classname\" \"worldspawn\"\n}\n"
                       "{\n\"classname\" \"trigger_use\"\n\"model\" \"*1\"\n}\n";
        if (crate)
            map.entities += "{\n\"classname\" \"misc_model\"\n\"model\" \"crate\"\n\"origin\" \"-60 0 0\"\n}\n";
        GameHarness harness;
        std::string error;
        ASSERT_TRUE(GameHarness_StartWithRoomLights(&harness, map, &error)) << error;
        [&] {
            ASSERT_EQ(cm.staticModelCount, crate ? 1u : 0u);
            ASSERT_EQ(GameHarness_Connect(&harness, 0, "User"), "");
            GameHarness_Begin(&harness, 0);
            GameHarness_Spawn(&harness, 0, -100, 0, 0, 0);
            UsableEntity list[MAX_USABLE_ENTITIES];
            EXPECT_EQ(G_FindUsableEntities(&g_entities[0], list, ENTITYNUM_NONE), crate ? 0 : 1);
        }();
        GameHarness_Stop(&harness);
    }
}
