// Localization over a temporary installation: the string files set up and
// released with the file system and its restricted demo start, the languages
// found and the fall-back, ".str" files with every keyword and their errors (binary junk,
// unterminated quotes, 10 MB lines, a missing end marker), translations and
// their warnings, placeholder expansion, double-byte measuring, and the
// localize assets of a zone.
#include "database/localize.h"
#include "database/strfile.h"

#include "database/db_registry.h"
#include "database/db_zone.h"
#include "database/fs.h"
#include "tests/support/engine_env.h"
#include "tests/support/fs_zip_writer.h"
#include "tests/support/zone_writer.h"
#include "universal/com_error.h"
#include "universal/com_main.h"
#include "universal/com_print.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace
{

// A well-formed file: every keyword, comments, CRLF line ends, "#same",
// backslash-n and argument places.
const char kMenuStr[] =
    "// a comment line\r\n"
    "VERSION             \"1\"\r\n"
    "CONFIG              \"C:\\config.cfg\"\r\n"
    "FILENOTES           \"Menu texts\"\r\n"
    "\r\n"
    "REFERENCE           OK\r\n"
    "NOTES               \"the button\"\r\n"
    "FLAGS               \"\"\r\n"
    "LANG_ENGLISH        \"OK\"   // trailing comment\r\n"
    "LANG_FRENCH         \"#same\"\r\n"
    "\r\n"
    "REFERENCE           TWO_LINES\r\n"
    "LANG_ENGLISH        \"first\\nsecond\"\r\n"
    "LANG_FRENCH         \"premier\\nsecond\"\r\n"
    "\r\n"
    "REFERENCE           SCORE\r\n"
    "LANG_ENGLISH        \"&&1 has &&2 points // not a comment\"\r\n"
    "LANG_FRENCH         \"&&1 a &&2 points\"\r\n"
    "LANG_GERMAN         \"&&1 hat &&2 Punkte\"\r\n"
    "\r\n"
    "REFERENCE           ENGLISH_ONLY\r\n"
    "LANG_ENGLISH        \"only english\"\r\n"
    "ENDMARKER\r\n";

// Gives each test its own temporary installation. String files are read while the file system
// starts, so a test writes its files with Str and picks a language with Language before it calls
// Start or StartWith. Tests that feed the parser, the character functions or a zone directly never
// start the file system, and TearDown copes with both kinds.
class Loc : public testing::Test
{
protected:
    // A fatal failure in here makes gtest skip the test body but still run TearDown, so the
    // clean-up must also work after a set-up that stopped halfway.
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(0); // errors in quick succession end the process: time moves only when told
        // The paths written below are relative, so the temporary folder must be entered before the
        // first file is made.
        ASSERT_FALSE(EngineEnv_EnterTempFolder().empty());
        ASSERT_TRUE(FsTest_WriteZip("main/qz_00.qzd", {{"info/base.txt", "base"}}));
        ASSERT_TRUE(FsTest_WriteFile("main/fileSysCheck.cfg", "// present\n"));
        ASSERT_TRUE(FsTest_WriteFile("main/default_mp.cfg", "// present\n"));
        // Collecting starts last, so the collected text holds what the test itself prints and
        // nothing from the set-up.
        EngineEnv_StartPrintCollect();
    }
    void TearDown() override
    {
        EngineEnv_StopPrintCollect();
        // A zone a test loaded, and its link-now load, are not the next test's.
        DB_UnloadAllZones();
        DB_SetLinkNow(false);
        // Some tests never start the file system and one shuts it down as its last act, so this
        // runs only when it is still up. It comes before the temporary folder is left, while the
        // mounted files still exist.
        if (FS_Initialized())
            FS_ShutdownFileSystem();
        // The command line and a restricted start hold for the process: the
        // next test starts without them.
        Com_ResetFrameStateForTests();
        FS_ForgetProcessStateForTests();
        ASSERT_TRUE(EngineEnv_LeaveTempFolder());
        EngineEnv_StopCommonServices();
    }

    // The assertion leaves only this helper: a failed write marks the test as failed, but the
    // caller carries on with its next line.
    static void Str(const std::string &path, const std::string &text) { ASSERT_TRUE(FsTest_WriteFile(path, text)); }
    // Call this before Start, so that the start finds the language already chosen and can keep it
    // or fall back from it. The index must lie between 0 and LOC_LANGUAGE_COUNT - 1.
    static void Language(int language)
    {
        Dvar_DeclareInt("loc_language", language, 0, LOC_LANGUAGE_COUNT - 1, DVAR_ARCHIVE | DVAR_LATCHED, "Language");
    }
    // Runs the start under a guard, so an engine error comes back as false with its message in the
    // test output. Callers wrap the call in ASSERT_TRUE, because the later checks mean nothing
    // without a running file system.
    static bool Start()
    {
        std::string error;
        const bool ok = EngineEnv_Guarded([] { FS_StartFileSystem(); }, &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    // The settings must be split before the start, which reads them. Lines are separated by a
    // newline: "set fs_restrict 1\nset fs_game mods/m" gives two settings.
    static bool StartWith(const char *commandLine)
    {
        Com_SplitCommandLine(commandLine);
        return Start();
    }
    // Walks the linked list of search paths and compares the folder name exactly, case included.
    // Entries without a directory have no gamedir to compare and are passed over.
    static bool Mounted(const char *gameDir)
    {
        for (const SearchPath *sp = FS_SearchPaths(); sp; sp = sp->next)
        {
            if (sp->dir && !strcmp(sp->dir->gamedir, gameDir))
                return true;
        }
        return false;
    }
    static int DvarInt(const char *name) { return Dvar_ReadIntByName(name); }
    // The dvar must already be declared, since the lookup gives null for an unknown name. The
    // tests call this only after Start has succeeded.
    static void Set(const char *name, bool value) { Dvar_AssignBool(Dvar_LookupByName(name), value); }
    static std::string Lookup(const char *key)
    {
        const char *text = Loc_Lookup(key);
        return text ? text : "<none>";
    }
};

TEST_F(Loc, StringFilesComeAndGoWithTheFileSystem)
{
    ASSERT_TRUE(FsTest_WriteFile("mods/m/mod.cfg", "// the mod\n"));
    Str("main/english/localizedstrings/menu.str", kMenuStr);
    ASSERT_TRUE(StartWith("set fs_game mods/m"));
    EXPECT_TRUE(Mounted("mods/m"));
    EXPECT_EQ(Lookup("MENU_OK"), "OK");
    EXPECT_EQ(Dvar_LookupByName("fs_restrict"), nullptr) << "an ordinary start has no restriction";
    // Shutting down empties the string table, so the same key that was just found is now missing
    // and the entry count is back to zero.
    FS_ShutdownFileSystem();
    EXPECT_EQ(Lookup("MENU_OK"), "<none>");
    EXPECT_EQ(StrFile_EntryCount(), 0);
}

// String files are looked for sixteen folders below the strings folder and
// no further.
TEST_F(Loc, StringFilesSixteenFoldersDownAreRead)
{
    std::string folder = "main/english/localizedstrings";
    // Each pass goes one folder deeper, but only the last two write a file: pass 16 puts
    // deep16.str in the deepest folder still searched, and pass 17 puts deep17.str one folder
    // beyond it.
    for (int depth = 1; depth <= 17; depth++)
    {
        folder += "/d";
        if (depth >= 16)
            Str(folder + "/deep" + std::to_string(depth) + ".str",
                "REFERENCE K\nLANG_ENGLISH \"" + std::to_string(depth) + "\"\nENDMARKER\n");
    }
    ASSERT_TRUE(Start());
    // A key is the file name in capitals without its extension, an underscore and the REFERENCE
    // name, so deep16.str with reference K gives DEEP16_K. The folders play no part in it.
    EXPECT_EQ(Lookup("DEEP16_K"), "16");
    EXPECT_EQ(Lookup("DEEP17_K"), "<none>");
}

TEST_F(Loc, RestrictedDemoStartKeepsToTheBaseGame)
{
    ASSERT_TRUE(FsTest_WriteFile("mods/m/mod.cfg", "// the mod\n"));
    Str("main/english/localizedstrings/menu.str", kMenuStr);
    // The mod is asked for on the same command line as the restriction, and its folder does exist.
    // An empty fs_game afterwards is therefore the work of the restriction and not of a missing
    // mod.
    ASSERT_TRUE(StartWith("set fs_restrict 1\nset fs_game mods/m"));
    const Dvar *restrictDvar = Dvar_LookupByName("fs_restrict");
    ASSERT_NE(restrictDvar, nullptr);
    EXPECT_TRUE(restrictDvar->current.enabled);
    EXPECT_STREQ(Dvar_ReadStringByName("fs_game"), "");
    EXPECT_FALSE(Mounted("mods/m"));
    EXPECT_EQ(Lookup("MENU_OK"), "OK") << "the strings come back after the rebuilt search path";

    // The restriction outlasts the start: even a change from the internal source leaves fs_game
    // empty.
    Dvar_SetFromText(Dvar_LookupByName("fs_game"), "mods/m", DVAR_SOURCE_INTERNAL);
    EXPECT_STREQ(Dvar_ReadStringByName("fs_game"), "") << "no mod later either";
}

TEST_F(Loc, LanguagesFoundAndTheFallbackFromZero)
{
    Str("main/english/localizedstrings/menu.str", kMenuStr);
    Str("main/german/localizedstrings/menu.str", kMenuStr);
    Language(3); // italian: no folder
    ASSERT_TRUE(Start());

    EXPECT_EQ(DvarInt("loc_language"), 0) << "falls back to the first language that loads, trying from 0";
    EXPECT_TRUE(Loc_LanguageAvailable(0));
    EXPECT_TRUE(Loc_LanguageAvailable(2));
    EXPECT_FALSE(Loc_LanguageAvailable(3));
    // The search begins with the given language itself and goes upwards. From 1 (french, no
    // folder) it reaches 2, from 2 it stays there, and from 3 it finds nothing up to the last
    // language and goes on from 0.
    EXPECT_EQ(Loc_FirstAvailableLanguage(1), 2);
    EXPECT_EQ(Loc_FirstAvailableLanguage(3), 0) << "wraps around";
    EXPECT_EQ(Loc_FirstAvailableLanguage(2), 2);
    EXPECT_EQ(Lookup("MENU_OK"), "OK");

    int index = -1;
    // Letter case does not matter for the name: "GERMAN" finds the language whose folder is
    // "german".
    EXPECT_TRUE(Loc_LanguageIndex("GERMAN", &index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(Loc_LanguageIndex("klingon", &index));
    // A failed search still writes the index. The 2 left by the search before is replaced by 0,
    // which is English, so a caller that ignores the result gets English.
    EXPECT_EQ(index, 0);
    // 14 is the last valid index. An index past either end gives "english" instead of reading
    // outside the list.
    EXPECT_STREQ(Loc_LanguageName(14), "czech");
    EXPECT_STREQ(Loc_LanguageName(15), "english");
    EXPECT_STREQ(Loc_LanguageName(-1), "english");
}

// The fall-back lands on a language other than English when that is the
// first that loads: its texts are the ones stored, not English ones.
TEST_F(Loc, FallbackToTheFirstLanguageThatLoadsStoresItsTexts)
{
    Str("main/german/localizedstrings/menu.str", kMenuStr);
    Language(3); // italian: no folder
    ASSERT_TRUE(Start());
    // Trying from 0, english and french have no folder here, so german at index 2 is the first
    // that loads.
    EXPECT_EQ(DvarInt("loc_language"), 2);
    EXPECT_FALSE(Loc_LanguageAvailable(0));
    EXPECT_EQ(Lookup("MENU_SCORE"), "&&1 hat &&2 Punkte");
    EXPECT_EQ(Lookup("MENU_ENGLISH_ONLY"), "only english") << "English stands in where German has no text";
    // The first part is a key, and \x15 starts a literal argument: "Anna" fills &&1 and "3" fills
    // &&2. The literals are split after \x15 because a hex escape takes in all hex digits that
    // follow, and 'A' and '3' would be read as part of it.
    EXPECT_STREQ(Loc_ExpandPlaceholders("MENU_SCORE\x15" "Anna\x15" "3", "test", LOC_MODE_DEFAULT), "Anna hat 3 Punkte");
}

TEST_F(Loc, NoLocalizedFolderAtAll)
{
    ASSERT_TRUE(Start());
    EXPECT_NE(EngineEnv_Printed().find("ERROR: No languages available because no localized assets were found\n"),
              std::string::npos);
    EXPECT_EQ(DvarInt("loc_language"), 0);
    // With no language available the search ends and gives 0, not the 5 it began with.
    EXPECT_EQ(Loc_FirstAvailableLanguage(5), 0);
    EXPECT_EQ(StrFile_EntryCount(), 0);
}

TEST_F(Loc, StrFileKeywordsStoreTheCurrentLanguage)
{
    Str("main/french/localizedstrings/menu.str", kMenuStr);
    // The three entries differ in the order of their texts. X has English first, Y has it after
    // the French text, and Z names "#SAME" before the English text it stands for is known. The
    // capitals also show that the case of "#same" is ignored.
    Str("main/french/localizedstrings/sub/deeper/extra.str",
        "REFERENCE X\nLANG_ENGLISH \"x\"\nLANG_FRENCH \"ix\"\n"
        "REFERENCE Y\nLANG_FRENCH \"y-fr\"\nLANG_ENGLISH \"y-en\"\n"
        "REFERENCE Z\nLANG_FRENCH \"#SAME\"\nLANG_ENGLISH \"z-en\"\nENDMARKER\n");
    // The junk would fail to parse, and a failing file stops the load. The checks below can pass
    // only if folders whose name begins with a dot are skipped.
    Str("main/french/localizedstrings/.hidden/skipped.str", "junk");
    // Paths are kept whole: this one is far longer than 63 characters.
    const std::string deep = "localizedstrings/" + std::string(120, 'd') + "/long.str";
    Str("main/french/" + deep, "REFERENCE L\nLANG_FRENCH \"loin\"\nENDMARKER\n");
    Language(1);
    ASSERT_TRUE(Start());
    ASSERT_EQ(DvarInt("loc_language"), 1);

    EXPECT_EQ(Lookup("MENU_OK"), "OK") << "#same stands for the English text";
    EXPECT_EQ(Lookup("MENU_TWO_LINES"), "premier\nsecond");
    EXPECT_EQ(Lookup("MENU_SCORE"), "&&1 a &&2 points") << "German is not the current language";
    EXPECT_EQ(Lookup("MENU_ENGLISH_ONLY"), "only english");
    EXPECT_EQ(Lookup("EXTRA_X"), "ix") << "files of subfolders load, keyed by their own name";
    EXPECT_EQ(Lookup("LONG_L"), "loin");
    EXPECT_EQ(Lookup("EXTRA_Y"), "y-fr") << "an English text after the current language's keeps it";
    EXPECT_EQ(Lookup("EXTRA_Z"), "z-en") << "#same before the English text still stands for it";
    // Keys are compared with their case, unlike keywords and language names.
    EXPECT_EQ(Lookup("menu_ok"), "<none>");
    // Four entries come from menu.str, three from extra.str and one from long.str. The hidden file
    // adds none.
    EXPECT_EQ(StrFile_EntryCount(), 8);

    // Forced English keeps the English texts only.
    Set("loc_forceEnglish", true);
    // The language is applied when the files are read, so a changed loc_forceEnglish shows only
    // after this reload.
    Loc_InitLanguages();
    EXPECT_EQ(Lookup("MENU_TWO_LINES"), "first\nsecond");
    EXPECT_EQ(Lookup("MENU_SCORE"), "&&1 has &&2 points // not a comment");

    // Translation off: nothing is looked up.
    Set("loc_translate", false);
    // Unlike the language, loc_translate is checked at each lookup and works at once, without a
    // reload. The exe string function then hands back the key it was given.
    EXPECT_EQ(Lookup("MENU_OK"), "<none>");
    EXPECT_STREQ(Loc_TranslateExeString("MENU_OK"), "MENU_OK");

    // The table goes with the file system and comes back with it.
    FS_ShutdownFileSystem();
    EXPECT_EQ(StrFile_EntryCount(), 0);
    Set("loc_translate", true);
    Set("loc_forceEnglish", false);
    // Both dvars are set back before this call because it reads the string files again. With
    // loc_forceEnglish still on, the English text would be stored and the check below would fail.
    FS_Reinitialize("main", 0);
    EXPECT_EQ(Lookup("MENU_TWO_LINES"), "premier\nsecond");
}

// No file system runs in this test. The table is created by hand and the parser gets its text from
// memory, so each case sees exactly the bytes written here.
TEST_F(Loc, StrFileErrors)
{
    StrFile_Create();
    const std::string tenMegabytes(10 * 1024 * 1024, 'x');
    // The length is given because the third byte is a NUL. Without it the string would end after
    // two bytes and the rest of the junk would never reach the parser.
    const std::string junk("\x01\xff\x00\x80PK\x03\x04", 8);
    struct Case
    {
        const char *what;
        std::string text;
        std::string error; // expected prefix; empty: loads
    };
    // The cases share one table and one file name, and those that load store their text under A_X.
    // The lookup after the loop expects "y", so "keywords any case" must stay the last case that
    // loads. "REFERENCES X" loads because the extra letter is ignored; were it not taken as a
    // REFERENCE, the LANG_ line after it would be an error.
    const Case cases[] = {
        {"version 2", "VERSION \"2\"\nENDMARKER\n", "Unexpected version number 2, expecting 1! in localizedstrings/a.str"},
        {"lang before reference", "LANG_FRENCH \"x\"\nENDMARKER\n", "Error parsing file: Unexpected \"LANG_\" in localizedstrings/a.str"},
        {"unknown keyword", "BOGUS X\nENDMARKER\n", "Unknown keyword at linestart: \"BOGUS X\" in localizedstrings/a.str"},
        {"keyword over its length", "REFERENCES X\nLANG_ENGLISH \"z\"\nENDMARKER\n", ""},
        {"place used twice", "REFERENCE X\nLANG_ENGLISH \"&&1 and &&1\"\nENDMARKER\n",
         "Illegal string format \"&&1 and &&1\" in localizedstrings/a.str"},
        {"place without digit", "REFERENCE X\nLANG_ENGLISH \"a && b\"\nENDMARKER\n",
         "Illegal string format \"a && b\" in localizedstrings/a.str"},
        // The characters beside the digits: '/' below '0', ':' above '9'.
        {"place of '/'", "REFERENCE X\nLANG_ENGLISH \"a &&/ b\"\nENDMARKER\n",
         "Illegal string format \"a &&/ b\" in localizedstrings/a.str"},
        {"place of ':'", "REFERENCE X\nLANG_ENGLISH \"a &&: b\"\nENDMARKER\n",
         "Illegal string format \"a &&: b\" in localizedstrings/a.str"},
        {"places 0 and 9", "REFERENCE X\nLANG_ENGLISH \"&&0 &&9\"\nENDMARKER\n", ""},
        // A value of one quote opens and closes nothing: it is empty.
        {"lone quote", "REFERENCE X\nLANG_ENGLISH \"\nENDMARKER\n", ""},
        {"no end marker", "REFERENCE X\nLANG_ENGLISH \"x\"\n", "Truncated file, failed to find \"ENDMARKER\" at file end!"},
        {"empty file", "", "Truncated file, failed to find \"ENDMARKER\" at file end!"},
        {"binary junk", junk + "\nENDMARKER\n", "Unknown keyword at linestart: \"\x01\xff"},
        {"unterminated quote", "REFERENCE X\nLANG_ENGLISH \"open // no comment inside\nENDMARKER\n", ""},
        {"10 MB text", "REFERENCE X\nLANG_ENGLISH \"" + tenMegabytes + "\"\nENDMARKER\n", ""},
        {"10 MB junk line", tenMegabytes + "\nENDMARKER\n", "Unknown keyword at linestart: \"xxxx"},
        {"keywords any case", "version 1\nreference X\nlang_english \"y\"\nendmarker\n", ""},
    };
    for (const Case &c : cases)
    {
        const char *error = StrFile_LoadFromMemory("localizedstrings/a.str", c.text.data(),
                                                   static_cast<int>(c.text.size()), false);
        if (c.error.empty())
        {
            EXPECT_EQ(error, nullptr) << c.what << ": " << error;
            continue;
        }
        // This must stop the test: the next line builds a std::string from the pointer, which must
        // not be null.
        ASSERT_NE(error, nullptr) << c.what;
        // Only the beginning is compared, since the message for a 10 MB line cannot hold the whole
        // line. The length check after it shows that the message stays below STRFILE_ERROR_SIZE,
        // with room for the NUL.
        EXPECT_EQ(std::string(error).substr(0, c.error.size()), c.error) << c.what;
        EXPECT_LT(strlen(error), static_cast<size_t>(STRFILE_ERROR_SIZE)) << c.what;
    }
    // The text ends at its length, not at a NUL: the keyword's last letters
    // beyond the length are not part of the file.
    const char cutText[] = "REFERENCE X\nENDMARKER";
    // "REFERENCE X" and its line end take 12 characters, so a length of 19 leaves 7 for the last
    // line: "ENDMARK", without the "ER" that follows in memory.
    EXPECT_STREQ(StrFile_LoadFromMemory("localizedstrings/a.str", cutText, 19, false),
                 "Unknown keyword at linestart: \"ENDMARK\" in localizedstrings/a.str");
    EXPECT_EQ(Lookup("A_X"), "<none>") << "translation needs loc_translate, declared with the file system";
    Loc_RegisterDvars();
    EXPECT_EQ(Lookup("A_X"), "y") << "the last good file's text";
    EXPECT_STREQ(StrFile_LoadFile("localizedstrings/missing.str", false), "Unable to load \"localizedstrings/missing.str\"!");
}

TEST_F(Loc, FailingFileStopsTheLoadAndIsReportedWithWarnings)
{
    // The three files are read in name order. What a.str stored stays in the table when b.str
    // fails, and c.str is never reached.
    Str("main/english/localizedstrings/a.str", "REFERENCE X\nLANG_ENGLISH \"x\"\nENDMARKER\n");
    Str("main/english/localizedstrings/b.str", "VERSION 7\nENDMARKER\n");
    Str("main/english/localizedstrings/c.str", "REFERENCE Y\nLANG_ENGLISH \"y\"\nENDMARKER\n");
    ASSERT_TRUE(Start());
    EXPECT_EQ(Lookup("A_X"), "x");
    EXPECT_EQ(Lookup("C_Y"), "<none>") << "loading stops at the first failing file";
    EXPECT_EQ(EngineEnv_Printed().find("Could not load localization strings"), std::string::npos) << "quiet without warnings";

    Set("loc_warnings", true);
    // Cleared so that the search below sees only what the reload prints, not the output of the
    // first start.
    EngineEnv_ClearPrinted();
    Loc_InitLanguages();
    EXPECT_NE(EngineEnv_Printed().find("WARNING: Could not load localization strings for english: Unexpected version number 7, "
                             "expecting 1! in localizedstrings/b.str\n"),
              std::string::npos)
        << EngineEnv_Printed();

    // The same text is now raised as an error, without the "WARNING: " in front and the line end.
    // The guard catches it and hands it over.
    Set("loc_warningsAsErrors", true);
    std::string error;
    EXPECT_FALSE(EngineEnv_Guarded([] { Loc_InitLanguages(); }, &error));
    EXPECT_EQ(error, "Could not load localization strings for english: Unexpected version number 7, expecting 1! in "
                     "localizedstrings/b.str");
}

TEST_F(Loc, TranslateExeStringAndSegments)
{
    Str("main/english/localizedstrings/menu.str", kMenuStr);
    ASSERT_TRUE(Start());
    EXPECT_STREQ(Loc_TranslateExeString("MENU_OK"), "OK");
    EXPECT_STREQ(Loc_TranslateExeString("MENU_MISSING"), "MENU_MISSING");
    EXPECT_STREQ(Loc_TranslateExeString("K"), "K") << "a one-character key is never translated";
    EXPECT_EQ(Loc_Lookup("K"), nullptr);

    char out[LOC_MAX_TEXT];
    // In the default mode a missing key counts as success and the key itself becomes the text.
    // LOC_MODE_REQUIRE reports failure instead, which Loc_ExpandPlaceholders passes on as a null
    // result.
    EXPECT_TRUE(Loc_TranslateSegment("MENU_MISSING", out, LOC_MODE_DEFAULT));
    EXPECT_STREQ(out, "MENU_MISSING");
    EXPECT_FALSE(Loc_TranslateSegment("MENU_MISSING", out, LOC_MODE_REQUIRE));
    EXPECT_EQ(Loc_ExpandPlaceholders("MENU_MISSING", "test", LOC_MODE_REQUIRE), nullptr);

    Set("loc_warnings", true);
    EngineEnv_ClearPrinted();
    // With loc_warnings on, the returned text itself is marked as well, so a missing translation
    // shows on screen and not only in the printed output.
    EXPECT_STREQ(Loc_TranslateExeString("MENU_MISSING"), "^1UNLOCALIZED(^7MENU_MISSING^1)^7");
    EXPECT_NE(EngineEnv_Printed().find("WARNING: Could not translate exe string \"MENU_MISSING\"\n"), std::string::npos);
    EXPECT_STREQ(Loc_ExpandPlaceholders("MENU_MISSING", "test", LOC_MODE_DEFAULT), "^1UNLOCALIZED(^7MENU_MISSING^1)^7");
    EXPECT_NE(EngineEnv_Printed().find("WARNING: Could not translate part of test: \"MENU_MISSING\"\n"), std::string::npos);

    Set("loc_warningsAsErrors", true);
    std::string error;
    EXPECT_FALSE(EngineEnv_Guarded([] { Loc_TranslateExeString("MENU_MISSING"); }, &error));
    EXPECT_EQ(error, "Could not translate exe string \"MENU_MISSING\"");
    EXPECT_FALSE(EngineEnv_Guarded([] { Loc_ExpandPlaceholders("MENU_MISSING", "test", LOC_MODE_DEFAULT); }, &error));
    EXPECT_EQ(error, "Could not translate part of test: \"MENU_MISSING\"");
    // Mode 1 only warns, and fails.
    EXPECT_FALSE(Loc_TranslateSegment("MENU_MISSING", out, LOC_MODE_REQUIRE));
}

TEST_F(Loc, ExpandPlaceholders)
{
    Str("main/english/localizedstrings/menu.str",
        "REFERENCE T\nLANG_ENGLISH \"Got &&1 of &&2\"\n"
        "REFERENCE R\nLANG_ENGLISH \"&&2 before &&1\"\n"
        "REFERENCE Z\nLANG_ENGLISH \"zero &&0 here\"\n"
        "REFERENCE GUN\nLANG_ENGLISH \"rifle\"\nENDMARKER\n");
    ASSERT_TRUE(Start());
    struct Case
    {
        const char *what;
        const char *text;
        const char *expected;
    };
    // The leading part is a key, \x15 starts literal text and \x14 another key. Arguments fill the
    // places by number, and what finds no place is appended: "1", "2" and "3" on "Got &&1 of &&2"
    // give "Got 1 of 23". A \x16 after \x15 turns the argument's own && into %&, so "a &&1 b" is
    // not taken for a place and "c" still goes to &&2.
    const Case cases[] = {
        {"two literal arguments", "MENU_T\x15" "first\x15" "second", "Got first of second"},
        {"places out of order", "MENU_R\x15" "one\x15" "two", "two before one"},
        {"a translated argument", "MENU_T\x15" "five\x14MENU_GUN", "Got five of rifle"},
        {"a marked argument keeps its places", "MENU_T\x15\x16" "a &&1 b\x15" "c", "Got a %&1 b of c"},
        {"an unmarked argument's places count", "MENU_T\x15" "x &&1\x15" "y", "Got x &&1 of y"},
        {"more arguments than places", "MENU_T\x15" "1\x15" "2\x15" "3", "Got 1 of 23"},
        {"literal text only", "\x15" "plain", "plain"},
        {"keys appended", "MENU_GUN\x15 and \x14MENU_GUN", "rifle and rifle"},
        {"empty", "", ""},
    };
    for (const Case &c : cases)
    {
        const char *result = Loc_ExpandPlaceholders(c.text, "test", LOC_MODE_DEFAULT);
        ASSERT_NE(result, nullptr) << c.what;
        EXPECT_STREQ(result, c.expected) << c.what;
    }

    EngineEnv_ClearPrinted();
    // Places count from 1, so &&0 takes no argument and "a" is appended after "here". The file
    // parser accepts &&0, so the mistake is reported only when the text is expanded.
    EXPECT_STREQ(Loc_ExpandPlaceholders("MENU_Z\x15" "a", "test", LOC_MODE_DEFAULT), "zero &&0 herea");
    EXPECT_NE(EngineEnv_Printed().find("test cannot have &&0 as conversion format: \""), std::string::npos);

    // Too long: cut at 1023 characters with the message.
    const std::string longText = "MENU_T\x15" + std::string(2000, 'a');
    EngineEnv_ClearPrinted();
    const char *cut = Loc_ExpandPlaceholders(longText.c_str(), "test", LOC_MODE_DEFAULT);
    ASSERT_NE(cut, nullptr);
    // "Got " and 2000 letters are far more than the buffer holds; one of its LOC_MAX_TEXT
    // characters is kept for the NUL.
    EXPECT_EQ(strlen(cut), static_cast<size_t>(LOC_MAX_TEXT - 1));
    EXPECT_EQ(std::string(cut).substr(0, 6), "Got aa");
    EXPECT_NE(EngineEnv_Printed().find("test too long when translated: \""), std::string::npos);
    // Two segments of 1023 characters fit with the NUL; one more is cut with
    // the message.
    for (const int length : {LOC_MAX_TEXT - 1, LOC_MAX_TEXT})
    {
        SCOPED_TRACE(length);
        // The first segment has 1000 characters and the second the rest: 23 for a total of 1023,
        // 24 for 1024. Both results end with 23, but only the longer text lost a character, so
        // only that one may print the message.
        const std::string text = "\x15" + std::string(1000, 'b') + "\x15" + std::string(static_cast<size_t>(length) - 1000, 'c');
        EngineEnv_ClearPrinted();
        const char *result = Loc_ExpandPlaceholders(text.c_str(), "test", LOC_MODE_DEFAULT);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(std::string(result), std::string(1000, 'b') + std::string(LOC_MAX_TEXT - 1001, 'c'));
        EXPECT_EQ(EngineEnv_Printed().find("test too long when translated") != std::string::npos, length == LOC_MAX_TEXT);
    }
    // One literal segment longer than a whole text is cut with the message too.
    EngineEnv_ClearPrinted();
    const std::string longLiteral = "\x15" + std::string(2000, 'd');
    const char *literal = Loc_ExpandPlaceholders(longLiteral.c_str(), "test", LOC_MODE_DEFAULT);
    ASSERT_NE(literal, nullptr);
    EXPECT_EQ(std::string(literal), std::string(LOC_MAX_TEXT - 1, 'd'));
    EXPECT_NE(EngineEnv_Printed().find("test too long when translated: \""), std::string::npos);
    Set("loc_warnings", true);
    Set("loc_warningsAsErrors", true);
    std::string error;
    EXPECT_FALSE(EngineEnv_Guarded([&] { Loc_ExpandPlaceholders(longText.c_str(), "test", LOC_MODE_DEFAULT); }, &error));
    // 32 is the length of the expected beginning up to and including the quote. The long text that
    // follows is not compared.
    EXPECT_EQ(error.substr(0, 32), "test too long when translated: \"");
    // The keys looked up below have no translation and are not guarded. With this still on they
    // would raise errors instead of giving back a marked text.
    Set("loc_warningsAsErrors", false);

    // Ten rotating results per thread; another thread has its own.
    const char *first = Loc_ExpandPlaceholders("\x15" "0", "test", 0);
    // These calls use up the other buffers of the ring, one fewer than its size, so the first
    // result is still whole afterwards. The next call comes round to the same buffer and
    // overwrites "0" with "y".
    for (int i = 1; i < LOC_EXPAND_BUFFER_COUNT; i++)
        Loc_ExpandPlaceholders("\x15" "x", "test", 0);
    EXPECT_STREQ(first, "0");
    EXPECT_EQ(Loc_ExpandPlaceholders("\x15" "y", "test", 0), first) << "the eleventh reuses the first";
    const char *mainExe = Loc_TranslateExeString("MENU_NONE_HERE_A");
    const char *otherExpand = nullptr;
    const char *otherExe = nullptr;
    std::thread other([&] {
        otherExpand = Loc_ExpandPlaceholders("\x15" "other", "test", 0);
        otherExe = Loc_TranslateExeString("OTHER_KEY");
    });
    other.join();
    // For two char pointers EXPECT_NE compares the addresses, not the texts, which is what shows
    // that the threads use separate buffers.
    EXPECT_NE(otherExpand, first);
    EXPECT_NE(otherExe, mainExe);
    // The main thread's buffer still holds its own last text, so the other thread's call did not
    // write into it.
    EXPECT_STREQ(first, "y");
}

TEST_F(Loc, DoubleByteCharacters)
{
    struct Case
    {
        int language;
        const char *text;
        int length; // of the first character
        int visible;
    };
    // The two bytes of a pair count as one visible character; if either is out of range for the
    // language, they count as two single ones. In the last case a, b, the two '^' before c, c
    // itself and the closing '^' make 6, while "^1", the line feed and the carriage return add
    // nothing.
    const Case cases[] = {
        {0, "\x82\xa0", 1, 2},
        {10, "\x82\xa0", 2, 1},          // japanese pair
        {10, "\x82\x7f", 1, 2},          // trail out of range
        {8, "\xb0\xa1", 2, 1},           // korean
        {8, "\xc9\xa1", 1, 2},           // lead out of korean range
        {9, "\xc9\x40", 2, 1},           // taiwanese second lead range
        {9, "\xc7\x40", 1, 2},           // the gap between the lead ranges
        {11, "\xfe\x41", 2, 1},          // chinese
        {11, "\x81\x40", 1, 2},
        {12, "\x82\xa0", 1, 2},          // thai: double-byte mode, single bytes
        {10, "\x82", 1, 1},              // a lone lead byte at the end
        {0, "a^1b\n\r^^c^", 1, 6},       // colour codes and line breaks; "^^", "^c" and a last '^' count
    };
    Dvar *language = Dvar_DeclareInt("loc_language", 0, 0, 14, DVAR_NOFLAG, "Language");
    for (const Case &c : cases)
    {
        Dvar_AssignInt(language, c.language);
        int length = 0;
        const int code = Loc_NextChar(c.text, &length);
        EXPECT_EQ(length, c.length) << c.language << " " << c.text;
        const int lead = static_cast<unsigned char>(c.text[0]);
        // A pair is joined as lead * 256 + trail: 0x82 0xa0 gives 130 * 256 + 160 = 33440. The
        // casts matter because a plain char may be signed, and 0x82 would then be negative.
        EXPECT_EQ(code, length == 2 ? lead * 256 + static_cast<unsigned char>(c.text[1]) : lead);
        EXPECT_EQ(Loc_VisibleCharCount(c.text), c.visible) << c.language << " " << c.text;
        // The double-byte languages are 8 to 12. Thai (12) belongs to them although its characters
        // are read as single bytes, so this result alone does not tell how long a character is.
        EXPECT_EQ(Loc_IsDoubleByteLanguage(), c.language >= 8 && c.language <= 12);
    }
    EXPECT_EQ(Loc_VisibleCharCount(nullptr), 0);
}

TEST_F(Loc, LocalizeAssetsOfAZone)
{
    ZoneWriter w;
    // Declares two localize entries whose contents follow; the two Localize calls after it supply
    // them, each with the text first and the key second.
    w.Begin({}, {{ASSET_TYPE_LOCALIZE_ENTRY, ZW_FOLLOWS}, {ASSET_TYPE_LOCALIZE_ENTRY, ZW_FOLLOWS}});
    w.Localize({"Zone &&1"}, {"ZONE_TEXT"});
    w.Localize({"gun"}, {"ZONE_GUN"});
    const std::string zone = w.Finish();
    Dvar_DeclareBool("useFastFile", true, DVAR_NOFLAG, "");
    Loc_RegisterDvars();
    // Must be set before the zone is loaded, since it governs that load.
    DB_SetLinkNow(true);
    ASSERT_TRUE(Com_Guarded([&] {
        DB_LoadZoneFromMemory("loc_zone", 4, reinterpret_cast<const uint8_t *>(zone.data()), zone.size());
    })) << Com_ErrorMessage();
    // No string file was read in this test, so the plain lookup can have found the text only in
    // the zone.
    EXPECT_STREQ(Loc_Lookup("ZONE_GUN"), "gun");
    EXPECT_STREQ(Loc_LookupInZone("ZONE_TEXT"), "Zone &&1");
    EXPECT_EQ(Loc_Lookup("ZONE_NONE"), nullptr);
    // The \x14 makes ZONE_GUN a key, so its text "gun" fills &&1 of "Zone &&1". Expansion works on
    // zone texts just as it does on those from string files.
    EXPECT_STREQ(Loc_ExpandPlaceholders("ZONE_TEXT\x14ZONE_GUN", "test", 0), "Zone gun");
}

} // namespace
