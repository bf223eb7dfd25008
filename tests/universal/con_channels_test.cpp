// The console channel registry: the 25 fixed channels in their order with
// only "script" open to scripts, case-insensitive lookup, added channels
// keeping their flag, 256 slots and the forget step.
#include "universal/com_print.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class ConChannels : public testing::Test
{
protected:
    void SetUp() override { Con_ForgetAllChannels(); }
    void TearDown() override { Con_ForgetAllChannels(); }
};

TEST_F(ConChannels, FixedChannelsKeepTheirNumbersAndOnlyScriptIsOpen)
{
    const struct
    {
        const char *name;
        int number;
    } cases[] = {{"dontfilter", 0}, {"ERROR", 1}, {"playerweap", 17}, {"ParserScript", 23}, {"script", 24}};
    for (const auto &c : cases)
    {
        int index = -1;
        EXPECT_TRUE(Con_LookupChannel(c.name, &index)) << c.name;
        EXPECT_EQ(index, c.number) << c.name;
    }
    for (int i = 0; i < CON_BUILTIN_CHANNEL_COUNT; ++i)
        EXPECT_EQ(Con_ChannelScriptMayPrint(i), i == CON_CHANNEL_SCRIPT) << i;
    int index = -1;
    EXPECT_FALSE(Con_LookupChannel("nosuch", &index));
    EXPECT_FALSE(Con_ChannelInUse(25));
    EXPECT_FALSE(Con_ChannelInUse(-1));
    EXPECT_FALSE(Con_ChannelInUse(256));
    EXPECT_STREQ(Con_ChannelName(300), "");
}

TEST_F(ConChannels, AddedChannelsFillFreeSlotsUpTo256)
{
    ASSERT_TRUE(Con_AddChannelName("mychan", true));
    int index = -1;
    ASSERT_TRUE(Con_LookupChannel("MYCHAN", &index));
    EXPECT_EQ(index, 25);
    EXPECT_TRUE(Con_ChannelScriptMayPrint(index));
    // An existing channel keeps its flag, whatever the second add asks.
    EXPECT_TRUE(Con_AddChannelName("MyChan", false));
    EXPECT_TRUE(Con_ChannelScriptMayPrint(index));
    EXPECT_TRUE(Con_AddChannelName("gfx", true));
    EXPECT_FALSE(Con_ChannelScriptMayPrint(CON_CHANNEL_GFX));
    // Long names keep 31 characters.
    const std::string longName(40, 'x');
    ASSERT_TRUE(Con_AddChannelName(longName.c_str(), false));
    EXPECT_EQ(std::string(Con_ChannelName(26)), longName.substr(0, 31));
    EXPECT_FALSE(Con_AddChannelName("", true));

    for (int i = 27; i < CON_MAX_CHANNELS; ++i)
        ASSERT_TRUE(Con_AddChannelName(("fill" + std::to_string(i)).c_str(), false)) << i;
    EXPECT_FALSE(Con_AddChannelName("one_too_many", true)) << "the 257th channel";
    EXPECT_TRUE(Con_AddChannelName("fill100", true)) << "an existing name still passes";

    Con_ForgetAllChannels();
    EXPECT_FALSE(Con_LookupChannel("mychan", &index));
    EXPECT_TRUE(Con_LookupChannel("script", &index));
}

// A name longer than a slot holds is kept cut; the same long name given again
// (a level script creates its channels at every level start) must find that
// channel rather than take a new slot each time, and selecting it by the long
// name must work.
TEST_F(ConChannels, ALongNameIsTheSameChannelEveryTimeItIsGiven)
{
    const std::string longName = "mod_debug_channel_with_a_very_long_name"; // 39 characters
    ASSERT_TRUE(Con_AddChannelName(longName.c_str(), true));
    int first = -1;
    ASSERT_TRUE(Con_LookupChannel(longName.c_str(), &first));
    EXPECT_EQ(first, 25);
    for (int level = 0; level < 300; ++level)
        ASSERT_TRUE(Con_AddChannelName(longName.c_str(), true)) << "level " << level;
    EXPECT_FALSE(Con_ChannelInUse(26)) << "no second slot for the same name";
    int again = -1;
    ASSERT_TRUE(Con_LookupChannel(("MOD" + longName.substr(3)).c_str(), &again));
    EXPECT_EQ(again, first);
    // A different name that only shares the first 31 characters is the same
    // channel too: the slot cannot tell them apart.
    int shared = -1;
    EXPECT_TRUE(Con_LookupChannel((longName.substr(0, 31) + "_other").c_str(), &shared));
    EXPECT_EQ(shared, first);
    // Short names are still compared whole.
    int index = -1;
    EXPECT_FALSE(Con_LookupChannel("scrip", &index));
    EXPECT_FALSE(Con_LookupChannel("scripts", &index));
}
} // namespace
