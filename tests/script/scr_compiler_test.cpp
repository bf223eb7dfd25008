// Script compiler and loading: programs compiled from script files and run
// against their expected output, the compile errors of bad programs, the byte
// code of the forms the compiler must produce, files, includes and handles.
#include "script/scr_animtree.h"
#include "script/scr_bytecode.h"
#include "script/scr_compiler.h"
#include "script/scr_debug.h"
#include "script/scr_parser.h"
#include "tests/support/engine_env.h"
#include "tests/support/scr_harness.h"
#include "universal/com_error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <unistd.h>
#include <vector>

namespace
{

class ScrCompiler : public testing::Test
{
protected:
    void SetUp() override
    {
        ScrHarness_Start();
        ScrHarness_AddBuiltin("devlog", [] { ScrHarness_Output() += "devlog\n"; }, true);
    }
    void TearDown() override { ScrHarness_Stop(); }

    // Compiles the text as "t" and runs main; the output, or the error.
    std::string Run(const std::string &text, int ticks = 0)
    {
        ScrHarness_WriteScript("t", text);
        std::string error;
        if (!ScrHarness_Load("t", &error))
            return "error: " + error;
        return ScrHarness_RunMain("t", ticks);
    }
    std::string Fixture(const std::string &name, int ticks = 0)
    {
        if (!ScrHarness_CopyScript("tests/script/scripts", name))
            return "<missing fixture>";
        std::string error;
        if (!ScrHarness_Load(name, &error))
            return "error: " + error + ScrHarness_TakeConsole();
        return ScrHarness_RunMain(name, ticks);
    }
};

TEST_F(ScrCompiler, BasicsProgram)
{
    EXPECT_EQ(Fixture("basics"), "7\n-299 70000 -255\na1b\n(1, 2, 3)\n10.5\n5 16\n18\neighteen\n55 8\nnot nine\n0 1 0 -8\n7\n");
}

} // namespace

namespace
{

TEST_F(ScrCompiler, ThreadsWaitNotifyAndEndonRunInOrder)
{
    EXPECT_EQ(Fixture("threads", 10), "started\nnotified\nender 1\nb got 1 2\na got 1 2\ndone\n");
}

struct ProgramRow
{
    const char *source;
    const char *output;
};

TEST_F(ScrCompiler, ProgramsPrintTheirExpectedOutput)
{
    const ProgramRow rows[] = {
        // locals defined on every path that falls through
        {"main() { a = 0; if (a) x = 1; else x = 2; println(x); }", "2\n"},
        {"main() { if (1) x = 1; else return; println(x); }", "1\n"},
        {"main() { while (1) { x = 5; break; } println(x); }", "5\n"},
        {"main() { while (true) { x = 6; break; } for (; (1);) { y = 7; break; } println(x, y); }", "67\n"},
        {"main() { while (2 > 1) { x = 8; break; } for (; \"a\" == \"a\";) { y = 9; break; } "
         "while ((1, 2, 3) == (1, 2, 3)) { z = 1; break; } println(x, y, z); }",
         "891\n"},
        {"main() { a[0] = 1; a[a.size] = 2; println(a.size); }", "2\n"},
        // casts, strings and vectors
        {"main() { println(\"n\" + 1.5, \" \", 7 / 2, \" \", 7.0 / 2, \" \", 7 % 3); }", "n1.5 3.5 3.5 1\n"},
        {"main() { v = (1, 2, 3) + (1, 1, 1); println(v, \" \", v[1]); }", "(2, 3, 4) 3\n"},
        {"main() { println(1 << 4, \" \", 255 & 15, \" \", 1 | 6, \" \", 5 ^ 1, \" \", -16 >> 2); }", "16 15 7 4 -4\n"},
        {"main() { println(\"abc\" == \"abc\", \" \", 1 != 2, \" \", 2 >= 2, \" \", undefined == undefined); }", "1 1 1 1\n"},
        // switch with strings, fall through and default
        {"main() { for (i = 0; i < 4; i++) { switch (i) { case 0: println(\"zero\"); case 1: println(\"one\"); break; "
         "default: println(\"d\", i); } } }",
         "zero\none\none\nd2\nd3\n"},
        {"main() { s = \"b\"; switch (s) { case \"a\": println(\"A\"); break; case \"b\": println(\"B\"); break; } }", "B\n"},
        // continue in for runs the step
        {"main() { n = 0; for (i = 0; i < 10; i++) { if (i % 2) continue; n += i; } println(n); }", "20\n"},
        // function pointers, methods on self, calls on objects
        {"main() { f = ::g; println([[f]](3)); level.v = 4; println(level h()); }\ng(x) { return x * 2; }\nh() { return self.v; }",
         "6\n4\n"},
        // structs through fields
        {"main() { level.a = 1; level.a++; level.a += 3; println(level.a); }", "5\n"},
        // far calls to itself by name
        {"main() { println(t::g()); }\ng() { return \"far\"; }", "far\n"},
        // developer blocks are skipped without developer scripts
        {"main() { /# println(\"dev\"); #/ println(\"normal\"); }", "normal\n"},
        // clearing fields and elements with undefined
        {"main() { level.q = 1; level.q = undefined; a[0] = 1; a[0] = undefined; println(isdefinedlike(level.q), a.size); }\n"
         "isdefinedlike(v) { return v != undefined; }",
         "00\n"},
        // thread pointers and waittillmatch
        {"main() { f = ::w; level thread [[f]](3); thread [[f]](4); }\nw(n) { println(n); }", "3\n4\n"},
        {"main() { level thread w(); wait 0.05; level notify(\"e\", \"x\"); level notify(\"e\", \"m\"); wait 0.05; "
         "println(\"end\"); }\nw() { level waittillmatch(\"e\", \"m\"); println(\"matched\"); }",
         "matched\nend\n"},
        // a developer-only built-in as a statement is developer code
        {"main() { devlog(\"x\"); println(\"after\"); }", "after\n"},
        // loop-only locals, left by break and by the condition
        {"main() { i = 0; while (i < 3) { t = i; if (t == 1) break; i++; } x = 5; println(x, i); }", "51\n"},
        {"main() { for (i = 0; i < 5; i++) { t = i * 2; if (t > 4) break; u = t; } y = 7; println(y, i); }", "73\n"},
        {"main() { i = 0; while (i < 2) { t = i; i++; } y = 7; println(y, i); }", "72\n"},
        // arguments are evaluated last to first
        {"main() { level.n = 0; two(next(), next()); }\nnext() { level.n++; return level.n; }\ntwo(a, b) { println(a, b); }", "21\n"},
        // integers on each side of every short push form
        {"main() { println(255, \" \", 256, \" \", -256, \" \", 65535, \" \", 65536, \" \", -65535, \" \", -65536); }",
         "255 256 -256 65535 65536 -65535 -65536\n"},
        // the widest case label
        {"main() { level.x = 8388607; switch (level.x) { case 8388607: println(\"max\"); break; case 0: break; } }", "max\n"},
    };
    for (const ProgramRow &row : rows)
    {
        SCOPED_TRACE(row.source);
        EXPECT_EQ(Run(row.source, 4), row.output);
    }
}

// Every way into a loop start, a case label or the end of a loop or switch
// has the same locals on the stack, and each name reads its own value there.
TEST_F(ScrCompiler, LocalsKeepTheirPlacesAcrossLoopAndSwitchExits)
{
    const ProgramRow rows[] = {
        // a break before the loop's shared local is assigned
        {"main() { a = 5; level.c = 1; while (1) { if (level.c) break; y = 1; } println(a); }", "5\n"},
        // a continue from an inner block, with a local assigned after it
        {"main() { i = 0; n = 0; while (i < 3) { i++; y = i; if (y > 1) continue; w = 4; n += w; } z = 5; "
         "println(z, i, n); }",
         "534\n"},
        {"main() { for (i = 0; i < 3; i++) { if (i == 1) continue; t = i; println(t); } println(i); }", "0\n2\n3\n"},
        // the loop's own local left by break, then the exit by the condition
        {"main() { i = 0; while (i < 1) { t = 1; break; } if (i == 0) println(\"a\"); x = 5; println(x, i); }", "a\n50\n"},
        // an inner "if" keeps the loop's locals
        {"main() { i = 0; while (i < 3) { i++; if (i > 1) println(\"x\"); w = 4; } println(i); }", "x\nx\n3\n"},
        // cases falling into a label that the switch also jumps to
        {"main() { a = 7; level.x = 1; switch (level.x) { case 1: y = 0; case 2: m = 1; break; default: m = 2; break; } "
         "println(a, m); }",
         "71\n"},
        {"main() { a = 7; level.x = 1; switch (level.x) { case 1: println(\"one\"); case 2: m = 1; break; default: m = 2; "
         "break; } println(a, m); }",
         "one\n71\n"},
        {"main() { b = \"b\"; level.z = 1; switch (level.z) { case 1: c = \"c\"; case 3: println(\"x\"); default: println(b); } "
         "println(\"end\"); }",
         "x\nb\nend\n"},
        {"main() { b = \"b\"; level.z = 2; switch (level.z) { default: c = 1; case 2: switch (level.z) { case 3: } println(b); } "
         "println(\"end\"); }",
         "b\nend\n"},
        // a break in an "if" of a case leaves the switch
        {"main() { level.z = 1; level.x = 1; switch (level.z) { case 1: if (level.x) break; return; default: return; } x = 1; "
         "println(x); }",
         "1\n"},
    };
    for (const ProgramRow &row : rows)
    {
        SCOPED_TRACE(row.source);
        EXPECT_EQ(Run(row.source), row.output);
    }
}

// Locals under operators, compared in conditions, stepped in loops and used
// as arrays run as single steps when they hold ints: every other kind, and
// a kind that changes on the way, gives what the plain instructions give.
TEST_F(ScrCompiler, IntShapesAndTheirOtherKindsGiveThePlainResults)
{
    const ProgramRow rows[] = {
        {"main() { a = 2; b = 3; println(a + b, \" \", a - b, \" \", a * b, \" \", a < b, a > b, a <= b, a >= b, a == b, "
         "a != b); }",
         "5 -1 6 101001\n"},
        {"main() { a = 2.5; b = 1; println(a + b, \" \", a * b, \" \", a < b, \" \", b - a); }", "3.5 2.5 0 -1.5\n"},
        {"main() { s = \"x\"; i = 1; println(s + i, \" \", i + s, \" \", s == \"x\"); }", "x1 1x 1\n"},
        {"main() { s = \"a\"; i = -5; j = -2147483647 - 1; println(s + i, \" \", j + s, \" \", s + 0); }",
         "a-5 -2147483648a a0\n"},
        {"main() { a = 2; b = 3; c = a + b * 4; d = a - b - 1; println(c, \" \", d); }", "14 -2\n"},
        {"main() { a = 2; b = 0.5; c = a + b * 3; println(c); }", "3.5\n"},
        {"main() { a = 2147483647; b = a + 1; c = a * 2; println(b, \" \", c, \" \", b - 1); }", "-2147483648 -2 2147483647\n"},
        // moves between locals, of counted values too
        {"main() { a = 1; b = a; s = \"x\"; t = s; u = t; t = a; v = []; v[0] = 3; w = v; w[1] = 4; "
         "println(b, t, s, u, \" \", v.size, w.size); }",
         "11xx 12\n"},
        // the old value of the local stored to holds a reference
        {"main() { s = \"old\"; i = 4; s = i + 1; println(s); a = []; a = i * 2; println(a); }", "5\n8\n"},
        {"main() { f = 0.5; if (f < 1) println(\"lt\"); x = 1.5; while (x < 3) x = x + 1; println(x); }", "lt\n3.5\n"},
        {"main() { for (i = 3; i > 0; i--) print(i); println(); n = 0; for (i = 0; i < 10; i += 3) n++; println(n); }",
         "321\n4\n"},
        // the counter of a loop stops being an int half way
        {"main() { for (i = 0; i < 3; i = i + 1) { if (i == 1) i = 1.5; println(i); } }", "0\n1.5\n2.5\n"},
        {"main() { n = 1; for (i = 0; i < n; i++) { if (i == 0) n = 2.5; print(i); } println(); }", "012\n"},
        {"main() { if (f(2) == 3) println(\"called\"); }\nf(x) { return x + 1; }", "called\n"},
        // arrays: entries by int, a missing one, copies on write, string keys
        {"main() { a = []; for (i = 0; i < 3; i++) a[i] = i * 2; b = a; a[1] = 7; "
         "println(a[1], \" \", b[1], \" \", a[5] == undefined, \" \", a.size, b.size); }",
         "7 2 1 33\n"},
        {"main() { a = []; a[\"k\"] = \"v\"; a[2] = \"w\"; a[2] = a[\"k\"] + a[2]; println(a[2], a.size); }", "vw2\n"},
        {"main() { a = []; a[0] = []; a[0][1] = 5; b = a[0]; println(b[1], \" \", b.size); }", "5 1\n"},
    };
    for (const ProgramRow &row : rows)
    {
        SCOPED_TRACE(row.source);
        EXPECT_EQ(Run(row.source), row.output);
    }
}

TEST_F(ScrCompiler, IntShapesFailLikeThePlainInstructions)
{
    struct Row
    {
        const char *source;
        const char *output;
        const char *error;
    };
    const Row rows[] = {
        {"main() { f = 0.5; f++; println(f); }", "0.5\n", "++ must be applied to an int (applied to float)"},
        {"main() { f = 0.5; f--; println(f); }", "0.5\n", "-- must be applied to an int (applied to float)"},
        {"main() { s = \"s\"; b = 1; x = s - b; println(\"on\"); }", "on\n",
         "pair 's' and '1' has unmatching types 'string' and 'int'"},
        {"main() { u = 1; v = \"v\"; w = u * v; println(\"on\"); }", "on\n",
         "pair '1' and 'v' has unmatching types 'int' and 'string'"},
        {"main() { a = []; a[-9000000] = 1; println(a.size); }", "0\n", "array index -9000000 out of range"},
        {"main() { a = 5; x = a[0]; println(\"on\"); }", "on\n", "int is not an array, string, or vector"},
    };
    for (const Row &row : rows)
    {
        SCOPED_TRACE(row.source);
        Scr_ClearLastRuntimeError();
        EXPECT_EQ(Run(row.source), row.output);
        EXPECT_STREQ(Scr_LastRuntimeError(), row.error);
    }
    // A string and an int joined past the longest string.
    Scr_ClearLastRuntimeError();
    EXPECT_EQ(Run("main() { s = \"\"; for (k = 0; k < 2047; k++) s = s + \"abcd\"; t = s + 12; println(t.size); "
                  "t = s + 12345; println(t == undefined); }"),
              "8190\n1\n");
    const std::string tooLong = Scr_LastRuntimeError();
    EXPECT_EQ(tooLong.rfind("cannot concat \"abcdabcd", 0), 0u) << tooLong;
    // A failing operator of a fused shape is reported at its own line.
    EXPECT_EQ(Run("main()\n{\n    a = \"a\";\n    b = 2;\n    if (a - b)\n        println(\"no\");\n}\n"), "no\n");
    ScrHarness_TakeConsole();
    Scr_SetDeveloperFlags(true, false, true);
    std::string error;
    EXPECT_FALSE(EngineEnv_Guarded([] { ScrHarness_RunMain("t"); }, &error));
    const std::string console = ScrHarness_TakeConsole();
    EXPECT_NE(console.find("file 't.gsc', line 5"), std::string::npos) << console;
}

struct ErrorRow
{
    const char *source;
    const char *error;
};

TEST_F(ScrCompiler, BadProgramsReportTheirCompileErrors)
{
    // 33 constants waiting for their right operands.
    std::string nested = "main() { x = level.x";
    for (int i = 0; i < 33; ++i)
        nested = "main() { x = " + std::to_string(i) + " + (" + nested.substr(13) + ")";
    nested += "; }";
    // 256 values to match, one more than the opcode's count byte holds.
    std::string matches = "main() { level waittillmatch(\"e\"";
    for (int i = 0; i < 256; ++i)
        matches += ", 1";
    matches += "); }";
    const ErrorRow rows[] = {
        {"main() { if (level.a) x = 1; y = x; }", "uninitialised variable 'x'"},
        {"main() { return; x = 1; }", "unreachable code"},
        {"main() { return; y = x; }", "uninitialised variable 'x'"},
        {"main() { while (level.c) { x = 1; } y = x; }", "uninitialised variable 'x'"},
        {"main() { x++; }", "uninitialised variable 'x'"},
        {"main() { a++; }", "uninitialised variable 'a'"},
        {"main() { x = (1, 2); }", "expression list must have 1 or 3 parameters"},
        {"main() { x = (1, \"a\", 2); }", "type string is not a float"},
        {"main() { x = 1 / 0; }", "divide by 0"},
        {"main() { game.x = 1; }", "not an object"},
        {"main() { while (0) {} }", "conditional expression cannot be always false"},
        {"main() { switch (level.x) { x = 1; case 1: break; } }", "missing case statement"},
        {"main() { switch (level.x) { case 1: return; x = 2; } }", "missing case statement"},
        {"main() { switch (level.x) { case 8388608: break; } }", "case index 8388608 out of range"},
        {"main() { switch (level.x) { case -1: break; } }", "case expression must be an int or string"},
        {"main() { switch (level.x) { case 1: case 1: break; } }", "duplicate case expression"},
        {"main() { switch (level.x) { default: default: break; } }", "duplicate case expression"},
        {"main() { break; }", "illegal break statement"},
        {"main() { while (1) { return; break; } }", "illegal break statement"},
        {"main() { switch (level.x) { case 1: continue; } }", "illegal continue statement"},
        {"main() { nosuch(); }", "unknown function"},
        {"main() {}\nmain() {}", "function 'main' already defined"},
        {"/#\nmain() {}", "/# has no matching #/"},
        {"main() { x = %run; }", "#using_animtree was not specified"},
        {"main() { x = self.self; }", "self field can only be used in the script debugger"},
        {"main() { x = $v; }", "$ can only be used in the script debugger"},
        {"main() { x = devlog(1); }", "return value of developer command can not be accessed if not in a /# ... #/ comment"},
        {"main() { t::nosuch(); }", "unknown function"},
        {nested.c_str(), "VALUE_STACK_SIZE exceeded"},
        {matches.c_str(), "parameter count exceeds 256"},
        {"#include other;\nmain() {}", "Could not find script 'other'"},
        // a case closed by a switch that only returns
        {"main() { switch (level.z) { case 1: switch (level.z) { default: return; } x = 1; } }", "missing case statement"},
        // a case's own local is not set where the switch jumps to the next label
        {"main() { switch (level.z) { case 3: t = \"t\"; default: println(t); } }", "uninitialised variable 't'"},
        {"main() { while (1) { return; continue; } }", "illegal continue statement"},
        // a literal past 32 bits wraps below the lowest key
        {"main() { switch (level.x) { case 4286676991: break; } }", "case index -8290305 out of range"},
        {"/#\n/#\nmain() {}\n#/\n#/\n", "cannot recurse /#"},
        {"#/\nmain() {}\n", "#/ has no matching /#"},
        {"/#\n#using_animtree(\"people\");\n#/\nmain() {}\n", "cannot put #using_animtree inside /# ... #/ comment"},
    };
    for (const ErrorRow &row : rows)
    {
        SCOPED_TRACE(row.source);
        EXPECT_NE(Run(row.source).find(row.error), std::string::npos) << Run(row.source);
    }
}

// A compile error that ends the pass while constants wait in the queue gives
// back the strings they hold: a mod script failing at every load must not
// keep its texts for ever.
TEST_F(ScrCompiler, ACompileErrorGivesBackTheQueuedConstants)
{
    std::string deep = "main() { z = 1; x = \"queued text\" + ";
    for (int i = 0; i < SCR_VALUE_STACK_SIZE; ++i)
        deep += "(1 + ";
    deep += "z" + std::string(SCR_VALUE_STACK_SIZE, ')') + "; }";
    // The constant that finds the queue full holds its text as well.
    std::string full = "main() { z = 1; x = 1 + ";
    for (int i = 1; i < SCR_VALUE_STACK_SIZE; ++i)
        full += "(1 + ";
    full += "(\"queued text\" + z" + std::string(SCR_VALUE_STACK_SIZE, ')') + "; }";
    const char *sources[] = {
        deep.c_str(),
        full.c_str(),
        "main() { x = \"queued text\" + (2 + (1 / 0)); }",
    };
    for (const char *source : sources)
    {
        SCOPED_TRACE(source);
        ASSERT_NE(Run(source).find("script compile error"), std::string::npos);
        EXPECT_EQ(Scr_FindStringIdOfText("queued text"), 0);
    }
}

TEST_F(ScrCompiler, AJumpOverTooMuchCodeIsAnErrorNotWrongCode)
{
    std::string body;
    for (int i = 0; i < 9000; ++i)
        body += "level.a = 70000;\n";
    EXPECT_NE(Run("main() { while (level.c) {\n" + body + "} }").find("a jump exceeds 65535 bytes"), std::string::npos);
    EXPECT_NE(Run("main() { if (level.c) {\n" + body + "} }").find("a jump exceeds 65535 bytes"), std::string::npos);
}

// A jump carries its distance in 16 bits: a body that puts the target exactly
// 65535 bytes away still compiles, one byte more is refused. A loop that never
// tests its condition has only the jump back, which is bounded on its own.
TEST_F(ScrCompiler, JumpDistancesUpTo65535BytesCompile)
{
    // "level.a = 70000;" is 8 bytes of code, "level.a = 1;" 5.
    auto body = [](int wide, int narrow) {
        std::string s;
        for (int i = 0; i < wide; ++i)
            s += "level.a = 70000;\n";
        for (int i = 0; i < narrow; ++i)
            s += "level.a = 1;\n";
        return s;
    };
    const struct
    {
        std::string source;
        bool loads;
    } rows[] = {
        // the forward jump over the body of an "if"
        {"main() { if (level.c) {\n" + body(8190, 3) + "} level.b = 1; }", true},
        {"main() { if (level.c) {\n" + body(8192, 0) + "} level.b = 1; }", false},
        // the jump back of a loop lies 3 bytes past its body
        {"main() { while (1) {\n" + body(8189, 4) + "} }", true},
        {"main() { while (1) {\n" + body(8186, 9) + "} }", false},
        {"main() { for (;;) {\n" + body(9000, 0) + "} }", false},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.source.substr(0, 40) + "... " + std::to_string(row.source.size()));
        ScrHarness_WriteScript("t", row.source);
        std::string error;
        EXPECT_EQ(ScrHarness_Load("t", &error), row.loads) << error;
        if (!row.loads)
        {
            EXPECT_NE(error.find("a jump exceeds 65535 bytes"), std::string::npos) << error;
        }
    }
}

TEST_F(ScrCompiler, RuntimeErrorsReportFileAndLine)
{
    // Without developer mode the error is noted and the script goes on.
    const char *source = "main()\n{\n    println(\"before\");\n    a = \"a\";\n    x = 1 + a - 2;\n    println(\"after\");\n}\n";
    EXPECT_EQ(Run(source), "before\nafter\n");
    EXPECT_NE(std::string(Scr_LastRuntimeError()).find("unmatching types 'string' and 'int'"), std::string::npos);
    // In developer mode the report names the file and line, and the error stops the script.
    ScrHarness_TakeConsole();
    Scr_SetDeveloperFlags(true, false, true);
    std::string error;
    EXPECT_FALSE(EngineEnv_Guarded([] { ScrHarness_RunMain("t"); }, &error));
    EXPECT_NE(error.find("script runtime error"), std::string::npos);
    const std::string console = ScrHarness_TakeConsole();
    EXPECT_NE(console.find("file 't.gsc', line 5"), std::string::npos) << console;
    EXPECT_EQ(ScrHarness_Output(), "before\n");
}

// A first file that defines nothing emits no code, so the file it includes has
// its code at offset 0 as well: the error is still reported in that file.
TEST_F(ScrCompiler, RuntimeErrorsInAFileIncludedByAnEmptyFirstFileNameThatFile)
{
    ScrHarness_WriteScript("first", "#include u;\n");
    ScrHarness_WriteScript("u", "main()\n{\n    a = \"a\";\n    x = 1 + a - 2;\n}\n");
    std::string error;
    ASSERT_TRUE(ScrHarness_Load("first", &error)) << error;
    ScrHarness_TakeConsole();
    Scr_SetDeveloperFlags(true, false, true);
    EXPECT_FALSE(EngineEnv_Guarded([] { ScrHarness_RunMain("u"); }, &error));
    const std::string console = ScrHarness_TakeConsole();
    EXPECT_NE(console.find("(file 'u.gsc', line 4)\n    x = 1 + a - 2;\n"), std::string::npos) << console;
}

// A call that links to nothing is reported at the call's own line, not at the
// statement before it.
TEST_F(ScrCompiler, LinkErrorsNameTheCallingLine)
{
    Scr_SetDeveloperFlags(true, false, true);
    const struct
    {
        const char *source;
        const char *line;
    } rows[] = {
        {"main()\n{\n    level.y = 2;\n    nosuch();\n}\n", "\n    nosuch();\n"},
        {"main()\n{\n    level.y = 2;\n    x = ::nosuch;\n}\n", "\n    x = ::nosuch;\n"},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.source);
        const std::string result = Run(row.source);
        EXPECT_NE(result.find("unknown function"), std::string::npos) << result;
        EXPECT_NE(result.find(row.line), std::string::npos) << result;
    }
}

} // namespace

namespace
{

// The first bytes of f's code.
std::vector<int> CodeOf(const char *function, size_t count)
{
    const ScrFunctionHandle h = ScrHarness_Function("t", function);
    std::vector<int> out;
    if (!h)
        return out;
    const uint8_t *code = Scr_CodeBase() + h;
    for (size_t i = 0; i < count; ++i)
        out.push_back(code[i]);
    return out;
}

struct FormRow
{
    const char *body;
    std::vector<int> code; // after CheckParamsDone
};

TEST_F(ScrCompiler, ConstantsCallsAndConditionsCompileToTheirShortForms)
{
    const FormRow rows[] = {
        {"x = 255;", {ScrOp_PushByte, 255, ScrOp_DeclareLocal, -1, -1, ScrOp_SetLocal0, ScrOp_End}},
        {"x = 300;", {ScrOp_PushUShort, 44, 1, ScrOp_DeclareLocal, -1, -1, ScrOp_SetLocal0, ScrOp_End}},
        {"x = 65535;", {ScrOp_PushUShort, 255, 255, ScrOp_DeclareLocal, -1, -1, ScrOp_SetLocal0, ScrOp_End}},
        {"x = -300;", {ScrOp_PushNegUShort, 44, 1, ScrOp_DeclareLocal, -1, -1, ScrOp_SetLocal0, ScrOp_End}},
        {"x = 70000;", {ScrOp_PushInt, 0x70, 0x11, 1, 0, ScrOp_DeclareLocal, -1, -1, ScrOp_SetLocal0, ScrOp_End}},
        {"x = -255;", {ScrOp_PushNegByte, 255, ScrOp_DeclareLocal, -1, -1, ScrOp_SetLocal0, ScrOp_End}},
        {"x = 2 * 3 + 1;", {ScrOp_PushByte, 7, ScrOp_DeclareLocal, -1, -1, ScrOp_SetLocal0, ScrOp_End}},
        {"x = !1;", {ScrOp_PushByte, 1, ScrOp_Not, ScrOp_DeclareLocal, -1, -1, ScrOp_SetLocal0, ScrOp_End}},
        {"x = (1, 2, 3);", {ScrOp_PushVector, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40, ScrOp_DeclareLocal, -1, -1, ScrOp_SetLocal0}},
        {"g();", {ScrOp_CallNoArgs, -1, -1, -1, -1, ScrOp_Pop, ScrOp_End}},
        {"self g();", {ScrOp_CallNoArgs, -1, -1, -1, -1, ScrOp_Pop, ScrOp_End}},
        {"if (!level.a) g();", {ScrOp_PushLevelField, -1, -1, ScrOp_JumpIfTrue, 7, 0, ScrOp_CallNoArgs}},
        {"while (1) wait 1;", {ScrOp_PushByte, 1, ScrOp_Wait, ScrOp_JumpBack, 6, 0, ScrOp_End}},
        {"level.a = 1;", {ScrOp_PushByte, 1, ScrOp_SetLevelField, -1, -1, ScrOp_End}},
        {"a[0] = 1; b = a[0];",
         {ScrOp_PushByte, 1, ScrOp_PushZero, ScrOp_DeclareLocal, -1, -1, ScrOp_RefLocal0Element, ScrOp_SetRef, ScrOp_PushZero,
          ScrOp_PushLocalElement, 0, ScrOp_DeclareLocal, -1, -1, ScrOp_SetLocal0, ScrOp_End}},
    };
    for (const FormRow &row : rows)
    {
        SCOPED_TRACE(row.body);
        ScrHarness_WriteScript("t", std::string("f() { ") + row.body + " }\ng() {}\n");
        std::string error;
        ASSERT_TRUE(ScrHarness_Load("t", &error)) << error;
        std::vector<int> code = CodeOf("f", row.code.size() + 4);
        ASSERT_EQ(code[0], ScrOp_CheckParamsDone);
        code.erase(code.begin());
        // Filler bytes that put a vector's floats on a 4-byte boundary.
        while (!code.empty() && code[0] == 0xFF)
            code.erase(code.begin());
        for (size_t i = 0; i < row.code.size(); ++i)
            if (row.code[i] >= 0)
            {
                EXPECT_EQ(code[i], row.code[i]) << "byte " << i;
            }
    }
}

// The machine reads a constant vector's floats in place: whatever code comes
// before it, they start on a 4-byte boundary of the code.
TEST_F(ScrCompiler, ConstantVectorFloatsAreAligned)
{
    for (int k = 0; k < 4; ++k)
    {
        SCOPED_TRACE(k);
        std::string body;
        for (int i = 0; i < k; ++i)
            body += "level.a = 1; "; // 5 bytes each
        ScrHarness_WriteScript("t", "f() { " + body + "x = (1, 2, 3); }\n");
        std::string error;
        ASSERT_TRUE(ScrHarness_Load("t", &error)) << error;
        const ScrFunctionHandle h = ScrHarness_Function("t", "f");
        ASSERT_NE(h, 0u);
        uint32_t at = h + 1 + 5 * static_cast<uint32_t>(k); // after CheckParamsDone and the prefix
        while (Scr_CodeBase()[at] == 0xFF)
            ++at;
        ASSERT_EQ(Scr_CodeBase()[at], ScrOp_PushVector);
        EXPECT_EQ((at + 1) % 4, 0u);
    }
}

TEST_F(ScrCompiler, TheOperandStackCheckCountsBuiltinArguments)
{
    auto call = [](int n) {
        std::string s = "main() { println(";
        for (int i = 0; i < n; ++i)
            s += (i ? ", " : "") + std::string("level.x");
        return s + "); }";
    };
    EXPECT_EQ(Run(call(62)).find("error"), std::string::npos);
    EXPECT_NE(Run(call(63)).find("function exceeds operand stack size"), std::string::npos);
    std::string params = "main() {}\nf(";
    for (int i = 0; i < 65; ++i)
        params += (i ? ", p" : "p") + std::to_string(i);
    EXPECT_NE(Run(params + ") {}").find("LOCAL_VAR_STACK_SIZE exceeded"), std::string::npos);
    params = "main() {}\nf(";
    for (int i = 0; i < 64; ++i)
        params += (i ? ", p" : "p") + std::to_string(i);
    EXPECT_EQ(Run(params + ") {}"), "");
}

// Every count bound of a function and a file: a source exactly at the bound
// loads, one more is refused with the bound's message.
TEST_F(ScrCompiler, CountLimitsHoldExactlyFullAndRefuseOneMore)
{
    auto list = [](int n, const std::string &prefix, const char *separator) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += (i ? separator : "") + prefix + (prefix.empty() ? "0" : std::to_string(i));
        return s;
    };
    auto locals = [&](int n) { return "main() { " + list(n, "v", " = 1; ") + " = 1; }"; };
    auto matches = [&](int n) { return "main() { level waittillmatch(\"e\", " + list(n, "", ", ") + "); }"; };
    // 62 built-in arguments and a call of n script arguments (its mark and
    // values): the stack check counts 32 for each built-in argument.
    auto stack = [&](int n) {
        return "main() { println(" + list(62, "level.x", ", ") + "); f(" + list(n, "", ", ") + "); }\nf() {}";
    };
    auto cases = [&](int n) {
        std::string s = "main() { switch (level.x) { ";
        for (int i = 0; i < n; ++i)
            s += "case " + std::to_string(i) + ": ";
        return s + "break; } }";
    };
    auto exits = [&](const std::string &head, const std::string &exit, int n) {
        std::string s = "main() { " + head;
        for (int i = 0; i < n; ++i)
            s += exit;
        return s + "} }";
    };
    auto far = [&](int n) {
        std::string s = "main() { ";
        for (int i = 0; i < n; ++i)
            s += "x = t::main; ";
        return s + "}";
    };
    const struct
    {
        std::string source;
        const char *error; // null: it loads
    } rows[] = {
        {locals(SCR_LOCAL_VAR_STACK_SIZE), nullptr},
        {locals(SCR_LOCAL_VAR_STACK_SIZE + 1), "LOCAL_VAR_STACK_SIZE exceeded"},
        {"main() { f(" + list(SCR_MAX_CALL_ARGUMENTS, "", ", ") + "); }\nf() {}", nullptr},
        {matches(SCR_MAX_CALL_ARGUMENTS), nullptr},
        {stack(62), nullptr},
        {stack(63), "function exceeds operand stack size"},
        {cases(SCR_MAX_SWITCH_CASES), nullptr},
        {cases(SCR_MAX_SWITCH_CASES + 1), "MAX_SWITCH_CASES exceeded"},
        // exits: breaks of an endless loop, continues (the end of the body is one more), breaks of a case
        {exits("while (1) { ", "if (level.a) break; ", SCR_MAX_SWITCH_CASES), nullptr},
        {exits("while (1) { ", "if (level.a) break; ", SCR_MAX_SWITCH_CASES + 1), "MAX_SWITCH_CASES exceeded"},
        {exits("while (level.b) { ", "if (level.a) continue; ", SCR_MAX_SWITCH_CASES - 1), nullptr},
        {exits("while (level.b) { ", "if (level.a) continue; ", SCR_MAX_SWITCH_CASES), "MAX_SWITCH_CASES exceeded"},
        {exits("switch (level.b) { case 1: ", "if (level.a) break; ", SCR_MAX_SWITCH_CASES), nullptr},
        {exits("switch (level.b) { case 1: ", "if (level.a) break; ", SCR_MAX_SWITCH_CASES + 1), "MAX_SWITCH_CASES exceeded"},
        {far(SCR_MAX_PRECACHE_ENTRIES), nullptr},
        {far(SCR_MAX_PRECACHE_ENTRIES + 1), "MAX_PRECACHE_ENTRIES exceeded"},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.source.substr(0, 80));
        ScrHarness_WriteScript("t", row.source);
        std::string error;
        EXPECT_EQ(ScrHarness_Load("t", &error), row.error == nullptr) << error;
        if (row.error)
        {
            EXPECT_NE(error.find(row.error), std::string::npos) << error;
        }
    }
    // 63 parameters and a local fill the 64 slots: the last slot is known set
    // inside a branch and after the branches join.
    EXPECT_EQ(Run("main() { f(" + list(62, "", ", ") + ", 7); }\nf(" + list(63, "p", ", ") +
                  ") { if (p0 == 0) x = p62; else x = -1; println(x); }"),
              "7\n");
}

template <int N>
void DistinctHandler()
{
}

template <int... N>
std::vector<ScrBuiltinHandler> DistinctHandlers(std::integer_sequence<int, N...>)
{
    return {&DistinctHandler<N>...};
}

TEST_F(ScrCompiler, TheBuiltinCallTableHolds1024Handlers)
{
    const std::vector<ScrBuiltinHandler> handlers = DistinctHandlers(std::make_integer_sequence<int, 1025>());
    Scr_ClearBuiltinCalls();
    ASSERT_TRUE(Com_Guarded([&] {
        for (int i = 0; i < 1024; ++i)
            EXPECT_EQ(Scr_AddBuiltinCall(handlers[static_cast<size_t>(i)], nullptr), i);
        // A handler already in the table keeps its index.
        EXPECT_EQ(Scr_AddBuiltinCall(handlers[7], nullptr), 7);
    }));
    // The 1025th ends the process.
    EXPECT_EXIT(
        {
            alarm(10);
            Com_Guarded([&] { Scr_AddBuiltinCall(handlers[1024], nullptr); });
            Com_RecoverFromError();
        },
        testing::ExitedWithCode(1), "SCR_FUNC_TABLE_SIZE exceeded");
    Scr_ClearBuiltinCalls();
}

TEST_F(ScrCompiler, FilesIncludesAndFarCallsLink)
{
    ScrHarness_WriteScript("lib/a", "#include lib\\b;\nmain() { println(fromb(), \" \", lib\\c::fromc(), \" \", ::fromb == ::fromb); }\n");
    ScrHarness_WriteScript("lib/b", "#include lib\\c;\nfromb() { return \"b\" + fromc(); }\n");
    ScrHarness_WriteScript("lib/c", "fromc() { return \"c\"; }\n");
    std::string error;
    ASSERT_TRUE(ScrHarness_Load("lib/a", &error)) << error;
    // Handles: by file and lower-cased name; only functions the file defines.
    EXPECT_NE(ScrHarness_Function("lib/b", "FromB"), 0u);
    EXPECT_EQ(ScrHarness_Function("lib/a", "fromb"), 0u);
    EXPECT_EQ(ScrHarness_Function("lib/b", "nosuch"), 0u);
    EXPECT_EQ(ScrHarness_Function("lib/nosuch", "main"), 0u);
    // Loading a file again in the pass returns the same table.
    EXPECT_EQ(Scr_LoadScriptByName("lib/b"), Scr_LoadScriptByName("lib\\B"));
    EXPECT_EQ(Scr_LoadScriptByName("lib/missing"), 0u);
    EXPECT_EQ(Scr_LoadScriptByName("lib/missing"), 0u);
    EXPECT_EQ(ScrHarness_RunMain("lib\\A"), "bc c 1\n");

    const ErrorRow rows[] = {
        // includes are not transitive
        {"#include lib\\b;\nmain() { fromc(); }", "unknown function"},
        // b only includes fromc
        {"main() { lib\\b::fromc(); }", "unknown function"},
        {"#include lib\\c;\n#include lib\\c;\nmain() {}", "Duplicate #include"},
        {"#include lib\\c;\nmain() {}\nfromc() {}", "function 'fromc' already defined in 't.gsc'"},
        {"main() { lib\\nosuch::f(); }", "Could not find script 'lib/nosuch'"},
    };
    for (const ErrorRow &row : rows)
    {
        SCOPED_TRACE(row.source);
        EXPECT_NE(Run(row.source).find(row.error), std::string::npos) << Run(row.source);
    }
}

TEST_F(ScrCompiler, ALoadingPassStartsWithNoImpureScripts)
{
    ASSERT_EQ(Run("main() {}"), "");
    ASSERT_TRUE(Scr_ImpureScriptsLoaded()) << "the harness reads its scripts from disk";
    Scr_BeginLoadScripts();
    EXPECT_FALSE(Scr_ImpureScriptsLoaded());
    Scr_ReleaseScripts();
}

TEST_F(ScrCompiler, DeveloperCodeIsCheckedAndKeptOnlyWithDeveloperScripts)
{
    const char *source = "main() { /# println(\"dev\"); #/ println(devonly()); }\n/#\ndevonly() { return 1; }\n#/\n";
    EXPECT_NE(Run(source).find("unknown function"), std::string::npos);
    EXPECT_NE(Run("main() { /# x = ; #/ }").find("bad syntax"), std::string::npos);
    // Discarded developer code registers no references.
    EXPECT_EQ(Run("main() { /# nosuch(); #/ }"), "");
    ScrHarness_Stop();
    ScrHarness_Start(true);
    EXPECT_NE(Run(source).find("normal script cannot reference a function in a /# ... #/ comment"), std::string::npos);
    EXPECT_EQ(Run("main() { /# println(\"dev\"); x = 1; println(x); #/ println(\"normal\"); }"), "dev\n1\nnormal\n");
}

} // namespace

namespace
{

// A tree definition as the test's animation services record it.
struct TestTreeDef
{
    std::string name;
    std::vector<std::string> entries;
    int finished = 0;
};
std::vector<std::unique_ptr<TestTreeDef>> g_defs;

XAnimTreeDef *TestAllocTreeDef(const char *name, int count, XAnimAllocator)
{
    g_defs.push_back(std::make_unique<TestTreeDef>());
    g_defs.back()->name = name;
    g_defs.back()->entries.resize(static_cast<size_t>(count));
    return reinterpret_cast<XAnimTreeDef *>(g_defs.back().get());
}
void TestSetBlendNode(XAnimTreeDef *def, int index, const char *name, int first, int count, int flags)
{
    reinterpret_cast<TestTreeDef *>(def)->entries.at(static_cast<size_t>(index)) =
        std::string(name) + "[" + std::to_string(first) + "+" + std::to_string(count) + "/" + std::to_string(flags) + "]";
}
void TestSetLeaf(XAnimTreeDef *def, int index, const char *name)
{
    reinterpret_cast<TestTreeDef *>(def)->entries.at(static_cast<size_t>(index)) = name;
}
void TestFinishTreeDef(XAnimTreeDef *def, int)
{
    ++reinterpret_cast<TestTreeDef *>(def)->finished;
}
const char *TestDescribeEntry(const XAnimTreeDef *def, int entry)
{
    return reinterpret_cast<const TestTreeDef *>(def)->entries.at(static_cast<size_t>(entry)).c_str();
}

class ScrAnimTrees : public ScrCompiler
{
protected:
    void SetUp() override
    {
        ScrCompiler::SetUp();
        static const ScrAnimTreeServices services = {TestAllocTreeDef, TestSetBlendNode, TestSetLeaf,
                                                     TestFinishTreeDef, nullptr, nullptr};
        Scr_SetAnimTreeServices(&services);
        g_defs.clear();
    }
    void TearDown() override
    {
        Scr_SetAnimTreeServices(nullptr);
        Scr_SetAnimTreeCheck(false);
        ScrCompiler::TearDown();
    }

    // Loads "t" with the tree file, builds the trees, runs main.
    std::string RunWithTree(const std::string &tree, const std::string &source)
    {
        ScrHarness_WriteFile("animtrees/people.atr", tree);
        ScrHarness_WriteScript("t", source);
        std::string error;
        if (!ScrHarness_Load("t", &error))
            return "error: " + error;
        ScrHarness_FinishPass();
        if (!EngineEnv_Guarded([] { Scr_PreloadAnimTrees(1, nullptr); }, &error))
            return "error: " + error;
        return ScrHarness_RunMain("t");
    }
    std::string Entries()
    {
        std::string out;
        for (const std::string &e : g_defs.back()->entries)
            out += e + ";";
        return out;
    }
};

TEST_F(ScrAnimTrees, ReferencedAnimationsResolveToTheirEntries)
{
    const char *tree = "walk\nrun\nidle : loopsync\n{\n  stand\n  crouch\n}\nunused\nspare\n{\n  x\n}\n";
    EXPECT_EQ(RunWithTree(tree, "#using_animtree(\"people\");\nmain() { println(%run == %run, \" \", #animtree); a = %crouch; "
                                "b = %root; }\n"),
              "1 1\n");
    // Unreferenced leaves go, and a block left with none; the node survives
    // through its referenced child; children are indexed from the last to the
    // first.
    EXPECT_EQ(Entries(), "root[1+2/0];idle[3+1/1];run;crouch;");
    // A referenced block left with no leaf gets the empty one of its kind.
    EXPECT_EQ(RunWithTree("idle : loopsync\n{\n  a\n}\nstill\n{\n  b\n}\n",
                          "#using_animtree(\"people\");\nmain() { x = %idle; y = %still; }\n"),
              "");
    EXPECT_EQ(Entries(), "root[1+2/0];still[3+1/0];idle[4+1/1];void;void_loop;");
}

// An animation value names its tree by index and its entry: a value of a
// tree the user does not have names nothing, and loading a tree by an index
// out of the list does nothing.
TEST_F(ScrAnimTrees, ValuesAndIndicesOutOfTheListNameNothing)
{
    ASSERT_EQ(RunWithTree("walk\n", "#using_animtree(\"people\");\nmain() { a = %walk; }"), "");
    const XAnimTreeDef *built = reinterpret_cast<XAnimTreeDef *>(g_defs.back().get());
    int entry = -1;
    EXPECT_EQ(Scr_AnimTreeDefOfValue(1, (1u << 16) | 1u, &entry), built);
    EXPECT_EQ(entry, 1);
    for (const uint32_t value : {0u << 16, 2u << 16, 0xFFFFu << 16})
        EXPECT_EQ(Scr_AnimTreeDefOfValue(1, value | 1u, &entry), nullptr) << value;
    EXPECT_EQ(Scr_AnimTreeDefOfValue(-1, (1u << 16) | 1u, &entry), nullptr);
    EXPECT_EQ(Scr_AnimTreeDefOfValue(SCR_ANIM_USERS, (1u << 16) | 1u, &entry), nullptr);
    const size_t defs = g_defs.size();
    Scr_LoadAnimTree(1, 0, nullptr);
    Scr_LoadAnimTree(1, 2, nullptr);
    EXPECT_EQ(g_defs.size(), defs);
}

TEST_F(ScrAnimTrees, TreeErrors)
{
    // An animation the tree lacks is a compile error of the script naming it.
    EXPECT_NE(RunWithTree("walk\n", "#using_animtree(\"people\");\nmain() { a = %jump; }")
                  .find("script compile error\nanimation 'jump' not defined in anim tree 'people'"),
              std::string::npos);
    EXPECT_NE(RunWithTree("walk : loopsync\nstand\n", "#using_animtree(\"people\");\nmain() { a = %walk; }")
                  .find("properties cannot be applied to primitive animations"),
              std::string::npos);
    EXPECT_NE(RunWithTree("a\n{\n  walk\n}\nb\n{\n  walk\n}\n",
                          "#using_animtree(\"people\");\nmain() { a = %walk; }")
                  .find("duplicate animation 'walk' in 'animtrees/people.atr'"),
              std::string::npos);
    // Two blocks of one name under one node, both kept by what they hold.
    EXPECT_NE(RunWithTree("a\n{\n  x\n}\na\n{\n  y\n}\n", "#using_animtree(\"people\");\nmain() { a = %x; b = %y; }")
                  .find("script compile error\nduplicate animation\n"),
              std::string::npos);
    EXPECT_NE(Run("#using_animtree(\"bad name\");\nmain() {}").find("bad anim tree name"), std::string::npos);
    // A pass holds at most 127 trees.
    std::string trees;
    for (int i = 0; i < SCR_MAX_ANIM_TREES; ++i)
        trees += "#using_animtree(\"t" + std::to_string(i) + "\");\n";
    EXPECT_EQ(Run(trees + "main() {}"), "");
    EXPECT_NE(Run(trees + "#using_animtree(\"one_more\");\nmain() {}").find("too many anim trees"), std::string::npos);
    EXPECT_NE(RunWithTree("", "#using_animtree(\"nosuch\");\nmain() {}").find("unknown anim tree 'nosuch'"), std::string::npos);
    // An empty file still yields the leaf "void".
    EXPECT_EQ(RunWithTree("", "#using_animtree(\"people\");\nmain() { println(%void); }"), "animation\n");
}

// An animation tree file is read after the scripts with no code of its own:
// a runtime error of a script using it names the script file, whether its
// code starts the arena or follows another file's.
TEST_F(ScrAnimTrees, RuntimeErrorsAfterTheTreesAreReadNameTheScriptFile)
{
    ScrHarness_WriteScript("lib", "fail()\n{\n    a = \"a\";\n    return a - 1;\n}\n");
    const struct
    {
        const char *source;
        const char *where;
    } rows[] = {
        {"#using_animtree(\"people\");\nmain()\n{\n    a = %walk;\n    b = \"b\";\n    x = b - 1;\n}\n",
         "(file 't.gsc', line 6)\n    x = b - 1;\n"},
        {"#include lib;\n#using_animtree(\"people\");\nmain()\n{\n    a = %walk;\n    fail();\n}\n",
         "(file 'lib.gsc', line 4)\n    return a - 1;\n"},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.source);
        ScrHarness_WriteFile("animtrees/people.atr", "walk\n");
        ScrHarness_WriteScript("t", row.source);
        std::string error;
        ASSERT_TRUE(ScrHarness_Load("t", &error)) << error;
        ScrHarness_FinishPass();
        ASSERT_TRUE(EngineEnv_Guarded([] { Scr_PreloadAnimTrees(1, nullptr); }, &error)) << error;
        ScrHarness_TakeConsole();
        Scr_SetDeveloperFlags(true, false, true);
        EXPECT_FALSE(EngineEnv_Guarded([] { ScrHarness_RunMain("t"); }, &error));
        const std::string console = ScrHarness_TakeConsole();
        EXPECT_NE(console.find(row.where), std::string::npos) << console;
        EXPECT_EQ(console.find("people.atr"), std::string::npos) << console;
    }
}

// Each malformed line of a tree file gets its own compile error.
TEST_F(ScrAnimTrees, ParseErrors)
{
    const char *source = "#using_animtree(\"people\");\nmain() { a = %walk; }";
    const struct
    {
        const char *tree;
        const char *error;
    } cases[] = {
        {"walk {\n}\n", "bad token"},
        {"walk run\n", "FIXME: aliases not yet implemented"},
        {"walk : fast\n{\n}\n", "unknown anim property"},
        {"a\n{ walk\n}\n", "token not allowed after '{'"},
        {"{\nwalk\n}\n", "no animation specified for this block"},
        {"walk\n}\n", "bad token"},
        {"a\n{\nwalk\n} b\n", "token not allowed after '}'"},
        {"a\n{\nwalk\n", "unexpected end of file"},
        {"walk\nwalk\n", "duplicate animation"},
        {"walk\n\"two words\"\n", "bad token"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.tree);
        EXPECT_NE(RunWithTree(c.tree, source).find(c.error), std::string::npos);
    }
}

// A block marked complete keeps all it holds when the scripts name it, and
// goes like any other when they do not; with the animation check on
// ("com_animCheck") nothing is pruned.
TEST_F(ScrAnimTrees, PruningKeepsWhatIsNamedOrChecked)
{
    const char *source = "#using_animtree(\"people\");\nmain() { a = %walk; }";
    EXPECT_EQ(RunWithTree("walk\nspare : complete\n{\n  x\n  y\n}\n", source), "");
    EXPECT_EQ(Entries(), "root[1+1/0];walk;");
    EXPECT_EQ(RunWithTree("walk\nall : complete\n{\n  x\n  y\n}\n",
                          "#using_animtree(\"people\");\nmain() { a = %all; }"),
              "");
    EXPECT_EQ(Entries(), "root[1+1/0];all[2+2/8];y;x;");
    Scr_SetAnimTreeCheck(true);
    EXPECT_EQ(RunWithTree("walk\nrun\nspare\n{\n  x\n}\n", source), "");
    EXPECT_EQ(Entries(), "root[1+3/0];spare[4+1/0];run;walk;x;");
}

// Every script naming a tree gets the tree's own place in the user's list,
// the first script to name it or a later one; an animation value names its
// tree and its entry; each tree is finished once when built.
TEST_F(ScrAnimTrees, AnimationValuesNameTheirTreeAndEntry)
{
    // An animation prints as the entry its value names.
    static const ScrAnimTreeServices describing = {TestAllocTreeDef,  TestSetBlendNode, TestSetLeaf,
                                                   TestFinishTreeDef, nullptr,          TestDescribeEntry};
    Scr_SetAnimTreeServices(&describing);
    ScrHarness_WriteFile("animtrees/extra.atr", "jump\nfall\n");
    ScrHarness_WriteScript("lib", "#using_animtree(\"extra\");\nfirst() { println(#animtree); println(%fall); }\n");
    ScrHarness_WriteScript("lib2", "#using_animtree(\"people\");\nsecond() { println(#animtree); println(%walk); }\n");
    EXPECT_EQ(RunWithTree("walk\nrun\n", "#include lib;\n#include lib2;\n#using_animtree(\"people\");\n"
                                         "main() { first(); second(); println(#animtree); println(%run); }"),
              "2\nfall\n1\nwalk\n1\nrun\n");
    ASSERT_EQ(g_defs.size(), 2u);
    for (const auto &def : g_defs)
        EXPECT_EQ(def->finished, 1) << def->name;
}

// Additive blocks take their indices after every other child of the node.
TEST_F(ScrAnimTrees, AdditiveChildrenComeLast)
{
    const char *tree = "n\n{\n  lean : additive\n  {\n    x\n  }\n  y\n  z\n}\n";
    EXPECT_EQ(RunWithTree(tree, "#using_animtree(\"people\");\nmain() { a = %n; b = %x; c = %y; d = %z; }"), "");
    EXPECT_EQ(Entries(), "root[1+1/0];n[2+3/0];z;y;lean[5+1/16];x;");
}

// A file of blocks nested without end is refused, not parsed until the stack
// runs out; as deep as script source may nest still builds.
TEST_F(ScrAnimTrees, NestingIsBounded)
{
    auto nested = [](int depth) {
        std::string tree;
        for (int i = 0; i < depth; ++i)
            tree += "a\n{\n";
        tree += "walk\n";
        for (int i = 0; i < depth; ++i)
            tree += "}\n";
        return tree;
    };
    const char *source = "#using_animtree(\"people\");\nmain() { println(%walk); }";
    EXPECT_EQ(RunWithTree(nested(SCR_PARSE_MAX_NESTING), source), "animation\n");
    EXPECT_NE(RunWithTree(nested(SCR_PARSE_MAX_NESTING + 1), source).find("anim tree nested too deeply"),
              std::string::npos);
    EXPECT_NE(RunWithTree(nested(200000), source).find("anim tree nested too deeply"), std::string::npos);
}

// An animation value holds its entry in 16 bits: a tree with more entries is
// refused rather than handing out values that name another tree.
TEST_F(ScrAnimTrees, EntryCountIsBounded)
{
    auto wide = [](int groups, int leaves) {
        std::string tree = "all : complete\n{\n";
        for (int g = 0; g < groups; ++g)
        {
            tree += "g" + std::to_string(g) + "\n{\n";
            for (int i = 0; i < leaves; ++i)
                tree += "x" + std::to_string(i) + "\n";
            tree += "}\n";
        }
        return tree + "}\n";
    };
    const char *source = "#using_animtree(\"people\");\nmain() { println(%all); }";
    // root, all, 7 groups and their leaves: 65536 entries.
    EXPECT_EQ(RunWithTree(wide(7, 9361), source), "animation\n");
    EXPECT_EQ(g_defs.back()->entries.size(), 65536u);
    EXPECT_NE(RunWithTree(wide(7, 9362), source).find("anim tree 'people' has more than 65536 entries"),
              std::string::npos);
}

} // namespace

namespace
{

// The benchmark programs compute what their Lua twins compute.
TEST_F(ScrCompiler, BenchmarkProgramsGiveTheirResults)
{
    for (const char *name : {"loop", "fib", "concat", "arrays", "pingpong"})
        ASSERT_TRUE(ScrHarness_CopyScript("bench/scripts", name));
    const ProgramRow rows[] = {
        {"main() { println(loop::run(100)); }", "14850\n"},
        {"main() { println(fib::run(15)); }", "610\n"},
        {"main() { println(concat::run(10)); }", "item9\n"},
        {"main() { println(arrays::run(100)); }", "4950\n"},
        {"main() { pingpong::run(25); wait 0.05; println(level.rounds); }", "25\n"},
    };
    for (const ProgramRow &row : rows)
    {
        SCOPED_TRACE(row.source);
        EXPECT_EQ(Run(row.source, 2), row.output);
    }
}

} // namespace
