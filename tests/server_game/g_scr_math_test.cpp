// Random numbers, scalar math, vectors and strings called from a compiled
// game-type script: each case prints an expression's value or names the
// runtime error it raises.
#include "tests/server_game/g_scr_player_fixture.h"

#include "universal/com_math.h"
#include "universal/com_print.h"
#include "tests/support/engine_env.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
// Each test compiles short script functions through the fixture's Start, calls them by name
// through Run, and compares the returned text and the fixture's error member with expected values.
// The table tests hand rows of ExprCase to RunCases, which builds one script from all of them, so
// the rows share a compile but run as separate functions. The NaN and seed tests write their own
// scripts because they need a looser match or the engine's state between calls. Start has to
// succeed before Run, and error is read only after the Run it belongs to.
struct ExprCase
{
    const char *body;     // statements of the case's function
    // Compared only when error is "", so rows that expect an error leave it empty.
    const char *printed;  // what println printed
    // Matched as a whole string, so a message that ends in a newline needs that newline here too.
    const char *error;    // the runtime error, "" for none
};

// Adds table running to the player-method fixture, whose Start, Run and error member do the
// compiling, calling and error capture.
class ScriptMath : public PlayerMethodTest
{
protected:
    // Runs every case as its own function of one script.
    void RunCases(const std::vector<ExprCase> &cases)
    {
        std::string script;
        // The row's index becomes the function name: row 0 with body println(1); turns into
        // case0() with that one statement. The loop below rebuilds the same names, so both must
        // count the same way.
        for (size_t i = 0; i < cases.size(); ++i)
            script += "case" + std::to_string(i) + "()\n{\n" + cases[i].body + "\n}\n";
        // All bodies form one script, so a single row that does not compile stops the whole table
        // here. The assertion leaves only RunCases, not its caller, which is harmless while
        // RunCases is the last statement of a test.
        ASSERT_EQ(Start(script), "");
        for (size_t i = 0; i < cases.size(); ++i)
        {
            // Run comes before the checks because error describes the latest call; running the
            // next case first would pair a row with another row's error.
            const std::string printed = Run("case" + std::to_string(i));
            // After an error the statement goes on with undefined.
            if (!*cases[i].error)
            {
                EXPECT_EQ(printed, cases[i].printed) << cases[i].body;
            }
            // Checked for rows without an error as well, where it proves that nothing was raised.
            // A mismatch does not stop the loop, so one run reports every failing row.
            EXPECT_EQ(error, cases[i].error) << cases[i].body;
        }
    }
};

// Random draws cannot be predicted here, so the loop rows print only values outside the allowed
// range and expect no output. The upper bound is exclusive: randomintrange(-5, -3) may give -5 or
// -4, and randomint(1) can only give 0.
TEST_F(ScriptMath, RandomNumbersAndScalarMath)
{
    // Trigonometry works in degrees. int() cuts toward zero, as -2.7 giving -2 shows, so the
    // tan(45) row adds 0.5 after scaling to absorb a result slightly below 1. The lowest int is
    // spelled -2147483647 - 1 because 2147483648 alone does not fit an int.
    RunCases({
        {"println(randomint(1), randomint(1));", "00\n", ""},
        {"println(randomint(0));", "", "RandomInt parm must be positive integer.\n"},
        {"println(randomint(-4));", "", "RandomInt parm must be positive integer.\n"},
        {"println(randomintrange(5, 5));", "", "RandomIntRange range must be positive integer.\n"},
        {"println(randomintrange(5, 3));", "", "RandomIntRange range must be positive integer.\n"},
        {"for (i = 0; i < 200; i++) { v = randomintrange(-5, -3); if (v < -5 || v > -4) println(v); }", "", ""},
        {"for (i = 0; i < 200; i++) { v = randomint(2147483647); if (v < 0) println(v); }", "", ""},
        {"println(randomfloatrange(2, 1));", "", "Scr_RandomFloatRange range must be positive float.\n"},
        {"println(randomfloatrange(1, 1));", "", "Scr_RandomFloatRange range must be positive float.\n"},
        {"for (i = 0; i < 200; i++) { v = randomintrange(-3, 3); if (v < -3 || v > 2) println(v); }", "", ""},
        {"for (i = 0; i < 200; i++) { v = randomint(7); if (v < 0 || v > 6) println(v); }", "", ""},
        {"for (i = 0; i < 200; i++) { v = randomfloat(2); if (v < 0 || v >= 2) println(v); }", "", ""},
        {"for (i = 0; i < 200; i++) { v = randomfloatrange(-1, 1); if (v < -1 || v >= 1) println(v); }", "", ""},
        // Both ends of the int range: the width is not computed in 32 bits.
        {"v = randomintrange(-2147483647 - 1, 2147483647); println(v >= -2147483647 - 1);", "1\n", ""},
        {"println(sin(90), \" \", cos(0), \" \", int(tan(45) * 1000 + 0.5));", "1 1 1000\n", ""},
        {"println(tan(90) > 1000000);", "1\n", ""},
        {"println(asin(1), \" \", acos(1), \" \", atan(1));", "90 0 45\n", ""},
        {"println(asin(-1), \" \", acos(-1));", "-90 180\n", ""},
        {"println(asin(1.0001));", "", "1.0001 out of range"},
        {"println(acos(-2));", "", "-2 out of range"},
        {"println(int(\"42abc\"), \" \", int(-2.7), \" \", int(7), \" \", int(\"  -12\"), \" \", int(\"x\"));",
         "42 -2 7 -12 0\n", ""},
        {"println(int(\"99999999999999999999\"), \" \", int(\"-99999999999999999999\"));", "2147483647 -2147483648\n",
         ""},
        // Floats outside the int range saturate, NaN converts to 0 and
        // fails every range test.
        {"println(int(100000.0 * 100000.0 * 100000.0), \" \", int(-100000.0 * 100000.0 * 100000.0));",
         "2147483647 -2147483648\n", ""},
        {"println(int(sqrt(-1)));", "0\n", ""},
        {"println(randomfloatrange(sqrt(-1), 1));", "", "Scr_RandomFloatRange range must be positive float.\n"},
        {"println(int((1, 2, 3)));", "", "cannot cast vector to int"},
        {"println(abs(-3), \" \", min(2, 5), \" \", max(2, 5), \" \", min(4, 4), \" \", max(-1, -1));",
         "3 2 5 4 -1\n", ""},
        {"println(floor(2.7), \" \", ceil(2.2), \" \", floor(-2.5), \" \", sqrt(16));", "2 3 -3 4\n", ""},
    });
}

// Kept out of the RunCases tables because those compare the error as a whole string.
TEST_F(ScriptMath, NaNIsOutOfRange)
{
    ASSERT_EQ(Start("nan()\n{\n    println(asin(sqrt(-1)));\n}\n"), "");
    Run("nan");
    // A substring search accepts both nan and -nan, since the sign printed for a NaN can differ
    // between platforms.
    EXPECT_NE(error.find("nan out of range"), std::string::npos) << error;
}

// The calls form a chain: each expected value is computed from the seed left by the call before,
// so reordering or adding a draw changes every later expectation.
TEST_F(ScriptMath, RandomDrawsAdvanceTheSharedSeedOnlyWhenAccepted)
{
    ASSERT_EQ(Start("draw()\n{\n    println(randomint(1000));\n}\nbad()\n{\n    randomint(0);\n}\n"
                    "wide()\n{\n    println(randomintrange(-2147483647 - 1, 2147483647));\n}\n"
                    "floats()\n{\n    a = randomfloat(32768);\n    b = randomfloatrange(-32768, 0);\n"
                    "    println(a, \" \", b);\n}\n"),
              "");
    // Set after Start, so that nothing done while compiling can shift the known starting point.
    Com_SharedRandomSeed = 12345;
    // One step of the generator, in unsigned arithmetic that wraps at 32 bits. From 12345 it gives
    // 2644521496.
    const uint32_t expectedSeed = 12345u * 214013u + 2531011u;
    // The top 15 bits of the seed are the draw, 0 to 32767, scaled by the range and divided by
    // 32768, so the result stays below 1000. Here the draw is 20176, and 20176 * 1000 / 32768 cuts
    // down to 615.
    const int expected = static_cast<int>((static_cast<int64_t>(expectedSeed >> 17) * 1000) >> 15);
    EXPECT_EQ(Run("draw"), std::to_string(expected) + "\n");
    EXPECT_EQ(Com_SharedRandomSeed, expectedSeed);
    // Collection covers only the rejected call, so the text searched below comes from it alone.
    EngineEnv_StartPrintCollect();
    Run("bad");
    const std::string printed = EngineEnv_Printed();
    EngineEnv_StopPrintCollect();
    // The rejected argument must leave the seed untouched; the wide draw below is predicted from
    // this same value.
    EXPECT_EQ(Com_SharedRandomSeed, expectedSeed);
    // Besides the script error, the rejected value itself is printed to the console.
    EXPECT_NE(printed.find("RandomInt parm: 0  "), std::string::npos);

    // The whole int range: the draw spreads over all of it, not over a
    // width that wrapped in 32 bits.
    const uint32_t wideSeed = expectedSeed * 214013u + 2531011u;
    // The width is 4294967295, and its product with a 15-bit draw stays below 2^47, well inside 64
    // bits. The draw here is 9582, which gives -2147483648 + 1255931903 = -891551745.
    const int64_t wide = INT64_C(-2147483648) + ((INT64_C(4294967295) * (wideSeed >> 17)) >> 15);
    EXPECT_EQ(Run("wide"), std::to_string(wide) + "\n");
    // A float draw is the 15-bit draw over 32768 of the range.
    const uint32_t firstFloat = wideSeed * 214013u + 2531011u;
    // The script makes its two float draws in separate statements, a before b, so b uses the seed
    // one step after a's.
    const uint32_t secondFloat = firstFloat * 214013u + 2531011u;
    // Both ranges are 32768 wide, which cancels the division by 32768: the draw itself is the
    // offset from the lower bound. The results are whole numbers that a float holds exactly, so
    // they print without a fraction.
    const int second = -32768 + static_cast<int>(secondFloat >> 17);
    EXPECT_EQ(Run("floats"), std::to_string(firstFloat >> 17) + " " + std::to_string(second) + "\n");
}

// The nearest-point rows show a clamp to the segment: x of 20 gives the end at 10, and -3 gives
// the start at 0. vectorfromlinetopoint returns the point minus its foot on the line, so (5, 3, 0)
// against the x axis leaves (0, 3, 0). closer is strict, so equal distances print 0.
TEST_F(ScriptMath, VectorsAndAngles)
{
    // Positive pitch looks down: pitch 90 gives a forward z of -1, and straight up comes back as
    // pitch 270. In the combined-angles row u[0] is shifted by 1000.5 and back by 1000, so that
    // int() rounds properly even for a value slightly below zero; 0.5 becomes 1500.5, then 500.
    RunCases({
        {"println(vectorfromlinetopoint((0, 0, 0), (10, 0, 0), (5, 3, 0)));", "(0, 3, 0)\n", ""},
        {"println(vectorfromlinetopoint((0, 0, 0), (10, 0, 0), (7, 0, 0)));", "(0, 0, 0)\n", ""},
        {"println(vectorfromlinetopoint((1, 1, 1), (1, 1, 1), (7, 0, 0)));", "",
         "The two points on the line must be different from each other"},
        {"println(pointonsegmentnearesttopoint((0, 0, 0), (10, 0, 0), (20, 5, 0)));", "(10, 0, 0)\n", ""},
        {"println(pointonsegmentnearesttopoint((0, 0, 0), (10, 0, 0), (-3, 5, 0)));", "(0, 0, 0)\n", ""},
        {"println(pointonsegmentnearesttopoint((0, 0, 0), (10, 0, 0), (4, 5, 0)));", "(4, 0, 0)\n", ""},
        {"println(pointonsegmentnearesttopoint((2, 0, 0), (2, 0, 0), (4, 5, 0)));", "",
         "Line segment must not have zero length"},
        {"println(distance((0, 0, 0), (3, 4, 12)), \" \", distance2d((0, 0, 0), (3, 4, 12)), \" \","
         " distancesquared((1, 0, 0), (3, 0, 0)));",
         "13 5 4\n", ""},
        {"println(length((3, 4, 0)), \" \", lengthsquared((3, 4, 0)), \" \", vectordot((1, 2, 3), (4, 5, 6)));",
         "5 25 32\n", ""},
        {"println(closer((0, 0, 0), (1, 0, 0), (2, 0, 0)), closer((0, 0, 0), (3, 0, 0), (2, 0, 0)),"
         " closer((0, 0, 0), (2, 0, 0), (0, 2, 0)));",
         "100\n", ""},
        {"println(vectornormalize((0, 0, 5)), vectornormalize((0, 0, 0)));", "(0, 0, 1)(0, 0, 0)\n", ""},
        {"println(vectornormalize((0, 0, 5), 1));", "", "wrong number of arguments to vectornormalize!"},
        {"println(vectornormalize());", "", "wrong number of arguments to vectornormalize!"},
        {"println(vectortoangles((0, -1, 0)), vectortoangles((0, 0, 1)));", "(0, 270, 0)(270, 0, 0)\n", ""},
        {"println(vectortoangles());", "", "wrong number of arguments to vectortoangle!"},
        {"println(vectortoangles((0, 0, 1), 1));", "", "wrong number of arguments to vectortoangle!"},
        {"println(vectorlerp((0, 0, 0), (10, 20, 30), 0.5));", "(5, 10, 15)\n", ""},
        {"println(vectorlerp((0, 0, 0), (10, 20, 30)));", "", "wrong number of arguments to vectorlerp"},
        {"println(vectorlerp((0, 0, 0), (10, 20, 30), 0.5, 1));", "", "wrong number of arguments to vectorlerp"},
        {"f = anglestoforward((0, 90, 0)); println(int(f[0] * 1000), \" \", int(f[1] * 1000), \" \", int(f[2]));",
         "0 1000 0\n", ""},
        {"f = anglestoforward((90, 0, 0)); println(int(f[2] * 1000));", "-1000\n", ""},
        {"r = anglestoright((0, 90, 0)); println(int(r[0] * 1000), \" \", int(r[1] * 1000));", "1000 0\n", ""},
        {"u = anglestoup((0, 0, 0)); println(int(u[2] * 1000));", "1000\n", ""},
        {"a = combineangles((0, 30, 0), (0, 60, 0)); println(int(a[1] + 0.5));", "90\n", ""},
        // The first argument's axis is the first operand: the forward of yaw 90
        // stays and the up leans by 30 degrees (the other order pitches the
        // forward instead).
        {"a = combineangles((0, 90, 0), (30, 0, 0)); f = anglestoforward(a); u = anglestoup(a);"
         " println(int(f[1] * 1000 + 0.5), \" \", int(u[0] * 1000 + 1000.5) - 1000, \" \", int(u[2] * 1000 + 0.5));",
         "1000 500 866\n", ""},
        {"println(distance((0, 0, 0), 5));", "", "type int is not a vector"},
    });
}

// Vectors far from unit size: a square that leaves the float range on the
// way must not turn a length, a direction or a nearest point into 0, inf or
// NaN when the answer itself is an ordinary float.
TEST_F(ScriptMath, HugeAndTinyVectorsKeepTheirLengthAndDirection)
{
    // h is 1e20, t is 1e-23: their squares are out of the float range.
    RunCases({
        {"h = 100000.0 * 100000.0 * 100000.0 * 100000.0; "
         "println(vectornormalize((h, 0, 0)), vectornormalize((0, 0 - h, 0)));",
         "(1, 0, 0)(0, -1, 0)\n", ""},
        {"t = 1.0 / 100000.0 / 100000.0 / 100000.0 / 100000.0 / 1000.0; "
         "println(vectornormalize((0, 0, t)));",
         "(0, 0, 1)\n", ""},
        {"h = 100000.0 * 100000.0 * 100000.0 * 100000.0; "
         "println(int(length((h, h, 0)) / h * 1000 + 0.5), \" \","
         " int(distance((0, 0, 0), (0, h, h)) / h * 1000 + 0.5), \" \","
         " int(distance2d((h, 0, 5), (0, 0, 0)) / h * 1000 + 0.5));",
         "1414 1414 1000\n", ""},
        {"t = 1.0 / 100000.0 / 100000.0 / 100000.0 / 100000.0 / 1000.0; "
         "println(int(length((t, t, 0)) / t * 1000 + 0.5), \" \","
         " int(distance((t, 0, 0), (0, 0, 0)) / t * 1000 + 0.5));",
         "1414 1000\n", ""},
        {"h = 100000.0 * 100000.0 * 100000.0 * 100000.0; "
         "println(closer((0, 0, 0), (h, 0, 0), (h * 2, 0, 0)), closer((0, 0, 0), (h * 2, 0, 0), (h, 0, 0)));",
         "10\n", ""},
        {"h = 100000.0 * 100000.0 * 100000.0 * 100000.0; "
         "v = vectorfromlinetopoint((0, 0, 0), (h, 0, 0), (h / 2, h, 0));"
         " println(int(v[0] / h * 1000 + 0.5), \" \", int(v[1] / h * 1000 + 0.5));",
         "0 1000\n", ""},
        {"t = 1.0 / 100000.0 / 100000.0 / 100000.0 / 100000.0 / 1000.0; "
         "p = pointonsegmentnearesttopoint((0, 0, 0), (0, 0, t), (0, 5, t / 2));"
         " println(int(p[2] / t * 1000 + 0.5), \" \", p[1]);",
         "500 0\n", ""},
        // NaN stays NaN, without an error.
        {"n = sqrt(-1); v = vectornormalize((n, 0, 0)); println(v[0] == v[0]);", "0\n", ""},
    });
}

// getsubstr takes an exclusive end and clamps both positions to the text, so -2 to 2 yields the
// first two characters. strtok treats each character of its second argument as a delimiter and
// drops empty pieces, which is why "a,,b;c;" has three.
TEST_F(ScriptMath, Strings)
{
    // Outputs run together without separators: 1001023 is the sizes 10, 0 and 1023. A result may
    // hold 1023 characters, and 1024 raises the error. The literal with \xe9 is split before the b
    // because b is a hex digit and would otherwise join the escape.
    RunCases({
        {"println(issubstr(\"hello\", \"ell\"), issubstr(\"hello\", \"\"), issubstr(\"hello\", \"x\"));", "110\n",
         ""},
        {"println(\"[\" + getsubstr(\"abcde\", 2) + \"]\");", "[cde]\n", ""},
        {"println(\"[\" + getsubstr(\"abcde\", 1, 3) + \"]\");", "[bc]\n", ""},
        {"println(\"[\" + getsubstr(\"abcde\", 3, 3) + \"]\");", "[]\n", ""},
        {"println(\"[\" + getsubstr(\"abcde\", -2, 2) + \"][\" + getsubstr(\"abcde\", 9) + \"][\" +"
         " getsubstr(\"abcde\", 3, 99) + \"]\");",
         "[ab][][de]\n", ""},
        {"println(tolower(\"MiXeD 42_Z\"));", "mixed 42_z\n", ""},
        {"t = strtok(\"a,,b;c;\", \",;\"); println(t.size, t[0], t[1], t[2]);", "3abc\n", ""},
        {"t = strtok(\",,;;\", \",;\"); println(t.size);", "0\n", ""},
        {"t = strtok(\"one two\", \" \"); println(t[1]);", "two\n", ""},
        {"d = \"\"; for (i = 0; i < 1100; i++) d = d + \"x\"; t = strtok(\"a,b\", d + \",\"); println(t.size);", "2\n",
         ""},
        {"s = \"\"; for (i = 0; i < 2000; i++) s = s + \"a\"; println(getsubstr(s, 5, 2147483647 - 1));", "",
         "string too long"},
        {"s = \"\"; for (i = 0; i < 2000; i++) s = s + \"a\"; println(getsubstr(s, 1990).size,"
         " getsubstr(s, 2147483647, -2147483647 - 1).size, getsubstr(s, -2147483647 - 1, 1023).size);",
         "1001023\n", ""},
        {"s = \"\"; for (i = 0; i < 1023; i++) s = s + \"A\"; println(tolower(s).size);", "1023\n", ""},
        {"s = \"\"; for (i = 0; i < 1023; i++) s = s + \"A\"; s = s + \"B\"; println(tolower(s));", "",
         "string too long"},
        // Each piece of strtok has the same limit.
        {"s = \"\"; for (i = 0; i < 1023; i++) s = s + \"a\"; t = strtok(\",\" + s + \",b\", \",\"); "
         "println(t[0].size, t[1]);",
         "1023b\n", ""},
        {"s = \"\"; for (i = 0; i < 1024; i++) s = s + \"a\"; strtok(\"b,\" + s, \",\");", "",
         "string too long"},
        // Bytes above 127 and colour codes are characters like any other.
        {"println(tolower(\"^1\xc4Z\xe9\"));", "^1\xc4z\xe9\n", ""},
        {"t = strtok(\"a\xe9\xe9" "b\xe9\", \"\xe9\"); println(t.size, t[0], t[1]);", "2ab\n", ""},
        // No delimiter: the whole text is the one piece.
        {"t = strtok(\"a b\", \"\"); println(t.size, t[0]);", "1a b\n", ""},
        {"println(getsubstr(12345, 1, 3), tolower(7));", "237\n", ""},
        // Texts made for the call (numbers turned into text, joined strings)
        // are held only by the arguments, which the result array replaces:
        // every piece is still cut from them.
        {"t = strtok(12345, 3); println(t.size, t[0], \"|\", t[1]);", "212|45\n", ""},
        {"s = \"b;c\"; t = strtok(\"a;\" + s, \";\"); println(t.size, t[0], t[1], t[2]);", "3abc\n", ""},
        {"d = \";\"; t = strtok(\"aa;bb,cc\", d + \",\"); println(t.size, t[0], t[1], t[2]);", "3aabbcc\n", ""},
    });
}
} // namespace
