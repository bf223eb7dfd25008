// Fixture of the profile, stats and auto-configuration tests: a temporary
// installation ("main" with an empty pack, "main_shared", "players") as the
// working folder, the dvar and command systems and the file system over it,
// the test clock, and a record of everything printed to the system console.
#pragma once

#include "database/fs.h"
#include "tests/support/engine_env.h"
#include "universal/cmd.h"
#include "universal/com_error.h"
#include "universal/com_main.h"
#include "universal/com_print.h"
#include "universal/com_profile.h"
#include "universal/com_stats.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "universal/threads.h"
#include "win32/sys_clock.h"
#include "win32/sys_critsect.h"
#include "win32/sys_files.h"
#include "win32/sys_main.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace profiletest
{

inline std::string g_printed;

inline void RecordPrint(PrintDestination destination, int, const char *text)
{
    if (destination == PRINT_DEST_SYSTEM_CONSOLE)
        g_printed += text;
}

class ProfileFixture : public testing::Test
{
protected:
    std::string root;

    void SetUp() override
    {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        Com_ForgetCommonDvarsForTests(); // those of an earlier test went with its dvar store
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(100000);
        root = EngineEnv_EnterTempFolder();
        ASSERT_FALSE(root.empty());
        mkdir("main", 0755);
        mkdir("main_shared", 0755);
        mkdir("players", 0755);
        // The base game folder must hold a pack: an empty zip (its end record) is one.
        WriteFile("main/test_empty.qzd", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
        // A table that fits every machine, for the profile changes that apply
        // the recommended settings (loose tables are read outside "main").
        WriteFile("main_shared/configure_mp.csv", "cpu ghz,sys mb\n0,128\ngpu\n*\n");
        WriteFile("main/configure_mp.cfg", "// every machine\n");
        g_printed.clear();
        Com_SetPrintTap(RecordPrint);
        FS_Startup("main");
        com_recommendedSet = Dvar_DeclareBool("com_recommendedSet", false, DVAR_ARCHIVE, "Use recommended settings");
        Stats_RegisterCommands();
        Stats_ClearAll(); // no stats are held yet, as at start-up
    }

    void TearDown() override
    {
        Com_SetPrintTap(nullptr);
        if (FS_Initialized())
            FS_ShutdownFileSystem();
        ASSERT_TRUE(EngineEnv_LeaveTempFolder());
        Sys_UseRealClock();
        EngineEnv_StopCommonServices();
    }

    static void WriteFile(const std::string &path, const std::string &bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << path;
    }

    static std::string ReadFile(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return "<missing>";
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static bool Exists(const std::string &path)
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }

    static std::string Printed()
    {
        return g_printed;
    }

    static bool PrintedContains(const std::string &part)
    {
        return g_printed.find(part) != std::string::npos;
    }

    // Makes a profile folder and chooses it as start-up does.
    static void StartWithProfile(const char *name)
    {
        ASSERT_TRUE(Com_CreateProfile(name));
        ASSERT_TRUE(FS_WritePlayersFile("profiles/active.txt", name, static_cast<int>(strlen(name))));
        Com_InitPlayerProfile(0);
        ASSERT_STREQ(Com_PlayerProfileName(), name);
    }

    // Runs fn under an error frame; returns the error message ("" when none)
    // and recovers (a fatal error, whose recovery would end the process, is
    // forgotten) so that the next error is not a recursive one.
    template <typename Fn>
    static std::string ErrorOf(Fn &&fn, ErrorKind *kind = nullptr)
    {
        if (Com_Guarded(fn))
            return "";
        std::string message = Com_ErrorMessage();
        if (kind)
            *kind = Com_ErrorStoredKind();
        if (Com_ErrorStoredKind() != ERR_FATAL)
            Com_RecoverFromError();
        else
            Com_ResetErrorStateForTests();
        Sys_AdvanceTestClock(1000); // never a burst of quick errors
        return message;
    }
};

} // namespace profiletest
