// The worker-command queues.
//
// Each kind has one ring of `capacity` slots of `elementSize` bytes. A push
// first reserves (reserved += 1, refused when the ring is full), then takes a
// slot by advancing writeOffset, copies the command in, and publishes it: slots
// become visible strictly in the order they were taken (publishedOffset moves
// from one slot to the next), and only then does `available` count it. A taker
// claims with `available`, copies the command at readIndex out and moves
// readIndex past it by compare-exchange, so each command runs exactly once;
// `reserved` drops when the command has run.
//
// Why a slot is never overwritten before it is copied out: a pusher writing
// slot s holds a reservation; if slot s - capacity were still uncopied, every
// slot from there to s - 1 would be uncopied too (copies go in slot order) and
// still reserved, which with the pusher's own makes capacity + 1 reservations.
//
// Command bytes are moved as relaxed atomic 32-bit words (every element size
// is a multiple of 4): a taker that loses the race for readIndex may have read
// a slot that a pusher is already refilling, and discards that copy.
#include "universal/worker_cmds.h"

#include "universal/com_print.h"
#include "universal/dvar.h"
#include "universal/threads.h"
#include "win32/sys_clock.h"

#include <atomic>
#include <climits>
#include <cstring>

enum WorkerBusyTest
{
    WORKER_BUSY_NONE = 0,
    WORKER_BUSY_FX_PENDING = 1, // kinds 0 and 1 still have reserved commands
    WORKER_BUSY_GPU_FENCE = 2,  // the previous frame's GPU fence is pending
};

struct WorkerQueueDef
{
    const char *name;
    int elementSize;
    int capacity;
    WorkerBusyTest busy;
};

// constexpr: the ring storage below is sized from this table at compile time.
static constexpr WorkerQueueDef s_queueDefs[] = {
    {"fx spot light", 12, 1, WORKER_BUSY_NONE},
    {"fx non dependent", 12, 1, WORKER_BUSY_NONE},
    {"fx remaining", 12, 1, WORKER_BUSY_FX_PENDING},
    {"cell static", 12, 256, WORKER_BUSY_NONE},
    {"cell scene ent", 12, 512, WORKER_BUSY_NONE},
    {"cell dyn model", 12, 512, WORKER_BUSY_NONE},
    {"cell dyn brush", 12, 512, WORKER_BUSY_NONE},
    {"dpvs ent", 16, 2048, WORKER_BUSY_NONE},
    {"add scene ent", 4, 1, WORKER_BUSY_NONE},
    {"spot shadow ent", 8, 256, WORKER_BUSY_NONE},
    {"cookie", 16, 1, WORKER_BUSY_NONE},
    {"bound ent", 4, 256, WORKER_BUSY_NONE},
    {"skin ent", 4, 1024, WORKER_BUSY_NONE},
    {"fx verts", 68, 2, WORKER_BUSY_GPU_FENCE},
    {"mark verts", 12, 1, WORKER_BUSY_GPU_FENCE},
    {"smodelcache", 4, 512, WORKER_BUSY_GPU_FENCE},
    {"skin model", 28, 1024, WORKER_BUSY_GPU_FENCE},
};
static_assert(sizeof(s_queueDefs) / sizeof(s_queueDefs[0]) == WRKCMD_COUNT, "one row per worker command kind");

static constexpr int Sys_WorkerBufferWords()
{
    int words = 0;
    for (const WorkerQueueDef &def : s_queueDefs)
        words += def.elementSize / 4 * def.capacity;
    return words;
}

// Ring storage of all queues, in kind order.
constexpr int WORKER_BUFFER_WORDS = Sys_WorkerBufferWords();
constexpr int WORKER_CMD_MAX_WORDS = WORKER_CMD_MAX_SIZE / 4;

// One queue; each occupies its own 128 bytes so that the counters of
// different queues never share a cache line.
struct alignas(128) WorkerCmdQueue
{
    std::atomic<uint32_t> readIndex;   // running count of taken commands (slot = readIndex % capacity)
    std::atomic<int32_t> writeOffset;  // running byte offset of the next free slot
    int32_t publishedOffset;           // byte offset up to which slots are visible (atomic access only)
    std::atomic<int32_t> reserved;     // pushed and not yet finished
    std::atomic<int32_t> available;    // published and not yet taken
    int elementSize;
    uint32_t *buffer;
    int bufferBytes;
    int capacity;
};
static_assert(sizeof(WorkerCmdQueue) == 128, "a queue record fills one 128-byte line");

static WorkerCmdQueue s_queues[WRKCMD_COUNT];
static uint32_t s_buffers[WORKER_BUFFER_WORDS];

static std::atomic<int> s_lowestPending{INT_MAX};
static std::atomic<int> s_forcedQueue{-1};
static std::atomic<int> s_sleepingWorkers{0};

static std::atomic<WorkerCmdHandler> s_handlers[WRKCMD_COUNT];

// The dvars that switch the queues and the effect jobs. Dvar values are
// written on the main thread without a lock, so only the main thread reads
// the records; it publishes what it read in the two flags, which the other
// threads read. A push on the main thread publishes first, so a queued
// command never runs with settings older than its push.
static Dvar *s_smpWorkerDvar;
static Dvar *s_smpAllowedDvar;
static Dvar *s_fxEnableDvar;
static std::atomic<bool> s_queuesEnabled{false};
static std::atomic<bool> s_fxEnabled{true};

// ---------------------------------------------------------------------------
// Renderer hooks

static bool Sys_DefaultDeviceLost()
{
    return false;
}

static bool Sys_DefaultFencePending()
{
    return false;
}

// Until the renderer installs its own: at most one line a second.
static void Sys_DefaultWarnThrottled(int code, int value)
{
    static std::atomic<int> lastWarning{INT_MIN};
    const int now = Sys_ElapsedMsec();
    const int last = lastWarning.load(std::memory_order_relaxed);
    if (last != INT_MIN && Sys_MsecDiff(now, last) < 1000)
        return;
    lastWarning.store(now, std::memory_order_relaxed);
    if (code == WORKER_WARN_QUEUE_FULL)
        Com_PrintWarningChannel(CON_CHANNEL_SYSTEM, "Worker command queue '%s' is full\n", Sys_WorkerQueueName(value));
    else
        Com_PrintWarningChannel(CON_CHANNEL_SYSTEM, "Renderer warning %i (%i)\n", code, value);
}

static std::atomic<bool (*)()> s_deviceLost{Sys_DefaultDeviceLost};
static std::atomic<bool (*)()> s_fencePending{Sys_DefaultFencePending};
static std::atomic<void (*)(int, int)> s_warnThrottled{Sys_DefaultWarnThrottled};

void Sys_SetWorkerRendererHooks(const WorkerRendererHooks &hooks)
{
    s_deviceLost.store(hooks.deviceLost ? hooks.deviceLost : Sys_DefaultDeviceLost);
    s_fencePending.store(hooks.gpuFencePending ? hooks.gpuFencePending : Sys_DefaultFencePending);
    s_warnThrottled.store(hooks.warnThrottled ? hooks.warnThrottled : Sys_DefaultWarnThrottled);
}

// ---------------------------------------------------------------------------
// Table and set-up

static bool Sys_ValidKind(int kind)
{
    return kind >= 0 && kind < WRKCMD_COUNT;
}

const char *Sys_WorkerQueueName(int kind)
{
    return Sys_ValidKind(kind) ? s_queueDefs[kind].name : "";
}

int Sys_WorkerQueueElementSize(int kind)
{
    return Sys_ValidKind(kind) ? s_queueDefs[kind].elementSize : 0;
}

int Sys_WorkerQueueCapacity(int kind)
{
    return Sys_ValidKind(kind) ? s_queueDefs[kind].capacity : 0;
}

// Stores only a change: every push publishes, and a store would take the
// cache line from the workers, which may read counters that share it.
static void Sys_PublishFlag(std::atomic<bool> *flag, bool value)
{
    if (flag->load(std::memory_order_relaxed) != value)
        flag->store(value, std::memory_order_relaxed);
}

// Main thread only (elsewhere it does nothing): looks up the records still
// missing and publishes their values.
static void Sys_RefreshWorkerDvars()
{
    if (!Sys_IsMainThread())
        return;
    if (!s_smpWorkerDvar)
        s_smpWorkerDvar = Dvar_LookupByName("r_smp_worker");
    if (!s_smpAllowedDvar)
        s_smpAllowedDvar = Dvar_LookupByName("sys_smp_allowed");
    if (!s_fxEnableDvar)
        s_fxEnableDvar = Dvar_LookupByName("fx_enable");
    const bool queuesEnabled = s_smpWorkerDvar && s_smpAllowedDvar && s_smpWorkerDvar->current.enabled &&
                               s_smpAllowedDvar->current.enabled;
    Sys_PublishFlag(&s_queuesEnabled, queuesEnabled);
    Sys_PublishFlag(&s_fxEnabled, !s_fxEnableDvar || s_fxEnableDvar->current.enabled);
}

void Sys_RegisterWorkerHandler(WorkerCmdKind kind, WorkerCmdHandler handler)
{
    if (!Sys_ValidKind(kind))
        return;
    s_handlers[kind].store(handler);
    Sys_RefreshWorkerDvars();
}

void Sys_InitWorkerQueues()
{
    uint32_t *buffer = s_buffers;
    for (int kind = 0; kind < WRKCMD_COUNT; ++kind)
    {
        WorkerCmdQueue &q = s_queues[kind];
        q.elementSize = s_queueDefs[kind].elementSize;
        q.buffer = buffer;
        q.bufferBytes = s_queueDefs[kind].elementSize * s_queueDefs[kind].capacity;
        buffer += q.bufferBytes / 4;
        q.readIndex.store(0);
        q.writeOffset.store(q.bufferBytes);
        std::atomic_ref<int32_t>(q.publishedOffset).store(0);
        q.reserved.store(0);
        q.available.store(0);
        q.capacity = q.bufferBytes / q.elementSize;
    }
    s_lowestPending.store(INT_MAX);
    s_forcedQueue.store(-1);
    s_sleepingWorkers.store(0);
    Sys_InitEvent(Sys_BackendEvent(BACKEND_EVENT_WORKER_WAKE), true, false);
    // Looked up afresh: a dvar store started again since the last set-up
    // holds new records.
    s_smpWorkerDvar = nullptr;
    s_smpAllowedDvar = nullptr;
    s_fxEnableDvar = nullptr;
    Sys_RefreshWorkerDvars();
}

bool Sys_WorkerQueuesEnabled()
{
    Sys_RefreshWorkerDvars();
    return s_queuesEnabled.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Scheduling helpers

static void Sys_LowerLowestPending(int kind)
{
    int seen = s_lowestPending.load();
    while (kind < seen && !s_lowestPending.compare_exchange_weak(seen, kind))
    {
    }
}

static void Sys_WakeSleepers()
{
    if (s_sleepingWorkers.load() > 0)
        Sys_SetEvent(Sys_BackendEvent(BACKEND_EVENT_WORKER_WAKE));
}

static void Sys_NotifyWorkers(int kind)
{
    Sys_LowerLowestPending(kind);
    Sys_WakeSleepers();
}

bool Sys_WorkerQueueBusy(int kind)
{
    if (!Sys_ValidKind(kind))
        return false;
    switch (s_queueDefs[kind].busy)
    {
    case WORKER_BUSY_FX_PENDING:
        return s_queues[WRKCMD_FX_SPOT_LIGHT].reserved.load() > 0 ||
               s_queues[WRKCMD_FX_NON_DEPENDENT].reserved.load() > 0;
    case WORKER_BUSY_GPU_FENCE:
        return s_fencePending.load()();
    default:
        return false;
    }
}

static void Sys_CopyCommandIn(uint32_t *slot, const void *command, int words)
{
    uint32_t local[WORKER_CMD_MAX_WORDS];
    memcpy(local, command, static_cast<size_t>(words) * 4);
    for (int i = 0; i < words; ++i)
        std::atomic_ref<uint32_t>(slot[i]).store(local[i], std::memory_order_relaxed);
}

static void Sys_CopyCommandOut(uint32_t *out, uint32_t *slot, int words)
{
    for (int i = 0; i < words; ++i)
        out[i] = std::atomic_ref<uint32_t>(slot[i]).load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Push and run

// Commands running on this thread (a thread helping the workers runs them
// too); an error inside one cannot be recovered from.
static thread_local int s_runningCommands;

struct WorkerCmdRunScope
{
    WorkerCmdRunScope() { ++s_runningCommands; }
    ~WorkerCmdRunScope() { --s_runningCommands; }
};

bool Sys_RunningWorkerCommand()
{
    return s_runningCommands > 0;
}

void Sys_WorkerRunCommand(int kind, void *command)
{
    if (!Sys_ValidKind(kind))
        return;
    Sys_NotifyWorkers(kind);
    const WorkerCmdRunScope running;
    WorkerCmdHandler handler = s_handlers[kind].load(std::memory_order_acquire);
    switch (kind)
    {
    case WRKCMD_FX_SPOT_LIGHT:
        if (handler)
            handler(command);
        Sys_SetEvent(Sys_BackendEvent(BACKEND_EVENT_SPOTLIGHT_DONE));
        break;
    case WRKCMD_FX_NON_DEPENDENT:
        Sys_RefreshWorkerDvars();
        if (handler && s_fxEnabled.load(std::memory_order_relaxed))
            handler(command);
        Sys_SetEvent(Sys_BackendEvent(BACKEND_EVENT_EFFECTS_DONE));
        break;
    case WRKCMD_FX_VERTS:
    case WRKCMD_MARK_VERTS:
        if (handler && !s_deviceLost.load()())
            handler(command);
        break;
    default:
        if (handler)
            handler(command);
        break;
    }
}

// A full queue runs the command on the caller once its busy test clears. A
// kind whose test waits for the effects queues serves those queues itself:
// when no worker runs, nothing else would ever finish them.
static void Sys_RunCommandInline(int kind, const void *command)
{
    uint32_t local[WORKER_CMD_MAX_WORDS];
    memcpy(local, command, static_cast<size_t>(s_queueDefs[kind].elementSize));
    while (Sys_WorkerQueueBusy(kind))
    {
        bool served = false;
        if (s_queueDefs[kind].busy == WORKER_BUSY_FX_PENDING)
        {
            served |= Sys_WorkerTakeCommands(WRKCMD_FX_SPOT_LIGHT);
            served |= Sys_WorkerTakeCommands(WRKCMD_FX_NON_DEPENDENT);
        }
        if (!served)
            Sys_SleepMsec(1);
    }
    Sys_WorkerRunCommand(kind, local);
}

void Sys_WorkerPushCommand(int kind, const void *command)
{
    if (!Sys_ValidKind(kind))
        return;
    WorkerCmdQueue &q = s_queues[kind];
    // Queues that were never set up (no workers started) run everything inline.
    if (q.capacity > 0 && Sys_WorkerQueuesEnabled())
    {
        if (q.reserved.fetch_add(1) < q.capacity)
        {
            const int32_t old = q.writeOffset.fetch_add(q.elementSize);
            const int32_t offset = old % q.bufferBytes;
            if (offset == 0)
                q.writeOffset.fetch_sub(q.bufferBytes);
            Sys_CopyCommandIn(q.buffer + offset / 4, command, q.elementSize / 4);
            const int32_t next = offset + q.elementSize == q.bufferBytes ? 0 : offset + q.elementSize;
            Sys_SpinCompareExchange(&q.publishedOffset, offset, next);
            q.available.fetch_add(1);
            Sys_NotifyWorkers(kind);
            return;
        }
        q.reserved.fetch_sub(1);
        if (kind != WRKCMD_SMODEL_CACHE)
            s_warnThrottled.load()(WORKER_WARN_QUEUE_FULL, kind);
    }
    Sys_RunCommandInline(kind, command);
}

// ---------------------------------------------------------------------------
// Take

// Claims one published command; false when the queue is empty. A claim that
// finds nothing is given back; when the give-back shows that commands were
// published meanwhile, the claim is tried again.
static bool Sys_ClaimOne(WorkerCmdQueue &q)
{
    for (;;)
    {
        if (q.available.fetch_sub(1) > 0)
            return true;
        if (q.available.fetch_add(1) + 1 <= 0)
            return false;
    }
}

bool Sys_WorkerTakeCommands(int kind)
{
    if (!Sys_ValidKind(kind))
        return false;
    WorkerCmdQueue &q = s_queues[kind];
    if (!Sys_ClaimOne(q))
        return false;

    const int words = q.elementSize / 4;
    const uint32_t capacity = static_cast<uint32_t>(q.capacity);
    uint32_t commands[WORKER_CMD_BATCH * WORKER_CMD_MAX_WORDS];

    if (s_queueDefs[kind].busy != WORKER_BUSY_NONE)
    {
        uint32_t read = q.readIndex.load();
        for (;;)
        {
            Sys_CopyCommandOut(commands, q.buffer + (read % capacity) * static_cast<uint32_t>(words), words);
            if (Sys_WorkerQueueBusy(kind))
            {
                q.available.fetch_add(1);
                return false;
            }
            if (q.readIndex.compare_exchange_strong(read, read + 1))
                break;
        }
        Sys_WorkerRunCommand(kind, commands);
        q.reserved.fetch_sub(1);
    }
    else
    {
        int count = 1;
        if (q.available.fetch_sub(WORKER_CMD_BATCH - 1) >= WORKER_CMD_BATCH - 1)
            count = WORKER_CMD_BATCH;
        else
            q.available.fetch_add(WORKER_CMD_BATCH - 1);
        uint32_t read = q.readIndex.load();
        for (;;)
        {
            for (int i = 0; i < count; ++i)
                Sys_CopyCommandOut(commands + i * words, q.buffer + ((read + i) % capacity) * static_cast<uint32_t>(words),
                                   words);
            if (q.readIndex.compare_exchange_strong(read, read + static_cast<uint32_t>(count)))
                break;
        }
        for (int i = 0; i < count; ++i)
            Sys_WorkerRunCommand(kind, commands + i * words);
        q.reserved.fetch_sub(count);
    }
    Sys_WakeSleepers();
    return true;
}

// ---------------------------------------------------------------------------
// Drain, serve and wait

// One scan over the queues by priority. With a predicate, stops as soon as it
// holds (returns 1); otherwise returns 0 when a round took nothing and began
// at kind 0, or -1 when the calling worker must stop for its run gate.
static int Sys_WorkerScan(WorkerPredicate predicate, void *context)
{
    for (;;)
    {
        if (predicate && predicate(context))
            return 1;
        bool took = false;
        const int forced = s_forcedQueue.load();
        if (forced >= 0)
        {
            while (s_queues[forced].available.load() > 0 && Sys_WorkerTakeCommands(forced))
            {
                took = true;
                if (predicate && predicate(context))
                    return 1;
                if (Sys_WorkerShouldYield())
                    return -1;
            }
        }
        int start = s_lowestPending.load();
        if (start == INT_MAX)
            start = 0;
        const int roundStart = start;
        bool restart;
        do
        {
            restart = false;
            for (int kind = start; kind < WRKCMD_COUNT; ++kind)
            {
                while (s_queues[kind].available.load() > 0 && Sys_WorkerTakeCommands(kind))
                {
                    took = true;
                    if (predicate && predicate(context))
                        return 1;
                    if (Sys_WorkerShouldYield())
                        return -1;
                }
                const int lowest = s_lowestPending.load();
                if (lowest < kind)
                {
                    start = lowest;
                    restart = true;
                    break;
                }
                int expected = kind;
                s_lowestPending.compare_exchange_strong(expected, INT_MAX);
            }
        } while (restart);
        if (!took && roundStart == 0)
            return 0;
    }
}

void Sys_WorkerDrain()
{
    Sys_ResetEvent(Sys_BackendEvent(BACKEND_EVENT_WORKER_WAKE));
    Sys_WorkerScan(nullptr, nullptr);
}

bool Sys_WorkerServeUntil(WorkerPredicate predicate, void *context)
{
    return Sys_WorkerScan(predicate, context) == 1;
}

void Sys_WorkerWaitUntil(WorkerPredicate predicate, void *context, bool mayBlock)
{
    if (predicate(context))
        return;
    for (;;)
    {
        if (Sys_WorkerServeUntil(predicate, context))
            return;
        if (!mayBlock)
            return;
        s_sleepingWorkers.fetch_add(1);
        Sys_WaitEvent(Sys_BackendEvent(BACKEND_EVENT_WORKER_WAKE), 1);
        s_sleepingWorkers.fetch_sub(1);
        if (predicate(context))
            return;
    }
}

static bool Sys_QueueHasNoReserved(void *context)
{
    const int kind = static_cast<int>(reinterpret_cast<intptr_t>(context));
    return s_queues[kind].reserved.load() == 0;
}

void Sys_WorkerFlushQueue(int kind)
{
    if (!Sys_ValidKind(kind))
        return;
    s_forcedQueue.store(kind);
    if (s_queues[kind].reserved.load() > 0)
    {
        Sys_NotifyWorkers(kind);
        Sys_WorkerWaitUntil(Sys_QueueHasNoReserved, reinterpret_cast<void *>(static_cast<intptr_t>(kind)), true);
    }
    s_forcedQueue.store(-1);
}

bool Sys_WorkerQueuesIdle()
{
    for (const WorkerCmdQueue &q : s_queues)
    {
        if (q.reserved.load() > 0)
            return false;
    }
    return true;
}

int Sys_WorkerQueueReserved(int kind)
{
    return Sys_ValidKind(kind) ? s_queues[kind].reserved.load() : 0;
}

int Sys_WorkerQueueAvailable(int kind)
{
    return Sys_ValidKind(kind) ? s_queues[kind].available.load() : 0;
}

int Sys_WorkerSleepingCount()
{
    return s_sleepingWorkers.load();
}

// ---------------------------------------------------------------------------
// The worker loop

void Sys_WorkerThreadLoop(int index)
{
    const int worker = index - THREAD_WORKER0;
    for (;;)
    {
        Sys_WaitWorkerRunGate(worker);
        s_sleepingWorkers.fetch_add(1);
        Sys_WaitEvent(Sys_BackendEvent(BACKEND_EVENT_WORKER_WAKE), 1);
        s_sleepingWorkers.fetch_sub(1);
        Sys_WorkerDrain();
    }
}
