// Text helpers: formatting bounds, compares, wildcards, colour codes, paths,
// info strings, byte order, the command-key hash and allocation stacks.
#include "universal/com_error.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "win32/sys_clock.h"
#include "script/scr_string.h"

#include <gtest/gtest.h>

#include <clocale>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

// What the info-string setters print on the system console.
std::vector<std::string> g_infoPrints;
void RecordInfoPrint(PrintDestination destination, int, const char *text)
{
    if (destination == PRINT_DEST_SYSTEM_CONSOLE)
        g_infoPrints.push_back(text);
}

// Runs fn under an error frame; true when it raised an error that unwound.
// A recoverable error is recovered (as the main loop would, spaced out in time
// so that it never counts as a quick error) and a fatal one, whose recovery
// would end the process, forgotten; the message stays readable.
template <typename Fn>
bool RaisesError(Fn &&fn)
{
    if (Com_Guarded(fn))
        return false;
    if (Com_ErrorStoredKind() != ERR_FATAL)
    {
        static bool stringsStarted = false; // recovery interns the shared part-mask string
        if (!stringsStarted)
            Scr_InitStrings();
        stringsStarted = true;
        Sys_UseTestClock(Sys_ElapsedMsec() + 1000);
        Com_RecoverFromError();
    }
    else
        Com_ResetErrorStateForTests();
    return true;
}

TEST(ComString, VaAlternatesTwoBuffersPerThread)
{
    char *a = va("%s", "first");
    char *b = va("%d", 2);
    EXPECT_STREQ(a, "first");
    EXPECT_STREQ(b, "2");
    char *c = va("%s", "third");
    EXPECT_EQ(a, c); // the third call reuses the first buffer
    EXPECT_STREQ(a, "third");

    // Another thread has buffers of its own.
    const char *other = nullptr;
    std::thread([&] { other = va("x"); }).join();
    EXPECT_NE(other, a);
    EXPECT_NE(other, b);
}

TEST(ComString, VaOverrunIsADropError)
{
    std::string big(VA_BUFFER_SIZE, 'x');
    EXPECT_FALSE(RaisesError([&] { va("%s", big.c_str() + 1); })); // 1023 characters fit
    EXPECT_TRUE(RaisesError([&] { va("%s", big.c_str()); }));
    EXPECT_STREQ(Com_ErrorMessage(), "Attempted to overrun string in call to va()");
    EXPECT_EQ(Com_ErrorStoredKind(), ERR_DROP);
}

TEST(ComString, FormatToBufferReportsCutText)
{
    char buf[8];
    EXPECT_EQ(I_FormatToBuffer(buf, sizeof(buf), "%s", "1234567"), 7);
    EXPECT_STREQ(buf, "1234567");
    EXPECT_LT(I_FormatToBuffer(buf, sizeof(buf), "%s", "12345678"), 0);
    EXPECT_STREQ(buf, "1234567"); // cut and terminated
    EXPECT_LT(I_FormatToBuffer(buf, 0, "x"), 0);
}

TEST(ComString, FormatAppend)
{
    char buf[8] = {};
    int pos = 0;
    EXPECT_EQ(I_FormatAppend(buf, sizeof(buf), &pos, "%s", "abc"), 3);
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(I_FormatAppend(buf, sizeof(buf), &pos, "%s", "defgh"), -1); // does not fit
    EXPECT_EQ(pos, 7);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(I_FormatAppend(buf, sizeof(buf), &pos, "z"), -1); // already full: nothing written
    EXPECT_STREQ(buf, "abcdefg");
}

TEST(ComString, StrncatBoundsAndOverflow)
{
    char buf[6] = "ab";
    I_strncat(buf, sizeof(buf), "cdefgh");
    EXPECT_STREQ(buf, "abcde");
    I_strncat(buf, sizeof(buf), "x"); // full but intact: nothing appended
    EXPECT_STREQ(buf, "abcde");

    char broken[4];
    memset(broken, 'z', sizeof(broken)); // no terminator inside its size
    EXPECT_TRUE(RaisesError([&] { I_strncat(broken, sizeof(broken), "x"); }));
    EXPECT_STREQ(Com_ErrorMessage(), "I_strncat: already overflowed");
    EXPECT_EQ(Com_ErrorStoredKind(), ERR_FATAL);
}

TEST(ComString, CopyPrintableDropsControlBytesAndBounds)
{
    char out[8];
    I_CopyPrintable(out, sizeof(out), "a\x1b[2J\r\nb\x7f\tc");
    EXPECT_STREQ(out, "a[2Jbc");
    I_CopyPrintable(out, sizeof(out), "\x01\x02" "abcdefghij"); // dropped bytes take no room
    EXPECT_STREQ(out, "abcdefg");
    I_CopyPrintable(out, sizeof(out), "\xc3\xa9^1x"); // high bytes and colour codes stay
    EXPECT_STREQ(out, "\xc3\xa9^1x");
}

TEST(ComString, Compares)
{
    struct Row
    {
        const char *a, *b;
        int n, cmp, cmpN, noCaseN;
    };
    static const Row rows[] = {
        {"abc", "abc", 3, 0, 0, 0},   {"abc", "abd", 2, -1, 0, 0}, {"ABC", "abc", 3, -1, -1, 0},
        {"abc", "ab", 5, 1, 1, 1},    {"", "a", 1, -1, -1, -1},    {"Zeta", "alpha", 4, -1, -1, 1},
        {"\xe9", "a", 1, 1, 1, 1}, // bytes compare unsigned
    };
    for (const Row &r : rows)
    {
        SCOPED_TRACE(std::string(r.a) + " vs " + r.b);
        EXPECT_EQ(I_Compare(r.a, r.b), r.cmp);
        EXPECT_EQ(I_CompareN(r.a, r.b, r.n), r.cmpN);
        EXPECT_EQ(I_CompareNoCaseN(r.a, r.b, r.n), r.noCaseN);
    }
    EXPECT_EQ(I_CompareNoCaseN("MapName", "mapname", I_COMPARE_ALL), 0);
}

TEST(ComString, FindNoCase)
{
    const char *text = "The Quick Brown";
    EXPECT_EQ(I_FindNoCase(text, "quick"), text + 4);
    EXPECT_EQ(I_FindNoCase(text, ""), text);
    EXPECT_EQ(I_FindNoCase(text, "fox"), nullptr);
    EXPECT_EQ(I_FindNoCase(text, "brownie"), nullptr);
}

TEST(ComString, PatternMatching)
{
    struct Row
    {
        const char *pattern, *text;
        bool match;
    };
    static const Row rows[] = {
        {"*", "", true},           {"*", "anything", true},  {"sv_*", "SV_Hostname", true},
        {"sv_*", "cl_x", false},   {"?at", "Cat", true},     {"?at", "at", false},
        {"*.cfg", "a.cfg", true},  {"*.cfg", "a.cfgx", false}, {"*ab?c", "abxdabxc", true},
        {"[a-c]x", "Bx", true},    {"[a-c]x", "dx", false},  {"[xyz]", "Y", true},
        {"g_[gs]*", "g_gametype", true}, {"[abc", "[abc", true}, // unclosed set is literal
        {"a**b", "ab", true},      {"abc", "ab", false},     {"", "", true},
        {"[a-]", "-", true},       {"[a-]", "b", false},     // a '-' before ']' is itself
    };
    for (const Row &r : rows)
    {
        SCOPED_TRACE(std::string(r.pattern) + " on " + r.text);
        EXPECT_EQ(Str_MatchPatternNoCase(r.pattern, r.text), r.match);
    }
    EXPECT_EQ(I_CompareWildcardNoCase("Config.CFG", "*.cfg"), 0);
    EXPECT_NE(I_CompareWildcardNoCase("config.txt", "*.cfg"), 0);
    EXPECT_NE(I_CompareWildcardNoCase("x", "[x]"), 0); // no sets in this form
}

TEST(ComString, PathWildcardTreatsSeparatorsAlike)
{
    EXPECT_TRUE(Path_MatchWildcard("maps/mp/*.d3dbsp", "maps\\mp\\mp_crash.d3dbsp"));
    EXPECT_TRUE(Path_MatchWildcard("main:*", "main/x"));
    EXPECT_TRUE(Path_MatchWildcard("a\\b", "A:B"));
    EXPECT_FALSE(Path_MatchWildcard("a/b", "a/c"));
    // Both sides are cut to 63 characters before matching.
    const std::string longPath = std::string(63, 'p') + "tail";
    EXPECT_TRUE(Path_MatchWildcard(std::string(63, 'p').c_str(), longPath.c_str()));
}

TEST(ComString, IdentAndColourHelpers)
{
    for (int c : {'a', 'Z', '5', '_', '-'})
        EXPECT_TRUE(I_IsIdentChar(c)) << char(c);
    for (int c : {int(' '), int('.'), int('/'), int('\\'), 0})
        EXPECT_FALSE(I_IsIdentChar(c)) << c;
    EXPECT_EQ(ColorIndexFromChar('0'), 0);
    EXPECT_EQ(ColorIndexFromChar('9'), 9);
    EXPECT_EQ(ColorIndexFromChar('a'), 7);

    struct Row
    {
        const char *in, *out;
    };
    static const Row rows[] = {
        {"^1red^7white", "redwhite"}, {"tab\there", "tabhere"}, {"caret^", "caret^"}, // a lone '^' is text
        {"^^1x", "^x"},               {"\x7f\x80ok", "ok"},     {"", ""},
    };
    for (const Row &r : rows)
    {
        char buf[64];
        strcpy(buf, r.in);
        I_StripColorCodes(buf);
        EXPECT_STREQ(buf, r.out) << r.in;
    }

    // A '^' right before the terminator is not a code: the copy stops there.
    char text[3] = {'^', 0, 'X'};
    char out[8];
    I_CopyWithoutColorCodes(out, sizeof(out), text);
    EXPECT_STREQ(out, "^");
    I_CopyWithoutColorCodes(out, 4, "^1abcdef");
    EXPECT_STREQ(out, "abc");
}

TEST(ComString, CaseChangesInPlace)
{
    char s[] = "MiXeD 1_\xc9";
    I_ToLowerInPlace(s);
    EXPECT_STREQ(s, "mixed 1_\xc9");
    I_ToUpperInPlace(s);
    EXPECT_STREQ(s, "MIXED 1_\xc9");
}

TEST(ComString, NumbersIgnoreTheCLocale)
{
    // A decimal-comma locale, when the machine has one, must not change readings.
    const char *old = setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_FLOAT_EQ(I_atof("1.5"), 1.5f);
    EXPECT_FLOAT_EQ(I_atof("  -2.25e1xyz"), -22.5f);
    EXPECT_FLOAT_EQ(I_atof("junk"), 0.0f);
    EXPECT_EQ(I_atoi(" 42abc"), 42);
    EXPECT_EQ(I_atoi("-7"), -7);
    const char *end = nullptr;
    EXPECT_DOUBLE_EQ(I_strtod("3.25;", &end), 3.25);
    EXPECT_EQ(*end, ';');
    EXPECT_EQ(I_strtoll("0x1F", nullptr, 0), 31);
    setlocale(LC_NUMERIC, saved.c_str());
}

TEST(ComString, Paths)
{
    struct Row
    {
        const char *path;
        const char *extension;
    };
    static const Row rows[] = {
        {"maps/mp/x.d3dbsp", ".d3dbsp"}, {"dir.v2/file", ""}, {"a\\b.c\\name", ""},
        {"archive.tar.gz", ".gz"},       {"", ""},
    };
    for (const Row &r : rows)
        EXPECT_STREQ(Path_ExtensionStart(r.path), r.extension) << r.path;

    EXPECT_STREQ(Com_AddDefaultExtension("autoexec"), "autoexec.cfg");
    EXPECT_STREQ(Com_AddDefaultExtension("game.txt"), "game.txt");
    EXPECT_STREQ(Com_AddDefaultExtension(std::string(80, 'n').c_str()), (std::string(63, 'n') + ".cfg").c_str());

    EXPECT_TRUE(Path_IsModelPath("XModel/body"));
    EXPECT_TRUE(Path_IsModelPath("xmodel\\head"));
    EXPECT_FALSE(Path_IsModelPath("xmodelparts/a"));
    EXPECT_FALSE(Path_IsModelPath("xmodel"));
}

TEST(ComString, ImagePathLimit)
{
    char out[MAX_QPATH];
    Image_BuildPath(out, "wall");
    EXPECT_STREQ(out, "images/wall.qzi");
    const std::string fits(63 - 11, 'a');
    Image_BuildPath(out, fits.c_str());
    EXPECT_EQ(strlen(out), 63u);
    const std::string tooLong(63 - 10, 'a');
    EXPECT_TRUE(RaisesError([&] { Image_BuildPath(out, tooLong.c_str()); }));
    EXPECT_EQ(std::string(Com_ErrorMessage()), "filepath 'images/" + tooLong + ".qzi' is longer than 63 characters");
}

TEST(ComString, SurfaceTypes)
{
    EXPECT_EQ(SurfaceTypeFromName("default"), 0);
    EXPECT_EQ(SurfaceTypeFromName("bark"), 1);
    EXPECT_EQ(SurfaceTypeFromName("Wood"), 21);
    EXPECT_EQ(SurfaceTypeFromName("paintedmetal"), 28);
    EXPECT_EQ(SurfaceTypeFromName("lava"), -1);
    EXPECT_STREQ(SurfaceTypeName(13), "metal");
    EXPECT_EQ(SurfaceTypeName(29), nullptr);
    EXPECT_EQ(g_surfaceTypes[21].surfaceFlags, 21u << 20);
}

TEST(ComString, InfoValueForKey)
{
    struct Row
    {
        const char *info, *key, *value;
    };
    static const Row rows[] = {
        {"\\Name\\x", "name", "x"},       {"Name\\x\\b\\2", "b", "2"},  {"\\a\\1\\b\\2", "c", ""},
        {"\\a\\\\b\\2", "a", ""},         {"\\a\\1\\a\\2", "a", "1"},   {"\\key", "key", ""},
        {"", "a", ""},                    {"\\ab\\1\\a\\2", "a", "2"}, // a longer key is another key
    };
    for (const Row &r : rows)
        EXPECT_STREQ(Info_ValueForKey(r.info, r.key), r.value) << r.info << " / " << r.key;
    EXPECT_STREQ(Info_ValueForKey(nullptr, "a"), "");
    EXPECT_STREQ(Info_ValueForKey("\\a\\1", nullptr), "");

    // Two results in a row stay valid.
    const char *first = Info_ValueForKey("\\a\\1\\b\\2", "a");
    const char *second = Info_ValueForKey("\\a\\1\\b\\2", "b");
    EXPECT_STREQ(first, "1");
    EXPECT_STREQ(second, "2");

    const std::string bigValue = "\\k\\" + std::string(BIG_INFO_VALUE, 'v');
    EXPECT_TRUE(RaisesError([&] { Info_ValueForKey(bigValue.c_str(), "k"); }));
    EXPECT_STREQ(Com_ErrorMessage(), "Info_ValueForKey: oversize key 8192");

    // Keys one short of BIG_INFO_KEY are read, whether asked for or met on the way.
    const std::string longestKey(BIG_INFO_KEY - 1, 'k');
    const std::string longestPair = "\\" + longestKey + "\\1\\b\\2";
    EXPECT_STREQ(Info_ValueForKey(longestPair.c_str(), "b"), "2");
    EXPECT_STREQ(Info_ValueForKey("\\a\\1", longestKey.c_str()), "");
    const std::string oversizeKey(BIG_INFO_KEY, 'k');
    const std::string oversizePair = "\\" + oversizeKey + "\\1\\b\\2";
    EXPECT_TRUE(RaisesError([&] { Info_ValueForKey(oversizePair.c_str(), "b"); }));
    EXPECT_STREQ(Com_ErrorMessage(), "Info_ValueForKey: oversize key 8192");
    EXPECT_TRUE(RaisesError([&] { Info_ValueForKey("\\a\\1", oversizeKey.c_str()); }));
    EXPECT_STREQ(Com_ErrorMessage(), "Info_ValueForKey: oversize key 8192");
}

TEST(ComString, InfoReadPair)
{
    const char *cursor = "\\a\\1\\long\\value";
    char key[8], value[4];
    Info_ReadPair(&cursor, key, sizeof(key), value, sizeof(value));
    EXPECT_STREQ(key, "a");
    EXPECT_STREQ(value, "1");
    Info_ReadPair(&cursor, key, sizeof(key), value, sizeof(value));
    EXPECT_STREQ(key, "long");
    EXPECT_STREQ(value, "val"); // cut to its buffer
    Info_ReadPair(&cursor, key, sizeof(key), value, sizeof(value));
    EXPECT_STREQ(key, "");
    EXPECT_STREQ(value, "");

    // A text exactly the size of its buffer is cut by one for the terminator.
    struct
    {
        char value[4];
        char after;
    } cut = {{}, 'x'};
    cursor = "\\k\\abcd";
    Info_ReadPair(&cursor, key, sizeof(key), cut.value, sizeof(cut.value));
    EXPECT_STREQ(cut.value, "abc");
    EXPECT_EQ(cut.after, 'x');
}

TEST(ComString, InfoRemoveKeyIsCaseSensitive)
{
    char info[MAX_INFO_STRING] = "\\Name\\x\\b\\2";
    Info_RemoveKey(info, "name");
    EXPECT_STREQ(info, "\\Name\\x\\b\\2");
    Info_RemoveKey(info, "Name");
    EXPECT_STREQ(info, "\\b\\2");
    Info_RemoveKey(info, "b\\2"); // a key with a backslash does nothing
    EXPECT_STREQ(info, "\\b\\2");
    Info_RemoveKey(info, "b");
    EXPECT_STREQ(info, "");

    std::string oversize(MAX_INFO_STRING, 'a');
    EXPECT_TRUE(RaisesError([&] { Info_RemoveKey(oversize.data(), "a"); }));
    EXPECT_STREQ(Com_ErrorMessage(), "Info_RemoveKey: oversize infostring");
    std::string bigOversize(BIG_INFO_STRING, 'a');
    EXPECT_TRUE(RaisesError([&] { Info_RemoveKey_Big(bigOversize.data(), "a"); }));
    EXPECT_STREQ(Com_ErrorMessage(), "Info_RemoveKey_Big: oversize infostring");
}

TEST(ComString, InfoSetValueForKey)
{
    char info[MAX_INFO_STRING] = "";
    Info_SetValueForKey(info, "name", "a\\b;c\"");
    EXPECT_STREQ(info, "\\name\\abc");
    Info_SetValueForKey(info, "rate", "25000");
    EXPECT_STREQ(info, "\\name\\abc\\rate\\25000");
    Info_SetValueForKey(info, "name", "z"); // replaced, moved to the end
    EXPECT_STREQ(info, "\\rate\\25000\\name\\z");
    Info_SetValueForKey(info, "rate", ""); // empty value removes the key
    EXPECT_STREQ(info, "\\name\\z");
    Info_SetValueForKey(info, "rate", ";\\"); // cleaned to empty: removed too
    EXPECT_STREQ(info, "\\name\\z");

    // A text without a terminator within its buffer is refused with a message.
    std::string oversize(MAX_INFO_STRING, 'a');
    g_infoPrints.clear();
    Com_SetPrintTap(RecordInfoPrint);
    Info_SetValueForKey(oversize.data(), "k", "v");
    Com_SetPrintTap(nullptr);
    EXPECT_EQ(g_infoPrints, std::vector<std::string>{"Info_SetValueForKey: oversize infostring\n"});
    EXPECT_EQ(oversize, std::string(MAX_INFO_STRING, 'a'));

    for (const char *badKey : {"a\\b", "a;b", "a\"b"})
    {
        Info_SetValueForKey(info, badKey, "v");
        EXPECT_STREQ(info, "\\name\\z") << badKey;
    }
    EXPECT_TRUE(Info_IsValidText("plain text"));
    EXPECT_FALSE(Info_IsValidText("a;b"));
    EXPECT_FALSE(Info_IsValidText("a\"b"));
}

TEST(ComString, InfoSetValueForKeyRespectsTheLimit)
{
    char info[MAX_INFO_STRING] = "";
    const std::string value(MAX_INFO_STRING - 4, 'v'); // "\k\" + value = 1023 characters
    Info_SetValueForKey(info, "k", value.c_str());
    EXPECT_EQ(strlen(info), 1023u);
    Info_SetValueForKey(info, "x", "1"); // would pass the limit: refused
    EXPECT_EQ(strlen(info), 1023u);
    EXPECT_STREQ(Info_ValueForKey(info, "x"), "");

    // A pair that brings the text to 1023 characters fits; one more does not.
    for (const size_t before : {1019u, 1020u})
    {
        info[0] = 0;
        Info_SetValueForKey(info, "k", std::string(before - 3, 'v').c_str());
        ASSERT_EQ(strlen(info), before);
        Info_SetValueForKey(info, "x", "1");
        EXPECT_EQ(strlen(info), before == 1019u ? 1023u : 1020u) << before;
    }

    // The big form holds 8191 characters.
    static char big[BIG_INFO_STRING];
    const std::string bigValue(BIG_INFO_STRING - 4, 'w');
    Info_SetValueForKeyLarge(big, "k", bigValue.c_str());
    EXPECT_EQ(strlen(big), 8191u);
    Info_SetValueForKeyLarge(big, "k", "short");
    EXPECT_STREQ(big, "\\k\\short");
}

TEST(ComString, ByteOrder)
{
    Com_InitByteOrder();
    EXPECT_EQ(LittleShort(0x1234), 0x1234);
    EXPECT_EQ(BigShort(0x1234), 0x3412);
    EXPECT_EQ(BigLong(0x11223344), 0x44332211);
    EXPECT_EQ(LittleLong(-2), -2);
    EXPECT_EQ(BigLong64(0x0102030405060708LL), 0x0807060504030201LL);
    EXPECT_EQ(BigFloat(BigFloat(1.5f)), 1.5f);
    EXPECT_EQ(LittleFloat(1.5f), 1.5f);
}

TEST(ComString, CommandKeyHash)
{
    // Known values: both ends of a connection must agree on these.
    EXPECT_EQ(Str_HashForCommandKey(""), 0);
    EXPECT_EQ(Str_HashForCommandKey("a"), (97 * 119) ^ ((97 * 119) >> 10));
    const int ab = 97 * 119 + 98 * 120;
    EXPECT_EQ(Str_HashForCommandKey("ab"), ab ^ (ab >> 10) ^ (ab >> 20));
    // High bytes count as negative.
    const int high = -1 * 119;
    EXPECT_EQ(Str_HashForCommandKey("\xff"), high ^ (high >> 10) ^ (high >> 20));

    const std::string base(32, 'q');
    EXPECT_EQ(Str_HashForCommandKey((base + "tail one").c_str()), Str_HashForCommandKey((base + "other").c_str()));
    EXPECT_NE(Str_HashForCommandKey((base.substr(0, 31) + "x").c_str()), Str_HashForCommandKey(base.c_str()));
}

TEST(ComString, ReleaseBlockPopsFreedTopEntries)
{
    int a, b, c;
    PMemStackEntry entries[4] = {{&a, 0}, {&b, 100}, {&c, 200}};
    PMemAllocStack stack{3, 300, entries};

    PMem_ReleaseBlock(&stack, &b); // not on top: only marked free
    EXPECT_EQ(stack.count, 3);
    EXPECT_EQ(stack.top, 300u);
    EXPECT_EQ(entries[1].block, nullptr);

    int other;
    PMem_ReleaseBlock(&stack, &other); // not in the stack: ignored
    EXPECT_EQ(stack.count, 3);

    PMem_ReleaseBlock(&stack, &c); // top: pops c and the freed b below it
    EXPECT_EQ(stack.count, 1);
    EXPECT_EQ(stack.top, 100u);

    PMem_ReleaseBlock(&stack, &a);
    EXPECT_EQ(stack.count, 0);
    EXPECT_EQ(stack.top, 0u);
}

} // namespace

#include "script/scr_string.h"
#include "universal/com_main.h"
#include "universal/dvar.h"
#include "win32/sys_clock.h"

namespace
{

TEST(ComString, InternedStringSlots)
{
    Scr_InitStrings();
    const char *slot = nullptr;
    Com_SetInternedString(&slot, "+attack");
    ASSERT_NE(slot, nullptr);
    EXPECT_STREQ(slot, "+attack");
    const ScrStringId id = Scr_FindStringIdOfText("+attack");
    ASSERT_NE(id, 0);

    const char *same = slot;
    Com_SetInternedString(&slot, "+attack"); // its own text: the string survives
    EXPECT_EQ(slot, same);
    EXPECT_EQ(Scr_FindStringIdOfText("+attack"), id);

    Com_SetInternedString(&slot, "");
    EXPECT_STREQ(slot, "");
    EXPECT_EQ(Scr_FindStringIdOfText("+attack"), 0); // released with the slot's hold
    Com_SetInternedString(&slot, nullptr);
    EXPECT_EQ(slot, nullptr);
}

TEST(ComString, CodeWarningsOnlyWhileStatmonIsSet)
{
    Sys_UseTestClock(5000);
    StatMonWarning warnings[STATMON_WARNING_SLOTS];
    Com_RaiseCodeWarning(1, "code_warning_file"); // no "com_statmon" yet
    EXPECT_EQ(Com_GetCodeWarnings(warnings, STATMON_WARNING_SLOTS), 0);

    Dvar_Init();
    com_statmon = Dvar_DeclareBool("com_statmon", true, 0, "Draw stats monitor");
    Com_RaiseCodeWarning(2, "code_warning_soundcpu");
    Com_RaiseCodeWarning(0, "code_warning_fps");
    Com_RaiseCodeWarning(STATMON_WARNING_SLOTS, "out of range"); // ignored
    ASSERT_EQ(Com_GetCodeWarnings(warnings, STATMON_WARNING_SLOTS), 3); // slots 0..2 in use
    EXPECT_EQ(warnings[2].endTime, 5000 + STATMON_WARNING_MSEC);
    EXPECT_EQ(warnings[1].endTime, 0);

    // Raised in the last moments before the clock passes its signed limit,
    // the icon's end is the clock's reading that much later, wrapped as the
    // clock wraps.
    Sys_UseTestClock(INT_MAX - 100);
    Com_RaiseCodeWarning(0, "code_warning_fps");
    ASSERT_EQ(Com_GetCodeWarnings(warnings, STATMON_WARNING_SLOTS), 3);
    EXPECT_EQ(Sys_MsecDiff(warnings[0].endTime, INT_MAX - 100), STATMON_WARNING_MSEC);

    Com_ClearCodeWarnings();
    EXPECT_EQ(Com_GetCodeWarnings(warnings, STATMON_WARNING_SLOTS), 0);
    com_statmon = nullptr;
    Sys_UseRealClock();
}

TEST(ComString, RefusedInfoPairsNeverShowPasswords)
{
    char info[MAX_INFO_STRING] = "";
    g_infoPrints.clear();
    Info_SetValueForKey(info, "password", "hunter2");
    Info_SetValueForKey(info, "name", std::string(MAX_INFO_STRING - 30, 'n').c_str());
    Com_SetPrintTap(RecordInfoPrint);
    Info_SetValueForKey(info, "g_password", "swordfish");                 // does not fit
    Info_SetValueForKey(info, "sv_privatePassword;", "opensesame");      // bad key
    Com_SetPrintTap(nullptr);
    ASSERT_EQ(g_infoPrints.size(), 2u);
    for (const std::string &p : g_infoPrints)
    {
        EXPECT_EQ(p.find("hunter2"), std::string::npos) << p;
        EXPECT_EQ(p.find("swordfish"), std::string::npos) << p;
        EXPECT_EQ(p.find("opensesame"), std::string::npos) << p;
    }
    EXPECT_EQ(g_infoPrints[0].find("Info string length exceeded\nkey: 'g_password'\nvalue: '********'\nInfo string:\n"
                                   "\\password\\********\\name\\nnn"),
              0u)
        << g_infoPrints[0];
    EXPECT_EQ(g_infoPrints[1], "Can't use keys with a semicolon\nkey: 'sv_privatePassword;'\nvalue: '********'\n");
}

// Buffers of 0 and 1 bytes: nothing is written past them, a 1-byte buffer
// holds the terminator alone, and the results say the text did not fit.
TEST(ComString, CopiesAndPrintsIntoTinyBuffers)
{
    struct Guarded
    {
        char buf[2];
        char after;
    };
    for (int size : {0, 1})
    {
        SCOPED_TRACE(size);
        const auto fresh = [] { return Guarded{{'x', 'x'}, 'z'}; };
        const auto check = [&](const Guarded &g) {
            EXPECT_EQ(g.buf[1], 'x');
            EXPECT_EQ(g.after, 'z');
            EXPECT_EQ(g.buf[0], size ? 0 : 'x');
        };
        Guarded g = fresh();
        I_strncpyz(g.buf, size, "abc");
        check(g);
        g = fresh();
        EXPECT_LT(I_FormatToBuffer(g.buf, size, "%s", "abc"), 0);
        check(g);
        g = fresh();
        I_CopyPrintable(g.buf, size, "abc");
        check(g);
        g = fresh();
        I_CopyWithoutColorCodes(g.buf, size, "^1abc");
        check(g);
        g = fresh();
        int pos = 0;
        EXPECT_EQ(I_FormatAppend(g.buf, size, &pos, "%s", "abc"), -1);
        EXPECT_EQ(pos, 0);
        EXPECT_EQ(g.buf[0], 'x'); // nothing written when there is no room
        EXPECT_EQ(g.after, 'z');
    }
    // An empty text fits a 1-byte buffer exactly.
    char one[1] = {'x'};
    EXPECT_EQ(I_FormatToBuffer(one, 1, "%s", ""), 0);
    EXPECT_EQ(one[0], 0);
    I_strncat(one, 1, "abc"); // already full: nothing appended, no error
    EXPECT_EQ(one[0], 0);
    // A position past the end or before the start writes nothing.
    char buf[4] = "ab";
    for (int pos : {3, 4, -1})
    {
        int at = pos;
        EXPECT_EQ(I_FormatAppend(buf, sizeof(buf), &at, "z"), -1) << pos;
        EXPECT_EQ(at, pos);
    }
    EXPECT_STREQ(buf, "ab");
}

// Keys that begin or end another key, pairs without the leading backslash and
// keys in the last pair: each operation finds only its own key.
TEST(ComString, InfoKeysThatArePrefixesOfOthers)
{
    const struct
    {
        const char *info, *key, *value, *afterRemove;
    } rows[] = {
        {"\\name\\x\\n\\y", "n", "y", "\\name\\x"},
        {"\\n\\y\\name\\x", "name", "x", "\\n\\y"},
        {"\\cl_name\\a\\name\\b", "name", "b", "\\cl_name\\a"},
        {"name\\x\\n\\y", "name", "x", "\\n\\y"},   // no leading backslash
        {"\\a\\1\\b\\2\\c\\3", "b", "2", "\\a\\1\\c\\3"},
        {"\\a\\1\\b\\", "b", "", "\\a\\1"},         // an empty last value is still a pair
        {"\\a\\1", "", "", "\\a\\1"},
        {"\\\\v\\a\\1", "", "v", "\\a\\1"},          // an empty key is a key like any other
    };
    for (const auto &r : rows)
    {
        SCOPED_TRACE(std::string(r.info) + " / " + r.key);
        EXPECT_STREQ(Info_ValueForKey(r.info, r.key), r.value);
        char info[MAX_INFO_STRING];
        strcpy(info, r.info);
        Info_RemoveKey(info, r.key);
        EXPECT_STREQ(info, r.afterRemove);
        static char big[BIG_INFO_STRING];
        strcpy(big, r.info);
        Info_RemoveKey_Big(big, r.key);
        EXPECT_STREQ(big, r.afterRemove);
    }

    // Setting a short key leaves the longer keys it begins.
    char info[MAX_INFO_STRING] = "\\name\\long\\nam\\mid";
    Info_SetValueForKey(info, "na", "short");
    Info_SetValueForKey(info, "nam", "new");
    EXPECT_STREQ(info, "\\name\\long\\na\\short\\nam\\new");
    EXPECT_STREQ(Info_ValueForKey(info, "NAM"), "new");
    EXPECT_STREQ(Info_ValueForKey(info, "name"), "long");
}

std::vector<int> g_infoPrintChannels;
void RecordInfoPrintChannel(PrintDestination destination, int channel, const char *text)
{
    RecordInfoPrint(destination, channel, text);
    if (destination == PRINT_DEST_SYSTEM_CONSOLE)
        g_infoPrintChannels.push_back(channel);
}

// What the setter prints for each refusal (on the "system" channel), and that
// a refused pair leaves the text as it was.
TEST(ComString, InfoSetValueForKeyRefusalMessages)
{
    const std::string longKey(MAX_INFO_STRING, 'k');
    const struct
    {
        std::string key;
        std::string printed;
    } rows[] = {
        {"a\\b", "Can't use keys with a \\\nkey: 'a\\b'\nvalue: 'v'\n"},
        {"a;b", "Can't use keys with a semicolon\nkey: 'a;b'\nvalue: 'v'\n"},
        {"a\"b", "Can't use keys with a \"\nkey: 'a\"b'\nvalue: 'v'\n"},
        {longKey, "Info buffer length exceeded, not including key/value pair in response\n"},
    };
    for (const auto &r : rows)
    {
        SCOPED_TRACE(r.printed);
        char info[MAX_INFO_STRING] = "\\a\\1";
        g_infoPrints.clear();
        g_infoPrintChannels.clear();
        Com_SetPrintTap(RecordInfoPrintChannel);
        Info_SetValueForKey(info, r.key.c_str(), "v");
        Com_SetPrintTap(nullptr);
        EXPECT_EQ(g_infoPrints, std::vector<std::string>{r.printed});
        EXPECT_EQ(g_infoPrintChannels, std::vector<int>{CON_CHANNEL_SYSTEM});
        EXPECT_STREQ(info, "\\a\\1");
    }
}

} // namespace
