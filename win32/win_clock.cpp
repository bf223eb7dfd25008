// The platform clock: milliseconds of the monotonic clock since the time base,
// and the thread sleep. A test clock can stand in for both, so that code paced
// by the clock is tested without waiting.
#include "win32/sys_clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

// Nanoseconds of CLOCK_MONOTONIC at the time base; 0 until the base is set
// (the first reading sets it, so the clock starts near 0 either way).
static std::atomic<int64_t> s_baseNsec{0};
static std::atomic<bool> s_baseSet{false};

// The test clock: while installed, readings come from here and sleeps advance it.
static std::atomic<bool> s_testClockActive{false};
static std::atomic<uint32_t> s_testClockMsec{0};
static std::atomic<uint32_t> s_testClockStep{0};

static int64_t Sys_MonotonicNsec()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void Sys_ResetClockBase()
{
    s_baseNsec.store(Sys_MonotonicNsec());
    s_baseSet.store(true);
}

int Sys_ElapsedMsec()
{
    if (s_testClockActive.load(std::memory_order_acquire))
    {
        const uint32_t step = s_testClockStep.load(std::memory_order_relaxed);
        return static_cast<int>(step ? s_testClockMsec.fetch_add(step, std::memory_order_acq_rel)
                                     : s_testClockMsec.load(std::memory_order_acquire));
    }
    if (!s_baseSet.load(std::memory_order_acquire))
    {
        // First reading fixes the base; a race between two first readers
        // only moves the base by the time between them.
        bool expected = false;
        int64_t now = Sys_MonotonicNsec();
        if (s_baseSet.compare_exchange_strong(expected, true))
            s_baseNsec.store(now);
    }
    int64_t elapsed = Sys_MonotonicNsec() - s_baseNsec.load();
    // The millisecond count wraps after 49 days like the 32-bit clock it stands for.
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(elapsed / 1000000)));
}

void Sys_SleepMsec(int msec)
{
    if (s_testClockActive.load(std::memory_order_acquire))
    {
        if (msec > 0)
            s_testClockMsec.fetch_add(static_cast<uint32_t>(msec));
        return;
    }
    if (msec <= 0)
        return;
    timespec request;
    request.tv_sec = msec / 1000;
    request.tv_nsec = static_cast<long>(msec % 1000) * 1000000;
    timespec remaining;
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}

void Sys_UseTestClock(int startMsec)
{
    s_testClockMsec.store(static_cast<uint32_t>(startMsec));
    s_testClockActive.store(true, std::memory_order_release);
}

void Sys_AdvanceTestClock(int msec)
{
    s_testClockMsec.fetch_add(static_cast<uint32_t>(msec));
}

void Sys_StepTestClock(int msec)
{
    s_testClockStep.store(static_cast<uint32_t>(msec > 0 ? msec : 0), std::memory_order_relaxed);
}

void Sys_UseRealClock()
{
    s_testClockActive.store(false, std::memory_order_release);
}
