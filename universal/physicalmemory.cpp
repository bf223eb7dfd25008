// The physical-memory pool: one committed block shared by two stacks growing
// toward each other. Each side's position is its allocation stack's top,
// measured as an offset from the pool base (side 1's top falls from the pool
// size toward side 0). A named allocation is an entry of the side's stack; its
// release pops it (and any released entries beneath) and returns the top.
#include "universal/physicalmemory.h"

#include "universal/com_error.h"
#include "universal/com_memory.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "win32/sys_main.h"

#include <cstdio>
#include <cstring>

// Longest label name kept; longer names are cut (the report shows 18).
constexpr int PHYSMEM_LABEL_CHARS = 64;

struct PhysMemSide
{
    PMemAllocStack stack;
    PMemStackEntry entries[PHYSMEM_MAX_ALLOCATIONS];
    // Owns the label text. Each entry's block points into this array, so a name's slot also serves
    // as the identity of its allocation.
    char names[PHYSMEM_MAX_ALLOCATIONS][PHYSMEM_LABEL_CHARS];
};

struct PhysMemPool
{
    char *base;
    PhysMemSide sides[PHYSMEM_SIDE_COUNT];
    // Written by failed requests only; a later success leaves the old value in place.
    int lastShortfall;
};

static PhysMemPool s_pmem;

[[noreturn]] static void PhysMem_OutOfMemory(int line)
{
    Sys_OutOfMemoryExit("physicalmemory", line);
}

void PMem_Init()
{
    if (s_pmem.base)
        return;
    // Init and Shutdown both clear the whole record, so a pool shut down and set up again starts
    // with no labels and no shortfall.
    s_pmem = {};
    s_pmem.base = static_cast<char *>(Com_AllocCommittedBlock(PHYSMEM_SIZE));
    for (int side = 0; side < PHYSMEM_SIDE_COUNT; ++side)
    {
        PhysMemSide &s = s_pmem.sides[side];
        s.stack.count = 0;
        s.stack.top = side == 0 ? 0 : PHYSMEM_SIZE;
        // The stack works on the array inside the same side, which ties this pointer to s_pmem's
        // own address.
        s.stack.entries = s.entries;
    }
}

void PMem_Shutdown()
{
    if (!s_pmem.base)
        return;
    Com_FreeCommittedBlock(s_pmem.base, PHYSMEM_SIZE);
    s_pmem = {};
}

bool PMem_IsActive()
{
    return s_pmem.base != nullptr;
}

static void PhysMem_CheckSide(int side)
{
    if (!s_pmem.base)
        Com_Error(ERR_FATAL, "\x15PhysMem: the physical memory pool is not set up");
    if (side < 0 || side >= PHYSMEM_SIDE_COUNT)
        Com_Error(ERR_FATAL, "\x15PhysMem: bad side %i", side);
}

void *PhysMem_TryAlloc(int side, int size)
{
    PhysMem_CheckSide(side);
    // Rejecting these sizes first keeps the unsigned sums below from wrapping. Zero or a negative
    // size records a shortfall of 0.
    if (size <= 0 || size > PHYSMEM_SIZE)
    {
        s_pmem.lastShortfall = size > 0 ? size : 0;
        return nullptr;
    }
    // References to the stacks' own tops, so assigning low or high below moves that side.
    size_t &low = s_pmem.sides[0].stack.top;
    size_t &high = s_pmem.sides[1].stack.top;
    if (side == 0)
    {
        // Rounds up to the next 4096 boundary: with low at 5000 the block starts at 8192, and the
        // skipped 3192 bytes count as used. A block may end exactly at high.
        const size_t start = (low + PHYSMEM_ALIGN - 1) & ~static_cast<size_t>(PHYSMEM_ALIGN - 1);
        if (start + static_cast<size_t>(size) > high)
        {
            s_pmem.lastShortfall = static_cast<int>(start + static_cast<size_t>(size) - high);
            return nullptr;
        }
        low = start + static_cast<size_t>(size);
        return s_pmem.base + start;
    }
    // Tested before the subtraction below, which would wrap around in unsigned arithmetic.
    if (static_cast<size_t>(size) > high)
    {
        s_pmem.lastShortfall = static_cast<int>(static_cast<size_t>(size) - high + low);
        return nullptr;
    }
    // Rounds down, so the padding lies behind the block: 5000 bytes taken from an untouched side 1
    // lower its top by 8192.
    const size_t start = (high - static_cast<size_t>(size)) & ~static_cast<size_t>(PHYSMEM_ALIGN - 1);
    if (start < low)
    {
        s_pmem.lastShortfall = static_cast<int>(low - start);
        return nullptr;
    }
    high = start;
    return s_pmem.base + start;
}

// Ends the process for whatever PhysMem_TryAlloc refuses, sizes of zero or less included. Only
// side 0 prints the shortfall first.
void *PhysMem_Alloc(int side, int size)
{
    void *block = PhysMem_TryAlloc(side, size);
    if (block)
        return block;
    if (side == 0)
    {
        Com_PrintErrorChannel(CON_CHANNEL_SYSTEM, "Need %i more bytes of ram for alloc to succeed\n",
                              s_pmem.lastShortfall);
        PhysMem_OutOfMemory(608);
    }
    PhysMem_OutOfMemory(641);
}

int PhysMem_LastShortfall()
{
    return s_pmem.lastShortfall;
}

void PhysMem_BeginAlloc(int side, const char *name)
{
    PhysMem_CheckSide(side);
    PhysMemSide &s = s_pmem.sides[side];
    if (s.stack.count >= PHYSMEM_MAX_ALLOCATIONS)
        Com_Error(ERR_FATAL, "\x15PhysMem_BeginAlloc: more than %i allocations open for '%s'",
                  PHYSMEM_MAX_ALLOCATIONS, name);
    const int i = s.stack.count++;
    snprintf(s.names[i], sizeof(s.names[i]), "%s", name);
    // The block is the label's address, not pool memory. A null block marks a released entry,
    // which the search and the report skip.
    s.entries[i].block = s.names[i];
    // Taken before the phase allocates anything, so a release can bring the top back to this
    // point.
    s.entries[i].topBefore = s.stack.top;
}

// The newest live allocation of that name on the side, or -1.
static int PhysMem_FindAlloc(const PhysMemSide &s, const char *name)
{
    // Searching from the top down makes the newest entry win when a name is open twice.
    for (int i = s.stack.count - 1; i >= 0; --i)
    {
        // Compares the 63 characters that BeginAlloc can store, so an over-long name still finds
        // its cut copy. Names that differ only after that count as the same.
        if (s.entries[i].block && strncmp(s.names[i], name, PHYSMEM_LABEL_CHARS - 1) == 0)
            return i;
    }
    return -1;
}

void PhysMem_EndAlloc(int side, const char *name)
{
    PhysMem_CheckSide(side);
    // The phase is over; its memory stays until the allocation is freed. The
    // next allocations are reported under whichever label opens next.
    if (PhysMem_FindAlloc(s_pmem.sides[side], name) < 0)
        Com_PrintWarningChannel(CON_CHANNEL_SYSTEM, "PhysMem_EndAlloc: no allocation '%s' open\n", name);
}

void PhysMem_FreeAlloc(int side, const char *name)
{
    PhysMem_CheckSide(side);
    PhysMemSide &s = s_pmem.sides[side];
    const int i = PhysMem_FindAlloc(s, name);
    // An unknown or already released name is ignored without a message.
    if (i < 0)
        return;
    PMem_ReleaseBlock(&s.stack, s.entries[i].block);
}

int PhysMem_UsedBytes(int side)
{
    if (!s_pmem.base || side < 0 || side >= PHYSMEM_SIDE_COUNT)
        return 0;
    return side == 0 ? static_cast<int>(s_pmem.sides[0].stack.top)
                     : static_cast<int>(PHYSMEM_SIZE - s_pmem.sides[1].stack.top);
}

int PhysMem_FreeBytes()
{
    if (!s_pmem.base)
        return 0;
    // The raw gap, before alignment. With low at 100 and high at 8192 it gives 8092, yet side 0
    // could place only 4096 bytes, starting at 4096.
    return static_cast<int>(s_pmem.sides[1].stack.top - s_pmem.sides[0].stack.top);
}

static double PhysMem_MB(size_t bytes)
{
    return static_cast<double>(bytes) / 1048576.0;
}

void PhysMem_PrintUsage()
{
    if (!s_pmem.base)
        return;
    const PhysMemSide &low = s_pmem.sides[0];
    for (int i = 0; i < low.stack.count; ++i)
    {
        if (!low.entries[i].block)
            continue;
        // A label owns everything up to where the next entry began, or up to the top for the last
        // one. Starts of 0 and 4096 with the top at 12288 give 4096 and 8192 bytes.
        const size_t end = i + 1 < low.stack.count ? low.entries[i + 1].topBefore : low.stack.top;
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "%-18.18s %5.1f\n", low.names[i], PhysMem_MB(end - low.entries[i].topBefore));
    }
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "free physical      %5.1f\n",
                     PhysMem_MB(s_pmem.sides[1].stack.top - low.stack.top));
    const PhysMemSide &high = s_pmem.sides[1];
    // Newest first, because side 1 grows downward: the whole report then runs from low to high
    // addresses. The subtraction is reversed for the same reason.
    for (int i = high.stack.count - 1; i >= 0; --i)
    {
        if (!high.entries[i].block)
            continue;
        const size_t end = i + 1 < high.stack.count ? high.entries[i + 1].topBefore : high.stack.top;
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "%-18.18s %5.1f\n", high.names[i], PhysMem_MB(high.entries[i].topBefore - end));
    }
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "------------------------\n");
}
