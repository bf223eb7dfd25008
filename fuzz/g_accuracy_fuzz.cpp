// AI weapon accuracy graph text (what follows "WEAPONACCUFILE"): refused or
// at most 15 knots ending at x 1.0, never a read past the knot buffer or the
// 8192-byte text the file reader hands over.
#include "server_game/g_weapon.h"
#include "tests/support/engine_env.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started)
    {
        EngineEnv_StartFuzzing();
        EngineEnv_StartPrintCollect();
        started = true;
    }
    if (size >= 8192)
        return 0;
    EngineEnv_ClearPrinted();
    static char text[8192];
    memset(text, 0, sizeof(text));
    memcpy(text, data, size);
    float knots[16][2] = {};
    int count = -1;
    bool ok = false;
    EngineEnv_FuzzGuarded([&] { ok = G_ParseWeaponAccuracyGraph(text, "fuzz", knots, &count); });
    if (ok && (count < 1 || count > 15 || knots[count - 1][0] != 1.0f))
        __builtin_trap();
    return 0;
}
