// Script memory tree: the small-block buddy allocator of the script system.
// It owns one fixed pool of 65,536 nodes of 12 bytes and hands out blocks of
// 2^k nodes named by the 16-bit index of their first node (0 = no block), which
// is what lets script strings and vector references fit in 16 bits.
#pragma once

#include <cstdint>

// 16-bit node indices name every node of the pool; node 0 is never handed out.
constexpr int MT_NODE_COUNT = 65536;
constexpr int MT_NODE_SIZE = 12;
// Buckets 0..16: a block of bucket k spans 2^k nodes.
constexpr int MT_BUCKET_COUNT = 17;
// Largest request: a block must stay below the whole pool.
constexpr int MT_MAX_ALLOC_BYTES = 65535;

// While a block is free its first node holds the links of its bucket's tree;
// while allocated, the whole block belongs to its owner.
struct alignas(4) MemoryTreeNode
{
    uint16_t left;
    uint16_t right;
    uint8_t payload[8];
};
static_assert(sizeof(MemoryTreeNode) == MT_NODE_SIZE, "nodes are 12 bytes");

extern MemoryTreeNode g_memoryTreeNodes[MT_NODE_COUNT];

// Set-up (called by Scr_InitStrings): all nodes but node 0 become free.
void MT_Setup();

// Allocation and release. bytes must be 1..65535; MT_ReleaseIndex and
// MT_FreeBlock take the size that was asked for when the block was taken.
// Running out of blocks, or asking for too much, is a terminal script error.
int MT_GetSize(int bytes);
uint16_t MT_AllocIndex(int bytes);
// The same without the failure report: 0 when the size is out of range or no
// block is free, with the pool unchanged. For callers that hold a lock the
// report must not be raised under; they report with MT_ReportFailure
// (MT_AllocFailureName (bytes), bytes) once the lock is left.
uint16_t MT_TryAllocIndex(int bytes);
const char *MT_AllocFailureName(int bytes);
void MT_ReleaseIndex(int bytes, uint16_t index);
void MT_FreeBlock(void *pointer, int bytes);

// Node access: the address of a block's first node, and back.
inline void *MT_NodePointer(unsigned index)
{
    return &g_memoryTreeNodes[index];
}
inline uint16_t MT_NodeIndex(const void *pointer)
{
    return static_cast<uint16_t>(static_cast<const MemoryTreeNode *>(pointer) - g_memoryTreeNodes);
}

// Free-block census on the "parserscript" channel.
void MT_PrintCensus();
// Number of free blocks in bucket k (what the census prints).
int MT_CountFreeBlocks(int bucket);

// Failure report: census, failure line, then the terminal script error.
[[noreturn]] void MT_ReportFailure(const char *name, int bytes);
