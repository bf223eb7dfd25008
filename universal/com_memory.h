// Memory that lives for a level or longer: the hunk (one reserved range used
// from both ends, with temporary memory stacked on each end), the named-data
// registry kept on it, user arenas that grow block by block and are released at
// once, committed blocks, and Z_Malloc for small zero-filled heap blocks.
#pragma once

#include "universal/com_shared.h"

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Sizes

// The hunk's reserved size. Reserving address space costs nothing until pages
// are committed, so the 64-bit build raises the size for the path without fast
// files, whose level records (models, animations, collision) hold pointers and
// are roughly half again as large as their 32-bit forms.
constexpr int HUNK_SIZE_DEFAULT = 0x14000000;           // 320 MB (loose files)
constexpr int HUNK_SIZE_FASTFILE = 0xa00000;            // 10 MB: level data lives in zones
constexpr int HUNK_SIZE_REFLECTION_PROBES = 0x20000000; // 512 MB while probes are generated

// Commit granularity of every reserved range.
constexpr int HUNK_PAGE_SIZE = 4096;

// Largest single request any allocator here accepts: far beyond any real
// record, and small enough that rounding and adding headers cannot overflow.
constexpr int HUNK_MAX_REQUEST = 0x40000000;

// Temporary low block header magic values (in front of every temporary block).
constexpr uint32_t HUNK_TEMP_MAGIC = 0x89537892;
constexpr uint32_t HUNK_TEMP_FREED_MAGIC = 0x89537893;

// Named data.
constexpr int HUNK_NAMED_DATA_BUCKETS = 1024; // file-name hash width
enum HunkDataType : uint8_t
{
    HUNK_DATA_ANIMTREE = 2,       // animation tree definitions (released through the animation code)
    HUNK_DATA_XMODEL_SURFS = 3,   // the surfaces of one model LOD
    HUNK_DATA_SCRIPT_STRINGS = 4, // count byte then 16-bit script string ids (model skeletons)
    HUNK_DATA_MODEL = 5,          // loaded models
    HUNK_DATA_XANIM = 6,          // animations (released through the animation code)
    HUNK_DATA_PHYS_PRESET = 7,
    HUNK_DATA_XMODEL_PIECES = 8,  // piece lists of breakable models
};

// ---------------------------------------------------------------------------
// The hunk

// Starts the hunk: refuses to run while the file system holds loaded files,
// picks the size from "useFastFile" and "r_reflectionProbeGenerate", reserves it
// and registers "meminfo".
void Hunk_Setup();
// The same with an explicit size (tests and tools); registers no command.
void Hunk_SetupSized(int totalBytes);
// Gives the whole reservation back (the process end, tests).
void Hunk_Shutdown();
bool Hunk_IsActive();

// Permanent allocations, zero-filled. A request that does not fit raises the
// drop error and leaves the hunk as it was.
void *Hunk_AllocAlign(int size, int alignment);    // high end
void *Hunk_AllocLowAlign(int size, int alignment); // low end
inline void *Hunk_Alloc(int size) { return Hunk_AllocAlign(size, 32); }
inline void *Hunk_AllocLow(int size) { return Hunk_AllocLowAlign(size, 32); }

// Temporary memory, 16-byte aligned and not zero-filled. Low blocks are freed
// in reverse order of allocation: freeing any block but the newest is fatal.
// Without a hunk they come from the heap. A size of 0 is a valid empty block;
// a negative or larger-than-HUNK_MAX_REQUEST size is the drop error.
void *Hunk_AllocateTempMemory(int size);
// The largest size Hunk_AllocateTempMemory can give right now without the
// drop error (capped at HUNK_MAX_REQUEST; without a hunk, that cap alone).
int Hunk_TempMemoryRoom();
void Hunk_FreeTempMemory(void *block);
void *Hunk_AllocateTempMemoryHigh(int size);
void Hunk_ReleaseTempHigh();
void Hunk_ClearTempLow();
void Hunk_ReleaseTemp();
// Forgets every low allocation (game module shut-down).
void Hunk_ClearLow();
// Forgets every high allocation and every low one (the level clear).
void Hunk_ClearAll();
// Gives back the high permanent memory taken for the level's game data since
// Hunk_MarkLevelHighMemory (the game's shut-down when its scripts are freed);
// the named data inside it is released. Without a mark nothing is given back.
void Hunk_MarkLevelHighMemory();
void Hunk_ReleaseLevelHighMemory();

// A saved position of both temporary ends. Restoring it gives back (and
// decommits) everything taken after it was saved; permanent memory is kept.
struct HunkTempMark
{
    int lowUsed;
    int highUsed;
};
HunkTempMark Hunk_SaveTempMark();
void Hunk_RestoreTempMark(const HunkTempMark &mark);

// Bytes in use by permanent allocations at each end.
void Hunk_GetPermanentUse(int *lowBytes, int *highBytes);

struct HunkUsage
{
    int total;
    int lowPermanent, lowUsed;
    int highPermanent, highUsed;
};
HunkUsage Hunk_GetUsage();

// Touches the permanent pages so that they are resident; prints the time.
void Com_TouchMemory();
// The "meminfo" command.
void Com_Meminfo_f();

// ---------------------------------------------------------------------------
// Named data (loose files only): loaded data registered by name and type.

typedef void *(*HunkAllocator)(int size);

void *Hunk_FindNamedData(int bucket, const char *name, int type);
// Registers data under a name; the node (and the copy of the name it returns)
// comes from the allocator.
const char *Hunk_AddNamedData(const char *name, int type, void *data, HunkAllocator allocator);
// Replaces the data of the model node of that name.
void Hunk_SetNamedData(const char *name, void *data);
// Drops the nodes lying in the range no longer held by permanent memory.
void Hunk_ClearNamedDataInFreeRange();
// Bucket of a name (the file system's pack-name hash over 1024 buckets).
int Hunk_NamedDataBucket(const char *name);

// The code that owns a named-data type releases what a dropped node references.
typedef void (*HunkNamedDataRelease)(void *data);
void Hunk_SetNamedDataReleaser(int type, HunkNamedDataRelease release);

// Asset enumeration without fast files: models through named data; materials,
// technique sets and images through the lister the renderer installs.
typedef void (*HunkAssetCallback)(void *asset, void *context);
typedef void (*HunkAssetLister)(int assetType, HunkAssetCallback callback, void *context);
void Hunk_SetRendererAssetLister(HunkAssetLister lister);
void Hunk_EnumAssets(int assetType, HunkAssetCallback callback, void *context);
// Collects up to capacity assets into list (list may be null to count).
int Hunk_ListAssets(int assetType, void **list, int capacity);

// ---------------------------------------------------------------------------
// User arenas: a chain of reserved blocks filled by bumping a position.

// Header at the start of every reserved block of an arena.
struct UserHunk
{
    UserHunk *current;   // the block now being filled (kept in the first block)
    UserHunk *next;      // the next (newer) block of the chain
    size_t reserveSize;  // bytes reserved per block
    char *end;           // end of this block
    char *position;      // next free byte of this block
    const char *name;
    bool fixed;          // never grows: running out is fatal
    uint8_t type;
    int tag;
};
// Room taken by the header in each block (keeps the first allocation aligned).
constexpr int USER_HUNK_HEADER_SIZE = (sizeof(UserHunk) + 15) & ~15;

UserHunk *Hunk_CreateUserArena(int reserveSize, const char *name, bool fixed, int type, int tag = 0);
void *Hunk_UserAlloc(UserHunk *arena, int size, int alignment);
char *Hunk_UserArenaCopyString(const char *text, UserHunk *arena);
void Hunk_DestroyUserArena(UserHunk *arena);
// Blocks of user arenas reserved and not yet given back (for the tests).
int Hunk_UserBlocksInUse();
// The developer arena "Hunk_InitDebugMemory".
constexpr int HUNK_DEBUG_ARENA_SIZE = 16 * 1024 * 1024;
void Hunk_InitDebugMemory();
void Hunk_ResetDebugArena();
void Hunk_ShutdownDebugMemory();
UserHunk *Hunk_DebugArena();

// ---------------------------------------------------------------------------
// Other blocks

// Reserves and commits a block (the out-of-memory exit when that fails).
void *Com_AllocCommittedBlock(size_t size);
void Com_FreeCommittedBlock(void *block, size_t size);

// Zero-filled heap block, freed with free(). Never returns null.
void *Z_Malloc(size_t size);

// A free list threaded through a caller's buffer.
struct PoolHead
{
    void *firstFree;
    int used;
};
void Pool_Init(int count, int elementSize, void *buffer, PoolHead *head);

// ---------------------------------------------------------------------------
// Address-space primitives shared by the memory modules (page-granular).

void *Mem_ReserveRange(size_t size);         // null on failure
bool Mem_CommitRange(void *start, size_t size);
void Mem_DecommitRange(void *start, size_t size);
void Mem_ReleaseRange(void *start, size_t size);
