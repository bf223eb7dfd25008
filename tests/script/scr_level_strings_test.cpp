// Script strings and memory-tree nodes across level ends: a level that loads
// scripts and an animation tree, leaves threads waiting on time and on
// notifies holding strings, vectors and animation values, and ends, gives
// back every string and every node it took; so does a level whose tree file
// fails to build.
#include "script/scr_animtree.h"
#include "script/scr_compiler.h"
#include "script/scr_string.h"
#include "script/scr_vm.h"
#include "tests/support/engine_env.h"
#include "tests/support/scr_assembler.h"
#include "tests/support/scr_harness.h"
#include "universal/com_error.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

const char *const kTree = "walk\n"
                          "Run : loopsync\n"
                          "{\n"
                          "    jog\n"
                          "    spare\n"
                          "}\n"
                          "unused\n";

const char *const kScript = "#using_animtree(\"people\");\n"
                            "main()\n"
                            "{\n"
                            "    level.name = \"lvl\" + 1;\n"
                            "    level.anims[0] = %walk;\n"
                            "    level.anims[\"Key\" + 2] = %jog;\n"
                            "    level.vec = (4, 5, 6) + (1, 1, 1);\n"
                            "    s = \"held\" + 3;\n"
                            "    level thread waiter(s);\n"
                            "    level thread timed(\"t\" + 4, (7, 8, 9) * 2);\n"
                            "    wait 0.05;\n"
                            "    level notify(\"go\", \"arg\" + 5, (1, 2, 3) + (0, 0, 1));\n"
                            "    wait 0.05;\n"
                            "    println(level.got, \" \", level.name, \" \", level.anims.size);\n"
                            "    level waittill(\"never\" + s);\n"
                            "}\n"
                            "waiter(s)\n"
                            "{\n"
                            "    level endon(\"stop\" + s);\n"
                            "    level waittill(\"go\", a, v);\n"
                            "    level.got = a + v;\n"
                            "    level waittill(\"forever\" + s);\n"
                            "}\n"
                            "timed(x, v)\n"
                            "{\n"
                            "    wait 100;\n"
                            "}\n";

class ScrLevelStrings : public testing::Test
{
protected:
    void SetUp() override { ScrHarness_Start(); }
    void TearDown() override { ScrHarness_Stop(); }

    // The level's end as the game makes it: the scripts go, then the level's
    // objects with every thread still waiting.
    static void EndLevel()
    {
        ScrHarness_Release();
        Scr_ShutdownLevelObjects(true);
        Scr_InitVariables();
        Scr_InitLevelObjects();
    }
};

TEST_F(ScrLevelStrings, ALevelGivesBackEveryStringAndNode)
{
    EndLevel();
    const int strings = Scr_StringCount();
    const int nodes = ScrAsm_FreeTreeNodes();
    for (int level = 0; level < 3; ++level)
    {
        SCOPED_TRACE(level);
        ScrHarness_WriteFile("animtrees/people.atr", kTree);
        ScrHarness_WriteScript("t", kScript);
        std::string error;
        ASSERT_TRUE(ScrHarness_Load("t", &error)) << error;
        ScrHarness_FinishPass();
        ASSERT_TRUE(EngineEnv_Guarded([] { Scr_PreloadAnimTrees(1, nullptr); }, &error)) << error;
        EXPECT_EQ(ScrHarness_RunMain("t", 4), "arg5(1, 2, 4) lvl1 2\n");
        EXPECT_GT(Scr_StringCount(), strings);
        EndLevel();
        EXPECT_EQ(Scr_StringCount(), strings);
        EXPECT_EQ(ScrAsm_FreeTreeNodes(), nodes);
    }
}

// Instructions that fail on odd operands, each completed by the recovery
// with the script going on (developer off): every string and vector their
// operands held is given back by the end of the level.
TEST_F(ScrLevelStrings, FailedInstructionsGiveBackTheirOperands)
{
    EndLevel();
    const int strings = Scr_StringCount();
    const int nodes = ScrAsm_FreeTreeNodes();
    const char *const source = "main()\n"
                               "{\n"
                               "    s = \"k\" + 1;\n"
                               "    v = (1, 2, 3) + (0, 0, 1);\n"
                               "    a = [];\n"
                               "    a[\"x\" + 1] = \"y\" + 2;\n"
                               "    x = a[v + (1, 1, 1)];\n"
                               "    x = a[9000000];\n"
                               "    a[v + (0, 0, 2)] = s + \"e\";\n"
                               "    x = s - v;\n"
                               "    x = (s + \"m\") * (v + (1, 0, 0));\n"
                               "    t = s + \"f\";\n"
                               "    x = t.field;\n"
                               "    v.field = s + \"g\";\n"
                               "    x = v[3];\n"
                               "    switch (v + (2, 0, 0)) { case 1: break; }\n"
                               "    switch (s + \"w\") { case 1: break; }\n"
                               "    wait v + (3, 0, 0);\n"
                               "    level waittill(v + (4, 0, 0));\n"
                               "    level notify(v + (5, 0, 0), s + \"n\", v + (6, 0, 0));\n"
                               "    level endon(v + (7, 0, 0));\n"
                               "    t thread f(s + \"t\", v + (8, 0, 0));\n"
                               "    [[v + (9, 0, 0)]](s + \"p\");\n"
                               "    x = f(s + \"q\", v, 3, \"r\" + 4);\n"
                               "    x = t f(v);\n"
                               "    b = v + (0, 1, 0);\n"
                               "    b++;\n"
                               "    println(\"done \", s, \" \", v, \" \", a.size);\n"
                               "}\n"
                               "f(a, b)\n"
                               "{\n"
                               "    return a + b;\n"
                               "}\n";
    for (int level = 0; level < 2; ++level)
    {
        SCOPED_TRACE(level);
        ScrHarness_WriteScript("t", source);
        std::string error;
        ASSERT_TRUE(ScrHarness_Load("t", &error)) << error;
        EXPECT_EQ(ScrHarness_RunMain("t", 2), "done k1 (1, 2, 4) 1\n");
        EndLevel();
        EXPECT_EQ(Scr_StringCount(), strings);
        EXPECT_EQ(ScrAsm_FreeTreeNodes(), nodes);
    }
}

// A tree that cannot be built ends the level's loading with a drop; what the
// pass and the tree had interned goes with the scripts. (The drop itself
// publishes its message in dvars, which hold it as a string: a first drop
// puts those in place before the count is taken, and the nodes, which
// follow the message's length, are not compared.)
TEST_F(ScrLevelStrings, AFailedTreeBuildGivesBackItsStrings)
{
    std::string error;
    EXPECT_FALSE(EngineEnv_Guarded([] { Com_Error(ERR_DROP, "first drop"); }, &error));
    EndLevel();
    const int strings = Scr_StringCount();
    const char *const trees[] = {
        "walk\nwalk_b\n",                          // %jog is not in the tree
        "a\n{\n    jog\n}\nb\n{\n    jog\n}\nwalk\n", // jog is resolved twice
        "walk\njog : complete\n",                    // properties on a leaf
    };
    for (const char *tree : trees)
    {
        SCOPED_TRACE(tree);
        ScrHarness_WriteFile("animtrees/people.atr", tree);
        ScrHarness_WriteScript("t", "#using_animtree(\"people\");\nmain()\n{\n    a = %walk;\n    b = %jog;\n}\n");
        ASSERT_TRUE(ScrHarness_Load("t", &error)) << error;
        ScrHarness_FinishPass();
        EXPECT_FALSE(EngineEnv_Guarded([] { Scr_PreloadAnimTrees(1, nullptr); }, &error));
        EndLevel();
        EXPECT_EQ(Scr_StringCount(), strings);
    }
}

} // namespace
