// Asset registry: type tables and pool limits, lookups without case,
// placeholders, overrides by zone flags, refusals, the deferred copy list, the
// missing-asset reports and lookups that wait for a load.
#include "database/db_records.h"
#include "database/db_registry.h"

#include "database/fs.h"
#include "script/scr_string.h"
#include "sound/snd.h"
#include "tests/support/engine_env.h"
#include "tests/support/scr_print_capture.h"
#include "universal/cmd.h"
#include "universal/com_error.h"
#include "universal/dvar.h"
#include "universal/threads.h"
#include "win32/sys_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Zone slots of the tests: name and flags.
constexpr int ZONE_CODE = 1;   // flags 2
constexpr int ZONE_COMMON = 2; // flags 4
constexpr int ZONE_UI = 3;     // flags 8
constexpr int ZONE_LOCAL = 4;  // flags 1

// A stand-in for a record of a kind the registry keeps by pointer: like every
// such record it begins with its name.
// A stand-in record of any kind: the name first, a value after it, and room
// for the largest native record the registry copies.
struct FakeModel
{
    const char *name;
    int surfaces;
    uint8_t rest[4096];
};

class DbRegistry : public ::testing::Test
{
public:
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        zoneLoaderHooks = DB_LoaderHooks();
        DB_SetLoaderHooks(nullptr);
        DB_SetLinkNow(false);
        DB_ResetRegistry();
        DB_SetZoneSlot(ZONE_CODE, "code_post_gfx_mp", 2);
        DB_SetZoneSlot(ZONE_COMMON, "common_mp", 4);
        DB_SetZoneSlot(ZONE_UI, "ui_mp", 8);
        DB_SetZoneSlot(ZONE_LOCAL, "localized_common_mp", 1);
    }
    void TearDown() override
    {
        // The zone module sets its hooks once, at its first load: later zone
        // tests need them back.
        DB_SetLoaderHooks(&zoneLoaderHooks);
        // The dvars a test declared ("fs_basepath", "developer") go with it.
        EngineEnv_StopCommonServices();
    }

    DBLoaderHooks zoneLoaderHooks;

    // Loader-side records live as long as their zone: the tests keep them here.
    std::deque<std::string> texts;
    std::deque<LocalizeEntry> localizes;
    std::deque<RawFile> rawFiles;
    std::deque<StringTable> tables;
    std::deque<FakeModel> models;

    const char *Keep(const std::string &text)
    {
        texts.push_back(text);
        return texts.back().c_str();
    }

    AssetHeader LoadLocalize(int zone, const std::string &name, const std::string &value)
    {
        localizes.push_back({Keep(value), Keep(name)});
        AssetHeader header;
        header.localize = &localizes.back();
        DB_SetLoadingZone(zone);
        return DB_RegisterLoadedAsset(ASSET_TYPE_LOCALIZE_ENTRY, header);
    }

    AssetHeader LoadRawFile(int zone, const std::string &name, const std::string &contents)
    {
        rawFiles.push_back({Keep(name), static_cast<int>(contents.size()), Keep(contents)});
        AssetHeader header;
        header.rawfile = &rawFiles.back();
        DB_SetLoadingZone(zone);
        return DB_RegisterLoadedAsset(ASSET_TYPE_RAWFILE, header);
    }

    AssetHeader LoadStringTable(int zone, const std::string &name, int columns)
    {
        tables.push_back({Keep(name), columns, 0, nullptr});
        AssetHeader header;
        header.stringTable = &tables.back();
        DB_SetLoadingZone(zone);
        return DB_RegisterLoadedAsset(ASSET_TYPE_STRINGTABLE, header);
    }

    AssetHeader LoadRecord(int type, int zone, const std::string &name, int surfaces = 0)
    {
        models.emplace_back();
        models.back().name = Keep(name);
        models.back().surfaces = surfaces;
        AssetHeader header;
        header.data = &models.back();
        DB_SetLoadingZone(zone);
        return DB_RegisterLoadedAsset(type, header);
    }
};

// Runs fn expecting a drop error with exactly this message; the registry lock
// must be free afterwards.
void ExpectDropError(const std::function<void()> &fn, const std::string &message)
{
    EXPECT_FALSE(Com_Guarded(fn));
    EXPECT_EQ(std::string(Com_ErrorMessage()), message);
    EXPECT_EQ(DB_RegistryLock()->writers.load(), 0) << "the write lock is released before the error";
    EXPECT_EQ(DB_RegistryLock()->readers.load(), 0);
    Com_RecoverFromError();
}
} // namespace

TEST_F(DbRegistry, TypeTables)
{
    const struct
    {
        int type;
        const char *name;
        int pool;
        const char *defaultName;
    } rows[] = {
        {ASSET_TYPE_XMODELPIECES, "xmodelpieces", 64, nullptr},
        {ASSET_TYPE_XANIMPARTS, "xanim", 4096, "void"},
        {ASSET_TYPE_MATERIAL, "material", 2048, "$default"},
        {ASSET_TYPE_IMAGE, "image", 2400, "$white"},
        {ASSET_TYPE_SOUND, "sound", 16000, "null"},
        {ASSET_TYPE_LOADED_SOUND, "loaded_sound", 1200, "null.wav"},
        {ASSET_TYPE_CLIPMAP_PVS, "col_map_mp", 1, nullptr},
        {ASSET_TYPE_MAP_ENTS, "map_ents", 2, nullptr},
        {ASSET_TYPE_UI_MAP, "ui_map", 0, nullptr},
        {ASSET_TYPE_FONT, "font", 16, "fonts/consolefont"},
        {ASSET_TYPE_LOCALIZE_ENTRY, "localize", 6144, "CGAME_UNKNOWN"},
        {ASSET_TYPE_WEAPON, "weapon", 128, "defaultweapon_mp"},
        {ASSET_TYPE_XMODELALIAS, "xmodelalias", 0, nullptr},
        {ASSET_TYPE_RAWFILE, "rawfile", 1024, nullptr},
        {ASSET_TYPE_STRINGTABLE, "stringtable", 50, "mp/defaultStringTable.csv"},
    };
    for (const auto &row : rows)
    {
        EXPECT_STREQ(DB_AssetTypeName(row.type), row.name);
        EXPECT_EQ(DB_AssetPoolSize(row.type), row.pool) << row.name;
        if (row.defaultName)
            EXPECT_STREQ(DB_GetDefaultAssetName(row.type), row.defaultName);
        else
            EXPECT_EQ(DB_GetDefaultAssetName(row.type), nullptr) << row.name;
    }
    EXPECT_EQ(DB_AssetRecordSize(ASSET_TYPE_RAWFILE), static_cast<int>(sizeof(RawFile)));
    EXPECT_EQ(DB_AssetRecordSize(ASSET_TYPE_LOCALIZE_ENTRY), static_cast<int>(sizeof(LocalizeEntry)));
}

TEST_F(DbRegistry, LookupsIgnoreCaseButNotSlashes)
{
    const AssetHeader file = LoadRawFile(ZONE_CODE, "mp/Test.cfg", "set a 1");
    EXPECT_NE(file.rawfile, &rawFiles.back()) << "the registry keeps its own record";
    EXPECT_EQ(DB_ResolveAssetHeader(ASSET_TYPE_RAWFILE, "MP/TEST.CFG").rawfile, file.rawfile);
    EXPECT_STREQ(file.rawfile->buffer, "set a 1");
    EXPECT_FALSE(DB_IsAssetUnavailable(ASSET_TYPE_RAWFILE, "mp/test.cfg"));
    // Same bucket, different asset.
    EXPECT_EQ(DB_AssetNameHash("mp\\test.cfg", ASSET_TYPE_RAWFILE), DB_AssetNameHash("mp/test.cfg", ASSET_TYPE_RAWFILE));
    EXPECT_TRUE(DB_IsAssetUnavailable(ASSET_TYPE_RAWFILE, "mp\\test.cfg"));
    // The type is part of the key.
    EXPECT_TRUE(DB_IsAssetUnavailable(ASSET_TYPE_LOCALIZE_ENTRY, "mp/test.cfg"));
    EXPECT_EQ(DB_ListAssetsOfType(ASSET_TYPE_RAWFILE, nullptr), 1);
}

TEST_F(DbRegistry, MissingTextAssetsAreNullAndReported)
{
    {
        ScrPrintCapture capture;
        EXPECT_EQ(DB_ResolveAssetHeader(ASSET_TYPE_RAWFILE, "mp/missing.cfg").data, nullptr);
        EXPECT_EQ(capture.Stop(), "") << "a missing .cfg raw file is not reported";
    }
    {
        ScrPrintCapture capture;
        EXPECT_EQ(DB_ResolveAssetHeader(ASSET_TYPE_RAWFILE, "mp/missing.gsc").data, nullptr);
        EXPECT_TRUE(capture.Contains("Could not load rawfile \"mp/missing.gsc\".\n")) << capture.text;
    }
    {
        ScrPrintCapture capture;
        EXPECT_EQ(DB_ResolveAssetHeader(ASSET_TYPE_LOCALIZE_ENTRY, "MENU_MISSING").data, nullptr);
        EXPECT_EQ(capture.Stop(), "") << "localize misses are quiet without loc_warnings";
    }
    Dvar_DeclareBool("loc_warnings", true, 0, "");
    {
        ScrPrintCapture capture;
        EXPECT_EQ(DB_ResolveAssetHeader(ASSET_TYPE_LOCALIZE_ENTRY, "MENU_OTHER").data, nullptr);
        EXPECT_TRUE(capture.Contains("Could not load localize \"MENU_OTHER\".\n")) << capture.text;
    }
}

TEST_F(DbRegistry, PlaceholderCopiesTheDefault)
{
    const AssetHeader fallback = LoadStringTable(ZONE_CODE, "mp/defaultStringTable.csv", 3);
    AssetHeader missing;
    {
        ScrPrintCapture capture;
        missing = DB_ResolveAssetHeader(ASSET_TYPE_STRINGTABLE, "mp/Ranks.csv");
        EXPECT_TRUE(capture.Contains("Could not load stringtable \"mp/Ranks.csv\".\n")) << capture.text;
    }
    ASSERT_NE(missing.data, nullptr);
    EXPECT_NE(missing.data, fallback.data);
    EXPECT_EQ(missing.stringTable->columnCount, 3);
    EXPECT_STREQ(missing.stringTable->name, "mp/Ranks.csv");
    EXPECT_EQ(DB_ResolveAssetHeader(ASSET_TYPE_STRINGTABLE, "mp/ranks.csv").data, missing.data);
    EXPECT_TRUE(DB_IsAssetUnavailable(ASSET_TYPE_STRINGTABLE, "mp/ranks.csv"));
    EXPECT_NE(Scr_FindStringIdOfText("mp/Ranks.csv"), 0) << "the placeholder's name is an asset string";

    // The real asset arrives: after the hand-over the same record holds it.
    const AssetHeader registered = LoadStringTable(ZONE_COMMON, "mp/ranks.csv", 7);
    EXPECT_EQ(registered.data, missing.data);
    EXPECT_EQ(missing.stringTable->columnCount, 3) << "replacements wait for the main thread";
    EXPECT_EQ(DB_CopyListCount(), 1);
    DB_LinkCopyList();
    EXPECT_EQ(DB_CopyListCount(), 0);
    EXPECT_EQ(missing.stringTable->columnCount, 7);
    EXPECT_FALSE(DB_IsAssetUnavailable(ASSET_TYPE_STRINGTABLE, "mp/ranks.csv"));
}

// Effects (like every pooled kind) get records of their own: a placeholder
// is a copy of the default under the asked name, and the real asset arriving
// later fills that same record.
TEST_F(DbRegistry, PlaceholdersHoldRecordsOfTheirOwn)
{
    std::deque<FxEffectDef> effects;
    auto load = [&](int zone, const std::string &name, int flags) {
        effects.push_back(FxEffectDef{});
        effects.back().name = Keep(name);
        effects.back().flags = flags;
        AssetHeader header;
        header.data = &effects.back();
        DB_SetLoadingZone(zone);
        return DB_RegisterLoadedAsset(ASSET_TYPE_FX, header);
    };
    const AssetHeader fallback = load(ZONE_CODE, "misc/missing_fx", 1);
    const AssetHeader body = load(ZONE_COMMON, "body_fx", 12);
    EXPECT_NE(body.data, &effects.back()); // copied into the pool
    EXPECT_EQ(static_cast<FxEffectDef *>(body.data)->flags, 12);
    EXPECT_EQ(DB_ResolveAssetHeader(ASSET_TYPE_FX, "BODY_FX").data, body.data);

    ScrPrintCapture capture;
    const AssetHeader missing = DB_ResolveAssetHeader(ASSET_TYPE_FX, "head_fx");
    ASSERT_NE(missing.data, fallback.data);
    EXPECT_EQ(static_cast<FxEffectDef *>(missing.data)->flags, 1);
    EXPECT_STREQ(DB_AssetName(ASSET_TYPE_FX, missing), "head_fx");
    EXPECT_STREQ(DB_AssetName(ASSET_TYPE_FX, fallback), "misc/missing_fx");
    EXPECT_TRUE(DB_IsAssetUnavailable(ASSET_TYPE_FX, "head_fx"));
    EXPECT_TRUE(capture.Contains("Could not load fx \"head_fx\".\n"));

    DB_SetLinkNow(true);
    EXPECT_EQ(load(ZONE_COMMON, "head_fx", 7).data, missing.data);
    EXPECT_EQ(static_cast<FxEffectDef *>(missing.data)->flags, 7);
    EXPECT_FALSE(DB_IsAssetUnavailable(ASSET_TYPE_FX, "head_fx"));
}

// A missing sound alias becomes a placeholder with the default's name field
// replaced and no aliases: it plays nothing rather than the default's sound.
TEST_F(DbRegistry, SoundPlaceholdersHaveNoAliases)
{
    SoundAlias aliases[2]{};
    SoundAliasList fallback{Keep("null"), aliases, 2};
    AssetHeader header;
    header.sound = &fallback;
    DB_SetLoadingZone(ZONE_CODE);
    const AssetHeader registered = DB_RegisterLoadedAsset(ASSET_TYPE_SOUND, header);

    const AssetHeader missing = DB_ResolveAssetHeader(ASSET_TYPE_SOUND, "weap_ak47_fire");
    ASSERT_NE(missing.data, nullptr);
    ASSERT_NE(missing.data, registered.data);
    EXPECT_STREQ(missing.sound->aliasName, "weap_ak47_fire");
    EXPECT_EQ(missing.sound->head, nullptr);
    EXPECT_EQ(missing.sound->count, 0);
    EXPECT_EQ(registered.sound->count, 2) << "the default keeps its aliases";
}

TEST_F(DbRegistry, MissingDefaultsAreDropErrors)
{
    ExpectDropError([] { DB_ResolveAssetHeader(ASSET_TYPE_XMODEL, "head_mp"); },
                    "Could not load default asset 'void' for asset type 'xmodel'.\nTried to load asset 'head_mp'.");
    ExpectDropError([] { DB_ResolveAssetHeader(ASSET_TYPE_CLIPMAP_PVS, "maps/mp/mp_crash.d3dbsp"); },
                    "Couldn't find the bsp for this map.  Please build the fast file associated with "
                    "maps/mp/mp_crash.d3dbsp and try again.");
    ExpectDropError([] { DB_ResolveAssetHeader(ASSET_TYPE_XMODELPIECES, "pieces"); },
                    "Could not load default asset '' for asset type 'xmodelpieces'.\nTried to load asset 'pieces'.");
    // The registry still works.
    LoadRawFile(ZONE_CODE, "after.txt", "x");
    EXPECT_FALSE(DB_IsAssetUnavailable(ASSET_TYPE_RAWFILE, "after.txt"));
}

namespace
{
// Whether the registry's write side was held when the thread dump of a full
// string table was printed.
int s_writersAtDump = -1;
void DbRegistry_DumpTap(PrintDestination, int, const char *text)
{
    if (strstr(text, "var usage"))
        s_writersAtDump = DB_RegistryLock()->writers.load();
}
} // namespace

// A placeholder's name is interned before the write lock is taken: a full
// string table raises (and prints its dump) with the registry free.
TEST_F(DbRegistry, PlaceholderNameIsInternedOutsideTheWriteLock)
{
    LoadRecord(ASSET_TYPE_XMODEL, ZONE_CODE, "void", 1);
    std::vector<ScrStringId> fillers;
    for (int i = 0; Scr_StringCount() < SCR_STRING_BUCKET_COUNT; ++i)
        fillers.push_back(Scr_InternText(("filler" + std::to_string(i)).c_str()));
    Com_SetPrintTap(DbRegistry_DumpTap);
    const bool ok = Com_Guarded([] { DB_ResolveAssetHeader(ASSET_TYPE_XMODEL, "head_never_interned"); });
    Com_SetPrintTap(nullptr);
    EXPECT_FALSE(ok);
    EXPECT_NE(std::string(Com_ErrorMessage()).find("exceeded maximum number of script strings"), std::string::npos)
        << Com_ErrorMessage();
    EXPECT_EQ(s_writersAtDump, 0);
    EXPECT_EQ(DB_RegistryLock()->writers.load(), 0);
    EXPECT_TRUE(DB_IsAssetUnavailable(ASSET_TYPE_XMODEL, "head_never_interned"));
    // The fillers go as a failed level's strings would, then the drop is
    // recovered from.
    for (ScrStringId filler : fillers)
        Scr_ReleaseString(filler);
    Com_RecoverFromError();
}

TEST_F(DbRegistry, OverridesFollowZoneFlags)
{
    const AssetHeader active = LoadLocalize(ZONE_CODE, "MENU_START", "code");    // flags 2
    EXPECT_EQ(LoadLocalize(ZONE_LOCAL, "MENU_START", "local").data, active.data); // flags 1: chain only
    EXPECT_STREQ(active.localize->value, "code");
    EXPECT_EQ(DB_CopyListCount(), 0);

    EXPECT_EQ(LoadLocalize(ZONE_UI, "MENU_START", "ui").data, active.data); // flags 8: replaces after hand-over
    EXPECT_STREQ(active.localize->value, "code");
    DB_LinkCopyList();
    EXPECT_STREQ(active.localize->value, "ui");

    // Equal flags: the version loaded last wins.
    DB_SetZoneSlot(5, "ui_extra_mp", 8);
    LoadLocalize(5, "MENU_START", "ui extra");
    DB_LinkCopyList();
    EXPECT_STREQ(active.localize->value, "ui extra");

    // Older versions wait in falling flags order, newest first among equals.
    const AssetEntry *entry = DB_FindAssetEntry(ASSET_TYPE_LOCALIZE_ENTRY, "menu_start");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->header.data, active.data);
    std::vector<std::string> chain;
    for (int index = entry->nextOverride; index; index = DB_EntryAt(index)->nextOverride)
        chain.push_back(std::string(DB_EntryAt(index)->header.localize->value) + "@" +
                        DB_ZoneSlotName(DB_EntryAt(index)->zoneIndex));
    const std::vector<std::string> expected = {"ui@ui_mp", "code@code_post_gfx_mp", "local@localized_common_mp"};
    EXPECT_EQ(chain, expected);

    int visited = 0;
    DB_VisitAssetsOfType(ASSET_TYPE_LOCALIZE_ENTRY, [](AssetHeader, void *data) { ++*static_cast<int *>(data); },
                         &visited, true);
    EXPECT_EQ(visited, 4);
    visited = 0;
    DB_VisitAssetsOfType(ASSET_TYPE_LOCALIZE_ENTRY, [](AssetHeader, void *data) { ++*static_cast<int *>(data); },
                         &visited, false);
    EXPECT_EQ(visited, 1);
}

TEST_F(DbRegistry, SynchronousLoadsReplaceAtOnce)
{
    const AssetHeader active = LoadLocalize(ZONE_CODE, "MENU_QUIT", "old");
    DB_SetLinkNow(true);
    LoadLocalize(ZONE_UI, "MENU_QUIT", "new");
    EXPECT_EQ(DB_CopyListCount(), 0);
    EXPECT_STREQ(active.localize->value, "new");
}

TEST_F(DbRegistry, ReferenceOnlyNamesPointAtTheActiveAsset)
{
    const AssetHeader real = LoadRawFile(ZONE_CODE, "shared.txt", "data");
    EXPECT_EQ(LoadRawFile(ZONE_COMMON, ",shared.txt", "").data, real.data);
    EXPECT_EQ(DB_ListAssetsOfType(ASSET_TYPE_RAWFILE, nullptr), 1);
    LoadStringTable(ZONE_CODE, "mp/defaultStringTable.csv", 2);
    const AssetHeader placeholder = LoadStringTable(ZONE_COMMON, ",mp/elsewhere.csv", 9);
    EXPECT_EQ(placeholder.stringTable->columnCount, 2);
    EXPECT_TRUE(DB_IsAssetUnavailable(ASSET_TYPE_STRINGTABLE, "mp/elsewhere.csv"));
}

TEST_F(DbRegistry, KindsWithoutDefaultsRefuseOverrides)
{
    LoadRecord(ASSET_TYPE_CLIPMAP_PVS, ZONE_CODE, "maps/mp/mp_test.d3dbsp");
    const int before = DB_ListAssetsOfType(ASSET_TYPE_CLIPMAP_PVS, nullptr);
    ExpectDropError([this] { LoadRecord(ASSET_TYPE_CLIPMAP_PVS, ZONE_COMMON, "maps/mp/mp_test.d3dbsp"); },
                    "Attempting to override asset 'maps/mp/mp_test.d3dbsp' from zone 'code_post_gfx_mp' with zone "
                    "'common_mp'");
    EXPECT_EQ(DB_ListAssetsOfType(ASSET_TYPE_CLIPMAP_PVS, nullptr), before);
    // Raw files and map entities may be overridden although they have no default.
    LoadRawFile(ZONE_CODE, "a.cfg", "1");
    LoadRawFile(ZONE_UI, "a.cfg", "2");
    DB_LinkCopyList();
    EXPECT_STREQ(DB_ResolveAssetHeader(ASSET_TYPE_RAWFILE, "a.cfg").rawfile->buffer, "2");
}

TEST_F(DbRegistry, PoolLimits)
{
    for (int i = 0; i < 50; ++i)
        LoadStringTable(ZONE_CODE, "table" + std::to_string(i) + ".csv", 1);
    Dvar_DeclareBool("useFastFile", true, 0, "");
    ScrPrintCapture capture;
    ExpectDropError([this] { LoadStringTable(ZONE_CODE, "table50.csv", 1); },
                    "Exceeded limit of 50 'stringtable' assets.\n");
    const std::string &text = capture.Stop();
    EXPECT_NE(text.find("Exceeded limit of 50 'stringtable' assets.\n"), std::string::npos);
    EXPECT_NE(text.find("table0.csv\n"), std::string::npos) << "every asset of the type is listed";
    EXPECT_NE(text.find("table49.csv\n"), std::string::npos);
    EXPECT_EQ(DB_ListAssetsOfType(ASSET_TYPE_STRINGTABLE, nullptr), 50);

    ExpectDropError([this] { LoadRecord(ASSET_TYPE_GAMEWORLD_SP, ZONE_CODE, "maps/mp/x.d3dbsp"); },
                    "Exceeded limit of 1 'game_map_sp' assets.\n");

    // Kinds the loader keeps the records of count them against their pool
    // size: one of one fits, the next does not; a size of 0 takes none.
    const AssetHeader globals = LoadRecord(ASSET_TYPE_SNDDRIVER_GLOBALS, ZONE_CODE, "globals");
    EXPECT_NE(globals.data, nullptr);
    ExpectDropError([this] { LoadRecord(ASSET_TYPE_SNDDRIVER_GLOBALS, ZONE_CODE, "globals2"); },
                    "Exceeded limit of 1 'snddriverglobals' assets.\n");
    ExpectDropError([this] { LoadRecord(ASSET_TYPE_UI_MAP, ZONE_CODE, "ui"); }, "Exceeded limit of 0 'ui_map' assets.\n");
}

TEST_F(DbRegistry, MarkingUsedAssets)
{
    const AssetHeader file = LoadRawFile(ZONE_CODE, "used.txt", "1");
    AssetEntry *entry = DB_FindAssetEntry(ASSET_TYPE_RAWFILE, "used.txt");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->inUse, 0);
    DB_MarkAssetUsed(ASSET_TYPE_RAWFILE, file);
    EXPECT_EQ(entry->inUse, 1);
    DB_ClearAssetUsedFlags();
    EXPECT_EQ(entry->inUse, 0);
    // A record the registry does not hold is ignored.
    RawFile stray{"stray.txt", 0, ""};
    AssetHeader strayHeader;
    strayHeader.rawfile = &stray;
    DB_MarkAssetUsed(ASSET_TYPE_RAWFILE, strayHeader);
    EXPECT_EQ(entry->inUse, 0);
    DB_ResolveAssetHeader(ASSET_TYPE_RAWFILE, "used.txt");
    EXPECT_EQ(entry->inUse, 1);
}

TEST_F(DbRegistry, DeferredReplacementsAreLimited)
{
    for (int i = 0; i <= XASSET_COPY_LIST_SIZE; ++i)
        LoadLocalize(ZONE_CODE, "KEY_" + std::to_string(i), "old");
    for (int i = 0; i < XASSET_COPY_LIST_SIZE; ++i)
        LoadLocalize(ZONE_UI, "KEY_" + std::to_string(i), "new");
    EXPECT_EQ(DB_CopyListCount(), XASSET_COPY_LIST_SIZE);
    EXPECT_FALSE(Com_Guarded([this] { LoadLocalize(ZONE_UI, "KEY_" + std::to_string(XASSET_COPY_LIST_SIZE), "new"); }));
    EXPECT_STREQ(Com_ErrorMessage(), "g_copyInfo exceeded");
    EXPECT_EQ(DB_RegistryLock()->writers.load(), 0);
    Com_ResetErrorStateForTests(); // its recovery would end the process
}

TEST_F(DbRegistry, LookupsWaitForTheLoader)
{
    Sys_UseTestClock(1000);
    static DbRegistry *fixture;
    static int steps;
    static bool idle;
    fixture = this;
    steps = 0;
    idle = false;
    DBLoaderHooks hooks{};
    hooks.isIdle = [] { return idle; };
    hooks.waitStep = [] {
        Sys_SleepMsec(1);
        if (++steps == 150)
        {
            fixture->LoadRawFile(ZONE_COMMON, "late.txt", "here");
            idle = true;
        }
    };
    DB_SetLoaderHooks(&hooks);
    {
        ScrPrintCapture capture;
        const AssetHeader late = DB_ResolveAssetHeader(ASSET_TYPE_RAWFILE, "late.txt");
        ASSERT_NE(late.data, nullptr);
        EXPECT_STREQ(late.rawfile->buffer, "here");
        EXPECT_TRUE(capture.Contains("Waited 150 msec for asset 'late.txt' of type 'rawfile'.\n")) << capture.text;
    }
    steps = 0;
    idle = false;
    hooks.waitStep = [] {
        Sys_SleepMsec(1);
        if (++steps == 120)
            idle = true;
    };
    DB_SetLoaderHooks(&hooks);
    {
        ScrPrintCapture capture;
        EXPECT_EQ(DB_ResolveAssetHeader(ASSET_TYPE_RAWFILE, "never.txt").data, nullptr);
        EXPECT_TRUE(capture.Contains("Waited 120 msec for missing asset \"never.txt\".\n")) << capture.text;
        EXPECT_TRUE(capture.Contains("Could not load rawfile \"never.txt\".\n"));
    }
    DB_SetLoaderHooks(nullptr);
    Sys_UseRealClock();
}

// A placeholder found while a load runs is not taken at once: the lookup
// waits, links the loader's results on the main thread when they are ready,
// and returns the same record holding the real asset.
TEST_F(DbRegistry, PlaceholderLookupWaitsForTheLoadInProgress)
{
    Sys_UseTestClock(1000);
    LoadStringTable(ZONE_CODE, "mp/defaultStringTable.csv", 1);
    const AssetHeader placeholder = DB_ResolveAssetHeader(ASSET_TYPE_STRINGTABLE, "mp/late.csv");
    ASSERT_EQ(placeholder.stringTable->columnCount, 1);
    static DbRegistry *fixture;
    static int steps;
    static bool idle;
    static bool ready;
    static int syncs;
    fixture = this;
    steps = syncs = 0;
    idle = ready = false;
    DBLoaderHooks hooks{};
    hooks.isIdle = [] { return idle; };
    hooks.resultsReady = [] { return ready; };
    hooks.syncResults = [] {
        ++syncs;
        DB_LinkCopyList();
        idle = true;
    };
    hooks.waitStep = [] {
        Sys_SleepMsec(1);
        if (++steps == 40)
        {
            // The loader registers the real table (deferred) and finishes.
            fixture->LoadStringTable(ZONE_COMMON, "mp/late.csv", 5);
            ready = true;
        }
    };
    DB_SetLoaderHooks(&hooks);
    ScrPrintCapture capture;
    const AssetHeader found = DB_ResolveAssetHeader(ASSET_TYPE_STRINGTABLE, "mp/late.csv");
    DB_SetLoaderHooks(nullptr);
    EXPECT_EQ(found.data, placeholder.data);
    EXPECT_EQ(found.stringTable->columnCount, 5);
    EXPECT_EQ(syncs, 1);
    EXPECT_FALSE(DB_IsAssetUnavailable(ASSET_TYPE_STRINGTABLE, "mp/late.csv"));
    EXPECT_TRUE(capture.Contains("Waited 40 msec for asset 'mp/late.csv' of type 'stringtable'.\n")) << capture.text;
    Sys_UseRealClock();
}

// Lookups from other threads while the loader registers and the main thread
// links: headers once handed out never change.
TEST_F(DbRegistry, LookupsRunWhileAssetsRegister)
{
    LoadStringTable(ZONE_CODE, "mp/defaultStringTable.csv", 1);
    for (int i = 0; i < 200; ++i)
        LoadLocalize(ZONE_CODE, "KEY_" + std::to_string(i), "code");
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
    {
        readers.emplace_back([&] {
            Com_Guarded([&] {
                std::vector<void *> first(200, nullptr);
                while (!stop.load())
                {
                    for (int i = 0; i < 200; ++i)
                    {
                        const AssetHeader h =
                            DB_ResolveAssetHeader(ASSET_TYPE_LOCALIZE_ENTRY, ("KEY_" + std::to_string(i)).c_str());
                        if (!h.data || (first[i] && first[i] != h.data))
                            failures.fetch_add(1);
                        first[i] = h.data;
                    }
                }
            });
        });
    }
    for (int i = 0; i < 200; ++i)
    {
        LoadLocalize(ZONE_UI, "KEY_" + std::to_string(i), "ui");
        LoadLocalize(ZONE_COMMON, "NEW_" + std::to_string(i), "common");
        if (i % 50 == 49)
            DB_LinkCopyList();
    }
    stop.store(true);
    for (std::thread &reader : readers)
        reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_STREQ(DB_ResolveAssetHeader(ASSET_TYPE_LOCALIZE_ENTRY, "KEY_7").localize->value, "ui");
}

TEST_F(DbRegistry, MissingAssetLogWithDeveloper)
{
    char folder[] = "/tmp/db_registry_testXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    ASSERT_EQ(chdir(folder), 0);
    const std::string mainFolder = std::string(folder) + "/main";
    mkdir(mainFolder.c_str(), 0755);
    const std::string logPath = mainFolder + "/missingasset.csv";
    {
        FILE *stale = fopen(logPath.c_str(), "w");
        ASSERT_NE(stale, nullptr);
        fputs("stale line\n", stale);
        fclose(stale);
    }
    {
        // An empty pack: the file system wants at least one in the game folder.
        const unsigned char emptyZip[22] = {0x50, 0x4b, 0x05, 0x06};
        FILE *pack = fopen((mainFolder + "/qz_00.qzd").c_str(), "wb");
        ASSERT_NE(pack, nullptr);
        fwrite(emptyZip, 1, sizeof(emptyZip), pack);
        fclose(pack);
    }
    Cbuf_Init();
    Cmd_Init();
    DB_ForgetMissingAssetLogForTests(); // the stale file is replaced, as at a run's first miss
    Dvar_DeclareString("fs_basepath", folder, 0x210, "");
    FS_Startup("main");
    LoadRecord(ASSET_TYPE_XMODEL, ZONE_CODE, "void");
    LoadRecord(ASSET_TYPE_WEAPON, ZONE_CODE, "defaultweapon_mp");
    LoadRecord(ASSET_TYPE_SOUND, ZONE_CODE, "null");

    DB_ResolveAssetHeader(ASSET_TYPE_XMODEL, "quiet_model"); // no "developer": not logged
    Dvar_DeclareInt("developer", 1, 0, 2, 0, "");
    ScrPrintCapture capture;
    DB_ResolveAssetHeader(ASSET_TYPE_XMODEL, "head_mp");
    DB_ResolveAssetHeader(ASSET_TYPE_WEAPON, "ak47_mp");
    DB_ResolveAssetHeader(ASSET_TYPE_SOUND, "weap_ak47_fire"); // misses of these kinds are expected
    DB_ResolveAssetHeader(ASSET_TYPE_LOCALIZE_ENTRY, "MENU_NONE");
    DB_ResolveAssetHeader(ASSET_TYPE_RAWFILE, "maps/mp/none.gsc");
    capture.Stop();

    FILE *log = fopen(logPath.c_str(), "r");
    ASSERT_NE(log, nullptr);
    char contents[256] = {};
    const size_t length = fread(contents, 1, sizeof(contents) - 1, log);
    fclose(log);
    EXPECT_EQ(std::string(contents, length), "xmodel,head_mp\nweapon,mp/ak47_mp\nrawfile,maps/mp/none.gsc\n");
    FS_ShutdownFileSystem();
    ASSERT_EQ(chdir("/"), 0);
    std::filesystem::remove_all(folder);
}

// The spin lock alone: writers exclude each other and the readers, and an error
// unwinding through a held write side leaves the lock free.
TEST(RwSpinLock, WritersAreExclusiveAndUnwindReleases)
{
    RwSpinLock lock;
    int counter = 0;
    std::atomic<int> badReads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i)
            {
                if (t % 2 == 0)
                {
                    RwSpinWriteScope write(&lock);
                    counter += 1; // odd only while a writer holds the lock
                    counter += 1;
                }
                else
                {
                    RwSpinReadScope read(&lock);
                    if (counter % 2 != 0)
                        badReads.fetch_add(1);
                }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(counter, 2 * 2 * 20000);
    EXPECT_EQ(badReads.load(), 0);

    EXPECT_FALSE(Com_Guarded([&] {
        RwSpinWriteScope write(&lock);
        Com_Error(ERR_DROP, "while writing");
    }));
    EXPECT_EQ(lock.writers.load(), 0);
    EXPECT_EQ(lock.readers.load(), 0);
    Com_ResetErrorStateForTests(); // no game to drop here
}

TEST_F(DbRegistry, ReplaceModelContentsKeepsTheTargetName)
{
    LoadRecord(ASSET_TYPE_XMODEL, ZONE_CODE, "void");
    LoadRecord(ASSET_TYPE_XMODEL, ZONE_COMMON, "vehicle_truck", 4);
    const AssetHeader source = LoadRecord(ASSET_TYPE_XMODEL, ZONE_COMMON, "defaultvehicle_mp", 9);
    DB_ReplaceXModelContents("vehicle_truck", "defaultvehicle_mp");
    const AssetHeader target = DB_ResolveAssetHeader(ASSET_TYPE_XMODEL, "vehicle_truck");
    EXPECT_EQ(static_cast<FakeModel *>(target.data)->surfaces, 9);
    EXPECT_EQ(DB_ResolveAssetHeader(ASSET_TYPE_XMODEL, "defaultvehicle_mp").data, source.data);
    EXPECT_FALSE(DB_IsAssetUnavailable(ASSET_TYPE_XMODEL, "vehicle_truck"));
}

TEST_F(DbRegistry, RemovedEntriesGoBackToTheirPools)
{
    const int freeEntries = DB_FreeAssetEntryCount();
    const int freeRaw = DB_FreeAssetRecordCount(ASSET_TYPE_RAWFILE);
    const int freeModels = DB_FreeAssetRecordCount(ASSET_TYPE_XMODEL);
    // Two raw files in one bucket (names that differ only in the slash), and
    // a model with an older version in its override chain.
    LoadRawFile(ZONE_COMMON, "maps/a.cfg", "slash");
    LoadRawFile(ZONE_COMMON, "maps\\a.cfg", "backslash");
    LoadRecord(ASSET_TYPE_XMODEL, ZONE_COMMON, "body_mp", 12);
    LoadRecord(ASSET_TYPE_XMODEL, ZONE_CODE, "body_mp", 1);
    ASSERT_EQ(DB_AssetNameHash("maps/a.cfg", ASSET_TYPE_RAWFILE), DB_AssetNameHash("maps\\a.cfg", ASSET_TYPE_RAWFILE));
    EXPECT_EQ(DB_FreeAssetEntryCount(), freeEntries - 4);
    EXPECT_EQ(DB_FreeAssetRecordCount(ASSET_TYPE_RAWFILE), freeRaw - 2);
    EXPECT_EQ(DB_FreeAssetRecordCount(ASSET_TYPE_XMODEL), freeModels - 2);

    {
        RwSpinWriteScope lock(DB_RegistryLock());
        // The first one registered lies behind the other in the bucket.
        DB_RemoveAssetEntry(DB_FindAssetEntry(ASSET_TYPE_RAWFILE, "maps/a.cfg"));
        AssetEntry *model = DB_FindAssetEntry(ASSET_TYPE_XMODEL, "body_mp");
        ASSERT_NE(model, nullptr);
        AssetEntry *older = DB_EntryAt(model->nextOverride);
        ASSERT_NE(older, nullptr);
        DB_RemoveAssetEntry(older); // no bucket holds it: left alone
        DB_RemoveAssetEntry(model); // takes its chain with it
        DB_ReleaseAssetEntry(older); // already free: left alone
    }
    EXPECT_EQ(DB_FindAssetEntry(ASSET_TYPE_RAWFILE, "maps/a.cfg"), nullptr);
    const AssetHeader neighbour = DB_ResolveAssetHeader(ASSET_TYPE_RAWFILE, "maps\\a.cfg");
    ASSERT_NE(neighbour.rawfile, nullptr) << "the bucket neighbour stays";
    EXPECT_STREQ(neighbour.rawfile->buffer, "backslash");
    EXPECT_EQ(DB_FindAssetEntry(ASSET_TYPE_XMODEL, "body_mp"), nullptr);
    EXPECT_EQ(DB_FreeAssetEntryCount(), freeEntries - 1);
    EXPECT_EQ(DB_FreeAssetRecordCount(ASSET_TYPE_RAWFILE), freeRaw - 1);
    EXPECT_EQ(DB_FreeAssetRecordCount(ASSET_TYPE_XMODEL), freeModels);

    // Freed entries and records are handed out again.
    LoadRawFile(ZONE_COMMON, "maps/a.cfg", "again");
    EXPECT_STREQ(DB_ResolveAssetHeader(ASSET_TYPE_RAWFILE, "maps/a.cfg").rawfile->buffer, "again");
    EXPECT_EQ(DB_FreeAssetRecordCount(ASSET_TYPE_RAWFILE), freeRaw - 2);
}

// Every one of the 32,767 entries can be handed out; the next registration
// is refused with the entry pool's message, the write lock free and no
// record taken from its type's pool, and so is a placeholder that would need
// an entry. An entry given back is handed out again.
TEST_F(DbRegistry, FullEntryPool)
{
    // Kinds whose pools together pass the entry pool.
    const int types[] = {ASSET_TYPE_SOUND,         ASSET_TYPE_LOCALIZE_ENTRY, ASSET_TYPE_XANIMPARTS,
                         ASSET_TYPE_IMAGE,         ASSET_TYPE_MATERIAL,       ASSET_TYPE_LOADED_SOUND,
                         ASSET_TYPE_TECHNIQUE_SET, ASSET_TYPE_RAWFILE};
    static FakeModel source; // copied into the pools: one is enough
    auto load = [this](int type, const std::string &name) {
        memset(&source, 0, sizeof(source));
        AssetHeader header;
        header.data = &source;
        DB_SetAssetName(type, header, Keep(name));
        DB_SetLoadingZone(ZONE_COMMON);
        return DB_RegisterLoadedAsset(type, header);
    };
    const int capacity = DB_FreeAssetEntryCount();
    ASSERT_EQ(capacity, XASSET_ENTRY_POOL_SIZE - 1);
    load(ASSET_TYPE_SOUND, "null"); // the sounds' default
    int registered = 1;
    size_t kind = 0;
    while (registered < capacity)
    {
        while (DB_FreeAssetRecordCount(types[kind]) == 0)
            ASSERT_LT(++kind, std::size(types)) << "the pools hold fewer records than the entry pool";
        load(types[kind], "asset_" + std::to_string(registered));
        ++registered;
    }
    EXPECT_EQ(DB_FreeAssetEntryCount(), 0);

    const int type = types[kind];
    const int freeRecords = DB_FreeAssetRecordCount(type);
    ASSERT_GT(freeRecords, 0);
    ExpectDropError([&] { load(type, "one_too_many"); }, "Could not allocate asset - increase XASSET_ENTRY_POOL_SIZE");
    EXPECT_EQ(DB_FreeAssetRecordCount(type), freeRecords) << "no record is taken for the refused entry";
    EXPECT_TRUE(DB_IsAssetUnavailable(type, "one_too_many"));
    ExpectDropError([] { DB_ResolveAssetHeader(ASSET_TYPE_SOUND, "weap_missing"); },
                    "Could not allocate asset - increase XASSET_ENTRY_POOL_SIZE");

    // What is registered still resolves, the first and the last.
    EXPECT_STREQ(DB_AssetName(ASSET_TYPE_SOUND, DB_ResolveAssetHeader(ASSET_TYPE_SOUND, "asset_1")), "asset_1");
    const std::string last = "asset_" + std::to_string(capacity - 1);
    EXPECT_FALSE(DB_IsAssetUnavailable(type, last.c_str()));

    {
        RwSpinWriteScope lock(DB_RegistryLock());
        DB_RemoveAssetEntry(DB_FindAssetEntry(type, last.c_str()));
    }
    EXPECT_EQ(DB_FreeAssetEntryCount(), 1);
    load(type, "one_more");
    EXPECT_FALSE(DB_IsAssetUnavailable(type, "one_more"));
    EXPECT_EQ(DB_FreeAssetEntryCount(), 0);
}
