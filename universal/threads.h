// Threads: the six thread slots of the process (main, render back end, two
// workers, cinematic decoder, zone loader), the one entry every created thread
// runs through, per-thread data, CPU affinity, events and the atomic helpers
// the lock-free code of the program builds on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

enum ThreadIndex
{
    THREAD_MAIN = 0,      // "Main"
    THREAD_BACKEND = 1,   // "Backend"
    THREAD_WORKER0 = 2,   // "Worker0"
    THREAD_WORKER1 = 3,   // "Worker1"
    THREAD_CINEMATIC = 4, // "Cinematic"
    THREAD_DATABASE = 5,  // "Database"

    THREAD_COUNT = 6,
    THREAD_NONE = -1      // a thread the program did not start through its entry
};

// The body of a thread slot, called with the slot index on the new thread.
typedef void (*ThreadFunc)(int index);

// Per-thread data, one record per slot, reachable from the thread itself.
struct TraceThreadData;
struct ThreadData
{
    int index;                  // the slot
    TraceThreadData *trace;     // the collision code's trace record (main, back end, workers)
};

// ---------------------------------------------------------------------------
// Slots and entry

// Fills slot 0 with the calling thread, detects the CPUs and gives the thread
// its per-thread data. Called first thing by the platform entry.
void Sys_InitMainThread();
// Starts a thread in a slot; the thread runs its body under its own error
// frame once it has its name and per-thread data. False when creation failed.
bool Sys_CreateThread(ThreadIndex index, ThreadFunc body);

// The slot of the calling thread, THREAD_NONE when it has none.
int Sys_GetThreadIndex();
bool Sys_IsMainThread();
bool Sys_IsRenderThread();
bool Sys_IsDatabaseThread();
bool Sys_IsThread(ThreadIndex index);
bool Sys_ThreadStarted(ThreadIndex index);
const char *Sys_ThreadName(ThreadIndex index);
// The calling thread's data (null for a thread outside the slots).
ThreadData *Sys_GetThreadData();
ThreadData *Sys_GetThreadDataForSlot(ThreadIndex index);

// Names the calling thread (shown by debuggers and the system's thread lists).
void Sys_NameThread(const char *name);

// The render back end, the zone loader and the cinematic decoder: each creates
// its events, then starts its slot with the body its owner passes.
bool Sys_StartBackendThread(ThreadFunc body);
bool Sys_StartDatabaseThread(ThreadFunc body);
bool Sys_StartCinematicThread(ThreadFunc body);
// The two workers (only with "sys_smp_allowed"): they start held at their run
// gate until the renderer lets them run.
void Sys_StartWorkerThreads();
// Opens or closes a worker's run gate; a held worker stops between commands.
void Sys_SetWorkerRunning(int workerIndex, bool running);
bool Sys_WorkerRunning(int workerIndex);
// A worker thread blocks here while its gate is closed.
void Sys_WaitWorkerRunGate(int workerIndex);
// Test hook: true while the worker waits at its closed gate.
bool Sys_WorkerParkedForTests(int workerIndex);
// Checked by a draining thread between commands: true when the caller is a
// worker whose gate has closed (it should stop draining and wait).
bool Sys_WorkerShouldYield();
// The renderer calls this each frame: applies "r_smp_worker_thread0/1".
void Sys_ApplyWorkerRunStates();

// The fatal exit: every created thread other than the caller stops at its next
// gate and never runs again.
void Sys_SuspendOtherThreads();
bool Sys_ThreadsSuspended();
// Called by long-running thread bodies between units of work: returns at once
// normally, never returns once the other threads are suspended.
void Sys_CheckThreadGate();
// Test hook: ends the suspension; the threads held at their gates go on.
void Sys_EndThreadSuspensionForTests();
// Test hook: waits for the body of a started slot to return, then frees the
// slot so that a later test can start it again.
void Sys_ReleaseThreadSlotForTests(ThreadIndex index);

// ---------------------------------------------------------------------------
// CPUs and affinity

constexpr int SYS_MAX_CPUS = 32;

struct SysCpuInfo
{
    int logicalCount;   // set bits of the process mask (at most 32)
    int cpuCount;       // CPUs given roles (1 to 4)
    uint32_t allMask;   // the process mask (as a 32-bit set of the first CPUs)
    uint32_t cpuMask[5]; // [1] main, [2] back end, [3] and [4] further roles
};

// Reads the process affinity mask and derives the role masks.
void Sys_DetectCpus();
// The derivation alone, for a given process mask (tests).
SysCpuInfo Sys_ComputeCpuMasks(uint32_t allMask);
const SysCpuInfo &Sys_GetCpuInfo();
int Sys_CpuCount();
// Mode 0 "none", 1 "minimal", 2 "all".
void Sys_ApplyThreadAffinity(int mode);
// The mask each slot gets in a mode (0 when the slot is left alone).
uint32_t Sys_AffinityMaskForSlot(const SysCpuInfo &cpus, int mode, ThreadIndex index);

// ---------------------------------------------------------------------------
// Events: auto-reset (a wait consumes the signal) or manual-reset.

struct SysEvent
{
    std::mutex mutex;
    std::condition_variable cond;
    // Changed only under the mutex; read without it so that setting a set
    // event or resetting a clear one costs no lock.
    std::atomic<bool> signaled{false};
    bool manualReset = false;
};

void Sys_InitEvent(SysEvent *event, bool manualReset, bool initiallySet);
void Sys_SetEvent(SysEvent *event);
void Sys_ResetEvent(SysEvent *event);
// Waits up to timeoutMsec (negative: forever); true when the event was set.
// An auto-reset event is cleared by the wait that sees it.
bool Sys_WaitEvent(SysEvent *event, int timeoutMsec);
// The state without waiting and without consuming it.
bool Sys_IsEventSet(SysEvent *event);

// Events of the render back end, created by Sys_StartBackendThread (their
// initial states are set there; Sys_InitBackendEvents makes them for tests).
enum BackendEvent
{
    BACKEND_EVENT_PARK_ACK = 0,      // auto, clear
    BACKEND_EVENT_FRAME_A = 1,       // manual, set
    BACKEND_EVENT_DEVICE_LENT = 2,   // manual, clear
    BACKEND_EVENT_READY = 3,         // manual, set
    BACKEND_EVENT_REQUEST = 4,       // auto, clear: wakes the render thread
    BACKEND_EVENT_WORKER_WAKE = 5,   // manual, clear
    BACKEND_EVENT_SPOTLIGHT_DONE = 6, // manual, set
    BACKEND_EVENT_EFFECTS_DONE = 7,  // manual, set

    BACKEND_EVENT_COUNT = 8
};
SysEvent *Sys_BackendEvent(BackendEvent which);
void Sys_InitBackendEvents();

// Events of the zone loader (their use belongs to it).
enum DatabaseEvent
{
    DATABASE_EVENT_WORK_QUEUED = 0,  // auto, clear
    DATABASE_EVENT_RESULTS_READY = 1, // manual, set
    DATABASE_EVENT_IDLE = 2,         // manual, set
    DATABASE_EVENT_READ_ALLOWED = 3, // manual, set

    DATABASE_EVENT_COUNT = 4
};
SysEvent *Sys_DatabaseEvent(DatabaseEvent which);

// Events of the cinematic decoder (their use belongs to the video player).
SysEvent *Sys_CinematicEvent(int which); // 0 manual set, 1 manual clear

// The renderer's hand-over of the device: waits for the back end to be ready,
// takes the lent device back and waits until the back end acknowledges.
void Sys_ParkRenderBackend();
// Predicates for the renderer's waits.
bool Sys_BackendFrameEventIsSet();
bool Sys_DeviceLentIsSet();
bool Sys_BackendRequestIsSet();

// ---------------------------------------------------------------------------
// Atomic helpers over plain 32-bit words.

// ORs mask into the word; returns the previous value.
uint32_t Sys_AtomicOr(uint32_t *word, uint32_t mask);
// Spins until the word equals expected, then replaces it with newValue; when
// another thread changes it in between, spins again.
void Sys_SpinCompareExchange(int32_t *word, int32_t expected, int32_t newValue);
