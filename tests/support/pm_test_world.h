// Worlds for the player move: a map of lanes (stairs, ledges, ramps, walls,
// slick and foliage pads) written with the BSP writer, a large brush field for
// the benchmarks, and the side-table trace over the loaded collision world
// plus a few boxes standing for other players. Tests, benchmarks and fuzz
// targets share it.
#pragma once

#include "collision/cm_public.h"
#include "tests/support/bsp_writer.h"

#include <string>

// The lanes of the move map. Each lane runs along +x from x = 0 at its y; the
// floor's top is z = 0 (concrete) unless the lane says otherwise.
enum PmTestLane
{
    PM_LANE_OPEN,          // open floor
    PM_LANE_WALL,          // a wall whose face is at x = 20
    PM_LANE_STAIR_8,       // a stair block from x = 20, top at 8
    PM_LANE_STAIR_16,
    PM_LANE_STAIR_18,
    PM_LANE_STAIR_18_1,
    PM_LANE_STAIR_18_2,
    PM_LANE_STAIR_10,      // the prone pair
    PM_LANE_STAIR_10_2,
    PM_LANE_DROP_8_5,      // a platform to x = 20, its top at the drop height
    PM_LANE_DROP_8_9,
    PM_LANE_DROP_9,
    PM_LANE_DROP_10,
    PM_LANE_RAMP_70,       // a ramp from x = 20 rising along +x, normal z 0.7
    PM_LANE_RAMP_69,       // normal z 0.69
    PM_LANE_RAMP_50,       // normal z 0.5
    PM_LANE_CORNER,        // walls at x = 20 and y = lane + 20
    PM_LANE_SLICK,         // a slick pad, top at 1
    PM_LANE_FOLIAGE,       // a foliage volume over the floor at x -100..100; patches beyond (see the map)
    PM_LANE_LADDER,        // a ladder face at x = 20 up to 160, a ledge on top of it
    PM_LANE_CEILING_60,    // a ceiling at 60 over x -100..100: no standing
    PM_LANE_CEILING_40,    // a ceiling at 40 over x -100..100: prone only
    PM_LANE_NODAMAGE,      // a pad that takes no fall damage, top at 1
    PM_LANE_SILENT,        // a pad that makes no sound, top at 1
    PM_LANE_MANTLE_LEDGE,  // a block from x = 20 marked to climb onto, top at 38
    PM_LANE_MANTLE_WALL,   // a wall x 20..28 marked to climb over, top at 40
    PM_LANE_MANTLE_STEP,   // the same wall with ground behind it at 30
    PM_LANE_COUNT
};

constexpr float PM_TEST_LANE_SPACING = 256.0f;
// The y of a lane's centre line.
float PmTestWorld_LaneY(int lane);
// The height of a lane's stair, drop or pad.
float PmTestWorld_LaneHeight(int lane);

// The move map (floor [-1024, 1024] x the lanes and 1024 beyond, 16 thick).
BspTestMap PmTestWorld_MoveMap();
// The move map's floor with count random brushes over it and a run of stairs
// along the centre line: the benchmark's level (count about 2000).
BspTestMap PmTestWorld_BrushField(int count, uint32_t seed);

// Starts the common services on the test clock at 1000 ms, a hunk of
// hunkBytes and the shared player dvars, then loads the map; aborts on a load
// error. For benchmarks and fuzz targets, which start once per process.
void PmTestWorld_StartProcess(const BspTestMap &map, int hunkBytes);

// Loads the map into the collision world through the BSP reader (the common
// services and a hunk must be up). False with the message on an error.
bool PmTestWorld_Load(const BspTestMap &map, std::string *error);
void PmTestWorld_Unload();

// A living player standing at (x, y) on a floor whose top is floorZ (0.125
// above it, where a trace leaves the box): speed 190, gravity 800, facing +x.
struct PlayerState;
void PmTestWorld_StandingPlayer(PlayerState *ps, float x, float y, float floorZ);

// Another player as a box (contents 0x2000000, reported as an entity hit).
constexpr int PM_TEST_MAX_BOXES = 8;
void PmTestWorld_ClearBoxes();
void PmTestWorld_AddBox(int entityNum, const float mins[3], const float maxs[3], int contents);

// The side-table trace: the world, then the boxes; world hits report hit type
// 3 (entity 1022), box hits type 1 with the box's entity number.
void PmTestWorld_Trace(TraceResult *result, const float start[3], const float mins[3], const float maxs[3],
                       const float end[3], int passEntityNum, int contentsMask);
// Puts PmTestWorld_Trace into both rows of the side table.
void PmTestWorld_InstallTraces();
