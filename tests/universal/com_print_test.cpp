// Print routing by channel and dvars, the redirect, prefixes, and the output
// helpers (info pairs, quoted arguments, localized floats).
#include "universal/com_print.h"

#include "script/scr_string.h"
#include "universal/cmd.h"
#include "universal/com_error.h"
#include "universal/com_main.h"
#include "universal/dvar.h"
#include "universal/threads.h"
#include "win32/sys_clock.h"
#include "win32/sys_events.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{

struct Delivery
{
    PrintDestination destination;
    int channel;
    std::string text;
};

std::vector<Delivery> g_deliveries;

void RecordDelivery(PrintDestination destination, int channel, const char *text)
{
    g_deliveries.push_back({destination, channel, text});
}

// Which destinations got a print, as a short code: R redirect, G in-game
// console, S system console, L log.
std::string Destinations()
{
    std::string code;
    static const char letters[] = "RGSL";
    for (const Delivery &d : g_deliveries)
        code += letters[d.destination];
    return code;
}

std::string TextAt(PrintDestination destination)
{
    for (const Delivery &d : g_deliveries)
        if (d.destination == destination)
            return d.text;
    return "<none>";
}

class ComPrint : public testing::Test
{
protected:
    void SetUp() override
    {
        Sys_InitMainThread();
        // The router starts as before the dvars exist, whatever an earlier
        // test left: no dvar store, no store commands, no common dvar.
        Dvar_Shutdown();
        Cmd_Shutdown();
        Com_ForgetCommonDvarsForTests();
        Scr_InitStrings(); // dvar texts are script strings
        g_deliveries.clear();
        Com_SetPrintTap(RecordDelivery);
    }
    void TearDown() override
    {
        Com_SetPrintTap(nullptr);
        // The next test declares the routing dvars, and the store its
        // commands, afresh.
        Com_ForgetCommonDvarsForTests();
        Dvar_Shutdown();
        Cmd_Shutdown();
    }

    // The dvars the router reads, as start-up declares them.
    static void DeclareRoutingDvars(int dedicated, int logfile)
    {
        Dvar_Init();
        com_dedicated = Dvar_DeclareInt("dedicated", dedicated, 0, 2, DVAR_LATCHED, "True if this is a dedicated server");
        com_logfile = Dvar_DeclareInt("logfile", logfile, 0, 2, 0, "Write to log file");
        com_filterOutput = Dvar_DeclareBool("com_filter_output", false, 0, "Use console filters for filtering output.");
    }
};

TEST_F(ComPrint, BeforeTheDvarsExistPrintsReachOnlyTheSystemConsole)
{
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "hello %d\n", 7);
    EXPECT_EQ(Destinations(), "S");
    EXPECT_EQ(TextAt(PRINT_DEST_SYSTEM_CONSOLE), "hello 7\n");
}

TEST_F(ComPrint, RoutingByChannel)
{
    struct Row
    {
        int dedicated;
        int logfile;
        int channel;
        const char *expected;
    };
    static const Row rows[] = {
        {0, 1, CON_CHANNEL_SYSTEM, "GSL"},
        {0, 0, CON_CHANNEL_SYSTEM, "GS"},
        {0, 1, CON_CHANNEL_LOGFILE_ONLY, "L"},
        {0, 1, CON_CHANNEL_CONSOLE_ONLY, "GS"},
        {1, 1, CON_CHANNEL_SYSTEM, "SL"},  // a dedicated server has no in-game console
        {1, 2, CON_CHANNEL_SCRIPT, "SL"},
        {1, 0, CON_CHANNEL_LOGFILE_ONLY, ""},
    };
    DeclareRoutingDvars(0, 0);
    for (const Row &r : rows)
    {
        Dvar_AssignIntByName("dedicated", r.dedicated);
        Dvar_AssignIntByName("logfile", r.logfile);
        g_deliveries.clear();
        Com_PrintChannel(r.channel, "text\n");
        EXPECT_EQ(Destinations(), r.expected) << "dedicated " << r.dedicated << " logfile " << r.logfile << " channel "
                                              << r.channel;
    }
}

TEST_F(ComPrint, FilteredOutputKeepsUnnamedChannelsOffTheSystemConsole)
{
    DeclareRoutingDvars(1, 1);
    Dvar_AssignBoolByName("com_filter_output", true);
    constexpr int unnamedChannel = CON_MAX_CHANNELS - 1;
    ASSERT_FALSE(Con_ChannelInUse(unnamedChannel));

    Com_PrintChannel(unnamedChannel, "text\n");
    EXPECT_EQ(Destinations(), "L");
    g_deliveries.clear();
    Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "text\n");
    EXPECT_EQ(Destinations(), "SL");
}

TEST_F(ComPrint, LeadingColourCodeIsKeptOnlyForTheInGameConsole)
{
    DeclareRoutingDvars(0, 1);
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "^1red\n");
    EXPECT_EQ(TextAt(PRINT_DEST_GAME_CONSOLE), "^1red\n");
    EXPECT_EQ(TextAt(PRINT_DEST_SYSTEM_CONSOLE), "red\n");
    EXPECT_EQ(TextAt(PRINT_DEST_LOG), "red\n");
}

TEST_F(ComPrint, LoneCaretDoesNotSkipPastTheEnd)
{
    DeclareRoutingDvars(1, 1);
    // The byte after the terminator must never be reached.
    const char text[] = {'^', 0, 'X', 0};
    Com_DispatchPrint(CON_CHANNEL_SYSTEM, text, PRINT_KIND_PLAIN);
    EXPECT_EQ(TextAt(PRINT_DEST_SYSTEM_CONSOLE), "^");
    EXPECT_EQ(TextAt(PRINT_DEST_LOG), "^");
}

TEST_F(ComPrint, PrefixesAndKinds)
{
    const int errorPrintsBefore = Com_ErrorPrintCount(); // the count is the process's
    Com_PrintErrorChannel(CON_CHANNEL_SYSTEM, "bad thing %s\n", "x");
    EXPECT_EQ(TextAt(PRINT_DEST_SYSTEM_CONSOLE), "Error: bad thing x\n"); // leading "^1" skipped here
    g_deliveries.clear();
    DeclareRoutingDvars(0, 0);
    Com_PrintErrorChannel(CON_CHANNEL_SYSTEM, "ERROR: already says it\n");
    EXPECT_EQ(TextAt(PRINT_DEST_GAME_CONSOLE), "^1ERROR: already says it\n");
    g_deliveries.clear();
    Com_PrintErrorChannel(CON_CHANNEL_SYSTEM, "bad %s\n", "y");
    EXPECT_EQ(TextAt(PRINT_DEST_GAME_CONSOLE), "^1Error: bad y\n");
    g_deliveries.clear();
    Com_PrintWarningChannel(CON_CHANNEL_SYSTEM, "careful\n");
    EXPECT_EQ(TextAt(PRINT_DEST_GAME_CONSOLE), "^3careful\n");
    EXPECT_EQ(Com_ErrorPrintCount() - errorPrintsBefore, 3);
}

// Meant for the thread-sanitizer build, which reports the two threads' bumps
// of the error count if they are not atomic; elsewhere it checks the total.
TEST_F(ComPrint, ErrorsPrintedOnTwoThreadsAtOnceAreAllCounted)
{
    constexpr int kPerThread = 500;
    Com_SetPrintTap(nullptr); // the tap's record is the main thread's alone
    DeclareRoutingDvars(1, 0);
    const int before = Com_ErrorPrintCount();
    const auto printErrors = [] {
        for (int i = 0; i < kPerThread; ++i)
            Com_PrintErrorChannel(CON_CHANNEL_LOGFILE_ONLY, "failed %d\n", i);
    };
    std::thread loader(printErrors);
    printErrors();
    loader.join();
    EXPECT_EQ(Com_ErrorPrintCount() - before, 2 * kPerThread);
}

TEST_F(ComPrint, DeveloperPrintsNeedDeveloper)
{
    Com_PrintDevChannel(CON_CHANNEL_SYSTEM, "dev\n");
    EXPECT_EQ(Destinations(), "");
    Dvar_Init();
    Dvar *developer = com_developer = Dvar_DeclareInt("developer", 0, 0, 2, 0, "Enable development options");
    Com_PrintDevChannel(CON_CHANNEL_SYSTEM, "dev\n");
    EXPECT_EQ(Destinations(), "");
    Dvar_AssignInt(developer, 1);
    Com_PrintDevChannel(CON_CHANNEL_SYSTEM, "dev\n");
    EXPECT_EQ(Destinations(), "S");
}

TEST_F(ComPrint, LongTextIsCutTo4095Characters)
{
    const std::string big(MAX_PRINT_MSG + 100, 'x');
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "%s", big.c_str());
    EXPECT_EQ(TextAt(PRINT_DEST_SYSTEM_CONSOLE).size(), static_cast<size_t>(MAX_PRINT_MSG - 1));
}

std::vector<std::string> g_flushes;
void RecordFlush(char *buffer)
{
    g_flushes.push_back(buffer);
}

TEST_F(ComPrint, RedirectTakesEverythingButTheLogOnlyChannel)
{
    DeclareRoutingDvars(0, 1);
    g_flushes.clear();
    char buffer[16];
    Com_StartPrintRedirect(buffer, sizeof(buffer), RecordFlush);
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "one ");
    Com_PrintChannel(CON_CHANNEL_LOGFILE_ONLY, "dropped");
    Com_PrintChannel(CON_CHANNEL_SERVER, "two ");
    EXPECT_EQ(Destinations(), "RR");
    EXPECT_STREQ(buffer, "one two ");

    Com_PrintChannel(CON_CHANNEL_SYSTEM, "threefour"); // 8 + 9 > 15: flushed first
    ASSERT_EQ(g_flushes.size(), 1u);
    EXPECT_EQ(g_flushes[0], "one two ");
    EXPECT_STREQ(buffer, "threefour");

    Com_PrintChannel(CON_CHANNEL_SYSTEM, "%s", "0123456789abcdefghij"); // longer than the buffer
    Com_StopPrintRedirect();
    std::string sent;
    for (const std::string &f : g_flushes)
        sent += f;
    EXPECT_EQ(sent, "one two threefour0123456789abcdefghij"); // nothing lost

    g_deliveries.clear();
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "after\n");
    EXPECT_EQ(Destinations(), "GSL");
}

// The redirect buffer holds size - 1 characters: prints that fill it exactly
// wait in it, a print exactly as long goes in whole, and a buffer of one byte
// (no room for a character) makes no redirect at all.
TEST_F(ComPrint, RedirectFillsItsBufferExactly)
{
    DeclareRoutingDvars(0, 0);
    g_flushes.clear();
    char buffer[16];
    Com_StartPrintRedirect(buffer, sizeof(buffer), RecordFlush);
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "12345678");
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "abcdefg");
    EXPECT_TRUE(g_flushes.empty());
    EXPECT_STREQ(buffer, "12345678abcdefg");
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "0123456789ABCDE");
    ASSERT_EQ(g_flushes.size(), 1u);
    EXPECT_EQ(g_flushes[0], "12345678abcdefg");
    EXPECT_STREQ(buffer, "0123456789ABCDE");
    Com_StopPrintRedirect();

    char one[1] = {'q'};
    g_flushes.clear();
    g_deliveries.clear();
    Com_StartPrintRedirect(one, sizeof(one), RecordFlush);
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "x\n");
    EXPECT_EQ(Destinations(), "GS");
    EXPECT_EQ(one[0], 'q');
    Com_StopPrintRedirect();
    EXPECT_TRUE(g_flushes.empty());
}

TEST_F(ComPrint, InfoPrintPairs)
{
    Info_PrintPairs("\\name\\Player\\a_very_long_key_name_here\\1\\last");
    ASSERT_EQ(g_deliveries.size(), 3u);
    EXPECT_EQ(g_deliveries[0].text, "name                Player\n");
    EXPECT_EQ(g_deliveries[0].channel, CON_CHANNEL_DONT_FILTER);
    EXPECT_EQ(g_deliveries[1].text, "a_very_long_key_name_here1\n");
    EXPECT_EQ(g_deliveries[2].text, "MISSING VALUE\n");
    EXPECT_EQ(g_deliveries[2].channel, CON_CHANNEL_SYSTEM);
}

TEST_F(ComPrint, AppendQuotedArg)
{
    struct Row
    {
        int position;
        const char *text;
        bool quote;
        const char *expected;
    };
    static const Row rows[] = {
        {0, "word", true, "word"},
        {0, "two words", true, "\"two words\""},
        {0, "", true, "\"\""},
        {0, "two words", false, "two words"},
        {COM_QUOTED_LINE_SIZE - 3, "a b", true, "\"a "}, // closing quote only with room
        {COM_QUOTED_LINE_SIZE - 3, "ab c", true, "\"ab"},  // a blank in the part that fits unquoted
        {COM_QUOTED_LINE_SIZE - 3, "abc d", true, "abc"},  // none there: no quotes
        {COM_QUOTED_LINE_SIZE, "a b", true, ""},            // a full line takes nothing,
        {COM_QUOTED_LINE_SIZE, "", true, ""},               // not even the quotes of an empty text
    };
    for (const Row &r : rows)
    {
        char line[COM_QUOTED_LINE_SIZE];
        const int end = Com_AppendQuotedArg(r.position, r.text, line, r.quote);
        EXPECT_EQ(std::string(line + r.position, static_cast<size_t>(end - r.position)), r.expected) << r.text;
        EXPECT_LE(end, COM_QUOTED_LINE_SIZE);
    }
    char line[COM_QUOTED_LINE_SIZE];
    EXPECT_EQ(Com_AppendQuotedArg(-5, "a b", line, true), 0);
    EXPECT_EQ(Com_AppendQuotedArg(COM_QUOTED_LINE_SIZE + 5, "a b", line, true), COM_QUOTED_LINE_SIZE);
}

TEST_F(ComPrint, LocalizedFloat)
{
    char buffer[COM_LOCALIZED_FLOAT_SIZE];
    Com_FormatLocalizedFloat(buffer, 1.5f);
    EXPECT_STREQ(buffer, "1.50");
    Dvar_Init();
    Dvar *language = Dvar_DeclareInt("loc_language", 2, 0, 15, 0, "Language");
    Com_FormatLocalizedFloat(buffer, 1.5f);
    EXPECT_STREQ(buffer, "1,50");
    EXPECT_EQ(Com_GetDecimalSeparator(), ',');
    Dvar_AssignInt(language, 0);
    Com_FormatLocalizedFloat(buffer, 1.5f);
    EXPECT_STREQ(buffer, "1.50");
}

} // namespace

#include "database/fs.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A file system over a fresh temporary folder: the log lands in <folder>/main.
class ComPrintLog : public ComPrint
{
protected:
    void SetUp() override
    {
        ComPrint::SetUp();
        Com_ReopenLogForTests(); // whatever log an earlier test left open or closed
        char pattern[] = "/tmp/velmora_log_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        // The base game folder must hold a pack: an empty zip (its end record) is one.
        ASSERT_EQ(mkdir((folder + "/main").c_str(), 0755), 0);
        FILE *pack = fopen((folder + "/main/qz_00.qzd").c_str(), "wb");
        ASSERT_NE(pack, nullptr);
        static const char endRecord[22] = {'P', 'K', 5, 6};
        fwrite(endRecord, 1, sizeof(endRecord), pack);
        fclose(pack);
        DeclareRoutingDvars(1, 0);
        Dvar_AssignStringByName("fs_basepath", folder.c_str());
        Dvar_AssignStringByName("fs_homepath", folder.c_str());
        FS_Startup("main");
        ASSERT_TRUE(FS_Initialized());
    }
    void TearDown() override
    {
        Com_ReopenLogForTests();
        if (FS_Initialized())
            FS_ShutdownFileSystem();
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        ComPrint::TearDown();
    }
    std::string LogText() const
    {
        std::ifstream in(folder + "/main/console_mp.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string folder;
};

TEST_F(ComPrintLog, LogOpensOnTheFirstPrintAndSyncsWithLogfile2)
{
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "before the log\n");
    EXPECT_FALSE(Com_LogIsOpen());

    Dvar_AssignIntByName("logfile", 2);
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "^2first line\n");
    ASSERT_TRUE(Com_LogIsOpen());
    Com_PrintChannel(CON_CHANNEL_LOGFILE_ONLY, "log only\n");
    Com_PrintChannel(CON_CHANNEL_CONSOLE_ONLY, "never logged\n");

    const std::string text = LogText(); // flushed after every write
    EXPECT_EQ(text.find("Build 568 nightly Wed Jun 18 2008 04:48:38PM\nlogfile opened on "), 0u) << text;
    EXPECT_NE(text.find("first line\nlog only\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("^2"), std::string::npos);
    EXPECT_EQ(text.find("before the log"), std::string::npos);
    EXPECT_EQ(text.find("never logged"), std::string::npos);
}

// The server restarts the file system at every map start, and the restart
// closes every handle: the log must not go on writing through a handle
// number another file was given since, and must keep what it held.
TEST_F(ComPrintLog, TheLogOutlivesAFileSystemRestart)
{
    Dvar_AssignIntByName("logfile", 2);
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "before the restart\n");
    ASSERT_TRUE(Com_LogIsOpen());
    FS_ShutdownFileSystem();
    FS_Startup("main");
    const int other = FS_FOpenGameFileWrite("other.cfg");
    ASSERT_NE(other, 0);
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "after the restart\n");
    FS_CloseFileHandle(other);

    std::ifstream in(folder + "/main/other.cfg");
    std::stringstream otherText;
    otherText << in.rdbuf();
    EXPECT_EQ(otherText.str(), "");
    const std::string text = LogText();
    EXPECT_EQ(text.find("Build 568"), 0u) << text;
    EXPECT_NE(text.find("before the restart\n"), std::string::npos) << text;
    EXPECT_NE(text.find("after the restart\n"), std::string::npos) << text;
}

TEST_F(ComPrintLog, CloseFlushesBufferedWritesAndOtherThreadsNeverOpenIt)
{
    Dvar_AssignIntByName("logfile", 1);
    std::thread([] { Com_PrintChannel(CON_CHANNEL_SYSTEM, "from a worker\n"); }).join();
    EXPECT_FALSE(Com_LogIsOpen());

    Com_PrintChannel(CON_CHANNEL_SYSTEM, "buffered\n");
    EXPECT_TRUE(Com_LogIsOpen());
    Com_CloseLog();
    EXPECT_FALSE(Com_LogIsOpen());
    const std::string text = LogText();
    EXPECT_NE(text.find("buffered\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("from a worker"), std::string::npos);
}

// A log that cannot be opened (here a folder holds its name) disables
// nothing: the print still reaches the other destinations, and the next print
// tries the open again.
TEST_F(ComPrintLog, AnUnopenableLogLeavesPrintingAloneAndIsTriedAgain)
{
    const std::string blocker = folder + "/main/console_mp.log";
    ASSERT_EQ(mkdir(blocker.c_str(), 0755), 0);
    Dvar_AssignIntByName("logfile", 2);
    g_deliveries.clear();
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "while blocked\n");
    EXPECT_FALSE(Com_LogIsOpen());
    EXPECT_EQ(TextAt(PRINT_DEST_SYSTEM_CONSOLE), "while blocked\n");
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "still blocked\n");
    EXPECT_FALSE(Com_LogIsOpen());

    ASSERT_EQ(rmdir(blocker.c_str()), 0);
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "after\n");
    ASSERT_TRUE(Com_LogIsOpen());
    const std::string text = LogText();
    EXPECT_EQ(text.find("Build 568"), 0u) << text;
    EXPECT_NE(text.find("after\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("blocked"), std::string::npos) << text;
}

// The log takes each print as it was formatted: a text past the print buffer
// is cut to 4095 characters, and prints without a line end run on into the
// next print on the same line.
TEST_F(ComPrintLog, LongPrintsAreCutAndPrintsWithoutALineEndRunOn)
{
    Dvar_AssignIntByName("logfile", 2);
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "start\n");
    const std::string big(MAX_PRINT_MSG + 1000, 'x');
    Com_PrintChannel(CON_CHANNEL_LOGFILE_ONLY, "%s", big.c_str());
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "part one, ");
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "part two\n");
    Com_PrintErrorChannel(CON_CHANNEL_SYSTEM, "no line end");
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "\n");

    const std::string text = LogText();
    const size_t start = text.find("start\n");
    ASSERT_NE(start, std::string::npos) << text;
    const std::string expected =
        "start\n" + std::string(MAX_PRINT_MSG - 1, 'x') + "part one, part two\nError: no line end\n";
    EXPECT_EQ(text.substr(start), expected);
}

TEST_F(ComPrintLog, QuitOnErrorFlushesAndClosesTheLog)
{
    // Forked without re-running the fixture, so the child logs into this folder.
    testing::FLAGS_gtest_death_test_style = "fast";
    EXPECT_EXIT(
        {
            Dvar_AssignIntByName("logfile", 1); // buffered writes
            Dvar_DeclareBool("QuitOnError", true, 0, "Quit on error");
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "kept line\n");
            if (!Com_Guarded([] { Com_Error(ERR_DROP, "dropped"); }))
                Com_RecoverFromError(); // quits
            exit(3);
        },
        testing::ExitedWithCode(0), "");
    const std::string text = LogText();
    EXPECT_NE(text.find("kept line\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR: dropped"), std::string::npos) << text;
}

} // namespace

namespace
{

TEST_F(ComPrintLog, FatalErrorKeepsTheLogTailAndTheReason)
{
    testing::FLAGS_gtest_death_test_style = "fast";
    EXPECT_EXIT(
        {
            Dvar_AssignIntByName("logfile", 1); // buffered writes
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "last words\n");
            if (!Com_Guarded([] { Com_Error(ERR_FATAL, "the disk caught fire"); }))
                Com_RecoverFromError();
            exit(3);
        },
        testing::ExitedWithCode(1), "the disk caught fire");
    const std::string text = LogText();
    const size_t before = text.find("last words\n");
    ASSERT_NE(before, std::string::npos) << text;
    EXPECT_NE(text.find("\nthe disk caught fire\n", before), std::string::npos) << text;
}

} // namespace

namespace
{

// A start-up error and an error that reaches the bottom of a thread other
// than the main one end the process as a fatal error does: the buffered log
// is written out with the reason last, and the reason is shown without the
// mark that tells text from a localization key.
TEST_F(ComPrintLog, FatalEndsOfStartUpAndOfOtherThreadsKeepTheLogTailAndTheReason)
{
    testing::FLAGS_gtest_death_test_style = "fast";
    EXPECT_EXIT(
        {
            Dvar_AssignIntByName("logfile", 1); // buffered writes
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "start-up words\n");
            // Recovering the front end is guarded as start-up is.
            Sys_QueEvent(0, static_cast<SystemEventType>(9), 0, 0, 0, nullptr);
            Com_RecoverClient();
            exit(3);
        },
        testing::ExitedWithCode(1), "Error during initialization:\nCom_EventLoop: bad event type 9\n");
    std::string text = LogText();
    size_t before = text.find("start-up words\n");
    EXPECT_NE(before, std::string::npos) << text;
    EXPECT_NE(text.find("Error during initialization:\nCom_EventLoop: bad event type 9\n", before), std::string::npos)
        << text;

    EXPECT_EXIT(
        {
            Dvar_AssignIntByName("logfile", 1);
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "thread words\n");
            if (!Sys_StartCinematicThread([](int) { Com_Error(ERR_DROP, "\x15" "decoder %s failed", "v1"); }))
                exit(4);
            for (;;)
                Sys_SleepMsec(1);
        },
        testing::ExitedWithCode(1), "\ndecoder v1 failed\n");
    text = LogText();
    before = text.find("thread words\n");
    EXPECT_NE(before, std::string::npos) << text;
    EXPECT_NE(text.find("\ndecoder v1 failed\n", before), std::string::npos) << text;
}

} // namespace
