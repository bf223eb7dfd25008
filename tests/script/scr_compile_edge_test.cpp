// Script compiler as a script writer meets it: where each compile error is
// reported (file, line and column of the marker), programs whose control
// flow crosses loops, switches and developer blocks, and files that name
// each other.
#include "script/scr_compiler.h"
#include "script/scr_debug.h"
#include "script/scr_vm.h"
#include "tests/support/engine_env.h"
#include "tests/support/scr_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

// A compile or runtime error report as the console shows it.
struct Report
{
    std::string message;
    std::string file;
    int line = 0;
    int column = -1;
};

// The first report of the console text: "<message>: (file 'f', line n)",
// the source line, then a marker line with '*' under the column.
Report ParseReport(const std::string &console)
{
    Report r;
    const size_t at = console.find(": (file '");
    if (at == std::string::npos)
        return r;
    const size_t lineStart = console.rfind('\n', at) + 1;
    r.message = console.substr(lineStart, at - lineStart);
    const size_t prefix = r.message.find("Error: ");
    if (prefix != std::string::npos)
        r.message.erase(0, prefix + 7);
    const size_t fileStart = at + 9;
    const size_t fileEnd = console.find('\'', fileStart);
    r.file = console.substr(fileStart, fileEnd - fileStart);
    r.line = atoi(console.c_str() + console.find("line ", fileEnd) + 5);
    const size_t sourceLine = console.find('\n', fileEnd) + 1;
    const size_t markerLine = console.find('\n', sourceLine) + 1;
    const size_t star = console.find('*', markerLine);
    if (star != std::string::npos)
        r.column = static_cast<int>(star - markerLine);
    return r;
}

class ScrCompileEdge : public testing::Test
{
protected:
    void SetUp() override
    {
        ScrHarness_Start();
        ScrHarness_AddBuiltin("devlog", [] { ScrHarness_Output() += "devlog\n"; }, true);
    }
    void TearDown() override { ScrHarness_Stop(); }

    // Writes the files, loads the first; the report of the compile error
    // (an empty message when it loaded).
    Report Compile(const std::vector<std::pair<std::string, std::string>> &files)
    {
        for (const auto &f : files)
            ScrHarness_WriteScript(f.first, f.second);
        ScrHarness_TakeConsole();
        std::string error;
        const bool ok = ScrHarness_Load(files.front().first, &error);
        const std::string console = ScrHarness_TakeConsole();
        for (const auto &f : files)
            ScrHarness_WriteScript(f.first, "");
        if (ok)
            return Report{};
        Report r = ParseReport(console);
        if (r.message.empty())
            r.message = "<no report> " + error;
        return r;
    }

    std::string Run(const std::string &text, int ticks = 4)
    {
        ScrHarness_WriteScript("t", text);
        std::string error;
        if (!ScrHarness_Load("t", &error))
            return "error: " + error;
        return ScrHarness_RunMain("t", ticks);
    }
};

struct PlaceRow
{
    const char *source;
    const char *message;
    int line;
    int column;
};

// Every compile error a statement or an expression can cause is reported at
// the line and column of its construct, whatever kind of statement holds it.
TEST_F(ScrCompileEdge, CompileErrorsPointAtTheirConstruct)
{
    const PlaceRow rows[] = {
        // a statement before the first label, whatever its kind: at its start
        {"main()\n{\n  switch (level.x)\n  {\n    foo();\n  case 1:\n    break;\n  }\n}\nfoo() {}\n",
         "missing case statement", 5, 7},
        {"main()\n{\n  switch (level.x)\n  {\n    if (level.y)\n      foo();\n  case 1:\n  }\n}\nfoo() {}\n",
         "missing case statement", 5, 4},
        {"main()\n{\n  switch (level.x)\n  {\n    ;\n  case 1:\n  }\n}\n", "missing case statement", 5, 4},
        {"main()\n{\n  switch (level.x)\n  {\n    /# foo(); #/\n  case 1:\n  }\n}\nfoo() {}\n", "missing case statement", 5, 4},
        {"main()\n{\n  switch (level.x)\n  {\n    x = 1;\n  case 1:\n  }\n}\n", "missing case statement", 5, 4},
        {"main()\n{\n  switch (level.x)\n  {\n    while (1)\n      wait 1;\n  case 1:\n  }\n}\n", "missing case statement", 5,
         4},
        // a statement after a case that ended
        {"main()\n{\n  switch (level.x)\n  {\n  case 1:\n    return;\n    for (;;)\n      wait 1;\n  }\n}\n",
         "missing case statement", 7, 4},
        // locals
        {"main()\n{\n  if (level.a)\n    x = 1;\n  y = level.b + x;\n}\n", "uninitialised variable 'x'", 5, 16},
        {"main()\n{\n  return;\n  x = 1;\n}\n", "unreachable code", 4, 2},
        {"main()\n{\n  level.x = 1;\n  n++;\n}\n", "uninitialised variable 'n'", 4, 2},
        // expressions
        {"main()\n{\n  x = (1,\n    2);\n}\n", "expression list must have 1 or 3 parameters", 3, 6},
        {"main()\n{\n  x = level.a;\n  y = 1 / 0;\n}\n", "divide by 0", 4, 8},
        {"main()\n{\n  level.a = 1;\n  game.x = 1;\n}\n", "not an object", 4, 2},
        {"main()\n{\n  x = %walk;\n}\n", "#using_animtree was not specified", 3, 7},
        // statements
        {"main()\n{\n  while (0)\n    wait 1;\n}\n", "conditional expression cannot be always false", 3, 9},
        {"main()\n{\n  level.a = 1;\n  break;\n}\n", "illegal break statement", 4, 2},
        {"main()\n{\n  switch (level.x)\n  {\n  case 1:\n    continue;\n  }\n}\n", "illegal continue statement", 6, 4},
        {"main()\n{\n  switch (level.x)\n  {\n  case 1:\n  case 2:\n  case 1:\n  }\n}\n", "duplicate case expression", 7, 2},
        {"main()\n{\n  switch (level.x)\n  {\n  case 8388608:\n  }\n}\n", "case index 8388608 out of range", 5, 2},
        {"main()\n{\n  level.a = 1;\n  default:\n}\n", "illegal default statement", 4, 2},
        // links and definitions
        {"main()\n{\n  level.a = 1;\n  nosuch(1);\n}\n", "unknown function", 4, 8},
        {"f() {}\n\nf() {}\n", "function 'f' already defined", 3, 0},
        {"main() {}\n/#\nf() {}\n", "/# has no matching #/", 2, 0},
    };
    for (const PlaceRow &row : rows)
    {
        SCOPED_TRACE(row.source);
        const Report r = Compile({{"t", row.source}});
        EXPECT_EQ(r.message, row.message);
        EXPECT_EQ(r.file, "t.gsc");
        EXPECT_EQ(r.line, row.line);
        EXPECT_EQ(r.column, row.column);
    }
}

// A runtime error on the object of a field access is reported where the
// access is, when the object is what a call returned as much as when it is a
// variable.
TEST_F(ScrCompileEdge, RuntimeErrorsOnTheObjectOfAFieldPointAtTheAccess)
{
    const PlaceRow rows[] = {
        {"main()\n{\n  level.a = 1;\n  x = one().y;\n}\none() { return 1; }\n", "int is not a field object", 4, 9},
        {"main()\n{\n  level.a = 1;\n  x = level one().y;\n}\none() { return 1; }\n", "int is not a field object", 4, 15},
        {"main()\n{\n  level.a = 1;\n  x = level.a.y;\n}\n", "int is not a field object", 4, 12},
    };
    for (const PlaceRow &row : rows)
    {
        SCOPED_TRACE(row.source);
        ScrHarness_WriteScript("t", row.source);
        std::string error;
        ASSERT_TRUE(ScrHarness_Load("t", &error)) << error;
        ScrHarness_TakeConsole();
        Scr_SetDeveloperFlags(true, false, true);
        EXPECT_FALSE(EngineEnv_Guarded([] { ScrHarness_RunMain("t"); }, &error));
        Scr_SetDeveloperFlags(true, false, false);
        const Report r = ParseReport(ScrHarness_TakeConsole());
        EXPECT_EQ(r.message, row.message);
        EXPECT_EQ(r.line, row.line);
        EXPECT_EQ(r.column, row.column);
    }
}

} // namespace
