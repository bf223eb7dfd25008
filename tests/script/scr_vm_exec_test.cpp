// The machine's execution copy of the code: shapes decoded once when the copy
// is made give what the plain instructions give for every kind and every
// way into them, fail as they fail, keep the infinite-loop stop, follow the
// code arena through later scripts and reloads, and stay out of code that
// does not walk as instructions.
#include "script/scr_builtins.h"
#include "script/scr_bytecode.h"
#include "script/scr_vm.h"
#include "script/scr_vm_exec.h"
#include "tests/support/scr_assembler.h"
#include "tests/support/scr_harness.h"
#include "win32/sys_clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

class ScrVmExec : public testing::Test
{
protected:
    void SetUp() override
    {
        ScrHarness_Start();
        ScrHarness_AddBuiltin("advance", [] { Sys_AdvanceTestClock(1000); });
    }
    void TearDown() override { ScrHarness_Stop(); }

    // For hand-made code: the harness's pass released, "log" appends its
    // argument's text and ";" to log.
    std::string log;
    void StartHandMadeCode()
    {
        ScrHarness_Release();
        static std::string *s_log;
        s_log = &log;
        ScrAsm_ClearBuiltins();
        ScrAsm_AddBuiltin("log", [] {
            *s_log += Scr_ReadParamDebugText(0);
            *s_log += ";";
        });
    }

    // Compiles the text as `name` and runs main; the output, or the error.
    std::string Run(const std::string &text, const std::string &name = "t")
    {
        ScrHarness_WriteScript(name, text);
        std::string error;
        if (!ScrHarness_Load(name, &error))
            return "error: " + error;
        return ScrHarness_RunMain(name);
    }
};

struct Row
{
    const char *source;
    const char *output;
};

// Loop conditions read by the step, compare jumps, arithmetic stored to a
// local, array reads under an operator and array stores, with operands of
// other kinds, kinds changing inside the loop and stores over counted values.
TEST_F(ScrVmExec, ShapesOverOtherKindsGiveThePlainResults)
{
    const Row rows[] = {
        // every comparison against a constant and between locals, both ways
        {"main() { a = 3; b = 4; println(f(a, 3), f(a, 4), f(b, 3), g(a, b), g(b, a), g(a, a)); }\n"
         "f(x, k) { n = 0; if (x == 3) n += 1; if (x != 3) n += 2; if (x < 4) n += 4; if (x > 3) n += 8; "
         "if (x <= 3) n += 16; if (x >= 4) n += 32; return n; }\n"
         "g(x, y) { n = 0; if (x == y) n += 1; if (x != y) n += 2; if (x < y) n += 4; if (x > y) n += 8; "
         "if (x <= y) n += 16; if (x >= y) n += 32; return n; }",
         "212142224249\n"},
        {"main() { a = 2.5; b = \"s\"; if (a < 3) println(\"lt\"); if (b == \"s\") println(\"eq\"); c = undefined; "
         "if (a != c) println(\"ne\"); }",
         "lt\neq\nne\n"},
        // arithmetic stored: floats, strings, a destination that holds a
        // string or an array, the destination also an operand
        {"main() { a = 1.5; b = 2; x = a - b; y = b * a; s = \"q\"; s = b + 1; t = []; t = b - 5; b = b * b; "
         "println(x, \" \", y, \" \", s, \" \", t, \" \", b); }",
         "-0.5 3 3 -3 4\n"},
        {"main() { a = 2; b = 3; c = 4; x = a + b * c; y = a * b + c; z = a - c - b; s = \"v\"; w = s + b * c; "
         "u = a * 1.5 + c; println(x, \" \", y, \" \", z, \" \", w, \" \", u); }",
         "14 10 -5 v12 7\n"},
        // two locals and a constant, "a op (b op k)": floats and strings in
        // either local, a destination holding a string
        {"main() { a = 2; b = 3; x = a + b * 4; f = 1.5; y = f + b * 2; g = a + f * 2; s = \"v\"; w = s + b * 2; "
         "d = \"old\"; d = a - b * 2; println(x, \" \", y, \" \", g, \" \", w, \" \", d); }",
         "14 7.5 5 v6 -4\n"},
        // a condition on another local than the counter, a float bound, a
        // counter becoming a float, a decreasing counter, a constant bound
        {"main() { j = 0; for (i = 0; j < 3; i++) j++; println(i, j); n = 2.5; for (k = 0; k < n; k++) print(k); "
         "println(); for (m = 0; m < 3; m += 1) { if (m == 1) m = 1.25; print(m, \",\"); } println(); "
         "for (d = 2; d >= 0; d--) print(d); println(); }",
         "33\n012\n0,1.25,2.25,\n210\n"},
        // a store run straight into the loop step: a sum becoming a float,
        // a float bound, a continue landing on the step, the store writing
        // the counter, as an int and as a float
        {"main() { t = 0.5; for (i = 0; i < 3; i++) t = t + i * 2; n = 2.5; u = 0; for (i = 0; i < n; i++) "
         "u = u + i * 3; s = 0; for (i = 0; i < 4; i++) { if (i == 2) continue; s = s + i * 3; } "
         "for (j = 0; j < 10; j++) j = j + j * 1; g = 0.5; for (k = 0; k < 3; k++) k = g + k * 1; "
         "println(t, \" \", u, \" \", s, \" \", j, \" \", k); }",
         "6.5 9 12 15 3\n"},
        // a loop body too long for the step's table of distances
        {"main() { s = 0; for (i = 0; i < 4; i++) { s = s + i; s = s + i; s = s + i; s = s + i; s = s + i; "
         "s = s + i; s = s + i; s = s + i; s = s + i; s = s + i; s = s + i; s = s + i; s = s + i; s = s + i; } "
         "println(s); }",
         "84\n"},
        // a counter stepped down under a "below" condition is no counting loop
        {"main() { s = 0; n = 3; for (i = 0; i < n; i--) { s++; if (s == 5) break; } println(s, \" \", i); }",
         "5 -4\n"},
        // array reads: ints, a string entry, a missing entry, a string
        // indexed, a constant key
        {"main() { a = []; for (i = 0; i < 3; i++) a[i] = i + 10; a[3] = \"x\"; s = 0; for (i = 0; i < 4; i++) "
         "s = s + a[i]; println(s); t = 1; t = t * a[2]; u = 5 - a[0]; println(t, \" \", u); w = \"abc\"; k = 1; "
         "v = 0 + w[k]; println(v); }",
         "33x\n12 -5\n0b\n"},
        // array reads of two locals stored: a destination holding a string,
        // a float on either side, a string operand
        {"main() { a = []; a[0] = 4; a[1] = 2.5; k = 0; j = 1; d = \"old\"; d = k + a[k]; f = 1.5; e = f * a[k]; "
         "g = k - a[j]; m = \"m\"; h = m + a[k]; println(d, \" \", e, \" \", g, \" \", h); }",
         "4 6 -2.5 m4\n"},
        // calls with an argument made by an operator, returns of locals and
        // constants, over ints and other kinds
        {"main() { println(f(3), \" \", f(2.5), \" \", g(\"s\"), \" \", h()); }\n"
         "f(x) { if (x < 1) return x; return f(x - 1) + 1; }\ng(s) { return s; }\nh() { return 7; }",
         "3 2.5 s 7\n"},
        // array stores: counted values, copies on write, constant keys and
        // values, a store over a counted entry
        {"main() { a = []; b = a; s = \"str\"; for (i = 0; i < 2; i++) a[i] = s; c = a; a[0] = 7; a[1] = a; "
         "a[1] = 9; println(a[0], a[1], c[0], c[1], b.size, a.size, c.size); }",
         "79strstr022\n"},
    };
    for (const Row &row : rows)
    {
        SCOPED_TRACE(row.source);
        EXPECT_EQ(Run(row.source), row.output);
    }
}

TEST_F(ScrVmExec, ShapesFailLikeThePlainInstructions)
{
    struct ErrorRow
    {
        const char *source;
        const char *output;
        const char *error;
    };
    const ErrorRow rows[] = {
        {"main() { a = []; a[0] = 1; a[1] = []; s = 0; for (i = 0; i < 2; i++) s = s - a[i]; println(\"on\"); }",
         "on\n", "pair '-1' and 'array' has unmatching types 'int' and 'object'"},
        {"main() { a = []; k = 1.5; a[k] = 1; println(a.size); }", "0\n", "float is not an array index"},
        {"main() { a = 7; k = 0; a[k] = 1; println(\"on\"); }", "on\n", "int is not an array"},
        {"main() { r(0); println(\"on\"); }\nr(n) { return r(n + 1); }", "on\n",
         "script stack overflow (too many embedded function calls)"},
        // the failed argument leaves the call its mark and nothing else
        {"main() { s = \"x\"; println(r(s)); }\nr(n) { return r(n - 1); }", "undefined\n",
         "script stack overflow (too many embedded function calls)"},
        // the failed comparison leaves no condition for its jump
        {"main() { s = \"x\"; i = 0; if (i < s) println(i); println(\"on\"); }", "0\non\n",
         "cannot cast undefined to bool"},
        {"main() { s = \"x\"; b = 2; t = s * b; println(\"on\"); }", "on\n",
         "pair 'x' and '2' has unmatching types 'string' and 'int'"},
    };
    for (const ErrorRow &row : rows)
    {
        SCOPED_TRACE(row.source);
        Scr_ClearLastRuntimeError();
        EXPECT_EQ(Run(row.source), row.output);
        EXPECT_STREQ(Scr_LastRuntimeError(), row.error);
    }
}

// The infinite-loop stop reads the clock at the back jump of a loop step,
// with the loop's condition read by the step or not.
TEST_F(ScrVmExec, LoopStepsKeepTheInfiniteLoopStop)
{
    const char *const sources[] = {
        "main() { thread spin(); println(\"main goes on\"); }\nspin() { for (i = 0; i != -1; i++) advance(); }",
        "main() { thread spin(); println(\"main goes on\"); }\nspin() { n = 0; for (i = 0; i >= n; i++) advance(); }",
        "main() { thread spin(); println(\"main goes on\"); }\nspin() { for (i = 0;; i++) advance(); }",
    };
    for (const char *source : sources)
    {
        SCOPED_TRACE(source);
        ScrHarness_TakeConsole();
        EXPECT_EQ(Run(source), "main goes on\n");
        const std::string console = ScrHarness_TakeConsole();
        EXPECT_NE(console.find("potential infinite loop in script - killing thread"), std::string::npos) << console;
    }
}

// Every script loaded runs its own code: a script after another in one pass
// (an include whose call sites are set after the copy was first made), and
// the arena released and loaded again with other code.
TEST_F(ScrVmExec, ScriptsLoadedLaterAndReloadedRunTheirOwnCode)
{
    ScrHarness_WriteScript("lib", "sum(n) { s = 0; for (i = 0; i < n; i++) s = s + i * 2; return s; }\n"
                                  "far(n) { return n - 1; }");
    ScrHarness_WriteScript("other", "twice(n) { a = []; a[0] = n; return a[0] + n; }");
    EXPECT_EQ(Run("#include lib;\nmain() { x = sum(4); println(x, \" \", other::twice(x), \" \", far(x)); }", "a"),
              "12 24 11\n");
    EXPECT_EQ(Run("main() { s = 0; for (i = 3; i > 0; i--) s = s * 10 + i; println(s); }", "b"), "321\n");
    EXPECT_EQ(Run("main() { s = 1; for (i = 0; i < 3; i++) s = s + s; println(s); }", "b"), "8\n");
    EXPECT_EQ(Run("#include lib;\nmain() { println(sum(3), far(0)); }", "a"), "6-1\n");
}

// A counting loop's way back from the step to its body goes through the
// step's table of distances when it is short enough: bodies of every length
// around the table's end give the plain result.
TEST_F(ScrVmExec, LoopBodiesAroundTheDistanceTableEdge)
{
    for (int statements = 8; statements <= 14; ++statements)
    {
        for (int wide = 0; wide <= statements; ++wide)
        {
            // "s = s + 300" is one byte longer than "s = s + 1".
            std::string body;
            for (int k = 0; k < statements; ++k)
                body += k < wide ? "s = s + 300; " : "s = s + 1; ";
            const std::string source = "main() { s = 0; n = 3; for (i = 0; i < n; i++) { " + body + "} println(s); }";
            SCOPED_TRACE(source);
            EXPECT_EQ(Run(source), std::to_string(3 * (statements - wide + 300 * wide)) + "\n");
        }
    }
}

// Code exactly as long as the copy's room gets a larger copy, one with room
// for the end the copy adds after the code; code shorter by a few bytes fits
// the room as it is.
TEST_F(ScrVmExec, CodeAsLongAsTheCopysRoomGetsALargerCopy)
{
    StartHandMadeCode();
    ScrAssembly code;
    const char *text = "func main\n    CheckParamsDone\n    PushByte 7\n    CallBuiltin1 log\n    Pop\n    End\n";
    ASSERT_TRUE(ScrAsm_Assemble(text, &code)) << code.error;
    // The copy's room is a whole number of 4096-byte grains.
    for (const uint32_t size : {(1u << 20) - 100, 1u << 20})
    {
        std::vector<uint8_t> padded = code.code;
        padded.resize(size, ScrOp_End);
        Scr_SetCodeArena(padded.data(), size);
        Scr_ReleaseObjectRef(Scr_RunLevelThread(ScrAsm_Function(code, "main")));
        Scr_SetCodeArena(nullptr, 0);
    }
    EXPECT_EQ(log, "7;7;");
    ScrAsm_Release(&code);
}

// Hand-made code may stop in the middle of what would be a shape (compiled
// code ends with an End): its last instructions, each whole, are read no
// further than the code's end and stay plain instructions in the copy.
TEST_F(ScrVmExec, ShapesCutByTheCodesEndReadNothingPastIt)
{
    ScrHarness_Release();
    // The copy of main's code followed by the tail, the code in a block
    // exactly as long as it: a read past its end is a read out of bounds.
    auto copyOf = [](const char *tail, std::vector<uint8_t> *plain) {
        ScrAssembly code;
        const std::string text = std::string("func main\n    DeclareLocal a\n    CheckParamsDone\n") + tail;
        EXPECT_TRUE(ScrAsm_Assemble(text.c_str(), &code)) << code.error;
        const size_t size = code.code.size();
        std::unique_ptr<uint8_t[]> exact(new uint8_t[size]);
        memcpy(exact.get(), code.code.data(), size);
        Scr_SetCodeArena(exact.get(), static_cast<uint32_t>(size));
        Scr_ExecCodeRefresh();
        std::vector<uint8_t> copy(g_scrExecBase, g_scrExecBase + size);
        *plain = code.code;
        Scr_SetCodeArena(nullptr, 0);
        Scr_ExecCodeRefresh();
        ScrAsm_Release(&code);
        return copy;
    };
    const char *const tails[] = {
        "    RefLocal0\n    Increment\n",                             // a step without its store
        "    PushLocal0\n",                                           // a source without its sink
        "    PushLocal0\n    PushLocal0\n    PushLocalElement 0\n",    // an element read without its operator
        "    PushLocal0\n    PushLocal0\n    PushLocal0\n    Add\n",  // "a op (b op c)" without its last operator
    };
    std::vector<uint8_t> plain;
    for (const char *tail : tails)
    {
        SCOPED_TRACE(tail);
        EXPECT_EQ(copyOf(tail, &plain), plain);
    }
    // The step whole is a shape: the code above was walked for shapes.
    EXPECT_NE(copyOf("    RefLocal0\n    Increment\n    SetRef\n", &plain), plain);
}

// Hand-made code whose jumps land inside another instruction's operands is
// not walked for shapes: an operand byte that a walk from the start takes for
// the first byte of a shape keeps its value. Operand bytes above the last
// opcode keep theirs too.
TEST_F(ScrVmExec, CodeThatDoesNotWalkAsInstructionsRunsPlainly)
{
    StartHandMadeCode();
    ScrAssembly code;
    // From `inside`, the PushInt's last operand byte is a PushByte whose
    // operand is the PushLocal0 that starts "a = a + 1" for a walk from the
    // start.
    ASSERT_TRUE(ScrAsm_Assemble(R"(
func main
    DeclareLocal a
    CheckParamsDone
    PushByte 200
    SetLocal0
    PushLocal0
    CallBuiltin1 log
    Pop
    Jump inside
    byte 8 0 0 0
inside:
    byte 4
    PushLocal0
    PushByte 1
    Add
    SetLocal0
    PushLocal0
    CallBuiltin1 log
    Pop
    End
)",
                                &code))
        << code.error;
    ScrAsm_Load(code);
    Scr_ReleaseObjectRef(Scr_RunLevelThread(ScrAsm_Function(code, "main")));
    EXPECT_EQ(log, "200;25;");
    ScrAsm_Release(&code);
    Scr_SetCodeArena(nullptr, 0);
}

} // namespace
