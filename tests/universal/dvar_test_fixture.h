// Fixture shared by the command and dvar tests: brings up the common services
// (critical sections, script strings, the dvar store and the command system)
// and records what reaches the system console and the log.
#pragma once

#include "tests/support/engine_env.h"
#include "universal/cmd.h"
#include "universal/com_print.h"
#include "universal/dvar.h"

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
        EngineEnv_StartCommonServices();
        g_console.clear();
        g_log.clear();
        Com_SetPrintTap(RecordPrint);
    }

    void TearDown() override
    {
        Com_SetPrintTap(nullptr);
        EngineEnv_StopCommonServices();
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

namespace dvartest
{

// The file system over a temporary folder ("main" and "players"), taken down
// with the fixture.
inline void StartFileSystem()
{
    EngineEnv_StartFileSystem();
}

// Writes a file the way the game's own files are written, so that "exec"
// finds it along the search paths.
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
