// Buddy allocation of the script memory tree: sizes, splits and merges, the
// exhaustion and size failures, and the census.
#include "script/scr_memorytree.h"
#include "script/scr_arena.h"

#include "universal/com_error.h"
#include "universal/com_print.h"
#include "tests/support/scr_print_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <string>
#include <vector>

namespace
{

struct Block
{
    uint16_t index;
    int bytes;
};

// Runs fn under an error frame; true when it raised an error. The error,
// whose recovery would end the process, is forgotten so that later tests
// may raise errors again.
template <typename Fn>
bool RaisesTerminalError(Fn &&fn)
{
    const bool raised = !Com_Guarded(fn);
    Com_ResetErrorStateForTests();
    return raised;
}

int NodesOf(int bytes)
{
    return 1 << MT_GetSize(bytes);
}

void ExpectSetupState()
{
    for (int bucket = 0; bucket < 16; ++bucket)
        EXPECT_EQ(MT_CountFreeBlocks(bucket), 1) << "bucket " << bucket;
    EXPECT_EQ(MT_CountFreeBlocks(16), 0);
    // The one block of each bucket is 2^k: taking it back out proves it (a
    // request reaches bucket 13 at most).
    for (int bucket = 13; bucket >= 0; --bucket)
        EXPECT_EQ(MT_AllocIndex(std::min(12 << bucket, MT_MAX_ALLOC_BYTES)), 1 << bucket);
}
} // namespace

TEST(MemoryTree, SizesRoundToPowerOfTwoNodes)
{
    MT_Setup();
    const struct
    {
        int bytes;
        int bucket;
    } cases[] = {{1, 0}, {12, 0}, {13, 1}, {24, 1}, {25, 2}, {48, 2}, {49, 3}, {3072, 8}, {3073, 9}, {65535, 13}};
    for (const auto &c : cases)
        EXPECT_EQ(MT_GetSize(c.bytes), c.bucket) << c.bytes << " bytes";
}

TEST(MemoryTree, FirstAllocationsAfterSetup)
{
    MT_Setup();
    EXPECT_EQ(MT_AllocIndex(12), 1);
    EXPECT_EQ(MT_AllocIndex(24), 2);
    // A 13-byte request takes a 2-node block: the next one lands 2 nodes on.
    const uint16_t a = MT_AllocIndex(13);
    const uint16_t b = MT_AllocIndex(13);
    EXPECT_EQ(a % 2, 0);
    EXPECT_EQ(b % 2, 0);
    EXPECT_NE(a, b);
    EXPECT_GE(std::max(a, b) - std::min(a, b), 2);
}

TEST(MemoryTree, LargestRequestComesFromBucket13)
{
    MT_Setup();
    const int before = MT_CountFreeBlocks(13);
    const uint16_t index = MT_AllocIndex(65535);
    EXPECT_EQ(index, 8192);
    EXPECT_EQ(MT_CountFreeBlocks(13), before - 1);
    MT_ReleaseIndex(65535, index);
    ExpectSetupState();
}

TEST(MemoryTree, TooLargeRequestIsTerminal)
{
    MT_Setup();
    ScrPrintCapture capture;
    EXPECT_TRUE(RaisesTerminalError([] { MT_AllocIndex(65536); }));
    const std::string &text = capture.Stop();
    EXPECT_NE(text.find("MT_GetSize: max allocation exceeded: failed memory allocation of 65536 bytes for script usage\n"),
              std::string::npos)
        << text;
    // Nothing changed: the pool is still as set up.
    ExpectSetupState();
}

TEST(MemoryTree, EmptyRequestIsRefused)
{
    MT_Setup();
    ScrPrintCapture capture;
    EXPECT_TRUE(RaisesTerminalError([] { MT_GetSize(0); }));
    EXPECT_TRUE(capture.Contains("MT_GetSize: invalid allocation size: failed memory allocation of 0 bytes for script usage\n"))
        << capture.text;
    ExpectSetupState();
}

TEST(MemoryTree, BuddiesMergeBackToSetupState)
{
    MT_Setup();
    EXPECT_EQ(MT_AllocIndex(12), 1);
    EXPECT_EQ(MT_AllocIndex(12), 2); // splits block 2: node 3 stays free
    EXPECT_EQ(MT_AllocIndex(12), 3);
    MT_ReleaseIndex(12, 2);
    EXPECT_EQ(MT_CountFreeBlocks(0), 1);
    MT_ReleaseIndex(12, 3); // 2 and 3 merge into one 2-node block
    EXPECT_EQ(MT_CountFreeBlocks(0), 0);
    EXPECT_EQ(MT_CountFreeBlocks(1), 1);
    MT_ReleaseIndex(12, 1); // node 0 is never free: 1 stays alone
    ExpectSetupState();
}

TEST(MemoryTree, RandomWorkloadNeverOverlapsAndMergesFully)
{
    MT_Setup();
    std::mt19937 random(1234);
    std::vector<Block> live;
    std::vector<uint8_t> owner(MT_NODE_COUNT, 0);
    for (int round = 0; round < 20000; ++round)
    {
        const bool allocate = live.empty() || (random() % 100) < 55;
        if (allocate && live.size() < 800)
        {
            const int bytes = 1 + static_cast<int>(random() % ((random() % 16) == 0 ? 2000 : 200));
            const uint16_t index = MT_AllocIndex(bytes);
            const int nodes = NodesOf(bytes);
            ASSERT_NE(index, 0);
            ASSERT_EQ(index % nodes, 0) << "block not aligned to its size";
            for (int n = index; n < index + nodes; ++n)
            {
                ASSERT_EQ(owner[n], 0) << "node " << n << " handed out twice";
                owner[n] = 1;
            }
            live.push_back({index, bytes});
        }
        else if (!live.empty())
        {
            const size_t pick = random() % live.size();
            const Block block = live[pick];
            live[pick] = live.back();
            live.pop_back();
            for (int n = block.index; n < block.index + NodesOf(block.bytes); ++n)
                owner[n] = 0;
            MT_ReleaseIndex(block.bytes, block.index);
        }
    }
    std::shuffle(live.begin(), live.end(), random);
    for (const Block &block : live)
        MT_ReleaseIndex(block.bytes, block.index);
    ExpectSetupState();
}

TEST(MemoryTree, ExhaustionFailsWithoutChangingThePool)
{
    MT_Setup();
    // Every node but node 0 can be handed out; the whole pool never can.
    for (int i = 1; i < MT_NODE_COUNT; ++i)
        ASSERT_NE(MT_AllocIndex(12), 0);
    for (int bucket = 0; bucket < MT_BUCKET_COUNT; ++bucket)
        EXPECT_EQ(MT_CountFreeBlocks(bucket), 0);
    ScrPrintCapture capture;
    EXPECT_TRUE(RaisesTerminalError([] { MT_AllocIndex(12); }));
    const std::string &text = capture.Stop();
    EXPECT_NE(text.find("MT_AllocIndex: failed memory allocation of 12 bytes for script usage\n"), std::string::npos)
        << text;
    for (int i = 1; i < MT_NODE_COUNT; ++i)
        MT_ReleaseIndex(12, static_cast<uint16_t>(i));
    for (int bucket = 0; bucket < 16; ++bucket)
        EXPECT_EQ(MT_CountFreeBlocks(bucket), 1);
    EXPECT_EQ(MT_CountFreeBlocks(16), 0);
}

// Of the free blocks of one size the preferred goes first: lower indices,
// except that an index whose distance to the pool's end has more trailing
// zeros goes before a lower one near it (12 before 9). Single nodes given
// back in any order merge back whole.
TEST(MemoryTree, FreeBlocksGoByPreferenceAndMergeInAnyOrder)
{
    MT_Setup();
    std::vector<uint16_t> taken;
    for (int i = 1; i < MT_NODE_COUNT; ++i)
        taken.push_back(MT_AllocIndex(12));
    // Their buddies (8, 13, 4, 2) stay taken: the four stay single.
    for (const uint16_t index : {9, 12, 5, 3})
        MT_ReleaseIndex(12, index);
    EXPECT_EQ(MT_CountFreeBlocks(0), 4);
    std::vector<uint16_t> order;
    for (int i = 0; i < 4; ++i)
        order.push_back(MT_AllocIndex(12));
    EXPECT_EQ(order, (std::vector<uint16_t>{3, 5, 12, 9}));
    std::shuffle(taken.begin(), taken.end(), std::mt19937(99));
    for (const uint16_t index : taken)
        MT_ReleaseIndex(12, index);
    ExpectSetupState();
}

TEST(MemoryTree, CensusListsEveryBucket)
{
    MT_Setup();
    MT_AllocIndex(12); // takes node 1: bucket 0 becomes empty
    ScrPrintCapture capture;
    MT_PrintCensus();
    std::string expected = "********************************\n";
    expected += "0 subtree has 0 * 1 = 0 free buckets\n";
    for (int bucket = 1; bucket < 16; ++bucket)
        expected += std::to_string(bucket) + " subtree has 1 * " + std::to_string(1 << bucket) + " = " +
                    std::to_string(1 << bucket) + " free buckets\n";
    expected += "16 subtree has 0 * 65536 = 0 free buckets\n";
    expected += "********************************\n********************************\n********************************\n";
    EXPECT_EQ(capture.Stop(), expected);
}

TEST(MemoryTree, FreeBlockTakesAPointer)
{
    MT_Setup();
    const uint16_t index = MT_AllocIndex(100);
    void *pointer = MT_NodePointer(index);
    EXPECT_EQ(static_cast<char *>(pointer) - reinterpret_cast<char *>(g_memoryTreeNodes), index * MT_NODE_SIZE);
    EXPECT_EQ(MT_NodeIndex(pointer), index);
    MT_FreeBlock(pointer, 100);
    ExpectSetupState();
}

TEST(ScrUserArena, KeepsTextsUntilShutdown)
{
    const char *a = Scr_UserArenaCopyText("torso");
    const char *b = Scr_UserArenaCopyText("legs");
    EXPECT_STREQ(a, "torso");
    EXPECT_STREQ(b, "legs");
    EXPECT_NE(a, b);
    UserHunk *arena = Scr_UserArena();
    EXPECT_EQ(Scr_UserArena(), arena);
    Scr_ShutdownUserArena();
    EXPECT_STREQ(Scr_UserArenaCopyText("again"), "again");
    Scr_ShutdownUserArena();
}

// Half the pool free in single nodes whose buddies are all taken: a
// two-node request finds no block and fails with the pool unchanged; the
// census counts the singles; giving back the other half in reverse order
// merges everything back.
TEST(MemoryTree, FragmentedPoolRefusesALargerBlock)
{
    MT_Setup();
    for (int i = 1; i < MT_NODE_COUNT; ++i)
        ASSERT_NE(MT_AllocIndex(12), 0);
    for (int i = 2; i < MT_NODE_COUNT; i += 2)
        MT_ReleaseIndex(12, static_cast<uint16_t>(i));
    EXPECT_EQ(MT_CountFreeBlocks(0), MT_NODE_COUNT / 2 - 1);
    for (int bucket = 1; bucket < MT_BUCKET_COUNT; ++bucket)
        EXPECT_EQ(MT_CountFreeBlocks(bucket), 0) << "bucket " << bucket;

    ScrPrintCapture capture;
    EXPECT_TRUE(RaisesTerminalError([] { MT_AllocIndex(13); }));
    const std::string &text = capture.Stop();
    EXPECT_NE(text.find("0 subtree has 32767 * 1 = 32767 free buckets\n"), std::string::npos) << text;
    EXPECT_NE(text.find("MT_AllocIndex: failed memory allocation of 13 bytes for script usage\n"), std::string::npos);
    EXPECT_EQ(MT_CountFreeBlocks(0), MT_NODE_COUNT / 2 - 1);

    // A single node still comes from the singles.
    const uint16_t single = MT_AllocIndex(1);
    EXPECT_EQ(single % 2, 0);
    EXPECT_EQ(MT_CountFreeBlocks(0), MT_NODE_COUNT / 2 - 2);
    MT_ReleaseIndex(1, single);
    for (int i = MT_NODE_COUNT - 1; i >= 1; i -= 2)
        MT_ReleaseIndex(12, static_cast<uint16_t>(i));
    ExpectSetupState();
}

namespace
{
// The allocator's choices as the buddy rules give them, free blocks kept in
// plain sets: the block taken is the free one of the first bucket that has
// any whose preference key is the largest.
struct BuddyModel
{
    std::vector<std::vector<uint16_t>> free = std::vector<std::vector<uint16_t>>(MT_BUCKET_COUNT);

    static int Key(unsigned x)
    {
        const unsigned f = 65536u - x;
        return static_cast<int>(f) - std::popcount(f & 0xFFFFu) + (1 << std::countr_zero(f | 0x10000u));
    }
    static int Bucket(int bytes)
    {
        const int nodes = (bytes + 11) / 12;
        int k = 0;
        while ((1 << k) < nodes)
            ++k;
        return k;
    }
    BuddyModel()
    {
        for (int i = 0; i < 16; ++i)
            free[i].push_back(static_cast<uint16_t>(1u << i));
    }
    bool Take(int bucket, uint16_t index)
    {
        auto &list = free[bucket];
        for (size_t i = 0; i < list.size(); ++i)
        {
            if (list[i] == index)
            {
                list[i] = list.back();
                list.pop_back();
                return true;
            }
        }
        return false;
    }
    uint16_t Alloc(int bytes)
    {
        const int k = Bucket(bytes);
        for (int i = k; i < MT_BUCKET_COUNT; ++i)
        {
            if (free[i].empty())
                continue;
            uint16_t best = free[i][0];
            for (const uint16_t x : free[i])
                if (Key(x) > Key(best))
                    best = x;
            Take(i, best);
            while (i > k)
            {
                --i;
                free[i].push_back(static_cast<uint16_t>(best + (1u << i)));
            }
            return best;
        }
        return 0;
    }
    void Release(int bytes, uint16_t index)
    {
        int k = Bucket(bytes);
        while (k < 16 && Take(k, static_cast<uint16_t>(index ^ (1u << k))))
        {
            index = static_cast<uint16_t>(index & ~(1u << k));
            ++k;
        }
        free[k].push_back(index);
    }
};
} // namespace

// Every allocation of a long random run of allocations and releases, of
// mixed sizes, is the block the buddy rules choose, and the free counts of
// every bucket follow: the trees keep their order through every insertion,
// push-down and removal.
TEST(MemoryTree, EveryChoiceIsThePreferredFreeBlock)
{
    MT_Setup();
    BuddyModel model;
    std::mt19937 random(4321);
    std::vector<Block> live;
    for (int round = 0; round < 30000; ++round)
    {
        const bool allocate = live.empty() || (random() % 100) < (live.size() < 1500 ? 60 : 40);
        if (allocate)
        {
            const int bytes = 1 + static_cast<int>(random() % ((random() % 8) == 0 ? 1500 : 60));
            const uint16_t expected = model.Alloc(bytes);
            ASSERT_NE(expected, 0);
            ASSERT_EQ(MT_AllocIndex(bytes), expected) << "round " << round << ", " << bytes << " bytes";
            live.push_back({expected, bytes});
        }
        else
        {
            const size_t pick = random() % live.size();
            const Block block = live[pick];
            live[pick] = live.back();
            live.pop_back();
            model.Release(block.bytes, block.index);
            MT_ReleaseIndex(block.bytes, block.index);
        }
        if (round % 1000 != 0)
            continue;
        for (int bucket = 0; bucket < MT_BUCKET_COUNT; ++bucket)
            ASSERT_EQ(MT_CountFreeBlocks(bucket), static_cast<int>(model.free[bucket].size())) << "round " << round;
    }
    for (const Block &block : live)
        MT_ReleaseIndex(block.bytes, block.index);
    ExpectSetupState();
}
