// Short calls and returns against the plain ones, case by case: each program
// runs twice, once as it comes (taking the short paths wherever they apply)
// and once with the short paths switched off. Both runs must print the same,
// fail with the same error and leave the pools the same: objects and children
// in use, the level object's count, both free lists in order and every
// bucket's chain, at the end and at every probe() made mid-call.
#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "script/scr_memorytree.h"
#include "script/scr_string.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "script/scr_vm_call.h"
#include "tests/support/scr_harness.h"
#include "tests/support/scr_print_capture.h"
#include "universal/com_error.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{

constexpr int EDGE_ENTITY = 7;

std::vector<ScrVarId> s_hoggedObjects;
std::vector<ScrVarId> s_hoggedChildren;

// The pools as a line: in use, free-list heads, the level object's count,
// strings in use and free memory-tree blocks, whether the test entity has its
// object, and a hash of both free lists in order and of every bucket's
// chain.
std::string PoolLine()
{
    uint32_t hash = 2166136261u;
    const auto mix = [&hash](uint32_t v) { hash = (hash ^ v) * 16777619u; };
    for (ScrVarId id = g_scrObjects[0].nextFree, n = 0; id && n < SCR_OBJECT_POOL_SIZE; id = g_scrObjects[id].nextFree, ++n)
        mix(id);
    mix(0);
    for (ScrVarId id = g_scrChildren[0].next, n = 0; id && n < SCR_CHILD_POOL_SIZE; id = g_scrChildren[id].next, ++n)
        mix(id);
    for (uint32_t b = 1; b <= SCR_CHILD_BUCKETS; ++b)
    {
        if (!g_scrBucketHead[b])
            continue;
        mix(b);
        for (ScrVarId id = g_scrBucketHead[b], n = 0; id && n < SCR_CHILD_POOL_SIZE; id = g_scrChildren[id].hashNext, ++n)
            mix(id);
    }
    int freeBlocks = 0;
    for (int bucket = 0; bucket <= 16; ++bucket)
        freeBlocks = freeBlocks * 3 + MT_CountFreeBlocks(bucket);
    char text[200];
    snprintf(text, sizeof text, "[o%d c%d ho%d hc%d l%d s%d m%d e%d h%08x]", Scr_ObjectsInUse(), Scr_ChildrenInUse(),
             g_scrObjects[0].nextFree, g_scrChildren[0].next, Scr_ObjectRefCount(Scr_LevelObject()),
             Scr_StringCount(), freeBlocks,
             Scr_FindEntityObjectId(SCR_CLASS_ENTITY, EDGE_ENTITY) != 0, hash);
    return text;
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

struct Row
{
    const char *source;
    int ticks;
    const char *output; // what it prints (nullptr: only the comparison)
};

class ScrVmCallEdge : public testing::Test
{
protected:
    void SetUp() override { Start(false); }
    void Start(bool developer)
    {
        ScrHarness_Start(developer);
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
        // A field of level in the bucket of the running thread's newest
        // local, made after it: the local is no longer at its bucket's head.
        ScrHarness_AddBuiltin("collide", [] {
            const ScrVarId thread = g_scrVm.thread;
            const uint32_t bucket = Scr_Bucket(thread, g_scrChildren[g_scrObjects[thread].lastChild].typeWord >> 8);
            const ScrVarId level = Scr_LevelObject();
            for (ScrVarName name = 1; name < 0xFFFF; ++name)
                if (Scr_Bucket(level, name) == bucket && !Scr_FindVariable(level, name))
                {
                    Scr_NewVariable(level, name);
                    return;
                }
        });
        ScrHarness_AddBuiltin("unhog", [] { ReleaseHogs(); });
    }
    void TearDown() override
    {
        ReleaseHogs();
        ScrHarness_Stop();
    }

    // Loads and runs main() of each text in turn (each load releases the
    // scripts before it) with ticks of script time: what they printed, the
    // runtime error (or the terminal one), the pools after them and what
    // reached the console (the error reports with their call chains).
    std::string Observe(const std::vector<std::string> &texts, int ticks)
    {
        std::string output;
        for (const std::string &text : texts)
        {
            ScrHarness_WriteScript("t", text);
            std::string error;
            if (!ScrHarness_Load("t", &error))
                return output + "compile error: " + error;
            Scr_ClearLastRuntimeError();
            if (m_reportErrors)
                Scr_SetDeveloperFlags(true, false, true);
            if (!Com_Guarded([&] { output += ScrHarness_RunMain("t", ticks); }))
            {
                output += ScrHarness_Output() + " terminal: " + Com_ErrorMessage();
                break;
            }
        }
        ReleaseHogs();
        return output + " | " + Scr_LastRuntimeError() + " | " + PoolLine() + " | console: " + ScrHarness_TakeConsole();
    }

    // Observe in a child process, from the script system as it stands, with
    // the short paths on or off: a terminal error ends only that child, and
    // both runs start alike.
    std::string ObserveApart(const std::vector<std::string> &texts, int ticks, bool plain)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return "no pipe";
        const pid_t child = fork();
        if (child == 0)
        {
            close(fds[0]);
            Scr_SetShortCalls(!plain);
            const std::string result = Observe(texts, ticks);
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

    bool m_reportErrors = false; // the developer switch: errors reported, and ending the run

    template <size_t N>
    void CompareRows(const Row (&rows)[N])
    {
        for (const Row &row : rows)
            CompareRuns({row.source}, row.ticks, row.output);
    }
    void CompareRuns(const std::vector<std::string> &sources, int ticks, const char *expected)
    {
        SCOPED_TRACE(sources.back());
        const std::string shortForm = ObserveApart(sources, ticks, false);
        const std::string plainForm = ObserveApart(sources, ticks, true);
        EXPECT_EQ(shortForm, plainForm);
        fprintf(stderr, "DUMP %s\n", shortForm.c_str());
        if (expected)
        {
            EXPECT_EQ(shortForm.substr(0, shortForm.find(" | ")), expected);
        }
    }
};

// Recursion, sums folded into returns (wrapping as the plain add wraps, over
// other kinds as the plain add takes them), callees returning counted kinds.
TEST_F(ScrVmCallEdge, ResultsAndPoolsMatchThePlainCalls)
{
    const Row rows[] = {
        {"main() { println(fib(12)); }\n"
         "fib(n) { if (n < 2) { if (n == 0) probe(); return n; } return fib(n - 1) + fib(n - 2); }",
         0, nullptr},
        // the fold over ints at the edges of the range
        {"main() { x = 0; println(s(x + 2147483647), \" \", m(x + 0)); }\n"
         "s(n) { return id(n + 0) + id(n + 0); }\nm(n) { return id(n - 2147483647) + id(n - 7); }\n"
         "id(a) { return a; }",
         0, "-2 2147483642\n"},
        // callees ending with their parameter holding a counted value
        {"main() { x = 1; println(k(x + 0), \" \", k(x + 1), \" \", k(x + 2)); probe(); }\n"
         "k(n) { return v(n + 0) + v(n + 1); }\n"
         "v(a) { if (a == 1) a = \"t\" + a; if (a == 2) a = (a, 1, 2); if (a == 3) a = []; probe(); return 1; }",
         0, nullptr},
        // the next callee names its parameter otherwise
        {"main() { x = 1; println(k(x + 0)); }\nk(n) { return f(n + 0) + g(n + 1); }\nf(a) { return a; }\n"
         "g(b) { probe(); return b * 10; }",
         0, nullptr},
        // a callee whose parameter is no longer at its bucket's head
        {"main() { x = 1; println(k(x + 0)); probe(); }\nk(n) { return v(n + 0) + v(n + 1); }\n"
         "v(a) { if (a == 1) collide(); probe(); return a; }",
         0, nullptr},
        // the fold meeting floats, strings, vectors, undefined and arrays
        {"main() { x = 1; println(k(x + 0), \" \", k(x + 1), \" \", k(x + 2)); println(k(x + 3)); "
         "println(k(x + 4)); println(\"on\"); }\n"
         "k(n) { return v(n + 0) + v(n + 10); }\n"
         "v(a) { if (a == 1) return 1.5; if (a == 2) return \"s\"; if (a == 3) return (1, 2, 3); "
         "if (a == 4) return; if (a == 5) return []; return a; }",
         0, nullptr},
        // a callee returning an object whose only holder is the return
        {"main() { x = 1; t = mk(x + 0); println(t.size, \" \", mk(x + 1).size + n(x + 2)); }\n"
         "mk(a) { r = []; r[0] = a; return r; }\nn(a) { probe(); return a; }",
         0, nullptr},
    };
    CompareRows(rows);
}

// Selves whose release matters: an entity object whose last script holder
// detaches it, a struct dropped by its caller mid-call down to the call
// threads' own holds.
TEST_F(ScrVmCallEdge, SelvesReleasedMidCallMatchThePlainCalls)
{
    const Row rows[] = {
        {"main() { e = ent(); x = e g(1); probe(); println(x); }\n"
         "g(a) { return f(a + 0) + f(a + 1); }\nf(a) { probe(); return a; }",
         0, nullptr},
        {"main() { ent() g(1); probe(); println(\"end\"); }\n"
         "g(a) { return f(a + 0) + f(a + 1); }\nf(a) { probe(); return a; }",
         0, nullptr},
        {"main() { level.t = newstruct(); level.t.v = 5; println(level.t g(1)); probe(); }\n"
         "g(a) { return f(a + 0) + f(a + 1) + f(a + 2); }\n"
         "f(a) { if (a == 1) level.t = undefined; probe(); return a + self.v; }",
         0, nullptr},
        // a struct self held by the caller's local until the calls are over
        {"main() { t = newstruct(); t.v = 2; println(t g(1)); probe(); t = undefined; probe(); }\n"
         "g(a) { return f(a + 0) + f(a + 1) + f(a + 2); }\nf(a) { probe(); return a * self.v; }",
         0, nullptr},
        // a method's callee on another self returning into a call on the
        // caller's own
        {"main() { x = 1; t = newstruct(); level.t = t; u = t; println(t f(x + 0) + f(x + 1) + t f(x + 2)); probe(); }\n"
         "f(a) { probe(); if (self == level) return a; return a * 100; }",
         0, nullptr},
        // the entity going while its method's callees run
        {"main() { e = ent(); e.v = 1; e thread g(1); e = undefined; probe(); println(\"end\"); }\n"
         "g(a) { self endon(\"death\"); println(f(a + 0) + f(a + 1)); println(\"g\"); }\n"
         "f(a) { if (a == 1) detach(); probe(); return a; }",
         1, nullptr},
    };
    CompareRows(rows);
}

// Notifies, endons and waits inside callees: registered by the callee on its
// self, by a thread it starts, fired between two calls of a recursion, ending
// the caller's own thread while the callee runs; waits of zero and the end of
// the frame.
TEST_F(ScrVmCallEdge, NotifiesEndonsAndWaitsMatchThePlainCalls)
{
    const Row rows[] = {
        {"main() { thread w(); x = 1; println(f(x + 0) + f(x + 1)); level notify(\"go\"); }\n"
         "w() { level waittill(\"go\"); println(\"woken\"); }\n"
         "f(a) { if (a == 1) level notify(\"go\"); println(\"f\", a); return a; }",
         1, nullptr},
        {"main() { x = 2; println(r(x + 2)); level notify(\"stop\"); println(\"on\"); }\n"
         "r(n) { if (n == 2) self endon(\"stop\"); if (n < 1) return 1; return r(n - 1) + r(n - 2); }",
         1, nullptr},
        {"main() { x = 1; println(f(x + 0) + f(x + 1)); level notify(\"stop\"); probe(); }\n"
         "f(a) { thread t(a); return a; }\nt(a) { level endon(\"stop\"); wait 0.05; println(\"t\", a); }",
         2, nullptr},
        // the caller's thread ended by an endon the callee fires
        {"main() { thread c(); println(\"main\"); probe(); }\n"
         "c() { level endon(\"stop\"); x = 1; println(f(x + 0) + f(x + 1)); println(\"after\"); }\n"
         "f(a) { if (a == 1) level notify(\"stop\"); probe(); return a; }",
         1, nullptr},
        {"main() { thread c(); level notify(\"stop\"); println(\"main\"); probe(); }\n"
         "c() { x = 1; println(f(x + 0) + f(x + 1)); println(\"after\"); }\n"
         "f(a) { level endon(\"stop\"); if (a == 1) wait 0.05; return a; }",
         2, nullptr},
        // recursion whose notify wakes a waiter between two calls
        {"main() { thread w(); x = 3; println(r(x + 0)); }\n"
         "w() { for (;;) { level waittill(\"tick\", v); println(\"w\", v); } }\n"
         "r(n) { level notify(\"tick\", n); if (n < 1) return 1; return r(n - 1) + r(n - 2); }",
         1, nullptr},
        // a notify from native code inside the callee, and the thread dump
        {"main() { thread w(); x = 1; println(f(x + 0) + f(x + 1)); }\n"
         "w() { level waittill(\"go\"); println(\"woken\"); dump(); }\n"
         "f(a) { if (a == 1) nativego(); dump(); return a; }",
         1, nullptr},
        {"main() { x = 1; println(f(x + 0) + f(x + 1)); probe(); }\nf(a) { wait 0; return a; }", 2,
         nullptr},
        {"main() { thread o(); x = 1; println(f(x + 0) + f(x + 1)); probe(); }\n"
         "o() { waittillframeend; println(\"o\"); }\nf(a) { waittillframeend; println(\"f\", a); return a; }",
         2, nullptr},
    };
    CompareRows(rows);
}

// Running out of objects or children exactly where a short call (or a
// return into one) needs its thread object and parameter.
TEST_F(ScrVmCallEdge, PoolsRunningOutMatchThePlainCalls)
{
    const Row rows[] = {
        {"main() { x = 1; hogobjects(1); println(f(x + 0) + f(x + 1)); unhog(); }\nf(a) { return a; }", 0,
         nullptr},
        {"main() { x = 1; hogobjects(1); println(g(x + 0)); unhog(); }\n"
         "g(a) { return f(a + 0) + f(a + 1); }\nf(a) { return a; }",
         0, nullptr},
        {"main() { x = 1; hogobjects(0); println(f(x + 0)); unhog(); }\nf(a) { return a; }", 0, nullptr},
        // the last object and child taken by a callee that returns into the
        // next call
        {"main() { x = 1; hogobjects(2); hogchildren(2); println(g(x + 0)); unhog(); }\n"
         "g(a) { return f(a + 0) + f(a + 1) + f(a + 2); }\nf(a) { probe(); return a; }",
         0, nullptr},
        // a runtime error deep in a recursion of short calls, its report
        // naming every caller
        {"main() { x = 4; println(r(x + 0)); }\nr(n) { if (n < 1) return \"s\" - n; return r(n - 1) + r(n - 2); }", 0,
         nullptr},
        {"main() { x = 1; hogchildren(1); println(f(x + 0) + f(x + 1)); unhog(); }\nf(a) { return a; }",
         0, nullptr},
        {"main() { x = 1; hogchildren(1); println(g(x + 0)); unhog(); }\n"
         "g(a) { return f(a + 0) + f(a + 1); }\nf(a) { return a; }",
         0, nullptr},
    };
    CompareRows(rows);
}

// Scripts released and loaded again between runs: the code (and its
// execution copy) moves under the same calls, one run leaving a thread
// waiting inside a callee as its scripts go.
TEST_F(ScrVmCallEdge, ReloadedScriptsMatchThePlainCalls)
{
    const std::string fib = "fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }\n";
    CompareRuns({"main() { println(fib(9)); }\n" + fib,
                 "pad(a, b) { return a + b; }\nmain() { x = 1; println(fib(x + 7), pad(x, x)); }\n" + fib,
                 "main() { thread w(); println(fib(8)); }\nw() { x = 1; println(f(x + 0) + f(x + 1)); }\n"
                 "f(a) { if (a == 2) level waittill(\"never\"); return a; }\n" + fib,
                 "main() { println(fib(7)); }\n" + fib},
                0, "34\n212\n21\n13\n");
}

// With the developer switch on, a runtime error inside short callees is
// reported with the whole chain of callers and ends the run, as it does
// from plain ones.
TEST_F(ScrVmCallEdge, ErrorReportsMatchThePlainCalls)
{
    m_reportErrors = true;
    const Row rows[] = {
        {"main() { x = 3; println(r(x + 0)); }\nr(n) { if (n < 1) return \"s\" - n; return r(n - 1) + r(n - 2); }", 0,
         nullptr},
        {"main() { x = 1; println(f(x + 0) + f(x + 1)); }\nf(a) { if (a == 2) return a.size; return a; }", 0,
         nullptr},
    };
    CompareRows(rows);
}

// Developer script compiles its own code around the same calls: the short
// paths meet it as they meet normal code.
TEST_F(ScrVmCallEdge, DeveloperScriptMatchesThePlainCalls)
{
    ScrHarness_Stop();
    Start(true);
    const Row rows[] = {
        {"main() { println(fib(10)); /# println(\"dev\"); #/ }\n"
         "fib(n) { /# if (n == 0) probe(); #/ if (n < 2) return n; return fib(n - 1) + fib(n - 2); }",
         0, nullptr},
        {"main() { x = 1; println(f(x + 0) + f(x + 1)); }\nf(a) { /# probe(); #/ return a; }", 0,
         nullptr},
    };
    CompareRows(rows);
}

} // namespace
