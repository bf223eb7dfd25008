// The worker-command queues: inline runs when the workers are off or a queue
// is full, the busy tests, priority and the restarted scan, flush and wait, and
// several threads pushing and taking at once (each command runs exactly once).
#include "universal/worker_cmds.h"

#include "tests/support/engine_env.h"
#include "universal/com_error.h"
#include "universal/com_main.h"
#include "universal/com_print.h"
#include "universal/com_shared.h"
#include "universal/dvar.h"
#include "universal/threads.h"
#include "win32/sys_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Every command of these tests carries its kind and a serial number in its
// first word (the smallest commands are 4 bytes); the rest is padding up to
// the largest command.
struct TestCommand
{
    uint32_t word;
    uint32_t pad[16];
};

TestCommand MakeCommand(int kind, int serial)
{
    TestCommand c = {};
    c.word = static_cast<uint32_t>(kind) << 24 | static_cast<uint32_t>(serial);
    return c;
}

std::mutex s_logMutex;
std::vector<std::pair<int, int>> s_log; // (kind, serial) in the order commands ran
std::atomic<int> s_ran[WRKCMD_COUNT];
std::atomic<int64_t> s_serialSum;

int CommandKind(const void *command)
{
    uint32_t word;
    memcpy(&word, command, 4);
    return static_cast<int>(word >> 24);
}

int CommandSerial(const void *command)
{
    uint32_t word;
    memcpy(&word, command, 4);
    return static_cast<int>(word & 0xFFFFFF);
}

void RecordCommand(void *command)
{
    const int kind = CommandKind(command);
    const int serial = CommandSerial(command);
    s_ran[kind].fetch_add(1);
    s_serialSum.fetch_add(serial);
    std::lock_guard<std::mutex> lock(s_logMutex);
    s_log.emplace_back(kind, serial);
}

std::vector<std::pair<int, int>> s_warnings;
void RecordWarning(int code, int value)
{
    std::lock_guard<std::mutex> lock(s_logMutex);
    s_warnings.emplace_back(code, value);
}

std::atomic<bool> s_fencePending;
bool FencePending()
{
    return s_fencePending.load();
}
bool DeviceNotLost()
{
    return false;
}

class WorkerCmds : public testing::Test
{
protected:
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        smpWorker = Dvar_DeclareBool("r_smp_worker", true, 0, "Process renderer front end in a separate thread");
        smpAllowed = Dvar_DeclareBool("sys_smp_allowed", true, 0, "");
        Sys_InitBackendEvents();
        for (int kind = 0; kind < WRKCMD_COUNT; ++kind)
            Sys_RegisterWorkerHandler(static_cast<WorkerCmdKind>(kind), RecordCommand);
        Sys_InitWorkerQueues();
        Sys_SetWorkerRendererHooks({DeviceNotLost, FencePending, RecordWarning});
        s_log.clear();
        s_warnings.clear();
        s_serialSum.store(0);
        for (std::atomic<int> &n : s_ran)
            n.store(0);
    }
    void TearDown() override
    {
        // The gates start closed, as in a new process; workers a test
        // started live on, parked at them, and take no later test's commands.
        for (int worker = 0; worker < 2; ++worker)
        {
            Sys_SetWorkerRunning(worker, false);
            while (Sys_ThreadStarted(static_cast<ThreadIndex>(THREAD_WORKER0 + worker)) &&
                   !Sys_WorkerParkedForTests(worker))
                std::this_thread::yield();
        }
        Sys_UseRealClock();
        EngineEnv_StopCommonServices();
    }

    static void Push(int kind, int serial)
    {
        const TestCommand c = MakeCommand(kind, serial);
        Sys_WorkerPushCommand(kind, &c);
    }

    Dvar *smpWorker = nullptr;
    Dvar *smpAllowed = nullptr;
};

TEST_F(WorkerCmds, TableGivesNamesSizesAndCapacities)
{
    EXPECT_STREQ(Sys_WorkerQueueName(WRKCMD_FX_SPOT_LIGHT), "fx spot light");
    EXPECT_STREQ(Sys_WorkerQueueName(WRKCMD_SKIN_MODEL), "skin model");
    EXPECT_EQ(Sys_WorkerQueueElementSize(WRKCMD_FX_VERTS), 68);
    EXPECT_EQ(Sys_WorkerQueueCapacity(WRKCMD_DPVS_ENT), 2048);
    EXPECT_EQ(Sys_WorkerQueueCapacity(WRKCMD_FX_VERTS), 2);
    EXPECT_EQ(Sys_WorkerQueueElementSize(WRKCMD_ADD_SCENE_ENT), 4);
    for (int kind : {-1, static_cast<int>(WRKCMD_COUNT)})
    {
        EXPECT_STREQ(Sys_WorkerQueueName(kind), "") << kind;
        EXPECT_EQ(Sys_WorkerQueueElementSize(kind), 0) << kind;
        EXPECT_EQ(Sys_WorkerQueueCapacity(kind), 0) << kind;
    }
}

TEST_F(WorkerCmds, WithTheWorkersOffEveryPushRunsAtOnce)
{
    Dvar_AssignBool(smpWorker, false);
    Push(WRKCMD_CELL_STATIC, 1);
    Push(WRKCMD_SKIN_ENT, 2);
    ASSERT_EQ(s_log.size(), 2u);
    EXPECT_EQ(s_log[0], std::make_pair(3, 1));
    EXPECT_EQ(s_log[1], std::make_pair(12, 2));
    EXPECT_TRUE(Sys_WorkerQueuesIdle());
    EXPECT_TRUE(s_warnings.empty());
}

TEST_F(WorkerCmds, QueuedCommandsAreCopiedAndRunByTheDrain)
{
    TestCommand c = MakeCommand(WRKCMD_DPVS_ENT, 41);
    Sys_WorkerPushCommand(WRKCMD_DPVS_ENT, &c);
    c = MakeCommand(WRKCMD_DPVS_ENT, 42);
    Sys_WorkerPushCommand(WRKCMD_DPVS_ENT, &c);
    c = MakeCommand(WRKCMD_DPVS_ENT, 99); // the queue holds its own copies
    EXPECT_TRUE(s_log.empty());
    EXPECT_EQ(Sys_WorkerQueueReserved(WRKCMD_DPVS_ENT), 2);
    EXPECT_EQ(Sys_WorkerQueueAvailable(WRKCMD_DPVS_ENT), 2);
    EXPECT_FALSE(Sys_WorkerQueuesIdle());
    Sys_WorkerDrain();
    ASSERT_EQ(s_log.size(), 2u);
    EXPECT_EQ(s_log[0].second, 41);
    EXPECT_EQ(s_log[1].second, 42);
    EXPECT_TRUE(Sys_WorkerQueuesIdle());
}

TEST_F(WorkerCmds, FullQueueRunsInlineWithTheWarningExceptForTheStaticModelCache)
{
    for (int i = 0; i < 2048; ++i)
        Push(WRKCMD_DPVS_ENT, i);
    EXPECT_TRUE(s_log.empty());
    Push(WRKCMD_DPVS_ENT, 5000);
    ASSERT_EQ(s_log.size(), 1u);
    EXPECT_EQ(s_log[0].second, 5000);
    ASSERT_EQ(s_warnings.size(), 1u);
    EXPECT_EQ(s_warnings[0], std::make_pair(WORKER_WARN_QUEUE_FULL, static_cast<int>(WRKCMD_DPVS_ENT)));
    EXPECT_EQ(Sys_WorkerQueueReserved(WRKCMD_DPVS_ENT), 2048);

    for (int i = 0; i < 512; ++i)
        Push(WRKCMD_SMODEL_CACHE, i);
    Push(WRKCMD_SMODEL_CACHE, 6000);
    EXPECT_EQ(s_log.size(), 2u);
    EXPECT_EQ(s_warnings.size(), 1u);

    Sys_WorkerDrain();
    EXPECT_EQ(s_ran[WRKCMD_DPVS_ENT].load(), 2049);
    EXPECT_EQ(s_ran[WRKCMD_SMODEL_CACHE].load(), 513);
    EXPECT_TRUE(Sys_WorkerQueuesIdle());
}

std::string s_printed;
void RecordPrint(PrintDestination destination, int, const char *text)
{
    if (destination == PRINT_DEST_SYSTEM_CONSOLE)
        s_printed += text;
}

// Until the renderer installs its own, a full queue is reported by a warning
// at most once a second.
TEST_F(WorkerCmds, TheDefaultFullQueueWarningComesAtMostOnceASecond)
{
    Sys_SetWorkerRendererHooks({nullptr, nullptr, nullptr});
    s_printed.clear();
    Com_SetPrintTap(RecordPrint);
    Sys_AdvanceTestClock(5000); // well after any earlier warning of this process
    const std::string line = "Worker command queue 'add scene ent' is full\n";
    const auto warnings = [&line] {
        size_t n = 0;
        for (size_t at = s_printed.find(line); at != std::string::npos; at = s_printed.find(line, at + 1))
            ++n;
        return n;
    };
    Push(WRKCMD_ADD_SCENE_ENT, 1); // fills its one slot
    Push(WRKCMD_ADD_SCENE_ENT, 2); // full: runs at once, with the warning
    Push(WRKCMD_ADD_SCENE_ENT, 3);
    EXPECT_EQ(warnings(), 1u);
    Sys_AdvanceTestClock(999);
    Push(WRKCMD_ADD_SCENE_ENT, 4);
    EXPECT_EQ(warnings(), 1u);
    Sys_AdvanceTestClock(1);
    Push(WRKCMD_ADD_SCENE_ENT, 5);
    EXPECT_EQ(warnings(), 2u);
    Com_SetPrintTap(nullptr);
    Sys_WorkerDrain();
    EXPECT_EQ(s_ran[WRKCMD_ADD_SCENE_ENT].load(), 5);
}

TEST_F(WorkerCmds, RemainingEffectsWaitForTheEffectQueues)
{
    Push(WRKCMD_FX_REMAINING, 20);
    Push(WRKCMD_FX_SPOT_LIGHT, 10);
    EXPECT_TRUE(Sys_WorkerQueueBusy(WRKCMD_FX_REMAINING));
    EXPECT_FALSE(Sys_WorkerTakeCommands(WRKCMD_FX_REMAINING));
    EXPECT_EQ(Sys_WorkerQueueAvailable(WRKCMD_FX_REMAINING), 1); // the claim was given back
    Sys_ResetEvent(Sys_BackendEvent(BACKEND_EVENT_SPOTLIGHT_DONE));
    Sys_WorkerDrain();
    ASSERT_EQ(s_log.size(), 2u);
    EXPECT_EQ(s_log[0].first, WRKCMD_FX_SPOT_LIGHT);
    EXPECT_EQ(s_log[1].first, WRKCMD_FX_REMAINING);
    EXPECT_TRUE(Sys_IsEventSet(Sys_BackendEvent(BACKEND_EVENT_SPOTLIGHT_DONE)));
}

TEST_F(WorkerCmds, FullRemainingEffectsQueueServesTheEffectQueuesInsteadOfSleeping)
{
    Push(WRKCMD_FX_NON_DEPENDENT, 1);
    Push(WRKCMD_FX_REMAINING, 2); // fills the queue
    Push(WRKCMD_FX_REMAINING, 3); // runs inline once the effects update is done
    ASSERT_EQ(s_log.size(), 2u);
    EXPECT_EQ(s_log[0], std::make_pair(1, 1));
    EXPECT_EQ(s_log[1], std::make_pair(2, 3));
    Sys_WorkerDrain();
    EXPECT_EQ(s_log.back(), std::make_pair(2, 2));
}

TEST_F(WorkerCmds, GpuFenceHoldsTheGeometryQueues)
{
    s_fencePending.store(true);
    Push(WRKCMD_SKIN_MODEL, 1);
    Sys_WorkerDrain();
    EXPECT_TRUE(s_log.empty());
    s_fencePending.store(false);
    Sys_WorkerDrain();
    EXPECT_EQ(s_log.size(), 1u);
}

bool s_deviceLost;
bool DeviceLost()
{
    return s_deviceLost;
}

TEST_F(WorkerCmds, EffectJobsFollowFxEnableAndTheLostDevice)
{
    Dvar *fxEnable = Dvar_DeclareBool("fx_enable", false, 0, "");
    Sys_RegisterWorkerHandler(WRKCMD_FX_NON_DEPENDENT, RecordCommand); // picks the dvar up
    Sys_SetWorkerRendererHooks({DeviceLost, FencePending, RecordWarning});
    Sys_ResetEvent(Sys_BackendEvent(BACKEND_EVENT_EFFECTS_DONE));
    Push(WRKCMD_FX_NON_DEPENDENT, 1);
    Sys_WorkerDrain();
    EXPECT_EQ(s_ran[WRKCMD_FX_NON_DEPENDENT].load(), 0);
    EXPECT_TRUE(Sys_IsEventSet(Sys_BackendEvent(BACKEND_EVENT_EFFECTS_DONE))); // set even when skipped
    Dvar_AssignBool(fxEnable, true);
    Push(WRKCMD_FX_NON_DEPENDENT, 2);
    Sys_WorkerDrain();
    EXPECT_EQ(s_ran[WRKCMD_FX_NON_DEPENDENT].load(), 1);

    s_deviceLost = true;
    Push(WRKCMD_FX_VERTS, 3);
    Push(WRKCMD_MARK_VERTS, 4);
    Push(WRKCMD_SKIN_MODEL, 5);
    Sys_WorkerDrain();
    EXPECT_EQ(s_ran[WRKCMD_FX_VERTS].load() + s_ran[WRKCMD_MARK_VERTS].load(), 0);
    EXPECT_EQ(s_ran[WRKCMD_SKIN_MODEL].load(), 1);
    EXPECT_TRUE(Sys_WorkerQueuesIdle()); // skipped commands still finish
    s_deviceLost = false;
}

TEST_F(WorkerCmds, RunStateDvarsOpenAndCloseTheWorkerGates)
{
    Dvar *thread0 = Dvar_DeclareBool("r_smp_worker_thread0", false, 0, "");
    Dvar *thread1 = Dvar_DeclareBool("r_smp_worker_thread1", false, 0, "");
    Dvar_AssignBool(thread0, true);
    Sys_ApplyWorkerRunStates();
    EXPECT_TRUE(Sys_WorkerRunning(0));
    EXPECT_FALSE(Sys_WorkerRunning(1));
    EXPECT_EQ(thread0->modified, 0);
    Dvar_AssignBool(thread0, false);
    Dvar_AssignBool(thread1, true);
    Sys_ApplyWorkerRunStates();
    EXPECT_FALSE(Sys_WorkerRunning(0));
    EXPECT_TRUE(Sys_WorkerRunning(1));
}

// A kind 9 command that pushes a kind 3 command the first time it runs.
void PushHigherPriority(void *command)
{
    RecordCommand(command);
    if (CommandSerial(command) == 1)
    {
        const TestCommand more = MakeCommand(WRKCMD_CELL_STATIC, 100);
        Sys_WorkerPushCommand(WRKCMD_CELL_STATIC, &more);
    }
}

TEST_F(WorkerCmds, PushOfAHigherPriorityKindRestartsTheScan)
{
    Sys_RegisterWorkerHandler(WRKCMD_SPOT_SHADOW_ENT, PushHigherPriority);
    Push(WRKCMD_SPOT_SHADOW_ENT, 1);
    Push(WRKCMD_SPOT_SHADOW_ENT, 2);
    Push(WRKCMD_COOKIE, 3);
    Sys_WorkerDrain();
    const std::vector<std::pair<int, int>> expected = {{9, 1}, {9, 2}, {3, 100}, {10, 3}};
    EXPECT_EQ(s_log, expected);
}

TEST_F(WorkerCmds, FlushRunsTheQueuedCommandsAndReturnsAtOnceWhenEmpty)
{
    Sys_WorkerFlushQueue(WRKCMD_BOUND_ENT);
    EXPECT_TRUE(s_log.empty());
    for (int i = 0; i < 25; ++i)
        Push(WRKCMD_BOUND_ENT, i);
    Sys_WorkerFlushQueue(WRKCMD_BOUND_ENT);
    EXPECT_EQ(Sys_WorkerQueueReserved(WRKCMD_BOUND_ENT), 0);
    EXPECT_EQ(s_ran[WRKCMD_BOUND_ENT].load(), 25);
}

TEST_F(WorkerCmds, SyncingWithTheRenderThreadRunsEveryQueuedCommandFirst)
{
    // Before shared state is torn down (quit, error recovery, a zone reload),
    // nothing queued may be left to run against it.
    Push(WRKCMD_SKIN_MODEL, 1);
    Push(WRKCMD_FX_REMAINING, 2);
    Push(WRKCMD_FX_SPOT_LIGHT, 3);
    Push(WRKCMD_DPVS_ENT, 4);
    Com_SyncRenderThread();
    EXPECT_TRUE(Sys_WorkerQueuesIdle());
    const std::vector<std::pair<int, int>> expected = {{0, 3}, {2, 2}, {7, 4}, {16, 1}};
    EXPECT_EQ(s_log, expected);
}

// Every queue filled to capacity, twice, the second time starting part way
// round each ring (so batches are copied in two pieces across the ring's end):
// the sync before a teardown runs each queued command exactly once and leaves
// every queue idle.
TEST_F(WorkerCmds, FullQueuesAreDrainedWholeBeforeATeardownAcrossTheRingsEnd)
{
    int64_t serialSum = 0;
    int serial = 0;
    int expectedRuns[WRKCMD_COUNT] = {};
    // Part of each ring first, so that the full fill below wraps.
    for (int kind = 0; kind < WRKCMD_COUNT; ++kind)
    {
        for (int i = 0; i < (Sys_WorkerQueueCapacity(kind) + 1) / 3; ++i, ++serial)
        {
            Push(kind, serial);
            serialSum += serial;
            ++expectedRuns[kind];
        }
    }
    Com_SyncRenderThread();
    for (int round = 0; round < 2; ++round)
    {
        for (int kind = 0; kind < WRKCMD_COUNT; ++kind)
        {
            for (int i = 0; i < Sys_WorkerQueueCapacity(kind); ++i, ++serial)
            {
                Push(kind, serial);
                serialSum += serial;
                ++expectedRuns[kind];
            }
            EXPECT_EQ(Sys_WorkerQueueReserved(kind), Sys_WorkerQueueCapacity(kind)) << kind;
        }
        EXPECT_TRUE(s_warnings.empty()) << "no queue overflowed";
        Com_SyncRenderThread();
        EXPECT_TRUE(Sys_WorkerQueuesIdle()) << round;
        for (int kind = 0; kind < WRKCMD_COUNT; ++kind)
        {
            EXPECT_EQ(s_ran[kind].load(), expectedRuns[kind]) << kind;
            EXPECT_EQ(Sys_WorkerQueueAvailable(kind), 0) << kind;
        }
    }
    EXPECT_EQ(s_serialSum.load(), serialSum);
}

bool ThreeSkinsRan(void *)
{
    return s_ran[WRKCMD_SKIN_ENT].load() >= 3;
}

TEST_F(WorkerCmds, AWaitingThreadRunsCommandsUntilItsConditionHolds)
{
    for (int i = 0; i < 5; ++i)
        Push(WRKCMD_SKIN_ENT, i);
    Sys_WorkerWaitUntil(ThreeSkinsRan, nullptr, false);
    EXPECT_GE(s_ran[WRKCMD_SKIN_ENT].load(), 3);
    // A batch may run more than asked for, never fewer.
    EXPECT_TRUE(Sys_WorkerServeUntil(ThreeSkinsRan, nullptr));
}

TEST_F(WorkerCmds, ManyThreadsPushAndTakeAndEachCommandRunsOnce)
{
    constexpr int pushers = 3;
    constexpr int perPusher = 4000;
    static const int kinds[] = {WRKCMD_CELL_STATIC, WRKCMD_DPVS_ENT, WRKCMD_FX_VERTS, WRKCMD_SKIN_MODEL,
                                WRKCMD_FX_SPOT_LIGHT, WRKCMD_FX_REMAINING, WRKCMD_ADD_SCENE_ENT};
    std::atomic<bool> stop{false};
    std::vector<std::thread> takers;
    for (int t = 0; t < 2; ++t)
    {
        takers.emplace_back([&] {
            while (!stop.load())
                Sys_WorkerDrain();
        });
    }
    std::vector<std::thread> pushing;
    for (int p = 0; p < pushers; ++p)
    {
        pushing.emplace_back([&, p] {
            for (int i = 0; i < perPusher; ++i)
            {
                const int kind = kinds[i % ARRAY_COUNT(kinds)];
                Push(kind, p * perPusher + i + 1);
            }
        });
    }
    for (std::thread &t : pushing)
        t.join();
    while (!Sys_WorkerQueuesIdle())
        Sys_WorkerDrain();
    stop.store(true);
    for (std::thread &t : takers)
        t.join();

    const int total = pushers * perPusher;
    int ran = 0;
    for (const std::atomic<int> &n : s_ran)
        ran += n.load();
    EXPECT_EQ(ran, total);
    EXPECT_EQ(s_serialSum.load(), static_cast<int64_t>(total) * (total + 1) / 2);
    EXPECT_TRUE(Sys_WorkerQueuesIdle());
    for (int kind = 0; kind < WRKCMD_COUNT; ++kind)
        EXPECT_EQ(Sys_WorkerQueueAvailable(kind), 0) << kind;
}

std::atomic<int> s_workerRan;
std::atomic<int> s_ranOnWorker;
SysEvent &s_allRan = *new SysEvent(); // outlives the test: workers are never joined
constexpr int kWorkerCommands = 300;
void CountOnWorker(void *)
{
    if (Sys_GetThreadIndex() == THREAD_WORKER0 || Sys_GetThreadIndex() == THREAD_WORKER1)
        s_ranOnWorker.fetch_add(1);
    if (s_workerRan.fetch_add(1) + 1 == kWorkerCommands)
        Sys_SetEvent(&s_allRan);
}

TEST_F(WorkerCmds, WorkerThreadsRunCommandsOnceTheirGateOpens)
{
    Sys_InitEvent(&s_allRan, true, false);
    s_workerRan.store(0);
    s_ranOnWorker.store(0);
    Sys_RegisterWorkerHandler(WRKCMD_CELL_DYN_BRUSH, CountOnWorker);
    // The workers run until the process ends: a repeated run finds them
    // waiting at their closed gates.
    if (!Sys_ThreadStarted(THREAD_WORKER0))
        Sys_StartWorkerThreads();
    ASSERT_TRUE(Sys_ThreadStarted(THREAD_WORKER0));
    ASSERT_TRUE(Sys_ThreadStarted(THREAD_WORKER1));
    Sys_SetWorkerRunning(0, true);
    Sys_SetWorkerRunning(1, true);
    for (int i = 0; i < kWorkerCommands; ++i)
    {
        const TestCommand c = MakeCommand(WRKCMD_CELL_DYN_BRUSH, i);
        Sys_WorkerPushCommand(WRKCMD_CELL_DYN_BRUSH, &c);
    }
    // The main thread only waits: everything runs on the workers (or inline
    // when the 512-slot queue was full).
    ASSERT_TRUE(Sys_WaitEvent(&s_allRan, 60000));
    EXPECT_EQ(s_workerRan.load(), kWorkerCommands);
    EXPECT_EQ(s_ranOnWorker.load(), kWorkerCommands);
    Sys_SetWorkerRunning(0, false);
    Sys_SetWorkerRunning(1, false);
}

// A cell command that pushes the next command of its chain from the thread
// it runs on (a worker, or the main thread helping).
std::atomic<int> s_chainRan;
constexpr int kChainLength = 300;
void PushNextOfChain(void *command)
{
    s_chainRan.fetch_add(1);
    const int serial = CommandSerial(command);
    if (serial >= kChainLength)
        return;
    const TestCommand next = MakeCommand(WRKCMD_CELL_STATIC, serial + 1);
    Sys_WorkerPushCommand(WRKCMD_CELL_STATIC, &next);
}

// Meant for the thread-sanitizer build, which reports a worker reading the
// queue and effect switches from dvars the main thread is changing.
TEST_F(WorkerCmds, WorkersPushAndRunEffectsWhileTheMainThreadFlipsTheirDvars)
{
    Dvar *fxEnable = Dvar_DeclareBool("fx_enable", true, 0, "");
    Sys_RegisterWorkerHandler(WRKCMD_CELL_STATIC, PushNextOfChain);
    if (!Sys_ThreadStarted(THREAD_WORKER0)) // an earlier test of this process may have started them
        Sys_StartWorkerThreads();
    Sys_SetWorkerRunning(0, true);
    Sys_SetWorkerRunning(1, true);
    Push(WRKCMD_CELL_STATIC, 1);
    for (int i = 0; s_chainRan.load() < kChainLength; ++i)
    {
        Dvar_AssignBool(smpWorker, i % 4 != 0);
        Dvar_AssignBool(fxEnable, i % 3 != 0);
        Push(WRKCMD_FX_NON_DEPENDENT, i);
    }
    Dvar_AssignBool(smpWorker, true);
    Sys_WorkerFlushQueue(WRKCMD_CELL_STATIC);
    Sys_WorkerFlushQueue(WRKCMD_FX_NON_DEPENDENT);
    EXPECT_EQ(s_chainRan.load(), kChainLength); // every command of the chain ran once
    EXPECT_TRUE(Sys_WorkerQueuesIdle());
    Sys_SetWorkerRunning(0, false);
    Sys_SetWorkerRunning(1, false);
}

void FailInsideAWorkerCommand(void *)
{
    Com_Error(ERR_DROP, "worker command failed");
}

using WorkerCmdsDeathTest = WorkerCmds;

TEST_F(WorkerCmdsDeathTest, AnErrorInsideAWorkerCommandEndsTheProcess)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            Sys_RegisterWorkerHandler(WRKCMD_CELL_STATIC, FailInsideAWorkerCommand);
            Sys_StartWorkerThreads();
            Sys_SetWorkerRunning(0, true);
            TestCommand c = {};
            Sys_WorkerPushCommand(WRKCMD_CELL_STATIC, &c);
            for (;;)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        testing::ExitedWithCode(1), "worker command failed");
}

} // namespace
