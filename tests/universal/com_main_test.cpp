// The command line, the frame pacing with the test clock, the frame time
// scaling and caps, and the event loop.
#include "tests/support/engine_env.h"
#include "universal/cmd.h"
#include "universal/com_main.h"
#include "universal/com_error.h"
#include "universal/com_memory.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "universal/threads.h"
#include "win32/sys_clock.h"
#include "win32/sys_events.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace
{

std::string g_console;

void RecordPrint(PrintDestination destination, int, const char *text)
{
    if (destination == PRINT_DEST_SYSTEM_CONSOLE)
        g_console += text;
}

class ComMainTest : public testing::Test
{
protected:
    void SetUp() override
    {
        testing::FLAGS_gtest_death_test_style = "threadsafe";
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(100000);
        Com_ResetFrameStateForTests();
        g_console.clear();
        Com_SetPrintTap(RecordPrint);
    }

    void TearDown() override
    {
        Com_SetPrintTap(nullptr);
        Sys_UseRealClock();
        // The command line and the common dvars are not the next test's.
        EngineEnv_StopCommonServices();
        Com_ResetFrameStateForTests();
        Com_ForgetCommonDvarsForTests();
    }

    // Splits and applies a command line, then registers the common dvars, as
    // start-up does.
    static void StartWith(const char *commandLine)
    {
        Com_SplitCommandLine(commandLine);
        Com_ApplyCommandLineSets(nullptr);
        Com_RegisterCommonDvars();
    }

    // Queues a typed console line as the terminal does: a heap copy the
    // event loop frees.
    static void QueueConsoleLine(const char *line)
    {
        const size_t size = strlen(line) + 1;
        char *data = static_cast<char *>(Z_Malloc(size));
        memcpy(data, line, size);
        Sys_QueEvent(0, SE_CONSOLE, 0, 0, static_cast<int>(size), data);
    }

    // Runs one frame and returns its msec after scaling.
    static int RunFrame()
    {
        Com_RunFrame();
        return Com_LastFrameMsec();
    }
};

TEST_F(ComMainTest, CommandLineKeepsAtMost32Lines)
{
    std::string line = "set a 0";
    for (int i = 1; i < 40; i++)
        line += "+set a " + std::to_string(i);
    Com_SplitCommandLine(line.c_str());
    ASSERT_EQ(Com_CommandLineLineCount(), COM_MAX_COMMAND_LINE_LINES);
    EXPECT_STREQ(Com_CommandLineLine(0), "set a 0");
    EXPECT_STREQ(Com_CommandLineLine(30), "set a 30");
    // The last line keeps the rest of the text, separators included.
    EXPECT_EQ(std::string(Com_CommandLineLine(31)).rfind("set a 31+set a 32+", 0), 0u);
    EXPECT_STREQ(Com_CommandLineLine(32), "");
}

TEST_F(ComMainTest, CommandLineSplitsAtNewlinesAndIsCut)
{
    Com_SplitCommandLine("set x 1\nset y 2");
    EXPECT_EQ(Com_CommandLineLineCount(), 2);
    EXPECT_STREQ(Com_CommandLineLine(1), "set y 2");

    std::string longLine(5000, 'a');
    Com_SplitCommandLine(longLine.c_str());
    EXPECT_EQ(strlen(Com_CommandLineLine(0)), 1023u);
}

TEST_F(ComMainTest, SetLinesApplyBeforeRegistration)
{
    StartWith("set com_maxfps 30+map mp_somewhere");
    EXPECT_EQ(com_maxfps->current.integer, 30);
    // Only set lines ran: the map line waits for the commands after start-up.
    EXPECT_EQ(g_console.find("map"), std::string::npos);
}

// A set line for a dvar declared later creates it; the declaration keeps the
// value clamped to its domain, and the later passes over the command line
// leave it there quietly.
TEST_F(ComMainTest, SetLineOutsideTheDomainIsClampedByTheDeclaration)
{
    StartWith("set com_maxfps 2000");
    EXPECT_EQ(com_maxfps->current.integer, 1000);
    g_console.clear();
    Com_ApplyCommandLineSets(nullptr);
    EXPECT_EQ(com_maxfps->current.integer, 1000);
    // The configuration changed it meanwhile: the command line still wins.
    Dvar_AssignInt(com_maxfps, 85);
    Com_ApplyCommandLineSets(nullptr);
    EXPECT_EQ(com_maxfps->current.integer, 1000);
    Dvar_AssignInt(com_maxfps, 85);
    Com_RunCommandLineCommands();
    EXPECT_EQ(com_maxfps->current.integer, 1000);
    EXPECT_EQ(g_console, "");
    // Below the domain too.
    StartWith("set com_maxfps -5");
    Com_ApplyCommandLineSets(nullptr);
    EXPECT_EQ(com_maxfps->current.integer, 0);
    EXPECT_EQ(g_console, "");
}

TEST_F(ComMainTest, SetsFilteredByName)
{
    Com_SplitCommandLine("set fs_game mymod+set other 5");
    Com_ApplyCommandLineSets("fs_game");
    EXPECT_STREQ(Dvar_ReadStringByName("fs_game"), "mymod");
    EXPECT_EQ(Dvar_LookupByName("other"), nullptr);
}

// Start-up applies the command line's set lines again after "dedicated" has
// become read-only: a line already in effect passes quietly, a line whose
// value was changed meanwhile applies again, and a console set that would
// change a read-only dvar is still refused aloud.
TEST_F(ComMainTest, SetLinesInEffectReapplyQuietly)
{
    StartWith("set dedicated 1+set com_maxfps 30");
    ASSERT_TRUE(Com_IsDedicated());
    ASSERT_NE(com_dedicated->flags & DVAR_READONLY, 0);
    Dvar_AssignInt(com_maxfps, 60);
    g_console.clear();

    Com_ApplyCommandLineSets(nullptr);
    Com_ApplyCommandLineSets(nullptr);
    Com_RunCommandLineCommands();
    EXPECT_EQ(g_console.find("read only"), std::string::npos) << g_console;
    EXPECT_EQ(com_maxfps->current.integer, 30);
    EXPECT_EQ(com_dedicated->current.integer, 1);

    Cmd_RunTextLines(0, "set dedicated 0\n");
    EXPECT_EQ(EngineEnv_CountOccurrences(g_console, "dedicated is read only.\n"), 1) << g_console;
    EXPECT_EQ(com_dedicated->current.integer, 1);
}

TEST_F(ComMainTest, SafeLineIsTakenAndNotRun)
{
    StartWith("set a 1+safe+quit");
    EXPECT_TRUE(Com_CheckSafeMode());
    EXPECT_STREQ(Com_CommandLineLine(1), "");
    Com_SplitCommandLine("set a 1+DVAR_RESTART");
    EXPECT_TRUE(Com_CheckSafeMode());
    Com_SplitCommandLine("set a 1");
    EXPECT_FALSE(Com_CheckSafeMode());
}

// Lines are asked for by index: one before the first and one past the last
// are empty, not whatever lies beside the table.
TEST_F(ComMainTest, CommandLineLineOutsideTheLinesIsEmpty)
{
    Com_SplitCommandLine("set a 1+set b 2");
    EXPECT_STREQ(Com_CommandLineLine(1), "set b 2");
    for (int index : {-1, 2, INT_MIN, INT_MAX})
        EXPECT_STREQ(Com_CommandLineLine(index), "") << index;
}

// Set lines that the passes over the command line must not take for a value
// already in effect: a set with no value is the command's usage, a seta of a
// dvar that is not archived still archives it, and a line of several
// commands runs whole.
TEST_F(ComMainTest, SetLinesThatAreNotAValueInEffect)
{
    StartWith("set com_maxfps");
    EXPECT_EQ(com_maxfps->current.integer, 85);
    EXPECT_NE(g_console.find("USAGE: set <variable> <value>"), std::string::npos) << g_console;
    Com_RunCommandLineCommands();
    EXPECT_EQ(com_maxfps->current.integer, 85);

    ASSERT_EQ(com_statmon->flags & DVAR_ARCHIVE, 0);
    Com_SplitCommandLine("seta com_statmon 0");
    Com_ApplyCommandLineSets(nullptr);
    EXPECT_NE(com_statmon->flags & DVAR_ARCHIVE, 0);

    Com_SplitCommandLine("set com_maxfps 85;set joined 2");
    Com_RunCommandLineCommands();
    EXPECT_EQ(Dvar_ReadIntByName("joined"), 2);
}

TEST_F(ComMainTest, ClientPacingFollowsMaxFps)
{
    StartWith("");
    // 1000 / 85: at least 11 ms per frame, whatever the clock did.
    RunFrame();
    int before = Sys_ElapsedMsec();
    EXPECT_EQ(RunFrame(), 11);
    EXPECT_EQ(Sys_MsecDiff(Sys_ElapsedMsec(), before), 11);

    // A slow frame runs with the time it took.
    Sys_AdvanceTestClock(30);
    EXPECT_GE(RunFrame(), 30);

    // 1000 / 125: 8 ms.
    Dvar_AssignInt(com_maxfps, 125);
    RunFrame();
    EXPECT_EQ(RunFrame(), 8);

    // No cap: frames as fast as 1 ms allows.
    Dvar_AssignInt(com_maxfps, 0);
    RunFrame();
    EXPECT_EQ(RunFrame(), 1);

    // The ends of the domain: 1 fps is a second a frame, 1000 fps 1 ms.
    const struct
    {
        int maxFps, msec;
    } ends[] = {{1, 1000}, {2, 500}, {1000, 1}, {999, 1}};
    for (const auto &c : ends)
    {
        Dvar_AssignInt(com_maxfps, c.maxFps);
        RunFrame();
        EXPECT_EQ(RunFrame(), c.msec) << c.maxFps;
    }
}

// The clock passes INT_MAX after 24.8 days: a client's frame clock, which
// runs ahead of it, passes with it and the frames keep their pace.
TEST_F(ComMainTest, ClientPacingHoldsAcrossTheClocksWrap)
{
    StartWith("");
    Sys_UseTestClock(INT_MAX - 25);
    RunFrame();
    for (int i = 0; i < 5; i++)
    {
        const int before = Sys_ElapsedMsec();
        EXPECT_EQ(RunFrame(), 11) << i;
        EXPECT_EQ(Sys_MsecDiff(Sys_ElapsedMsec(), before), 11) << i;
    }
    EXPECT_EQ(Com_FrameClock(), Sys_ElapsedMsec());
}

TEST_F(ComMainTest, DedicatedIgnoresMaxFps)
{
    StartWith("set dedicated 1");
    ASSERT_TRUE(Com_IsDedicated());
    EXPECT_TRUE(com_dedicated->flags & DVAR_READONLY);
    RunFrame();
    EXPECT_EQ(RunFrame(), 1);
    Sys_AdvanceTestClock(40);
    EXPECT_EQ(RunFrame(), 40);
    // The frame clock follows the clock.
    EXPECT_EQ(Com_FrameClock(), Sys_ElapsedMsec());
}

TEST_F(ComMainTest, TimescaleAndFixedtime)
{
    StartWith("");
    Dvar_AssignFloat(com_timescaleGame, 0.5f);
    EXPECT_EQ(Com_AdjustFrameMsec(20), 10);
    EXPECT_FLOAT_EQ(Com_FrameTimeScale(), 0.5f);

    Dvar_AssignInt(com_fixedtime, 50);
    EXPECT_EQ(Com_AdjustFrameMsec(3), 50);
    EXPECT_EQ(Com_AdjustFrameMsec(200), 50);

    Dvar_AssignInt(com_fixedtime, 0);
    Dvar_AssignFloat(com_timescaleGame, 1.0f);
    EXPECT_EQ(Com_AdjustFrameMsec(20), 20);
    EXPECT_FLOAT_EQ(Com_FrameTimeScale(), 1.0f);
    // A scaled frame never runs as 0 ms.
    Dvar_AssignFloat(com_timescaleGame, 0.001f);
    EXPECT_EQ(Com_AdjustFrameMsec(10), 1);
    // A stall of an hour scaled by 1000 is past the int range: it runs as
    // the cap, not as a wrapped or 1 ms frame.
    Dvar_AssignFloat(com_timescaleGame, 1000.0f);
    EXPECT_EQ(Com_AdjustFrameMsec(3600000), 5000);

    // Either time scale alone scales the frame. A frame measured as 0 ms has
    // no ratio to show: the scale stays 1, not a division by zero.
    const struct
    {
        float timescale, timescaleGame;
        int fixedtime, measured, msec;
        float scale;
    } alone[] = {{0.5f, 1, 0, 20, 10, 0.5f}, {1, 0.5f, 0, 20, 10, 0.5f}, {2, 1, 0, 0, 1, 1}, {1, 2, 50, 0, 50, 1}};
    for (const auto &c : alone)
    {
        Dvar_AssignFloat(com_timescale, c.timescale);
        Dvar_AssignFloat(com_timescaleGame, c.timescaleGame);
        Dvar_AssignInt(com_fixedtime, c.fixedtime);
        EXPECT_EQ(Com_AdjustFrameMsec(c.measured), c.msec) << c.timescale << " " << c.fixedtime;
        EXPECT_EQ(Com_FrameTimeScale(), c.scale) << c.timescale << " " << c.fixedtime;
    }
}

// The stat monitor's frame-rate icon: a gap of 33 ms between two looks (a
// frame at 30 fps) passes, 34 ms raises it.
TEST_F(ComMainTest, StatMonitorRaisesTheFpsWarningPast33Msec)
{
    StartWith("set com_statmon 1");
    Com_ClearCodeWarnings();
    StatMonWarning warnings[STATMON_WARNING_SLOTS];
    Com_StatMonitor();
    Sys_AdvanceTestClock(33);
    Com_StatMonitor();
    EXPECT_EQ(Com_GetCodeWarnings(warnings, STATMON_WARNING_SLOTS), 0);
    Sys_AdvanceTestClock(34);
    Com_StatMonitor();
    ASSERT_EQ(Com_GetCodeWarnings(warnings, STATMON_WARNING_SLOTS), 1);
    EXPECT_EQ(warnings[0].endTime, Sys_ElapsedMsec() + STATMON_WARNING_MSEC);
    Com_ClearCodeWarnings();
}

TEST_F(ComMainTest, DedicatedHitchWarningAndCap)
{
    StartWith("set dedicated 2");
    struct
    {
        int measured;
        int expected;
        bool warns;
    } cases[] = {
        {500, 500, false}, {501, 501, true}, {700, 700, true}, {5000, 5000, true}, {6000, 5000, true},
        {5001, 5000, true}, {499999, 5000, true}, {500000, 5000, false},
    };
    for (const auto &c : cases)
    {
        g_console.clear();
        EXPECT_EQ(Com_AdjustFrameMsec(c.measured), c.expected) << c.measured;
        std::string warning = "Hitch warning: " + std::to_string(c.measured) + " msec frame time";
        EXPECT_EQ(g_console.find(warning) != std::string::npos, c.warns) << c.measured;
    }
}

TEST_F(ComMainTest, ClientCapDependsOnLocalServer)
{
    StartWith("");
    EXPECT_EQ(Com_AdjustFrameMsec(300), 300);
    EXPECT_EQ(Com_AdjustFrameMsec(6000), 5000);
    EXPECT_FLOAT_EQ(Com_FrameTimeScale(), 1.0f) << "a capped frame is not a scaled one";
    Dvar_AssignBool(com_svRunning, true);
    EXPECT_EQ(Com_AdjustFrameMsec(300), 100);
    EXPECT_EQ(g_console.find("Hitch"), std::string::npos);
}

// The start-up configurations run in order, the profile's last; "safe" (or
// "dvar_restart") on the command line adds the safe-mode file after them,
// once: the line is taken by the first check.
TEST_F(ComMainTest, StartupConfigsRunInOrderWithSafeModeAfterTheProfile)
{
    const struct
    {
        const char *commandLine;
        bool safe;
    } rows[] = {{"", false}, {"+safe", true}, {"+set x 1+DVAR_RESTART", true}};
    for (const auto &row : rows)
    {
        StartWith(row.commandLine);
        g_console.clear();
        Com_ExecStartupConfigs(0, "profile_test.cfg");
        const size_t defaultAt = g_console.find("couldn't exec default_mp.cfg");
        const size_t languageAt = g_console.find("couldn't exec language.cfg");
        const size_t profileAt = g_console.find("couldn't exec profile_test.cfg");
        const size_t safeAt = g_console.find("couldn't exec safemode_mp.cfg");
        ASSERT_NE(defaultAt, std::string::npos) << row.commandLine << g_console;
        EXPECT_LT(defaultAt, languageAt) << row.commandLine;
        EXPECT_LT(languageAt, profileAt) << row.commandLine;
        EXPECT_NE(profileAt, std::string::npos) << row.commandLine;
        EXPECT_EQ(safeAt != std::string::npos, row.safe) << row.commandLine;
        if (row.safe)
        {
            EXPECT_LT(profileAt, safeAt) << row.commandLine;
        }

        // A second profile choice does not run the safe-mode file again.
        g_console.clear();
        Com_ExecStartupConfigs(0, nullptr);
        EXPECT_EQ(g_console.find("safemode_mp.cfg"), std::string::npos) << row.commandLine;
        EXPECT_NE(g_console.find("couldn't exec language.cfg"), std::string::npos) << row.commandLine;
        Com_ForgetCommonDvarsForTests();
    }
}

// A listen server told "set dedicated 2" becomes a dedicated one in the same
// frame (its buffers run before the check), with the value locked and the
// dedicated server's console commands in place.
TEST_F(ComMainTest, DedicatedSwitchAtRunTimeTakesEffectInTheFrameThatSetsIt)
{
    StartWith("");
    RunFrame();
    ASSERT_FALSE(Com_IsDedicated());
    Cbuf_AddText(0, "set dedicated 2\n");
    RunFrame();
    EXPECT_TRUE(Com_IsDedicated());
    EXPECT_TRUE(com_dedicated->flags & DVAR_READONLY);
    EXPECT_EQ(com_dedicated->modified, 0);
    EXPECT_NE(Cmd_LookupCommand("say"), nullptr);
    EXPECT_NE(Cmd_LookupCommand("tell"), nullptr);

    // Back to a listen server is refused.
    Cbuf_AddText(0, "set dedicated 0\n");
    RunFrame();
    RunFrame();
    EXPECT_TRUE(Com_IsDedicated());
    EXPECT_EQ(com_dedicated->current.integer, 2);
}

TEST_F(ComMainTest, ConsoleLineEventRunsAsCommand)
{
    StartWith("set dedicated 1");
    const char line[] = "set typedvar 7";
    char *data = static_cast<char *>(Z_Malloc(sizeof(line)));
    memcpy(data, line, sizeof(line));
    Sys_QueEvent(0, SE_CONSOLE, 0, 0, sizeof(line), data);
    RunFrame();
    EXPECT_EQ(Dvar_ReadIntByName("typedvar"), 7);
}

// A console event that carries no text is passed over; the line queued after
// it still runs.
TEST_F(ComMainTest, ConsoleEventWithoutTextIsPassedOver)
{
    StartWith("set dedicated 1");
    Sys_QueEvent(0, SE_CONSOLE, 0, 0, 0, nullptr);
    QueueConsoleLine("set afterempty 3");
    RunFrame();
    EXPECT_EQ(Dvar_ReadIntByName("afterempty"), 3);
}

// A console line whose text would fit in the buffer but whose line end would
// not is refused whole: the next typed line runs as its own command instead
// of joining it. A "wait" at the end of the buffer holds the first line back
// while the next one arrives.
TEST_F(ComMainTest, ConsoleLineWhoseLineEndDoesNotFitIsRefusedWhole)
{
    StartWith("set dedicated 1");
    auto queueLine = [](const char *line) {
        const size_t size = strlen(line) + 1;
        char *data = static_cast<char *>(Z_Malloc(size));
        memcpy(data, line, size);
        Sys_QueEvent(0, SE_CONSOLE, 0, 0, static_cast<int>(size), data);
    };
    const char first[] = "set typedvar 7";
    const int pending = Cbuf_CopyPendingText(0, nullptr, 0);
    const int filler = CBUF_CAPACITY - 1 - (static_cast<int>(strlen(first)) + pending) - 5;
    Cbuf_AddText(0, (std::string(static_cast<size_t>(filler), '\n') + "wait\n").c_str());
    ASSERT_EQ(Cbuf_CopyPendingText(0, nullptr, 0) + static_cast<int>(strlen(first)), CBUF_CAPACITY - 1);

    queueLine(first);
    RunFrame();
    EXPECT_NE(g_console.find("Cbuf_AddText: overflow\n"), std::string::npos);
    queueLine("set second 1");
    RunFrame();
    RunFrame();
    EXPECT_EQ(Dvar_ReadIntByName("second"), 1);
    EXPECT_EQ(Dvar_LookupByName("typedvar"), nullptr);
}

TEST_F(ComMainTest, BadEventTypeIsFatal)
{
    StartWith("set dedicated 1");
    EXPECT_EXIT(
        {
            Sys_QueEvent(0, static_cast<SystemEventType>(4), 0, 0, 0, nullptr);
            Com_GuardedFrame();
        },
        testing::ExitedWithCode(1), "Com_EventLoop: bad event type 4");
}

void DropCommand()
{
    Com_Error(ERR_DROP, "dropped by the test");
}
CommandRecord s_dropCommand;

TEST_F(ComMainTest, DropErrorInFrameRecoversAndNextFrameRuns)
{
    StartWith("set dedicated 1");
    Cmd_AddCommand("dropme", DropCommand, &s_dropCommand);
    Cbuf_AddText(0, "dropme\nset lost 1\n");
    Com_GuardedFrame();
    EXPECT_NE(g_console.find("dropped by the test"), std::string::npos);
    // The drop emptied the buffers: the line behind the error never ran.
    EXPECT_EQ(Dvar_LookupByName("lost"), nullptr);
    Sys_AdvanceTestClock(200);
    Cbuf_AddText(0, "set after 1\n");
    Com_GuardedFrame();
    EXPECT_EQ(Dvar_ReadIntByName("after"), 1);
}

TEST_F(ComMainTest, QuitExitsWithZero)
{
    StartWith("set dedicated 1");
    EXPECT_EXIT(Com_QuitCommand(), testing::ExitedWithCode(0), "");
}

} // namespace
