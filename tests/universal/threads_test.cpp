// Thread slots and their entry, per-thread data, events, CPU masks and
// affinity, the render back end's park hand-over, the fatal exit's gate and the
// atomic helpers under contention.
#include "universal/threads.h"

#include "universal/com_error.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

class Threads : public testing::Test
{
protected:
    void SetUp() override { Sys_InitMainThread(); }
    // The slots the tests started are free again once their bodies return,
    // as in a new process.
    void TearDown() override
    {
        for (ThreadIndex index : {THREAD_DATABASE, THREAD_BACKEND, THREAD_CINEMATIC})
            Sys_ReleaseThreadSlotForTests(index);
    }
};

TEST_F(Threads, MainThreadHasSlotZeroAndOtherThreadsHaveNone)
{
    EXPECT_TRUE(Sys_IsMainThread());
    EXPECT_EQ(Sys_GetThreadIndex(), THREAD_MAIN);
    ASSERT_NE(Sys_GetThreadData(), nullptr);
    EXPECT_EQ(Sys_GetThreadData()->index, THREAD_MAIN);
    EXPECT_TRUE(Sys_ThreadStarted(THREAD_MAIN));
    EXPECT_FALSE(Sys_ThreadStarted(THREAD_BACKEND));

    bool otherIsMain = true;
    int otherIndex = 0;
    std::thread other([&] {
        otherIsMain = Sys_IsMainThread();
        otherIndex = Sys_GetThreadIndex();
    });
    other.join();
    EXPECT_FALSE(otherIsMain);
    EXPECT_EQ(otherIndex, THREAD_NONE);
}

void DoNothing(int)
{
}

// Only the slots after the main thread's take a thread; only workers 0 and 1
// have a run state. Any other number changes nothing.
TEST_F(Threads, NumbersOutsideTheSlotsAndWorkersAreRefused)
{
    for (int index : {-1, static_cast<int>(THREAD_MAIN), static_cast<int>(THREAD_COUNT)})
        EXPECT_FALSE(Sys_CreateThread(static_cast<ThreadIndex>(index), DoNothing)) << index;
    EXPECT_FALSE(Sys_CreateThread(THREAD_CINEMATIC, nullptr));

    const bool parked0 = Sys_WorkerParkedForTests(0);
    for (int worker : {-1, 2})
        Sys_SetWorkerRunning(worker, true);
    EXPECT_FALSE(Sys_WorkerRunning(0));
    EXPECT_FALSE(Sys_WorkerRunning(1));
    EXPECT_FALSE(Sys_WorkerRunning(2));
    EXPECT_EQ(Sys_WorkerParkedForTests(0), parked0);
}

// What a slot's body saw of itself.
struct SlotView
{
    int index = -1;
    bool hasErrorFrame = false;
    bool isDatabase = false;
    bool isRender = false;
    bool isMain = true;
    ThreadData *data = nullptr;
    char name[16] = {};
};
SlotView s_view;
// Events the started threads use outlive the test (threads are never joined).
SysEvent &s_bodyDone = *new SysEvent();

void RecordSlotView(int index)
{
    s_view.index = index;
    s_view.hasErrorFrame = Com_HasErrorFrame();
    s_view.isDatabase = Sys_IsDatabaseThread();
    s_view.isRender = Sys_IsRenderThread();
    s_view.isMain = Sys_IsMainThread();
    s_view.data = Sys_GetThreadData();
    pthread_getname_np(pthread_self(), s_view.name, sizeof(s_view.name));
    Sys_SetEvent(&s_bodyDone);
}

TEST_F(Threads, DatabaseThreadRunsItsBodyWithNameDataAndErrorFrame)
{
    Sys_InitEvent(&s_bodyDone, true, false);
    ASSERT_TRUE(Sys_StartDatabaseThread(RecordSlotView));
    ASSERT_TRUE(Sys_WaitEvent(&s_bodyDone, 10000));
    EXPECT_EQ(s_view.index, THREAD_DATABASE);
    EXPECT_TRUE(s_view.hasErrorFrame);
    EXPECT_TRUE(s_view.isDatabase);
    EXPECT_FALSE(s_view.isMain);
    EXPECT_EQ(s_view.data, Sys_GetThreadDataForSlot(THREAD_DATABASE));
    EXPECT_STREQ(s_view.name, "Database");
    EXPECT_TRUE(Sys_ThreadStarted(THREAD_DATABASE));
    // A slot starts once.
    EXPECT_FALSE(Sys_StartDatabaseThread(RecordSlotView));

    EXPECT_FALSE(Sys_IsEventSet(Sys_DatabaseEvent(DATABASE_EVENT_WORK_QUEUED)));
    EXPECT_TRUE(Sys_IsEventSet(Sys_DatabaseEvent(DATABASE_EVENT_RESULTS_READY)));
    EXPECT_TRUE(Sys_IsEventSet(Sys_DatabaseEvent(DATABASE_EVENT_IDLE)));
    EXPECT_TRUE(Sys_IsEventSet(Sys_DatabaseEvent(DATABASE_EVENT_READ_ALLOWED)));
}

TEST_F(Threads, BackendThreadStartsWithItsEventsInTheirInitialStates)
{
    Sys_InitEvent(&s_bodyDone, true, false);
    ASSERT_TRUE(Sys_StartBackendThread(RecordSlotView));
    ASSERT_TRUE(Sys_WaitEvent(&s_bodyDone, 10000));
    EXPECT_TRUE(s_view.isRender);
    EXPECT_STREQ(s_view.name, "Backend");

    struct
    {
        BackendEvent event;
        bool set;
    } const states[] = {
        {BACKEND_EVENT_PARK_ACK, false},      {BACKEND_EVENT_FRAME_A, true},
        {BACKEND_EVENT_DEVICE_LENT, false},   {BACKEND_EVENT_READY, true},
        {BACKEND_EVENT_REQUEST, false},       {BACKEND_EVENT_WORKER_WAKE, false},
        {BACKEND_EVENT_SPOTLIGHT_DONE, true}, {BACKEND_EVENT_EFFECTS_DONE, true},
    };
    for (const auto &s : states)
        EXPECT_EQ(Sys_IsEventSet(Sys_BackendEvent(s.event)), s.set) << s.event;
}

// A back end that answers one park request.
void AnswerOnePark(int)
{
    Sys_WaitEvent(Sys_BackendEvent(BACKEND_EVENT_REQUEST), -1);
    Sys_SetEvent(Sys_BackendEvent(BACKEND_EVENT_PARK_ACK));
}

// The back end's slot starts once in a process (the test above may have
// started it): a plain thread plays the back end.
TEST_F(Threads, ParkingTheBackendWaitsForItsAcknowledgement)
{
    Sys_InitBackendEvents();
    std::thread backend(AnswerOnePark, 0);
    Sys_SetEvent(Sys_BackendEvent(BACKEND_EVENT_DEVICE_LENT));
    Sys_ParkRenderBackend();
    backend.join();
    EXPECT_FALSE(Sys_DeviceLentIsSet());
    EXPECT_FALSE(Sys_BackendRequestIsSet()); // consumed by the back end
    EXPECT_TRUE(Sys_BackendFrameEventIsSet());
}

TEST_F(Threads, EventsResetAutomaticallyOrByHand)
{
    SysEvent autoEvent, manualEvent;
    Sys_InitEvent(&autoEvent, false, true);
    Sys_InitEvent(&manualEvent, true, true);
    EXPECT_TRUE(Sys_WaitEvent(&autoEvent, 0));
    EXPECT_FALSE(Sys_WaitEvent(&autoEvent, 0)); // consumed
    EXPECT_FALSE(Sys_WaitEvent(&autoEvent, 1));  // times out
    EXPECT_TRUE(Sys_WaitEvent(&manualEvent, 0));
    EXPECT_TRUE(Sys_WaitEvent(&manualEvent, 0)); // stays set
    Sys_ResetEvent(&manualEvent);
    EXPECT_FALSE(Sys_IsEventSet(&manualEvent));

    std::thread setter([&] { Sys_SetEvent(&autoEvent); });
    EXPECT_TRUE(Sys_WaitEvent(&autoEvent, -1));
    setter.join();
}

TEST_F(Threads, CpuRoleMasksFollowTheSetBitsOfTheProcessMask)
{
    struct Case
    {
        uint32_t allMask;
        int cpuCount;
        uint32_t mask1, mask2, mask3, mask4;
    };
    static const Case cases[] = {
        {0x1, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
        {0x3, 2, 0x1, 0x2, 0, 0},
        {0x7, 3, 0x1, 0x4, 0x2, 0},
        {0xF, 4, 0x1, 0x8, 0x2, 0x4},
        {0x50, 2, 0x10, 0x40, 0, 0},                  // two CPUs, not the first two
        {0xF0F0, 4, 0x10, 0x8000, 0x80, 0x2000},    // sparse, 8 bits: k = 2
        {0x1F, 4, 0x1, 0x10, 0x4, 0x8},              // 5 bits: k = 1
        {0xFF, 4, 0x1, 0x80, 0x8, 0x20},             // 8 bits: k = 2, 4th and 6th bits
        {0x7F, 4, 0x1, 0x40, 0x4, 0x20},             // 7 bits: k = 1, not 2
        {0xFFFFFFFF, 4, 0x1, 0x80000000, 0x800, 0x200000}, // 32 bits: k = 10
    };
    for (const Case &c : cases)
    {
        const SysCpuInfo info = Sys_ComputeCpuMasks(c.allMask);
        EXPECT_EQ(info.cpuCount, c.cpuCount) << std::hex << c.allMask;
        EXPECT_EQ(info.cpuMask[1], c.mask1) << std::hex << c.allMask;
        EXPECT_EQ(info.cpuMask[2], c.mask2) << std::hex << c.allMask;
        EXPECT_EQ(info.cpuMask[3], c.mask3) << std::hex << c.allMask;
        EXPECT_EQ(info.cpuMask[4], c.mask4) << std::hex << c.allMask;
        EXPECT_EQ(info.logicalCount, __builtin_popcount(c.allMask));
    }
}

TEST_F(Threads, AffinityModesGiveEachSlotItsMask)
{
    const SysCpuInfo four = Sys_ComputeCpuMasks(0xF);
    EXPECT_EQ(Sys_AffinityMaskForSlot(four, 0, THREAD_MAIN), 0xFu);
    EXPECT_EQ(Sys_AffinityMaskForSlot(four, 1, THREAD_MAIN), 0x1u);
    EXPECT_EQ(Sys_AffinityMaskForSlot(four, 1, THREAD_BACKEND), 0x8u);
    EXPECT_EQ(Sys_AffinityMaskForSlot(four, 1, THREAD_DATABASE), 0xFu);
    EXPECT_EQ(Sys_AffinityMaskForSlot(four, 2, THREAD_DATABASE), 0x2u);
    EXPECT_EQ(Sys_AffinityMaskForSlot(four, 2, THREAD_CINEMATIC), 0x4u);
    EXPECT_EQ(Sys_AffinityMaskForSlot(four, 2, THREAD_WORKER0), 0x2u);
    EXPECT_EQ(Sys_AffinityMaskForSlot(four, 2, THREAD_WORKER1), 0x4u);
    EXPECT_EQ(Sys_AffinityMaskForSlot(four, 1, THREAD_WORKER1), 0xFu);

    const SysCpuInfo two = Sys_ComputeCpuMasks(0x3);
    EXPECT_EQ(Sys_AffinityMaskForSlot(two, 2, THREAD_DATABASE), 0x2u);
    EXPECT_EQ(Sys_AffinityMaskForSlot(two, 2, THREAD_CINEMATIC), 0x2u);
    EXPECT_EQ(Sys_AffinityMaskForSlot(two, 2, THREAD_WORKER0), 0u); // left alone
    EXPECT_EQ(Sys_AffinityMaskForSlot(two, 2, THREAD_WORKER1), 0u);
    EXPECT_EQ(Sys_AffinityMaskForSlot(two, 1, THREAD_WORKER0), 0u); // left alone in every mode

    // Three CPUs: the database thread and worker 0 have the third role mask,
    // worker 1 is left alone.
    const SysCpuInfo three = Sys_ComputeCpuMasks(0x7);
    EXPECT_EQ(Sys_AffinityMaskForSlot(three, 2, THREAD_DATABASE), 0x2u);
    EXPECT_EQ(Sys_AffinityMaskForSlot(three, 2, THREAD_WORKER0), 0x2u);
    EXPECT_EQ(Sys_AffinityMaskForSlot(three, 1, THREAD_WORKER0), 0x7u);
    EXPECT_EQ(Sys_AffinityMaskForSlot(three, 1, THREAD_WORKER1), 0u);

    // Applying to the running process must not fail whatever the machine has.
    Sys_ApplyThreadAffinity(2);
    Sys_ApplyThreadAffinity(0);
    EXPECT_GE(Sys_GetCpuInfo().logicalCount, 1);
}

std::atomic<int> s_gatePasses;
std::atomic<bool> s_stopPassing;
void PassGateUntilStopped(int)
{
    while (!s_stopPassing.load())
    {
        Sys_CheckThreadGate();
        s_gatePasses.fetch_add(1);
        std::this_thread::yield();
    }
}

TEST_F(Threads, SuspendedThreadsStopAtTheirGateAndTheCallerGoesOn)
{
    s_gatePasses.store(0);
    s_stopPassing.store(false);
    ASSERT_TRUE(Sys_CreateThread(THREAD_CINEMATIC, PassGateUntilStopped));
    while (s_gatePasses.load() < 10)
        std::this_thread::yield();
    Sys_SuspendOtherThreads();
    EXPECT_TRUE(Sys_ThreadsSuspended());
    Sys_CheckThreadGate(); // the suspending thread is not held
    // Once the thread has been held, the count stops moving.
    int seen = s_gatePasses.load();
    for (int i = 0; i < 1000; ++i)
    {
        std::this_thread::yield();
        const int now = s_gatePasses.load();
        if (now == seen)
            continue;
        seen = now;
        i = 0;
    }
    EXPECT_EQ(s_gatePasses.load(), seen);
    // The held thread goes on and ends, and the threads of later tests run.
    s_stopPassing.store(true);
    Sys_EndThreadSuspensionForTests();
}

TEST_F(Threads, AtomicOrReturnsThePreviousValueUnderContention)
{
    uint32_t word = 0x100;
    EXPECT_EQ(Sys_AtomicOr(&word, 0x1), 0x100u);
    EXPECT_EQ(word, 0x101u);

    uint32_t shared = 0;
    std::atomic<int> firstSetters{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([&, t] {
            for (int bit = t; bit < 32; bit += 4)
            {
                const uint32_t before = Sys_AtomicOr(&shared, 1u << bit);
                if (!(before & (1u << bit)))
                    firstSetters.fetch_add(1);
                Sys_AtomicOr(&shared, 1u << bit); // a second OR changes nothing
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(shared, 0xFFFFFFFFu);
    EXPECT_EQ(firstSetters.load(), 32);
}

TEST_F(Threads, SpinCompareExchangeHandsATokenBackAndForth)
{
    int32_t token = 0;
    constexpr int rounds = 2000;
    int pings = 0, pongs = 0;
    std::thread pong([&] {
        for (int i = 0; i < rounds; ++i)
        {
            Sys_SpinCompareExchange(&token, 1, 0);
            ++pongs;
        }
    });
    for (int i = 0; i < rounds; ++i)
    {
        Sys_SpinCompareExchange(&token, 0, 1);
        ++pings;
    }
    pong.join();
    EXPECT_EQ(pings, rounds);
    EXPECT_EQ(pongs, rounds);
    EXPECT_EQ(token, 0);
}

} // namespace
