// The hunk, named data, user arenas, committed blocks and Z_Malloc.
//
// Hunk layout (one reserved range of hunkTotal bytes):
//
//   base                                                         base + total
//   | low permanent | low temp |      free       | high temp | high permanent |
//   0          lowPermanent  lowUsed      total - highUsed  total - highPermanent
//
// Invariant: lowPermanent <= lowUsed, highPermanent <= highUsed and
// lowUsed + highUsed <= total. The pages covering [0, lowUsed) and
// [total - highUsed, total) are committed; every other page is decommitted.
// Every allocation computes its new mark first and checks it; a refused
// allocation leaves the marks and the pages as they were.
#include "universal/com_memory.h"

#include "collision/cm_public.h"
#include "database/db_registry.h"
#include "database/fs.h"
#include "universal/cmd.h"
#include "universal/com_error.h"
#include "universal/com_print.h"
#include "universal/dvar.h"
#include "universal/physicalmemory.h"
#include "script/scr_string.h"
#include "win32/sys_clock.h"
#include "win32/sys_main.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// Address-space primitives

static size_t Mem_RoundUpPage(size_t n)
{
    // The mask works because the page size is a power of two: 1 becomes 4096, 4096 stays 4096,
    // 4097 becomes 8192, and 0 stays 0.
    return (n + (HUNK_PAGE_SIZE - 1)) & ~static_cast<size_t>(HUNK_PAGE_SIZE - 1);
}

static size_t Mem_RoundDownPage(size_t n)
{
    return n & ~static_cast<size_t>(HUNK_PAGE_SIZE - 1);
}

void *Mem_ReserveRange(size_t size)
{
    // PROT_NONE makes any access fault until Mem_CommitRange opens the pages, and MAP_NORESERVE
    // keeps a large range from claiming swap up front. A size of 0 makes mmap fail, so it ends as
    // null too.
    void *p = mmap(nullptr, Mem_RoundUpPage(size), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool Mem_CommitRange(void *start, size_t size)
{
    if (size == 0)
        return true;
    // mprotect needs a page-aligned start. Pages that are already open keep their contents, so
    // committing a range that overlaps committed pages does no harm.
    return mprotect(start, size, PROT_READ | PROT_WRITE) == 0;
}

void Mem_DecommitRange(void *start, size_t size)
{
    if (size == 0)
        return;
    // The pages' contents go back to the system and read as zero when they
    // are committed again.
    madvise(start, size, MADV_DONTNEED);
    // Access is taken away as well, so a stale pointer into the range faults instead of quietly
    // reading zeros.
    mprotect(start, size, PROT_NONE);
}

void Mem_ReleaseRange(void *start, size_t size)
{
    // The same rounding as in Mem_ReserveRange, so callers pass the size they reserved with and
    // the whole mapping goes.
    if (start)
        munmap(start, Mem_RoundUpPage(size));
}

// The out-of-memory exit of the platform layer, reached through one place.
[[noreturn]] static void Mem_OutOfMemory(const char *module, int line)
{
    Sys_OutOfMemoryExit(module, line);
}

// ---------------------------------------------------------------------------
// Hunk state

struct HunkState
{
    char *base;
    int total;
    int lowPermanent;
    int lowUsed;
    int highPermanent;
    int highUsed;
    // Bytes committed from each end (page multiples); the two ranges may share
    // the page where they meet.
    int lowCommitted;
    int highCommitted;
};

static HunkState s_hunk;

// Temporary low block header: 16 bytes in front of the returned memory.
struct HunkTempHeader
{
    uint32_t magic;
    // Counting the alignment gap lets a free restore the earlier low mark by a plain subtraction.
    uint32_t size; // the whole block: alignment, header and data
    uint32_t end;  // lowUsed just after this block was taken
    uint32_t pad;
};
static_assert(sizeof(HunkTempHeader) == 16, "temporary blocks stay 16-byte aligned");

static int64_t Hunk_RoundUp(int64_t value, int alignment)
{
    // Division is used instead of a mask, so alignments that are not powers of two work as well;
    // 0, 1 and negative alignments leave the value alone. The 64-bit type keeps a mark plus a
    // large request from overflowing before the callers compare it with the total. Example: 100 at
    // alignment 32 gives 131 / 32 * 32 = 128.
    if (alignment <= 1)
        return value;
    return (value + alignment - 1) / alignment * alignment;
}

static int Hunk_MB(int64_t bytes)
{
    return static_cast<int>(bytes / 1048576);
}

bool Hunk_IsActive()
{
    return s_hunk.base != nullptr;
}

// Brings the committed pages in line with the marks: commits what the marks
// now cover and decommits what they no longer cover, never touching a page
// the other end still uses.
static void Hunk_SyncPages()
{
    // Both ends are widened to whole pages. With a total of 40960 and 5000 bytes used at each end,
    // lowNeed is 8192; the high end starts at 35960, which rounds down to 32768, so highNeed is
    // 8192 as well.
    const size_t total = static_cast<size_t>(s_hunk.total);
    const size_t lowNeed = Mem_RoundUpPage(static_cast<size_t>(s_hunk.lowUsed));
    const size_t highStart = Mem_RoundDownPage(total - static_cast<size_t>(s_hunk.highUsed));
    const size_t highNeed = total - highStart;
    const size_t lowHave = static_cast<size_t>(s_hunk.lowCommitted);
    const size_t highHave = static_cast<size_t>(s_hunk.highCommitted);

    if (lowNeed > lowHave)
    {
        if (!Mem_CommitRange(s_hunk.base + lowHave, lowNeed - lowHave))
            Mem_OutOfMemory("com_memory", 426);
    }
    else if (lowNeed < lowHave)
    {
        // When the ends meet inside one page, lowHave can lie beyond highStart. Stopping at
        // highStart keeps that shared page, which still holds high data.
        size_t end = lowHave < highStart ? lowHave : highStart;
        if (end > lowNeed)
            Mem_DecommitRange(s_hunk.base + lowNeed, end - lowNeed);
    }
    s_hunk.lowCommitted = static_cast<int>(lowNeed);

    if (highNeed > highHave)
    {
        // The high end grows downwards, so the new pages are those between the new highStart and
        // the old committed start at total - highHave.
        if (!Mem_CommitRange(s_hunk.base + highStart, highNeed - highHave))
            Mem_OutOfMemory("com_memory", 426);
    }
    else if (highNeed < highHave)
    {
        // The lowest page committed for the high end so far. It is raised to lowNeed when the low
        // end still covers that page, the mirror of the clipping done for the low end.
        size_t start = total - highHave;
        if (start < lowNeed)
            start = lowNeed;
        if (highStart > start)
            Mem_DecommitRange(s_hunk.base + start, highStart - start);
    }
    s_hunk.highCommitted = static_cast<int>(highNeed);
}

static void Hunk_RegisterCommands();

// High permanent use when the level's game data began (-1: no mark).
static int s_levelHighMark = -1;

void Hunk_SetupSized(int totalBytes)
{
    // A second setup replaces the running hunk; pointers into the old one are dead afterwards.
    if (s_hunk.base)
        Hunk_Shutdown();
    if (totalBytes <= 0)
        Com_Error(ERR_FATAL, "\x15Hunk_SetupSized: bad size %i", totalBytes);
    // A page-multiple total puts the end of the hunk on a page boundary. Hunk_SyncPages measures
    // the high end's committed bytes back from there, and its ranges would not start on a page
    // otherwise.
    const int total = static_cast<int>(Mem_RoundUpPage(static_cast<size_t>(totalBytes)));
    char *base = static_cast<char *>(Mem_ReserveRange(static_cast<size_t>(total)));
    if (!base)
        Mem_OutOfMemory("com_memory", 1318);
    // Zero marks and zero committed counts match a new reservation, in which no page is open yet.
    s_hunk = {};
    s_levelHighMark = -1;
    s_hunk.base = base;
    s_hunk.total = total;
    Hunk_ClearNamedDataInFreeRange();
}

void Hunk_Setup()
{
    if (FS_LoadedFileCount() != 0)
        Com_Error(ERR_FATAL, "\x15Hunk initialization failed. File system load stack not zero");
    int total = HUNK_SIZE_DEFAULT;
    if (Dvar_ReadBoolByName("useFastFile"))
        total = HUNK_SIZE_FASTFILE;
    // Tested last, so this size wins when both dvars are set.
    if (Dvar_ReadBoolByName("r_reflectionProbeGenerate"))
        total = HUNK_SIZE_REFLECTION_PROBES;
    Hunk_SetupSized(total);
    Hunk_RegisterCommands();
}

void Hunk_Shutdown()
{
    if (!s_hunk.base)
        return;
    CM_UnloadMap();
    // With all marks at zero the free range spans the whole hunk, so the next call drops the nodes
    // stored anywhere in it. That has to come before the range is released, because the walk reads
    // the nodes themselves.
    s_hunk.lowPermanent = s_hunk.lowUsed = s_hunk.highPermanent = s_hunk.highUsed = 0;
    Hunk_ClearNamedDataInFreeRange();
    Mem_ReleaseRange(s_hunk.base, static_cast<size_t>(s_hunk.total));
    s_hunk = {};
}

// Refuses sizes no caller can mean before any arithmetic is done with them.
static void Hunk_CheckRequest(const char *function, int size)
{
    if (size < 0 || size > HUNK_MAX_REQUEST)
        Com_Error(ERR_DROP, "\x15%s failed on %i bytes (total %i MB, low %i MB, high %i MB)", function, size,
                  Hunk_MB(s_hunk.total), Hunk_MB(s_hunk.lowUsed), Hunk_MB(s_hunk.highUsed));
}

static void Hunk_RequireActive(const char *function)
{
    // The allocators go on to use base without another test, so they count on Com_Error not coming
    // back.
    if (!s_hunk.base)
        Com_Error(ERR_FATAL, "\x15%s: the hunk is not set up", function);
}

void *Hunk_AllocAlign(int size, int alignment)
{
    Hunk_RequireActive("Hunk_AllocAlign");
    Hunk_CheckRequest("Hunk_AllocAlign", size);
    // The new mark starts from highPermanent, not highUsed, and the rounding applies to the
    // distance from the hunk's end. Example: 100 bytes held, 50 asked at alignment 32 gives 150,
    // rounded to 160, so the block starts 160 bytes below the end. The address is aligned because
    // that end is a page boundary, which holds for alignments that divide 4096.
    const int64_t newHigh = Hunk_RoundUp(static_cast<int64_t>(s_hunk.highPermanent) + size, alignment);
    // Measured against lowUsed, so live low temporary blocks are respected although high temporary
    // ones are not.
    if (s_hunk.lowUsed + newHigh > s_hunk.total)
        Com_Error(ERR_DROP, "\x15Hunk_AllocAlign failed on %i bytes (total %i MB, low %i MB, high %i MB)", size,
                  Hunk_MB(s_hunk.total), Hunk_MB(s_hunk.lowUsed), Hunk_MB(newHigh));
    // High temporary memory is given up: permanent memory grows over it.
    s_hunk.highPermanent = static_cast<int>(newHigh);
    s_hunk.highUsed = s_hunk.highPermanent;
    // The pages must be open before the block is cleared.
    Hunk_SyncPages();
    char *block = s_hunk.base + s_hunk.total - s_hunk.highPermanent;
    // Cleared by hand because the bytes may have held high temporary data, or lie on a page that
    // stayed committed.
    memset(block, 0, static_cast<size_t>(size));
    return block;
}

void *Hunk_AllocLowAlign(int size, int alignment)
{
    Hunk_RequireActive("Hunk_AllocLowAlign");
    Hunk_CheckRequest("Hunk_AllocLowAlign", size);
    // Here the start is aligned and the end is left as it falls: with 100 bytes held, 50 asked at
    // alignment 32 gives start 128 and a new mark of 178. The next request does its own rounding.
    const int64_t start = Hunk_RoundUp(s_hunk.lowPermanent, alignment);
    const int64_t newLow = start + size;
    if (newLow + s_hunk.highUsed > s_hunk.total)
        Com_Error(ERR_DROP, "\x15Hunk_AllocLowAlign failed on %i bytes (total %i MB, low %i MB, high %i MB)", size,
                  Hunk_MB(s_hunk.total), Hunk_MB(newLow), Hunk_MB(s_hunk.highUsed));
    // Low temporary memory is given up.
    s_hunk.lowPermanent = static_cast<int>(newLow);
    // Pointers to low temporary blocks are dead from here on, since the new block may lie over
    // them. Take permanent low memory only when no temporary low block is still needed.
    s_hunk.lowUsed = s_hunk.lowPermanent;
    Hunk_SyncPages();
    char *block = s_hunk.base + start;
    memset(block, 0, static_cast<size_t>(size));
    return block;
}

void *Hunk_AllocateTempMemory(int size)
{
    if (!s_hunk.base)
    {
        if (size < 0 || size > HUNK_MAX_REQUEST)
            Com_Error(ERR_DROP, "\x15Hunk_AllocateTempMemory: failed on %i bytes", size);
        // A heap block carries no header, so it has to be freed while there is still no hunk. Once
        // a hunk exists, Hunk_FreeTempMemory looks for the block inside it and raises the fatal
        // error.
        return Z_Malloc(static_cast<size_t>(size));
    }
    if (size < 0 || size > HUNK_MAX_REQUEST)
        Com_Error(ERR_DROP,
                  "\x15Hunk_AllocateTempMemory: failed on %i bytes (total %i MB, low %i MB, high %i MB), needs %i more "
                  "hunk bytes",
                  size, Hunk_MB(s_hunk.total), Hunk_MB(s_hunk.lowUsed), Hunk_MB(s_hunk.highUsed), size);
    // Example with lowUsed at 100 and 50 bytes asked: the header goes to 112, the data to 128, and
    // the new mark is 112 + 50 + 16 = 178. The header then records size 78 and end 178, and
    // freeing the block returns the mark to 178 - 78 = 100.
    const int64_t start = Hunk_RoundUp(s_hunk.lowUsed, 16);
    const int64_t newLow = start + size + static_cast<int64_t>(sizeof(HunkTempHeader));
    if (s_hunk.highUsed + newLow > s_hunk.total)
        Com_Error(ERR_DROP,
                  "\x15Hunk_AllocateTempMemory: failed on %i bytes (total %i MB, low %i MB, high %i MB), needs %i more "
                  "hunk bytes",
                  size + 16, Hunk_MB(s_hunk.total), Hunk_MB(s_hunk.lowUsed), Hunk_MB(s_hunk.highUsed),
                  static_cast<int>(s_hunk.highUsed + newLow - s_hunk.total));
    const int oldLow = s_hunk.lowUsed;
    s_hunk.lowUsed = static_cast<int>(newLow);
    // The header lies in the memory just taken, so its page must be committed before the writes
    // below.
    Hunk_SyncPages();
    HunkTempHeader *header = reinterpret_cast<HunkTempHeader *>(s_hunk.base + start);
    header->magic = HUNK_TEMP_MAGIC;
    header->size = static_cast<uint32_t>(s_hunk.lowUsed - oldLow);
    header->end = static_cast<uint32_t>(s_hunk.lowUsed);
    header->pad = 0;
    return header + 1;
}

int Hunk_TempMemoryRoom()
{
    if (!s_hunk.base)
        return HUNK_MAX_REQUEST;
    // The same arithmetic as Hunk_AllocateTempMemory turned round: a request of exactly this many
    // bytes brings both ends together without passing the total. A negative value means that not
    // even the gap and the header fit, and it is reported as 0.
    const int64_t room = s_hunk.total - s_hunk.highUsed - Hunk_RoundUp(s_hunk.lowUsed, 16) -
                         static_cast<int64_t>(sizeof(HunkTempHeader));
    return static_cast<int>(std::clamp<int64_t>(room, 0, HUNK_MAX_REQUEST));
}

void Hunk_FreeTempMemory(void *block)
{
    if (!s_hunk.base)
    {
        // A null block is accepted here, whereas with an active hunk it is fatal.
        free(block);
        return;
    }
    // Only a block of the temporary low range can carry a header; anything
    // else is refused before its memory is read.
    char *p = static_cast<char *>(block);
    const char *lowStart = s_hunk.base + s_hunk.lowPermanent + sizeof(HunkTempHeader);
    // A pointer equal to this end is allowed: the data of a block of size 0 starts exactly at the
    // low mark.
    const char *lowEnd = s_hunk.base + s_hunk.lowUsed;
    if (!p || p < lowStart || p > lowEnd || (reinterpret_cast<uintptr_t>(p) & 15) != 0)
        Com_Error(ERR_FATAL, "\x15Hunk_FreeTempMemory: bad magic");
    HunkTempHeader *header = reinterpret_cast<HunkTempHeader *>(p) - 1;
    if (header->magic != HUNK_TEMP_MAGIC)
        Com_Error(ERR_FATAL, "\x15Hunk_FreeTempMemory: bad magic");
    // Blocks come back in reverse order: only the top block may be freed, and
    // freeing it must not reach into permanent memory.
    if (static_cast<int>(header->end) != s_hunk.lowUsed ||
        static_cast<int64_t>(s_hunk.lowUsed) - header->size < s_hunk.lowPermanent)
        Com_Error(ERR_FATAL, "\x15Hunk_FreeTempMemory: not the last temporary block");
    // Written before Hunk_SyncPages, which may decommit the page that holds the header; a write
    // after it could fault.
    header->magic = HUNK_TEMP_FREED_MAGIC;
    // The size includes the alignment gap, so the mark returns to exactly where it stood before
    // the allocation.
    s_hunk.lowUsed -= static_cast<int>(header->size);
    Hunk_SyncPages();
}

void *Hunk_AllocateTempMemoryHigh(int size)
{
    Hunk_RequireActive("Hunk_AllocateTempMemoryHigh");
    if (size < 0 || size > HUNK_MAX_REQUEST)
        Com_Error(ERR_DROP, "\x15Hunk_AllocateTempMemoryHigh: failed on %i bytes (total %i MB, low %i MB, high %i MB)",
                  size, Hunk_MB(s_hunk.total), Hunk_MB(s_hunk.lowUsed), Hunk_MB(s_hunk.highUsed));
    // High temporary blocks carry no header and cannot be freed one by one; they go together
    // through Hunk_ReleaseTempHigh, or back to a saved mark. Example: 160 bytes used and 50 asked
    // gives 210, rounded to 224, and the block starts 224 bytes below the hunk's end.
    const int64_t newHigh = Hunk_RoundUp(static_cast<int64_t>(s_hunk.highUsed) + size, 16);
    if (s_hunk.lowUsed + newHigh > s_hunk.total)
        Com_Error(ERR_DROP, "\x15Hunk_AllocateTempMemoryHigh: failed on %i bytes (total %i MB, low %i MB, high %i MB)",
                  size, Hunk_MB(s_hunk.total), Hunk_MB(s_hunk.lowUsed), Hunk_MB(newHigh));
    s_hunk.highUsed = static_cast<int>(newHigh);
    Hunk_SyncPages();
    return s_hunk.base + s_hunk.total - s_hunk.highUsed;
}

void Hunk_ReleaseTempHigh()
{
    if (!s_hunk.base)
        return;
    // Permanent high allocations also drop this temporary memory, so calling this after one of
    // them changes nothing.
    s_hunk.highUsed = s_hunk.highPermanent;
    Hunk_SyncPages();
}

void Hunk_ClearTempLow()
{
    if (!s_hunk.base)
        return;
    // The blocks are dropped without looking at their headers, so pointers to them must not be
    // passed to Hunk_FreeTempMemory afterwards.
    s_hunk.lowUsed = s_hunk.lowPermanent;
    Hunk_SyncPages();
}

void Hunk_ReleaseTemp()
{
    Hunk_ReleaseTempHigh();
    Hunk_ClearTempLow();
}

void Hunk_ClearLow()
{
    if (!s_hunk.base)
        return;
    s_hunk.lowPermanent = 0;
    s_hunk.lowUsed = 0;
    // The marks are lowered first, since they define the free range, and the pages go last, since
    // the walk still reads the dropped nodes. Nodes in high permanent memory stay registered.
    Hunk_ClearNamedDataInFreeRange();
    Hunk_SyncPages();
}

void Hunk_ClearAll()
{
    if (!s_hunk.base)
        return;
    // The collision map lies in the high end (or in the level's zone, which
    // goes with the level): it must not be taken for loaded afterwards.
    CM_UnloadMap();
    s_hunk.lowPermanent = s_hunk.lowUsed = 0;
    s_hunk.highPermanent = s_hunk.highUsed = 0;
    // A mark kept across the clear would cut into new allocations: with an old mark of 1000 and
    // 5000 bytes taken since, a release would throw away 4000 live bytes.
    s_levelHighMark = -1;
    Hunk_ClearNamedDataInFreeRange();
    Hunk_SyncPages();
}

void Hunk_MarkLevelHighMemory()
{
    // Records the permanent mark and ignores high temporary memory. A second call replaces the
    // earlier mark.
    s_levelHighMark = s_hunk.base ? s_hunk.highPermanent : -1;
}

void Hunk_ReleaseLevelHighMemory()
{
    // A mark above the present use is ignored, because moving up to it would claim memory nobody
    // allocated. Example: a mark at 1 MB with 3 MB in use gives back 2 MB.
    if (!s_hunk.base || s_levelHighMark < 0 || s_levelHighMark > s_hunk.highPermanent)
        return;
    s_hunk.highPermanent = s_levelHighMark;
    // High temporary memory lies below the permanent part being cut, so it goes too.
    s_hunk.highUsed = s_hunk.highPermanent;
    // A mark serves for one release; a second call returns at once until a new mark is set.
    s_levelHighMark = -1;
    Hunk_ClearNamedDataInFreeRange();
    Hunk_SyncPages();
}

HunkTempMark Hunk_SaveTempMark()
{
    // Without a hunk both values are 0, and restoring such a mark while there is still no hunk
    // does nothing.
    return {s_hunk.lowUsed, s_hunk.highUsed};
}

void Hunk_RestoreTempMark(const HunkTempMark &mark)
{
    if (!s_hunk.base)
        return;
    // Permanent memory taken since the mark stays; so does anything the mark
    // does not cover (a mark cannot hand out memory again).
    int low = mark.lowUsed < s_hunk.lowPermanent ? s_hunk.lowPermanent : mark.lowUsed;
    // Example: a mark saved at 100 bytes, with permanent memory since grown to 160, restores to
    // 160 and not to 100.
    int high = mark.highUsed < s_hunk.highPermanent ? s_hunk.highPermanent : mark.highUsed;
    // The marks move down or stay. If the temporary blocks were already freed below the saved
    // position, the lower value is kept.
    if (low < s_hunk.lowUsed)
        s_hunk.lowUsed = low;
    if (high < s_hunk.highUsed)
        s_hunk.highUsed = high;
    Hunk_SyncPages();
}

void Hunk_GetPermanentUse(int *lowBytes, int *highBytes)
{
    if (lowBytes)
        *lowBytes = s_hunk.lowPermanent;
    if (highBytes)
        *highBytes = s_hunk.highPermanent;
}

HunkUsage Hunk_GetUsage()
{
    // The values are matched to the fields by position, so this order must follow the declaration
    // of HunkUsage.
    return {s_hunk.total, s_hunk.lowPermanent, s_hunk.lowUsed, s_hunk.highPermanent, s_hunk.highUsed};
}

void Com_TouchMemory()
{
    if (!s_hunk.base)
        return;
    const int start = Sys_ElapsedMsec();
    uint32_t sum = 0;
    // A step of 256 bytes reads 16 words in each 4096-byte page. The bound i + 4 keeps the last
    // read inside the range, so fewer than 4 bytes are not read at all.
    for (int i = 0; i + 4 <= s_hunk.lowPermanent; i += 256)
    {
        uint32_t word;
        memcpy(&word, s_hunk.base + i, sizeof(word));
        // The sum is printed at the end, which gives the reads a visible result; without that they
        // could be optimised away. Unsigned arithmetic makes the wrap-around well defined.
        sum += word;
    }
    // The high loop starts at the high permanent mark. The free middle between the two ends must
    // be skipped, as its pages are not committed and reading them would fault.
    for (int i = s_hunk.total - s_hunk.highPermanent; i + 4 <= s_hunk.total; i += 256)
    {
        uint32_t word;
        memcpy(&word, s_hunk.base + i, sizeof(word));
        sum += word;
    }
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "Com_TouchMemory: %i msec. Using sum: %d\n",
                     Sys_MsecDiff(Sys_ElapsedMsec(), start), static_cast<int>(sum));
}

void Com_Meminfo_f()
{
    Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "%8i bytes total hunk\n", s_hunk.total);
    Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "\n");
    Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "%8i low permanent\n", s_hunk.lowPermanent);
    if (s_hunk.lowUsed != s_hunk.lowPermanent)
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "%8i low temp\n", s_hunk.lowUsed - s_hunk.lowPermanent);
    Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "\n");
    Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "%8i high permanent\n", s_hunk.highPermanent);
    if (s_hunk.highUsed != s_hunk.highPermanent)
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "%8i high temp\n", s_hunk.highUsed - s_hunk.highPermanent);
    Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "\n");
    // Temporary memory is not part of this figure; it appears in the temp lines above when there
    // is some.
    Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "%8i total hunk in use\n", s_hunk.lowPermanent + s_hunk.highPermanent);
    if (PMem_IsActive())
        PhysMem_PrintUsage();
    Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "\n");
}

static CommandRecord s_meminfoCommand;

static void Hunk_RegisterCommands()
{
    // Hunk_Setup can run more than once, so the command is added only when the lookup finds none.
    if (!Cmd_LookupCommand("meminfo"))
        Cmd_AddCommand("meminfo", Com_Meminfo_f, &s_meminfoCommand);
}

// ---------------------------------------------------------------------------
// Named data

// A registered name: {data, next, type, name text}.
struct HunkNamedData
{
    void *data;
    HunkNamedData *next;
    uint8_t type;
    // The text runs on past the declared single byte. Hunk_AddNamedData sizes the node for the
    // whole name, so a node must not be copied as a plain struct.
    char name[1];
};

static HunkNamedData *s_namedData[HUNK_NAMED_DATA_BUCKETS];
// One slot for each value a uint8_t can hold, so a node's type indexes the table without a range
// check.
static HunkNamedDataRelease s_namedDataRelease[256];
static HunkAssetLister s_rendererAssetLister;

int Hunk_NamedDataBucket(const char *name)
{
    return FS_PackNameHash(name, HUNK_NAMED_DATA_BUCKETS);
}

void *Hunk_FindNamedData(int bucket, const char *name, int type)
{
    // The caller supplies the bucket, which must be Hunk_NamedDataBucket of the same name; with
    // another bucket the entry is not found.
    if (bucket < 0 || bucket >= HUNK_NAMED_DATA_BUCKETS || !name)
        return nullptr;
    // New nodes go to the front of the chain, so among duplicates of a name and type the latest
    // one is found.
    for (HunkNamedData *node = s_namedData[bucket]; node; node = node->next)
    {
        if (node->type == type && strcmp(node->name, name) == 0)
            return node->data;
    }
    return nullptr;
}

const char *Hunk_AddNamedData(const char *name, int type, void *data, HunkAllocator allocator)
{
    const size_t length = strlen(name);
    // Checked before the length is narrowed to the allocator's int parameter.
    if (length > static_cast<size_t>(HUNK_MAX_REQUEST) - sizeof(HunkNamedData))
        Com_Error(ERR_DROP, "\x15Hunk_AddNamedData: name too long");
    // The size runs from the start of the node to the end of the text, not to the end of the
    // struct. With 8-byte pointers the name starts at offset 17, so "abc" takes 17 + 3 + 1 = 21
    // bytes.
    HunkNamedData *node =
        static_cast<HunkNamedData *>(allocator(static_cast<int>(offsetof(HunkNamedData, name) + length + 1)));
    node->data = data;
    node->type = static_cast<uint8_t>(type);
    memcpy(node->name, name, length + 1);
    const int bucket = Hunk_NamedDataBucket(name);
    // Nothing looks for an existing entry: a repeated name shadows the older node, which shows
    // again if the newer one is dropped first.
    node->next = s_namedData[bucket];
    s_namedData[bucket] = node;
    // This copy lives as long as the node, so callers must not keep it after the memory behind the
    // node is released.
    return node->name;
}

void Hunk_SetNamedData(const char *name, void *data)
{
    const int bucket = Hunk_NamedDataBucket(name);
    for (HunkNamedData *node = s_namedData[bucket]; node; node = node->next)
    {
        // Entries of other types with the same name are passed over. The old data is not released,
        // and when no model has the name nothing changes.
        if (node->type == HUNK_DATA_MODEL && strcmp(node->name, name) == 0)
        {
            node->data = data;
            return;
        }
    }
}

void Hunk_SetNamedDataReleaser(int type, HunkNamedDataRelease release)
{
    // Types outside the table are ignored. A releaser set for HUNK_DATA_SCRIPT_STRINGS is not
    // called, because Hunk_ClearNamedDataInFreeRange handles that type itself.
    if (type >= 0 && type < ARRAY_COUNT(s_namedDataRelease))
        s_namedDataRelease[type] = release;
}

// Releases the script strings of a type 4 entry: a count byte, then the ids.
static void Hunk_ReleaseScriptStringList(const void *data)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    const int count = bytes[0];
    for (int i = 0; i < count; ++i)
    {
        // The ids follow the single count byte, at offsets 1, 3, 5 and so on, hence the copy in
        // place of a direct 16-bit read. A count of 2 reads offsets 1 and 3; an id of 0 is
        // skipped.
        uint16_t id;
        memcpy(&id, bytes + 1 + 2 * i, sizeof(id));
        if (id)
            Scr_ReleaseString(id);
    }
}

void Hunk_ClearNamedDataInFreeRange()
{
    // The range is bounded by the permanent marks, so nodes in temporary memory count as free too.
    // Callers lower the marks before this call and decommit pages after it.
    const char *freeStart = s_hunk.base + s_hunk.lowPermanent;
    const char *freeEnd = s_hunk.base + s_hunk.total - s_hunk.highPermanent;
    for (HunkNamedData *&head : s_namedData)
    {
        // Pointing at the link instead of the node lets the head of a bucket be unlinked the same
        // way as a node in the middle.
        HunkNamedData **link = &head;
        while (*link)
        {
            HunkNamedData *node = *link;
            const char *at = reinterpret_cast<const char *>(node);
            // Nodes outside the free range stay, whether they lie in permanent memory or came from
            // an allocator outside the hunk. Without a hunk nothing is dropped.
            if (!s_hunk.base || at < freeStart || at >= freeEnd)
            {
                link = &node->next;
                continue;
            }
            *link = node->next;
            // The node is already unlinked but its memory is still readable, as is hunk data it
            // refers to, because the pages have not been given back yet.
            if (node->type == HUNK_DATA_SCRIPT_STRINGS && node->data)
                Hunk_ReleaseScriptStringList(node->data);
            else if (s_namedDataRelease[node->type] && node->data)
                s_namedDataRelease[node->type](node->data);
        }
    }
}

void Hunk_SetRendererAssetLister(HunkAssetLister lister)
{
    s_rendererAssetLister = lister;
}

void Hunk_EnumAssets(int assetType, HunkAssetCallback callback, void *context)
{
    if (assetType == ASSET_TYPE_XMODEL)
    {
        for (HunkNamedData *head : s_namedData)
        {
            // The next link is read after the callback returns, so a callback must not release the
            // node it was called for.
            for (HunkNamedData *node = head; node; node = node->next)
            {
                if (node->type == HUNK_DATA_MODEL && node->data)
                    callback(node->data, context);
            }
        }
        return;
    }
    // Without an installed lister, other asset types simply yield no assets.
    if (s_rendererAssetLister)
        s_rendererAssetLister(assetType, callback, context);
}

struct HunkAssetListContext
{
    void **list;
    int capacity;
    int count;
};

static void Hunk_CollectAsset(void *asset, void *context)
{
    HunkAssetListContext *ctx = static_cast<HunkAssetListContext *>(context);
    // Counting goes on after the list is full or when there is none. With capacity 2 and 5 assets,
    // two are stored and the count reaches 5.
    if (ctx->list && ctx->count < ctx->capacity)
        ctx->list[ctx->count] = asset;
    ++ctx->count;
}

int Hunk_ListAssets(int assetType, void **list, int capacity)
{
    HunkAssetListContext ctx = {list, capacity, 0};
    Hunk_EnumAssets(assetType, Hunk_CollectAsset, &ctx);
    // Cut back so that the result is the number of valid entries in the list; with a null list the
    // full count is returned.
    if (list && ctx.count > capacity)
        return capacity;
    return ctx.count;
}

// ---------------------------------------------------------------------------
// User arenas
//
// Each block is one reservation. Its first USER_HUNK_HEADER_SIZE bytes hold a
// UserHunk; the first block's header is the arena. A block is committed in
// chunks: the bytes up to its position rounded up to USER_HUNK_COMMIT_CHUNK
// (at most the whole block) are committed, the rest is not. Committing gives
// access only; physical pages are taken when first touched.

// Commit step of arenas: one system call per 64 KB instead of per page.
constexpr size_t USER_HUNK_COMMIT_CHUNK = 64 * 1024;

static size_t Hunk_UserCommittedBytes(const UserHunk *block, size_t used)
{
    // The used size is measured from the start of the block, header included. In a block of 102400
    // bytes, 64 used bytes give 65536 committed, while 70000 would round to 131072 and are held to
    // 102400.
    const size_t size = static_cast<size_t>(block->end - reinterpret_cast<const char *>(block));
    const size_t chunked = (used + USER_HUNK_COMMIT_CHUNK - 1) / USER_HUNK_COMMIT_CHUNK * USER_HUNK_COMMIT_CHUNK;
    return chunked < size ? chunked : size;
}

// Blocks of user arenas reserved and not yet given back (any thread).
static std::atomic<int> s_userBlocksInUse;

int Hunk_UserBlocksInUse()
{
    return s_userBlocksInUse.load();
}

static UserHunk *Hunk_NewUserBlock(size_t reserveSize, const char *name, bool fixed, int type, int tag)
{
    reserveSize = Mem_RoundUpPage(reserveSize);
    char *start = static_cast<char *>(Mem_ReserveRange(reserveSize));
    if (!start)
        return nullptr;
    const size_t firstCommit = reserveSize < USER_HUNK_COMMIT_CHUNK ? reserveSize : USER_HUNK_COMMIT_CHUNK;
    // The header is written into the block itself, so the first chunk must be open before any
    // field is set.
    if (!Mem_CommitRange(start, firstCommit))
    {
        Mem_ReleaseRange(start, reserveSize);
        Mem_OutOfMemory("com_memory", 426);
    }
    UserHunk *block = reinterpret_cast<UserHunk *>(start);
    block->current = block;
    block->next = nullptr;
    // The rounded size is stored; Hunk_UserAlloc takes it from the arena's first block as the
    // standard size when the chain grows.
    block->reserveSize = reserveSize;
    block->end = start + reserveSize;
    block->position = start + USER_HUNK_HEADER_SIZE;
    block->name = name;
    block->fixed = fixed;
    block->type = static_cast<uint8_t>(type);
    block->tag = tag;
    ++s_userBlocksInUse;
    return block;
}

static void Hunk_ReleaseUserBlock(UserHunk *block)
{
    --s_userBlocksInUse;
    Mem_ReleaseRange(block, static_cast<size_t>(block->end - reinterpret_cast<char *>(block)));
}

UserHunk *Hunk_CreateUserArena(int reserveSize, const char *name, bool fixed, int type, int tag)
{
    // A size that covers just the header would leave no room for data, so it is refused as well.
    if (reserveSize <= USER_HUNK_HEADER_SIZE || reserveSize > HUNK_MAX_REQUEST)
        Com_Error(ERR_FATAL, "\x15Hunk_CreateUserArena: bad size %i for '%s'", reserveSize, name ? name : "");
    UserHunk *arena = Hunk_NewUserBlock(static_cast<size_t>(reserveSize), name, fixed, type, tag);
    if (!arena)
        Mem_OutOfMemory("com_memory", 426);
    return arena;
}

void *Hunk_UserAlloc(UserHunk *arena, int size, int alignment)
{
    if (size < 0 || size > HUNK_MAX_REQUEST)
        Com_Error(ERR_DROP, "\x15Hunk_UserAlloc: bad size %i in '%s'", size, arena->name ? arena->name : "");
    if (alignment < 1)
        alignment = 1;
    // The newest block alone is tried. Space left at the end of older blocks is not used again.
    UserHunk *block = arena->current;
    // The address itself is rounded, not the offset in the block, so the returned pointer meets
    // the alignment wherever the block was reserved.
    uintptr_t start = static_cast<uintptr_t>(Hunk_RoundUp(static_cast<int64_t>(reinterpret_cast<uintptr_t>(block->position)), alignment));
    if (start + static_cast<uintptr_t>(size) > reinterpret_cast<uintptr_t>(block->end))
    {
        if (arena->fixed)
            Com_Error(ERR_FATAL, "Hunk_UserAlloc: out of memory");
        // A request larger than a block gets a block of its own size: asking
        // for another standard block would never make it fit.
        size_t need = static_cast<size_t>(USER_HUNK_HEADER_SIZE) + static_cast<size_t>(size) +
                      static_cast<size_t>(alignment);
        // Adding the full alignment to the need covers the worst gap before the data. With 64 KB
        // blocks, a 64-byte header and alignment 16, a request of 1000000 bytes needs 1000080 and
        // gets 1003520 after page rounding, while a request of 100 gets a standard block.
        size_t reserve = arena->reserveSize > need ? arena->reserveSize : need;
        UserHunk *grown = Hunk_NewUserBlock(reserve, arena->name, false, arena->type, arena->tag);
        if (!grown)
        {
            Com_PrintErrorChannel(CON_CHANNEL_SYSTEM, "Hunk_UserAlloc: cannot reserve %zu bytes for arena '%s'\n",
                                  reserve, arena->name ? arena->name : "");
            Mem_OutOfMemory("com_memory", 426);
        }
        // The current block is the last of the chain, so linking here keeps all blocks reachable
        // from the first one, which is how they are released later.
        block->next = grown;
        arena->current = grown;
        block = grown;
        start = static_cast<uintptr_t>(Hunk_RoundUp(static_cast<int64_t>(reinterpret_cast<uintptr_t>(block->position)), alignment));
    }
    char *const blockStart = reinterpret_cast<char *>(block);
    // The committed size is not stored but worked out from the position, so the position may move
    // only after the commit below. Example: at position 64 the first 65536 bytes are open; taking
    // 70000 more ends at 70064, which needs 131072, so the second chunk is committed.
    const size_t committed = Hunk_UserCommittedBytes(block, static_cast<size_t>(block->position - blockStart));
    const size_t needed =
        Hunk_UserCommittedBytes(block, static_cast<size_t>(start + size - reinterpret_cast<uintptr_t>(blockStart)));
    if (needed > committed && !Mem_CommitRange(blockStart + committed, needed - committed))
        Mem_OutOfMemory("com_memory", 426);
    block->position = reinterpret_cast<char *>(start + size);
    return reinterpret_cast<void *>(start);
}

char *Hunk_UserArenaCopyString(const char *text, UserHunk *arena)
{
    const size_t length = strlen(text);
    // Leaves room for the terminator: the longest accepted text plus one byte is exactly
    // HUNK_MAX_REQUEST, which Hunk_UserAlloc still takes.
    if (length >= static_cast<size_t>(HUNK_MAX_REQUEST))
        Com_Error(ERR_DROP, "\x15Hunk_UserArenaCopyString: text too long");
    char *copy = static_cast<char *>(Hunk_UserAlloc(arena, static_cast<int>(length + 1), 1));
    memcpy(copy, text, length + 1);
    return copy;
}

static void Hunk_ReleaseChainedBlocks(UserHunk *arena)
{
    UserHunk *block = arena->next;
    while (block)
    {
        // Read before the release, because the header holding the link is unmapped along with its
        // block.
        UserHunk *next = block->next;
        Hunk_ReleaseUserBlock(block);
        block = next;
    }
    arena->next = nullptr;
    // Allocation returns to the first block, but its position is not rewound here;
    // Hunk_ResetDebugArena does that itself.
    arena->current = arena;
}

void Hunk_DestroyUserArena(UserHunk *arena)
{
    if (!arena)
        return;
    // The chain hangs from the first block's header, so that block has to go last.
    Hunk_ReleaseChainedBlocks(arena);
    Hunk_ReleaseUserBlock(arena);
}

static UserHunk *s_debugArena;

void Hunk_InitDebugMemory()
{
    // A repeated call keeps the existing arena and its contents.
    if (!s_debugArena)
        s_debugArena = Hunk_CreateUserArena(HUNK_DEBUG_ARENA_SIZE, "Hunk_InitDebugMemory", false, 0, 0);
}

void Hunk_ResetDebugArena()
{
    UserHunk *arena = s_debugArena;
    if (!arena)
        return;
    Hunk_ReleaseChainedBlocks(arena);
    char *start = reinterpret_cast<char *>(arena);
    const size_t size = static_cast<size_t>(arena->end - start);
    // The first page holds the arena's header, so it must stay out of the decommit.
    if (size > HUNK_PAGE_SIZE)
    {
        // The memory goes back to the system; the first chunk stays accessible
        // as the commit rule of arenas wants.
        Mem_DecommitRange(start + HUNK_PAGE_SIZE, size - HUNK_PAGE_SIZE);
        const size_t firstCommit = Hunk_UserCommittedBytes(arena, USER_HUNK_HEADER_SIZE);
        // Opens the rest of the first chunk again. Hunk_UserAlloc takes it as committed from the
        // position alone and would hand out pages that fault.
        if (firstCommit > HUNK_PAGE_SIZE && !Mem_CommitRange(start + HUNK_PAGE_SIZE, firstCommit - HUNK_PAGE_SIZE))
            Mem_OutOfMemory("com_memory", 426);
    }
    arena->position = start + USER_HUNK_HEADER_SIZE;
    // The first page was not decommitted, so its old data is cleared by hand. The later pages read
    // as zero when they are opened again.
    memset(arena->position, 0, HUNK_PAGE_SIZE - USER_HUNK_HEADER_SIZE);
}

void Hunk_ShutdownDebugMemory()
{
    Hunk_DestroyUserArena(s_debugArena);
    // Clearing the pointer makes a later Hunk_InitDebugMemory create a new arena, and a reset in
    // between do nothing.
    s_debugArena = nullptr;
}

UserHunk *Hunk_DebugArena()
{
    return s_debugArena;
}

// ---------------------------------------------------------------------------
// Other blocks

void *Com_AllocCommittedBlock(size_t size)
{
    // A size of 0 cannot be reserved, so it ends in the out-of-memory exit.
    void *block = Mem_ReserveRange(size);
    if (!block)
        Mem_OutOfMemory("com_memory", 933);
    if (!Mem_CommitRange(block, Mem_RoundUpPage(size)))
    {
        Mem_ReleaseRange(block, size);
        Mem_OutOfMemory("com_memory", 933);
    }
    return block;
}

void Com_FreeCommittedBlock(void *block, size_t size)
{
    // The size must be the one given to Com_AllocCommittedBlock, since it is not stored with the
    // block. A null block is ignored.
    Mem_ReleaseRange(block, size);
}

void *Z_Malloc(size_t size)
{
    // calloc may return null for a size of 0, so one byte is asked instead; null then means a real
    // failure.
    void *block = calloc(1, size ? size : 1);
    if (!block)
    {
        Com_PrintErrorChannel(CON_CHANNEL_SYSTEM, "Failed to Z_Malloc %zu bytes\n", size);
        Mem_OutOfMemory("com_memory", 593);
    }
    return block;
}

void Pool_Init(int count, int elementSize, void *buffer, PoolHead *head)
{
    char *bytes = static_cast<char *>(buffer);
    for (int i = 0; i < count; ++i)
    {
        // The link to the next free element is stored in the element's first bytes, so elementSize
        // must be at least the size of a pointer. With 3 elements of 16 bytes, element 0 holds the
        // address at offset 16, element 1 the one at offset 32, and element 2 null. The copy works
        // for unaligned elements too.
        void *next = i + 1 < count ? bytes + static_cast<size_t>(i + 1) * elementSize : nullptr;
        memcpy(bytes + static_cast<size_t>(i) * elementSize, &next, sizeof(next));
    }
    // A count of 0 or less gives an empty pool, and the buffer is not touched.
    head->firstFree = count > 0 ? buffer : nullptr;
    head->used = 0;
}
