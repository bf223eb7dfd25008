// Worker-command round trips with two workers: the main thread pushes a batch
// and waits (helping) until every command has run. The same work through a
// mutex-protected std::deque with two consumer threads gives the comparison;
// BM_QueueVersusDeque reports the throughput ratio (above 1: the queues win).
#include "universal/worker_cmds.h"

#include "universal/dvar.h"
#include "universal/threads.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

// Both batches push this many commands, and the counters divide by it, so the two sides stay
// comparable only while they share it.
constexpr int kBatch = 1000;

struct DpvsCommand
{
    uint32_t words[4];
};

std::atomic<uint64_t> s_work;

// A small job, the same for both queues.
void RunJob(const DpvsCommand &c)
{
    // Sixteen rounds with i & 3 mix in each word four times; the unsigned arithmetic wraps by
    // definition.
    uint32_t h = c.words[0];
    for (int i = 0; i < 16; ++i)
        h = h * 2654435761u + c.words[i & 3];
    // The result feeds an atomic, so the hash loop cannot be dropped as dead code. Relaxed order
    // is enough because no other data is published through it.
    s_work.fetch_add(h & 1, std::memory_order_relaxed);
}

std::atomic<int> s_done;
void WorkerJob(void *command)
{
    DpvsCommand c;
    memcpy(&c, command, sizeof(c));
    RunJob(c);
    s_done.fetch_add(1, std::memory_order_release);
}

// The library may call a benchmark function several times while it settles on an iteration count,
// and two benchmarks come here, so the static flag lets the setup run once.
void StartWorkers()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    Sys_InitMainThread();
    Dvar_Init();
    Dvar_DeclareBool("r_smp_worker", true, 0, "Process renderer front end in a separate thread");
    Dvar_DeclareBool("sys_smp_allowed", true, 0, "");
    Sys_InitBackendEvents();
    // The handler is registered before the threads start, so no worker can meet a command without
    // one.
    Sys_RegisterWorkerHandler(WRKCMD_DPVS_ENT, WorkerJob);
    Sys_StartWorkerThreads();
    Sys_SetWorkerRunning(0, true);
    Sys_SetWorkerRunning(1, true);
}

bool QueuesIdle(void *)
{
    return Sys_WorkerQueuesIdle();
}

void RunQueueBatch()
{
    DpvsCommand c = {};
    for (int i = 0; i < kBatch; ++i)
    {
        c.words[0] = static_cast<uint32_t>(i);
        Sys_WorkerPushCommand(WRKCMD_DPVS_ENT, &c);
    }
    Sys_WorkerWaitUntil(QueuesIdle, nullptr, true);
}

// The comparison: a plain locked deque with two consumers.
struct LockedDeque
{
    std::mutex mutex;
    std::condition_variable cond;
    std::deque<DpvsCommand> commands;
    // Counts commands queued or still running. An empty deque is not enough to end a batch, since
    // a consumer may have popped the last command and not finished it.
    std::atomic<int> pending{0};
};

LockedDeque &Deque()
{
    // The deque is heap-allocated and not freed: the detached consumers use it until the process
    // ends, so no static destructor may destroy it under them.
    static LockedDeque *d = [] {
        LockedDeque *d = new LockedDeque();
        for (int t = 0; t < 2; ++t)
        {
            std::thread([d] {
                for (;;)
                {
                    DpvsCommand c;
                    {
                        std::unique_lock<std::mutex> lock(d->mutex);
                        d->cond.wait(lock, [d] { return !d->commands.empty(); });
                        c = d->commands.front();
                        d->commands.pop_front();
                    }
                    // The job runs outside the lock, so the consumers and the helping thread can
                    // work in parallel.
                    RunJob(c);
                    d->pending.fetch_sub(1, std::memory_order_release);
                }
            }).detach();
        }
        return d;
    }();
    return *d;
}

void RunDequeBatch()
{
    LockedDeque &d = Deque();
    DpvsCommand c = {};
    for (int i = 0; i < kBatch; ++i)
    {
        c.words[0] = static_cast<uint32_t>(i);
        // Raised before the push; a consumer could otherwise finish the command first and take the
        // count below zero.
        d.pending.fetch_add(1, std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            d.commands.push_back(c);
        }
        d.cond.notify_one();
    }
    // The waiting thread helps, as a thread waiting on the worker queues does.
    while (d.pending.load(std::memory_order_acquire) > 0)
    {
        DpvsCommand mine;
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            // Empty but still pending, as when a consumer runs the last of the 1000 commands: the
            // lock is released and the count is read again.
            if (d.commands.empty())
                continue;
            mine = d.commands.front();
            d.commands.pop_front();
        }
        RunJob(mine);
        d.pending.fetch_sub(1, std::memory_order_release);
    }
}

void BM_WorkerQueueRoundTrip(benchmark::State &state)
{
    StartWorkers();
    for (auto _ : state)
        RunQueueBatch();
    state.SetItemsProcessed(state.iterations() * kBatch);
}
// Wall time is used because much of the work runs on other threads, which the main thread's CPU
// time would miss.
BENCHMARK(BM_WorkerQueueRoundTrip)->UseRealTime();

void BM_LockedDequeRoundTrip(benchmark::State &state)
{
    for (auto _ : state)
        RunDequeBatch();
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LockedDequeRoundTrip)->UseRealTime();

void BM_QueueVersusDeque(benchmark::State &state)
{
    StartWorkers();
    using Clock = std::chrono::steady_clock;
    double queueSeconds = 0, dequeSeconds = 0;
    for (auto _ : state)
    {
        const auto a = Clock::now();
        RunQueueBatch();
        const auto b = Clock::now();
        // Running both batches in each iteration exposes them to similar machine conditions.
        RunDequeBatch();
        const auto c = Clock::now();
        queueSeconds += std::chrono::duration<double>(b - a).count();
        dequeSeconds += std::chrono::duration<double>(c - b).count();
    }
    // For example, 0.002 s over 10 iterations is 0.002 * 1e9 / 10000 = 200 ns per command.
    state.counters["queue_ns_per_cmd"] = queueSeconds * 1e9 / (state.iterations() * kBatch);
    state.counters["deque_ns_per_cmd"] = dequeSeconds * 1e9 / (state.iterations() * kBatch);
    state.counters["throughput_ratio"] = dequeSeconds / queueSeconds;
}
BENCHMARK(BM_QueueVersusDeque)->UseRealTime();

} // namespace
