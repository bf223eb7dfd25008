// The physical-memory pool that fast-file zones draw on: one block committed at
// start-up, used from both ends (side 0 grows upward, side 1 downward, every
// start 4096-aligned). Each side keeps a stack of named allocations so that a
// loading phase can be reported and a zone's memory given back by name.
#pragma once

#include <cstddef>

constexpr int PHYSMEM_SIZE = 0x8000000;   // 128 MB: zone images keep their stored size
constexpr int PHYSMEM_ALIGN = 4096;
constexpr int PHYSMEM_SIDE_COUNT = 2;
// Named allocations open at once per side: start-up, the common zones, the
// level's zones and the mod zone, with room to spare.
constexpr int PHYSMEM_MAX_ALLOCATIONS = 32;

// Sets the pool up (commits the block). The caller opens "$init" itself.
void PMem_Init();
void PMem_Shutdown();
bool PMem_IsActive();

// Allocates from a side; a request that does not fit ends the process through
// the out-of-memory exit after printing the missing bytes.
void *PhysMem_Alloc(int side, int size);
// The same, but returns null (keeping the shortfall) when it does not fit.
void *PhysMem_TryAlloc(int side, int size);
// Bytes missing at the last allocation that did not fit.
int PhysMem_LastShortfall();

// Named allocations. Begin pushes a label at the side's position; End closes the
// phase (its memory stays); Free gives the memory of the named allocation back:
// the side's position returns below it once every allocation above it is free.
void PhysMem_BeginAlloc(int side, const char *name);
void PhysMem_EndAlloc(int side, const char *name);
void PhysMem_FreeAlloc(int side, const char *name);

// Bytes used by a side; the free bytes between the two sides.
int PhysMem_UsedBytes(int side);
int PhysMem_FreeBytes();

// The usage report of "meminfo" (channel 16).
void PhysMem_PrintUsage();
