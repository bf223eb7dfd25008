// The first file-system start: the localized string files set up and
// released with it, and the restricted demo start of "fs_restrict".
#include "database/fs.h"
#include "database/localize.h"
#include "database/strfile.h"

#include "tests/support/engine_env.h"
#include "tests/support/fs_zip_writer.h"
#include "universal/com_error.h"
#include "universal/com_main.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

// Each test runs in a fresh temporary installation that SetUp fills with a base pack, the start-up
// check file, a mod folder and one English string file. Start feeds a command line to the engine
// and then starts the file system; the tests read the outcome through dvars, string lookups and
// Mounted's walk of the search path.
class FsStart : public testing::Test
{
protected:
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(0); // errors in quick succession end the process: time moves only when told
        ASSERT_FALSE(EngineEnv_EnterTempFolder().empty());
        // Relative paths land in the temporary folder entered above. A start fails without a pack
        // in main or without fileSysCheck.cfg.
        ASSERT_TRUE(FsTest_WriteZip("main/qz_00.qzd", {{"info/base.txt", "base"}}));
        ASSERT_TRUE(FsTest_WriteFile("main/fileSysCheck.cfg", "// present\n"));
        ASSERT_TRUE(FsTest_WriteFile("mods/m/mod.cfg", "// the mod\n"));
        ASSERT_TRUE(FsTest_WriteFile("main/english/localizedstrings/menu.str",
                                     "REFERENCE OK\nLANG_ENGLISH \"OK\"\nENDMARKER\n"));
    }
    void TearDown() override
    {
        // A test may have shut the file system down itself, or failed before starting it.
        if (FS_Initialized())
            FS_ShutdownFileSystem();
        ASSERT_TRUE(EngineEnv_LeaveTempFolder());
        EngineEnv_StopCommonServices();
    }
    static bool Start(const char *commandLine)
    {
        Com_SplitCommandLine(commandLine);
        std::string error;
        // The ASSERT macros return void and cannot be used in a bool function, so callers assert
        // on the result.
        const bool ok = EngineEnv_Guarded([] { FS_StartFileSystem(); }, &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    static bool Mounted(const char *gameDir)
    {
        for (const SearchPath *sp = FS_SearchPaths(); sp; sp = sp->next)
        {
            // Entries without a dir are passed over before strcmp reads one.
            if (sp->dir && !strcmp(sp->dir->gamedir, gameDir))
                return true;
        }
        return false;
    }
};

TEST_F(FsStart, StringFilesComeAndGoWithTheFileSystem)
{
    ASSERT_TRUE(Start("set fs_game mods/m"));
    EXPECT_TRUE(Mounted("mods/m"));
    // The key joins the file name and the reference: menu.str with REFERENCE OK gives MENU_OK.
    EXPECT_STREQ(Loc_Lookup("MENU_OK"), "OK");
    EXPECT_EQ(Dvar_LookupByName("fs_restrict"), nullptr) << "an ordinary start has no restriction";
    FS_ShutdownFileSystem();
    EXPECT_EQ(Loc_Lookup("MENU_OK"), nullptr);
    EXPECT_EQ(StrFile_EntryCount(), 0);
}

TEST_F(FsStart, RestrictedDemoStartKeepsToTheBaseGame)
{
    ASSERT_TRUE(Start("set fs_restrict 1\nset fs_game mods/m"));
    const Dvar *restrictDvar = Dvar_LookupByName("fs_restrict");
    ASSERT_NE(restrictDvar, nullptr);
    EXPECT_TRUE(restrictDvar->current.enabled);
    EXPECT_STREQ(Dvar_ReadStringByName("fs_game"), "");
    EXPECT_FALSE(Mounted("mods/m"));
    EXPECT_STREQ(Loc_Lookup("MENU_OK"), "OK") << "the strings come back after the rebuilt search path";

    // fs_game was emptied during the start; this tries the same folder on the running system.
    Dvar_SetFromText(Dvar_LookupByName("fs_game"), "mods/m", DVAR_SOURCE_INTERNAL);
    EXPECT_STREQ(Dvar_ReadStringByName("fs_game"), "") << "no mod later either";
}

} // namespace
