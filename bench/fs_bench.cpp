// FS_FOpenFileRead over 20 packs of 1000 entries each: hits spread over every
// pack (the first-searched and the last-searched) and misses (every pack's
// bucket and every folder are asked).
#include "database/fs.h"

#include "tests/support/engine_env.h"
#include "tests/support/fs_zip_writer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

constexpr int BENCH_PACKS = 20;
constexpr int BENCH_ENTRIES = 1000;

// Writes the packs into a temporary folder and starts the file system on them. The packs must be
// complete before FS_Startup, and the destructor shuts the file system down before it leaves the
// folder.
struct Installation
{
    Installation()
    {
        EngineEnv_StartCommonServices();
        if (EngineEnv_EnterTempFolder().empty())
            abort();
        for (int p = 0; p < BENCH_PACKS; p++)
        {
            std::vector<FsTestZipEntry> entries;
            // Each pack's entries carry its own number as their folder, so a name exists in one
            // pack only and a hit depends on that pack's place in the search.
            for (int e = 0; e < BENCH_ENTRIES; e++)
                entries.push_back({"pack" + std::to_string(p) + "/file" + std::to_string(e) + ".dat", "x", false});
            char name[64];
            // Two digits keep name order equal to number order, from qz_00 to qz_19.
            snprintf(name, sizeof(name), "main/qz_%02d.qzd", p);
            FsTest_WriteZip(name, entries);
        }
        FS_Startup("main");
    }
    ~Installation()
    {
        FS_ShutdownFileSystem();
        EngineEnv_LeaveTempFolder();
    }
};

Installation &TheInstallation()
{
    // Built on the first call and shared by the benchmarks; destroyed at program exit.
    static Installation installation;
    return installation;
}

void BM_OpenHit(benchmark::State &state)
{
    TheInstallation();
    std::vector<std::string> names;
    // 997 stays below BENCH_ENTRIES, so every name exists. Neighbouring names lie in different
    // packs: 45 gives "pack5/file45.dat".
    for (int i = 0; i < 997; i++)
        names.push_back("pack" + std::to_string(i % BENCH_PACKS) + "/file" + std::to_string(i) + ".dat");
    size_t i = 0;
    for (auto _ : state)
    {
        int handle = 0;
        benchmark::DoNotOptimize(FS_FOpenFileRead(names[i++ % names.size()].c_str(), &handle));
        // Closed in every iteration so that open handles do not add up.
        FS_CloseFileHandle(handle);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenHit);

void BM_OpenMiss(benchmark::State &state)
{
    TheInstallation();
    size_t i = 0;
    for (auto _ : state)
    {
        int handle = 0;
        const std::string name = "missing/file" + std::to_string(i++ % 1000) + ".dat";
        benchmark::DoNotOptimize(FS_FOpenFileRead(name.c_str(), &handle));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenMiss);

// Passes no handle and a fixed name, so unlike BM_OpenMiss the time holds no string building.
void BM_ExistsMiss(benchmark::State &state)
{
    TheInstallation();
    for (auto _ : state)
        benchmark::DoNotOptimize(FS_FOpenFileRead("missing/never.dat", nullptr));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExistsMiss);

} // namespace
