// Shock file bytes through the shock file loader (over the dvar list
// reader), then the parameter record: every field within its dvar's range,
// never a crash.
#include "player/pm_local.h"
#include "sound/snd.h"
#include "tests/support/engine_env.h"
#include "tests/support/shock_file_writer.h"
#include "tests/support/xfile_writer.h"
#include "win32/sys_clock.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

// Writes the input as the shock file "fuzz", loads it and reads the parameters back into a record,
// which is then checked field by field. The services and dvars are set up once and carry over from
// input to input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *const channels[] = {"weapon", "voice", "music"};
    static bool started = false;
    if (!started)
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        SND_SetChannelNames(channels, 3);
        XFileTest_StartFileSystem();
        BG_RegisterSharedDvars();
        EngineEnv_StartPrintCollect();
        started = true;
    }
    if (size > 65536)
        return 0;
    EngineEnv_ClearPrinted();
    if (!ShockFile_Write("fuzz", std::string(reinterpret_cast<const char *>(data), size)))
        return 0;
    // Runs without a guard, so an error raised by the load or the read is not caught here.
    BG_LoadShellShockFile("fuzz");
    ShellShockParams params;
    BG_ReadShellShockParams(&params);
    // The negated comparison also traps on a NaN, which "<= 0.0f" would let through.
    if (params.screenType < 0 || params.screenType > 2 || !(params.viewKickRate > 0.0f))
        __builtin_trap();
    // Each text must end within its own array; the search is bounded by the array's size.
    if (std::memchr(params.soundLoop, 0, sizeof(params.soundLoop)) == nullptr ||
        std::memchr(params.soundRoomType, 0, sizeof(params.soundRoomType)) == nullptr)
        __builtin_trap();
    for (int i = 0; i < 3; i++)
        if (!(params.channelVolumes[i] >= 0.0f && params.channelVolumes[i] <= 1.0f))
            __builtin_trap();
    return 0;
}
