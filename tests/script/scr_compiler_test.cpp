// Script compiler and loading: programs compiled from script files and run
// against their expected output, the compile errors of bad programs, the byte
// code of the forms the compiler must produce, files, includes and handles.
#include "script/scr_bytecode.h"
#include "script/scr_compiler.h"
#include "script/scr_debug.h"
#include "tests/support/scr_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

class ScrCompiler : public testing::Test
{
protected:
    void SetUp() override { ScrHarness_Start(); }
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
