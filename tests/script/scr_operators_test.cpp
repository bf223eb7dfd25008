// Value operators and casts: results and error texts, every operator over
// every pair of value kinds with counts balanced afterwards.
#include "script/scr_bytecode.h"
#include "script/scr_memorytree.h"
#include "script/scr_vm.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

namespace
{
// Runs the script value operators and casts on values built by hand and checks the result, the
// pending error text and the balance of counts. A test hands its operands to an operator or cast,
// which leaves the result in the first one and takes over the references of both. SetUp notes how
// many strings exist and TearDown expects that number again, so a value nobody released fails
// there and not at the line that lost it. Errors become pending instead of unwinding, so a test
// that provokes one clears it before its next operation.
class ScrOperators : public ::testing::Test
{
protected:
    int stringsBefore = 0;

    void SetUp() override
    {
        Scr_InitStrings();
        Scr_InitVariables();
        // Taken after both init calls, so strings interned by them belong to the baseline and are
        // not blamed on the test.
        stringsBefore = Scr_StringCount();
        // Errors return instead of unwinding, as while a notify compares.
        Scr_SetNoJump(true);
    }
    void TearDown() override
    {
        Scr_SetNoJump(false);
        EXPECT_EQ(Scr_ObjectsInUse(), 0);
        EXPECT_EQ(Scr_ChildrenInUse(), 1);
        EXPECT_EQ(Scr_StringCount(), stringsBefore);
    }

    // The braces set the first member of the union, which is unsigned; Int(-2) is stored as
    // 0xFFFFFFFE and reads back as -2 through u.i.
    static ScrValue Int(int i) { return ScrValue{{static_cast<uint32_t>(i)}, SCR_INT}; }
    static ScrValue Float(float f)
    {
        ScrValue v;
        // Assigned by member because the braces used by the other makers would reach the union's
        // unsigned member, not the float.
        v.u.f = f;
        v.type = SCR_FLOAT;
        return v;
    }
    static ScrValue String(const std::string &s, int type = SCR_STRING)
    {
        // The length counts the terminator, so "text" passes 5. The type only labels the value; a
        // localized string is interned the same way.
        return ScrValue{{Scr_InternString(s.c_str(), 0, static_cast<int>(s.size()) + 1)}, type};
    }
    static ScrValue Vector(float x, float y, float z)
    {
        const float v[3] = {x, y, z};
        return ScrValue{{Scr_NewVector(v)}, SCR_VECTOR};
    }

    // Applies the operator and returns the result's debug text (the result is
    // released); error: the pending message, which is then cleared.
    static std::string Apply(int op, ScrValue a, ScrValue b, std::string *error = nullptr)
    {
        // The result replaces a. b is not released here, on an error either, because the operator
        // has already given up its reference.
        Scr_ApplyBinaryOperator(op, &a, &b);
        if (error)
            *error = Scr_PendingError() ? Scr_PendingError() : "";
        // Cleared even when the caller did not ask for the text, since a pending error left behind
        // would mask the next one.
        Scr_ClearPendingError();
        return Text(a);
    }

    // The first letter tells the kind, so the int 5 gives "i5" and the string "5" gives "s5".
    // Kinds without a letter show their bare debug text, such as "undefined".
    static std::string Text(ScrValue v)
    {
        if (v.type == SCR_FLOAT)
        {
            char buffer[64];
            snprintf(buffer, sizeof buffer, "%g", v.u.f);
            return std::string("f") + buffer;
        }
        // Chosen before the cast, which turns v into a string and loses the original type.
        const std::string prefix = v.type == SCR_INT ? "i" : v.type == SCR_VECTOR ? "v" : v.type == SCR_STRING ? "s" : "";
        Scr_CastToDebugString(&v);
        // The text is copied out before the release, which may free the string it points to.
        const std::string text = prefix + Scr_StringText(static_cast<ScrStringId>(v.u.u));
        Scr_ReleaseValue(v);
        return text;
    }
};

TEST_F(ScrOperators, ResultsAndErrorTexts)
{
    struct Case
    {
        int op;
        // Makers instead of ready values, because the operator consumes its operands; each row
        // creates its own when it runs.
        ScrValue (*left)();
        ScrValue (*right)();
        // Checked for failing rows too: a type mismatch leaves undefined, while a division by zero
        // leaves a zero of the result's type, such as "i0" or "v(0, 0, 0)".
        const char *result;
        const char *error;
    };
    // The integer rows pin down wrapping: 65536 * 65536 is 2^32 and gives 0, and INT_MAX + 1 gives
    // INT_MIN. Shift counts use their low five bits, so 33 shifts by 1 and -1 shifts by 31.
    // Dividing two ints gives a float, 7 / 2 = 3.5. Float equality has a tolerance: 1 equals
    // 1.0000005 but not 1.000002.
    const Case cases[] = {
        {ScrOp_Equal, [] { return Int(1); }, [] { return Float(1.0000005f); }, "i1", ""},
        {ScrOp_Equal, [] { return Float(1.0f); }, [] { return Float(1.000002f); }, "i0", ""},
        {ScrOp_Divide, [] { return Int(7); }, [] { return Int(2); }, "f3.5", ""},
        {ScrOp_Modulus, [] { return Int(7); }, [] { return Int(-2); }, "i1", ""},
        {ScrOp_Modulus, [] { return Int(-7); }, [] { return Int(2); }, "i-1", ""},
        {ScrOp_Modulus, [] { return Int(INT_MIN); }, [] { return Int(-1); }, "i0", ""},
        {ScrOp_Divide, [] { return Int(INT_MIN); }, [] { return Int(-1); }, "f2.14748e+09", ""},
        {ScrOp_Add, [] { return Int(INT_MAX); }, [] { return Int(1); }, "i-2147483648", ""},
        {ScrOp_Multiply, [] { return Int(65536); }, [] { return Int(65536); }, "i0", ""},
        {ScrOp_ShiftLeft, [] { return Int(1); }, [] { return Int(33); }, "i2", ""},
        {ScrOp_ShiftRight, [] { return Int(-8); }, [] { return Int(1); }, "i-4", ""},
        {ScrOp_ShiftLeft, [] { return Int(1); }, [] { return Int(-1); }, "i-2147483648", ""},
        {ScrOp_Add, [] { return String("a"); }, [] { return Int(5); }, "sa5", ""},
        {ScrOp_Add, [] { return Float(2.5f); }, [] { return String("x"); }, "s2.5x", ""},
        {ScrOp_Add, [] { return String("v"); }, [] { return Vector(1, 2, 3); }, "sv(1, 2, 3)", ""},
        {ScrOp_Multiply, [] { return Vector(1, 2, 3); }, [] { return Float(2); }, "v(2, 4, 6)", ""},
        {ScrOp_Subtract, [] { return Int(1); }, [] { return Vector(1, 2, 3); }, "v(0, -1, -2)", ""},
        {ScrOp_Equal, [] { return ScrValue{{0}, SCR_UNDEFINED}; }, [] { return ScrValue{{0}, SCR_UNDEFINED}; }, "i1", ""},
        {ScrOp_NotEqual, [] { return String("a"); }, [] { return String("a"); }, "i0", ""},
        {ScrOp_LessEqual, [] { return Int(3); }, [] { return Float(3.0f); }, "i1", ""},
        {ScrOp_GreaterEqual, [] { return Int(2); }, [] { return Int(3); }, "i0", ""},
        {ScrOp_Less, [] { return Float(NAN); }, [] { return Float(1); }, "i0", ""},
        {ScrOp_Equal, [] { return ScrValue{{0}, SCR_UNDEFINED}; }, [] { return Int(0); }, "undefined",
         "pair 'undefined' and '0' has unmatching types 'undefined' and 'int'"},
        {ScrOp_Add, [] { return String("loc", SCR_LOCALIZED_STRING); }, [] { return String("s"); }, "undefined",
         "pair 'loc' and 's' has unmatching types 'localized string' and 'string'"},
        {ScrOp_Add, [] { return Vector(1, 2, 3); }, [] { return Float(1); }, "undefined",
         "pair '(1, 2, 3)' and '1' has unmatching types 'vector' and 'float'"},
        {ScrOp_Modulus, [] { return Int(5); }, [] { return Int(0); }, "i0", "divide by 0"},
        {ScrOp_Modulus, [] { return Float(5); }, [] { return Int(2); }, "undefined",
         "pair '5' and '2' has unmatching types 'float' and 'int'"},
        {ScrOp_Divide, [] { return Float(5); }, [] { return Float(0); }, "f0", "divide by 0"},
        {ScrOp_Divide, [] { return Int(5); }, [] { return Int(0); }, "f0", "divide by 0"},
        {ScrOp_Divide, [] { return Vector(4, 4, 4); }, [] { return Vector(1, 0, 1); }, "v(0, 0, 0)", "divide by 0"},
        {ScrOp_Divide, [] { return Vector(4, 4, 4); }, [] { return Vector(0, 1, 1); }, "v(0, 0, 0)", "divide by 0"},
        {ScrOp_Divide, [] { return Vector(4, 4, 4); }, [] { return Vector(1, 1, 0); }, "v(0, 0, 0)", "divide by 0"},
        {ScrOp_Divide, [] { return Vector(4, 6, 8); }, [] { return Int(2); }, "v(2, 3, 4)", ""},
        {ScrOp_BitAnd, [] { return Int(6); }, [] { return Float(3); }, "undefined",
         "pair '6' and '3' has unmatching types 'int' and 'float'"},
    };
    for (const Case &c : cases)
    {
        std::string error;
        EXPECT_EQ(Apply(c.op, c.left(), c.right(), &error), c.result) << c.op << " " << c.error;
        EXPECT_EQ(error, c.error) << c.op << " " << c.result;
    }
}

TEST_F(ScrOperators, ConcatenationLimit)
{
    std::string error;
    // 4096 + 4095 = 8191 characters still fit; the size is 8192 because Text puts an "s" in front.
    // One character more is refused below.
    EXPECT_EQ(Apply(ScrOp_Add, String(std::string(4096, 'a')), String(std::string(4095, 'b')), &error).size(), 8192u);
    EXPECT_EQ(error, "");
    EXPECT_EQ(Apply(ScrOp_Add, String(std::string(4096, 'a')), String(std::string(4096, 'b')), &error), "undefined");
    EXPECT_EQ(error.rfind("cannot concat \"aaaa", 0), 0u);
    // The message keeps the first 1,023 characters of the error buffer.
    EXPECT_EQ(error.size(), 1023u);
}

TEST_F(ScrOperators, UnaryOperatorsAndCasts)
{
    ScrValue v = Int(5);
    Scr_BitNotOperator(&v);
    EXPECT_EQ(v.u.i, ~5);
    v = Float(1.5f);
    Scr_BitNotOperator(&v);
    EXPECT_EQ(v.type, SCR_UNDEFINED);
    EXPECT_STREQ(Scr_PendingError(), "~ cannot be applied to \"float\"");
    Scr_ClearPendingError();

    v = Float(0.25f);
    Scr_CastToBool(&v);
    EXPECT_EQ(v.type, SCR_INT);
    // The cast tests for nonzero and does not truncate, which would turn 0.25 into 0.
    EXPECT_EQ(v.u.i, 1);
    v = String("x");
    // v is overwritten afterwards without a release, so the failing cast itself has to give up the
    // string.
    Scr_CastToBool(&v);
    EXPECT_EQ(v.type, SCR_UNDEFINED);
    EXPECT_STREQ(Scr_PendingError(), "cannot cast string to bool");
    Scr_ClearPendingError();

    v = ScrValue{{1}, SCR_FUNCTION};
    EXPECT_FALSE(Scr_CastToString(&v));
    EXPECT_STREQ(Scr_PendingError(), "cannot cast function to string");
    Scr_ClearPendingError();

    ScrValue parts[3] = {Int(1), Float(2.5f), Int(3)};
    Scr_BuildVector(parts);
    EXPECT_EQ(Text(parts[0]), "v(1, 2.5, 3)");
    ScrValue bad[3] = {Int(1), String("no"), Int(3)};
    Scr_BuildVector(bad);
    EXPECT_EQ(bad[0].type, SCR_UNDEFINED);
    EXPECT_STREQ(Scr_PendingError(), "type string is not a float");
    // The string is the middle element, number 2 from either end, so this check does not show at
    // which end the count starts.
    EXPECT_EQ(Scr_BlamedParam(), 2);
    Scr_ClearPendingError();
}

TEST_F(ScrOperators, EveryOperatorOverEveryPairOfKinds)
{
    // One maker per kind a script value can have on the stack.
    ScrValue (*const makers[])() = {
        [] { return ScrValue{{0}, SCR_UNDEFINED}; },
        [] { return ScrValue{{Scr_NewStruct()}, SCR_OBJECT}; },
        [] { return String("text"); },
        [] { return String("LOC", SCR_LOCALIZED_STRING); },
        [] { return Vector(1, 2, 3); },
        [] { return Float(2.0f); },
        [] { return Int(3); },
        [] { return ScrValue{{5}, SCR_FUNCTION}; },
        [] { return ScrValue{{7}, SCR_ANIMATION}; },
        [] { return ScrValue{{9}, SCR_CODEPOS}; },
    };
    // Walks the operator codes as one unbroken range; an operator numbered outside it would not be
    // covered. Ten makers give 100 pairs for each code.
    for (int op = ScrOp_BitOr; op <= ScrOp_Modulus; ++op)
    {
        for (auto left : makers)
        {
            for (auto right : makers)
            {
                ScrValue a = left();
                ScrValue b = right();
                // Both types are noted first because the call overwrites a and consumes b.
                const int leftType = a.type;
                const int rightType = b.type;
                Scr_ApplyBinaryOperator(op, &a, &b);
                const std::string error = Scr_PendingError() ? Scr_PendingError() : "";
                Scr_ClearPendingError();
                // A division by zero still leaves a typed value, so it is judged with the
                // successes.
                if (!error.empty() && error != "divide by 0")
                {
                    EXPECT_NE(error.find("has unmatching types"), std::string::npos) << error;
                    EXPECT_EQ(a.type, SCR_UNDEFINED) << op << " " << leftType << " " << rightType;
                }
                else
                {
                    EXPECT_TRUE(a.type == SCR_INT || a.type == SCR_FLOAT || a.type == SCR_VECTOR || a.type == SCR_STRING)
                        << op << " " << leftType << " " << rightType;
                    // Relies on the comparison codes lying next to each other, from ScrOp_Equal to
                    // ScrOp_GreaterEqual.
                    if (op >= ScrOp_Equal && op <= ScrOp_GreaterEqual)
                    {
                        EXPECT_EQ(a.type, SCR_INT);
                    }
                }
                Scr_ReleaseValue(a);
            }
        }
    }
}
} // namespace
