// Zone asset loaders: one description per stored record kind, one generic
// walker, the two type switches (load and mark).
//
// A description lists a record's fields in the order the zone stores their
// objects. Plain fields are copied from the stored record into the native one;
// pointer fields are followed: texts and plain arrays are used where they lie
// in the stored image, arrays of pointers get native arrays of 8-byte
// elements, and asset fields load (or resolve through their alias slot) the
// asset they name. Every count is checked before anything is placed.
#include "database/db_load.h"

#include "database/db_stream.h"
#include "universal/com_error.h"

#include <atomic>
#include <cstddef>
#include <cstring>

namespace
{
// What a field of a stored record is.
enum FieldKind
{
    FIELD_PLAIN,      // size bytes copied as they are stored
    FIELD_TEXT,       // text pointer: 0, follows (no alignment) or an offset
    FIELD_BYTES,      // inline array of count x elemSize plain bytes
    FIELD_TEXT_ARRAY, // inline array of count text pointers (native: 8 bytes each)
    FIELD_ASSET,      // asset field of assetType
    FIELD_RECORDS,    // count records of kind elemRecord: inline, or an offset into an array loaded earlier
    FIELD_SCR_STRING, // u16 index into the zone's script strings, replaced by the string id
    FIELD_ZONE_STAMP, // byte overwritten with the slot of the zone being loaded
};

// How a field's element count is found in the stored record.
enum CountKind
{
    COUNT_NONE,
    COUNT_I32,             // i32 at countOff
    COUNT_LENGTH_OR_EMPTY, // i32 length at countOff: length + 1 bytes, none when -1
    COUNT_PRODUCT,         // i32 at countOff times i32 at countOff2
};

struct FieldDesc
{
    FieldKind kind;
    uint16_t storedOffset;
    uint16_t nativeOffset;
    uint16_t size;     // FIELD_PLAIN: bytes
    uint8_t alignment; // before an object that follows
    CountKind count;
    uint16_t countOff;
    uint16_t countOff2;
    uint16_t elemSize; // FIELD_BYTES: bytes per element
    int assetType;       // FIELD_ASSET
    int block = -1;      // the object's own block when it differs from the record's
    int elemRecord = -1; // FIELD_RECORDS: the element's record kind
};

struct RecordDesc
{
    const char *name;
    uint16_t storedSize;
    uint16_t nativeSize;
    int ownBlock; // pushed around the record's objects; -1 none
    const FieldDesc *fields;
    int fieldCount;
    int nameOffset; // asset records: the native name member; -1 none
};

// Record kinds with descriptions; the ids name object-map entries.
enum RecordKind
{
    RECORD_LOCALIZE,
    RECORD_RAWFILE,
    RECORD_STRINGTABLE,

    RECORD_KIND_COUNT
};

// ---------------------------------------------------------------------------
// Stored records (offsets in bytes, little-endian, 32-bit pointer fields):
//
//   LocalizeEntry  8   value text at 0, name text at 4
//   RawFile       12   name text at 0, i32 length at 4, data at 8 (inline,
//                      alignment 1: length + 1 bytes, none when length is -1)
//   StringTable   16   name text at 0, i32 columnCount at 4, i32 rowCount at 8,
//                      values at 12 (inline, alignment 4: columnCount x rowCount
//                      text pointers, row-major, walked in index order)

constexpr FieldDesc TextField(uint16_t stored, uint16_t native)
{
    return {FIELD_TEXT, stored, native, 0, 1, COUNT_NONE, 0, 0, 0, 0};
}
constexpr FieldDesc PlainField(uint16_t stored, uint16_t native, uint16_t size)
{
    return {FIELD_PLAIN, stored, native, size, 1, COUNT_NONE, 0, 0, 0, 0};
}

const FieldDesc s_localizeFields[] = {
    TextField(0, offsetof(LocalizeEntry, value)),
    TextField(4, offsetof(LocalizeEntry, name)),
};

const FieldDesc s_rawFileFields[] = {
    TextField(0, offsetof(RawFile, name)),
    PlainField(4, offsetof(RawFile, len), 4),
    {FIELD_BYTES, 8, offsetof(RawFile, buffer), 0, 1, COUNT_LENGTH_OR_EMPTY, 4, 0, 1, 0},
};

const FieldDesc s_stringTableFields[] = {
    TextField(0, offsetof(StringTable, name)),
    PlainField(4, offsetof(StringTable, columnCount), 4),
    PlainField(8, offsetof(StringTable, rowCount), 4),
    {FIELD_TEXT_ARRAY, 12, offsetof(StringTable, values), 0, 4, COUNT_PRODUCT, 4, 8, 0, 0},
};

#define RECORD(name, stored, Native, block, fields, nameMember)                                             \
    {name, stored, sizeof(Native), block, fields, static_cast<int>(sizeof(fields) / sizeof(fields[0])), \
     static_cast<int>(offsetof(Native, nameMember))}

const RecordDesc s_records[] = {
    RECORD("LocalizeEntry", 8, LocalizeEntry, ZONE_BLOCK_VIRTUAL, s_localizeFields, name),
    RECORD("RawFile", 12, RawFile, ZONE_BLOCK_VIRTUAL, s_rawFileFields, name),
    RECORD("StringTable", 16, StringTable, -1, s_stringTableFields, name),
};
static_assert(sizeof(s_records) / sizeof(s_records[0]) == RECORD_KIND_COUNT, "one description per record kind");

#undef RECORD

// The asset record each type loads (-1: the type has no loader here).
struct AssetLoaderInfo
{
    int record;
    bool hasNoLoader; // the type never has zone data: nothing is consumed
};

const AssetLoaderInfo s_assetLoaders[] = {
    {-1, true},  // xmodelpieces
    {-1, false}, // physpreset
    {-1, false}, // xanim
    {-1, false}, // xmodel
    {-1, false}, // material
    {-1, false}, // techset
    {-1, false}, // image
    {-1, false}, // sound
    {-1, false}, // sndcurve
    {-1, false}, // loaded_sound
    {-1, false}, // col_map_sp
    {-1, false}, // col_map_mp
    {-1, false}, // com_map
    {-1, false}, // game_map_sp
    {-1, false}, // game_map_mp
    {-1, false}, // map_ents
    {-1, false}, // gfx_map
    {-1, false}, // lightdef
    {-1, true},  // ui_map
    {-1, false}, // font
    {-1, false}, // menufile
    {-1, false}, // menu
    {RECORD_LOCALIZE, false},
    {-1, false}, // weapon
    {-1, true},  // snddriverglobals
    {-1, false}, // fx
    {-1, false}, // impactfx
    {-1, true},  // aitype
    {-1, true},  // mptype
    {-1, true},  // character
    {-1, true},  // xmodelalias
    {RECORD_RAWFILE, false},
    {RECORD_STRINGTABLE, false},
};
static_assert(sizeof(s_assetLoaders) / sizeof(s_assetLoaders[0]) == ASSET_TYPE_COUNT, "one row per asset type");

// Records nest (asset fields inside records); deeper than this no layout goes.
constexpr int ZONE_MAX_RECORD_DEPTH = 24;
} // namespace

static uint32_t DB_StoredU32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

static void DB_StorePointer(uint8_t *native, uint16_t offset, const void *value)
{
    memcpy(native + offset, &value, sizeof(value));
}

static const char *DB_LoadTextField(uint32_t stored)
{
    if (stored == ZONE_PTR_NULL)
        return nullptr;
    if (stored == ZONE_PTR_FOLLOWS)
    {
        const int block = DB_CurrentStreamBlock();
        return reinterpret_cast<const char *>(DB_BlockAddress(block, DB_ReadInlineString()));
    }
    return DB_ResolveTextOffset(stored);
}

static int64_t DB_FieldCount(const FieldDesc &f, const uint8_t *stored)
{
    const int64_t a = static_cast<int32_t>(DB_StoredU32(stored + f.countOff));
    switch (f.count)
    {
    case COUNT_I32:
        return a;
    case COUNT_LENGTH_OR_EMPTY:
        return a == -1 ? 0 : a + 1;
    case COUNT_PRODUCT:
    {
        const int64_t b = static_cast<int32_t>(DB_StoredU32(stored + f.countOff2));
        if (a < 0 || b < 0)
            return -1;
        return a * b;
    }
    case COUNT_NONE:
        break;
    }
    return 1;
}

static AssetHeader DB_LoadAssetField(int type, uint32_t stored, int depth);

// Objects the layout puts in a block of their own are loaded in a bracket of
// it. Delayed blocks receive their bytes after the walk, so nothing whose
// pointers must be followed may live there.
static void DB_EnterFieldBlock(const FieldDesc &f, bool hasPointers)
{
    if (f.block < 0)
        return;
    if (hasPointers && (f.block == ZONE_BLOCK_LARGE_RUNTIME || f.block == ZONE_BLOCK_PHYSICAL_RUNTIME))
        DB_ZoneCorrupt("an object with pointers placed in block '%s'", DB_ZoneBlockName(f.block));
    DB_EnterStreamBlock(f.block);
}

static void DB_LeaveFieldBlock(const FieldDesc &f)
{
    if (f.block >= 0)
        DB_LeaveStreamBlock();
}

static void DB_WalkRecord(const RecordDesc &desc, int block, uint32_t offset, uint8_t *native, int depth);

// An array of records with pointers: read whole, given native copies (mapped so
// that later offsets can name any element), then walked element by element,
// each element's objects complete before the next begins.
static void *DB_LoadRecordArray(const FieldDesc &f, uint32_t v, const uint8_t *stored, int depth)
{
    if (v == ZONE_PTR_NULL)
        return nullptr;
    if (v != ZONE_PTR_FOLLOWS)
        return DB_ResolveRecordOffset(v, f.elemRecord);
    const RecordDesc &elem = s_records[f.elemRecord];
    const int64_t count = DB_FieldCount(f, stored);
    if (count < 0)
        DB_ZoneCorrupt("an array of %s has a count of %lld", elem.name, static_cast<long long>(count));
    DB_EnterFieldBlock(f, true);
    DB_AlignStreamPos(f.alignment);
    const int block = DB_CurrentStreamBlock();
    const uint32_t at = DB_ReadStream(static_cast<uint64_t>(count) * elem.storedSize);
    // The placement check bounds count by the block size.
    uint8_t *natives = static_cast<uint8_t *>(DB_AllocNative(static_cast<size_t>(count) * elem.nativeSize, 16));
    DB_MapObjects(block, at, static_cast<uint32_t>(count), elem.storedSize, elem.nativeSize, f.elemRecord, natives);
    for (int64_t i = 0; i < count; ++i)
        DB_WalkRecord(elem, block, at + static_cast<uint32_t>(i) * elem.storedSize,
                      natives + static_cast<size_t>(i) * elem.nativeSize, depth + 1);
    DB_LeaveFieldBlock(f);
    return natives;
}

// Walks one record already read at offset of block: copies its plain fields
// into native and loads the objects its pointers bring, in stored order.
static void DB_WalkRecord(const RecordDesc &desc, int block, uint32_t offset, uint8_t *native, int depth)
{
    if (depth > ZONE_MAX_RECORD_DEPTH)
        DB_ZoneCorrupt("records nest deeper than ZONE_MAX_RECORD_DEPTH (%d)", ZONE_MAX_RECORD_DEPTH);
    // The blocks never move, and nothing placed during the walk overlaps the
    // record, so its stored bytes stay readable here.
    const uint8_t *stored = DB_BlockAddress(block, offset);
    if (desc.ownBlock >= 0)
        DB_EnterStreamBlock(desc.ownBlock);
    for (int i = 0; i < desc.fieldCount; ++i)
    {
        const FieldDesc &f = desc.fields[i];
        // Only pointer fields are 4 bytes wide.
        const bool pointer = f.kind != FIELD_PLAIN && f.kind != FIELD_SCR_STRING && f.kind != FIELD_ZONE_STAMP;
        const uint32_t v = pointer ? DB_StoredU32(stored + f.storedOffset) : 0;
        switch (f.kind)
        {
        case FIELD_PLAIN:
            memcpy(native + f.nativeOffset, stored + f.storedOffset, f.size);
            break;
        case FIELD_TEXT:
            DB_StorePointer(native, f.nativeOffset, DB_LoadTextField(v));
            break;
        case FIELD_BYTES:
        {
            if (v == ZONE_PTR_NULL)
                break;
            const int64_t count = DB_FieldCount(f, stored);
            if (count < 0)
                DB_ZoneCorrupt("%s has a count of %lld", desc.name, static_cast<long long>(count));
            DB_EnterFieldBlock(f, false);
            DB_AlignStreamPos(f.alignment);
            const int cur = DB_CurrentStreamBlock();
            const uint32_t at = DB_ReadStream(static_cast<uint64_t>(count) * f.elemSize);
            DB_StorePointer(native, f.nativeOffset, DB_BlockAddress(cur, at));
            DB_LeaveFieldBlock(f);
            break;
        }
        case FIELD_TEXT_ARRAY:
        {
            if (v == ZONE_PTR_NULL)
                break;
            const int64_t count = DB_FieldCount(f, stored);
            if (count < 0)
                DB_ZoneCorrupt("%s has a count of %lld", desc.name, static_cast<long long>(count));
            DB_EnterFieldBlock(f, true);
            DB_AlignStreamPos(f.alignment);
            const int cur = DB_CurrentStreamBlock();
            const uint32_t at = DB_ReadStream(static_cast<uint64_t>(count) * 4);
            // The placement check bounds count by the block size.
            const char **texts =
                static_cast<const char **>(DB_AllocNative(static_cast<size_t>(count) * sizeof(char *), 8));
            for (int64_t k = 0; k < count; ++k)
                texts[k] = DB_LoadTextField(DB_StoredU32(DB_BlockAddress(cur, at + static_cast<uint32_t>(k) * 4)));
            DB_StorePointer(native, f.nativeOffset, texts);
            DB_LeaveFieldBlock(f);
            break;
        }
        case FIELD_ASSET:
            DB_StorePointer(native, f.nativeOffset, DB_LoadAssetField(f.assetType, v, depth + 1).data);
            break;
        case FIELD_RECORDS:
            DB_StorePointer(native, f.nativeOffset, DB_LoadRecordArray(f, v, stored, depth));
            break;
        case FIELD_SCR_STRING:
        {
            // Index 0 is an entry like any other; an index past the list is refused.
            const uint16_t index = static_cast<uint16_t>(stored[f.storedOffset] | stored[f.storedOffset + 1] << 8);
            const ScrStringId id = DB_ZoneScriptString(index);
            memcpy(native + f.nativeOffset, &id, sizeof(id));
            break;
        }
        case FIELD_ZONE_STAMP:
            native[f.nativeOffset] = static_cast<uint8_t>(DB_StreamZoneIndex());
            break;
        }
    }
    if (desc.ownBlock >= 0)
        DB_LeaveStreamBlock();
}

// The registry files assets by name: a record without one cannot be registered.
static AssetHeader DB_RegisterRecord(int type, const RecordDesc &desc, uint8_t *native)
{
    const char *name;
    memcpy(&name, native + desc.nameOffset, sizeof(name));
    if (!name)
        DB_ZoneCorrupt("a %s without a name", desc.name);
    AssetHeader header;
    header.data = native;
    return DB_RegisterLoadedAsset(type, header);
}

// Types this build has no records for.
[[noreturn]] static void DB_RefuseAssetType(int type)
{
    if (type < 0 || type >= ASSET_TYPE_COUNT)
        DB_ZoneCorrupt("asset type %d does not exist", type);
    DB_ZoneCorrupt("asset type '%s' cannot be loaded by this build", DB_AssetTypeName(type));
}

// An asset field: the record is read in a temp bracket (the registry copies it
// into its pool), or the field names an alias slot filled earlier.
static AssetHeader DB_LoadAssetField(int type, uint32_t stored, int depth)
{
    AssetHeader header{};
    if (stored == ZONE_PTR_NULL)
        return header;
    if (type < 0 || type >= ASSET_TYPE_COUNT || s_assetLoaders[type].record < 0)
        DB_RefuseAssetType(type);
    const RecordDesc &desc = s_records[s_assetLoaders[type].record];

    DB_EnterStreamBlock(ZONE_BLOCK_TEMP);
    if (stored == ZONE_PTR_FOLLOWS || stored == ZONE_PTR_ALIAS)
    {
        DB_AlignStreamPos(4);
        uint32_t slot = 0;
        const bool aliased = stored == ZONE_PTR_ALIAS;
        if (aliased)
            slot = DB_ReserveAliasSlot(ZONE_ALIAS_ASSET);
        const uint32_t at = DB_ReadStream(desc.storedSize);
        uint8_t *native = static_cast<uint8_t *>(DB_AllocNativeTemp(desc.nativeSize));
        DB_WalkRecord(desc, ZONE_BLOCK_TEMP, at, native, depth);
        header = DB_RegisterRecord(type, desc, native);
        if (aliased)
            DB_FillAliasSlot(slot, header.data);
    }
    else
    {
        header.data = DB_ResolveAliasOffset(stored, ZONE_ALIAS_ASSET);
    }
    DB_LeaveStreamBlock();
    return header;
}

// String tables load in the block of the asset array, without a temp bracket,
// and are referred to by plain offsets (they have no alias form).
static AssetHeader DB_LoadStringTableEntry(uint32_t stored)
{
    AssetHeader header{};
    if (stored == ZONE_PTR_NULL)
        return header;
    if (stored != ZONE_PTR_FOLLOWS)
    {
        header.data = DB_ResolveRecordOffset(stored, RECORD_STRINGTABLE);
        return header;
    }
    const RecordDesc &desc = s_records[RECORD_STRINGTABLE];
    DB_AlignStreamPos(4);
    const int block = DB_CurrentStreamBlock();
    const uint32_t at = DB_ReadStream(desc.storedSize);
    uint8_t *native = static_cast<uint8_t *>(DB_AllocNative(desc.nativeSize, alignof(StringTable)));
    DB_WalkRecord(desc, block, at, native, 0);
    header = DB_RegisterRecord(ASSET_TYPE_STRINGTABLE, desc, native);
    DB_MapObjects(block, at, 1, desc.storedSize, desc.nativeSize, RECORD_STRINGTABLE, header.data);
    return header;
}

bool DB_AssetTypeHasLoader(int type)
{
    return type >= 0 && type < ASSET_TYPE_COUNT && s_assetLoaders[type].record >= 0;
}

void DB_LoadAssetByType(ZoneAsset *asset)
{
    const int type = asset->type;
    if (type >= 0 && type < ASSET_TYPE_COUNT && s_assetLoaders[type].hasNoLoader)
        return; // left as stored; nothing consumed
    if (type == ASSET_TYPE_STRINGTABLE)
    {
        asset->header = DB_LoadStringTableEntry(asset->stored);
        return;
    }
    asset->header = DB_LoadAssetField(type, asset->stored, 0);
}

// ---------------------------------------------------------------------------
// Mark walk

void DB_MarkAssetReferences(AssetEntry *entry)
{
    // The registry calls this with its write lock held: marks are plain
    // stores on the entries, never lookups that would take the lock again.
    switch (entry->type)
    {
    case ASSET_TYPE_LOCALIZE_ENTRY:
    case ASSET_TYPE_RAWFILE:
    case ASSET_TYPE_STRINGTABLE:
        // Nothing further is referenced.
        std::atomic_ref<uint8_t>(entry->inUse).store(1, std::memory_order_relaxed);
        break;
    default:
        break;
    }
}
