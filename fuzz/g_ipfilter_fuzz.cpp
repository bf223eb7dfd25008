// IP filter words and saved text: whatever the bytes, adding them never
// overflows a part or the list, and the saved text is a fixed point
// (write(read(x)) == x once written).
#include "server_game/g_cmds.h"

#include "tests/support/engine_env.h"
#include "universal/dvar.h"
#include "win32/sys_clock.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started)
    {
        started = true;
        Sys_UseTestClock(0);
        EngineEnv_StartCommonServices();
        EngineEnv_StartPrintCollect();
        Dvar_DeclareString("g_banIPs", "", DVAR_ARCHIVE, "IP addresses to ban");
    }
    if (size > 4096)
        return 0;
    EngineEnv_ClearPrinted();
    const std::string text(reinterpret_cast<const char *>(data), size);
    Dvar_AssignTextByName("g_banIPs", text.c_str(), DVAR_SOURCE_INTERNAL);
    G_ReadIPFilterList();
    const std::string once = Dvar_ReadStringByName("g_banIPs");
    G_ReadIPFilterList();
    if (once != Dvar_ReadStringByName("g_banIPs"))
        abort();
    const uint8_t address[4] = {static_cast<uint8_t>(size), 1, 2, 3};
    G_IsIPv4Filtered(address);
    G_IsAddressFiltered(text.c_str());
    return 0;
}
