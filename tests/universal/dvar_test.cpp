// The dvar store: declaration and re-declaration, external dvars taking the
// code's type, the set rules by source, text conversion, domains, strings and
// the pool limit.
#include "dvar_test_fixture.h"

#include "universal/com_error.h"
#include "universal/threads.h"
#include "win32/sys_critsect.h"

#include <cfloat>
#include <cmath>
#include <climits>
#include <string>
#include <unistd.h>

namespace
{

using dvartest::CmdDvarTest;
using dvartest::g_console;

// Adds nothing to CmdDvarTest; it only gives these tests a suite name of their own.
class DvarStore : public CmdDvarTest
{
};

// The second declaration differs in case, default, flags and description. It must return the same
// dvar with both flag sets joined, while the first default 3, the first description and the value
// 5 set in between all survive.
TEST_F(DvarStore, RedeclarationMergesFlagsAndKeepsTheFirstDefault)
{
    Dvar *first = Dvar_DeclareInt("test_twice", 3, 0, 10, DVAR_ARCHIVE, "first");
    // Moves the value off the default, so that the later checks can tell a kept value (5) from a
    // reset one (3) or the new default (7).
    Dvar_AssignInt(first, 5);
    Dvar *second = Dvar_DeclareInt("TEST_TWICE", 7, 0, 10, DVAR_USERINFO, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->flags & (DVAR_ARCHIVE | DVAR_USERINFO), DVAR_ARCHIVE | DVAR_USERINFO);
    EXPECT_EQ(second->reset.integer, 3);
    EXPECT_EQ(second->current.integer, 5);
    EXPECT_STREQ(second->description, "first");
    EXPECT_EQ(Dvar_LookupByName("Test_Twice"), first);
}

// A dvar first set from the console is an external string. Declaring it converts that text to an
// int and limits it to 0..10: "70" becomes 10 and "-3" becomes 0. "junk" reads as 0 and not as the
// default 4, so unreadable text still counts as a value.
TEST_F(DvarStore, ExternalTextTakesTheDeclaredTypeClampedToItsDomain)
{
    struct Case
    {
        const char *text;
        uint16_t flags;
        int expected;
    };
    const Case cases[] = {
        {"7", 0, 7},
        {"70", 0, 10},
        {"-3", 0, 0},
        {"7", DVAR_READONLY, 4}, // read-only: the default wins
        {"junk", 0, 0},
    };
    // Declared names must outlive their dvars.
    static std::string names[ARRAY_COUNT(cases)];
    int n = 0;
    for (const Case &c : cases)
    {
        // The reference is bound before n is raised on the next line, so the slot and the number
        // in the name agree.
        std::string &name = names[n];
        name = "test_ext" + std::to_string(n++);
        Dvar_SetFromConsole(name.c_str(), c.text);
        Dvar *dvar = Dvar_LookupByName(name.c_str());
        ASSERT_NE(dvar, nullptr);
        EXPECT_EQ(dvar->type, DVAR_TYPE_STRING);
        EXPECT_TRUE(dvar->flags & DVAR_EXTERNAL);
        Dvar *declared = Dvar_DeclareInt(name.c_str(), 4, 0, 10, c.flags, "declared");
        // The dvar is converted in place, so a pointer obtained while it was still external stays
        // good after the declaration.
        EXPECT_EQ(declared, dvar);
        EXPECT_EQ(declared->type, DVAR_TYPE_INT);
        EXPECT_FALSE(declared->flags & DVAR_EXTERNAL);
        EXPECT_EQ(declared->current.integer, c.expected) << c.text;
        EXPECT_EQ(declared->latched.integer, c.expected);
        // The reset value comes from the declaration, never from the external text.
        EXPECT_EQ(declared->reset.integer, 4);
    }
}

// A text may be a full name in any case, an index, or a number that begins a name. "10" is no
// index of three names, so it selects "10 fps", whereas "Med" begins "Medium" but is refused.
// Refused texts give the default, index 2.
TEST_F(DvarStore, EnumFromText)
{
    static const char *const names[] = {"alpha", "10 fps", "Medium", nullptr};
    Dvar *dvar = Dvar_DeclareEnum("test_enum", 2, 0, "test", names);
    struct Case
    {
        const char *text;
        int expected;
        // Needed because "Med" and "medium" both end at index 2: one by falling back to the
        // default, the other by matching. Only the printed report tells them apart.
        bool invalid;
    };
    const Case cases[] = {
        {"ALPHA", 0, false}, {"1", 1, false},      {"10", 1, false}, // 10 is out of range: first name beginning "10"
        {"Med", 2, true},    {"30", 2, true},      {"x1", 2, true},  {"medium", 2, false},
        {"3", 2, true}, // one past the last index
        {"", 0, false},
    };
    for (const Case &c : cases)
    {
        // With an expected 2 the dvar starts at 0, otherwise at 2, so a call that did nothing
        // would fail the check.
        Dvar_AssignInt(dvar, c.expected == 2 ? 0 : 2); // start away from the expectation
        g_console.clear();
        Dvar_SetFromText(dvar, c.text, DVAR_SOURCE_CONSOLE);
        EXPECT_EQ(dvar->current.integer, c.expected) << c.text;
        // An invalid text is reported once, as typed, with the domain; the default is set.
        const std::string report = "'" + std::string(c.text) +
                                   "' is not a valid value for dvar 'test_enum'\n"
                                   "  Domain is one of the following:\n   0: alpha\n   1: 10 fps\n   2: Medium\n";
        EXPECT_EQ(g_console, c.invalid ? report : "") << c.text;
    }
    // Follows from the last row, where the empty text selected index 0.
    EXPECT_STREQ(Dvar_FormatValue(dvar, dvar->current), "alpha");

    // An index one past the names is out of the domain: the default stands in.
    Dvar_AssignInt(dvar, 0);
    // The three names have indexes 0 to 2. Starting from 0 shows that the bad index 3 puts in the
    // default 2 and does not simply leave the old value.
    Dvar_AssignInt(dvar, 3);
    EXPECT_EQ(dvar->current.integer, 2);

    // Without names the only value is index 0, which the empty text selects.
    static const char *const noNames[] = {nullptr};
    // With no names the default index 0 is still accepted, and the empty text selects it without a
    // report.
    Dvar *empty = Dvar_DeclareEnum("test_enum_empty", 0, 0, "test", noNames);
    g_console.clear();
    Dvar_SetFromText(empty, "", DVAR_SOURCE_CONSOLE);
    EXPECT_EQ(empty->current.integer, 0);
    EXPECT_EQ(g_console, "");
}

// Runs the same write of 4 through different sources. The console is stopped by all three
// protections, a script source is stopped by read-only but not by cheat, and the internal source
// passes every one. Cheats stay off until the end of the test.
TEST_F(DvarStore, ProtectionBySource)
{
    Dvar *cheat = Dvar_DeclareInt("test_cheat", 0, 0, 9, DVAR_CHEAT, "test");
    Dvar *readOnly = Dvar_DeclareInt("test_ro", 0, 0, 9, DVAR_READONLY, "test");
    Dvar *writeProtected = Dvar_DeclareInt("test_wp", 0, 0, 9, DVAR_WRITEPROTECTED, "test");
    struct Case
    {
        Dvar *dvar;
        DvarSetSource source;
        const char *printed;
        int expected;
    };
    const Case cases[] = {
        {cheat, DVAR_SOURCE_CONSOLE, "test_cheat is cheat protected.\n", 0},
        {cheat, DVAR_SOURCE_SCRIPT, "", 4},
        {cheat, DVAR_SOURCE_INTERNAL, "", 4},
        {readOnly, DVAR_SOURCE_CONSOLE, "test_ro is read only.\n", 0},
        {readOnly, DVAR_SOURCE_SCRIPT, "test_ro is read only.\n", 0},
        {readOnly, DVAR_SOURCE_INTERNAL, "", 4},
        {writeProtected, DVAR_SOURCE_CONSOLE, "test_wp is write protected.\n", 0},
        {writeProtected, DVAR_SOURCE_INTERNAL, "", 4},
    };
    for (const Case &c : cases)
    {
        // Puts the dvar back to 0 after a row that let 4 through. It comes before the console is
        // cleared, so that nothing it prints is counted against the row.
        Dvar_AssignInt(c.dvar, 0);
        g_console.clear();
        Dvar_AssignInt(c.dvar, 4, c.source);
        EXPECT_EQ(g_console, c.printed) << c.dvar->name << " source " << c.source;
        EXPECT_EQ(c.dvar->current.integer, c.expected) << c.dvar->name << " source " << c.source;
    }

    // A declaration that makes a changed dvar a cheat puts it back to its
    // default while cheats are off.
    Dvar *later = Dvar_DeclareInt("test_later_cheat", 1, 0, 9, 0, "test");
    // Works from the console because the dvar is not a cheat yet. The next declaration adds the
    // flag, and the 7 falls back to 1.
    Dvar_AssignInt(later, 7, DVAR_SOURCE_CONSOLE);
    Dvar_DeclareInt("test_later_cheat", 1, 0, 9, DVAR_CHEAT, "test");
    EXPECT_EQ(later->current.integer, 1);

    // With cheats on, the console may set it.
    Dvar_AssignBoolByName("sv_cheats", true);
    // The same console write that was refused in the first row of the table; only sv_cheats has
    // changed.
    Dvar_AssignInt(cheat, 6, DVAR_SOURCE_CONSOLE);
    EXPECT_EQ(cheat->current.integer, 6);
}

// A latched dvar keeps two values: the current one, which readers see, and the latched one, which
// waits. A console write touches only the latched one, and declaring the dvar again copies it
// over. Only that copy counts as a modification.
TEST_F(DvarStore, LatchedChangesWaitForTheNextDeclaration)
{
    Dvar *dvar = Dvar_DeclareInt("test_latched", 2, 0, 9, DVAR_LATCHED, "test");
    // Cleared after the declaration, so that flags raised by earlier steps cannot hide or fake a
    // change.
    dvarChangedFlags = 0;
    g_console.clear();
    // Setting the value it already has is no change, so there is neither a message nor a pending
    // value.
    Dvar_SetFromText(dvar, "2", DVAR_SOURCE_CONSOLE);
    EXPECT_EQ(g_console, "");
    EXPECT_EQ(dvar->modified, 0);

    // Now the two values differ, current 2 and latched 5. Neither the modified count nor the
    // global changed flags may move yet, or code watching them would react to a value that is not
    // in force.
    Dvar_SetFromText(dvar, "5", DVAR_SOURCE_CONSOLE);
    EXPECT_EQ(g_console, "test_latched will be changed upon restarting.\n");
    EXPECT_EQ(dvar->current.integer, 2);
    EXPECT_EQ(dvar->latched.integer, 5);
    EXPECT_EQ(dvar->modified, 0);
    EXPECT_EQ(dvarChangedFlags, 0u);
    EXPECT_TRUE(Dvar_HasLatchedChanges());

    // Stands for the restart: 5 becomes current, modified goes to 1 and nothing is pending any
    // more.
    Dvar_DeclareInt("test_latched", 2, 0, 9, DVAR_LATCHED, "test");
    EXPECT_EQ(dvar->current.integer, 5);
    EXPECT_EQ(dvar->modified, 1);
    EXPECT_FALSE(Dvar_HasLatchedChanges());
}

TEST_F(DvarStore, OutOfDomainValuesAreRefusedWithTheDomain)
{
    Dvar *f = Dvar_DeclareFloat("test_float", 0.5f, 0.0f, 1.0f, 0, "test");
    g_console.clear();
    Dvar_SetFromText(f, "2", DVAR_SOURCE_CONSOLE);
    // The report holds the refused value and then the domain on an indented line of its own.
    EXPECT_EQ(g_console, "'2' is not a valid value for dvar 'test_float'\n  Domain is any number from 0 to 1\n");
    EXPECT_EQ(f->current.value, 0.5f);

    Dvar *i = Dvar_DeclareInt("test_int", 1, 0, 5, 0, "test");
    Dvar_AssignInt(i, 6);
    EXPECT_EQ(i->current.integer, 1);
    // Every comparison with NaN is false, so a plain test for "below min or above max" would let
    // it through. The check asks only that no NaN is stored.
    Dvar_SetFromText(f, "nan", DVAR_SOURCE_CONSOLE);
    EXPECT_FALSE(std::isnan(f->current.value));
}

// A number beyond the 32-bit range reads as the nearest end of that range, so
// it is refused like any other value out of the domain instead of wrapping
// round to a small one.
TEST_F(DvarStore, HugeIntegerTextsAreOutOfRangeNotWrapped)
{
    // The range 0..10 is chosen to expose wrapping: 4294967298 is 2^32 + 2, which cut to 32 bits
    // would be a perfectly valid 2.
    Dvar *i = Dvar_DeclareInt("test_huge_int", 1, 0, 10, 0, "test");
    g_console.clear();
    Dvar_SetFromText(i, "4294967298", DVAR_SOURCE_CONSOLE);
    // The number in the message is the one after limiting, not the text as typed.
    EXPECT_EQ(g_console, "'2147483647' is not a valid value for dvar 'test_huge_int'\n"
                         "  Domain is any integer from 0 to 10\n");
    EXPECT_EQ(i->current.integer, 1);
    Dvar_SetFromText(i, "-4294967295", DVAR_SOURCE_CONSOLE);
    EXPECT_EQ(i->current.integer, 1);

    Dvar *b = Dvar_DeclareBool("test_huge_bool", true, 0, "test");
    // 4294967296 is 2^32, whose low 32 bits are all zero, so wrapping would turn the dvar off.
    Dvar_SetFromText(b, "4294967296", DVAR_SOURCE_CONSOLE);
    EXPECT_TRUE(b->current.enabled);

    // 8589934597 is 2 * 2^32 + 5. Wrapped it would be 5 and fit the later domain 0..9; read as
    // INT_MAX it is limited to 9 by the declaration.
    Dvar_AssignStringByName("test_huge_later", "8589934597");
    EXPECT_EQ(Dvar_ReadIntByName("test_huge_later"), INT_MAX);
    EXPECT_EQ(Dvar_DeclareInt("test_huge_later", 3, 0, 9, 0, "test")->current.integer, 9);
}

// The extreme values of a type mean "no bound" on that side, so each end is left out of the text
// on its own. Vectors name their dimension and speak of components; bool, string and colour texts
// show no bounds at all.
TEST_F(DvarStore, DomainTexts)
{
    struct Case
    {
        DvarType type;
        float fmin, fmax;
        int imin, imax;
        const char *text;
    };
    const Case cases[] = {
        {DVAR_TYPE_BOOL, 0, 0, 0, 0, "Domain is 0 or 1"},
        {DVAR_TYPE_FLOAT, -FLT_MAX, FLT_MAX, 0, 0, "Domain is any number"},
        {DVAR_TYPE_FLOAT, -FLT_MAX, 2.5f, 0, 0, "Domain is any number 2.5 or smaller"},
        {DVAR_TYPE_FLOAT, 1, FLT_MAX, 0, 0, "Domain is any number 1 or bigger"},
        {DVAR_TYPE_FLOAT_3, -FLT_MAX, FLT_MAX, 0, 0, "Domain is any 3D vector"},
        {DVAR_TYPE_FLOAT_2, 0, 1, 0, 0, "Domain is any 2D vector with components from 0 to 1"},
        {DVAR_TYPE_FLOAT_4, -FLT_MAX, 1, 0, 0, "Domain is any 4D vector with components 1 or smaller"},
        {DVAR_TYPE_INT, 0, 0, INT_MIN, INT_MAX, "Domain is any integer"},
        {DVAR_TYPE_INT, 0, 0, INT_MIN, 7, "Domain is any integer 7 or smaller"},
        {DVAR_TYPE_INT, 0, 0, -2, INT_MAX, "Domain is any integer -2 or bigger"},
        {DVAR_TYPE_INT, 0, 0, 1, 3, "Domain is any integer from 1 to 3"},
        {DVAR_TYPE_STRING, 0, 0, 0, 0, "Domain is any text"},
        {DVAR_TYPE_COLOR, 0, 0, 0, 0, "Domain is any 4-component color, in RGBA format"},
    };
    for (const Case &c : cases)
    {
        DvarDomain domain{};
        // Integer bounds and float bounds are separate members of the domain, so only the pair
        // that belongs to the type is filled in.
        if (c.type == DVAR_TYPE_INT)
        {
            domain.integer.min = c.imin;
            domain.integer.max = c.imax;
        }
        else
        {
            domain.value.min = c.fmin;
            domain.value.max = c.fmax;
        }
        char buffer[DVAR_MAX_STRING];
        EXPECT_STREQ(Dvar_DescribeDomain(c.type, domain, buffer, nullptr), c.text);
    }

    // A long enum list stops when the buffer is full.
    static std::string storage[200];
    // One entry longer than the names; static storage leaves the last one null.
    static const char *names[201];
    for (int i = 0; i < 200; ++i)
    {
        storage[i] = "enum_value_name_" + std::to_string(i);
        names[i] = storage[i].c_str();
    }
    DvarDomain domain{};
    domain.enumeration.stringCount = 200;
    domain.enumeration.strings = names;
    char buffer[DVAR_MAX_STRING];
    int lines = 0;
    // The line count comes back through the last argument, for which the calls above pass null. It
    // must fall short of 200 because the list does not fit, and the text must still end inside the
    // buffer.
    Dvar_DescribeDomain(DVAR_TYPE_ENUM, domain, buffer, &lines);
    EXPECT_GT(lines, 10);
    EXPECT_LT(lines, 200);
    EXPECT_LT(strlen(buffer), sizeof(buffer));
}

// Each text is parsed into a dvar of its type and formatted again. Brackets and commas round a
// vector are dropped, and a missing component reads as 0, so "4 5" gives "4 5 0". Colours pass
// through bytes: 0.5 is stored as 128 and comes back as 128 / 255 = 0.501961, while 2 is limited
// to 1.
TEST_F(DvarStore, TextsOfEveryType)
{
    struct Case
    {
        DvarType type;
        const char *text;
        const char *formatted;
    };
    const Case cases[] = {
        {DVAR_TYPE_BOOL, "5", "1"},
        {DVAR_TYPE_FLOAT, "0.25", "0.25"},
        {DVAR_TYPE_FLOAT_2, "1 2", "1 2"},
        {DVAR_TYPE_FLOAT_3, "( 1, -2, 3.5 )", "1 -2 3.5"},
        {DVAR_TYPE_FLOAT_3, "4 5", "4 5 0"},
        {DVAR_TYPE_FLOAT_4, "1 2 3 4", "1 2 3 4"},
        {DVAR_TYPE_INT, "-12", "-12"},
        {DVAR_TYPE_STRING, "some text", "some text"},
        {DVAR_TYPE_COLOR, "1 0 0.5 2", "1 0 0.501961 1"},
    };
    int n = 0;
    for (const Case &c : cases)
    {
        DvarDomain domain{};
        domain.value.min = -FLT_MAX;
        domain.value.max = FLT_MAX;
        if (c.type == DVAR_TYPE_INT)
        {
            domain.integer.min = INT_MIN;
            domain.integer.max = INT_MAX;
        }
        DvarValue zero{};
        // A zeroed value holds a null text, so a string dvar is given an empty one as its default.
        if (c.type == DVAR_TYPE_STRING)
            zero.string = "";
        // Static because a declared name must outlive its dvar. The 16 slots bound the table
        // above: more rows than that need a larger array.
        static std::string names[16];
        names[n] = "test_type" + std::to_string(n);
        Dvar *dvar = Dvar_Declare(names[n].c_str(), c.type, 0, "test", zero, domain);
        ++n;
        Dvar_SetFromText(dvar, c.text, DVAR_SOURCE_CONSOLE);
        EXPECT_STREQ(Dvar_FormatValue(dvar, dvar->current), c.formatted) << c.text;
    }

    // The float arguments become bytes: 0.5 * 255 = 127.5 is stored as 128, and 2.0 is limited to
    // 255.
    Dvar *color = Dvar_DeclareColor("test_color", 1.0f, 0.5f, 0.0f, 2.0f, 0, "test");
    EXPECT_EQ(color->current.color[0], 255);
    EXPECT_EQ(color->current.color[1], 128);
    EXPECT_EQ(color->current.color[3], 255);
    float rgba[4];
    Dvar_ReadColorByName("no_such_color", rgba);
    // An unknown name gives 1 in all four components, hence the sum of 4.
    EXPECT_EQ(rgba[0] + rgba[1] + rgba[2] + rgba[3], 4.0f);
    // A string dvar can be read as a colour too; its text is parsed on the way.
    Dvar_DeclareString("test_color_text", "0 1 0 1", 0, "test");
    Dvar_ReadColorByName("test_color_text", rgba);
    EXPECT_EQ(rgba[1], 1.0f);
    EXPECT_EQ(rgba[0], 0.0f);
}

// Readers convert from whatever type the dvar has, so the string "42" reads as true and as 42. A
// missing name is no error: it gives false, 0 or an empty text.
TEST_F(DvarStore, ReadByName)
{
    Dvar_DeclareBool("test_b", true, 0, "test");
    Dvar_DeclareString("test_s", "42", 0, "test");
    EXPECT_TRUE(Dvar_ReadBoolByName("test_b"));
    EXPECT_TRUE(Dvar_ReadBoolByName("test_s"));
    EXPECT_EQ(Dvar_ReadIntByName("test_s"), 42);
    EXPECT_EQ(Dvar_ReadIntByName("missing"), 0);
    EXPECT_STREQ(Dvar_ReadStringByName("missing"), "");
    EXPECT_STREQ(Dvar_ReadTextByName("test_b"), "1");
    EXPECT_FALSE(Dvar_ReadBoolByName("missing"));
}

// Follows the texts through the intern table, where an id of 0 means that the text is no longer
// held. A text must stay as long as any value of the dvar uses it and must go when the last one
// lets go.
TEST_F(DvarStore, StringValuesHoldAndReleaseTheirInternedTexts)
{
    Dvar *dvar = Dvar_DeclareString("test_str", "first_unique_text", 0, "test");
    EXPECT_NE(Scr_FindStringIdOfText("first_unique_text"), 0);
    Dvar_AssignString(dvar, "second_unique_text");
    // The reset value still holds the first text.
    EXPECT_NE(Scr_FindStringIdOfText("first_unique_text"), 0);
    EXPECT_STREQ(dvar->current.string, "second_unique_text");
    // The second text was never the reset value, so replacing it drops its last holder.
    Dvar_AssignString(dvar, "third_unique_text");
    EXPECT_EQ(Scr_FindStringIdOfText("second_unique_text"), 0);

    // An external dvar interns its name as well as its value, so shutdown has to release both.
    Dvar_SetFromConsole("test_ext_name_unique", "ext_value_unique");
    Dvar_Shutdown();
    EXPECT_EQ(Scr_FindStringIdOfText("first_unique_text"), 0);
    EXPECT_EQ(Scr_FindStringIdOfText("third_unique_text"), 0);
    EXPECT_EQ(Scr_FindStringIdOfText("ext_value_unique"), 0);
    EXPECT_EQ(Scr_FindStringIdOfText("test_ext_name_unique"), 0);
    // Looking up a name after shutdown finds nothing but must still work.
    EXPECT_EQ(Dvar_LookupByName("test_str"), nullptr);
    // The test shut the store down itself, so it starts it again before handing back to the
    // fixture.
    Dvar_Init();
}

TEST_F(DvarStore, LongTextsAreCut)
{
    std::string text(3000, 'z');
    Dvar_SetFromConsole("test_long", text.c_str());
    // One character less than the limit, because the terminating zero takes the last place.
    EXPECT_EQ(strlen(Dvar_LookupByName("test_long")->current.string), static_cast<size_t>(DVAR_MAX_STRING - 1));
}

// A domain function narrows the declared range 0..100 further. It is run on the current value as
// soon as it is installed and on each later write. A refused value is replaced by the default.
TEST_F(DvarStore, DomainFunctionRefusesValues)
{
    Dvar *dvar = Dvar_DeclareInt("test_even", 3, 0, 100, 0, "test");
    Dvar_AssignInt(dvar, 7);
    g_console.clear();
    // Lets 3 through as an exception to "even only", so that the default itself passes. The
    // current 7 fails at once, is reported and gives way to 3.
    Dvar_SetDomainFunc(dvar, [](Dvar *, DvarValue value) { return value.integer % 2 == 0 || value.integer == 3; });
    EXPECT_EQ(g_console, "'7' is not a valid value for dvar 'test_even'\n\n");
    EXPECT_EQ(dvar->current.integer, 3);
    Dvar_AssignInt(dvar, 9);
    EXPECT_EQ(dvar->current.integer, 3);
    Dvar_AssignInt(dvar, 8);
    EXPECT_EQ(dvar->current.integer, 8);
}

TEST_F(DvarStore, ChangedFlagsAndResets)
{
    Dvar *archived = Dvar_DeclareInt("test_arch", 1, 0, 9, DVAR_ARCHIVE, "test");
    Dvar *cheat = Dvar_DeclareInt("test_cheat2", 1, 0, 9, DVAR_CHEAT, "test");
    dvarChangedFlags = 0;
    // Writing the value already held must not raise the archive flag; only the real change to 2
    // does, and it counts as one modification.
    Dvar_AssignInt(archived, 1);
    EXPECT_EQ(dvarChangedFlags, 0u);
    Dvar_AssignInt(archived, 2);
    EXPECT_EQ(dvarChangedFlags & DVAR_ARCHIVE, DVAR_ARCHIVE);
    EXPECT_EQ(archived->modified, 1);

    Dvar_AssignInt(cheat, 5);
    Dvar_ResetCheatDvars();
    EXPECT_EQ(cheat->current.integer, 1);
    Dvar_ResetFlaggedDvars();
    EXPECT_EQ(archived->current.integer, 1);

    // Sets the mark by hand in place of a script write, so that clearing it can be checked on its
    // own.
    archived->flags |= DVAR_SCRIPTINFO;
    Dvar_ClearScriptSetMarks();
    EXPECT_FALSE(archived->flags & DVAR_SCRIPTINFO);
}

// The empty name passes the check and a null one does not. Spaces, '^' and ';' are refused.
TEST_F(DvarStore, NamesAndSecrets)
{
    struct Case
    {
        const char *name;
        bool valid;
    };
    const Case cases[] = {{"abc_09", true}, {"", true}, {"a b", false}, {"^1red", false}, {"semi;colon", false}};
    for (const Case &c : cases)
        EXPECT_EQ(Dvar_NameIsValid(c.name), c.valid) << c.name;
    EXPECT_FALSE(Dvar_NameIsValid(nullptr));

    Dvar_SetFromConsole("RCON_PASSWORD", "hunter2");
    Dvar *secret = Dvar_LookupByName("rcon_password");
    ASSERT_NE(secret, nullptr);
    EXPECT_TRUE(Dvar_IsSecret(secret));
    // The mask has eight stars for a value of seven characters, so it does not give the length
    // away.
    EXPECT_STREQ(Dvar_FormatValueForDisplay(secret, secret->current), "********");
    Dvar *marked = Dvar_DeclareString("test_key", "", DVAR_SECRET, "test");
    // An empty secret is shown as empty, which lets a user see that nothing is set.
    EXPECT_STREQ(Dvar_FormatValueForDisplay(marked, marked->current), "");
}

TEST_F(DvarStore, VisitsRunInCaseInsensitiveNameOrder)
{
    Dvar_DeclareInt("b_second", 0, 0, 1, 0, "test");
    Dvar_DeclareInt("A_first", 0, 0, 1, 0, "test");
    Dvar_DeclareInt("c_third", 0, 0, 1, 0, "test");
    // Static, so that the lambda can use it without a capture.
    static std::string order;
    order.clear();
    Dvar_VisitAllNames([](const char *name) { order += std::string(name) + ","; });
    // The list includes sv_cheats, which exists before the test declares anything.
    EXPECT_EQ(order, "A_first,b_second,c_third,sv_cheats,");
}

// Writes a list of dvars as name and quoted value, then loads lists back. Loading first resets the
// listed dvars and returns true only if the file sets every one of them.
TEST_F(DvarStore, ListsToBufferAndFromFile)
{
    Dvar_DeclareInt("test_l1", 1, 0, 9, 0, "test");
    Dvar *l2 = Dvar_DeclareInt("test_l2", 2, 0, 9, 0, "test");
    Dvar_AssignInt(l2, 8);
    const char *names[] = {"test_l1", "test_l2"};
    char buffer[64];
    EXPECT_TRUE(Dvar_WriteListToBuffer(names, 2, buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "test_l1 \"1\"\ntest_l2 \"8\"\n");
    // The first line alone has 12 characters, so with its terminating zero it does not fit into 12
    // bytes.
    EXPECT_FALSE(Dvar_WriteListToBuffer(names, 2, buffer, 12));

    // The second test_l1 line wins although its case differs, and the extra word after its 6 is
    // ignored. The unknown name only brings a warning, but the missing test_l2 makes the load
    // fail.
    ASSERT_TRUE(dvartest::WriteGameFile("dvartest_list.cfg", "test_l1 5\nunknown_x 3 4\nTEST_L1 6 ignored\n"));
    g_console.clear();
    EXPECT_FALSE(Dvar_LoadListFromFile(names, 2, "dvartest_list.cfg"));
    EXPECT_EQ(Dvar_ReadIntByName("test_l1"), 6);
    EXPECT_EQ(l2->current.integer, 2); // reset first
    EXPECT_NE(g_console.find("WARNING: unknown dvar 'unknown_x' in file 'dvartest_list.cfg'"), std::string::npos);
    EXPECT_NE(g_console.find("ERROR: the following dvars were not specified in file 'dvartest_list.cfg'\n"),
              std::string::npos);
    EXPECT_NE(g_console.find("  test_l2\n"), std::string::npos);

    ASSERT_TRUE(dvartest::WriteGameFile("dvartest_list2.cfg", "test_l2 7\ntest_l1 3\n"));
    // The order in the file does not matter, only that both names occur.
    EXPECT_TRUE(Dvar_LoadListFromFile(names, 2, "dvartest_list2.cfg"));
    EXPECT_EQ(l2->current.integer, 7);
}

// Fills the pool from the console and goes one past it. The last creation raises a fatal error,
// which Com_Guarded catches and reports by returning false; the store must then hold exactly the
// limit.
TEST_F(DvarStore, PoolLimitIsFatal)
{
    static std::string names[DVAR_MAX_COUNT + 1];
    int existing = Dvar_Count();
    bool completed = Com_Guarded([&] {
        // Makes one more dvar than there are free places: with 1 existing, that is as many new
        // ones as the whole limit.
        for (int i = 0; i < DVAR_MAX_COUNT + 1 - existing; ++i)
        {
            names[i] = "test_many_" + std::to_string(i);
            Dvar_SetFromConsole(names[i].c_str(), "1");
        }
    });
    EXPECT_FALSE(completed);
    EXPECT_EQ(Com_ErrorStoredKind(), ERR_FATAL);
    EXPECT_NE(std::string(Com_ErrorMessage()).find("Can't create dvar 'test_many_"), std::string::npos);
    EXPECT_NE(std::string(Com_ErrorMessage()).find("4096 dvars already exist"), std::string::npos);
    EXPECT_EQ(Dvar_Count(), DVAR_MAX_COUNT);
    // The stored fatal error would otherwise be carried into the tests that follow.
    Com_ResetErrorStateForTests();
}

// The script memory tree is left unset, so every intern runs out of script
// memory: the fatal error prints and reads dvars, which must not find the dvar
// table locked by the thread that raised it. Each death test arms an alarm so
// that a regression fails in seconds instead of hanging.
class DvarWithoutScriptStrings : public testing::Test
{
protected:
    // The "threadsafe" style starts the test program afresh for each death test, so this set-up
    // runs again in the child before its statement does.
    void SetUp() override
    {
        testing::FLAGS_gtest_death_test_style = "threadsafe";
        Sys_InitCriticalSections();
        Sys_InitMainThread();
        Dvar_Init();
        Cbuf_Init();
        Cmd_Init();
    }
};

// Covers both ways of making a dvar, by declaration and from the console. Each must end with exit
// code 1 and the memory message; a child killed by the alarm dies from a signal instead and so
// fails the test.
TEST_F(DvarWithoutScriptStrings, FailedInternWhileCreatingIsFatalNotAHang)
{
    EXPECT_EXIT(
        {
            alarm(10);
            Dvar_DeclareString("test_text", "abc", DVAR_NOFLAG, "test");
        },
        testing::ExitedWithCode(1), "failed memory allocation for script usage");
    EXPECT_EXIT(
        {
            alarm(10);
            Dvar_SetFromConsole("test_external", "1");
        },
        testing::ExitedWithCode(1), "failed memory allocation for script usage");
}

// Recovery publishes the message through string dvars: the intern fails inside
// the recovery, which is a recursive error and ends the process.
TEST_F(DvarWithoutScriptStrings, RecoveryFromADropEndsTheProcessNotAHang)
{
    // The drop itself is caught by Com_Guarded, so the process ends only in the recovery. The
    // final message must still name the first error, "map missing".
    EXPECT_EXIT(
        {
            alarm(10);
            Com_Guarded([] { Com_Error(ERR_DROP, "map missing"); });
            Com_RecoverFromError();
        },
        testing::ExitedWithCode(1), "recursive error after: map missing");
}

} // namespace
