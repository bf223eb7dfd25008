// Alias list lookup by name: with fast files the zones' sound assets, where a
// placeholder counts as missing; the reporting lookup prints each miss.
#include "sound/snd.h"

#include "tests/database/db_zone_fixture.h"
#include "universal/com_print.h"
#include "universal/com_string.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Tests sound alias lookup by name against a zone written in code, with the printed text captured.
// Each test starts with the zone loaded and the print tap passing text to RecordPrint, which
// appends it to s_printed, so that a test can compare the output with exact strings. The first
// test looks names up with fast files on, the second with them off.
std::string s_printed;

void RecordPrint(PrintDestination destination, int channel, const char *text)
{
    // Text for another destination is dropped. Kept text gets its channel number and a colon in
    // front, which is why the expected strings begin with "%i:".
    if (destination == PRINT_DEST_SYSTEM_CONSOLE)
        s_printed += std::to_string(channel) + ":" + text;
}

class SndAlias : public DbZoneFixture
{
public:
    SndAlias() : DbZoneFixture("snd_alias_test") {}

protected:
    void SetUp() override
    {
        DbZoneFixture::SetUp();
        Dvar_DeclareBool("useFastFile", true, DVAR_NOFLAG, "Load from zones");
        // The kind's default "null" and one list of two aliases.
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_SOUND, ZW_FOLLOWS}, {ASSET_TYPE_SOUND, ZW_FOLLOWS}});
        ZwAlias alias;
        alias.speakerMap = false;
        alias.name = "null";
        w.SoundAliasList("null", {alias});
        alias.name = "weap_fire";
        w.SoundAliasList("weap_fire", {alias, alias});
        Put("z_sounds", w.Finish());
        LoadOk("z_sounds");
        // s_printed outlives a test, so it is emptied before the tap goes in.
        s_printed.clear();
        Com_SetPrintTap(RecordPrint);
    }
    void TearDown() override
    {
        Com_SetPrintTap(nullptr);
        DbZoneFixture::TearDown();
    }
};
} // namespace

TEST_F(SndAlias, ZoneListsAreFoundAndPlaceholdersAreMissing)
{
    const SoundAliasList *list = SND_FindAliasList("weap_fire");
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->aliasName, "weap_fire");
    EXPECT_EQ(list->count, 2);
    EXPECT_EQ(SND_LookupAliasList("weap_fire"), list);

    // A name looked up elsewhere becomes a placeholder copied from "null".
    ASSERT_NE(DB_ResolveAssetHeader(ASSET_TYPE_SOUND, "weap_ghost").sound, nullptr);
    EXPECT_EQ(SND_FindAliasList("weap_ghost"), nullptr);
    EXPECT_EQ(SND_FindAliasList("weap_never"), nullptr);
    EXPECT_EQ(s_printed, "") << "finding prints nothing";

    EXPECT_EQ(SND_LookupAliasList("weap_ghost"), nullptr);
    EXPECT_EQ(SND_LookupAliasList("weap_never"), nullptr);
    EXPECT_EQ(s_printed, va("%i:Error: Missing soundalias \"weap_ghost\".\n%i:Error: Missing soundalias \"weap_never\".\n",
                            CON_CHANNEL_FILES, CON_CHANNEL_FILES));
}

TEST_F(SndAlias, WithoutFastFilesNoListIsLoaded)
{
    // The zone stays loaded: the dvar alone turns the list found in the other test into a miss.
    Dvar_AssignTextByName("useFastFile", "0", DVAR_SOURCE_INTERNAL);
    EXPECT_EQ(SND_FindAliasList("weap_fire"), nullptr);
    EXPECT_EQ(SND_LookupAliasList("weap_fire"), nullptr);
    EXPECT_EQ(s_printed, va("%i:Error: Missing soundalias \"weap_fire\".\n", CON_CHANNEL_FILES));
}
