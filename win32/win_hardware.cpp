// The hardware record: processor clock, vendor, brand and counts, a
// normalised measure of total processor power, memory and video card, filled
// once before the common start-up; the "sys_" dvars that keep the figures of
// the last auto-configuration, and the test whether the machine changed.
#include "win32/sys_main.h"

#include "universal/com_string.h"
#include "universal/dvar.h"
#include "universal/threads.h"

#include <cfenv>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cpuid.h>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <sys/sysinfo.h>
#include <x86intrin.h>

SysInfo sys_info;

static double s_msecPerCycle;

// Trials of the power benchmark: the fastest one counts, so interruptions by
// the system do not lower the figure.
constexpr int SYS_BENCHMARK_TRIALS = 1000;
constexpr int SYS_BENCHMARK_STEPS = 1000;
// The clock measurement's sleep.
constexpr int SYS_CLOCK_MEASURE_MSEC = 250;

// A stored figure this far from the machine's own counts as a change.
constexpr double SYS_CHANGED_GHZ_RATIO = 0.1;
constexpr int SYS_CHANGED_MEMORY_MB = 32;

// ---------------------------------------------------------------------------
// Clock

static double Sys_MonotonicRawSeconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double Sys_MeasureSecondsPerCycle()
{
    // Both readings of the cycle counter come from one processor.
    Sys_ApplyThreadAffinity(2);
    sched_yield();
    double start = Sys_MonotonicRawSeconds();
    uint64_t startCycles = __rdtsc();
    timespec pause = {0, SYS_CLOCK_MEASURE_MSEC * 1000000L};
    while (nanosleep(&pause, &pause) != 0)
    {
    }
    double end = Sys_MonotonicRawSeconds();
    uint64_t endCycles = __rdtsc();
    Sys_ApplyThreadAffinity(0);
    uint64_t cycles = endCycles - startCycles;
    if (cycles == 0)
        return 1e-9;
    return (end - start) / static_cast<double>(cycles);
}

double Sys_MillisecondsPerCycle()
{
    return s_msecPerCycle;
}

// ---------------------------------------------------------------------------
// Processor

static void Sys_ReadCpuVendorAndName()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    char vendor[13] = {};
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx))
    {
        memcpy(vendor + 0, &ebx, 4);
        memcpy(vendor + 4, &edx, 4);
        memcpy(vendor + 8, &ecx, 4);
    }
    const char *v = vendor;
    while (*v == ' ')
        v++;
    I_strncpyz(sys_info.cpuVendor, sizeof(sys_info.cpuVendor), v);

    unsigned highest = __get_cpuid_max(0x80000000u, nullptr);
    if (highest < 0x80000004u)
    {
        const char *name = "Unknown CPU";
        if (!strcmp(sys_info.cpuVendor, "GenuineIntel"))
            name = "Unknown Intel CPU";
        else if (!strcmp(sys_info.cpuVendor, "AuthenticAMD"))
            name = "Unknown AMD CPU";
        I_strncpyz(sys_info.cpuName, sizeof(sys_info.cpuName), name);
        return;
    }
    char brand[49] = {};
    for (unsigned i = 0; i < 3; i++)
    {
        unsigned regs[4] = {};
        __get_cpuid(0x80000002u + i, &regs[0], &regs[1], &regs[2], &regs[3]);
        memcpy(brand + i * 16, regs, 16);
    }
    const char *b = brand;
    while (*b == ' ')
        b++;
    I_strncpyz(sys_info.cpuName, sizeof(sys_info.cpuName), b);
}

// The processors the process may run on, at most SYS_MAX_CPUS.
static int Sys_AffinityCpuCount(cpu_set_t *mask)
{
    CPU_ZERO(mask);
    if (sched_getaffinity(0, sizeof(*mask), mask) != 0)
        return 1;
    int count = CPU_COUNT(mask);
    if (count < 1)
        count = 1;
    return count > SYS_MAX_CPUS ? SYS_MAX_CPUS : count;
}

// Counts packages on Intel processors that report several logical processors
// per package: distinct APIC ids with the logical bits cleared, read while
// pinned to each processor in turn. Elsewhere the logical count stands.
static int Sys_CountPhysicalCpus(int logicalCount, const cpu_set_t *processMask)
{
    if (strcmp(sys_info.cpuVendor, "GenuineIntel") != 0)
        return logicalCount;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return logicalCount;
    unsigned family = (eax >> 8) & 0xF;
    unsigned extendedFamily = (eax >> 20) & 0xFF;
    unsigned perPackage = (ebx >> 16) & 0xFF;
    if ((family != 0xF && extendedFamily == 0) || perPackage == 0 || perPackage == 255)
        return logicalCount;

    int highBit = 31 - __builtin_clz(perPackage);
    unsigned mask = (2u << highBit) - 1;

    cpu_set_t saved;
    if (pthread_getaffinity_np(pthread_self(), sizeof(saved), &saved) != 0)
        return logicalCount;
    int ids[SYS_MAX_CPUS];
    int idCount = 0;
    int seen = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && seen < SYS_MAX_CPUS; cpu++)
    {
        if (!CPU_ISSET(cpu, processMask))
            continue;
        seen++;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        int id = -1;
        if (pthread_setaffinity_np(pthread_self(), sizeof(one), &one) == 0)
        {
            sched_yield();
            __get_cpuid(1, &eax, &ebx, &ecx, &edx);
            id = static_cast<int>((ebx >> 24) & 0xFF & ~mask);
        }
        bool known = false;
        for (int i = 0; i < idCount; i++)
            known = known || ids[i] == id;
        if (!known)
            ids[idCount++] = id;
    }
    pthread_setaffinity_np(pthread_self(), sizeof(saved), &saved);
    sched_yield();
    return idCount > 0 ? idCount : logicalCount;
}

// The benchmark's workload. Volatile state keeps the compiler from folding or
// vectorising it: its cycle count is what the figure is calibrated on.
static void Sys_BenchmarkWorkload()
{
    volatile float a = 0.25f;
    volatile float b = 0.75f;
    volatile float quotient = 0;
    volatile uint32_t state = 1;
    for (int step = 0; step < SYS_BENCHMARK_STEPS; step++)
    {
        for (int i = 0; i < 2; i++)
        {
            float x = a;
            a = (1 - x) * x * 2.6f + x;
            x = b;
            b = (1 - x) * x * 2.6f + x;
        }
        quotient = a / b;
        if (step & 1)
        {
            for (int i = 0; i < 3; i++)
                state = state * 214013u + 2531011u;
        }
    }
    (void)quotient;
}

static double Sys_BenchmarkCpu()
{
    uint64_t best = UINT64_MAX;
    for (int trial = 0; trial < SYS_BENCHMARK_TRIALS; trial++)
    {
        sched_yield();
        uint64_t start = __rdtsc();
        Sys_BenchmarkWorkload();
        uint64_t cycles = __rdtsc() - start;
        if (cycles < best)
            best = cycles;
    }
    if (best == 0 || s_msecPerCycle <= 0)
        return 0;
    return 0.1010328 / (static_cast<double>(best) * s_msecPerCycle);
}

double Sys_ComputeConfigureGHz(double benchmarkGHz, int physicalCpuCount)
{
    if (physicalCpuCount <= 1)
        return benchmarkGHz;
    if (physicalCpuCount == 2)
        return benchmarkGHz * 1.75;
    return benchmarkGHz * 2.0;
}

// ---------------------------------------------------------------------------
// Memory and video

int Sys_MemoryBytesToMB(uint64_t bytes)
{
    uint64_t mb = (bytes + 1048575) / 1048576;
    return mb > SYS_MEMORY_CAP_MB ? SYS_MEMORY_CAP_MB : static_cast<int>(mb);
}

void Sys_SetVideoCardName(const char *name)
{
    I_strncpyz(sys_info.gpuDescription, sizeof(sys_info.gpuDescription), name ? name : "");
}

void Sys_DetectHardware()
{
    if (s_msecPerCycle <= 0)
        s_msecPerCycle = Sys_MeasureSecondsPerCycle() * 1000.0;

    cpu_set_t processMask;
    sys_info.logicalCpuCount = Sys_AffinityCpuCount(&processMask);
    sys_info.cpuGHz = 1.0 / (s_msecPerCycle * 1000000.0);

    struct sysinfo memory;
    sys_info.sysMB = 0;
    if (sysinfo(&memory) == 0)
        sys_info.sysMB = Sys_MemoryBytesToMB(static_cast<uint64_t>(memory.totalram) * memory.mem_unit);

    // The video card is named by the renderer once it has a device; until
    // then (and always on a dedicated server) it is unknown.
    I_strncpyz(sys_info.gpuDescription, sizeof(sys_info.gpuDescription), SYS_UNKNOWN_VIDEO_CARD);

    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    sys_info.hasSSE = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (edx & (1u << 25));

    Sys_ReadCpuVendorAndName();
    sys_info.physicalCpuCount = Sys_CountPhysicalCpus(sys_info.logicalCpuCount, &processMask);
    sys_info.configureGHz = Sys_ComputeConfigureGHz(Sys_BenchmarkCpu(), sys_info.physicalCpuCount);
}

// ---------------------------------------------------------------------------
// The "sys_" dvars and the machine-change test

void Sys_DeclareHardwareDvars()
{
    Dvar_DeclareFloat("sys_configureGHz", 0, -FLT_MAX, FLT_MAX, DVAR_ARCHIVE | DVAR_WRITEPROTECTED,
                      "Normalized total CPU power, based on cpu type, count, and speed; used in autoconfigure");
    Dvar_DeclareInt("sys_sysMB", 0, INT_MIN, INT_MAX, DVAR_ARCHIVE | DVAR_WRITEPROTECTED,
                    "Physical memory in the system");
    Dvar_DeclareString("sys_gpu", "", DVAR_ARCHIVE | DVAR_WRITEPROTECTED, "GPU description");
    Dvar_DeclareInt("sys_configSum", 0, INT_MIN, INT_MAX, DVAR_ARCHIVE | DVAR_WRITEPROTECTED,
                    "Configuration checksum");
    Dvar_DeclareBool("sys_SSE", sys_info.hasSSE, DVAR_READONLY,
                     "Operating system allows Streaming SIMD Extensions");
    Dvar_DeclareFloat("sys_cpuGHz", static_cast<float>(sys_info.cpuGHz), -FLT_MAX, FLT_MAX, DVAR_READONLY,
                      "Measured CPU speed");
    Dvar_DeclareString("sys_cpuName", sys_info.cpuName, DVAR_READONLY, "CPU name description");
}

void Sys_StoreHardwareConfig(int checksum)
{
    Sys_DeclareHardwareDvars();
    Dvar_AssignFloat(Dvar_LookupByName("sys_configureGHz"), static_cast<float>(sys_info.configureGHz));
    Dvar_AssignInt(Dvar_LookupByName("sys_sysMB"), sys_info.sysMB);
    Dvar_AssignString(Dvar_LookupByName("sys_gpu"), sys_info.gpuDescription);
    Dvar_AssignInt(Dvar_LookupByName("sys_configSum"), checksum);
}

bool Sys_HardwareDiffers(double storedGHz, int storedMB, const char *storedGpu)
{
    double ghz = sys_info.configureGHz;
    if (storedGHz > ghz * (1.0 + SYS_CHANGED_GHZ_RATIO) || storedGHz < ghz * (1.0 - SYS_CHANGED_GHZ_RATIO))
        return true;
    int memoryDelta = storedMB - sys_info.sysMB;
    if (memoryDelta > SYS_CHANGED_MEMORY_MB || memoryDelta < -SYS_CHANGED_MEMORY_MB)
        return true;
    return strcmp(storedGpu ? storedGpu : "", sys_info.gpuDescription) != 0;
}

bool Sys_CheckComputerChanged()
{
    Sys_DeclareHardwareDvars();
    bool changed = Sys_HardwareDiffers(Dvar_ReadFloatByName("sys_configureGHz"), Dvar_ReadIntByName("sys_sysMB"),
                                       Dvar_ReadStringByName("sys_gpu"));
    if (!changed)
        return false;
    Sys_StoreHardwareConfig(0);
    // A dedicated server asks nothing: it goes on as the answer "No" would,
    // with the new machine figures stored.
    if (Sys_IsHeadless())
        return false;
    char title[256];
    I_strncpyz(title, sizeof(title), Sys_SystemText("WIN_COMPUTER_CHANGE_TITLE"));
    return Sys_AskQuestion(SYS_BOX_INFORMATION, title, Sys_SystemText("WIN_COMPUTER_CHANGE_BODY"), false,
                           SYS_ANSWER_NO) == SYS_ANSWER_YES;
}

bool Sys_AskConfigurationUpdate()
{
    if (Sys_IsHeadless())
        return false;
    char title[256];
    I_strncpyz(title, sizeof(title), Sys_SystemText("WIN_CONFIGURE_UPDATED_TITLE"));
    return Sys_AskQuestion(SYS_BOX_INFORMATION, title, Sys_SystemText("WIN_CONFIGURE_UPDATED_BODY"), false,
                           SYS_ANSWER_NO) == SYS_ANSWER_YES;
}

void Sys_SnapVector(float v[3])
{
    // Round-to-nearest-even is the default rounding mode; nearbyint follows it.
    for (int i = 0; i < 3; i++)
        v[i] = std::nearbyint(v[i]);
}
