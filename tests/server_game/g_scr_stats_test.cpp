// Player stats, string-table lookups and array keys called from a compiled
// game-type script on the harness level with two players: the stats block
// of the server's client slot, the "N" commands a change sends, and tables
// of a zone loaded beside the level.
#include "tests/server_game/g_scr_player_fixture.h"

#include "database/db_registry.h"
#include "database/db_zone.h"
#include "script/scr_debug.h"
#include "server/sv_local.h"
#include "server_game/g_local.h"
#include "tests/support/engine_env.h"
#include "tests/support/zone_writer.h"
#include "universal/com_error.h"
#include "universal/com_main.h"
#include "universal/com_print.h"
#include "universal/dvar.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Runs small script functions by name against the stats, table-lookup and array-key built-ins,
// then checks what they print, which error they raise and what the server sends. The fixture
// compiles this one script for each test; a test prepares the stats block or a table zone in C++,
// calls Run with a function name and reads the output and the error it leaves. Refused calls
// surface in two ways: a script error lands in error, while a drop escapes Run and has to be
// caught by a guard. The print tap and the fast-file switch are global state, so TearDown puts
// them back.
const char *const kScript = R"(
readstats()
{
    println(self getstat(5), " ", self getstat(1999), " ", self getstat(2000), " ", self getstat(3497), " ",
            self getstat(3498), " ", self getstat(3499));
}
readzero() { println(self getstat(0)); }
readlow() { self getstat(-1); }
readhigh() { self getstat(3500); }
readfloat() { self getstat(1.5); }
readentity() { spawn("script_origin", (0, 0, 0)) getstat(0); }
setbyte() { self setstat(5, 255); }
setbytehigh() { self setstat(5, 256); }
setbytelow() { self setstat(7, -1); }
setint() { self setstat(2500, -1); println(self getstat(2500)); }
setfirstint() { self setstat(2000, -1); println(self getstat(2000)); }
setlastbyte() { self setstat(1999, 256); }
setunstored() { self setstat(3499, 7); println(self getstat(3499)); }
setlow() { self setstat(-1, 0); }
sethigh() { self setstat(3500, 0); }
setone() { self setstat(5); }
setthree() { self setstat(5, 1, 2); }
setentity() { spawn("script_origin", (0, 0, 0)) setstat(5, 1); }
lookups()
{
    println(tablelookup("mp/test_table.csv", 0, "b", 1), "|", tablelookup("mp/test_table.csv", 0, "B", 3), "|",
            tablelookup("mp/test_table.csv", 1, "x3", 2), "|", tablelookup("mp/test_table.csv", 0, "zz", 1), "|",
            tablelookup("mp/test_table.csv", 0, "a", 4), "|", tablelookup("mp/test_table.csv", 0, "a", -1), "|",
            tablelookup("mp/test_table.csv", 3, "", 0), "|", tablelookup("mp/empty.csv", 7, "a", 0), "|",
            tablelookupistring("mp/test_table.csv", 0, "c", 1));
}
lookupshort() { tablelookup("mp/test_table.csv", 0); }
lookupishort() { tablelookupistring("mp/test_table.csv"); }
lookupstring() { tablelookup("mp/test_table.csv", "0", "a", 1); }
lookupnegative() { tablelookup("mp/test_table.csv", -1, "a", 1); }
lookuphostile()
{
    println("[", tablelookup("mp/test_table.csv", 0, "a", 2147483647),
            "|", tablelookup("mp/test_table.csv", 0, "a", -2147483648), "|", tablelookup("mp/test_table.csv", 3, "", 3), "]");
}
lookupthree() { tablelookup("mp/test_table.csv", 0, "a"); }
lookuphuge() { tablelookup("mp/test_table.csv", 2147483647, "a", 1); }
lookupquiet() { println("[", tablelookup("mp/test_table.csv", 0, "a", 1), "]"); }
lookupmissing() { println("[", tablelookup("mp/nosuch.csv", 0, "a", 1), "]"); }
lookupmissingdrop() { tablelookup("mp/nosuch_drop.csv", 0, "a", 1); }
keys()
{
    a = [];
    a["x"] = 1;
    a[5] = 2;
    a["5"] = 3;
    k = getarraykeys(a);
    line = k.size + ":";
    for (i = 0; i < k.size; i++)
        line = line + " " + k[i] + "/" + isstring(k[i]);
    println(line, " ", getarraykeys([]).size);
}
keysstruct() { getarraykeys(spawnstruct()); }
keysint() { getarraykeys(4); }
keysundefined() { getarraykeys(undefined); }
)";

// File-level because the tap is a plain function pointer and can't carry a fixture. It keeps its
// text from one test to the next, so a test clears it before installing the tap.
std::string s_printed;
void RecordPrint(PrintDestination destination, int channel, const char *text)
{
    // One destination is recorded and the others are dropped. The channel number goes in front of
    // the text, so a warning on channel 16 is found as "16:" followed by its message.
    if (destination == PRINT_DEST_SYSTEM_CONSOLE)
        s_printed += std::to_string(channel) + ":" + text;
}

// Holds the setup the cases share: a started script, direct writes to the stats block, a zone of
// tables and the check for a script error. Tables and permission to set stats are left to each
// test, because some cases need them absent.
class ScriptStats : public PlayerMethodTest
{
protected:
    void SetUp() override
    {
        // Start returns an error text, empty on success. A fatal failure in SetUp makes the test
        // framework skip the test body, so no case runs against a script that did not compile.
        ASSERT_EQ(Start(kScript), "");
    }
    void TearDown() override
    {
        // Without this RecordPrint would go on collecting during the base teardown and in later
        // tests.
        Com_SetPrintTap(nullptr);
        // LoadTables turns this on. Left set, it would break the case that expects the refusal
        // without fast files, depending on the order the tests run in.
        com_useFastFile = nullptr;
        PlayerMethodTest::TearDown();
    }

    // Scripts from the harness's loose pack count as impure; the cases that
    // set stats clear the mark as a load from the zones would.
    static void AllowStatChanges() { Scr_ClearImpureScripts(); }

    // Writes behind setstat's back: no range check, no impure-script check and no "N" command. The
    // offset counts from the start of the block, and the stats begin 4 bytes in, so a byte stat i
    // is at 4 + i and an int stat i at 4 + 2000 + 4 * (i - 2000). Stat 2500, for example, starts
    // at 2004 + 2000 = 4004.
    static void SetStatBytes(int slot, int offset, const void *bytes, size_t size)
    {
        memcpy(svs.clients[slot].stats + offset, bytes, size);
    }

    // "mp/test_table.csv": 5 rows of 4 columns, key "b" in rows 1 and 3, a
    // null cell in row 2; "mp/empty.csv" without columns. Lookups then find
    // them in the fast files.
    // With withDefault also the kind's default table, "mp/defaultStringTable.csv":
    // one row "a", "from default".
    static void LoadTables(bool withDefault = false)
    {
        const ZwText none{"", 0, true};
        ZoneWriter w;
        std::vector<ZwAsset> assets = {{ASSET_TYPE_STRINGTABLE, ZW_FOLLOWS}, {ASSET_TYPE_STRINGTABLE, ZW_FOLLOWS}};
        if (withDefault)
            assets.push_back({ASSET_TYPE_STRINGTABLE, ZW_FOLLOWS});
        // The asset list and the tables written below must agree in number and order, which is why
        // withDefault is tested in both places.
        w.Begin({}, assets);
        // Cells are given row by row, so 4 columns and 5 rows need exactly 20 of them. "b" and "B"
        // differ in case on purpose: a search for either has to end at row 3.
        w.StringTable("mp/test_table.csv", 4, 5,
                      {{"a"}, {"x0"}, {"10"}, {"A0"},
                       {"b"}, {"x1"}, {"11"}, {"B1"},
                       {"c"}, {"x2"}, none, {"C2"},
                       {"B"}, {"x3"}, {"13"}, {"B3"},
                       {"d"}, {"x4"}, {"14"}, {""}});
        w.StringTable("mp/empty.csv", 0, 0, {});
        if (withDefault)
            w.StringTable("mp/defaultStringTable.csv", 2, 1, {{"a"}, {"from default"}});
        const std::string zone = w.Finish();
        DB_SetLinkNow(true);
        // The guard turns a drop during the load into a failed assertion with its message. That
        // assertion returns from LoadTables alone, not from the calling test, and leaves the
        // fast-file switch below unset.
        ASSERT_TRUE(Com_Guarded([&] {
            DB_LoadZoneFromMemory("stats_tables", 4, reinterpret_cast<const uint8_t *>(zone.data()), zone.size());
        })) << Com_ErrorMessage();
        com_useFastFile = Dvar_DeclareBool("useFastFile", true, DVAR_NOFLAG, "");
    }

    // Expects the function to print nothing and to end in exactly this error. Run replaces error
    // on each call, so an earlier failure does not leak into the next check.
    void ExpectError(const char *function, const std::string &expected)
    {
        EXPECT_EQ(Run(function), "") << function;
        EXPECT_EQ(error, expected) << function;
    }
};

TEST_F(ScriptStats, GetStatReadsTheSlotsBlock)
{
    // 200 is above 127, so it would come back as -56 if byte stats were read as signed.
    const uint8_t bytes[] = {200, 17};
    SetStatBytes(0, 4 + 5, &bytes[0], 1);
    SetStatBytes(0, 4 + 1999, &bytes[1], 1);
    const int first = -123456, last = 0x7FFFFFFF, beyond = 99;
    SetStatBytes(0, 4 + 2000, &first, 4);
    SetStatBytes(0, 4 + 2000 + 4 * 1497, &last, 4);
    // Index 3498 is a valid index without a stored value: the 99 written where its int would lie
    // must not show up, and getstat gives 0 for it and for 3499.
    SetStatBytes(0, 4 + 2000 + 4 * 1498, &beyond, 4);
    EXPECT_EQ(Run("readstats"), "200 17 -123456 2147483647 0 0\n");
    EXPECT_EQ(error, "");
    const uint8_t zero = 42;
    SetStatBytes(0, 4, &zero, 1);
    EXPECT_EQ(Run("readzero"), "42\n") << "index 0 is the first byte stat";

    ExpectError("readlow", "getstat: invalid index -1");
    ExpectError("readhigh", "getstat: invalid index 3500");
    ExpectError("readfloat", "type float is not an int");
    ExpectError("readentity", "getstat: entity must be a player entity");
    // A client still connecting has its stats; only a free slot has none.
    g_entities[1].client->sess.connected = CON_CONNECTING;
    EXPECT_EQ(Run("readzero", 1), "0\n");
    EXPECT_EQ(error, "");
    // The output is ignored here, since the error is what tells a free slot from a connecting one.
    g_entities[1].client->sess.connected = CON_DISCONNECTED;
    Run("readstats", 1);
    EXPECT_EQ(error, "getstat: called on a disconnected player");
}

TEST_F(ScriptStats, SetStatStoresAndSendsOnlyChanges)
{
    // Needed before any setstat that should get past the impure-script check, which would
    // otherwise answer first.
    AllowStatChanges();
    Run("setbyte");
    EXPECT_EQ(error, "");
    EXPECT_EQ(svs.clients[0].stats[4 + 5], 255);
    EXPECT_EQ(TakeSent(0), std::vector<std::string>{"N 5 255"});
    Run("setbyte");
    // TakeSent also empties what it returns, so the "N 5 255" of the first call can't appear again
    // here.
    EXPECT_EQ(TakeSent(0), std::vector<std::string>{}) << "an unchanged value sends nothing";

    EXPECT_EQ(Run("setint"), "-1\n") << "int stats are signed";
    EXPECT_EQ(TakeSent(0), std::vector<std::string>{"N 2500 -1"});
    EXPECT_EQ(Run("setfirstint"), "-1\n") << "2000 is the first int stat";
    EXPECT_EQ(TakeSent(0), std::vector<std::string>{"N 2000 -1"});
    // Index 3499 accepts the call without an error, yet stores nothing: 7 goes in, 0 is read back
    // and the client hears nothing.
    EXPECT_EQ(Run("setunstored"), "0\n");
    EXPECT_EQ(TakeSent(0), std::vector<std::string>{});
    EXPECT_EQ(TakeSent(1), std::vector<std::string>{}) << "only self's client hears of it";
}

TEST_F(ScriptStats, SetStatRefusals)
{
    AllowStatChanges();
    ExpectError("setbytehigh", "setstat: index 5 is a byte value, and you're trying to set it to 256");
    ExpectError("setbytelow", "setstat: index 7 is a byte value, and you're trying to set it to -1");
    ExpectError("setlastbyte", "setstat: index 1999 is a byte value, and you're trying to set it to 256");
    ExpectError("setlow", "setstat: invalid index -1");
    ExpectError("sethigh", "setstat: invalid index 3500");
    ExpectError("setone", "setstat: takes 2 arguments, got 1.\n");
    ExpectError("setthree", "setstat: takes 2 arguments, got 3.\n");
    ExpectError("setentity", "setstat: entity must be a player entity");
    // Had setthree dropped its extra argument and gone ahead, this byte would be 1. The check on
    // sent commands below covers the other indexes too.
    EXPECT_EQ(svs.clients[0].stats[4 + 5], 0);
    EXPECT_EQ(TakeSent(0), std::vector<std::string>{});
}

TEST_F(ScriptStats, SetStatRefusesImpureScriptsAndWarnsUnderDeveloperScript)
{
    // The precondition of the first half: the harness's scripts must still carry the impure mark,
    // so this has to come before AllowStatChanges.
    ASSERT_TRUE(Scr_ImpureScriptsLoaded());
    ExpectError("setbyte", "setstat: impure scripts loaded.");

    AllowStatChanges();
    Dvar_DeclareBool("developer_script", true, DVAR_NOFLAG, "");
    s_printed.clear();
    Com_SetPrintTap(RecordPrint);
    // Unlike the impure refusal this is no script error. The call returns normally, and the
    // warning, the untouched byte and the empty command list are the signs that it was refused.
    Run("setbyte");
    EXPECT_EQ(error, "");
    EXPECT_NE(s_printed.find("16:"), std::string::npos) << s_printed;
    EXPECT_NE(s_printed.find("setstat: developer_script must be false."), std::string::npos) << s_printed;
    EXPECT_EQ(svs.clients[0].stats[4 + 5], 0);
    EXPECT_EQ(TakeSent(0), std::vector<std::string>{});
}

TEST_F(ScriptStats, TableLookupsFindTheLastMatchingRow)
{
    s_printed.clear();
    Com_SetPrintTap(RecordPrint);
    // Has to run before LoadTables, which switches fast files on. The script carries on with an
    // empty string.
    EXPECT_EQ(Run("lookupquiet"), "[]\n");
    EXPECT_EQ(s_printed, "16:You cannot do table lookups without fastfiles.\n");

    LoadTables();
    // In order: "b" and "B" both end at row 3 (x3, B3), "x3" in column 1 gives 13, then an unknown
    // key and the return columns 4 and -1 give three empty strings. An empty key matches the empty
    // last cell of row "d". The table without columns gives an empty string even for search column
    // 7, and the istring lookup of "c" gives x2.
    EXPECT_EQ(Run("lookups"), "x3|B3|13||||d||x2\n");
    EXPECT_EQ(error, "");
    ExpectError("lookupshort", "USAGE: tableLookup( filename, searchColumnNum, searchValue, returnValueColumnNum )\n");
    ExpectError("lookupishort",
                "USAGE: tableLookupIString( filename, searchColumnNum, searchValue, returnValueColumnNum )\n");
    ExpectError("lookupstring", "type string is not an int");
}

TEST_F(ScriptStats, HostileLookupsReadNothingOutsideTheTable)
{
    LoadTables();
    // Return columns at both ends of the int range give an empty string; the third lookup does
    // find its row, whose cell is itself empty.
    EXPECT_EQ(Run("lookuphostile"), "[||]\n");
    EXPECT_EQ(error, "");
    // Three arguments pass the count check; the missing return column is
    // then the read's own error, not the usage text.
    Run("lookupthree");
    EXPECT_EQ(error, "parameter 4 does not exist");
    std::string dropped;
    // A bad search column is a drop, not a script error, so it leaves Run and is caught by the
    // guard, which returns false and fills dropped. A bad return column is merely answered with an
    // empty string.
    EXPECT_FALSE(EngineEnv_Guarded([&] { Run("lookuphuge"); }, &dropped));
    EXPECT_EQ(dropped, "Unable to compare against column number 2147483647 - there are only 4 columns");
}

TEST_F(ScriptStats, ANegativeSearchColumnDropsTheGame)
{
    LoadTables();
    std::string dropped;
    EXPECT_FALSE(EngineEnv_Guarded([&] { Run("lookupnegative"); }, &dropped));
    EXPECT_EQ(dropped, "Unable to compare against column number -1 - there are only 4 columns");
}

// A table the fast files lack is the kind's default table, as any missing
// asset is; without a default the level is dropped naming both.
TEST_F(ScriptStats, AMissingTableIsTheDefaultTable)
{
    LoadTables(true);
    // The search runs on the default table as if it were the one asked for: key "a" in column 0
    // gives its column 1.
    EXPECT_EQ(Run("lookupmissing"), "[from default]\n");
    EXPECT_EQ(error, "");
}

TEST_F(ScriptStats, AMissingTableWithoutADefaultDropsTheGame)
{
    LoadTables();
    std::string dropped;
    EXPECT_FALSE(EngineEnv_Guarded([&] { Run("lookupmissingdrop"); }, &dropped));
    EXPECT_EQ(dropped, "Could not load default asset 'mp/defaultStringTable.csv' for asset type 'stringtable'.\n"
                       "Tried to load asset 'mp/nosuch_drop.csv'.");
}

TEST_F(ScriptStats, ArrayKeys)
{
    // Three keys come back, the last assigned first: the string "5", the int 5, then "x". The
    // number after each slash is isstring, which shows that 5 and "5" stay separate keys of their
    // own type. The final 0 is the key count of an empty array.
    EXPECT_EQ(Run("keys"), "3: 5/1 5/0 x/1 0\n");
    EXPECT_EQ(error, "");
    ExpectError("keysstruct", "Parameter (struct) must be an array");
    ExpectError("keysint", "Parameter (int) must be an array");
    ExpectError("keysundefined", "Parameter (undefined) must be an array");
}
} // namespace
