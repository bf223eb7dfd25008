// The dvar console commands: show and set by name, the set family, toggle,
// reset, the lists and dumps (with secrets masked), the menu-made dvars and
// the info strings.
#include "dvar_test_fixture.h"

#include "universal/com_main.h"
#include "universal/com_string.h"

#include <string>

namespace
{

using dvartest::CmdDvarTest;
using dvartest::g_console;
using dvartest::g_log;

// Start-up registers these two; the tests do it themselves.
CommandRecord g_writeConfigRecord;
// Both records are handed to Cmd_AddCommand by address, so they have static lifetime. SetUp blanks
// them so that no test starts with what the one before left in them.
CommandRecord g_writeDefaultsRecord;

// Adds the two file-writing commands to the base fixture. The tests pass console lines to Run,
// compare the text it returns with the expected output, and then read the dvar itself.
class DvarCmds : public CmdDvarTest
{
protected:
    void SetUp() override
    {
        // The order matters: base fixture, blank records, then registration. Blanking a record
        // once it is registered could wipe what the registration put there.
        CmdDvarTest::SetUp();
        g_writeConfigRecord = CommandRecord{};
        g_writeDefaultsRecord = CommandRecord{};
        Cmd_AddCommand("writeconfig", Com_WriteConfigCommand, &g_writeConfigRecord);
        Cmd_AddCommand("writedefaults", Com_WriteDefaultsCommand, &g_writeDefaultsRecord);
    }
};

TEST_F(DvarCmds, UsageMessages)
{
    // A console line and the exact text it must print, line break included.
    struct Case
    {
        const char *line;
        const char *printed;
    };
    // The rows go from too few arguments, through names with a character that is not allowed and
    // missing dvars, to reversed ranges. "dvar_int a 1 2" still gets the usage text because the
    // maximum is missing. Messages are compared whole, so a changed word in one of them fails
    // here.
    const Case cases[] = {
        {"set", "USAGE: set <variable> <value>\n"},
        {"set onlyname", "USAGE: set <variable> <value>\n"},
        {"seta x", "USAGE: seta <variable> <value>\n"},
        {"sets x", "USAGE: sets <variable> <value>\n"},
        {"setu x", "USAGE: setu <variable> <value>\n"},
        {"setfromdvar a", "USAGE: setfromdvar <dest_dvar> <source_dvar>\n"},
        {"setfromlocString a", "USAGE: setFromLocalizedString <variable> <string>\n"},
        {"setdvartotime", "USAGE: set <variable>\n"},
        {"reset", "USAGE: reset <variable>\n"},
        {"toggle", "USAGE: toggle <variable> <optional value sequence>\n"},
        {"togglep", "USAGE: togglep <variable> <optional value sequence>\n"},
        {"dvar_bool a", "USAGE: dvar_bool <name> <default>\n"},
        {"dvar_int a 1 2", "USAGE: dvar_int <name> <default> <min> <max>\n"},
        {"dvar_float a", "USAGE: dvar_float <name> <default> <min> <max>\n"},
        {"set bad-name 1", "invalid variable name: bad-name\n"},
        {"set \"two words\" 1", "invalid variable name: two words\n"},
        {"set ^1red 1", "invalid variable name: ^1red\n"},
        {"setfromdvar a missing", "dvar 'missing' doesn't exist\n"},
        {"toggle missing", "toggle failed: dvar 'missing' not found.\n"},
        {"dvar_int m 1 5 1", "dvar m: min 5 should not be greater than max 1\n"},
        {"dvar_float m 1 5 1.5", "dvar m: min 5 should not be greater than max 1.5\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Run(c.line), c.printed) << c.line;
    // The last two rows both name "m". A reversed range must be refused before anything is
    // created, so the name is still unknown.
    EXPECT_EQ(Dvar_LookupByName("m"), nullptr);
}

TEST_F(DvarCmds, ShowAndSetByName)
{
    // DVAR_LATCHED makes a console change wait: the 7 given below goes to the latched value while
    // the current one stays 2.
    Dvar *dvar = Dvar_DeclareInt("test_show", 2, 0, 9, DVAR_LATCHED, "test");
    // The printed value is followed by "^7", which is not part of it. The "latched:" line further
    // down has no such ending.
    EXPECT_EQ(Run("test_show"), "\"test_show\" is: \"2^7\" default: \"2^7\"\n  Domain is any integer from 0 to 9\n");
    EXPECT_EQ(Run("test_show 7"), "test_show will be changed upon restarting.\n");
    EXPECT_EQ(Run("test_show"),
              "\"test_show\" is: \"2^7\" default: \"2^7\"\nlatched: \"7\"\n  Domain is any integer from 0 to 9\n");
    EXPECT_EQ(dvar->latched.integer, 7);

    Dvar *text = Dvar_DeclareString("test_text", "", 0, "test");
    // An unquoted value may span several arguments. They are joined with one space each, so the
    // double space before "here" does not survive.
    Run("test_text several words  here");
    EXPECT_STREQ(text->current.string, "several words here");
}

TEST_F(DvarCmds, SetFamilyAddsFlagsAndMarksTheChange)
{
    // Cleared here so that the check after "seta" sees a bit which that command set, not one left
    // from earlier.
    dvarChangedFlags = 0;
    Run("seta test_new_archived \"a value\"");
    Dvar *dvar = Dvar_LookupByName("test_new_archived");
    ASSERT_NE(dvar, nullptr);
    EXPECT_EQ(dvar->type, DVAR_TYPE_STRING);
    // The mask looks at two bits and ignores the rest: a dvar made by "seta" must be both external
    // and archived.
    EXPECT_EQ(dvar->flags & (DVAR_EXTERNAL | DVAR_ARCHIVE), DVAR_EXTERNAL | DVAR_ARCHIVE);
    EXPECT_STREQ(dvar->current.string, "a value");
    // A new archived dvar must reach the configuration file; setting it again
    // to the value it holds changes nothing to write.
    EXPECT_TRUE(dvarChangedFlags & DVAR_ARCHIVE);
    dvarChangedFlags = 0;
    Run("seta test_new_archived \"a value\"");
    EXPECT_EQ(dvarChangedFlags, 0u);

    Run("sets test_si 1");
    Run("setu test_ui 1");
    Run("set test_plain 1");
    EXPECT_TRUE(Dvar_LookupByName("test_si")->flags & DVAR_SERVERINFO);
    EXPECT_TRUE(Dvar_LookupByName("test_ui")->flags & DVAR_USERINFO);
    // Compared for equality, unlike the two lines above: plain "set" gives a new dvar the external
    // flag and nothing more.
    EXPECT_EQ(Dvar_LookupByName("test_plain")->flags, DVAR_EXTERNAL);

    Run("setfromdvar test_copy test_new_archived");
    EXPECT_STREQ(Dvar_LookupByName("test_copy")->current.string, "a value");

    Run("setdvartotime test_time");
    // The value depends on the moment of the run, so the test checks just that the dvar was
    // created.
    EXPECT_NE(Dvar_LookupByName("test_time"), nullptr);

    // A key without a translation reads as itself.
    Run("setfromlocString test_loc @SOME_KEY");
    EXPECT_STREQ(Dvar_ReadStringByName("test_loc"), "SOME_KEY");

    Dvar *dvarInt = Dvar_DeclareInt("test_reset", 4, 0, 9, 0, "test");
    Run("set test_reset 8");
    EXPECT_EQ(dvarInt->current.integer, 8);
    // Reset goes back to the declared default, 4, not to an earlier value. For an unknown name it
    // prints nothing, whereas "toggle" reports a missing dvar.
    Run("reset test_reset");
    EXPECT_EQ(dvarInt->current.integer, 4);
    EXPECT_EQ(Run("reset unknown_dvar"), "");
}

TEST_F(DvarCmds, ToggleWithoutValues)
{
    // The bounds, the value held before the toggle and the value expected after it.
    struct Case
    {
        int min, max, holding, expected;
    };
    // When the domain holds both 0 and 1, toggle switches between those: 3 in 0..5 becomes 0, and
    // 0 becomes 1. Otherwise it switches between the bounds: in 2..5, 2 becomes 5 and 4 goes back
    // to 2; in -3..-1, -3 becomes -1.
    const Case cases[] = {
        {0, 5, 3, 0}, {0, 5, 0, 1}, {2, 5, 2, 5}, {2, 5, 4, 2}, {-3, -1, -3, -1},
    };
    for (const Case &c : cases)
    {
        // The rounds share one dvar name, so nothing may carry over. The bounds are written
        // straight into the domain, and the value is assigned after them, under the bounds of this
        // round.
        Dvar *dvar = Dvar_DeclareInt("test_toggle_int", c.holding, INT_MIN, INT_MAX, 0, "test");
        dvar->domain.integer.min = c.min;
        dvar->domain.integer.max = c.max;
        Dvar_AssignInt(dvar, c.holding);
        Run("toggle test_toggle_int");
        EXPECT_EQ(dvar->current.integer, c.expected) << c.min << ".." << c.max << " holding " << c.holding;
    }

    Dvar *b = Dvar_DeclareBool("test_toggle_bool", false, 0, "test");
    Run("toggle test_toggle_bool");
    EXPECT_TRUE(b->current.enabled);
    // The same rule for floats: 0..2 contains 1, so 0 goes to 1 and not to the maximum 2.
    Dvar *f = Dvar_DeclareFloat("test_toggle_float", 0.0f, 0.0f, 2.0f, 0, "test");
    Run("toggle test_toggle_float");
    EXPECT_EQ(f->current.value, 1.0f);
    static const char *const names[] = {"a", "b", "c", nullptr};
    // The dvar starts on "c", the last of three names, so the step forward wraps from index 2 to
    // 0. The null pointer ends the list of names.
    Dvar *e = Dvar_DeclareEnum("test_toggle_enum", 2, 0, "test", names);
    Run("toggle test_toggle_enum");
    EXPECT_EQ(e->current.integer, 0);
    Dvar_DeclareString("test_toggle_str", "x", 0, "test");
    // A string has no domain to step through, so without a list of values there is nothing to
    // toggle to.
    EXPECT_EQ(Run("toggle test_toggle_str"), "'toggle' with no arguments makes no sense for dvar 'test_toggle_str'\n");
    // "togglep" also prints the result. The bool was switched on above, so this second toggle
    // takes it back to 0.
    EXPECT_EQ(Run("togglep test_toggle_bool"), "test_toggle_bool toggled to 0\n");
}

// Every command that changes a dvar does it as the console: a cheat dvar
// stays as it is while "sv_cheats" is off, whichever command a player uses.
TEST_F(DvarCmds, EveryChangingCommandKeepsTheCheatProtection)
{
    static const char *const names[] = {"off", "on", nullptr};
    Dvar *i = Dvar_DeclareInt("test_cheat_int", 0, 0, 5, DVAR_CHEAT, "test");
    Dvar *b = Dvar_DeclareBool("test_cheat_bool", false, DVAR_CHEAT, "test");
    Dvar *f = Dvar_DeclareFloat("test_cheat_float", 0.0f, 0.0f, 1.0f, DVAR_CHEAT, "test");
    Dvar *e = Dvar_DeclareEnum("test_cheat_enum", 0, DVAR_CHEAT, "test", names);
    // The source carries no cheat flag, so the refusal of "setfromdvar" below can come only from
    // the destination.
    Dvar_DeclareInt("test_cheat_source", 3, 0, 5, 0, "test");
    struct Case
    {
        const char *line;
        const char *name;
    };
    // Several routes to the same dvars: the set commands, the bare name, a copy, and toggling with
    // and without a value list. A new command that changes dvars needs a row here.
    const Case cases[] = {
        {"set test_cheat_int 3", "test_cheat_int"},
        {"seta test_cheat_int 3", "test_cheat_int"},
        {"test_cheat_int 3", "test_cheat_int"},
        {"setfromdvar test_cheat_int test_cheat_source", "test_cheat_int"},
        {"toggle test_cheat_int", "test_cheat_int"},
        {"toggle test_cheat_int 0 4", "test_cheat_int"},
        {"toggle test_cheat_bool", "test_cheat_bool"},
        {"toggle test_cheat_float", "test_cheat_float"},
        {"toggle test_cheat_enum", "test_cheat_enum"},
        {"togglep test_cheat_enum", "test_cheat_enum"},
    };
    // rfind with position 0 tests for a prefix, so a command may print more after the refusal.
    for (const Case &c : cases)
        EXPECT_EQ(Run(c.line).rfind(std::string(c.name) + " is cheat protected.\n", 0), 0u) << c.line;
    // The message alone is not enough: the declared values must still be in place after the
    // refused attempts.
    EXPECT_EQ(i->current.integer, 0);
    EXPECT_FALSE(b->current.enabled);
    EXPECT_EQ(f->current.value, 0.0f);
    EXPECT_EQ(e->current.integer, 0);

    // A reset from the console is a change like any other.
    Dvar_AssignInt(i, 4, DVAR_SOURCE_INTERNAL);
    // The internal source got past the protection and left 4. That differs from the default 0, so
    // a reset that slipped through would show.
    EXPECT_EQ(Run("reset test_cheat_int"), "test_cheat_int is cheat protected.\n");
    EXPECT_EQ(i->current.integer, 4);
}

TEST_F(DvarCmds, ToggleThroughValues)
{
    // The text held before the toggle and the entry of "a b c" expected after it.
    struct Case
    {
        const char *holding;
        const char *expected;
    };
    // Toggle finds the held value in the list and takes the next entry, wrapping after the last.
    // "C" gives "a", so the match ignores case. "zzz" is not in the list and starts over at the
    // first entry.
    const Case cases[] = {{"b", "c"}, {"C", "a"}, {"c", "a"}, {"zzz", "a"}, {"a", "b"}};
    Dvar *dvar = Dvar_DeclareString("test_seq", "", 0, "test");
    for (const Case &c : cases)
    {
        // The value is set anew for each round, because the toggle of the previous round changed
        // it.
        Dvar_AssignString(dvar, c.holding);
        Run("toggle test_seq a b c");
        EXPECT_STREQ(dvar->current.string, c.expected) << c.holding;
    }

    // Enum values may be given by index.
    static const char *const names[] = {"low", "mid", "high", nullptr};
    Dvar *e = Dvar_DeclareEnum("test_seq_enum", 0, 0, "test", names);
    // The entries stand for "low" and "high". The dvar holds index 0, so the first toggle gives 2
    // and the second wraps back to 0, never touching "mid".
    Run("toggle test_seq_enum 0 2");
    EXPECT_EQ(e->current.integer, 2);
    Run("toggle test_seq_enum 0 2");
    EXPECT_EQ(e->current.integer, 0);
    // A number past the names is a text like any other: not a valid value.
    EXPECT_EQ(Run("toggle test_seq_enum 3"), "'3' is not a valid value for dvar 'test_seq_enum'\n"
                                             "  Domain is one of the following:\n   0: low\n   1: mid\n   2: high\n");
    EXPECT_EQ(e->current.integer, 0);
}

TEST_F(DvarCmds, MenuMadeDvars)
{
    // The arguments are default, minimum, maximum: 3 within 0..5.
    Run("dvar_int test_menu_int 3 0 5");
    Dvar *dvar = Dvar_LookupByName("test_menu_int");
    ASSERT_NE(dvar, nullptr);
    EXPECT_EQ(dvar->type, DVAR_TYPE_INT);
    EXPECT_EQ(dvar->current.integer, 3);
    EXPECT_TRUE(dvar->flags & DVAR_EXTERNAL);
    EXPECT_STREQ(dvar->description, "External Dvar");

    // An external string dvar of that name takes the type and converts its text.
    Run("set test_menu_float 0.75");
    // "set" made this dvar a string holding "0.75". The command turns it into a float and keeps
    // that value, so the default 0 given here does not replace it.
    Run("dvar_float test_menu_float 0 0 1");
    dvar = Dvar_LookupByName("test_menu_float");
    EXPECT_EQ(dvar->type, DVAR_TYPE_FLOAT);
    EXPECT_EQ(dvar->current.value, 0.75f);

    // This string is declared by code and so lacks the external flag. The menu commands must leave
    // its type alone. The bool and int forms print a message, the float form prints nothing.
    Dvar_DeclareString("test_code_string", "x", 0, "test");
    EXPECT_EQ(Run("dvar_bool test_code_string 1"), "dvar 'test_code_string' is not a boolean dvar\n");
    EXPECT_EQ(Run("dvar_int test_code_string 1 0 2"), "dvar 'test_code_string' is not an integer dvar\n");
    EXPECT_EQ(Run("dvar_float test_code_string 1 0 2"), "");
    EXPECT_EQ(Dvar_LookupByName("test_code_string")->type, DVAR_TYPE_STRING);
    Run("dvar_bool test_menu_bool 1");
    EXPECT_TRUE(Dvar_ReadBoolByName("test_menu_bool"));

    // A domain of one value is a domain; a reversed one is refused.
    Run("dvar_int test_menu_one 2 2 2");
    ASSERT_NE(Dvar_LookupByName("test_menu_one"), nullptr);
    EXPECT_EQ(Dvar_LookupByName("test_menu_one")->type, DVAR_TYPE_INT);
    EXPECT_EQ(Run("dvar_int test_menu_reversed 2 3 2"), "dvar test_menu_reversed: min 3 should not be greater than max 2\n");
    EXPECT_EQ(Dvar_LookupByName("test_menu_reversed"), nullptr);
}

// Numbers past the int range read as the nearest int, as everywhere in the
// store, never wrapped into a small or negative one.
TEST_F(DvarCmds, MenuIntegerTextsPastTheRangeSaturate)
{
    // 4294967296 is 2 to the power of 32. Wrapped to 32 bits it would be 0, a maximum below the
    // default 5.
    Run("dvar_int test_big_max 5 0 4294967296");
    Dvar *dvar = Dvar_LookupByName("test_big_max");
    ASSERT_NE(dvar, nullptr);
    EXPECT_EQ(dvar->domain.integer.max, INT_MAX);
    EXPECT_EQ(dvar->current.integer, 5);

    // Wrapped, this default would be 1, which looks perfectly valid within 0..10. Only the check
    // for INT_MAX shows the difference.
    Run("dvar_int test_big_default 4294967297 0 10");
    dvar = Dvar_LookupByName("test_big_default");
    ASSERT_NE(dvar, nullptr);
    EXPECT_EQ(dvar->current.integer, INT_MAX);

    // Wrapped, the default would be 0 and the minimum 1, above the maximum 0, and the command
    // would print the reversed-range message. No output and a minimum of INT_MIN show that both
    // saturated.
    EXPECT_EQ(Run("dvar_int test_big_min -4294967296 -4294967295 0"), "");
    dvar = Dvar_LookupByName("test_big_min");
    ASSERT_NE(dvar, nullptr);
    EXPECT_EQ(dvar->domain.integer.min, INT_MIN);

    // Wrapped to 0 this would read as false; saturated it is not zero and so reads as true.
    Run("dvar_bool test_big_bool 4294967296");
    EXPECT_TRUE(Dvar_ReadBoolByName("test_big_bool"));
}

// A menu file's "nan": a bound that is no number would refuse every value
// ever set, a default that is no number would reach every reader.
TEST_F(DvarCmds, MenuFloatDvarsAreNeverNaN)
{
    // Comparisons with nan are false, so a plain "min > max" test would let these bounds through.
    // The range must be refused unless min <= max holds.
    EXPECT_EQ(Run("dvar_float test_nan_min 0.5 nan 1"), "dvar test_nan_min: min nan should not be greater than max 1\n");
    EXPECT_EQ(Run("dvar_float test_nan_max 0.5 0 nan"), "dvar test_nan_max: min 0 should not be greater than max nan\n");
    EXPECT_EQ(Dvar_LookupByName("test_nan_min"), nullptr);
    EXPECT_EQ(Dvar_LookupByName("test_nan_max"), nullptr);

    EXPECT_EQ(Run("dvar_float test_nan_default nan 0.25 1"), "");
    Dvar *dvar = Dvar_LookupByName("test_nan_default");
    ASSERT_NE(dvar, nullptr);
    // The minimum, 0.25, takes the place of a nan default. The reset value needs the same care, or
    // a later "reset" would bring the nan back.
    EXPECT_EQ(dvar->current.value, 0.25f);
    EXPECT_EQ(dvar->reset.value, 0.25f);
    Run("test_nan_default 0.75");
    EXPECT_EQ(dvar->current.value, 0.75f);
}

TEST_F(DvarCmds, ListAndDumpMaskSecrets)
{
    // Latched, so the 5 given below waits: the list shows the current "1" alone, while the dump
    // adds the waiting value.
    Dvar_DeclareInt("test_list_a", 1, 0, 9, DVAR_ARCHIVE | DVAR_LATCHED, "test");
    Dvar_DeclareString("test_list_b", "bee", DVAR_SERVERINFO | DVAR_READONLY | DVAR_CHEAT, "test");
    Run("set rcon_password supersecret");
    Run("test_list_a 5");

    std::string list = Run("dvarlist test_list*");
    // A flag has its own column and leaves a blank when unset, which is why the spaces count here.
    // The total covers the whole store and not the matches: two lines are listed, but four dvars
    // exist.
    EXPECT_EQ(list, "    AL  test_list_a \"1\"\nS R   C test_list_b \"bee\"\n\n4 total dvars\n");

    std::string all = Run("dvarlist");
    EXPECT_EQ(all.find("supersecret"), std::string::npos);
    // The mask has eight characters for a secret of eleven, so it does not give the length away.
    EXPECT_NE(all.find("rcon_password \"********\""), std::string::npos);

    std::string dump = Run("dvardump test_list_a");
    EXPECT_EQ(dump, "=============================== DVAR DUMP ========================================\n"
                    "      test_list_a \"1\" -- latched \"5\"\n"
                    "\n4 total dvars\n4 dvar indexes\n"
                    "=============================== END DVAR DUMP =====================================\n");
    EXPECT_EQ(Run("dvardump").find("supersecret"), std::string::npos);
    // Showing the dvar by its bare name is another way to print its value and must not reveal it
    // either.
    EXPECT_EQ(Run("rcon_password").find("supersecret"), std::string::npos);

    // The log copy: nothing without "logfile", masked with it.
    g_log.clear();
    Dvar_DumpToChannel(CON_CHANNEL_LOGFILE_ONLY, nullptr);
    EXPECT_EQ(g_log, "");
    // Giving com_logfile a dvar that holds 1 is the one change between the two dumps, so it alone
    // explains why the second reaches the log.
    com_logfile = Dvar_DeclareInt("logfile", 1, 0, 2, 0, "test");
    Dvar_DumpToChannel(CON_CHANNEL_LOGFILE_ONLY, nullptr);
    EXPECT_NE(g_log.find("DVAR DUMP"), std::string::npos);
    EXPECT_NE(g_log.find("rcon_password \"********\""), std::string::npos);
    EXPECT_EQ(g_log.find("supersecret"), std::string::npos);
}

TEST_F(DvarCmds, InfoStringsFromFlaggedDvars)
{
    Dvar_DeclareString("test_zulu", "z", DVAR_USERINFO, "test");
    Dvar_DeclareString("test_alpha", "a", DVAR_USERINFO | DVAR_SERVERINFO, "test");
    Dvar_DeclareString("name", "Player", 0, "test");
    Dvar_DeclareString("test_sys", "s", DVAR_SYSTEMINFO, "test");
    // The flagged dvars come in name order, not in the order declared: alpha before zulu. "name"
    // follows at the end of the user info although it was declared without flags; the server info
    // below does not get it.
    EXPECT_STREQ(Dvar_BuildInfoString(DVAR_USERINFO), "\\test_alpha\\a\\test_zulu\\z\\name\\Player");
    EXPECT_STREQ(Dvar_BuildInfoString(DVAR_SERVERINFO), "\\test_alpha\\a");
    std::string system = Dvar_BuildSystemInfo(DVAR_SYSTEMINFO);
    EXPECT_NE(system.find("\\test_sys\\s"), std::string::npos);
    // The test does not declare "sv_cheats", yet it belongs to the system info.
    EXPECT_NE(system.find("\\sv_cheats\\0"), std::string::npos);
}

TEST_F(DvarCmds, ConfigurationRoundTrip)
{
    static const char *const names[] = {"low", "high", nullptr};
    // The dvars cover different kinds of line: a plain number, a text with quotes, a latched
    // value, an enum, and one without DVAR_ARCHIVE that must stay out of the file.
    Dvar_DeclareInt("test_cfg_b", 1, 0, 9, DVAR_ARCHIVE, "test");
    Dvar_DeclareString("Test_cfg_A", "", DVAR_ARCHIVE, "test");
    Dvar_DeclareInt("test_cfg_latched", 1, 0, 9, DVAR_ARCHIVE | DVAR_LATCHED, "test");
    Dvar_DeclareEnum("test_cfg_enum", 0, DVAR_ARCHIVE, "test", names);
    Dvar_DeclareInt("test_cfg_plain", 3, 0, 9, 0, "test");
    Run("test_cfg_b 5");
    Run("set Test_cfg_A x \"quoted\" y; z");
    Run("test_cfg_latched 9");
    Run("test_cfg_enum high");
    Run("seta test_cfg_new \"first line\"");
    // Replaces the text set above with one that holds a line break. Written as it is, "quit" would
    // start a line of its own in the file and run as a command at the next start.
    Dvar_AssignStringByName("Test_cfg_A", "x \"quoted\" y;\nquit");

    // The file system must be up before the first write. The command adds ".cfg" to a name that
    // lacks it.
    dvartest::StartFileSystem();
    EXPECT_EQ(Run("writeconfig test_roundtrip"), "Writing test_roundtrip.cfg.\n");
    // Lines are in name order. Inner quotes get a backslash, the line break becomes a space, the
    // enum is written by name, and the latched dvar with its waiting 9 rather than the current 1.
    // "test_cfg_plain" is absent.
    const char *expected = "// generated by Velmora, do not modify\n"
                           "unbindall\n"
                           "seta Test_cfg_A \"x \\\"quoted\\\" y; quit\"\n"
                           "seta test_cfg_b \"5\"\n"
                           "seta test_cfg_enum \"high\"\n"
                           "seta test_cfg_latched \"9\"\n"
                           "seta test_cfg_new \"first line\"\n";
    EXPECT_EQ(dvartest::ReadGameFile("test_roundtrip.cfg"), expected);

    // The next start: the file runs before the code declares its dvars.
    Cmd_Shutdown();
    // The restart goes down commands first and comes up store first. Dvars from before it are gone
    // for the test, which declares or looks them up afresh.
    Dvar_Shutdown();
    Dvar_Init();
    Cmd_Init();
    Cmd_AddCommand("writeconfig", Com_WriteConfigCommand, &g_writeConfigRecord);
    Run("exec test_roundtrip");
    // The defaults repeat those of the first run, so a 5 here can come only from the file. The
    // latched 9 is current at once, and "high" turns into index 1.
    Dvar *b = Dvar_DeclareInt("test_cfg_b", 1, 0, 9, DVAR_ARCHIVE, "test");
    Dvar *a = Dvar_DeclareString("Test_cfg_A", "", DVAR_ARCHIVE, "test");
    Dvar *latched = Dvar_DeclareInt("test_cfg_latched", 1, 0, 9, DVAR_ARCHIVE | DVAR_LATCHED, "test");
    Dvar *e = Dvar_DeclareEnum("test_cfg_enum", 0, DVAR_ARCHIVE, "test", names);
    EXPECT_EQ(b->current.integer, 5);
    EXPECT_STREQ(a->current.string, "x \"quoted\" y; quit");
    EXPECT_EQ(latched->current.integer, 9);
    EXPECT_EQ(e->current.integer, 1);
    // The code never declares this one: the "seta" line alone must recreate it, archive flag
    // included.
    EXPECT_TRUE(Dvar_LookupByName("test_cfg_new")->flags & DVAR_ARCHIVE);
    EXPECT_STREQ(Dvar_ReadStringByName("test_cfg_new"), "first line");
}

// Values that the plain quoting would change or break on the way back: a
// value ending in a backslash (the closing quote would read as a quote
// character), and a line too long for the reader, whose cut tail would run as
// commands of its own at the next start.
TEST_F(DvarCmds, ConfigurationLinesReadBackAsWritten)
{
    Dvar_DeclareString("test_cfg_path", "", DVAR_ARCHIVE, "test");
    Dvar_AssignStringByName("test_cfg_path", "C:\\games\\");
    // The sizes place the cut exactly. "seta ", 4000 characters of name, a space and a quote make
    // 4007, and 88 more fill the 4095 a line may have. "X;set test_cfg_injected 1;" would then
    // start the tail that runs as commands.
    const std::string longName(4000, 'n');
    Dvar_DeclareString(longName.c_str(), "", DVAR_ARCHIVE, "test");
    Dvar_AssignStringByName(longName.c_str(), (std::string(88, 'p') + "X;set test_cfg_injected 1;").c_str());

    dvartest::StartFileSystem();
    g_console.clear();
    // A dvar that cannot be written is reported and left out, but the save as a whole still
    // succeeds.
    ASSERT_TRUE(Com_SaveConfigFile("test_lines.cfg", 0));
    EXPECT_NE(g_console.find("not written"), std::string::npos);
    std::string text = dvartest::ReadGameFile("test_lines.cfg");
    EXPECT_EQ(text.find(longName), std::string::npos);

    Cmd_Shutdown();
    Dvar_Shutdown();
    Dvar_Init();
    Cmd_Init();
    Cbuf_AddText(0, "exec test_lines\n");
    Cbuf_RunClientBuffer(0);
    EXPECT_STREQ(Dvar_ReadStringByName("test_cfg_path"), "C:\\games\\");
    // Had the long line been written, its tail would have created this dvar when the file ran.
    EXPECT_EQ(Dvar_LookupByName("test_cfg_injected"), nullptr);

}

// The edge of that limit: "seta <name> \"<value>\"" of CMD_MAX_LINE - 1
// characters is written and reads back; one character more is not written.
TEST_F(DvarCmds, ConfigurationLineOfTheLongestReadableLengthIsWritten)
{
    static const std::string names[] = {std::string(3100, 'e'), std::string(3100, 'f')};
    // The 8 stands for "seta ", the space after the name and the two quotes. With a 4095 character
    // line this leaves 987 for the value; the second dvar gets 988.
    const std::string fits(CMD_MAX_LINE - 1 - 8 - 3100, 'v');
    Dvar_DeclareString(names[0].c_str(), "", DVAR_ARCHIVE, "test");
    Dvar_AssignStringByName(names[0].c_str(), fits.c_str());
    Dvar_DeclareString(names[1].c_str(), "", DVAR_ARCHIVE, "test");
    Dvar_AssignStringByName(names[1].c_str(), (fits + "v").c_str());

    dvartest::StartFileSystem();
    g_console.clear();
    ASSERT_TRUE(Com_SaveConfigFile("test_edge.cfg", 0));
    const std::string refused = "dvar '" + names[1] + "' not written: its line is longer than 4095 characters\n";
    // The two counts together show that the refusal appears once and names the second dvar, so the
    // first one was not reported.
    EXPECT_EQ(EngineEnv_CountOccurrences(g_console, refused), 1);
    EXPECT_EQ(EngineEnv_CountOccurrences(g_console, "not written"), 1);
    const std::string text = dvartest::ReadGameFile("test_edge.cfg");
    EXPECT_EQ(EngineEnv_CountOccurrences(text, "seta " + names[0] + " \"" + fits + "\"\n"), 1);
    EXPECT_EQ(EngineEnv_CountOccurrences(text, names[1]), 0);

    Cmd_Shutdown();
    Dvar_Shutdown();
    Dvar_Init();
    Cmd_Init();
    Cbuf_AddText(0, "exec test_edge\n");
    Cbuf_RunClientBuffer(0);
    // The right side is a std::string, so this compares the text and not pointers.
    EXPECT_TRUE(Dvar_ReadStringByName(names[0].c_str()) == fits);
}

TEST_F(DvarCmds, DefaultsFileAndFailedWrites)
{
    // One ordinary dvar and, around it, the kinds the defaults file must leave out: read-only,
    // cheat protected and made from the console.
    Dvar_DeclareInt("test_def_a", 4, 0, 9, 0, "test");
    Dvar_DeclareInt("test_def_ro", 4, 0, 9, DVAR_READONLY, "test");
    Dvar_DeclareInt("test_def_cheat", 4, 0, 9, DVAR_CHEAT, "test");
    Run("set test_def_external 1");
    Run("test_def_a 7");
    dvartest::StartFileSystem();
    // A name that already ends in ".cfg" is used as it is.
    EXPECT_EQ(Run("writedefaults test_defaults.cfg"), "Writing test_defaults.cfg.\n");
    std::string defaults = dvartest::ReadGameFile("test_defaults.cfg");
    EXPECT_EQ(defaults.rfind("// generated by Velmora, do not modify\n", 0), 0u);
    // The file holds the default 4 although the dvar now holds 7. The leading line break ties the
    // match to the start of a line.
    EXPECT_NE(defaults.find("\nset test_def_a \"4\"\n"), std::string::npos);
    EXPECT_NE(defaults.find("\nset sv_cheats \"0\"\n"), std::string::npos);
    EXPECT_EQ(defaults.find("test_def_ro"), std::string::npos);
    EXPECT_EQ(defaults.find("test_def_cheat"), std::string::npos);
    EXPECT_EQ(defaults.find("test_def_external"), std::string::npos);

    EXPECT_EQ(Run("writeconfig"), "Usage: writeconfig <filename>\n");
    EXPECT_EQ(Run("writedefaults a b"), "Usage: writedefaults <filename>\n");
    // The path leads out of the game folder and the write fails. The "Writing" line comes before
    // the attempt, so both messages appear.
    EXPECT_EQ(Run("writeconfig ../escape"), "Writing ../escape.cfg.\nCouldn't write ../escape.cfg.\n");
}

TEST_F(DvarCmds, JoinArgsStopsBeforeTheLimit)
{
    std::string line = "set x";
    for (int i = 0; i < 500; ++i)
        line += " abcdefghi";
    // Cmd_EndTokenizing closes each tokenized line before the next one is opened; keep the two
    // calls paired.
    ASSERT_TRUE(Cmd_Tokenize(line.c_str()));
    char buffer[DVAR_MAX_JOINED_ARGS];
    // Joining starts at argument 2, after "set" and "x".
    Dvar_JoinArgs(2, buffer);
    EXPECT_LE(strlen(buffer), static_cast<size_t>(DVAR_MAX_JOINED_ARGS - 2));
    // With nine letters each, n arguments and the spaces between them make 10n - 1 characters. A
    // remainder of 9 therefore means that no argument was cut.
    EXPECT_EQ(strlen(buffer) % 10, 9u); // whole arguments only
    Cmd_EndTokenizing();

    // Arguments that join to exactly DVAR_MAX_JOINED_ARGS - 2 characters are all kept.
    const std::string last(DVAR_MAX_JOINED_ARGS - 2 - 2000 - 1, 'z');
    // 2000 characters, one joining space and the rest in "last" add up to the limit exactly.
    const std::string exact = "set x " + std::string(2000, 'y') + " " + last;
    ASSERT_TRUE(Cmd_Tokenize(exact.c_str()));
    Dvar_JoinArgs(2, buffer);
    EXPECT_EQ(strlen(buffer), static_cast<size_t>(DVAR_MAX_JOINED_ARGS - 2));
    Cmd_EndTokenizing();
    ASSERT_TRUE(Cmd_Tokenize((exact + "z").c_str()));
    Dvar_JoinArgs(2, buffer);
    // One character more and the last argument no longer fits. It is dropped whole, together with
    // its space, which leaves the 2000 of the first.
    EXPECT_EQ(strlen(buffer), 2000u);
    Cmd_EndTokenizing();
}

} // namespace
