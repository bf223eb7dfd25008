// Zone stream: chunk reads into the ring, inflation, the nine blocks and their
// stack, the delayed list, and the per-load object map and alias slots.
//
// Positions are offsets within a block of the stored image. Only placements
// advance them (reads, inline texts, alignment, alias slots, runtime and
// delayed objects); every placement is checked against the block size the
// zone's header gave, so a zone that lies about its layout is refused instead
// of writing past its memory.
#include "database/db_stream.h"

#include "database/db_load.h"
#include "database/db_registry.h"
#include "universal/com_error.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/threads.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

static const char *const s_blockNames[ZONE_BLOCK_COUNT] = {
    "temp", "runtime", "large_runtime", "physical_runtime", "virtual", "large", "physical", "vertex", "index",
};
static_assert(sizeof(s_blockNames) / sizeof(s_blockNames[0]) == ZONE_BLOCK_COUNT, "one name per block");

const char *DB_ZoneBlockName(int block)
{
    return block >= 0 && block < ZONE_BLOCK_COUNT ? s_blockNames[block] : "";
}

// Inflated bytes are staged so that small reads (texts, small records) cost a
// copy instead of a call into the inflater each.
constexpr int ZONE_STAGE_SIZE = 0x10000;
// Reads at least this large inflate straight into their destination.
constexpr size_t ZONE_DIRECT_READ = ZONE_STAGE_SIZE / 2;
// Lasting native memory comes in chunks of this size (larger requests get a
// chunk of their own).
constexpr size_t ZONE_NATIVE_CHUNK_SIZE = 0x10000;

struct ZoneNativeChunk
{
    ZoneNativeChunk *next;
    size_t size;
    size_t used;
    uint8_t *data; // 128-aligned
};

namespace
{
struct StreamStackEntry
{
    uint32_t savedPos;   // position of the pushed block at push time
    int previousBlock;   // block current before the push
    size_t nativeTempMark;
};

struct DelayedStreamEntry
{
    int block;
    uint32_t offset;
    uint32_t size;
};

struct ObjectInterval
{
    uint32_t start;
    uint32_t count;
    uint32_t storedSize;
    uint32_t nativeSize;
    int kind;
    uint8_t *nativeBase;
};

struct AliasSlot
{
    uint32_t offset;
    void *value;
    ZoneAliasKind kind;
    bool filled;
};

struct StreamState
{
    char zoneName[64];
    int zoneIndex;
    ZoneMemory *mem;
    int memType;
    bool wantProgress;

    ZoneStreamSource source;
    bool sourceOpen;
    int64_t fileSize;
    int pendingReads;
    int64_t readOffset;
    int chunkBytes[2]; // bytes each ring half received from its read

    z_stream zs;
    bool inflateStarted;
    bool inflateEnded; // the zlib stream has reached its end
    uint8_t *ring;     // set while a load runs

    uint8_t stage[ZONE_STAGE_SIZE];
    size_t stagePos;
    size_t stageEnd;

    uint32_t streamPos;
    uint32_t blockPos[ZONE_BLOCK_COUNT];
    int currentBlock;
    StreamStackEntry stack[ZONE_STREAM_STACK_SIZE];
    int depth;
    DelayedStreamEntry delayed[ZONE_MAX_DELAYED];
    int delayedCount;

    std::vector<ObjectInterval> objects[ZONE_BLOCK_COUNT];
    std::vector<AliasSlot> aliases;
    std::vector<ScrStringId> strings;

    alignas(128) uint8_t nativeTemp[ZONE_NATIVE_TEMP_SIZE];
    size_t nativeTempUsed;
};

StreamState s_stream;
alignas(4096) uint8_t s_ring[ZONE_RING_SIZE];
// The address zero-size blocks hand out, so that a zero-count array placed in
// one still gets a position.
alignas(128) uint8_t s_emptyBlock[128];

// Progress, read by the main thread for the loading screen.
int s_totalChunks;
std::atomic<int> s_completedReads{0};
int s_externalTotal;
std::atomic<int> s_externalBytes{0};
int s_progressFlag;
} // namespace

static uint32_t DB_LoadU32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// ---------------------------------------------------------------------------
// Errors

[[noreturn]] static void DB_StreamError(const char *fmt, ...) PRINTF_LIKE(1, 2);

static void DB_StreamErrorV(char *message, int size, const char *fmt, va_list args)
{
    I_FormatToBufferV(message, size, fmt, args);
    DB_CloseZoneStream();
}

static void DB_StreamError(const char *fmt, ...)
{
    char message[1024];
    va_list args;
    va_start(args, fmt);
    DB_StreamErrorV(message, sizeof(message), fmt, args);
    va_end(args);
    Com_Error(ERR_DROP, "%s", message);
    abort(); // kind 1 always unwinds
}

void DB_ZoneCorrupt(const char *fmt, ...)
{
    char detail[768];
    va_list args;
    va_start(args, fmt);
    I_FormatToBufferV(detail, sizeof(detail), fmt, args);
    va_end(args);
    DB_StreamError("Fastfile for zone '%s' is corrupt (%s)", s_stream.zoneName, detail);
}

[[noreturn]] static void DB_InflateError(int result)
{
    DB_StreamError("Fastfile for zone '%s' appears corrupt or unreadable (code %i.)", s_stream.zoneName, 110 + result);
}

const char *DB_StreamZoneName()
{
    return s_stream.zoneName;
}

int DB_StreamZoneIndex()
{
    return s_stream.zoneIndex;
}

// ---------------------------------------------------------------------------
// Chunk reads

// Reads one chunk into its half of the ring. False at the end of the source;
// a read failure raises.
static bool DB_ReadZoneChunk()
{
    // The cinematic player holds reads back while it streams from disk.
    if (Sys_ThreadStarted(THREAD_DATABASE) && Sys_IsDatabaseThread())
        Sys_WaitEvent(Sys_DatabaseEvent(DATABASE_EVENT_READ_ALLOWED), -1);

    uint8_t *destination = s_stream.ring + (s_stream.readOffset & (ZONE_RING_SIZE - 1));
    const int half = static_cast<int>((s_stream.readOffset / ZONE_CHUNK_SIZE) & 1);
    size_t got = 0;
    if (s_stream.source.fd >= 0)
    {
        while (got < static_cast<size_t>(ZONE_CHUNK_SIZE))
        {
            const ssize_t n = pread(s_stream.source.fd, destination + got, ZONE_CHUNK_SIZE - got,
                                    static_cast<off_t>(s_stream.readOffset + static_cast<int64_t>(got)));
            if (n < 0)
            {
                if (errno == EINTR)
                    continue;
                DB_StreamError("Read error of file '%s'", s_stream.zoneName);
            }
            if (n == 0)
                break;
            got += static_cast<size_t>(n);
        }
    }
    else if (s_stream.readOffset < static_cast<int64_t>(s_stream.source.byteCount))
    {
        got = std::min(static_cast<size_t>(ZONE_CHUNK_SIZE),
                       s_stream.source.byteCount - static_cast<size_t>(s_stream.readOffset));
        memcpy(destination, s_stream.source.bytes + s_stream.readOffset, got);
    }
    if (got == 0)
        return false;
    s_stream.chunkBytes[half] = static_cast<int>(got);
    s_stream.readOffset += ZONE_CHUNK_SIZE;
    s_stream.pendingReads++;
    return true;
}

// Hands the oldest read chunk to the inflater and reads the next one.
static void DB_ConsumeZoneChunk(bool issueNext)
{
    const int64_t oldest = s_stream.readOffset / ZONE_CHUNK_SIZE - s_stream.pendingReads;
    const int half = static_cast<int>(oldest & 1);
    s_stream.pendingReads--;
    s_completedReads.fetch_add(1);
    if (s_stream.zs.avail_in == 0 && s_stream.zs.next_in == s_stream.ring + ZONE_RING_SIZE)
        s_stream.zs.next_in = s_stream.ring;
    // Only the bytes the read returned: the last chunk is usually short.
    s_stream.zs.avail_in += static_cast<uInt>(s_stream.chunkBytes[half]);
    if (issueNext && s_stream.sourceOpen)
        DB_ReadZoneChunk();
}

// Inflates into out until it is full or the zlib stream ends; fails when the
// source runs dry before need bytes came out. Returns the bytes produced.
static size_t DB_InflateAtLeast(uint8_t *out, size_t size, size_t need)
{
    s_stream.zs.next_out = out;
    s_stream.zs.avail_out = static_cast<uInt>(size);
    for (;;)
    {
        if (s_stream.zs.avail_in && !s_stream.inflateEnded)
        {
            const int result = inflate(&s_stream.zs, Z_NO_FLUSH);
            if (result == Z_STREAM_END)
                s_stream.inflateEnded = true;
            else if (result != Z_OK)
                DB_InflateError(result);
        }
        const size_t produced = size - s_stream.zs.avail_out;
        if (s_stream.zs.avail_out == 0 || (produced >= need && s_stream.zs.avail_in == 0))
            return produced;
        if (s_stream.inflateEnded)
        {
            if (produced >= need)
                return produced;
            // The compressed data ended before the walk did.
            DB_InflateError(Z_STREAM_END);
        }
        if (s_stream.zs.avail_in)
            continue;
        if (!s_stream.pendingReads)
        {
            if (produced >= need)
                return produced;
            // A truncated file: nothing left to read.
            DB_InflateError(Z_BUF_ERROR);
        }
        DB_ConsumeZoneChunk(true);
    }
}

void DB_ReadZoneData(void *destination, size_t size)
{
    uint8_t *out = static_cast<uint8_t *>(destination);
    const size_t staged = std::min(size, s_stream.stageEnd - s_stream.stagePos);
    memcpy(out, s_stream.stage + s_stream.stagePos, staged);
    s_stream.stagePos += staged;
    out += staged;
    size -= staged;
    if (!size)
        return;
    if (size >= ZONE_DIRECT_READ)
    {
        DB_InflateAtLeast(out, size, size);
        return;
    }
    s_stream.stageEnd = DB_InflateAtLeast(s_stream.stage, sizeof(s_stream.stage), size);
    memcpy(out, s_stream.stage, size);
    s_stream.stagePos = size;
}

// ---------------------------------------------------------------------------
// Blocks

static ZoneBlockMemory &DB_Block(int block)
{
    return s_stream.mem->blocks[block];
}

uint8_t *DB_BlockAddress(int block, uint32_t offset)
{
    uint8_t *data = DB_Block(block).data;
    return data ? data + offset : s_emptyBlock;
}

void DB_ResetStreamBlocks(ZoneMemory *mem)
{
    s_stream.mem = mem;
    for (uint32_t &pos : s_stream.blockPos)
        pos = 0;
    s_stream.streamPos = 0;
    s_stream.currentBlock = ZONE_BLOCK_TEMP;
    s_stream.depth = 0;
    s_stream.delayedCount = 0;
    s_stream.nativeTempUsed = 0;
    for (auto &objects : s_stream.objects)
        objects.clear();
    s_stream.aliases.clear();
}

int DB_CurrentStreamBlock()
{
    return s_stream.currentBlock;
}

uint32_t DB_StreamPos()
{
    return s_stream.streamPos;
}

// Copies what a load placed in the vertex or index block into the zone's
// locked buffer, at the same offset from the block's start.
static void DB_CopyToLockedBuffer(int block)
{
    void *locked = block == ZONE_BLOCK_VERTEX ? s_stream.mem->lockedVertex : s_stream.mem->lockedIndex;
    const uint32_t from = s_stream.blockPos[block];
    if (!locked || s_stream.streamPos <= from)
        return;
    memcpy(static_cast<uint8_t *>(locked) + from, DB_Block(block).data + from, s_stream.streamPos - from);
}

void DB_SelectStreamBlock(int block)
{
    if (block == s_stream.currentBlock)
        return;
    if (s_stream.currentBlock == ZONE_BLOCK_VERTEX || s_stream.currentBlock == ZONE_BLOCK_INDEX)
        DB_CopyToLockedBuffer(s_stream.currentBlock);
    s_stream.blockPos[s_stream.currentBlock] = s_stream.streamPos;
    s_stream.streamPos = s_stream.blockPos[block];
    s_stream.currentBlock = block;
}

void DB_EnterStreamBlock(int block)
{
    if (block < 0 || block >= ZONE_BLOCK_COUNT)
        DB_ZoneCorrupt("block %d does not exist", block);
    if (s_stream.depth >= ZONE_STREAM_STACK_SIZE)
        DB_ZoneCorrupt("records nest deeper than ZONE_STREAM_STACK_SIZE (%d)", ZONE_STREAM_STACK_SIZE);
    StreamStackEntry &entry = s_stream.stack[s_stream.depth++];
    entry.previousBlock = s_stream.currentBlock;
    entry.nativeTempMark = s_stream.nativeTempUsed;
    DB_SelectStreamBlock(block);
    entry.savedPos = s_stream.streamPos;
}

void DB_LeaveStreamBlock()
{
    const StreamStackEntry &entry = s_stream.stack[--s_stream.depth];
    if (s_stream.currentBlock == ZONE_BLOCK_TEMP)
    {
        // Temp data of the bracket is discarded with its native scratch.
        s_stream.streamPos = entry.savedPos;
        s_stream.nativeTempUsed = entry.nativeTempMark;
    }
    DB_SelectStreamBlock(entry.previousBlock);
}

void DB_AlignStreamPos(uint32_t alignment)
{
    s_stream.streamPos = (s_stream.streamPos + alignment - 1) & ~(alignment - 1);
}

// Checks that size bytes fit at the current position of the current block.
static void DB_CheckPlacement(uint64_t size)
{
    const int block = s_stream.currentBlock;
    if (static_cast<uint64_t>(s_stream.streamPos) + size > DB_Block(block).size)
        DB_ZoneCorrupt("%llu bytes at %u overrun block '%s' of %u bytes", static_cast<unsigned long long>(size),
                       s_stream.streamPos, DB_ZoneBlockName(block), DB_Block(block).size);
}

uint32_t DB_ReadStream(uint64_t size)
{
    const uint32_t start = s_stream.streamPos;
    if (!size)
        return start;
    DB_CheckPlacement(size);
    const int block = s_stream.currentBlock;
    uint8_t *destination = DB_Block(block).data + start;
    if (block == ZONE_BLOCK_RUNTIME)
    {
        memset(destination, 0, size);
    }
    else if (block == ZONE_BLOCK_LARGE_RUNTIME || block == ZONE_BLOCK_PHYSICAL_RUNTIME)
    {
        if (s_stream.delayedCount >= ZONE_MAX_DELAYED)
            DB_ZoneCorrupt("more than ZONE_MAX_DELAYED (%d) delayed objects", ZONE_MAX_DELAYED);
        s_stream.delayed[s_stream.delayedCount++] = {block, start, static_cast<uint32_t>(size)};
    }
    else
    {
        DB_ReadZoneData(destination, size);
    }
    s_stream.streamPos = start + static_cast<uint32_t>(size);
    return start;
}

uint32_t DB_ReadInlineString()
{
    const int block = s_stream.currentBlock;
    const uint32_t start = s_stream.streamPos;
    uint32_t length = 0;
    for (;;)
    {
        if (s_stream.stagePos == s_stream.stageEnd)
        {
            s_stream.stageEnd = DB_InflateAtLeast(s_stream.stage, sizeof(s_stream.stage), 1);
            s_stream.stagePos = 0;
        }
        const uint8_t *from = s_stream.stage + s_stream.stagePos;
        const size_t available = s_stream.stageEnd - s_stream.stagePos;
        const uint8_t *nul = static_cast<const uint8_t *>(memchr(from, 0, available));
        const size_t take = nul ? static_cast<size_t>(nul - from) + 1 : available;
        if (static_cast<uint64_t>(start) + length + take > DB_Block(block).size)
            DB_ZoneCorrupt("a text at %u overruns block '%s' of %u bytes", start, DB_ZoneBlockName(block),
                           DB_Block(block).size);
        memcpy(DB_Block(block).data + start + length, from, take);
        s_stream.stagePos += take;
        length += static_cast<uint32_t>(take);
        if (nul)
            break;
    }
    s_stream.streamPos = start + length;
    return start;
}

// ---------------------------------------------------------------------------
// Offsets, the object map and alias slots

// Splits a stored offset value; refuses blocks that do not exist, temp (it is
// rewound) and the delayed blocks (their bytes arrive after the walk).
static void DB_DecodeOffset(uint32_t stored, int *block, uint32_t *offset)
{
    const uint32_t v = stored - 1;
    *block = static_cast<int>(v >> 28);
    *offset = v & ZONE_OFFSET_MASK;
    if (*block >= ZONE_BLOCK_COUNT)
        DB_ZoneCorrupt("offset 0x%08x names block %d", stored, *block);
    if (*block == ZONE_BLOCK_TEMP || *block == ZONE_BLOCK_LARGE_RUNTIME || *block == ZONE_BLOCK_PHYSICAL_RUNTIME)
        DB_ZoneCorrupt("offset 0x%08x points into block '%s'", stored, DB_ZoneBlockName(*block));
}

void DB_MapObjects(int block, uint32_t start, uint32_t count, uint32_t storedSize, uint32_t nativeSize, int kind,
                   void *nativeBase)
{
    // Kept sorted by start: objects mostly arrive in place order, but a record
    // is mapped only once its walk (which places what follows it) is done.
    std::vector<ObjectInterval> &map = s_stream.objects[block];
    auto it = std::upper_bound(map.begin(), map.end(), start,
                               [](uint32_t off, const ObjectInterval &e) { return off < e.start; });
    map.insert(it, {start, count, storedSize, nativeSize, kind, static_cast<uint8_t *>(nativeBase)});
}

void *DB_ResolveRecordOffset(uint32_t stored, int kind)
{
    int block;
    uint32_t offset;
    DB_DecodeOffset(stored, &block, &offset);
    const std::vector<ObjectInterval> &map = s_stream.objects[block];
    // The map is sorted by start; objects never overlap, except that a
    // zero-count array shares its start with what follows it.
    auto it = std::upper_bound(map.begin(), map.end(), offset,
                               [](uint32_t off, const ObjectInterval &e) { return off < e.start; });
    while (it != map.begin())
    {
        const ObjectInterval &e = *--it;
        const uint64_t end = static_cast<uint64_t>(e.start) + static_cast<uint64_t>(e.count) * e.storedSize;
        if (e.count == 0)
        {
            if (e.start == offset && e.kind == kind)
                return e.nativeBase;
            continue;
        }
        if (offset >= end)
            break;
        if (e.kind != kind)
            DB_ZoneCorrupt("offset 0x%08x names a record of another kind", stored);
        if ((offset - e.start) % e.storedSize != 0)
            DB_ZoneCorrupt("offset 0x%08x is not at the start of a record", stored);
        return e.nativeBase + static_cast<size_t>((offset - e.start) / e.storedSize) * e.nativeSize;
    }
    DB_ZoneCorrupt("offset 0x%08x names no record loaded before it", stored);
}

uint8_t *DB_ResolvePlainOffset(uint32_t stored, uint64_t size)
{
    int block;
    uint32_t offset;
    DB_DecodeOffset(stored, &block, &offset);
    // Only what the walk has already placed may be named.
    const uint32_t placed = block == s_stream.currentBlock ? s_stream.streamPos : s_stream.blockPos[block];
    if (static_cast<uint64_t>(offset) + size > placed)
        DB_ZoneCorrupt("offset 0x%08x names data not loaded before it", stored);
    return DB_BlockAddress(block, offset);
}

const char *DB_ResolveTextOffset(uint32_t stored)
{
    int block;
    uint32_t offset;
    DB_DecodeOffset(stored, &block, &offset);
    const uint32_t placed = block == s_stream.currentBlock ? s_stream.streamPos : s_stream.blockPos[block];
    if (offset >= placed || !memchr(DB_Block(block).data + offset, 0, placed - offset))
        DB_ZoneCorrupt("offset 0x%08x names no text", stored);
    return reinterpret_cast<const char *>(DB_Block(block).data + offset);
}

uint32_t DB_ReserveAliasSlot(ZoneAliasKind kind)
{
    DB_EnterStreamBlock(ZONE_BLOCK_VIRTUAL);
    DB_AlignStreamPos(4);
    DB_CheckPlacement(4);
    const uint32_t slot = s_stream.streamPos;
    s_stream.streamPos += 4;
    DB_LeaveStreamBlock();
    s_stream.aliases.push_back({slot, nullptr, kind, false});
    return slot;
}

static AliasSlot *DB_FindAliasSlot(uint32_t offset)
{
    auto it = std::lower_bound(s_stream.aliases.begin(), s_stream.aliases.end(), offset,
                               [](const AliasSlot &s, uint32_t off) { return s.offset < off; });
    return it != s_stream.aliases.end() && it->offset == offset ? &*it : nullptr;
}

void DB_FillAliasSlot(uint32_t slot, void *value)
{
    AliasSlot *s = DB_FindAliasSlot(slot);
    if (s)
    {
        s->value = value;
        s->filled = true;
    }
}

void *DB_ResolveAliasOffset(uint32_t stored, ZoneAliasKind kind)
{
    const uint32_t v = stored - 1;
    const int block = static_cast<int>(v >> 28);
    const AliasSlot *slot = block == ZONE_BLOCK_VIRTUAL ? DB_FindAliasSlot(v & ZONE_OFFSET_MASK) : nullptr;
    if (!slot || !slot->filled || slot->kind != kind)
        DB_ZoneCorrupt("offset 0x%08x names no filled alias slot", stored);
    return slot->value;
}

// ---------------------------------------------------------------------------
// Native memory

void *DB_AllocNative(size_t size, size_t alignment)
{
    ZoneMemory *mem = s_stream.mem;
    ZoneNativeChunk *chunk = mem->native;
    size_t at = chunk ? (chunk->used + alignment - 1) & ~(alignment - 1) : 0;
    if (!chunk || at + size > chunk->size)
    {
        const size_t chunkSize = std::max(ZONE_NATIVE_CHUNK_SIZE, size);
        void *raw = malloc(sizeof(ZoneNativeChunk) + 128 + chunkSize);
        if (!raw)
            DB_ZoneCorrupt("no memory for %zu bytes of records", size);
        chunk = static_cast<ZoneNativeChunk *>(raw);
        const uintptr_t data = (reinterpret_cast<uintptr_t>(chunk + 1) + 127) & ~static_cast<uintptr_t>(127);
        chunk->data = reinterpret_cast<uint8_t *>(data);
        chunk->size = chunkSize;
        chunk->used = 0;
        chunk->next = mem->native;
        mem->native = chunk;
        at = 0;
    }
    chunk->used = at + size;
    uint8_t *p = chunk->data + at;
    memset(p, 0, size);
    return p;
}

void *DB_AllocNativeTemp(size_t size)
{
    const size_t at = (s_stream.nativeTempUsed + 15) & ~static_cast<size_t>(15);
    if (at + size > sizeof(s_stream.nativeTemp))
        DB_ZoneCorrupt("asset records nest deeper than ZONE_NATIVE_TEMP_SIZE allows");
    s_stream.nativeTempUsed = at + size;
    memset(s_stream.nativeTemp + at, 0, size);
    return s_stream.nativeTemp + at;
}

void DB_FreeZoneNativeMemory(ZoneMemory *mem)
{
    for (ZoneNativeChunk *chunk = mem->native; chunk;)
    {
        ZoneNativeChunk *next = chunk->next;
        free(chunk);
        chunk = next;
    }
    mem->native = nullptr;
}

// ---------------------------------------------------------------------------
// Script strings of the zone

ScrStringId DB_ZoneScriptString(uint32_t index)
{
    if (index >= s_stream.strings.size())
        DB_ZoneCorrupt("script string %u of %zu", index, s_stream.strings.size());
    return s_stream.strings[index];
}

int DB_ZoneScriptStringCount()
{
    return static_cast<int>(s_stream.strings.size());
}

// ---------------------------------------------------------------------------
// Progress

float DB_LoadProgressFraction()
{
    if (s_totalChunks == 0)
        return 0.0f;
    const int64_t chunks = std::min(s_completedReads.load(), s_totalChunks);
    const int64_t external = std::min(s_externalBytes.load(), s_externalTotal);
    const double total = static_cast<double>(s_totalChunks) * ZONE_CHUNK_SIZE + s_externalTotal;
    return static_cast<float>((static_cast<double>(chunks) * ZONE_CHUNK_SIZE + external) / total);
}

void DB_ResetLoadProgress(int flag)
{
    s_totalChunks = 0;
    s_completedReads.store(0);
    s_externalTotal = 0;
    s_externalBytes.store(0);
    s_progressFlag = flag;
}

void DB_AddExternalBytes(int bytes)
{
    s_externalBytes.fetch_add(bytes);
}

// ---------------------------------------------------------------------------
// The load

void DB_InitZoneStream(const ZoneStreamSetup &setup)
{
    DB_CloseZoneStream();
    I_strncpyz(s_stream.zoneName, sizeof(s_stream.zoneName), setup.zoneName);
    s_stream.zoneIndex = setup.zoneIndex;
    s_stream.mem = setup.mem;
    s_stream.memType = setup.memType;
    s_stream.wantProgress = setup.wantProgress;
    s_stream.source = setup.source;
    s_stream.sourceOpen = true;
    s_stream.fileSize = static_cast<int64_t>(setup.source.byteCount);
    if (setup.source.fd >= 0)
    {
        struct stat st;
        s_stream.fileSize = fstat(setup.source.fd, &st) == 0 ? st.st_size : 0;
    }
    s_stream.pendingReads = 0;
    s_stream.readOffset = 0;
    s_stream.chunkBytes[0] = s_stream.chunkBytes[1] = 0;
    memset(&s_stream.zs, 0, sizeof(s_stream.zs));
    s_stream.inflateStarted = false;
    s_stream.inflateEnded = false;
    s_stream.ring = s_ring;
    s_stream.zs.next_in = s_ring;
    s_stream.stagePos = s_stream.stageEnd = 0;
    s_stream.strings.clear();
    s_stream.depth = 0;
}

void DB_CloseZoneStream()
{
    if (!s_stream.ring)
        return;
    // Reads are complete when issued: consuming them only settles the counts.
    while (s_stream.pendingReads > 0)
        DB_ConsumeZoneChunk(false);
    if (s_stream.inflateStarted)
        inflateEnd(&s_stream.zs);
    s_stream.inflateStarted = false;
    if (s_stream.source.fd >= 0)
        close(s_stream.source.fd);
    s_stream.source.fd = -1;
    s_stream.sourceOpen = false;
    s_stream.ring = nullptr;
    for (auto &objects : s_stream.objects)
        std::vector<ObjectInterval>().swap(objects);
    std::vector<AliasSlot>().swap(s_stream.aliases);
}

namespace
{
// Closes the stream when an error unwinds through the load.
struct StreamCloser
{
    ~StreamCloser() { DB_CloseZoneStream(); }
};
} // namespace

// The asset list: script strings, then every asset in order, both in the
// virtual block.
static void DB_LoadAssetList()
{
    uint8_t list[ZONE_ASSET_LIST_SIZE];
    DB_ReadZoneData(list, sizeof(list));
    const int32_t stringCount = static_cast<int32_t>(DB_LoadU32(list + 0));
    const uint32_t strings = DB_LoadU32(list + 4);
    const int32_t assetCount = static_cast<int32_t>(DB_LoadU32(list + 8));
    const uint32_t assets = DB_LoadU32(list + 12);

    DB_EnterStreamBlock(ZONE_BLOCK_VIRTUAL);
    if (strings)
    {
        if (stringCount < 0)
            DB_ZoneCorrupt("%d script strings", stringCount);
        DB_AlignStreamPos(4);
        const uint32_t at = DB_ReadStream(static_cast<uint64_t>(stringCount) * 4);
        s_stream.strings.resize(static_cast<size_t>(stringCount));
        for (int32_t i = 0; i < stringCount; ++i)
        {
            const uint32_t v = DB_LoadU32(DB_BlockAddress(ZONE_BLOCK_VIRTUAL, at + 4 * static_cast<uint32_t>(i)));
            if (v == ZONE_PTR_NULL)
                continue;
            // A stored offset would give a text, not a string id: every linked
            // zone stores its strings inline.
            if (v != ZONE_PTR_FOLLOWS)
                DB_ZoneCorrupt("script string %d is not stored inline", i);
            const uint32_t text = DB_ReadInlineString();
            const char *s = reinterpret_cast<const char *>(DB_BlockAddress(ZONE_BLOCK_VIRTUAL, text));
            s_stream.strings[static_cast<size_t>(i)] =
                Scr_InternString(s, SCR_STRING_USER_ASSETS, static_cast<int>(strlen(s)) + 1);
        }
    }
    DB_LeaveStreamBlock();

    DB_EnterStreamBlock(ZONE_BLOCK_VIRTUAL);
    if (assets)
    {
        if (assetCount < 0)
            DB_ZoneCorrupt("%d assets", assetCount);
        DB_AlignStreamPos(4);
        const uint32_t at = DB_ReadStream(static_cast<uint64_t>(assetCount) * 8);
        for (int32_t i = 0; i < assetCount; ++i)
        {
            const uint8_t *entry = DB_BlockAddress(ZONE_BLOCK_VIRTUAL, at + 8 * static_cast<uint32_t>(i));
            ZoneAsset asset{static_cast<int32_t>(DB_LoadU32(entry)), DB_LoadU32(entry + 4), AssetHeader{}};
            DB_LoadAssetByType(&asset);
        }
    }
    DB_LeaveStreamBlock();
}

void DB_LoadZoneFile()
{
    StreamCloser closer;
    const char *name = s_stream.zoneName;

    if (s_stream.sourceOpen)
        DB_ReadZoneChunk();
    if (!s_stream.pendingReads)
        DB_StreamError("Fastfile for zone '%s' is empty.", name);
    DB_ConsumeZoneChunk(true);

    // Magic and version are stored uncompressed at the head of the first chunk.
    const uint8_t *head = s_stream.zs.next_in;
    if (s_stream.zs.avail_in < 12 ||
        (memcmp(head, ZONE_FILE_MAGIC, 8) != 0 && memcmp(head, ZONE_FILE_MAGIC_UNSUPPORTED, 8) != 0))
        DB_StreamError("Fastfile for zone '%s' is corrupt or unreadable.", name);
    const bool unsupported = memcmp(head, ZONE_FILE_MAGIC_UNSUPPORTED, 8) == 0;
    const uint32_t version = DB_LoadU32(head + 8);
    if (version < ZONE_FILE_VERSION)
        DB_StreamError("Fastfile for zone '%s' is out of date (version %d, expecting %d)", name,
                       static_cast<int>(version), static_cast<int>(ZONE_FILE_VERSION));
    if (version > ZONE_FILE_VERSION)
        DB_StreamError("Fastfile for zone '%s' is newer than client executable (version %d, expecting %d)", name,
                       static_cast<int>(version), static_cast<int>(ZONE_FILE_VERSION));
    s_stream.zs.next_in += 12;
    s_stream.zs.avail_in -= 12;

    const char *reason = nullptr;
    if (unsupported)
        reason = "file not supported";
    else if (inflateInit2(&s_stream.zs, 15) != Z_OK)
        reason = "init failed";
    else
        s_stream.inflateStarted = true;
    if (reason)
        DB_StreamError("Fastfile for zone '%s' could not be loaded (%s)", name, reason);

    uint8_t rawHeader[ZONE_FILE_HEADER_SIZE];
    DB_ReadZoneData(rawHeader, sizeof(rawHeader));
    ZoneFileHeader header;
    header.size = DB_LoadU32(rawHeader);
    header.externalSize = DB_LoadU32(rawHeader + 4);
    for (int b = 0; b < ZONE_BLOCK_COUNT; ++b)
    {
        header.blockSize[b] = DB_LoadU32(rawHeader + 8 + 4 * b);
        // Offsets reach 28 bits: a larger block cannot be addressed.
        if (header.blockSize[b] > ZONE_OFFSET_MASK)
            DB_ZoneCorrupt("block '%s' of %u bytes", DB_ZoneBlockName(b), header.blockSize[b]);
    }

    if (s_stream.wantProgress && s_progressFlag &&
        static_cast<int64_t>(header.externalSize) + s_stream.fileSize >= 1048576)
    {
        s_totalChunks = static_cast<int>((s_stream.fileSize + ZONE_CHUNK_SIZE - 1) / ZONE_CHUNK_SIZE) -
                        s_completedReads.load();
        s_completedReads.store(0);
        s_externalTotal = static_cast<int>(header.externalSize) - s_externalBytes.load();
        s_externalBytes.store(0);
    }

    DB_AllocZoneMemory(name, header.blockSize, s_stream.mem, s_stream.memType);
    DB_ResetStreamBlocks(s_stream.mem);
    DB_LoadAssetList();

    // The GPU buffers were filled while the vertex and index blocks loaded.
    s_stream.mem->lockedVertex = nullptr;
    s_stream.mem->lockedIndex = nullptr;
    for (int i = 0; i < s_stream.delayedCount; ++i)
    {
        const DelayedStreamEntry &e = s_stream.delayed[i];
        DB_ReadZoneData(DB_Block(e.block).data + e.offset, e.size);
    }
    s_stream.delayedCount = 0;

    Com_PrintChannel(CON_CHANNEL_FILES, "Loaded zone '%s'\n", name);
    if (!I_CompareNoCase(name, "localized_code_post_gfx_mp"))
        DB_SetCodePostGfxLoaded(true);
}
