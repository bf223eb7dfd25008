// Compiles arbitrary bytes as a game script file and, when they compile,
// runs main() on the level object and a few frames of script time after it:
// the machine's instructions, its values, threads, waits and notifications
// on whatever a script can say. Every outcome is output, a runtime error or
// a killed thread; none ends the process. The first byte chooses developer
// scripts (bit 0), how many frames run after main() (bits 1-3), developer
// mode (bit 4: a runtime error then drops the level from inside the running
// call, as on a developer's server) and a pool made small before main()
// runs (bits 5-6: none, the objects, the children or the memory tree, with
// bit 7 choosing how much room is left), so that running out of it ends the
// level from inside a call with a terminal error.
// The test clock moves on at every reading, so a loop that never waits is
// stopped by the machine's own infinite-loop check within a few thousand
// turns instead of running for ever.
// After each input the level's objects are taken down and made again, as at
// a map change: every variable the input made must be free again then, and
// every string and memory-tree node the run took must be given back, also
// after a drop from inside a call (the target stops on one left behind).
#include "script/scr_memorytree.h"
#include "script/scr_string.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "tests/support/engine_env.h"
#include "tests/support/scr_assembler.h"
#include "tests/support/scr_harness.h"
#include "universal/com_error.h"
#include "win32/sys_clock.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

enum FuzzPool
{
    FUZZ_POOL_NONE,
    FUZZ_POOL_OBJECTS,
    FUZZ_POOL_CHILDREN,
    FUZZ_POOL_TREE,
};

// What a small pool's filling took, given back after the run.
struct FuzzFill
{
    std::vector<ScrVarId> objects;
    std::vector<ScrVarId> children;
    std::vector<uint16_t> nodes; // one memory-tree node each
};

// Takes the chosen pool's free entries until `room` are left.
void FillPool(int pool, int room, FuzzFill *fill)
{
    if (pool == FUZZ_POOL_OBJECTS)
        while (Scr_ObjectsInUse() < SCR_OBJECT_POOL_SIZE - 1 - room)
            fill->objects.push_back(Scr_NewStruct());
    else if (pool == FUZZ_POOL_CHILDREN)
        while (Scr_ChildrenInUse() < SCR_CHILD_POOL_SIZE - 1 - room)
            fill->children.push_back(Scr_AllocAnonVariable());
    else if (pool == FUZZ_POOL_TREE)
        for (int n = ScrAsm_FreeTreeNodes() - room; n > 0; --n)
            fill->nodes.push_back(MT_AllocIndex(1));
}

// The memory tree's nodes always go back; the variables only when no reset
// of the variable pools follows (after a drop from inside a call the
// shutdown resets them, which frees these too).
void GiveBackFill(FuzzFill *fill, bool variablesReset)
{
    for (uint16_t node : fill->nodes)
        MT_ReleaseIndex(1, node);
    if (!variablesReset)
    {
        for (ScrVarId object : fill->objects)
            Scr_ReleaseObjectRef(object);
        for (ScrVarId child : fill->children)
            Scr_FreeAnonVariable(child);
    }
    *fill = FuzzFill{};
}

} // namespace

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
    const bool developerScript = (data[0] & 1) != 0;
    const int frames = (data[0] >> 1) & 7;
    const bool developer = (data[0] & 0x10) != 0;
    const int pool = (data[0] >> 5) & 3;
    const int room = (data[0] & 0x80) ? 256 : 16;
    ScrHarness_SetDeveloperScript(developerScript);
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    ScrHarness_WriteScript("fuzz", text);
    std::string error;
    if (ScrHarness_Load("fuzz", &error))
    {
        ScrHarness_FinishPass();
        const int strings = Scr_StringCount();
        const int freeNodes = ScrAsm_FreeTreeNodes();
        // Loading set the switches from the dvars; developer mode is this
        // run's.
        Scr_SetDeveloperFlags(true, developerScript, developer);
        FuzzFill fill;
        FillPool(pool, room, &fill);
        // As EngineEnv_Guarded, but the recovery comes once the level is
        // down and its strings are counted: it publishes the error's text
        // as strings of its own.
        Sys_AdvanceTestClock(1000);
        const bool ran = Com_Guarded([&] { ScrHarness_RunMain("fuzz", frames); });
        const bool variablesReset = Scr_CallDepth() != 0;
        GiveBackFill(&fill, variablesReset);
        Scr_SetDeveloperFlags(true, developerScript, false);
        Sys_StepTestClock(0);
        Scr_ShutdownLevelObjects(true);
        if (Scr_StringCount() != strings || ScrAsm_FreeTreeNodes() != freeNodes)
        {
            fprintf(stderr,
                    "script values left behind%s: %d strings and %d free memory-tree nodes, %d and %d before main()\n",
                    variablesReset ? " after a drop from inside a call" : "", Scr_StringCount(),
                    ScrAsm_FreeTreeNodes(), strings, freeNodes);
            abort();
        }
        if (!ran)
            Com_RecoverFromError();
    }
    else
    {
        Sys_StepTestClock(0);
        Scr_ShutdownLevelObjects(true);
    }
    ScrHarness_Release();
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
