// The field-table parser: a weapon-style definition through a table of every
// field type, seconds to milliseconds, bad types and callbacks, hostile texts
// (unknown keys, huge numbers, missing values, 100 000-character lines), and
// the indexed parse against the per-row scan.
#include "universal/com_fieldparse.h"

#include "tests/support/engine_env.h"
#include "tests/support/fs_zip_writer.h"
#include "universal/com_main.h"
#include "universal/com_memory.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace
{

struct TestWeapon
{
    const char *displayName; // type 0 through the text callback
    char modeName[1024];
    char shortName[64];
    char script[256];
    int clipSize;
    int boltAction;
    float moveSpeedScale;
    int reloadTime;
    const void *flashEffect;
    void *gunModel;
    void *hudIcon;
    void *fireSound;
    int weaponType; // custom type 12
    int stance;     // custom type 13
};

const FieldParseRow kWeaponRows[] = {
    {"displayName", offsetof(TestWeapon, displayName), FIELD_TYPE_CALLBACK_TEXT},
    {"modeName", offsetof(TestWeapon, modeName), FIELD_TYPE_STRING_1024},
    {"shortName", offsetof(TestWeapon, shortName), FIELD_TYPE_STRING_64},
    {"script", offsetof(TestWeapon, script), FIELD_TYPE_STRING_256},
    {"clipSize", offsetof(TestWeapon, clipSize), FIELD_TYPE_INT},
    {"boltAction", offsetof(TestWeapon, boltAction), FIELD_TYPE_BOOL},
    {"moveSpeedScale", offsetof(TestWeapon, moveSpeedScale), FIELD_TYPE_FLOAT},
    {"reloadTime", offsetof(TestWeapon, reloadTime), FIELD_TYPE_MILLISECONDS},
    {"viewFlashEffect", offsetof(TestWeapon, flashEffect), FIELD_TYPE_EFFECT},
    {"gunModel", offsetof(TestWeapon, gunModel), FIELD_TYPE_MODEL},
    {"hudIcon", offsetof(TestWeapon, hudIcon), FIELD_TYPE_MATERIAL},
    {"fireSound", offsetof(TestWeapon, fireSound), FIELD_TYPE_SOUND_ALIAS},
    {"weaponType", offsetof(TestWeapon, weaponType), 12},
    {"stance", offsetof(TestWeapon, stance), 13},
};
constexpr int kWeaponTypeCount = 14;

std::string g_textCalls;

void CopyText(void *destination, const char *value)
{
    g_textCalls += value;
    g_textCalls += ';';
    *static_cast<const char **>(destination) = "copied";
}

// The weapon file's own kinds: words by position; an unknown word refuses.
bool ParseWeaponType(void *record, const char *value, int type)
{
    static const char *const kTypes[] = {"bullet", "grenade", "projectile"};
    static const char *const kStances[] = {"stand", "duck", "prone"};
    const char *const *words = type == 12 ? kTypes : kStances;
    int *field = type == 12 ? &static_cast<TestWeapon *>(record)->weaponType : &static_cast<TestWeapon *>(record)->stance;
    for (int i = 0; i < 3; i++)
        if (!strcmp(words[i], value))
        {
            *field = i;
            return true;
        }
    return false;
}

class FieldParse : public testing::Test
{
protected:
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        Hunk_SetupSized(16 * 1024 * 1024);
        // Files of the base game come from its packs ("qz_" names).
        EngineEnv_EnterTempFolder();
        mkdir("main", 0755);
        ASSERT_TRUE(FsTest_WriteZip("main/qz_models.qzd", {{"xmodel/viewmodel_rifle", "model"}}));
        EngineEnv_StartFileSystem();
        g_textCalls.clear();
        EngineEnv_StartPrintCollect();
    }
    void TearDown() override
    {
        EngineEnv_StopPrintCollect();
        com_dedicated = nullptr;
        Hunk_Shutdown();
        EngineEnv_StopCommonServices();
        Sys_UseRealClock();
    }

    // Runs both parses from the same start record, checks they agree byte for
    // byte, and returns the indexed one's result and record.
    bool Parse(const std::string &text, TestWeapon *weapon, std::string *error = nullptr, int typeCount = kWeaponTypeCount,
               const FieldParseRow *rows = kWeaponRows, int rowCount = ARRAY_COUNT(kWeaponRows))
    {
        TestWeapon scanned = *weapon;
        bool scanResult = false, indexResult = false;
        std::string scanError, indexError;
        const std::string calls = g_textCalls;
        const bool scanRan = EngineEnv_Guarded(
            [&] {
                scanResult = Info_ParseFieldTableByScan(&scanned, rows, rowCount, text.c_str(), typeCount,
                                                        ParseWeaponType, CopyText);
            },
            &scanError);
        const std::string scanCalls = g_textCalls.substr(calls.size());
        g_textCalls = calls;
        const bool indexRan = EngineEnv_Guarded(
            [&] {
                indexResult = Info_ParseFieldTable(weapon, rows, rowCount, text.c_str(), typeCount, ParseWeaponType,
                                                   CopyText);
            },
            &indexError);
        EXPECT_EQ(scanRan, indexRan);
        EXPECT_EQ(scanError, indexError);
        EXPECT_EQ(scanResult, indexResult);
        EXPECT_EQ(scanCalls, g_textCalls.substr(calls.size()));
        EXPECT_EQ(memcmp(&scanned, weapon, sizeof(TestWeapon)), 0);
        if (error)
            *error = indexError;
        return indexRan && indexResult;
    }
};

TEST_F(FieldParse, WeaponTextFillsEveryFieldType)
{
    TestWeapon weapon = {};
    const std::string text = "\\displayName\\WEAPON_RIFLE\\modeName\\Single shot\\shortName\\rifle\\script\\rifle.gsc"
                             "\\clipSize\\30\\boltAction\\2\\moveSpeedScale\\0.95\\reloadTime\\2.9999"
                             "\\viewFlashEffect\\muzzleflashes/rifle\\gunModel\\viewmodel_rifle\\hudIcon\\hud_rifle"
                             "\\fireSound\\weap_rifle_fire\\weaponType\\projectile\\stance\\prone\\unknownKey\\7";
    ASSERT_TRUE(Parse(text, &weapon));
    EXPECT_STREQ(weapon.displayName, "copied");
    EXPECT_EQ(g_textCalls, "WEAPON_RIFLE;");
    EXPECT_STREQ(weapon.modeName, "Single shot");
    EXPECT_STREQ(weapon.shortName, "rifle");
    EXPECT_STREQ(weapon.script, "rifle.gsc");
    EXPECT_EQ(weapon.clipSize, 30);
    EXPECT_EQ(weapon.boltAction, 1); // 2 is stored as 1
    EXPECT_FLOAT_EQ(weapon.moveSpeedScale, 0.95f);
    EXPECT_EQ(weapon.reloadTime, 2999);
    EXPECT_EQ(weapon.flashEffect, nullptr); // this build loads no effects
    EXPECT_NE(weapon.gunModel, nullptr);
    EXPECT_NE(weapon.hudIcon, nullptr);
    EXPECT_EQ(weapon.fireSound, nullptr);
    EXPECT_NE(EngineEnv_Printed().find("Missing soundalias \"weap_rifle_fire\"."), std::string::npos);
    EXPECT_EQ(weapon.weaponType, 2);
    EXPECT_EQ(weapon.stance, 2);
}

TEST_F(FieldParse, AbsentAndEmptyKeysKeepDefaults)
{
    TestWeapon weapon = {};
    weapon.clipSize = 8;
    strcpy(weapon.shortName, "default");
    weapon.reloadTime = 1234;
    // An empty value, a key without any value at the end, and case: the
    // first pair of a key wins whatever its case.
    ASSERT_TRUE(Parse("\\clipSize\\\\SHORTNAME\\first\\shortname\\second\\reloadTime", &weapon));
    EXPECT_EQ(weapon.clipSize, 8);
    EXPECT_STREQ(weapon.shortName, "first");
    EXPECT_EQ(weapon.reloadTime, 1234);
    EXPECT_TRUE(g_textCalls.empty());
}

TEST_F(FieldParse, StringFieldsAreCut)
{
    TestWeapon weapon = {};
    const std::string value70(70, 'x');
    const std::string value300(300, 'y');
    const std::string value2000(2000, 'z');
    ASSERT_TRUE(Parse("\\shortName\\" + value70 + "\\script\\" + value300 + "\\modeName\\" + value2000, &weapon));
    EXPECT_EQ(std::string(weapon.shortName), value70.substr(0, 63));
    EXPECT_EQ(std::string(weapon.script), value300.substr(0, 255));
    EXPECT_EQ(std::string(weapon.modeName), value2000.substr(0, 1023));
}

TEST_F(FieldParse, SecondsToMilliseconds)
{
    const struct
    {
        const char *text;
        int msec;
    } cases[] = {
        {"1.001", 1001}, {"0.0015", 1}, {"2.9999", 2999}, {"0.25", 250}, {"1.0009", 1000}, {"-0.0015", -1},
        {"  +3", 3000}, {".5", 500}, {"5.", 5000}, {"1e-3", 1}, {"2.5e2", 250000}, {"0.001e3", 1000},
        {"abc", 0}, {"", 0}, {"0x1p1", 2000}, {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
        {"2147483.647", INT_MAX}, {"-2147483.648", INT_MIN}, {"2147483.648", INT_MAX}, {"1e400", INT_MAX},
        {"1e-400", 0}, {"nan", 0}, {"-inf", INT_MIN}, {"000000000000000000001.5", 1500},
        {"0.00000000000000000000009", 0}, {"12.345678901234567890123", 12345},
        // Many whole digits brought back by a long exponent: 1234.5678901234 and 100 seconds.
        {"12345678901234e-10", 1234567},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Info_SecondsTextToMsec(c.text), c.msec) << c.text;
    EXPECT_EQ(Info_SecondsTextToMsec(("1" + std::string(120, '0') + "e-118").c_str()), 100000);
}

TEST_F(FieldParse, BadFieldTypesDropTheGame)
{
    const struct
    {
        int type;
        int typeCount;
    } cases[] = {{12, 12}, {13, 0}, {12, -1}, {40, 14}, {-3, 14}};
    for (const auto &c : cases)
    {
        const FieldParseRow row = {"clipSize", offsetof(TestWeapon, clipSize), c.type};
        TestWeapon weapon = {};
        std::string error;
        EXPECT_FALSE(Parse("\\clipSize\\4", &weapon, &error, c.typeCount, &row, 1)) << c.type;
        EXPECT_EQ(error, "Bad field type " + std::to_string(c.type));
    }
    // No text callback for type 0 is a bad type as well.
    TestWeapon weapon = {};
    std::string error;
    const FieldParseRow row = kWeaponRows[0];
    EXPECT_FALSE(EngineEnv_Guarded([&] { Info_ParseFieldTable(&weapon, &row, 1, "\\displayName\\x", 12, nullptr, nullptr); },
                                   &error));
    EXPECT_EQ(error, "Bad field type 0");
    // An absent key never reaches the check.
    EXPECT_TRUE(Parse("\\other\\1", &weapon, &error, 0, &kWeaponRows[12], 1));
}

TEST_F(FieldParse, RefusedCustomValueStopsAtOnce)
{
    TestWeapon weapon = {};
    // weaponType comes before stance in the table: stance is never reached.
    EXPECT_FALSE(Parse("\\weaponType\\laser\\stance\\prone\\clipSize\\5", &weapon));
    EXPECT_EQ(weapon.clipSize, 5); // rows before the refused one are done
    EXPECT_EQ(weapon.stance, 0);
}

TEST_F(FieldParse, MissingModelFailsAfterAllRows)
{
    TestWeapon weapon = {};
    EXPECT_FALSE(Parse("\\gunModel\\no_such_model\\fireSound\\x\\weaponType\\grenade", &weapon));
    EXPECT_EQ(weapon.gunModel, nullptr);
    EXPECT_EQ(weapon.weaponType, 1); // later rows still ran
}

TEST_F(FieldParse, DedicatedServerSkipsEffectsAndMaterials)
{
    com_dedicated = Dvar_DeclareInt("dedicated", 1, 0, 2, 0, "True if this is a dedicated server");
    TestWeapon weapon = {};
    int sentinel;
    weapon.hudIcon = &sentinel;
    weapon.flashEffect = &sentinel;
    ASSERT_TRUE(Parse("\\hudIcon\\hud_rifle\\viewFlashEffect\\flash", &weapon));
    EXPECT_EQ(weapon.hudIcon, &sentinel);
    EXPECT_EQ(weapon.flashEffect, &sentinel);
}

TEST_F(FieldParse, HostileTexts)
{
    const std::string longValue(100000, '7');
    const std::string longKey(100000, 'k');
    const struct
    {
        std::string text;
        bool ok;
        const char *error;
    } cases[] = {
        // Huge numbers: the C readers' results, no crash.
        {"\\clipSize\\99999999999999999999\\moveSpeedScale\\1e999\\reloadTime\\1e999\\boltAction\\-0", true, ""},
        // Missing values and stray backslashes.
        {"\\clipSize\\\\\\\\boltAction\\", true, ""},
        {"\\\\\\\\\\\\", true, ""},
        {"noBackslashAtAll", true, ""},
        // A 100 000-character value or key is the info-string reader's drop,
        // raised where the per-row lookup meets it.
        {"\\clipSize\\" + longValue, false, "Info_ValueForKey: oversize key 100000"},
        {"\\clipSize\\3\\" + longKey + "\\1", false, "Info_ValueForKey: oversize key 100000"},
        // A long key at the very end has no value and is no pair.
        {"\\clipSize\\3\\" + longKey, true, ""},
        // The edge: a key or value one character short of BIG_INFO_KEY is read.
        {"\\clipSize\\" + std::string(BIG_INFO_VALUE - 1, '7'), true, ""},
        {"\\clipSize\\" + std::string(BIG_INFO_VALUE, '7'), false, "Info_ValueForKey: oversize key 8192"},
        {"\\" + std::string(BIG_INFO_KEY - 1, 'k') + "\\1\\clipSize\\2", true, ""},
        {"\\" + std::string(BIG_INFO_KEY, 'k') + "\\1\\clipSize\\2", false, "Info_ValueForKey: oversize key 8192"},
    };
    for (const auto &c : cases)
    {
        TestWeapon weapon = {};
        std::string error;
        EXPECT_EQ(Parse(c.text, &weapon, &error), c.ok) << c.text.substr(0, 60);
        EXPECT_EQ(error, c.error);
    }
    TestWeapon weapon = {};
    ASSERT_TRUE(Parse("\\clipSize\\99999999999999999999\\moveSpeedScale\\1e999", &weapon));
    EXPECT_EQ(weapon.clipSize, -1); // the 64-bit reading's low 32 bits
    EXPECT_TRUE(std::isinf(weapon.moveSpeedScale));
    // Rows before the oversize pair's row were already applied.
    TestWeapon partial = {};
    EXPECT_FALSE(Parse("\\displayName\\a\\clipSize\\3\\" + longKey + "\\1", &partial));
    EXPECT_STREQ(partial.displayName, "copied");
}

TestWeapon g_inner;

// A custom type whose conversion reads a definition of its own.
bool ParseInner(void *, const char *, int)
{
    return Info_ParseFieldTable(&g_inner, kWeaponRows, ARRAY_COUNT(kWeaponRows), "\\clipSize\\9\\stance\\duck",
                                kWeaponTypeCount, ParseWeaponType, CopyText);
}

TEST_F(FieldParse, CallbackMayParseAnotherDefinition)
{
    const FieldParseRow rows[] = {
        {"inner", 0, 12},
        {"clipSize", offsetof(TestWeapon, clipSize), FIELD_TYPE_INT},
    };
    TestWeapon outer = {};
    g_inner = {};
    EXPECT_TRUE(Info_ParseFieldTable(&outer, rows, 2, "\\inner\\x\\clipSize\\5", 13, ParseInner, CopyText));
    EXPECT_EQ(outer.clipSize, 5);
    EXPECT_EQ(g_inner.clipSize, 9);
    EXPECT_EQ(g_inner.stance, 1);
}

TEST_F(FieldParse, NullTextLeavesRecord)
{
    TestWeapon weapon = {};
    weapon.clipSize = 3;
    EXPECT_TRUE(Info_ParseFieldTable(&weapon, kWeaponRows, ARRAY_COUNT(kWeaponRows), nullptr, kWeaponTypeCount,
                                     ParseWeaponType, CopyText));
    EXPECT_EQ(weapon.clipSize, 3);
}

} // namespace
