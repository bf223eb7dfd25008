// The 17 prioritised worker-command queues: fixed rings of commands copied by
// value, filled by the renderer front end and the effects, drained by the two
// worker threads and by any thread that waits for results. A lower kind has
// priority. When the workers are off or a ring is full the command runs at once
// on the caller. Every counter changes only through atomic operations.
#pragma once

#include <cstdint>

enum WorkerCmdKind
{
    WRKCMD_FX_SPOT_LIGHT = 0,      // "fx spot light"
    WRKCMD_FX_NON_DEPENDENT = 1,   // "fx non dependent"
    WRKCMD_FX_REMAINING = 2,       // "fx remaining"
    WRKCMD_CELL_STATIC = 3,        // "cell static"
    WRKCMD_CELL_SCENE_ENT = 4,     // "cell scene ent"
    WRKCMD_CELL_DYN_MODEL = 5,     // "cell dyn model"
    WRKCMD_CELL_DYN_BRUSH = 6,     // "cell dyn brush"
    WRKCMD_DPVS_ENT = 7,           // "dpvs ent"
    WRKCMD_ADD_SCENE_ENT = 8,      // "add scene ent"
    WRKCMD_SPOT_SHADOW_ENT = 9,    // "spot shadow ent"
    WRKCMD_COOKIE = 10,            // "cookie"
    WRKCMD_BOUND_ENT = 11,         // "bound ent"
    WRKCMD_SKIN_ENT = 12,          // "skin ent"
    WRKCMD_FX_VERTS = 13,          // "fx verts"
    WRKCMD_MARK_VERTS = 14,        // "mark verts"
    WRKCMD_SMODEL_CACHE = 15,      // "smodelcache"
    WRKCMD_SKIN_MODEL = 16,        // "skin model"

    WRKCMD_COUNT = 17
};

// Largest command record of any kind ("fx verts").
constexpr int WORKER_CMD_MAX_SIZE = 68;
// Commands a taker copies per claim when the queue has no busy test.
constexpr int WORKER_CMD_BATCH = 10;
// Renderer warning code that reports a full queue.
constexpr int WORKER_WARN_QUEUE_FULL = 34;

// A job: receives a copy of the command record (element-size bytes).
typedef void (*WorkerCmdHandler)(void *command);
typedef bool (*WorkerPredicate)(void *context);

// What a queue needs from the renderer: set by the renderer at start-up; until
// then the device is never lost, the fence never pending and the full-queue
// warning is printed at most once a second.
struct WorkerRendererHooks
{
    bool (*deviceLost)();
    bool (*gpuFencePending)();
    void (*warnThrottled)(int code, int value);
};
void Sys_SetWorkerRendererHooks(const WorkerRendererHooks &hooks);

// Registers the job of a kind (each subsystem registers its own; a null
// handler makes commands of that kind no-ops).
void Sys_RegisterWorkerHandler(WorkerCmdKind kind, WorkerCmdHandler handler);

// Table facts of a kind.
const char *Sys_WorkerQueueName(int kind);
int Sys_WorkerQueueElementSize(int kind);
int Sys_WorkerQueueCapacity(int kind);

// Sets up and empties every queue.
void Sys_InitWorkerQueues();
// Whether pushes are queued: "r_smp_worker" and "sys_smp_allowed" (read from
// their records on the main thread; other threads see what it last read).
bool Sys_WorkerQueuesEnabled();

void Sys_WorkerPushCommand(int kind, const void *command);
void Sys_WorkerRunCommand(int kind, void *command);
// True while this thread runs a worker command's handler.
bool Sys_RunningWorkerCommand();
bool Sys_WorkerTakeCommands(int kind);
void Sys_WorkerDrain();
bool Sys_WorkerServeUntil(WorkerPredicate predicate, void *context);
void Sys_WorkerWaitUntil(WorkerPredicate predicate, void *context, bool mayBlock);
void Sys_WorkerFlushQueue(int kind);
bool Sys_WorkerQueuesIdle();

// Counters of a queue (tests and profiling).
int Sys_WorkerQueueReserved(int kind);
int Sys_WorkerQueueAvailable(int kind);
bool Sys_WorkerQueueBusy(int kind);

// The loop of the worker slots: waits for work and drains, forever.
void Sys_WorkerThreadLoop(int index);
// Threads counted as waiting on the wake event.
int Sys_WorkerSleepingCount();
