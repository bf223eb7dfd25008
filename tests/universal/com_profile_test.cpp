// Player profiles: names, creating, choosing and deleting profile folders,
// "profiles/active.txt" at start-up (missing, malicious), the profile's
// configuration, and the per-profile paths.
#include "tests/support/com_profile_fixture.h"

#include <cstring>
#include <string>

namespace
{

using profiletest::ProfileFixture;
using ComProfile = ProfileFixture;

TEST_F(ComProfile, NamesAreCheckedBeforeAnyPathIsBuilt)
{
    struct Row
    {
        const char *name;
        bool valid;
    };
    const std::string longest(PROFILE_NAME_MAX_CHARS, 'x');
    const std::string tooLong(PROFILE_NAME_MAX_CHARS + 1, 'x');
    const Row rows[] = {
        {"Alice", true},       {"a.b", true},          {"x_y-1", true},      {longest.c_str(), true},
        {"", false},           {".", false},           {"..", false},        {".hidden", false},
        {"a/b", false},        {"a\\b", false},        {"a:b", false},       {"a;b", false},
        {"a..b", false},       {"a b", false},         {"a\tb", false},      {"a\x01", false},
        {"a\"b", false},       {tooLong.c_str(), false}, {"../main", false},
        // Folder listings never show a "CVS" folder: such a profile could be
        // made but never found, chosen or deleted.
        {"CVS", false},        {"cvs", false},         {"CVSx", true},       {"xcvs", true},
        // Nor may a profile folder take the place of the active-profile file.
        {"active.txt", false}, {"Active.TXT", false},  {"active", true},     {"active.txt2", true},
    };
    for (const Row &row : rows)
    {
        EXPECT_EQ(Com_IsValidProfileName(row.name), row.valid) << "'" << row.name << "'";
        if (!row.valid)
        {
            EXPECT_FALSE(Com_CreateProfile(row.name)) << row.name;
        }
    }
    EXPECT_FALSE(Exists("players/profiles/.."));
    EXPECT_FALSE(Exists("players/profiles/a"));
    EXPECT_FALSE(Exists("players/profiles/cvs"));
    EXPECT_FALSE(Exists("players/profiles/active.txt"));
}

// A refused name is printed with its control characters shown as '?' and cut
// to 63 characters with "..." after them.
TEST_F(ComProfile, RefusedNamesArePrintedSafely)
{
    struct Row
    {
        std::string name;
        std::string shown;
    };
    const Row rows[] = {
        {"a\x7f" "b", "a?b"},
        {"a\x1b" "b", "a?b"},
        {std::string(63, 'z'), std::string(63, 'z')},
        {std::string(64, 'z'), std::string(63, 'z') + "..."},
    };
    for (const Row &row : rows)
    {
        profiletest::g_printed.clear();
        EXPECT_FALSE(Com_CreateProfile(row.name.c_str()));
        EXPECT_TRUE(PrintedContains("Profile name '" + row.shown + "' is not allowed\n")) << Printed();
    }
}

TEST_F(ComProfile, CreateChooseAndDelete)
{
    Com_InitPlayerProfile(0);
    EXPECT_FALSE(Com_HasPlayerProfile());

    EXPECT_TRUE(Com_CreateProfile("Alice"));
    EXPECT_TRUE(Exists("players/profiles/Alice"));
    EXPECT_TRUE(Com_ProfileExists("ALICE"));
    EXPECT_FALSE(Com_CreateProfile("alice"));
    EXPECT_TRUE(PrintedContains("Profile 'alice' already exists\n"));
    EXPECT_TRUE(Com_CreateProfile("Bob"));

    Com_ChangePlayerProfile(0, "alice");
    EXPECT_STREQ(Com_PlayerProfileName(), "Alice"); // the folder's own spelling
    EXPECT_EQ(ReadFile("players/profiles/active.txt"), "Alice");
    EXPECT_STREQ(Dvar_ReadStringByName("name"), "Alice");

    // The active profile again, in another case: nothing happens (its stats
    // are neither dropped nor read again).
    Stats_InitDefaults();
    Stats_SetValue(260, 42);
    Com_ChangePlayerProfile(0, "ALICE");
    EXPECT_STREQ(Com_PlayerProfileName(), "Alice");
    EXPECT_EQ(Stats_GetValue(260), 42);
    // A name without a folder changes nothing either.
    Com_ChangePlayerProfile(0, "Nobody");
    EXPECT_STREQ(Com_PlayerProfileName(), "Alice");
    EXPECT_EQ(ReadFile("players/profiles/active.txt"), "Alice");

    Com_ChangePlayerProfile(0, "Bob");
    EXPECT_STREQ(Com_PlayerProfileName(), "Bob");
    EXPECT_STREQ(Dvar_ReadStringByName("name"), "Alice"); // only set when empty

    WriteFile("players/profiles/Bob/mpdata.corrupt", "old");
    EXPECT_TRUE(Com_DeleteProfile("bob"));
    EXPECT_FALSE(Com_HasPlayerProfile());
    EXPECT_FALSE(Exists("players/profiles/Bob"));
    EXPECT_TRUE(Exists("players/profiles/Alice"));
    EXPECT_FALSE(Com_DeleteProfile("Bob"));
}

// A change of profile resets the flagged dvars before the new profile's
// configuration runs, reads the new profile's own stats, and asks for a sound
// restart only when a latched value now waits.
TEST_F(ComProfile, AChangeReloadsConfigurationAndStats)
{
    Dvar *archived = Dvar_DeclareInt("test_archived", 1, 0, 100, DVAR_ARCHIVE, "test");
    Dvar *latched = Dvar_DeclareInt("test_latched", 0, 0, 100, DVAR_LATCHED, "test");
    ASSERT_TRUE(Com_CreateProfile("Alice"));
    ASSERT_TRUE(Com_CreateProfile("Bob"));
    WriteFile("players/profiles/Alice/config_mp.cfg", "set test_archived 5\n");
    WriteFile("players/profiles/Bob/config_mp.cfg", "set test_latched 3\n");
    WriteFile("players/profiles/active.txt", "Alice");
    Com_InitPlayerProfile(0);
    ASSERT_STREQ(Com_PlayerProfileName(), "Alice");
    EXPECT_EQ(archived->current.integer, 5);
    EXPECT_EQ(Dvar_ReadIntByName("ui_playerProfileAlreadyChosen"), 0);
    Stats_LoadFile("");
    Stats_SetValue(260, 42);
    Stats_SaveFile();

    const auto pending = [] {
        char text[1024];
        Cbuf_CopyPendingText(0, text, sizeof(text));
        return std::string(text);
    };
    Cbuf_ClearClientBuffer(0);
    Com_ChangePlayerProfile(0, "bob");
    EXPECT_STREQ(Com_PlayerProfileName(), "Bob");
    EXPECT_EQ(archived->current.integer, 1) << "Alice's setting does not follow into Bob's profile";
    EXPECT_EQ(Dvar_ReadIntByName("ui_playerProfileAlreadyChosen"), 1);
    EXPECT_EQ(latched->latched.integer, 3);
    EXPECT_NE(pending().find("snd_restart\n"), std::string::npos) << pending();
    // Bob has no stats file: defaults, not Alice's stats.
    ASSERT_TRUE(Stats_AreObtained());
    EXPECT_EQ(Stats_GetValue(260), 0);
    EXPECT_EQ(Stats_GetValue(201), 25);
    Stats_SetValue(260, 7);
    Stats_SaveFile();

    // Back to Alice: the latched value is reset before it is applied, so no
    // restart is asked for, and her own stats come back.
    Cbuf_ClearClientBuffer(0);
    Com_ChangePlayerProfile(0, "Alice");
    EXPECT_EQ(archived->current.integer, 5);
    EXPECT_EQ(pending().find("snd_restart"), std::string::npos) << pending();
    EXPECT_EQ(Stats_GetValue(260), 42);
    EXPECT_FALSE(Stats_HaveChanged());
}

// A file where the profile folder belongs: creation fails with its message;
// deleting another profile leaves the active one chosen.
TEST_F(ComProfile, CreationFailsOverAFileAndDeletionKeepsTheActiveProfile)
{
    mkdir("players/profiles", 0755);
    WriteFile("players/profiles/Zed", "not a folder");
    EXPECT_FALSE(Com_CreateProfile("Zed"));
    EXPECT_TRUE(PrintedContains("Unable to create new profile path: ")) << Printed();
    EXPECT_EQ(ReadFile("players/profiles/Zed"), "not a folder");
    EXPECT_FALSE(Com_ProfileExists("Zed"));

    StartWithProfile("Amy");
    ASSERT_TRUE(Com_CreateProfile("Ben"));
    EXPECT_TRUE(Com_DeleteProfile("BEN"));
    EXPECT_STREQ(Com_PlayerProfileName(), "Amy");
    EXPECT_TRUE(Exists("players/profiles/Amy"));
}

TEST_F(ComProfile, DeletingCannotLeaveTheProfileFolder)
{
    mkdir("outside", 0755);
    WriteFile("outside/keep.txt", "keep");
    mkdir("players/profiles", 0755);
    ASSERT_EQ(symlink((root + "/outside").c_str(), "players/profiles/link"), 0);
    ASSERT_TRUE(Com_CreateProfile("Real"));
    ASSERT_EQ(symlink((root + "/outside/keep.txt").c_str(), "players/profiles/Real/escape"), 0);

    EXPECT_FALSE(Com_DeleteProfile("link"));
    EXPECT_FALSE(Com_DeleteProfile("../../outside"));
    EXPECT_FALSE(Com_DeleteProfile(".."));
    EXPECT_TRUE(Com_DeleteProfile("Real"));
    EXPECT_EQ(ReadFile("outside/keep.txt"), "keep");
    EXPECT_TRUE(Exists("players/profiles/link"));
    EXPECT_TRUE(Exists("main/test_empty.qzd"));
}

TEST_F(ComProfile, StartupRunsTheActiveProfilesConfiguration)
{
    ASSERT_TRUE(Com_CreateProfile("Carol"));
    WriteFile("players/profiles/Carol/config_mp.cfg", "set profile_setting 42\n");
    WriteFile("players/profiles/active.txt", "  Carol  \n");
    Com_InitPlayerProfile(0);
    EXPECT_STREQ(Com_PlayerProfileName(), "Carol");
    EXPECT_EQ(Dvar_ReadIntByName("profile_setting"), 42);
    EXPECT_STREQ(Dvar_ReadStringByName("name"), "Carol");
    EXPECT_EQ(Dvar_LookupByName("ui_playerProfileAlreadyChosen")->reset.integer, 1);
    EXPECT_FALSE(Stats_AreObtained());
}

TEST_F(ComProfile, ActiveFileNamingAMissingOrMaliciousProfileStartsWithoutOne)
{
    mkdir("players/profiles", 0755);
    WriteFile("players/config_mp.cfg", "set no_profile_setting 7\n");
    struct Row
    {
        std::string content;
        const char *message; // "" when none is expected
    };
    const Row rows[] = {
        {"Nobody", "profile 'Nobody' named in profiles/active.txt does not exist"},
        {"../../main", "is not a valid profile name"},
        {"\"a;quit\"", "is not a valid profile name"},
        {"..", "is not a valid profile name"},
        {std::string(300, 'z'), ""},
        {std::string(63, 'z'), "is not a valid profile name"}, // read whole, and too long a name
        {std::string(64, 'z'), ""}, // no room for it and its terminator: no name at all
        {"", ""},
        {"\"\"", ""},
        {std::string("\x01\x02", 2), ""},
    };
    for (const Row &row : rows)
    {
        profiletest::g_printed.clear();
        WriteFile("players/profiles/active.txt", row.content);
        Com_InitPlayerProfile(0);
        EXPECT_FALSE(Com_HasPlayerProfile()) << row.content;
        EXPECT_EQ(Dvar_ReadIntByName("no_profile_setting"), 7) << row.content;
        if (row.message[0])
        {
            EXPECT_TRUE(PrintedContains(row.message)) << Printed();
        }
        else
        {
            EXPECT_FALSE(PrintedContains("WARNING")) << Printed();
        }
    }
    EXPECT_TRUE(Exists("main/test_empty.qzd"));
}

TEST_F(ComProfile, ProfilePathsNeedAProfile)
{
    char buffer[64];
    std::string message = ErrorOf([&] { Com_FormatProfilePath(buffer, sizeof(buffer), "config_mp.cfg"); });
    EXPECT_EQ(message, "Tried to use a player profile before it was set.  This is probably a menu bug.\n");
}

TEST_F(ComProfile, ProfilePathsAreCutWithANulInTheLastByte)
{
    StartWithProfile("Dave");
    char buffer[20];
    EXPECT_EQ(Com_FormatProfilePath(buffer, sizeof(buffer), "%s", "config_mp.cfg"), 20);
    EXPECT_EQ(buffer[19], 0);
    EXPECT_EQ(std::string(buffer), std::string("profiles/Dave/config_mp.cfg").substr(0, 19));
    char whole[64];
    EXPECT_EQ(Com_FormatProfilePath(whole, sizeof(whole), "%s/%s", "mod", "mpdata"), 24);
    EXPECT_STREQ(whole, "profiles/Dave/mod/mpdata");
    EXPECT_EQ(Com_FormatProfilePathFor(whole, sizeof(whole), "Eve", "x"), 14);
    EXPECT_STREQ(whole, "profiles/Eve/x");
}

} // namespace
