// Runtime error reports of compiled scripts: the file, line and column of the
// failing instruction, from the function that runs, from a function it
// called in another file, from a thread before and after its first wait, and
// the call stack printed under it (a call is shown at its argument list; a
// thread resumed after a wait was started from that wait).
#include "script/scr_animtree.h"
#include "script/scr_vm.h"
#include "tests/support/engine_env.h"
#include "tests/support/scr_harness.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

const char *const kLib = "// helpers\n"
                         "helper(v)\n"
                         "{\n"
                         "\tx = v - 1;\n"
                         "\treturn x;\n"
                         "}\n";

class ScrReports : public testing::Test
{
protected:
    void SetUp() override
    {
        ScrHarness_Start();
        ScrHarness_WriteScript("lib", kLib);
    }
    void TearDown() override { ScrHarness_Stop(); }

    // Runs main of "t" in developer mode: the first runtime error ends the
    // run with its report; the report is returned.
    std::string Report(const std::string &source, int ticks)
    {
        ScrHarness_WriteScript("t", source);
        std::string error;
        if (!ScrHarness_Load("t", &error))
            return "compile error: " + error;
        ScrHarness_TakeConsole();
        Scr_SetDeveloperFlags(true, false, true);
        EXPECT_FALSE(EngineEnv_Guarded([&] { ScrHarness_RunMain("t", ticks); }, &error));
        std::string console = ScrHarness_TakeConsole();
        ScrHarness_Release();
        Scr_ShutdownLevelObjects(true);
        Scr_InitVariables();
        Scr_InitLevelObjects();
        const size_t start = console.find("******* script runtime error *******");
        const size_t end = console.find("************************************\n", start);
        if (start == std::string::npos || end == std::string::npos)
            return "no report: " + console;
        return console.substr(start, end - start);
    }
};

TEST_F(ScrReports, ReportsNameTheFileLineAndColumnAndTheCallers)
{
    const struct
    {
        const char *name;
        const char *source;
        int ticks;
        const char *report;
    } cases[] = {
        {"in main",
         "main()\n{\n    a = \"s\";\n    b = a - 2;\n}\n", 0,
         "******* script runtime error *******\n"
         "pair 's' and '2' has unmatching types 'string' and 'int': (file 't.gsc', line 4)\n"
         "    b = a - 2;\n"
         "          *\n"
         "started from:\n"
         "(file 't.gsc', line 1)\n"
         "main()\n"
         "*\n"},
        {"in a called function of another file",
         "#include lib;\nmain()\n{\n    y = 0;\n    helper(\"b\");\n}\n", 0,
         "******* script runtime error *******\n"
         "pair 'b' and '1' has unmatching types 'string' and 'int': (file 'lib.gsc', line 4)\n"
         " x = v - 1;\n"
         "       *\n"
         "called from:\n"
         "(file 't.gsc', line 5)\n"
         "    helper(\"b\");\n"
         "          *\n"
         "started from:\n"
         "(file 't.gsc', line 2)\n"
         "main()\n"
         "*\n"},
        {"in a thread before its first wait",
         "#include lib;\nmain()\n{\n    level thread worker(\"c\");\n}\nworker(s)\n{\n    helper(s);\n}\n", 0,
         "******* script runtime error *******\n"
         "pair 'c' and '1' has unmatching types 'string' and 'int': (file 'lib.gsc', line 4)\n"
         " x = v - 1;\n"
         "       *\n"
         "called from:\n"
         "(file 't.gsc', line 8)\n"
         "    helper(s);\n"
         "          *\n"
         "called from:\n"
         "(file 't.gsc', line 4)\n"
         "    level thread worker(\"c\");\n"
         "                       *\n"
         "started from:\n"
         "(file 't.gsc', line 2)\n"
         "main()\n"
         "*\n"},
        {"in a thread after a wait",
         "#include lib;\nmain()\n{\n    level thread worker(\"d\");\n}\nworker(s)\n{\n    wait 0.05;\n    helper(s);\n}\n", 3,
         "******* script runtime error *******\n"
         "pair 'd' and '1' has unmatching types 'string' and 'int': (file 'lib.gsc', line 4)\n"
         " x = v - 1;\n"
         "       *\n"
         "called from:\n"
         "(file 't.gsc', line 9)\n"
         "    helper(s);\n"
         "          *\n"
         "started from:\n"
         "(file 't.gsc', line 8)\n"
         "    wait 0.05;\n"
         "    *\n"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string report = Report(c.source, c.ticks);
        EXPECT_EQ(report.substr(0, std::string(c.report).size()), c.report) << report;
    }
}

} // namespace

namespace
{

// A malformed tree file is a compile error reported in the tree file, on
// the line of the bad token (lines ended by "\r\n" shown without the "\r").
TEST_F(ScrReports, TreeFileErrorsNameTheTreeFileAndLine)
{
    const struct
    {
        const char *tree;
        const char *where;
    } cases[] = {
        {"walk\r\nrun\r\n  jog : fast\r\n", "(file 'animtrees/people.atr', line 3)\n  jog : fast\n"},
        {"walk\r\nidle\r\n{\r\n  stand\r\n  stand\r\n}\r\n", "(file 'animtrees/people.atr', line 5)\n  stand\n"},
        {"walk\n}\n", "(file 'animtrees/people.atr', line 2)\n}\n"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.tree);
        ScrHarness_WriteFile("animtrees/people.atr", c.tree);
        ScrHarness_WriteScript("t", "#using_animtree(\"people\");\nmain()\n{\n    a = %walk;\n    b = %stand;\n}\n");
        std::string error;
        ASSERT_TRUE(ScrHarness_Load("t", &error)) << error;
        ScrHarness_FinishPass();
        ScrHarness_TakeConsole();
        EXPECT_FALSE(EngineEnv_Guarded([] { Scr_PreloadAnimTrees(1, nullptr); }, &error));
        const std::string console = ScrHarness_TakeConsole();
        EXPECT_NE(console.find(c.where), std::string::npos) << console;
        ScrHarness_Release();
    }
}

} // namespace

namespace
{

ScrFunctionHandle s_child;

// A thread started from native code inside a built-in call: the report goes
// through the frame that separates it from the script that made the call
// (shown at the started function's head) to that call.
TEST_F(ScrReports, AThreadStartedByABuiltinShowsTheCallThatStartedIt)
{
    ScrHarness_AddBuiltin("runchild", [] { Scr_ReleaseObjectRef(Scr_RunLevelThread(s_child)); });
    ScrHarness_WriteScript("t", "main()\n{\n    runchild();\n}\nchild()\n{\n    a = \"a\";\n    x = a - 1;\n}\n");
    std::string error;
    ASSERT_TRUE(ScrHarness_Load("t", &error)) << error;
    s_child = ScrHarness_Function("t", "child");
    ScrHarness_TakeConsole();
    Scr_SetDeveloperFlags(true, false, true);
    EXPECT_FALSE(EngineEnv_Guarded([] { ScrHarness_RunMain("t"); }, &error));
    const std::string console = ScrHarness_TakeConsole();
    EXPECT_NE(console.find("pair 'a' and '1' has unmatching types 'string' and 'int': (file 't.gsc', line 8)\n"
                           "    x = a - 1;\n"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("called from:\n"
                           "(file 't.gsc', line 5)\n"
                           "child()\n"
                           "*\n"
                           "called from:\n"
                           "(file 't.gsc', line 3)\n"
                           "    runchild();\n"
                           "            *\n"
                           "started from:\n"
                           "(file 't.gsc', line 1)\n"
                           "main()\n"
                           "*\n"),
              std::string::npos)
        << console;
}

} // namespace
