// Runs the hardware auto-configuration over an arbitrary "configure_mp.csv":
// every row is either applied or reported, nothing ends the process.
#include "universal/com_autoconfig.h"

#include "database/fs.h"
#include "script/scr_string.h"
#include "universal/cmd.h"
#include "universal/com_error.h"
#include "universal/dvar.h"
#include "universal/threads.h"
#include "win32/sys_critsect.h"
#include "win32/sys_main.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

static void FuzzSetUp()
{
    Sys_InitCriticalSections();
    Sys_InitMainThread();
    Scr_InitStrings();
    Dvar_Init();
    Cbuf_Init();
    Cmd_Init();
    char dir[] = "/tmp/com_autoconfig_fuzz_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0)
        abort();
    mkdir("main", 0755);
    mkdir("main_shared", 0755);
    static const char endRecord[22] = {'P', 'K', 5, 6};
    FILE *base = fopen("main/qz_00.qzd", "wb");
    fwrite(endRecord, 1, sizeof(endRecord), base);
    fclose(base);
    if (!Com_Guarded([] { FS_Startup("main"); }))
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
    if (!Com_Guarded([] { Com_AutoConfigure(0, false); }))
        abort(); // table content is reported, never raised
    return 0;
}
