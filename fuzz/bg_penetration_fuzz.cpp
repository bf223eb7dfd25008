// Penetration table texts: 116 depths or the table's drop error, never a crash.
#include "player/bg_weapons.h"
#include "tests/support/engine_env.h"
#include "win32/sys_clock.h"

#include <cmath>
#include <cstdint>
#include <string>

// Parses the input as a penetration table, then reads the depth of every penetrate type and
// surface and traps on one that is not finite. The reads follow a refused text too, so whatever
// table it leaves behind is checked as well.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started)
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        EngineEnv_StartPrintCollect();
        started = true;
    }
    if (size > 8192)
        return 0;
    EngineEnv_ClearPrinted();
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::string error;
    EngineEnv_Guarded([&] { BG_ParsePenetrationTable(text.c_str()); }, &error);
    WeaponDef def = {};
    for (int type = 0; type < PENETRATE_COUNT; type++)
    {
        def.penetrateType = type;
        // Also asks for the surfaces just outside the range, -1 and SURF_TYPE_COUNT.
        for (int s = -1; s <= SURF_TYPE_COUNT; s++)
            if (!std::isfinite(BG_GetPenetrationDepth(s, &def)))
                __builtin_trap();
    }
    return 0;
}
