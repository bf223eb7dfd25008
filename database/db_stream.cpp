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

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <pthread.h>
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

// The inflater stage runs ahead of the walk on a thread of its own: it reads
// the file's chunks and inflates them into a ring of output buffers that the
// walk copies from. A buffer is handed over when it is full (or the stream
// ends), so the handover costs one lock per 64 KB.
constexpr int ZONE_OUT_BUFFER_SIZE = 0x10000;
// 1 MB of inflated bytes ahead of the walk: enough to ride out a record run
// that walks slowly, small enough to stay in the cache the walk reads from.
constexpr int ZONE_OUT_BUFFER_COUNT = 16;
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
    int assetType;
    uint64_t size; // the bytes the value holds, for values read by a length of their own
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
    uint8_t *ring; // the input chunk buffer; set while a load runs

    // The walk's side of the output ring: the buffer it copies from.
    const uint8_t *out;
    size_t outPos;
    size_t outEnd;
    uint64_t outNext; // index of the next buffer to take
    bool holdingOut;  // out is a buffer of the ring the walk has not handed back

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

// How the inflater stage ended. The walk turns an end into an error only when
// it needs bytes past the last one inflated, so an error is raised at the same
// point of the walk however far ahead the stage ran.
enum InflateStatus
{
    INFLATE_RUNNING,
    INFLATE_ENDED,      // the zlib stream ended
    INFLATE_TRUNCATED,  // the file ended inside the zlib stream
    INFLATE_DAMAGED,    // bad zlib wrapper, block, symbol, distance or checksum
    INFLATE_READ_ERROR, // the file could not be read
    INFLATE_CANCELLED,  // the load closed the stream
};

struct InflateStage
{
    std::mutex lock;
    std::condition_variable filled;  // a buffer was filled, or the stage ended
    std::condition_variable drained; // a buffer was handed back, or cancel
    uint64_t filledCount;            // buffers filled so far
    uint64_t drainedCount;           // buffers the walk handed back
    InflateStatus status;
    bool cancel;
    uint32_t bytes[ZONE_OUT_BUFFER_COUNT];

    // Owned by whoever fills (the stage's thread, or the walk when there is none).
    inflate_state isal;
    int64_t readOffset;
    bool waitForReads; // reads wait for the read-allowed event (database thread loads)

    std::thread thread;
    bool threaded;
};

InflateStage s_inflate;
alignas(64) uint8_t s_outBuffers[ZONE_OUT_BUFFER_COUNT][ZONE_OUT_BUFFER_SIZE];
alignas(4096) uint8_t s_ring[ZONE_CHUNK_SIZE];
// The address zero-size blocks hand out, so that a zero-count array placed in
// one still gets a position.
alignas(128) uint8_t s_emptyBlock[128];

// Progress, read by the main thread for the loading screen while the
// database thread loads (the totals are set once the zone's header is read).
std::atomic<int> s_totalChunks{0};
std::atomic<int> s_completedReads{0};
std::atomic<int> s_externalTotal{0};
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
// Chunk reads and the inflater stage

// Reads the chunk at offset into the input buffer: the bytes read (0 at the
// end of the source), or -1 when the file cannot be read. Never raises: the
// stage's thread calls it.
static int64_t DB_ReadSourceChunk(int64_t offset)
{
    uint8_t *destination = s_stream.ring;
    if (s_stream.source.fd < 0)
    {
        if (offset >= static_cast<int64_t>(s_stream.source.byteCount))
            return 0;
        const size_t got = std::min(static_cast<size_t>(ZONE_CHUNK_SIZE),
                                    s_stream.source.byteCount - static_cast<size_t>(offset));
        memcpy(destination, s_stream.source.bytes + offset, got);
        return static_cast<int64_t>(got);
    }
    size_t got = 0;
    while (got < static_cast<size_t>(ZONE_CHUNK_SIZE))
    {
        const ssize_t n = pread(s_stream.source.fd, destination + got, ZONE_CHUNK_SIZE - got,
                                static_cast<off_t>(offset + static_cast<int64_t>(got)));
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(got);
}

// The next chunk into the inflater's input. False when the stage must end
// (status set).
static bool DB_FeedInflater(InflateStatus *status)
{
    // The cinematic player holds reads back while it streams from disk.
    if (s_inflate.waitForReads)
    {
        while (!Sys_WaitEvent(Sys_DatabaseEvent(DATABASE_EVENT_READ_ALLOWED), 20))
        {
            std::lock_guard<std::mutex> hold(s_inflate.lock);
            if (s_inflate.cancel)
            {
                *status = INFLATE_CANCELLED;
                return false;
            }
        }
    }
    const int64_t got = DB_ReadSourceChunk(s_inflate.readOffset);
    if (got <= 0)
    {
        *status = got < 0 ? INFLATE_READ_ERROR : INFLATE_TRUNCATED;
        return false;
    }
    s_inflate.readOffset += got;
    s_completedReads.fetch_add(1);
    s_inflate.isal.next_in = s_stream.ring;
    s_inflate.isal.avail_in = static_cast<uint32_t>(got);
    return true;
}

// Inflates into output buffer index until it is full or the stage ends.
// Returns the bytes placed; *status leaves INFLATE_RUNNING when the stage ended.
static uint32_t DB_FillOutBuffer(uint64_t index, InflateStatus *status)
{
    inflate_state &isal = s_inflate.isal;
    isal.next_out = s_outBuffers[index % ZONE_OUT_BUFFER_COUNT];
    isal.avail_out = ZONE_OUT_BUFFER_SIZE;
    while (isal.avail_out)
    {
        if (!isal.avail_in && !DB_FeedInflater(status))
            break;
        const int result = isal_inflate(&isal);
        if (result < 0 || result == ISAL_NEED_DICT)
        {
            *status = INFLATE_DAMAGED;
            break;
        }
        if (isal.block_state == ISAL_BLOCK_FINISH)
        {
            *status = INFLATE_ENDED;
            break;
        }
    }
    return ZONE_OUT_BUFFER_SIZE - isal.avail_out;
}

// Publishes a filled buffer (or the stage's end) to the walk.
static void DB_PublishOutBuffer(uint64_t index, uint32_t bytes, InflateStatus status)
{
    std::lock_guard<std::mutex> hold(s_inflate.lock);
    if (bytes)
    {
        s_inflate.bytes[index % ZONE_OUT_BUFFER_COUNT] = bytes;
        s_inflate.filledCount = index + 1;
    }
    if (status != INFLATE_RUNNING && s_inflate.status == INFLATE_RUNNING)
        s_inflate.status = status;
    s_inflate.filled.notify_one();
}

static void DB_InflateThread()
{
    for (uint64_t index = 0;; ++index)
    {
        {
            std::unique_lock<std::mutex> hold(s_inflate.lock);
            s_inflate.drained.wait(hold, [index] {
                return s_inflate.cancel || index - s_inflate.drainedCount < ZONE_OUT_BUFFER_COUNT;
            });
            if (s_inflate.cancel)
                return;
        }
        InflateStatus status = INFLATE_RUNNING;
        const uint32_t bytes = DB_FillOutBuffer(index, &status);
        DB_PublishOutBuffer(index, bytes, status);
        if (status != INFLATE_RUNNING)
            return;
    }
}

// Starts the stage on the zlib stream that begins at next_in. Without a thread
// (none can be made) the walk fills buffers itself when it runs dry.
static void DB_StartInflater(uint8_t *next_in, uint32_t avail_in, int64_t readOffset)
{
    isal_inflate_init(&s_inflate.isal);
    s_inflate.isal.crc_flag = ISAL_ZLIB;
    s_inflate.isal.next_in = next_in;
    s_inflate.isal.avail_in = avail_in;
    s_inflate.readOffset = readOffset;
    s_inflate.filledCount = s_inflate.drainedCount = 0;
    s_inflate.status = INFLATE_RUNNING;
    s_inflate.cancel = false;
    s_stream.out = nullptr;
    s_stream.outPos = s_stream.outEnd = 0;
    s_stream.outNext = 0;
    s_stream.holdingOut = false;
    try
    {
        s_inflate.thread = std::thread(DB_InflateThread);
        pthread_setname_np(s_inflate.thread.native_handle(), "ZoneInflate");
        s_inflate.threaded = true;
    }
    catch (const std::system_error &)
    {
        s_inflate.threaded = false;
    }
}

// Ends the stage: the thread stops at its next buffer or read and is joined.
static void DB_StopInflater()
{
    if (!s_inflate.threaded)
        return;
    {
        std::lock_guard<std::mutex> hold(s_inflate.lock);
        s_inflate.cancel = true;
    }
    s_inflate.drained.notify_one();
    s_inflate.thread.join();
    s_inflate.threaded = false;
}

// Hands the walk's buffer back and takes the next one; raises, naming the
// zone, when the stage ended before the walk did.
static void DB_NextOutBuffer()
{
    const uint64_t index = s_stream.outNext;
    InflateStatus status;
    bool ready;
    uint32_t bytes;
    for (;;)
    {
        {
            std::unique_lock<std::mutex> hold(s_inflate.lock);
            if (s_stream.holdingOut)
            {
                s_inflate.drainedCount++;
                s_inflate.drained.notify_one();
                s_stream.holdingOut = false;
            }
            if (s_inflate.threaded)
                s_inflate.filled.wait(hold, [index] {
                    return s_inflate.filledCount > index || s_inflate.status != INFLATE_RUNNING;
                });
            status = s_inflate.status;
            ready = s_inflate.filledCount > index;
            bytes = s_inflate.bytes[index % ZONE_OUT_BUFFER_COUNT];
        }
        if (ready || status != INFLATE_RUNNING || s_inflate.threaded)
            break;
        // No stage thread: inflate the next buffer here.
        InflateStatus ended = INFLATE_RUNNING;
        DB_PublishOutBuffer(index, DB_FillOutBuffer(index, &ended), ended);
    }
    if (ready)
    {
        s_stream.out = s_outBuffers[index % ZONE_OUT_BUFFER_COUNT];
        s_stream.outPos = 0;
        s_stream.outEnd = bytes;
        s_stream.outNext = index + 1;
        s_stream.holdingOut = true;
        return;
    }
    // The error codes are those a zlib inflate reports for the same ends
    // (110 + its result), which the messages have always carried.
    switch (status)
    {
    case INFLATE_ENDED: // the compressed data ended before the walk did
        DB_InflateError(Z_STREAM_END);
    case INFLATE_TRUNCATED:
        DB_InflateError(Z_BUF_ERROR);
    case INFLATE_READ_ERROR:
        DB_StreamError("Read error of file '%s'", s_stream.zoneName);
    default:
        DB_InflateError(Z_DATA_ERROR);
    }
}

void DB_ReadZoneData(void *destination, size_t size)
{
    uint8_t *to = static_cast<uint8_t *>(destination);
    for (;;)
    {
        const size_t take = std::min(size, s_stream.outEnd - s_stream.outPos);
        if (take)
            memcpy(to, s_stream.out + s_stream.outPos, take);
        s_stream.outPos += take;
        to += take;
        size -= take;
        if (!size)
            return;
        DB_NextOutBuffer();
    }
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

// Texts up to this long (with their NUL) take the short path: a byte copy
// that stops at the NUL, instead of a memchr and a memcpy call each. Most
// texts of a zone (names, table cells, localized keys) are this short.
constexpr size_t ZONE_SHORT_TEXT = 64;

uint32_t DB_ReadInlineString()
{
    const int block = s_stream.currentBlock;
    const uint32_t start = s_stream.streamPos;
    const ZoneBlockMemory &memory = DB_Block(block);
    if (s_stream.outEnd - s_stream.outPos >= ZONE_SHORT_TEXT &&
        static_cast<uint64_t>(start) + ZONE_SHORT_TEXT <= memory.size)
    {
        const uint8_t *from = s_stream.out + s_stream.outPos;
        uint8_t *to = memory.data + start;
        for (size_t i = 0; i < ZONE_SHORT_TEXT; ++i)
        {
            to[i] = from[i];
            if (!from[i])
            {
                s_stream.outPos += i + 1;
                s_stream.streamPos = start + static_cast<uint32_t>(i + 1);
                return start;
            }
        }
        // Longer: the general path copies it again from its start.
    }
    uint32_t length = 0;
    for (;;)
    {
        if (s_stream.outPos == s_stream.outEnd)
            DB_NextOutBuffer();
        const uint8_t *from = s_stream.out + s_stream.outPos;
        const size_t available = s_stream.outEnd - s_stream.outPos;
        const uint8_t *nul = static_cast<const uint8_t *>(memchr(from, 0, available));
        const size_t take = nul ? static_cast<size_t>(nul - from) + 1 : available;
        if (static_cast<uint64_t>(start) + length + take > memory.size)
            DB_ZoneCorrupt("a text at %u overruns block '%s' of %u bytes", start, DB_ZoneBlockName(block),
                           memory.size);
        memcpy(memory.data + start + length, from, take);
        s_stream.outPos += take;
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

// The mapped array a stored offset names a record of, with the record's index
// in it; an empty array is named only by its exact start.
static const ObjectInterval &DB_FindMappedRecord(uint32_t stored, int kind, uint32_t *index)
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
            {
                *index = 0;
                return e;
            }
            continue;
        }
        if (offset >= end)
            break;
        if (e.kind != kind)
            DB_ZoneCorrupt("offset 0x%08x names a record of another kind", stored);
        if ((offset - e.start) % e.storedSize != 0)
            DB_ZoneCorrupt("offset 0x%08x is not at the start of a record", stored);
        *index = (offset - e.start) / e.storedSize;
        return e;
    }
    DB_ZoneCorrupt("offset 0x%08x names no record loaded before it", stored);
}

void *DB_ResolveRecordOffset(uint32_t stored, int kind)
{
    uint32_t index;
    const ObjectInterval &e = DB_FindMappedRecord(stored, kind, &index);
    return e.nativeBase + static_cast<size_t>(index) * e.nativeSize;
}

void *DB_ResolveRecordRange(uint32_t stored, int kind, uint64_t count)
{
    uint32_t index;
    const ObjectInterval &e = DB_FindMappedRecord(stored, kind, &index);
    if (index + count > e.count)
        DB_ZoneCorrupt("offset 0x%08x names %llu records of an array of %u from its record %u", stored,
                       static_cast<unsigned long long>(count), e.count, index);
    return e.nativeBase + static_cast<size_t>(index) * e.nativeSize;
}

uint8_t *DB_ResolvePlainOffset(uint32_t stored, uint64_t size, uint32_t alignment)
{
    int block;
    uint32_t offset;
    DB_DecodeOffset(stored, &block, &offset);
    // Blocks start aligned, so an offset off the elements' alignment would
    // have them read at addresses their types may not lie at.
    if (offset & (alignment - 1))
        DB_ZoneCorrupt("offset 0x%08x names data off its %u-byte alignment", stored, alignment);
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

uint32_t DB_ReserveAliasSlot(ZoneAliasKind kind, int assetType)
{
    DB_EnterStreamBlock(ZONE_BLOCK_VIRTUAL);
    DB_AlignStreamPos(4);
    DB_CheckPlacement(4);
    const uint32_t slot = s_stream.streamPos;
    s_stream.streamPos += 4;
    DB_LeaveStreamBlock();
    s_stream.aliases.push_back({slot, nullptr, kind, assetType, 0, false});
    return slot;
}

static AliasSlot *DB_FindAliasSlot(uint32_t offset)
{
    auto it = std::lower_bound(s_stream.aliases.begin(), s_stream.aliases.end(), offset,
                               [](const AliasSlot &s, uint32_t off) { return s.offset < off; });
    return it != s_stream.aliases.end() && it->offset == offset ? &*it : nullptr;
}

void DB_FillAliasSlot(uint32_t slot, void *value, uint64_t size)
{
    AliasSlot *s = DB_FindAliasSlot(slot);
    if (s)
    {
        s->value = value;
        s->size = size;
        s->filled = true;
    }
}

void *DB_ResolveAliasOffset(uint32_t stored, ZoneAliasKind kind, int assetType, uint64_t *size)
{
    const uint32_t v = stored - 1;
    const int block = static_cast<int>(v >> 28);
    const AliasSlot *slot = block == ZONE_BLOCK_VIRTUAL ? DB_FindAliasSlot(v & ZONE_OFFSET_MASK) : nullptr;
    if (!slot || !slot->filled || slot->kind != kind)
        DB_ZoneCorrupt("offset 0x%08x names no filled alias slot", stored);
    // A field of one asset type must not receive the record of another.
    if (slot->assetType != assetType)
        DB_ZoneCorrupt("offset 0x%08x names the alias slot of another asset type", stored);
    if (size)
        *size = slot->size;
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
    const int totalChunks = s_totalChunks.load();
    const int externalTotal = s_externalTotal.load();
    if (totalChunks == 0)
        return 0.0f;
    const int64_t chunks = std::min(s_completedReads.load(), totalChunks);
    const int64_t external = std::min(s_externalBytes.load(), externalTotal);
    const double total = static_cast<double>(totalChunks) * ZONE_CHUNK_SIZE + externalTotal;
    return static_cast<float>((static_cast<double>(chunks) * ZONE_CHUNK_SIZE + external) / total);
}

void DB_ResetLoadProgress(int flag)
{
    s_totalChunks.store(0);
    s_completedReads.store(0);
    s_externalTotal.store(0);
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
    s_stream.ring = s_ring;
    s_stream.out = nullptr;
    s_stream.outPos = s_stream.outEnd = 0;
    s_stream.holdingOut = false;
    s_inflate.waitForReads = Sys_ThreadStarted(THREAD_DATABASE) && Sys_IsDatabaseThread();
    s_stream.strings.clear();
    s_stream.depth = 0;
}

void DB_CloseZoneStream()
{
    if (!s_stream.ring)
        return;
    // The stage reads the file: it stops before the file closes.
    DB_StopInflater();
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

    const int64_t got = s_stream.sourceOpen ? DB_ReadSourceChunk(0) : 0;
    if (got < 0)
        DB_StreamError("Read error of file '%s'", name);
    if (got == 0)
        DB_StreamError("Fastfile for zone '%s' is empty.", name);
    s_completedReads.fetch_add(1);

    // Magic and version are stored uncompressed at the head of the first chunk.
    const uint8_t *head = s_stream.ring;
    if (got < 12 ||
        (memcmp(head, ZONE_FILE_MAGIC, 8) != 0 && memcmp(head, ZONE_FILE_MAGIC_UNSUPPORTED, 8) != 0))
        DB_StreamError("Fastfile for zone '%s' is corrupt or unreadable.", name);
    const uint32_t version = DB_LoadU32(head + 8);
    if (version < ZONE_FILE_VERSION)
        DB_StreamError("Fastfile for zone '%s' is out of date (version %d, expecting %d)", name,
                       static_cast<int>(version), static_cast<int>(ZONE_FILE_VERSION));
    if (version > ZONE_FILE_VERSION)
        DB_StreamError("Fastfile for zone '%s' is newer than client executable (version %d, expecting %d)", name,
                       static_cast<int>(version), static_cast<int>(ZONE_FILE_VERSION));
    // The older magic names a format of the right version that this program
    // does not read.
    if (memcmp(head, ZONE_FILE_MAGIC_UNSUPPORTED, 8) == 0)
        DB_StreamError("Fastfile for zone '%s' could not be loaded (file not supported)", name);
    DB_StartInflater(s_stream.ring + 12, static_cast<uint32_t>(got - 12), got);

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
        s_totalChunks.store(static_cast<int>((s_stream.fileSize + ZONE_CHUNK_SIZE - 1) / ZONE_CHUNK_SIZE) -
                            s_completedReads.exchange(0));
        s_externalTotal.store(static_cast<int>(header.externalSize) - s_externalBytes.load());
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
