// Short calls and returns against the plain ones, case by case: each program
// runs twice, once as written (its calls marked "@f(" become "f(", taking the
// short paths wherever they apply) and once with every such call made through
// a function pointer ("[[level.f]](", which always takes the plain call and
// return). Both runs must print the same, fail with the same error and leave
// the pools the same: objects and children in use and the heads of both free
// lists, at the end and at every probe() a callee makes mid-call.
#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "script/scr_string.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "tests/support/scr_harness.h"
#include "tests/support/scr_print_capture.h"
#include "universal/com_error.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

namespace
{

constexpr int EDGE_ENTITY = 7;

std::vector<ScrVarId> s_hoggedObjects;
std::vector<ScrVarId> s_hoggedChildren;

// The pools as a line: in use, free-list heads, whether the test entity has
// its object.
std::string PoolLine()
{
    return "[o" + std::to_string(Scr_ObjectsInUse()) + " c" + std::to_string(Scr_ChildrenInUse()) + " ho" +
           std::to_string(g_scrObjects[0].nextFree) + " hc" + std::to_string(g_scrChildren[0].next) + " e" +
           std::to_string(Scr_FindEntityObjectId(SCR_CLASS_ENTITY, EDGE_ENTITY) != 0) + "]";
}

void ReleaseHogs()
{
    for (ScrVarId id : s_hoggedChildren)
        Scr_FreeAnonVariable(id);
    s_hoggedChildren.clear();
    while (!s_hoggedObjects.empty())
    {
        Scr_ReleaseObjectRef(s_hoggedObjects.back());
        s_hoggedObjects.pop_back();
    }
}

class ScrVmCallEdge : public testing::Test
{
protected:
    void SetUp() override
    {
        ScrHarness_Start();
        ScrHarness_AddBuiltin("probe", [] { ScrHarness_Output() += PoolLine(); });
        ScrHarness_AddBuiltin("newstruct", [] { Scr_PushResultNewStruct(); });
        ScrHarness_AddBuiltin("ent", [] { Scr_PushResultObject(Scr_EntityObjectId(SCR_CLASS_ENTITY, EDGE_ENTITY)); });
        // Leaves exactly n objects (hogobjects) or children (hogchildren)
        // free; unhog gives them back.
        ScrHarness_AddBuiltin("hogobjects", [] {
            const int n = Scr_ReadParamInt(0);
            while (SCR_OBJECT_POOL_SIZE - 1 - Scr_ObjectsInUse() > n)
                s_hoggedObjects.push_back(Scr_NewObject(SCR_STRUCT, 0, 0));
        });
        ScrHarness_AddBuiltin("hogchildren", [] {
            const int n = Scr_ReadParamInt(0);
            while (SCR_CHILD_POOL_SIZE - 1 - Scr_ChildrenInUse() > n)
                s_hoggedChildren.push_back(Scr_AllocAnonVariable());
        });
        // Notifies level of "go" from native code; prints the thread dump.
        ScrHarness_AddBuiltin("nativego", [] {
            const ScrStringId go = Scr_InternText("go");
            Scr_NotifyObject(Scr_LevelObject(), go, 0);
            Scr_ReleaseString(go);
        });
        ScrHarness_AddBuiltin("dump", [] {
            ScrPrintCapture capture;
            Scr_PrintScriptThreads();
            ScrHarness_Output() += capture.Stop();
        });
        // Detaches the test entity's object, as the game does when the
        // entity goes.
        ScrHarness_AddBuiltin("detach", [] { Scr_DetachEntityObject(SCR_CLASS_ENTITY, EDGE_ENTITY); });
        ScrHarness_AddBuiltin("unhog", [] { ReleaseHogs(); });
    }
    void TearDown() override
    {
        ReleaseHogs();
        ScrHarness_Stop();
    }

    // The program with its marked calls made plainly (through function
    // pointers set up by init()) or left to the short paths. init() sets
    // the same level fields either way.
    static std::string Form(const std::string &source, bool plain)
    {
        static const std::regex mark("@([A-Za-z_][A-Za-z_0-9]*)\\(");
        std::set<std::string> names;
        for (std::sregex_iterator it(source.begin(), source.end(), mark), end; it != end; ++it)
            names.insert((*it)[1]);
        std::string init = "\ninit() {";
        for (const std::string &n : names)
            init += " level." + n + " = ::" + n + ";";
        init += " }\n";
        return std::regex_replace(source, mark, plain ? "[[level.$1]](" : "$1(") + init;
    }

    // Runs main() with ticks of script time: what it printed, its runtime
    // error (or the terminal one), and the pools after it.
    std::string Observe(const std::string &text, int ticks)
    {
        ScrHarness_WriteScript("t", text);
        std::string error;
        if (!ScrHarness_Load("t", &error))
            return "compile error: " + error;
        Scr_ClearLastRuntimeError();
        std::string output;
        if (!Com_Guarded([&] { output = ScrHarness_RunMain("t", ticks); }))
            output = ScrHarness_Output() + " terminal: " + Com_ErrorMessage();
        ReleaseHogs();
        return output + " | " + Scr_LastRuntimeError() + " | " + PoolLine();
    }

    // Observe in a child process, from the script system as it stands: a
    // terminal error ends only that child, and both forms start alike.
    std::string ObserveApart(const std::string &text, int ticks)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return "no pipe";
        const pid_t child = fork();
        if (child == 0)
        {
            close(fds[0]);
            const std::string result = Observe(text, ticks);
            size_t done = 0;
            while (done < result.size())
            {
                const ssize_t n = write(fds[1], result.data() + done, result.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
            _exit(0);
        }
        close(fds[1]);
        std::string result;
        char buffer[4096];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
            result.append(buffer, static_cast<size_t>(n));
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            result += " (the run did not end normally)";
        return result;
    }

    void Compare(const std::string &source, int ticks, const char *expected)
    {
        SCOPED_TRACE(source);
        const std::string shortForm = ObserveApart(Form(source, false), ticks);
        const std::string plainForm = ObserveApart(Form(source, true), ticks);
        EXPECT_EQ(shortForm, plainForm);
        if (expected)
        {
            EXPECT_EQ(shortForm.substr(0, shortForm.find(" | ")), expected);
        }
    }
};

struct Row
{
    const char *source;
    int ticks;
    const char *output; // what it prints (nullptr: only the comparison)
};

// Recursion, sums folded into returns (wrapping as the plain add wraps, over
// other kinds as the plain add takes them), callees returning counted kinds.
TEST_F(ScrVmCallEdge, ResultsAndPoolsMatchThePlainCalls)
{
    const Row rows[] = {
        {"main() { init(); println(@fib(12)); }\n"
         "fib(n) { if (n < 2) { if (n == 0) probe(); return n; } return @fib(n - 1) + @fib(n - 2); }",
         0, nullptr},
        // the fold over ints at the edges of the range
        {"main() { init(); x = 0; println(@s(x + 2147483647), \" \", @m(x + 0)); }\n"
         "s(n) { return @id(n + 0) + @id(n + 0); }\nm(n) { return @id(n - 2147483647) + @id(n - 7); }\n"
         "id(a) { return a; }",
         0, "-2 2147483642\n"},
        // the fold meeting floats, strings, vectors, undefined and arrays
        {"main() { init(); x = 1; println(@k(x + 0), \" \", @k(x + 1), \" \", @k(x + 2)); println(@k(x + 3)); "
         "println(@k(x + 4)); println(\"on\"); }\n"
         "k(n) { return @v(n + 0) + @v(n + 10); }\n"
         "v(a) { if (a == 1) return 1.5; if (a == 2) return \"s\"; if (a == 3) return (1, 2, 3); "
         "if (a == 4) return; if (a == 5) return []; return a; }",
         0, nullptr},
        // a callee returning an object whose only holder is the return
        {"main() { init(); x = 1; t = @mk(x + 0); println(t.size, \" \", @mk(x + 1).size + @n(x + 2)); }\n"
         "mk(a) { r = []; r[0] = a; return r; }\nn(a) { probe(); return a; }",
         0, nullptr},
    };
    for (const Row &row : rows)
        Compare(row.source, row.ticks, row.output);
}

// Selves whose release matters: an entity object whose last script holder
// detaches it, a struct dropped by its caller mid-call down to the call
// threads' own holds.
TEST_F(ScrVmCallEdge, SelvesReleasedMidCallMatchThePlainCalls)
{
    const Row rows[] = {
        {"main() { init(); e = ent(); x = e @g(1); probe(); println(x); }\n"
         "g(a) { return @f(a + 0) + @f(a + 1); }\nf(a) { probe(); return a; }",
         0, nullptr},
        {"main() { init(); ent() @g(1); probe(); println(\"end\"); }\n"
         "g(a) { return @f(a + 0) + @f(a + 1); }\nf(a) { probe(); return a; }",
         0, nullptr},
        {"main() { init(); level.t = newstruct(); level.t.v = 5; println(level.t @g(1)); probe(); }\n"
         "g(a) { return @f(a + 0) + @f(a + 1) + @f(a + 2); }\n"
         "f(a) { if (a == 1) level.t = undefined; probe(); return a + self.v; }",
         0, nullptr},
        // the entity going while its method's callees run
        {"main() { init(); e = ent(); e.v = 1; e thread g(1); e = undefined; probe(); println(\"end\"); }\n"
         "g(a) { self endon(\"death\"); println(@f(a + 0) + @f(a + 1)); println(\"g\"); }\n"
         "f(a) { if (a == 1) detach(); probe(); return a; }",
         1, nullptr},
    };
    for (const Row &row : rows)
        Compare(row.source, row.ticks, row.output);
}

// Notifies, endons and waits inside callees: registered by the callee on its
// self, by a thread it starts, fired between two calls of a recursion, ending
// the caller's own thread while the callee runs; waits of zero and the end of
// the frame.
TEST_F(ScrVmCallEdge, NotifiesEndonsAndWaitsMatchThePlainCalls)
{
    const Row rows[] = {
        {"main() { init(); thread w(); x = 1; println(@f(x + 0) + @f(x + 1)); level notify(\"go\"); }\n"
         "w() { level waittill(\"go\"); println(\"woken\"); }\n"
         "f(a) { if (a == 1) level notify(\"go\"); println(\"f\", a); return a; }",
         1, nullptr},
        {"main() { init(); x = 2; println(@r(x + 2)); level notify(\"stop\"); println(\"on\"); }\n"
         "r(n) { if (n == 2) self endon(\"stop\"); if (n < 1) return 1; return @r(n - 1) + @r(n - 2); }",
         1, nullptr},
        {"main() { init(); x = 1; println(@f(x + 0) + @f(x + 1)); level notify(\"stop\"); probe(); }\n"
         "f(a) { thread t(a); return a; }\nt(a) { level endon(\"stop\"); wait 0.05; println(\"t\", a); }",
         2, nullptr},
        // the caller's thread ended by an endon the callee fires
        {"main() { init(); thread c(); println(\"main\"); probe(); }\n"
         "c() { level endon(\"stop\"); x = 1; println(@f(x + 0) + @f(x + 1)); println(\"after\"); }\n"
         "f(a) { if (a == 1) level notify(\"stop\"); probe(); return a; }",
         1, nullptr},
        {"main() { init(); thread c(); level notify(\"stop\"); println(\"main\"); probe(); }\n"
         "c() { x = 1; println(@f(x + 0) + @f(x + 1)); println(\"after\"); }\n"
         "f(a) { level endon(\"stop\"); if (a == 1) wait 0.05; return a; }",
         2, nullptr},
        // recursion whose notify wakes a waiter between two calls
        {"main() { init(); thread w(); x = 3; println(@r(x + 0)); }\n"
         "w() { for (;;) { level waittill(\"tick\", v); println(\"w\", v); } }\n"
         "r(n) { level notify(\"tick\", n); if (n < 1) return 1; return @r(n - 1) + @r(n - 2); }",
         1, nullptr},
        // a notify from native code inside the callee, and the thread dump
        {"main() { init(); thread w(); x = 1; println(@f(x + 0) + @f(x + 1)); }\n"
         "w() { level waittill(\"go\"); println(\"woken\"); dump(); }\n"
         "f(a) { if (a == 1) nativego(); dump(); return a; }",
         1, nullptr},
        {"main() { init(); x = 1; println(@f(x + 0) + @f(x + 1)); probe(); }\nf(a) { wait 0; return a; }", 2,
         nullptr},
        {"main() { init(); thread o(); x = 1; println(@f(x + 0) + @f(x + 1)); probe(); }\n"
         "o() { waittillframeend; println(\"o\"); }\nf(a) { waittillframeend; println(\"f\", a); return a; }",
         2, nullptr},
    };
    for (const Row &row : rows)
        Compare(row.source, row.ticks, row.output);
}

// Running out of objects or children exactly where a short call (or a
// return into one) needs its thread object and parameter.
TEST_F(ScrVmCallEdge, PoolsRunningOutMatchThePlainCalls)
{
    const Row rows[] = {
        {"main() { init(); x = 1; hogobjects(1); println(@f(x + 0) + @f(x + 1)); unhog(); }\nf(a) { return a; }", 0,
         nullptr},
        {"main() { init(); x = 1; hogobjects(1); println(@g(x + 0)); unhog(); }\n"
         "g(a) { return @f(a + 0) + @f(a + 1); }\nf(a) { return a; }",
         0, nullptr},
        {"main() { init(); x = 1; hogobjects(0); println(@f(x + 0)); unhog(); }\nf(a) { return a; }", 0, nullptr},
        {"main() { init(); x = 1; hogchildren(1); println(@f(x + 0) + @f(x + 1)); unhog(); }\nf(a) { return a; }",
         0, nullptr},
        {"main() { init(); x = 1; hogchildren(1); println(@g(x + 0)); unhog(); }\n"
         "g(a) { return @f(a + 0) + @f(a + 1); }\nf(a) { return a; }",
         0, nullptr},
    };
    for (const Row &row : rows)
        Compare(row.source, row.ticks, row.output);
}

} // namespace
