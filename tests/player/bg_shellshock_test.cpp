// Shock files: loading with the default fall-back, saving, the parameter
// record, the volume dvars of the sound channels and the shared shock table.
#include "database/db_registry.h"
#include "database/db_zone.h"
#include "database/fs.h"
#include "player/pm_local.h"
#include "sound/snd.h"
#include "tests/support/engine_env.h"
#include "tests/support/shock_file_writer.h"
#include "tests/support/xfile_writer.h"
#include "tests/support/zone_writer.h"
#include "universal/com_error.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

const std::string s_longChannel(64, 'c');
const char *const s_channels[] = {"weapon", "voice", s_longChannel.c_str()};

class ShellShockTest : public testing::Test
{
public:
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        SND_SetChannelNames(s_channels, 3);
        XFileTest_StartFileSystem(); // loose files are read from a mod folder
        BG_RegisterSharedDvars();
        BG_ClearShellShockTable();
    }

    void TearDown() override
    {
        EngineEnv_StopPrintCollect();
        DB_UnloadAllZones(); // a zone a test loaded is not the next test's
        SND_SetChannelNames(nullptr, 0);
        EngineEnv_StopCommonServices();
        EngineEnv_LeaveTempFolder();
        Sys_UseRealClock();
    }

    static void Set(const char *name, const char *value)
    {
        Dvar_SetFromText(Dvar_LookupByName(name), value, DVAR_SOURCE_INTERNAL);
    }
};

TEST_F(ShellShockTest, SavedFileLoadsBackToTheSameRecord)
{
    Set("bg_shock_screenType", "flashed");
    Set("bg_shock_screenBlurBlendTime", "1.25");
    Set("bg_shock_soundLoop", "custom_loop");
    Set("bg_shock_soundRoomType", "sewerpipe");
    Set("bg_shock_movement", "0");
    Set(("bg_shock_volume_" + s_longChannel).c_str(), "0.8");
    ShellShockParams saved;
    BG_ReadShellShockParams(&saved);
    EXPECT_EQ(saved.screenType, 1);
    EXPECT_EQ(saved.screenBlurBlendTime, 1250);
    EXPECT_STREQ(saved.soundRoomType, "sewerpipe");
    EXPECT_FLOAT_EQ(saved.channelVolumes[2], 0.8f);
    EXPECT_EQ(saved.movement, 0);
    BG_SaveShellShockFile("test");

    // Loading resets the listed dvars first, then sets those the file gives.
    Set("bg_shock_screenType", "none");
    Set("bg_shock_soundLoop", "other");
    EXPECT_EQ(BG_LoadShellShockFile("test"), 1);
    ShellShockParams loaded;
    BG_ReadShellShockParams(&loaded);
    EXPECT_EQ(loaded.screenType, saved.screenType);
    EXPECT_EQ(loaded.screenBlurBlendTime, saved.screenBlurBlendTime);
    EXPECT_STREQ(loaded.soundLoop, "custom_loop");
    EXPECT_STREQ(loaded.soundRoomType, saved.soundRoomType);
    EXPECT_FLOAT_EQ(loaded.channelVolumes[2], 0.8f);
    EXPECT_EQ(loaded.movement, 0);
    EXPECT_EQ(loaded.soundLoopEndDelay, -3000);
    EXPECT_FLOAT_EQ(loaded.viewKickRate, 0.001f / 0.75f);
}

// A save under a name whose path does not fit writes nothing, neither the
// full name nor a cut one that would overwrite another shock.
TEST_F(ShellShockTest, ASaveWhosePathDoesNotFitWritesNothing)
{
    const std::string fits(51, 'f');
    const std::string over(52, 'o');
    BG_SaveShellShockFile(fits.c_str());
    BG_SaveShellShockFile(over.c_str());
    void *buffer = nullptr;
    const int length = FS_ReadFile(("shock/" + fits + ".shock").c_str(), &buffer);
    EXPECT_GT(length, 0);
    if (buffer)
        FS_ReleaseFileBuffer(buffer);
    for (const std::string &path : {"shock/" + over + ".shock", "shock/" + over + ".shoc"})
    {
        buffer = nullptr;
        EXPECT_LT(FS_ReadFile(path.c_str(), &buffer), 0) << path;
        if (buffer)
            FS_ReleaseFileBuffer(buffer);
    }
}

TEST_F(ShellShockTest, TimesRoundToTheNearestMillisecond)
{
    // Halves round up, negative delays too (-2.5 ms is -2, not -3).
    const struct
    {
        const char *seconds;
        int msec;
    } cases[] = {{"-0.0025", -2}, {"-0.0005", 0}, {"0.0025", 3}, {"-2.0004", -2000}, {"-3", -3000}};
    for (const auto &c : cases)
    {
        Set("bg_shock_soundModEndDelay", c.seconds);
        ShellShockParams params;
        BG_ReadShellShockParams(&params);
        EXPECT_EQ(params.soundModEndDelay, c.msec) << c.seconds;
    }
}

TEST_F(ShellShockTest, MissingFilesFallBackToTheDefault)
{
    EngineEnv_StartPrintCollect();
    Set("bg_shock_viewKickRadius", "0.5");
    EXPECT_EQ(BG_LoadShellShockFile("nothing"), 0);
    EXPECT_NE(EngineEnv_Printed().find("couldn't open 'shock/nothing.shock'.\n"), std::string::npos);
    EXPECT_NE(EngineEnv_Printed().find("couldn't open 'shock/default.shock'. This is a default shock file that you "
                                       "should have.\n"),
              std::string::npos);
    EXPECT_FLOAT_EQ(Dvar_ReadFloatByName("bg_shock_viewKickRadius"), 0.5f); // left alone

    ShockFileLines lines = ShockFile_CurrentLines();
    for (auto &line : lines)
    {
        if (line.first == "bg_shock_viewKickPeriod")
            line.second = "2";
    }
    ASSERT_TRUE(ShockFile_Write("default", ShockFile_Text(lines)));
    EngineEnv_ClearPrinted();
    EXPECT_EQ(BG_LoadShellShockFile("nothing"), 1);
    EXPECT_EQ(EngineEnv_Printed(), "couldn't open 'shock/nothing.shock'.\n");
    EXPECT_FLOAT_EQ(Dvar_ReadFloatByName("bg_shock_viewKickPeriod"), 2.0f);

    // A name whose path does not fit is not cut to another file's name.
    const std::string longName(57, 'n'); // "shock/" + 57 + ".shock" is 69 characters
    ASSERT_TRUE(ShockFile_Write(longName.substr(0, 52), ShockFile_Text(lines)));
    EngineEnv_ClearPrinted();
    EXPECT_EQ(BG_LoadShellShockFile(longName.c_str()), 1);
    EXPECT_NE(EngineEnv_Printed().find("couldn't open 'shock/" + longName + ".shock'.\n"), std::string::npos);

    // The edge: a 51-character name's path has 63 characters and is read; a
    // 52-character one's does not fit, and its cut form (".shoc") is never opened.
    const std::string fits(51, 'f');
    const std::string over(52, 'o');
    ShockFileLines own = lines;
    for (auto &line : own)
    {
        if (line.first == "bg_shock_viewKickPeriod")
            line.second = "3";
    }
    const std::string ownText = ShockFile_Text(own);
    ASSERT_TRUE(ShockFile_Write(fits, ownText));
    ASSERT_TRUE(FS_WriteWholeFile(("shock/" + over + ".shoc").c_str(), ownText.data(), static_cast<int>(ownText.size())));
    EXPECT_EQ(BG_LoadShellShockFile(fits.c_str()), 1);
    EXPECT_FLOAT_EQ(Dvar_ReadFloatByName("bg_shock_viewKickPeriod"), 3.0f);
    EngineEnv_ClearPrinted();
    EXPECT_EQ(BG_LoadShellShockFile(over.c_str()), 1);
    EXPECT_FLOAT_EQ(Dvar_ReadFloatByName("bg_shock_viewKickPeriod"), 2.0f); // the default file's
    EXPECT_EQ(EngineEnv_Printed(), "couldn't open 'shock/" + over + ".shock'.\n");
}

TEST_F(ShellShockTest, UnknownAndMissingNamesAreReported)
{
    ShockFileLines lines = ShockFile_CurrentLines({"bg_shock_movement"});
    lines.emplace_back("bg_shock_nonsense", "1");
    ASSERT_TRUE(ShockFile_Write("partial", ShockFile_Text(lines)));
    EngineEnv_StartPrintCollect();
    EXPECT_EQ(BG_LoadShellShockFile("partial"), 0);
    const std::string printed = EngineEnv_Printed();
    EXPECT_NE(printed.find("unknown dvar 'bg_shock_nonsense' in file 'shock/partial.shock'"), std::string::npos);
    EXPECT_NE(printed.find("  bg_shock_movement\n"), std::string::npos);
}

// A shock file from a mod: values outside the ranges, infinite or not
// numbers. Each such value is refused and its dvar keeps the default the
// load reset it to, so every value of the record is finite and in range;
// names that are not the file's change nothing.
TEST_F(ShellShockTest, OddValuesInAFileKeepTheirDefaults)
{
    ShellShockParams defaults;
    BG_ReadShellShockParams(&defaults);
    const char *const odd[][2] = {
        {"bg_shock_viewKickPeriod", "nan"},
        {"bg_shock_screenBlurBlendTime", "1e30"},
        {"bg_shock_soundLoopEndDelay", "-inf"},
        {"bg_shock_lookControl_maxpitchspeed", "inf"},
        {"bg_shock_lookControl_maxyawspeed", "-5"},
        {"bg_shock_viewKickRadius", "7"},
        {"bg_shock_volume_weapon", "2"},
        {"bg_shock_volume_voice", "-nan"},
        {"bg_shock_screenType", "sideways"},
        {"bg_shock_soundRoomType", "99"},
        {"bg_shock_screenFlashWhiteFadeTime", "3e9"},
    };
    ShockFileLines lines = ShockFile_CurrentLines();
    for (const auto &o : odd)
    {
        bool found = false;
        for (auto &line : lines)
        {
            if (line.first == o[0])
            {
                line.second = o[1];
                found = true;
            }
        }
        ASSERT_TRUE(found) << o[0];
    }
    lines.emplace_back("bg_shock_nonsense", "1");
    lines.emplace_back("friction", "0"); // a dvar, but not one of the file's
    ASSERT_TRUE(ShockFile_Write("odd", ShockFile_Text(lines)));
    // Values the load must replace.
    Set("bg_shock_viewKickPeriod", "5");
    Set("bg_shock_volume_weapon", "0.1");
    Set("bg_shock_screenType", "none");
    EngineEnv_StartPrintCollect();
    EXPECT_EQ(BG_LoadShellShockFile("odd"), 1);
    EXPECT_NE(EngineEnv_Printed().find("unknown dvar 'friction'"), std::string::npos);
    EXPECT_FLOAT_EQ(Dvar_ReadFloatByName("friction"), 5.5f);

    ShellShockParams params;
    BG_ReadShellShockParams(&params);
    EXPECT_EQ(params.viewKickRate, defaults.viewKickRate);
    EXPECT_EQ(params.screenBlurBlendTime, defaults.screenBlurBlendTime);
    EXPECT_EQ(params.soundLoopEndDelay, defaults.soundLoopEndDelay);
    EXPECT_EQ(params.lookControlMaxPitchSpeed, defaults.lookControlMaxPitchSpeed);
    EXPECT_EQ(params.lookControlMaxYawSpeed, defaults.lookControlMaxYawSpeed);
    EXPECT_EQ(params.viewKickRadius, defaults.viewKickRadius);
    EXPECT_EQ(params.channelVolumes[0], 0.5f);
    EXPECT_EQ(params.channelVolumes[1], 0.5f);
    EXPECT_EQ(params.screenType, 0);
    EXPECT_STREQ(params.soundRoomType, "generic");
    EXPECT_EQ(params.screenFlashWhiteFadeTime, defaults.screenFlashWhiteFadeTime);
}

// A file cut short (a copy that stopped, a disk that filled) sets what it
// has, leaves the rest at their defaults and reports the missing names.
TEST_F(ShellShockTest, ATruncatedFileSetsWhatItHasAndResetsTheRest)
{
    Set("bg_shock_soundFadeOutTime", "7");
    Set("bg_shock_movement", "0");
    ShockFileLines lines = ShockFile_CurrentLines();
    for (auto &line : lines)
    {
        if (line.first == "bg_shock_viewKickFadeTime")
            line.second = "9";
        if (line.first == "bg_shock_soundLoop")
            line.second = "cut_loop_name";
    }
    const std::string whole = ShockFile_Text(lines);
    // Cut inside the quoted value of "bg_shock_soundLoop", the ninth line.
    const size_t cut = whole.find("cut_loop") + 3;
    ASSERT_NE(cut, std::string::npos);
    for (const size_t length : {cut, whole.find("bg_shock_soundLoop") + 8, size_t{0}})
    {
        SCOPED_TRACE(length);
        Set("bg_shock_viewKickFadeTime", "1");
        ASSERT_TRUE(ShockFile_Write("cut", whole.substr(0, length)));
        EngineEnv_StartPrintCollect();
        EXPECT_EQ(BG_LoadShellShockFile("cut"), 0);
        const std::string printed = EngineEnv_Printed();
        EXPECT_NE(printed.find("  bg_shock_movement\n"), std::string::npos);
        EngineEnv_StopPrintCollect();
        ShellShockParams params;
        BG_ReadShellShockParams(&params);
        EXPECT_EQ(params.viewKickFadeTime, length ? 9000 : 3000);
        EXPECT_EQ(params.soundFadeOutTime, 2500); // reset, not the 7 s set before
        EXPECT_EQ(params.movement, 1);
        EXPECT_EQ(std::string(params.soundLoop).find("cut_loop_name"), std::string::npos);
    }
}

// With fast files the shock files are raw files of the loaded zones, never
// the loose files on disk: the named one, else the zone's default.
TEST_F(ShellShockTest, FastFilesReadTheZonesRawFiles)
{
    auto withPeriod = [](const char *period) {
        ShockFileLines lines = ShockFile_CurrentLines();
        for (auto &line : lines)
        {
            if (line.first == "bg_shock_viewKickPeriod")
                line.second = period;
        }
        return ShockFile_Text(lines);
    };
    const std::string zoned = withPeriod("4");
    const std::string fallback = withPeriod("6");
    ZoneWriter w;
    w.Begin({}, {{ASSET_TYPE_RAWFILE, ZW_FOLLOWS}, {ASSET_TYPE_RAWFILE, ZW_FOLLOWS}, {ASSET_TYPE_RAWFILE, ZW_FOLLOWS}});
    w.RawFile("shock/zoned.shock", zoned, static_cast<int>(zoned.size()));
    w.RawFile("shock/default.shock", fallback, static_cast<int>(fallback.size()));
    w.RawFile("shock/nodata.shock", "", -1);
    const std::string zone = w.Finish();
    DB_SetLinkNow(true);
    ASSERT_TRUE(Com_Guarded([&] {
        DB_LoadZoneFromMemory("shock_zone", 4, reinterpret_cast<const uint8_t *>(zone.data()), zone.size());
    })) << Com_ErrorMessage();
    // Loose files of the same names that must not be read.
    ASSERT_TRUE(ShockFile_Write("zoned", withPeriod("2")));
    ASSERT_TRUE(ShockFile_Write("diskonly", withPeriod("2")));
    Dvar_DeclareBool("useFastFile", true, DVAR_NOFLAG, "");
    Dvar_AssignBoolByName("useFastFile", true);

    const struct
    {
        const char *name;
        int result;
        float period;
        bool missing;
    } cases[] = {
        {"zoned", 1, 4.0f, false},
        {"diskonly", 1, 6.0f, true}, // not in the zone: the zone's default
        {"nodata", 0, 0.75f, false}, // a raw file without data: everything reset and missing
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        Set("bg_shock_viewKickPeriod", "9");
        EngineEnv_StartPrintCollect();
        EXPECT_EQ(BG_LoadShellShockFile(c.name), c.result);
        EXPECT_FLOAT_EQ(Dvar_ReadFloatByName("bg_shock_viewKickPeriod"), c.period);
        EXPECT_EQ(EngineEnv_Printed().find("couldn't open 'shock/" + std::string(c.name) + ".shock'.\n") !=
                      std::string::npos,
                  c.missing);
        EngineEnv_StopPrintCollect();
    }
    Dvar_AssignBoolByName("useFastFile", false);
}

TEST_F(ShellShockTest, EachChannelHasItsOwnVolumeDvar)
{
    EXPECT_NE(Dvar_LookupByName("bg_shock_volume_weapon"), nullptr);
    EXPECT_NE(Dvar_LookupByName("bg_shock_volume_voice"), nullptr);
    const Dvar *longest = Dvar_LookupByName(("bg_shock_volume_" + s_longChannel).c_str());
    ASSERT_NE(longest, nullptr);
    EXPECT_FLOAT_EQ(longest->current.value, 0.5f);
    // A second registration keeps the dvars.
    BG_RegisterShockVolumeDvars();
    EXPECT_EQ(Dvar_LookupByName(("bg_shock_volume_" + s_longChannel).c_str()), longest);
}

TEST_F(ShellShockTest, AChannelNameTooLongForADvarKeepsTheOthersInPlace)
{
    const std::string tooLong(65, 't');
    const char *const channels[] = {"weapon", tooLong.c_str(), "music"};
    SND_SetChannelNames(channels, 3);
    EngineEnv_StartPrintCollect();
    BG_RegisterShockVolumeDvars();
    EXPECT_NE(EngineEnv_Printed().find("is too long for a volume dvar"), std::string::npos);
    Set("bg_shock_volume_weapon", "0.25");
    Set("bg_shock_volume_music", "0.9");
    ShellShockParams params;
    BG_ReadShellShockParams(&params);
    EXPECT_FLOAT_EQ(params.channelVolumes[0], 0.25f);
    EXPECT_FLOAT_EQ(params.channelVolumes[1], 0.5f);
    EXPECT_FLOAT_EQ(params.channelVolumes[2], 0.9f);

    BG_SaveShellShockFile("channels");
    Set("bg_shock_volume_music", "0.1");
    EXPECT_EQ(BG_LoadShellShockFile("channels"), 1);
    EXPECT_FLOAT_EQ(Dvar_ReadFloatByName("bg_shock_volume_music"), 0.9f);
}

TEST_F(ShellShockTest, TheTableHoldsFifteenShocksAndSlotZeroIsNone)
{
    ShellShockParams params;
    BG_ReadShellShockParams(&params);
    ASSERT_EQ(params.movement, 1);
    for (int index : {0, 1, 15, 16, -1})
        BG_SetShellShockParams(index, &params);
    EXPECT_FALSE(BG_ShellShockSlowsMovement(0));
    EXPECT_TRUE(BG_ShellShockSlowsMovement(1));
    EXPECT_TRUE(BG_ShellShockSlowsMovement(15));
    EXPECT_FALSE(BG_ShellShockSlowsMovement(16));
    EXPECT_FALSE(BG_ShellShockSlowsMovement(-1));
    EXPECT_FALSE(BG_ShellShockSlowsMovement(2));
    params.movement = 0;
    BG_SetShellShockParams(1, &params);
    EXPECT_FALSE(BG_ShellShockSlowsMovement(1));
    BG_SetShellShockParams(15, nullptr);
    EXPECT_EQ(BG_GetShellShockParams(15), nullptr);
}

} // namespace
