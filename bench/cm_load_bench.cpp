// The collision loader's per-leaf brush tree on one leaf of 4096 random boxes
// (a fifth of them bevelled): a whole CM_LoadMap of the level file against
// the same tree built by scanning the list for every split candidate, the
// quadratic build the loader's sorted scoring replaces ("speedup" is scan
// time / load time; the load also reads every other lump, so the build's own
// gain is larger). A second case loads one leaf of 65535 boxes, the most
// brushes a map may have.
#include "collision/cm_public.h"
#include "database/db_bsp.h"
#include "tests/support/bsp_writer.h"
#include "tests/support/cm_brushtree_oracle.h"
#include "tests/support/engine_env.h"
#include "universal/com_error.h"
#include "universal/com_memory.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace
{

const char *const kMapName = "maps/mp/bench.d3dbsp";

// Installs a level file whose leaf 0 lists all count brushes.
void InstallOneLeafMap(int count)
{
    EngineEnv_StartCommonServices();
    Hunk_SetupSized(256 * 1024 * 1024);
    BspTestMap map = BspTest_RandomBrushes(count, 1234);
    for (int b = 0; b < count; b++)
        map.leafBrushes.push_back(b);
    map.leaves.push_back({0, count});
    const std::string file = BspTest_MapFile(map, 22);
    Com_ReadBspFromBuffer(kMapName, file.data(), static_cast<int>(file.size()));
}

void Uninstall()
{
    Com_UnloadBsp();
    Hunk_Shutdown();
    EngineEnv_StopCommonServices();
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds of one load from a cleared hunk; negative when it failed.
double LoadSeconds()
{
    Hunk_ClearAll();
    const auto start = std::chrono::steady_clock::now();
    uint32_t checksum = 0;
    if (!Com_Guarded([&] { CM_LoadMap(kMapName, &checksum); }))
        return -1;
    return SecondsSince(start);
}

void BM_LeafBrushTreeSortedVsScan(benchmark::State &state)
{
    constexpr int kBrushes = 4096;
    InstallOneLeafMap(kBrushes);
    double loadSeconds = 0, scanSeconds = 0;
    for (auto _ : state)
    {
        const double load = LoadSeconds();
        if (load < 0)
        {
            state.SkipWithError("the map did not load");
            break;
        }
        loadSeconds += load;
        // The scan builds from the file's order, over the brushes just loaded.
        std::vector<uint16_t> list(kBrushes);
        for (int b = 0; b < kBrushes; b++)
            list[static_cast<size_t>(b)] = static_cast<uint16_t>(b);
        const auto start = std::chrono::steady_clock::now();
        const std::vector<LeafBrushNode> nodes = CmTest_BuildLeafBrushTreeByScan(list.data(), kBrushes);
        scanSeconds += SecondsSince(start);
        if (cm.leafBrushNodeCount != nodes.size() + 2 ||
            std::memcmp(cm.leafBrushes, list.data(), sizeof(uint16_t) * list.size()) != 0)
        {
            state.SkipWithError("the loaded tree and the scanned tree differ");
            break;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["load_ms"] = loadSeconds * 1000 / n;
    state.counters["scan_build_ms"] = scanSeconds * 1000 / n;
    state.counters["speedup"] = loadSeconds > 0 ? scanSeconds / loadSeconds : 0;
    Uninstall();
}
BENCHMARK(BM_LeafBrushTreeSortedVsScan)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadOneLeafOfEveryBrush(benchmark::State &state)
{
    InstallOneLeafMap(65535);
    double seconds = 0;
    for (auto _ : state)
    {
        const double load = LoadSeconds();
        if (load < 0)
        {
            state.SkipWithError("the map did not load");
            break;
        }
        seconds += load;
    }
    state.counters["load_ms"] = seconds * 1000 / static_cast<double>(state.iterations());
    Uninstall();
}
BENCHMARK(BM_LoadOneLeafOfEveryBrush)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
