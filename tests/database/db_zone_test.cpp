// Zones: loading on the database thread and linking on the main thread,
// unloading by flags, every refusal of the fast-file format, offsets, alias
// slots and zero-count arrays, the zone limits and the pure lists, the pools
// across repeated level changes, and command files run from the code zone.
// Every zone is written by the test-support zone writer.
#include "animation/xmodel.h"
#include "database/db_load.h"
#include "database/db_registry.h"
#include "database/db_stream.h"
#include "database/db_zone.h"
#include "player/bg_weapons.h"

#include "script/scr_string.h"
#include "sound/snd.h"
#include "tests/support/scr_print_capture.h"
#include "tests/database/db_zone_fixture.h"
#include "tests/support/zone_writer.h"
#include "universal/cmd.h"
#include "universal/com_error.h"
#include "universal/com_print.h"
#include "universal/com_memory.h"
#include "universal/dvar.h"
#include "universal/physicalmemory.h"
#include "universal/threads.h"
#include "win32/sys_clock.h"
#include "win32/sys_critsect.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
constexpr int TYPE_LOCALIZE = ASSET_TYPE_LOCALIZE_ENTRY;
constexpr int TYPE_RAWFILE = ASSET_TYPE_RAWFILE;
constexpr int TYPE_STRINGTABLE = ASSET_TYPE_STRINGTABLE;

class DbZone : public DbZoneFixture
{
public:
    DbZone() : DbZoneFixture("db_zone_test") {}

    // A zone with the default localized text every unload may fall back to.
    void PutBase(const std::string &name)
    {
        ZoneWriter w;
        w.Begin({}, {{TYPE_LOCALIZE, ZW_FOLLOWS}});
        w.Localize({"unknown"}, {"CGAME_UNKNOWN"});
        Put(name, w.Finish());
    }

    // A zone with one localized text.
    void PutLocalize(const std::string &name, const std::string &key, const std::string &value)
    {
        ZoneWriter w;
        w.Begin({}, {{TYPE_LOCALIZE, ZW_FOLLOWS}});
        w.Localize({value}, {key});
        Put(name, w.Finish());
    }

    // The zone "big" with one raw file "big.bin" of 3 MB of incompressible
    // data, so that the file passes the 1 MB the progress estimate needs.
    std::string PutLargeZone(uint32_t seed)
    {
        std::string data(3 * 1024 * 1024, '\0');
        uint32_t x = seed;
        for (char &c : data)
        {
            x = x * 1664525u + 1013904223u;
            c = static_cast<char>(x >> 24);
        }
        ZoneWriter w;
        w.Begin({}, {{TYPE_RAWFILE, ZW_FOLLOWS}});
        w.RawFile("big.bin", data, static_cast<int>(data.size()));
        Put("big", w.Finish());
        return data;
    }

    // The database thread runs for the rest of the process once started: a
    // later test takes it up again. The fixture sets it aside afterwards.
    static void StartDatabaseThread()
    {
        DB_UseDatabaseThreadForTests(true);
        if (!Sys_ThreadStarted(THREAD_DATABASE))
        {
            ASSERT_TRUE(Sys_StartDatabaseThread(DB_ThreadBody));
        }
    }

    static const char *Localized(const char *key)
    {
        AssetHeader h = DB_ResolveAssetHeader(TYPE_LOCALIZE, key);
        return h.localize ? h.localize->value : nullptr;
    }
};

// Runs fn on this thread expecting a kind 1 error whose text starts with prefix.
void ExpectZoneError(const std::function<void()> &fn, const std::string &prefix)
{
    EXPECT_FALSE(Com_Guarded(fn));
    EXPECT_EQ(std::string(Com_ErrorMessage()).substr(0, prefix.size()), prefix) << Com_ErrorMessage();
    Com_RecoverFromError();
    // Errors in quick succession end the process: let time pass between them.
    Sys_AdvanceTestClock(1000);
}
} // namespace

TEST_F(DbZone, EmptyZoneLoadsAndPrints)
{
    Put("empty", ZoneTest_EmptyZone());
    ScrPrintCapture capture;
    Load("empty", 4);
    EXPECT_TRUE(capture.Contains("Loading fastfile empty\n"));
    EXPECT_TRUE(capture.Contains("Loaded zone 'empty'\n"));
    EXPECT_TRUE(DB_IsZoneLoaded("empty"));
}

TEST_F(DbZone, LoadsOnDatabaseThreadAndLinksOnMain)
{
    ZoneWriter w;
    w.Begin({"zone_string"}, {{TYPE_LOCALIZE, ZW_FOLLOWS}, {TYPE_RAWFILE, ZW_FOLLOWS}, {TYPE_STRINGTABLE, ZW_FOLLOWS}});
    w.Localize({"Hello"}, {"MENU_HELLO"});
    w.RawFile("maps/a.cfg", "set a 1", 7);
    w.StringTable("mp/t.csv", 2, 2, {{"a"}, {"b"}, {"c"}, {"d"}});
    Put("common_mp", w.Finish());

    StartDatabaseThread();
    Load("common_mp", 4);
    DB_FinishPendingLoads();

    EXPECT_STREQ(Localized("MENU_HELLO"), "Hello");
    const RawFile *raw = DB_ResolveAssetHeader(TYPE_RAWFILE, "maps/a.cfg").rawfile;
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->len, 7);
    EXPECT_STREQ(raw->buffer, "set a 1");
    const StringTable *table = DB_ResolveAssetHeader(TYPE_STRINGTABLE, "mp/t.csv").stringTable;
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->columnCount * table->rowCount, 4);
    EXPECT_STREQ(table->values[0], "a");
    EXPECT_STREQ(table->values[3], "d");
    // The zone's script strings carry the asset database's user bit.
    const ScrStringId id = Scr_FindStringIdOfText("zone_string");
    ASSERT_NE(id, 0);
    EXPECT_TRUE(Scr_StringUserBits(id) & SCR_STRING_USER_ASSETS);
}

TEST_F(DbZone, OverrideThenUnloadRestoresOlderVersion)
{
    PutBase("code_post_gfx_mp");
    PutLocalize("overA", "KEY", "from A");
    PutLocalize("overB", "KEY", "from B");
    StartDatabaseThread();

    Load("code_post_gfx_mp", 2);
    Load("overA", 4);
    DB_FinishPendingLoads();
    const LocalizeEntry *header = DB_ResolveAssetHeader(TYPE_LOCALIZE, "KEY").localize;
    EXPECT_STREQ(header->value, "from A");

    Load("overB", 8);
    DB_FinishPendingLoads();
    EXPECT_STREQ(Localized("KEY"), "from B");
    EXPECT_EQ(DB_ResolveAssetHeader(TYPE_LOCALIZE, "KEY").localize, header) << "a header never moves";

    ScrPrintCapture capture;
    Load(nullptr, 0, 8);
    EXPECT_TRUE(capture.Contains("Unloaded fastfile overB\n"));
    EXPECT_FALSE(DB_IsZoneLoaded("overB"));
    EXPECT_STREQ(header->value, "from A");

    // Without an older version the asset becomes a placeholder of the default.
    Load(nullptr, 0, 4);
    EXPECT_STREQ(header->value, "unknown");
    EXPECT_STREQ(header->name, "KEY");
    EXPECT_TRUE(DB_IsAssetUnavailable(TYPE_LOCALIZE, "KEY"));
}

TEST_F(DbZone, FreeFlagOutsideMemoryBitsResetsAssetsButKeepsZone)
{
    PutBase("code_post_gfx_mp");
    PutLocalize("two", "KEY2", "two");
    Load("code_post_gfx_mp", 4);
    Load("two", 2);
    EXPECT_STREQ(Localized("KEY2"), "two");
    Load(nullptr, 0, 2);
    EXPECT_TRUE(DB_IsZoneLoaded("two")) << "bit 2 frees no zone memory";
    EXPECT_TRUE(DB_IsAssetUnavailable(TYPE_LOCALIZE, "KEY2"));
}

TEST_F(DbZone, FormatRefusals)
{
    ZoneWriter good;
    good.Begin({}, {{TYPE_LOCALIZE, ZW_FOLLOWS}});
    good.Localize({"v"}, {"K"});
    const std::string valid = good.Finish();

    auto finish = [](ZoneWriter::FinishOptions o) {
        ZoneWriter w;
        w.Begin({}, {{TYPE_LOCALIZE, ZW_FOLLOWS}});
        w.Localize({"v"}, {"K"});
        return w.Finish(o);
    };
    ZoneWriter::FinishOptions oldMagic;
    oldMagic.magic = "QZff0100";
    // The older magic is refused only once its version passed.
    ZoneWriter::FinishOptions oldMagicV4;
    oldMagicV4.magic = "QZff0100";
    oldMagicV4.version = 4;
    ZoneWriter::FinishOptions v4;
    v4.version = 4;
    ZoneWriter::FinishOptions v6;
    v6.version = 6;
    ZoneWriter::FinishOptions cut;
    cut.cutInflated = 44 + 16 + 10; // the walk ends early
    uint32_t small[9] = {8, 0, 0, 0, 2, 0, 0, 0, 0};
    ZoneWriter::FinishOptions undersized;
    undersized.blockSizes = small;

    std::string flipped = valid;
    flipped[12] ^= 0x5A; // the zlib header
    // A zlib header that asks for a preset dictionary (its check bits kept
    // valid): a zone's stream never has one.
    std::string dictionary = valid;
    {
        const unsigned cmf = static_cast<unsigned char>(dictionary[12]);
        unsigned flg = (static_cast<unsigned char>(dictionary[13]) & 0xC0u) | 0x20u;
        flg += 31 - (cmf * 256 + flg) % 31;
        dictionary[13] = static_cast<char>(flg);
    }

    const struct
    {
        const char *name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"z_empty", "", "Fastfile for zone 'z_empty' is empty."},
        {"z_short", "QZffu", "Fastfile for zone 'z_short' is corrupt or unreadable."},
        {"z_noversion", valid.substr(0, 11), "Fastfile for zone 'z_noversion' is corrupt or unreadable."},
        {"z_magic", "XXXXXXXX" + valid.substr(8), "Fastfile for zone 'z_magic' is corrupt or unreadable."},
        {"z_old", finish(oldMagic), "Fastfile for zone 'z_old' could not be loaded (file not supported)"},
        {"z_old4", finish(oldMagicV4), "Fastfile for zone 'z_old4' is out of date (version 4, expecting 5)"},
        {"z_v4", finish(v4), "Fastfile for zone 'z_v4' is out of date (version 4, expecting 5)"},
        {"z_v6", finish(v6), "Fastfile for zone 'z_v6' is newer than client executable (version 6, expecting 5)"},
        {"z_trunc", valid.substr(0, valid.size() - 12), "Fastfile for zone 'z_trunc' appears corrupt or unreadable (code 105.)"},
        {"z_cut", finish(cut), "Fastfile for zone 'z_cut' appears corrupt or unreadable (code 111.)"},
        {"z_flip", flipped, "Fastfile for zone 'z_flip' appears corrupt or unreadable (code 107.)"},
        {"z_dict", dictionary, "Fastfile for zone 'z_dict' appears corrupt or unreadable (code 107.)"},
        {"z_small", finish(undersized), "Fastfile for zone 'z_small' is corrupt ("},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        Put(c.name, c.bytes);
        ExpectZoneError([&] { DB_LoadZone(c.name, 4); }, c.message);
        EXPECT_FALSE(DB_IsZoneLoaded(c.name)) << "a failed zone gives its slot back";
    }
}

TEST_F(DbZone, HostileLayoutsAreRefused)
{
    auto withAssets = [](const std::vector<ZwAsset> &assets, const std::function<void(ZoneWriter &)> &emit) {
        ZoneWriter w;
        w.Begin({}, assets);
        emit(w);
        return w.Finish();
    };
    std::vector<std::pair<std::string, std::string>> cases;
    // Offset fields naming block 15 (the -2 form in a text field), a block
    // that is not placed yet, and an alias slot never reserved.
    cases.push_back({"z_block15", withAssets({{TYPE_LOCALIZE, ZW_FOLLOWS}}, [](ZoneWriter &w) {
                         w.Localize({"", ZW_ALIAS}, {"K"});
                     })});
    cases.push_back({"z_unplaced", withAssets({{TYPE_LOCALIZE, ZW_FOLLOWS}}, [](ZoneWriter &w) {
                         w.Localize({"", ZoneWriter::Enc(ZW_VIRTUAL, 4000)}, {"K"});
                     })});
    cases.push_back({"z_noslot", withAssets({{TYPE_RAWFILE, ZoneWriter::Enc(ZW_VIRTUAL, 0)}}, [](ZoneWriter &) {})});
    // A string-table entry that names the middle of a string table, and one
    // naming a text (a record of no kind).
    cases.push_back({"z_misaligned", withAssets({{TYPE_STRINGTABLE, ZW_FOLLOWS}, {TYPE_STRINGTABLE, 0}},
                                                [](ZoneWriter &w) { w.StringTable("t", 1, 1, {{"x"}}); })});
    // Counts: a negative product, and one larger than the block.
    cases.push_back({"z_negative", withAssets({{TYPE_STRINGTABLE, ZW_FOLLOWS}}, [](ZoneWriter &w) {
                         w.StringTable("t", -1, 3, {});
                     })});
    cases.push_back({"z_huge", withAssets({{TYPE_STRINGTABLE, ZW_FOLLOWS}}, [](ZoneWriter &w) {
                         w.StringTable("t", 65536, 65536, {});
                     })});
    // An asset without a name cannot be registered.
    cases.push_back({"z_noname", withAssets({{TYPE_LOCALIZE, ZW_FOLLOWS}}, [](ZoneWriter &w) {
                         w.Localize({"v"}, {"", 0, true});
                     })});
    // Types that do not exist or that this build cannot walk.
    cases.push_back({"z_type99", withAssets({{99, ZW_FOLLOWS}}, [](ZoneWriter &) {})});
    cases.push_back({"z_fx", withAssets({{ASSET_TYPE_FX, ZW_FOLLOWS}}, [](ZoneWriter &) {})});

    // Fix the misaligned case: its second entry points 4 bytes into the first record.
    {
        ZoneWriter w;
        w.Begin({}, {{TYPE_STRINGTABLE, ZW_FOLLOWS}, {TYPE_STRINGTABLE, ZoneWriter::Enc(ZW_VIRTUAL, 16 + 4)}});
        w.StringTable("t", 1, 1, {{"x"}});
        cases[3].second = w.Finish();
    }
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.first);
        Put(c.first, c.second);
        ExpectZoneError([&] { DB_LoadZone(c.first.c_str(), 4); }, "Fastfile for zone '" + c.first + "' is corrupt (");
    }
}

// Each limit of a zone's layout holds to the byte: a layout exactly full
// loads, one byte or one entry past it is refused with its reason. The last
// placement of each case is the one at the edge (a read, a short text, a
// long text, an alias slot), so that the block sizes decide.
TEST_F(DbZone, LayoutEdgesHoldToTheByte)
{
    struct Case
    {
        std::string name;
        std::string bytes;
        std::string detail; // part of the error; empty: the zone loads
    };
    std::vector<Case> cases;
    // Writes the zone twice: with its blocks exactly full, and with the
    // virtual block one byte short.
    auto edge = [&](const std::string &name, const std::string &detail, const std::function<void(ZoneWriter &)> &emit) {
        for (const int delta : {0, -1})
        {
            ZoneWriter w;
            emit(w);
            uint32_t sizes[ZONE_BLOCK_COUNT];
            std::copy(w.high, w.high + ZONE_BLOCK_COUNT, sizes);
            sizes[ZW_VIRTUAL] += static_cast<uint32_t>(delta);
            ZoneWriter::FinishOptions o;
            o.blockSizes = sizes;
            cases.push_back({name + (delta ? "_short" : "_full"), w.Finish(o), delta ? detail : ""});
        }
    };
    edge("z_read", "7 bytes at ", [](ZoneWriter &w) {
        w.Begin({}, {{TYPE_RAWFILE, ZW_FOLLOWS}});
        w.RawFile("r.bin", "abcdef", 6);
    });
    // 64 bytes with the NUL: the longest text of the short path.
    edge("z_text64", "overruns block 'virtual'", [](ZoneWriter &w) {
        w.Begin({}, {{TYPE_LOCALIZE, ZW_FOLLOWS}});
        w.Localize({"v"}, {std::string(63, 'K')});
    });
    edge("z_text101", "overruns block 'virtual'", [](ZoneWriter &w) {
        w.Begin({}, {{TYPE_LOCALIZE, ZW_FOLLOWS}});
        w.Localize({"v"}, {std::string(100, 'K')});
    });
    // Both texts name the script string: the alias slot is placed last.
    edge("z_slot", "4 bytes at ", [](ZoneWriter &w) {
        w.Begin({"KEY"}, {{TYPE_LOCALIZE, ZW_ALIAS}});
        const uint32_t key = w.lastText;
        w.Localize({"", key}, {"", key}, true);
    });
    {
        // Offsets reach 28 bits: a block of 2^28 bytes cannot be addressed.
        uint32_t sizes[ZONE_BLOCK_COUNT] = {};
        sizes[ZW_VIRTUAL] = ZONE_OFFSET_MASK + 1;
        ZoneWriter::FinishOptions o;
        o.blockSizes = sizes;
        ZoneWriter w;
        w.Begin({}, {});
        cases.push_back({"z_block2p28", w.Finish(o), "block 'virtual' of 268435456 bytes"});
    }
    // The asset list's counts: -1 with its array present; a script string
    // stored as an offset instead of inline.
    for (const size_t at : {size_t(0), size_t(8)})
    {
        ZoneWriter w;
        w.Begin({"s"}, {{TYPE_RAWFILE, ZW_NULL}});
        w.list.replace(at, 4, "\xff\xff\xff\xff");
        cases.push_back({at ? "z_assets_neg" : "z_strings_neg", w.Finish(), at ? "(-1 assets)" : "(-1 script strings)"});
    }
    {
        ZoneWriter w;
        w.Begin({"s"}, {});
        const uint32_t offset = ZoneWriter::Enc(ZW_VIRTUAL, 4);
        for (int i = 0; i < 4; ++i)
            w.stream[static_cast<size_t>(i)] = static_cast<char>(offset >> (8 * i));
        cases.push_back({"z_string_offset", w.Finish(), "script string 0 is not stored inline"});
    }
    // Nodes name the script strings 1 to 3: three strings are one short. The
    // walk of four reaches the registry, which keeps no record of the kind.
    for (const int strings : {3, 4})
    {
        ZoneWriter w;
        w.Begin(std::vector<std::string>(static_cast<size_t>(strings), "s"), {{ASSET_TYPE_GAMEWORLD_SP, ZW_FOLLOWS}});
        w.GameMapSp("maps/sp_edge.d3dbsp", 1);
        cases.push_back({"z_sp" + std::to_string(strings), w.Finish(),
                         strings == 3 ? "script string 3 of 3" : "Exceeded limit of 1 'game_map_sp' assets."});
    }
    {
        // A text offset names placed bytes without a NUL before the end of
        // what is placed: the values array of a string table, whose one word
        // names a text placed past 64 KB (so that none of its bytes is 0).
        ZoneWriter w;
        w.Begin({}, {{TYPE_RAWFILE, ZW_FOLLOWS}, {TYPE_RAWFILE, ZW_FOLLOWS}, {TYPE_STRINGTABLE, ZW_FOLLOWS},
                     {TYPE_LOCALIZE, ZW_FOLLOWS}});
        w.RawFile("pad.bin", std::string(70000, 'p'), 70000);
        w.RawFile("named.bin", "x", 1);
        const uint32_t named = w.lastText;
        for (int b = 0; b < 4; ++b)
            ASSERT_NE((named >> (8 * b)) & 0xFF, 0u);
        const uint32_t table = w.StringTable("t", 1, 1, {{"", named}});
        const uint32_t values = table + 16 + 4; // the record, "t" and its NUL, aligned to 4
        w.Localize({"", values}, {"K"});
        cases.push_back({"z_nonul", w.Finish(), "names no text"});
    }
    {
        // A sound's data naming the alias slot of an image's texture.
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_IMAGE, ZW_FOLLOWS}, {ASSET_TYPE_LOADED_SOUND, ZW_FOLLOWS}});
        ZwImage image{"img"};
        image.texture = ZW_ALIAS;
        w.Image(image);
        w.LoadedSound(ZwLoadedSound{"copy.wav", w.slots.back(), ""});
        cases.push_back({"z_slotkind", w.Finish(), "names no filled alias slot"});
    }
    {
        // The first number past the asset types.
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_COUNT, ZW_FOLLOWS}});
        cases.push_back({"z_typecount", w.Finish(), "asset type " + std::to_string(ASSET_TYPE_COUNT) + " does not exist"});
    }
    {
        // A count product with a negative factor is refused, also when the
        // other factor is 0.
        ZoneWriter w;
        w.Begin({}, {{TYPE_STRINGTABLE, ZW_FOLLOWS}});
        w.StringTable("t", 0, -1, {});
        cases.push_back({"z_product", w.Finish(), "has a count of -1"});
    }
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        Put(c.name, c.bytes);
        const bool loaded = Com_Guarded([&] { DB_LoadZone(c.name.c_str(), 4); });
        EXPECT_EQ(loaded, c.detail.empty()) << Com_ErrorMessage();
        if (!loaded)
        {
            EXPECT_NE(std::string(Com_ErrorMessage()).find(c.detail), std::string::npos) << Com_ErrorMessage();
            Com_RecoverFromError();
            Sys_AdvanceTestClock(1000);
        }
    }
}

TEST_F(DbZone, OffsetsAliasesAndZeroCounts)
{
    // Entry 0: a raw file with an alias slot; entry 1 refers to it by the slot.
    // Entry 2: a string table; entry 3 refers to it by its record's offset.
    // Entry 4: a localized text whose value is an offset to entry 0's name.
    // Entries 5 and 6: zero-length data and zero-count values.
    std::vector<ZwAsset> assets = {{TYPE_RAWFILE, ZW_ALIAS},         {TYPE_RAWFILE, 0},
                                   {TYPE_STRINGTABLE, ZW_FOLLOWS},   {TYPE_STRINGTABLE, 0},
                                   {TYPE_LOCALIZE, ZW_FOLLOWS},      {TYPE_RAWFILE, ZW_FOLLOWS},
                                   {TYPE_STRINGTABLE, ZW_FOLLOWS}};
    // Positions are known only once written: write twice, the second time
    // with the offsets the first pass found.
    uint32_t slotRef = 0, tableRef = 0, nameRef = 0;
    std::string bytes;
    for (int pass = 0; pass < 2; ++pass)
    {
        assets[1].stored = pass ? slotRef : ZW_NULL;
        assets[3].stored = pass ? tableRef : ZW_NULL;
        ZoneWriter z;
        z.Begin({}, assets);
        slotRef = z.RawFile("shared.cfg", "abc", 3, true);
        nameRef = z.lastText; // "abc" is data, so the last text is the name
        tableRef = z.StringTable("tab.csv", 2, 1, {{"x"}, {"y"}});
        z.Localize({"", pass ? nameRef : ZW_NULL, !pass}, {"REF_KEY"});
        z.RawFile("empty.cfg", "", -1);
        z.StringTable("none.csv", 0, 5, {});
        bytes = z.Finish();
    }
    Put("refs", bytes);
    ASSERT_TRUE(Com_Guarded([] { DB_LoadZone("refs", 4); })) << Com_ErrorMessage();

    EXPECT_EQ(DB_ListAssetsOfType(TYPE_RAWFILE, nullptr), 2) << "an alias reference registers nothing";
    EXPECT_EQ(DB_ListAssetsOfType(TYPE_STRINGTABLE, nullptr), 2) << "an offset entry registers nothing";
    const RawFile *empty = DB_ResolveAssetHeader(TYPE_RAWFILE, "empty.cfg").rawfile;
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->len, -1);
    EXPECT_NE(empty->buffer, nullptr) << "a raw file without data still gets its position";
    const StringTable *none = DB_ResolveAssetHeader(TYPE_STRINGTABLE, "none.csv").stringTable;
    ASSERT_NE(none, nullptr);
    EXPECT_NE(none->values, nullptr) << "a zero-count array still gets its position";
    const RawFile *shared = DB_ResolveAssetHeader(TYPE_RAWFILE, "shared.cfg").rawfile;
    ASSERT_NE(shared, nullptr);
    EXPECT_STREQ(shared->buffer, "abc");
    EXPECT_EQ(Localized("REF_KEY"), shared->name) << "a text offset names the text where it lies";
}

namespace
{
struct MappedNative
{
    void *p;
    int k;
};

// A stream over no file, with a runtime block holding an array of three
// 12-byte records (native copies in natives) and a zero-count array after it.
struct MappedStream
{
    ZoneMemory mem{};
    MappedNative natives[4] = {};
    uint32_t at = 0;
    uint32_t emptyAt = 0;

    MappedStream()
    {
        const uint32_t sizes[ZONE_BLOCK_COUNT] = {0, 256, 0, 0, 64, 0, 0, 0, 0};
        ZoneStreamSetup setup{};
        setup.zoneName = "objects";
        setup.mem = &mem;
        setup.source = ZoneStreamSource{-1, nullptr, 0};
        DB_InitZoneStream(setup);
        DB_AllocZoneMemory("objects", sizes, &mem, 0);
        DB_ResetStreamBlocks(&mem);
        DB_EnterStreamBlock(ZONE_BLOCK_RUNTIME);
        DB_AlignStreamPos(4);
        at = DB_ReadStream(3 * 12);
        DB_MapObjects(ZONE_BLOCK_RUNTIME, at, 3, 12, sizeof(MappedNative), 7, natives);
        emptyAt = DB_ReadStream(0);
        DB_MapObjects(ZONE_BLOCK_RUNTIME, emptyAt, 0, 12, sizeof(MappedNative), 7, natives + 3);
        DB_LeaveStreamBlock();
    }
    ~MappedStream()
    {
        DB_CloseZoneStream();
        DB_FreeZoneNativeMemory(&mem);
        for (ZoneBlockMemory &b : mem.blocks)
            free(b.data);
    }
};
} // namespace

TEST_F(DbZone, ObjectMapResolvesArrayElements)
{
    auto enc = [](int block, uint32_t off) { return ZoneWriter::Enc(block, off); };
    {
        MappedStream m;
        EXPECT_EQ(DB_ResolveRecordOffset(enc(ZONE_BLOCK_RUNTIME, m.at), 7), &m.natives[0]);
        EXPECT_EQ(DB_ResolveRecordOffset(enc(ZONE_BLOCK_RUNTIME, m.at + 24), 7), &m.natives[2])
            << "k = offset / stored size";
        EXPECT_EQ(DB_ResolveRecordOffset(enc(ZONE_BLOCK_RUNTIME, m.emptyAt), 7), m.natives + 3)
            << "zero count, exact start";
    }
    EXPECT_EQ(enc(ZONE_BLOCK_RUNTIME, 4), 0x10000005u);
    {
        // Plain data named by an offset lies within what was placed: the
        // array's 36 bytes, not 37.
        MappedStream m;
        EXPECT_EQ(DB_ResolvePlainOffset(enc(ZONE_BLOCK_RUNTIME, m.at), 36, 4), DB_BlockAddress(ZONE_BLOCK_RUNTIME, m.at));
        ExpectZoneError([&] { DB_ResolvePlainOffset(enc(ZONE_BLOCK_RUNTIME, m.at), 37, 4); },
                        "Fastfile for zone 'objects' is corrupt (offset 0x10000001 names data not loaded before it)");
    }

    // Each refusal names its reason: an offset one step past an edge must not
    // be taken for the record, the kind or the block on the other side of it.
    const struct
    {
        int delta; // from the array's start; -1: the offset of the block's start
        int block;
        int kind;
        const char *detail;
    } refused[] = {
        {13, ZONE_BLOCK_RUNTIME, 7, "is not at the start of a record"},
        {12, ZONE_BLOCK_RUNTIME, 8, "names a record of another kind"},
        // The array's end, where only the zero-count array of kind 7 starts.
        {36, ZONE_BLOCK_RUNTIME, 8, "names no record loaded before it"},
        {40, ZONE_BLOCK_RUNTIME, 7, "names no record loaded before it"},
        {-1, ZONE_BLOCK_TEMP, 7, "points into block 'temp'"},
        {-1, ZONE_BLOCK_LARGE_RUNTIME, 7, "points into block 'large_runtime'"},
        {-1, ZONE_BLOCK_PHYSICAL_RUNTIME, 7, "points into block 'physical_runtime'"},
        {-1, ZONE_BLOCK_COUNT, 7, "names block 9"},
        {-1, 15, 7, "names block 15"},
    };
    for (const auto &r : refused)
    {
        SCOPED_TRACE(r.detail);
        MappedStream m;
        const uint32_t stored = r.delta < 0 ? enc(r.block, 0) : enc(r.block, m.at + static_cast<uint32_t>(r.delta));
        char offset[16];
        snprintf(offset, sizeof(offset), "0x%08x", stored);
        ExpectZoneError([&] { DB_ResolveRecordOffset(stored, r.kind); },
                        std::string("Fastfile for zone 'objects' is corrupt (offset ") + offset + " " + r.detail + ")");
    }
}

TEST_F(DbZone, ZoneLimitsAndNames)
{
    for (int i = 0; i < ZONE_MAX_ZONES; ++i)
        Put("z" + std::to_string(i), ZoneTest_EmptyZone());
    std::vector<std::string> names;
    for (int i = 0; i < ZONE_MAX_ZONES; ++i)
        names.push_back("z" + std::to_string(i));
    auto requestsFor = [&names](int first, int count) {
        std::vector<ZoneLoadRequest> requests;
        for (int k = 0; k < count; ++k)
            requests.push_back({names[static_cast<size_t>(first + k)].c_str(), 4, 0});
        return requests;
    };
    // One request more than the queue holds is refused whole, free slots or not.
    ExpectZoneError(
        [&] {
            auto requests = requestsFor(0, ZONE_MAX_QUEUED + 1);
            DB_LoadZones(requests.data(), static_cast<int>(requests.size()), 0);
        },
        "Max zone count exceeded");
    EXPECT_EQ(DB_LoadedZoneCount(), 0);
    // Batches up to one slot short of the limit; then two zones for the one
    // slot are refused before either loads, and one fills it.
    for (int first = 0; first < ZONE_MAX_ZONES - 1; first += ZONE_MAX_QUEUED)
    {
        auto requests = requestsFor(first, std::min(ZONE_MAX_QUEUED, ZONE_MAX_ZONES - 1 - first));
        DB_LoadZones(requests.data(), static_cast<int>(requests.size()), 0);
    }
    EXPECT_EQ(DB_LoadedZoneCount(), ZONE_MAX_ZONES - 1);
    ExpectZoneError(
        [&] {
            ZoneLoadRequest two[] = {{names.back().c_str(), 4, 0}, {"z_extra", 4, 0}};
            DB_LoadZones(two, 2, 0);
        },
        "Max zone count exceeded");
    EXPECT_EQ(DB_LoadedZoneCount(), ZONE_MAX_ZONES - 1);
    EXPECT_FALSE(DB_IsZoneLoaded(names.back().c_str()));
    Load(names.back().c_str(), 4);
    EXPECT_EQ(DB_LoadedZoneCount(), ZONE_MAX_ZONES);
    ExpectZoneError([] { Load("z0", 4); }, "Max zone count exceeded");

    for (const char *bad : {"../secret", "a/b", "a\\b", "c:x", ".."})
        ExpectZoneError([&] { Load(bad, 4); }, "Zone name '");
    // A name takes ZONE_NAME_SIZE bytes with its NUL.
    EXPECT_TRUE(DB_IsValidZoneName(std::string(ZONE_NAME_SIZE - 1, 'n').c_str()));
    EXPECT_FALSE(DB_IsValidZoneName(std::string(ZONE_NAME_SIZE, 'n').c_str()));
    EXPECT_FALSE(DB_ZoneFileExists("../zone/english/z1", 0));
}

TEST_F(DbZone, MissingZones)
{
    ScrPrintCapture capture;
    EXPECT_FALSE(DB_LoadZone("mp_x_load", 4));
    EXPECT_TRUE(capture.Contains("WARNING: Could not find zone '"));
    ExpectZoneError([] { DB_LoadZone("mp_x", 4); }, "ERROR: Could not find zone '" );
    EXPECT_FALSE(DB_LoadZone("mp_patch", 4));

    // A folder named as a zone file is no zone.
    std::filesystem::create_directories(ZonePath("folder"));
    EXPECT_FALSE(DB_ZoneFileExists("folder", 0));
    ExpectZoneError([] { DB_LoadZone("folder", 4); }, "ERROR: Could not find zone '");

    // A path of 255 characters is opened; one a character longer would be
    // cut by its buffer and name another file, which is never opened.
    const std::string name = "edge";
    const size_t fixed = std::string("/zone/english/").size() + name.size() + std::string("x.ff").size();
    const std::string longRoot = root + "/" + std::string(255 - fixed - root.size() - 1, 'r');
    DB_SetZoneRootFolder(longRoot.c_str());
    ASSERT_TRUE(ZoneTest_WriteFile(longRoot + "/zone/english/" + name + ".ff", ZoneTest_EmptyZone()));
    ASSERT_TRUE(ZoneTest_WriteFile(longRoot + "/zone/english/" + name + "x.f", ZoneTest_EmptyZone()));
    ASSERT_EQ((longRoot + "/zone/english/" + name + "x.ff").size(), 255u);
    EXPECT_TRUE(DB_ZoneFileExists(name.c_str(), 0));
    ASSERT_TRUE(ZoneTest_WriteFile(longRoot + "/zone/english/" + name + "x.ff", ZoneTest_EmptyZone()));
    EXPECT_TRUE(DB_ZoneFileExists((name + "x").c_str(), 0));
    const std::string longer = longRoot + "r";
    DB_SetZoneRootFolder(longer.c_str());
    ASSERT_TRUE(ZoneTest_WriteFile(longer + "/zone/english/" + name + "x.f", ZoneTest_EmptyZone()));
    EXPECT_FALSE(DB_ZoneFileExists((name + "x").c_str(), 0));
    DB_SetZoneRootFolder(root.c_str());
}

// Zone names are found on disk without regard to case, as game paths are;
// the zone keeps the name it was asked by.
TEST_F(DbZone, ZoneFilesAreFoundWithoutCase)
{
    PutLocalize("localized_code_post_gfx_mp", "KEY", "found");
    EXPECT_TRUE(DB_ZoneFileExists("LOCALIZED_code_post_gfx_MP", 0));
    EXPECT_GT(DB_ZoneFileSize("Localized_Code_Post_Gfx_Mp", 0), 0);
    Load("LOCALIZED_code_post_gfx_MP", 1);
    EXPECT_TRUE(DB_IsZoneLoaded("LOCALIZED_code_post_gfx_MP"));
    EXPECT_STREQ(Localized("KEY"), "found");
    EXPECT_FALSE(DB_ZoneFileExists("localized_code_post_gfx", 0));
}

// With the physical-memory pool (as the program runs), a zone refused before
// its blocks were taken gives its allocation back like any other failed load.
TEST_F(DbZone, FailedLoadsGiveThePhysicalAllocationBack)
{
    PMem_Init();
    const std::string bad = "not a zone file at all";
    for (int i = 0; i < PHYSMEM_MAX_ALLOCATIONS + 8; ++i)
        ExpectZoneError([&] {
            DB_LoadZoneFromMemory("bad", 4, reinterpret_cast<const uint8_t *>(bad.data()), bad.size());
        }, "");
    EXPECT_EQ(PhysMem_UsedBytes(0) + PhysMem_UsedBytes(1), 0);
    PutLocalize("good", "KEY", "loaded");
    Load("good", 4);
    EXPECT_STREQ(Localized("KEY"), "loaded");
    DB_UnloadAllZones();
    PMem_Shutdown();
}

TEST_F(DbZone, PureListsLeaveOutLocalizedZones)
{
    Put("common_mp", ZoneTest_EmptyZone());
    Put("localized_common_mp", ZoneTest_EmptyZone());
    Put("mp_map", ZoneTest_EmptyZone());
    Load("common_mp", 4);
    Load("localized_common_mp", 1);
    Load("mp_map", 8);
    const std::string size = std::to_string(ZoneTest_EmptyZone().size());
    const char *checksums = DB_ZoneChecksumList();
    const char *names = DB_ZoneNameList();
    EXPECT_NE(checksums, names) << "the two lists have their own buffers";
    EXPECT_EQ(std::string(checksums), size + " " + size);
    EXPECT_EQ(std::string(names), "common_mp mp_map");
}

TEST_F(DbZone, ProgressOfALargeZone)
{
    const std::string data = PutLargeZone(12345);

    EXPECT_EQ(DB_LoadProgressFraction(), 0.0f);
    DB_ResetLoadProgress(1);
    Load("big", 8);
    const float fraction = DB_LoadProgressFraction();
    EXPECT_GT(fraction, 0.8f);
    EXPECT_LE(fraction, 1.0f);
    EXPECT_EQ(DB_ResolveAssetHeader(TYPE_RAWFILE, "big.bin").rawfile->len, static_cast<int>(data.size()));
    EXPECT_EQ(memcmp(DB_ResolveAssetHeader(TYPE_RAWFILE, "big.bin").rawfile->buffer, data.data(), data.size()), 0)
        << "data spanning many chunks and ring wraps arrives whole";
    DB_ResetLoadProgress(0); // the next load starts its own count
}

// Meant for the thread-sanitizer build, which reports the loading screen's
// reads of the totals if the database thread sets them without atomics.
TEST_F(DbZone, ProgressIsReadOnTheMainThreadWhileTheDatabaseThreadLoads)
{
    const std::string data = PutLargeZone(54321);

    StartDatabaseThread();
    DB_ResetLoadProgress(1);
    Load("big", 8);
    float last = 0.0f;
    while (!Sys_IsEventSet(Sys_DatabaseEvent(DATABASE_EVENT_RESULTS_READY)))
    {
        const float fraction = DB_LoadProgressFraction();
        ASSERT_GE(fraction, 0.0f);
        ASSERT_LE(fraction, 1.0f);
        last = fraction;
    }
    DB_FinishPendingLoads();
    EXPECT_GE(DB_LoadProgressFraction(), last);
    EXPECT_GT(DB_LoadProgressFraction(), 0.8f);
    EXPECT_EQ(DB_ResolveAssetHeader(TYPE_RAWFILE, "big.bin").rawfile->len, static_cast<int>(data.size()));
    DB_ResetLoadProgress(0); // the next load starts its own count
}

TEST_F(DbZone, TextsArriveWholeAcrossInflatedBuffers)
{
    // Enough cells to cross many of the inflater's 64 KB buffers, with lengths
    // around the short-text limit and far past it, so texts start and end on
    // every side of a buffer edge.
    std::vector<ZwText> cells;
    std::vector<std::string> expected;
    for (int i = 0; i < 24000; ++i)
    {
        const size_t length = (i % 7 == 0) ? 60 + static_cast<size_t>(i % 9) : (i % 97 == 0 ? 700 : 1 + i % 13);
        std::string text(length, static_cast<char>('a' + i % 26));
        text += std::to_string(i);
        expected.push_back(text);
        cells.push_back({text});
    }
    ZoneWriter w;
    w.Begin({}, {{TYPE_STRINGTABLE, ZW_FOLLOWS}});
    w.StringTable("mp/cells.csv", 8, 3000, cells);
    Put("cells", w.Finish());

    Load("cells", 4);
    const StringTable *table = DB_ResolveAssetHeader(TYPE_STRINGTABLE, "mp/cells.csv").stringTable;
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->columnCount * table->rowCount, 24000);
    for (int i = 0; i < 24000; ++i)
        ASSERT_STREQ(table->values[i], expected[static_cast<size_t>(i)].c_str()) << "cell " << i;
}

TEST_F(DbZone, ModAndUserMapLocations)
{
    Dvar_DeclareString("fs_game", "mods/test", 0, "game folder");
    ASSERT_TRUE(ZoneTest_WriteFile(root + "/mods/test/mod.ff", ZoneTest_EmptyZone()));
    ASSERT_TRUE(ZoneTest_WriteFile(root + "/usermaps/mp_custom/mp_custom.ff", ZoneTest_EmptyZone()));
    Put("common_mp", ZoneTest_EmptyZone());
    EXPECT_TRUE(DB_ModFastFileExists());

    // A game folder that climbs out of the program folder names no mod zone,
    // though the path it makes would reach the one written.
    std::filesystem::create_directories(root + "/up");
    Dvar_AssignStringByName("fs_game", "up/../mods/test");
    EXPECT_FALSE(DB_ModFastFileExists());
    Dvar_AssignStringByName("fs_game", "mods/test");

    Load("common_mp", 4);
    Load("mod", ZONE_FLAG_MOD);
    Load("mp_custom", 8);
    EXPECT_EQ(std::string(DB_ZoneNameList()), "common_mp mods/test/mod usermaps/mp_custom");

    // A dedicated server also lists a user map's "_load" zone when its file exists.
    const std::string loadZone = ZoneTest_EmptyZone() + "padding";
    ASSERT_TRUE(ZoneTest_WriteFile(root + "/usermaps/mp_custom/mp_custom_load.ff", loadZone));
    Dvar_DeclareInt("dedicated", 2, 0, 2, 0, "");
    EXPECT_EQ(std::string(DB_ZoneNameList()), "common_mp mods/test/mod usermaps/mp_custom usermaps/mp_custom_load");
    const std::string size = std::to_string(ZoneTest_EmptyZone().size());
    EXPECT_EQ(std::string(DB_ZoneChecksumList()), size + " " + size + " " + size + " " + std::to_string(loadZone.size()));

    // The mod zone comes back through its own unload and reload.
    ScrPrintCapture capture;
    DB_ReloadModZone();
    EXPECT_TRUE(capture.Contains("Unloaded fastfile mod\n"));
    EXPECT_TRUE(capture.Contains("Loaded zone 'mod'\n"));
    EXPECT_TRUE(DB_IsZoneLoaded("mod"));
}

namespace
{
// What the registry has left to hand out: free entries and the free records
// of the kinds zones load.
struct PoolCounts
{
    int entries;
    int localize;
    int rawfile;
    int stringTable;

    static PoolCounts Now()
    {
        return {DB_FreeAssetEntryCount(), DB_FreeAssetRecordCount(TYPE_LOCALIZE), DB_FreeAssetRecordCount(TYPE_RAWFILE),
                DB_FreeAssetRecordCount(TYPE_STRINGTABLE)};
    }
    bool operator==(const PoolCounts &) const = default;
};

void PrintTo(const PoolCounts &c, std::ostream *os)
{
    *os << "{entries " << c.entries << ", localize " << c.localize << ", rawfile " << c.rawfile << ", stringtable "
        << c.stringTable << "}";
}
} // namespace

TEST_F(DbZone, RepeatedLevelChangesGiveEntriesAndRecordsBack)
{
    // Each level zone brings 403 assets: 100 loads pass the entry pool
    // (32,767), the localize pool (6,144) and the string-table pool (50) many
    // times over if an unload keeps anything.
    constexpr int CYCLES = 100;
    constexpr int LEVEL_TEXTS = 400;
    {
        ZoneWriter w;
        w.Begin({}, {{TYPE_LOCALIZE, ZW_FOLLOWS}, {TYPE_LOCALIZE, ZW_FOLLOWS}, {TYPE_STRINGTABLE, ZW_FOLLOWS}});
        w.Localize({"unknown"}, {"CGAME_UNKNOWN"});
        w.Localize({"base"}, {"KEY"});
        w.StringTable("mp/defaultStringTable.csv", 1, 1, {{"default"}});
        Put("code_post_gfx_mp", w.Finish());
    }
    {
        std::vector<ZwAsset> assets;
        assets.reserve(LEVEL_TEXTS + 3);
        for (int i = 0; i < LEVEL_TEXTS + 1; ++i)
            assets.push_back({TYPE_LOCALIZE, ZW_FOLLOWS});
        assets.push_back({TYPE_STRINGTABLE, ZW_FOLLOWS});
        assets.push_back({TYPE_RAWFILE, ZW_FOLLOWS});
        ZoneWriter w;
        w.Begin({}, assets);
        w.Localize({"level"}, {"KEY"});
        for (int i = 0; i < LEVEL_TEXTS; ++i)
            w.Localize({"level " + std::to_string(i)}, {"LVL_" + std::to_string(i)});
        w.StringTable("mp/level.csv", 1, 1, {{"cell"}});
        w.RawFile("maps/level.cfg", "set level 1", 11);
        Put("mp_level", w.Finish());
    }
    Load("code_post_gfx_mp", 2);
    const LocalizeEntry *key = DB_ResolveAssetHeader(TYPE_LOCALIZE, "KEY").localize;
    const PoolCounts start = PoolCounts::Now();

    PoolCounts afterFirst{};
    for (int cycle = 0; cycle < CYCLES; ++cycle)
    {
        SCOPED_TRACE(cycle);
        Load("mp_level", 8, 8);
        ASSERT_EQ(DB_ResolveAssetHeader(TYPE_LOCALIZE, "KEY").localize, key);
        ASSERT_STREQ(key->value, "level");
        ASSERT_STREQ(Localized("LVL_7"), "level 7");
        ASSERT_STREQ(DB_ResolveAssetHeader(TYPE_STRINGTABLE, "mp/level.csv").stringTable->values[0], "cell");
        ASSERT_NE(DB_ResolveAssetHeader(TYPE_RAWFILE, "maps/level.cfg").rawfile, nullptr);

        Load(nullptr, 0, 8);
        ASSERT_STREQ(key->value, "base");
        ASSERT_EQ(DB_ResolveAssetHeader(TYPE_RAWFILE, "maps/level.cfg").rawfile, nullptr)
            << "a raw file has no default: its entry goes";
        ASSERT_TRUE(DB_IsAssetUnavailable(TYPE_LOCALIZE, "LVL_8")) << "an unused placeholder goes";
        if (cycle == 0)
            afterFirst = PoolCounts::Now();
        else
            ASSERT_EQ(PoolCounts::Now(), afterFirst);
    }
    // What stays between levels: the two placeholders that were looked up
    // (LVL_7 and mp/level.csv), each with its record; the real assets take
    // them over again on the next load.
    EXPECT_EQ(afterFirst, (PoolCounts{start.entries - 2, start.localize - 1, start.rawfile, start.stringTable - 1}));
    EXPECT_STREQ(Localized("LVL_7"), "unknown");
    EXPECT_STREQ(DB_ResolveAssetHeader(TYPE_STRINGTABLE, "mp/level.csv").stringTable->values[0], "default");
    EXPECT_STREQ(Localized("KEY"), "base");
}

TEST_F(DbZone, OverrideOrderHoldsThroughRepeatedUnloads)
{
    PutBase("code_post_gfx_mp");
    PutLocalize("zone_a", "KEY", "A");
    PutLocalize("zone_b", "KEY", "B");
    PutLocalize("zone_c", "KEY", "C");
    Load("code_post_gfx_mp", 2);
    Load("zone_a", 2);
    const LocalizeEntry *key = DB_ResolveAssetHeader(TYPE_LOCALIZE, "KEY").localize;
    const PoolCounts start = PoolCounts::Now();

    // Each row: a load (name, flags) or an unload (null name, freeFlags), and
    // the version the one record then holds.
    const struct
    {
        const char *name;
        int flags;
        const char *expected;
    } steps[] = {
        {"zone_c", 8, "C"},
        {"zone_b", 4, "C"}, // smaller flags: waits in the chain
        {nullptr, 8, "B"},
        {"zone_c", 8, "C"},
        {nullptr, 4, "C"}, // the middle version leaves the chain
        {nullptr, 8, "A"},
    };
    for (int cycle = 0; cycle < 50; ++cycle)
    {
        for (const auto &step : steps)
        {
            SCOPED_TRACE(std::to_string(cycle) + " " + (step.name ? step.name : "unload") + " " +
                         std::to_string(step.flags));
            if (step.name)
                Load(step.name, step.flags);
            else
                Load(nullptr, 0, step.flags);
            ASSERT_EQ(DB_ResolveAssetHeader(TYPE_LOCALIZE, "KEY").localize, key);
            ASSERT_STREQ(key->value, step.expected);
        }
        ASSERT_EQ(PoolCounts::Now(), start);
    }
}

TEST_F(DbZone, ExecRunsCommandFilesFromTheCodeZone)
{
    Cbuf_Init();
    Cmd_Init();
    static std::vector<std::string> ran;
    static CommandRecord record;
    Cmd_AddCommand("z2_probe", [] { ran.push_back(Cmd_GetArg(1)); }, &record);
    Dvar *fastFile = Dvar_DeclareBool("useFastFile", true, 0, "");
    {
        ZoneWriter w;
        w.Begin({}, {{TYPE_RAWFILE, ZW_FOLLOWS}, {TYPE_RAWFILE, ZW_FOLLOWS}});
        w.RawFile("startup.cfg", "z2_probe one\nz2_probe two\n", 26);
        w.RawFile("nodata.cfg", "", -1);
        Put("localized_code_post_gfx_mp", w.Finish());
    }
    Put("common_mp", ZoneTest_EmptyZone());

    const struct
    {
        const char *step;
        const char *line;
        bool fromFastFile;
    } cases[] = {
        {"before the code zone", "exec startup", false},
        {"load code zone", nullptr, false},
        {"fast file", "exec startup", true},
        {"extension given", "exec startup.cfg", true},
        {"raw file without data", "exec nodata.cfg", false},
        {"not in the zone", "exec missing", false},
        {"useFastFile off", "exec startup", false},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.step);
        if (!c.line)
        {
            Load("common_mp", 4);
            EXPECT_FALSE(DB_CodePostGfxLoaded()) << "only the localized code zone sets the flag";
            Load("localized_code_post_gfx_mp", 1);
            ASSERT_TRUE(DB_CodePostGfxLoaded());
            continue;
        }
        if (!strcmp(c.step, "useFastFile off"))
            Dvar_SetFromText(fastFile, "0", DVAR_SOURCE_INTERNAL);
        ran.clear();
        ScrPrintCapture capture;
        Cmd_RunCommandLine(0, c.line);
        const std::string printed = capture.Stop();
        if (c.fromFastFile)
        {
            EXPECT_NE(printed.find("execing startup.cfg from fastfile\n"), std::string::npos) << printed;
            EXPECT_EQ(ran, (std::vector<std::string>{"one", "two"}));
        }
        else
        {
            EXPECT_EQ(printed.find("from fastfile"), std::string::npos) << printed;
            EXPECT_NE(printed.find("couldn't exec"), std::string::npos) << printed;
            EXPECT_TRUE(ran.empty());
        }
    }
    DB_UnloadAllZones();
    EXPECT_FALSE(DB_CodePostGfxLoaded());
}

// A command file from a zone whose own lines unload that zone (a map change
// run from a level's configuration) goes on with the lines it had not run yet.
TEST_F(DbZone, ExecOfAZoneFileOutlivesItsZone)
{
    Cbuf_Init();
    Cmd_Init();
    static std::vector<std::string> ran;
    ran.clear();
    static CommandRecord probe;
    static CommandRecord unload;
    Cmd_AddCommand("z3_probe", [] { ran.push_back(Cmd_GetArg(1)); }, &probe);
    Cmd_AddCommand("z3_unload", [] { Load(nullptr, 0, 0x10, 1); }, &unload);
    Dvar_AssignBool(Dvar_DeclareBool("useFastFile", true, 0, ""), true);
    Put("localized_code_post_gfx_mp", ZoneTest_EmptyZone());
    {
        ZoneWriter w;
        w.Begin({}, {{TYPE_RAWFILE, ZW_FOLLOWS}});
        std::string text = "z3_probe one\nz3_unload\n";
        for (int i = 0; i < 30000; ++i)
            text += "// padding\n";
        text += "z3_probe two\n";
        w.RawFile("level.cfg", text.c_str(), static_cast<int>(text.size()));
        Put("level_mp", w.Finish());
    }
    Load("localized_code_post_gfx_mp", 1);
    Load("level_mp", 0x10);
    ASSERT_TRUE(DB_CodePostGfxLoaded());

    Cmd_RunCommandLine(0, "exec level");
    EXPECT_EQ(ran, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(DB_ResolveAssetHeader(TYPE_RAWFILE, "level.cfg").rawfile, nullptr);
    DB_UnloadAllZones();
}

TEST_F(DbZone, FailedLoadTakesBackItsDeferredReplacements)
{
    PutBase("code_post_gfx_mp");
    PutLocalize("common_mp", "KEY", "common");
    Load("code_post_gfx_mp", 2);
    Load("common_mp", 4);
    const PoolCounts start = PoolCounts::Now();
    {
        // A replacement of KEY waits for the main thread, then the walk fails.
        ZoneWriter w;
        w.Begin({}, {{TYPE_LOCALIZE, ZW_FOLLOWS}, {99, ZW_FOLLOWS}});
        w.Localize({"broken"}, {"KEY"});
        Put("mp_broken", w.Finish());
    }
    DB_SetLinkNow(false);
    ExpectZoneError([] { DB_LoadZone("mp_broken", 8); }, "Fastfile for zone 'mp_broken' is corrupt (");
    EXPECT_EQ(DB_CopyListCount(), 0) << "nothing of the failed zone waits to be linked";
    EXPECT_EQ(PoolCounts::Now(), start);
    DB_SyncLoaderResults();
    EXPECT_STREQ(Localized("KEY"), "common");
}

// A placeholder that a lookup handed out keeps its record when a zone that
// brought the real asset fails later in its walk: the record goes back to the
// default's contents instead of back to the pool, where the holder's pointer
// would name whatever record the pool gives out next.
TEST_F(DbZone, FailedLoadLeavesTheHandedOutPlaceholderItFilled)
{
    ZwAlias alias;
    alias.name = "null";
    alias.speakerMap = false;
    {
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_SOUND, ZW_FOLLOWS}});
        w.SoundAliasList("null", {alias});
        Put("code_sounds", w.Finish());
    }
    LoadOk("code_sounds");
    SoundAliasList *held = DB_ResolveAssetHeader(ASSET_TYPE_SOUND, "snd_late").sound;
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(DB_IsAssetUnavailable(ASSET_TYPE_SOUND, "snd_late"));
    {
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_SOUND, ZW_FOLLOWS}, {99, ZW_FOLLOWS}});
        alias.name = "snd_late";
        w.SoundAliasList("snd_late", {alias});
        Put("mp_broken", w.Finish());
    }
    // As the server loads a map's zone: linked as each asset registers.
    ExpectZoneError([] { DB_LoadZoneNow("mp_broken", 16); },
                    "Fastfile for zone 'mp_broken' is corrupt (asset type 99");
    const AssetEntry *entry = DB_FindAssetEntry(ASSET_TYPE_SOUND, "snd_late");
    ASSERT_NE(entry, nullptr) << "the placeholder still stands for its name";
    EXPECT_EQ(entry->header.sound, held);
    EXPECT_EQ(entry->zoneIndex, 0);
    EXPECT_STREQ(held->aliasName, "snd_late");
    ASSERT_EQ(held->count, 1) << "the default's contents";
    EXPECT_STREQ(held->head[0].aliasName, "null");
    EXPECT_EQ(DB_ResolveAssetHeader(ASSET_TYPE_SOUND, "snd_late").sound, held);
}

namespace
{
// A zone with the weapon defaults and a weapon pair: w_mp has its own
// ammunition, clip and shared cap, and w_alt_mp is its alternate.
std::string WeaponPairZone(bool withDefaults)
{
    ZoneWriter w;
    std::vector<ZwAsset> assets;
    if (withDefaults)
        assets = {{TYPE_RAWFILE, ZW_FOLLOWS}, {ASSET_TYPE_WEAPON, ZW_FOLLOWS}, {ASSET_TYPE_WEAPON, ZW_FOLLOWS}};
    assets.push_back({ASSET_TYPE_WEAPON, ZW_FOLLOWS});
    if (withDefaults)
        assets.push_back({ASSET_TYPE_WEAPON, ZW_FOLLOWS});
    w.Begin({""}, assets);
    ZwWeapon weapon;
    if (withDefaults)
    {
        w.RawFile("mp/playeranimtypes.txt", "rifle\n", 6);
        for (const char *name : {"defaultweapon_mp", "none"})
        {
            weapon.name = name;
            w.Weapon(weapon);
        }
    }
    weapon.name = "w_mp";
    weapon.texts = {{804, "w_ammo"}, {812, "w_clip"}, {832, "w_cap"}, {1340, "w_alt_mp"}};
    w.Weapon(weapon);
    if (withDefaults)
    {
        weapon.name = "w_alt_mp";
        weapon.texts = {{804, "alt_ammo"}, {812, "alt_clip"}, {1340, "w_mp"}};
        w.Weapon(weapon);
    }
    return w.Finish();
}
} // namespace

// A newer zone's version of a registered weapon is copied over its record,
// zone zeros and all: what registration derived (pools, shared cap, the
// alternate's number) is derived again, and again when the zone goes.
TEST_F(DbZone, RegisteredWeaponsKeepWhatRegistrationDerivedAcrossAnOverride)
{
    Dvar_DeclareBool("useFastFile", true, 0, "");
    Put("mp_weapons", WeaponPairZone(true));
    Put("mp_newer", WeaponPairZone(false));
    Put("mp_other", ZoneTest_RawFileZone({{"other.txt", "x"}}));
    LoadOk("mp_weapons");
    Hunk_SetupSized(1 << 20);
    int n = 0;
    ASSERT_TRUE(Com_Guarded([&] {
        BG_ClearWeaponDefs();
        BG_InitWeaponDefs();
        n = BG_GetOrRegisterWeapon("w_mp", nullptr);
    })) << Com_ErrorMessage();
    ASSERT_EQ(n, 1);
    ASSERT_EQ(BG_GetNumWeapons(), 2);
    auto derived = [](int weapon) {
        const WeaponDef *def = BG_GetWeaponDef(weapon);
        return std::vector<int>{def->ammoIndex, def->clipIndex, def->sharedAmmoCapIndex, def->altWeaponIndex};
    };
    const std::vector<int> main = {1, 1, 1, 2};
    const std::vector<int> alt = {2, 2, -1, 1};
    ASSERT_EQ(derived(1), main);
    ASSERT_EQ(derived(2), alt);
    WeaponDef *record = BG_GetWeaponDef(1);
    const int zone = DB_FindAssetEntry(ASSET_TYPE_WEAPON, "w_mp")->zoneIndex;

    ASSERT_TRUE(Com_Guarded([] { Load("mp_newer", 8); })) << Com_ErrorMessage();
    EXPECT_NE(DB_FindAssetEntry(ASSET_TYPE_WEAPON, "w_mp")->zoneIndex, zone) << "the newer version is active";
    EXPECT_EQ(BG_GetWeaponDef(1), record);
    EXPECT_EQ(derived(1), main);
    EXPECT_EQ(derived(2), alt);

    ASSERT_TRUE(Com_Guarded([] { Load("mp_other", 4, 8); })) << Com_ErrorMessage();
    EXPECT_FALSE(DB_IsZoneLoaded("mp_newer"));
    EXPECT_EQ(DB_FindAssetEntry(ASSET_TYPE_WEAPON, "w_mp")->zoneIndex, zone);
    EXPECT_EQ(derived(1), main);
    EXPECT_EQ(derived(2), alt);
    BG_ClearWeaponDefs();
    Hunk_Shutdown();
}

// A zone that brings a kind's default and then names a missing asset of that
// kind makes a placeholder from its own default; when the zone then fails,
// the placeholder goes with the default it was copied from (its record would
// point into the zone's freed memory), and the name can arrive again later.
TEST_F(DbZone, FailedLoadTakesBackThePlaceholdersOfItsOwnDefaults)
{
    ZwAlias alias;
    alias.name = "null";
    alias.speakerMap = false;
    ZwWeapon weapon;
    weapon.name = "w_mp";
    weapon.sounds = {{340, "weap_missing"}};
    {
        ZoneWriter w;
        w.Begin({""}, {{ASSET_TYPE_SOUND, ZW_FOLLOWS}, {ASSET_TYPE_WEAPON, ZW_FOLLOWS}, {99, ZW_FOLLOWS}});
        w.SoundAliasList("null", {alias});
        w.Weapon(weapon);
        Put("mp_broken", w.Finish());
    }
    ExpectZoneError([] { DB_LoadZone("mp_broken", 4); }, "Fastfile for zone 'mp_broken' is corrupt (asset type 99");
    EXPECT_EQ(DB_FindAssetEntry(ASSET_TYPE_SOUND, "weap_missing"), nullptr);
    EXPECT_EQ(DB_FindAssetEntry(ASSET_TYPE_SOUND, "null"), nullptr);
    {
        // The name arrives for real: nothing is left to link it to.
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_SOUND, ZW_FOLLOWS}, {ASSET_TYPE_SOUND, ZW_FOLLOWS}});
        w.SoundAliasList("null", {alias});
        alias.name = "weap_missing";
        w.SoundAliasList("weap_missing", {alias});
        Put("mp_sounds", w.Finish());
    }
    LoadOk("mp_sounds");
    const SoundAliasList *sound = DB_ResolveAssetHeader(ASSET_TYPE_SOUND, "weap_missing").sound;
    ASSERT_NE(sound, nullptr);
    ASSERT_EQ(sound->count, 1);
    EXPECT_STREQ(sound->head[0].aliasName, "weap_missing");
}

namespace
{
// What a print tap saw when it looked an asset up while "Unloaded fastfile"
// was printed: a lookup under the registry's write lock would wait forever.
std::vector<std::string> s_tapLookups;

void DbZone_LookupTap(PrintDestination, int, const char *text)
{
    if (strncmp(text, "Unloaded fastfile ", 18) != 0)
        return;
    const LocalizeEntry *entry = DB_ResolveAssetHeader(TYPE_LOCALIZE, "KEY").localize;
    s_tapLookups.push_back(std::string(text) + "=" + (entry ? entry->value : "(none)"));
}
} // namespace

TEST_F(DbZone, UnloadPrintsOutsideTheRegistryLock)
{
    PutBase("code_post_gfx_mp");
    PutLocalize("overA", "KEY", "from A");
    PutLocalize("overB", "KEY", "from B");
    Load("code_post_gfx_mp", 2);
    Load("overA", 4);
    Load("overB", 8);
    ASSERT_STREQ(Localized("KEY"), "from B");

    s_tapLookups.clear();
    Com_SetPrintTap(DbZone_LookupTap);
    Load(nullptr, 0, 8 | 4);
    Com_SetPrintTap(nullptr);
    // Each zone is printed once, newest first, and the lookup already sees the
    // finished unload: the placeholder of the default.
    std::vector<std::string> once;
    for (const std::string &seen : s_tapLookups)
    {
        if (once.empty() || once.back() != seen)
            once.push_back(seen);
    }
    EXPECT_EQ(once, (std::vector<std::string>{"Unloaded fastfile overB\n=unknown", "Unloaded fastfile overA\n=unknown"}));

    // The placeholder's name, interned before the lock was taken, outlives the
    // zone memory and keeps the asset user.
    EXPECT_TRUE(DB_IsAssetUnavailable(TYPE_LOCALIZE, "KEY"));
    const ScrStringId id = Scr_FindStringIdOfText("KEY");
    ASSERT_NE(id, 0);
    EXPECT_TRUE(Scr_StringUserBits(id) & SCR_STRING_USER_ASSETS);
    EXPECT_STREQ(DB_ResolveAssetHeader(TYPE_LOCALIZE, "KEY").localize->name, "KEY");

}

// A zone from memory that brings one raw file twice keeps the first version
// next in the chain. Whether it is unloaded by its flags or its load fails
// after both versions were linked, neither version may stay registered: the
// next unload reads every registered name, and these would point into the
// memory the zone gave back.
TEST_F(DbZone, ZoneThatBringsANameTwiceLeavesNothingBehind)
{
    const char *gameTypes = "maps/mp/gametypes/_gametypes.txt";
    std::string twice;
    std::string failing;
    {
        ZoneWriter w;
        w.Begin({}, {{TYPE_RAWFILE, ZW_FOLLOWS}, {TYPE_RAWFILE, ZW_FOLLOWS}});
        w.RawFile(gameTypes, "dm", 2);
        w.RawFile(gameTypes, "war", 3);
        twice = w.Finish();
    }
    {
        ZoneWriter w;
        w.Begin({}, {{TYPE_RAWFILE, ZW_FOLLOWS}, {TYPE_RAWFILE, ZW_FOLLOWS}, {99, ZW_FOLLOWS}});
        w.RawFile(gameTypes, "dm", 2);
        w.RawFile(gameTypes, "war", 3);
        failing = w.Finish();
    }
    const std::string other = ZoneTest_RawFileZone({{"maps/mp/gametypes/other.txt", "sd"}});
    auto fromMemory = [](const char *name, const std::string &bytes) {
        DB_LoadZoneFromMemory(name, 4, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    };
    const struct
    {
        const char *what;
        bool linkNow; // the second version links at once rather than waiting for the main thread
        bool fails;
    } cases[] = {
        {"unloaded by its flags", false, false},
        {"unloaded by its flags, linked at once", true, false},
        {"load fails after both versions linked", true, true},
    };
    Load(nullptr, 0, 0);
    const PoolCounts start = PoolCounts::Now();
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        DB_SetLinkNow(c.linkNow);
        if (c.fails)
        {
            ExpectZoneError([&] { fromMemory("gametypes", failing); }, "Fastfile for zone 'gametypes' is corrupt (");
        }
        else
        {
            fromMemory("gametypes", twice);
            DB_SyncLoaderResults();
            const RawFile *raw = DB_ResolveAssetHeader(TYPE_RAWFILE, gameTypes).rawfile;
            ASSERT_NE(raw, nullptr);
            EXPECT_STREQ(raw->buffer, "war") << "the later version is the active one";
            Load(nullptr, 0, 4);
        }
        EXPECT_EQ(DB_LoadedZoneCount(), 0);
        EXPECT_EQ(PoolCounts::Now(), start) << "both versions went back to the pools";
        EXPECT_EQ(DB_ResolveAssetHeader(TYPE_RAWFILE, gameTypes).rawfile, nullptr);

        // Another zone in the freed slot, unloaded by the same flags.
        fromMemory("other", other);
        ASSERT_NE(DB_ResolveAssetHeader(TYPE_RAWFILE, "maps/mp/gametypes/other.txt").rawfile, nullptr);
        Load(nullptr, 0, 4);
        EXPECT_EQ(DB_LoadedZoneCount(), 0);
        EXPECT_EQ(PoolCounts::Now(), start);
    }
}

// A placeholder that another zone's asset refers to is held by that asset
// whether or not it was looked up since the last error cleared the use
// flags: a failed zone that filled it leaves it standing for its name, with
// its default's contents, instead of giving its record back to the pool.
TEST_F(DbZone, FailedLoadLeavesAPlaceholderAnotherZoneRefersTo)
{
    ZwAlias alias;
    alias.name = "null";
    alias.speakerMap = false;
    {
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_SOUND, ZW_FOLLOWS}});
        w.SoundAliasList("null", {alias});
        Put("code_sounds", w.Finish());
    }
    {
        ZoneWriter w;
        w.Begin({""}, {{ASSET_TYPE_WEAPON, ZW_FOLLOWS}});
        ZwWeapon weapon;
        weapon.name = "w_mp";
        weapon.sounds = {{340, "snd_late"}};
        w.Weapon(weapon);
        Put("common_mp", w.Finish());
    }
    {
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_SOUND, ZW_FOLLOWS}, {99, ZW_FOLLOWS}});
        alias.name = "snd_late";
        w.SoundAliasList("snd_late", {alias});
        Put("mp_broken", w.Finish());
    }
    LoadOk("code_sounds", 2);
    LoadOk("common_mp", 4);
    const WeaponDef *weapon = Get<WeaponDef>(ASSET_TYPE_WEAPON, "w_mp");
    ASSERT_NE(weapon, nullptr);
    SoundAliasList *held = weapon->pickupSound;
    ASSERT_NE(held, nullptr);
    // As the recovery from a dropped level does.
    DB_ClearAssetUsedFlags();
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        SCOPED_TRACE(attempt);
        ExpectZoneError([] { DB_LoadZoneNow("mp_broken", 16); },
                        "Fastfile for zone 'mp_broken' is corrupt (asset type 99");
        const AssetEntry *entry = DB_FindAssetEntry(ASSET_TYPE_SOUND, "snd_late");
        ASSERT_NE(entry, nullptr) << "the placeholder still stands for its name";
        EXPECT_EQ(entry->header.sound, held);
        EXPECT_EQ(entry->zoneIndex, 0);
        EXPECT_STREQ(held->aliasName, "snd_late");
        ASSERT_EQ(held->count, 1) << "the default's contents";
        EXPECT_STREQ(held->head[0].aliasName, "null");
        DB_ClearAssetUsedFlags();
    }
}

// An older version waiting in an override chain comes back when the newer
// zone goes: a prune in between keeps what it refers to (a placeholder it was
// given by name), though the active version does not refer to it.
TEST_F(DbZone, PruneKeepsWhatAnOverriddenVersionRefersTo)
{
    ZwAlias alias;
    alias.name = "null";
    alias.speakerMap = false;
    {
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_SOUND, ZW_FOLLOWS}});
        w.SoundAliasList("null", {alias});
        Put("code_sounds", w.Finish());
    }
    auto weaponZone = [](const char *sound) {
        ZoneWriter w;
        w.Begin({""}, {{ASSET_TYPE_WEAPON, ZW_FOLLOWS}});
        ZwWeapon weapon;
        weapon.name = "w_mp";
        if (sound)
            weapon.sounds = {{340, sound}};
        w.Weapon(weapon);
        return w.Finish();
    };
    Put("common_mp", weaponZone("snd_common"));
    Put("mod", weaponZone(nullptr));
    Put("mp_map", ZoneTest_RawFileZone({{"map.txt", "x"}}));
    LoadOk("code_sounds", 2);
    LoadOk("common_mp", 4);
    SoundAliasList *held = Get<WeaponDef>(ASSET_TYPE_WEAPON, "w_mp")->pickupSound;
    ASSERT_NE(held, nullptr);
    LoadOk("mod", 8);
    DB_SyncLoaderResults();
    ASSERT_EQ(Get<WeaponDef>(ASSET_TYPE_WEAPON, "w_mp")->pickupSound, nullptr) << "the newer version is active";
    // As the recovery from a dropped level does.
    DB_ClearAssetUsedFlags();
    LoadOk("mp_map", 16);
    ASSERT_TRUE(Com_Guarded([] { Load(nullptr, 0, 16); })) << Com_ErrorMessage();

    ASSERT_TRUE(Com_Guarded([] { Load(nullptr, 0, 8); })) << Com_ErrorMessage();
    const WeaponDef *weapon = Get<WeaponDef>(ASSET_TYPE_WEAPON, "w_mp");
    EXPECT_EQ(weapon->pickupSound, held) << "the older version is back";
    const AssetEntry *entry = DB_FindAssetEntry(ASSET_TYPE_SOUND, "snd_common");
    ASSERT_NE(entry, nullptr) << "the placeholder it refers to still stands";
    EXPECT_EQ(entry->header.sound, held);
    EXPECT_STREQ(held->aliasName, "snd_common");
}

// A model that takes another zone's model's contents (a script's model
// override) points into that zone's memory: when that zone goes, the model
// gets its own contents back instead of keeping pointers into freed memory.
TEST_F(DbZone, ReplacedModelContentsGoWithTheirZone)
{
    auto modelZone = [](std::vector<std::pair<const char *, float>> models) {
        ZoneWriter w;
        std::vector<ZwAsset> assets(models.size(), ZwAsset{ASSET_TYPE_XMODEL, ZW_FOLLOWS});
        w.Begin({"", "tag_origin"}, assets);
        for (const auto &[name, radius] : models)
        {
            ZwModel m;
            m.name = name;
            m.boneCount = 1;
            m.rootBoneCount = 1;
            m.boneNames = {1};
            m.radius = radius;
            w.XModel(m);
        }
        return w.Finish();
    };
    Put("code_models", modelZone({{"void", 1}}));
    Put("common_mp", modelZone({{"body_a", 2}}));
    Put("mp_map", modelZone({{"body_b", 3}}));
    LoadOk("code_models", 2);
    LoadOk("common_mp", 4);
    LoadOk("mp_map", 16);
    XModel *target = Get<XModel>(ASSET_TYPE_XMODEL, "body_a");
    const XModel own = *target;
    const int freeEntries = DB_FreeAssetEntryCount();
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(Com_Guarded([] { DB_ReplaceXModelContents("body_a", "body_b"); })) << Com_ErrorMessage();
        ASSERT_TRUE(Com_Guarded([] { DB_ReplaceXModelContents("body_a", "void"); })) << Com_ErrorMessage();
    }
    ASSERT_TRUE(Com_Guarded([] { DB_ReplaceXModelContents("body_a", "body_b"); })) << Com_ErrorMessage();
    EXPECT_EQ(DB_FreeAssetEntryCount(), freeEntries - 1) << "one entry keeps its own version";
    EXPECT_EQ(target->radius, 3);
    EXPECT_STREQ(target->name, "body_a");

    ASSERT_TRUE(Com_Guarded([] { Load(nullptr, 0, 16); })) << Com_ErrorMessage();
    EXPECT_EQ(Get<XModel>(ASSET_TYPE_XMODEL, "body_a"), target);
    EXPECT_EQ(target->radius, 2) << "its own contents are back";
    EXPECT_EQ(target->boneNames, own.boneNames);
    EXPECT_STREQ(target->name, "body_a");

    // Its own zone going first leaves the other's contents, and they go with theirs.
    LoadOk("mp_map", 16);
    ASSERT_TRUE(Com_Guarded([] { DB_ReplaceXModelContents("body_a", "body_b"); })) << Com_ErrorMessage();
    ASSERT_TRUE(Com_Guarded([] { Load(nullptr, 0, 4); })) << Com_ErrorMessage();
    EXPECT_EQ(target->radius, 3);
    ASSERT_TRUE(Com_Guarded([] { Load(nullptr, 0, 16); })) << Com_ErrorMessage();
    EXPECT_EQ(target->radius, 1) << "the default's contents";
    EXPECT_STREQ(target->name, "body_a");
}
