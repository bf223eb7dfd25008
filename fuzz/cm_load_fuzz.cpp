// CM_LoadMap and the primary lights from arbitrary BSP bytes: every input
// either loads or raises a drop error; nothing reads out of bounds. A loaded
// map is then traced once.
#include "collision/cm_public.h"
#include "database/db_bsp.h"
#include "tests/support/engine_env.h"
#include "universal/com_error.h"
#include "universal/com_memory.h"
#include "win32/sys_clock.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    EngineEnv_StartFuzzing();
    if (size > (1u << 22))
        return 0;
    Hunk_SetupSized(64 * 1024 * 1024);
    EngineEnv_FuzzGuarded([&] {
        Com_ReadBspFromBuffer("maps/mp/fuzz.d3dbsp", data, static_cast<int>(size));
        uint32_t checksum;
        CM_LoadMap("maps/mp/fuzz.d3dbsp", &checksum);
        // A loaded map is traced once.
        const float start[3] = {0, 0, 64}, end[3] = {128, 64, -64};
        const float mins[3] = {-15, -15, 0}, maxs[3] = {15, 15, 70};
        TraceResult result;
        CM_ClearTraceResult(&result);
        CM_TraceBoxInModel(&result, start, end, mins, maxs, 0, -1);
        CM_ClearTraceResult(&result);
        CM_TraceBoxInModel(&result, start, start, mins, maxs, 0, -1);
        CM_PointContentsInModel(start, 0);
    });
    // The server's level load reads the level's primary lights from the same
    // file (apart, so that a file without them still reaches the map load).
    if (Com_IsBspLoaded())
        EngineEnv_FuzzGuarded([&] { Com_LoadWorld("maps/mp/fuzz.d3dbsp"); });
    Com_UnloadWorld();
    Com_UnloadBsp();
    // The hunk goes, and the collision map with it.
    Hunk_Shutdown();
    return 0;
}
