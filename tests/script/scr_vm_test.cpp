// Script virtual machine: calls, returns, thread calls, function pointers,
// built-ins, errors and their recovery, waits, notifications and endons in
// their resume order, the infinite-loop stop, and pools back to empty after
// every test.
#include "script/scr_builtins.h"
#include "script/scr_memorytree.h"
#include "script/scr_vm.h"
#include "tests/support/scr_assembler.h"
#include "tests/support/scr_print_capture.h"
#include "universal/com_error.h"
#include "win32/sys_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
std::string g_log;

// log(x): appends x's debug text and ";".
void Bi_Log()
{
    g_log += Scr_ReadParamDebugText(0);
    g_log += ";";
}

void Bi_AdvanceClock()
{
    Sys_AdvanceTestClock(1000);
}

void Bi_ReadInt()
{
    Scr_PushResultInt(Scr_ReadParamInt(0) * 10);
}

void Bi_ReadThird()
{
    Scr_ReadParamInt(2);
}

// Pushes its result, then reads its argument: the arguments are gone by then.
void Bi_PushThenRead()
{
    Scr_PushResultString("pushed");
    Scr_ReadParamInt(0);
}

void Bi_ReadVector()
{
    float v[3] = {0, 0, 0};
    Scr_ReadParamVector(0, v);
    Scr_PushResultFloat(v[0] + v[1] + v[2]);
}

void Bi_ReadEntity()
{
    Scr_PushResultInt(static_cast<int32_t>(Scr_ReadParamEntityRef(0)));
}

// readlower(s): the length of s in lower case.
void Bi_ReadLower()
{
    if (const ScrStringId id = Scr_ReadParamLowerStringId(0))
        Scr_PushResultInt(static_cast<int>(strlen(Scr_StringText(id))));
}

void Bi_Sum()
{
    float sum = 0;
    for (int i = 0; i < Scr_ParamCount(); ++i)
        sum += Scr_ReadParamFloat(i);
    Scr_PushResultFloat(sum);
}

void Bi_Fail()
{
    Scr_Error("custom failure %d", 42);
}

void Bi_MakeArray()
{
    Scr_PushResultNewArray();
    for (int i = 0; i < 3; ++i)
    {
        Scr_PushResultInt(i * 100);
        Scr_AppendResultToArray();
    }
}

ScrFunctionHandle g_child;
// startchild(n): starts child(n + 1) from native code, then returns 99.
void Bi_StartChild()
{
    Scr_PushResultInt(Scr_ReadParamInt(0) + 1);
    Scr_ReleaseObjectRef(Scr_RunObjectThread(g_child, Scr_LevelObject(), 1));
    Scr_PushResultInt(99);
}

// Takes the largest blocks of the memory tree until it runs out (which raises
// the terminal error); the test gives them back.
std::vector<uint16_t> g_hoggedBlocks;
void Bi_ExhaustTree()
{
    for (;;)
        g_hoggedBlocks.push_back(MT_AllocIndex(MT_MAX_ALLOC_BYTES));
}

// echo(x): returns its argument, a string or an object, which the call's
// parameters may hold the only reference to.
void Bi_Echo()
{
    if (Scr_ParamValueType(0) == SCR_STRING)
        Scr_PushResultStringId(Scr_ReadParamStringId(0));
    else if (Scr_ParamValueType(0) == SCR_OBJECT)
        Scr_PushResultObject(Scr_ReadFirstParamObject());
    else
        Scr_PushResultString(Scr_ReadParamString(0));
}

uint32_t g_lastEntityRef;
void Bm_Entity(uint32_t entityRef)
{
    g_lastEntityRef = entityRef;
    Scr_PushResultInt(Scr_ParamCount());
}

class ScrVm : public ::testing::Test
{
protected:
    ScrAssembly code;
    int stringsBefore = 0;
    int nodesBefore = 0;

    void SetUp() override
    {
        Sys_UseTestClock(1000);
        Scr_InitStrings();
        Scr_SetDeveloperFlags(false, false, false);
        Scr_InitVariables();
        Scr_ClearLastRuntimeError();
        Scr_ClearBuiltinCalls();
        Scr_ClearFunctionStackNeeds();
        ScrAsm_ClearBuiltins();
        ScrAsm_AddBuiltin("log", Bi_Log);
        ScrAsm_AddBuiltin("advance", Bi_AdvanceClock);
        ScrAsm_AddBuiltin("readint", Bi_ReadInt);
        ScrAsm_AddBuiltin("readthird", Bi_ReadThird);
        ScrAsm_AddBuiltin("sum", Bi_Sum);
        ScrAsm_AddBuiltin("readvector", Bi_ReadVector);
        ScrAsm_AddBuiltin("readlower", Bi_ReadLower);
        ScrAsm_AddBuiltin("readentity", Bi_ReadEntity);
        ScrAsm_AddBuiltin("fail", Bi_Fail);
        ScrAsm_AddBuiltin("makearray", Bi_MakeArray);
        ScrAsm_AddBuiltin("entitymethod", nullptr, Bm_Entity);
        ScrAsm_AddBuiltin("startchild", Bi_StartChild);
        ScrAsm_AddBuiltin("pushthenread", Bi_PushThenRead);
        ScrAsm_AddBuiltin("exhausttree", Bi_ExhaustTree);
        ScrAsm_AddBuiltin("echo", Bi_Echo);
        g_log.clear();
        stringsBefore = Scr_StringCount();
        nodesBefore = ScrAsm_FreeTreeNodes();
        Scr_InitLevelObjects();
    }

    void TearDown() override
    {
        Scr_ShutdownLevelObjects(true);
        ScrAsm_Release(&code);
        // Every pool is back to empty: only the scratch variable remains.
        EXPECT_EQ(Scr_ObjectsInUse(), 0);
        EXPECT_EQ(Scr_ChildrenInUse(), 1);
        EXPECT_EQ(Scr_StringCount(), stringsBefore);
        EXPECT_EQ(ScrAsm_FreeTreeNodes(), nodesBefore);
        // An error a test raised is never recovered (there is no game to
        // drop): the next test starts with none in progress.
        Com_ResetErrorStateForTests();
        Sys_UseRealClock();
    }

    void Load(const char *source)
    {
        ASSERT_TRUE(ScrAsm_Assemble(source, &code)) << code.error;
        ScrAsm_Load(code);
    }

    void Run(const char *function = "main")
    {
        const ScrVarId thread = Scr_RunLevelThread(ScrAsm_Function(code, function));
        Scr_ReleaseObjectRef(thread);
    }

    void Ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            Scr_AdvanceTime();
    }
};

TEST_F(ScrVm, CallsPassParametersAndReturnResults)
{
    Load(R"(
func main
    CheckParamsDone
    PushArgMark
    PushByte 3
    PushByte 2
    Call add
    CallBuiltin1 log
    Pop
    PushArgMark
    PushByte 9
    Call add
    CallBuiltin1 log
    Pop
    PushArgMark
    PushByte 1
    Call noresult
    CallBuiltin1 log
    Pop
    End
func add
    DeclareParam a
    DeclareParam b
    CheckParamsDone
    PushLocal1
    PushLocal0
    Add
    Return
func noresult
    DeclareParam a
    CheckParamsDone
    End
)");
    Run();
    // A missing argument is undefined, so 9 + undefined is a type mismatch.
    EXPECT_EQ(g_log, "5;undefined;undefined;");
    EXPECT_STREQ(Scr_LastRuntimeError(), "pair '9' and 'undefined' has unmatching types 'int' and 'undefined'");
}

TEST_F(ScrVm, SurplusArgumentsAndDeepRecursionRecover)
{
    Load(R"(
func main
    CheckParamsDone
    PushArgMark
    PushByte 1
    PushByte 2
    Call one
    CallBuiltin1 log
    Pop
    PushArgMark
    Call recurse
    CallBuiltin1 log
    Pop
    PushString "after"
    CallBuiltin1 log
    Pop
    End
func one
    DeclareParam a
    CheckParamsDone
    PushLocal0
    Return
func recurse
    CheckParamsDone
    PushArgMark
    Call recurse
    Return
)");
    Run();
    // The surplus argument is dropped and the function goes on with its first one.
    EXPECT_EQ(g_log, "2;undefined;after;");
    EXPECT_STREQ(Scr_LastRuntimeError(), "script stack overflow (too many embedded function calls)");
}

TEST_F(ScrVm, RecordedStackNeedStopsNestedCallsBeforeTheStackOverflows)
{
    // Each call of big may use 1,500 slots: the second nested call cannot fit
    // although the call depth is far from its limit.
    Load(R"(
func main
    CheckParamsDone
    PushArgMark
    Call big
    CallBuiltin1 log
    Pop
    End
func big 1500
    CheckParamsDone
    PushArgMark
    Call big
    Return
)");
    Run();
    EXPECT_EQ(g_log, "undefined;");
    EXPECT_STREQ(Scr_LastRuntimeError(), "script stack overflow (too many embedded function calls)");
}

TEST_F(ScrVm, FunctionPointersAndMethodCallsSetSelf)
{
    Load(R"(
func main
    CheckParamsDone
    PushArgMark
    PushByte 4
    PushByte 6
    PushFunction add
    CallPointer
    CallBuiltin1 log
    Pop
    PushArgMark
    PushByte 5
    CallPointer
    Pop
    End
func add
    DeclareParam a
    DeclareParam b
    CheckParamsDone
    PushLocal0
    PushLocal1
    Multiply
    Return
)");
    Run();
    EXPECT_EQ(g_log, "24;");
    EXPECT_STREQ(Scr_LastRuntimeError(), "int is not a function pointer");
}

TEST_F(ScrVm, MethodCallOnArraySetsSelfToTheArray)
{
    Load(R"(
func main
    CheckParamsDone
    PushArgMark
    PushNewArray
    CallMethod whoami
    CallBuiltin1 log
    Pop
    End
func whoami
    CheckParamsDone
    PushSelf
    Return
)");
    Run();
    EXPECT_EQ(g_log, "array;");
}

TEST_F(ScrVm, BuiltinsReadArgumentsPushResultsAndRaiseErrors)
{
    Load(R"(
func main
    CheckParamsDone
    PushByte 7
    CallBuiltin1 readint
    CallBuiltin1 log
    Pop
    PushFloat 1.5
    CallBuiltin1 readint
    CallBuiltin1 log
    Pop
    PushByte 1
    PushByte 2
    CallBuiltin2 readthird
    CallBuiltin1 log
    Pop
    PushFloat 0.5
    PushByte 2
    PushByte 1
    CallBuiltin3 sum
    CallBuiltin1 log
    Pop
    CallBuiltin0 fail
    Pop
    CallBuiltin0 makearray
    Size
    CallBuiltin1 log
    Pop
    End
)");
    Run();
    EXPECT_EQ(g_log, "70;undefined;undefined;3.5;3;");
    EXPECT_STREQ(Scr_LastRuntimeError(), "custom failure 42");
}

// The result takes its reference before the call's parameters are dropped.
TEST_F(ScrVm, BuiltinReturnsAnArgumentOnlyItsParametersHeld)
{
    Load(R"(
func main
    CheckParamsDone
    PushString "item"
    PushByte 7
    Add
    CallBuiltin1 echo
    CallBuiltin1 log
    Pop
    PushNewArray
    CallBuiltin1 echo
    CallBuiltin1 log
    Pop
    PushFloat 2.5
    CallBuiltin1 echo
    CallBuiltin1 log
    Pop
    End
)");
    Run();
    EXPECT_EQ(g_log, "item7;array;2.5;");
}

TEST_F(ScrVm, BuiltinErrorTexts)
{
    struct Case
    {
        const char *source;
        const char *error;
    };
    const Case cases[] = {
        {"PushFloat 1.5\nCallBuiltin1 readint", "type float is not an int"},
        {"PushByte 1\nPushByte 2\nCallBuiltin2 readthird", "parameter 3 does not exist"},
        {"PushNewArray\nCallBuiltinMethod0 entitymethod", "array is not an entity"},
        {"PushByte 3\nCallBuiltinMethod0 entitymethod", "int is not an entity"},
        {"PushByte 3\nCallBuiltin1 pushthenread", "parameter 1 does not exist"},
        {"PushByte 3\nCallBuiltin1 readvector", "type int is not a vector"},
        {"PushLevel\nCallBuiltin1 readvector", "type object is not a vector"},
    };
    for (const Case &c : cases)
    {
        ScrAsm_Release(&code);
        // The marker below the call must be on top again after its result is popped.
        Load((std::string("func main\nCheckParamsDone\nPushByte 77\n") + c.source +
              "\nPop\nCallBuiltin1 log\nPop\nEnd\n")
                 .c_str());
        g_log.clear();
        Run();
        EXPECT_STREQ(Scr_LastRuntimeError(), c.error) << c.source;
        EXPECT_EQ(g_log, "77;") << c.source;
    }
}

// The lower-case copy of a parameter has room for the limit with its
// terminating 0: one character more is refused with the text quoted.
TEST_F(ScrVm, ALowerCaseParameterFitsItsBufferOrIsRefused)
{
    Load("func main\nDeclareParam s\nCheckParamsDone\nPushLocal0\nCallBuiltin1 readlower\nCallBuiltin1 log\nPop\nEnd\n");
    const std::string fits(SCR_MAX_LOWER_STRING_LENGTH - 1, 'A');
    Scr_PushResultString(fits.c_str());
    Scr_ReleaseObjectRef(Scr_RunObjectThread(ScrAsm_Function(code, "main"), Scr_LevelObject(), 1));
    EXPECT_EQ(g_log, std::to_string(SCR_MAX_LOWER_STRING_LENGTH - 1) + ";");
    EXPECT_STREQ(Scr_LastRuntimeError(), "");

    g_log.clear();
    const std::string tooLong(SCR_MAX_LOWER_STRING_LENGTH, 'A');
    Scr_PushResultString(tooLong.c_str());
    Scr_ReleaseObjectRef(Scr_RunObjectThread(ScrAsm_Function(code, "main"), Scr_LevelObject(), 1));
    EXPECT_EQ(std::string(Scr_LastRuntimeError()), "max string length exceeded: \"" + tooLong.substr(0, 960) + "\"");
}

// A wrong object or event of notify, waittill and endon is an error of that
// statement: the thread goes on after it.
TEST_F(ScrVm, NotifyWaittillAndEndonCheckTheirOperands)
{
    struct Case
    {
        const char *source;
        const char *error;
    };
    const Case cases[] = {
        {"PushNotifyMark\nPushString \"go\"\nPushByte 1\nNotify", "int is not an object"},
        {"PushNotifyMark\nPushString \"go\"\nPushNewArray\nNotify", "array is not an object"},
        {"PushNotifyMark\nPushByte 1\nPushLevel\nNotify", "first parameter of notify must evaluate to a string"},
        {"PushString \"go\"\nPushByte 1\nEndOn", "int is not an object"},
        {"PushByte 1\nPushLevel\nEndOn", "first parameter of endon must evaluate to a string"},
        {"PushString \"go\"\nPushByte 1\nWaitTill", "int is not an object"},
        {"PushByte 1\nPushLevel\nWaitTill", "first parameter of waittill must evaluate to a string"},
    };
    for (const Case &c : cases)
    {
        ScrAsm_Release(&code);
        Load((std::string("func main\nCheckParamsDone\n") + c.source + "\nPushString \"on\"\nCallBuiltin1 log\nPop\nEnd\n")
                 .c_str());
        g_log.clear();
        Scr_ClearLastRuntimeError();
        Run();
        EXPECT_STREQ(Scr_LastRuntimeError(), c.error) << c.source;
        EXPECT_EQ(g_log, "on;") << c.source;
    }
}

TEST_F(ScrVm, BuiltinMethodGetsTheEntityReference)
{
    Load(R"(
func main
    DeclareParam ent
    CheckParamsDone
    PushByte 9
    PushByte 8
    PushLocal0
    CallBuiltinMethod2 entitymethod
    CallBuiltin1 log
    Pop
    End
)");
    const ScrVarId entity = Scr_NewObject(SCR_ENTITY, 17, 2);
    Scr_PushResultObject(entity);
    const ScrVarId thread = Scr_RunObjectThread(ScrAsm_Function(code, "main"), Scr_LevelObject(), 1);
    Scr_ReleaseObjectRef(thread);
    Scr_ReleaseObjectRef(entity);
    EXPECT_EQ(g_lastEntityRef, (2u << 16) | 17u);
    EXPECT_EQ(g_log, "2;");
}

// An int that happens to equal an entity object's id is still an int.
TEST_F(ScrVm, AnEntityParameterMustBeAnObject)
{
    Load("func main\nDeclareParam e\nCheckParamsDone\nPushLocal0\nCallBuiltin1 readentity\nCallBuiltin1 log\nPop\nEnd\n");
    const ScrVarId entity = Scr_NewObject(SCR_ENTITY, 17, 2);
    Scr_PushResultObject(entity);
    Scr_ReleaseObjectRef(Scr_RunObjectThread(ScrAsm_Function(code, "main"), Scr_LevelObject(), 1));
    EXPECT_EQ(g_log, std::to_string((2 << 16) | 17) + ";");
    EXPECT_STREQ(Scr_LastRuntimeError(), "");
    g_log.clear();
    Scr_PushResultInt(static_cast<int32_t>(entity));
    Scr_ReleaseObjectRef(Scr_RunObjectThread(ScrAsm_Function(code, "main"), Scr_LevelObject(), 1));
    EXPECT_STREQ(Scr_LastRuntimeError(), "type int is not an entity");
    Scr_ReleaseObjectRef(entity);
}

TEST_F(ScrVm, ThreadCallRunsUntilItsFirstWaitThenTheStarterContinues)
{
    Load(R"(
func main
    CheckParamsDone
    PushString "x"
    Thread worker 1
    CallBuiltin1 log
    Pop
    PushString "main"
    CallBuiltin1 log
    Pop
    Thread quick 0
    CallBuiltin1 log
    Pop
    End
func worker
    DeclareParam a
    CheckParamsDone
    PushLocal0
    CallBuiltin1 log
    Pop
    PushFloat 0.05
    Wait
    PushString "worker resumed"
    CallBuiltin1 log
    Pop
    End
func quick
    CheckParamsDone
    PushByte 5
    Return
)");
    Run();
    EXPECT_EQ(g_log, "x;undefined;main;5;");
    Ticks(1);
    EXPECT_EQ(g_log, "x;undefined;main;5;");
    Ticks(1);
    EXPECT_EQ(g_log, "x;undefined;main;5;worker resumed;");
}

TEST_F(ScrVm, BuiltinStartsAThreadInANestedRun)
{
    Load(R"(
func main
    CheckParamsDone
    PushArgMark
    Call middle
    CallBuiltin1 log
    Pop
    End
func middle
    CheckParamsDone
    PushByte 4
    CallBuiltin1 startchild
    Return
func child
    DeclareParam n
    CheckParamsDone
    PushLocal0
    CallBuiltin1 log
    Pop
    PushFloat 0.05
    Wait
    PushString "child resumed"
    CallBuiltin1 log
    Pop
    End
)");
    g_child = ScrAsm_Function(code, "child");
    Run();
    EXPECT_EQ(g_log, "5;99;");
    EXPECT_EQ(Scr_CallDepth(), 0);
    Ticks(2);
    EXPECT_EQ(g_log, "5;99;child resumed;");
}

// A built-in that starts a thread and then fails still completes its own
// call with undefined, whichever opcode the thread stopped at.
TEST_F(ScrVm, ABuiltinFailingAfterStartingAThreadEndsWithUndefined)
{
    ScrAsm_AddBuiltin("startthenfail", [] {
        Scr_PushResultInt(5);
        Scr_ReleaseObjectRef(Scr_RunObjectThread(g_child, Scr_LevelObject(), 1));
        Scr_Error("%s", "failed after the child");
    });
    Load(R"(
func main
    CheckParamsDone
    PushByte 77
    PushByte 4
    CallBuiltin1 startthenfail
    CallBuiltin1 log
    Pop
    CallBuiltin1 log
    Pop
    End
func child
    DeclareParam n
    CheckParamsDone
    PushLocal0
    CallBuiltin1 log
    Pop
    PushFloat 0.05
    Wait
    End
)");
    g_child = ScrAsm_Function(code, "child");
    Run();
    EXPECT_STREQ(Scr_LastRuntimeError(), "failed after the child");
    EXPECT_EQ(g_log, "5;undefined;77;");
    EXPECT_EQ(Scr_CallDepth(), 0);
    Ticks(2);
}

TEST_F(ScrVm, SameTickResumesInReverseOrderAndFrameEndLast)
{
    Load(R"(
func main
    CheckParamsDone
    PushString "a"
    Thread waiter 1
    Pop
    PushString "frameend"
    Thread frameend 1
    Pop
    PushString "b"
    Thread waiter 1
    Pop
    PushString "c"
    Thread waiter 1
    Pop
    End
func waiter
    DeclareParam name
    CheckParamsDone
    PushFloat 0.05
    Wait
    PushLocal0
    CallBuiltin1 log
    Pop
    End
func frameend
    DeclareParam name
    CheckParamsDone
    PushFloat 0.05
    Wait
    WaitTillFrameEnd
    PushLocal0
    CallBuiltin1 log
    Pop
    End
)");
    Run();
    Ticks(2);
    EXPECT_EQ(g_log, "c;b;a;frameend;");
}

TEST_F(ScrVm, ThreadDumpGroupsEqualStacks)
{
    Load(R"(
func main
    CheckParamsDone
    Thread waiter 0
    Pop
    Thread other 0
    Pop
    Thread waiter 0
    Pop
    End
func waiter
    CheckParamsDone
    PushArgMark
    Call sleep
    Pop
    End
func sleep
    DeclareLocal unused
    CheckParamsDone
    PushByte 1
    Wait
    End
func other
    CheckParamsDone
    PushString "stop"
    PushLevel
    EndOn
    PushByte 1
    Wait
    End
)");
    Run();
    ScrPrintCapture capture;
    Scr_PrintScriptThreads();
    const std::string &text = capture.Stop();
    // Each waiter: sleep's thread object with its local (2) and waiter's (1);
    // the two are grouped though another thread was started between them.
    // The other thread's endon: its object and the one event in it (2).
    EXPECT_NE(text.find("count: 2, var usage: 6, endon usage: 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("count: 1, var usage: 1, endon usage: 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("called from:\n"), std::string::npos);
    EXPECT_NE(text.find("var usage: 7, endon usage: 2\n"), std::string::npos) << text;
}

// n copies of one instruction, one a line.
std::string Repeat(const char *line, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += std::string("    ") + line + "\n";
    return out;
}

// 70 threads that each hold 1,000 copies of the starter's value while they
// wait: 70,000 holders of one vector or one struct, more than 16 bits count.
std::string ManyHoldersScript(const char *makeValue)
{
    std::string source = std::string("func main\n    CheckParamsDone\n    PushArgMark\n") + makeValue +
                         "    Call starter\n    Pop\n    End\n"
                         "func starter\n    DeclareParam v\n    CheckParamsDone\n";
    for (int i = 0; i < 70; ++i)
        source += "    PushLocal0\n    Thread holder 1\n    Pop\n";
    source += "    End\n"
              "func holder 1010\n    DeclareParam v\n    CheckParamsDone\n";
    source += Repeat("PushLocal0", 1000);
    source += "    PushFloat 0.05\n    Wait\n    PushLocal0\n    CallBuiltin1 log\n    Pop\n    End\n";
    return source;
}

void Bi_SpawnStruct()
{
    Scr_PushResultNewStruct();
}

TEST_F(ScrVm, VectorWithSeventyThousandHoldersStaysIntact)
{
    Load(ManyHoldersScript("    PushFloat 1.5\n    PushFloat 2\n    PushFloat 3\n    MakeVector\n").c_str());
    Run();
    EXPECT_EQ(g_log, "");
    Ticks(2);
    std::string expected;
    for (int i = 0; i < 70; ++i)
        expected += "(1.5, 2, 3);";
    EXPECT_EQ(g_log, expected);
}

TEST_F(ScrVm, StructWithSeventyThousandHoldersStaysIntact)
{
    ScrAsm_AddBuiltin("spawnstruct", Bi_SpawnStruct);
    Load(ManyHoldersScript("    CallBuiltin0 spawnstruct\n").c_str());
    Run();
    Ticks(2);
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), ';'), 70);
    // The pools are checked on tear-down: the struct went exactly once.
}

// A thread that waits deep in its stack (every call within its recorded need)
// resumes: the saved values and the innermost function's need both fit.
TEST_F(ScrVm, ThreadWaitingWithADeepStackResumes)
{
    Load(("func main\n    CheckParamsDone\n    Thread deep 0\n    Pop\n    End\n"
          "func deep 2040\n    CheckParamsDone\n" +
          Repeat("PushByte 7", 2030) +
          "    PushFloat 0.05\n    Wait\n    PushString \"resumed\"\n    CallBuiltin1 log\n    Pop\n    End\n")
             .c_str());
    Run();
    Ticks(2);
    EXPECT_EQ(g_log, "resumed;");
    EXPECT_STREQ(Scr_LastRuntimeError(), "");
}

// A terminal error ends the level through the common error. With no game to
// drop here, the error is forgotten rather than recovered, and the level's
// objects are shut down as the game's end does after a drop: the threads the
// error left waiting are given back, so no later test finds them. The shutdown
// comes from inside the script's call and resets the variable pools whole,
// after giving back what the interrupted run still held on its stack and in
// its variables: every string and memory-tree block is back.
class ScrVmTerminal : public ScrVm
{
protected:
    void TearDown() override
    {
        for (uint16_t block : g_hoggedBlocks)
            MT_ReleaseIndex(MT_MAX_ALLOC_BYTES, block);
        g_hoggedBlocks.clear();
        Scr_ShutdownLevelObjects(true);
        ScrAsm_Release(&code);
        EXPECT_EQ(Scr_ObjectsInUse(), 0);
        EXPECT_EQ(Scr_ChildrenInUse(), 1);
        EXPECT_EQ(Scr_StringCount(), stringsBefore);
        EXPECT_EQ(ScrAsm_FreeTreeNodes(), nodesBefore);
        Com_ResetErrorStateForTests();
        Sys_UseRealClock();
    }
};

TEST_F(ScrVmTerminal, MemoryTreeExhaustionEndsTheRunningScript)
{
    Load(R"(
func main
    CheckParamsDone
    Thread other 0
    Pop
    CallBuiltin0 exhausttree
    Pop
    End
func other
    CheckParamsDone
    PushByte 1
    Wait
    End
)");
    ScrPrintCapture capture;
    EXPECT_FALSE(Com_Guarded([&] { Run(); }));
    const std::string &text = capture.Stop();
    EXPECT_STREQ(Com_ErrorMessage(),
                 "\x15script runtime error\n(see console for details)\nfailed memory allocation for script usage");
    // The failure line, then the dump (it shows the waiting thread), then the
    // runtime error report of the script that was running.
    const size_t failure = text.find("MT_AllocIndex: failed memory allocation of 65535 bytes for script usage\n");
    const size_t dump = text.find("count: 1, var usage: 1, endon usage: 0\n");
    const size_t report = text.find("******* script runtime error *******\nfailed memory allocation for script usage: ");
    ASSERT_NE(failure, std::string::npos) << text;
    ASSERT_NE(dump, std::string::npos) << text;
    ASSERT_NE(report, std::string::npos) << text;
    EXPECT_LT(failure, dump);
    EXPECT_LT(dump, report);
}

// A notification whose arguments would not fit the saved stack of a thread it
// wakes: the terminal error with the thread dump, and the waiting thread is
// left as it was.
TEST_F(ScrVmTerminal, NotifyArgumentsOverflowingASavedStackAreTerminal)
{
    Load(("func main\n    CheckParamsDone\n    Thread deep 0\n    Pop\n    PushNotifyMark\n" +
          Repeat("PushByte 1", 20) +
          "    PushString \"go\"\n    PushLevel\n    Notify\n    End\n"
          "func deep 2040\n    CheckParamsDone\n" +
          Repeat("PushByte 7", 2030) +
          "    PushString \"go\"\n    PushLevel\n    WaitTill\n    DropWaitArgs\n    End\n")
             .c_str());
    ScrPrintCapture capture;
    EXPECT_FALSE(Com_Guarded([&] { Run(); }));
    const std::string &text = capture.Stop();
    EXPECT_STREQ(Com_ErrorMessage(), "\x15script runtime error\n(see console for details)\n"
                                     "script stack overflow (too many embedded function calls)");
    EXPECT_NE(text.find("count: 1, var usage: 1, endon usage: 0\n"), std::string::npos) << text;
    EXPECT_EQ(g_log, "");
}

// A function may fill the local stack exactly; one local more ends the level
// with the terminal error before anything runs.
TEST_F(ScrVmTerminal, TheLocalStackHoldsItsSizeAndNoMore)
{
    for (const int locals : {SCR_VM_LOCAL_STACK_SIZE, SCR_VM_LOCAL_STACK_SIZE + 1})
    {
        SCOPED_TRACE(locals);
        std::string source = "func main\n";
        for (int i = 0; i < locals; ++i)
            source += "    DeclareLocal v" + std::to_string(i) + "\n";
        source += "    CheckParamsDone\n    PushString \"ran\"\n    CallBuiltin1 log\n    Pop\n    End\n";
        ScrAsm_Release(&code);
        Load(source.c_str());
        g_log.clear();
        const bool ran = Com_Guarded([&] { Run(); });
        if (locals == SCR_VM_LOCAL_STACK_SIZE)
        {
            EXPECT_TRUE(ran);
            EXPECT_EQ(g_log, "ran;");
            continue;
        }
        EXPECT_FALSE(ran);
        EXPECT_NE(std::string(Com_ErrorMessage()).find("exceeded maximum number of script variables"), std::string::npos)
            << Com_ErrorMessage();
        EXPECT_EQ(g_log, "");
    }
}

// A thread started by a script lends the slot under its arguments as its
// mark; here that slot holds a string and a vector, and the thread started
// on top of it runs out of the memory tree from a nested call. The teardown
// finds both given back: the slot's own kind was kept for the shutdown.
TEST_F(ScrVmTerminal, ASlotLentToAThreadStartIsGivenBack)
{
    Load(R"(
func main
    CheckParamsDone
    PushFloat 1
    PushFloat 2
    PushFloat 3
    MakeVector
    PushString "lent"
    Thread starter 0
    Pop
    Pop
    Pop
    End
func starter
    CheckParamsDone
    PushString "under"
    PushString "lent"
    PushString "thread"
    Add
    Thread deeper 0
    Pop
    Pop
    End
func deeper
    CheckParamsDone
    CallNoArgs exhaust
    Pop
    End
func exhaust
    CheckParamsDone
    CallBuiltin0 exhausttree
    Pop
    End
)");
    ScrPrintCapture capture;
    EXPECT_FALSE(Com_Guarded([&] { Run(); }));
    EXPECT_STREQ(Com_ErrorMessage(),
                 "\x15script runtime error\n(see console for details)\nfailed memory allocation for script usage");
}

TEST_F(ScrVmTerminal, MemoryTreeExhaustionOutsideAScriptIsFatal)
{
    ScrPrintCapture capture;
    EXPECT_FALSE(Com_Guarded([] { Bi_ExhaustTree(); }));
    EXPECT_EQ(Com_ErrorStoredKind(), ERR_FATAL);
    EXPECT_STREQ(Com_ErrorMessage(), "failed memory allocation for script usage");
    EXPECT_TRUE(capture.Contains("var usage: 0, endon usage: 0\n")) << capture.text;
}

TEST_F(ScrVm, WaitTicksAndWaitErrors)
{
    Load(R"(
func main
    DeclareParam t
    CheckParamsDone
    PushLocal0
    Wait
    PushString "done"
    CallBuiltin1 log
    Pop
    End
)");
    struct Case
    {
        float seconds;
        int ticks; // -1: the wait fails and the thread goes on at once
        const char *error;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {0.01f, 1, ""},
        {0.05f, 1, ""},
        {0.1f, 2, ""},
        {0.08f, 2, ""}, // 1.6 ticks round to 2
        {-1.0f, -1, "negative wait is not allowed"},
        {std::nanf(""), -1, "wait is too long"},
        {inf, -1, "wait is too long"},
        {-inf, -1, "negative wait is not allowed"},
        {1e30f, -1, "wait is too long"},
        {838860.75f, -1, "wait is too long"},
    };
    for (const Case &c : cases)
    {
        g_log.clear();
        Scr_PushResultFloat(c.seconds);
        Scr_ReleaseObjectRef(Scr_RunObjectThread(ScrAsm_Function(code, "main"), Scr_LevelObject(), 1));
        if (c.ticks < 0)
        {
            EXPECT_EQ(g_log, "done;") << c.seconds;
            EXPECT_STREQ(Scr_LastRuntimeError(), c.error) << c.seconds;
            continue;
        }
        Ticks(c.ticks);
        EXPECT_EQ(g_log, "") << c.seconds;
        Ticks(1);
        EXPECT_EQ(g_log, "done;") << c.seconds;
    }
    // An int wait of 2 is 40 ticks; an int wait is checked the same way.
    g_log.clear();
    Scr_PushResultInt(2);
    Scr_ReleaseObjectRef(Scr_RunObjectThread(ScrAsm_Function(code, "main"), Scr_LevelObject(), 1));
    Ticks(40);
    EXPECT_EQ(g_log, "");
    Ticks(1);
    EXPECT_EQ(g_log, "done;");
    g_log.clear();
    Scr_PushResultInt(-1);
    Scr_ReleaseObjectRef(Scr_RunObjectThread(ScrAsm_Function(code, "main"), Scr_LevelObject(), 1));
    EXPECT_EQ(g_log, "done;");
    EXPECT_STREQ(Scr_LastRuntimeError(), "negative wait is not allowed");
}

TEST_F(ScrVm, WaitZeroResumesInTheSameTick)
{
    Load(R"(
func main
    CheckParamsDone
    PushZero
    Wait
    PushString "same tick"
    CallBuiltin1 log
    Pop
    End
)");
    Run();
    EXPECT_EQ(g_log, "");
    Scr_RunCurrentTime();
    EXPECT_EQ(g_log, "same tick;");
}

TEST_F(ScrVm, VmTimeWrapsAndAWaitAcrossTheWrapFires)
{
    Load(R"(
func main
    CheckParamsDone
    PushFloat 0.15
    Wait
    PushString "fired"
    CallBuiltin1 log
    Pop
    End
)");
    Scr_SetVmTime(0xFFFFFE);
    Run();
    Ticks(3);
    EXPECT_EQ(Scr_VmTime(), 1);
    EXPECT_EQ(g_log, "");
    Ticks(1);
    EXPECT_EQ(g_log, "fired;");
}

// Waits for "go" on level, takes two notify arguments and logs them in order.
const char *const s_goReceiver = R"(
func receiver
    DeclareLocal x
    DeclareLocal y
    CheckParamsDone
    PushString "go"
    PushLevel
    WaitTill
    TakeWaitArg 1
    TakeWaitArg 0
    DropWaitArgs
    PushLocal1
    CallBuiltin1 log
    Pop
    PushLocal0
    CallBuiltin1 log
    Pop
    End
)";

TEST_F(ScrVm, NotifyPassesArgumentsToWaittill)
{
    Load((R"(
func main
    CheckParamsDone
    Thread receiver 0
    Pop
    PushNotifyMark
    PushByte 3
    PushByte 2
    PushByte 1
    PushString "go"
    PushLevel
    Notify
    PushString "notified"
    CallBuiltin1 log
    Pop
    End
)" + std::string(s_goReceiver)).c_str());
    Run();
    // The woken thread runs when the current time's entry runs.
    EXPECT_EQ(g_log, "notified;");
    Scr_RunCurrentTime();
    EXPECT_EQ(g_log, "notified;1;2;");
}

TEST_F(ScrVm, NotifyWithFewerArgumentsLeavesReceiversUndefined)
{
    Load(s_goReceiver);
    Run("receiver");
    const ScrStringId go = Scr_InternText("go");
    Scr_PushResultString("only");
    Scr_NotifyObject(Scr_LevelObject(), go, 1);
    Scr_ReleaseString(go);
    Scr_RunCurrentTime();
    EXPECT_EQ(g_log, "only;undefined;");
}

TEST_F(ScrVm, NotifyWakesListenersOldestFirstAndResumesNewestFirst)
{
    Load(R"(
func main
    CheckParamsDone
    PushString "a"
    Thread receiver 1
    Pop
    PushString "b"
    Thread receiver 1
    Pop
    PushNotifyMark
    PushString "go"
    PushLevel
    Notify
    End
func receiver
    DeclareParam name
    CheckParamsDone
    PushString "go"
    PushLevel
    WaitTill
    DropWaitArgs
    PushLocal0
    CallBuiltin1 log
    Pop
    End
)");
    Run();
    Scr_RunCurrentTime();
    EXPECT_EQ(g_log, "b;a;");
}

TEST_F(ScrVm, WaittillmatchComparesTheFirstArgument)
{
    Load(R"(
func main
    CheckParamsDone
    PushString "a"
    PushString "ev"
    PushLevel
    WaitTillMatch 1
    DropWaitArgs
    PushString "matched"
    CallBuiltin1 log
    Pop
    End
)");
    Run();
    const ScrStringId ev = Scr_InternText("ev");
    Scr_NotifyObject(Scr_LevelObject(), ev, 0);
    Scr_PushResultString("b");
    Scr_NotifyObject(Scr_LevelObject(), ev, 1);
    Scr_PushResultInt(5);
    Scr_NotifyObject(Scr_LevelObject(), ev, 1); // "a" == 5: a mismatch, reported, no match
    Scr_RunCurrentTime();
    EXPECT_EQ(g_log, "");
    Scr_PushResultString("a");
    Scr_NotifyObject(Scr_LevelObject(), ev, 1);
    Scr_RunCurrentTime();
    EXPECT_EQ(g_log, "matched;");
    Scr_ReleaseString(ev);
}

// The count byte holds up to 255 match values: 200 values match only a
// notification that gives all 200 of them.
TEST_F(ScrVm, WaittillmatchWithMoreThan127ValuesComparesThemAll)
{
    std::string source = "func main\n    CheckParamsDone\n";
    for (int i = 0; i < 200; ++i)
        source += "    PushByte 1\n";
    source += "    PushString \"ev\"\n    PushLevel\n    WaitTillMatch 200\n    DropWaitArgs\n"
              "    PushString \"matched\"\n    CallBuiltin1 log\n    Pop\n    End\n";
    Load(source.c_str());
    Run();
    const ScrStringId ev = Scr_InternText("ev");
    Scr_PushResultInt(7);
    Scr_NotifyObject(Scr_LevelObject(), ev, 1);
    Scr_RunCurrentTime();
    EXPECT_EQ(g_log, "");
    for (int i = 0; i < 200; ++i)
        Scr_PushResultInt(1);
    Scr_NotifyObject(Scr_LevelObject(), ev, 200);
    Scr_RunCurrentTime();
    EXPECT_EQ(g_log, "matched;");
    Scr_ReleaseString(ev);
}

// In developer mode a failed waittillmatch comparison drops the level from
// inside the game's notification: nothing of the notification may survive
// the drop (no pending error, which would keep the next level's scripts
// inactive, no in-notify mark, no held listeners).
TEST_F(ScrVm, WaittillmatchErrorInDeveloperModeLeavesNoNotifyState)
{
    Load(R"(
func main
    CheckParamsDone
    PushString "a"
    PushString "ev"
    PushLevel
    WaitTillMatch 1
    DropWaitArgs
    PushString "matched"
    CallBuiltin1 log
    Pop
    End
)");
    Run();
    const ScrStringId ev = Scr_InternText("ev");
    Scr_SetDeveloperFlags(true, true, true);
    Scr_PushResultInt(5);
    ScrPrintCapture capture;
    EXPECT_FALSE(Com_Guarded([&] { Scr_NotifyObject(Scr_LevelObject(), ev, 1); }));
    capture.Stop();
    Scr_SetDeveloperFlags(false, false, false);
    EXPECT_EQ(Scr_PendingError(), nullptr);
    EXPECT_TRUE(Scr_LevelScriptsActive());
    Scr_PushResultString("a");
    Scr_NotifyObject(Scr_LevelObject(), ev, 1);
    Scr_RunCurrentTime();
    EXPECT_EQ(g_log, "matched;");
    Scr_ReleaseString(ev);
}

TEST_F(ScrVm, EndonInTheFirstFunctionEndsTheWholeThread)
{
    Load(R"(
func main
    CheckParamsDone
    Thread guarded 0
    Pop
    PushNotifyMark
    PushString "stop"
    PushLevel
    Notify
    End
func guarded
    CheckParamsDone
    PushString "stop"
    PushLevel
    EndOn
    PushFloat 0.05
    Wait
    PushString "never"
    CallBuiltin1 log
    Pop
    End
)");
    Run();
    Ticks(3);
    EXPECT_EQ(g_log, "");
}

TEST_F(ScrVm, EndonInACalledFunctionReturnsUndefinedToItsCaller)
{
    Load(R"(
func main
    CheckParamsDone
    Thread outer 0
    Pop
    End
func outer
    CheckParamsDone
    PushArgMark
    Call inner
    CallBuiltin1 log
    Pop
    PushString "outer done"
    CallBuiltin1 log
    Pop
    End
func inner
    CheckParamsDone
    PushString "stop"
    PushLevel
    EndOn
    PushArgMark
    Call waiter
    Pop
    PushString "inner done"
    CallBuiltin1 log
    Pop
    PushByte 7
    Return
func waiter
    CheckParamsDone
    PushString "never"
    PushLevel
    WaitTill
    DropWaitArgs
    End
)");
    Run();
    EXPECT_EQ(g_log, "");
    const ScrStringId stop = Scr_InternText("stop");
    Scr_NotifyObject(Scr_LevelObject(), stop, 0);
    Scr_ReleaseString(stop);
    Scr_RunCurrentTime();
    EXPECT_EQ(g_log, "undefined;outer done;");
}

TEST_F(ScrVm, EndonThenNotifyEndsRightAfterTheNotify)
{
    Load(R"(
func main
    CheckParamsDone
    PushArgMark
    Call selfstop
    CallBuiltin1 log
    Pop
    PushString "main goes on"
    CallBuiltin1 log
    Pop
    End
func selfstop
    CheckParamsDone
    PushString "stop"
    PushLevel
    EndOn
    PushNotifyMark
    PushString "stop"
    PushLevel
    Notify
    PushString "not reached"
    CallBuiltin1 log
    Pop
    PushByte 1
    Return
)");
    Run();
    EXPECT_EQ(g_log, "undefined;main goes on;");
}

TEST_F(ScrVm, EndedFunctionDropsItsEndonWhenItReturns)
{
    Load(R"(
func main
    CheckParamsDone
    PushArgMark
    Call registers
    Pop
    PushNotifyMark
    PushString "stop"
    PushLevel
    Notify
    PushString "still running"
    CallBuiltin1 log
    Pop
    End
func registers
    CheckParamsDone
    PushString "stop"
    PushLevel
    EndOn
    End
)");
    Run();
    EXPECT_EQ(g_log, "still running;");
}

TEST_F(ScrVm, FreeingTheObjectWaitedOnKillsTheThread)
{
    Load(R"(
func main
    DeclareParam obj
    CheckParamsDone
    PushString "ev"
    PushLocal0
    WaitTill
    DropWaitArgs
    PushString "woke"
    CallBuiltin1 log
    Pop
    End
)");
    const ScrVarId object = Scr_NewStruct();
    Scr_PushResultObject(object);
    Scr_ReleaseObjectRef(Scr_RunObjectThread(ScrAsm_Function(code, "main"), Scr_LevelObject(), 1));
    Scr_TerminateObjectListeners(object);
    Scr_ReleaseObjectRef(object);
    Ticks(2);
    EXPECT_EQ(g_log, "");
}

// A thread that registered an endon on a and waits on b: when b goes away the
// thread is parked (its endon still holds it); the endon then ends it.
const char *const s_parkedSource = R"(
func main
    DeclareParam a
    DeclareParam b
    CheckParamsDone
    PushString "stop"
    PushLocal1
    EndOn
    PushString "ev"
    PushLocal0
    WaitTill
    DropWaitArgs
    PushString "woke"
    CallBuiltin1 log
    Pop
    End
)";

TEST_F(ScrVm, ParkedThreadEndsWhenItsEndonFires)
{
    Load(s_parkedSource);
    const ScrVarId a = Scr_NewStruct();
    const ScrVarId b = Scr_NewStruct();
    Scr_PushResultObject(b);
    Scr_PushResultObject(a);
    Scr_ReleaseObjectRef(Scr_RunObjectThread(ScrAsm_Function(code, "main"), Scr_LevelObject(), 2));
    Scr_TerminateObjectListeners(b);
    const ScrStringId stop = Scr_InternText("stop");
    Scr_NotifyObject(a, stop, 0);
    Scr_ReleaseString(stop);
    Ticks(2);
    EXPECT_EQ(g_log, "");
    Scr_ReleaseObjectRef(a);
    Scr_ReleaseObjectRef(b);
}

TEST_F(ScrVm, ParkedThreadEndsWhenItsEndonObjectGoesAway)
{
    Load(s_parkedSource);
    const ScrVarId a = Scr_NewStruct();
    const ScrVarId b = Scr_NewStruct();
    Scr_PushResultObject(b);
    Scr_PushResultObject(a);
    Scr_ReleaseObjectRef(Scr_RunObjectThread(ScrAsm_Function(code, "main"), Scr_LevelObject(), 2));
    Scr_TerminateObjectListeners(b);
    Scr_TerminateObjectListeners(a);
    Ticks(2);
    EXPECT_EQ(g_log, "");
    Scr_ReleaseObjectRef(a);
    Scr_ReleaseObjectRef(b);
}

TEST_F(ScrVm, InfiniteLoopIsStoppedAfter2500Milliseconds)
{
    Load(R"(
func main
    CheckParamsDone
    Thread spin 0
    Pop
    PushString "main continues"
    CallBuiltin1 log
    Pop
    End
func spin
    CheckParamsDone
loop:
    CallBuiltin0 advance
    Pop
    JumpBack loop
)");
    ScrPrintCapture capture;
    Run();
    EXPECT_EQ(g_log, "main continues;");
    EXPECT_TRUE(capture.Contains("potential infinite loop in script - killing thread"));
}

// chainstep(): logs "step" and moves the clock on a second; true for the
// first 20 steps.
int g_chainSteps;
void Bi_ChainStep()
{
    g_log += "step;";
    Sys_AdvanceTestClock(1000);
    Scr_PushResultInt(++g_chainSteps <= 20);
}

// A thread that waits 0 and starts its successor runs for ever in one pass
// of the current time without a backward jump: once the pass has run 2.5 s
// the next one to resume there ends, and later times run again.
TEST_F(ScrVm, ThreadsRequeuedForTheSameTimeAreStoppedAfter2500Milliseconds)
{
    ScrAsm_AddBuiltin("chainstep", Bi_ChainStep);
    g_chainSteps = 0;
    Load(R"(
func chain
    CheckParamsDone
    CallBuiltin0 chainstep
    JumpIfFalse out
    PushZero
    Wait
    Thread chain 0
    Pop
out:
    End
func later
    CheckParamsDone
    PushByte 1
    Wait
    PushString "later"
    CallBuiltin1 log
    Pop
    End
)");
    ScrPrintCapture capture;
    Run("later");
    Run("chain");
    Ticks(21);
    EXPECT_EQ(g_log, "step;step;step;step;later;");
    EXPECT_TRUE(capture.Contains("potential infinite loop in script - killing thread"));
}

// branch(): counts its calls and moves the clock on 100 ms; true for the
// first 10,000 calls.
int g_branchCalls;
void Bi_Branch()
{
    Sys_AdvanceTestClock(100);
    Scr_PushResultInt(++g_branchCalls <= 10000);
}

// A recursion in two branches with no end overflows the call depth at every
// level, and each overflow only fails its call: without a stop it would make
// about 2^31 calls. Once the thread has run 2.5 s the first overflow ends it,
// as the infinite-loop check ends a looping thread.
TEST_F(ScrVm, ARecursionOverflowingInTwoBranchesIsStoppedAfter2500Milliseconds)
{
    ScrAsm_AddBuiltin("branch", Bi_Branch);
    g_branchCalls = 0;
    Load(R"(
func twice
    CheckParamsDone
    CallBuiltin0 branch
    JumpIfFalse out
    PushArgMark
    Call twice
    Pop
    PushArgMark
    Call twice
    Pop
out:
    End
)");
    ScrPrintCapture capture;
    Run("twice");
    EXPECT_LT(g_branchCalls, 100);
    EXPECT_TRUE(capture.Contains("potential infinite loop in script - killing thread"));
    EXPECT_EQ(Scr_CallDepth(), 0);
}

// The clock is not read at every back jump, but the first back jump after a
// built-in call reads it: the second loop, entered after the time ran out,
// stops at once though the first loop's back jumps came just before.
TEST_F(ScrVm, InfiniteLoopCheckReadsTheClockRightAfterABuiltin)
{
    Load(R"(
func main
    CheckParamsDone
    Thread spin 0
    Pop
    PushString "main continues"
    CallBuiltin1 log
    Pop
    End
func spin
    CheckParamsDone
    PushArgMark
    Call count
    Pop
    CallBuiltin0 advance
    Pop
    CallBuiltin0 advance
    Pop
    CallBuiltin0 advance
    Pop
    PushArgMark
    Call count
    Pop
    PushString "second loop finished"
    CallBuiltin1 log
    Pop
    End
func count
    DeclareLocal n
    CheckParamsDone
    PushZero
    SetLocal0
loop:
    PushLocal0
    PushByte 100
    Less
    JumpIfFalse out
    RefLocal0
    Increment
    SetRef
    JumpBack loop
out:
    End
)");
    ScrPrintCapture capture;
    Run();
    EXPECT_EQ(g_log, "main continues;");
    EXPECT_TRUE(capture.Contains("potential infinite loop in script - killing thread"));
}

TEST_F(ScrVm, InfiniteLoopDuringLevelStartupOnlyWarns)
{
    Load(R"(
func main
    DeclareLocal n
    CheckParamsDone
    PushZero
    SetLocal0
loop:
    PushLocal0
    PushByte 4
    Less
    JumpIfFalse out
    CallBuiltin0 advance
    Pop
    RefLocal0
    Increment
    SetRef
    JumpBack loop
out:
    PushLocal0
    CallBuiltin1 log
    Pop
    End
)");
    Scr_SetLevelStartup(true);
    ScrPrintCapture capture;
    Run();
    Scr_SetLevelStartup(false);
    EXPECT_EQ(g_log, "4;");
    EXPECT_TRUE(capture.Contains("script runtime warning: potential infinite loop in script."));
}

TEST_F(ScrVm, SwitchTakesCaseDefaultOrFallsThrough)
{
    Load(R"(
func main
    DeclareParam v
    CheckParamsDone
    PushLocal0
    Switch table
    PushString "body"
    CallBuiltin1 log
    Pop
    Jump done
five:
    PushString "five"
    CallBuiltin1 log
    Pop
    Jump done
word:
    PushString "word"
    CallBuiltin1 log
    Pop
    Jump done
other:
    PushString "default"
    CallBuiltin1 log
    Pop
    Jump done
table:
    EndSwitch 3
    case int 5 five
    case str abc word
    default other
done:
    End
)");
    struct Case
    {
        bool isInt;
        int i;
        float f;
        const char *text;
        const char *log;
    };
    const Case cases[] = {
        {true, 5, 0, nullptr, "five;"},
        {true, 7, 0, nullptr, "default;"},
        {false, 0, 0, "abc", "word;"},
        {false, 0, 1.5f, nullptr, "default;"},
    };
    for (const Case &c : cases)
    {
        g_log.clear();
        if (c.isInt)
            Scr_PushResultInt(c.i);
        else if (c.text)
            Scr_PushResultString(c.text);
        else
            Scr_PushResultFloat(c.f);
        Scr_ReleaseObjectRef(Scr_RunObjectThread(ScrAsm_Function(code, "main"), Scr_LevelObject(), 1));
        EXPECT_EQ(g_log, c.log);
    }
    EXPECT_STREQ(Scr_LastRuntimeError(), "cannot switch on float");
}

TEST_F(ScrVm, ArraysCopyOnWriteAndFieldsOfLevel)
{
    Load(R"(
func main
    DeclareLocal a
    DeclareLocal b
    CheckParamsDone
    PushByte 10
    PushByte 0
    RefLocalElement 1
    SetRef
    PushLocal1
    SetLocal0
    PushByte 20
    PushByte 0
    RefLocal0Element
    SetRef
    PushByte 0
    PushLocalElement 1
    CallBuiltin1 log
    Pop
    PushByte 0
    PushLocalElement 0
    CallBuiltin1 log
    Pop
    PushLocal1
    Size
    CallBuiltin1 log
    Pop
    PushString "value"
    SetLevelField field
    PushLevelField field
    CallBuiltin1 log
    Pop
    PushUndefined
    RefLevelField field
    SetRef
    PushLevelField field
    CallBuiltin1 log
    Pop
    PushInt 8388608
    PushLocalElement 1
    Pop
    PushByte 3
    PushString "abc"
    PushElement
    Pop
    End
)");
    Run();
    EXPECT_EQ(g_log, "10;20;1;value;undefined;");
    EXPECT_STREQ(Scr_LastRuntimeError(), "string index 3 out of range");
}

TEST_F(ScrVm, AJumpIntoTheMiddleOfAnIntShapeRunsThePlainRest)
{
    // "a = a + b" as one int step when entered at its start; entered at its
    // second instruction it adds b to whatever lies on the stack.
    Load(R"(
func main
    DeclareLocal a
    DeclareLocal b
    CheckParamsDone
    PushByte 10
    SetLocal 1
    PushByte 3
    SetLocal0
    PushByte 100
    Jump middle
again:
    PushLocal1
middle:
    PushLocal0
    Add
    SetLocal 1
    PushLocal1
    CallBuiltin1 log
    Pop
    PushLocal1
    PushByte 200
    Less
    JumpIfFalse out
    JumpBack again
out:
    End
)");
    Run();
    EXPECT_EQ(g_log, "103;106;109;112;115;118;121;124;127;130;133;136;139;142;145;148;151;154;157;160;163;166;169;172;"
                     "175;178;181;184;187;190;193;196;199;202;");
}

TEST_F(ScrVm, StrayBytesAreSkipped)
{
    Load(R"(
func main
    CheckParamsDone
    byte 200
    PushString "ok"
    byte 135 255
    CallBuiltin1 log
    Pop
    End
)");
    Run();
    EXPECT_EQ(g_log, "ok;");
}

TEST_F(ScrVm, DeeplyNestedArraysAreReleasedWithoutRecursion)
{
    // A chain 30,000 arrays deep: each array's entry 0 holds the next one.
    const ScrVarId root = Scr_NewArray();
    ScrVarId current = root;
    for (int i = 0; i < 30000; ++i)
    {
        const ScrVarId next = Scr_NewArray();
        const ScrValue v{{next}, SCR_OBJECT};
        Scr_AssignVariable(Scr_GetIntKeyVariable(current, 0), &v);
        current = next;
    }
    EXPECT_GE(Scr_ObjectsInUse(), 30001);
    Scr_ReleaseObjectRef(root);
}

TEST_F(ScrVm, PoolFreeListsHandOutTheLastFreedIdFirst)
{
    const ScrVarId a = Scr_NewStruct();
    const ScrVarId b = Scr_NewStruct();
    EXPECT_EQ(b, a + 1);
    Scr_ReleaseObjectRef(a);
    const ScrVarId c = Scr_NewStruct();
    EXPECT_EQ(c, a);
    Scr_ReleaseObjectRef(b);
    Scr_ReleaseObjectRef(c);
}

TEST_F(ScrVm, CopiedArrayEnumeratesInReverseOrder)
{
    const ScrVarId source = Scr_NewArray();
    for (int k = 1; k <= 3; ++k)
    {
        const ScrValue v{{static_cast<uint32_t>(k)}, SCR_INT};
        Scr_AssignVariable(Scr_GetIntKeyVariable(source, k), &v);
    }
    const ScrVarId copy = Scr_NewArray();
    Scr_CopyArrayEntries(source, copy);
    std::string order;
    for (ScrVarId c = Scr_FirstChildId(copy); c; c = g_scrChildren[c].next)
        order += std::to_string(Scr_IntOfKeyName(Scr_ChildName(c)));
    EXPECT_EQ(order, "321");
    Scr_ReleaseObjectRef(source);
    Scr_ReleaseObjectRef(copy);
}
} // namespace

