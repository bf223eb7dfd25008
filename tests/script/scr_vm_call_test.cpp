// Short calls and returns: a call with one int argument of a function that
// opens with its one parameter, and a return straight into the next such
// call, which serves it with the ending thread's own entries. Each gives what
// the plain call and return give, takes the plain path whenever anything
// else holds (other callees, other selves, counted locals, waits, endons,
// errors, the call-depth limit, no variables left), and leaves the pools as
// it found them.
#include "script/scr_builtins.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "tests/support/scr_harness.h"
#include "universal/com_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

class ScrVmCall : public testing::Test
{
protected:
    void SetUp() override
    {
        ScrHarness_Start();
        ScrHarness_WriteScript("other", "twice(n) { return n * 2; }\nkeep(s) { return s; }");
    }
    void TearDown() override { ScrHarness_Stop(); }

    // Compiles the text as `name` and runs main with ticks of script time;
    // the output, or the error. The pools hold what they held before.
    std::string Run(const std::string &text, int ticks = 0)
    {
        ScrHarness_WriteScript("t", text);
        std::string error;
        if (!ScrHarness_Load("t", &error))
            return "error: " + error;
        const int objects = Scr_ObjectsInUse();
        const int children = Scr_ChildrenInUse();
        const std::string output = ScrHarness_RunMain("t", ticks);
        EXPECT_EQ(Scr_ObjectsInUse(), objects);
        EXPECT_EQ(Scr_ChildrenInUse(), children);
        return output;
    }
};

struct Row
{
    const char *source;
    const char *output;
};

TEST_F(ScrVmCall, ShortCallsGiveThePlainResults)
{
    const Row rows[] = {
        // recursion through both calls, and a return into the next call
        {"main() { println(fib(15)); }\nfib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }", "610\n"},
        // tests of the parameter opening the callee, taken or not; sums of
        // two calls returned, over ints and strings
        {"main() { x = 0; println(f(x + 3), f(x + 2), f(x - 1), \" \", s(x + 2), \" \", s(x + 1) + f(x + 3)); }\n"
         "f(n) { if (n == 3) return 1; if (n >= 2) return 2; if (n != -1) return 3; return 4; }\n"
         "s(n) { if (n < 1) return \"a\"; return s(n - 1) + s(n - 1); }",
         "124 aaaa aa1\n"},
        // the next callee names its parameter otherwise, declares more
        // locals, or the ending one left a counted value in its parameter
        {"main() { println(f(3) + g(4 - 0)); }\nf(a) { return a; }\ng(b) { return b * 2; }", "11\n"},
        {"main() { x = 1; println(f(x + 0) + f(x + 1)); }\nf(a) { y = a * 10; return y; }", "30\n"},
        {"main() { x = 1; println(f(x + 0) + f(x + 1)); }\nf(a) { if (a == 1) a = \"s\"; return a; }", "s2\n"},
        {"main() { x = 1; println(f(x + 0), f(x + 1)); }\nf(a) { a = []; a[0] = 5; return a.size; }", "11\n"},
        // callees of other kinds around short calls: no parameter, two, a
        // function pointer, a far call, a method on another self, a thread
        {"main() { x = 2; println(f(x - 1) + g() + f(x + 1) + h(x, 1) + f(x * 3)); }\n"
         "f(a) { return a; }\ng() { return 100; }\nh(a, b) { return a * 10 + b; }",
         "131\n"},
        {"main() { p = ::f; x = 5; println([[p]](x - 1) + f(x - 2) + other::twice(x - 3) + f(x - 4)); }\n"
         "f(a) { return a; }",
         "12\n"},
        {"main() { t = []; x = 3; println(f(x - 1) + t f(x + 1) + f(x + 2)); }\n"
         "f(a) { if (self == level) return a; return a * 100; }",
         "407\n"},
        {"main() { x = 3; thread f(x - 1); println(f(x - 2) + f(x + 1)); }\nf(a) { return a; }", "5\n"},
        // arguments that are not ints, and a callee passed more arguments
        // than it takes
        {"main() { x = 1.5; s = \"s\"; println(f(x - 1) + f(x + 1), \" \", other::keep(s + 1) + f(1 + 1)); }\n"
         "f(a) { return a; }",
         "3 s12\n"},
    };
    for (const Row &row : rows)
    {
        SCOPED_TRACE(row.source);
        EXPECT_EQ(Run(row.source), row.output);
    }
}

// Callees that wait or register endons: their threads are held elsewhere or
// their kill has work to do, so they end plainly, and the endons they leave
// behind still fire (or are gone) as they would.
TEST_F(ScrVmCall, CalleesThatWaitOrSetEndonsEndPlainly)
{
    EXPECT_EQ(Run("main() { x = 1; println(f(x + 0) + f(x + 1)); }\nf(a) { wait 0.05; return a; }", 3), "3\n");
    EXPECT_EQ(Run("main() { x = 1; println(f(x + 0) + f(x + 1)); level notify(\"stop\"); println(\"on\"); }\n"
                  "f(a) { self endon(\"stop\"); return a * 10; }"),
              "30\non\n");
    EXPECT_EQ(Run("main() { thread w(); x = 1; println(f(x + 0) + f(x + 1)); level notify(\"stop\"); }\n"
                  "w() { level endon(\"stop\"); level waittill(\"never\"); println(\"woken\"); }\n"
                  "f(a) { return a * 10; }",
                  1),
              "30\n");
}

// Failures inside a short callee (one called first, then a return into the
// next short call) and at the call-depth limit are the plain call's.
TEST_F(ScrVmCall, FailuresInsideShortCallsAreThePlainCalls)
{
    struct ErrorRow
    {
        const char *source;
        const char *output;
        const char *error;
    };
    const ErrorRow rows[] = {
        {"main() { x = 1; println(f(x + 0), f(x + 1)); }\nf(a) { if (a == 2) return \"s\" * a; return a; }",
         "1undefined\n", "pair 's' and '2' has unmatching types 'string' and 'int'"},
        {"main() { println(d(3)); println(r(0)); }\nd(n) { if (n == 0) return 1; return d(n - 1) + d(n - 1); }\n"
         "r(n) { return r(n + 1); }",
         "8\nundefined\n", "script stack overflow (too many embedded function calls)"},
    };
    for (const ErrorRow &row : rows)
    {
        SCOPED_TRACE(row.source);
        Scr_ClearLastRuntimeError();
        EXPECT_EQ(Run(row.source), row.output);
        EXPECT_STREQ(Scr_LastRuntimeError(), row.error);
    }
}

// A method on what is no object, a field of an array self, and recursion
// through each kind of call: each stops at the same call depth.
TEST_F(ScrVmCall, CallsOfEachKindAndTheirErrors)
{
    struct ErrorRow
    {
        const char *source;
        const char *output;
        const char *error;
    };
    const char *tooDeep = "script stack overflow (too many embedded function calls)";
    const ErrorRow rows[] = {
        {"main() { x = 5; x f(); println(\"on\"); }\nf() { }", "on\n", "int is not an object"},
        {"main() { a = []; a f(); println(\"on\"); }\nf() { self.x = 1; }", "on\n", "array is not an object"},
        {"main() { level.n = 0; r(); println(level.n); level.n = undefined; }\nr() { level.n++; r(); }", "30\n",
         tooDeep},
        {"main() { level.n = 0; level.f = ::r; r(); println(level.n); level.n = undefined; level.f = undefined; }\n"
         "r() { level.n++; [[level.f]](); }",
         "30\n", tooDeep},
        {"main() { level.n = 0; level r(); println(level.n); level.n = undefined; }\nr() { level.n++; self r(); }",
         "30\n", tooDeep},
        {"main() { level.n = 0; level.f = ::r; level r(); println(level.n); level.n = undefined; level.f = undefined; }\n"
         "r() { level.n++; self [[level.f]](); }",
         "30\n", tooDeep},
    };
    for (const ErrorRow &row : rows)
    {
        SCOPED_TRACE(row.source);
        Scr_ClearLastRuntimeError();
        EXPECT_EQ(Run(row.source), row.output);
        EXPECT_STREQ(Scr_LastRuntimeError(), row.error);
    }
}

// With no variable left, a short call fails as the plain call does: the
// level ends with the terminal error.
TEST_F(ScrVmCall, NoVariableLeftForAShortCallIsTerminal)
{
    static std::vector<ScrVarId> s_hogged;
    s_hogged.clear();
    ScrHarness_AddBuiltin("hog", [] {
        while (Scr_ChildrenInUse() < SCR_CHILD_POOL_SIZE - 1)
            s_hogged.push_back(Scr_AllocAnonVariable());
    });
    ScrHarness_WriteScript("t", "main() { x = 1; hog(); println(f(x + 1)); }\nf(a) { return a; }");
    std::string error;
    ASSERT_TRUE(ScrHarness_Load("t", &error)) << error;
    EXPECT_FALSE(Com_Guarded([] { ScrHarness_RunMain("t"); }));
    EXPECT_NE(std::string(Com_ErrorMessage()).find("exceeded maximum number of script variables"), std::string::npos)
        << Com_ErrorMessage();
    EXPECT_EQ(ScrHarness_Output(), "");
    for (ScrVarId id : s_hogged)
        Scr_FreeAnonVariable(id);
    Com_ResetErrorStateForTests(); // no game to drop here
}

} // namespace
