// Built-in function interface through compiled scripts: every argument reader
// on the kinds it takes, the wrong kinds, a missing argument and surplus ones;
// results pushed and arrays built; the argument an error blames shown in the
// runtime error report; nothing a built-in call held left behind.
#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "script/scr_string.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "tests/support/engine_env.h"
#include "tests/support/scr_assembler.h"
#include "tests/support/scr_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace
{

void Bi_ReadInt()
{
    Scr_PushResultInt(Scr_ReadParamInt(0));
}
void Bi_ReadSecondInt()
{
    Scr_PushResultInt(Scr_ReadParamInt(1));
}
void Bi_ReadFloat()
{
    Scr_PushResultFloat(Scr_ReadParamFloat(0));
}
// The text read, and the kind the argument slot holds afterwards.
void Bi_ReadString()
{
    const ScrStringId id = Scr_ReadParamStringId(0);
    const std::string text = std::string(Scr_StringText(id)) + ":" + Scr_TypeName(Scr_ParamValueType(0));
    Scr_PushResultString(text.c_str());
}
void Bi_ReadLower()
{
    Scr_PushResultStringId(Scr_ReadParamLowerStringId(0));
}
void Bi_ReadLoc()
{
    Scr_PushResultStringId(Scr_ReadParamLocStringId(0));
}
void Bi_ReadVector()
{
    float v[3] = {};
    Scr_ReadParamVector(0, v);
    Scr_PushResultVector(v);
}
void Bi_ReadEntity()
{
    Scr_PushResultInt(static_cast<int>(Scr_ReadParamEntityRef(0)));
}
void Bi_ReadObject()
{
    Scr_PushResultString(Scr_TypeName(Scr_ObjectType(Scr_ReadFirstParamObject())));
}
void Bi_ReadAnim()
{
    Scr_PushResultInt(static_cast<int>(Scr_ReadFirstParamAnim()));
}
void Bi_ObjectType()
{
    Scr_PushResultInt(Scr_ParamObjectType(0));
}
void Bi_FirstTypeName()
{
    Scr_PushResultString(Scr_FirstParamTypeName());
}
void Bi_HudElem()
{
    Scr_PushResultObject(Scr_EntityObjectId(SCR_CLASS_HUDELEM, Scr_ReadParamInt(0)));
}
void Bi_NewStruct()
{
    Scr_PushResultNewStruct();
}
// A handler's fault: pushing drops the arguments, so reading one after it fails.
void Bi_PushThenRead()
{
    Scr_PushResultInt(1);
    Scr_ReadParamInt(0);
}
void Bi_List()
{
    Scr_PushResultNewArray();
    for (int i = 0; i < 3; ++i)
    {
        Scr_PushResultInt(10 * (i + 1));
        Scr_AppendResultToArray();
    }
}
void Bi_Named()
{
    Scr_PushResultNewArray();
    Scr_PushResultString("seven");
    const ScrStringId key = Scr_InternText("k");
    Scr_SetResultArrayEntry(key);
    Scr_ReleaseString(key);
}
void Bi_Nothing()
{
}
void Bi_Count()
{
    Scr_PushResultInt(Scr_ParamCount());
}
// A handler's fault: results pushed without end.
void Bi_Flood()
{
    for (;;)
        Scr_PushResultInt(1);
}
void Bm_Ref(uint32_t entityRef)
{
    Scr_PushResultInt(static_cast<int>(entityRef));
}
void Bm_ReadSecondInt(uint32_t)
{
    Scr_PushResultInt(Scr_ReadParamInt(1));
}
void Bm_ReadFirstInt(uint32_t)
{
    Scr_PushResultInt(Scr_ReadParamInt(0));
}

class ScrBuiltins : public testing::Test
{
protected:
    void SetUp() override
    {
        ScrHarness_Start();
        const struct
        {
            const char *name;
            ScrBuiltinHandler handler;
        } builtins[] = {
            {"rint", Bi_ReadInt},         {"rint2", Bi_ReadSecondInt},  {"rfloat", Bi_ReadFloat},
            {"rstr", Bi_ReadString},      {"rlower", Bi_ReadLower},     {"rloc", Bi_ReadLoc},
            {"rvec", Bi_ReadVector},      {"rent", Bi_ReadEntity},      {"robj", Bi_ReadObject},
            {"ranim", Bi_ReadAnim},       {"rotype", Bi_ObjectType},    {"rtype", Bi_FirstTypeName},
            {"hud", Bi_HudElem},          {"newstruct", Bi_NewStruct},  {"pushthenread", Bi_PushThenRead},
            {"list", Bi_List},            {"named", Bi_Named},          {"nothing", Bi_Nothing},
            {"count", Bi_Count},          {"flood", Bi_Flood},
        };
        for (const auto &b : builtins)
            ScrHarness_AddBuiltin(b.name, b.handler);
        ScrHarness_AddMethod("mref", Bm_Ref);
        ScrHarness_AddMethod("mint2", Bm_ReadSecondInt);
        ScrHarness_AddMethod("mint", Bm_ReadFirstInt);
    }
    void TearDown() override { ScrHarness_Stop(); }

    // Runs "println(<expression>);" and reports what it printed and the
    // runtime error it raised ("" for none).
    std::string Run(const std::string &expression, std::string *error)
    {
        ScrHarness_WriteScript("t", "main()\n{\n    println(" + expression + ");\n    println(\"after\");\n}\n");
        std::string compileError;
        if (!ScrHarness_Load("t", &compileError))
            return "compile error: " + compileError;
        Scr_ClearLastRuntimeError();
        const std::string out = ScrHarness_RunMain("t");
        *error = Scr_LastRuntimeError();
        return out;
    }
};

// Each reader on what it takes and on what it refuses: a refused argument
// is the reader's message, the call gives undefined and the script goes on.
TEST_F(ScrBuiltins, ReadersTakeTheirKindsAndNameTheOthers)
{
    const struct
    {
        const char *expression;
        const char *printed; // before "after"
        const char *error;
    } cases[] = {
        {"rint(5)", "5", ""},
        {"rint(1.5)", "undefined", "type float is not an int"},
        {"rint(\"5\")", "undefined", "type string is not an int"},
        {"rint(undefined)", "undefined", "type undefined is not an int"},
        {"rint()", "undefined", "parameter 1 does not exist"},
        {"rint2(7)", "undefined", "parameter 2 does not exist"},
        {"rint2(1, 2, \"surplus\", (1, 2, 3))", "2", ""},
        {"rfloat(3)", "3", ""},
        {"rfloat(2.5)", "2.5", ""},
        {"rfloat(\"x\")", "undefined", "type string is not a float"},
        {"rfloat((1, 2, 3))", "undefined", "type vector is not a float"},
        // The string reader converts the argument in place.
        {"rstr(\"Txt\")", "Txt:string", ""},
        {"rstr(12)", "12:string", ""},
        {"rstr(-1.5)", "-1.5:string", ""},
        {"rstr((1, 2, 3))", "(1, 2, 3):string", ""},
        {"rstr(undefined)", "undefined", "cannot cast undefined to string"},
        {"rstr(level)", "undefined", "cannot cast object to string"},
        {"rstr()", "undefined", "parameter 1 does not exist"},
        {"rlower(\"MiXeD_Name\")", "mixed_name", ""},
        {"rlower(42)", "42", ""},
        {"rlower(undefined)", "undefined", "cannot cast undefined to string"},
        {"rloc(&\"LOC_TEXT\")", "LOC_TEXT", ""},
        {"rloc(\"LOC_TEXT\")", "undefined", "type string is not a localized string"},
        {"rvec((1, -2, 3.5))", "(1, -2, 3.5)", ""},
        {"rvec(5)", "undefined", "type int is not a vector"},
        {"rvec()", "undefined", "parameter 1 does not exist"},
        // The entity reference carries the class above the entity number.
        {"rent(hud(7))", "65543", ""},
        {"rent(level)", "undefined", "type struct is not an entity"},
        {"rent(newstruct())", "undefined", "type struct is not an entity"},
        {"rent(5)", "undefined", "type int is not an entity"},
        {"rent(\"e\")", "undefined", "type string is not an entity"},
        {"robj(level)", "struct", ""},
        {"robj(hud(1))", "entity", ""},
        {"robj(5)", "undefined", "type int is not an object"},
        {"robj()", "undefined", "parameter 1 does not exist"},
        {"ranim(5)", "undefined", "type int is not an anim"},
        {"ranim(\"walk\")", "undefined", "type string is not an anim"},
        {"ranim()", "undefined", "parameter 1 does not exist"},
        {"rotype(hud(3))", "20", ""},
        {"rotype(newstruct())", "18", ""},
        {"rotype(\"a\")", "undefined", "type string is not an object"},
        {"rtype((0, 0, 0))", "vector", ""},
        {"rtype()", "undefined", "parameter 1 does not exist"},
        {"pushthenread(1)", "undefined", "parameter 1 does not exist"},
        {"nothing(1, 2)", "undefined", ""},
        {"count(1, \"a\", undefined, 4)", "4", ""},
        // A method runs on entities only.
        {"hud(4) mref()", "65540", ""},
        {"level mref()", "undefined", "struct is not an entity"},
        {"newstruct() mref(1, 2)", "undefined", "struct is not an entity"},
        {"list() mref()", "undefined", "array is not an entity"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.expression);
        std::string error;
        EXPECT_EQ(Run(c.expression, &error), std::string(c.printed) + "\nafter\n");
        EXPECT_EQ(error, c.error);
    }
}

// Results built element by element: appends take the keys 0, 1, 2 in turn;
// a named entry takes its name.
TEST_F(ScrBuiltins, ArrayResults)
{
    std::string error;
    EXPECT_EQ(Run("list().size + \" \" + list()[0] + \" \" + list()[1] + \" \" + list()[2]", &error), "3 10 20 30\nafter\n");
    EXPECT_EQ(error, "");
    EXPECT_EQ(Run("named()[\"k\"] + \" \" + named().size", &error), "seven 1\nafter\n");
    EXPECT_EQ(error, "");
}

ScrFunctionHandle s_again;

// Threads started from native code inside built-in calls nest, each start
// adding a separating frame and the thread's own; past the native start's
// depth limit the thread is not run, the start gives undefined and reports
// the overflow, and every caller goes on.
TEST_F(ScrBuiltins, NativeThreadStartsStopAtTheirDepthLimit)
{
    ScrHarness_AddBuiltin("nest", [] {
        const ScrVarId thread = Scr_RunLevelThread(s_again);
        Scr_ReleaseObjectRef(thread);
        Scr_PushResultInt(Scr_CallDepth());
    });
    ScrHarness_WriteScript("t", "main()\n{\n    level.n = 0;\n    level.deepest = 0;\n    nest();\n    println(level.n, \" \", level.deepest);\n}\n"
                                "again()\n{\n    level.n++;\n    d = nest();\n    if (d > level.deepest)\n        level.deepest = d;\n}\n");
    std::string error;
    ASSERT_TRUE(ScrHarness_Load("t", &error)) << error;
    s_again = ScrHarness_Function("t", "again");
    Scr_ClearLastRuntimeError();
    // Started at depths 1, 3, ..., 29: the one at 31 is refused.
    EXPECT_EQ(ScrHarness_RunMain("t"), "15 31\n");
    EXPECT_STREQ(Scr_LastRuntimeError(), "script stack overflow (too many embedded function calls)");
    EXPECT_EQ(Scr_CallDepth(), 0);
}

// Pushes past the value stack's last slot end the process (there is no
// script state to recover to).
TEST_F(ScrBuiltins, PushingPastTheStackIsFatal)
{
    ScrHarness_WriteScript("t", "main()\n{\n    flood(1, 2);\n}\n");
    std::string error;
    ASSERT_TRUE(ScrHarness_Load("t", &error)) << error;
    EXPECT_EXIT(
        {
            alarm(10);
            ScrHarness_RunMain("t");
        },
        testing::ExitedWithCode(1), "Internal script stack overflow");
}

// A built-in's error blamed on an argument points at that argument in the
// report, for a function and for a method, whose entity counts before its
// arguments (a method on what is not an entity points at that); an error of
// the call itself points at the call.
TEST_F(ScrBuiltins, ReportsPointAtTheBlamedArgument)
{
    const struct
    {
        const char *statement;
        std::string marker; // the report's source line and its marker
    } cases[] = {
        {"x = rint2(1, \"two\");", "    x = rint2(1, \"two\");\n                 *\n"},
        {"x = rint((1, 2, 3));", "    x = rint((1, 2, 3));\n             *\n"},
        {"x = rint();", "    x = rint();\n            *\n"},
        {"x = level mref();", "    x = level mref();\n        *\n"},
        {"x = hud(1) mint2(1, \"two\");", "    x = hud(1) mint2(1, \"two\");\n" + std::string(24, ' ') + "*\n"},
        {"x = hud(1) mint(\"one\", 2);", "    x = hud(1) mint(\"one\", 2);\n" + std::string(20, ' ') + "*\n"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.statement);
        ScrHarness_WriteScript("t", std::string("main()\n{\n    ") + c.statement + "\n}\n");
        std::string error;
        ASSERT_TRUE(ScrHarness_Load("t", &error)) << error;
        ScrHarness_TakeConsole();
        Scr_SetDeveloperFlags(true, false, true);
        EXPECT_FALSE(EngineEnv_Guarded([] { ScrHarness_RunMain("t"); }, &error));
        const std::string console = ScrHarness_TakeConsole();
        EXPECT_NE(console.find("(file 't.gsc', line 3)\n" + c.marker), std::string::npos) << console;
        ScrHarness_Release();
        Scr_ShutdownLevelObjects(true);
        Scr_InitVariables();
        Scr_InitLevelObjects();
    }
}

} // namespace
