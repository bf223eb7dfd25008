// Reader/writer spin lock over two atomic counters. Guards tables that many
// threads read and few write (the asset registry, the dvar table). Readers and
// writers yield the processor while they wait; nothing here sleeps for long.
//
// Rules for holders of the write side: release it before raising any error
// (Com_Error unwinds past the holder), or hold it through RwSpinWriteScope,
// whose destructor releases it during the unwind. The lock is not recursive:
// a reader on the thread that holds the write side waits forever. So nothing
// that may print, intern a script string or end the process runs under the
// dvar table's write side (those paths read dvars).
#pragma once

#include <atomic>
#include <cstdint>
#include <sched.h>

struct RwSpinLock
{
    std::atomic<int32_t> readers{0};
    std::atomic<int32_t> writers{0};
};

// A reader announces itself first, then waits while a writer holds the lock;
// a writer claims only when no reader is announced, and backs off otherwise.
// That order means a reader never sees a writer's half-done update. Each side
// writes its own counter and then reads the other's: those two steps are
// sequentially consistent, because with acquire and release alone both reads
// may still see the other side's old count, and both sides would go in.
inline void Sys_LockRead(RwSpinLock *lock)
{
    lock->readers.fetch_add(1, std::memory_order_seq_cst);
    while (lock->writers.load(std::memory_order_seq_cst) != 0)
        sched_yield();
}

inline void Sys_UnlockRead(RwSpinLock *lock)
{
    lock->readers.fetch_sub(1, std::memory_order_release);
}

inline void Sys_LockWrite(RwSpinLock *lock)
{
    for (;;)
    {
        if (lock->readers.load(std::memory_order_acquire) == 0)
        {
            if (lock->writers.fetch_add(1, std::memory_order_seq_cst) == 0 &&
                lock->readers.load(std::memory_order_seq_cst) == 0)
                return;
            lock->writers.fetch_sub(1, std::memory_order_release);
        }
        sched_yield();
    }
}

inline void Sys_UnlockWrite(RwSpinLock *lock)
{
    lock->writers.fetch_sub(1, std::memory_order_release);
}

// Scoped holders: code that may raise an error while holding the lock uses
// these so the unwind releases it.
struct RwSpinReadScope
{
    explicit RwSpinReadScope(RwSpinLock *l) : lock(l) { Sys_LockRead(lock); }
    ~RwSpinReadScope() { Sys_UnlockRead(lock); }
    RwSpinReadScope(const RwSpinReadScope &) = delete;
    RwSpinReadScope &operator=(const RwSpinReadScope &) = delete;
    RwSpinLock *lock;
};

struct RwSpinWriteScope
{
    explicit RwSpinWriteScope(RwSpinLock *l) : lock(l) { Sys_LockWrite(lock); }
    ~RwSpinWriteScope()
    {
        if (lock)
            Sys_UnlockWrite(lock);
    }
    // Releases early (before raising an error by hand, for instance).
    void Release()
    {
        if (lock)
            Sys_UnlockWrite(lock);
        lock = nullptr;
    }
    RwSpinWriteScope(const RwSpinWriteScope &) = delete;
    RwSpinWriteScope &operator=(const RwSpinWriteScope &) = delete;
    RwSpinLock *lock;
};
