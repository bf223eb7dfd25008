// Script compiler as a script writer meets it: where each compile error is
// reported (file, line and column of the marker), programs whose control
// flow crosses loops, switches and developer blocks, and files that name
// each other.
#include "script/scr_bytecode.h"
#include "script/scr_compiler.h"
#include "script/scr_debug.h"
#include "script/scr_string.h"
#include "script/scr_variable.h"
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
        // a statement before the first label, whatever its kind: at the position it
        // carries (its first token; a call's "(")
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
        // what the branches or cases of dead code set gives the dead code after them no local
        {"main()\n{\n  return;\n  if (level.x)\n    y = 1;\n  else\n    y = 2;\n  y = 3;\n}\n", "unreachable code", 8, 2},
        {"main()\n{\n  return;\n  switch (level.x)\n  {\n  case 1:\n    y = 1;\n    break;\n  default:\n    y = 2;\n  }\n"
         "  y = 3;\n}\n",
         "unreachable code", 12, 2},
        {"main()\n{\n  level.x = 1;\n  n++;\n}\n", "uninitialised variable 'n'", 4, 2},
        // expressions
        {"main()\n{\n  x = (1,\n    2);\n}\n", "expression list must have 1 or 3 parameters", 3, 6},
        {"main()\n{\n  x = level.a;\n  y = 1 / 0;\n}\n", "divide by 0", 4, 8},
        {"main()\n{\n  level.a = 1;\n  game.x = 1;\n}\n", "not an object", 4, 2},
        {"main()\n{\n  x = %walk;\n}\n", "#using_animtree was not specified", 3, 7},
        {"main()\n{\n  x = level breakon(1);\n}\n", "illegal function name", 3, 12},
        {"main()\n{\n  level.a = 1;\n  level[0] = 1;\n}\n", "not an lvalue", 4, 2},
        {"main()\n{\n  level.a = 1;\n  $x = 1;\n}\n", "$ and self field can only be used in the script debugger", 4, 2},
        {"main()\n{\n  a = level;\n  a.b.self = 1;\n}\n", "$ and self field can only be used in the script debugger", 4, 4},
        // statements
        {"main()\n{\n  while (0)\n    wait 1;\n}\n", "conditional expression cannot be always false", 3, 9},
        {"main()\n{\n  level.a = 1;\n  break;\n}\n", "illegal break statement", 4, 2},
        {"main()\n{\n  switch (level.x)\n  {\n  case 1:\n    continue;\n  }\n}\n", "illegal continue statement", 6, 4},
        {"main()\n{\n  switch (level.x)\n  {\n  case 1:\n  case 2:\n  case 1:\n  }\n}\n", "duplicate case expression", 7, 2},
        {"main()\n{\n  switch (level.x)\n  {\n  case 8388608:\n  }\n}\n", "case index 8388608 out of range", 5, 2},
        {"main()\n{\n  level.a = 1;\n  default:\n}\n", "illegal default statement", 4, 2},
        {"main()\n{\n  level.a = 1;\n  case \"a\":\n}\n", "illegal case statement", 4, 2},
        {"main()\n{\n  level.a = 1;\n  /# /# #/ #/\n}\n", "cannot recurse /#", 4, 5},
        {"/#\nf()\n{\n  /# x = 1; #/\n}\n#/\n", "cannot recurse /#", 4, 2},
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

namespace
{

struct ProgramRow
{
    const char *source;
    const char *output;
};

// Loops inside loops and switches inside loops: each "break" leaves its own
// construct, each "continue" goes on with the innermost loop (running a
// "for" step), and the locals each path sets are the ones read after it.
TEST_F(ScrCompileEdge, BreakAndContinueLeaveTheirOwnConstruct)
{
    const ProgramRow rows[] = {
        {"main() { for (i = 0; i < 3; i++) { a = i; for (j = 0; j < 3; j++) { b = j; switch (j) { case 0: c = 1; continue; "
         "case 1: if (i == 1) break; d = 2; continue; default: break; } e = a + b; print(e); } print(\"|\"); } println(); }",
         "2|23|4|\n"},
        {"main() { i = 0; while (i < 5) { i++; switch (i) { case 2: continue; case 4: break; default: x = i; print(x); } "
         "print(\".\"); } println(i); }",
         "1.3..5.5\n"},
        {"main() { n = 0; while (1) { switch (n) { case 0: n++; break; } n++; if (n > 3) break; } println(n); }", "4\n"},
        {"main() { s = 0; for (i = 0; i < 3; i++) for (j = 0; j < 3; j++) { if (j > i) break; s += j; } println(s); }", "4\n"},
        // empty parts of "for"
        {"main() { i = 0; for (;; i++) { if (i > 3) break; } println(i); for (; i < 6;) i++; println(i); }", "4\n6\n"},
        // a local set on every way out of an endless loop, and on every case of a switch with a default
        {"main() { x = 0; while (1) { if (x) { y = 1; break; } else { y = 2; x = 1; } } println(x, y); }", "11\n"},
        {"main() { n = 0; while (1) { n++; if (n < 3) { t = n; continue; } u = n; break; } println(u); }", "3\n"},
        {"main() { for (i = 0; i < 2; i++) { switch (i) { case 0: a = 1; break; default: a = 2; break; } print(a); } "
         "println(); }",
         "12\n"},
        {"main() { i = 0; while (i < 3) { i++; if (i == 2) { q = 1; continue; } else { q = 2; } print(q); } println(); }",
         "22\n"},
        // developer blocks that would leave the loop are not there without developer scripts
        {"main() { for (i = 0; i < 3; i++) { /# if (i == 1) continue; #/ print(i); } println(); }", "012\n"},
        {"main() { for (i = 0; i < 3; i++) { /# if (i == 1) break; #/ print(i); } println(); }", "012\n"},
        // mixed int and string cases pick by type as well as value
        {"main() { x = \"1\"; switch (x) { case 1: println(\"int\"); break; case \"1\": println(\"str\"); break; } }", "str\n"},
        {"main() { x = 1; switch (x) { case 1: println(\"int\"); break; case \"1\": println(\"str\"); break; } }", "int\n"},
        // a file's own function of a built-in's name is the one called
        {"print(x) { level.p = x; }\nmain() { print(\"own\"); println(level.p); }", "own\n"},
    };
    for (const ProgramRow &row : rows)
    {
        SCOPED_TRACE(row.source);
        EXPECT_EQ(Run(row.source), row.output);
    }
    // The same loops with developer scripts: the developer exits are taken.
    ScrHarness_SetDeveloperScript(true);
    EXPECT_EQ(Run("main() { for (i = 0; i < 3; i++) { /# if (i == 1) continue; #/ print(i); } println(); }"), "02\n");
    EXPECT_EQ(Run("main() { for (i = 0; i < 3; i++) { /# if (i == 1) break; #/ print(i); } println(); }"), "0\n");
}

// Locals that only some paths set are refused where they are read.
TEST_F(ScrCompileEdge, LocalsSetOnlyOnSomePathsAreRefused)
{
    const PlaceRow rows[] = {
        // the step of a loop that may not run, or whose break skips it
        {"main()\n{\n  for (i = 0; i < 3; k = i)\n    i++;\n  println(k);\n}\n", "uninitialised variable 'k'", 5, 10},
        {"main()\n{\n  for (i = 0;; k = i)\n  {\n    i++;\n    if (i > 2)\n      break;\n  }\n  println(k);\n}\n",
         "uninitialised variable 'k'", 9, 10},
        // a switch without a default may run no case
        {"main()\n{\n  switch (level.x)\n  {\n  case 1:\n    a = 1;\n    break;\n  case 2:\n    a = 5;\n  }\n  println(a);\n}\n",
         "uninitialised variable 'a'", 11, 10},
        // a local of one branch only
        {"main()\n{\n  if (level.x)\n    a = 1;\n  else\n    b = 3;\n  println(a);\n}\n", "uninitialised variable 'a'", 7, 10},
        // a developer block sets nothing for the code after it
        {"main()\n{\n  /# x = 1; #/\n  println(x);\n}\n", "uninitialised variable 'x'", 4, 10},
    };
    for (bool developer : {false, true})
    {
        ScrHarness_SetDeveloperScript(developer);
        for (const PlaceRow &row : rows)
        {
            SCOPED_TRACE(row.source);
            const Report r = Compile({{"t", row.source}});
            EXPECT_EQ(r.message, row.message);
            EXPECT_EQ(r.line, row.line);
            EXPECT_EQ(r.column, row.column);
        }
    }
}

struct FilesRow
{
    std::vector<std::pair<std::string, std::string>> files;
    const char *output; // null: the error below
    const char *error;
    const char *errorFile;
    int line;
};

// Files that include each other, include themselves, or name each other's
// functions: what links runs, what does not is reported in the file and on
// the line that names it.
TEST_F(ScrCompileEdge, FilesThatNameEachOtherLinkOrReportWhere)
{
    const FilesRow rows[] = {
        // an include loop: each file gets the other's own functions
        {{{"a", "#include b;\nmain() { println(fb(), fa()); }\nfa() { return \"a\"; }\n"},
          {"b", "#include a;\nfb() { return fa() + \"b\"; }\n"}},
         "aba\n", nullptr, nullptr, 0},
        // far calls both ways while the first file is still being compiled
        {{{"a", "main() { b::f(); }\ng() { println(\"ag\"); }\n"}, {"b", "f() { a::g(); }\n"}}, "ag\n", nullptr, nullptr, 0},
        {{{"a", "main() { b::f(); }\n"}, {"b", "f()\n{\n  a::nosuch();\n}\n"}}, nullptr, "unknown function", "b.gsc", 3},
        // threads and methods of another file's functions
        {{{"a", "main() { thread b::f(); level thread b::f(); level b::f(); x = b::f; level [[x]](); }\n"},
          {"b", "f() { println(self == level); }\n"}},
         "1\n1\n1\n1\n", nullptr, nullptr, 0},
        // errors inside included files are reported in them
        {{{"a", "#include b;\nmain() {}\n"}, {"b", "#include c;\nf()\n{\n  x = ;\n}\n"}}, nullptr, "bad syntax", "b.gsc", 4},
        {{{"a", "#include b;\nmain() {}\n"}, {"b", "#include c;\nf() {}\n"}, {"c", "g()\n{\n  y = z;\n}\n"}},
         nullptr, "uninitialised variable 'z'", "c.gsc", 3},
        // a file that includes itself has its own functions twice
        {{{"a", "#include a;\nmain() {}\n"}}, nullptr, "function 'main' already defined in 'a.gsc'", "a.gsc", 1},
        // two included files of one name: the first one's file is named
        {{{"a", "#include b;\n#include c;\nmain() {}\n"}, {"b", "f() {}\n"}, {"c", "f() {}\n"}},
         nullptr, "function 'f' already defined in 'b.gsc'", "a.gsc", 2},
        // a developer function of an included file does not exist without developer scripts
        {{{"a", "#include b;\nmain()\n{\n  f();\n}\n"}, {"b", "/#\nf() {}\n#/\n"}}, nullptr, "unknown function", "a.gsc", 4},
        // a missing file is reported on the line naming it; discarded developer code names none
        {{{"a", "main()\n{\n  x = 1;\n  nob::f();\n}\n"}}, nullptr, "Could not find script 'nob'", "a.gsc", 4},
        {{{"a", "main() { /# nosuch::f(); #/ println(\"ok\"); }\n"}}, "ok\n", nullptr, nullptr, 0},
    };
    for (const FilesRow &row : rows)
    {
        SCOPED_TRACE(row.files.front().second);
        if (row.output)
        {
            for (const auto &f : row.files)
                ScrHarness_WriteScript(f.first, f.second);
            std::string error;
            ASSERT_TRUE(ScrHarness_Load("a", &error)) << error;
            EXPECT_EQ(ScrHarness_RunMain("a", 2), row.output);
            for (const auto &f : row.files)
                ScrHarness_WriteScript(f.first, "");
            continue;
        }
        const Report r = Compile(row.files);
        EXPECT_EQ(r.message, row.error);
        EXPECT_EQ(r.file, row.errorFile);
        EXPECT_EQ(r.line, row.line);
    }
    // With developer scripts the developer code's far reference is loaded.
    ScrHarness_SetDeveloperScript(true);
    EXPECT_EQ(Compile({{"a", "main() { /# nosuch::f(); #/ println(\"ok\"); }\n"}}).message, "Could not find script 'nosuch'");
}

} // namespace

namespace
{

// The code of "f" in "t" after its parameter prologue (CheckParamsDone), up
// to and including the lone End that closes it; empty when it did not load.
std::vector<int> BodyCode(const std::string &source, int limit = 200)
{
    ScrHarness_WriteScript("t", source);
    std::string error;
    if (!ScrHarness_Load("t", &error))
        return {-1};
    const ScrFunctionHandle h = ScrHarness_Function("t", "f");
    const uint8_t *code = Scr_CodeBase() + h;
    int i = 0;
    while (i < limit && code[i] != ScrOp_CheckParamsDone)
        ++i;
    std::vector<int> out;
    for (++i; i < limit; ++i)
        out.push_back(code[i]);
    return out;
}

bool StartsWith(const std::vector<int> &code, const std::vector<int> &prefix)
{
    if (code.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (prefix[i] >= 0 && code[i] != prefix[i])
            return false;
    return true;
}

std::string Show(const std::vector<int> &code, size_t n)
{
    std::string s;
    for (size_t i = 0; i < code.size() && i < n; ++i)
        s += std::to_string(code[i]) + " ";
    return s;
}

// The forms of statements and operators whose layout the machine relies on
// (-1 in a row stands for a name, string or operand byte not compared).
TEST_F(ScrCompileEdge, StatementsAndOperatorsCompileToTheirForms)
{
    const struct
    {
        const char *source;
        std::vector<int> code;
    } rows[] = {
        // a last if-else: each branch returns and ends, with no jump over the else
        {"f(a) { if (a) return 1; else return 2; }",
         {ScrOp_PushLocal0, ScrOp_JumpIfFalse, 4, 0, ScrOp_PushByte, 1, ScrOp_Return, ScrOp_End, ScrOp_PushByte, 2,
          ScrOp_Return, ScrOp_End, ScrOp_End}},
        // not last: the then-branch jumps over the else
        {"f(a) { if (a) b = 1; else b = 2; level.x = b; }",
         {ScrOp_PushLocal0, ScrOp_JumpIfFalse, -1, 0, ScrOp_PushByte, 1, ScrOp_DeclareLocal, -1, -1, ScrOp_SetLocal0,
          ScrOp_Jump, -1, 0, 0, 0, ScrOp_PushByte, 2}},
        // "||" skips the right operand and its cast
        {"f(a, b) { level.x = a || b; }",
         {ScrOp_PushLocal1, ScrOp_JumpIfTrueKeep, 2, 0, ScrOp_PushLocal0, ScrOp_CastBool, ScrOp_SetLevelField}},
        {"f(a, b) { level.x = a && b; }",
         {ScrOp_PushLocal1, ScrOp_JumpIfFalseKeep, 2, 0, ScrOp_PushLocal0, ScrOp_CastBool, ScrOp_SetLevelField}},
        // a vector of values, first to last
        {"f(a) { level.x = (a, 2, 3); }",
         {ScrOp_PushLocal0, ScrOp_PushByte, 2, ScrOp_PushByte, 3, ScrOp_MakeVector, ScrOp_SetLevelField}},
        // undefined clears fields and elements
        {"f(a) { level.x = undefined; a[1] = undefined; }",
         {ScrOp_SelectLevel, ScrOp_ClearObjectField, -1, -1, ScrOp_PushByte, 1, ScrOp_RefLocal0, ScrOp_ClearElement,
          ScrOp_End}},
        // notify arguments last to first after the mark, then the name and the object
        {"f() { level notify(\"e\", 1, 2); }",
         {ScrOp_PushNotifyMark, ScrOp_PushByte, 2, ScrOp_PushByte, 1, ScrOp_PushString, -1, -1, ScrOp_PushLevel,
          ScrOp_Notify, ScrOp_End}},
        // match values first to last, then the name and the object
        {"f() { level waittillmatch(\"e\", 1, 2); }",
         {ScrOp_PushByte, 1, ScrOp_PushByte, 2, ScrOp_PushString, -1, -1, ScrOp_PushLevel, ScrOp_WaitTillMatch, 2,
          ScrOp_DropWaitArgs, ScrOp_End}},
        {"f() { level waittill(\"e\", a, b); }",
         {ScrOp_PushString, -1, -1, ScrOp_PushLevel, ScrOp_WaitTill, ScrOp_DeclareLocal, -1, -1, ScrOp_TakeWaitArg, 0,
          ScrOp_DeclareLocal, -1, -1, ScrOp_TakeWaitArg, 0, ScrOp_DropWaitArgs}},
        // a thread takes no mark and carries its argument count
        {"f() { thread g(1, 2); }\ng(a, b) {}",
         {ScrOp_PushByte, 2, ScrOp_PushByte, 1, ScrOp_Thread, -1, -1, -1, -1, 2, 0, 0, 0, ScrOp_Pop, ScrOp_End}},
        // game's elements are assigned through its reference
        {"f() { game[\"x\"] = 1; }",
         {ScrOp_PushByte, 1, ScrOp_PushString, -1, -1, ScrOp_RefGame, ScrOp_RefElement, ScrOp_SetRef, ScrOp_End}},
        // an increment: the target, the opcode, then the byte the machine skips
        {"f() { level.x++; }", {ScrOp_RefLevelField, -1, -1, ScrOp_Increment, ScrOp_SetRef, ScrOp_End}},
        // a compound assignment reads the target, applies the operator, stores
        {"f() { level.x -= 2; }",
         {ScrOp_PushLevelField, -1, -1, ScrOp_PushByte, 2, ScrOp_Subtract, ScrOp_SetLevelField, -1, -1, ScrOp_End}},
        // discarded developer code leaves nothing
        {"f() { /# g(); level.y = 2; #/ level.x = 1; }\ng() {}", {ScrOp_PushByte, 1, ScrOp_SetLevelField, -1, -1, ScrOp_End}},
        {"f() { devlog(1); level.x = 1; }", {ScrOp_PushByte, 1, ScrOp_SetLevelField, -1, -1, ScrOp_End}},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.source);
        const std::vector<int> code = BodyCode(row.source);
        EXPECT_TRUE(StartsWith(code, row.code)) << Show(code, row.code.size() + 4);
    }
}

// A switch jumps through a table after its cases: the Switch operand points
// at the case count, the entries are sorted by key from the highest down (an
// int's key above every string's, the default's 0 last), and each entry
// holds the code position of its label.
TEST_F(ScrCompileEdge, SwitchTablesAreSortedWithTheDefaultLast)
{
    ScrHarness_WriteScript("t", "f(x) { switch (x) { case 2: level.a = 2; break; case \"b\": level.a = 3; break; "
                                "default: level.a = 4; break; case 1: level.a = 1; } }\n");
    std::string error;
    ASSERT_TRUE(ScrHarness_Load("t", &error)) << error;
    const ScrFunctionHandle h = ScrHarness_Function("t", "f");
    ASSERT_NE(h, 0u);
    const uint8_t *base = Scr_CodeBase();
    uint32_t at = h;
    while (base[at] != ScrOp_Switch)
        ++at;
    const uint32_t countAt = at + 5 + Scr_ReadCodeU32(base + at + 1);
    ASSERT_EQ(base[countAt - 1], ScrOp_EndSwitch);
    ASSERT_EQ(Scr_ReadCodeU16(base + countAt), 4);
    const ScrStringId b = Scr_FindStringIdOfText("b");
    ASSERT_NE(b, 0);
    const uint32_t keys[] = {Scr_IntKeyName(2), Scr_IntKeyName(1), b, 0};
    // The labels' code in source order: case 2, "b", default, case 1.
    const int sourceOrder[] = {0, 2, 3, 1};
    uint32_t targets[4];
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(Scr_ReadCodeU32(base + countAt + 2 + 8 * i), keys[i]) << i;
        targets[i] = Scr_ReadCodeU32(base + countAt + 2 + 8 * i + 4);
        EXPECT_GT(targets[i], at) << i;
        EXPECT_LT(targets[i], countAt) << i;
    }
    for (int k = 1; k < 4; ++k)
        EXPECT_LT(targets[sourceOrder[k - 1]], targets[sourceOrder[k]]) << k;
    // The case bodies are what the table says.
    const struct
    {
        const char *value;
        const char *output;
    } runs[] = {{"2", "2"}, {"\"b\"", "3"}, {"1", "1"}, {"7", "4"}, {"\"2\"", "4"}};
    for (const auto &run : runs)
    {
        SCOPED_TRACE(run.value);
        EXPECT_EQ(Run(std::string("main() { f(") + run.value + "); println(level.a); }\n"
                      "f(x) { switch (x) { case 2: level.a = 2; break; case \"b\": level.a = 3; break; "
                      "default: level.a = 4; break; case 1: level.a = 1; } }\n"),
                  std::string(run.output) + "\n");
    }
}

} // namespace

namespace
{

// A handle names only a function the file defines outside developer code:
// one that is only referenced (from discarded developer code) or defined
// inside a developer region has none.
TEST_F(ScrCompileEdge, HandlesNameOnlyNormalFunctionsTheFileDefines)
{
    for (bool developer : {false, true})
    {
        SCOPED_TRACE(developer);
        ScrHarness_SetDeveloperScript(developer);
        ScrHarness_WriteScript("t", "main() { /# x = ::onlyreferenced; devf(); #/ }\n/#\ndevf() {}\n#/\nNormal() {}\n");
        std::string error;
        ASSERT_EQ(ScrHarness_Load("t", &error), !developer) << error;
        if (developer)
        {
            // With developer scripts the reference is checked and links to nothing.
            EXPECT_NE(error.find("unknown function"), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(ScrHarness_Function("t", "onlyreferenced"), 0u);
        EXPECT_EQ(ScrHarness_Function("t", "devf"), 0u);
        EXPECT_NE(ScrHarness_Function("t", "NORMAL"), 0u);
    }
    ScrHarness_WriteScript("t", "main() { /# devf(); #/ }\n/#\ndevf() {}\n#/\n");
    std::string error;
    ASSERT_TRUE(ScrHarness_Load("t", &error)) << error;
    EXPECT_EQ(ScrHarness_Function("t", "devf"), 0u);
    EXPECT_NE(ScrHarness_Function("t", "main"), 0u);
}

} // namespace

namespace
{

// A developer-only built-in called as a statement is developer code: it runs
// only with developer scripts; its value can be used only inside "/# #/".
TEST_F(ScrCompileEdge, DeveloperOnlyBuiltinsRunOnlyWithDeveloperScripts)
{
    for (bool developer : {false, true})
    {
        SCOPED_TRACE(developer);
        ScrHarness_SetDeveloperScript(developer);
        EXPECT_EQ(Run("main() { devlog(1); println(\"after\"); }"), developer ? "devlog\nafter\n" : "after\n");
        EXPECT_EQ(Run("main() { /# x = devlog(1); #/ println(\"after\"); }"), developer ? "devlog\nafter\n" : "after\n");
        const Report r = Compile({{"t", "main()\n{\n  x = 1;\n  y = devlog(x);\n}\n"}});
        EXPECT_EQ(r.message, "return value of developer command can not be accessed if not in a /# ... #/ comment");
        EXPECT_EQ(r.line, 4);
        EXPECT_EQ(r.column, 12);
    }
}

} // namespace
