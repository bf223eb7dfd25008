// Script memory tree: a buddy allocator over one pool of 12-byte nodes.
//
// Each bucket k keeps its free blocks (2^k nodes each) in one binary tree that
// is at once a radix search structure on the block's index and a heap on the
// block's preference key. The root has the largest key, so allocation always
// takes the root and never searches. Positions in a tree are addressed by
// pivot and step: the root has pivot 0 and step 65536; going one level down
// halves the step, and an index below the pivot goes left (pivot - step),
// otherwise right (pivot + step). A free block never lies below the level at
// which its index equals the pivot; the buddy test relies on that to stop.
#include "script/scr_memorytree.h"

#include "script/scr_builtins.h"
#include "script/scr_vm.h"
#include "universal/com_error.h"
#include "universal/com_print.h"
#include "win32/sys_critsect.h"

MemoryTreeNode g_memoryTreeNodes[MT_NODE_COUNT];

namespace
{
struct MemoryTreeState
{
    uint16_t heads[MT_BUCKET_COUNT];
    // Byte tables for 16-bit work one byte at a time; read-only after set-up.
    uint8_t trailingZeros[256]; // 8 for the byte 0
    uint8_t populationCount[256];
    uint8_t bitLength[256]; // 0 for 0, 1 for 1, 2 for 2-3, ... 8 for 128-255
};

MemoryTreeState s_tree;
} // namespace

static void MT_BuildByteTables()
{
    for (int b = 0; b < 256; ++b)
    {
        int zeros = 0;
        while (zeros < 8 && !(b & (1 << zeros)))
            ++zeros;
        int count = 0;
        int length = 0;
        for (int bit = 0; bit < 8; ++bit)
        {
            if (b & (1 << bit))
            {
                ++count;
                length = bit + 1;
            }
        }
        s_tree.trailingZeros[b] = static_cast<uint8_t>(zeros);
        s_tree.populationCount[b] = static_cast<uint8_t>(count);
        s_tree.bitLength[b] = static_cast<uint8_t>(length);
    }
}

// Preference key of block index x (1..65535): with f = 65536 - x,
// f - popcount(f) + 2^ctz(f). Lower indices get larger keys; among nearby
// indices the one whose f has more trailing zeros wins.
static int MT_Key(unsigned x)
{
    const unsigned f = 65536u - x;
    const unsigned low = f & 0xFF;
    const unsigned high = (f >> 8) & 0xFF;
    const int pop = s_tree.populationCount[low] + s_tree.populationCount[high];
    int ctz = s_tree.trailingZeros[low];
    if (low == 0)
        ctz += s_tree.trailingZeros[high];
    return static_cast<int>(f) - pop + (1 << ctz);
}

static MemoryTreeNode &MT_Node(unsigned index)
{
    return g_memoryTreeNodes[index];
}

// Removes the node held at a position (a bucket head or a link): the child with
// the larger key moves up (the left one on equal keys), taking the removed
// node's links, and the hole it leaves is filled the same way down the tree.
static void MT_RemoveAt(uint16_t *hole)
{
    const uint16_t x = *hole;
    uint16_t left = MT_Node(x).left;
    uint16_t right = MT_Node(x).right;
    for (;;)
    {
        uint16_t promoted;
        bool wasLeft;
        if (left == 0)
        {
            if (right == 0)
            {
                *hole = 0;
                return;
            }
            promoted = right;
            wasLeft = false;
        }
        else if (right == 0 || MT_Key(left) >= MT_Key(right))
        {
            promoted = left;
            wasLeft = true;
        }
        else
        {
            promoted = right;
            wasLeft = false;
        }
        MemoryTreeNode &node = MT_Node(promoted);
        const uint16_t formerLeft = node.left;
        const uint16_t formerRight = node.right;
        *hole = promoted;
        node.left = left;
        node.right = right;
        hole = wasLeft ? &node.left : &node.right;
        left = formerLeft;
        right = formerRight;
    }
}

static void MT_InsertIndex(int bucket, uint16_t a)
{
    uint16_t *position = &s_tree.heads[bucket];
    const int keyA = MT_Key(a);
    int pivot = 0;
    int step = MT_NODE_COUNT;
    for (;;)
    {
        const uint16_t b = *position;
        if (b == 0)
        {
            *position = a;
            MT_Node(a).left = 0;
            MT_Node(a).right = 0;
            return;
        }
        if (MT_Key(b) < keyA)
        {
            // a takes b's position and links; b sinks along its own search path,
            // displacing each node it meets one level further down.
            *position = a;
            MT_Node(a).left = MT_Node(b).left;
            MT_Node(a).right = MT_Node(b).right;
            uint16_t parent = a;
            uint16_t sinking = b;
            while (sinking != 0)
            {
                step >>= 1;
                uint16_t *child;
                if (sinking < pivot)
                {
                    child = &MT_Node(parent).left;
                    pivot -= step;
                }
                else
                {
                    child = &MT_Node(parent).right;
                    pivot += step;
                }
                const uint16_t displaced = *child;
                *child = sinking;
                // Node 0's links are kept clear, so a displaced 0 copies empty links.
                MT_Node(sinking).left = MT_Node(displaced).left;
                MT_Node(sinking).right = MT_Node(displaced).right;
                parent = sinking;
                sinking = displaced;
            }
            return;
        }
        step >>= 1;
        if (a < pivot)
        {
            position = &MT_Node(b).left;
            pivot -= step;
        }
        else
        {
            position = &MT_Node(b).right;
            pivot += step;
        }
    }
}

// Removes index a from the bucket when it is free there; reports whether it was.
static bool MT_RemoveIndex(int bucket, uint16_t a)
{
    uint16_t *position = &s_tree.heads[bucket];
    int pivot = 0;
    int step = MT_NODE_COUNT;
    for (;;)
    {
        const uint16_t x = *position;
        if (x == 0)
            return false;
        if (x == a)
        {
            MT_RemoveAt(position);
            return true;
        }
        if (a == pivot)
            return false;
        step >>= 1;
        if (a < pivot)
        {
            position = &MT_Node(x).left;
            pivot -= step;
        }
        else
        {
            position = &MT_Node(x).right;
            pivot += step;
        }
    }
}

void MT_Setup()
{
    CriticalSectionScope lock(CRITSECT_MEMORY_TREE);
    MT_BuildByteTables();
    for (uint16_t &head : s_tree.heads)
        head = 0;
    MT_Node(0).left = 0;
    MT_Node(0).right = 0;
    for (int i = 0; i < 16; ++i)
        MT_InsertIndex(i, static_cast<uint16_t>(1u << i));
}

int MT_GetSize(int bytes)
{
    // Every block has at least one node: a size below 1 has no bucket (and
    // would read before the bit-length table).
    if (bytes > MT_MAX_ALLOC_BYTES || bytes < 1)
        MT_ReportFailure(MT_AllocFailureName(bytes), bytes);
    const int nodes = (bytes + MT_NODE_SIZE - 1) / MT_NODE_SIZE;
    const int last = nodes - 1;
    if (last <= 255)
        return s_tree.bitLength[last];
    return s_tree.bitLength[last >> 8] + 8;
}

// The root of the first bucket from `size` up that has a free block, split
// down to `size`; 0 (every bucket untouched) when there is none.
static uint16_t MT_TakeBlock(int size)
{
    CriticalSectionScope lock(CRITSECT_MEMORY_TREE);
    for (int bucket = size; bucket < MT_BUCKET_COUNT; ++bucket)
    {
        const uint16_t result = s_tree.heads[bucket];
        if (result == 0)
            continue;
        MT_RemoveAt(&s_tree.heads[bucket]);
        // The upper half of every split stays free.
        while (bucket > size)
        {
            --bucket;
            MT_InsertIndex(bucket, static_cast<uint16_t>(result + (1u << bucket)));
        }
        return result;
    }
    return 0;
}

uint16_t MT_AllocIndex(int bytes)
{
    const uint16_t result = MT_TakeBlock(MT_GetSize(bytes));
    if (result == 0)
        MT_ReportFailure("MT_AllocIndex", bytes);
    return result;
}

uint16_t MT_TryAllocIndex(int bytes)
{
    if (bytes < 1 || bytes > MT_MAX_ALLOC_BYTES)
        return 0;
    return MT_TakeBlock(MT_GetSize(bytes));
}

const char *MT_AllocFailureName(int bytes)
{
    if (bytes > MT_MAX_ALLOC_BYTES)
        return "MT_GetSize: max allocation exceeded";
    if (bytes < 1)
        return "MT_GetSize: invalid allocation size";
    return "MT_AllocIndex";
}

void MT_ReleaseIndex(int bytes, uint16_t index)
{
    int size = MT_GetSize(bytes);
    CriticalSectionScope lock(CRITSECT_MEMORY_TREE);
    while (size < MT_BUCKET_COUNT - 1)
    {
        const uint16_t buddy = static_cast<uint16_t>(index ^ (1u << size));
        if (!MT_RemoveIndex(size, buddy))
            break;
        index = static_cast<uint16_t>(index & ~(1u << size));
        ++size;
    }
    MT_InsertIndex(size, index);
}

void MT_FreeBlock(void *pointer, int bytes)
{
    MT_ReleaseIndex(bytes, MT_NodeIndex(pointer));
}

static int MT_CountSubtree(uint16_t index)
{
    if (index == 0)
        return 0;
    return MT_CountSubtree(MT_Node(index).left) + MT_CountSubtree(MT_Node(index).right) + 1;
}

int MT_CountFreeBlocks(int bucket)
{
    CriticalSectionScope lock(CRITSECT_MEMORY_TREE);
    return MT_CountSubtree(s_tree.heads[bucket]);
}

void MT_PrintCensus()
{
    CriticalSectionScope lock(CRITSECT_MEMORY_TREE);
    Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "********************************\n");
    for (int bucket = 0; bucket < MT_BUCKET_COUNT; ++bucket)
    {
        const int count = MT_CountSubtree(s_tree.heads[bucket]);
        Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "%d subtree has %d * %d = %d free buckets\n", bucket, count,
                         1 << bucket, count << bucket);
    }
    for (int line = 0; line < 3; ++line)
        Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "********************************\n");
}

// The terminal script error. While a script runs under the machine's guard it
// ends that script (after the thread dump); outside any script run there is
// nothing to unwind and it is fatal. The database thread, which interns the
// strings of the assets it loads while the main thread runs scripts, never
// unwinds into the main thread's guard nor reads its variable table: it takes
// the fatal path too.
[[noreturn]] static void MT_RaiseTerminalScriptError()
{
    static const char *const message = "failed memory allocation for script usage";
    if (Scr_ErrorGuardActive())
        Scr_ThrowTerminalError(message);
    if (Scr_IsScriptThread())
        Scr_PrintScriptThreads();
    Com_Error(ERR_FATAL, "%s", message);
    __builtin_unreachable();
}

void MT_ReportFailure(const char *name, int bytes)
{
    MT_PrintCensus();
    Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "%s: failed memory allocation of %d bytes for script usage\n", name,
                     bytes);
    MT_RaiseTerminalScriptError();
}
