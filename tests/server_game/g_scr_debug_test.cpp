// Debug drawing, assertions, type tests, dvars and the level time called from
// compiled scripts: parameter counts, results and error texts, and setdvar's
// protections (write-protected and secret dvars, the dvar limit).
#include "server_game/g_scr_common.h"

#include "client/client.h"

#include "tests/server_game/g_scr_fixture.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Runs the debug, assertion, type-test and dvar builtins from compiled scripts and compares what
// they print and which errors they raise. Each test lists statements with their expected output
// and error, passes the list to Start, prepares the native state those statements rely on, and
// then hands the list to RunTable. Effects a script cannot print are read afterwards from the
// client's debug lists or from the dvars themselves. The debug lists outlive a single test, so
// teardown resets them before the base fixture shuts down.
class ScrDebugBuiltins : public GameScriptTest
{
protected:
    void TearDown() override
    {
        // The local client's debug lists, as a program without one has them.
        CL_SetDebugLinesClientRunning(false);
        // The drawing test expects zero texts before its client runs, so texts left behind by an
        // earlier test would break that count.
        CL_ClearDebugTexts();
        GameScriptTest::TearDown();
    }
};

TEST_F(ScrDebugBuiltins, DrawingAssertionsAndTypeTests)
{
    // The rows bracket the parameter counts: print3d refuses one and seven parameters but takes
    // five or six, and line refuses one but takes five or six. out joins its values without a
    // separator and ends with a semicolon, so 0111; means that undefined is not defined while 0,
    // an empty string and entity 1022 are. Numbers 1024 and -1 lie outside the entity range.
    const std::vector<ScrCallCase> cases = {
        {"print3d((0, 0, 0));", "", "illegal call to print3d()"},
        {"print3d((0, 0, 0), \"t\", (1, 0, 0), 1, 1, 5, 7);", "", "illegal call to print3d()"},
        {"print3d((0, 0, 0), \"t\", (1, 0, 0), 0.5, 2, 5);", "", ""},
        {"print3d((0, 0, 0), \"t\", 5);", "", "type int is not a vector"},
        {"line((0, 0, 0));", "", "illegal call to line()"},
        {"line((0, 0, 0), (1, 1, 1), (1, 0, 0), 1, 1, 20);", "", ""},
        {"print3d((0, 0, 0), \"t\", (1, 0, 0), 0.5, 2); line((0, 0, 0), (1, 1, 1), (1, 0, 0), 1, 1);", "", ""},
        {"assert(1);", "", ""},
        {"assert(0);", "", "assert fail"},
        {"assert(\"yes\");", "", "type string is not an int"},
        {"assertex(1);", "", ""},
        {"assertex(0, \"why\");", "", "assert fail: why"},
        {"assertmsg(\"always\");", "", "assert fail: always"},
        {"out(isdefined(undefined), isdefined(0), isdefined(\"\"), isdefined(getentbynum(1022)));", "0111;", ""},
        {"e = spawn(\"script_origin\", (0, 0, 0)); out(isdefined(e)); testfree(e); out(isdefined(e));", "1;0;", ""},
        {"out(isstring(\"a\"), isstring(&\"MP_A\"), isstring(5), isstring(undefined));", "1000;", ""},
        {"out(isalive(getentbynum(0)), isalive(getentbynum(1022)), isalive(5), isalive(undefined));", "1000;", ""},
        {"out(isdefined(getentbynum(1024)), isdefined(getentbynum(-1)), isdefined(getentbynum(1000)));", "000;", ""},
        {"out(getentbynum(0) == getentbynum(0));", "1;", ""},
    };
    ASSERT_EQ(Start(cases), "");
    // Alice takes entity 0, which the isalive row expects to be alive.
    AddPlayer(0, "Alice");
    RunTable(cases);
}

// With a local client's debug lists, print3d and line draw into them with
// their defaults filled in; without them (a dedicated server) nothing.
TEST_F(ScrDebugBuiltins, DrawingReachesTheLocalClientLists)
{
    // The second print3d and the first line leave out their optional parameters, so the lists must
    // show the defaults.
    const std::vector<ScrCallCase> cases = {
        {"print3d((1, 2, 3), \"hi\", (1, 0, 0), 0.5, 2, 5); print3d((4, 5, 6), \"plain\");", "", ""},
        {"line((0, 0, 0), (7, 8, 9)); line((0, 0, 0), (1, 1, 1), (0, 1, 0), 0.25, 1, 20);", "", ""},
    };
    ASSERT_EQ(Start(cases), "");
    // Running the print3d row once without a client proves that it stores nothing; the two texts
    // counted later therefore come from the second run alone.
    RunTable({cases[0]});
    EXPECT_EQ(CL_DebugTextCount(), 0) << "no client lists, nothing drawn";
    CL_SetDebugLinesClientRunning(true);
    RunTable(cases);

    ASSERT_EQ(CL_DebugTextCount(), 2);
    const DebugText *text = CL_DebugTextAt(0);
    EXPECT_STREQ(text->text, "hi");
    EXPECT_EQ(text->origin[2], 3.0f);
    EXPECT_EQ(text->colour[0], 1.0f);
    EXPECT_EQ(text->colour[1], 0.0f);
    EXPECT_EQ(text->colour[3], 0.5f);
    EXPECT_EQ(text->scale, 2.0f);
    EXPECT_EQ(text->frames, 5);
    // With just an origin and a string given, the green channel and the scale default to 1 and the
    // text lasts one frame.
    text = CL_DebugTextAt(1);
    EXPECT_STREQ(text->text, "plain");
    EXPECT_EQ(text->colour[1], 1.0f);
    EXPECT_EQ(text->scale, 1.0f);
    EXPECT_EQ(text->frames, 1);
    ASSERT_EQ(CL_DebugLineCount(), 2);
    // A line without options gets alpha 1, no depth test and a duration of 0, unlike the 1 that
    // print3d uses.
    const DebugLine *line = CL_DebugLineAt(0);
    EXPECT_EQ(line->end[1], 8.0f);
    EXPECT_EQ(line->colour[3], 1.0f);
    EXPECT_EQ(line->depthTest, 0);
    EXPECT_EQ(line->frames, 0);
    // The alpha is a parameter of its own after the colour vector: (0, 1, 0) and 0.25 end up
    // together in colour[0] to colour[3].
    line = CL_DebugLineAt(1);
    EXPECT_EQ(line->colour[0], 0.0f);
    EXPECT_EQ(line->colour[3], 0.25f);
    EXPECT_EQ(line->depthTest, 1);
    EXPECT_EQ(line->frames, 20);
    EXPECT_TRUE(CL_DebugLinesChanged());
}

TEST_F(ScrDebugBuiltins, DvarsAndTime)
{
    // Missing dvars read as empty text or 0, and integers stop at the first character that does
    // not fit: 12ab, a missing name and hello print 12, 0 and 0 as 1200. The last row has no
    // expected output yet, since the level time is known only after the start.
    const std::vector<ScrCallCase> cases = {
        {"out(getdvar(\"test_text\"), getdvar(\"test_missing\"), getdvar(\"test_vec\"));", "hello1 2.5 -3;", ""},
        {"out(getdvarint(\"test_digits\"), getdvarint(\"test_missing\"), getdvarint(\"test_text\"));", "1200;", ""},
        // Leading blanks and a sign are read; a hex prefix stops at its 0.
        {"out(getdvarint(\"test_blank\"), \" \", getdvarint(\"test_sign\"), \" \", getdvarint(\"test_hex\"));",
         "42 -7 0;", ""},
        {"out(getdvarint(\"test_huge\"), \" \", getdvarint(\"test_low\"));", "2147483647 -2147483648;", ""},
        {"out(getdvarfloat(\"test_float\"), getdvarfloat(\"test_missing\"));", "2.50;", ""},
        {"out(getdvar(\"rcon_password\"), getdvar(\"g_password\"));", "********;", ""},
        {"setdvar(\"test_new\", \"made\"); out(getdvar(\"test_new\"));", "made;", ""},
        {"setdvar(\"test_vec\", \"4 5 6\"); out(getdvar(\"test_vec\"));", "4 5 6;", ""},
        {"setdvar(\"test_num\", 7); out(getdvarint(\"test_num\") + 1);", "8;", ""},
        {"setdvar(\"test_loc\", &\"MP_A\", 5);", "", ""},
        {"setdvar(\"bad name\", 1);", "", "Dvar bad name has an invalid dvar name"},
        {"setdvar(\"\", 1);", "", ""},
        {"setdvar(\"test_ro\", 3); out(getdvarint(\"test_ro\"));", "3;", ""},
        {"setdvar(\"fs_homepath\", \"/tmp/elsewhere\"); out(getdvar(\"fs_homepath\"));", "/home/game;", ""},
        {"setdvar(\"rcon_password\", \"mine\");", "", ""},
        {"setdvar(\"RCON_PASSWORD\", \"mine\", 1);", "", ""},
        {"setdvar(\"test_marked\", 1, 1);", "", ""},
        {"setdvar(\"test_unmarked\", 1, 0);", "", ""},
        {"out(gettime());", "", ""},
    };
    ASSERT_EQ(Start(cases), "");
    Dvar_SetFromScript("test_text", "hello", false);
    Dvar_SetFromScript("test_digits", "12ab", false);
    Dvar_SetFromScript("test_float", "2.5", false);
    // Out-of-range text is held at the limits of int: this one reads as 2147483647, and
    // -3000000000x below as -2147483648.
    Dvar_SetFromScript("test_huge", "99999999999", false);
    Dvar_SetFromScript("test_blank", "  42", false);
    Dvar_SetFromScript("test_sign", "-7x", false);
    Dvar_SetFromScript("test_hex", "0x10", false);
    Dvar_SetFromScript("test_low", "-3000000000x", false);
    Dvar_DeclareVec3("test_vec", 1.0f, 2.5f, -3.0f, -10.0f, 10.0f, DVAR_NOFLAG, "test");
    // The read-only flag does not stop a script here, as setdvar still stores 3, while fs_homepath
    // keeps its value without raising an error.
    Dvar_DeclareInt("test_ro", 0, 0, 9, DVAR_READONLY, "test");
    // The server declared these already: code may set them.
    Dvar_AssignStringByName("fs_homepath", "/home/game");
    Dvar_AssignStringByName("rcon_password", "s3cret");
    // The cases are copied so that the final row can take the real level time, which means the
    // gettime row must stay last. The text sits in a named string so that its pointer remains
    // valid while the table runs.
    std::vector<ScrCallCase> table = cases;
    const std::string time = std::to_string(level.time) + ";";
    table.back().output = time.c_str();
    RunTable(table);

    // Setdvar joins its values with the byte 0x15 between a localized name and what follows. The
    // literal is split because the hex escape would otherwise take in the 5.
    EXPECT_STREQ(Dvar_ReadStringByName("test_loc"), "MP_A\x15" "5");
    EXPECT_STREQ(Dvar_ReadStringByName("rcon_password"), "s3cret") << "a script never sets a secret";
    // A third parameter of 1 sets the script info flag, and 0 leaves it off.
    EXPECT_TRUE(Dvar_LookupByName("test_marked")->flags & DVAR_SCRIPTINFO);
    EXPECT_FALSE(Dvar_LookupByName("test_unmarked")->flags & DVAR_SCRIPTINFO);
    EXPECT_TRUE(Dvar_LookupByName("test_new")->flags & DVAR_EXTERNAL);
}

TEST_F(ScrDebugBuiltins, ScriptsCannotExhaustTheDvarPool)
{
    const std::vector<ScrCallCase> cases = {
        {"setdvar(\"test_overflow\", 1);", "", "too many dvars"},
        {"setdvar(\"test_filler_0\", 2); out(getdvar(\"test_filler_0\"));", "2;", ""},
    };
    ASSERT_EQ(Start(cases), "");
    // Fills the pool up to the limit for scripts. Counting from 0 creates test_filler_0, which the
    // second row sets to 2 to show that existing dvars stay writable at the limit.
    for (int i = 0; Dvar_ScriptMayCreate(); ++i)
        Dvar_SetFromScript(("test_filler_" + std::to_string(i)).c_str(), "1", false);
    RunTable(cases);
    // The refused name must not have been registered before the error was raised.
    EXPECT_EQ(Dvar_LookupByName("test_overflow"), nullptr);
}
} // namespace
