// Worlds and the side-table trace for the player move's tests, benchmarks and
// fuzz targets.
#include "tests/support/pm_test_world.h"

#include "database/db_bsp.h"
#include "player/pm_public.h"
#include "universal/net_fields.h"
#include "tests/support/engine_env.h"
#include "universal/com_memory.h"
#include "universal/surfaceflags.h"
#include "win32/sys_clock.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{

// The values are indexes into the map's materials, so their order must be the order in which
// AddMaterials pushes them.
enum PmTestMaterial
{
    MAT_CONCRETE = 0, // solid, surface type 5
    MAT_SLICK = 1,
    MAT_FOLIAGE = 2,
    MAT_LADDER = 3,
    MAT_NODAMAGE = 4,
    MAT_SILENT = 5,
    MAT_MANTLE_ON = 6,
    MAT_MANTLE_OVER = 7,
};

// The surface type starts at bit 20: 5 << 20 is 0x00500000.
constexpr int SURF_CONCRETE = 0x00500000;

// Must run on a map without materials, since MAT_ values are used as plain indexes from 0.
void AddMaterials(BspTestMap &map)
{
    map.materials.push_back({"concrete", SURF_CONCRETE, CONTENTS_SOLID});
    map.materials.push_back({"slick", SURF_CONCRETE | SURF_SLICK, CONTENTS_SOLID});
    // Foliage has no CONTENTS_SOLID and no surface flags, unlike the other materials here.
    map.materials.push_back({"foliage", 0, CONTENTS_FOLIAGE});
    map.materials.push_back({"ladder", SURF_CONCRETE | SURF_LADDER, CONTENTS_SOLID});
    map.materials.push_back({"nodamage", SURF_CONCRETE | SURF_NODAMAGE, CONTENTS_SOLID});
    map.materials.push_back({"silent", SURF_CONCRETE | SURF_NOSTEPS, CONTENTS_SOLID});
    map.materials.push_back({"mantle_on", SURF_CONCRETE | SURF_MANTLEON, CONTENTS_SOLID | CONTENTS_MANTLE});
    map.materials.push_back({"mantle_over", SURF_CONCRETE | SURF_MANTLEOVER, CONTENTS_SOLID | CONTENTS_MANTLE});
}

void AddBrush(BspTestMap &map, float x0, float y0, float z0, float x1, float y1, float z1, int material,
              std::vector<BspTestSide> sides = {})
{
    map.brushes.push_back({{x0, y0, z0}, {x1, y1, z1}, material, std::move(sides)});
}

// A ramp from x = 20 rising along +x whose slope has the given normal z.
void AddRamp(BspTestMap &map, float y, float normalZ)
{
    // (-s, 0, normalZ) has to be a unit vector, so s is the sine that goes with normalZ. The slope
    // climbs s / normalZ per unit of x: for 0.7, s is about 0.714 and the ramp gets about 102 high
    // over its 100 of length.
    const float s = std::sqrt(1.0f - normalZ * normalZ);
    const float length = 100.0f;
    const float height = length * s / normalZ;
    // The distance -s * 20 puts the plane through (20, 0), the ramp's foot. At x = 120 and z =
    // height the same sum comes out, so the plane cuts the box exactly from its lower front edge
    // to its upper back edge.
    const int plane = BspTest_AddPlane(map, -s, 0.0f, normalZ, -s * 20.0f);
    AddBrush(map, 20, y - 64, 0, 20 + length, y + 64, height, MAT_CONCRETE, {{plane, MAT_CONCRETE}});
}

// Indexed by PmTestLane, so a lane inserted in the enum needs its height inserted at the same
// place. The value is the top of a block, except for the two ceilings, where it is the underside.
const float s_laneHeights[PM_LANE_COUNT] = {
    0, 0, 8, 16, 18, 18.1f, 18.2f, 10, 10.2f, 8.5f, 8.9f, 9, 10, 0, 0, 0, 0, 1, 80, 160, 60, 40, 1, 1, 38, 40, 40,
};

struct WorldBox
{
    int entityNum;
    float mins[3];
    float maxs[3];
    int contents;
};
WorldBox s_boxes[PM_TEST_MAX_BOXES];
int s_boxCount;
// Kept at file scope, so the bytes given to the BSP reader still exist after PmTestWorld_Load
// returns, until the next load replaces them.
std::string s_mapBytes;

} // namespace

float PmTestWorld_LaneY(int lane)
{
    // The integer division gives 27 / 2 = 13, so lane 13 lies on y = 0, lane 0 at -3328 and lane
    // 26 at 3328.
    return (static_cast<float>(lane) - PM_LANE_COUNT / 2) * PM_TEST_LANE_SPACING;
}

float PmTestWorld_LaneHeight(int lane)
{
    return lane >= 0 && lane < PM_LANE_COUNT ? s_laneHeights[lane] : 0.0f;
}

BspTestMap PmTestWorld_MoveMap()
{
    BspTestMap map;
    AddMaterials(map);
    const float yMin = PmTestWorld_LaneY(0) - 1024, yMax = PmTestWorld_LaneY(PM_LANE_COUNT - 1) + 1024;
    AddBrush(map, -1024, yMin, -16, 1024, yMax, 0, MAT_CONCRETE);
    for (int lane = 0; lane < PM_LANE_COUNT; lane++)
    {
        const float y = PmTestWorld_LaneY(lane);
        const float h = s_laneHeights[lane];
        switch (lane)
        {
        case PM_LANE_WALL:
            // The wall is 240 wide in a spacing of 256, so it stays 8 short of the border with
            // each neighbouring lane.
            AddBrush(map, 20, y - 120, 0, 52, y + 120, 128, MAT_CONCRETE);
            break;
        case PM_LANE_STAIR_8:
        case PM_LANE_STAIR_16:
        case PM_LANE_STAIR_18:
        case PM_LANE_STAIR_18_1:
        case PM_LANE_STAIR_18_2:
        case PM_LANE_STAIR_10:
        case PM_LANE_STAIR_10_2:
            AddBrush(map, 20, y - 64, 0, 300, y + 64, h, MAT_CONCRETE);
            break;
        case PM_LANE_DROP_8_5:
        case PM_LANE_DROP_8_9:
        case PM_LANE_DROP_9:
        case PM_LANE_DROP_10:
            AddBrush(map, -300, y - 64, 0, 20, y + 64, h, MAT_CONCRETE);
            break;
        case PM_LANE_RAMP_70:
            AddRamp(map, y, 0.7f);
            break;
        case PM_LANE_RAMP_69:
            AddRamp(map, y, 0.69f);
            break;
        case PM_LANE_RAMP_50:
            AddRamp(map, y, 0.5f);
            break;
        case PM_LANE_CORNER:
            AddBrush(map, 20, y - 64, 0, 52, y + 64, 128, MAT_CONCRETE);
            AddBrush(map, -64, y + 20, 0, 20, y + 52, 128, MAT_CONCRETE);
            break;
        case PM_LANE_SLICK:
        case PM_LANE_NODAMAGE:
        case PM_LANE_SILENT:
            AddBrush(map, -300, y - 64, 0, 300, y + 64, h,
                     lane == PM_LANE_SLICK ? MAT_SLICK : lane == PM_LANE_NODAMAGE ? MAT_NODAMAGE : MAT_SILENT);
            break;
        case PM_LANE_FOLIAGE:
            AddBrush(map, -100, y - 64, 0, 100, y + 64, h, MAT_FOLIAGE);
            // Patches along the lane that only part of a standing player's box
            // reaches: above the head from 66 and from 60, beside it from 13
            // and from 10 off the centre line.
            AddBrush(map, 300, y - 64, 66, 400, y + 64, 128, MAT_FOLIAGE);
            AddBrush(map, 500, y - 64, 60, 600, y + 64, 128, MAT_FOLIAGE);
            AddBrush(map, 700, y + 13, 0, 800, y + 64, h, MAT_FOLIAGE);
            AddBrush(map, 900, y + 10, 0, 1000, y + 64, h, MAT_FOLIAGE);
            break;
        case PM_LANE_LADDER:
            AddBrush(map, 20, y - 32, 0, 300, y + 32, h, MAT_LADDER);
            break;
        case PM_LANE_MANTLE_LEDGE:
            AddBrush(map, 20, y - 64, 0, 300, y + 64, h, MAT_MANTLE_ON);
            break;
        case PM_LANE_MANTLE_STEP:
            // Ground at 30 behind a wall of 40 leaves a drop of 10 on the far side. The fall
            // through then adds the same wall as the plain lane; both lanes have to keep the same
            // height in s_laneHeights for that.
            AddBrush(map, 28, y - 64, 0, 300, y + 64, 30, MAT_CONCRETE);
            [[fallthrough]];
        case PM_LANE_MANTLE_WALL:
            AddBrush(map, 20, y - 64, 0, 28, y + 64, h, MAT_MANTLE_OVER);
            break;
        case PM_LANE_CEILING_60:
        case PM_LANE_CEILING_40:
            AddBrush(map, -100, y - 100, h, 100, y + 100, h + 16, MAT_CONCRETE);
            break;
        default:
            break;
        }
    }
    // Taken after the last brush, because a brush pushed later would not be counted as part of the
    // world.
    map.worldBrushCount = static_cast<int>(map.brushes.size());
    map.leafBrushLimit = 4;
    return map;
}

BspTestMap PmTestWorld_BrushField(int count, uint32_t seed)
{
    BspTestMap map = BspTest_RandomBrushes(count, seed);
    // The random field's materials are 0 solid, 1 clip, 2 water; the floor is solid.
    AddBrush(map, -4112, -4112, -16, 4112, 4112, 0, 0);
    // The walls along y run out to 4112 and so fill the corners; the two along x stop at 4096 and
    // meet them without overlapping.
    AddBrush(map, -4112, -4112, 0, -4096, 4112, 1024, 0);
    AddBrush(map, 4096, -4112, 0, 4112, 4112, 1024, 0);
    AddBrush(map, -4096, -4112, 0, 4096, -4096, 1024, 0);
    AddBrush(map, -4096, 4096, 0, 4096, 4112, 1024, 0);
    // A flight of 12 stairs of 8 along +x from the centre.
    for (int i = 0; i < 12; i++)
    {
        // Step i is a full block from the floor up to 8 * (i + 1): the first covers x 64..96 with
        // its top at 8, the last x 416..448 with its top at 96.
        const float x0 = 64.0f + 32.0f * static_cast<float>(i);
        AddBrush(map, x0, -96, 0, x0 + 32, 96, 8.0f * static_cast<float>(i + 1), 0);
    }
    map.worldBrushCount = static_cast<int>(map.brushes.size());
    return map;
}

bool PmTestWorld_Load(const BspTestMap &map, std::string *error)
{
    s_mapBytes = BspTest_MapFile(map);
    const char *name = "maps/mp/pm_test.d3dbsp";
    // Reading and building the collision world both run inside the guard, so an error in either
    // one ends up in the result and the message.
    return EngineEnv_Guarded(
        [&] {
            Com_ReadBspFromBuffer(name, s_mapBytes.data(), static_cast<int>(s_mapBytes.size()));
            uint32_t checksum = 0;
            CM_LoadMap(name, &checksum);
        },
        error);
}

void PmTestWorld_StartProcess(const BspTestMap &map, int hunkBytes)
{
    // The services and the hunk have to be up before the load, which relies on both.
    EngineEnv_StartCommonServices();
    Sys_UseTestClock(1000);
    Hunk_SetupSized(hunkBytes);
    BG_RegisterSharedDvars();
    std::string error;
    if (!PmTestWorld_Load(map, &error))
        abort();
}

void PmTestWorld_Unload()
{
    // Leaves s_mapBytes and the boxes as they are; a test that wants no boxes calls
    // PmTestWorld_ClearBoxes itself.
    Com_UnloadBsp();
}

void PmTestWorld_StandingPlayer(PlayerState *ps, float x, float y, float floorZ)
{
    // Fields not set below stay zero, among them the view angles, which is what makes the player
    // face +x.
    memset(ps, 0, sizeof(*ps));
    // The same moment at which PmTestWorld_StartProcess starts the test clock.
    ps->commandTime = 1000;
    ps->pm_type = PM_NORMAL;
    ps->gravity = 800;
    ps->speed = 190;
    ps->moveSpeedScaleMultiplier = 1.0f;
    // Needed because the zero left by memset would name entity 0 as the ground.
    ps->groundEntityNum = ENTITYNUM_WORLD;
    // Target and current height are equal, so no change of stance is under way at the start.
    ps->viewHeightTarget = PM_VIEWHEIGHT_STAND;
    ps->viewHeightCurrent = PM_VIEWHEIGHT_STAND;
    ps->origin[0] = x;
    ps->origin[1] = y;
    ps->origin[2] = floorZ + CM_SURFACE_CLIP_EPSILON;
}

void PmTestWorld_ClearBoxes()
{
    s_boxCount = 0;
}

void PmTestWorld_AddBox(int entityNum, const float mins[3], const float maxs[3], int contents)
{
    // A box beyond PM_TEST_MAX_BOXES is dropped without a report.
    if (s_boxCount >= PM_TEST_MAX_BOXES)
        return;
    WorldBox &box = s_boxes[s_boxCount++];
    box.entityNum = entityNum;
    Vec3_Copy(mins, box.mins);
    Vec3_Copy(maxs, box.maxs);
    box.contents = contents;
}

void PmTestWorld_Trace(TraceResult *result, const float start[3], const float mins[3], const float maxs[3],
                       const float end[3], int passEntityNum, int contentsMask)
{
    // Model 0 is the world. CM_TraceBoxInModel takes end before mins and maxs, unlike this
    // function's own parameters.
    CM_TraceBoxInModel(result, start, end, mins, maxs, 0, contentsMask);
    if (result->fraction < 1.0f || result->startSolid)
        result->hitType = TRACE_HITTYPE_DYNENT_BRUSH;
    for (int i = 0; i < s_boxCount; i++)
    {
        const WorldBox &box = s_boxes[i];
        // passEntityNum excludes boxes only; the world is traced whatever its value.
        if (box.entityNum == passEntityNum || !(box.contents & contentsMask))
            continue;
        const CollisionModelId handle = CM_SetupScratchBox(box.mins, box.maxs, box.contents);
        TraceResult hit;
        CM_ClearTraceResult(&hit);
        CM_TraceBoxInModel(&hit, start, end, mins, maxs, handle, contentsMask);
        // Only a strictly nearer box replaces the result, so on a tie the world or the earlier box
        // stays. With the world at 0.5 and two boxes at 0.25, the first box is reported. An
        // allSolid box wins at any fraction.
        if (hit.allSolid || hit.fraction < result->fraction)
        {
            // Saved before the copy, which would otherwise lose that the move began inside
            // something traced earlier.
            const bool startSolid = result->startSolid || hit.startSolid;
            *result = hit;
            result->startSolid = startSolid;
        }
        else if (hit.startSolid)
        {
            // The move began inside this box, but something else stopped it at least as early:
            // fraction and plane stay, and only the flag and contents are merged in.
            result->startSolid = 1;
            result->contents |= hit.contents;
        }
        else
            continue;
        // Reached from both branches above, so a box that only contributed startSolid also becomes
        // the reported entity.
        result->hitType = TRACE_HITTYPE_ENTITY;
        result->hitId = static_cast<uint16_t>(box.entityNum);
    }
}

void PmTestWorld_InstallTraces()
{
    PM_SetSideRow(PM_SIDE_CLIENT, PmTestWorld_Trace, nullptr);
    PM_SetSideRow(PM_SIDE_SERVER, PmTestWorld_Trace, nullptr);
}
