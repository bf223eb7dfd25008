// Hunk temporary memory and user arenas: nanoseconds per allocation.
#include "universal/com_memory.h"
#include "universal/threads.h"

#include <benchmark/benchmark.h>

namespace
{

void SetUpHunk()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    Sys_InitMainThread();
    Hunk_SetupSized(64 * 1024 * 1024);
}

// A temporary pair that stays inside pages already committed (the usual case:
// file buffers taken above data that is already there).
void BM_HunkTempPairWithinCommittedPages(benchmark::State &state)
{
    SetUpHunk();
    void *keep = Hunk_AllocateTempMemory(8192); // holds the pages below the pair
    for (auto _ : state)
    {
        void *p = Hunk_AllocateTempMemory(static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(p);
        Hunk_FreeTempMemory(p);
    }
    Hunk_FreeTempMemory(keep);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HunkTempPairWithinCommittedPages)->Arg(64)->Arg(1024);

// A pair that commits fresh pages and gives them back each time (page
// commit and decommit are system calls).
void BM_HunkTempPairCommittingPages(benchmark::State &state)
{
    SetUpHunk();
    for (auto _ : state)
    {
        void *p = Hunk_AllocateTempMemory(static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(p);
        Hunk_FreeTempMemory(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HunkTempPairCommittingPages)->Arg(4096)->Arg(256 * 1024);

void BM_UserArenaAlloc(benchmark::State &state)
{
    constexpr int reserve = 256 * 1024 * 1024;
    const int size = static_cast<int>(state.range(0));
    const int perArena = reserve / (size + 16) - 16;
    UserHunk *arena = Hunk_CreateUserArena(reserve, "bench", false, 0, 0);
    int used = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(Hunk_UserAlloc(arena, size, 16));
        if (++used == perArena)
        {
            Hunk_DestroyUserArena(arena);
            arena = Hunk_CreateUserArena(reserve, "bench", false, 0, 0);
            used = 0;
        }
    }
    Hunk_DestroyUserArena(arena);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UserArenaAlloc)->Arg(32)->Arg(256);

} // namespace
