// Zones: the 32 slots, the load order, the queue the database thread takes its
// work from, linking on the main thread, unloading by flags, zone paths and
// the pure lists.
//
// Hand-over: the main thread queues (clearing idle and results-ready and
// signalling work-queued); the database thread loads every queued zone and
// signals results-ready; the main thread links what was deferred and signals
// idle. Zone slots and the load order are written by the database thread only
// while a load runs and by the main thread only after results-ready.
#include "database/db_zone.h"

#include "animation/xanim.h"
#include "database/db_load.h"
#include "database/db_registry.h"
#include "database/db_stream.h"
#include "database/fs.h"
#include "database/localize.h"
#include "player/bg_weapons.h"
#include "renderer/device/r_device.h"
#include "renderer/device/r_zone_assets.h"
#include "script/scr_string.h"
#include "sound/snd.h"
#include "universal/com_error.h"
#include "universal/com_main.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "universal/physicalmemory.h"
#include "universal/threads.h"
#include "win32/sys_clock.h"
#include "win32/sys_files.h"
#include "win32/sys_main.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Zone paths are at most this long (with the terminator).
constexpr int ZONE_PATH_SIZE = 256;

namespace
{
struct Zone
{
    char name[ZONE_NAME_SIZE]; // empty: the slot is free
    int flags;
    int memType;
    ZoneMemory mem;
    int fileSize; // published as the zone's checksum
    int location;
};

struct QueuedZone
{
    char name[ZONE_NAME_SIZE];
    int flags;
};

struct ZoneState
{
    Zone zones[ZONE_MAX_ZONES + 1]; // slot 0 is never used
    int loadOrder[ZONE_MAX_ZONES];
    int zoneCount;
    QueuedZone queue[ZONE_MAX_QUEUED];
    int pendingCount;
    std::atomic<int> notYetLoaded;
    bool poolsReady;
    bool rebindBegun;
    char modZoneName[ZONE_NAME_SIZE]; // the mod zone last loaded, for DB_ReloadModZone
    char checksumList[ZONE_LIST_MAX_CHARS + 1];
    char nameList[ZONE_LIST_MAX_CHARS + 1];
    char rootOverride[ZONE_PATH_SIZE];
};

ZoneState s_zones;
std::atomic<bool> s_loaderBusy{false};
std::atomic<bool> s_loaderParked{true};
std::atomic<bool> s_gpuReleaseRequested{false};
} // namespace

// ---------------------------------------------------------------------------
// Events (the database thread's; absent when it never started)

static std::atomic<bool> s_databaseThreadSetAside{false};

static bool DB_ThreadRunning()
{
    return Sys_ThreadStarted(THREAD_DATABASE) && !s_databaseThreadSetAside.load();
}

void DB_UseDatabaseThreadForTests(bool use)
{
    s_databaseThreadSetAside.store(!use);
}

static SysEvent *DB_Event(DatabaseEvent which)
{
    return Sys_DatabaseEvent(which);
}

static void DB_SignalResultsReady()
{
    if (DB_ThreadRunning())
        Sys_SetEvent(DB_Event(DATABASE_EVENT_RESULTS_READY));
}

// Waits for the database thread's results, lending the device meanwhile so
// the loading screen keeps drawing. The database thread always ends its work
// (a failure there ends the process), so the wait ends.
static void DB_WaitForResults()
{
    if (!DB_ThreadRunning() || Sys_IsDatabaseThread())
        return;
    R_LendDeviceToBackend();
    Sys_WaitEvent(DB_Event(DATABASE_EVENT_RESULTS_READY), -1);
    R_ReclaimDeviceFromBackend();
}

static bool DB_HookIsIdle()
{
    return !DB_ThreadRunning() || Sys_IsEventSet(DB_Event(DATABASE_EVENT_IDLE));
}

static bool DB_HookResultsReady()
{
    return !DB_ThreadRunning() || Sys_IsEventSet(DB_Event(DATABASE_EVENT_RESULTS_READY));
}

static void DB_HookWaitStep()
{
    R_LendDeviceToBackend();
    Sys_SleepMsec(1);
    R_ReclaimDeviceFromBackend();
}

static const DBLoaderHooks s_loaderHooks = {
    DB_HookIsIdle, DB_HookResultsReady, DB_SyncLoaderResults, nullptr, DB_HookWaitStep, nullptr,
    DB_MarkAssetReferences, DB_UnloadAssetRecord,
};

static void DB_EnsurePools()
{
    if (s_zones.poolsReady)
        return;
    s_zones.poolsReady = true;
    DB_InitPoolHeaders();
    DB_SetLoaderHooks(&s_loaderHooks);
}

// ---------------------------------------------------------------------------
// Names and paths

bool DB_IsValidZoneName(const char *name)
{
    if (!name || !name[0] || strlen(name) >= ZONE_NAME_SIZE)
        return false;
    return !strpbrk(name, "/\\:") && !strstr(name, "..");
}

void DB_SetZoneRootFolder(const char *folder)
{
    I_strncpyz(s_zones.rootOverride, sizeof(s_zones.rootOverride), folder ? folder : "");
}

static const char *DB_ProgramFolder()
{
    return s_zones.rootOverride[0] ? s_zones.rootOverride : Sys_ExeDirectory();
}

static const char *DB_GameFolderName()
{
    return Dvar_IsInitialized() ? Dvar_ReadStringByName("fs_game") : "";
}

static const char *DB_LanguageFolder()
{
    const int language = Dvar_IsInitialized() ? Dvar_ReadIntByName("loc_language") : 0;
    const char *name = Loc_LanguageName(language);
    return name[0] ? name : "english";
}

// The user-map folder of a zone: its name cut before the first "_load".
static void DB_UserMapName(const char *name, char *out, int size)
{
    I_strncpyz(out, size, name);
    if (char *cut = strstr(out, "_load"))
        *cut = 0;
}

// False when the name cannot make a safe path.
static bool DB_BuildZonePath(int location, const char *name, char *path)
{
    if (!DB_IsValidZoneName(name))
        return false;
    const char *root = DB_ProgramFolder();
    int written = -1;
    if (location == ZONE_LOCATION_LANGUAGE)
    {
        written = I_FormatToBuffer(path, ZONE_PATH_SIZE, "%s/zone/%s/%s.ff", root, DB_LanguageFolder(), name);
    }
    else if (location == ZONE_LOCATION_MOD)
    {
        const char *game = DB_GameFolderName();
        if (!game[0] || strstr(game, ".."))
            return false;
        written = I_FormatToBuffer(path, ZONE_PATH_SIZE, "%s/%s/%s.ff", root, game, name);
    }
    else if (location == ZONE_LOCATION_USERMAP)
    {
        char mapName[ZONE_NAME_SIZE];
        DB_UserMapName(name, mapName, sizeof(mapName));
        written = I_FormatToBuffer(path, ZONE_PATH_SIZE, "%s/usermaps/%s/%s.ff", root, mapName, name);
    }
    return written >= 0;
}

// Opens the zone file; a path that is not there as written is looked up
// again below the program folder without regard to case, as game paths are
// ("LOCALIZED_code_post_gfx_MP" finds localized_code_post_gfx_mp.ff).
static int DB_OpenZonePath(int location, const char *name)
{
    char path[ZONE_PATH_SIZE];
    if (!DB_BuildZonePath(location, name, path))
        return -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
    {
        const char *root = DB_ProgramFolder();
        char resolved[ZONE_PATH_SIZE];
        if (Sys_ResolvePathNoCase(root, path + strlen(root) + 1, resolved, sizeof(resolved)))
            fd = open(resolved, O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        close(fd);
        return -1;
    }
    return fd;
}

bool DB_ZoneFileExists(const char *name, int location)
{
    const int fd = DB_OpenZonePath(location, name);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

int DB_ZoneFileSize(const char *name, int location)
{
    const int fd = DB_OpenZonePath(location, name);
    if (fd < 0)
        return 0;
    struct stat st;
    const int size = fstat(fd, &st) == 0 ? static_cast<int>(st.st_size) : 0;
    close(fd);
    return size;
}

bool DB_ModFastFileExists()
{
    return DB_GameFolderName()[0] && DB_ZoneFileExists("mod", ZONE_LOCATION_MOD);
}

void DB_MountUserMapFolder(const char *mapName)
{
    if (!DB_GameFolderName()[0] || !DB_IsValidZoneName(mapName) || !DB_ZoneFileExists(mapName, ZONE_LOCATION_USERMAP))
        return;
    char folder[ZONE_PATH_SIZE];
    I_FormatToBuffer(folder, sizeof(folder), "%s/%s", "usermaps", mapName);
    FS_AddGameFolderOnce(folder);
}

// The mod's zone, or a user map's zone when the zone folder has none.
static int DB_OpenZoneFileAlt(const char *name, int *location)
{
    if (!I_CompareNoCase(name, "mod"))
    {
        const int fd = DB_OpenZonePath(ZONE_LOCATION_MOD, name);
        if (fd >= 0)
            *location = ZONE_LOCATION_MOD;
        return fd;
    }
    if (DB_ZoneFileExists(name, ZONE_LOCATION_LANGUAGE))
        return -1;
    const int fd = DB_OpenZonePath(ZONE_LOCATION_USERMAP, name);
    if (fd >= 0)
        *location = ZONE_LOCATION_USERMAP;
    return fd;
}

// ---------------------------------------------------------------------------
// Zone memory

// Zones whose flags are exactly one of these use physical-memory side 1.
static int DB_ZoneMemoryType(int flags)
{
    return flags == 1 || flags == 4 || flags == 32 || flags == 64 ? 1 : 0;
}

// Blocks that get 15 bytes of slack past their size.
static bool DB_BlockHasSlack(int block)
{
    return block == ZONE_BLOCK_TEMP || block == ZONE_BLOCK_RUNTIME || block == ZONE_BLOCK_LARGE_RUNTIME ||
           block == ZONE_BLOCK_VIRTUAL || block == ZONE_BLOCK_LARGE;
}

void DB_AllocZoneMemory(const char *zoneName, const uint32_t *blockSizes, ZoneMemory *mem, int memType)
{
    // Without the physical-memory pool (tools, tests) zones come from the heap,
    // held to the pool's size so that a header cannot ask for more.
    mem->physical = PMem_IsActive();
    uint64_t heapTotal = 0;
    for (int b = 0; b < ZONE_BLOCK_COUNT; ++b)
    {
        mem->blocks[b].data = nullptr;
        mem->blocks[b].size = 0;
        if (!blockSizes[b])
            continue;
        const uint64_t bytes = static_cast<uint64_t>(blockSizes[b]) + (DB_BlockHasSlack(b) ? 15 : 0);
        void *data = nullptr;
        double shortfall = 0;
        if (mem->physical)
        {
            data = PhysMem_TryAlloc(memType, static_cast<int>(bytes));
            shortfall = PhysMem_LastShortfall();
        }
        else if (heapTotal + bytes <= static_cast<uint64_t>(PHYSMEM_SIZE))
        {
            // Exactly the bytes asked for (counted as the pool would round
            // them), so that a memory checker sees where a block ends.
            const size_t rounded = (bytes + PHYSMEM_ALIGN - 1) & ~static_cast<size_t>(PHYSMEM_ALIGN - 1);
            if (posix_memalign(&data, PHYSMEM_ALIGN, bytes) != 0)
                data = nullptr;
            heapTotal += rounded;
        }
        else
        {
            shortfall = static_cast<double>(heapTotal + bytes - PHYSMEM_SIZE);
        }
        if (!data)
        {
            DB_FreeZoneNativeMemory(mem);
            for (int k = 0; k < b && !mem->physical; ++k)
                free(mem->blocks[k].data);
            for (int k = 0; k < b; ++k)
                mem->blocks[k] = ZoneBlockMemory{};
            DB_CloseZoneStream();
            Com_Error(ERR_DROP, "Could not allocate %.2f MB of type '%s' for zone '%s' needed an additional %.2f MB",
                      static_cast<double>(blockSizes[b]) / 1048576.0, DB_ZoneBlockName(b), zoneName,
                      shortfall / 1048576.0);
        }
        mem->blocks[b].data = static_cast<uint8_t *>(data);
        mem->blocks[b].size = blockSizes[b];
    }
    // The device buffers of the vertex and index blocks belong to the renderer;
    // a dedicated server and "r_loadForRenderer" 0 have none.
    mem->vertexBuffer = nullptr;
    mem->indexBuffer = nullptr;
    mem->lockedVertex = nullptr;
    mem->lockedIndex = nullptr;
}

static void DB_FreeZoneGpuBuffers(ZoneMemory *mem)
{
    mem->lockedVertex = nullptr;
    mem->lockedIndex = nullptr;
    mem->vertexBuffer = nullptr;
    mem->indexBuffer = nullptr;
}

static void DB_RemoveFromLoadOrder(int zoneIndex)
{
    for (int i = 0; i < s_zones.zoneCount; ++i)
    {
        if (s_zones.loadOrder[i] != zoneIndex)
            continue;
        memmove(&s_zones.loadOrder[i], &s_zones.loadOrder[i + 1],
                static_cast<size_t>(s_zones.zoneCount - i - 1) * sizeof(s_zones.loadOrder[0]));
        s_zones.zoneCount--;
        return;
    }
}

// Names of the zones whose memory went back while the registry's write lock
// was held, printed in the same order once it is released: a print may look
// assets up, and a lookup on the thread holding the write side waits forever.
struct ZoneUnloadLog
{
    char names[ZONE_MAX_ZONES][ZONE_NAME_SIZE];
    int count;
};

static void DB_PrintUnloadLog(const ZoneUnloadLog &log)
{
    for (int i = 0; i < log.count; ++i)
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Unloaded fastfile %s\n", log.names[i]);
}

// With a log the print is left to the caller (registry write lock held);
// without one it happens here.
static void DB_FreeZoneMemory(int zoneIndex, ZoneUnloadLog *log)
{
    Zone &zone = s_zones.zones[zoneIndex];
    DB_FreeZoneGpuBuffers(&zone.mem);
    DB_FreeZoneNativeMemory(&zone.mem);
    if (!zone.mem.physical)
    {
        for (ZoneBlockMemory &block : zone.mem.blocks)
            free(block.data);
    }
    for (ZoneBlockMemory &block : zone.mem.blocks)
        block = ZoneBlockMemory{};
    if (!log)
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Unloaded fastfile %s\n", zone.name);
    else if (log->count < ZONE_MAX_ZONES)
        I_strncpyz(log->names[log->count++], ZONE_NAME_SIZE, zone.name);
    if (zone.mem.physical)
        PhysMem_FreeAlloc(zone.memType, zone.name);
    zone.mem.physical = false;
    zone.name[0] = 0;
    DB_ClearZoneSlot(zoneIndex);
    DB_RemoveFromLoadOrder(zoneIndex);
}

// ---------------------------------------------------------------------------
// Unloading assets

static bool DB_IsActiveEntry(AssetEntry *entry)
{
    return entry->name && entry->type >= 0 && entry->type < ASSET_TYPE_COUNT &&
           DB_FindAssetEntry(entry->type, entry->name) == entry;
}

// A lasting copy of an asset's name (zone memory is about to go). Interning
// may print or raise an error, so it never runs under the registry's write
// lock: DB_InternUnloadNames interns every name an unload may keep before the
// lock is taken, and this finds it again.
static void DB_InternAssetName(const char *name)
{
    if (name)
        Scr_InternString(name, SCR_STRING_USER_ASSETS, static_cast<int>(strlen(name)) + 1);
}

static const char *DB_KeepName(const char *name)
{
    ScrStringId id = Scr_FindStringIdOfText(name);
    if (!id) // every kept name is interned beforehand; this is a last resort
        id = Scr_InternString(name, SCR_STRING_USER_ASSETS, static_cast<int>(strlen(name)) + 1);
    return Scr_StringText(id);
}

// Before the write lock: interns the names an unload of the zones marked in
// unloading[] may keep (the zones' own assets become placeholders by name; the
// placeholders kept afterwards carry their own or their default's name), then
// moves the asset strings to the prune user that DB_FinishPrune releases.
static void DB_InternUnloadNames(const bool *unloading)
{
    {
        RwSpinReadScope lock(DB_RegistryLock());
        for (int type = 0; type < ASSET_TYPE_COUNT; ++type)
            DB_InternAssetName(DB_GetDefaultAssetName(type));
        for (int index = 1; index < DB_EntryLimit(); ++index)
        {
            AssetEntry *entry = DB_EntryAt(index);
            if (!DB_IsActiveEntry(entry))
                continue;
            if (entry->zoneIndex == 0 || (entry->zoneIndex <= ZONE_MAX_ZONES && unloading[entry->zoneIndex]))
                DB_InternAssetName(entry->name);
        }
    }
    Scr_ShiftUserStrings();
}

// Names of the placeholders the prune keeps, given their asset user again
// once the write lock is released.
static ScrStringId s_keptNames[XASSET_ENTRY_POOL_SIZE];
static int s_keptNameCount;

// After the write lock: the kept names take the asset user again, and what is
// left of the strings the unloaded assets held goes.
static void DB_FinishPrune()
{
    for (int i = 0; i < s_keptNameCount; ++i)
        Scr_AddStringUser(SCR_STRING_USER_ASSETS, s_keptNames[i]);
    s_keptNameCount = 0;
    Scr_ReleaseUserStrings(SCR_STRING_USER_ASSETS_PRUNE);
}

// The entry keeps its name and record but takes the default's contents.
static bool DB_MakePlaceholder(AssetEntry *entry)
{
    const AssetHeader def = DB_FindDefaultHeader(entry->type);
    if (!def.data || def.data == entry->header.data)
        return false;
    const char *name = DB_KeepName(entry->name);
    if (DB_AssetTypeHasRecords(entry->type))
    {
        memcpy(entry->header.data, def.data, static_cast<size_t>(DB_AssetRecordSize(entry->type)));
        DB_SetAssetName(entry->type, entry->header, name);
    }
    else
    {
        entry->header = def;
    }
    entry->name = name;
    entry->zoneIndex = 0;
    return true;
}

// Write lock held (by lock). A record the program still holds cannot go:
// that ends the process, with the lock given back first.
static void DB_RunUnloadHook(AssetEntry *entry, RwSpinWriteScope *lock)
{
    if (const char *refusal = DB_UnloadAssetRecord(entry->type, entry->header))
    {
        lock->Release();
        Com_FatalExit("%s", refusal);
    }
}

// Write lock held (by lock, released before the process ends). Puts every
// asset of the zone back to its older version, to a placeholder made from its
// type's default, or removes it. keepHeld: without createDefaults, an asset
// under a name already interned still becomes a placeholder, since its header
// may be held (a zone whose load failed, after it filled a placeholder handed
// out before). Whether it was looked up does not tell: another zone's asset
// holds the placeholder it was given by name, and the recovery from an error
// clears every use flag. A kept placeholder nothing holds goes at the next
// prune. Nothing is interned here, as the failed load is taken back while its
// error unwinds.
static void DB_UnloadZoneAssets(int zoneIndex, bool createDefaults, RwSpinWriteScope *lock, bool keepHeld = false)
{
    for (int index = 1; index < DB_EntryLimit(); ++index)
    {
        AssetEntry *entry = DB_EntryAt(index);
        if (!DB_IsActiveEntry(entry))
            continue;
        if (entry->zoneIndex == zoneIndex)
        {
            if (entry->inUse && createDefaults)
                DB_MarkAssetReferences(entry);
            // A zone that brought a name twice left its first version next
            // in the chain: the versions of this zone go one after another,
            // each through its kind's unload hook.
            while (entry->zoneIndex == zoneIndex)
            {
                DB_RunUnloadHook(entry, lock);
                if (!entry->nextOverride)
                    break;
                AssetEntry *older = DB_EntryAt(entry->nextOverride);
                DB_CopyEntryContents(entry, older);
                entry->name = DB_AssetName(entry->type, entry->header);
                entry->nextOverride = older->nextOverride;
                DB_ReleaseAssetEntry(older);
            }
            // Still this zone's: no older version is left to take over.
            const bool keep = createDefaults || (keepHeld && Scr_FindStringIdOfText(entry->name) != 0);
            if (entry->zoneIndex == zoneIndex && (!keep || !DB_MakePlaceholder(entry)))
            {
                if (createDefaults && DB_GetDefaultAssetName(entry->type))
                {
                    const int type = entry->type;
                    lock->Release();
                    Com_FatalExit("Could not load default asset for asset type '%s'", DB_AssetTypeName(type));
                }
                DB_RemoveAssetEntry(entry);
                continue;
            }
        }
        for (AssetEntry *prev = entry; prev->nextOverride;)
        {
            AssetEntry *older = DB_EntryAt(prev->nextOverride);
            if (older->zoneIndex == zoneIndex)
            {
                DB_RunUnloadHook(older, lock);
                prev->nextOverride = older->nextOverride;
                DB_ReleaseAssetEntry(older);
            }
            else
            {
                prev = older;
            }
        }
    }
}

// Write lock held, before the zones marked in unloading[] give their assets
// back: marks the kinds with a version of their default in one of them.
static void DB_KindsWithDefaultsIn(const bool *unloading, bool *types)
{
    for (int type = 0; type < ASSET_TYPE_COUNT; ++type)
    {
        types[type] = false;
        const char *defaultName = DB_GetDefaultAssetName(type);
        for (const AssetEntry *version = defaultName ? DB_FindAssetEntry(type, defaultName) : nullptr; version;
             version = DB_EntryAt(version->nextOverride))
        {
            if (version->zoneIndex <= ZONE_MAX_ZONES && unloading[version->zoneIndex])
                types[type] = true;
        }
    }
}

// Write lock held, after the zones' assets went back. A placeholder holds a
// copy of its kind's default as some zone brought it; of the kinds marked,
// that zone may be one that went, so every placeholder takes the version
// that placeholders are made from now, which lies in a zone that stays.
static void DB_RefreshPlaceholders(const bool *types)
{
    for (int index = 1; index < DB_EntryLimit(); ++index)
    {
        AssetEntry *entry = DB_EntryAt(index);
        if (!DB_IsActiveEntry(entry) || entry->zoneIndex != 0 || !types[entry->type])
            continue;
        // A missing sound made by a lookup plays nothing: no alias of any
        // zone to leave, and it keeps playing nothing.
        if (entry->type == ASSET_TYPE_SOUND && !entry->header.sound->head)
            continue;
        DB_MakePlaceholder(entry);
    }
}

// Write lock held. Removes the placeholders of the kinds marked.
static void DB_RemovePlaceholders(const bool *types)
{
    for (int index = 1; index < DB_EntryLimit(); ++index)
    {
        AssetEntry *entry = DB_EntryAt(index);
        if (DB_IsActiveEntry(entry) && entry->zoneIndex == 0 && types[entry->type])
            DB_RemoveAssetEntry(entry);
    }
}

// A zone asset named by an asset string of its own (a model that took
// another zone's contents) keeps that name through the prune.
static void DB_KeepOwnName(const AssetEntry *entry)
{
    const ScrStringId id = Scr_FindStringIdOfText(entry->name);
    if (id && Scr_StringText(id) == entry->name && s_keptNameCount < XASSET_ENTRY_POOL_SIZE)
        s_keptNames[s_keptNameCount++] = id;
}

// Write lock held, after DB_InternUnloadNames. Removes the placeholders
// nothing uses and notes the names of the others for DB_FinishPrune, which
// releases the asset strings no remaining asset uses. The older versions in
// the override chains mark what they use too: they hold zone data and come
// back when the newer version's zone goes.
static void DB_PruneAfterUnload()
{
    s_keptNameCount = 0;
    for (int index = 1; index < DB_EntryLimit(); ++index)
    {
        AssetEntry *entry = DB_EntryAt(index);
        if (!DB_IsActiveEntry(entry))
            continue;
        if (entry->zoneIndex != 0)
        {
            DB_MarkAssetReferences(entry);
            DB_KeepOwnName(entry);
        }
        for (int older = entry->nextOverride; older; older = DB_EntryAt(older)->nextOverride)
            DB_MarkAssetReferences(DB_EntryAt(older));
    }
    for (int index = 1; index < DB_EntryLimit(); ++index)
    {
        AssetEntry *entry = DB_EntryAt(index);
        if (!DB_IsActiveEntry(entry) || entry->zoneIndex != 0)
            continue;
        if (!entry->inUse)
        {
            DB_RemoveAssetEntry(entry);
            continue;
        }
        const char *name = DB_KeepName(entry->name);
        if (DB_AssetTypeHasRecords(entry->type))
            DB_SetAssetName(entry->type, entry->header, name);
        entry->name = name;
        if (s_keptNameCount < XASSET_ENTRY_POOL_SIZE)
            s_keptNames[s_keptNameCount++] = Scr_FindStringIdOfText(name);
    }
}

// Around every unload or relink, what points into zone memory lets go and is
// rebuilt by name afterwards.
static void DB_BeginAssetRebind()
{
    if (s_zones.rebindBegun)
        return;
    s_zones.rebindBegun = true;
    Com_ReleaseAllDObjModels();
}

static void DB_EndAssetRebind()
{
    if (!s_zones.rebindBegun)
        return;
    s_zones.rebindBegun = false;
    Com_RebuildAllDObjs();
    BG_RefreshAllWeaponDefs();
    R_MarkAssetsChanged();
}

// ---------------------------------------------------------------------------
// Loading

static int DB_FreeZoneSlot()
{
    for (int i = 1; i <= ZONE_MAX_ZONES; ++i)
    {
        if (!s_zones.zones[i].name[0])
            return i;
    }
    return 0;
}

namespace
{
// Takes back a zone whose load failed: its assets, memory and slot, so that a
// caller that survives the error (tests, tools) keeps a consistent registry.
struct ZoneLoadGuard
{
    int zoneIndex;
    bool done;
    ~ZoneLoadGuard()
    {
        if (done || !zoneIndex)
            return;
        DB_CloseZoneStream();
        {
            RwSpinWriteScope lock(DB_RegistryLock());
            // Placeholders made during the load are copies of their kind's
            // default; where that default is this zone's, they point into
            // its memory. Where another version of the default stays, every
            // placeholder of the kind takes it (those made before the load
            // are held by whoever looked them up); else they go with the zone.
            bool ownDefaults[ASSET_TYPE_COUNT];
            for (int type = 0; type < ASSET_TYPE_COUNT; ++type)
                ownDefaults[type] = DB_DefaultZoneIndex(type) == zoneIndex;
            DB_DropDeferredLinks(zoneIndex);
            DB_UnloadZoneAssets(zoneIndex, false, &lock, true);
            bool refreshed[ASSET_TYPE_COUNT];
            for (int type = 0; type < ASSET_TYPE_COUNT; ++type)
            {
                refreshed[type] = ownDefaults[type] && DB_FindDefaultHeader(type).data;
                ownDefaults[type] = ownDefaults[type] && !refreshed[type];
            }
            DB_RefreshPlaceholders(refreshed);
            DB_RemovePlaceholders(ownDefaults);
        }
        Zone &zone = s_zones.zones[zoneIndex];
        if (zone.mem.physical)
            PhysMem_EndAlloc(zone.memType, zone.name);
        DB_FreeZoneMemory(zoneIndex, nullptr);
        DB_SetLoadingZone(0);
        s_loaderBusy.store(false);
        s_loaderParked.store(true);
    }
};
} // namespace

// Takes a slot for the zone and loads it from source (the stream closes a file).
static void DB_LoadZoneFromSource(const char *name, int flags, const ZoneStreamSource &source, int location,
                                  int fileSize)
{
    const int zoneIndex = DB_FreeZoneSlot();
    if (!zoneIndex)
    {
        if (source.fd >= 0)
            close(source.fd);
        Com_Error(ERR_DROP, "Max zone count exceeded");
    }
    Zone &zone = s_zones.zones[zoneIndex];
    zone = Zone{};
    I_strncpyz(zone.name, sizeof(zone.name), name);
    zone.flags = flags;
    zone.fileSize = fileSize;
    zone.location = location;
    s_zones.loadOrder[s_zones.zoneCount++] = zoneIndex;
    DB_SetZoneSlot(zoneIndex, zone.name, flags);
    if (flags & ZONE_FLAG_MOD)
        I_strncpyz(s_zones.modZoneName, sizeof(s_zones.modZoneName), name);

    s_loaderBusy.store(true);
    while (s_gpuReleaseRequested.load())
        Sys_SleepMsec(25);
    s_loaderParked.store(false);

    zone.memType = DB_ZoneMemoryType(flags);
    ZoneLoadGuard guard{zoneIndex, false};
    // Marked at once: a load that fails before its blocks are taken must
    // still close and free its allocation, or every failed zone keeps one
    // open until the pool's table of allocations is full.
    zone.mem.physical = PMem_IsActive();
    if (zone.mem.physical)
        PhysMem_BeginAlloc(zone.memType, zone.name);
    DB_SetLoadingZone(zoneIndex);

    ZoneStreamSetup setup{};
    setup.zoneName = zone.name;
    setup.mem = &zone.mem;
    setup.memType = zone.memType;
    setup.zoneIndex = zoneIndex;
    setup.source = source;
    setup.wantProgress = (flags & ZONE_FLAG_PROGRESS) != 0;
    DB_InitZoneStream(setup);
    DB_LoadZoneFile();

    if (zone.mem.physical)
        PhysMem_EndAlloc(zone.memType, zone.name);
    guard.done = true;
    s_loaderBusy.store(false);
    s_loaderParked.store(true);
}

void DB_LoadZoneFromMemory(const char *name, int flags, const uint8_t *bytes, size_t size)
{
    DB_EnsurePools();
    DB_LoadZoneFromSource(name, flags, ZoneStreamSource{-1, bytes, size}, ZONE_LOCATION_LANGUAGE,
                          static_cast<int>(size));
}

bool DB_LoadZone(const char *name, int flags)
{
    DB_EnsurePools();
    int location = ZONE_LOCATION_LANGUAGE;
    int fd = -1;
    char path[ZONE_PATH_SIZE] = "";
    if (!I_CompareNoCase(name, "mp_patch"))
    {
        // "update:" names a drive this platform does not have: that open fails.
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Loading mp_patch.ff from disc, not from the update drive\n");
        fd = DB_OpenZonePath(ZONE_LOCATION_LANGUAGE, name);
        if (fd < 0)
        {
            DB_BuildZonePath(ZONE_LOCATION_LANGUAGE, name, path);
            Com_PrintChannel(CON_CHANNEL_FILES, "WARNING: Could not find zone '%s'\n", path);
            return false;
        }
    }
    else
    {
        if (DB_GameFolderName()[0])
            fd = DB_OpenZoneFileAlt(name, &location);
        if (fd < 0)
        {
            location = ZONE_LOCATION_LANGUAGE;
            fd = DB_OpenZonePath(ZONE_LOCATION_LANGUAGE, name);
        }
        if (fd < 0)
        {
            if (!DB_BuildZonePath(ZONE_LOCATION_LANGUAGE, name, path))
                I_strncpyz(path, sizeof(path), name);
            if (strstr(name, "_load"))
            {
                Com_PrintChannel(CON_CHANNEL_FILES, "WARNING: Could not find zone '%s'\n", path);
                return false;
            }
            DB_SignalResultsReady();
            Com_Error(ERR_DROP, "ERROR: Could not find zone '%s'\n", path);
        }
    }

    struct stat st;
    const int fileSize = fstat(fd, &st) == 0 ? static_cast<int>(st.st_size) : 0;
    DB_LoadZoneFromSource(name, flags, ZoneStreamSource{fd, nullptr, 0}, location, fileSize);
    return true;
}

static void DB_LoadQueuedZones()
{
    const int count = s_zones.pendingCount;
    s_zones.pendingCount = 0;
    for (int i = 0; i < count; ++i)
    {
        DB_LoadZone(s_zones.queue[i].name, s_zones.queue[i].flags);
        s_zones.notYetLoaded.fetch_sub(1);
    }
    DB_SignalResultsReady();
}

void DB_ThreadBody(int)
{
    for (;;)
    {
        Sys_WaitEvent(DB_Event(DATABASE_EVENT_WORK_QUEUED), -1);
        Sys_CheckThreadGate();
        // A load that fails on this thread leaves nothing the program could
        // continue with: the error ends the process with its text.
        if (!Com_Guarded([] { DB_LoadQueuedZones(); }))
            Com_FatalExit("%s", Com_ErrorMessageShown());
    }
}

static void DB_QueueZoneLoads(const ZoneLoadRequest *requests, int count)
{
    int named = 0;
    for (int i = 0; i < count; ++i)
    {
        if (!requests[i].name)
            continue;
        if (!DB_IsValidZoneName(requests[i].name))
            Com_Error(ERR_DROP, "Zone name '%s' is not a valid zone name", requests[i].name);
        named++;
    }
    if (!named)
        return;
    if (named > ZONE_MAX_QUEUED || s_zones.zoneCount + named > ZONE_MAX_ZONES)
        Com_Error(ERR_DROP, "Max zone count exceeded");

    int queued = 0;
    for (int i = 0; i < count; ++i)
    {
        if (!requests[i].name)
            continue;
        I_strncpyz(s_zones.queue[queued].name, ZONE_NAME_SIZE, requests[i].name);
        s_zones.queue[queued].flags = requests[i].allocFlags;
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Loading fastfile %s\n", s_zones.queue[queued].name);
        queued++;
    }
    s_zones.notYetLoaded.store(queued);
    s_zones.pendingCount = queued;
    if (!DB_ThreadRunning())
    {
        DB_LoadQueuedZones();
        return;
    }
    Sys_ResetEvent(DB_Event(DATABASE_EVENT_IDLE));
    Sys_ResetEvent(DB_Event(DATABASE_EVENT_RESULTS_READY));
    Sys_SetEvent(DB_Event(DATABASE_EVENT_WORK_QUEUED));
}

void DB_LoadZones(const ZoneLoadRequest *requests, int count, int sync)
{
    DB_EnsurePools();
    // The sets the warm-up still waits for may be about to go; what this
    // call loads queues itself again.
    Material_ClearWarmupQueue();
    DB_WaitForResults();
    DB_SyncLoaderResults();

    // What is unloaded is known before the write lock is taken, so that the
    // rebind and the string interning happen outside it.
    bool unloading[ZONE_MAX_ZONES + 1] = {};
    bool unloaded = false;
    for (int r = 0; r < count; ++r)
    {
        for (int i = 0; i < s_zones.zoneCount; ++i)
        {
            const int zoneIndex = s_zones.loadOrder[i];
            if (s_zones.zones[zoneIndex].flags & requests[r].freeFlags)
                unloading[zoneIndex] = unloaded = true;
        }
    }
    static ZoneUnloadLog unloadLog;
    unloadLog.count = 0;
    if (unloaded)
    {
        DB_BeginAssetRebind();
        DB_InternUnloadNames(unloading);
        RwSpinWriteScope lock(DB_RegistryLock());
        bool refreshedKinds[ASSET_TYPE_COUNT];
        DB_KindsWithDefaultsIn(unloading, refreshedKinds);
        for (int r = 0; r < count; ++r)
        {
            for (int i = s_zones.zoneCount - 1; i >= 0; --i)
            {
                const int zoneIndex = s_zones.loadOrder[i];
                if (s_zones.zones[zoneIndex].flags & requests[r].freeFlags)
                    DB_UnloadZoneAssets(zoneIndex, true, &lock);
            }
        }
        DB_RefreshPlaceholders(refreshedKinds);
        {
            DB_PruneAfterUnload();
            // Memory goes back by these bits, in this order; a bit outside them
            // resets assets but keeps its zones' memory.
            static const int freeBits[] = {64, 32, 16, 8, 4, 1};
            for (int r = 0; r < count; ++r)
            {
                for (int bit : freeBits)
                {
                    if (!(requests[r].freeFlags & bit))
                        continue;
                    for (int i = s_zones.zoneCount - 1; i >= 0; --i)
                    {
                        const int zoneIndex = s_zones.loadOrder[i];
                        if (s_zones.zones[zoneIndex].flags & bit)
                            DB_FreeZoneMemory(zoneIndex, &unloadLog);
                    }
                }
            }
        }
    }
    if (unloaded)
    {
        DB_FinishPrune();
        DB_PrintUnloadLog(unloadLog);
        DB_EndAssetRebind();
        // Sets that came back to an older version carry that version's remap.
        Material_RemapAllTechniqueSets();
    }

    if (sync)
        DB_BeginAssetRebind();
    DB_SetLinkNow(sync != 0);
    DB_QueueZoneLoads(requests, count);
    // Loaded on this thread: what waits in the copy list links right away.
    if (!DB_ThreadRunning())
        DB_SyncLoaderResults();
    if (sync)
    {
        DB_WaitForResults();
        DB_EndAssetRebind();
    }
}

void DB_LoadZoneNow(const char *name, int flags)
{
    DB_EnsurePools();
    DB_WaitForResults();
    DB_SyncLoaderResults();
    if (!DB_IsValidZoneName(name))
        Com_Error(ERR_DROP, "Zone name '%s' is not a valid zone name", name);
    if (s_zones.zoneCount >= ZONE_MAX_ZONES)
        Com_Error(ERR_DROP, "Max zone count exceeded");
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "Loading fastfile %s\n", name);
    // Linked as each asset registers: a failed load takes its assets back
    // with it and nothing waits in the copy list.
    struct LinkNowScope
    {
        LinkNowScope() { DB_SetLinkNow(true); }
        ~LinkNowScope() { DB_SetLinkNow(false); }
    };
    DB_BeginAssetRebind();
    {
        LinkNowScope linkNow;
        DB_LoadZone(name, flags);
    }
    // After a failed load the rebind stays open until the next load or
    // unload ends it.
    DB_EndAssetRebind();
}

void DB_SyncLoaderResults()
{
    if (DB_ThreadRunning())
    {
        if (Sys_IsEventSet(DB_Event(DATABASE_EVENT_IDLE)) ||
            !Sys_IsEventSet(DB_Event(DATABASE_EVENT_RESULTS_READY)))
            return;
    }
    bool linked = false;
    if (DB_CopyListCount() == 0)
        R_MarkAssetsChanged();
    else
    {
        const bool onMain = Sys_IsMainThread();
        const int depth = onMain ? R_TakeDeviceForSync() : 0;
        DB_BeginAssetRebind();
        DB_LinkCopyList();
        DB_EndAssetRebind();
        if (onMain)
            R_RestoreDeviceLends(depth);
        linked = true;
    }
    if (DB_ThreadRunning())
        Sys_SetEvent(DB_Event(DATABASE_EVENT_IDLE));
    // A replaced technique set arrived unmapped. Once idle: the remap's
    // lookups must not wait for the results linked here.
    if (linked)
        Material_RemapAllTechniqueSets();
}

void DB_FinishPendingLoads()
{
    DB_WaitForResults();
    DB_SyncLoaderResults();
}

void DB_UnloadAllZones()
{
    DB_WaitForResults();
    DB_SyncLoaderResults();
    bool unloading[ZONE_MAX_ZONES + 1] = {};
    DB_InternUnloadNames(unloading);
    {
        RwSpinWriteScope lock(DB_RegistryLock());
        for (int i = s_zones.zoneCount - 1; i >= 0; --i)
            DB_UnloadZoneAssets(s_zones.loadOrder[i], false, &lock);
        DB_PruneAfterUnload();
    }
    DB_FinishPrune();
    Material_ClearWarmupQueue();
    // Every entry goes back to the registry's pools with the zones.
    DB_ResetRegistry();
    R_MarkAssetsChanged();
    R_MarkMaterialListChanged();
    while (s_zones.zoneCount > 0)
        DB_FreeZoneMemory(s_zones.loadOrder[s_zones.zoneCount - 1], nullptr);
    DB_SetCodePostGfxLoaded(false);
}

// ---------------------------------------------------------------------------
// GPU buffers

void DB_ReleaseZoneGpuBuffers()
{
    s_gpuReleaseRequested.store(true);
    DB_SetGpuReleaseRequested(true);
    while (s_loaderBusy.load() && !s_loaderParked.load() && !DB_LoaderParked())
        Sys_SleepMsec(0);
    RwSpinReadScope lock(DB_RegistryLock());
    for (int i = 0; i < s_zones.zoneCount; ++i)
        DB_FreeZoneGpuBuffers(&s_zones.zones[s_zones.loadOrder[i]].mem);
}

void DB_RestoreZoneGpuBuffers()
{
    // No renderer creates device buffers yet: there is nothing to recreate.
    s_loaderParked.store(!s_loaderBusy.load());
    s_gpuReleaseRequested.store(false);
    DB_SetGpuReleaseRequested(false);
}

// ---------------------------------------------------------------------------
// Pure lists

namespace
{
struct ListWriter
{
    char *out;
    int used;
    void Add(const char *text)
    {
        if (used > 0 && used < ZONE_LIST_MAX_CHARS)
            out[used++] = ' ';
        for (; *text && used < ZONE_LIST_MAX_CHARS; ++text)
            out[used++] = *text;
        out[used] = 0;
    }
};
} // namespace

static bool DB_IsListedZone(const Zone &zone)
{
    return zone.name[0] && I_CompareNoCaseN(zone.name, "localized_", 10) != 0;
}

static bool DB_DedicatedServer()
{
    return Dvar_IsInitialized() && Dvar_ReadIntByName("dedicated") != 0;
}

// A zone name with "_load" appended.
constexpr int ZONE_LOAD_NAME_SIZE = ZONE_NAME_SIZE + 8;

// A dedicated server also publishes the "_load" zone of a user map when its
// file exists; its name goes to loadName.
static bool DB_DedicatedLoadCompanion(const Zone &zone, char (&loadName)[ZONE_LOAD_NAME_SIZE])
{
    if (zone.location != ZONE_LOCATION_USERMAP || !DB_DedicatedServer())
        return false;
    I_FormatToBuffer(loadName, sizeof(loadName), "%s_load", zone.name);
    return DB_ZoneFileExists(loadName, ZONE_LOCATION_USERMAP);
}

const char *DB_ZoneChecksumList()
{
    ListWriter list{s_zones.checksumList, 0};
    list.out[0] = 0;
    for (int i = 1; i <= ZONE_MAX_ZONES; ++i)
    {
        const Zone &zone = s_zones.zones[i];
        if (!DB_IsListedZone(zone))
            continue;
        char text[32];
        I_FormatToBuffer(text, sizeof(text), "%i", zone.fileSize);
        list.Add(text);
        char loadName[ZONE_LOAD_NAME_SIZE];
        if (DB_DedicatedLoadCompanion(zone, loadName))
        {
            I_FormatToBuffer(text, sizeof(text), "%i", DB_ZoneFileSize(loadName, ZONE_LOCATION_USERMAP));
            list.Add(text);
        }
    }
    return s_zones.checksumList;
}

const char *DB_ZoneNameList()
{
    ListWriter list{s_zones.nameList, 0};
    list.out[0] = 0;
    for (int i = 1; i <= ZONE_MAX_ZONES; ++i)
    {
        const Zone &zone = s_zones.zones[i];
        if (!DB_IsListedZone(zone))
            continue;
        char text[ZONE_PATH_SIZE];
        if (zone.location == ZONE_LOCATION_MOD)
            I_FormatToBuffer(text, sizeof(text), "%s/%s", DB_GameFolderName(), zone.name);
        else if (zone.location == ZONE_LOCATION_USERMAP)
            I_FormatToBuffer(text, sizeof(text), "usermaps/%s", zone.name);
        else
            I_strncpyz(text, sizeof(text), zone.name);
        list.Add(text);
        char loadName[ZONE_LOAD_NAME_SIZE];
        if (DB_DedicatedLoadCompanion(zone, loadName))
        {
            I_FormatToBuffer(text, sizeof(text), "usermaps/%s", loadName);
            list.Add(text);
        }
    }
    return s_zones.nameList;
}

// ---------------------------------------------------------------------------
// Queries and the mod zone

int DB_LoadedZoneCount()
{
    return s_zones.zoneCount;
}

const char *DB_LoadedZoneName(int order)
{
    return order >= 0 && order < s_zones.zoneCount ? s_zones.zones[s_zones.loadOrder[order]].name : "";
}

bool DB_IsZoneLoaded(const char *name)
{
    for (int i = 0; i < s_zones.zoneCount; ++i)
    {
        if (!I_CompareNoCase(s_zones.zones[s_zones.loadOrder[i]].name, name))
            return true;
    }
    return false;
}

void DB_ReloadModZone()
{
    if (!s_zones.modZoneName[0])
        return;
    char name[ZONE_NAME_SIZE];
    I_strncpyz(name, sizeof(name), s_zones.modZoneName);
    Com_SyncRenderThread();
    const ZoneLoadRequest requests[2] = {{nullptr, 0, ZONE_FLAG_MOD}, {name, ZONE_FLAG_MOD, ZONE_FLAG_MOD}};
    DB_LoadZones(requests, 2, 1);
}
