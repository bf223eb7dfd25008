// Runs the hardware auto-configuration over an arbitrary "configure_mp.csv":
// every row is either applied or reported, nothing ends the process.
#include "universal/com_autoconfig.h"

#include "tests/support/engine_env.h"
#include "universal/com_error.h"
#include "universal/dvar.h"
#include "win32/sys_main.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

static void FuzzFolderAndFiles()
{
    if (EngineEnv_EnterTempFolder().empty())
        abort();
    mkdir("main_shared", 0755); // where the table is read from
    if (!EngineEnv_FuzzGuarded([] { EngineEnv_StartFileSystem(); }))
        abort();
}

static void FuzzSetUp()
{
    EngineEnv_StartFuzzing();
    FuzzFolderAndFiles();
    sys_info.configureGHz = 2.0;
    sys_info.sysMB = 512;
    snprintf(sys_info.gpuDescription, sizeof(sys_info.gpuDescription), "NVIDIA GeForce 8800 GTX");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (FuzzSetUp(), true);
    (void)ready;
    // The dvars a table names stay, up to two sections' worth per input:
    // before they could fill the table (a fatal error, rightly, but one of
    // this loop's making) the services start afresh.
    if (Dvar_Count() + 2 * CONFIG_MAX_DVARS + 64 >= DVAR_MAX_COUNT)
    {
        EngineEnv_StopCommonServices();
        EngineEnv_StartCommonServices();
        FuzzFolderAndFiles();
    }
    FILE *file = fopen("main_shared/configure_mp.csv", "wb");
    if (!file)
        return 0;
    fwrite(data, 1, size, file);
    fclose(file);
    if (!EngineEnv_FuzzGuarded([] { Com_AutoConfigure(0, false); }))
        abort(); // table content is reported, never raised
    return 0;
}
