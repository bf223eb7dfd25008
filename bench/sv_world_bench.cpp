// Server world traces among linked entities: 64 player boxes and 16
// brush-model entities in a generated arena of 134 brushes. Each case runs
// the traces through the area tree and, beside them in the same run, through
// the loop over every linked entity, and reports the median and 99th
// percentile ns per trace of both and their ratio. Bullets (long point
// traces) and player moves (short box sweeps) are measured with the shot mask
// (world and players) and with the players' mask alone; the world trace they
// share is timed too, so that the entity part's speed-up shows on its own.
// Player moves are also timed in batches of every case, which keeps the clock
// out of the traces.
// The crowd cases add 512 more players (576 in all) to show how the two
// scale. The threads case runs the tree traces on 1 thread and then on 4 threads at
// once (main, back end and the two workers, each with its own trace record)
// and reports the throughput ratio. Heap allocations made while tracing are
// counted (there must be none). The relinks case moves the players a step and
// places them again, against removing and placing them afresh.
#include "bench/bench_allocations.h"
#include "collision/cm_world.h"
#include "database/db_bsp.h"
#include "server/sv_world.h"
#include "tests/support/bsp_writer.h"
#include "tests/support/engine_env.h"
#include "universal/com_error.h"
#include "universal/com_memory.h"
#include "universal/threads.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr int kPlayers = 64;
constexpr int kCrowd = 512; // extra players of the crowd cases
constexpr int kBrushModels = 16;
constexpr int kTraces = 4096;
constexpr int kThreads = 4;
constexpr float kArena = 2048.0f; // the players stand in [-kArena, kArena]^2

const float kZero[3] = {0, 0, 0};
const float kPlayerMins[3] = {-15, -15, 0};
const float kPlayerMaxs[3] = {15, 15, 70};

struct TraceCase
{
    float start[3], end[3];
    int pass;
};

enum TraceKind
{
    KIND_BULLET,      // point, up to 4096 units from a player's eye
    KIND_PLAYER_MOVE, // player box, up to 64 units, the player as pass entity
};

std::vector<WorldEntity> s_entities;
std::vector<WorldServerEntity> s_serverEntities;
WorldEntityTable s_table;
bool s_loaded = false;

// An arena of 8192 x 8192 with floor, walls and 128 pillars: a world that
// costs a trace little next to its entities.
BspTestMap Arena()
{
    BspTestMap map;
    BspTest_AddStandardMaterials(map);
    const float e = 4096, t = 16;
    const float boxes[][6] = {{-e - t, -e - t, -t, e + t, e + t, 0},  {-e - t, -e - t, 1024, e + t, e + t, 1024 + t},
                              {-e - t, -e, 0, -e, e, 1024},          {e, -e, 0, e + t, e, 1024},
                              {-e, -e - t, 0, e, -e, 1024},          {-e, e, 0, e, e + t, 1024}};
    for (const float *b : boxes)
        map.brushes.push_back({{b[0], b[1], b[2]}, {b[3], b[4], b[5]}, 0, {}});
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> xy(-e + 64, e - 128), size(16, 64), height(64, 512);
    for (int i = 0; i < 128; i++)
    {
        const float x = std::floor(xy(rng)), y = std::floor(xy(rng)), s = std::floor(size(rng));
        map.brushes.push_back({{x, y, 0}, {x + s, y + s, std::floor(height(rng))}, 0, {}});
    }
    map.worldBrushCount = static_cast<int>(map.brushes.size());
    return map;
}

void Place(WorldEntity *ent)
{
    SV_PlaceEntityInWorld(ent);
}

void LoadWorldOnce()
{
    if (s_loaded)
        return;
    EngineEnv_StartCommonServices();
    Hunk_SetupSized(512 * 1024 * 1024);
    BspTestMap map = Arena();
    const int firstModelBrush = static_cast<int>(map.brushes.size());
    for (int i = 0; i < kBrushModels; i++)
    {
        const float s = 24.0f + 4.0f * static_cast<float>(i);
        map.brushes.push_back({{-s, -8, 0}, {s, 8, 2 * s}, 0, {}});
        map.models.push_back({firstModelBrush + i, 1});
    }
    const std::string file = BspTest_MapFile(map, 22);
    const bool ok = Com_Guarded([&] {
        Com_ReadBspFromBuffer("maps/mp/bench.d3dbsp", file.data(), static_cast<int>(file.size()));
        uint32_t checksum;
        CM_LoadMap("maps/mp/bench.d3dbsp", &checksum);
    });
    if (!ok)
        abort();

    s_entities.assign(MAX_GENTITIES, WorldEntity{});
    s_serverEntities.assign(MAX_GENTITIES, WorldServerEntity{});
    for (int i = 0; i < MAX_GENTITIES; i++)
        s_entities[static_cast<size_t>(i)].s.number = i;
    // The table holds only the entities in use, so that the loop over every
    // entity visits linked ones alone.
    s_table = {s_entities.data(), sizeof(WorldEntity), s_serverEntities.data(), sizeof(WorldServerEntity),
               kPlayers + kBrushModels, nullptr};
    CM_SetWorldEntityTable(&s_table);
    CM_InitEntityAreaTree();

    std::mt19937 rng(5);
    std::uniform_real_distribution<float> xy(-kArena, kArena), z(0, 900), yaw(0, 360);
    for (int i = 0; i < kPlayers; i++)
    {
        WorldEntity *ent = &s_entities[static_cast<size_t>(i)];
        Vec3_Set(ent->currentOrigin, xy(rng), xy(rng), z(rng));
        Vec3_Copy(kPlayerMins, ent->mins);
        Vec3_Copy(kPlayerMaxs, ent->maxs);
        ent->contents = CONTENTS_BODY;
        Place(ent);
    }
    for (int i = 0; i < kBrushModels; i++)
    {
        WorldEntity *ent = &s_entities[static_cast<size_t>(kPlayers + i)];
        ent->bmodel = 1;
        ent->s.index = 1 + i;
        CM_GetSubmodelExtents(ent->s.index, ent->mins, ent->maxs);
        Vec3_Set(ent->currentOrigin, xy(rng), xy(rng), z(rng));
        Vec3_Set(ent->currentAngles, 0, i % 2 ? yaw(rng) : 0.0f, 0);
        ent->contents = CONTENTS_SOLID;
        Place(ent);
    }
    // Players settle a few levels down the tree, as moving entities do.
    for (int round = 0; round < 8; round++)
        for (int i = 0; i < kPlayers + kBrushModels; i++)
            Place(&s_entities[static_cast<size_t>(i)]);
    s_loaded = true;
}

std::vector<TraceCase> MakeCases(TraceKind kind)
{
    std::mt19937 rng(42 + kind);
    std::uniform_real_distribution<float> unit(-1, 1), step(-64, 64);
    std::uniform_int_distribution<int> player(0, kPlayers - 1);
    std::vector<TraceCase> cases(kTraces);
    for (TraceCase &c : cases)
    {
        c.pass = player(rng);
        const float *origin = s_entities[static_cast<size_t>(c.pass)].currentOrigin;
        Vec3_Copy(origin, c.start);
        if (kind == KIND_BULLET)
        {
            c.start[2] += 60.0f;
            Vec3 dir = {unit(rng), unit(rng), unit(rng) * 0.2f};
            Vec3_NormalizeAndLength(dir);
            Vec3_MultiplyAdd(c.start, 4096.0f, dir, c.end);
        }
        else
        {
            c.start[2] += 1.0f;
            for (int i = 0; i < 3; i++)
                c.end[i] = c.start[i] + step(rng);
        }
    }
    return cases;
}

void TraceOne(const TraceCase &c, TraceKind kind, int mask, bool everyEntity, TraceResult *result)
{
    const float *mins = kind == KIND_BULLET ? kZero : kPlayerMins;
    const float *maxs = kind == KIND_BULLET ? kZero : kPlayerMaxs;
    TraceFilter filter;
    SV_InitTraceFilter(&filter, c.pass);
    if (everyEntity)
        SV_TraceBoxThroughAllEntities(result, c.start, mins, maxs, c.end, &filter, mask, false, nullptr, false);
    else
        SV_TraceBoxThroughWorld(result, c.start, mins, maxs, c.end, &filter, mask, false, nullptr, false);
}

double Percentile(std::vector<double> &samples, int percent)
{
    if (samples.empty())
        return 0.0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, samples.size() * static_cast<size_t>(percent) / 100)];
}

// The crowd cases link kCrowd more players for their run.
void LinkCrowd(bool link)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> xy(-kArena, kArena), z(0, 900);
    const int first = kPlayers + kBrushModels;
    for (int i = first; i < first + kCrowd; i++)
    {
        WorldEntity *ent = &s_entities[static_cast<size_t>(i)];
        if (!link)
        {
            SV_RemoveEntityFromWorld(ent);
            continue;
        }
        s_table.count = first + kCrowd;
        CM_SetWorldEntityTable(&s_table);
        Vec3_Set(ent->currentOrigin, xy(rng), xy(rng), z(rng));
        Vec3_Copy(kPlayerMins, ent->mins);
        Vec3_Copy(kPlayerMaxs, ent->maxs);
        ent->contents = CONTENTS_BODY;
        for (int round = 0; round < 9; round++)
            Place(ent);
    }
    s_table.count = link ? first + kCrowd : first;
    CM_SetWorldEntityTable(&s_table);
}

// What a case's trace meets, to tell the slow traces apart.
enum CaseHit
{
    CASE_MISS,   // nothing
    CASE_WORLD,  // the world first
    CASE_ENTITY, // an entity first
};

CaseHit HitOf(const TraceResult &result)
{
    if (result.fraction == 1.0f)
        return CASE_MISS;
    return result.hitId == CM_ENTITY_WORLD ? CASE_WORLD : CASE_ENTITY;
}

// Each case's own median over its samples, by case (NaN for a case with
// none). A case is traced every 4096 iterations, so a sample now and then
// slowed by an interrupt or a cold line leaves it be: the percentiles over
// cases of those say how slow the slow traces are in themselves, apart from
// the clock and the machine.
std::vector<double> MedianByCase(const std::vector<double> &samples, const std::vector<uint16_t> &caseOf)
{
    std::vector<std::vector<double>> perCase(kTraces);
    for (size_t i = 0; i < samples.size(); i++)
        perCase[caseOf[i]].push_back(samples[i]);
    std::vector<double> medians(kTraces, std::nan(""));
    for (size_t i = 0; i < perCase.size(); i++)
    {
        if (!perCase[i].empty())
            medians[i] = Percentile(perCase[i], 50);
    }
    return medians;
}

// The medians of the cases that were sampled.
std::vector<double> SampledCases(const std::vector<double> &byCase)
{
    std::vector<double> sampled;
    for (double median : byCase)
    {
        if (!std::isnan(median))
            sampled.push_back(median);
    }
    return sampled;
}

// The coarsest level of halving of the world's x and y extents (level 0 the
// middle lines, level 1 the quarter lines...) that lies within the sweep's
// bounds widened by its box: where a walk down a tree of halvings must split
// the sweep. kSplitLevels when it crosses none above that.
constexpr int kSplitLevels = 8;
int CoarsestSplitCrossed(const TraceCase &c, TraceKind kind)
{
    const float *worldMins = cm.submodels[0].mins, *worldMaxs = cm.submodels[0].maxs;
    const float reach = kind == KIND_BULLET ? 0.0f : kPlayerMaxs[0] + 1.0f;
    int coarsest = kSplitLevels;
    for (int axis = 0; axis < 2; axis++)
    {
        const float lo = std::min(c.start[axis], c.end[axis]) - reach;
        const float hi = std::max(c.start[axis], c.end[axis]) + reach;
        const float extent = worldMaxs[axis] - worldMins[axis];
        for (int level = 0; level < coarsest; level++)
        {
            const float step = extent / static_cast<float>(2 << level);
            // Lines at worldMins + (2k + 1) * step.
            const float first = std::ceil((lo - worldMins[axis] - step) / (2.0f * step));
            if (worldMins[axis] + (2.0f * first + 1.0f) * step <= hi)
            {
                coarsest = level;
                break;
            }
        }
    }
    return coarsest;
}

void RunAgainstEveryEntity(benchmark::State &state, TraceKind kind, int mask, bool crowd = false)
{
    LoadWorldOnce();
    if (crowd)
        LinkCrowd(true);
    const std::vector<TraceCase> cases = MakeCases(kind);
    constexpr size_t kSamples = 1 << 16;
    std::vector<double> tree, all, world, clock;
    std::vector<uint16_t> caseOf;
    tree.reserve(kSamples);
    all.reserve(kSamples);
    world.reserve(kSamples);
    clock.reserve(kSamples);
    caseOf.reserve(kSamples);
    std::vector<uint8_t> hits(cases.size(), CASE_MISS);
    size_t next = 0;
    long allocations = 0;
    for (auto _ : state)
    {
        const size_t index = next++ % cases.size();
        const TraceCase &c = cases[index];
        TraceResult a, b;
        const long before = g_allocations.load(std::memory_order_relaxed);
        const auto t0 = std::chrono::steady_clock::now();
        TraceOne(c, kind, mask, false, &a);
        const auto t1 = std::chrono::steady_clock::now();
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
        TraceOne(c, kind, mask, true, &b);
        const auto t2 = std::chrono::steady_clock::now();
        // The world part both share, to tell the entity part apart.
        TraceResult w;
        CM_ClearTraceResult(&w);
        CM_TraceBoxInModel(&w, c.start, c.end, kind == KIND_BULLET ? kZero : kPlayerMins,
                           kind == KIND_BULLET ? kZero : kPlayerMaxs, 0, mask);
        const auto t3 = std::chrono::steady_clock::now();
        // What reading the clock adds to every sample.
        const auto t4 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(w);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        if (a.fraction != b.fraction)
            state.SkipWithError("the area tree and the loop over every entity disagree");
        hits[index] = static_cast<uint8_t>(HitOf(a));
        if (tree.size() < tree.capacity())
        {
            tree.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
            all.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
            world.push_back(std::chrono::duration<double, std::nano>(t3 - t2).count());
            clock.push_back(std::chrono::duration<double, std::nano>(t4 - t3).count());
            caseOf.push_back(static_cast<uint16_t>(index));
        }
    }
    // Per case first (the samples keep their order until then).
    const std::vector<double> treeByCase = MedianByCase(tree, caseOf);
    std::vector<double> treeCases = SampledCases(treeByCase), allCases = SampledCases(MedianByCase(all, caseOf));
    // Which traces the slowest hundredth of the tree's cases are, against
    // every case: the share that hit an entity first.
    const double treeCaseP99 = Percentile(treeCases, 99), allCaseP99 = Percentile(allCases, 99);
    int slow = 0, slowEntity = 0, entity = 0, slowHigh = 0, high = 0;
    std::vector<double> byLevel[kSplitLevels + 1];
    for (size_t i = 0; i < cases.size(); i++)
    {
        const int level = CoarsestSplitCrossed(cases[i], kind);
        if (!std::isnan(treeByCase[i]))
            byLevel[level].push_back(treeByCase[i]);
        entity += hits[i] == CASE_ENTITY;
        high += level < 3;
        if (treeByCase[i] >= treeCaseP99)
        {
            slow++;
            slowEntity += hits[i] == CASE_ENTITY;
            slowHigh += level < 3;
        }
    }

    const double treeMedian = Percentile(tree, 50), allMedian = Percentile(all, 50);
    const double treeP99 = Percentile(tree, 99), allP99 = Percentile(all, 99);
    state.counters["tree_median_ns"] = treeMedian;
    state.counters["tree_p99_ns"] = treeP99;
    state.counters["all_median_ns"] = allMedian;
    state.counters["all_p99_ns"] = allP99;
    state.counters["speedup_median"] = treeMedian > 0 ? allMedian / treeMedian : 0;
    state.counters["speedup_p99"] = treeP99 > 0 ? allP99 / treeP99 : 0;
    // The entity part alone: each median less the world trace's.
    const double worldMedian = Percentile(world, 50);
    state.counters["world_median_ns"] = worldMedian;
    state.counters["entity_part_speedup_median"] =
        treeMedian > worldMedian ? (allMedian - worldMedian) / (treeMedian - worldMedian) : 0;
    // The same ratios with the clock's own cost taken off both sides.
    const double clockMedian = Percentile(clock, 50);
    state.counters["clock_median_ns"] = clockMedian;
    state.counters["clock_p99_ns"] = Percentile(clock, 99);
    state.counters["speedup_median_less_clock"] =
        treeMedian > clockMedian ? (allMedian - clockMedian) / (treeMedian - clockMedian) : 0;
    state.counters["speedup_p99_less_clock"] =
        treeP99 > clockMedian ? (allP99 - clockMedian) / (treeP99 - clockMedian) : 0;
    // The 99th percentile over cases of each case's median.
    state.counters["tree_case_p99_ns"] = treeCaseP99;
    state.counters["all_case_p99_ns"] = allCaseP99;
    state.counters["speedup_case_p99"] = treeCaseP99 > 0 ? allCaseP99 / treeCaseP99 : 0;
    state.counters["slow_cases_entity_hit_share"] = slow ? static_cast<double>(slowEntity) / slow : 0;
    state.counters["cases_entity_hit_share"] = static_cast<double>(entity) / static_cast<double>(cases.size());
    // And the share whose sweep crosses a split line of the top three levels.
    state.counters["slow_cases_top_split_share"] = slow ? static_cast<double>(slowHigh) / slow : 0;
    state.counters["cases_top_split_share"] = static_cast<double>(high) / static_cast<double>(cases.size());
    for (int level = 0; level <= kSplitLevels; level++)
    {
        if (byLevel[level].empty())
            continue;
        const std::string name = "tree_case_median_ns_split" + std::to_string(level);
        state.counters[name] = Percentile(byLevel[level], 50);
        state.counters[name + "_cases"] = static_cast<double>(byLevel[level].size());
    }
    state.counters["allocs_per_trace"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    if (crowd)
        LinkCrowd(false);
}

// The same traces timed in batches, so that no clock read falls inside a
// trace: every case through the area tree, then every case through the loop
// over every entity, again and again; the ratio is of the batches' medians.
void RunBatchesAgainstEveryEntity(benchmark::State &state, TraceKind kind, int mask)
{
    LoadWorldOnce();
    const std::vector<TraceCase> cases = MakeCases(kind);
    std::vector<double> perTrace[2];
    long allocations = 0;
    for (auto _ : state)
    {
        for (int everyEntity = 0; everyEntity < 2; everyEntity++)
        {
            const long before = g_allocations.load(std::memory_order_relaxed);
            const auto t0 = std::chrono::steady_clock::now();
            for (const TraceCase &c : cases)
            {
                TraceResult result;
                TraceOne(c, kind, mask, everyEntity != 0, &result);
                benchmark::DoNotOptimize(result);
            }
            const auto t1 = std::chrono::steady_clock::now();
            if (!everyEntity)
                allocations += g_allocations.load(std::memory_order_relaxed) - before;
            perTrace[everyEntity].push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() /
                                            static_cast<double>(cases.size()));
        }
    }
    const double treeMedian = Percentile(perTrace[0], 50), allMedian = Percentile(perTrace[1], 50);
    state.counters["tree_batch_ns_per_trace"] = treeMedian;
    state.counters["all_batch_ns_per_trace"] = allMedian;
    state.counters["speedup_batch_median"] = treeMedian > 0 ? allMedian / treeMedian : 0;
    state.counters["allocs_per_trace"] =
        static_cast<double>(allocations) / (static_cast<double>(state.iterations()) * static_cast<double>(cases.size()));
}

constexpr int kShotMask = CONTENTS_SOLID | CONTENTS_BODY;

void BM_Bullets_ShotMask(benchmark::State &state) { RunAgainstEveryEntity(state, KIND_BULLET, kShotMask); }
void BM_Bullets_PlayersOnly(benchmark::State &state) { RunAgainstEveryEntity(state, KIND_BULLET, CONTENTS_BODY); }
void BM_PlayerMoves_ShotMask(benchmark::State &state) { RunAgainstEveryEntity(state, KIND_PLAYER_MOVE, kShotMask); }
void BM_PlayerMoves_PlayersOnly(benchmark::State &state)
{
    RunAgainstEveryEntity(state, KIND_PLAYER_MOVE, CONTENTS_BODY);
}

void BM_PlayerMoves_ShotMask_Batches(benchmark::State &state)
{
    RunBatchesAgainstEveryEntity(state, KIND_PLAYER_MOVE, kShotMask);
}
void BM_PlayerMoves_PlayersOnly_Batches(benchmark::State &state)
{
    RunBatchesAgainstEveryEntity(state, KIND_PLAYER_MOVE, CONTENTS_BODY);
}

void BM_Bullets_ShotMask_Crowd576(benchmark::State &state)
{
    RunAgainstEveryEntity(state, KIND_BULLET, kShotMask, true);
}
void BM_PlayerMoves_ShotMask_Crowd576(benchmark::State &state)
{
    RunAgainstEveryEntity(state, KIND_PLAYER_MOVE, kShotMask, true);
}

// ---------------------------------------------------------------------------
// Relinks

// Each of the 64 players steps a little (up to 8 units, back and forth, as a
// frame's move does) and is placed in the world again; beside it, the same
// step as a removal and fresh placements (until the player is back in its
// node, so that both leave the area tree as the traces above see it).
void BM_PlayerRelinks(benchmark::State &state)
{
    LoadWorldOnce();
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> step(-8, 8);
    std::vector<float> steps(static_cast<size_t>(kPlayers) * 2);
    for (float &s : steps)
        s = step(rng);
    std::vector<double> inPlace, fresh;
    inPlace.reserve(1 << 16);
    fresh.reserve(1 << 16);
    long allocations = 0;
    int sign = 1;
    for (auto _ : state)
    {
        const long before = g_allocations.load(std::memory_order_relaxed);
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kPlayers; i++)
        {
            WorldEntity *ent = &s_entities[static_cast<size_t>(i)];
            ent->currentOrigin[0] += static_cast<float>(sign) * steps[static_cast<size_t>(2 * i)];
            ent->currentOrigin[1] += static_cast<float>(sign) * steps[static_cast<size_t>(2 * i + 1)];
            Place(ent);
        }
        const auto t1 = std::chrono::steady_clock::now();
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
        sign = -sign;
        for (int i = 0; i < kPlayers; i++)
        {
            WorldEntity *ent = &s_entities[static_cast<size_t>(i)];
            ent->currentOrigin[0] += static_cast<float>(sign) * steps[static_cast<size_t>(2 * i)];
            ent->currentOrigin[1] += static_cast<float>(sign) * steps[static_cast<size_t>(2 * i + 1)];
            // A fresh link starts higher up: placed again until it is back in
            // the node the placement above keeps it in.
            const uint16_t node = s_serverEntities[static_cast<size_t>(i)].link.node;
            SV_RemoveEntityFromWorld(ent);
            for (int round = 0; round < 16; round++)
            {
                Place(ent);
                if (s_serverEntities[static_cast<size_t>(i)].link.node == node)
                    break;
            }
        }
        const auto t2 = std::chrono::steady_clock::now();
        sign = -sign;
        if (inPlace.size() < inPlace.capacity())
        {
            inPlace.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kPlayers);
            fresh.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / kPlayers);
        }
    }
    const double inPlaceMedian = Percentile(inPlace, 50), freshMedian = Percentile(fresh, 50);
    state.counters["relink_median_ns"] = inPlaceMedian;
    state.counters["remove_and_place_median_ns"] = freshMedian;
    state.counters["speedup_median"] = inPlaceMedian > 0 ? freshMedian / inPlaceMedian : 0;
    state.counters["allocs_per_relink"] = benchmark::Counter(static_cast<double>(allocations) / kPlayers,
                                                             benchmark::Counter::kAvgIterations);
}

// ---------------------------------------------------------------------------
// Threads

const std::vector<TraceCase> *s_threadCases;
std::atomic<int> s_generation{0};
std::atomic<int> s_finished{0};
std::atomic<long> s_threadAllocations{0};
std::atomic<long> s_threadCpuNs{0};
bool s_threadsStarted = false;

long ThreadCpuNs()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<long>(now.tv_sec) * 1000000000L + now.tv_nsec;
}

void TraceBatch(const std::vector<TraceCase> &cases)
{
    const long cpuBefore = ThreadCpuNs();
    const long before = g_allocations.load(std::memory_order_relaxed);
    for (const TraceCase &c : cases)
    {
        TraceResult result;
        TraceOne(c, KIND_BULLET, kShotMask, false, &result);
        benchmark::DoNotOptimize(result);
    }
    s_threadAllocations.fetch_add(g_allocations.load(std::memory_order_relaxed) - before);
    s_threadCpuNs.fetch_add(ThreadCpuNs() - cpuBefore);
}

void HelperThread(int)
{
    int seen = 0;
    for (;;)
    {
        int generation;
        while ((generation = s_generation.load(std::memory_order_acquire)) == seen)
            std::this_thread::yield();
        seen = generation;
        if (generation < 0)
            return;
        TraceBatch(*s_threadCases);
        s_finished.fetch_add(1, std::memory_order_acq_rel);
    }
}

void StartHelpersOnce()
{
    if (s_threadsStarted)
        return;
    const ThreadIndex slots[kThreads - 1] = {THREAD_BACKEND, THREAD_WORKER0, THREAD_WORKER1};
    for (ThreadIndex slot : slots)
    {
        if (!Sys_CreateThread(slot, HelperThread))
            abort();
    }
    s_threadsStarted = true;
    // Let the helpers leave their loop before the process ends.
    atexit([] { s_generation.store(-1, std::memory_order_release); });
}

// Runs the batch on the main thread and, with helpers, on three more at
// once; returns the wall time in ns.
double TimeBatch(const std::vector<TraceCase> &cases, bool helpers)
{
    s_threadCases = &cases;
    s_finished.store(0);
    const auto t0 = std::chrono::steady_clock::now();
    if (helpers)
        s_generation.fetch_add(1, std::memory_order_acq_rel);
    TraceBatch(cases);
    if (helpers)
        while (s_finished.load(std::memory_order_acquire) < kThreads - 1)
            std::this_thread::yield();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Bullets_Threads(benchmark::State &state)
{
    LoadWorldOnce();
    StartHelpersOnce();
    const std::vector<TraceCase> cases = MakeCases(KIND_BULLET);
    std::vector<double> one, four, oneCpuPerTrace, fourCpuPerTrace;
    s_threadAllocations.store(0);
    for (auto _ : state)
    {
        s_threadCpuNs.store(0);
        one.push_back(TimeBatch(cases, false));
        oneCpuPerTrace.push_back(static_cast<double>(s_threadCpuNs.load()) / kTraces);
        s_threadCpuNs.store(0);
        four.push_back(TimeBatch(cases, true));
        fourCpuPerTrace.push_back(static_cast<double>(s_threadCpuNs.load()) / (kThreads * kTraces));
    }
    const double oneMedian = Percentile(one, 50), fourMedian = Percentile(four, 50);
    state.counters["one_thread_ns_per_trace"] = oneMedian / kTraces;
    state.counters["four_threads_ns_per_trace"] = fourMedian / (kThreads * kTraces);
    state.counters["throughput_4_vs_1"] = fourMedian > 0 ? kThreads * oneMedian / fourMedian : 0;
    // The same from the threads' own CPU time: on a loaded machine a helper
    // that loses its core for a while stretches a four-thread batch's wall
    // time, not the work of its traces; shared writes between the threads
    // would show in both.
    const double oneCpu = Percentile(oneCpuPerTrace, 50), fourCpu = Percentile(fourCpuPerTrace, 50);
    state.counters["throughput_4_vs_1_cpu"] = fourCpu > 0 ? kThreads * oneCpu / fourCpu : 0;
    state.counters["allocs"] = static_cast<double>(s_threadAllocations.load());
}

} // namespace

BENCHMARK(BM_Bullets_ShotMask);
BENCHMARK(BM_Bullets_PlayersOnly);
BENCHMARK(BM_PlayerMoves_ShotMask);
BENCHMARK(BM_PlayerMoves_PlayersOnly);
BENCHMARK(BM_PlayerMoves_ShotMask_Batches)->Iterations(200);
BENCHMARK(BM_PlayerMoves_PlayersOnly_Batches)->Iterations(200);
BENCHMARK(BM_Bullets_ShotMask_Crowd576);
BENCHMARK(BM_PlayerMoves_ShotMask_Crowd576);
BENCHMARK(BM_PlayerRelinks);
BENCHMARK(BM_Bullets_Threads)->Iterations(50)->UseRealTime();
