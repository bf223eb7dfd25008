// Precache built-ins run from compiled scripts: every fixed list's size, its
// overflow and duplicate texts and its lookups, and the indexed precaches'
// checks while and after the level initializes.
#include "tests/server_game/g_scr_fixture.h"

#include "player/bg_public.h"
#include "server_game/g_scr_precache.h"
#include "tests/support/shock_file_writer.h"
#include "universal/dvar.h"

#include <string>
#include <vector>

namespace
{
// Test built-ins handing the lookups' results to the cases.
void TestMenuIndex()
{
    Scr_PushResultInt(G_GetMenuIndex(Scr_ReadParamString(0)));
}
void TestStatusIconIndex()
{
    Scr_PushResultInt(G_GetStatusIconIndex(Scr_ReadParamString(0)));
}
void TestHeadIconIndex()
{
    Scr_PushResultInt(G_GetHeadIconIndex(Scr_ReadParamString(0)));
}
void TestLocSelIndex()
{
    Scr_PushResultInt(G_GetLocSelIndex(Scr_ReadParamString(0)));
}

class ScrPrecache : public GameScriptTest
{
protected:
    void SetUp() override
    {
        AddFunction("menuindex", TestMenuIndex);
        AddFunction("statusiconindex", TestStatusIconIndex);
        AddFunction("headiconindex", TestHeadIconIndex);
        AddFunction("locselindex", TestLocSelIndex);
    }
    void TearDown() override
    {
        Dvar_AssignTextByName("developer", "0", DVAR_SOURCE_INTERNAL);
        GameScriptTest::TearDown();
    }
};

struct FixedListRow
{
    const char *precache;
    const char *lookup;
    int first;
    int size;
    int reported; // what the lookup gives for position 0
    const char *full;
    const char *duplicate;
    const char *missing;
};

const FixedListRow kFixedLists[] = {
    {"precachemenu", "menuindex", 1970, 32, 0, "Too many menus precached. Max allowed menus is 32",
     "Script tried to precache the menu '%s' more than once\n", "Menu '%s' was not precached\n"},
    {"precachestatusicon", "statusiconindex", 2259, 8, 1,
     "Too many player status icons precached. Max allowed is 8",
     "Script tried to precache the player status icon '%s' more than once\n", "Status icon '%s' was not precached\n"},
    {"precacheheadicon", "headiconindex", 2267, 15, 1, "Too many player head icons precached. Max allowed is 15",
     "Script tried to precache the player head icon '%s' more than once\n", "Head icon '%s' was not precached\n"},
    {"precachelocationselector", "locselindex", 827, 3, 1,
     "Too many location selectors precached. Max allowed is 3",
     "Script tried to precache the location selector '%s' more than once\n",
     "Location selector '%s' was not precached\n"},
};
} // namespace

// Each list takes exactly its size, from its first slot on; a name differing
// only in case is the developer-only duplicate print and no new slot; the
// lookups find either case at the first position and refuse other names.
TEST_F(ScrPrecache, FixedListsHoldTheirSizeAndNoMore)
{
    for (const FixedListRow &row : kFixedLists)
    {
        SCOPED_TRACE(row.precache);
        const std::string fill = std::string("for (i = 0; i < ") + std::to_string(row.size) + "; i++) " +
                                 row.precache + "(\"name\" + i);";
        const std::string dup = std::string(row.precache) + "(\"NAME0\");";
        const std::string over = std::string(row.precache) + "(\"onemore\");";
        const std::string found = std::string("out(") + row.lookup + "(\"Name0\"), " + row.lookup + "(\"name" +
                                  std::to_string(row.size - 1) + "\"));";
        const std::string missing = std::string(row.lookup) + "(\"onemore\");";
        const std::string missingError = va(row.missing, "onemore");
        const std::string expected = std::to_string(row.reported) + std::to_string(row.reported + row.size - 1) + ";";
        const std::vector<ScrCallCase> cases = {
            {fill.c_str(), "", ""},
            {dup.c_str(), "", ""},
            {over.c_str(), "", row.full},
            {found.c_str(), expected.c_str(), ""},
            {missing.c_str(), "", missingError.c_str()},
        };
        ASSERT_EQ(Start(cases), "");
        Dvar_AssignTextByName("developer", "1", DVAR_SOURCE_INTERNAL);
        RecordPrints();
        RunTable(cases);
        EXPECT_EQ(GameHarness_Configstring(row.first), "name0");
        EXPECT_EQ(GameHarness_Configstring(row.first + row.size - 1), "name" + std::to_string(row.size - 1));
        EXPECT_NE(GameHarness_Configstring(row.first + row.size), "onemore");
        EXPECT_NE(scrfixture::g_printed.find(std::string("23:") + va(row.duplicate, "NAME0")), std::string::npos)
            << scrfixture::g_printed;
        TearDown();
        handles.clear();
        SetUp();
    }
}

// The lists that report position + 1 give 0 for an empty name, whatever is
// precached; the menu lookup has no such case and finds the first empty slot.
// Outside developer mode a duplicate leaves no trace.
TEST_F(ScrPrecache, EmptyNamesInTheLookups)
{
    const std::vector<ScrCallCase> cases = {
        {"precachemenu(\"m0\"); precachestatusicon(\"s0\"); precacheheadicon(\"h0\"); "
         "precachelocationselector(\"l0\");",
         "", ""},
        {"out(menuindex(\"\"), statusiconindex(\"\"), headiconindex(\"\"), locselindex(\"\"));", "1000;", ""},
        {"precachemenu(\"m0\");", "", ""},
    };
    ASSERT_EQ(Start(cases), "");
    RecordPrints();
    RunTable(cases);
    EXPECT_EQ(scrfixture::g_printed.find("more than once"), std::string::npos)
        << "the duplicate print is for developers only";
}

// The indexed lists take names only while the level initializes, each with
// its own text; an empty model or shader name and an unknown item are
// refused; an empty localized string takes no slot.
TEST_F(ScrPrecache, IndexedListsCheckTheLevelStateAndTheirNames)
{
    const char *const lateText = " must be called before any wait statements in the gametype or level script\n";
    const std::string lateModel = std::string("precacheModel") + lateText;
    const std::string lateShock = std::string("precacheShellShock") + lateText;
    const std::string lateItem = std::string("precacheItem") + lateText;
    const std::string lateShader = std::string("precacheShader") + lateText;
    const std::string lateString = std::string("precacheString") + lateText;
    const std::vector<ScrCallCase> early = {
        {"precachemodel(\"\");", "", "Model name string is empty"},
        {"precacheshader(\"\");", "", "Shader name string is empty"},
        {"precacheitem(\"none\");", "", "unknown item 'none'"},
        {"precachestring(\"plain\");", "", "type string is not a localized string"},
        {"precachestring(&\"\");", "", ""},
        {"precacheshader(\"Dup\"); precacheshader(\"DUP\"); precachestring(&\"LOC_DUP\"); "
         "precachestring(&\"LOC_DUP\");",
         "", ""},
        {"precachemodel(\"xmodel/late\");", "", lateModel.c_str()},
        {"precacheshellshock(\"default\");", "", lateShock.c_str()},
        {"precacheitem(\"no_such_weapon_mp\");", "", lateItem.c_str()},
        {"precacheshader(\"late\");", "", lateShader.c_str()},
        {"precachestring(&\"LATE\");", "", lateString.c_str()},
    };
    ASSERT_EQ(Start(early), "");
    level.initializing = 1;
    for (size_t i = 0; i < 6; ++i)
    {
        std::string error;
        Run(i, &error);
        EXPECT_EQ(error, early[i].error) << early[i].body;
    }
    level.initializing = 0;
    for (size_t i = 6; i < early.size(); ++i)
    {
        std::string error;
        Run(i, &error);
        EXPECT_EQ(error, early[i].error) << early[i].body;
    }
    // A name given twice, in any case for a shader, takes one slot.
    int shaders = 0;
    for (int i = 1; i < MAX_MATERIALS; ++i)
        shaders += GameHarness_Configstring(CS_MATERIALS + i) == "dup";
    EXPECT_EQ(shaders, 1);
    int strings = 0;
    for (int i = 1; i < MAX_LOCALIZED_STRINGS; ++i)
    {
        EXPECT_NE(GameHarness_Configstring(CS_LOCALIZED_STRINGS + i), "LATE");
        strings += GameHarness_Configstring(CS_LOCALIZED_STRINGS + i) == "LOC_DUP";
    }
    EXPECT_EQ(strings, 1);
}

// A shell shock takes a slot of its own and its file's settings are kept by
// that slot's number, which setchannelvolumes and the shock methods send.
TEST_F(ScrPrecache, ShellShocksTakeASlotAndTheirSettings)
{
    const std::vector<ScrCallCase> cases = {{"precacheshellshock(\"test_flash\");", "", ""}};
    // A first level gives the shock file's lines, which the second one's pack
    // carries.
    ASSERT_EQ(Start(cases), "");
    Dvar_AssignTextByName("bg_shock_screenType", "flashed", DVAR_SOURCE_INTERNAL);
    Dvar_AssignTextByName("bg_shock_soundRoomType", "sewerpipe", DVAR_SOURCE_INTERNAL);
    const std::string text = ShockFile_Text(ShockFile_CurrentLines());
    TearDown();
    handles.clear();
    SetUp();
    ASSERT_EQ(Start(cases, "", "", {{"shock/test_flash.shock", text}}), "");
    Dvar_AssignTextByName("bg_shock_screenType", "none", DVAR_SOURCE_INTERNAL);
    Dvar_AssignTextByName("bg_shock_soundRoomType", "", DVAR_SOURCE_INTERNAL);
    // The shock file is read as a loose file of the pack, not from the zones.
    const bool fastFile = Dvar_ReadBoolByName("useFastFile");
    Dvar_AssignTextByName("useFastFile", "0", DVAR_SOURCE_INTERNAL);
    level.initializing = 1;
    RunTable(cases);
    level.initializing = 0;
    Dvar_AssignTextByName("useFastFile", fastFile ? "1" : "0", DVAR_SOURCE_INTERNAL);
    int slot = 0;
    for (int i = 1; i < MAX_SHELLSHOCKS; ++i)
    {
        if (GameHarness_Configstring(CS_SHELLSHOCKS + i) == "test_flash")
            slot = i;
    }
    ASSERT_GT(slot, 0);
    const ShellShockParams *params = BG_GetShellShockParams(slot);
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params->screenType, 1);
    EXPECT_STREQ(params->soundRoomType, "sewerpipe");
}
