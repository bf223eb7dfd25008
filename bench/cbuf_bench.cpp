// Cbuf_AddText and the execution of 10 000 short lines through the client
// buffer: ns per line (added, split, tokenised, found and run).
#include "tests/support/engine_env.h"
#include "universal/cmd.h"
#include "universal/dvar.h"

#include <benchmark/benchmark.h>

namespace
{

constexpr int LINES_PER_ITERATION = 10000;
// Lines added before the buffer is run, so it never overflows.
constexpr int LINES_PER_RUN = 2000;

int g_runs;

void NopCommand()
{
    ++g_runs;
}

void Setup()
{
    static bool done;
    if (done)
        return;
    done = true;
    EngineEnv_StartCommonServices();
    static CommandRecord nop;
    Cmd_AddCommand("benchnop", NopCommand, &nop);
    Dvar_DeclareInt("bench_value", 0, 0, 1000000, 0, "bench");
}

void BM_AddAndRunCommandLines(benchmark::State &state)
{
    Setup();
    for (auto _ : state)
    {
        for (int i = 0; i < LINES_PER_ITERATION; ++i)
        {
            Cbuf_AddText(0, "benchnop 1 two\n");
            if (i % LINES_PER_RUN == LINES_PER_RUN - 1)
                Cbuf_RunClientBuffer(0);
        }
        Cbuf_RunClientBuffer(0);
    }
    state.SetItemsProcessed(state.iterations() * LINES_PER_ITERATION);
    // Seconds per line, shown with an SI suffix ("150n" is 150 ns).
    state.counters["per_line"] =
        benchmark::Counter(static_cast<double>(LINES_PER_ITERATION),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AddAndRunCommandLines)->Unit(benchmark::kMillisecond);

void BM_AddAndRunDvarSets(benchmark::State &state)
{
    Setup();
    for (auto _ : state)
    {
        for (int i = 0; i < LINES_PER_ITERATION; ++i)
        {
            Cbuf_AddText(0, (i & 1) ? "bench_value 1\n" : "bench_value 2\n");
            if (i % LINES_PER_RUN == LINES_PER_RUN - 1)
                Cbuf_RunClientBuffer(0);
        }
        Cbuf_RunClientBuffer(0);
    }
    state.SetItemsProcessed(state.iterations() * LINES_PER_ITERATION);
}
BENCHMARK(BM_AddAndRunDvarSets)->Unit(benchmark::kMillisecond);

} // namespace
