// Script debug positions and error reports: byte-code positions mapped back
// to file, line and source line, the runtime error report with its call
// stack and blamed argument, the waiting and removed position entries, the
// compile error at a code position, and reading script sources.
#include "database/db_registry.h"
#include "database/db_zone.h"
#include "script/scr_builtins.h"
#include "script/scr_debug.h"
#include "script/scr_vm.h"
#include "tests/support/engine_env.h"
#include "tests/support/scr_assembler.h"
#include "tests/support/scr_print_capture.h"
#include "tests/support/zone_writer.h"
#include "universal/com_error.h"
#include "universal/com_main.h"
#include "universal/com_memory.h"
#include "universal/dvar.h"
#include "win32/sys_clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace
{

// fail(a, b): blames its second argument.
void Bi_FailSecond()
{
    Scr_ParamError(1, "%s", "second argument is bad");
}

const char *const kSource = "main()\n"
                            "{\n"
                            "\tsecond();\n"
                            "}\n"
                            "second()\n"
                            "{\r\n"
                            "\tthird();\r\n"
                            "}\n"
                            "third()\n"
                            "{\n"
                            "\tx = 1 - \"a\";\n"
                            "\tfail(1, 2);\n"
                            "}\n";

const char *const kCode = R"(
func main
    CheckParamsDone
    PushArgMark
callSecond:
    Call second
    Pop
mainEnd:
    End
func second
    CheckParamsDone
    PushArgMark
callThird:
    Call third
    Pop
    End
func third
    CheckParamsDone
    PushByte 1
    PushString "a"
subtract:
    Subtract
afterSubtract:
    Pop
    End
func blame
    CheckParamsDone
    PushByte 2
    PushByte 1
callFail:
    CallBuiltin2 fail
    Pop
    End
)";

class ScrDebug : public ::testing::Test
{
protected:
    ScrAssembly code;
    std::string source = kSource;

    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        Scr_SetDeveloperFlags(true, false, false);
        Scr_InitVariables();
        Scr_ClearBuiltinCalls();
        Scr_ClearFunctionStackNeeds();
        ScrAsm_ClearBuiltins();
        ScrAsm_AddBuiltin("fail", Bi_FailSecond);
        Scr_InitLevelObjects();
        Scr_InitDebugInfo();
    }

    void TearDown() override
    {
        Scr_ShutdownLevelObjects(true);
        Scr_ShutdownDebugInfo();
        ScrAsm_Release(&code);
        EngineEnv_StopCommonServices();
        Sys_UseRealClock();
    }

    int SourcePos(const char *text) const
    {
        return static_cast<int>(source.find(text));
    }

    // Records a position for the opcode at a label, as the emitter would.
    void Record(const char *label, const char *text, uint32_t kind = SCR_POS_STATEMENT)
    {
        g_scrDebugEmit.lastOpcodePos = code.labels.at(label);
        g_scrDebugEmit.statement = true;
        Scr_AddOpcodePos(SourcePos(text), kind);
    }

    void LoadWithPositions()
    {
        ASSERT_TRUE(ScrAsm_Assemble(kCode, &code)) << code.error;
        ScrAsm_Load(code);
        Scr_AddSourceBuffer("maps/mp/test.gsc", 0, source.c_str(), static_cast<int>(source.size()));
        Record("callSecond", "second();");
        Record("callThird", "third();");
        Record("subtract", "1 - ");
        Record("afterSubtract", "fail(");
        Record("callFail", "fail(", SCR_POS_STATEMENT | SCR_POS_BUILTIN);
        Record("callFail", "1, 2", 0);
        Record("callFail", "2);", 0);
    }
};

// In developer mode the report is printed on the script channel and ends
// the run with the common error; the machine is left as the error found it.
TEST_F(ScrDebug, RuntimeErrorPrintsFileLineSourceLineAndCallStack)
{
    LoadWithPositions();
    EngineEnv_StartPrintCollect();
    std::string error;
    for (const char *function : {"main", "blame"})
    {
        Scr_SetDeveloperFlags(true, false, true);
        EXPECT_FALSE(EngineEnv_Guarded([&] { Scr_ReleaseObjectRef(Scr_RunLevelThread(ScrAsm_Function(code, function))); },
                                       &error));
        Scr_InitVariables();
        Scr_InitLevelObjects();
    }
    EngineEnv_StopPrintCollect();
    const std::string printed = EngineEnv_Printed();
    const std::string expected = "pair '1' and 'a' has unmatching types 'int' and 'string': (file 'maps/mp/test.gsc', line 11)\n"
                                 " x = 1 - \"a\";\n"
                                 "     *\n"
                                 "called from:\n"
                                 "(file 'maps/mp/test.gsc', line 7)\n"
                                 " third();\n"
                                 " *\n"
                                 "called from:\n"
                                 "(file 'maps/mp/test.gsc', line 3)\n"
                                 " second();\n"
                                 " *\n"
                                 "started from:\n";
    EXPECT_NE(printed.find(expected), std::string::npos) << printed;
    // A built-in's error blamed on an argument shows that argument's position.
    EXPECT_NE(printed.find("second argument is bad: (file 'maps/mp/test.gsc', line 12)\n fail(1, 2);\n"), std::string::npos)
        << printed;

    char line[SCR_SOURCE_LINE_SIZE];
    Scr_SetDeveloperFlags(true, false, false); // the recovery set them from the dvars
    Scr_LineOfCodePos(code.labels.at("subtract") + 1, line);
    EXPECT_STREQ(line, " x = 1 - \"a\";");
}

TEST_F(ScrDebug, WithoutDebugPositionsACodePositionPrintsItsOffset)
{
    LoadWithPositions();
    Scr_SetDeveloperFlags(false, false, false);
    ScrPrintCapture capture;
    const ScrCodePos at = code.labels.at("subtract") + 1;
    Scr_PrintCodePos(CON_CHANNEL_PARSERSCRIPT, at, 0);
    Scr_PrintCodePos(CON_CHANNEL_PARSERSCRIPT, 0, 0);
    Scr_PrintCodePos(CON_CHANNEL_PARSERSCRIPT, SCR_CODEPOS_END, 0);
    Scr_PrintCodePos(CON_CHANNEL_PARSERSCRIPT, SCR_CODEPOS_END + 1, 0);
    // Past the code's last byte a position names nothing readable.
    const ScrCodePos past = Scr_CodeSize() + 1;
    Scr_PrintCodePos(CON_CHANNEL_PARSERSCRIPT, past, 0);
    EXPECT_EQ(capture.Stop(), "@ " + std::to_string(at) + "\n<frozen thread>\n<removed thread>\n<removed thread>\n" +
                                  std::to_string(past) + "\n\n");
    char line[SCR_SOURCE_LINE_SIZE];
    Scr_LineOfCodePos(code.labels.at("subtract") + 1, line);
    EXPECT_STREQ(line, "");
}

// With positions too, one past the code's last byte is not the last opcode's.
TEST_F(ScrDebug, APositionPastTheCodePrintsAsANumber)
{
    LoadWithPositions();
    Record("mainEnd", "}\n");
    ScrPrintCapture capture;
    const ScrCodePos past = Scr_CodeSize() + 1;
    Scr_PrintCodePos(CON_CHANNEL_PARSERSCRIPT, past, 0);
    EXPECT_EQ(capture.Stop(), std::to_string(past) + "\n\n");
}

// A line longer than the line buffer is cut to it, and so is the marker of a
// column past it; a position before the text or past its end is taken to the
// nearest end.
TEST_F(ScrDebug, SourceLinesAndMarkersStayInTheLineBuffer)
{
    std::string text = "ab";
    text += '\0';
    text += std::string(2000, 'x');
    text += '\0';
    text += "cd";
    const int length = static_cast<int>(text.size());
    char line[SCR_SOURCE_LINE_SIZE];
    int column = -1;
    const std::string cut(SCR_SOURCE_LINE_SIZE - 1, 'x');
    EXPECT_EQ(Scr_FindSourceLine(text.c_str(), length, 3 + 1500, &column, line), 1);
    EXPECT_EQ(column, 1500);
    EXPECT_EQ(std::string(line), cut);
    EXPECT_EQ(Scr_FindSourceLine(text.c_str(), length, -5, &column, line), 0);
    EXPECT_EQ(column, 0);
    EXPECT_STREQ(line, "ab");
    EXPECT_EQ(Scr_FindSourceLine(text.c_str(), length, length + 100, &column, line), 2);
    EXPECT_EQ(column, 2);
    EXPECT_STREQ(line, "cd");

    ScrPrintCapture capture;
    Scr_PrintSourcePos(CON_CHANNEL_PARSERSCRIPT, 3 + 1500, "long.gsc", text.c_str(), length);
    EXPECT_EQ(capture.Stop(), "(file 'long.gsc', line 2)\n" + cut + "\n" + std::string(SCR_SOURCE_LINE_SIZE - 1, ' ') + "*\n");
}

TEST_F(ScrDebug, WaitingEntriesTakeTheNextStatementAndRemovalsUndo)
{
    ASSERT_TRUE(ScrAsm_Assemble(kCode, &code)) << code.error;
    ScrAsm_Load(code);
    Scr_AddSourceBuffer("maps/mp/test.gsc", 0, source.c_str(), static_cast<int>(source.size()));
    g_scrDebugEmit.statement = true;
    g_scrDebugEmit.lastOpcodePos = code.labels.at("callSecond");
    Scr_AddOpcodePos(SCR_SOURCEPOS_WAITING, 0);
    g_scrDebugEmit.lastOpcodePos = code.labels.at("callThird");
    Scr_AddOpcodePos(SourcePos("third();"), 0); // not a statement: keeps waiting
    Scr_AddOpcodePos(SourcePos("x = 1"), 0);
    Scr_RemoveOpcodePos(); // a fusion took the last one back
    g_scrDebugEmit.lastOpcodePos = code.labels.at("subtract");
    Scr_AddOpcodePos(SourcePos("1 - "), SCR_POS_STATEMENT);
    EXPECT_EQ(Scr_OpcodeRecordCount(), 3);
    // Discarded developer code records nothing.
    g_scrDebugEmit.discardDeveloperCode = true;
    g_scrDebugEmit.lastOpcodePos = code.labels.at("callFail");
    Scr_AddOpcodePos(SourcePos("fail("), SCR_POS_STATEMENT);
    g_scrDebugEmit.discardDeveloperCode = false;
    EXPECT_EQ(Scr_OpcodeRecordCount(), 3);

    char line[SCR_SOURCE_LINE_SIZE];
    Scr_LineOfCodePos(code.labels.at("callSecond") + 1, line);
    EXPECT_STREQ(line, " x = 1 - \"a\";"); // the waiting entry took the statement's position
    ScrPrintCapture capture;
    Scr_PrintCodePos(CON_CHANNEL_PARSERSCRIPT, code.labels.at("callThird") + 1, 1);
    EXPECT_EQ(capture.Stop(), "(file 'maps/mp/test.gsc', line 7)\n third();\n *\n"); // entry 1 went

    // A waiting entry taken back, alone in its record, takes the record with
    // it and waits no more: the entries added after it keep their positions.
    g_scrDebugEmit.lastOpcodePos = code.labels.at("callFail");
    Scr_AddOpcodePos(SCR_SOURCEPOS_WAITING, 0);
    Scr_RemoveOpcodePos();
    EXPECT_EQ(Scr_OpcodeRecordCount(), 3);
    Scr_AddOpcodePos(SourcePos("1, 2"), 0);
    Scr_AddOpcodePos(SourcePos("2);"), SCR_POS_STATEMENT);
    ScrPrintCapture second;
    Scr_PrintCodePos(CON_CHANNEL_PARSERSCRIPT, code.labels.at("callFail") + 1, 0);
    EXPECT_EQ(second.Stop(), "(file 'maps/mp/test.gsc', line 12)\n fail(1, 2);\n      *\n");
}

// A position names the opcode before it: after a one-byte opcode it is the
// next opcode's first byte, and the first opcode of a file's code is that
// file's. A lone "\r" ends a line as "\n" and "\r\n" do.
TEST_F(ScrDebug, APositionNamesTheOpcodeBeforeIt)
{
    LoadWithPositions();
    ScrPrintCapture capture;
    Scr_PrintCodePos(CON_CHANNEL_PARSERSCRIPT, code.labels.at("subtract") + 1, 0);
    EXPECT_EQ(capture.Stop(), "(file 'maps/mp/test.gsc', line 11)\n x = 1 - \"a\";\n     *\n");

    Scr_InitDebugInfo();
    const ScrCodePos third = ScrAsm_Function(code, "third");
    Scr_AddSourceBuffer("maps/mp/test.gsc", 0, source.c_str(), static_cast<int>(source.size()));
    Record("callSecond", "second();");
    const std::string other = "// one\rthird()\r\n{\n}\n";
    Scr_AddSourceBuffer("maps/mp/other.gsc", third, other.c_str(), static_cast<int>(other.size()));
    g_scrDebugEmit.lastOpcodePos = third;
    Scr_AddOpcodePos(static_cast<int>(other.find('{')), SCR_POS_STATEMENT);
    ScrPrintCapture next;
    Scr_PrintCodePos(CON_CHANNEL_PARSERSCRIPT, third + 1, 0);
    EXPECT_EQ(next.Stop(), "(file 'maps/mp/other.gsc', line 3)\n{\n*\n");
}

// A position just after a file's last opcode is the first byte of the next
// file's code: the opcode, and so its file, is the one before the position.
TEST_F(ScrDebug, APositionAfterAFilesLastOpcodeNamesThatFile)
{
    ASSERT_TRUE(ScrAsm_Assemble(kCode, &code)) << code.error;
    ScrAsm_Load(code);
    Scr_AddSourceBuffer("maps/mp/test.gsc", 0, source.c_str(), static_cast<int>(source.size()));
    Record("callSecond", "second();");
    Record("mainEnd", "}\n");
    const ScrCodePos next = code.labels.at("mainEnd") + 1;
    const std::string other = "other()\n{\n}\n";
    Scr_AddSourceBuffer("maps/mp/other.gsc", next, other.c_str(), static_cast<int>(other.size()));
    ScrPrintCapture capture;
    Scr_PrintCodePos(CON_CHANNEL_PARSERSCRIPT, next, 0);
    EXPECT_EQ(capture.Stop(), "(file 'maps/mp/test.gsc', line 4)\n}\n*\n");
}

// A pass that reads more files than the first table of source buffers holds
// grows the table: the files read first keep their names and texts.
TEST_F(ScrDebug, MoreFilesThanTheFirstBufferTableHoldsKeepTheirSources)
{
    LoadWithPositions();
    const std::string other = "other()\n{\n}\n";
    for (int i = 0; i < SCR_SOURCE_BUFFER_CAPACITY + 44; ++i)
    {
        const std::string name = "maps/mp/extra" + std::to_string(i) + ".gsc";
        Scr_AddSourceBuffer(name.c_str(), Scr_CodeSize(), other.c_str(), static_cast<int>(other.size()));
    }
    EXPECT_EQ(std::string(Scr_CurrentSourceName()), "maps/mp/extra" + std::to_string(SCR_SOURCE_BUFFER_CAPACITY + 43) + ".gsc");
    ScrPrintCapture capture;
    Scr_PrintCodePos(CON_CHANNEL_PARSERSCRIPT, code.labels.at("callThird") + 1, 0);
    EXPECT_EQ(capture.Stop(), "(file 'maps/mp/test.gsc', line 7)\n third();\n *\n");
}

TEST_F(ScrDebug, CompileErrorAtACodePositionNamesItsLine)
{
    LoadWithPositions();
    EngineEnv_StartPrintCollect();
    std::string error;
    EXPECT_FALSE(EngineEnv_Guarded(
        [&] { Scr_CompileErrorAtCodePos(code.labels.at("callThird") + 1, "unknown function '%s'", "third"); }, &error));
    EngineEnv_StopPrintCollect();
    EXPECT_EQ(error, "\x15script compile error\nunknown function 'third'\n third();\n(see console for details)\n");
}

class ScrSource : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        Hunk_SetupSized(16 * 1024 * 1024);
        EngineEnv_StartFileSystem();
        Scr_InitDebugInfo();
        Scr_ClearImpureScripts();
    }
    void TearDown() override
    {
        Scr_ShutdownDebugInfo();
        EngineEnv_StopCommonServices();
        Hunk_Shutdown();
        Sys_UseRealClock();
    }
};

TEST_F(ScrSource, ScriptsReadFromDiskWithoutAModAreImpure)
{
    const std::string folder = EngineEnv_EnterTempFolder() + "/players/maps";
    mkdir(folder.c_str(), 0755);
    FILE *f = fopen((folder + "/a.gsc").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("main()\r\n{\n}\n", f);
    fclose(f);
    EXPECT_EQ(Scr_ReadScriptSource("maps/missing.gsc", 0), nullptr);
    EXPECT_FALSE(Scr_ImpureScriptsLoaded());
    EXPECT_STREQ(Scr_CurrentSourceName(), "maps/missing.gsc");
    const char *text = Scr_ReadScriptSource("maps/a.gsc", 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "main()\r\n{\n}\n"); // the compiler gets the text as read
    EXPECT_TRUE(Scr_ImpureScriptsLoaded());
    EXPECT_STREQ(Scr_CurrentSourceName(), "maps/a.gsc");
    // A mod's scripts come from disk by design: they are not impure.
    Scr_ClearImpureScripts();
    Dvar_AssignStringByName("fs_game", "mods/test");
    EXPECT_NE(Scr_ReadScriptSource("maps/a.gsc", 0), nullptr);
    EXPECT_FALSE(Scr_ImpureScriptsLoaded());
    Dvar_AssignStringByName("fs_game", "");
}

// With fast files a script comes from its zone's raw file: one without data
// is a missing script, not a copy of a negative length.
TEST_F(ScrSource, ScriptsFromAZoneRawFile)
{
    ZoneWriter w;
    w.Begin({}, {{ASSET_TYPE_RAWFILE, ZW_FOLLOWS}, {ASSET_TYPE_RAWFILE, ZW_FOLLOWS}});
    w.RawFile("maps/z.gsc", "main()\n{\n}\n", 12);
    w.RawFile("maps/nodata.gsc", "", -1);
    const std::string zone = w.Finish();
    DB_SetLinkNow(true);
    ASSERT_TRUE(Com_Guarded([&] {
        DB_LoadZoneFromMemory("script_zone", 4, reinterpret_cast<const uint8_t *>(zone.data()), zone.size());
    })) << Com_ErrorMessage();
    com_useFastFile = Dvar_DeclareBool("useFastFile", true, DVAR_NOFLAG, "");
    const char *text = Scr_ReadScriptSource("maps/z.gsc", 0);
    const char *none = Scr_ReadScriptSource("maps/nodata.gsc", 0);
    const bool impure = Scr_ImpureScriptsLoaded();
    Dvar_AssignBoolByName("useFastFile", false);
    com_useFastFile = nullptr;
    DB_UnloadAllZones();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "main()\n{\n}\n");
    EXPECT_EQ(none, nullptr);
    EXPECT_FALSE(impure);
}

} // namespace
