// Weapon file bytes through the weapon file parser with the real field table
// and custom kinds: a definition or none (the caller's fallback), never a
// crash; refusals of the custom kinds are drop errors, caught here.
#include "player/bg_weapons.h"
#include "player/pm_public.h"
#include "tests/support/engine_env.h"
#include "universal/com_memory.h"
#include "win32/sys_clock.h"

#include <cmath>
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
        BG_RegisterSharedDvars();
        EngineEnv_StartPrintCollect();
        started = true;
    }
    if (size > WEAPON_FILE_BODY_LIMIT + 64)
        return 0;
    // Each input starts from an empty hunk and bounce sound cache.
    Hunk_ClearAll();
    BG_ClearBounceSoundCache();
    EngineEnv_ClearPrinted();
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    std::string error;
    WeaponDef *def = nullptr;
    EngineEnv_Guarded(
        [&] {
            def = BG_ParseWeaponFile("fuzz_mp", "weapons/mp/fuzz_mp", bytes.data(), static_cast<int>(bytes.size()),
                                     static_cast<int>(bytes.size()));
        },
        &error);
    if (def)
    {
        // What the rest of the weapon code relies on.
        if (!def->internalName || !def->ammoName || !def->clipName || !def->displayName)
            __builtin_trap();
        if (!(def->adsTransInRate > 0.0f) || !(def->adsTransOutRate > 0.0f))
            __builtin_trap();
        for (int i = 0; i < WEAPON_VIEW_ANIM_COUNT; i++)
            if (!def->szXAnims[i])
                __builtin_trap();
        // The script strings live as long as the process: give them back.
        BG_ReleaseWeaponStrings(def);
    }
    return 0;
}
