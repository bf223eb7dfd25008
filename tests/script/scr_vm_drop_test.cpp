// A drop that ends the level from inside a script call (a terminal error, or
// any runtime error in developer mode) leaves the running calls, their locals
// and what only they reach, the values on the stack and the fields of entity
// objects in use. The level's shutdown then resets the variable pools whole:
// every string and vector those held is given back before, so the string
// table and the memory tree end where they were before the level's scripts
// ran. A drop with no script call in progress (game code notifying in
// developer mode) leaves only what that code pushed: the shutdown gives it
// back too, and the value stack ends empty.
#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "script/scr_memorytree.h"
#include "script/scr_string.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "tests/support/scr_assembler.h"
#include "tests/support/scr_harness.h"
#include "tests/support/scr_print_capture.h"
#include "universal/com_error.h"
#include "win32/sys_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

std::vector<uint16_t> s_bigBlocks;   // MT_MAX_ALLOC_BYTES each
std::vector<uint16_t> s_smallBlocks; // one node each
ScrFunctionHandle s_child;
// A string the test holds across the row: a value released once too often
// takes it out of the table before the row ends.
ScrStringId s_held;

void GiveBackTree()
{
    for (uint16_t block : s_bigBlocks)
        MT_ReleaseIndex(MT_MAX_ALLOC_BYTES, block);
    for (uint16_t block : s_smallBlocks)
        MT_ReleaseIndex(1, block);
    s_bigBlocks.clear();
    s_smallBlocks.clear();
}

// exhausttree(...): reads its arguments as strings (an int argument becomes a
// string in its slot), pushes a string and a vector, then takes the memory
// tree's largest blocks until it runs out: the terminal error, raised with the
// call's arguments and results on the stack.
void Hb_ExhaustTree()
{
    for (int i = 0; i < Scr_ParamCount(); ++i)
        Scr_ReadParamStringId(i);
    const float v[3] = {4, 5, 6};
    Scr_PushResultVector(v);
    Scr_PushResultString("pushed by exhausttree");
    for (;;)
        s_bigBlocks.push_back(MT_AllocIndex(MT_MAX_ALLOC_BYTES));
}

struct Row
{
    const char *name;
    const char *source;
    int ticks;
    bool developer; // runtime errors drop the level too
    const char *error;
};

class ScrVmDrop : public testing::Test
{
protected:
    // Each row starts from a new string table, so that a string one row
    // kept cannot hide the same text kept by the next.
    void Start()
    {
        ScrHarness_Start(false);
        ScrHarness_AddBuiltin("exhausttree", Hb_ExhaustTree);
        // Takes every free node of the memory tree, raising nothing.
        ScrHarness_AddBuiltin("filltree", [] {
            for (int n = ScrAsm_FreeTreeNodes(); n > 0; --n)
                s_smallBlocks.push_back(MT_AllocIndex(1));
        });
        // Leave no object, or no child, free (the reset takes them back).
        ScrHarness_AddBuiltin("fillobjects", [] {
            while (Scr_ObjectsInUse() < SCR_OBJECT_POOL_SIZE - 1)
                Scr_NewObject(SCR_STRUCT, 0, 0);
        });
        ScrHarness_AddBuiltin("fillchildren", [] {
            while (Scr_ChildrenInUse() < SCR_CHILD_POOL_SIZE - 1)
                Scr_AllocAnonVariable();
        });
        ScrHarness_AddBuiltin("newstruct", [] { Scr_PushResultNewStruct(); });
        ScrHarness_AddBuiltin("ent", [] { Scr_PushResultObject(Scr_EntityObjectId(SCR_CLASS_ENTITY, 3)); });
        ScrHarness_AddBuiltin("advance", [] { Sys_AdvanceTestClock(1000); });
        // startchild(x): starts child(s) from native code with a new string
        // s, on the slot under its own argument.
        ScrHarness_AddBuiltin("startchild", [] {
            Scr_PushResultString("native thread argument");
            Scr_ReleaseObjectRef(Scr_RunObjectThread(s_child, Scr_LevelObject(), 1));
        });
        // startpair(...): starts child(a, b) from native code with s_held
        // twice, on the slots its own arguments had.
        ScrHarness_AddBuiltin("startpair", [] {
            Scr_PushResultStringId(s_held);
            Scr_PushResultStringId(s_held);
            Scr_ReleaseObjectRef(Scr_RunObjectThread(s_child, Scr_LevelObject(), 2));
        });
        // nativego(x): notifies level of "go" from native code with a new
        // string argument, on the slot under its own argument.
        ScrHarness_AddBuiltin("nativego", [] {
            const ScrStringId go = Scr_InternText("go");
            Scr_PushResultString("native notify argument");
            Scr_NotifyObject(Scr_LevelObject(), go, 1);
            Scr_ReleaseString(go);
        });
        s_held = Scr_InternText("held by the test");
    }
    void TearDown() override
    {
        GiveBackTree();
        ScrHarness_Stop();
    }

    // After the level's shutdown: the strings in use (the test's own among
    // them) and the memory tree's free nodes are what they were before the
    // run, and the value stack is empty.
    void ExpectGivenBack(int strings, int freeNodes, const ScrValue *paramTop)
    {
        EXPECT_EQ(Scr_StringCount(), strings);
        EXPECT_EQ(ScrAsm_FreeTreeNodes(), freeNodes);
        EXPECT_EQ(Scr_ParamTop(), paramTop);
        EXPECT_EQ(Scr_PushedCount(), 0);
        Scr_ReleaseString(s_held);
        s_held = 0;
    }

    // Runs main() of the row until the drop, then shuts the level down as the
    // game does after it: the strings in use and the memory tree's free
    // nodes are what they were before main() ran.
    void RunRow(const Row &row)
    {
        SCOPED_TRACE(row.name);
        Start();
        ScrHarness_WriteScript("t", row.source);
        std::string error;
        ASSERT_TRUE(ScrHarness_Load("t", &error)) << error;
        s_child = ScrHarness_Function("t", "child");
        ScrHarness_FinishPass();
        Scr_SetDeveloperFlags(true, false, row.developer);
        const int strings = Scr_StringCount();
        const int freeNodes = ScrAsm_FreeTreeNodes();
        const ScrValue *paramTop = Scr_ParamTop();
        ScrPrintCapture capture;
        EXPECT_FALSE(Com_Guarded([&] { ScrHarness_RunMain("t", row.ticks); })) << ScrHarness_Output();
        capture.Stop();
        EXPECT_NE(std::string(Com_ErrorMessage()).find(row.error), std::string::npos) << Com_ErrorMessage();
        EXPECT_NE(Scr_CallDepth(), 0);
        GiveBackTree();
        Scr_ShutdownLevelObjects(true);
        ExpectGivenBack(strings, freeNodes, paramTop);
        EXPECT_EQ(Scr_ObjectsInUse(), 0);
        EXPECT_EQ(Scr_ChildrenInUse(), 1);
        Com_ResetErrorStateForTests();
        ScrHarness_Stop();
    }
};

constexpr const char *TREE = "failed memory allocation for script usage";

TEST_F(ScrVmDrop, EveryStringAndVectorTheRunHeldIsGivenBack)
{
    const Row rows[] = {
        {"the stack of the running calls",
         "main() { x = 7; println(\"a\" + x, f(\"b\" + x, (x, 1, 2)), (x, 2, 3)); }\n"
         "f(s, v) { return s + g(v, \"c\" + 7); }\n"
         "g(v, s) { return v + (exhausttree() + s); }",
         0, false, TREE},
        {"locals, and an array and a struct only the running frame reaches",
         "main() { x = 7; s = \"local\" + x; v = (x, 1, 2); a = []; a[\"key\" + x] = \"entry\" + x; a[0] = (x, 2, 3);\n"
         "  st = newstruct(); st.f = \"field\" + x; st.v = (x, 3, 4); st.a = a; b = a; b[1] = \"copy\" + x;\n"
         "  deeper(a, st); }\n"
         "deeper(a, st) { k = []; k[\"inner\" + 7] = a; st.k = k; exhausttree(); }",
         0, false, TREE},
        {"fields of the level object and of an entity object",
         "main() { x = 7; level.s = \"level\" + x; level.v = (x, 1, 2); e = ent(); e.s = \"entity\" + x;\n"
         "  e.v = (x, 2, 3); e.a = []; e.a[\"key\" + x] = \"entry\" + x; e = undefined; exhausttree(); }",
         0, false, TREE},
        {"the arguments and results of a built-in call in progress",
         "main() { x = 7; exhausttree(\"arg\" + x, 1234567, (x, 1, 2)); }", 0, false, TREE},
        {"a nested call in a thread woken by a notify",
         "main() { thread waiter(); wait 0.05; level notify(\"go\", \"notify argument\" + 7, (7, 1, 2)); }\n"
         "waiter() { level waittill(\"go\", s, v); t = s + \"!\"; inner(t, v); }\n"
         "inner(t, v) { w = v + (1, 1, 1); println(t + w, exhausttree()); }",
         2, false, TREE},
        {"a slot lent to a thread started from native code",
         "main() { x = 7; println(startchild(\"dropped argument\" + x), \"lent\" + x, (x, 1, 2)); }\n"
         "child(s) { t = s + \"!\"; exhausttree(); }",
         0, false, TREE},
        {"a slot lent to a notify from native code, whose match fails in developer mode",
         "main() { thread waiter(); wait 0.05; x = 7; println(nativego(\"dropped argument\" + x), \"lent\" + x); }\n"
         "waiter() { level waittillmatch(\"go\", 5); }",
         2, true, "unmatching types"},
        {"a character read from a string when no string can be made",
         "main() { x = 7; s = \"%Z\" + x; filltree(); c = s[1]; }", 0, false, TREE},
        {"a vector divided by a vector with a zero in developer mode",
         "main() { x = 7; v = (x, 1, 2); w = (x, 0, 1); level.w = w; println(v / w); }", 0, true, "divide by 0"},
        {"a thread started from native code too deep, in developer mode",
         "main() { r(); }\nr() { startpair(1, 2, 3); r(); }\nchild(a, b) { }", 0, true,
         "script stack overflow (too many embedded function calls)"},
        {"a waittill whose stack cannot be saved",
         "main() { x = 7; e = \"event\" + x; s = \"local\" + x; o = newstruct(); filltree(); o waittill(e); }", 0,
         false, TREE},
        {"a wait whose thread finds no variable free to queue it",
         "main() { x = 7; s = \"local\" + x; v = (x, 1, 2); fillchildren(); wait 0.05; }", 0, false,
         "exceeded maximum number of script variables"},
        {"a waittill whose thread finds no variable free to register it",
         "main() { x = 7; e = \"event\" + x; o = newstruct(); fillchildren(); o waittill(e); }", 0, false,
         "exceeded maximum number of script variables"},
        {"a notify that wakes a waittill when no variable is free to queue it",
         "main() { thread waiter(); wait 0.05; fillchildren(); level notify(\"go\", \"argument\" + 7, (7, 1, 2)); }\n"
         "waiter() { x = 7; s = \"local\" + x; level waittill(\"go\", a, v); }",
         2, false, "exceeded maximum number of script variables"},
        {"a notify whose arguments need a larger saved stack when the memory tree is full",
         "main() { thread waiter(); wait 0.05; x = 7; s = \"local\" + x; filltree();\n"
         "  level notify(\"go\", 1, 2, 3, 4, 5, 6, 7); }\n"
         "waiter() { x = 7; s = \"local\" + x; level waittill(\"go\", a); }",
         2, false, TREE},
        {"a call that finds no object free",
         "main() { x = 7; s = \"local\" + x; v = (x, 1, 2); fillobjects(); f(s + \"!\"); }\nf(s) { }", 0, false,
         "exceeded maximum number of script variables"},
        {"a runtime error whose recovery finds no object free",
         "main() { x = 7; s = \"local\" + x; v = (x, 1, 2); o = undefined; fillobjects(); o.f = s; }", 0, false,
         "exceeded maximum number of script variables"},
        {"an endless loop in developer mode",
         "main() { x = 7; s = \"local\" + x; v = (x, 1, 2); for (;;) { advance(); t = s + \"!\"; } }", 0, true,
         "potential infinite loop in script"},
        {"a plain runtime error in developer mode",
         "main() { x = 7; s = \"local\" + x; v = (x, 1, 2); println(s, v, 1 / (x - 7)); }", 0, true,
         "divide by 0"},
    };
    for (const Row &row : rows)
        RunRow(row);
}

// Game code notifies with no script call in progress; a waittillmatch's
// comparison fails in developer mode, which drops the level from inside the
// notification, with its arguments still on the stack.
TEST_F(ScrVmDrop, ADeveloperDropAtCallDepthZeroGivesBackTheNotifyArguments)
{
    Start();
    ScrHarness_WriteScript("t", "main() { thread waiter(); }\nwaiter() { level waittillmatch(\"go\", 5); }");
    std::string error;
    ASSERT_TRUE(ScrHarness_Load("t", &error)) << error;
    ScrHarness_FinishPass();
    const int strings = Scr_StringCount();
    const int freeNodes = ScrAsm_FreeTreeNodes();
    const ScrValue *paramTop = Scr_ParamTop();
    ScrHarness_RunMain("t");
    Scr_SetDeveloperFlags(true, false, true);
    const ScrStringId go = Scr_InternText("go");
    ScrPrintCapture capture;
    EXPECT_FALSE(Com_Guarded([&] {
        const float v[3] = {1, 2, 3};
        Scr_PushResultVector(v);
        Scr_PushResultString("native notify argument");
        Scr_PushResultStringId(s_held);
        Scr_NotifyObject(Scr_LevelObject(), go, 3);
    }));
    capture.Stop();
    EXPECT_NE(std::string(Com_ErrorMessage()).find("unmatching types"), std::string::npos) << Com_ErrorMessage();
    EXPECT_EQ(Scr_CallDepth(), 0);
    Scr_ReleaseString(go);
    Scr_ShutdownLevelObjects(true);
    ExpectGivenBack(strings, freeNodes, paramTop);
    Com_ResetErrorStateForTests();
}

} // namespace
