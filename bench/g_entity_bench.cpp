// Server game look-ups on the level's hot paths, each beside a plain reference
// in the same run:
//  - G_FindConfigstringIndex over full ranges (511 models, 511 localized
//    strings) by string id, against a strcmp scan of the same texts
//    ("speedup" counter, goal >= 10);
//  - entity handles: set, retarget and free with 3 handles per entity, against
//    an unordered_multimap from entity to handle (goal >= 5).
// Both report the heap allocations made per operation ("allocs", goal 0).
#include "bench/bench_allocations.h"
#include "server_game/g_local.h"

#include "server/sv_local.h"
#include "tests/support/engine_env.h"
#include "universal/com_constcs.h"
#include "universal/com_memory.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
constexpr int LOOKUPS = 4096;

std::vector<std::string> s_models, s_keys;
std::vector<int> s_order;

void SetUpLevel()
{
    static bool ready = false;
    if (ready)
        return;
    ready = true;
    EngineEnv_StartCommonServices();
    Com_InitConstConfigStrings(); // the constant rows, as the program has them
    Hunk_SetupSized(64 * 1024 * 1024);
    memset(&level, 0, sizeof(level));
    level.clients = g_clients;
    SV_ClearConfigstrings();
    SV_InitConfigstrings();
    level.initializing = 1;
    for (int i = 1; i < MAX_MODELS; ++i)
    {
        s_models.push_back("xmodel/weapon_body_part_" + std::to_string(i));
        G_ModelIndex(s_models.back().c_str());
    }
    for (int i = 1; i < MAX_LOCALIZED_STRINGS; ++i)
    {
        s_keys.push_back("MPUI_LOCALIZED_STRING_KEY_" + std::to_string(i));
        G_LocalizedStringIndex(s_keys.back().c_str());
    }
    uint32_t x = 12345;
    for (int i = 0; i < LOOKUPS; ++i)
    {
        x = x * 1664525u + 1013904223u;
        s_order.push_back(static_cast<int>((x >> 8) % (MAX_MODELS - 1)));
    }
    G_ClearEntityHandles();
    G_InitEntities();
}

// The reference: the config strings' texts compared one by one.
int StrcmpScan(const char *name, int first, int count)
{
    for (int i = 1; i < count; ++i)
    {
        if (!strcmp(Scr_StringText(SV_ConfigstringId(first + i)), name))
            return i;
    }
    return 0;
}

double FindByIdSeconds()
{
    const auto start = std::chrono::steady_clock::now();
    int sum = 0;
    for (int i : s_order)
    {
        sum += G_FindConfigstringIndex(s_keys[i].c_str(), CS_LOCALIZED_STRINGS, MAX_LOCALIZED_STRINGS, true, nullptr);
        sum += G_ModelIndex(s_models[i].c_str());
    }
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double StrcmpSeconds()
{
    const auto start = std::chrono::steady_clock::now();
    int sum = 0;
    for (int i : s_order)
    {
        sum += StrcmpScan(s_keys[i].c_str(), CS_LOCALIZED_STRINGS, MAX_LOCALIZED_STRINGS);
        sum += StrcmpScan(s_models[i].c_str(), CS_MODELS, MAX_MODELS);
    }
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

// Runs measured and reference rounds in turn; "speedup" is reference time /
// measured time, "allocs" the heap allocations the measured rounds made.
static void RunBeside(benchmark::State &state, double (*measured)(), double (*reference)())
{
    SetUpLevel();
    double ours = 0, theirs = 0;
    long allocations = 0;
    for (auto _ : state)
    {
        const long before = g_allocations.load();
        const double t = measured();
        allocations += g_allocations.load() - before;
        ours += t;
        theirs += reference();
        state.SetIterationTime(t);
    }
    state.counters["speedup"] = ours > 0 ? theirs / ours : 0;
    state.counters["allocs"] = static_cast<double>(allocations);
}

static void BM_FindConfigstringIndex(benchmark::State &state)
{
    RunBeside(state, FindByIdSeconds, StrcmpSeconds);
}
BENCHMARK(BM_FindConfigstringIndex)->UseManualTime()->Unit(benchmark::kMicrosecond);

namespace
{
constexpr int HANDLE_ENTITIES = 256;
EntHandle s_handles[HANDLE_ENTITIES][3];

// One round: three handles onto each entity, one retargeted to the next
// entity, then every entity's handles released.
double HandleRoundSeconds()
{
    const auto start = std::chrono::steady_clock::now();
    for (int e = 0; e < HANDLE_ENTITIES; ++e)
        for (EntHandle &h : s_handles[e])
            G_SetEntityHandle(&h, &g_entities[ENTITYNUM_FIRST_SPAWNED + e]);
    for (int e = 0; e < HANDLE_ENTITIES; ++e)
        G_SetEntityHandle(&s_handles[e][2], &g_entities[ENTITYNUM_FIRST_SPAWNED + (e + 1) % HANDLE_ENTITIES]);
    for (int e = 0; e < HANDLE_ENTITIES; ++e)
        G_ReleaseAllEntityHandles(G_EntityHandleListHead(ENTITYNUM_FIRST_SPAWNED + e));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The reference: entity -> handle pointers in a multimap.
struct RefHandle
{
    int entity;
};
std::unordered_multimap<int, RefHandle *> s_refMap;
RefHandle s_refHandles[HANDLE_ENTITIES][3];

void RefSet(RefHandle *h, int entity)
{
    if (h->entity == entity)
        return;
    if (h->entity >= 0)
    {
        auto range = s_refMap.equal_range(h->entity);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == h)
            {
                s_refMap.erase(it);
                break;
            }
    }
    h->entity = entity;
    s_refMap.emplace(entity, h);
}

double RefRoundSeconds()
{
    const auto start = std::chrono::steady_clock::now();
    for (int e = 0; e < HANDLE_ENTITIES; ++e)
        for (RefHandle &h : s_refHandles[e])
        {
            h.entity = -1;
            RefSet(&h, e);
        }
    for (int e = 0; e < HANDLE_ENTITIES; ++e)
        RefSet(&s_refHandles[e][2], (e + 1) % HANDLE_ENTITIES);
    for (int e = 0; e < HANDLE_ENTITIES; ++e)
    {
        auto range = s_refMap.equal_range(e);
        for (auto it = range.first; it != range.second; ++it)
            it->second->entity = -1;
        s_refMap.erase(e);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

static void BM_EntityHandles(benchmark::State &state)
{
    RunBeside(state, HandleRoundSeconds, RefRoundSeconds);
}
BENCHMARK(BM_EntityHandles)->UseManualTime()->Unit(benchmark::kMicrosecond);
