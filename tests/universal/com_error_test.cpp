// Error frames, the kinds of Com_Error, recovery, the error rate and the fatal
// ends (death tests: every fatal end exits the process with code 1).
#include "universal/com_error.h"

#include "client/client.h"
#include "collision/cm_public.h"
#include "menus/ui.h"
#include "database/db_bsp.h"
#include "script/scr_string.h"
#include "server/server.h"
#include "tests/support/bsp_writer.h"
#include "tests/support/engine_env.h"
#include "tests/support/g_game_harness.h"
#include "universal/cmd.h"
#include "universal/com_main.h"
#include "universal/com_memory.h"
#include "universal/com_print.h"
#include "universal/dvar.h"
#include "universal/threads.h"
#include "universal/worker_cmds.h"
#include "win32/sys_clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

class ComError : public testing::Test
{
protected:
    void SetUp() override
    {
        testing::FLAGS_gtest_death_test_style = "threadsafe";
        Sys_InitMainThread();
        Dvar_Shutdown(); // no dvar may hold a text of the table started afresh
        Scr_InitStrings();
        Sys_UseTestClock(10000);
        Com_ResetErrorStateForTests(); // the errors of earlier tests came on the clock set back here
    }
    void TearDown() override
    {
        // Another thread's error is never recovered here, and quick errors
        // counted on the test clock mean nothing on the next test's clock.
        Com_ResetErrorStateForTests();
        Sys_UseRealClock();
    }

    // Raises an error under a guard and recovers from it, as the main loop does.
    static void RaiseAndRecover(ErrorKind kind, const char *message)
    {
        const bool returned = Com_Guarded([&] { Com_Error(kind, "%s", message); });
        if (!returned)
            Com_RecoverFromError();
    }
};

using ComErrorDeathTest = ComError;

struct DestroyMark
{
    bool *destroyed;
    ~DestroyMark() { *destroyed = true; }
};

TEST_F(ComError, GuardCatchesTheUnwindAndDestructorsRun)
{
    bool destroyed = false;
    bool reachedAfter = false;
    const bool returned = Com_Guarded([&] {
        DestroyMark mark{&destroyed};
        Com_Error(ERR_DROP, "boom %d", 1);
        reachedAfter = true;
    });
    EXPECT_FALSE(returned);
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(reachedAfter);
    EXPECT_TRUE(Com_ErrorInProgress());
    EXPECT_STREQ(Com_ErrorMessage(), "boom 1");
    EXPECT_EQ(Com_ErrorStoredKind(), ERR_DROP);

    Com_RecoverFromError();
    EXPECT_FALSE(Com_ErrorInProgress());
    EXPECT_TRUE(Com_Guarded([] {}));

    // The previous message may be an argument of the next error.
    EXPECT_FALSE(Com_Guarded([] { Com_Error(ERR_DROP, "%s again", Com_ErrorMessage()); }));
    EXPECT_STREQ(Com_ErrorMessage(), "boom 1 again");
    Com_RecoverFromError();
}

TEST_F(ComError, InnermostFrameCatches)
{
    bool innerReturned = true;
    bool afterInner = false;
    const bool outerReturned = Com_Guarded([&] {
        EXPECT_TRUE(Com_HasErrorFrame());
        innerReturned = Com_Guarded([] { Com_Error(ERR_DROP, "inner"); });
        afterInner = true;
    });
    EXPECT_FALSE(innerReturned);
    EXPECT_TRUE(afterInner);
    EXPECT_TRUE(outerReturned);
    EXPECT_FALSE(Com_HasErrorFrame());
    Com_RecoverFromError();
}

TEST_F(ComError, KindsThatRecoverKeepTheProcessRunning)
{
    struct Row
    {
        ErrorKind raised;
        ErrorKind stored;
    };
    // Without menus, kinds 4 to 6 continue as a drop and are recovered as one.
    static const Row rows[] = {
        {ERR_DROP, ERR_DROP},         {ERR_SERVERDISCONNECT, ERR_SERVERDISCONNECT},
        {ERR_DISCONNECT, ERR_DISCONNECT}, {ERR_SCRIPT, ERR_DROP},
        {ERR_SCRIPT_DROP, ERR_DROP},  {ERR_LOCALIZATION, ERR_DROP},
    };
    for (const Row &r : rows)
    {
        EXPECT_FALSE(Com_Guarded([&] { Com_Error(r.raised, "kind %d", static_cast<int>(r.raised)); }));
        EXPECT_EQ(Com_ErrorStoredKind(), r.stored) << "raised " << r.raised;
        Com_RecoverFromError();
        EXPECT_FALSE(Com_ErrorInProgress());
        Sys_AdvanceTestClock(1000); // not quick errors
    }
}

// With the dvar table full before any error was published, the error dvars
// cannot be declared: the recovery keeps the message in the error text and
// the process goes on (it used to fail again inside the report and end).
TEST_F(ComError, ADropIsRecoveredWhenTheDvarTableIsFull)
{
    Dvar_Shutdown(); // a store in which no error was published yet
    Dvar_Init();
    static std::vector<std::string> names; // a declared dvar keeps its name's text
    names.reserve(DVAR_MAX_COUNT);
    for (int i = Dvar_Count(); i < DVAR_MAX_COUNT; i++)
        Dvar_DeclareInt(names.emplace_back("fill_" + std::to_string(i)).c_str(), 0, 0, 1, 0, "");
    ASSERT_EQ(Dvar_Count(), DVAR_MAX_COUNT);
    EXPECT_FALSE(Com_Guarded([] { Com_Error(ERR_DROP, "after the table filled"); }));
    Com_RecoverFromError();
    EXPECT_FALSE(Com_ErrorInProgress());
    EXPECT_EQ(Dvar_LookupByName("com_errorMessage"), nullptr);
    EXPECT_STREQ(Com_ErrorMessage(), "after the table filled");
    Dvar_Shutdown();
    Sys_AdvanceTestClock(1000);
}

std::vector<std::string> g_systemPrints;
void RecordSystemPrint(PrintDestination destination, int, const char *text)
{
    if (destination == PRINT_DEST_SYSTEM_CONSOLE)
        g_systemPrints.push_back(text);
}

int g_markerRuns;
void MarkerCommand()
{
    ++g_markerRuns;
}

TEST_F(ComError, DropPrintsTheBannerAndEmptiesTheCommandBuffers)
{
    Cbuf_Init();
    Cmd_Init();
    static CommandRecord marker;
    Cmd_AddCommand("errortest_marker", MarkerCommand, &marker);
    Cbuf_AddText(0, "errortest_marker\n");

    g_systemPrints.clear();
    Com_SetPrintTap(RecordSystemPrint);
    RaiseAndRecover(ERR_DROP, "map missing");
    Com_SetPrintTap(nullptr);

    bool bannerSeen = false;
    for (const std::string &p : g_systemPrints)
        bannerSeen |= p == "********************\nERROR: map missing\n********************\n";
    EXPECT_TRUE(bannerSeen);

    Cbuf_RunClientBuffer(0);
    EXPECT_EQ(g_markerRuns, 0);
}

// What each recoverable kind prints and whether it keeps the commands queued
// behind it: only a drop empties the buffers (a disconnect may be followed by
// a queued "connect" that must still run).
TEST_F(ComError, RecoveredKindsPrintTheirBannerAndOnlyADropEmptiesTheBuffers)
{
    Cbuf_Init();
    Cmd_Init();
    static CommandRecord marker;
    Cmd_AddCommand("errortest_marker", MarkerCommand, &marker);
    struct Row
    {
        ErrorKind kind;
        const char *banner; // null: no banner
        bool buffersKept;
    };
    const Row rows[] = {
        {ERR_DROP, "********************\nERROR: went wrong\n********************\n", false},
        {ERR_DISCONNECT, "********************\nDisconnecting: went wrong\n********************\n", true},
        {ERR_SERVERDISCONNECT, nullptr, true},
    };
    for (const Row &row : rows)
    {
        Cbuf_Init();
        g_markerRuns = 0;
        Cbuf_AddText(0, "errortest_marker\n");
        g_systemPrints.clear();
        Com_SetPrintTap(RecordSystemPrint);
        RaiseAndRecover(row.kind, "went wrong");
        Com_SetPrintTap(nullptr);
        EXPECT_FALSE(Com_ErrorInProgress()) << row.kind;

        int banners = 0;
        int expectedBanners = 0;
        for (const std::string &p : g_systemPrints)
        {
            banners += p.find("********************") != std::string::npos;
            expectedBanners += row.banner && p == row.banner;
        }
        EXPECT_EQ(banners, row.banner ? 1 : 0) << row.kind;
        EXPECT_EQ(expectedBanners, banners) << row.kind;
        Cbuf_RunClientBuffer(0);
        EXPECT_EQ(g_markerRuns, row.buffersKept ? 1 : 0) << row.kind;
        Sys_AdvanceTestClock(1000);
    }
    g_markerRuns = 0;
}

// The message of an error reaches the menus with a title: a notice for a
// server disconnect (and for the notice keys), an error for the rest.
TEST_F(ComError, TheMenusGetTheMessageWithItsTitle)
{
    Dvar_Init();
    struct Row
    {
        ErrorKind kind;
        const char *message;
        const char *title;
    };
    const Row rows[] = {
        {ERR_SERVERDISCONNECT, "kicked", "MENU_NOTICE"},
        {ERR_DROP, "map missing", "MENU_ERROR"},
        {ERR_DROP, "EXE_SERVERISFULL", "MENU_NOTICE"},
    };
    for (const Row &row : rows)
    {
        RaiseAndRecover(row.kind, row.message);
        EXPECT_STREQ(Dvar_ReadStringByName("com_errorMessage"), row.message);
        EXPECT_STREQ(Dvar_ReadStringByName("com_errorTitle"), row.title) << row.message;
        Sys_AdvanceTestClock(1000);
    }
    Dvar_Shutdown();
}

// With the menus running, a notice (kinds 4 and 6) and a load error (kind 7,
// main thread) are shown at once and the caller goes on; without the menus a
// notice unwinds as a drop, and a load error raised off the main thread
// unwinds with its own kind (recovery then ends the process).
TEST_F(ComError, NoticesAndLoadErrorsReturnToTheCallerWhileTheMenusRun)
{
    Dvar_Init();
    CL_EnsureUIStarted();
    for (ErrorKind kind : {ERR_SCRIPT, ERR_LOCALIZATION, ERR_MAPLOADERRORSUMMARY})
    {
        UI_SwitchActiveMenu(0, UIMENU_NONE);
        bool continued = false;
        EXPECT_TRUE(Com_Guarded([&] {
            Com_Error(kind, "EXE_SERVERISFULL");
            continued = true;
        })) << kind;
        EXPECT_TRUE(continued) << kind;
        EXPECT_FALSE(Com_ErrorInProgress()) << kind;
        EXPECT_STREQ(Dvar_ReadStringByName("com_errorMessage"), "EXE_SERVERISFULL") << kind;
        EXPECT_STREQ(Dvar_ReadStringByName("com_errorTitle"), "MENU_NOTICE") << kind;
        // Notices open the main menu; a load error with no menu open leaves it.
        EXPECT_EQ(UI_GetActiveMenuState(0), kind == ERR_MAPLOADERRORSUMMARY ? UIMENU_NONE : UIMENU_MAIN) << kind;
    }

    ErrorKind offMainKind = ERR_FATAL;
    std::thread([&] {
        if (!Com_Guarded([] { Com_Error(ERR_MAPLOADERRORSUMMARY, "zone failed"); }))
            offMainKind = Com_ErrorStoredKind();
    }).join();
    EXPECT_EQ(offMainKind, ERR_MAPLOADERRORSUMMARY);
    Com_ResetErrorStateForTests(); // recovering it would end the process

    CL_StopUI();
    EXPECT_FALSE(Com_Guarded([] { Com_Error(ERR_SCRIPT, "no menus"); }));
    EXPECT_EQ(Com_ErrorStoredKind(), ERR_DROP);
    Com_RecoverFromError();
    EXPECT_FALSE(Com_ErrorInProgress());
    Dvar_Shutdown();
}

// A mod whose level script names more functions than the script-string table
// holds: its level load ends with the table-full drop while the failed pass
// still holds every entry. Publishing the message must not fail again inside
// the recovery; the message is printed and published once the level's
// strings are given back, and the server takes the next map.
TEST(ComErrorLevel, AModFillingTheScriptStringTableLosesOnlyItsLevel)
{
    std::string levelScript = "main()\n{\n}\n";
    for (int i = 0; i < SCR_STRING_BUCKET_COUNT; ++i)
        levelScript += "f" + std::to_string(i) + "()\n{\n}\n";
    GameHarness_SetGameScripts({{"maps/mp/mp_test.gsc", levelScript}});
    GameHarness harness;
    std::string error;
    g_systemPrints.clear();
    Com_SetPrintTap(RecordSystemPrint);
    EXPECT_FALSE(GameHarness_StartRoom(&harness, "{\n\"classname\" \"worldspawn\"\n}\n", &error));
    Com_SetPrintTap(nullptr);

    EXPECT_NE(error.find("exceeded maximum number of script strings"), std::string::npos) << error;
    EXPECT_FALSE(Com_ErrorInProgress());
    EXPECT_EQ(SV_GetServerState(), SS_DEAD);
    // Nothing of the failed level is left: no map file, no collision map, no
    // level memory at either end of the hunk.
    EXPECT_FALSE(Dvar_ReadBoolByName("sv_running"));
    EXPECT_FALSE(Com_IsBspLoaded());
    const HunkUsage usage = Hunk_GetUsage();
    EXPECT_EQ(usage.lowUsed, 0);
    EXPECT_EQ(usage.highUsed, 0);
    EXPECT_EQ(Dvar_ReadStringByName("com_errorMessage"), error.substr(1)) << "the message is published";
    bool bannerSeen = false;
    for (const std::string &p : g_systemPrints)
        bannerSeen |= p == "********************\nERROR: " + error.substr(1) + "\n********************\n";
    EXPECT_TRUE(bannerSeen);

    BspTestMap nextMap = BspTest_BoxRoom();
    nextMap.lights.resize(2); // a level holds at least two primary lights
    GameHarness_ServeMap("mp_next", nextMap);
    EXPECT_TRUE(EngineEnv_Guarded([&] { SV_SpawnServer("mp_next"); }, &error))
        << error;
    EXPECT_EQ(SV_GetServerState(), SS_GAME);
    GameHarness_Stop(&harness);
}

// The map file the failed level left loaded is not reused by the next one.
TEST_F(ComError, RecoveryForgetsTheFailedLevelsMapFile)
{
    // A map file with an empty lump directory.
    static const unsigned char bytes[16] = {'I', 'B', 'S', 'P', BSP_MAX_VERSION};
    Com_ReadBspFromBuffer("maps/mp/failed.d3dbsp", bytes, sizeof(bytes));

    RaiseAndRecover(ERR_DROP, "level failed");

    EXPECT_FALSE(Com_IsBspLoaded());
}

// The developer arena starts each level empty, back on its first block.
TEST_F(ComError, RecoveryResetsTheDeveloperArena)
{
    Hunk_InitDebugMemory();
    UserHunk *arena = Hunk_DebugArena();
    ASSERT_NE(arena, nullptr);
    Hunk_UserAlloc(arena, HUNK_DEBUG_ARENA_SIZE, 16);
    ASSERT_NE(arena->current, arena);

    RaiseAndRecover(ERR_DROP, "level failed");

    EXPECT_EQ(arena->current, arena);
    EXPECT_EQ(arena->next, nullptr);
    EXPECT_EQ(arena->position, reinterpret_cast<char *>(arena) + USER_HUNK_HEADER_SIZE);
    Hunk_ShutdownDebugMemory();
}

TEST_F(ComError, LoadErrorOnADedicatedServerReturns)
{
    Dvar_Init();
    com_dedicated = Dvar_DeclareInt("dedicated", 2, 0, 2, DVAR_LATCHED, "True if this is a dedicated server");
    bool continued = false;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Com_Guarded([&] {
        Com_Error(ERR_MAPLOADERRORSUMMARY, "missing assets");
        continued = true;
    }));
    // The framed summary reaches stderr as well as the console.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\n==========================\nmissing assets\n==========================\n");
    EXPECT_TRUE(continued);
    EXPECT_FALSE(Com_ErrorInProgress());
    com_dedicated = nullptr;
    Dvar_Shutdown();
}

TEST_F(ComError, ErrorOnAnotherThreadUnwindsToThatThreadsFrame)
{
    bool threadReturned = true;
    std::thread([&] { threadReturned = Com_Guarded([] { Com_Error(ERR_DROP, "worker failed"); }); }).join();
    EXPECT_FALSE(threadReturned);
    EXPECT_STREQ(Com_ErrorMessage(), "worker failed");
}

TEST_F(ComError, FourQuickDropsAreRecoveredAndAPauseResetsTheCount)
{
    for (int round = 0; round < 2; ++round)
    {
        for (int i = 0; i < 4; ++i)
        {
            RaiseAndRecover(ERR_DROP, "quick");
            Sys_AdvanceTestClock(50);
        }
        Sys_AdvanceTestClock(100); // the next error comes 150 ms after the last
    }
    EXPECT_FALSE(Com_ErrorInProgress());
}

TEST_F(ComErrorDeathTest, FiveDropErrors50MsApartEndTheProcessOnTheFifth)
{
    EXPECT_EXIT(
        {
            for (int i = 1; i <= 5; ++i)
            {
                const std::string message = "drop number " + std::to_string(i);
                RaiseAndRecover(ERR_DROP, message.c_str());
                Sys_AdvanceTestClock(50);
            }
            exit(0);
        },
        testing::ExitedWithCode(1), "drop number 5");
}

// Errors weeks apart are not quick, though the clock's difference between
// them no longer fits a signed count of milliseconds; nor are errors exactly
// 100 ms apart (quick is less than that).
TEST_F(ComErrorDeathTest, DropErrorsWeeksOr100MsApartAreNotQuick)
{
    constexpr int THIRTEEN_DAYS_MSEC = 13 * 24 * 3600 * 1000;
    struct Gap
    {
        int step;
        int steps;
    };
    for (const Gap gap : {Gap{100, 1}, Gap{THIRTEEN_DAYS_MSEC, 2}})
    {
        EXPECT_EXIT(
            {
                for (int i = 1; i <= 6; ++i)
                {
                    RaiseAndRecover(ERR_DROP, "not quick");
                    for (int s = 0; s < gap.steps; ++s)
                        Sys_AdvanceTestClock(gap.step);
                }
                exit(0);
            },
            testing::ExitedWithCode(0), "")
            << gap.step;
    }
}

// A worker command cut off by an error leaves its queue waiting for it: even
// a drop raised in one the main thread runs ends the process.
TEST_F(ComErrorDeathTest, AnErrorInsideAWorkerCommandIsFatal)
{
    EXPECT_EXIT(
        {
            Sys_RegisterWorkerHandler(WRKCMD_COOKIE, [](void *) { Com_Error(ERR_DROP, "cookie failed"); });
            Com_Guarded([] { Sys_WorkerRunCommand(WRKCMD_COOKIE, nullptr); });
            exit(0);
        },
        testing::ExitedWithCode(1), "cookie failed");
}

TEST_F(ComErrorDeathTest, ErrorWhileAnotherIsInProgressIsFatal)
{
    EXPECT_EXIT(
        {
            Com_Guarded([] { Com_Error(ERR_DROP, "first"); });
            Com_Guarded([] { Com_Error(ERR_DROP, "second"); });
            exit(0);
        },
        testing::ExitedWithCode(1), "recursive error after: first");
}

// An error raised while recovery runs (here by the print of the drop's
// banner) cannot be recovered from: the process ends naming the first error.
TEST_F(ComErrorDeathTest, AnErrorRaisedInsideRecoveryIsFatalAndNamesTheFirst)
{
    EXPECT_EXIT(
        {
            Com_SetPrintTap([](PrintDestination, int, const char *text) {
                if (strstr(text, "ERROR: first"))
                    Com_Error(ERR_DROP, "second");
            });
            RaiseAndRecover(ERR_DROP, "first");
            exit(0);
        },
        testing::ExitedWithCode(1), "recursive error after: first");
}

TEST_F(ComErrorDeathTest, FatalKindsEndTheProcessInRecovery)
{
    EXPECT_EXIT(
        {
            RaiseAndRecover(ERR_FATAL, "fatal text");
            exit(0);
        },
        testing::ExitedWithCode(1), "fatal text");
    // A load error with neither menus nor a dedicated server is fatal too.
    EXPECT_EXIT(
        {
            RaiseAndRecover(ERR_MAPLOADERRORSUMMARY, "load summary");
            exit(0);
        },
        testing::ExitedWithCode(1), "load summary");
}

// The main loop may see another thread's error before that thread's frame
// ends the process; recovering it would wait for the failed thread forever.
TEST_F(ComErrorDeathTest, RecoveringAnotherThreadsErrorEndsTheProcessWithItsMessage)
{
    EXPECT_EXIT(
        {
            std::thread([] { Com_Guarded([] { Com_Error(ERR_DROP, "\x15zone %s failed", "mp_x"); }); }).join();
            Com_RecoverFromError();
            exit(0);
        },
        testing::ExitedWithCode(1), "zone mp_x failed");
}

TEST_F(ComErrorDeathTest, ErrorWithoutAFrameIsFatal)
{
    EXPECT_EXIT(
        {
            Com_Error(ERR_DROP, "nobody catches %s", "this");
            exit(0);
        },
        testing::ExitedWithCode(1), "nobody catches this");
}

} // namespace
