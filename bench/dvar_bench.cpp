// Dvar_LookupByName in a full store (4096 dvars): ns per lookup, for names
// that exist (in a scattered order) and for names that do not.
#include "tests/support/engine_env.h"
#include "universal/dvar.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{

// Holds the names FillStore declared, for the lookups to draw from; empty until FillStore has run.
std::vector<std::string> &Names()
{
    static std::vector<std::string> names;
    return names;
}

void FillStore()
{
    static bool filled;
    if (filled)
        return;
    filled = true;
    EngineEnv_StartCommonServices();
    std::vector<std::string> &names = Names();
    names.reserve(DVAR_MAX_COUNT);
    // Counted after the common services start, since they may declare dvars of their own. If 96
    // exist out of 4096, 4000 are added.
    int missing = DVAR_MAX_COUNT - Dvar_Count();
    for (int i = 0; i < missing; ++i)
    {
        char name[64];
        // The trailing i makes each name unique, while i % 37 gives many names a shared beginning:
        // 40 becomes "bench_module3_setting_40".
        snprintf(name, sizeof(name), "bench_module%d_setting_%d", i % 37, i);
        names.push_back(name);
    }
    for (const std::string &name : names)
        Dvar_DeclareInt(name.c_str(), 0, 0, 10, 0, "bench");
}

void BM_LookupExisting(benchmark::State &state)
{
    FillStore();
    const std::vector<std::string> &names = Names();
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(Dvar_LookupByName(names[i].c_str()));
        // 1543 is prime, so the walk meets every name before repeating unless the count is a
        // multiple of 1543.
        i = (i + 1543) % names.size(); // scattered over the buckets
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupExisting);

void BM_LookupMissing(benchmark::State &state)
{
    FillStore();
    // The mask i & 3 below relies on exactly four names here.
    const char *missing[] = {"no_such_dvar", "cg_fov_missing", "r_never_declared", "sv_unknown_x"};
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(Dvar_LookupByName(missing[i & 3]));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupMissing);

} // namespace
