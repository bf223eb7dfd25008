// The constant config-string table: its hashes, its lookups with and without
// case by slot, and the layout the data file must keep.
#include "universal/com_constcs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

// The table is set up before every test, so repeated initialization within one process must leave
// it the same.
class ConstConfigStrings : public testing::Test
{
protected:
    void SetUp() override { Com_InitConstConfigStrings(); }
};

TEST_F(ConstConfigStrings, TextHash)
{
    struct Case
    {
        std::string text;
        int hash;
    };
    // Characters are folded as hash * 31 + character, taken modulo 2147483646 and raised by one,
    // so the hash is never 0: "ab" gives 3105 + 1. From 256 characters on the contents do not
    // count, and 256 zero bytes give 65.
    const Case cases[] = {
        {"", 1},
        {"a", 97 + 1},
        {"ab", 97 * 31 + 98 + 1},
        {"\xff", 4},                           // -1 taken unsigned: 4294967295 mod 2147483646 = 3
        {std::string(300, 'q'), 300 / 4 + 1},  // long texts hash by their length
        {std::string(256, '\0'), 256 / 4 + 1},
    };
    for (const Case &c : cases)
    {
        EXPECT_EQ(Com_TextHash(static_cast<int>(c.text.size()), c.text.data()), c.hash) << c.text.size();
    }
    // 255 characters are still read one by one.
    EXPECT_NE(Com_TextHash(255, std::string(255, 'x').c_str()), Com_TextHash(255, std::string(255, 'y').c_str()));
    // The version without case takes no length and lowers the letters before hashing, so it must
    // agree with the plain hash of the lower-case text.
    EXPECT_EQ(Com_TextHashLower("WhItE"), Com_TextHash(5, "white"));
    EXPECT_EQ(Com_TextHashLower(std::string(300, 'Q').c_str()), 76);
    // Without case the limit is the same: 256 characters hash by their length,
    // 255 are still read one by one.
    EXPECT_EQ(Com_TextHashLower(std::string(256, 'Q').c_str()), 256 / 4 + 1);
    EXPECT_EQ(Com_TextHashLower(std::string(255, 'Q').c_str()), Com_TextHash(255, std::string(255, 'q').c_str()));
}

TEST_F(ConstConfigStrings, FindByCaseRules)
{
    // The result is a row number, not a slot. The first rows fill the slots from 20 without a gap,
    // so row 17 holds slot 37.
    EXPECT_EQ(Com_FindConstConfigString("friction"), 17);
    EXPECT_EQ(Com_ConstConfigStringRow(17)->index, 37);
    // Whether case counts depends on the slot: slot 37 refuses a capital letter, while "WHITE"
    // below finds slot 2020.
    EXPECT_EQ(Com_FindConstConfigString("Friction"), -1) << "slot 37 compares with case";
    const int white = Com_FindConstConfigString("WHITE");
    // Stops here on a miss, because row -1 gives a null pointer that the next line would
    // dereference.
    ASSERT_GE(white, 0);
    EXPECT_EQ(Com_ConstConfigStringRow(white)->index, 2020);
    EXPECT_STREQ(Com_ConstConfigStringRow(white)->text, "white");
    EXPECT_EQ(Com_FindConstConfigString(""), -1);
    EXPECT_EQ(Com_FindConstConfigString(nullptr), -1);
    EXPECT_EQ(Com_FindConstConfigString(std::string(300, 'q').c_str()), -1);
    EXPECT_EQ(Com_ConstConfigStringRow(0)->index, 20);
    EXPECT_STREQ(Com_ConstConfigStringRow(0)->text, "bg_aimSpreadMoveSpeedThreshold");
    EXPECT_STREQ(Com_ConstConfigStringRow(88)->text, "stopspeed");
    // The count itself is one past the last row, so both ends of the valid range are checked.
    EXPECT_EQ(Com_ConstConfigStringRow(CONST_CONFIG_STRING_COUNT), nullptr);
    EXPECT_EQ(Com_ConstConfigStringRow(-1), nullptr);
}

// The rows the data file must hold: slot ranges with their counts, the given
// texts at their slots, every row found again by its own text.
TEST_F(ConstConfigStrings, TableLayout)
{
    ASSERT_EQ(Com_ConstConfigStringCount(), CONST_CONFIG_STRING_COUNT);
    struct Range
    {
        int first, last, rows;
    };
    // A range has as many rows as slots unless it has a gap. Only 1993 to 1996 has one, with three
    // rows for four slots, and the missing slot is 1995.
    const Range ranges[] = {
        {20, 108, 89},    {350, 351, 2},     {390, 732, 343},  {736, 741, 6},
        {852, 910, 59},   {933, 1150, 218},  {1968, 1972, 5},  {1983, 1986, 4},
        {1993, 1996, 3},  {2020, 2114, 95},  {2121, 2125, 5},  {2271, 2273, 3},
    };
    int inRanges = 0;
    for (const Range &range : ranges)
    {
        int rows = 0;
        for (int i = 0; i < Com_ConstConfigStringCount(); i++)
        {
            const int slot = Com_ConstConfigStringRow(i)->index;
            // The comparison adds 1 for a row inside the range and 0 otherwise.
            rows += slot >= range.first && slot <= range.last;
        }
        EXPECT_EQ(rows, range.rows) << range.first;
        inRanges += rows;
    }
    // The ranges do not overlap, so a total equal to the table's size means that no row lies
    // outside them.
    EXPECT_EQ(inRanges, CONST_CONFIG_STRING_COUNT);
    EXPECT_FALSE(Com_IsConstConfigStringSlot(1995));
    // Slots below zero and past the largest one must get a plain "no" instead of being used as an
    // index.
    EXPECT_FALSE(Com_IsConstConfigStringSlot(-3));
    EXPECT_FALSE(Com_IsConstConfigStringSlot(CONST_CONFIG_STRING_MAX_SLOT + 1));

    struct Given
    {
        int slot;
        const char *text;
    };
    const Given given[] = {
        {350, "PLATFORM_HOLD_TO_USE"}, {351, "PLATFORM_HOLD_TO_DROP"}, {390, "PERKS_EAVESDROP"},
        {732, "MP_KILLSTREAK_N"},      {736, "MP_MATCH_BONUS_IS"},     {741, "MP_DRAW"},
        {852, "weapon_saw_mg_setup"},  {910, "tag_origin"},            {933, "weapon_beretta"},
        {1968, "default"},             {1972, "damage_mp"},            {1986, "scoreboard"},
        {1996, "changeclass_offline"}, {2020, "white"},                {2021, "black"},
        {2022, "specialty_parabolic"}, {2114, "score_bar_bg"},         {2121, "objpoint_default"},
        {2125, "overlay_low_health"},  {2272, "hud_status_dead"},      {2273, "hud_status_connecting"},
    };
    for (const Given &g : given)
    {
        const int row = Com_FindConstConfigString(g.text);
        ASSERT_GE(row, 0) << g.text;
        EXPECT_EQ(Com_ConstConfigStringRow(row)->index, g.slot) << g.text;
    }

    int previous = 0;
    for (int i = 0; i < Com_ConstConfigStringCount(); i++)
    {
        const ConstConfigString *row = Com_ConstConfigStringRow(i);
        // Strictly greater, so a slot used twice fails as well. Starting from 0 also requires the
        // first slot to be positive.
        EXPECT_GT(row->index, previous) << "rows in slot order";
        previous = row->index;
        EXPECT_TRUE(Com_IsConstConfigStringSlot(row->index));
        // If two rows shared a text, a lookup could return only one of them and the other row
        // would fail here.
        EXPECT_EQ(Com_FindConstConfigString(row->text), i) << row->text << ": texts are unique";
    }
}

} // namespace
