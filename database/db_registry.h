// Asset registry: every asset a zone brings is registered here by type and name
// and found again with DB_ResolveAssetHeader. The registry owns the asset pools,
// the 32,768 entries and their hash table. A header it hands out stays valid and
// always holds the best available version of its asset: overrides, unloads and
// the arrival of a real asset for a placeholder copy into the same record.
#pragma once

#include "database/rwlock.h"
#include "script/scr_string.h"

#include <cstdint>

// Asset types. The values are stored in zones and name the rows of every
// per-type table; they never move.
enum AssetType
{
    ASSET_TYPE_XMODELPIECES = 0,
    ASSET_TYPE_PHYSPRESET = 1,
    ASSET_TYPE_XANIMPARTS = 2,
    ASSET_TYPE_XMODEL = 3,
    ASSET_TYPE_MATERIAL = 4,
    ASSET_TYPE_TECHNIQUE_SET = 5,
    ASSET_TYPE_IMAGE = 6,
    ASSET_TYPE_SOUND = 7,
    ASSET_TYPE_SOUND_CURVE = 8,
    ASSET_TYPE_LOADED_SOUND = 9,
    ASSET_TYPE_CLIPMAP = 10,
    ASSET_TYPE_CLIPMAP_PVS = 11,
    ASSET_TYPE_COMWORLD = 12,
    ASSET_TYPE_GAMEWORLD_SP = 13,
    ASSET_TYPE_GAMEWORLD_MP = 14,
    ASSET_TYPE_MAP_ENTS = 15,
    ASSET_TYPE_GFXWORLD = 16,
    ASSET_TYPE_LIGHT_DEF = 17,
    ASSET_TYPE_UI_MAP = 18,
    ASSET_TYPE_FONT = 19,
    ASSET_TYPE_MENULIST = 20,
    ASSET_TYPE_MENU = 21,
    ASSET_TYPE_LOCALIZE_ENTRY = 22,
    ASSET_TYPE_WEAPON = 23,
    ASSET_TYPE_SNDDRIVER_GLOBALS = 24,
    ASSET_TYPE_FX = 25,
    ASSET_TYPE_IMPACT_FX = 26,
    ASSET_TYPE_AITYPE = 27,
    ASSET_TYPE_MPTYPE = 28,
    ASSET_TYPE_CHARACTER = 29,
    ASSET_TYPE_XMODELALIAS = 30,
    ASSET_TYPE_RAWFILE = 31,
    ASSET_TYPE_STRINGTABLE = 32,

    ASSET_TYPE_COUNT = 33
};

// ---------------------------------------------------------------------------
// Native records of the text assets (the other kinds' records belong to their
// own modules and zone layouts).

struct LocalizeEntry
{
    const char *value;
    const char *name;
};

struct RawFile
{
    const char *name;
    int len; // -1: the file carries no data
    const char *buffer;
};

struct StringTable
{
    const char *name;
    int columnCount;
    int rowCount;
    const char **values; // columnCount x rowCount texts, row-major
};

struct XModel;  // animation/xmodel.h
struct XAnim;   // animation/xanim.h
struct Material;             // renderer/device/r_material.h
struct MaterialTechniqueSet;
struct TextureImage;
struct SoundAliasList;       // sound/snd.h
struct SoundCurve;
struct LoadedSound;

// A pointer to one asset's record. Kinds whose native record is not known here
// are reached through data; their records begin with the name pointer.
union AssetHeader
{
    void *data;
    LocalizeEntry *localize;
    RawFile *rawfile;
    StringTable *stringTable;
    XModel *model;
    XAnim *anim;
    Material *material;
    MaterialTechniqueSet *techniqueSet;
    TextureImage *image;
    SoundAliasList *sound;
    SoundCurve *soundCurve;
    LoadedSound *loadedSound;
};

struct LoadedAsset
{
    AssetType type;
    AssetHeader header;
    // For a name that only refers to an asset elsewhere (',' first): that
    // name, interned before the write lock was taken (a placeholder may need
    // it); 0 otherwise.
    ScrStringId referenceName;
};

// Entry pool: index 0 means none, so 32,767 assets can be registered at once.
constexpr int XASSET_ENTRY_POOL_SIZE = 32768;
// Hash buckets (15-bit hash).
constexpr int XASSET_HASH_SIZE = 32768;
// Replacements the database thread may defer to the main thread in one load.
constexpr int XASSET_COPY_LIST_SIZE = 2048;
// Zone slots are 1..32; 0 marks a placeholder made from the default asset.
constexpr int XASSET_ZONE_SLOT_COUNT = 33;

struct AssetEntry
{
    int type;
    AssetHeader header;
    const char *name;      // the asset's name as registered (the record's name for native records)
    uint8_t zoneIndex;     // 1..32: the zone whose data the record holds; 0: placeholder
    uint8_t inUse;         // looked up or marked since the flags were last cleared
    uint16_t nextHash;     // next entry of the hash bucket
    uint16_t nextOverride; // next older version, kept for when the active one goes away
};

// ---------------------------------------------------------------------------
// Type tables

const char *DB_AssetTypeName(int type);
int DB_AssetRecordSize(int type); // bytes of the native record; 0 for kinds registered by pointer
int DB_AssetPoolSize(int type);
const char *DB_GetDefaultAssetName(int type); // null when the kind has no default asset
const char *DB_AssetName(int type, AssetHeader header);
// Renames a record (kinds without records keep their name).
void DB_SetAssetName(int type, AssetHeader header, const char *name);
// True for the kinds the registry pools; the single-record kinds (the maps)
// keep the loader's record, whose header moves on replacement.
bool DB_AssetTypeHasRecords(int type);

// ---------------------------------------------------------------------------
// Lookups (any thread)

// The asset's header; waits while zones load; a missing asset becomes a
// placeholder copied from the type's default. Null only for localize and
// rawfile when missing.
AssetHeader DB_ResolveAssetHeader(int type, const char *name);
// True when no entry exists or the entry is a placeholder; never waits.
bool DB_IsAssetUnavailable(int type, const char *name);
// Count of the type's active assets; their headers go to list when given.
int DB_ListAssetsOfType(int type, AssetHeader *list);
typedef void (*AssetVisitor)(AssetHeader header, void *data);
void DB_VisitAssetsOfType(int type, AssetVisitor callback, void *data, bool includeOverrides);

// Marks and used flags.
void DB_MarkAssetUsed(int type, AssetHeader header);
void DB_ClearAssetUsedFlags();
void DB_ReplaceXModelContents(const char *targetName, const char *sourceName);

// ---------------------------------------------------------------------------
// Registration (the zone loaders and the zone module)

// Registers one loaded record of the zone being loaded; returns the active
// header for its name (the loaders store it where the zone refers to the asset).
AssetHeader DB_RegisterLoadedAsset(int type, AssetHeader header);
// Links one loaded asset (linkNow false) or one deferred copy-list entry
// (linkNow true). Caller holds the registry's write lock.
AssetEntry *DB_LinkAssetEntry(LoadedAsset *loaded, AssetEntry *deferred, bool linkNow);
// Main thread: links every deferred replacement and empties the copy list.
void DB_LinkCopyList();
int DB_CopyListCount();
// Releases the deferred replacements of one zone (a zone whose load failed:
// its records are about to go), each through its kind's unload hook. Caller
// holds the registry's write lock.
void DB_DropDeferredLinks(int zoneIndex);

// Zone slots as the registry sees them: the zone module fills them in.
void DB_SetZoneSlot(int zoneIndex, const char *name, int flags);
void DB_ClearZoneSlot(int zoneIndex);
const char *DB_ZoneSlotName(int zoneIndex);
int DB_ZoneSlotFlags(int zoneIndex);
// The slot whose assets are being registered (1..32).
void DB_SetLoadingZone(int zoneIndex);
int DB_LoadingZone();

// Registry flags shared with the zone module.
void DB_SetLinkNow(bool linkNow);             // synchronous loads link at once
void DB_SetCodePostGfxLoaded(bool loaded);    // "localized_code_post_gfx_mp" is in
// Set once "localized_code_post_gfx_mp" has loaded, until every zone unloads:
// from then on command files may come from the fast files. Any thread.
bool DB_CodePostGfxLoaded();
void DB_SetGpuReleaseRequested(bool requested);
bool DB_LoaderParked();

// What the registry asks of the zone module while a lookup waits for a load.
// Every member may be null; without hooks the database counts as idle.
struct DBLoaderHooks
{
    bool (*isIdle)();            // no load queued or running
    bool (*resultsReady)();      // the database thread has results for the main thread
    void (*syncResults)();       // DB_SyncLoaderResults
    bool (*commonInitRunning)(); // the common start-up is still running
    void (*waitStep)();          // one 1 ms wait step (read permission, device lending)
    void (*resumeParkedRender)();
    void (*markReferences)(AssetEntry *entry); // the mark walk of the zone loaders
    // The kind's unload hook (releases what the renderer made for a record).
    const char *(*unloadRecord)(int type, AssetHeader header);
};
void DB_SetLoaderHooks(const DBLoaderHooks *hooks);
// The hooks in force (all null until the zone module sets its own).
DBLoaderHooks DB_LoaderHooks();

// Test hook: the next missing asset creates "missingasset.csv" afresh, as the
// first one of a run does.
void DB_ForgetMissingAssetLogForTests();

// Pools and entries: set up on the first zone load (idempotent), or all freed
// when every zone unloads.
void DB_InitPoolHeaders();
void DB_ResetRegistry();

// ---------------------------------------------------------------------------
// Entry access for the zone module (write lock held unless said otherwise)

RwSpinLock *DB_RegistryLock();
uint32_t DB_AssetNameHash(const char *name, int type);
AssetEntry *DB_FindAssetEntry(int type, const char *name);
AssetEntry *DB_EntryAt(int index); // null for 0
// One past the highest entry index handed out since the pools were set up:
// walks over every entry stop there (the free entries are handed out from
// the lowest index, so the walk covers what a level uses, not the pool).
int DB_EntryLimit();
int DB_EntryIndex(const AssetEntry *entry);
// A placeholder made from the type's default asset. The name is interned by
// the caller before it took the write lock (interning may raise, print and
// take the error lock, none of which may happen under the write lock); the
// caller keeps its own reference and the placeholder holds the name as an
// asset-user string.
AssetEntry *DB_MakeDefaultEntry(ScrStringId nameId, int type);
void DB_CopyEntryContents(AssetEntry *destination, AssetEntry *source);
AssetHeader DB_FindDefaultHeader(int type);
// The zone of the version of a kind's default that placeholders are copied
// from (0 for a placeholder's own), or -1 when the kind has none.
int DB_DefaultZoneIndex(int type);
// Gives an entry that no bucket holds (an older version cut out of an
// override chain, a deferred replacement) and its record back to their free
// lists. An entry already free is left alone. Neither prints nor raises.
void DB_ReleaseAssetEntry(AssetEntry *entry);
// Unlinks an active entry from its bucket, then releases it together with
// the older versions its override chain still holds. Does nothing for an
// entry no bucket holds. Neither prints nor raises.
void DB_RemoveAssetEntry(AssetEntry *entry);

// Pool accounting (diagnostics and tests; the caller holds no registry lock):
// entries on the free list, and records of a type still to be handed out.
int DB_FreeAssetEntryCount();
int DB_FreeAssetRecordCount(int type);
