// Scans and parses arbitrary bytes as a game script file. Every outcome is a
// parse tree or a compile error; the first byte chooses whether debug
// positions are on (the error report then prints the file, line and marker).
#include "script/scr_debug.h"
#include "script/scr_parser.h"
#include "script/scr_vm.h"
#include "tests/support/engine_env.h"
#include "universal/com_error.h"
#include "win32/sys_clock.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready)
    {
        EngineEnv_StartCommonServices();
        // Errors in quick succession end the process: the fuzzer's clock
        // only moves when told to.
        Sys_UseTestClock(0);
        ready = true;
    }
    if (size == 0)
        return 0;
    const bool debug = data[0] & 1;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    Scr_SetDeveloperFlags(debug, false, false);
    Scr_InitDebugInfo();
    Scr_AddSourceBuffer("fuzz.gsc", 0, text.c_str(), static_cast<int>(text.size()));
    Scr_InitAllocNode();
    Scr_SetParseText(text.c_str());
    ScrParseNode *root = nullptr;
    std::string error;
    EngineEnv_Guarded([&] { Scr_ParseScriptText(&root); }, &error);
    Scr_ShutdownAllocNode();
    Scr_ReleaseUserStrings(SCR_STRING_USER_LOADING);
    return 0;
}
