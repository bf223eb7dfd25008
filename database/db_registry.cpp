// Asset registry: pools, entries, the name hash, linking with overrides and
// placeholders, and the lookups every subsystem makes.
//
// An entry owns one record of its type's pool. The active entry of a name is
// the one in the hash bucket; older versions of the same asset (from zones
// with smaller flags, or displaced by a newer zone) hang off it in the override
// chain, in falling zone-flags order. Contents move between records by copy, so
// the active record's address never changes.
//
// Locking: lookups take the read side of the registry lock, every change the
// write side. Every error raised while the write side is held releases it
// first (DB_ReleaseWriteLockForError), so an unwinding thread never leaves the
// registry locked.
#include "database/db_registry.h"

#include "animation/xanim.h"
#include "animation/xmodel.h"
#include "collision/cm_public.h"
#include "database/db_bsp.h"
#include "database/db_records.h"
#include "database/fs.h"
#include "physics/phys_preset.h"
#include "player/bg_weapons.h"
#include "renderer/device/r_material.h"
#include "renderer/device/r_zone_assets.h"
#include "sound/snd.h"
#include "script/scr_string.h"
#include "universal/com_error.h"
#include "universal/com_memory.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "universal/threads.h"
#include "win32/sys_clock.h"
#include "win32/sys_critsect.h"

#include <atomic>
#include <cassert>
#include <cstring>
#include <type_traits>

// ---------------------------------------------------------------------------
// Type tables

namespace
{
// How the registry handles a kind's records.
enum AssetRecordKind
{
    ASSET_RECORDS_NATIVE,  // pool of native records; contents move by copy
    ASSET_RECORDS_NONE,    // the kind has no handlers at all
    ASSET_RECORDS_REFUSED, // the kind has a pool entry but no record: every allocation fails
    ASSET_RECORDS_SINGLE,  // one record per level, kept by pointer: allocation gives none
};

// Runs before a record's contents are copied over another's: destination
// is the record that stays, source the one whose contents arrive.
typedef void (*AssetCopyHook)(void *destination, void *source, bool destinationIsPlaceholder);

struct AssetTypeInfo
{
    const char *name;
    int poolSize;
    const char *defaultName; // null: no default asset
    AssetRecordKind records;
    int recordSize;                                   // native kinds only
    const char *(*getName)(AssetHeader header);       // native kinds only
    void (*setName)(AssetHeader header, const char *name);
    void *pool;                                       // native kinds only: poolSize records
    int *freeList;                                    // native kinds only: poolSize indices
    AssetCopyHook copyHook = nullptr;
};

// Name members of the native records.
template <typename T, const char *T::*Name>
const char *RecordGetName(AssetHeader h)
{
    return static_cast<const T *>(h.data)->*Name;
}
template <typename T, const char *T::*Name>
void RecordSetName(AssetHeader h, const char *name)
{
    static_cast<T *>(h.data)->*Name = name;
}

// Menus are named by their window part.
const char *DB_MenuGetName(AssetHeader h)
{
    return static_cast<const MenuDef *>(h.data)->window.name;
}
void DB_MenuSetName(AssetHeader h, const char *name)
{
    static_cast<MenuDef *>(h.data)->window.name = name;
}

// A menu's contents give way to a newer version: the running state of its
// window, and of each item the newer version names alike, carries over; no
// item of the newer version keeps focus.
void DB_MenuCopyHook(void *destination, void *source, bool)
{
    const MenuDef *active = static_cast<const MenuDef *>(destination);
    MenuDef *incoming = static_cast<MenuDef *>(source);
    incoming->window.dynamicFlags = active->window.dynamicFlags;
    if (!incoming->items)
        return;
    for (int k = 0; k < incoming->itemCount; ++k)
    {
        ItemDef *item = incoming->items[k];
        if (!item)
            continue;
        if (item->window.name && active->items)
        {
            for (int a = 0; a < active->itemCount; ++a)
            {
                const ItemDef *old = active->items[a];
                if (old && old->window.name && strcmp(old->window.name, item->window.name) == 0)
                {
                    item->window.dynamicFlags = old->window.dynamicFlags;
                    break;
                }
            }
        }
        item->window.dynamicFlags &= ~2;
    }
}

// Pool capacities: what the largest maps and front end need, fixed so that
// registering never allocates.
constexpr int POOL_LOCALIZE = 6144;
constexpr int POOL_RAWFILE = 1024;
constexpr int POOL_STRINGTABLE = 50;
constexpr int POOL_XANIM = 4096;
constexpr int POOL_XMODEL = 1000;
constexpr int POOL_MATERIAL = 2048;
constexpr int POOL_TECHNIQUE_SET = 1024;
constexpr int POOL_IMAGE = 2400;
constexpr int POOL_SOUND = 16000;
constexpr int POOL_SOUND_CURVE = 64;
constexpr int POOL_LOADED_SOUND = 1200;
constexpr int POOL_MAP_ENTS = 2;
constexpr int POOL_MODEL_PIECES = 64;
constexpr int POOL_PHYS_PRESET = 64;
constexpr int POOL_LIGHT_DEF = 32;
constexpr int POOL_FONT = 16;
constexpr int POOL_MENU_LIST = 128;
constexpr int POOL_MENU = 640;
constexpr int POOL_WEAPON = 128;
constexpr int POOL_FX = 400;
constexpr int POOL_IMPACT_FX = 4;

LocalizeEntry s_localizePool[POOL_LOCALIZE];
RawFile s_rawFilePool[POOL_RAWFILE];
StringTable s_stringTablePool[POOL_STRINGTABLE];
XAnim s_xanimPool[POOL_XANIM];
XModel s_xmodelPool[POOL_XMODEL];
Material s_materialPool[POOL_MATERIAL];
MaterialTechniqueSet s_techniqueSetPool[POOL_TECHNIQUE_SET];
TextureImage s_imagePool[POOL_IMAGE];
SoundAliasList s_soundPool[POOL_SOUND];
SoundCurve s_soundCurvePool[POOL_SOUND_CURVE];
LoadedSound s_loadedSoundPool[POOL_LOADED_SOUND];
MapEntityString s_mapEntsPool[POOL_MAP_ENTS];
XModelPieces s_modelPiecesPool[POOL_MODEL_PIECES];
PhysPreset s_physPresetPool[POOL_PHYS_PRESET];
LightDef s_lightDefPool[POOL_LIGHT_DEF];
Font s_fontPool[POOL_FONT];
MenuList s_menuListPool[POOL_MENU_LIST];
MenuDef s_menuPool[POOL_MENU];
WeaponDef s_weaponPool[POOL_WEAPON];
FxEffectDef s_fxPool[POOL_FX];
FxImpactTable s_impactFxPool[POOL_IMPACT_FX];

// Largest native record: the override path saves one record on the stack.
constexpr int ASSET_MAX_RECORD_SIZE = 4096;

int s_localizeFree[POOL_LOCALIZE];
int s_rawFileFree[POOL_RAWFILE];
int s_stringTableFree[POOL_STRINGTABLE];
int s_xanimFree[POOL_XANIM];
int s_xmodelFree[POOL_XMODEL];
int s_materialFree[POOL_MATERIAL];
int s_techniqueSetFree[POOL_TECHNIQUE_SET];
int s_imageFree[POOL_IMAGE];
int s_soundFree[POOL_SOUND];
int s_soundCurveFree[POOL_SOUND_CURVE];
int s_loadedSoundFree[POOL_LOADED_SOUND];
int s_mapEntsFree[POOL_MAP_ENTS];
int s_modelPiecesFree[POOL_MODEL_PIECES];
int s_physPresetFree[POOL_PHYS_PRESET];
int s_lightDefFree[POOL_LIGHT_DEF];
int s_fontFree[POOL_FONT];
int s_menuListFree[POOL_MENU_LIST];
int s_menuFree[POOL_MENU];
int s_weaponFree[POOL_WEAPON];
int s_fxFree[POOL_FX];
int s_impactFxFree[POOL_IMPACT_FX];

template <typename T>
constexpr int NativeRecordSize()
{
    static_assert(sizeof(T) <= ASSET_MAX_RECORD_SIZE, "raise ASSET_MAX_RECORD_SIZE");
    static_assert(std::is_trivially_copyable_v<T>, "records move by copy");
    return static_cast<int>(sizeof(T));
}

#define NATIVE_RECORD(Type, nameMember, pool, freeList)                                                       \
    ASSET_RECORDS_NATIVE, NativeRecordSize<Type>(), RecordGetName<Type, &Type::nameMember>,                  \
        RecordSetName<Type, &Type::nameMember>, pool, freeList
#define SINGLE_RECORD(Type) \
    ASSET_RECORDS_SINGLE, 0, RecordGetName<Type, &Type::name>, RecordSetName<Type, &Type::name>, nullptr, nullptr
#define NO_RECORD ASSET_RECORDS_NONE, 0, nullptr, nullptr, nullptr, nullptr

// The one place that says how each kind keeps its records.
const AssetTypeInfo s_assetTypes[] = {
    {"xmodelpieces", POOL_MODEL_PIECES, nullptr,
     NATIVE_RECORD(XModelPieces, name, s_modelPiecesPool, s_modelPiecesFree)},
    {"physpreset", POOL_PHYS_PRESET, "default", NATIVE_RECORD(PhysPreset, name, s_physPresetPool, s_physPresetFree)},
    {"xanim", POOL_XANIM, "void", NATIVE_RECORD(XAnim, name, s_xanimPool, s_xanimFree)},
    {"xmodel", POOL_XMODEL, "void", NATIVE_RECORD(XModel, name, s_xmodelPool, s_xmodelFree)},
    {"material", POOL_MATERIAL, "$default", NATIVE_RECORD(Material, name, s_materialPool, s_materialFree)},
    {"techset", POOL_TECHNIQUE_SET, "default",
     NATIVE_RECORD(MaterialTechniqueSet, name, s_techniqueSetPool, s_techniqueSetFree)},
    {"image", POOL_IMAGE, "$white", NATIVE_RECORD(TextureImage, name, s_imagePool, s_imageFree)},
    {"sound", POOL_SOUND, "null", NATIVE_RECORD(SoundAliasList, aliasName, s_soundPool, s_soundFree)},
    {"sndcurve", POOL_SOUND_CURVE, "default",
     NATIVE_RECORD(SoundCurve, name, s_soundCurvePool, s_soundCurveFree)},
    {"loaded_sound", POOL_LOADED_SOUND, "null.wav",
     NATIVE_RECORD(LoadedSound, name, s_loadedSoundPool, s_loadedSoundFree)},
    {"col_map_sp", 1, nullptr, SINGLE_RECORD(CollisionMap)},
    {"col_map_mp", 1, nullptr, SINGLE_RECORD(CollisionMap)},
    {"com_map", 1, nullptr, SINGLE_RECORD(CommonMapData)},
    {"game_map_sp", 1, nullptr, ASSET_RECORDS_REFUSED, 0, RecordGetName<GameMapSp, &GameMapSp::name>,
     RecordSetName<GameMapSp, &GameMapSp::name>, nullptr, nullptr},
    {"game_map_mp", 1, nullptr, SINGLE_RECORD(GameMapMp)},
    {"map_ents", POOL_MAP_ENTS, nullptr, NATIVE_RECORD(MapEntityString, name, s_mapEntsPool, s_mapEntsFree)},
    {"gfx_map", 1, nullptr, SINGLE_RECORD(GfxWorld)},
    {"lightdef", POOL_LIGHT_DEF, "light_dynamic", NATIVE_RECORD(LightDef, name, s_lightDefPool, s_lightDefFree)},
    {"ui_map", 0, nullptr, NO_RECORD},
    {"font", POOL_FONT, "fonts/consolefont", NATIVE_RECORD(Font, name, s_fontPool, s_fontFree)},
    {"menufile", POOL_MENU_LIST, "ui/default.menu", NATIVE_RECORD(MenuList, name, s_menuListPool, s_menuListFree)},
    {"menu", POOL_MENU, "default_menu", ASSET_RECORDS_NATIVE, NativeRecordSize<MenuDef>(), DB_MenuGetName,
     DB_MenuSetName, s_menuPool, s_menuFree, DB_MenuCopyHook},
    {"localize", POOL_LOCALIZE, "CGAME_UNKNOWN", NATIVE_RECORD(LocalizeEntry, name, s_localizePool, s_localizeFree)},
    {"weapon", POOL_WEAPON, "defaultweapon_mp", NATIVE_RECORD(WeaponDef, internalName, s_weaponPool, s_weaponFree)},
    {"snddriverglobals", 1, nullptr, NO_RECORD},
    {"fx", POOL_FX, "misc/missing_fx", NATIVE_RECORD(FxEffectDef, name, s_fxPool, s_fxFree)},
    {"impactfx", POOL_IMPACT_FX, "default", NATIVE_RECORD(FxImpactTable, name, s_impactFxPool, s_impactFxFree)},
    {"aitype", 0, nullptr, NO_RECORD},
    {"mptype", 0, nullptr, NO_RECORD},
    {"character", 0, nullptr, NO_RECORD},
    {"xmodelalias", 0, nullptr, NO_RECORD},
    {"rawfile", POOL_RAWFILE, nullptr, NATIVE_RECORD(RawFile, name, s_rawFilePool, s_rawFileFree)},
    {"stringtable", POOL_STRINGTABLE, "mp/defaultStringTable.csv",
     NATIVE_RECORD(StringTable, name, s_stringTablePool, s_stringTableFree)},
};
static_assert(sizeof(s_assetTypes) / sizeof(s_assetTypes[0]) == ASSET_TYPE_COUNT, "one row per asset type");

#undef NATIVE_RECORD
#undef NO_RECORD
#undef SINGLE_RECORD

// Per-type pool state: a stack of free record indices (native kinds) or a
// count of records in use (single-record kinds, whose records live with their zone).
struct AssetPool
{
    int *freeList; // native kinds: poolSize indices
    int freeCount;
    int used; // single-record kinds
};

struct ZoneSlot
{
    char name[64];
    int flags;
};

struct RegistryState
{
    bool initialized;
    AssetEntry entries[XASSET_ENTRY_POOL_SIZE];
    uint16_t freeEntry; // head of the free entries, chained through nextHash
    int entryLimit;     // one past the highest entry index handed out since the set-up
    uint16_t hash[XASSET_HASH_SIZE];
    AssetPool pools[ASSET_TYPE_COUNT];
    AssetEntry *copyList[XASSET_COPY_LIST_SIZE];
    int copyCount;
    ZoneSlot zones[XASSET_ZONE_SLOT_COUNT];
    int loadingZone;
    bool missingLogCreated; // "missingasset.csv" was opened this run
};

RegistryState s_registry;
RwSpinLock s_registryLock;
DBLoaderHooks s_hooks;
std::atomic<bool> s_linkNow{false};
std::atomic<bool> s_codePostGfx{false};
std::atomic<bool> s_gpuReleaseRequested{false};
std::atomic<bool> s_loaderParked{false};


// Whether this thread holds the write side (so an error path knows to drop it).
thread_local bool t_holdsWriteLock = false;
} // namespace

static const AssetTypeInfo &DB_TypeInfo(int type)
{
    return s_assetTypes[type];
}

static bool DB_ValidType(int type)
{
    return type >= 0 && type < ASSET_TYPE_COUNT;
}

const char *DB_AssetTypeName(int type)
{
    return DB_ValidType(type) ? s_assetTypes[type].name : "";
}

int DB_AssetRecordSize(int type)
{
    return DB_ValidType(type) ? s_assetTypes[type].recordSize : 0;
}

int DB_AssetPoolSize(int type)
{
    return DB_ValidType(type) ? s_assetTypes[type].poolSize : 0;
}

const char *DB_GetDefaultAssetName(int type)
{
    return DB_ValidType(type) ? s_assetTypes[type].defaultName : nullptr;
}

bool DB_AssetTypeHasRecords(int type)
{
    return DB_ValidType(type) && s_assetTypes[type].records == ASSET_RECORDS_NATIVE;
}

const char *DB_AssetName(int type, AssetHeader header)
{
    const AssetTypeInfo &info = DB_TypeInfo(type);
    return info.getName ? info.getName(header) : "";
}

void DB_SetAssetName(int type, AssetHeader header, const char *name)
{
    const AssetTypeInfo &info = DB_TypeInfo(type);
    if (info.setName)
        info.setName(header, name);
}

// ---------------------------------------------------------------------------
// Lock helpers

RwSpinLock *DB_RegistryLock()
{
    return &s_registryLock;
}

static void DB_LockWrite()
{
    Sys_LockWrite(&s_registryLock);
    t_holdsWriteLock = true;
}

static void DB_UnlockWrite()
{
    if (t_holdsWriteLock)
    {
        t_holdsWriteLock = false;
        Sys_UnlockWrite(&s_registryLock);
    }
}

// Called right before raising an error from code that may hold the write side.
static void DB_ReleaseWriteLockForError()
{
    DB_UnlockWrite();
}

namespace
{
// Holds the write side for a scope; an error unwinding through it, or a path
// that already dropped the lock, leaves nothing locked.
struct RegistryWriteScope
{
    RegistryWriteScope() { DB_LockWrite(); }
    ~RegistryWriteScope() { DB_UnlockWrite(); }
    RegistryWriteScope(const RegistryWriteScope &) = delete;
    RegistryWriteScope &operator=(const RegistryWriteScope &) = delete;
};
} // namespace

// ---------------------------------------------------------------------------
// Pools and entries

void DB_InitPoolHeaders()
{
    if (s_registry.initialized)
        return;
    s_registry.initialized = true;

    for (int type = 0; type < ASSET_TYPE_COUNT; ++type)
    {
        AssetPool &pool = s_registry.pools[type];
        pool.freeList = s_assetTypes[type].freeList;
        pool.freeCount = 0;
        pool.used = 0;
        if (s_assetTypes[type].records == ASSET_RECORDS_NATIVE)
        {
            // Records are handed out from the front of the array first.
            for (int i = s_assetTypes[type].poolSize - 1; i >= 0; --i)
                pool.freeList[pool.freeCount++] = i;
        }
    }

    memset(s_registry.hash, 0, sizeof(s_registry.hash));
    s_registry.freeEntry = 1;
    s_registry.entryLimit = 1;
    for (int i = 0; i < XASSET_ENTRY_POOL_SIZE; ++i)
    {
        AssetEntry &entry = s_registry.entries[i];
        entry = AssetEntry{};
        entry.nextHash = static_cast<uint16_t>(i + 1 < XASSET_ENTRY_POOL_SIZE && i > 0 ? i + 1 : 0);
    }
    s_registry.copyCount = 0;
}

void DB_ResetRegistry()
{
    RegistryWriteScope lock;
    s_registry.initialized = false;
    DB_InitPoolHeaders();
}

int DB_EntryLimit()
{
    return s_registry.entryLimit;
}

AssetEntry *DB_EntryAt(int index)
{
    return index > 0 && index < XASSET_ENTRY_POOL_SIZE ? &s_registry.entries[index] : nullptr;
}

int DB_EntryIndex(const AssetEntry *entry)
{
    return entry ? static_cast<int>(entry - s_registry.entries) : 0;
}

static void DB_PrintAssetName(AssetHeader header, void *data)
{
    const int type = *static_cast<const int *>(data);
    Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "%s\n", DB_AssetName(type, header));
}

static void DB_PrintHunkAssetName(void *asset, void *data)
{
    AssetHeader header;
    header.data = asset;
    DB_PrintAssetName(header, data);
}

// Write lock held. Pops the type's pool; an empty pool lists what fills it and
// raises the limit error.
static AssetHeader DB_AllocAssetRecord(int type)
{
    const AssetTypeInfo &info = DB_TypeInfo(type);
    AssetPool &pool = s_registry.pools[type];
    AssetHeader header{};
    if (info.records == ASSET_RECORDS_NATIVE && pool.freeCount > 0)
    {
        if (type == ASSET_TYPE_MATERIAL)
            R_MarkMaterialListChanged();
        const int index = pool.freeList[--pool.freeCount];
        header.data = static_cast<uint8_t *>(info.pool) + static_cast<size_t>(index) * info.recordSize;
        return header;
    }
    if (info.records == ASSET_RECORDS_SINGLE)
        return header; // the caller keeps its subsystem's record
    if (info.records == ASSET_RECORDS_NONE && pool.used < info.poolSize)
    {
        ++pool.used;
        return header; // the caller keeps the loader's record
    }

    DB_ReleaseWriteLockForError();
    Com_PrintErrorChannel(CON_CHANNEL_ERROR, "Exceeded limit of %d '%s' assets.\n", info.poolSize, info.name);
    int printType = type;
    if (Dvar_ReadBoolByName("useFastFile"))
        DB_VisitAssetsOfType(type, DB_PrintAssetName, &printType, true);
    else
        Hunk_EnumAssets(type, DB_PrintHunkAssetName, &printType);
    Com_Error(ERR_DROP, "Exceeded limit of %d '%s' assets.\n", info.poolSize, info.name);
    return header;
}

static void DB_FreeAssetRecord(int type, AssetHeader header)
{
    const AssetTypeInfo &info = DB_TypeInfo(type);
    AssetPool &pool = s_registry.pools[type];
    if (info.records == ASSET_RECORDS_NATIVE)
    {
        if (type == ASSET_TYPE_MATERIAL)
            R_MarkMaterialListChanged();
        const size_t offset = static_cast<size_t>(static_cast<uint8_t *>(header.data) - static_cast<uint8_t *>(info.pool));
        pool.freeList[pool.freeCount++] = static_cast<int>(offset / info.recordSize);
    }
    else if (info.records != ASSET_RECORDS_SINGLE && pool.used > 0)
    {
        --pool.used;
    }
}

// Write lock held. The entry gets a record of the type (native kinds) or none
// (single-record kinds: the caller stores the loader's header).
static AssetEntry *DB_AllocAssetEntry(int type, int zoneIndex)
{
    const uint16_t index = s_registry.freeEntry;
    if (index == 0)
    {
        DB_ReleaseWriteLockForError();
        Com_Error(ERR_DROP, "Could not allocate asset - increase XASSET_ENTRY_POOL_SIZE");
    }
    AssetEntry *entry = &s_registry.entries[index];
    const uint16_t nextFree = entry->nextHash;
    // The record first: a full pool raises before the entry leaves the free list.
    const AssetHeader header = DB_AllocAssetRecord(type);
    s_registry.freeEntry = nextFree;
    if (index >= s_registry.entryLimit)
        s_registry.entryLimit = index + 1;
    entry->type = type;
    entry->header = header;
    entry->name = nullptr;
    entry->zoneIndex = static_cast<uint8_t>(zoneIndex);
    entry->inUse = 0;
    entry->nextHash = 0;
    entry->nextOverride = 0;
    return entry;
}

static void DB_FreeAssetEntry(AssetEntry *entry)
{
    const int index = DB_EntryIndex(entry);
    *entry = AssetEntry{};
    entry->nextHash = s_registry.freeEntry;
    s_registry.freeEntry = static_cast<uint16_t>(index);
}

// Every registered entry holds a record (its pool's, the loader's or its
// subsystem's); an entry on the free list holds none. Releasing twice would
// chain the entry into the free list twice, so a free entry is left alone.
void DB_ReleaseAssetEntry(AssetEntry *entry)
{
    if (!entry || !entry->header.data || DB_EntryIndex(entry) <= 0 || DB_EntryIndex(entry) >= XASSET_ENTRY_POOL_SIZE)
        return;
    DB_FreeAssetRecord(entry->type, entry->header);
    DB_FreeAssetEntry(entry);
}

int DB_FreeAssetEntryCount()
{
    RwSpinReadScope lock(&s_registryLock);
    int count = 0;
    for (uint16_t index = s_registry.freeEntry; index; index = s_registry.entries[index].nextHash)
        ++count;
    return count;
}

int DB_FreeAssetRecordCount(int type)
{
    if (!DB_ValidType(type))
        return 0;
    RwSpinReadScope lock(&s_registryLock);
    const AssetTypeInfo &info = DB_TypeInfo(type);
    const AssetPool &pool = s_registry.pools[type];
    if (info.records == ASSET_RECORDS_NATIVE)
        return pool.freeCount;
    if (info.records == ASSET_RECORDS_NONE)
        return info.poolSize - pool.used;
    return 0;
}

// ---------------------------------------------------------------------------
// Hashing and finding

uint32_t DB_AssetNameHash(const char *name, int type)
{
    uint32_t hash = static_cast<uint32_t>(type);
    for (const char *p = name; *p; ++p)
    {
        char c = *p;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
        else if (c == '\\')
            c = '/';
        hash = hash * 31 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    }
    return hash & (XASSET_HASH_SIZE - 1);
}

// Names compare as I_CompareNoCase does (A to Z folded, nothing else), inline
// because every lookup compares at least once.
static bool DB_NamesEqual(const char *a, const char *b)
{
    for (;; ++a, ++b)
    {
        char ca = *a;
        char cb = *b;
        if (ca != cb)
        {
            if (ca >= 'A' && ca <= 'Z')
                ca = static_cast<char>(ca + ('a' - 'A'));
            if (cb >= 'A' && cb <= 'Z')
                cb = static_cast<char>(cb + ('a' - 'A'));
            if (ca != cb)
                return false;
        }
        if (!ca)
            return true;
    }
}

AssetEntry *DB_FindAssetEntry(int type, const char *name)
{
    for (uint16_t index = s_registry.hash[DB_AssetNameHash(name, type)]; index; )
    {
        AssetEntry *entry = &s_registry.entries[index];
        if (entry->type == type && DB_NamesEqual(entry->name, name))
            return entry;
        index = entry->nextHash;
    }
    return nullptr;
}

static void DB_AddToBucket(AssetEntry *entry)
{
    const uint32_t bucket = DB_AssetNameHash(entry->name, entry->type);
    entry->nextHash = s_registry.hash[bucket];
    s_registry.hash[bucket] = static_cast<uint16_t>(DB_EntryIndex(entry));
}

// False when no bucket holds the entry.
static bool DB_RemoveFromBucket(AssetEntry *entry)
{
    if (!entry->name)
        return false;
    const uint16_t index = static_cast<uint16_t>(DB_EntryIndex(entry));
    for (uint16_t *link = &s_registry.hash[DB_AssetNameHash(entry->name, entry->type)]; *link;
         link = &s_registry.entries[*link].nextHash)
    {
        if (*link == index)
        {
            *link = entry->nextHash;
            entry->nextHash = 0;
            return true;
        }
    }
    return false;
}

void DB_RemoveAssetEntry(AssetEntry *entry)
{
    if (!entry || !DB_RemoveFromBucket(entry))
        return;
    // The older versions have no way back once their active entry is gone.
    for (uint16_t older = entry->nextOverride; older;)
    {
        AssetEntry *version = &s_registry.entries[older];
        older = version->nextOverride;
        DB_ReleaseAssetEntry(version);
    }
    DB_ReleaseAssetEntry(entry);
}

static void DB_SetInUse(AssetEntry *entry)
{
    std::atomic_ref<uint8_t>(entry->inUse).store(1, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Contents

// Copies source's contents and zone into destination. Native records are
// copied byte for byte (after the kind's copy hook); single-record kinds take
// over the loader's record pointer.
void DB_CopyEntryContents(AssetEntry *destination, AssetEntry *source)
{
    const AssetTypeInfo &info = DB_TypeInfo(destination->type);
    if (info.records == ASSET_RECORDS_NATIVE)
    {
        if (info.copyHook)
            info.copyHook(destination->header.data, source->header.data, destination->zoneIndex == 0);
        memcpy(destination->header.data, source->header.data, static_cast<size_t>(info.recordSize));
        destination->name = info.getName(destination->header);
    }
    else
    {
        destination->header = source->header;
    }
    destination->zoneIndex = source->zoneIndex;
}

// Exchanges the contents of two entries of one type (the active entry takes a
// newer version, the displaced one keeps the old contents in the chain).
static void DB_ExchangeEntryContents(AssetEntry *active, AssetEntry *incoming)
{
    const AssetTypeInfo &info = DB_TypeInfo(active->type);
    const uint8_t activeZone = active->zoneIndex;
    if (info.records == ASSET_RECORDS_NATIVE)
    {
        alignas(16) uint8_t saved[ASSET_MAX_RECORD_SIZE];
        memcpy(saved, active->header.data, static_cast<size_t>(info.recordSize));
        DB_CopyEntryContents(active, incoming);
        memcpy(incoming->header.data, saved, static_cast<size_t>(info.recordSize));
        incoming->name = info.getName(incoming->header);
    }
    else
    {
        const AssetHeader activeHeader = active->header;
        DB_CopyEntryContents(active, incoming);
        incoming->header = activeHeader;
    }
    incoming->zoneIndex = activeZone;
}

// The lowest-priority version of a kind's default: the default as the code
// zones brought it.
static AssetEntry *DB_FindDefaultEntry(int type)
{
    const char *defaultName = DB_TypeInfo(type).defaultName;
    if (!defaultName)
        return nullptr;
    AssetEntry *entry = DB_FindAssetEntry(type, defaultName);
    while (entry && entry->nextOverride)
        entry = &s_registry.entries[entry->nextOverride];
    return entry;
}

AssetHeader DB_FindDefaultHeader(int type)
{
    const AssetEntry *entry = DB_FindDefaultEntry(type);
    return entry ? entry->header : AssetHeader{};
}

int DB_DefaultZoneIndex(int type)
{
    const AssetEntry *entry = DB_FindDefaultEntry(type);
    return entry ? entry->zoneIndex : -1;
}

AssetEntry *DB_MakeDefaultEntry(ScrStringId nameId, int type)
{
    const char *name = Scr_StringText(nameId);
    const AssetTypeInfo &info = DB_TypeInfo(type);
    const AssetHeader defaultHeader = DB_FindDefaultHeader(type);
    if (!defaultHeader.data)
    {
        DB_ReleaseWriteLockForError();
        if (type == ASSET_TYPE_CLIPMAP || type == ASSET_TYPE_CLIPMAP_PVS)
            Com_Error(ERR_DROP,
                      "Couldn't find the bsp for this map.  Please build the fast file associated with %s and try again.",
                      name);
        Com_Error(ERR_DROP, "Could not load default asset '%s' for asset type '%s'.\nTried to load asset '%s'.",
                  info.defaultName ? info.defaultName : "", info.name, name);
    }
    // The name lives as long as the placeholder: an asset-user script string.
    // Adding a user takes no string lock.
    Scr_AddStringUser(SCR_STRING_USER_ASSETS, nameId);
    const char *storedName = name;
    AssetEntry *entry = DB_AllocAssetEntry(type, 0);
    if (info.records == ASSET_RECORDS_NATIVE)
    {
        memcpy(entry->header.data, defaultHeader.data, static_cast<size_t>(info.recordSize));
        DB_SetAssetName(type, entry->header, storedName);
        // A missing sound plays nothing, not the default's aliases.
        if (type == ASSET_TYPE_SOUND)
        {
            entry->header.sound->head = nullptr;
            entry->header.sound->count = 0;
        }
    }
    else
    {
        // Until the kind has a native record the placeholder shares the default's.
        entry->header = defaultHeader;
    }
    entry->name = storedName;
    DB_AddToBucket(entry);
    DB_SetInUse(entry);
    return entry;
}

// ---------------------------------------------------------------------------
// Zone slots and flags

void DB_SetZoneSlot(int zoneIndex, const char *name, int flags)
{
    if (zoneIndex <= 0 || zoneIndex >= XASSET_ZONE_SLOT_COUNT)
        return;
    I_strncpyz(s_registry.zones[zoneIndex].name, sizeof(s_registry.zones[zoneIndex].name), name);
    s_registry.zones[zoneIndex].flags = flags;
}

void DB_ClearZoneSlot(int zoneIndex)
{
    if (zoneIndex > 0 && zoneIndex < XASSET_ZONE_SLOT_COUNT)
        s_registry.zones[zoneIndex] = ZoneSlot{};
}

const char *DB_ZoneSlotName(int zoneIndex)
{
    return zoneIndex > 0 && zoneIndex < XASSET_ZONE_SLOT_COUNT ? s_registry.zones[zoneIndex].name : "";
}

int DB_ZoneSlotFlags(int zoneIndex)
{
    return zoneIndex > 0 && zoneIndex < XASSET_ZONE_SLOT_COUNT ? s_registry.zones[zoneIndex].flags : 0;
}

void DB_SetLoadingZone(int zoneIndex)
{
    s_registry.loadingZone = zoneIndex;
}

int DB_LoadingZone()
{
    return s_registry.loadingZone;
}

void DB_SetLinkNow(bool linkNow)
{
    s_linkNow.store(linkNow);
}

void DB_SetCodePostGfxLoaded(bool loaded)
{
    s_codePostGfx.store(loaded);
}

bool DB_CodePostGfxLoaded()
{
    return s_codePostGfx.load();
}

void DB_SetGpuReleaseRequested(bool requested)
{
    s_gpuReleaseRequested.store(requested);
}

bool DB_LoaderParked()
{
    return s_loaderParked.load();
}

void DB_SetLoaderHooks(const DBLoaderHooks *hooks)
{
    s_hooks = hooks ? *hooks : DBLoaderHooks{};
}

DBLoaderHooks DB_LoaderHooks()
{
    return s_hooks;
}

static bool DB_IsIdle()
{
    return !s_hooks.isIdle || s_hooks.isIdle();
}

// ---------------------------------------------------------------------------
// Linking

// Inserts an older version into the active entry's override chain, before the
// first version whose zone flags are not greater than its own.
static void DB_InsertOverride(AssetEntry *active, AssetEntry *older)
{
    const int flags = DB_ZoneSlotFlags(older->zoneIndex);
    uint16_t *link = &active->nextOverride;
    while (*link && DB_ZoneSlotFlags(s_registry.entries[*link].zoneIndex) > flags)
        link = &s_registry.entries[*link].nextOverride;
    older->nextOverride = *link;
    *link = static_cast<uint16_t>(DB_EntryIndex(older));
}

static void DB_MarkReferences(AssetEntry *entry)
{
    if (entry->inUse && s_hooks.markReferences)
        s_hooks.markReferences(entry);
}

// Defers a replacement to the main thread, or links it now during a
// synchronous load.
static void DB_DeferLink(AssetEntry *incoming)
{
    if (s_linkNow.load())
    {
        DB_LinkAssetEntry(nullptr, incoming, true);
        return;
    }
    if (s_registry.copyCount >= XASSET_COPY_LIST_SIZE)
    {
        DB_ReleaseWriteLockForError();
        Com_Error(ERR_FATAL, "g_copyInfo exceeded");
    }
    s_registry.copyList[s_registry.copyCount++] = incoming;
}

static bool DB_MayBeOverridden(int type)
{
    return DB_TypeInfo(type).defaultName != nullptr || type == ASSET_TYPE_RAWFILE || type == ASSET_TYPE_MAP_ENTS;
}

AssetEntry *DB_LinkAssetEntry(LoadedAsset *loaded, AssetEntry *deferred, bool linkNow)
{
    const int type = linkNow ? deferred->type : loaded->type;
    const AssetHeader header = linkNow ? deferred->header : loaded->header;
    const char *name = DB_AssetName(type, header);
    // A name that begins with ',' only refers to an asset that lives elsewhere.
    const bool referenceOnly = name[0] == ',';
    if (referenceOnly)
        name++;

    AssetEntry *active = DB_FindAssetEntry(type, name);
    AssetEntry *incoming = deferred;
    if (!linkNow)
    {
        if (referenceOnly)
        {
            assert(loaded->referenceName);
            return active ? active : DB_MakeDefaultEntry(loaded->referenceName, type);
        }
        incoming = DB_AllocAssetEntry(type, s_registry.loadingZone);
        const AssetTypeInfo &info = DB_TypeInfo(type);
        if (info.records == ASSET_RECORDS_NATIVE)
            memcpy(incoming->header.data, header.data, static_cast<size_t>(info.recordSize));
        else
            incoming->header = header;
        incoming->name = DB_AssetName(type, incoming->header);
        if (!active)
        {
            DB_AddToBucket(incoming);
            return incoming;
        }
    }
    else if (!active)
    {
        // The active version went away while this one waited: it becomes active.
        DB_AddToBucket(incoming);
        return incoming;
    }

    if (active->zoneIndex == 0)
    {
        if (!linkNow)
        {
            DB_DeferLink(incoming);
            return active;
        }
        // The real asset arrives for a placeholder: it takes the placeholder's record.
        DB_MarkReferences(active);
        DB_CopyEntryContents(active, incoming);
        DB_ReleaseAssetEntry(incoming);
        return active;
    }

    if (!DB_MayBeOverridden(type))
    {
        const char *activeZone = DB_ZoneSlotName(active->zoneIndex);
        const char *incomingZone = DB_ZoneSlotName(incoming->zoneIndex);
        // The refused version goes back to the pools before the error unwinds.
        DB_ReleaseAssetEntry(incoming);
        DB_ReleaseWriteLockForError();
        Com_Error(ERR_DROP, "Attempting to override asset '%s' from zone '%s' with zone '%s'", name, activeZone,
                  incomingZone);
    }

    if (DB_ZoneSlotFlags(incoming->zoneIndex) < DB_ZoneSlotFlags(active->zoneIndex))
    {
        DB_InsertOverride(active, incoming);
        return active;
    }
    if (!linkNow)
    {
        DB_DeferLink(incoming);
        return active;
    }
    DB_MarkReferences(active);
    incoming->nextOverride = active->nextOverride;
    active->nextOverride = static_cast<uint16_t>(DB_EntryIndex(incoming));
    DB_ExchangeEntryContents(active, incoming);
    return active;
}

void DB_LinkCopyList()
{
    RegistryWriteScope lock;
    // Entries are taken one at a time: a link that raises leaves the rest queued.
    while (s_registry.copyCount > 0)
    {
        AssetEntry *entry = s_registry.copyList[0];
        memmove(&s_registry.copyList[0], &s_registry.copyList[1],
                static_cast<size_t>(s_registry.copyCount - 1) * sizeof(s_registry.copyList[0]));
        --s_registry.copyCount;
        DB_LinkAssetEntry(nullptr, entry, true);
    }
}

void DB_DropDeferredLinks(int zoneIndex)
{
    int kept = 0;
    for (int i = 0; i < s_registry.copyCount; ++i)
    {
        AssetEntry *entry = s_registry.copyList[i];
        if (entry->zoneIndex == zoneIndex)
        {
            // Never linked, so nothing holds it: no refusal applies.
            if (s_hooks.unloadRecord)
                s_hooks.unloadRecord(entry->type, entry->header);
            DB_ReleaseAssetEntry(entry);
        }
        else
            s_registry.copyList[kept++] = entry;
    }
    s_registry.copyCount = kept;
}

int DB_CopyListCount()
{
    return s_registry.copyCount;
}

AssetHeader DB_RegisterLoadedAsset(int type, AssetHeader header)
{
    AssetHeader result;
    {
        const char *name = DB_AssetName(type, header);
        const bool referenceOnly = name[0] == ',';
        const ScrScopedText referenced(referenceOnly ? name + 1 : nullptr);
        LoadedAsset loaded{static_cast<AssetType>(type), header, referenced.id};
        RegistryWriteScope lock;
        DB_InitPoolHeaders();
        result = DB_LinkAssetEntry(&loaded, nullptr, false)->header;
    }
    // The main thread may ask the loader to hold still while it releases the
    // zones' GPU buffers.
    while (s_gpuReleaseRequested.load())
    {
        s_loaderParked.store(true);
        Sys_SleepMsec(25);
    }
    s_loaderParked.store(false);
    return result;
}

// ---------------------------------------------------------------------------
// Missing assets

void DB_ForgetMissingAssetLogForTests()
{
    s_registry.missingLogCreated = false;
}

// Writes one line into "missingasset.csv" of the current game folder: appended
// when append is set, else into a fresh file. False when the file cannot open.
static bool DB_WriteMissingAssetLine(const char *line, bool append)
{
    const int handle = append ? FS_FOpenFileAppend("missingasset.csv")
                              : FS_FOpenFileWrite(FS_CurrentGameFolder(), "missingasset.csv");
    if (handle <= 0)
        return false;
    FS_WriteToHandle(line, static_cast<int>(strlen(line)), handle);
    FS_CloseFileHandle(handle);
    return true;
}

// Types whose misses are expected and not logged.
static bool DB_MissingAssetIsLogged(int type)
{
    return type != ASSET_TYPE_SOUND && type != ASSET_TYPE_MENU && type != ASSET_TYPE_LOCALIZE_ENTRY &&
           type != ASSET_TYPE_SNDDRIVER_GLOBALS;
}

// "missingasset.csv" in the current game folder: one "type,name" line per miss
// (weapons as "weapon,mp/name"). Created fresh on the first miss of the run,
// appended to afterwards.
static void DB_AppendMissingAssetLog(int type, const char *name)
{
    if (!DB_MissingAssetIsLogged(type))
        return;
    char line[1024];
    if (type == ASSET_TYPE_WEAPON)
        I_FormatToBuffer(line, sizeof(line), "%s,mp/%s\n", DB_AssetTypeName(type), name);
    else
        I_FormatToBuffer(line, sizeof(line), "%s,%s\n", DB_AssetTypeName(type), name);

    CriticalSectionScope lock(CRITSECT_MISSING_ASSET);
    if (DB_WriteMissingAssetLine(line, s_registry.missingLogCreated))
        s_registry.missingLogCreated = true;
}

static void DB_ReportMissingAsset(int type, const char *name, int msec)
{
    if (msec > 100)
    {
        if (type == ASSET_TYPE_SOUND)
        {
            Com_PrintChannel(CON_CHANNEL_FILES, "Waited %i msec for missing asset \"%s\".\n", msec, name);
            return;
        }
        Com_PrintErrorChannel(CON_CHANNEL_ERROR, "Waited %i msec for missing asset \"%s\".\n", msec, name);
    }
    if (type == ASSET_TYPE_SOUND)
        return;
    if (type == ASSET_TYPE_LOCALIZE_ENTRY)
    {
        if (!Dvar_ReadBoolByName("loc_warnings"))
            return;
        if (Dvar_ReadBoolByName("loc_warningsAsErrors"))
            Com_PrintErrorChannel(CON_CHANNEL_ERROR, "Could not load %s \"%s\".\n", "localize", name);
        else
            Com_PrintWarningChannel(CON_CHANNEL_FILES, "Could not load %s \"%s\".\n", "localize", name);
        return;
    }
    if (type == ASSET_TYPE_RAWFILE && strstr(name, ".cfg"))
        return;
    Com_PrintErrorChannel(CON_CHANNEL_ERROR, "Could not load %s \"%s\".\n", DB_AssetTypeName(type), name);
}

// ---------------------------------------------------------------------------
// Lookups

namespace
{
// What a lookup saw of an entry, read under the read lock.
struct EntrySnapshot
{
    AssetEntry *entry;
    AssetHeader header;
    int zoneIndex;
};
} // namespace

static EntrySnapshot DB_FindEntryForRead(int type, const char *name)
{
    RwSpinReadScope lock(&s_registryLock);
    EntrySnapshot seen{DB_FindAssetEntry(type, name), AssetHeader{}, 0};
    if (seen.entry)
    {
        seen.header = seen.entry->header;
        seen.zoneIndex = seen.entry->zoneIndex;
        DB_SetInUse(seen.entry);
    }
    return seen;
}

// Lookups wait while zones load: a name not (yet) registered, or held only by a
// placeholder, may still arrive with the zone being loaded.
AssetHeader DB_ResolveAssetHeader(int type, const char *name)
{
    bool waited = false;
    int waitStart = 0;
    EntrySnapshot seen{};
    for (;;)
    {
        seen = DB_FindEntryForRead(type, name);
        if (seen.entry && (seen.zoneIndex != 0 || DB_IsIdle()))
            break;
        if (Sys_IsDatabaseThread())
            break; // the loader never waits for an asset
        if (!waited)
        {
            waited = true;
            waitStart = Sys_ElapsedMsec();
            if (Sys_IsMainThread() && s_hooks.resumeParkedRender)
                s_hooks.resumeParkedRender();
            if (DB_IsIdle())
                continue;
        }
        if (DB_IsIdle() || (s_codePostGfx.load() && s_hooks.commonInitRunning && s_hooks.commonInitRunning()))
            break;
        if (Sys_IsMainThread() && s_hooks.resultsReady && s_hooks.resultsReady())
        {
            if (s_hooks.syncResults)
                s_hooks.syncResults();
            continue;
        }
        if (s_hooks.waitStep)
            s_hooks.waitStep();
        else
            Sys_SleepMsec(1);
    }

    if (!seen.entry)
    {
        // Not there after waiting (or a placeholder found on the way is used):
        // look again under the write lock and make the placeholder.
        // The missing asset is reported once the lock is given back: a print
        // may look assets up, which would wait forever on this thread.
        bool missing = false;
        AssetHeader made{};
        {
            const ScrScopedText nameId(name);
            RegistryWriteScope lock;
            AssetEntry *entry = DB_FindAssetEntry(type, name);
            if (entry)
            {
                DB_SetInUse(entry);
                seen.header = entry->header;
            }
            else
            {
                missing = true;
                if (type != ASSET_TYPE_LOCALIZE_ENTRY && type != ASSET_TYPE_RAWFILE)
                {
                    DB_InitPoolHeaders();
                    made = DB_MakeDefaultEntry(nameId.id, type)->header;
                }
            }
        }
        if (missing)
        {
            if (Dvar_ReadBoolByName("developer"))
                DB_AppendMissingAssetLog(type, name);
            if (waited)
                DB_ReportMissingAsset(type, name, Sys_MsecDiff(Sys_ElapsedMsec(), waitStart));
            return made;
        }
    }

    if (waited)
        Com_PrintChannel(CON_CHANNEL_FILES, "Waited %i msec for asset '%s' of type '%s'.\n",
                         Sys_MsecDiff(Sys_ElapsedMsec(), waitStart), name, DB_AssetTypeName(type));
    return seen.header;
}

bool DB_IsAssetUnavailable(int type, const char *name)
{
    RwSpinReadScope lock(&s_registryLock);
    const AssetEntry *entry = DB_FindAssetEntry(type, name);
    return !entry || entry->zoneIndex == 0;
}

int DB_ListAssetsOfType(int type, AssetHeader *list)
{
    RwSpinReadScope lock(&s_registryLock);
    int count = 0;
    for (int bucket = 0; bucket < XASSET_HASH_SIZE; ++bucket)
    {
        for (uint16_t index = s_registry.hash[bucket]; index; index = s_registry.entries[index].nextHash)
        {
            const AssetEntry &entry = s_registry.entries[index];
            if (entry.type != type)
                continue;
            if (list)
                list[count] = entry.header;
            ++count;
        }
    }
    return count;
}

void DB_VisitAssetsOfType(int type, AssetVisitor callback, void *data, bool includeOverrides)
{
    RwSpinReadScope lock(&s_registryLock);
    for (int bucket = 0; bucket < XASSET_HASH_SIZE; ++bucket)
    {
        for (uint16_t index = s_registry.hash[bucket]; index; index = s_registry.entries[index].nextHash)
        {
            const AssetEntry &entry = s_registry.entries[index];
            if (entry.type != type)
                continue;
            callback(entry.header, data);
            if (!includeOverrides)
                continue;
            for (uint16_t older = entry.nextOverride; older; older = s_registry.entries[older].nextOverride)
                callback(s_registry.entries[older].header, data);
        }
    }
}

void DB_MarkAssetUsed(int type, AssetHeader header)
{
    RwSpinReadScope lock(&s_registryLock);
    const char *name = DB_AssetName(type, header);
    for (uint16_t index = s_registry.hash[DB_AssetNameHash(name, type)]; index;
         index = s_registry.entries[index].nextHash)
    {
        AssetEntry *entry = &s_registry.entries[index];
        if (entry->type == type && entry->header.data == header.data)
        {
            DB_SetInUse(entry);
            return;
        }
    }
    // A header the registry does not hold (never registered or already gone): nothing to mark.
}

void DB_ClearAssetUsedFlags()
{
    // A load still running would register assets while the flags are cleared.
    while (!DB_IsIdle() && !(s_hooks.resultsReady && s_hooks.resultsReady()))
        Sys_SleepMsec(1);
    RwSpinReadScope lock(&s_registryLock);
    for (int bucket = 0; bucket < XASSET_HASH_SIZE; ++bucket)
    {
        for (uint16_t index = s_registry.hash[bucket]; index; index = s_registry.entries[index].nextHash)
            std::atomic_ref<uint8_t>(s_registry.entries[index].inUse).store(0, std::memory_order_relaxed);
    }
}

void DB_ReplaceXModelContents(const char *targetName, const char *sourceName)
{
    const AssetHeader target = DB_ResolveAssetHeader(ASSET_TYPE_XMODEL, targetName);
    const AssetHeader source = DB_ResolveAssetHeader(ASSET_TYPE_XMODEL, sourceName);
    if (target.data == source.data)
        return;
    const int type = ASSET_TYPE_XMODEL;
    const AssetTypeInfo &info = DB_TypeInfo(type);
    if (info.records == ASSET_RECORDS_NATIVE)
    {
        // The target's name outlives its own zone: an asset string, which the
        // prune keeps for as long as an entry is named by it.
        const char *ownName = DB_AssetName(type, target);
        const ScrStringId nameId =
            Scr_InternString(ownName, SCR_STRING_USER_ASSETS, static_cast<int>(strlen(ownName)) + 1);
        const char *keptName = Scr_StringText(nameId);
        RegistryWriteScope lock;
        AssetEntry *entry = DB_FindAssetEntry(type, targetName);
        const AssetEntry *from = DB_FindAssetEntry(type, sourceName);
        if (entry && from && entry->header.data == target.data && from->header.data == source.data)
        {
            // The contents point into the source's zone: the target counts as
            // that zone's. Its own version waits first in its chain, to come
            // back when that zone goes; a placeholder or a target replaced
            // before (named by the asset string already) keeps none, so that
            // repeated replacements take no entries.
            if (entry->name != keptName)
            {
                AssetEntry *own = DB_AllocAssetEntry(type, entry->zoneIndex);
                memcpy(own->header.data, target.data, static_cast<size_t>(info.recordSize));
                own->name = DB_AssetName(type, own->header);
                own->nextOverride = entry->nextOverride;
                entry->nextOverride = static_cast<uint16_t>(DB_EntryIndex(own));
            }
            entry->zoneIndex = from->zoneIndex;
            entry->name = keptName;
        }
        memcpy(target.data, source.data, static_cast<size_t>(info.recordSize));
        DB_SetAssetName(type, target, keptName);
        return;
    }
    RegistryWriteScope lock;
    // Without a native record the target's entry takes the source's record.
    for (uint16_t index = s_registry.hash[DB_AssetNameHash(targetName, type)]; index;
         index = s_registry.entries[index].nextHash)
    {
        AssetEntry *entry = &s_registry.entries[index];
        if (entry->type == type && entry->header.data == target.data)
        {
            entry->header = source;
            return;
        }
    }
}
