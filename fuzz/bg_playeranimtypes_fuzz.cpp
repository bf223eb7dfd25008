// Player animation type list bytes ("mp/playeranimtypes.txt") through the
// registry's start: at most 64 names, each a non-empty token, or the drop
// error of an overlong list; never a crash.
#include "player/bg_weapons.h"
#include "player/pm_public.h"
#include "tests/support/engine_env.h"
#include "tests/support/xfile_writer.h"
#include "universal/com_memory.h"
#include "win32/sys_clock.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started)
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        Hunk_SetupSized(32 * 1024 * 1024);
        XFileTest_StartFileSystem();
        BG_RegisterSharedDvars();
        EngineEnv_StartPrintCollect();
        started = true;
    }
    if (size > 16384)
        return 0;
    Hunk_ClearAll();
    EngineEnv_ClearPrinted();
    XFileTest_Write("mp/playeranimtypes.txt", std::string(reinterpret_cast<const char *>(data), size));
    BG_ClearWeaponDefs();
    std::string error;
    if (!EngineEnv_Guarded([] { BG_InitWeaponDefs(); }, &error))
        return 0;
    const int count = BG_GetPlayerAnimTypeCount();
    if (count < 0 || count > PLAYER_ANIM_TYPE_LIMIT)
        __builtin_trap();
    for (int i = 0; i < count; i++)
    {
        const char *name = BG_GetPlayerAnimTypeName(i);
        if (!name || !name[0])
            __builtin_trap();
    }
    if (BG_GetPlayerAnimTypeName(count))
        __builtin_trap();
    return 0;
}
