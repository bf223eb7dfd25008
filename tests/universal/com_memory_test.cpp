// The hunk's two ends and temporary memory, refused requests leaving the hunk
// as it was, named data, user arenas, physical memory, Z_Malloc and "meminfo".
#include "universal/com_memory.h"

#include "database/db_registry.h"
#include "tests/support/engine_env.h"
#include "universal/cmd.h"
#include "universal/com_error.h"
#include "universal/com_print.h"
#include "universal/dvar.h"
#include "universal/physicalmemory.h"
#include "universal/threads.h"
#include "win32/sys_clock.h"
#include "win32/sys_main.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace
{

constexpr int MB = 1024 * 1024;

// Compares the permanent and the used mark of each end separately. A refused request that had
// first given up temporary memory would lower only the used marks, so comparing the permanent ones
// alone would miss it.
bool HunkUsageEqual(const HunkUsage &a, const HunkUsage &b)
{
    return a.total == b.total && a.lowPermanent == b.lowPermanent && a.lowUsed == b.lowUsed &&
           a.highPermanent == b.highPermanent && a.highUsed == b.highUsed;
}

// What an error left behind: the usage right after the unwind (before any
// recovery) and the message.
struct ErrorOutcome
{
    // When this is false, kind and message keep their zeroed values and mean nothing; usage is
    // filled in either way.
    bool raised;
    ErrorKind kind;
    std::string message;
    HunkUsage usage;
};

// Neither the hunk nor the physical pool is set up here. A test sets up the one it needs, in the
// size it needs, and TearDown shuts both down whether or not they were set up. An ASSERT that
// leaves a test early therefore leaks no hunk into the next one.
class Memory : public testing::Test
{
protected:
    void SetUp() override
    {
        // Recovery from a drop publishes the message through dvars and
        // script strings.
        EngineEnv_StartCommonServices();
        // With the test clock, time moves only when a test moves it. That is why Raise can space
        // errors apart and why the Com_TouchMemory test can expect exactly "0 msec".
        Sys_UseTestClock(1000);
    }
    void TearDown() override
    {
        Hunk_Shutdown();
        PMem_Shutdown();
        Sys_UseRealClock();
        EngineEnv_StopCommonServices();
    }

    // Runs fn under an error frame. A drop is recovered from so that the test
    // may go on; a fatal error, whose recovery would end the process, is
    // forgotten.
    template <typename Fn>
    static ErrorOutcome Raise(Fn &&fn)
    {
        ErrorOutcome outcome = {};
        // Errors in quick succession become fatal; these are not.
        Sys_AdvanceTestClock(1000);
        // Com_Guarded returns false when an error unwound out of fn. Statements of fn after the
        // failing call are then skipped, so checks belong after Raise and not inside fn.
        outcome.raised = !Com_Guarded(fn);
        // This has to be read before the recovery below, which clears the level's memory and would
        // hide what the refused request itself did to the hunk.
        outcome.usage = Hunk_GetUsage();
        if (outcome.raised)
        {
            // Kind and message are copied into the outcome before the error state is recovered or
            // reset, so they stay readable in the test afterwards.
            outcome.kind = Com_ErrorStoredKind();
            outcome.message = Com_ErrorMessage();
            if (outcome.kind != ERR_FATAL)
                Com_RecoverFromError();
            else
                Com_ResetErrorStateForTests();
        }
        return outcome;
    }

    // Static because the redirect takes a plain function pointer, which cannot carry a fixture
    // instance.
    static std::string s_printed;
    // Appends rather than assigns, so text delivered in several pieces is joined in order.
    static void CollectPrints(char *buffer) { s_printed += buffer; }
    template <typename Fn>
    static std::string Printed(Fn &&fn)
    {
        static char buffer[8192];
        s_printed.clear();
        Com_StartPrintRedirect(buffer, sizeof(buffer), CollectPrints);
        // fn has to return normally: the redirect is ended only by the statement after it, so an
        // error unwinding from here would leave printing redirected.
        fn();
        Com_StopPrintRedirect();
        // Read only after the redirect has been stopped, so text still waiting in the buffer is
        // included.
        return s_printed;
    }
};

std::string Memory::s_printed;

// ---------------------------------------------------------------------------
// The hunk

TEST_F(Memory, TemporaryLowBlocksFreedInReverseOrderRestoreTheMark)
{
    Hunk_SetupSized(MB);
    Hunk_AllocLowAlign(64, 16); // keeps the first page committed so the freed headers stay readable
    const int before = Hunk_GetUsage().lowUsed;

    // Each block is a 16-byte header followed by the data, and the header starts at the used mark
    // rounded up to 16. From 64, a's header lies at 64, its data at 80 to 180; b's header then
    // lies at 192 and its data at 208 to 408.
    char *a = static_cast<char *>(Hunk_AllocateTempMemory(100));
    char *b = static_cast<char *>(Hunk_AllocateTempMemory(200));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
    EXPECT_GE(b, a + 100);
    // The newest block must go first; freeing a while b is still held is a fatal error, as a later
    // test shows.
    Hunk_FreeTempMemory(b);
    Hunk_FreeTempMemory(a);

    EXPECT_EQ(Hunk_GetUsage().lowUsed, before);
    uint32_t magicA, magicB;
    // The magic is the first four bytes of the header, 16 bytes before the data. A freed header
    // carries a different value from a live one, which lets a second free be told from a first.
    memcpy(&magicA, a - 16, 4);
    memcpy(&magicB, b - 16, 4);
    EXPECT_EQ(magicA, HUNK_TEMP_FREED_MAGIC);
    EXPECT_EQ(magicB, HUNK_TEMP_FREED_MAGIC);
}

TEST_F(Memory, PermanentLowAllocationGivesTemporaryLowMemoryUp)
{
    Hunk_SetupSized(MB);
    // Takes 16 header bytes plus 1000, so the used mark stands at 1016 while the permanent mark is
    // still 0. The permanent request below starts from the permanent mark, so the temporary
    // pointer must not be used after it.
    Hunk_AllocateTempMemory(1000);
    Hunk_AllocLowAlign(10, 4);
    const HunkUsage usage = Hunk_GetUsage();
    EXPECT_EQ(usage.lowPermanent, 10); // placed over the temporary block
    EXPECT_EQ(usage.lowUsed, 10);
}

TEST_F(Memory, HighAllocationIsRoundedZeroFilledAndEndsAtTheTop)
{
    Hunk_SetupSized(MB);
    const int total = Hunk_GetUsage().total;
    // Leftover bytes on a reused page must not show through.
    char *temp = static_cast<char *>(Hunk_AllocateTempMemoryHigh(4096));
    memset(temp, 0xAB, 4096);

    unsigned char *block = static_cast<unsigned char *>(Hunk_AllocAlign(100, 16));
    const HunkUsage usage = Hunk_GetUsage();
    // The high end grows downward and the size is rounded up to the alignment: 100 becomes 112.
    EXPECT_EQ(usage.highPermanent, 112);
    EXPECT_EQ(usage.highUsed, 112); // the high temporary block was given up
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(block[i], 0) << i;
    // Brings the high end to 112 + 16 = 128 bytes, the figure subtracted from the total below.
    char *below = static_cast<char *>(Hunk_AllocAlign(16, 16));
    EXPECT_EQ(below + 16, reinterpret_cast<char *>(block));

    // The remaining bytes fit exactly at the low end; one more does not.
    EXPECT_TRUE(Raise([&] { Hunk_AllocLowAlign(total - 128, 1); }).raised == false);
    // The request before it succeeded and so stayed in place: total - 128 low and 128 high leave
    // no byte free, and alignment 1 adds no padding that could be the cause of the refusal.
    const ErrorOutcome over = Raise([&] { Hunk_AllocLowAlign(1, 1); });
    EXPECT_TRUE(over.raised);
    EXPECT_EQ(over.kind, ERR_DROP);
}

TEST_F(Memory, FastFileHunkCannotHoldSixMegabytesLowAndFiveHigh)
{
    Hunk_SetupSized(HUNK_SIZE_FASTFILE);
    // 6 MB low and 5 MB high make 11 MB against a hunk of 10 MB, although either request alone
    // would fit.
    Hunk_AllocLowAlign(6 * MB, 16);
    const HunkUsage before = Hunk_GetUsage();

    const ErrorOutcome e = Raise([] { Hunk_AllocAlign(5 * MB, 16); });
    ASSERT_TRUE(e.raised);
    EXPECT_EQ(e.kind, ERR_DROP);
    // The high figure is the end as it would stand with the request granted, 0 + 5 MB. The usage
    // compared next still has nothing held at the high end.
    EXPECT_EQ(e.message, "\x15Hunk_AllocAlign failed on 5242880 bytes (total 10 MB, low 6 MB, high 5 MB)");
    EXPECT_TRUE(HunkUsageEqual(e.usage, before));
}

// The texts a host reads in the log when a level does not fit: each names the
// request, the hunk's size and both ends in whole megabytes, and the
// temporary low request also the bytes it lacks.
TEST_F(Memory, ExhaustedHunkDropsWithTheRequestAndBothEndsInItsMessage)
{
    struct Case
    {
        // A plain function pointer without arguments, so the lambdas in the table must capture
        // nothing and carry their sizes themselves.
        void *(*alloc)();
        const char *message;
    };
    // The permanent low and the temporary high message quote their own end with the request added,
    // 1 + 3 = 4 MB. The temporary low message quotes it without, 1 MB, but counts the 16-byte
    // header in the request: 3145728 + 16 = 3145744. It lacks 1 MB + 3 MB + 16 + 1 MB - 4 MB =
    // 1048592 bytes.
    static const Case cases[] = {
        {[] { return Hunk_AllocLowAlign(3 * MB, 16); },
         "\x15Hunk_AllocLowAlign failed on 3145728 bytes (total 4 MB, low 4 MB, high 1 MB)"},
        {[] { return Hunk_AllocateTempMemory(3 * MB); },
         "\x15Hunk_AllocateTempMemory: failed on 3145744 bytes (total 4 MB, low 1 MB, high 1 MB), needs 1048592 "
         "more hunk bytes"},
        {[] { return Hunk_AllocateTempMemoryHigh(3 * MB); },
         "\x15Hunk_AllocateTempMemoryHigh: failed on 3145728 bytes (total 4 MB, low 1 MB, high 4 MB)"},
    };
    for (const Case &c : cases)
    {
        // Recovery clears the level's memory: every case starts afresh, with
        // one megabyte held at each end.
        Hunk_SetupSized(4 * MB);
        Hunk_AllocLowAlign(MB, 16);
        Hunk_AllocAlign(MB, 16);
        // Taken after both ends hold their megabyte, so the comparison would notice either end
        // being moved or released by the refusal.
        const HunkUsage before = Hunk_GetUsage();
        const ErrorOutcome e = Raise([&] { c.alloc(); });
        ASSERT_TRUE(e.raised) << c.message;
        EXPECT_EQ(e.kind, ERR_DROP) << c.message;
        EXPECT_EQ(e.message, c.message);
        EXPECT_TRUE(HunkUsageEqual(e.usage, before)) << c.message;
    }
}

// Arenas are independent: destroying them in another order than they were
// made, each grown over several blocks, gives every block back and leaves the
// other arenas' memory as it was.
TEST_F(Memory, UserArenasDestroyedOutOfOrderGiveBackEveryBlock)
{
    // The count covers the blocks of all arenas, including any made elsewhere, so the test
    // compares differences from this value and not absolute numbers.
    const int blocksBefore = Hunk_UserBlocksInUse();
    UserHunk *arenas[3];
    char *data[3][3];
    for (int i = 0; i < 3; ++i)
        arenas[i] = Hunk_CreateUserArena(4096, "order", false, 0, i);
    // Interleaved: every arena grows to three blocks.
    for (int round = 0; round < 3; ++round)
    {
        for (int i = 0; i < 3; ++i)
        {
            // A 4096-byte block has room for one request of 3000 but not for two. The first round
            // fills the block made with the arena, and the next two each chain a new one: 3 arenas
            // times 3 blocks gives the 9 expected below.
            data[i][round] = static_cast<char *>(Hunk_UserAlloc(arenas[i], 3000, 8));
            // A separate letter for each arena, 'c' for the last, so a block handed to two arenas
            // or overwritten by a destroy would show.
            memset(data[i][round], 'a' + i, 3000);
        }
    }
    EXPECT_EQ(Hunk_UserBlocksInUse(), blocksBefore + 9);

    // The middle arena goes first, while an older and a newer one still hold blocks that were
    // allocated in between its own.
    Hunk_DestroyUserArena(arenas[1]);
    EXPECT_EQ(Hunk_UserBlocksInUse(), blocksBefore + 6);
    Hunk_DestroyUserArena(arenas[0]);
    EXPECT_EQ(Hunk_UserBlocksInUse(), blocksBefore + 3);
    // Looks at the first and last byte of each of the survivor's three blocks, after six foreign
    // blocks have been given back.
    for (int round = 0; round < 3; ++round)
    {
        EXPECT_EQ(data[2][round][0], 'c');
        EXPECT_EQ(data[2][round][2999], 'c');
    }
    // The survivor still grows and chains after its newest block.
    UserHunk *newest = arenas[2]->current;
    Hunk_UserAlloc(arenas[2], 3000, 8);
    EXPECT_EQ(newest->next, arenas[2]->current);
    Hunk_DestroyUserArena(arenas[2]);
    EXPECT_EQ(Hunk_UserBlocksInUse(), blocksBefore);
}

TEST_F(Memory, UntrustedSizesAreRefusedAndLeaveTheHunkAsItWas)
{
    struct Case
    {
        const char *name;
        void *(*alloc)(int size);
    };
    static const Case allocators[] = {
        {"Hunk_AllocAlign", [](int size) { return Hunk_AllocAlign(size, 16); }},
        {"Hunk_AllocLowAlign", [](int size) { return Hunk_AllocLowAlign(size, 16); }},
        {"Hunk_AllocateTempMemory", [](int size) { return Hunk_AllocateTempMemory(size); }},
        {"Hunk_AllocateTempMemoryHigh", [](int size) { return Hunk_AllocateTempMemoryHigh(size); }},
    };
    // Negative sizes could slip past a simple limit check: -1 rounded up to 16 becomes 0, and
    // -4096 would move a mark backward over memory in use. INT_MAX overflows an int once a header
    // or rounding is added. The last size, 4 MB, is a valid number but cannot fit, since both ends
    // already hold something.
    static const int sizes[] = {-1, -4096, INT_MIN, HUNK_MAX_REQUEST + 1, INT_MAX, 4 * MB};
    for (const Case &c : allocators)
    {
        for (int size : sizes)
        {
            // Recovery clears the level's memory: every case starts afresh.
            Hunk_SetupSized(4 * MB);
            // Both ends get permanent and temporary memory, so that each of the four marks is
            // non-zero and distinct from its partner. Low stands at 100 permanent and 178 used
            // (112 + 16 + 50), high at 112 permanent and 176 used. A refusal that dropped
            // temporary memory first would change a used mark.
            Hunk_AllocLowAlign(100, 16);
            Hunk_AllocAlign(100, 16);
            Hunk_AllocateTempMemory(50);
            Hunk_AllocateTempMemoryHigh(50);
            const HunkUsage before = Hunk_GetUsage();
            const ErrorOutcome e = Raise([&] { c.alloc(size); });
            EXPECT_TRUE(e.raised) << c.name << " " << size;
            EXPECT_EQ(e.kind, ERR_DROP) << c.name << " " << size;
            // The message has to name the allocator that refused; a shared check reporting under
            // another function's name would fail here.
            EXPECT_NE(e.message.find(c.name), std::string::npos) << e.message;
            EXPECT_TRUE(HunkUsageEqual(e.usage, before)) << c.name << " " << size;
        }
    }
}

// Each allocator takes a request that fills the hunk exactly, and refuses one
// byte more with a drop that leaves the hunk as it was: a refusal that came
// 16 bytes late would hand out memory past an end, over the other side's.
TEST_F(Memory, RequestsThatFillTheHunkExactlyFitAndOneByteMoreDrops)
{
    struct Case
    {
        const char *name;
        void *(*alloc)(int size);
        // The room for a temporary low block is smaller than the total because its header comes
        // out of the same memory, so that row asks Hunk_TempMemoryRoom instead of the usage.
        int (*room)(); // the largest request that fits a fresh hunk
    };
    static const Case cases[] = {
        {"Hunk_AllocAlign", [](int size) { return Hunk_AllocAlign(size, 16); }, [] { return Hunk_GetUsage().total; }},
        {"Hunk_AllocLowAlign", [](int size) { return Hunk_AllocLowAlign(size, 16); },
         [] { return Hunk_GetUsage().total; }},
        {"Hunk_AllocateTempMemory", [](int size) { return Hunk_AllocateTempMemory(size); }, Hunk_TempMemoryRoom},
        {"Hunk_AllocateTempMemoryHigh", [](int size) { return Hunk_AllocateTempMemoryHigh(size); },
         [] { return Hunk_GetUsage().total; }},
    };
    for (const Case &c : cases)
    {
        Hunk_SetupSized(4 * MB);
        const int room = c.room();
        // Guards the test itself: if the reported room were far too small, the exact fit would
        // pass without coming near the end. A 16-byte header leaves 4194288, still above the bound
        // of 4194240.
        ASSERT_GT(room, 4 * MB - 64) << c.name;
        // Writing the first and the last byte shows that the pages at both edges of the block are
        // really committed, not only counted.
        const ErrorOutcome full = Raise([&] {
            char *block = static_cast<char *>(c.alloc(room));
            block[0] = 1;
            block[room - 1] = 1;
        });
        EXPECT_FALSE(full.raised) << c.name << ": " << full.message;

        // The first half filled the hunk, so a fresh one is needed. Otherwise the oversized
        // request would be refused for lack of any room rather than for its one extra byte.
        Hunk_SetupSized(4 * MB);
        const HunkUsage before = Hunk_GetUsage();
        const ErrorOutcome over = Raise([&] { c.alloc(room + 1); });
        EXPECT_TRUE(over.raised) << c.name;
        EXPECT_EQ(over.kind, ERR_DROP) << c.name;
        EXPECT_NE(over.message.find(c.name), std::string::npos) << over.message;
        EXPECT_TRUE(HunkUsageEqual(over.usage, before)) << c.name;
    }
}

TEST_F(Memory, FreeingATemporaryBlockOutOfOrderIsFatal)
{
    Hunk_SetupSized(MB);
    void *a = Hunk_AllocateTempMemory(100);
    Hunk_AllocateTempMemory(100);
    const HunkUsage before = Hunk_GetUsage();
    // The header of a is intact, so this is refused for its order and not for its magic. Lowering
    // the mark to a's start would have released the newer block above it while it is still held.
    const ErrorOutcome e = Raise([&] { Hunk_FreeTempMemory(a); });
    ASSERT_TRUE(e.raised);
    EXPECT_EQ(e.kind, ERR_FATAL);
    EXPECT_EQ(e.message, "\x15Hunk_FreeTempMemory: not the last temporary block");
    EXPECT_TRUE(HunkUsageEqual(e.usage, before));
}

TEST_F(Memory, FreeingATemporaryBlockGivenUpToPermanentMemoryIsFatal)
{
    Hunk_SetupSized(MB);
    void *a = Hunk_AllocateTempMemory(100);
    // The header of a lay at 0 to 16 and its data began at 16. The permanent block falls back to
    // mark 0 and takes exactly those 16 header bytes, so a now points at the end of permanent
    // memory.
    Hunk_AllocLowAlign(16, 16);
    const HunkUsage before = Hunk_GetUsage();
    const ErrorOutcome e = Raise([&] { Hunk_FreeTempMemory(a); });
    ASSERT_TRUE(e.raised);
    EXPECT_EQ(e.kind, ERR_FATAL);
    // The outcome is the bad magic message, not the one for a wrong order: no live temporary
    // header stands before the pointer any more.
    EXPECT_EQ(e.message, "\x15Hunk_FreeTempMemory: bad magic");
    EXPECT_TRUE(HunkUsageEqual(e.usage, before));
}

TEST_F(Memory, FreeingAForeignPointerIsBadMagic)
{
    Hunk_SetupSized(MB);
    Hunk_AllocateTempMemory(100);
    static char foreign[64];
    // Pointing 16 bytes into the array leaves readable memory where a header would be, so looking
    // for the magic there cannot fault.
    const ErrorOutcome e = Raise([] { Hunk_FreeTempMemory(foreign + 16); });
    ASSERT_TRUE(e.raised);
    EXPECT_EQ(e.message, "\x15Hunk_FreeTempMemory: bad magic");
}

// A pointer that is not the start of a temporary block is refused: one
// inside a block by its missing header, one just past the range before its
// header is read (with the range ending on a page, that header would lie on a
// page the hunk has not committed).
TEST_F(Memory, FreeingAPointerThatStartsNoTemporaryBlockIsBadMagic)
{
    for (int offset : {32, HUNK_PAGE_SIZE})
    {
        Hunk_SetupSized(MB);
        // With its 16-byte header the block fills one page exactly, and its data starts at 16.
        // Offset 32 gives a pointer at 48 whose header would lie inside the data. Offset
        // HUNK_PAGE_SIZE gives one whose header would start exactly where the used range ends.
        char *block = static_cast<char *>(Hunk_AllocateTempMemory(HUNK_PAGE_SIZE - 16));
        ASSERT_EQ(Hunk_GetUsage().lowUsed, HUNK_PAGE_SIZE);
        const ErrorOutcome e = Raise([&] { Hunk_FreeTempMemory(block + offset); });
        ASSERT_TRUE(e.raised) << offset;
        EXPECT_EQ(e.message, "\x15Hunk_FreeTempMemory: bad magic") << offset;
    }
}

TEST_F(Memory, GivenBackPagesAreDecommittedAndReadZeroWhenTakenAgain)
{
    Hunk_SetupSized(MB);
    unsigned char *a = static_cast<unsigned char *>(Hunk_AllocateTempMemory(3 * 4096));
    memset(a, 0xCD, 3 * 4096);
    // With the only block freed, the used mark is back at 0 and the pages behind it are given back
    // to the system.
    Hunk_FreeTempMemory(a);
    unsigned char *b = static_cast<unsigned char *>(Hunk_AllocateTempMemory(3 * 4096));
    ASSERT_EQ(a, b);
    // The check starts one page into the block, so it makes no claim about the first 4096 bytes.
    for (int i = 4096; i < 3 * 4096; ++i)
        ASSERT_EQ(b[i], 0) << i;
}

TEST_F(Memory, TemporaryMarkRestoresBothEndsAndKeepsPermanentMemory)
{
    Hunk_SetupSized(MB);
    // Saved while the low end is still empty, so its low position of 0 ends up below the permanent
    // block allocated next.
    const HunkTempMark early = Hunk_SaveTempMark();
    Hunk_AllocLowAlign(100, 16);
    const HunkTempMark mark = Hunk_SaveTempMark();
    // Raises the low end from 100 to 112 + 16 + 5000 = 5128. Restoring has to bring it back to 100
    // exactly, without keeping the padding.
    Hunk_AllocateTempMemory(5000);
    Hunk_AllocateTempMemoryHigh(7000);
    Hunk_RestoreTempMark(mark);
    HunkUsage usage = Hunk_GetUsage();
    EXPECT_EQ(usage.lowUsed, 100);
    EXPECT_EQ(usage.highUsed, 0);

    Hunk_AllocateTempMemory(5000);
    Hunk_RestoreTempMark(early); // older than the permanent block: only the temporary memory goes
    usage = Hunk_GetUsage();
    // The older mark would put the low end at 0. The restore stops at the permanent mark of 100,
    // so memory handed out for keeps is never released by it.
    EXPECT_EQ(usage.lowPermanent, 100);
    EXPECT_EQ(usage.lowUsed, 100);
    int low = 0, high = 0;
    Hunk_GetPermanentUse(&low, &high);
    EXPECT_EQ(low, 100);
    EXPECT_EQ(high, 0);
}

TEST_F(Memory, WithoutAHunkTemporaryMemoryComesFromTheHeap)
{
    // The heap path is taken only while no hunk is set up, so this precondition is checked first;
    // a hunk left over from another test would make the rest meaningless.
    ASSERT_FALSE(Hunk_IsActive());
    void *a = Hunk_AllocateTempMemory(100);
    ASSERT_NE(a, nullptr);
    memset(a, 1, 100);
    // The free has to happen in the same state as the allocation. With a hunk set up in between,
    // this pointer would be foreign to it and refused for bad magic.
    Hunk_FreeTempMemory(a);
}

TEST_F(Memory, MeminfoPrintsTheHunkFigures)
{
    Hunk_SetupSized(MB);
    // Alignment 1 on both requests keeps the figures unrounded, 1000 and 2000, so the report can
    // be compared exactly.
    Hunk_AllocLowAlign(1000, 1);
    Hunk_AllocAlign(2000, 1);
    const std::string without = Printed(Com_Meminfo_f);
    // Comparing the whole text also shows that the lines for temporary memory are left out while
    // neither end holds any.
    EXPECT_EQ(without, " 1048576 bytes total hunk\n\n"
                       "    1000 low permanent\n\n"
                       "    2000 high permanent\n\n"
                       "    3000 total hunk in use\n\n");
    Hunk_AllocateTempMemory(100);
    Hunk_AllocateTempMemoryHigh(50);
    const std::string with = Printed(Com_Meminfo_f);
    // The temporary figures include header and padding. Low goes from 1000 to 1008 + 16 + 100 =
    // 1124, hence 124; high goes from 2000 to 2050, rounded up to 2064, hence 64.
    EXPECT_NE(with.find("     124 low temp\n"), std::string::npos) << with;
    EXPECT_NE(with.find("      64 high temp\n"), std::string::npos) << with;
}

TEST_F(Memory, SetupPicksTheSizeFromTheSettingsAndRegistersMeminfo)
{
    struct Case
    {
        bool fastFile;
        bool probes;
        int total;
    };
    static const Case cases[] = {
        {false, false, HUNK_SIZE_DEFAULT},
        {true, false, HUNK_SIZE_FASTFILE},
        {true, true, HUNK_SIZE_REFLECTION_PROBES},
    };
    // Both settings are declared before Hunk_Setup runs, so it finds them with the values assigned
    // in the loop.
    Dvar *fastFile = Dvar_DeclareBool("useFastFile", false, 0, "");
    Dvar *probes = Dvar_DeclareBool("r_reflectionProbeGenerate", false, 0, "");
    for (const Case &c : cases)
    {
        Dvar_AssignBool(fastFile, c.fastFile);
        Dvar_AssignBool(probes, c.probes);
        // Called once for each row over the hunk of the row before, so setup has to replace a hunk
        // that is already there and start it empty.
        Hunk_Setup();
        EXPECT_EQ(Hunk_GetUsage().total, c.total);
        EXPECT_EQ(Hunk_GetUsage().lowUsed, 0);
    }
    EXPECT_NE(Cmd_LookupCommand("meminfo"), nullptr);
}

TEST_F(Memory, TouchMemoryReadsThePermanentRanges)
{
    Hunk_SetupSized(MB);
    int *low = static_cast<int *>(Hunk_AllocLowAlign(4096, 16));
    int *high = static_cast<int *>(Hunk_AllocAlign(4096, 16));
    // One value at the first int of a block at each end: the sum of 5 + 7 = 12 comes out only if
    // both permanent ranges were read.
    low[0] = 5;
    high[0] = 7;
    EXPECT_EQ(Printed(Com_TouchMemory), "Com_TouchMemory: 0 msec. Using sum: 12\n");
}

// ---------------------------------------------------------------------------
// Named data

int s_releasedDobjs;
void CountDobjRelease(void *) { ++s_releasedDobjs; }
// This and the next function fit the hunk's two permanent allocators to the size-only callback
// that Hunk_AddNamedData takes. The choice decides at which end the entry is stored, and so which
// clearing drops it.
void *AllocLowForNames(int size) { return Hunk_AllocLowAlign(size, 8); }
void *AllocHighForNames(int size) { return Hunk_AllocAlign(size, 8); }

TEST_F(Memory, NamedDataIsFoundByBucketNameAndType)
{
    Hunk_SetupSized(MB);
    int model = 1, replacement = 2, preset = 3;
    const char *kept = Hunk_AddNamedData("xmodel/tree", HUNK_DATA_MODEL, &model, AllocHighForNames);
    EXPECT_STREQ(kept, "xmodel/tree");
    Hunk_AddNamedData("physic/tree", HUNK_DATA_PHYS_PRESET, &preset, AllocHighForNames);
    const int bucket = Hunk_NamedDataBucket("xmodel/tree");
    EXPECT_EQ(Hunk_FindNamedData(bucket, "xmodel/tree", HUNK_DATA_MODEL), &model);
    // The same bucket and name with another type finds nothing: the type is part of the key.
    EXPECT_EQ(Hunk_FindNamedData(bucket, "xmodel/tree", HUNK_DATA_PHYS_PRESET), nullptr);
    EXPECT_EQ(Hunk_FindNamedData(Hunk_NamedDataBucket("physic/tree"), "physic/tree", HUNK_DATA_PHYS_PRESET), &preset);
    // Replaces the data by name alone; the entry stays in its bucket and keeps its type, as the
    // lookup below shows.
    Hunk_SetNamedData("xmodel/tree", &replacement);
    EXPECT_EQ(Hunk_FindNamedData(bucket, "xmodel/tree", HUNK_DATA_MODEL), &replacement);
    // A bucket number outside 0 to HUNK_NAMED_DATA_BUCKETS - 1 is answered with null instead of
    // being used as an index. The two calls test one step past either end.
    EXPECT_EQ(Hunk_FindNamedData(-1, "xmodel/tree", HUNK_DATA_MODEL), nullptr);
    EXPECT_EQ(Hunk_FindNamedData(HUNK_NAMED_DATA_BUCKETS, "xmodel/tree", HUNK_DATA_MODEL), nullptr);

    void *listed[4] = {};
    // Only the model is counted; the physics preset added above is not listed under this asset
    // type.
    EXPECT_EQ(Hunk_ListAssets(ASSET_TYPE_XMODEL, listed, 4), 1);
    EXPECT_EQ(listed[0], &replacement);
    // A list shorter than the models is filled to its end and no further.
    int rock = 4, bush = 5;
    Hunk_AddNamedData("xmodel/rock", HUNK_DATA_MODEL, &rock, AllocHighForNames);
    Hunk_AddNamedData("xmodel/bush", HUNK_DATA_MODEL, &bush, AllocHighForNames);
    // Any non-null pointer will do here: it sits just past the two slots offered, and a third
    // write would replace it.
    void *sentinel = &model;
    void *shortList[3] = {nullptr, nullptr, sentinel};
    EXPECT_EQ(Hunk_ListAssets(ASSET_TYPE_XMODEL, shortList, 2), 2);
    EXPECT_NE(shortList[1], nullptr);
    EXPECT_EQ(shortList[2], sentinel);
    // With a null list and a limit of 0 the result is the number of models, 3, whereas the call
    // with room for 2 returned the 2 it filled in.
    EXPECT_EQ(Hunk_ListAssets(ASSET_TYPE_XMODEL, nullptr, 0), 3);
}

TEST_F(Memory, ClearingTheLowEndDropsTheNamedDataInTheFreedRange)
{
    Hunk_SetupSized(MB);
    s_releasedDobjs = 0;
    Hunk_SetNamedDataReleaser(HUNK_DATA_XANIM, CountDobjRelease);
    int lowData = 1, highData = 2;
    // The data itself is a local variable, outside the hunk. What places an entry in the freed
    // range is the memory that AllocLowForNames gave the entry, not the address of its data.
    Hunk_AddNamedData("low", HUNK_DATA_XANIM, &lowData, AllocLowForNames);
    Hunk_AddNamedData("high", HUNK_DATA_XANIM, &highData, AllocHighForNames);
    // Must drop the entry "low" from its bucket along with its memory; otherwise the lookup below
    // would walk through released bytes.
    Hunk_ClearLow();
    EXPECT_EQ(s_releasedDobjs, 1);
    EXPECT_EQ(Hunk_FindNamedData(Hunk_NamedDataBucket("low"), "low", HUNK_DATA_XANIM), nullptr);
    EXPECT_EQ(Hunk_FindNamedData(Hunk_NamedDataBucket("high"), "high", HUNK_DATA_XANIM), &highData);
    Hunk_ClearAll();
    EXPECT_EQ(s_releasedDobjs, 2);
    EXPECT_EQ(Hunk_FindNamedData(Hunk_NamedDataBucket("high"), "high", HUNK_DATA_XANIM), nullptr);
    // The releaser outlives the test unless it is removed, and would go on counting for entries of
    // later tests.
    Hunk_SetNamedDataReleaser(HUNK_DATA_XANIM, nullptr);
}

TEST_F(Memory, LevelHighMemoryIsGivenBackFromItsMark)
{
    Hunk_SetupSized(MB);
    s_releasedDobjs = 0;
    Hunk_SetNamedDataReleaser(HUNK_DATA_XANIM, CountDobjRelease);
    int before = 1, level = 2;
    Hunk_AddNamedData("before", HUNK_DATA_XANIM, &before, AllocHighForNames);
    Hunk_ReleaseLevelHighMemory(); // no mark: nothing goes
    int lowBytes, marked;
    // The high permanent figure with only "before" in place, the value the release has to return
    // to.
    Hunk_GetPermanentUse(&lowBytes, &marked);
    Hunk_MarkLevelHighMemory();
    Hunk_AddNamedData("level", HUNK_DATA_XANIM, &level, AllocHighForNames);
    // An unnamed block with a wider alignment, so the release must also undo memory that no named
    // entry accounts for, along with its padding.
    Hunk_AllocAlign(4096, 32);
    Hunk_ReleaseLevelHighMemory();
    int highBytes;
    Hunk_GetPermanentUse(&lowBytes, &highBytes);
    EXPECT_EQ(highBytes, marked);
    EXPECT_EQ(s_releasedDobjs, 1);
    EXPECT_EQ(Hunk_FindNamedData(Hunk_NamedDataBucket("level"), "level", HUNK_DATA_XANIM), nullptr);
    // The entry made before the mark survives with its data, so the release is bounded by the mark
    // and does not clear the whole high end.
    EXPECT_EQ(Hunk_FindNamedData(Hunk_NamedDataBucket("before"), "before", HUNK_DATA_XANIM), &before);
    Hunk_ReleaseLevelHighMemory(); // the mark is used up
    EXPECT_EQ(s_releasedDobjs, 1);
    Hunk_SetNamedDataReleaser(HUNK_DATA_XANIM, nullptr);
}

// ---------------------------------------------------------------------------
// User arenas

TEST_F(Memory, GrowingArenaChainsASecondBlock)
{
    UserHunk *arena = Hunk_CreateUserArena(4096, "test", false, 1, 7);
    // 3000 bytes fit the 4096-byte block; a second 3000 would not, so the next request has to
    // chain another block.
    char *a = static_cast<char *>(Hunk_UserAlloc(arena, 3000, 4));
    EXPECT_EQ(arena->current, arena);
    char *b = static_cast<char *>(Hunk_UserAlloc(arena, 3000, 4));
    ASSERT_NE(arena->current, arena);
    // The pointer returned by the create call stays the head of the chain. Only its current member
    // moves on, so callers keep using the same pointer however far the arena grows.
    EXPECT_EQ(arena->next, arena->current);
    // The chained block takes over name, type, tag and growth setting from the arena it extends.
    EXPECT_STREQ(arena->current->name, "test");
    EXPECT_EQ(arena->current->type, 1);
    EXPECT_EQ(arena->current->tag, 7);
    EXPECT_FALSE(arena->current->fixed);
    memset(a, 1, 3000);
    memset(b, 2, 3000);
    // Checked after b was filled: the last byte of a still holds its own value, so the two blocks
    // do not overlap.
    EXPECT_EQ(a[2999], 1);
    char *copy = Hunk_UserArenaCopyString("hello", arena);
    EXPECT_STREQ(copy, "hello");
    // Only the head is passed; the blocks chained behind it go with it.
    Hunk_DestroyUserArena(arena);
}

TEST_F(Memory, RequestLargerThanAnArenaBlockGetsABlockOfItsOwn)
{
    UserHunk *arena = Hunk_CreateUserArena(4096, "small", false, 0, 0);
    char *big = static_cast<char *>(Hunk_UserAlloc(arena, 100000, 64));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 64, 0u);
    memset(big, 3, 100000);
    // Measured from the aligned start and not from the start of the block, so padding for the
    // 64-byte alignment cannot have eaten into the requested bytes.
    EXPECT_GE(arena->current->end - big, 100000);
    // The arena keeps working afterwards.
    char *small = static_cast<char *>(Hunk_UserAlloc(arena, 16, 16));
    memset(small, 4, 16);
    Hunk_DestroyUserArena(arena);
}

TEST_F(Memory, FixedArenaThatRunsOutIsFatal)
{
    UserHunk *arena = Hunk_CreateUserArena(4096, "fixed", true, 0, 0);
    // Leaves at most 1096 bytes of the 4096, too few for the second 3000. A growing arena would
    // chain a block at that point; a fixed one has to fail.
    Hunk_UserAlloc(arena, 3000, 1);
    const ErrorOutcome e = Raise([&] { Hunk_UserAlloc(arena, 3000, 1); });
    ASSERT_TRUE(e.raised);
    EXPECT_EQ(e.kind, ERR_FATAL);
    EXPECT_EQ(e.message, "Hunk_UserAlloc: out of memory");

    // Filled exactly, a fixed arena is not out of memory; one byte more is.
    UserHunk *exact = Hunk_CreateUserArena(4096, "exact", true, 0, 0);
    // Room is taken from the arena's own pointers, because the header has already used part of the
    // 4096 bytes.
    const int room = static_cast<int>(exact->end - exact->position);
    const ErrorOutcome full = Raise([&] { memset(Hunk_UserAlloc(exact, room, 1), 5, static_cast<size_t>(room)); });
    EXPECT_FALSE(full.raised) << full.message;
    const ErrorOutcome over = Raise([&] { Hunk_UserAlloc(exact, 1, 1); });
    EXPECT_TRUE(over.raised);
    EXPECT_EQ(over.kind, ERR_FATAL);
}

TEST_F(Memory, NegativeArenaRequestDrops)
{
    UserHunk *arena = Hunk_CreateUserArena(4096, "arena", false, 0, 0);
    char *before = arena->position;
    // Added to the position unchecked, -5 would move it backward over the header or earlier data.
    // The request is refused as a drop, not as the fatal error of a full fixed arena.
    const ErrorOutcome e = Raise([&] { Hunk_UserAlloc(arena, -5, 1); });
    EXPECT_TRUE(e.raised);
    EXPECT_EQ(e.kind, ERR_DROP);
    EXPECT_EQ(arena->position, before);
    Hunk_DestroyUserArena(arena);
}

TEST_F(Memory, DebugArenaResetReturnsToItsFirstBlock)
{
    Hunk_InitDebugMemory();
    UserHunk *arena = Hunk_DebugArena();
    ASSERT_NE(arena, nullptr);
    EXPECT_STREQ(arena->name, "Hunk_InitDebugMemory");
    char *first = static_cast<char *>(Hunk_UserAlloc(arena, 100, 16));
    memset(first, 0xEE, 100);
    // A request as large as the whole arena cannot fit behind the header and the first 100 bytes,
    // so it forces a second block for the reset to remove.
    Hunk_UserAlloc(arena, HUNK_DEBUG_ARENA_SIZE, 16);
    ASSERT_NE(arena->current, arena);
    Hunk_ResetDebugArena();
    EXPECT_EQ(arena->current, arena);
    EXPECT_EQ(arena->next, nullptr);
    // The position returns to just behind the header, not to the start of the block, since the
    // header holds the arena's own fields.
    EXPECT_EQ(arena->position, reinterpret_cast<char *>(arena) + USER_HUNK_HEADER_SIZE);
    char *again = static_cast<char *>(Hunk_UserAlloc(arena, 100, 16));
    EXPECT_EQ(again, first);
    // The same address was filled with 0xEE before the reset, so zeros here show that the reused
    // memory is cleared.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(again[i], 0);
    Hunk_ShutdownDebugMemory();
}

// ---------------------------------------------------------------------------
// Physical memory

TEST_F(Memory, PhysicalMemoryStartsAreRoundedToPages)
{
    PMem_Init();
    char *a = static_cast<char *>(PhysMem_Alloc(0, 1));
    char *b = static_cast<char *>(PhysMem_Alloc(0, 1));
    EXPECT_EQ(b - a, 4096);
    // Side 0 rounds the start of a block and not its size: the second byte is placed at 4096, and
    // 4097 bytes are used, not 8192.
    EXPECT_EQ(PhysMem_UsedBytes(0), 4097);
    // Side 1 grows down from the top and rounds its start down to a page, so 100 bytes take a full
    // page and the next 5000 take two, 8192.
    char *top = static_cast<char *>(PhysMem_Alloc(1, 100));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(top) % 4096, 0u);
    EXPECT_EQ(top - a, PHYSMEM_SIZE - 4096);
    char *next = static_cast<char *>(PhysMem_Alloc(1, 5000));
    EXPECT_EQ(top - next, 8192);
    EXPECT_EQ(PhysMem_UsedBytes(1), 4096 + 8192);
}

TEST_F(Memory, PhysicalMemoryThatDoesNotFitKeepsTheShortfall)
{
    PMem_Init();
    PhysMem_Alloc(0, PHYSMEM_SIZE - 2 * 4096);
    // With 8192 bytes left and 12288 asked for, the shortfall is 4096.
    EXPECT_EQ(PhysMem_TryAlloc(0, 3 * 4096), nullptr);
    EXPECT_EQ(PhysMem_LastShortfall(), 4096);
    EXPECT_EQ(PhysMem_TryAlloc(1, 3 * 4096), nullptr);
    EXPECT_EQ(PhysMem_TryAlloc(0, -1), nullptr);
    EXPECT_EQ(PhysMem_TryAlloc(0, 0), nullptr);
    // The exact remainder still fits from the other side, so the four refused requests above took
    // nothing from the pool.
    EXPECT_NE(PhysMem_TryAlloc(1, 2 * 4096), nullptr);
    EXPECT_EQ(PhysMem_FreeBytes(), 0);
}

// Either side may take the whole pool, and one byte more is refused with the
// bytes missing; a side's shortfall counts what the other side holds.
TEST_F(Memory, PhysicalMemoryFillsExactlyFromEitherSide)
{
    struct Row
    {
        int otherSide; // bytes taken first from the other side
        int side;
        int size;      // bytes asked for
        int shortfall; // 0 when the request fits
    };
    // A request larger than the pool reports its whole size as the shortfall, not the one byte by
    // which it is too large. With 4096 held by the other side, PHYSMEM_SIZE - 4095 fits the pool
    // but not the free bytes, and the shortfall is 1.
    const Row rows[] = {
        {0, 0, PHYSMEM_SIZE, 0},
        {0, 1, PHYSMEM_SIZE, 0},
        {0, 0, PHYSMEM_SIZE + 1, PHYSMEM_SIZE + 1},
        {0, 1, PHYSMEM_SIZE + 1, PHYSMEM_SIZE + 1},
        {4096, 0, PHYSMEM_SIZE - 4096, 0},
        {4096, 0, PHYSMEM_SIZE - 4095, 1},
        {4096, 1, PHYSMEM_SIZE - 4096, 0},
    };
    for (const Row &row : rows)
    {
        PMem_Init();
        if (row.otherSide)
            PhysMem_Alloc(1 - row.side, row.otherSide);
        void *block = PhysMem_TryAlloc(row.side, row.size);
        EXPECT_EQ(block != nullptr, row.shortfall == 0) << row.side << " " << row.size;
        if (!block)
        {
            EXPECT_EQ(PhysMem_LastShortfall(), row.shortfall) << row.side << " " << row.size;
        }
        else
        {
            EXPECT_EQ(PhysMem_FreeBytes(), 0) << row.side << " " << row.size;
        }
        PMem_Shutdown();
    }

    // Side 1 asking for more than lies above side 0's top: the shortfall is
    // what is missing from the free bytes between the two tops.
    PMem_Init();
    PhysMem_Alloc(1, 4096);
    PhysMem_Alloc(0, 4096);
    // Of the pool, PHYSMEM_SIZE - 8192 bytes are free between the tops. The request is
    // PHYSMEM_SIZE - 4095, so 8192 - 4095 = 4097 bytes are missing.
    EXPECT_EQ(PhysMem_TryAlloc(1, PHYSMEM_SIZE - 4095), nullptr);
    EXPECT_EQ(PhysMem_LastShortfall(), 4097);
}

using MemoryDeathTest = Memory;

// A zone that does not fit the pool ends the process through the
// out-of-memory exit, which names the side's place in this module.
TEST_F(MemoryDeathTest, PhysicalMemoryThatRunsOutEndsTheProcessNamingTheSide)
{
    // In this style the child process runs the test from its start instead of continuing from a
    // fork, so it does not depend on threads of the parent.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    const struct
    {
        int side;
        const char *exit;
    } rows[] = {{0, "Out of memory: filename 'physicalmemory', line 608"},
                {1, "Out of memory: filename 'physicalmemory', line 641"}};
    for (const auto &row : rows)
    {
        // The two allocations come to 4096 + PHYSMEM_SIZE - 4095, one byte over the pool. Reaching
        // exit(0) would mean the second one returned, and the wrong exit code then fails the test.
        EXPECT_EXIT(
            {
                PMem_Init();
                PhysMem_Alloc(1 - row.side, 4096);
                PhysMem_Alloc(row.side, PHYSMEM_SIZE - 4095);
                exit(0);
            },
            testing::ExitedWithCode(SYS_EXIT_RESOURCE_FAILURE), row.exit)
            << row.side;
    }
}

TEST_F(Memory, PhysicalMemoryRefusesABadSideAndTooManyOpenAllocations)
{
    PMem_Init();
    // The nearest values outside the valid sides on either end; both must be refused before they
    // are used as an index.
    for (int side : {-1, PHYSMEM_SIDE_COUNT})
    {
        const ErrorOutcome bad = Raise([&] { PhysMem_TryAlloc(side, 1); });
        EXPECT_TRUE(bad.raised) << side;
        EXPECT_EQ(bad.kind, ERR_FATAL) << side;
        EXPECT_EQ(bad.message, "\x15PhysMem: bad side " + std::to_string(side)) << side;
    }
    // None of these allocations is ended, so they pile up on side 1 until the limit of 32 is
    // reached and the next one is refused.
    for (int i = 0; i < PHYSMEM_MAX_ALLOCATIONS; ++i)
        ASSERT_FALSE(Raise([&] { PhysMem_BeginAlloc(1, ("a" + std::to_string(i)).c_str()); }).raised) << i;
    const ErrorOutcome over = Raise([] { PhysMem_BeginAlloc(1, "one too many"); });
    EXPECT_TRUE(over.raised);
    EXPECT_EQ(over.message, "\x15PhysMem_BeginAlloc: more than 32 allocations open for 'one too many'");
}

TEST_F(Memory, NamedPhysicalAllocationsAreReportedAndGivenBack)
{
    PMem_Init();
    PhysMem_BeginAlloc(0, "$init");
    PhysMem_Alloc(0, 2 * MB);
    PhysMem_EndAlloc(0, "$init");
    PhysMem_BeginAlloc(0, "mp_level");
    PhysMem_Alloc(0, 3 * MB);
    PhysMem_BeginAlloc(1, "mod");
    PhysMem_Alloc(1, MB);
    // "mp_level" and "mod" are still open here and already reported. The free line stands between
    // the two sides: 128 MB less 2, 3 and 1 gives 122.0.
    const std::string report = Printed(PhysMem_PrintUsage);
    EXPECT_EQ(report, "$init                2.0\n"
                      "mp_level             3.0\n"
                      "free physical      122.0\n"
                      "mod                  1.0\n"
                      "------------------------\n");
    // A level freed under a later allocation keeps its memory until that goes too.
    PhysMem_BeginAlloc(0, "later");
    PhysMem_Alloc(0, MB);
    PhysMem_FreeAlloc(0, "mp_level");
    // Still 2 + 3 + 1 MB: a side can only shrink from its top, and "later" lies above the freed
    // level. Once "later" goes, both go together and 2 MB remain.
    EXPECT_EQ(PhysMem_UsedBytes(0), 6 * MB);
    PhysMem_FreeAlloc(0, "later");
    EXPECT_EQ(PhysMem_UsedBytes(0), 2 * MB);
    PhysMem_FreeAlloc(1, "mod");
    EXPECT_EQ(PhysMem_UsedBytes(1), 0);

    // Labels are kept and matched up to 63 characters: two zones whose names
    // differ first in the 63rd are told apart.
    const std::string stem(62, 'z');
    // The string passed is a temporary that is gone after this statement, so the free by name
    // below relies on the stored label and not on the caller's text.
    PhysMem_BeginAlloc(1, (stem + "a").c_str());
    PhysMem_Alloc(1, MB);
    PhysMem_BeginAlloc(1, (stem + "b").c_str());
    PhysMem_Alloc(1, MB);
    PhysMem_FreeAlloc(1, (stem + "a").c_str()); // under the newer one: kept until it goes
    EXPECT_EQ(PhysMem_UsedBytes(1), 2 * MB);
    PhysMem_FreeAlloc(1, (stem + "b").c_str());
    EXPECT_EQ(PhysMem_UsedBytes(1), 0);
}

// ---------------------------------------------------------------------------
// Other blocks

TEST_F(Memory, ZMallocIsZeroFilledAndPoolInitChainsTheElements)
{
    // The block is given back with the plain free, so it has to come from the matching C heap.
    unsigned char *z = static_cast<unsigned char *>(Z_Malloc(1000));
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(z[i], 0);
    free(z);

    struct Element
    {
        // The link is the first member because the pool threads its free list through the start of
        // each element; the payload is not part of the list.
        Element *next;
        int payload[3];
    };
    Element elements[4];
    // The count starts at 5, so the 0 expected below shows that Pool_Init resets it and does not
    // rely on a cleared head.
    PoolHead head = {nullptr, 5};
    Pool_Init(4, sizeof(Element), elements, &head);
    EXPECT_EQ(head.firstFree, &elements[0]);
    EXPECT_EQ(head.used, 0);
    EXPECT_EQ(elements[0].next, &elements[1]);
    EXPECT_EQ(elements[2].next, &elements[3]);
    EXPECT_EQ(elements[3].next, nullptr);

    // 10000 is not a multiple of the page size, and the fill writes to its last byte. The free is
    // given the same size as the allocation.
    void *block = Com_AllocCommittedBlock(10000);
    memset(block, 1, 10000);
    Com_FreeCommittedBlock(block, 10000);
}

} // namespace
