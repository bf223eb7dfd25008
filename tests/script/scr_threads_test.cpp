// Threads, waits and notifications in the orders that servers meet them, as
// compiled scripts: an endon and a waittill on one event, a thread woken and
// then ended before it runs, frame-end against wait 0, waittillmatch over
// undefined, floats and failed comparisons, threads parked when the entity
// they wait on goes away, fields of freed entities, the entity field an
// element store names while its index runs script, threads ended by what they
// started, and the level's end with threads in every state. Every script
// leaves the variable pools and the memory tree as it found them unless its
// threads still wait, and the level's end leaves every pool empty.
#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "tests/support/scr_assembler.h"
#include "tests/support/scr_harness.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

ScrFunctionHandle s_native;

struct ScriptCase
{
    const char *script;
    const char *output;
    const char *error;
    bool leavesVariables; // threads still wait, or fields stay on entities
};

class ScrThreadsScript : public testing::Test
{
protected:
    void SetUp() override { Start(); }
    void TearDown() override { Stop(); }

    static void Start()
    {
        ScrHarness_Start();
        Scr_InitClassArrays();
        ScrHarness_AddBuiltin("spawnstruct", [] { Scr_PushResultNewStruct(); });
        ScrHarness_AddBuiltin("getent",
                              [] { Scr_PushResultObject(Scr_EntityObjectId(SCR_CLASS_ENTITY, Scr_ReadParamInt(0))); });
        // runnative(): runs native() of the script on level from native
        // code, as the game's callbacks do, in a run nested in the caller's.
        ScrHarness_AddBuiltin("runnative", [] { Scr_ReleaseObjectRef(Scr_RunLevelThread(s_native)); });
        // The game frees an entity: its object is detached now and freed
        // with the others between frames.
        ScrHarness_AddBuiltin("freeent", [] { Scr_DetachEntityObject(SCR_CLASS_ENTITY, Scr_ReadParamInt(0)); });
    }

    // The level's end frees every thread, wait and list, whatever state the
    // script left them in: only the scratch variable stays.
    static void Stop()
    {
        ScrHarness_Stop();
        Scr_ShutdownClassArrays();
        EXPECT_EQ(Scr_ObjectsInUse(), 0);
        EXPECT_EQ(Scr_ChildrenInUse(), 1);
    }

    struct Result
    {
        std::string output;
        std::string error; // the last runtime error
        int objects;       // objects and children left in use by the run
        int children;
        int treeNodes; // memory-tree nodes (saved stacks, vectors) left taken
    };

    // Runs main() of the text on a fresh script system, then game frames
    // (detached entities freed, the due threads run, time advanced) until
    // nothing more can be due.
    static Result Run(const std::string &text)
    {
        Stop();
        Start();
        ScrHarness_WriteScript("t", text);
        std::string error;
        if (!ScrHarness_Load("t", &error))
            return Result{"compile error: " + error, "", 0, 0, 0};
        s_native = ScrHarness_Function("t", "native");
        ScrHarness_FinishPass();
        Scr_ClearLastRuntimeError();
        const int objects = Scr_ObjectsInUse();
        const int children = Scr_ChildrenInUse();
        const int freeNodes = ScrAsm_FreeTreeNodes();
        ScrHarness_RunMain("t");
        for (int i = 0; i < 10; ++i)
        {
            Scr_FreeDetachedEntities();
            Scr_AdvanceTime();
        }
        return Result{ScrHarness_Output(), Scr_LastRuntimeError(), Scr_ObjectsInUse() - objects,
                      Scr_ChildrenInUse() - children, freeNodes - ScrAsm_FreeTreeNodes()};
    }

    template <size_t N> static void CheckAll(const ScriptCase (&cases)[N])
    {
        for (const ScriptCase &c : cases)
        {
            SCOPED_TRACE(c.script);
            const Result r = Run(c.script);
            EXPECT_EQ(r.output, c.output);
            EXPECT_EQ(r.error, c.error);
            if (!c.leavesVariables)
            {
                EXPECT_EQ(r.objects, 0);
                EXPECT_EQ(r.children, 0);
                EXPECT_EQ(r.treeNodes, 0);
            }
        }
    }
};


TEST_F(ScrThreadsScript, NotificationOrders)
{
    const ScriptCase cases[] = {
        // One notify meets the thread's endon and its waittill: it ends and
        // never runs on, whichever listener is taken first.
        {"main() { s = spawnstruct(); s thread w(); wait 0.05; s notify(\"ev\"); wait 0.05; println(\"done\"); }\n"
         "w() { self endon(\"ev\"); self waittill(\"ev\"); println(\"woke\"); }",
         "done\n", "", false},
        // Woken, then ended by the next notify before its time entry runs:
        // it never runs, and the arguments appended to its stack go.
        {"main() { level thread w(); wait 0.05; s = spawnstruct(); level notify(\"a\", s, [], (1, 2, 3), \"str\"); "
         "level notify(\"stop\"); println(\"n\"); }\n"
         "w() { level endon(\"stop\"); level waittill(\"a\", x, y, z, q); println(\"never\"); }",
         "n\n", "", false},
        // The same with the endon in a called function: the caller goes on
        // with an undefined result in the same frame.
        {"main() { level thread w(); wait 0.05; level notify(\"a\", 1); level notify(\"stop\"); println(\"n\"); }\n"
         "w() { x = f(); println(\"back \", x); }\n"
         "f() { level endon(\"stop\"); level waittill(\"a\", v); println(\"never\"); }",
         "n\nback undefined\n", "", false},
        // One notify ends the endon'd function of one thread and wakes the
        // waittill of another on the same object and event.
        {"main() { s = spawnstruct(); s thread w(); wait 0.05; s notify(\"go\"); println(\"same\"); }\n"
         "w() { self endon(\"go\"); self thread x(); self waittill(\"never\"); }\n"
         "x() { self waittill(\"go\"); println(\"x woke\"); }",
         "same\nx woke\n", "", false},
        // Five threads on one object, each with an endon and a waittill.
        {"main() { s = spawnstruct(); for (i = 0; i < 5; i++) s thread w(i); wait 0.05; s notify(\"ev\"); wait 0.05; "
         "println(\"done\"); }\n"
         "w(i) { self endon(\"ev\"); self waittill(\"ev\"); println(\"woke \", i); }",
         "done\n", "", false},
        // Due now: wait 0 joins the last end, waittillframeend the first;
        // the newest of the last end runs first, the frame-end threads last
        // in their own order.
        {"main() { level thread a(); level thread b(); level thread c(); }\n"
         "a() { waittillframeend; println(\"a\"); }\nb() { wait 0; println(\"b\"); }\n"
         "c() { wait 0; println(\"c\"); waittillframeend; println(\"c2\"); }",
         "c\nb\na\nc2\n", "", false},
        // Endons of functions that returned are gone with them.
        {"main() { s = spawnstruct(); s thread f(); s = undefined; wait 0.05; println(\"end\"); }\n"
         "f() { level endon(\"x\"); o = spawnstruct(); o endon(\"y\"); wait 0.05; }",
         "end\n", "", false},
    };
    CheckAll(cases);
}
TEST_F(ScrThreadsScript, WaittillmatchValues)
{
    const ScriptCase cases[] = {
        // undefined matches undefined.
        {"main() { level thread w(); wait 0.05; level notify(\"m\", undefined); wait 0.05; println(\"end\"); }\n"
         "w() { level waittillmatch(\"m\", undefined); println(\"matched\"); }",
         "matched\nend\n", "", false},
        // An int match value against a float argument within the tolerance.
        {"main() { level thread w(); wait 0.05; level notify(\"m\", 1.0000001); wait 0.05; println(\"end\"); }\n"
         "w() { level waittillmatch(\"m\", 1); println(\"matched\"); }",
         "matched\nend\n", "", false},
        // A comparison that fails with an error is reported and skips the
        // listener, no arguments do not match, and the thread stays
        // registered for the notify that matches.
        {"main() { level thread w(); wait 0.05; level notify(\"m\", undefined); level notify(\"m\"); "
         "level notify(\"m\", 2); level notify(\"m\", 1, 2); wait 0.05; println(\"end\"); }\n"
         "w() { level waittillmatch(\"m\", 1); println(\"matched\"); }",
         "matched\nend\n", "pair 'undefined' and '1' has unmatching types 'undefined' and 'int'", false},
    };
    CheckAll(cases);
}

TEST_F(ScrThreadsScript, EntitiesGoingAway)
{
    const ScriptCase cases[] = {
        // The waited-on entity goes: the function holding an endon elsewhere
        // is kept (parked); when that endon fires the thread goes on in its
        // caller with an undefined result.
        {"main() { e = getent(40); e thread t(); wait 0.05; freeent(40); e = undefined; wait 0.1; "
         "level notify(\"stop\"); wait 0.05; println(\"end\"); }\n"
         "t() { x = f(); println(\"back \", x); }\n"
         "f() { level endon(\"stop\"); self waittill(\"ev\"); println(\"never\"); }",
         "back undefined\nend\n", "", false},
        // The same with the endons in the thread's first function, one of
        // them on the entity itself: the parked stack survives that endon's
        // removal, and the endon left ends the thread.
        {"main() { e = getent(43); e thread w(); wait 0.05; freeent(43); e = undefined; wait 0.1; "
         "level notify(\"stop\"); wait 0.05; println(\"end\"); }\n"
         "w() { level endon(\"stop\"); self endon(\"death\"); self waittill(\"ev\"); println(\"never\"); }",
         "end\n", "", false},
        // Endons in two frames, all on the entity that goes: the whole
        // thread ends.
        {"main() { e = getent(41); e thread t(); wait 0.05; freeent(41); e = undefined; wait 0.1; println(\"end\"); }\n"
         "t() { x = f(); println(\"back \", x); }\nf() { self endon(\"stop\"); g(); }\n"
         "g() { self endon(\"other\"); self waittill(\"ev\"); }",
         "end\n", "", false},
        // A freed entity's fields are gone and take no new ones.
        {"main() { e = getent(4); e.foo = 3; freeent(4); wait 0.05; println(e.foo); e.bar = 1; println(\"after\"); }",
         "undefined\nafter\n", "cannot set field of removed entity", false},
        // The index of an element store through an entity field runs script
        // that stores another entity's field: each store reaches its own.
        {"main() { e = getent(25); e.arr = []; e.arr[f()] = 1; println(e.arr.size, \" \", e.arr[0]); g = getent(26); "
         "println(g.x); }\n"
         "f() { g = getent(26); g.x = 5; return 0; }",
         "1 1\n5\n", "", true},
        // Arrays made on the way by a nested element store through an
        // entity field.
        {"main() { e = getent(21); e.a[0][1] = 5; println(e.a[0][1], \" \", e.a.size); e.a[0][1] = undefined; "
         "println(e.a[0].size); }",
         "5 1\n0\n", "", true},
    };
    CheckAll(cases);
}
// A thread ended by an endon while it runs under the thread it started, from
// a script or from native code: it ends once control comes back to it; the
// started thread and the functions it called go on.
TEST_F(ScrThreadsScript, RunningThreadsEndedByWhatTheyStarted)
{
    const ScriptCase cases[] = {
        {"main() { level thread a(); println(\"main on\"); }\n"
         "a() { level endon(\"stop\"); thread b(); println(\"never\"); }\n"
         "b() { level notify(\"stop\"); println(\"b on\"); wait 0.05; println(\"b later\"); }",
         "b on\nmain on\nb later\n", "", false},
        {"main() { level thread a(); println(\"main on\"); }\n"
         "a() { x = f(); println(\"a got \", x); }\n"
         "f() { level endon(\"stop\"); thread b(); println(\"never\"); return 1; }\n"
         "b() { level notify(\"stop\"); println(\"b on\"); }",
         "b on\na got undefined\nmain on\n", "", false},
        {"main() { level thread a(); println(\"main on\"); }\n"
         "a() { level endon(\"stop\"); runnative(); println(\"never\"); }\n"
         "native() { level notify(\"stop\"); println(\"native on\"); wait 0.05; println(\"native later\"); }",
         "native on\nmain on\nnative later\n", "", false},
        {"main() { level thread a(); println(\"main on\"); }\n"
         "a() { x = f(); println(\"a got \", x); }\n"
         "f() { level endon(\"stop\"); y = runnative(); println(\"never\"); return 1; }\n"
         "native() { level notify(\"stop\"); println(\"native on\"); }",
         "native on\na got undefined\nmain on\n", "", false},
        {"main() { level thread a(); println(\"main on\"); }\n"
         "a() { level endon(\"stop\"); runnative(); println(\"never\"); }\n"
         "native() { x = g(); println(\"native got \", x); }\n"
         "g() { level notify(\"stop\"); println(\"g on\"); return 2; }",
         "g on\nnative got 2\nmain on\n", "", false},
        // Two endons of one thread fire in turn: the inner one's record went
        // with its function.
        {"main() { level thread a(); wait 0.05; level notify(\"outer\"); level notify(\"inner\"); wait 0.05; "
         "println(\"end\"); }\n"
         "a() { x = f(); println(\"a got \", x); }\nf() { level endon(\"outer\"); g(); }\n"
         "g() { level endon(\"inner\"); s = spawnstruct(); s endon(\"q\"); wait 1000; }",
         "a got undefined\nend\n", "", false},
    };
    CheckAll(cases);
}
// The level ends with threads in every state: waiting for a time with
// endons, waiting for a notify, parked after their entity went, woken with
// arguments but not run yet, due at the frame's end, and a struct that holds
// itself and has a waiter. The teardown finds every pool empty.
TEST_F(ScrThreadsScript, TheLevelsEndFreesThreadsInEveryState)
{
    ScrHarness_WriteScript("t", "main() { e = getent(50); e thread parked(); level thread timed(); level thread notified(); "
                                "level thread woken(); level thread frameend(); s = spawnstruct(); s.me = s; "
                                "s thread onstruct(s); freeent(50); }\n"
                                "parked() { x = f(); }\n"
                                "f() { level endon(\"stop\"); a = []; a[0] = spawnstruct(); self waittill(\"ev\"); }\n"
                                "timed() { level endon(\"q\"); v = (1, 2, 3); s = \"str\"; wait 1000; }\n"
                                "notified() { o = spawnstruct(); o endon(\"z\"); level waittill(\"never\", a); }\n"
                                "onstruct(s) { s endon(\"x\"); s waittill(\"y\"); }\n"
                                "woken() { level waittill(\"w\", a, b, c); }\n"
                                "frameend() { level endon(\"fe\"); waittillframeend; }");
    std::string error;
    ASSERT_TRUE(ScrHarness_Load("t", &error)) << error;
    ScrHarness_RunMain("t");
    Scr_FreeDetachedEntities();
    const ScrStringId w = Scr_InternText("w");
    Scr_PushResultString("third");
    const float v[3] = {1, 2, 3};
    Scr_PushResultVector(v);
    Scr_PushResultNewStruct();
    Scr_NotifyObject(Scr_LevelObject(), w, 3);
    Scr_ReleaseString(w);
    EXPECT_EQ(ScrHarness_Output(), "");
}
} // namespace
