// Counting loops run by the fused loop handlers ("for (i = 0; i < n; i++)"
// over one element store, one element read added to a local, or one add of a
// multiply) give exactly what the same loops give when written so that no
// fused handler takes them: the same values, keys in the same order, the same
// errors, over shared arrays, keys of every range, entries of other kinds and
// the variable table running out.
#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "tests/support/scr_harness.h"
#include "win32/sys_clock.h"

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

namespace
{

class ScrVmLoop : public testing::Test
{
protected:
    void SetUp() override
    {
        ScrHarness_Start();
        ScrHarness_AddBuiltin("keys", [] { Scr_PushArrayKeys(Scr_ReadFirstParamObject()); });
        ScrHarness_AddBuiltin("advance", [] { Sys_AdvanceTestClock(1000); });
    }
    void TearDown() override { ScrHarness_Stop(); }

    // Runs main of the text as script `name`: its output, then the runtime
    // error it left and the variables still in use.
    std::string Run(const std::string &text, const std::string &name)
    {
        ScrHarness_WriteScript(name, text);
        std::string error;
        if (!ScrHarness_Load(name, &error))
            return "error: " + error;
        Scr_ClearLastRuntimeError();
        std::string out = ScrHarness_RunMain(name);
        out += "|error: ";
        out += Scr_LastRuntimeError();
        out += "|children: " + std::to_string(Scr_ChildrenInUse());
        return out;
    }
};

// Replaces every "@" of the text: "" keeps the loop bodies that the fused
// handlers take, " * 1" makes the same loops in a form none of them takes (a
// key, value or product that is an expression of another shape).
std::string Form(const char *text, const char *mark)
{
    std::string out;
    for (const char *p = text; *p; ++p)
    {
        if (*p == '@')
            out += mark;
        else
            out += *p;
    }
    return out;
}

const char *const kPrintKeys = "\nshow(a) { k = keys(a); for (j = 0; j < k.size; j++) print(k[j], \":\", a[k[j]], \",\"); "
                               "println(\" size \", a.size); }";

TEST_F(ScrVmLoop, FusedLoopsGiveWhatThePlainInstructionsGive)
{
    const char *const sources[] = {
        // a fill and a read; string keys before and after the int keys
        "main() { a = []; a[\"s\"] = 1; n = 5; for (i = 0; i < n; i++) a[i@] = i@; a[\"t\"] = 2; show(a); "
        "s = 0; for (i = 0; i < n; i++) s = s + a[i@]; println(s); }",
        // entries already there keep their places; stores over a string and
        // over an array (an array of arrays), reads of them
        "main() { a = []; a[3] = 7; a[1] = \"x\"; a[2] = []; a[2][0] = 5; b = a[2]; n = 5; "
        "for (i = 0; i < n; i++) a[i@] = i@; show(a); println(b.size, b[0]); a[2] = b; s = 0; "
        "for (i = 0; i < 2; i++) s = s + a[i@]; println(s); }",
        // a shared array is copied on the first store; the other holder keeps
        // the old entries
        "main() { a = []; a[0] = 9; b = a; n = 3; for (i = 0; i < n; i++) a[i@] = i@; show(a); show(b); "
        "c = a; for (i = 0; i < n; i++) c[i@] = n@; show(a); show(c); }",
        // negative keys, keys at and past both ends of the int keys
        "main() { a = []; n = 2; for (i = -3; i < n; i++) a[i@] = i@; show(a); m = 8388609; "
        "for (i = 8388605; i < m; i++) a[i@] = i@; show(a); m = -8290302; for (i = -8290306; i < m; i++) "
        "a[i@] = i@; show(a); }",
        // a float and a string stored, a float bound
        "main() { a = []; v = 1.5; n = 3; for (i = 0; i < n; i++) a[i@] = v@; show(a); w = \"w\"; "
        "for (i = 0; i < n; i++) a[i] = w; show(a); f = 4.5; for (i = 0; i < f; i++) a[i@] = i@; show(a); "
        "s = 0; for (i = 0; i < f; i++) s = s + a[i@]; t = 0; for (i = 0; i < f; i++) t = t + i * 3@; "
        "println(s, \" \", t); }",
        // a read that meets a float, a missing entry, an entry holding a
        // string; the sum is the bound or the counter
        "main() { a = []; a[0] = 1; a[1] = 2.5; a[2] = 3; n = 3; s = 0; for (i = 0; i < n; i++) s = s + a[i@]; "
        "println(s); for (i = 0; i < 6; i++) "
        "i = i + a[i@]; println(i); a[3] = \"q\"; t = 0; for (i = 0; i < 4; i++) t = t + a[i@]; println(t); }",
        "main() { a = []; a[0] = 1; a[1] = 0.5; a[2] = 0; n = 1; for (i = 0; i < n; i++) n = n + a[i@]; "
        "println(i, \" \", n); }",
        "main() { a = []; n = 3; s = 0; for (i = 0; i < n; i++) s = s + a[i@]; println(s); }",
        // a local that is not an array, an array destination
        "main() { a = 5; n = 2; for (i = 0; i < n; i++) a[i@] = i@; println(a); }",
        "main() { a = []; a[0] = 1; n = 1; for (i = 0; i < n; i++) a = a + a[i@]; println(a); }",
        // the add of a multiply: a float and a string sum, a float operand,
        // the counter as the destination, past many loop checks; a subtract
        // of a multiply
        "main() { n = 4; s = 0.5; for (i = 0; i < n; i++) s = s + i * 3@; t = \"t\"; for (i = 0; i < n; i++) "
        "t = t + i * 3@; println(s, \" \", t); f = 1.5; u = 0; for (i = 0; i < n; i++) u = u + f * 2@; println(u); "
        "for (i = 0; i < 50; i++) i = i + i * 2@; println(i); m = 100000; w = 0; for (i = 0; i < m; i++) "
        "w = w + i * 7@; println(w); v = 0; for (i = 0; i < n; i++) v = v - i * 5@; println(v); }",
        // long fills and reads, through many loop checks; the array freed at
        // the end
        "main() { a = []; n = 3000; for (i = 0; i < n; i++) a[i@] = i@; s = 0; for (i = 0; i < n; i++) "
        "s = s + a[i@]; println(s, \" \", a.size); }",
    };
    for (const char *source : sources)
    {
        const std::string fused = Form(source, "") + kPrintKeys;
        const std::string plain = Form(source, " * 1") + kPrintKeys;
        SCOPED_TRACE(fused);
        const std::string expected = Run(plain, "plain");
        EXPECT_EQ(Run(fused, "fused"), expected);
    }
}

// A few results spelled out, so both forms cannot be wrong together.
TEST_F(ScrVmLoop, FusedLoopsGiveTheirValues)
{
    EXPECT_EQ(Run(std::string("main() { a = []; a[\"s\"] = 1; for (i = 0; i < 3; i++) a[i] = i; a[1] = \"x\"; "
                              "show(a); b = a; for (i = 0; i < 2; i++) b[i] = i; show(a); s = 0; "
                              "for (i = 0; i < 3; i += 2) s = s + b[i]; n = 0; for (i = 0; i < 4; i++) "
                              "n = n + i * 3; println(s, \" \", n); }") +
                      kPrintKeys,
                  "t")
                  .substr(0, 61),
              "2:2,1:x,0:0,s:1, size 4\n2:2,1:x,0:0,s:1, size 4\n2 18\n|error: ");
}

// The infinite-loop stop reaches loops that never leave their kernel (or
// would not for long): the clock, moved on before the loop, is read at the
// loop's check.
TEST_F(ScrVmLoop, LoopsRunWholeKeepTheInfiniteLoopStop)
{
    const char *const bodies[] = {
        "j = -1; for (i = 0; i < n; i++) i = j + i * 0;",
        "a = []; a[0] = -1; for (i = 0; i < n; i++) i = i + a[k];",
        "a = []; n = 100000; for (i = 0; i < n; i++) a[k] = i;",
    };
    for (const char *body : bodies)
    {
        SCOPED_TRACE(body);
        ScrHarness_TakeConsole();
        const std::string source = std::string("main() { thread spin(); println(\"main goes on\"); }\n"
                                               "spin() { k = 0; n = 10; advance(); advance(); advance(); ") +
                                   body + " }";
        EXPECT_EQ(Run(source, "spin").substr(0, 13), "main goes on\n");
        const std::string console = ScrHarness_TakeConsole();
        EXPECT_NE(console.find("potential infinite loop in script - killing thread"), std::string::npos) << console;
    }
}

// Filling an array until the variable table runs out ends the process as
// the plain store ends it.
TEST_F(ScrVmLoop, RunningOutOfVariablesMidFillEndsLikeThePlainStore)
{
    const char *const source = "main() { a = []; n = 70000; for (i = 0; i < n; i++) a[i@] = i@; println(a.size); }";
    for (const char *mark : {" * 1", ""})
    {
        SCOPED_TRACE(mark);
        EXPECT_EXIT(
            {
                alarm(10);
                Run(Form(source, mark), "fill");
            },
            testing::ExitedWithCode(1), "exceeded maximum number of script variables");
    }
}

} // namespace
