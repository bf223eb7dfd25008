// The platform entry's pieces: the joined command line, "allowdupe", the lock
// file name, the system texts, and the hardware helpers.
#include "tests/support/engine_env.h"
#include "universal/cmd.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "universal/threads.h"
#include "win32/sys_clock.h"
#include "win32/sys_main.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

TEST(SysEntry, CommandLineJoinsAndQuotes)
{
    const char *argv[] = {"velmora", "+set", "sv_hostname", "My Server", "+map", "mp_x"};
    char line[SYS_MAX_COMMAND_LINE];
    Sys_BuildCommandLine(6, const_cast<char **>(argv), line, sizeof(line));
    EXPECT_STREQ(line, "+set sv_hostname \"My Server\" +map mp_x");
    // A tab splits words as a blank does: such an argument is quoted too.
    const char *tabArgv[] = {"velmora", "+say", "a\tb"};
    Sys_BuildCommandLine(3, const_cast<char **>(tabArgv), line, sizeof(line));
    EXPECT_STREQ(line, "+say \"a\tb\"");

    std::string longArg(3000, 'x');
    const char *longArgv[] = {"velmora", longArg.c_str()};
    Sys_BuildCommandLine(2, const_cast<char **>(longArgv), line, sizeof(line));
    EXPECT_EQ(std::string(line).size(), static_cast<size_t>(SYS_MAX_COMMAND_LINE - 1));
}

TEST(SysEntry, AllowDupeNeedsASeparator)
{
    struct
    {
        const char *line;
        bool allows;
    } cases[] = {
        {"allowdupe", true},         {"allowdupe +set a 1", true}, {"ALLOWDUPE\t+quit", true},
        {"allowdupes +quit", false}, {"+allowdupe", false},       {"allowdupe\x80", true},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Sys_CommandLineAllowsDupe(c.line), c.allows) << c.line;
}

TEST(SysEntry, LockFileNameFromProgramPath)
{
    Sys_SetLockFileName("/opt/game/velmora");
    EXPECT_STREQ(Sys_LockFileName(), "__velmora");
    Sys_SetLockFileName("C:\\Games\\Velmora.exe");
    EXPECT_STREQ(Sys_LockFileName(), "__Velmora");
    Sys_SetLockFileName("");
    EXPECT_STREQ(Sys_LockFileName(), "");
    // No base name before the first dot: no lock file, never one named "__"
    // that programs of other names would share.
    for (const char *path : {"/opt/game/", "/opt/game/.velmora"})
    {
        Sys_SetLockFileName(path);
        EXPECT_STREQ(Sys_LockFileName(), "") << path;
    }
    // Without a name there is nothing to lock.
    EXPECT_TRUE(Sys_CheckSingleInstance());
}

TEST(SysEntry, SystemTextsByKey)
{
    char path[] = "/tmp/velmora_loc_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char text[] = "english\r\n"
                        "WIN_DISK_FULL_TITLE \"Disk full\"\r\n"
                        "// a comment\n"
                        "WIN_DISK_FULL_BODY \"There is no room left.\"\n"
                        "WIN_EMPTY \"\"\n"
                        "WIN_AFTER_EMPTY \"never reached\"\n";
    ASSERT_EQ(write(fd, text, sizeof(text) - 1), static_cast<ssize_t>(sizeof(text) - 1));
    close(fd);

    Sys_LoadSystemTextsFrom(path);
    EXPECT_STREQ(Sys_SystemText("WIN_DISK_FULL_TITLE"), "Disk full");
    EXPECT_STREQ(Sys_SystemText("WIN_DISK_FULL_BODY"), "There is no room left.");
    EXPECT_STREQ(Sys_SystemText("WIN_MISSING"), "WIN_MISSING");
    // Keys compare exactly; an empty value gives the key.
    EXPECT_STREQ(Sys_SystemText("win_disk_full_title"), "win_disk_full_title");
    EXPECT_STREQ(Sys_SystemText("WIN_EMPTY"), "WIN_EMPTY");
    EXPECT_STREQ(Sys_SystemText("WIN_AFTER_EMPTY"), "WIN_AFTER_EMPTY");
    unlink(path);

    // A value longer than the copy holds is cut to it, never an error.
    char longPath[] = "/tmp/velmora_loc_XXXXXX";
    ASSERT_GE(fd = mkstemp(longPath), 0);
    const std::string longValue(3000, 'x');
    const std::string longText = "english\nWIN_OUT_OF_MEM_BODY \"" + longValue + "\"\n";
    ASSERT_EQ(write(fd, longText.data(), longText.size()), static_cast<ssize_t>(longText.size()));
    close(fd);
    Sys_LoadSystemTextsFrom(longPath);
    EXPECT_EQ(std::string(Sys_SystemText("WIN_OUT_OF_MEM_BODY")), longValue.substr(0, VA_BUFFER_SIZE - 1));
    unlink(longPath);

    // A file longer than the text buffer is cut to it: a value running over
    // the buffer's last byte ends there.
    char bigPath[] = "/tmp/velmora_loc_XXXXXX";
    ASSERT_GE(fd = mkstemp(bigPath), 0);
    const std::string filler = "english\n//" + std::string(SYS_SYSTEM_TEXT_SIZE - 26, '-') + "\n";
    const std::string bigText = filler + "WIN_CUT \"abcdefgh\"\n";
    ASSERT_EQ(bigText.find("abc") + 5, static_cast<size_t>(SYS_SYSTEM_TEXT_SIZE - 1));
    ASSERT_EQ(write(fd, bigText.data(), bigText.size()), static_cast<ssize_t>(bigText.size()));
    close(fd);
    Sys_LoadSystemTextsFrom(bigPath);
    EXPECT_STREQ(Sys_SystemText("WIN_CUT"), "abcde");
    unlink(bigPath);

    Sys_LoadSystemTextsFrom("/nonexistent/localization.txt");
    EXPECT_STREQ(Sys_SystemText("WIN_DISK_FULL_TITLE"), "WIN_DISK_FULL_TITLE");
}

TEST(SysHardware, MemoryIsRoundedUpAndCapped)
{
    EXPECT_EQ(Sys_MemoryBytesToMB(2ull << 30), 1024);
    EXPECT_EQ(Sys_MemoryBytesToMB(512ull << 20), 512);
    EXPECT_EQ(Sys_MemoryBytesToMB((512ull << 20) + 1), 513);
}

TEST(SysHardware, ChangeNeedsTenPercentOrThirtyTwoMegabytes)
{
    sys_info.configureGHz = 2.0;
    sys_info.sysMB = 1024;
    Sys_SetVideoCardName("");
    EXPECT_FALSE(Sys_HardwareDiffers(2.1, 1024, ""));   // 5% off
    EXPECT_TRUE(Sys_HardwareDiffers(2.3, 1024, ""));    // 15% off
    EXPECT_TRUE(Sys_HardwareDiffers(1.7, 1024, ""));
    EXPECT_FALSE(Sys_HardwareDiffers(2.0, 1000, ""));
    EXPECT_TRUE(Sys_HardwareDiffers(2.0, 900, ""));
    // Exactly ten percent and exactly 32 MB off are still the same machine.
    struct
    {
        double machineGHz;
        double storedGHz;
        int storedMB;
        bool differs;
    } edges[] = {
        {2.0, 2.0, 1024 + 32, false}, {2.0, 2.0, 1024 - 32, false}, {2.0, 2.0, 1024 + 33, true},
        {2.0, 2.0, 1024 - 33, true},  {1.0, 1.1, 1024, false},      {1.0, 0.9, 1024, false},
        {1.0, 1.11, 1024, true},      {1.0, 0.89, 1024, true},
    };
    for (const auto &e : edges)
    {
        sys_info.configureGHz = e.machineGHz;
        EXPECT_EQ(Sys_HardwareDiffers(e.storedGHz, e.storedMB, ""), e.differs) << e.storedGHz << " " << e.storedMB;
    }
    sys_info.configureGHz = 2.0;
    EXPECT_TRUE(Sys_HardwareDiffers(2.0, 1024, "Some card"));
    EXPECT_DOUBLE_EQ(Sys_ComputeConfigureGHz(2.0, 1), 2.0);
    EXPECT_DOUBLE_EQ(Sys_ComputeConfigureGHz(2.0, 2), 3.5);
    EXPECT_DOUBLE_EQ(Sys_ComputeConfigureGHz(2.0, 8), 4.0);
}

TEST(SysHardware, SnapVectorRoundsHalvesToEven)
{
    float v[3] = {0.5f, 1.5f, -2.5f};
    Sys_SnapVector(v);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], 2.0f);
    EXPECT_EQ(v[2], -2.0f);
}

TEST(SysExits, FatalExitEndsWithOneTheBoxExitsWithMinusOne)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(Sys_FatalExit("broken %d", 7), testing::ExitedWithCode(1), "broken 7");
    EXPECT_EXIT(Sys_OutOfMemoryExit("file.cpp", 12), testing::ExitedWithCode(255),
                "Out of memory: filename 'file.cpp', line 12");
    // Without a display or "localization.txt" the box's key names go to stderr.
    const auto box = [](void (*exitCall)()) {
        Sys_SetHeadless(true);
        Sys_ForgetSystemTexts();
        exitCall();
    };
    EXPECT_EXIT(box(Sys_DiskFullExit), testing::ExitedWithCode(255), "WIN_DISK_FULL_BODY");
    EXPECT_EXIT(box(Sys_DirectXFailureExit), testing::ExitedWithCode(255), "WIN_DIRECTX_INIT_BODY");
}

// The orderly quit ends with 0; in a sanitizer build it runs the leak checker
// first (the process ends with _exit) and a leak fails it.
TEST(SysExits, QuitRunsTheLeakCheckerInSanitizerBuilds)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    const auto quit = [](bool leak) {
        EngineEnv_StartCommonServices();
        if (leak)
        {
            static char *volatile lost;
            lost = static_cast<char *>(malloc(4096));
            memset(lost, 1, 4096);
            lost = nullptr;
        }
        Sys_QuitProcess();
    };
    EXPECT_EXIT(quit(false), testing::ExitedWithCode(0), "");
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EXIT(quit(true), testing::ExitedWithCode(SYS_EXIT_LEAKS), "");
#else
    EXPECT_EXIT(quit(true), testing::ExitedWithCode(0), "");
#endif
}

TEST(SysExits, QuitOnErrorSetting)
{
    EngineEnv_StartCommonServices();
    EXPECT_FALSE(Sys_CheckQuitOnError());
    Dvar_AssignStringByName("QuitOnError", "0");
    EXPECT_FALSE(Sys_CheckQuitOnError());
    Dvar_AssignStringByName("QuitOnError", "1");
    EXPECT_TRUE(Sys_CheckQuitOnError());
    Dvar_AssignStringByName("QuitOnError", "-1");
    EXPECT_TRUE(Sys_CheckQuitOnError());
    Dvar_AssignStringByName("QuitOnError", "0");
    Dvar *vc = Dvar_DeclareInt("r_vc_compile", 0, 0, 2, DVAR_NOFLAG, "test");
    EXPECT_FALSE(Sys_CheckQuitOnError());
    Dvar_AssignInt(vc, 1);
    EXPECT_FALSE(Sys_CheckQuitOnError());
    Dvar_AssignInt(vc, 2);
    EXPECT_TRUE(Sys_CheckQuitOnError());
    EngineEnv_StopCommonServices();
}

// The program queued for after the quit is tried once: one that cannot start
// is a drop error naming it, and is forgotten all the same.
TEST(SysExits, QueuedProgramIsTriedOnceAndAFailureIsADrop)
{
    EngineEnv_StartCommonServices();
    std::string error;
    EXPECT_TRUE(EngineEnv_Guarded([] { Sys_StartQueuedProcess(); }, &error)) << error;

    Sys_QueueProcessAndQuit("velmora_no_such_program");
    EXPECT_FALSE(EngineEnv_Guarded([] { Sys_StartQueuedProcess(); }, &error));
    EXPECT_NE(error.find("EXE_ERR_COULDNT_START_PROCESS"), std::string::npos) << error;
    EXPECT_NE(error.find("/velmora_no_such_program"), std::string::npos) << error;
    EXPECT_TRUE(EngineEnv_Guarded([] { Sys_StartQueuedProcess(); }, &error)) << error;

    EngineEnv_StopCommonServices();
}

// The quit itself starts the queued program (a script here, which leaves a
// file behind), queues "quit" on the way, ends with 0 and takes the lock file
// with it.
TEST(SysExits, QuitStartsTheQueuedProgramAndRemovesTheLock)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The death test's child runs this test again from its start: it takes
    // the folder the parent made from the environment.
    char pattern[] = "/tmp/velmora_queued_XXXXXX";
    const char *parentFolder = getenv("VELMORA_QUEUED_TEST_DIR");
    if (!parentFolder)
    {
        ASSERT_NE(mkdtemp(pattern), nullptr);
        setenv("VELMORA_QUEUED_TEST_DIR", pattern, 1);
    }
    const std::string dir = parentFolder ? parentFolder : pattern;
    const std::string script = dir + "/companion.sh";
    FILE *file = fopen(script.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("#!/bin/sh\necho started > started.txt\n", file);
    fclose(file);
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);

    const auto quit = [](const char *folder) {
        EngineEnv_StartCommonServices();
        if (chdir(folder) != 0)
            _exit(3);
        Sys_SetLockFileName("/opt/game/velmora");
        if (!Sys_CheckSingleInstance() || access("__velmora", F_OK) != 0)
            _exit(4);
        Sys_QueueProcessAndQuit("companion.sh");
        char pending[64];
        Cbuf_CopyPendingText(0, pending, sizeof(pending));
        fprintf(stderr, "queued: [%s]\n", pending);
        Sys_QuitProcess();
    };
    EXPECT_EXIT(quit(dir.c_str()), testing::ExitedWithCode(0), "queued: \\[quit\n\\]");
    unsetenv("VELMORA_QUEUED_TEST_DIR");

    // The program runs on its own after the quit: wait for it, bounded.
    const std::string started = dir + "/started.txt";
    for (int i = 0; i < 200 && access(started.c_str(), F_OK) != 0; i++)
        usleep(10000);
    EXPECT_EQ(access(started.c_str(), F_OK), 0) << "the queued program did not run";
    EXPECT_NE(access((dir + "/__velmora").c_str(), F_OK), 0) << "the lock file outlived the quit";
    unlink(started.c_str());
    unlink(script.c_str());
    unlink((dir + "/__velmora").c_str());
    rmdir(dir.c_str());
}

// The test clock never runs backwards: a negative sleep or step leaves it.
TEST(SysClock, NegativeSleepsAndStepsLeaveTheTestClock)
{
    Sys_UseTestClock(1000);
    Sys_SleepMsec(-5);
    EXPECT_EQ(Sys_ElapsedMsec(), 1000);
    Sys_StepTestClock(-3);
    EXPECT_EQ(Sys_ElapsedMsec(), 1000);
    EXPECT_EQ(Sys_ElapsedMsec(), 1000);
    Sys_StepTestClock(2);
    EXPECT_EQ(Sys_ElapsedMsec(), 1000);
    EXPECT_EQ(Sys_ElapsedMsec(), 1002);
    Sys_StepTestClock(0);
    Sys_UseRealClock();
}

// A dedicated server (headless) never asks about a changed machine: it stores
// the new figures and goes on without printing the question anywhere.
TEST(SysHardware, HeadlessTakesTheChangeWithoutAsking)
{
    EngineEnv_StartCommonServices();
    Sys_SetHeadless(true);
    sys_info.configureGHz = 3.0;
    sys_info.sysMB = 2048;
    Sys_SetVideoCardName("");
    testing::internal::CaptureStderr();
    EngineEnv_StartPrintCollect();
    EXPECT_FALSE(Sys_CheckComputerChanged());
    EXPECT_FALSE(Sys_AskConfigurationUpdate());
    EngineEnv_StopPrintCollect();
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, "");
    EXPECT_EQ(EngineEnv_Printed(), "");
    EXPECT_FLOAT_EQ(Dvar_ReadFloatByName("sys_configureGHz"), 3.0f);
    EXPECT_EQ(Dvar_ReadIntByName("sys_sysMB"), 2048);
    EXPECT_FALSE(Sys_CheckComputerChanged()); // the stored figures now match
    Sys_SetHeadless(false);
    EngineEnv_StopCommonServices();
}

// The platform start-up starts the mouse with "in_mouse" on; turned off, the
// mouse stays stopped after "in_restart" and says so once.
TEST(SysMouse, StartsWithInMouseAndRestartTakesItsNewValue)
{
    EngineEnv_StartCommonServices();
    EngineEnv_StartPrintCollect();
    Sys_InitPlatform();
    Dvar *in_mouse = Dvar_LookupByName("in_mouse");
    ASSERT_NE(in_mouse, nullptr);
    EXPECT_TRUE(in_mouse->current.enabled);
    EXPECT_EQ(in_mouse->flags & (DVAR_ARCHIVE | DVAR_LATCHED), DVAR_ARCHIVE | DVAR_LATCHED);
    EXPECT_TRUE(IN_MouseStarted());
    EXPECT_EQ(EngineEnv_CountOccurrences(EngineEnv_Printed(), "Mouse control not active.\n"), 0);

    Cmd_RunTextLines(0, "set in_mouse 0\nin_restart\n");
    EXPECT_FALSE(in_mouse->current.enabled);
    EXPECT_FALSE(IN_MouseStarted());
    EXPECT_EQ(EngineEnv_CountOccurrences(EngineEnv_Printed(), "Mouse control not active.\n"), 1);
    EngineEnv_StopPrintCollect();
    EngineEnv_StopCommonServices();
}
