// Physics presets: preset files read into records with their errors, the
// record kept by name, and with fast files a zone's preset found by name,
// with the file as the way for a name no zone brings.
#include "physics/phys_preset.h"

#include "database/db_registry.h"
#include "database/db_zone.h"
#include "tests/support/engine_env.h"
#include "tests/support/fs_zip_writer.h"
#include "tests/support/zone_writer.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
class PhysPresets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(0);
        // The presets read are kept by name with the hunk's data, and go
        // with the hunk at the end of the test.
        Hunk_SetupSized(1 << 20);
        // Comes before any pack is written, since WritePresets uses a path relative to the current
        // folder.
        ASSERT_FALSE(EngineEnv_EnterTempFolder().empty());
    }
    void TearDown() override
    {
        // Also ends a collection that a test left running when it stopped early.
        EngineEnv_StopPrintCollect();
        Hunk_Shutdown();
        EngineEnv_StopCommonServices();
    }

    // A pack of preset files in "main".
    static void WritePresets(const std::vector<FsTestZipEntry> &files)
    {
        // The folder is added here, so the tests name a file just as they name the preset they ask
        // for.
        std::vector<FsTestZipEntry> entries;
        for (const FsTestZipEntry &file : files)
            entries.push_back({"physic/" + file.name, file.data});
        // The pack must be on disk before the file system starts, so that the start finds it. A
        // failure here leaves only this helper; the test goes on.
        ASSERT_TRUE(FsTest_WriteZip("main/qz_00.qzd", entries));
        EngineEnv_StartFileSystem();
    }
    // An engine error fails the test and leaves the result null. A null without such an error is
    // the normal answer for a bad or missing preset, which the callers check themselves.
    static PhysPreset *Find(const char *name)
    {
        PhysPreset *preset = nullptr;
        std::string error;
        EXPECT_TRUE(EngineEnv_Guarded([&] { preset = Phys_FindOrLoadPreset(name); }, &error)) << error;
        return preset;
    }
};

// An info string of exactly length characters.
std::string InfoOfLength(size_t length)
{
    // These 12 characters are the shortest length that can be asked for, because the subtraction
    // below is unsigned. A length of 8191 gets 8179 padding characters, and the mass of 3 shows
    // later that the text was parsed.
    std::string text = "\\mass\\3\\pad\\";
    text.append(length - text.size(), 'x');
    return text;
}
} // namespace

TEST_F(PhysPresets, FileFillsTheRecord)
{
    WritePresets({{"wood", "PHYSIC\\mass\\2.5\\bounce\\0.25\\friction\\0.5\\isFrictionInfinity\\1"
                           "\\bulletForceScale\\3\\explosiveForceScale\\4\\sndAliasPrefix\\wood"
                           "\\piecesSpreadFraction\\0.75\\piecesUpwardVelocity\\60\\tempDefaultToCylinder\\1"},
                  {"bare", "PHYSIC"}});
    PhysPreset *wood = Find("wood");
    ASSERT_NE(wood, nullptr);
    EXPECT_STREQ(wood->name, "wood");
    EXPECT_EQ(wood->audioClass, 0);
    // The fractions in the file (2.5, 0.25, 0.75) are exact in binary, so plain equality holds for
    // them.
    EXPECT_EQ(wood->mass, 2.5f);
    EXPECT_EQ(wood->bounce, 0.25f);
    EXPECT_EQ(wood->friction, FLT_MAX) << "infinite friction whatever \"friction\" says";
    EXPECT_EQ(wood->bulletForceScale, 3.0f);
    EXPECT_EQ(wood->explosiveForceScale, 4.0f);
    EXPECT_STREQ(wood->sndAliasPrefix, "wood");
    EXPECT_EQ(wood->piecesSpreadFraction, 0.75f);
    EXPECT_EQ(wood->piecesUpwardVelocity, 60.0f);
    EXPECT_EQ(wood->tempDefaultToCylinder, 1);
    // Compares addresses: a second read of the file would give equal values in another record.
    EXPECT_EQ(Find("wood"), wood) << "the second request gets the record kept by name";

    PhysPreset *bare = Find("bare");
    ASSERT_NE(bare, nullptr);
    // A file with the header alone is valid, and numbers it does not mention are 0.
    EXPECT_EQ(bare->mass, 0.0f);
    EXPECT_EQ(bare->friction, 0.0f);
    ASSERT_NE(bare->sndAliasPrefix, nullptr);
    EXPECT_STREQ(bare->sndAliasPrefix, "");
}

TEST_F(PhysPresets, BadFilesGiveNoneWithTheirError)
{
    // The two lengths sit on either side of the limit, which counts the text after the
    // six-character header: 8191 is accepted and 8192 is refused. The zero byte is appended as a
    // char, because a literal converted to a string would end at it.
    WritePresets({{"fits", "PHYSIC" + InfoOfLength(8191)},
                  {"big", "PHYSIC" + InfoOfLength(8192)},
                  {"other", "PHYSIX\\mass\\1"},
                  {"short", "PHY"},
                  {"quoted", "PHYSIC\\sndAliasPrefix\\\"wood\""},
                  {"zero", std::string("PHYSIC\\mass\\1") + '\0' + "\\bounce\\2"}});
    ASSERT_NE(Find("fits"), nullptr);
    EXPECT_EQ(Find("fits")->mass, 3.0f);

    const std::string longName(60, 'n');
    struct Case
    {
        std::string name;
        std::string error;
    };
    // Each case pairs a name with the message for its own cause. File errors quote the path with
    // its folder, while the missing and the overlong name are quoted bare.
    const Case cases[] = {
        {"big", "ERROR: physics preset file [physic/big] is to big\n"},
        {"other", "ERROR: file [physic/other] is not a physics preset file\n"},
        {"short", "ERROR: file [physic/short] is not a physics preset file\n"},
        {"quoted", "ERROR: physics preset file [physic/quoted] is not valid\n"},
        {"zero", "ERROR: physics preset file [physic/zero] is not valid\n"},
        {"missing", "ERROR: physics preset 'missing' not found\n"},
        {longName, "ERROR: filename '" + longName + "' too long\n"},
        {"", ""},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineEnv_StartPrintCollect();
        // Emptied for each case, so a message printed for an earlier name cannot satisfy this one.
        EngineEnv_ClearPrinted();
        EXPECT_EQ(Find(c.name.c_str()), nullptr);
        const std::string printed = EngineEnv_Printed();
        EXPECT_NE(printed.find(c.error), std::string::npos) << printed;
        // Besides the specific cause, each failed request also prints this general line with the
        // name as it was asked for.
        EXPECT_NE(printed.find("ERROR: Cannot find physics preset '" + c.name + "'.\n"), std::string::npos)
            << printed;
        EngineEnv_StopPrintCollect();
    }
}

TEST_F(PhysPresets, FastFilesFindAZonesPresetByName)
{
    // Only the pack has "wood"; the zone written below does not. That makes it the probe for the
    // way back to files.
    WritePresets({{"wood", "PHYSIC\\mass\\2"}});
    Dvar_DeclareBool("useFastFile", true, 0, "");
    // The zone file below is written under this same root, in zone/english, and is then loaded by
    // its bare name.
    DB_SetZoneRootFolder(EngineEnv_EnterTempFolder().c_str());
    ZoneWriter w;
    // The list announces two presets, so exactly two bodies must follow in the same order: first
    // "default", then "metal".
    w.Begin({""}, {{ASSET_TYPE_PHYSPRESET, ZW_FOLLOWS}, {ASSET_TYPE_PHYSPRESET, ZW_FOLLOWS}});
    ZwPhysPreset fallback;
    fallback.name = "default";
    w.PhysPreset(fallback);
    ZwPhysPreset metal;
    metal.name = "metal";
    metal.mass = 40.0f;
    metal.sndAliasPrefix = "metal";
    w.PhysPreset(metal);
    ASSERT_TRUE(ZoneTest_WriteFile(EngineEnv_EnterTempFolder() + "/zone/english/presets.ff", w.Finish()));
    std::string error;
    ASSERT_TRUE(EngineEnv_Guarded([] { DB_LoadZone("presets", 4); }, &error)) << error;

    PhysPreset *found = Find("metal");
    ASSERT_NE(found, nullptr);
    // The same address shows that the lookup hands out the zone's record itself and not a copy.
    EXPECT_EQ(found, DB_ResolveAssetHeader(ASSET_TYPE_PHYSPRESET, "metal").data) << "the registry's record";
    EXPECT_EQ(found->mass, 40.0f);
    EXPECT_STREQ(found->sndAliasPrefix, "metal");

    // A name no zone brings is not the default's placeholder: it goes the
    // file's way, and is missing when no file has it either.
    PhysPreset *wood = Find("wood");
    ASSERT_NE(wood, nullptr);
    // The mass of 2 is the pack file's, which shows that neither of the zone's presets was handed
    // out for this name.
    EXPECT_EQ(wood->mass, 2.0f);
    // Asked after the file was read: loading a preset from a file does not enter its name in the
    // registry.
    EXPECT_TRUE(DB_IsAssetUnavailable(ASSET_TYPE_PHYSPRESET, "wood"));
    EXPECT_EQ(Find("rubber"), nullptr);
    // Done in the test because TearDown has no step of its own for zones.
    DB_UnloadAllZones();
}
