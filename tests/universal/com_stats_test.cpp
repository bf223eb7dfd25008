// Player stats and the stats file: byte and int stats, the checksum, the
// defaults, the create-a-class checks, the stats commands, and "mpdata"
// written enciphered, read back, and refused when cut, oversized or tampered.
#include "tests/support/com_profile_fixture.h"

#include "universal/com_checksum.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{

using profiletest::ProfileFixture;
using ComStats = ProfileFixture;

uint32_t Word(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

TEST_F(ComStats, ByteAndIntStatsKeepTheirRangesAndLayout)
{
    Stats_InitDefaults();
    Stats_SetValue(5, 255);
    Stats_SetValue(2000, -1);
    Stats_SetValue(3497, 0x12345678);
    Stats_SetValue(3498, 9);
    Stats_SetValue(-1, 9);
    Stats_SetValue(1999, 200); // the last byte stat, just before the first int
    EXPECT_EQ(Stats_GetValue(5), 255);
    EXPECT_EQ(Stats_GetValue(1999), 200);
    EXPECT_EQ(Stats_GetValue(2000), -1);
    EXPECT_EQ(Stats_GetValue(3498), 0);
    const uint8_t *buffer = Stats_Buffer();
    EXPECT_EQ(buffer[4 + 5], 255);
    EXPECT_EQ(buffer[4 + 1999], 200);
    EXPECT_EQ(Word(buffer + 2004), 0xFFFFFFFFu);
    EXPECT_EQ(Word(buffer + 2004 + 4 * 1497), 0x12345678u);
    for (int i = 7996; i < STATS_BUFFER_SIZE; i++)
        ASSERT_EQ(buffer[i], 0) << i;

    ErrorKind kind = ERR_FATAL;
    EXPECT_EQ(ErrorOf([] { Stats_SetValue(5, 256); }, &kind),
              "Trying to set index 5 (which is a byte value) to invalid value 256");
    EXPECT_EQ(kind, ERR_SERVERDISCONNECT);
    EXPECT_EQ(ErrorOf([] { Stats_SetValue(5, -1); }),
              "Trying to set index 5 (which is a byte value) to invalid value -1");
    EXPECT_EQ(Stats_GetValue(5), 255);

    Stats_PrepareForSave();
    EXPECT_EQ(Word(Stats_Buffer()), Crc32_Update(0, Stats_Buffer() + 4, STATS_BUFFER_SIZE - 4));
}

TEST_F(ComStats, DefaultsHoldTheVersionAndTheFiveClasses)
{
    Stats_InitDefaults();
    EXPECT_TRUE(PrintedContains("No stats found, zeroing out stats buffer\n"));
    EXPECT_TRUE(Stats_AreObtained());
    EXPECT_TRUE(Stats_HaveChanged());
    struct Row
    {
        int index;
        int value;
    };
    const Row rows[] = {
        {299, 10},  {201, 25},  {202, 5},   {205, 191}, {208, 103}, {231, 71},  {235, 186}, {223, 2},
        {244, 3},   {211, 10},  {215, 184}, {190, 1},   {186, 1},   {101, 1},   {3025, 801}, {3020, 801},
        {3081, 769}, {3010, 769}, {3011, 769}, {3000, 9},  {3002, 9},  {200, 0},   {250, 0},   {2301, 0},
    };
    for (const Row &row : rows)
        EXPECT_EQ(Stats_GetValue(row.index), row.value) << row.index;
    EXPECT_STREQ(Dvar_ReadStringByName("customclass1"), "CLASS_SLOT1");
    EXPECT_STREQ(Dvar_ReadStringByName("customclass5"), "CLASS_SLOT5");
}

TEST_F(ComStats, StatSetChecksIndicesValuesAndClassItems)
{
    Stats_InitDefaults();
    Stats_SetValue(206, 166); // the first class's perk 1 slot holds the overkill perk
    struct Row
    {
        const char *line;
        const char *error; // "" when accepted
        int index;
        int expected;
    };
    const Row rows[] = {
        {"statSet 100 0", "", 100, 0},
        {"statSet 100 1", "Trying to set a server-only stat 100.\n", 100, 0},
        {"statSet 260 7", "", 260, 7},
        {"statSet 250 0", "", 250, 0}, // the create-a-class range ends at 249
        {"statSet 250 3", "Trying to set a server-only stat 250.\n", 250, 0},
        {"statSet 201 71", "", 201, 71},
        {"statSet 204 9", "", 204, 9}, // a slot without an item check
        {"statSet 201 26", "Create-a-class item 26 is too high level 1 < 10.\n", 201, 71},
        {"statSet 205 10", "Create-a-class item 10 is not the expected type for this slot (0x4 & 0x1) == 0.\n\n", 205,
         191},
        {"statSet 201 999", "No create-a-class item found at index 999\n", 201, 71},
        // The free range is 256..279; outside it and the create-a-class range
        // only zero may be set, and a negative value is no zero.
        {"statSet 256 5", "", 256, 5},
        {"statSet 279 5", "", 279, 5},
        {"statSet 255 5", "Trying to set a server-only stat 255.\n", 255, 0},
        {"statSet 280 5", "Trying to set a server-only stat 280.\n", 280, 0},
        {"statSet 100 -1", "Trying to set a server-only stat 100.\n", 100, 0},
        // The create-a-class range is 200..249, both ends slots without an item.
        {"statSet 200 3", "", 200, 3},
        {"statSet 249 3", "", 249, 3},
        // With the overkill perk a class's second primary slot takes a primary;
        // without it only an attachment.
        {"statSet 203 10", "", 203, 10},
        {"statSet 213 10", "Create-a-class item 10 is not the expected type for this slot (0x2 & 0x1) == 0.\n\n", 213,
         2},
    };
    for (const Row &row : rows)
    {
        EXPECT_EQ(ErrorOf([&] { Cmd_RunCommandLine(0, row.line); }), row.error) << row.line;
        EXPECT_EQ(Stats_GetValue(row.index), row.expected) << row.line;
    }
    EXPECT_EQ(ErrorOf([] { Stats_ValidateClassStat(250, 0); }),
              "trying to set invalid create-a-class stat.  You can't set stat 250.\n");

    profiletest::g_printed.clear();
    Cmd_RunCommandLine(0, "statSet 1");
    EXPECT_TRUE(PrintedContains("statset usage: statset <index> <value>\n"));
}

// The class defaults clear exactly their ranges (0..199, 251..298, 501..840,
// 2300..2353, 2501..2840, 3000..3149) before they write the classes; the
// stats around them, the version among them, keep their values.
TEST_F(ComStats, ClassDefaultsClearTheirRangesAndNothingElse)
{
    Stats_InitDefaults();
    struct Row
    {
        int index;
        int after; // every stat is 7 before
    };
    const Row rows[] = {
        {0, 0},     {150, 0},    {199, 0},    {190, 1},    {101, 1},    {200, 0},    {201, 25},   {209, 0},
        {250, 0},   {251, 0},    {260, 0},    {269, 0},    {270, 0},    {289, 0},    {290, 0},    {298, 0},
        {299, 7},   {300, 7},    {500, 7},    {501, 0},    {840, 0},    {841, 7},    {1999, 7},   {2000, 7},
        {2299, 7},  {2300, 0},   {2301, 0},   {2353, 0},   {2354, 7},   {2500, 7},   {2501, 0},   {2840, 0},
        {2841, 7},  {2999, 7},   {3000, 9},   {3001, 0},   {3002, 9},   {3020, 801}, {3149, 0},   {3150, 7},
        {3497, 7},
    };
    for (const Row &row : rows)
        Stats_SetValue(row.index, 7);
    Dvar_AssignStringByName("clanName", "clan");
    Stats_ResetClassDefaults();
    for (const Row &row : rows)
        EXPECT_EQ(Stats_GetValue(row.index), row.after) << row.index;
    EXPECT_STREQ(Dvar_ReadStringByName("clanName"), "");
    EXPECT_STREQ(Dvar_ReadStringByName("customclass3"), "CLASS_SLOT3");

    // A mod keeps the player's clan and class names.
    Dvar_AssignStringByName("clanName", "clan");
    Dvar_AssignStringByName("customclass3", "mine");
    Dvar_AssignStringByName("fs_game", "mods/mine");
    ASSERT_STREQ(Dvar_ReadStringByName("fs_game"), "mods/mine");
    Stats_ResetClassDefaults();
    Dvar_AssignStringByName("fs_game", "");
    EXPECT_STREQ(Dvar_ReadStringByName("clanName"), "clan");
    EXPECT_STREQ(Dvar_ReadStringByName("customclass3"), "mine");
    EXPECT_EQ(Stats_GetValue(201), 25);
}

// Each slot with an item takes only items of its own kind: 1 primary, 3
// attachment, 5 secondary, 6 perk 1, 7 perk 2, 8 perk 3; in every class.
TEST_F(ComStats, EverySlotKindTakesOnlyItsItems)
{
    Stats_InitDefaults();
    Stats_SetValue(236, 166); // the class at base 230 has the overkill perk
    struct Row
    {
        const char *line;
        const char *error; // "" when accepted
    };
    const Row rows[] = {
        {"statSet 246 156", ""},
        {"statSet 246 154", "Create-a-class item 154 is not the expected type for this slot (0x8 & 0x10) == 0.\n\n"},
        {"statSet 217 161", ""},
        {"statSet 217 160", "Create-a-class item 160 is not the expected type for this slot (0x10 & 0x8) == 0.\n\n"},
        {"statSet 228 100", ""},
        {"statSet 228 154", "Create-a-class item 154 is not the expected type for this slot (0x20 & 0x10) == 0.\n\n"},
        {"statSet 235 50", ""},
        {"statSet 235 100", "Create-a-class item 100 is not the expected type for this slot (0x4 & 0x20) == 0.\n\n"},
        {"statSet 241 103", "Create-a-class item 103 is not the expected type for this slot (0x1 & 0x20) == 0.\n\n"},
        {"statSet 243 0", ""},
        {"statSet 233 71", ""}, // overkill in slot 236
        {"statSet 243 71", "Create-a-class item 71 is not the expected type for this slot (0x2 & 0x1) == 0.\n\n"},
        {"statSet 246 166", "Create-a-class item 166 is too high level 1 < 38.\n"},
        // Slots 2, 4 and 9 take any byte value, and nothing beyond a byte.
        {"statSet 242 77", ""},
        {"statSet 249 255", ""},
        {"statSet 242 256", "Trying to set index 242 (which is a byte value) to invalid value 256"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(ErrorOf([&] { Cmd_RunCommandLine(0, row.line); }), row.error) << row.line;
    EXPECT_EQ(Stats_GetValue(246), 156);
    EXPECT_EQ(Stats_GetValue(233), 71);
    EXPECT_EQ(Stats_GetValue(242), 77);
    EXPECT_EQ(ErrorOf([] { Stats_ValidateClassStat(199, 0); }),
              "trying to set invalid create-a-class stat.  You can't set stat 199.\n");
}

TEST_F(ComStats, SetsBeforeTheStatsAreHeldOnlyWarn)
{
    StartWithProfile("Kim");
    Stats_LoadFile("");
    Stats_SetValue(260, 9);
    Stats_SaveFile();
    const std::string good = ReadFile("players/profiles/Kim/mpdata");
    Stats_ClearAll();

    Cmd_RunCommandLine(0, "statSet 260 7");
    EXPECT_TRUE(PrintedContains("Tried to set stat index 260 before we have obtained player stats\n"));
    EXPECT_EQ(Stats_GetValue(260), 0);
    EXPECT_TRUE(Stats_HaveChanged());
    // Changed but not held: the empty buffer never replaces the file.
    Stats_SaveFile();
    EXPECT_EQ(ReadFile("players/profiles/Kim/mpdata"), good);
}

// A set to the value a stat already holds changes nothing, so it causes no
// write; a different value does.
TEST_F(ComStats, OnlyAChangedValueMarksTheStatsForWriting)
{
    StartWithProfile("Max");
    Stats_LoadFile("");
    Stats_SetValue(260, 4);
    Stats_SaveFile();
    Stats_ClearAll();
    Stats_LoadFile("");
    ASSERT_FALSE(Stats_HaveChanged());
    const char *same[] = {"statSet 260 4", "statSet 100 0", "statSet 201 25"};
    for (const char *line : same)
    {
        Cmd_RunCommandLine(0, line);
        EXPECT_FALSE(Stats_HaveChanged()) << line;
    }
    Stats_SetValue(2000, 0);
    Stats_ClearRange(0, 199); // clears the unlocks: a change
    EXPECT_TRUE(Stats_HaveChanged());
    Stats_SaveFile();
    EXPECT_FALSE(Stats_HaveChanged());
    Cmd_RunCommandLine(0, "statSet 260 5");
    EXPECT_TRUE(Stats_HaveChanged());
}

TEST_F(ComStats, StatGetInDvarOnlyFillsMenuDvars)
{
    Stats_InitDefaults();
    Stats_SetValue(260, 7);
    Cmd_RunCommandLine(0, "statGetInDvar 260 ui_stat_test");
    EXPECT_EQ(Dvar_ReadIntByName("ui_stat_test"), 7);
    Cmd_RunCommandLine(0, "statGetInDvar 201 UI_PRIMARY_WEAPON");
    EXPECT_EQ(Dvar_ReadIntByName("ui_primary_weapon"), 25);
    Cmd_RunCommandLine(0, "statGetInDvar 260 sv_hostname");
    EXPECT_TRUE(PrintedContains("Invalid dvar 'sv_hostname' for 'statgetindvar'"));
    Cmd_RunCommandLine(0, "statGetInDvar 260 ui_statx"); // the prefix is "ui_stat_" whole
    EXPECT_TRUE(PrintedContains("Invalid dvar 'ui_statx' for 'statgetindvar'"));
    EXPECT_EQ(Dvar_LookupByName("ui_statx"), nullptr);
    EXPECT_EQ(Dvar_LookupByName("sv_hostname"), nullptr);
    Cmd_RunCommandLine(0, "statGetInDvar 260");
    EXPECT_TRUE(PrintedContains("statgetindvar usage: statgetindvar <index> <dvar>\n"));
}

TEST_F(ComStats, StatsFileIsWrittenEncipheredAndReadBack)
{
    StartWithProfile("Alice");
    Stats_LoadFile("");
    ASSERT_TRUE(Stats_AreObtained());
    Stats_SetValue(2301, 123456);
    Stats_SetValue(260, 42);
    Cmd_RunCommandLine(0, "uploadStats");
    EXPECT_TRUE(PrintedContains("Successfully wrote stats data\n"));
    EXPECT_FALSE(Stats_HaveChanged());

    const std::string file = ReadFile("players/profiles/Alice/mpdata");
    ASSERT_EQ(file.size(), static_cast<size_t>(STATS_FILE_SIZE));
    EXPECT_EQ(file.substr(0, 4), "qzm0");
    EXPECT_EQ(file.find(std::string(reinterpret_cast<const char *>(Stats_Buffer()) + 2004, 64)), std::string::npos);
    EXPECT_FALSE(Exists("players/profiles/Alice/mpdata.tmp"));

    Stats_ClearAll();
    Cmd_RunCommandLine(0, "readStats");
    ASSERT_TRUE(Stats_AreObtained());
    EXPECT_FALSE(Stats_HaveChanged());
    EXPECT_EQ(Stats_GetValue(2301), 123456);
    EXPECT_EQ(Stats_GetValue(260), 42);
    EXPECT_EQ(Stats_GetValue(201), 25);

    // Nothing changed: nothing is written.
    ASSERT_EQ(unlink("players/profiles/Alice/mpdata"), 0);
    Stats_SaveFile();
    EXPECT_FALSE(Exists("players/profiles/Alice/mpdata"));
}

TEST_F(ComStats, AFailedWriteKeepsTheOldFileAndTheChanges)
{
    StartWithProfile("Hal");
    Stats_LoadFile("");
    Stats_SetValue(260, 42);
    Stats_SaveFile();
    const std::string good = ReadFile("players/profiles/Hal/mpdata");
    // The file beside the final name cannot be made: the write fails.
    mkdir("players/profiles/Hal/mpdata.tmp", 0755);
    Stats_SetValue(260, 43);
    Stats_SaveFile();
    EXPECT_TRUE(PrintedContains("Unable to write stats: profiles/Hal/mpdata.\n"));
    EXPECT_TRUE(Stats_HaveChanged());
    EXPECT_EQ(ReadFile("players/profiles/Hal/mpdata"), good);
    rmdir("players/profiles/Hal/mpdata.tmp");
    Stats_SaveFile();
    Stats_ClearAll();
    Stats_LoadFile("");
    EXPECT_EQ(Stats_GetValue(260), 43);
}

TEST_F(ComStats, WithoutAProfileNothingIsReadOrWritten)
{
    Com_InitPlayerProfile(0);
    Stats_InitDefaults();
    Stats_LoadFile("");
    EXPECT_FALSE(Stats_AreObtained());
    Stats_SaveFile();
    EXPECT_FALSE(Exists("players/profiles"));

    // Stats held and changed when their profile is deleted: nothing is
    // written, and no profile path is asked for.
    StartWithProfile("Lee");
    Stats_LoadFile("");
    Stats_SetValue(260, 3);
    ASSERT_TRUE(Com_DeleteProfile("Lee"));
    EXPECT_EQ(ErrorOf([] { Stats_SaveFile(); }), "");
    EXPECT_FALSE(Exists("players/profiles/Lee"));
}

TEST_F(ComStats, TamperedFilesAreKeptAsNumberedCorruptCopies)
{
    StartWithProfile("Bob");
    Stats_LoadFile("");
    Stats_SetValue(260, 9);
    Stats_SaveFile();
    const std::string good = ReadFile("players/profiles/Bob/mpdata");
    ASSERT_EQ(good.size(), static_cast<size_t>(STATS_FILE_SIZE));

    // A flipped byte anywhere: magic, stamp, digest, stats, sub-folder name.
    const int offsets[] = {0, 5, 10, 30, 4000, 8216, 8475};
    int copy = 0;
    for (int offset : offsets)
    {
        std::string bad = good;
        bad[offset] = static_cast<char>(bad[offset] ^ 0x20);
        WriteFile("players/profiles/Bob/mpdata", bad);
        EXPECT_EQ(ErrorOf([] { Stats_LoadFile(""); }), "PLATFORM_STATSREADERROR") << offset;
        const std::string keptAs = copy ? "players/profiles/Bob/mpdata." + std::to_string(copy) + ".corrupt"
                                        : std::string("players/profiles/Bob/mpdata.corrupt");
        EXPECT_EQ(ReadFile(keptAs), bad) << offset;
        EXPECT_FALSE(Exists("players/profiles/Bob/mpdata")) << offset;
        EXPECT_TRUE(Stats_AreObtained());
        EXPECT_EQ(Stats_GetValue(260), 0); // defaults
        copy++;
    }
    EXPECT_EQ(ReadFile("players/profiles/Bob/mpdata.corrupt").size(), static_cast<size_t>(STATS_FILE_SIZE));
}

TEST_F(ComStats, CutEmptyAndOversizedFilesGiveDefaults)
{
    StartWithProfile("Carol");
    struct Row
    {
        size_t size;
        bool keptAside;
    };
    const Row rows[] = {{STATS_FILE_SIZE - 1, true}, {STATS_FILE_SIZE + 1, true}, {0, false}, {4 << 20, true}};
    int copy = 0;
    for (const Row &row : rows)
    {
        WriteFile("players/profiles/Carol/mpdata", std::string(row.size, 'q'));
        EXPECT_EQ(ErrorOf([] { Stats_LoadFile(""); }), "") << row.size;
        EXPECT_TRUE(Stats_AreObtained()) << row.size;
        EXPECT_EQ(Stats_GetValue(201), 25) << row.size;
        if (row.keptAside)
        {
            const std::string keptAs = copy ? "players/profiles/Carol/mpdata." + std::to_string(copy) + ".corrupt"
                                            : std::string("players/profiles/Carol/mpdata.corrupt");
            EXPECT_EQ(ReadFile(keptAs).size(), row.size);
            copy++;
        }
    }
    EXPECT_TRUE(PrintedContains("instead of 8476"));
}

// After each kind of bad file the defaults stand in, marked changed, so the
// next save writes a good file; a file set aside keeps the bad bytes.
TEST_F(ComStats, AfterABadFileTheNextSaveWritesTheDefaults)
{
    StartWithProfile("Jo");
    const std::string path = "players/profiles/Jo/mpdata";
    Stats_LoadFile("");
    Stats_SetValue(260, 9);
    Stats_SaveFile();
    const std::string good = ReadFile(path);
    Dvar *version = Dvar_LookupByName("stat_version");
    Dvar_AssignInt(version, 11);
    Stats_SetValue(299, 11);
    Stats_SaveFile();
    const std::string newer = ReadFile(path);
    Dvar_AssignInt(version, 10);

    std::string tampered = good;
    tampered[5000] = static_cast<char>(tampered[5000] ^ 1);
    struct Row
    {
        const char *what;
        std::string bytes;
        const char *error;
        bool setAside;
    };
    const Row rows[] = {
        {"tampered", tampered, "PLATFORM_STATSREADERROR", true},
        {"cut", good.substr(0, good.size() - 1), "", true},
        {"other version", newer, "", false},
    };
    for (const Row &row : rows)
    {
        unlink("players/profiles/Jo/mpdata.corrupt");
        WriteFile(path, row.bytes);
        EXPECT_EQ(ErrorOf([] { Stats_LoadFile(""); }), row.error) << row.what;
        EXPECT_TRUE(Stats_AreObtained()) << row.what;
        EXPECT_TRUE(Stats_HaveChanged()) << row.what;
        EXPECT_EQ(ReadFile("players/profiles/Jo/mpdata.corrupt"), row.setAside ? row.bytes : "<missing>") << row.what;
        Stats_SaveFile();
        Stats_ClearAll();
        EXPECT_EQ(ErrorOf([] { Stats_LoadFile(""); }), "") << row.what;
        EXPECT_EQ(Stats_GetValue(260), 0) << row.what;
        EXPECT_EQ(Stats_GetValue(201), 25) << row.what;
        EXPECT_EQ(Stats_GetValue(299), 10) << row.what;
    }
}

TEST_F(ComStats, EachModKeepsItsOwnStats)
{
    StartWithProfile("Dave");
    Stats_LoadFile("a");
    Stats_SetValue(260, 5);
    Stats_SaveFile();
    ASSERT_TRUE(Exists("players/profiles/Dave/a/mpdata"));

    Stats_ClearAll();
    EXPECT_EQ(ErrorOf([] { Stats_LoadFile("A"); }), "");
    EXPECT_EQ(Stats_GetValue(260), 5);

    // A sub-folder name holding a backslash leaves the stats held as they are.
    Stats_SetValue(261, 6);
    Stats_LoadFile("b\\c");
    EXPECT_EQ(Stats_GetValue(261), 6);
    EXPECT_STREQ(Stats_SubFolder(), "A");

    // The same file under the profile's own folder belongs to another mod.
    WriteFile("players/profiles/Dave/mpdata", ReadFile("players/profiles/Dave/a/mpdata"));
    EXPECT_EQ(ErrorOf([] { Stats_LoadFile(""); }), "PLATFORM_STATSREADERROR");
    EXPECT_TRUE(Exists("players/profiles/Dave/mpdata.corrupt"));
}

// The stored mod name is compared with either separator: stats written for
// "mods\\a" are the stats of "mods/a".
TEST_F(ComStats, TheModNameMatchesWithEitherSeparator)
{
    StartWithProfile("Sam");
    Stats_LoadFile("mods\\a");
    Stats_SetValue(260, 8);
    Stats_SaveFile();
    ASSERT_TRUE(Exists("players/profiles/Sam/mods/a/mpdata"));
    Stats_ClearAll();
    EXPECT_EQ(ErrorOf([] { Stats_LoadFile("MODS/A"); }), "");
    EXPECT_EQ(Stats_GetValue(260), 8);
    Stats_ClearAll();
    EXPECT_EQ(ErrorOf([] { Stats_LoadFile("mods/b"); }), "");
    EXPECT_EQ(Stats_GetValue(260), 0) << "another mod's folder holds no stats yet";
}

TEST_F(ComStats, ProfileAndStatsAreReadBackFromASeparateHomePath)
{
    mkdir("home", 0755);
    FS_ShutdownFileSystem();
    Dvar_AssignString(Dvar_LookupByName("fs_homepath"), (root + "/home").c_str());
    FS_Startup("main");
    StartWithProfile("Gus");
    Stats_LoadFile("");
    Stats_SetValue(260, 42);
    Stats_SaveFile();
    ASSERT_TRUE(Exists("home/players/profiles/Gus/mpdata"));

    Stats_ClearAll();
    Stats_LoadFile("");
    EXPECT_EQ(Stats_GetValue(260), 42);
    Stats_SetValue(260, 43);
    Stats_SaveFile();
    Stats_ClearAll();
    Stats_LoadFile("");
    EXPECT_EQ(Stats_GetValue(260), 43);
}

TEST_F(ComStats, AnOutdatedVersionResetsTheStats)
{
    StartWithProfile("Eve");
    Stats_LoadFile("");
    Stats_SetValue(260, 5);
    Stats_SaveFile();
    Dvar_AssignInt(Dvar_LookupByName("stat_version"), 11);
    Stats_LoadFile("");
    EXPECT_EQ(Stats_GetValue(260), 0);
    EXPECT_EQ(Stats_GetValue(299), 11);
    EXPECT_STREQ(Dvar_ReadStringByName("com_errorMessage"), "MENU_RESETCUSTOMCLASSES");

    // A file of a newer version than the program's resets them as well.
    Stats_SetValue(260, 5);
    Stats_SaveFile();
    Dvar_AssignInt(Dvar_LookupByName("stat_version"), 10);
    Stats_LoadFile("");
    EXPECT_EQ(Stats_GetValue(260), 0);
    EXPECT_EQ(Stats_GetValue(299), 10);
}

TEST_F(ComStats, TheFileKeyIsASetting)
{
    StartWithProfile("Fay");
    Stats_LoadFile("");
    Stats_SetValue(260, 5);
    Stats_SaveFile();
    Dvar *key = Dvar_LookupByName("stat_fileKey");
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(key->flags & DVAR_SECRET);
    Dvar_AssignString(key, "another key");
    EXPECT_EQ(ErrorOf([] { Stats_LoadFile(""); }), "PLATFORM_STATSREADERROR");
}

// Files whose wrapping is intact but whose content this program never writes:
// a stats checksum that does not match, a sub-folder name with no terminator.
TEST_F(ComStats, AForgedFileIsCheckedBeyondItsWrapping)
{
    StartWithProfile("Ida");
    Stats_InitDefaults();
    Stats_PrepareForSave();
    std::string file(STATS_FILE_SIZE, '\0');
    memcpy(&file[STATS_FILE_STATS_OFFSET], Stats_Buffer(), STATS_BUFFER_SIZE);
    file[STATS_FILE_STATS_OFFSET + 4 + 260] = 1; // a stat changed without its checksum
    Stats_EncodeFile(reinterpret_cast<uint8_t *>(file.data()));
    WriteFile("players/profiles/Ida/mpdata", file);
    EXPECT_EQ(ErrorOf([] { Stats_LoadFile(""); }), "PLATFORM_STATSREADERROR");
    EXPECT_EQ(ReadFile("players/profiles/Ida/mpdata.corrupt"), file);
    EXPECT_EQ(Stats_GetValue(260), 0);

    // The sub-folder field holds at most 259 characters and its terminator;
    // 260 characters are refused even when the byte after the field would
    // end them as the expected name.
    const int fieldOffset = STATS_FILE_SIZE - 260;
    for (int length : {259, 260})
    {
        std::vector<uint8_t> buffer(STATS_FILE_SIZE + 1, 0);
        memset(buffer.data() + fieldOffset, 'm', static_cast<size_t>(length));
        Stats_EncodeFile(buffer.data());
        EXPECT_EQ(Stats_DecodeFile(buffer.data(), std::string(static_cast<size_t>(length), 'm').c_str()), length == 259)
            << length;
    }
}

// A bad file whose set-aside name would pass the path limit stays where it
// is, and the warning says so rather than naming a copy that was never made.
TEST_F(ComStats, ABadFileThatCannotBeSetAsideIsSaidSo)
{
    StartWithProfile("Ivy");
    // "<home>/players/profiles/Ivy/<sub-folder>/mpdata" is 252 characters, so
    // that the file's path fits and the same path with ".corrupt" does not.
    const std::string home = Dvar_ReadStringByName("fs_homepath");
    ASSERT_LT(home.size(), 200u);
    const std::string sub(252 - home.size() - strlen("/players/profiles/Ivy//mpdata"), 'm');
    const std::string path = "players/profiles/Ivy/" + sub + "/mpdata";
    ASSERT_EQ(mkdir(("players/profiles/Ivy/" + sub).c_str(), 0755), 0);
    WriteFile(path, "short");
    Stats_LoadFile(sub.c_str());
    EXPECT_TRUE(PrintedContains("holds 5 bytes instead of 8476 and could not be set aside\n")) << Printed();
    EXPECT_EQ(ReadFile(path), "short");
    EXPECT_TRUE(Stats_AreObtained());
}

// The stats path "profiles/<name>/<sub-folder>/mpdata" holds at most 259
// characters: a sub-folder one longer is refused with its message, and the
// stats are then neither read from nor written to a cut path.
TEST_F(ComStats, AStatsPathOneOverItsSizeIsRefused)
{
    StartWithProfile("Ivy"); // 20 characters of the path besides the sub-folder
    const std::string fits(239, 'm'), over(240, 'm');
    Stats_LoadFile(fits.c_str());
    EXPECT_FALSE(PrintedContains("is too long"));
    Stats_LoadFile(over.c_str());
    EXPECT_TRUE(PrintedContains("WARNING: the stats path for sub-folder '" + over + "' is too long\n"));
    EXPECT_TRUE(Stats_AreObtained());
    Stats_SetValue(260, 1);
    profiletest::g_printed.clear();
    Stats_SaveFile();
    EXPECT_TRUE(PrintedContains("Unable to write stats: "));
    EXPECT_TRUE(Stats_HaveChanged());
}

} // namespace
