// The platform clock: milliseconds since the process's time base, from the
// monotonic clock. Tests replace the clock with a controllable one.
#pragma once

#include <cstdint>

// Milliseconds since the time base (wraps after 49 days; compare with
// Sys_MsecDiff, never with a plain subtraction of signed values).
int Sys_ElapsedMsec();

// Wrap-safe difference later - earlier of two clock readings.
inline int Sys_MsecDiff(int later, int earlier)
{
    return static_cast<int>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
}

// The clock reading msec after time, wrapping as the clock does.
inline int Sys_MsecAfter(int time, int msec)
{
    return static_cast<int>(static_cast<uint32_t>(time) + static_cast<uint32_t>(msec));
}

// Sets the time base to now (the platform entry does this before start-up).
void Sys_ResetClockBase();

// Sleeps the calling thread; with a test clock installed the test clock is
// advanced instead and the call returns at once.
void Sys_SleepMsec(int msec);

// Test hooks: a controllable clock. While installed, Sys_ElapsedMsec returns the
// test time and Sys_SleepMsec advances it.
void Sys_UseTestClock(int startMsec);
void Sys_AdvanceTestClock(int msec);
// With a step, every reading of the test clock moves it on by that many
// milliseconds after it is read (0, the default: readings leave it be), for
// code paced by the clock that never sleeps.
void Sys_StepTestClock(int msec);
void Sys_UseRealClock();
