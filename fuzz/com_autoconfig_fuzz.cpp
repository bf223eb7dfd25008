// Runs the hardware auto-configuration over an arbitrary "configure_mp.csv":
// every row is either applied or reported, nothing ends the process.
#include "universal/com_autoconfig.h"

#include "tests/support/engine_env.h"
#include "universal/com_error.h"
#include "win32/sys_main.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

static void FuzzSetUp()
{
    EngineEnv_StartFuzzing();
    if (EngineEnv_EnterTempFolder().empty())
        abort();
    mkdir("main_shared", 0755); // where the table is read from
    if (!EngineEnv_FuzzGuarded([] { EngineEnv_StartFileSystem(); }))
        abort();
    sys_info.configureGHz = 2.0;
    sys_info.sysMB = 512;
    snprintf(sys_info.gpuDescription, sizeof(sys_info.gpuDescription), "NVIDIA GeForce 8800 GTX");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (FuzzSetUp(), true);
    (void)ready;
    FILE *file = fopen("main_shared/configure_mp.csv", "wb");
    if (!file)
        return 0;
    fwrite(data, 1, size, file);
    fclose(file);
    if (!EngineEnv_FuzzGuarded([] { Com_AutoConfigure(0, false); }))
        abort(); // table content is reported, never raised
    return 0;
}
