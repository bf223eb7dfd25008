// Fixture shared by the command and dvar tests: brings up the critical
// sections, the script strings, the dvar store and the command system, and
// records what reaches the system console and the log.
#pragma once

#include "script/scr_string.h"
#include "universal/cmd.h"
#include "universal/com_print.h"
#include "universal/dvar.h"
#include "universal/threads.h"
#include "win32/sys_critsect.h"

#include <gtest/gtest.h>

#include <string>

namespace dvartest
{

inline std::string g_console;
inline std::string g_log;

inline void RecordPrint(PrintDestination destination, int channel, const char *text)
{
    (void)channel;
    if (destination == PRINT_DEST_SYSTEM_CONSOLE)
        g_console += text;
    else if (destination == PRINT_DEST_LOG)
        g_log += text;
}

class CmdDvarTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Sys_InitCriticalSections();
        Sys_InitMainThread();
        Scr_InitStrings();
        Dvar_Init();
        Cbuf_Init();
        Cmd_Init();
        g_console.clear();
        g_log.clear();
        Com_SetPrintTap(RecordPrint);
    }

    void TearDown() override
    {
        Com_SetPrintTap(nullptr);
        Dvar_Shutdown();
        Cmd_Shutdown();
    }

    // Runs one console line and returns what it printed on the system console.
    static std::string Run(const char *line)
    {
        g_console.clear();
        Cmd_RunCommandLine(0, line);
        return g_console;
    }

    static std::string Console()
    {
        return g_console;
    }
};

} // namespace dvartest

#include "database/fs.h"

#include <cstdio>
#include <sys/stat.h>

namespace dvartest
{

// Writes a file the way the game's own files are written, so that "exec"
// finds it along the search paths.
// The file system over the test's working folder ("main" and "players").
inline void StartFileSystem()
{
    if (FS_Initialized())
        return;
    mkdir("main", 0755);
    mkdir("players", 0755);
    // The base game folder must hold a pack: an empty zip (its end record) is one.
    if (FILE *pack = fopen("main/dvartest_empty.qzd", "wb"))
    {
        static const char endRecord[22] = {'P', 'K', 5, 6};
        fwrite(endRecord, 1, sizeof(endRecord), pack);
        fclose(pack);
    }
    FS_Startup("main");
}

inline bool WriteGameFile(const char *name, const std::string &text)
{
    StartFileSystem();
    return FS_WriteWholeFile(name, text.data(), static_cast<int>(text.size()));
}

inline std::string ReadGameFile(const char *name)
{
    StartFileSystem();
    void *buffer = nullptr;
    int length = FS_ReadFile(name, &buffer);
    if (length < 0 || !buffer)
        return "<missing>";
    std::string text(static_cast<const char *>(buffer), length);
    FS_ReleaseFileBuffer(buffer);
    return text;
}

} // namespace dvartest
