// Compiled test scripts on a game harness level; see g_script_calls.h.
#include "tests/support/g_script_calls.h"

#include "script/scr_vm.h"
#include "tests/support/engine_env.h"
#include "universal/com_error.h"

#include <sys/stat.h>

namespace
{
// Set before the guarded load, so that GameScripts_Release also cleans up after a script that
// failed to compile.
bool s_loaded;
} // namespace

void GameScripts_WritePack(const std::vector<FsTestZipEntry> &files)
{
    EngineEnv_EnterTempFolder();
    mkdir("main", 0755);
    FsTest_WriteZip("main/qz_test_scripts.qzd", files);
}

bool GameScripts_Load(const char *name, ScrGetFunctionFn getFunction, ScrGetMethodFn getMethod, std::string *error)
{
    Scr_InitLevelObjects();
    Scr_SetBuiltinTables(getFunction, getMethod);
    Scr_SetDeveloperFlags(true, true, false);
    s_loaded = true;
    return EngineEnv_Guarded(
        [&] {
            Scr_BeginLoadScripts();
            // A missing script becomes an error the guard catches, so the caller gets false and a
            // message.
            if (!Scr_LoadScriptByName(name))
                Com_Error(ERR_DROP, "Could not find script '%s'", name);
        },
        error);
}

ScrFunctionHandle GameScripts_Function(const char *file, const char *function)
{
    return Scr_LookupFunctionHandle(file, function);
}

void GameScripts_EndPass()
{
    // Makes a second call, or one with no pass open, do nothing.
    if (Scr_LoadingPassOpen())
        Scr_FinishLoadScripts();
}

void GameScripts_Release()
{
    if (!s_loaded)
        return;
    // Cleared first, so a second release returns at once. The scripts go before the level objects,
    // and the lookups last.
    s_loaded = false;
    Scr_ReleaseScripts();
    Scr_ShutdownLevelObjects(true);
    Scr_SetBuiltinTables(nullptr, nullptr);
}
