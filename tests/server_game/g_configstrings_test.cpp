// Config-string indices: found when present, added while the level
// initializes, exact or lower-case matching by range, the overflow dump and
// error, and the late localized-string settings.
#include "server_game/g_local.h"

#include "server/sv_local.h"
#include "server_game/g_scr_precache.h"
#include "tests/server_game/g_scr_fixture.h"
#include "tests/support/engine_env.h"
#include "universal/com_constcs.h"
#include "universal/com_memory.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace
{
class GameConfigstrings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        Hunk_SetupSized(32 * 1024 * 1024);
        memset(&level, 0, sizeof(level));
        SV_ClearConfigstrings();
        SV_InitConfigstrings();
        // The program hashes the constant texts at start-up and never drops them.
        Com_InitConstConfigStrings();
        G_ClearModelCache();
        level.initializing = 1;
    }
    void TearDown() override
    {
        // The slots hold script strings of this test's string table, which
        // the next test's start begins afresh.
        SV_ClearConfigstrings();
        Hunk_Shutdown();
        EngineEnv_StopCommonServices();
    }

    static std::string Slot(int index) { return Scr_StringText(SV_ConfigstringId(index)); }
};

TEST_F(GameConfigstrings, NamesGetTheFirstFreeIndexAndKeepIt)
{
    EXPECT_EQ(G_FindConfigstringIndex("", CS_SOUND_ALIASES, MAX_SOUND_ALIASES, true, nullptr), 0);
    EXPECT_EQ(G_FindConfigstringIndex(nullptr, CS_SOUND_ALIASES, MAX_SOUND_ALIASES, true, nullptr), 0);
    EXPECT_EQ(G_FindConfigstringIndex("weap_fire", CS_SOUND_ALIASES, MAX_SOUND_ALIASES, true, nullptr), 1);
    EXPECT_EQ(G_FindConfigstringIndex("weap_reload", CS_SOUND_ALIASES, MAX_SOUND_ALIASES, true, nullptr), 2);
    EXPECT_EQ(Slot(CS_SOUND_ALIASES + 2), "weap_reload");
    const ScrStringId before = SV_ConfigstringId(CS_SOUND_ALIASES + 1);
    EXPECT_EQ(G_FindConfigstringIndex("weap_fire", CS_SOUND_ALIASES, MAX_SOUND_ALIASES, true, nullptr), 1);
    EXPECT_EQ(SV_ConfigstringId(CS_SOUND_ALIASES + 1), before) << "a name present is not written again";
    // Without create and without a kind text a missing name is simply none.
    EXPECT_EQ(G_FindConfigstringIndex("weap_melee", CS_SOUND_ALIASES, MAX_SOUND_ALIASES, false, nullptr), 0);
    // Ranges from 821 on match without case.
    EXPECT_EQ(G_FindConfigstringIndex("WEAP_FIRE", CS_SOUND_ALIASES, MAX_SOUND_ALIASES, false, nullptr), 1);
}

// A slot emptied (as clearalltextafterhudelem empties them) is taken by the
// next new name, the first such slot first, and no longer finds the old one.
TEST_F(GameConfigstrings, EmptiedSlotsAreTakenAgain)
{
    for (const char *name : {"a_one", "a_two", "a_three", "a_four"})
        G_FindConfigstringIndex(name, CS_SOUND_ALIASES, MAX_SOUND_ALIASES, true, nullptr);
    SV_SetConfigstring(CS_SOUND_ALIASES + 3, "");
    SV_SetConfigstring(CS_SOUND_ALIASES + 2, "");
    EXPECT_EQ(G_FindConfigstringIndex("a_two", CS_SOUND_ALIASES, MAX_SOUND_ALIASES, false, nullptr), 0);
    EXPECT_EQ(G_FindConfigstringIndex("b_new", CS_SOUND_ALIASES, MAX_SOUND_ALIASES, true, nullptr), 2);
    EXPECT_EQ(G_FindConfigstringIndex("b_next", CS_SOUND_ALIASES, MAX_SOUND_ALIASES, true, nullptr), 3);
    EXPECT_EQ(G_FindConfigstringIndex("b_last", CS_SOUND_ALIASES, MAX_SOUND_ALIASES, true, nullptr), 5);
    EXPECT_EQ(G_FindConfigstringIndex("a_four", CS_SOUND_ALIASES, MAX_SOUND_ALIASES, true, nullptr), 4);
}

// Every constant text of the model and localized ranges goes to its own slot
// (a model name in any case), and a localized key in another case does not.
TEST_F(GameConfigstrings, ConstantTextsTakeTheirOwnSlots)
{
    Com_InitConstConfigStrings();
    int models = 0;
    int localized = 0;
    for (int row = 0; row < Com_ConstConfigStringCount(); ++row)
    {
        const ConstConfigString *c = Com_ConstConfigStringRow(row);
        std::string text = c->text;
        if (Com_FindConstConfigString(c->text) != row)
            continue; // a later row with a text an earlier one already has
        if (c->index > CS_MODELS && c->index < CS_MODELS + MAX_MODELS)
        {
            for (char &ch : text)
                ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            EXPECT_EQ(G_ModelIndex(text.c_str()), c->index - CS_MODELS) << c->text;
            // The slot holds the name, not just its number.
            std::string held = Slot(c->index);
            for (char &ch : held)
                ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            EXPECT_EQ(held, text) << c->text;
            ++models;
        }
        else if (c->index > CS_LOCALIZED_STRINGS && c->index < CS_LOCALIZED_STRINGS + MAX_LOCALIZED_STRINGS)
        {
            EXPECT_EQ(G_FindConfigstringIndex(c->text, CS_LOCALIZED_STRINGS, MAX_LOCALIZED_STRINGS, true, nullptr),
                      c->index - CS_LOCALIZED_STRINGS)
                << c->text;
            EXPECT_EQ(Slot(c->index), c->text);
            std::string other = text;
            for (char &ch : other)
                ch = static_cast<char>(isupper(static_cast<unsigned char>(ch)) ? tolower(ch) : toupper(ch));
            if (other != text && Com_FindConstConfigString(other.c_str()) < 0)
            {
                EXPECT_NE(G_FindConfigstringIndex(other.c_str(), CS_LOCALIZED_STRINGS, MAX_LOCALIZED_STRINGS, false,
                                                  nullptr),
                          c->index - CS_LOCALIZED_STRINGS)
                    << other;
            }
            ++localized;
        }
    }
    EXPECT_GT(models, 100);
    EXPECT_GT(localized, 100);
}

TEST_F(GameConfigstrings, LocalizedStringsMatchExactlyAndFollowTheLocSettings)
{
    EXPECT_EQ(G_LocalizedStringIndex("GAME_WIN"), 1);
    EXPECT_EQ(G_LocalizedStringIndex("game_win"), 2) << "below slot 821 the key is matched with its case";
    EXPECT_EQ(G_LocalizedStringIndex("GAME_WIN"), 1);

    // After the level start, without "loc_warnings", new keys are simply added.
    level.initializing = 0;
    EXPECT_EQ(G_LocalizedStringIndex("GAME_LATE"), 3);
    // With it on (and not as errors) they are added with a warning.
    Dvar_DeclareBool("loc_warnings", true, DVAR_NOFLAG, "");
    EngineEnv_StartPrintCollect();
    EXPECT_EQ(G_LocalizedStringIndex("GAME_LATER"), 4);
    EngineEnv_StopPrintCollect();
    EXPECT_NE(EngineEnv_Printed().find("WARNING: localized string \"GAME_LATER\" not precached\n"), std::string::npos);
}

TEST_F(GameConfigstrings, MaterialsAreLowerCased)
{
    EXPECT_EQ(G_MaterialIndex("HUD_Icon"), 1);
    EXPECT_EQ(Slot(CS_MATERIALS + 1), "hud_icon");
    EXPECT_EQ(G_MaterialIndex("hud_icon"), 1);
    EXPECT_EQ(G_MaterialIndex(std::string(63, 'm').c_str()), 2);
}

// New models take the free slots in order, those kept for constant names
// last, until the range is full.
TEST_F(GameConfigstrings, ModelsFillTheirRangeAndOverflow)
{
    std::vector<int> order;
    for (const bool kept : {false, true})
    {
        for (int i = 1; i < MAX_MODELS; ++i)
        {
            if (Com_IsConstConfigStringSlot(CS_MODELS + i) == kept)
                order.push_back(i);
        }
    }
    for (size_t k = 0; k < order.size(); ++k)
        ASSERT_EQ(G_ModelIndex(("xmodel_" + std::to_string(k + 1)).c_str()), order[k]) << k + 1;
    EXPECT_EQ(G_ModelIndex("XMODEL_7"), order[6]) << "models are looked up lower-cased";
    for (size_t k = 0; k < order.size(); ++k)
    {
        if (order[k] == MAX_MODELS - 1)
        {
            EXPECT_EQ(G_ModelIndex(("xmodel_" + std::to_string(k + 1)).c_str()), MAX_MODELS - 1) << "the last slot";
        }
    }
    EXPECT_EQ(Slot(CS_MODELS + order.back()), "xmodel_511");
    std::string error;
    EXPECT_FALSE(EngineEnv_Guarded([] { G_ModelIndex("one_too_many"); }, &error));
    EXPECT_NE(error.find("G_ModelIndex: overflow"), std::string::npos) << error;
}

// Once every free slot but those kept for constant names is taken, a new
// name takes a kept one, with a warning.
TEST_F(GameConfigstrings, ARangeLeftWithOnlyReservedSlotsStillTakesAName)
{
    Com_InitConstConfigStrings();
    int reserved = 0;
    for (int i = 1; i < MAX_MODELS; ++i)
    {
        if (Com_IsConstConfigStringSlot(CS_MODELS + i))
            ++reserved;
        else
            ASSERT_EQ(G_FindConfigstringIndex(("filler_" + std::to_string(i)).c_str(), CS_MODELS, MAX_MODELS, true,
                                              nullptr),
                      i);
    }
    ASSERT_GT(reserved, 0);
    EngineEnv_StartPrintCollect();
    const int index = G_FindConfigstringIndex("one_more", CS_MODELS, MAX_MODELS, true, nullptr);
    EngineEnv_StopPrintCollect();
    EXPECT_TRUE(Com_IsConstConfigStringSlot(CS_MODELS + index)) << index;
    EXPECT_EQ(Slot(CS_MODELS + index), "one_more");
    EXPECT_NE(EngineEnv_Printed().find("Warning: abandoning const config string model slot for string one_more\n"),
              std::string::npos);
}

TEST_F(GameConfigstrings, AFullRangeDumpsItsStringsAndDrops)
{
    for (int i = 1; i < MAX_HINTSTRINGS; ++i)
        G_FindConfigstringIndex(("hint " + std::to_string(i)).c_str(), CS_HINTSTRINGS, MAX_HINTSTRINGS, true, nullptr);
    // Every name of the full range is still found, the last slot's too.
    EXPECT_EQ(G_FindConfigstringIndex("hint 1", CS_HINTSTRINGS, MAX_HINTSTRINGS, false, nullptr), 1);
    EXPECT_EQ(G_FindConfigstringIndex("hint 31", CS_HINTSTRINGS, MAX_HINTSTRINGS, false, nullptr), 31);
    EXPECT_EQ(G_FindConfigstringIndex("hint 31", CS_HINTSTRINGS, MAX_HINTSTRINGS, true, nullptr), 31);
    std::string error;
    EngineEnv_StartPrintCollect();
    EXPECT_FALSE(EngineEnv_Guarded(
        [] { G_FindConfigstringIndex("hint late", CS_HINTSTRINGS, MAX_HINTSTRINGS, true, nullptr); }, &error));
    EngineEnv_StopPrintCollect();
    EXPECT_NE(error.find("G_FindConfigstringIndex: overflow (277): 'hint late'"), std::string::npos) << error;
    const std::string printed = EngineEnv_Printed();
    EXPECT_NE(printed.find("G_FindConfigstringIndex: overflow...\n"), std::string::npos);
    EXPECT_NE(printed.find("Dumping these 32 Config Strings:\n"), std::string::npos);
    EXPECT_NE(printed.find("31: hint 31\n"), std::string::npos);
}

// A range whose last slots are kept for constant names gives up each of
// them, the very last included, before it overflows.
TEST_F(GameConfigstrings, ARangeGivesUpEveryReservedSlotBeforeItOverflows)
{
    std::vector<int> reserved;
    for (int i = 1; i < MAX_SHELLSHOCKS; ++i)
    {
        if (Com_IsConstConfigStringSlot(CS_SHELLSHOCKS + i))
            reserved.push_back(i);
        else
            ASSERT_EQ(G_FindConfigstringIndex(("shock_" + std::to_string(i)).c_str(), CS_SHELLSHOCKS, MAX_SHELLSHOCKS,
                                              true, nullptr),
                      i);
    }
    ASSERT_FALSE(reserved.empty());
    ASSERT_EQ(reserved.back(), MAX_SHELLSHOCKS - 1) << "the shipped table keeps the range's last slot";
    EngineEnv_StartPrintCollect();
    for (size_t k = 0; k < reserved.size(); ++k)
    {
        EXPECT_EQ(G_FindConfigstringIndex(("late_" + std::to_string(k)).c_str(), CS_SHELLSHOCKS, MAX_SHELLSHOCKS, true,
                                          nullptr),
                  reserved[k]);
    }
    EngineEnv_StopPrintCollect();
    std::string error;
    EXPECT_FALSE(EngineEnv_Guarded(
        [] { G_FindConfigstringIndex("one_too_many", CS_SHELLSHOCKS, MAX_SHELLSHOCKS, true, nullptr); }, &error));
    EXPECT_NE(error.find("G_FindConfigstringIndex: overflow (1954): 'one_too_many'"), std::string::npos) << error;
}

// A constant text whose slot lies just past a range (or at its unused slot
// 0) belongs to another range: here it is an ordinary new name.
TEST_F(GameConfigstrings, AConstantTextOfANeighbouringSlotIsAnOrdinaryName)
{
    const struct
    {
        int first, count;
    } ranges[] = {{CS_HINTSTRINGS, MAX_HINTSTRINGS},   {CS_LOCALIZED_STRINGS, MAX_LOCALIZED_STRINGS},
                  {CS_SOUND_ALIASES, MAX_SOUND_ALIASES}, {CS_EFFECT_NAMES, MAX_EFFECT_NAMES},
                  {CS_SHELLSHOCKS, MAX_SHELLSHOCKS},     {CS_MATERIALS, MAX_MATERIALS}};
    int checked = 0;
    for (const auto &r : ranges)
    {
        for (int row = 0; row < Com_ConstConfigStringCount(); ++row)
        {
            const ConstConfigString *c = Com_ConstConfigStringRow(row);
            if ((c->index != r.first && c->index != r.first + r.count) || Com_FindConstConfigString(c->text) != row)
                continue;
            const int index = G_FindConfigstringIndex(c->text, r.first, r.count, true, nullptr);
            EXPECT_GT(index, 0) << c->text;
            EXPECT_LT(index, r.count) << c->text;
            EXPECT_EQ(Slot(r.first + index), c->text);
            ++checked;
        }
    }
    EXPECT_GT(checked, 0) << "the shipped table has a text right after a range";
}

// Model numbers outside the range name no model: nothing is read or changed.
TEST_F(GameConfigstrings, ModelNumbersOutsideTheRangeNameNoModel)
{
    SV_SetConfigstring(CS_MODELS + MAX_MODELS, "next_range_text");
    for (const int index : {-1, 0, MAX_MODELS, MAX_MODELS + 1})
    {
        EXPECT_EQ(G_CachedModel(index), nullptr) << index;
        EXPECT_FALSE(G_ModelIsMissing(index)) << index;
        G_OverrideModel(index, "other_model");
        EXPECT_EQ(G_CachedModel(index), nullptr) << index;
    }
    EXPECT_EQ(Slot(CS_MODELS + MAX_MODELS), "next_range_text");
}
} // namespace

namespace
{
using ScrMaterialIndex = GameScriptTest;

// A material name too long for the material buffer is a script error, as it
// is for "precacheShader", not a hud element quietly left without one.
TEST_F(ScrMaterialIndex, ALongMaterialNameIsAScriptError)
{
    const std::string body = "h = newhudelem(); h setshader(\"" + std::string(64, 'm') + "\", 8, 8);";
    const std::vector<ScrCallCase> table = {{body.c_str(), "", "material name too long"}};
    ASSERT_EQ(Start(table), "");
    RunTable(table);
}
} // namespace

namespace
{
using ScrLatePrecache = GameScriptTest;

// After the level's start, a model or material nobody precached is a script
// error; a localized string follows the two "loc_" settings: added quietly,
// added with a warning, or refused as an error.
TEST_F(ScrLatePrecache, LateNamesFollowTheirKind)
{
    const std::vector<ScrCallCase> table = {
        {"spawn(\"script_model\", (0, 0, 0)) setmodel(\"late_model\");", "", "model 'late_model' not precached"},
        {"h = newhudelem(); h setshader(\"Late_Shader\");", "", "material \"late_shader\" not precached"},
        {"h = newhudelem(); h settext(&\"LATE_QUIET\");", "", ""},
        {"h = newhudelem(); h settext(&\"LATE_WARNED\");", "", ""},
        {"h = newhudelem(); h settext(&\"LATE_REFUSED\");", "", "localized string \"LATE_REFUSED\" not precached"},
    };
    ASSERT_EQ(Start(table), "");
    std::string error;
    for (size_t i = 0; i < 3; ++i)
    {
        Run(i, &error);
        EXPECT_EQ(error, table[i].error) << table[i].body;
    }
    Dvar_DeclareBool("loc_warnings", true, DVAR_NOFLAG, "");
    RecordPrints();
    Run(3, &error);
    EXPECT_EQ(error, "");
    EXPECT_NE(scrfixture::g_printed.find("localized string \"LATE_WARNED\" not precached"), std::string::npos)
        << scrfixture::g_printed;
    Dvar_DeclareBool("loc_warningsAsErrors", true, DVAR_NOFLAG, "");
    Run(4, &error);
    EXPECT_EQ(error, table[4].error);
    Dvar_SetFromText(Dvar_LookupByName("loc_warnings"), "0", DVAR_SOURCE_INTERNAL);
    Dvar_SetFromText(Dvar_LookupByName("loc_warningsAsErrors"), "0", DVAR_SOURCE_INTERNAL);
}
} // namespace
