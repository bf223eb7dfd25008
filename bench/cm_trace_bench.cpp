// Box traces on a generated map of 5000 brushes: short player-box sweeps,
// long point traces and position tests through the tree walk, and the same
// traces through the check of every brush for the speed-up. Reports the
// median and 99th percentile of ns per trace and the heap allocations made
// while tracing (there must be none).
#include "bench/bench_allocations.h"
#include "collision/cm_public.h"
#include "database/db_bsp.h"
#include "script/scr_string.h"
#include "tests/support/bsp_writer.h"
#include "tests/support/engine_env.h"
#include "universal/com_error.h"
#include "universal/com_memory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

namespace
{

constexpr int kBrushes = 5000;
// Number of prepared traces; a run with more iterations starts again from the first.
constexpr int kTraces = 4096;

struct TraceCase
{
    float start[3], end[3];
};

// The value is also added to the random seed in MakeCases, so reordering the kinds changes the
// traces they get.
enum TraceKind
{
    KIND_SHORT_SWEEP, // player box, up to 64 units
    KIND_LONG_POINT,  // point across the map
    KIND_POSITION,    // player box, start = end
};

bool s_loaded = false;

// The map is loaded by whichever benchmark runs first and stays loaded for the others, so the load
// never falls inside a timed trace. A failed load aborts the program, as no benchmark here can run
// without the map.
void LoadMapOnce()
{
    if (s_loaded)
        return;
    EngineEnv_StartCommonServices();
    Hunk_SetupSized(512 * 1024 * 1024);
    const std::string file = BspTest_MapFile(BspTest_RandomBrushes(kBrushes, 1234), 22);
    const bool ok = Com_Guarded([&] {
        Com_ReadBspFromBuffer("maps/mp/bench.d3dbsp", file.data(), static_cast<int>(file.size()));
        uint32_t checksum;
        CM_LoadMap("maps/mp/bench.d3dbsp", &checksum);
    });
    if (!ok)
        abort();
    s_loaded = true;
}

// The seed depends on the kind alone, so the tree benchmark and its all-brushes partner trace
// identical cases and their times can be compared.
std::vector<TraceCase> MakeCases(TraceKind kind)
{
    std::mt19937 rng(42 + kind);
    // step applies to each axis separately, so a short sweep along a diagonal can reach about 111
    // units (64 times the square root of 3).
    std::uniform_real_distribution<float> xy(-4096, 4096), z(0, 1100), step(-64, 64);
    std::vector<TraceCase> cases(kTraces);
    for (TraceCase &c : cases)
    {
        c.start[0] = xy(rng);
        c.start[1] = xy(rng);
        c.start[2] = z(rng);
        // Position tests keep this end; the other kinds change it below.
        for (int i = 0; i < 3; i++)
            c.end[i] = c.start[i];
        if (kind == KIND_SHORT_SWEEP)
            for (int i = 0; i < 3; i++)
                c.end[i] += step(rng);
        else if (kind == KIND_LONG_POINT)
        {
            c.end[0] = xy(rng);
            c.end[1] = xy(rng);
            c.end[2] = z(rng);
        }
    }
    return cases;
}

void RunTraces(benchmark::State &state, TraceKind kind, bool bruteForce)
{
    LoadMapOnce();
    const std::vector<TraceCase> cases = MakeCases(kind);
    const float zero[3] = {0, 0, 0};
    const float playerMins[3] = {-15, -15, 0}, playerMaxs[3] = {15, 15, 70};
    // A box of zero size makes the trace a point trace.
    const float *mins = kind == KIND_LONG_POINT ? zero : playerMins;
    const float *maxs = kind == KIND_LONG_POINT ? zero : playerMaxs;
    std::vector<double> samples;
    // Room for 65536 samples is taken up front. The loop stops storing when it is full, so the
    // vector never grows, and in a longer run the percentiles describe the earliest traces only.
    samples.reserve(1 << 16);
    size_t next = 0;
    long allocations = 0;
    for (auto _ : state)
    {
        const TraceCase &c = cases[next++ % cases.size()];
        TraceResult result;
        CM_ClearTraceResult(&result);
        // The allocation counter is read before t0 and again after t1, which keeps the reads out
        // of the measured time.
        const long before = g_allocations.load(std::memory_order_relaxed);
        const auto t0 = std::chrono::steady_clock::now();
        if (bruteForce)
            CM_TraceBoxThroughAllBrushes(&result, c.start, c.end, mins, maxs, MASK_PLAYERSOLID);
        else
            CM_TraceBoxInModel(&result, c.start, c.end, mins, maxs, 0, MASK_PLAYERSOLID);
        const auto t1 = std::chrono::steady_clock::now();
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
        benchmark::DoNotOptimize(result);
        if (samples.size() < samples.capacity())
            samples.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty())
    {
        state.counters["median_ns"] = samples[samples.size() / 2];
        // With 65536 samples this is index 64880, and the median above is index 32768.
        state.counters["p99_ns"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    }
    // Divided by all iterations, not just the sampled ones, so a single allocation in 4096 traces
    // shows as about 0.00024 and not as zero.
    state.counters["allocs_per_trace"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void BM_ShortPlayerSweep_Tree(benchmark::State &state) { RunTraces(state, KIND_SHORT_SWEEP, false); }
void BM_ShortPlayerSweep_AllBrushes(benchmark::State &state) { RunTraces(state, KIND_SHORT_SWEEP, true); }
void BM_LongPointTrace_Tree(benchmark::State &state) { RunTraces(state, KIND_LONG_POINT, false); }
void BM_LongPointTrace_AllBrushes(benchmark::State &state) { RunTraces(state, KIND_LONG_POINT, true); }
void BM_PositionTest_Tree(benchmark::State &state) { RunTraces(state, KIND_POSITION, false); }
void BM_PositionTest_AllBrushes(benchmark::State &state) { RunTraces(state, KIND_POSITION, true); }

} // namespace

// Each tree benchmark is registered next to its all-brushes partner, so the two results to compare
// stand together in the report.
BENCHMARK(BM_ShortPlayerSweep_Tree);
BENCHMARK(BM_ShortPlayerSweep_AllBrushes);
BENCHMARK(BM_LongPointTrace_Tree);
BENCHMARK(BM_LongPointTrace_AllBrushes);
BENCHMARK(BM_PositionTest_Tree);
BENCHMARK(BM_PositionTest_AllBrushes);
