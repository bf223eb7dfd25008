// Compiles arbitrary bytes as a game script file and, when they compile,
// runs main() on the level object and a few frames of script time after it:
// the machine's instructions, its values, threads, waits and notifications
// on whatever a script can say. Every outcome is output, a runtime error or
// a killed thread; none ends the process. The first byte chooses developer
// scripts (a runtime error then stops the scripts, as on a developer's
// server) and how many frames run after main().
// The test clock moves on at every reading, so a loop that never waits is
// stopped by the machine's own infinite-loop check within a few thousand
// turns instead of running for ever.
// After each input the level's objects are taken down and made again, as at
// a map change: every variable the input made must be free again then (the
// target stops on one left behind).
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "tests/support/engine_env.h"
#include "tests/support/scr_harness.h"
#include "win32/sys_clock.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int objects = -1, children = -1;
    if (size == 0)
        return 0;
    if (objects < 0)
    {
        ScrHarness_Start(false);
        objects = Scr_ObjectsInUse();
        children = Scr_ChildrenInUse();
    }
    Sys_UseTestClock(EngineEnv_NextFuzzInputClock());
    Sys_StepTestClock(100);
    const bool developer = (data[0] & 1) != 0;
    const int frames = (data[0] >> 1) & 7;
    ScrHarness_SetDeveloperScript(developer);
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    ScrHarness_WriteScript("fuzz", text);
    std::string error;
    if (ScrHarness_Load("fuzz", &error))
        EngineEnv_Guarded([&] { ScrHarness_RunMain("fuzz", frames); }, &error);
    Sys_StepTestClock(0);
    ScrHarness_Release();
    Scr_ShutdownLevelObjects(true);
    Scr_InitLevelObjects();
    EngineEnv_ClearPrinted();
    if (Scr_ObjectsInUse() != objects || Scr_ChildrenInUse() != children)
    {
        fprintf(stderr, "script variables left behind: %d objects and %d children in use, %d and %d before\n",
                Scr_ObjectsInUse(), Scr_ChildrenInUse(), objects, children);
        abort();
    }
    return 0;
}
