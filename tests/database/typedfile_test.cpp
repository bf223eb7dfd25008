// Typed text files and raw files from disk and from a zone, and string-table
// lookups on zone tables (the later row wins, bad columns, missing cells).
#include "database/typedfile.h"

#include "database/db_registry.h"
#include "database/db_zone.h"
#include "database/fs.h"
#include "database/stringtable.h"
#include "tests/support/engine_env.h"
#include "tests/support/fs_zip_writer.h"
#include "tests/support/zone_writer.h"
#include "universal/com_error.h"
#include "universal/com_print.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Each test starts the common services here, builds its own source (a pack on disk or a zone
// written in memory), and then reads it back through the loaders. LoadZone turns a ZoneWriter into
// a loaded zone. Typed turns one load into a text and an error message, so that refusals can be
// checked row by row from a table.
class TypedFile : public testing::Test
{
protected:
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(0); // errors in quick succession end the process: time moves only when told
        EngineEnv_StartPrintCollect();
    }
    // GoogleTest runs this even after a failed ASSERT in the test body. Of the tests here only
    // FromDisk calls EngineEnv_StartFileSystem, hence the check before the shutdown. The common
    // services started first in SetUp are stopped last.
    void TearDown() override
    {
        EngineEnv_StopPrintCollect();
        DB_UnloadAllZones(); // the zone a test loaded is not the next test's
        if (FS_Initialized())
            FS_ShutdownFileSystem();
        EngineEnv_StopCommonServices();
    }

    // The zone's bytes live in a local string that is gone once this returns, while the tests look
    // assets up afterwards. An ASSERT in a helper leaves only the helper, so a load error is
    // reported with its message but does not by itself end the calling test.
    static void LoadZone(ZoneWriter &w)
    {
        const std::string zone = w.Finish();
        DB_SetLinkNow(true);
        ASSERT_TRUE(Com_Guarded([&] {
            DB_LoadZoneFromMemory("typed_zone", 4, reinterpret_cast<const uint8_t *>(zone.data()), zone.size());
        })) << Com_ErrorMessage();
    }
    // A load that raises an error leaves the assignment undone, so the result stays "<error>" and
    // the message is in *error. A load that succeeds leaves *error empty. The work buffer is
    // static and shared by all calls; the result is a std::string of its own, so a later call
    // cannot change it.
    static std::string Typed(const char *name, const char *label, const char *word, std::string *error)
    {
        static char buffer[TYPED_TEXT_BUFFER_SIZE];
        std::string text = "<error>";
        error->clear();
        EngineEnv_Guarded([&] { text = Com_LoadTypedTextFile(name, label, word, buffer); }, error);
        return text;
    }
};

TEST_F(TypedFile, FromDisk)
{
    ASSERT_FALSE(EngineEnv_EnterTempFolder().empty());
    // The longest text that still fits, with one byte left for the terminator. The type word does
    // not count towards it: "vehicles/max" holds the word plus these characters and loads, while
    // "vehicles/over" has one character more and is refused as too long.
    const std::string max(TYPED_TEXT_BUFFER_SIZE - 1, 'v');
    // The path is relative, so the pack lands in the temp folder entered above, and it is in place
    // before the file system starts.
    ASSERT_TRUE(FsTest_WriteZip("main/qz_00.qzd",
                                {{"vehicles/jeep", "VEHICLEFILE\\speed\\20"},
                                 {"vehicles/empty", "VEHICLEFILE"},
                                 {"vehicles/max", "VEHICLEFILE" + max},
                                 {"vehicles/over", "VEHICLEFILE" + max + "v"},
                                 {"vehicles/short", "VEH"},
                                 {"vehicles/case", "vehiclefile\\x"},
                                 {"vehicles/semicolon", "VEHICLEFILE\\name\\a;quit"},
                                 {"vehicles/quote", "VEHICLEFILE\\name\\\"a\""},
                                 {"info/mp_lochit_dmgtable", "LOCDMGTABLE\\head\\1.4"},
                                 {"weapons/mp/ak47_mp", "WEAPONFILE\\displayName\\AK"}}));
    EngineEnv_StartFileSystem();
    struct Case
    {
        const char *name;
        const char *label;
        const char *word;
        std::string text;  // expected text
        std::string error; // or expected error
    };
    // The label appears just in the messages, while the word is what the file must begin with,
    // case included: "vehiclefile\x" is refused. The "\x15" stands as a literal of its own because
    // a hex escape takes in every hex digit after it, and the F of "File" and the C of "Could" are
    // both hex digits.
    const Case cases[] = {
        {"vehicles/jeep", "vehicle", "VEHICLEFILE", "\\speed\\20", ""},
        {"vehicles/empty", "vehicle", "VEHICLEFILE", "", ""},
        {"vehicles/max", "vehicle", "VEHICLEFILE", max, ""},
        {"info/mp_lochit_dmgtable", "location damage table", "LOCDMGTABLE", "\\head\\1.4", ""},
        {"weapons/mp/ak47_mp", "weapon", "WEAPONFILE", "\\displayName\\AK", ""},
        {"vehicles/over", "vehicle", "VEHICLEFILE", "", "\x15" "File [vehicles/over] is too long of a vehicle to parse\n"},
        {"vehicles/short", "vehicle", "VEHICLEFILE", "", "\x15" "File [vehicles/short] is not a vehicle\n"},
        {"vehicles/case", "vehicle", "VEHICLEFILE", "", "\x15" "File [vehicles/case] is not a vehicle\n"},
        {"vehicles/none", "vehicle", "VEHICLEFILE", "", "\x15" "Could not load vehicle [vehicles/none]\n"},
        {"vehicles/semicolon", "vehicle", "VEHICLEFILE", "", "\x15" "File [vehicles/semicolon] is not a valid vehicle\n"},
        {"vehicles/quote", "vehicle", "VEHICLEFILE", "", "\x15" "File [vehicles/quote] is not a valid vehicle\n"},
    };
    for (const Case &c : cases)
    {
        std::string error;
        const std::string text = Typed(c.name, c.label, c.word, &error);
        EXPECT_EQ(error, c.error) << c.name;
        // Where an error is expected the text is the "<error>" placeholder and not the row's empty
        // string, so it is compared for the successful rows alone.
        if (c.error.empty())
        {
            EXPECT_EQ(text, c.text) << c.name;
        }
    }
    // No handle stays open behind the refusals.
    for (int i = 1; i < FS_MAX_HANDLES; i++)
        EXPECT_STREQ(FS_HandleName(i), "") << i;

    // The raw loader does not check or strip the type word, so the whole file comes back. The
    // buffer is the caller's to release; a file that does not exist gives null and leaves nothing
    // to release, which the loaded file count of 0 confirms.
    char *raw = Com_LoadRawTextFromDisk("vehicles/jeep");
    ASSERT_NE(raw, nullptr);
    EXPECT_STREQ(raw, "VEHICLEFILE\\speed\\20");
    FS_ReleaseFileBuffer(raw);
    EXPECT_EQ(Com_LoadRawTextFromDisk("vehicles/none"), nullptr);
    EXPECT_EQ(FS_LoadedFileCount(), 0);
}

TEST_F(TypedFile, FromZone)
{
    ZoneWriter w;
    // Six raw files are announced here, and the six RawFile calls below supply them. The number
    // given with each is its length without a terminator: "VEHICLEFILE\speed\20" is 11 + 6 + 3 =
    // 20.
    w.Begin({}, {{ASSET_TYPE_RAWFILE, ZW_FOLLOWS}, {ASSET_TYPE_RAWFILE, ZW_FOLLOWS}, {ASSET_TYPE_RAWFILE, ZW_FOLLOWS},
                 {ASSET_TYPE_RAWFILE, ZW_FOLLOWS}, {ASSET_TYPE_RAWFILE, ZW_FOLLOWS}, {ASSET_TYPE_RAWFILE, ZW_FOLLOWS}});
    w.RawFile("vehicles/jeep", "VEHICLEFILE\\speed\\20", 20);
    w.RawFile("vehicles/near", "VEHICLEFILX\\a", 13); // the type word but its last letter
    w.RawFile("vehicles/truck", "WEAPONFILE\\x", 12);
    w.RawFile("vehicles/bad", "VEHICLEFILE\\a;b", 15);
    // A length of -1 makes a raw file that exists but has no data. The typed loader finds it and
    // refuses it for lacking the type word, a different message from that for a missing name; the
    // raw loader gives an empty string.
    w.RawFile("vehicles/nodata", "", -1);
    // The byte after the data is the terminator's place; a zone that puts
    // something else there must not let a reader run on into what follows.
    w.RawFile("vehicles/open", "VEHICLEFILE\\a", 13, false, '"');
    LoadZone(w);
    // The same typed loader is called as in FromDisk, but here no file system is started and the
    // text comes from the zone. The refusals for a wrong type word or a missing name say "vehicle
    // file" where those from disk say "vehicle".
    Dvar_DeclareBool("useFastFile", true, DVAR_NOFLAG, "");
    struct Case
    {
        const char *name;
        std::string text;
        std::string error;
    };
    // "vehicles/near" differs from the type word in its 11th and last letter, so a comparison one
    // letter short would accept it. "vehicles/open" has a quote right after its 13 bytes; a reader
    // that ran on would meet a character that makes a text invalid, instead of returning "\a".
    const Case cases[] = {
        {"vehicles/jeep", "\\speed\\20", ""},
        {"vehicles/truck", "", "\x15" "File [vehicles/truck] is not a vehicle file\n"},
        {"vehicles/near", "", "\x15" "File [vehicles/near] is not a vehicle file\n"},
        {"vehicles/bad", "", "\x15" "File [vehicles/bad] is not a valid vehicle\n"},
        {"vehicles/missing", "", "\x15" "Could not load vehicle file [vehicles/missing]\n"},
        {"vehicles/nodata", "", "\x15" "File [vehicles/nodata] is not a vehicle file\n"},
        {"vehicles/open", "\\a", ""},
    };
    for (const Case &c : cases)
    {
        std::string error;
        const std::string text = Typed(c.name, "vehicle", "VEHICLEFILE", &error);
        EXPECT_EQ(error, c.error) << c.name;
        if (c.error.empty())
        {
            EXPECT_EQ(text, c.text) << c.name;
        }
    }
    EXPECT_STREQ(Com_LoadRawTextFromZone("vehicles/truck"), "WEAPONFILE\\x");
    EXPECT_EQ(Com_LoadRawTextFromZone("vehicles/missing"), nullptr);
    EXPECT_STREQ(Com_LoadRawTextFromZone("vehicles/nodata"), "");
    EXPECT_STREQ(Com_LoadRawTextFromZone("vehicles/open"), "VEHICLEFILE\\a");
}

TEST_F(TypedFile, StringTableLookups)
{
    ZoneWriter w;
    w.Begin({}, {{ASSET_TYPE_STRINGTABLE, ZW_FOLLOWS}, {ASSET_TYPE_STRINGTABLE, ZW_FOLLOWS}});
    // A ragged source: the short rows' missing cells are null.
    const ZwText none{"", 0, true};
    // Three columns by four rows, with the cells listed row by row. Key "1" stands in rows 1 and
    // 2, row 1 has a null in its last column, and row 3 has one in its first, so a search of
    // column 0 must pass over a null cell.
    w.StringTable("mp/rankTable.csv", 3, 4,
                  {{"0"}, {"PVT"}, {"100"},
                   {"1"}, {"PFC"}, none,
                   {"1"}, {"LCPL"}, {"300"},
                   none, {"CPL"}, {"400"}});
    w.StringTable("mp/empty.csv", 0, 0, {});
    LoadZone(w);
    const StringTable *table = DB_ResolveAssetHeader(ASSET_TYPE_STRINGTABLE, "mp/rankTable.csv").stringTable;
    ASSERT_NE(table, nullptr);

    EXPECT_EQ(StringTable_FindRow(table, 0, "1"), 2) << "the later of two rows";
    EXPECT_STREQ(StringTable_LookupByColumn(table, 0, "1", 1), "LCPL");
    // "pfc" matches row 1, whose column 2 is null; the caller gets an empty string and not a null
    // pointer.
    EXPECT_STREQ(StringTable_LookupByColumn(table, 1, "pfc", 2), "") << "a null cell reads empty";
    EXPECT_STREQ(StringTable_LookupByColumn(table, 1, "Cpl", 2), "400") << "no case";
    EXPECT_EQ(StringTable_FindRow(table, 0, "9"), -1);
    // Row 0 is a valid hit and must stay distinct from the -1 of a failed search; the lookup below
    // proves it by reading "100" from that row.
    EXPECT_EQ(StringTable_FindRow(table, 1, "pvt"), 0) << "the first row";
    EXPECT_STREQ(StringTable_LookupByColumn(table, 1, "PVT", 2), "100");
    // Valid columns are 0 to 2. A return column outside them just reads as empty, unlike a search
    // column outside them, which raises an error as the loop below checks.
    EXPECT_STREQ(StringTable_LookupByColumn(table, 1, "PVT", 3), "") << "a return column of the column count";
    EXPECT_STREQ(StringTable_LookupByColumn(table, 1, "PVT", -1), "");

    for (int column : {3, -1, -2147483647})
    {
        std::string error;
        EXPECT_FALSE(EngineEnv_Guarded([&] { StringTable_FindRow(table, column, "x"); }, &error)) << column;
        EXPECT_EQ(error, "Unable to compare against column number " + std::to_string(column) +
                             " - there are only 3 columns");
    }
    const StringTable *empty = DB_ResolveAssetHeader(ASSET_TYPE_STRINGTABLE, "mp/empty.csv").stringTable;
    ASSERT_NE(empty, nullptr);
    // Column 5 is out of range here too, but a table with no columns answers "not found" instead
    // of raising the error.
    EXPECT_EQ(StringTable_FindRow(empty, 5, "x"), -1) << "a table without columns";

    // Earlier output is dropped so that the message found below can only come from the lookup on
    // the null table.
    EngineEnv_ClearPrinted();
    EXPECT_STREQ(StringTable_LookupByColumn(nullptr, 0, "x", 1), "");
    EXPECT_NE(EngineEnv_Printed().find("Unable to find the lookup table in the fastfile, aborting lookup\n"), std::string::npos);
}

} // namespace
