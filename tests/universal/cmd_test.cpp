// Command buffers, line splitting, the tokeniser, the command lists and the
// built-in commands cmdlist, vstr and wait.
#include "dvar_test_fixture.h"

#include "universal/com_error.h"
#include "universal/com_memory.h"

#include <string>
#include <vector>

namespace
{

using dvartest::CmdDvarTest;

// Every run of "rec" appends its joined arguments here.
std::vector<std::string> g_recorded;

void RecordCommand()
{
    char joined[CMD_MAX_LINE];
    Cmd_JoinArgsFrom(1, joined, sizeof(joined));
    g_recorded.push_back(joined);
}

CommandRecord g_recRecord;

class Cmd : public CmdDvarTest
{
protected:
    void SetUp() override
    {
        CmdDvarTest::SetUp();
        g_recorded.clear();
        g_recRecord = CommandRecord{};
        Cmd_AddCommand("rec", RecordCommand, &g_recRecord);
    }

    static std::vector<std::string> Args()
    {
        std::vector<std::string> args;
        for (int i = 0; i < Cmd_Argc(); ++i)
            args.push_back(Cmd_GetArg(i));
        return args;
    }
};

TEST_F(Cmd, TokeniserSplitsArgumentsLikeTheConsole)
{
    struct Case
    {
        const char *line;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"set a \"b c\"", {"set", "a", "b c"}},
        {"say \"a\\\"b\"", {"say", "a\"b"}},         // backslash-quote inside quotes
        {"word// comment", {"word"}},                 // "//" right after a word
        {"a/*c*/b", {"a", "b"}},                      // a comment separates like a blank
        {"a /* never closed", {"a"}},
        {"\"x\"y", {"x", "y"}},                       // the next argument follows the quote
        {"\"open", {"open"}},
        {"a\x14" "b c", {"a\x14" "b", "c"}},          // 0x14..0x16 are token characters
        {"a \"\" b", {"a", "", "b"}},
        {"  \t ", {}},
        {"x\"y z", {"x\"y", "z"}},                    // a quote inside a word is a character
    };
    for (const Case &c : cases)
    {
        ASSERT_TRUE(Cmd_Tokenize(c.line));
        EXPECT_EQ(Args(), c.args) << c.line;
        Cmd_EndTokenizing();
    }
    EXPECT_EQ(cmd_args.nesting, -1);
    EXPECT_EQ(cmd_args.argvPoolUsed, 0);
    EXPECT_EQ(cmd_args.textPoolUsed, 0);

    // A slot past the count is empty, even where a longer line left one.
    ASSERT_TRUE(Cmd_Tokenize("a b c"));
    Cmd_EndTokenizing();
    ASSERT_TRUE(Cmd_Tokenize("x"));
    EXPECT_STREQ(Cmd_GetArg(1), "");
    Cmd_EndTokenizing();
}

TEST_F(Cmd, LastSlotOfTheBudgetTakesTheRestOfTheLine)
{
    std::string outer;
    for (int i = 0; i < CMD_MAX_ARGV - 1; ++i)
        outer += "x ";
    ASSERT_TRUE(Cmd_Tokenize(outer.c_str()));
    ASSERT_EQ(Cmd_Argc(), CMD_MAX_ARGV - 1);

    ASSERT_TRUE(Cmd_Tokenize("set a \"b\" // c"));
    EXPECT_EQ(Args(), std::vector<std::string>{"set a \"b\" // c"});
    Cmd_EndTokenizing();
    // A budget larger than the free slots is cut to them.
    ASSERT_TRUE(Cmd_TokenizeInto(&cmd_args, "set a", CMD_MAX_ARGV));
    EXPECT_EQ(Args(), std::vector<std::string>{"set a"});
    Cmd_EndTokenizing();
    EXPECT_EQ(Cmd_Argc(), CMD_MAX_ARGV - 1);
    Cmd_EndTokenizing();
}

TEST_F(Cmd, TokenisingPastTheNestingLimitIsRefused)
{
    for (int i = 0; i < CMD_MAX_NESTING; ++i)
        ASSERT_TRUE(Cmd_Tokenize("a b"));
    EXPECT_FALSE(Cmd_Tokenize("c"));
    EXPECT_NE(Console().find("nested command levels"), std::string::npos);
    EXPECT_EQ(cmd_args.nesting, CMD_MAX_NESTING - 1);
    Cmd_ResetArgContexts();
    EXPECT_EQ(cmd_args.nesting, -1);
}

TEST_F(Cmd, FullTextPoolKeepsItsLastByteZero)
{
    std::string big(3000, 'q');
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(Cmd_Tokenize(big.c_str()));
    EXPECT_EQ(cmd_args.textPool[CMD_TEXT_POOL_SIZE - 1], 0);
    EXPECT_EQ(cmd_args.textPoolUsed, CMD_TEXT_POOL_SIZE - 2);
    for (int i = 0; i < 4; ++i)
        Cmd_EndTokenizing();
    EXPECT_EQ(cmd_args.textPoolUsed, 0);
}

TEST_F(Cmd, BufferedTextSplitsIntoLines)
{
    struct Case
    {
        const char *text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"rec \"a;b\"\n", {"a;b"}},
        {"rec a;rec b\n", {"a", "b"}},
        // A quote escaped inside quotes does not close them, so the ';' stays
        // inside the argument instead of starting a second command.
        {"rec \"x\\\";rec injected\"\n", {"x\";rec injected"}},
        // Outside quotes a backslash escapes nothing: the quote after it opens
        // quotes, as the tokeniser reads it, and the ';' stays in the line.
        {"rec \\\";rec injected\n", {"\\\";rec injected"}},
        {"rec a\nrec b\r\nrec c", {"a", "b", "c"}},
        {"p0  rec addressed\n", {"addressed"}},
        {"P0rec capital\n", {"capital"}},
    };
    for (const Case &c : cases)
    {
        g_recorded.clear();
        Cbuf_AddText(0, c.text);
        Cbuf_RunClientBuffer(0);
        EXPECT_EQ(g_recorded, c.lines) << c.text;
    }

    // "p1" is not an address: the line keeps it and names no command.
    g_recorded.clear();
    Cbuf_AddText(0, "p1 rec x\n");
    Cbuf_RunClientBuffer(0);
    EXPECT_TRUE(g_recorded.empty());
}

TEST_F(Cmd, OverlongLineIsCutAndItsNextCharacterDropped)
{
    std::string text = "rec " + std::string(CMD_MAX_LINE - 1 - 4, 'a') + "XYrec tail\n";
    Cmd_RunTextLines(0, text.c_str());
    ASSERT_EQ(g_recorded.size(), 1u);
    EXPECT_EQ(g_recorded[0].size(), static_cast<size_t>(CMD_MAX_LINE - 1 - 4));
    // "X" was the 4096th character: dropped; "Yrec tail" ran as a line of its own.
}

TEST_F(Cmd, OverflowDropsTheTextAndKeepsWhatWasBuffered)
{
    Cbuf_AddText(0, "rec kept\n");
    std::string huge(CBUF_CAPACITY, 'x');
    Cbuf_AddText(0, huge.c_str());
    EXPECT_NE(Console().find("Cbuf_AddText: overflow\n"), std::string::npos);
    Cbuf_InsertText(0, huge.c_str());
    EXPECT_NE(Console().find("Cbuf_InsertText overflowed\n"), std::string::npos);
    Cbuf_RunClientBuffer(0);
    EXPECT_EQ(g_recorded, std::vector<std::string>{"kept"});
}

// Pending text at the edges of the storage: appended past its end, inserted
// into exactly the room in front, filling it to the last byte, and copied out
// into a smaller buffer.
TEST_F(Cmd, PendingTextSurvivesTheEdgesOfTheBuffer)
{
    // Blank lines run as nothing; "wait" stops the run with "rec kept" pending
    // near the end of the storage, and the next text must move it to the front.
    Cbuf_AddText(0, (std::string(30000, ' ') + "\nwait\nrec kept\n").c_str());
    Cbuf_RunClientBuffer(0);
    Cbuf_AddText(0, (std::string(40000, ' ') + "\nrec wrapped\n").c_str());
    EXPECT_EQ(Console(), "");
    Cbuf_RunClientBuffer(0);
    EXPECT_EQ(g_recorded, (std::vector<std::string>{"kept", "wrapped"}));

    // "wait\n" leaves exactly five bytes in front: one short of "rec a" and its newline.
    g_recorded.clear();
    Cbuf_AddText(0, "wait\nrec b\n");
    Cbuf_RunClientBuffer(0);
    Cbuf_InsertText(0, "rec a");
    Cbuf_RunClientBuffer(0);
    EXPECT_EQ(g_recorded, (std::vector<std::string>{"a", "b"}));

    // An insert that fills the buffer to its last byte is taken; one byte more is refused.
    g_recorded.clear();
    Cbuf_AddText(0, "rec kept\n");
    Cbuf_InsertText(0, std::string(CBUF_CAPACITY - 9 - 1, ' ').c_str());
    EXPECT_EQ(Console(), "");
    EXPECT_EQ(Cbuf_CopyPendingText(0, nullptr, 0), CBUF_CAPACITY);
    Cbuf_ClearClientBuffer(0);
    Cbuf_AddText(0, "rec kept\n");
    Cbuf_InsertText(0, std::string(CBUF_CAPACITY - 9, ' ').c_str());
    EXPECT_EQ(Console(), "Error: Cbuf_InsertText overflowed\n");

    char out[5];
    EXPECT_EQ(Cbuf_CopyPendingText(0, out, sizeof(out)), 9);
    EXPECT_STREQ(out, "rec ");
}

TEST_F(Cmd, InsertedTextRunsFirst)
{
    Cbuf_AddText(0, "rec second\n");
    Cbuf_InsertText(0, "rec first");
    Cbuf_RunClientBuffer(0);
    EXPECT_EQ(g_recorded, (std::vector<std::string>{"first", "second"}));
}

TEST_F(Cmd, WaitHoldsBackRunsOfTheClientBuffer)
{
    struct Case
    {
        const char *wait;
        int runsBeforeLine; // runs that leave "rec x" pending
    };
    const Case cases[] = {
        {"wait 3", 3},
        {"wait", 1},
        {"wait 0", 0},       // no wait: the next line runs in the same run
        {"wait -7", 1},      // a negative count waits the default single run
        {"wait 999999999", CMD_MAX_WAIT}, // clamped, so queued lines still run
        {"wait 1001", CMD_MAX_WAIT},
        {"wait 4294967297", CMD_MAX_WAIT}, // past the int range: saturated, not wrapped to 1
    };
    for (const Case &c : cases)
    {
        Cbuf_Init();
        g_recorded.clear();
        Cbuf_AddText(0, (std::string(c.wait) + "\nrec x\n").c_str());
        for (int run = 0; run < c.runsBeforeLine; ++run)
        {
            Cbuf_RunClientBuffer(0);
            ASSERT_TRUE(g_recorded.empty()) << c.wait << " run " << run;
        }
        Cbuf_RunClientBuffer(0);
        EXPECT_EQ(g_recorded, std::vector<std::string>{"x"}) << c.wait;
    }
}

TEST_F(Cmd, WaitInRunTextDoesNotPauseIt)
{
    Cmd_RunTextLines(0, "rec a; wait 2; rec b\n");
    EXPECT_EQ(g_recorded, (std::vector<std::string>{"a", "b"}));
    Cbuf_AddText(0, "rec c\n");
    Cbuf_RunClientBuffer(0);
    Cbuf_RunClientBuffer(0);
    EXPECT_TRUE(g_recorded.size() == 2);
    Cbuf_RunClientBuffer(0);
    EXPECT_EQ(g_recorded.back(), "c");
}

TEST_F(Cmd, NamesRunCaseInsensitivelyButRegisterCaseSensitively)
{
    Run("REC loud");
    EXPECT_EQ(g_recorded, std::vector<std::string>{"loud"});

    static CommandRecord second;
    dvartest::g_console.clear();
    Cmd_AddCommand("rec", RecordCommand, &second);
    EXPECT_EQ(Console(), "Cmd_AddCommand: rec already defined\n");
    EXPECT_EQ(Cmd_LookupCommand("rec"), &g_recRecord);

    static CommandRecord capital;
    dvartest::g_console.clear();
    Cmd_AddCommand("REC", RecordCommand, &capital);
    EXPECT_EQ(Console(), "");
    EXPECT_EQ(Cmd_LookupCommand("REC"), &capital);
    EXPECT_EQ(Cmd_LookupCommand("Rec"), nullptr);

    Cmd_DeleteCommand("REC");
    EXPECT_EQ(Cmd_LookupCommand("REC"), nullptr);
}

TEST_F(Cmd, FoundCommandMovesToTheFrontAndCmdlistFilters)
{
    Run("vstr");
    static std::string first;
    first.clear();
    Cmd_VisitCommandNames([](const char *name) {
        if (first.empty())
            first = name;
    });
    EXPECT_EQ(first, "vstr");

    EXPECT_EQ(Run("cmdlist vst?"), "vstr\n1 commands\n");
    EXPECT_EQ(Run("cmdlist [w]ai*"), "wait\n1 commands\n");
}

TEST_F(Cmd, UsageAndErrorMessages)
{
    struct Case
    {
        const char *line;
        const char *printed;
    };
    Dvar_DeclareInt("test_int", 1, 0, 5, 0, "test");
    const Case cases[] = {
        {"exec", "exec <filename> : execute a script file\n"},
        {"exec a b", "exec <filename> : execute a script file\n"},
        {"vstr", "vstr <variablename> : execute a variable command\n"},
        {"vstr nothere", "nothere doesn't exist\n"},
        {"vstr test_int", "test_int is not a string-based dvar\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Run(c.line), c.printed) << c.line;
}

TEST_F(Cmd, VstrRunsTheTextOfStringAndEnumDvars)
{
    Dvar_DeclareString("test_script", "rec one; rec two", 0, "test");
    static const char *const names[] = {"rec e0", "rec e1", nullptr};
    Dvar_DeclareEnum("test_enum", 1, 0, "test", names);
    Cbuf_AddText(0, "vstr test_script\nvstr test_enum\n");
    Cbuf_RunClientBuffer(0);
    EXPECT_EQ(g_recorded, (std::vector<std::string>{"one", "two", "e1"}));
}

TEST_F(Cmd, SelfExpandingVstrStopsAtTheLimit)
{
    Cbuf_AddText(0, "set loop \"rec x; vstr loop\"\nvstr loop\n");
    Cbuf_RunClientBuffer(0);
    EXPECT_EQ(g_recorded.size(), static_cast<size_t>(CMD_MAX_VSTR_PER_RUN));
    EXPECT_NE(Console().find("CMD_MAX_VSTR_PER_RUN"), std::string::npos);
    // The count is per run: the next run expands as many again.
    g_recorded.clear();
    Cbuf_AddText(0, "vstr loop\n");
    Cbuf_RunClientBuffer(0);
    EXPECT_EQ(g_recorded.size(), static_cast<size_t>(CMD_MAX_VSTR_PER_RUN));

    // A loop that waits each time is a timer, not a runaway: it keeps going.
    Cbuf_Init();
    g_recorded.clear();
    Cbuf_AddText(0, "set tick \"rec t; wait; vstr tick\"\nvstr tick\n");
    for (int run = 0; run < 2 * CMD_MAX_VSTR_PER_RUN; ++run)
        Cbuf_RunClientBuffer(0);
    EXPECT_GE(g_recorded.size(), static_cast<size_t>(CMD_MAX_VSTR_PER_RUN));
}

// Server commands: their own list and context; console records with
// Com_EmptyFunc hand the whole line over.
std::vector<std::string> g_serverRecorded;

void ServerRecord()
{
    char arg[64];
    Cmd_SvArgCopy(1, arg, sizeof(arg));
    g_serverRecorded.push_back(arg);
}

TEST_F(Cmd, ServerCommandsRunThroughTheirOwnList)
{
    static ServerCommandRecord serverRecord;
    static CommandRecord marker;
    g_serverRecorded.clear();
    Cmd_AddServerCommand("kickme", ServerRecord, &serverRecord);
    Cmd_AddCommand("kickme", Com_EmptyFunc, &marker);

    Cmd_ExecuteServerCommand("KICKME direct");
    Cmd_ExecuteServerCommand("unknown line");
    Run("kickme console");
    Cbuf_AddServerText("kickme buffered\n");
    Cbuf_RunServerBuffer();
    EXPECT_EQ(g_serverRecorded, (std::vector<std::string>{"direct", "console", "buffered"}));
    EXPECT_EQ(sv_cmd_args.nesting, -1);
    EXPECT_EQ(cmd_args.nesting, -1);

    char small[4];
    Cmd_SvTokenize("a abcdefgh");
    Cmd_SvArgCopy(1, small, sizeof(small));
    EXPECT_STREQ(small, "abc");
    EXPECT_STREQ(Cmd_SvArg(7), "");
    Cmd_SvEndTokenizing();
}

TEST_F(Cmd, ExecRunsCommandFiles)
{
    ASSERT_TRUE(dvartest::WriteGameFile("cmdtest_exec.cfg", "rec a\nrec b; rec c\n"));
    EXPECT_EQ(Run("exec cmdtest_exec"), "execing cmdtest_exec.cfg from disk\n");
    EXPECT_EQ(g_recorded, (std::vector<std::string>{"a", "b", "c"}));

    EXPECT_EQ(Run("exec cmdtest_missing"), "Error: couldn't exec cmdtest_missing\n");
    // The configuration is read from the disk only and fails silently.
    EXPECT_EQ(Run("exec config_mp"), "");
    EXPECT_EQ(Run("exec some/folder\\config_MP.cfg"), "");
}

TEST_F(Cmd, ExecOfJunkKeepsRunning)
{
    std::string junk = "rec first\n";
    junk += std::string("\0\x01\xff\"unterminated ;\n", 19);
    junk += "rec \"open quote\nrec last\n";
    for (int i = 0; i < 256; ++i)
        junk += static_cast<char>(i * 37);
    ASSERT_TRUE(dvartest::WriteGameFile("cmdtest_junk.cfg", junk));
    Run("exec cmdtest_junk");
    ASSERT_GE(g_recorded.size(), 3u);
    EXPECT_EQ(g_recorded[0], "first");
    EXPECT_EQ(g_recorded[1], "open quote");
    EXPECT_EQ(g_recorded[2], "last");
    EXPECT_EQ(cmd_args.nesting, -1);
}

TEST_F(Cmd, SelfExecutingFileStopsAtTheNestingLimit)
{
    ASSERT_TRUE(dvartest::WriteGameFile("cmdtest_loop.cfg", "rec in\nexec cmdtest_loop\n"));
    ASSERT_TRUE(dvartest::WriteGameFile("cmdtest_ping.cfg", "exec cmdtest_pong\n"));
    ASSERT_TRUE(dvartest::WriteGameFile("cmdtest_pong.cfg", "rec pong\nexec cmdtest_ping\n"));
    std::string printed = Run("exec cmdtest_loop");
    // One file per argument level above the typed line.
    EXPECT_EQ(g_recorded.size(), static_cast<size_t>(CMD_MAX_NESTING - 1));
    EXPECT_NE(printed.find("exec cmdtest_loop: command files nested more than 8 levels deep"), std::string::npos);
    EXPECT_EQ(cmd_args.nesting, -1);

    g_recorded.clear();
    Run("exec cmdtest_ping");
    EXPECT_FALSE(g_recorded.empty());
    EXPECT_EQ(cmd_args.nesting, -1);
    EXPECT_EQ(cmd_args.argvPoolUsed, 0);

    // A file and a variable that run each other go through the buffer: the
    // vstr limit ends the cycle within one run.
    ASSERT_TRUE(dvartest::WriteGameFile("cmdtest_mutual.cfg", "rec m\nvstr mutual\n"));
    g_recorded.clear();
    Cbuf_AddText(0, "set mutual \"exec cmdtest_mutual\"\nexec cmdtest_mutual\n");
    Cbuf_RunClientBuffer(0);
    EXPECT_EQ(g_recorded.size(), static_cast<size_t>(CMD_MAX_VSTR_PER_RUN + 1));
}

// A command that takes temporary memory and fails before giving it back.
void LeakTempAndDrop()
{
    Hunk_AllocateTempMemory(64);
    Com_Error(ERR_DROP, "dropped inside a command file");
}

CommandRecord g_leakDropRecord;

// An error inside a command file unwinds past the file's buffer, which the
// recovery gives back with the rest of the temporary memory: freeing it on the
// way out, under a block the failed command left, would turn the drop into a
// recursive error that ends the process.
TEST_F(Cmd, ErrorInsideACommandFileStaysRecoverable)
{
    Hunk_SetupSized(4 * 1024 * 1024);
    ASSERT_TRUE(dvartest::WriteGameFile("cmdtest_drop.cfg", "rec before\nleakdrop\nrec after\n"));
    g_leakDropRecord = CommandRecord{};
    Cmd_AddCommand("leakdrop", LeakTempAndDrop, &g_leakDropRecord);

    EXPECT_FALSE(Com_Guarded([] { Cmd_RunCommandLine(0, "exec cmdtest_drop"); }));
    EXPECT_STREQ(Com_ErrorMessage(), "dropped inside a command file");
    Com_RecoverFromError();
    EXPECT_FALSE(Com_ErrorInProgress());
    EXPECT_EQ(g_recorded, std::vector<std::string>{"before"});
    EXPECT_EQ(FS_LoadedFileCount(), 0);
    Hunk_Shutdown();
}

TEST_F(Cmd, HugeCommandFileIsRefused)
{
    ASSERT_TRUE(dvartest::WriteGameFile("cmdtest_huge.cfg", std::string(CMD_MAX_EXEC_FILE_SIZE + 1, '\n')));
    EXPECT_NE(Run("exec cmdtest_huge").find("more than a command file may hold"), std::string::npos);

    // A file of exactly the limit runs (comment lines keep it quick).
    std::string full = "rec end\n";
    const std::string comment = "//" + std::string(4000, 'c') + "\n";
    while (full.size() + comment.size() <= static_cast<size_t>(CMD_MAX_EXEC_FILE_SIZE))
        full += comment;
    full += std::string(CMD_MAX_EXEC_FILE_SIZE - full.size(), '\n');
    ASSERT_TRUE(dvartest::WriteGameFile("cmdtest_full.cfg", full));
    EXPECT_EQ(Run("exec cmdtest_full"), "execing cmdtest_full.cfg from disk\n");
    EXPECT_EQ(g_recorded, std::vector<std::string>{"end"});
}

TEST_F(Cmd, JoinArgsStopsAtTheBufferSize)
{
    ASSERT_TRUE(Cmd_Tokenize("cmd alpha beta gamma"));
    char buffer[12];
    Cmd_JoinArgsFrom(1, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "alpha beta ");
    Cmd_JoinArgsFrom(2, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "beta gamma");
    EXPECT_STREQ(Cmd_GetArg(9), "");
    Cmd_EndTokenizing();
}

} // namespace
