// Shock files: loading with the default fall-back, saving, the parameter
// record, the volume dvars of the sound channels and the shared shock table.
#include "database/fs.h"
#include "player/pm_local.h"
#include "sound/snd.h"
#include "tests/support/engine_env.h"
#include "tests/support/shock_file_writer.h"
#include "tests/support/xfile_writer.h"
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
