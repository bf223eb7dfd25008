// Script test harness (see scr_harness.h).
#include "tests/support/scr_harness.h"

#include "script/scr_builtins.h"
#include "script/scr_compiler.h"
#include "script/scr_debug.h"
#include "script/scr_parsetree.h"
#include "script/scr_string.h"
#include "database/fs.h"
#include "tests/support/engine_env.h"
#include "tests/support/fs_zip_writer.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#ifndef VELMORA_SOURCE_DIR
// Used when the build passes no path. Source folders are then taken relative to the working
// directory, so ScrHarness_CopyScript finds its file only if the test starts in the root of the
// checkout.
#define VELMORA_SOURCE_DIR "."
#endif

namespace
{
struct HarnessFunction
{
    ScrBuiltinHandler function;
    bool developer;
};
struct HarnessMethod
{
    ScrBuiltinMethodHandler method;
    bool developer;
};
std::map<std::string, HarnessFunction> s_functions;
std::map<std::string, HarnessMethod> s_methods;
std::string s_output;
// The scripts of the game folder: loose files of the base game are not read,
// so they go into one pack, written again (and the file system restarted)
// when they change.
std::map<std::string, std::string> s_scripts;
// Set by ScrHarness_WriteFile and cleared by WritePack, so several writes before one load cost a
// single pack and a single restart.
bool s_packStale;
bool s_started;
bool s_developerScript;
// main() of the file loaded last, looked up while its pass was open.
ScrFunctionHandle s_main;

void Hb_Println()
{
    for (int i = 0; i < Scr_ParamCount(); ++i)
    {
        const char *text = Scr_ReadParamDebugText(i);
        // A null text counts as empty, because appending a null pointer to a std::string is
        // undefined. The texts of several arguments run together without a separator.
        s_output += text ? text : "";
    }
    s_output += "\n";
}

void Hb_Print()
{
    for (int i = 0; i < Scr_ParamCount(); ++i)
    {
        const char *text = Scr_ReadParamDebugText(i);
        s_output += text ? text : "";
    }
}

// Lookup callback that ScrHarness_Start hands to Scr_SetBuiltinTables. The match is exact and
// case-sensitive, and a null result means the name is not registered.
ScrBuiltinHandler Harness_GetFunction(const char **name, bool *developerOnly)
{
    auto it = s_functions.find(*name);
    if (it == s_functions.end())
        return nullptr;
    *developerOnly = it->second.developer;
    return it->second.function;
}

ScrBuiltinMethodHandler Harness_GetMethod(const char **name, bool *developerOnly)
{
    *developerOnly = false;
    auto it = s_methods.find(*name);
    if (it == s_methods.end())
        return nullptr;
    *developerOnly = it->second.developer;
    return it->second.method;
}

// Writes every entry of s_scripts again, not just the changed ones, so scripts from earlier writes
// stay available to later loads.
void WritePack()
{
    if (!s_packStale)
        return;
    std::vector<FsTestZipEntry> entries;
    for (const auto &s : s_scripts)
        entries.push_back(FsTestZipEntry{s.first, s.second, true});
    FsTest_WriteZip("main/qz_harness_scripts.qzd", entries);
    // The restart comes after the write so that the file system starts up with the new pack in
    // place.
    FS_ShutdownFileSystem();
    FS_Startup("main");
    s_packStale = false;
}
} // namespace

// A second registration under the same name replaces the first. ScrHarness_Start empties both
// tables, so a test adds its own built-ins after Start and before the load that uses them.
void ScrHarness_AddBuiltin(const char *name, ScrBuiltinHandler function, bool developerOnly)
{
    s_functions[name] = HarnessFunction{function, developerOnly};
}

void ScrHarness_AddMethod(const char *name, ScrBuiltinMethodHandler method, bool developerOnly)
{
    s_methods[name] = HarnessMethod{method, developerOnly};
}

void ScrHarness_Start(bool developerScript)
{
    EngineEnv_StartCommonServices();
    Sys_UseTestClock(1000);
    EngineEnv_StartFileSystem();
    ScrHarness_SetDeveloperScript(developerScript);
    Scr_InitVariables();
    Scr_InitLevelObjects();
    s_functions.clear();
    s_methods.clear();
    ScrHarness_AddBuiltin("println", Hb_Println);
    ScrHarness_AddBuiltin("print", Hb_Print);
    Scr_SetBuiltinTables(Harness_GetFunction, Harness_GetMethod);
    s_output.clear();
    s_scripts.clear();
    // With no scripts yet there is nothing to pack; the first ScrHarness_WriteFile sets the flag.
    s_packStale = false;
    // Collecting begins after the services are up, which keeps their startup prints out of
    // ScrHarness_TakeConsole.
    EngineEnv_StartPrintCollect();
    s_started = true;
}

// Does nothing unless the harness was started, so a second call has no effect.
void ScrHarness_Stop()
{
    if (!s_started)
        return;
    // Ends an open pass and drops the scripts while the level objects and common services they
    // rely on still exist.
    ScrHarness_Release();
    Scr_ShutdownLevelObjects(true);
    EngineEnv_StopPrintCollect();
    Scr_SetBuiltinTables(nullptr, nullptr);
    EngineEnv_StopCommonServices();
    Sys_UseRealClock();
    s_started = false;
}

void ScrHarness_SetDeveloperScript(bool developerScript)
{
    s_developerScript = developerScript;
    Scr_SetDeveloperFlags(true, developerScript, false);
}

void ScrHarness_WriteScript(const std::string &name, const std::string &text)
{
    ScrHarness_WriteFile(name + ".gsc", text);
}

// Changes only the map in memory; the text reaches the game folder when the next ScrHarness_Load
// calls WritePack. A path written twice keeps the last text.
void ScrHarness_WriteFile(const std::string &path, const std::string &text)
{
    s_scripts[path] = text;
    s_packStale = true;
}

std::string ScrHarness_SourcePath(const std::string &folder)
{
    return std::string(VELMORA_SOURCE_DIR) + "/" + folder;
}

bool ScrHarness_CopyScript(const std::string &folder, const std::string &name)
{
    // Binary mode keeps the line ends of the source file as they are.
    std::ifstream in(ScrHarness_SourcePath(folder) + "/" + name + ".gsc", std::ios::binary);
    if (!in)
        return false;
    std::stringstream text;
    text << in.rdbuf();
    ScrHarness_WriteScript(name, text.str());
    return true;
}

// Drops the previous scripts, refreshes the pack, then compiles inside EngineEnv_Guarded, which
// turns a raised error into a false result and a message. A script that is not found raises
// Com_Error itself, so both failures reach *error the same way.
bool ScrHarness_Load(const std::string &name, std::string *error)
{
    ScrHarness_Release();
    WritePack();
    // The recovery from an error sets the switches from the dvars.
    Scr_SetDeveloperFlags(true, s_developerScript, false);
    std::string message;
    const bool ok = EngineEnv_Guarded(
        [&] {
            Scr_BeginLoadScripts();
            if (!Scr_LoadScriptByName(name.c_str()))
                Com_Error(ERR_DROP, "Could not find script '%s'", name.c_str());
        },
        &message);
    // Looked up now because RunMain may be called after the pass has ended. The 0 of a failed load
    // makes RunMain answer "<no main>".
    s_main = ok ? Scr_LookupFunctionHandle(name.c_str(), "main") : 0;
    if (!ok)
    {
        // A compile error ends the pass.
        Scr_ShutdownAllocNode();
        Scr_ReleaseScripts();
    }
    if (error)
        *error = message;
    return ok;
}

ScrFunctionHandle ScrHarness_Function(const std::string &file, const std::string &function)
{
    return Scr_LookupFunctionHandle(file.c_str(), function.c_str());
}

std::string ScrHarness_RunMain(const std::string &file, int ticks)
{
    s_output.clear();
    // While the pass is open, file selects the script. Once it has ended, file is ignored and the
    // main() of the last load runs.
    const ScrFunctionHandle main = Scr_LoadingPassOpen() ? ScrHarness_Function(file, "main") : s_main;
    if (!main)
        return "<no main>";
    // Scripts run once their pass has ended.
    ScrHarness_FinishPass();
    // The started thread comes back as an object reference that the harness has to release. With
    // ticks at 0, the output holds only what was printed during this call.
    Scr_ReleaseObjectRef(Scr_RunLevelThread(main));
    for (int i = 0; i < ticks; ++i)
        Scr_AdvanceTime();
    return s_output;
}

std::string ScrHarness_TakeConsole()
{
    // Copied before the clear, so each call returns just the text printed since the one before.
    std::string text = EngineEnv_Printed();
    EngineEnv_ClearPrinted();
    return text;
}

void ScrHarness_FinishPass()
{
    if (Scr_LoadingPassOpen())
        Scr_FinishLoadScripts();
}

void ScrHarness_Release()
{
    if (Scr_LoadingPassOpen())
        Scr_FinishLoadScripts();
    Scr_CloseAnimTreePass();
    Scr_ReleaseScripts();
}

// Returns the live string, not a copy: ScrHarness_RunMain and ScrHarness_Start empty it, so a test
// that needs the text later has to copy it.
std::string &ScrHarness_Output()
{
    return s_output;
}
