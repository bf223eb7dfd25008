// Test environment of the common services (see engine_env.h).
#include "tests/support/engine_env.h"

#include "animation/xanim.h"
#include "database/fs.h"
#include "script/scr_string.h"
#include "universal/cmd.h"
#include "universal/com_main.h"
#include "universal/com_print.h"
#include "universal/dvar.h"
#include "universal/threads.h"
#include "win32/sys_console.h"
#include "win32/sys_critsect.h"
#include "win32/sys_files.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

// Size of the redirect buffer: prints are handed over whenever it fills, so
// it only bounds how often, not how much is collected.
constexpr int ENGINE_ENV_REDIRECT_SIZE = 64 * 1024;

static std::string s_tempFolder;
static char s_redirectBuffer[ENGINE_ENV_REDIRECT_SIZE];
static std::string s_printed;
static bool s_collecting;

// ---------------------------------------------------------------------------
// The common services

void EngineEnv_StartCommonServices()
{
    Sys_InitCriticalSections();
    Sys_InitMainThread();
    // The errors of an earlier test, perhaps on a test clock since set back,
    // are not quick predecessors of this one's.
    Com_ResetErrorStateForTests();
    // A dvar store an earlier test left up holds texts of the string table
    // that starts afresh here: it goes first.
    if (Dvar_IsInitialized())
        Dvar_Shutdown();
    Scr_InitStrings();
    XAnim_ForgetEndNotifyString();
    Dvar_Init();
    Cbuf_Init();
    Cmd_Init();
}

void EngineEnv_StartFuzzing()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    EngineEnv_StartCommonServices();
    Sys_UseTestClock(1000);
}

int EngineEnv_NextFuzzInputClock()
{
    // Past about 35000 inputs the reading wraps to negative, as the platform
    // clock of a long-running process does; counted unsigned so that the
    // wrap itself is defined.
    static uint32_t clock = 1000;
    clock += 60000;
    return static_cast<int>(clock);
}

void EngineEnv_StopCommonServices()
{
    // The next start begins the script strings afresh: a string kept across
    // starts would be released later by an id that no longer names it. Model
    // instances a test's spawns built hold memory-tree blocks and duplicate
    // tables, as the level's end gives them back; left in the pool, a later
    // test's entity of the same number would free them again, by then as
    // blocks of other strings.
    Com_DestroyAllDObjs();
    DObj_ReleaseEmptyPartMask();
    if (FS_Initialized())
        FS_ShutdownFileSystem();
    EngineEnv_LeaveTempFolder();
    Dvar_Shutdown();
    // The records went with the store. The common dvars that the print
    // router and the script switches read whether or not they are registered
    // read as unregistered again, not as whatever record takes their place,
    // and the script switches follow them as at a program's start.
    com_dedicated = com_developer = com_developerScript = com_logfile = com_filterOutput = nullptr;
    Com_UpdateScriptDeveloperFlags();
    Cmd_Shutdown();
}

// ---------------------------------------------------------------------------
// A temporary working folder and the file system over it

const std::string &EngineEnv_EnterTempFolder()
{
    if (!s_tempFolder.empty())
        return s_tempFolder;
    char pattern[] = "/tmp/velmora_test_XXXXXX";
    if (mkdtemp(pattern) && chdir(pattern) == 0)
        s_tempFolder = pattern;
    else
        fprintf(stderr, "EngineEnv_EnterTempFolder: no temporary folder\n");
    return s_tempFolder;
}

bool EngineEnv_LeaveTempFolder()
{
    if (s_tempFolder.empty())
        return true;
    if (chdir("/") != 0)
    {
        fprintf(stderr, "EngineEnv_LeaveTempFolder: chdir failed\n");
        return false;
    }
    Sys_RemoveDirectoryTree(s_tempFolder.c_str());
    s_tempFolder.clear();
    return true;
}

void EngineEnv_StartFileSystem()
{
    if (FS_Initialized())
        return;
    EngineEnv_EnterTempFolder();
    mkdir("main", 0755);
    mkdir("players", 0755);
    // An empty zip (its end record alone) is a pack.
    if (FILE *pack = fopen("main/engine_env_empty.qzd", "wb"))
    {
        static const char endRecord[22] = {'P', 'K', 5, 6};
        fwrite(endRecord, 1, sizeof(endRecord), pack);
        fclose(pack);
    }
    // Every installation has its defaults file: a file-system restart (a map
    // start) refuses a folder without one.
    if (FILE *defaults = fopen("main/default_mp.cfg", "wb"))
    {
        fputs("// defaults of the test installation\n", defaults);
        fclose(defaults);
    }
    FS_Startup("main");
}

// ---------------------------------------------------------------------------
// Prints

static void EngineEnv_CollectRedirect(char *buffer)
{
    s_printed += buffer;
}

void EngineEnv_StartPrintCollect()
{
    s_printed.clear();
    s_collecting = true;
    Com_StartPrintRedirect(s_redirectBuffer, sizeof(s_redirectBuffer), EngineEnv_CollectRedirect);
}

void EngineEnv_StopPrintCollect()
{
    if (!s_collecting)
        return;
    s_collecting = false;
    Com_StopPrintRedirect();
}

std::string EngineEnv_Printed()
{
    if (!s_collecting)
        return s_printed;
    // Stopping hands over what the buffer holds.
    Com_StopPrintRedirect();
    std::string all = s_printed;
    Com_StartPrintRedirect(s_redirectBuffer, sizeof(s_redirectBuffer), EngineEnv_CollectRedirect);
    return all;
}

void EngineEnv_ClearPrinted()
{
    // What the buffer still holds was printed before the clear.
    if (s_collecting)
    {
        Com_StopPrintRedirect();
        Com_StartPrintRedirect(s_redirectBuffer, sizeof(s_redirectBuffer), EngineEnv_CollectRedirect);
    }
    s_printed.clear();
}

int EngineEnv_CountOccurrences(const std::string &text, const std::string &what)
{
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        count++;
    return count;
}

// ---------------------------------------------------------------------------
// The terminal console read from a pipe

bool EngineEnv_OpenConsolePipe(int fds[2])
{
    if (pipe(fds) != 0)
    {
        fds[0] = fds[1] = -1;
        return false;
    }
    Sys_ConsoleSetInputFd(fds[0], true);
    Sys_CreateConsole();
    return true;
}

void EngineEnv_CloseConsoleWriter(int fds[2])
{
    if (fds[1] >= 0)
        close(fds[1]);
    fds[1] = -1;
}

void EngineEnv_CloseConsolePipe(int fds[2])
{
    Sys_DestroyConsole();
    Sys_ConsoleSetInputFd(-1, false);
    if (fds[0] >= 0)
        close(fds[0]);
    fds[0] = -1;
    EngineEnv_CloseConsoleWriter(fds);
}
