// Physics collision map texts: both passes of the loader over arbitrary text
// either give a map or null with a print; nothing reads out of bounds and no
// error unwinds. A map that loads has its bounds and cells queried.
#include "collision/cm_physcollmap.h"
#include "tests/support/engine_env.h"
#include "universal/com_error.h"
#include "universal/com_memory.h"
#include "universal/com_parse.h"
#include "win32/sys_clock.h"

#include <cstddef>
#include <cstdint>
#include <string>

static void *FuzzAlloc(int size)
{
    return Hunk_Alloc(size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started)
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        EngineEnv_StartPrintCollect(); // keep the prints off the terminal
        started = true;
    }
    // The mass cells test every geom: larger texts only slow the run down.
    if (size > (1u << 14))
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    Hunk_SetupSized(64 * 1024 * 1024);
    std::string error;
    const bool ok = EngineEnv_Guarded(
        [&] {
            const int count = CM_CountPhysicsCollMapGeoms(text.c_str(), "phys_collmaps/fuzz.map");
            if (!count)
                return;
            PhysicsCollisionMap *map = ParsePhysicsCollMap(text.c_str(), "phys_collmaps/fuzz.map", count, FuzzAlloc);
            if (!map)
                return;
            if (map->geomCount <= 0 || map->geomCount > count)
                __builtin_trap();
            const float point[3] = {0, 0, 0}, half[3] = {4, 4, 4};
            CM_PhysCollMapCellTouches(map, point, half);
            for (int i = 0; i < map->geomCount; i++)
            {
                float mins[3], maxs[3];
                CM_PhysCollGeomBounds(&map->geoms[i], mins, maxs);
            }
        },
        &error);
    // Every failure of a collision map is a print: nothing may unwind.
    if (!ok || Com_ParseSessionDepth() != 0)
        __builtin_trap();
    EngineEnv_ClearPrinted();
    Hunk_Shutdown();
    return 0;
}
