// Thread slots, the common thread entry, per-thread data, affinity, events and
// the atomic helpers.
//
// A created thread starts at a start gate: the creator fills the slot, then
// opens the gate, so the thread never runs before its slot is complete. POSIX
// has no way to suspend another thread, so the fatal exit closes a process-wide
// gate instead: every created thread stops for good at its next check (between
// worker commands, or wherever its body calls Sys_CheckThreadGate).
#include "universal/threads.h"

#include "universal/com_error.h"
#include "universal/com_main.h"
#include "universal/com_print.h"
#include "universal/dvar.h"
#include "universal/worker_cmds.h"
#include "win32/sys_main.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Tells the processor that this is a spin loop, which eases the load on a sibling hyper-thread.
#define SYS_SPIN_PAUSE() _mm_pause()
#else
#define SYS_SPIN_PAUSE() ((void)0)
#endif

// Indexed by ThreadIndex, so the order must follow that enum.
static const char *const s_threadNames[THREAD_COUNT] = {
    "Main", "Backend", "Worker0", "Worker1", "Cinematic", "Database",
};

// One slot per ThreadIndex. The creator fills it while the new thread waits at startGate; after
// that the thread only clears running.
struct ThreadSlot
{
    pthread_t handle;
    ThreadFunc func;
    std::atomic<bool> started;
    std::atomic<bool> running; // false once a body has returned (tests only)
    SysEvent startGate;  // manual: opened once the slot is filled
    int niceIncrement;   // applied by the thread itself (lower priority)
};

// Everything the threads share lives in one record that is never destroyed:
// threads are never ended, so they may still use it while the process exits.
struct ThreadState
{
    ThreadSlot slots[THREAD_COUNT];
    ThreadData data[THREAD_COUNT];

    // The fatal exit's gate: once closed, every created thread but the one
    // that closed it stops at its next check.
    std::atomic<bool> suspended;
    // Lets Sys_CheckThreadGate pass the thread that closed the gate, which still has to carry out
    // the exit.
    std::atomic<pthread_t> suspendingThread;
    std::mutex suspendMutex;
    std::condition_variable suspendCond;

    // Worker run gates: a held worker waits here between commands.
    std::atomic<bool> workerRunning[2];
    std::atomic<bool> workerParked[2]; // waiting at its closed gate (tests only)
    // Gives a held worker something to sleep on. The decision to run rests on workerRunning, not
    // on this event.
    SysEvent workerGate[2];

    SysEvent backendEvents[BACKEND_EVENT_COUNT];
    SysEvent databaseEvents[DATABASE_EVENT_COUNT];
    SysEvent cinematicEvents[2];
    std::atomic<bool> backendParked;
};

static ThreadState &Sys_ThreadState()
{
    // Created by the first caller; the language makes this initialisation safe when several
    // threads arrive together.
    static ThreadState *state = new ThreadState();
    return *state;
}

// Null on a thread that has not gone through Sys_SetThreadData, which is how threads without a
// slot are told apart.
static thread_local ThreadData *t_threadData;

// ---------------------------------------------------------------------------
// Events

void Sys_InitEvent(SysEvent *event, bool manualReset, bool initiallySet)
{
    // Sets the state without waking anyone, so an event has to be initialised before a thread
    // waits on it.
    std::lock_guard<std::mutex> lock(event->mutex);
    event->manualReset = manualReset;
    event->signaled.store(initiallySet);
}

void Sys_SetEvent(SysEvent *event)
{
    // A set manual-reset event has nothing to wake: every waiter has seen it.
    if (event->manualReset && event->signaled.load(std::memory_order_acquire))
        return;
    {
        // The flag changes under the mutex so that a waiter which has just tested it, but is not
        // yet asleep, cannot miss the notification.
        std::lock_guard<std::mutex> lock(event->mutex);
        event->signaled.store(true);
    }
    // Wakes all waiters even for an auto-reset event. The first to get the mutex clears the flag;
    // the others find it clear and go back to sleep.
    event->cond.notify_all();
}

void Sys_ResetEvent(SysEvent *event)
{
    if (!event->signaled.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(event->mutex);
    event->signaled.store(false);
}

bool Sys_WaitEvent(SysEvent *event, int timeoutMsec)
{
    std::unique_lock<std::mutex> lock(event->mutex);
    // A relaxed load is enough because the predicate runs with the mutex held.
    const auto isSet = [event] { return event->signaled.load(std::memory_order_relaxed); };
    // A negative timeout waits without limit, and 0 merely polls. False means that the time ran
    // out with the event still clear.
    if (timeoutMsec < 0)
        event->cond.wait(lock, isSet);
    else if (!event->cond.wait_for(lock, std::chrono::milliseconds(timeoutMsec), isSet))
        return false;
    // An auto-reset event is used up here, still under the mutex, so one set lets one waiter
    // through.
    if (!event->manualReset)
        event->signaled.store(false);
    return true;
}

bool Sys_IsEventSet(SysEvent *event)
{
    // Looks without consuming, so an auto-reset event stays set for its real waiter.
    return event->signaled.load(std::memory_order_acquire);
}

// ---------------------------------------------------------------------------
// Slots and entry

static void Sys_SetThreadData(int index)
{
    Sys_ThreadState().data[index].index = index;
    t_threadData = &Sys_ThreadState().data[index];
}

// Fills the main thread's slot by hand, since that thread does not pass through Sys_ThreadEntry.
// It must run on the main thread itself: both pthread_self and the thread-local pointer refer to
// the caller.
void Sys_InitMainThread()
{
    Sys_ThreadState().slots[THREAD_MAIN].handle = pthread_self();
    Sys_ThreadState().slots[THREAD_MAIN].func = nullptr;
    Sys_ThreadState().slots[THREAD_MAIN].started.store(true);
    Sys_ThreadState().slots[THREAD_MAIN].running.store(true);
    Sys_SetThreadData(THREAD_MAIN);
    // Done here so that the CPU count is known before Sys_StartDatabaseThread uses it to choose a
    // priority.
    Sys_DetectCpus();
}

void Sys_NameThread(const char *name)
{
    // The system keeps at most 15 characters of a thread's name.
    char shortName[16];
    // Cut here because pthread_setname_np rejects a longer name instead of shortening it.
    snprintf(shortName, sizeof(shortName), "%s", name);
    pthread_setname_np(pthread_self(), shortName);
}

// Packs the body and its index into the single pointer that Com_CallWithErrorFrame hands on. It
// lives on the thread's own stack for the length of the call.
struct ThreadBodyCall
{
    ThreadFunc func;
    int index;
};

static void Sys_RunThreadBody(void *context)
{
    ThreadBodyCall *call = static_cast<ThreadBodyCall *>(context);
    call->func(call->index);
}

// The start routine of every created thread.
static void *Sys_ThreadEntry(void *arg)
{
    const int index = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    ThreadSlot &slot = Sys_ThreadState().slots[index];
    // The other slot fields may be read only after this wait.
    Sys_WaitEvent(&slot.startGate, -1);
    Sys_NameThread(s_threadNames[index]);
    // Set before the body runs, so that Sys_GetThreadIndex and the thread checks work from its
    // first line.
    Sys_SetThreadData(index);
    // On Linux a thread id given to setpriority changes that one thread, not the process. That is
    // why the thread does it itself. A positive value lowers the priority and needs no privilege.
    if (slot.niceIncrement)
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), slot.niceIncrement);
    ThreadBodyCall call = {slot.func, index};
    if (!Com_CallWithErrorFrame(Sys_RunThreadBody, &call))
    {
        // An error that reaches the bottom of a thread other than the main one
        // cannot be recovered from: the process ends.
        Com_FatalExit("%s", Com_ErrorMessageShown());
    }
    // Only running is cleared. The slot stays started, so Sys_CreateThread keeps refusing it.
    slot.running.store(false);
    return nullptr;
}

// Returns false for the main slot, an index out of range, a null body, a slot already started or a
// failed pthread_create. After a failed create the slot is still unstarted and can be tried again.
bool Sys_CreateThread(ThreadIndex index, ThreadFunc body)
{
    if (index <= THREAD_MAIN || index >= THREAD_COUNT || !body)
        return false;
    ThreadSlot &slot = Sys_ThreadState().slots[index];
    if (slot.started.load())
        return false;
    // The gate must be closed before the thread exists, or it could run on with a half-filled
    // slot.
    Sys_InitEvent(&slot.startGate, true, false);
    slot.func = body;
    pthread_t handle;
    // The index travels inside the pointer value itself, so no argument has to outlive this call.
    if (pthread_create(&handle, nullptr, Sys_ThreadEntry, reinterpret_cast<void *>(static_cast<intptr_t>(index))) != 0)
        return false;
    // Threads are never joined: they live until the process ends.
    pthread_detach(handle);
    slot.handle = handle;
    // Set before the gate opens. Otherwise a short body could return and clear the flag first, and
    // this store would then mark a finished thread as running.
    slot.running.store(true);
    slot.started.store(true);
    Sys_SetEvent(&slot.startGate);
    return true;
}

int Sys_GetThreadIndex()
{
    return t_threadData ? t_threadData->index : THREAD_NONE;
}

bool Sys_IsThread(ThreadIndex index)
{
    return t_threadData && t_threadData->index == index;
}

bool Sys_IsMainThread()
{
    return Sys_IsThread(THREAD_MAIN);
}

bool Sys_IsRenderThread()
{
    return Sys_IsThread(THREAD_BACKEND);
}

bool Sys_IsDatabaseThread()
{
    return Sys_IsThread(THREAD_DATABASE);
}

bool Sys_ThreadStarted(ThreadIndex index)
{
    return index >= 0 && index < THREAD_COUNT && Sys_ThreadState().slots[index].started.load();
}

const char *Sys_ThreadName(ThreadIndex index)
{
    return index >= 0 && index < THREAD_COUNT ? s_threadNames[index] : "";
}

ThreadData *Sys_GetThreadData()
{
    return t_threadData;
}

ThreadData *Sys_GetThreadDataForSlot(ThreadIndex index)
{
    // Gives the record whether or not the slot's thread has been started.
    return index >= 0 && index < THREAD_COUNT ? &Sys_ThreadState().data[index] : nullptr;
}

// ---------------------------------------------------------------------------
// Events of the threads


void Sys_InitBackendEvents()
{
    struct EventState
    {
        bool manualReset;
        bool initiallySet;
    };
    // Rows follow the order of BackendEvent. The two auto-reset rows, acknowledgement and request,
    // are used up by a single wait; the others stay set until someone resets them.
    static const EventState states[BACKEND_EVENT_COUNT] = {
        {false, false}, // park acknowledgement
        {true, true},   // frame event A
        {true, false},  // device lent
        {true, true},   // back end ready
        {false, false}, // back-end request
        {true, false},  // worker wake
        {true, true},   // spot-light effect done
        {true, true},   // effects update done
    };
    for (int i = 0; i < BACKEND_EVENT_COUNT; ++i)
        Sys_InitEvent(&Sys_ThreadState().backendEvents[i], states[i].manualReset, states[i].initiallySet);
}

SysEvent *Sys_BackendEvent(BackendEvent which)
{
    return &Sys_ThreadState().backendEvents[which];
}

SysEvent *Sys_DatabaseEvent(DatabaseEvent which)
{
    return &Sys_ThreadState().databaseEvents[which];
}

SysEvent *Sys_CinematicEvent(int which)
{
    // The mask keeps the index inside the array of two: 2 gives 0 and 3 gives 1.
    return &Sys_ThreadState().cinematicEvents[which & 1];
}

bool Sys_StartBackendThread(ThreadFunc body)
{
    // Events come before the thread, because the body may wait on them as soon as it starts.
    Sys_InitBackendEvents();
    return Sys_CreateThread(THREAD_BACKEND, body);
}

bool Sys_StartDatabaseThread(ThreadFunc body)
{
    // Work-queued is auto-reset and starts clear, so the first wait blocks until work arrives. The
    // other three start set, so a wait on them before any load returns at once.
    Sys_InitEvent(&Sys_ThreadState().databaseEvents[DATABASE_EVENT_WORK_QUEUED], false, false);
    Sys_InitEvent(&Sys_ThreadState().databaseEvents[DATABASE_EVENT_RESULTS_READY], true, true);
    Sys_InitEvent(&Sys_ThreadState().databaseEvents[DATABASE_EVENT_IDLE], true, true);
    Sys_InitEvent(&Sys_ThreadState().databaseEvents[DATABASE_EVENT_READ_ALLOWED], true, true);
    // On one CPU the loader yields to the main thread. Raising a thread above
    // normal needs privileges a game does not have, so with more CPUs the
    // loader keeps the normal priority.
    Sys_ThreadState().slots[THREAD_DATABASE].niceIncrement = Sys_CpuCount() < 2 ? 2 : 0;
    return Sys_CreateThread(THREAD_DATABASE, body);
}

bool Sys_StartCinematicThread(ThreadFunc body)
{
    Sys_InitEvent(&Sys_ThreadState().cinematicEvents[0], true, true);
    Sys_InitEvent(&Sys_ThreadState().cinematicEvents[1], true, false);
    return Sys_CreateThread(THREAD_CINEMATIC, body);
}

void Sys_StartWorkerThreads()
{
    // With the setting off neither the queues nor the worker threads are set up.
    if (!Dvar_ReadBoolByName("sys_smp_allowed"))
        return;
    Sys_InitWorkerQueues();
    for (int i = 0; i < 2; ++i)
    {
        // The gate starts from the current flag, so a Sys_SetWorkerRunning made before this call
        // is kept.
        Sys_InitEvent(&Sys_ThreadState().workerGate[i], true, Sys_ThreadState().workerRunning[i].load());
        // Creation also fails for a slot already started, so calling this function twice ends in
        // the fatal error.
        if (!Sys_CreateThread(static_cast<ThreadIndex>(THREAD_WORKER0 + i), Sys_WorkerThreadLoop))
            Com_Error(ERR_FATAL, "Failed to create thread");
    }
}

void Sys_SetWorkerRunning(int workerIndex, bool running)
{
    if (workerIndex < 0 || workerIndex > 1)
        return;
    // The flag changes before the event, so a worker woken by the gate already reads true and
    // leaves its loop.
    Sys_ThreadState().workerRunning[workerIndex].store(running);
    if (running)
        Sys_SetEvent(&Sys_ThreadState().workerGate[workerIndex]);
    else
        Sys_ResetEvent(&Sys_ThreadState().workerGate[workerIndex]);
}

bool Sys_WorkerRunning(int workerIndex)
{
    return workerIndex >= 0 && workerIndex <= 1 && Sys_ThreadState().workerRunning[workerIndex].load();
}

void Sys_WaitWorkerRunGate(int workerIndex)
{
    std::atomic<bool> &parked = Sys_ThreadState().workerParked[workerIndex];
    for (;;)
    {
        // Cleared before the gate is read: whoever closes the gate and then
        // sees the worker parked knows it runs no command until it opens.
        parked.store(false);
        // This load and the store above use the default sequentially consistent order. With a
        // weaker one the load could take effect first, and a worker could run while still shown as
        // parked.
        if (Sys_ThreadState().workerRunning[workerIndex].load())
            return;
        parked.store(true);
        // A held worker checks the exit gate too, so it stops for a fatal exit like a busy one.
        Sys_CheckThreadGate();
        // The limit of 100 ms brings the worker back to the check above regularly; closing the
        // exit gate does not set this event.
        Sys_WaitEvent(&Sys_ThreadState().workerGate[workerIndex], 100);
    }
}

bool Sys_WorkerParkedForTests(int workerIndex)
{
    return workerIndex >= 0 && workerIndex <= 1 && Sys_ThreadState().workerParked[workerIndex].load();
}

// Asked by worker code in the middle of a command. On other threads it is always false. On a
// worker it may not return at all, as it passes the exit gate first.
bool Sys_WorkerShouldYield()
{
    const int index = Sys_GetThreadIndex();
    if (index != THREAD_WORKER0 && index != THREAD_WORKER1)
        return false;
    Sys_CheckThreadGate();
    return !Sys_ThreadState().workerRunning[index - THREAD_WORKER0].load();
}

void Sys_ApplyWorkerRunStates()
{
    Dvar *workers[2] = {Dvar_LookupByName("r_smp_worker_thread0"), Dvar_LookupByName("r_smp_worker_thread1")};
    bool changed = false;
    for (Dvar *dvar : workers)
        changed |= dvar && dvar->modified;
    // Without a changed setting the call ends after two lookups and the render thread is not
    // synchronised.
    if (!changed)
        return;
    Com_SyncRenderThread();
    for (int i = 0; i < 2; ++i)
    {
        if (!workers[i] || !workers[i]->modified)
            continue;
        // Cleared before the value is read, so a change made in between raises the mark again and
        // is picked up by the next call.
        workers[i]->modified = 0;
        Sys_SetWorkerRunning(i, workers[i]->current.enabled);
    }
    // Undoes Sys_ParkRenderBackend by setting the event that it had cleared. The exchange makes
    // sure that one park is answered by one set.
    if (Sys_ThreadState().backendParked.exchange(false))
        Sys_SetEvent(&Sys_ThreadState().backendEvents[BACKEND_EVENT_DEVICE_LENT]);
}

// Only closes the gate and returns at once; the other threads may run on until their next check.
// The thread is stored before the flag, so whoever sees the flag also sees whom to let pass.
void Sys_SuspendOtherThreads()
{
    Sys_ThreadState().suspendingThread.store(pthread_self());
    Sys_ThreadState().suspended.store(true);
}

bool Sys_ThreadsSuspended()
{
    return Sys_ThreadState().suspended.load();
}

void Sys_CheckThreadGate()
{
    // The usual path costs one atomic load, so the check can sit in busy loops.
    if (!Sys_ThreadState().suspended.load(std::memory_order_acquire))
        return;
    if (pthread_equal(Sys_ThreadState().suspendingThread.load(), pthread_self()))
        return;
    std::unique_lock<std::mutex> lock(Sys_ThreadState().suspendMutex);
    // The wait ends only through Sys_EndThreadSuspensionForTests; in a real fatal exit the thread
    // stays here until the process is gone.
    Sys_ThreadState().suspendCond.wait(lock, [] { return !Sys_ThreadState().suspended.load(); });
}

void Sys_EndThreadSuspensionForTests()
{
    {
        // Taken so that a thread between its test of the flag and its sleep cannot miss the
        // wake-up.
        std::lock_guard<std::mutex> lock(Sys_ThreadState().suspendMutex);
        Sys_ThreadState().suspended.store(false);
    }
    Sys_ThreadState().suspendCond.notify_all();
}

void Sys_ReleaseThreadSlotForTests(ThreadIndex index)
{
    if (!Sys_ThreadStarted(index) || index == THREAD_MAIN)
        return;
    ThreadSlot &slot = Sys_ThreadState().slots[index];
    // Spins until the body has returned, so the caller must already have told it to finish; a body
    // that never returns hangs this call.
    while (slot.running.load())
        sched_yield();
    slot.started.store(false);
}

// Waits for the back end to be ready, asks it to park and returns once it has acknowledged.
// Sys_ApplyWorkerRunStates later lets it go, guided by backendParked.
void Sys_ParkRenderBackend()
{
    Sys_WaitEvent(&Sys_ThreadState().backendEvents[BACKEND_EVENT_READY], -1);
    // Cleared before the request goes out, so the thread that answers cannot find the event still
    // set from an earlier round.
    Sys_ResetEvent(&Sys_ThreadState().backendEvents[BACKEND_EVENT_DEVICE_LENT]);
    Sys_SetEvent(&Sys_ThreadState().backendEvents[BACKEND_EVENT_REQUEST]);
    Sys_WaitEvent(&Sys_ThreadState().backendEvents[BACKEND_EVENT_PARK_ACK], -1);
    Sys_ThreadState().backendParked.store(true);
}

bool Sys_BackendFrameEventIsSet()
{
    return Sys_IsEventSet(&Sys_ThreadState().backendEvents[BACKEND_EVENT_FRAME_A]);
}

bool Sys_DeviceLentIsSet()
{
    return Sys_IsEventSet(&Sys_ThreadState().backendEvents[BACKEND_EVENT_DEVICE_LENT]);
}

bool Sys_BackendRequestIsSet()
{
    return Sys_IsEventSet(&Sys_ThreadState().backendEvents[BACKEND_EVENT_REQUEST]);
}

// ---------------------------------------------------------------------------
// CPUs and affinity

static SysCpuInfo s_cpus = {1, 1, 1, {1, 1, 1, 1, 1}};
// Starts at 0, the mode in which no thread is pinned, so a first call with mode 0 changes nothing.
static int s_affinityMode;

// Spreads up to four roles over the usable CPUs. Entries 1 to 4 of cpuMask hold one CPU each;
// entry 0 is not filled. Role 1 gets the first usable CPU, role 2 the last, and roles 3 and 4 lie
// between.
SysCpuInfo Sys_ComputeCpuMasks(uint32_t allMask)
{
    SysCpuInfo info = {};
    info.allMask = allMask;
    int bits[SYS_MAX_CPUS];
    int n = 0;
    for (int i = 0; i < SYS_MAX_CPUS; ++i)
    {
        if (allMask & (1u << i))
            bits[n++] = i;
    }
    info.logicalCount = n;
    if (n < 2)
    {
        info.cpuCount = 1;
        // With fewer than two CPUs there is nothing to choose, so each role may run anywhere.
        for (int r = 1; r <= 4; ++r)
            info.cpuMask[r] = 0xFFFFFFFFu;
        return info;
    }
    info.cpuCount = n;
    info.cpuMask[1] = 1u << bits[0];
    info.cpuMask[2] = 1u << bits[n - 1];
    if (n == 3)
    {
        info.cpuMask[3] = 1u << bits[1];
    }
    else if (n == 4)
    {
        info.cpuMask[3] = 1u << bits[1];
        info.cpuMask[4] = 1u << bits[2];
    }
    else if (n >= 5)
    {
        // Spaces the two inner roles evenly. Eight CPUs give k = 2, so roles 1 to 4 get the CPUs
        // at positions 0, 7, 3 and 5; five give k = 1 and positions 0, 4, 2 and 3. The four never
        // coincide.
        const int k = (n - 2) / 3;
        info.cpuMask[3] = 1u << bits[k + 1];
        info.cpuMask[4] = 1u << bits[n - k - 1];
        // Capped at the number of masks, because Sys_AffinityMaskForSlot uses it as an index into
        // cpuMask. logicalCount keeps the real number.
        info.cpuCount = 4;
    }
    return info;
}

void Sys_DetectCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    uint32_t mask = 0;
    // Reads the calling thread's own mask, so a call made after that thread was pinned would count
    // only the CPUs it was pinned to.
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
    {
        for (int i = 0; i < SYS_MAX_CPUS; ++i)
        {
            if (CPU_ISSET(i, &set))
                mask |= 1u << i;
        }
    }
    // A failed query, or no usable CPU in the range, is treated as a single CPU.
    if (!mask)
        mask = 1;
    s_cpus = Sys_ComputeCpuMasks(mask);
}

const SysCpuInfo &Sys_GetCpuInfo()
{
    return s_cpus;
}

int Sys_CpuCount()
{
    return s_cpus.cpuCount;
}

// Mode 0 leaves threads on all CPUs, any other mode pins the main and back-end threads, and mode 2
// pins the rest as well. A result of 0 means that there is no mask for the slot, and the caller
// leaves it alone.
uint32_t Sys_AffinityMaskForSlot(const SysCpuInfo &cpus, int mode, ThreadIndex index)
{
    switch (index)
    {
    case THREAD_MAIN:
        return mode != 0 ? cpus.cpuMask[1] : cpus.allMask;
    case THREAD_BACKEND:
        return mode != 0 ? cpus.cpuMask[2] : cpus.allMask;
    case THREAD_DATABASE:
        if (mode != 2)
            return cpus.allMask;
        // With two CPUs role 3 has no mask, so the database thread shares the back end's CPU.
        return cpus.cpuCount >= 3 ? cpus.cpuMask[3] : cpus.cpuMask[2];
    case THREAD_CINEMATIC:
        // Takes the highest filled role: with four CPUs that is mask 4, shared with worker 1, and
        // with three it is mask 3, shared with worker 0.
        return mode == 2 ? cpus.cpuMask[cpus.cpuCount] : cpus.allMask;
    case THREAD_WORKER0:
        if (cpus.cpuCount <= 2)
            return 0;
        return mode == 2 ? cpus.cpuMask[3] : cpus.allMask;
    case THREAD_WORKER1:
        if (cpus.cpuCount <= 3)
            return 0;
        return mode == 2 ? cpus.cpuMask[4] : cpus.allMask;
    default:
        return 0;
    }
}

void Sys_ApplyThreadAffinity(int mode)
{
    // A repeat of the current mode returns here, so a mode reaches only the threads that run at
    // the moment of the change.
    if (s_cpus.cpuCount < 2 || mode == s_affinityMode)
        return;
    s_affinityMode = mode;
    for (int i = 0; i < THREAD_COUNT; ++i)
    {
        // Skips slots never started and bodies that have returned: the threads are detached, so
        // the handle of an ended one must not be used.
        if (!Sys_ThreadState().slots[i].running.load())
            continue;
        const uint32_t mask = Sys_AffinityMaskForSlot(s_cpus, mode, static_cast<ThreadIndex>(i)) & s_cpus.allMask;
        if (!mask)
            continue;
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c = 0; c < SYS_MAX_CPUS; ++c)
        {
            if (mask & (1u << c))
                CPU_SET(c, &set);
        }
        pthread_setaffinity_np(Sys_ThreadState().slots[i].handle, sizeof(set), &set);
    }
}

// ---------------------------------------------------------------------------
// Atomic helpers

uint32_t Sys_AtomicOr(uint32_t *word, uint32_t mask)
{
    // Returns the word as it was before, so the caller can tell whether its bits were already set.
    return std::atomic_ref<uint32_t>(*word).fetch_or(mask, std::memory_order_acq_rel);
}

// Waits until the word holds expected, then swaps in newValue as one step. It spins without a
// limit and never sleeps, so it suits only short waits.
void Sys_SpinCompareExchange(int32_t *word, int32_t expected, int32_t newValue)
{
    std::atomic_ref<int32_t> ref(*word);
    for (;;)
    {
        // Spinning on a plain load keeps the cache line shared; the costlier exchange is tried
        // only when it can succeed.
        while (ref.load(std::memory_order_acquire) != expected)
            SYS_SPIN_PAUSE();
        // Set afresh for each try, because a failed exchange overwrites it with the value found.
        // The weak form may also fail for no reason, which the outer loop absorbs.
        int32_t seen = expected;
        if (ref.compare_exchange_weak(seen, newValue, std::memory_order_acq_rel, std::memory_order_acquire))
            return;
    }
}
