// Map helpers: primary lights and info_notnull at spawn, colour packing, the
// fog distance, teleporting, the fast normalisation, sight tests and the
// server's debug lines.
#include "server_game/g_misc.h"

#include "collision/cm_public.h"
#include "database/db_bsp.h"
#include "server_game/g_client.h"
#include "client/client.h"
#include "tests/support/g_game_harness.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

namespace
{
// Each fixture test starts its own level from an entity string, calls the game functions directly
// and reads the outcome back from the global entities, clients and level state. Start has to come
// first in a test, because everything read afterwards describes the running level; TearDown stops
// the harness even when an assertion ended the body early. The two plain TEST cases work on arrays
// alone and need no level.
class GameMisc : public ::testing::Test
{
protected:
    // ASSERT_TRUE returns from the function it stands in, so Start must stay void, and a failed
    // start ends Start but not the test that called it.
    void Start(const char *entities)
    {
        std::string error;
        ASSERT_TRUE(GameHarness_StartRoom(&harness, entities, &error)) << error;
    }
    void TearDown() override { GameHarness_Stop(&harness); }

    static gentity *FindClass(const char *name) { return GameHarness_FindClass(name); }

    GameHarness harness;
};

TEST(ColorPack, RoundsHalvesUpAndClamps)
{
    // Scaled by 255, 0.5 gives 127.5 and packs to 128, and 0.25 gives 63.75 and packs to 64. The
    // second row sits exactly on halves: 0.5 must become 1, which rounding halves to even would
    // turn into 0. The third row pins the inputs no byte can hold: NaN packs to 0, huge and
    // infinite values go to the nearer end.
    const struct
    {
        float in[4];
        uint8_t out[4];
    } cases[] = {
        {{1.2f, -0.1f, 0.5f, 1.0f}, {255, 0, 128, 255}},
        {{0.5f / 255.0f, 1.5f / 255.0f, 0.0f, 0.25f}, {1, 2, 0, 64}},
        {{NAN, 1e30f, -INFINITY, INFINITY}, {0, 255, 0, 255}},
    };
    for (const auto &c : cases)
    {
        uint8_t out[4];
        Color_PackToBytes(c.in, out);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(out[i], c.out[i]) << i;
    }
}

TEST(FastNormalize, IsCloseToUnitLength)
{
    // The lengths run from about 0.002 to 229, so the result is checked for small and large inputs
    // alike.
    const float vectors[][3] = {{3, 4, 0}, {1e-3f, 2e-3f, 0}, {100, -200, 50}};
    for (const auto &in : vectors)
    {
        // The function normalises in place, so it works on a copy of the constant row.
        float v[3] = {in[0], in[1], in[2]};
        Vec3_NormalizeFast(v);
        // The tolerance leaves room for an approximate square root; callers can rely on unit
        // length only to about 0.2 percent.
        EXPECT_NEAR(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 1.0f, 0.002f);
    }
}

TEST_F(GameMisc, LightsBindToPrimaryLightsOrGo)
{
    // The world has two primary lights, so 0 and 1 are the valid numbers. "2" is the first one
    // past the end, "7" lies well beyond it, and "1x" starts with a valid number but has text
    // after it. Only the light with "pl#" 1 may survive.
    Start("{\n\"classname\" \"worldspawn\"\n}\n"
          "{\n\"classname\" \"light\"\n\"pl#\" \"1\"\n\"targetname\" \"spot\"\n}\n"
          "{\n\"classname\" \"light\"\n\"targetname\" \"nokey\"\n}\n"
          "{\n\"classname\" \"light\"\n\"pl#\" \"7\"\n\"targetname\" \"beyond\"\n}\n"
          "{\n\"classname\" \"light\"\n\"pl#\" \"2\"\n\"targetname\" \"justpast\"\n}\n"
          "{\n\"classname\" \"light\"\n\"pl#\" \"-1\"\n\"targetname\" \"negative\"\n}\n"
          "{\n\"classname\" \"light\"\n\"pl#\" \"1x\"\n\"targetname\" \"trailing\"\n}\n"
          "{\n\"classname\" \"info_notnull\"\n\"origin\" \"1 2 3\"\n}\n");
    int lights = 0;
    gentity *spot = nullptr;
    for (int i = ENTITYNUM_FIRST_SPAWNED; i < level.num_entities; ++i)
    {
        if (g_entities[i].inUse && g_entities[i].state.eType == ET_PRIMARY_LIGHT)
        {
            ++lights;
            // Keeps the last match, which is the only one once the count below is asserted to be
            // 1. That assertion also guards the later uses of spot, which stays null when no light
            // is found.
            spot = &g_entities[i];
        }
    }
    ASSERT_EQ(Com_GetCommonMapData()->primaryLightCount, 2u);
    ASSERT_EQ(lights, 1) << "a light without pl#, one past the world's lights, negative or not a number is removed";
    EXPECT_EQ(spot->state.index, 1);
    uint8_t bytes[4];
    // The first data word carries four packed bytes and the second the bits of a float, so both
    // are copied out with memcpy rather than converted as integers.
    memcpy(bytes, &spot->state.lerp.u.anonymous.data[0], 4);
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes[1], 128);
    EXPECT_EQ(bytes[2], 64);
    EXPECT_EQ(bytes[3], 7) << "the fourth byte is the light's own";
    float intensity;
    memcpy(&intensity, &spot->state.lerp.u.anonymous.data[1], 4);
    EXPECT_EQ(intensity, 2.0f);
    EXPECT_EQ(spot->maxs[0], 300.0f);
    EXPECT_EQ(spot->currentOrigin[2], 200.0f);
    // Adding 360 before the remainder makes -90 and 270 compare alike: both come out as 270.
    EXPECT_NEAR(std::fmod(spot->currentAngles[0] + 360.0f, 360.0f), 270.0f, 0.01f)
        << "pointing up, opposite the light's direction";
    EXPECT_TRUE(spot->linked);
    EXPECT_EQ(spot->handler, ENT_HANDLER_PRIMARY_LIGHT);

    gentity *marker = FindClass("info_notnull");
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->state.lerp.pos.trType, 0);
    EXPECT_EQ(marker->state.lerp.pos.trBase[2], 3.0f);
}

// "pl#" 0 binds to the first light of the world (the room's black sun): a
// light without colour sends intensity 0 and no NaN.
TEST_F(GameMisc, TheFirstPrimaryLightIsNumberZero)
{
    Start("{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"light\"\n\"pl#\" \"0\"\n}\n");
    gentity *sun = FindClass("light");
    ASSERT_NE(sun, nullptr);
    EXPECT_EQ(sun->state.eType, ET_PRIMARY_LIGHT);
    EXPECT_EQ(sun->state.index, 0);
    float intensity;
    memcpy(&intensity, &sun->state.lerp.u.anonymous.data[1], 4);
    // NaN compares unequal to everything, so this check also fails if the intensity is not a
    // number.
    EXPECT_EQ(intensity, 0.0f);
    EXPECT_TRUE(sun->linked);
}

TEST_F(GameMisc, FogDistanceFromSevenValues)
{
    Start("{\n\"classname\" \"worldspawn\"\n}\n");
    G_SetFogConfigString("100 900 1 0.5 0.5 0.5 0");
    EXPECT_EQ(GameHarness_Configstring(CS_FOG), "100 900 1 0.5 0.5 0.5 0");
    EXPECT_EQ(level.fogOpaqueDistance, 900.0f);
    // The squared distance is stored beside the plain one and must change with it: 900 x 900 =
    // 810000.
    EXPECT_EQ(level.fogOpaqueDistanceSq, 810000.0f);
    G_SetFogConfigString("100 900 0.5 0.5 0.5 0.5 0");
    EXPECT_EQ(level.fogOpaqueDistance, FLT_MAX) << "below 1 the third value cuts nothing";
    G_SetFogConfigString("100 900 1 0.5 0.5 2");
    EXPECT_EQ(level.fogOpaqueDistance, FLT_MAX) << "the fog built-in's six values";
    G_SetFogConfigString("100 900 1 0.5 0.5 0.5 0 x");
    EXPECT_EQ(level.fogOpaqueDistance, FLT_MAX) << "anything after the seventh value";
}

TEST_F(GameMisc, TeleportTogglesTheTeleportBit)
{
    Start("{\n\"classname\" \"worldspawn\"\n}\n");
    ASSERT_EQ(GameHarness_Connect(&harness, 0, "Jumper"), "");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, 0, 0, 10, 0);
    // The bit signals a teleport by changing, not by being set, so the test remembers its value
    // after the spawn and expects the opposite one.
    const int flags = g_clients[0].ps.eFlags & 0x2;
    const float to[3] = {64, 32, 16};
    const float angles[3] = {10, 45, 0};
    G_MovePlayerTo(&g_entities[0], to, angles);
    EXPECT_EQ(g_clients[0].ps.eFlags & 0x2, flags ^ 0x2);
    // The player is put one unit above the requested height: 16 becomes 17.
    EXPECT_EQ(g_clients[0].ps.origin[2], 17.0f);
    EXPECT_EQ(g_entities[0].currentOrigin[0], 64.0f);
    EXPECT_EQ(g_entities[0].currentAngles[0], 0.0f) << "no tag parent: the entity's pitch is 0";
    EXPECT_TRUE(g_entities[0].linked);
    G_MovePlayerTo(&g_entities[0], to, angles);
    // A second teleport flips the bit back to where it started.
    EXPECT_EQ(g_clients[0].ps.eFlags & 0x2, flags);
    // A player out of the world is moved without being put back in it.
    G_UnlinkEntity(&g_entities[0]);
    G_MovePlayerTo(&g_entities[0], to, angles);
    EXPECT_FALSE(g_entities[0].linked);
}

TEST_F(GameMisc, SightAndBoxTraces)
{
    Start("{\n\"classname\" \"worldspawn\"\n}\n");
    const float a[3] = {0, 0, 100};
    const float b[3] = {200, 0, 100};
    const float outside[3] = {2000, 0, 100};
    EXPECT_TRUE(G_SightTracePassed(a, b, ENTITYNUM_NONE, ENTITYNUM_NONE, 1));
    EXPECT_FALSE(G_SightTracePassed(a, outside, ENTITYNUM_NONE, ENTITYNUM_NONE, 1)) << "through a wall";
    TraceResult trace;
    const float mins[3] = {-8, -8, -8};
    const float maxs[3] = {8, 8, 8};
    // Sweeps a 16 unit cube along the blocked line; a fraction below 1 means it stopped before the
    // end point.
    G_TraceBox(&trace, a, mins, maxs, outside, ENTITYNUM_NONE, 1);
    EXPECT_LT(trace.fraction, 1.0f);
}

// Either of the two entities a sight test passes by may stand in the line.
TEST_F(GameMisc, SightPassesByBothSkippedEntities)
{
    Start("{\n\"classname\" \"worldspawn\"\n}\n");
    // The box spans x 92 to 108 around (100, 0, 100), squarely across the line from a to b.
    // Contents, bounds and origin are all set before it is linked.
    gentity *box = G_Spawn();
    box->contents = 1;
    const float mins[3] = {-8, -8, -8};
    const float maxs[3] = {8, 8, 8};
    Vec3_Copy(mins, box->mins);
    Vec3_Copy(maxs, box->maxs);
    const float middle[3] = {100, 0, 100};
    G_SetEntityOrigin(box, middle);
    G_LinkEntity(box);
    const float a[3] = {0, 0, 100};
    const float b[3] = {200, 0, 100};
    const int boxNumber = G_EntityNumber(box);
    EXPECT_FALSE(G_SightTracePassed(a, b, ENTITYNUM_NONE, ENTITYNUM_NONE, 1));
    EXPECT_TRUE(G_SightTracePassed(a, b, boxNumber, ENTITYNUM_NONE, 1));
    EXPECT_TRUE(G_SightTracePassed(a, b, ENTITYNUM_NONE, boxNumber, 1)) << "the second skipped entity";

    // Only an entity whose contents the mask names blocks.
    const struct
    {
        // A box blocks when its contents and the mask share a bit: 0x2000000 has none in common
        // with mask 1, but does once the mask includes that bit.
        int contents, mask;
        bool passed;
    } cases[] = {
        {0x2000000, 1, true},
        {0x2000000, 0x2000000 | 1, false},
    };
    for (const auto &c : cases)
    {
        box->contents = c.contents;
        G_LinkEntity(box);
        EXPECT_EQ(G_SightTracePassed(a, b, ENTITYNUM_NONE, ENTITYNUM_NONE, c.mask), c.passed)
            << std::hex << c.contents << " " << c.mask;
    }
    G_UnlinkEntity(box);
    // Contents go back to 1, which mask 1 would hit, so the clear line can only come from the
    // unlinking.
    box->contents = 1;
    EXPECT_TRUE(G_SightTracePassed(a, b, ENTITYNUM_NONE, ENTITYNUM_NONE, 1)) << "an unlinked entity blocks nothing";
}

TEST_F(GameMisc, DebugLinesOnlyWithAClientSide)
{
    Start("{\n\"classname\" \"worldspawn\"\n}\n");
    const float colour[4] = {1, 0, 0, 1};
    const float mins[3] = {-1, -2, -3};
    const float maxs[3] = {1, 2, 3};
    const float origin[3] = {10, 0, 0};
    CL_SetDebugLinesClientRunning(false);
    G_DebugBox(mins, maxs, origin, 90, colour);
    EXPECT_EQ(CL_DebugLineCount(), 0) << "a dedicated server draws nothing";

    CL_SetDebugLinesClientRunning(true);
    G_DebugBox(mins, maxs, origin, 90, colour);
    // A box has twelve edges, one line each. The assertion stops the test before it indexes lines
    // that were not added.
    ASSERT_EQ(CL_DebugLineCount(), 12);
    // Edge (0, 1) joins corner 0 (mins) and corner 1 (x from maxs), turned by 90 degrees.
    const DebugLine *first = CL_DebugLineAt(0);
    // Corner 0 is (-1, -2); a 90 degree yaw maps (x, y) to (-y, x), giving (2, -1), and the origin
    // then adds 10 to x.
    EXPECT_NEAR(first->start[0], 10 + 2, 1e-4f);
    EXPECT_NEAR(first->start[1], -1, 1e-4f);
    EXPECT_NEAR(first->end[1], 1, 1e-4f);
    EXPECT_EQ(first->depthTest, 1);
    EXPECT_EQ(first->frames, 1);
    EXPECT_TRUE(CL_DebugLinesChanged());
    // The last edge joins corners 6 and 7, both at maxs in y and z.
    const DebugLine *last = CL_DebugLineAt(11);
    // Corners 6 and 7 are (-1, 2, 3) and (1, 2, 3); turned and moved they become (8, -1, 3) and
    // (8, 1, 3).
    for (const auto &[got, want] : {std::pair{last->start, std::array<float, 3>{8, -1, 3}},
                                    std::pair{last->end, std::array<float, 3>{8, 1, 3}}})
    {
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(got[k], want[k], 1e-4f) << k;
    }

    // The normal is deliberately not of unit length: the circle must still have radius 5.
    const float up[3] = {0, 0, 2};
    G_DebugCircle(up, origin, 5, colour, 0);
    // The circle adds 16 segments after the box's 12 lines, so it fills entries 12 to 27.
    ASSERT_EQ(CL_DebugLineCount(), 28);
    for (int i = 12; i < 28; ++i)
    {
        const DebugLine *line = CL_DebugLineAt(i);
        EXPECT_NEAR(std::hypot(line->start[0] - 10, line->start[1]), 5.0f, 1e-4f);
        EXPECT_EQ(line->start[2], 0.0f);
    }
    EXPECT_EQ(CL_DebugLineAt(27)->end[0], CL_DebugLineAt(12)->start[0]) << "the circle closes";
    // About the up normal the circle starts on +x and turns toward -y: its
    // axes are the perpendicular of the normal and their cross product.
    EXPECT_NEAR(CL_DebugLineAt(12)->start[0], 15.0f, 1e-4f);
    // Entry 16 is four of sixteen segments on, a quarter turn: from (15, 0) to (10, -5).
    EXPECT_NEAR(CL_DebugLineAt(16)->start[0], 10.0f, 1e-4f);
    EXPECT_NEAR(CL_DebugLineAt(16)->start[1], -5.0f, 1e-4f);
    EXPECT_EQ(CL_DebugLineAt(12)->depthTest, 0);
    EXPECT_EQ(CL_DebugLineAt(12)->frames, 1);

    const float end[3] = {0, 0, 1};
    // Fills the list to its last entry, so the next line has no room.
    while (CL_DebugLineCount() < CL_DEBUG_LINE_COUNT)
        G_DebugLine(origin, end, colour, 0, 3);
    // The ends are swapped to tell this line apart: it would start at x 0, while the ones that
    // filled the list start at x 10.
    G_DebugLine(end, origin, colour, 0, 3);
    EXPECT_EQ(CL_DebugLineCount(), CL_DEBUG_LINE_COUNT);
    EXPECT_EQ(CL_DebugLineAt(0)->start[0], first->start[0]) << "a full list keeps its old lines";
    EXPECT_EQ(CL_DebugLineAt(CL_DEBUG_LINE_COUNT - 1)->frames, 3);
    EXPECT_EQ(CL_DebugLineAt(CL_DEBUG_LINE_COUNT - 1)->start[0], origin[0]) << "the dropped line is not there";
    CL_SetDebugLinesClientRunning(false);
}
} // namespace
