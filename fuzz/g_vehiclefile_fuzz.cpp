// Vehicle file texts through the vehicle field table: a definition or a
// refusal (an unknown type keyword is a drop error, caught here), never a
// write beyond the record's fields or the 32-entry table. The same input is
// added until the table is full, so the table's end is reached too.
#include "server_game/g_vehicle.h"
#include "tests/support/engine_env.h"
#include "universal/com_memory.h"
#include "win32/sys_clock.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started)
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        Hunk_SetupSized(8 * 1024 * 1024);
        EngineEnv_StartPrintCollect();
        started = true;
    }
    if (size > 8191)
        return 0;
    EngineEnv_ClearPrinted();
    G_ResetVehiclesAndTurrets(false);
    const std::string text(reinterpret_cast<const char *>(data), size);
    for (int i = 0; i < MAX_VEHICLE_INFOS + 2; ++i)
    {
        std::string error;
        int index = -2;
        const std::string name = "fuzz_" + std::to_string(i);
        EngineEnv_Guarded([&] { index = G_AddVehicleInfoFromText(name.c_str(), text.c_str()); }, &error);
        if (index >= MAX_VEHICLE_INFOS || G_VehicleInfoCount() > MAX_VEHICLE_INFOS)
            __builtin_trap();
        if (index == -2)
            break; // a drop error: the same for every entry
        if (index < 0)
            continue;
        const VehicleInfo *info = G_VehicleInfo(index);
        const char *texts[] = {info->name,         info->turretWeapon,  info->lowIdleSnd,   info->highIdleSnd,
                               info->lowEngineSnd, info->highEngineSnd, info->turretSpinSnd, info->turretStopSnd};
        for (const char *t : texts)
        {
            if (!memchr(t, 0, VEHICLE_NAME_SIZE))
                __builtin_trap();
        }
        if (info->type < 0 || info->type >= VEH_TYPE_COUNT)
            __builtin_trap();
    }
    return 0;
}
