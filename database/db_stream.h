// Zone stream: reads one fast file ("QZffu100", version 5) in 256 KB chunks,
// inflates it (ISA-L, on a stage thread that runs ahead of the walk into a
// ring of output buffers), and places what the zone's loaders walk
// into the zone's nine memory blocks. Owns the one stream state of the
// program (one zone loads at a time, on the database thread) together with
// the per-load object map and alias-slot table that turn stored 32-bit
// pointer values into native pointers.
//
// The blocks hold the stored image exactly as the zone's linker laid it out
// (stored sizes, stored alignment); records that hold pointers also get a
// native copy in the zone's native arena, found again through the object map.
#pragma once

#include "script/scr_string.h"

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Stored format (little-endian):
//
//   offset  size  field
//   0       8     magic "QZffu100" ("QZff0100" is known and refused)
//   8       4     version, u32, must be ZONE_FILE_VERSION
//   12      ..    one zlib stream (window 15) holding, in order:
//                   ZoneFileHeader  44 bytes: u32 size, u32 externalSize,
//                                   u32 blockSize[9]
//                   ZoneAssetList   16 bytes: i32 stringCount, u32 strings,
//                                   i32 assetCount, u32 assets
//                   the walk        the objects the loaders visit, in order
//                   delayed data    large_runtime and physical_runtime
//                                   objects, in the order they were met
//
// Stored pointer values: 0 null; 0xFFFFFFFF the object follows; 0xFFFFFFFE it
// follows and reserves an alias slot; any other v names block (v-1)>>28 at
// offset (v-1)&0x0FFFFFFF of this zone's image. These values are stored in
// files: they never change.

constexpr char ZONE_FILE_MAGIC[9] = "QZffu100";
constexpr char ZONE_FILE_MAGIC_UNSUPPORTED[9] = "QZff0100";
constexpr uint32_t ZONE_FILE_VERSION = 5;
constexpr int ZONE_FILE_HEADER_SIZE = 44;
constexpr int ZONE_ASSET_LIST_SIZE = 16;

constexpr uint32_t ZONE_PTR_NULL = 0;
constexpr uint32_t ZONE_PTR_FOLLOWS = 0xFFFFFFFFu;
constexpr uint32_t ZONE_PTR_ALIAS = 0xFFFFFFFEu;
constexpr uint32_t ZONE_OFFSET_MASK = 0x0FFFFFFFu;

// The file is read in 256 KB chunks by the inflater stage, which runs on a
// thread of its own ahead of the walk.
constexpr int ZONE_CHUNK_SIZE = 0x40000;
// Push depth of the block stack: the deepest nesting of asset records and
// per-field blocks any layout uses, with room to spare.
constexpr int ZONE_STREAM_STACK_SIZE = 64;
// Delayed objects per zone (large_runtime and physical_runtime contents).
constexpr int ZONE_MAX_DELAYED = 4096;
// Native scratch for asset records being walked (the registry copies each out
// when it registers it); the deepest nesting times the largest record.
constexpr int ZONE_NATIVE_TEMP_SIZE = 0x40000;

// The nine blocks of a zone, in stored order.
enum ZoneBlock
{
    ZONE_BLOCK_TEMP = 0,             // scratch: rewound when its push is popped
    ZONE_BLOCK_RUNTIME = 1,          // zero-filled, nothing in the stream
    ZONE_BLOCK_LARGE_RUNTIME = 2,    // delayed: read after the walk
    ZONE_BLOCK_PHYSICAL_RUNTIME = 3, // delayed: read after the walk
    ZONE_BLOCK_VIRTUAL = 4,
    ZONE_BLOCK_LARGE = 5,
    ZONE_BLOCK_PHYSICAL = 6,
    ZONE_BLOCK_VERTEX = 7,           // also copied into the zone's vertex buffer
    ZONE_BLOCK_INDEX = 8,            // also copied into the zone's index buffer

    ZONE_BLOCK_COUNT = 9
};

const char *DB_ZoneBlockName(int block);

struct ZoneFileHeader
{
    uint32_t size;         // inflated bytes after the header (progress only)
    uint32_t externalSize; // bytes the renderer loads from elsewhere (progress only)
    uint32_t blockSize[ZONE_BLOCK_COUNT];
};

struct ZoneBlockMemory
{
    uint8_t *data; // null when the block's size is 0
    uint32_t size;
};

struct ZoneNativeChunk;

// A zone's memory: the stored image, its native records, its GPU buffers.
struct ZoneMemory
{
    ZoneBlockMemory blocks[ZONE_BLOCK_COUNT];
    void *lockedVertex; // locked vertex-buffer memory while the zone loads
    void *lockedIndex;
    void *vertexBuffer; // device buffers; null on a dedicated server and without "r_loadForRenderer"
    void *indexBuffer;
    bool physical;            // blocks come from the physical-memory pool (else the heap)
    ZoneNativeChunk *native;  // the native arena's chunks, newest first
};

// Where a zone's bytes come from: an open file, or bytes in memory (fuzzing,
// benchmarks). Exactly one is set.
struct ZoneStreamSource
{
    int fd;               // -1 when none
    const uint8_t *bytes; // used when fd is -1
    size_t byteCount;
};

struct ZoneStreamSetup
{
    const char *zoneName; // for messages
    ZoneMemory *mem;
    int memType;          // physical-memory side
    int zoneIndex;        // the slot being loaded (1..32), stamped into records
    ZoneStreamSource source;
    bool wantProgress;
};

// ---------------------------------------------------------------------------
// Loading one zone (database thread)

// Fills the stream state for one load (zeroing it first).
void DB_InitZoneStream(const ZoneStreamSetup &setup);
// Loads the zone set up by DB_InitZoneStream; returns when every asset is
// registered. Every failure is a Com_Error of kind 1 naming the zone, raised
// after the stream is closed.
void DB_LoadZoneFile();
// Consumes what is outstanding, ends the inflater and closes the file.
void DB_CloseZoneStream();
const char *DB_StreamZoneName();
int DB_StreamZoneIndex();

// Allocates the blocks of a zone (the zone module owns it; the stream calls it).
void DB_AllocZoneMemory(const char *zoneName, const uint32_t *blockSizes, ZoneMemory *mem, int memType);
// Frees the zone's native records (the zone module frees the blocks).
void DB_FreeZoneNativeMemory(ZoneMemory *mem);

// Progress of the load for loading screens, 0 to 1.
float DB_LoadProgressFraction();
// The client resets the progress before a level's zones (flag: set progress up).
void DB_ResetLoadProgress(int flag);
// The renderer adds the bytes of each image it loads for the zone.
void DB_AddExternalBytes(int bytes);

// ---------------------------------------------------------------------------
// Block primitives for the loaders. Positions are offsets in the current
// block; every placement is checked against the block's size.

void DB_ResetStreamBlocks(ZoneMemory *mem);
int DB_CurrentStreamBlock();
uint32_t DB_StreamPos();
void DB_SelectStreamBlock(int block);
void DB_EnterStreamBlock(int block);
void DB_LeaveStreamBlock();
void DB_AlignStreamPos(uint32_t alignment);
// Places size bytes at the current position and fills them by the block's
// rule (read, zero-filled or delayed); returns the offset they start at.
uint32_t DB_ReadStream(uint64_t size);
// Reads a NUL-terminated text at the current position; returns its offset.
uint32_t DB_ReadInlineString();
// The address of an offset in a block (the caller has placed or checked it).
uint8_t *DB_BlockAddress(int block, uint32_t offset);
// Inflates exactly size bytes into destination.
void DB_ReadZoneData(void *destination, size_t size);

// Alias slots: 4 bytes of the virtual block each. What a slot stands for:
enum ZoneAliasKind
{
    ZONE_ALIAS_ASSET = 0,   // a registered asset header
    ZONE_ALIAS_TEXTURE = 1, // an image's device texture
    ZONE_ALIAS_SOUND = 2,   // a loaded sound's data
};
// An asset slot also keeps the asset type it stands for.
uint32_t DB_ReserveAliasSlot(ZoneAliasKind kind, int assetType = -1);
// size: the bytes the value holds, when its users read it by a length of
// their own (a sound's samples).
void DB_FillAliasSlot(uint32_t slot, void *value, uint64_t size = 0);
// The value of the slot a stored offset names (kind 1 error unless it is a
// filled slot of that kind and asset type); size receives the slot's size.
void *DB_ResolveAliasOffset(uint32_t stored, ZoneAliasKind kind, int assetType = -1, uint64_t *size = nullptr);

// Object map: the native copies of records that hold pointers. kind is the
// record description's id; nativeBase holds count records of nativeSize.
void DB_MapObjects(int block, uint32_t start, uint32_t count, uint32_t storedSize, uint32_t nativeSize, int kind,
                   void *nativeBase);
// The native record a stored offset names: an element of a mapped array of
// that kind, at a whole element. Anything else is a kind 1 error.
void *DB_ResolveRecordOffset(uint32_t stored, int kind);
// The same for a field that reads count records from there: they must all
// lie in the array the offset names.
void *DB_ResolveRecordRange(uint32_t stored, int kind, uint64_t count);
// A plain object of size bytes (texts: checked for their terminator), at an
// offset that is a multiple of alignment (a power of two): its users read its
// elements in place, as values of their own types.
uint8_t *DB_ResolvePlainOffset(uint32_t stored, uint64_t size, uint32_t alignment);
const char *DB_ResolveTextOffset(uint32_t stored);

// Native memory of the zone being loaded: lasting (freed with the zone) and
// scratch (rewound with the temp block).
void *DB_AllocNative(size_t size, size_t alignment);
void *DB_AllocNativeTemp(size_t size);

// The zone's script strings (after the asset list is loaded).
ScrStringId DB_ZoneScriptString(uint32_t index);
int DB_ZoneScriptStringCount();

// A kind 1 error naming the zone being loaded: closes the stream first.
[[noreturn]] void DB_ZoneCorrupt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
